// One-layer packages of the built-in kinds on a 1920x1080 RGBA testsrc2
// picture, each beside the ffmpeg filter doing the same job on the same
// picture: gaussianBlur (sigma 3) / gblur=sigma=3, basicCC contrast and
// saturation / eq, basicCC channel gains / colorchannelmixer, a 33-point
// identity lut / lut3d with the same table as a .cube file, vignette /
// vignette, sharpen / unsharp, and the chain gaussianBlur -> basicCC -> lut /
// gblur,eq,lut3d. Our side: ms per frame of the layers' Rend, with glFinish
// after each frame, in wall time and in processor time of the whole process
// (the software rasteriser's threads and the blur's workers included).
// ffmpeg: its own wall time (rtime) and processor time (utime + stime) over
// the picture looped kLoops times through format=F,<filter>, less the same
// run through format=F alone, per frame, so only the filter counts. Median
// of the rounds with the spread (min .. max), and the ratios. On a context
// that draws on the processor the blur rows run again with the GPU's path
// forced ("GPU path"), beside the path taken there. Arguments: the count of
// rounds (at least 3), then optionally a text that picks the rows whose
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

#include <time.h>

#include "core/BaseOpengl.h"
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
  int softwareOverride = -1;                                // GLSetSoftwareRendererOverride for the row
};

// Processor time of the whole process (every thread) in ms.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

struct FfmpegTimes {
  double wallMs, cpuMs;
};

// ffmpeg's wall and processor times in ms for kLoops frames of the raw
// picture through `vf`.
FfmpegTimes FfmpegMs(const std::string& raw, const std::string& vf) {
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
  const double s = LastValue(out, "rtime="), u = LastValue(out, "utime="), k = LastValue(out, "stime=");
  if (s < 0 || u < 0 || k < 0) {
    fprintf(stderr, "no rtime, utime or stime in ffmpeg's output:\n%s\n", out.c_str());
    exit(1);
  }
  return {s * 1000.0, (u + k) * 1000.0};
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
  const bool software = GLIsSoftwareRenderer();
  std::vector<Case> cases = {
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
  if (software) {
    const std::vector<Case> gpu = {cases[0], cases.back()};
    for (Case c : gpu) {
      c.label = c.layers.size() == 1 ? "gaussianBlur radius 3, GPU path / gblur"
                                     : "gaussianBlur -> CC -> lut, GPU path / chain";
      c.softwareOverride = 0;
      cases.push_back(c);
    }
  }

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
  printf("  %-48s %22s %22s %22s %22s %22s %22s\n", "layer / ffmpeg anchor", "ours ms/frame", "ours CPU ms/frame",
         "ffmpeg ms/frame", "ffmpeg CPU ms/frame", "ratio", "CPU ratio");
  bool allMet = true, cpuMet = true;
  for (const Case& c : cases) {
    if (only && !std::strstr(c.label, only)) continue;
    std::vector<std::shared_ptr<qor_effect::EffectBaseLayer>> layers;
    for (const auto& l : c.layers) layers.push_back(MakeLayer(l.first, l.second, dir.path()));
    GLSetSoftwareRendererOverride(c.softwareOverride);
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
    std::vector<double> ours, oursCpu, ff, ffCpu, ratio, cpuRatio;
    for (int r = 0; r < rounds; ++r) {
      const double t0 = NowMs(), c0 = CpuMs();
      renderFrames(kFrames);
      const double oursMs = (NowMs() - t0) / kFrames, oursCpuMs = (CpuMs() - c0) / kFrames;
      const FfmpegTimes with = FfmpegMs(raw, base + "," + c.filter), without = FfmpegMs(raw, base);
      const double ffMs = std::max(0.001, (with.wallMs - without.wallMs) / kLoops);
      const double ffCpuMs = std::max(0.001, (with.cpuMs - without.cpuMs) / kLoops);
      ours.push_back(oursMs);
      oursCpu.push_back(oursCpuMs);
      ff.push_back(ffMs);
      ffCpu.push_back(ffCpuMs);
      ratio.push_back(oursMs / ffMs);
      cpuRatio.push_back(oursCpuMs / ffCpuMs);
    }
    GLSetSoftwareRendererOverride(-1);
    const double med = Median(ratio);
    allMet = allMet && med <= 1.0;
    cpuMet = cpuMet && Median(cpuRatio) <= 2.0;
    auto cell = [](const std::vector<double>& v, const char* unit) {
      const auto s = Spread(v);
      char text[64];
      snprintf(text, sizeof text, "%.2f%s (%.2f .. %.2f)", Median(v), unit, s.first, s.second);
      return std::string(text);
    };
    printf("  %-48s %22s %22s %22s %22s %22s %22s\n", c.label, cell(ours, "").c_str(), cell(oursCpu, "").c_str(),
           cell(ff, "").c_str(), cell(ffCpu, "").c_str(), cell(ratio, "x").c_str(), cell(cpuRatio, "x").c_str());
  }
  printf("  target <= 1.0x on every row: %s\n", allMet ? "met" : "NOT met");
  printf("  processor time <= 2.0x ffmpeg's on every row: %s\n", cpuMet ? "met" : "NOT met");

  if (software && (!only || std::strstr("gaussianBlur", only))) {
    // The blur's two paths on the same picture, level by level.
    auto blurred = [&](int mode) {
      GLSetSoftwareRendererOverride(mode);
      auto layer = MakeLayer("gaussianBlur", blur, dir.path());
      qor_effect::EffectRenderParam param;
      qorRenderFrame frame;
      frame.inTexture = input;
      frame.targetTexture = ping[0];
      frame.width = kW;
      frame.height = kH;
      frame.targetFbo = fbo;
      qor_effect::EffectLayerRendInfo info;
      layer->Rend(&frame, &param, &info);
      GLSetSoftwareRendererOverride(-1);
      std::vector<uint8_t> px((size_t)kW * kH * 4);
      glBindTexture(GL_TEXTURE_2D, ping[0]);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      glBindTexture(GL_TEXTURE_2D, 0);
      return px;
    };
    const std::vector<uint8_t> cpu = blurred(1), gpu = blurred(0);
    size_t differ = 0;
    int most = 0;
    for (size_t i = 0; i < cpu.size(); ++i) {
      const int d = std::abs((int)cpu[i] - (int)gpu[i]);
      differ += d != 0;
      most = std::max(most, d);
    }
    printf("  gaussianBlur radius 3, plain code against the GPU path: %zu of %zu levels differ, by at most %d\n",
           differ, cpu.size(), most);
  }

  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &input);
  glDeleteTextures(2, ping);
  qor_effect::EffectResourceManager::Release();
  return 0;
}
