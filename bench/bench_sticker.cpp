// The image module drawing a sticker of three element tracks, each a 64-frame
// 256x256 PNG sequence at 25 fps played in a loop, into a 1920x1080 target
// through RndModuleRend, glFinish after each frame, 250 frames (10 s). Beside
// ffmpeg overlaying the same three sequences (-stream_loop -1) on
// color=s=1920x1080:r=25:d=10 with -filter_complex, per frame, less the same
// run without the overlays. Both sides decode the pictures. Median of the
// rounds with the spread.
#include <GL/glew.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "core/QorRecords.h"
#include "render/RndModule.h"
#include "render/StickerPackage.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

constexpr int kW = 1920, kH = 1080;
constexpr int kFrames = 250;  // 10 s at 25 fps
constexpr int kSeqFrames = 64;
constexpr int kRounds = 3;

// Sequence sources and where each sits (top-left corner in output pixels).
struct Seq {
  const char* folder;
  const char* source;
  int x, y;
};
const Seq kSeqs[3] = {{"s1", "testsrc2=s=256x256:r=25", 200, 150},
                      {"s2", "testsrc=s=256x256:r=25", 832, 412},
                      {"s3", "rgbtestsrc=s=256x256:r=25", 1400, 700}};

double Spread(const std::vector<double>& v) { return Max(v) - Min(v); }

std::string FrameName(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "f%03d.png", i + 1);
  return buf;
}

bool MakeSequences(const velmo_test::TempDir& dir) {
  for (const Seq& s : kSeqs) {
    const std::string folder = dir.file(s.folder);
    if (velmo_test::RunProgram({"mkdir", "-p", folder}) != 0) return false;
    if (velmo_test::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                s.source, "-frames:v", std::to_string(kSeqFrames), "-pix_fmt", "rgba",
                                folder + "/f%03d.png"}) != 0)
      return false;
  }
  return true;
}

// The sticker description: a 1920x1080 scene, so one scene unit is one pixel;
// positions from the scene centre with y up.
bool WriteSticker(const velmo_test::TempDir& dir) {
  std::string tracks;
  for (const Seq& s : kSeqs) {
    std::string source;
    for (int i = 0; i < kSeqFrames; ++i) source += (i ? "," : "") + std::string(s.folder) + "/" + FrameName(i);
    const int cx = s.x + 128 - kW / 2, cy = kH / 2 - (s.y + 128);
    if (!tracks.empty()) tracks += ",";
    tracks += R"({"source":")" + source + R"(","sourceFrameRate":25,"cafLoopMode":"repeat","width":256,)" +
              R"("height":256,"stickerCenterX":)" + std::to_string(cx) + R"(,"stickerCenterY":)" + std::to_string(cy) +
              "}";
  }
  return velmo_test::WriteFileText(
      dir.file("config.json"),
      R"({"storyboard":{"sceneWidth":1920,"sceneHeight":1080,"stickerDuration":10000,"track":[)" + tracks + "]}}");
}

double FfmpegMs(const velmo_test::TempDir& dir, bool overlays) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "color=s=1920x1080:r=25:d=10"};
  if (overlays) {
    for (const Seq& s : kSeqs)
      args.insert(args.end(), {"-stream_loop", "-1", "-framerate", "25", "-i", dir.file(s.folder) + "/f%03d.png"});
    std::string graph = "[0][1]overlay=" + std::to_string(kSeqs[0].x) + ":" + std::to_string(kSeqs[0].y) +
                        ":shortest=1[a];[a][2]overlay=" + std::to_string(kSeqs[1].x) + ":" +
                        std::to_string(kSeqs[1].y) + ":shortest=1[b];[b][3]overlay=" + std::to_string(kSeqs[2].x) +
                        ":" + std::to_string(kSeqs[2].y) + ":shortest=1";
    args.insert(args.end(), {"-filter_complex", graph});
  }
  args.insert(args.end(), {"-f", "null", "-"});
  return FfmpegRtimeMs(args);
}

// Ms per frame through RndModuleRend with glFinish; a new module each round,
// so the pictures are decoded again.
double VelmoMs(const velmo_test::TempDir& dir, GLuint tex, GLuint fbo) {
  qorRndModule module;
  if (qorCreateImageRnd(&module, nullptr) != 0) return -1;
  qorRndInitInfo info;
  const std::string path = dir.path();
  info.path = path.c_str();
  if (RndModuleInit(module.handle, 0, &info) != 0) {
    qorDestroyImageRnd(&module);
    return -1;
  }
  qorRenderFrame frame;
  frame.width = kW;
  frame.height = kH;
  frame.viewport[2] = kW;
  frame.viewport[3] = kH;
  frame.targetTexture = tex;
  frame.targetFbo = fbo;
  qorImageParam param;
  param.scaleX = param.scaleY = 1.0f;
  param.opacity = 1.0f;
  param.startTime = 0;
  param.endTime = kFrames * 40;
  double ms = -1;
  const double start = NowMs();
  int32_t rc = 0;
  for (int i = 0; i < kFrames && rc == 0; ++i) {
    frame.time = i * 40;
    rc = RndModuleRend(module.handle, &frame, &param);
    glFinish();
  }
  if (rc == 0) ms = (NowMs() - start) / kFrames;
  qorDestroyImageRnd(&module);
  return ms;
}

}  // namespace

int main() {
  velmo_test::GLContext ctx;
  if (!ctx.ok()) {
    std::fprintf(stderr, "no OpenGL 3.3 context\n");
    return 1;
  }
  velmo_test::TempDir dir;
  if (!MakeSequences(dir) || !WriteSticker(dir)) {
    std::fprintf(stderr, "cannot make the sticker package\n");
    return 1;
  }
  velmo_test::FramebufferTarget target(kW, kH, 0, 0, 0, 1);
  GLint tex = 0, fbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                        &tex);
  std::vector<double> velmo, ff;
  for (int r = 0; r < kRounds; ++r) {
    const double v = VelmoMs(dir, (GLuint)tex, (GLuint)fbo);
    const double with = FfmpegMs(dir, true), without = FfmpegMs(dir, false);
    if (v < 0 || with < 0 || without < 0) {
      std::fprintf(stderr, "a run failed (velmo %.3f, ffmpeg %.3f / %.3f)\n", v, with, without);
      return 1;
    }
    velmo.push_back(v);
    ff.push_back((with - without) / kFrames);
  }
  const double v = Median(velmo), f = Median(ff);
  std::printf("sticker of three 64-frame 256x256 PNG sequences, 1080p, ms per frame, median of %d rounds (spread)\n",
              kRounds);
  std::printf("velmo RndModuleRend %.3f (%.3f)  ffmpeg overlay %.3f (%.3f)  ratio %.2f (target <= 1.0)\n", v,
              Spread(velmo), f, Spread(ff), f > 0 ? v / f : 0.0);
  return 0;
}
