// Effect renderers: the base every renderer derives from, the records a
// renderer is initialised with and draws with, the pass-through renderer and
// the factory that picks the renderer class from a package type.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseOpengl.h"
#include "core/QorRecords.h"
#include "effect/EffectTools.h"

namespace qor_effect {

// What a renderer is initialised with.
struct EffectRndConfig {
  std::string description;                         // the effect description (JSON text)
  std::string folder;                              // package folder
  float clearColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // clear colour of the tracks' passes
};

// The per-frame record; tracks copy it and change their copy.
struct EffectRenderParam {
  int32_t time = 0;             // ms since the item start
  int32_t duration = 0;         // item duration in ms
  int32_t unstretchedTime = 0;  // the caller's time
  float progress = 0.0f;        // time / duration in [0, 1]
  bool runByFactor = false;     // layers evaluate at the progress
  float intensity = 1.0f;
  bool drawn = false;  // something has been drawn
  std::string aspect = EffectTools::kDefaultAspect;
  bool externalSource = false;  // the track draws a package material
};

class EffectBaseRnd : public CBaseOpengl {
 public:
  static const char* LogName() { return "EffectBaseRnd"; }

  EffectBaseRnd();
  ~EffectBaseRnd() override;

  // Uploads the quad into the renderer's buffer and points the program at
  // it; -1 without a program.
  int32_t BindQuad() override;

  virtual int32_t Init(const EffectRndConfig& config) = 0;
  virtual int32_t Rend(qorRenderFrame* frame, EffectRenderParam* param) = 0;
  virtual std::string GetName() { return "unknow"; }
  virtual int32_t SetVertexAttribs(const std::vector<std::string>& names, const std::vector<float>& data,
                                   const std::vector<int32_t>& counts);
  virtual EffectMaterialConfig GetMaterialConfig() { return m_materialConfig; }

 protected:
  GLuint m_vertexBuffer = 0;
  GLuint m_vertexArray = 0;  // holds the quad's attribute bindings
  std::string m_folder;
  std::shared_ptr<CShaderImp> m_program;
  EffectMaterialConfig m_materialConfig;
};

// Copies the input into the target; also the closing pass of the effect
// module, which sets the target's alpha.
class EffectNoneRnd : public EffectBaseRnd {
 public:
  static const char* LogName() { return "EffectNoneRnd"; }

  int32_t Init(const EffectRndConfig& config) override;
  int32_t Rend(qorRenderFrame* frame, EffectRenderParam* param) override;
  std::string GetName() override { return "effect_none"; }
  // Draws the input onto the target with blend mode 1 (replace), 2 (set the
  // target's alpha to 1, clearing the input to opaque black), 3 (under the
  // target) or any other (over the target by its alpha).
  virtual int32_t RendOutput(qorRenderFrame* frame, EffectRenderParam* param, int32_t mode);

 private:
  // Makes m_program the texel-fetch copy where the frame's pixels sit on the
  // input's texel centres, else the filtered one.
  void PickProgram(const qorRenderFrame* frame);
  std::shared_ptr<CShaderImp> m_filtered;
  std::shared_ptr<CShaderImp> m_texels;
};

// The quad every renderer and layer draws: (x, y, z, u, v) x 4, v = 1 on the
// bottom row.
extern const float kEffectQuad[20];
extern const std::vector<std::string> kQuadAttribNames;
extern const std::vector<int32_t> kQuadAttribCounts;

}  // namespace qor_effect

// A renderer for the package type: the track renderer for "effect_tracks",
// the pass-through renderer for any other type or an empty description or
// folder. Empty when the renderer's Init fails (logged).
std::shared_ptr<qor_effect::EffectBaseRnd> EffectRndFactory(const std::string& type,
                                                            const qor_effect::EffectRndConfig& config);
