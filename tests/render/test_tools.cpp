// File helpers of the render libraries on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "render/MediaMngTools.h"
#include "support/TempDir.h"

using velmo_test::TempDir;
using velmo_test::WriteFileText;

// The cases show the rules: a slash on both sides collapses to one, an empty half adds no slash,
// and one trailing slash is dropped from the joined text, so "res/" with "" gives "res" while
// "dir//" with "" keeps "dir/".
TEST(MediaMngTools, JoinPathJoinsWithExactlyOneSlash) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"res/", "/a.png", "res/a.png"},
      {"res", "a.png", "res/a.png"},
      {"res/", "", "res"},
      {"", "a/", "a"},
      {"dir//", "", "dir/"},
      {"res", "/a.png", "res/a.png"},
      {"res/", "a.png", "res/a.png"},
      {"", "", ""},
      {"a", "b/", "a/b"},
  };
  CMediaMngTools tools;
  for (const Case& c : cases) EXPECT_EQ(c.want, tools.JoinPath(c.a, c.b)) << c.a << " + " << c.b;
}

TEST(MediaMngTools, FolderListingHoldsOnlyVisibleRegularFiles) {
  TempDir dir;
  ASSERT_TRUE(WriteFileText(dir.file("a.png"), "png"));
  ASSERT_TRUE(WriteFileText(dir.file(".hidden"), "x"));
  ASSERT_EQ(0, mkdir(dir.file("sub").c_str(), 0755));
  ASSERT_TRUE(WriteFileText(dir.file("sub/b.png"), "png"));

  CMediaMngTools tools;
  // The folder with and without its trailing slash gives the same paths.
  for (const std::string& folder : {dir.path(), dir.path().substr(0, dir.path().size() - 1)}) {
    // The listing gives full paths built from the folder, and leaves out the dot file and the sub
    // folder together with what it holds.
    std::vector<std::string> files = tools.GetFileList(folder);
    ASSERT_EQ(1u, files.size()) << folder;
    EXPECT_EQ(dir.file("a.png"), files[0]);
  }
  // A folder that does not exist yields an empty list rather than an error.
  EXPECT_TRUE(tools.GetFileList(dir.file("missing")).empty());

  EXPECT_TRUE(tools.IsFileExist(dir.file("a.png")));
  EXPECT_TRUE(tools.IsFileExist(dir.file("sub")));
  EXPECT_FALSE(tools.IsFileExist(dir.file("missing")));
}

TEST(MediaMngTools, StubsAnswerFalse) {
  TempDir dir;
  // The file exists and is not empty, yet each archive and removal call answers false and the file
  // is still there afterwards.
  ASSERT_TRUE(WriteFileText(dir.file("p.zip"), "PK\x03\x04"));
  CMediaMngTools tools;
  EXPECT_FALSE(tools.UnzipFile(dir.file("p.zip"), dir.path()));
  EXPECT_FALSE(tools.IsZipFile(dir.file("p.zip")));
  EXPECT_FALSE(tools.IsPackageFile(dir.file("p.zip")));
  EXPECT_FALSE(tools.RemovePath(dir.file("p.zip")));
  EXPECT_TRUE(tools.IsFileExist(dir.file("p.zip")));
}
