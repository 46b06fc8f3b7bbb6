/*
 * Drives the fs service through its command table against a fake context, checking each answer and
 * what actually lands on the disk. Each test gets a new fixture: SetUp builds a scratch folder and
 * TearDown deletes it, and run passes a command name and its JSON arguments through
 * testing_support::call with the fixture's service and FakeContext. Each test grants access
 * itself, either as picks in ctx.scope or as allow and deny patterns in ctx.lists; with neither,
 * path commands refuse. Resource ids returned by open, create and read_text_file_lines are passed
 * back to later commands, and ctx.table holds the objects they name.
 */
#include "shell/services/fs.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <glib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/services/fs_base_dirs.h"
#include "shell/services/fs_files.h"
#include "shell/services/fs_patterns.h"
#include "tests/unit/service_fakes.h"

namespace {

namespace fs = std::filesystem;
using shell::Json;
using testing_support::Answer;
using testing_support::FakeContext;

// A fresh folder with a few files:
//   a.txt ("alpha"), b.txt ("beta"), sub/deep.txt ("deep"), link -> a.txt
class FsService : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place, so pattern names the created folder afterwards; the
  // ASSERT stops SetUp before root is set if creation failed.
  void SetUp() override {
    char pattern[] = "/tmp/fs-service-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    write(root / "a.txt", "alpha");
    write(root / "b.txt", "beta");
    fs::create_directory(root / "sub");
    write(root / "sub" / "deep.txt", "deep");
    // The link's target is absolute and inside root, so any pick of root also covers where it
    // leads; it is the one entry of the tree that is not a plain file or folder.
    fs::create_symlink(root / "a.txt", root / "link");
  }
  void TearDown() override { fs::remove_all(root); }

  // The stream is a temporary, so the file is closed and flushed at the end of this statement,
  // before any command reads it.
  static void write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  // A file that cannot be opened gives an empty string, not a failure.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Path arguments are sent as strings, the form the page uses.
  std::string at(const std::string& rel) const { return (root / rel).string(); }

  Answer run(const std::string& command, Json args) {
    return testing_support::call(service, ctx, command, std::move(args));
  }

  // The fixture is built anew for every test, so grants placed in ctx never carry over between
  // tests.
  shell::Service service = shell::fs_service();
  FakeContext ctx;
  fs::path root;
};

// The command table must hold 25 entries; none of the watch or scope-app names may appear, and the
// present list checks a sample of the others.
TEST_F(FsService, ServesItsCommandsWithoutWatchOrScopeNames) {
  EXPECT_EQ(service.name, "fs");
  EXPECT_TRUE(service.page_script.empty());
  EXPECT_EQ(service.commands.size(), 25u);
  for (const char* absent : {"watch", "unwatch", "scope-app-index", "scope-app-recursive"}) {
    EXPECT_EQ(service.commands.count(absent), 0u) << absent;
  }
  for (const char* present : {"exists", "read_file", "read_dir", "mkdir", "open", "read", "write",
                              "read_text_file_lines_next", "write_text_file"}) {
    EXPECT_EQ(service.commands.count(present), 1u) << present;
  }
}

// Every path command refuses a path the user never handed over, with the path as given, and
// does nothing on the disk.
TEST_F(FsService, RefusesPathsOutsideTheScopeWithThePathAsGiven) {
  // "new" does not exist yet, so exists, mkdir, open with create, create and both writes would
  // make it if the scope let them through; the check after the loop rules that out.
  const std::string outside = at("new");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"exists", {{"path", outside}}},
      {"read_file", {{"path", at("a.txt")}}},
      {"read_text_file", {{"path", at("a.txt")}}},
      {"read_text_file_lines", {{"path", at("a.txt")}}},
      {"read_dir", {{"path", root.string()}}},
      {"mkdir", {{"path", outside}}},
      {"stat", {{"path", at("a.txt")}}},
      {"lstat", {{"path", at("a.txt")}}},
      {"size", {{"path", at("a.txt")}}},
      {"remove", {{"path", at("a.txt")}}},
      {"truncate", {{"path", at("a.txt")}}},
      {"open", {{"path", outside}, {"options", {{"write", true}, {"create", true}}}}},
      {"create", {{"path", outside}}},
      {"write_file", {{"path", outside}, {"data", "x"}}},
      {"write_text_file", {{"path", outside}, {"data", "x"}}},
  };
  for (const auto& [command, args] : calls) {
    // The error must quote this exact text rather than a normalised or resolved form of it.
    const std::string given = args["path"];
    EXPECT_EQ(run(command, args).error(), "forbidden path: " + given) << command;
  }
  // After the loop, the disk and the table show that nothing happened: no new file, a.txt
  // unchanged despite remove and truncate, and no resource under id 1 from open or create.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(slurp(root / "a.txt"), "alpha");
  EXPECT_TRUE(ctx.table.get(1) == nullptr);
}

TEST_F(FsService, ForbiddenTextKeepsTheUnnormalisedForm) {
  // Only deep.txt is picked. The sneaky path begins with its text, so a prefix test on the raw
  // string would pass it, while normalised it names a.txt.
  ctx.scope.allow_file(root / "sub" / "deep.txt");
  const std::string sneaky = at("sub/deep.txt/../../a.txt");
  EXPECT_EQ(run("read_file", {{"path", sneaky}}).error(), "forbidden path: " + sneaky);
  // The escape climbs more levels than exist; normalising stops at / and ends at /etc/passwd,
  // still outside the pick, while the message keeps every ".." as written.
  const std::string escape = at("sub/deep.txt") + "/../../../../etc/passwd";
  EXPECT_EQ(run("read_file", {{"path", escape}}).error(), "forbidden path: " + escape);
}

// A file pick grants that file alone: "./a.txt" normalises onto it, but a sibling and the parent
// folder are refused.
TEST_F(FsService, APickedFileIsReadableButItsSiblingsAreNot) {
  ctx.scope.allow_file(root / "a.txt");
  EXPECT_EQ(run("read_file", {{"path", at("a.txt")}}).text(), "alpha");
  EXPECT_EQ(run("read_text_file", {{"path", at("./a.txt")}}).text(), "alpha");
  EXPECT_EQ(run("exists", {{"path", at("a.txt")}}).json(), true);
  EXPECT_EQ(run("read_file", {{"path", at("b.txt")}}).error(), "forbidden path: " + at("b.txt"));
  EXPECT_EQ(run("read_dir", {{"path", root.string()}}).error(), "forbidden path: " + root.string());
  // The service asked for its granted scope under its own name.
  ASSERT_FALSE(ctx.scope_requests.empty());
  // The scope request carries the service's own name, "fs".
  EXPECT_EQ(ctx.scope_requests.front(), "fs");
}

TEST_F(FsService, FolderPicksReachTheirEntriesRecursivelyOrOneLevel) {
  // A non-recursive folder pick reaches b.txt, directly inside root, but not sub/deep.txt one
  // folder further down.
  ctx.scope.allow_directory(root, false);
  EXPECT_EQ(run("read_file", {{"path", at("b.txt")}}).text(), "beta");
  EXPECT_EQ(run("read_file", {{"path", at("sub/deep.txt")}}).error(),
            "forbidden path: " + at("sub/deep.txt"));

  // A separate context holds the recursive pick, since ctx keeps its non-recursive one.
  FakeContext deep;
  deep.scope.allow_directory(root, true);
  EXPECT_EQ(testing_support::call(service, deep, "read_file", Json{{"path", at("sub/deep.txt")}}).text(),
            "deep");
  // A neighbour whose name starts like the folder is not below it.
  const std::string neighbour = root.string() + "x/file";
  // root plus "x", for example /tmp/fs-service-abc123x/file, shares root's text as a prefix but is
  // not below it.
  EXPECT_EQ(testing_support::call(service, deep, "exists", Json{{"path", neighbour}}).error(),
            "forbidden path: " + neighbour);
}

// exists gives false rather than an error for any path that cannot be reached.
TEST_F(FsService, ExistsTellsPresentFromMissing) {
  ctx.scope.allow_directory(root, true);
  EXPECT_EQ(run("exists", {{"path", at("a.txt")}}).json(), true);
  EXPECT_EQ(run("exists", {{"path", at("sub")}}).json(), true);
  EXPECT_EQ(run("exists", {{"path", at("missing")}}).json(), false);
  // Going through a regular file fails with ENOTDIR rather than ENOENT, yet still reads as false.
  EXPECT_EQ(run("exists", {{"path", at("a.txt/inside")}}).json(), false);
}

TEST_F(FsService, ReadDirListsEntriesByNameWithTheirOwnKind) {
  // Entries come sorted by name, and each kind describes the entry itself: link shows isSymlink
  // with isFile false, although it points to a file.
  ctx.scope.allow_directory(root, false);
  Json expected = Json::parse(R"([
    {"name":"a.txt","isDirectory":false,"isFile":true,"isSymlink":false},
    {"name":"b.txt","isDirectory":false,"isFile":true,"isSymlink":false},
    {"name":"link","isDirectory":false,"isFile":false,"isSymlink":true},
    {"name":"sub","isDirectory":true,"isFile":false,"isSymlink":false}])");
  // A trailing slash on the folder path still lists it.
  EXPECT_EQ(run("read_dir", {{"path", root.string() + "/"}}).json(), expected);
  // rfind at position 0 checks that the error starts with this text; the system's reason after it
  // is left open.
  EXPECT_EQ(run("read_dir", {{"path", at("a.txt")}}).error().rfind("failed to read directory " + at("a.txt"), 0),
            0u);
}

// 0xFF cannot start a UTF-8 sequence, so the name comes back with U+FFFD in its place.
TEST_F(FsService, ReadDirKeepsNamesThatAreNotUtf8) {
  ctx.scope.allow_directory(root, true);
  fs::create_directory(root / "odd");
  write(root / "odd" / "bad\xff.txt", "");
  Json list = run("read_dir", {{"path", at("odd")}}).json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "bad\xEF\xBF\xBD.txt");
}

TEST_F(FsService, MkdirCreatesOneOrAllLevels) {
  ctx.scope.allow_directory(root, true);
  EXPECT_TRUE(run("mkdir", {{"path", at("one")}}).ok());
  EXPECT_TRUE(fs::is_directory(root / "one"));

  std::string missing_parent = at("x/y/z");
  // Without recursive, a missing parent fails with ENOENT, in the form "<action> <path>: <system
  // message> (os error <errno>)".
  std::string err = run("mkdir", {{"path", missing_parent}}).error();
  EXPECT_EQ(err, "failed to create directory " + missing_parent + ": No such file or directory (os error 2)");

  // The mode applies to every level created, so the middle folder y must carry owner rights and
  // nothing else.
  EXPECT_TRUE(run("mkdir", {{"path", missing_parent}, {"options", {{"recursive", true}, {"mode", 0700}}}}).ok());
  EXPECT_TRUE(fs::is_directory(root / "x" / "y" / "z"));
  EXPECT_EQ(fs::status(root / "x" / "y").permissions() & fs::perms::all, fs::perms::owner_all);
  // Again: everything exists already, which a recursive mkdir accepts and a plain one does not.
  EXPECT_TRUE(run("mkdir", {{"path", missing_parent}, {"options", {{"recursive", true}}}}).ok());
  // A recursive mkdir accepts folders that already exist, while a plain one fails with EEXIST
  // (17).
  EXPECT_NE(run("mkdir", {{"path", missing_parent}}).error().find("(os error 17)"), std::string::npos);
  // A file in the way is an error even for a recursive mkdir.
  EXPECT_FALSE(run("mkdir", {{"path", at("a.txt/q")}, {"options", {{"recursive", true}}}}).ok());
}

TEST_F(FsService, OptionsAreCheckedAndBaseDirIsRefused) {
  ctx.scope.allow_directory(root, true);
  // Any baseDir other than null is refused, whatever its value.
  EXPECT_EQ(run("exists", {{"path", at("a.txt")}, {"options", {{"baseDir", 6}}}}).error(),
            "options.baseDir is not supported by this shell: pass an absolute path");
  // A null baseDir and null options both count as absent.
  EXPECT_EQ(run("exists", {{"path", at("a.txt")}, {"options", {{"baseDir", nullptr}}}}).json(), true);
  EXPECT_EQ(run("exists", {{"path", at("a.txt")}, {"options", nullptr}}).json(), true);
  // Option errors name the argument and command, then say what type was found and what was
  // expected.
  EXPECT_EQ(run("exists", {{"path", at("a.txt")}, {"options", 3}}).error(),
            "invalid args `options` for command `exists`: invalid type: integer `3`, expected a map");
  EXPECT_EQ(run("mkdir", {{"path", at("m")}, {"options", {{"recursive", "yes"}}}}).error(),
            "invalid args `options` for command `mkdir`: invalid type for recursive: string \"yes\", "
            "expected a boolean");
  // A missing required key and a key of the wrong type are both reported under that key's name.
  EXPECT_EQ(run("exists", Json::object()).error(),
            "invalid args `path` for command `exists`: command exists missing required key path");
  EXPECT_EQ(run("exists", {{"path", 5}}).error(),
            "invalid args `path` for command `exists`: invalid type: integer `5`, expected a string");
}

TEST_F(FsService, FileUrlsNameTheirFile) {
  ctx.scope.allow_file(root / "a.txt");
  EXPECT_EQ(run("read_file", {{"path", "file://" + at("a.txt")}}).text(), "alpha");
  const std::string other = "file://" + at("b.txt");
  EXPECT_EQ(run("read_file", {{"path", other}}).error(), "forbidden path: " + other);
}

TEST_F(FsService, OpenWriteSeekReadAndClose) {
  ctx.scope.allow_directory(root, true);
  Answer opened = run("open", {{"path", at("new.bin")},
                               {"options", {{"read", true}, {"write", true}, {"create", true}}}});
  ASSERT_TRUE(opened.ok()) << opened.describe();
  // The open answer is the resource id, a JSON unsigned integer.
  const auto rid = opened.json().get<std::uint64_t>();

  // data given as an array is taken as byte values; these five read back below as "hello".
  EXPECT_EQ(run("write", {{"rid", rid}, {"data", Json::array({104, 101, 108, 108, 111})}}).json(), 5);
  // A string writes its UTF-8 bytes: 6 here, so the file now holds 11 bytes.
  EXPECT_EQ(run("write", {{"rid", rid}, {"data", " world"}}).json(), 6);
  // whence may be a number, as here, or a name, as in the "end" seek below.
  EXPECT_EQ(run("seek", {{"rid", rid}, {"offset", 0}, {"whence", 0}}).json(), 0);
  EXPECT_EQ(run("read", {{"rid", rid}, {"len", 5}}).text(), "hello");
  EXPECT_EQ(run("read", {{"rid", rid}, {"len", 100}}).text(), " world");
  // At end of file, read answers with zero bytes rather than an error.
  EXPECT_EQ(run("read", {{"rid", rid}, {"len", 100}}).bytes().size(), 0u);  // end of file
  // 5 bytes back from the end of 11 gives position 6.
  EXPECT_EQ(run("seek", {{"rid", rid}, {"offset", -5}, {"whence", "end"}}).json(), 6);
  EXPECT_EQ(run("fstat", {{"rid", rid}}).json()["size"], 11);
  // Cutting to 4 bytes leaves "hell", which shows on the disk right away.
  EXPECT_TRUE(run("ftruncate", {{"rid", rid}, {"len", 4}}).ok());
  EXPECT_EQ(slurp(root / "new.bin"), "hell");

  // Closing through the table directly leaves rid stale, and read then reports it as not an open
  // file.
  EXPECT_TRUE(ctx.table.close(static_cast<shell::ResourceTable::Id>(rid)));
  EXPECT_EQ(run("read", {{"rid", rid}, {"len", 1}}).error(),
            "resource id " + std::to_string(rid) + " is not an open file");
}

TEST_F(FsService, OpenOptionsDecideTheAccess) {
  ctx.scope.allow_directory(root, true);
  // A plain open reads only.
  auto rid = run("open", {{"path", at("a.txt")}}).json().get<std::uint64_t>();
  // Without options, open reads only.
  EXPECT_EQ(run("read", {{"rid", rid}, {"len", 3}}).text(), "alp");
  // Writing through a read-only open fails with EBADF (9).
  EXPECT_NE(run("write", {{"rid", rid}, {"data", "x"}}).error().find("(os error 9)"), std::string::npos);

  // create without write or append is refused before anything is made, as the next line confirms.
  EXPECT_EQ(run("open", {{"path", at("c.txt")}, {"options", {{"create", true}}}}).error(),
            "invalid open options: truncate, create and createNew need write or append access");
  EXPECT_FALSE(fs::exists(root / "c.txt"));
  // createNew on an existing file fails with EEXIST (17).
  EXPECT_NE(run("open", {{"path", at("a.txt")}, {"options", {{"write", true}, {"createNew", true}}}})
                .error()
                .find("(os error 17)"),
            std::string::npos);

  // append alone allows writing, and the write lands after the existing text.
  auto app = run("open", {{"path", at("a.txt")}, {"options", {{"append", true}}}}).json().get<std::uint64_t>();
  run("write", {{"rid", app}, {"data", "!"}});
  EXPECT_EQ(slurp(root / "a.txt"), "alpha!");

  // truncate with write empties b.txt as soon as it opens.
  auto trunc = run("open", {{"path", at("b.txt")}, {"options", {{"write", true}, {"truncate", true}}}});
  EXPECT_TRUE(trunc.ok());
  EXPECT_EQ(slurp(root / "b.txt"), "");

  // A plain open of a missing file fails with ENOENT, in the same message form as mkdir.
  EXPECT_EQ(run("open", {{"path", at("missing")}}).error(),
            "failed to open file " + at("missing") + ": No such file or directory (os error 2)");
}

TEST_F(FsService, CreateTruncatesAndOpensForWriting) {
  ctx.scope.allow_directory(root, true);
  // create empties an existing file and returns a writable id.
  auto rid = run("create", {{"path", at("a.txt")}}).json().get<std::uint64_t>();
  EXPECT_EQ(slurp(root / "a.txt"), "");
  run("write", {{"rid", rid}, {"data", "z"}});
  EXPECT_EQ(slurp(root / "a.txt"), "z");
}

// The table tracks what kind of thing each id names, so a line reader's id is refused by read, and
// a file's id by read_text_file_lines_next.
TEST_F(FsService, ResourceIdsOfTheWrongKindAreRefused) {
  ctx.scope.allow_directory(root, true);
  auto lines = run("read_text_file_lines", {{"path", at("a.txt")}}).json().get<std::uint64_t>();
  EXPECT_EQ(run("read", {{"rid", lines}, {"len", 1}}).error(),
            "resource id " + std::to_string(lines) + " is not an open file");
  auto file = run("open", {{"path", at("a.txt")}}).json().get<std::uint64_t>();
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", file}}).error(),
            "resource id " + std::to_string(file) + " is not a line reader");
  // An id that was never issued gets the same message, with the full 64-bit value in it.
  EXPECT_EQ(run("read", {{"rid", 99999999999ull}, {"len", 1}}).error(),
            "resource id 99999999999 is not an open file");
}

TEST_F(FsService, LinesComeOneByOneThenDone) {
  ctx.scope.allow_directory(root, true);
  // The text holds a CRLF line end, an empty line, and a last line that has no newline and ends in
  // an invalid byte.
  write(root / "lines.txt", "first\r\nsecond\n\nlast \xff");
  auto rid = run("read_text_file_lines", {{"path", at("lines.txt")}}).json().get<std::uint64_t>();
  // "\r\n" ends a line with the \r dropped, the empty line is kept, and 0xFF becomes U+FFFD; after
  // the last line, [null, true] comes back on every further call.
  const std::vector<Json> expected = {
      Json::array({"first", false}), Json::array({"second", false}), Json::array({"", false}),
      Json::array({"last \xEF\xBF\xBD", false}), Json::array({nullptr, true}),
      Json::array({nullptr, true})};
  for (const auto& line : expected) {
    EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rid}}).json(), line);
  }
}

TEST_F(FsService, LinesOfAnEmptyFileAndAFileEndingInANewline) {
  ctx.scope.allow_directory(root, true);
  write(root / "empty.txt", "");
  write(root / "nl.txt", "one\n");
  auto empty = run("read_text_file_lines", {{"path", at("empty.txt")}}).json().get<std::uint64_t>();
  // An empty file is done on the first call, with no empty line before it.
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", empty}}).json(), Json::array({nullptr, true}));
  auto nl = run("read_text_file_lines", {{"path", at("nl.txt")}}).json().get<std::uint64_t>();
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", nl}}).json(), Json::array({"one", false}));
  // A final newline adds no empty line before done.
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", nl}}).json(), Json::array({nullptr, true}));
}

TEST_F(FsService, LongLinesSpanReadChunks) {
  ctx.scope.allow_directory(root, true);
  // The line must come back whole, however the reader splits its reads of the file.
  const std::string longline(200'000, 'q');
  write(root / "long.txt", longline + "\nend");
  auto rid = run("read_text_file_lines", {{"path", at("long.txt")}}).json().get<std::uint64_t>();
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rid}}).json()[0], longline);
  EXPECT_EQ(run("read_text_file_lines_next", {{"rid", rid}}).json()[0], "end");
}

// A FIFO, a socket and a device are refused at once by every command that opens a file: an
// open never waits for a writer, and nothing reads a file that never ends. (An alarm ends the
// test if a call blocks.)
TEST_F(FsService, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  // The FIFO has no writer, so a blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = at("sock");
  // sun_path has a fixed size, and the path plus its terminating zero must fit, since address was
  // zero-filled.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), address.sun_path);
  // bind creates the socket file at sock_path.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ctx.scope.allow_directory(root, true);
  // /dev/zero never ends, so reading it whole would never finish.
  ctx.scope.allow_file("/dev/zero");

  const std::pair<std::string, std::string> files[] = {
      {at("fifo"), "a FIFO"}, {at("sock"), "a socket"}, {"/dev/zero", "a character device"}};
  const std::pair<std::string, Json> calls[] = {
      {"read_file", Json::object()},
      {"read_text_file", Json::object()},
      {"read_text_file_lines", Json::object()},
      {"open", Json{{"options", {{"read", true}}}}},
      {"open", Json{{"options", {{"write", true}}}}},
      {"write_file", Json{{"data", "x"}}},
      {"create", Json::object()},
  };
  ::alarm(30);
  for (const auto& [path, kind] : files) {
    for (const auto& [command, extra] : calls) {
      Json args = extra;
      args["path"] = path;
      // create reports its failure as creating a file, and every other command as opening one.
      const std::string verb = command == "create" ? "failed to create file " : "failed to open file ";
      // The message names the kind of file that was found.
      EXPECT_EQ(run(command, args).error(), verb + path + ": not a regular file but " + kind) << command << " " << path;
    }
  }
  ::alarm(0);
  ::close(sock);
  // No resource was registered by any of the refused opens.
  EXPECT_TRUE(ctx.table.get(1) == nullptr);
  // Looking at them opens nothing and still works.
  EXPECT_EQ(run("exists", {{"path", at("fifo")}}).json(), true);
  // stat reads the FIFO's kind without opening it.
  EXPECT_EQ(run("stat", {{"path", at("fifo")}}).json()["isFile"], false);
}

TEST_F(FsService, WholeFileReadsStopAtTheirLimit) {
  ctx.scope.allow_directory(root, true);
  {
    // Sparse: one byte over the limit costs no disk, and the size alone refuses it.
    shell::UniqueFd big(::open(at("big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(big);
    ASSERT_EQ(::ftruncate(big.get(), static_cast<off_t>(shell::kMaxWholeFileBytes + 1)), 0);
  }
  // 268435456 is 256 × 1024 × 1024.
  const std::string over = "the file is larger than the limit of 268435456 bytes (256 MiB) for whole-file reads";
  EXPECT_EQ(shell::kMaxWholeFileBytes, 268435456u);
  EXPECT_EQ(run("read_file", {{"path", at("big")}}).error(), "failed to read file " + at("big") + ": " + over);
  EXPECT_EQ(run("read_text_file", {{"path", at("big")}}).error(), "failed to read file " + at("big") + ": " + over);
  // A piece of it still reads through an open file, a bounded read at a time.
  auto rid = run("open", {{"path", at("big")}}).json().get<std::uint64_t>();
  // The holes of a sparse file read as zero bytes.
  EXPECT_EQ(run("read", {{"rid", rid}, {"len", 10}}).bytes(), shell::Bytes(10, 0));

  // Files that report no size (those of /proc) are read to their end.
  ctx.scope.allow_file("/proc/self/status");
  // Files under /proc report a size of 0 but still have content, so a size-based limit must not
  // cut them short; status begins with "Name:".
  EXPECT_EQ(run("read_text_file", {{"path", "/proc/self/status"}}).text().rfind("Name:", 0), 0u);
}

// Links are judged by where they lead: a link out of the pick is refused for reading, writing
// and creating folders (nothing appears outside); a link within it works, and lstat still sees
// the link itself.
TEST_F(FsService, LinksOutOfTheScopeAreRefused) {
  // This second scratch folder lies outside root, and the test removes it itself at its end.
  char pattern[] = "/tmp/fs-service-outside-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path outside = pattern;
  write(outside / "secret", "secret");
  // One link leads to an absolute system folder, the other to the folder outside root.
  fs::create_symlink("/etc", root / "etc");
  fs::create_symlink(outside, root / "out");
  ctx.scope.allow_directory(root, true);

  // Each of these would read, list, create or delete through a link that leads out of the pick.
  const std::pair<std::string, Json> refused[] = {
      {"read_text_file", Json{{"path", at("etc/hostname")}}},
      {"read_file", Json{{"path", at("out/secret")}}},
      {"read_dir", Json{{"path", at("out")}}},
      {"mkdir", Json{{"path", at("out/a/b")}, {"options", {{"recursive", true}}}}},
      {"mkdir", Json{{"path", at("out/a")}}},
      {"write_file", Json{{"path", at("out/new")}, {"data", "x"}}},
      {"remove", Json{{"path", at("out/secret")}}},
  };
  for (const auto& [command, args] : refused) {
    EXPECT_EQ(run(command, args).error(), "forbidden path: " + args["path"].get<std::string>()) << command;
  }
  // The refusal names the source path, since the destination is inside the scope.
  EXPECT_EQ(run("copy_file", {{"fromPath", at("out/secret")}, {"toPath", at("copy")}}).error(),
            "forbidden path: " + at("out/secret"));
  // Here the source is inside, so the refusal names the destination.
  EXPECT_EQ(run("rename", {{"oldPath", at("a.txt")}, {"newPath", at("out/a.txt")}}).error(),
            "forbidden path: " + at("out/a.txt"));
  EXPECT_FALSE(fs::exists(root / "copy"));
  // The outside folder still holds only secret, so neither mkdir nor write_file created anything
  // there.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(slurp(outside / "secret"), "secret");

  // A link whose target stays inside the pick reads as its target.
  EXPECT_EQ(run("read_file", {{"path", at("link")}}).text(), "alpha");
  EXPECT_EQ(run("lstat", {{"path", at("link")}}).json()["isSymlink"], true);
  // Folders created under a real folder inside the pick are allowed.
  EXPECT_TRUE(run("mkdir", {{"path", at("sub/x/y")}, {"options", {{"recursive", true}}}}).ok());
  EXPECT_TRUE(fs::is_directory(root / "sub/x/y"));
  fs::remove_all(outside);
}

// The system reads a path only up to a NUL character: a path that holds one would be judged
// by the scope as written and used by the system cut short, "sub/..\0" reaching the folder
// above "sub". Such a path is refused, and nothing outside "sub" is touched.
TEST_F(FsService, PathsHoldingANulCharacterAreRefused) {
  // Only sub is picked, so reaching root would need ".." to take effect.
  ctx.scope.allow_directory(root / "sub", true);
  // The NUL is added as its own string, since a "\0" inside a literal would end the C string at
  // that point.
  const std::string up = at("sub/..") + std::string(1, '\0');
  const std::string file = at("sub/../a.txt") + std::string(1, '\0');
  const std::pair<std::string, Json> refused[] = {
      {"read_dir", Json{{"path", up}}},
      {"remove", Json{{"path", up}, {"options", {{"recursive", true}}}}},
      {"exists", Json{{"path", up}}},
      {"read_file", Json{{"path", file}}},
      {"write_file", Json{{"path", file}, {"data", "x"}}},
  };
  for (const auto& [command, args] : refused) {
    EXPECT_EQ(run(command, args).error(), "forbidden path: " + args["path"].get<std::string>()) << command;
  }
  // a.txt is unchanged and deep.txt still exists, so neither write_file nor a recursive remove
  // reached the folder above sub.
  EXPECT_EQ(slurp(root / "a.txt"), "alpha");
  EXPECT_TRUE(fs::exists(root / "sub" / "deep.txt"));
}

struct WriteCase {
  const char* name;
  Json data;
  std::string expected;
};

// Byte data arrives in several forms: an array of numbers, a string written as UTF-8, an object
// keyed "0", "1", … as JSON.stringify renders a typed array, and an empty array, which gives an
// empty file.
TEST_F(FsService, WriteFileTakesBytesInEveryFormThePageSends) {
  ctx.scope.allow_directory(root, true);
  const std::vector<WriteCase> cases = {
      {"array", Json::array({0, 65, 255}), std::string("\0A\xff", 3)},
      {"string", "héllo", "héllo"},
      {"typed array through JSON.stringify", Json{{"0", 104}, {"1", 105}}, "hi"},
      {"empty", Json::array(), ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run("write_file", {{"path", at("out.bin")}, {"data", c.data}}).ok()) << c.name;
    EXPECT_EQ(slurp(root / "out.bin"), c.expected) << c.name;
  }
  // Refused values: a bare number, bytes out of range (256 and -1), a non-number element, and an
  // object whose keys do not start at "0"; each error describes the value with describe_found.
  for (Json bad : {Json(5), Json::array({256}), Json::array({-1}), Json::array({"a"}), Json{{"1", 2}}}) {
    EXPECT_EQ(run("write_file", {{"path", at("out.bin")}, {"data", bad}}).error(),
              "invalid args `data` for command `write_file`: invalid type: " + shell::describe_found(bad) +
                  ", expected an array of bytes (0 to 255) or a string")
        << bad;
  }
}

TEST_F(FsService, WriteFileOptions) {
  ctx.scope.allow_directory(root, true);
  // append adds to the end of the file, while the next call, without options, replaces its
  // content.
  run("write_text_file", {{"path", at("a.txt")}, {"data", "+more"}, {"options", {{"append", true}}}});
  EXPECT_EQ(slurp(root / "a.txt"), "alpha+more");
  run("write_text_file", {{"path", at("a.txt")}, {"data", "new"}});
  EXPECT_EQ(slurp(root / "a.txt"), "new");
  // createNew on an existing file fails with EEXIST; create set to false on a missing file fails
  // with ENOENT and makes nothing.
  EXPECT_NE(run("write_file", {{"path", at("a.txt")}, {"data", "x"}, {"options", {{"createNew", true}}}})
                .error()
                .find("(os error 17)"),
            std::string::npos);
  EXPECT_NE(run("write_file", {{"path", at("nope.txt")}, {"data", "x"}, {"options", {{"create", false}}}})
                .error()
                .find("(os error 2)"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root / "nope.txt"));
  // The mode is applied when the file is created, giving owner read and write only.
  ASSERT_TRUE(run("write_file", {{"path", at("private")}, {"data", "x"}, {"options", {{"mode", 0600}}}}).ok());
  EXPECT_EQ(fs::status(root / "private").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FsService, StatLstatAndSize) {
  ctx.scope.allow_directory(root, true);
  // stat follows the link, so it reports the target: a file of 5 bytes.
  Json st = run("stat", {{"path", at("link")}}).json();
  EXPECT_EQ(st["isFile"], true);
  EXPECT_EQ(st["isSymlink"], false);
  EXPECT_EQ(st["size"], 5);
  EXPECT_TRUE(st["mtime"].is_number_integer());
  // lstat reports the link itself, not its target.
  Json lst = run("lstat", {{"path", at("link")}}).json();
  EXPECT_EQ(lst["isSymlink"], true);
  EXPECT_EQ(lst["isFile"], false);
  EXPECT_EQ(run("stat", {{"path", at("sub")}}).json()["isDirectory"], true);
  EXPECT_EQ(run("size", {{"path", at("b.txt")}}).json(), 4);
  // alpha + beta + deep; the link is not counted twice.
  EXPECT_EQ(run("size", {{"path", root.string()}}).json(), 13);
  EXPECT_NE(run("stat", {{"path", at("missing")}}).error().find("(os error 2)"), std::string::npos);
}

TEST_F(FsService, CopyAndRenameCheckBothPaths) {
  ctx.scope.allow_file(root / "a.txt");
  ctx.scope.allow_file(root / "copy.txt");
  // Both paths are checked before anything is copied: an outside destination is refused, and so is
  // an outside source with an inside destination.
  EXPECT_EQ(run("copy_file", {{"fromPath", at("a.txt")}, {"toPath", at("elsewhere.txt")}}).error(),
            "forbidden path: " + at("elsewhere.txt"));
  EXPECT_EQ(run("copy_file", {{"fromPath", at("b.txt")}, {"toPath", at("copy.txt")}}).error(),
            "forbidden path: " + at("b.txt"));
  EXPECT_FALSE(fs::exists(root / "copy.txt"));
  ASSERT_TRUE(run("copy_file", {{"fromPath", at("a.txt")}, {"toPath", at("copy.txt")}}).ok());
  EXPECT_EQ(slurp(root / "copy.txt"), "alpha");

  // rename needs both paths in scope; once moved.txt is picked, the same call succeeds, so grants
  // are read on every call.
  EXPECT_EQ(run("rename", {{"oldPath", at("copy.txt")}, {"newPath", at("moved.txt")}}).error(),
            "forbidden path: " + at("moved.txt"));
  ctx.scope.allow_file(root / "moved.txt");
  ASSERT_TRUE(run("rename", {{"oldPath", at("copy.txt")}, {"newPath", at("moved.txt")}}).ok());
  EXPECT_FALSE(fs::exists(root / "copy.txt"));
  EXPECT_EQ(slurp(root / "moved.txt"), "alpha");
}

TEST_F(FsService, RemoveAndTruncate) {
  ctx.scope.allow_directory(root, true);
  // A plain remove of a non-empty folder fails with ENOTEMPTY (39), and the folder is kept.
  EXPECT_NE(run("remove", {{"path", at("sub")}}).error().find("(os error 39)"), std::string::npos);
  EXPECT_TRUE(fs::exists(root / "sub" / "deep.txt"));
  // Removing a link leaves its target.
  ASSERT_TRUE(run("remove", {{"path", at("link")}}).ok());
  EXPECT_TRUE(fs::exists(root / "a.txt"));
  ASSERT_TRUE(run("remove", {{"path", at("sub")}, {"options", {{"recursive", true}}}}).ok());
  EXPECT_FALSE(fs::exists(root / "sub"));
  ASSERT_TRUE(run("remove", {{"path", at("b.txt")}}).ok());
  EXPECT_FALSE(fs::exists(root / "b.txt"));

  // truncate cuts the file to len bytes, here "al"; with no len, it empties the file.
  ASSERT_TRUE(run("truncate", {{"path", at("a.txt")}, {"len", 2}}).ok());
  EXPECT_EQ(slurp(root / "a.txt"), "al");
  ASSERT_TRUE(run("truncate", {{"path", at("a.txt")}}).ok());
  EXPECT_EQ(slurp(root / "a.txt"), "");
}

TEST_F(FsService, SecurityScopedResourceCallsAreNoOps) {
  // Both calls answer null even for a path outside every grant.
  EXPECT_EQ(run("start_accessing_security_scoped_resource", {{"path", "/x"}}).json(), nullptr);
  EXPECT_EQ(run("stop_accessing_security_scoped_resource", {{"path", "/x"}}).json(), nullptr);
}

TEST_F(FsService, GrantedScopeAllowsAndItsDenialWinsOverPicks) {
  // A granted allow pattern works without any pick; "*" matches within one folder level, so a.txt
  // is allowed but sub/deep.txt is not.
  ctx.lists.allow.push_back(Json{{"path", root.string() + "/*.txt"}});
  EXPECT_EQ(run("read_file", {{"path", at("a.txt")}}).text(), "alpha");
  EXPECT_EQ(run("read_file", {{"path", at("sub/deep.txt")}}).error(), "forbidden path: " + at("sub/deep.txt"));

  ctx.scope.allow_directory(root, true);
  // A deny pattern overrides the recursive pick of root for everything under sub.
  ctx.lists.deny.push_back(Json{{"path", root.string() + "/sub/**"}});
  EXPECT_EQ(run("read_file", {{"path", at("sub/deep.txt")}}).error(), "forbidden path: " + at("sub/deep.txt"));
  EXPECT_EQ(run("read_file", {{"path", at("b.txt")}}).text(), "beta");
}

TEST_F(FsService, GrantedScopeEntriesThatDoNotConvertFailTheCall) {
  // Each entry gets a fresh context: a non-object, a non-string path, an object without path, and
  // an unknown leading variable; all of them fail before the path is judged.
  for (Json entry : {Json(5), Json{{"path", 1}}, Json{{"other", "/x"}}, Json{{"path", "$NOSUCH/x"}}}) {
    FakeContext c;
    c.lists.allow.push_back(entry);
    std::string err = testing_support::call(service, c, "exists", Json{{"path", at("a.txt")}}).error();
    EXPECT_EQ(err.rfind("error deserializing scope: ", 0), 0u) << entry << " -> " << err;
  }
}

TEST_F(FsService, AnswersFromAWorkerThreadReachThePage) {
  // spawn runs each job on its own jthread, which is joined when threaded goes out of scope.
  struct ThreadedContext : FakeContext {
    void spawn(std::function<void()> work) override { workers.emplace_back(std::move(work)); }
    std::vector<std::jthread> workers;
  } threaded;
  threaded.scope.allow_file(root / "a.txt");
  std::mutex lock;
  std::condition_variable cv;
  std::optional<shell::Reply> reply;
  std::thread::id answered_on;
  // The callback records the reply and the thread it ran on, under the lock, then wakes the
  // waiting test.
  shell::Responder responder([&](shell::Reply r) {
    std::lock_guard guard(lock);
    reply = std::move(r);
    answered_on = std::this_thread::get_id();
    cv.notify_all();
  }, "1", "2");
  // The handler is called directly with a hand-built Invoke, so the reply can only arrive through
  // the responder.
  service.commands.at("read_file")(shell::Invoke{"read_file", Json{{"path", at("a.txt")}}, responder, {}},
                                   threaded);
  std::unique_lock guard(lock);
  // Waits up to ten seconds, with a predicate, for the worker's reply.
  ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(10), [&] { return reply.has_value(); }));
  EXPECT_EQ(reply->kind, shell::Reply::Kind::bytes);
  EXPECT_EQ(std::string(reply->bytes.begin(), reply->bytes.end()), "alpha");
  // The answer ran on the worker thread, not on the test's thread.
  EXPECT_NE(answered_on, std::this_thread::get_id());
}

struct GlobCase {
  const char* pattern;
  const char* path;
  bool matches;
};

class PathGlob : public ::testing::TestWithParam<GlobCase> {};

TEST_P(PathGlob, Matches) {
  EXPECT_EQ(shell::path_glob_match(GetParam().pattern, GetParam().path), GetParam().matches)
      << GetParam().pattern << " vs " << GetParam().path;
}

// "*" and "?" never cross a "/" while "**" does; "*" needs a non-empty name; "[!…]" negates a set;
// an unclosed "[" matches as a plain character.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathGlob,
    ::testing::Values(GlobCase{"/home/u", "/home/u", true}, GlobCase{"/home/u", "/home/u2", false},
                      GlobCase{"/home/u/*", "/home/u/a", true}, GlobCase{"/home/u/*", "/home/u/a/b", false},
                      GlobCase{"/home/u/*", "/home/u", false}, GlobCase{"/home/u/**", "/home/u/a/b/c", true},
                      GlobCase{"/home/u/**", "/home/ux/a", false}, GlobCase{"/a/*.txt", "/a/x.txt", true},
                      GlobCase{"/a/*.txt", "/a/x.md", false}, GlobCase{"/a/?", "/a/b", true},
                      GlobCase{"/a/?", "/a/bc", false}, GlobCase{"/a?b", "/a/b", false},
                      GlobCase{"/a/[bc]", "/a/c", true}, GlobCase{"/a/[!bc]", "/a/c", false},
                      GlobCase{"/a/[a-c]x", "/a/bx", true}, GlobCase{"/a/[x", "/a/[x", true},
                      GlobCase{"/a/**/z", "/a/b/c/z", true}, GlobCase{"/a/*/z", "/a/b/c/z", false}));

TEST(BaseDirVariables, ExpandALeadingVariableOnly) {
  const std::string home = g_get_home_dir();
  // Only a leading variable expands, and $APPCONFIG is the user config folder joined with the
  // identifier.
  EXPECT_EQ(shell::expand_base_dir_variable("$HOME/**", "org.example").value(), home + "/**");
  EXPECT_EQ(shell::expand_base_dir_variable("$APPCONFIG", "org.example").value(),
            std::string(g_get_user_config_dir()) + "/org.example");
  // A variable in the middle of the text is left as written.
  EXPECT_EQ(shell::expand_base_dir_variable("/plain/$HOME", "org.example").value(), "/plain/$HOME");
  // An unknown variable gives no value at all.
  EXPECT_FALSE(shell::expand_base_dir_variable("$WHAT/x", "org.example").has_value());
}

}  // namespace
