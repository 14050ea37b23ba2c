// The item time panel shown while the board's right column is wide: the
// current item's position on the timeline, its length there and its in and
// out points in its media, as time entries. OK writes the changed values to
// the engine (with several items selected, one out point for all of them)
// and closes the panel; Cancel closes it. The group view is a plain view the
// track area keeps for a group outline; it draws nothing.
#pragma once
#include <cstdint>

#include "view/ViewBase.h"
#include "view/ViewBorderBase.h"

class CViewEditTime;
class CViewEngn;

class CViewBoardItem : public CViewBorderBase {
 public:
  static constexpr int32_t kOk = 0x10007021;
  static constexpr int32_t kCancel = 0x10007022;
  // The furthest a position can be typed: 4 hours.
  static constexpr int64_t kMaxPosition = 14400000;

  explicit CViewBoardItem(CViewInst* inst);

  void SetShow(bool show) override;
  int32_t CreateChild(CJsonNode* node) override;
  int32_t DrawTo(AVFrame* target, const qorRect* clip) override;
  int32_t OnChildEvent(CViewBase* sender, int32_t code) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnItemUpdate(void* item) override;
  int32_t OnRefresh() override;
  int32_t OnItemParam(void* item, int32_t paramId, int64_t value) override;

  // Reads the current item's times into the entries (what a draw does when
  // a refresh is due).
  virtual int32_t LoadTimes();
  // What OK does: writes the entries' changed times, closes the panel.
  virtual int32_t Apply();
  virtual int32_t Cancel();

  CViewEditTime* PositionEntry() const { return position; }
  CViewEditTime* DurationEntry() const { return duration; }
  CViewEditTime* MediaStartEntry() const { return mediaStart; }
  CViewEditTime* MediaEndEntry() const { return mediaEnd; }
  bool RefreshDue() const { return refresh; }

 private:
  CViewEngn* Bridge();
  int32_t Changed();
  void CloseColumn();

  CViewEditTime* position = nullptr;
  CViewEditTime* duration = nullptr;
  CViewEditTime* mediaStart = nullptr;
  CViewEditTime* mediaEnd = nullptr;
  bool refresh = true;
};

class CViewBoardGroup : public CViewBase {
 public:
  explicit CViewBoardGroup(CViewInst* inst) : CViewBase(inst) {}
  int32_t DrawTo(AVFrame*, const qorRect*) override { return 0; }
};
