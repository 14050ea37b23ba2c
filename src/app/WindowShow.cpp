#include "app/WindowShow.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <unistd.h>

void ShowEditorWindow(GLFWwindow* window) {
  if (!window) return;
  Display* dpy = glfwGetX11Display();
  const Window w = glfwGetX11Window(window);
  if (!dpy || !w) return;
  XWindowAttributes wa;
  // A window destroyed from outside answers with an error (ignored by the
  // editor's handler) and no attributes.
  if (!XGetWindowAttributes(dpy, w, &wa) || wa.map_state == IsViewable) return;
  XMapWindow(dpy, w);
  XFlush(dpy);
  // Focusing right after works once the window is visible: wait for that up
  // to 100 ms, as a window manager may map it later.
  XEvent ev;
  for (int i = 0; i < 20; ++i) {
    if (XCheckTypedWindowEvent(dpy, w, VisibilityNotify, &ev)) return;
    usleep(5000);
  }
}
