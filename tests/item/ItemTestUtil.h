// Helpers shared by the item tests.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace item_test {

// The native floats of a raw file (as ffmpeg writes f32le); empty when the
// file cannot be read.
inline std::vector<float> ReadFloats(const std::string& path) {
  std::vector<float> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  float buf[1024];
  size_t n;
  while ((n = std::fread(buf, sizeof(float), 1024, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

}  // namespace item_test
