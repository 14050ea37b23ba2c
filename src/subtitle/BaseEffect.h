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
  // Not 0: the input's pixels are the same for every pass with this number,
  // so a shadow made from it may be kept and drawn again without its passes.
  uint64_t inputVersion = 0;
  // The part of the input (texture coordinates u0, v0, u1, v1, 0 to 1, rows
  // from the bottom) outside which every texel is transparent; u1 <= u0: not
  // known, the whole input. Shadow passes and blended texture draws then
  // shade only the pixels this part can reach.
  float inputBox[4] = {0, 0, 0, 0};
  // Not 0: the version the input had before this one, and outside
  // `changedBox` (texture coordinates as inputBox; u1 <= u0: nothing
  // changed) the input's pixels are still those of that version. A blurred
  // shadow kept from that version is then made again over the pixels the
  // changed part reaches only.
  uint64_t previousVersion = 0;
  float changedBox[4] = {0, 0, 0, 0};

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
  // Holds both scratch textures at width x height: held ones of another size
  // go back to the pool first, held ones of that size are kept as they are.
  void FitScratch(int32_t width, int32_t height);
  // The pixel box (x0, y0, x1, y1 of a w x h viewport) that SetMVP with these
  // arguments covers with the part of the quad between (qx0, qy0) and
  // (qx1, qy1) (quad units, -1 to 1).
  static void QuadPixelBox(float transX, float transY, float aspect, float rotation, float scaleX, float scaleY,
                           int32_t w, int32_t h, const float quad[4], float box[4]);
  // Draws with SetMVP limited (by the scissor) to the pixels of the w x h
  // viewport that the part `uv` of the input (see EffectRendInfo::inputBox)
  // can reach, and writes that pixel box (x0, y0, x1, y1) to `drawn`. A part
  // not known, or a scissor the caller already uses, draws the whole quad
  // and writes the whole viewport.
  void DrawBoxed(const float uv[4], bool flipY, float transX, float transY, float aspect, float rotation, float scaleX,
                 float scaleY, int32_t w, int32_t h, int32_t drawn[4]);
  // The pixel box DrawBoxed with these arguments draws and writes to
  // `drawn`; false when it draws the whole quad without a scissor.
  static bool BoxedPart(const float uv[4], bool flipY, float transX, float transY, float aspect, float rotation,
                        float scaleX, float scaleY, int32_t w, int32_t h, int32_t drawn[4]);
  // Whether the last shadow is still held in scratch 1 for reuse.
  bool HoldsShadow() const { return m_shadowValid; }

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

  // What the shadow held in scratch 1 was made from: a pass with the same
  // input, version, size, blur and offset draws it again without its
  // blur and offset passes.
  struct ShadowKey {
    uint32_t input = 0;
    uint64_t version = 0;
    int32_t width = 0, height = 0;
    float blur = 0, offsetX = 0, offsetY = 0;
    bool operator==(const ShadowKey& o) const {
      return input == o.input && version == o.version && width == o.width && height == o.height && blur == o.blur &&
             offsetX == o.offsetX && offsetY == o.offsetY;
    }
  };
  // Makes the program of one pass current (its own program when the effect
  // draws with the effect base program and that pass program was built,
  // else the effect's program with the uniforms that choose the pass),
  // loads the quad for it and sets the uniforms every pass shares. SetMVP
  // then sets uMVP of that program, until the end of Rend.
  CShaderImp& UsePass(int32_t pass, bool flipY, CShaderImp* own = nullptr);
  // Makes the kept shadow (of info.previousVersion) that of the input as it
  // is now, passes drawn over the changed part's reach only, with the blur
  // program current; writes the part of scratch 1 the shadow covers to
  // `drawn`, as the passes over the whole input would.
  void UpdateShadow(const EffectRendInfo& info, const float across[4], float reach, int32_t cw, int32_t ch,
                    float contentAspect, int32_t drawn[4]);
  // The pass programs of this owner (see GetSubttPassProgram), once asked for.
  std::shared_ptr<CShaderImp> PassProgram(int32_t pass);
  std::shared_ptr<CShaderImp> m_passPrograms[6];
  // The blur program of the last radius (see GetSubttBlurProgram).
  std::shared_ptr<CShaderImp> m_blurProgram;
  float m_blurProgramRadius = -1.0f;
  bool m_passTried[6] = {false, false, false, false, false, false};
  const CShaderImp* m_baseProgram = nullptr;  // the effect base program Init took
  CShaderImp* m_drawing = nullptr;            // program of the pass being drawn

  bool m_shadowValid = false;
  ShadowKey m_shadowKey;
  float m_shadowBox[4] = {0, 0, 0, 0};  // part of scratch 1 that the shadow can cover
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
