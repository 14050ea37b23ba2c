// Drawing primitives on RGBA frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/FrameDraw.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

FramePtr NewFrame(int w, int h, AVPixelFormat fmt = AV_PIX_FMT_RGBA) {
  FramePtr f(FrameCreate(w, h, fmt, 32));
  EXPECT_NE(f, nullptr);
  return f;
}

uint32_t Px(const AVFrame* f, int x, int y) {
  uint32_t v;
  memcpy(&v, f->data[0] + y * f->linesize[0] + x * 4, 4);
  return v;
}

void SetPx(AVFrame* f, int x, int y, uint32_t v) { memcpy(f->data[0] + y * f->linesize[0] + x * 4, &v, 4); }

// Opaque pattern that differs at every pixel.
uint32_t Pattern(int x, int y) { return 0xFF000000u | (uint32_t)(x * 5) | ((uint32_t)(y * 5) << 8) | (0x40u << 16); }

FramePtr PatternFrame(int w, int h) {
  FramePtr f = NewFrame(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) SetPx(f.get(), x, y, Pattern(x, y));
  return f;
}

// A picture with transparent, half-transparent and opaque pixels.
FramePtr Picture(int w, int h) {
  FramePtr f = NewFrame(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint32_t a = ((x + y) % 3 == 0) ? 0 : ((x + y) % 3 == 1 ? 0x80 : 0xFF);
      SetPx(f.get(), x, y, (a << 24) | 0x00204080u | (uint32_t)(x * 20) | ((uint32_t)(y * 9) << 8));
    }
  return f;
}

int CountNot(const AVFrame* f, uint32_t v) {
  int n = 0;
  for (int y = 0; y < f->height; y++)
    for (int x = 0; x < f->width; x++) n += Px(f, x, y) != v;
  return n;
}

}  // namespace

TEST(FrameDraw, ColorBlend) {
  struct Case {
    uint32_t dst, src, want;
  } cases[] = {
      {0xFF000000, 0x80FFFFFF, 0xFF808080},  // white at half over black
      {0xFFFFFFFF, 0x80000000, 0xFF7E7E7E},  // black at half over white (truncation)
      {0xFF102030, 0xFF405060, 0xFF405060},  // opaque source unchanged
      {0xC0102030, 0xF1405060, 0xFF3D4D5D},
      {0x00102030, 0x00405060, 0xFF102030},  // transparent source: destination made opaque
  };
  for (const Case& c : cases) EXPECT_EQ(ColorBlend(c.dst, c.src), c.want) << std::hex << c.dst << " " << c.src;
  // Coverage mixes the blend with the destination.
  EXPECT_EQ(ColorBlendCoverage(0xFF000000, 0xFFFFFFFF, 0.5f), 0xFF7F7F7Fu);
  EXPECT_EQ(ColorBlendCoverage(0xFF000000, 0xFFFFFFFF, 1.0f), 0xFFFFFFFFu);
  EXPECT_EQ(ColorBlendCoverage(0xFF646464, 0x00FFFFFF, 0.5f), 0xFF323232u);  // alpha 0 mixes with black
}

TEST(FrameDraw, SmallHelpers) {
  EXPECT_EQ(ColorSwapRB(0x80112233u), 0x80332211u);
  EXPECT_EQ(ColorSwapRBOpaque(0x00112233u), 0xFF332211u);
  EXPECT_EQ(IntAbs(-7), 7);
  EXPECT_EQ(IntAbs(INT32_MIN + 1), INT32_MAX);
  qorRect r;
  RectMake(1, 2, 30, 40, &r);
  RectDeflate(&r, 3, 4);
  EXPECT_EQ(r.left, 4);
  EXPECT_EQ(r.top, 6);
  EXPECT_EQ(r.right, 27);
  EXPECT_EQ(r.bottom, 36);
  RECTF f(0.2f, 0.3f, 0.4f, 0.5f);
  RectFReset(&f);
  EXPECT_EQ(f.left, 0.0f);
  EXPECT_EQ(f.bottom, 1.0f);
  // Corner geometry: (0, 0) of a radius-5 corner lies outside, a pixel in no
  // corner square is inside.
  EXPECT_NEAR(RoundRectCornerDistance(10, 10, 0, 0, 5.0f), std::sqrt(50.0), 1e-5);
  EXPECT_EQ(RoundRectCornerDistance(10, 10, 5, 5, 2.0f), 0.0f);
  qorCornerRadius cr = {5, 0, 0, 3};
  EXPECT_GT(RoundRectCornerCoverage(10, 10, 0, 0, &cr), 1.0f);
  EXPECT_EQ(RoundRectCornerCoverage(10, 10, 9, 0, &cr), -1.0f);  // radius 0 corner
  EXPECT_GT(RoundRectCornerCoverage(10, 10, 9, 9, &cr), 0.0f);
}

TEST(FrameDraw, FillRect) {
  FramePtr f = NewFrame(16, 8);
  ASSERT_EQ(FrameFillRect(f.get(), 0xFF00FF00, nullptr), 0);
  EXPECT_EQ(CountNot(f.get(), 0xFF00FF00), 0);
  // Written unblended, clipped at the right and bottom edges.
  qorRect r = {10, 5, 100, 100};
  ASSERT_EQ(FrameFillRect(f.get(), 0x10203040, &r), 0);
  EXPECT_EQ(CountNot(f.get(), 0xFF00FF00), 6 * 3);
  EXPECT_EQ(Px(f.get(), 15, 7), 0x10203040u);
  // Starts outside the frame.
  for (qorRect bad : {qorRect{16, 0, 20, 4}, qorRect{0, 8, 4, 9}, qorRect{-1, 0, 4, 4}, qorRect{0, -3, 4, 4}})
    EXPECT_EQ(FrameFillRect(f.get(), 0, &bad), qor::kErrState);
  FramePtr yuv = NewFrame(16, 8, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(FrameFillRect(yuv.get(), 0, nullptr), qor::kErrArg);
  EXPECT_EQ(FrameFillRect(nullptr, 0, nullptr), qor::kErrArg);
}

TEST(FrameDraw, RoundedFills) {
  FramePtr f = NewFrame(20, 20);
  // Radius 0 blends the colour into the whole rectangle.
  FrameFillRect(f.get(), 0xFF000000, nullptr);
  qorRect r = {2, 2, 12, 12};
  ASSERT_EQ(FrameFillRoundRect(f.get(), 0x80FFFFFF, &r, 0), 0);
  EXPECT_EQ(Px(f.get(), 2, 2), 0xFF808080u);
  EXPECT_EQ(Px(f.get(), 11, 11), 0xFF808080u);
  EXPECT_EQ(CountNot(f.get(), 0xFF000000), 100);
  // Radius 5 on 10 x 10: the corner pixel stays, the centre is blended.
  FrameFillRect(f.get(), 0xFF000000, nullptr);
  ASSERT_EQ(FrameFillRoundRect(f.get(), 0xFFFFFFFF, &r, 5), 0);
  EXPECT_EQ(Px(f.get(), 2, 2), 0xFF000000u);
  EXPECT_EQ(Px(f.get(), 7, 7), 0xFFFFFFFFu);
  uint32_t edge = Px(f.get(), 3, 3);  // on the curve: partly covered
  EXPECT_NE(edge, 0xFF000000u);
  EXPECT_NE(edge, 0xFFFFFFFFu);
  // One radius per corner: a 0 radius keeps its corner square.
  FrameFillRect(f.get(), 0xFF000000, nullptr);
  qorCornerRadius cr = {5, 0, 5, 0};
  ASSERT_EQ(FrameFillRoundRectEx(f.get(), 0xFFFFFFFF, &r, &cr), 0);
  EXPECT_EQ(Px(f.get(), 2, 2), 0xFF000000u);
  EXPECT_EQ(Px(f.get(), 11, 2), 0xFFFFFFFFu);
  EXPECT_EQ(Px(f.get(), 2, 11), 0xFF000000u);
  EXPECT_EQ(Px(f.get(), 11, 11), 0xFFFFFFFFu);
  // Gradient: column j is j / w of the way from left to right colour.
  FrameFillRect(f.get(), 0xFF000000, nullptr);
  ASSERT_EQ(FrameFillGradient(f.get(), 0xFF000000, 0xFFFFFFFF, &r, 0), 0);
  EXPECT_EQ(Px(f.get(), 2, 5), 0xFF000000u);
  EXPECT_EQ(Px(f.get(), 7, 5), 0xFF7F7F7Fu);
  EXPECT_EQ(Px(f.get(), 11, 5), 0xFFE5E5E5u);
  // Rectangles that leave the frame are refused and nothing is written.
  FrameFillRect(f.get(), 0xFF000000, nullptr);
  for (qorRect bad : {qorRect{-1, 0, 5, 5}, qorRect{0, -1, 5, 5}, qorRect{10, 10, 21, 15}, qorRect{0, 0, 5, 21}}) {
    EXPECT_EQ(FrameFillRoundRect(f.get(), 0xFFFFFFFF, &bad, 2), qor::kErrArg);
    EXPECT_EQ(FrameFillRoundRectEx(f.get(), 0xFFFFFFFF, &bad, &cr), qor::kErrArg);
    EXPECT_EQ(FrameFillGradient(f.get(), 0xFFFFFFFF, 0xFFFFFFFF, &bad, 2), qor::kErrArg);
  }
  EXPECT_EQ(CountNot(f.get(), 0xFF000000), 0);
}

// Every pixel of a rounded fill is the colour drawn by its corner distance:
// blended fully inside, by coverage on the curve, left alone outside. The
// fill must give exactly that on a patterned background for any size,
// radius and colour, the wide bodies the board draws included.
TEST(FrameDraw, RoundedFillMatchesPerPixelEdges) {
  struct Case {
    int w, h, radius;
    uint32_t color;
  } cases[] = {{10, 10, 5, 0xFFFFFFFF},  {300, 42, 4, 0xFF3A6EA5}, {57, 33, 4, 0x80FF8000},  {64, 7, 4, 0xFF00FF00},
               {9, 40, 6, 0xFF102030},   {31, 31, 0, 0xFFABCDEF},  {31, 31, 0, 0x40FFFFFF},  {25, 18, -3, 0xFFFFFFFF},
               {25, 18, 30, 0xC0204080}, {1, 1, 4, 0xFFFFFFFF},    {120, 50, 11, 0x01FFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " radius " << c.radius << " colour " << std::hex
                                    << c.color);
    FramePtr f = NewFrame(c.w + 6, c.h + 4);
    auto background = [&](int x, int y) { return 0xFF000000u | (uint32_t)(x * 37 + y * 11) * 0x010305u; };
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x) SetPx(f.get(), x, y, background(x, y));
    qorRect r = {3, 2, 3 + c.w, 2 + c.h};
    ASSERT_EQ(FrameFillRoundRect(f.get(), c.color, &r, c.radius), 0);
    const float fr = (float)c.radius;
    int wrong = 0;
    for (int y = 0; y < f->height; ++y)
      for (int x = 0; x < f->width; ++x) {
        const uint32_t under = background(x, y);
        uint32_t want = under;
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
          const float d = RoundRectCornerDistance(c.w, c.h, x - r.left, y - r.top, fr);
          const float t = (float)((double)(d - fr) / 1.41);
          if (t < 1.0f) want = t > 0.0f ? ColorBlendCoverage(under, c.color, 1.0f - t) : ColorBlend(under, c.color);
        }
        if (Px(f.get(), x, y) != want && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(FrameDraw, OutlinesAndDiscs) {
  FramePtr f = NewFrame(20, 20);
  // A 1-pixel rectangle outline paints exactly the 36 border pixels of 10 x 10.
  FrameFillRect(f.get(), 0, nullptr);
  qorRect r = {0, 0, 10, 10};
  ASSERT_EQ(FrameDrawRect(f.get(), &r, 0xFFFFFFFF, 1), 0);
  EXPECT_EQ(CountNot(f.get(), 0), 36);
  EXPECT_EQ(Px(f.get(), 9, 9), 0xFFFFFFFFu);
  EXPECT_EQ(Px(f.get(), 1, 1), 0u);
  qorRect badSeg = {5, 5, 2, 8};
  EXPECT_EQ(FrameDrawSegment(f.get(), &badSeg, 0, 1), qor::kErrState);
  qorRect negSeg = {-1, 5, 2, 8};
  EXPECT_EQ(FrameDrawSegment(f.get(), &negSeg, 0, 1), qor::kErrArg);
  // A thickness larger than the rectangle turns a side around: refused
  // before anything is drawn.
  FrameFillRect(f.get(), 0, nullptr);
  qorRect thin = {0, 0, 3, 3};
  EXPECT_EQ(FrameDrawRect(f.get(), &thin, 0xFFFFFFFF, 5), qor::kErrState);
  EXPECT_EQ(CountNot(f.get(), 0), 0);

  // Rounded outline: border blended, inside and outer corner untouched.
  FrameFillRect(f.get(), 0xFF000000, nullptr);
  qorRect box = {0, 0, 20, 20};
  ASSERT_EQ(FrameDrawRoundRect(f.get(), 0xFFFFFFFF, &box, 4, 2), 0);
  EXPECT_EQ(Px(f.get(), 10, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Px(f.get(), 19, 10), 0xFFFFFFFFu);
  EXPECT_EQ(Px(f.get(), 10, 10), 0xFF000000u);
  EXPECT_EQ(Px(f.get(), 0, 0), 0xFF000000u);

  // Disc: centre written, a pixel at exactly the radius averaged, refused when
  // its square leaves the frame.
  FrameFillRect(f.get(), 0xFF000000, nullptr);
  ASSERT_EQ(FrameFillDisc(f.get(), 10, 10, 4, 0xFF0000FF), 0);
  EXPECT_EQ(Px(f.get(), 10, 10), 0xFF0000FFu);
  EXPECT_EQ(Px(f.get(), 6, 10), 0xFF00007Fu);
  EXPECT_EQ(Px(f.get(), 7, 7), 0xFF000000u);
  EXPECT_EQ(FrameFillDisc(f.get(), 3, 10, 4, 0xFF0000FF), qor::kErrArg);
  EXPECT_EQ(FrameFillDisc(f.get(), 10, 16, 4, 0xFF0000FF), qor::kErrArg);

  // Circle: centre blended, corner of its square untouched.
  FrameFillRect(f.get(), 0xFF000000, nullptr);
  ASSERT_EQ(FrameFillCircle(f.get(), 0xFFFFFFFF, 5, 5, 10), 0);
  EXPECT_EQ(Px(f.get(), 10, 10), 0xFFFFFFFFu);
  EXPECT_EQ(Px(f.get(), 5, 5), 0xFF000000u);
}

TEST(FrameDraw, Lines) {
  FramePtr f = NewFrame(20, 10);
  FrameFillRect(f.get(), 0, nullptr);
  EXPECT_EQ(FrameDrawLine(f.get(), 3, 3, 3, 3, 0xFFFFFFFF, 1), qor::kErrArg);
  EXPECT_EQ(FrameDrawLine(f.get(), -1, 3, 5, 3, 0xFFFFFFFF, 1), qor::kErrArg);
  EXPECT_EQ(FrameDrawLine(f.get(), 0, 3, 21, 3, 0xFFFFFFFF, 1), qor::kErrArg);
  EXPECT_EQ(FrameDrawLine(nullptr, 0, 3, 5, 3, 0xFFFFFFFF, 1), qor::kErrArg);
  EXPECT_EQ(CountNot(f.get(), 0), 0);
  // Horizontal to the right edge (end exclusive), two rows thick.
  ASSERT_EQ(FrameDrawLine(f.get(), 20, 2, 5, 2, 0xFFFFFFFF, 2), 0);
  EXPECT_EQ(CountNot(f.get(), 0), 30);
  // Vertical down to the bottom edge at the last column: thickness clipped.
  FrameFillRect(f.get(), 0, nullptr);
  ASSERT_EQ(FrameDrawLine(f.get(), 19, 0, 19, 10, 0xFFFFFFFF, 3), 0);
  EXPECT_EQ(CountNot(f.get(), 0), 10);
  // Diagonal: one pixel per column from (0, 0) to (9, 9) and beyond to (10, 10)'s row.
  FrameFillRect(f.get(), 0, nullptr);
  ASSERT_EQ(FrameDrawLine(f.get(), 0, 0, 10, 10, 0xFFFFFFFF, 1), 0);
  for (int i = 0; i < 10; i++) EXPECT_EQ(Px(f.get(), i, i), 0xFFFFFFFFu) << i;
  EXPECT_EQ(Px(f.get(), 0, 5), 0u);
  // Falling line given from its right end: one pixel or more per column,
  // all on the line x + y = 8 (within the rounding of the x steps).
  FrameFillRect(f.get(), 0, nullptr);
  ASSERT_EQ(FrameDrawLine(f.get(), 8, 0, 0, 8, 0xFFFFFFFF, 1), 0);
  EXPECT_EQ(Px(f.get(), 0, 8), 0xFFFFFFFFu);
  for (int x = 0; x < 20; x++) {
    int n = 0;
    for (int y = 0; y < 10; y++) {
      if (Px(f.get(), x, y) == 0) continue;
      n++;
      EXPECT_LE(std::abs(x + y - 8), 1) << x << "," << y;
    }
    if (x < 8) {
      EXPECT_GE(n, 1) << x;
    } else if (x > 8) {
      EXPECT_EQ(n, 0) << x;
    }
  }
}

// Every routine that places something at a position or rectangle clips at
// all four edges. The frame drawn into is a 20 x 20 view in the middle of a
// 40 x 40 frame: nothing may change outside the view, and inside it the
// result must equal the same drawing done on the whole 40 x 40 frame at the
// shifted position, where it lies fully inside.
TEST(FrameDraw, ClipsAtAllEdges) {
  const int kOff = 10, kView = 20, kBig = 40;
  struct Pos {
    int x, y;
  } positions[] = {{-5, -5}, {15, -3}, {-4, 14}, {16, 16}, {-3, 6},  {6, -7},
                   {-9, -9}, {6, 6},   {-10, 0}, {0, 19},  {19, 19}, {-10, -10}};
  FramePtr pic = Picture(9, 7);
  struct Routine {
    const char* name;
    // Draws into `f` at (x, y); `shifted` says the frame is the big one.
    std::function<int32_t(AVFrame* f, int x, int y)> draw;
  } routines[] = {
      {"Overlay",
       [&](AVFrame* f, int x, int y) {
         qorRect p = {x, y, 0, 0};
         return FrameOverlay(f, pic.get(), &p);
       }},
      {"Blend",
       [&](AVFrame* f, int x, int y) {
         qorRect p = {x, y, 0, 0};
         return FrameBlend(f, pic.get(), &p);
       }},
      {"BlendOwnPosition",
       [&](AVFrame* f, int x, int y) {
         pic->crop_left = (size_t)(int64_t)x;
         pic->crop_top = (size_t)(int64_t)y;
         int32_t rc = FrameBlend(f, pic.get(), nullptr);
         pic->crop_left = pic->crop_top = 0;
         return rc;
       }},
      {"OverlayCentered",
       [&](AVFrame* f, int x, int y) {
         qorRect r = {x, y, x + 13, y + 11};
         return FrameOverlayCentered(f, pic.get(), &r);
       }},
      {"FillCircle", [&](AVFrame* f, int x, int y) { return FrameFillCircle(f, 0xC0FF8000, x, y, 11); }},
      {"DrawRoundRect",
       [&](AVFrame* f, int x, int y) {
         qorRect r = {x, y, x + 14, y + 12};
         return FrameDrawRoundRect(f, 0xE000FF80, &r, 4, 2);
       }},
      {"CopyRounded",
       [&](AVFrame* f, int x, int y) {
         f->crop_left = (size_t)(int64_t)x;
         f->crop_top = (size_t)(int64_t)y;
         int32_t rc = FrameCopyRounded(pic.get(), f, 3);
         f->crop_left = f->crop_top = 0;
         return rc;
       }},
      {"OverlayClip",
       [&](AVFrame* f, int x, int y) {
         // On the big frame the rectangle is cut to the picture's size so
         // that it is a valid one there.
         const bool big = f->width == kBig;
         qorRect r = {x, y, x + (big ? 9 : 17), y + (big ? 7 : 12)};
         if (!big && (r.right <= 0 || r.bottom <= 0 || r.right > kView || r.bottom > kView)) return -1;
         return FrameOverlayClip(f, pic.get(), &r);
       }},
  };
  for (const Routine& rt : routines) {
    for (const Pos& p : positions) {
      SCOPED_TRACE(std::string(rt.name) + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
      FramePtr a = PatternFrame(kBig, kBig);
      FramePtr b = PatternFrame(kBig, kBig);
      FramePtr view(av_frame_alloc());
      ASSERT_EQ(FrameGetSubFrame(a.get(), kOff, kOff, kView, kView, view.get()), 0);
      int32_t rc = rt.draw(view.get(), p.x, p.y);
      if (rc == -1) continue;  // not a case for this routine
      if (rc == qor::kErrArg) {
        // Only a blend whose picture has no column inside the view may be refused.
        EXPECT_EQ(std::string(rt.name).rfind("Blend", 0), 0u) << "refused";
      } else {
        EXPECT_EQ(rc, 0);
      }
      ASSERT_EQ(rt.draw(b.get(), p.x + kOff, p.y + kOff), 0);
      for (int y = 0; y < kBig; y++)
        for (int x = 0; x < kBig; x++) {
          const bool inside = x >= kOff && x < kOff + kView && y >= kOff && y < kOff + kView;
          const uint32_t want = inside && rc == 0 ? Px(b.get(), x, y) : Pattern(x, y);
          ASSERT_EQ(Px(a.get(), x, y), want) << "pixel " << x << "," << y;
        }
    }
  }
}

TEST(FrameDraw, OverlayPlacement) {
  FramePtr t = NewFrame(20, 10);
  FramePtr pic = NewFrame(6, 4);
  FrameFillRect(pic.get(), 0xFFFFFFFF, nullptr);
  // Centred horizontally and at the bottom.
  FrameFillRect(t.get(), 0xFF000000, nullptr);
  ASSERT_EQ(FrameOverlayAligned(t.get(), pic.get(), 0x42), 0);
  EXPECT_EQ(Px(t.get(), 7, 6), 0xFFFFFFFFu);
  EXPECT_EQ(Px(t.get(), 12, 9), 0xFFFFFFFFu);
  EXPECT_EQ(Px(t.get(), 6, 9), 0xFF000000u);
  EXPECT_EQ(Px(t.get(), 7, 5), 0xFF000000u);
  EXPECT_EQ(CountNot(t.get(), 0xFF000000), 24);
  FramePtr wide = NewFrame(21, 4);
  EXPECT_EQ(FrameOverlayAligned(t.get(), wide.get(), 0), qor::kErrArg);
  EXPECT_EQ(FrameBlend(t.get(), wide.get(), nullptr), qor::kErrArg);

  // Clip with left -10: the picture's eleventh column lands in column 0.
  FramePtr stripes = NewFrame(16, 2);
  for (int x = 0; x < 16; x++)
    for (int y = 0; y < 2; y++) SetPx(stripes.get(), x, y, 0xFF000000u | (uint32_t)x);
  FrameFillRect(t.get(), 0xFF000000, nullptr);
  qorRect r = {-10, 0, 6, 2};
  ASSERT_EQ(FrameOverlayClip(t.get(), stripes.get(), &r), 0);
  EXPECT_EQ(Px(t.get(), 0, 0), 0xFF00000Au);
  EXPECT_EQ(Px(t.get(), 5, 1), 0xFF00000Fu);
  EXPECT_EQ(Px(t.get(), 6, 0), 0xFF000000u);
  qorRect out = {-10, 0, 0, 2};
  EXPECT_EQ(FrameOverlayClip(t.get(), stripes.get(), &out), qor::kErrFailed);
  qorRect past = {10, 0, 21, 2};
  EXPECT_EQ(FrameOverlayClip(t.get(), stripes.get(), &past), qor::kErrFailed);
}

TEST(FrameDraw, CopyOutClipsNegativePositions) {
  FramePtr src = PatternFrame(20, 20);
  FramePtr dst = NewFrame(8, 6);
  struct Case {
    int x, y;
    int32_t rc;
  } cases[] = {{0, 0, 0},  {12, 14, 0},           {-3, -2, 0},          {-8, 4, 0},
               {4, -6, 0}, {13, 0, qor::kErrArg}, {0, 15, qor::kErrArg}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    FrameFillRect(dst.get(), 0x12345678, nullptr);
    qorRect p = {c.x, c.y, 0, 0};
    ASSERT_EQ(FrameCopyOut(src.get(), dst.get(), &p), c.rc);
    for (int y = 0; y < 6; y++)
      for (int x = 0; x < 8; x++) {
        const int sx = c.x + x, sy = c.y + y;
        const bool in = c.rc == 0 && sx >= 0 && sy >= 0;
        EXPECT_EQ(Px(dst.get(), x, y), in ? Pattern(sx, sy) : 0x12345678u);
      }
  }
}

// Sub-frame views match FFmpeg's own cropping, chroma planes included, for
// even and odd offsets.
TEST(FrameDraw, SubFrameOffsetsFollowTheFormat) {
  struct Case {
    AVPixelFormat fmt;
    int x, y;
  } cases[] = {{AV_PIX_FMT_RGBA, 5, 3},    {AV_PIX_FMT_YUV420P, 10, 6}, {AV_PIX_FMT_YUV420P, 11, 7},
               {AV_PIX_FMT_NV12, 10, 6},   {AV_PIX_FMT_NV12, 13, 5},    {AV_PIX_FMT_YUV444P, 9, 3},
               {AV_PIX_FMT_YUV422P, 7, 5}, {AV_PIX_FMT_BGRA, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.fmt)) + " " + std::to_string(c.x) + "," + std::to_string(c.y));
    FramePtr src = NewFrame(64, 48, c.fmt);
    FramePtr view(av_frame_alloc());
    ASSERT_EQ(FrameGetSubFrame(src.get(), c.x, c.y, 20, 12, view.get()), 0);
    EXPECT_EQ(view->width, 20);
    EXPECT_EQ(view->height, 12);
    EXPECT_EQ(view->format, c.fmt);
    FramePtr crop(av_frame_alloc());
    ASSERT_EQ(av_frame_ref(crop.get(), src.get()), 0);
    crop->crop_left = (size_t)c.x;
    crop->crop_top = (size_t)c.y;
    crop->crop_right = (size_t)(64 - c.x - 20);
    crop->crop_bottom = (size_t)(48 - c.y - 12);
    ASSERT_EQ(av_frame_apply_cropping(crop.get(), AV_FRAME_CROP_UNALIGNED), 0);
    for (int p = 0; p < 3; p++) {
      EXPECT_EQ(view->data[p], crop->data[p]) << "plane " << p;
      EXPECT_EQ(view->linesize[p], src->linesize[p]);
    }
  }
  FramePtr src = NewFrame(100, 50);
  FramePtr view(av_frame_alloc());
  ASSERT_EQ(FrameGetSubFrame(src.get(), 90, 45, 20, 10, view.get()), 0);
  EXPECT_EQ(view->width, 10);
  EXPECT_EQ(view->height, 5);
  EXPECT_EQ(view->crop_right, 10u);
  EXPECT_EQ(view->crop_bottom, 5u);
  qorRect r = {90, 45, 110, 55};
  ASSERT_EQ(FrameGetSubFrameRect(src.get(), &r, view.get()), 0);
  EXPECT_EQ(view->width, 10);
  EXPECT_EQ(FrameGetSubFrame(src.get(), -1, 0, 10, 10, view.get()), qor::kErrArg);
  EXPECT_EQ(FrameGetSubFrame(src.get(), 0, 0, 101, 10, view.get()), qor::kErrArg);
  EXPECT_EQ(FrameGetSubFrame(nullptr, 0, 0, 10, 10, view.get()), qor::kErrArg);
}

// Copies keep every chroma row of an odd-height picture, as FFmpeg's own
// frame copy does.
TEST(FrameDraw, CopyAndClone) {
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV444P}) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    FramePtr src = NewFrame(10, 7, fmt);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    for (int p = 0; p < 3 && src->data[p]; p++) {
      const int rows = p == 0 ? 7 : AV_CEIL_RSHIFT(7, desc->log2_chroma_h);
      for (int i = 0; i < src->linesize[p] * rows; i++) src->data[p][i] = (uint8_t)(i * 7 + p);
    }
    FramePtr mine = NewFrame(10, 7, fmt), ref = NewFrame(10, 7, fmt);
    ASSERT_EQ(FrameCopy(mine.get(), src.get()), 0);
    ASSERT_EQ(av_frame_copy(ref.get(), src.get()), 0);
    int size = av_image_get_buffer_size(fmt, 10, 7, 1);
    std::vector<uint8_t> a((size_t)size), b((size_t)size);
    av_image_copy_to_buffer(a.data(), size, mine->data, mine->linesize, fmt, 10, 7, 1);
    av_image_copy_to_buffer(b.data(), size, ref->data, ref->linesize, fmt, 10, 7, 1);
    EXPECT_EQ(a, b);

    AVFrame* clone = nullptr;
    ASSERT_EQ(FrameClone(src.get(), &clone), 0);
    FramePtr owned(clone);
    EXPECT_EQ(clone->format, fmt);
    av_image_copy_to_buffer(a.data(), size, clone->data, clone->linesize, fmt, 10, 7, 1);
    EXPECT_EQ(a, b);
  }
  FramePtr x = NewFrame(10, 7), y = NewFrame(10, 8);
  EXPECT_EQ(FrameCopy(x.get(), y.get()), qor::kErrArg);
  EXPECT_EQ(FrameClone(nullptr, nullptr), qor::kErrArg);
  FramePtr bare(FrameCreate(16, 16, AV_PIX_FMT_RGBA, 0));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->data[0], nullptr);
}

TEST(FrameDraw, Rotate) {
  FramePtr src = NewFrame(4, 2);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) SetPx(src.get(), x, y, 0xFF000000u | (uint32_t)(y * 4 + x));
  FramePtr r90 = NewFrame(2, 4);
  ASSERT_EQ(FrameRotate(src.get(), r90.get(), 90), 0);
  // Clockwise: the left column of the source becomes the top row.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 2; x++) EXPECT_EQ(Px(r90.get(), x, y), Px(src.get(), y, 1 - x));
  FramePtr r180 = NewFrame(4, 2);
  ASSERT_EQ(FrameRotate(src.get(), r180.get(), 180), 0);
  EXPECT_EQ(Px(r180.get(), 0, 0), Px(src.get(), 3, 1));
  EXPECT_EQ(FrameRotate(src.get(), r180.get(), 90), qor::kErrArg);
  EXPECT_EQ(FrameRotate(src.get(), r90.get(), 180), qor::kErrArg);
  EXPECT_EQ(FrameRotate(src.get(), r90.get(), 45), qor::kErrArg);
  FramePtr other = NewFrame(2, 4, AV_PIX_FMT_BGRA);
  EXPECT_EQ(FrameRotate(src.get(), other.get(), 90), qor::kErrArg);
}
