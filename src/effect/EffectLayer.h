// Layers of an effect track: the base every layer kind derives from (its
// parameter map, quad and standard pass), the built-in shader registry, the
// layer kind names with their sort orders, the copy layer, and a texture a
// layer owns alone.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/BaseOpengl.h"
#include "core/QorRecords.h"
#include "effect/EffectKeyValue.h"
#include "effect/EffectResource.h"
#include "effect/EffectRnd.h"

struct cJSON;

namespace qor_effect {

// A layer kind name with its sort order.
struct LayerKindName {
  const char* name;
  int32_t order;
};
extern const LayerKindName kLayerKinds[36];
// The order of a kind name; 50 for names not in the table.
int32_t LayerKindOrder(const std::string& name);

// Header texts prepended to the registry's sources.
extern const char* const LayerVertexHeader;
extern const char* const LayerFragmentHeader;

// Vertex bodies of the built-in programs: every kind but "transform" uses
// LayerVertexBody (the quad passed through), "transform" TransformVertexBody.
extern const char* const LayerVertexBody;
extern const char* const TransformVertexBody;

// The process-wide registry of built-in programs: (vertex, fragment) source
// by the name GetProgram is asked for, filled once and never changed.
using LayerShaderMap = std::unordered_map<std::string, std::pair<std::string, std::string>>;
const LayerShaderMap& LayerShaderRegistry();

// Vertex and fragment source of a built-in program by name; null when the
// registry has no entry.
const std::pair<std::string, std::string>* LayerShaderSource(const std::string& name);

// What a layer is initialised with.
struct EffectLayerConfig {
  const cJSON* node = nullptr;         // the layer's parameter object (borrowed; valid during Init only)
  std::string folder;                  // package folder
  const cJSON* groupLayers = nullptr;  // "layers" node of the track's group
};

// What every layer receives with each frame.
struct EffectLayerRendInfo {
  int32_t inputWidth = 0;
  int32_t inputHeight = 0;
  float progress = 1.0f;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t sceneWidth = 0;
  int32_t sceneHeight = 0;
  GLuint textures[3] = {0, 0, 0};  // first input, second input, first target
  std::string aspect;
};

class EffectBaseLayer : public CBaseOpengl {
 public:
  static const char* LogName() { return "EffectBaseLayer"; }

  EffectBaseLayer();
  ~EffectBaseLayer() override;

  // SetupVertices(program).
  int32_t BindQuad() override;

  virtual int32_t Init(const EffectLayerConfig& config) = 0;
  virtual int32_t Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo* info) = 0;
  // Renders with the first frame; 0x80000007 for an empty list.
  virtual int32_t RendInputs(std::vector<qorRenderFrame*> frames, EffectRenderParam* param, EffectLayerRendInfo* info);
  virtual std::string GetName() = 0;
  virtual int32_t GetOrder() { return 50; }
  virtual int32_t GetLayerType() { return m_layerType; }
  // Binds the quad to a program; -1 for an empty program.
  virtual int32_t SetupVertices(CShaderImp* program);
  // The built-in program of `name` from the program cache; empty when the
  // registry has none or the build failed.
  virtual std::shared_ptr<CShaderImp> GetProgram(const std::string& name, bool withVertexHeader,
                                                 bool withFragmentHeader);

  // The common Init step: node and program; 0x80100001 (logged) without
  // either.
  int32_t InitBase(const EffectLayerConfig& config);
  int32_t InitParams(const EffectLayerConfig& config, const std::vector<std::pair<std::string, float>>& defaults);
  int32_t AddParams(const std::vector<std::pair<std::string, float>>& defaults);
  int32_t ParseParam(const cJSON* member, const std::string& altName = std::string());
  int32_t AddAndParseParam(const cJSON* member, const std::string& altName = std::string());
  int32_t SetConstParam(const std::string& name, float value);
  int32_t SetKeyedParam(const std::string& name, const std::vector<float>& positions, const std::vector<float>& values,
                        int32_t loopMode);
  // The standard pass with every parameter as a float uniform.
  int32_t RendSinglePass(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo* info);
  std::shared_ptr<EffectTextureSource> GetTextureSource(const std::string& path, const std::string& name, uint8_t flag,
                                                        int32_t filter);

  const EffectParamMap& GetParams() const { return m_params; }
  const std::shared_ptr<CShaderImp>& GetLayerProgram() const { return m_program; }
  // Where the layer's keyed values are evaluated: the progress when the
  // run-by-factor flag is set, else the time in ms.
  static float EvalPoint(const EffectRenderParam* param);

 protected:
  // The standard pass; with `sendParams` every parameter is set as a float
  // uniform first.
  int32_t StandardPass(qorRenderFrame* frame, EffectRenderParam* param, bool sendParams);

  const cJSON* m_node = nullptr;
  int32_t m_layerType = 1;
  GLuint m_vertexBuffer = 0;
  GLuint m_vertexArray = 0;  // holds the quad's attribute bindings
  std::shared_ptr<CShaderImp> m_program;
  std::shared_ptr<CShaderImp> m_program2;
  std::shared_ptr<CShaderImp> m_program3;
  EffectParamMap m_params;
};

// Passes its input through, upright, alpha included.
class EffectCopyLayer : public EffectBaseLayer {
 public:
  static const char* LogName() { return "EffectCopyLayer"; }
  int32_t Init(const EffectLayerConfig& config) override;
  int32_t Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo* info) override;
  std::string GetName() override { return "copy"; }
};

// A texture its holder owns alone.
class EffectTexture {
 public:
  EffectTexture(int32_t width, int32_t height, int32_t filter);
  ~EffectTexture();
  EffectTexture(const EffectTexture&) = delete;
  EffectTexture& operator=(const EffectTexture&) = delete;

  GLuint GetTextureId() const { return m_texture; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }

 private:
  GLuint m_texture = 0;
  std::string m_text1, m_text2;
  void* m_reserved = nullptr;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_unused = 0;
  int32_t m_filter = 0;
};

}  // namespace qor_effect
