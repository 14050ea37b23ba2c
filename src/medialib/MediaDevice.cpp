/*
 * Two list panels. The colour panel only sets its category name and types. The device panel fills
 * itself once with one tile per audio capture device named by the SDL wrappers and keeps each
 * device's index. When it has no tiles, it draws a microphone prompt in the lower half of the view
 * after the normal list drawing.
 */
#include "medialib/MediaDevice.h"

#include <algorithm>

#include "core/BaseLog.h"
#include "core/Result.h"
#include "media/LibSDL.h"
#include "view/BaseDraw.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
// Divides a size by the instance's horizontal scale, using 1 when there is no instance or the
// scale is not positive. For example, 160 at scale 2.0 → 80, and at 1.25 → 128.
int32_t Scaled(CViewInst* inst, int32_t v) {
  const float s = inst && inst->scaleX > 0 ? inst->scaleX : 1.0f;
  return (int32_t)(v / s);
}
}  // namespace

CViewMediaColor::CViewMediaColor(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  CBaseObject::SetName("CViewMediaColor");
  kindName = "colorType";
  mediaType = 57;
  defaultItemType = 8;
}

CViewMediaDevice::CViewMediaDevice(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  CBaseObject::SetName("CViewMediaDevice");
  mediaType = 22;
  cellWidth = Scaled(view, 160);
  cellHeight = Scaled(view, 96);
  boxWidth = Scaled(view, 72);
  boxHeight = Scaled(view, 64);
}

int32_t CViewMediaDevice::LoadList(const char*, bool) {
  // listed is set before SDL starts, so a failed initialisation also is not retried on later
  // calls.
  if (listed) return 0;
  listed = true;
  if (SdlInit(kSdlInitAudio) < 0) {
    const char* why = SdlLastError();
    LogWrite(2, "Couldn't initialize SDL: %s.", why ? why : "");
    return (int32_t)0x80100001;
  }
  reload = false;
  ClearItems();
  // Devices without a name are skipped, but each tile keeps the SDL index i, so indices may have
  // gaps.
  const int32_t n = SdlDeviceCount(1);
  for (int32_t i = 0; i < n; ++i) {
    const char* name = SdlDeviceName(i, 1);
    if (!name) continue;
    auto* t = new CViewMediaItemDevice(this, inst);
    t->mediaType = 22;
    t->itemType = 2;
    t->deviceIndex = i;
    t->name = name;
    t->mediaFile = name;
    t->thumbFile = kTilePicture;
    t->duration = -1;
    t->needsDownload = false;
    tiles.AddTail(t);
  }
  scroll = 0;
  Relayout();
  return 0;
}

int32_t CViewMediaDevice::DrawTo(AVFrame* target, const qorRect* clip) {
  const int32_t r = CViewMediaList::DrawTo(target, clip);
  // The prompt is drawn only after a successful base draw, with a target and painter, and only
  // when the list is empty.
  if (r != 0 || !target || tiles.GetCount() > 0 || !inst || !inst->painter) return r;
  const int32_t h = rect.bottom - rect.top;
  // The lower half of the view, cut to the clip's left, right and bottom; nothing is drawn when
  // that leaves an empty box.
  qorRect box = {rect.left, rect.top + h / 2, rect.right, rect.bottom};
  if (clip) {
    box.left = std::max(box.left, clip->left);
    box.right = std::min(box.right, clip->right);
    box.bottom = std::min(box.bottom, clip->bottom);
  }
  if (box.right <= box.left || box.bottom <= box.top) return r;
  inst->painter->DrawTextRaw(target, inst->GetText("qorSetupMicrophone", "Insert Micrphone"), &box, 0xFFDDDDDD, 18,
                             (int32_t)0x80000002, nullptr, true);
  return r;
}
