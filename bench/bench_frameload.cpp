// Frame loading: (1) a 5 s 1280x720 25 fps H.264 sticker video loaded into
// textures by the frame loader (demux, decode, convert, upload) beside
// `ffmpeg -benchmark -threads 4 -i s.mp4 -pix_fmt rgba -f null -`; (2) every
// packet of a 60 s 1080p file read through the render libraries' media
// source beside `ffmpeg -benchmark -i f.mp4 -map 0:v -c copy -f null -`,
// both without opening the file (ffmpeg's clock starts after its open).
// Both sides are timed inside their process (ffmpeg's own rtime), without
// process start; the decoder runs four threads on both sides. Prints the
// median of each side over the rounds, the spread, and the ratio. Each round
// also shows the CPU time of both sides (all threads, user + system) and the
// system part and page faults of the load: a round whose textures get memory
// new to the process pays for the kernel supplying it (about 115000 faults
// and their system time), one that reuses freed memory does not. The median
// without the first round follows the summary.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/ImageLoader.h"
#include "render/QorMediaSrc.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"

using namespace velmo_test;

namespace {

using namespace velmo_bench;

struct Stats {
  double median, min, max;
};

Stats Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// CPU time of the process so far (every thread, user + system) in ms, and
// its minor page faults.
struct Usage {
  double cpuMs;
  double sysMs;
  long faults;
};

Usage Now() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  const double sys = r.ru_stime.tv_sec * 1e3 + r.ru_stime.tv_usec / 1e3;
  return {r.ru_utime.tv_sec * 1e3 + r.ru_utime.tv_usec / 1e3 + sys, sys, r.ru_minflt};
}

void Print(const char* what, const char* ours, const Stats& a, const char* anchor, const Stats& b, double target) {
  printf(
      "%-28s %-14s %9.1f ms (%.1f..%.1f)   %-18s %9.1f ms (%.1f..%.1f)   ratio %.2f (spread %.2f..%.2f), target <= "
      "%.2f\n",
      what, ours, a.median, a.min, a.max, anchor, b.median, b.min, b.max, a.median / b.median, a.min / b.max,
      a.max / b.min, target);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3;
  if (rounds < 3) rounds = 3;
  const std::string sticker =
      MakeMedia("bench_sticker_720p.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=5", "-c:v",
                                           "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"});
  const std::string film =
      MakeMedia("bench_film_1080p.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=60", "-c:v",
                                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const size_t slash = sticker.rfind('/');
  const std::string folder = sticker.substr(0, slash), name = sticker.substr(slash + 1);

  GLContext ctx;
  if (!ctx.ok()) {
    fprintf(stderr, "no OpenGL 3.3 context (run under Xvfb); skipping the texture load\n");
  } else {
    std::vector<double> ours, theirs;
    size_t frames = 0;
    double cpu = 0, sys = 0;
    long faults = 0;
    for (int i = 0; i < rounds; ++i) {
      {
        ImageLoader loader;
        const Usage u0 = Now();
        double t0 = NowMs();
        const ImageLoader::Frames* f = loader.GetTextures(folder, name, "0");
        glFinish();
        ours.push_back(NowMs() - t0);
        const Usage u1 = Now();
        cpu = u1.cpuMs - u0.cpuMs;
        sys = u1.sysMs - u0.sysMs;
        faults = u1.faults - u0.faults;
        frames = f ? f->size() : 0;
      }
      std::string log;
      theirs.push_back(FfmpegRtimeMs({"-threads", "4", "-i", sticker, "-pix_fmt", "rgba", "-f", "null", "-"}, &log));
      const double theirCpu = (LastValue(log, "utime=") + LastValue(log, "stime=")) * 1000.0;
      printf("  round %d: %.1f ms beside %.1f ms; cpu %.1f ms (system %.1f) beside %.1f ms; %ld page faults\n", i + 1,
             ours.back(), theirs.back(), cpu, sys, theirCpu, faults);
    }
    printf("sticker video: %zu frames of 1280x720\n", frames);
    Print("load 5 s 720p into textures", "ImageLoader", Of(ours), "ffmpeg -> rgba", Of(theirs), 1.3);
    const std::vector<double> later(ours.begin() + 1, ours.end()), laterTheirs(theirs.begin() + 1, theirs.end());
    printf("  without the first round: %.1f ms beside %.1f ms, ratio %.2f\n", Median(later), Median(laterTheirs),
           Median(later) / Median(laterTheirs));
  }

  // ffmpeg opens its inputs (the probe of the streams included) before its
  // clock starts, so the open is timed apart here and the row compares the
  // reading of the packets alone.
  std::vector<double> ours, theirs, opens;
  int packets = 0;
  for (int i = 0; i < rounds; ++i) {
    const double t0 = NowMs();
    CQorMediaSrc src;
    packets = 0;
    const bool opened = src.Open(film.c_str(), 0) == 0;
    const double t1 = NowMs();
    if (opened)
      while (src.ReadPacket(0)) ++packets;
    src.Close();
    opens.push_back(t1 - t0);
    ours.push_back(NowMs() - t1);
    theirs.push_back(FfmpegRtimeMs({"-i", film, "-map", "0:v", "-c", "copy", "-f", "null", "-"}));
  }
  printf("film: %d video packets; opening the file took %.1f ms (median), not counted below\n", packets, Median(opens));
  Print("read 60 s 1080p packets", "CQorMediaSrc", Of(ours), "ffmpeg -c copy", Of(theirs), 1.25);
  return 0;
}
