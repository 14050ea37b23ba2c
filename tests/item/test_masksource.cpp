// Mask bitmaps of every generated, picture and polyline kind.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemMaskSource.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"

namespace {

struct Made {
  int32_t result;
  CItemMaskImage* src;
};

// Builds a mask image with no parent, sets the render size first so that SetKind generates the
// kind's bitmap at that size, and hands the result code back through the optional pointer; the
// caller owns the returned object, which every test wraps in a unique_ptr.
CItemMaskImage* Make(int32_t w, int32_t h, int32_t kind, const void* data = nullptr, int32_t size = 0,
                     int32_t* result = nullptr) {
  auto* m = new CItemMaskImage(nullptr);
  m->renderWidth = w;
  m->renderHeight = h;
  const int32_t r = m->SetKind(kind, true, data, size);
  if (result) *result = r;
  return m;
}

// Alpha sits in the top byte of a pixel, so a fully set pixel of 0xFFFFFFFF gives 255 and an empty
// one gives 0.
uint8_t Alpha(const CItemMaskBase* m, int x, int y) { return (uint8_t)(m->PixelAt(x, y) >> 24); }

// The expected side is the shorter side for the landscape case (1080), and for the portrait case
// it is 1080 * 1080 / 1920 = 607.5, truncated to 607.
TEST(MaskSource, CircleIsCentredInItsSquare) {
  struct Case {
    int w, h, side;
  } cases[] = {{1920, 1080, 1080}, {1080, 1920, 607}};
  for (const Case& c : cases) {
    // Tags each failure with the case's width, so it is clear which of the two cases broke.
    SCOPED_TRACE(c.w);
    std::unique_ptr<CItemMaskImage> m(Make(c.w, c.h, 4));
    ASSERT_NE(m->GetBitmap(), nullptr);
    EXPECT_EQ(m->bitmapWidth, c.side);
    EXPECT_EQ(m->bitmapHeight, c.side);
    // For side 1080: d = 1072 and mid = 4 + 536 = 540, so the centre pixel is (540, 540).
    const int d = c.side - 8, mid = 4 + d / 2;
    EXPECT_EQ(Alpha(m.get(), mid, mid), 255);
    // Diameter s - 8 starting at (4, 4): nothing left of 4 or from 4 + d on.
    EXPECT_EQ(m->PixelAt(3, mid), 0u);
    EXPECT_EQ(m->PixelAt(mid, 3), 0u);
    EXPECT_EQ(m->PixelAt(4 + d, mid), 0u);
    EXPECT_EQ(m->PixelAt(mid, 4 + d), 0u);
    // These pixels lie two pixels inside each end of the diameter; for side 1080 they are x = 6
    // and x = 1073.
    EXPECT_EQ(Alpha(m.get(), 6, mid), 255);
    EXPECT_EQ(Alpha(m.get(), 4 + d - 3, mid), 255);
    // The square's corners lie outside the circle.
    EXPECT_EQ(m->PixelAt(8, 8), 0u);
  }
}

TEST(MaskSource, RectangleRoundnessAndReverse) {
  // Kind 3 on 1920x1080 gives a square bitmap of the shorter side, filled edge to edge while the
  // roundness is 0.
  std::unique_ptr<CItemMaskImage> m(Make(1920, 1080, 3));
  ASSERT_EQ(m->bitmapWidth, 1080);
  EXPECT_EQ(m->PixelAt(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(m->PixelAt(1079, 1079), 0xFFFFFFFFu);
  // Reverse of a plain square leaves nothing.
  m->SetParam(QOR_PARAM_MASK_REVERSE, 1);
  // Sampling every seventh pixel keeps the check cheap. ASSERT stops at the first set pixel rather
  // than reporting thousands of them.
  for (int y = 0; y < 1080; y += 7)
    for (int x = 0; x < 1080; x += 7) ASSERT_EQ(m->PixelAt(x, y), 0u) << x << "," << y;
  m->SetParam(QOR_PARAM_MASK_REVERSE, 0);
  // Roundness 100: radius 540, a circle touching the middles of the edges.
  m->SetParam(QOR_PARAM_MASK_CORNER, 100);
  EXPECT_EQ(Alpha(m.get(), 540, 540), 255);
  // (540, 2) is 538 px from the centre, inside the radius of 540.
  EXPECT_EQ(Alpha(m.get(), 540, 2), 255);
  EXPECT_EQ(m->PixelAt(100, 100), 0u);  // 622 px from the centre
  EXPECT_EQ(m->PixelAt(0, 0), 0u);
  // Reversed rounded square: only the corner areas take the fill colour.
  m->SetParam(QOR_PARAM_MASK_REVERSE, 1);
  // The reverse applies on top of the roundness, so the two settings combine rather than replace
  // each other.
  EXPECT_EQ(m->PixelAt(100, 100), 0xFFFFFFFFu);
  EXPECT_EQ(m->PixelAt(540, 540), 0u);
}

TEST(MaskSource, LinearAndMirrorRows) {
  // On 64x40, kind 1 sets the rows above the middle (y < 20). Kind 2 sets the band from a quarter
  // to three quarters of the height (y 10 to 30).
  std::unique_ptr<CItemMaskImage> lin(Make(64, 40, 1));
  EXPECT_NE(lin->PixelAt(10, 19), 0u);
  EXPECT_EQ(lin->PixelAt(10, 20), 0u);
  std::unique_ptr<CItemMaskImage> mir(Make(64, 40, 2));
  EXPECT_EQ(mir->PixelAt(10, 9), 0u);
  EXPECT_NE(mir->PixelAt(10, 10), 0u);
  EXPECT_NE(mir->PixelAt(10, 30), 0u);
  EXPECT_EQ(mir->PixelAt(10, 31), 0u);
}

// Kind 110 takes a pointer to a vector of qorPoint in 0..1 coordinates; a test point (px, py) maps
// to pixel (px * 200, py * 100). The bow tie crosses itself, so even-odd filling keeps its left
// and right lobes and leaves the top and bottom gaps empty.
TEST(MaskSource, PolylineFillsByParity) {
  struct Case {
    const char* name;
    std::vector<qorPoint> pts;
    std::vector<std::pair<float, float>> inside, outside;
  } cases[] = {
      {"triangle",
       {{0.1f, 0.9f, 0}, {0.5f, 0.1f, 0}, {0.9f, 0.9f, 0}},
       {{0.5f, 0.6f}, {0.3f, 0.8f}},
       {{0.1f, 0.2f}, {0.9f, 0.2f}}},
      {"bow tie",
       {{0.1f, 0.1f, 0}, {0.9f, 0.9f, 0}, {0.9f, 0.1f, 0}, {0.1f, 0.9f, 0}},
       {{0.2f, 0.5f}, {0.8f, 0.5f}},
       {{0.5f, 0.2f}, {0.5f, 0.8f}, {0.02f, 0.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<qorPoint> pts = c.pts;
    std::unique_ptr<CItemMaskImage> m(Make(200, 100, 110, &pts));
    ASSERT_NE(m->GetBitmap(), nullptr);
    // For example, inside point (0.5, 0.6) is pixel (100, 60).
    for (auto& p : c.inside) EXPECT_EQ(m->PixelAt((int)(p.first * 200), (int)(p.second * 100)), 0xFFFFFFFFu);
    for (auto& p : c.outside) EXPECT_EQ(m->PixelAt((int)(p.first * 200), (int)(p.second * 100)), 0u);
    std::vector<qorPoint> back;
    // The stored points come back in full through GetParam.
    EXPECT_EQ(m->GetParam(QOR_PARAM_MASK_POINTS, &back), qor::kOk);
    EXPECT_EQ(back.size(), pts.size());
  }
  // Two points mask nothing: every byte 0xFF.
  std::vector<qorPoint> two = {{0.1f, 0.1f, 0}, {0.9f, 0.9f, 0}};
  // Two points enclose no area, so there is nothing to mask out.
  std::unique_ptr<CItemMaskImage> m(Make(50, 30, 110, &two));
  for (int y = 0; y < 30; y++)
    for (int x = 0; x < 50; x++) ASSERT_EQ(m->PixelAt(x, y), 0xFFFFFFFFu);
}

// Points that are NaN or infinite are dropped: six go in and three are kept. Finite points far
// away are kept but brought within a magnitude of 1000.
TEST(MaskSource, PolylineFromOutsideStaysBounded) {
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* name;
    std::vector<qorPoint> pts;
    size_t kept;
    std::vector<std::pair<float, float>> inside, outside;
  } cases[] = {
      // Points that are not numbers are left out: the triangle remains.
      {"not numbers",
       {{0.1f, 0.9f, 0}, {nan, 0.5f, 0}, {0.5f, 0.1f, 0}, {inf, 0, 0}, {0.9f, -inf, 0}, {0.9f, 0.9f, 0}},
       3,
       {{0.5f, 0.6f}, {0.3f, 0.8f}},
       {{0.1f, 0.2f}, {0.9f, 0.2f}}},
      // A far point is pulled in; its lines are clipped to the bitmap.
      {"far", {{0.1f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.5f, 1e30f, 0}}, 3, {{0.5f, 0.5f}, {0.3f, 0.9f}}, {{0.05f, 0.5f}}},
      {"far out", {{-1e30f, -1e30f, 0}, {1e30f, -1e30f, 0}, {1e30f, -1e29f, 0}}, 3, {}, {{0.5f, 0.5f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<qorPoint> pts = c.pts;
    // The "far out" triangle lies wholly off the bitmap, so even the centre pixel stays empty.
    std::unique_ptr<CItemMaskImage> m(Make(200, 100, 110, &pts));
    ASSERT_NE(m->GetBitmap(), nullptr);
    for (auto& p : c.inside) EXPECT_EQ(m->PixelAt((int)(p.first * 200), (int)(p.second * 100)), 0xFFFFFFFFu);
    for (auto& p : c.outside) EXPECT_EQ(m->PixelAt((int)(p.first * 200), (int)(p.second * 100)), 0u);
    std::vector<qorPoint> back;
    EXPECT_EQ(m->GetParam(QOR_PARAM_MASK_POINTS, &back), qor::kOk);
    ASSERT_EQ(back.size(), c.kept);
    for (const qorPoint& p : back) {
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
      EXPECT_LE(std::fabs(p.x), 1000.0f);
      EXPECT_LE(std::fabs(p.y), 1000.0f);
    }
  }
}

// Kinds 3 to 6 are built at sizes down to 1x1. A bitmap may be missing when the size is too small,
// which the check allows.
TEST(MaskSource, TinyShapesStayInsideTheirBitmap) {
  // Every size from nothing up: the sanitizer catches a write past the bitmap.
  for (int kind : {3, 4, 5, 6}) {
    for (int w : {1, 2, 8, 9, 20, 30, 47, 48, 49, 60, 100}) {
      for (int h : {1, 9, 40, 100}) {
        std::unique_ptr<CItemMaskImage> m(Make(w, h, kind));
        if (m->GetBitmap()) {
          // Since 2 * (w / 3) never exceeds w, this bound comes to w itself.
          EXPECT_LE(m->bitmapWidth, std::max(w, 2 * (w / 3)));
        }
      }
    }
  }
  // A heart of a usable size has a filled middle and the outline colour.
  std::unique_ptr<CItemMaskImage> heart(Make(300, 200, 5));
  ASSERT_NE(heart->GetBitmap(), nullptr);
  // 300x200 gives a heart bitmap of the shorter side, 200.
  EXPECT_EQ(heart->bitmapWidth, 200);
  EXPECT_EQ(heart->PixelAt(100, 100), 0xFFFFFFFFu);
  EXPECT_EQ(heart->PixelAt(2, 2), 0u);
  std::unique_ptr<CItemMaskImage> star(Make(200, 200, 6));
  EXPECT_EQ(star->PixelAt(100, 100), 0xFFFFFFFFu);
  EXPECT_EQ(star->PixelAt(5, 190), 0u);
}

TEST(MaskSource, PicturesFromFileAndBytes) {
  const std::string png = velmo_test::PngPicture(40, 30);
  // Kind 100 takes a file path. The bitmap takes the picture's own 40x30 size, not the render size
  // of 64x48.
  std::unique_ptr<CItemMaskImage> file(Make(64, 48, 100, png.c_str()));
  ASSERT_NE(file->GetBitmap(), nullptr);
  EXPECT_EQ(file->bitmapWidth, 40);
  EXPECT_EQ(file->bitmapHeight, 30);

  std::ifstream in(png, std::ios::binary);
  // The extra parentheses around the first iterator keep this a vector definition rather than a
  // function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<CItemMaskImage> mem(Make(64, 48, 102, bytes.data(), (int32_t)bytes.size()));
  ASSERT_NE(mem->GetBitmap(), nullptr);
  EXPECT_EQ(mem->bitmapWidth, 40);
  const uint8_t* back = nullptr;
  // GetData points at the stored bytes and returns their count.
  EXPECT_EQ(mem->GetData(&back), (int32_t)bytes.size());

  // Captures log output so the failed-decode message can be checked below.
  velmo_test::LogCapture log;
  const uint8_t garbage[64] = {1, 2, 3, 4, 5};
  int32_t r = 0;
  // 64 bytes, five of them nonzero, that do not decode as a picture: the kind fails and leaves no
  // bitmap.
  std::unique_ptr<CItemMaskImage> bad(Make(64, 48, 102, garbage, sizeof(garbage), &r));
  EXPECT_EQ(r, qor::kErrFailed);
  EXPECT_EQ(bad->GetBitmap(), nullptr);
  EXPECT_TRUE(log.Has("It get thumb from"));

  // Bytes and size must agree.
  std::unique_ptr<CItemMaskImage> a(Make(64, 48, 102, nullptr, 10, &r));
  // A null pointer with size 10 and bytes with size 0 are both rejected as bad arguments.
  EXPECT_EQ(r, qor::kErrArg);
  std::unique_ptr<CItemMaskImage> b(Make(64, 48, 102, garbage, 0, &r));
  EXPECT_EQ(r, qor::kErrArg);
  // No bytes at all: everything visible.
  std::unique_ptr<CItemMaskImage> none(Make(16, 8, 102, nullptr, 0, &r));
  EXPECT_EQ(r, qor::kOk);
  EXPECT_EQ(none->PixelAt(15, 7), 0xFFFFFFFFu);
}

TEST(MaskSource, ColourRangeSettings) {
  CItemMaskVideo v(nullptr);
  v.SetParam(QOR_PARAM_KEY_COLOR, 0x00FF00);
  v.SetParam(QOR_PARAM_KEY_TOLERANCE, 10);
  int32_t out = 0;
  // The tolerance reads back as the raw value 10, even though it is applied as the hue, saturation
  // and lightness window checked below.
  v.GetParam(QOR_PARAM_KEY_TOLERANCE, &out);
  EXPECT_EQ(out, 10);
  // Pure green: hue 1/3, saturation 1, lightness 0.5.
  EXPECT_NEAR(v.hueMin, 1.0 / 3 - 0.25, 1e-5);
  EXPECT_NEAR(v.hueMax, 1.0 / 3 + 0.25, 1e-5);
  EXPECT_NEAR(v.satMax, 1.0, 1e-6);
  EXPECT_NEAR(v.lightMin, 0.4, 1e-5);
  // The video mask accepts a size but produces no bitmap of its own.
  EXPECT_EQ(v.SetSize(10, 10), qor::kOk);
  EXPECT_EQ(v.GetBitmap(), nullptr);
}

}  // namespace
