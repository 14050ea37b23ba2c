#include "app/WndEditor.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "app/AppEntry.h"
#include "app/ViewWin.h"
#include "app/WndContext.h"
#include "app/WndRender.h"
#include "core/BaseLog.h"
#include "core/MediaLibs.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "render/ViewRnd.h"

// Xlib last: its macros (None, Status, Bool) clash with names above.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>

namespace {
CWndEditor* EditorOf(GLFWwindow* w) {
  auto* e = static_cast<CWndEditor*>(glfwGetWindowUserPointer(w));
  return (e && e->Module()->handle) ? e : nullptr;
}
void CbKey(GLFWwindow* w, int k, int s, int a, int m) {
  if (auto* e = EditorOf(w)) e->OnKey(k, s, a, m);
}
void CbChar(GLFWwindow* w, unsigned int c) {
  if (auto* e = EditorOf(w)) e->OnChar(c);
}
void CbSize(GLFWwindow* w, int x, int y) {
  if (auto* e = EditorOf(w)) e->OnSize(x, y);
}
void CbPos(GLFWwindow* w, int x, int y) {
  if (auto* e = EditorOf(w)) e->OnPos(x, y);
}
void CbButton(GLFWwindow* w, int b, int a, int m) {
  if (auto* e = EditorOf(w)) e->OnMouseButton(b, a, m);
}
void CbScroll(GLFWwindow* w, double x, double y) {
  if (auto* e = EditorOf(w)) e->OnScroll(x, y);
}
void CbCursor(GLFWwindow* w, double x, double y) {
  // The position is kept even before the interface exists: GLFW reports a
  // position only when it changed, so one dropped here would be missing
  // for the buttons that follow.
  auto* e = static_cast<CWndEditor*>(glfwGetWindowUserPointer(w));
  if (!e) return;
  e->NotePointer(x, y);
  if (e->Module()->handle) e->OnCursorPos(x, y);
}
void CbRefresh(GLFWwindow* w) {
  if (auto* e = EditorOf(w)) e->OnRefresh();
}
void CbMax(GLFWwindow* w, int m) {
  if (auto* e = EditorOf(w)) e->OnMaximize(m);
}
void CbDrop(GLFWwindow* w, int n, const char** p) {
  if (auto* e = EditorOf(w)) e->OnDrop(n, p);
}
// Never takes an event out of the queue: only looks at each.
Bool NoteQueued(Display*, XEvent* e, XPointer self) {
  unsigned long time = 0;
  unsigned int button = 0;
  switch (e->type) {
    case ButtonPress:
    case ButtonRelease:
      time = e->xbutton.time, button = e->xbutton.button;
      break;
    case MotionNotify:
      time = e->xmotion.time;
      break;
    case KeyPress:
    case KeyRelease:
      time = e->xkey.time;
      break;
    default:
      return False;
  }
  reinterpret_cast<CWndEditor*>(self)->NoteQueuedEvent(e->type, e->xany.window, button, time);
  return False;
}
void CbError(int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text ? text : ""); }
int32_t FrameCallback(void* user, qorRenderFrame* frame, int32_t flag) {
  return static_cast<CWndEditor*>(user)->OnViewFrame(frame, (uint8_t)(flag & 0xFF), flag);
}

// The running editor, for the display connection's handlers (which may run
// on the canvas thread too).
std::atomic<CWndEditor*> g_pRunning{nullptr};
// Set by the first thread that finds the connection gone.
std::atomic<bool> g_bConnectionLost{false};

// Protocol errors (a request on a window that another client destroyed a
// moment ago) are not fatal to the editor; Xlib's default handler would end
// the process without saving. GLFW puts the default back after its own
// checks, so the loop installs this one on every pass.
int XErrorIgnored(Display*, XErrorEvent* e) {
  static int reported = 0;
  if (reported++ < 5) std::fprintf(stderr, "X error %d (request %d) ignored\n", e->error_code, e->request_code);
  return 0;
}

// The server closed the connection: nothing can be drawn any more, but the
// user's work is saved as a quit saves it before the process ends.
// Every thread with requests in flight (the interface loop, the canvas
// thread) ends up here. The first one saves and ends the process; the others
// wait for that, as their own exit would end the process in the middle of
// the save. A save that never ends still lets the process go after a while.
int XConnectionLost(Display*) {
  if (g_bConnectionLost.exchange(true)) {
    sleep(20);
    _exit(0);
  }
  if (CWndEditor* running = g_pRunning.load()) running->OnConnectionLost();
  _exit(0);
}
}  // namespace

CWndEditor::CWndEditor(void* instance, const char* /*cmdLine*/, int32_t /*flag*/) : m_pInstance(instance) {}

CWndEditor::~CWndEditor() {
  delete m_pRender;
  m_pRender = nullptr;
}

void CWndEditor::ComputeSizes(int32_t workW, int32_t workH, float sx, float sy, int32_t* viewW, int32_t* viewH,
                              int32_t* pixW, int32_t* pixH) {
  *viewW = (int32_t)(workW / sx);
  *viewH = (int32_t)(workH / sy);
  *pixW = (int32_t)(*viewW * sx);
  *pixH = (int32_t)(*viewH * sy);
  if (workH - *viewH <= 7) *pixH -= 1;
}

void CWndEditor::MapKey(int key, int action, int mods, int32_t* outKey, int32_t* outAction) {
  *outKey = (key >= GLFW_KEY_A && key <= GLFW_KEY_Z && mods == 0) ? key + 32 : key;
  *outAction = action == GLFW_RELEASE ? 2 : action == GLFW_PRESS ? 1 : 3;
}

int32_t CWndEditor::CreateMainWindow() {
  InstallCrashDumpFilter();
  if (!glfwInit()) {
    std::fprintf(stderr, "Failed initialize GLFW.\n");
    return qor::kErrFailed;
  }
  GLFWmonitor* mon = glfwGetPrimaryMonitor();
  if (mon) {
    int x = 0, y = 0;
    glfwGetMonitorContentScale(mon, &m_fScaleX, &m_fScaleY);
    if (m_fScaleX <= 0.0f) m_fScaleX = 1.0f;
    if (m_fScaleY <= 0.0f) m_fScaleY = 1.0f;
    glfwGetMonitorWorkarea(mon, &x, &y, &m_nWorkWidth, &m_nWorkHeight);
  }
  glfwSetErrorCallback(CbError);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  int32_t pixW = (int32_t)(m_nViewWidth * m_fScaleX), pixH = (int32_t)(m_nViewHeight * m_fScaleY);
  if (m_nWorkWidth > 0 && m_nWorkHeight > 0)
    ComputeSizes(m_nWorkWidth, m_nWorkHeight, m_fScaleX, m_fScaleY, &m_nViewWidth, &m_nViewHeight, &pixW, &pixH);
  m_pWindow = WndCreateContextWindow(pixW, pixH, "plomeVideo");
  if (!m_pWindow) {
    std::fprintf(stderr, "Failed to create GLFW window.\n");
    glfwTerminate();
    return qor::kErrFailed;
  }
  glfwSetWindowUserPointer(m_pWindow, this);
  glfwSetKeyCallback(m_pWindow, CbKey);
  glfwSetCharCallback(m_pWindow, CbChar);
  glfwSetWindowSizeCallback(m_pWindow, CbSize);
  glfwSetWindowPosCallback(m_pWindow, CbPos);
  glfwSetMouseButtonCallback(m_pWindow, CbButton);
  glfwSetScrollCallback(m_pWindow, CbScroll);
  glfwSetCursorPosCallback(m_pWindow, CbCursor);
  glfwSetWindowRefreshCallback(m_pWindow, CbRefresh);
  glfwSetWindowMaximizeCallback(m_pWindow, CbMax);
  glfwSetDropCallback(m_pWindow, CbDrop);
  XSetErrorHandler(XErrorIgnored);
  XSetIOErrorHandler(XConnectionLost);
  if (Display* watch = XOpenDisplay(nullptr)) {
    m_pWatch = watch;
    m_xWindow = glfwGetX11Window(m_pWindow);
    XSelectInput(watch, m_xWindow, StructureNotifyMask);
    XFlush(watch);
  }
  return 0;
}

bool CWndEditor::WindowGone() {
  Display* watch = static_cast<Display*>(m_pWatch);
  if (!watch || m_bGone) return m_bGone;
  while (XPending(watch) > 0) {
    XEvent ev;
    XNextEvent(watch, &ev);
    if (ev.type == DestroyNotify && ev.xdestroywindow.window == m_xWindow) m_bGone = true;
  }
  return m_bGone;
}

void CWndEditor::OnConnectionLost() {
  // Only files are written here: no call may touch the display any more.
  if (m_Module.handle) m_Module.SetValue(m_Module.handle, CViewWin::kOptionSaveNow, 0, 0, nullptr);
}

int32_t CWndEditor::CreateRender() {
  glewExperimental = GL_TRUE;
  glewInit();
  GLClearErrors();  // glewInit leaves GL_INVALID_ENUM on core contexts
  glGenVertexArrays(1, &m_uVao);
  glBindVertexArray(m_uVao);
  m_pRender = new CWndRender(m_pWindow);
  m_pRender->Resize(m_nViewWidth, m_nViewHeight, m_fScaleX, m_fScaleY);
  m_pRender->Init();
  return 0;
}

int32_t CWndEditor::Step() {
  if (!m_Module.handle || !m_Module.Step) return qor::kErrState;
  return m_Module.Step(m_Module.handle, 0);
}

int32_t CWndEditor::Run(const char* cmdLine) {
  CreateMainWindow();
  if (!m_pWindow) return qor::kErrFailed;  // nothing to drive without a window
  // The font configuration the interface's creation reads first is read
  // on another core while the compositor is made.
  std::thread([] { FcInit(); }).detach();
  CreateRender();
  if (!m_Module.handle) qorCreateViewRnd(&m_Module, m_pWindow);
  // From here on a lost connection saves through the interface: the start
  // below (the draft's open, the settings) may already be cut short by it.
  g_pRunning = this;
  if (m_Module.handle) {
    m_Module.SetFrameCallback(m_Module.handle, this, FrameCallback);
    m_Module.OpenLastDraft(m_Module.handle, cmdLine, nullptr, 2);
    float one = 1.0f;
    m_Module.SetValue(m_Module.handle, 17, 0, 0, &one);
    m_Module.SetValue(m_Module.handle, 18, 0, 0, &one);
    m_Module.Start(m_Module.handle, "res/json/qorView_Main.json", 0, m_fScaleX, m_fScaleY);
  }
  QLOG_INFO("The screen size: %d  X  %d   %d  X  %d", m_nWorkWidth, m_nWorkHeight, m_nViewWidth, m_nViewHeight);
  int32_t rc = 0;
  bool preloading = false;
  while (!glfwWindowShouldClose(m_pWindow)) {
    XSetErrorHandler(XErrorIgnored);
    NotePressStamps();
    glfwPollEvents();
    m_PressStamps.clear();  // still waiting ones are noted again next time
    if (WindowGone()) {
      // Destroyed from outside: the interface saves as a quit does and the
      // loop ends; the teardown's requests on the gone window fail quietly.
      QLOG_INFO("The main window was destroyed from outside; closing.");
      if (m_Module.handle) m_Module.SetValue(m_Module.handle, CViewWin::kOptionWindowGone, 0, 0, nullptr);
      break;
    }
    rc = Step();
    if (!preloading) {
      // FFmpeg's libraries load once the first picture is out: nothing the
      // first picture needs calls them (the interface's pictures are read
      // without them), and the load holds the program loader's lock for
      // tens of milliseconds, which every thread the interface makes during
      // its creation would wait for.
      preloading = true;
      MediaLibsPreload();
    }
    if (rc == 0) {
      TimeSleepUs(1000);
    } else if (rc == qor::kErrReload) {
      break;
    } else if (rc == qor::kErrState && !m_Module.handle) {
      TimeSleepUs(1000);  // no interface: keep polling without spinning
    }
  }
  XSetErrorHandler(XErrorIgnored);
  if (m_Module.handle) qorDestroyViewRnd(&m_Module);
  m_Module.handle = nullptr;
  WndMakeCurrent(m_pWindow);  // the interface's teardown may have left none current
  delete m_pRender;
  m_pRender = nullptr;
  if (m_uVao) glDeleteVertexArrays(1, &m_uVao);
  m_uVao = 0;
  WndReleaseContext(m_pWindow);
  XSetErrorHandler(XErrorIgnored);
  glfwDestroyWindow(m_pWindow);
  m_pWindow = nullptr;
  if (m_pWatch) XCloseDisplay(static_cast<Display*>(m_pWatch));
  m_pWatch = nullptr;
  glfwTerminate();
  g_pRunning = nullptr;
  XSetIOErrorHandler(nullptr);
  return rc == qor::kErrReload ? rc : 1;
}

int32_t CWndEditor::OnViewFrame(qorRenderFrame* frame, uint8_t present, int32_t) {
  if (m_pRender && frame) m_pRender->OnViewFrame(frame, present);
  return 0;
}

void CWndEditor::OnKey(int key, int, int action, int mods) {
  // A release carries the modifiers that were held when its key went down:
  // in a quick tap (Ctrl+Q) Ctrl may come up before the letter, and the
  // release would otherwise arrive as a plain lower-case q.
  if (key >= 0 && key < kKeySlots) {
    if (action == 1) {
      m_nPressMods[key] = (uint8_t)(mods | 0x80);
    } else if (action == 0 && (m_nPressMods[key] & 0x80)) {
      mods |= m_nPressMods[key] & 0x7F;
      m_nPressMods[key] = 0;
    }
  }
  int32_t k = 0, a = 0;
  MapKey(key, action, mods, &k, &a);
  m_Module.Key(m_Module.handle, k, a, mods);
}

void CWndEditor::OnChar(unsigned int cp) { m_Module.Char(m_Module.handle, (int32_t)cp, 0); }

void CWndEditor::OnSize(int width, int height) {
  int32_t w = (int32_t)(width / m_fScaleX), h = (int32_t)(height / m_fScaleY);
  if (w < 1 || h < 1) return;  // minimised
  if (m_pRender) m_pRender->Resize(w, h, m_fScaleX, m_fScaleY);
  if (m_Module.Resize(m_Module.handle, w, h) != 0) {
    glfwSetWindowSize(m_pWindow, (int)(m_nViewWidth * m_fScaleX), (int)(m_nViewHeight * m_fScaleY));
  }
}

void CWndEditor::OnPos(int, int) {}
void CWndEditor::OnMaximize(int) {}

void CWndEditor::NotePointer(double x, double y) {
  m_nCursorX = (int32_t)(x / m_fScaleX);
  m_nCursorY = (int32_t)(y / m_fScaleY);
}

void CWndEditor::PointerPos(int32_t* x, int32_t* y) {
  // Buttons, wheel and drops act where the pointer was when they happened:
  // the position of the latest motion or entry event, which GLFW delivers
  // in the order the X server sent them. Asking GLFW for the position asks
  // the server where the pointer is now, which a busy program reads after
  // the pointer moved on (a menu then opens, or a click lands, somewhere
  // else). Only before the first such event is the server asked.
  if (m_nCursorX != INT32_MIN) {
    *x = m_nCursorX;
    *y = m_nCursorY;
    return;
  }
  double cx = 0, cy = 0;
  glfwGetCursorPos(m_pWindow, &cx, &cy);
  *x = (int32_t)(cx / m_fScaleX);
  *y = (int32_t)(cy / m_fScaleY);
}

void CWndEditor::NotePressStamps() {
  m_PressStamps.clear();
  Display* display = glfwGetX11Display();
  if (!display || !m_xWindow) return;
  XEventsQueued(display, QueuedAfterReading);
  XEvent unused;
  XCheckIfEvent(display, &unused, NoteQueued, reinterpret_cast<XPointer>(this));
}

void CWndEditor::NoteQueuedEvent(int type, unsigned long window, unsigned int button, unsigned long time) {
  m_nLastStamp = (uint32_t)time;
  m_nLastStampTick = TimeGetTick();
  if (type == ButtonPress && button == Button1 && window == m_xWindow) m_PressStamps.push_back((uint32_t)time);
}

uint32_t CWndEditor::TakePressStamp() {
  if (!m_PressStamps.empty()) {
    const uint32_t stamp = m_PressStamps.front();
    m_PressStamps.pop_front();
    return stamp;
  }
  if (!m_nLastStamp) return 0;
  return m_nLastStamp + (uint32_t)(TimeGetTick() - m_nLastStampTick);
}

void CWndEditor::OnMouseButton(int button, int action, int mods) {
  m_nLastButton = button;
  m_nLastAction = action;
  int32_t x = 0, y = 0;
  PointerPos(&x, &y);
  bool left = button == GLFW_MOUSE_BUTTON_LEFT;
  if (action == GLFW_PRESS && left) {
    m_Module.SetValue(m_Module.handle, CViewWin::kOptionPressStamp, 0, TakePressStamp(), nullptr);
  }
  if (action == GLFW_PRESS) {
    m_Module.Mouse(m_Module.handle, left ? kViewMouseLDown : kViewMouseRDown, x, y, left ? 1 : 2, mods);
  } else if (action == GLFW_RELEASE) {
    m_bDrag = false;
    m_Module.Mouse(m_Module.handle, left ? kViewMouseLUp : kViewMouseRUp, x, y, left ? 1 : 2, mods);
  }
}

void CWndEditor::OnCursorPos(double x, double y) {
  NotePointer(x, y);
  m_bDrag = m_nLastAction == GLFW_PRESS;
  m_Module.Mouse(m_Module.handle, kViewMouseMove, m_nCursorX, m_nCursorY, m_bDrag ? 1 : 0, 0);
}

void CWndEditor::OnScroll(double dx, double dy) {
  int32_t x = 0, y = 0;
  PointerPos(&x, &y);
  m_Module.Mouse(m_Module.handle, kViewMouseWheel, x, y, (int32_t)(dx * m_fScaleX), (int32_t)(dy * m_fScaleY));
}

void CWndEditor::OnRefresh() { m_Module.Step(m_Module.handle, 100); }

void CWndEditor::OnDrop(int count, const char** paths) {
  int32_t x = 0, y = 0;
  PointerPos(&x, &y);
  int64_t pos = ((int64_t)x << 32) | (uint32_t)y;
  m_Module.SetValue(m_Module.handle, 3, count, pos, (void*)paths);
}
