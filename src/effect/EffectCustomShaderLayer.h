// Layers through which a package brings its own GLSL. The custom shader
// layer wraps the package's fragment function (`effect` for one input,
// `transition` for two) between fixed preludes and a fixed `main`; the
// custom 3D shader layer wraps both stages and computes its camera in the
// vertex stage from keyed parameters. Both feed the fixed uniforms, the
// package's keyed uniforms and its material samplers, and draw the quad or
// the package's own triangles, optionally with a depth buffer.
//
// The preludes, macros, uniform and attribute names and JSON keys are a
// contract with package authors.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect/EffectLayer.h"
#include "effect/EffectTools.h"

struct cJSON;

namespace qor_effect {

// What both custom layer kinds share: the parameter object, the material,
// the vertex data, the depth renderbuffer and the pass.
class EffectCustomShaderBase : public EffectBaseLayer {
 public:
  ~EffectCustomShaderBase() override;

  // Log lines carry the kind's class name.
  const char* LogName() const { return LogTag(); }
  virtual const char* LogTag() const = 0;

  // 0; -1 without a parameter object; 0x80100001 when no program was built.
  int32_t Init(const EffectLayerConfig& config) override;
  // One input: the frame's input into its target. 0.
  int32_t Rend(qorRenderFrame* frame, EffectRenderParam* param, EffectLayerRendInfo* info) override;
  // Two inputs (the frames that exist): 0; 0x80100001 for another count;
  // 0x80000007 without a program.
  int32_t RendInputs(std::vector<qorRenderFrame*> frames, EffectRenderParam* param, EffectLayerRendInfo* info) override;
  int32_t GetOrder() override { return 50; }

  virtual std::shared_ptr<CShaderImp> BuildProgram(const std::string& kind) = 0;
  // Reads the parameter object; 0, or -1 without one.
  virtual int32_t ParseConfig(const cJSON* node, const std::string& folder);
  // The material frame for the render parameter: by a period in ms when it
  // is above 0, else by the progress; within [0, count).
  virtual int32_t GetMaterialFrameIndex(const EffectRenderParam* param, int32_t periodMs);

  const EffectMaterialConfig& GetMaterialConfig() const { return m_config; }
  const std::shared_ptr<EffectTextureSource>& GetMaterial() const { return m_material; }
  const std::string& GetSamplerName() const { return m_samplerName; }
  GLuint GetDepthBuffer() const { return m_depthBuffer; }
  // Depth renderbuffers made so far.
  int32_t GetDepthBufferCreations() const { return m_depthCreations; }
  // Vertices the last pass drew.
  int32_t GetLastDrawCount() const { return m_lastDrawCount; }

 protected:
  // Reads a member of "uniform".
  virtual void ParseUniform(const cJSON* member);
  // The depth set-up after the depth buffer is attached and before the
  // draw, and the clean-up after it.
  virtual void BeginDepth() = 0;
  virtual void EndDepth() = 0;
  // Camera uniforms for a frame of ratio r with `inputs` inputs.
  virtual void SendCamera(int inputs, float r, float t) = 0;

  // Reads a package file below the folder (".." refused); false when it
  // cannot be read (logged).
  bool ReadPackageFile(const std::string& name, std::string& text) const;
  // The cached program of this kind, fragment path, type and texts.
  std::shared_ptr<CShaderImp> ProgramFor(const std::string& kind, const std::string& vertex,
                                         const std::string& fragment);
  int32_t Pass(const std::vector<qorRenderFrame*>& frames, EffectRenderParam* param);
  // The material's textures for this pass (the sequence frame, or every
  // file that has a unit), made before the pass binds anything.
  std::vector<GLuint> FetchMaterial(int32_t firstUnit, const EffectRenderParam* param, int32_t* index);
  void BindMaterial(int32_t firstUnit, const std::vector<GLuint>& textures, int32_t index);
  void Draw();

  GLuint m_depthBuffer = 0;
  int32_t m_depthWidth = 0;
  int32_t m_depthHeight = 0;
  EffectMaterialConfig m_config;
  std::string m_folder;
  std::string m_vertexFile;
  std::string m_fragmentFile;
  std::vector<std::string> m_attribNames = {"i_Position", "i_TexturePosition"};
  std::vector<float> m_vertexData;
  std::vector<int32_t> m_attribSizes;
  std::shared_ptr<EffectTextureSource> m_material;
  std::string m_samplerName;
  int32_t m_depthCreations = 0;
  int32_t m_lastDrawCount = 0;
};

// The "customShader" kind: the package writes the fragment function; the
// layer sends the model-view-projection.
class EffectCustomShaderLayer : public EffectCustomShaderBase {
 public:
  EffectCustomShaderLayer();
  std::string GetName() override { return "customShader"; }
  const char* LogTag() const override { return "EffectCustomShaderLayer"; }
  std::shared_ptr<CShaderImp> BuildProgram(const std::string& kind) override;

  float GetNearPlane() const { return m_near; }
  float GetFarPlane() const { return m_far; }

  // The wrapped texts for a layer type and material configuration.
  static std::string WrapFragment(int32_t layerType, const EffectMaterialConfig& config, const std::string& text);
  static const char* DefaultVertexText();
  static const char* TwoInputVertexText();

 protected:
  void ParseUniform(const cJSON* member) override;
  void BeginDepth() override;
  void EndDepth() override;
  void SendCamera(int inputs, float r, float t) override;

  float m_fov = 90.0f;
  float m_near = 0.1f;
  float m_far = 100.0f;
};

// The "custom3DShader" kind: the package writes both stages; the camera and
// model come from keyed parameters in the vertex stage, and the depth mode
// blends with configurable factors.
class EffectCustom3DShaderLayer : public EffectCustomShaderBase {
 public:
  EffectCustom3DShaderLayer();
  std::string GetName() override { return "custom3DShader"; }
  const char* LogTag() const override { return "EffectCustom3DShaderLayer"; }
  std::shared_ptr<CShaderImp> BuildProgram(const std::string& kind) override;

  static std::string WrapVertex(int32_t layerType, const EffectMaterialConfig& config, const std::string& text);
  static std::string WrapFragment(int32_t layerType, const EffectMaterialConfig& config, const std::string& text);
  // The GL blend factor of a package blend code.
  static GLenum BlendFactor(int32_t code);

 protected:
  void BeginDepth() override;
  void EndDepth() override;
  void SendCamera(int inputs, float r, float t) override;
};

}  // namespace qor_effect
