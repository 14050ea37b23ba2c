// The video panel's audio page and its (hidden) advance page.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/BaseIO.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewPropPanels.h"
#include "prop/ViewPropRow.h"
#include "prop/ViewPropVideo.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewLinks.h"
#include "view/ViewSlider.h"

using namespace qor;

namespace {

// A value a control reports, held to the adjuster's range; NaN for none.
double Held(CViewBase* sender, double value) {
  // NaN and the infinities all become NaN, so callers reject bad input with a single isfinite
  // check. Adjusters clamp the value to their range; other senders, such as the track spinner,
  // pass it through unchanged.
  if (!std::isfinite(value)) return NAN;
  if (CViewPropAdjuster* a = dynamic_cast<CViewPropAdjuster*>(sender)) return a->ClampToRange(value);
  return value;
}

// This returns null when there is no instance or the root view is not a CViewEvent.
CViewEvent* Root(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }

// The media path of an item; empty when it has none.
std::string MediaPath(CViewEngn* bridge, void* item) {
  // A failed read or a null path gives an empty string, and callers treat empty as "no media".
  const char* path = nullptr;
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_FILE_NAME, nullptr, nullptr, &path) != kOk || !path)
    return std::string();
  return path;
}

}  // namespace

// ---- Audio page --------------------------------------------------------------------------------

CViewPropVideoAudio::CViewPropVideoAudio(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropVideoAudio");
}

int32_t CViewPropVideoAudio::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropTabViewBase::Create(p, node);
  if (r != 0) return r;
  fadeIn = FindTyped<CViewPropAdjuster>(this, 0x10005162);
  fadeOut = FindTyped<CViewPropAdjuster>(this, 0x10005163);
  noise = FindTyped<CViewPropAdjuster>(this, 0x10005170);
  useAudio = FindTyped<CViewCheckBox>(this, 0x10005164);
  track = FindTyped<CViewSpinner>(this, 0x10005169);
  // Only the minimum is fixed here; OnItemParam sets the maximum from each item's stream count.
  if (track) track->SetValueMin(0);
  return 0;
}

int32_t CViewPropVideoAudio::OnChildEvent(CViewBase* sender, int32_t code) {
  // A left-button release becomes a kind-3 notify, so the four buttons are dispatched by view id
  // in OnChildNotify.
  if (code == kMouseLUp && sender) return OnChildNotify(sender, 3, 0, 0);
  return 0;
}

int32_t CViewPropVideoAudio::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropVideoAudio::OnItemParam(void* item, int32_t paramId, int64_t value) {
  // Unlike the other pages, a missing current item returns kErrState. Only item types 1 and 2 are
  // shown.
  if (!inst || !inst->currentItem) return kErrState;
  const int32_t type = PropItemType(inst, item);
  if (type != 1 && type != 2) return kErrState;
  CViewPropTabViewBase::OnItemParam(item, paramId, value);
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  int32_t in = 0, out = 0, level = 0, use = 1, streams = 0, stream = 0;
  // Each failed read falls back to a default: fades and denoise 0, video sound used, no streams,
  // and stream 0.
  if (bridge->GetParam(item, QOR_PARAM_FADE_IN, &in, nullptr, nullptr) != kOk) in = 0;
  if (bridge->GetParam(item, QOR_PARAM_FADE_OUT, &out, nullptr, nullptr) != kOk) out = 0;
  if (bridge->GetParam(item, QOR_PARAM_DENOISE, &level, nullptr, nullptr) != kOk) level = 0;
  if (bridge->GetParam(item, QOR_PARAM_USE_AUDIO, &use, nullptr, nullptr) != kOk) use = 1;
  if (bridge->GetParam(item, QOR_PARAM_AUDIO_TRACK_NUM, &streams, nullptr, nullptr) != kOk) streams = 0;
  if (bridge->GetParam(item, QOR_PARAM_AUDIO_TRACK_SEL, &stream, nullptr, nullptr) != kOk) stream = 0;
  if (fadeIn) fadeIn->SetValue(in);
  if (fadeOut) fadeOut->SetValue(out);
  if (noise) noise->SetValue(level);
  if (useAudio) useAudio->SetChecked(use != 0);
  if (track) {
    // For example, 3 streams give a maximum of 2 with the spinner enabled, 1 stream gives 0 with
    // it disabled, and 0 streams gives -1, which is held at 0.
    track->SetValueMax(streams - 1 > 0 ? streams - 1 : 0);
    track->SetEnable(streams >= 2);
    track->SetValue(stream);
  }
  SetDirty(true);
  return 0;
}

int32_t CViewPropVideoAudio::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  if (kind != CViewSpinner::kValueChanged || !sender) return 0;
  int32_t id = 0;
  if (sender == fadeIn)
    id = QOR_PARAM_FADE_IN;
  else if (sender == fadeOut)
    id = QOR_PARAM_FADE_OUT;
  else if (sender == noise)
    id = QOR_PARAM_DENOISE;
  else if (sender == track)
    id = QOR_PARAM_AUDIO_TRACK_SEL;
  else
    return 0;
  // Held clamps only the adjusters; the track spinner's value reaches the stream check below
  // unclamped.
  double v = Held(sender, value);
  if (!std::isfinite(v)) return kErrArg;
  if (sender == track) {
    // The stream index stays inside the item's stream count.
    int32_t streams = 0;
    CViewEngn* bridge = PropBridge(inst);
    if (bridge && inst && inst->currentItem)
      bridge->GetParam(inst->currentItem, QOR_PARAM_AUDIO_TRACK_NUM, &streams, nullptr, nullptr);
    // The upper bound is applied first, so zero streams ends at 0: for example, v 5 with 2 streams
    // becomes 1, and with 0 streams it becomes -1 and then 0.
    if (v > streams - 1) v = streams - 1;
    if (v < 0) v = 0;
  }
  return PropWrite(inst, nullptr, id, (int32_t)Trunc(v), 0, nullptr, true, code);
}

int32_t CViewPropVideoAudio::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  if (!sender) return 0;
  // The use-audio switch writes directly on kind 8. Button presses arrive as kind 3 from
  // OnChildEvent.
  if (kind == 8 && sender == useAudio) return PropWrite(inst, nullptr, QOR_PARAM_USE_AUDIO, value, 0, nullptr, true, 0);
  if (kind != 3) return 0;
  switch (sender->GetViewID()) {
    case kRecognizeId:
      return Recognize();
    case kExportAudioId:
      return ExportAudio();
    case kExportSubttId:
      return ExportSubtitles();
    case kImportSubttId:
      return ImportSubtitles();
    default:
      return 0;
  }
}

int32_t CViewPropVideoAudio::Recognize() {
  CViewEngn* bridge = PropBridge(inst);
  void* item = inst ? inst->currentItem : nullptr;
  // Recognition needs a current item that has a view on the board, is of type 1 or 2, and has a
  // media path. Otherwise a message is shown and kErrState is returned.
  CViewItemBase* view = item && inst->boardLink ? inst->boardLink->FindItemView(item) : nullptr;
  const int32_t type = view ? PropItemType(inst, item) : -1;
  if (!view || (type != 1 && type != 2) || MediaPath(bridge, item).empty()) {
    if (CViewEvent* root = Root(inst)) root->ShowMessage("qorVelmo", "qorSelectOneItem", 0x10000098, this);
    return kErrState;
  }
  return inst->PostEvent(0x50000510, 0, 0, item, 0);  // the main view opens the speech dialog
}

int32_t CViewPropVideoAudio::ExportAudio() {
  CViewEngn* bridge = PropBridge(inst);
  void* item = inst ? inst->currentItem : nullptr;
  const std::string media = MediaPath(bridge, item);
  if (media.empty()) return kErrState;
  int64_t in = 0, out = 0;
  // The item's media start and end are passed so the extract covers that span; a failed read
  // leaves 0.
  bridge->GetParam(item, QOR_TIME_MEDIA_POS, nullptr, &in, nullptr);
  bridge->GetParam(item, QOR_TIME_MEDIA_END, nullptr, &out, nullptr);
  CViewEvent* root = Root(inst);
  if (!root) return kErrState;
  // No target: the main view proposes a name and asks where to save it.
  return root->ExtractAudio(media.c_str(), nullptr, in, out);
}

int32_t CViewPropVideoAudio::ExportSubtitles() {
  CViewEngn* bridge = PropBridge(inst);
  void* item = inst ? inst->currentItem : nullptr;
  if (!bridge || !item) return kErrState;
  const char* source = nullptr;
  // Without a stored subtitles path there is nothing to copy, so kErrState is returned.
  if (bridge->GetParam(item, QOR_PARAM_SUBTITLES, nullptr, nullptr, &source) != kOk || !source || !*source)
    return kErrState;
  CViewEvent* root = Root(inst);
  if (!root) return kErrState;
  char name[1024];
  // The default name comes from the current time in seconds; for example, time 12345 gives
  // "qor_12345.srt".
  snprintf(name, sizeof(name), "qor_%d.srt", (int32_t)(uint32_t)time(nullptr));
  // The path is copied into the lambda, so the copy source is fixed when the dialog opens, not
  // when it closes.
  const std::string from = source;
  return root->FileDialogAsync(14, false, true, name, (int32_t)sizeof(name), [from](int32_t result, const char* path) {
    // A cancelled dialog, an error or an empty path copies nothing.
    if (result != 0 || !path || !*path) return;
    FileCopy(from.c_str(), path);
  });
}

int32_t CViewPropVideoAudio::ImportSubtitles() {
  CViewEvent* root = Root(inst);
  if (!root || !inst) return kErrState;
  // The instance is captured, not the page. The subtitles go to whichever item is current when the
  // dialog closes, and nothing happens if no item is current then.
  CViewInst* state = inst;
  return root->FileDialogAsync(4, false, false, "*.srt", 1024, [state](int32_t result, const char* path) {
    if (result != 0 || !path || !*path || !state->currentItem) return;
    if (CViewEngn* bridge = PropBridge(state))
      bridge->SetParam(state->currentItem, QOR_PARAM_SUBTITLES, 0, 0, (void*)path, true);
  });
}

// ---- Advance page ------------------------------------------------------------------------------

CViewPropVideoAdvance::CViewPropVideoAdvance(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropVideoAdvance");
}

int32_t CViewPropVideoAdvance::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropTabViewBase::Create(p, node);
  if (r != 0) return r;
  // The four adjusters sit at consecutive ids from 0x10005132 and map to face[1] through face[4].
  for (int32_t i = 0; i < 4; ++i) adjusters[i] = FindTyped<CViewPropAdjuster>(this, 0x10005132 + i);
  cutout = FindTyped<CViewCheckBox>(this, 0x10005136);
  trackSwitch = FindTyped<CViewCheckBox>(this, 0x10005137);
  return 0;
}

int32_t CViewPropVideoAdvance::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropVideoAdvance::OnItemParam(void* item, int32_t, int64_t) {
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 1) return kErrState;
  CViewEngn* bridge = PropBridge(inst);
  int32_t block[5] = {0, 0, 0, 0, 0};
  // The page's copy is replaced only on a successful read; otherwise the previously read values
  // stay on screen.
  if (bridge && bridge->GetParam(inst->currentItem, QOR_PARAM_FACE, nullptr, nullptr, block) == kOk)
    memcpy(face, block, sizeof(face));
  for (int32_t i = 0; i < 4; ++i)
    if (adjusters[i]) adjusters[i]->SetValue(face[i + 1]);
  SetDirty(true);
  return 0;
}

int32_t CViewPropVideoAdvance::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t) {
  if (kind != CViewSpinner::kValueChanged || !sender) return 0;
  const double v = Held(sender, value);
  if (!std::isfinite(v)) return kErrArg;
  // Only the page's copy changes: the item keeps its stored values.
  for (int32_t i = 0; i < 4; ++i)
    if (sender == adjusters[i]) face[i + 1] = (int32_t)Trunc(v);
  return 0;
}

// The cutout and tracking switches are looked up in Create, but no notification from them changes
// anything.
int32_t CViewPropVideoAdvance::OnChildNotify(CViewBase*, int32_t, int32_t, int32_t) { return 0; }
