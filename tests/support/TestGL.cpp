#include "support/TestGL.h"

#include <GLFW/glfw3.h>
#include <cstdio>
#include <mutex>

namespace velmo_test {

namespace {
std::mutex g_glfwMu;
int g_glfwUsers = 0;
}  // namespace

GLContext::GLContext(int width, int height) {
  std::lock_guard<std::mutex> lock(g_glfwMu);
  if (g_glfwUsers == 0 && !glfwInit()) {
    std::fprintf(stderr, "GLContext: glfwInit failed (no display?)\n");
    return;
  }
  ++g_glfwUsers;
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
  // GLFW stays initialised for the rest of the process: terminating and
  // re-initialising it per test is slow on Mesa and gains nothing.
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
