/*
 * Fits a source picture into an area while keeping its aspect, gives the media time under the play
 * head, and schedules a redraw of the enclosing property host when a picture was not ready.
 * CPropPicture owns one RGBA AVFrame that the bridge fills. Ensure must run before Fetch, because
 * Fetch returns kErrState while there is no frame. Free and a newly made buffer both set time back
 * to -1.
 */
#include "prop/ViewPropPicture.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "core/ItemParam.h"
#include "core/PixelKind.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/ViewProp.h"
#include "view/ViewInst.h"

using namespace qor;

bool PropFitPicture(int32_t srcW, int32_t srcH, int32_t areaW, int32_t areaH, qorRect* out) {
  if (!out || srcW <= 0 || srcH <= 0 || areaW <= 0 || areaH <= 0) return false;
  int32_t w = areaW, h = areaH;
  // The cross products pick the limiting side. For 1920x1080 into 400x400, 1080*400 < 1920*400, so
  // h = 1080*400/1920 = 225 and w stays 400. Left is 0, top is (400-225)/2 = 87 and bottom is 312.
  if ((int64_t)srcH * areaW < (int64_t)srcW * areaH)
    h = (int32_t)((int64_t)srcH * areaW / srcW);
  else
    w = (int32_t)((int64_t)srcW * areaH / srcH);
  out->left = (areaW - w) / 2;
  out->top = (areaH - h) / 2;
  out->right = out->left + w;
  out->bottom = out->top + h;
  // A very thin source can round one side down to 0, and then the rectangle is reported as not
  // usable.
  return w > 0 && h > 0;
}

int64_t PropMediaTime(CViewInst* inst, void* item) {
  CViewEngn* bridge = PropBridge(inst);
  int64_t start = 0, in = 0;
  if (bridge && item) {
    bridge->GetParam(item, QOR_TIME_MOVIE_POS, nullptr, &start, nullptr);
    bridge->GetParam(item, QOR_TIME_MEDIA_POS, nullptr, &in, nullptr);
  }
  // With play head 5000, start 2000 and in-point 300 the result is 3300. Without a bridge or item
  // both offsets stay 0 and the play head is returned as it is.
  return (inst ? inst->playPos : 0) - start + in;
}

void PropRetryPicture(CViewInst* inst, CViewBase* view) {
  if (view) view->SetDirty(false);
  CViewBase* host = nullptr;
  // The walk starts at the view itself, so a CViewProp passed in is its own host.
  for (CViewBase* v = view; v; v = v->GetParent())
    if (dynamic_cast<CViewProp*>(v)) {
      host = v;
      break;
    }
  if (!inst || !host) return;
  host->SetDirty(false);
  inst->PostEvent(CPropPicture::kEventPresentView, 1, 0, host, CPropPicture::kRetryMs);
}

bool CPropPicture::Ensure(int32_t width, int32_t height) {
  // A buffer of the same size is kept together with its pixels, and the call reports false.
  if (frame && frame->width == width && frame->height == height) return false;
  Free();
  if (width <= 0 || height <= 0) return false;
  frame = FrameCreate(width, height, AV_PIX_FMT_RGBA, 32);
  if (!frame) return false;
  // The new buffer is filled opaque black before the record is copied from it, so an unfetched
  // picture shows black. The time -1 marks that nothing has been fetched.
  FrameFillRect(frame, 0xff000000, nullptr);
  record = qorRenderFrame();
  FrameRenderFrameCopy(frame, &record, true);
  record.pixKind = QOR_PIX_RGBA;
  time = -1;
  return true;
}

int32_t CPropPicture::Fetch(CViewInst* inst, void* it, int64_t mediaTime) {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge || !it || !frame) return kErrState;
  return bridge->GetItemPicture(it, mediaTime, 1, &record);
}

void CPropPicture::Free() {
  if (frame) av_frame_free(&frame);
  frame = nullptr;
  time = -1;
}

bool CPropPicture::PixelAt(int32_t x, int32_t y, uint32_t* out) const {
  if (!frame || !out || x < 0 || y < 0 || x >= frame->width || y >= frame->height) return false;
  *out = ((const uint32_t*)(frame->data[0] + (size_t)y * frame->linesize[0]))[x];
  return true;
}
