// The mask tab of the position panel: mask categories, the mask tiles or the
// polyline mask editor, the reverse switch, the corner radius of the
// rectangle mask and the mask's feather, size, angle and location rows.
#pragma once
#include <cstdint>
#include <vector>

#include "item/ItemProp.h"
#include "medialib/MediaListEvent.h"
#include "medialib/MediaPropLists.h"
#include "prop/ViewPropPicture.h"
#include "view/ViewBorderBase.h"

class CViewCheckBox;

// The polyline mask editor: the item's picture, darkened, with the polygon
// of the item's polyline mask over it. Points are normalised to the picture.
class CViewPropMaskPolyline : public CViewBorderBase {
 public:
  // Draw and move are toggled by their buttons, and the delete button sets delete mode. In every
  // mode other than draw, a click selects a point.
  enum : int32_t { kModeIdle = 0, kModeDraw = 1, kModeDelete = 2, kModeMove = 3 };
  // Matched against the sender's view id in OnChildEvent.
  static constexpr int32_t kDrawId = 0x10003130, kDeleteId = 0x10003131;
  static constexpr int32_t kLineTypeId = 0x10003132, kMoveId = 0x10003133;
  // The mask type written together with the points, and the type OnSelectItem of the mask page
  // checks to select the polyline row.
  static constexpr int32_t kPolylineMask = 110;
  // Pixel tolerance on each axis for closing the polygon and selecting a point. It is also half
  // the side of InsertPoint's search square.
  static constexpr int32_t kNear = 5;

  explicit CViewPropMaskPolyline(CViewInst* inst);
  int32_t DrawImage() override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t Relayout() override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  virtual int32_t DrawFrame();
  virtual int32_t DrawPolyline();
  virtual int32_t AddPoint(int32_t x, int32_t y);
  virtual int32_t SelectPoint(int32_t x, int32_t y);
  virtual int32_t MovePoint(int32_t x, int32_t y);
  virtual int32_t InsertPoint(int32_t x, int32_t y);

  int32_t GetMode() const { return mode; }
  bool IsClosed() const { return closed; }
  int32_t GetSelected() const { return selected; }
  int32_t GetLineType() const { return lineType; }
  const std::vector<qorPoint>& Points() const { return points; }
  const qorRect& PictureRect() const { return picRect; }
  // A point's pixel in the editor.
  void PointPixel(const qorPoint& p, int32_t* x, int32_t* y) const;

 private:
  void ReadPoints();
  int32_t WritePoints();
  qorPoint PixelPoint(int32_t x, int32_t y) const;
  void ShowDrawSelected();

  CViewBase* drawButton = nullptr;
  CViewBase* moveButton = nullptr;
  // The dark-filled drawing area, at the origin and with even sizes.
  qorRect area = {0, 0, 0, 0};
  // Where the fitted picture sits in the editor bitmap. All point mapping uses it, and only a
  // successful fit in DrawFrame updates it.
  qorRect picRect = {0, 0, 0, 0};
  // The fetched frame, cached across draws. It is freed on an item change and on relayout.
  CPropPicture picture;
  // DrawFrame replaces it with the instance's current item whenever the two differ.
  void* item = nullptr;
  // Handles whose square would cross the bitmap edge are skipped.
  int32_t handleRadius = 3;
  int32_t mode = kModeIdle;
  int32_t lineType = 1;
  // Once set, draw-mode clicks insert points on edges instead of appending them, and the closing
  // edge is always drawn.
  bool closed = false;
  std::vector<qorPoint> points;
  // An index into points, or -1 for none.
  int32_t selected = -1;
};

class CViewPropVideoPosMask : public CViewBorderBase, public CViewMediaListEvent, public CViewMediaMaskOwner {
 public:
  static constexpr int32_t kReverseId = 0x10008031, kCornerId = 0x10008032;
  static constexpr int32_t kSizeRowId = 0x10008005, kAngleRowId = 0x10008002, kLocationRowId = 0x10008006;
  // Posted when a tile of type 100 is picked.
  static constexpr int32_t kEventImport = 0x13000001;

  explicit CViewPropVideoPosMask(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;

  int32_t SetCategory(const char* listFile, int32_t category, int32_t extra) override;
  int32_t OnMediaItemPicked(CViewMediaItem* tile) override;

  int32_t GetMaskType() const { return maskType; }
  int32_t GetCategory() const { return category; }
  CViewMediaMask* MaskList() const { return list; }
  CViewMediaMaskLeft* Column() const { return column; }
  CViewPropMaskPolyline* Polyline() const { return polyline; }
  CViewBase* CornerRow() const { return cornerRow; }

 private:
  void ShowCornerRow();
  void ReadReverse(int32_t threshold);

  // The last type read from the current item or picked from a tile. Type 3 with category 11
  // enables the corner row.
  int32_t maskType = 0;
  // 15 selects the polyline editor; the initial 11 matches the list's first source.
  int32_t category = 11;
  void* selectedItem = nullptr;
  CViewMediaMaskLeft* column = nullptr;
  CViewPropMaskPolyline* polyline = nullptr;
  CViewMediaMask* list = nullptr;
  CViewCheckBox* reverse = nullptr;
  CViewBase* cornerRow = nullptr;
  CViewBase* sizeRow = nullptr;
  CViewBase* angleRow = nullptr;
  CViewBase* locationRow = nullptr;
};
