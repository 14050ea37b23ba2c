/*
 * Implements the free-text editor on the base edit. The value is UTF-8, and charTable holds one
 * byte length per character, so CaretToIndex turns a character index into a byte offset by summing
 * that table. Every change to value must be followed by BuildCharTable. In multi-line mode value
 * holds only the current line while lines holds all of them, so edits reach the list only through
 * StoreLine. The pixel stops filled by the ASCII text draw are what PlaceCaret and DrawSelection
 * use to map between x positions and characters.
 */
#include "view/ViewEditTxt.h"
#include "view/ViewKeyCodes.h"

#include <cstring>

#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"

using namespace qor;

namespace {

// The multi-line key handling in OnKey runs only for this action value.
enum : int32_t {
  kActionRelease = 2,
};

bool IsSeparator(char c) { return c == '\n' || c == '\x07'; }

// UTF-8 of one code point; nothing for surrogates and values past U+10FFFF.
std::string EncodeUtf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += (char)cp;
  } else if (cp < 0x800) {
    // For example U+00E9 gives 0xC3 0xA9, that is 0xC0 | 3 and 0x80 | 0x29.
    out += (char)(0xC0 | (cp >> 6));
    out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return out;
    out += (char)(0xE0 | (cp >> 12));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += (char)(0xF0 | (cp >> 18));
    out += (char)(0x80 | ((cp >> 12) & 0x3F));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  }
  return out;
}

}  // namespace

CViewEditTxt::CViewEditTxt(CViewInst* view) : CViewEditBase(view) {
  CBaseObject::SetName("CViewEditTxt");
  gravity = kGravityLeft;
}

CViewEditTxt::~CViewEditTxt() { CloseMenu(); }

// The member is cleared before the menu is detached, hidden and deleted, so nothing reached during
// those calls finds the menu still set.
void CViewEditTxt::CloseMenu() {
  if (!menu) return;
  CViewMenu* gone = menu;
  menu = nullptr;
  gone->SetOwner(nullptr);
  gone->Hide();
  delete gone;
}

// Scanning stops at the first byte that does not begin a complete sequence, such as a stray or
// truncated continuation byte. Characters after it are left out of the table, so CharCount can be
// smaller than the text.
int32_t CViewEditTxt::BuildCharTable() {
  charTable.clear();
  const unsigned char* p = (const unsigned char*)value.data();
  const size_t n = value.size();
  size_t i = 0;
  auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  while (i < n) {
    int32_t len = 0;
    if (p[i] < 0x80)
      len = 1;
    else if ((p[i] & 0xE0) == 0xC0 && cont(1))
      len = 2;
    else if ((p[i] & 0xF0) == 0xE0 && cont(1) && cont(2))
      len = 3;
    else if (p[i] >= 0xF0 && cont(1) && cont(2) && cont(3))
      len = 4;
    if (len == 0) break;
    charTable.push_back(len);
    i += (size_t)len;
  }
  return 0;
}

int32_t CViewEditTxt::CaretToIndex(int32_t at) {
  // Out-of-range positions, -1 included, map to the byte end. For "aé" the table is {1, 2}:
  // position 1 is byte 1 and position 2 is byte 3.
  if (at < 0 || at >= CharCount()) return (int32_t)value.size();
  int32_t sum = 0;
  for (int32_t k = 0; k < at; ++k) sum += charTable[k];
  return sum;
}

// Called whenever value is replaced. The stops are refilled by the next DrawTitle, and caret -1
// puts the caret at the end.
int32_t CViewEditTxt::ResetCaret() {
  BuildCharTable();
  caret = -1;
  selStart = selEnd = -1;
  editPressX = dragX = -1;
  stops.clear();
  SetDirty(false);
  return 0;
}

// A repeated separator yields an empty line, so "a\n\nb" gives a, an empty line, then b. A
// trailing separator adds no empty line, and an empty text gives no lines.
int32_t CViewEditTxt::SplitLines(const char* t) {
  lines.clear();
  if (!t) return 0;
  std::string part;
  for (const char* p = t; *p; ++p) {
    if (IsSeparator(*p)) {
      lines.push_back(part);
      part.clear();
      if (IsSeparator(p[1]) && p[1] != *p) ++p;  // LF BEL and BEL LF are one separator
    } else {
      part += *p;
    }
  }
  if (!part.empty()) lines.push_back(part);
  return 0;
}

const char* CViewEditTxt::GetText() {
  if (!multiLine) return value.c_str();
  // The buffer is rebuilt on each call, so the returned pointer stays valid only until the next
  // GetText.
  joined.clear();
  for (const std::string& line : lines) joined += line + "\n";
  if (!joined.empty()) joined.pop_back();
  return joined.c_str();
}

int32_t CViewEditTxt::SetText(const char* t) {
  if (!t) return kErrArg;
  if (multiLine) {
    // In multi-line mode the text is compared with all lines joined. It then replaces the whole
    // list, at least one empty line is kept, and the first line becomes current.
    if (strcmp(t, GetText()) == 0) return 0;
    currentLine = 0;
    SplitLines(t);
    if (lines.empty()) lines.emplace_back();
    value = lines[0];
  } else {
    if (value == t) return 0;
    value = t;
  }
  return ResetCaret();
}

void CViewEditTxt::SwitchLine(int32_t i) {
  if (i < 0 || i >= (int32_t)lines.size()) return;
  currentLine = i;
  value = lines[(size_t)i];
  ResetCaret();
  caret = 0;
}

void CViewEditTxt::StoreLine() {
  if (multiLine && currentLine >= 0 && currentLine < (int32_t)lines.size()) lines[(size_t)currentLine] = value;
}

int32_t CViewEditTxt::InsertText(const char* t) {
  if (!t) return kErrArg;
  int32_t point;
  // A selection is replaced, with the text inserted at the selection start.
  if (selStart >= 0 && selEnd >= selStart) {
    point = CaretToIndex(selStart);
    DeleteSelection();
    BuildCharTable();
  } else {
    point = CaretToIndex(caret);
  }
  std::string next = value.substr(0, (size_t)point) + t + value.substr((size_t)point);
  // Going through SetText means a changed text clears the selection and moves the caret to the end
  // (-1).
  return SetText(next.c_str());
}

int32_t CViewEditTxt::DeleteSelection() {
  if (selStart < 0 || selEnd < 0 || selEnd < selStart) return kErrState;
  // Selections are inclusive: for "hello" with 1..3, bytes 1 to 4 go and "ho" remains. The table
  // is not rebuilt here, so callers run BuildCharTable afterwards.
  const int32_t from = CaretToIndex(selStart), to = CaretToIndex(selEnd + 1);
  if (to > from) value.erase((size_t)from, (size_t)(to - from));
  caret = selStart;
  selStart = selEnd = -1;
  editPressX = dragX = -1;
  return 0;
}

int32_t CViewEditTxt::DeleteChar(int32_t at, bool forward) {
  // An existing selection is deleted instead of one character, whatever at is.
  if (selStart >= 0 && selEnd >= 0) {
    int32_t r = DeleteSelection();
    BuildCharTable();
    return r;
  }
  const int32_t n = CharCount();
  if (n == 0) return kErrState;
  if (forward) {
    // At -1 (the end) there is nothing to delete forward.
    if (at < 0 || at >= n) return kErrState;
    const int32_t i = CaretToIndex(at);
    value.erase((size_t)i, (size_t)charTable[(size_t)at]);
  } else {
    if (at == 0) return kErrState;
    // Backward delete removes the character before at, or the last character for -1 or a position
    // past the end. A caret of -1 stays at the end.
    const int32_t k = at < 0 || at > n ? n - 1 : at - 1;
    const int32_t i = CaretToIndex(k);
    value.erase((size_t)i, (size_t)charTable[(size_t)k]);
    if (caret > 0) --caret;
  }
  BuildCharTable();
  return 0;
}

int32_t CViewEditTxt::InsertChar(int32_t at, char c) {
  int32_t point;
  // With a selection the character goes at its start and at is ignored. A caret of -1 stays at the
  // end, since -1 maps to the byte end.
  if (selStart >= 0 && selEnd >= 0) {
    point = CaretToIndex(selStart);
    DeleteSelection();
  } else {
    point = CaretToIndex(at);
  }
  value.insert((size_t)point, 1, c);
  BuildCharTable();
  if (caret >= 0) ++caret;
  return 0;
}

int32_t CViewEditTxt::OnChar(uint32_t code) {
  // The whole code point, also beyond the 16-bit plane.
  const std::string bytes = EncodeUtf8(code);
  if (bytes.empty()) return 0;
  // Unlike InsertChar, this does not remove a selection first.
  value.insert((size_t)CaretToIndex(caret), bytes);
  BuildCharTable();
  if (caret != -1) ++caret;
  StoreLine();
  return 0;
}

int32_t CViewEditTxt::PlaceCaret(int32_t x) {
  if (stops.empty()) return kErrState;
  selStart = selEnd = -1;
  caret = -1;
  const int32_t rel = x - GetScreenLeft();
  const size_t n = stops.size();
  for (size_t i = 0; i < n; ++i) {
    // The caret goes to the first stop whose position plus half the gap to the next stop lies
    // right of the click. With stops {0, 10, 20}, offsets 4, 7 and 25 give 0, 1 and -1 (the end).
    const int32_t half = i + 1 < n ? (stops[i + 1] - stops[i]) / 2 : 0;
    if (rel < stops[i] + half) {
      caret = (int32_t)i;
      break;
    }
  }
  return 0;
}

int32_t CViewEditTxt::DrawSelection() {
  if (stops.empty() || !bitmap) return kErrState;
  int32_t s = selStart, e = selEnd;
  if (s < 0 || e < 0) {
    // Without a stored selection, an ongoing drag is shown. It runs from the last stop at or left
    // of the lower x to the last stop at or left of the higher x, within the character count.
    if (editPressX < 0 || dragX < 0) return kErrState;
    int32_t lo = editPressX - GetScreenLeft(), hi = dragX - GetScreenLeft();
    if (lo > hi) std::swap(lo, hi);
    const int32_t limit = std::min(CharCount(), (int32_t)stops.size());
    s = e = -1;
    for (int32_t i = 0; i < limit; ++i) {
      if (stops[(size_t)i] <= lo) s = i;
      if (stops[(size_t)i] <= hi) e = i;
    }
  }
  if (s < 0 || e < s) return 0;
  const int32_t last = (int32_t)stops.size() - 1;
  if (s > last) return 0;
  const int32_t x0 = stops[(size_t)s];
  const int32_t endStop = e > last ? last : e;
  // The band ends at the stop after e, or at e itself when e is the last stop, and is clipped to
  // the bitmap width.
  const int32_t x1 = endStop < last ? stops[(size_t)endStop + 1] : stops[(size_t)endStop];
  const int32_t l = x0 < 0 ? 0 : x0, r = x1 > bitmap->width ? bitmap->width : x1;
  const uint32_t grey = ColorSwapRB(0xFFAAAAAA), black = 0xFF000000;
  for (int32_t y = 0; y < bitmap->height; ++y) {
    uint32_t* row = (uint32_t*)(bitmap->data[0] + (size_t)y * bitmap->linesize[0]);
    // Pixels of the fill color turn grey and all others turn black, so glyphs stay readable inside
    // the band.
    for (int32_t x = l; x < r; ++x) row[x] = row[x] == colorFill ? grey : black;
  }
  return 0;
}

int32_t CViewEditTxt::DrawTitle() {
  const bool focused = IsFocused();
  if (!value.empty() && bitmap && inst && inst->painter) {
    qorRect box = {paddingLeft + 4, paddingTop, bitmap->width, bitmap->height};
    // Unfocused text is grey. Only the ASCII path fills stops, so with overlayText they are not
    // refreshed. The selection is painted after the text so it can recolor glyph pixels.
    style.color = focused ? textColor : ColorSwapRB(0xFF888888);
    style.size = textSize;
    style.flags = drawAlign;
    style.weight = textBold ? 1000 : 400;
    style.italic = textItalic;
    style.underline = textUnderline;
    memcpy(style.font, fontName, sizeof(style.font));
    if (overlayText)
      inst->painter->DrawText(bitmap, value.c_str(), &box, &style, true);
    else
      inst->painter->DrawAsciiText(bitmap, value.c_str(), &box, style.color, style.size, style.flags, &stops);
    DrawSelection();
  }
  if (focused) DrawCaret();
  if (outline && bitmap) {
    qorRect all = {0, 0, bitmap->width, bitmap->height};
    FrameDrawRect(bitmap, &all, ColorSwapRB(0xFF888888), 1);
  }
  return 0;
}

int32_t CViewEditTxt::Draw(bool present) {
  if (viewShow && bitmap && IsFocused() && inst && inst->painter) {
    qorRect at = {GetScreenLeft(), GetScreenTop(), GetScreenLeft() + GetWidth(), GetScreenTop() + GetHeight()};
    inst->painter->PresentOverlay(nullptr, &at);
  }
  return CViewEditBase::Draw(present);
}

int32_t CViewEditTxt::RequestRedraw(CViewBase* view) {
  // While the context menu is open, redraw requests are dropped and report success.
  if (menu) return 0;
  return CViewBase::RequestRedraw(view);
}

int32_t CViewEditTxt::OnChildNotify(CViewBase*, int32_t kind, int32_t command, int32_t) {
  if (kind != CViewMenu::kNotifyChosen) return 0;
  // The menu is closed first, so RequestRedraw forwards again while the chosen command runs.
  // Delete maps to Clear.
  CloseMenu();
  if (command == kCmdCopy) Copy();
  if (command == kCmdPaste) Paste();
  if (command == kCmdDelete) Clear();
  return 0;
}

int32_t CViewEditTxt::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  int32_t r = CViewEditBase::OnLButtonUp(x, y, flags, extra);
  // A selection beginning at the first character is widened through the end; DeleteSelection maps
  // selEnd equal to CharCount to the byte end.
  if (r == 0 && selStart == 0 && selEnd >= 0) selEnd = CharCount();
  return r;
}

int32_t CViewEditTxt::OnRButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  // Any open menu is replaced by a new one built from the edit-text menu resource, with this view
  // as owner, shown at the click point.
  if (!viewShow || !HitTest(x, y)) return kErrFailed;
  CloseMenu();
  menu = new CViewMenu(inst);
  menu->CreateFromFile("res/json/menu/qorMenu_EditText.json", this);
  menu->Show(x, y);
  return 0;
}

int32_t CViewEditTxt::OnKey(int32_t key, int32_t action, int32_t mods) {
  // Enter, Backspace and Delete return early and skip the base handler. Up and Down fall through
  // to it after switching lines.
  if (action == kActionRelease && multiLine && !lines.empty()) {
    const int32_t count = (int32_t)lines.size();
    if (currentLine < 0 || currentLine >= count) currentLine = 0;
    if (key == kKeyEnter || key == kKeyPadEnter) {
      // Enter splits the line at the caret; with the caret at -1 the new line is empty. The caret
      // then sits at the start of the new line.
      const size_t cut = (size_t)CaretToIndex(caret);
      const std::string rest = value.substr(cut);
      value.resize(cut);
      lines[(size_t)currentLine] = value;
      lines.insert(lines.begin() + currentLine + 1, rest);
      SwitchLine(currentLine + 1);
      return 0;
    }
    // Backspace at the line start appends the line to the previous one, with the caret at 0 rather
    // than at the join. On the first line it does nothing.
    if (key == kKeyBackspace && caret == 0 && selStart < 0) {
      if (currentLine == 0) return 0;
      const std::string removed = lines[(size_t)currentLine];
      lines.erase(lines.begin() + currentLine);
      const int32_t prev = currentLine - 1;
      lines[(size_t)prev] += removed;
      SwitchLine(prev);
      return 0;
    }
    // Delete at the line end pulls the next line up and keeps the caret. So -1 moves to the new
    // end, while a caret equal to the old count stays at the join.
    if (key == kKeyDelete && (caret == -1 || caret == CharCount()) && selStart < 0) {
      if (currentLine == count - 1) return 0;
      const int32_t keep = caret;
      value += lines[(size_t)currentLine + 1];
      lines.erase(lines.begin() + currentLine + 1);
      lines[(size_t)currentLine] = value;
      ResetCaret();
      caret = keep;
      return 0;
    }
    if (key == kKeyDown) SwitchLine(currentLine + 1 < count ? currentLine + 1 : count - 1);
    if (key == kKeyUp) SwitchLine(currentLine > 0 ? currentLine - 1 : 0);
  }
  int32_t r = CViewEditBase::OnKey(key, action, mods);
  // Edits made by the base handler are written back into the current line.
  StoreLine();
  return r;
}

int32_t CViewEditTxt::Copy() {
  // The whole value is copied, not the selection; in multi-line mode that is only the current
  // line.
  if (value.empty()) return 0;
  return ClipboardSetText(value.c_str(), (int32_t)value.size());
}

int32_t CViewEditTxt::Clear() {
  // Without a selection all text goes, and in multi-line mode a single empty line is left.
  if (selStart < 0 || selEnd < 0) return SetText("");
  DeleteSelection();
  BuildCharTable();
  StoreLine();
  SetDirty(false);
  return 0;
}

int32_t CViewEditTxt::Paste() {
  char16_t wide[kPasteBytes / 2] = {};
  int32_t got = ClipboardGetText(wide, kPasteBytes);
  std::string text;
  if (got > 0) {
    const size_t units = (size_t)got / 2;  // a unit cut in half is dropped
    for (size_t i = 0; i < units && wide[i]; ++i) {
      uint32_t cp = wide[i];
      // A surrogate pair becomes one code point, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = 0x1F600. A high surrogate without a valid low one ends the paste, while a lone low
      // surrogate is skipped.
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        // A pair cut at the end of the buffer is dropped whole.
        if (i + 1 >= units || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) break;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
        ++i;
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        continue;
      }
      const std::string bytes = EncodeUtf8(cp);
      if (text.size() + bytes.size() > (size_t)kPasteBytes - 1) break;  // whole characters only
      text += bytes;
    }
  }
  // The pasted text replaces the whole value instead of going in at the caret, and a failed or
  // empty read sets an empty text.
  return SetText(text.c_str());
}
