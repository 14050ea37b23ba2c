// Starts the editor program on the test display, finds its window, checks a
// second start leaves at once, and closes the window the way a window
// manager does (WM_DELETE_WINDOW).
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/TempDir.h"
#include "app/AppEntry.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "net/NetSettings.h"

// Xlib last: its macros (None, Status) clash with GoogleTest names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {
std::string ProgramPath() {
  const char* b = std::getenv("VELMO_BUILD_DIR");
  return std::string(b ? b : ".") + "/src/app/velmo";
}

pid_t Spawn(const std::string& home, const std::string& program = ProgramPath()) {
  std::string prog = program;
  std::string h = "HOME=" + home, cfg = "XDG_CONFIG_HOME=" + home + ".config",
              data = "XDG_DATA_HOME=" + home + ".local/share";
  const char* disp = std::getenv("DISPLAY");
  std::string d = std::string("DISPLAY=") + (disp ? disp : "");
  const char* path = std::getenv("PATH");
  std::string p = std::string("PATH=") + (path ? path : "/usr/bin:/bin");
  char* env[] = {const_cast<char*>(h.c_str()),
                 const_cast<char*>(cfg.c_str()),
                 const_cast<char*>(data.c_str()),
                 const_cast<char*>(d.c_str()),
                 const_cast<char*>(p.c_str()),
                 const_cast<char*>("GSETTINGS_BACKEND=memory"),
                 const_cast<char*>("LIBGL_ALWAYS_SOFTWARE=1"),
                 const_cast<char*>("ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0"),
                 nullptr};
  char* argv[] = {const_cast<char*>(prog.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, env) != 0) return -1;
  return pid;
}

// These tests look at the editor's own window and panes, so the start page
// a first run shows is turned off in the home's settings.
std::string SkipStartPage(const std::string& home) {
  const std::string folder = home + ".local/share/velmo/";
  if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0) return folder + "VelmoSetting.json";
  const std::string settings = folder + "VelmoSetting.json";
  if (FILE* f = std::fopen(settings.c_str(), "wb")) {
    std::fputs("{\"openStartV\":0}", f);
    std::fclose(f);
  }
  return settings;
}

// The editor program linked (else copied) into a folder, so that its
// material folder lands there.
std::string ProgramIn(const std::string& folder) {
  const std::string to = folder + "velmo";
  if (link(ProgramPath().c_str(), to.c_str()) != 0) {
    std::string cmd = "cp '" + ProgramPath() + "' '" + to + "'";
    if (std::system(cmd.c_str()) != 0) return ProgramPath();
  }
  return to;
}

// One pixel of the window as 0xRRGGBB.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

unsigned long PixelAt(Display* d, Window w, int x, int y) {
  XSetErrorHandler(IgnoreXError);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return 0xFFFFFFFFul;
  XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xFFFFFFFFul;
  unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

// Waits until the pixel shows the colour (true) or gives up.
bool WaitPixel(Display* d, Window w, int x, int y, unsigned long rgb, bool equal = true) {
  for (int i = 0; i < 400; ++i) {
    if ((PixelAt(d, w, x, y) == rgb) == equal) return true;
    usleep(50000);
  }
  return false;
}

// Waits for the child to end; -1 when it is still running after `tries` x 50 ms.
int WaitExit(pid_t pid, int tries) {
  for (int i = 0; i < tries; ++i) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    usleep(50000);
  }
  return -1;
}

Window FindWindow(Display* d, Window parent, int depth) {
  Window root, par, *kids = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(d, parent, &root, &par, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name) {
      if (std::strcmp(name, "plomeVideo") == 0) found = kids[i];
      XFree(name);
    }
    if (!found && depth > 1) found = FindWindow(d, kids[i], depth - 1);
  }
  if (kids) XFree(kids);
  return found;
}
}  // namespace

TEST(Entry, OpensOneWindowAndClosesCleanly) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "tests need a display (run-tests.sh starts Xvfb)";
  velmo_test::TempDir home;
  EXPECT_FALSE(ActivateExistingWindow("plomeVideo"));
  const std::string program = ProgramIn(home.path());
  SkipStartPage(home.path());
  pid_t pid = Spawn(home.path(), program);
  ASSERT_GT(pid, 0);
  // An editor left running by a failed check is ended with the test.
  struct Guard {
    pid_t pid;
    ~Guard() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    }
  } guard{pid};
  Window w = 0;
  for (int i = 0; i < 600 && !w; ++i) {
    w = FindWindow(d, DefaultRootWindow(d), 2);
    if (!w) {
      ASSERT_EQ(WaitExit(pid, 1), -1) << "the editor ended before opening its window";
    }
  }
  ASSERT_NE(w, 0u) << "no window titled plomeVideo";
  // Undecorated and sized to the screen's work area (the whole screen here:
  // Xvfb has no panels), one pixel short in height.
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
  Screen* s = DefaultScreenOfDisplay(d);
  EXPECT_EQ(a.width, WidthOfScreen(s));
  EXPECT_EQ(a.height, HeightOfScreen(s) - 1);

  // The panes in their fills with black gaps, the monitor's rounded
  // corner and a 36-pixel top bar (the view is 1280 x 1023 units here).
  ASSERT_TRUE(WaitPixel(d, w, 600, 20, 0x1B1B1F)) << std::hex << PixelAt(d, w, 600, 20);
  // The window is one pixel shorter than the view, so the picture is
  // scaled by a hair: spots keep off the edges and compare with a margin.
  struct Spot {
    int x, y;
    unsigned long rgb;
  } spots[] = {
      {600, 20, 0x1B1B1F},  {10, 50, 0x29292D},   {100, 300, 0x1B1B1C},   {424, 300, 0x000000},
      {700, 300, 0x0D0D0D}, {426, 36, 0x000000},  {1100, 300, 0x1B1B1C},  {1026, 300, 0x000000},
      {600, 605, 0x000000}, {600, 800, 0x232327}, {1200, 1000, 0x232327},
  };
  auto near = [](unsigned long a, unsigned long b) {
    for (int shift : {0, 8, 16})
      if (std::abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF)) > 12) return false;
    return true;
  };
  // The monitor's canvas window shows the empty draft's grey once its
  // thread drew the first frame.
  EXPECT_TRUE(WaitPixel(d, w, 700, 300, 0x0D0D0D)) << std::hex << PixelAt(d, w, 700, 300);
  for (const Spot& p : spots)
    EXPECT_TRUE(near(PixelAt(d, w, p.x, p.y), p.rgb))
        << p.x << "," << p.y << " " << std::hex << PixelAt(d, w, p.x, p.y) << " vs " << p.rgb;

  // F2 shows the log overlay above the panes; Escape takes it away again.
  const std::string id = std::to_string((unsigned long)w);
  // xdotool's --sync waits for the focus without end; under a bounded wait a
  // lost focus fails the check instead of hanging the run.
  if (std::system("command -v xdotool >/dev/null 2>&1") == 0) {
    // The board's track rows lie under the spot: what they show there
    // comes back when the overlay goes.
    const unsigned long board = PixelAt(d, w, 140, 800);
    ASSERT_TRUE(near(board, 0x232327)) << std::hex << board;
    ASSERT_EQ(std::system(("timeout 30 xdotool windowfocus --sync " + id + " key F2").c_str()), 0);
    EXPECT_TRUE(WaitPixel(d, w, 140, 800, board, false)) << "no log overlay";
    ASSERT_EQ(std::system(("timeout 30 xdotool windowfocus --sync " + id + " key Escape").c_str()), 0);
    EXPECT_TRUE(WaitPixel(d, w, 140, 800, board)) << std::hex << PixelAt(d, w, 140, 800);
  }

  // A second start finds the window, activates it and leaves with 0.
  EXPECT_TRUE(ActivateExistingWindow("plomeVideo"));
  pid_t second = Spawn(home.path());
  ASSERT_GT(second, 0);
  Guard secondGuard{second};
  EXPECT_EQ(WaitExit(second, 400), 0);
  EXPECT_EQ(WaitExit(pid, 1), -1) << "the first editor must keep running";

  XEvent ev;
  std::memset(&ev, 0, sizeof(ev));
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
  int rc = WaitExit(pid, 100);  // within 5 s
  if (rc == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  EXPECT_EQ(rc, 0);
  XCloseDisplay(d);
  // The settings were saved with the draft opened cleanly, in the user's
  // data folder; nothing was written beside the program.
  EXPECT_FALSE(FileExists((home.path() + "qorMaterial").c_str()));
  EXPECT_FALSE(FileExists((home.path() + "qorDraft").c_str()));
  std::string settings;
  if (FILE* f = std::fopen((home.path() + ".local/share/velmo/VelmoSetting.json").c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) settings.append(buf, n);
    std::fclose(f);
  }
  EXPECT_NE(settings.find("\"draftFail\""), std::string::npos) << settings;
  EXPECT_EQ(settings.find("\"draftFail\":1"), std::string::npos) << settings;
  EXPECT_EQ(settings.find("\"draftFail\": 1"), std::string::npos) << settings;
}

TEST(Entry, ModuleSearchTakesTheNewestNonEmptyFileAboveTheBuild) {
  velmo_test::TempDir dir;
  // Modules come with the update path into the material folder, which is
  // the user's data folder.
  const char* keepXdg = std::getenv("XDG_DATA_HOME");
  const std::string keep = keepXdg ? keepXdg : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  std::string app = dir.path() + "velmo/app/";
  ASSERT_EQ(std::system(("mkdir -p " + app).c_str()), 0);
  auto put = [&](int n, const char* text) {
    FILE* f = std::fopen((app + "qorView" + std::to_string(n) + ".so").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  };
  put(142, "x");
  EXPECT_EQ(ViewPluginFindNewest(), 0);
  EXPECT_EQ(ViewPluginRun(), qor::kErrFailed);
  put(300, "x");
  put(500, "");
  // Only the module path's own names count.
  for (const char* other : {"qorView0400.so", "qorView400.so.old", "qorView 400.so", "qorView+400.so"}) {
    FILE* f = std::fopen((app + other).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }
  EXPECT_EQ(ViewPluginFindNewest(), 300);
  put(143, "x");
  put(1000, "x");
  EXPECT_EQ(ViewPluginFindNewest(), 1000);
  // Not a loadable library: the built-in editor would run.
  EXPECT_EQ(ViewPluginLoad(), qor::kErrFailed);
  setenv("XDG_DATA_HOME", keep.c_str(), 1);
}

// A module file runs only when its SHA-256 is the one published in the
// settings file of the user's data folder; without one, or with another, it
// is refused and the built-in editor would run.
TEST(Entry, OnlyThePublishedModuleIsLoaded) {
  velmo_test::TempDir dir;
  const char* before = getenv("XDG_DATA_HOME");
  const std::string keep = before ? before : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  const std::string material = dir.path() + "velmo/";
  ASSERT_EQ(std::system(("mkdir -p " + material + "app/").c_str()), 0);
  const std::string module = velmo_test::ReadFileText(VELMO_TEST_VIEW_MODULE);
  ASSERT_FALSE(module.empty());
  ASSERT_TRUE(velmo_test::WriteFileText(material + "app/qorView300.so", module));
  char digest[65];
  ASSERT_TRUE(NetSha256File(VELMO_TEST_VIEW_MODULE, digest));
  std::string other(digest);
  other[0] = other[0] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string settings;  // the settings file ("" none)
    int32_t result;
  } cases[] = {
      {"no settings file", "", qor::kErrFailed},
      {"no digest published", "{\"network\":{}}", qor::kErrFailed},
      {"another digest", "{\"network\":{\"viewModuleSha256\":\"" + other + "\"}}", qor::kErrFailed},
      {"the module's digest", "{\"network\":{\"viewModuleSha256\":\"" + std::string(digest) + "\"}}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((material + "VelmoSetting.json").c_str());
    if (!c.settings.empty()) {
      ASSERT_TRUE(velmo_test::WriteFileText(material + "VelmoSetting.json", c.settings));
    }
    LoadNetworkSettings();
    EXPECT_EQ(ViewPluginRun(), c.result);
  }
  NetSetSettings(CNetSettings());
  setenv("XDG_DATA_HOME", keep.c_str(), 1);
}

TEST(Entry, FatalSignalLeavesATimeStampedDump) {
  velmo_test::TempDir dir;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(3);
    InstallCrashDumpFilter();
    raise(SIGSEGV);
    _exit(4);  // not reached: the handler re-raises with the default action
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(st));
  std::string found;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("Velmo_", 0) == 0 && n.size() > 8 && n.compare(n.size() - 8, 8, "_142.dmp") == 0) found = n;
    }
    closedir(d);
  }
  ASSERT_FALSE(found.empty()) << "no Velmo_<date>_<time>_142.dmp";
  EXPECT_EQ(found.size(), std::string("Velmo_2026-12-14_14_52_10_142.dmp").size());
  FILE* f = std::fopen((dir.path() + found).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char head[64] = {0};
  EXPECT_GT(std::fread(head, 1, sizeof(head) - 1, f), 0u);
  std::fclose(f);
  EXPECT_EQ(std::string(head).rfind("Velmo crash dump", 0), 0u);
}

namespace {

int64_t MTimeNs(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

// Runs a command line with a bounded wait; its exit status.
int RunBounded(const std::string& command) {
  return std::system(("timeout 30 " + command + " >/dev/null 2>&1").c_str());
}

// One editor program for a test: started on the test display with its own
// home, its window found and its first picture drawn; ended with the test
// when a check left it running.
struct Editor {
  Display* d = nullptr;
  velmo_test::TempDir home;
  pid_t pid = -1;
  Window w = 0;

  bool Start() {
    d = XOpenDisplay(nullptr);
    if (!d) return false;
    // Windows of other clients come and go while the tree is walked.
    XSetErrorHandler(IgnoreXError);
    const int64_t written = MTimeNs(SkipStartPage(home.path()));
    usleep(20000);  // a later write of the file has a later time
    pid = Spawn(home.path(), ProgramIn(home.path()));
    if (pid <= 0) return false;
    for (int i = 0; i < 600 && !w; ++i) {
      w = FindWindow(d, DefaultRootWindow(d), 2);
      if (!w && WaitExit(pid, 1) != -1) return false;
    }
    if (w == 0 || !WaitPixel(d, w, 600, 20, 0x1B1B1F)) return false;
    // The start is over once the draft is open and the settings saved.
    for (int i = 0; i < 600 && MTimeNs(Settings()) == written; ++i) usleep(50000);
    return MTimeNs(Settings()) > written;
  }
  std::string Id() const { return std::to_string((unsigned long)w); }
  std::string Settings() const { return home.path() + ".local/share/velmo/VelmoSetting.json"; }
  // Exit status within about 30 s, -1 while still running.
  int Exit() {
    const int rc = WaitExit(pid, 600);
    if (rc != -1) pid = -1;
    return rc;
  }
  ~Editor() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    if (d) XCloseDisplay(d);
  }
};

bool HaveXdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

}  // namespace

TEST(Entry, WindowDestroyedFromOutsideEndsTheEditorAfterSaving) {
  if (!HaveXdotool()) GTEST_SKIP() << "xdotool is needed";
  // windowclose destroys the window under the editor; windowkill is a
  // window manager's kill, which closes the editor's display connection.
  for (const char* how : {"windowclose", "windowkill"}) {
    SCOPED_TRACE(how);
    Editor editor;
    ASSERT_TRUE(editor.Start());
    const int64_t before = MTimeNs(editor.Settings());
    ASSERT_GT(before, 0) << "no settings file after the start";
    usleep(20000);
    EXPECT_EQ(RunBounded(std::string("xdotool ") + how + " " + editor.Id()), 0);
    EXPECT_EQ(editor.Exit(), 0) << "the editor did not end cleanly";
    // The settings were written again on the way out, as a quit does.
    EXPECT_GT(MTimeNs(editor.Settings()), before);
    // A new start finds no editor window left over.
    EXPECT_FALSE(ActivateExistingWindow("plomeVideo"));
  }
}

TEST(Entry, QuickKeyTapReachesTheEditor) {
  if (!HaveXdotool()) GTEST_SKIP() << "xdotool is needed";
  Editor editor;
  ASSERT_TRUE(editor.Start());
  // Ctrl+Q as one quick tap: press and release arrive together.
  EXPECT_EQ(RunBounded("xdotool windowfocus --sync " + editor.Id() + " key --delay 0 ctrl+q"), 0);
  EXPECT_EQ(editor.Exit(), 0) << "Ctrl+Q did not close the editor";
}

TEST(Entry, FileDialogLeavesTheEditorDrawing) {
  if (!HaveXdotool() || std::system("command -v zenity >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xdotool and zenity are needed";
  Editor editor;
  ASSERT_TRUE(editor.Start());
  // The log overlay (F2) over the middle of the window, then its save
  // button, which opens the save dialog.
  ASSERT_EQ(RunBounded("xdotool windowfocus --sync " + editor.Id() + " key F2"), 0);
  ASSERT_TRUE(WaitPixel(editor.d, editor.w, 300, 400, 0x000000)) << "no log overlay";
  struct Spot {
    int x, y;
    unsigned long rgb;
  } spots[] = {{300, 400, 0}, {60, 60, 0}, {700, 700, 0}, {1000, 300, 0}};
  for (Spot& s : spots) s.rgb = PixelAt(editor.d, editor.w, s.x, s.y);
  // Save button: centred 48 px left of the overlay's middle, 32 px above
  // its bottom (the overlay is 0.8 of the 1280 x 1023 window, at 0.1).
  ASSERT_EQ(RunBounded("xdotool mousemove --sync 592 900 click 1"), 0);
  std::string dialog;
  for (int i = 0; i < 120 && dialog.empty(); ++i) {
    FILE* p = popen("xdotool search --onlyvisible --name '^Save File$' 2>/dev/null | head -1", "r");
    char line[64] = {0};
    if (p && std::fgets(line, sizeof(line), p)) dialog = std::string(line, std::strcspn(line, "\n"));
    if (p) pclose(p);
    if (dialog.empty()) usleep(250000);
  }
  ASSERT_FALSE(dialog.empty()) << "no save dialog";
  // The dialog is moved over the editor and away again: the editor draws
  // the uncovered parts while the dialog stays open.
  EXPECT_EQ(RunBounded("xdotool windowmove --sync " + dialog + " 0 0"), 0);
  usleep(500000);
  EXPECT_EQ(RunBounded("xdotool windowmove --sync " + dialog + " 1100 900"), 0);
  for (const Spot& s : spots)
    EXPECT_TRUE(WaitPixel(editor.d, editor.w, s.x, s.y, s.rgb))
        << s.x << "," << s.y << " shows " << std::hex << PixelAt(editor.d, editor.w, s.x, s.y) << " for " << s.rgb;
  // (The answer's way back to the asking view is checked without a person
  // typing into the dialog: RootViewTest.FileDialogRunsWithoutHoldingThe...)
  // The dialog's program ends with its window: a dialog left running would
  // hold the test's output open after the test.
  std::string dialogPid;
  if (FILE* p = popen(("xdotool getwindowpid " + dialog + " 2>/dev/null").c_str(), "r")) {
    char line[32] = {0};
    if (std::fgets(line, sizeof(line), p)) dialogPid = std::string(line, std::strcspn(line, "\n"));
    pclose(p);
  }
  RunBounded("xdotool windowclose " + dialog);
  if (!dialogPid.empty() && std::atoi(dialogPid.c_str()) > 1) kill(std::atoi(dialogPid.c_str()), SIGKILL);
  EXPECT_EQ(WaitExit(editor.pid, 1), -1) << "the editor ended";
}
