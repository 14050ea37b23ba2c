// Animation of one numeric effect parameter over time from a list of keys of
// a style package or a sticker description: played once, repeated over the
// whole key range, or with one interval of it looped, with one of nine easing
// curves between keys.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CJsonNode;

struct ParamKey {
  int32_t time = 0;  // ms from the start of the track
  double value = 0;
  int32_t curveMode = 0;  // curve to the next key; 0: the animation's curve
  float curvePeriod = 0;
  float curveAmplitude = 0;  // scales the outBounce curve
  float curveOvershoot = 0;  // overshoot of the inOutBack curve
};

class ParamAnimation {
 public:
  // Curve and wrap numbers by name ("linear" 1 ... "outSine" 9;
  // "intervalRepeat" 1, "repeat" 2); a missing or unlisted name gives 0.
  static int32_t CurveByName(const char* name);
  static int32_t WrapByName(const char* name);

  explicit ParamAnimation(const CJsonNode* node);
  virtual ~ParamAnimation();

  // The value rounded half away from zero.
  virtual int32_t GetIntValue(int64_t time, int64_t duration);
  // The value at a track-local time for a track of that duration (both ms).
  virtual double GetValue(int64_t time, int64_t duration);
  virtual std::string GetParamName();
  virtual void Parse(const CJsonNode* node);

  // The time after looping, 64-bit throughout.
  int64_t WrapTime(int64_t time, int64_t duration) const;
  // Eases from a to b at progress x with the key's curve.
  double Ease(double a, double b, float x, const ParamKey& key) const;

 protected:
  std::string paramName;
  int32_t intervalEndOffset = 0;
  int32_t intervalLength = 0;
  int32_t lastKeyTime = 0;
  int32_t wrapMode = 1;
  int32_t curveMode = 1;
  std::vector<ParamKey> keys;
  std::map<int32_t, size_t> timeIndex;  // key time -> first key with that time
};
