// The animation tab of the video, image and subtitle panels: an enter and a
// leave page, each a grid of animation tiles read from a list file, and the
// duration row under them. A picked tile sets the current item's animation
// and plays the affected stretch once on the monitor.
//
// The tile grid is the property pane's own: the media library's list panel
// sits beside this pane, not below it, so its grid cannot be reused here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "view/ViewNav.h"

class CViewPropRow;
class CViewPropAdjuster;
class CViewBtn;

// Application event that plays the play range on the monitor.
constexpr int32_t kEventPlayRange = 0x50000070;

class CViewPropAnimate;

// One page of animation tiles, read from a list file (the media list
// shape: a header, then one object per tile with its item type as the
// animation code and its picture as thumbFile).
class CViewMediaAnimate : public CViewBorderBase {
 public:
  static constexpr int32_t kMediaType = 1300;
  static constexpr int32_t kTileIdBase = 0x10006000;

  CViewMediaAnimate(CViewInst* inst, CViewPropAnimate* owner);
  int32_t Create(CViewBase* parent, CJsonNode* node) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t LoadList(const char* file);
  virtual int32_t SelectType(int32_t code);
  void SetListSource(const char* file) { listFile = file ? file : ""; }

  int32_t GetSelected() const { return selectedCode; }
  // The codes of the tiles, in list order.
  std::vector<int32_t> Codes() const;
  CViewBtn* TileOf(int32_t code) const;

 private:
  CViewPropAnimate* owner;
  std::string listFile;
  int32_t selectedCode = 0;
  int32_t itemWidth = 62, itemHeight = 62, rangWidth = 96, rangHeight = 96;
  std::vector<std::pair<CViewBtn*, int32_t>> tiles;
};

class CViewPropAnimate : public CViewTabLayout {
 public:
  static constexpr int32_t kEnterPageId = 0x10005030;
  static constexpr int32_t kLeavePageId = 0x10005031;

  explicit CViewPropAnimate(CViewInst* inst);
  bool NeedRedraw() override;
  int32_t Draw(bool present) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) override;
  int32_t OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t extra) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t SelectTab(int32_t id) override;
  CViewBase* CreatePage(CJsonNode* node) override;
  // A tile was picked (its animation code).
  int32_t OnMediaItemPicked(int32_t code);

  CViewMediaAnimate* EnterList() const { return enterList; }
  CViewMediaAnimate* LeaveList() const { return leaveList; }
  CViewPropAdjuster* DurationAdjuster() const { return durationAdjuster; }
  int64_t RangeStart() const;
  int64_t RangeEnd() const;

 private:
  CViewMediaAnimate* enterList = nullptr;
  CViewMediaAnimate* leaveList = nullptr;
  CViewPropRow* durationRow = nullptr;
  CViewPropAdjuster* durationAdjuster = nullptr;
  int32_t lastCode = 0;
};

// The play range the animation preview plays, per view state (start and
// end in ms; 0 and 0 when none). The monitor clears it when the preview
// ends.
void PropSetPlayRange(CViewInst* inst, int64_t start, int64_t end);
void PropGetPlayRange(CViewInst* inst, int64_t* start, int64_t* end);
