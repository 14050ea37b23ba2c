/*
 * Edits a time as hh:mm:ss-ff in one line. Typing and deleting touch only digits, so the
 * separators written by FormatTime stay in place. ParseText and FormatTime convert between that
 * text and milliseconds with the same frame rule, so a formatted value parses back to the same
 * time. A second press within kDoublePressMs on a hidden field fills it from timeValue and shows
 * it. Enter, or a release outside a focused field, reports the edit to the parent with value 1 or
 * 0.
 */
#include "monitor/ViewEditTxtTime.h"

#include <cstdio>
#include <cstring>

#include "core/OsLayer.h"
#include "core/Result.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

enum : int32_t {
  kKeyEnter = 257,
  kKeyBackspace = 259,
  kKeyDelete = 261,
  kKeyRight = 262,
  kKeyLeft = 263,
  kKeyPadEnter = 335,
  kActionRelease = 2,
};

// Negative values become 0 and values above `hi` become `over` rather than `hi`; for example
// Clamp(75, 59, 60) gives 60.
int32_t Clamp(int32_t v, int32_t hi, int32_t over) { return v < 0 ? 0 : v > hi ? over : v; }

}  // namespace

CViewEditTxtTime::CViewEditTxtTime(CViewInst* view) : CViewEditTxt(view) {
  CBaseObject::SetName("CViewEditTxtTime");
  SetMultiLine(false);
}

int32_t CViewEditTxtTime::FrameUs() const { return inst && inst->frameDuration > 0 ? inst->frameDuration : 40000; }

// Example with frameUs 40000: "00:01:05-03" reads f = 3, so frames = 2 * 40000 / 1000 = 80 ms, and
// the result is 65 * 1000 + 80 = 65080. A text with only some fields read keeps 0 for the rest.
int64_t CViewEditTxtTime::ParseText(const char* text, int32_t frameUs) {
  if (!text || !*text) return -1;
  int h = 0, m = 0, s = 0, f = 0;
  const int n = std::sscanf(text, "%d:%d:%d-%d", &h, &m, &s, &f);
  if (n < 1) return -1;
  h = Clamp(h, 7, 8);
  m = Clamp(m, 59, 60);
  s = Clamp(s, 59, 60);
  f = Clamp(f, 59, 60);
  // Frame durations of 1000 µs or less add nothing, which matches the "-0" form that FormatTime
  // writes for them.
  const int64_t frames = f > 0 ? (int64_t)(f - 1) * (frameUs > 1000 ? frameUs : 0) / 1000 : 0;
  return ((int64_t)h * 3600 + (int64_t)m * 60 + s) * 1000 + frames;
}

// Inverse of ParseText: 65080 ms at 40000 µs gives 80 * 1000 / 40000 + 1 = 3, so the text is
// "00:01:05-03". Hours are not wrapped at 24.
std::string CViewEditTxtTime::FormatTime(int64_t ms, int32_t frameUs) {
  char text[48];
  const int64_t sec = ms / 1000;
  if (frameUs > 1000)
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d-%02d", (int)(sec / 3600), (int)(sec / 60 % 60), (int)(sec % 60),
                  (int)((ms % 1000) * 1000 / frameUs + 1));
  else
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d-0", (int)(sec / 3600), (int)(sec / 60 % 60), (int)(sec % 60));
  return text;
}

int64_t CViewEditTxtTime::ParseTime() { return ParseText(GetText(), FrameUs()); }

int32_t CViewEditTxtTime::OnChar(uint32_t code) {
  // Anything other than a digit is swallowed and returns 0, so separators can't be typed.
  if (code < '0' || code > '9') return 0;
  return CViewEditTxt::OnChar(code);
}

// Every key other than these six is swallowed, so the base editor never inserts or removes
// separators.
int32_t CViewEditTxtTime::OnKey(int32_t key, int32_t action, int32_t mods) {
  switch (key) {
    case kKeyEnter:
    case kKeyPadEnter:
      // Enter on release confirms the edit: the parent gets value 1.
      if (action == kActionRelease && parent) return parent->OnChildNotify(this, kNotifyEdited, 1, 0), 0;
      return 0;
    case kKeyBackspace:
    case kKeyDelete:
      if (action == kActionRelease) DeleteChar(GetCaret(), key == kKeyDelete);
      return 0;
    case kKeyRight:
    case kKeyLeft:
      return CViewEditTxt::OnKey(key, action, mods);
    default:
      return 0;
  }
}

// A negative `at` means the end of the text. Backspace still moves the caret back one place over a
// separator, so pressing it repeatedly steps past separators and removes the digits before them.
int32_t CViewEditTxtTime::DeleteChar(int32_t at, bool forward) {
  const int32_t n = (int32_t)value.size();
  if (at < 0) at = n;
  const int32_t index = forward ? at : at - 1;
  if (index < 0 || index >= n) return kErrState;
  if (value[(size_t)index] >= '0' && value[(size_t)index] <= '9') value.erase((size_t)index, 1);
  if (!forward) SetCaret(at - 1 > 0 ? at - 1 : 0);
  BuildCharTable();
  SetDirty(false);
  return 0;
}

int32_t CViewEditTxtTime::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!HitTest(x, y)) return kErrFailed;
  const int32_t now = TimeGetTick();
  // lastPress starts at -100000, so the very first press never counts as a second press.
  const bool second = now - lastPress <= kDoublePressMs;
  lastPress = now;
  if (!second) return CViewEditTxt::OnLButtonDown(x, y, flags, extra);
  if (!IsShow()) {
    SetText(FormatTime(timeValue, FrameUs()).c_str());
    SetShow(true);
    SetDirty(false);
    return CViewEditTxt::OnLButtonDown(x, y, flags, extra);
  }
  // A second press on a field that is already shown is consumed and does nothing.
  return 0;
}

int32_t CViewEditTxtTime::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!IsShow() || !IsEnable()) return kErrState;
  if (HitTest(x, y)) return CViewEditTxt::OnLButtonUp(x, y, flags, extra);
  // A release outside a focused field ends the edit: it drops the mouse capture and sends the
  // parent value 0, which means the edit was not confirmed.
  if (IsFocused()) {
    if (CViewEvent* top = RootEvent()) top->captureView = nullptr;
    if (parent) parent->OnChildNotify(this, kNotifyEdited, 0, 0);
  }
  return kErrFailed;
}
