/*
 * Draws a sound item's body on the board. DrawBody fills a rounded band, fetches the engine's
 * wave-block list on first use and has BuildWaveform make an RGBA picture of averaged wave values
 * starting at a media time. It copies that picture's non-empty pixels into the band, shades the
 * fade ramps over it and finishes with DrawHeader's icon and name. BuildWaveform keeps its picture
 * while scale, volume, start time, width and the count of ready values all stay the same.
 * ResetThumbnails clears the start and re-reads the blocks, so the next draw builds anew; a failed
 * load replaces all of this with a message body.
 */
#include "board/ViewItemAudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board/ViewBoardTrack.h"
#include "core/BaseList.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "movie/MediaAudio.h"
#include "view/BaseDraw.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
constexpr int32_t kNotAvail = (int32_t)0x80100008;
// Height of the wave picture for bands of 32 pixels or more.
constexpr int32_t kWaveRows = 48;
// Milliseconds added to the media offset at which the waveform starts.
constexpr int64_t kWaveLead = 300;
}  // namespace

CViewItemAudio::CViewItemAudio(CViewBoardTrack* owner, CViewInst* state) : CViewItemEvent(owner, state) {
  InitLook();
  snprintf(iconPath, sizeof(iconPath), "%s", "ui/board/qorTypeAudio.png");
}

CViewItemAudio::CViewItemAudio(CViewItemBase* video, void* engineItem, CViewInst* state)
    : CViewItemEvent(video, engineItem, state) {
  InitLook();
  snprintf(iconPath, sizeof(iconPath), "%s", "ui/board/qorTypeAudio.png");
}

CViewItemAudio::~CViewItemAudio() { ViewFreeFrame(&wave); }

void CViewItemAudio::InitLook() {
  SetName("CViewItemAudio");
  bodyColor = inst ? inst->GetColor("boardMediaAudio", 0xFF104758) : 0xFF104758;
  waveColor = inst ? inst->GetColor("boardMediaAudioWave", 0xFF037881) : 0xFF037881;
}

int32_t CViewItemAudio::OnItemParam(void* engineItem, int32_t, int64_t) {
  // Only a change to this view's own item marks it for redraw; the wave picture is rebuilt only
  // when BuildWaveform's cache test fails.
  if (engineItem && engineItem == item) dirty = true;
  return 0;
}

int32_t CViewItemAudio::ResetThumbnails() {
  // A start of -1 makes the next BuildWaveform's cache test fail on the start time, and the blocks
  // and the ready count are read again.
  waveStart = -1;
  waveBlocks = nullptr;
  if (CViewEngn* bridge = Bridge())
    if (item) bridge->GetParam(item, QOR_PARAM_WAVE_DATA, nullptr, &waveCount, &waveBlocks);
  cacheWidth = 0;
  return 0;
}

bool CViewItemAudio::WaveComplete() {
  CViewEngn* bridge = Bridge();
  if (!bridge || !item) return false;
  int64_t ready = 0;
  void* blocks = nullptr;
  if (bridge->GetParam(item, QOR_PARAM_WAVE_DATA, nullptr, &ready, &blocks) != kOk || !blocks) return false;
  int64_t total = 0;
  auto* list = static_cast<CObjectList<waveData>*>(blocks);
  POSITION pos = list->GetHeadPosition();
  // The item is complete when the ready count reaches the sum of all block counts; for example,
  // blocks of 4000 and 2500 values need 6500 ready.
  while (pos)
    if (waveData* b = list->GetNext(pos)) total += b->count;
  return ready >= total;
}

double CViewItemAudio::GainForPeak(double p) {
  // Written as a negated test so that NaN also gives 0.
  if (!(p >= 0.01)) return 0;
  // The gain scales the peak column to a fixed share of the height: 0.9 above 0.28, 0.4 below
  // 0.12, and 12·p² in between (0.17 to 0.94). For example, p = 0.5 gives gain 1.8 and p = 0.05
  // gives 8.
  if (p > 0.28) return 0.9 / p;
  if (p < 0.12) return 0.4 / p;
  return 12 * p;
}

int32_t CViewItemAudio::BuildWaveform(AVFrame* bitmap, int32_t height, int64_t from) {
  if (!bitmap || !inst) return kErrArg;
  // Volume 60 is used when the engine gives none or a non-finite one; with the factor below, 60
  // doubles the bars.
  float v = 60.0f;
  if (CViewEngn* bridge = Bridge()) {
    float got[2] = {60.0f, 0.0f};
    if (item && bridge->GetParam(item, QOR_PARAM_VOLUME, nullptr, nullptr, got) == kOk && std::isfinite(got[0]))
      v = got[0];
  }
  const double T = Scale();
  // The media pool computes the wave values after the list exists: a
  // picture built before they were all there is built again.
  int64_t ready = waveCount;
  if (CViewEngn* bridge = Bridge())
    if (item) bridge->GetParam(item, QOR_PARAM_WAVE_DATA, nullptr, &ready, nullptr);
  // Every input of the picture must match to keep it, including the count of wave values the pool
  // has computed so far.
  if (wave && cachedScale == T && cachedVolume == v && waveStart == from && wave->width == bitmap->width &&
      ready == waveCount)
    return 0;
  // The keys are stored before building, so a blank picture (no block list yet, or a pixel
  // covering less than one value) counts as built until an input changes.
  waveCount = ready;
  cachedVolume = v;
  cachedScale = T;
  waveStart = from;
  ViewFreeFrame(&wave);
  lastGain = 0;
  // Bands under 32 pixels get a picture exactly as tall (at least 1 row).
  const int32_t rows = height < 32 ? std::max(1, height) : kWaveRows;
  if (bitmap->width <= 0) return 0;
  wave = FrameCreate(bitmap->width, rows, AV_PIX_FMT_RGBA, 32);
  if (!wave) return kErrFailed;
  // Zeroed rows stay transparent; DrawBody skips zero pixels when copying.
  for (int32_t y = 0; y < rows; ++y) memset(wave->data[0] + (size_t)y * wave->linesize[0], 0, (size_t)wave->width * 4);
  const int32_t R = inst->audioRate > 0 ? inst->audioRate : 48000;
  const double perValue = 10000.0 / R;  // ms one value covers
  // T is milliseconds per pixel and perValue milliseconds per wave value, so m values make one
  // column. At 48000 Hz one value covers about 0.208 ms, and T = 10 gives m = 48.
  const int32_t m = (int32_t)(T / perValue);
  auto* list = static_cast<CObjectList<waveData>*>(waveBlocks);
  if (!list || m <= 0) return 0;
  std::vector<double> columns;
  columns.reserve(wave->width);
  double peak = 0, sum = 0;
  int32_t inSum = 0;
  bool begun = false;
  POSITION pos = list->GetHeadPosition();
  while (pos && (int32_t)columns.size() < wave->width) {
    waveData* b = list->GetNext(pos);
    if (!b || !b->first || b->count <= 0) continue;
    // Blocks that end before the start time are passed over whole.
    if (b->start + b->length < from) continue;
    int32_t i = 0;
    if (!begun) {
      begun = true;
      // Only the first block used starts part-way in; later blocks are read from index 0, so
      // columns run on across block borders.
      i = (int32_t)std::max<double>(0, (double)(from - b->start) / perValue);
    }
    for (; i < b->count && (int32_t)columns.size() < wave->width; ++i) {
      sum += b->first[i];
      // Each column is the mean of exactly m values; a last partial group is dropped.
      if (++inSum == m) {
        const double c = sum / m;
        columns.push_back(c);
        peak = std::max(peak, c);
        sum = 0;
        inSum = 0;
      }
    }
  }
  const double k = GainForPeak(peak);
  if (k <= 0) return 0;
  lastGain = k;
  const int32_t H = wave->height;
  // The volume maps -60 to 0, 0 to 1 and 60 to 2 times the bar height.
  const double volume = std::max(0.0, (double)v + 60.0) / 60.0;
  for (size_t x = 0; x < columns.size(); ++x) {
    const double bar = columns[x] * k * H * volume;
    // Bars are clamped to [0, H] and filled from the bottom row upward.
    const int32_t n = (int32_t)std::min<double>(H, std::max(0.0, bar));
    for (int32_t y = H - n; y < H; ++y)
      reinterpret_cast<uint32_t*>(wave->data[0] + (size_t)y * wave->linesize[0])[x] = waveColor;
  }
  return 0;
}

int32_t CViewItemAudio::DrawHeader(AVFrame* bitmap, const qorRect* rect) {
  if (!bitmap || !rect) return kErrArg;
  int32_t x = 8;
  if (AVFrame* icon = LoadPicture(&iconPicture, &iconTried, iconPath)) {
    // The icon is placed 4 pixels in from the band's top-left and only if it fits the bitmap; the
    // name then starts 8 pixels after it.
    qorRect at = {4, rect->top + 4, 4 + icon->width, rect->top + 4 + icon->height};
    if (at.right <= bitmap->width && at.bottom <= bitmap->height) FrameBlend(bitmap, icon, &at);
    x = icon->width + 8;
  }
  const char* name = GetItemName();
  if (*name && inst && inst->painter) {
    qorRect r = {x, rect->top, bitmap->width, std::min(rect->bottom, rect->top + 20)};
    if (r.right - r.left > textSize)
      inst->painter->DrawTextRaw(bitmap, name, &r, 0xFFDDDDDD, 12, (int32_t)0x80000001, nullptr, true);
  }
  return 0;
}

int32_t CViewItemAudio::DrawBody(AVFrame* bitmap) {
  if (!bitmap || bitmap->width <= 0 || !inst) return kNotAvail;
  const int32_t h = bitmap->height, w = bitmap->width;
  // The band is the bitmap's lower rowHeight pixels, inset 4 at top and bottom.
  const int32_t top = h - rowHeight + 4, bottom = top + rowHeight - 8;
  if (top < 0) return kNotAvail;
  qorRect band = {0, top, w, bottom};
  CViewEngn* bridge = Bridge();
  int32_t failed = 0;
  if (bridge && item) bridge->GetParam(item, QOR_PARAM_LOAD_FAILED, &failed, nullptr, nullptr);
  if (failed) {
    FrameFillRoundRect(bitmap, 0xFF0000BB, &band, 4);
    DrawHeader(bitmap, &band);
    if (inst->painter) {
      qorRect t = {band.left, band.top + 8, band.right, band.bottom + 8};
      t.bottom = std::min(t.bottom, h);
      inst->painter->DrawTextRaw(bitmap, inst->GetText("qorLoadFailed", "Load Failed"), &t, 0xFFFFFFFF, 16,
                                 (int32_t)0x80000002, nullptr, true);
    }
    return 0;
  }
  FrameFillRoundRect(bitmap, bodyColor, &band, 4);
  const int64_t L = GetMediaDurationMs();
  int64_t o = 0;
  // The offset into the media is taken within the repeat that the view starts in. For example,
  // with L = 10000, start = 0 and viewStart = 25000, it is 5000 + 300 = 5300. An item starting
  // after the view gives a negative remainder, such as -2000 + 300, which the clamp turns into 0.
  if (L > 0) o = (inst->viewStart - start) % L + kWaveLead;
  // Repeats after the first start their wave at the lead alone.
  if (paintSegment > 0) o = kWaveLead;
  o = std::max<int64_t>(0, o);
  const int64_t from = in + o;
  if (!waveBlocks && bridge && item) bridge->GetParam(item, QOR_PARAM_WAVE_DATA, nullptr, &waveCount, &waveBlocks);
  if (waveBlocks) BuildWaveform(bitmap, h - 4, from);
  const uint32_t bgA = CViewBoardTrack::kColorActive, bgN = CViewBoardTrack::kColorNormal;
  if (wave) {
    // Wave rows are copied from the band's top down, stopping kLine above its bottom.
    for (int32_t y = top, wy = 0; y < bottom - kLine && wy < wave->height && y < h; ++y, ++wy) {
      uint32_t* dst = reinterpret_cast<uint32_t*>(bitmap->data[0] + (size_t)y * bitmap->linesize[0]);
      const uint32_t* src = reinterpret_cast<const uint32_t*>(wave->data[0] + (size_t)wy * wave->linesize[0]);
      for (int32_t x = 0; x < w && x < wave->width; ++x) {
        if (!src[x]) continue;
        // In the top 12 rows, pixels still in a row background colour keep it, so the wave does
        // not paint over what the rounded fill left bare.
        if (y - top < 12 && (dst[x] == bgA || dst[x] == bgN)) continue;
        dst[x] = src[x];
      }
    }
  }
  const double T = Scale();
  const int32_t H = bottom - top;
  // Paints the body colour over the top rows of one column, again sparing background pixels, which
  // hides the wave there.
  auto shade = [&](int32_t x, int32_t rowsDown) {
    for (int32_t y = top; y < top + rowsDown && y < h; ++y) {
      uint32_t* p = reinterpret_cast<uint32_t*>(bitmap->data[0] + (size_t)y * bitmap->linesize[0]) + x;
      if (*p != bgA && *p != bgN) *p = bodyColor;
    }
  };
  int32_t f = 0, g = 0;
  if (bridge && item) {
    bridge->GetParam(item, QOR_PARAM_FADE_IN, &f, nullptr, nullptr);
    bridge->GetParam(item, QOR_PARAM_FADE_OUT, &g, nullptr, nullptr);
  }
  if (f > 0 && start > inst->viewStart) {
    // The fade length times 1000 over T gives the ramp in columns: f = 2 at T = 20 gives 100
    // columns, capped at the width.
    const int32_t n = (int32_t)std::min<double>((double)f * 1000.0 / T, w);
    // The fade-in is drawn only when the item starts inside the view. Column k is covered
    // H·(n−k)/n rows down: full height at the left edge, thinning to the right. For example, with
    // n = 100 and H = 40, column 50 gets 20 rows.
    for (int32_t k = 0; k < n; ++k) shade(k, (int32_t)((int64_t)H * (n - k) / n));
  }
  if (g > 0 && GetMovieEnd() < inst->viewEnd) {
    const int32_t n = (int32_t)std::min<double>((double)g * 1000.0 / T, w);
    // The fade-out mirrors the fade-in: column w−n gets 0 rows, rising toward the right edge, and
    // it is drawn only when the item ends inside the view.
    for (int32_t mcol = w - n; mcol < w; ++mcol) shade(mcol, (int32_t)((int64_t)H * (n + mcol - w) / n));
  }
  // The header comes last so the icon and name lie above the wave and the shading.
  DrawHeader(bitmap, &band);
  return 0;
}
