/*
 * Parses a colon-separated caption constraint rule into exactly four edge entries, then maps a
 * laid-out text rectangle to a box through them. The constructor parses once. Apply turns each
 * entry's offset from scene pixels into output pixels and writes the result into the left, right,
 * bottom and top slots in entry order.
 */
#include "subtitle/CaptionConstraint.h"

#include <charconv>
#include <cstring>

namespace {

// Codes follow the table order: "cl" 1, "cr" 2, "chc" 3, "ct" 4, "cb" 5, "cvc" 6. Any other name
// gives 0, and parse skips it.
int32_t EdgeCode(const char* name) {
  static const char* const kNames[] = {"cl", "cr", "chc", "ct", "cb", "cvc"};
  for (int32_t i = 0; i < 6; ++i)
    if (strcmp(name, kNames[i]) == 0) return i + 1;
  return 0;
}

}  // namespace

CaptionConstraint::CaptionConstraint(const char* rule, int32_t width, int32_t height)
    : sceneWidth(width), sceneHeight(height) {
  if (rule && *rule) {
    // The rule is cut to 63 characters. spec starts zeroed, so the copy always keeps a terminator.
    strncpy(spec, rule, sizeof(spec) - 1);
    parse();
  }
}

void CaptionConstraint::parse() {
  char copy[sizeof(spec)];
  // strtok_r writes terminators into what it splits, so it works on a copy and spec stays whole.
  memcpy(copy, spec, sizeof(spec));
  char* state = nullptr;
  for (char* token = strtok_r(copy, ":", &state); token && edges.size() < 4; token = strtok_r(nullptr, ":", &state)) {
    // '-' is looked for first and stays part of the number, since from_chars takes a leading minus
    // but not a plus: "cl-20" gives -20 and "cr+20" gives 20.
    char* sign = strchr(token, '-');
    if (!sign) sign = strchr(token, '+');
    float offset = 0;
    if (sign) {
      // Decimal with '.' whatever the locale; a lone sign reads as 0.
      const char* v = sign[0] == '+' ? sign + 1 : sign;
      if (std::from_chars(v, v + strlen(v), offset).ec != std::errc()) offset = 0;
      *sign = 0;
    }
    int32_t code = EdgeCode(token);
    if (code == 0) continue;
    edges.push_back({code, offset});
  }
  // Anything other than exactly four known entries leaves no edges. IsValid is then false and
  // Apply returns the text rectangle unchanged.
  if (edges.size() != 4) edges.clear();
}

CaptionConstraint::Box CaptionConstraint::Apply(const TextRect& t, float width, float height, float scale) const {
  Box r{t.left, t.right, t.bottom, t.top};
  if (edges.size() != 4) return r;
  float* out[4] = {&r.left, &r.right, &r.bottom, &r.top};
  for (size_t i = 0; i < 4; ++i) {
    // Offsets scale from scene to output pixels: 20 in a 1920-wide scene on a 1280-wide output at
    // scale 1 gives 13.33.
    const float dx = edges[i].offset / (float)sceneWidth * width * scale;
    const float dy = edges[i].offset / (float)sceneHeight * height * scale;
    // The entry's position picks the slot and its code picks the source line, so a vertical code
    // in the first entry still writes the left slot.
    switch (edges[i].code) {
      case 1:
        *out[i] = t.left + dx;
        break;
      case 2:
        *out[i] = t.right + dx;
        break;
      case 3:
        *out[i] = (t.left + t.right) / 2 + dx;
        break;
      case 4:
        *out[i] = t.top + dy;
        break;
      case 5:
        *out[i] = t.bottom + dy;
        break;
      case 6:
        *out[i] = (t.bottom + t.top) / 2 + dy;
        break;
    }
  }
  return r;
}
