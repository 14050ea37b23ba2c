// Background reading of the media-source pool on a long clip: a 10-minute
// 1080p25 H.264 + AAC file (GOP 50), made once with the fixture maker.
//  - waveform: an audio item's registration with the pool up to the source's
//    result notice (0x1300000a), against the ffmpeg tool's float decode of
//    the same sound (`ffmpeg -i f -vn -ac 2 -ar 48000 -f f32le -y /dev/null`);
//  - key-frame thumbnails: a video source's open and both key-frame passes
//    (sparse, then every key frame), against the ffmpeg tool decoding every
//    key frame into 48x36 pictures (`ffmpeg -skip_frame nokey -i f -vf
//    scale=48:36 -f null -`).
// Each side runs as a process of its own, alternately, on the same file: this
// program starts itself again for its own side, so that process start, set-up
// and exit count on both sides. Our process also reports the time from the
// registration to the end of the work, printed beside it. Every figure is the
// median of the rounds; the ratios' spread is over the rounds.
// Usage: bench_mediapool [rounds, default 3] [minutes of media, default 10]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "item/ItemBase.h"
#include "movie/MediaMng.h"
#include "movie/MediaVideo.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int32_t kMediaResults = 0x1300000a;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// ---- Our side: one process per run ----------------------------------------------------------

struct Context {
  CBaseInst inst;
  std::mutex lock;
  std::condition_variable changed;
  int results = 0;

  explicit Context(const std::string& draft) {
    CMovieMng::RegisterWithContext();
    std::snprintf(inst.draftFolder, sizeof(inst.draftFolder), "%s", draft.c_str());
    inst.canvasWidth = 640;
    inst.canvasHeight = 360;
    inst.hostUser = this;
    inst.hostNotify = [](void* user, qorEventItem* ev, int32_t) -> int32_t {
      auto* self = static_cast<Context*>(user);
      if (ev->code != kMediaResults) return 0;
      std::lock_guard<std::mutex> g(self->lock);
      self->results++;
      self->changed.notify_all();
      return 0;
    };
    CBaseInst::InitManagers(&inst);
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
};

// Registers an audio item of the whole file and waits for the waveform's
// result notice; the ms from the registration, or -1.
double OurWave(const std::string& file, const std::string& draft) {
  Context c(draft);
  CItemBase* item = c.inst.movieMng->CreateItem(nullptr, CMovieTrack::kAudio);
  if (!item || item->Open(file.c_str(), CMovieTrack::kAudio) != 0) return -1;
  const double t0 = NowMs();
  if (c.inst.mediaMng->AddItem(item) != 0) return -1;
  {
    std::unique_lock<std::mutex> g(c.lock);
    if (!c.changed.wait_for(g, std::chrono::minutes(10), [&] { return c.results > 0; })) return -1;
  }
  const double ms = NowMs() - t0;
  delete item;
  return ms;
}

// Opens a video source on the file (no thumbnail file in the draft) and
// waits until both key-frame passes are over; the ms from the registration,
// or -1. The thumbnail count goes to `count`.
double OurKeys(const std::string& file, const std::string& draft, int* count) {
  Context c(draft);
  CItemBase* item = c.inst.movieMng->CreateItem(nullptr, CMovieTrack::kVideo);
  if (!item || item->Open(file.c_str(), CMovieTrack::kVideo) != 0) return -1;
  const double t0 = NowMs();
  auto* video = new CMediaVideo(&c.inst);
  if (video->AddItem(item, true) != 0) return -1;
  const double limit = t0 + 10 * 60 * 1000.0;
  while (video->InKeyPasses() && NowMs() < limit) TimeSleepUs(1000);
  const double ms = NowMs() - t0;
  if (video->InKeyPasses()) return -1;
  *count = video->ThumbnailCount();
  video->StopWorker();
  delete video;
  delete item;
  return ms;
}

int RunSelf(int argc, char** argv) {
  // The runs print only their figures: the log lines are swallowed.
  g_qorLogHook = [](const char*) -> int32_t { return 0; };
  av_log_set_level(AV_LOG_ERROR);
  const std::string mode = argv[1];
  const std::string file = argv[2];
  const std::string draft = argv[3];
  (void)argc;
  int count = 0;
  const double ms = mode == "--wave" ? OurWave(file, draft) : OurKeys(file, draft, &count);
  std::printf("%.3f %d\n", ms, count);
  return ms < 0 ? 1 : 0;
}

// ---- The runs, timed from outside ------------------------------------------------------------

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

struct Run {
  double wallMs = -1;   // the whole process
  double innerMs = -1;  // registration to the end of the work (ours only)
  int count = 0;
};

Run TimeProcess(const std::vector<std::string>& argv, bool ours) {
  Run r;
  std::string out;
  const double t0 = NowMs();
  const int rc = velmo_test::RunProgram(argv, &out);
  r.wallMs = NowMs() - t0;
  if (rc != 0) {
    r.wallMs = -1;
    return r;
  }
  if (ours && std::sscanf(out.c_str(), "%lf %d", &r.innerMs, &r.count) != 2) r.wallMs = -1;
  return r;
}

void PrintRatio(const char* what, const std::vector<double>& ratios, double target) {
  const double lo = *std::min_element(ratios.begin(), ratios.end());
  const double hi = *std::max_element(ratios.begin(), ratios.end());
  const double m = Median(ratios);
  std::printf("  ratio %-40s %.2fx (rounds %.2f..%.2f)   target <= %.1fx: %s\n", what, m, lo, hi, target,
              m <= target ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && (std::strcmp(argv[1], "--wave") == 0 || std::strcmp(argv[1], "--keys") == 0))
    return RunSelf(argc, argv);
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  int minutes = argc > 2 ? std::atoi(argv[2]) : 10;
  if (rounds < 3) rounds = 3;
  if (minutes < 1) minutes = 1;
  const std::string self = SelfPath();
  if (self.empty()) {
    std::fprintf(stderr, "cannot find this program's own path\n");
    return 1;
  }

  const std::string seconds = std::to_string(minutes * 60);
  std::printf("making %d min of 1920x1080 H.264 (25 fps, GOP 50) + AAC with the fixture maker ...\n", minutes);
  std::fflush(stdout);
  std::string file;
  try {
    file = velmo_test::MakeMedia(
        "bench_pool_" + std::to_string(minutes) + "min_1080p.mp4",
        {"-f",       "lavfi",   "-i",       "testsrc2=size=1920x1080:rate=25:duration=" + seconds,
         "-f",       "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000:duration=" + seconds,
         "-c:v",     "libx264", "-preset",  "ultrafast",
         "-crf",     "30",      "-g",       "50",
         "-pix_fmt", "yuv420p", "-c:a",     "aac",
         "-b:a",     "128k",    "-shortest"});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ffmpeg could not make the clip: %s\n", e.what());
    return 1;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmo_bench_pool.XXXXXX";
  std::vector<char> dirName(base.begin(), base.end());
  dirName.push_back(0);
  if (!mkdtemp(dirName.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirName.data();

  // The file is read once before timing so that both sides find it cached.
  velmo_test::RunProgram({"cat", file}, nullptr);

  std::vector<double> waveOurs, waveInner, waveAnchor, waveRatios, waveInnerRatios;
  std::vector<double> keyOurs, keyInner, keyAnchor, keyRatios, keyInnerRatios;
  int thumbs = 0;
  for (int round = 0; round < rounds; round++) {
    // A fresh draft each run: no thumbnail file from an earlier run.
    const std::string draft = dir + "/draft" + std::to_string(round) + "/";
    velmo_test::RunProgram({"mkdir", "-p", draft});

    Run ours = TimeProcess({self, "--wave", file, draft}, true);
    Run anchor = TimeProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file, "-vn", "-ac", "2",
                              "-ar", "48000", "-f", "f32le", "-y", "/dev/null"},
                             false);
    if (ours.wallMs < 0 || anchor.wallMs < 0) {
      std::fprintf(stderr, "waveform run failed (ours %.1f, ffmpeg %.1f)\n", ours.wallMs, anchor.wallMs);
      return 1;
    }
    waveOurs.push_back(ours.wallMs);
    waveInner.push_back(ours.innerMs);
    waveAnchor.push_back(anchor.wallMs);
    waveRatios.push_back(ours.wallMs / anchor.wallMs);
    waveInnerRatios.push_back(ours.innerMs / anchor.wallMs);

    ours = TimeProcess({self, "--keys", file, draft}, true);
    anchor = TimeProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-skip_frame", "nokey", "-i",
                          file, "-vf", "scale=48:36", "-f", "null", "-"},
                         false);
    if (ours.wallMs < 0 || anchor.wallMs < 0) {
      std::fprintf(stderr, "key-frame run failed (ours %.1f, ffmpeg %.1f)\n", ours.wallMs, anchor.wallMs);
      return 1;
    }
    thumbs = ours.count;
    keyOurs.push_back(ours.wallMs);
    keyInner.push_back(ours.innerMs);
    keyAnchor.push_back(anchor.wallMs);
    keyRatios.push_back(ours.wallMs / anchor.wallMs);
    keyInnerRatios.push_back(ours.innerMs / anchor.wallMs);
  }
  velmo_test::RunProgram({"rm", "-rf", dir});

  std::printf("\nWaveform of %d min of AAC (48 kHz stereo), median of %d rounds\n", minutes, rounds);
  std::printf("  %-58s %9.1f ms\n", "pool: process (registration to result notice inside)", Median(waveOurs));
  std::printf("  %-58s %9.1f ms\n", "pool: registration to result notice", Median(waveInner));
  std::printf("  %-58s %9.1f ms\n", "ffmpeg -vn -ac 2 -ar 48000 -f f32le (process)", Median(waveAnchor));
  PrintRatio("process / ffmpeg:", waveRatios, 1.3);
  PrintRatio("registration to notice / ffmpeg:", waveInnerRatios, 1.3);

  std::printf("\nKey-frame thumbnails of %d min of 1080p H.264 (%d thumbnails), median of %d rounds\n", minutes, thumbs,
              rounds);
  std::printf("  %-58s %9.1f ms\n", "pool: process (open and both key passes inside)", Median(keyOurs));
  std::printf("  %-58s %9.1f ms\n", "pool: open and both key passes", Median(keyInner));
  std::printf("  %-58s %9.1f ms\n", "ffmpeg -skip_frame nokey -vf scale=48:36 (process)", Median(keyAnchor));
  PrintRatio("process / ffmpeg:", keyRatios, 1.5);
  PrintRatio("open and key passes / ffmpeg:", keyInnerRatios, 1.5);
  return 0;
}
