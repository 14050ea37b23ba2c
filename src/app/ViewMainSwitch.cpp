/*
 * Animates the main view's switch between two pane layouts, mode 1 and mode 0. Start records the
 * media, monitor, property and board rectangles, hides the canvas and posts the first step event.
 * Each Step draws one frame of the current phase and reposts itself until the phase order ends,
 * and then Finish sets the panes' view fractions, lays them out, saves the layout and shows the
 * canvas again. Frames are drawn into up to three RGBA bitmap slots and handed to the owner's
 * PresentAnimation. Each slot carries a screen rectangle and pane code through its opaque pointer.
 */
#include "app/ViewMainSwitch.h"

#include <algorithm>

#include "app/ViewMain.h"
#include "core/FrameDraw.h"
#include "core/Result.h"
#include "media/FFMpegResizeCC.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

using namespace qor;

namespace {
// Pane codes written into each slot's record: the board slot gets kPaneBoard, and the other slots
// get kPaneProp.
constexpr int32_t kPaneProp = 8;
constexpr int32_t kPaneBoard = 16;
// Progress runs 0, 10, …, 100, so each phase draws 11 frames before Advance moves on.
constexpr int32_t kPhaseEnd = 100;
}  // namespace

CViewMainSwitch::CViewMainSwitch(CViewInst* view) : CViewBase(view) {
  CBaseObject::SetName("CViewMainSwitch");
  // One reusable frame that FrameGetSubFrame points into the target bitmap, so the scaler can
  // write straight into a sub-rectangle of it.
  subFrame = av_frame_alloc();
}

CViewMainSwitch::~CViewMainSwitch() {
  // Slot bitmaps, the sub-frame and the lazily made scaler are all owned here.
  for (int32_t slot = 0; slot < 3; ++slot) FreeSlot(slot);
  av_frame_free(&subFrame);
  delete scaler;
}

void CViewMainSwitch::FreeSlot(int32_t slot) {
  // An empty slot is left alone; either way the slot ends up null.
  if (bitmaps[slot]) av_frame_free(&bitmaps[slot]);
  bitmaps[slot] = nullptr;
}

AVFrame* CViewMainSwitch::SlotBitmap(int32_t slot, int32_t width, int32_t height, const qorRect& screen) {
  // Sizes are clamped to at least 1 pixel. A bitmap of the same size is reused with its old
  // pixels, while any size change reallocates it. On allocation failure the record and opaque
  // pointer stay as they were and null is returned.
  width = std::max(1, width);
  height = std::max(1, height);
  AVFrame*& bmp = bitmaps[slot];
  if (!bmp || bmp->width != width || bmp->height != height) {
    FreeSlot(slot);
    bmp = FrameCreate(width, height, AV_PIX_FMT_RGBA, 32);
    if (!bmp) return nullptr;
  }
  // The record takes only the top-left of screen; its extent comes from the clamped width and
  // height, not from screen's right and bottom.
  records[slot].rect = {screen.left, screen.top, screen.left + width, screen.top + height};
  records[slot].paneCode = slot == kSlotBoard ? kPaneBoard : kPaneProp;
  bmp->opaque = &records[slot];
  return bmp;
}

int32_t CViewMainSwitch::Start(CViewMain* owner, int32_t next) {
  // Rejected while animating, for the mode already shown, or for any mode other than 0 and 1.
  if (!owner || animating || next == mode || (next != 0 && next != 1)) return kErrState;
  if (!owner->mediaPane || !owner->monitorPane || !owner->propPane || !owner->boardPane || !inst) return kErrState;
  // The canvas stays hidden for the whole animation; Finish shows it and asks for a frame.
  owner->ShowCanvas(false);
  main = owner;
  mode = next;
  rectM = main->mediaPane->GetRect();
  // The media rectangle is widened by its right spacing, so M.right below includes the gap after
  // the media pane.
  rectM.right += main->mediaPane->GetSpaceRight();
  rectV = main->monitorPane->GetRect();
  rectP = main->propPane->GetRect();
  rectB = main->boardPane->GetRect();
  main->monitorPane->SetDirty(true);
  main->monitorPane->Draw(false);
  // Mode 1 walks phases 0 up to 6, and mode 0 starts at 6 and follows the order in
  // StepToLandscape.
  phase = mode == 1 ? 0 : 6;
  progress = 0;
  animating = true;
  // Only the first step waits kFirstDelay; Step reposts with kStepDelay.
  inst->PostEvent(kEvSwitchStep, 0, 0, this, kFirstDelay);
  return 0;
}

int32_t CViewMainSwitch::Step() {
  if (!animating || !main || !inst) return kErrState;
  const int32_t r = mode == 1 ? StepToPortrait() : StepToLandscape();
  // Finish runs in the same step that drew the last frame of the last phase.
  if (r == kEnd) return Finish();
  inst->PostEvent(kEvSwitchStep, 0, 0, this, kStepDelay);
  return 0;
}

void CViewMainSwitch::DrawPhase(int32_t slot, CViewBase* owner, int32_t tag, AVFrame* picture, int32_t kind, int32_t x,
                                int32_t y, int32_t w, int32_t h) {
  // Before its slot is allocated by a phase's t == 0 step, nothing is drawn.
  AVFrame* bmp = bitmaps[slot];
  if (!bmp) return;
  const int32_t bw = bmp->width, bh = bmp->height;
  // Opaque black under the moving picture (from x rightwards only when the
  // picture enters over what the phase before left).
  const qorRect black = {kind == kScaleFrom ? std::max(0, std::min(x, bw)) : 0, 0, bw, bh};
  // With kScaleFrom and bw = 400, x = 150, only columns 150 to 400 are blacked out, so the left
  // part keeps what the earlier phase drew.
  FrameFillRect(bmp, 0xff000000, &black);
  if (picture && picture->data[0]) {
    if (kind == kBlend) {
      const qorRect at = {x, y, x + picture->width, y + picture->height};
      // kBlend places the picture unscaled at (x, y); w and h are unused.
      FrameOverlayClip(bmp, picture, &at);
    } else {
      // The moving rectangle, cut to the bitmap.
      x = std::max(0, std::min(x, bw));
      y = std::max(0, std::min(y, bh));
      w = std::min(w, bw - x);
      h = std::min(h, bh - y);
      if (w > 0 && h > 0 && FrameGetSubFrame(bmp, x, y, w, h, subFrame) == 0) {
        // Made on first use and reused for every later scaled frame.
        if (!scaler) scaler = new CFFMpegResizeCC(nullptr);
        scaler->Convert(picture, subFrame);
      }
    }
  }
  if (main) main->PresentAnimation(owner, bmp, tag);
}

bool CViewMainSwitch::Advance() {
  // Starting at 0, the eleventh call makes progress 110, resets it to 0 and reports the phase
  // finished.
  progress += 10;
  if (progress <= kPhaseEnd) return false;
  progress = 0;
  return true;
}

int32_t CViewMainSwitch::StepToPortrait() {
  CViewBase* board = main->boardPane;
  CViewBase* prop = main->propPane;
  CViewBase* monitor = main->monitorPane;
  // s is the monitor's left spacing and g the board's top spacing. The board's right spacing is
  // set to g on every step of this direction.
  const int32_t s = monitor->GetSpaceLeft(), g = board->GetSpaceTop(), t = progress;
  board->SetSpaceRight(g);
  const qorRect& M = rectM;
  const qorRect& V = rectV;
  const qorRect& P = rectP;
  const qorRect& B = rectB;
  const int32_t wP = RectWidth(P), hP = RectHeight(P), wV = RectWidth(V), hB = RectHeight(B), hM = RectHeight(M);
  switch (phase) {
    case 0:
      if (t == 0) SlotBitmap(kSlotBoard, RectWidth(B), hB, B);
      DrawPhase(kSlotBoard, board, kPaneBoard, board->GetBitmap(), kScale, 0, 0,
                B.right - (B.right - M.right) * t / 100, hB);
      break;
    case 1: {
      if (t == 0) SlotBitmap(kSlotProp, wP, B.bottom - P.top, P);
      AVFrame* bmp = bitmaps[kSlotProp];
      DrawPhase(kSlotProp, prop, kPaneProp, prop->GetBitmap(), kScale, s, hP * t / 100 + g, bmp ? bmp->width : 0,
                bmp ? bmp->height : 0);
      break;
    }
    case 2:
      if (t == 0) SlotBitmap(kSlotMonitor, P.right - V.left, RectHeight(V), {V.left - s, V.top, P.right, V.bottom});
      DrawPhase(kSlotMonitor, monitor, kPaneProp, monitor->GetBitmap(), kBlend, wP * t / 100 + s, 0, 0, 0);
      break;
    case 3: {
      // The property picture slides left over the board slot from phase 0. With wP = 200, M.right
      // = 300, s = 4 and t = 50, x = 100 + 304 = 404.
      const int32_t x = wP * (100 - t) / 100 + M.right + s;
      AVFrame* picture = prop->GetBitmap();
      DrawPhase(kSlotBoard, board, kPaneBoard, picture, kScaleFrom, x, 0, (picture ? picture->width : 0) - s, hB);
      break;
    }
    case 4: {
      if (t == 0) SlotBitmap(kSlotMonitor, wV, B.bottom - V.top, {B.right - wV - s, V.top, B.right, B.bottom});
      AVFrame* bmp = bitmaps[kSlotMonitor];
      DrawPhase(kSlotMonitor, monitor, kPaneProp, monitor->GetBitmap(), kScale, 0, 0, bmp ? bmp->width : 0,
                hB * t / 100 + V.bottom);
      break;
    }
    case 5: {
      if (t == 0) SlotBitmap(kSlotProp, wP, B.bottom - P.top, {V.left, P.top, V.left + wP, B.bottom});
      AVFrame* bmp = bitmaps[kSlotProp];
      DrawPhase(kSlotProp, prop, kPaneProp, prop->GetBitmap(), kScale, 0, hM * (100 - t) / 100,
                (bmp ? bmp->width : 0) - s, RectHeight(V));
      break;
    }
    case 6:
      // Reallocates the board slot to wP + M.right wide, so the picture grows from M.right to that
      // width.
      if (t == 0) SlotBitmap(kSlotBoard, wP + M.right, hB, {B.left, B.top, B.left + wP + M.right, B.bottom});
      DrawPhase(kSlotBoard, board, kPaneBoard, board->GetBitmap(), kScale, 0, 0, wP * t / 100 + M.right, hB);
      break;
    default:
      return kEnd;
  }
  if (!Advance()) return 0;
  // Freeing the monitor slot after phase 2 makes phase 4 allocate it anew even when the sizes
  // match. After phase 4 the slot is not used again in this direction.
  if (phase == 2 || phase == 4) FreeSlot(kSlotMonitor);
  if (phase == 6) return kEnd;
  ++phase;
  return 0;
}

int32_t CViewMainSwitch::StepToLandscape() {
  CViewBase* board = main->boardPane;
  CViewBase* prop = main->propPane;
  CViewBase* monitor = main->monitorPane;
  const int32_t t = progress;
  // In this direction the board's right spacing is cleared on every step.
  board->SetSpaceRight(0);
  const qorRect& M = rectM;
  const qorRect& V = rectV;
  const qorRect& P = rectP;
  const qorRect& B = rectB;
  const int32_t wP = RectWidth(P), hP = RectHeight(P), wV = RectWidth(V), hB = RectHeight(B), hM = RectHeight(M);
  const int32_t W = main->GetWidth();
  switch (phase) {
    case 6:
      if (t == 0) SlotBitmap(kSlotBoard, RectWidth(B), hB, B);
      DrawPhase(kSlotBoard, board, kPaneBoard, board->GetBitmap(), kScale, 0, 0,
                B.right - (B.right - M.right) * t / 100, hB);
      break;
    case 5: {
      if (t == 0) SlotBitmap(kSlotProp, wP, B.bottom - P.top, P);
      AVFrame* bmp = bitmaps[kSlotProp];
      DrawPhase(kSlotProp, prop, kPaneProp, prop->GetBitmap(), kScale, 0, hP * t / 100, bmp ? bmp->width : 0,
                bmp ? bmp->height : 0);
      break;
    }
    case 4: {
      if (t == 0) SlotBitmap(kSlotMonitor, wV, RectHeight(V), V);
      AVFrame* bmp = bitmaps[kSlotMonitor];
      DrawPhase(kSlotMonitor, monitor, kPaneProp, monitor->GetBitmap(), kScale, 0, 0, bmp ? bmp->width : 0,
                hM + hB * (100 - t) / 100);
      break;
    }
    case 2: {
      const int32_t s = monitor->GetSpaceLeft();
      if (t == 0) SlotBitmap(kSlotMonitor, V.right - M.right, hM, {M.right, V.top, V.right, M.bottom});
      AVFrame* bmp = bitmaps[kSlotMonitor];
      DrawPhase(kSlotMonitor, monitor, kPaneProp, monitor->GetBitmap(), kScale, s + wP * (100 - t) / 100, 0, wV,
                bmp ? bmp->height : 0);
      break;
    }
    case 3:
      if (t == 0) SlotBitmap(kSlotBoard, wP + wV, hB, {M.right, B.top, V.right, B.bottom});
      // The property picture moves right across the board slot from 0 to wV while keeping wP by
      // hB.
      DrawPhase(kSlotBoard, board, kPaneBoard, prop->GetBitmap(), kScale, wV * t / 100, 0, wP, hB);
      break;
    case 1:
      if (t == 0) SlotBitmap(kSlotProp, wP, B.bottom - P.top, {W - wP, P.top, V.right, B.bottom});
      DrawPhase(kSlotProp, prop, kPaneProp, prop->GetBitmap(), kScale, 0, hM * (100 - t) / 100,
                bitmaps[kSlotProp] ? bitmaps[kSlotProp]->width : 0, hP);
      break;
    case 0:
      if (t == 0) SlotBitmap(kSlotBoard, W, hB, {B.left, B.top, V.right, B.bottom});
      DrawPhase(kSlotBoard, board, kPaneBoard, board->GetBitmap(), kScale, 0, 0,
                (V.right - M.right) * t / 100 + B.right, hB);
      break;
    default:
      return kEnd;
  }
  if (!Advance()) return 0;
  // The phases run 6, 5, 4, 2, 3, 1, 0.
  static const int32_t kNext[7] = {-1, 0, 3, 1, 2, 4, 5};
  if (phase == 0) return kEnd;
  phase = kNext[phase];
  return 0;
}

int32_t CViewMainSwitch::Finish() {
  // Every slot bitmap is released; a later Start reallocates them through the t == 0 steps.
  for (int32_t slot = 0; slot < 3; ++slot) FreeSlot(slot);
  phase = 0;
  progress = 0;
  CViewBase* board = main->boardPane;
  CViewBase* prop = main->propPane;
  CViewBase* monitor = main->monitorPane;
  const double a = monitor->GetViewLeft();
  const int32_t d = prop->GetSpaceRight();
  const int32_t W = main->GetWidth(), H = main->GetHeight();
  const int32_t wP = RectWidth(rectP);
  if (W > 0 && H > 0) {
    // In mode 1 the property pane takes the monitor's old view-left a and width wP / W. With W =
    // 1600 and wP = 320 that is 0.2, and the monitor moves right by the same fraction.
    if (mode == 1) {
      prop->SetSpaceLeft(0);
      prop->SetViewLeft(a);
      prop->SetViewWidth((double)wP / W);
      monitor->SetViewLeft(a + (double)wP / W);
      monitor->SetViewWidth(0);
      monitor->SetViewHeight(0);
      prop->UpdateLayout();
      // The board's width fraction is taken from the property pane's new right edge plus its right
      // spacing, so prop must be laid out first.
      board->SetViewWidth((double)(d + prop->GetRect().right) / W);
    } else {
      // In mode 0 the monitor goes back beside the media pane using the rectangles recorded by
      // Start, and the property pane follows the monitor.
      monitor->SetViewLeft((double)rectM.right / W);
      monitor->SetViewWidth((double)RectWidth(rectV) / W);
      monitor->SetViewHeight((double)RectHeight(rectM) / H);
      prop->SetSpaceLeft(d);
      prop->SetViewLeft((double)rectM.right / W + (double)RectWidth(rectV) / W);
      prop->SetViewWidth(0);
      board->SetViewWidth(0);
    }
  }
  board->UpdateLayout();
  if (inst && inst->zoom > 0) main->BoardSetZoom(inst->zoom + 0.0001);
  // Resizing at the current size lays out all panes with the new fractions before everything is
  // redrawn and the layout saved.
  main->Resize(W, H);
  main->SetDirty(true);
  main->RedrawPanes(0xffff, true);
  main->SaveLayout();
  animating = false;
  main->ShowCanvas(true);
  main->RequestCanvasFrame(0);
  return 0;
}
