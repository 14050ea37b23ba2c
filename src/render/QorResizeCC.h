// The render libraries' picture converter: turns one decoded picture into
// another of a given pixel format and size. The frequent pairs run through
// libyuv (BGRA favoured, nearest-pixel scaling); every other pair goes
// through a libswscale context kept between calls.
#pragma once
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

struct SwsContext;

class CQorResizeCC {
 public:
  CQorResizeCC() = default;
  virtual ~CQorResizeCC();
  CQorResizeCC(const CQorResizeCC&) = delete;
  CQorResizeCC& operator=(const CQorResizeCC&) = delete;

  // Fills `dst` (format, size and buffers set by the caller) from `src`.
  // 0; 0x80100004 when a picture is missing or narrower or lower than 4
  // pixels; 0x80100001 when libswscale cannot convert the pair.
  virtual int32_t Convert(const AVFrame* src, AVFrame* dst);

  // Number of libswscale contexts made so far.
  int32_t GetContextsMade() const { return m_nContextsMade; }

 private:
  int32_t YuvToBgra(const AVFrame* src, AVFrame* dst);
  int32_t General(const AVFrame* src, AVFrame* dst);

  SwsContext* m_pSwsCtx = nullptr;
  int32_t m_nSrcWidth = 0;
  int32_t m_nSrcHeight = 0;
  int32_t m_nSrcFormat = -1;
  int32_t m_nDstWidth = 0;
  int32_t m_nDstHeight = 0;
  int32_t m_nDstFormat = -1;
  AVFrame* m_pBgra = nullptr;  // YUV420P converted at the source's size before scaling
  int32_t m_nContextsMade = 0;
};
