// A rule that ties a box to the laid-out text: four edge entries such as
// "cl-20:cr+20:cb-10:ct+10", each naming an edge or centre line of the text
// rectangle and an offset in scene pixels. The position of an entry picks
// the edge of the result (left, right, bottom, top).
#pragma once
#include <cstdint>
#include <vector>

class CaptionConstraint {
 public:
  // A text rectangle in output pixels from the output centre, y up.
  struct TextRect {
    float left, top, right, bottom;
  };
  // The result, in the same units.
  struct Box {
    float left, right, bottom, top;
  };

  CaptionConstraint(const char* rule, int32_t sceneWidth, int32_t sceneHeight);

  bool IsValid() const { return !edges.empty(); }
  Box Apply(const TextRect& text, float width, float height, float scale) const;

 private:
  struct Edge {
    int32_t code;
    float offset;
  };
  void parse();

  int32_t sceneWidth;
  int32_t sceneHeight;
  char spec[64] = {};
  std::vector<Edge> edges;
};
