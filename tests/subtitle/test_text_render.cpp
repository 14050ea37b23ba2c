// The glyph rasteriser: sizes, borders, synthetic bold and italic, bitmap
// strikes, the glyph cache and faces that lack a character.
#include <gtest/gtest.h>

#include <set>

#include "SubttFonts.h"
#include "subtitle/FontManager.h"
#include "subtitle/TextRender.h"
#include "support/LogCapture.h"

using namespace subtt_test;

namespace {

// Opens the font at `path` as a file (false as the second argument, against the family name that
// true takes in MissingCodesComeFromTheFallbackFace) at `size`, with an outline width and a
// fallback family. EXPECT rather than ASSERT lets it return the renderer even when Init fails.
std::unique_ptr<TextRender> OpenFile(const char* path, uint32_t size, float outline = 0,
                                     const std::string& fallback = "") {
  auto r = std::make_unique<TextRender>(path, false, fallback, size, outline, true, false, false, false);
  EXPECT_EQ(r->Init(), 0);
  return r;
}

// Registers the WenQuanYi file with the font manager and returns the family name it reports, for
// use as a fallback.
std::string WqyFamily() {
  std::string family;
  EXPECT_EQ(FontManager::GetInstance()->RegisterFont(kWqyMicroHei, family), 0);
  return family;
}

}  // namespace

TEST(TextRender, OutlineWidthGivesStrokeRadiusAndMargin) {
  auto r = OpenFile(kDejaVuSans, 100, 25);
  // 160 is the 2.5 margin checked below times 64. 2.5 is also the outline width 25 divided by 10.
  EXPECT_EQ(r->GetStrokeRadius(), 160);
  Layout l;
  ASSERT_EQ(l.Run(*r, "A", 100, 25), 1);
  EXPECT_FLOAT_EQ(l.margin, 2.5f);
  const CharLayout& a = *l.glyphs[0];
  ASSERT_NE(a.border.pixels, nullptr);
  // The border grows the glyph by the radius on each side; the fill sits in
  // its middle.
  EXPECT_NEAR(a.border.width - a.fill.width, 5, 2);
  // The fill is centred in the border on both axes, to within 0.01.
  EXPECT_NEAR(a.fill.x + a.fill.width / 2.0f, a.border.x + a.border.width / 2.0f, 0.01f);
  EXPECT_NEAR(a.fill.y + a.fill.height / 2.0f, a.border.y + a.border.height / 2.0f, 0.01f);

  // No outline, no border.
  Layout plain;
  // The same renderer run with outline 0 drops its radius to 0. The radius follows the outline of
  // the latest Run, not the one given to the constructor.
  ASSERT_EQ(plain.Run(*r, "A", 100, 0), 1);
  EXPECT_EQ(r->GetStrokeRadius(), 0);
  EXPECT_EQ(plain.margin, 0.0f);
  EXPECT_EQ(plain.glyphs[0]->border.pixels, nullptr);
  EXPECT_EQ(plain.glyphs[0]->border.width, 0);
}

TEST(TextRender, BitmapStrikesAreChosenByNearestHeight) {
  struct Case {
    uint32_t asked, strike;
  } cases[] = {{15, 14}, {17, 16}, {26, 24}, {12, 12}, {40, 32}, {1, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    velmo_test::LogCapture log;
    auto r = OpenFile(kTerminus, c.asked);
    Layout l;
    ASSERT_EQ(l.Run(*r, "Hg", c.asked), 2);
    // Terminus cells are as high as the strike.
    EXPECT_EQ(r->GetCellHeight(), (int)c.strike);
    std::set<int> levels;
    for (int i = 0; i < 2; ++i) {
      const GlyphQuad& q = l.glyphs[i]->fill;
      ASSERT_GT(q.width * q.height, 0);
      for (int y = 0; y < q.height; ++y)
        for (int x = 0; x < q.width; ++x) levels.insert(q.pixels[y * q.pitch + x]);
    }
    // A bitmap strike is not anti-aliased: every fill pixel of both glyphs is either 0 or 255.
    EXPECT_EQ(levels, (std::set<int>{0, 255}));
  }
}

TEST(TextRender, BitmapFacesRefuseBorders) {
  velmo_test::LogCapture log;
  auto r = OpenFile(kTerminus, 16, 100);
  // Before any glyph is loaded, the radius still reflects the outline of 100.
  EXPECT_NE(r->GetStrokeRadius(), 0);
  Layout l;
  ASSERT_EQ(l.Run(*r, "ab", 16, 100), 2);
  EXPECT_TRUE(log.Has("TextRender::loadGlyph L"));
  EXPECT_TRUE(log.Has("Font Cannot Support Border."));
  // Loading a glyph from the bitmap face logs both lines and then zeroes the radius, so no border
  // or margin comes out.
  EXPECT_EQ(r->GetStrokeRadius(), 0);
  EXPECT_EQ(l.margin, 0.0f);
  EXPECT_EQ(l.glyphs[0]->border.pixels, nullptr);
}

TEST(TextRender, SyntheticBoldAndItalic) {
  auto plain = OpenFile(kDejaVuSans, 64);
  Layout lp, lb, li;
  ASSERT_EQ(lp.Run(*plain, "l", 64), 1);
  // The cache is looked up by code and size.
  const TextRender::Glyph* g = plain->GetCachedGlyph('l', 64);
  ASSERT_NE(g, nullptr);
  const int width = g->xMax - g->xMin, height = g->yMax - g->yMin;

  auto bold = OpenFile(kDejaVuSans, 64);
  ASSERT_EQ(lb.Run(*bold, "l", 64, 0, true), 1);
  const TextRender::Glyph* gb = bold->GetCachedGlyph('l', 64);
  ASSERT_NE(gb, nullptr);
  // Synthetic bold widens the glyph box by exactly one unit but leaves the advance alone, so the
  // spacing of a line does not change.
  EXPECT_EQ(gb->xMax - gb->xMin, width + 1);
  EXPECT_EQ(gb->advance, g->advance);

  auto italic = OpenFile(kDejaVuSans, 64);
  ASSERT_EQ(li.Run(*italic, "l", 64, 0, false, true), 1);
  const TextRender::Glyph* gi = italic->GetCachedGlyph('l', 64);
  ASSERT_NE(gi, nullptr);
  // The top of the stem moves right by 0.34375 of its height above the baseline.
  EXPECT_NEAR((gi->xMax - gi->xMin) - width, 0.34375 * height, 1.5);
  // The shear moves points sideways only, so the height stays the same.
  EXPECT_EQ(gi->yMax - gi->yMin, height);
}

TEST(TextRender, BoldOrItalicEmptiesTheCacheOutlineOnlyRestrokes) {
  auto r = OpenFile(kDejaVuSans, 48, 20);
  Layout l;
  ASSERT_EQ(l.Run(*r, "AB", 48, 20), 2);
  // A Run also caches the space glyph, which makes three entries for two letters.
  EXPECT_EQ(r->GetCacheSize(), 3u);  // A, B and the space
  const TextRender::Glyph* a = r->GetCachedGlyph('A', 48);
  ASSERT_NE(a, nullptr);
  const uint8_t* fill = a->fill.buffer;
  const unsigned thinBorder = a->border.width;

  ASSERT_EQ(l.Run(*r, "AB", 48, 60), 2);
  // A new outline width keeps the same cached glyph object and its fill buffer. Only the border is
  // stroked again, and it grows with the wider outline.
  EXPECT_EQ(r->GetCachedGlyph('A', 48), a);
  EXPECT_EQ(a->fill.buffer, fill);
  EXPECT_GT(a->border.width, thinBorder);
  // The layout points straight into the glyph's border buffer rather than holding its own.
  EXPECT_EQ(l.glyphs[0]->border.pixels, a->border.buffer);

  ASSERT_EQ(l.Run(*r, "C", 48, 60, true), 1);
  // Switching bold on empties the cache, so 'A' is gone while the new 'C' is present.
  EXPECT_EQ(r->GetCachedGlyph('A', 48), nullptr);
  EXPECT_NE(r->GetCachedGlyph('C', 48), nullptr);
  ASSERT_EQ(l.Run(*r, "C", 48, 60, true, true), 1);
  // Adding italic empties the cache again, leaving only 'C' and the space.
  EXPECT_EQ(r->GetCacheSize(), 2u);
}

TEST(TextRender, MissingCodesComeFromTheFallbackFace) {
  const std::string fallback = WqyFamily();
  // True makes the first argument a family name looked up through the font manager.
  auto r = std::make_unique<TextRender>("DejaVu Sans", true, fallback, 40, 0, true, false, false, false);
  ASSERT_EQ(r->Init(), 0);
  Layout l;
  ASSERT_EQ(l.Run(*r, "A中", 40), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_GT(l.glyphs[i]->fill.width, 0);
    EXPECT_NE(l.glyphs[i]->fill.pixels, nullptr);
  }
  // The fallback glyph is placed after the 'A', so it advances the pen like a primary glyph.
  EXPECT_GT(l.glyphs[1]->fill.x, l.glyphs[0]->fill.x);
}

TEST(TextRender, CodesInNoFaceTakeTheSpace) {
  const std::string fallback = WqyFamily();
  // The cases are no fallback, a family that does not exist, and a real fallback that also lacks
  // the code.
  const char* fallbacks[] = {"", "No Such Family", fallback.c_str()};
  for (const char* fb : fallbacks) {
    SCOPED_TRACE(fb);
    velmo_test::LogCapture log;
    auto r = OpenFile(kDejaVuSans, 40, 0, fb);
    Layout l;
    // U+10FFFD (private use) is in neither face.
    ASSERT_EQ(l.Run(*r,
                    "A\xF4\x8F\xBF\xBD"
                    "B",
                    40),
              3);
    EXPECT_GT(l.glyphs[0]->fill.width, 0);
    // The missing code still counts as a glyph, but it takes the space glyph, whose fill is empty.
    // 'B' then lands to the right of 'A'.
    EXPECT_EQ(l.glyphs[1]->fill.width, 0);  // the space glyph
    EXPECT_GT(l.glyphs[2]->fill.x, l.glyphs[0]->fill.x);
    uint32_t size = 40;
    // fitText in a 1000 x 1000 box returns the same three glyphs and leaves the size at 40.
    EXPECT_EQ(r->fitText("A\xF4\x8F\xBF\xBD"
                         "B",
                         1000, 1000, 0, 0, 0, size, 40),
              3);
    EXPECT_EQ(size, 40u);
  }
}

TEST(TextRender, InitFailsWithoutAnyFace) {
  velmo_test::LogCapture log;
  TextRender byFile("/nonexistent/font.ttf", false, "No Such Family", 20, 0, true, false, false, false);
  // Init fails only when neither the primary file nor the fallback family yields a face, and it
  // logs each failure.
  EXPECT_LT(byFile.Init(), 0);
  EXPECT_TRUE(log.Has("Could not load font \"/nonexistent/font.ttf\""));
  EXPECT_TRUE(log.Has("Could not find font \"No Such Family\""));

  // The primary font missing, the fallback family serves as the face.
  TextRender fallback("/nonexistent/font.ttf", false, "DejaVu Sans", 20, 0, true, false, false, false);
  // Init succeeds because the fallback family stands in for the missing file.
  ASSERT_EQ(fallback.Init(), 0);
  Layout l;
  EXPECT_EQ(l.Run(fallback, "ok", 20), 2);
}
