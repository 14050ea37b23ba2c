/*
 * Builds a time entry from four spinner children for hours, minutes, seconds and frames. Draw
 * creates them on the first visible draw, from generated JSON, placed 64 pixels apart with a unit
 * label 42 pixels into each slot. SetTime splits milliseconds into the four parts and GetTime adds
 * them back, converting frames through FrameLength, so a round trip loses any remainder under one
 * frame.
 */
#include "view/ViewEditTime.h"

#include <cmath>
#include <string>

#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// For each spinner: its JSON node name, its left offset in pixels, the text key of its label, and
// the label used when that key has no text.
const struct {
  const char* node;
  int32_t left;
  const char* key;
  const char* def;
} kFields[4] = {{"viewEditTimeHour", 0, "qorTimeHour", "H"},
                {"viewEditTimeMinute", 64, "qorTimeMinute", "M"},
                {"viewEditTimeSecond", 128, "qorTimeSecond", "S"},
                {"viewEditTimeFrame", 192, "qorTimeFrame", "F"}};

}  // namespace

CViewEditTime::CViewEditTime(CViewInst* view) : CViewJson(view) { CBaseObject::SetName("CViewEditTime"); }

CViewEditTime::~CViewEditTime() {}

int32_t CViewEditTime::Create(CViewBase* p, CJsonNode* node) { return CViewJson::Create(p, node); }

int32_t CViewEditTime::OnKey(int32_t key, int32_t action, int32_t mods) { return CViewBase::OnKey(key, action, mods); }

// With no instance the floor of about 16.67 ms applies; a frame duration of 40000 gives 40 ms.
double CViewEditTime::FrameLength() {
  const double fromInst = inst ? inst->frameDuration / 1000.0 : 0;
  const double least = 1000.0 / 60;
  return fromInst > least ? fromInst : least;
}

CViewSpinner* CViewEditTime::CreateSpinner(int32_t n) {
  if (n < 1 || n > 4) return nullptr;
  const auto& f = kFields[n - 1];
  // The spinner is described as JSON with its slot offset and the view's current height. It is
  // then parsed and passed to Create with this view as parent; a parse failure returns null.
  const std::string json = std::string("{\"") + f.node + "\":{\"viewLeft\":\"" + std::to_string(f.left) +
                           "\",\"viewTop\":\"0\",\"viewWidth\":\"40\",\"viewHeight\":\"" + std::to_string(GetHeight()) +
                           "\",\"colorFill\":\"3289651\",\"valueStep\":\"1\",\"textColor\":\"0XFFFFFE\","
                           "\"value\":\"0\"}}";
  CRellJson doc;
  if (doc.Parse(json.c_str(), (int32_t)json.size()) != 0) return nullptr;
  CViewSpinner* s = new CViewSpinner(inst);
  s->Create(this, doc.FindNode(f.node));
  return s;
}

int32_t CViewEditTime::Draw(bool present) {
  if (!viewShow) return 0;
  for (int32_t n = 1; n <= 4; ++n)
    if (!spinners[n - 1]) spinners[n - 1] = CreateSpinner(n);
  SetDirty(true);
  return CViewBase::Draw(present);
}

int32_t CViewEditTime::DrawTitle() {
  if (!bitmap || !inst || !inst->painter) return 0;
  // The instance's shared text style is changed in place, so its color, size and alignment stay
  // set after this call.
  qorTextStyle& style = inst->textStyle;
  for (int32_t k = 0; k < 4; ++k) {
    const char* label = inst->GetText(kFields[k].key, kFields[k].def);
    textOrigin.x = GetScreenLeft() + k * 64 + 42;
    textOrigin.y = GetScreenTop() + 2;
    bitmapInfo.textOrigin = &textOrigin;
    style.color = textColor;
    style.size = 14;
    style.flags = kAlignLeft;
    qorRect box = {k * 64 + 42, 2, bitmap->width, bitmap->height};
    inst->painter->DrawText(bitmap, label, &box, &style, false, &textOrigin);
  }
  return 0;
}

int32_t CViewEditTime::SetTime(int64_t ms) {
  const double frame = FrameLength();
  // Hours do not wrap at 24. For 3723500 ms with 40 ms frames the parts are 1, 2, 3 and 12 (500 /
  // 40 = 12.5, truncated).
  const double parts[4] = {(double)(ms / 3600000), (double)((ms / 1000 % 3600) / 60), (double)(ms / 1000 % 60),
                           std::trunc((double)(ms % 1000) / frame)};
  for (int32_t k = 0; k < 4; ++k)
    if (spinners[k]) spinners[k]->SetValue(parts[k]);
  SetDirty(true);
  return 0;
}

int64_t CViewEditTime::GetTime() {
  auto part = [this](int32_t k) { return spinners[k] ? std::trunc(spinners[k]->GetValue()) : 0.0; };
  const double seconds = part(2) + part(0) * 3600 + part(1) * 60;
  // Continuing the example, 3723 s plus 12 frames of 40 ms gives 3723480 ms, not the 3723500 that
  // was set.
  return (int64_t)(seconds * 1000) + (int64_t)std::trunc(part(3) * FrameLength());
}
