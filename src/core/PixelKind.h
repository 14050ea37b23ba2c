// The program's pixel kinds and the colour properties of decoded pictures.
//
// A qorRenderFrame carries the program's own pixel kind rather than FFmpeg's
// pixel format: a small set of numbers that tells the renderers which upload
// path to take and whether a picture is full range. This header maps kinds to
// and from FFmpeg pixel formats (always by AV_PIX_FMT_* symbol), tests for
// hardware-surface pictures, answers bit depths, copies colour properties
// between frames and copies the fields shared by an AVFrame and a
// qorRenderFrame.
#pragma once
#include <cstdint>

#include "core/QorRecords.h"
#include "core/Result.h"

struct AVFrame;
struct AVBufferRef;

// Pixel kinds. Several carry the number FFmpeg 4.4 gave the matching format;
// they are the program's own constants and never compared with FFmpeg values.
enum qorPixKind : int32_t {
  QOR_PIX_NONE = 0,
  QOR_PIX_YUV420P = 1,
  QOR_PIX_NV12 = 2,
  QOR_PIX_YUVJ420P = 3,  // full range
  QOR_PIX_YUV444P = 5,
  QOR_PIX_YUVJ444P = 6,  // full range
  QOR_PIX_YUV420P10 = 10,
  QOR_PIX_YUV420P12 = 12,
  QOR_PIX_RGBA = 30,
  QOR_PIX_BGRA = 31,
  QOR_PIX_RGB24 = 32,
  QOR_PIX_BGR24 = 33,
  QOR_PIX_YUV420P16 = 47,
  QOR_PIX_YUV444P16 = 51,
  QOR_PIX_YUV444P10 = 70,
  QOR_PIX_CUDA = 119,  // hardware surface
  QOR_PIX_P010 = 161,
  QOR_PIX_P016 = 172,
  QOR_PIX_D3D11 = 174,  // hardware surface
};

// Colour range value the mappings write for full-range kinds (AVCOL_RANGE_JPEG).
constexpr int32_t QOR_COLOR_RANGE_FULL = 2;

// Writes the FFmpeg pixel format of `kind` (-1, AV_PIX_FMT_NONE, for a kind
// outside the table) and, for kinds 3 and 6, the range 2; other kinds leave
// the range as it was. Either out pointer may be null. Result 0.
int32_t PixKindToFmt(int32_t kind, int32_t* fmt, int32_t* range);
// Writes the kind of an FFmpeg pixel format (0 for formats outside the table)
// and, for YUVJ420P and YUVJ444P, the range 2. Result 0.
int32_t PixFmtToKind(int32_t fmt, int32_t* kind, int32_t* range);

// True for hardware-surface pixel formats: CUDA, QSV, D3D11VA_VLD, D3D11, and
// VAAPI (this platform's hardware decoding surface).
bool PixFmtIsHw(int32_t fmt);
// PixFmtIsHw of the kind's pixel format (true for 119 and 174).
bool PixKindIsHw(int32_t kind);

// Software pixel format of the referenced AVHWFramesContext; -1 for a null
// reference or data.
int32_t HwFramesGetSwFormat(const AVBufferRef* framesRef);
// The same for a frame's hardware frames context; -1 for a null frame.
int32_t FrameGetHwSwFormat(const AVFrame* frame);

// Kind of the software format of a record's hardware frames context; -1 for
// a null record or one without a context.
int32_t RenderFrameGetSwKind(const qorRenderFrame* rec);
// Depth of the first component of the record's pixel kind (the software kind
// for CUDA records); -1 for a null record or a kind without a descriptor.
int32_t RenderFrameGetBitDepth(const qorRenderFrame* rec);
// Depth of the first component of a frame's format (its software format for
// hardware surfaces); -1 for a null frame or a format without a descriptor.
int32_t FrameGetBitDepth(const AVFrame* frame);

// Copies colour space, primaries, range and transfer from `src` to `dst` with
// the program's rules (RGB targets get an unspecified colour space; the range
// is cleared when exactly one frame is a YUVJ format). Nothing for nulls.
void FrameCopyColorProps(const AVFrame* src, AVFrame* dst);

// Copies the shared fields between an AVFrame and a qorRenderFrame: frame to
// record when `toRecord` is true, else record to frame. The record does not
// take a reference on the frame's buffers or hardware frames context: it is
// valid while the frame is. Result 0; qor::kErrArg for a null argument.
int32_t FrameRenderFrameCopy(AVFrame* frame, qorRenderFrame* rec, bool toRecord);
