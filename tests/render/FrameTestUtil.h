// Small helpers of the render frame-loading tests: pictures made in memory,
// libswscale as the outside reference, reading back textures.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "support/Fixtures.h"

namespace velmo_test {

// A frame of a format and size with 32-byte aligned buffers.
inline AVFrame* NewFrame(int fmt, int w, int h) {
  AVFrame* f = av_frame_alloc();
  f->format = fmt;
  f->width = w;
  f->height = h;
  if (av_frame_get_buffer(f, 32) < 0) av_frame_free(&f);
  return f;
}

// Fills every plane with a smooth pattern (values 30 to 229) that differs
// per plane.
inline void FillPattern(AVFrame* f, int seed = 0) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)f->format);
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    int ph = f->height;
    if (p > 0 && !(d->flags & AV_PIX_FMT_FLAG_RGB)) ph = AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < f->linesize[p]; ++x) {
        // A slow triangle wave: no jumps for subsampling to smear.
        int t = (x + 2 * y + p * 70 + seed) % 400;
        f->data[p][y * f->linesize[p] + x] = (uint8_t)(30 + (t < 200 ? t : 399 - t));
      }
  }
}

// The same conversion through libswscale with given flags; the colour
// matrix of a YUV source is BT.709 when `bt709`, else BT.601.
inline AVFrame* SwsConvert(const AVFrame* src, int fmt, int w, int h, int flags, bool bt709 = false) {
  AVFrame* dst = NewFrame(fmt, w, h);
  SwsContext* c = sws_getContext(src->width, src->height, (AVPixelFormat)src->format, w, h, (AVPixelFormat)fmt, flags,
                                 nullptr, nullptr, nullptr);
  if (bt709) {
    int* inv;
    int* tbl;
    int sr, dr, b, ct, s;
    sws_getColorspaceDetails(c, &inv, &sr, &tbl, &dr, &b, &ct, &s);
    sws_setColorspaceDetails(c, sws_getCoefficients(SWS_CS_ITU709), sr, tbl, dr, b, ct, s);
  }
  sws_scale(c, src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
  sws_freeContext(c);
  return dst;
}

// Largest difference between the bytes of two frames of one format and size
// (picture bytes only).
inline int MaxDiff(const AVFrame* a, const AVFrame* b) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)a->format);
  int worst = 0;
  for (int p = 0; p < 4 && a->data[p]; ++p) {
    int lines = p == 0 || (d->flags & AV_PIX_FMT_FLAG_RGB) ? a->height : AV_CEIL_RSHIFT(a->height, d->log2_chroma_h);
    int bytes = av_image_get_linesize((AVPixelFormat)a->format, a->width, p);
    for (int y = 0; y < lines; ++y)
      for (int x = 0; x < bytes; ++x) {
        int v = std::abs(a->data[p][y * a->linesize[p] + x] - b->data[p][y * b->linesize[p] + x]);
        if (v > worst) worst = v;
      }
  }
  return worst;
}

// RGBA contents of a texture, rows in storage order (row 0 first uploaded).
inline std::vector<uint8_t> TextureRGBA(GLuint tex, int* w = nullptr, int* h = nullptr) {
  GLint tw = 0, th = 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
  std::vector<uint8_t> px((size_t)tw * th * 4);
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!px.empty()) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (w) *w = tw;
  if (h) *h = th;
  return px;
}

// Runs a program and returns its standard output (empty on failure).
inline std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  if (RunProgram(argv, &out) != 0) return std::string();
  return out;
}

// Number of video frames ffprobe decodes from a file.
inline int ProbeFrameCount(const std::string& path) {
  return std::atoi(Output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", path})
                       .c_str());
}

// A picture decoded by ffmpeg as raw bytes of a pixel format.
inline std::string FfmpegRaw(const std::string& path, const std::string& pixFmt) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo"};
  if (!pixFmt.empty()) {
    argv.push_back("-pix_fmt");
    argv.push_back(pixFmt);
  }
  argv.push_back("-");
  return Output(argv);
}

}  // namespace velmo_test
