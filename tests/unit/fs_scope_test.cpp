#include "shell/fs_scope.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// ---- symbolic links ----

// A scratch tree:
//   picked/            granted with everything below it
//     sub/f.txt
//     etc -> /etc                      out, absolute
//     up -> ../outside                 out, relative
//     inner -> <root>/picked/sub       inside, absolute
//     rel -> sub/f.txt                 inside, relative
//     hop -> inner                     inside, through another link
//     dangling-in -> sub/nothing       dangling, pointing inside
//     dangling-out -> ../outside/none  dangling, pointing out
//     loop -> loop
//   outside/secret
//   real/r.txt
//   linked-file -> real/r.txt          granted as a file: a pick that is itself a link
//   linked-dir -> real                 granted as a folder, with everything below
class ScopeLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fs-scope-links-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "picked/sub");
    fs::create_directories(root / "outside");
    fs::create_directories(root / "real");
    for (const char* file : {"picked/sub/f.txt", "outside/secret", "real/r.txt"}) touch(root / file);
    const std::pair<const char*, fs::path> links[] = {
        {"picked/etc", "/etc"},
        {"picked/up", "../outside"},
        {"picked/inner", root / "picked/sub"},
        {"picked/rel", "sub/f.txt"},
        {"picked/hop", "inner"},
        {"picked/dangling-in", "sub/nothing"},
        {"picked/dangling-out", "../outside/none"},
        {"picked/loop", "loop"},
        {"linked-file", "real/r.txt"},
        {"linked-dir", "real"},
    };
    for (const auto& [name, target] : links) fs::create_symlink(target, root / name);
    scope.allow_directory(root / "picked", true);
    scope.allow_file(root / "linked-file");
  }
  void TearDown() override { fs::remove_all(root); }
  static void touch(const fs::path& p) { ASSERT_EQ(::close(::creat(p.c_str(), 0644)), 0); }

  fs::path root;
  FsScope scope;
};

TEST_F(ScopeLinks, LinksAreJudgedByWhereTheyLead) {
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"picked/etc/hostname", false},          // a link out
      {"picked/etc", false},
      {"picked/up/secret", false},             // a relative link out
      {"picked/inner/f.txt", true},            // a link inside
      {"picked/rel", true},
      {"picked/hop/f.txt", true},              // two links, both inside
      {"picked/inner/../../outside/secret", false},  // lexically inside, really out
      {"picked/dangling-in", true},            // dangling, a new file there stays inside
      {"picked/dangling-out", false},          // dangling, writing it would create a file out
      {"picked/loop", false},                  // never resolves
      {"picked/loop/x", false},
      {"picked/etc/new/folder", false},        // missing below a link out
      {"picked/sub/new/folder", true},         // missing below the pick
      {"linked-file", true},                   // a pick that is a link stands for its target
      {"real/r.txt", true},
      {"real", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope.is_allowed(root / c.path), c.allowed) << c.path;
  }
}

TEST_F(ScopeLinks, APickedFolderThatIsALinkGrantsWhatIsBelowItsTarget) {
  FsScope folder;
  folder.allow_directory(root / "linked-dir", true);
  EXPECT_TRUE(folder.is_allowed(root / "linked-dir/r.txt"));
  EXPECT_TRUE(folder.is_allowed(root / "real/r.txt"));
  EXPECT_FALSE(folder.is_allowed(root / "outside/secret"));
}

TEST_F(ScopeLinks, ResolvesLinksAsTheSystemFollowsThem) {
  struct Case {
    const char* path;
    bool follow_last;
    std::string expected;  // relative to the root unless absolute
  };
  const Case cases[] = {
      {"picked/etc/hostname", true, "/etc/hostname"},
      {"picked/inner/f.txt", true, "picked/sub/f.txt"},
      {"picked/rel", true, "picked/sub/f.txt"},
      {"picked/rel", false, "picked/rel"},                // the link itself
      {"picked/hop/f.txt", false, "picked/sub/f.txt"},    // links of the folders always resolve
      {"picked/up/secret", false, "outside/secret"},
      {"picked/inner/../../outside", true, "outside"},    // ".." after a link goes up from its target
      {"picked/dangling-out", true, "outside/none"},
      {"picked/sub/new/a/b", true, "picked/sub/new/a/b"}, // the missing part as written
      {"picked/./sub//f.txt/", true, "picked/sub/f.txt"},
  };
  for (const auto& c : cases) {
    auto got = shell::resolve_path(root / c.path, c.follow_last);
    ASSERT_TRUE(got) << c.path;
    const fs::path expected = c.expected.starts_with('/') ? fs::path(c.expected) : root / c.expected;
    EXPECT_EQ(*got, expected) << c.path << (c.follow_last ? "" : " (last kept)");
  }
  auto loop = shell::resolve_path(root / "picked/loop");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), ELOOP);
  // The system would stop reading at the NUL, where the text goes on: no answer for either.
  auto nul = shell::resolve_path((root / "picked/sub/..").string() + std::string(1, '\0'));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), EINVAL);
}
