// Editor window speed beside SDL2, measured in the same run on a 1600 x 900
// virtual screen that the benchmark starts itself:
// 1. start: from exec to the first presented frame on the screen. The editor
//    program (window, GL context, compositor, interface, first present)
//    against an SDL2 program (this program in its child mode: window, GL
//    renderer, one clear and present). Both are seen the same way: the
//    parent polls the window's top-left pixel until the first colour shows.
//    The editor starts on the data folder an earlier start of it left (not
//    a first run, which writes its resources out first).
// 2. frame: the compositor taking a full base record and a full overlay A
//    record and presenting, against SDL_UpdateTexture of two textures, two
//    SDL_RenderCopy calls and SDL_RenderPresent. Both at swap interval 0,
//    finished with glFinish / a read of one pixel, each with its window alone
//    on the screen.
// Prints the median of 5 runs with the spread and the ratio of each.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <SDL2/SDL.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/FrameFields.h"
#include "app/WndRender.h"
#include "support/TempDir.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

#include "BenchUtil.h"

namespace {

using namespace velmo_bench;

const int kRuns = 5;
const int kFrames = 100;
const int kW = 1600, kH = 900;

struct Stats {
  double median, low, high;
};

Stats Summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

void Print(const char* what, const Stats& ours, const Stats& anchor) {
  std::printf("%-34s velmo %9.3f ms [%9.3f .. %9.3f]   SDL2 %9.3f ms [%9.3f .. %9.3f]   ratio %.2f\n", what,
              ours.median, ours.low, ours.high, anchor.median, anchor.low, anchor.high, ours.median / anchor.median);
}

// ---- Child mode: the SDL2 program of the start comparison ----------------------------

int SdlChild() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
  SDL_Window* w = SDL_CreateWindow("sdlAnchor", 0, 0, kW, kH, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
  SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED) : nullptr;
  if (!r) return 1;
  SDL_SetRenderDrawColor(r, 0x1B, 0x1B, 0x1F, 0xFF);
  SDL_RenderClear(r);
  SDL_RenderPresent(r);
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT || e.type == SDL_WINDOWEVENT) {
        if (e.type == SDL_QUIT || e.window.event == SDL_WINDOWEVENT_CLOSE) {
          SDL_DestroyRenderer(r);
          SDL_DestroyWindow(w);
          SDL_Quit();
          return 0;
        }
      }
    }
    // Keep presenting, as the editor's loop does: a frame presented before
    // the window was mapped is lost.
    SDL_RenderClear(r);
    SDL_RenderPresent(r);
    SDL_Delay(1);
  }
}

// ---- Start: exec to the first presented frame ----------------------------------------

Window FindNamed(Display* d, Window parent, const char* title) {
  Window root, par, *kids = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(d, parent, &root, &par, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name) {
      if (std::strcmp(name, title) == 0) found = kids[i];
      XFree(name);
    }
    if (!found) found = FindNamed(d, kids[i], title);
  }
  if (kids) XFree(kids);
  return found;
}

// Starts the program and waits until its window shows its first presented
// colour at (10, 10): anything but the black that a mapped window shows before
// its first present on this screen (the editor's first frame is its splash,
// the SDL2 program's its clear colour). Returns the time in ms, or -1.
double TimeToFirstFrame(Display* d, const std::vector<std::string>& argv, const char* title,
                        const std::vector<std::string>& envExtra) {
  std::vector<std::string> envs = envExtra;
  envs.push_back(std::string("DISPLAY=") + getenv("DISPLAY"));
  envs.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  envs.push_back("GALLIUM_DRIVER=llvmpipe");
  std::vector<char*> env, av;
  for (auto& e : envs) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  const double t0 = NowMs();
  pid_t pid = 0;
  if (posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), env.data()) != 0) return -1;
  double result = -1;
  Window w = 0;
  bool ended = false;
  while (NowMs() - t0 < 60000) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "bench_window: %s ended before its first frame (status %d)\n", argv[0].c_str(), status);
      ended = true;
      break;
    }
    if (!w) w = FindNamed(d, DefaultRootWindow(d), title);
    if (w) {
      XWindowAttributes a;
      // A window destroyed since it was found (SDL2 makes its window anew
      // when its GL renderer comes) is looked for again.
      if (!XGetWindowAttributes(d, w, &a)) {
        w = 0;
      } else if (a.map_state == IsViewable) {
        XImage* img = XGetImage(d, w, 10, 10, 1, 1, AllPlanes, ZPixmap);
        if (!img) w = 0;  // gone meanwhile: look for it again
        if (img) {
          const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
          XDestroyImage(img);
          if (p != 0) {
            result = NowMs() - t0;
            break;
          }
        }
      }
    }
    usleep(500);
  }
  if (w) {
    XEvent ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
  }
  for (int i = 0; i < 200 && !ended; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return result;
    usleep(50000);
  }
  if (ended) return result;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return result;
}

// ---- Frame: compositor records and present against SDL2 ---------------------------------

double CompositorFrames(GLFWwindow* win, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  glfwMakeContextCurrent(win);
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  double ms = 0;
  {
    CWndRender r(win);
    r.Resize(kW, kH, 1.0f, 1.0f);
    if (r.Init() != 0) return -1;
    qorRenderFrame base, over;
    base.planes[0] = const_cast<uint8_t*>(a.data());
    base.lineSize[0] = kW * 4;
    base.width = kW;
    base.height = kH;
    base.viewport[2] = kW;
    base.viewport[3] = kH;
    base.dstRect.left = base.dstRect.top = 0;
    over = base;
    over.planes[0] = nullptr;
    over.planes[1] = const_cast<uint8_t*>(b.data());
    over.lineSize[1] = kW * 4;
    r.DrawLayer(&base);
    r.DrawLayer(&over);
    r.Present();
    glFinish();
    const double t0 = NowMs();
    for (int i = 0; i < kFrames; ++i) {
      r.DrawLayer(&base);
      r.DrawLayer(&over);
      r.Present();
    }
    glFinish();
    ms = (NowMs() - t0) / kFrames;
  }
  glDeleteVertexArrays(1, &vao);
  return ms;
}

double SdlFrames(SDL_Renderer* ren, SDL_Texture* t1, SDL_Texture* t2, const std::vector<uint8_t>& a,
                 const std::vector<uint8_t>& b) {
  // The compositor's context was current: SDL makes its own current again.
  glfwMakeContextCurrent(nullptr);
  SDL_GL_MakeCurrent(SDL_RenderGetWindow(ren), nullptr);
  auto frame = [&] {
    SDL_UpdateTexture(t1, nullptr, a.data(), kW * 4);
    SDL_UpdateTexture(t2, nullptr, b.data(), kW * 4);
    SDL_RenderCopy(ren, t1, nullptr, nullptr);
    SDL_RenderCopy(ren, t2, nullptr, nullptr);
    SDL_RenderPresent(ren);
  };
  frame();
  uint32_t px = 0;
  SDL_Rect one = {0, 0, 1, 1};
  SDL_RenderReadPixels(ren, &one, SDL_PIXELFORMAT_ABGR8888, &px, 4);
  const double t0 = NowMs();
  for (int i = 0; i < kFrames; ++i) frame();
  SDL_RenderReadPixels(ren, &one, SDL_PIXELFORMAT_ABGR8888, &px, 4);
  return (NowMs() - t0) / kFrames;
}

// A virtual screen of kW x kH for the whole run; the display name, or empty.
// The server picks a free display number itself and writes it to a pipe
// (-displayfd): a number chosen here from the lock files could be taken by
// another program's server in the meantime, and this program would then
// measure on a screen that other windows cover.
std::string StartScreen(pid_t* pid) {
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(kW) + "x" + std::to_string(kH) + "x24";
  char* argv[] = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
                  const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>(screen.c_str()),
                  const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  const int rc = posix_spawnp(pid, "Xvfb", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string number;
  char c = 0;
  while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (rc != 0) return std::string();
  if (number.empty()) {
    kill(*pid, SIGTERM);
    waitpid(*pid, nullptr, 0);
    return std::string();
  }
  return ":" + number;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--sdl-child") == 0) return SdlChild();
  // "start" or "frame" runs that row alone (for profiling one of them).
  const char* only = argc > 1 ? argv[1] : "";
  const bool startRow = std::strcmp(only, "frame") != 0, frameRow = std::strcmp(only, "start") != 0;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  pid_t xvfb = 0;
  const std::string screen = StartScreen(&xvfb);
  if (screen.empty()) {
    std::fprintf(stderr, "bench_window: no virtual screen could be started\n");
    return 1;
  }
  setenv("DISPLAY", screen.c_str(), 1);
  int rc = 0;
  {
    Display* d = XOpenDisplay(nullptr);
    // The watched window can go away between the search and the read (a
    // program's first window may be replaced); X's default handler would end
    // this program then and leave the child running.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const char* bdir = getenv("VELMO_BUILD_DIR");
    char self[4096] = {0};
    readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string selfDir(self);
    selfDir = selfDir.substr(0, selfDir.rfind('/'));
    const std::string editor = bdir ? std::string(bdir) + "/src/app/velmo" : selfDir + "/../src/app/velmo";

    std::printf("bench_window: %d x %d virtual screen, Mesa llvmpipe\n", kW, kH);
    std::vector<double> oursStart, sdlStart;
    for (int run = 0; startRow && run < kRuns; ++run) {
      velmo_test::TempDir home;
      const std::string prog = home.path() + "velmo";
      if (link(editor.c_str(), prog.c_str()) != 0) std::system(("cp '" + editor + "' '" + prog + "'").c_str());
      // The data folder of an earlier run: the program opens as it does for
      // a user who has run it before. An empty folder is not that: the
      // program's first start in it writes out its resources, drafts folder
      // and settings, so one start (not counted) fills it first.
      std::system(("mkdir -p '" + home.path() + ".local/share/velmo'").c_str());
      const std::vector<std::string> henv = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path() + ".config",
                                             "XDG_DATA_HOME=" + home.path() + ".local/share"};
      TimeToFirstFrame(d, {prog}, "plomeVideo", henv);
      const double a = TimeToFirstFrame(d, {prog}, "plomeVideo", henv);
      const double b = TimeToFirstFrame(d, {self, "--sdl-child"}, "sdlAnchor", henv);
      // A run in which either program showed nothing within a minute is
      // left out of both columns and counted.
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "bench_window: run %d: a program showed no frame (%.1f, %.1f)\n", run + 1, a, b);
        continue;
      }
      oursStart.push_back(a);
      sdlStart.push_back(b);
    }
    if (startRow && oursStart.size() < (size_t)kRuns)
      std::printf("exec to first present: %zu of %d runs measured\n", oursStart.size(), kRuns);
    if (startRow && oursStart.empty()) rc = 1;
    if (!oursStart.empty()) Print("exec to first present", Summary(oursStart), Summary(sdlStart));

    // Per frame, both in this process.
    std::vector<uint8_t> a((size_t)kW * kH * 4), b((size_t)kW * kH * 4);
    for (size_t i = 0; i < a.size(); i += 4) {
      a[i] = (uint8_t)(i / 4 % 251), a[i + 1] = 0x40, a[i + 2] = 0x80, a[i + 3] = 0xFF;
      b[i] = 0xFF, b[i + 1] = (uint8_t)(i / 4 % 241), b[i + 2] = 0, b[i + 3] = (uint8_t)(i % 7 ? 0 : 0xC0);
    }
    glfwInit();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    GLFWwindow* win = glfwCreateWindow(kW, kH, "benchCompositor", nullptr, nullptr);
    SDL_Init(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_Window* sw = SDL_CreateWindow("benchSdl", 0, 0, kW, kH, SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN);
    SDL_Renderer* ren = sw ? SDL_CreateRenderer(sw, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    SDL_Texture* t1 =
        ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, kW, kH) : nullptr;
    SDL_Texture* t2 =
        ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, kW, kH) : nullptr;
    if (t2) SDL_SetTextureBlendMode(t2, SDL_BLENDMODE_BLEND);
    if (!win || !t1 || !t2) {
      std::fprintf(stderr, "bench_window: no window for the frame comparison\n");
      rc = 1;
    } else {
      glfwMakeContextCurrent(win);
      glewExperimental = GL_TRUE;
      glewInit();
      glfwSwapInterval(0);
      std::vector<double> ours, sdl;
      // Both windows cover the same part of the screen: each is measured
      // with the other one unmapped, so that its presents reach the screen
      // in full rather than clipped by the window above.
      for (int run = 0; frameRow && run < kRuns; ++run) {
        SDL_HideWindow(sw);
        glfwShowWindow(win);
        glfwPollEvents();
        ours.push_back(CompositorFrames(win, a, b));
        glfwHideWindow(win);
        glfwPollEvents();
        SDL_ShowWindow(sw);
        SDL_PumpEvents();
        sdl.push_back(SdlFrames(ren, t1, t2, a, b));
      }
      if (frameRow) Print("base + overlay A + present", Summary(ours), Summary(sdl));
    }
    if (t1) SDL_DestroyTexture(t1);
    if (t2) SDL_DestroyTexture(t2);
    if (ren) SDL_DestroyRenderer(ren);
    if (sw) SDL_DestroyWindow(sw);
    SDL_Quit();
    if (win) glfwDestroyWindow(win);
    glfwTerminate();
    if (d) XCloseDisplay(d);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return rc;
}
