// Base of every track of a subtitle style: its place in the track tree, the
// style and application folders, the scene size, the timing window with time
// amendment and repetition, the keys common to every track object, the
// track's transform effect and post-effect chain, and the drawing steps the
// tracks share (compositing through the root's draw effect, target
// preparation, post-effects on two pooled ping-pong textures, placement in
// the output, resource frames).
//
// Used on the rendering thread of the owning module only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/ImageLoader.h"
#include "subtitle/BaseEffect.h"

class CaptionConstraint;
class CJsonNode;
class GroupTrack;

// Track effect factory: "transform" 1, "alphaPattern" 2, "colorRemap" 3,
// "dirBlur" 4, "gaussianBlur" 5, "chromaticAberration" 6. Null for a
// missing or unknown name; the effect is not initialised.
BaseEffect* CreateTrackEffect(void* ownerKey, const std::string& styleFolder, const std::string& shaderFolder,
                              int32_t width, int32_t height, const CJsonNode* node);
int32_t TrackEffectCode(const CJsonNode* node);

class BaseTrack : public COpenGLObject {
 public:
  static constexpr int32_t kOpenEnd = 2147483647;

  BaseTrack(void* ownerKey, GroupTrack* parent, const std::string& styleFolder, const std::string& appFolder,
            int32_t width, int32_t height);
  ~BaseTrack() override;
  BaseTrack(const BaseTrack&) = delete;
  BaseTrack& operator=(const BaseTrack&) = delete;

  virtual int32_t Init(const CJsonNode* node, qorSubttProp* prop) = 0;
  virtual int32_t Rend(const qorRenderFrame* frame, qorSubttProp* prop) = 0;
  // clipStart + clipDuration without wrap-around.
  virtual int64_t GetEnd();
  // The root's draw effect, made on first use.
  virtual BaseEffect* GetDrawEffect();
  virtual int32_t GetDesignDuration();
  virtual void AddParentTransform(const CJsonNode* node);
  virtual int32_t SetSize(const CJsonNode* node, qorSubttProp* prop, int32_t width, int32_t height);
  // Frame index (mod the count) of a sequence of the style folder, or null.
  virtual const ImageLoader::BGTexture* GetResourceFrame(const std::string& name, int32_t index);
  static int32_t ParseTimeAmendmentMode(const char* name);
  static int32_t ParseRepeatMode(const char* name);
  static int32_t ParseBlendingMode(const char* name);
  // Blends the frame's input over its target through the draw effect.
  virtual void CompositeToTarget(const qorRenderFrame& frame);
  // Copies the frame's input over its target through the draw effect.
  virtual void RendEffect(const qorRenderFrame& frame, bool flipY, bool flipX);
  virtual int32_t RendPostEffects(qorRenderFrame& frame, const qorSubttProp* prop);
  virtual void PrepareTarget(GLuint framebuffer, GLuint texture, int32_t width, int32_t height);
  virtual void parseCommonTrackParams(const CJsonNode* node);
  virtual void parseParams(const CJsonNode* node);
  // Placement of a quad whose centre is (x, y) output pixels from the
  // placement centre.
  virtual EffectRendInfo CalcTransform(float x, float y, const qorRenderFrame& frame, const qorSubttProp* prop);
  // Whether the track shows at `time` of an item of `duration`, and its
  // local time.
  virtual bool LocalTime(int64_t time, int64_t duration, int64_t* local);
  virtual int64_t AmendedDuration(int64_t duration);
  virtual void AcquirePingPong(int32_t width, int32_t height);
  virtual void ReleasePingPong();

  GroupTrack* Parent() const { return m_parent; }
  int32_t SceneWidth() const { return m_width; }
  int32_t SceneHeight() const { return m_height; }
  BaseEffect* GetTransformEffect() const { return m_transform; }
  size_t PostEffectCount() const { return m_postEffects.size(); }
  int32_t ClipStart() const { return m_clipStart; }
  int32_t ClipDuration() const { return m_clipDuration; }
  int32_t TimeAmendmentMode() const { return m_timeAmendment; }
  bool Repeats() const { return m_repeat; }
  int32_t RepeatInterval() const { return m_repeatInterval; }
  int32_t BlendingMode() const { return m_blendingMode; }
  float SourceFrameRate() const { return m_sourceFrameRate; }
  int32_t CafLoopMode() const { return m_cafLoopMode; }
  const std::string& ColorSource() const { return m_colorSource; }
  const std::string& MaskSource() const { return m_maskSource; }
  bool HasCaptionConstraint() const { return m_constraint != nullptr; }
  GLuint PingPong(int index) const;

  // Width and height of a frame's pixel rectangle.
  static int32_t RectWidth(const qorRenderFrame& f) { return f.viewport[2] - f.viewport[0]; }
  static int32_t RectHeight(const qorRenderFrame& f) { return f.viewport[3] - f.viewport[1]; }
  static void TextureSize(GLuint texture, int32_t* width, int32_t* height);

 protected:
  std::string ShaderFolder() const { return m_appFolder + "/res/glsl/subtt/"; }

  GroupTrack* m_parent;
  std::string m_styleFolder;
  std::string m_appFolder;
  int32_t m_width;
  int32_t m_height;
  int32_t m_designDuration = 0;
  BaseEffect* m_transform = nullptr;
  std::vector<std::shared_ptr<BaseEffect>> m_postEffects;
  int32_t m_timeAmendment = 0;
  std::shared_ptr<CTextureItemWrapper> m_pingPong[2];
  BaseEffect* m_drawEffect = nullptr;
  int32_t m_clipStart = 0;
  int32_t m_clipDuration = kOpenEnd;
  CaptionConstraint* m_constraint = nullptr;
  std::string m_colorSource;
  std::string m_maskSource;
  float m_sourceFrameRate = 0;
  int32_t m_cafLoopMode = 0;
  bool m_repeat = false;
  int32_t m_repeatInterval = 0;
  int32_t m_blendingMode = 0;
};
