/*
 * Turns one parameter's keys, read from a JSON node by Parse, into a value at a given time.
 * GetValue maps the time through WrapTime, finds the bracketing keys in the time index and blends
 * them with Ease, and GetIntValue rounds the result. Parse must have run, as the constructor does,
 * before any query.
 */
#include "render/ParamAnimation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/RellJson.h"

int32_t ParamAnimation::CurveByName(const char* name) {
  static const char* const kNames[] = {"linear",     "inQuad",    "outQuad",   "inCubic", "outCubic",
                                       "inOutCubic", "inOutBack", "outBounce", "outSine"};
  if (!name) return 0;
  // A name maps to its position plus one; 0 means unknown, which falls back to another curve.
  for (int32_t i = 0; i < 9; ++i)
    if (strcmp(name, kNames[i]) == 0) return i + 1;
  return 0;
}

int32_t ParamAnimation::WrapByName(const char* name) {
  if (!name) return 0;
  if (strcmp(name, "intervalRepeat") == 0) return 1;
  if (strcmp(name, "repeat") == 0) return 2;
  return 0;
}

ParamAnimation::ParamAnimation(const CJsonNode* node) { Parse(node); }

ParamAnimation::~ParamAnimation() {}

std::string ParamAnimation::GetParamName() { return paramName; }

void ParamAnimation::Parse(const CJsonNode* node) {
  if (!node) return;
  const char* name = node->GetValue("paramName");
  // A node without paramName leaves every field at its default and adds no keys.
  if (!name) return;
  paramName = name;
  intervalEndOffset = node->GetInt("intervalEndOffset", false, 0);
  intervalLength = node->GetInt("intervalLength", false, 0);
  wrapMode = WrapByName(node->GetValue("wrapMode"));
  curveMode = CurveByName(node->GetValue("curveMode"));
  // An unknown animation curve becomes linear; a key keeps 0 so that Ease uses this one.
  if (curveMode == 0) curveMode = 1;
  if (CJsonNode* list = node->FindNode("key")) {
    keys.reserve(keys.size() + (size_t)list->m_lstNode.GetCount());
    POSITION pos = list->m_lstNode.GetHeadPosition();
    while (pos) {
      CJsonNode* k = list->m_lstNode.GetNext(pos);
      ParamKey key;
      key.time = k->GetInt("time", false, 0);
      key.value = k->GetDouble("value", false, 0);
      key.curveMode = CurveByName(k->GetValue("curveMode"));
      key.curvePeriod = (float)k->GetDouble("curvePeriod", false, 0);
      key.curveAmplitude = (float)k->GetDouble("curveAmplitude", false, 0);
      key.curveOvershoot = (float)k->GetDouble("curveOvershoot", false, 0);
      keys.push_back(key);
      // emplace keeps an existing entry, so among keys sharing a time the first in file order is
      // indexed.
      timeIndex.emplace(key.time, keys.size() - 1);
    }
  }
  if (!timeIndex.empty()) lastKeyTime = timeIndex.rbegin()->first;
}

int64_t ParamAnimation::WrapTime(int64_t t, int64_t duration) const {
  if (wrapMode == 1 && duration > 0) {
    // Example: last key 1000, offset -500, duration 3000 and length 200 give start 500 and end
    // 2500; t 700 maps to 500 + 200 % 200 = 500 and t 2600 to 500 + 100 = 600.
    int64_t end = std::max<int64_t>(duration + intervalEndOffset, 0);
    int64_t start = std::max<int64_t>((int64_t)lastKeyTime + intervalEndOffset, 0);
    if (t < start) return t;
    if (t > end) return start + (t - end);
    // Without a loop length there is nothing to loop.
    if (intervalLength <= 0) return t;
    return start + (t - start) % intervalLength;
  }
  if (wrapMode == 2 && duration > 0) {
    // Example: a last key at 999 gives period 1000, so t 2500 plays as 500.
    int64_t period = (int64_t)lastKeyTime + 1;
    if (period <= 0 || period > INT32_MAX) return t;
    return t % period;
  }
  return t;
}

double ParamAnimation::Ease(double a, double b, float x, const ParamKey& key) const {
  const double c = b - a;
  // A curve number outside 1..9 holds the start value.
  const int32_t curve = key.curveMode != 0 ? key.curveMode : curveMode;
  const double xd = x;
  switch (curve) {
    case 1:
      return a + c * xd;
    case 2:
      return a + c * xd * xd;
    case 3:
      return a + c * xd * (2 - xd);
    case 4:
      return a + c * xd * xd * xd;
    case 5: {
      double y = xd - 1;
      return a + c * (y * y * y + 1);
    }
    case 6: {
      if (xd < 0.5) return a + 4 * c * xd * xd * xd;
      double y = xd - 1;
      return a + c * (4 * y * y * y + 1);
    }
    case 7: {
      double s = (double)key.curveOvershoot * 1.525;
      double y = 2 * xd;
      if (y < 1) return a + (c / 2) * y * y * ((s + 1) * y - s);
      double z = y - 2;
      return a + (c / 2) * (z * z * ((s + 1) * z + s) + 2);
    }
    case 8: {
      float k = key.curveAmplitude * 7.5625f;
      if (xd < 0.36363636363636365) return a + c * (double)(k * x * x);
      if (xd < 0.7272727272727273) {
        float y = (float)(xd - 0.5454545454545454);
        return a + c * ((double)(k * y * y) + 0.75);
      }
      if (xd < 0.9090909090909091) {
        float y = (float)(xd - 0.8181818181818182);
        return a + c * ((double)(k * y * y) + 0.9375);
      }
      float y = (float)(xd - 0.9545454545454546);
      return a + c * ((double)(k * y * y) + 0.984375);
    }
    case 9:
      return a + c * std::sin(xd * 3.1415926 / 2);
    default:
      return a;
  }
}

double ParamAnimation::GetValue(int64_t t, int64_t duration) {
  int64_t wrapped = WrapTime(t, duration);
  const int32_t w = (int32_t)std::min<int64_t>(std::max<int64_t>(wrapped, INT32_MIN), INT32_MAX);
  // lower_bound finds the first key at or after the clamped time; the segment starts at the key
  // stored just before it in the list.
  auto found = timeIndex.lower_bound(w);
  // Past the last key the latest key's value holds; no keys give 0.
  if (found == timeIndex.end()) return timeIndex.empty() ? 0.0 : keys[timeIndex.rbegin()->second].value;
  size_t d = found->second;
  // Before the first key p equals d, so progress stays 1 and that key's value comes out. Example:
  // keys (0, 0) and (1000, 10), linear, time 250: progress 0.25, value 2.5.
  size_t p = d > 0 ? d - 1 : 0;
  const int64_t t0 = keys[p].time, t1 = keys[d].time;
  float progress = 1.0f;
  if (t0 != t1) progress = (float)((double)std::max<int64_t>((int64_t)w - t0, 0) / (double)(t1 - t0));
  return Ease(keys[p].value, keys[d].value, progress, keys[p]);
}

int32_t ParamAnimation::GetIntValue(int64_t time, int64_t duration) {
  double v = std::round(GetValue(time, duration));
  // NaN gives 0; values beyond the 32-bit range clamp to its ends.
  if (!(v >= (double)INT32_MIN)) return v != v ? 0 : INT32_MIN;
  if (v > (double)INT32_MAX) return INT32_MAX;
  return (int32_t)v;
}
