// The effect module drawing 300 frames of a 1920x1080 RGBA testsrc2 picture
// through a one-track package (a transform layer, scale 0.8 and rotationZ
// 10, merged by "multiply", intensity 0.5), glFinish after each frame,
// beside ffmpeg's blend=all_mode=multiply:all_opacity=0.5 over 300 frames of
// two 1080p testsrc2 inputs, per frame, less the same run without the
// filter. Median of the rounds with the spread; also the textures the pool
// makes after the first frame (0 expected).
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/QorRecords.h"
#include "core/Result.h"
#include "effect/EffectResource.h"
#include "effect/ItemEffectRnd.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

constexpr int kW = 1920, kH = 1080;
// 300 frames at 40 ms each span 12000 ms, which is the track's durMS in the config and the 12 s of
// testsrc2 that ffmpeg gets.
constexpr int kFrames = 300;

// ffmpeg's own wall time (rtime) for 300 frames of two inputs, with or
// without the blend, in ms.
double FfmpegMs(bool blend, double* cpuMs = nullptr) {
  // At r=25 and d=12 each input gives 300 frames, so dividing ffmpeg's time by kFrames yields ms
  // per frame.
  const std::string src = "testsrc2=s=1920x1080:r=25:d=12,format=rgba";
  std::vector<std::string> args = {"-f", "lavfi", "-i", src, "-f", "lavfi", "-i", src};
  if (blend) {
    args.insert(args.end(), {"-filter_complex", "[0:v][1:v]blend=all_mode=multiply:all_opacity=0.5"});
  } else {
    // The run without the filter still maps both generated inputs, so subtracting it leaves only
    // the blend's cost.
    args.insert(args.end(), {"-map", "0:v", "-map", "1:v"});
  }
  for (const char* a : {"-f", "null", "-"}) args.push_back(a);
  std::string log;
  const double ms = FfmpegRtimeMs(args, &log);
  // FfmpegRtimeMs reports a negative value when ffmpeg failed or printed no rtime, and any such
  // run ends the bench.
  if (ms < 0) {
    fprintf(stderr, "ffmpeg failed or printed no rtime:\n%s\n", log.c_str());
    exit(1);
  }
  if (cpuMs) *cpuMs = FfmpegCpuMs(log);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  // A missing or non-numeric argument reads as 0 through atoi, so it falls back to 3 rounds, which
  // is the minimum.
  const int rounds = std::max(3, argc > 1 ? atoi(argv[1]) : 3);

  velmo_test::GLContext ctx(64, 64);
  if (!ctx.ok()) {
    fprintf(stderr, "no OpenGL 3.3 core context\n");
    return 1;
  }
  printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  velmo_test::TempDir dir;
  const std::string px = TestsrcRgba(dir.path(), kW, kH);
  if (px.empty()) return 1;
  velmo_test::WriteFileText(dir.file("config.json"),
                            "{\"type\":\"effect_tracks\",\"tracks\":[{\"durMS\":12000,\"merge_type\":\"multiply\","
                            "\"layers\":{\"transform\":{\"scaleX\":{\"c\":\"0.8\"},\"scaleY\":{\"c\":\"0.8\"},"
                            "\"rotationZ\":{\"c\":\"10\"},\"st\":0}}}]}");

  GLuint input = velmo_test::MakeRgbaTexture(kW, kH, px.data(), GL_LINEAR);
  GLuint target = velmo_test::MakeRgbaTexture(kW, kH, nullptr, GL_LINEAR);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glViewport(0, 0, kW, kH);

  qorRndModule rec;
  qorRndInitInfo info;
  const std::string folder = dir.path();
  info.path = folder.c_str();
  // Because of the short circuit, Init runs only after qorCreateEffectRnd succeeded.
  if (qorCreateEffectRnd(&rec, nullptr) != qor::kOk || rec.Init(rec.handle, 0, &info) != qor::kOk) {
    fprintf(stderr, "cannot create the effect module\n");
    return 1;
  }
  qorRenderFrame frame;
  frame.inTexture = input;
  frame.width = kW;
  frame.height = kH;
  frame.targetTexture = target;
  frame.targetFbo = fbo;
  qorEffectParam param;
  // 300 × 40 = 12000 ms is the effect's whole duration, so the timed frames run from its start to
  // just before its end.
  param.duration = kFrames * 40;
  param.intensity = 0.5f;

  auto renderFrames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // Time advances 40 ms per frame, i.e. 25 fps. Frame 299 asks for 11960 ms, still inside the
      // 12000 ms track.
      param.time = i * 40;
      if (rec.Rend(rec.handle, &frame, &param) != qor::kOk) {
        fprintf(stderr, "effect Rend failed\n");
        exit(1);
      }
      // Each frame is finished before the next starts, so wall time includes the GPU work and not
      // just queued commands.
      glFinish();
    }
  };
  renderFrames(1);
  // The count taken here leaves out textures made while the first frame set up its resources. The
  // difference at the end counts only later creations.
  const int32_t afterFirst = qor_effect::PoolCreatedCount();
  renderFrames(5);  // warm
  // A discarded ffmpeg run warms the file and process caches before the timed rounds.
  FfmpegMs(true);

  std::vector<double> ours, ff, ratio, oursCpu, ffCpu, cpuRatio;
  for (int r = 0; r < rounds; ++r) {
    const double t0 = NowMs(), c0 = ProcessCpuMs();
    renderFrames(kFrames);
    const double oursMs = (NowMs() - t0) / kFrames, oursCpuMs = (ProcessCpuMs() - c0) / kFrames;
    double withCpu = 0, withoutCpu = 0;
    const double with = FfmpegMs(true, &withCpu), without = FfmpegMs(false, &withoutCpu);
    // The with-filter time minus the plain time, divided by 300, gives ms per frame. For example,
    // 900 ms with and 600 ms without gives 1.00 ms per frame.
    const double ffMs = (with - without) / kFrames, ffCpuMs = (withCpu - withoutCpu) / kFrames;
    ours.push_back(oursMs);
    ff.push_back(ffMs);
    ratio.push_back(oursMs / ffMs);
    oursCpu.push_back(oursCpuMs);
    ffCpu.push_back(ffCpuMs);
    // The CPU ratio's divisor is held at 0.001 ms or more.
    cpuRatio.push_back(oursCpuMs / std::max(0.001, ffCpuMs));
  }
  const int32_t created = qor_effect::PoolCreatedCount() - afterFirst;

  // min_element and max_element need a non-empty vector, and rounds ≥ 3 guarantees one.
  auto spread = [](const std::vector<double>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  };
  const auto so = spread(ours), sf = spread(ff), sr = spread(ratio);
  printf("One-track effect on a 1920x1080 frame, %d frames, median of %d rounds (min .. max)\n", kFrames, rounds);
  printf("  %-62s %7.2f ms/frame (%.2f .. %.2f)\n", "effect module: transform + multiply merge, intensity 0.5",
         Median(ours), so.first, so.second);
  printf("  %-62s %7.2f ms/frame (%.2f .. %.2f)\n", "ffmpeg blend=all_mode=multiply:all_opacity=0.5 less no filter",
         Median(ff), sf.first, sf.second);
  const double med = Median(ratio);
  // The target counts as met only when the median ratio is at most 1.0.
  printf("  ratio effect module / ffmpeg: %.2fx (%.2f .. %.2f)   (target <= 1.0x: %s)\n", med, sr.first, sr.second,
         med <= 1.0 ? "met" : "NOT met");
  printf(
      "  processor time (all threads) ms/frame: effect module %.2f (%.2f .. %.2f), ffmpeg %.2f (%.2f .. %.2f), "
      "ratio %.2fx (%.2f .. %.2f)\n",
      Median(oursCpu), Min(oursCpu), Max(oursCpu), Median(ffCpu), Min(ffCpu), Max(ffCpu), Median(cpuRatio),
      Min(cpuRatio), Max(cpuRatio));
  printf("  textures the pool made after the first frame: %d (0 expected)\n", created);

  // The module is destroyed first, and then the framebuffer and textures it drew with, all while
  // ctx keeps the GL context current.
  qorDestroyEffectRnd(&rec);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &input);
  glDeleteTextures(1, &target);
  return 0;
}
