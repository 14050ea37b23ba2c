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

// One archive member as MakeZip writes it: a name ending in '/' becomes a folder entry, and `data`
// is written as the member's bytes.
struct Entry {
  std::string name;
  std::string data;
  bool link = false;  // a symbolic-link entry whose data is the link target
};

// Wraps `s` in single quotes so it can be pasted into a Python literal, putting a backslash before
// each backslash and quote; for example, a\b'c becomes 'a\\b\'c'.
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
  // `stored` picks ZIP_STORED so member bytes appear verbatim in the archive, which lets a test
  // find and damage them; the default is ZIP_DEFLATED.
  std::string py = "import zipfile\nz = zipfile.ZipFile(" + PyQuote(path) + ", 'w', " +
                   (stored ? "zipfile.ZIP_STORED" : "zipfile.ZIP_DEFLATED") + ")\n";
  for (const Entry& e : entries) {
    py += "i = zipfile.ZipInfo(" + PyQuote(e.name) + ")\n";
    // create_system 3 marks the entry as Unix-made, and the high 16 bits of external_attr carry
    // the Unix mode 0o120777, the symbolic-link file type.
    if (e.link) py += "i.create_system = 3\ni.external_attr = 0o120777 << 16\n";
    // Folder entries carry Unix mode 0o40755 (directory) and also the DOS directory attribute 0x10
    // in the low byte.
    if (!e.name.empty() && e.name.back() == '/') py += "i.external_attr = 0o40755 << 16 | 0x10\n";
    py += "z.writestr(i, " + PyQuote(e.data) + ")\n";
  }
  py += "z.close()\n";
  // An ASSERT inside a void helper returns only from the helper, so a failing python3 run marks
  // the test failed while the caller keeps going.
  ASSERT_EQ(0, RunProgram({"python3", "-c", py}));
}

}  // namespace

// Each case gets its own archive and target folder, and every pair in `files` must exist below the
// target with exactly that content after a successful unpack.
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
    // `n` is bumped only here, so the zip and its target share one index, such as case0.zip and
    // out0/.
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

// Nine names, eight of them unsafe; good.txt must still be written while the overall result is a
// failure.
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
  // The target is deep/t/, so "../x" would land in deep/ and "a/../../x" in the temp root; listing
  // both levels shows neither escape happened.
  EXPECT_EQ(std::vector<std::string>({"t"}), ListDir(root));
  EXPECT_EQ(std::vector<std::string>({"deep", "evil.zip"}), ListDir(tmp.path()));
  EXPECT_EQ(std::vector<std::string>({"good.txt"}), ListDir(target));
  EXPECT_FALSE(FileExists("/abs"));
  // Expects at least seven of the eight rejected names to be logged with this phrase.
  EXPECT_GE(LogCapture::Count("leaves its folder"), 7);
}

// Rejected are empty names, absolute paths, drive letters, empty components and any component that
// is exactly "." or ".."; accepted are a trailing slash and components that merely start with
// dots, such as "..a" or ".b".
TEST(MiniZip, NameSafety) {
  struct {
    const char* name;
    bool safe;
  } cases[] = {{"a", true},     {"a/b/c.txt", true}, {"a/", true},    {"..a/b", true},   {"a/.b", true},
               {"", false},     {"/a", false},       {"../a", false}, {"a/..", false},   {"a/./b", false},
               {"a//b", false}, {"c:/x", false},     {".", false},    {"a/../b", false}, {"./", false}};
  for (const auto& c : cases) EXPECT_EQ(c.safe, ZipEntryNameSafe(c.name)) << c.name;
}

// With a 100-byte cap, small.txt (50 bytes) is written, big.bin (200 bytes) ends the walk without
// leaving a partial file, and after.txt is never reached.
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
  // Stored, so the 4000 'q' bytes sit verbatim in the archive and find() can locate them.
  MakeZip(zip, {{"data.bin", payload}}, true);
  std::string bytes = ReadFileText(zip);
  size_t at = bytes.find(payload);
  ASSERT_NE(std::string::npos, at);
  bytes[at + 2000] = 'Z';  // the stored data no longer matches its CRC
  ASSERT_TRUE(WriteFileText(zip, bytes));
  std::string target = tmp.file("out/");
  DirCreatePath(target.c_str());
  ASSERT_TRUE(WriteFileText(target + "data.bin", "previous"));
  // The pre-existing data.bin must survive the CRC failure unchanged, and no leftover file may
  // appear beside it.
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(zip.c_str(), target.c_str()));
  EXPECT_EQ("previous", ReadFileText(target + "data.bin"));
  EXPECT_EQ(std::vector<std::string>({"data.bin"}), ListDir(target));
}

TEST(MiniZip, ArgumentsAndUnreadableArchives) {
  TempDir tmp;
  std::string empty = tmp.file("empty.zip");
  MakeZip(empty, {});
  // An archive with no entries counts as a failure, just like junk bytes or a path that does not
  // exist.
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(empty.c_str(), tmp.file("e/").c_str()));
  std::string junk = tmp.file("junk.zip");
  ASSERT_TRUE(WriteFileText(junk, "this is not a zip archive at all"));
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(junk.c_str(), tmp.file("j/").c_str()));
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(tmp.file("missing.zip").c_str(), tmp.file("m/").c_str()));

  // These calls expect kErrArg even though the zip paths do not exist, so argument checks run
  // before any archive is opened; an empty target and a target over 600 characters are rejected
  // too.
  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip(nullptr, tmp.file("n/").c_str()));
  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip("pack.zip", nullptr));
  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip("dir.old/pack", nullptr));
  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip("dir.old/pack", ""));
  EXPECT_EQ(qor::kErrArg, CMiniZip().Unzip(empty.c_str(), (tmp.path() + std::string(600, 'd') + "/").c_str()));

  // Without target: the folder named by the zip path without extension.
  std::string pack = tmp.file("sub/pack.zip");
  DirCreatePath(tmp.file("sub/").c_str());
  MakeZip(pack, {{"in/file.txt", "packed"}});
  // With a null target, sub/pack.zip unpacks into sub/pack/.
  EXPECT_EQ(0, CMiniZip().Unzip(pack.c_str(), nullptr));
  EXPECT_EQ("packed", ReadFileText(tmp.file("sub/pack/in/file.txt")));
}

namespace {

// Runs a python3 script that writes an archive; the script gets the zip
// path as sys.argv[1].
void RunPy(const std::string& script, const std::string& zip) {
  // The zip path goes after the script, so python3 exposes it as sys.argv[1].
  ASSERT_EQ(0, RunProgram({"python3", "-c", script, zip}));
}

// True when no temporary file of an unpack stands anywhere below `dir`.
bool NoTempFiles(const std::string& dir) {
  std::string out;
  // find prints one line per path matching *.tmp, so empty output means none was found.
  RunProgram({"find", dir, "-name", "*.tmp"}, &out);
  return out.empty();
}

}  // namespace

TEST(MiniZip, LinksBelowTheTargetAreNeverFollowed) {
  TempDir tmp;
  std::string outside = tmp.file("outside/");
  std::string target = tmp.file("t/");
  DirCreatePath(outside.c_str());
  DirCreatePath(target.c_str());
  ASSERT_TRUE(WriteFileText(outside + "keep.txt", "keep"));
  // Links that already stand inside the target before the unpack.
  ASSERT_EQ(0, RunProgram({"ln", "-s", outside.substr(0, outside.size() - 1), target + "pre"}));
  ASSERT_EQ(0, RunProgram({"ln", "-s", outside.substr(0, outside.size() - 1), target + "dirlink"}));
  ASSERT_EQ(0, RunProgram({"ln", "-s", outside + "keep.txt", target + "file.txt"}));
  std::string zip = tmp.file("links.zip");
  MakeZip(zip, {{"pre/evil.txt", "1"},
                {"dirlink/", ""},
                {"dirlink/deeper/", ""},
                {"dirlink/deeper/x.txt", "2"},
                {"pre/sub/y.txt", "3"},
                {"file.txt", "replaced"},
                {"good/ok.txt", "ok"}});
  LogCapture log;
  // Entries reaching through pre/ or dirlink/ must fail without writing into outside/, while
  // file.txt and good/ok.txt are still written, so the overall result is a failure.
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(zip.c_str(), target.c_str()));
  EXPECT_EQ(std::vector<std::string>({"keep.txt"}), ListDir(outside));
  EXPECT_EQ("keep", ReadFileText(outside + "keep.txt"));
  // The link named like a file entry is replaced itself.
  EXPECT_EQ("replaced", ReadFileText(target + "file.txt"));
  EXPECT_EQ("ok", ReadFileText(target + "good/ok.txt"));
  EXPECT_TRUE(NoTempFiles(target));
}

// The entry cap is a static setting shared by every CMiniZip; 41 entries against a cap of 40 must
// fail with nothing written, and a cap of 41 lets all of them through.
TEST(MiniZip, EntryCountIsCapped) {
  TempDir tmp;
  std::string zip = tmp.file("many.zip");
  RunPy(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "for i in range(41): z.writestr('d/f%d' % i, 'x')\n",
      zip);
  CMiniZip::SetEntryCap(40);
  std::string target = tmp.file("out/");
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(zip.c_str(), target.c_str()));
  EXPECT_EQ(std::vector<std::string>(), ListDir(target));
  CMiniZip::SetEntryCap(41);
  EXPECT_EQ(0, CMiniZip().Unzip(zip.c_str(), target.c_str()));
  EXPECT_EQ(41u, ListDir(target + "d/").size());
  // Passing 0 restores the default cap, which also keeps the changed setting from leaking into
  // later tests.
  CMiniZip::SetEntryCap(0);
  EXPECT_EQ(CMiniZip::kDefaultEntryCap, CMiniZip::GetEntryCap());
}

TEST(MiniZip, DeclaredSizesBoundTheWork) {
  TempDir tmp;
  // 40 MiB of zeros packs into about 40 KiB: far over the ratio.
  std::string bomb = tmp.file("bomb.zip");
  RunPy(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('a.txt', 'first')\n"
      "z.writestr('zeros.bin', bytes(40 << 20))\n",
      bomb);
  std::string target = tmp.file("bomb/");
  LogCapture log;
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(bomb.c_str(), target.c_str()));
  EXPECT_EQ(std::vector<std::string>(), ListDir(target));
  EXPECT_GE(LogCapture::Count("times its size"), 1);
  // A regular archive of the same declared size unpacks.
  std::string plain = tmp.file("plain.zip");
  // 65,536 seeded random bytes stored uncompressed keep the ratio near 1 and the archive identical
  // on every run.
  RunPy(
      "import sys, zipfile, random\n"
      "r = random.Random(7)\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
      "z.writestr('noise.bin', bytes(r.getrandbits(8) for _ in range(1 << 16)))\n",
      plain);
  EXPECT_EQ(0, CMiniZip().Unzip(plain.c_str(), tmp.file("plain/").c_str()));
}

TEST(MiniZip, EntryLongerThanDeclaredEndsTheWalk) {
  TempDir tmp;
  std::string zip = tmp.file("lie.zip");
  // The first entry declares 10 bytes but holds 4000 (both headers
  // patched); the walk stops there and the second entry is not written.
  RunPy(
      "import sys, zipfile, struct\n"
      "p = sys.argv[1]\n"
      "z = zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('long.bin', b'L' * 4000)\n"
      "z.writestr('after.txt', 'after')\n"
      "z.close()\n"
      "b = bytearray(open(p, 'rb').read())\n"
      "i = b.find(b'PK\\x03\\x04')\n"
      "struct.pack_into('<I', b, i + 22, 10)\n"
      "j = b.find(b'PK\\x01\\x02')\n"
      "struct.pack_into('<I', b, j + 24, 10)\n"
      "open(p, 'wb').write(b)\n",
      zip);
  // In the ZIP headers, offset 22 of the local header and offset 24 of the central header both
  // hold the uncompressed size, so the entry declares 10 bytes but inflates to 4000.
  std::string target = tmp.file("out/");
  LogCapture log;
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(zip.c_str(), target.c_str()));
  EXPECT_EQ(std::vector<std::string>(), ListDir(target));
  EXPECT_GE(LogCapture::Count("declared size"), 1);
}

TEST(MiniZip, FailedEntriesLeaveNoTemporaryFiles) {
  TempDir tmp;
  std::string target = tmp.file("out/");
  // The folder isdir/ already exists, so the file entry with the same name cannot take its place.
  DirCreatePath((target + "isdir/").c_str());
  std::string zip = tmp.file("fail.zip");
  // A file entry whose name is an existing folder fails at its rename.
  MakeZip(zip, {{"ok.txt", "ok"}, {"isdir", "data"}});
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(zip.c_str(), target.c_str()));
  // ok.txt precedes the failing entry and stays written.
  EXPECT_EQ("ok", ReadFileText(target + "ok.txt"));
  // A damaged deflated entry fails at its check sum.
  std::string bad = tmp.file("bad.zip");
  // Byte 5000 of a 9000-byte stored member lies well inside its data, past the short header and
  // name, so only the CRC check can catch it.
  RunPy(
      "import sys, zipfile, random\n"
      "p = sys.argv[1]\n"
      "r = random.Random(3)\n"
      "z = zipfile.ZipFile(p, 'w', zipfile.ZIP_STORED)\n"
      "z.writestr('n.bin', bytes(r.getrandbits(8) for _ in range(9000)))\n"
      "z.close()\n"
      "b = bytearray(open(p, 'rb').read())\n"
      "b[5000] ^= 0xFF\n"
      "open(p, 'wb').write(b)\n",
      bad);
  EXPECT_EQ(qor::kErrFailed, CMiniZip().Unzip(bad.c_str(), target.c_str()));
  EXPECT_FALSE(FileExists((target + "n.bin").c_str()));
  // The size cap.
  EXPECT_EQ(qor::kErrFailed, CMiniZip(1).Unzip(zip.c_str(), target.c_str()));
  EXPECT_TRUE(NoTempFiles(target));
}
