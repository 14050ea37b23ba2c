// The subtitle module drawing a two-line subtitle (DejaVu Sans 64 px, 3 px
// outline, blurred shadow) into a 1920x1080 target, glFinish after each
// frame: (a) a first line that changes every frame, (b) an unchanged text.
// Beside ffmpeg's ass filter burning the same lines with the same font,
// size, outline and shadow from a made ".ass" file (one event per frame for
// (a), one event for (b)) into color=s=1920x1080:r=25:d=10, per frame, less
// the same run without the filter. Median of the rounds with the spread.
//
// Beside the figures of this build it prints those of the build before the
// text, shadow and pass-program caches (the same benchmark on this machine,
// software renderer, see kBefore) for comparison.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/QorRecords.h"
#include "render/RndModule.h"
#include "subtitle/SubttRnd.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

constexpr int kW = 1920, kH = 1080;
constexpr int kFrames = 250;  // 10 s at 25 fps
constexpr int kRounds = 3;
const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The build before the caches, on this machine (8 cores shared, load
// about 24): ms per frame, spread of 3 rounds, and the ffmpeg anchor of the
// same run.
struct Before {
  double ms, spread, ffmpeg;
};
constexpr Before kBeforeChanging = {330.339, 38.706, 5.912};
constexpr Before kBeforeUnchanged = {161.512, 47.274, 3.556};

double Spread(const std::vector<double>& v) {
  auto mm = std::minmax_element(v.begin(), v.end());
  return *mm.second - *mm.first;
}

std::string Line(int frame, bool changing) {
  return changing ? "Frame number " + std::to_string(frame) + " of the test" : std::string("Frame number of the test");
}

std::string AssTime(int ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d.%02d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms / 10 % 100);
  return buf;
}

// An ".ass" file with the same font, size, outline and blurred shadow.
std::string WriteAss(const velmo_test::TempDir& dir, bool changing) {
  std::string s =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\nScaledBorderAndShadow: yes\n\n"
      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
      "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
      "MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,DejaVu Sans,64,&H00FFFFFF,&H00FFFFFF,&H00000000,&H33000000,0,0,0,0,100,100,0,0,1,3,3,2,10,10,"
      "60,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  const int events = changing ? kFrames : 1;
  for (int i = 0; i < events; ++i) {
    const int start = changing ? i * 40 : 0, end = changing ? (i + 1) * 40 : kFrames * 40;
    s += "Dialogue: 0," + AssTime(start) + "," + AssTime(end) + ",Default,,0,0,0,,{\\blur3}" + Line(i, changing) +
         "\\NSecond line of the subtitle\n";
  }
  const std::string path = dir.file(changing ? "a.ass" : "b.ass");
  velmo_test::WriteFileText(path, s);
  return path;
}

// Wall and CPU (user + system, all threads) milliseconds.
struct Cost {
  double ms = -1, cpuMs = -1;
};

double CpuNowMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

Cost FfmpegMs(const std::string& ass) {
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-hide_banner",
                                   "-loglevel",
                                   "info",
                                   "-nostats",
                                   "-benchmark",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "color=s=1920x1080:r=25:d=10"};
  if (!ass.empty()) args.insert(args.end(), {"-vf", "ass=" + ass});
  for (const char* a : {"-f", "null", "-"}) args.push_back(a);
  std::string out;
  Cost c;
  if (velmo_test::RunProgram(args, &out, true) != 0) return c;
  c.ms = LastValue(out, "rtime=") * 1000.0;
  c.cpuMs = (LastValue(out, "utime=") + LastValue(out, "stime=")) * 1000.0;
  return c;
}

// Ms per frame through SubttRndRend with glFinish.
Cost VelmoMs(bool changing) {
  velmo_test::TempDir dir;
  velmo_test::WriteFileText(dir.file("config.json"), R"({"type":"huazi"})");
  velmo_test::WriteFileText(dir.file("renderer.json"), R"({"fontSize":64,"initialScale":1,"initialPosY":0.8})");
  static int owner;
  qorRndModule module;
  qorCreateSubttRnd(&module, &owner);
  qorSubttProp prop;
  qorRndInitInfo info;
  std::string folder = dir.path();
  folder.pop_back();
  info.path = folder.c_str();
  if (module.SubttInit(module.handle, 0, &info, &prop) != 0) return Cost();
  prop.fontName.clear();
  prop.Font = kFont;
  prop.baseSize = 64.0f / kH;
  prop.Scale = 1;
  prop.Border = 1;
  prop.boardWidth = 47;  // 3 px of 64
  prop.Shadow = 1;
  prop.shadowBlue = 5;
  prop.shadowDist = 5;
  prop.endTime = kFrames * 40;
  velmo_test::FramebufferTarget target(kW, kH);
  GLint tex = 0, fbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &tex);
  qorRenderFrame frame;
  frame.width = kW;
  frame.height = kH;
  frame.viewport[2] = kW;
  frame.viewport[3] = kH;
  frame.targetTexture = (uint32_t)tex;
  frame.targetFbo = (uint32_t)fbo;
  // One frame outside the timing: programs, fonts and pools are made.
  prop.Text = Line(-1, changing) + "\nSecond line of the subtitle";
  module.Rend(module.handle, &frame, &prop);
  glFinish();
  const double start = NowMs(), cpuStart = CpuNowMs();
  for (int i = 0; i < kFrames; ++i) {
    prop.Text = Line(i, changing) + "\nSecond line of the subtitle";
    frame.time = i * 40;
    module.Rend(module.handle, &frame, &prop);
    glFinish();
  }
  Cost c;
  c.ms = (NowMs() - start) / kFrames;
  c.cpuMs = (CpuNowMs() - cpuStart) / kFrames;
  qorDestroySubttRnd(&module);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  // "--velmo-only": the subtitle module alone, without the ffmpeg anchor
  // (for profiling).
  const bool anchor = !(argc > 1 && std::string(argv[1]) == "--velmo-only");
  velmo_test::GLContext ctx;
  if (!ctx.ok()) {
    std::fprintf(stderr, "no OpenGL 3.3 context\n");
    return 1;
  }
  velmo_test::TempDir dir;
  const std::string assA = WriteAss(dir, true), assB = WriteAss(dir, false);
  std::vector<double> va, vb, fa, fb, ca, cb, ga, gb;
  for (int r = 0; r < kRounds; ++r) {
    const Cost a = VelmoMs(true), b = VelmoMs(false);
    va.push_back(a.ms);
    vb.push_back(b.ms);
    ca.push_back(a.cpuMs);
    cb.push_back(b.cpuMs);
    if (!anchor) continue;
    const Cost base = FfmpegMs(""), withA = FfmpegMs(assA), withB = FfmpegMs(assB);
    fa.push_back((withA.ms - base.ms) / kFrames);
    fb.push_back((withB.ms - base.ms) / kFrames);
    ga.push_back((withA.cpuMs - base.cpuMs) / kFrames);
    gb.push_back((withB.cpuMs - base.cpuMs) / kFrames);
  }
  if (!anchor) {
    fa.assign(1, 0.0);
    fb.assign(1, 0.0);
    ga.assign(1, 0.0);
    gb.assign(1, 0.0);
  }
  const double a = Median(va), b = Median(vb), ffa = Median(fa), ffb = Median(fb);
  std::printf("subtitle 1080p, ms per frame, median of %d rounds (spread)\n", kRounds);
  std::printf("(a) changing text: velmo %.3f (%.3f)  ffmpeg ass %.3f (%.3f)  ratio %.2f\n", a, Spread(va), ffa,
              Spread(fa), ffa > 0 ? a / ffa : 0.0);
  std::printf("(b) unchanged text: velmo %.3f (%.3f)  ffmpeg ass %.3f (%.3f)  ratio %.2f\n", b, Spread(vb), ffb,
              Spread(fb), ffb > 0 ? b / ffb : 0.0);
  std::printf("(b) / (a): %.3f\n", a > 0 ? b / a : 0.0);
  // CPU time moves less with the machine's load than the wall time.
  const double cpa = Median(ca), cpb = Median(cb), cfa = Median(ga), cfb = Median(gb);
  std::printf(
      "CPU ms per frame: (a) velmo %.3f (%.3f)  ffmpeg ass %.3f  ratio %.2f; (b) velmo %.3f (%.3f)  ffmpeg ass "
      "%.3f  ratio %.2f\n",
      cpa, Spread(ca), cfa, cfa > 0 ? cpa / cfa : 0.0, cpb, Spread(cb), cfb, cfb > 0 ? cpb / cfb : 0.0);
  std::printf(
      "before the caches: (a) velmo %.3f (%.3f) ffmpeg ass %.3f ratio %.2f; (b) velmo %.3f (%.3f) ffmpeg ass "
      "%.3f ratio %.2f; (b) / (a) %.3f\n",
      kBeforeChanging.ms, kBeforeChanging.spread, kBeforeChanging.ffmpeg, kBeforeChanging.ms / kBeforeChanging.ffmpeg,
      kBeforeUnchanged.ms, kBeforeUnchanged.spread, kBeforeUnchanged.ffmpeg,
      kBeforeUnchanged.ms / kBeforeUnchanged.ffmpeg, kBeforeUnchanged.ms / kBeforeChanging.ms);
  return 0;
}
