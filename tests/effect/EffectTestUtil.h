// Shared pieces of the effect tests: a GL 3.3 core context per test with the
// engine's shared services counted in (so that the program cache and the
// texture pool are emptied, in that context, when the test ends), textures
// made from and read back into memory, frames, and packages written into a
// temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/QorRecords.h"
#include "effect/EffectResource.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace effect_test {

using Pixels = std::vector<uint8_t>;

// A context for the test and one count on the engine's shared services.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_.reset(new velmo_test::GLContext(64, 64));
    ASSERT_TRUE(gl_->ok());
    qor_effect::EffectResourceManager::AddRef();
  }
  void TearDown() override {
    // No draw of the test left a GL error behind.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    for (GLuint t : textures_) glDeleteTextures(1, &t);
    for (GLuint f : fbos_) glDeleteFramebuffers(1, &f);
    textures_.clear();
    fbos_.clear();
    qor_effect::EffectResourceManager::Release();
    gl_.reset();
  }

  // A texture of w x h from RGBA bytes in memory order (null: storage only).
  GLuint Texture(int w, int h, const Pixels* px = nullptr) {
    GLuint t = velmo_test::MakeRgbaTexture(w, h, px ? px->data() : nullptr, GL_NEAREST);
    textures_.push_back(t);
    return t;
  }
  GLuint Framebuffer() {
    GLuint f = 0;
    glGenFramebuffers(1, &f);
    fbos_.push_back(f);
    return f;
  }
  // A frame from `in` into `target` through a framebuffer of the test, with
  // the viewport set to the frame.
  qorRenderFrame Frame(GLuint in, GLuint target, int w, int h) {
    qorRenderFrame f;
    f.inTexture = in;
    f.targetTexture = target;
    f.width = w;
    f.height = h;
    f.targetFbo = Framebuffer();
    glViewport(0, 0, w, h);
    return f;
  }

  std::unique_ptr<velmo_test::GLContext> gl_;
  std::vector<GLuint> textures_, fbos_;
};

// The texture's bytes in memory order.
inline Pixels ReadTexture(GLuint tex, int w, int h) {
  GLint prevFbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prevFbo);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  Pixels px((size_t)w * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)prevFbo);
  glDeleteFramebuffers(1, &fbo);
  return px;
}

inline const uint8_t* At(const Pixels& px, int w, int x, int y) { return &px[((size_t)y * w + x) * 4]; }

// A solid picture.
inline Pixels Solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Pixels px((size_t)w * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return px;
}

// Four quadrants (in memory rows): top-left red, top-right green,
// bottom-left blue, bottom-right white; alpha `a`.
inline Pixels Quadrants(int w, int h, uint8_t a = 255) {
  Pixels px((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[((size_t)y * w + x) * 4];
      const bool right = x >= w / 2, bottom = y >= h / 2;
      p[0] = (!bottom && !right) || (bottom && right) ? 255 : 0;
      p[1] = (!bottom && right) || (bottom && right) ? 255 : 0;
      p[2] = bottom ? 255 : 0;
      p[3] = a;
    }
  return px;
}

// Every channel of the two pictures within `tol`.
inline ::testing::AssertionResult Near(const Pixels& a, const Pixels& b, int tol = 2) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < a.size(); ++i)
    if (std::abs((int)a[i] - (int)b[i]) > tol)
      return ::testing::AssertionFailure() << "byte " << i << " (pixel " << i / 4 << " channel " << i % 4
                                           << "): " << (int)a[i] << " vs " << (int)b[i];
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult PixelNear(const uint8_t* p, int r, int g, int b, int a, int tol = 2) {
  const int want[4] = {r, g, b, a};
  for (int i = 0; i < 4; ++i)
    if (std::abs((int)p[i] - want[i]) > tol)
      return ::testing::AssertionFailure() << "got (" << (int)p[0] << "," << (int)p[1] << "," << (int)p[2] << ","
                                           << (int)p[3] << ") want (" << r << "," << g << "," << b << "," << a << ")";
  return ::testing::AssertionSuccess();
}

// A package folder: config.json with `type` and the description `body`
// (members after "type", without braces; may be empty).
inline void WritePackage(const velmo_test::TempDir& dir, const std::string& type, const std::string& body) {
  std::string text = "{\"type\":\"" + type + "\"";
  if (!body.empty()) text += "," + body;
  text += "}";
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("config.json"), text));
}

}  // namespace effect_test
