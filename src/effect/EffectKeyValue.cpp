/*
 * Builds and evaluates layer parameters. AddParamsTo registers names with constant defaults.
 * ParseParamInto then replaces a registered entry with a constant or a keyed EffectKeyValue read
 * from a JSON member, and EvalParam reads an entry back at a position. A keyed value holds one
 * line segment per pair of neighbouring keys, picks the segment by binary search, and returns the
 * first or last key's value outside the key range.
 */
#include "effect/EffectKeyValue.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/BaseLog.h"
#include "core/Result.h"
#include "effect/EffectTools.h"

namespace qor_effect {

EffectKeyValue::EffectKeyValue(const std::string& name, float value)
    : m_name(name), m_isConstant(true), m_constValue(value) {}

EffectKeyValue::EffectKeyValue(const std::string& name, const std::vector<float>& positions,
                               const std::vector<float>& values, int32_t loopMode)
    : m_name(name), m_isConstant(false), m_loopMode(loopMode) {
  // When the lists differ in length no key is set, so GetValue returns 0 for every x.
  if (!SetKeys(positions, values)) QLOG_INFO("[error info] EffectKeyValue init error,please check input param");
}

bool EffectKeyValue::SetKeys(const std::vector<float>& positions, const std::vector<float>& values) {
  if (positions.size() != values.size()) return false;
  const size_t n = positions.size();
  // With no keys the key range and both end values stay 0, so GetValue gives 0.
  if (n == 0) return true;
  // With one key the first and last keys stay 0, so every x gets that key's value.
  if (n == 1) {
    m_valueBefore = m_valueAfter = values[0];
    return true;
  }
  m_firstKey = positions[0];
  m_lastKey = positions[n - 1];
  m_valueBefore = values[0];
  m_valueAfter = values[n - 1];
  for (size_t i = 1; i < n; ++i) {
    const float x0 = positions[i - 1], x1 = positions[i], y0 = values[i - 1], y1 = values[i];
    // This is the line through both keys: keys 0 and 10 with values 0 and 100 give d = -10, slope
    // 10 and intercept 0, so x = 5 gives 50.
    const float d = x0 - x1;
    LineParam seg;
    // Two keys at one position still push a zeroed segment, so that segment i stays the one
    // between keys i and i + 1.
    if (std::fabs(d) < 1e-6f) {
      QLOG_INFO("[error info], lineParam input (%f,%f) error", x1, x0);
    } else {
      seg.slope = (y0 - y1) / d;
      seg.intercept = (y1 * x0 - y0 * x1) / d;
      seg.start = std::min(x0, x1);
      seg.end = std::max(x0, x1);
    }
    m_segments.push_back(seg);
  }
  return true;
}

float EffectKeyValue::GetValue(float x) const {
  if (m_isConstant) return m_constValue;
  if (m_loopMode == 1) {
    const float b = m_lastKey - m_firstKey;
    // A key range of zero length folds nothing.
    if (b != 0.0f) {
      const float a = x - m_firstKey;
      // Floor modulo folds x into [first, last): with keys 0 .. 10, x = 25 becomes 5 and x = -3
      // becomes 7.
      x = m_firstKey + (a - std::floor(a / b) * b);
    }
  }
  if (x <= m_firstKey) return m_valueBefore;
  if (x >= m_lastKey) return m_valueAfter;
  // NaN fails both comparisons above, so this is where it is caught.
  if (m_segments.empty() || std::isnan(x)) return m_valueAfter;
  // This relies on ascending keys, so that segments are ordered by start; the search narrows to
  // the segment whose [start, end] holds x.
  size_t lo = 0, hi = m_segments.size() - 1;
  while (lo != hi) {
    const size_t mid = (lo + hi) / 2;
    if (x < m_segments[mid].start)
      hi = mid;
    else if (x > m_segments[mid].end)
      lo = mid + 1;
    else
      lo = hi = mid;
  }
  return x * m_segments[hi].slope + m_segments[hi].intercept;
}

void AddParamsTo(EffectParamMap& params, const std::vector<std::pair<std::string, float>>& defaults) {
  // An entry already in the map, parsed or not, keeps its value.
  for (const auto& d : defaults)
    if (params.find(d.first) == params.end()) params[d.first] = std::make_shared<EffectKeyValue>(d.first, d.second);
}

int32_t ParseParamInto(EffectParamMap& params, const cJSON* member, const std::string& altName) {
  if (!member) return qor::kErrPackage;
  const std::string name = !altName.empty() ? altName : (member->string ? member->string : "");
  auto it = params.find(name);
  std::string keys;
  bool haveKeys = false;
  int32_t loop = 0;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, member) {
    if (!e->string) continue;
    const std::string k = e->string;
    // A text "c" returns at once, so it wins over "k" wherever it appears in the member.
    if (k == "c") {
      // A value that is not a text counts as absent.
      if (!cJSON_IsString(e) || !e->valuestring) continue;
      if (it != params.end()) it->second = std::make_shared<EffectKeyValue>(name, (float)std::atof(e->valuestring));
      return 0;
    }
    if (k == "k") {
      if (!cJSON_IsString(e) || !e->valuestring) continue;
      keys = e->valuestring;
      haveKeys = true;
    } else if (k == "m") {
      if (cJSON_IsNumber(e)) loop = e->valueint;
    }
  }
  // An unregistered name or a member without keys leaves the map unchanged and still returns 0.
  if (!haveKeys || it == params.end()) return 0;
  const std::vector<std::string> parts = EffectTools::SplitString(keys, ';');
  if (parts.size() < 2) return 0;
  const std::vector<float> pos = EffectTools::SplitToFloats(parts[0], ',');
  const std::vector<float> val = EffectTools::SplitToFloats(parts[1], ',');
  // A malformed key list keeps the previous entry.
  if (pos.empty() || pos.size() != val.size()) return 0;
  it->second = std::make_shared<EffectKeyValue>(name, pos, val, loop);
  return 0;
}

float EvalParam(const EffectParamMap& params, const std::string& name, float x) {
  auto it = params.find(name);
  // A null entry also reads as 0.
  return it == params.end() || !it->second ? 0.0f : it->second->GetValue(x);
}

}  // namespace qor_effect
