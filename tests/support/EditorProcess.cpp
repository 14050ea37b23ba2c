#include "support/EditorProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/Fixtures.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmo_test {

namespace {
std::string ReadAll(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

::Window FindNamed(Display* d, ::Window parent, const char* title, int depth) {
  ::Window root, par, *kids = nullptr;
  unsigned int n = 0;
  ::Window found = 0;
  if (!XQueryTree(d, parent, &root, &par, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = kids[i];
      XFree(name);
    }
    if (!found && depth > 1) found = FindNamed(d, kids[i], title, depth - 1);
  }
  if (kids) XFree(kids);
  return found;
}

void Walk(const std::string& dir, const std::string& name, bool suffix, std::vector<std::string>* out, int depth) {
  if (depth > 12) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string path = dir + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      Walk(path + "/", name, suffix, out, depth + 1);
    else if (suffix ? (n.size() >= name.size() && n.compare(n.size() - name.size(), name.size(), name) == 0)
                    : n == name)
      out->push_back(path);
  }
  closedir(d);
}
}  // namespace

EditorProcess::EditorProcess() {
  display = XOpenDisplay(nullptr);
  // Keys are pressed through XTest; on a loaded machine xdotool can stall
  // between a press and its release past the server's auto-repeat delay,
  // and the repeats step the editor further than the test pressed. The
  // test display has no person at it, so auto-repeat is switched off.
  if (Display* d = static_cast<Display*>(display)) {
    XAutoRepeatOff(d);
    XFlush(d);
  }
}

EditorProcess::~EditorProcess() {
  // A program the test saw end (and reaped) is not signalled again; what
  // it started (dialogs) goes with its process group in every case.
  if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) usleep(50000);
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  if (pid > 0) kill(-pid, SIGKILL);
  if (display) XCloseDisplay(static_cast<Display*>(display));
}

bool EditorProcess::Start(int ms) {
  // A home whose draft index names a last draft but lists none (a fixture
  // written by hand) has nothing the start page could show: the program is
  // told by its own setting to open that draft directly, as it does with
  // the start page switched off.
  const std::string index = DraftIndex();
  if (!index.empty()) {
    const std::string text = ReadAll(index);
    if (text.find("\"modifyTime\"") == std::string::npos && text.find("\"lastItem\"") != std::string::npos) {
      const std::string settings = Home() + ".local/share/velmo/VelmoSetting.json";
      std::string old = ReadAll(settings);
      const size_t brace = old.find('{');
      const std::string merged = brace == std::string::npos
                                     ? "{\"openStartV\":0}"
                                     : old.substr(0, brace + 1) + "\"openStartV\":0," + old.substr(brace + 1);
      if (FILE* f = std::fopen(settings.c_str(), "wb")) {
        std::fwrite(merged.data(), 1, merged.size(), f);
        std::fclose(f);
      }
      return StartToPage(ms, false) && WaitForEditor(ms);
    }
  }
  return StartToPage(ms) && PassStartPage(ms);
}

std::string EditorProcess::DraftIndex() {
  std::vector<std::string> found = FindFiles("qorMediaLocalDraft.json");
  return found.empty() ? std::string() : found.front();
}

bool EditorProcess::OnStartPage() {
  Display* d = static_cast<Display*>(display);
  if (!d || !window) return false;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return false;
  if (a.width != kPageWidth || a.height != kPageHeight) return false;
  width = a.width;
  height = a.height;
  // The left column of the page (read again when a read meets the window
  // between two presented frames).
  for (int i = 0; i < 5; ++i) {
    if (NearRgb(Pixel(60, 220), 0x303030, 6)) return true;
    usleep(20000);
  }
  return false;
}

bool EditorProcess::WaitForEditor(int ms) {
  Display* d = static_cast<Display*>(display);
  return WaitFor(
      [&] {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, window, &a) || a.map_state != IsViewable) return false;
        if (a.width == kPageWidth && a.height == kPageHeight) return false;
        width = a.width;
        height = a.height;
        return true;
      },
      ms);
}

bool EditorProcess::PassStartPage(int ms) {
  if (!WaitFor([&] { return OnStartPage(); }, ms)) return false;
  // A draft in the index: its tile (the newest comes first) is opened.
  bool hasDraft = false;
  const std::string index = DraftIndex();
  if (!index.empty()) {
    FILE* f = std::fopen(index.c_str(), "rb");
    if (f) {
      char buf[4096];
      const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
      std::fclose(f);
      buf[n] = 0;
      hasDraft = std::strstr(buf, "\"modifyTime\"") != nullptr;
    }
  }
  const int tileX = 209, tileY = 179;
  if (hasDraft) {
    // The tile's cover is drawn before it is clicked.
    if (!WaitFor([&] { return !NearRgb(Pixel(tileX, tileY), 0x1B1B1C, 4); }, ms)) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      Xdotool({"mousemove", "--window", std::to_string(window), std::to_string(tileX), std::to_string(tileY)});
      Xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
      // A double click that arrived leaves the page at once.
      if (WaitFor([&] { return !OnStartPage(); }, 10000)) break;
    }
  } else {
    for (int attempt = 0; attempt < 5; ++attempt) {
      Xdotool({"mousemove", "--window", std::to_string(window), "394", "74"});
      Xdotool({"click", "1"});
      if (WaitFor([&] { return !OnStartPage(); }, 10000)) break;
    }
  }
  return WaitForEditor(ms);
}

bool EditorProcess::StartToPage(int ms, bool page) {
  Display* d = static_cast<Display*>(display);
  if (!d) return false;
  XSetErrorHandler(IgnoreXError);
  // An existing data folder: not a first run.
  if (!firstRun)
    for (const char* level : {".local", ".local/share", ".local/share/velmo"}) mkdir((Home() + level).c_str(), 0755);
  const char* b = std::getenv("VELMO_BUILD_DIR");
  const std::string built = std::string(b ? b : ".") + "/src/app/velmo";
  // The program beside its home, so that anything it keeps beside itself
  // lands in the temporary folder too.
  // A restart runs the copy the first start made.
  std::string program = Home() + "velmo";
  struct stat st;
  if (stat(program.c_str(), &st) != 0 && link(built.c_str(), program.c_str()) != 0 &&
      RunProgram({"cp", built, program}) != 0)
    program = built;
  std::string h = "HOME=" + Home(), cfg = "XDG_CONFIG_HOME=" + Home() + ".config",
              data = "XDG_DATA_HOME=" + Home() + ".local/share";
  const char* disp = std::getenv("DISPLAY");
  std::string dv = std::string("DISPLAY=") + (disp ? disp : "");
  char* env[] = {const_cast<char*>(h.c_str()), const_cast<char*>(cfg.c_str()), const_cast<char*>(data.c_str()),
                 const_cast<char*>(dv.c_str()), const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"),
                 const_cast<char*>("SDL_AUDIODRIVER=dummy"), const_cast<char*>("LIBGL_ALWAYS_SOFTWARE=1"),
                 // No accessibility bus for the file dialog: its launcher
                 // outlives the test and holds the test's output open.
                 const_cast<char*>("NO_AT_BRIDGE=1"),
                 // Nor GTK's settings cache: a dialog ending with the editor
                 // wrote it below the home the test had already removed.
                 const_cast<char*>("GSETTINGS_BACKEND=memory"), const_cast<char*>("PATH=/usr/local/bin:/usr/bin:/bin"),
                 nullptr};
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // A process group of its own: the dialogs the editor starts end with it,
  // and none is left holding the test's output open.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // The program's output (its log and any sanitizer report) goes to the
  // test's output, or appended to the file the test named.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outputPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  }
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    pid = -1;
    return false;
  }
  for (int waited = 0; waited < ms; waited += 50) {
    window = FindNamed(d, DefaultRootWindow(d), "plomeVideo", 2);
    XWindowAttributes a;
    if (window && XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable) {
      width = a.width;
      height = a.height;
      return !page || WaitFor([&] { return OnStartPage(); }, ms);
    }
    usleep(50000);
  }
  return false;
}

namespace {

// A mapped window's picture as 0xRRGGBB pixels, with its size.
bool GrabWindow(Display* d, ::Window w, int* width, int* height, std::vector<uint32_t>* pixels) {
  XWindowAttributes a;
  if (!d || !w || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  *width = a.width;
  *height = a.height;
  pixels->resize((size_t)a.width * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) (*pixels)[(size_t)y * a.width + x] = (uint32_t)(XGetPixel(img, x, y) & 0xFFFFFF);
  XDestroyImage(img);
  return true;
}

}  // namespace

bool EditorProcess::Grab(std::vector<uint32_t>* pixels) {
  return GrabWindow(static_cast<Display*>(display), window, &width, &height, pixels);
}

bool EditorProcess::GrabChild(const char* title, int* w, int* h, std::vector<uint32_t>* pixels) {
  Display* d = static_cast<Display*>(display);
  if (!d || !window) return false;
  return GrabWindow(d, FindNamed(d, window, title, 2), w, h, pixels);
}

bool EditorProcess::ChildRect(const char* title, int* x, int* y, int* w, int* h) {
  Display* d = static_cast<Display*>(display);
  if (!d || !window) return false;
  const ::Window child = FindNamed(d, window, title, 2);
  XWindowAttributes a;
  if (!child || !XGetWindowAttributes(d, child, &a) || a.map_state != IsViewable) return false;
  ::Window unused;
  if (!XTranslateCoordinates(d, child, window, 0, 0, x, y, &unused)) return false;
  *w = a.width;
  *h = a.height;
  return true;
}

uint32_t EditorProcess::Pixel(int x, int y) {
  Display* d = static_cast<Display*>(display);
  if (!d || !window) return 0xFFFFFFFFu;
  XImage* img = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0xFFFFFFFFu;
  uint32_t p = (uint32_t)(XGetPixel(img, 0, 0) & 0xFFFFFF);
  XDestroyImage(img);
  return p;
}

int EditorProcess::Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"timeout", "30", "xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

std::vector<std::string> EditorProcess::FindFiles(const std::string& name, bool suffix) {
  std::vector<std::string> out;
  Walk(Home(), name, suffix, &out, 0);
  return out;
}

bool WaitFor(const std::function<bool()>& ok, int ms) {
  // Counts its pauses, not the time its checks take: a slow check (a busy
  // machine, a parse of the saved draft) still gets its number of looks.
  for (int waited = 0; waited < ms; waited += 100) {
    if (ok()) return true;
    usleep(100000);
  }
  return ok();
}

bool FindPreviewPanel(EditorProcess& editor, int fromY, int* left, int* top, int* width) {
  std::vector<uint32_t> px;
  if (!editor.Grab(&px)) return false;
  const int W = editor.Width(), H = editor.Height();
  for (int y = fromY; y < H && y < fromY + 500; ++y) {
    int run = 0;
    for (int x = 0; x <= W; ++x) {
      if (x < W && (px[(size_t)y * W + x] & 0xffffff) == 0xffffff) {
        ++run;
        continue;
      }
      if (run >= 300) {
        *left = x - run - 6;
        *top = y - 290;
        *width = run + 12;
        return *top >= 0;
      }
      run = 0;
    }
  }
  return false;
}

bool EditorProcess::ChooseInFileDialog(const std::string& path, const std::function<bool()>& chosen,
                                       const char* title) {
  // Without a window manager the dialog gets the keyboard through an
  // explicit focus.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string dialog;
    if (!WaitFor(
            [&] {
              std::string out;
              RunProgram({"xdotool", "search", "--onlyvisible", "--name", title}, &out);
              dialog = out.substr(0, out.find('\n'));
              return !dialog.empty();
            },
            30000))
      break;
    usleep(1000000);
    Xdotool({"windowfocus", "--sync", dialog});
    usleep(300000);
    Xdotool({"key", "--window", dialog, "ctrl+l"});
    usleep(300000);
    // A save dialog's name field holds the proposed name, its stem
    // selected: the whole text is selected so that the path replaces it.
    if (std::strstr(title, "Save")) Xdotool({"key", "--window", dialog, "ctrl+a"});
    // Typed to the dialog's window only: a dialog that closed meanwhile
    // takes nothing, where plain typing would reach the editor as shortcuts.
    Xdotool({"type", "--window", dialog, "--delay", "20", path});
    usleep(300000);
    Xdotool({"key", "--window", dialog, "Return"});
    if (WaitFor(chosen, 20000)) break;
  }
  const bool ok = WaitFor(chosen, 10000);
  // The keyboard goes back to the editor, as a window manager gives it
  // back when a dialog closes.
  Xdotool({"windowfocus", "--sync", std::to_string(window)});
  return ok;
}

bool EditorProcess::SavePpm(const std::string& path) {
  std::vector<uint32_t> px;
  if (!Grab(&px)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (uint32_t p : px) {
    const unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
  return true;
}

}  // namespace velmo_test
