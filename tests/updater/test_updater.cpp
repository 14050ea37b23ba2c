// The updater on temporary install folders: which package it takes, the
// checksum, the all-or-nothing install, and whole runs of the program
// against a stand-in editor window on the test's X display.
#include <gtest/gtest.h>
#include <mbedtls/sha256.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "updater/Updater.h"
#include "updater/UpdaterInstall.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with the above.
#include <X11/Xlib.h>

using velmo_test::ListDir;
using velmo_test::ReadFileText;
using velmo_test::TempDir;
using velmo_test::WriteFileText;
namespace fs = std::filesystem;

namespace {

// A zip with the given entries (name -> bytes), names stored as given.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // The ASSERT macros return only from this helper, so a failed zip leaves the test running with a
  // missing package.
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  for (auto& e : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(z, e.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6), ZIP_OK);
    // An empty entry gets no write call and is stored with zero length.
    if (!e.second.empty()) zipWriteInFileInZip(z, e.second.data(), (unsigned)e.second.size());
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

std::string Sha256Hex(const std::string& path) {
  std::string bytes = ReadFileText(path);
  unsigned char d[32];
  // The last argument 0 picks SHA-256 over SHA-224. Each byte becomes two lowercase hex digits, 64
  // in all.
  mbedtls_sha256_ret((const unsigned char*)bytes.data(), bytes.size(), d, 0);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 64);
}

void Publish(const std::string& package) {
  // The line is the digest, two spaces and the bare file name, the layout sha256sum prints.
  ASSERT_TRUE(
      WriteFileText(package + ".sha256", Sha256Hex(package) + "  " + fs::path(package).filename().string() + "\n"));
}

// Every file below a folder with its bytes, for before/after comparisons.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    // Folders map to "<dir>", so comparing two snapshots also catches added or removed empty
    // folders.
    out[rel] = e.is_regular_file() ? ReadFileText(e.path().string()) : std::string("<dir>");
  }
  return out;
}

// An install of the editor: <root>/P/ with two files, the updater's folder
// <root>/P/qorMaterial/app/.
struct Install {
  // tmp is declared first, so it exists before target and own are built from it.
  TempDir tmp;
  std::string target = tmp.file("P/");
  std::string own = tmp.file("P/qorMaterial/app/");
  Install() {
    fs::create_directories(own);
    fs::create_directories(target + "lib");
    WriteFileText(target + "velmo.bin", "old program");
    WriteFileText(target + "lib/old.so", "old library");
  }
};

}  // namespace

TEST(UpdaterPackage, ChoiceTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> files;  // name, size
    std::string suffix;
    std::string expect;  // file name, or "" for none
  } cases[] = {
      {"named over numbered", {{"Velmo_linux143.zip", 5}, {"Velmo_linux200.zip", 5}}, "143", "Velmo_linux143.zip"},
      {"highest number", {{"Velmo_linux150.zip", 5}, {"Velmo_linux147.zip", 5}}, "143", "Velmo_linux150.zip"},
      {"45 is never tried", {{"Velmo_linux45.zip", 5}}, "143", ""},
      {"46 is", {{"Velmo_linux46.zip", 5}}, "143", "Velmo_linux46.zip"},
      {"empty named is missing", {{"Velmo_linux143.zip", 0}}, "143", ""},
      {"empty named, numbered taken",
       {{"Velmo_linux143.zip", 0}, {"Velmo_linux99.zip", 3}},
       "143",
       "Velmo_linux99.zip"},
      {"a blank is no plain name", {{"Velmo_linux143 .zip", 5}, {"Velmo_linux60.zip", 5}}, "143 ", "Velmo_linux60.zip"},
      {"no path in the suffix", {{"Velmo_linux1.zip", 5}}, "../Velmo_linux1", ""},
      {"numbers above 1000 are not looked for", {{"Velmo_linux1001.zip", 5}}, "x", ""},
  };
  // Each case gets a fresh folder; sizes are filled with 'z', and size 0 makes an empty file.
  for (auto& c : cases) {
    TempDir dir;
    for (auto& f : c.files) WriteFileText(dir.file(f.first), std::string((size_t)f.second, 'z'));
    std::string got = upd::FindPackage(dir.path(), "Velmo_linux", c.suffix);
    // The expected value is the full path in that folder, or "" when no file should be chosen.
    EXPECT_EQ(got, c.expect.empty() ? "" : dir.file(c.expect)) << c.what;
  }
}

TEST(UpdaterPackage, TargetIsTwoFoldersUp) {
  // The result is two levels above the updater folder. Paths whose result would be the root,
  // relative paths and "" all give "".
  EXPECT_EQ(upd::TargetFolder("/P/qorMaterial/app/"), "/P/");
  EXPECT_EQ(upd::TargetFolder("/opt/a/qorMaterial/app/"), "/opt/a/");
  EXPECT_EQ(upd::TargetFolder("/a/b/"), "");  // would be the root
  EXPECT_EQ(upd::TargetFolder("/a/"), "");
  EXPECT_EQ(upd::TargetFolder("relative/"), "");
  EXPECT_EQ(upd::TargetFolder(""), "");
}

TEST(UpdaterPackage, SettingsAcceptOnlyPlainNames) {
  TempDir dir;
  WriteFileText(dir.file("s.json"),
                R"({"editor":"../../bin/sh","packagePrefix":"Pkg_","windowTitle":"plomeVideo","dialogs":false})");
  // The editor value holds a path, so it is refused, while the other keys in the same file still
  // apply.
  upd::UpdaterSettings s = upd::LoadSettings(dir.file("s.json"));
  EXPECT_EQ(s.editorName, "velmo");  // a path is refused, the default stays
  EXPECT_EQ(s.packagePrefix, "Pkg_");
  EXPECT_FALSE(s.dialogs);
  // A missing file yields every default.
  upd::UpdaterSettings d = upd::LoadSettings(dir.file("missing.json"));
  EXPECT_EQ(d.packagePrefix, "Velmo_linux");
  EXPECT_TRUE(d.dialogs);
}

TEST(UpdaterVerify, ChecksumCases) {
  TempDir dir;
  std::string pkg = dir.file("Velmo_linux5.zip");
  WriteZip(pkg, {{"a.txt", "A"}});
  std::string why;
  // Each rewrite of the .sha256 file tests one form: missing, not matching, not hex, too long,
  // correct with a name, and uppercase.
  EXPECT_NE(upd::VerifyPackage(pkg, &why), 0) << "no checksum file";
  WriteFileText(pkg + ".sha256", std::string(64, '0'));
  EXPECT_NE(upd::VerifyPackage(pkg, &why), 0) << "wrong checksum";
  WriteFileText(pkg + ".sha256", "not a checksum");
  EXPECT_NE(upd::VerifyPackage(pkg, &why), 0);
  WriteFileText(pkg + ".sha256", Sha256Hex(pkg) + "extra");
  EXPECT_NE(upd::VerifyPackage(pkg, &why), 0) << "65 hex digits are no SHA-256";
  Publish(pkg);
  EXPECT_EQ(upd::VerifyPackage(pkg, &why), 0) << why;
  std::string upper = Sha256Hex(pkg);
  for (auto& c : upper) c = (char)toupper(c);
  // Uppercase digits alone, without a file name, still verify.
  WriteFileText(pkg + ".sha256", upper + "\n");
  EXPECT_EQ(upd::VerifyPackage(pkg, &why), 0) << why;
}

TEST(UpdaterInstall, ReplacesFilesAndAddsFolders) {
  Install in;
  std::string pkg = in.own + "Velmo_linux7.zip";
  WriteZip(pkg, {{"velmo.bin", "new program"}, {"lib/new.so", "new library"}, {"res/deep/x.json", "{}"}});
  std::string why;
  ASSERT_EQ(upd::InstallPackage(pkg, in.target, &why), 0) << why;
  EXPECT_EQ(ReadFileText(in.target + "velmo.bin"), "new program");
  // The install overlays the package: files it lacks stay, and deep folders are created.
  EXPECT_EQ(ReadFileText(in.target + "lib/old.so"), "old library");  // files the package lacks stay
  EXPECT_EQ(ReadFileText(in.target + "lib/new.so"), "new library");
  EXPECT_EQ(ReadFileText(in.target + "res/deep/x.json"), "{}");
  // Nothing is left beside the install.
  EXPECT_EQ(ListDir(in.tmp.path()), std::vector<std::string>{"P"});
}

TEST(UpdaterInstall, FailuresLeaveTheInstallAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    // -1 is used where the package itself fails; 1 and 2 set after how many files the injected
    // disk failure strikes.
    int failAfter;
  } cases[] = {
      {"traversal entry", {{"velmo.bin", "new"}, {"../escape.txt", "x"}}, -1},
      {"absolute entry", {{"velmo.bin", "new"}, {"/tmp/velmo_upd_abs.txt", "x"}}, -1},
      {"file where the install has a folder", {{"velmo.bin", "new"}, {"lib", "x"}}, -1},
      {"folder where the install has a file", {{"velmo.bin", "new"}, {"velmo.bin.d/a", "x"}, {"velmo.bin/b", "y"}}, -1},
      {"disk fails after one file", {{"velmo.bin", "new"}, {"lib/old.so", "new lib"}, {"n/m.txt", "m"}}, 1},
      {"disk fails after two files", {{"velmo.bin", "new"}, {"n/m.txt", "m"}, {"lib/old.so", "new lib"}}, 2},
  };
  for (auto& c : cases) {
    Install in;
    std::string pkg = in.own + "Velmo_linux7.zip";
    WriteZip(pkg, c.entries);
    auto before = Snapshot(in.target);
    std::string why;
    EXPECT_NE(upd::InstallPackageWithFault(pkg, in.target, &why, c.failAfter), 0) << c.what;
    // The tree is compared whole, so even a partly written install fails the case.
    EXPECT_EQ(Snapshot(in.target), before) << c.what << ": " << why;
    EXPECT_EQ(ListDir(in.tmp.path()), std::vector<std::string>{"P"}) << c.what;
    EXPECT_FALSE(fs::exists(in.tmp.file("escape.txt"))) << c.what;
  }
  // Checked after all cases, since the absolute entry would land outside every temporary folder.
  EXPECT_FALSE(fs::exists("/tmp/velmo_upd_abs.txt"));
}

// ---- The program -------------------------------------------------------------

namespace {

// A stand-in editor window titled "plomeVideo" on the test's display. When
// `closes` it goes away on WM_DELETE_WINDOW, as the editor does.
class StubWindow {
 public:
  // Without a display, ok() is false and no thread starts.
  explicit StubWindow(bool closes) : closes_(closes) {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 64, 48, 0, 0, 0);
    XStoreName(d_, w_, "plomeVideo");
    Atom del = XInternAtom(d_, "WM_DELETE_WINDOW", False);
    // Registering WM_DELETE_WINDOW makes a close request arrive as a ClientMessage instead of
    // killing the connection.
    XSetWMProtocols(d_, w_, &del, 1);
    XMapWindow(d_, w_);
    // XSync makes the window exist on the server before the updater starts looking for it.
    XSync(d_, False);
    // This thread alone reads events from d_ until it is joined. It polls every 2 ms and counts
    // every close request, whether or not it closes the window.
    thread_ = std::thread([this, del] {
      while (!stop_) {
        while (XPending(d_)) {
          XEvent ev;
          XNextEvent(d_, &ev);
          if (ev.type == ClientMessage && (Atom)ev.xclient.data.l[0] == del) {
            ++requests_;
            if (closes_ && w_) {
              XDestroyWindow(d_, w_);
              w_ = 0;
              XSync(d_, False);
            }
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~StubWindow() {
    stop_ = true;
    // Joined before the display is touched again, so both threads never use d_ at once.
    if (thread_.joinable()) thread_.join();
    if (d_) {
      if (w_) XDestroyWindow(d_, w_);
      XCloseDisplay(d_);
    }
  }
  bool ok() const { return d_ != nullptr; }
  int requests() const { return requests_; }
  bool open() const { return w_ != 0; }

 private:
  bool closes_;
  Display* d_ = nullptr;
  Window w_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
};

// Places the built updater in the install's updater folder with settings
// that keep failures on standard error and start a stand-in editor script.
std::string PlaceUpdater(Install& in) {
  std::string exe = std::string(getenv("VELMO_BUILD_DIR")) + "/src/updater/velmoUpdate";
  std::string copy = in.own + "velmoUpdate";
  // The copy sits in the install's qorMaterial/app folder, so its target is P/.
  fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);
  WriteFileText(in.own + "velmoUpdate.json", R"({"editor":"stub-editor.sh","dialogs":false})");
  // The script writes "started", its own path and its argument count next to itself; "0" means it
  // got no arguments.
  WriteFileText(in.target + "stub-editor.sh",
                "#!/bin/sh\necho \"started $0 $#\" > \"$(dirname \"$0\")/started.txt\"\n");
  chmod((in.target + "stub-editor.sh").c_str(), 0755);
  return copy;
}

bool WaitForFile(const std::string& path, int ms) {
  // Polls every 20 ms: 10000 ms gives 500 tries plus a last check.
  for (int i = 0; i < ms / 20; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fs::exists(path);
}

}  // namespace

TEST(UpdaterProgram, ClosesTheEditorInstallsAndStartsIt) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  Install in;
  std::string exe = PlaceUpdater(in);
  std::string pkg = in.own + "Velmo_linux143.zip";
  WriteZip(pkg, {{"velmo.bin", "new program"}, {"plugins/p.so", "p"}});
  Publish(pkg);
  StubWindow editor(true);
  ASSERT_TRUE(editor.ok());
  std::string out;
  // The updater runs to its end here, while the window thread answers its close request.
  int rc = velmo_test::RunProgram({exe, "143"}, &out, true);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(editor.requests(), 1);
  EXPECT_FALSE(editor.open());
  EXPECT_EQ(ReadFileText(in.target + "velmo.bin"), "new program");
  EXPECT_EQ(ReadFileText(in.target + "plugins/p.so"), "p");
  // The editor starts separately, so its file may appear after the updater returns.
  ASSERT_TRUE(WaitForFile(in.target + "started.txt", 10000));
  EXPECT_EQ(ReadFileText(in.target + "started.txt"), "started " + in.target + "stub-editor.sh 0\n");
}

TEST(UpdaterProgram, AnEditorThatStaysOpenStopsTheUpdate) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  Install in;
  std::string exe = PlaceUpdater(in);
  // No package is named for 143, so the numbered 150 is the one chosen, as in the choice table.
  std::string pkg = in.own + "Velmo_linux150.zip";
  WriteZip(pkg, {{"velmo.bin", "new program"}});
  Publish(pkg);
  auto before = Snapshot(in.target);
  StubWindow editor(false);
  ASSERT_TRUE(editor.ok());
  auto t0 = std::chrono::steady_clock::now();
  std::string out;
  int rc = velmo_test::RunProgram({exe, "143"}, &out, true);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("It can't close Velmo application!"), std::string::npos) << out;
  // The run must last at least 2.5 s, showing the updater waited for the window before giving up.
  EXPECT_GE(s, 2.5);                // about 3 s of looking, never less
  EXPECT_EQ(editor.requests(), 1);  // asked once only
  EXPECT_EQ(Snapshot(in.target), before);
  EXPECT_FALSE(fs::exists(in.target + "started.txt"));
}

TEST(UpdaterProgram, RefusedRunsChangeNothingAndFail) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    bool publish;
    bool corrupt;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"empty command line", {{"velmo.bin", "new"}}, true, false, {}, "The command line is empty!"},
      {"no package", {}, false, false, {"143"}, "It can't find the zip file!"},
      {"no checksum", {{"velmo.bin", "new"}}, false, false, {"143"}, "It can't verify the zip file!"},
      {"wrong checksum", {{"velmo.bin", "new"}}, true, true, {"143"}, "It can't verify the zip file!"},
      {"traversal entry", {{"velmo.bin", "new"}, {"../../x.txt", "x"}}, true, false, {"143"}, "It can't unzip file!"},
      {"collision", {{"velmo.bin", "new"}, {"lib", "x"}}, true, false, {"143"}, "It can't unzip file!"},
  };
  for (auto& c : cases) {
    Install in;
    std::string exe = PlaceUpdater(in);
    // With no entries, no package is written at all.
    if (!c.entries.empty()) {
      std::string pkg = in.own + "Velmo_linux143.zip";
      WriteZip(pkg, c.entries);
      if (c.publish) Publish(pkg);
      if (c.corrupt) {
        std::string bytes = ReadFileText(pkg);
        // The byte is flipped after publishing, so the stored digest no longer matches the file.
        bytes[bytes.size() / 2] ^= 0x55;
        WriteFileText(pkg, bytes);
      }
    }
    auto before = Snapshot(in.target);
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    int rc = velmo_test::RunProgram(argv, &out, true);
    EXPECT_NE(rc, 0) << c.what;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
    // Every refusal must leave the tree exactly as before and start no editor.
    EXPECT_EQ(Snapshot(in.target), before) << c.what;
    EXPECT_FALSE(fs::exists(in.target + "started.txt")) << c.what;
    EXPECT_FALSE(fs::exists(in.tmp.file("x.txt"))) << c.what;
  }
}
