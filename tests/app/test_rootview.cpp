// The root view's operating-system services: ADTS headers, file dialogs
// through zenity (driven with xdotool on the test's X server), desktop
// shortcuts, audio extraction to AAC, the font family choice, cursors and
// the screen-saver renewal.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ViewWin.h"
#include "core/GpuVendor.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"
#include "view/ViewBaseProp.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
}
#include "view/ViewTestUtil.h"

using namespace qor;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool HaveProgram(const char* name) {
  return velmo_test::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

// The names of a packed multiple selection: the folder, then each name.
std::vector<std::string> Unpack(const char* buf) {
  std::vector<std::string> parts;
  for (const char* p = buf; *p; p += strlen(p) + 1) parts.push_back(p);
  return parts;
}

class RootViewTest : public ::testing::Test {
 protected:
  velmo_test::ViewEnv env;
  std::unique_ptr<CViewWin> view{new CViewWin(nullptr)};
};

}  // namespace

TEST_F(RootViewTest, AdtsHeaderTable) {
  struct Case {
    int32_t rate, channels, payload, result;
    uint8_t bytes[7];
  } cases[] = {
      {44100, 2, 100, 0, {0xFF, 0xF9, 0x50, 0x88, 0x0D, 0x7F, 0xF8}},
      {48000, 1, 0, 0, {0xFF, 0xF9, 0x4C, 0x48, 0x00, 0xFF, 0xF8}},
      {44100, 2, 8184, 0, {0xFF, 0xF9, 0x50, 0x8B, 0xFF, 0xFF, 0xF8}},  // 8191: the largest length
      {44100, 2, 8185, -1, {}},                                         // 13 bits overflow
      {44000, 2, 100, -1, {}},                                          // not an MPEG-4 rate
  };
  for (const Case& c : cases) {
    uint8_t out[7] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(view->WriteAdtsHeader(out, 7, c.rate, c.channels, c.payload), c.result) << c.rate << " " << c.payload;
    if (c.result == 0) {
      EXPECT_EQ(memcmp(out, c.bytes, 7), 0) << c.rate << " " << c.payload;
    } else {
      for (uint8_t b : out) EXPECT_EQ(b, 1);  // nothing written
    }
  }
  uint8_t small[6];
  EXPECT_EQ(view->WriteAdtsHeader(small, 6, 44100, 2, 10), -1);
  EXPECT_EQ(view->WriteAdtsHeader(nullptr, 7, 44100, 2, 10), -1);
}

TEST_F(RootViewTest, DialogArgumentsByKind) {
  struct Case {
    const char* tool;
    int32_t kind;
    bool open, single;
    const char* proposed;
    std::vector<std::string> expected;
  } cases[] = {
      {"zenity",
       3000,
       false,
       true,
       "qor_17.log",
       {"zenity", "--file-selection", "--title=Save File", "--save", "--file-filter=Log File | *.log",
        "--filename=qor_17.log"}},
      {"zenity",
       11,
       true,
       false,
       "",
       {"zenity", "--file-selection", "--title=Open File", "--multiple", "--separator=\n",
        "--file-filter=media video File | *.mp4 *.mov *.flv *.wmv *.avi *.rmvb *.rm"}},
      {"zenity",
       7,
       true,
       true,
       "",
       {"zenity", "--file-selection", "--title=Open File", "--file-filter=velmo project File | *.qor"}},
      {"kdialog",
       1000,
       true,
       false,
       "",
       {"kdialog", "--title", "Open File", "--getopenfilename", ".", "*.png|mask File", "--multiple",
        "--separate-output"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CViewWin::DialogArgs(c.tool, c.kind, c.open, c.single, c.proposed, 0), c.expected) << c.kind;
  // Export output kinds follow the chosen format.
  struct Fmt {
    int32_t format;
    const char* desc;
    const char* pattern;
  } fmts[] = {
      {0, "Movie File", "*.mp4"}, {1, "Movie File", "*.mp4"}, {10, "GIF File", "*.gif"}, {101, "MP3 File", "*.mp3"}};
  for (const Fmt& f : fmts) {
    std::string desc;
    std::vector<std::string> pats;
    CViewWin::DialogFilter(24, f.format, &desc, &pats);
    EXPECT_EQ(desc, f.desc);
    EXPECT_EQ(pats, std::vector<std::string>{f.pattern});
  }
  // The narrow form of the dialog filters a few kinds otherwise.
  struct Form {
    int32_t kind;
    bool narrow;
    const char* desc;
    size_t count;
    const char* last;
  } forms[] = {
      {10, false, "media File", 1, "*.*"},           {10, true, "velmo project File", 1, "*.qor"},
      {11, true, "media video File", 9, "*.webm"},   {25, false, "media video File", 7, "*.rm"},
      {25, true, "velmo project File", 1, "*.qor"},  {12, true, "media audio File", 8, "*.wav"},
      {12, false, "media audio File", 9, "*.ra"},    {13, true, "media image File", 3, "*.jpg"},
      {14, true, "velmo project File", 1, "*.qor"},  {53, true, "subtt File", 4, "*.ass"},
      {53, false, "velmo project File", 1, "*.qor"},
  };
  for (const Form& f : forms) {
    std::string desc;
    std::vector<std::string> pats;
    CViewWin::DialogFilter(f.kind, 0, &desc, &pats, f.narrow);
    EXPECT_EQ(desc, f.desc) << f.kind << " " << f.narrow;
    ASSERT_EQ(pats.size(), f.count) << f.kind << " " << f.narrow;
    EXPECT_EQ(pats.back(), f.last) << f.kind << " " << f.narrow;
  }
}

TEST_F(RootViewTest, PackedPathsAndNoDialogProgram) {
  char buf[64];
  EXPECT_EQ(CViewWin::PackPaths("/a/b/one.mp4\n", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "/a/b/one.mp4");
  EXPECT_EQ(CViewWin::PackPaths("/m/x.mp4\n/m/y.mp4\n/m/z.mp4\n", buf, sizeof(buf)), 0);
  EXPECT_EQ(Unpack(buf), (std::vector<std::string>{"/m", "x.mp4", "y.mp4", "z.mp4"}));
  // A list longer than the buffer keeps whole names only.
  char small[12];
  EXPECT_EQ(CViewWin::PackPaths("/m/x.mp4\n/m/y.mp4\n/m/z.mp4\n", small, sizeof(small)), 0);
  EXPECT_EQ(Unpack(small), (std::vector<std::string>{"/m", "x.mp4"}));
  EXPECT_EQ(CViewWin::PackPaths("", buf, sizeof(buf)), kErrFailed);

  // Without zenity or kdialog on PATH the dialog fails and leaves the
  // proposed name in place.
  const std::string empty = env.tmp.path() + "nobin";
  DirCreatePath((empty + "/").c_str());
  const char* old = getenv("PATH");
  const std::string keep = old ? old : "";
  setenv("PATH", empty.c_str(), 1);
  char name[64] = "qor_5.log";
  EXPECT_EQ(CViewWin::FindDialogTool(), "");
  EXPECT_EQ(view->OpenFileDialog(3000, false, true, name, sizeof(name)), kErrFailed);
  EXPECT_STREQ(name, "qor_5.log");
  setenv("PATH", keep.c_str(), 1);
}

TEST_F(RootViewTest, ZenityDialogsDrivenThroughXTest) {
  if (!HaveProgram("zenity") || !HaveProgram("xdotool") || !getenv("DISPLAY"))
    GTEST_SKIP() << "zenity and xdotool are needed";
  setenv("GSETTINGS_BACKEND", "memory", 1);  // no settings daemon on the test's display
  const std::string dir = env.tmp.path() + "clips/";
  DirCreatePath(dir.c_str());
  for (const char* n : {"a.mp4", "b.mp4", "c.mp4", "notes.txt"}) std::ofstream(dir + n) << "x";

  // Runs the dialog on a thread and presses the keys in it until it ends.
  auto drive = [&](const char* title, std::vector<std::string> keys, int32_t kind, bool open, bool single, char* buf,
                   int32_t size) {
    std::atomic<bool> done{false};
    int32_t rc = -1;
    std::thread t([&] {
      rc = view->OpenFileDialog(kind, open, single, buf, size);
      done = true;
    });
    // The dialog's window, looked for again whenever it cannot be focused.
    std::string win;
    auto find = [&](int seconds) {
      std::string out;
      velmo_test::RunProgram({"timeout", std::to_string(seconds), "xdotool", "search", "--sync", "--onlyvisible",
                              "--name", title},
                             &out);
      return out.substr(0, out.find('\n'));
    };
    win = find(30);
    // The chooser lists its folder a moment after it maps; keys pressed
    // before that land on an empty list.
    usleep(1500 * 1000);
    for (int attempt = 0; attempt < 40 && !done; ++attempt) {
      usleep(300 * 1000);
      if (win.empty() || velmo_test::RunProgram({"timeout", "5", "xdotool", "windowfocus", "--sync", win}) != 0)
        win = find(5);
      usleep(300 * 1000);
      for (const std::string& k : keys) {
        velmo_test::RunProgram({"timeout", "5", "xdotool", "key", k});
        usleep(200 * 1000);
      }
    }
    if (!done) {
      // Ended rather than waited for: the test reports it and goes on.
      ADD_FAILURE() << "the \"" << title << "\" dialog never took its keys";
      velmo_test::RunProgram({"pkill", "-P", std::to_string(getpid()), "zenity"});
    }
    t.join();
    // The next dialog starts once this one's window is gone: keys aimed at
    // a window still closing would never reach the new one.
    velmo_test::WaitFor([&] { return find(1).empty(); }, 10000);
    return rc;
  };

  // Save of a log: the proposed name is taken as it is.
  char save[1024];
  snprintf(save, sizeof(save), "%sqor_%d.log", dir.c_str(), 42);
  EXPECT_EQ(drive("Save File", {"Return"}, 3000, false, true, save, sizeof(save)), 0);
  EXPECT_EQ(std::string(save), dir + "qor_42.log");

  // Three video files chosen at once: the folder, then the names.
  // A chooser that was still listing its folder when select-all came
  // answers with the row under the cursor alone; such a run is asked again
  // (the packing of one name is checked there too).
  const std::vector<std::string> all{dir.substr(0, dir.size() - 1), "a.mp4", "b.mp4", "c.mp4"};
  std::vector<char> open(8192, 0);
  for (int round = 0; round < 4; ++round) {
    std::fill(open.begin(), open.end(), 0);
    memcpy(open.data(), dir.c_str(), dir.size());
    ASSERT_EQ(drive("Open File", {"ctrl+a", "Return"}, 11, true, false, open.data(), (int32_t)open.size()), 0);
    const std::vector<std::string> got = Unpack(open.data());
    if (got == all) break;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind(dir, 0), 0u) << got[0];
  }
  EXPECT_EQ(Unpack(open.data()), all);

  // Escape cancels.
  char cancel[256] = "kept.qor";
  EXPECT_EQ(drive("Open File", {"Escape"}, 0, true, true, cancel, sizeof(cancel)), kErrFailed);
  EXPECT_STREQ(cancel, "kept.qor");
}

TEST_F(RootViewTest, ShortcutsInTheDesktopAndApplicationsFolders) {
  const std::string home = env.home;
  const std::string desktop = home + "/Schreibtisch";
  velmo_test::WriteFileAt(home + "/.config/user-dirs.dirs", "# dirs\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(CViewWin::DesktopFolder(), desktop);
  EXPECT_EQ(CViewWin::ApplicationsFolder(), home + "/.local/share/applications");
  EXPECT_EQ(view->CreateShortcuts(), 0);
  const std::string name = view->GetInst()->GetText("qorVelmo", "Velmo");
  for (const std::string& folder : {desktop, home + "/.local/share/applications"}) {
    const std::string text = ReadAll(folder + "/" + name + ".desktop");
    ASSERT_FALSE(text.empty()) << folder;
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=" + name + "\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/"), std::string::npos);
  }
  // Without a user-dirs file the desktop is ~/Desktop.
  unlink((home + "/.config/user-dirs.dirs").c_str());
  EXPECT_EQ(CViewWin::DesktopFolder(), home + "/Desktop");
}

TEST_F(RootViewTest, AudioExtractsToAacAndReportsItsError) {
  const std::string clip = velmo_test::VideoClip(1);
  const std::string out = env.tmp.path() + "sound/clip.aac";
  DirCreatePath((env.tmp.path() + "sound/").c_str());
  EXPECT_EQ(view->ExtractAudioToFile(clip.c_str(), out.c_str(), CViewWin::kCodecAac, 0, 0, 0), 0);
  std::string probe;
  ASSERT_EQ(
      velmo_test::RunProgram(
          {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "default=nw=1:nk=1", out}, &probe),
      0);
  EXPECT_EQ(probe, "aac\n");
  // The folder of the target is remembered for the next proposal.
  EXPECT_EQ(std::string(view->GetInst()->audioPath), env.tmp.path() + "sound/");
  // A missing media file gives the extraction's own error.
  const std::string missing = env.tmp.path() + "missing.mp4";
  EXPECT_EQ(view->ExtractAudioToFile(missing.c_str(), out.c_str(), CViewWin::kCodecAac, 0, 0, 0), kErrFailed);
  EXPECT_EQ(view->ExtractAudio(nullptr, out.c_str(), 0, 0), kErrArg);
}

TEST_F(RootViewTest, FontCursorsAndScreenSaverOnAWindow) {
  velmo_test::GLContext gl(1024, 600);
  ASSERT_TRUE(gl.ok());
  std::unique_ptr<CViewWin> win(new CViewWin(gl.window()));
  ASSERT_EQ(win->OpenLastDraft(nullptr, nullptr, 2), 0);
  // The first display adapter names the vendor at the start (an AMD card
  // before an NVIDIA one here).
  const std::string drm = env.tmp.path() + "drm/";
  for (const char* card : {"card0", "card1"}) DirCreatePath((drm + card + "/device/").c_str());
  velmo_test::WriteFileAt(drm + "card0/device/vendor", "0x1002\n");
  velmo_test::WriteFileAt(drm + "card1/device/vendor", "0x10de\n");
  GpuSetDrmFolder(drm.c_str());
  const int32_t started = win->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f);
  GpuSetDrmFolder(nullptr);
  ASSERT_EQ(started, 0);
  EXPECT_EQ(win->GetInst()->gpuVendor, 3);
  // A drag picture needs a point inside the window and a dragged tile.
  EXPECT_EQ(win->DrawDragImage(0, 10, 0, 0), (int32_t)0x80100008);
  EXPECT_EQ(win->DrawDragImage(10, 10, 0, 0), kErrFailed);
  // The font is the family fontconfig matches for sans-serif.
  ASSERT_FALSE(win->PreferredFont().empty());
  EXPECT_EQ(std::string(win->GetInst()->textStyle.font), win->PreferredFont());
  EXPECT_EQ(win->OnFontFamily("No Such Family"), kErrFailed);
  // Standard cursors exist, and the seven picture cursors (resize, trim,
  // colour picker, drop markers) are made from the interface archive;
  // shapes outside the table show the arrow.
  for (int slot = 0; slot < CViewWin::kCursorCount; ++slot) EXPECT_NE(win->Cursor(slot), nullptr) << slot;
  const char* pictures[] = {"res/ui/cursor/qor_cursor_h.png",  "res/ui/cursor/qor_cursor_v.png",
                            "res/ui/cursor/qor_cursor_l.png",  "res/ui/cursor/qor_cursor_r.png",
                            "res/ui/prop/qorCutout_color.png", "res/ui/board/qorDropLeft.png",
                            "res/ui/board/qorDropRight.png"};
  for (const char* picture : pictures) {
    AVFrame* f = ViewDecodeResource(win->GetInst(), picture, 0, 0);
    ASSERT_NE(f, nullptr) << picture;
    EXPECT_EQ(f->width, 32) << picture;
    EXPECT_EQ(f->height, 32) << picture;
    // Drawn on a transparent ground: the corner is clear, something is opaque.
    EXPECT_EQ(f->data[0][3], 0) << picture;
    int opaque = 0;
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x) opaque += f->data[0][(size_t)y * f->linesize[0] + (size_t)x * 4 + 3] == 255;
    EXPECT_GT(opaque, 40) << picture;
    ViewFreeFrame(&f);
  }
  for (int32_t shape : {1, 2, 9, 67, 0}) {
    EXPECT_EQ(win->SetCursorShape(nullptr, shape, 0), 0);
    EXPECT_EQ(win->cursorKind, (uint32_t)shape);
  }
  // The screen saver is renewed at the first step, then not again within
  // five seconds.
  win->Step(0);
  EXPECT_EQ(win->m_nAwakeRenewals, 1);
  win->Step(0);
  EXPECT_EQ(win->m_nAwakeRenewals, 1);
}

TEST_F(RootViewTest, FileDialogRunsWithoutHoldingTheInterfaceAndAnswersAsAnEvent) {
  // A dialog program in place of zenity that stays open until the test
  // lets it go (at most a few seconds), then prints the chosen file.
  const std::string bin = env.tmp.path() + "bin/";
  const std::string release = env.tmp.path() + "release";
  const std::string args = env.tmp.path() + "args";
  DirCreatePath(bin.c_str());
  velmo_test::WriteFileAt(bin + "zenity",
                          "#!/bin/sh\n"
                          "printf '%s\\n' \"$@\" > '" +
                              args +
                              "'\n"
                              "i=0\n"
                              "while [ ! -e '" +
                              release +
                              "' ] && [ $i -lt 40 ]; do sleep 0.1; i=$((i+1)); done\n"
                              "echo /chosen/folder/saved.log\n");
  chmod((bin + "zenity").c_str(), 0755);
  // The folder first, so that its dialog is the one found, and the usual
  // path after it for the script's own commands (sleep).
  const char* old = getenv("PATH");
  const std::string keep = old ? old : "";
  const std::string path = bin + ":" + keep;
  setenv("PATH", path.c_str(), 1);

  int calls = 0;
  int32_t result = -1;
  std::string chosen;
  const int32_t rc = view->FileDialogAsync(3000, false, true, "qor_7.log", 256, [&](int32_t r, const char* paths) {
    ++calls;
    result = r;
    chosen = paths ? paths : "";
  });
  // The call came back while the dialog is still open: nothing answered yet.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(calls, 0) << "the interface thread waited for the dialog";
  EXPECT_TRUE(view->IsDialogOpen());
  // One dialog at a time.
  EXPECT_EQ(view->FileDialogAsync(3000, false, true, "x", 256, [&](int32_t, const char*) { ++calls; }), kErrState);
  // The interface keeps stepping while the dialog is open.
  for (int i = 0; i < 5; ++i) view->Step(0);
  EXPECT_EQ(calls, 0);
  velmo_test::WriteFileText(release, "go");
  for (int i = 0; i < 2000 && calls == 0; ++i) {
    view->Step(0);
    usleep(5000);
  }
  setenv("PATH", keep.c_str(), 1);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(chosen, "/chosen/folder/saved.log");
  EXPECT_FALSE(view->IsDialogOpen());
  const std::string given = ReadAll(args);
  EXPECT_NE(given.find("--save"), std::string::npos) << given;
  EXPECT_NE(given.find("--filename=qor_7.log"), std::string::npos) << given;

  // A dialog left open when the view goes is closed with it.
  setenv("PATH", path.c_str(), 1);
  unlink(release.c_str());
  int late = 0;
  EXPECT_EQ(view->FileDialogAsync(3000, false, true, "y", 256, [&](int32_t, const char*) { ++late; }), 0);
  setenv("PATH", keep.c_str(), 1);
  view.reset();
  EXPECT_EQ(late, 0);
}
