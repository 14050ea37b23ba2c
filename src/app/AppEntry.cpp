#include "app/AppEntry.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/ViewWin.h"
#include "app/WndEditor.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/OsWindow.h"
#include "core/Result.h"
#include "net/NetSettings.h"
#include "render/ViewRnd.h"

// ---- Single instance --------------------------------------------------------

bool ActivateExistingWindow(const char* title) { return OsWindowActivate(title); }

// ---- View module --------------------------------------------------------------

namespace {
typedef int32_t (*CreateViewFn)(void** view);
typedef int32_t (*ViewFn)(void* view);
void* g_pViewLib = nullptr;
void* g_pView = nullptr;

// The data folder's path for the readers that run before the view state. A
// folder made just for this query goes again: the view state tells a first
// run by finding it missing.
int32_t DataDirPath(char* dir, size_t capacity) {
  bool made = false;
  const int32_t r = UserDataGetDir(dir, (int32_t)capacity, &made);
  if (r == 0 && made) rmdir(dir);
  return r;
}

// The update path drops modules into the material folder, which is the
// user's data folder.
void ModulePath(char* out, size_t cap, int32_t n) {
  char dir[1024] = {0};
  if (DataDirPath(dir, sizeof(dir)) != 0) {
    out[0] = 0;
    return;
  }
  std::snprintf(out, cap, "%sapp/qorView%d.so", dir, n);
}

void UnloadModule() {
  if (g_pViewLib) LibFree(g_pViewLib);
  g_pViewLib = nullptr;
  g_pView = nullptr;
}
}  // namespace

int32_t ViewPluginFindNewest() {
  // One read of the module folder: the start runs this search every time,
  // and asking for each of the several hundred names in turn cost it
  // milliseconds on a folder that usually does not exist.
  char path[512];
  ModulePath(path, sizeof(path), 0);
  if (path[0] != '/') return 0;
  const std::string folder(path, std::strrchr(path, '/') + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int32_t newest = 0;
  while (const dirent* e = readdir(dir)) {
    // Only the names the module path gives: "qorView<N>.so", N in decimal.
    int32_t n = 0;
    int used = 0;
    if (std::sscanf(e->d_name, "qorView%d.so%n", &n, &used) != 1 || used == 0 || e->d_name[used] != 0) continue;
    if (n <= kVelmoBuild || n > 1000 || n <= newest) continue;
    ModulePath(path, sizeof(path), n);
    if (std::strcmp(std::strrchr(path, '/') + 1, e->d_name) == 0 && FileGetSizeAppRel(path) > 0) newest = n;
  }
  closedir(dir);
  return newest;
}

bool ViewModuleTrusted(const char* path) {
  const CNetSettings settings = NetGetSettings();
  char actual[65];
  if (!NetSha256File(path, actual)) return false;
  if (NetDigestMatches(settings.viewModuleSha256, actual)) return true;
  QLOG_WARN("The view module %s (SHA-256 %s) is not the published one: it is not loaded.", path, actual);
  return false;
}

int32_t LoadNetworkSettings() {
  // The settings file of the user's data folder, where the view state
  // keeps it.
  char dir[1024] = {0};
  if (DataDirPath(dir, sizeof(dir)) != 0) return qor::kErrFailed;
  std::string path = std::string(dir) + "VelmoSetting.json";
  return NetLoadSettingsFile(path.c_str());
}

int32_t ViewPluginLoad() {
  int32_t n = ViewPluginFindNewest();
  if (n == 0) return qor::kErrFailed;
  char path[512];
  ModulePath(path, sizeof(path), n);
  // A downloaded module is code: it runs only when it is the published one.
  if (!ViewModuleTrusted(path)) return qor::kErrFailed;
  g_pViewLib = LibLoad(path);
  if (!g_pViewLib) return qor::kErrFailed;
  auto create = (CreateViewFn)LibGetSymbol(g_pViewLib, "qorCreateView");
  if (!create) {
    UnloadModule();
    return qor::kErrFailed;
  }
  return create(&g_pView);
}

int32_t ViewPluginRun() {
  if (ViewPluginLoad() != 0) {
    UnloadModule();  // a module whose creation failed is not kept
    return qor::kErrFailed;
  }
  auto fresh = (ViewFn)LibGetSymbol(g_pViewLib, "qorFreshView");
  if (!fresh) {
    UnloadModule();
    return qor::kErrFailed;
  }
  for (;;) {
    int32_t rc = fresh(g_pView);
    if (rc == qor::kEnd) break;
    if (rc != qor::kErrReload) continue;
    if (auto destroy = (ViewFn)LibGetSymbol(g_pViewLib, "qorDestroyView")) destroy(g_pView);
    UnloadModule();
    if (ViewPluginLoad() != 0) {
      UnloadModule();
      return qor::kErrFailed;
    }
    fresh = (ViewFn)LibGetSymbol(g_pViewLib, "qorFreshView");
    if (!fresh) {
      UnloadModule();
      return qor::kErrFailed;
    }
  }
  if (auto destroy = (ViewFn)LibGetSymbol(g_pViewLib, "qorDestroyView")) destroy(g_pView);
  UnloadModule();
  return 0;
}

// ---- Crash dump ---------------------------------------------------------------

namespace {
char g_szDumpPath[1024];  // "<data folder>velmo.dmp", prepared before any crash
volatile sig_atomic_t g_bCrashing = 0;

// Appends the decimal digits of v, zero-padded to width.
char* PutNum(char* p, long v, int width) {
  char tmp[24];
  int n = 0;
  if (v < 0) v = 0;
  do {
    tmp[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v && n < 20);
  while (n < width) tmp[n++] = '0';
  while (n) *p++ = tmp[--n];
  return p;
}
char* PutStr(char* p, const char* s) {
  while (*s) *p++ = *s++;
  return p;
}

// Civil date from days since 1970-01-01 (no library calls: safe in a handler).
void CivilFromDays(long z, long* y, long* m, long* d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

void CrashHandler(int sig, siginfo_t* info, void*) {
  if (!g_bCrashing) {
    g_bCrashing = 1;
    // Local time is not reachable safely here; the name carries UTC.
    time_t now = time(nullptr);
    long days = (long)(now / 86400), secs = (long)(now % 86400), y, mo, d;
    CivilFromDays(days, &y, &mo, &d);
    char name[96];
    char* p = PutStr(name, "Velmo_");
    p = PutNum(p, y, 4);
    *p++ = '-';
    p = PutNum(p, mo, 2);
    *p++ = '-';
    p = PutNum(p, d, 2);
    *p++ = '_';
    p = PutNum(p, secs / 3600, 2);
    *p++ = '_';
    p = PutNum(p, secs / 60 % 60, 2);
    *p++ = '_';
    p = PutNum(p, secs % 60, 2);
    *p++ = '_';
    p = PutNum(p, kVelmoBuild, 1);
    p = PutStr(p, ".dmp");
    *p = 0;
    // The dump goes straight to its time-stamped name in the current folder
    // and never replaces one there; on a clash it goes to "velmo.dmp" in the
    // user's data folder.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) fd = open(g_szDumpPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      char head[256];
      p = PutStr(head, "Velmo crash dump\nbuild ");
      p = PutNum(p, kVelmoBuild, 1);
      p = PutStr(p, "\nsignal ");
      p = PutNum(p, sig, 1);
      p = PutStr(p, "\npid ");
      p = PutNum(p, (long)getpid(), 1);
      p = PutStr(p, "\naddress 0x");
      unsigned long a = info ? (unsigned long)info->si_addr : 0;
      for (int i = 60; i >= 0; i -= 4) *p++ = "0123456789abcdef"[(a >> i) & 0xF];
      p = PutStr(p, "\nmaps:\n");
      ssize_t unused = write(fd, head, (size_t)(p - head));
      (void)unused;
      int maps = open("/proc/self/maps", O_RDONLY);
      if (maps >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(maps, buf, sizeof(buf))) > 0) unused = write(fd, buf, (size_t)n);
        close(maps);
      }
      close(fd);
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}
}  // namespace

void InstallCrashDumpFilter() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // The fallback name of a dump lies in the user's data folder, never
  // beside the program.
  char dir[900] = {0};
  if (DataDirPath(dir, sizeof(dir)) != 0) std::strcpy(dir, "./");
  std::snprintf(g_szDumpPath, sizeof(g_szDumpPath), "%svelmo.dmp", dir);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = CrashHandler;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

// ---- Process entry ------------------------------------------------------------

int VelmoMain(int, char**) {
  std::setlocale(LC_ALL, "C.UTF-8");
  LoadNetworkSettings();
  if (ActivateExistingWindow("plomeVideo")) return 0;
  if (ViewPluginRun() == 0) return 0;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "Velmo: no display to open the editor window on (DISPLAY is not set or not reachable).\n");
    return 1;
  }
  XCloseDisplay(d);
  RegisterViewWin();
  auto* editor = new CWndEditor(nullptr, nullptr, 0);
  int32_t rc = editor->Run(nullptr);
  delete editor;
  if (rc == qor::kErrReload) ViewPluginRun();
  return rc == qor::kErrFailed ? 1 : 0;
}
