#include "view/ViewLogText.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "core/BaseIO.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "view/ViewInst.h"
#include "view/ViewMsgBox.h"

using namespace qor;

CViewLogText::CViewLogText(CViewInst* view) : CViewPopup(view) {
  CBaseObject::SetName("CViewLogText");
  colorFill = 0xFF333333;
  colorOver = 0xFF333333;
  viewShow = false;
}

CViewLogText::~CViewLogText() {
  CLogLineGuard hold(&lock);
  while (qorLogText* item = lines.RemoveHead()) delete item;
}

int32_t CViewLogText::AddLine(const char* line, void*, void*) {
  if (!line) return kErrArg;
  const char* t = strchr(line, 'T');
  if (!t) return kErrFailed;
  size_t len = strlen(t);
  len = len >= 2 ? len - 2 : 0;
  // The record is filled before the lock is taken; each thread keeps one
  // spare, refilled with the record that leaves the list, so a busy log
  // keeps its memory flat and copies nothing while it holds the lock.
  thread_local std::unique_ptr<qorLogText> spare;
  if (!spare) spare.reset(new qorLogText());
  spare->text.assign(t, len);
  spare->time = TimeGetTick();
  qorLogText* gone = nullptr;
  {
    CLogLineGuard hold(&lock);
    qorLogText* last = lines.GetTail();
    if (last && last->text == spare->text) {
      last->time = spare->time;
    } else {
      lines.AddTail(spare.release());
      if (lines.GetCount() > kMaxLines) gone = lines.RemoveHead();
      if (firstTime == 0) firstTime = lines.GetTail()->time;
    }
  }
  if (gone) spare.reset(gone);
  // Read first: a flag already set is not written again by every thread.
  if (!redraw.load(std::memory_order_relaxed)) redraw.store(true);
  return 0;
}

int32_t CViewLogText::SetMode(int32_t value) {
  mode = value;
  return 0;
}

int32_t CViewLogText::GetLineCount() {
  CLogLineGuard hold(&lock);
  return lines.GetCount();
}

bool CViewLogText::GetLine(int32_t index, std::string* text, int32_t* time) {
  CLogLineGuard hold(&lock);
  POSITION pos = lines.GetHeadPosition();
  for (int32_t i = 0; pos; ++i) {
    qorLogText* item = lines.GetNext(pos);
    if (i == index) {
      if (text) *text = item->text;
      if (time) *time = item->time;
      return true;
    }
  }
  return false;
}

int32_t CViewLogText::Create(CViewBase* p, CJsonNode* node) {
  ViewCreateFloating(this, p, node);
  titleBar = static_cast<CViewBase*>(FindByName("viewTitleBar"));
  SetDirty(true);
  viewShow = true;
  return 0;
}

int32_t CViewLogText::DrawTitle() {
  if (mode == 0) return DrawLines();
  if (mode == 1) return DrawPositions();
  return 0;
}

bool CViewLogText::NeedRedraw() { return CViewPopup::NeedRedraw() || redraw.load(); }

int32_t CViewLogText::Draw(bool) {
  if (!viewShow || !bitmap) return kErrState;
  // The flag of new lines is taken first, so lines that arrive while this
  // draw runs ask for the next one.
  const bool newLines = redraw.exchange(false);
  if (CViewPopup::NeedRedraw() || newLines) {
    rect.left = GetScreenLeft(nullptr);
    rect.top = GetScreenTop(nullptr);
    rect.right = rect.left + bitmap->width;
    rect.bottom = rect.top + bitmap->height;
    RecordBitmapRect();
    if (inst && inst->painter) inst->painter->PresentOverlay(&bitmapInfo.rect, nullptr);
    CViewBaseProp::DrawBackground();
    DrawBorder();
    DrawTitle();
    DrawChildren();
    dirty = false;
  }
  if (dynamic_cast<CViewEvent*>(GetRoot())) Present();
  return 0;
}

int32_t CViewLogText::DrawLines() {
  if (!bitmap) return kErrState;
  const int32_t w = bitmap->width, h = bitmap->height;
  qorRect area = {8, 40, w - 8, h - 40};
  FrameFillRect(bitmap, ColorSwapRB(0xFF000000), &area);
  if (!inst || !inst->painter) return 0;
  const uint32_t color = ColorSwapRB(kColorText);
  // The visible lines are copied under the lock and drawn after it: the
  // painter may log, and a line logged on this thread takes the same lock.
  struct Shown {
    int32_t y;
    int32_t time;
    std::string text;
  };
  std::vector<Shown> shown;
  int32_t first = 0;
  {
    CLogLineGuard hold(&lock);
    const int32_t areaHeight = h - 80;
    int32_t y = areaHeight - lines.GetCount() * 20;
    if (y > 0) y = 0;
    first = firstTime;
    POSITION pos = lines.GetHeadPosition();
    while (pos) {
      qorLogText* item = lines.GetNext(pos);
      if (y >= 0) shown.push_back({y, item->time, item->text});
      y += 20;
    }
  }
  char stamp[32];
  for (const Shown& line : shown) {
    snprintf(stamp, sizeof(stamp), "% 8d", line.time - first);
    qorRect at = {8, line.y + 40, w - 8, h - 40};
    inst->painter->DrawAsciiText(bitmap, stamp, &at, color, 16, kAlignLeft, nullptr);
    at.left = 72;
    inst->painter->DrawAsciiText(bitmap, line.text.c_str(), &at, color, 16, kAlignLeft, nullptr);
  }
  return 0;
}

int32_t CViewLogText::DrawPositions() {
  if (!bitmap) return kErrState;
  const int32_t w = bitmap->width, h = bitmap->height;
  qorRect area = {8, 40, w - 8, h - 40};
  FrameFillRect(bitmap, ColorSwapRB(0xFF000000), &area);
  if (!inst || !inst->currentItem) return kErrState;
  // The values are read before the lock: the bridge may wait for an engine
  // thread that logs (and so takes this lock) while it holds an item lock.
  int64_t start = 0, end = 0, in = 0, out = 0;
  if (CViewEngnLink* bridge = inst->engn) {
    bridge->GetParam(inst->currentItem, 0x30021, 0, &start, nullptr);
    bridge->GetParam(inst->currentItem, 0x30022, 0, &end, nullptr);
    bridge->GetParam(inst->currentItem, 0x30011, 0, &in, nullptr);
    bridge->GetParam(inst->currentItem, 0x30012, 0, &out, nullptr);
  }
  if (!inst->painter) return 0;
  const uint32_t color = ColorSwapRB(kColorText);
  char text[160];
  snprintf(text, sizeof(text), "  MoviePos:   % 8" PRId64 "    % 8" PRId64 "    % 8" PRId64, start, end, end - start);
  qorRect at = {8, 44, w - 8, h - 40};
  inst->painter->DrawAsciiText(bitmap, text, &at, color, 16, kAlignLeft, nullptr);
  snprintf(text, sizeof(text), "  MediaPos:   % 8" PRId64 "    % 8" PRId64 "    % 8" PRId64, in, out, out - in);
  at.top += 20;
  inst->painter->DrawAsciiText(bitmap, text, &at, color, 16, kAlignLeft, nullptr);
  return 0;
}

int32_t CViewLogText::SaveLines() {
  CViewEvent* top = dynamic_cast<CViewEvent*>(GetRoot());
  if (!top) return kErrFailed;
  char path[256];
  snprintf(path, sizeof(path), "qor_%d.log", (int)time(nullptr));
  // The dialog runs without holding up the interface; the lines are written
  // when its answer arrives (at once when the root answers at once).
  auto result = std::make_shared<int32_t>(1);
  const int32_t rc = top->FileDialogAsync(kDialogLog, false, true, path, (int32_t)sizeof(path),
                                          [this, result](int32_t answer, const char* chosen) {
                                            *result = answer != 0 || !chosen ? kErrFailed : WriteLines(chosen);
                                          });
  if (rc != 0) return kErrFailed;
  return *result == 1 ? 0 : *result;
}

int32_t CViewLogText::WriteLines(const char* path) {
  if (!path || !*path) return kErrFailed;
  CFileIO file;
  if (file.Open(path, 0, 0, kIOFlagWrite) != 0) return kErrFailed;
  std::string all;
  {
    CLogLineGuard hold(&lock);
    POSITION pos = lines.GetHeadPosition();
    while (pos) {
      all += lines.GetNext(pos)->text;
      all += "\r\n";
    }
  }
  int32_t r = 0;
  if (!all.empty() && file.Write(all.data(), (int32_t)all.size()) != (int32_t)all.size()) r = kErrFailed;
  file.Close();
  return r;
}

int32_t CViewLogText::Close() {
  CViewBaseProp::SetShow(false);
  if (CViewEvent* top = dynamic_cast<CViewEvent*>(GetRoot())) {
    top->ShowCanvas(true);
    top->RedrawPanes(CViewEvent::kPaneNone, true);
  }
  return 0;
}

int32_t CViewLogText::OnChildEvent(CViewBase* child, int32_t code) {
  if (code != kMouseLUp || !child) return 0;
  const int32_t id = child->GetViewID();
  if (id == kIdClose) return Close();
  if (id == kIdSave) return SaveLines();
  return 0;
}
