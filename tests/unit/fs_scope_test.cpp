#include "shell/fs_scope.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using shell::FsScope;
using shell::normalize_path;

struct NormalizeCase {
  const char* input;
  const char* expected;
};

class NormalizePath : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizePath, ResolvesLexically) {
  EXPECT_EQ(normalize_path(GetParam().input).native(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizePath,
    ::testing::Values(NormalizeCase{"/a/b/c", "/a/b/c"},
                      NormalizeCase{"/a/./b/.", "/a/b"},
                      NormalizeCase{"/a/b/../c", "/a/c"},
                      NormalizeCase{"/a/b/../../..", "/"},
                      NormalizeCase{"/../../etc/passwd", "/etc/passwd"},
                      NormalizeCase{"/a//b///c", "/a/b/c"},
                      NormalizeCase{"/a/b/", "/a/b"},
                      NormalizeCase{"/a/b//", "/a/b"},
                      NormalizeCase{"/", "/"},
                      NormalizeCase{"//", "/"},
                      NormalizeCase{"/..", "/"},
                      NormalizeCase{"/a/..b/c", "/a/..b/c"},
                      NormalizeCase{"/a/.../b", "/a/.../b"},
                      NormalizeCase{"/picked/../../etc/passwd", "/etc/passwd"}));

TEST(NormalizePathRelative, IsMadeAbsoluteAgainstTheWorkingDirectory) {
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(normalize_path("x/y"), cwd / "x" / "y");
  EXPECT_EQ(normalize_path("."), cwd);
  EXPECT_EQ(normalize_path("x/../y/"), cwd / "y");
  EXPECT_EQ(normalize_path(""), cwd);
}

TEST(NormalizePathRelative, DoesNotTouchTheDisk) {
  // A path through a folder that does not exist still resolves.
  EXPECT_EQ(normalize_path("/no-such-dir-4711/../etc"), "/etc");
}

TEST(FsScopeFile, MatchesItselfOnly) {
  FsScope scope;
  scope.allow_file("/home/u/docs/report.md");
  EXPECT_TRUE(scope.is_allowed("/home/u/docs/report.md"));
  EXPECT_TRUE(scope.is_allowed("/home/u/docs/./report.md"));
  EXPECT_TRUE(scope.is_allowed("/home/u/other/../docs/report.md"));
  EXPECT_FALSE(scope.is_allowed("/home/u/docs/notes.md"));       // sibling
  EXPECT_FALSE(scope.is_allowed("/home/u/docs"));                 // its folder
  EXPECT_FALSE(scope.is_allowed("/home/u/docs/report.md.bak"));   // shares the prefix
  EXPECT_FALSE(scope.is_allowed("/home/u/docs/report.md/x"));     // "below" a file
}

TEST(FsScopeFile, DotDotOutOfAPickIsRefused) {
  FsScope scope;
  scope.allow_file("/home/u/picked");
  scope.allow_directory("/home/u/folder", true);
  EXPECT_FALSE(scope.is_allowed("/home/u/picked/../../etc/passwd"));
  EXPECT_FALSE(scope.is_allowed("/home/u/folder/../../../etc/passwd"));
  EXPECT_FALSE(scope.is_allowed("/home/u/folder/.."));
}

TEST(FsScopeFile, PickGivenInUnnormalisedFormIsNormalised) {
  FsScope scope;
  scope.allow_file("/home/u//a/../b.txt/");
  EXPECT_TRUE(scope.is_allowed("/home/u/b.txt"));
}

TEST(FsScopeDirectory, NonRecursiveMatchesTheFolderAndItsDirectEntries) {
  FsScope scope;
  scope.allow_directory("/data/in", false);
  EXPECT_TRUE(scope.is_allowed("/data/in"));
  EXPECT_TRUE(scope.is_allowed("/data/in/"));
  EXPECT_TRUE(scope.is_allowed("/data/in/a.txt"));
  EXPECT_FALSE(scope.is_allowed("/data/in/sub/a.txt"));
  EXPECT_FALSE(scope.is_allowed("/data/inner"));
  EXPECT_FALSE(scope.is_allowed("/data/inner/a.txt"));
  EXPECT_FALSE(scope.is_allowed("/data"));
}

TEST(FsScopeDirectory, RecursiveMatchesEverythingBelowButNotAPrefixSharingNeighbour) {
  FsScope scope;
  scope.allow_directory("/a/b", true);
  EXPECT_TRUE(scope.is_allowed("/a/b"));
  EXPECT_TRUE(scope.is_allowed("/a/b/c"));
  EXPECT_TRUE(scope.is_allowed("/a/b/c/d/e.txt"));
  EXPECT_FALSE(scope.is_allowed("/a/bc"));
  EXPECT_FALSE(scope.is_allowed("/a/bc/d"));
  EXPECT_FALSE(scope.is_allowed("/a"));
  EXPECT_FALSE(scope.is_allowed("/a/c"));
}

TEST(FsScopeDirectory, RecursiveRootMatchesEverything) {
  FsScope scope;
  scope.allow_directory("/", true);
  EXPECT_TRUE(scope.is_allowed("/"));
  EXPECT_TRUE(scope.is_allowed("/etc/passwd"));
}

TEST(FsScopeDirectory, NonRecursiveRootMatchesOnlyTopLevelEntries) {
  FsScope scope;
  scope.allow_directory("/", false);
  EXPECT_TRUE(scope.is_allowed("/"));
  EXPECT_TRUE(scope.is_allowed("/etc"));
  EXPECT_FALSE(scope.is_allowed("/etc/passwd"));
}

TEST(FsScopeEmpty, AllowsNothing) {
  FsScope scope;
  EXPECT_FALSE(scope.is_allowed("/"));
  EXPECT_FALSE(scope.is_allowed(fs::current_path()));
}

TEST(FsScopeRelative, RelativeQueriesResolveAgainstTheWorkingDirectory) {
  FsScope scope;
  scope.allow_directory(fs::current_path(), false);
  EXPECT_TRUE(scope.is_allowed("some-file"));
  EXPECT_FALSE(scope.is_allowed("sub/some-file"));
  EXPECT_FALSE(scope.is_allowed("../x"));
}

}  // namespace
