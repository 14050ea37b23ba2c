// The colour module on a 1080p frame (every value set: colour pass,
// sharpening pass and the copy, glFinish after each frame) beside the same
// kind of work in FFmpeg's filters: ffmpeg -benchmark running
// eq=contrast=1.1:saturation=1.2,unsharp over 10 s of 1080p25 testsrc2, per
// frame, less the same run without the filters. Both sides use every core
// (the GL driver's threads, FFmpeg's filter threads). Median of the rounds,
// with the spread.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/QorRecords.h"
#include "core/Result.h"
#include "render/ColorRnd.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

constexpr int kW = 1920, kH = 1080;
constexpr int kFfFrames = 250;  // 10 s at 25 fps

// ffmpeg's own wall time (rtime, without process start) for the run, in ms.
double FfmpegMs(bool filters, double* cpuMs = nullptr) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=10"};
  if (filters) {
    args.push_back("-vf");
    args.push_back("eq=contrast=1.1:saturation=1.2,unsharp");
  }
  for (const char* a : {"-f", "null", "-"}) args.push_back(a);
  std::string log;
  const double ms = FfmpegRtimeMs(args, &log);
  if (ms < 0) {
    fprintf(stderr, "ffmpeg failed or printed no rtime:\n%s\n", log.c_str());
    exit(1);
  }
  if (cpuMs) *cpuMs = FfmpegCpuMs(log);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(3, argc > 1 ? atoi(argv[1]) : 5);
  const int frames = std::max(10, argc > 2 ? atoi(argv[2]) : 100);

  velmo_test::GLContext ctx(64, 64);
  if (!ctx.ok()) {
    fprintf(stderr, "no OpenGL 3.3 core context\n");
    return 1;
  }
  printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  // A picture with structure everywhere, so that nothing is uniform.
  std::vector<unsigned char> px((size_t)kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = &px[((size_t)y * kW + x) * 4];
      p[0] = (unsigned char)(x * 3 + y);
      p[1] = (unsigned char)(x + y * 5);
      p[2] = (unsigned char)((x ^ y) * 7);
      p[3] = 255;
    }
  GLuint input = velmo_test::MakeRgbaTexture(kW, kH, px.data(), GL_LINEAR);
  GLuint target = velmo_test::MakeRgbaTexture(kW, kH, nullptr, GL_LINEAR);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);

  qorRndModule rec;
  if (qorCreateColorRnd(&rec, nullptr) != qor::kOk || rec.Init(rec.handle, 0, nullptr) != qor::kOk) {
    fprintf(stderr, "cannot create the colour module\n");
    return 1;
  }
  qorRenderFrame frame;
  frame.inTexture = input;
  frame.width = kW;
  frame.height = kH;
  frame.pixKind = QOR_FRAME_KIND_COMPOSED;
  frame.viewport[2] = kW;
  frame.viewport[3] = kH;
  frame.targetTexture = target;
  frame.targetFbo = fbo;
  qorColorParam block{};
  block.kind = 1;
  block.Temp = 20;
  block.Hue = 10;
  block.Bright = 10;
  block.Contrast = 10;
  block.HighLight = 15;
  block.Shadow = 15;
  block.Saturation = 20;
  block.Sharpness = 50;
  block.Vignette = 30;

  auto renderFrames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      qorRenderFrame copy = frame;
      if (rec.Rend(rec.handle, &copy, &block) != qor::kOk) {
        fprintf(stderr, "colour Rend failed\n");
        exit(1);
      }
      glFinish();
    }
  };
  renderFrames(5);  // warm: programs, storage, driver shader variants
  FfmpegMs(true);   // warm the tool and its libraries

  std::vector<double> ours, ff, ratio, oursCpu, ffCpu, cpuRatio;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = NowMs(), c0 = ProcessCpuMs();
    renderFrames(frames);
    const double oursMs = (NowMs() - t0) / frames, oursCpuMs = (ProcessCpuMs() - c0) / frames;
    double withCpu = 0, withoutCpu = 0;
    const double with = FfmpegMs(true, &withCpu), without = FfmpegMs(false, &withoutCpu);
    const double ffMs = (with - without) / kFfFrames, ffCpuMs = (withCpu - withoutCpu) / kFfFrames;
    ours.push_back(oursMs);
    ff.push_back(ffMs);
    ratio.push_back(oursMs / ffMs);
    oursCpu.push_back(oursCpuMs);
    ffCpu.push_back(ffCpuMs);
    cpuRatio.push_back(oursCpuMs / std::max(0.001, ffCpuMs));
  }

  auto spread = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  };
  const auto so = spread(ours), sf = spread(ff), sr = spread(ratio);
  printf("Colour correction of a 1920x1080 frame, median of %d rounds (min .. max)\n", rounds);
  printf("  %-60s %7.2f ms/frame (%.2f .. %.2f)\n", "colour module: colour + sharpen + copy, glFinish", Median(ours),
         so.first, so.second);
  printf("  %-60s %7.2f ms/frame (%.2f .. %.2f)\n", "ffmpeg eq=contrast=1.1:saturation=1.2,unsharp less no -vf",
         Median(ff), sf.first, sf.second);
  const double med = Median(ratio);
  printf("  ratio colour module / ffmpeg: %.2fx (%.2f .. %.2f)   (target <= 1.0x: %s)\n", med, sr.first, sr.second,
         med <= 1.0 ? "met" : "NOT met");
  const auto sc = spread(oursCpu), sfc = spread(ffCpu), scr = spread(cpuRatio);
  const double cpuMed = Median(cpuRatio);
  printf(
      "  processor time (all threads) ms/frame: colour module %.2f (%.2f .. %.2f), ffmpeg %.2f (%.2f .. %.2f), "
      "ratio %.2fx (%.2f .. %.2f)   (target <= 2.0x: %s)\n",
      Median(oursCpu), sc.first, sc.second, Median(ffCpu), sfc.first, sfc.second, cpuMed, scr.first, scr.second,
      cpuMed <= 2.0 ? "met" : "NOT met");

  qorDestroyColorRnd(&rec);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &input);
  glDeleteTextures(1, &target);
  return 0;
}
