/*
 * Draws a transition item on the board row and reads its overlap flag from the engine.
 * InitFromEngine stores the engine item, reads the switch flag into overlap, then runs the base
 * initialisation. DrawBody brightens a band and uses overlap to pick one outline across the item
 * or two halves that meet in the middle. It decodes the icon at most once, and a failed decode is
 * remembered so later paints do not retry it. DrawSelection draws each side edge only when that
 * end of the item lies in the visible time range, or when forced.
 */
#include "board/ViewItemSwitch.h"

#include <algorithm>
#include <climits>

#include "board/ViewBoardTrack.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
constexpr int32_t kNotAvail = (int32_t)0x80100008;
constexpr int32_t kRefused = (int32_t)0x80100001;
constexpr uint32_t kOutline = 0xFFFFFFFF;
constexpr uint32_t kFrame = 0xFFFFFFFE;
}  // namespace

CViewItemSwitch::CViewItemSwitch(CViewBoardTrack* owner, CViewInst* state) : CViewItemEvent(owner, state) {
  SetLook("CViewItemSwitch", "boardMediaSwitch", 0xFF444444, "ui/media/qorSwitch.png");
}

CViewItemSwitch::CViewItemSwitch(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemEvent(video, engineItem, state) {
  SetLook("CViewItemSwitch", "boardMediaSwitch", 0xFF444444, nullptr);
}

CViewItemSwitch::~CViewItemSwitch() { ViewFreeFrame(&icon); }

int32_t CViewItemSwitch::InitFromEngine(void* engineItem) {
  // The comma expression assigns item before Bridge() is called, so the lookup happens with this
  // engine item already stored.
  if (engineItem)
    if (CViewEngn* bridge = (item = engineItem, Bridge())) {
      int32_t v = 0;
      // When the read fails, overlap keeps its previous value.
      if (bridge->GetParam(engineItem, QOR_PARAM_SWITCH_FLAG, &v, nullptr, nullptr) == kOk) overlap = v;
    }
  return CViewItemBase::InitFromEngine(engineItem);
}

int32_t CViewItemSwitch::DrawBody(AVFrame* f) {
  if (!f || !f->data[0]) return kErrArg;
  const int32_t H = f->height, W = f->width, R = rowHeight;
  // The band: rows H - 52 to H - 21, every colour byte doubled (saturating).
  for (int32_t y = std::max(0, H - 52); y <= H - 21 && y < H; ++y) {
    // This assumes four bytes per pixel. Only the first three bytes are changed, so alpha stays as
    // it was: 100 becomes 200, and 130 saturates to 255 instead of wrapping.
    uint8_t* p = f->data[0] + (size_t)y * f->linesize[0];
    for (int32_t x = 0; x < W; ++x, p += 4)
      for (int32_t c = 0; c < 3; ++c) p[c] = p[c] >= 128 ? 255 : (uint8_t)(p[c] * 2);
  }
  // For bitmaps shorter than 55 or 17 rows the outline is clamped to row 0.
  const int32_t top = std::max(0, H - 55), bottom = std::max(0, H - 17);
  if (overlap) {
    qorRect r = {0, top, W, bottom};
    FrameDrawRect(f, &r, kOutline, 2);
  } else {
    qorRect a = {0, top, W / 2, bottom}, b = {W / 2, top, W, bottom};
    FrameDrawRect(f, &a, kOutline, 2);
    FrameDrawRect(f, &b, kOutline, 2);
  }
  int32_t r = 0;
  // The icon is decoded at half the row height. kRefused is returned only on the paint where the
  // decode fails, and iconFailed prevents further attempts.
  if (!icon && !iconFailed && inst) {
    icon = ViewDecodeResource(inst, "ui/board/qor_anm_midlr.png", R / 2, R / 2);
    if (!icon) {
      iconFailed = true;
      r = kRefused;
    }
  }
  if (icon && icon->width <= W && icon->height <= H) {
    // The icon is centred using R / 2 rather than its own width. For example, with W = 200 and R =
    // 40 its left edge is at 90.
    qorRect at = {(W - R / 2) / 2, H - 54, (W - R / 2) / 2 + icon->width, H - 54 + icon->height};
    if (at.left >= 0 && at.top >= 0) FrameBlend(f, icon, &at);
  }
  return r;
}

int32_t CViewItemSwitch::DrawSelection(AVFrame* f, bool force, int32_t height) {
  if (!f || !f->data[0] || !selected) return kNotAvail;
  const int32_t H = f->height, W = f->width;
  const int32_t top = std::max(0, H - height + 4), bottom = H - 4;
  // Without a row bitmap the width is INT_MAX, so only the frame's own rows and the body's offset
  // limit the pixels written.
  const int32_t rowWidth = row && row->GetBitmap() ? row->GetBitmap()->width : INT_MAX;
  auto put = [&](int32_t x, int32_t y) {
    // Columns are checked in row coordinates (bodyX + x), because the side edges lie left of
    // column 0 and right of W, outside the item's own frame.
    if (y < 0 || y >= H || (int64_t)bodyX + x < 0 || (int64_t)bodyX + x >= rowWidth) return;
    reinterpret_cast<uint32_t*>(f->data[0] + (ptrdiff_t)y * f->linesize[0])[x] = kFrame;
  };
  const bool leftIn = inst && start >= inst->viewStart && start <= inst->viewEnd;
  const bool rightIn = inst && GetMovieEnd() >= inst->viewStart && GetMovieEnd() <= inst->viewEnd;
  for (int32_t y = top; y < bottom; ++y) {
    // Skipping the outermost column on the first and last lines rounds the frame's corners.
    const bool corner = y == top || y == bottom - 1;
    if (leftIn || force)
      for (int32_t x = -kEdge; x < 0; ++x)
        if (!(corner && x == -kEdge)) put(x, y);
    if (rightIn || force)
      for (int32_t x = W; x < W + kEdge; ++x)
        if (!(corner && x == W + kEdge - 1)) put(x, y);
  }
  // These are bars kLine rows thick, just above top and just below bottom, clamped to the bitmap.
  qorRect above = {0, std::max(0, top - kLine), W, top}, below = {0, bottom, W, std::min(H, bottom + kLine)};
  FrameFillRect(f, kFrame, &above);
  FrameFillRect(f, kFrame, &below);
  return 0;
}
