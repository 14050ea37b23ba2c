// Export speed and memory: a one-clip timeline of a 10 s 1080p25 H.264 + AAC
// file (made here with the ffmpeg tool, tagged BT.709 as HD sources are)
// exported to MP4 with the software encoder, against the ffmpeg tool
// transcoding the same file and melt doing the same, all in the same run,
// each in its own process (peak resident memory and CPU time from wait4).
// The anchors use the settings the export's encoder is opened with (preset,
// look-ahead, GOP, B-frames, scene cut, x264's own thread count) at the bit
// rate the exported file shows, with AAC sound. Such a timeline takes the
// direct path (decoded pictures straight to the encoder); the same export of
// an untagged (BT.601) copy of the clip shows the composed path (composition,
// read-back and conversion), which it needs as the export writes BT.709.
// Prints frames per second, CPU seconds per frame and peak memory for all,
// the ratios, the spread over the runs, and the time the hand-over of one
// 1080p picture to the encoder (read-back) takes on the GL thread. An
// export before the runs (not counted) gives the bit rate for the anchors;
// each run starts its jobs with another one, as the first process of a run
// pays more for memory new to it.
// With --before <older bench_export>, the older build's export runs the same
// two jobs in the same run, for before/after figures.
// Needs a display (Xvfb will do).
// Usage: bench_export [runs, default 3] [--before <older bench_export>]
#include <GL/glew.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "engine/EngineApi.h"
#include "engine/EngnMaker.h"
#include "media/BaseVideoEnc.h"
#include "media/FFMpegVideoEncSoft.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

constexpr int kFrames = 250;

// The clip; `bt709` tags its colours as BT.709 (else they are untagged,
// which the composition reads as BT.601).
std::string Clip(bool bt709) {
  std::vector<std::string> args = {"-f",   "lavfi",   "-i",       "testsrc2=size=1920x1080:rate=25:duration=10",
                                   "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000:duration=10",
                                   "-c:v", "libx264", "-preset",  "veryfast",
                                   "-g",   "25",      "-pix_fmt", "yuv420p"};
  if (bt709) args.insert(args.end(), {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
  args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  return velmo_test::MakeMedia(bt709 ? "bench_export_1080p_709.mp4" : "bench_export_1080p.mp4", args);
}

int32_t OnNotify(void* user, qorEventItem* e, int32_t) {
  if (e->code == CEngnMaker::kNotifyDone) *static_cast<int*>(user) = e->value;
  return 0;
}

// The child that exports: 0 when the file was written.
int ExportChild(const std::string& in, const std::string& out) {
  velmo_test::GLContext gl(64, 64);
  if (!gl.ok()) return 2;
  qorEngineApi api;
  if (qorCreateEngine(&api, nullptr) != 0) return 3;
  void* eng = api.handle;
  int done = -100;
  api.SetCallbacks(eng, &done, OnNotify, nullptr);
  api.SetInfo(eng, 12, 1920, 1080, nullptr);
  api.SetInfo(eng, 3, 25, 1000000, nullptr);
  api.SetInfo(eng, 14, 0, 0, nullptr);
  if (!api.AddItem(eng, api.GetTrack(eng, 1), in.c_str(), 1, 0)) return 4;
  if (api.StartExport(eng, out.c_str()) != 0) return 5;
  while (done == -100) {
    int32_t r = api.SetInfo(eng, 257, 0, 0, nullptr);
    if (r != 0 && r != qor::kEnd) break;
  }
  api.Stop(eng);
  qorDestroyEngine(&api);
  return done == 100 ? 0 : 6;
}

// Read-back and conversion of one 1080p picture through the export's
// software encoder, on this thread's GL context; ms per picture.
double ReadBackMs() {
  velmo_test::GLContext gl(64, 64);
  if (!gl.ok()) return -1;
  CBaseInst inst;
  inst.engineState = CBaseInst::kStateExport;
  inst.frameTime = 40000;
  struct Sink : CPacketReciver {
    int32_t OnPacket(AVPacket*) override { return 0; }
  } sink;
  CFFMpegVideoEncSoft enc(&inst, &sink);
  if (enc.Open(27, 1920, 1080) != 0) return -1;
  std::vector<unsigned char> pixels((size_t)1920 * 1080 * 4);
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (unsigned char)(i * 7);
  GLuint tex = velmo_test::MakeRgbaTexture(1920, 1080, pixels.data(), GL_LINEAR);
  qorRenderFrame f;
  f.inTexture = tex;
  f.width = f.width2 = 1920;
  f.height = f.height2 = 1080;
  const int n = 30;
  double spent = 0;
  int done = 0;
  for (int i = 0; i < n; i++) {
    f.time = i * 40;
    glFinish();
    double t0 = NowMs();
    int32_t r = enc.EncodeTexture(&f);
    glFinish();
    double t1 = NowMs();
    if (r == qor::kAgain) {
      usleep(20000);  // the encoder thread frees a frame
      continue;
    }
    if (r != 0) break;
    spent += t1 - t0;
    done++;
  }
  inst.engineState = CBaseInst::kStateEditing;
  enc.Close();
  glDeleteTextures(1, &tex);
  return done ? spent / done : -1;
}

struct Result {
  double ms = 0;
  double cpuS = 0;  // user + system seconds of the child and its threads
  long rssKb = 0;
  int status = -1;
};

Result RunChild(const std::vector<std::string>& argv) {
  Result res;
  double t0 = NowMs();
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) return res;
  res.ms = NowMs() - t0;
  res.rssKb = ru.ru_maxrss;
  res.cpuS = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  res.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

std::string ProbeOne(const std::string& file, const char* entry) {
  std::string out;
  velmo_test::RunProgram(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entry, "-of", "default=nw=1:nk=1", file},
      &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct Stats {
  double mean, lo, hi;
};

Stats Spread(const std::vector<double>& v) {
  Stats s{0, v.empty() ? 0 : v[0], v.empty() ? 0 : v[0]};
  for (double x : v) {
    s.mean += x;
    s.lo = std::min(s.lo, x);
    s.hi = std::max(s.hi, x);
  }
  if (!v.empty()) s.mean /= (double)v.size();
  return s;
}

// One side of the comparison: its figures over the runs.
struct Side {
  explicit Side(const char* n) : name(n) {}
  const char* name;
  std::vector<double> fps, rss, cpu;
  void Add(const Result& r) {
    fps.push_back(r.status == 0 && r.ms > 0 ? kFrames * 1000.0 / r.ms : 0);
    rss.push_back(r.rssKb / 1024.0);
    cpu.push_back(r.cpuS / kFrames);
  }
  void Print() const {
    if (fps.empty()) return;
    Stats f = Spread(fps), m = Spread(rss), c = Spread(cpu);
    std::printf("%-22s: %5.1f fps (%.1f..%.1f), %.4f CPU s/frame (%.4f..%.4f), peak %.0f MiB (%.0f..%.0f)\n", name,
                f.mean, f.lo, f.hi, c.mean, c.lo, c.hi, m.mean, m.lo, m.hi);
  }
  double Fps() const { return Spread(fps).mean; }
  double Rss() const { return Spread(rss).mean; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--export") == 0) return ExportChild(argv[2], argv[3]);
  int runs = 3;
  std::string before;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc)
      before = argv[++i];
    else
      runs = std::max(1, std::atoi(argv[i]));
  }
  const std::string in = Clip(true), untagged = Clip(false);
  velmo_test::TempDir dir;
  char self[4096] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 1;

  // The settings the export's software encoder opens x264 with.
  qorVideoEncRates rates;
  CBaseInst probe;
  VideoEncComputeRates(0, probe.exportQuality, 40000, 1920, 1080, true, false, &rates);
  const bool haveMelt = velmo_test::RunProgram({"sh", "-c", "command -v melt"}) == 0;

  Side velmo{"velmo (direct path)"}, composed{"velmo (composed path)"}, oldDirect{"before, same clip"},
      oldComposed{"before, untagged clip"}, ffmpeg{"ffmpeg"}, melt{"melt"};
  // One export first, not counted: it gives the bit rate the anchors are
  // held to, and the runs below all start on a machine that has run one.
  const std::string first = dir.file("first.mp4");
  const Result warm = RunChild({self, "--export", in, first});
  if (warm.status != 0) {
    std::printf("export failed (status %d)\n", warm.status);
    return 1;
  }
  const std::string bitRate = ProbeOne(first, "stream=bit_rate");
  const std::string gop = std::to_string(rates.gopSize), kmin = std::to_string(rates.keyIntMin),
                    bf = std::to_string(rates.maxBFrames);
  // A job's output file is its empty argument: `name` with the run's
  // number after it, behind `prefix`.
  struct Job {
    Side* side;
    std::vector<std::string> argv;
    std::string name, prefix;
  };
  std::vector<Job> jobs = {{&velmo, {self, "--export", in, ""}, "velmo", ""},
                           {&composed, {self, "--export", untagged, ""}, "composed", ""}};
  if (!before.empty()) {
    jobs.push_back({&oldDirect, {before, "--export", in, ""}, "old", ""});
    jobs.push_back({&oldComposed, {before, "--export", untagged, ""}, "oldc", ""});
  }
  // x264 picks its own thread count on both sides (the export leaves it
  // to x264, as the ffmpeg tool does).
  jobs.push_back({&ffmpeg,
                  {"ffmpeg", "-y", "-v", "error", "-i", in, "-c:v", "libx264", "-preset", "slow", "-rc-lookahead", "50",
                   "-x264-params", "scenecut=0", "-g", gop, "-keyint_min", kmin, "-bf", bf, "-b:v", bitRate, "-pix_fmt",
                   "yuv420p", "-c:a", "aac", "-b:a", "128k", ""},
                  "ffmpeg", ""});
  if (haveMelt)
    jobs.push_back({&melt,
                    {"melt", "-silent", in, "-consumer", "", "vcodec=libx264", "preset=slow", "rc-lookahead=50",
                     "x264-params=scenecut=0", "g=" + gop, "keyint_min=" + kmin, "bf=" + bf, "vb=" + bitRate,
                     "acodec=aac", "ab=128k", "real_time=-1"},
                    "melt", "avformat:"});
  // Each run starts with another job: the first process of a run was seen
  // to pay more for memory new to it (the kernel zeroing huge pages) than
  // the ones after it, which would always fall on the same side.
  for (int r = 0; r < runs; r++) {
    const std::string rs = std::to_string(r);
    for (size_t j = 0; j < jobs.size(); ++j) {
      const Job& job = jobs[(j + r) % jobs.size()];
      std::vector<std::string> argv = job.argv;
      *std::find(argv.begin(), argv.end(), std::string()) = job.prefix + dir.file(job.name + rs + ".mp4");
      const Result res = RunChild(argv);
      if (res.status != 0 && job.side == &velmo) {
        std::printf("export failed (status %d)\n", res.status);
        return 1;
      }
      job.side->Add(res);
    }
    std::printf("run %d: velmo %.1f fps %.0f MiB (%s bit/s), composed %.1f fps, ffmpeg %.1f fps %.0f MiB", r + 1,
                velmo.fps.back(), velmo.rss.back(), bitRate.c_str(), composed.fps.back(), ffmpeg.fps.back(),
                ffmpeg.rss.back());
    if (haveMelt) std::printf(", melt %.1f fps %.0f MiB", melt.fps.back(), melt.rss.back());
    std::printf("\n");
  }
  velmo.Print();
  composed.Print();
  oldDirect.Print();
  oldComposed.Print();
  ffmpeg.Print();
  if (haveMelt) {
    melt.Print();
    std::printf("fps ratio to melt: %.2fx (target >= 1.0x)\n", melt.Fps() > 0 ? velmo.Fps() / melt.Fps() : 0);
  } else {
    std::printf("melt         : not installed (Debian package melt)\n");
  }
  std::printf("fps ratio to ffmpeg: %.2fx (target >= 0.9x); composed path %.2fx\n",
              ffmpeg.Fps() > 0 ? velmo.Fps() / ffmpeg.Fps() : 0, ffmpeg.Fps() > 0 ? composed.Fps() / ffmpeg.Fps() : 0);
  std::printf("peak memory ratio to ffmpeg: %.2fx (target <= 1.1x); composed path %.2fx\n",
              ffmpeg.Rss() > 0 ? velmo.Rss() / ffmpeg.Rss() : 0, ffmpeg.Rss() > 0 ? composed.Rss() / ffmpeg.Rss() : 0);
  if (!before.empty())
    std::printf("before -> after: direct %.1f -> %.1f fps, composed %.1f -> %.1f fps\n", oldDirect.Fps(), velmo.Fps(),
                oldComposed.Fps(), composed.Fps());
  std::vector<double> rb;
  for (int r = 0; r < runs; r++) rb.push_back(ReadBackMs());
  Stats s = Spread(rb);
  std::printf(
      "GL-thread time to hand one 1080p picture to the encoder: %.2f ms (%.2f..%.2f) (target < 3 ms; on a software "
      "renderer the conversion to YUV runs on the encoder's thread)\n",
      s.mean, s.lo, s.hi);
  return 0;
}
