// The glyph rasteriser and text layout of the subtitle renderer.
//
// A TextRender holds one FreeType library, a font face (opened from a file or
// by family through the font registry) with a fallback face, a stroker per
// face for glyph borders and a cache of rasterised glyphs. It lays UTF-8
// texts out into per-character records that point at 8-bit coverage
// bitmaps (fill and border), draws underline strips, and fits a text to a
// box by the largest pixel size. It makes no OpenGL calls; one object is
// used by one thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

// One placed bitmap in text coordinates (x right, y down, origin at the
// text's top-left).
struct GlyphQuad {
  float x;
  float y;
  const uint8_t* pixels;  // 8-bit coverage rows, not owned
  int32_t width;
  int32_t height;
  uint32_t pitch;    // bytes per row
  float lineCentre;  // centre of the character's line across the reading direction
  // The bitmap's edges inside the common glyph cell, as fractions of the
  // cell's width (left, right) and height (top, bottom).
  float cellLeft;
  float cellTop;
  float cellRight;
  float cellBottom;
};

// One character of a laid-out text.
struct CharLayout {
  GlyphQuad fill;
  GlyphQuad border;  // all zero without a border
  int32_t row;       // horizontal: line; vertical: index within the column
  int32_t column;    // horizontal: index within the line; vertical: column
  int32_t lineCount;
  float rotation;  // 90 for a character turned sideways in vertical text
  bool isBreak;
};

class TextRender {
 public:
  // One rasterised glyph; its FreeType objects are released with it.
  struct Glyph {
    Glyph(int32_t c, int32_t s) : code(c), size(s) {}
    ~Glyph();
    Glyph(const Glyph&) = delete;
    Glyph& operator=(const Glyph&) = delete;

    FT_Glyph glyph = nullptr;              // as loaded (an outline for scalable faces)
    FT_BitmapGlyph fillGlyph = nullptr;    // rendered fill, or null
    FT_BitmapGlyph borderGlyph = nullptr;  // rendered outside border, or null
    int32_t code;
    int32_t size;
    int32_t radius = 0;  // stroke radius of the border (26.6), 0 for none
    FT_Bitmap fill{};
    FT_Bitmap border{};
    int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // pixel box, y up
    int32_t advance = 0;
    int32_t left = 0;
    int32_t top = 0;
    FT_UInt index = 0;  // glyph index in the primary face, for kerning
  };

  // Stores the values; touches neither FreeType nor the font registry.
  // `font` is a family name when `byFamily` is set, else a file path. The
  // outline width is in thousandths of the pixel size.
  TextRender(const std::string& font, bool byFamily, const std::string& fallbackFamily, uint32_t pixelSize,
             float outlineWidth, bool kerning, bool bold, bool italic, bool underline);
  ~TextRender();
  TextRender(const TextRender&) = delete;
  TextRender& operator=(const TextRender&) = delete;

  // Opens FreeType and the font and sets the initial size. 0 or negative.
  int Init();

  // Largest pixel size up to `maxSize` at which the text fits the box (0 in
  // a direction: no limit), written to `pixelSize`; returns how many
  // characters fit. Align code = direction * 3 + alignment.
  int fitText(const std::string& text, float boxWidth, float boxHeight, float lineSpacing, float letterSpacing,
              int alignCode, uint32_t& pixelSize, uint32_t maxSize);

  // Lays the text out at a pixel size. Returns the number of characters laid
  // out (records 0 .. result-1 of `glyphs` are valid), or a negative failure.
  int layoutText(const std::string& text, float boxWidth, float boxHeight, float& textWidth, float& textHeight,
                 uint32_t pixelSize, float outlineWidth, float lineSpacing, float letterSpacing, bool kerning,
                 bool bold, bool italic, bool underline, std::vector<CharLayout*>& glyphs,
                 std::vector<GlyphQuad>& fillStrips, std::vector<GlyphQuad>& borderStrips, std::vector<int>& lineCounts,
                 float& borderMargin, int& lineExtent, int alignCode, int maxCount);

  // Decodes UTF-8: malformed and cut sequences are dropped, CR LF makes one
  // break, tabs are dropped. `breaks` counts the codes 10 to 13.
  static void decodeText(const std::string& text, std::vector<int32_t>& codes, int& breaks);

  const std::string& GetFontText() const { return m_fontText; }
  uint32_t GetPixelSize() const { return m_pixelSize; }
  int32_t GetStrokeRadius() const { return m_strokeRadius; }
  int32_t GetCellWidth() const { return m_cellWidth; }
  int32_t GetCellHeight() const { return m_cellHeight; }
  size_t GetCacheSize() const { return m_glyphs.size(); }
  // The cached glyph of a code at a size, or null.
  const Glyph* GetCachedGlyph(int32_t code, int32_t size) const;

 private:
  typedef std::unordered_map<uint64_t, std::shared_ptr<Glyph>> GlyphMap;
  static uint64_t glyphKey(int32_t code, int32_t size) { return ((uint64_t)(uint32_t)code << 32) | (uint32_t)size; }

  int loadFont();
  int loadFontFile(const std::string& path, FT_Face* face);
  int loadFontByName(const std::string& family, FT_Face* face);
  int ensureFallback();
  int setFontSize(FT_Face face, uint32_t size);
  int updateFontsize(uint32_t size, float outlineWidth);
  int getGlyph(Glyph** out, int32_t code, int32_t size);
  int loadGlyph(Glyph** out, int32_t code, int32_t size, FT_Face face, FT_Stroker stroker);
  int strokeBorder(Glyph* glyph, FT_Stroker stroker);
  int reloadBorderGlyph(Glyph* glyph);
  void monoToGray(FT_BitmapGlyph glyph);
  int spaceAdvance();
  int measureGlyph(std::shared_ptr<Glyph>* out, int32_t code, int32_t size);
  int loadMetricGlyph(std::shared_ptr<Glyph>* out, int32_t code, int32_t size, FT_Face face);
  void clearCache();

  std::string m_fontText;
  bool m_byFamily;
  std::string m_fallbackFamily;
  uint32_t m_initialSize;
  uint32_t m_pixelSize = 0;
  int32_t m_cellWidth = 0;
  int32_t m_cellHeight = 0;
  float m_outlineWidth;
  int32_t m_strokeRadius = 0;
  bool m_kerning;
  bool m_bold;
  bool m_italic;
  bool m_underline;
  std::vector<uint8_t> m_fillUnderline;
  std::vector<uint8_t> m_borderUnderline;
  int32_t m_spaceAdvance = 0;

  FT_Library m_library = nullptr;
  FT_Face m_face = nullptr;
  FT_Stroker m_stroker = nullptr;
  FT_Face m_fallbackFace = nullptr;
  FT_Stroker m_fallbackStroker = nullptr;
  bool m_fallbackTried = false;  // the fallback face was asked for once

  GlyphMap m_glyphs;

  struct FitKey {
    uint64_t textHash;
    float width, height, lineSpacing, letterSpacing;
    int direction;
    uint32_t maxSize;
    bool operator==(const FitKey& o) const {
      return textHash == o.textHash && width == o.width && height == o.height && lineSpacing == o.lineSpacing &&
             letterSpacing == o.letterSpacing && direction == o.direction && maxSize == o.maxSize;
    }
  };
  bool m_fitValid = false;
  FitKey m_fitKey{};
  uint32_t m_fitSize = 0;
  int m_fitCount = 0;
};
