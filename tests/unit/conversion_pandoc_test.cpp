// Real conversions with the installed pandoc (and wkhtmltopdf for PDF output).
#include <gtest/gtest.h>

#include <string>

#include "src/conversion.h"
#include "tests/unit/conversion_fixture.h"

namespace {

using namespace conversion_testing;
using tessaflow::convert_file;

// Only the two usual install locations are checked; a pandoc found anywhere else makes these tests
// skip.
bool pandoc_installed() {
  return fs::exists("/usr/bin/pandoc") || fs::exists("/usr/local/bin/pandoc");
}

class RealPandocTest : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also skips the test body.
    if (!pandoc_installed()) GTEST_SKIP() << "pandoc is not installed";
    // The converter runs in TMPDIR, so pointing it inside root keeps relative paths within the
    // test folder.
    fs::create_directory(root / "tmp");
    set_env("TMPDIR", (root / "tmp").string());
    write_file(input, "# Title\n\nSome *emphasis* and a list:\n\n- one\n- two\n");
  }

  // Members are initialised in this order: guard saves TMPDIR first, then root is made, then input
  // is built from root.
  EnvGuard guard{{"TMPDIR"}};
  TempDir root;
  const std::string input = (root / "in.md").string();
};

TEST_F(RealPandocTest, MarkdownToHtml) {
  const std::string output = (root / "out.html").string();
  const auto result = convert_file(input, output, "md", "html");
  ASSERT_TRUE(result.success) << result.message;
  // The success message is the success prefix followed by the output path as given.
  EXPECT_EQ(result.message, "转换成功: " + output);
  EXPECT_EQ(result.output_path, output);
  const std::string html = read_file(output);
  EXPECT_NE(html.find("<em>emphasis</em>"), std::string::npos) << html;
  EXPECT_NE(html.find("<li>two</li>"), std::string::npos) << html;
}

TEST_F(RealPandocTest, MarkdownToDocxIsAZipArchive) {
  const std::string output = (root / "out.docx").string();
  const auto result = convert_file(input, output, "markdown", "docx");
  ASSERT_TRUE(result.success) << result.message;
  // A docx is a zip archive, and zip files start with the local-header signature PK\3\4.
  EXPECT_TRUE(read_file(output).starts_with("PK\x03\x04"));
}

TEST_F(RealPandocTest, MarkdownToPdfThroughWkhtmltopdf) {
  // find_pdf_engine returns the bare name wkhtmltopdf only when none of its candidate paths
  // exists; that is taken here to mean the engine is missing.
  if (tessaflow::find_pdf_engine() == "wkhtmltopdf") GTEST_SKIP() << "wkhtmltopdf is not installed";
  const std::string output = (root / "out.pdf").string();
  const auto result = convert_file(input, output, "md", "pdf");
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_TRUE(read_file(output).starts_with("%PDF"));
}

TEST_F(RealPandocTest, RelativePathsAreResolvedInTheTemporaryDirectory) {
  write_file(root / "tmp" / "rel.md", "relative *input*\n");
  // Both relative names are resolved in TMPDIR, the converter's working directory, not in the
  // test's own directory.
  const auto result = convert_file("rel.md", "rel.html", "md", "html");
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_NE(read_file(root / "tmp" / "rel.html").find("<em>input</em>"), std::string::npos);
}

TEST_F(RealPandocTest, MissingInputFailsWithPandocsOwnMessage) {
  const std::string missing = (root / "no-such-input.md").string();
  const auto result = convert_file(missing, (root / "out.html").string(), "md", "html");
  EXPECT_FALSE(result.success);
  // On failure the output path is empty.
  EXPECT_EQ(result.output_path, "");
  ASSERT_TRUE(result.message.starts_with("转换失败: ")) << result.message;
  // After the failure prefix comes pandoc's own error text, which names the missing path.
  EXPECT_NE(result.message.find(missing), std::string::npos) << result.message;
  EXPECT_FALSE(fs::exists(root / "out.html"));
}

TEST_F(RealPandocTest, PathsThatLookLikeOptionsAreFiles) {
  // "--version" would make pandoc print its version and exit 0 without converting, "-o -"
  // would write the document to standard output, "+RTS" would take the arguments after it as
  // options of pandoc's runtime.
  const fs::path tmp = root / "tmp";
  // Input files named like options are made in TMPDIR, where relative input names are resolved.
  write_file(tmp / "--version", "option *lookalike*\n");
  write_file(tmp / "+RTS", "runtime *lookalike*\n");
  struct Case {
    std::string input, output;
    fs::path written;
    const char* text;
  };
  const Case cases[] = {
      {"--version", (root / "opt.html").string(), root / "opt.html", "<em>lookalike</em>"},
      {"+RTS", (root / "rts.html").string(), root / "rts.html", "<em>lookalike</em>"},
      {input, "-", tmp / "-", "<em>emphasis</em>"},
      {input, "+RTS", tmp / "+RTS", "<em>emphasis</em>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output);
    const auto result = convert_file(c.input, c.output, "md", "html");
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.output_path, c.output);
    EXPECT_NE(read_file(c.written).find(c.text), std::string::npos);
  }
}

TEST_F(RealPandocTest, OutputNamingTheInputLeavesTheSourceAsItWas) {
  const std::string source = read_file(input);
  // A hard link is another name for the same inode, so it must count as the input as well.
  fs::create_hard_link(input, root / "hard.md");
  for (const std::string& output :
       {input, (root / "." / "in.md").string(), (root / "hard.md").string()}) {
    SCOPED_TRACE(output);
    const auto result = convert_file(input, output, "md", "markdown");
    EXPECT_FALSE(result.success);
    // The same-file message is fixed, and the input must keep its original content.
    EXPECT_EQ(result.message, "转换失败: 输出文件与输入文件相同");
    EXPECT_EQ(read_file(input), source);
  }
}

TEST_F(RealPandocTest, TextTargetsAreWholeDocuments) {
  const std::pair<const char*, const char*> cases[] = {
      {"html", "<meta charset=\"utf-8\""},
      {"rtf", "{\\rtf1"},
      {"tex", "\\documentclass"},
      {"latex", "\\documentclass"},
  };
  for (const auto& [to, mark] : cases) {
    SCOPED_TRACE(to);
    const std::string output = (root / (std::string("out.") + to)).string();
    const auto result = convert_file(input, output, "md", to);
    ASSERT_TRUE(result.success) << result.message;
    const std::string text = read_file(output);
    // RTF must start with its header; the other targets only need to contain the marker somewhere.
    if (std::string_view(to) == "rtf")
      EXPECT_TRUE(text.starts_with(mark)) << text.substr(0, 80);
    else
      EXPECT_NE(text.find(mark), std::string::npos) << text.substr(0, 400);
  }
}

}  // namespace
