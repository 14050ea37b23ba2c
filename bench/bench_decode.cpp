// Video input speed on a 1080p H.264 clip (made here with ffmpeg in a
// temporary folder), against a plain libav loop in the same process with the
// same decoder threads, measured in one run:
//  - open + demux + decode of every frame: CFFMpegSource + CFFMpegVideoDec
//    against avformat_open_input + av_read_frame + avcodec send/receive;
//  - frame-accurate seeks (seek to the key frame, decode forward to the target
//    frame): CFFMpegSource::Seek + CFFMpegVideoDec against av_seek_frame
//    (backward) + avcodec_flush_buffers + decode to the target.
// Both sides run alternately, each round on the same random targets; every
// figure is the median of its round, and the ratio's spread is over the
// rounds. The ffmpeg tool's decode (a whole process) is printed as a second
// line for reference.
// Usage: bench_decode [seconds of video, default 8] [seeks per round, default 40]
//                     [rounds, default 5]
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
#include "BenchUtil.h"
#include "support/Fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace velmo_bench;

const int kFps = 25;
const int kFrameMs = 1000 / kFps;

// ---- Our side -------------------------------------------------------------------

// Opens the file and decodes every video frame, as the engine's media worker
// does; the count of frames, or -1.
int DecodeAllOurs(const std::string& file) {
  CFFMpegSource src(nullptr);
  if (src.Open(file.c_str(), 0, 0, true) != 0) return -1;
  CFFMpegVideoDec dec(nullptr);
  if (dec.Open(src.GetCodecContext(0)) != 0) return -1;
  int frames = 0;
  while (AVPacket* p = src.ReadPacket(0)) {
    if (dec.Decode(p)) frames++;
    while (dec.ReceiveFrame(0)) frames++;
  }
  for (int misses = 0; misses < 4;) {
    if (dec.Decode(nullptr))
      frames++;
    else
      misses++;
  }
  return frames;
}

struct Ours {
  CFFMpegSource src{nullptr};
  CFFMpegVideoDec dec{nullptr};
  bool Open(const std::string& file) {
    return src.Open(file.c_str(), 0, 0, true) == 0 && dec.Open(src.GetCodecContext(0)) == 0;
  }
  // Seeks and decodes forward to the first frame at or after the target;
  // the frame's time in ms, or -1.
  int64_t SeekTo(int64_t ms) {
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
};

// ---- The plain libav loop ------------------------------------------------------

struct Loop {
  AVFormatContext* fc = nullptr;
  AVCodecContext* cc = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int vi = -1;
  AVRational tb = {1, 1};
  int64_t startMs = 0;

  ~Loop() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&cc);
    avformat_close_input(&fc);
  }

  bool Open(const std::string& file, int threads) {
    if (avformat_open_input(&fc, file.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(fc, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    vi = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (vi < 0 || !codec) return false;
    AVStream* st = fc->streams[vi];
    tb = st->time_base;
    startMs = st->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(st->start_time, tb, {1, 1000});
    cc = avcodec_alloc_context3(codec);
    if (!cc || avcodec_parameters_to_context(cc, st->codecpar) < 0) return false;
    cc->pkt_timebase = tb;
    cc->thread_count = threads;
    cc->thread_type = FF_THREAD_FRAME;
    if (avcodec_open2(cc, codec, nullptr) < 0) return false;
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    return pkt && frame;
  }

  int64_t FrameMs() const { return av_rescale_q(frame->best_effort_timestamp, tb, {1, 1000}) - startMs; }

  // Sends one packet (null: drain) and receives what is ready; `keep`
  // decides on each frame and stops the receiving when it returns true.
  template <class F>
  bool Feed(AVPacket* p, F keep) {
    int r = avcodec_send_packet(cc, p);
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) return false;
    while (avcodec_receive_frame(cc, frame) >= 0)
      if (keep()) return true;
    return false;
  }

  int DecodeAll() {
    int frames = 0;
    auto count = [&] {
      frames++;
      return false;
    };
    while (av_read_frame(fc, pkt) >= 0) {
      if (pkt->stream_index == vi) Feed(pkt, count);
      av_packet_unref(pkt);
    }
    Feed(nullptr, count);
    return frames;
  }

  int64_t SeekTo(int64_t ms) {
    int64_t ts = av_rescale_q(ms + startMs, {1, 1000}, tb);
    if (av_seek_frame(fc, vi, ts, AVSEEK_FLAG_BACKWARD) < 0) return -1;
    avcodec_flush_buffers(cc);
    int64_t got = -1;
    auto hit = [&] {
      int64_t t = FrameMs();
      if (t < ms) return false;
      got = t;
      return true;
    };
    while (av_read_frame(fc, pkt) >= 0) {
      bool done = pkt->stream_index == vi && Feed(pkt, hit);
      av_packet_unref(pkt);
      if (done) return got;
    }
    if (Feed(nullptr, hit)) return got;
    return -1;
  }
};

int DecodeAllLoop(const std::string& file, int threads) {
  Loop loop;
  if (!loop.Open(file, threads)) return -1;
  return loop.DecodeAll();
}

// Wall time of one call in ms.
template <class F>
double Timed(F f) {
  double t0 = NowMs();
  f();
  return NowMs() - t0;
}

void PrintRatio(const char* what, const std::vector<double>& ratios, const char* target, bool met) {
  double lo = *std::min_element(ratios.begin(), ratios.end());
  double hi = *std::max_element(ratios.begin(), ratios.end());
  printf("  ratio %s: %.2fx (rounds %.2f..%.2f)   target %s: %s\n", what, Median(ratios), lo, hi, target,
         met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 8;
  int seeks = argc > 2 ? atoi(argv[2]) : 40;
  int rounds = argc > 3 ? atoi(argv[3]) : 5;
  if (seconds < 2) seconds = 2;
  if (seeks < 5) seeks = 5;
  if (rounds < 3) rounds = 3;

  char dirTemplate[] = "/tmp/velmo_bench_decode.XXXXXX";
  if (!mkdtemp(dirTemplate)) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirTemplate;
  const std::string clip = dir + "/clip1080.mp4";
  auto cleanup = [&] {
    unlink(clip.c_str());
    rmdir(dir.c_str());
  };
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
    cleanup();
    return 1;
  }

  CFFMpegVideoDec probeDec(nullptr);
  const int threads = probeDec.ThreadCount();
  printf("decoder threads: %d on both sides (frame threading)\n\n", threads);

  // ---- Throughput ----
  std::vector<double> oursMs, loopMs, ffMs, decodeRatios;
  int oursFrames = 0, loopFrames = 0;
  DecodeAllLoop(clip, threads);  // warm the file cache
  for (int round = 0; round < rounds; round++) {
    double a = Timed([&] { oursFrames = DecodeAllOurs(clip); });
    double b = Timed([&] { loopFrames = DecodeAllLoop(clip, threads); });
    if (oursFrames <= 0 || loopFrames <= 0) {
      fprintf(stderr, "decoding failed (%d, %d frames)\n", oursFrames, loopFrames);
      cleanup();
      return 1;
    }
    oursMs.push_back(a);
    loopMs.push_back(b);
    decodeRatios.push_back((oursFrames / a) / (loopFrames / b));
    double f = Timed([&] {
      velmo_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-threads", std::to_string(threads), "-i", clip,
                              "-map", "0:v:0", "-f", "null", "-"});
    });
    ffMs.push_back(f);
  }
  printf("Open + demux + decode, 1080p H.264, median of %d rounds\n", rounds);
  printf("  %-56s %5d frames %8.1f ms %8.1f fps\n", "CFFMpegSource + CFFMpegVideoDec", oursFrames, Median(oursMs),
         oursFrames / (Median(oursMs) / 1000));
  printf("  %-56s %5d frames %8.1f ms %8.1f fps\n", "libav loop (av_read_frame + send/receive)", loopFrames,
         Median(loopMs), loopFrames / (Median(loopMs) / 1000));
  printf("  %-56s %5d frames %8.1f ms %8.1f fps\n", "(for reference: the ffmpeg tool, a whole process)", loopFrames,
         Median(ffMs), loopFrames / (Median(ffMs) / 1000));
  double decodeRatio = Median(decodeRatios);
  PrintRatio("ours / loop (fps)", decodeRatios, ">= 0.95x", decodeRatio >= 0.95);
  if (oursFrames != loopFrames) printf("  NOTE: frame counts differ (%d vs %d)\n", oursFrames, loopFrames);
  printf("\n");

  // ---- Frame-accurate seeks ----
  Ours ours;
  Loop loop;
  if (!ours.Open(clip) || !loop.Open(clip, threads)) {
    fprintf(stderr, "cannot open the clip\n");
    cleanup();
    return 1;
  }
  std::mt19937 rng(20240611);
  std::vector<double> oursSeek, loopSeek, seekRatios;
  int wrong = 0, disagree = 0;
  for (int round = 0; round < rounds; round++) {
    std::vector<int64_t> targets;
    for (int i = 0; i < seeks; i++) targets.push_back((int64_t)(rng() % (uint32_t)loopFrames) * kFrameMs);
    std::vector<double> a, b;
    for (int64_t t : targets) {
      int64_t gotOurs = -1, gotLoop = -1;
      a.push_back(Timed([&] { gotOurs = ours.SeekTo(t); }));
      b.push_back(Timed([&] { gotLoop = loop.SeekTo(t); }));
      if (gotOurs < t || gotOurs >= t + kFrameMs) wrong++;
      if (gotOurs != gotLoop) disagree++;
    }
    oursSeek.push_back(Median(a));
    loopSeek.push_back(Median(b));
    seekRatios.push_back(Median(a) / Median(b));
  }
  printf("Frame-accurate seek (key frame + decode forward), %d random targets a round, median of %d rounds\n", seeks,
         rounds);
  printf("  %-56s %8.1f ms\n", "CFFMpegSource::Seek + CFFMpegVideoDec", Median(oursSeek));
  printf("  %-56s %8.1f ms\n", "libav loop (av_seek_frame + flush + decode to target)", Median(loopSeek));
  double seekRatio = Median(seekRatios);
  PrintRatio("ours / loop (time)", seekRatios, "<= 1.10x", seekRatio <= 1.1);
  if (wrong) printf("  NOTE: %d seeks did not land on the target frame\n", wrong);
  if (disagree) printf("  NOTE: %d seeks gave another frame than the loop\n", disagree);

  cleanup();
  return wrong == 0 ? 0 : 1;
}
