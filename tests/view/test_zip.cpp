// Zip unpacker against archives written by python3's zipfile module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "core/Result.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "view/MiniZip.h"

using namespace velmo_test;

namespace {

struct Entry {
  std::string name;
  std::string data;
  bool link = false;  // a symbolic-link entry whose data is the link target
};

std::string PyQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Writes the archive with python3's zipfile (names kept exactly as given).
void MakeZip(const std::string& path, const std::vector<Entry>& entries, bool stored = false) {
  std::string py = "import zipfile\nz = zipfile.ZipFile(" + PyQuote(path) + ", 'w', " +
                   (stored ? "zipfile.ZIP_STORED" : "zipfile.ZIP_DEFLATED") + ")\n";
  for (const Entry& e : entries) {
    py += "i = zipfile.ZipInfo(" + PyQuote(e.name) + ")\n";
    if (e.link) py += "i.create_system = 3\ni.external_attr = 0o120777 << 16\n";
    if (!e.name.empty() && e.name.back() == '/') py += "i.external_attr = 0o40755 << 16 | 0x10\n";
    py += "z.writestr(i, " + PyQuote(e.data) + ")\n";
  }
  py += "z.close()\n";
  ASSERT_EQ(0, RunProgram({"python3", "-c", py}));
}

}  // namespace

TEST(MiniZip, UnpacksEntriesWithAndWithoutFolderEntries) {
  TempDir tmp;
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> files;  // path below target, content
  } cases[] = {
      {"folders listed", {{"a/", ""}, {"a/b/", ""}, {"a/b/c.txt", "deep"}}, {{"a/b/c.txt", "deep"}}},
      {"file alone", {{"a/b/c.txt", "alone"}}, {{"a/b/c.txt", "alone"}}},
      {"zero bytes", {{"empty.txt", ""}, {"x/y.txt", "y"}}, {{"empty.txt", ""}, {"x/y.txt", "y"}}},
      {"backslashes", {{"w\\v\\u.txt", "win"}}, {{"w/v/u.txt", "win"}}},
      {"link as file", {{"ln", "/etc/passwd", true}}, {{"ln", "/etc/passwd"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string zip = tmp.file("case" + std::to_string(n) + ".zip");
    std::string target = tmp.file("out" + std::to_string(n++) + "/");
    MakeZip(zip, c.entries);
    CMiniZip unzip;
    EXPECT_EQ(0, unzip.Unzip(zip.c_str(), target.c_str())) << c.label;
    for (const auto& f : c.files) {
      EXPECT_TRUE(FileExists((target + f.first).c_str())) << c.label << " " << f.first;
      EXPECT_EQ(f.second, ReadFileText(target + f.first)) << c.label << " " << f.first;
    }
  }
}

TEST(MiniZip, EntriesNeverLeaveTheTarget) {
  TempDir tmp;
  std::string zip = tmp.file("evil.zip");
  MakeZip(zip, {{"../x", "1"},
                {"/abs", "2"},
                {"a\\..\\..\\x", "3"},
                {"a/../../x", "4"},
                {"", "5"},
                {"./dot", "6"},
                {"a//b", "7"},
                {"C:/drive", "8"},
                {"good.txt", "ok"}});
  std::string root = tmp.file("deep/");
  std::string target = root + "t/";
  DirCreatePath(target.c_str());
  LogCapture log;
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(zip.c_str(), target.c_str()));
  EXPECT_EQ(std::vector<std::string>({"t"}), ListDir(root));
  EXPECT_EQ(std::vector<std::string>({"deep", "evil.zip"}), ListDir(tmp.path()));
  EXPECT_EQ(std::vector<std::string>({"good.txt"}), ListDir(target));
  EXPECT_FALSE(FileExists("/abs"));
  EXPECT_GE(LogCapture::Count("leaves its folder"), 7);
}

TEST(MiniZip, NameSafety) {
  struct {
    const char* name;
    bool safe;
  } cases[] = {{"a", true},     {"a/b/c.txt", true}, {"a/", true},    {"..a/b", true},   {"a/.b", true},
               {"", false},     {"/a", false},       {"../a", false}, {"a/..", false},   {"a/./b", false},
               {"a//b", false}, {"c:/x", false},     {".", false},    {"a/../b", false}, {"./", false}};
  for (const auto& c : cases) EXPECT_EQ(c.safe, ZipEntryNameSafe(c.name)) << c.name;
}

TEST(MiniZip, CapEndsTheWalkWithoutPartFiles) {
  TempDir tmp;
  std::string zip = tmp.file("big.zip");
  MakeZip(zip, {{"small.txt", std::string(50, 's')}, {"big.bin", std::string(200, 'b')}, {"after.txt", "a"}});
  std::string target = tmp.file("out/");
  EXPECT_EQ(qor::kErrFailed, CMiniZip(100).Unzip(zip.c_str(), target.c_str()));
  EXPECT_EQ(std::vector<std::string>({"small.txt"}), ListDir(target));
  // Under the default cap the same archive unpacks whole.
  std::string target2 = tmp.file("out2/");
  EXPECT_EQ(0, CMiniZip().Unzip(zip.c_str(), target2.c_str()));
  EXPECT_EQ(std::vector<std::string>({"after.txt", "big.bin", "small.txt"}), ListDir(target2));
}

TEST(MiniZip, DamagedEntryLeavesOldFile) {
  TempDir tmp;
  std::string zip = tmp.file("bad.zip");
  std::string payload(4000, 'q');
  MakeZip(zip, {{"data.bin", payload}}, true);
  std::string bytes = ReadFileText(zip);
  size_t at = bytes.find(payload);
  ASSERT_NE(std::string::npos, at);
  bytes[at + 2000] = 'Z';  // the stored data no longer matches its CRC
  ASSERT_TRUE(WriteFileText(zip, bytes));
  std::string target = tmp.file("out/");
  DirCreatePath(target.c_str());
  ASSERT_TRUE(WriteFileText(target + "data.bin", "previous"));
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(zip.c_str(), target.c_str()));
  EXPECT_EQ("previous", ReadFileText(target + "data.bin"));
  EXPECT_EQ(std::vector<std::string>({"data.bin"}), ListDir(target));
}

TEST(MiniZip, ArgumentsAndUnreadableArchives) {
  TempDir tmp;
  std::string empty = tmp.file("empty.zip");
  MakeZip(empty, {});
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(empty.c_str(), tmp.file("e/").c_str()));
  std::string junk = tmp.file("junk.zip");
  ASSERT_TRUE(WriteFileText(junk, "this is not a zip archive at all"));
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(junk.c_str(), tmp.file("j/").c_str()));
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(tmp.file("missing.zip").c_str(), tmp.file("m/").c_str()));

  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip(nullptr, tmp.file("n/").c_str()));
  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip("pack.zip", nullptr));
  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip("dir.old/pack", nullptr));
  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip("dir.old/pack", ""));
  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip(empty.c_str(), (tmp.path() + std::string(600, 'd') + "/").c_str()));

  // Without target: the folder named by the zip path without extension.
  std::string pack = tmp.file("sub/pack.zip");
  DirCreatePath(tmp.file("sub/").c_str());
  MakeZip(pack, {{"in/file.txt", "packed"}});
  EXPECT_EQ(0, CMiniZip().Unzip(pack.c_str(), nullptr));
  EXPECT_EQ("packed", ReadFileText(tmp.file("sub/pack/in/file.txt")));
}
