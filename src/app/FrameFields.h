// Record fields the window path uses beside the picture: the bitmap's tag
// and the present flag (see QorRecords.h).
#pragma once
#include "core/QorRecords.h"

inline int32_t& FrameTag(qorRenderFrame* f) { return f->thumbWidth; }
inline int32_t& FramePresent(qorRenderFrame* f) { return f->thumbHeight; }
