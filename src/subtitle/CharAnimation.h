// Per-character animation of a text style: a selector (first index and
// period) that picks glyphs, and the transform parameters it drives, each a
// constant or a ParamAnimation. RandomList is the repeatable random order in
// which the glyphs of a line start their animation.
#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "subtitle/ParamAnimation.h"

class CJsonNode;

class CharAnimation {
 public:
  struct ParamDetail {
    ParamDetail() = default;
    ~ParamDetail() { delete animation; }
    ParamDetail(const ParamDetail&) = delete;
    ParamDetail& operator=(const ParamDetail&) = delete;

    int32_t anchorMode = 0;
    float value = 0;
    std::string text;
    ParamAnimation* animation = nullptr;  // owned
  };

  // Anchor mode by name: "charCenter" 0, "charTop" 1, "charBottom" 2,
  // "charLeft" 3, "charRight" 4; others 0.
  static int32_t AnchorByName(const char* name);

  // Reads one element of a style's "charAnimation" list.
  explicit CharAnimation(const CJsonNode* node);

  int GetFirstIndex() const { return firstIndex; }
  int GetPeriod() const { return period; }
  // Glyphs firstIndex, firstIndex + period, ...; a period of 0 or below
  // selects no glyph.
  bool Accepts(int index) const;
  int GetAnchorMode(const std::string& name) const;
  // Absent: the default; a constant: its value; animated: the animation's
  // value at the time.
  float GetValue(const std::string& name, int64_t time, float def, int64_t duration) const;

 private:
  void readTransform(const CJsonNode* effect);

  int32_t firstIndex = 0;
  int32_t period = 1;
  std::unordered_map<std::string, std::shared_ptr<ParamDetail>> params;
};

class RandomList {
 public:
  RandomList() = default;
  RandomList(const RandomList&) = default;
  RandomList& operator=(const RandomList&) = default;
  virtual ~RandomList() {}

  // count indexes 0 .. count-1 to draw, in an order fixed by the seed.
  void Reset(int count, int seed);
  // The next index, or -1 when all have been drawn.
  int Next();
  int GetSeed() const { return seed; }
  int GetSize() const { return (int)indexes.size(); }

 private:
  std::mt19937 engine;
  std::vector<int32_t> indexes;
  int32_t remaining = 0;
  int32_t seed = -1;
};
