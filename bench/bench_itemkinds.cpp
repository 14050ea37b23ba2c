// Item kinds on 100 frames of a 1920x1080 RGBA testsrc2 picture, glFinish
// after each frame, against ffmpeg doing the same work on 100 frames:
//   colour cut-out (key 0x00FF00, tolerance 25, edge 5) beside
//     colorkey=0x00FF00:0.25:0.05; once as the context's renderer picks
//     the cut-out's path, once with the GPU's path forced (on a software
//     renderer that is the programs run on the processor);
//   a feathered circle mask (feather 50) redrawn every frame beside gblur of
//     the same mask picture and alphamerge; once as the context's renderer
//     picks the blur's path, once with the GPU's path forced (on a software
//     renderer that is the blur program run on the processor).
// Each figure is given as wall time and as processor time (user + system of
// every thread of the process, the renderer's included; ffmpeg's utime +
// stime). ffmpeg's figure is its run with the filter less the same run
// without it. Median of the rounds with the spread (min .. max).
//
// bench_itemkinds [rounds] [key | gpu-key | mask | gpu-mask]: with a second
// word, only that row's frames are drawn, `rounds` x 100 of them, nothing printed: a
// run to take a profile of.
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/BaseOpengl.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemMask.h"
#include "item/ItemVideo.h"
#include "item/ItemVideoMatting.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

constexpr int kW = 1920, kH = 1080;
constexpr int kFrames = 100;
constexpr int kFeather = 50;

// Wall and processor time, ms.
struct Cost {
  double wall = 0, cpu = 0;
};

// ffmpeg's wall time (rtime) and processor time (utime + stime) in ms for
// 100 frames.
Cost FfmpegCost(const std::vector<std::string>& middle) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-nostats", "-benchmark"};
  args.insert(args.end(), middle.begin(), middle.end());
  for (const char* a : {"-frames:v", "100", "-f", "null", "-"}) args.push_back(a);
  std::string out;
  if (velmo_test::RunProgram(args, &out, true) != 0) {
    fprintf(stderr, "ffmpeg failed:\n%s\n", out.c_str());
    exit(1);
  }
  const double r = LastValue(out, "rtime="), cpu = FfmpegCpuMs(out);
  if (r < 0 || cpu < 0) {
    fprintf(stderr, "no rtime, utime or stime in ffmpeg's output:\n%s\n", out.c_str());
    exit(1);
  }
  return {r * 1000.0, cpu};
}

Cost PerFrame(const Cost& with, const Cost& without) {
  return {(with.wall - without.wall) / kFrames, (with.cpu - without.cpu) / kFrames};
}

const char kSource[] = "testsrc2=s=1920x1080:r=25:d=8,format=rgba";

Cost KeyAnchor() {
  const Cost with = FfmpegCost({"-f", "lavfi", "-i", kSource, "-vf", "colorkey=0x00FF00:0.25:0.05"});
  const Cost without = FfmpegCost({"-f", "lavfi", "-i", kSource});
  return PerFrame(with, without);
}

Cost MaskAnchor(const std::string& mask, double sigma) {
  char graph[256];
  std::snprintf(graph, sizeof(graph), "[1:v]format=gray,gblur=sigma=%.2f[m];[0:v][m]alphamerge", sigma);
  const Cost with = FfmpegCost({"-f", "lavfi", "-i", kSource, "-loop", "1", "-i", mask, "-filter_complex", graph});
  const Cost without =
      FfmpegCost({"-f", "lavfi", "-i", kSource, "-loop", "1", "-i", mask, "-map", "0:v", "-map", "1:v"});
  return PerFrame(with, without);
}

// Runs `work` and answers its cost per frame.
template <class F>
Cost Measure(F work) {
  const double w0 = NowMs(), c0 = ProcessCpuMs();
  work(kFrames);
  return {(NowMs() - w0) / kFrames, (ProcessCpuMs() - c0) / kFrames};
}

// One row of ours against the anchor's figures of the same rounds: wall
// time, processor time and their ratios.
void Report(const char* ours, const char* anchor, const std::vector<Cost>& a, const std::vector<Cost>& b) {
  auto pick = [](const std::vector<Cost>& v, bool cpu) {
    std::vector<double> out;
    for (const Cost& c : v) out.push_back(cpu ? c.cpu : c.wall);
    return out;
  };
  auto ratio = [&](bool cpu) {
    std::vector<double> out;
    for (size_t i = 0; i < a.size(); ++i) out.push_back((cpu ? a[i].cpu : a[i].wall) / (cpu ? b[i].cpu : b[i].wall));
    return out;
  };
  for (bool cpu : {false, true}) {
    const std::vector<double> x = pick(a, cpu), y = pick(b, cpu), r = ratio(cpu);
    const char* what = cpu ? "cpu " : "wall";
    printf("  %-58s %s %7.2f ms/frame (%.2f .. %.2f)\n", ours, what, Median(x), Min(x), Max(x));
    printf("  %-58s %s %7.2f ms/frame (%.2f .. %.2f)\n", anchor, what, Median(y), Min(y), Max(y));
    const double m = Median(r);
    printf("  %s ratio: %.2fx (%.2f .. %.2f)   (target <= 2.0x: %s)\n", what, m, Min(r), Max(r),
           m <= 2.0 ? "met" : "NOT met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 2 ? argv[2] : "";
  const int rounds = std::max(only.empty() ? 3 : 1, argc > 1 ? atoi(argv[1]) : 3);
  velmo_test::GLContext ctx(64, 64);
  if (!ctx.ok()) {
    fprintf(stderr, "no OpenGL 3.3 core context\n");
    return 1;
  }
  printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  velmo_test::TempDir dir;
  const std::string px = TestsrcRgba(dir.path(), kW, kH);
  if (px.empty()) return 1;
  GLuint vao = 0, fbo = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  GLuint input = velmo_test::MakeRgbaTexture(kW, kH, px.data(), GL_LINEAR);
  GLuint work[2] = {velmo_test::MakeRgbaTexture(kW, kH, nullptr, GL_LINEAR),
                    velmo_test::MakeRgbaTexture(kW, kH, nullptr, GL_LINEAR)};
  qorRenderFrame frame;
  frame.width = kW;
  frame.height = kH;
  frame.viewport[2] = kW;
  frame.viewport[3] = kH;

  // Cut-out.
  CItemVideoMatting matting(nullptr);
  matting.SetParam(QOR_PARAM_KEY_COLOR, 0x00FF00);
  matting.SetParam(QOR_PARAM_KEY_TOLERANCE, 25);
  matting.SetParam(QOR_PARAM_KEY_STRENGTH, 5);
  auto keyFrames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      frame.inTexture = input;
      if (matting.Process(&frame, work, 0) != qor::kOk) {
        fprintf(stderr, "cut-out failed\n");
        exit(1);
      }
      glFinish();
    }
  };

  // Feathered circle mask, redrawn every frame.
  CBaseInst inst;
  CItemVideo owner(nullptr, &inst);
  owner.videoWidth = kW;
  owner.videoHeight = kH;
  owner.MediaEnd = 100000;
  auto* mask = new CItemMask(nullptr, &owner, &inst, 4);
  owner.maskItem = mask;
  mask->SetMaskKind(4, true, nullptr, 0);
  mask->SetParam(QOR_PARAM_MASK_BLUR, kFeather, 0, nullptr);
  const double sigma = (2.0 * mask->BlurRadius() + 1) * 0.2;
  auto maskFrames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      frame.inTexture = input;
      frame.targetTexture = work[0];
      frame.time = i * 40;
      mask->SetParam(QOR_PARAM_MASK_BLUR, kFeather, 0, nullptr);  // marks it for redrawing
      if (mask->Draw(&frame) != qor::kOk) {
        fprintf(stderr, "mask failed\n");
        exit(1);
      }
      glFinish();
    }
  };
  // The same mask picture for ffmpeg: the source's bitmap placed as it draws (a circle of the
  // bitmap's size times the mask's scale, centred).
  const int diameter = (int)((kH - 8) * mask->vertexScaleX * mask->contentScaleX * kW / kH + 0.5);
  const std::string maskPng = dir.file("mask.png");
  char geq[256];
  std::snprintf(geq, sizeof(geq), "geq=lum='if(lte(hypot(X-%d,Y-%d),%d),255,0)'", kW / 2, kH / 2, diameter / 2);
  if (velmo_test::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              "color=black:s=1920x1080,format=gray", "-vf", geq, "-frames:v", "1", maskPng}) != 0) {
    fprintf(stderr, "cannot make the mask picture\n");
    return 1;
  }

  auto gpuKeyFrames = [&](int n) {
    GLSetSoftwareRendererOverride(0);
    keyFrames(n);
    GLSetSoftwareRendererOverride(-1);
  };
  auto gpuMaskFrames = [&](int n) {
    GLSetSoftwareRendererOverride(0);
    maskFrames(n);
    GLSetSoftwareRendererOverride(-1);
  };

  if (!only.empty()) {
    for (int r = 0; r < rounds; ++r) {
      if (only == "key")
        keyFrames(kFrames);
      else if (only == "gpu-key")
        gpuKeyFrames(kFrames);
      else if (only == "mask")
        maskFrames(kFrames);
      else
        gpuMaskFrames(kFrames);
    }
    return 0;
  }

  // The cut-out's two paths on the same frame: how many values differ and
  // by how much at most.
  std::vector<uint8_t> keyed[2];
  for (int gpu : {0, 1}) {
    if (gpu)
      gpuKeyFrames(5);
    else
      keyFrames(5);
    keyed[gpu].resize((size_t)kW * kH * 4);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.inTexture, 0);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, keyed[gpu].data());
  }
  int keyDiffer = 0, keyWorst = 0;
  for (size_t i = 0; i < keyed[0].size(); ++i) {
    const int d = std::abs((int)keyed[0][i] - (int)keyed[1][i]);
    keyDiffer += d > 0;
    keyWorst = std::max(keyWorst, d);
  }
  maskFrames(5);
  gpuMaskFrames(5);
  KeyAnchor();

  std::vector<Cost> key, key2, keyFf, mask1, mask2, maskFf;
  for (int r = 0; r < rounds; ++r) {
    key.push_back(Measure(keyFrames));
    key2.push_back(Measure(gpuKeyFrames));
    keyFf.push_back(KeyAnchor());
    mask1.push_back(Measure(maskFrames));
    mask2.push_back(Measure(gpuMaskFrames));
    maskFf.push_back(MaskAnchor(maskPng, sigma));
  }
  printf("Item kinds on 1920x1080 frames, %d frames, median of %d rounds (min .. max)\n", kFrames, rounds);
  Report("cut-out: key 0x00FF00, tolerance 25, edge 5", "ffmpeg colorkey=0x00FF00:0.25:0.05 less no filter", key,
         keyFf);
  printf("  the cut-out's two paths: %d of %d values differ, by at most %d\n", keyDiffer, kW * kH * 4, keyWorst);
  Report("the same cut-out on the GPU's path (forced)", "ffmpeg colorkey=0x00FF00:0.25:0.05 less no filter", key2,
         keyFf);
  char label[128];
  std::snprintf(label, sizeof(label), "ffmpeg gblur=sigma=%.1f + alphamerge less no filter", sigma);
  Report("feathered circle mask (feather 50), redrawn each frame", label, mask1, maskFf);
  Report("the same mask, blur on the GPU's path (forced)", label, mask2, maskFf);

  glDeleteTextures(1, &input);
  glDeleteTextures(2, work);
  glDeleteFramebuffers(1, &fbo);
  glDeleteVertexArrays(1, &vao);
  return 0;
}
