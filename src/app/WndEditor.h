// The built-in editor's shell: one borderless, resizable GLFW window with an
// OpenGL 3.3 core context, the window compositor, and the interface made
// through the view-renderer record. Turns GLFW input into the interface's
// mouse, key, character and drop events and runs the main loop (poll, step,
// sleep) until the window closes or the interface asks for a hand-over.
// Everything runs on the process's main thread.
#pragma once
#include <cstdint>
#include <deque>

#include "core/QorRecords.h"

struct GLFWwindow;
class CWndRender;

class CWndEditor {
 public:
  static const char* LogName() { return "CWndEditor"; }

  CWndEditor(void* instance, const char* cmdLine, int32_t flag);
  virtual ~CWndEditor();

  // The whole run: qor::kErrReload when the interface asked for a new view
  // module, qor::kErrFailed when the window could not be made, else 1.
  virtual int32_t Run(const char* cmdLine);
  virtual int32_t CreateMainWindow();
  virtual int32_t CreateRender();
  virtual int32_t Step();
  virtual int32_t OnViewFrame(qorRenderFrame* frame, uint8_t present, int32_t arg);
  virtual void OnKey(int key, int scancode, int action, int mods);
  virtual void OnChar(unsigned int codePoint);
  virtual void OnSize(int width, int height);
  virtual void OnPos(int x, int y);
  virtual void OnMaximize(int maximized);
  // Records where a motion or entry event put the pointer (window pixels).
  void NotePointer(double x, double y);
  // Where the pointer was at the latest such event (window units); the
  // server's current position before the first one.
  void PointerPos(int32_t* x, int32_t* y);
  virtual void OnMouseButton(int button, int action, int mods);
  // Notes the server's time stamps of the left presses on the window that
  // wait in the display's queue (oldest first), before the poll hands them
  // to the callbacks, which know only the handling time.
  void NotePressStamps();
  // The time stamp of the left press being handled; without a noted one,
  // the latest noted stamp moved on by the time that passed since.
  uint32_t TakePressStamp();
  // Called by the queue scan for each waiting event.
  void NoteQueuedEvent(int type, unsigned long window, unsigned int button, unsigned long time);
  virtual void OnCursorPos(double x, double y);
  virtual void OnScroll(double dx, double dy);
  virtual void OnRefresh();
  virtual void OnDrop(int count, const char** paths);

  // Window geometry from the work area and content scale: the view size in
  // units and the window size in pixels (one pixel short in height when the
  // work area is at most 7 pixels taller than the view).
  static void ComputeSizes(int32_t workW, int32_t workH, float scaleX, float scaleY, int32_t* viewW, int32_t* viewH,
                           int32_t* pixW, int32_t* pixH);
  // Key code and action the interface receives for a GLFW key event.
  static void MapKey(int key, int action, int mods, int32_t* outKey, int32_t* outAction);

  // True once the window was destroyed from outside (a window manager or
  // another client, `xdotool windowclose`); the watch connection reports it.
  bool WindowGone();
  // The X connection was closed by the server (a window manager's kill):
  // the interface saves as a quit does and the process ends at once.
  void OnConnectionLost();

  GLFWwindow* Window() const { return m_pWindow; }
  CWndRender* Render() const { return m_pRender; }
  qorViewRndModule* Module() { return &m_Module; }
  int32_t ViewWidth() const { return m_nViewWidth; }
  int32_t ViewHeight() const { return m_nViewHeight; }

 private:
  void* m_pInstance;
  qorViewRndModule m_Module;
  GLFWwindow* m_pWindow = nullptr;
  unsigned int m_uVao = 0;
  // INT32_MIN until a motion or entry event arrived.
  int32_t m_nCursorX = INT32_MIN;
  int32_t m_nCursorY = 0;
  bool m_bDrag = false;
  int32_t m_nWorkWidth = 0;
  int32_t m_nWorkHeight = 0;
  int32_t m_nViewWidth = 1600;
  int32_t m_nViewHeight = 900;
  float m_fScaleX = 1.0f;
  float m_fScaleY = 1.0f;
  // Modifier bits held when each key went down (bit 7: down).
  static constexpr int kKeySlots = 349;
  uint8_t m_nPressMods[kKeySlots] = {};
  int32_t m_nLastButton = 0;
  int32_t m_nLastAction = 0;
  CWndRender* m_pRender = nullptr;
  // A second connection to the display that only watches the window's
  // structure events: GLFW drops the notice of its window's destruction.
  void* m_pWatch = nullptr;
  unsigned long m_xWindow = 0;
  bool m_bGone = false;
  // Stamps of the waiting left presses, and the latest stamp of any event
  // with the tick at which it was noted.
  std::deque<uint32_t> m_PressStamps;
  uint32_t m_nLastStamp = 0;
  int32_t m_nLastStampTick = 0;
};
