// Difference measure of the WSOLA searches of the tempo and sound touch
// filters.
#pragma once

#include <stdint.h>

// Sum of squared sample differences over count samples (a multiple of 8),
// with 32-bit products and a 32-bit wrapping sum, read as int32.
int32_t sound_touch_difference(const int32_t* a, const int32_t* b, uint64_t count);

// Best offset in [0, search) of the window at input (overlap frames of
// `channels` samples) against the reference, by the hierarchical search
// (steps 64, 16, 4, 1 around the centre) or, when quick is false, by trying
// every offset.
uint64_t sound_touch_best_offset(const int32_t* input, const int32_t* reference, uint64_t search, uint64_t overlap,
                                 uint64_t channels, bool quick);
