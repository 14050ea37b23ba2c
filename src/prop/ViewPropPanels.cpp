#include "prop/ViewPropPanels.h"

#include <cmath>
#include <cstring>

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/ViewPropRow.h"
#include "prop/ViewPropVideo.h"
#include "view/ViewBtn.h"
#include "view/ViewInst.h"
#include "view/ViewSlider.h"

using namespace qor;

namespace {

template <typename T>
T* FindTyped(CViewBase* view, int32_t id) {
  if (!view) return nullptr;
  if (view->GetViewID() == id)
    if (T* t = dynamic_cast<T*>(view)) return t;
  POSITION pos = view->Children().GetHeadPosition();
  while (pos)
    if (T* t = FindTyped<T>(view->Children().GetNext(pos), id)) return t;
  return nullptr;
}

CViewBase* RowOf(CViewBase* control) {
  for (CViewBase* v = control ? control->GetParent() : nullptr; v; v = v->GetParent())
    if (dynamic_cast<CViewPropRow*>(v)) return v;
  return nullptr;
}

// A finished change to the current item or to every selected item.
int32_t WriteSelected(CViewInst* inst, int32_t id, int32_t value, void* data, int32_t code = 0) {
  return PropWrite(inst, nullptr, id, value, 0, data, true, code);
}

// A whole number of a value the adjuster reports, held to its range.
double Held(CViewPropAdjuster* adjuster, double value) {
  if (!std::isfinite(value)) return NAN;
  return adjuster ? adjuster->ClampToRange(value) : value;
}

}  // namespace

int32_t PropItemType(CViewInst* inst, void* item) {
  CViewEngn* bridge = PropBridge(inst);
  int32_t type = -1;
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr) != kOk) return -1;
  return type;
}

// ---- Movie -------------------------------------------------------------------------------------

CViewPropMovie::CViewPropMovie(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropMovie"); }

// ---- Audio -------------------------------------------------------------------------------------

CViewPropAudio::CViewPropAudio(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropAudio"); }

int32_t CViewPropAudio::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropBase::Create(p, node);
  if (r != 0) return r;
  fadeIn = FindTyped<CViewPropAdjuster>(this, 0x10005302);
  fadeOut = FindTyped<CViewPropAdjuster>(this, 0x10005303);
  mute = FindTyped<CViewCheckBox>(this, 0x10005304);
  repeat = FindTyped<CViewCheckBox>(this, 0x10005305);
  repeatCount = FindTyped<CViewPropAdjuster>(this, 0x1000530A);
  noise = FindTyped<CViewPropAdjuster>(this, 0x10005170);
  speed = FindTyped<CViewPropAdjuster>(this, 0x10005171);
  return 0;
}

int32_t CViewPropAudio::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropAudio::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem) return kErrArg;
  const int32_t type = PropItemType(inst, item);
  if (type != 1 && type != 2) return kErrArg;
  CViewPropBase::OnItemParam(item, paramId, value);
  CViewEngn* bridge = PropBridge(inst);
  int32_t in = 0, out = 0, level = 0, m = 0, flag = 0;
  double factor = 0, count = 0;
  bridge->GetParam(item, QOR_PARAM_FADE_IN, &in, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_FADE_OUT, &out, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_NOISE, &level, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_AUDIO_SPEED, nullptr, nullptr, &factor);
  bridge->GetParam(item, QOR_PARAM_MUTE, &m, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_REPEAT, &flag, nullptr, &count);
  muteFlag = m;
  repeatFlag = flag;
  repeatTimes = std::isfinite(count) ? count : 1.0;
  if (fadeIn) fadeIn->SetValue(in);
  if (fadeOut) fadeOut->SetValue(out);
  if (noise) noise->SetValue(level);
  if (speed && std::isfinite(factor)) speed->SetValue(factor);
  if (mute) mute->SetChecked(muteFlag > 0);
  if (repeat) repeat->SetChecked(repeatFlag > 0);
  if (CViewBase* row = RowOf(repeatCount)) row->SetShow(repeatFlag > 0);
  if (repeatCount) repeatCount->SetValue(repeatTimes);
  SetDirty(true);
  return 0;
}

int32_t CViewPropAudio::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  if (kind != CViewSpinner::kValueChanged || !sender) return 0;
  CViewPropAdjuster* a = dynamic_cast<CViewPropAdjuster*>(sender);
  const double v = Held(a, value);
  if (!std::isfinite(v)) return kErrArg;
  if (sender == fadeIn) return WriteSelected(inst, QOR_PARAM_FADE_IN, (int32_t)Trunc(v), nullptr, code);
  if (sender == fadeOut) return WriteSelected(inst, QOR_PARAM_FADE_OUT, (int32_t)Trunc(v), nullptr, code);
  if (sender == noise) return WriteSelected(inst, QOR_PARAM_NOISE, (int32_t)Trunc(v), nullptr, code);
  if (sender == speed) {
    double factor = v;
    return WriteSelected(inst, QOR_PARAM_AUDIO_SPEED, 0, &factor, code);
  }
  if (sender == repeatCount) {
    double times = v;
    return WriteSelected(inst, QOR_PARAM_REPEAT, repeatFlag, &times, code);
  }
  return 0;
}

int32_t CViewPropAudio::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  if (kind != 8 || !sender) return 0;
  if (sender == mute) return WriteSelected(inst, QOR_PARAM_MUTE, value, nullptr);
  if (sender == repeat) {
    if (value == 0) repeatTimes = 1.0;
    double times = repeatTimes;
    return WriteSelected(inst, QOR_PARAM_REPEAT, value, &times);
  }
  return 0;
}

int32_t CViewPropAudio::OnChildEvent(CViewBase* sender, int32_t code) {
  // The speech-to-subtitle button waits for its dialog; nothing else acts.
  if (code == kMouseLUp && sender) OnChildNotify(sender, 3, 0, 0);
  return 0;
}

// ---- Colour correction -------------------------------------------------------------------------

CViewPropColor::CViewPropColor(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropColor"); }

int32_t CViewPropColor::CreateChild(CJsonNode* node) {
  if (node && node->m_pName && strstr(node->m_pName, "viewTabViewColor")) {
    CViewPropVideoColor* page = new CViewPropVideoColor(inst);
    return page->Create(this, node);
  }
  return CViewJson::CreateChild(node);
}

int32_t CViewPropColor::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropColor::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 8) return kErrArg;
  return CViewPropBase::OnItemParam(item, paramId, value);
}

// ---- Effect ------------------------------------------------------------------------------------

CViewPropEffect::CViewPropEffect(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropEffect"); }

int32_t CViewPropEffect::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropBase::Create(p, node);
  if (r != 0) return r;
  region = FindTyped<CViewCheckBox>(this, 0x10005705);
  return 0;
}

int32_t CViewPropEffect::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropEffect::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 6) return kErrArg;
  int32_t inside = 1;
  PropBridge(inst)->GetParam(item, QOR_PARAM_EFFECT_INSIDE, &inside, nullptr, nullptr);
  if (region) region->SetChecked(inside > 0);
  CViewPropBase::OnItemParam(item, paramId, value);
  SetDirty(true);
  return 0;
}

int32_t CViewPropEffect::OnChildValue(CViewBase*, int32_t, double, int32_t) { return 0; }

int32_t CViewPropEffect::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  if (kind == 8 && sender && sender == region) return WriteSelected(inst, QOR_PARAM_EFFECT_INSIDE, value, nullptr);
  return 0;
}

// ---- Filter ------------------------------------------------------------------------------------

CViewPropFilter::CViewPropFilter(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropFilter"); }

int32_t CViewPropFilter::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropFilter::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 5) return kErrArg;
  return CViewPropBase::OnItemParam(item, paramId, value);
}

int32_t CViewPropFilter::OnChildValue(CViewBase*, int32_t, double, int32_t) { return 0; }

// ---- Transition --------------------------------------------------------------------------------

CViewPropSwitch::CViewPropSwitch(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropSwitch"); }

int32_t CViewPropSwitch::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropBase::Create(p, node);
  if (r != 0) return r;
  scale = FindTyped<CViewPropAdjuster>(this, 0x10005901);
  spinX = FindTyped<CViewSpinner>(this, 0x10005902);
  spinY = FindTyped<CViewSpinner>(this, 0x10005903);
  return 0;
}

int32_t CViewPropSwitch::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropSwitch::OnItemParam(void* item, int32_t, int64_t) {
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 7) return kErrArg;
  CViewEngn* bridge = PropBridge(inst);
  float pair[2] = {0, 0};
  if (scale && bridge->GetParam(item, QOR_PARAM_SCALE, nullptr, nullptr, pair) == kOk && std::isfinite(pair[0]))
    scale->SetValue(pair[0] * 100.0);
  float pos[2] = {0, 0};
  if (spinX && spinY && bridge->GetParam(item, QOR_PARAM_POSITION, nullptr, nullptr, pos) == kOk) {
    spinX->SetValue(pos[0]);
    spinY->SetValue(pos[1]);
  }
  SetDirty(true);
  return 0;
}

int32_t CViewPropSwitch::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  if (kind != CViewSpinner::kValueChanged || !sender) return 0;
  if (sender == scale) {
    const double v = Held(scale, value);
    if (!std::isfinite(v)) return kErrArg;
    float pair[2] = {(float)(v / 100.0), (float)(v / 100.0)};
    return WriteSelected(inst, QOR_PARAM_SCALE, 0, pair, code);
  }
  if ((sender == spinX || sender == spinY) && spinX && spinY) {
    if (!std::isfinite(spinX->GetValue()) || !std::isfinite(spinY->GetValue())) return kErrArg;
    float pos[2] = {(float)spinX->GetValue(), (float)spinY->GetValue()};
    return WriteSelected(inst, QOR_PARAM_POSITION, 0, pos, code);
  }
  return 0;
}

// ---- Image -------------------------------------------------------------------------------------

CViewPropImage::CViewPropImage(CViewInst* view) : CViewTabLayout(view) { CBaseObject::SetName("CViewPropImage"); }

int32_t CViewPropImage::OnAppEvent(int32_t code, int32_t value) {
  if (!viewShow) return 0;
  CViewTabLayout::OnAppEvent(code, value);
  SetDirty(true);
  RequestRedraw(this);
  return 0;
}

CViewBase* CViewPropImage::CreatePage(CJsonNode* node) {
  const char* key = node ? node->m_pName : nullptr;
  if (key && strstr(key, "viewTabViewPosition")) return new CViewPropImageMain(inst);
  return nullptr;
}

CViewPropImageMain::CViewPropImageMain(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropImageMain");
}

int32_t CViewPropImageMain::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropTabViewBase::Create(p, node);
  if (r != 0) return r;
  flipX = FindTyped<CViewCheckBox>(this, 0x10005406);
  flipY = FindTyped<CViewCheckBox>(this, 0x10005407);
  return 0;
}

int32_t CViewPropImageMain::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropImageMain::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 3) return kErrArg;
  CViewPropTabViewBase::OnItemParam(item, paramId, value);
  CViewEngn* bridge = PropBridge(inst);
  int32_t x = 0, y = 0;
  bridge->GetParam(item, QOR_PARAM_FLIP_X, &x, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_FLIP_Y, &y, nullptr, nullptr);
  if (flipX) flipX->SetChecked(x != 0);
  if (flipY) flipY->SetChecked(y != 0);
  SetDirty(true);
  return 0;
}

int32_t CViewPropImageMain::OnChildValue(CViewBase*, int32_t, double, int32_t) { return 0; }

int32_t CViewPropImageMain::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  if (kind != 8 || !sender) return 0;
  if (sender == flipX) return WriteSelected(inst, QOR_PARAM_FLIP_X, value, nullptr);
  if (sender == flipY) return WriteSelected(inst, QOR_PARAM_FLIP_Y, value, nullptr);
  return 0;
}
