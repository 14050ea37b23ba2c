// Drawing primitives with the coordinates, radii, borders and thicknesses a
// crafted layout file can give (the int32 extremes and their neighbours):
// none overflows a signed sum or converts an out-of-range value (the
// sanitized build aborts on either), and nothing is drawn outside the frame.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "core/FrameDraw.h"
#include "core/Result.h"

namespace {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

const std::vector<int32_t> kValues = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, 16, 40, INT32_MAX - 1, INT32_MAX};
// The negation, with INT32_MIN's taken as INT32_MAX.
int32_t Neg(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }

const std::vector<int32_t> kSizes = {INT32_MIN, -3, 0, 2, 9, INT32_MAX};

}  // namespace

TEST(FrameDrawRanges, ExtremeRectanglesRadiiAndBorders) {
  FramePtr frame(FrameCreate(32, 24, AV_PIX_FMT_RGBA, 32));
  FramePtr picture(FrameCreate(8, 6, AV_PIX_FMT_RGBA, 32));
  ASSERT_TRUE(frame && picture);
  memset(picture->data[0], 0x80, (size_t)picture->linesize[0] * 6);
  const uint32_t color = 0x80FF4020u;
  int drawn = 0;
  for (int32_t l : kValues)
    for (int32_t t : kValues)
      for (int32_t r : kValues)
        for (int32_t b : kValues) {
          const qorRect rect{l, t, r, b};
          drawn += FrameFillRect(frame.get(), color, &rect) == 0;
          for (int32_t s : kSizes) {
            FrameFillRoundRect(frame.get(), color, &rect, s);
            FrameFillGradient(frame.get(), 0xFF0000FFu, 0xFFFF0000u, &rect, s);
            FrameDrawSegment(frame.get(), &rect, color, s);
            FrameDrawRect(frame.get(), &rect, color, s);
            for (int32_t border : kSizes) FrameDrawRoundRect(frame.get(), color, &rect, s, border);
            const qorCornerRadius radius{s, Neg(s), INT32_MAX, INT32_MIN};
            FrameFillRoundRectEx(frame.get(), color, &rect, &radius);
          }
          FrameOverlayCentered(frame.get(), picture.get(), &rect);
          FrameOverlayClip(frame.get(), picture.get(), &rect);
          FrameOverlay(frame.get(), picture.get(), &rect);
          FrameBlend(frame.get(), picture.get(), &rect);
          FrameCopyOut(frame.get(), picture.get(), &rect);
          AVFrame view{};
          FrameGetSubFrameRect(frame.get(), &rect, &view);
          for (int32_t d : kValues) {
            qorRect moved = rect;
            RectDeflate(&moved, d, Neg(d));
            RectDeflate(&moved, d, d);
          }
        }
  EXPECT_GT(drawn, 0);
  // A rectangle's sides past the int32 range are refused, not wrapped around.
  const qorRect low{0, 0, 10, INT32_MIN + 1};
  EXPECT_EQ(FrameDrawRect(frame.get(), &low, color, 5), qor::kErrArg);
  const qorRect wide{INT32_MIN, 0, INT32_MAX, 10};
  AVFrame view{};
  EXPECT_EQ(FrameGetSubFrameRect(frame.get(), &wide, &view), qor::kErrArg);
  // Deflating saturates at the bounds.
  qorRect d{INT32_MAX - 1, INT32_MIN + 1, INT32_MIN + 1, INT32_MAX - 1};
  RectDeflate(&d, 10, -10);
  EXPECT_EQ(d.left, INT32_MAX);
  EXPECT_EQ(d.right, INT32_MIN);
  EXPECT_EQ(d.top, INT32_MIN);
  EXPECT_EQ(d.bottom, INT32_MAX);
}

TEST(FrameDrawRanges, ExtremeCirclesLinesAndCorners) {
  FramePtr frame(FrameCreate(32, 24, AV_PIX_FMT_RGBA, 32));
  ASSERT_TRUE(frame);
  const uint32_t color = 0xFF10E0A0u;
  for (int32_t x : kValues)
    for (int32_t y : kValues) {
      for (int32_t s : kSizes) {
        FrameFillCircle(frame.get(), color, x, y, s);
        FrameFillDisc(frame.get(), x, y, s, color);
        FrameDrawLine(frame.get(), x, y, 16, 12, color, s);
        FrameDrawLine(frame.get(), 0, 0, x, y, color, s);
      }
      for (int32_t w : kValues) {
        (void)RoundRectCornerDistance(w, x, y, w, 4.0f);
        (void)RoundRectCornerDistance(x, y, w, x, (float)w);
        const qorCornerRadius radius{x, y, w, -1};
        (void)RoundRectCornerCoverage(w, x, y, w, &radius);
        (void)RoundRectCornerCoverage(x, y, w, 0, &radius);
      }
    }
  // A circle far above the frame is skipped without walking its rows.
  EXPECT_EQ(FrameFillCircle(frame.get(), color, 0, INT32_MIN + 5, INT32_MAX), 0);
}
