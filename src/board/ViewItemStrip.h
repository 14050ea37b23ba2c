// The picture row of a video item view: one strip bitmap three visible
// widths wide and 64 rows high whose middle 32 rows the media-source pool
// fills with thumbnails (48 x 32 each, one every 48 pixels of board time),
// and whose bottom 16 rows show the media's waveform. The strip is asked
// for again only when its key (window, column count, zoom, reverse state)
// changes or the visible middle has travelled a third of its span; the
// visible part is copied into the item's body where the body still shows
// its own colour. Nothing here decodes media.
#pragma once
#include <cstdint>

#include "board/ViewItemAudio.h"
#include "core/QorRecords.h"

class CViewInst;
class CViewItemVideo;

// The waveform band of a video's strip: an audio view bound to the video's
// engine item that draws into a frame of the strip.
class CViewItemTmbAudio : public CViewItemAudio {
 public:
  CViewItemTmbAudio(CViewItemBase* video, void* item, CViewInst* inst);
  // Draws the waveform starting at media time `from` and the fade ramps;
  // 0x80100008 without waveform data.
  virtual int32_t DrawWave(AVFrame* frame, int64_t from, int32_t width);
};

// The media window a strip request covers.
struct SThumbWindow {
  int64_t start = 0, end = 0;
  int32_t columns = 0;
  bool keep = false;  // the cached strip still serves
};

class CViewItemThumb {
 public:
  static constexpr int32_t kThumbWidth = 48;
  static constexpr int32_t kThumbHeight = 32;
  static constexpr int32_t kStripHeight = 64;
  // Corner radius of the band the pictures lie on.
  static constexpr int32_t kBandRadius = 4;
  // Widest strip kept (three visible widths of a very wide board).
  static constexpr int32_t kMaxStripWidth = 3 * 8192;

  CViewItemThumb(CViewItemVideo* owner, CViewInst* inst);
  ~CViewItemThumb();

  // Draws the thumbnail rows into the bottom 68 rows of the body frame;
  // a null frame drops the cached window. 0, or 0x80100001 when the strip
  // could not be brought up to date.
  int32_t DrawTo(AVFrame* body, uint32_t color);
  // 0 when current or refreshed, 0x80100008 when a thumbnail would cover
  // less than one ms, else the engine's answer.
  int32_t UpdateStrip();
  int32_t DrawAudioWave();

  // The window of a strip `stripWidth` columns wide for media of `len` ms
  // with the visible middle at media time `mid` (ms per pixel `zoom`),
  // given the cached start; `sameKey` says zoom, reverse state and column
  // count of the cache still hold.
  static SThumbWindow Window(int64_t len, int64_t mid, double zoom, int32_t stripWidth, int64_t cachedStart,
                             bool sameKey);
  // Rounds a start up to a whole thumbnail of `perThumb` ms.
  static int64_t AlignStart(int64_t start, int64_t perThumb) {
    return perThumb > 0 ? (start + perThumb - 1) / perThumb * perThumb : start;
  }

  AVFrame* GetStrip() const { return strip; }
  int64_t GetCachedStart() const { return cachedStart; }
  int64_t GetCachedEnd() const { return cachedEnd; }
  int32_t GetCachedColumns() const { return cachedColumns; }
  int32_t GetRequestCount() const { return requests; }
  const qorRenderFrame& GetRecord() const { return record; }

 private:
  CViewItemVideo* owner;
  CViewInst* inst;
  qorRenderFrame record;
  AVFrame* strip = nullptr;
  AVFrame* thumbFrame = nullptr;
  AVFrame* waveFrame = nullptr;
  CViewItemTmbAudio* wave = nullptr;
  uint32_t color = 0xFF444444;
  int64_t cachedWidth = -1;
  int64_t cachedStart = 0, cachedEnd = 0;
  int32_t cachedColumns = 0;
  double cachedZoom = 0;
  int32_t cachedReverse = 0;
  int32_t requests = 0;
  // The colour the thumbnail rows were last filled with as a whole, and
  // how many columns from the left pictures may have been written into
  // since (beyond them the rows hold that colour).
  uint32_t filledColor = 0;
  int32_t paintedExtent = 0;
};
