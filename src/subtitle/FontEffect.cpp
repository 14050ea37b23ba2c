/*
 * Renders a subtitle text into a texture as one or more styled layers. Init and ParseStyle read
 * the style's layers (body or outline, filled by colour, image or gradient), glyph background
 * images, per-character animation and karaoke, and bind the font program. Rend lays out the text
 * for each layer through a TextRender cached by outline width, sizes the text texture, and draws
 * the glyph backgrounds. It then draws every layer, either straight into the texture or through
 * scratch textures and a layer canvas that is copied or blended on. DrawGlyph uploads each
 * distinct glyph bitmap once and applies karaoke, phase-delayed character animation and the
 * layer's fill. It also grows the pixel boxes that yield the content box. A single colour layer
 * records its draws so that FindChange can bound what differs from the previous text.
 */
#include "subtitle/FontEffect.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glm/glm.hpp>

#include "core/RellJson.h"
#include "core/ShaderImp.h"
#include "render/ImageLoader.h"
#include "render/QuadGl.h"
#include "subtitle/PivotMath.h"
#include "subtitle/SubttLog.h"
#include "subtitle/SubttProgram.h"

namespace {

// Matching ignores case, and a null or unknown name gives 0, the first entry: "BodyAndOutline"
// gives 2 and "foo" gives 0.
int32_t Lookup(const char* name, const char* const* names, int32_t count) {
  if (!name) return 0;
  std::string lower(name);
  for (char& c : lower) c = (char)std::tolower((unsigned char)c);
  for (int32_t i = 0; i < count; ++i)
    if (lower == names[i]) return i;
  return 0;
}

// A double clamped to the int range (NaN gives 0).
int32_t ClampInt(double v) {
  // NaN is the only value that is not equal to itself.
  if (!(v == v)) return 0;
  if (v >= (double)INT_MAX) return INT_MAX;
  if (v <= (double)INT_MIN) return INT_MIN;
  return (int32_t)v;
}

// Rounded to nearest, halves away from zero, clamped to the int range.
int32_t RoundInt(double v) { return ClampInt(std::round(v)); }

}  // namespace

// Up to four comma-separated floats are read. Only the leading components that parse overwrite
// rgba, so "1,0.5" changes red and green and keeps the rest. Empty text changes nothing.
void ParseColor4(const char* text, float rgba[4]) {
  if (!text) return;
  float v[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
  const int n = std::sscanf(text, "%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3]);
  for (int i = 0; i < n && i < 4; ++i) rgba[i] = v[i];
}

// A layer owns its glyph vector and every CharLayout in it.
FontEffect::FontParam::~FontParam() {
  if (glyphs)
    for (CharLayout* g : *glyphs) delete g;
  delete glyphs;
}

FontEffect::FontEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                       int32_t sceneWidth, int32_t sceneHeight, const std::string& family, BaseEffect* host)
    : BaseEffect(ownerKey, shaderFolder, styleFolder, sceneWidth, sceneHeight),
      defaultFamily(family),
      hostEffect(host) {}

FontEffect::~FontEffect() {
  for (const auto& entry : glyphTextures) glDeleteTextures(1, &entry.second.texture);
  glyphTextures.clear();
  charAnimations.clear();
  lineRandomLists.clear();
  lineDelays.clear();
  lineGlyphCounts.clear();
  layerCanvas.reset();
  layers.clear();
  renderers.clear();
}

int32_t FontEffect::ComponentByName(const char* name) {
  static const char* const kNames[] = {"body", "outline", "bodyandoutline", "solidbodyandoutline"};
  return Lookup(name, kNames, 4);
}

int32_t FontEffect::FillModeByName(const char* name) {
  static const char* const kNames[] = {"color", "image", "gradient"};
  return Lookup(name, kNames, 3);
}

int32_t FontEffect::PhaseModeByName(const char* name) {
  static const char* const kNames[] = {"none", "lefttoright", "firsttolast", "toptobottom", "randominline"};
  return Lookup(name, kNames, 5);
}

// Pieces split by '|' alternate between a colour and a percent, and empty pieces do not advance
// that alternation. "1,0,0,1|0|0,0,1,1|100" gives two colours with percents 0 and 100.
void FontEffect::ParseGradient(const char* text, FontParam* layer) {
  layer->gradientColors.clear();
  layer->gradientPercents.clear();
  if (text) {
    const std::string all(text);
    size_t start = 0;
    int token = 0;
    // The <= lets the piece after the last '|' be read; start then moves past the end and the loop
    // stops.
    while (start <= all.size()) {
      size_t end = all.find('|', start);
      if (end == std::string::npos) end = all.size();
      const std::string part = all.substr(start, end - start);
      start = end + 1;
      if (part.empty()) continue;
      if (token % 2 == 0) {
        std::array<float, 4> c = {0, 0, 0, 0};
        ParseColor4(part.c_str(), c.data());
        layer->gradientColors.push_back(c);
      } else {
        layer->gradientPercents.push_back((float)std::atof(part.c_str()));
      }
      ++token;
    }
  }
  // Padding to sixteen fills every cell of the percent matrix that DrawGlyph uploads.
  if (layer->gradientPercents.size() < 16) layer->gradientPercents.resize(16, 0.0f);
}

// The rounded angle is brought into -179..180 and divided by 90, truncating toward zero. The
// default 270 becomes -90 and gives -1; 90 gives 1, 45 gives 0 and 180 gives 2.
int32_t FontEffect::GradientDirection(float angle) {
  int32_t a = (int32_t)std::lround(angle) % 360;
  if (a > 180) a -= 360;
  if (a < -179) a += 360;
  return a / 90;
}

void FontEffect::SetBaseColor(const char* text) { ParseColor4(text, baseColor); }

std::shared_ptr<FontEffect::FontParam> FontEffect::ParseLayer(const CJsonNode* node) {
  if (!node) return nullptr;
  auto layer = std::make_shared<FontParam>();
  layer->component = ComponentByName(node->GetString("component", false, "body"));
  layer->fillMode = FillModeByName(node->GetString("fillMode", false, "color"));
  // The style's outline width is taken ten times over.
  layer->outlineWidth = (float)(node->GetDouble("outlineWidth", false, 0) * 10.0);
  layer->transX = (float)node->GetDouble("transX", false, 0);
  layer->transY = (float)node->GetDouble("transY", false, 0);
  layer->fixedColor = node->GetInt("fixedColor", false, 1);
  // Without adjustColor every layer keeps its own colours and is never tinted by the subtitle
  // colour.
  if (!adjustColor) layer->fixedColor = 1;
  // The colour starts as the base colour, and whatever components "color" gives replace it.
  std::memcpy(layer->color, baseColor, sizeof baseColor);
  ParseColor4(node->GetValue("color"), layer->color);
  // The secondary colour defaults to the base colour for a solid body and outline, and to the
  // layer's colour otherwise.
  if (layer->component == kSolidBodyAndOutline)
    std::memcpy(layer->secondaryColor, baseColor, sizeof baseColor);
  else
    std::memcpy(layer->secondaryColor, layer->color, sizeof layer->color);
  ParseColor4(node->GetValue("secondaryColor"), layer->secondaryColor);
  layer->blurRadius = (float)node->GetDouble("blurRadius", false, 0);
  ParseGradient(node->GetValue("gradientColors"), layer.get());
  layer->gradientAngle = (float)node->GetDouble("gradientAngle", false, 270);
  layer->opacity = (float)node->GetDouble("opacity", false, 1);
  layer->images = node->GetString("images", false, "");
  layer->glyphs = new std::vector<CharLayout*>;
  // This test comes before the zero-width demotion below, so a demoted body-and-outline layer
  // still counts as an outline layer.
  if (layer->component != kBody) hasOutlineLayers = true;
  if (layer->component == kBodyAndOutline && layer->outlineWidth == 0) layer->component = kBody;
  return layer;
}

void FontEffect::PushParams(const CJsonNode* node) {
  std::shared_ptr<FontParam> layer = ParseLayer(node);
  if (!layer) {
    SUBTT_LOG("FontEffect::PushParams", "parseParam failed");
    return;
  }
  // A layer's index is its position in layers.
  layer->index = (int32_t)layers.size();
  layers.push_back(layer);
}

void FontEffect::AddDefaultLayer() {
  auto layer = std::make_shared<FontParam>();
  layer->component = kBody;
  layer->fillMode = kFillColor;
  // The default layer is tinted by the subtitle colour only when adjustColor is set.
  layer->fixedColor = adjustColor ? 0 : 1;
  for (int i = 0; i < 4; ++i) layer->color[i] = layer->secondaryColor[i] = 1.0f;
  layer->opacity = 1;
  layer->glyphs = new std::vector<CharLayout*>;
  layer->index = 0;
  layers.push_back(layer);
}

void FontEffect::parseParams(const std::string& folder, const CJsonNode* style) {
  // Each parse starts the layer list and the outline flag afresh. The base colour and adjustColor
  // change only when the style has a complexRender element.
  layers.clear();
  hasOutlineLayers = false;
  CJsonNode* complex = style ? style->FindNode("complexRender") : nullptr;
  if (complex) {
    POSITION pos = complex->m_lstNode.GetHeadPosition();
    // Only the first complexRender element is read.
    CJsonNode* first = pos ? complex->m_lstNode.GetNext(pos) : nullptr;
    if (first) {
      SetBaseColor(first->GetValue("baseColor"));
      adjustColor = first->GetInt("adjustColor", false, 0) != 0;
      if (CJsonNode* list = first->FindNode("layer")) {
        POSITION lp = list->m_lstNode.GetHeadPosition();
        while (lp) PushParams(list->m_lstNode.GetNext(lp));
      }
    }
  }
  // After parsing there is always at least one layer.
  if (layers.empty()) AddDefaultLayer();
  for (const auto& layer : layers) {
    if (layer->fillMode != kFillImage) continue;
    // A failed image preload is only logged; DrawGlyph later skips glyphs whose frames are
    // missing.
    if (ImageLoader::Shared().GetFrameCount(folder, layer->images, OwnerText(), false, GetOwnerKey()) == 0)
      SUBTT_LOG("FontEffect::parseParams", "load image failed");
  }
  resourceFolder = folder;
}

void FontEffect::ParseStyle(const CJsonNode* style) {
  parseParams(m_strResourceFolder, style);
  if (!style) return;
  if (const char* bg = style->GetValue("glyphBGImages")) {
    glyphBGImages = bg;
    glyphBGImageScale = (float)style->GetDouble("glyphBGImageScale", false, 1.0);
  }
  if (style->GetInt("charAnimation", false, 0) != 0) {
    charAnimation = true;
    CJsonNode* desc = style->FindNode("charAnimationDesc");
    POSITION pos = desc ? desc->m_lstNode.GetHeadPosition() : nullptr;
    CJsonNode* first = pos ? desc->m_lstNode.GetNext(pos) : nullptr;
    if (first) {
      phaseMode = PhaseModeByName(first->GetString("phaseMode", false, "none"));
      phaseTime = first->GetInt("phaseTime", false, 0);
      maxPhaseDiff = first->GetInt("maxPhaseDiff", false, 0);
      // A maximum of 0 means no cap.
      if (maxPhaseDiff == 0) maxPhaseDiff = INT_MAX;
      (void)first->GetInt("animationRefDuration", false, 0);
      (void)first->GetValue("applyMode");
      if (CJsonNode* list = first->FindNode("charAnimation")) {
        POSITION ap = list->m_lstNode.GetHeadPosition();
        while (ap) charAnimations.push_back(std::make_shared<CharAnimation>(list->m_lstNode.GetNext(ap)));
      }
    }
  }
  if (style->GetInt("hasKaraoke", false, 0) != 0) hasKaraoke = true;
  // When both keys are present, fontSize wins over height. styleFontSize scales the blur radius in
  // RenderLayer.
  if (int32_t h = style->GetInt("height", false, 0)) styleFontSize = h;
  if (int32_t f = style->GetInt("fontSize", false, 0)) styleFontSize = f;
}

int32_t FontEffect::Init(const CJsonNode* style) {
  // The host effect draws the glyph backgrounds, so Init fails without one.
  if (!hostEffect) return -1;
  ParseStyle(style);
  // The font program is the effect's own program: SetMVP and SetupVertices
  // work on it.
  m_pProgram = GetSubttProgram(1, OwnerValue());
  if (!m_pProgram) {
    SUBTT_LOG("FontEffect::Init", "Shader Init Failed");
    return -1;
  }
  return 0;
}

int FontEffect::LayoutText(const std::string& font, bool hasRegisteredFamily, const std::string& text, float maxWidth,
                           float maxHeight, float* textWidth, float* textHeight, uint32_t* size, float outlineWidth,
                           float lineRatio, float letterRatio, bool bold, bool italic, bool underline, FontParam& layer,
                           int align) {
  // With outline layers, renderers are cached by outline width. Without them, every layer shares
  // the entry for 0.
  const float key = hasOutlineLayers ? outlineWidth : 0.0f;
  auto make = [&]() -> std::shared_ptr<TextRender> {
    auto r = std::make_shared<TextRender>(font, hasRegisteredFamily, defaultFamily, *size, outlineWidth, true, bold,
                                          italic, underline);
    if (r->Init() < 0) return nullptr;
    return r;
  };
  auto it = renderers.find(key);
  if (it != renderers.end()) {
    // A renderer made for another font is rebuilt. A failed build removes the entry and the layout
    // fails.
    if (it->second && it->second->GetFontText() != font) it->second.reset();
    if (!it->second) {
      it->second = make();
      if (!it->second) {
        renderers.erase(it);
        return -1;
      }
    }
  } else {
    std::shared_ptr<TextRender> r = make();
    if (!r) return -1;
    it = renderers.emplace(key, r).first;
  }
  TextRender& renderer = *it->second;

  int limit = -1;
  // With a maximum width or height, fitText works out a limit for layoutText; otherwise the limit
  // is -1.
  if (maxWidth > 0 || maxHeight > 0) {
    const uint32_t maxSize = *size;
    limit = renderer.fitText(text, maxWidth, maxHeight, lineRatio, letterRatio, align, *size, maxSize);
  }
  int extent = 0;
  const int count =
      renderer.layoutText(text, maxWidth, maxHeight, *textWidth, *textHeight, *size, outlineWidth, lineRatio,
                          letterRatio, true, bold, italic, underline, *layer.glyphs, layer.fillStrips,
                          layer.borderStrips, lineGlyphCounts, layer.borderMargin, extent, align, limit);
  // An empty layout reports a square of the pixel size, or 1 when the size is 0.
  if (*textWidth == 0 || *textHeight == 0) {
    const float s = *size ? (float)*size : 1.0f;
    *textWidth = s;
    *textHeight = s;
  }
  return count;
}

void FontEffect::CollectLineRects(float textWidth, float textHeight, int glyphCount, qorSubttProp& prop,
                                  const std::vector<CharLayout*>& glyphs) {
  // Alignment codes 3 to 5 lay the text out vertically, with lines as columns.
  const bool vertical = prop.Align / 3 == 1;
  qorSubttLines& lines = prop.MutableLineRects();
  std::vector<RECTF> current;
  int previous = INT_MIN;
  const int n = std::min(glyphCount, (int)glyphs.size());
  for (int i = 0; i < n; ++i) {
    const CharLayout& g = *glyphs[(size_t)i];
    float w = (float)g.fill.width, h = (float)g.fill.height;
    // A rotated glyph's footprint has its width and height swapped.
    if (g.rotation != 0) std::swap(w, h);
    const float cx = g.fill.x + w / 2, cy = g.fill.y + h / 2;
    // Each glyph is moved onto its line's centre, across the line direction only.
    const float dx = vertical ? g.fill.lineCentre - cx : 0.0f;
    const float dy = vertical ? 0.0f : g.fill.lineCentre - cy;
    const int line = vertical ? g.column : g.row;
    // A row or column change starts a new line.
    if (i > 0 && line != previous && !current.empty()) {
      lines.push_back(current);
      current.clear();
    }
    previous = line;
    RECTF r;
    // Rectangles are relative to the text centre, with y up: a glyph at x 10 that is 20 wide, in
    // text 200 wide, spans -90 to -70.
    r.left = cx - w / 2 + dx - textWidth / 2;
    r.right = cx + w / 2 + dx - textWidth / 2;
    r.top = textHeight / 2 - (cy - h / 2 + dy);
    r.bottom = textHeight / 2 - (cy + h / 2 + dy);
    current.push_back(r);
  }
  if (!current.empty()) lines.push_back(current);
}

void FontEffect::BuildPhaseTable(int glyphCount) {
  // An empty text leaves the previous table in place.
  if (glyphCount == 0) return;
  phaseTable.clear();
  switch (phaseMode) {
    case kPhaseLeftToRight:
    // Each entry is the running total up to and including that line, over all animations, of
    // firstIndex..n stepped by the period. For example, lines of 5 and 3 glyphs with first 0 and
    // period 2 give 3, then 5.
    case kPhaseRandomInLine: {
      int64_t total = 0;
      for (int n : lineGlyphCounts) {
        for (const auto& anim : charAnimations) {
          // A period of 0 or below selects no glyph.
          if (anim->GetPeriod() <= 0 || anim->GetFirstIndex() >= n) continue;
          total += (int64_t)(n - anim->GetFirstIndex()) / anim->GetPeriod() + 1;
        }
        phaseTable.push_back(ClampInt((double)total));
      }
      break;
    }
    case kPhaseFirstToLast:
      // First-to-last spreads the phase time over the glyphs, and top-to-bottom over the lines.
      phaseTable.push_back(glyphCount);
      break;
    case kPhaseTopToBottom:
      phaseTable.push_back((int32_t)lineGlyphCounts.size());
      break;
    default:
      break;
  }
}

void FontEffect::ClearLineTiming() {
  lineDelays.clear();
  lineRandomLists.clear();
}

int32_t FontEffect::GetPhaseDelay(int index, int /*count*/, int row, int column, int lineCount, int verticalCode) {
  const int line = verticalCode != 0 ? column : row;
  // The step between glyphs: phaseTime / divisor, at most maxPhaseDiff; a
  // divisor of 0 gives maxPhaseDiff.
  auto step = [this](int divisor) {
    const double limit = (double)maxPhaseDiff;
    if (divisor == 0) return limit;
    return std::min(limit, (double)phaseTime / (double)divisor);
  };
  auto entry = [this](size_t i) -> int { return i < phaseTable.size() ? phaseTable[i] : 0; };
  switch (phaseMode) {
    case kPhaseLeftToRight: {
      if (line < 0) return 0;
      // Each line keeps a running delay that starts at 0 and grows by one step per call; a glyph
      // gets the value before its step. With a phase time of 600 and an entry of 3, the delays are
      // 0, 200 and 400. This relies on glyphs coming in order and on ClearLineTiming between
      // passes.
      if (lineDelays.empty()) lineDelays.assign((size_t)std::max(lineCount, 0), 0.0);
      if ((size_t)line >= lineDelays.size()) lineDelays.resize((size_t)line + 1, 0.0);
      const int32_t delay = ClampInt(lineDelays[(size_t)line]);
      lineDelays[(size_t)line] += step(entry((size_t)line));
      return delay;
    }
    case kPhaseFirstToLast:
      // With a phase time of 1000 over 10 glyphs, glyph 3 starts 300 later.
      return RoundInt((double)index * step(entry(0)));
    case kPhaseTopToBottom:
      // Every glyph of a line shares the line's delay: line times phase time over line count.
      return RoundInt((double)line * step(entry(0)));
    case kPhaseRandomInLine: {
      if (line < 0) return 0;
      if (lineRandomLists.empty()) lineRandomLists.resize((size_t)std::max(lineCount, 0));
      if ((size_t)line >= lineRandomLists.size()) lineRandomLists.resize((size_t)line + 1);
      const int n = entry((size_t)line);
      RandomList& list = lineRandomLists[(size_t)line];
      // A line's list is reset with the line number as its seed whenever its size changes, so each
      // line draws the same order every time. The delay is the drawn position times the step.
      if (list.GetSeed() != line || list.GetSize() != n) list.Reset(n, line);
      const int r = list.Next();
      return RoundInt((double)r * step(n));
    }
    default:
      return 0;
  }
}

// Glyph textures are cached by the hash of the bitmap's visible bytes plus its size, so equal
// bitmaps across texts and layers share one texture. Each lookup stamps the entry with the current
// text.
GLuint FontEffect::GlyphTextureOf(int32_t width, int32_t height, int32_t pitch, const uint8_t* pixels) {
  // 64-bit FNV-1a over the bitmap's rows.
  uint64_t hash = 1469598103934665603ull;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* p = pixels + (size_t)row * (size_t)pitch;
    for (int32_t x = 0; x < width; ++x) hash = (hash ^ p[x]) * 1099511628211ull;
  }
  // A miss inserts an entry with texture 0, which then gets uploaded.
  GlyphTexture& entry = glyphTextures[GlyphTextureKey{hash, width, height}];
  entry.lastUse = glyphUse;
  if (entry.texture) return entry.texture;
  glGenTextures(1, &entry.texture);
  glBindTexture(GL_TEXTURE_2D, entry.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The row length set to the pitch lets padded rows upload in place into a one-channel texture.
  // It goes back to 0 afterwards for later uploads.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  const GLenum err = glGetError();
  if (err != GL_NO_ERROR)
    SUBTT_LOG("FontEffect", "Render RGB fail, GL_ERR_CODE:%d, %s", (int)err, (const char*)glewGetErrorString(err));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return entry.texture;
}

void FontEffect::DropUnusedGlyphTextures() {
  // Bitmaps of the texts before the last one go once there are many.
  constexpr size_t kKeep = 1024;
  // Only with more than 1024 entries are the textures dropped that the current text did not use;
  // glyphUse rises once per Rend.
  if (glyphTextures.size() <= kKeep) return;
  for (auto it = glyphTextures.begin(); it != glyphTextures.end();) {
    if (it->second.lastUse != glyphUse) {
      glDeleteTextures(1, &it->second.texture);
      it = glyphTextures.erase(it);
    } else {
      ++it;
    }
  }
}

// This binds the pass's own program when there is one, and the font program otherwise, with the
// quad, an identity matrix and neutral uniforms. m_drawing records that program for SetMVP;
// RenderLayer clears it after the copy.
CShaderImp& FontEffect::UseCanvasPass(int32_t pass) {
  CShaderImp* own = PassProgram(pass).get();
  CShaderImp& c = own ? *own : *m_pProgram;
  c.Use();
  quad_gl::SetupQuad(&m_uVertexArray, &m_uVertexBuffer, m_quad, sizeof(m_quad), c.GetProgram());
  c.SetMat4("uTexMVP", glm::mat4(1.0f));
  c.SetIntCached("uFlipY", 0);
  // The sample pass at full opacity gives the texture as it is, as the
  // font program does; the font program itself copies without uDrawFont.
  c.SetIntCached("uAlphaSample", 0);
  c.SetFloatCached("uOpacity", 1.0f);
  c.SetIntCached("uDrawFont", 0);
  c.SetIntCached("uBlurPass", 0);
  m_drawing = &c;
  return c;
}

// Fields are compared exactly, floats included.
bool FontEffect::DrawRecord::SameDraw(const DrawRecord& o) const {
  if (texture != o.texture || kind != o.kind || component != o.component || outlined != o.outlined) return false;
  if (centreX != o.centreX || centreY != o.centreY || scaleX != o.scaleX || scaleY != o.scaleY) return false;
  if (rotation != o.rotation || alpha != o.alpha) return false;
  for (int i = 0; i < 4; ++i)
    if (colour[i] != o.colour[i]) return false;
  return true;
}

// The change box is known only when both lists are complete and share target, size and clear
// colour. Otherwise changeKnown stays false. A known change with an all-zero box means the texture
// is as before.
void FontEffect::FindChange() {
  const DrawList& a = lastDrawList;
  const DrawList& b = drawList;
  changeKnown = false;
  for (float& c : changedBox) c = 0;
  if (!a.complete || !b.complete || a.target != b.target || a.width != b.width || a.height != b.height) return;
  for (int i = 0; i < 3; ++i)
    if (a.clear[i] != b.clear[i]) return;
  // A texel is the clear blended with the draws that cover it, in order:
  // where the draws at every place in the list are the same, or cover
  // neither text's texel, it comes out as before.
  float box[4] = {0, 0, 0, 0};
  bool changed = false;
  const size_t n = std::max(a.draws.size(), b.draws.size());
  for (size_t i = 0; i < n; ++i) {
    const DrawRecord* x = i < a.draws.size() ? &a.draws[i] : nullptr;
    const DrawRecord* y = i < b.draws.size() ? &b.draws[i] : nullptr;
    if (x && y && x->SameDraw(*y)) continue;
    if (x) Grow(box, &changed, x->box);
    if (y) Grow(box, &changed, y->box);
  }
  changeKnown = true;
  if (!changed) return;
  // One texel more on each side for the glyphs' filtered edges.
  const float tw = (float)b.width, th = (float)b.height;
  // Pixels become texture fractions: a box from 10.4 to 50.2 in a texture 100 wide gives 0.09 to
  // 0.52.
  changedBox[0] = std::max(0.0f, (std::floor(box[0]) - 1) / tw);
  changedBox[1] = std::max(0.0f, (std::floor(box[1]) - 1) / th);
  changedBox[2] = std::min(1.0f, (std::ceil(box[2]) + 1) / tw);
  changedBox[3] = std::min(1.0f, (std::ceil(box[3]) + 1) / th);
  // For example, a box from 120 to 130 in a texture 100 wide clamps to 1.19 and 1, so the whole
  // texture counts as changed.
  if (!(changedBox[2] > changedBox[0] && changedBox[3] > changedBox[1])) {
    // A change cut off by the texture's edges is a change all the same.
    changedBox[0] = changedBox[1] = 0;
    changedBox[2] = changedBox[3] = 1;
  }
}

// Boxes are x0, y0, x1, y1. The first box is copied and sets the flag, and later ones widen the
// union.
void FontEffect::Grow(float box[4], bool* known, const float add[4]) {
  if (!*known) {
    for (int i = 0; i < 4; ++i) box[i] = add[i];
    *known = true;
    return;
  }
  box[0] = std::min(box[0], add[0]);
  box[1] = std::min(box[1], add[1]);
  box[2] = std::max(box[2], add[2]);
  box[3] = std::max(box[3], add[3]);
}

// For colour fills, the clear follows the colour the layer's glyph edges are drawn in. Image and
// gradient layers clear to the base colour. Only RGB is set here.
void FontEffect::SetClearColor(const FontParam& layer) {
  const float* c = baseColor;
  if (layer.fillMode == kFillColor) {
    if (layer.component == kSolidBodyAndOutline)
      c = layer.outlineWidth != 0 ? layer.secondaryColor : layer.color;
    else
      c = (hasOutlineLayers || layer.outlineWidth == 0) ? layer.color : layer.secondaryColor;
  }
  m_clearColor[0] = c[0];
  m_clearColor[1] = c[1];
  m_clearColor[2] = c[2];
}

int32_t FontEffect::Rend(const qorRenderFrame& target, qorSubttProp& prop, const std::string& font, float maxWidth,
                         float maxHeight, float* textWidth, float* textHeight, int32_t* textureWidth,
                         int32_t* textureHeight, uint32_t* size) {
  // Without a program, nothing is reset and the outputs are left alone.
  if (!m_pProgram) return -1;
  *textWidth = 1;
  *textHeight = 1;
  if (prop.lineRects) prop.lineRects->clear();
  for (float& c : contentBox) c = 0;
  textDrawn = false;
  changeKnown = false;
  lastDrawList.complete = false;  // until this text is drawn through
  std::swap(drawList, lastDrawList);
  drawList.draws.clear();
  drawList.complete = false;
  // The count marks which glyph textures this text uses, for DropUnusedGlyphTextures.
  ++glyphUse;
  // Strips of an earlier text never outlive it, even when nothing is laid out.
  for (const auto& layer : layers) {
    layer->fillStrips.clear();
    layer->borderStrips.clear();
  }

  int glyphCount = 0;
  for (const auto& layer : layers) {
    // A pixel size of 0 lays out nothing and leaves the glyph count at 0.
    if (*size == 0) break;
    if (!layer->glyphs) layer->glyphs = new std::vector<CharLayout*>;
    // Without outline layers, each text takes its border width and colour from the subtitle's
    // border settings.
    if (!hasOutlineLayers) {
      layer->outlineWidth = prop.Border ? (float)prop.boardWidth : 0.0f;
      layer->secondaryColor[0] = prop.boardColorRed / 255.0f;
      layer->secondaryColor[1] = prop.boardColorGreen / 255.0f;
      layer->secondaryColor[2] = prop.boardColorBlue / 255.0f;
      layer->secondaryColor[3] = 1.0f;
    }
    // Each layer is laid out into its own glyphs. The sizes and glyph count that follow come from
    // the last layer.
    const int count = LayoutText(font, !prop.fontName.empty(), prop.Text, maxWidth, maxHeight, textWidth, textHeight,
                                 size, layer->outlineWidth, prop.lineSpace / 100.0f, prop.codeSpace / 100.0f,
                                 prop.Bold != 0, prop.Italic != 0, prop.Underline != 0, *layer, prop.Align);
    if (count < 0) {
      SUBTT_LOG("FontEffect::Rend", "RendText Failed");
      return -1;
    }
    glyphCount = count;
  }

  pixelSize = (int32_t)*size;
  GLint maxTexture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  // A margin of twice the pixel size on each side, capped at the GL texture limit: text 300×60 at
  // size 40 gives 460×220.
  float cw = *textWidth + 4.0f * (float)*size;
  float ch = *textHeight + 4.0f * (float)*size;
  if (cw == 0) cw = 10;
  if (ch == 0) ch = 10;
  cw = std::min(cw, (float)maxTexture);
  ch = std::min(ch, (float)maxTexture);
  const int tw = (int)cw, th = (int)ch;
  glViewport(0, 0, tw, th);
  *textureWidth = tw;
  *textureHeight = th;

  m_clearColor[0] = baseColor[0];
  m_clearColor[1] = baseColor[1];
  m_clearColor[2] = baseColor[2];
  // Without glyph backgrounds the first layer's canvas is copied over the
  // whole texture (blending off): a clear before it would be drawn over.
  const bool layersCover = glyphBGImages.empty() && !layers.empty();
  if (layersCover) quad_gl::FitTexture(target.targetTexture, tw, th, GL_RGBA8);
  BindTarget(target.targetFbo, target.targetTexture, tw, th, !layersCover);
  // A fresh texture has had nothing drawn since it was bound. The first layer may then draw into
  // it directly, or copy with blending off.
  canvasFresh = true;

  DrawGlyphBackgrounds(*textWidth, *textHeight, tw, th, glyphCount, target, prop);

  if (charAnimation) {
    // An empty text has no glyph to spread the time over.
    prop.charPhaseDelay =
        glyphCount > 0 ? RoundInt(std::min((double)maxPhaseDiff, (double)phaseTime / (double)glyphCount)) : 0;
    BuildPhaseTable(glyphCount);
  }
  // Line rectangles come from the first layer's glyphs; glyph-following tracks read them.
  if (!layers.empty()) CollectLineRects(*textWidth, *textHeight, glyphCount, prop, *layers[0]->glyphs);

  // The scratch textures and the layer canvas stay held between texts of
  // the same canvas size: a texture taken from the pool gets new (zeroed)
  // storage, which costs more than the glyphs drawn into it.
  FitScratch(tw, th);
  // The canvas is kept while its size matches, and taken anew from the pool otherwise.
  if (!layerCanvas || layerCanvas->GetWidth() != tw || layerCanvas->GetHeight() != th) {
    layerCanvas.reset();
    layerCanvas = AcquireTexture(GetOwnerKey(), tw, th, 4, GL_LINEAR);
  }
  if (!ScratchTexture(0) || !ScratchTexture(1) || !layerCanvas) {
    // The owner has no texture pool: nothing to draw layers with.
    if (layersCover) BindTarget(target.targetFbo, target.targetTexture, tw, th, true);
    ReleaseScratch();
    layerCanvas.reset();
    return -1;
  }
  // Draws are recorded only for one colour layer with no backgrounds and no animation. Any other
  // text leaves the list incomplete, and FindChange reports no change box.
  recording = layers.size() == 1 && glyphBGImages.empty() && !IsAnimated() && layers[0]->fillMode == kFillColor;
  drawList.target = target.targetTexture;
  drawList.width = tw;
  drawList.height = th;
  for (const auto& layer : layers) {
    // A layer's quad area includes its border margin on both sides.
    const float w = *textWidth + 2 * layer->borderMargin;
    const float h = *textHeight + 2 * layer->borderMargin;
    RenderLayer(w, h, tw, th, glyphCount, target, prop, *layer);
  }
  // The list is complete only if recording survived every layer; RenderLayer turns it off for any
  // layer not drawn directly.
  drawList.complete = recording;
  recording = false;
  FindChange();
  DropUnusedGlyphTextures();
  // The content box is the union of everything drawn, as texture fractions with one texel of
  // margin. It stays all zero when nothing was drawn.
  if (textDrawn) {
    // One texel more on each side for the glyphs' filtered edges.
    contentBox[0] = std::max(0.0f, (std::floor(textPixels[0]) - 1) / (float)tw);
    contentBox[1] = std::max(0.0f, (std::floor(textPixels[1]) - 1) / (float)th);
    contentBox[2] = std::min(1.0f, (std::ceil(textPixels[2]) + 1) / (float)tw);
    contentBox[3] = std::min(1.0f, (std::ceil(textPixels[3]) + 1) / (float)th);
  }
  return 0;
}

// One background per glyph, with frames used in a cycle. Each is centred on its glyph, sized to
// the pixel size times the scale with the frame's aspect ratio, and drawn into the text texture
// through the host effect.
int32_t FontEffect::DrawGlyphBackgrounds(float textWidth, float textHeight, int textureWidth, int textureHeight,
                                         int glyphCount, const qorRenderFrame& target, const qorSubttProp& /*prop*/) {
  if (glyphBGImages.empty() || layers.empty()) return 0;
  const FontParam& first = *layers[0];
  // Backgrounds are drawn through the text canvas, whose first row is the
  // text's top: their frames are asked for top row first.
  const ImageLoader::Frames* frames =
      ImageLoader::Shared().GetTextures(resourceFolder, glyphBGImages, OwnerText(), true, GetOwnerKey());
  if (!frames || frames->empty()) return -1;
  const int n = std::min(glyphCount, (int)first.glyphs->size());
  for (int i = 0; i < n; ++i) {
    const ImageLoader::BGTexture* frame = (*frames)[(size_t)i % frames->size()].get();
    // A frame without a texture or height ends the pass with -1, since the height divides the
    // width below.
    if (!frame || !frame->texture || frame->height <= 0) return -1;
    const float w = textWidth + 2 * first.borderMargin;
    const float h = textHeight + 2 * first.borderMargin;
    const CharLayout& g = *(*first.glyphs)[(size_t)i];
    float bw = (float)g.fill.width, bh = (float)g.fill.height;
    // A glyph with a zero-sized fill gets no background.
    if (bw == 0 || bh == 0) continue;
    if (g.rotation == 90.0f) std::swap(bw, bh);
    EffectRendInfo info;
    info.width = textureWidth;
    info.height = textureHeight;
    info.contentHeight = (float)pixelSize * glyphBGImageScale;
    info.contentWidth = info.contentHeight / (float)frame->height * (float)frame->width;
    // Offsets from the canvas centre become normalised units: a centre at 60 in a text 200 wide,
    // on a texture 400 wide, gives -0.2.
    info.transX = (g.fill.x + bw / 2 - w / 2) * 2 / (float)textureWidth;
    info.transY = (g.fill.y + bh / 2 - h / 2) * 2 / (float)textureHeight;
    info.rotation = g.rotation;
    info.fillMode = 0;
    info.inputTexture = frame->texture;
    info.targetTexture = target.targetTexture;
    info.framebuffer = target.targetFbo;
    info.opacity = 1;
    // A host failure stops the remaining backgrounds, and those already drawn stay.
    if (hostEffect->Rend(info) < 0) break;
    // The texture now has content, so later layers blend onto it.
    canvasFresh = false;
    static const float kWhole[4] = {-1, -1, 1, 1};
    float drawn[4];
    QuadPixelBox(info.transX, info.transY, (float)textureHeight / (float)textureWidth, info.rotation,
                 info.contentWidth / (float)textureWidth, info.contentHeight / (float)textureHeight, textureWidth,
                 textureHeight, kWhole, drawn);
    Grow(textPixels, &textDrawn, drawn);
  }
  return 0;
}

void FontEffect::RenderLayer(float w, float h, int tw, int th, int n, const qorRenderFrame& target,
                             const qorSubttProp& prop, FontParam& layer) {
  CShaderImp& p = *m_pProgram;
  p.Use();
  p.SetMat4("uTexMVP", glm::mat4(1.0f));
  const float aspect = (float)th / (float)tw;
  m_quad[8] = 1.0f;
  m_quad[18] = 1.0f;
  SetupVertices();
  SetClearColor(layer);

  const GLuint scratchA = ScratchTexture(0);
  const GLuint scratchB = ScratchTexture(1);
  const GLuint canvas = layerCanvas->GetTextureId();
  // Outline-only and solid outline layers, and blurred layers, are drawn into the first scratch
  // texture and copied or blurred into the canvas afterwards.
  const bool viaScratch =
      layer.component == kOutline || layer.component == kSolidBodyAndOutline || layer.blurRadius != 0;
  // A layer drawn straight into the canvas would then be copied, blending
  // off, over a text texture cleared to the same colour: while the text
  // texture is still fresh the glyphs go into it directly, which gives the
  // same texels without the canvas's clear and copy.
  const bool direct = canvasFresh && !viaScratch;
  // Copies of the canvas are not recorded, so a list with one would not describe the texture.
  if (!direct) recording = false;
  // The clear colour is recorded so that FindChange can tell a colour change apart.
  for (int i = 0; i < 3; ++i) drawList.clear[i] = m_clearColor[i];
  BindTarget(target.targetFbo, viaScratch ? scratchA : direct ? target.targetTexture : canvas, tw, th, true);
  glViewport(0, 0, tw, th);
  const int lineCount = (int)lineGlyphCounts.size();
  // Layer offsets are percents of the pixel size: 10 at size 40 moves 4 pixels, with y taken off.
  const float offX = layer.transX * (float)pixelSize / 100.0f;
  const float offY = layer.transY * (float)pixelSize / 100.0f;
  const std::vector<CharLayout*>& glyphs = *layer.glyphs;
  const int count = std::min(n, (int)glyphs.size());

  layerDrawn = false;
  // Timing is cleared before each pass, so the outline and fill of a glyph get the same
  // left-to-right and random delays.
  ClearLineTiming();
  // The outline pass uses each glyph's border bitmap and runs before the fill, so the fill blends
  // over the outline.
  if (layer.outlineWidth > 0) {
    for (int i = 0; i < count; ++i) {
      const CharLayout& g = *glyphs[(size_t)i];
      const GlyphQuad& q = g.border;
      p.SetFloat4("uFontGlyph", q.cellLeft, q.cellTop, q.cellRight, q.cellBottom);
      DrawGlyph(scratchB, tw, th, i, count, lineCount, w, h, q.width, q.height, (int)q.pitch, q.pixels, q.x + offX,
                q.y - offY, g.rotation, kKindOutline, layer, target, prop, &g);
    }
  }
  ClearLineTiming();
  for (int i = 0; i < count; ++i) {
    const CharLayout& g = *glyphs[(size_t)i];
    const GlyphQuad& q = g.fill;
    p.SetFloat4("uFontGlyph", q.cellLeft, q.cellTop, q.cellRight, q.cellBottom);
    DrawGlyph(scratchB, tw, th, i, count, lineCount, w, h, q.width, q.height, (int)q.pitch, q.pixels, q.x + offX,
              q.y - offY, g.rotation, kKindFill, layer, target, prop, &g);
  }
  // Strips are drawn without karaoke or animation, with their width as the pitch. Border strips
  // are moved back by the border margin.
  const int strips = (int)layer.fillStrips.size();
  for (int i = 0; i < strips; ++i) {
    const GlyphQuad& q = layer.fillStrips[(size_t)i];
    p.SetFloat4("uFontGlyph", q.cellLeft, q.cellTop, q.cellRight, q.cellBottom);
    DrawGlyph(scratchB, tw, th, i, strips, lineCount, w, h, q.width, q.height, q.width, q.pixels, q.x + offX,
              q.y - offY, 0, kKindStrip, layer, target, prop, nullptr);
  }
  const int borderStrips = (int)layer.borderStrips.size();
  for (int i = 0; i < borderStrips; ++i) {
    const GlyphQuad& q = layer.borderStrips[(size_t)i];
    const float m = layer.borderMargin;
    p.SetFloat4("uFontGlyph", q.cellLeft, q.cellTop, q.cellRight, q.cellBottom);
    DrawGlyph(scratchB, tw, th, i, borderStrips, lineCount, w, h, q.width, q.height, q.width, q.pixels, q.x - m + offX,
              q.y - m - offY, 0, kKindStrip, layer, target, prop, nullptr);
  }

  // The copy and blur passes over the canvas run the programs of those
  // branches alone (the font program's other branches, glyph and gradient,
  // would run for every pixel too).
  if ((layer.component == kOutline || layer.component == kSolidBodyAndOutline) && layer.blurRadius == 0) {
    CShaderImp& c = UseCanvasPass(kSubttPassSample);
    BindTarget(target.targetFbo, canvas, tw, th, true);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, scratchA);
    c.SetIntCached("sampleRGB", 0);
    glDisable(GL_BLEND);
    SetMVP(0, 0, aspect, 0, 1, 1);
  }
  // The blur runs scratch to a pooled texture (pass 1) and then into the canvas (pass 2). The
  // radius is scaled to the pixel size: 4 at pixel size 60 for a style size of 40 gives 6.
  if (layer.blurRadius != 0) {
    std::shared_ptr<CTextureItemWrapper> temp = AcquireTexture(GetOwnerKey(), tw, th, 4, GL_LINEAR);
    if (temp) {
      CShaderImp& b = UseCanvasPass(kSubttPassBlur);
      b.SetFloat2("uSquareSize", (float)tw, (float)th);
      b.SetFloatCached("uBlurRadius", layer.blurRadius * (float)pixelSize / (float)std::max(styleFontSize, 1));
      BindTarget(target.targetFbo, temp->GetTextureId(), tw, th, true);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, scratchA);
      b.SetIntCached("sampleRGB", 0);
      b.SetIntCached("uBlurPass", 1);
      glDisable(GL_BLEND);
      SetMVP(0, 0, aspect, 0, 1, 1);
      BindTarget(target.targetFbo, canvas, tw, th, true);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, temp->GetTextureId());
      b.SetIntCached("uBlurPass", 2);
      SetMVP(0, 0, aspect, 0, 1, 1);
      b.SetIntCached("uBlurPass", 0);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
  }

  if (layerDrawn) {
    // The layer's blur spreads its glyphs by its reach along x, then y.
    if (layer.blurRadius != 0) {
      const float r = std::fabs(layer.blurRadius * (float)pixelSize / (float)std::max(styleFontSize, 1));
      // The reach is two whole radii plus two: a radius of 6 widens each side by 14 pixels.
      const float reach = 2.0f * std::ceil(r) + 2.0f;
      layerPixels[0] -= reach;
      layerPixels[1] -= reach;
      layerPixels[2] += reach;
      layerPixels[3] += reach;
    }
    // The layer's box joins the text's drawn box, from which Rend derives the content box.
    Grow(textPixels, &textDrawn, layerPixels);
  }

  // The glyphs are already in the text texture, so nothing is copied.
  if (direct) {
    m_drawing = nullptr;
    canvasFresh = false;
    UnbindLayerTextures();
    return;
  }

  // The canvas is its clear colour with alpha 0 outside the layer's
  // glyphs. Copied over a fresh text texture, that part is the same as the
  // texture cleared to that colour; blended over an earlier layer, it
  // leaves the texture as it was. Either way only the glyphs' part is drawn.
  CShaderImp& copy = UseCanvasPass(kSubttPassSample);
  // A fresh texture takes the canvas as it is, with blending off. An earlier layer's content is
  // blended under it instead, colour by source alpha and alpha added over.
  BindTarget(target.targetFbo, target.targetTexture, tw, th, canvasFresh);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, canvas);
  copy.SetIntCached("sampleRGB", 0);
  if (canvasFresh) {
    glDisable(GL_BLEND);
  } else {
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  }
  if (layerDrawn) {
    // Only the layer's box plus one texel is copied. A layer that drew nothing copies nothing.
    const float part[4] = {(std::floor(layerPixels[0]) - 1) / (float)tw, (std::floor(layerPixels[1]) - 1) / (float)th,
                           (std::ceil(layerPixels[2]) + 1) / (float)tw, (std::ceil(layerPixels[3]) + 1) / (float)th};
    int32_t drawn[4];
    DrawBoxed(part, false, 0, 0, aspect, 0, 1, 1, tw, th, drawn);
  }
  m_drawing = nullptr;
  canvasFresh = false;
  UnbindLayerTextures();
}

// This leaves texture units 0 and 1 unbound and the unpack state at its defaults for the next
// user.
void FontEffect::UnbindLayerTextures() {
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

void FontEffect::DrawGlyph(GLuint uploadTexture, int tw, int th, int index, int count, int lineCount, float w, float h,
                           int bw, int bh, int pitch, const uint8_t* pixels, float x, float y, float rotation,
                           GlyphKind kind, const FontParam& layer, const qorRenderFrame& target,
                           const qorSubttProp& prop, const CharLayout* glyph) {
  CShaderImp& p = *m_pProgram;
  const float fw = (float)target.width, fh = (float)target.height;
  p.SetIntCached("uDrawFont", 1);
  p.SetIntCached("uFontIndex", index);
  p.SetIntCached("uFlipY", 0);
  p.SetIntCached("uKaraoke", 0);
  // An empty bitmap sets the uniforms but draws nothing and grows no box.
  if (bw == 0 || bh == 0 || !pixels) return;

  (void)uploadTexture;
  glActiveTexture(GL_TEXTURE0);
  const GLuint glyphTexture = GlyphTextureOf(bw, bh, pitch, pixels);
  glBindTexture(GL_TEXTURE_2D, glyphTexture);
  p.SetIntCached("sampleRGB", 0);
  p.SetIntCached("uFontAlpha", 0);

  // For a 90 degree glyph, the footprint used for placement is swapped. The scale keeps the
  // bitmap's own size, since the matrix does the rotation.
  float qw = (float)bw, qh = (float)bh;
  if (rotation == 90.0f) std::swap(qw, qh);
  p.SetFloat2("uSquareSize", (float)bw, (float)bh);

  const float aspect = (float)th / (float)tw;
  float scaleX = (float)bw / (float)tw;
  float scaleY = (float)bh / (float)th;
  // The centre is in normalised canvas units: the offset from the quad area's centre times 2 over
  // the canvas size.
  float centreX = (x + qw / 2 - w / 2) * 2 / (float)tw;
  float centreY = (y + qh / 2 - h / 2) * 2 / (float)th;
  float extraRotation = 0;
  float alpha = layer.opacity;

  if (kind != kKindStrip) {
    if (hasKaraoke) {
      const int64_t span = prop.endTime - prop.startTime;
      // An item without duration has sung everything once its time began.
      const double progress = span > 0 ? (double)target.time / (double)span : (target.time > 0 ? 1.0 : 0.0);
      // Glyph i fills during its own 1/count share of the item: 10 glyphs at progress 0.35 give
      // glyph 3 a fill of 0.5.
      const double f = std::min(1.0, std::max(0.0, progress * count - index));
      p.SetIntCached("uKaraoke", 1);
      p.SetFloatCached("fsratio", (float)f);
    }
    const CharAnimation* anim = nullptr;
    // The first animation that selects the glyph applies, and later ones are ignored for it.
    for (const auto& a : charAnimations)
      if (a->Accepts(index)) {
        anim = a.get();
        break;
      }
    if (anim && glyph) {
      // The animation runs on the frame time less the glyph's phase delay, with the alignment's
      // vertical code picking column or row.
      const int delay = GetPhaseDelay(index, count, glyph->row, glyph->column, lineCount, prop.Align / 3);
      const int64_t t = target.time - delay;
      const int64_t d = target.duration;
      const float transX = anim->GetValue("transX", t, 0, d);
      const float transY = anim->GetValue("transY", t, 0, d);
      const float opacity = anim->GetValue("opacity", t, 1, d);
      const float anchorX = anim->GetValue("anchorX", t, 0, d);
      const float anchorY = anim->GetValue("anchorY", t, 0, d);
      const float rotationZ = anim->GetValue("rotationZ", t, 0, d);
      const float sx = anim->GetValue("scaleX", t, 1, d);
      const float sy = anim->GetValue("scaleY", t, 1, d);
      const int mode = anim->GetAnchorMode("rotationZ");
      const float sw = (float)m_nSceneWidth, sh = (float)m_nSceneHeight;
      // Scene units become canvas units: times the subtitle scale, over the scene size, times the
      // frame size, then times 2 over the canvas size; y is negated.
      const float tX = transX * prop.Scale / sw * fw / (float)tw * 2;
      const float tY = -transY * prop.Scale / sh * fh / (float)th * 2;
      const float aX = anchorX * prop.Scale / sw * fw;
      const float aY = -anchorY * prop.Scale / sh * fh;
      float dx = 0, dy = 0;
      // Anchor modes move the pivot by a whole glyph footprint toward the named side.
      if (mode == 1) dy = qh;
      if (mode == 2) dy = -qh;
      if (mode == 3) dx = -qw;
      if (mode == 4) dx = qw;
      float rX = 0, rY = 0, sX = 0, sY = 0;
      // The pivot's rotation and scale give centre offsets, which add to the translation.
      RotateAboutPivot(aX + dx, aY + dy, rotationZ, tw, th, &rX, &rY);
      ScaleAboutPivot(aX + dx, aY + dy, sx, sy, tw, th, &sX, &sY);
      centreX += tX + rX + sX;
      centreY += tY + rY + sY;
      extraRotation += rotationZ;
      scaleX *= sx;
      scaleY *= sy;
      alpha *= opacity;
    }
  }
  p.SetFloatCached("fFontAlpha", alpha);

  switch (layer.fillMode) {
    case kFillImage: {
      const ImageLoader::Frames* frames =
          ImageLoader::Shared().GetTextures(resourceFolder, layer.images, OwnerText(), false, GetOwnerKey());
      if (!frames || frames->empty()) return;
      // Image frames cycle by glyph index and repeat mirrored across the glyph. A missing frame
      // skips the draw.
      const ImageLoader::BGTexture* frame = (*frames)[(size_t)index % frames->size()].get();
      if (!frame || !frame->texture) return;
      glActiveTexture(GL_TEXTURE1);
      glBindTexture(GL_TEXTURE_2D, frame->texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
      glActiveTexture(GL_TEXTURE0);
      p.SetIntCached("resourceRGB", 1);
      p.SetFloat4("uResourceColor", 1, 1, 1, 1);
      p.SetFloat4("uResourceStep", 0, 0, 0, 0);
      p.SetFloat2("uResourceSize", (float)frame->width, (float)frame->height);
      break;
    }
    case kFillGradient: {
      p.SetFloat2("uResourceSize", 0, 0);
      const int colours = (int)layer.gradientColors.size();
      p.SetIntCached("uFontGradientNum", colours);
      p.SetIntCached("uFontGradientDirection", GradientDirection(layer.gradientAngle));
      // At most ten gradient colours are uploaded.
      for (int i = 0; i < colours && i < 10; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "uFontColor%d", i);
        const auto& c = layer.gradientColors[(size_t)i];
        p.SetFloat4(name, c[0], c[1], c[2], c[3]);
      }
      // Sixteen percents, zeros where the layer has fewer.
      glm::mat4 percents(0.0f);
      // Percent i goes to column i/4 and row i%4 of the matrix.
      for (size_t i = 0; i < 16 && i < layer.gradientPercents.size(); ++i)
        percents[(int)(i / 4)][(int)(i % 4)] = layer.gradientPercents[i];
      p.SetMat4("uFontColorPercent", percents);
      break;
    }
    default: {
      // Outline passes use the secondary colour and other passes the primary one. The subtitle
      // colour tints both unless the layer's colour is fixed. The outline stays untinted when it
      // already comes from the border settings.
      const float* base = kind == kKindOutline ? layer.secondaryColor : layer.color;
      float tint[4] = {prop.colorRed / 255.0f, prop.colorGreen / 255.0f, prop.colorBlue / 255.0f, 1.0f};
      if (kind == kKindOutline && !hasOutlineLayers) tint[0] = tint[1] = tint[2] = 1.0f;
      float c[4] = {base[0], base[1], base[2], base[3]};
      if (!layer.fixedColor)
        for (int i = 0; i < 4; ++i) c[i] *= tint[i];
      p.SetFloat4("uFontColor", c[0], c[1], c[2], c[3]);
      // The colour is kept for the draw record.
      for (int i = 0; i < 4; ++i) glyphColour[i] = c[i];
      p.SetFloat2("uResourceSize", 0, 0);
      p.SetIntCached("uFontGradientNum", 0);
      // One colour without karaoke: the glyph program of that branch alone.
      if (!(hasKaraoke && kind != kKindStrip)) {
        if (CShaderImp* g = PassProgram(kSubttPassGlyph).get()) {
          g->Use();
          quad_gl::SetupQuad(&m_uVertexArray, &m_uVertexBuffer, m_quad, sizeof(m_quad), g->GetProgram());
          g->SetMat4("uTexMVP", glm::mat4(1.0f));
          g->SetIntCached("uFlipY", 0);
          g->SetIntCached("sampleRGB", 0);
          g->SetIntCached("uFontAlpha", 0);
          g->SetFloatCached("fFontAlpha", alpha);
          g->SetFloat4("uFontColor", c[0], c[1], c[2], c[3]);
          m_drawing = g;
        }
      }
      break;
    }
  }

  const float rot = rotation + extraRotation;
  static const float kWhole[4] = {-1, -1, 1, 1};
  float drawn[4];
  QuadPixelBox(centreX, centreY, aspect, rot, scaleX, scaleY, tw, th, kWhole, drawn);
  // The drawn box widens the layer's box, which limits the canvas copy.
  Grow(layerPixels, &layerDrawn, drawn);
  // Fill draws of body-and-outline layers draw nothing (see below), so they are not recorded.
  if (recording && !(kind == kKindFill && layer.component == kBodyAndOutline)) {
    DrawRecord r{};
    r.texture = glyphTexture;
    r.kind = kind;
    r.component = layer.component;
    r.outlined = layer.outlineWidth > 0;
    r.centreX = centreX;
    r.centreY = centreY;
    r.scaleX = scaleX;
    r.scaleY = scaleY;
    r.rotation = rot;
    r.alpha = alpha;
    for (int i = 0; i < 4; ++i) {
      r.colour[i] = glyphColour[i];
      r.box[i] = drawn[i];
    }
    drawList.draws.push_back(r);
  }
  glEnable(GL_BLEND);
  // The body's alpha is subtracted from what is there, with colour untouched; the blend state is
  // then left adding with alpha added.
  auto cutOut = [&]() {
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_REVERSE_SUBTRACT);
    glBlendFuncSeparate(GL_ZERO, GL_ONE, GL_ONE, GL_ONE);
    SetMVP(centreX, centreY, aspect, rot, scaleX, scaleY);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
  };
  if (kind == kKindOutline) {
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    SetMVP(centreX, centreY, aspect, rot, scaleX, scaleY);
  } else if (kind == kKindStrip) {
    // Strips put their colour where the texture's alpha is low, and their alpha goes over.
    glBlendFuncSeparate(GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    SetMVP(centreX, centreY, aspect, rot, scaleX, scaleY);
  } else if (layer.component == kOutline) {
    cutOut();
  } else if (layer.component == kBodyAndOutline) {
    // The outline pass is the whole picture of this layer.
  } else if (layer.outlineWidth > 0) {
    // Cutting the body out of the outline's alpha (d - s, at least 0) and
    // adding the body back (s plus that) leaves max(d, s), colours blended
    // over what is there: one draw with the larger alpha gives the same
    // texels as the two.
    glBlendEquationSeparate(GL_FUNC_ADD, GL_MAX);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE);
    SetMVP(centreX, centreY, aspect, rot, scaleX, scaleY);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  } else {
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    SetMVP(centreX, centreY, aspect, rot, scaleX, scaleY);
  }
  // After a pass program, the font program and its vertices are bound again for the next glyph.
  if (m_drawing) {
    m_drawing = nullptr;
    p.Use();
    SetupVertices();
  }
  p.SetIntCached("uDrawFont", 0);
}
