#include "media/StillPicture.h"

#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstring>

#include "media/FFMpegVideoDec.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace {

AVFrame* NewPicture(int format, int width, int height) {
  if (width <= 0 || height <= 0 || av_image_check_size((unsigned)width, (unsigned)height, 0, nullptr) < 0) return nullptr;
  AVFrame* f = av_frame_alloc();
  if (!f) return nullptr;
  f->format = format;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f, 32) < 0) av_frame_free(&f);
  return f;
}

// ---- PNG ----------------------------------------------------------------------

struct PngInput {
  const uint8_t* data;
  size_t size;
  size_t at;
  bool warned;
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
  PngInput* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (n > in->size - in->at) png_error(png, "truncated");
  memcpy(out, in->data + in->at, n);
  in->at += n;
}

// No message: a picture libpng refuses goes to FFmpeg, which logs its own.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp png, png_const_charp) {
  // Before the input is set (a warning while the reader is made) there is
  // nothing to mark; the read below starts only once it is.
  if (PngInput* in = static_cast<PngInput*>(png_get_io_ptr(png))) in->warned = true;
}

// The pixel format FFmpeg's PNG decoder gives the picture, or NONE where it
// is left to FFmpeg (16 bits, grey below 8 bits, a transparency chunk on a
// picture without palette: FFmpeg widens those).
int PngFormat(int colorType, int bitDepth, bool trns) {
  if (colorType == PNG_COLOR_TYPE_PALETTE) return AV_PIX_FMT_PAL8;
  if (bitDepth != 8 || trns) return AV_PIX_FMT_NONE;
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return AV_PIX_FMT_RGBA;
    case PNG_COLOR_TYPE_RGB:
      return AV_PIX_FMT_RGB24;
    case PNG_COLOR_TYPE_GRAY:
      return AV_PIX_FMT_GRAY8;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return AV_PIX_FMT_YA8;
  }
  return AV_PIX_FMT_NONE;
}

// Only plain C objects live across the setjmp: libpng leaves through
// longjmp on an error.
AVFrame* DecodePng(const uint8_t* data, size_t size) {
  PngInput in = {data, size, 0, false};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(png ? &png : nullptr, nullptr, nullptr);
    return nullptr;
  }
  AVFrame* volatile pic = nullptr;
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    AVFrame* f = pic;
    av_frame_free(&f);
    av_free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return nullptr;
  }
  png_set_read_fn(png, &in, PngRead);
  png_read_info(png, info);
  const int colorType = png_get_color_type(png, info), bitDepth = png_get_bit_depth(png, info);
  const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const int format = PngFormat(colorType, bitDepth, trns);
  if (format != AV_PIX_FMT_NONE)
    pic = NewPicture(format, (int)png_get_image_width(png, info), (int)png_get_image_height(png, info));
  if (!pic) png_longjmp(png, 1);
  if (format == AV_PIX_FMT_PAL8) {
    // FFmpeg's palette: opaque black past the chunk's entries, alpha from
    // the transparency chunk where it has one.
    uint32_t* pal = reinterpret_cast<uint32_t*>(pic->data[1]);
    png_colorp colors = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colors, &count);
    for (int i = 0; i < 256; ++i)
      pal[i] = i < count ? 0xFF000000u | (colors[i].red << 16) | (colors[i].green << 8) | colors[i].blue : 0xFF000000u;
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (trns && png_get_tRNS(png, info, &alpha, &alphas, nullptr) && alpha)
      for (int i = 0; i < alphas && i < 256; ++i) pal[i] = (pal[i] & 0x00FFFFFFu) | ((uint32_t)alpha[i] << 24);
    png_set_packing(png);  // one index a byte below 8 bits
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  rows = static_cast<png_bytep*>(av_malloc_array((size_t)pic->height, sizeof(png_bytep)));
  if (!rows) png_longjmp(png, 1);
  for (int y = 0; y < pic->height; ++y) rows[y] = pic->data[0] + (size_t)y * pic->linesize[0];
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  av_free(rows);
  rows = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);
  AVFrame* f = pic;
  if (in.warned) av_frame_free(&f);
  return f;
}

// ---- JPEG ---------------------------------------------------------------------

// FFmpeg's MJPEG decoder's format for libjpeg's sampling, NONE for the rest.
int JpegFormat(int subsamp, int colorspace) {
  if (colorspace == TJCS_GRAY) return subsamp == TJSAMP_GRAY ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_NONE;
  if (colorspace != TJCS_YCbCr) return AV_PIX_FMT_NONE;
  switch (subsamp) {
    case TJSAMP_420:
      return AV_PIX_FMT_YUVJ420P;
    case TJSAMP_422:
      return AV_PIX_FMT_YUVJ422P;
    case TJSAMP_440:
      return AV_PIX_FMT_YUVJ440P;
    case TJSAMP_444:
      return AV_PIX_FMT_YUVJ444P;
  }
  return AV_PIX_FMT_NONE;
}

AVFrame* DecodeJpeg(const uint8_t* data, size_t size) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return nullptr;
  int w = 0, h = 0, subsamp = -1, colorspace = -1;
  AVFrame* pic = nullptr;
  if (tjDecompressHeader3(tj, data, (unsigned long)size, &w, &h, &subsamp, &colorspace) == 0) {
    const int format = JpegFormat(subsamp, colorspace);
    if (format != AV_PIX_FMT_NONE) pic = NewPicture(format, w, h);
  }
  if (pic) {
    // The planes as coded, without libjpeg's colour conversion or chroma
    // upsampling; any warning (damaged data) leaves the picture to FFmpeg.
    int strides[3] = {pic->linesize[0], pic->linesize[1], pic->linesize[2]};
    if (tjDecompressToYUVPlanes(tj, data, (unsigned long)size, pic->data, w, strides, h, TJFLAG_STOPONWARNING) != 0) {
      av_frame_free(&pic);
    } else {
      pic->color_range = AVCOL_RANGE_JPEG;
      pic->colorspace = AVCOL_SPC_BT470BG;
      pic->chroma_location = AVCHROMA_LOC_CENTER;
    }
  }
  tjDestroy(tj);
  return pic;
}

}  // namespace

AVFrame* StillPictureDecode(const uint8_t* data, int32_t size) {
  if (!data || size < 8) return nullptr;
  if (png_sig_cmp(data, 0, 8) == 0) return DecodePng(data, (size_t)size);
  if (data[0] == 0xFF && data[1] == 0xD8) return DecodeJpeg(data, (size_t)size);
  return nullptr;
}

AVFrame* StillPictureDecodeAs(const uint8_t* data, int32_t size, int32_t pixFmt, int32_t width, int32_t height) {
  if (AVFrame* pic = StillPictureDecode(data, size)) {
    AVFrame* out = DecodedPictureAs(pic, pixFmt, width, height, nullptr);
    av_frame_free(&pic);
    return out;
  }
  CFFMpegVideoDec dec(nullptr);
  return dec.DecodeImage(data, size, 0, pixFmt, width, height);
}
