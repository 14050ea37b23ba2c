// Starts the editor program on the test display, finds its window, checks a
// second start leaves at once, and closes the window the way a window
// manager does (WM_DELETE_WINDOW).
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/TempDir.h"
#include "app/AppEntry.h"
#include "core/OsLayer.h"
#include "core/Result.h"

// Xlib last: its macros (None, Status) clash with GoogleTest names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {
std::string ProgramPath() {
  const char* b = std::getenv("VELMO_BUILD_DIR");
  return std::string(b ? b : ".") + "/src/app/velmo";
}

pid_t Spawn(const std::string& home) {
  std::string prog = ProgramPath();
  std::string h = "HOME=" + home, cfg = "XDG_CONFIG_HOME=" + home + ".config",
              data = "XDG_DATA_HOME=" + home + ".local/share";
  const char* disp = std::getenv("DISPLAY");
  std::string d = std::string("DISPLAY=") + (disp ? disp : "");
  char* env[] = {const_cast<char*>(h.c_str()),
                 const_cast<char*>(cfg.c_str()),
                 const_cast<char*>(data.c_str()),
                 const_cast<char*>(d.c_str()),
                 const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"),
                 nullptr};
  char* argv[] = {const_cast<char*>(prog.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, env) != 0) return -1;
  return pid;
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
  pid_t pid = Spawn(home.path());
  ASSERT_GT(pid, 0);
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

  // A second start finds the window, activates it and leaves with 0.
  EXPECT_TRUE(ActivateExistingWindow("plomeVideo"));
  pid_t second = Spawn(home.path());
  ASSERT_GT(second, 0);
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
  int rc = WaitExit(pid, 400);
  if (rc == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  EXPECT_EQ(rc, 0);
  XCloseDisplay(d);
}

TEST(Entry, ModuleSearchTakesTheNewestNonEmptyFileAboveTheBuild) {
  velmo_test::TempDir dir;
  ModuleSetProgramDir(dir.path().c_str());
  std::string app = dir.path() + "qorMaterial/app/";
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
  EXPECT_EQ(ViewPluginFindNewest(), 300);
  put(143, "x");
  put(1000, "x");
  EXPECT_EQ(ViewPluginFindNewest(), 1000);
  // Not a loadable library: the built-in editor would run.
  EXPECT_EQ(ViewPluginLoad(), qor::kErrFailed);
  ModuleSetProgramDir(nullptr);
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
