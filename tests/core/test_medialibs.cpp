// FFmpeg's format and codec libraries come in at run time: nothing of theirs
// is mapped before the first call or the preload, and the forwarded
// functions then reach the real libraries.
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <string>

#include "core/MediaLibs.h"
#include "support/Fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace {
bool Mapped(const char* part) {
  struct Find {
    const char* part;
    bool found;
  } find = {part, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* user) {
        auto* f = static_cast<Find*>(user);
        if (info->dlpi_name && std::strstr(info->dlpi_name, f->part)) f->found = true;
        return 0;
      },
      &find);
  return find.found;
}
}  // namespace

TEST(MediaLibs, LoadedOnlyWhenAskedForAndThenReachTheLibraries) {
  // This program makes no FFmpeg call before this test.
  EXPECT_FALSE(Mapped("libavcodec.so"));
  EXPECT_FALSE(Mapped("libavformat.so"));

  MediaLibsPreload();
  MediaLibsPreload();  // a second start does nothing more
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_NE(h264, nullptr);
  EXPECT_STREQ(h264->name, "h264");
  EXPECT_TRUE(Mapped("libavcodec.so"));
  EXPECT_TRUE(Mapped("libavformat.so"));

  // A clip made by the ffmpeg tool, opened and its first picture decoded.
  const std::string clip = velmo_test::VideoClip(1, 64, 48, 25);
  AVFormatContext* in = nullptr;
  ASSERT_EQ(avformat_open_input(&in, clip.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
  const AVCodec* codec = nullptr;
  const int video = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  ASSERT_GE(video, 0);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_parameters_to_context(dec, in->streams[video]->codecpar), 0);
  ASSERT_EQ(avcodec_open2(dec, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int got = AVERROR(EAGAIN);
  while (got == AVERROR(EAGAIN) && av_read_frame(in, pkt) == 0) {
    if (pkt->stream_index == video && avcodec_send_packet(dec, pkt) == 0) got = avcodec_receive_frame(dec, frame);
    av_packet_unref(pkt);
  }
  ASSERT_EQ(got, 0);
  EXPECT_EQ(frame->width, 64);
  EXPECT_EQ(frame->height, 48);
  av_frame_free(&frame);
  avcodec_free_context(&dec);
  av_packet_free(&pkt);
  avformat_close_input(&in);
}
