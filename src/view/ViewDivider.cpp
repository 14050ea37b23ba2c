/*
 * The divider repaints only when dirty, and then fills its whole bitmap with colorFill only if it
 * is opaque. The angle view answers mouse down, up and move alike: kErrState while hidden or
 * disabled, 0 on a hit and kErrFailed on a miss.
 */
#include "view/ViewPixels.h"
#include "view/ViewDivider.h"

#include "core/Result.h"

using namespace qor;

CViewDivider::CViewDivider(CViewInst* view) : CViewJson(view) { CBaseObject::SetName("CViewDivider"); }

int32_t CViewDivider::Draw(bool) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (dirty) {
    dirty = false;
    Fill();
  }
  return 0;
}

int32_t CViewDivider::Fill() {
  // A divider that is not opaque leaves its bitmap as it is and returns 0.
  if (!opaque || !bitmap) return 0;
  return ViewFillAll(bitmap, colorFill);
}

CViewAngle::CViewAngle(CViewInst* view) : CViewBase(view) { CBaseObject::SetName("CViewAngle"); }

int32_t CViewAngle::OnMouse(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  return HitTest(x, y) ? 0 : kErrFailed;
}

int32_t CViewAngle::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  return OnMouse(x, y, flags, extra);
}

int32_t CViewAngle::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  return OnMouse(x, y, flags, extra);
}

int32_t CViewAngle::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  return OnMouse(x, y, flags, extra);
}
