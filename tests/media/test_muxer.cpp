// Muxer: container choice, fast start, the header that waits for the video
// extradata, packet time bases, and IO failures (a full disk must end in a
// reported failure). Files are checked with ffprobe.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/FrameDraw.h"
#include "media/FFMpegAudioEnc.h"
#include "media/FFMpegMuxer.h"
#include "media/FFMpegVideoEncSoft.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

#include "MediaTestUtil.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The picture size for every video test; SendPictures fills the chroma planes for kH / 2 = 24
// rows, the half height of YUV420P.
const int kW = 64;
const int kH = 48;

// With csv=p=0, ffprobe prints one line per section, values joined by commas and no section name,
// e.g. "h264,10\n", so the tests compare the whole output text.
std::string ProbeEntries(const std::string& path, const std::string& entries) {
  std::string out;
  velmo_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", path}, &out);
  return out;
}

using media_test::TopLevelBoxes;

// Writes every packet of an inline H.264 encoder to the muxer.
class MuxSink : public CPacketReciver {
 public:
  // The muxer pointer is not owned, so the muxer must outlive the sink and any encoder that feeds
  // it.
  explicit MuxSink(CFFMpegMuxer* m) : muxer(m) {}
  // A failed write is only counted and 0 is still returned, so the encoder goes on delivering
  // packets; the tests check errors once encoding ends. Null packets are skipped.
  int32_t OnPacket(AVPacket* packet) override {
    if (packet && muxer->WriteVideo(packet) != 0) errors++;
    return 0;
  }
  CFFMpegMuxer* muxer;
  int errors = 0;
};

// Picture i is filled with the value 60 + 5 * i and stamped at i * 40, so the pictures differ. The
// trailing null frame flushes the encoder, which lets all `count` packets reach the sink before
// the caller checks them.
void SendPictures(CBaseVideoEnc* enc, int count) {
  for (int i = 0; i < count; i++) {
    AVFrame* f = FrameCreate(kW, kH, AV_PIX_FMT_YUV420P, 32);
    // Plane 0 has kH rows and planes 1 and 2 have kH / 2. Each row is cleared across its whole
    // linesize, padding included.
    for (int p = 0; p < 3; p++) memset(f->data[p], 60 + 5 * i, (size_t)f->linesize[p] * (p ? kH / 2 : kH));
    f->pts = i * 40;
    enc->SendFrame(f);
    av_frame_free(&f);
  }
  enc->SendFrame(nullptr);
}

// Encodes `samples` of a sine as AAC and writes it.
int WriteSine(CFFMpegAudioEnc* enc, CFFMpegMuxer* muxer, int samples) {
  int errors = 0;
  AVCodecContext* ctx = enc->GetCodecContext();
  // `done` advances by frame_size, which must be positive or the loop never ends. For example,
  // 19200 samples with a frame_size of 1024 make 18 full frames and one of 768 samples; then
  // `done` reaches 19456 and a null frame is sent.
  for (int done = 0;; done += ctx->frame_size) {
    AVFrame* f = nullptr;
    if (done < samples) {
      f = av_frame_alloc();
      f->format = AV_SAMPLE_FMT_FLTP;
      f->nb_samples = std::min(ctx->frame_size, samples - done);
      f->sample_rate = ctx->sample_rate;
      av_channel_layout_default(&f->ch_layout, 2);
      av_frame_get_buffer(f, 0);
      for (int c = 0; c < 2; c++)
        for (int i = 0; i < f->nb_samples; i++)
          reinterpret_cast<float*>(f->data[c])[i] = 0.3f * sinf(0.05f * (float)(done + i));
      // The pts is counted in samples.
      f->pts = done;
    }
    enc->SendFrame(f);
    av_frame_free(&f);
    AVPacket* pkt = nullptr;
    // Packets are drained after every send, until ReceivePacket fails or returns no packet.
    while (enc->ReceivePacket(&pkt) == 0 && pkt)
      if (muxer->WriteAudio(pkt) != 0) errors++;
    if (done >= samples) break;  // the null frame above drained the encoder
  }
  return errors;
}

class MuxerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only errors are logged, so test output stays readable.
    av_log_set_level(AV_LOG_ERROR);
    inst.frameTime = 40000;
    // movieDur is the value the fast-start test compares with its 300000 threshold.
    inst.movieDur = 400;
    inst.engineState = CBaseInst::kStateEditing;
  }
  CBaseInst inst;
  velmo_test::TempDir dir;
};

TEST_F(MuxerTest, ContainerFollowsTheExportKind) {
  struct Case {
    bool context;
    int32_t format;
    const char* container;
  };
  // Formats 1 and 0 give mov, 10 gives gif and 101 gives mp3. Without a context, format 10 still
  // gives mov.
  const Case cases[] = {{true, 0, "mov"}, {true, 1, "mov"}, {true, 10, "gif"}, {true, 101, "mp3"}, {false, 10, "mov"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    inst.exportFormat = c.format;
    CFFMpegMuxer muxer(c.context ? &inst : nullptr);
    ASSERT_EQ(0, muxer.Open(dir.file("kind.bin").c_str()));
    ASSERT_NE(nullptr, muxer.GetFormatContext());
    EXPECT_STREQ(c.container, muxer.GetFormatContext()->oformat->name);
    // Close reports a failure when no playable data was written, and it drops the format context
    // either way.
    EXPECT_EQ(qor::kErrFailed, muxer.Close()) << "nothing playable was written";
    EXPECT_EQ(nullptr, muxer.GetFormatContext());
    EXPECT_EQ(0, muxer.Close()) << "closing a closed muxer is no failure";
  }
  CFFMpegMuxer muxer(&inst);
  // Open fails when the folder does not exist. AddStreams is refused with kErrState on a muxer
  // that never opened.
  EXPECT_EQ(qor::kErrFailed, muxer.Open(dir.file("missing/folder/x.mp4").c_str()));
  EXPECT_EQ(qor::kErrState, muxer.AddStreams(nullptr, nullptr));
}

TEST_F(MuxerTest, FastStartForMoviesUpToFiveMinutes) {
  struct Case {
    bool context;
    int64_t duration;
    bool moovFirst;
  };
  // 300000 is the largest duration that still puts moov first; one more gives mdat first. A muxer
  // without a context never uses fast start.
  const Case cases[] = {{true, 300000, true}, {true, 300001, false}, {false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    inst.movieDur = c.duration;
    std::string path = dir.file("fast" + std::to_string(c.duration) + ".mp4");
    CFFMpegMuxer muxer(c.context ? &inst : nullptr);
    ASSERT_EQ(0, muxer.Open(path.c_str()));
    MuxSink sink(&muxer);
    CFFMpegVideoEncSoft enc(&inst, &sink);
    ASSERT_EQ(0, enc.Open(27, kW, kH));
    enc.GetCodecContext()->time_base.den = 25;
    ASSERT_EQ(0, muxer.AddStreams(enc.GetCodecContext(), nullptr)) << "a lone stream writes the header at once";
    SendPictures(&enc, 10);
    EXPECT_EQ(0, sink.errors);
    EXPECT_EQ(0, muxer.Close());
    auto boxes = TopLevelBoxes(path);
    auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(boxes.end(), moov);
    ASSERT_NE(boxes.end(), mdat);
    // Iterator order in the box list is the order of the boxes in the file.
    EXPECT_EQ(c.moovFirst, moov < mdat);
    EXPECT_EQ("h264,10\n", ProbeEntries(path, "stream=codec_name,nb_frames"));
  }
}

TEST_F(MuxerTest, HeaderWaitsForTheExtradataPacket) {
  std::string path = dir.file("late.mp4");
  CFFMpegMuxer muxer(&inst);
  ASSERT_EQ(0, muxer.Open(path.c_str()));
  MuxSink sink(&muxer);
  CFFMpegVideoEncSoft enc(&inst, &sink);
  ASSERT_EQ(0, enc.Open(27, kW, kH));
  CFFMpegAudioEnc audio(&inst);
  ASSERT_EQ(0, audio.Open(48000, 2, 86018));

  // A context that knows its codec and size but has no extradata yet.
  AVCodecContext* bare = avcodec_alloc_context3(nullptr);
  bare->codec_type = AVMEDIA_TYPE_VIDEO;
  bare->codec_id = AV_CODEC_ID_H264;
  bare->width = kW;
  bare->height = kH;
  bare->time_base = AVRational{1, 25};
  // The bare context has no extradata, so AddStreams accepts the streams but holds back the
  // header.
  ASSERT_EQ(0, muxer.AddStreams(bare, audio.GetCodecContext()));
  // The context is freed right away, so AddStreams must copy everything it needs from it.
  avcodec_free_context(&bare);
  AVPacket* early = av_packet_alloc();
  // Until the header is written, any packet is refused with kErrState; a null packet gets kErrArg
  // instead.
  EXPECT_EQ(qor::kErrState, muxer.WriteAudio(early)) << "no packet before the header";
  EXPECT_EQ(qor::kErrArg, muxer.WriteVideo(nullptr));

  AVCodecContext* ctx = enc.GetCodecContext();
  AVPacket* extra = av_packet_alloc();
  ASSERT_EQ(0, av_new_packet(extra, ctx->extradata_size));
  memcpy(extra->data, ctx->extradata, (size_t)ctx->extradata_size);
  // The flag marks the packet as extradata. The muxer copies it into the stream parameters and can
  // then write the header.
  extra->flags |= kPacketFlagExtradata;
  EXPECT_EQ(0, muxer.WriteVideo(extra));
  AVCodecParameters* par = muxer.GetFormatContext()->streams[0]->codecpar;
  ASSERT_EQ(ctx->extradata_size, par->extradata_size);
  EXPECT_EQ(0, memcmp(ctx->extradata, par->extradata, (size_t)par->extradata_size));
  // The AV_INPUT_BUFFER_PADDING_SIZE bytes after the copied extradata must be zero.
  for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; i++) EXPECT_EQ(0, par->extradata[par->extradata_size + i]);

  SendPictures(&enc, 10);
  EXPECT_EQ(0, sink.errors);
  // 19200 samples at 48000 Hz last 0.4 s, the same as 10 pictures of 40 ms.
  EXPECT_EQ(0, WriteSine(&audio, &muxer, 19200));
  EXPECT_EQ(0, muxer.Close());
  // The packets are freed by the test after Close, so the muxer does not take ownership of them.
  av_packet_free(&early);
  av_packet_free(&extra);
  EXPECT_EQ("h264,video\naac,audio\n", ProbeEntries(path, "stream=codec_name,codec_type"));
}

TEST_F(MuxerTest, AudioOnlyWritesTheHeaderAtOnce) {
  std::string path = dir.file("sound.m4a");
  CFFMpegMuxer muxer(&inst);
  ASSERT_EQ(0, muxer.Open(path.c_str()));
  CFFMpegAudioEnc audio(&inst);
  ASSERT_EQ(0, audio.Open(48000, 2, 86018));
  ASSERT_EQ(0, muxer.AddStreams(nullptr, audio.GetCodecContext()));
  EXPECT_EQ(0, WriteSine(&audio, &muxer, 48000));
  EXPECT_EQ(0, muxer.Close());
  std::string out = ProbeEntries(path, "stream=codec_name,sample_rate,duration");
  // A find result of 0 means the output starts with the codec name and rate.
  EXPECT_EQ(0u, out.find("aac,48000,")) << out;
  // The text after the last comma is the duration. 48000 samples at 48000 Hz make 1 s, with 0.03 s
  // allowed.
  EXPECT_NEAR(1.0, atof(out.substr(out.rfind(',') + 1).c_str()), 0.03);
}

// GIF streams take a time base of 1/100 in the header: a picture at 40 ms
// is written at 4.
TEST_F(MuxerTest, GifPacketTimesFollowTheStreamTimeBase) {
  inst.exportFormat = 10;
  std::string path = dir.file("anim.gif");
  CFFMpegMuxer muxer(&inst);
  ASSERT_EQ(0, muxer.Open(path.c_str()));
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kW;
  ctx->height = kH;
  ctx->pix_fmt = AV_PIX_FMT_RGB8;
  ctx->time_base = AVRational{1, 25};
  ASSERT_EQ(0, avcodec_open2(ctx, codec, nullptr));
  ASSERT_EQ(0, muxer.AddStreams(ctx, nullptr));
  AVPacket* pkt = av_packet_alloc();
  for (int i = 0; i < 4; i++) {
    AVFrame* f = FrameCreate(kW, kH, AV_PIX_FMT_RGB8, 32);
    memset(f->data[0], i * 40, (size_t)f->linesize[0] * kH);
    f->pts = i;
    ASSERT_EQ(0, avcodec_send_frame(ctx, f));
    av_frame_free(&f);
    // Each frame is received right after it is sent; the test expects the GIF encoder to return
    // one packet per frame without delay.
    ASSERT_EQ(0, avcodec_receive_packet(ctx, pkt));
    pkt->pts = pkt->dts = i * 40;  // milliseconds, as the encoders deliver them
    pkt->duration = 40;
    // The muxer rescales from milliseconds to the stream's 1/100 time base: 40 ms gives 40 * 100 /
    // 1000 = 4.
    EXPECT_EQ(0, muxer.WriteVideo(pkt));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  EXPECT_EQ(0, muxer.Close());
  avcodec_free_context(&ctx);
  EXPECT_EQ("0\n4\n8\n12\n", ProbeEntries(path, "packet=pts"));
}

// ---- IO failures -------------------------------------------------------------------

TEST_F(MuxerTest, CallbacksReportMissingFiles) {
  CFFMpegMuxer muxer(&inst);
  uint8_t buf[16] = {0};
  // Before Open there is no file, so every callback returns a negative value.
  EXPECT_LT(muxer.IoWrite(buf, sizeof(buf)), 0);
  EXPECT_LT(muxer.IoSeek(0, SEEK_SET), 0);
  EXPECT_LT(muxer.IoRead(buf, sizeof(buf)), 0);
  EXPECT_LT(muxer.IoReadAux(buf, sizeof(buf)), 0);
  EXPECT_LT(muxer.IoSeekAux(0, SEEK_SET), 0);
  AVIOContext* pb = nullptr;
  EXPECT_LT(muxer.IoOpen(&pb, "x", AVIO_FLAG_READ, nullptr), 0);
  // A failed IoOpen leaves pb null.
  EXPECT_EQ(nullptr, pb);

  std::string path = dir.file("io.bin");
  inst.exportFormat = 101;
  // Format 101 selects the mp3 container.
  ASSERT_EQ(0, muxer.Open(path.c_str()));
  EXPECT_EQ(10, muxer.IoWrite(buf, 10));
  // AVSEEK_SIZE reports the file size, 10 bytes. SEEK_END with -2 lands on 10 - 2 = 8.
  EXPECT_EQ(10, muxer.IoSeek(0, AVSEEK_SIZE));
  EXPECT_EQ(4, muxer.IoSeek(4, SEEK_SET));
  EXPECT_EQ(8, muxer.IoSeek(-2, SEEK_END));
  EXPECT_LT(muxer.IoSeek(-100, SEEK_SET), 0) << "a failed seek is an error";
  EXPECT_LT(muxer.IoOpen(&pb, path.c_str(), AVIO_FLAG_WRITE, nullptr), 0) << "only read-back is offered";
  // Read-back reads the file the muxer is writing; the next read returns all 10 written bytes and
  // the one after that returns AVERROR_EOF.
  ASSERT_EQ(0, muxer.IoOpen(&pb, path.c_str(), AVIO_FLAG_READ, nullptr));
  ASSERT_NE(nullptr, pb);
  uint8_t back[32];
  EXPECT_EQ(10, muxer.IoReadAux(back, sizeof(back)));
  EXPECT_EQ(AVERROR_EOF, muxer.IoReadAux(back, sizeof(back)));
  // The result of Close is not checked here, because no playable stream was written.
  muxer.Close();
}

// Writes 50 MP3-sized packets (200 KB) to `path`; the result of Close.
int32_t WriteLargeMp3(CBaseInst* inst, const std::string& path, int* writeErrors) {
  inst->exportFormat = 101;
  CFFMpegMuxer muxer(inst);
  // -1 and -2 mark setup failures, kept apart from the result of Close.
  if (muxer.Open(path.c_str()) != 0) return -1;
  CFFMpegAudioEnc audio(inst);
  if (audio.Open(48000, 2, 86017) != 0) return -1;
  if (muxer.AddStreams(nullptr, audio.GetCodecContext()) != 0) return -2;
  AVPacket* pkt = av_packet_alloc();
  // 50 packets of 4096 bytes make 204800 bytes, well over the 64 KiB file system below.
  for (int i = 0; i < 50; i++) {
    av_new_packet(pkt, 4096);
    memset(pkt->data, 0x55, 4096);
    pkt->data[0] = 0xFF, pkt->data[1] = 0xFB, pkt->data[2] = 0x90;  // an MPEG audio frame header
    pkt->pts = pkt->dts = (int64_t)i * 1152;
    pkt->duration = 1152;
    // A failed write is counted and writing goes on, so Close still runs after the device fills
    // up.
    if (muxer.WriteAudio(pkt) != 0) (*writeErrors)++;
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  return muxer.Close();
}

TEST_F(MuxerTest, FullDeviceEndsInFailure) {
  int errors = 0;
  // On Linux, every write to /dev/full fails with ENOSPC, so the muxer must report kErrFailed from
  // Close.
  EXPECT_EQ(qor::kErrFailed, WriteLargeMp3(&inst, "/dev/full", &errors)) << "never reported as finished";
}

TEST_F(MuxerTest, FullDiskEndsInFailure) {
  // A 64 KiB file system that the movie outgrows.
  std::string mnt = dir.file("small");
  mkdir(mnt.c_str(), 0755);
  // Mounting usually needs privileges, so the test is skipped where the mount fails.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  int errors = 0;
  int32_t r = WriteLargeMp3(&inst, mnt + "/movie.mp3", &errors);
  // The file system is detached before the checks. MNT_DETACH unmounts even if the file system is
  // still busy.
  umount2(mnt.c_str(), MNT_DETACH);
  EXPECT_EQ(qor::kErrFailed, r);
  // The packets written after the file system fills up must fail too, not only Close.
  EXPECT_GT(errors, 0) << "the writes after the disk filled up fail as well";
}

}  // namespace
