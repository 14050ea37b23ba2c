#include "effect/EffectResource.h"

namespace qor_effect {

std::shared_ptr<EffectTextureSource> CreateVideoTextures(const std::vector<std::string>&, const std::string&, bool,
                                                         int32_t) {
  return nullptr;
}

}  // namespace qor_effect
