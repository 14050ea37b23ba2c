// The two numeric controls of the property panels: the slider, a track with
// a cursor the user drags between valueMin and valueMax (every drag step is
// reported, kind 11), and the spinner, a number edit with an optional prefix
// label and an up/down step control (changed values are reported, kind 10).
#pragma once
#include <cstdint>
#include <vector>

#include "view/ViewEdit.h"
#include "view/ViewJson.h"

class CViewSlider : public CViewJson {
 public:
  static constexpr int32_t kValueDragged = 11;

  explicit CViewSlider(CViewInst* inst);
  ~CViewSlider() override;

  int32_t ReadProps(CJsonNode* node) override;
  int32_t ApplyMargins() override;
  int32_t Draw(bool present) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t buttons, int32_t extra) override;
  virtual int32_t SetValue(double v);
  virtual double GetValue() { return value; }
  virtual int32_t SetValueMin(double v);
  virtual int32_t SetValueMax(double v);
  virtual double GetValueMin() { return valueMin; }
  virtual double GetValueMax() { return valueMax; }
  virtual int32_t AddMark(int32_t v);
  virtual int32_t DrawSlider();
  virtual int32_t UpdateFraction();

  double GetFraction() const { return fraction; }
  int32_t GetTrackLength() const { return trackLength; }
  const qorRect& GetTrackRect() const { return trackRect; }
  bool IsDragging() const { return dragging; }

 protected:
  // The root view's capture view slot, null without a root view.
  CViewBase** CaptureSlot();

  qorRect trackRect = {0, 0, 0, 0};
  double value = 0;
  double valueMax = 100.0;
  double valueMin = 0;
  double fraction = 0;
  int32_t trackLength = 0;
  int32_t lineWidth = 3;
  int32_t cursorWidth = 0, cursorHeight = 0;
  uint32_t colorLine = 0xFF423E3E;
  uint32_t colorCursor = 0xFFFEFFFF;
  uint32_t colorLineStart = 0, colorLineEnd = 0;
  int32_t valueLimit = 1;
  bool dragging = false;
  std::vector<int32_t> marks;
};

class CViewSpinner : public CViewBase {
 public:
  static constexpr int32_t kValueChanged = 10;

  explicit CViewSpinner(CViewInst* inst);
  ~CViewSpinner() override;

  uint32_t GetColorFill() override;
  int32_t DrawBackground() override;
  int32_t ReadProps(CJsonNode* node) override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  // 0x80100001 before the edit exists.
  virtual int32_t SetValue(double v);
  virtual double GetValue() { return value; }
  virtual int32_t SetValueMin(double v);
  virtual int32_t SetValueMax(double v);
  virtual void SetFlag(bool v) { flag = v; }

  CViewEditNum* GetEdit() const { return edit; }
  double GetValueStep() const { return valueStep; }
  bool IsDecimal() const { return decimal; }

 protected:
  // Shows the value in the edit ("%0.2f" or the integer part).
  void RefreshText();

  CViewEditNum* edit = nullptr;
  char* addon = nullptr;
  double value = 0;
  double valueMin;
  double valueMax;
  double valueStep = -1;
  bool decimal = false;
  bool flag = true;
};
