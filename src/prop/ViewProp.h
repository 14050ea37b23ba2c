// The right-hand property pane: the host that shows exactly one panel, the
// one that fits the current item or the selection (or the movie panel),
// with the reset bar under it; and the two bases of the panels and their
// tab pages, whose numeric rows are property rows.
#pragma once
#include <cstdint>

#include "view/ViewBorderBase.h"
#include "view/ViewLinear.h"

class CViewBar;

class CViewPropBase : public CViewBorderBase {
 public:
  explicit CViewPropBase(CViewInst* inst);
  int32_t DrawBackground() override;
  int32_t DrawTitle() override;
  int32_t CreateChild(CJsonNode* node) override;
};

class CViewPropTabViewBase : public CViewLinearLayout {
 public:
  explicit CViewPropTabViewBase(CViewInst* inst);
  int32_t CreateChild(CJsonNode* node) override;
};

class CViewProp : public CViewBorderBase {
 public:
  static constexpr int32_t kPaneCode = 8;
  static constexpr int32_t kResetButtonId = 0x10005000;

  explicit CViewProp(CViewInst* inst);
  ~CViewProp() override;

  bool NeedRedraw() override;
  int32_t DrawBackground() override;
  int32_t DrawTitle() override;
  int32_t Draw(bool present) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t RequestRedraw(CViewBase* view) override;
  int32_t SetPlayPos(int64_t time, int32_t mode) override;
  int32_t OnReload() override;
  int32_t Relayout() override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnRefresh() override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;
  int32_t OnAppEvent(int32_t code, int32_t value) override;
  int32_t CreateChild(CJsonNode* node) override;

  // Hides every child, shows the bar and the panel that fits; returns it.
  CViewBase* SelectPanel();

  CViewBase* MoviePanel() const { return movie; }
  CViewBase* VideoPanel() const { return video; }
  CViewBase* AudioPanel() const { return audio; }
  CViewBase* ImagePanel() const { return image; }
  CViewBase* SubttPanel() const { return subtt; }
  CViewBase* FilterPanel() const { return filter; }
  CViewBase* EffectPanel() const { return effect; }
  CViewBase* SwitchPanel() const { return transition; }
  CViewBase* ColorPanel() const { return color; }
  CViewBar* ResetBar() const { return bar; }
  // Views deeper in the tree that register themselves.
  void SetSpeedCurve(CViewBase* view) { speedCurve = view; }
  void SetMovieItems(CViewBase* view) { movieItems = view; }

 private:
  CViewBase* PanelForType(int32_t type) const;

  CViewBase* movie = nullptr;
  CViewBase* video = nullptr;
  CViewBase* audio = nullptr;
  CViewBase* image = nullptr;
  CViewBase* subtt = nullptr;
  CViewBase* filter = nullptr;
  CViewBase* effect = nullptr;
  CViewBase* transition = nullptr;
  CViewBase* color = nullptr;
  CViewBar* bar = nullptr;
  CViewBase* speedCurve = nullptr;
  CViewBase* movieItems = nullptr;
};
