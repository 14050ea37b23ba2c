// Runs track descriptions through the track renderer on pictures of the
// test (the module's clear colour, opaque black, for the layer passes).
#pragma once
#include <memory>
#include <string>

#include "effect/EffectTestUtil.h"
#include "effect/EffectTracksRnd.h"
#include "effect/EffectTools.h"
#include "support/TempDir.h"

namespace effect_test {

class TracksTest : public GLTest {
 protected:
  // The renderer for `description`; *result gets Init's result.
  std::shared_ptr<qor_effect::EffectTracksRnd> Make(const std::string& description, int32_t* result = nullptr) {
    qor_effect::EffectRndConfig config;
    config.description = description;
    config.folder = dir_.path();
    config.clearColor[3] = 1.0f;
    auto r = std::make_shared<qor_effect::EffectTracksRnd>();
    const int32_t res = r->Init(config);
    if (result) *result = res;
    return r;
  }

  struct Run {
    Pixels out;
    int32_t result = 0;
  };
  // Draws one frame of `src` (and `second` through RendTracks) into a
  // transparent target and reads it back.
  Run Draw(qor_effect::EffectTracksRnd& r, const Pixels& src, int w, int h, qor_effect::EffectRenderParam param,
           const Pixels* second = nullptr, RECTF video = RECTF()) {
    GLuint in = Texture(w, h, &src), out = Texture(w, h);
    qorRenderFrame f = Frame(in, out, w, h);
    f.dstRect = video;
    Run run;
    if (second) {
      GLuint in2 = Texture(w, h, second);
      qorRenderFrame f2 = f;
      f2.inTexture = in2;
      run.result = r.RendTracks(&f, &f2, &param);
    } else {
      run.result = r.Rend(&f, &param);
    }
    run.out = ReadTexture(out, w, h);
    return run;
  }

  // A frame record for `w` x `h` at `time` of a `duration` ms item.
  static qor_effect::EffectRenderParam Param(int w, int h, int32_t time = 0, int32_t duration = 1000,
                                             float intensity = 1.0f) {
    qor_effect::EffectRenderParam p;
    p.time = p.unstretchedTime = time;
    p.duration = duration;
    p.progress = duration ? std::min(1.0f, std::max(0.0f, (float)time / duration)) : 0.0f;
    p.intensity = intensity;
    p.aspect = EffectTools::GetClosestRatio(w, h, false);
    return p;
  }

  velmo_test::TempDir dir_;
};

}  // namespace effect_test
