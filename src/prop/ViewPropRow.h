// One numeric property of the selected item in a page: the row (label,
// control and key-frame box) that reads its property at the play head and
// writes every change back through the engine bridge, the adjuster (a
// slider and a spinner that always agree, with whole turns for angles) and
// the self-drawn labelled slider of the tab pages.
#pragma once
#include <cstdint>

#include "view/ViewBtn.h"
#include "view/ViewJson.h"
#include "view/ViewSlider.h"

class CViewEngn;

// Row view ids and what they edit.
enum : int32_t {
  kRowOpacity = 0x10008001,
  kRowRotation = 0x10008002,
  kRowIntensity = 0x10008003,
  kRowVolume = 0x10008004,
  kRowScale = 0x10008005,
  kRowPosition = 0x10008006,
  kRowColorFirst = 0x10008021,
  kRowColorLast = 0x10008029,
  kRowFeather = 0x10008030,
};

// How a row's number maps onto its item property.
struct qorPropRowSpec {
  int32_t rowId;
  int32_t param;
  int32_t keys;  // 0: no key-frame list
  int32_t toggleValue;
  int32_t form;  // kFormInt, kFormFloat, kFormScale, kFormPoint
};
enum : int32_t { kFormInt = 0, kFormFloat = 1, kFormScale = 2, kFormPoint = 3 };
// The table entry of a row id, null for ids outside the table.
const qorPropRowSpec* PropRowSpec(int32_t rowId);

// The slider inside an adjuster: a drag that ends without a release report
// of the base slider (released outside the track) still reports its end.
class CPropAdjusterSlider : public CViewSlider {
 public:
  explicit CPropAdjusterSlider(CViewInst* inst) : CViewSlider(inst) {}
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;

 private:
  int32_t lastCode = 0;
};

class CViewPropAdjuster : public CViewBase {
 public:
  explicit CViewPropAdjuster(CViewInst* inst);

  uint32_t GetColorFill() override;
  int32_t DrawBackground() override;
  int32_t DrawTitle() override { return 0; }
  int32_t DrawImage() override { return 0; }
  int32_t ReadProps(CJsonNode* node) override;
  int32_t ApplyMargins() override;
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  virtual int32_t SetValue(double value);
  virtual double GetValue();

  // The range a typed or written value is held to: the spinner's.
  double ClampToRange(double value) const;
  int32_t GetValueMod() const { return valueMod; }
  int32_t GetTurns() const { return turns; }
  CViewSlider* GetSlider() const { return slider; }
  CViewSpinner* GetSpinner() const { return spinner; }

 protected:
  int32_t sliderWidth = 0;
  int32_t gap = 16;
  int32_t spinnerWidth = 72;
  int32_t valueMod = 0;
  int32_t turns = 0;
  double rangeMin = 0, rangeMax = 100, spinnerMax = 100;
  CViewSlider* slider = nullptr;
  CViewSpinner* spinner = nullptr;
};

class CViewPropRow : public CViewJson {
 public:
  explicit CViewPropRow(CViewInst* inst);

  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnItemUpdate(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  int32_t GetContentTop(CViewBase* child) override;
  int32_t CreateChild(CJsonNode* node) override;
  virtual int32_t SetValue(double value);
  virtual double GetValue();
  virtual int32_t ReadValue();
  virtual int32_t UpdateKeyFrameMark();
  virtual int32_t GetFrameSize(void* item, int32_t* width, int32_t* height);
  void* GetTargetItem();

  // The row edits its table property: its id is in the table and it holds
  // the controls that property needs. A row that only carries a table id
  // (button rows) passes everything through to its page.
  bool IsPropertyRow() const;
  CViewPropAdjuster* GetAdjuster() const { return adjuster; }
  CViewCheckBox* GetKeyBox() const { return keyBox; }
  CViewSpinner* GetSpinX() const { return spinX; }
  CViewSpinner* GetSpinY() const { return spinY; }
  int64_t GetMarkedKeyTime() const { return markedKeyTime; }

 protected:
  // Shown itself and every parent up to the host.
  bool ShownInTree();
  void Refresh();

  CViewPropAdjuster* adjuster = nullptr;
  CViewSpinner* spinX = nullptr;
  CViewSpinner* spinY = nullptr;
  CViewSpinner* spinW = nullptr;
  CViewSpinner* spinH = nullptr;
  CViewCheckBox* keyBox = nullptr;
  int64_t markedKeyTime = 0;
  bool keyMarked = false;
};

class CViewPropSlider : public CViewJson {
 public:
  explicit CViewPropSlider(CViewInst* inst);
  ~CViewPropSlider() override;

  int32_t DrawTitle() override;
  int32_t DrawImage() override;
  int32_t ReadProps(CJsonNode* node) override;
  int32_t Draw(bool present) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  virtual int32_t SetRange(int32_t min, int32_t max);
  virtual int32_t SetValueText(const char* text);
  virtual int32_t SetPos(int32_t value);
  virtual int32_t GetPos();
  virtual int32_t GetKeyState() { return keyState; }
  virtual int32_t SetKeyState(int32_t state);
  virtual int32_t DrawSlider();

  int32_t GetRawPos() const { return valPos; }
  int32_t GetRawMax() const { return valMax; }

 protected:
  int32_t valMin = 0, valMax = 100, valPos = 0, offset = 0;
  int32_t textLen = 64, spinLen = 64;
  char valueText[64] = {0};
  int32_t thumbWidth = 0, thumbHeight = 0;
  int32_t keyFrame = 0, keyState = 0;
  AVFrame* keyImage = nullptr;
  AVFrame* keyImageOn = nullptr;
  qorRect keyRect = {0, 0, 0, 0};
  bool held = false;
};
