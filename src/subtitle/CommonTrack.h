// One decoration of a subtitle style: a picture or picture sequence (images
// or a video, optionally with a second sequence as its alpha mask) at a
// fixed place in the scene, sized from the laid-out text through a caption
// constraint, or hopping from glyph to glyph along a parabola.
#pragma once
#include "subtitle/BaseTrack.h"

class CommonTrack : public BaseTrack {
 public:
  CommonTrack(void* ownerKey, GroupTrack* parent, const std::string& styleFolder, const std::string& appFolder,
              int32_t width, int32_t height);
  ~CommonTrack() override;

  int32_t Init(const CJsonNode* node, qorSubttProp* prop) override;
  int32_t Rend(const qorRenderFrame* frame, qorSubttProp* prop) override;

  virtual int32_t parseElementParams(const CJsonNode* node);
  // "parabolaDown" 1; others 0.
  static int32_t MotionModeFromName(const char* name);
  // Size and position (output pixels, y up) of an element riding on the
  // glyphs; -1 when there is no glyph to follow.
  virtual int32_t FollowGlyph(const qorRenderFrame& frame, const qorSubttProp& prop, float* w, float* h, float* x,
                              float* y);
  static float MotionCurve(int32_t mode, float apex, float half, float base, float dx);

  // The picture index at a local time: -1 when nothing shows.
  int32_t PictureIndex(int64_t time) const;
  int32_t PictureWidth() const { return m_pictureWidth; }
  int32_t PictureHeight() const { return m_pictureHeight; }
  int32_t FrameCount() const { return m_frameCount; }

 private:
  // Frames of the style folder, asked for top row first like the text.
  const ImageLoader::BGTexture* Frame(const std::string& name, int32_t index);

  bool m_glyphMotion = false;
  int32_t m_vertAlign = 0;
  int32_t m_motionMode = 0;
  int32_t m_offsetToGlyph = 0;
  float m_heightMapToGlyph = 0;
  int32_t m_frameCount = 0;
  int32_t m_maskFrameCount = 0;
  float m_centerX = 0;
  float m_centerY = 0;
  int32_t m_pictureWidth = 0;
  int32_t m_pictureHeight = 0;
};
