// An OpenGL 3.3 core context for tests: a hidden GLFW window whose context is
// current on the creating thread, with GLEW initialised. The test runner starts
// Xvfb when there is no display, so this works on a machine without a screen.
#pragma once
#include <GL/glew.h>

struct GLFWwindow;

namespace velmo_test {

class GLContext {
 public:
  GLContext(int width = 64, int height = 64);
  ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  bool ok() const { return window_ != nullptr; }
  void MakeCurrent();
  GLFWwindow* window() const { return window_; }

 private:
  GLFWwindow* window_ = nullptr;
};

// Reads back one RGBA pixel of the bound read framebuffer.
void ReadPixelRGBA(int x, int y, unsigned char out[4]);

}  // namespace velmo_test
