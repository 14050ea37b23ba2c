// Text layout and auto-fit: decoding, line breaks, wrapping, vertical text,
// alignment, underlines and the fit of a text to a box.
#include <gtest/gtest.h>

#include <cmath>

#include "SubttFonts.h"
#include "subtitle/FontManager.h"
#include "subtitle/TextRender.h"
#include "support/LogCapture.h"

using namespace subtt_test;

namespace {

std::unique_ptr<TextRender> OpenSans(uint32_t size, const std::string& fallback = "") {
  // Init failing is recorded by EXPECT_EQ, but the renderer is still returned so the calling test
  // goes on.
  auto r = std::make_unique<TextRender>(kDejaVuSans, false, fallback, size, 0, true, false, false, false);
  EXPECT_EQ(r->Init(), 0);
  return r;
}

}  // namespace

TEST(TextLayout, DecodingDropsMalformedAndCutSequences) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> codes;
    int breaks;
  } cases[] = {
      {"ascii", "ab", {'a', 'b'}, 0},
      {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", {0xE9, 0x4E2D, 0x1F600}, 0},
      {"CR LF is one break", "a\r\nb", {'a', 13, 'b'}, 1},
      {"CR CR LF", "a\r\r\nb", {'a', 13, 13, 'b'}, 2},
      {"LF CR", "a\n\rb", {'a', 10, 13, 'b'}, 2},
      {"tab dropped", "a\tb", {'a', 'b'}, 0},
      {"vertical tab and form feed break", "a\x0B\x0C", {'a', 11, 12}, 2},
      {"stray continuation",
       "\x80\xBF"
       "a",
       {'a'},
       0},
      {"FE and FF",
       "\xFE"
       "a\xFF",
       {'a'},
       0},
      {"cut at the end", "a\xE4\xB8", {'a'}, 0},
      {"lone lead at the end", "a\xF0", {'a'}, 0},
      {"bad continuation keeps the next byte",
       "\xE4X\xB8"
       "b",
       {'X', 'b'},
       0},
      {"lead after lead", "\xC3\xE4\xB8\xAD", {0x4E2D}, 0},
      {"empty", "", {}, 0},
  };
  // Malformed or cut sequences are dropped without output, a lead byte followed by an ASCII byte
  // gives up the sequence but keeps that byte, and a new lead restarts decoding.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> codes;
    // breaks starts at -1, so the empty case proves decodeText writes 0 rather than leaving the
    // value.
    int breaks = -1;
    TextRender::decodeText(c.text, codes, breaks);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(breaks, c.breaks);
  }
}

TEST(TextLayout, BreaksAndLines) {
  auto r = OpenSans(32);
  struct Case {
    const char* name;
    std::string text;
    int count;
    std::vector<int> lineCounts;
    std::vector<bool> breaks;
  } cases[] = {
      {"CR LF", "a\r\nb", 3, {2, 1}, {false, true, false}}, {"tab", "a\tb", 2, {2}, {false, false}},
      {"LF", "a\nb", 3, {2, 1}, {false, true, false}},      {"trailing break", "ab\n", 3, {3}, {false, false, true}},
      {"breaks only", "\n\n", 2, {1, 1}, {true, true}},     {"empty", "", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    ASSERT_EQ(l.Run(*r, c.text, 32), c.count);
    EXPECT_EQ(l.lineCounts, c.lineCounts);
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(l.glyphs[i]->isBreak, c.breaks[i]) << i;
      EXPECT_EQ(l.glyphs[i]->lineCount, c.lineCounts[l.glyphs[i]->row]) << i;
    }
  }

  // Lines are a cell height plus the line gap apart.
  Layout two;
  ASSERT_EQ(two.Run(*r, "a\nb", 32), 3);
  EXPECT_EQ(two.glyphs[0]->row, 0);
  EXPECT_EQ(two.glyphs[2]->row, 1);
  EXPECT_EQ(two.glyphs[2]->column, 0);
  EXPECT_FLOAT_EQ(two.glyphs[2]->fill.lineCentre - two.glyphs[0]->fill.lineCentre, (float)r->GetCellHeight());
  EXPECT_FLOAT_EQ(two.height, 2.0f * r->GetCellHeight());
  EXPECT_EQ(two.extent, r->GetCellHeight());

  // Only breaks: no cell at all.
  Layout none;
  // A text of breaks only places no cell, so width and height stay 0 and extent stays at -64000.
  ASSERT_EQ(none.Run(*r, "\n", 32), 1);
  EXPECT_EQ(none.extent, -64000);
  EXPECT_EQ(none.width, 0.0f);
  EXPECT_EQ(none.height, 0.0f);
}

TEST(TextLayout, ABoxNarrowerThanOneGlyphPutsEachOnALine) {
  auto r = OpenSans(32);
  Layout l;
  // A box width of 1 is narrower than any glyph, so each glyph starts its own row at column 0.
  ASSERT_EQ(l.Run(*r, "abc", 32, 0, false, false, false, 0, 1.0f), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.glyphs[i]->row, i);
    EXPECT_EQ(l.glyphs[i]->column, 0);
  }
  EXPECT_EQ(l.lineCounts, (std::vector<int>{1, 1, 1}));

  // Wrapping at the box edge keeps what fits on the line.
  Layout w;
  auto wide = OpenSans(32);
  Layout one;
  ASSERT_EQ(one.Run(*wide, "aa", 32), 2);
  const float twoWide = one.width;
  // A box one pixel wider than "aa" fits two glyphs per line, so five glyphs wrap as 2, 2, 1.
  ASSERT_EQ(w.Run(*wide, "aaaaa", 32, 0, false, false, false, 0, twoWide + 1), 5);
  EXPECT_EQ(w.lineCounts, (std::vector<int>{2, 2, 1}));
}

TEST(TextLayout, VerticalTextTurnsAsciiSideways) {
  std::string fallback;
  // RegisterFont writes the fallback family name, which lets the renderer draw the CJK glyph it
  // lacks.
  ASSERT_EQ(FontManager::GetInstance()->RegisterFont(kWqyMicroHei, fallback), 0);
  auto r = OpenSans(40, fallback);
  Layout l;
  // Alignment 3 lays out vertically: ASCII glyphs turn 90 degrees and the CJK glyph stays upright,
  // all in column 0 on successive rows.
  ASSERT_EQ(l.Run(*r, "AB中", 40, 0, false, false, false, 3), 3);
  const float rotations[] = {90, 90, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(l.glyphs[i]->rotation, rotations[i]) << i;
    EXPECT_EQ(l.glyphs[i]->column, 0) << i;
    EXPECT_EQ(l.glyphs[i]->row, i) << i;
  }
  EXPECT_LT(l.glyphs[0]->fill.y, l.glyphs[1]->fill.y);
  EXPECT_LT(l.glyphs[1]->fill.y, l.glyphs[2]->fill.y);
  // A sideways glyph steps the pen down by its advance; its bitmap sits at
  // its left bearing below the pen.
  const TextRender::Glyph* a = r->GetCachedGlyph('A', 40);
  const TextRender::Glyph* b = r->GetCachedGlyph('B', 40);
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(l.glyphs[1]->fill.y - l.glyphs[0]->fill.y, (float)(a->advance + b->left - a->left));
  EXPECT_FLOAT_EQ(l.width, (float)r->GetCellWidth());
  EXPECT_EQ(l.extent, r->GetCellWidth());

  // A second column starts one cell width further right.
  Layout cols;
  // A break in vertical text starts a new column to the right, its line centre one cell width from
  // the first.
  ASSERT_EQ(cols.Run(*r, "A\n中", 40, 0, false, false, false, 3), 3);
  EXPECT_EQ(cols.glyphs[2]->column, 1);
  EXPECT_EQ(cols.glyphs[2]->row, 0);
  EXPECT_FLOAT_EQ(cols.glyphs[2]->fill.lineCentre - cols.glyphs[0]->fill.lineCentre, (float)r->GetCellWidth());
}

TEST(TextLayout, AlignmentShiftsShorterLines) {
  auto r = OpenSans(32);
  Layout start, centre, end;
  const std::string text = "ab\nabcdef";
  ASSERT_EQ(start.Run(*r, text, 32, 0, false, false, false, 0), 9);
  ASSERT_EQ(centre.Run(*r, text, 32, 0, false, false, false, 1), 9);
  // Alignment 1 shifts the two-glyph line by half the width difference to the longest line,
  // alignment 2 by all of it.
  const float centreShift = centre.glyphs[0]->fill.x - start.glyphs[0]->fill.x;
  ASSERT_EQ(end.Run(*r, text, 32, 0, false, false, false, 2), 9);
  const float endShift = end.glyphs[0]->fill.x - start.glyphs[0]->fill.x;
  EXPECT_GT(centreShift, 0);
  EXPECT_FLOAT_EQ(endShift, 2 * centreShift);
  // The longest line does not move.
  EXPECT_FLOAT_EQ(end.glyphs[3]->fill.x, start.glyphs[3]->fill.x);
  EXPECT_FLOAT_EQ(centre.glyphs[8]->fill.x, start.glyphs[8]->fill.x);
}

TEST(TextLayout, Underlines) {
  auto r = OpenSans(40);
  Layout l;
  // The seven glyphs are a, b, the break and a–d; alignment 2 pushes the shorter line's strip
  // right, and with border 0 there are no border strips.
  ASSERT_EQ(l.Run(*r, "ab\nabcd", 40, 0, false, false, true, 2), 7);
  ASSERT_EQ(l.fillStrips.size(), 2u);
  EXPECT_TRUE(l.borderStrips.empty());
  const float cell = (float)r->GetCellHeight();
  for (int line = 0; line < 2; ++line) {
    const GlyphQuad& s = l.fillStrips[line];
    EXPECT_EQ(s.height, 2);                        // ceil(40 * 3 / 100)
    EXPECT_FLOAT_EQ(s.y, cell * line + cell + 4);  // ceil(40 * 10 / 100) below the cell
    for (int i = 0; i < s.width * s.height; ++i) ASSERT_EQ(s.pixels[i], 255);
  }
  // The strip of the shorter line starts at that line's shift and ends with
  // the longest line.
  EXPECT_GT(l.fillStrips[0].x, 0);
  EXPECT_FLOAT_EQ(l.fillStrips[1].x, 0);
  EXPECT_NEAR(l.fillStrips[0].x + l.fillStrips[0].width, l.fillStrips[1].width, 1.0f);

  // With a border the border strips are wider by the margin on each side.
  Layout b;
  ASSERT_EQ(b.Run(*r, "ab\nabcd", 40, 30, false, false, true, 0), 7);
  ASSERT_EQ(b.borderStrips.size(), 2u);
  // Integer division gives 30 × 40 × 64 / 1000 = 76, then 76 / 64.0 = 1.1875, so the border strips
  // are floor(2 + 2.375) = 4 pixels high.
  EXPECT_FLOAT_EQ(b.margin, 30 * 40 * 64 / 1000 / 64.0f);
  for (int line = 0; line < 2; ++line) {
    EXPECT_EQ(b.borderStrips[line].height, (int)std::floor(2 + 2 * b.margin));
    EXPECT_NEAR(b.borderStrips[line].width, b.fillStrips[line].width + 2 * b.margin, 1.0f);
    const GlyphQuad& s = b.borderStrips[line];
    for (int i = 0; i < s.width * s.height; ++i) ASSERT_EQ(s.pixels[i], 255);
  }
}

TEST(TextLayout, PixelSizeZeroAndCharacterLimit) {
  auto r = OpenSans(32);
  Layout l;
  // Pixel size 0 places nothing, returns 0 and marks width and height with -1.
  EXPECT_EQ(l.Run(*r, "abc", 0), 0);
  EXPECT_EQ(l.width, -1.0f);
  EXPECT_EQ(l.height, -1.0f);
  EXPECT_TRUE(l.glyphs.empty());

  Layout cut;
  // The last argument caps the placed glyphs at 4 of 6, while -1 places all of them.
  EXPECT_EQ(cut.Run(*r, "abcdef", 32, 0, false, false, false, 0, 0, 0, 4), 4);
  Layout all;
  EXPECT_EQ(all.Run(*r, "abcdef", 32, 0, false, false, false, 0, 0, 0, -1), 6);
}

TEST(TextLayout, MalformedTextLaysOutCleanly) {
  auto r = OpenSans(24);
  const std::string texts[] = {"\xE4",
                               "a\xE4\xB8",
                               "\xF0\x9F",
                               "\xFF\xFE\x80",
                               "\xE4"
                               "a\xB8\n\xC3",
                               "\n\r\n\t"};
  for (const std::string& t : texts) {
    Layout l;
    // Each malformed text, with border, underline, centring and a 50-pixel box, must lay out and
    // fit without error, and fitting never drives the size below 1.
    EXPECT_GE(l.Run(*r, t, 24, 20, false, false, true, 1, 50, 0), 0);
    uint32_t size = 24;
    EXPECT_GE(r->fitText(t, 50, 50, 0, 0, 0, size, 24), 0);
    EXPECT_GE(size, 1u);
  }
}

TEST(TextLayout, AutoFit) {
  auto r = OpenSans(64);
  struct Case {
    const char* name;
    std::string text;
    float w, h;
    int align;
    uint32_t max;
    uint32_t size;
    int count;
  } cases[] = {
      {"fits at the maximum", "Hi", 1000, 1000, 0, 48, 48, 2},
      {"cross-axis limit", "Hi", 1000, 30, 0, 100, 30, 2},
      {"two lines share the height", "Hi\nHo", 1000, 60, 0, 100, 30, 5},
      {"vertical: the width limits", "Hi", 30, 1000, 3, 100, 30, 2},
      {"no limit across: the width serves", "Hi", 40, 0, 0, 100, 40, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t size = c.max;
    EXPECT_EQ(r->fitText(c.text, c.w, c.h, 0, 0, c.align, size, c.max), c.count);
    EXPECT_EQ(size, c.size);
    // A layout at that size fits the box.
    Layout l;
    ASSERT_EQ(l.Run(*r, c.text, size, 0, false, false, false, c.align, c.w, c.h), c.count);
    // A zero box side means no limit on that axis, so it is skipped when checking the fit.
    if (c.w) {
      EXPECT_LE(l.width, c.w);
    }
    if (c.h) {
      EXPECT_LE(l.height, c.h);
    }
  }

  // A long line in a narrow box comes out smaller than the maximum and fits.
  uint32_t size = 64;
  const std::string line = "The quick brown fox";
  // All 19 characters are placed; size ends strictly between 1 and 64, and the check with size + 1
  // shows it is the largest size whose wrapped height stays within 200.
  EXPECT_EQ(r->fitText(line, 200, 200, 0, 0, 0, size, 64), 19);
  EXPECT_LT(size, 64u);
  EXPECT_GT(size, 1u);
  Layout fitted;
  ASSERT_EQ(fitted.Run(*r, line, size, 0, false, false, false, 0, 200, 200), 19);
  EXPECT_LE(fitted.height, 200);
  // The next size up no longer fits.
  Layout bigger;
  ASSERT_EQ(bigger.Run(*r, line, size + 1, 0, false, false, false, 0, 200, 200), 19);
  EXPECT_GT(bigger.height, 200);
}

TEST(TextLayout, AutoFitOfAnUnfittableTextAndTheMemo) {
  auto r = OpenSans(64);
  // Three lines in a box one pixel high: size 1 and the codes placed before
  // the stop (the first line and its break are placed).
  uint32_t size = 64;
  EXPECT_EQ(r->fitText("ab\ncd\nef", 1000, 1, 0, 0, 0, size, 64), 2);
  EXPECT_EQ(size, 1u);
  uint32_t again = 64;
  // A repeated call yields the same count and size, so any remembered result matches a fresh fit.
  EXPECT_EQ(r->fitText("ab\ncd\nef", 1000, 1, 0, 0, 0, again, 64), 2);
  EXPECT_EQ(again, 1u);

  // The same call twice answers the same; a lower maximum alone gives the
  // new size.
  uint32_t first = 48, second = 48, lower = 30;
  EXPECT_EQ(r->fitText("Hi", 1000, 1000, 0, 0, 0, first, 48), 2);
  EXPECT_EQ(r->fitText("Hi", 1000, 1000, 0, 0, 0, second, 48), 2);
  EXPECT_EQ(first, 48u);
  EXPECT_EQ(second, 48u);
  // Only the maximum differs from the earlier calls, and the result follows it down to 30 rather
  // than repeating 48.
  EXPECT_EQ(r->fitText("Hi", 1000, 1000, 0, 0, 0, lower, 30), 2);
  EXPECT_EQ(lower, 30u);
}
