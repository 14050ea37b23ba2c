// One-layer packages of the built-in kinds on a 1920x1080 RGBA testsrc2
// picture, each beside the ffmpeg filter doing the same job on the same
// picture: gaussianBlur (sigma 3) / gblur=sigma=3, basicCC contrast and
// saturation / eq, basicCC channel gains / colorchannelmixer, a 33-point
// identity lut / lut3d with the same table as a .cube file, vignette /
// vignette, sharpen / unsharp, and the chain gaussianBlur -> basicCC -> lut /
// gblur,eq,lut3d. Our side: ms per frame of the layers' Rend, with glFinish
// after each frame. ffmpeg: its own wall time (rtime) over the picture looped
// kLoops times through format=F,<filter>, less the same run through
// format=F alone, per frame, so only the filter counts. Median of the
// rounds with the spread (min .. max), and the ratio. Arguments: the count
// of rounds (at least 3), then optionally a text that picks the rows whose
// label holds it.
#include <GL/glew.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/QorRecords.h"
#include "effect/EffectLayer.h"
#include "effect/EffectLayerFactory.h"
#include "effect/EffectResource.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

constexpr int kW = 1920, kH = 1080;
constexpr int kFrames = 20;  // our frames per round
constexpr int kLoops = 60;   // ffmpeg frames per run

struct Case {
  const char* label;
  std::vector<std::pair<std::string, std::string>> layers;  // kind, parameter object
  std::string format;                                       // ffmpeg's working format
  std::string filter;                                       // ffmpeg filter chain
};

// ffmpeg's wall time in ms for kLoops frames of the raw picture through
// `vf`.
double FfmpegMs(const std::string& raw, const std::string& vf) {
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-hide_banner",
                                   "-loglevel",
                                   "info",
                                   "-nostats",
                                   "-benchmark",
                                   "-stream_loop",
                                   std::to_string(kLoops - 1),
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "rgba",
                                   "-s",
                                   "1920x1080",
                                   "-i",
                                   raw,
                                   "-vf",
                                   vf,
                                   "-f",
                                   "null",
                                   "-"};
  std::string out;
  if (velmo_test::RunProgram(args, &out, true) != 0) {
    fprintf(stderr, "ffmpeg failed (%s):\n%s\n", vf.c_str(), out.c_str());
    exit(1);
  }
  const double s = LastValue(out, "rtime=");
  if (s < 0) {
    fprintf(stderr, "no rtime in ffmpeg's output:\n%s\n", out.c_str());
    exit(1);
  }
  return s * 1000.0;
}

std::shared_ptr<qor_effect::EffectBaseLayer> MakeLayer(const std::string& kind, const std::string& json,
                                                       const std::string& folder) {
  cJSON* doc = cJSON_Parse(json.c_str());
  qor_effect::EffectLayerConfig c;
  c.node = doc;
  c.folder = folder;
  auto layer = CreateLayer(kind, c);
  cJSON_Delete(doc);
  if (!layer) {
    fprintf(stderr, "cannot make layer %s\n", kind.c_str());
    exit(1);
  }
  return layer;
}

std::pair<double, double> Spread(const std::vector<double>& v) {
  return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(3, argc > 1 ? atoi(argv[1]) : 3);
  const char* only = argc > 2 ? argv[2] : nullptr;  // rows whose label holds this text

  velmo_test::GLContext ctx(64, 64);
  if (!ctx.ok()) {
    fprintf(stderr, "no OpenGL 3.3 core context\n");
    return 1;
  }
  printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  qor_effect::EffectResourceManager::AddRef();

  velmo_test::TempDir dir;
  const std::string px = TestsrcRgba(dir.path(), kW, kH);
  if (px.empty()) return 1;
  const std::string raw = dir.file("frame.rgba");  // the same picture as a file for ffmpeg
  // The same identity table twice: a 33 x 33 tile strip for the layer, a
  // .cube file for lut3d.
  if (velmo_test::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "color=c=black:s=1089x33,format=rgb24,geq=r='mod(X,33)*255/32':g='Y*255/32':b='floor(X/"
                              "33)*255/32'",
                              "-frames:v", "1", dir.file("lut33.png")}) != 0) {
    fprintf(stderr, "cannot make the LUT picture\n");
    return 1;
  }
  std::string cube = "LUT_3D_SIZE 33\n";
  char line[64];
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        snprintf(line, sizeof line, "%.6f %.6f %.6f\n", r / 32.0, g / 32.0, b / 32.0);
        cube += line;
      }
  velmo_test::WriteFileText(dir.file("lut33.cube"), cube);
  const std::string lut3d = "lut3d=file=" + dir.file("lut33.cube");

  const std::string blur = "{\"radius\":{\"c\":\"3\"}}";
  const std::string eq = "{\"contrast\":{\"c\":\"1.2\"},\"saturation\":{\"c\":\"1.3\"}}";
  const std::string gains = "{\"redGain\":{\"c\":\"0.8\"},\"greenGain\":{\"c\":\"1.1\"},\"blueGain\":{\"c\":\"0.9\"}}";
  const std::string lut = "{\"dataFileName\":{\"c\":\"lut33.png\"}}";
  const std::vector<Case> cases = {
      {"gaussianBlur radius 3 / gblur=sigma=3", {{"gaussianBlur", blur}}, "gbrap", "gblur=sigma=3"},
      {"basicCC contrast, saturation / eq", {{"basicCC", eq}}, "yuva444p", "eq=contrast=1.2:saturation=1.3"},
      {"basicCC channel gains / colorchannelmixer",
       {{"basicCC", gains}},
       "rgba",
       "colorchannelmixer=rr=0.8:gg=1.1:bb=0.9"},
      {"lut 33-point identity / lut3d", {{"lut", lut}}, "rgba", lut3d},
      {"vignette / vignette", {{"vignette", "{}"}}, "gbrp", "vignette"},
      {"sharpen / unsharp", {{"sharpen", "{}"}}, "yuva444p", "unsharp"},
      {"gaussianBlur -> basicCC -> lut / gblur,eq,lut3d",
       {{"gaussianBlur", blur}, {"basicCC", eq}, {"lut", lut}},
       "gbrap",
       "gblur=sigma=3,eq=contrast=1.2:saturation=1.3," + lut3d},
  };

  GLuint input = velmo_test::MakeRgbaTexture(kW, kH, px.data(), GL_LINEAR);
  GLuint ping[2] = {velmo_test::MakeRgbaTexture(kW, kH, nullptr, GL_LINEAR),
                    velmo_test::MakeRgbaTexture(kW, kH, nullptr, GL_LINEAR)};
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glViewport(0, 0, kW, kH);

  printf(
      "Built-in layers on a 1920x1080 RGBA picture: %d frames per round (ffmpeg: %d), median of %d rounds "
      "(min .. max)\n",
      kFrames, kLoops, rounds);
  printf("  %-48s %22s %22s %22s\n", "layer / ffmpeg anchor", "ours ms/frame", "ffmpeg ms/frame", "ratio");
  bool allMet = true;
  for (const Case& c : cases) {
    if (only && !std::strstr(c.label, only)) continue;
    std::vector<std::shared_ptr<qor_effect::EffectBaseLayer>> layers;
    for (const auto& l : c.layers) layers.push_back(MakeLayer(l.first, l.second, dir.path()));
    auto renderFrames = [&](int n) {
      for (int i = 0; i < n; ++i) {
        qor_effect::EffectRenderParam param;
        param.time = i * 40;
        GLuint in = input;
        for (size_t k = 0; k < layers.size(); ++k) {
          qorRenderFrame frame;
          frame.inTexture = in;
          frame.targetTexture = ping[k % 2];
          frame.width = kW;
          frame.height = kH;
          frame.targetFbo = fbo;
          qor_effect::EffectLayerRendInfo info;
          layers[k]->Rend(&frame, &param, &info);
          in = ping[k % 2];
        }
        glFinish();  // the frame is complete, as before a read-back
      }
    };
    renderFrames(2);  // warm: programs, pool, LUT upload
    const std::string base = "format=" + c.format;
    std::vector<double> ours, ff, ratio;
    for (int r = 0; r < rounds; ++r) {
      const double t0 = NowMs();
      renderFrames(kFrames);
      const double oursMs = (NowMs() - t0) / kFrames;
      const double with = FfmpegMs(raw, base + "," + c.filter), without = FfmpegMs(raw, base);
      const double ffMs = std::max(0.001, (with - without) / kLoops);
      ours.push_back(oursMs);
      ff.push_back(ffMs);
      ratio.push_back(oursMs / ffMs);
    }
    const auto so = Spread(ours), sf = Spread(ff), sr = Spread(ratio);
    const double med = Median(ratio);
    allMet = allMet && med <= 1.0;
    char a[64], b[64], d[64];
    snprintf(a, sizeof a, "%.2f (%.2f .. %.2f)", Median(ours), so.first, so.second);
    snprintf(b, sizeof b, "%.2f (%.2f .. %.2f)", Median(ff), sf.first, sf.second);
    snprintf(d, sizeof d, "%.2fx (%.2f .. %.2f)", med, sr.first, sr.second);
    printf("  %-48s %22s %22s %22s\n", c.label, a, b, d);
  }
  printf("  target <= 1.0x on every row: %s\n", allMet ? "met" : "NOT met");

  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &input);
  glDeleteTextures(2, ping);
  qor_effect::EffectResourceManager::Release();
  return 0;
}
