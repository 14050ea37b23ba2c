#pragma once
// Still pictures of the interface (PNG and JPEG) decoded with libpng and
// libturbojpeg. Both libraries are in the program from its start, while
// FFmpeg's codec library is loaded at run time and takes tens of
// milliseconds to load: the first picture of the editor needs a few
// interface pictures before that load has ended.

#include <cstdint>

struct AVFrame;

// The picture as FFmpeg's PNG or MJPEG decoder gives it: the same pixel
// format, planes and colour tags, so that a conversion of it gives the same
// result. PNG: 8-bit RGBA, RGB, grey, grey with alpha (no transparency chunk)
// and palettes of any depth. JPEG: 8-bit YCbCr at 4:2:0, 4:2:2, 4:4:0 or
// 4:4:4, and grey; its planes come from libjpeg's accurate inverse transform
// and can differ by one level from FFmpeg's where a block has detail.
// Null for every other picture and for any damage or warning, so that the
// caller can leave it to FFmpeg, which then behaves as it always did.
AVFrame* StillPictureDecode(const uint8_t* data, int32_t size);

// `data` decoded and converted to `pixFmt` (-1: as decoded) at width x
// height (0: as decoded), as CFFMpegVideoDec::DecodeImage does with
// codec 0: through StillPictureDecode where it can, through FFmpeg else.
AVFrame* StillPictureDecodeAs(const uint8_t* data, int32_t size, int32_t pixFmt, int32_t width, int32_t height);
