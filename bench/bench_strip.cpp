// The board's thumbnail strip and the microphone recording's conversion.
//  - strip: a 2-minute 1920x1080 H.264 clip (GOP 50) at 11 ms per pixel on
//    a 1000-pixel board: the strip's window (33 000 ms around the middle,
//    aligned to whole thumbnails) is asked of the media-source pool until
//    every key frame of the window is there (cold), then the window moved by
//    a third (scrolled); against the ffmpeg tool decoding the same window's
//    key frames into 48x32 pictures (`ffmpeg -ss a -to b -skip_frame nokey
//    -i f -vf scale=48:32 -f null -`), once per window;
//  - recording: 10 minutes of captured 48 kHz mono float samples (a spool
//    file) converted to AAC by the recording's converter, against `ffmpeg
//    -f f32le -ar 48000 -ac 1 -i spool -c:a aac -ar 48000 -ac 2 out.aac`.
// Each side runs as a process of its own, alternately: this program starts
// itself again for its own side, so that process start and exit count on
// both sides. Figures are medians of the rounds; the ratios' spread is over
// the rounds.
// Usage: bench_strip [rounds, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "board/ViewItemStrip.h"
#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/PixelKind.h"
#include "item/ItemBase.h"
#include "media/AudioExtract.h"
#include "movie/MediaMng.h"
#include "movie/MediaVideo.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr double kZoom = 11.0;
constexpr int32_t kVisible = 1000;
constexpr int64_t kLength = 120000;
constexpr int64_t kGop = 2000;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The window the strip asks for with the visible middle at `mid`.
SThumbWindow WindowAt(int64_t mid) {
  SThumbWindow w = CViewItemThumb::Window(kLength, mid, kZoom, 3 * kVisible, 0, false);
  w.start = CViewItemThumb::AlignStart(w.start, (int64_t)(CViewItemThumb::kThumbWidth * kZoom));
  return w;
}

int64_t KeysIn(const SThumbWindow& w) { return (w.end - 1) / kGop - (w.start + kGop - 1) / kGop + 1; }

// ---- Our side ---------------------------------------------------------------------------------

// Asks the pool for the window until it answers and holds every key frame
// of it; the ms taken, or -1.
double FillWindow(CBaseInst* inst, CItemBase* item, AVFrame* strip, const SThumbWindow& w) {
  const double t0 = NowMs();
  const double limit = t0 + 10 * 60 * 1000.0;
  AVFrame* rows = av_frame_alloc();
  FrameGetSubFrame(strip, 0, 0, std::min(w.columns, strip->width), CViewItemThumb::kThumbHeight, rows);
  qorRenderFrame record;
  FrameRenderFrameCopy(rows, &record, true);
  record.viewport[2] = CViewItemThumb::kThumbWidth;
  record.thumbWidth = CViewItemThumb::kThumbWidth;
  record.thumbHeight = CViewItemThumb::kThumbHeight;
  const int64_t range = (int64_t)(((uint64_t)w.end << 32) + (uint64_t)w.start);
  double ms = -1;
  while (NowMs() < limit) {
    if (inst->mediaMng->GetThumbnailStrip(item, CViewItemThumb::kThumbWidth, range, &record) == 0) {
      auto* video = dynamic_cast<CMediaVideo*>(inst->mediaMng->FindSource(item, true));
      std::vector<int64_t> times;
      if (video) video->ThumbnailTimes(&times);
      int64_t n = 0;
      for (int64_t t : times) n += t >= w.start && t <= w.end ? 1 : 0;
      if (n >= KeysIn(w)) {
        ms = NowMs() - t0;
        break;
      }
    }
    TimeSleepUs(1000);
  }
  av_frame_free(&rows);
  return ms;
}

int OurStrip(const std::string& file, const std::string& draft) {
  CMovieMng::RegisterWithContext();
  CBaseInst inst;
  std::snprintf(inst.draftFolder, sizeof(inst.draftFolder), "%s", draft.c_str());
  inst.canvasWidth = 640;
  inst.canvasHeight = 360;
  inst.pixelTime = kZoom;
  CBaseInst::InitManagers(&inst);
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  CItemBase* item = inst.movieMng->CreateItem(nullptr, CMovieTrack::kVideo);
  if (!item || item->Open(file.c_str(), CMovieTrack::kVideo) != 0) return 1;
  AVFrame* strip = FrameCreate(3 * kVisible, CViewItemThumb::kThumbHeight, AV_PIX_FMT_RGBA, 32);
  if (!strip || inst.mediaMng->AddItem(item) != 0) return 1;
  const double cold = FillWindow(&inst, item, strip, WindowAt(kLength / 2));
  const double scrolled = FillWindow(&inst, item, strip, WindowAt(kLength / 2 + 3 * kVisible * (int64_t)kZoom / 3));
  std::printf("%.3f %.3f\n", cold, scrolled);
  av_frame_free(&strip);
  return cold < 0 || scrolled < 0 ? 1 : 0;
}

// ---- Runs timed from outside ------------------------------------------------------------------

std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return buf;
}

double TimeProcess(const std::vector<std::string>& argv, std::string* out = nullptr) {
  const double t0 = NowMs();
  const int rc = velmo_test::RunProgram(argv, out);
  const double ms = NowMs() - t0;
  return rc == 0 ? ms : -1;
}

void PrintRatio(const char* what, const std::vector<double>& ratios, double target) {
  if (ratios.empty()) return;
  const double lo = *std::min_element(ratios.begin(), ratios.end());
  const double hi = *std::max_element(ratios.begin(), ratios.end());
  const double m = Median(ratios);
  std::printf("  ratio %-40s %.2fx (rounds %.2f..%.2f)   target <= %.1fx: %s\n", what, m, lo, hi, target,
              m <= target ? "met" : "NOT met");
}

std::vector<std::string> AnchorWindow(const std::string& file, const SThumbWindow& w) {
  return {"ffmpeg",
          "-nostdin",
          "-hide_banner",
          "-loglevel",
          "error",
          "-ss",
          std::to_string(w.start / 1000.0),
          "-to",
          std::to_string(w.end / 1000.0),
          "-skip_frame",
          "nokey",
          "-i",
          file,
          "-vf",
          "scale=48:32",
          "-f",
          "null",
          "-"};
}

}  // namespace

int main(int argc, char** argv) {
  g_qorLogHook = [](const char*) -> int32_t { return 0; };
  av_log_set_level(AV_LOG_ERROR);
  if (argc >= 4 && std::strcmp(argv[1], "--strip") == 0) return OurStrip(argv[2], argv[3]);
  if (argc >= 4 && std::strcmp(argv[1], "--aac") == 0) return AudioPcmToAac(argv[2], argv[3], 48000, 1) == 0 ? 0 : 1;
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 3) rounds = 3;
  const std::string self = SelfPath();
  if (self.empty()) return 1;

  std::printf("making 2 min of 1920x1080 H.264 (25 fps, GOP 50) and a 10-minute spool ...\n");
  std::fflush(stdout);
  std::string clip, spool;
  try {
    clip = velmo_test::MakeMedia("bench_strip_2min_1080p.mp4",
                                 {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=120", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-crf", "30", "-g", "50", "-pix_fmt", "yuv420p"});
    spool =
        velmo_test::MakeMedia("bench_strip_10min.f32le",
                              {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-ac", "1"});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ffmpeg could not make the media: %s\n", e.what());
    return 1;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmo_bench_strip.XXXXXX";
  std::vector<char> dirName(base.begin(), base.end());
  dirName.push_back(0);
  if (!mkdtemp(dirName.data())) return 1;
  const std::string dir = dirName.data();
  velmo_test::RunProgram({"cat", clip, spool}, nullptr);

  const SThumbWindow cold = WindowAt(kLength / 2);
  const SThumbWindow scrolled = WindowAt(kLength / 2 + 3 * kVisible * (int64_t)kZoom / 3);
  std::vector<double> stripOurs, stripAnchor, stripRatios, coldRatios, scrollRatios, coldIn, scrollIn;
  std::vector<double> aacOurs, aacAnchor, aacRatios;
  for (int round = 0; round < rounds; ++round) {
    const std::string draft = dir + "/draft" + std::to_string(round) + "/";
    velmo_test::RunProgram({"mkdir", "-p", draft});
    std::string out;
    const double ours = TimeProcess({self, "--strip", clip, draft}, &out);
    const double a1 = TimeProcess(AnchorWindow(clip, cold));
    const double a2 = TimeProcess(AnchorWindow(clip, scrolled));
    double c = -1, s = -1;
    if (ours < 0 || a1 < 0 || a2 < 0 || std::sscanf(out.c_str(), "%lf %lf", &c, &s) != 2) {
      std::fprintf(stderr, "strip run failed (ours %.1f, ffmpeg %.1f %.1f)\n", ours, a1, a2);
      return 1;
    }
    stripOurs.push_back(ours);
    stripAnchor.push_back(a1 + a2);
    stripRatios.push_back(ours / (a1 + a2));
    coldIn.push_back(c);
    scrollIn.push_back(s);
    coldRatios.push_back(c / a1);
    scrollRatios.push_back(s / a2);

    const std::string o1 = dir + "/ours" + std::to_string(round) + ".aac";
    const std::string o2 = dir + "/ffmpeg" + std::to_string(round) + ".aac";
    const double r1 = TimeProcess({self, "--aac", spool, o1});
    const double r2 = TimeProcess({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f",  "f32le",
                                   "-ar",    "48000",    "-ac",          "1",         "-i",    spool, "-c:a",
                                   "aac",    "-ar",      "48000",        "-ac",       "2",     "-y",  o2});
    if (r1 < 0 || r2 < 0) {
      std::fprintf(stderr, "recording run failed (ours %.1f, ffmpeg %.1f)\n", r1, r2);
      return 1;
    }
    aacOurs.push_back(r1);
    aacAnchor.push_back(r2);
    aacRatios.push_back(r1 / r2);
  }
  velmo_test::RunProgram({"rm", "-rf", dir});

  std::printf("\nThumbnail strip of 2 min of 1080p at 11 ms/px (window %lld..%lld, then %lld..%lld), median of %d\n",
              (long long)cold.start, (long long)cold.end, (long long)scrolled.start, (long long)scrolled.end, rounds);
  std::printf("  %-58s %9.1f ms\n", "pool: process (cold and scrolled inside)", Median(stripOurs));
  std::printf("  %-58s %9.1f ms\n", "pool: cold window", Median(coldIn));
  std::printf("  %-58s %9.1f ms\n", "pool: scrolled window", Median(scrollIn));
  std::printf("  %-58s %9.1f ms\n", "ffmpeg -skip_frame nokey -vf scale=48:32, both windows", Median(stripAnchor));
  PrintRatio("process / ffmpeg:", stripRatios, 1.5);
  PrintRatio("cold window / ffmpeg:", coldRatios, 1.5);
  PrintRatio("scrolled window / ffmpeg:", scrollRatios, 1.5);
  std::printf("\nRecording of 10 min of 48 kHz mono to AAC, median of %d\n", rounds);
  std::printf("  %-58s %9.1f ms\n", "converter (process)", Median(aacOurs));
  std::printf("  %-58s %9.1f ms\n", "ffmpeg -f f32le ... -c:a aac (process)", Median(aacAnchor));
  PrintRatio("converter / ffmpeg:", aacRatios, 1.5);
  return 0;
}
