// The direct export path: a frame whose composition is exactly one opaque
// video clip drawn 1:1 at the output size (no effect, filter, mask, shape,
// cut-out, colour change, transition, overlay, animation, subtitle or other
// track showing, no key frames) needs none of the GL passes. Its decoded
// picture goes to the encoder as it stands; the composed path would give the
// same picture back within rounding (BT.709 limited-range YUV 4:2:0 in, the
// same out), apart from the composed path's clamping of levels outside the
// limited range and the slight softening of sharp chroma edges by its
// chroma up- and down-sampling.
#pragma once
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/QorRecords.h"

class CBaseInst;

namespace export_direct {

// The decoded picture to encode for `request` (time, exportTimeUs, width,
// height and prepMode set as for a composition), or null when the frame
// needs the composed path. `*result` is qor::kAgain when the frame takes
// the direct path but its picture is not decoded yet (the caller asks
// again), else qor::kOk. The picture is a new reference to the worker's
// decoded frame, which the caller frees with av_frame_free.
AVFrame* FindPicture(CBaseInst* inst, const qorRenderFrame* request, int32_t* result);

}  // namespace export_direct
