// The speed-curve editor of the speed page: the item's speed curve over a
// grid from 0.1x to 10x, draggable points, six presets, reset, a point added
// at the play head, the item's resulting length and the play-head line.
#pragma once
#include <cstdint>
#include <vector>

#include "view/ViewBorderBase.h"

// One point of a speed curve as the item takes it: x along the item (0..1),
// y the speed code (-0.9..0.9), and a flag (1 for every point made here).
struct qorSpeedPoint {
  float x = 0;
  float y = 0;
  int32_t flag = 1;
};
static_assert(sizeof(qorSpeedPoint) == 12, "layout");

class CViewPropVideoSpeedCurve : public CViewBorderBase {
 public:
  static constexpr int32_t kPresetFirstId = 0x10005251;
  static constexpr int32_t kResetId = 0x10005260;
  static constexpr int32_t kNewPointId = 0x10005261;

  explicit CViewPropVideoSpeedCurve(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t SetPlayPos(int64_t time, int32_t mode) override;
  int32_t OnReload() override;
  int32_t Relayout() override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual int32_t DrawCurve();
  virtual int32_t HitPoint(int32_t x, int32_t y);
  virtual int32_t LoadPresets();

  const std::vector<qorSpeedPoint>& Preset(int32_t index) const { return presets[index]; }
  const std::vector<qorSpeedPoint>& Working() const { return working; }
  int32_t GetPresetIndex() const { return presetIndex; }
  int32_t GetDragged() const { return dragged; }
  const qorRect& CurveRect() const { return curveRect; }
  int32_t Half() const { return half; }

 private:
  void Layout();
  void ReadCurve();
  int32_t WriteCurve(const std::vector<qorSpeedPoint>& curve);
  void AfterChange();
  void SetPixel(int32_t x, int32_t y, uint32_t color);
  void DrawBezier(const float* p0, const float* p1, const float* p2);
  void DrawSegment(const qorSpeedPoint* prev, const qorSpeedPoint& p, const qorSpeedPoint* next);

  std::vector<qorSpeedPoint> working;
  std::vector<qorSpeedPoint> presets[7];
  int32_t presetIndex = 0;
  qorRect backRect = {0, 0, 0, 0};
  qorRect curveRect = {0, 0, 0, 0};
  int32_t half = 0;
  int32_t dragged = -1;
  int32_t leftLimit = -1, rightLimit = 0;
};
