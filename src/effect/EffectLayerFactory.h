// Makes a layer of the class that serves a layer kind name and initialises
// it from its parameter node.
#pragma once
#include <memory>
#include <string>

#include "effect/EffectLayer.h"

// A layer for `name`, initialised with `config`; a name without a layer
// class gives a copy layer (logged). Empty when the layer's Init fails.
std::shared_ptr<qor_effect::EffectBaseLayer> CreateLayer(const std::string& name,
                                                         const qor_effect::EffectLayerConfig& config);
