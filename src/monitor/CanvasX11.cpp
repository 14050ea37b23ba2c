/*
 * Thin wrappers over Xlib for the X window behind a GLFW window. Each function resolves the
 * display and window through Native and returns kErrState when either is missing. It then issues
 * its request and flushes it, so the change reaches the server without waiting for the next
 * event-loop pass. CanvasX11Sync also waits until the server has handled every request.
 */
#include "monitor/CanvasX11.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "core/Result.h"

using namespace qor;

namespace {

// A null GLFW window gives window 0; glfwGetX11Display returns null when GLFW does not run on X11.
bool Native(GLFWwindow* window, Display** dpy, Window* win) {
  *dpy = glfwGetX11Display();
  *win = window ? glfwGetX11Window(window) : 0;
  return *dpy && *win;
}

}  // namespace

int32_t CanvasX11Reparent(GLFWwindow* child, GLFWwindow* parent, int32_t x, int32_t y) {
  Display* dpy = nullptr;
  Window win = 0;
  if (!Native(child, &dpy, &win)) return kErrState;
  // A null parent means the root window of the default screen, which makes the child a top-level
  // window again.
  Window target = parent ? glfwGetX11Window(parent) : DefaultRootWindow(dpy);
  if (!target) return kErrState;
  XReparentWindow(dpy, win, target, x, y);
  XFlush(dpy);
  return 0;
}

int32_t CanvasX11MoveResize(GLFWwindow* window, int32_t x, int32_t y, int32_t width, int32_t height) {
  Display* dpy = nullptr;
  Window win = 0;
  if (!Native(window, &dpy, &win)) return kErrState;
  // X window sizes are unsigned and must be nonzero, so a width of 0 or -5 becomes 1.
  XMoveResizeWindow(dpy, win, x, y, (unsigned)(width < 1 ? 1 : width), (unsigned)(height < 1 ? 1 : height));
  XFlush(dpy);
  return 0;
}

int32_t CanvasX11Show(GLFWwindow* window, bool shown) {
  Display* dpy = nullptr;
  Window win = 0;
  if (!Native(window, &dpy, &win)) return kErrState;
  if (shown)
    XMapWindow(dpy, win);
  else
    XUnmapWindow(dpy, win);
  XFlush(dpy);
  return 0;
}

int32_t CanvasX11Raise(GLFWwindow* window) {
  Display* dpy = nullptr;
  Window win = 0;
  if (!Native(window, &dpy, &win)) return kErrState;
  XRaiseWindow(dpy, win);
  XFlush(dpy);
  return 0;
}

int32_t CanvasX11GetGeometry(GLFWwindow* window, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  Display* dpy = nullptr;
  Window win = 0;
  if (!Native(window, &dpy, &win)) return kErrState;
  Window root = 0;
  int gx = 0, gy = 0;
  unsigned gw = 0, gh = 0, border = 0, depth = 0;
  // XGetGeometry returns 0 on failure, which is reported as kErrFailed; the position is relative
  // to the parent, and null output pointers are skipped.
  if (!XGetGeometry(dpy, win, &root, &gx, &gy, &gw, &gh, &border, &depth)) return kErrFailed;
  if (x) *x = gx;
  if (y) *y = gy;
  if (width) *width = (int32_t)gw;
  if (height) *height = (int32_t)gh;
  return 0;
}

void CanvasX11Sync() {
  if (Display* dpy = glfwGetX11Display()) XSync(dpy, False);
}
