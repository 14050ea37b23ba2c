// The pivot helpers live with the render objects; subtitle code includes
// them from here as well.
#pragma once
#include "render/PivotMath.h"
