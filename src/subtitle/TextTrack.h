// The track that draws the subtitle text: reads the text keys of a style into
// its own layout state and into the item's text record, has the font effect
// rasterise the text into a texture the track owns (only when something that
// changes its pixels changed), then composes box, shadow, text and edit
// cursor onto the output through the track's transform effect, and writes
// back where the text box lies.
#pragma once
#include <memory>

#include "subtitle/BaseTrack.h"
#include "subtitle/FontEffect.h"

class TextTrack : public BaseTrack {
 public:
  TextTrack(void* ownerKey, GroupTrack* parent, const std::string& styleFolder, const std::string& appFolder,
            int32_t width, int32_t height);
  ~TextTrack() override;

  int32_t Init(const CJsonNode* node, qorSubttProp* prop) override;
  // A group draws its text track through the passes below.
  int32_t Rend(const qorRenderFrame*, qorSubttProp*) override { return 0; }

  // The three passes of a frame, in the order callers run them.
  virtual int32_t RendLayout(const qorRenderFrame* frame, qorSubttProp* prop);
  virtual int32_t RendElements(const qorRenderFrame* frame, qorSubttProp* prop);
  virtual int32_t RendText(const qorRenderFrame* frame, qorSubttProp* prop);
  // Rasterises the record's text into the text texture.
  virtual int32_t RendRaster(int32_t maxWidth, int32_t maxHeight, const qorRenderFrame& frame, qorSubttProp* prop);
  virtual int32_t RendBackground(float x, float y, const qorRenderFrame& frame, qorSubttProp* prop);
  virtual int32_t RendTexture(float x, float y, const qorRenderFrame& frame, qorSubttProp* prop);
  virtual int32_t parseTextParams(const CJsonNode* node, qorSubttProp* prop);
  virtual bool IsPropChanged(const qorRenderFrame& frame, const qorSubttProp& prop);
  virtual void SaveProp(const qorRenderFrame& frame, const qorSubttProp& prop);
  virtual int32_t RendCursor(const qorRenderFrame& frame, qorSubttProp* prop);

  // Read access for owners and tests.
  GLuint TextTexture() const { return m_textTexture; }
  FontEffect* TextEffect() const { return m_textEffect.get(); }
  int32_t TextureWidth() const { return m_textureWidth; }
  int32_t TextureHeight() const { return m_textureHeight; }
  float TextWidth() const { return m_textWidth; }
  float TextHeight() const { return m_textHeight; }
  const float* TextFrame() const { return m_textFrame; }
  const float* FrameRect() const { return m_frameRect; }
  int32_t RasterCount() const { return m_rasterCount; }
  const std::string& Font() const { return m_font; }

 private:
  GLuint m_textTexture = 0;
  std::string m_textAlign;
  std::string m_textVertAlign;
  std::unique_ptr<FontEffect> m_textEffect;
  int32_t m_fontPixelSize = 0;
  std::string m_font;
  std::string m_loadedStyle;
  bool m_hasConstraint = false;
  float m_textFrame[4] = {0, 0, 0, 0};  // centre x, centre y, width, height
  float m_frameRect[4] = {0, 0, 0, 0};  // left, right, bottom, top
  std::unique_ptr<CaptionConstraint> m_boundingRule;
  int32_t m_posterTimeHint = 0;
  float m_backgroundRadius = 0;
  int32_t m_alignX = 0;
  int32_t m_alignY = 0;
  qorSubttProp m_last;
  int32_t m_lastOutputWidth = 0;
  int32_t m_lastOutputHeight = 0;
  int64_t m_lastTime = 0;
  int32_t m_textureWidth = 0;
  int32_t m_textureHeight = 0;
  float m_textWidth = 0;
  float m_textHeight = 0;
  int32_t m_rasterCount = 0;
};
