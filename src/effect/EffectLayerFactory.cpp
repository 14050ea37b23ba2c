/*
 * Maps a layer kind name to a layer class and initialises the new layer. Exact names are checked
 * first ("transform", "copy"), then names containing a custom shader marker, then the built-in
 * kinds from CreateKindLayer. Anything else gets a copy layer. A layer is returned only when its
 * Init gives 0.
 */
#include "effect/EffectLayerFactory.h"

#include "core/BaseLog.h"
#include "effect/EffectCustomShaderLayer.h"
#include "effect/EffectLayerKinds.h"
#include "effect/EffectTransformLayer.h"

namespace CreateLayerLog {
inline const char* LogName() { return "CreateLayer"; }
void NotSupported(const std::string& name) { QLOG_INFO("[error info] do not support layer:%s", name.c_str()); }
void InitFailed(const std::string& name, int32_t r) {
  QLOG_INFO("[error info] init layer(%s) failed,ret:%d", name.c_str(), r);
}
}  // namespace CreateLayerLog

std::shared_ptr<qor_effect::EffectBaseLayer> CreateLayer(const std::string& name,
                                                         const qor_effect::EffectLayerConfig& config) {
  using namespace qor_effect;
  std::shared_ptr<EffectBaseLayer> layer;
  // "transform" and "copy" must match exactly. By contrast, any name containing "customShader",
  // e.g. "customShader2", picks the custom shader layer.
  if (name == "transform") {
    layer = std::make_shared<EffectTransform2DLayer>();
  } else if (name == "copy") {
    layer = std::make_shared<EffectCopyLayer>();
  } else if (name.find("customShader") != std::string::npos) {
    layer = std::make_shared<EffectCustomShaderLayer>();
  } else if (name.find("custom3DShader") != std::string::npos) {
    layer = std::make_shared<EffectCustom3DShaderLayer>();
  } else if (auto kind = CreateKindLayer(name)) {
    // The built-in kinds ("fastBlur" makes the gaussian blur).
    layer = kind;
  } else {
    // Every other kind (and any unknown name) passes its input through.
    CreateLayerLog::NotSupported(name);
    layer = std::make_shared<EffectCopyLayer>();
  }
  // A failed Init discards the new layer and returns null. An unsupported name still succeeds when
  // its copy layer initialises.
  const int32_t r = layer->Init(config);
  if (r != 0) {
    CreateLayerLog::InitFailed(name, r);
    return nullptr;
  }
  return layer;
}
