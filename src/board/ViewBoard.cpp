/*
 * The board view holds the timeline editor together. It builds its children (bar, ruler, header
 * column, scroll strip, track area, right panel) from layout nodes. It maps between screen x and
 * media time through the shared inst's zoom and viewStart. It turns left-button press, move and
 * release into a gesture kept in inst->boardGesture. A press picks the gesture, each move carries
 * it forward using the travel since downX/downY, and the release or EndGesture finishes it and
 * resets the mode to none, except for the tile mode. The Pane methods hand track-area operations
 * to movie and redraw the board.
 */
#include "board/ViewBoard.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "board/BoardFill.h"
#include "board/BoardMath.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardBar.h"
#include "board/ViewBoardHead.h"
#include "board/ViewBoardRight.h"
#include "board/ViewBoardRuler.h"
#include "board/ViewBoardScroll.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewEditSubtext.h"
#include "board/ViewItemBase.h"
#include "board/ViewItemSubtt.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
// Event posted by the Alt+wheel frame step when a main view exists.
constexpr int32_t kEventFrameStep = 0x12000002;
// Event posted on every play-head drag move, with the new time.
constexpr int32_t kEventScrubSeek = 0x50000072;
// Event posted when a play-head drag nears either edge of the visible time range.
constexpr int32_t kEventAutoScroll = 0x50000300;
// A press and release within this many GetTick ticks, at the same point, counts as a click in
// OnLButtonUp.
constexpr int32_t kClickMs = 300;
}  // namespace

CViewBoard::CViewBoard(CViewInst* state) : CViewBorderBase(state) { SetName("CViewBoard"); }

CViewBoard::~CViewBoard() {
  // The link is cleared only while it still points at this board, so another board registered on
  // the same inst stays linked.
  if (inst && inst->boardLink == this) inst->SetBoard(nullptr);
}

void CViewBoard::SetBridge(CViewEngn* bridge) {
  // Does nothing until CreateChild has made the track area.
  if (movie) movie->SetBridge(bridge);
}

// ---- Creation and layout ---------------------------------------------------------------------

int32_t CViewBoard::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBorderBase::Create(p, node);
  // The track area and inst are linked to the board after the base creation, and Relayout then
  // marks the whole board dirty.
  if (movie) movie->SetBoard(this);
  if (inst) inst->SetBoard(this);
  Relayout();
  return r;
}

int32_t CViewBoard::CreateChild(CJsonNode* node) {
  if (!node || !node->m_pName) return 0;
  const char* name = node->m_pName;
  // Names are matched by substring in this order, so a name that contains two of the patterns is
  // taken by the earlier test. Each match returns 0, and names that match none go to the base
  // class.
  if (strstr(name, "viewBoardBar")) {
    bar = new CViewBoardBar(inst);
    bar->Create(this, node);
    return 0;
  }
  if (strstr(name, "viewBoardTime")) {
    CViewBoardTime* time = new CViewBoardTime(inst);
    time->Create(this, node);
    ruler = time;
    return 0;
  }
  if (strstr(name, "viewBoardLeft")) {
    CViewBoardLeft* head = new CViewBoardLeft(inst);
    head->Create(this, node);
    left = head;
    return 0;
  }
  if (strstr(name, "viewBoardPos")) {
    CViewBoardPos* scroll = new CViewBoardPos(inst);
    scroll->Create(this, node);
    pos = scroll;
    return 0;
  }
  if (strstr(name, "viewBoardMovie")) {
    movie = new CViewBoardMovie(inst);
    // The board link is set before Create, so it is already in place while the track area creates
    // itself.
    movie->SetBoard(this);
    movie->Create(this, node);
    return 0;
  }
  if (strstr(name, "viewBoardRight")) {
    right = new CViewBoardRight(inst);
    right->Create(this, node);
    return 0;
  }
  return CViewBorderBase::CreateChild(node);
}

int32_t CViewBoard::Relayout() {
  CViewBorderBase::Relayout();
  SetDirty(true);
  return 0;
}

int32_t CViewBoard::UpdateLayout() {
  CViewBorderBase::UpdateLayout();
  // The children follow the board's new rectangle.
  POSITION p = children.GetHeadPosition();
  while (p) children.GetNext(p)->Relayout();
  // The board is marked dirty after its children have taken their new rectangles.
  SetDirty(true);
  return 0;
}

int32_t CViewBoard::SetDirty(bool all) {
  // Sets the board's own flag, which Draw reads and clears, as well as the base's state.
  dirty = true;
  return CViewBorderBase::SetDirty(all);
}

bool CViewBoard::NeedRedraw() {
  // While a hover time is set (0 or more), every Draw repaints, so the hover line follows the
  // pointer.
  if (inst && inst->hoverTime >= 0) return true;
  return CViewBorderBase::NeedRedraw();
}

// For example, a 1000-pixel board keeps 1000 minus the header width and the right reserve for
// tracks.
int32_t CViewBoard::GetTrackAreaWidth() { return GetWidth() - kHeaderWidth - kRightReserve; }

int32_t CViewBoard::SetItemPanelMode(int32_t mode) {
  // Without the right panel nothing changes and kErrState is returned.
  if (!right) return kErrState;
  right->SetMode(mode);
  const int32_t width = right->GetColumnWidth();
  // The panel's column width is handed as a negative width to the track area and the scroll strip,
  // so both shrink by it.
  if (movie) movie->SetViewWidth(-width);
  if (pos) pos->SetViewWidth(-width);
  Relayout();
  Draw(true);
  return 0;
}

// ---- Time axis ----------------------------------------------------------------------------

int64_t CViewBoard::TimeAtX(int32_t x) {
  if (!inst) return 0;
  // x is a screen coordinate. The track origin lies past the board's screen left, the header and
  // the track inset, so px is negative left of the tracks.
  const int64_t px = (int64_t)x - GetScreenLeft() - kHeaderWidth - inst->trackInset;
  // zoom is time per pixel. At zoom 40, px 25 gives viewStart + 1000; the result is truncated
  // toward zero.
  return board::PixelsToMs(px, inst->zoom) + inst->viewStart;
}

int32_t CViewBoard::XOfTime(int64_t time) {
  if (!inst) return -1;
  // The inverse of TimeAtX. At zoom 40, viewStart + 1000 lands 25 pixels right of the track
  // origin.
  const int64_t x = (int64_t)GetScreenLeft() + kHeaderWidth + inst->trackInset +
                    board::MsToPixels(time - inst->viewStart, inst->zoom);
  // Clamped to ±2^30, so a deep zoom cannot overflow the 32-bit result; -1 is returned without
  // inst.
  return (int32_t)board::ClampPixels(x);
}

void CViewBoard::UpdatePlayX() {
  // While the play head is dragged or scrubbed, playX follows the pointer and not playPos.
  if (!inst || inst->boardGesture == kModePlayHead || scrubbing) return;
  playX = XOfTime(inst->playPos);
}

int32_t CViewBoard::SetZoom(double requested) {
  if (!inst) return kErrState;
  CViewEngn* bridge = movie ? movie->Bridge() : nullptr;
  // The bridge's duration wins; the engine's is used only without a bridge, and 0 without either.
  int64_t duration = bridge ? bridge->GetDuration() : (inst->engn ? inst->engn->GetDuration() : 0);
  inst->duration = duration;
  const int64_t span = inst->boardWidth;
  // Without a duration or a board width the zoom stays unchanged and 0 is returned.
  if (duration <= 0 || span <= 0) return 0;
  // smallestScale is kept between calls and changes only here. For example, frameDuration 40000
  // gives 40000 / 1000 / 48 ≈ 0.833.
  if (inst->frameDuration > 10000) smallestScale = inst->frameDuration / 1000.0 / 48;
  // The coarsest zoom lets the whole duration fill two thirds of the width: a duration of 60000
  // over 1000 pixels gives 90 per pixel.
  const double largest = (double)duration * 1.5 / (double)span;
  inst->maxZoom = largest;
  double z = std::max(requested, smallestScale);
  // The upper bound is applied last, so it wins when smallestScale exceeds it.
  z = std::min(z, largest);
  // Rejects 0 and NaN, so a zoom of 0 is never stored.
  if (!(z > 0)) return 0;
  const double old = inst->zoom;
  if (z != old) {
    int64_t start = inst->viewStart;
    if (old > 0) {
      // Keep the play head at the same x.
      const int64_t play = inst->playPos;
      // Scales the play head's distance from the view start by z / old. With play 10000, start
      // 8000, old 10 and z 20, start becomes 6000, and the play head stays 200 pixels in.
      start = play - (int64_t)((double)(play - start) * z / old);
    }
    // The start is clamped into [0, duration] before inst snaps it.
    start = std::max<int64_t>(0, std::min<int64_t>(start, duration));
    inst->viewStart = inst->SnapTime(start);
  }
  inst->zoom = z;
  // The view end is derived from the new zoom and the full board width, in pixels.
  inst->viewEnd = inst->viewStart + (int64_t)(z * (double)span);
  if (bridge)
    bridge->SetBoardView(z, inst->viewStart, inst->viewEnd);
  else if (inst->engn)
    inst->engn->SetBoardView(z, inst->viewStart, inst->viewEnd);
  // The ruler and the track area repaint with the new view, and Draw repaints the board.
  if (ruler) ruler->SetDirty(false);
  if (movie) movie->SetDirty(true);
  dirty = true;
  return 0;
}

// ---- Drawing ------------------------------------------------------------------------------------

// The track area covers most of the board and paints its whole picture
// opaque; filling under it would be overwritten at once, so only the bands
// around it are filled then.
void CViewBoard::DrawBackgroundAroundTracks() {
  AVFrame* area = movie ? movie->GetBitmap() : nullptr;
  // The whole background is filled when the track area is hidden, has no picture, does not paint
  // opaque, or the board has round corners.
  if (!movie || !movie->IsShow() || !area || !area->data[0] || !movie->PaintsOpaque() || HasRoundCorner()) {
    DrawBackground();
    return;
  }
  const uint32_t color = BackgroundColor();
  const int32_t W = bitmap->width, H = bitmap->height;
  const qorRect& m = movie->GetRect();
  const int32_t left = std::max(0, m.left), top = std::max(0, m.top);
  // The track area's rectangle is clipped to the board picture, taking its size from the track
  // area's own picture.
  const int32_t right = std::min(W, m.left + area->width), bottom = std::min(H, m.top + area->height);
  // If the track area lies wholly outside the picture, the full background is filled instead.
  if (left >= right || top >= bottom) {
    DrawBackground();
    return;
  }
  // The top and bottom bands span the full width, and the side bands lie between them. With an
  // 800x400 board and a 600x300 area at (100,50), this gives {0,0,800,50}, {0,350,800,400},
  // {0,50,100,350} and {700,50,800,350}. Empty bands are skipped.
  const qorRect bands[4] = {{0, 0, W, top}, {0, bottom, W, H}, {0, top, left, bottom}, {right, top, W, bottom}};
  for (const qorRect& b : bands)
    if (b.right > b.left && b.bottom > b.top) board::FillRect(bitmap, color, &b);
}

int32_t CViewBoard::Draw(bool present) {
  // Returns kErrState when hidden or without a picture, and leaves dirty as it was.
  if (!viewShow || !bitmap || !bitmap->data[0]) return kErrState;
  const int32_t before = playX;
  UpdatePlayX();
  // A moved play head alone is enough to repaint.
  if (playX != before) dirty = true;
  if (NeedRedraw()) {
    // Children that do not paint every pixel of their own start from the
    // board's fresh fill when it redraws, so each draws itself again.
    if (bar) bar->SetDirty(false);
    if (ruler) ruler->SetDirty(false);
    if (pos) pos->SetDirty(false);
    DrawBackgroundAroundTracks();
    DrawBorder();
    DrawChildren();
    // The ruler draws the play head's head and the track area its column.
    if (inst && inst->boardGesture == kModeBand && movie) {
      // The band rectangle is normalized from anchor and corner, so a drag in any direction works.
      // It is clipped to the track area and stored in band.
      qorRect r = {std::min(anchorX, cornerX), std::min(anchorY, cornerY), std::max(anchorX, cornerX),
                   std::max(anchorY, cornerY)};
      const qorRect& m = movie->GetRect();
      r.left = std::max(r.left, m.left);
      r.top = std::max(r.top, m.top);
      r.right = std::min(r.right, m.right);
      r.bottom = std::min(r.bottom, m.bottom);
      band = r;
      // The outline is drawn only when the band is at least 2 pixels each way.
      if (r.right - r.left >= 2 && r.bottom - r.top >= 2) FrameDrawRect(bitmap, &r, kBandColor, 2);
    }
    if (inst && inst->hoverTime >= 0) {
      // The hover time becomes a board-local x.
      const int32_t x = XOfTime(inst->hoverTime) - GetScreenLeft();
      // The line starts 2 pixels below the bar (below 36 when there is no bar) and ends at the
      // scroll strip's top, or at the board bottom without one.
      const int32_t top = (bar ? bar->GetHeight() : 36) + 2;
      const int32_t bottom = pos ? pos->GetRect().top : GetHeight();
      if (x >= 0 && x < GetWidth() && bottom > top) {
        qorRect line = {x, top, x + 1, bottom};
        FrameFillRect(bitmap, kHoverColor, &line);
      }
    }
    if (present) Present();
  }
  // Cleared even when nothing was repainted.
  dirty = false;
  return 0;
}

int32_t CViewBoard::RequestRedraw(CViewBase*) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  // No redraw while a popup or a modal is shown on the root; the argument is ignored.
  if (root && (root->GetPopupCount() > 0 || root->IsModalShown())) return kErrState;
  return Draw(true);
}

// ---- Pointer ------------------------------------------------------------------------------------

bool CViewBoard::OnRuler(int32_t x, int32_t y) { return ruler && ruler->HitTest(x, y); }
bool CViewBoard::OnTracks(int32_t x, int32_t y) { return movie && movie->HitTest(x, y); }

int64_t CViewBoard::SnapRuler(int64_t t) {
  // Snapping applies only with adsorbPos on; otherwise t comes back unchanged.
  if (!inst || !inst->adsorbPos || !movie) return t;
  const int64_t f = movie->NearestSnapTime(t);
  if (f > 0 && f < INT_MAX) {
    const int64_t d = f > t ? f - t : t - f;
    // The time gap is converted to pixels. At zoom 10, t 5030 and f 5000 are 3 pixels apart, so
    // the snap is taken when SnapDistance is 3 or more.
    if ((int64_t)((double)d / board::SafeScale(inst->zoom)) <= movie->SnapDistance()) return f;
  }
  return t;
}

namespace {
// Drags of parts of the selected item views: sentence moves take the pointer
// travel in pixels, marker drags in whole pixels times the time per pixel;
// kEndStep ends either.
void DragParts(CViewBoardMovie* movie, CViewInst* inst, int32_t mode, int32_t dx) {
  // dx is the total pointer travel since the press, not the step since the last move. Every row
  // and the track area are marked for repaint.
  for (CViewBoardTrack* row : movie->Rows()) {
    if (mode == CViewItemSubtt::kZoneSentences) {
      row->MoveSelected(dx, 0);
    } else {
      // kEndStep passes through as is; any other value becomes time by truncation.
      const int64_t d = dx == CViewBoard::kEndStep ? CViewBoard::kEndStep : board::PixelsToMs(dx, inst->zoom);
      for (CViewItemBase* v : row->Items())
        if (v->IsSelected()) v->DragMarker(d);
    }
    row->SetDirty(false);
  }
  movie->SetDirty(false);
}
}  // namespace

int32_t CViewBoard::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !inst) return kErrState;
  // A press outside the board is refused unless a gesture is already going on.
  if (inst->boardGesture == kModeNone && !HitTest(x, y)) return kErrState;
  CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
  downX = x;
  downY = y;
  // The press point and tick are the origin for the move distances and for click detection at
  // release.
  downTick = GetTick();
  // Presses outside the ruler and the track area go to the children as ordinary presses.
  if (!OnRuler(x, y) && !OnTracks(x, y)) {
    DispatchMouse(kMouseLDown, x, y, flags, extra);
    RecordMouse(kMouseLDown, x, y, flags);
    return 0;
  }
  // The press time is clamped at 0 before inst snaps it.
  int64_t t = inst->SnapTime(std::max<int64_t>(0, TimeAtX(x)));
  if (OnRuler(x, y)) {
    if (inst->IsPlaying()) {
      // During playback with a positive preview value, the scrub starts without pausing and
      // without moving the play head.
      if (root && root->QueryPreviewValue() > 0) {
        scrubbing = true;
        inst->boardGesture = kModePlayHead;
        RecordMouse(kMouseLDown, x, y, flags);
        return 0;
      }
      if (root) root->PausePlayback();
    }
    scrubbing = true;
    inst->boardGesture = kModePlayHead;
    playX = x;
    // The play head jumps to the press, snapped to a nearby snap time.
    inst->SetPlayPos(SnapRuler(t), 0, 0);
  } else {
    const bool multi = inst->shiftDown || inst->controlDown;
    if (multi && inst->currentItem) {
      CViewItemBase* current = movie->FindItemView(inst->currentItem);
      // With a modifier held, the selected current item is added to the selection list.
      if (current && current->IsSelected()) inst->AddSelected(current);
    }
    if (pressedView && pressedView != movie->ItemAtPoint(x, y)) {
      // A gesture left unfinished: its view lets go.
    }
    pressedView = movie->ItemAtPoint(x, y);
    if (pressedView) {
      // The hit test takes x relative to the track area's screen left and y unchanged.
      int32_t code = pressedView->HitTestItem(x - movie->GetScreenLeft(), y);
      // The speed strip of a video takes its presses itself.
      if (code == 8) movie->DispatchMouse(kMouseLDown, x, y, flags, extra);
      // A plain press on a part of one item in a multi-selection turns into a move of the whole
      // group.
      if (inst->GetSelectedCount() > 1 && code != 0 && !multi && pressedView->IsSelected()) code = kModeMove;
      if (code == kModeShift) {
        inst->boardGesture = kModeShift;
      } else if (multi) {
        // A modifier press toggles the pressed item in and out of the selection.
        if (!pressedView->IsSelected()) {
          if (pressedView->SetSelected(true) == kOk) inst->AddSelected(pressedView);
        } else {
          pressedView->SetSelected(false);
          inst->RemoveSelected(pressedView);
        }
        inst->boardGesture = code;
        if (inst->rootView) inst->rootView->OnRefresh();
      } else {
        // A plain press on an unselected item leaves it as the only selection.
        if (!pressedView->IsSelected()) {
          inst->ClearSelected();
          movie->DeselectAll();
          if (pressedView->SetSelected(true) == kOk) inst->AddSelected(pressedView);
        } else if (inst->GetSelectedCount() <= 1) {
          // Selecting makes an item current only when it is not in the
          // selection list yet: the view leaves the list first, so that a
          // press on the selected item keeps it current.
          inst->currentItem = nullptr;
          inst->RemoveSelected(pressedView);
          pressedView->SetSelected(true);
          inst->AddSelected(pressedView);
        }
        // More than one selected item always means a group move.
        inst->boardGesture = inst->GetSelectedCount() > 1 ? kModeMove : code;
      }
    } else {
      // A plain press on empty track space clears the whole selection.
      if (!multi) {
        inst->currentItem = nullptr;
        movie->DeselectAll();
        inst->ClearSelected();
        if (inst->rootView) inst->rootView->OnRefresh();
      }
      inst->boardGesture = kModeBand;
      // The band's anchor and corner start at the board-local press point.
      anchorX = cornerX = x - GetScreenLeft();
      anchorY = cornerY = y - GetScreenTop();
    }
    const int32_t mode = inst->boardGesture;
    if (mode == kModeTrimStart || mode == kModeTrimEnd || mode == kModeShift) {
      // Trims keep the play position so the release can restore it; shift does not.
      if (mode != kModeShift) savedPlayPos = inst->playPos;
      movie->BroadcastDrag(kMouseLDown, 0, mode, x, y);
    } else if (mode == CViewItemSubtt::kZoneSentences && pressedView) {
      // The press picks the sentence the drag moves.
      pressedView->OnMouseEvent(kMouseLDown, x - movie->GetScreenLeft(), y, flags | 1, extra);
    }
  }
  // Reset so that the first move with any travel drags sentences or markers.
  lastMoveDx = 0;
  RecordMouse(kMouseLDown, x, y, flags);
  SetDirty(false);
  if (movie) movie->SetDirty(false);
  Draw(true);
  return 0;
}

int32_t CViewBoard::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !inst) return kErrState;
  const int32_t mode = inst->boardGesture;
  // Moves outside the board are refused unless a gesture is going on.
  if (mode == kModeNone && !HitTest(x, y)) return kErrState;
  CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
  if (mode == kModeBand) {
    // Without Control, all items are deselected on each move. The band's items are selected only
    // at release, by SelectBand.
    if (!inst->controlDown) movie->DeselectAll();
    cornerX = x - GetScreenLeft();
    cornerY = y - GetScreenTop();
    dirty = true;
    Draw(true);
    return 0;
  }
  if (mode == kModePlayHead) {
    if (inst->IsPlaying()) {
      // The first drag move during playback pauses it and sets this flag, so the release only ends
      // the gesture.
      dragWhilePlaying = true;
      if (root) root->PausePlayback();
    }
    playX = x;
    const int64_t t = SnapRuler(inst->SnapTime(std::max<int64_t>(0, TimeAtX(x))));
    inst->playPos = t;
    if (movie) movie->SetDirty(false);
    const int32_t speed = root ? root->GetMouseSpeed(0, 4) : 0;
    // Slower moves set the play position at once and post the scrub event with 0; faster moves
    // only post it with 1.
    if (speed < 96) {
      inst->SetPlayPos(t, 0, 0);
      inst->PostEvent(kEventScrubSeek, 0, t, nullptr, 100);
    } else {
      inst->PostEvent(kEventScrubSeek, 1, t, nullptr, 100);
    }
    if (root) root->RequestCanvasFrame(3);
    // Auto-scroll runs only once the pointer has left the ruler and t is within 12 pixels' worth
    // of either view edge. At zoom 50 the margin is 600, so t 29500 against viewEnd 30000 scrolls
    // forward by 600.
    if (t < inst->duration && !OnRuler(x, y)) {
      const int64_t margin = (int64_t)(12 * inst->zoom);
      if (t + margin >= inst->viewEnd) {
        scrollRequested = true;
        inst->PostEvent(kEventAutoScroll, 1, margin, nullptr, 10);
      } else if (t > 0 && t < inst->viewStart + margin) {
        scrollRequested = true;
        inst->PostEvent(kEventAutoScroll, -1, -margin, nullptr, 10);
      }
    }
    dirty = true;
    Draw(true);
    return 0;
  }
  if (mode != kModeNone || OnRuler(x, y) || OnTracks(x, y)) {
    // With at most one item selected, the cursor shows which part of the item is under the
    // pointer: trim start, trim end, and shift each get their own kind, and anything else gets 0.
    if (root && inst->GetSelectedCount() <= 1 && OnTracks(x, y)) {
      CViewItemBase* under = movie->ItemAtPoint(x, y);
      uint32_t kind = 0;
      if (under) {
        const int32_t code = under->HitTestItem(x - movie->GetScreenLeft(), y);
        kind = code == kModeTrimStart ? 7 : code == kModeTrimEnd ? 8 : (code == kModeShift || code == 11) ? 66 : 0;
      }
      root->SetCursor(root->window, kind, 0);
    }
    // The button counts as held when the flags have bit 1 set or inst is dragging.
    const bool held = (flags & 1) != 0 || inst->dragging;
    if (held && mode != kModeNone) {
      const int32_t dx = x - downX, dy = y - downY;
      if (mode == kModeMove) {
        movie->DragAcrossRows(dx, dy);
        dirty = true;
        Draw(true);
      } else if (mode == CViewItemSubtt::kZoneSentences || mode == kModeKeyFrame) {
        // Sentence and marker drags rerun only when the horizontal travel has changed.
        if (dx != lastMoveDx) {
          lastMoveDx = dx;
          DragParts(movie, inst, mode, dx);
          dirty = true;
          Draw(true);
        }
      } else if (mode == kModeTrimStart || mode == kModeTrimEnd || mode == kModeShift) {
        // Trims and shifts are given the time offset from the press, and a shift carries the play
        // head's x with the pointer.
        const int64_t offset = board::PixelsToMs(dx, inst->zoom);
        movie->BroadcastDrag(kMouseMove, offset, mode, x, y);
        if (offset != 0 && mode == kModeShift) playX = x;
        dirty = true;
        Draw(true);
      }
    } else if (!held && inst->IsEditing() && inst->previewOn && OnTracks(x, y)) {
      const int64_t t = std::max<int64_t>(0, TimeAtX(x));
      if (t != inst->hoverTime) {
        inst->hoverTime = t;
        if (root) root->RequestCanvasFrame(1);
      }
    }
    DispatchMouse(kMouseMove, x, y, flags, extra);
    RecordMouse(kMouseMove, x, y, flags);
    return 0;
  }
  // Reached only with no gesture and the pointer off the ruler and the tracks; EndGesture then
  // clears the press state.
  EndGesture(x, y);
  return CViewBase::OnMouseMove(x, y, flags, extra);
}

int32_t CViewBoard::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !inst) return kErrState;
  const int32_t mode = inst->boardGesture;
  if (mode == kModeNone && !HitTest(x, y)) return kErrState;
  // After a play-head drag that paused playback, the release only ends the gesture.
  if (dragWhilePlaying) {
    dragWhilePlaying = false;
    EndGesture(x, y);
    RecordMouse(kMouseLUp, x, y, flags);
    return 0;
  }
  // The band's items are selected on release.
  if (mode == kModeBand) SelectBand();
  if (scrubbing) scrubbing = false;
  if (mode == CViewItemSubtt::kZoneSentences || mode == kModeKeyFrame) {
    // The end step hands the sentences' new times, or the marker's new
    // time, to the engine; a drag that went somewhere is one undo step.
    DragParts(movie, inst, mode, kEndStep);
    if (lastMoveDx != 0) movie->SaveSnapshot();
    lastMoveDx = 0;
  }
  // The ruler sees its releases after the press moved the play head there;
  // a release elsewhere drops its flag selection.
  if (CViewBoardTime* time = dynamic_cast<CViewBoardTime*>(ruler)) {
    if (mode == kModePlayHead && OnRuler(x, y))
      time->OnRulerRelease(x, y);
    else if (!OnRuler(x, y) && !inst->shiftDown && !inst->controlDown)
      time->ClearFlagSelection(false);
  }
  // Releases outside the ruler and the tracks finish here, unless the gesture is a move.
  if (mode != kModeMove && !OnRuler(x, y) && !OnTracks(x, y)) {
    if (mode == kModeTrimStart || mode == kModeTrimEnd || mode == kModeShift) {
      movie->BroadcastDrag(kMouseLUp, kEndStep, mode, x, y);
      // A trim restores the play position saved at the press.
      if (mode != kModeShift) inst->SetPlayPos(savedPlayPos, 0, 0);
    }
    pressedView = nullptr;
    if (mode == kModePlayHead) EndGesture(x, y);
    DispatchMouse(kMouseLUp, x, y, flags, extra);
    // The tile mode survives the release; every other mode goes back to none.
    inst->boardGesture = mode == kModeTile ? mode : kModeNone;
    RecordMouse(kMouseLUp, x, y, flags);
    dirty = true;
    Draw(true);
    return 0;
  }
  if (mode == kModeTrimStart || mode == kModeTrimEnd || mode == kModeShift) {
    movie->BroadcastDrag(kMouseLUp, kEndStep, mode, x, y);
    if (mode != kModeShift) inst->SetPlayPos(savedPlayPos, 0, 0);
  }
  // A quick click with no movement, in move mode with at most one item selected, moves the play
  // head to the click when it lies outside the current item's span.
  if (inst->GetSelectedCount() <= 1 && inst->currentItem && GetTick() - downTick < kClickMs && inst->updateCanvas &&
      mode == kModeMove && x == downX && y == downY) {
    CViewItemBase* current = movie->FindItemView(inst->currentItem);
    if (current && (inst->playPos < current->GetPosition() || inst->playPos > current->GetMovieEnd()))
      inst->SetPlayPos(std::max<int64_t>(0, TimeAtX(x)), 0, 0);
  }
  if (movie) movie->DispatchMouse(kMouseLUp, x, y, flags, extra);
  EndGesture(x, y);
  RecordMouse(kMouseLUp, x, y, flags);
  SetDirty(true);
  Draw(true);
  return 0;
}

// Finishes a move with kEndStep, commits the play head, and clears the press and scrub state
// whatever the mode was.
int32_t CViewBoard::EndGesture(int32_t x, int32_t y) {
  if (!inst) return kErrState;
  const int32_t mode = inst->boardGesture;
  // A move always ends, also one that came back to where it began (it
  // then writes nothing).
  if (mode == kModeMove && movie) {
    movie->DragAcrossRows(kEndStep, y - downY);
    movie->LayoutRows();
  }
  // A play-head drag that moved commits its final position through SetPlayPos.
  if (x != downX || y != downY) {
    if (mode == kModePlayHead) {
      inst->SetPlayPos(inst->playPos, 0, 0);
    }
  } else if (mode == kModeBand && OnTracks(x, y)) {
    inst->SetPlayPos(std::max<int64_t>(0, TimeAtX(x)), 0, 0);
  }
  if (mode != kModeTile) inst->boardGesture = kModeNone;
  scrubbing = false;
  pressedView = nullptr;
  dragWhilePlaying = false;
  return 0;
}

int32_t CViewBoard::SelectRect(int32_t x, int32_t y) {
  // The band selection is applied only when the point lies outside the board; inside it, or
  // without a track area, kErrState is returned.
  if (!movie || HitTest(x, y)) return kErrState;
  return SelectBand();
}

int32_t CViewBoard::SelectBand() {
  if (!movie) return kErrState;
  qorRect r = {std::min(anchorX, cornerX), std::min(anchorY, cornerY), std::max(anchorX, cornerX),
               std::max(anchorY, cornerY)};
  const qorRect& m = movie->GetRect();
  // The band is moved into the track area's coordinates. Anchor (150,80) and corner (120,200) with
  // the area at (100,50) give {20,30,50,150}.
  qorRect rel = {r.left - m.left, r.top - m.top, r.right - m.left, r.bottom - m.top};
  return movie->SelectInRect(rel);
}

int32_t CViewBoard::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !inst || !HitTest(x, y)) return kErrState;
  const int32_t steps = extra;
  CViewEvent* root = dynamic_cast<CViewEvent*>(inst->rootView);
  // Control zooms by a tenth per step: 2 steps give zoom × 0.8, and -1 gives × 1.1.
  if (inst->controlDown) return SetZoom(inst->zoom * (1 - steps / 10.0));
  if (inst->altDown) {
    // Alt steps the play head by frameDuration / 1000, clamped to [0, duration].
    const int64_t frame = inst->frameDuration / 1000;
    int64_t t = steps > 0 ? inst->playPos + frame : inst->playPos - frame;
    if (inst->duration > 0) t = std::min(t, inst->duration);
    t = std::max<int64_t>(0, t);
    // The step is posted when a main view exists, and set directly when there is none or posting
    // returns nonzero.
    if (!inst->mainView || inst->PostEvent(kEventFrameStep, 0, t, nullptr, -1) != 0) inst->SetPlayPos(t, 0, 0);
    return 0;
  }
  if (inst->shiftDown) return CViewBase::OnMouseWheel(x, y, flags, extra);
  if (root && root->GetMouseDirection(15) == 32) return movie ? movie->OnMouseWheel(x, y, 32, steps) : 0;
  const int64_t span = inst->boardWidth;
  // Otherwise the view scrolls by 30 pixels' worth of time per step.
  int64_t start = (int64_t)((double)inst->viewStart - (double)steps * 30 * inst->zoom);
  // The start is kept where the view end stays within span × maxZoom. For example, span 1000,
  // maxZoom 90 and zoom 30 allow a start of up to 60000.
  const int64_t limit = (int64_t)((double)span * inst->maxZoom - (double)span * inst->zoom);
  start = std::min(start, std::max<int64_t>(0, limit));
  start = std::max<int64_t>(0, start);
  inst->viewStart = inst->SnapTime(start);
  inst->viewEnd = inst->viewStart + (int64_t)(inst->zoom * (double)span);
  if (CViewEngn* bridge = movie ? movie->Bridge() : nullptr)
    bridge->SetBoardView(inst->zoom, inst->viewStart, inst->viewEnd);
  if (movie) movie->SetDirty(true);
  if (ruler) ruler->SetDirty(false);
  dirty = true;
  Draw(true);
  return 0;
}

int32_t CViewBoard::OnRButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable) return kErrState;
  if (!HitTest(x, y)) return kErrFailed;
  // The first child that contains the point, among track area, ruler and bar, takes the release; a
  // release outside the board gives kErrFailed.
  for (CViewBase* v : {static_cast<CViewBase*>(movie), ruler, static_cast<CViewBase*>(bar)})
    if (v && v->HitTest(x, y)) return v->OnRButtonUp(x, y, flags, extra);
  return 0;
}

int32_t CViewBoard::OnItemParam(void* item, int32_t code, int64_t value) {
  // A value of 2 always goes to the base.
  if (value == 2) return CViewBase::OnItemParam(item, code, value);
  // A null item with code 0, or any media time code, only refreshes the bar's buttons.
  if ((!item && code == 0) || (code >= QOR_TIME_MEDIA_POS && code <= QOR_TIME_MEDIA_RANGE)) {
    if (bar) bar->RefreshButtons();
    if (bar) bar->SetDirty(false);
    return 0;
  }
  // These codes are consumed with no action.
  if (code == 0x10200 || code == 0x21660 || code == QOR_TIME_MOVIE_POS || code == QOR_TIME_MEDIA_TO_MOVIE ||
      (code >= QOR_FLAG_SELECTED && code <= QOR_FLAG_TEXT_CHAR))
    return 0;
  return CViewBase::OnItemParam(item, code, value);
}

// ---- Pane interface --------------------------------------------------------------------------

int32_t CViewBoard::PaneSelectAll() {
  if (!movie) return kErrState;
  movie->SelectAll();
  // The selection happens even when RequestRedraw refuses to paint.
  return RequestRedraw(this);
}

int32_t CViewBoard::PaneSplitAtCursor() {
  if (!movie) return kErrState;
  movie->SplitAtCursor(0);
  dirty = true;
  return RequestRedraw(this);
}

int32_t CViewBoard::PaneCopy() { return movie ? movie->CopyItems(nullptr) : kErrState; }

int32_t CViewBoard::PanePaste() {
  if (!movie) return kErrState;
  int32_t r = movie->PasteAt(0, 0);
  // The paste result is returned whatever the redraw gives back.
  RequestRedraw(this);
  return r;
}

int32_t CViewBoard::PaneCut() {
  if (!movie || !inst) return kErrState;
  // The keyboard's cut takes the current item, as copy does.
  CViewItemBase* view = movie->FindItemView(inst->currentItem);
  // Falls back to a selected item when the current item has no view.
  if (!view) view = movie->FindSelectedItem();
  return movie->CutItems(view);
}

int32_t CViewBoard::PaneDelete() { return movie ? movie->DeleteItems(nullptr) : kErrState; }

int32_t CViewBoard::PaneClearTracks() {
  if (!movie) return kErrState;
  // The selection list is emptied before the rows drop their item views.
  if (inst) inst->ClearSelected();
  for (CViewBoardTrack* row : movie->Rows()) row->Clear();
  movie->LayoutRows();
  movie->SetDirty(true);
  return 0;
}

int32_t CViewBoard::PaneSyncWithEngine() {
  if (!movie) return kErrState;
  int32_t r = movie->SyncWithEngine();
  // inst's zoom is updated after the sync.
  if (inst) inst->UpdateZoom();
  dirty = true;
  Draw(true);
  return r;
}

bool CViewBoard::PaneAccepts(int32_t x, int32_t y) { return OnTracks(x, y); }

void* CViewBoard::PaneTrackAt(int32_t x, int32_t y) { return movie ? movie->TrackAtY(x, y) : nullptr; }

void* CViewBoard::PaneItemAt(void*, int32_t x, int32_t y, int32_t* type, void** engineItem) {
  CViewItemBase* v = movie ? movie->ItemAtPoint(x, y) : nullptr;
  // With nothing under the point, the outputs get type 0 and a null engine item.
  if (type) *type = v ? v->GetType() : 0;
  if (engineItem) *engineItem = v ? v->GetItem() : nullptr;
  return v;
}

int32_t CViewBoard::PaneDrawDrag(AVFrame* picture, int32_t x, int32_t y) {
  int32_t r = movie ? movie->DrawDropPreview(picture, x, y) : kErrState;
  // The board repaints after the drop preview is drawn.
  Draw(true);
  return r;
}

int32_t CViewBoard::PaneDraw() {
  dirty = true;
  return Draw(true);
}

int32_t CViewBoard::PaneAddMediaAt(const char* path, int32_t type, int32_t x, int32_t y, void** created) {
  return movie ? movie->AddMediaAt(path, type, x, y, created) : kErrFailed;
}

int32_t CViewBoard::PaneEndAdjust() { return movie ? movie->EndAdjust() : kErrState; }

int32_t CViewBoard::PaneCountItems() { return movie ? movie->CountItems() : 0; }

int32_t CViewBoard::PaneRowY(CViewBase* itemView, int32_t y) {
  CViewItemBase* item = dynamic_cast<CViewItemBase*>(itemView);
  CViewBoardTrack* row = item ? item->GetTrack() : nullptr;
  // Without a track area or a row, y comes back unchanged.
  if (!movie || !row) return y;
  // The result is y in the row's own coordinates, with the track area's scroll included.
  return y + movie->GetScroll() - movie->GetScreenTop() - row->GetRect().top;
}

// ---- Selection order ---------------------------------------------------------------------------

void* CViewBoard::TrackOf(CViewItemBase* view) { return view ? view->GetTrack() : nullptr; }

int32_t CViewBoard::TrackOrder(void* track) {
  if (!movie) return 0;
  const auto& rows = movie->Rows();
  for (int32_t i = 0; i < (int32_t)rows.size(); ++i)
    if (rows[i] == track) return i;
  // An unknown track gets rows.size(), so it orders after every row.
  return (int32_t)rows.size();
}

int64_t CViewBoard::ItemPosition(CViewItemBase* view) {
  if (!view) return 0;
  int64_t t = view->GetPosition();
  // With a bridge, t starts from the view's position and is passed to the bridge's GetParam for
  // the movie position; without one, the view's position is returned.
  if (CViewEngn* bridge = movie ? movie->Bridge() : nullptr)
    bridge->GetParam(view->GetItem(), QOR_TIME_MOVIE_POS, nullptr, &t, nullptr);
  return t;
}

void* CViewBoard::EngineItemOf(CViewItemBase* view) { return view ? view->GetItem() : nullptr; }

// ---- What the monitor's on-canvas handles ask ----------------------------------------------------

CViewItemBase* CViewBoard::FindItemView(void* item) { return movie ? movie->FindItemView(item) : nullptr; }

// The index counts items across the rows in row order. With rows of 3 and 2 items, index 4 is the
// second row's item at 1.
CViewItemBase* CViewBoard::ItemViewAt(int32_t index) {
  if (!movie || index < 0) return nullptr;
  for (CViewBoardTrack* row : movie->Rows()) {
    const auto& items = row->Items();
    if (index < (int32_t)items.size()) return items[(size_t)index];
    index -= (int32_t)items.size();
  }
  return nullptr;
}

bool CViewBoard::IsViewSelected(CViewItemBase* view) { return view && view->IsSelected(); }

void CViewBoard::MarkViewSelected(CViewItemBase* view, bool value) {
  if (!view) return;
  view->MarkSelected(value);
  // The item's row repaints to show the new mark.
  if (CViewBoardTrack* row = view->GetTrack()) row->SetDirty(false);
}
