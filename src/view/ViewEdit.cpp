/*
 * Holds two text edits. CViewEditBase keeps the typed value apart from the shown text, which is
 * the value plus an addition suffix. It links its caret-stop vector into the text style used for
 * drawing. It has focus while the root CViewEvent's captureView points at it. The mouse places the
 * caret or a selection, keys act on release, and leaving the edit or pressing Enter reports
 * kNotifyEdited to the parent. CViewEditNum forwards to it unchanged. CViewEdit is simpler: it
 * holds a column caret that blinks once per Draw while focused.
 */
#include "view/ViewEdit.h"
#include "view/ViewKeyCodes.h"

#include <cstdlib>
#include <cstring>

#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

enum : int32_t {
  // Key handlers act only on this action code.
  kActionRelease = 2,
};

// Fills a rectangle of the bitmap, clipped to it.
void FillBox(AVFrame* f, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t color) {
  // The box is clamped to the bitmap, so l = -3 starts at column 0 and r past the width stops at
  // the width. Pixels are 32-bit and written row by row.
  if (!f || !f->data[0]) return;
  if (l < 0) l = 0;
  if (t < 0) t = 0;
  if (r > f->width) r = f->width;
  if (b > f->height) b = f->height;
  for (int32_t y = t; y < b; ++y) {
    uint32_t* row = (uint32_t*)(f->data[0] + (size_t)y * f->linesize[0]);
    for (int32_t x = l; x < r; ++x) row[x] = color;
  }
}

}  // namespace

// ---- CViewEditBase --------------------------------------------------------------

CViewEditBase::CViewEditBase(CViewInst* view) : CViewText(view) {
  CBaseObject::SetName("CViewEditBase");
  gravity = kGravityCenter;
  // The destructor clears this link so the style does not keep a pointer to the destroyed vector.
  style.carets = &stops;
}

CViewEditBase::~CViewEditBase() { style.carets = nullptr; }

void CViewEditBase::Init() {
  CViewText::Init();
  numberMode = 0;
  value.clear();
  addition.clear();
  suffixStops = 0;
  stops.clear();
  // caret -1 stands for the end of the value, and -1 selection bounds mean no selection.
  caret = -1;
  editPressX = dragX = -1;
  selStart = selEnd = -1;
  caretColor = 0xFFDDDDDD;
  caretShown = false;
  blinkInterval = 400;
  lastToggle = 0;
  doubleClickTime = 200;
}

CViewEvent* CViewEditBase::RootEvent() { return dynamic_cast<CViewEvent*>(GetRoot()); }

bool CViewEditBase::IsFocused() {
  CViewEvent* top = RootEvent();
  // Focus is true only while the root event view's captureView is this edit.
  return top && top->captureView == this;
}

int32_t CViewEditBase::SetTitle(const char* t) { return SetText(t); }

int32_t CViewEditBase::ReadProps(CJsonNode* node) {
  int32_t r = CViewText::ReadProps(node);
  if (!node) return r;
  if (const char* a = node->GetValue("addition")) addition = a;
  if (const char* type = node->GetValue("inputType")) {
    if (strcmp(type, "number") == 0) numberMode = 1;
    if (strcmp(type, "text") == 0) numberMode = 0;
  }
  if (text) {
    std::string initial = text;
    // A copy is passed because SetText replaces text itself; this also applies the addition to the
    // layout text.
    SetText(initial.c_str());
  }
  return r;
}

int32_t CViewEditBase::SetText(const char* t) {
  if (!t) return kErrArg;
  // A value "12" with the addition "%" shows "12%". The addition counts as one caret stop.
  std::string shown = std::string(t) + addition;
  suffixStops = addition.empty() ? 0 : 1;
  value = t;
  CopyText(&text, shown.c_str());
  SetDirty(false);
  return 0;
}

// Non-numeric input such as "" or "-" gives 0.
int32_t CViewEditBase::GetInt() { return (int32_t)strtol(value.c_str(), nullptr, 10); }

double CViewEditBase::GetDouble() { return strtod(value.c_str(), nullptr); }

int32_t CViewEditBase::DrawTitle() {
  CViewText::DrawTitle();
  // The selection and caret are drawn only while focused.
  if (IsFocused()) {
    DrawSelection();
    DrawCaret();
  }
  return 0;
}

int32_t CViewEditBase::Draw(bool) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (dirty) {
    dirty = false;
    CViewBaseProp::DrawBackground();
    DrawTitle();
  }
  // While focused, every Draw posts another kEventFocusTick with the argument 50, so ticks keep
  // coming.
  if (IsFocused() && inst) inst->PostEvent(kEventFocusTick, 0, 0, nullptr, 50);
  return 0;
}

int32_t CViewEditBase::OnLButtonDown(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  // The press point starts a possible drag selection; any earlier drag end is dropped.
  editPressX = x;
  dragX = -1;
  return 0;
}

int32_t CViewEditBase::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  // A drag moves the caret and the selection only while bit 0 of flags is set.
  if (flags & 1) {
    dragX = x;
    PlaceCaret(x);
    SetDirty(false);
    RequestRedraw(this);
  }
  return 0;
}

int32_t CViewEditBase::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!viewShow || !viewEnable) return kErrState;
  CViewEvent* top = RootEvent();
  if (!HitTest(x, y)) {
    // Releasing outside the edit drops focus. The report carries extra 0, which tells it apart
    // from Enter's 1.
    if (top && top->captureView == this) {
      top->captureView = nullptr;
      SetDirty(false);
      // The parent may act on the edit here: nothing after the report.
      if (parent) parent->OnChildNotify(this, kNotifyEdited, 0, 0);
    }
    return kErrFailed;
  }
  if (top) top->captureView = this;
  const int32_t now = GetTick();
  // A second release within doubleClickTime selects all the value's stops. With 200, releases at
  // 1000 and 1150 select everything, while 1000 and 1250 only place the caret.
  if (released && now - lastRelease < doubleClickTime) {
    selStart = 0;
    selEnd = ValueStops();
    caret = -1;
  } else {
    PlaceCaret(x);
  }
  released = true;
  lastRelease = now;
  SetDirty(false);
  RequestRedraw(this);
  return 0;
}

// The caret goes to the first value stop right of the point. With stops {8,16,24} and a relative x
// of 10, the caret is 1. A point past every stop gives -1, the end.
int32_t CViewEditBase::PlaceCaret(int32_t x) {
  if (stops.empty()) return kErrState;
  selStart = selEnd = -1;
  const int32_t rel = x - GetScreenLeft();
  const int32_t n = ValueStops();
  for (int32_t i = 0; i < n; ++i) {
    if (stops[i] > rel) {
      caret = i;
      return 0;
    }
  }
  caret = -1;
  return 0;
}

int32_t CViewEditBase::OnKey(int32_t key, int32_t action, int32_t) {
  if (action == kActionRelease) {
    const int32_t n = ValueStops();
    switch (key) {
      case kKeyEscape:
        if (CViewEvent* top = RootEvent())
          if (top->captureView == this) top->captureView = nullptr;
        break;
      case kKeyEnter:
      case kKeyPadEnter:
        SetDirty(false);
        if (parent) parent->OnChildNotify(this, kNotifyEdited, 0, 1);
        return 0;
      case kKeyBackspace:
        DeleteChar(caret, false);
        break;
      case kKeyDelete:
        DeleteChar(caret, true);
        break;
      case kKeyRight:
        // The caret moves right up to n; at the end, -1, it stays there.
        if (caret >= 0 && caret < n) ++caret;
        break;
      case kKeyLeft:
        // Left from the end goes to the last stop, or to 0 when there is at most one stop.
        if (caret < 0)
          caret = n - 1 > 0 ? n - 1 : 0;
        else if (caret > 0)
          --caret;
        break;
      case kKeyHome:
        caret = 0;
        break;
      case kKeyEnd:
        caret = -1;
        break;
      // Keypad keys map to digits, '.' and '-', and any other key below 256 counts as that
      // character. Characters are inserted only in number mode, and InsertChar filters them
      // further.
      default: {
        int32_t c = -1;
        if (key >= kKeyPad0 && key <= kKeyPad9)
          c = '0' + key - kKeyPad0;
        else if (key == kKeyPadDecimal)
          c = '.';
        else if (key == kKeyPadMinus)
          c = '-';
        else if (key >= 0 && key < 256)
          c = key;
        if (c >= 0 && numberMode) InsertChar(caret, (char)c);
      }
    }
  }
  // Every action that reaches here, presses included, marks the view dirty.
  SetDirty(false);
  return 0;
}

int32_t CViewEditBase::CaretToIndex(int32_t at) {
  const int32_t len = (int32_t)value.size();
  // A length of 3 maps -1 and 5 to 3, and leaves 2 as 2.
  return at < 0 || at > len ? len : at;
}

void CViewEditBase::RemoveSelection() {
  const int32_t len = (int32_t)value.size();
  // selEnd is inclusive: "12345" with a selection of 1..2 becomes "145".
  int32_t from = selStart < 0 ? 0 : selStart > len ? len : selStart;
  int32_t to = selEnd + 1 > len ? len : selEnd + 1;
  if (to > from) value.erase((size_t)from, (size_t)(to - from));
  caret = selStart;
  selStart = selEnd = -1;
  editPressX = dragX = -1;
}

int32_t CViewEditBase::InsertChar(int32_t at, char c) {
  int32_t index;
  if (selStart >= 0 && selEnd >= 0) {
    // A selection is removed first and the text is recomposed. The new character then goes where
    // the selection started.
    index = selStart > (int32_t)value.size() ? (int32_t)value.size() : selStart;
    RemoveSelection();
    SetText(std::string(value).c_str());
    at = caret;
  } else {
    index = CaretToIndex(at);
  }
  // A '-' is allowed only at index 0 and a second '.' is refused; any other non-digit fails. For
  // example, "12" with the caret at 0 and '-' becomes "-12".
  if (value.size() >= kMaxNumberChars) return kErrState;
  if (c == '-') {
    if (index != 0) return kErrState;
  } else if (c == '.') {
    if (value.find('.') != std::string::npos) return kErrState;
  } else if (c < '0' || c > '9') {
    return kErrFailed;
  }
  std::string next = value;
  next.insert((size_t)index, 1, c);
  SetText(next.c_str());
  // A caret of -1 stays at the end after insertion.
  if (at >= 0) caret = index + 1;
  return 0;
}

int32_t CViewEditBase::DeleteChar(int32_t at, bool forward) {
  if (selStart >= 0 && selEnd >= 0) {
    RemoveSelection();
  } else {
    // Backspace removes the character before the index and moves the caret back. Delete removes
    // the character at the index. A caret of -1 means the end.
    const int32_t index = CaretToIndex(at);
    if (forward) {
      if (index < (int32_t)value.size()) value.erase((size_t)index, 1);
    } else if (index > 0) {
      value.erase((size_t)index - 1, 1);
      if (caret > 0) --caret;
    }
  }
  // A copy is passed because SetText assigns value from the pointer it is given.
  std::string keep = value;
  return SetText(keep.c_str());
}

int32_t CViewEditBase::DrawSelection() {
  const int32_t n = ValueStops();
  if (n <= 0 || !bitmap) return kErrState;
  int32_t s = selStart, e = selEnd;
  // Without an explicit selection, the range comes from the press and drag points: each end maps
  // to the first stop at or past it.
  if (s < 0 || e < 0) {
    if (editPressX < 0 || dragX < 0) return kErrState;
    int32_t a = editPressX - GetScreenLeft(), b = dragX - GetScreenLeft();
    if (a > b) std::swap(a, b);
    s = n;
    for (int32_t i = 0; i < n; ++i)
      if (stops[i] >= a) {
        s = i;
        break;
      }
    e = n;
    for (int32_t i = 0; i < n; ++i)
      if (stops[i] >= b) {
        e = i;
        break;
      }
  }
  if (s >= n) return 0;
  const int32_t endStop = e >= n ? n - 1 : e;
  // The band starts at the stop before s and ends at the stop for e, clamped to the bitmap. Pixels
  // in the fill colour turn grey and all others turn black, over the full height.
  const int32_t left = s > 0 ? stops[s - 1] : 0;
  const int32_t right = stops[endStop];
  if (stops[s] >= stops[endStop] && s >= endStop) return 0;
  const int32_t l = left < 0 ? 0 : left, r = right > bitmap->width ? bitmap->width : right;
  const uint32_t grey = ColorSwapRB(0xFFAAAAAA), black = 0xFF000000;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    uint32_t* row = (uint32_t*)(bitmap->data[0] + (size_t)y * bitmap->linesize[0]);
    for (int32_t x = l; x < r; ++x) row[x] = row[x] == colorFill ? grey : black;
  }
  return 0;
}

int32_t CViewEditBase::DrawCaret() {
  const int32_t now = GetTick();
  // The caret toggles once per blinkInterval. While any popup is open it is forced visible.
  if (now - lastToggle > blinkInterval) {
    caretShown = !caretShown;
    lastToggle = now;
  }
  CViewEvent* top = RootEvent();
  if (top && top->GetPopupCount() > 0) caretShown = true;
  if (!caretShown || !bitmap) return 0;
  const int32_t n = ValueStops();
  // An out-of-range caret, including the end (-1), is drawn at the last stop. With no stops, it is
  // drawn at x 1.
  if (caret >= n || caret < 0) caret = n - 1;
  const int32_t x = caret < 0 ? 1 : stops[caret];
  FillBox(bitmap, paddingLeft + x, paddingTop, paddingLeft + x + 1, GetHeight() - paddingTop, ColorSwapRB(caretColor));
  return 0;
}

// ---- CViewEditNum ---------------------------------------------------------------

CViewEditNum::CViewEditNum(CViewInst* view) : CViewEditBase(view) { CBaseObject::SetName("CViewEditNum"); }

int32_t CViewEditNum::OnKey(int32_t key, int32_t action, int32_t mods) {
  return CViewEditBase::OnKey(key, action, mods);
}

int32_t CViewEditNum::Draw(bool present) { return CViewEditBase::Draw(present); }

// ---- CViewEdit ------------------------------------------------------------------

CViewEdit::CViewEdit(CViewInst* view) : CViewText(view) { CBaseObject::SetName("CViewEdit"); }

CViewEdit::~CViewEdit() {}

void CViewEdit::Init() {
  CViewText::Init();
  rawValue.clear();
  addition.clear();
  caretColumn = 0;
  caretColor = 0xFFDDDDDD;
  caretShown = false;
  blinkDelay = 500;
  focused = false;
}

int32_t CViewEdit::DrawTitle() { return CViewText::DrawTitle(); }

int32_t CViewEdit::ReadProps(CJsonNode* node) {
  int32_t r = CViewText::ReadProps(node);
  if (!node) return r;
  if (const char* a = node->GetValue("addition")) addition = a;
  if (text) {
    rawValue = text;
    ComposeText();
  }
  return r;
}

int32_t CViewEdit::ComposeText() {
  // With an empty addition, or no text yet, the shown text is left as it is.
  if (text && !addition.empty()) CopyText(&text, (rawValue + addition).c_str());
  return 0;
}

int32_t CViewEdit::SetValue(const char* t) {
  if (!t) return kErrFailed;
  // With an addition, the raw value decides whether anything changed; otherwise the shown text
  // does.
  if (!addition.empty()) {
    if (rawValue == t) return 0;
    rawValue = t;
    if (!text) CopyText(&text, "");
    ComposeText();
  } else {
    if (text && strcmp(text, t) == 0) return 0;
    CopyText(&text, t);
    rawValue = t;
  }
  if (bitmap) SetDirty(false);
  return 0;
}

int32_t CViewEdit::Draw(bool) {
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  if (dirty) {
    dirty = false;
    CViewBaseProp::DrawBackground();
    DrawTitle();
  }
  Blink();
  return 0;
}

int32_t CViewEdit::Blink() {
  if (!focused && !caretShown) return 0;
  // While focused, each call flips the caret. When unfocused, one last call paints it over in
  // colorFill. Its x is caretColumn * textSize + paddingLeft: column 3, size 16 and padding 4 give
  // 52.
  caretShown = focused ? !caretShown : false;
  const int32_t x = caretColumn * textSize + paddingLeft;
  FillBox(bitmap, x, paddingTop, x + 1, textSize + paddingTop, caretShown ? ColorSwapRB(caretColor) : colorFill);
  if (focused && inst) inst->PostEvent(CViewEditBase::kEventFocusTick, 0, 0, nullptr, blinkDelay);
  return 0;
}

int32_t CViewEdit::OnKey(int32_t key, int32_t action, int32_t) {
  if (action == kActionRelease) {
    // Only Left and Right move the column. Enter, Backspace, Delete, Home and End just mark the
    // view dirty, and other released keys are ignored.
    if (key == kKeyRight)
      ++caretColumn;
    else if (key == kKeyLeft)
      --caretColumn;
    else if (key != kKeyEnter && key != kKeyBackspace && key != kKeyDelete && key != kKeyHome && key != kKeyEnd)
      return 0;
  }
  // A column pushed below 0 is set back to 0 without marking the view dirty.
  if (caretColumn < 0)
    caretColumn = 0;
  else
    SetDirty(false);
  return 0;
}

int32_t CViewEdit::EndFocus() {
  focused = false;
  // Clearing focus first makes Blink erase a visible caret and stop posting ticks.
  return Blink();
}

int32_t CViewEdit::DispatchMouse(int32_t code, int32_t, int32_t, int32_t, int32_t) {
  if (code == kMouseLDown) {
    CViewEvent* top = dynamic_cast<CViewEvent*>(GetRoot());
    // Focus is taken only when no other view already holds the capture.
    if (top && !top->captureView) {
      top->captureView = this;
      focused = true;
    }
  }
  return 0;
}
