// The effect that draws a text track's text: the style describes an ordered
// list of drawing layers (glyph bodies, outlines or both; filled with a
// colour, an image sequence or a gradient; optionally blurred and shifted).
// Rend lays the text out once per layer through cached rasterisers, writes
// the per-line glyph boxes into the text record, draws the glyph background
// images, then draws every layer into a layer canvas and composites it onto
// the target (a first layer that needs no pass over its canvas is drawn
// into the target directly). Karaoke and per-character animation (with its
// phase order) act on each glyph quad.
//
// Constructed, initialised and used on the thread of the owner's GL context.
#pragma once
#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "subtitle/BaseEffect.h"
#include "subtitle/CharAnimation.h"
#include "subtitle/TextRender.h"

// Reads "r,g,b,a" (0..1 each) into `rgba`: components the text does not
// give keep their value; a null text leaves all four.
void ParseColor4(const char* text, float rgba[4]);

class FontEffect : public BaseEffect {
 public:
  // Layer components, fill modes and phase orders by number.
  enum Component { kBody = 0, kOutline = 1, kBodyAndOutline = 2, kSolidBodyAndOutline = 3 };
  enum FillMode { kFillColor = 0, kFillImage = 1, kFillGradient = 2 };
  enum PhaseMode {
    kPhaseNone = 0,
    kPhaseLeftToRight = 1,
    kPhaseFirstToLast = 2,
    kPhaseTopToBottom = 3,
    kPhaseRandomInLine = 4
  };
  enum GlyphKind { kKindOutline = 0, kKindFill = 1, kKindStrip = 2 };

  // One drawing layer.
  struct FontParam {
    FontParam() = default;
    ~FontParam();
    FontParam(const FontParam&) = delete;
    FontParam& operator=(const FontParam&) = delete;

    int32_t component = kBody;
    int32_t fillMode = kFillColor;
    float outlineWidth = 0;  // thousandths of the pixel size
    float transX = 0;        // percent of the pixel size, y up
    float transY = 0;
    int32_t fixedColor = 0;  // colours not tinted by the item colour
    float color[4] = {0, 0, 0, 0};
    float secondaryColor[4] = {0, 0, 0, 0};
    float blurRadius = 0;  // at the style's font size
    std::vector<std::array<float, 4>> gradientColors;
    std::vector<float> gradientPercents;  // at least 16 after parsing
    float gradientAngle = 0;
    std::string images;
    float opacity = 1;
    std::vector<CharLayout*>* glyphs = nullptr;  // owned with its records
    std::vector<GlyphQuad> fillStrips;
    std::vector<GlyphQuad> borderStrips;
    float borderMargin = 0;  // border width of the layer's renderer, pixels
    int32_t index = 0;
  };

  FontEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder, int32_t sceneWidth,
             int32_t sceneHeight, const std::string& defaultFamily, BaseEffect* hostEffect);
  ~FontEffect() override;

  // Parses the style and takes the font program; 0 or -1.
  int32_t Init(const CJsonNode* style) override;

  using BaseEffect::Rend;
  // Draws prop's text into the target's texture (resized to the canvas);
  // 0 or -1. Writes prop's lineRects and, with character animation, its
  // charPhaseDelay.
  virtual int32_t Rend(const qorRenderFrame& target, qorSubttProp& prop, const std::string& font, float maxWidth,
                       float maxHeight, float* textWidth, float* textHeight, int32_t* textureWidth,
                       int32_t* textureHeight, uint32_t* pixelSize);
  virtual void SetBaseColor(const char* text);
  // The picture depends on the time as well as on the text.
  virtual bool IsAnimated() const { return charAnimation || hasKaraoke; }

  // Rebuilds the layer list from a style (a style change).
  void parseParams(const std::string& folder, const CJsonNode* style);
  void PushParams(const CJsonNode* layer);

  // Name tables (lower-cased lookup; unknown names give 0).
  static int32_t ComponentByName(const char* name);
  static int32_t FillModeByName(const char* name);
  static int32_t PhaseModeByName(const char* name);
  // Parses "colour|percent|colour|percent..." into a layer.
  static void ParseGradient(const char* text, FontParam* layer);
  // Direction of a gradient angle: -1 top to bottom, 0 left to right, 1
  // bottom to top, 2 right to left.
  static int32_t GradientDirection(float angle);

  // Delay (ms) of a glyph by the phase order.
  int32_t GetPhaseDelay(int index, int count, int row, int column, int lineCount, int verticalCode);
  void BuildPhaseTable(int glyphCount);

  // Read access for callers and tests.
  const std::vector<std::shared_ptr<FontParam>>& Layers() const { return layers; }
  const std::map<float, std::shared_ptr<TextRender>>& Renderers() const { return renderers; }
  int32_t StyleFontSize() const { return styleFontSize; }
  bool HasOutlineLayers() const { return hasOutlineLayers; }
  bool AdjustColor() const { return adjustColor; }
  bool HasKaraoke() const { return hasKaraoke; }
  bool HasCharAnimation() const { return charAnimation; }
  int32_t PhaseMode() const { return phaseMode; }
  int32_t PhaseTime() const { return phaseTime; }
  int32_t MaxPhaseDiff() const { return maxPhaseDiff; }
  const std::vector<int32_t>& PhaseTable() const { return phaseTable; }
  const std::vector<int>& LineGlyphCounts() const { return lineGlyphCounts; }
  const float* BaseColor() const { return baseColor; }
  int32_t PixelSize() const { return pixelSize; }
  const std::string& GlyphBGImages() const { return glyphBGImages; }
  float GlyphBGImageScale() const { return glyphBGImageScale; }
  size_t CharAnimationCount() const { return charAnimations.size(); }
  // The part of the last drawn text texture (texture coordinates u0, v0, u1,
  // v1, rows from the bottom) outside which it is transparent; all 0 when
  // not known.
  const float* ContentBox() const { return contentBox; }
  // Whether the last Rend knows where its text texture differs from the one
  // before, and that part (as ContentBox; u1 <= u0: nowhere). Known when both
  // texts were drawn as their glyph draws alone over a cleared texture of
  // the same size (one plain-coloured layer, no glyph backgrounds, no
  // karaoke or character animation): the texels the same draws cover come
  // out the same.
  bool ChangeKnown() const { return changeKnown; }
  const float* ChangedBox() const { return changedBox; }
  // Test hook: sets the line glyph counts the phase table is built from.
  void SetLineGlyphCounts(const std::vector<int>& counts) { lineGlyphCounts = counts; }
  void ClearLineTiming();

 protected:
  std::shared_ptr<FontParam> ParseLayer(const CJsonNode* node);
  void AddDefaultLayer();
  void ParseStyle(const CJsonNode* style);
  int LayoutText(const std::string& font, bool hasRegisteredFamily, const std::string& text, float maxWidth,
                 float maxHeight, float* textWidth, float* textHeight, uint32_t* pixelSize, float outlineWidth,
                 float lineRatio, float letterRatio, bool bold, bool italic, bool underline, FontParam& layer,
                 int align);
  void CollectLineRects(float textWidth, float textHeight, int glyphCount, qorSubttProp& prop,
                        const std::vector<CharLayout*>& glyphs);
  int32_t DrawGlyphBackgrounds(float textWidth, float textHeight, int textureWidth, int textureHeight, int glyphCount,
                               const qorRenderFrame& target, const qorSubttProp& prop);
  void RenderLayer(float width, float height, int textureWidth, int textureHeight, int glyphCount,
                   const qorRenderFrame& target, const qorSubttProp& prop, FontParam& layer);
  void SetClearColor(const FontParam& layer);
  // Leaves texture units 0 and 1 empty and the unpack rows at their defaults.
  void UnbindLayerTextures();
  void DrawGlyph(GLuint uploadTexture, int tw, int th, int index, int count, int lineCount, float w, float h, int bw,
                 int bh, int pitch, const uint8_t* pixels, float x, float y, float rotation, GlyphKind kind,
                 const FontParam& layer, const qorRenderFrame& target, const qorSubttProp& prop,
                 const CharLayout* glyph);

  int32_t styleFontSize = 128;
  std::map<float, std::shared_ptr<TextRender>> renderers;
  std::vector<std::shared_ptr<FontParam>> layers;
  bool adjustColor = true;
  std::string defaultFamily;
  std::string resourceFolder;
  int32_t pixelSize = 0;
  bool hasOutlineLayers = false;
  float baseColor[4] = {0, 0, 0, 0};
  std::shared_ptr<CTextureItemWrapper> layerCanvas;
  bool hasKaraoke = false;
  std::string glyphBGImages;
  float glyphBGImageScale = 1.0f;
  std::vector<int> lineGlyphCounts;
  bool charAnimation = false;
  int32_t phaseMode = kPhaseNone;
  int32_t phaseTime = 0;
  int32_t maxPhaseDiff = 0;
  std::vector<int32_t> phaseTable;
  std::vector<double> lineDelays;
  std::vector<RandomList> lineRandomLists;
  std::vector<std::shared_ptr<CharAnimation>> charAnimations;
  BaseEffect* hostEffect;
  bool canvasFresh = false;
  // Glyph bitmaps as textures of their own, by size and content: a bitmap
  // drawn again (the same glyph in this or a later text) is not uploaded
  // again, and no texture that a queued draw samples is written to, which
  // would make the renderer finish that draw first.
  struct GlyphTextureKey {
    uint64_t hash;
    int32_t width;
    int32_t height;
    bool operator==(const GlyphTextureKey& o) const { return hash == o.hash && width == o.width && height == o.height; }
  };
  struct GlyphTextureHash {
    size_t operator()(const GlyphTextureKey& k) const { return (size_t)(k.hash ^ ((uint64_t)k.width << 40)); }
  };
  struct GlyphTexture {
    GLuint texture = 0;
    uint32_t lastUse = 0;
  };
  GLuint GlyphTextureOf(int32_t width, int32_t height, int32_t pitch, const uint8_t* pixels);
  // Makes the program of a copy or blur pass over the canvas current (the
  // font program when that pass program is missing) with the quad loaded.
  CShaderImp& UseCanvasPass(int32_t pass);
  void DropUnusedGlyphTextures();
  std::unordered_map<GlyphTextureKey, GlyphTexture, GlyphTextureHash> glyphTextures;
  uint32_t glyphUse = 0;  // counts the texts drawn
  // Pixels of the canvas drawn so far (x0, y0, x1, y1): by the layer being
  // drawn and by the whole text.
  void Grow(float box[4], bool* known, const float add[4]);
  float layerPixels[4] = {0, 0, 0, 0};
  bool layerDrawn = false;
  float textPixels[4] = {0, 0, 0, 0};
  bool textDrawn = false;
  float contentBox[4] = {0, 0, 0, 0};
  // One glyph draw into the text texture: what decides its texels, and the
  // pixels it covers.
  struct DrawRecord {
    GLuint texture;
    int32_t kind, component;
    bool outlined;
    float centreX, centreY, scaleX, scaleY, rotation, alpha;
    float colour[4];
    float box[4];
    bool SameDraw(const DrawRecord& o) const;
  };
  // The draws of the text being drawn and of the one before, with what
  // they were drawn over; `recording` while the text is drawn as its draws
  // alone over a cleared texture.
  struct DrawList {
    std::vector<DrawRecord> draws;
    GLuint target = 0;
    int32_t width = 0, height = 0;
    float clear[3] = {0, 0, 0};
    bool complete = false;
  };
  DrawList drawList, lastDrawList;
  bool recording = false;
  float glyphColour[4] = {0, 0, 0, 0};  // the colour of the glyph draw being set up
  bool changeKnown = false;
  float changedBox[4] = {0, 0, 0, 0};
  void FindChange();
};
