// An OpenGL 3.3 core context for tests: a hidden GLFW window whose context is
// current on the creating thread, with GLEW initialised. The test runner starts
// Xvfb when there is no display, so this works on a machine without a screen.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <vector>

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

// Takes GLFW down at the end of a test program: every window and context
// still open, the display connection, and with them the GL driver's threads.
// The shared main calls it after the tests; a later GLContext starts GLFW
// again.
void ShutdownGL();

// Reads back one RGBA pixel of the bound read framebuffer.
void ReadPixelRGBA(int x, int y, unsigned char out[4]);

// A new RGBA8 texture of width x height filled from `pixels` (storage only
// when null), sampled with `filter` and clamped at the edges; left unbound.
GLuint MakeRgbaTexture(int width, int height, const void* pixels, GLint filter);

// An RGBA8 texture of w x h attached to a new framebuffer, which is left
// bound for drawing and reading and cleared to the colour given. Both go
// with the object (the default framebuffer is bound again).
class FramebufferTarget {
 public:
  FramebufferTarget(int w, int h, float r = 0, float g = 0, float b = 0, float a = 0);
  ~FramebufferTarget();
  FramebufferTarget(const FramebufferTarget&) = delete;
  FramebufferTarget& operator=(const FramebufferTarget&) = delete;

  bool Complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }
  // RGBA rows as GL stores them: row 0 is the framebuffer's bottom row.
  std::vector<uint8_t> Read() const;
  // One pixel in picture rows: row 0 is the top of the picture.
  void Pixel(int x, int rowFromTop, unsigned char out[4]) const { ReadPixelRGBA(x, h_ - 1 - rowFromTop, out); }

 private:
  int w_, h_;
  GLuint tex_ = 0, fbo_ = 0;
};

}  // namespace velmo_test
