// Base of every effect a subtitle track applies: one GL program from the
// built-in program cache, a quad in a vertex buffer, two pooled scratch
// textures, the effect's parameters by name and a cache of Gaussian weights.
// Rend draws one quad into a target texture from an EffectRendInfo: filled
// from a texture, a colour, a frame of an image sequence or a blend with the
// target's content, optionally as a blurred, offset shadow, placed by
// translation, rotation and scale.
//
// Everything runs on the thread of the owner's GL context; construction makes
// no GL call, destruction needs the context current.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/QorRecords.h"
#include "render/OpenGLObject.h"

class CJsonNode;
class CShaderImp;
class ParamAnimation;

// One render pass of an effect.
struct EffectRendInfo {
  int32_t width = 0;  // target size in pixels; viewport of the final draw
  int32_t height = 0;
  float contentWidth = 0;  // quad size in pixels before scaling; shadow size
  float contentHeight = 0;
  float transX = 0;  // quad centre in the target's normalised device units
  float transY = 0;
  float rotation = 0;  // degrees, counter-clockwise
  float scaleX = 1;
  float scaleY = 1;
  // 0 texture, 1 colour, 2 image sequence, 3 colour with a sequence frame as
  // second texture, 4 merge with the target's content.
  int32_t fillMode = 0;
  uint32_t inputTexture = 0;
  uint32_t alphaTexture = 0;  // mode 0: red channel gives the alpha
  char resourceName[512] = {};
  int32_t frameIndex = 0;  // mode 2, modulo the frame count
  float colour[4] = {0, 0, 0, 0};
  uint32_t targetTexture = 0;
  float blurRadius = 0;  // shadow blur in texels
  float progress = 0;    // mode 3: picks the sequence frame
  bool drawShadow = false;
  float shadowOffsetX = 0;
  float shadowOffsetY = 0;
  bool overwrite = false;  // clear the target and draw without blending
  bool flipX = false;
  bool flipY = false;
  uint32_t framebuffer = 0;
  float opacity = 1;
  int32_t blendingMode = 0;  // mode 4
  bool saturateBlend = false;

  // Every field zero, then scale and opacity 1.
  void Clear() { *this = EffectRendInfo(); }
};

class BaseEffect : public COpenGLObject {
 public:
  static const char* LogName() { return "BaseEffect"; }

  // One parameter: a constant (value and its text) or an owned animation.
  struct ParamDetail {
    ParamDetail() = default;
    ~ParamDetail();
    ParamDetail(const ParamDetail&) = delete;
    ParamDetail& operator=(const ParamDetail&) = delete;
    float value = 0;
    std::string text;
    ParamAnimation* animation = nullptr;
  };
  using ParamMap = std::unordered_map<std::string, std::shared_ptr<ParamDetail>>;

  BaseEffect(void* ownerKey, const std::string& shaderFolder, const std::string& resourceFolder, int32_t sceneWidth,
             int32_t sceneHeight);
  ~BaseEffect() override;

  // Takes the program; 0, or -1 when there is none. The base ignores `node`.
  virtual int32_t Init(const CJsonNode* node);
  // The per-frame step of a track's effect list; the base does nothing.
  virtual int32_t Apply(const qorRenderFrame* frame, const qorSubttProp* prop);
  // One render pass; 0 or -1.
  virtual int32_t Rend(const EffectRendInfo& info);
  virtual int32_t SetSceneSize(void* reserved, int32_t width, int32_t height);
  virtual int32_t GetKind() { return m_nKind; }
  // Blends `source` over `target` under `mode` (fill mode 4) with the
  // framebuffer the caller has bound.
  virtual int32_t MergeTexture(GLuint framebuffer, GLuint source, GLuint target, int32_t mode);
  // Sets uMVP = ortho x translate x rotate x scale and draws the quad.
  virtual void SetMVP(float transX, float transY, float aspect, float rotation, float scaleX, float scaleY);
  // Normalised Gaussian weights for `taps`, at least 16 entries.
  virtual const std::vector<float>& GetGaussKernel(int32_t taps, float sigma);
  // Attaches `texture` to `framebuffer`; with `clear` gives it w x h storage
  // when its size differs and clears it to the clear colour with alpha 0.
  virtual void BindTarget(GLuint framebuffer, GLuint texture, int32_t width, int32_t height, bool clear);
  // Fills `map` from the node's "animation" list and "param" object; an
  // existing name keeps its entry.
  virtual void ParseAnimation(const CJsonNode* node, ParamMap* map);
  virtual void SetupVertices();
  virtual void PrepareScratch(int32_t width, int32_t height);
  virtual void ReleaseScratch();

  // Parameter lookups: the default without an entry, the constant, or the
  // animation's value at `time` of a track of `duration` (ms).
  float GetParamValue(const std::string& name, int64_t time, float def, int64_t duration) const;
  std::string GetParamText(const std::string& name) const;

  // Plain decimal text of the owner key (suffix of the program and image
  // caches).
  std::string OwnerText() const;
  int64_t OwnerValue() const { return (int64_t)(intptr_t)GetOwnerKey(); }
  const ParamMap& Params() const { return m_params; }
  const std::shared_ptr<CShaderImp>& Program() const { return m_pProgram; }
  GLuint ScratchTexture(int index) const;

 protected:
  // Size of a texture's level 0 (binds it on unit 0's current unit).
  static void TextureSize(GLuint texture, int32_t* width, int32_t* height);

  struct GaussEntry {
    float sigma = 0;
    std::vector<float> weights;
  };
  std::unordered_map<int32_t, GaussEntry> m_gauss;
  std::string m_strShaderFolder;
  std::string m_strResourceFolder;
  int32_t m_nSceneWidth;
  int32_t m_nSceneHeight;
  std::shared_ptr<CTextureItemWrapper> m_scratch[2];
  int32_t m_nKind = 0;
  float m_clearColor[3] = {1, 1, 1};
  ParamMap m_params;
  GLuint m_uVertexBuffer = 0;
  GLuint m_uVertexArray = 0;  // of the owner's context
  float m_quad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  std::shared_ptr<CShaderImp> m_pProgram;
};
