/*
 * Maps the program's pixel kinds to FFmpeg pixel formats and back through one table, and builds
 * hardware tests, bit depths and colour-property copies on that mapping. Both lookups scan kKinds
 * in order and stop at the first match. A kind or format missing from the table comes back as
 * AV_PIX_FMT_NONE or QOR_PIX_NONE. Hardware pictures are resolved to their software format through
 * the AVHWFramesContext behind a frames reference. FrameRenderFrameCopy moves the shared fields
 * between an AVFrame and a qorRenderFrame, deriving kind and full range on the way in and the
 * format on the way out.
 */
#include "core/PixelKind.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace {

// One table row; a kind and a format count as a pair only through this entry.
struct KindEntry {
  int32_t kind;
  AVPixelFormat fmt;
};

// Kind <-> pixel format, matched by symbol.
const KindEntry kKinds[] = {
    {QOR_PIX_YUV420P, AV_PIX_FMT_YUV420P},
    {QOR_PIX_NV12, AV_PIX_FMT_NV12},
    {QOR_PIX_YUVJ420P, AV_PIX_FMT_YUVJ420P},
    {QOR_PIX_YUV444P, AV_PIX_FMT_YUV444P},
    {QOR_PIX_YUVJ444P, AV_PIX_FMT_YUVJ444P},
    {QOR_PIX_YUV420P10, AV_PIX_FMT_YUV420P10LE},
    {QOR_PIX_YUV420P12, AV_PIX_FMT_YUV420P12LE},
    {QOR_PIX_RGBA, AV_PIX_FMT_RGBA},
    {QOR_PIX_BGRA, AV_PIX_FMT_BGRA},
    {QOR_PIX_RGB24, AV_PIX_FMT_RGB24},
    {QOR_PIX_BGR24, AV_PIX_FMT_BGR24},
    {QOR_PIX_YUV420P16, AV_PIX_FMT_YUV420P16LE},
    {QOR_PIX_YUV444P16, AV_PIX_FMT_YUV444P16LE},
    {QOR_PIX_YUV444P10, AV_PIX_FMT_YUV444P10LE},
    {QOR_PIX_CUDA, AV_PIX_FMT_CUDA},
    {QOR_PIX_P010, AV_PIX_FMT_P010LE},
    {QOR_PIX_P016, AV_PIX_FMT_P016LE},
    {QOR_PIX_D3D11, AV_PIX_FMT_D3D11},
};

// Only the two YUVJ formats count as full range here; a YUV frame whose color_range field says
// full is not treated as such.
bool IsFullRangeFmt(int32_t fmt) { return fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ444P; }

// Only these four packed RGB formats count; FrameCopyColorProps uses this to drop a YUV colour
// space on RGB targets.
bool IsRgbFmt(int32_t fmt) {
  return fmt == AV_PIX_FMT_RGB24 || fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_BGR24 || fmt == AV_PIX_FMT_RGBA;
}

int32_t DepthOfFmt(int32_t fmt) {
  // Depth of component 0: for example 10 for YUV420P10LE and P010LE, 8 for NV12; -1 when FFmpeg
  // has no descriptor for the value.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)fmt);
  return desc ? desc->comp[0].depth : -1;
}

}  // namespace

// The result is 0 even for an unknown kind, so callers must test the written format. The range is
// written only for kinds 3 and 6 and is otherwise left alone, which lets a caller pre-seed it.
int32_t PixKindToFmt(int32_t kind, int32_t* fmt, int32_t* range) {
  int32_t out = AV_PIX_FMT_NONE;
  for (const KindEntry& e : kKinds) {
    if (e.kind == kind) {
      out = e.fmt;
      break;
    }
  }
  if (fmt) *fmt = out;
  if (range && (kind == QOR_PIX_YUVJ420P || kind == QOR_PIX_YUVJ444P)) *range = QOR_COLOR_RANGE_FULL;
  return 0;
}

// AV_PIX_FMT_NONE is skipped before the scan and yields kind 0, like any format outside the table.
int32_t PixFmtToKind(int32_t fmt, int32_t* kind, int32_t* range) {
  int32_t out = QOR_PIX_NONE;
  if (fmt != AV_PIX_FMT_NONE) {
    for (const KindEntry& e : kKinds) {
      if (e.fmt == fmt) {
        out = e.kind;
        break;
      }
    }
  }
  if (kind) *kind = out;
  if (range && IsFullRangeFmt(fmt)) *range = QOR_COLOR_RANGE_FULL;
  return 0;
}

bool PixFmtIsHw(int32_t fmt) {
  // Every hardware surface format (CUDA, QSV, D3D11, VAAPI, Vulkan, ...)
  // carries FFmpeg's hardware-acceleration flag.
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)fmt);
  return desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

// Kind 119 maps to AV_PIX_FMT_CUDA, which is flagged as hardware. An unknown kind maps to
// AV_PIX_FMT_NONE, which has no descriptor, so the answer is false.
bool PixKindIsHw(int32_t kind) {
  int32_t fmt = AV_PIX_FMT_NONE;
  PixKindToFmt(kind, &fmt, nullptr);
  return PixFmtIsHw(fmt);
}

int32_t HwFramesGetSwFormat(const AVBufferRef* framesRef) {
  if (!framesRef || !framesRef->data) return -1;
  const AVHWFramesContext* ctx = reinterpret_cast<const AVHWFramesContext*>(framesRef->data);
  return ctx->sw_format;
}

int32_t FrameGetHwSwFormat(const AVFrame* frame) {
  if (!frame) return -1;
  // A software frame has no hw_frames_ctx, so this answers -1 for it.
  return HwFramesGetSwFormat(frame->hw_frames_ctx);
}

// The answer is -1 only without a record or context, and 0 when the software format is outside the
// table; callers see both.
int32_t RenderFrameGetSwKind(const qorRenderFrame* rec) {
  if (!rec || !rec->hwFrames) return -1;
  int32_t kind = QOR_PIX_NONE;
  PixFmtToKind(HwFramesGetSwFormat(rec->hwFrames), &kind, nullptr);
  return kind;
}

int32_t RenderFrameGetBitDepth(const qorRenderFrame* rec) {
  if (!rec) return -1;
  int32_t kind = rec->pixKind;
  // Only CUDA records are resolved, e.g. CUDA over P010LE gives kind 161 and then depth 10. A
  // D3D11 record keeps its hardware kind.
  if (kind == QOR_PIX_CUDA) kind = RenderFrameGetSwKind(rec);
  int32_t fmt = AV_PIX_FMT_NONE;
  PixKindToFmt(kind, &fmt, nullptr);
  if (fmt == AV_PIX_FMT_NONE) return -1;
  return DepthOfFmt(fmt);
}

int32_t FrameGetBitDepth(const AVFrame* frame) {
  if (!frame) return -1;
  int32_t fmt = frame->format;
  // Unlike the record version, every hardware format is resolved here, e.g. a VAAPI frame over
  // NV12 answers 8.
  if (PixFmtIsHw(fmt)) fmt = FrameGetHwSwFormat(frame);
  if (fmt == AV_PIX_FMT_NONE) return -1;
  return DepthOfFmt(fmt);
}

void FrameCopyColorProps(const AVFrame* src, AVFrame* dst) {
  if (!src || !dst) return;
  // A YUV matrix means nothing for RGB pixels, so RGB targets get an unspecified colour space.
  dst->colorspace = IsRgbFmt(dst->format) ? AVCOL_SPC_UNSPECIFIED : src->colorspace;
  dst->color_primaries = src->color_primaries;
  // A YUVJ format carries full range in the format itself; when only one of
  // the two frames has one, the range field would say it twice or wrongly.
  if (IsFullRangeFmt(src->format) != IsFullRangeFmt(dst->format)) dst->color_range = AVCOL_RANGE_UNSPECIFIED;
  dst->color_trc = src->color_trc;
}

int32_t FrameRenderFrameCopy(AVFrame* frame, qorRenderFrame* rec, bool toRecord) {
  if (!frame || !rec) return qor::kErrArg;
  if (toRecord) {
    rec->planes[0] = frame->data[0];
    rec->planes[1] = frame->data[1];
    rec->planes[2] = frame->data[2];
    // Hardware pictures such as VAAPI keep their surface in data[3]; keep it
    // when data[7] is unused so the picture can still be transferred.
    rec->planes[3] = frame->data[7];
    if (!rec->planes[3] && PixFmtIsHw(frame->format)) rec->planes[3] = frame->data[3];
    for (int i = 0; i < 3; ++i) rec->lineSize[i] = frame->linesize[i];
    // The interlaced flag travels in inTexture in both directions.
    rec->inTexture = (uint32_t)frame->interlaced_frame;
    rec->pictureNumber = frame->display_picture_number;
    rec->width = frame->width;
    rec->height = frame->height;
    rec->time = frame->pts;
    // The four crop edges travel in viewport.
    rec->viewport[0] = (int32_t)frame->crop_left;
    rec->viewport[1] = (int32_t)frame->crop_top;
    rec->viewport[2] = (int32_t)frame->crop_right;
    rec->viewport[3] = (int32_t)frame->crop_bottom;
    rec->colorRange = frame->color_range;
    rec->colorPrimaries = frame->color_primaries;
    rec->colorTrc = frame->color_trc;
    rec->colorSpace = frame->colorspace;
    rec->avFormat = frame->format;
    // This must follow the colorRange copy, so that YUVJ formats overwrite the range with 2.
    PixFmtToKind(frame->format, &rec->pixKind, &rec->colorRange);
    rec->hwFrames = PixFmtIsHw(frame->format) ? frame->hw_frames_ctx : nullptr;
    return 0;
  }

  frame->data[0] = rec->planes[0];
  frame->data[1] = rec->planes[1];
  frame->data[2] = rec->planes[2];
  // This reverses the data[3] rule. The surface goes back to data[3] only for a hardware format
  // whose data[3] and data[7] are both empty; otherwise planes[3] lands in data[7].
  if (PixFmtIsHw(rec->avFormat) && !frame->data[3] && !frame->data[7])
    frame->data[3] = rec->planes[3];
  else
    frame->data[7] = rec->planes[3];
  for (int i = 0; i < 3; ++i) frame->linesize[i] = rec->lineSize[i];
  frame->interlaced_frame = (int)rec->inTexture;
  frame->display_picture_number = rec->pictureNumber;
  frame->width = rec->width;
  frame->height = rec->height;
  frame->pts = rec->time;
  frame->crop_left = (size_t)(uint32_t)rec->viewport[0];
  frame->crop_top = (size_t)(uint32_t)rec->viewport[1];
  frame->crop_right = (size_t)(uint32_t)rec->viewport[2];
  frame->crop_bottom = (size_t)(uint32_t)rec->viewport[3];
  frame->color_range = (AVColorRange)rec->colorRange;
  frame->color_primaries = (AVColorPrimaries)rec->colorPrimaries;
  frame->color_trc = (AVColorTransferCharacteristic)rec->colorTrc;
  frame->colorspace = (AVColorSpace)rec->colorSpace;
  frame->format = rec->avFormat;
  int32_t fmt = AV_PIX_FMT_NONE;
  // The range is seeded from the frame so that non-YUVJ kinds keep it. Kind 3, for example, yields
  // YUVJ420P with range 2.
  int32_t range = frame->color_range;
  PixKindToFmt(rec->pixKind, &fmt, &range);
  // A record without a known kind keeps its FFmpeg format rather than losing it.
  if (fmt != AV_PIX_FMT_NONE) frame->format = fmt;
  frame->color_range = (AVColorRange)range;
  return 0;
}
