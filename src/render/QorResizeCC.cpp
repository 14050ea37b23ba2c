/*
 * Converts a decoded picture into a caller-allocated picture of another pixel format and size.
 * Convert picks a libyuv routine for common format pairs, most only at equal sizes. YUV420P to
 * BGRA at another size goes through a cached BGRA frame at the source size and is then scaled.
 * Every other pair goes to General, which keeps one libswscale context keyed on both pictures'
 * sizes and formats and rebuilds it only when one of them changes.
 */
#include "render/QorResizeCC.h"

#include <libyuv.h>

#include "core/PixelKind.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// Pictures below 4 x 4 or without a first plane are rejected up front.
bool TooSmall(const AVFrame* f) { return f->width < 4 || f->height < 4 || !f->data[0]; }

bool SameSize(const AVFrame* a, const AVFrame* b) { return a->width == b->width && a->height == b->height; }

}  // namespace

CQorResizeCC::~CQorResizeCC() {
  sws_freeContext(m_pSwsCtx);
  av_frame_free(&m_pBgra);
}

int32_t CQorResizeCC::YuvToBgra(const AVFrame* src, AVFrame* dst) {
  // BT.601 for the 625- and 525-line colour spaces (and 0), BT.709 for
  // everything else, unspecified included.
  const int cs = src->colorspace;
  const libyuv::YuvConstants* m = (cs == AVCOL_SPC_RGB || cs == AVCOL_SPC_BT470BG || cs == AVCOL_SPC_SMPTE170M)
                                      ? &libyuv::kYuvI601Constants
                                      : &libyuv::kYuvH709Constants;
  if (SameSize(src, dst)) {
    // libyuv's ARGB is B, G, R, A in memory, the layout of AV_PIX_FMT_BGRA, so the output goes
    // straight into the destination.
    libyuv::I420ToARGBMatrix(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2],
                             src->linesize[2], dst->data[0], dst->linesize[0], m, src->width, src->height);
    return qor::kOk;
  }
  // The intermediate frame is reallocated only when the source size changes; the destination's
  // size plays no part.
  if (!m_pBgra || m_pBgra->width != src->width || m_pBgra->height != src->height) {
    av_frame_free(&m_pBgra);
    m_pBgra = av_frame_alloc();
    if (!m_pBgra) return qor::kErrFailed;
    m_pBgra->format = AV_PIX_FMT_BGRA;
    m_pBgra->width = src->width;
    m_pBgra->height = src->height;
    if (av_frame_get_buffer(m_pBgra, 32) < 0) {
      av_frame_free(&m_pBgra);
      return qor::kErrFailed;
    }
  }
  libyuv::I420ToARGBMatrix(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2],
                           src->linesize[2], m_pBgra->data[0], m_pBgra->linesize[0], m, src->width, src->height);
  // Nearest-pixel scaling from the intermediate frame to the destination size.
  libyuv::ARGBScale(m_pBgra->data[0], m_pBgra->linesize[0], src->width, src->height, dst->data[0], dst->linesize[0],
                    dst->width, dst->height, libyuv::kFilterNone);
  return qor::kOk;
}

int32_t CQorResizeCC::General(const AVFrame* src, AVFrame* dst) {
  // The six values key the context: any change frees it and a new one is built below. Example:
  // frames switching from 1280 x 720 to 1920 x 1080 add one to m_nContextsMade.
  if (src->width != m_nSrcWidth || src->height != m_nSrcHeight || src->format != m_nSrcFormat ||
      dst->width != m_nDstWidth || dst->height != m_nDstHeight || dst->format != m_nDstFormat) {
    m_nSrcWidth = src->width;
    m_nSrcHeight = src->height;
    m_nSrcFormat = src->format;
    m_nDstWidth = dst->width;
    m_nDstHeight = dst->height;
    m_nDstFormat = dst->format;
    sws_freeContext(m_pSwsCtx);
    m_pSwsCtx = nullptr;
  }
  if (!m_pSwsCtx) {
    m_pSwsCtx = sws_getContext(m_nSrcWidth, m_nSrcHeight, (AVPixelFormat)m_nSrcFormat, m_nDstWidth, m_nDstHeight,
                               (AVPixelFormat)m_nDstFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_pSwsCtx) return qor::kErrFailed;
    ++m_nContextsMade;
  }
  // Bilinear scaling; any positive row count counts as success.
  int rows = sws_scale(m_pSwsCtx, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
  FrameCopyColorProps(src, dst);
  return rows > 0 ? qor::kOk : qor::kErrFailed;
}

int32_t CQorResizeCC::Convert(const AVFrame* src, AVFrame* dst) {
  if (!src || !dst || TooSmall(src) || TooSmall(dst)) return qor::kErrArg;
  const int sf = src->format, df = dst->format;
  // The rows that work at the destination's size take a source of that
  // size; another size goes to libswscale, which scales.
  const bool same = SameSize(src, dst);
  const int w = dst->width, h = dst->height;
  // Taken at any size; YuvToBgra does the scaling.
  if (sf == AV_PIX_FMT_YUV420P && df == AV_PIX_FMT_BGRA) return YuvToBgra(src, dst);
  // Pairs with a same-size condition fall through to libswscale when sizes differ, for example
  // NV12 640 x 480 to YUV420P 320 x 240.
  if (sf == AV_PIX_FMT_NV12 && df == AV_PIX_FMT_YUV420P && same) {
    libyuv::NV12ToI420(src->data[0], src->linesize[0], src->data[1], src->linesize[1], dst->data[0], dst->linesize[0],
                       dst->data[1], dst->linesize[1], dst->data[2], dst->linesize[2], w, h);
    return qor::kOk;
  }
  if (sf == AV_PIX_FMT_BGRA && df == AV_PIX_FMT_NV12 && same) {
    libyuv::ARGBToNV12(src->data[0], src->linesize[0], dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1],
                       w, h);
    return qor::kOk;
  }
  if (sf == AV_PIX_FMT_RGBA && df == AV_PIX_FMT_BGRA && same) {
    // libyuv's ABGR is RGBA in memory order, so this swaps red and blue.
    libyuv::ABGRToARGB(src->data[0], src->linesize[0], dst->data[0], dst->linesize[0], w, h);
    return qor::kOk;
  }
  if (sf == AV_PIX_FMT_YUV444P && df == AV_PIX_FMT_NV12 && same) {
    libyuv::I444ToNV12(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2], src->linesize[2],
                       dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1], w, h);
    return qor::kOk;
  }
  // BGRA to BGRA only scales, so any pair of sizes works.
  if (sf == AV_PIX_FMT_BGRA && df == AV_PIX_FMT_BGRA) {
    libyuv::ARGBScale(src->data[0], src->linesize[0], src->width, src->height, dst->data[0], dst->linesize[0], w, h,
                      libyuv::kFilterNone);
    return qor::kOk;
  }
  if (sf == AV_PIX_FMT_BGRA && df == AV_PIX_FMT_YUV420P && same) {
    libyuv::ARGBToI420(src->data[0], src->linesize[0], dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1],
                       dst->data[2], dst->linesize[2], w, h);
    return qor::kOk;
  }
  if (sf == AV_PIX_FMT_YUV420P && df == AV_PIX_FMT_YUV420P) {
    libyuv::I420Scale(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2], src->linesize[2],
                      src->width, src->height, dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1],
                      dst->data[2], dst->linesize[2], w, h, libyuv::kFilterNone);
    return qor::kOk;
  }
  return General(src, dst);
}
