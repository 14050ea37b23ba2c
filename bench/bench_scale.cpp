// 1080p YUV420P to RGBA: the scaler's conversion beside libyuv called
// directly on the same picture, measured in one run and printed as ratios.
// A second line does the same for a conversion with a size change
// (1080p to 720p), against libyuv's conversion followed by its RGB scale.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libyuv.h>

#include "media/FFMpegResizeCC.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "BenchUtil.h"

namespace {

using namespace velmo_bench;

AVFrame* NewFrame(AVPixelFormat fmt, int w, int h) {
  AVFrame* f = av_frame_alloc();
  f->format = fmt;
  f->width = w;
  f->height = h;
  if (av_frame_get_buffer(f, 32) < 0) {
    fprintf(stderr, "out of memory\n");
    exit(1);
  }
  return f;
}

// A picture with some structure so that nothing takes a constant-input shortcut.
void FillPicture(AVFrame* f) {
  for (int y = 0; y < f->height; y++)
    for (int x = 0; x < f->width; x++) f->data[0][y * f->linesize[0] + x] = (uint8_t)(16 + (x * 3 + y * 5) % 220);
  for (int p = 1; p < 3; p++)
    for (int y = 0; y < f->height / 2; y++)
      for (int x = 0; x < f->width / 2; x++) f->data[p][y * f->linesize[p] + x] = (uint8_t)(64 + (x * p + y) % 128);
}

template <typename Fn>
double TimeOnce(Fn fn) {
  double t0 = NowMs();
  fn();
  return NowMs() - t0;
}

// Runs both sides alternately (so that both see the same machine state) and
// returns the median time per call of each.
template <typename A, typename B>
void Compare(const char* what, const char* nameA, A a, const char* nameB, B b, int rounds) {
  a();
  b();  // warm caches and the scaler's kept buffers
  std::vector<double> ta, tb;
  for (int i = 0; i < rounds; i++) {
    ta.push_back(TimeOnce(a));
    tb.push_back(TimeOnce(b));
  }
  const double ma = Median(ta), mb = Median(tb);
  printf("%-34s %-22s %8.3f ms   %-30s %8.3f ms   ratio %.2f\n", what, nameA, ma, nameB, mb, ma / mb);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 100;
  if (rounds < 3) rounds = 3;
  const int W = 1920, H = 1080;
  AVFrame* src = NewFrame(AV_PIX_FMT_YUV420P, W, H);
  FillPicture(src);
  AVFrame* dst = NewFrame(AV_PIX_FMT_RGBA, W, H);
  AVFrame* ref = NewFrame(AV_PIX_FMT_RGBA, W, H);
  AVFrame* small = NewFrame(AV_PIX_FMT_RGBA, 1280, 720);
  AVFrame* smallRef = NewFrame(AV_PIX_FMT_RGBA, 1280, 720);
  CFFMpegResizeCC resize(nullptr);

  printf("YUV420P to RGBA, median of %d rounds; ratio = CFFMpegResizeCC time / libyuv time\n", rounds);

  // SMPTE 170M selects the BT.601 matrix: the same libyuv routine on both sides.
  src->colorspace = AVCOL_SPC_SMPTE170M;
  Compare(
      "1920x1080 -> 1920x1080 (BT.601)", "CFFMpegResizeCC", [&] { resize.Convert(src, dst); }, "libyuv I420ToABGR",
      [&] {
        libyuv::I420ToABGR(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2],
                           src->linesize[2], ref->data[0], ref->linesize[0], W, H);
      },
      rounds);

  // BT.709 (also what an untagged picture gets).
  src->colorspace = AVCOL_SPC_BT709;
  Compare(
      "1920x1080 -> 1920x1080 (BT.709)", "CFFMpegResizeCC", [&] { resize.Convert(src, dst); }, "libyuv I420ToABGR",
      [&] {
        libyuv::I420ToABGR(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2],
                           src->linesize[2], ref->data[0], ref->linesize[0], W, H);
      },
      rounds);

  src->colorspace = AVCOL_SPC_SMPTE170M;
  Compare(
      "1920x1080 -> 1280x720 (BT.601)", "CFFMpegResizeCC", [&] { resize.Convert(src, small); },
      "libyuv I420ToABGR+ARGBScale",
      [&] {
        libyuv::I420ToABGR(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2],
                           src->linesize[2], ref->data[0], ref->linesize[0], W, H);
        libyuv::ARGBScale(ref->data[0], ref->linesize[0], W, H, smallRef->data[0], smallRef->linesize[0], 1280, 720,
                          libyuv::kFilterBilinear);
      },
      rounds);

  // The two sides must have produced the same picture.
  resize.Convert(src, dst);
  libyuv::I420ToABGR(src->data[0], src->linesize[0], src->data[1], src->linesize[1], src->data[2], src->linesize[2],
                     ref->data[0], ref->linesize[0], W, H);
  int same = 1;
  for (int y = 0; y < H && same; y++)
    same = memcmp(dst->data[0] + y * dst->linesize[0], ref->data[0] + y * ref->linesize[0], W * 4) == 0;
  printf("same output as libyuv: %s\n", same ? "yes" : "NO");

  av_frame_free(&src);
  av_frame_free(&dst);
  av_frame_free(&ref);
  av_frame_free(&small);
  av_frame_free(&smallRef);
  return same ? 0 : 1;
}
