// The track headers: the column left of the track rows with one band level
// with each row. The active row's band carries its hide, mute, link and lock
// toggles, which switch the flags of the engine track behind the row
// through the engine bridge.
#pragma once
#include <cstdint>

#include "view/ViewBorderBase.h"

class CViewBoardMovie;
class CViewBoardTrack;

class CViewBoardLeft : public CViewBorderBase {
 public:
  static constexpr uint32_t kLineColor = 0xff222222;
  static constexpr uint32_t kOnColor = 0xff444444;
  static constexpr uint32_t kIconColor = 0xffaaaaaa;
  // Engine track commands of the toggles.
  enum : int32_t { kMute = 0x1001, kHide = 0x1002, kLock = 0x1003, kLink = 0x1004, kCloseGaps = 260 };
  enum : int32_t { kToggleHide = 0, kToggleMute, kToggleLink, kToggleLock, kToggles };

  explicit CViewBoardLeft(CViewInst* inst);

  int32_t Draw(bool present) override;
  int32_t OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  int32_t OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) override;

  // A toggle's hit rectangle from the last draw, in the column's
  // coordinates (empty when not drawn).
  const qorRect& Toggle(int32_t which) const { return hits[which]; }
  CViewBoardTrack* ActiveRow() const { return activeRow; }

 private:
  CViewBoardMovie* Movie();
  void DrawToggle(int32_t which, const qorRect& r, bool on);
  int32_t Switch(int32_t which);

  CViewBoardTrack* activeRow = nullptr;
  qorRect hits[kToggles] = {};
  int32_t downX = -1, downY = -1;
};
