// The cut-out tab of the position panel: the video item's picture with a
// colour dropper, four swatches of the key colour, and the strength and edge
// of the colour key.
#pragma once
#include <cstdint>

#include "prop/ViewProp.h"
#include "prop/ViewPropPicture.h"

class CViewPropRow;

class CViewPropVideoPosCutout : public CViewPropTabViewBase {
 public:
  static constexpr int32_t kStrengthId = 0x1000312A, kEdgeId = 0x1000312B;
  static constexpr int32_t kDropperId = 0x10003120, kRectId = 0x10003121, kThirdToolId = 0x10003122;
  static constexpr int32_t kDeleteId = 0x10003123;
  // The dropper's tip lies this far left of and below the pointer.
  static constexpr int32_t kTipOffset = 15;

  explicit CViewPropVideoPosCutout(CViewInst* inst);
  int32_t DrawImage() override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t Relayout() override;
  int32_t Restack() override { return 0; }
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;

  virtual int32_t DrawPicture();
  virtual int32_t DrawSwatches();

  uint32_t GetKeyColor() const { return keyColor; }
  uint32_t Swatch(int32_t i) const { return swatches[i]; }
  int32_t GetChosenSwatch() const { return chosen; }
  int32_t GetTool() const { return tool; }
  int32_t GetStrength() const { return strength; }
  int32_t GetEdge() const { return edge; }
  const qorRect& PictureRect() const { return picRect; }
  const qorRect& SwatchRect(int32_t i) const { return swatchRects[i]; }

 private:
  void ReadItem();

  CViewPropRow* strengthRow = nullptr;
  CViewPropRow* edgeRow = nullptr;
  uint32_t keyColor = 0xff888888;
  uint32_t swatches[4] = {0xff000000, 0xff000000, 0xff000000, 0xff000000};
  int32_t chosen = 0;
  qorRect swatchRects[4] = {};
  qorRect swatchBox = {0, 0, 0, 0};
  qorRect area = {0, 0, 0, 0};
  qorRect picRect = {0, 0, 0, 0};
  int32_t tool = 0;
  int32_t strength = 0;
  int32_t edge = 5;
  void* item = nullptr;
  CPropPicture picture;
};
