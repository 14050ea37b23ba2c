/*
 * Draws a video item's picture row: a thumbnail strip bitmap filled by the engine and a waveform
 * band under it. DrawTo fills the rounded band, then calls UpdateStrip. UpdateStrip works out the
 * media window with Window and AlignStart, clears the columns earlier requests painted, asks the
 * engine to render into the strip's middle rows, and draws the audio into its bottom rows through
 * DrawAudioWave and DrawWave. The cached start, end, column count, zoom and reverse state together
 * form the request key. Setting cachedStart and cachedEnd to 0 forces a fresh request on the next
 * update.
 */
#include "board/ViewItemStrip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "board/BoardMath.h"
#include "board/ViewItemVideo.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/PixelKind.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewBaseProp.h"
#include "view/ViewInst.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace qor;

namespace {
constexpr int32_t kErrBusy = (int32_t)0x80100001;
constexpr int32_t kNotAvail = (int32_t)0x80100008;

// Row y of plane 0, stepped by linesize so that row padding is respected.
uint32_t* Row(AVFrame* f, int32_t y) { return reinterpret_cast<uint32_t*>(f->data[0] + (size_t)y * f->linesize[0]); }
}  // namespace

// ---------------------------------------------------------------------------
// Waveform band

CViewItemTmbAudio::CViewItemTmbAudio(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemAudio(video, engineItem, state) {
  CBaseObject::SetName("CViewItemTmbAudio");
}

int32_t CViewItemTmbAudio::DrawWave(AVFrame* frame, int64_t from, int32_t width) {
  if (!frame || frame->width <= 0 || frame->height <= 0 || !inst) return kNotAvail;
  CViewEngn* bridge = Bridge();
  // The waveform data is fetched from the engine only once; later calls reuse waveBlocks.
  if (!waveBlocks && bridge && item) bridge->GetParam(item, QOR_PARAM_WAVE_DATA, nullptr, &waveCount, &waveBlocks);
  if (!waveBlocks) return kNotAvail;
  // Drop the memo so that the picture follows the strip's window.
  cachedScale = -1.0;
  BuildWaveform(frame, frame->height, from);
  // Columns to touch: the requested width, made non-negative and bounded by the frame.
  const int32_t W = std::min(frame->width, std::max(0, width));
  if (wave) {
    for (int32_t y = 0; y < frame->height && y < wave->height; ++y) {
      uint32_t* dst = Row(frame, y);
      const uint32_t* src = Row(wave, y);
      // Only non-zero wave pixels are copied, so the fill colour stays visible between peaks.
      for (int32_t x = 0; x < W && x < wave->width; ++x)
        if (src[x]) dst[x] = src[x];
    }
  }
  const double T = Scale();
  int32_t f = 0, g = 0;
  if (bridge && item) {
    bridge->GetParam(item, QOR_PARAM_FADE_IN, &f, nullptr, nullptr);
    bridge->GetParam(item, QOR_PARAM_FADE_OUT, &g, nullptr, nullptr);
  }
  const int32_t H = frame->height;
  auto column = [&](int32_t x, int32_t rows) {
    for (int32_t y = 0; y < rows && y < H; ++y) Row(frame, y)[x] = waveColor;
  };
  const CViewItemBase* video = GetParentVideo();
  const int64_t vStart = video ? video->GetPosition() : start;
  const int64_t vEnd = video ? video->GetMovieEnd() : GetMovieEnd();
  if (f > 0 && vStart > inst->viewStart) {
    // Ramp width in columns: the fade value times 1000 divided by the scale, capped at W. For
    // example, f = 2 and T = 100 give 20 columns. The ramp is drawn only when the video starts
    // after the view start, that is, when its head is on screen.
    const int32_t n = (int32_t)std::min<double>((double)f * 1000.0 / T, W);
    // Column k is filled from the top for H*(n-k)/n rows, so the ramp falls from full height at
    // the left edge.
    for (int32_t k = 0; k < n; ++k) column(k, (int32_t)((int64_t)H * (n - k) / n));
  }
  if (g > 0 && vEnd < inst->viewEnd) {
    const int32_t n = (int32_t)std::min<double>((double)g * 1000.0 / T, W);
    // The mirror ramp rises toward the right edge and is drawn only when the video's end is before
    // the view end.
    for (int32_t i = 0; i < n; ++i) column(W - n + i, (int32_t)((int64_t)H * i / n));
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Thumbnail strip

CViewItemThumb::CViewItemThumb(CViewItemVideo* video, CViewInst* state) : owner(video), inst(state) {
  // Both frames are reused as targets of FrameGetSubFrame for the thumbnail rows and the waveform
  // rows.
  thumbFrame = av_frame_alloc();
  waveFrame = av_frame_alloc();
}

CViewItemThumb::~CViewItemThumb() {
  delete wave;
  av_frame_free(&thumbFrame);
  av_frame_free(&waveFrame);
  ViewFreeFrame(&strip);
}

SThumbWindow CViewItemThumb::Window(int64_t len, int64_t mid, double zoom, int32_t stripWidth, int64_t cachedStart,
                                    bool sameKey) {
  SThumbWindow w;
  // A zoom that is not positive yields the default window: zero columns and keep false.
  if (!(zoom > 0)) return w;
  w.start = 0;
  w.end = len;
  w.columns = (int32_t)std::min<double>((double)len / zoom, 0x7FFFFFFF);
  // The strip is narrower than the whole media. Take stripWidth*zoom ms centred on mid and clip it
  // to [0, len]. For example, len 100000, zoom 10, width 3000 and mid 50000 give 35000..65000 with
  // 3000 columns.
  if (stripWidth < w.columns) {
    const int64_t S = (int64_t)(stripWidth * zoom);
    w.start = std::max<int64_t>(0, mid - S / 2);
    w.end = std::min<int64_t>(len, mid + S / 2);
    w.columns = (int32_t)std::max<double>(0, (double)(w.end - w.start) / zoom);
    // The cache is kept while the start has moved less than a third of the span, for example under
    // 10000 ms in the case above. This check happens only in the narrow case.
    if (sameKey && std::llabs(w.start - cachedStart) < S / 3) w.keep = true;
  }
  return w;
}

int32_t CViewItemThumb::DrawTo(AVFrame* body, uint32_t fill) {
  if (!body) {
    // A null body drops the cached window so that the next update asks the engine again.
    cachedStart = cachedEnd = 0;
    return 0;
  }
  if (!inst || !owner) return kErrArg;
  color = fill;
  const int32_t H = body->height, W = body->width;
  const int32_t m = CViewItemBase::kLine;
  // The band needs 68 rows; shorter bodies are left untouched.
  if (H < 68 || W <= 0) return 0;
  qorRect band = {0, H + m - 68, W, H - 4};
  FrameFillRoundRect(body, color, &band, kBandRadius);
  if (UpdateStrip() != 0) return kErrBusy;
  if (!strip) return kErrBusy;
  const double T = board::SafeScale(inst->zoom);
  // Offset into the strip in ms: where the item's media in-point lies relative to the strip's
  // start.
  int64_t offsetMs = owner->GetMediaIn() - cachedStart;
  const int64_t L = owner->GetMediaOut() - owner->GetMediaIn();
  // For the first segment of an item that starts before the view, add the part scrolled off
  // screen, taken modulo the media length.
  if (owner->CurrentSegment() == 0 && owner->GetPosition() < inst->viewStart && L > 0)
    offsetMs += (inst->viewStart - owner->GetPosition()) % L;
  int64_t offset = (int64_t)((double)offsetMs / T);
  if (!inst->dragging && inst->frameDuration > 1000) {
    // Snap the offset to whole frames in pixels while not dragging. For example, frameDuration
    // 40000 and T 10 give p = 4, so an offset of 13 becomes 12.
    const int64_t p = (int64_t)((double)inst->frameDuration / T / 1000.0);
    if (p > 1) offset = offset / p * p;
  }
  if (offset < 0) offset = 0;
  // If the offset runs past the strip, n is 0 or less and the loop below copies nothing.
  const int64_t n = std::min<int64_t>(W, strip->width - offset);
  const uint32_t key = color;
  // The band was just filled: an opaque colour lies everywhere but in the
  // corner squares, so between them the pictures are copied as they are.
  const int64_t plainFrom = (key >> 24) == 0xFF ? std::min<int64_t>(kBandRadius, n) : n;
  const int64_t plainTo = std::max<int64_t>(plainFrom, std::min<int64_t>(n, (int64_t)W - kBandRadius));
  // Strip rows m through 63-m map to body rows H-68+r.
  for (int32_t r = m; n > 0 && r <= 63 - m; ++r) {
    const int32_t y = H - 68 + r;
    if (y < 0 || y >= H) continue;
    uint32_t* __restrict dst = Row(body, y);
    const uint32_t* __restrict src = Row(strip, r) + offset;
    // Elsewhere every pixel is written (with itself where the body does not
    // show its own colour) so that the loop runs on whole vectors.
    auto masked = [&](int64_t from, int64_t to) {
      for (int64_t j = from; j < to; ++j) {
        // mask is all ones where the body pixel equals the band colour, so only those pixels take
        // the picture.
        const uint32_t d = dst[j], mask = 0u - (uint32_t)(d == key);
        dst[j] = (src[j] & mask) | (d & ~mask);
      }
    };
    masked(0, plainFrom);
    if (plainTo > plainFrom) memcpy(dst + plainFrom, src + plainFrom, (size_t)(plainTo - plainFrom) * 4);
    masked(plainTo, n);
  }
  return 0;
}

int32_t CViewItemThumb::UpdateStrip() {
  if (!inst || !owner) return kErrArg;
  const int64_t visible = std::max<int64_t>(1, inst->boardWidth);
  // A change of board width, or no strip yet, reallocates the strip and restarts the
  // painted-extent bookkeeping.
  if (visible != cachedWidth || !strip) {
    cachedWidth = visible;
    cachedColumns = 0;
    ViewFreeFrame(&strip);
    // A strip of three visible widths, bounded so that a huge board width
    // cannot ask for an unbounded bitmap.
    const int32_t width = (int32_t)std::min<int64_t>(3 * visible, kMaxStripWidth);
    strip = FrameCreate(width, kStripHeight, AV_PIX_FMT_RGBA, 32);
    if (!strip) return kErrFailed;
    FrameFillRect(strip, color, nullptr);
    filledColor = color;
    paintedExtent = 0;
  }
  CViewEngn* bridge = owner->EngineBridge();
  void* item = owner->GetItem();
  int32_t reverse = 0;
  if (bridge && item) bridge->GetParam(item, QOR_PARAM_UPEND, &reverse, nullptr, nullptr);
  const double zoom = board::SafeScale(inst->zoom);
  // Media ms covered by one thumbnail. Below 1 ms there is no usable spacing, so nothing is
  // requested.
  const int64_t perThumb = (int64_t)(kThumbWidth * zoom);
  if (perThumb < 1) return kNotAvail;
  int64_t in = owner->GetMediaIn();
  int64_t len = owner->GetMediaLength();
  // Picture items span their whole movie duration, starting at 0.
  if (owner->IsPictureItem()) {
    in = 0;
    len = owner->GetMovieDuration();
  }
  // The middle of the view, converted to media time of this item.
  const int64_t mid = (inst->viewStart + inst->viewEnd) / 2 + in - owner->GetPosition();
  const bool sameKey = zoom == cachedZoom && cachedEnd > 0 && reverse == cachedReverse && cachedColumns > 0;
  SThumbWindow w = Window(len, mid, zoom, strip->width, cachedStart, sameKey);
  if (w.keep) return 0;
  // The start is rounded up to a thumbnail boundary so that pictures land on the same columns
  // across requests.
  w.start = AlignStart(w.start, perThumb);
  // The key is unchanged, so the strip already holds these pictures.
  if (w.start == cachedStart && w.end == cachedEnd && w.columns == cachedColumns && zoom == cachedZoom &&
      reverse == cachedReverse)
    return 0;
  cachedStart = w.start;
  cachedEnd = w.end;
  cachedColumns = w.columns;
  cachedZoom = zoom;
  cachedReverse = reverse;
  // Old pictures must not stay under a new window. They lie only in the
  // columns that requests since the last whole fill covered; the rest of
  // the rows still holds the fill colour, unless the colour changed.
  const bool sameColor = color == filledColor;
  const int32_t clearTo = sameColor ? std::min(paintedExtent, strip->width) : strip->width;
  qorRect rows = {0, (kStripHeight - kThumbHeight) / 2, clearTo, (kStripHeight + kThumbHeight) / 2};
  if (clearTo > 0) FrameFillRect(strip, color, &rows);
  if (!sameColor) {
    filledColor = color;
    paintedExtent = 0;
  }
  const int32_t cols = std::max(0, std::min(w.columns, strip->width));
  // The engine may still write the pictures of a request later on.
  paintedExtent = std::max(paintedExtent, cols);
  int32_t rc = kErrFailed;
  if (cols > 0 &&
      FrameGetSubFrame(strip, 0, (kStripHeight - kThumbHeight) / 2, cols, kThumbHeight, thumbFrame) == kOk) {
    record = qorRenderFrame();
    FrameRenderFrameCopy(thumbFrame, &record, true);
    record.viewport[2] = kThumbWidth;
    record.thumbWidth = kThumbWidth;
    record.thumbHeight = kThumbHeight;
    ++requests;
    // The window is packed into one value: end in the upper 32 bits, start in the lower 32.
    rc = bridge && item ? bridge->SetParam(item, QOR_PARAM_THUMB_STRIP, kThumbWidth,
                                           (int64_t)(((uint64_t)w.end << 32) + (uint64_t)w.start), &record, true)
                        : kErrState;
  } else if (cols == 0) {
    rc = 0;
  }
  if (rc != 0) {
    // A failed or refused request clears the cache so that the next call retries.
    cachedStart = cachedEnd = 0;
    return rc;
  }
  if (!owner->HasSoundTrack()) {
    // A video not yet known to have sound is marked as having it once the engine reports a sample
    // rate of at least 1.
    int32_t rate = 0;
    if (bridge && item && bridge->GetParam(item, QOR_PARAM_SAMPLE_RATE, &rate, nullptr, nullptr) == kOk && rate >= 1)
      owner->SetHasSound(true);
  }
  if (owner->HasSoundTrack()) DrawAudioWave();
  return 0;
}

int32_t CViewItemThumb::DrawAudioWave() {
  if (!strip || !owner) return kErrArg;
  // The wave view is created on first use and deleted in the destructor.
  if (!wave) wave = new CViewItemTmbAudio(owner, owner->GetItem(), inst);
  // top = 64 - 16 = 48, so the wave occupies the strip's bottom 16 rows.
  const int32_t top = kStripHeight - (kStripHeight - kThumbHeight) / 2;
  if (FrameGetSubFrame(strip, 0, top, strip->width, kStripHeight - top, waveFrame) != kOk) return kErrArg;
  // The band is cleared to the strip colour before each draw, because DrawWave copies only
  // non-zero pixels.
  FrameFillRect(waveFrame, color, nullptr);
  return wave->DrawWave(waveFrame, cachedStart, strip->width);
}
