// Text layout and auto-fit of TextRender: UTF-8 decoding, line breaking at
// break characters and at the box edge, kerning, letter and line spacing,
// horizontal and vertical direction, alignment and underlines.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "subtitle/SubttLog.h"
#include "subtitle/TextRender.h"

namespace {

// Codes 10 to 13 end a line; decodeText counts them and the layout gives each one a record of its
// own.
bool IsBreak(int32_t code) { return code >= 10 && code <= 13; }

uint64_t Fnv1a(const std::string& text) {
  // This is 64-bit FNV-1a, with its standard offset basis and prime; fitText uses the hash as part
  // of its cache key.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Extents of the common glyph cell: upright codes and codes turned sideways
// in vertical text are measured apart.
struct CellExtents {
  // The ±32000 start values are lost to the first glyph of each kind that is added; with no glyph
  // added, Height and Width both give -64000.
  int32_t upMinX = 32000, upMinY = 32000, upMaxX = -32000, upMaxY = -32000;
  int32_t sideMinX = 32000, sideMinY = 32000, sideMaxX = -32000, sideMaxY = -32000;

  void Add(bool sideways, const TextRender::Glyph& g) {
    if (sideways) {
      sideMinY = std::min(sideMinY, g.yMin);
      sideMaxY = std::max(sideMaxY, g.yMax);
      sideMinX = std::min(sideMinX, g.xMin);
      sideMaxX = std::max(sideMaxX, g.xMax);
    } else {
      upMinY = std::min(upMinY, g.yMin);
      upMaxY = std::max(upMaxY, g.yMax);
      upMinX = std::min(upMinX, g.xMin);
      upMaxX = std::max(upMaxX, g.xMax);
    }
  }
  // A sideways code is turned by 90 degrees, so its x span counts toward the cell height and its y
  // span counts toward the cell width.
  int32_t Height() const { return std::max(upMaxY - upMinY, sideMaxX - sideMinX); }
  int32_t Width() const { return std::max(upMaxX - upMinX, sideMaxY - sideMinY); }
};

}  // namespace

void TextRender::decodeText(const std::string& text, std::vector<int32_t>& codes, int& breaks) {
  codes.clear();
  breaks = 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  bool afterCr = false;
  while (i < n) {
    unsigned char b = s[i];
    int32_t code;
    if (b < 0x80) {
      code = b;
      ++i;
    } else if (b < 0xC0 || b >= 0xFE) {
      ++i;  // a stray continuation byte, or a byte that never starts a sequence
      continue;
    } else {
      // The count of leading one bits gives the sequence length. For 0xE2 the length is 3, and the
      // payload starts as 0xE2 & 0x0F = 2.
      int length = 2;
      while (length < 6 && (b & (0x80 >> length))) ++length;
      code = b & (0x7F >> length);
      size_t j = 1;
      for (; j < (size_t)length; ++j) {
        if (i + j >= n) break;
        unsigned char c = s[i + j];
        if (c < 0x80 || c > 0xBF) break;
        code = (code << 6) | (c & 0x3F);
      }
      if (j < (size_t)length) {
        // A sequence cut by the end of the text or by a byte that is not a
        // continuation is dropped; reading goes on at that byte.
        i += j;
        continue;
      }
      i += length;
    }
    // A CR followed by an LF gives a single break: the CR is kept and the LF is dropped.
    if (code == 10 && afterCr) {
      afterCr = false;
      continue;
    }
    afterCr = code == 13;
    // Tabs are dropped and never reach the layout.
    if (code == 9) continue;
    codes.push_back(code);
    if (IsBreak(code)) ++breaks;
  }
}

int TextRender::layoutText(const std::string& text, float boxWidth, float boxHeight, float& textWidth,
                           float& textHeight, uint32_t pixelSize, float outlineWidth, float lineSpacing,
                           float letterSpacing, bool kerning, bool bold, bool italic, bool underline,
                           std::vector<CharLayout*>& glyphs, std::vector<GlyphQuad>& fillStrips,
                           std::vector<GlyphQuad>& borderStrips, std::vector<int>& lineCounts, float& borderMargin,
                           int& lineExtent, int alignCode, int maxCount) {
  if (pixelSize == 0) return 0;
  m_kerning = kerning;
  m_underline = underline;
  if (bold != m_bold || italic != m_italic) {
    clearCache();
    m_bold = bold;
    m_italic = italic;
  }

  std::vector<int32_t> codes;
  int breaks = 0;
  decodeText(text, codes, breaks);
  // The unsigned casts make a negative maxCount very large, so the text is not cut; -1 becomes
  // 0xFFFFFFFF.
  if ((uint32_t)codes.size() > (uint32_t)maxCount) codes.resize((uint32_t)maxCount);
  const int count = (int)codes.size();
  // alignCode packs the direction and the alignment. For example, 4 means vertical and centred,
  // and 2 means horizontal and right-aligned.
  const bool horizontal = alignCode / 3 == 0;
  const int alignment = alignCode % 3;
  // In vertical text, only codes up to 127 are turned sideways; every other code stays upright.
  auto sideways = [&](int32_t code) { return !horizontal && code <= 127; };

  int r = updateFontsize(pixelSize, outlineWidth);
  if (r < 0) {
    SUBTT_LOG("TextRender", "updateFontsize error. %d", r);
    return r;
  }
  const int32_t size = (int32_t)m_pixelSize;
  m_spaceAdvance = spaceAdvance();
  // The line and letter spacings are measured in space advances, so a spacing of 0.5 adds half a
  // space.
  const float lineGap = lineSpacing * (float)m_spaceAdvance;
  const float letterGap = letterSpacing * (float)m_spaceAdvance;

  // Cell pass: rasterise every glyph and measure the common cell.
  CellExtents ext;
  Glyph* previous = nullptr;
  for (int32_t code : codes) {
    if (IsBreak(code)) continue;
    Glyph* glyph = nullptr;
    r = getGlyph(&glyph, code, size);
    if (r < 0) {
      SUBTT_LOG("TextRender", "loadGlyph error. %d", r);
      return r;
    }
    // A positive result means no face has the code. The previous glyph is then counted again, so
    // the cell is unchanged.
    if (r != 0 || !glyph) glyph = previous;  // a code in no face: the previous glyph counts again
    if (glyph) ext.Add(sideways(code), *glyph);
    previous = glyph;
  }
  m_cellHeight = ext.Height();
  m_cellWidth = ext.Width();
  const float cellW = (float)m_cellWidth;
  const float cellH = (float)m_cellHeight;

  while ((int)glyphs.size() < count) glyphs.push_back(new CharLayout{});
  // The stroke radius is in 26.6 fixed point. For example, 128 gives a margin of 2 pixels.
  const float margin = (float)m_strokeRadius / 64.0f;
  borderMargin = margin;
  lineCounts.clear();

  // Main pass: place the glyphs.
  float penX = 0, penY = 0, longest = 0;
  int line = 0, inLine = 0;
  bool wrap = false;
  Glyph* last = nullptr;
  std::vector<float> lineLengths;
  int64_t underlineTotal = 0;
  // The line length is taken along the reading direction, and the pen moves across to the next
  // line by one cell plus the line gap.
  auto endLine = [&]() {
    ++line;
    inLine = 0;
    float length = horizontal ? penX : penY;
    lineLengths.push_back(length);
    underlineTotal += std::lround(length);
    longest = std::max(longest, length);
    if (horizontal) {
      penY += cellH + lineGap;
      penX = 0;
    } else {
      penX += cellW + lineGap;
      penY = 0;
    }
  };
  const float extent = horizontal ? cellH : cellW;
  for (int i = 0; i < count; ++i) {
    CharLayout& rec = *glyphs[i];
    const int32_t code = codes[i];
    // A code that did not fit first sets wrap and steps i back. On the next pass the line is
    // closed and i is stepped back again, so the same code is placed at the start of the new line.
    if (wrap) {
      wrap = false;
      lineCounts.push_back(inLine);
      endLine();
      --i;  // the same code starts the new line
      continue;
    }
    if (IsBreak(code)) {
      rec = CharLayout{};
      rec.fill.x = penX;
      rec.fill.y = penY;
      if (horizontal)
        rec.fill.height = m_cellHeight;
      else
        rec.fill.width = m_cellWidth;
      rec.fill.lineCentre = extent / 2 + (float)line * (extent + lineGap);
      rec.row = horizontal ? line : inLine;
      rec.column = horizontal ? inLine : line;
      rec.isBreak = true;
      lineCounts.push_back(inLine + 1);  // the break belongs to its line
      endLine();
      continue;
    }

    Glyph* prev = last;
    auto found = m_glyphs.find(glyphKey(code, size));
    // A code missing from the cache is drawn with the space glyph of the same size.
    if (found == m_glyphs.end()) found = m_glyphs.find(glyphKey(32, size));
    if (found == m_glyphs.end()) {
      SUBTT_LOG("TextRender", "m_glyphs end.");
      return -1;
    }
    Glyph* glyph = found->second.get();
    last = glyph;

    int kx = 0, ky = 0;
    if (m_kerning && prev && glyph->code != 0) {
      FT_Vector delta{0, 0};
      // FreeType returns the kerning in 26.6 units, so the shift by 6 turns it into whole pixels.
      if (FT_Get_Kerning(m_face, prev->index, glyph->index, FT_KERNING_DEFAULT, &delta) == 0) {
        kx = (int)(delta.x >> 6);
        ky = (int)(delta.y >> 6);
      }
    }
    const bool side = sideways(code);
    const float fillW = (float)glyph->fill.width;
    const float fillH = (float)glyph->fill.rows;
    if (horizontal) {
      // The penX != 0 test places a glyph wider than the box alone on its line; without it, that
      // glyph would wrap forever.
      if (boxWidth != 0 && penX + kx + glyph->advance > boxWidth && penX != 0) {
        wrap = true;
        --i;
        continue;
      }
    } else {
      // A sideways code moves the pen by its advance; an upright code moves it by its bitmap rows.
      float step = side ? (float)(glyph->advance + kx) : fillH + ky;
      if (boxHeight != 0 && penY + step > boxHeight && penY != 0) {
        wrap = true;
        --i;
        continue;
      }
    }

    rec = CharLayout{};
    // These offsets place the bitmap inside the common cell. Upright glyphs hang from the top of
    // the upright cell, and sideways glyphs are placed from their bearing and the sideways
    // extents.
    const float offX = side ? cellW - (float)(ext.sideMaxY - glyph->top) - fillH : (float)glyph->left;
    const float offY = side ? (float)glyph->left : (float)(ext.upMaxY - glyph->top);
    if (m_strokeRadius != 0) {
      // With a border, the fill is centred on the border bitmap. For example, a 30-pixel border
      // around a 20-pixel fill moves the fill 5 pixels in.
      rec.fill.x = penX + offX - fillW / 2 + (float)glyph->border.width / 2;
      rec.fill.y = penY + offY - fillH / 2 + (float)glyph->border.rows / 2;
    } else {
      rec.fill.x = penX + offX + margin;
      rec.fill.y = penY + offY + margin;
    }
    rec.fill.lineCentre = extent / 2 + (float)line * (extent + lineGap);
    // Each edge is stored as a fraction of the cell. For example, offX 2, fillW 10 and cellW 20
    // give 0.1 to 0.6.
    rec.fill.cellLeft = offX / cellW;
    rec.fill.cellTop = offY / cellH;
    rec.fill.cellRight = (offX + fillW) / cellW;
    rec.fill.cellBottom = (offY + fillH) / cellH;
    rec.fill.width = (int32_t)glyph->fill.width;
    rec.fill.height = (int32_t)glyph->fill.rows;
    // A negative pitch marks rows stored bottom-up; its absolute value is the byte stride between
    // rows.
    rec.fill.pitch = (uint32_t)std::abs(glyph->fill.pitch);
    // This pointer points into the bitmap held by the cached glyph; the bytes are not copied.
    rec.fill.pixels = glyph->fill.buffer;
    if (m_strokeRadius != 0) {
      rec.border.x = penX + offX;
      rec.border.y = penY + offY;
      rec.border.width = (int32_t)glyph->border.width;
      rec.border.height = (int32_t)glyph->border.rows;
      rec.border.pitch = (uint32_t)std::abs(glyph->border.pitch);
      rec.border.pixels = glyph->border.buffer;
      rec.border.lineCentre = rec.fill.lineCentre;
      rec.border.cellLeft = rec.fill.cellLeft;
      rec.border.cellTop = rec.fill.cellTop;
      rec.border.cellRight = rec.fill.cellRight;
      rec.border.cellBottom = rec.fill.cellBottom;
    }
    rec.row = horizontal ? line : inLine;
    rec.column = horizontal ? inLine : line;
    rec.isBreak = false;
    rec.rotation = side ? 90.0f : 0.0f;

    // An upright code in vertical text moves the pen from the cell top to the glyph's bottom, plus
    // the letter gap.
    if (horizontal)
      penX += (float)(glyph->advance + kx) + letterGap;
    else
      penY += (side ? (float)(glyph->advance + kx) : (float)(ext.upMaxY + ky) + fillH - (float)glyph->top) + letterGap;
    ++inLine;
  }
  if (inLine > 0) lineCounts.push_back(inLine);
  {
    float length = horizontal ? penX : penY;
    lineLengths.push_back(length);
    underlineTotal += std::lround(length);
    longest = std::max(longest, length);
  }

  // Alignment within the longest line.
  std::vector<float> shifts(lineLengths.size(), 0.0f);
  for (int k = 0; k < count; ++k) {
    CharLayout& rec = *glyphs[k];
    int l = horizontal ? rec.row : rec.column;
    if (l < 0 || l >= (int)lineLengths.size()) continue;
    // For example, with a longest line of 200 and a line of 150, centring shifts by 25 and right
    // alignment shifts by 50.
    float shift = alignment == 1 ? (longest - lineLengths[l]) / 2 : alignment == 2 ? longest - lineLengths[l] : 0.0f;
    if (horizontal) {
      rec.fill.x += shift;
      rec.border.x += shift;
    } else {
      rec.fill.y += shift;
      rec.border.y += shift;
    }
    rec.lineCount = l < (int)lineCounts.size() ? lineCounts[l] : 0;
    shifts[l] = shift;
  }

  if (m_underline && underlineTotal != 0) {
    // For example, a size of 40 gives a thickness of ceil(1.2) = 2 and an offset of 4.
    const int thickness = (int)ceilf((float)pixelSize * 3 / 100);
    const float offset = ceilf((float)pixelSize * 10 / 100);
    // Strip sizes first, so that the buffers hold every strip.
    struct Strip {
      float x, y;
      int w, h, bw, bh;
    };
    std::vector<Strip> strips;
    size_t fillBytes = 0, borderBytes = 0;
    for (size_t l = 0; l < lineLengths.size(); ++l) {
      float length = lineLengths[l];
      if (length <= 0) continue;
      Strip s;
      int along = (int)std::lround(length);
      // The border strip grows by the margin on each side along the line and across its thickness.
      int borderAlong = (int)floorf(length + 2 * margin);
      int borderThick = (int)floorf((float)thickness + 2 * margin);
      if (horizontal) {
        s.x = shifts[l];
        // Each horizontal strip sits offset pixels below the bottom of its line's cell. Each
        // vertical strip sits offset pixels to the left of its column.
        s.y = (cellH + lineGap) * (float)l + cellH + offset;
        s.w = along;
        s.h = thickness;
        s.bw = borderAlong;
        s.bh = borderThick;
      } else {
        s.x = (cellW + lineGap) * (float)l - offset;
        s.y = shifts[l];
        s.w = thickness;
        s.h = along;
        s.bw = borderThick;
        s.bh = borderAlong;
      }
      fillBytes += (size_t)std::max(s.w, 0) * (size_t)std::max(s.h, 0);
      borderBytes += (size_t)std::max(s.bw, 0) * (size_t)std::max(s.bh, 0);
      strips.push_back(s);
    }
    try {
      // The 255 bytes mark full coverage. assign may reallocate, so strip pointers from an earlier
      // call must not be kept after this point.
      m_fillUnderline.assign(std::max(fillBytes, (size_t)std::max<int64_t>(underlineTotal, 0) * thickness), 255);
    } catch (const std::bad_alloc&) {
      SUBTT_LOG("TextRender", "m_fontUnderlineBuffer error.");
      return -1;
    }
    bool withBorder = margin != 0;
    if (withBorder) {
      try {
        m_borderUnderline.assign(borderBytes, 255);
      } catch (const std::bad_alloc&) {
        SUBTT_LOG("TextRender", "m_borderUnderlineBuffer error.");
        return -1;
      }
    }
    // The pointers are taken only after both buffers are sized, so that no later reallocation
    // moves them. The strips are appended to the caller's vectors, which are not cleared here.
    size_t fillAt = 0, borderAt = 0;
    for (const Strip& s : strips) {
      GlyphQuad q{};
      q.x = s.x;
      q.y = s.y;
      q.width = s.w;
      q.height = s.h;
      q.pixels = m_fillUnderline.data() + fillAt;
      fillAt += (size_t)std::max(s.w, 0) * (size_t)std::max(s.h, 0);
      fillStrips.push_back(q);
      if (withBorder) {
        GlyphQuad b{};
        b.x = s.x;
        b.y = s.y;
        b.width = s.bw;
        b.height = s.bh;
        b.pixels = m_borderUnderline.data() + borderAt;
        borderAt += (size_t)std::max(s.bw, 0) * (size_t)std::max(s.bh, 0);
        borderStrips.push_back(b);
      }
    }
  }

  // In vertical text, penX stands at the start of the last column, so one cell width is added for
  // that column.
  textWidth = std::max(0.0f, horizontal ? longest : penX + cellW);
  textHeight = std::max(0.0f, horizontal ? penY + cellH : longest);
  lineExtent = horizontal ? m_cellHeight : m_cellWidth;
  // The count includes the break records.
  return count;
}

int TextRender::fitText(const std::string& text, float boxWidth, float boxHeight, float lineSpacing,
                        float letterSpacing, int alignCode, uint32_t& pixelSize, uint32_t maxSize) {
  const int direction = alignCode / 3;
  const bool horizontal = direction == 0;
  // The maximum is part of the key: a new maximum alone asks for a new fit.
  FitKey key{Fnv1a(text), boxWidth, boxHeight, lineSpacing, letterSpacing, direction, maxSize};
  if (m_fitValid && key == m_fitKey) {
    pixelSize = m_fitSize;
    return m_fitCount;
  }

  std::vector<int32_t> codes;
  int breaks = 0;
  decodeText(text, codes, breaks);
  const int codeCount = (int)codes.size();
  // A CR LF pair counts as one break, so it adds only one line here.
  const int lines = breaks + 1;
  auto sideways = [&](int32_t code) { return !horizontal && code <= 127; };

  // The largest size the lines allow across the reading direction.
  double across = horizontal ? (boxHeight != 0 ? boxHeight : boxWidth) : (boxWidth != 0 ? boxWidth : boxHeight);
  double perLine = (double)lines + (double)(lines - 1) * lineSpacing;
  uint32_t hi = maxSize;
  if (perLine > 0) {
    double limit = std::floor(across / perLine);
    if (limit >= 0 && limit < (double)hi) hi = (uint32_t)limit;
  }
  if (hi == 0) hi = 1;
  uint32_t lo = 1, mid = hi, found = 0;
  int count = codeCount;

  // A box dimension of zero means no limit in that direction.
  const float W = boxWidth == 0 ? std::numeric_limits<float>::infinity() : boxWidth;
  const float H = boxHeight == 0 ? std::numeric_limits<float>::infinity() : boxHeight;
  const uint32_t entrySize = pixelSize;

  // These glyphs are keyed by code alone, since each pass of the loop uses a single size. They are
  // outlines that are never rasterised, and they are cleared for every size tried.
  std::unordered_map<int32_t, std::shared_ptr<Glyph>> local;
  do {
    // Each try leaves the renderer at the tried size with a stroke radius of 0; a later layoutText
    // call sets both again.
    if (updateFontsize(mid, 0) < 0) {
      pixelSize = entrySize;
      return 0;
    }
    local.clear();
    const float space = (float)spaceAdvance();
    const float lineGap = lineSpacing * space;
    const float letterGap = letterSpacing * space;

    // Cell pass with outline-only glyphs kept for this call alone.
    CellExtents ext;
    const Glyph* previous = nullptr;
    for (int32_t code : codes) {
      if (IsBreak(code)) continue;
      auto it = local.find(code);
      if (it == local.end()) {
        std::shared_ptr<Glyph> g;
        int r = measureGlyph(&g, code, (int32_t)mid);
        // If the space is missing too, the code is skipped in the placement pass and the previous
        // glyph stands in for it in the cell.
        if (r == 1) r = measureGlyph(&g, 32, (int32_t)mid);  // a code in no face is drawn as a space
        if (r == 1)
          g.reset();
        else if (r != 0) {
          pixelSize = entrySize;
          return r;
        }
        if (!g) {
          if (previous) ext.Add(sideways(code), *previous);
          continue;
        }
        it = local.emplace(code, g).first;
      }
      ext.Add(sideways(code), *it->second);
      previous = it->second.get();
    }
    if (!horizontal && (ext.sideMinX < 0 || ext.sideMinY < 0)) {
      std::swap(ext.sideMinX, ext.sideMaxX);
      std::swap(ext.sideMinY, ext.sideMaxY);
    }
    const float cellH = (float)ext.Height();
    const float cellW = (float)ext.Width();

    // Placement pass without output: stops at the first code that does not fit.
    float x = 0, y = 0;
    const Glyph* prev = nullptr;
    int stoppedAt = -1;
    // Returns true when the new line would pass the box edge.
    auto newLine = [&]() {
      if (horizontal) {
        y += cellH + lineGap;
        x = 0;
        return y + cellH > H;
      }
      x += cellW + lineGap;
      y = 0;
      return x + cellW > W;
    };
    for (int i = 0; i < codeCount && stoppedAt < 0; ++i) {
      int32_t code = codes[i];
      if (IsBreak(code)) {
        if (newLine()) stoppedAt = i;
        continue;
      }
      auto it = local.find(code);
      if (it == local.end()) continue;  // in no face and no space either: nothing to place
      const Glyph* g = it->second.get();
      const Glyph* before = prev;
      prev = g;
      int kx = 0, ky = 0;
      if (m_kerning && before && g->code != 0) {
        FT_Vector delta{0, 0};
        if (FT_Get_Kerning(m_face, before->index, g->index, FT_KERNING_DEFAULT, &delta) == 0) {
          kx = (int)(delta.x >> 6);
          ky = (int)(delta.y >> 6);
        }
      }
      if (horizontal) {
        // The search stops when a code does not fit at the very start of a line, or when no
        // further line fits.
        if (x + kx + g->advance > W) {
          if (x == 0 || newLine()) {
            stoppedAt = i;
            break;
          }
          --i;  // the same code is tried again at the start of the new line
          continue;
        }
        x += (float)(g->advance + kx) + letterGap;
      } else {
        // An upright code in vertical text uses the height of its outline box.
        float step = sideways(code) ? (float)(g->advance + kx) : (float)(g->yMax + ky - g->yMin);
        if (y + step > H) {
          if (y == 0 || newLine()) {
            stoppedAt = i;
            break;
          }
          --i;
          continue;
        }
        y += step + letterGap;
      }
    }

    // This is a binary search on size. For example, starting at hi 40: 40 fails, then 20 fits,
    // then 30 is tried, and so on, until lo and hi are adjacent and mid equals found. Only when
    // even size 1 fails does the count drop, to the index of the first code that did not fit.
    if (stoppedAt >= 0) {
      hi = mid;
      if (mid == 1) {
        count = stoppedAt;
        found = 1;
      }
    } else {
      found = mid;
      lo = mid;
      count = codeCount;
    }
    mid = (lo + hi) / 2;
  } while ((lo < hi || found == 0) && mid != found);

  m_fitKey = key;
  m_fitValid = true;
  m_fitSize = found;
  m_fitCount = count;
  pixelSize = found;
  return count;
}
