// The editor window's OpenGL context, made with GLX on a window GLFW makes
// without one. GLFW's own GLX path reads every attribute of every frame-buffer
// configuration the server offers before it chooses (over eight hundred on
// Mesa, each read walking the whole list again): tens of milliseconds of the
// editor's start. Here GLX chooses among the configurations itself and the
// one that draws on the window's visual is taken.
#pragma once

struct GLFWwindow;

// A window of width x height titled `title`, under the window hints the
// caller set (decoration, resizing), with a 3.3 core context current on this
// thread. The context is made here with GLX; GLFW's own GLX path makes it
// when GLX offers no configuration for the window's visual or refuses the
// context. Null when no window could be made.
GLFWwindow* WndCreateContextWindow(int width, int height, const char* title);

// Makes the window's context current on this thread again where it is not.
// GLFW knows nothing of a context made here: a window GLFW makes on this
// thread afterwards (the monitor's canvas) leaves this thread without one.
void WndMakeCurrent(GLFWwindow* window);

// Shows the back buffer of a window made either way.
void WndSwapBuffers(GLFWwindow* window);

// Releases the window's context from this thread, and destroys it when it
// was made here; the window stays for the caller to destroy.
void WndReleaseContext(GLFWwindow* window);
