/*
 * Implements the slider and the spinner. The slider keeps value, range and a derived fraction in
 * step: ReadProps and SetValue recompute the fraction, ApplyMargins sizes cursor and track, and
 * Draw repaints from the fraction only when the view is dirty. A drag runs from OnLButtonDown,
 * which takes the root view's capture slot, through OnMouseMove to OnLButtonUp, which frees it.
 * Each step goes through DispatchMouse, which maps the pointer to fraction and value. The spinner
 * builds its children from generated JSON in Create and clamps its value as steps and edits arrive
 * through OnChildNotify.
 */
#include "view/ViewSlider.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// Triples each of the low three byte channels, clamps it at 255 and forces full alpha. For
// example, 0xFF423E3E becomes 0xFFC6BABA.
uint32_t Brighter(uint32_t c) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t v = ((c >> shift) & 0xFF) * 3;
    out |= (v > 255 ? 255 : v) << shift;
  }
  return out;
}

}  // namespace

// ---- CViewSlider ----------------------------------------------------------------

CViewSlider::CViewSlider(CViewInst* view) : CViewJson(view) { CBaseObject::SetName("CViewSlider"); }

// Releases the capture slot only if it still points here, so the root view does not keep a pointer
// to a destroyed slider.
CViewSlider::~CViewSlider() {
  CViewBase** slot = CaptureSlot();
  if (slot && *slot == this) *slot = nullptr;
}

CViewBase** CViewSlider::CaptureSlot() {
  CViewEvent* top = dynamic_cast<CViewEvent*>(GetRoot());
  return top ? &top->captureView : nullptr;
}

// The built-in default colours are converted the same way as colours read from the node, so both
// end up in one channel order. The fraction is recomputed after the range and value are read.
int32_t CViewSlider::ReadProps(CJsonNode* node) {
  int32_t r = CViewBaseProp::ReadProps(node);
  colorLine = ColorSwapRBOpaque(colorLine);
  colorCursor = ColorSwapRBOpaque(colorCursor);
  colorLineStart = ColorSwapRBOpaque(colorLineStart);
  colorLineEnd = ColorSwapRBOpaque(colorLineEnd);
  if (node) {
    value = node->GetDouble("value", false, value);
    valueMin = node->GetDouble("valueMin", false, valueMin);
    valueMax = node->GetDouble("valueMax", false, valueMax);
    if (const char* v = node->GetValue("valueLimit")) valueLimit = ParseInt(v);
    auto color = [node](const char* key, uint32_t* out) {
      if (const char* v = node->GetValue(key)) *out = ColorSwapRBOpaque((uint32_t)ParseInt(v));
    };
    color("colorLine", &colorLine);
    color("colorCursor", &colorCursor);
    color("colorLineStart", &colorLineStart);
    color("colorLineEnd", &colorLineEnd);
  }
  UpdateFraction();
  return r;
}

// Cursor size is chosen only while a dimension is still 0. With an image file, the cursor takes
// the decoded image's size, and a failed decode fails the call. Otherwise the cursor is 4 pixels
// wide and as high as the client area. The track is inset by half a cursor at each end so the
// cursor centre can reach both ends. For example, a width of 200, height of 20, cursor width of 4
// and no padding give {2, 8, 198, 11} with length 196.
int32_t CViewSlider::ApplyMargins() {
  int32_t r = CViewBaseProp::ApplyMargins();
  if (r != 0) return r;
  if (cursorWidth == 0 || cursorHeight == 0) {
    if (!imageFile || image) {
      cursorWidth = 4;
      cursorHeight = GetClientHeight();
    } else {
      image = ViewDecodeResource(inst, imageFile, 0, 0);
      if (!image) return kErrFailed;
      cursorWidth = image->width;
      cursorHeight = image->height;
    }
  }
  const int32_t w = GetWidth(), h = GetHeight();
  trackRect = {paddingLeft + cursorWidth / 2, (h - lineWidth) / 2, w - cursorWidth / 2 - paddingRight,
               (h - lineWidth) / 2 + lineWidth};
  trackLength = trackRect.right - trackRect.left;
  return 0;
}

// Both branches equal (value - valueMin) / span. For example, a range of -50 to 50 and a value of
// 0 give 0.5. The result is not clamped to 0..1, and a non-finite result becomes 0.
int32_t CViewSlider::UpdateFraction() {
  double span = valueMin < 0 ? std::fabs(valueMin) + valueMax : valueMax - valueMin;
  // An empty or reversed range has no position along the track.
  if (!(span > 0) || !std::isfinite(span)) {
    fraction = 0;
    return 0;
  }
  double f = valueMin < 0 ? std::fabs((value + std::fabs(valueMin)) / span) : (value - valueMin) / span;
  fraction = std::isfinite(f) ? f : 0;
  return 0;
}

// With valueLimit 0, the range grows or shrinks before clamping. With valueMax 100, a value of 80
// reaches 2/3 of the maximum and sets valueMax to 160. A value of 10 is under a fifth, so with
// valueMin 0 it sets valueMax to 20.
int32_t CViewSlider::SetValue(double v) {
  if (v == value) return 0;
  value = v;
  if (valueLimit == 0) {
    // The range follows the value: large and small values both make the
    // value the middle of the new range.
    if (v >= valueMax * 2 / 3 || (v < valueMax / 5 && v * 2 > valueMin)) valueMax = v * 2;
  }
  if (value < valueMin) value = valueMin;
  if (value > valueMax) value = valueMax;
  UpdateFraction();
  SetDirty(false);
  return 0;
}

// Only the bound changes; the fraction keeps its old value until UpdateFraction or SetValue runs.
int32_t CViewSlider::SetValueMin(double v) {
  if (v != valueMin) {
    valueMin = v;
    SetDirty(false);
  }
  return 0;
}

int32_t CViewSlider::SetValueMax(double v) {
  if (v != valueMax) {
    valueMax = v;
    SetDirty(false);
  }
  return 0;
}

int32_t CViewSlider::AddMark(int32_t v) {
  marks.push_back(v);
  return 0;
}

int32_t CViewSlider::Draw(bool) {
  if (!viewShow || !bitmap) return kErrState;
  if (dirty) {
    DrawSlider();
    dirty = false;
  }
  return 0;
}

// The cursor's left edge is paddingLeft + trackLength * fraction, capped so the cursor stays
// inside the client area. A track of 196 at fraction 0.5 puts it at 98. Without both gradient
// colours, the part of the track left of the cursor's right edge is drawn in the brighter line
// colour.
int32_t CViewSlider::DrawSlider() {
  CViewBaseProp::DrawBackground();
  if (!bitmap) return kErrState;
  int32_t left = (int32_t)(paddingLeft + trackLength * fraction);
  const int32_t maxLeft = paddingLeft + GetClientWidth() - cursorWidth;
  if (left > maxLeft) left = maxLeft;
  const int32_t top = (GetClientHeight() - cursorHeight) / 2 + paddingTop;
  qorRect cursor = {left, top, left + cursorWidth, top + cursorHeight};

  const uint32_t unset = 0xFF000000u;
  // 0xFF000000 counts as unset, so the gradient needs both end colours set to something other than
  // opaque black.
  if (colorLineStart == unset || colorLineEnd == unset) {
    FrameFillRoundRect(bitmap, colorLine, &trackRect, 1);
    if (cursor.right > 0) {
      qorRect done = {trackRect.left, trackRect.top, cursor.right, trackRect.bottom};
      if (done.right > done.left) FrameFillRoundRect(bitmap, Brighter(colorLine), &done, 1);
    }
  } else {
    FrameFillGradient(bitmap, colorLineStart, colorLineEnd, &trackRect, 1);
  }
  // Marks need a range to be placed in.
  if (valueMax != 0 && std::isfinite(valueMax)) {
    for (int32_t m : marks) {
      // Marks are placed across the whole bitmap width, not the track, and centred by the 3 pixel
      // shift. With width 200 and range 0 to 100, mark 50 lands at x 97.
      double x = (m - valueMin) * bitmap->width / valueMax - 3;
      if (!(x >= 0)) x = 0;
      if (x > bitmap->width) continue;
      FrameFillCircle(bitmap, 0xFFFFFFFFu, (int32_t)x, bitmap->height / 2 - 3, 6);
    }
  }
  // The cursor is drawn last so it covers the track and marks.
  if (image)
    FrameOverlay(bitmap, image, &cursor);
  else
    FrameFillRoundRect(bitmap, colorCursor, &cursor, 2);
  return 0;
}

// Takes the capture slot so moves outside the slider still arrive. The pressed flag is set before
// DispatchMouse, which ignores events without it, so the press itself moves the cursor.
int32_t CViewSlider::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  if (CViewBase** slot = CaptureSlot()) *slot = this;
  ResetMouseState(false);
  pressed = true;
  int32_t r = DispatchMouse(kMouseLDown, x, y, flags, extra);
  dragging = true;
  return r;
}

// The capture is released before any other check, so a hidden or disabled slider cannot keep it.
int32_t CViewSlider::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  CViewBase** slot = CaptureSlot();
  if (slot && *slot == this) *slot = nullptr;
  if (!viewShow || !viewEnable) return kErrState;
  if (!dragging) return kErrFailed;
  int32_t r = HitTest(x, y) ? DispatchMouse(kMouseLUp, x, y, flags, extra) : 0;
  ResetMouseState(false);
  dragging = false;
  return r;
}

// While captured, moves anywhere are dispatched. Without capture, leaving the slider drops the
// press and stops tracking until the next button down.
int32_t CViewSlider::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!pressed) return kErrFailed;
  CViewBase** slot = CaptureSlot();
  if ((slot && *slot == this) || HitTest(x, y)) return DispatchMouse(kMouseMove, x, y, flags, extra);
  pressed = false;
  SetDirty(false);
  return kErrFailed;
}

// Only events with buttons equal to 1 are handled. The pointer is measured from the track start
// and clamped to the track. With screen left 100, no padding, a cursor width of 4 and a track of
// 196, x 200 gives 98 / 196 = 0.5, which is value 50 in a 0 to 100 range. Moves that leave the
// fraction unchanged are not reported. The root view's mouse phase is set before the value report.
int32_t CViewSlider::DispatchMouse(int32_t code, int32_t x, int32_t, int32_t buttons, int32_t) {
  if (buttons != 1 || !pressed) return 0;
  // A track shorter than one pixel has no positions: it stays at the start.
  double f = 0;
  if (trackLength > 0) {
    int32_t t = x - GetScreenLeft() - paddingLeft - cursorWidth / 2;
    if (t < 0) t = 0;
    if (t > trackLength) t = trackLength;
    f = (double)t / trackLength;
  }
  if (code == kMouseMove && f == fraction) return 0;
  fraction = f;
  value = valueMin + f * (valueMax - valueMin);
  if (!std::isfinite(value)) value = valueMin;
  SetDirty(false);
  if (CViewEvent* top = dynamic_cast<CViewEvent*>(GetRoot())) top->mousePhase = (uint32_t)code;
  OnChildValue(this, kValueDragged, value, code);
  return 0;
}

// ---- CViewSpinner ---------------------------------------------------------------

CViewSpinner::CViewSpinner(CViewInst* view) : CViewBase(view), valueMin(-DBL_MAX), valueMax(DBL_MAX) {
  CBaseObject::SetName("CViewSpinner");
}

CViewSpinner::~CViewSpinner() { CopyText(&addon, nullptr); }

uint32_t CViewSpinner::GetColorFill() { return parent ? parent->GetColorFill() : colorFill; }

int32_t CViewSpinner::DrawBackground() {
  if (!opaque || !bitmap) return 0;
  return FrameFillRect(bitmap, GetColorFill(), nullptr);
}

// A "value" text containing a point switches the display to two decimals. A step left negative
// becomes 1 when valueMax exceeds 1, else 0.01. With the default open range that gives 1.
int32_t CViewSpinner::ReadProps(CJsonNode* node) {
  int32_t r = CViewBaseProp::ReadProps(node);
  if (!node) return r;
  ReadString(&addon, "addon", node);
  value = node->GetDouble("value", false, value);
  valueMin = node->GetDouble("valueMin", false, valueMin);
  valueMax = node->GetDouble("valueMax", false, valueMax);
  valueStep = node->GetDouble("valueStep", false, valueStep);
  const char* text = node->GetValue("value");
  decimal = text && strchr(text, '.');
  if (valueStep < 0) valueStep = valueMax > 1 ? 1 : 0.01;
  return r;
}

namespace {

// A layout node parsed from text, kept until the child has read it.
struct BuiltNode {
  // The parsed document lives inside this object, so the node from First stays usable only while
  // the BuiltNode exists.
  explicit BuiltNode(const std::string& json) { ok = doc.Parse(json.c_str(), (int32_t)json.size()) == 0; }
  CJsonNode* First() {
    CJsonNode* root = ok ? doc.GetRoot() : nullptr;
    if (!root || root->m_lstNode.GetCount() == 0) return nullptr;
    return root->m_lstNode.GetAt(root->m_lstNode.GetHeadPosition());
  }
  CRellJson doc;
  bool ok = false;
};

// Quotes and backslashes are escaped and control characters dropped, so the text cannot break the
// generated JSON. Null gives an empty string.
std::string Escaped(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    if ((unsigned char)*p < 0x20) continue;
    out += *p;
  }
  return out;
}

std::string Hex(uint32_t fileColor) {
  char buf[16];
  snprintf(buf, sizeof(buf), "0X%08X", fileColor);
  return buf;
}

}  // namespace

// The row is laid out from the client width minus 18. For a client width of 118, w is 100. A
// one-character addon with textSize 12 is 12 wide, so the edit starts at 16 and is 78 wide. The
// step control sits beside the wrap at 102, 16 pixels wide. Without an addon, the edit starts at
// 2.
int32_t CViewSpinner::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBase::Create(p, node);
  if (r != 0) return r;
  const char* valueText = node ? node->GetValue("value") : nullptr;
  const char* additionText = node ? node->GetValue("addition") : nullptr;
  const int32_t w = GetClientWidth() - 18, ch = GetClientHeight();
  // Colours are stored with red and blue exchanged: the nodes take the file form.
  const std::string fill = Hex(ColorSwapRB(colorFill));
  BuiltNode wrapNode("{\"viewBorderBaseWrap\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"" +
                     std::to_string(w) + "\",\"viewHeight\":\"" + std::to_string(ch) + "\",\"colorFill\":\"" + fill +
                     "\",\"padding\":\"2\",\"borderRadius\":\"4\"}}");
  CViewBorderBase* wrap = new CViewBorderBase(inst);
  wrap->Create(this, wrapNode.First());
  int32_t start = 2;
  if (addon) {
    const int32_t aw = textSize * (int32_t)strlen(addon);
    BuiltNode addonNode("{\"viewTextAddon\":{\"viewLeft\":\"2\",\"viewTop\":\"0\",\"viewWidth\":\"" +
                        std::to_string(aw) + "\",\"viewHeight\":\"0\",\"text\":\"" + Escaped(addon) +
                        "\",\"textSize\":\"" + std::to_string(textSize) +
                        "\",\"textColor\":\"8684676\",\"gravity\":\"center|middle\"}}");
    CViewText* label = new CViewText(inst);
    label->Create(wrap, addonNode.First());
    start = aw + 4;
  }
  BuiltNode editNode("{\"viewEditInput\":{\"viewLeft\":\"" + std::to_string(start) +
                     "\",\"viewTop\":\"0\",\"viewWidth\":\"" + std::to_string(w - start - 6) +
                     "\",\"viewHeight\":\"0\",\"textColor\":\"" + Hex(ColorSwapRB(textColor)) +
                     "\",\"gravity\":\"center|middle\",\"text\":\"" + Escaped(valueText ? valueText : "0") +
                     "\",\"inputType\":\"number\",\"addition\":\"" + Escaped(additionText) + "\"}}");
  edit = new CViewEditNum(inst);
  edit->Create(wrap, editNode.First());
  BuiltNode stepNode("{\"viewAddSubInput\":{\"viewLeft\":\"" + std::to_string(w + 2) +
                     "\",\"viewTop\":\"0\",\"viewWidth\":\"16\",\"viewHeight\":\"" + std::to_string(ch) +
                     "\",\"colorFill\":\"" + fill + "\",\"borderRadius\":\"4\"}}");
  CViewAddSub* step = new CViewAddSub(inst);
  step->Create(this, stepNode.First());
  return 0;
}

// The integer form clamps to the int range before the cast, so huge or infinite values give a
// defined conversion.
void CViewSpinner::RefreshText() {
  if (!edit) return;
  char buf[64];
  if (decimal)
    snprintf(buf, sizeof(buf), "%0.2f", value);
  else
    snprintf(buf, sizeof(buf), "%d", (int)std::fmax(std::fmin(value, 2147483647.0), -2147483648.0));
  edit->SetText(buf);
}

// Kind 1 adds a step, kind 2 subtracts one, and an edit notification reads the edit's number. The
// result is clamped, and an unchanged value is not reported. After an edit, the text is not
// rewritten, so the user's typing stays as entered.
int32_t CViewSpinner::OnChildNotify(CViewBase*, int32_t kind, int32_t, int32_t extra) {
  double next = value;
  if (kind == 1)
    next = value + valueStep;
  else if (kind == 2)
    next = value - valueStep;
  else if (kind == CViewEditBase::kNotifyEdited && edit)
    next = edit->GetDouble();
  else
    return 0;
  if (next < valueMin) next = valueMin;
  if (next > valueMax) next = valueMax;
  if (next == value) return 0;
  value = next;
  if (kind != CViewEditBase::kNotifyEdited) RefreshText();
  return parent ? parent->OnChildValue(this, kValueChanged, value, extra) : 0;
}

int32_t CViewSpinner::SetValue(double v) {
  if (!edit) return kErrFailed;
  value = v < valueMin ? valueMin : v > valueMax ? valueMax : v;
  RefreshText();
  SetDirty(true);
  return 0;
}

// Changing a bound does not re-clamp the current value; only the text is refreshed.
int32_t CViewSpinner::SetValueMin(double v) {
  if (v != valueMin) {
    valueMin = v;
    RefreshText();
  }
  return 0;
}

int32_t CViewSpinner::SetValueMax(double v) {
  if (v != valueMax) {
    valueMax = v;
    RefreshText();
  }
  return 0;
}
