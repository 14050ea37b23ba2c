// Layers of the built-in kinds made through the factory from JSON texts,
// drawn once on 64 x 36 frames, with their programs' uniforms read back and
// materials made by the ffmpeg tool in a temporary package folder.
#pragma once
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseOpengl.h"
#include "effect/EffectLayer.h"
#include "effect/EffectLayerFactory.h"
#include "effect/EffectLayerKinds.h"
#include "effect/EffectTestUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace effect_test {

// Answers GLIsSoftwareRenderer with `mode` (1 true, 0 false) for a scope;
// the context is asked again after it.
struct SoftwareRendererOverride {
  explicit SoftwareRendererOverride(int mode) { GLSetSoftwareRendererOverride(mode); }
  ~SoftwareRendererOverride() { GLSetSoftwareRendererOverride(-1); }
  SoftwareRendererOverride(const SoftwareRendererOverride&) = delete;
  SoftwareRendererOverride& operator=(const SoftwareRendererOverride&) = delete;
};

inline qor_effect::EffectRenderParam Param(int32_t timeMs = 0, float progress = 0.0f, bool byProgress = false) {
  qor_effect::EffectRenderParam p;
  p.time = p.unstretchedTime = timeMs;
  p.duration = 10000;
  p.progress = progress;
  p.runByFactor = byProgress;
  return p;
}

inline GLuint ProgramOf(qor_effect::EffectBaseLayer& layer) {
  return layer.GetLayerProgram() ? layer.GetLayerProgram()->GetProgram() : 0;
}
inline GLint Loc(qor_effect::EffectBaseLayer& layer, const std::string& name) {
  return glGetUniformLocation(ProgramOf(layer), name.c_str());
}
inline float Float(qor_effect::EffectBaseLayer& layer, const std::string& name) {
  float v = NAN;
  const GLint loc = Loc(layer, name);
  if (loc >= 0) glGetUniformfv(ProgramOf(layer), loc, &v);
  return v;
}
inline int Int(qor_effect::EffectBaseLayer& layer, const std::string& name) {
  int v = -12345;
  const GLint loc = Loc(layer, name);
  if (loc >= 0) glGetUniformiv(ProgramOf(layer), loc, &v);
  return v;
}
inline std::vector<float> Vec4(qor_effect::EffectBaseLayer& layer, const std::string& name) {
  std::vector<float> v(4, NAN);
  const GLint loc = Loc(layer, name);
  if (loc >= 0) glGetUniformfv(ProgramOf(layer), loc, v.data());
  return v;
}
// The texture bound to GL_TEXTURE0 + unit.
inline GLuint BoundOn(int unit) {
  GLint t = 0;
  glActiveTexture(GL_TEXTURE0 + unit);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &t);
  glActiveTexture(GL_TEXTURE0);
  return (GLuint)t;
}

class LayerKindsTest : public GLTest {
 protected:
  static constexpr int W = 64, H = 36;

  // A layer of `kind` from the parameter object `json` (null: none).
  std::shared_ptr<qor_effect::EffectBaseLayer> Make(const std::string& kind, const char* json) {
    cJSON* doc = json ? cJSON_Parse(json) : nullptr;
    if (json) {
      EXPECT_NE(doc, nullptr) << json;
    }
    qor_effect::EffectLayerConfig c;
    c.node = doc;
    c.folder = dir_.path();
    auto layer = CreateLayer(kind, c);
    cJSON_Delete(doc);
    return layer;
  }

  // A linear-filtered texture of the picture, as the engine's pictures are.
  GLuint Picture(const Pixels& px, int w = W, int h = H) {
    GLuint t = velmo_test::MakeRgbaTexture(w, h, px.data(), GL_LINEAR);
    textures_.push_back(t);
    return t;
  }

  // One Rend of `layer` from `in` into a fresh target; the target's bytes.
  Pixels Rend(qor_effect::EffectBaseLayer& layer, GLuint in, qor_effect::EffectRenderParam param = Param(),
              qor_effect::EffectLayerRendInfo info = qor_effect::EffectLayerRendInfo(), int w = W, int h = H,
              GLuint* target = nullptr) {
    GLuint out = Texture(w, h);
    qorRenderFrame f = Frame(in, out, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, f.targetFbo);
    EXPECT_EQ(layer.Rend(&f, &param, &info), 0);
    if (target) *target = out;
    return ReadTexture(out, w, h);
  }
  Pixels Rend(qor_effect::EffectBaseLayer& layer, const Pixels& src, qor_effect::EffectRenderParam param = Param()) {
    return Rend(layer, Picture(src), param);
  }

  // Runs ffmpeg quietly; true on success.
  static bool Ffmpeg(std::vector<std::string> args) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return velmo_test::RunProgram(argv) == 0;
  }
  // `count` pictures 00.png, 01.png ... in `folder` (below the package),
  // picture i a solid grey of level 20 * i.
  void MakeGreySequence(const std::string& folder, int count, int w = 8, int h = 8) {
    velmo_test::RunProgram({"mkdir", "-p", dir_.file(folder)});
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i",
                        "color=c=black:s=" + std::to_string(w) + "x" + std::to_string(h) +
                            ":r=20,format=rgb24,geq=r='N*20':g='N*20':b='N*20'",
                        "-frames:v", std::to_string(count), "-start_number", "0", dir_.file(folder) + "/%02d.png"}));
  }
  // An identity LUT strip of n tiles of n x n at `name` in the package.
  void MakeIdentityLut(const std::string& name, int n) {
    const std::string last = std::to_string(n - 1);
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i",
                        "color=c=black:s=" + std::to_string(n * n) + "x" + std::to_string(n) +
                            ",format=rgb24,geq=r='mod(X," + std::to_string(n) + ")*255/" + last + "':g='Y*255/" + last +
                            "':b='floor(X/" + std::to_string(n) + ")*255/" + last + "'",
                        "-frames:v", "1", dir_.file(name)}));
  }

  velmo_test::TempDir dir_;
};

// A checkerboard of `cell`-pixel squares, black and white.
inline Pixels Checker(int w, int h, int cell) {
  Pixels px((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[((size_t)y * w + x) * 4];
      const uint8_t v = ((x / cell + y / cell) % 2) ? 255 : 0;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return px;
}

// Variance of the red channel.
inline double Variance(const Pixels& px) {
  double sum = 0, sq = 0;
  const size_t n = px.size() / 4;
  for (size_t i = 0; i < n; ++i) {
    sum += px[i * 4];
    sq += (double)px[i * 4] * px[i * 4];
  }
  return sq / n - (sum / n) * (sum / n);
}

}  // namespace effect_test
