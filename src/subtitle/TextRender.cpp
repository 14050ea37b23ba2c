// Opening the font, sizes, glyph rasterisation with borders and synthetic
// bold and italic, and the glyph cache. The layout and the auto-fit are in
// TextLayout.cpp.
#include "subtitle/TextRender.h"

#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <cstdlib>

#include "subtitle/FontManager.h"
#include "subtitle/SubttLog.h"

// The border and fill are bitmap glyphs, so they are cast back to FT_Glyph before they are
// released.
TextRender::Glyph::~Glyph() {
  if (borderGlyph) FT_Done_Glyph(reinterpret_cast<FT_Glyph>(borderGlyph));
  if (fillGlyph) FT_Done_Glyph(reinterpret_cast<FT_Glyph>(fillGlyph));
  if (glyph) FT_Done_Glyph(glyph);
}

TextRender::TextRender(const std::string& font, bool byFamily, const std::string& fallbackFamily, uint32_t pixelSize,
                       float outlineWidth, bool kerning, bool bold, bool italic, bool underline)
    : m_fontText(font),
      m_byFamily(byFamily),
      m_fallbackFamily(fallbackFamily),
      m_initialSize(pixelSize),
      m_outlineWidth(outlineWidth),
      m_kerning(kerning),
      m_bold(bold),
      m_italic(italic),
      m_underline(underline) {}

// The glyphs go first and the library goes last. A fallback face that loadFont has also made the
// main face is released only once.
TextRender::~TextRender() {
  clearCache();
  if (m_face) FT_Done_Face(m_face);
  if (m_stroker) FT_Stroker_Done(m_stroker);
  if (m_fallbackFace && m_fallbackFace != m_face) FT_Done_Face(m_fallbackFace);
  if (m_fallbackStroker) FT_Stroker_Done(m_fallbackStroker);
  if (m_library) FT_Done_FreeType(m_library);
}

void TextRender::clearCache() { m_glyphs.clear(); }

// Looks the code up in the cache only; it never loads a glyph and returns nullptr on a miss.
const TextRender::Glyph* TextRender::GetCachedGlyph(int32_t code, int32_t size) const {
  auto it = m_glyphs.find(glyphKey(code, size));
  return it == m_glyphs.end() ? nullptr : it->second.get();
}

// The calls must run in this order: the library first, then the face, then the size and strokers.
int TextRender::Init() {
  FT_Error error = FT_Init_FreeType(&m_library);
  if (error) {
    SUBTT_LOG("TextRender::Init", "Could not load FreeType: %d", error);
    return -1;
  }
  int r = loadFont();
  if (r < 0) return r;
  r = updateFontsize(m_initialSize, m_outlineWidth);
  if (r < 0) return r;
  return 0;
}

int TextRender::loadFont() {
  if (m_byFamily)
    loadFontByName(m_fontText, &m_face);
  else
    loadFontFile(m_fontText, &m_face);
  if (m_face) return 0;
  // When the main font fails, the fallback face becomes the main face as well. Marking the
  // fallback as tried stops ensureFallback from opening it a second time.
  m_fallbackTried = true;
  if (loadFontByName(m_fallbackFamily, &m_fallbackFace) != 0 || !m_fallbackFace) return -1;
  m_face = m_fallbackFace;
  return 0;
}

int TextRender::loadFontFile(const std::string& path, FT_Face* face) {
  FT_Error error = FT_New_Face(m_library, path.c_str(), 0, face);
  if (error) {
    *face = nullptr;
    SUBTT_LOG("TextRender::loadFontByName", "Could not load font \"%s\": %d", path.c_str(), error);
    return -1;
  }
  return 0;
}

int TextRender::loadFontByName(const std::string& family, FT_Face* face) {
  const uint8_t* bytes = nullptr;
  int64_t size = 0;
  int r = FontManager::GetInstance()->GetFontData(family, &bytes, &size);
  if (r < 0) {
    SUBTT_LOG("TextRender::loadFontByName", "Could not find font \"%s\"", family.c_str());
    return r;
  }
  // The registry keeps the bytes for the life of the process, so the face
  // may point into them.
  FT_Error error = FT_New_Memory_Face(m_library, bytes, (FT_Long)size, 0, face);
  if (error) {
    *face = nullptr;
    SUBTT_LOG("TextRender::loadFontByName", "Could not load font \"%s\": %d", family.c_str(), error);
    return -1;
  }
  return 0;
}

// Opens the fallback face the first time a code is missing from the face,
// at the current size. 0 when a fallback face is there.
int TextRender::ensureFallback() {
  if (m_fallbackFace) return 0;
  if (m_fallbackTried || m_fallbackFamily.empty()) return -1;
  m_fallbackTried = true;
  if (loadFontByName(m_fallbackFamily, &m_fallbackFace) != 0 || !m_fallbackFace) return -1;
  // A fallback face opened after a size is set gets the same size, and it is closed again if that
  // size cannot be applied.
  if (m_pixelSize != 0 && setFontSize(m_fallbackFace, m_pixelSize) != 0) {
    FT_Done_Face(m_fallbackFace);
    m_fallbackFace = nullptr;
    return -1;
  }
  return 0;
}

int TextRender::setFontSize(FT_Face face, uint32_t size) {
  if (!face) return -1;
  if (face->face_flags & FT_FACE_FLAG_SCALABLE) {
    FT_Error error = FT_Set_Pixel_Sizes(face, 0, size);
    if (error) {
      SUBTT_LOG("TextRender::setFontSize", "Could not FT_Set_Pixel_Sizes: %d", error);
      return -1;
    }
    return 0;
  }
  // Bitmap strikes: the nearest height, the earlier strike on a tie.
  int best = -1;
  long bestDiff = 0;
  for (int i = 0; i < face->num_fixed_sizes; ++i) {
    // For example, with strikes of 12, 16 and 20 and a size of 14, the distances are 2, 2 and 6,
    // so index 0 is chosen.
    long diff = labs((long)face->available_sizes[i].height - (long)size);
    if (best < 0 || diff < bestDiff) {
      best = i;
      bestDiff = diff;
    }
  }
  FT_Error error = FT_Select_Size(face, best);
  if (error) {
    SUBTT_LOG("TextRender::setFontSize", "Could not FT_Select_Size: %d", error);
    return -1;
  }
  return 0;
}

int TextRender::updateFontsize(uint32_t size, float outlineWidth) {
  if (size != m_pixelSize) {
    if (setFontSize(m_face, size) != 0) return -1;
    if (m_fallbackFace && m_fallbackFace != m_face && setFontSize(m_fallbackFace, size) != 0) return -1;
    m_pixelSize = size;
  }
  // The radius is the outline width in thousandths of the pixel size, in 26.6 units. For example,
  // a width of 50 at size 40 gives 128, which is 2 pixels.
  int32_t radius = (int32_t)(outlineWidth * (float)m_pixelSize * 64.0f / 1000.0f);
  if (radius == m_strokeRadius) return 0;
  // The strokers are created on first need, and both must exist for any radius change to succeed.
  // A radius of 0 leaves their settings untouched.
  if (!m_stroker && FT_Stroker_New(m_library, &m_stroker) != 0) m_stroker = nullptr;
  if (m_stroker && !m_fallbackStroker && FT_Stroker_New(m_library, &m_fallbackStroker) != 0)
    m_fallbackStroker = nullptr;
  if (!m_stroker || !m_fallbackStroker) {
    SUBTT_LOG("TextRender::updateFontsize", "Could not FT_Stroker_New");
    return -1;
  }
  if (radius != 0) {
    FT_Stroker_Set(m_stroker, radius, FT_STROKER_LINECAP_SQUARE, FT_STROKER_LINEJOIN_ROUND, 0);
    FT_Stroker_Set(m_fallbackStroker, radius, FT_STROKER_LINECAP_SQUARE, FT_STROKER_LINEJOIN_ROUND, 0);
  }
  m_strokeRadius = radius;
  return 0;
}

int TextRender::getGlyph(Glyph** out, int32_t code, int32_t size) {
  auto it = m_glyphs.find(glyphKey(code, size));
  if (it != m_glyphs.end()) {
    if (out) *out = it->second.get();
    // A cached glyph stroked at another radius has its border redone in place.
    if (it->second->radius != m_strokeRadius) return reloadBorderGlyph(it->second.get());
    return 0;
  }
  int r = loadGlyph(out, code, size, m_face, m_stroker);
  if (r != 0) {
    // A code the face lacks: try the fallback face, opened on first need.
    ensureFallback();
    // Returns 1 when neither face has the code; *out is then left unset.
    if (m_fallbackFace && m_fallbackFace != m_face) r = loadGlyph(out, code, size, m_fallbackFace, m_fallbackStroker);
  }
  return r;
}

int TextRender::strokeBorder(Glyph* glyph, FT_Stroker stroker) {
  FT_Glyph border = glyph->glyph;
  // The stroked outline is a new glyph, so the loaded outline survives. The conversion to bitmap
  // then releases that stroked outline.
  FT_Error error = FT_Glyph_StrokeBorder(&border, stroker, 0, 0);
  if (error) return error;
  error = FT_Glyph_To_Bitmap(&border, FT_RENDER_MODE_NORMAL, nullptr, 1);
  if (error) {
    FT_Done_Glyph(border);
    return error;
  }
  glyph->borderGlyph = reinterpret_cast<FT_BitmapGlyph>(border);
  if (glyph->borderGlyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) monoToGray(glyph->borderGlyph);
  glyph->border = glyph->borderGlyph->bitmap;
  return 0;
}

// Outlines are preferred to embedded bitmaps, except in colour faces (whose
// glyphs are bitmaps) and in faces that have no outlines at all (FreeType
// refuses the no-bitmap flag for those).
static FT_Int32 noBitmapFlag(FT_Face face) {
  if (face->face_flags & FT_FACE_FLAG_COLOR) return FT_LOAD_DEFAULT;
  if (!(face->face_flags & FT_FACE_FLAG_SCALABLE)) return FT_LOAD_DEFAULT;
  return FT_LOAD_NO_BITMAP;
}

int TextRender::loadGlyph(Glyph** out, int32_t code, int32_t size, FT_Face face, FT_Stroker stroker) {
  if (!face) return -1;
  FT_Int32 flags = noBitmapFlag(face);
  FT_UInt index = FT_Get_Char_Index(face, (FT_ULong)code);
  // 1 means the face has no glyph for the code; any other nonzero value is a FreeType error.
  if (index == 0) return 1;
  FT_Error error = FT_Load_Glyph(face, index, flags);
  if (error) return error;
  FT_GlyphSlot slot = face->glyph;
  bool outline = slot->format == FT_GLYPH_FORMAT_OUTLINE;
  if (m_bold && outline) {
    // A strength of 64 in 26.6 units emboldens the outline by one pixel.
    error = FT_Outline_Embolden(&slot->outline, 64);
    if (error) return error;
  }
  if (m_italic && outline) {
    // In 16.16 fixed point this shear adds 0x5800 / 0x10000 = 0.34375 of y to each x, which slants
    // the outline.
    FT_Matrix shear = {0x10000, 0x5800, 0, 0x10000};
    FT_Outline_Transform(&slot->outline, &shear);
  }

  auto glyph = std::make_shared<Glyph>(code, size);
  auto fail = [&](FT_Error e) {
    m_glyphs.erase(glyphKey(code, size));
    return (int)e;
  };
  error = FT_Get_Glyph(slot, &glyph->glyph);
  if (error) {
    glyph->glyph = nullptr;
    return fail(error);
  }
  // Only outlines can be stroked. A bitmap glyph sets the radius to 0 for the whole renderer, so
  // no border is drawn after that.
  if (m_strokeRadius != 0 && stroker) {
    if (glyph->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      error = strokeBorder(glyph.get(), stroker);
      if (error) return fail(error);
    } else {
      SUBTT_LOG("TextRender::loadGlyph", "Font Cannot Support Border.");
      m_strokeRadius = 0;
    }
  }
  glyph->radius = m_strokeRadius;

  // The fill is a new bitmap glyph; the loaded glyph stays as it is. A glyph
  // that is a bitmap already is copied, so each object is released once.
  FT_Glyph fill = glyph->glyph;
  if (fill->format == FT_GLYPH_FORMAT_BITMAP)
    error = FT_Glyph_Copy(glyph->glyph, &fill);
  else
    error = FT_Glyph_To_Bitmap(&fill, FT_RENDER_MODE_NORMAL, nullptr, 0);
  if (error) return fail(error);
  glyph->fillGlyph = reinterpret_cast<FT_BitmapGlyph>(fill);
  if (glyph->fillGlyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) monoToGray(glyph->fillGlyph);
  glyph->fill = glyph->fillGlyph->bitmap;
  glyph->left = glyph->fillGlyph->left;
  glyph->top = glyph->fillGlyph->top;
  // The advance is in 26.6 units; shifting by 6 gives whole pixels.
  glyph->advance = (int32_t)(slot->advance.x >> 6);
  FT_BBox box;
  FT_Glyph_Get_CBox(fill, FT_GLYPH_BBOX_PIXELS, &box);
  glyph->xMin = (int32_t)box.xMin;
  glyph->yMin = (int32_t)box.yMin;
  glyph->xMax = (int32_t)box.xMax;
  glyph->yMax = (int32_t)box.yMax;
  // Kerning pairs are looked up in the face; a fallback glyph has none there.
  glyph->index = face == m_face ? index : FT_Get_Char_Index(m_face, (FT_ULong)code);

  m_glyphs[glyphKey(code, size)] = glyph;
  if (out) *out = glyph.get();
  return 0;
}

int TextRender::reloadBorderGlyph(Glyph* glyph) {
  // The border uses the main stroker, whichever face the glyph came from.
  if (glyph->borderGlyph) FT_Done_Glyph(reinterpret_cast<FT_Glyph>(glyph->borderGlyph));
  glyph->borderGlyph = nullptr;
  glyph->border = FT_Bitmap{};
  if (m_strokeRadius != 0) {
    if (glyph->glyph && glyph->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (!m_stroker) return -1;
      FT_Error error = strokeBorder(glyph, m_stroker);
      if (error) return error;
    } else {
      SUBTT_LOG("TextRender::reloadBorderGlyph", "Font Cannot Support Border.");
      m_strokeRadius = 0;
    }
  }
  glyph->radius = m_strokeRadius;
  return 0;
}

void TextRender::monoToGray(FT_BitmapGlyph glyph) {
  FT_Bitmap gray;
  FT_Bitmap_Init(&gray);
  // If the conversion fails, the glyph keeps its one-bit bitmap.
  if (FT_Bitmap_Convert(m_library, &glyph->bitmap, &gray, 1) != 0) {
    FT_Bitmap_Done(m_library, &gray);
    return;
  }
  // The conversion gives levels 0 and 1; full coverage is 255.
  size_t bytes = (size_t)gray.rows * (size_t)abs(gray.pitch);
  for (size_t i = 0; i < bytes; ++i) gray.buffer[i] = (uint8_t)((256 - gray.buffer[i]) % 256);
  FT_Bitmap_Done(m_library, &glyph->bitmap);
  glyph->bitmap = gray;
}

int TextRender::spaceAdvance() {
  Glyph* space = nullptr;
  // If the space glyph cannot be loaded, the pixel size stands in for the space advance.
  if (getGlyph(&space, 32, (int32_t)m_pixelSize) == 0 && space) return space->advance;
  return (int)m_pixelSize;
}

int TextRender::measureGlyph(std::shared_ptr<Glyph>* out, int32_t code, int32_t size) {
  int r = loadMetricGlyph(out, code, size, m_face);
  // Only a missing code (result 1) moves on to the fallback face; FreeType errors are returned as
  // they are.
  if (r == 1) {
    ensureFallback();
    if (m_fallbackFace && m_fallbackFace != m_face) r = loadMetricGlyph(out, code, size, m_fallbackFace);
  }
  return r;
}

int TextRender::loadMetricGlyph(std::shared_ptr<Glyph>* out, int32_t code, int32_t size, FT_Face face) {
  if (!face) return -1;
  FT_UInt index = FT_Get_Char_Index(face, (FT_ULong)code);
  if (index == 0) return 1;
  // Only the outline is loaded for scalable faces. Nothing is rasterised or stroked, so only the
  // advance, the box and the index are filled in.
  FT_Error error = FT_Load_Glyph(face, index, face->face_flags & FT_FACE_FLAG_SCALABLE ? FT_LOAD_NO_BITMAP : 0);
  if (error) return error;
  auto glyph = std::make_shared<Glyph>(code, size);
  error = FT_Get_Glyph(face->glyph, &glyph->glyph);
  if (error) {
    glyph->glyph = nullptr;
    out->reset();
    return error;
  }
  glyph->advance = (int32_t)(face->glyph->advance.x >> 6);
  FT_BBox box;
  FT_Glyph_Get_CBox(glyph->glyph, FT_GLYPH_BBOX_PIXELS, &box);
  glyph->xMin = (int32_t)box.xMin;
  glyph->yMin = (int32_t)box.yMin;
  glyph->xMax = (int32_t)box.xMax;
  glyph->yMax = (int32_t)box.yMax;
  // The index is taken from the main face, because kerning is looked up there.
  glyph->index = face == m_face ? index : FT_Get_Char_Index(m_face, (FT_ULong)code);
  *out = glyph;
  return 0;
}
