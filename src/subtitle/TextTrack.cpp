/*
 * Turns a style's text keys into the track's layout state and the item's text record, then draws
 * each frame in passes. RendLayout runs first: it resolves the font and style, rasterises through
 * the font effect only when IsPropChanged reports a change that alters pixels, and writes the text
 * centre and alignment offsets into the record. RendElements and RendText read those record fields
 * to draw the box and shadow, then the text texture and the cursor. Text size, texture size, font
 * pixel size and raster count are kept on the track between frames. Init must run first, because
 * it creates the texture and the font effect that every pass uses.
 */
#include "subtitle/TextTrack.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core/RellJson.h"
#include "subtitle/CaptionConstraint.h"
#include "subtitle/FontManager.h"
#include "subtitle/SubttLog.h"
#include "subtitle/TransformEffect.h"

namespace {

// Maps a 0..1 component to a byte with rounding: 1.0 gives 255, and 0.5 gives 127.5 + 0.5, which
// is 128.
uint8_t ColourByte(float c) { return (uint8_t)(int)(c * 255.0f + 0.5f); }

// Rounds half away from zero and saturates instead of overflowing. For example, 1e12 gives
// INT_MAX.
int32_t RoundToInt(double v) {
  v = std::round(v);
  // Only NaN compares unequal to itself, so a NaN input yields 0.
  if (!(v == v)) return 0;
  if (v >= (double)INT_MAX) return INT_MAX;
  if (v <= (double)INT_MIN) return INT_MIN;
  return (int32_t)v;
}

}  // namespace

TextTrack::TextTrack(void* ownerKey, GroupTrack* parent, const std::string& styleFolder, const std::string& appFolder,
                     int32_t width, int32_t height)
    : BaseTrack(ownerKey, parent, styleFolder, appFolder, width, height) {}

// The texture exists only after Init, so a track that was never initialised deletes nothing;
// deleting needs a current GL context.
TextTrack::~TextTrack() {
  if (m_textTexture) glDeleteTextures(1, &m_textTexture);
  m_textEffect.reset();
  m_boundingRule.reset();
}

int32_t TextTrack::Init(const CJsonNode* node, qorSubttProp* prop) {
  // A repeated Init keeps the existing texture but replaces the font effect.
  if (!m_textTexture) glGenTextures(1, &m_textTexture);
  m_textEffect = std::make_unique<FontEffect>(GetOwnerKey(), m_styleFolder, ShaderFolder(), m_width, m_height,
                                              FontManager::GetInstance()->GetDefaultFamily(), GetDrawEffect());
  parseTextParams(node, prop);
  // With the saved text empty, the next IsPropChanged sees any non-empty text as new and forces a
  // raster.
  m_last.Text.clear();
  // The parameters are already parsed even when the effect's init fails and -1 is returned.
  return m_textEffect->Init(node) < 0 ? -1 : 0;
}

// Without a node, no state and no record field is touched.
int32_t TextTrack::parseTextParams(const CJsonNode* node, qorSubttProp* prop) {
  if (!node) return 0;
  const float sw = (float)m_width, sh = (float)m_height;
  m_hasConstraint = node->GetInt("hasConstraint", false, 0) != 0;
  const float left = (float)node->GetInt("textFrameLeft", false, 0);
  const float right = (float)node->GetInt("textFrameRight", false, 0);
  const float top = (float)node->GetInt("textFrameTop", false, 0);
  const float bottom = (float)node->GetInt("textFrameBottom", false, 0);
  // Centre and size are in units where the output spans 2. For example, left -100 and right 300 on
  // a 1000-wide output give a centre of 0.2 (100 px after RendLayout's W/2) and a width of 0.4
  // (400 px). Y grows upward, since top minus bottom is the height.
  m_textFrame[0] = (left + right) / sw;
  m_textFrame[1] = (bottom + top) / sh;
  m_textFrame[2] = (right - left) / sw;
  m_textFrame[3] = (top - bottom) / sh;
  // The offsets are scene pixels, scaled by 2/size to match the frame units.
  m_textFrame[0] += (float)node->GetDouble("posX", false, 0) * 2 / sw;
  m_textFrame[1] += (float)node->GetDouble("posY", false, 0) * 2 / sh;
  (void)node->GetInt("frameCaption", false, 0);
  // A bounding rule replaces the explicit frame rectangle.
  if (const char* bounding = node->GetValue("frameBounding")) {
    m_boundingRule = std::make_unique<CaptionConstraint>(bounding, m_width, m_height);
    // A rule that does not parse bounds nothing.
    if (!m_boundingRule->IsValid()) m_boundingRule.reset();
  } else {
    int64_t l = node->GetInt("frameLeft", false, INT_MIN), r = node->GetInt("frameRight", false, INT_MIN);
    int64_t t = node->GetInt("frameTop", false, INT_MIN), b = node->GetInt("frameBottom", false, INT_MIN);
    // INT_MIN marks a missing side, which is mirrored from the other side. For example, only
    // frameRight 200 gives left -200. When both are missing they stay equal, and RendLayout then
    // ignores the rectangle.
    if (l != r) {
      if (l == INT_MIN) l = -r;
      if (r == INT_MIN) r = -l;
    }
    if (t != b) {
      if (t == INT_MIN) t = -b;
      if (b == INT_MIN) b = -t;
    }
    // Stored in the same units as the text frame, in the order left, right, bottom, top.
    m_frameRect[0] = (float)l * 2 / sw;
    m_frameRect[1] = (float)r * 2 / sw;
    m_frameRect[2] = (float)b * 2 / sh;
    m_frameRect[3] = (float)t * 2 / sh;
  }
  m_posterTimeHint = node->GetInt("posterTimeHint", false, 0);
  m_backgroundRadius = (float)node->GetDouble("backgroundRadius", false, 0);
  // An unknown string leaves the previous value. 0 is centre, 1 is left or top, and 2 is right or
  // bottom.
  if (const char* a = node->GetValue("alignX")) {
    if (!std::strcmp(a, "center")) m_alignX = 0;
    if (!std::strcmp(a, "left")) m_alignX = 1;
    if (!std::strcmp(a, "right")) m_alignX = 2;
  }
  if (const char* a = node->GetValue("alignY")) {
    if (!std::strcmp(a, "center")) m_alignY = 0;
    if (!std::strcmp(a, "top")) m_alignY = 1;
    if (!std::strcmp(a, "bottom")) m_alignY = 2;
  }
  // A track inside a group defaults to centred text; a top-level track defaults to left and top.
  m_textAlign = node->GetString("textAlign", false, m_parent ? "center" : "left");
  m_textVertAlign = node->GetString("textVertAlign", false, m_parent ? "vcenter" : "top");

  if (prop) {
    prop->posX = (float)node->GetDouble("initialPosX", false, 0);
    prop->posY = (float)node->GetDouble("initialPosY", false, 0);
    prop->Scale = (float)node->GetDouble("initialScale", false, 1.0);
    const double height = node->GetDouble("height", false, 0);
    // Base size is a fraction of the output height, and fontSize in pixels overrides height.
    if (height > 0) prop->baseSize = (float)(height / sh);
    if (int32_t fontSize = node->GetInt("fontSize", false, 0)) prop->baseSize = (float)fontSize / sh;
    // One holder for the four colours: a short text keeps the components of
    // the colour read before it.
    float c[4] = {0, 0, 0, 0};
    ParseColor4(node->GetString("color", false, "1,1,1,1"), c);
    prop->colorRed = ColourByte(c[0]);
    prop->colorGreen = ColourByte(c[1]);
    prop->colorBlue = ColourByte(c[2]);
    const int v = node->GetInt("verticalLayout", false, 0);
    // Align is direction * 3 + alignment. For example, vertical text with "bottom" gives 5, and
    // horizontal "left" gives 0.
    const std::string align = v ? m_textVertAlign : m_textAlign;
    if (align == "left" || align == "top")
      prop->Align = 3 * v;
    else if (align == "right" || align == "bottom")
      prop->Align = 3 * v + 2;
    else
      prop->Align = 3 * v + 1;
    prop->Bold = node->GetInt("bold", false, 0) != 0;
    prop->Underline = node->GetInt("underline", false, 0) != 0;
    prop->Italic = node->GetInt("italic", false, 0) != 0;
    prop->Border = node->GetInt("drawOutline", false, 0) != 0;
    // Outline width is kept in tenths: the default 2.5 becomes 25.
    prop->boardWidth = RoundToInt(node->GetDouble("outlineWidth", false, 2.5) * 10);
    ParseColor4(node->GetString("outlineColor", false, "0,0,0,1"), c);
    prop->boardColorRed = ColourByte(c[0]);
    prop->boardColorGreen = ColourByte(c[1]);
    prop->boardColorBlue = ColourByte(c[2]);
    prop->Shadow = node->GetInt("drawShadow", false, 0) != 0;
    ParseColor4(node->GetString("shadowColor", false, "0,0,0,0.8"), c);
    prop->shadowColorRed = ColourByte(c[0]);
    prop->shadowColorGreen = ColourByte(c[1]);
    prop->shadowColorBlue = ColourByte(c[2]);
    prop->shadowColorAlpha = ColourByte(c[3]);
    const double x = node->GetDouble("shadowOffsetX", false, 3.54);
    const double y = node->GetDouble("shadowOffsetY", false, 3.54);
    // The offset becomes polar: degrees (57.29578 is 180/π) and a distance. The default 3.54, 3.54
    // gives 45 and round(5.006) = 5. With both offsets zero, only the distance is reset and the
    // rotation keeps its old value.
    if (x != 0) {
      prop->shadowRotate = RoundToInt(std::atan2(y, x) * 57.29578);
      prop->shadowDist = RoundToInt(std::sqrt(x * x + y * y));
    } else if (y != 0) {
      prop->shadowRotate = y > 0 ? 90 : -90;
      prop->shadowDist = RoundToInt(std::fabs(y));
    } else {
      prop->shadowDist = 0;
    }
    // RendBackground uses this as the blur radius, in hundredths of the font pixel size.
    prop->shadowBlue = node->GetInt("shadowFeather", false, 5);
    prop->Box = node->GetInt("drawBox", false, 0) != 0;
    ParseColor4(node->GetString("boxColor", false, "0,0,0,1"), c);
    prop->boxColorRed = ColourByte(c[0]);
    prop->boxColorGreen = ColourByte(c[1]);
    prop->boxColorBlue = ColourByte(c[2]);
    prop->boxColorApha = ColourByte(c[3]);
    const std::string type = node->GetString("letterSpacingType", false, "percentage");
    // Code space is in hundredths of the font size beyond normal. A percentage of 120 gives 20. In
    // pixel mode, 10 px at a 50 px font gives 10 * 100 / 50 = 20.
    if (type == "percentage") {
      prop->codeSpace = RoundToInt(node->GetDouble("letterSpacing", false, 100) - 100);
    } else {
      // Pixels of the scene; a zero font size has no spacing to scale.
      const double size = (double)prop->baseSize * sh;
      prop->codeSpace = size != 0 ? RoundToInt(node->GetDouble("letterSpacing", false, 0) * 100 / size) : 0;
    }
    prop->lineSpace = node->GetInt("lineSpacing", false, 0);
    prop->posterTime = node->GetInt("posterTimeHint", false, 0);
  }
  parseParams(node);
  parseCommonTrackParams(node);
  // Set after the shared parsers, so it overrides any value they read.
  m_timeAmendment = 1;
  return 0;
}

// Only the output size and the fields that change the raster are compared. Shadow, box, alpha and
// position are applied by the later passes without a new raster. A detected change is saved at
// once, so a second call with the same input returns false.
bool TextTrack::IsPropChanged(const qorRenderFrame& frame, const qorSubttProp& p) {
  const qorSubttProp& l = m_last;
  bool same = RectWidth(frame) == m_lastOutputWidth && RectHeight(frame) == m_lastOutputHeight && p.Text == l.Text &&
              p.Scale == l.Scale && p.colorRed == l.colorRed && p.colorGreen == l.colorGreen &&
              p.colorBlue == l.colorBlue && p.boardColorRed == l.boardColorRed &&
              p.boardColorGreen == l.boardColorGreen && p.boardColorBlue == l.boardColorBlue && p.Bold == l.Bold &&
              p.Underline == l.Underline && p.Italic == l.Italic && p.Border == l.Border &&
              p.boardWidth == l.boardWidth && p.codeSpace == l.codeSpace && p.lineSpace == l.lineSpace &&
              p.Align == l.Align;
  // An animated effect changes pixels over time, so the item times and the frame time must also
  // match.
  if (same && m_textEffect && m_textEffect->IsAnimated())
    same = p.startTime == l.startTime && p.endTime == l.endTime && frame.time == m_lastTime;
  if (same) return false;
  SaveProp(frame, p);
  return true;
}

// Copies exactly the fields that IsPropChanged compares, plus the times it checks for animated
// effects.
void TextTrack::SaveProp(const qorRenderFrame& frame, const qorSubttProp& p) {
  m_lastOutputWidth = RectWidth(frame);
  m_lastOutputHeight = RectHeight(frame);
  m_last.Text = p.Text;
  m_last.Scale = p.Scale;
  m_last.colorRed = p.colorRed;
  m_last.colorGreen = p.colorGreen;
  m_last.colorBlue = p.colorBlue;
  m_last.boardColorRed = p.boardColorRed;
  m_last.boardColorGreen = p.boardColorGreen;
  m_last.boardColorBlue = p.boardColorBlue;
  m_last.Bold = p.Bold;
  m_last.Underline = p.Underline;
  m_last.Italic = p.Italic;
  m_last.Border = p.Border;
  m_last.boardWidth = p.boardWidth;
  m_last.codeSpace = p.codeSpace;
  m_last.lineSpace = p.lineSpace;
  m_last.Align = p.Align;
  m_last.startTime = p.startTime;
  m_last.endTime = p.endTime;
  m_lastTime = frame.time;
}

int32_t TextTrack::RendRaster(int32_t maxWidth, int32_t maxHeight, const qorRenderFrame& frame, qorSubttProp* prop) {
  // The size is an input and output: the font effect may rewrite the requested size, and the
  // result is kept as the track's font size.
  uint32_t size = (uint32_t)(m_fontPixelSize < 0 ? 0 : m_fontPixelSize);
  // Counted even when rasterising fails; RendBackground passes the count to the shadow as the
  // texture version.
  ++m_rasterCount;
  const int32_t r = m_textEffect->Rend(frame, *prop, m_font, (float)maxWidth, (float)maxHeight, &m_textWidth,
                                       &m_textHeight, &m_textureWidth, &m_textureHeight, &size);
  m_fontPixelSize = (int32_t)size;
  if (r < 0) {
    SUBTT_LOG("TextTrack::Rend", "Font Render Failed");
    return -1;
  }
  return 0;
}

// Returns 0 without laying anything out when LocalTime yields no time for the frame, which is not
// treated as a failure.
int32_t TextTrack::RendLayout(const qorRenderFrame* frame, qorSubttProp* prop) {
  if (!frame || !prop || !m_textEffect) return -1;
  m_clipDuration = GetDesignDuration() - m_clipStart;
  const int64_t itemDuration = prop->endTime - prop->startTime;
  int64_t t = 0;
  // The copy carries the item-local time and amended duration, so the raster and the change test
  // see local time rather than frame time.
  if (prop->posterMode) {
    t = (int32_t)prop->posterTime;
  } else if (!LocalTime(frame->time, itemDuration, &t)) {
    return 0;
  }
  qorRenderFrame copy = *frame;
  copy.time = t;
  copy.duration = AmendedDuration(itemDuration);
  const float W = (float)frame->width, H = (float)frame->height;

  bool render = false;
  std::string font;
  // The font name wins. Otherwise an absolute Font path is used as it is, and a relative one is
  // resolved under the app folder.
  if (!prop->fontName.empty())
    font = prop->fontName;
  else if (!prop->Font.empty() && prop->Font[0] == '/')
    font = prop->Font;
  else
    font = m_appFolder + "/" + prop->Font;
  if (m_font.empty() || m_font != font) {
    m_font = font;
    render = true;
  }
  // The style is reloaded only when its path changes.
  if (prop->stylePath != m_loadedStyle) {
    CRellJson doc;
    if (doc.Load((prop->stylePath + "/renderer.json").c_str()) == 0 && doc.GetRoot()) {
      m_textEffect->parseParams(prop->stylePath, doc.GetRoot());
      render = true;
    }
    // Recorded even when loading fails, so a broken style is not retried every frame.
    m_loadedStyle = prop->stylePath;
  }
  // Called on every layout, so it also saves the record for the next comparison.
  if (IsPropChanged(copy, *prop)) render = true;

  // The ratios are stored in the member, so only the first non-zero ratio seen is adopted.
  if (m_textFrame[2] == 0 && m_textFrame[3] == 0 && (prop->maxWRatio > 0 || prop->maxHRatio > 0)) {
    m_textFrame[2] = prop->maxWRatio;
    m_textFrame[3] = prop->maxHRatio;
  }
  const float scale = prop->Scale;
  if (render) {
    // For example, base size 0.05 at scale 1 on a 1080-high output requests 54 px, truncated.
    m_fontPixelSize = (int32_t)(prop->baseSize * scale * H);
    copy.targetTexture = m_textTexture;
    prop->textCenterX = m_textFrame[0] * scale * W / 2;
    prop->textCenterY = m_textFrame[1] * scale * H / 2;
    // Zero when the frame has no width or height.
    const int32_t maxW = (int32_t)std::floor(m_textFrame[2] * W * scale);
    const int32_t maxH = (int32_t)std::floor(m_textFrame[3] * H * scale);
    if (RendRaster(maxW, maxH, copy, prop) < 0) {
      SUBTT_LOG("TextTrack::Rend", "Font Render Failed");
      return -1;
    }
  }
  prop->fontPixelSize = m_fontPixelSize;

  // Without a frame width, the text is shifted so its edge meets the centre. For example, a 200 px
  // wide text aligned left gets +100. With a constraint, the offsets are left as the record holds
  // them.
  if (m_textFrame[2] == 0) {
    prop->alignOffsetX = m_alignX == 1 ? m_textWidth / 2 : m_alignX == 2 ? -m_textWidth / 2 : 0.0f;
  } else if (!m_hasConstraint) {
    // Half the slack between the frame and the text. For example, a 400 px frame and a 300 px text
    // give d = 50, which moves a left-aligned text 50 px toward the frame's left.
    const float d = (m_textFrame[2] * W * scale - m_textWidth) / 2;
    if (prop->Align == 0 || m_textAlign == "left")
      prop->alignOffsetX = -d;
    else if (prop->Align == 2 || m_textAlign == "right")
      prop->alignOffsetX = d;
    else
      prop->alignOffsetX = 0;
  }
  // For example, a 60 px high text with alignY 1 gets -30.
  if (m_textFrame[3] == 0) {
    prop->alignOffsetY = m_alignY == 1 ? -m_textHeight / 2 : m_alignY == 2 ? m_textHeight / 2 : 0.0f;
  } else if (!m_hasConstraint) {
    const float d = (m_textFrame[3] * H * scale - m_textHeight) / 2;
    if (prop->Align == 3 || m_textVertAlign == "top")
      prop->alignOffsetY = -d;
    else if (prop->Align == 5 || m_textVertAlign == "bottom")
      prop->alignOffsetY = d;
    else
      prop->alignOffsetY = 0;
  }

  // The text box uses y upward around the centre, so top is the centre plus half the height.
  const float left = prop->textCenterX - m_textWidth / 2, right = prop->textCenterX + m_textWidth / 2;
  const float top = prop->textCenterY + m_textHeight / 2, bottom = prop->textCenterY - m_textHeight / 2;
  if (m_hasConstraint) prop->textRect = RECTF(left, top, right, bottom);

  // The content size comes from the bounding rule's box, the explicit frame rectangle, or the text
  // plus padding, in that order. The vertical centre is negated, as in every CalcTransform call
  // here.
  float sizeX, sizeY, posX, posY;
  if (m_boundingRule) {
    const CaptionConstraint::Box r = m_boundingRule->Apply({left, top, right, bottom}, W, H, scale);
    // The margins are 4% of the scaled output width and 6% of its height.
    sizeX = r.right - r.left + 0.04f * W * scale;
    sizeY = r.top - r.bottom + 0.06f * H * scale;
    posX = (r.left + r.right) / 2 + prop->alignOffsetX;
    posY = -(r.bottom + r.top) / 2 + prop->alignOffsetY;
  } else if (m_frameRect[0] != m_frameRect[1] && m_frameRect[2] != m_frameRect[3]) {
    sizeX = (m_frameRect[1] - m_frameRect[0]) * W / 2 * scale;
    sizeY = (m_frameRect[3] - m_frameRect[2]) * H / 2 * scale;
    posX = (m_frameRect[0] + m_frameRect[1]) / 2 * W / 2 * scale;
    posY = -(m_frameRect[3] + m_frameRect[2]) / 2 * H / 2 * scale;
  } else {
    // This matches the box padding in RendBackground. For example, base size 0.05 at scale 1 on
    // 1920x1080 adds 9.6 px across and 10.8 px down.
    sizeX = m_textWidth + 2 * prop->baseSize * scale * 0.05f * W;
    sizeY = m_textHeight + 2 * prop->baseSize * scale * 0.1f * H;
    posX = prop->textCenterX + prop->alignOffsetX;
    posY = -prop->textCenterY + prop->alignOffsetY;
  }
  // Ten fixed floats are copied, so prop->outlinePoints must hold at least ten.
  const float unit[10] = {-1, 1, 1, 1, 1, -1, -1, -1, 0, 1.25f};
  std::memcpy(prop->outlinePoints, unit, sizeof unit);

  // The transform is computed over the whole output, whatever viewport the caller passed.
  copy.viewport[0] = 0;
  copy.viewport[1] = 0;
  copy.viewport[2] = frame->width;
  copy.viewport[3] = frame->height;
  // This relies on m_transform being a TransformEffect.
  TransformEffect* transform = static_cast<TransformEffect*>(m_transform);
  EffectRendInfo& info = transform->GetRendInfo();
  info = CalcTransform(posX, posY, copy, nullptr);
  info.contentWidth = sizeX;
  info.contentHeight = sizeY;
  transform->UpdateGeometry(&copy, prop);
  return 0;
}

int32_t TextTrack::RendElements(const qorRenderFrame* frame, qorSubttProp* prop) {
  if (!frame || !prop) return -1;
  // A zero scale draws nothing and still counts as success.
  if (prop->Scale == 0) return 0;
  qorRenderFrame copy = *frame;
  // With the text texture as input, RendBackground gives the shadow its content box and version
  // data.
  copy.inTexture = m_textTexture;
  if (RendBackground(prop->textCenterX + prop->alignOffsetX, -prop->textCenterY + prop->alignOffsetY, copy, prop) < 0) {
    SUBTT_LOG("TextTrack::Rend", "Common Element Render Failed");
    return -1;
  }
  return 0;
}

// The box is drawn before the shadow, so the shadow lies over it. Both overwrite the transform's
// render info, so each builds it again from CalcTransform.
int32_t TextTrack::RendBackground(float x, float y, const qorRenderFrame& frame, qorSubttProp* prop) {
  if (!GetDrawEffect()) return -1;
  TransformEffect* transform = static_cast<TransformEffect*>(m_transform);
  const float W = (float)frame.width, H = (float)frame.height;
  const float scale = prop->Scale;
  if (prop->Box) {
    EffectRendInfo& info = transform->GetRendInfo();
    info = CalcTransform(x, y, frame, nullptr);
    info.contentWidth = m_textWidth + 2 * prop->baseSize * scale * 0.05f * W;
    info.contentHeight = m_textHeight + 2 * prop->baseSize * scale * 0.1f * H;
    info.fillMode = 1;
    info.opacity = prop->Alpha / 255.0f;
    info.colour[0] = prop->boxColorRed / 255.0f;
    info.colour[1] = prop->boxColorGreen / 255.0f;
    info.colour[2] = prop->boxColorBlue / 255.0f;
    info.colour[3] = prop->boxColorApha / 255.0f;
    if (transform->Apply(&frame, prop) < 0) return -1;
  }
  if (prop->Shadow) {
    EffectRendInfo& info = transform->GetRendInfo();
    info = CalcTransform(x, y, frame, nullptr);
    info.contentWidth = (float)m_textureWidth;
    info.contentHeight = (float)m_textureHeight;
    // The distance is in hundredths of the font size. For example, 5 at 40 px gives 2 px.
    const float dist = prop->shadowDist * (float)m_fontPixelSize / 100.0f;
    const float angle = prop->shadowRotate * 0.017453292f;
    // The offset is a fraction of half the texture size. For example, 2 px at 45° on a 200 px wide
    // texture gives 1.414 * 2 / 200 ≈ 0.0141.
    info.shadowOffsetX = std::cos(angle) * dist * 2 / (float)m_textureWidth;
    info.shadowOffsetY = std::sin(angle) * dist * 2 / (float)m_textureHeight;
    info.blurRadius = prop->shadowBlue * (float)m_fontPixelSize / 100.0f;
    info.drawShadow = true;
    // The text texture changes only with a new raster: until then the
    // effect draws the shadow it made from it again.
    info.inputVersion = (uint64_t)m_rasterCount;
    if (frame.inTexture == m_textTexture) {
      std::memcpy(info.inputBox, m_textEffect->ContentBox(), sizeof info.inputBox);
      // The raster before this one, and where they differ, when the font
      // effect knows it: a shadow kept from that raster is made again there
      // only.
      if (m_rasterCount > 1 && m_textEffect->ChangeKnown()) {
        info.previousVersion = (uint64_t)(m_rasterCount - 1);
        std::memcpy(info.changedBox, m_textEffect->ChangedBox(), sizeof info.changedBox);
      }
    }
    info.fillMode = 3;
    info.flipY = false;
    info.colour[0] = prop->shadowColorRed / 255.0f;
    info.colour[1] = prop->shadowColorGreen / 255.0f;
    info.colour[2] = prop->shadowColorBlue / 255.0f;
    info.colour[3] = prop->shadowColorAlpha / 255.0f;
    // Shadow alpha times item alpha. For example, 204 with full item alpha gives 0.8.
    info.opacity = prop->shadowColorAlpha / 255.0f * prop->Alpha / 255.0f;
    if (transform->Apply(&frame, prop) < 0) return -1;
  }
  return 0;
}

// Null input returns 0 here, unlike RendElements, and a failed post-effect or texture draw also
// returns 0.
int32_t TextTrack::RendText(const qorRenderFrame* frame, qorSubttProp* prop) {
  if (!frame || !prop) return 0;
  if (prop->Scale == 0) return 0;
  qorRenderFrame copy = *frame;
  copy.inTexture = m_textTexture;
  // The ping-pong textures serve the post-effects only; without any the
  // text texture is drawn as it is.
  if (PostEffectCount() > 0) AcquirePingPong(RectWidth(*frame), RectHeight(*frame));
  // When the post-effects fail, nothing is drawn, but the ping-pong textures are still released
  // below.
  if (RendPostEffects(copy, prop) >= 0) {
    // Drawing goes to the caller's target; the copy's target is set here, after the post-effects
    // have run on the copy.
    copy.targetTexture = frame->targetTexture;
    if (RendTexture(prop->textCenterX + prop->alignOffsetX, -prop->textCenterY + prop->alignOffsetY, copy, prop) < 0)
      SUBTT_LOG("TextTrack::Rend", "Font Texture Render Failed");
    else
      RendCursor(copy, prop);
  }
  // Runs on every path after the post-effects, whether or not textures were acquired.
  ReleasePingPong();
  return 0;
}

int32_t TextTrack::RendTexture(float x, float y, const qorRenderFrame& frame, qorSubttProp* prop) {
  if (!GetDrawEffect()) return -1;
  TransformEffect* transform = static_cast<TransformEffect*>(m_transform);
  EffectRendInfo& info = transform->GetRendInfo();
  info = CalcTransform(x, y, frame, nullptr);
  info.contentWidth = (float)m_textureWidth;
  info.contentHeight = (float)m_textureHeight;
  info.fillMode = 0;
  info.opacity = prop->Alpha / 255.0f;
  info.flipY = false;
  // The text texture as the font effect left it (no post-effect between):
  // transparent outside the text.
  if (frame.inTexture == m_textTexture) std::memcpy(info.inputBox, m_textEffect->ContentBox(), sizeof info.inputBox);
  return transform->Apply(&frame, prop) < 0 ? -1 : 0;
}

// Clamps the record's cursor to the line boxes, writes back its line, column and flat index, and
// only then draws it. A hidden cursor is still clamped.
int32_t TextTrack::RendCursor(const qorRenderFrame& frame, qorSubttProp* prop) {
  const bool vertical = prop->Align / 3 != 0;
  float x = 0, y = 0;
  const qorSubttLines* lines = prop->lineRects;
  // Without line boxes, the cursor goes to index 0 and sits a full text width left of the centre.
  if (!lines || lines->empty()) {
    prop->cursorLine = prop->cursorColumn = prop->cursorIndex = 0;
    x = -m_textWidth;
    y = 0;
  } else {
    const int count = (int)lines->size();
    // Line and column -1, -1 mean the end of the text.
    int L = prop->cursorLine, C = prop->cursorColumn;
    bool atEnd = L == -1 && C == -1;
    if (!atEnd) {
      // A negative column means the last glyph of the previous line. For example, with line sizes
      // 3 and 2, cursor (1, -1) becomes (0, 2).
      if (C < 0) {
        --L;
        if (L >= 0 && L < count) C = (int)(*lines)[(size_t)L].size() - 1;
      }
      if (L < 0) L = C = 0;
      // A column past a line's end moves to the next line's start. For example, (1, 5) with sizes
      // 3 and 2 runs past the last line and so becomes the end.
      if (L >= count) {
        atEnd = true;
      } else if (C >= (int)(*lines)[(size_t)L].size()) {
        ++L;
        C = 0;
        if (L >= count) atEnd = true;
      }
    }
    // A line without boxes has no glyph to stand on: the end of the text.
    if (!atEnd && (C < 0 || (*lines)[(size_t)L].empty())) atEnd = true;
    // At the end, the cursor stands after the last glyph of the last non-empty line. The column
    // equals that line's size, so (1, 5) above becomes (1, 2) with index 5.
    if (atEnd) {
      L = count - 1;
      while (L > 0 && (*lines)[(size_t)L].empty()) --L;
      const auto& line = (*lines)[(size_t)L];
      C = (int)line.size();
      if (!line.empty()) {
        const RECTF& g = line.back();
        // Horizontal text places the cursor at the glyph's right edge; vertical text places it at
        // the glyph's bottom, centred across.
        x = vertical ? (g.left + g.right) / 2 : g.right;
        y = vertical ? g.bottom : (g.top + g.bottom) / 2;
      }
    } else {
      const RECTF& g = (*lines)[(size_t)L][(size_t)C];
      x = vertical ? (g.left + g.right) / 2 : g.left;
      y = vertical ? g.top : (g.top + g.bottom) / 2;
    }
    // The flat index counts the glyphs of all earlier lines plus the column.
    int index = C;
    for (int i = 0; i < L; ++i) index += (int)(*lines)[(size_t)i].size();
    prop->cursorIndex = index;
    prop->cursorLine = L;
    prop->cursorColumn = C;
  }
  if (!prop->cursorShow) return 0;
  TransformEffect* transform = static_cast<TransformEffect*>(m_transform);
  EffectRendInfo& info = transform->GetRendInfo();
  info = CalcTransform(prop->textCenterX + prop->alignOffsetX + x, -prop->textCenterY + prop->alignOffsetY - y, frame,
                       nullptr);
  // A bar one pixel thick and one font size long, across the reading direction, in opaque white.
  info.contentWidth = vertical ? (float)m_fontPixelSize : 1.0f;
  info.contentHeight = vertical ? 1.0f : (float)m_fontPixelSize;
  info.fillMode = 1;
  info.opacity = 1;
  for (float& c : info.colour) c = 1;
  return transform->Apply(&frame, prop);
}
