// The install of a first run on real files in a temporary home: the copy of
// the program with its folders (and what a refused or failed copy leaves:
// nothing of its own), the desktop entries, and the clean-up that removes
// only what the first run made, so drafts taken over from an older version
// survive it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ViewInstall.h"
#include "app/ViewWin.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"

using namespace velmo_test;

namespace {

bool IsDir(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A stand-in program of a few megabytes with a varied pattern.
std::string MakeProgram(const std::string& path) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)((i * 131) ^ (i >> 9));
  EXPECT_TRUE(WriteFileAt(path, bytes));
  return bytes;
}

TEST(Install, CopiesTheProgramIntoEveryMissingLevelWithItsMaterialFolder) {
  ViewEnv env;
  const std::string program = env.program + "velmo";
  const std::string bytes = MakeProgram(program);
  const std::string target = env.home + "/apps/video/Velmo";
  std::string installed;
  ASSERT_EQ(0, install::CopyProgram(program, target + "/", &installed));
  EXPECT_EQ(target + "/Velmo", installed);
  EXPECT_EQ(bytes, ReadFileText(installed));
  struct stat st;
  ASSERT_EQ(0, stat(installed.c_str(), &st));
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(IsDir(target + "/qorMaterial"));
  EXPECT_EQ(std::vector<std::string>({"Velmo", "qorMaterial"}), [&] {
    std::vector<std::string> names = ListDir(target + "/");
    std::sort(names.begin(), names.end());
    return names;
  }());
  // Installing again replaces the copy.
  ASSERT_EQ(0, install::CopyProgram(program, target, &installed));
  EXPECT_EQ(bytes, ReadFileText(installed));
  // The default folder is below the home folder.
  EXPECT_EQ(env.home + "/Velmo", install::DefaultFolder());
}

TEST(Install, RefusedOrFailedCopiesLeaveNothingOfTheirOwn) {
  ViewEnv env;
  const std::string program = env.program + "velmo";
  MakeProgram(program);
  struct Case {
    std::string target;
    int32_t result;
  } cases[] = {
      {env.program, qor::kErrArg},  // the program's own folder
      {env.program.substr(0, env.program.size() - 1), qor::kErrArg},
      {env.home + "/../home/prog2", qor::kErrArg},  // a ".." part
      {"relative/folder", qor::kErrArg},
      {env.home + "/bad\nname", qor::kErrArg},
      {"", qor::kErrArg},
  };
  const std::vector<std::string> before = ListDir(env.home + "/");
  for (const Case& c : cases) {
    std::string installed = "unchanged";
    EXPECT_EQ(c.result, install::CopyProgram(program, c.target, &installed)) << c.target;
    EXPECT_EQ("unchanged", installed);
  }
  EXPECT_EQ(before, ListDir(env.home + "/"));
  EXPECT_EQ(std::vector<std::string>{"velmo"}, ListDir(env.program));
  // A program that cannot be read: nothing made.
  EXPECT_EQ(qor::kErrFailed, install::CopyProgram(env.program + "missing", env.home + "/new/Velmo", nullptr));
  EXPECT_FALSE(Exists(env.home + "/new"));
  // A copy that cannot take its name (a folder of that name is in the way):
  // the material folder it made and its partial copy go, the folder that
  // was there stays.
  const std::string busy = env.home + "/busy";
  ASSERT_TRUE(WriteFileAt(busy + "/Velmo/keep.txt", "keep"));
  EXPECT_EQ(qor::kErrCreate, install::CopyProgram(program, busy, nullptr));
  EXPECT_EQ(std::vector<std::string>{"Velmo"}, ListDir(busy + "/"));
  EXPECT_EQ("keep", ReadFileText(busy + "/Velmo/keep.txt"));
}

TEST(Install, DesktopEntriesStartTheInstalledProgram) {
  ViewEnv env;
  const std::string target = env.home + "/My Apps/Velmo$1/Velmo";
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {{"Velmo", "Velmo.desktop"}, {"../Vel/mo", ".._Vel_mo.desktop"}, {"", "Velmo.desktop"}};
  for (const Case& c : cases) {
    std::vector<std::string> written;
    ASSERT_EQ(0, CViewWin::WriteShortcuts(target, c.name, &written));
    const std::vector<std::string> expect = {env.home + "/Desktop/" + c.file,
                                             env.home + "/.local/share/applications/" + c.file};
    EXPECT_EQ(expect, written) << c.name;
    for (const std::string& link : written) {
      const std::string text = ReadFileText(link);
      EXPECT_NE(std::string::npos, text.find("[Desktop Entry]\nType=Application\n")) << text;
      EXPECT_NE(std::string::npos, text.find("\nExec=\"" + env.home + "/My Apps/Velmo\\\\$1/Velmo\"\n")) << text;
    }
  }
  // The desktop folder the user's folder settings name.
  ASSERT_TRUE(WriteFileAt(env.home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"));
  std::vector<std::string> written;
  CViewWin::WriteShortcuts(target, "Velmo", &written);
  ASSERT_EQ(2u, written.size());
  EXPECT_EQ(env.home + "/Schreibtisch/Velmo.desktop", written[0]);
}

TEST(Install, AFirstRunRemovesOnlyWhatItMade) {
  ViewEnv env;
  // An older version kept its drafts beside the program; the first run
  // takes them into its new data folder.
  ASSERT_TRUE(WriteFileAt(env.program + "qorDraft/local/draft/k1/k1.qor", "{\"draft\":1}"));
  TempDir outside;
  ASSERT_TRUE(WriteFileAt(outside.path() + "victim.txt", "victim"));
  std::string data;
  std::vector<std::string> kept;
  {
    CViewInst view;
    ASSERT_TRUE(view.firstRun);
    data = view.dataFolder;
    kept = view.firstRunKept;
    EXPECT_EQ(std::vector<std::string>{"qorDraft"}, kept);
    ASSERT_EQ(0, view.SaveSettings());
    ASSERT_TRUE(WriteFileAt(data + "local/start/qorView_Start.json", "{}"));
    ASSERT_EQ(0, symlink(outside.path().c_str(), (data + "link").c_str()));
  }
  ASSERT_EQ(0, install::RemoveRunData(data, kept));
  EXPECT_EQ(std::vector<std::string>{"qorDraft"}, ListDir(data));
  EXPECT_EQ("{\"draft\":1}", ReadFileText(data + "qorDraft/local/draft/k1/k1.qor"));
  EXPECT_EQ("victim", ReadFileText(outside.path() + "victim.txt"));
  // With nothing taken over, the whole folder goes: the next start is a
  // first run again.
  ASSERT_EQ(0, install::RemoveRunData(data, {}));
  EXPECT_FALSE(Exists(data));
  {
    CViewInst view;
    EXPECT_TRUE(view.firstRun);
    EXPECT_TRUE(view.firstRunKept.empty());
  }
}

}  // namespace
