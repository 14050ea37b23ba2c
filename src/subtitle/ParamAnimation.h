// The parameter animation lives with the render objects; subtitle code
// includes it from here as well.
#pragma once
#include "render/ParamAnimation.h"
