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

}  // namespace velmo_test
