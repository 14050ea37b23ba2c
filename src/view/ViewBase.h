// A node of the retained view tree: the ordered children, creation from a
// parent and a layout node, the paint cycle into the view's own bitmap and
// the blend into the parent's, presentation through the main view, mouse
// dispatch from the root down to the child under the cursor, and the
// channels between views (reports up to the parents, broadcasts down).
#pragma once
#include <cstdint>

#include "view/ViewBaseProp.h"

struct qorRenderFrame;

enum : int32_t {
  kMouseLDown = 1001,
  kMouseLUp = 1002,
  kMouseMove = 1003,
  kMouseWheel = 1004,
  kMouseRDown = 1011,
  kMouseRUp = 1012,
  kMouseDblClk = 1015,
};

class CViewBase : public CViewBaseProp {
 public:
  explicit CViewBase(CViewInst* inst);
  ~CViewBase() override;

  virtual int32_t LoadJsonFile(const char* path, int32_t flags);
  virtual int32_t CreateAt(CViewBase* parent, int32_t x, int32_t y, int32_t width, int32_t height);
  virtual int32_t CreateRect(CViewBase* parent, const qorRect* rect);
  virtual int32_t Create(CViewBase* parent, CJsonNode* node);
  virtual int32_t SetWindowPos(void* window, int32_t x, int32_t y, bool scaled);
  virtual int32_t SetWindowSize(void* window, int32_t width, int32_t height, bool scaled);
  virtual int32_t Draw(bool present);
  virtual int32_t DrawTo(AVFrame* target, const qorRect* clip);
  virtual int32_t OnChildEvent(CViewBase* sender, int32_t code);
  virtual int32_t RequestRedraw(CViewBase* view);
  virtual int32_t SetPlayPos(int64_t time, int32_t mode);
  virtual int32_t OnReload();
  virtual int32_t AddChild(CViewBase* child, int32_t index);
  virtual int32_t RemoveChild(CViewBase* child, bool destroy);
  virtual int32_t RemoveAllChildren();
  virtual int32_t Relayout();
  virtual int32_t GetRenderFrame(qorRenderFrame* frame);
  virtual int32_t OnDelayedEvent(int32_t value, int64_t argument, void* pointer);
  virtual int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code);
  virtual int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra);
  virtual int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t OnRButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t OnLButtonDblClk(int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t ResetMouseState(bool recursive);
  virtual int32_t OnKey(int32_t key, int32_t action, int32_t mods);
  virtual int32_t OnChar(uint32_t code);
  virtual int32_t OnSelectItem(void* item);
  virtual int32_t OnItemUpdate(void* item);
  virtual int32_t OnRefresh();
  virtual int32_t OnItemParam(void* item, int32_t paramId, int64_t value);
  virtual int32_t OnAppEvent(int32_t code, int32_t value);
  virtual int32_t OnExtraHook(int64_t a, int64_t b, int64_t c);
  // A message box's one-shot answer: the request code and the pointer-sized
  // user data the listener stored with it, and the button pressed.
  virtual int32_t OnMessageBoxResult(int64_t requestCode, int32_t button, intptr_t userData);
  virtual int32_t GetContentTop(CViewBase* child);
  virtual int32_t RectWidth(const qorRect* r);
  virtual int32_t RectHeight(const qorRect* r);
  virtual int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra);
  virtual int32_t RecordMouse(int32_t code, int32_t x, int32_t y, int32_t flags);

  // Millisecond tick the view's timing reads (animations, mouse samples).
  virtual int32_t GetTick();
  // Hands this view's bitmap to the main view (0x80100008 without one).
  int32_t Present();
  int32_t GetMoveX() const { return moveX; }
  int32_t GetMoveY() const { return moveY; }
  int32_t GetPressX() const { return pressX; }
  int32_t GetPressTime() const { return pressTime; }
  qorWindowPos& TextOrigin() { return textOrigin; }
  void SetPreferSvg(bool value) { preferSvg = value; }

 protected:
  // The handler of a mouse code on one child; 0x80000007 for codes that
  // are not dispatched.
  int32_t CallHandler(CViewBase* child, int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra);
  // Draws the children into the own bitmap: ordinary ones, then top-most.
  void DrawChildren();

  int32_t pressTime = 0;
  int32_t pressX = -1, pressY = -1, pressFlags = -1;
  int32_t releaseX = -1, releaseY = -1, releaseFlags = -1;
  int32_t moveX = -1, moveY = -1, moveFlags = -1;
  qorWindowPos textOrigin;
  bool preferSvg = true;
  qorRect iconRect = {0, 0, 0, 0};
  qorRect labelRect = {0, 0, 0, 0};
  int32_t contentScroll = 0;
};
