// Window geometry and key mapping of the editor shell, and the compositor's
// layers read back from the GL context.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/TestGL.h"
#include "view/ViewTestUtil.h"
#include "app/ViewWin.h"
#include "app/WndEditor.h"
#include "render/ViewRnd.h"
#include "app/WndRender.h"
#include "core/Result.h"
#include "app/WindowShow.h"
#include "app/WndContext.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <GL/glx.h>

TEST(Window, SizesFromWorkAreaAndScale) {
  struct Case {
    int workW, workH;
    float sx, sy;
    int viewW, viewH, pixW, pixH;
  } cases[] = {
      {1920, 1040, 1.0f, 1.0f, 1920, 1040, 1920, 1039},
      {2560, 1400, 1.25f, 1.25f, 2048, 1120, 2560, 1400},
  };
  for (const Case& c : cases) {
    int32_t vw, vh, pw, ph;
    CWndEditor::ComputeSizes(c.workW, c.workH, c.sx, c.sy, &vw, &vh, &pw, &ph);
    EXPECT_EQ(vw, c.viewW);
    EXPECT_EQ(vh, c.viewH);
    EXPECT_EQ(pw, c.pixW);
    EXPECT_EQ(ph, c.pixH);
  }
}

// The editor shows its window during its start. A window manager's kill in
// that moment destroys the window first: the show must come back (GLFW's own
// show waits for ever for the window to become visible).
TEST(Window, ShowingAWindowDestroyedFromOutsideComesBack) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!glfwInit()) _exit(2);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "gone", nullptr, nullptr);
    Display* other = XOpenDisplay(nullptr);
    if (!window || !other) _exit(2);
    XDestroyWindow(other, glfwGetX11Window(window));
    XSync(other, False);
    XSync(glfwGetX11Display(), False);  // its notice now waits in the window's queue
    ShowEditorWindow(window);
    _exit(0);
  }
  int status = -1;
  for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; i++) usleep(50000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "showing the destroyed window did not come back within 10 s";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// The editor's window takes its context from GLX apart from GLFW. A window
// GLFW makes afterwards on the same thread (the monitor's canvas) leaves the
// thread without a current context, since GLFW only restores contexts it
// made; the compositor makes its own current again before it draws, and the
// swap shows the picture in the window.
TEST(Window, ContextMadeApartFromGlfwComesBackAfterAnotherWindowAndPresents) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!glfwInit()) _exit(10);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = WndCreateContextWindow(48, 32, "context");
    if (!window) _exit(11);
    if (glfwGetWindowAttrib(window, GLFW_CLIENT_API) != GLFW_NO_API) _exit(12);  // GLFW's path was taken
    GLXContext mine = glXGetCurrentContext();
    int major = 0, minor = 0;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!mine || !version || sscanf(version, "%d.%d", &major, &minor) != 2 || major * 10 + minor < 33) _exit(13);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* canvas = glfwCreateWindow(16, 16, "canvas", nullptr, nullptr);
    if (!canvas) _exit(14);
    if (glXGetCurrentContext() == mine) _exit(15);  // GLFW kept it after all: the test shows nothing
    WndMakeCurrent(window);
    if (glXGetCurrentContext() != mine) _exit(16);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    WndSwapBuffers(window);
    glFinish();
    Display* display = glfwGetX11Display();
    XSync(display, False);
    XImage* image = XGetImage(display, glfwGetX11Window(window), 20, 10, 1, 1, AllPlanes, ZPixmap);
    if (!image) _exit(17);
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    if (pixel != 0xFF8000 && pixel != 0xFF7F00) _exit(18);
    WndReleaseContext(window);
    if (glXGetCurrentContext() != nullptr) _exit(19);
    glfwDestroyWindow(canvas);
    glfwDestroyWindow(window);
    glfwTerminate();
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the step numbered in the test failed";
}

TEST(Window, KeyMapping) {
  struct Case {
    int key, action, mods, outKey, outAction;
  } cases[] = {
      {GLFW_KEY_A, GLFW_PRESS, GLFW_MOD_SHIFT, 65, 1},
      {GLFW_KEY_A, GLFW_PRESS, 0, 97, 1},
      {GLFW_KEY_Z, GLFW_RELEASE, 0, 122, 2},
      {GLFW_KEY_F2, GLFW_REPEAT, 0, GLFW_KEY_F2, 3},
  };
  for (const Case& c : cases) {
    int32_t k, a;
    CWndEditor::MapKey(c.key, c.action, c.mods, &k, &a);
    EXPECT_EQ(k, c.outKey);
    EXPECT_EQ(a, c.outAction);
  }
}

namespace {
// Reads the texture's pixel (x, row from the top of the layer).
void LayerPixel(GLuint tex, int /*h*/, int x, int rowFromTop, unsigned char out[4]) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  // The compositor keeps layer rows top-down: texture row 0 is the top.
  velmo_test::ReadPixelRGBA(x, rowFromTop, out);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
}

qorRenderFrame Record(int plane, uint8_t* pixels, int w, int h, int l, int t, int r, int b) {
  qorRenderFrame f;
  f.planes[plane] = pixels;
  if (plane < 3)
    f.lineSize[plane] = w * 4;
  else
    f.prepMode = w * 4;
  f.width = w;
  f.height = h;
  f.viewport[0] = l;
  f.viewport[1] = t;
  f.viewport[2] = r;
  f.viewport[3] = b;
  f.dstRect.left = 0;
  f.dstRect.top = 0;
  return f;
}
}  // namespace

TEST(Compositor, LayersKeepWhatRecordsDoNotCover) {
  velmo_test::GLContext gl;
  ASSERT_TRUE(gl.ok());
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  {
    CWndRender r(nullptr);
    r.Resize(64, 32, 1.0f, 1.0f);
    ASSERT_EQ(r.Init(), 0);
    std::vector<uint8_t> red(64 * 32 * 4), blue(32 * 32 * 4);
    for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
    for (size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = 255, blue[i + 3] = 255;
    qorRenderFrame full = Record(0, red.data(), 64, 32, 0, 0, 64, 32);
    EXPECT_EQ(r.DrawLayer(&full), 0);
    qorRenderFrame half = Record(0, blue.data(), 32, 32, 32, 0, 64, 32);
    EXPECT_EQ(r.DrawLayer(&half), 0);
    unsigned char px[4];
    LayerPixel(r.LayerTexture(CWndRender::kBase), 32, 5, 5, px);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[2], 0);
    LayerPixel(r.LayerTexture(CWndRender::kBase), 32, 50, 5, px);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[2], 255);

    // An overlay is made by its first picture: clearing one that holds
    // nothing makes nothing.
    EXPECT_EQ(r.LayerTexture(CWndRender::kOverlayA), 0u);
    qorRenderFrame early = Record(1, red.data(), 0, 0, 0, 0, 16, 16);
    EXPECT_EQ(r.DrawLayer(&early), qor::kAgain);
    EXPECT_EQ(r.LayerTexture(CWndRender::kOverlayA), 0u);

    // Overlay A: a picture, then a record of width 0 clears its rectangle.
    qorRenderFrame ov = Record(1, red.data(), 64, 32, 0, 0, 64, 32);
    EXPECT_EQ(r.DrawLayer(&ov), 0);
    qorRenderFrame clr = Record(1, red.data(), 0, 0, 0, 0, 16, 16);
    EXPECT_EQ(r.DrawLayer(&clr), qor::kAgain);
    LayerPixel(r.LayerTexture(CWndRender::kOverlayA), 32, 4, 4, px);
    EXPECT_EQ(px[3], 0);
    LayerPixel(r.LayerTexture(CWndRender::kOverlayA), 32, 40, 20, px);
    EXPECT_EQ(px[3], 255);

    // Drag layer: made by a picture, removed by an empty record.
    qorRenderFrame drag = Record(3, blue.data(), 32, 32, 0, 0, 32, 32);
    EXPECT_EQ(r.DrawLayer(&drag), 0);
    EXPECT_NE(r.LayerTexture(CWndRender::kDrag), 0u);
    qorRenderFrame nodrag = Record(3, blue.data(), 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(r.DrawLayer(&nodrag), qor::kAgain);
    EXPECT_EQ(r.LayerTexture(CWndRender::kDrag), 0u);

    // A zoom record resizes only the base layer.
    r.Resize(1600, 900, 1.0f, 1.0f);
    qorRenderFrame zoom;
    zoom.dstRect.left = 1.25f;
    zoom.dstRect.top = 1.25f;
    EXPECT_EQ(r.DrawLayer(&zoom), 0);
    EXPECT_EQ(r.BaseWidth(), 1280);
    EXPECT_EQ(r.BaseHeight(), 720);
    EXPECT_EQ(r.PixelWidth(), 1600);
    EXPECT_EQ(r.PixelHeight(), 900);
    EXPECT_EQ(r.LayerTexture(CWndRender::kOverlayA), 0u);  // its picture went with the size
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
  glDeleteVertexArrays(1, &vao);
}

namespace {
// A picture whose top half is red and bottom half blue, opaque.
std::vector<uint8_t> TopRedBottomBlue(int w, int h) {
  std::vector<uint8_t> p((size_t)w * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[((size_t)y * w + x) * 4];
      px[y < h / 2 ? 0 : 2] = 255;
      px[3] = 255;
    }
  return p;
}
// The presented window's pixel, row counted from the top.
void WindowPixel(int h, int x, int rowFromTop, unsigned char out[4]) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  velmo_test::ReadPixelRGBA(x, h - 1 - rowFromTop, out);
}
}  // namespace

// A picture reaches the window upright and in place whether it fills its
// rectangle 1:1 (copied into the layer), is scaled to it, or comes as a
// texture; the same for an overlay over the base.
TEST(Compositor, PresentsPicturesUprightWhetherCopiedScaledOrGivenAsTexture) {
  const int W = 64, H = 32;
  velmo_test::GLContext gl(W, H);
  ASSERT_TRUE(gl.ok());
  GLuint vao = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  const std::vector<uint8_t> full = TopRedBottomBlue(W, H), half = TopRedBottomBlue(W / 2, H / 2);
  const GLuint given = velmo_test::MakeRgbaTexture(W, H, full.data(), GL_LINEAR);
  std::vector<uint8_t> green(16 * 8 * 4, 0);
  for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = 255, green[i + 3] = 255;
  enum Source { kCopied, kScaled, kTexture };
  for (Source src : {kCopied, kScaled, kTexture}) {
    SCOPED_TRACE(src);
    CWndRender r(nullptr);
    r.Resize(W, H, 1.0f, 1.0f);
    ASSERT_EQ(r.Init(), 0);
    qorRenderFrame base = src == kScaled ? Record(0, const_cast<uint8_t*>(half.data()), W / 2, H / 2, 0, 0, W, H)
                                         : Record(0, const_cast<uint8_t*>(full.data()), W, H, 0, 0, W, H);
    if (src == kTexture) base.inTexture = given;
    EXPECT_EQ(r.DrawLayer(&base), 0);
    // Overlay A: a 16 x 8 green picture at (8, 4) and the same scaled from
    // 8 x 4 to the rectangle (40, 20) - (56, 28).
    qorRenderFrame one = Record(1, green.data(), 16, 8, 8, 4, 24, 12);
    EXPECT_EQ(r.DrawLayer(&one), 0);
    qorRenderFrame scaled = Record(1, green.data(), 8, 4, 40, 20, 56, 28);
    scaled.lineSize[1] = 16 * 4;
    EXPECT_EQ(r.DrawLayer(&scaled), 0);
    r.Present();
    struct Probe {
      int x, row;
      uint8_t rgb[3];
    } probes[] = {
        {2, 2, {255, 0, 0}},   {60, 2, {255, 0, 0}},  {2, 29, {0, 0, 255}},  {60, 29, {0, 0, 255}},
        {10, 5, {0, 255, 0}},  {23, 11, {0, 255, 0}}, {30, 5, {255, 0, 0}},  {41, 21, {0, 255, 0}},
        {55, 27, {0, 255, 0}}, {38, 24, {0, 0, 255}}, {48, 30, {0, 0, 255}},
    };
    for (const Probe& p : probes) {
      unsigned char px[4];
      WindowPixel(H, p.x, p.row, px);
      EXPECT_EQ(px[0], p.rgb[0]) << p.x << "," << p.row;
      EXPECT_EQ(px[1], p.rgb[1]) << p.x << "," << p.row;
      EXPECT_EQ(px[2], p.rgb[2]) << p.x << "," << p.row;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
  glDeleteTextures(1, &given);
  glDeleteVertexArrays(1, &vao);
}

namespace {
struct FrameSink {
  int calls = 0;
  int width = 0, height = 0, flag = 0;
  uint32_t firstPixel = 0;
};
int32_t Sink(void* user, qorRenderFrame* f, int32_t flag) {
  auto* s = static_cast<FrameSink*>(user);
  if (!f->planes[0]) return 0;  // overlay records
  ++s->calls;
  s->width = f->width;
  s->height = f->height;
  s->flag = flag;
  std::memcpy(&s->firstPixel, f->planes[0], 4);
  return 0;
}
}  // namespace

TEST(RootView, RegisteredFactoryGivesTheMainViewThatPresents) {
  velmo_test::ViewEnv env;
  velmo_test::GLContext gl(800, 600);
  ASSERT_TRUE(gl.ok());
  RegisterViewWin();
  qorViewRndModule rec;
  ASSERT_EQ(qorCreateViewRnd(&rec, gl.window()), 0);
  ASSERT_NE(rec.handle, nullptr);
  FrameSink sink;
  EXPECT_EQ(rec.SetFrameCallback(rec.handle, &sink, Sink), 0);
  EXPECT_EQ(rec.OpenLastDraft(rec.handle, nullptr, nullptr, 2), 0);
  EXPECT_EQ(rec.Start(rec.handle, "res/json/qorView_Main.json", 0, 1.0f, 1.0f), 0);
  EXPECT_GE(sink.calls, 1);
  EXPECT_EQ(sink.width, 800);
  EXPECT_EQ(sink.height, 600);
  EXPECT_EQ(sink.flag & 0xFF, 1);
  const uint8_t topBar[4] = {0x1B, 0x1B, 0x1F, 0xFF};
  EXPECT_EQ(std::memcmp(&sink.firstPixel, topBar, 4), 0);
  // A refresh presents the whole interface again.
  const int before = sink.calls;
  EXPECT_EQ(rec.Step(rec.handle, 100), 0);
  EXPECT_EQ(sink.calls, before + 1);
  EXPECT_EQ(rec.Resize(rec.handle, 900, 400), qor::kErrArg);  // below the minimum height
  EXPECT_EQ(qorDestroyViewRnd(&rec), 0);
  SetViewRootFactory(nullptr);
}
