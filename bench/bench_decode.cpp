// Video input speed beside the ffmpeg command-line tool on the same 1080p
// H.264 clip (made here with ffmpeg in a temporary folder), measured in one
// run:
//  - demux + decode throughput of CFFMpegSource + CFFMpegVideoDec against
//    `ffmpeg -threads N -i f.mp4 -f null -` with the same thread count
//    (ffmpeg timed as a process);
//  - median latency of frame-accurate seeks (seek to the key frame, decode
//    forward to the target) against `ffmpeg -ss T -i f -frames:v 1 -f null -`
//    (process time, so ffmpeg's figure includes its start-up).
// Usage: bench_decode [seconds of video, default 8] [seeks, default 50]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "support/Fixtures.h"

namespace {

const int kFps = 25;
const int kFrameMs = 1000 / kFps;

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Wall time of one process run in ms (standard output and error captured
// together into `out`); -1 when it fails.
double TimeRun(const std::vector<std::string>& args, std::string* out = nullptr) {
  double t0 = NowMs();
  int rc = velmo_test::RunProgram(args, out, true);
  double t = NowMs() - t0;
  return rc == 0 ? t : -1;
}

// The last "<key>=<number>" in a text, or -1.
double LastValue(const std::string& text, const std::string& key) {
  double v = -1;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    if (at > 0 && text[at - 1] != '\n' && text[at - 1] != ' ') continue;
    v = strtod(text.c_str() + at + key.size(), nullptr);
  }
  return v;
}

struct Decoded {
  int frames = 0;
  double ms = 0;
};

// Opens the file and decodes every video frame, as the engine's media worker
// does; the time includes both opens.
Decoded DecodeAll(const std::string& file) {
  Decoded d;
  double t0 = NowMs();
  CFFMpegSource src(nullptr);
  if (src.Open(file.c_str(), 0, 0, true) != 0) return d;
  CFFMpegVideoDec dec(nullptr);
  if (dec.Open(src.GetCodecContext(0)) != 0) return d;
  while (AVPacket* p = src.ReadPacket(0)) {
    if (dec.Decode(p)) d.frames++;
    while (dec.ReceiveFrame(0)) d.frames++;
  }
  for (int misses = 0; misses < 4;) {
    if (dec.Decode(nullptr))
      d.frames++;
    else
      misses++;
  }
  d.ms = NowMs() - t0;
  return d;
}

// Seeks to the key frame at or before the target and decodes forward to the
// target frame. The frame's time, or -1 when none came.
int64_t SeekTo(CFFMpegSource& src, CFFMpegVideoDec& dec, int64_t ms) {
  if (src.Seek(ms) != 0) return -1;
  dec.Flush();
  for (;;) {
    AVPacket* p = src.ReadPacket(0);
    AVFrame* f = dec.Decode(p);
    if (f && f->pts >= ms) return f->pts;
    while ((f = dec.ReceiveFrame(0)))
      if (f->pts >= ms) return f->pts;
    if (!p) break;
  }
  for (int i = 0; i < 64; i++) {
    AVFrame* f = dec.Decode(nullptr);
    if (f && f->pts >= ms) return f->pts;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 8;
  int seeks = argc > 2 ? atoi(argv[2]) : 50;
  if (seconds < 2) seconds = 2;
  if (seeks < 5) seeks = 5;

  char dirTemplate[] = "/tmp/velmo_bench_decode.XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirTemplate;
  const std::string clip = dir + "/clip1080.mp4";
  printf("making %d s of 1920x1080 H.264 at %d fps (GOP 50, 2 B-frames) in %s ...\n", seconds, kFps, dir.c_str());
  fflush(stdout);
  std::string log;
  const std::string source = "testsrc2=size=1920x1080:rate=" + std::to_string(kFps) +
                             ":duration=" + std::to_string(seconds) + ",noise=alls=8:allf=t";
  int rc = velmo_test::RunProgram(
      {"ffmpeg",   "-nostdin", "-hide_banner", "-loglevel", "error",    "-y",   "-f",       "lavfi",    "-i",
       source,     "-c:v",     "libx264",      "-preset",   "veryfast", "-b:v", "8M",       "-maxrate", "10M",
       "-bufsize", "16M",      "-g",           "50",        "-bf",      "2",    "-pix_fmt", "yuv420p",  clip},
      &log, true);
  if (rc != 0) {
    fprintf(stderr, "ffmpeg could not make the clip:\n%s\n", log.c_str());
    return 1;
  }

  CFFMpegVideoDec probeDec(nullptr);
  const int threads = probeDec.ThreadCount();
  const std::string th = std::to_string(threads);
  printf("decoder threads: %d on both sides\n\n", threads);

  // ---- Throughput ----
  // Alternate the two sides so that both see the same machine state.
  std::vector<double> oursMs, ffMs, ffInnerMs;
  int oursFrames = 0, ffFrames = 0;
  DecodeAll(clip);  // warm the file cache
  for (int round = 0; round < 3; round++) {
    Decoded d = DecodeAll(clip);
    oursFrames = d.frames;
    oursMs.push_back(d.ms);
    std::string out;
    double t = TimeRun({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "info", "-nostats", "-benchmark",
                        "-progress", "pipe:1", "-threads", th, "-i", clip, "-map", "0:v:0", "-f", "null", "-"},
                       &out);
    if (t < 0) {
      fprintf(stderr, "ffmpeg decode failed:\n%s\n", out.c_str());
      return 1;
    }
    ffMs.push_back(t);
    ffFrames = (int)LastValue(out, "frame=");
    ffInnerMs.push_back(LastValue(out, "rtime=") * 1000);
  }
  const double oursFps = oursFrames / (Median(oursMs) / 1000);
  const double ffFps = ffFrames / (Median(ffMs) / 1000);
  const double ffInnerFps = ffFrames / (Median(ffInnerMs) / 1000);
  printf("Demux + decode, 1080p H.264, median of 3 runs\n");
  printf("  %-52s %5d frames %8.1f ms %8.1f fps\n", "CFFMpegSource + CFFMpegVideoDec (in process)", oursFrames,
         Median(oursMs), oursFps);
  printf("  %-52s %5d frames %8.1f ms %8.1f fps\n", ("ffmpeg -threads " + th + " -f null (process)").c_str(), ffFrames,
         Median(ffMs), ffFps);
  printf("  %-52s %5d frames %8.1f ms %8.1f fps\n", "  (ffmpeg's own -benchmark rtime, no process start)", ffFrames,
         Median(ffInnerMs), ffInnerFps);
  const double decodeRatio = oursFps / ffFps;
  printf("  ratio ours / ffmpeg process: %.2fx   (target >= 0.90x: %s)\n", decodeRatio,
         decodeRatio >= 0.9 ? "met" : "NOT met");
  printf("  ratio ours / ffmpeg -benchmark rtime: %.2fx (for reference)\n\n", oursFps / ffInnerFps);
  if (oursFrames != ffFrames) printf("  NOTE: frame counts differ (%d vs %d)\n\n", oursFrames, ffFrames);

  // ---- Frame-accurate seeks ----
  const int frames = ffFrames > 0 ? ffFrames : seconds * kFps;
  std::mt19937 rng(20240611);
  std::vector<int64_t> targets;
  for (int i = 0; i < seeks; i++) targets.push_back((int64_t)(rng() % (uint32_t)frames) * kFrameMs);

  CFFMpegSource src(nullptr);
  CFFMpegVideoDec dec(nullptr);
  if (src.Open(clip.c_str(), 0, 0, true) != 0 || dec.Open(src.GetCodecContext(0)) != 0) {
    fprintf(stderr, "cannot open the clip\n");
    return 1;
  }
  std::vector<double> oursSeek, ffSeek;
  int wrong = 0;
  for (int64_t t : targets) {
    double t0 = NowMs();
    int64_t got = SeekTo(src, dec, t);
    oursSeek.push_back(NowMs() - t0);
    if (got < t || got >= t + kFrameMs) wrong++;
    char ss[32];
    snprintf(ss, sizeof(ss), "%.3f", t / 1000.0);
    double f = TimeRun({"ffmpeg", "-nostdin", "-v", "error", "-threads", th, "-ss", ss, "-i", clip, "-map", "0:v:0",
                        "-frames:v", "1", "-f", "null", "-"});
    if (f >= 0) ffSeek.push_back(f);
  }
  std::vector<double> start;
  for (int i = 0; i < 5; i++) start.push_back(TimeRun({"ffmpeg", "-nostdin", "-v", "error", "-version"}));

  const double oursMed = Median(oursSeek), ffMed = Median(ffSeek);
  printf("Frame-accurate seek (key frame + decode forward), median of %d random targets\n", seeks);
  printf("  %-52s %8.1f ms\n", "CFFMpegSource::Seek + CFFMpegVideoDec (in process)", oursMed);
  printf("  %-52s %8.1f ms\n", "ffmpeg -ss T -i f -frames:v 1 -f null (process)", ffMed);
  printf("  (the ffmpeg figure includes process start; `ffmpeg -version` alone takes %.1f ms here)\n", Median(start));
  const double seekRatio = oursMed / ffMed;
  printf("  ratio ours / ffmpeg: %.2fx   (target <= 1.20x: %s)\n", seekRatio, seekRatio <= 1.2 ? "met" : "NOT met");
  if (wrong) printf("  NOTE: %d seeks did not land on the target frame\n", wrong);

  unlink(clip.c_str());
  rmdir(dir.c_str());
  return wrong == 0 ? 0 : 1;
}
