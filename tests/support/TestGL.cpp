#include "support/TestGL.h"

#include <GLFW/glfw3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/TestProcess.h"

namespace velmo_test {

namespace {
std::mutex g_glfwMu;
bool g_glfwUp = false;

// A busy X server may refuse a connection for a moment (a client that
// connects while the server takes its last client down is dropped), so
// GLFW gets a few tries spread over some seconds before a test gives up.
// glfwInit is asked every time: it answers at once when GLFW is up, and
// starts it again after a test of its own took it down.
bool InitGlfwLocked() {
  g_glfwUp = false;
  for (int attempt = 0; attempt < 8 && !g_glfwUp; ++attempt) {
    if (attempt > 0) usleep(250000 * attempt);
    g_glfwUp = glfwInit() == GLFW_TRUE;
  }
  if (!g_glfwUp) std::fprintf(stderr, "GLContext: glfwInit failed (no display?)\n");
  return g_glfwUp;
}
}  // namespace

void ShutdownGL() {
  std::lock_guard<std::mutex> lock(g_glfwMu);
  if (!g_glfwUp) return;
  PinGraphicsDrivers();
  // Only a thread that made a context current can drop it; glfwTerminate
  // destroys every window that is left.
  glfwTerminate();
  g_glfwUp = false;
}

GLContext::GLContext(int width, int height) {
  std::lock_guard<std::mutex> lock(g_glfwMu);
  if (!InitGlfwLocked()) return;
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  window_ = glfwCreateWindow(width, height, "velmo-test", nullptr, nullptr);
  if (!window_) {
    std::fprintf(stderr, "GLContext: cannot create a 3.3 core context\n");
    return;
  }
  glfwMakeContextCurrent(window_);
  glewExperimental = GL_TRUE;
  GLenum err = glewInit();
  // GLEW may leave GL_INVALID_ENUM behind in a core context; clear it.
  while (glGetError() != GL_NO_ERROR) {
  }
  if (err != GLEW_OK) {
    std::fprintf(stderr, "GLContext: glewInit failed\n");
    glfwDestroyWindow(window_);
    window_ = nullptr;
  }
}

GLContext::~GLContext() {
  std::lock_guard<std::mutex> lock(g_glfwMu);
  if (window_) {
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window_);
  }
  // GLFW stays initialised until the shared main ends (ShutdownGL):
  // terminating and re-initialising it per test is slow on Mesa.
}

void GLContext::MakeCurrent() {
  if (window_) glfwMakeContextCurrent(window_);
}

void ReadPixelRGBA(int x, int y, unsigned char out[4]) {
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

FramebufferTarget::FramebufferTarget(int w, int h, float r, float g, float b, float a) : w_(w), h_(h) {
  glGenTextures(1, &tex_);
  glBindTexture(GL_TEXTURE_2D, tex_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex_, 0);
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
}

FramebufferTarget::~FramebufferTarget() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo_);
  glDeleteTextures(1, &tex_);
}

std::vector<uint8_t> FramebufferTarget::Read() const {
  std::vector<uint8_t> px((size_t)w_ * h_ * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  return px;
}

GLuint MakeRgbaTexture(int width, int height, const void* pixels, GLint filter) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

}  // namespace velmo_test
