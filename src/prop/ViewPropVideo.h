// The video item's tabbed panel, its picture tab (the position panel with
// its transform page) and its colour page.
#pragma once
#include <cstdint>

#include "prop/ViewProp.h"
#include "view/ViewNav.h"

class CViewCheckBox;
class CViewPropAdjuster;
class CViewSpinner;

class CViewPropVideo : public CViewTabLayout {
 public:
  explicit CViewPropVideo(CViewInst* inst);
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  CViewBase* CreatePage(CJsonNode* node) override;
};

class CViewPropVideoPosition : public CViewTabLayout {
 public:
  static constexpr int32_t kEditNavId = 0x10005198;
  static constexpr int32_t kEditPageId = 0x10005202;
  static constexpr int32_t kMaskPageId = 0x10005204;
  static constexpr int32_t kMarksPageId = 0x1000521A;

  explicit CViewPropVideoPosition(CViewInst* inst);
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnRefresh() override;
  int32_t CreateChild(CJsonNode* node) override;
  CViewBase* CreatePage(CJsonNode* node) override;
};

// The position panel's strip starts with no tab chosen: choosing the first
// one is a change of tab as well.
class CPropNavTabs : public CViewNavTabs {
 public:
  explicit CPropNavTabs(CViewInst* inst) : CViewNavTabs(inst) {}
  int32_t SelectTab(int32_t id) override;
};

class CViewPropVideoPosEdit : public CViewPropTabViewBase {
 public:
  explicit CViewPropVideoPosEdit(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  int32_t GetLoopFlag() const { return loopFlag; }
  double GetLoopCount() const { return loopCount; }

 private:
  CViewCheckBox* flipX = nullptr;
  CViewCheckBox* flipY = nullptr;
  CViewCheckBox* hide = nullptr;
  CViewCheckBox* loop = nullptr;
  CViewPropAdjuster* loopCountAdjuster = nullptr;
  CViewCheckBox* background = nullptr;
  CViewBase* colorButton = nullptr;
  CViewBase* imageButton = nullptr;
  int32_t loopFlag = 0;
  double loopCount = 1.0;
  int32_t still = 0;
};

class CViewPropVideoSpeed : public CViewPropTabViewBase {
 public:
  // Fixed speeds the adjuster accepts, and the range a speed computed from
  // an entered duration is held to.
  static constexpr double kMinTyped = 0.1, kMaxTyped = 50.0;
  static constexpr double kMinSpeed = 0.01, kMaxSpeed = 100.0;

  explicit CViewPropVideoSpeed(CViewInst* inst);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t Restack() override { return 0; }
  virtual int32_t Refresh();

 private:
  void AfterChange(bool snapshot);

  CViewBase* normal = nullptr;
  CViewBase* line = nullptr;
  CViewBase* curve = nullptr;
  CViewBase* rowBoard = nullptr;
  CViewBase* rowUpend = nullptr;
  CViewBase* rowFixed = nullptr;
  CViewBase* rowDuration = nullptr;
  CViewBase* curveEditor = nullptr;
  CViewCheckBox* showBoard = nullptr;
  CViewCheckBox* upend = nullptr;
  CViewPropAdjuster* speed = nullptr;
  CViewSpinner* duration = nullptr;
};

class CViewPropVideoColor : public CViewPropTabViewBase {
 public:
  explicit CViewPropVideoColor(CViewInst* inst);
  int32_t OnSelectItem(void* item) override;
};
