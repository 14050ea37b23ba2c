// The crop tab of the position panel: the crop-box editor over the video
// item's picture at the play head, with typed position and size in source
// pixels and a key-frame box for crop key frames.
#pragma once
#include <cstdint>

#include "prop/ViewProp.h"
#include "prop/ViewPropPicture.h"

class CViewCheckBox;
class CViewSpinner;

class CViewPropVideoCut : public CViewPropTabViewBase {
 public:
  // Parts a press can hit.
  enum : int32_t { kPartNone = 0, kPartTop = 1, kPartLeft = 2, kPartBottom = 3, kPartRight = 4, kPartMove = 10 };
  // Layout ids of the X, Y, W and H spinners and of the key-frame box, which Create looks up.
  static constexpr int32_t kSpinX = 0x10005193, kSpinY = 0x10005194;
  static constexpr int32_t kSpinW = 0x10005206, kSpinH = 0x10005207;
  static constexpr int32_t kKeyBox = 0x10008006;

  explicit CViewPropVideoCut(CViewInst* inst);
  ~CViewPropVideoCut() override;
  int32_t DrawImage() override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Relayout() override;
  // Returning 0 keeps the children where the layout placed them.
  int32_t Restack() override { return 0; }
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  int32_t CreateChild(CJsonNode* node) override;

  // The mouse code is passed through to PropWrite, so a gesture step can be told apart from the
  // release.
  virtual int32_t DragBox(int32_t code, int32_t x, int32_t y);
  virtual int32_t UpdateKeyButton();
  virtual int32_t HitPart(int32_t x, int32_t y);
  virtual int32_t ReadBoxFromSpinners(RECTF* out);
  virtual int32_t UpdateCursor(int32_t x, int32_t y);
  virtual int32_t DrawHandles();

  const qorRect& PictureRect() const { return picRect; }
  const qorRect& Box() const { return box; }
  int64_t MarkedKeyTime() const { return markedKey; }
  bool IsKeyMarked() const { return keyMarked; }
  CViewCheckBox* KeyBox() const { return keyBox; }
  CViewSpinner* Spinner(int32_t index) const { return spins[index]; }

 private:
  // Indexed 0 to 3 as X, Y, W, H; the methods in this pane check them for null before use.
  CViewSpinner* spins[4] = {nullptr, nullptr, nullptr, nullptr};
  CViewCheckBox* keyBox = nullptr;
  // View-local drawing area; picRect is the fitted picture inside it, which bounds the box during
  // drags and converts it to fractions.
  qorRect area = {0, 0, 0, 0};
  qorRect picRect = {0, 0, 0, 0};
  // Crop box in view-local pixels; handles are its edge bars in the order top, bottom, left,
  // right.
  qorRect box = {0, 0, 0, 0};
  qorRect handles[4] = {};
  // Box and press point at the start of a drag, which every step measures from.
  qorRect startBox = {0, 0, 0, 0};
  int32_t part = kPartNone;
  bool dragging = false;
  int32_t downX = 0, downY = 0;
  // Cached frame of the item it names, refetched when its size or media time changes.
  CPropPicture picture;
  // Item-relative time of the key near the play head, meaningful only while keyMarked is true.
  int64_t markedKey = 0;
  bool keyMarked = false;
};

class CViewPropVideoPosCrop : public CViewPropTabViewBase {
 public:
  explicit CViewPropVideoPosCrop(CViewInst* inst);
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t CreateChild(CJsonNode* node) override;

  CViewPropVideoCut* Editor() const { return editor; }

 private:
  CViewPropVideoCut* editor = nullptr;
};
