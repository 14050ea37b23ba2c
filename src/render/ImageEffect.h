// The effects of the sticker tracks. An element track draws its frame into a
// texture of its own through a TransformEffect (position, anchor, rotation,
// scale and opacity from its own "transform" description and those of its
// enclosing groups, each constant or animated, with the image item's scale,
// rotation and centre on top) and blends that texture into the output with
// the merge pass of the same effect. One program ("image_transform" and the
// owner key) comes from the image program cache.
//
// Everything runs on the thread of the owner's GL context; construction makes
// no GL call, destruction needs the context current.
#pragma once
#include <GL/glew.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/QorRecords.h"
#include "render/OpenGLObject.h"
#include "render/ParamAnimation.h"

class CShaderImp;

namespace qor_image {

// One render pass of an image effect.
struct ImageEffectRendInfo {
  int32_t width = 0;  // target size in pixels; viewport of the draw
  int32_t height = 0;
  float contentWidth = 0;  // quad size in pixels before scaling
  float contentHeight = 0;
  float transX = 0;  // quad centre in the target's normalised device units
  float transY = 0;
  float rotation = 0;  // degrees, counter-clockwise
  float scaleX = 1;
  float scaleY = 1;
  int32_t fillMode = 0;  // 0 texture, 4 merge with the target's content
  uint32_t inputTexture = 0;
  uint32_t alphaTexture = 0;  // fill mode 0: its red channel gives the alpha
  uint32_t targetTexture = 0;
  bool overwrite = false;  // clear the target and draw without blending
  bool flipX = false;
  bool flipY = false;
  uint32_t framebuffer = 0;
  float opacity = 1;
  int32_t blendingMode = 0;  // fill mode 4: 0 normal, 1 add, 2 screen, 3 multiply, ...
  bool saturateBlend = false;

  // Every field zero, then scale and opacity 1.
  void Clear() { *this = ImageEffectRendInfo(); }
};

// The parameter animation of the image effects: the same keys, curves and
// wrap modes, with the duration taken as a 32-bit value.
class ParamAnimation : public ::ParamAnimation {
 public:
  explicit ParamAnimation(const CJsonNode* node) : ::ParamAnimation(node) {}
  double GetValue(int64_t time, int64_t duration) override;
  int32_t GetIntValue(int64_t time, int64_t duration) override;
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

  // Takes the program; 0, or -1 (logged) when it does not build. The base
  // ignores `node`.
  virtual int32_t Init(const rapidjson::Value* node);
  // The per-frame step of a track; the base does nothing.
  virtual int32_t Apply(const qorRenderFrame* frame, qorImageParam* param);
  // One render pass; 0 or -1.
  virtual int32_t Rend(const ImageEffectRendInfo& info);
  virtual int32_t SetSceneSize(void* reserved, int32_t width, int32_t height);
  virtual int32_t GetKind() { return m_nKind; }
  // Blends `source` over `target` with blending mode `mode` (fill mode 4),
  // drawing through `framebuffer`.
  virtual int32_t MergeTexture(GLuint framebuffer, GLuint source, GLuint target, int32_t mode);
  // Sets uMVP = ortho x translate x rotate x scale and draws the quad.
  virtual void SetMVP(float transX, float transY, float aspect, float rotation, float scaleX, float scaleY);
  // Attaches `texture` to `framebuffer`; with `clear` gives it w x h storage
  // when its size differs and clears it to transparent black.
  virtual void BindTarget(GLuint framebuffer, GLuint texture, int32_t width, int32_t height, bool clear);
  // Fills `map` from the node's "animation" list and its "param" list of
  // {"name", "value"} objects; an existing name keeps its entry.
  virtual void ParseAnimation(const rapidjson::Value* node, ParamMap* map);
  virtual void SetupVertices();

  // Limits the next merge pass into a width x height target to the pixel
  // box (x, y, w, h) outside which its source is known to be transparent;
  // the pass leaves the target as it was there, so skipping it changes
  // nothing. Used once; a target of another size gets the whole pass.
  void SetMergeBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height);

  int32_t GetSceneWidth() const { return m_nSceneWidth; }
  int32_t GetSceneHeight() const { return m_nSceneHeight; }
  const std::shared_ptr<CShaderImp>& Program() const { return m_pProgram; }
  // Plain decimal text of the owner key (suffix of the program name).
  std::string OwnerText() const;

 protected:
  // Size of a texture's level 0 (leaves it bound to the active unit).
  static void TextureSize(GLuint texture, int32_t* width, int32_t* height);
  // ortho x translate x rotate x scale of SetMVP.
  static glm::mat4 MakeMVP(float transX, float transY, float aspect, float rotation, float scaleX, float scaleY);

  struct MergeBox {
    int32_t x = 0, y = 0, w = 0, h = 0;  // pixels of the target
    int32_t width = 0, height = 0;       // target size the box is for; 0: none
  };
  MergeBox m_mergeBox;

  std::string m_strShaderFolder;
  std::string m_strResourceFolder;
  int32_t m_nSceneWidth;
  int32_t m_nSceneHeight;
  int32_t m_nKind = 0;
  float m_clearColor[3] = {0, 0, 0};
  ParamMap m_params;
  GLuint m_uVertexBuffer = 0;
  GLuint m_uVertexArray = 0;  // of the owner's context
  float m_quad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  std::shared_ptr<CShaderImp> m_pProgram;
};

class TransformEffect : public BaseEffect {
 public:
  // The two folders come in the opposite order to BaseEffect's.
  TransformEffect(void* ownerKey, const std::string& resourceFolder, const std::string& shaderFolder,
                  int32_t sceneWidth, int32_t sceneHeight);
  ~TransformEffect() override;

  // Resets the base placement, adds `node` as the first parameter set and
  // takes the program; always 0 (a program failure is logged by the base).
  int32_t Init(const rapidjson::Value* node) override;
  // Draws the frame's input texture into its target with the composed
  // placement and, with `param`, writes its five output points. 0 without a
  // target texture; -1, drawing nothing, without a program.
  int32_t Apply(const qorRenderFrame* frame, qorImageParam* param) override;

  // The base placement, filled by the track each frame.
  virtual ImageEffectRendInfo& GetRendInfo() { return m_info; }
  // Appends a parameter set read from `node` (an empty one for null).
  virtual void AddParamSet(const rapidjson::Value* node);
  // Maps the unit quad's corners and handle point through the composed
  // placement into param's output points; draws nothing.
  virtual void UpdateGeometry(const qorRenderFrame* frame, qorImageParam* param);

  size_t GetParamSetCount() const { return m_sets.size(); }
  // A parameter of set `index` at a time of a track of `duration` (ms).
  float GetParam(size_t index, const char* name, int64_t time, int64_t duration) const;

 private:
  void ComposePass(size_t i, ImageEffectRendInfo& info, const qorRenderFrame& frame, const qorImageParam* param) const;

  std::vector<ParamMap> m_sets;
  ImageEffectRendInfo m_info;
};

// The effect named by a description's "name": "transform" gives a new
// TransformEffect made with these arguments (not yet initialised); any other
// name, or none, gives null.
std::unique_ptr<BaseEffect> CreateImageEffect(void* ownerKey, const std::string& resourceFolder,
                                              const std::string& shaderFolder, int32_t sceneWidth, int32_t sceneHeight,
                                              const rapidjson::Value& node);

// Effect numbers by name ("transform" 1); a missing or unlisted name gives 0.
int32_t ImageEffectKind(const char* name);

}  // namespace qor_image
