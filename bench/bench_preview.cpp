// Preview composition speed on 10 s 1080p25 H.264 clips (made here with the
// ffmpeg tool), composed frame by frame as fast as the playing engine allows
// on the GL context of this machine, measured in one run:
//  - three tracks of the same clip: composed frames per second against real
//    time (25 frames per second), target 1.0x or better;
//  - one track: composed frames per second against a plain libavcodec
//    send/receive decode loop of the same file with the same decoder thread
//    count, target 0.5x or better.
// Both sides include opening the file. Needs a display (Xvfb will do).
// The three tracks hold the same opaque clip over the whole picture: while
// playing, the two under the top one take their pictures (they decode every
// frame) but are not drawn, so the three-track figure measures three decodes
// and one placing draw.
// Usage: bench_preview [runs, default 3]
#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/BaseInst.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "media/FFMpegVideoDec.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

constexpr int kSeconds = 10;
constexpr int kFps = 25;
constexpr int kFrames = kSeconds * kFps;

std::string Clip() {
  return velmo_test::MakeMedia("bench_preview_1080p.mp4",
                               {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=10", "-c:v", "libx264",
                                "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p"});
}

// Plain libavcodec decode of every picture; frames per second.
double PlainDecodeFps(const std::string& file, int threads) {
  double t0 = NowMs();
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, file.c_str(), nullptr, nullptr) < 0) return 0;
  avformat_find_stream_info(fmt, nullptr);
  int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[vs]->codecpar);
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_FRAME;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int n = 0;
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == vs && avcodec_send_packet(ctx, pkt) == 0)
      while (avcodec_receive_frame(ctx, frame) == 0) ++n;
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  while (avcodec_receive_frame(ctx, frame) == 0) ++n;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  double ms = NowMs() - t0;
  return n * 1000.0 / ms;
}

// Composes every frame of a timeline of `tracks` tracks of the clip while
// playing; frames per second, with the count of frames that came out.
// `seeThrough` draws every clip at 99 % opacity, so that no clip hides the
// ones under it and every track is drawn.
double ComposeFps(const std::string& file, int tracks, int* composed, bool seeThrough = false) {
  CMovieMng::RegisterWithContext();
  CBaseInst inst;
  CBaseInst::InitManagers(&inst);
  CMovieMng* mng = inst.movieMng;
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  double t0 = NowMs();
  for (int i = 0; i < tracks; i++) {
    auto* t = new CMovieTrack(&inst, i);
    mng->AddTrack(t);
    CItemBase* item = mng->AddItem(t, file.c_str(), 1, 0);
    if (!item) return 0;
    if (seeThrough) item->Alpha = 99;
  }
  CBaseInst::SetEngineState(&inst, CBaseInst::kStatePreview);
  mng->ResetAudio(0);
  *composed = 0;
  for (int f = 0; f < kFrames; f++) {
    qorRenderFrame req;
    req.time = (int64_t)f * 1000 / kFps;
    inst.moviePos = req.time;
    req.width = 1920;
    req.height = 1080;
    req.prepMode = 3;
    req.viewport[2] = 1920;
    req.viewport[3] = 1080;
    if (mng->Compose(&req) == qor::kOk && mng->drawnCount == tracks) ++*composed;
  }
  double ms = NowMs() - t0;
  mng->StopTracks();
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  mng->Clear(true, false);
  return kFrames * 1000.0 / ms;
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& anchor, double anchorFixed) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size(); i++) ratios.push_back(ours[i] / (anchor.empty() ? anchorFixed : anchor[i]));
  auto mean = [](const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / v.size();
  };
  double lo = *std::min_element(ratios.begin(), ratios.end());
  double hi = *std::max_element(ratios.begin(), ratios.end());
  std::printf("%-34s ours %7.1f fps  anchor %7.1f fps  ratio %.2fx (runs %.2f..%.2f)\n", what, mean(ours),
              anchor.empty() ? anchorFixed : mean(anchor), mean(ratios), lo, hi);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 3;
  // A second argument "one" composes one track once (for profiling).
  const bool profileOne = argc > 2 && std::string(argv[2]) == "one";
  velmo_test::GLContext gl(64, 64);
  if (!gl.ok()) {
    std::printf("bench_preview: no OpenGL 3.3 context (run under Xvfb)\n");
    return 1;
  }
  const std::string file = Clip();
  CBaseInst probe;
  CBaseInst::SetEngineState(&probe, CBaseInst::kStatePreview);
  const int threads = CFFMpegVideoDec(&probe).ThreadCount();

  if (profileOne) {
    int n = 0;
    std::printf("one track: %.1f fps\n", ComposeFps(file, 1, &n));
    return 0;
  }
  std::vector<double> three, threeDrawn, one, plain;
  int composed3 = 0, composed3Drawn = 0, composed1 = 0;
  for (int r = 0; r < runs; r++) {
    three.push_back(ComposeFps(file, 3, &composed3));
    threeDrawn.push_back(ComposeFps(file, 3, &composed3Drawn, true));
    one.push_back(ComposeFps(file, 1, &composed1));
    plain.push_back(PlainDecodeFps(file, threads));
  }
  std::printf("bench_preview: %d s 1080p25 H.264, %d runs, %d decoder threads, GL %s\n", kSeconds, runs, threads,
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  std::printf("(the two lower tracks lie under an opaque clip over the whole picture: decoded, not drawn)\n");
  Report("three tracks vs real time (25 fps)", three, {}, kFps);
  Report("three see-through tracks, all drawn", threeDrawn, {}, kFps);
  Report("one track vs plain libav decode", one, plain, 0);
  std::printf("frames with every track drawn: three tracks %d/%d, see-through %d/%d, one track %d/%d (last run)\n",
              composed3, kFrames, composed3Drawn, kFrames, composed1, kFrames);
  return 0;
}
