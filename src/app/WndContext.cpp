/*
 * Gives the editor window an OpenGL 3.3 core context made directly with GLX, falling back to
 * GLFW's own context when GLX cannot provide one. WndCreateContextWindow records the window and
 * context it made in two file-level globals. The other three functions compare their window
 * against that global to choose between GLX calls and GLFW calls. Call order is create, then
 * make-current and swap each frame, then release before the caller destroys the window.
 */
#include "app/WndContext.h"

#define GLFW_INCLUDE_NONE
#include <GL/glx.h>
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <cstring>

namespace {

// Reset just before the context request; any non-zero count afterwards means GLX refused the
// context.
int g_nGlxErrors = 0;
int CountGlxError(Display*, XErrorEvent*) {
  ++g_nGlxErrors;
  return 0;
}

// Accepts only whole space-separated names. For example, "GLX_EXT_swap_control" found inside
// "GLX_EXT_swap_control_tear" is rejected because the next character is '_', and the search
// resumes n characters later.
bool HasGlxExtension(Display* display, int screen, const char* name) {
  const char* list = glXQueryExtensionsString(display, screen);
  const size_t n = std::strlen(name);
  for (const char* p = list; p && (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

// A failed query reads as 0.
int Attrib(Display* display, GLXFBConfig config, int name) {
  int value = 0;
  return glXGetFBConfigAttrib(display, config, name, &value) == Success ? value : 0;
}

// The first configuration in GLX's own order that draws on `visual`, double
// buffered, with 8-bit colour channels, 24 depth and 8 stencil bits: what
// GLFW's default hints ask for.
GLXFBConfig ChooseConfig(Display* display, int screen, VisualID visual) {
  static const int kWant[] = {GLX_X_RENDERABLE, True,         GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,     GLX_DOUBLEBUFFER, True,           GLX_RED_SIZE,   8,
                              GLX_GREEN_SIZE,   8,            GLX_BLUE_SIZE,     8,              GLX_DEPTH_SIZE,
                              24,               GLX_STENCIL_SIZE, 8,              None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, kWant, &count);
  GLXFBConfig chosen = nullptr;
  // Stops at the first match, so GLX's own preference order decides among the matching
  // configurations.
  for (int i = 0; i < count && !chosen; ++i)
    if ((VisualID)Attrib(display, configs[i], GLX_VISUAL_ID) == visual) chosen = configs[i];
  if (configs) XFree(configs);
  return chosen;
}

// A 3.3 core context on the window, current on this thread; null when GLX
// offers none for its visual.
GLXContext MakeGlxContext(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  const Window xwindow = glfwGetX11Window(window);
  XWindowAttributes attrs;
  if (!display || !xwindow || !XGetWindowAttributes(display, xwindow, &attrs)) return nullptr;
  // Configurations are searched on the screen that holds the window, not the default screen.
  const int screen = XScreenNumberOfScreen(attrs.screen);
  if (!HasGlxExtension(display, screen, "GLX_ARB_create_context_profile")) return nullptr;
  const auto create = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
      glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
  // Without glXCreateContextAttribsARB no configuration is chosen, so the function returns null
  // and the GLFW fallback runs.
  const GLXFBConfig config = create ? ChooseConfig(display, screen, XVisualIDFromVisual(attrs.visual)) : nullptr;
  if (!config) return nullptr;
  static const int kContext[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                 GLX_CONTEXT_PROFILE_MASK_ARB,  GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
  // A refused context comes as an X error: counted here instead of ending
  // the process in Xlib's default handler.
  g_nGlxErrors = 0;
  XErrorHandler previous = XSetErrorHandler(CountGlxError);
  // Arguments are no shared context and a direct-rendering request.
  GLXContext context = create(display, config, nullptr, True, kContext);
  // Forces any error from the creation request to arrive while the counting handler is still
  // installed.
  XSync(display, False);
  if (context && (g_nGlxErrors || !glXMakeCurrent(display, xwindow, context))) {
    glXDestroyContext(display, context);
    context = nullptr;
  }
  // A second sync catches errors from the make-current or destroy calls before the previous
  // handler is restored.
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!context) return nullptr;
  // The interface paces itself: no wait for the display's refresh.
  if (HasGlxExtension(display, screen, "GLX_EXT_swap_control")) {
    const auto interval = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
    if (interval) interval(display, xwindow, 0);
  } else if (HasGlxExtension(display, screen, "GLX_MESA_swap_control")) {
    const auto interval = reinterpret_cast<PFNGLXSWAPINTERVALMESAPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
    if (interval) interval(0);
  }
  return context;
}

// The one window whose context was made here, and that context.
GLFWwindow* g_pWindow = nullptr;
GLXContext g_context = nullptr;

}  // namespace

GLFWwindow* WndCreateContextWindow(int width, int height, const char* title) {
  // With no client API GLFW makes no context of its own. The hint is restored right after so the
  // fallback and any later windows get GLFW contexts again.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  GLFWwindow* window = glfwCreateWindow(width, height, title, nullptr, nullptr);
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  if (window) {
    if (GLXContext made = MakeGlxContext(window)) {
      g_pWindow = window;
      g_context = made;
      return window;
    }
    // A window created without a client API cannot take a GLFW context, so the fallback creates a
    // fresh window under the restored hint.
    glfwDestroyWindow(window);
  }
  window = glfwCreateWindow(width, height, title, nullptr, nullptr);
  if (window) {
    glfwMakeContextCurrent(window);
    // Turns off refresh-wait, matching the GLX path's swap interval of 0.
    glfwSwapInterval(0);
  }
  return window;
}

void WndMakeCurrent(GLFWwindow* window) {
  if (!window) return;
  // Windows not made here rely on GLFW's own current-context tracking.
  if (window != g_pWindow) {
    if (glfwGetCurrentContext() != window) glfwMakeContextCurrent(window);
  } else if (glXGetCurrentContext() != g_context) {
    glXMakeCurrent(glfwGetX11Display(), glfwGetX11Window(window), g_context);
  }
}

void WndSwapBuffers(GLFWwindow* window) {
  if (!window) return;
  if (window == g_pWindow)
    glXSwapBuffers(glfwGetX11Display(), glfwGetX11Window(window));
  else
    glfwSwapBuffers(window);
}

void WndReleaseContext(GLFWwindow* window) {
  if (!window) return;
  // GLFW owns that window's context and destroys it with the window, so here it is only released.
  if (window != g_pWindow) {
    glfwMakeContextCurrent(nullptr);
    return;
  }
  Display* display = glfwGetX11Display();
  glXMakeCurrent(display, None, nullptr);
  glXDestroyContext(display, g_context);
  // Clearing both globals lets a later WndCreateContextWindow take the GLX path again.
  g_pWindow = nullptr;
  g_context = nullptr;
}
