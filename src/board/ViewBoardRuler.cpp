/*
 * Draws the time ruler above the track rows and handles its flags, play head and right-click menu.
 * Draw caches the background and ticks under a key made of zoom, view start, size, frame duration,
 * board width and axis left. It then draws the flags and the head on top each time, and DrawHead
 * records the head rect that HitHead and HitTest read later. The flags are the engine's: the ruler
 * reads them through the bridge's flag query and changes them only through SetInfo, and it keeps
 * just the times of the selected flags. The menu is built anew on each right-click with menuTime
 * taken from the nearest flag or from the clicked time. Its choice arrives in OnChildNotify, which
 * closes the menu before acting.
 */
#include "board/ViewBoardRuler.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "core/FrameDraw.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "board/ViewBoardBar.h"
#include "board/ViewItemKinds.h"
#include "view/BaseDraw.h"
#include "view/ViewEvent.h"
#include "view/ViewMenu.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
// The info id used both for the flag list query and for the add and delete calls.
constexpr int32_t kFlagQuery = 19;
// Passed to SaveProject as kSnapshot != 0, so every save after a flag change passes false.
constexpr int32_t kSnapshot = 0;
}  // namespace

CViewBoardTime::CViewBoardTime(CViewInst* v) : CViewBorderBase(v) {}

// Destroying the ruler closes any menu still open.
CViewBoardTime::~CViewBoardTime() { CloseMenu(); }

// The member is nulled before Hide and delete, so it never names a menu that is being destroyed.
void CViewBoardTime::CloseMenu() {
  if (!menu) return;
  CViewMenu* open = menu;
  menu = nullptr;
  if (open->IsOpen()) open->Hide();
  delete open;
}

// base is the pixel width of 200 ms. If 20 of those steps reach the visible width, the ruler
// counts frames, with a spacing of one frame in px and at least 1. Otherwise k is the smallest
// whole number that makes k*base at least 20 px. At 10 ms/px with a visible width of 1000, base is
// 20 and k is 1; at 50 ms/px, base is 4 and k is 5, giving a spacing of 20. A zoom that is not
// positive returns the default scale.
qorRulerScale CViewBoardTime::ComputeScale(double msPerPixel, int64_t visibleWidth, int32_t frameDurationUs) {
  qorRulerScale s;
  if (!(msPerPixel > 0)) return s;
  const double base = 1000.0 / msPerPixel / 5.0;  // pixels of 200 ms
  if (base * 20.0 >= (double)visibleWidth) {
    s.frames = true;
    s.spacing = std::max(1.0, (double)frameDurationUs / msPerPixel / 1000.0);
    return s;
  }
  s.k = (int32_t)std::min(1e9, std::max(1.0, std::ceil(20.0 / base - 1e-9)));
  s.spacing = s.k * base;
  return s;
}

// In frame mode, t is divided by the frame length in whole ms (at least 1): frames of 40000 us and
// t 1000 give 25F. Otherwise the label is mm:ss with 100 ms added before truncating, so 59900
// reads 01:00 and 59899 reads 00:59.
std::string CViewBoardTime::LabelText(int64_t t, bool frames, int32_t frameDurationUs) {
  char text[32];
  if (frames) {
    const int64_t frameMs = std::max<int64_t>(1, frameDurationUs / 1000);
    snprintf(text, sizeof(text), "%lldF", (long long)(t / frameMs));
  } else {
    const int64_t whole = (t + 100) / 1000;
    snprintf(text, sizeof(text), "%02lld:%02lld", (long long)(whole / 60), (long long)(whole % 60));
  }
  return text;
}

// Cached on the first success; while the parent is not a CViewBoard it stays null and the cast is
// tried again on the next call.
CViewBoard* CViewBoardTime::Board() {
  if (!board) board = dynamic_cast<CViewBoard*>(parent);
  return board;
}

CViewEngn* CViewBoardTime::Bridge() {
  CViewBoard* b = Board();
  return b && b->GetMovie() ? b->GetMovie()->Bridge() : nullptr;
}

// Null when there is no bridge or the query returns nonzero.
CObjectList<qorFlagPos>* CViewBoardTime::FlagList() {
  CViewEngn* bridge = Bridge();
  CObjectList<qorFlagPos>* list = nullptr;
  if (!bridge || bridge->GetInfo(kFlagQuery, nullptr, nullptr, &list) != 0) return nullptr;
  return list;
}

// A copy of the flag positions in list order; empty when there is no list.
std::vector<int64_t> CViewBoardTime::FlagTimes() {
  std::vector<int64_t> out;
  CObjectList<qorFlagPos>* list = FlagList();
  POSITION p = list ? list->GetHeadPosition() : nullptr;
  while (p) out.push_back(list->GetNext(p)->pos);
  return out;
}

// The x in the ruler where time viewStart sits: the board's left plus the header width and inset,
// made relative to the ruler. The inset is 3 without an instance, and without a board the ruler is
// taken to start at the board's left.
int32_t CViewBoardTime::AxisLeft() {
  CViewBoard* b = Board();
  const int32_t inset = inst ? inst->trackInset : 3;
  if (!b) return CViewBoard::kHeaderWidth + inset;
  return b->GetScreenLeft() + CViewBoard::kHeaderWidth + inset - GetScreenLeft();
}

// ---- Drawing ------------------------------------------------------------------------------

int32_t CViewBoardTime::Draw(bool present) {
  if (!viewShow || !bitmap || !bitmap->data[0] || !inst) return kErrState;
  if (inst->viewStart < 0 || !(inst->zoom > 0)) return kErrState;
  // Ticks and label texts are drawn once per scale and scroll position and
  // kept: most redraws only move the head or a flag.
  const int32_t w = std::min(GetWidth(), bitmap->width), h = std::min(GetHeight(), bitmap->height);
  const std::vector<double> key = {inst->zoom,        (double)inst->viewStart,     (double)w,
                                   (double)h,         (double)inst->frameDuration, (double)inst->boardWidth,
                                   (double)AxisLeft()};
  const size_t rowBytes = (size_t)w * 4;
  // The cache is used only when the key matches and its size is still w*h*4. It is copied row by
  // row because the bitmap's linesize can exceed the row width.
  if (key == cacheKey && cache.size() == rowBytes * (size_t)h) {
    for (int32_t y = 0; y < h; ++y)
      memcpy(bitmap->data[0] + (size_t)y * bitmap->linesize[0], cache.data() + (size_t)y * rowBytes, rowBytes);
  } else {
    // The layout's fill: the ruler keeps the look of the pane it sits in.
    DrawBackground();
    DrawTicks();
    cache.resize(rowBytes * (size_t)h);
    for (int32_t y = 0; y < h; ++y)
      memcpy(cache.data() + (size_t)y * rowBytes, bitmap->data[0] + (size_t)y * bitmap->linesize[0], rowBytes);
    cacheKey = key;
  }
  // The flags and the head are drawn on every pass and never go into the cache.
  DrawFlags();
  DrawHead();
  // Drawn: the ruler asks for no redraw until something marks it again
  // (a ruler that stayed marked kept the board redrawing on every step).
  dirty = false;
  if (present) Present();
  return 0;
}

void CViewBoardTime::DrawTicks() {
  const double ms = inst->zoom;
  // The visible timeline width is the board width when that is set, else the ruler's own width.
  const int64_t visible = inst->boardWidth > 0 ? inst->boardWidth : GetWidth();
  // scale and labels are rebuilt only here, so they change only when the cache misses.
  scale = ComputeScale(ms, visible, inst->frameDuration);
  labels.clear();
  const int32_t left = AxisLeft();
  // Ticks and labels cover the visible stretch of the timeline only.
  const int32_t width = (int32_t)std::min<int64_t>(GetWidth(), left + visible);
  // Ticks stand at whole multiples of their period from time 0, so every
  // label falls on a whole second (or a frame) whatever the scroll.
  const double period = scale.frames ? std::max(1.0, inst->frameDuration / 1000.0) : scale.k * 200.0;
  const double pxPerTick = period / ms;
  // Scales outside any zoom the board allows draw no ticks.
  if (!std::isfinite(pxPerTick) || pxPerTick < 1.0 || pxPerTick > 1e7) return;
  // Starts at the last tick at or before viewStart. Ticks left of the axis are skipped, and the
  // loop stops at the first tick past width.
  int64_t n = (int64_t)std::floor((double)inst->viewStart / period);
  for (;; ++n) {
    const double t = n * period;
    const double xd = left + std::floor((t - (double)inst->viewStart) / ms);
    if (xd >= width) break;
    if (xd < left) continue;
    const int32_t x = (int32_t)xd;
    // Every fifth tick counted from time 0 is major: 8 px tall and labelled, while the others are
    // 3 px.
    const bool major = n % 5 == 0;
    qorRect tick = {x, 0, x + 1, major ? 8 : 3};
    FrameFillRect(bitmap, kTickColor, &tick);
    if (!major) continue;
    const std::string text = LabelText((int64_t)t, scale.frames, inst->frameDuration);
    labels.push_back({text, x});
    qorRect box = {x - 24, 8, x + 24, GetHeight() - 4};
    // The first label may start left of the ruler: it then reads from the
    // ruler's edge rather than being cut.
    if (box.left < 0) box = {0, box.top, 48, box.bottom};
    // A label box that would pass the visible right edge is not drawn, yet the label is still
    // recorded in labels.
    if (box.right <= width && inst->painter)
      inst->painter->DrawTextRaw(bitmap, text.c_str(), &box, kTickColor, 11, 2, nullptr, true);
  }
}

void CViewBoardTime::DrawHead() {
  CViewBoard* b = Board();
  head = {0, 0, 0, 0};
  // Nothing is drawn before viewStart, or past viewEnd when one is set; head then stays empty, so
  // HitHead fails.
  if (!b || inst->playPos < inst->viewStart || (inst->viewEnd > inst->viewStart && inst->playPos > inst->viewEnd))
    return;
  const int32_t left = AxisLeft();
  const double off = (double)(inst->playPos - inst->viewStart) / inst->zoom;
  if (!std::isfinite(off) || off > 1e7) return;
  int32_t x = left + (int32_t)std::max(0.0, off);
  const int64_t visible = inst->boardWidth > 0 ? inst->boardWidth : GetWidth();
  if (x >= std::min<int64_t>(GetWidth(), left + visible)) return;
  // One frame's width in px, kept within [1, 1e6].
  const int32_t fw = (int32_t)std::min(1e6, std::max(1.0, inst->frameDuration / inst->zoom / 1000.0));
  const uint32_t color = CViewBoard::kMarkerColor;
  // Rows 2 to 14 are 11 px wide, rows 15 to 18 narrow by 2 each (9, 7, 5, 3), and rows 19 to 21
  // are 1 px, so the marker tapers into the line.
  for (int32_t line = 2; line <= 21; ++line) {
    int32_t w = line <= 14 ? 11 : line <= 18 ? 11 - 2 * (line - 14) : 1;
    qorRect r = {x - w / 2, line, x - w / 2 + w, line + 1};
    FrameFillRect(bitmap, color, &r);
  }
  // Above 4 px per frame, a one-frame-wide bar runs right from the head at row 20.
  if (fw > 4) {
    qorRect bar = {x, 20, x + fw, 21};
    FrameFillRect(bitmap, color, &bar);
  }
  qorRect line = {x, 20, x + 1, GetHeight()};
  FrameFillRect(bitmap, color, &line);
  // An 11 px box over the marker rows; HitHead and HitTest use it.
  head = {x - 5, 2, x + 6, 22};
}

void CViewBoardTime::DrawFlags() {
  CObjectList<qorFlagPos>* list = FlagList();
  if (!list) return;
  const int32_t left = AxisLeft();
  const int64_t visible = inst->boardWidth > 0 ? inst->boardWidth : GetWidth();
  const int32_t fw = (int32_t)std::min(1e6, std::max(1.0, inst->frameDuration / inst->zoom / 1000.0));
  POSITION p = list->GetHeadPosition();
  while (p) {
    const qorFlagPos* f = list->GetNext(p);
    const double off = (double)(f->pos - inst->viewStart) / inst->zoom;
    // Flags at or before viewStart, or at or past the visible width, are skipped.
    if (!(off > 0) || off >= (double)visible) continue;
    int32_t c = (int32_t)off;
    // The offset is rounded up to a multiple of the frame width: with fw 4, an offset of 9 becomes
    // 12.
    c = fw * ((c + fw - 1) / fw);
    const int32_t x = c + left;
    const bool sel = std::find(selected.begin(), selected.end(), f->pos) != selected.end();
    FrameFillCircle(bitmap, sel ? kFlagSelectedColor : kFlagColor, x - 4, 22, sel ? 10 : 8);
  }
}

// ---- Flags --------------------------------------------------------------------------------

int32_t CViewBoardTime::AfterFlagChange() {
  // Every flag change refreshes the board's pane tool states, asks for a redraw and saves the
  // project through the bridge.
  if (CViewBoard* b = Board()) b->PaneToolStates();
  SetDirty(false);
  RequestRedraw(this);
  if (CViewEngn* bridge = Bridge()) bridge->SaveProject(nullptr, kSnapshot != 0);
  return 0;
}

int32_t CViewBoardTime::AddFlag(int64_t time) {
  CViewEngn* bridge = Bridge();
  if (!bridge || !inst) return kErrState;
  // A negative time adds the flag at the play head.
  if (time < 0) time = inst->playPos;
  bridge->SetInfo(kFlagQuery, 1, time, nullptr);
  return AfterFlagChange();
}

int32_t CViewBoardTime::DeleteFlag(int64_t time) {
  CViewEngn* bridge = Bridge();
  if (!bridge) return kErrState;
  bridge->SetInfo(kFlagQuery, 0, time, nullptr);
  // A negative time, as sent by the clear-flags item, also empties the whole selection.
  if (time < 0) selected.clear();
  selected.erase(std::remove(selected.begin(), selected.end(), time), selected.end());
  return AfterFlagChange();
}

int32_t CViewBoardTime::SelectFlagNear(int64_t time) {
  CObjectList<qorFlagPos>* list = FlagList();
  if (!list || !inst || !(inst->zoom > 0)) return kErrState;
  POSITION p = list->GetHeadPosition();
  while (p) {
    const qorFlagPos* f = list->GetNext(p);
    // Adds only the first flag in list order that lies under 5 px from time (its ms distance
    // divided by the zoom), and adds it once.
    if (std::fabs((double)(f->pos - time)) / inst->zoom < 5.0) {
      if (std::find(selected.begin(), selected.end(), f->pos) == selected.end()) selected.push_back(f->pos);
      SetDirty(false);
      break;
    }
  }
  return 0;
}

int32_t CViewBoardTime::ClearFlagSelection(bool) {
  if (!selected.empty()) SetDirty(false);
  selected.clear();
  // Returns kErrState when the engine has no flag list, after clearing anyway.
  return FlagList() ? 0 : kErrState;
}

int32_t CViewBoardTime::CountSelectedFlags() {
  // Only selections that still name a flag of the engine count.
  const std::vector<int64_t> times = FlagTimes();
  int32_t n = 0;
  for (int64_t t : selected) n += std::find(times.begin(), times.end(), t) != times.end() ? 1 : 0;
  return n;
}

// Each selected flag is deleted by its time through the engine, on the
// engine thread: the list is the engine's and is never changed from here.
int32_t CViewBoardTime::DeleteSelectedFlags() {
  CViewEngn* bridge = Bridge();
  if (!bridge || !FlagList()) return kErrState;
  // The selection is copied and cleared before the deletes are sent.
  const std::vector<int64_t> times = selected;
  selected.clear();
  for (int64_t t : times) bridge->SetInfo(kFlagQuery, 0, t, nullptr);
  return AfterFlagChange();
}

int64_t CViewBoardTime::NearestFlagTime(int64_t time) {
  // Returns 0 when there are no flags; on a tie the earlier flag in list order wins.
  int64_t best = 0, bestDistance = -1;
  for (int64_t t : FlagTimes()) {
    const int64_t d = t > time ? t - time : time - t;
    if (bestDistance < 0 || d < bestDistance) {
      best = t;
      bestDistance = d;
    }
  }
  return best;
}

// ---- Pointer ------------------------------------------------------------------------------

bool CViewBoardTime::HitHead(int32_t x, int32_t y) {
  const int32_t rx = x - GetScreenLeft(), ry = y - GetScreenTop();
  // Inclusive on every edge, and false while the head is not drawn.
  return head.right > head.left && rx >= head.left && rx <= head.right && ry >= head.top && ry <= head.bottom;
}

// Without Shift or Control, a release first drops the flag selection.
int32_t CViewBoardTime::OnRulerRelease(int32_t x, int32_t y) {
  if (!inst) return kErrState;
  if (!inst->shiftDown && !inst->controlDown) ClearFlagSelection(false);
  pressedOnHead = HitHead(x, y);
  if (pressedOnHead) {
    const int32_t now = GetTick();
    // Two releases on the head within kDoubleClickMs swap the zoom. If nothing is saved and the
    // zoom is above 4x the smallest scale, the current zoom is saved and 4x the smallest is set;
    // otherwise the saved zoom is restored and cleared.
    if (now - lastHeadRelease < kDoubleClickMs) {
      // Moving the last release far back stops a third quick release from counting as another
      // double-click.
      lastHeadRelease = now - 100000;
      CViewBoard* b = Board();
      if (!b) return 0;
      const double least = b->GetSmallestScale();
      if (savedZoom == 0.0 && inst->zoom > 4.0 * least) {
        savedZoom = inst->zoom;
        b->SetZoom(4.0 * least);
      } else {
        b->SetZoom(savedZoom);
        savedZoom = 0.0;
      }
      return 0;
    }
    lastHeadRelease = now;
    return 0;
  }
  // Off the head, a release selects a flag near the play head, not near the pointer.
  return SelectFlagNear(inst->playPos);
}

bool CViewBoardTime::HitTest(int32_t x, int32_t y) {
  if (!Board() || !viewShow) return false;
  const int32_t rx = x - GetScreenLeft(), ry = y - GetScreenTop();
  // While the head is shown, the hit area starts 5 px left of the axis, its half width. The right
  // bound leaves out kRightReserve plus 5 px.
  const int32_t half = head.right > head.left ? 5 : 0;
  return rx >= AxisLeft() - half && rx <= GetWidth() - CViewBoard::kRightReserve - 5 && ry >= 0 && ry < GetHeight();
}

int32_t CViewBoardTime::OnRButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  CloseMenu();
  menuTime = -1;
  if (!inst) return kErrState;
  const bool onHead = HitHead(x, y);
  menu = new CViewMenu(inst);
  if (menu->CreateFromFile(onHead ? "res/json/menu/qorMenu_TimeThumb.json" : "res/json/menu/qorMenu_FlagPos.json",
                           this) != 0) {
    delete menu;
    menu = nullptr;
    return kErrFailed;
  }
  const int32_t rx = x - GetScreenLeft();
  if (CObjectList<qorFlagPos>* list = FlagList()) {
    // The snap distance comes from the movie, or is 12 px without one. The first flag within that
    // many px of the click disables New flag and becomes menuTime.
    const int32_t snap = board && board->GetMovie() ? board->GetMovie()->SnapDistance() : 12;
    const double zoom = inst->zoom > 0 ? inst->zoom : 1.0;
    bool near = false;
    POSITION p = list->GetHeadPosition();
    while (p) {
      const qorFlagPos* f = list->GetNext(p);
      const int64_t fx = (int64_t)AxisLeft() + (int64_t)((double)(f->pos - inst->viewStart) / zoom);
      if (std::llabs(fx - rx) <= snap) {
        menu->EnableItem(kMenuNewFlag, false);
        menuTime = f->pos;
        near = true;
        break;
      }
    }
    // With no flag nearby, Delete flag is disabled and menuTime is the clicked time. Without a
    // flag list, menuTime stays -1.
    if (!near) {
      menu->EnableItem(kMenuDelFlag, false);
      menuTime = (int64_t)((double)(rx - AxisLeft()) * zoom) + inst->viewStart;
    }
  }
  menu->Show(x, y);
  if (board && board->GetMovie()) board->GetMovie()->SetDirty(false);
  SetDirty(false);
  return 0;
}

int32_t CViewBoardTime::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  if (kind != CViewMenu::kNotifyChosen || !menu || sender != menu) return 0;
  CloseMenu();
  CViewBoard* b = Board();
  CViewBoardMovie* movie = b ? b->GetMovie() : nullptr;
  switch (value) {
    case kMenuSplit:
    case kMenuFreeze:
      if (movie) {
        // Freeze passes kFreezeMs and Split passes 0.
        movie->SplitAtCursor(value == kMenuFreeze ? CViewBoardBar::kFreezeMs : 0);
        movie->SetDirty(false);
      }
      break;
    case kMenuTrimIn:
    case kMenuTrimOut:
      if (movie) movie->SetInOutAtCursor(-1, value == kMenuTrimIn);
      break;
    case kMenuSnapshot: {
      const int32_t r = TakeSnapshot();
      if (r != 0) return r;
      break;
    }
    case kMenuMark:
      // Mark goes through the bar when the board has one, else through the board's pane. Both
      // return at once, skipping the redraw marks at the end.
      if (b && b->GetBar()) return b->GetBar()->AddFlagAtCursor();
      return b ? b->PaneAddFlagAtCursor() : kErrState;
    case kMenuNewFlag:
      // A menuTime below 0 turns both flag items into no-ops.
      if (menuTime >= 0) AddFlag(menuTime);
      break;
    case kMenuDelFlag:
      if (menuTime >= 0) DeleteFlag(menuTime);
      break;
    case kMenuClearFlags:
      DeleteFlag(-1);
      break;
    default:
      break;
  }
  if (movie) movie->SetDirty(false);
  SetDirty(false);
  return 0;
}

// Builds the default name qor_ followed by the local date, an underscore, the time of day and
// .jpg, with each field after the year two digits wide.
std::string CViewBoardTime::SnapshotName(const struct tm& t) {
  char name[512];
  snprintf(name, sizeof(name), "qor_%d%02d%02d_%02d%02d%02d.jpg", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  return name;
}

int32_t CViewBoardTime::TakeSnapshot() {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (!root) return kErrState;
  const time_t now = time(nullptr);
  struct tm local;
  // Fails with kErrFailed when the local time cannot be worked out.
  if (!localtime_r(&now, &local)) return kErrFailed;
  const std::string name = SnapshotName(local);
  CViewInst* state = inst;
  // The answer comes on the interface thread; the canvas writes its frame
  // on its next pass.
  return root->FileDialogAsync(13, false, true, name.c_str(), 512, [state](int32_t rc, const char* chosen) {
    // A cancelled dialog, an empty choice or a missing instance does nothing.
    if (rc != 0 || !chosen || !*chosen || !state) return;
    std::string jpg = chosen;
    const size_t dot = jpg.rfind('.'), slash = jpg.rfind('/');
    // .jpg is appended when no dot follows the last slash: "shots/a" becomes "shots/a.jpg", while
    // "a.png" stays as it is.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) jpg += ".jpg";
    state->PostEvent(CViewItemEvent::kEventShotPicture, 0, 0, (void*)jpg.c_str(), -1);
  });
}
