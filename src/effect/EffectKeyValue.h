// A layer parameter: a constant, or straight-line key frames over one float
// position (time in ms or progress), optionally repeating.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct cJSON;

namespace qor_effect {

// One segment between two neighbouring keys: value = slope * x + intercept
// on [start, end].
struct LineParam {
  float slope = 0.0f;
  float intercept = 0.0f;
  float start = 0.0f;
  float end = 0.0f;
};

class EffectKeyValue {
 public:
  static const char* LogName() { return "EffectParse"; }

  EffectKeyValue(const std::string& name, float value);
  EffectKeyValue(const std::string& name, const std::vector<float>& positions, const std::vector<float>& values,
                 int32_t loopMode);

  // False when the lists differ in length.
  bool SetKeys(const std::vector<float>& positions, const std::vector<float>& values);
  float GetValue(float x) const;

  const std::string& GetName() const { return m_name; }
  bool IsConstant() const { return m_isConstant; }
  int32_t GetLoopMode() const { return m_loopMode; }
  const std::vector<LineParam>& GetSegments() const { return m_segments; }

 private:
  std::string m_name;
  bool m_isConstant = true;
  float m_constValue = 0.0f;
  int32_t m_loopMode = 0;
  float m_firstKey = 0.0f;
  float m_lastKey = 0.0f;
  float m_valueBefore = 0.0f;
  float m_valueAfter = 0.0f;
  std::vector<LineParam> m_segments;
};

using EffectParamMap = std::unordered_map<std::string, std::shared_ptr<EffectKeyValue>>;

// Registers each name not yet in the map as a constant of its default.
void AddParamsTo(EffectParamMap& params, const std::vector<std::pair<std::string, float>>& defaults);
// Reads one parameter member ({"c": text} or {"k": "positions;values",
// "m": loop}) into the entry of a registered name (altName when not empty,
// else the member's key). 0x8010000F for a null member, else 0.
int32_t ParseParamInto(EffectParamMap& params, const cJSON* member, const std::string& altName);
// The value of a registered name at x; 0 for an unknown name.
float EvalParam(const EffectParamMap& params, const std::string& name, float x);

}  // namespace qor_effect
