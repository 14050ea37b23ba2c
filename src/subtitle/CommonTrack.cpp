/*
 * Draws one picture-sequence element of a subtitle style into the frame's target. Init reads its
 * placement, glyph-following settings and sources, and checks that each named source has frames.
 * Rend then takes the track's local time, picks the picture (and mask) frame for it, masks it
 * through the draw effect, runs the post-effects, and places it through the transform effect
 * before merging it with the track's blend mode. Placement comes from one of three sources: a
 * parabola hopping from glyph to glyph, the caption constraint around the text rectangle, or the
 * configured centre and size scaled from scene to output.
 */
#include "subtitle/CommonTrack.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/RellJson.h"
#include "subtitle/CaptionConstraint.h"
#include "subtitle/TransformEffect.h"

CommonTrack::CommonTrack(void* ownerKey, GroupTrack* parent, const std::string& styleFolder,
                         const std::string& appFolder, int32_t width, int32_t height)
    : BaseTrack(ownerKey, parent, styleFolder, appFolder, width, height) {}

CommonTrack::~CommonTrack() = default;

int32_t CommonTrack::MotionModeFromName(const char* name) {
  return name && std::strcmp(name, "parabolaDown") == 0 ? 1 : 0;
}

// This is a parabola with its top (0, apex) that passes through (±half, base): apex 10, base 0,
// half 5 gives 10 at dx 0 and 0 at dx 5. Any mode but 1 adds no lift, and a half of 0 stays at the
// apex.
float CommonTrack::MotionCurve(int32_t mode, float apex, float half, float base, float dx) {
  if (mode != 1) return 0;
  if (half == 0) return apex;
  return (base - apex) / (half * half) * dx * dx + apex;
}

const ImageLoader::BGTexture* CommonTrack::Frame(const std::string& name, int32_t index) {
  // The owner key, printed as a number, names the loader's cache owner, the same as in
  // parseElementParams.
  const ImageLoader::Frames* frames = ImageLoader::Shared().GetTextures(
      m_styleFolder, name, std::to_string((int64_t)(intptr_t)GetOwnerKey()), true, GetOwnerKey());
  if (!frames || frames->empty()) return nullptr;
  // A negative index clamps to 0 and others wrap, so index 7 of 5 frames gives frame 2.
  return (*frames)[(size_t)(index < 0 ? 0 : index) % frames->size()].get();
}

int32_t CommonTrack::Init(const CJsonNode* node, qorSubttProp*) { return parseElementParams(node); }

int32_t CommonTrack::parseElementParams(const CJsonNode* node) {
  if (!node) return -1;
  m_centerX = (float)node->GetDouble("centerX", false, 0);
  m_centerY = (float)node->GetDouble("centerY", false, 0);
  // A width or height of 0 is measured from the picture texture at the first Rend.
  m_pictureWidth = (int32_t)std::lround(node->GetDouble("width", false, 0));
  m_pictureHeight = (int32_t)std::lround(node->GetDouble("height", false, 0));
  m_glyphMotion = node->GetInt("hasGlyphMotion", false, 0) != 0;
  if (m_glyphMotion) {
    const std::string align = node->GetString("vertAlignToGlyph", false, "center");
    // Any value other than "top" or "bottom" centres the element on the glyph (0).
    m_vertAlign = align == "top" ? 1 : align == "bottom" ? 2 : 0;
    m_motionMode = MotionModeFromName(node->GetValue("glyphMotionMode"));
    m_offsetToGlyph = node->GetInt("offsetToGlyph", false, 0);
    m_heightMapToGlyph = (float)node->GetDouble("heightMapToGlyph", false, 0);
  }
  // These base parsers run before the checks below, which read the base's colour and mask source
  // fields.
  parseParams(node);
  parseCommonTrackParams(node);
  const std::string owner = std::to_string((int64_t)(intptr_t)GetOwnerKey());
  // With no colour source Init still succeeds, but m_frameCount stays 0 and Rend draws nothing.
  if (!m_colorSource.empty()) {
    m_frameCount = ImageLoader::Shared().GetFrameCount(m_styleFolder, m_colorSource, owner, true, GetOwnerKey());
    // A source that is named but has no frames makes Init fail.
    if (m_frameCount < 1) return -1;
  }
  if (!m_maskSource.empty()) {
    m_maskFrameCount = ImageLoader::Shared().GetFrameCount(m_styleFolder, m_maskSource, owner, true, GetOwnerKey());
    if (m_maskFrameCount < 1) return -1;
  }
  return 0;
}

int32_t CommonTrack::PictureIndex(int64_t time) const {
  if (m_frameCount < 1) return -1;
  // The frame number comes from local milliseconds times the frame rate, truncated: 2500 ms at 24
  // fps gives 60.
  const int64_t n = (int64_t)((double)time / 1000.0 * m_sourceFrameRate);
  // The double modulo keeps the index non-negative: n = -1 with 5 frames gives 4.
  int64_t i = ((n % m_frameCount) + m_frameCount) % m_frameCount;
  // Past the end of a sequence with more than one frame, loop mode 1 holds the last frame and mode
  // 0 hides the element. Other modes keep the wrapped index: frame 25 of 10 gives 5. A single
  // frame always shows.
  if (n >= m_frameCount && m_frameCount > 1) {
    if (m_cafLoopMode == 1) i = m_frameCount - 1;
    if (m_cafLoopMode == 0) return -1;
  }
  return (int32_t)i;
}

int32_t CommonTrack::FollowGlyph(const qorRenderFrame& frame, const qorSubttProp& prop, float* w, float* h, float* x,
                                 float* y) {
  const float F = (float)prop.fontPixelSize;
  const int64_t D = prop.charPhaseDelay;
  *h = m_heightMapToGlyph * F;
  *w = m_pictureHeight ? *h * (float)m_pictureWidth / (float)m_pictureHeight : 0.0f;
  // Top alignment lifts the element by half a font size and bottom lowers it by half, with y up.
  const float v = m_vertAlign == 1 ? -F / 2 : m_vertAlign == 2 ? F / 2 : 0.0f;
  const qorSubttLines& lines = *prop.lineRects;
  // Glyph rectangles are relative to the text centre, so they are moved by the text centre and the
  // alignment offset; y is negated to match their y-up frame.
  const float ox = prop.textCenterX + prop.alignOffsetX, oy = -prop.textCenterY + prop.alignOffsetY;
  if (D <= 0) {
    // Without a phase delay there is no step to the next glyph: the element
    // stays on the first one.
    for (const auto& line : lines) {
      if (line.empty()) continue;
      const RECTF& g = line[0];
      *x += ox + (g.left + g.right) / 2;
      *y += oy + (g.top + g.bottom) / 2 + v;
      return 0;
    }
    return -1;
  }
  // The time is shifted by half a step, so k is the glyph the element is leaving and p runs from
  // -1 to just below 1 within the step. With D = 100, time 0 gives c 50, k -1, p 0; time 100 gives
  // c 150, k 0, p 0, which is the top of the hop from glyph 0 to glyph 1.
  const int64_t c = (D + 1) / 2 + frame.time;
  const float p = ((float)(c % D) / (float)D - 0.5f) * 2;
  const int64_t k = c / D - 1;
  int64_t s = 0;
  size_t L = 0;
  bool found = false;
  // This finds the line that holds glyph k, counting the glyphs of earlier lines in s. If no line
  // is found, the element is past the last glyph and nothing shows.
  for (; L < lines.size(); ++L) {
    const int64_t count = (int64_t)lines[L].size();
    if (s + count - 1 >= k) {
      found = true;
      break;
    }
    s += count;
  }
  const int64_t C = k - s;
  if (!found || C < -1) return -1;
  const float apexLift = (float)m_offsetToGlyph * F;
  // Before the first glyph, the element comes down from the apex above that glyph's left edge (p
  // 0) to its centre (|p| 1).
  if (C == -1) {
    if (lines[L].empty()) return -1;
    const RECTF& B = lines[L][0];
    const float mid = (B.top + B.bottom) / 2;
    const float half = (B.right - B.left) / 2;
    const float dx = half * std::fabs(p);
    *x += ox + B.left + dx;
    *y += oy + MotionCurve(m_motionMode, mid + v + apexLift, half, mid + v, dx);
    return 0;
  }
  const RECTF& A = lines[L][(size_t)C];
  const RECTF* B = nullptr;
  // The next glyph is the following one on the line, or else the first glyph of the next non-empty
  // line.
  if ((size_t)C + 1 < lines[L].size()) {
    B = &lines[L][(size_t)C + 1];
  } else {
    for (size_t next = L + 1; next < lines.size() && !B; ++next)
      if (!lines[next].empty()) B = &lines[next][0];
  }
  const float aX = (A.left + A.right) / 2, aY = (A.top + A.bottom) / 2;
  if (!B) {
    // After the last glyph only the first half of the hop shows: the element rises from the
    // glyph's centre (p -1) toward the apex at its right edge.
    if (p >= 0) return -1;
    const float half = -(A.right - A.left) / 2;
    const float dx = half * std::fabs(p);
    *x += ox + A.right + dx;
    *y += oy + MotionCurve(m_motionMode, aY + v + apexLift, half, aY + v, dx);
    return 0;
  }
  const float bX = (B->left + B->right) / 2, bY = (B->top + B->bottom) / 2;
  float half = (bX - aX) / 2;
  // For p < 0 the curve is taken back from the midpoint toward A and lands on A's line; for p >= 0
  // it goes toward B and lands on B's line. At p -1 the element sits on A and near p 1 on B.
  if (p < 0) half = -half;
  const float base = p < 0 ? aY + v : bY + v;
  const float dx = std::fabs(p) * half;
  *x += ox + (aX + bX) / 2 + dx;
  *y += oy + MotionCurve(m_motionMode, aY + v + apexLift, half, base, dx);
  return 0;
}

int32_t CommonTrack::Rend(const qorRenderFrame* frame, qorSubttProp* prop) {
  if (!frame || !prop) return -1;
  // The prop's Alpha of 0 to 255 becomes an opacity of 0 to 1.
  const float opacity = prop->Alpha / 255.0f;
  int64_t t = 0;
  // Poster mode draws at a fixed time. Otherwise a time outside the track's window returns 0 and
  // draws nothing.
  if (prop->posterMode)
    t = (int32_t)prop->posterTime;
  else if (!LocalTime(frame->time, prop->endTime - prop->startTime, &t))
    return 0;
  if (m_frameCount < 1) return 0;
  qorRenderFrame copy = *frame;
  copy.time = t;
  // The copy carries the local time and amended duration to the post-effects and the transform.
  copy.duration = AmendedDuration(prop->endTime - prop->startTime);
  const int32_t index = PictureIndex(t);
  if (index < 0) return 0;
  const ImageLoader::BGTexture* picture = Frame(m_colorSource, index);
  if (!picture) return 0;
  copy.inTexture = picture->texture;
  // The ping-pong pair is sized to the picture. Both exits below release it.
  AcquirePingPong(picture->width, picture->height);
  int32_t result = 0;
  if (m_maskFrameCount > 0) {
    // The mask frame is picked like the picture frame, but loop mode 0 keeps wrapping instead of
    // hiding.
    const int64_t n = (int64_t)((double)t / 1000.0 * m_sourceFrameRate);
    int64_t j = ((n % m_maskFrameCount) + m_maskFrameCount) % m_maskFrameCount;
    if (m_cafLoopMode == 1 && n >= m_maskFrameCount) j = m_maskFrameCount - 1;
    const ImageLoader::BGTexture* mask = Frame(m_maskSource, (int32_t)j);
    BaseEffect* draw = GetDrawEffect();
    if (draw && mask) {
      EffectRendInfo info;
      info.width = picture->width;
      info.height = picture->height;
      info.contentWidth = (float)picture->width;
      info.contentHeight = (float)picture->height;
      info.fillMode = 0;
      info.inputTexture = picture->texture;
      info.alphaTexture = mask->texture;
      info.targetTexture = PingPong(1);
      info.framebuffer = frame->targetFbo;
      info.overwrite = true;
      info.opacity = 1;
      // The picture, with the mask frame as its alpha, overwrites ping-pong texture 1, which
      // becomes the input. Without a draw effect or mask frame the unmasked picture goes on.
      draw->Rend(info);
      copy.inTexture = PingPong(1);
    }
  }
  result = RendPostEffects(copy, prop);
  if (result < 0) {
    ReleasePingPong();
    return result;
  }
  // This output-sized pooled texture receives the transform. If the pool gives none, the target
  // stays 0 and nothing is merged.
  std::shared_ptr<CTextureItemWrapper> pooled =
      AcquireTexture(GetOwnerKey(), RectWidth(*frame), RectHeight(*frame), 4, GL_LINEAR);
  copy.targetTexture = pooled ? pooled->GetTextureId() : 0;
  // The size is measured once, from the current input, when the style left it at 0.
  if (m_pictureWidth == 0 || m_pictureHeight == 0) TextureSize(copy.inTexture, &m_pictureWidth, &m_pictureHeight);

  const float W = (float)frame->width, H = (float)frame->height;
  const float sw = (float)m_width, sh = (float)m_height;
  float sizeX = 0, sizeY = 0, posX = 0, posY = 0;
  bool draw = true;
  if (m_glyphMotion) {
    // A missing line list or no glyph to follow hides the element. posY is negated like the centre
    // offsets of the last branch.
    if (!prop->lineRects || prop->lineRects->empty() || FollowGlyph(copy, *prop, &sizeX, &sizeY, &posX, &posY) < 0)
      draw = false;
    posY = -posY;
  } else if (m_constraint && prop->textRect.right != prop->textRect.left &&
             prop->textRect.top != prop->textRect.bottom) {
    const RECTF& tr = prop->textRect;
    const CaptionConstraint::Box r = m_constraint->Apply({tr.left, tr.top, tr.right, tr.bottom}, W, H, prop->Scale);
    sizeX = r.right - r.left;
    sizeY = r.top - r.bottom;
    posX = (r.left + r.right) / 2 + prop->alignOffsetX;
    posY = -(r.bottom + r.top) / 2 + prop->alignOffsetY;
  } else {
    // Scene units become output pixels: a 200-wide picture in a 1920-wide scene on a 1280-wide
    // output at scale 1 is 133.3 wide.
    sizeX = m_pictureWidth * prop->Scale / sw * W;
    sizeY = m_pictureHeight * prop->Scale / sh * H;
    posX = m_centerX / sw * W;
    posY = -m_centerY / sh * H;
  }
  // A zero size on both axes hides the element. A single zero axis follows the picture's aspect:
  // height 100 with a 200×50 picture gives width 400.
  if (sizeX == 0 && sizeY == 0) draw = false;
  if (draw && m_pictureWidth > 0 && m_pictureHeight > 0) {
    if (sizeX == 0) sizeX = sizeY * m_pictureWidth / m_pictureHeight;
    if (sizeY == 0) sizeY = sizeX * m_pictureHeight / m_pictureWidth;
  }
  if (draw && copy.targetTexture) {
    // m_transform must be set, and be a TransformEffect, before any Rend reaches this point.
    TransformEffect* transform = static_cast<TransformEffect*>(m_transform);
    EffectRendInfo& info = transform->GetRendInfo();
    // The whole info is replaced first, so only the fields set after this call override it.
    info = CalcTransform(posX, posY, copy, nullptr);
    info.contentWidth = sizeX;
    info.contentHeight = sizeY;
    info.fillMode = 0;
    info.opacity = opacity;
    info.flipY = false;
    info.overwrite = true;
    // The transformed picture goes into the pooled texture, and from there it is merged into the
    // frame's target with the blending mode.
    result = transform->Apply(&copy, prop);
    if (result >= 0)
      result = transform->MergeTexture(frame->targetFbo, copy.targetTexture, frame->targetTexture, m_blendingMode);
  }
  // The pooled texture and the ping-pong pair go back on this path.
  pooled.reset();
  ReleasePingPong();
  return result;
}
