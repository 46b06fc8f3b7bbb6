// convert_file and the converter lookup, run against fake programs: small scripts first in
// PATH that record how they were started and end as each case needs.
#include "src/conversion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "shell/unique_fd.h"
#include "src/unicode.h"
#include "tests/unit/conversion_fixture.h"

namespace {

using namespace conversion_testing;
using tessaflow::convert_file;
using tessaflow::ConvertResult;
using tessaflow::find_pandoc;

// The UTF-8 bytes of the replacement character that stands in for each invalid sequence when text
// is decoded.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The text run_child reports for an errno. Example: ENOENT gives strerror(ENOENT) followed by "
// (os error 2)" on Linux.
std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Every test runs in a fresh working directory with its own PATH and TMPDIR, and no Windows
// variables; all are restored afterwards.
class ConversionTest : public testing::Test {
 protected:
  void SetUp() override {
    // bin holds the fake programs, work becomes the current directory and tmp becomes TMPDIR.
    for (const auto* sub : {"bin", "work", "tmp"}) fs::create_directory(root / sub);
    fs::current_path(root / "work");
    // bin comes first in PATH, so the fake pandoc and where shadow any installed ones; /usr/bin
    // and /bin stay available for the tools the fakes use.
    set_env("PATH", bin().string() + ":/usr/bin:/bin");
    set_env("TMPDIR", tmp().string());
    // With both unset, the Windows candidate paths are built only from what each test sets.
    set_env("LOCALAPPDATA", std::nullopt);
    set_env("USERPROFILE", std::nullopt);
  }

  fs::path bin() const { return root / "bin"; }
  fs::path tmp() const { return root / "tmp"; }
  fs::path work() const { return root / "work"; }
  fs::path log() const { return root / "log"; }

  // A fake pandoc in PATH: records its start, then runs `body`.
  void fake_pandoc(const std::string& body) {
    // Each start of the fake writes args, cwd, stdin, stdout and fds under log() and appends a
    // line to runs.
    write_script(bin() / "pandoc", recorder(log()) + body);
  }

  // A fake lookup command in PATH: records its start in log/where, then runs `body`.
  void fake_where(const std::string& body) {
    // A separate log folder keeps a start of the lookup apart from a start of the converter.
    write_script(bin() / "where", recorder(root / "where-log") + body);
  }

  std::vector<std::string> recorded_args() const {
    return split_records(read_file(log() / "args"));
  }
  std::string recorded_cwd() const {
    std::string cwd = read_file(log() / "cwd");
    // pwd -P ends with a newline, which is dropped here.
    if (!cwd.empty()) cwd.pop_back();
    return cwd;
  }
  std::optional<std::string> recorded_tmpdir() const {
    // The recorder writes tmpdir only when TMPDIR was set, so a missing file means unset.
    if (!fs::exists(log() / "tmpdir")) return std::nullopt;
    return read_file(log() / "tmpdir");
  }
  // The runs file exists once any recorded program has started.
  bool started() const { return fs::exists(log() / "runs"); }
  // A converter path as the lookup gives it: a relative find made absolute against the
  // program's working directory; absolute paths and the bare fallback "pandoc" unchanged.
  static std::string as_found(const std::string& path) {
    if (path == "pandoc" || path.starts_with('/')) return path;
    // Relative finds are made absolute against the current directory, which is work() in these
    // tests. Example: "rel/pandoc" becomes work()/rel/pandoc.
    return fs::current_path().string() + "/" + path;
  }
  std::size_t where_runs() const {
    const std::string runs = read_file(root / "where-log" / "runs");
    // Each start of where appends one line to runs, so the line count is the number of starts.
    return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
  }

  // Destroyed in reverse order: root is removed first, then the guard restores the variables and
  // the working directory.
  EnvGuard guard{{"PATH", "TMPDIR", "LOCALAPPDATA", "USERPROFILE"}};
  TempDir root;
};

void expect_result(const ConvertResult& result, bool success, const std::string& message,
                   const std::string& output_path) {
  EXPECT_EQ(result.success, success);
  EXPECT_EQ(result.message, message);
  EXPECT_EQ(result.output_path, output_path);
}

// ---- Rejected formats ------------------------------------------------------------------

TEST_F(ConversionTest, UnknownFormatNamesAreRejectedWithoutStartingAnything) {
  // Both fakes are installed, so any start of either the converter or the lookup would leave a
  // log.
  fake_pandoc("exit 0\n");
  fake_where("exit 0\n");
  // Format names must match exactly, so case, surrounding blanks and empty names all matter, and
  // names such as plain or mark down are rejected as given.
  const std::pair<std::string, std::string> cases[] = {
      {"MD", "docx"}, {"md", "DOCX"},  {"", ""},        {" md", "html"},      {"md", "html "},
      {"md", ""},     {"docx", "Pdf"}, {"plain", "md"}, {"mark down", "pdf"},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from + " -> " + to);
    // The message repeats both names exactly as given, blanks included.
    expect_result(convert_file("in", "out", from, to), false, "不支持的格式: " + from + " -> " + to,
                  "");
  }
  // Rejection comes before both the lookup and the converter, so neither log exists.
  EXPECT_FALSE(started());
  EXPECT_FALSE(fs::exists(root / "where-log"));
}

// ---- The converter's arguments ---------------------------------------------------------

TEST_F(ConversionTest, ConverterGetsInputFormatsAndOutputInOrder) {
  struct Case {
    std::string input, output, from, to;
    std::vector<std::string> args;
  };
  // The arguments are always input, -f, -t, then -o and the output, in that order; md and markdown
  // map to markdown, txt to plain and tex to latex.
  const Case cases[] = {
      {"in.md",
       "out.txt",
       "md",
       "txt",
       {"in.md", "-f", "markdown", "-t", "plain", "-o", "out.txt"}},
      {"scan.pdf",
       "scan.docx",
       "pdf",
       "docx",
       {"scan.pdf", "-f", "pdf", "-t", "docx", "-o", "scan.docx"}},
      {"/abs/x.html",
       "y.json",
       "html",
       "json",
       {"/abs/x.html", "-f", "html", "-t", "json", "-o", "y.json"}},
      {"a.md", "b.md", "md", "md", {"a.md", "-f", "markdown", "-t", "markdown", "-o", "b.md"}},
      // Targets that would otherwise be fragments ask for a whole document, last.
      {"in.md",
       "out.tex",
       "md",
       "tex",
       {"in.md", "-f", "markdown", "-t", "latex", "-o", "out.tex", "--standalone"}},
      {"a.markdown",
       "b.tex",
       "markdown",
       "latex",
       {"a.markdown", "-f", "markdown", "-t", "latex", "-o", "b.tex", "--standalone"}},
      {"in-1.md",
       "o.rtf",
       "md",
       "rtf",
       {"in-1.md", "-f", "markdown", "-t", "rtf", "-o", "o.rtf", "--standalone"}},
      {"a.rst", "b.html", "rst", "html",
       {"a.rst", "-f", "rst", "-t", "html", "-o", "b.html", "--standalone"}},
      {"a.html", "b.md", "html", "markdown",
       {"a.html", "-f", "html", "-t", "markdown", "-o", "b.md"}},
      // Paths are handed on as they are: spaces, quotes, shell characters, relative folders.
      {"my docs/it's \"$HOME\" *.md",
       "../out dir/r.rst",
       "md",
       "rst",
       {"my docs/it's \"$HOME\" *.md", "-f", "markdown", "-t", "rst", "-o", "../out dir/r.rst"}},
      // A path that looks like an option, or like the runtime options of pandoc ("+RTS"), is
      // made a relative path, so that pandoc reads it as a file: "-o -" would write the document
      // to standard output, and "+RTS" would swallow the arguments after it.
      {"-s",
       "-out.docx",
       "md",
       "docx",
       {"./-s", "-f", "markdown", "-t", "docx", "-o", "./-out.docx"}},
      {"--lua-filter=x.lua",
       "o.odt",
       "md",
       "odt",
       {"./--lua-filter=x.lua", "-f", "markdown", "-t", "odt", "-o", "o.odt"}},
      {"-", "o.epub", "org", "epub", {"./-", "-f", "org", "-t", "epub", "-o", "o.epub"}},
      {"in.md", "-", "md", "docx", {"in.md", "-f", "markdown", "-t", "docx", "-o", "./-"}},
      {"+RTS", "o.odt", "md", "odt", {"./+RTS", "-f", "markdown", "-t", "odt", "-o", "o.odt"}},
      {"in.md",
       "+RTS -V0 -RTS",
       "md",
       "org",
       {"in.md", "-f", "markdown", "-t", "org", "-o", "./+RTS -V0 -RTS"}},
      {"a+b.md", "c+d.org", "md", "org", {"a+b.md", "-f", "markdown", "-t", "org", "-o", "c+d.org"}},
  };
  fake_pandoc("exit 0\n");
  // From these cases: a path starting with - or + gets ./ in front, while a + inside a name does
  // not. --standalone is appended for latex, rtf and html targets, and not for the others listed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    // The message and the output path give the output as the page sent it.
    expect_result(convert_file(c.input, c.output, c.from, c.to), true, "转换成功: " + c.output,
                  c.output);
    // The recorder rewrites args on each start, so this is only the current case's list.
    EXPECT_EQ(recorded_args(), c.args);
  }
}

TEST_F(ConversionTest, PdfOutputAddsTheEngineAsEighthArgument) {
  fake_pandoc("exit 0\n");
  // Passing the candidate list keeps the test independent of what is installed; a missing
  // candidate leaves the bare name wkhtmltopdf.
  ASSERT_TRUE(convert_file("in.md", "out.pdf", "md", "pdf",
                           std::vector<std::string_view>{"/nonexistent/wkhtmltopdf"})
                  .success);
  // The engine option is the eighth argument, right after the output path.
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"in.md", "-f", "markdown", "-t", "pdf", "-o",
                                                       "out.pdf", "--pdf-engine=wkhtmltopdf"}));

  const std::string engine = (root / "engine").string();
  write_file(engine, "");
  ASSERT_TRUE(convert_file("in.md", "out.pdf", "md", "pdf",
                           std::vector<std::string_view>{"/nonexistent/wkhtmltopdf", engine})
                  .success);
  // The first candidate that exists is used as a full path, even an empty, non-executable file.
  EXPECT_EQ(recorded_args().back(), "--pdf-engine=" + engine);
}

TEST_F(ConversionTest, PdfOutputUsesTheInstalledEngine) {
  // Without a list, the default candidates apply, and this case needs /usr/bin/wkhtmltopdf to
  // exist.
  if (!fs::exists("/usr/bin/wkhtmltopdf")) GTEST_SKIP() << "no /usr/bin/wkhtmltopdf here";
  fake_pandoc("exit 0\n");
  ASSERT_TRUE(convert_file("in.md", "out.pdf", "md", "pdf").success);
  EXPECT_EQ(recorded_args(),
            (std::vector<std::string>{"in.md", "-f", "markdown", "-t", "pdf", "-o", "out.pdf",
                                      "--pdf-engine=/usr/bin/wkhtmltopdf"}));
}

TEST_F(ConversionTest, PdfEngineIsTheFirstCandidateThatExists) {
  fs::create_directory(root / "dir");
  write_file(root / "file", "");
  fs::create_symlink(root / "missing", root / "dangling");
  fs::create_symlink(root / "file", root / "link");
  const std::string dir = (root / "dir").string(), file = (root / "file").string(),
                    dangling = (root / "dangling").string(), link = (root / "link").string(),
                    missing = (root / "missing").string(), with_nul = file + std::string("\0", 1);
  struct Case {
    std::vector<std::string_view> candidates;
    std::string engine;
  };
  // Only existence is tested: a folder counts, a dangling link does not, and a candidate holding a
  // NUL is skipped rather than cut short at the NUL.
  const Case cases[] = {
      {{}, "wkhtmltopdf"},
      {{missing}, "wkhtmltopdf"},
      {{missing, file, dir}, file},
      {{dir, file}, dir},        // the type is not looked at
      {{dangling, link}, link},  // a dangling link does not exist, a good one does
      {{with_nul, missing}, "wkhtmltopdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(tessaflow::find_pdf_engine(c.candidates), c.engine);

  // The Windows candidates are single relative names, looked for in the working directory.
  const std::string windows = "C:\\Program Files\\wkhtmltopdf\\bin\\wkhtmltopdf.exe";
  // On Linux the backslashes are ordinary characters, so the whole string names one file in
  // work(), the current directory.
  write_file(work() / windows, "");
  EXPECT_EQ(tessaflow::find_pdf_engine(), windows);
}

TEST_F(ConversionTest, OutputNamingTheInputFailsWithoutStartingTheConverter) {
  fake_pandoc("exit 0\n");
  fake_where("exit 0\n");
  // The same name with different content in tmp and work shows which directory relative paths are
  // resolved in.
  write_file(tmp() / "a.md", "source");
  write_file(work() / "a.md", "other");
  fs::create_hard_link(tmp() / "a.md", tmp() / "hard.md");
  fs::create_symlink("a.md", tmp() / "soft.md");
  fs::create_directory(tmp() / "sub");
  fs::create_directory(work() / "rel");
  struct Case {
    const char* what;
    std::string input, output;
    bool same;
    std::optional<std::string> tmpdir = std::nullopt;  // the fixture's when not set
  };
  const std::string t = tmp().string();
  // Existing files are compared by device and inode. A missing file is compared by its path
  // resolved against TMPDIR, with . parts, .. parts and doubled slashes folded. Example:
  // x/../new.md and tmp//./new.md both become tmp/new.md.
  const Case cases[] = {
      // Existing files: the same device and inode.
      {"one path", "a.md", "a.md", true},
      {"absolute and relative", t + "/a.md", "a.md", true},
      {"hard link", "a.md", "hard.md", true},
      {"symbolic link", "soft.md", "a.md", true},
      {"through a folder", "sub/../a.md", "./a.md", true},
      {"other file", "a.md", "sub", false},
      // Relative paths are the converter's, in the temporary directory, not the program's.
      {"same name elsewhere", "a.md", (work() / "a.md").string(), false},
      // Missing files: the same path once resolved in the temporary directory.
      {"missing", "new.md", "new.md", true},
      {"missing, spelled apart", "x/../new.md", t + "//./new.md", true},
      {"dash", "-", "-", true},
      {"dash, spelled apart", "-", "./-", true},
      {"plus", "+RTS", t + "/+RTS", true},
      {"missing, different", "new.md", "new2.md", false},
      {"relative temporary directory", "r.md", (work() / "rel" / "r.md").string(), true, "rel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case sets TMPDIR to the relative rel, which is resolved from work(), so
    // work()/rel/r.md names the same file as r.md.
    set_env("TMPDIR", c.tmpdir.value_or(t));
    // Clearing the log makes started() report only this case.
    fs::remove_all(log());
    const auto result = convert_file(c.input, c.output, "md", "html");
    if (c.same) {
      expect_result(result, false, "转换失败: 输出文件与输入文件相同", "");
      // The same-file check runs before the converter starts.
      EXPECT_FALSE(started());
    } else {
      // Distinct files convert normally with a fake that exits 0 without writing anything.
      expect_result(result, true, "转换成功: " + c.output, c.output);
    }
  }
  // No case overwrote the source.
  EXPECT_EQ(read_file(tmp() / "a.md"), "source");
}

// ---- Outcomes --------------------------------------------------------------------------

TEST_F(ConversionTest, ExitOfTheConverterDecidesTheOutcome) {
  struct Case {
    const char* script;
    bool success;
    std::string message;
  };
  // Only the exit status decides the outcome. On status 0 both streams are ignored. Otherwise the
  // message is the failure prefix followed by standard error exactly as written, whitespace kept
  // and standard output left out. In the byte case, \377 and \376 each become one replacement
  // character, and the cut-short pair \342\202 becomes a single one.
  const Case cases[] = {
      {"exit 0\n", true, "转换成功: out.docx"},  // even without an output file
      {"echo chatter; echo warning >&2; exit 0\n", true, "转换成功: out.docx"},
      {"exit 1\n", false, "转换失败: "},
      {"echo on stdout; exit 64\n", false, "转换失败: "},
      // The converter's own exit code 127 is a failed conversion like any other.
      {"echo 'pandoc: not found' >&2; exit 127\n", false, "转换失败: pandoc: not found\n"},
      {"printf '  line one\\n\\tline two  \\n\\n' >&2; exit 2\n", false,
       "转换失败:   line one\n\tline two  \n\n"},
      {"printf 'bad \\377\\376 \\342\\202 end \\344\\275\\240' >&2; exit 1\n", false,
       "转换失败: bad " + R + R + " " + R + " end \xE4\xBD\xA0"},
      {"echo dying >&2; kill -KILL $$\n", false, "转换失败: dying\n"},
      {"kill -TERM $$\n", false, "转换失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    fake_pandoc(c.script);
    // The output path is returned only on success.
    expect_result(convert_file("in.md", "out.docx", "md", "docx"), c.success, c.message,
                  c.success ? "out.docx" : "");
  }
}

TEST_F(ConversionTest, LargeOutputOnBothStreamsIsReadToTheEnd) {
  // 1.5 MiB of standard error with a last line, behind 2 MiB of standard output.
  fake_pandoc(
      "head -c 2097152 /dev/zero\n"
      "head -c 1572864 /dev/zero | tr '\\0' x >&2\n"
      "echo ' the end' >&2\nexit 1\n");
  // Standard output goes to /dev/null (see the memory test), but standard error alone is far
  // beyond a pipe buffer and must be read to its last line.
  const auto result = convert_file("in.md", "out.html", "md", "html");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "转换失败: " + std::string(1572864, 'x') + " the end\n");
}

TEST_F(ConversionTest, WarningsWrittenAByteAtATimeAreTheWholeMessage) {
  // pandoc writes its standard error unbuffered: one write() for each byte.
  std::string warnings;
  // Lines of under 70 bytes are added until the text is within 80 bytes of 2 MiB, then resize pads
  // it with dots to exactly 2 MiB.
  for (int i = 0; warnings.size() < (2u << 20) - 80; ++i)
    warnings += "[WARNING] Duplicate note reference 'n" + std::to_string(i) + "' 引用 at line " +
                std::to_string(3 * i) + "\n";
  warnings.resize(2u << 20, '.');
  write_file(root / "warnings", warnings);
  // Perl's syswrite of a one-byte substring makes one write per byte, so multibyte characters
  // arrive split across reads. Decoding must therefore work on the whole collected text, or those
  // characters would turn into replacement characters.
  fake_pandoc("perl -e 'open(my $f, \"<\", $ARGV[0]) or die; binmode $f; local $/; my $d = <$f>;"
              " syswrite(STDERR, substr($d, $_, 1)) == 1 or die for 0 .. length($d) - 1' '" +
              (root / "warnings").string() + "'\nexit 3\n");
  const auto result = convert_file("in.md", "out.html", "md", "html");
  EXPECT_FALSE(result.success);
  // A plain boolean check with sizes avoids printing two 2 MiB strings on failure.
  EXPECT_TRUE(result.message == "转换失败: " + warnings)
      << result.message.size() << " bytes instead of " << warnings.size();
}

TEST_F(ConversionTest, StandardOutputOfTheConverterCostsNoMemory) {
  // 268435456 bytes is 256 MiB.
  fake_pandoc("head -c 268435456 /dev/zero\nexit 0\n");
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  EXPECT_TRUE(convert_file("in.md", "out.docx", "md", "docx").success);
  ::getrusage(RUSAGE_SELF, &after);
  // The converter's standard output is /dev/null, so none of it passes through this process.
  EXPECT_EQ(read_file(log() / "stdout"), "/dev/null\n");
  // ru_maxrss is this process's peak, in KiB: 256 MiB kept would show.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);
}

// ---- Cannot run ------------------------------------------------------------------------

TEST_F(ConversionTest, ConverterMissingEverywhereCannotRun) {
  // PATH is only the empty bin folder, so neither where nor pandoc is found and the bare name
  // fails with ENOENT.
  set_env("PATH", (root / "bin").string());  // empty: no pandoc, no where
  // A failed start uses the cannot-run prefix, never the failure prefix of a converter that ran.
  expect_result(convert_file("in.md", "out.html", "md", "html"), false,
                "Pandoc 未安装或无法运行: " + os_error(ENOENT), "");
}

TEST_F(ConversionTest, ConverterThatCannotBeExecutedCannotRun) {
  // A start that fails is never run some other way (through a shell, say) and never shows
  // as a converter that ran and failed.
  struct Case {
    const char* what;
    std::string content;
    bool executable;
    int error;
  };
  const Case cases[] = {
      {"not executable", "#!/bin/sh\nexit 0\n", false, EACCES},
      {"no interpreter line", "exit 0\n", true, ENOEXEC},
      {"missing interpreter", "#!/nonexistent/sh\nexit 0\n", true, ENOENT},
  };
  set_env("PATH", bin().string());  // and no other pandoc
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed first, so each case gets a new file with fresh permissions.
    fs::remove(bin() / "pandoc");
    write_file(bin() / "pandoc", c.content);
    // owner_all makes the file executable; the first case keeps the non-executable mode write_file
    // gave it.
    if (c.executable) fs::permissions(bin() / "pandoc", fs::perms::owner_all);
    expect_result(convert_file("in.md", "out.html", "md", "html"), false,
                  "Pandoc 未安装或无法运行: " + os_error(c.error), "");
  }
}

TEST_F(ConversionTest, NulInAPathStartsNothing) {
  fake_pandoc("exit 0\n");
  const std::string nul("a\0b", 3);
  for (const auto& [input, output] :
       {std::pair{nul, std::string("out")}, std::pair{std::string("in"), nul}}) {
    // The NUL check comes before any start, so even the converter's log stays absent.
    expect_result(convert_file(input, output, "md", "html"), false,
                  "Pandoc 未安装或无法运行: nul byte found in provided data", "");
  }
  EXPECT_FALSE(started());
}

TEST_F(ConversionTest, TemporaryDirectoryThatCannotBeEnteredCannotRun) {
  fake_pandoc("exit 0\n");
  write_file(root / "a-file", "");
  // An unusable TMPDIR fails the start: a missing or empty value gives ENOENT and a regular file
  // gives ENOTDIR.
  const std::pair<std::string, int> cases[] = {
      {(root / "no-such-folder").string(), ENOENT},
      {"", ENOENT},
      {(root / "a-file").string(), ENOTDIR},
  };
  for (const auto& [tmpdir, error] : cases) {
    SCOPED_TRACE("TMPDIR=" + tmpdir);
    set_env("TMPDIR", tmpdir);
    expect_result(convert_file("in.md", "out.html", "md", "html"), false,
                  "Pandoc 未安装或无法运行: " + os_error(error), "");
  }
  EXPECT_FALSE(started());
}

TEST_F(ConversionTest, NoDescriptorForTheMessagesCannotRun) {
  fake_pandoc("exit 0\n");
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  // A soft limit of 64 with every free descriptor taken leaves none for the pipe that collects the
  // converter's messages.
  tight.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<shell::UniqueFd> filler;  // takes every descriptor that is left
  // The loop stops at the first failed open, which gives an invalid UniqueFd.
  for (shell::UniqueFd fd; (fd = shell::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));)
    filler.push_back(std::move(fd));
  const auto result = convert_file("in.md", "out.html", "md", "html");
  // Descriptors and the limit are restored before the checks, so the checks and later tests have
  // descriptors to work with.
  filler.clear();
  ::setrlimit(RLIMIT_NOFILE, &old);
  expect_result(result, false, "Pandoc 未安装或无法运行: " + os_error(EMFILE), "");
  EXPECT_FALSE(started());
}

TEST_F(ConversionTest, SystemErrorTextsAreUtf8InAnyLocale) {
  // A Russian locale in KOI8-R, made for the test: its system error texts are not UTF-8.
  TempDir locales;
  const std::string name = "ru_RU.KOI8-R";
  // localedef compiles a KOI8-R Russian locale into the temporary folder, and LOCPATH makes
  // setlocale look there.
  const std::string make = "localedef -i ru_RU -f KOI8-R '" + (locales / name).string() +
                           "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make " << name;
  EnvGuard locpath({"LOCPATH"});
  set_env("LOCPATH", locales.str());
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // The locale switch changes the language and encoding of strerror in this process.
  if (!std::setlocale(LC_ALL, name.c_str())) GTEST_SKIP() << "cannot switch to " << name;
  const std::string system_text = std::strerror(ENOENT);
  set_env("PATH", bin().string());  // no converter anywhere
  const auto result = convert_file("in.md", "out.html", "md", "html");
  // The previous locale is restored before any check.
  std::setlocale(LC_ALL, previous.c_str());
  // If strerror is still valid UTF-8, the locale has no translation and there is nothing to test.
  if (tessaflow::is_valid_utf8(system_text)) GTEST_SKIP() << "no translation: " << system_text;
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(tessaflow::is_valid_utf8(result.message)) << result.message;
  // Expected: the system text decoded with replacement, then the errno in brackets.
  EXPECT_EQ(result.message, "Pandoc 未安装或无法运行: " + tessaflow::decode_utf8_lossy(system_text) +
                                " (os error " + std::to_string(ENOENT) + ")");
}

// ---- Working directory and TMPDIR ------------------------------------------------------

TEST_F(ConversionTest, ConverterRunsInTheTemporaryDirectory) {
  fake_pandoc("exit 0\n");
  fs::create_directory(work() / "rel");
  struct Case {
    std::optional<std::string> tmpdir;  // not set when empty
    std::string cwd, seen_tmpdir;
  };
  // The converter's working directory is TMPDIR; when TMPDIR is unset it is /tmp, and a relative
  // value is taken from the caller's directory. The child sees TMPDIR exactly as set, trailing
  // slash included, and sees /tmp when it was unset.
  const Case cases[] = {
      {tmp().string(), fs::canonical(tmp()).string(), tmp().string()},
      {std::nullopt, fs::canonical("/tmp").string(), "/tmp"},
      // A relative value is used as it is, from the caller's working directory.
      {"rel", fs::canonical(work() / "rel").string(), "rel"},
      {tmp().string() + "/", fs::canonical(tmp()).string(), tmp().string() + "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
    // set_env with nullopt unsets TMPDIR.
    set_env("TMPDIR", c.tmpdir);
    ASSERT_TRUE(convert_file("in.md", "out.html", "md", "html").success);
    EXPECT_EQ(recorded_cwd(), c.cwd);
    EXPECT_EQ(recorded_tmpdir(), c.seen_tmpdir);
    EXPECT_EQ(read_file(log() / "stdin"), "/dev/null\n");
  }
}

TEST_F(ConversionTest, ConverterGetsNoDescriptorOfThisProcessAndNoStandardOutput) {
  fake_pandoc("exit 0\n");
  // A descriptor without close-on-exec, as a library may leave one open.
  const shell::UniqueFd random(::open("/dev/urandom", O_RDONLY));
  ASSERT_TRUE(random);
  ASSERT_TRUE(convert_file("in.md", "out.html", "md", "html").success);
  EXPECT_EQ(read_file(log() / "stdin"), "/dev/null\n");
  EXPECT_EQ(read_file(log() / "stdout"), "/dev/null\n");
  // The recorder's ls inherits the converter's descriptors, so its listing shows what the
  // converter was given.
  EXPECT_EQ(listed_descriptors(read_file(log() / "fds")), (std::set<std::string>{"0", "1", "2"}))
      << read_file(log() / "fds");
}

TEST_F(ConversionTest, ConverterStartsWithNoBlockedSignalAndSigpipeAtDefault) {
  // Not a shell script: a shell clears its signal mask when it starts.
  write_file(bin() / "pandoc",
             "#!/usr/bin/perl\n"
             "open(my $in, '<', '/proc/self/status') or die;\n"
             "open(my $out, '>', '" + (root / "signals").string() + "') or die;\n"
             "print $out grep { /^Sig(Blk|Ign):/ } <$in>;\n");
  fs::permissions(bin() / "pandoc", fs::perms::owner_all);
  // What a GUI toolkit or this program's own start-up may have set for itself.
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  // A blocked SIGUSR1 and an ignored SIGPIPE both survive exec unless the start resets them.
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
  const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  const auto result = convert_file("in.md", "out.html", "md", "html");
  // Restored before any assertion, so a failure cannot leave them changed for later tests.
  std::signal(SIGPIPE, old_pipe);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(result.success) << result.message;

  std::istringstream lines(read_file(root / "signals"));
  std::map<std::string, unsigned long long> masks;
  // Each line is a key such as SigBlk: followed by a hexadecimal mask.
  for (std::string key, value; lines >> key >> value;) masks[key] = std::stoull(value, nullptr, 16);
  ASSERT_EQ(masks.size(), 2u) << read_file(root / "signals");
  EXPECT_EQ(masks["SigBlk:"], 0u);
  // Bit n − 1 of the mask stands for signal n; SIGPIPE is 13 on Linux, so bit 12 must be clear.
  EXPECT_EQ(masks["SigIgn:"] & (1ull << (SIGPIPE - 1)), 0u);
}

// ---- Lookup command --------------------------------------------------------------------

TEST_F(ConversionTest, LookupCommandNamesTheConverterOnItsFirstLine) {
  fs::create_directory(root / "elsewhere");
  const std::string found = (root / "elsewhere" / "pandoc-found").string();
  write_file(found, "");
  // The raw invalid line names this existing file; only decoding with replacement makes it miss.
  write_file(root / "\xFF", "");
  struct Case {
    const char* what;
    std::string script;  // "" for no lookup command at all
    std::string converter;
  };
  const std::string root_s = root.str();
  // Only the first line counts, trimmed of blanks including Unicode ones. It is used, whatever the
  // exit status, if it names an existing path (a folder counts); otherwise the bare name pandoc is
  // the fallback.
  const Case cases[] = {
      {"no lookup command", "", "pandoc"},
      {"plain line", "echo '" + found + "'\n", found},
      {"no line feed", "printf '%s' '" + found + "'\n", found},
      {"surrounding blanks", "printf ' \\t%s \\r\\n' '" + found + "'\n", found},
      {"unicode blanks", "printf '\\343\\200\\200%s\\302\\240\\n' '" + found + "'\n", found},
      {"failure status", "echo '" + found + "'; echo oops >&2; exit 1\n", found},
      {"blank first line", "printf '\\n%s\\n' '" + found + "'\n", "pandoc"},
      {"white first line", "printf '  \\t\\n%s\\n' '" + found + "'\n", "pandoc"},
      {"missing first path", "printf '/nonexistent/pandoc\\n%s\\n' '" + found + "'\n", "pandoc"},
      {"no output", "exit 0\n", "pandoc"},
      {"folder", "echo '" + root_s + "/elsewhere'\n", root_s + "/elsewhere"},
      // The line is decoded with replacement first: it no longer names the file.
      {"invalid utf-8", "printf '%s/\\377\\n' '" + root_s + "'\n", "pandoc"},
      {"relative path", "echo 'rel/pandoc'\n", "rel/pandoc"},
      {"bare name", "echo 'pandoc.exe'\n", "pandoc.exe"},
  };
  fs::create_directory(work() / "rel");
  write_file(work() / "rel" / "pandoc", "");
  write_file(work() / "pandoc.exe", "");
  for (const auto& c : cases) {
    // Removing where before each case leaves no lookup command at all when the script is empty.
    fs::remove(bin() / "where");
    if (!c.script.empty()) fake_where(c.script);
    EXPECT_EQ(find_pandoc(), as_found(c.converter)) << c.what;
  }
  // where-log holds the last run's arguments, which must be exactly the single word pandoc.
  EXPECT_EQ(split_records(read_file(root / "where-log" / "args")),
            std::vector<std::string>{"pandoc"});
}

TEST_F(ConversionTest, EveryConversionRunsTheLookupAndTheConverterItNames) {
  fs::create_directory(root / "elsewhere");
  const fs::path found = root / "elsewhere" / "converter";
  // The named converter records and exits 0, while the pandoc in PATH exits 9, so success shows
  // that the named one ran.
  write_script(found, recorder(log()) + "exit 0\n");
  fake_where("echo '" + found.string() + "'\n");
  fake_pandoc("exit 9\n");  // in PATH, but not the one named
  ASSERT_TRUE(convert_file("in.md", "out.html", "md", "html").success);
  ASSERT_TRUE(convert_file("in.md", "out.html", "md", "html").success);
  // Two conversions mean two lookups; the lookup's result is not kept between calls.
  EXPECT_EQ(where_runs(), 2u);
}

TEST_F(ConversionTest, ARelativeFindIsStartedFromWhereItWasChecked) {
  // The converter runs in the temporary directory, which anyone may write to, and a name
  // without "/" would be looked for in PATH: decoys with the found relative name in both
  // places must not be what runs.
  struct Case {
    const char* what;
    std::string where_line;  // "" for no lookup command
    std::optional<std::string> local;
    std::string relative;
  };
  const std::string links = "L\\Microsoft\\WinGet\\Links\\pandoc.exe";
  // Each case reaches a relative converter path by a different route: the lookup line, a fixed
  // candidate under LOCALAPPDATA=L, or the package scan under la.
  const Case cases[] = {
      {"lookup command", "tools/pandoc", std::nullopt, "tools/pandoc"},
      {"fixed candidate", "", "L", links},
      {"package scan", "", "la", "la\\Microsoft\\WinGet\\Packages/pandoc/v/pandoc.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(bin() / "where");
    if (!c.where_line.empty()) fake_where("echo '" + c.where_line + "'\n");
    set_env("LOCALAPPDATA", c.local);
    // A script with the same relative path is placed in work, tmp and bin, and each writes its
    // folder's name to ran.
    for (const fs::path& place : {work(), tmp(), bin()}) {
      const fs::path file = place / c.relative;
      fs::create_directories(file.parent_path());
      write_script(file, "echo '" + place.filename().string() + "' > '" + (root / "ran").string() +
                             "'\nexit 0\n");
    }
    ASSERT_TRUE(convert_file("in.md", "out.docx", "md", "docx").success);
    // Only the copy under work, where the path was checked, may run; neither a copy resolved in
    // TMPDIR nor one found in PATH.
    EXPECT_EQ(read_file(root / "ran"), "work\n");
  }
}

// ---- Windows locations -----------------------------------------------------------------

TEST_F(ConversionTest, LooksAtTheFixedCandidatesInOrder) {
  const std::string links = "\\Microsoft\\WinGet\\Links\\pandoc.exe";
  const std::string own = "\\Pandoc\\pandoc.exe";
  const std::string program_files = "C:\\Program Files\\Pandoc\\pandoc.exe";
  const std::string absolute = (root / "la").string();
  struct Case {
    const char* what;
    std::optional<std::string> local, profile;
    std::vector<std::string> files;  // made in the working directory, or absolute
    std::string converter;
  };
  // The first prefix is LOCALAPPDATA, or USERPROFILE plus \AppData\Local when LOCALAPPDATA is
  // unset or not valid UTF-8, and an unset or invalid USERPROFILE counts as empty. The order is
  // that prefix with the links path, then the same prefix with Pandoc\pandoc.exe, then the Program
  // Files path. An empty LOCALAPPDATA is still used as it is.
  const Case cases[] = {
      {"nothing there", "L", "U", {}, "pandoc"},
      {"empty LOCALAPPDATA is used", "", "U", {links, "U\\AppData\\Local" + links}, links},
      {"both unset",
       std::nullopt,
       std::nullopt,
       {"\\AppData\\Local" + links},
       "\\AppData\\Local" + links},
      {"profile folder", std::nullopt, "U", {"U\\AppData\\Local" + own}, "U\\AppData\\Local" + own},
      {"first before second", "L", std::nullopt, {"L" + own, "L" + links}, "L" + links},
      {"second before third", "L", std::nullopt, {program_files, "L" + own}, "L" + own},
      {"third", "L", std::nullopt, {program_files}, program_files},
      {"invalid LOCALAPPDATA counts as unset",
       "\xFF",
       "U",
       {"\xFF" + links, "U\\AppData\\Local" + links},
       "U\\AppData\\Local" + links},
      {"invalid USERPROFILE counts as unset",
       std::nullopt,
       "\xFE",
       {"\xFE\\AppData\\Local" + links, "\\AppData\\Local" + links},
       "\\AppData\\Local" + links},
      {"absolute LOCALAPPDATA", absolute, std::nullopt, {absolute + links}, absolute + links},
  };
  for (const auto& c : cases) {
    // The relative candidates are made in work, so it is emptied between cases.
    for (const auto& entry : fs::directory_iterator(work())) fs::remove_all(entry.path());
    // The absolute candidate lies outside work, so it is removed separately.
    fs::remove(absolute + links);
    for (const auto& file : c.files) write_file(file, "");
    set_env("LOCALAPPDATA", c.local);
    set_env("USERPROFILE", c.profile);
    EXPECT_EQ(find_pandoc(), as_found(c.converter)) << c.what;
  }
}

TEST_F(ConversionTest, DanglingCandidateLinkDoesNotCount) {
  set_env("LOCALAPPDATA", "L");
  // A link with the first candidate's relative name points at a missing file; the existence check
  // follows the link.
  fs::create_symlink(root / "missing", work() / "L\\Microsoft\\WinGet\\Links\\pandoc.exe");
  EXPECT_EQ(find_pandoc(), "pandoc");
  // Creating the target makes the very same link count.
  write_file(root / "missing", "");
  EXPECT_EQ(find_pandoc(), as_found("L\\Microsoft\\WinGet\\Links\\pandoc.exe"));
}

// ---- Package folder scan ---------------------------------------------------------------

// Makes the entries below `base`: a name ending in "/" is a folder, "name -> target" a
// symbolic link, anything else an empty file.
void make_entries(const fs::path& base, const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    // The link is made at base/name with its target stored as written, so a relative target
    // resolves against the link's own folder.
    if (const auto arrow = entry.find(" -> "); arrow != std::string::npos) {
      fs::create_directories((base / entry.substr(0, arrow)).parent_path());
      fs::create_symlink(entry.substr(arrow + 4), base / entry.substr(0, arrow));
    } else if (entry.ends_with('/')) {
      fs::create_directories(base / entry);
    } else {
      fs::create_directories((base / entry).parent_path());
      write_file(base / entry, "");
    }
  }
}

TEST_F(ConversionTest, PackageScanTakesAMatchAtTheThirdLevelOnly) {
  const std::string local = (root / "la").string();
  // On Linux the backslashed suffix is part of one file name beside root/la, not a nested path.
  const fs::path packages = local + "\\Microsoft\\WinGet\\Packages";
  fs::create_directory(root / "real");
  write_file(root / "real" / "pandoc.exe", "");
  const std::string real = (root / "real").string();
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::string match;  // below the package folder; "" for none
  };
  // The scan takes level-1 entries whose name contains pandoc in any case and any level-2 entry
  // inside them. At level 3 it takes the first name that contains pandoc in any case and ends in
  // lower-case .exe. Links are followed, a folder with such a name is taken, and the path returned
  // is the name decoded with replacement.
  const Case cases[] = {
      {"usual layout",
       {"JohnMacFarlane.Pandoc_Microsoft.Winget.Source_8wekyb3d8bbwe/pandoc-3.1.11/pandoc.exe"},
       "JohnMacFarlane.Pandoc_Microsoft.Winget.Source_8wekyb3d8bbwe/pandoc-3.1.11/pandoc.exe"},
      {"level 1 in any case", {"jgm.PanDoc/v/Pandoc-CLI.exe"}, "jgm.PanDoc/v/Pandoc-CLI.exe"},
      {"level 1 name must mention pandoc", {"Other.Tool/v/pandoc.exe"}, ""},
      {"level 1 file is passed over", {"pandoc.exe", "Pandoc.zip"}, ""},
      {"level 2 file is never taken", {"pandoc/pandoc.exe"}, ""},
      {"level 4 is never looked at", {"pandoc/v/bin/pandoc.exe"}, ""},
      {"level 2 names are not tested",
       {"pandoc/anything/pandoc.exe"},
       "pandoc/anything/pandoc.exe"},
      {"upper-case extension", {"pandoc/v/pandoc.EXE", "pandoc/v/PANDOC.Exe"}, ""},
      {"no extension", {"pandoc/v/pandoc", "pandoc/v/pandoc-exe", "pandoc/v/.pandocexe"}, ""},
      {"empty extension", {"pandoc/v/pandoc.exe."}, ""},
      {"other extension", {"pandoc/v/pandoc.exe.bak", "pandoc/v/pandoc.ex"}, ""},
      {"name must mention pandoc", {"pandoc/v/setup.exe", "pandoc/v/pan-doc.exe"}, ""},
      {"name in any case", {"pandoc/v/PANDOC.exe"}, "pandoc/v/PANDOC.exe"},
      {"dotted name", {"pandoc/v/.pandoc.exe"}, "pandoc/v/.pandoc.exe"},
      {"folder with a matching name", {"pandoc/v/pandoc.exe/"}, "pandoc/v/pandoc.exe"},
      {"linked level 2 folder", {"pandoc/v -> " + real}, "pandoc/v/pandoc.exe"},
      {"dangling level 2 link", {"pandoc/v -> " + real + "-missing"}, ""},
      {"linked level 1 folder",
       {"pandoc -> " + real + "-top", "../real-top/v/pandoc.exe"},
       "pandoc/v/pandoc.exe"},
      {"invalid UTF-8 in names",
       {"\xFFPANDOC/v\xFE/pandoc\xFD.exe"},
       R + "PANDOC/v" + R + "/pandoc" + R + ".exe"},
  };
  set_env("LOCALAPPDATA", local);
  // With no package folder at all, the fallback is expected.
  EXPECT_EQ(find_pandoc(), "pandoc") << "no package folder";
  for (const auto& c : cases) {
    // The package folder and the level-1 link target are rebuilt for each case.
    fs::remove_all(packages);
    fs::remove_all(root / "real-top");
    fs::create_directory(packages);
    make_entries(packages, c.entries);
    // A match comes back as the package folder, a forward slash and the match.
    EXPECT_EQ(find_pandoc(), c.match.empty() ? "pandoc" : packages.string() + "/" + c.match)
        << c.what;
  }
}

TEST_F(ConversionTest, PackageScanTakesTheFirstMatchInListingOrder) {
  const std::string local = (root / "la").string();
  const fs::path packages = local + "\\Microsoft\\WinGet\\Packages";
  set_env("LOCALAPPDATA", local);
  make_entries(packages, {"pandoc/v/", "pandoc/w/"});
  for (const char* name :
       {"c-pandoc.exe", "a-pandoc.exe", "readme.txt", "b-pandoc.exe", "z-pandoc.exe"})
    write_file(packages / "pandoc" / "v" / name, "");
  write_file(packages / "pandoc" / "w" / "pandoc.exe", "");

  // The first matching entry of the first level-2 folder in listing order, whatever its name.
  const auto level2 = listing(packages / "pandoc");
  const fs::path folder = packages / "pandoc" / level2.front();
  std::string expected;
  for (const auto& name : listing(folder)) {
    if (name.ends_with(".exe")) {
      expected = (folder / name).string();
      break;
    }
  }
  EXPECT_EQ(find_pandoc(), expected);
}

TEST_F(ConversionTest, FixedCandidatesComeBeforeThePackageScan) {
  const std::string local = (root / "la").string();
  set_env("LOCALAPPDATA", local);
  make_entries(local + "\\Microsoft\\WinGet\\Packages", {"pandoc/v/pandoc.exe"});
  // A Program Files candidate in work wins over a matching package under LOCALAPPDATA.
  write_file(work() / "C:\\Program Files\\Pandoc\\pandoc.exe", "");
  EXPECT_EQ(find_pandoc(), as_found("C:\\Program Files\\Pandoc\\pandoc.exe"));
}

// ---- Resources -------------------------------------------------------------------------

TEST_F(ConversionTest, NoChildAndNoDescriptorOutlivesACall) {
  // Cheap fakes: the converter's exit code is read from a file, without starting anything.
  const fs::path code = root / "code";
  // The fake reads its exit code from a file, so one script serves both outcomes.
  write_script(bin() / "pandoc",
               "echo out; echo err >&2; read code < '" + code.string() + "'; exit $code\n");
  fs::create_directory(root / "elsewhere");
  const fs::path named = root / "elsewhere" / "converter";
  write_script(named, "exit 0\n");
  // Each round mixes success, converter failure, a rejected format, an unusable TMPDIR and a run
  // through a named converter; after 60 rounds, any descriptor or child leaked by one of them
  // would show.
  const std::size_t before = open_descriptor_count();
  for (int round = 0; round < 60; ++round) {
    write_file(code, "0\n");
    EXPECT_TRUE(convert_file("in.md", "out.html", "md", "html").success);
    write_file(code, "3\n");
    EXPECT_FALSE(convert_file("in.md", "out.pdf", "md", "pdf").success);
    EXPECT_FALSE(convert_file("in.md", "out.html", "MD", "html").success);
    set_env("TMPDIR", (root / "missing").string());
    EXPECT_FALSE(convert_file("in.md", "out.html", "md", "html").success);
    set_env("TMPDIR", tmp().string());
    write_script(bin() / "where", "echo '" + named.string() + "'\n");
    EXPECT_TRUE(convert_file("in.md", "out.html", "md", "html").success);
    // where is removed, so the next round's first conversions fall back to the pandoc in PATH.
    fs::remove(bin() / "where");
  }
  EXPECT_EQ(open_descriptor_count(), before);
  EXPECT_TRUE(has_no_child());
}

}  // namespace
