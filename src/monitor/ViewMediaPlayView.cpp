/*
 * Shows a preview panel below a media tile, with a picture area, a trim bar and two editable time
 * fields. OnTimer drives the panel from timer events. Code 1 unrolls the panel over ten steps and
 * then switches to code 3, which redraws a frame every 10 ms. Code 2 builds the thumbnail strip.
 * Tiles in lists of media type 52 or above are drawn by the movie canvas (DrawEngineFrame); other
 * tiles use decoded frames under FrameLock (DrawPlayFrame). The trim range lives in the tile's
 * mediaBeg and mediaEnd. Mouse drags on the markers, the time fields, and the cut and import
 * buttons all read and write it.
 */
#include "monitor/ViewMediaPlayView.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegAudioDec.h"
#include "media/FFMpegVideoDec.h"
#include "medialib/Media.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaList.h"
#include "monitor/ViewEditTxtTime.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "view/BaseDraw.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

constexpr int32_t kErrMissing = (int32_t)0x80100001;
constexpr int32_t kErrArgument = (int32_t)0x80100004;
constexpr int32_t kErrNone = (int32_t)0x80100008;
constexpr int32_t kNothing = (int32_t)0x80000002;

// View IDs of the panel's buttons, matched in OnChildEvent.
constexpr int32_t kBtnClose = 0x10007030;
constexpr int32_t kBtnCut = 0x10007031;
constexpr int32_t kBtnImport = 0x10007032;
constexpr int32_t kBtnInfo = 0x10007033;
// The main view hands this event to the view it carries (OnDelayedEvent).
constexpr int32_t kEvDelayedClose = 0x50000005;

constexpr uint32_t kBlack = 0xff000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

CViewEvent* RootOf(CViewInst* inst) { return inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr; }

// Serial of the panel now open, so that a late answer (the save dialog)
// never reaches a panel closed meanwhile.
int32_t g_openSerial = 0;

}  // namespace

// Each panel takes a fresh serial, so g_openSerial always names the newest panel.
CViewMediaPlayView::CViewMediaPlayView(CViewInst* inst) : CViewMediaPlayItem(inst) {
  SetName("CViewMediaPlayView");
  serial = ++g_openSerial;
}

CViewMediaPlayView::~CViewMediaPlayView() {
  // The decode thread ends before any part of the panel goes.
  if (thread) thread->Stop();
  // If the root's mouse capture points at one of this panel's time fields, it is cleared before
  // the panel goes.
  if (CViewEvent* root = RootOf(inst)) {
    if (root->captureView && (root->captureView == (CViewBase*)begField || root->captureView == (CViewBase*)endField))
      root->captureView = nullptr;
  }
  av_frame_free(&stripBitmap);
  FreeFrameView(&pictureFrame);
  FreeFrameView(&infoFrame);
  av_frame_free(&enginePicture);
  av_frame_free(&rotateBuffer);
  av_frame_free(&playMark);
  av_frame_free(&pauseMark);
  delete pictureScaler;
  // Bumping the counter for the newest panel makes a pending save-dialog callback see a different
  // serial and return without acting.
  if (g_openSerial == serial) ++g_openSerial;
}

// av_frame_free also sets *frame to null, so a view that is already freed is skipped on the next
// call.
void CViewMediaPlayView::FreeFrameView(AVFrame** frame) {
  // A view of the panel bitmap owns no buffer.
  if (frame && *frame) {
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) (*frame)->data[i] = nullptr;
    av_frame_free(frame);
  }
}

// ---- Geometry ----------------------------------------------------------------------

bool CViewMediaPlayView::HitTest(int32_t x, int32_t y) {
  // screenRect is in window pixels, whereas barRect, pictureRect and the markers are relative to
  // the panel's top-left corner.
  return x >= screenRect.left && x < screenRect.right && y >= screenRect.top && y < screenRect.bottom;
}

int32_t CViewMediaPlayView::GetScreenTop(CViewBaseProp*) { return screenRect.top; }
int32_t CViewMediaPlayView::GetScreenLeft(CViewBaseProp*) { return screenRect.left; }

// The bar is 24 px high and sits 8 px above the top of the last child, or 26 px above the bottom
// when there are no children. The label row lies 20 to 2 px above the bar, and the content ends 22
// px above it. Example with height 300 and no children: lastTop 274, bar 242..266, labels
// 222..240, content 2..220.
int32_t CViewMediaPlayView::Relayout() {
  CViewMediaPlayItem::Relayout();
  const int32_t w = GetWidth();
  int32_t lastTop = GetHeight() - 26;
  if (CViewBase* last = children.GetCount() > 0 ? children.GetTail() : nullptr) lastTop = last->GetRect().top;
  const int32_t y = lastTop - 24 - 8;
  barRect = {8, y, w - 8, y + 24};
  begLabel = endLabel = {0, y - 20, w - 8, y - 2};
  contentRect = {2, 2, w - 2, y - 22};
  SetStripWidth(w);
  return 0;
}

// ---- Loading -----------------------------------------------------------------------

int32_t CViewMediaPlayView::CreateChild(CJsonNode* node) {
  const char* key = node ? node->m_pName : nullptr;
  if (key && (std::strcmp(key, "viewEditTimeBeg") == 0 || std::strcmp(key, "viewEditTimeEnd") == 0)) {
    CViewEditTxtTime* field = new CViewEditTxtTime(inst);
    field->Create(this, node);
    return 0;
  }
  return CViewMediaPlayItem::CreateChild(node);
}

// The panel is created under its owner, or under the root's media pane when it has none. The time
// fields are then looked up by name. The play and pause icons are decoded to 48 x 48 RGBA; an icon
// that can't be read stays null, and DrawMark then skips it.
int32_t CViewMediaPlayView::LoadJsonFile(const char* path, int32_t) {
  if (!path || !inst || !inst->resources) return kErrMissing;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) {
    QLOG_INFO("It read json file %s error.", path);
    return kErrMissing;
  }
  CRellJson doc;
  if (doc.Parse((const char*)data, size) != 0 || !doc.GetRoot()) {
    QLOG_INFO("It parse json file %s error.", path);
    return kErrMissing;
  }
  CJsonNode* node = doc.GetRoot()->FindNode("viewMediaPlay", false);
  if (!node) return kErrMissing;
  CViewEvent* root = RootOf(inst);
  CViewBase* pane = owner ? static_cast<CViewBase*>(owner) : (root ? root->mediaPane : nullptr);
  Create(pane, node);
  begField = dynamic_cast<CViewEditTxtTime*>(FindByName("viewEditTimeBeg"));
  endField = dynamic_cast<CViewEditTxtTime*>(FindByName("viewEditTimeEnd"));
  for (int i = 0; i < 2; ++i) {
    const char* file = i == 0 ? "res/ui/media/qorViewPlay.png" : "res/ui/media/qorViewPause.png";
    uint8_t* bytes = nullptr;
    const int32_t n = inst->resources->ReadResource(file, &bytes);
    if (n <= 0 || !bytes) continue;
    CFFMpegVideoDec dec(nullptr);
    (i == 0 ? playMark : pauseMark) = dec.DecodeImage(bytes, n, 0, AV_PIX_FMT_RGBA, 48, 48);
  }
  return 0;
}

// ---- Open and close ------------------------------------------------------------------

void CViewMediaPlayView::PlaceMarkers() {
  // By default the markers sit at the two ends of the bar. Marker x is 8 + bw * time / tile
  // duration, where 8 equals barRect.left as set by Relayout. Example: bw 384, duration 10000,
  // mediaBeg 2500 gives x = 8 + 96 = 104. The end marker lies just left of its x.
  begMarker = {barRect.left, barRect.top, barRect.left + 2, barRect.bottom};
  endMarker = {barRect.right - 2, barRect.top, barRect.right, barRect.bottom};
  CViewMediaItem* tile = GetTile();
  if (!tile || duration <= 0 || tile->duration <= 0) return;
  const int32_t bw = barRect.right - barRect.left;
  if (tile->mediaBeg > 0) {
    const int32_t x = 8 + (int32_t)(bw * tile->mediaBeg / tile->duration);
    begMarker = {x, barRect.top, x + 2, barRect.bottom};
  }
  if (tile->mediaEnd > 0) {
    const int32_t x = 8 + (int32_t)(bw * tile->mediaEnd / tile->duration);
    endMarker = {x - 2, barRect.top, x, barRect.bottom};
  }
}

int32_t CViewMediaPlayView::Open(CViewMediaItem* tile, bool info) {
  if (!tile) return kErrArgument;
  Relayout();
  // With pictureRect and the video size cleared, the next DrawPlayFrame fits the picture area
  // again for the new media.
  pictureRect = {0, 0, 0, 0};
  videoWidth = videoHeight = 0;
  FreeFrameView(&pictureFrame);
  av_frame_free(&rotateBuffer);
  CViewMediaPlayItem::Open(tile, info);
  if (bitmap) FrameFillRect(bitmap, kBlack, &contentRect);
  // Under the tile; a panel that would pass the list's right edge ends there.
  const int32_t w = GetWidth(), h = GetHeight();
  // Without a list, the tile's own rectangle gives the position unchanged.
  int32_t left = tile->GetRect().left, top = tile->GetRect().bottom;
  if (CViewMediaList* list = tile->list) {
    const int32_t listLeft = list->GetScreenLeft();
    left += listLeft;
    if (left + w > listLeft + list->GetWidth()) left = listLeft + list->GetWidth() - w;
    // A list narrower than the panel: it starts at the window's left edge
    // rather than outside the window.
    if (left < 0) left = 0;
    // Vertically, the panel goes under the tile's bottom edge, offset by the list's screen top and
    // header and reduced by its scroll.
    top = list->GetScreenTop() + list->headerHeight + tile->GetRect().bottom - list->GetScroll();
  }
  screenRect = {left, top, left + w, top + h};
  SetDirty(true);
  if (inst && inst->painter) inst->painter->PresentOverlay(&screenRect, nullptr);
  if (bitmap) {
    DrawBackground();
    DrawChildren();
    qorRect all = {0, 0, w, h};
    FrameDrawRect(bitmap, &all, 0xff888888, 1);
  }
  if (stripBitmap) FrameFillRect(stripBitmap, kBlack, nullptr);
  // Only tiles with item type 1 or 2 set the duration here.
  if (tile->itemType == 1 || tile->itemType == 2) duration = tile->duration;
  PlaceMarkers();
  // openStep 0 restarts the unrolling animation of timer code 1.
  openStep = 0;
  stripComplete = false;
  lastActivity = TimeGetTick();
  dragMode = 0;
  infoMode = false;
  wasPlaying = false;
  infoMode = info;
  if (info) Pause();
  // Indexed by item type. Types 2..7 take a named colour from the instance, with GetColorFill() as
  // the fallback; any other type keeps the dark default.
  static const char* const kColors[] = {nullptr,
                                        nullptr,
                                        "boardMediaAudio",
                                        "boardMediaImage",
                                        "boardMediaSubtt",
                                        "boardMediaFilter",
                                        "boardMediaEffect",
                                        "boardMediaVideo"};
  fillColor = 0xFF1B1B1C;
  if (tile->itemType >= 2 && tile->itemType <= 7 && inst)
    fillColor = inst->GetColor(kColors[tile->itemType], GetColorFill());
  return 0;
}

int32_t CViewMediaPlayView::Close() { return CViewMediaPlayItem::Close(); }

// ---- Timer -------------------------------------------------------------------------

void CViewMediaPlayView::PostTick(int32_t code, int32_t delay) {
  // The tick returns to OnTimer as `code` after `delay` ms.
  if (inst) inst->PostEvent(kEvTimer, code, 0, nullptr, delay);
}

int32_t CViewMediaPlayView::PresentPanel(int32_t height) {
  if (!bitmap || !inst || !inst->mainView) return kErrNone;
  // A height below the bitmap's height presents only the top rows (at least one) through a
  // sub-frame view. FreeFrameView releases that view afterwards and leaves the bitmap itself
  // alone.
  if (height >= bitmap->height) return inst->mainView->PresentView(this, bitmap);
  AVFrame* part = av_frame_alloc();
  if (!part) return kErrNone;
  FrameGetSubFrame(bitmap, 0, 0, bitmap->width, std::max(1, height), part);
  const int32_t r = inst->mainView->PresentView(this, part);
  FreeFrameView(&part);
  return r;
}

int32_t CViewMediaPlayView::OnTimer(int32_t code, int64_t) {
  CViewEvent* root = RootOf(inst);
  // Ticks for a panel that is no longer the root's preview player are ignored, and they are not
  // rescheduled.
  if (root && root->previewPlayer != this) return 0;
  CViewMediaItem* tile = GetTile();
  if (code == 1) {
    // Step n presents n tenths of the height; for example step 3 of a 300 px panel shows 90 rows.
    // From step 10 on, the next tick is code 3.
    ++openStep;
    DrawPlayFrame(0);
    PresentPanel(GetHeight() * openStep / 10);
    PostTick(openStep < 10 ? 1 : 3, 10);
    return 0;
  }
  if (code == 2) return BuildStripBitmap();
  if (code != 3) return 0;
  int32_t r = 0;
  const int32_t listType = tile && tile->list ? tile->list->GetMediaType() : 0;
  // Lists below media type 52 play decoded frames at the player's time. The other lists are paced
  // against the wall clock here.
  if (listType < 52) {
    r = DrawPlayFrame(GetPlayTime());
  } else {
    const int64_t start = inst ? inst->previewStart : 0;
    int64_t position = requestedPos;
    // Past the end of the preview range, playback wraps to its start and the clock restarts.
    if (position > start + duration) {
      position = start;
      requestedPos = start;
      startTick = TimeGetTick();
    }
    // A position ahead of the time elapsed since startTick waits 10 ms without drawing.
    if (position - start > (int64_t)(int32_t)(TimeGetTick() - startTick)) {
      PostTick(3, 10);
      return kNothing;
    }
    r = DrawEngineFrame(position);
    // Advances by one frame duration in ms; for example 40000 µs gives 40 ms.
    requestedPos = position + (inst ? inst->frameDuration : 40000) / 1000;
  }
  // The fields follow the tile's range, and the visible ones are drawn over the bitmap before it
  // is presented.
  if (tile && begField && endField) {
    begField->SetTimeValue(tile->mediaBeg);
    endField->SetTimeValue(tile->mediaEnd);
    for (CViewEditTxtTime* f : {begField, endField})
      if (f->IsShow()) f->DrawTo(bitmap, nullptr);
  }
  if (r == 0) PresentPanel(GetHeight());
  // Code 3 reschedules itself on every pass that gets this far, whether the draw succeeded or not.
  PostTick(3, 10);
  return 0;
}

// ---- Drawing -----------------------------------------------------------------------

void CViewMediaPlayView::DrawMark(AVFrame* mark) {
  if (!mark || !pictureFrame) return;
  // Centres the mark inside pictureRect.
  qorRect at = {pictureRect.left + (pictureRect.right - pictureRect.left - mark->width) / 2,
                pictureRect.top + (pictureRect.bottom - pictureRect.top - mark->height) / 2, 0, 0};
  at.right = at.left + mark->width;
  at.bottom = at.top + mark->height;
  FrameBlend(bitmap, mark, &at);
}

// Fits the video into contentRect, keeping its aspect ratio and swapping its sides for 90 and 270
// degrees. Example with a 400 x 200 content area: 1920 x 1080 is narrower (384000 < 432000), so
// the width becomes 200 * 1920 / 1080 = 355 and the picture is inset (400 - 355) / 2 = 22 px. 2560
// x 1080 gets height 168 and is inset 16 px from the top.
int32_t CViewMediaPlayView::DrawPlayFrame(int64_t time) {
  if (!bitmap) return kErrNone;
  if (infoMode) return ShowMediaInfo();
  if (pictureRect.right <= pictureRect.left || (!pictureFrame && !audioOnly)) {
    qorRect r = contentRect;
    if (videoWidth > 0 && videoHeight > 0) {
      int32_t vw = videoWidth.load(), vh = videoHeight.load();
      if (rotation == 90 || rotation == 270) std::swap(vw, vh);
      const int32_t cw = contentRect.right - contentRect.left, ch = contentRect.bottom - contentRect.top;
      if ((int64_t)vw * ch > (int64_t)vh * cw) {
        const int32_t h = (int32_t)((int64_t)cw * vh / vw);
        r.top = contentRect.top + (ch - h) / 2;
        r.bottom = r.top + h;
      } else {
        const int32_t w = (int32_t)((int64_t)ch * vw / vh);
        r.left = contentRect.left + (cw - w) / 2;
        r.right = r.left + w;
      }
      // pictureFrame is a view onto the panel bitmap inside r, so the scaler writes pixels
      // straight into the panel.
      FreeFrameView(&pictureFrame);
      pictureFrame = av_frame_alloc();
      if (pictureFrame) FrameGetSubFrameRect(bitmap, &r, pictureFrame);
    }
    pictureRect = r;
  }
  const int64_t t = duration <= 0 ? 0 : time;
  AVFrame* picture = nullptr;
  {
    // The frame from GetFrameForTime belongs to the player's frame store, so the lock is held for
    // as long as it is read.
    CAutoLock lock(&FrameLock());
    picture = GetFrameForTime(t);
    if (picture && pictureFrame) {
      if (!pictureScaler) pictureScaler = new CFFMpegResizeCC(nullptr);
      if (rotation != 90 && rotation != 180 && rotation != 270) {
        pictureScaler->Convert(picture, pictureFrame);
      } else {
        // For 90 and 270 degrees the picture is first scaled into a buffer with swapped sides and
        // then rotated into the view. The buffer is rebuilt whenever those sides change.
        const bool swap = rotation != 180;
        const int32_t bw = swap ? pictureFrame->height : pictureFrame->width;
        const int32_t bh = swap ? pictureFrame->width : pictureFrame->height;
        if (rotateBuffer && (rotateBuffer->width != bw || rotateBuffer->height != bh)) av_frame_free(&rotateBuffer);
        if (!rotateBuffer) rotateBuffer = FrameCreate(bw, bh, AV_PIX_FMT_RGBA, 32);
        if (rotateBuffer && pictureScaler->Convert(picture, rotateBuffer) == 0)
          FrameRotate(rotateBuffer, pictureFrame, rotation.load());
      }
    }
  }
  // The play glyph shows while paused and the pause glyph while playing, and only within
  // kActivityMs of the last pointer activity.
  if (duration > 0 && (picture || audioOnly) && (int32_t)(TimeGetTick() - lastActivity) < kActivityMs)
    DrawMark(paused ? playMark : pauseMark);
  // Past the end, or with nothing to show, the trim bar is left as it was.
  if (time > duration || (!picture && !audioOnly)) return 0;
  // The area under the bar, plus 2 px on each side, is cleared with the tile's colour before the
  // strip and markers are drawn.
  qorRect around = {barRect.left - 2, barRect.top - 2, barRect.right + 2, barRect.bottom + 2};
  FrameFillRect(bitmap, fillColor, &around);
  if (!stripComplete) BuildStripBitmap();
  DrawTrimBar(t);
  return 0;
}

// Asks the movie canvas to render the time `position` (targetTexture 0), scales the canvas's
// preview bitmap into enginePicture and blends the result into pictureRect. A failed request
// returns kNothing, so OnTimer does not present that frame.
int32_t CViewMediaPlayView::DrawEngineFrame(int64_t position) {
  if (!bitmap) return kErrNone;
  if (infoMode) return ShowMediaInfo();
  CViewEvent* root = RootOf(inst);
  CViewMovie* movie = root ? dynamic_cast<CViewMovie*>(root->monitorPane) : nullptr;
  CViewMovieCvs* canvas = movie ? movie->Canvas() : nullptr;
  if (!canvas) return kNothing;
  renderFrame.targetTexture = 0;
  renderFrame.time = position;
  if (canvas->RequestDraw(&renderFrame) != 0) return kNothing;
  if (pictureRect.right <= pictureRect.left) pictureRect = contentRect;
  const int32_t pw = pictureRect.right - pictureRect.left, ph = pictureRect.bottom - pictureRect.top;
  if (!enginePicture || enginePicture->width != pw) {
    av_frame_free(&enginePicture);
    enginePicture = FrameCreate(pw, ph, AV_PIX_FMT_RGBA, 32);
  }
  if (!pictureScaler) pictureScaler = new CFFMpegResizeCC(nullptr);
  if (AVFrame* shot = canvas->GetPreviewBitmap())
    if (enginePicture) pictureScaler->Convert(shot, enginePicture);
  if (!stripBitmap) BuildStripBitmap();
  // For engine previews the strip has no thumbnails, only the tile's colour.
  if (stripBitmap) FrameFillRect(stripBitmap, fillColor, nullptr);
  const int64_t d = duration > 0 ? duration.load() : 1;
  const int64_t head = inst ? inst->playPos : 0;
  // The playhead is the position relative to the play head, wrapped into 0..d-1; the double modulo
  // keeps it non-negative. Example: d 5000, position 1000, head 3000 gives (-2000 % 5000 + 5000) %
  // 5000 = 3000.
  DrawTrimBar(((position - head) % d + d) % d);
  if (enginePicture) FrameBlend(bitmap, enginePicture, &pictureRect);
  return 0;
}

int32_t CViewMediaPlayView::BuildStripBitmap() {
  const int32_t bw = barRect.right - barRect.left, bh = barRect.bottom - barRect.top;
  if (bw <= 0 || bh <= 0) return kErrMissing;
  if (!stripBitmap) {
    stripBitmap = FrameCreate(bw, bh, AV_PIX_FMT_RGBA, 32);
    if (!stripBitmap) return kErrMissing;
    // crop_left and crop_top record where the strip sits in the panel.
    stripBitmap->crop_left = barRect.left;
    stripBitmap->crop_top = barRect.top;
  }
  // Without thumbnails the call returns an error and stripComplete stays false, so DrawPlayFrame
  // tries again on its next draw.
  if (GetStripCount() <= 0) {
    if (audioOnly) FrameFillRect(stripBitmap, fillColor, nullptr);
    qorRect all = {0, 0, bw, bh};
    FrameDrawRect(stripBitmap, &all, 0xffaaaaaa, 1);
    return kErrMissing;
  }
  // Example: a 384 px bar with 64 px cells gives 6 cells; over 12000 of duration each cell is 2000
  // apart.
  const int32_t n = std::max(1, bw / stripCellWidth);
  const int64_t total = source ? source->GetDuration() : duration.load();
  const int64_t step = total / n;
  int64_t lastUsed = 0;
  int32_t i = 0;
  {
    CAutoLock lock(&FrameLock());
    // Stops at the first thumbnail not yet available, or at a cell that would reach the panel's
    // right edge.
    for (; (i + 1) * stripCellWidth <= bw && barRect.left + (i + 1) * stripCellWidth < GetWidth(); ++i) {
      AVFrame* cell = GetStripFrame(i * step);
      if (!cell) break;
      qorRect at = {i * stripCellWidth, 0, (i + 1) * stripCellWidth, stripCellHeight};
      FrameOverlay(stripBitmap, cell, &at);
      lastUsed = cell->pts;
    }
  }
  // Halves red, green and blue to darken the strip; alpha is untouched.
  for (int32_t y = 0; y < bh; ++y) {
    uint8_t* row = stripBitmap->data[0] + (size_t)y * stripBitmap->linesize[0];
    for (int32_t x = 0; x < bw; ++x) {
      row[x * 4] >>= 1;
      row[x * 4 + 1] >>= 1;
      row[x * 4 + 2] >>= 1;
    }
  }
  // Rebuilt on each draw until the pictures reach the strip's end, or the
  // player has fetched all there are (a file with few key frames).
  stripComplete = lastUsed * 2 >= (int64_t)i * step || IsStripDone();
  qorRect all = {0, 0, bw, bh};
  FrameDrawRect(stripBitmap, &all, 0xffaaaaaa, 1);
  return 0;
}

int32_t CViewMediaPlayView::DrawTrimBar(int64_t time) {
  if (!bitmap) return kErrNone;
  if (stripBitmap) {
    qorRect at = {barRect.left, barRect.top, barRect.right, barRect.bottom};
    FrameOverlay(bitmap, stripBitmap, &at);
  }
  // The white frame spans from the begin marker to the end marker, clipped to the panel's width.
  qorRect frame = {begMarker.left - 2, barRect.top - 2, endMarker.right + 2, barRect.bottom + 2};
  frame.left = std::max(0, frame.left);
  frame.right = std::min(GetWidth(), frame.right);
  FrameDrawRect(bitmap, &frame, kWhite, 2);
  const int64_t d = duration;
  const int32_t sw = barRect.right - barRect.left;
  if (time > 0 && d > 0) {
    // Example: sw 384, d 10000, time 2500 gives x = 8 + 96 = 104. The column has dark pixels in
    // its top and bottom two rows and white pixels between them.
    const int32_t x = barRect.left + (int32_t)(std::min(time, d) * sw / d);
    const int32_t x1 = std::min(x, GetWidth() - 1);
    for (int32_t y = barRect.top; y < barRect.bottom; ++y) {
      const bool edge = y < barRect.top + 2 || y >= barRect.bottom - 2;
      uint32_t* px = (uint32_t*)(bitmap->data[0] + (size_t)y * bitmap->linesize[0]) + x1;
      *px = edge ? 0xff111111 : kWhite;
    }
  }
  CViewMediaItem* tile = GetTile();
  if (!tile || tile->mediaType > 13 || (tile->itemType != 1 && tile->itemType != 2) || d <= 0) return 0;
  // An unset end (below 1) is written back into the tile as the full duration.
  if (tile->mediaEnd < 1) tile->mediaEnd = d;
  const int64_t beg = tile->mediaBeg, end = tile->mediaEnd;
  const int32_t fw = 90;
  int32_t bl, el;
  // When the range is wider than half the duration, both labels sit inside it. Otherwise each
  // label moves outside its marker, except a begin in the first quarter or an end in the last
  // quarter.
  if (end - beg > d / 2) {
    bl = begMarker.left;
    el = endMarker.right - fw;
  } else {
    bl = beg < d / 4 ? begMarker.left : begMarker.left - fw;
    el = end > d * 3 / 4 ? endMarker.right - fw : endMarker.right;
  }
  // Overlapping labels are pushed fw + 8 apart. Example: fw 90, bl 100, el 150 with the end past
  // the middle gives bl = 150 - 98 = 52.
  if (bl + fw > el && el + fw > bl) {
    if (end > d / 2)
      bl = el - fw - 8;
    else
      el = bl + fw + 8;
  }
  begLabel = {bl, begLabel.top, bl + fw, begLabel.bottom};
  endLabel = {el, endLabel.top, el + fw, endLabel.bottom};
  // The fields are moved over the labels, so a field opened for editing appears where its time is
  // drawn.
  if (begField) begField->SetPosition(begLabel.left, begLabel.top, fw, begLabel.bottom - begLabel.top);
  if (endField) endField->SetPosition(endLabel.left, endLabel.top, fw, endLabel.bottom - endLabel.top);
  qorRect row = {8, begLabel.top, GetWidth() - 8, begLabel.bottom};
  FrameFillRect(bitmap, 0xff1b1b1c, &row);
  if (inst && inst->painter) {
    const int32_t fus = inst->frameDuration > 0 ? inst->frameDuration : 40000;
    for (int i = 0; i < 2; ++i) {
      const int64_t ms = i == 0 ? beg : end;
      char text[48];
      // Same text as FormatTime, but the hours are taken straight from ms.
      snprintf(text, sizeof(text), "%02d:%02d:%02d-%02d", (int)(ms / 3600000), (int)(ms / 60000 % 60),
               (int)(ms / 1000 % 60), (int)(ms % 1000 * 1000 / fus + 1));
      qorRect r = i == 0 ? begLabel : endLabel;
      r.left = std::max(0, r.left);
      r.right = std::min(GetWidth(), r.right);
      inst->painter->DrawAsciiText(bitmap, text, &r, 0xffcccccc, 16, i == 0 ? 1 : 4, nullptr);
    }
  }
  return 0;
}

int32_t CViewMediaPlayView::ShowMediaInfo() {
  if (!bitmap) return kErrNone;
  FrameFillRect(bitmap, kBlack, &contentRect);
  if (!inst || !inst->painter) return 0;
  std::vector<std::string> lines;
  std::vector<int32_t> gaps;
  char buf[512];
  // Each line keeps the gap in pixels added above it; every row is 20 px high.
  auto add = [&](int32_t gap) {
    lines.emplace_back(buf);
    gaps.push_back(gap);
  };
  if (videoDec) {
    if (AVCodecContext* c = videoDec->GetCodecContext()) {
      if (c->codec && c->codec->name) {
        snprintf(buf, sizeof(buf), "视频: %s", c->codec->name);
        add(0);
      }
    }
    snprintf(buf, sizeof(buf), "尺寸: %d x %d   %d`", videoDec->GetWidth(), videoDec->GetHeight(), rotation.load());
    add(0);
    if (AVStream* st = source ? source->GetStream(0, 0) : nullptr) {
      if (st->avg_frame_rate.den > 0) {
        snprintf(buf, sizeof(buf), "帧率: %.2f (fps)", av_q2d(st->avg_frame_rate));
        add(0);
      }
      snprintf(buf, sizeof(buf), "码率: %lld (bps)", (long long)st->codecpar->bit_rate);
      add(0);
    }
  }
  if (audioDec && source) {
    // Each audio track is read by switching the source to it, and track 0 is restored afterwards.
    const int32_t tracks = std::max(1, source->GetAudioTrackCount());
    for (int32_t i = 0; i < tracks; ++i) {
      if (tracks > 1) source->SetAudioTrack(i);
      AVStream* st = source->GetStream(1, 0);
      const AVCodecDescriptor* desc = st ? avcodec_descriptor_get(st->codecpar->codec_id) : nullptr;
      if (desc && desc->name)
        snprintf(buf, sizeof(buf), "音频: %s. % 2d / % 2d", desc->name, i, tracks);
      else
        snprintf(buf, sizeof(buf), "音频. %d.   % 2d / % 2d", st ? (int)st->codecpar->codec_id : 0, i, tracks);
      add(4);
      snprintf(buf, sizeof(buf), "格式: %d X %d", st ? st->codecpar->sample_rate : 0,
               st ? st->codecpar->ch_layout.nb_channels : 0);
      add(0);
      snprintf(buf, sizeof(buf), "码率: %lld (bps)", st ? (long long)st->codecpar->bit_rate : 0LL);
      add(0);
    }
    if (tracks > 1) source->SetAudioTrack(0);
  }
  const int64_t d = duration;
  // The duration shows the leftover milliseconds, not a frame number.
  snprintf(buf, sizeof(buf), "时长: %02d:%02d:%02d-%lld", (int)(d / 3600000), (int)(d / 60000 % 60),
           (int)(d / 1000 % 60), (long long)(d % 1000));
  add(4);
  int32_t y = contentRect.top + 4;
  for (size_t i = 0; i < lines.size(); ++i) {
    y += gaps[i];
    qorRect r = {contentRect.left + 4, y, contentRect.right - 4, y + 20};
    inst->painter->DrawTextRaw(bitmap, lines[i].c_str(), &r, 0xffdddddd, 16, 1, nullptr, true);
    y += 20;
  }
  CViewMediaItem* tile = GetTile();
  std::string name;
  if (tile) {
    const int32_t listType = tile->list ? tile->list->GetMediaType() : 0;
    // Lists above type 51 show the tile's name. Other lists show the file name after the last
    // slash or backslash.
    if (listType > 51) {
      name = tile->name;
    } else {
      const size_t cut = tile->mediaFile.find_last_of("/\\");
      name = cut == std::string::npos ? tile->mediaFile : tile->mediaFile.substr(cut + 1);
    }
  }
  if (!name.empty()) {
    snprintf(buf, sizeof(buf), "文件: %s", name.c_str());
    qorRect r = {contentRect.left + 4, y, contentRect.right - 4, std::min(contentRect.bottom, y + 96)};
    inst->painter->DrawTextRaw(bitmap, buf, &r, 0xffdddddd, 16, 1 | 8, nullptr, true);
  }
  return 0;
}

// ---- Input -------------------------------------------------------------------------

void CViewMediaPlayView::SeekToBar(int32_t x) {
  // x is clamped into the bar before it becomes a time; for example x 200 on a bar 8..392 with
  // duration 10000 seeks to 192 * 10000 / 384 = 5000.
  const int32_t bw = barRect.right - barRect.left;
  if (bw <= 0 || duration <= 0) return;
  const int32_t cx = std::max(barRect.left, std::min(barRect.right, x));
  Seek((int64_t)(cx - barRect.left) * duration / bw);
}

int32_t CViewMediaPlayView::OnLButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A press outside the panel asks the owner to close the preview.
  if (!HitTest(x, y)) {
    if (owner) owner->ClosePreview();
    return kErrMissing;
  }
  const int32_t px = x - screenRect.left, py = y - screenRect.top;
  if (InRect(px, py, pictureRect) && !infoMode) {
    if (paused)
      Play(-1);
    else
      Pause();
    return 0;
  }
  if (InRect(px, py, barRect)) {
    CViewMediaItem* tile = GetTile();
    if (!tile) return kErrNone;
    // While the pointer is over a marker (dragMode is set by OnMouseMove), a press starts a drag
    // instead of a seek. Engine lists never seek from the bar.
    if (dragMode != 0) return 0;
    if ((tile->list ? tile->list->GetMediaType() : 0) < 52) SeekToBar(px);
    return 0;
  }
  lastActivity = TimeGetTick();
  DispatchMouse(kMouseLDown, x, y, flags, extra);
  return 0;
}

int32_t CViewMediaPlayView::OnRButtonDown(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!HitTest(x, y)) {
    if (owner) owner->ClosePreview();
    return kErrMissing;
  }
  DispatchMouse(kMouseRDown, x, y, flags, extra);
  return 0;
}

int32_t CViewMediaPlayView::OnMouseMove(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!HitTest(x, y)) return kErrMissing;
  const int32_t px = x - screenRect.left, py = y - screenRect.top;
  if (InRect(px, py, pictureRect)) lastActivity = TimeGetTick();
  CViewMediaItem* tile = GetTile();
  const int32_t bw = barRect.right - barRect.left;
  // Bit 0 of flags, or the instance's drag state, counts as the button being held.
  const bool held = (flags & 1) != 0 || (inst && inst->dragging);
  if (dragMode != 0 && held && tile && bw > 0) {
    // The begin marker stays at or right of the bar's left edge and more than 8 px before the end
    // marker. The end marker stays at or left of the bar's right edge and more than 8 px after the
    // begin marker. Positions are turned into ms with the panel's duration.
    if (dragMode == 4 && px >= barRect.left && px + 8 < endMarker.left) {
      begMarker.left = px;
      begMarker.right = px + 2;
      tile->mediaBeg = (int64_t)(begMarker.left - barRect.left) * duration / bw;
    } else if (dragMode == 6 && px <= barRect.right && px > begMarker.left + 8) {
      endMarker.left = px - 2;
      endMarker.right = px;
      tile->mediaEnd = (int64_t)(endMarker.right - barRect.left) * duration / bw;
    }
    return 0;
  }
  CViewEvent* root = RootOf(inst);
  // Hover zones are the markers widened by 2 px on each side. Entering one sets cursor kind 7 and
  // the drag mode: 4 for the begin marker, 6 for the end marker.
  qorRect beg = {begMarker.left - 2, begMarker.top, begMarker.right + 2, begMarker.bottom};
  qorRect end = {endMarker.left - 2, endMarker.top, endMarker.right + 2, endMarker.bottom};
  if (InRect(px, py, beg)) {
    if (root) root->SetCursor(nullptr, 7, 0);
    dragMode = 4;
  } else if (InRect(px, py, end)) {
    if (root) root->SetCursor(nullptr, 7, 0);
    dragMode = 6;
  } else {
    // The cursor is reset only when the pointer leaves a marker zone.
    if (root && dragMode != 0) root->SetCursor(nullptr, 0, 0);
    dragMode = 0;
  }
  DispatchMouse(kMouseMove, x, y, flags, extra);
  return 0;
}

int32_t CViewMediaPlayView::OnLButtonUp(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!HitTest(x, y)) return kErrMissing;
  const int32_t px = x - screenRect.left;
  if (dragMode != 0) {
    // Releasing after a marker drag seeks to the release point.
    SeekToBar(px);
  } else {
    lastActivity = TimeGetTick();
  }
  dragMode = 0;
  DispatchMouse(kMouseLUp, x, y, flags, extra);
  return 0;
}

// ---- Buttons and fields --------------------------------------------------------------

int32_t CViewMediaPlayView::QuickCut() {
  CViewMediaItem* tile = GetTile();
  if (!tile || (tile->itemType != 1 && tile->itemType != 2)) return kErrNone;
  // The range is captured now, so later edits don't change what the dialog saves. An unset end
  // means the whole duration.
  const int64_t beg = tile->mediaBeg;
  const int64_t end = tile->mediaEnd > 0 ? tile->mediaEnd : duration.load();
  Pause();
  CViewEvent* root = RootOf(inst);
  if (!root) return kErrMissing;
  char proposed[256];
  snprintf(proposed, sizeof(proposed), "qor_%lld.mp4", (long long)time(nullptr));
  const int32_t mine = serial;
  CViewMediaPlayView* self = this;
  // The dialog answers later, on the interface thread; by then the panel
  // may have been closed.
  return root->FileDialogAsync(1, false, true, proposed, 256,
                               [root, self, mine, beg, end](int32_t rc, const char* path) {
                                 if (rc != 0 || !path || !*path) return;
                                 // The segment is saved only if this panel is still the preview
                                 // player and still the newest panel opened.
                                 if (root->previewPlayer != self || g_openSerial != mine) return;
                                 self->SaveSegment(beg, end, path);
                               });
}

int32_t CViewMediaPlayView::Import() {
  CViewMediaItem* tile = GetTile();
  if (!tile || !tile->list || !tile->list->addToBoard) return kErrNone;
  // The media file is used when set; otherwise the tile's json file.
  const std::string& path = tile->mediaFile.empty() ? tile->jsonFile : tile->mediaFile;
  // The list's board hook gives the engine the range (settings 53 and 54)
  // before it adds the media at the play head.
  if (tile->list->addToBoard(tile->list->addToBoardUser, path.c_str(), tile->itemType, tile->mediaBeg,
                             tile->mediaEnd) != 0)
    return kErrMissing;
  // Closes only after the board has accepted the media.
  RequestClose();
  return 0;
}

void CViewMediaPlayView::RequestClose() {
  // The close goes through the main view as kEvDelayedClose and reaches OnDelayedEvent later,
  // rather than happening inside the current handler.
  if (inst) inst->PostEvent(kEvDelayedClose, kBtnClose, 0, this, 0);
}

int32_t CViewMediaPlayView::OnDelayedEvent(int32_t value, int64_t, void*) {
  if (value == kBtnClose && owner) owner->ClosePreview();
  return 0;
}

void CViewMediaPlayView::ToggleInfo() {
  // The play state is remembered only on the way into the info page.
  if (!infoMode) wasPlaying = !paused;
  infoMode = !infoMode;
  if (bitmap) FrameFillRect(bitmap, kBlack, &contentRect);
  if (infoMode) {
    Pause();
  } else {
    // Leaving the info page clears pictureRect, so the next draw fits the picture area again.
    // Playback resumes only if it was running before.
    pictureRect = {0, 0, 0, 0};
    if (wasPlaying && duration > 0) Play(-1);
  }
}

int32_t CViewMediaPlayView::OnChildEvent(CViewBase* sender, int32_t code) {
  // Buttons act on mouse-up only.
  if (code != kMouseLUp || !sender) return 0;
  switch (sender->GetViewID()) {
    case kBtnCut:
      return QuickCut();
    case kBtnImport:
      return Import();
    case kBtnClose:
      RequestClose();
      return 0;
    case kBtnInfo:
      ToggleInfo();
      return 0;
    default:
      return 0;
  }
}

int32_t CViewMediaPlayView::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  CViewEditTxtTime* field = dynamic_cast<CViewEditTxtTime*>(sender);
  // Kind 15 redraws that child into the bitmap and presents the whole panel.
  if (kind == 15) {
    if (sender) sender->DrawTo(bitmap, nullptr);
    return PresentPanel(GetHeight());
  }
  if (kind != 7 || !field) return 0;
  CViewMediaItem* tile = GetTile();
  // The field reports a confirmed edit with a value above 0.
  if (value > 0 && tile) {
    const int64_t t = field->ParseTime();
    if (t >= 0) {
      if (field == begField)
        tile->mediaBeg = t;
      else if (field == endField)
        tile->mediaEnd = t;
      PlaceMarkers();
    }
  }
  // Whether the edit was confirmed or dropped, the field hides and releases the mouse capture.
  field->SetShow(false);
  if (CViewEvent* root = RootOf(inst))
    if (root->captureView == field) root->captureView = nullptr;
  return 0;
}
