// Effect materials against ffmpeg, in ms per frame:
// - a 10 s 1280x720 25 fps H.264 clip (one key frame every 250 frames)
//   played index by index through the video material's GetTexture (decode,
//   conversion to RGBA and upload into a texture of the material's ring,
//   finished), beside
//   `ffmpeg -threads 4 -i c.mp4 -pix_fmt rgba -f null -`;
// - 100 1920x1080 PNG pictures through the picture material's many-frame
//   way (decode and upload into the shared texture), beside
//   `ffmpeg -i %d.png -f null -`; the same for JPEG pictures.
// ffmpeg's time is its own wall time (-benchmark rtime) over all frames.
// Median of the rounds (at least 3, the first argument) with the spread,
// and the ratio; a second argument "clip" runs the clip rows alone. The
// clip is played again with the conversion program's path forced (the
// GPU's way), beside the plain-code conversion a software renderer takes,
// unless a third argument is "plain".
// The process's CPU time per frame over all its threads (the driver's, the
// decoders' and the material's own) is printed beside, as a figure that a
// busy machine changes less than the wall time; of it, the calling (GL)
// thread's own CPU time and that of the driver's rasterizer threads
// (llvmpipe's), which set the pace of a conversion drawn on the GL thread.
#include <GL/glew.h>
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseOpengl.h"
#include "effect/EffectResource.h"
#include "effect/EffectVideoMedia.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

bool Run(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return velmo_test::RunProgram(argv) == 0;
}

// ffmpeg's wall time for the whole run of `input`, in ms; its user + system
// time into *cpu when given.
double FfmpegMs(std::vector<std::string> input, double* cpu = nullptr) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-nostats", "-benchmark"};
  args.insert(args.end(), input.begin(), input.end());
  for (const char* a : {"-f", "null", "-"}) args.push_back(a);
  std::string out;
  if (velmo_test::RunProgram(args, &out, true) != 0) {
    fprintf(stderr, "ffmpeg failed:\n%s\n", out.c_str());
    exit(1);
  }
  const double s = LastValue(out, "rtime=");
  if (s < 0) {
    fprintf(stderr, "no rtime in ffmpeg's output:\n%s\n", out.c_str());
    exit(1);
  }
  if (cpu) *cpu = (LastValue(out, "utime=") + LastValue(out, "stime=")) * 1000.0;
  return s * 1000.0;
}

// CPU time of the whole process (all threads), in ms.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// CPU time of the calling thread, in ms.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// CPU time (user + system) of the process's threads whose name starts with
// "llvmpipe", in ms; in clock ticks, so only sums over many frames mean much.
double DriverCpuMs() {
  const double tick = 1000.0 / (double)sysconf(_SC_CLK_TCK);
  double ms = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = fopen(("/proc/self/task/" + std::string(e->d_name) + "/stat").c_str(), "r");
    if (!f) continue;
    char line[1024];
    const size_t n = fread(line, 1, sizeof(line) - 1, f);
    fclose(f);
    line[n] = 0;
    // "tid (name) state ..." with utime and stime the 14th and 15th fields.
    const char* open = strchr(line, '(');
    const char* close = strrchr(line, ')');
    if (!open || !close || strncmp(open + 1, "llvmpipe", 8) != 0) continue;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2)
      ms += (double)(utime + stime) * tick;
  }
  closedir(d);
  return ms;
}

// CPU time per frame of the calling thread and of the driver's threads.
struct ThreadCpu {
  double caller = 0;
  double driver = 0;
};

// Every frame of a fresh source (outside the cache), in ms per frame; the
// process's CPU time per frame into *cpu when given, which also counts the
// source's close (its threads joined), and the split of *threads.
double PlayMs(const std::string& path, double* cpu = nullptr, ThreadCpu* threads = nullptr) {
  const double c0 = CpuMs(), t0Cpu = ThreadCpuMs(), d0 = DriverCpuMs();
  auto src = qor_effect::EffectResourceManager::CreateTextures(path, "", 0, GL_LINEAR);
  if (!src) {
    fprintf(stderr, "no material from %s\n", path.c_str());
    exit(1);
  }
  const int n = src->GetCount();
  const double t0 = NowMs();
  for (int i = 0; i < n; ++i) {
    if (src->GetTexture(i) == 0) {
      fprintf(stderr, "no texture for frame %d of %s\n", i, path.c_str());
      exit(1);
    }
    glFinish();
  }
  const double ms = (NowMs() - t0) / n;
  src.reset();
  if (cpu) *cpu = (CpuMs() - c0) / n;
  if (threads) {
    threads->caller = (ThreadCpuMs() - t0Cpu) / n;
    threads->driver = (DriverCpuMs() - d0) / n;
  }
  return ms;
}

// The clip source alone: every frame decoded in order, nothing converted.
double DecodeOnlyMs(const std::string& clip) {
  qor_effect::EffectVideoMedia m;
  if (m.Open(clip.c_str(), 0) != 0) {
    fprintf(stderr, "cannot open %s\n", clip.c_str());
    exit(1);
  }
  const double t0 = NowMs();
  int n = 0;
  for (AVFrame* f = m.DecodeAt(0); f; f = m.DecodeNext()) ++n;
  return (NowMs() - t0) / (n ? n : 1);
}

void Report(const char* what, const char* anchor, int rounds, const std::vector<double>& ours,
            const std::vector<double>& ff, double target, const std::vector<double>& cpu,
            const std::vector<double>& ffCpu, const std::vector<ThreadCpu>& threads) {
  std::vector<double> ratio;
  for (size_t i = 0; i < ours.size(); ++i) ratio.push_back(ours[i] / ff[i]);
  auto lo = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto hi = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  printf("%s, median of %d rounds (min .. max)\n", what, rounds);
  printf("  %-48s %8.2f ms/frame (%.2f .. %.2f)\n", "material GetTexture", Median(ours), lo(ours), hi(ours));
  printf("  %-48s %8.2f ms/frame (%.2f .. %.2f)\n", "  its process CPU time, all threads", Median(cpu), lo(cpu),
         hi(cpu));
  std::vector<double> caller, driver;
  for (const ThreadCpu& t : threads) {
    caller.push_back(t.caller);
    driver.push_back(t.driver);
  }
  printf("  %-48s %8.2f ms/frame (%.2f .. %.2f)\n", "    of which the calling (GL) thread", Median(caller), lo(caller),
         hi(caller));
  printf("  %-48s %8.2f ms/frame (%.2f .. %.2f)\n", "    of which the driver's llvmpipe threads", Median(driver),
         lo(driver), hi(driver));
  printf("  %-48s %8.2f ms/frame (%.2f .. %.2f)\n", anchor, Median(ff), lo(ff), hi(ff));
  printf("  %-48s %8.2f ms/frame (%.2f .. %.2f)\n", "  its CPU time (user + system)", Median(ffCpu), lo(ffCpu),
         hi(ffCpu));
  const double med = Median(ratio);
  printf("  ratio material / ffmpeg: %.2fx (%.2f .. %.2f)   (target <= %.1fx: %s)\n", med, lo(ratio), hi(ratio), target,
         med <= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(3, argc > 1 ? atoi(argv[1]) : 3);
  const bool clipOnly = argc > 2 && strcmp(argv[2], "clip") == 0;
  const bool programRow = !(argc > 3 && strcmp(argv[3], "plain") == 0);
  velmo_test::GLContext ctx(64, 64);
  if (!ctx.ok()) {
    fprintf(stderr, "no OpenGL 3.3 core context\n");
    return 1;
  }
  printf("GL renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  qor_effect::EffectResourceManager::AddRef();

  velmo_test::TempDir dir;
  const std::string clipDir = dir.file("clip"), pngDir = dir.file("png"), jpgDir = dir.file("jpg");
  for (const std::string& d : {clipDir, pngDir, jpgDir})
    if (mkdir(d.c_str(), 0755) != 0) {
      fprintf(stderr, "cannot make %s\n", d.c_str());
      return 1;
    }
  const std::string clip = clipDir + "/c.mp4";
  if (!Run({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=10", "-c:v", "libx264", "-g", "250", "-pix_fmt", "yuv420p",
            clip}) ||
      (!clipOnly && (!Run({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25", "-frames:v", "100", "-start_number", "1",
                           pngDir + "/%d.png"}) ||
                     !Run({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25", "-frames:v", "100", "-start_number", "1",
                           "-q:v", "3", jpgDir + "/%d.jpg"})))) {
    fprintf(stderr, "cannot make the media\n");
    return 1;
  }

  std::vector<double> ours, ff, cpu, ffCpu;
  std::vector<ThreadCpu> threads;
  // One warm play of `folder`, then the rounds: the material played beside
  // ffmpeg run with `ffArgs` over the same `frames`.
  auto measure = [&](const std::string& folder, const std::vector<std::string>& ffArgs, double frames) {
    PlayMs(folder);  // warm: program build, file cache
    ours.clear();
    ff.clear();
    cpu.clear();
    ffCpu.clear();
    threads.clear();
    for (int r = 0; r < rounds; ++r) {
      cpu.push_back(0);
      threads.emplace_back();
      ours.push_back(PlayMs(folder, &cpu.back(), &threads.back()));
      ffCpu.push_back(0);
      ff.push_back(FfmpegMs(ffArgs, &ffCpu.back()) / frames);
      ffCpu.back() /= frames;
    }
  };
  measure(clipDir, {"-threads", "4", "-i", clip, "-pix_fmt", "rgba"}, 250.0);
  Report("Video material, 10 s 1280x720 25 fps H.264, -g 250, 250 frames in order",
         "ffmpeg -threads 4 -i c.mp4 -pix_fmt rgba -f null -", rounds, ours, ff, 2.0, cpu, ffCpu, threads);
  std::vector<double> dec;
  for (int r = 0; r < rounds; ++r) dec.push_back(DecodeOnlyMs(clip));
  printf("  (of which the clip source's decode alone: %.2f ms/frame, median)\n", Median(dec));
  if (programRow) {
    // The same clip with the conversion drawn by the program, as on a GPU:
    // what the plain-code conversion saves on a software renderer.
    GLSetSoftwareRendererOverride(0);
    measure(clipDir, {"-threads", "4", "-i", clip, "-pix_fmt", "rgba"}, 250.0);
    GLSetSoftwareRendererOverride(-1);
    Report("The same, the conversion program's path forced (as on a GPU)",
           "ffmpeg -threads 4 -i c.mp4 -pix_fmt rgba -f null -", rounds, ours, ff, 2.0, cpu, ffCpu, threads);
  }
  if (clipOnly) {
    qor_effect::EffectResourceManager::Release();
    return 0;
  }

  const struct {
    const char* what;
    std::string folder;
    std::string pattern;
  } pictures[] = {{"100 PNG pictures 1920x1080, many-frame way", pngDir, pngDir + "/%d.png"},
                  {"100 JPEG pictures 1920x1080, many-frame way", jpgDir, jpgDir + "/%d.jpg"}};
  for (const auto& p : pictures) {
    measure(p.folder, {"-i", p.pattern}, 100.0);
    Report(p.what, ("ffmpeg -i " + p.pattern.substr(p.pattern.rfind('/') + 1) + " -f null -").c_str(), rounds, ours, ff,
           1.2, cpu, ffCpu, threads);
  }
  qor_effect::EffectResourceManager::Release();
  return 0;
}
