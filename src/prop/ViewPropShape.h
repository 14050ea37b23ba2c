// The marks tab of the position panel: adds vector shapes to the video item
// from the shape list and edits the drawing style (colour, line width, fill,
// blinking) of the item's selected shapes.
#pragma once
#include <cstdint>
#include <string>

#include "medialib/MediaListEvent.h"
#include "medialib/MediaPropLists.h"
#include "view/ViewBorderBase.h"

class CViewCheckBox;
class CViewSpinner;
class CViewPropAdjuster;
class CViewColorSelect;

class CViewPropVideoPosShape : public CViewBorderBase, public CViewMediaListEvent {
 public:
  static constexpr int32_t kPageId = 0x1000521A;
  static constexpr int32_t kColorId = 0x10005280, kLineWidthId = 0x10005281;
  static constexpr int32_t kFillId = 0x10005282, kFlashId = 0x10005295;
  static constexpr int32_t kStyleBytes = 256, kReadBytes = 512;

  explicit CViewPropVideoPosShape(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemUpdate(void* item) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;

  virtual int32_t SetShapeList(const char* file, int32_t kind);
  virtual int32_t ReadStyle(void* item);
  virtual int32_t WriteStyle(const char* key);
  int32_t OnMediaItemPicked(CViewMediaItem* tile) override;

  // The "shape" text of an item type; null for a type with no shape.
  static const char* ShapeName(int32_t itemType);
  // The style record of a new shape of the item type.
  std::string NewShapeRecord(int32_t itemType) const;

  CViewMediaShape* ShapeList() const { return shapes; }
  int32_t GetColor() const { return color; }
  int32_t GetLineWidth() const { return lineWidth; }
  int32_t GetFill() const { return fill; }
  int32_t GetFlash() const { return flash; }

 private:
  void* target = nullptr;
  void* readItem = nullptr;
  CViewMediaShape* shapes = nullptr;
  float radius = 0.2f;
  int32_t color = -1;
  int32_t lineWidth = 5;
  int32_t fill = 0;
  int32_t flash = 0;
  CViewColorSelect* colorSelect = nullptr;
  CViewSpinner* lineSpin = nullptr;
  CViewCheckBox* fillSwitch = nullptr;
  CViewPropAdjuster* flashAdjuster = nullptr;
};
