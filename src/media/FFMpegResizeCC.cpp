/*
 * Fills a caller-allocated frame from another frame, choosing a path from the pair of pixel
 * formats and whether the sizes match. YUV420P to RGBA or BGRA goes through libyuv, with the
 * matrix chosen from the source's colorspace. At other sizes that path converts into a kept
 * intermediate frame at the source size and then scales it. A few equal-size pairs and same-format
 * RGBA or YUV420P scaling also call libyuv directly. Every other pair goes to a libswscale
 * context, which stays cached until a size or format changes. FrameScale makes a new frame and
 * fills it with a converter that exists only for that call.
 */
#include "media/FFMpegResizeCC.h"

#include <libyuv.h>

#include "core/FrameDraw.h"
#include "core/PixelKind.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// A frame the converter can work on: present, at least 4 x 4, and with every
// plane its pixel format has.
bool FrameUsable(const AVFrame* f) {
  // A frame of 3 x 100, for example, is refused, as is a null one.
  if (f == nullptr || f->width < 4 || f->height < 4) return false;
  int planes = av_pix_fmt_count_planes((AVPixelFormat)f->format);
  // A format libavutil does not know has no plane count, so only the first data pointer is
  // checked.
  if (planes <= 0) return f->data[0] != nullptr;
  for (int i = 0; i < planes && i < AV_NUM_DATA_POINTERS; i++)
    if (f->data[i] == nullptr) return false;
  return true;
}

// BT.601 for sources tagged RGB, BT.470BG or SMPTE 170M; BT.709 for every
// other tag, unspecified included. Both are limited-range matrices.
bool UsesBt601(const AVFrame* src) {
  return src->colorspace == AVCOL_SPC_RGB || src->colorspace == AVCOL_SPC_BT470BG ||
         src->colorspace == AVCOL_SPC_SMPTE170M;
}

// The shared signature of libyuv's I420 and H420 to RGB converters: three source planes with their
// strides, then the destination and its stride, width and height.
typedef int (*YuvToRgbFn)(const uint8_t*, int, const uint8_t*, int, const uint8_t*, int, uint8_t*, int, int, int);

// libyuv names layouts after 32-bit words: its "ABGR" is R, G, B, A in memory
// (AV_PIX_FMT_RGBA) and its "ARGB" is B, G, R, A (AV_PIX_FMT_BGRA).
YuvToRgbFn PickYuvToRgb(const AVFrame* src, bool toRgba) {
  if (UsesBt601(src)) return toRgba ? libyuv::I420ToABGR : libyuv::I420ToARGB;
  return toRgba ? libyuv::H420ToABGR : libyuv::H420ToARGB;
}

bool SameSize(const AVFrame* a, const AVFrame* b) { return a->width == b->width && a->height == b->height; }

}  // namespace

CBaseResizeCC::CBaseResizeCC(CBaseInst* inst) : CBaseObject(inst) { SetName("CBaseResizeCC"); }

CBaseResizeCC::~CBaseResizeCC() {}

int32_t CBaseResizeCC::Convert(AVFrame*, AVFrame*) { return 0; }

CFFMpegResizeCC::CFFMpegResizeCC(CBaseInst* inst)
    : CBaseResizeCC(inst),
      m_pSwsCtx(nullptr),
      m_nSrcWidth(0),
      m_nSrcHeight(0),
      m_nSrcFormat(-1),
      m_nDstWidth(0),
      m_nDstHeight(0),
      m_nDstFormat(-1),
      m_pRgbFrame(nullptr) {
  SetName("CFFMpegResizeCC");
}

CFFMpegResizeCC::~CFFMpegResizeCC() {
  sws_freeContext(m_pSwsCtx);
  av_frame_free(&m_pRgbFrame);
}

int32_t CFFMpegResizeCC::Convert(AVFrame* src, AVFrame* dst) {
  if (!FrameUsable(src) || !FrameUsable(dst)) return qor::kErrArg;

  const int sf = src->format;
  const int df = dst->format;
  // This pair is checked before the size test because ConvertYuvToRgb handles both the equal-size
  // and the scaled case.
  if (sf == AV_PIX_FMT_YUV420P && (df == AV_PIX_FMT_BGRA || df == AV_PIX_FMT_RGBA)) return ConvertYuvToRgb(src, dst);

  // The libyuv calls in this block convert without scaling, so they are used only at equal sizes.
  // Other sizes fall through to the scalers or to libswscale.
  if (SameSize(src, dst)) {
    const int w = src->width, h = src->height;
    if (sf == AV_PIX_FMT_NV12 && df == AV_PIX_FMT_YUV420P) {
      libyuv::NV12ToI420(src->data[0], src->linesize[0], src->data[1], src->linesize[1], dst->data[0], dst->linesize[0],
                         dst->data[1], dst->linesize[1], dst->data[2], dst->linesize[2], w, h);
      return 0;
    }
    if (sf == AV_PIX_FMT_RGBA && df == AV_PIX_FMT_YUV420P) {
      // libyuv's ABGR is R, G, B, A in memory, which is the layout of AV_PIX_FMT_RGBA.
      libyuv::ABGRToI420(src->data[0], src->linesize[0], dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1],
                         dst->data[2], dst->linesize[2], w, h);
      return 0;
    }
    if (sf == AV_PIX_FMT_RGBA && df == AV_PIX_FMT_NV12) {
      libyuv::ABGRToNV12(src->data[0], src->linesize[0], dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1],
                         w, h);
      return 0;
    }
    if (sf == AV_PIX_FMT_YUV444P && df == AV_PIX_FMT_NV12) {
      libyuv::I444ToNV12(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2], src->linesize[2],
                         dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1], w, h);
      return 0;
    }
  }

  // The bilinear scale treats each pixel as four bytes, so the channel order passes through
  // unchanged.
  if (sf == AV_PIX_FMT_RGBA && df == AV_PIX_FMT_RGBA) {
    libyuv::ARGBScale(src->data[0], src->linesize[0], src->width, src->height, dst->data[0], dst->linesize[0],
                      dst->width, dst->height, libyuv::kFilterBilinear);
    return 0;
  }
  if (sf == AV_PIX_FMT_YUV420P && df == AV_PIX_FMT_YUV420P) {
    libyuv::I420Scale(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2], src->linesize[2],
                      src->width, src->height, dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1],
                      dst->data[2], dst->linesize[2], dst->width, dst->height, libyuv::kFilterBilinear);
    return 0;
  }
  // Everything not matched above ends here, for example NV12 to YUV420P at different sizes.
  return ConvertSws(src, dst);
}

// YUV420P to RGBA or BGRA: a straight colour conversion at equal sizes;
// otherwise a conversion at the source size into the kept intermediate frame,
// then an RGB scale with linear interpolation in both directions.
int32_t CFFMpegResizeCC::ConvertYuvToRgb(AVFrame* src, AVFrame* dst) {
  const bool toRgba = dst->format == AV_PIX_FMT_RGBA;
  YuvToRgbFn convert = PickYuvToRgb(src, toRgba);

  if (SameSize(src, dst)) {
    convert(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2], src->linesize[2],
            dst->data[0], dst->linesize[0], src->width, src->height);
    return 0;
  }

  // The intermediate frame is rebuilt only when it is missing or when the source size or output
  // format changes. For example, repeated 1920 x 1080 sources scaled to 640 x 360 RGBA reuse one
  // 1920 x 1080 RGBA frame.
  if (m_pRgbFrame == nullptr || m_pRgbFrame->width != src->width || m_pRgbFrame->height != src->height ||
      m_pRgbFrame->format != dst->format) {
    av_frame_free(&m_pRgbFrame);
    m_pRgbFrame = av_frame_alloc();
    if (m_pRgbFrame == nullptr) return qor::kErrFailed;
    m_pRgbFrame->format = dst->format;
    m_pRgbFrame->width = src->width;
    m_pRgbFrame->height = src->height;
    // On allocation failure the frame is freed, so the next call tries again instead of using a
    // frame without buffers.
    if (av_frame_get_buffer(m_pRgbFrame, 32) < 0) {
      av_frame_free(&m_pRgbFrame);
      return qor::kErrFailed;
    }
  }
  convert(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2], src->linesize[2],
          m_pRgbFrame->data[0], m_pRgbFrame->linesize[0], src->width, src->height);
  // The scale reads the intermediate frame at the source size and writes straight into dst at
  // dst's size.
  libyuv::ARGBScale(m_pRgbFrame->data[0], m_pRgbFrame->linesize[0], src->width, src->height, dst->data[0],
                    dst->linesize[0], dst->width, dst->height, libyuv::kFilterBilinear);
  return 0;
}

// Every other pair through libswscale; the context is rebuilt only when a
// side's size or format changes.
int32_t CFFMpegResizeCC::ConvertSws(AVFrame* src, AVFrame* dst) {
  // The first call always rebuilds: the stored sizes start at 0, and FrameUsable only lets through
  // frames of at least 4 x 4.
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
  if (m_pSwsCtx == nullptr) {
    m_pSwsCtx = sws_getContext(src->width, src->height, (AVPixelFormat)src->format, dst->width, dst->height,
                               (AVPixelFormat)dst->format, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (m_pSwsCtx == nullptr) return qor::kErrFailed;
  }
  // sws_scale returns the number of output lines written, so 0 or a negative value means nothing
  // was converted.
  int lines = sws_scale(m_pSwsCtx, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
  // Only this path calls FrameCopyColorProps; the libyuv paths leave dst's colour fields as the
  // caller set them.
  FrameCopyColorProps(src, dst);
  return lines > 0 ? 0 : qor::kErrFailed;
}

AVFrame* FrameScale(AVFrame* source, int32_t width, int32_t height, int32_t format) {
  AVFrame* f = FrameCreate(width, height, format, 32);
  if (f == nullptr) return nullptr;
  // A converter local to this call, so no libswscale context or intermediate frame outlives it.
  CFFMpegResizeCC resize(nullptr);
  if (resize.Convert(source, f) != 0) av_frame_free(&f);  // no frame of undefined pixels
  return f;
}
