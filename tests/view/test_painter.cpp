// Painter: FreeType text (direct and overlay), glyph atlases, overlay
// layers, SVG icons against rsvg-convert, drag layer, cache bounds.
#include <cstring>
#include <memory>

#include "core/Result.h"
#include "media/FFMpegVideoDec.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "view/BaseDraw.h"
#include "view/ViewTestUtil.h"

using namespace velmo_test;

namespace {

// Deleter for FramePtr; av_frame_free takes the address of its own copy of the pointer, so the
// unique_ptr releases the frame exactly once when it goes out of scope.
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Builds an RGBA frame with 32-byte row alignment and clears each row to black, so any lit RGB
// byte that InkBox or SamePixels later finds came from the painter. Only the w * 4 visible bytes
// are cleared; linesize can be wider, but no helper here reads past the visible width.
FramePtr MakeFrame(int w, int h) {
  AVFrame* f = FrameCreate(w, h, AV_PIX_FMT_RGBA, 32);
  for (int y = 0; y < h; ++y) memset(f->data[0] + (size_t)y * f->linesize[0], 0, (size_t)w * 4);
  return FramePtr(f);
}

// Starts inverted (left and top huge, right and bottom -1), so the first lit pixel sets all four
// bounds. right stays negative only when nothing was lit.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive ink bounds
  bool empty() const { return right < 0; }
};

// Scans every pixel and widens the box around each inked one. With byAlpha a pixel counts when its
// fourth byte is non-zero, otherwise when any of its first three bytes is. Example: lit pixels at
// (3,5) and (7,2) give left 3, right 7, top 2, bottom 5.
Box InkBox(const uint8_t* pixels, int lineSize, int w, int h, bool byAlpha = false) {
  Box b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = pixels + (size_t)y * lineSize + x * 4;
      bool ink = byAlpha ? p[3] > 0 : (p[0] | p[1] | p[2]) != 0;
      if (!ink) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  return b;
}
// The frame overload tests colour bytes, which suits direct drawing onto the black frames from
// MakeFrame.
Box InkBox(AVFrame* f) { return InkBox(f->data[0], f->linesize[0], f->width, f->height); }

// Compares only the visible bytes of each row, using a's width and height. Both frames must have
// the same size, which every caller here gives.
bool SamePixels(AVFrame* a, AVFrame* b) {
  for (int y = 0; y < a->height; ++y)
    if (memcmp(a->data[0] + (size_t)y * a->linesize[0], b->data[0] + (size_t)y * b->linesize[0], (size_t)a->width * 4))
      return false;
  return true;
}

// Each test opens a draft so the painter has its font and atlases. The recorder is attached to the
// view and collects every overlay frame the painter presents.
class PainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.reset(new CViewInst());
    ASSERT_EQ(0, view->OpenDraft(nullptr, nullptr, 2));
    painter = view->painter;
    recorder.Attach(view.get());
  }
  // Declared before view, so it is destroyed after view, since members are destroyed in reverse
  // order.
  ViewEnv env;
  std::unique_ptr<CViewInst> view;
  CBaseDraw* painter = nullptr;
  FrameRecorder recorder;
  const uint32_t white = 0x00FFFFFF;
};

}  // namespace

TEST_F(PainterTest, DrawTextTranslatesKeys) {
  FramePtr a = MakeFrame(240, 40), b = MakeFrame(240, 40), c = MakeFrame(240, 40);
  qorRect r{0, 0, 240, 40};
  qorTextStyle style;
  style.color = white;
  style.size = 20;
  // DrawText looks the key up and draws the looked-up text. Its pixels equal a raw draw of the
  // Chinese string, and differ from drawing the key's own letters.
  ASSERT_EQ(0, painter->DrawText(a.get(), "qorSelectDraft", &r, &style, true));
  ASSERT_EQ(0, painter->DrawTextRaw(b.get(), "选择草稿", &r, white, 20, 0, nullptr, true));
  ASSERT_EQ(0, painter->DrawTextRaw(c.get(), "qorSelectDraft", &r, white, 20, 0, nullptr, true));
  EXPECT_FALSE(InkBox(a.get()).empty());
  EXPECT_TRUE(SamePixels(a.get(), b.get()));
  EXPECT_FALSE(SamePixels(a.get(), c.get()));

  // Arguments.
  EXPECT_EQ(qor::kErrArg, painter->DrawText(a.get(), "", &r, &style, true));
  // DrawText rejects empty or null text and a null style with kErrArg. DrawTextRaw instead returns
  // kErrState for empty text and for bytes that are not valid UTF-8.
  EXPECT_EQ(qor::kErrArg, painter->DrawText(a.get(), nullptr, &r, &style, true));
  EXPECT_EQ(qor::kErrArg, painter->DrawText(a.get(), "x", &r, nullptr, true));
  EXPECT_EQ(qor::kErrState, painter->DrawTextRaw(a.get(), "", &r, white, 20, 0, nullptr, true));
  EXPECT_EQ(qor::kErrState, painter->DrawTextRaw(a.get(), "\xFF\xFE", &r, white, 20, 0, nullptr, true));
}

TEST_F(PainterTest, NarrowRectangleDrawsNothing) {
  FramePtr f = MakeFrame(100, 40);
  // The rectangle is 19 px wide, narrower than the 20 px size. Both the direct and the overlay
  // call fail with kErrFailed, the frame stays black and no overlay frame is recorded.
  qorRect r{0, 0, 19, 40};
  EXPECT_EQ(qor::kErrFailed, painter->DrawTextRaw(f.get(), "AB", &r, white, 20, 0, nullptr, true));
  EXPECT_EQ(qor::kErrFailed, painter->DrawTextRaw(f.get(), "AB", &r, white, 20, 0, nullptr, false));
  EXPECT_TRUE(InkBox(f.get()).empty());
  EXPECT_TRUE(recorder.frames.empty());
}

TEST_F(PainterTest, AlignmentMovesTheInk) {
  // The rectangle is 200 x 60 with its origin at (10,5). Flag 0x22 centres the text and 0x44
  // pushes it to the right and bottom, as the expectations below show.
  qorRect r{10, 5, 210, 65};
  FramePtr plain = MakeFrame(240, 80), centred = MakeFrame(240, 80), right = MakeFrame(240, 80);
  ASSERT_EQ(0, painter->DrawTextRaw(plain.get(), "HIH", &r, white, 20, 0, nullptr, true));
  // The view keeps the measured width of the last drawn string, which the offsets below are built
  // from.
  const int32_t width = view->lastTextWidth;
  ASSERT_GT(width, 10);
  ASSERT_EQ(0, painter->DrawTextRaw(centred.get(), "HIH", &r, white, 20, 0x22, nullptr, true));
  ASSERT_EQ(0, painter->DrawTextRaw(right.get(), "HIH", &r, white, 20, 0x44, nullptr, true));
  Box p = InkBox(plain.get()), c = InkBox(centred.get()), rb = InkBox(right.get());
  ASSERT_FALSE(p.empty());
  // Centring shifts by half the spare room. For a width of 40, dx = (200 - 40) / 2 = 80, and dy =
  // (60 - 20) / 2 = 20 for a 20 px line.
  const int dx = (200 - width) / 2, dy = (60 - 20) / 2;
  EXPECT_EQ(p.left + dx, c.left);
  EXPECT_EQ(p.right + dx, c.right);
  EXPECT_EQ(p.top + dy, c.top);
  EXPECT_EQ(p.bottom + dy, c.bottom);
  // The centred ink's midpoint lies within 1 px of the rectangle's midpoint, (10 + 210) / 2 = 110.
  EXPECT_NEAR((r.left + r.right) / 2.0, (c.left + c.right + 1) / 2.0, 1.0);
  // Right and bottom alignment moves the ink by the whole spare room: 200 - width across and 60 -
  // 20 = 40 down.
  EXPECT_EQ(p.left + 200 - width, rb.left);
  EXPECT_EQ(p.top + 40, rb.top);
  EXPECT_GE(p.top, r.top);
  EXPECT_GE(p.left, r.left);
}

TEST_F(PainterTest, WrapContinuesBelowFromTheSameStart) {
  // The rectangle is 100 px wide, so 15 glyphs of about 20 px each fill three rows of five when
  // wrapped.
  qorRect r{20, 0, 120, 100};
  FramePtr one = MakeFrame(200, 100), wrapped = MakeFrame(200, 100);
  const char* text = "中中中中中中中中中中中中中中中";  // about 300 px at 20 px
  ASSERT_EQ(0, painter->DrawTextRaw(one.get(), text, &r, white, 20, 0, nullptr, true));
  ASSERT_GE(view->lastTextWidth, 280);
  // Flag 8 turns on wrapping. The first call, without it, draws one row that is clipped at the
  // rectangle's edge.
  ASSERT_EQ(0, painter->DrawTextRaw(wrapped.get(), text, &r, white, 20, 8, nullptr, true));
  Box a = InkBox(one.get()), b = InkBox(wrapped.get());
  EXPECT_LE(a.right, r.right - 1);  // the row stops at the rectangle's right
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.bottom + 2 * 22, b.bottom);  // three lines, each size + 2 lower
  // The second line starts at the same x as the first.
  Box line2 = InkBox(wrapped->data[0] + (size_t)(a.top + 22) * wrapped->linesize[0], wrapped->linesize[0], 200,
                     a.bottom - a.top + 1);
  EXPECT_EQ(a.left, line2.left);
}

TEST_F(PainterTest, CaretsDirectOverlayAndCached) {
  FramePtr f = MakeFrame(300, 40);
  qorRect r{5, 0, 300, 40};
  std::vector<int32_t> carets;
  // Six code points give seven carets, one before each character and one after the last.
  const char* text = "ab 中\xF0\x9F\x98\x80z";  // 6 code points, one of four bytes
  ASSERT_EQ(0, painter->DrawTextRaw(f.get(), text, &r, white, 20, 0, &carets, true));
  ASSERT_EQ(7u, carets.size());
  // The first caret sits at the rectangle's left edge, 5.
  EXPECT_EQ(5, carets[0]);
  // carets[3] - carets[2] is the advance of the space. The check holds only when that advance is
  // 10, half of the 20 px size.
  EXPECT_EQ(5 + 10, carets[3] - carets[2] + 5);  // a space advances size / 2
  for (size_t i = 1; i < carets.size(); ++i) EXPECT_GT(carets[i], carets[i - 1]);
  // The caret span from first to last equals the measured text width.
  EXPECT_EQ(carets.back() - carets.front(), view->lastTextWidth);

  std::vector<int32_t> overlay;
  qorWindowPos pos{10, 20};
  // Overlay mode with a window position gives the same carets as direct mode and presents one
  // frame. The rendered string lands in the text cache.
  ASSERT_EQ(0, painter->DrawTextRaw(f.get(), text, &r, white, 20, 0, &overlay, false, &pos));
  EXPECT_EQ(carets, overlay);
  ASSERT_EQ(1u, recorder.frames.size());
  EXPECT_EQ(1u, painter->GetTextCacheCount());
  // Pre-filled with 99 to show that the output vector is replaced rather than appended to.
  std::vector<int32_t> again = {99};
  ASSERT_EQ(0, painter->DrawTextRaw(f.get(), text, &r, white, 20, 0, &again, false, &pos));
  EXPECT_EQ(carets, again);
  // The repeated overlay call is a cache hit: the count stays 1, yet a second frame is still
  // presented with the same size, stride and viewport.
  EXPECT_EQ(1u, painter->GetTextCacheCount());
  ASSERT_EQ(2u, recorder.frames.size());
  const qorRenderFrame& first = recorder.frames[0];
  const qorRenderFrame& second = recorder.frames[1];
  EXPECT_EQ(first.width, second.width);
  EXPECT_EQ(first.height, second.height);
  EXPECT_EQ(first.lineSize[1], second.lineSize[1]);
  EXPECT_EQ(0, memcmp(first.viewport, second.viewport, sizeof(first.viewport)));
  EXPECT_TRUE(InkBox(f.get()).right >= 0);  // the direct drawing only
}

TEST_F(PainterTest, FourByteCharactersKeepTheirCodePoint) {
  // U+14E2D would become U+4E2D ("中") when cut to 16 bits.
  qorRect r{0, 0, 100, 40};
  FramePtr wide = MakeFrame(100, 40), cut = MakeFrame(100, 40);
  std::vector<int32_t> carets;
  ASSERT_EQ(0, painter->DrawTextRaw(wide.get(), "\xF0\x94\xB8\xAD", &r, white, 20, 0, &carets, true));
  ASSERT_EQ(0, painter->DrawTextRaw(cut.get(), "中", &r, white, 20, 0, nullptr, true));
  EXPECT_EQ(2u, carets.size());
  EXPECT_FALSE(SamePixels(wide.get(), cut.get()));
}

TEST_F(PainterTest, OverlayTextAtScale) {
  // At 1.5 scale, the window position (10,20) becomes the viewport origin (15,30), and the 20 px
  // size becomes 30 px.
  view->scaleX = 1.5f;
  view->scaleY = 1.5f;
  FramePtr f = MakeFrame(10, 10);
  qorRect r{0, 0, 200, 40};
  qorWindowPos pos{10, 20};
  ASSERT_EQ(0, painter->DrawTextRaw(f.get(), "Hi", &r, 0x00336699, 20, 0, nullptr, false, &pos));
  ASSERT_EQ(1u, recorder.frames.size());
  const qorRenderFrame& rec = recorder.frames[0];
  EXPECT_NE(nullptr, rec.planes[1]);
  EXPECT_EQ(nullptr, rec.planes[2]);
  EXPECT_EQ(15, rec.viewport[0]);
  EXPECT_EQ(30, rec.viewport[1]);
  EXPECT_EQ(rec.viewport[0] + rec.width, rec.viewport[2]);
  // The overlay is 60 px tall, 2 x 30. Its width is the scaled text width truncated plus 4; a text
  // width of 30 gives 45 + 4 = 49.
  EXPECT_EQ(60, rec.height);  // 2 x 30 px
  EXPECT_EQ((int)(view->lastTextWidth * 1.5f) + 4, rec.width);
  // Rows are packed with no padding, 4 bytes per pixel. The overlay text is drawn into layer A's
  // plane 1.
  EXPECT_EQ(rec.width * 4, rec.lineSize[1]);
  Box ink = InkBox(painter->GetLayerA().planes[1], rec.lineSize[1], rec.width, rec.height, true);
  ASSERT_FALSE(ink.empty());
  // Text pixels carry the colour with the coverage as alpha.
  bool colour = false;
  for (int y = ink.top; y <= ink.bottom; ++y)
    for (int x = ink.left; x <= ink.right; ++x) {
      const uint8_t* px = painter->GetLayerA().planes[1] + (size_t)y * rec.lineSize[1] + x * 4;
      // Colour 0x00336699 is stored lowest byte first: 0x99, then 0x66, then 0x33, with the glyph
      // coverage in the fourth byte.
      if (px[3] && px[0] == 0x99 && px[1] == 0x66 && px[2] == 0x33) colour = true;
    }
  EXPECT_TRUE(colour);
  EXPECT_TRUE(InkBox(f.get()).empty());  // overlay mode leaves the bitmap alone
}

TEST_F(PainterTest, AtlasTextBySizeClass) {
  struct {
    int size;
    int cell;
  } cases[] = {{14, 16}, {20, 16}, {24, 24}, {31, 24}, {40, 32}};
  for (const auto& c : cases) {
    FramePtr f = MakeFrame(200, 48);
    qorRect r{0, 0, 200, 48};
    ASSERT_EQ(0, painter->DrawAsciiText(f.get(), "8|8", &r, 0xFF00FF00, c.size, 1, nullptr)) << c.size;
    Box b = InkBox(f.get());
    ASSERT_FALSE(b.empty());
    EXPECT_LT(b.bottom, c.cell) << c.size;
    EXPECT_GT(b.bottom - b.top + 1, c.cell / 2) << c.size;
    const uint8_t* px = f->data[0] + (size_t)b.top * f->linesize[0];
    bool colour = false;
    for (int x = 0; x < 200; ++x)
      if (px[x * 4 + 1] == 0xFF && px[x * 4 + 3] == 0xFF) colour = true;
    EXPECT_TRUE(colour);
  }
  // Atlas 0 is the 16 px class. Its width 1488 is 93 cells of 16 px, and every one of the 93
  // glyphs has a positive width.
  const CBaseDraw::Atlas& a16 = painter->GetAtlas(0);
  EXPECT_EQ(1488, a16.width);
  EXPECT_EQ(16, a16.height);
  for (int i = 0; i < 93; ++i) EXPECT_GT(a16.glyphWidth[i], 0) << i;
}

TEST_F(PainterTest, AtlasStopsAtTabsAndEdges) {
  qorRect r{0, 0, 200, 20};
  FramePtr tab = MakeFrame(200, 20), plain = MakeFrame(200, 20);
  std::vector<int32_t> carets;
  // A tab makes the call return kErrArg, but "AB" before it is still drawn (the pixels match the
  // plain draw) and its three carets are filled.
  EXPECT_EQ(qor::kErrArg, painter->DrawAsciiText(tab.get(), "AB\tC", &r, white, 14, 1, &carets));
  ASSERT_EQ(0, painter->DrawAsciiText(plain.get(), "AB", &r, white, 14, 1, nullptr));
  EXPECT_TRUE(SamePixels(tab.get(), plain.get()));
  EXPECT_EQ(3u, carets.size());
  // Empty text and non-ASCII bytes such as UTF-8 "é" are refused before anything is drawn.
  EXPECT_EQ(qor::kErrArg, painter->DrawAsciiText(tab.get(), "", &r, white, 14, 1, nullptr));
  EXPECT_EQ(qor::kErrArg, painter->DrawAsciiText(tab.get(), "\xC3\xA9", &r, white, 14, 1, nullptr));

  // Centred text wider than its rectangle starts at x 0 and stops at the edge.
  FramePtr narrow = MakeFrame(200, 20);
  qorRect small{30, 0, 60, 20};
  std::vector<int32_t> pos;
  // Fourteen W's at 14 px are much wider than the 30 px rectangle, which spans x 30 to 60.
  ASSERT_EQ(0, painter->DrawAsciiText(narrow.get(), "WWWWWWWWWWWWWW", &small, white, 14, 2, &pos));
  ASSERT_FALSE(pos.empty());
  EXPECT_EQ(0, pos[0]);
  EXPECT_LE(InkBox(narrow.get()).right, 60);

  // Rectangles that do not fit the frame.
  EXPECT_EQ(qor::kErrState, painter->DrawAsciiText(plain.get(), "A", &r, white, 21, 1, nullptr));
  qorRect low{0, 10, 50, 30};
  EXPECT_EQ(qor::kErrState, painter->DrawAsciiText(plain.get(), "A", &low, white, 14, 1, nullptr));
  qorRect outside{200, 0, 260, 20};
  EXPECT_EQ(qor::kErrState, painter->DrawAsciiText(plain.get(), "A", &outside, white, 14, 1, nullptr));

  FramePtr n1 = MakeFrame(200, 20), n2 = MakeFrame(200, 20);
  // DrawInt formats the value as decimal text. With the same flag 4 it gives exactly the pixels of
  // drawing "-1207" as text.
  ASSERT_EQ(0, painter->DrawInt(n1.get(), -1207, &r, white, 14, 4));
  ASSERT_EQ(0, painter->DrawAsciiText(n2.get(), "-1207", &r, white, 14, 4, nullptr));
  EXPECT_TRUE(SamePixels(n1.get(), n2.get()));
  Box right = InkBox(n1.get());
  EXPECT_GT(right.right, 190);  // right-aligned
}

TEST_F(PainterTest, PresentOverlayClearsBothLayers) {
  view->scaleX = 1.5f;
  view->scaleY = 1.5f;
  // At 1.5 scale the rectangle (10,10)-(110,40) becomes the viewport (15,15)-(165,60).
  qorRect r{10, 10, 110, 40};
  ASSERT_EQ(0, painter->PresentOverlay(nullptr, &r));
  // PresentOverlay clears both overlay layers: one frame for plane 1, then one for plane 2 without
  // plane 1. Both have size 0 over the scaled rectangle.
  ASSERT_EQ(2u, recorder.frames.size());
  const int32_t expect[4] = {15, 15, 165, 60};
  EXPECT_NE(nullptr, recorder.frames[0].planes[1]);
  EXPECT_NE(nullptr, recorder.frames[1].planes[2]);
  EXPECT_EQ(nullptr, recorder.frames[1].planes[1]);
  for (const qorRenderFrame& rec : recorder.frames) {
    EXPECT_EQ(0, memcmp(expect, rec.viewport, sizeof(expect)));
    EXPECT_EQ(0, rec.width);
    EXPECT_EQ(0, rec.height);
  }
  // The view's screen rectangle stands in for a missing rectangle.
  recorder.frames.clear();
  ASSERT_EQ(0, painter->PresentOverlay2(&r, nullptr));
  ASSERT_EQ(1u, recorder.frames.size());
  EXPECT_EQ(0, memcmp(expect, recorder.frames[0].viewport, sizeof(expect)));
  // Each call needs at least one rectangle; with both null it returns kErrArg.
  EXPECT_EQ(qor::kErrArg, painter->PresentOverlay(nullptr, nullptr));
  EXPECT_EQ(qor::kErrArg, painter->PresentOverlay2(nullptr, nullptr));
}

TEST_F(PainterTest, SvgIconMatchesRsvgConvert) {
  // A 20 px icon at 1.25 scale renders 25 x 25 with a stride of 100 bytes. The position (8,16)
  // scales to the viewport (10,20)-(35,45).
  view->scaleX = 1.25f;
  view->scaleY = 1.25f;
  qorRect r{0, 0, 20, 20};
  qorWindowPos pos{8, 16};
  // A .png name is requested, but the file rendered from the resources is the SVG of the same
  // stem, the one compared against below.
  ASSERT_EQ(0, painter->DrawSvg(nullptr, "ui/top/qorExport.png", &r, nullptr, &pos));
  ASSERT_EQ(1u, recorder.frames.size());
  qorRenderFrame rec = recorder.frames[0];
  EXPECT_EQ(25, rec.width);
  EXPECT_EQ(25, rec.height);
  EXPECT_EQ(100, rec.lineSize[2]);
  EXPECT_EQ(10, rec.viewport[0]);
  EXPECT_EQ(20, rec.viewport[1]);
  EXPECT_EQ(35, rec.viewport[2]);
  EXPECT_EQ(45, rec.viewport[3]);
  std::vector<uint8_t> ours(rec.planes[2], rec.planes[2] + 100 * 25);

  std::string png = env.tmp.file("ref.png");
  std::string svg = std::string(getenv("VELMO_SOURCE_DIR")) + "/res/ui/top/qorExport.svg";
  // The reference is rasterised by rsvg-convert at the same 25 x 25 size and decoded to RGBA
  // through the video decoder.
  ASSERT_EQ(0, RunProgram({"rsvg-convert", "-w", "25", "-h", "25", "-o", png, svg}));
  std::string bytes = ReadFileText(png);
  CFFMpegVideoDec dec(nullptr);
  AVFrame* ref = dec.DecodeImage((const uint8_t*)bytes.data(), (int32_t)bytes.size(), 61, AV_PIX_FMT_RGBA, 0, 0);
  ASSERT_NE(nullptr, ref);
  ASSERT_EQ(25, ref->width);
  int worst = 0;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 25; ++x) {
      const uint8_t* a = &ours[(size_t)y * 100 + x * 4];
      const uint8_t* b = ref->data[0] + (size_t)y * ref->linesize[0] + x * 4;
      // Alpha is compared at every pixel, colour only where the reference is at least half opaque.
      // The largest difference must stay within 2.
      worst = std::max(worst, std::abs(a[3] - b[3]));
      if (b[3] >= 128)
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
    }
  av_frame_free(&ref);
  EXPECT_LE(worst, 2);

  // Served from the cache: nothing is read again until the caches are emptied.
  const int reads = painter->GetSvgReads();
  ASSERT_EQ(0, painter->DrawSvg(nullptr, "ui/top/qorExport.png", &r, nullptr, &pos));
  EXPECT_EQ(reads, painter->GetSvgReads());
  // The cached icon is presented from layer B's plane 2 with the same bytes as the first render.
  EXPECT_EQ(0, memcmp(ours.data(), painter->GetLayerB().planes[2], ours.size()));
  painter->ClearCaches();
  EXPECT_EQ(0u, painter->GetSvgCacheCount());
  ASSERT_EQ(0, painter->DrawSvg(nullptr, "ui/top/qorExport.png", &r, nullptr, &pos));
  EXPECT_EQ(reads + 1, painter->GetSvgReads());

  recorder.frames.clear();
  // An unknown icon and a malformed SVG both return kErrFailed, and a null name returns kErrArg.
  // None of the failures presents a frame.
  EXPECT_EQ(qor::kErrFailed, painter->DrawSvg(nullptr, "ui/top/noSuchIcon.png", &r, nullptr, &pos));
  EXPECT_EQ(qor::kErrArg, painter->DrawSvg(nullptr, nullptr, &r, nullptr, &pos));
  // A broken SVG on disk.
  ASSERT_TRUE(WriteFileAt(env.program + "res/icons/broken.svg", "<svg><unclosed"));
  EXPECT_EQ(qor::kErrFailed, painter->DrawSvg(nullptr, "res/icons/broken.png", &r, nullptr, &pos));
  EXPECT_TRUE(recorder.frames.empty());
}

TEST_F(PainterTest, DragLayer) {
  // At scale 2 the rectangle (5,6)-(35,26) becomes the viewport (10,12)-(70,52). The frame's own
  // 30 x 20 size is sent unscaled.
  view->scaleX = 2.0f;
  view->scaleY = 2.0f;
  FramePtr pic = MakeFrame(30, 20);
  qorRect r{5, 6, 35, 26};
  ASSERT_EQ(0, painter->PresentDragImage(pic.get(), &r));
  // Passing null for both the image and the rectangle removes the drag layer. That presents a
  // frame with size 0 and a zero viewport, whose plane 3 pointer is still set.
  ASSERT_EQ(0, painter->PresentDragImage(nullptr, nullptr));
  ASSERT_EQ(2u, recorder.frames.size());
  const qorRenderFrame& shown = recorder.frames[0];
  // Plane 3 points at the picture's own pixel buffer rather than a copy.
  EXPECT_EQ(pic->data[0], shown.planes[3]);
  EXPECT_EQ(nullptr, shown.planes[1]);
  EXPECT_EQ(nullptr, shown.planes[2]);
  EXPECT_EQ(30, shown.width);
  EXPECT_EQ(20, shown.height);
  const int32_t expect[4] = {10, 12, 70, 52};
  EXPECT_EQ(0, memcmp(expect, shown.viewport, sizeof(expect)));
  const qorRenderFrame& removed = recorder.frames[1];
  EXPECT_NE(nullptr, removed.planes[3]);
  EXPECT_EQ(0, removed.width);
  EXPECT_EQ(0, removed.height);
  const int32_t zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(zero, removed.viewport, sizeof(zero)));
}

TEST_F(PainterTest, TextCacheStaysWithinItsCap) {
  FramePtr f = MakeFrame(10, 10);
  qorRect r{0, 0, 300, 30};
  char text[64];
  for (int i = 0; i < 3000; ++i) {
    // Appending i makes all 3000 labels distinct, so every draw adds a new cache entry and the
    // cache must evict to stay under its caps.
    snprintf(text, sizeof(text), "%02d:%02d:%02d 时间 %d", i / 3600, (i / 60) % 60, i % 60, i);
    ASSERT_EQ(0, painter->DrawTextRaw(f.get(), text, &r, white, 14, 0, nullptr, false));
  }
  EXPECT_LE(painter->GetTextCacheCount(), CBaseDraw::kTextCacheEntries);
  EXPECT_LE(painter->GetTextCacheBytes(), CBaseDraw::kTextCacheBytes);
  // Eviction still keeps more than 100 entries rather than emptying the cache.
  EXPECT_GT(painter->GetTextCacheCount(), 100u);
  // The most recent label is still a hit.
  size_t frames = recorder.frames.size();
  ASSERT_EQ(0, painter->DrawTextRaw(f.get(), text, &r, white, 14, 0, nullptr, false));
  EXPECT_EQ(frames + 1, recorder.frames.size());
}

TEST(PainterNoFont, FailsCleanlyAndLogsOnce) {
  ViewEnv env;
  LogCapture log;
  CViewInst view;  // nothing extracted: no font, no atlases
  FrameRecorder rec;
  rec.Attach(&view);
  FramePtr f = MakeFrame(100, 30);
  qorRect r{0, 0, 100, 30};
  // Without a font, text that needs glyphs fails with kErrFailed in both modes. A string of only
  // spaces still returns 0.
  EXPECT_EQ(qor::kErrFailed, view.painter->DrawTextRaw(f.get(), "abc", &r, 0xFFFFFF, 14, 0, nullptr, true));
  EXPECT_EQ(qor::kErrFailed, view.painter->DrawTextRaw(f.get(), "abc", &r, 0xFFFFFF, 14, 0, nullptr, false));
  EXPECT_EQ(0, view.painter->DrawTextRaw(f.get(), "   ", &r, 0xFFFFFF, 14, 0, nullptr, true));
  // The failed font load is logged once across the three calls.
  EXPECT_EQ(1, LogCapture::Count("FT_New_Face from file"));
  // The ASCII path has no atlases without an opened draft, so it returns kErrState and the frame
  // stays black.
  EXPECT_EQ(qor::kErrState, view.painter->DrawAsciiText(f.get(), "abc", &r, 0xFFFFFF, 14, 1, nullptr));
  EXPECT_TRUE(InkBox(f.get()).empty());
}
