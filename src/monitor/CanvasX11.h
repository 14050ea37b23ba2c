// The one place where the monitor talks to X11 directly: the canvas window
// is a GLFW window that is made a child of the main window (or a top-level
// window again) and moved inside it. GLFW offers no child windows, so these
// few calls work on the X window behind each GLFW window.
#pragma once
#include <cstdint>

struct GLFWwindow;

// Makes `child` a child of `parent` at (x, y) in the parent's pixels, or a
// top-level window at (x, y) on the screen when `parent` is null. 0, or
// 0x80100008 without an X display or window.
int32_t CanvasX11Reparent(GLFWwindow* child, GLFWwindow* parent, int32_t x, int32_t y);
// Moves and sizes the window (in its parent's pixels); sizes below 1 are
// raised to 1.
int32_t CanvasX11MoveResize(GLFWwindow* window, int32_t x, int32_t y, int32_t width, int32_t height);
// Maps or unmaps the window. GLFW's own show waits for the window to
// become visible, which a child of a hidden window never does.
int32_t CanvasX11Show(GLFWwindow* window, bool shown);
// Puts the window above its siblings.
int32_t CanvasX11Raise(GLFWwindow* window);
// Position of the window inside its parent (or on the screen), and its size.
int32_t CanvasX11GetGeometry(GLFWwindow* window, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// Flushes the requests to the server and waits until it handled them.
void CanvasX11Sync();
