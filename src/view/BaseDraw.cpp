/*
 * Draws the editor's interface text and pictures. FreeType text is either blended straight into an
 * RGBA AVFrame (direct) or rendered into layer buffer A and handed to the view as a render record,
 * with a least-recently-used cache of rendered text. A separate path draws ASCII from fixed bitmap
 * atlases. SVG icons are rendered through cairo and librsvg into layer B, with their own cache.
 * The layer buffers are allocated on first use and reused. The plane index of each record chooses
 * the layer: 1 for text, 2 for icons, 3 for the drag picture.
 */
#include "view/BaseDraw.h"

#include <cairo.h>
#include <dlfcn.h>
#include <ft2build.h>
#include <librsvg/rsvg.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Result.h"
#include "media/FFMpegVideoDec.h"
#include "view/BaseRes.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// librsvg is loaded when the first SVG picture is drawn, not by the program
// loader, which would otherwise map and bind it and the libraries it needs
// before the program starts. By then it is usually in memory already, as a
// library FFmpeg's codecs use. Null when it cannot be loaded.
struct RsvgFunctions {
  // Filled through dlsym; a null entry makes the whole set unusable.
  decltype(&rsvg_handle_new_from_data) newFromData = nullptr;
  decltype(&rsvg_handle_render_document) renderDocument = nullptr;
};
// The function-local static loads the library once, on first use. The library handle is kept open
// for the rest of the process, and both symbols must resolve for a non-null result.
const RsvgFunctions* Rsvg() {
  static const RsvgFunctions loaded = [] {
    RsvgFunctions f;
    if (void* lib = dlopen("librsvg-2.so.2", RTLD_NOW | RTLD_LOCAL)) {
      f.newFromData = reinterpret_cast<decltype(f.newFromData)>(dlsym(lib, "rsvg_handle_new_from_data"));
      f.renderDocument = reinterpret_cast<decltype(f.renderDocument)>(dlsym(lib, "rsvg_handle_render_document"));
    }
    return f;
  }();
  return loaded.newFromData && loaded.renderDocument ? &loaded : nullptr;
}

// Glyphs kept by size and code point before the glyph cache starts again.
const size_t kGlyphCacheEntries = 8192;
// Atlas characters: '!' to '}'.
const int32_t kAtlasFirst = 33;
// '!' is 33 and '}' is 125, so 125 - 33 + 1 = 93 characters.
const int32_t kAtlasCount = 93;
const uint32_t kInkThreshold = 0x888888;
const char* const kAtlasFiles[3] = {"res/ui/board/qorText16.jpg", "res/ui/board/qorText24.jpg",
                                    "res/ui/board/qorText32.jpg"};
// Cell widths in pixels, matching kAtlasFiles by index.
const int32_t kAtlasCells[3] = {16, 24, 32};
// Marks a drag-layer record that removes the layer; never read as pixels.
uint8_t g_dragMarker = 0;

// Builds a 24-bit value with px[2] as the high byte and px[0] as the low byte, and counts the
// pixel as ink when that value exceeds kInkThreshold.
inline bool IsInk(const uint8_t* px) {
  uint32_t v = ((uint32_t)px[2] << 16) | ((uint32_t)px[1] << 8) | px[0];
  return v > kInkThreshold;
}

}  // namespace

// Each atlas gets its cell width and a 2-pixel gap between glyphs.
CBaseDraw::CBaseDraw(CViewInst* view) : CBaseObject(nullptr), m_pView(view) {
  SetName("CBaseDraw");
  for (int i = 0; i < 3; ++i) {
    m_atlas[i].cell = kAtlasCells[i];
    m_atlas[i].spacing = 2;
  }
}

CBaseDraw::~CBaseDraw() {
  for (Atlas& a : m_atlas) delete[] a.pixels;
  DoneFreeType();
  delete[] m_pLayerA;
  delete[] m_pLayerB;
  ClearCaches();
}

// Allocates a zeroed fixed-size buffer on first use. Layer 0 selects A and any other value selects
// B; callers must clip their writes to kLayerABytes or kLayerBBytes.
uint8_t* CBaseDraw::LayerBuffer(int layer) {
  if (layer == 0) {
    if (!m_pLayerA) m_pLayerA = new uint8_t[kLayerABytes]();
    return m_pLayerA;
  }
  if (!m_pLayerB) m_pLayerB = new uint8_t[kLayerBBytes]();
  return m_pLayerB;
}

// Multiplies by the view scale and truncates toward zero, so 101 at scale 1.5 gives 151.
void CBaseDraw::ScaleRect(const qorRect* in, qorRect* out) const {
  out->left = (int32_t)((float)in->left * m_pView->scaleX);
  out->right = (int32_t)((float)in->right * m_pView->scaleX);
  out->top = (int32_t)((float)in->top * m_pView->scaleY);
  out->bottom = (int32_t)((float)in->bottom * m_pView->scaleY);
}

// ---- FreeType -----------------------------------------------------------------------

bool CBaseDraw::InitFreeType() {
  if (m_pLibrary) return true;
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  m_pLibrary = lib;
  std::string path = std::string(m_pView->dataFolder) + "local/font/hanzi.ttf";
  FT_Face face = nullptr;
  if (FT_New_Face(lib, path.c_str(), 0, &face) != 0 && FT_New_Face(lib, path.c_str(), 0, &face) != 0) {
    QLOG_WARN("FT_New_Face from file %s failed.", path.c_str());
    return false;
  }
  m_pFace = face;
  return true;
}

// Cached glyphs belong to the face, so they are dropped with it. m_nFaceSize is reset so the next
// GetGlyph sets the character size again.
void CBaseDraw::DoneFreeType() {
  if (m_pFace) FT_Done_Face(m_pFace);
  if (m_pLibrary) FT_Done_FreeType(m_pLibrary);
  m_pFace = nullptr;
  m_pLibrary = nullptr;
  m_nFaceSize = 0;
  m_mapGlyph.clear();
}

// The key puts size in the high 32 bits and the code point in the low 32, so size 16 'A' is (16 <<
// 32) | 0x41. The face size is changed only when a different size is asked for. When the cache is
// full it is emptied in one go rather than trimmed.
const CBaseDraw::Glyph* CBaseDraw::GetGlyph(char32_t code, int32_t size) {
  if (!m_pFace || size <= 0) return nullptr;
  uint64_t key = ((uint64_t)(uint32_t)size << 32) | (uint32_t)code;
  auto it = m_mapGlyph.find(key);
  if (it != m_mapGlyph.end()) return &it->second;
  if (m_nFaceSize != size) {
    if (FT_Set_Char_Size(m_pFace, size * 64, size * 64, 72, 72) != 0) return nullptr;
    m_nFaceSize = size;
  }
  FT_UInt index = FT_Get_Char_Index(m_pFace, code);
  if (FT_Load_Glyph(m_pFace, index, FT_LOAD_DEFAULT) != 0 || !m_pFace->glyph) return nullptr;
  FT_GlyphSlot slot = m_pFace->glyph;
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return nullptr;
  if (m_mapGlyph.size() >= kGlyphCacheEntries) m_mapGlyph.clear();
  Glyph& g = m_mapGlyph[key];
  // FreeType metrics are 26.6 fixed point, so dividing by 64 gives whole pixels.
  g.advance = (int32_t)(slot->advance.x / 64);
  g.left = (int32_t)(slot->metrics.horiBearingX / 64);
  g.top = (int32_t)(slot->metrics.horiBearingY / 64);
  const FT_Bitmap& bm = slot->bitmap;
  // Only 8-bit gray bitmaps are copied; for any other pixel mode the coverage stays empty. The
  // copy goes row by row because pitch can exceed width.
  if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer) {
    g.width = (int32_t)bm.width;
    g.rows = (int32_t)bm.rows;
    g.coverage.resize((size_t)g.width * g.rows);
    for (int32_t r = 0; r < g.rows; ++r) memcpy(&g.coverage[(size_t)r * g.width], bm.buffer + r * bm.pitch, g.width);
  }
  return &g;
}

// Decodes UTF-8 into at most kMaxCodePoints values, and out must hold one more for the terminator.
// Decoding stops at the first bad lead byte, bad continuation byte or value above 0x10FFFF, and
// keeps what was decoded before it. A sequence cut short by the end of the string fails the
// continuation test on the NUL. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
int32_t CBaseDraw::Utf8ToCodePoints(char32_t* out, const char* text) {
  int32_t n = 0;
  const uint8_t* s = (const uint8_t*)text;
  while (s && *s && n < kMaxCodePoints) {
    uint32_t c = s[0];
    int extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07;
      extra = 3;
    } else {
      break;
    }
    bool ok = true;
    for (int i = 1; i <= extra; ++i) {
      if ((s[i] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (s[i] & 0x3F);
    }
    if (!ok || c > 0x10FFFF) break;
    out[n++] = (char32_t)c;
    s += extra + 1;
  }
  out[n] = 0;
  return n;
}

void CBaseDraw::TextKey(std::string* key, const char* text, int32_t size, uint32_t color, int32_t flags,
                        const qorRect* rect) {
  // The 32-byte binary head holds size, colour, flags and rect ahead of the text. Its embedded
  // zero bytes are kept because the key is a std::string compared by length.
  const int32_t head[8] = {size, (int32_t)color, flags, rect->left, rect->top, rect->right, rect->bottom, 0};
  key->assign((const char*)head, sizeof(head));
  key->append(text);
}

// The list front is the newest entry. Entries are evicted from the back until both the entry and
// byte limits hold, so even a lone oversized entry is dropped.
void CBaseDraw::TrimTextCache() {
  while (!m_lstText.empty() && (m_lstText.size() > kTextCacheEntries || m_nTextCacheBytes > kTextCacheBytes)) {
    TextEntry& last = m_lstText.back();
    m_nTextCacheBytes -= last.Bytes();
    m_mapText.erase(last.key);
    m_lstText.pop_back();
  }
}

void CBaseDraw::BlendGlyph(AVFrame* frame, const Glyph* g, const qorRect* rect, int32_t x0, int32_t p, int32_t y0,
                           int32_t size, uint32_t color) {
  // The low colour byte goes to px[0], the next to px[1] and the third to px[2]; px[3] is never
  // written.
  const uint8_t cr = (uint8_t)(color & 0xFF), cg = (uint8_t)((color >> 8) & 0xFF), cb = (uint8_t)((color >> 16) & 0xFF);
  // The glyph's top bearing is measured up from a baseline placed `size` rows below the line top,
  // so at size 24 a glyph with top 17 starts 7 rows down.
  const int32_t top = rect->top + y0 + (size - g->top);
  const int32_t left = x0 + p + g->left;
  // The columns drawn, the same on every line: a pen that starts left of
  // the rectangle draws nothing, one that reaches its right end stops
  // there, and pixels outside the frame are skipped.
  const int32_t pen = x0 + p;
  const int32_t penEnd = pen < rect->left ? 0 : std::min(g->width, rect->right - pen);
  const int32_t cFrom = std::max(0, -left), cTo = std::min(penEnd, frame->width - left);
  if (cFrom >= cTo) return;
  for (int32_t r = 0; r < g->rows; ++r) {
    int32_t y = top + r;
    if (y >= frame->height) break;
    if (y < 0) continue;
    uint8_t* row = frame->data[0] + (size_t)y * frame->linesize[0];
    const uint8_t* cov = &g->coverage[(size_t)r * g->width];
    for (int32_t c = cFrom; c < cTo; ++c) {
      uint32_t k = cov[c];
      if (!k) continue;
      uint8_t* px = row + (size_t)(left + c) * 4;
      // Full ink (coverage raised to 255) is the colour itself.
      if (k >= 219) {
        px[0] = cr;
        px[1] = cg;
        px[2] = cb;
        continue;
      }
      // Coverage is raised by 36 before blending, so k = 219 reaches a = 255, and k = 100 blends
      // with weight 136/255.
      uint32_t a = k + 36;
      px[0] = (uint8_t)std::min<uint32_t>(255, cr * a / 255 + px[0] * (255 - a) / 255);
      px[1] = (uint8_t)std::min<uint32_t>(255, cg * a / 255 + px[1] * (255 - a) / 255);
      px[2] = (uint8_t)std::min<uint32_t>(255, cb * a / 255 + px[2] * (255 - a) / 255);
    }
  }
}

int32_t CBaseDraw::DrawText(AVFrame* frame, const char* text, const qorRect* rect, const qorTextStyle* style,
                            bool direct, const qorWindowPos* windowPos) {
  if (!text || !*text || !style) return kErrArg;
  // Texts shorter than 128 bytes go through the view's GetText, with the text itself as the second
  // argument.
  if (strlen(text) < 128) text = m_pView->GetText(text, text);
  return DrawTextRaw(frame, text, rect, style->color, style->size, style->flags, style->carets, direct, windowPos);
}

int32_t CBaseDraw::DrawTextRaw(AVFrame* frame, const char* text, const qorRect* rect, uint32_t color, int32_t size,
                               int32_t flags, std::vector<int32_t>* carets, bool direct,
                               const qorWindowPos* windowPos) {
  if (!text || !rect) return kErrArg;
  if (direct && (!frame || frame->format != AV_PIX_FMT_RGBA || !frame->data[0])) return kErrArg;
  // A rectangle narrower than one em fails before any work.
  if (rect->right - rect->left < size) return kErrFailed;
  qorWindowPos origin;
  if (windowPos) origin = *windowPos;

  std::string& key = m_strKey;
  if (!direct) {
    TextKey(&key, text, size, color, flags, rect);
    auto it = m_mapText.find(key);
    // A cached entry can serve a caret request only if it was stored with carets. splice moves the
    // entry to the front without invalidating the iterator the map holds.
    if (it != m_mapText.end() && (!carets || !it->second->carets.empty())) {
      m_lstText.splice(m_lstText.begin(), m_lstText, it->second);
      const TextEntry& e = *it->second;
      uint8_t* buf = LayerBuffer(0);
      memcpy(buf, e.pixels.data(), e.pixels.size());
      m_frameA = qorRenderFrame();
      m_frameA.planes[1] = buf;
      m_frameA.lineSize[1] = e.lineSize;
      m_frameA.width = e.width;
      m_frameA.height = e.height;
      m_frameA.viewport[0] = (int32_t)((float)origin.x * m_pView->scaleX);
      m_frameA.viewport[1] = (int32_t)((float)origin.y * m_pView->scaleY);
      m_frameA.viewport[2] = m_frameA.viewport[0] + e.width;
      m_frameA.viewport[3] = m_frameA.viewport[1] + e.height;
      m_pView->PresentFrame(&m_frameA);
      if (carets) *carets = e.carets;
      return 0;
    }
  }

  if (!InitFreeType()) return kErrFailed;
  if (carets) carets->clear();
  // The size is scaled after the cache key is built, so the key holds the unscaled size.
  size = (int32_t)((float)size * m_pView->hostFactor1);
  char32_t codes[kMaxCodePoints + 1];
  int32_t count = Utf8ToCodePoints(codes, text);
  if (count == 0) return kErrState;

  // The width is measured first so alignment can use it. A space advances half the size, 12 px at
  // size 24.
  int32_t width = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (codes[i] == U' ') {
      width += size / 2;
      continue;
    }
    const Glyph* g = GetGlyph(codes[i], size);
    if (!g) return kErrFailed;
    width += g->advance;
  }
  m_pView->lastTextWidth = width;

  int32_t x0 = rect->left;
  // Left takes precedence over centre, and centre over right; with no flag the text starts at
  // rect->left.
  if (flags & kAlignLeft) {
    x0 = rect->left;
  } else if (flags & kAlignCenter) {
    x0 = rect->left + (rect->right - rect->left - width) / 2;
  } else if (flags & kAlignRight) {
    x0 = rect->right - width;
  }
  int32_t y0 = 0;
  if (flags & kAlignBottom) {
    y0 = rect->bottom - rect->top - size;
  } else if (flags & kAlignMiddle) {
    y0 = (rect->bottom - rect->top - size) / 2;
  }
  // Carets hold the start position plus one pen position per code point, so count + 1 values.
  if (carets) carets->push_back(x0);

  int32_t p = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (codes[i] == U' ') {
      p += size / 2;
    } else {
      const Glyph* g = GetGlyph(codes[i], size);
      if (!g) return kErrFailed;
      if (direct) BlendGlyph(frame, g, rect, x0, p, y0, size, color);
      p += g->advance;
    }
    if (carets) carets->push_back(x0 + p);
    // Once the pen reaches the right edge, the next glyph goes on a new line size + 2 rows lower,
    // starting again at x0.
    if ((flags & kAlignWrap) && x0 + p >= rect->right) {
      y0 += size + 2;
      p = 0;
    }
  }
  // Direct drawing writes only into the caller's frame and is never cached.
  if (direct) return 0;

  // RenderOverlay fills layer A and m_frameA, and the cache entry copies its pixels from there,
  // capped at the layer size.
  int32_t r = RenderOverlay(codes, count, rect, color, size, flags, width, &origin);
  if (r != 0) return r;
  TextEntry entry;
  entry.key = key;
  entry.lineSize = m_frameA.lineSize[1];
  entry.width = m_frameA.width;
  entry.height = m_frameA.height;
  size_t bytes = std::min<size_t>((size_t)entry.lineSize * entry.height, kLayerABytes);
  entry.pixels.assign(m_pLayerA, m_pLayerA + bytes);
  if (carets) entry.carets = *carets;
  // Any earlier entry with the same key, such as one stored without carets, is removed so the map
  // and list hold one entry per key.
  auto old = m_mapText.find(key);
  if (old != m_mapText.end()) {
    m_nTextCacheBytes -= old->second->Bytes();
    m_lstText.erase(old->second);
    m_mapText.erase(old);
  }
  m_lstText.push_front(std::move(entry));
  m_mapText[key] = m_lstText.begin();
  m_nTextCacheBytes += m_lstText.front().Bytes();
  TrimTextCache();
  return 0;
}

// Works in screen pixels, with size and width scaled by scaleX, and glyphs fetched at the scaled
// size. Example: width 200 centred in a 300-pixel box gives dx 50, a picture 254 pixels wide and
// lines of 1016 bytes. Pixels are overwritten in straight RGBA with the coverage as alpha, not
// blended. Each line is 2 * size rows tall, and the row count is capped by what fits in layer A.
int32_t CBaseDraw::RenderOverlay(const char32_t* codes, int32_t count, const qorRect* rect, uint32_t color,
                                 int32_t size, int32_t flags, int32_t width, const qorWindowPos* pos) {
  size = (int32_t)((float)size * m_pView->scaleX);
  width = (int32_t)((float)width * m_pView->scaleX);
  uint8_t* buf = LayerBuffer(0);
  const int32_t boxW = (int32_t)((float)(rect->right - rect->left) * m_pView->scaleX);
  const int32_t boxH = (int32_t)((float)(rect->bottom - rect->top) * m_pView->scaleY);
  int32_t dx = 0, dy = 0;
  if (flags & kAlignCenter) {
    dx = (boxW - width) / 2;
  } else if (flags & kAlignRight) {
    dx = boxW - width;
  }
  if (flags & kAlignBottom) {
    dy = boxH - size;
  } else if (flags & kAlignMiddle) {
    dy = (boxH - size) / 2;
  }
  const int32_t picW = std::max(1, dx + width + 4);
  const int32_t lineSize = picW * 4;
  const int32_t maxRows = kLayerABytes / lineSize;
  int32_t picH = std::max(0, 2 * size);
  // Only the rows of the picture are cleared; nothing outside them is shown.
  int32_t cleared = std::min(picH, maxRows);
  memset(buf, 0, (size_t)cleared * lineSize);
  const uint8_t cr = (uint8_t)(color & 0xFF), cg = (uint8_t)((color >> 8) & 0xFF), cb = (uint8_t)((color >> 16) & 0xFF);

  int32_t p = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (codes[i] == U' ') {
      p += size / 2;
    } else {
      const Glyph* g = GetGlyph(codes[i], size);
      if (!g) return kErrFailed;
      for (int32_t r = 0; r < g->rows; ++r) {
        int32_t y = dy + r + (size - g->top);
        if (y < 0 || y >= picH || y >= maxRows) continue;
        uint8_t* row = buf + (size_t)y * lineSize;
        const uint8_t* cov = &g->coverage[(size_t)r * g->width];
        for (int32_t c = 0; c < g->width; ++c) {
          int32_t pen = dx + p + c;
          if (pen < 0) continue;
          if (pen >= boxW) break;
          int32_t x = dx + p + g->left + c;
          if (x < 0 || x >= picW || !cov[c]) continue;
          uint8_t* px = row + (size_t)x * 4;
          px[0] = cr;
          px[1] = cg;
          px[2] = cb;
          px[3] = cov[c];
        }
      }
      p += g->advance;
    }
    // Wrapping grows the picture by one line and clears only the newly exposed rows.
    if ((flags & kAlignWrap) && dx + p >= boxW) {
      dy += size + 2;
      picH += size + 2;
      p = 0;
      int32_t upto = std::min(picH, maxRows);
      if (upto > cleared) {
        memset(buf + (size_t)cleared * lineSize, 0, (size_t)(upto - cleared) * lineSize);
        cleared = upto;
      }
    }
  }
  picH = std::min(picH, maxRows);
  m_frameA = qorRenderFrame();
  m_frameA.planes[1] = buf;
  m_frameA.lineSize[1] = lineSize;
  m_frameA.width = picW;
  m_frameA.height = picH;
  // pos is dereferenced without a check; DrawTextRaw always passes the address of its own origin.
  m_frameA.viewport[0] = (int32_t)((float)pos->x * m_pView->scaleX);
  m_frameA.viewport[1] = (int32_t)((float)pos->y * m_pView->scaleY);
  m_frameA.viewport[2] = m_frameA.viewport[0] + picW;
  m_frameA.viewport[3] = m_frameA.viewport[1] + picH;
  m_pView->PresentFrame(&m_frameA);
  return 0;
}

// ---- Atlas text ---------------------------------------------------------------------

int32_t CBaseDraw::LoadAtlases() {
  // Failures are ignored here; callers check whether m_atlas[0] got pixels.
  for (int i = 0; i < 3; ++i) LoadAtlas(kAtlasFiles[i], &m_atlas[i]);
  return 0;
}

int32_t CBaseDraw::LoadAtlas(const char* path, Atlas* atlas) {
  if (!path || !atlas) return kErrArg;
  uint8_t* data = nullptr;
  // ReadResource returns the byte count, and zero or a negative count fails.
  int32_t n = m_pView->resources ? m_pView->resources->ReadResource(path, &data) : kErrState;
  if (n <= 0 || !data) return kErrFailed;
  CFFMpegVideoDec dec(nullptr);
  AVFrame* pic = dec.DecodeImage(data, n, 7, AV_PIX_FMT_RGBA, 0, 0);
  if (!pic) return kErrFailed;
  delete[] atlas->pixels;
  atlas->width = pic->width;
  atlas->height = pic->height;
  atlas->rowBytes = pic->width * 4;
  atlas->pixels = new uint8_t[(size_t)atlas->rowBytes * pic->height];
  // The copy goes row by row because the decoded frame's linesize may include padding beyond width
  // * 4.
  for (int y = 0; y < pic->height; ++y)
    memcpy(atlas->pixels + (size_t)y * atlas->rowBytes, pic->data[0] + (size_t)y * pic->linesize[0], atlas->rowBytes);
  av_frame_free(&pic);
  return MeasureGlyphs(atlas);
}

// Characters lie side by side in the top cell row, character i at x = i * cell. lo and hi are the
// leftmost and rightmost ink columns. The width is hi + lo - 1 when lo >= 1, so lo 2 and hi 10
// give 11; lo 0 and hi 10 give 10. A cell with no ink gives cell - 1.
int32_t CBaseDraw::MeasureGlyphs(Atlas* atlas) {
  if (!atlas) return kErrArg;
  const int32_t cell = atlas->cell;
  for (int32_t i = 0; i < kAtlasCount; ++i) {
    int32_t lo = cell, hi = 0;
    for (int32_t y = 0; y < cell && y < atlas->height; ++y) {
      for (int32_t c = 0; c < cell; ++c) {
        int32_t x = i * cell + c;
        if (x >= atlas->width) break;
        if (IsInk(atlas->pixels + (size_t)y * atlas->rowBytes + (size_t)x * 4)) {
          lo = std::min(lo, c);
          hi = std::max(hi, c);
        }
      }
    }
    atlas->glyphWidth[i] = lo >= 1 ? hi + lo - 1 : hi + lo;
  }
  return 0;
}

int32_t CBaseDraw::MeasureAtlasText(const char* text, const Atlas* atlas) {
  if (!text || !atlas) return 0;
  int32_t w = 0;
  // A space counts 6 pixels, and characters outside '!'..'}' count nothing, although DrawAsciiText
  // rejects them.
  for (const uint8_t* s = (const uint8_t*)text; *s; ++s) {
    if (*s == ' ') {
      w += 6;
    } else if (*s >= kAtlasFirst && *s < kAtlasFirst + kAtlasCount) {
      w += atlas->glyphWidth[*s - kAtlasFirst] + atlas->spacing;
    }
  }
  return w;
}

int32_t CBaseDraw::DrawAsciiText(AVFrame* frame, const char* text, const qorRect* rect, uint32_t color, int32_t size,
                                 int32_t align, std::vector<int32_t>* carets) {
  if (!text || !*text) return kErrArg;
  if (!m_atlas[0].pixels) LoadAtlases();
  if (!m_atlas[0].pixels) return kErrState;
  if (!frame || !rect || frame->format != AV_PIX_FMT_RGBA || !frame->data[0]) return kErrArg;
  if (rect->bottom > frame->height || rect->bottom - rect->top < size || rect->left >= frame->width) return kErrState;
  // Sizes below 24 use the 16-pixel atlas, sizes below 32 use the 24-pixel one, and larger sizes
  // use the 32-pixel one.
  const Atlas& atlas = m_atlas[size < 24 ? 0 : (size < 32 ? 1 : 2)];
  if (!atlas.pixels) return kErrState;
  const int32_t w = MeasureAtlasText(text, &atlas);
  int32_t x = 0;
  // Align 0 or 1 puts the text at the left, 2 centres it and 4 right-aligns it; any other value
  // starts at x = 0. A negative start is clamped to 0.
  if (align == 0 || align == 1) {
    x = rect->left;
  } else if (align == 2) {
    x = rect->left + (rect->right - rect->left - w) / 2;
  } else if (align == 4) {
    x = rect->right - w;
  }
  if (x < 0) x = 0;
  if (carets) {
    carets->clear();
    carets->push_back(x);
  }
  const int32_t cell = atlas.cell;
  for (const uint8_t* s = (const uint8_t*)text; *s; ++s) {
    if (*s == ' ') {
      x += 6;
    } else {
      if (*s < kAtlasFirst || *s >= kAtlasFirst + kAtlasCount) return kErrArg;
      const int32_t index = *s - kAtlasFirst;
      const int32_t gw = atlas.glyphWidth[index];
      // The first glyph that would pass the right edge ends drawing with success, leaving the rest
      // undrawn.
      if (x + gw > rect->right) return 0;
      for (int32_t r = 0; r < cell && r < atlas.height; ++r) {
        int32_t ty = rect->top + r;
        if (ty >= frame->height) break;
        if (ty < 0) continue;
        uint8_t* row = frame->data[0] + (size_t)ty * frame->linesize[0];
        const uint8_t* src = atlas.pixels + (size_t)r * atlas.rowBytes + (size_t)index * cell * 4;
        for (int32_t c = 0; c < cell; ++c) {
          int32_t tx = x + c;
          if (tx >= frame->width) break;
          // Ink pixels receive the four raw bytes of color in memory order, with no blending;
          // other pixels are left untouched.
          if (IsInk(src + (size_t)c * 4)) memcpy(row + (size_t)tx * 4, &color, 4);
        }
      }
      x += gw + atlas.spacing;
    }
    if (carets) carets->push_back(x);
  }
  return 0;
}

int32_t CBaseDraw::DrawInt(AVFrame* frame, int32_t value, const qorRect* rect, uint32_t color, int32_t size,
                           int32_t align) {
  // 16 bytes hold any int32, since "-2147483648" needs 12 including the NUL; '-' lies inside the
  // atlas range.
  char text[16];
  snprintf(text, sizeof(text), "%d", value);
  return DrawAsciiText(frame, text, rect, color, size, align, nullptr);
}

// ---- Overlay layers, icons, drag picture --------------------------------------------

int32_t CBaseDraw::PresentOverlay(const qorRect* viewScreenRect, const qorRect* rect) {
  // Presents layer A as plane 1 over the scaled rect, preferring rect to viewScreenRect, with no
  // line size or width set. It then presents layer B the same way.
  if (!viewScreenRect && !rect) return kErrArg;
  uint8_t* buf = LayerBuffer(0);
  m_frameA = qorRenderFrame();
  m_frameA.planes[1] = buf;
  qorRect scaled;
  ScaleRect(rect ? rect : viewScreenRect, &scaled);
  m_frameA.viewport[0] = scaled.left;
  m_frameA.viewport[1] = scaled.top;
  m_frameA.viewport[2] = scaled.right;
  m_frameA.viewport[3] = scaled.bottom;
  m_pView->PresentFrame(&m_frameA);
  return PresentOverlay2(viewScreenRect, rect);
}

int32_t CBaseDraw::PresentOverlay2(const qorRect* viewScreenRect, const qorRect* rect) {
  if (!viewScreenRect && !rect) return kErrArg;
  uint8_t* buf = LayerBuffer(1);
  m_frameB = qorRenderFrame();
  m_frameB.planes[2] = buf;
  qorRect scaled;
  ScaleRect(rect ? rect : viewScreenRect, &scaled);
  m_frameB.viewport[0] = scaled.left;
  m_frameB.viewport[1] = scaled.top;
  m_frameB.viewport[2] = scaled.right;
  m_frameB.viewport[3] = scaled.bottom;
  m_pView->PresentFrame(&m_frameB);
  return 0;
}

int32_t CBaseDraw::DrawSvg(AVFrame* frame, const char* name, const qorRect* rect, void* reserved,
                           const qorWindowPos* screenPos) {
  (void)frame;
  (void)reserved;
  if (!name || !rect) return kErrArg;
  uint8_t* buf = LayerBuffer(1);
  // The on-screen size comes from the rect in view units; either side must lie between 1 and 8192
  // pixels.
  const int32_t w = (int32_t)((float)(rect->right - rect->left) * m_pView->scaleX);
  const int32_t h = (int32_t)((float)(rect->bottom - rect->top) * m_pView->scaleY);
  if (w < 1 || h < 1 || w > 8192 || h > 8192) return kErrFailed;
  const int32_t lineSize = w * 4;
  const size_t fit = std::min<size_t>((size_t)lineSize * h, kLayerBBytes);
  // Only the part of the picture that fits layer B is cleared and later copied.
  memset(buf, 0, fit);

  const SvgEntry* found = nullptr;
  // The cache key is the name plus the unscaled rect, searched linearly; the same icon at another
  // size renders again.
  for (const SvgEntry& e : m_lstSvg) {
    if (e.name == name && e.rect.left == rect->left && e.rect.top == rect->top && e.rect.right == rect->right &&
        e.rect.bottom == rect->bottom) {
      found = &e;
      break;
    }
  }
  if (!found) {
    std::string file = name;
    size_t dot = file.rfind('.');
    // The extension is replaced, so "play.png" becomes "play.svg"; a name without a dot is read as
    // is. m_nSvgReads counts these resource reads.
    if (dot != std::string::npos) file.replace(dot, std::string::npos, ".svg");
    uint8_t* data = nullptr;
    ++m_nSvgReads;
    int32_t n = m_pView->resources ? m_pView->resources->ReadResource(file.c_str(), &data) : kErrState;
    if (n <= 0 || !data) return kErrFailed;
    const RsvgFunctions* rsvg = Rsvg();
    if (!rsvg) return kErrFailed;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg->newFromData(data, (gsize)n, &error);
    if (!handle) {
      if (error) g_error_free(error);
      return kErrFailed;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (ok) {
      cairo_t* cr = cairo_create(surface);
      RsvgRectangle viewport = {0, 0, (double)w, (double)h};
      ok = rsvg->renderDocument(handle, cr, &viewport, &error) != FALSE;
      if (error) g_error_free(error);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
    }
    g_object_unref(handle);
    if (!ok) {
      cairo_surface_destroy(surface);
      return kErrFailed;
    }
    // Cairo keeps premultiplied native-endian ARGB; the layers hold straight RGBA.
    SvgEntry entry;
    entry.name = name;
    entry.rect = *rect;
    entry.width = w;
    entry.height = h;
    entry.pixels.resize((size_t)lineSize * h);
    const uint8_t* src = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* in = (const uint32_t*)(src + (size_t)y * stride);
      uint8_t* out = &entry.pixels[(size_t)y * lineSize];
      for (int32_t x = 0; x < w; ++x) {
        // Channels are taken from a 32-bit value by shifts, so the byte order in memory does not
        // matter.
        uint32_t v = in[x];
        uint32_t a = v >> 24;
        uint32_t r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        // Un-premultiplies with rounding: a = 128 and premultiplied r = 64 give (16320 + 64) / 128
        // = 128. Fully transparent and fully opaque pixels keep their values.
        if (a && a < 255) {
          r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
          g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
          b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
        }
        out[x * 4 + 0] = (uint8_t)r;
        out[x * 4 + 1] = (uint8_t)g;
        out[x * 4 + 2] = (uint8_t)b;
        out[x * 4 + 3] = (uint8_t)a;
      }
    }
    cairo_surface_destroy(surface);
    m_lstSvg.push_back(std::move(entry));
    found = &m_lstSvg.back();
  }
  memcpy(buf, found->pixels.data(), fit);
  qorWindowPos origin;
  if (screenPos) origin = *screenPos;
  m_frameB = qorRenderFrame();
  m_frameB.planes[2] = buf;
  m_frameB.lineSize[2] = lineSize;
  m_frameB.width = w;
  // The height is derived from the capped byte count, so rows beyond layer B are not presented.
  m_frameB.height = (int32_t)(fit / (size_t)lineSize);
  m_frameB.viewport[0] = (int32_t)((float)origin.x * m_pView->scaleX);
  m_frameB.viewport[1] = (int32_t)((float)origin.y * m_pView->scaleY);
  m_frameB.viewport[2] = m_frameB.viewport[0] + w;
  m_frameB.viewport[3] = m_frameB.viewport[1] + m_frameB.height;
  m_pView->PresentFrame(&m_frameB);
  return 0;
}

int32_t CBaseDraw::PresentDragImage(AVFrame* frame, const qorRect* rect) {
  m_frameDrag = qorRenderFrame();
  if (frame && rect && frame->data[0]) {
    qorRect scaled;
    ScaleRect(rect, &scaled);
    // The record points into the caller's frame data; no copy is made.
    m_frameDrag.planes[3] = frame->data[0];
    // The drag layer's line size (line size 3) shares the record's slot at
    // byte 44.
    m_frameDrag.prepMode = frame->linesize[0];
    m_frameDrag.width = frame->width;
    m_frameDrag.height = frame->height;
    m_frameDrag.viewport[0] = scaled.left;
    m_frameDrag.viewport[1] = scaled.top;
    m_frameDrag.viewport[2] = scaled.right;
    m_frameDrag.viewport[3] = scaled.bottom;
  } else {
    // With no usable frame, the record carries only the marker address and zeroed fields.
    m_frameDrag.planes[3] = &g_dragMarker;
  }
  m_pView->PresentFrame(&m_frameDrag);
  return 0;
}

// Only the text and SVG caches are emptied; the glyph cache goes only with DoneFreeType.
int32_t CBaseDraw::ClearCaches() {
  m_lstText.clear();
  m_mapText.clear();
  m_nTextCacheBytes = 0;
  m_lstSvg.clear();
  return 0;
}
