// The media preview player against plain FFmpeg, both in one run:
// - decoding a 60 s 1080p H.264 clip through the player's decode thread
//   with frame skipping off (the pictures drained as fast as they come)
//   against a plain libavformat/libavcodec loop with the same thread
//   count; target: at least 0.8 of its frame rate;
// - copying 30 s of it with SaveSegment against `ffmpeg -ss -to -c copy`
//   (ffmpeg's own run time, without process start on either side), by the
//   wall clock and by processor time; target: at most 1.5 times its time.
// Each side runs three rounds; the median and the spread are printed.
// Usage: bench_player [save [rounds]] ("save": only the segment copy).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "BenchUtil.h"
#include "core/OsLayer.h"
#include "media/FFMpegVideoDec.h"
#include "medialib/MediaItem.h"
#include "monitor/MediaPlayItem.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "view/ViewInst.h"

using namespace velmo_bench;
using namespace velmo_test;

namespace {

// Processor time the calling thread has used, in ms.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Frames decoded by a plain FFmpeg loop; -1 on failure.
int PlainDecode(const std::string& path, int threads) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(fmt, nullptr);
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return -1;
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
  ctx->thread_count = threads;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return -1;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int frames = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++frames;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index) {
      avcodec_send_packet(ctx, pkt);
      drain();
    }
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return frames;
}

// Decodes the whole file through the player (every picture, frame skipping
// off), taking the pictures as fast as they come; returns the time of the
// last picture, -1 on failure.
int64_t PlayerDecode(CViewInst* inst, const std::string& path) {
  CViewMediaItem tile(nullptr, inst);
  tile.mediaFile = path;
  tile.itemType = 1;
  CViewMediaPlayItem player(inst);
  player.SetFrameSkip(false);
  if (player.Open(&tile, false) != 0) return -1;
  int64_t last = -1;
  for (;;) {
    // A time past the end: every queued picture is taken (the older ones
    // freed), so the decode thread never waits for the display.
    const bool ended = player.IsEndOfFile();
    if (AVFrame* f = player.GetFrameForTime(INT64_MAX / 4)) last = f->pts;
    if (ended || player.GetOpenResult() != 0) {
      while (AVFrame* f = player.GetFrameForTime(INT64_MAX / 4)) {
        if (f->pts == last) break;
        last = f->pts;
      }
      break;
    }
    std::this_thread::yield();
  }
  player.Close();
  return last;
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& anchor, bool higherBetter,
            double target) {
  const double mo = Median(ours), ma = Median(anchor);
  const double ratio = ma > 0 && mo > 0 ? mo / ma : 0;
  printf("%-34s velmo %9.1f [%9.1f .. %9.1f]  ffmpeg %9.1f [%9.1f .. %9.1f]  ratio %.2f (target %s %.1f) %s\n", what,
         mo, Min(ours), Max(ours), ma, Min(anchor), Max(anchor), ratio, higherBetter ? ">=" : "<=", target,
         (higherBetter ? ratio >= target : ratio <= target) ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  // "save" runs only the segment copy, with the rounds given after it.
  const bool saveOnly = argc > 1 && std::string(argv[1]) == "save";
  const int saveRounds = saveOnly && argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  TempDir work;
  ModuleSetProgramDir(work.path().c_str());
  setenv("XDG_DATA_HOME", (work.path() + "data").c_str(), 1);
  const std::string clip =
      MakeMedia("bench_player_1080p60s.mp4",
                {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=60", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264", "-preset", "veryfast", "-g",
                 "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  std::unique_ptr<CViewInst> inst(new CViewInst());
  CFFMpegVideoDec probe(nullptr);
  const int threads = probe.ThreadCount();
  printf("clip %s, decoder threads %d\n", clip.c_str(), threads);

  std::vector<double> oursFps, plainFps;
  for (int round = 0; round < (saveOnly ? 0 : 3); ++round) {
    double t0 = NowMs();
    const int a = PlainDecode(clip, threads);
    double t1 = NowMs();
    const int64_t lastPts = PlayerDecode(inst.get(), clip);
    double t2 = NowMs();
    // Both sides decode every picture of the file (the player shows it by
    // reaching the last one).
    if (a <= 0 || lastPts < 59000) {
      fprintf(stderr, "decode failed (%d frames, last picture at %lld ms)\n", a, (long long)lastPts);
      return 1;
    }
    plainFps.push_back(a * 1000.0 / (t1 - t0));
    oursFps.push_back(a * 1000.0 / (t2 - t1));
    printf("  round %d: ffmpeg %d frames %.0f ms, player %.0f ms\n", round, a, t1 - t0, t2 - t1);
  }
  if (!saveOnly) Report("decode 60 s 1080p (frames/s)", oursFps, plainFps, true, 0.8);

  // The copy is timed by the wall clock and by the processor time it used
  // (the calling thread's, against ffmpeg's user + system time), which a
  // loaded machine disturbs much less. One unmeasured round on each side
  // first, so that both read a warm file.
  std::vector<double> oursMs, ffMs, ffFastMs, oursCpu, ffCpu;
  {
    CViewMediaItem tile(nullptr, inst.get());
    tile.mediaFile = clip;
    tile.itemType = 1;
    CViewMediaPlayItem player(inst.get());
    player.Open(&tile, false);
    while (player.duration.load() <= 0 && player.GetOpenResult() == 0) std::this_thread::yield();
    player.Pause();
    for (int round = -1; round < saveRounds; ++round) {
      const std::string ours = work.file("ours" + std::to_string(round + 1) + ".mp4");
      const std::string theirs = work.file("ffmpeg" + std::to_string(round + 1) + ".mp4");
      const double c0 = ThreadCpuMs(), t0 = NowMs();
      const int32_t r = player.SaveSegment(10000, 40000, ours.c_str());
      const double t1 = NowMs(), c1 = ThreadCpuMs();
      std::string log;
      const double ff = FfmpegRtimeMs({"-y", "-ss", "10", "-to", "40", "-i", clip, "-c", "copy", theirs}, &log);
      if (r != 0 || ff < 0) {
        fprintf(stderr, "segment save failed (%d, %.0f)\n", r, ff);
        return 1;
      }
      // The editor's MP4 writer, given no movie length, leaves the index at
      // the end as ffmpeg does by default; ffmpeg moving it to the front, for
      // comparison.
      const double fast =
          FfmpegRtimeMs({"-y", "-ss", "10", "-to", "40", "-i", clip, "-c", "copy", "-movflags", "+faststart", theirs});
      remove(ours.c_str());
      if (round < 0) continue;
      oursMs.push_back(t1 - t0);
      oursCpu.push_back(c1 - c0);
      ffMs.push_back(ff);
      ffCpu.push_back((LastValue(log, "utime=") + LastValue(log, "stime=")) * 1000.0);
      ffFastMs.push_back(fast);
    }
    player.Close();
  }
  Report("save 30 s segment (ms)", oursMs, ffMs, false, 1.5);
  Report("  same, processor time (ms)", oursCpu, ffCpu, false, 1.5);
  Report("  same, ffmpeg +faststart (ms)", oursMs, ffFastMs, false, 1.5);
  return 0;
}
