// Small helpers shared by the item classes: the result codes they use (from
// core/Result.h) and conversions of floating-point values to integers that
// never overflow (values from outside such as speeds and repeat counts may be
// anything).
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/Result.h"

namespace qor_item {

using qor::kErrArg;
using qor::kErrFailed;
using qor::kErrState;
using qor::kNotAvailable;
using qor::kOk;

// Truncates toward zero; NaN gives 0, values outside the range the nearest bound.
inline int64_t TruncToI64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return (int64_t)v;
}

inline int32_t TruncToI32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return (int32_t)v;
}

// Wrap-around int32 arithmetic without signed overflow.
inline int32_t WrapI32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

// Saturating int64 arithmetic for times and key positions, which may come
// from a file with any value: a result past the range is its nearest bound.
inline int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t SatMul(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace qor_item
