/*
 * Property rows for the panels, built on a table that maps each row's view id to an item
 * parameter, a keyframe-list parameter, a toggle value and a value form. CViewPropAdjuster builds
 * a slider and a spinner from generated layout text and keeps them in step, optionally folding the
 * value into valueMod-sized turns. CPropAdjusterSlider makes every drag end with a release value.
 * CViewPropRow reads its parameter at the play head from a target chosen by the canvas edit mode,
 * writes edits through PropWrite, and adds or removes keyframes through its check box.
 * CViewPropSlider is a self-drawn labelled slider whose range is stored shifted so that it starts
 * at 0.
 */
#include "prop/ViewPropRow.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "view/ViewInst.h"
#include "view/ViewLinear.h"

using namespace qor;

namespace {

// The columns are row id, parameter, keyframe-list parameter (0 for a row without keys), the value
// used for a key when the row has no adjuster, and the form that decides how values are read and
// written. PropRowSpec searches linearly and returns the first match.
const qorPropRowSpec kRows[] = {
    {kRowOpacity, QOR_PARAM_ALPHA, QOR_KEYS_ALPHA, 100, kFormInt},
    {kRowRotation, QOR_PARAM_ANGLE, QOR_KEYS_ANGLE, 0, kFormInt},
    {kRowIntensity, QOR_PARAM_VALUE, QOR_KEYS_VALUE, 50, kFormInt},
    {kRowVolume, QOR_PARAM_VOLUME, QOR_KEYS_VOLUME, 100, kFormFloat},
    {kRowScale, QOR_PARAM_SCALE, QOR_KEYS_SCALE, 100, kFormScale},
    {kRowPosition, QOR_PARAM_POSITION, QOR_KEYS_POSITION, 0, kFormPoint},
    {0x10008021, 0x10051, 0x21550, 0, kFormInt},
    {0x10008022, 0x10052, 0x21551, 0, kFormInt},
    {0x10008023, 0x10053, 0x21552, 0, kFormInt},
    {0x10008024, 0x10054, 0x21553, 0, kFormInt},
    {0x10008025, 0x10055, 0x21554, 0, kFormInt},
    {0x10008026, 0x10056, 0x21555, 0, kFormInt},
    {0x10008027, 0x10057, 0x21556, 0, kFormInt},
    {0x10008028, 0x10058, 0x21557, 0, kFormInt},
    {0x10008029, 0x10059, 0x21558, 0, kFormInt},
    {kRowFeather, 0x10076, 0, 0, kFormInt},
};

// Property ids of the marks and the mask the rows may target.
const int32_t kParamMarks = 0x10220;
// GetTargetItem takes the first mark whose flag reads 0 as the target.
const int32_t kFlagSelected = 0x4004A;
const int32_t kParamContainer = 0x20103;
// Rows under a parent with this id refresh on item updates, and only in marks edit mode.
const int32_t kMarksPageId = 0x1000521A;

// A layout node parsed from text, kept until the child has read it.
struct BuiltNode {
  // Parse returning 0 counts as success. On failure First returns null, and the child's Create
  // receives a null node.
  explicit BuiltNode(const std::string& json) { ok = doc.Parse(json.c_str(), (int32_t)json.size()) == 0; }
  CJsonNode* First() {
    CJsonNode* root = ok ? doc.GetRoot() : nullptr;
    if (!root || root->m_lstNode.GetCount() == 0) return nullptr;
    // The root holds one named object such as "viewSld", and that object is the node handed to the
    // child.
    return root->m_lstNode.GetAt(root->m_lstNode.GetHeadPosition());
  }
  CRellJson doc;
  bool ok = false;
};

std::string Hex(uint32_t fileColor) {
  char buf[16];
  // The text is "0X" followed by eight upper-case hex digits, so 0xFF000000 becomes "0XFF000000".
  snprintf(buf, sizeof(buf), "0X%08X", fileColor);
  return buf;
}

std::string Text(const char* v, const char* def) { return v ? v : def; }

// A finite number inside [lo, hi]; NaN has no place in a range.
bool Finite(double v) { return std::isfinite(v); }

// A NaN fails both comparisons and is returned unchanged, which is why callers test Finite before
// clamping.
double Clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

const qorPropRowSpec* PropRowSpec(int32_t rowId) {
  for (const qorPropRowSpec& s : kRows)
    if (s.rowId == rowId) return &s;
  return nullptr;
}

// ---- Adjuster slider ---------------------------------------------------------------------------

int32_t CPropAdjusterSlider::OnChildValue(CViewBase* sender, int32_t kind, double v, int32_t code) {
  // Only events the slider raises on itself are remembered, so OnLButtonUp can tell whether the
  // base release already reported kMouseLUp.
  if (sender == this) lastCode = code;
  return CViewSlider::OnChildValue(sender, kind, v, code);
}

int32_t CPropAdjusterSlider::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The drag state is read before the base handler runs, and lastCode is cleared so that only this
  // release's event is seen.
  const bool wasDragging = dragging;
  lastCode = 0;
  int32_t r = CViewSlider::OnLButtonUp(x, y, flags, extra);
  // The gesture ends here in every case: its last value is the finished one.
  if (wasDragging && lastCode != kMouseLUp) CViewSlider::OnChildValue(this, kValueDragged, value, kMouseLUp);
  pressed = false;
  return r;
}

// ---- Adjuster ----------------------------------------------------------------------------------

CViewPropAdjuster::CViewPropAdjuster(CViewInst* view) : CViewBase(view) { CBaseObject::SetName("CViewPropAdjuster"); }

// An adjuster inside a parent takes the parent's fill, so it matches its row. Its own colorFill is
// used only without a parent.
uint32_t CViewPropAdjuster::GetColorFill() { return parent ? parent->GetColorFill() : colorFill; }

int32_t CViewPropAdjuster::DrawBackground() {
  // Only an opaque adjuster with a bitmap paints, and kColorUnset leaves the background untouched.
  if (!opaque || !bitmap) return 0;
  const uint32_t c = GetColorFill();
  if (c == kColorUnset) return 0;
  return FrameFillRect(bitmap, c, nullptr);
}

int32_t CViewPropAdjuster::ReadProps(CJsonNode* node) {
  int32_t r = CViewBase::ReadProps(node);
  if (node)
    if (const char* v = node->GetValue("valueMod")) valueMod = ParseInt(v);
  return r;
}

int32_t CViewPropAdjuster::ApplyMargins() {
  int32_t r = CViewBase::ApplyMargins();
  // The slider gets what is left after the spinner and the gap, and the spinner sits just after
  // that. With client width 200, spinnerWidth 60 and gap 8, the slider is 132 wide and the spinner
  // starts at 140.
  sliderWidth = GetClientWidth() - spinnerWidth - gap;
  if (sliderWidth < 0) sliderWidth = 0;
  if (slider) {
    slider->SetViewWidth(sliderWidth);
    slider->UpdateLayout();
    slider->ResizeBitmap();
  }
  if (spinner) {
    spinner->SetViewLeft(sliderWidth + gap);
    spinner->UpdateLayout();
  }
  return r;
}

int32_t CViewPropAdjuster::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBase::Create(p, node);
  if (r != 0) return r;
  // The default is used when there is no node or no such key.
  auto get = [node](const char* key, const char* def) { return Text(node ? node->GetValue(key) : nullptr, def); };
  const std::string value = get("value", "0"), vmin = get("valueMin", "0"), vmax = get("valueMax", "100");
  const std::string limit = get("valueLimit", "1"), step = get("valueStep", "1");
  const std::string lineStart = get("colorLineStart", "0"), lineEnd = get("colorLineEnd", "0");
  const std::string addition = get("addition", "");
  sliderWidth = GetClientWidth() - spinnerWidth - gap;
  if (sliderWidth < 0) sliderWidth = 0;
  // A height of 24 is used while the client height is not positive.
  const int32_t h = GetClientHeight() > 0 ? GetClientHeight() : 24;
  // The fill is written with red and blue swapped, the same way as the text colour further down.
  const std::string fill = Hex(ColorSwapRB(GetColorFill()));
  // The layout values are put into the text as they stand, inside quotes.
  BuiltNode sld("{\"viewSld\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"" + std::to_string(sliderWidth) +
                "\",\"viewHeight\":\"" + std::to_string(h) + "\",\"colorFill\":\"" + fill + "\",\"valueMin\":\"" +
                vmin + "\",\"valueMax\":\"" + vmax + "\",\"valueLimit\":\"" + limit + "\",\"value\":\"" + value +
                "\",\"imageFile\":\"ui/prop/qorCursor.png\",\"colorLineStart\":\"" + lineStart +
                "\",\"colorLineEnd\":\"" + lineEnd + "\"}}");
  slider = new CPropAdjusterSlider(inst);
  slider->Create(this, sld.First());
  // With valueMod the slider covers one turn, while the spinner shows the whole value and so gets
  // a far larger maximum.
  const std::string spinMax = valueMod > 0 ? std::string("108000") : vmax;
  BuiltNode spin("{\"viewSpinner\":{\"viewLeft\":\"" + std::to_string(sliderWidth + gap) +
                 "\",\"viewTop\":\"0\",\"viewWidth\":\"" + std::to_string(spinnerWidth) + "\",\"viewHeight\":\"" +
                 std::to_string(h) + "\",\"colorFill\":\"" + fill + "\",\"textColor\":\"" +
                 Hex(ColorSwapRB(textColor)) + "\",\"valueMin\":\"" + vmin + "\",\"valueMax\":\"" + spinMax +
                 "\",\"valueStep\":\"" + step + "\",\"value\":\"" + value + "\",\"addition\":\"" + addition + "\"}}");
  spinner = new CViewSpinner(inst);
  spinner->Create(this, spin.First());
  // A bound that is not a number becomes 0, and rangeMax is never left below rangeMin.
  rangeMin = strtod(vmin.c_str(), nullptr);
  rangeMax = strtod(spinMax.c_str(), nullptr);
  if (!Finite(rangeMin)) rangeMin = 0;
  if (!Finite(rangeMax) || rangeMax < rangeMin) rangeMax = rangeMin;
  // spinnerMax starts at the layout maximum, and SetValue can raise it later.
  spinnerMax = rangeMax;
  return 0;
}

// The upper bound is the larger of rangeMax and spinnerMax, so a value that has widened the
// spinner is still accepted when typed.
double CViewPropAdjuster::ClampToRange(double v) const { return Clamp(v, rangeMin, std::fmax(rangeMax, spinnerMax)); }

double CViewPropAdjuster::GetValue() {
  // With valueMod 360, 2 turns and the slider at 45, the value is 2*360 + 45 = 765.
  if (slider) return valueMod >= 1 ? (double)turns * valueMod + slider->GetValue() : slider->GetValue();
  if (spinner) return spinner->GetValue();
  return 0;
}

int32_t CViewPropAdjuster::SetValue(double x) {
  if (!slider || !spinner) return kErrFailed;
  if (!Finite(x)) return kErrArg;
  if (valueMod > 0) {
    // The value is truncated toward zero. 765 with valueMod 360 gives the slider 45 and turns 2.
    // With C++ remainders, -30 gives the slider -30 and turns 0.
    const int64_t whole = (int64_t)x;
    slider->SetValue((double)(whole % valueMod));
    turns = (int32_t)(whole / valueMod);
  } else {
    slider->SetValue(x);
    // Without valueMod the spinner's maximum is raised to whichever is larger, the slider's
    // maximum after the set or rangeMax.
    spinnerMax = std::fmax(slider->GetValueMax(), rangeMax);
    spinner->SetValueMax(spinnerMax);
  }
  spinner->SetValue(x);
  SetDirty(true);
  return 0;
}

int32_t CViewPropAdjuster::OnChildValue(CViewBase* sender, int32_t kind, double v, int32_t code) {
  if (!slider || !spinner) return kErrFailed;
  // This branch handles a value typed or stepped in the spinner.
  if (kind == CViewSpinner::kValueChanged && sender == spinner) {
    double c = spinner->GetValue();
    // A typed text that is no number, or one outside the range, never
    // reaches the item: the spinner falls back to the adjuster's value.
    if (!Finite(c)) {
      spinner->SetValue(GetValue());
      return kErrArg;
    }
    c = ClampToRange(c);
    // With range 0..100, a typed 150 is clamped to 100 and written back into the spinner.
    if (c != spinner->GetValue()) spinner->SetValue(c);
    if (valueMod > 0) {
      const int64_t whole = (int64_t)c;
      // With valueMod 360 and c = 400.5, turns becomes 1 and the slider gets 40.5.
      turns = (int32_t)(whole / valueMod);
      slider->SetValue(c - (double)turns * valueMod);
    } else {
      slider->SetValue(c);
    }
  } else if (kind == CViewSlider::kValueDragged && sender == slider) {
    double c = slider->GetValue();
    if (!Finite(c)) return kErrArg;
    if (valueMod > 0) c += (double)turns * valueMod;
    spinner->SetValue(c);
  } else {
    // Other events go up unchanged, with their original sender.
    return parent ? parent->OnChildValue(sender, kind, v, code) : 0;
  }
  SetDirty(true);
  // Whichever child moved, the parent sees a kValueChanged from the adjuster carrying the combined
  // value. The original code is passed on, so a drag can be told apart from its release.
  return parent ? parent->OnChildValue(this, CViewSpinner::kValueChanged, GetValue(), code) : 0;
}

// ---- Row ---------------------------------------------------------------------------------------

CViewPropRow::CViewPropRow(CViewInst* view) : CViewJson(view) { CBaseObject::SetName("CViewPropRow"); }

// Children are matched by a substring of the node name. A nested row is created but not kept.
// adjuster and keyBox hold the last ones created.
int32_t CViewPropRow::CreateChild(CJsonNode* node) {
  if (!node || !node->m_pName) return 0;
  const char* key = node->m_pName;
  if (strstr(key, "viewPropRow")) {
    CViewPropRow* row = new CViewPropRow(inst);
    row->Create(this, node);
    return 0;
  }
  if (strstr(key, "viewPropAdjuster")) {
    CViewPropAdjuster* a = new CViewPropAdjuster(inst);
    a->Create(this, node);
    adjuster = a;
    return 0;
  }
  if (strstr(key, "viewCheckBox")) {
    CViewCheckBox* box = new CViewCheckBox(inst);
    box->Create(this, node);
    keyBox = box;
    return 0;
  }
  return CViewJson::CreateChild(node);
}

int32_t CViewPropRow::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewJson::Create(p, node);
  if (r != 0) return r;
  // These spinners exist only in point and scale rows, and stay null elsewhere.
  spinX = FindTyped<CViewSpinner>(this, 0x10005193);
  spinY = FindTyped<CViewSpinner>(this, 0x10005194);
  spinW = FindTyped<CViewSpinner>(this, 0x10005215);
  spinH = FindTyped<CViewSpinner>(this, 0x10005216);
  return 0;
}

// A row counts as a property row only when its id is in the table and it holds the controls its
// form needs.
bool CViewPropRow::IsPropertyRow() const {
  const qorPropRowSpec* spec = PropRowSpec(viewID);
  if (!spec) return false;
  // The speed-mode row and the background row share the first colour id
  // but hold only buttons: by what the row holds they are containers.
  return adjuster || keyBox || (spec->form == kFormPoint && spinX && spinY) ||
         (spec->form == kFormScale && spinW && spinH);
}

int32_t CViewPropRow::GetContentTop(CViewBase* child) {
  int32_t top = CViewJson::GetContentTop(child);
  // Inside a linear page the content is moved up by the page's scroll, so the children follow the
  // scrolled position.
  if (CViewLinearLayout* page = dynamic_cast<CViewLinearLayout*>(parent)) top -= page->GetScrollY();
  return top;
}

int32_t CViewPropRow::SetValue(double value) { return adjuster ? adjuster->SetValue(value) : kErrArg; }

double CViewPropRow::GetValue() { return adjuster ? adjuster->GetValue() : 0.0; }

// The target depends on the edit mode: in marks mode it is a mark, in mask mode the mask, and
// otherwise the current item. Null means nothing is written.
void* CViewPropRow::GetTargetItem() {
  if (!inst || !inst->currentItem) return nullptr;
  CViewEngn* bridge = PropBridge(inst);
  const int32_t mode = PropCanvasEditMode(inst);
  if (mode == kPropEditMarks) {
    if (!bridge) return nullptr;
    std::vector<void*> marks;
    int64_t t = inst->playPos;
    // Passing the play head as time makes the marks list the one at the play head.
    if (bridge->GetParam(inst->currentItem, kParamMarks, nullptr, &t, &marks) != kOk) return nullptr;
    for (void* m : marks) {
      int32_t sel = 1;
      if (m && bridge->GetParam(m, kFlagSelected, &sel, nullptr, nullptr) == kOk && sel == 0) return m;
    }
    return nullptr;
  }
  if (mode == kPropEditMask) {
    if (!bridge) return nullptr;
    void* mask = nullptr;
    if (bridge->GetParam(inst->currentItem, QOR_PARAM_MASK, nullptr, nullptr, &mask) != kOk) return nullptr;
    return mask;
  }
  return inst->currentItem;
}

int32_t CViewPropRow::ReadValue() {
  const qorPropRowSpec* spec = PropRowSpec(viewID);
  CViewEngn* bridge = PropBridge(inst);
  void* target = GetTargetItem();
  // A row that cannot be read only redraws.
  if (!spec || !bridge || !target || !IsPropertyRow()) {
    SetDirty(true);
    return 0;
  }
  int64_t t = inst->playPos;
  bool read = false;
  double value = 0;
  switch (spec->form) {
    case kFormInt: {
      int32_t v = 0;
      if (bridge->GetParam(target, spec->param, &v, &t, nullptr) == kOk) value = v, read = true;
      break;
    }
    case kFormFloat: {
      float f[2] = {0, 0};
      if (bridge->GetParam(target, spec->param, nullptr, &t, f) == kOk && std::isfinite(f[0]))
        value = (double)(int32_t)f[0], read = true;
      break;
    }
    case kFormScale: {
      float f[2] = {0, 0};
      // In mask mode the parameter's pair goes to the width and height spinners as it is, and the
      // adjuster is left alone.
      if (PropCanvasEditMode(inst) == kPropEditMask) {
        if (spinW && spinH && bridge->GetParam(target, spec->param, nullptr, &t, f) == kOk) {
          spinW->SetValue(f[0]);
          spinH->SetValue(f[1]);
        }
        SetDirty(true);
        return 0;
      }
      if (bridge->GetParam(target, spec->param, nullptr, &t, f) == kOk && std::isfinite(f[0]))
        value = (double)(int64_t)((double)f[0] * 100.0), read = true;
      break;
    }
    case kFormPoint: {
      float f[2] = {0, 0};
      // A point row fills the X and Y spinners and skips any coordinate that is not finite. A
      // point row has no adjuster step.
      if (spinX && spinY && bridge->GetParam(target, spec->param, nullptr, &t, f) == kOk) {
        if (std::isfinite(f[0])) spinX->SetValue(f[0]);
        if (std::isfinite(f[1])) spinY->SetValue(f[1]);
      }
      SetDirty(true);
      return 0;
    }
  }
  // When the read failed, the adjuster keeps the value it had.
  if (read && adjuster) adjuster->SetValue(value);
  SetDirty(true);
  return 0;
}

int32_t CViewPropRow::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  const qorPropRowSpec* spec = PropRowSpec(viewID);
  // Only kValueChanged in a property row writes. Everything else goes to the parent.
  if (kind != CViewSpinner::kValueChanged || !spec || !IsPropertyRow())
    return parent ? parent->OnChildValue(sender, kind, value, code) : 0;
  void* target = GetTargetItem();
  const int64_t t = inst ? inst->playPos : 0;
  // Numbers outside the control's range, and values that are no number,
  // are never written as they stand.
  if (adjuster && sender == adjuster) {
    // A value that is not finite is refused, and the controls are reloaded from the item.
    if (!Finite(value)) {
      ReadValue();
      return kErrArg;
    }
    value = adjuster->ClampToRange(value);
  }
  switch (spec->form) {
    case kFormInt:
      // The integer form writes the value in the integer slot, with no data pair.
      PropWrite(inst, target, spec->param, (int32_t)Trunc(value), t, nullptr, false, code);
      break;
    case kFormFloat: {
      float f[2] = {(float)value, 0.0f};
      PropWrite(inst, target, spec->param, 0, t, f, false, code);
      break;
    }
    case kFormScale: {
      float f[2];
      if (PropCanvasEditMode(inst) == kPropEditMask) {
        if (!spinW || !spinH || !Finite(spinW->GetValue()) || !Finite(spinH->GetValue())) return kErrArg;
        f[0] = (float)spinW->GetValue();
        f[1] = (float)spinH->GetValue();
      } else {
        // Outside mask mode a percentage becomes the same factor on both axes, so 150 gives 1.5
        // and 1.5.
        f[0] = f[1] = (float)(value / 100.0);
      }
      PropWrite(inst, target, spec->param, 0, t, f, false, code);
      break;
    }
    case kFormPoint: {
      // A point row writes only when its X or Y spinner changed.
      if (sender != spinX && sender != spinY) break;
      if (!spinX || !spinY || !Finite(spinX->GetValue()) || !Finite(spinY->GetValue())) {
        ReadValue();
        return kErrArg;
      }
      float f[2] = {(float)spinX->GetValue(), (float)spinY->GetValue()};
      PropWrite(inst, target, spec->param, 0, t, f, false, code);
      break;
    }
  }
  // After any write the canvas is asked to redraw, so the edit shows at once.
  PropRequestCanvas(inst);
  return 0;
}

int32_t CViewPropRow::OnChildNotify(CViewBase* sender, int32_t kind, int32_t state, int32_t extra) {
  const qorPropRowSpec* spec = PropRowSpec(viewID);
  // Only kind-8 notifications from this row's own check box change keys. All others go to the
  // parent.
  if (kind != 8 || !spec || !IsPropertyRow() || !keyBox || sender != keyBox)
    return parent ? parent->OnChildNotify(sender, kind, state, extra) : 0;
  if (!spec->keys) return parent ? parent->OnChildNotify(sender, kind, state, extra) : 0;
  void* target = GetTargetItem();
  // The key value is the adjuster's value, or the table's toggle value for a row without an
  // adjuster.
  int32_t v = adjuster ? (int32_t)Trunc(adjuster->GetValue()) : spec->toggleValue;
  float f[2] = {0, 0};
  void* data = nullptr;
  if (spec->form == kFormFloat) {
    f[0] = (float)v;
    data = f;
  } else if (spec->form == kFormScale) {
    if (PropCanvasEditMode(inst) == kPropEditMask && spinW && spinH) {
      f[0] = (float)spinW->GetValue();
      f[1] = (float)spinH->GetValue();
    } else {
      f[0] = f[1] = (float)(v / 100.0);
    }
    data = f;
  } else if (spec->form == kFormPoint) {
    if (!spinX || !spinY) return parent ? parent->OnChildNotify(sender, kind, state, extra) : 0;
    f[0] = (float)spinX->GetValue();
    f[1] = (float)spinY->GetValue();
    data = f;
  }
  // A key whose pair is not finite is never written.
  if (data && (!std::isfinite(f[0]) || !std::isfinite(f[1]))) return kErrArg;
  // State 0 writes -1 at the key time UpdateKeyFrameMark found last. Any other state writes the
  // current value at the play head.
  if (state == 0)
    PropWrite(inst, target, spec->keys, -1, markedKeyTime, nullptr, true, 0);
  else
    PropWrite(inst, target, spec->keys, v, inst ? inst->playPos : 0, data, true, 0);
  return 0;
}

int32_t CViewPropRow::UpdateKeyFrameMark() {
  void* target = GetTargetItem();
  CViewEngn* bridge = PropBridge(inst);
  if (!target || !bridge) return kErrArg;
  const qorPropRowSpec* spec = PropRowSpec(viewID);
  if (!spec || !spec->keys || !IsPropertyRow()) {
    SetDirty(true);
    return 0;
  }
  // A key counts as under the head when its timeline time lies in (head - T, head + T] with T =
  // 4*zoom. With zoom 10 and head 1000, times 961 to 1040 match.
  const int64_t T = (int64_t)(4.0 * inst->zoom);
  const int64_t head = inst->playPos;
  int64_t start = 0, in = 0;
  bridge->GetParam(target, QOR_TIME_MOVIE_POS, nullptr, &start, nullptr);
  bridge->GetParam(target, QOR_TIME_MEDIA_POS, nullptr, &in, nullptr);
  markedKeyTime = 0;
  bool marked = false, listRead = false;
  auto consider = [&](int64_t keyTime) {
    // Key times are media times. Key 500 with start 2000 and in-point 300 lies at 2200 on the
    // timeline.
    const int64_t onTimeline = keyTime + start - in;
    // Only the first key inside the window is marked.
    if (!marked && head - T < onTimeline && onTimeline <= head + T) {
      markedKeyTime = keyTime;
      marked = true;
    }
  };
  // The pair forms keep qorPointKey lists, and the integer form keeps qorValueKey lists.
  if (spec->form == kFormScale || spec->form == kFormPoint || spec->form == kFormFloat) {
    std::vector<qorPointKey>* list = nullptr;
    if (bridge->GetParam(target, spec->keys, nullptr, nullptr, &list) == kOk && list) {
      listRead = true;
      for (const qorPointKey& k : *list) consider(k.pos);
    }
  } else {
    std::vector<qorValueKey>* list = nullptr;
    if (bridge->GetParam(target, spec->keys, nullptr, nullptr, &list) == kOk && list) {
      listRead = true;
      for (const qorValueKey& k : *list) consider(k.pos);
    }
  }
  keyMarked = marked;
  // When no list could be read, the check box and tooltip keep their state, though keyMarked is
  // still updated.
  if (keyBox && listRead) {
    keyBox->SetChecked(marked);
    const char* key = marked ? "delKeyFrame" : "addKeyFrame";
    keyBox->SetTooltipText(inst ? inst->GetText(key, key) : key);
  }
  SetDirty(true);
  return 0;
}

// The item's container gives the video size. Without a container the bridge's info 1 and 2 are
// used, and their 64-bit outputs are ignored.
int32_t CViewPropRow::GetFrameSize(void* item, int32_t* width, int32_t* height) {
  CViewEngn* bridge = PropBridge(inst);
  if (!bridge) return kErrState;
  void* container = nullptr;
  if (item && bridge->GetParam(item, kParamContainer, nullptr, nullptr, &container) == kOk && container) {
    int32_t r = bridge->GetParam(container, QOR_PARAM_VIDEO_WIDTH, width, nullptr, nullptr);
    if (r != kOk) return r;
    return bridge->GetParam(container, QOR_PARAM_VIDEO_HEIGHT, height, nullptr, nullptr);
  }
  int64_t w = 0, h = 0;
  int32_t r = bridge->GetInfo(1, width, &w, nullptr);
  if (r != kOk) return r;
  return bridge->GetInfo(2, height, &h, nullptr);
}

// The walk checks the row and its ancestors and stops after the first one with a non-zero pane
// code. Any hidden view on the way counts as not shown.
bool CViewPropRow::ShownInTree() {
  for (CViewBase* v = this; v; v = v->GetParent()) {
    if (!v->IsShow()) return false;
    if (v->GetPaneCode() != 0) break;
  }
  return true;
}

void CViewPropRow::Refresh() {
  ReadValue();
  UpdateKeyFrameMark();
}

// Any parameter change refreshes the row, whichever item changed, as long as an item is current
// and the row is shown.
int32_t CViewPropRow::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (inst && inst->currentItem && ShownInTree()) Refresh();
  return CViewJson::OnItemParam(item, paramId, value);
}

int32_t CViewPropRow::OnAppEvent(int32_t code, int32_t value) {
  // Values are read at the play head, so a play-head broadcast refreshes the row as well.
  if (inst && inst->currentItem && code == CViewInst::kBroadcastPlayPos && ShownInTree()) Refresh();
  return CViewJson::OnAppEvent(code, value);
}

int32_t CViewPropRow::OnItemUpdate(void*) {
  if (ShownInTree() && parent && parent->GetViewID() == kMarksPageId && PropCanvasEditMode(inst) == kPropEditMarks)
    Refresh();
  return 0;
}

// ---- Labelled slider ---------------------------------------------------------------------------

CViewPropSlider::CViewPropSlider(CViewInst* view) : CViewJson(view) {
  CBaseObject::SetName("CViewPropSlider");
  textSize = 12;
}

CViewPropSlider::~CViewPropSlider() {
  ViewFreeFrame(&keyImage);
  ViewFreeFrame(&keyImageOn);
}

int32_t CViewPropSlider::ReadProps(CJsonNode* node) {
  int32_t r = CViewJson::ReadProps(node);
  if (!node) return r;
  auto num = [node](const char* key, int32_t* out) {
    if (const char* v = node->GetValue(key)) *out = ParseInt(v);
  };
  num("valMin", &valMin);
  num("valMax", &valMax);
  num("valPos", &valPos);
  num("textLen", &textLen);
  num("spinLen", &spinLen);
  num("keyFrame", &keyFrame);
  // A non-zero minimum is moved into offset. -50..50 at 10 becomes offset -50, range 0..100 and
  // valPos 60, and GetPos still returns 10.
  if (valMin != 0) {
    offset = valMin;
    valMax -= valMin;
    valPos -= valMin;
    valMin = 0;
  }
  // An inverted range collapses to its minimum, and the position is clamped into it.
  if (valMax < valMin) valMax = valMin;
  valPos = valPos < valMin ? valMin : valPos > valMax ? valMax : valPos;
  return r;
}

int32_t CViewPropSlider::SetRange(int32_t lo, int32_t hi) {
  // The shown position is kept across the range change. At position 10, a new range 0..20 gives
  // valPos 10, and a position outside the new range is clamped.
  const int32_t pos = valPos + offset;
  offset = lo != 0 ? lo : 0;
  valMin = 0;
  valMax = hi - offset;
  if (valMax < 0) valMax = 0;
  valPos = pos - offset;
  valPos = valPos < valMin ? valMin : valPos > valMax ? valMax : valPos;
  SetDirty(true);
  return 0;
}

int32_t CViewPropSlider::SetValueText(const char* text) {
  // Text longer than the buffer is cut. While any text is set it replaces the drawn number, and
  // empty text shows the number again.
  snprintf(valueText, sizeof(valueText), "%s", text ? text : "");
  SetDirty(true);
  return 0;
}

int32_t CViewPropSlider::SetPos(int32_t v) {
  valPos = v - offset;
  valPos = valPos < valMin ? valMin : valPos > valMax ? valMax : valPos;
  SetDirty(true);
  return 0;
}

int32_t CViewPropSlider::GetPos() { return valPos + offset; }

int32_t CViewPropSlider::SetKeyState(int32_t state) {
  keyState = state;
  SetDirty(true);
  return 0;
}

int32_t CViewPropSlider::Draw(bool present) {
  // The thumb image is decoded on the first draw and sets the thumb size. If decoding fails, the
  // whole draw fails.
  if (imageFile && !image) {
    image = ViewDecodeResource(inst, imageFile, 0, 0);
    if (!image) return kErrFailed;
    thumbWidth = image->width;
    thumbHeight = image->height;
  }
  return CViewJson::Draw(present);
}

int32_t CViewPropSlider::DrawTitle() {
  if (!viewTitle || !bitmap || !inst || !inst->painter) return 0;
  qorTextStyle& style = inst->textStyle;
  style.color = textColor;
  style.size = textSize;
  style.flags = kAlignMiddle;
  // The title is drawn in the first textLen pixels, centred on the bitmap's height.
  qorRect r = {0, (bitmap->height - textSize) / 2, textLen, (bitmap->height + textSize) / 2};
  return inst->painter->DrawText(bitmap, viewTitle, &r, &style, true, nullptr);
}

int32_t CViewPropSlider::DrawImage() { return DrawSlider(); }

int32_t CViewPropSlider::DrawSlider() {
  if (!bitmap) return kErrState;
  const int32_t W = bitmap->width, H = bitmap->height;
  // The track is the width between the title column and the number column.
  const int32_t track = W - textLen - spinLen;
  // A span of at least 1 keeps the divisions below from dividing by zero.
  const int32_t span = valMax - valMin > 0 ? valMax - valMin : 1;
  qorRect line = {textLen, H / 2, textLen + (track > 0 ? track : 0), H / 2 + 2};
  FrameFillRect(bitmap, ColorSwapRB(0xff888888), &line);
  // The thumb's left edge moves over the track minus the thumb. With W 300, textLen 80, spinLen 60
  // and a thumb 16 wide, room is 144, and valPos 50 of span 100 puts the thumb at x = 80 + 72 =
  // 152.
  const int32_t room = track - thumbWidth;
  if (valPos > 0) {
    // The filled part reaches the middle of the thumb.
    qorRect fill = {textLen, H / 2, textLen + thumbWidth / 2 + valPos * room / span, H / 2 + 2};
    FrameFillRect(bitmap, 0xffffffff, &fill);
  }
  if (image) {
    const int32_t x = textLen + valPos * room / span;
    qorRect at = {x, (H - thumbHeight) / 2, x + thumbWidth, (H - thumbHeight) / 2 + thumbHeight};
    FrameBlend(bitmap, image, &at);
  }
  if (inst && inst->painter) {
    char number[32];
    snprintf(number, sizeof(number), "%d", valPos + offset);
    qorTextStyle& style = inst->textStyle;
    style.color = textColor;
    style.size = textSize;
    style.flags = 0;
    qorRect r = {W - spinLen + 12, (H - textSize) / 2 + 2, W, H};
    inst->painter->DrawText(bitmap, valueText[0] ? valueText : number, &r, &style, true, nullptr);
  }
  if (keyFrame) {
    // The key icons are decoded on first use and freed in the destructor. keyRect is kept for the
    // hit test in DispatchMouse.
    if (!keyImage) keyImage = ViewDecodeResource(inst, "ui/common/qorKeyFrame.png", 0, 0);
    if (!keyImageOn) keyImageOn = ViewDecodeResource(inst, "ui/common/qorKeyFrameOn.png", 0, 0);
    AVFrame* pic = keyState ? keyImageOn : keyImage;
    if (pic) {
      keyRect.left = W - pic->width - 4;
      keyRect.top = (H - pic->height) / 2 + 4;
      keyRect.right = keyRect.left + pic->width;
      keyRect.bottom = keyRect.top + pic->height;
      FrameBlend(bitmap, pic, &keyRect);
    }
  }
  return 0;
}

int32_t CViewPropSlider::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Only a shown, enabled view hit by the press starts holding. held gates the moves and the
  // release.
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  held = true;
  return DispatchMouse(kMouseLDown, x, y, 1, extra);
  (void)flags;
}

int32_t CViewPropSlider::OnMouseMove(int32_t x, int32_t y, int32_t, int32_t extra) {
  if (!held) return kErrFailed;
  return DispatchMouse(kMouseMove, x, y, 1, extra);
  (void)y;
}

int32_t CViewPropSlider::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!held) return kErrFailed;
  held = false;
  // The release only reports kMouseLUp to the parent and does not move the value.
  if (parent) parent->OnChildEvent(this, kMouseLUp);
  return 0;
  (void)x, (void)y;
}

int32_t CViewPropSlider::DispatchMouse(int32_t code, int32_t x, int32_t, int32_t buttons, int32_t) {
  if (!bitmap) return 0;
  // Only a press, or a move with button 1, is handled.
  if (code != kMouseLDown && !(code == kMouseMove && buttons == 1)) return 0;
  const int32_t W = bitmap->width;
  const int32_t rx = x - GetScreenLeft();
  const int32_t lo = textLen + thumbWidth / 2, hi = W - thumbWidth / 2 - spinLen;
  // The track accepts 4 pixels of slack at each end, and the point is clamped into it. With lo 88,
  // room 144 and span 100, rx 160 gives (160-88)*100/144 = 50.
  if (rx >= lo - 4 && rx <= hi + 4) {
    const int32_t cx = rx < lo ? lo : rx > hi ? hi : rx;
    const int32_t room = W - textLen - spinLen - thumbWidth;
    int32_t pos = room > 0 ? (cx - lo) * (valMax - valMin) / room : 0;
    valPos = pos < valMin ? valMin : pos > valMax ? valMax : pos;
    SetDirty(true);
    if (parent) parent->OnChildEvent(this, code);
    return 0;
  }
  // A press outside the track but within keyRect's columns sends a kind-4 notify to the parent.
  // The vertical position is not checked.
  if (code == kMouseLDown && rx >= keyRect.left && rx < keyRect.right) {
    if (parent) parent->OnChildNotify(this, 4, 0, 0);
  }
  return 0;
}
