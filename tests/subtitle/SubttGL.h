// Helpers of the subtitle effect tests: a target texture with its own
// framebuffer, solid PNG sequences made with the ffmpeg tool, and JSON nodes.
#pragma once
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/TestGL.h"
#include "core/RellJson.h"

namespace subtt_test {

// An RGBA texture of w x h attached to its own framebuffer (left bound).
struct Target {
  GLuint tex = 0, fbo = 0;
  int w = 0, h = 0;
  Target(int width, int height, const std::vector<uint8_t>& fill = {}) : w(width), h(height) {
    tex = velmo_test::MakeRgbaTexture(w, h, fill.empty() ? nullptr : fill.data(), GL_LINEAR);
    glGenFramebuffers(1, &fbo);
    Bind();
    if (fill.empty()) {
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
    }
  }
  ~Target() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  void Bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  }
  // All pixels, row 0 at the bottom (GL order).
  std::vector<uint8_t> Read() const {
    Bind();
    std::vector<uint8_t> px((size_t)w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  // One pixel, y from the bottom.
  std::vector<int> At(int x, int y) const {
    std::vector<uint8_t> px = Read();
    const uint8_t* p = &px[((size_t)y * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// A solid RGBA picture of w x h.
inline std::vector<uint8_t> Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return px;
}

// A solid grey PNG of 8 x 8 in the fixture folder; returns its file name.
inline std::string GreyPng(const std::string& prefix, int level) {
  char colour[16];
  std::snprintf(colour, sizeof colour, "0x%02X%02X%02X", level, level, level);
  const std::string name = prefix + std::to_string(level) + ".png";
  velmo_test::MakeMedia(name, {"-f", "lavfi", "-i", std::string("color=c=") + colour + ":s=8x8", "-frames:v", "1",
                               "-c:v", "png", "-pix_fmt", "rgb24"});
  return name;
}

// The comma-separated names of `n` grey frames: frame i has level levels[i].
inline std::string GreySequence(const std::string& prefix, const std::vector<int>& levels) {
  std::string names;
  for (int level : levels) names += (names.empty() ? "" : ",") + GreyPng(prefix, level);
  return names;
}

// The fixture folder without its trailing slash.
inline std::string FixtureFolder() {
  std::string dir = velmo_test::FixtureDir();
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

struct Json {
  CRellJson doc;
  explicit Json(const std::string& text) { EXPECT_EQ(doc.Parse(text.c_str(), (int32_t)text.size()), 0) << text; }
  CJsonNode* root() { return doc.GetRoot(); }
};

}  // namespace subtt_test
