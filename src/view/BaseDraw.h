// The painter of a window: draws text with one FreeType face (the program's
// CJK font) either blended straight into a view's RGBA bitmap or rendered at
// window resolution into the text overlay layer, short ASCII texts and
// numbers from three glyph atlases, SVG icons (librsvg on a cairo surface)
// into the icon overlay layer, and the picture that follows the pointer in
// the drag layer. Overlay records go to the view state's frame sink.
//
// Interface thread only; the painter has no lock.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/BaseObject.h"
#include "core/FrameDraw.h"
#include "core/QorRecords.h"

class CViewInst;
struct FT_LibraryRec_;
struct FT_FaceRec_;

// Alignment flags of FreeType text.
enum : int32_t {
  kAlignLeft = 1,
  kAlignCenter = 2,
  kAlignRight = 4,
  kAlignWrap = 8,
  kAlignMiddle = 0x20,
  kAlignBottom = 0x40,
};

// Window position of a bitmap in view units (the screen position of the
// view the bitmap belongs to).
struct qorWindowPos {
  int32_t x = 0;
  int32_t y = 0;
};

// Text style handed to CBaseDraw::DrawText.
struct qorTextStyle {
  uint32_t color = 0;                      // bytes in memory: red, green, blue, (alpha)
  int32_t size = 14;                       // text height in view pixels
  int32_t weight = 0;                      // not used by the painter
  int32_t italic = 0;                      // not used by the painter
  int32_t underline = 0;                   // not used by the painter
  int32_t flags = 0;                       // alignment flags
  std::vector<int32_t>* carets = nullptr;  // filled with caret positions when set
  char font[64] = {0};
};

class CBaseDraw : public CBaseObject {
 public:
  static constexpr int32_t kLayerABytes = 2073600;
  static constexpr int32_t kLayerBBytes = 921600;
  // Longest text drawn, in UTF-32 code points.
  static constexpr int32_t kMaxCodePoints = 128;
  // Limits of the rendered-text cache (least recently used entries go).
  static constexpr size_t kTextCacheEntries = 1024;
  static constexpr size_t kTextCacheBytes = 16u << 20;

  struct Atlas {
    uint8_t* pixels = nullptr;  // RGBA
    int32_t rowBytes = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t cell = 0;
    int32_t glyphWidth[128] = {0};
    int32_t spacing = 2;
  };

  explicit CBaseDraw(CViewInst* view);
  ~CBaseDraw() override;

  // ASCII text from the glyph atlas of the size class. 0; 0x80100004 for an
  // empty text or a character outside '!'..'}' (what precedes stays drawn);
  // 0x80100008 when the atlases cannot be loaded or the rectangle does not fit.
  virtual int32_t DrawAsciiText(AVFrame* frame, const char* text, const qorRect* rect, uint32_t color, int32_t size,
                                int32_t align, std::vector<int32_t>* carets);
  // FreeType text. Direct: blended into the frame inside the rectangle.
  // Overlay: rendered into the text layer at the window position and handed
  // to the frame sink. 0; 0x80100001 when the rectangle is narrower than the
  // size, the face cannot be opened or a glyph cannot be loaded; 0x80100008
  // for an empty text.
  virtual int32_t DrawTextRaw(AVFrame* frame, const char* text, const qorRect* rect, uint32_t color, int32_t size,
                              int32_t flags, std::vector<int32_t>* carets, bool direct,
                              const qorWindowPos* windowPos = nullptr);
  // DrawTextRaw with the style's members; texts shorter than 128 bytes are
  // translated through the text table first. 0x80100004 for a null or empty
  // text or a null style.
  virtual int32_t DrawText(AVFrame* frame, const char* text, const qorRect* rect, const qorTextStyle* style,
                           bool direct, const qorWindowPos* windowPos = nullptr);
  // Clears the text and icon layers over the rectangle (view units), or
  // over the view's screen rectangle. 0x80100004 when both are null.
  virtual int32_t PresentOverlay(const qorRect* viewScreenRect, const qorRect* rect);
  // An SVG icon (the name with its extension replaced by ".svg") rendered at
  // the rectangle's size times the window scale into the icon layer at the
  // screen position. 0; 0x80100004 for a null name; 0x80100001 when the
  // icon cannot be read, parsed or rendered. The frame is not written.
  virtual int32_t DrawSvg(AVFrame* frame, const char* name, const qorRect* rect, void* reserved,
                          const qorWindowPos* screenPos);
  // Clears the icon layer over the rectangle.
  virtual int32_t PresentOverlay2(const qorRect* viewScreenRect, const qorRect* rect);
  // Shows the frame in the drag layer at the rectangle, or removes the layer.
  virtual int32_t PresentDragImage(AVFrame* frame, const qorRect* rect);
  // DrawAsciiText of "%d".
  virtual int32_t DrawInt(AVFrame* frame, int32_t value, const qorRect* rect, uint32_t color, int32_t size,
                          int32_t align);
  // UTF-8 to code points (at most 128; stops at a malformed sequence).
  // Returns the number of code points stored; out[n] is 0.
  virtual int32_t Utf8ToCodePoints(char32_t* out, const char* text);
  // Empties the text and icon caches.
  virtual int32_t ClearCaches();
  virtual int32_t MeasureAtlasText(const char* text, const Atlas* atlas);
  virtual int32_t LoadAtlases();
  virtual int32_t LoadAtlas(const char* path, Atlas* atlas);
  virtual int32_t MeasureGlyphs(Atlas* atlas);
  virtual bool InitFreeType();
  virtual void DoneFreeType();

  // Inspection (tests, benchmark).
  size_t GetTextCacheBytes() const { return m_nTextCacheBytes; }
  size_t GetTextCacheCount() const { return m_lstText.size(); }
  size_t GetSvgCacheCount() const { return m_lstSvg.size(); }
  const qorRenderFrame& GetLayerA() const { return m_frameA; }
  const qorRenderFrame& GetLayerB() const { return m_frameB; }
  const qorRenderFrame& GetDragLayer() const { return m_frameDrag; }
  const Atlas& GetAtlas(int index) const { return m_atlas[index]; }
  int32_t GetSvgReads() const { return m_nSvgReads; }

 private:
  struct Glyph {
    int32_t advance = 0;  // pixels
    int32_t left = 0;     // bearing x in pixels
    int32_t top = 0;      // bearing y in pixels
    int32_t width = 0;
    int32_t rows = 0;
    std::vector<uint8_t> coverage;  // rows x width
  };
  struct TextEntry {
    std::string key;
    std::vector<uint8_t> pixels;
    int32_t lineSize = 0, width = 0, height = 0;
    std::vector<int32_t> carets;
    size_t Bytes() const { return key.size() + pixels.size() + carets.size() * sizeof(int32_t) + sizeof(*this); }
  };
  struct SvgEntry {
    std::string name;
    qorRect rect;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;  // straight RGBA, width*4 per row
  };

  // The glyph of a code point at the current pixel size (cached).
  const Glyph* GetGlyph(char32_t code, int32_t size);
  int32_t RenderOverlay(const char32_t* text, int32_t count, const qorRect* rect, uint32_t color, int32_t size,
                        int32_t flags, int32_t width, const qorWindowPos* pos);
  void BlendGlyph(AVFrame* frame, const Glyph* g, const qorRect* rect, int32_t x0, int32_t p, int32_t y0, int32_t size,
                  uint32_t color);
  uint8_t* LayerBuffer(int layer);
  void ScaleRect(const qorRect* in, qorRect* out) const;
  void TrimTextCache();
  // Builds the cache key of a text drawing into `key` (reused between calls).
  static void TextKey(std::string* key, const char* text, int32_t size, uint32_t color, int32_t flags,
                      const qorRect* rect);

  CViewInst* m_pView;
  qorRenderFrame m_frameA, m_frameB, m_frameDrag;
  uint8_t* m_pLayerA = nullptr;
  uint8_t* m_pLayerB = nullptr;
  Atlas m_atlas[3];
  FT_LibraryRec_* m_pLibrary = nullptr;
  FT_FaceRec_* m_pFace = nullptr;
  int32_t m_nFaceSize = 0;
  std::unordered_map<uint64_t, Glyph> m_mapGlyph;
  std::list<TextEntry> m_lstText;  // most recently used first
  std::unordered_map<std::string, std::list<TextEntry>::iterator> m_mapText;
  size_t m_nTextCacheBytes = 0;
  std::string m_strKey;
  std::list<SvgEntry> m_lstSvg;
  int32_t m_nSvgReads = 0;
};
