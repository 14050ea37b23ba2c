/*
 * Implements the shortcut editor dialog. LoadJsonFile builds it from a layout node. DrawTitle
 * fetches the key table through TakeTable and paints one row per record. OnLButtonUp turns a click
 * into a selected record, using the row height that DrawTitle computed. OnKey writes the pressed
 * combination and its display text into that record, rejecting combinations IsTaken finds, and
 * sets the changed flag that OnChildEvent checks before saving on close. A click therefore selects
 * nothing until DrawTitle has run once.
 */
#include "view/ViewShortCut.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseDraw.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
constexpr int32_t kEvClosePopup = 0x50000001;
// Room of a display text the dialog writes into: "PageDown" and its end.
constexpr size_t kDispRoom = 10;
}  // namespace

CViewShortCut::CViewShortCut(CViewInst* view) : CViewBorderBase(view) { CBaseObject::SetName("CViewShortCut"); }

CViewShortCut::~CViewShortCut() {}

// Fails when there is no instance, resource reader or path, and when the resource reads as empty.
int32_t CViewShortCut::LoadJsonFile(const char* path, int32_t) {
  if (!inst || !inst->resources || !path) return kErrFailed;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) {
    QLOG_INFO("It read json file %s error.", path);
    return kErrFailed;
  }
  const char* text = (const char*)data;
  // Skips a UTF-8 byte order mark so the parser starts at the first JSON character.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  CRellJson doc;
  if (doc.Parse(text, size) != 0 || !doc.GetRoot()) {
    QLOG_INFO("It parse json file %s error.", path);
    return kErrFailed;
  }
  CJsonNode* node = doc.GetRoot()->FindNode("viewShortcut", true);
  if (!node) return kErrFailed;
  return Create(inst->rootView, node) == 0 ? 0 : kErrFailed;
}

// Caches the pointer on the first successful lookup. While the root view is not a CViewEvent or
// has no key handler, it returns null, and the lookup repeats on the next call.
CObjectList<qorKeyFunc>* CViewShortCut::TakeTable() {
  if (table) return table;
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (!root || !root->keys) return nullptr;
  if (root->keys->Table().GetCount() == 0) root->keys->Load();
  table = &root->keys->Table();
  return table;
}

// Presents the dialog's screen rectangle through the painter's overlay path and marks the view
// dirty on every call before the base class draws.
int32_t CViewShortCut::Draw(bool present) {
  if (inst && inst->painter) {
    const qorRect screen = {GetScreenLeft(), GetScreenTop(), GetScreenLeft() + GetWidth(),
                            GetScreenTop() + GetHeight()};
    inst->painter->PresentOverlay(&screen, nullptr);
  }
  SetDirty(true);
  return CViewBorderBase::Draw(present);
}

int32_t CViewShortCut::DrawTitle() {
  CObjectList<qorKeyFunc>* list = TakeTable();
  if (!list || list->GetCount() == 0) return kErrState;
  const int32_t w = GetWidth(), h = GetHeight();
  // Rows share the height below the header, capped at kMaxRowHeight. A 300 pixel dialog with 10
  // records gives (300 - 40) / 10 = 26, cut to 24.
  rowHeight = (h - 40) / list->GetCount();
  if (rowHeight > kMaxRowHeight) rowHeight = kMaxRowHeight;
  listRect = {20, kListTop, w - 16, h};
  // Row height and list rectangle are set before this check, so clicks can be hit-tested even when
  // nothing can be painted.
  if (!inst || !inst->painter || !bitmap) return 0;
  // Writes the instance's shared text style rather than a copy, so later drawing through the
  // instance keeps this colour and size.
  inst->textStyle.color = 0xFFDDDDDD;
  inst->textStyle.size = 14;
  CBaseDraw* painter = inst->painter;
  const uint32_t color = inst->textStyle.color;
  int32_t y = kListTop;
  POSITION pos = list->GetHeadPosition();
  while (pos) {
    qorKeyFunc* f = list->GetNext(pos);
    const qorRect nameRect = {20, y, w - 16, h};
    if (f->name && *f->name) painter->DrawTextRaw(bitmap, f->name, &nameRect, color, 14, kAlignLeft, nullptr, true);
    // Key parts are right-aligned in the right half and placed from right to left: the display
    // text, then Alt, Shift and Ctrl. Each part moves the right edge left, by the measured width
    // plus 8 or by fixed steps of 16, 27 and 45.
    const int32_t x = 20 + w / 2;
    int32_t right = w - 16;
    if (f->disp && *f->disp) {
      const qorRect r = {x, y, right, h};
      inst->lastTextWidth = 0;
      painter->DrawTextRaw(bitmap, f->disp, &r, color, 14, kAlignRight, nullptr, true);
      right -= inst->lastTextWidth > 15 ? inst->lastTextWidth + 8 : 16;
    }
    if (f->alt > 0) {
      const qorRect r = {x, y, right, h};
      painter->DrawTextRaw(bitmap, "Alt", &r, color, 14, kAlignRight, nullptr, true);
      right -= 27;
    }
    if (f->shift > 0) {
      const qorRect r = {x, y, right, h};
      painter->DrawTextRaw(bitmap, "Shift", &r, color, 14, kAlignRight, nullptr, true);
      right -= 45;
    }
    if (f->control > 0) {
      const qorRect r = {x, y, right, h};
      painter->DrawTextRaw(bitmap, "Ctrl", &r, color, 14, kAlignRight, nullptr, true);
    }
    if (f == selected) {
      const qorRect box = {x - 4, y - 4, w - 8, y + 22};
      const qorRect edges[4] = {{box.left, box.top, box.right, box.top + 1},
                                {box.left, box.bottom - 1, box.right, box.bottom},
                                {box.left, box.top, box.left + 1, box.bottom},
                                {box.right - 1, box.top, box.right, box.bottom}};
      for (const qorRect& e : edges) FrameFillRect(bitmap, 0xFFAAAAAA, &e);
    }
    y += rowHeight;
  }
  return 0;
}

// Any click inside the list first clears the old selection. The click then selects the first row
// whose bottom, kListTop + rowHeight * (index + 1), is at or below it. With rowHeight 24, a local
// y of 100 passes rows ending at 72 and 96 and selects the third record. A click below the last
// row leaves nothing selected.
int32_t CViewShortCut::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  // The close button and the other children come first.
  if (DispatchMouse(kMouseLUp, x, y, flags, extra) == 0) return 0;
  const int32_t lx = x - GetScreenLeft(), ly = y - GetScreenTop();
  if (lx < listRect.left || lx > listRect.right || ly < listRect.top || ly > listRect.bottom) return kErrFailed;
  selected = nullptr;
  if (table && rowHeight > 0) {
    int32_t index = 0;
    POSITION pos = table->GetHeadPosition();
    while (pos) {
      qorKeyFunc* f = table->GetNext(pos);
      if (kListTop + rowHeight * (index + 1) >= ly) {
        selected = f;
        break;
      }
      ++index;
    }
  }
  SetDirty(false);
  return 0;
}

// Values are compared exactly, so a modifier stored as 2 does not match the 1 that OnKey builds.
bool CViewShortCut::IsTaken(const qorKeyFunc* c) {
  if (!c || !table) return false;
  POSITION pos = table->GetHeadPosition();
  while (pos) {
    const qorKeyFunc* f = table->GetNext(pos);
    if (f->key == c->key && f->alt == c->alt && f->shift == c->shift && f->control == c->control) return true;
  }
  return false;
}

// Returns either the caller's buffer or a string literal; a buffer under 3 bytes gives null even
// for named keys. The codes follow GLFW: 48 to 90 show as their own character, 290 gives "F1", and
// 299 to 308 give "F10" to "F19".
const char* CViewShortCut::KeyName(int32_t key, char* buffer, int32_t size) {
  if (!buffer || size < 3) return nullptr;
  if (key >= 48 && key <= 90) {
    buffer[0] = (char)key;
    buffer[1] = 0;
    return buffer;
  }
  if (key >= 290 && key <= 298) {
    snprintf(buffer, (size_t)size, "F%d", key - 289);
    return buffer;
  }
  if (key >= 299 && key <= 308) {
    snprintf(buffer, (size_t)size, "F1%d", key - 299);
    return buffer;
  }
  switch (key) {
    case 256:
      return "ESC";
    case 261:
      return "Del";
    case 262:
      return ">";
    case 263:
      return "<";
    case 264:
      return "!";
    case 265:
      return "^";
    case 266:
      return "PageUp";
    case 267:
      return "PageDown";
    case 268:
      return "Home";
    case 269:
      return "End";
    default:
      return nullptr;
  }
}

// Acts only while a record is selected. Lowercase letter codes are raised to uppercase (97 becomes
// 65), so both forms store one key. Codes outside 32 to 339 are ignored. A combination already
// present leaves the record untouched.
int32_t CViewShortCut::OnKey(int32_t key, int32_t, int32_t mods) {
  if (!selected) return 0;
  if (key >= 97 && key <= 122) key -= 32;
  if (key < 32 || key > 339) return 0;
  if (inst) {
    // The modifiers held with this event.
    inst->shiftDown = (mods & GLFW_MOD_SHIFT) != 0;
    inst->controlDown = (mods & GLFW_MOD_CONTROL) != 0;
    inst->altDown = (mods & GLFW_MOD_ALT) != 0;
  }
  qorKeyFunc candidate;
  candidate.shift = inst && inst->shiftDown ? 1 : 0;
  candidate.control = inst && inst->controlDown ? 1 : 0;
  candidate.alt = inst && inst->altDown ? 1 : 0;
  candidate.key = key;
  if (IsTaken(&candidate)) return 0;
  selected->key = key;
  selected->shift = candidate.shift;
  selected->control = candidate.control;
  selected->alt = candidate.alt;
  char buffer[16];
  if (const char* name = KeyName(key, buffer, sizeof(buffer))) {
    // A record without a display text gets a buffer of the room the
    // longest name needs; a loaded one has that room beyond its text.
    if (!selected->disp) selected->disp = static_cast<char*>(calloc(kDispRoom, 1));
    if (selected->disp) {
      snprintf(selected->disp, kDispRoom, "%s", name);
    }
  }
  changed = true;
  SetDirty(false);
  return 0;
}

// Only a left-button press on the close button is handled here. It saves the key table when a
// record changed and posts the close event, naming this dialog, to the instance. Other child
// events go to the base class.
int32_t CViewShortCut::OnChildEvent(CViewBase* sender, int32_t code) {
  if (sender && code == kMouseLDown && sender->GetViewID() == kIdClose) {
    CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
    if (changed && root && root->keys) root->keys->Save();
    return inst ? inst->PostEvent(kEvClosePopup, 0, 0, this, 0) : kErrState;
  }
  return CViewBorderBase::OnChildEvent(sender, code);
}
