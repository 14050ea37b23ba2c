// The render libraries' media source and decoder against ffprobe and
// ffmpeg: the file window, the I/O callbacks, packet queues per kind and
// their times, packet reuse, draining, and still pictures from memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FrameTestUtil.h"
#include "core/Result.h"
#include "render/QorMediaSrc.h"
#include "render/QorVideoDec.h"
#include "support/TempDir.h"

extern "C" {
#include <libavutil/mathematics.h>
}

using namespace velmo_test;

namespace {

// A 2 s clip with 96x64 video at 25 frames per second and AAC audio at 48 kHz. The group size of
// 12 puts a key frame every 12 frames, that is every 480 ms.
std::string AvClip() {
  return MakeMedia("fl_av.mp4", {"-f",       "lavfi",   "-i",      "testsrc2=size=96x64:rate=25:duration=2",
                                 "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000:duration=2",
                                 "-c:v",     "libx264", "-preset", "ultrafast",
                                 "-pix_fmt", "yuv420p", "-g",      "12",
                                 "-c:a",     "aac",     "-b:a",    "64k",
                                 "-shortest"});
}

// 25 frames of 64x48 video and no audio stream.
std::string VideoOnly() {
  return MakeMedia("fl_vonly.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "libx264",
                                    "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-an"});
}

// A raw H.264 stream of 25 frames, without a container to carry times.
std::string RawH264() {
  return MakeMedia("fl_raw.h264", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "libx264",
                                   "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// An empty string comes back when the file cannot be opened.
std::string Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct ProbedPacket {
  int stream;
  // Times are in milliseconds.
  int64_t ptsMs;  // INT64_MIN when missing
};

// Packets in file order as ffprobe lists them, with times in ms truncated
// toward zero from the stream's time base.
std::vector<ProbedPacket> ProbePackets(const std::string& path) {
  // One "num/den" line per stream, in stream order, so bases[s] belongs to stream s. A line that
  // does not parse keeps 0/1.
  std::string tb = Output({"ffprobe", "-v", "error", "-show_entries", "stream=time_base", "-of", "csv=p=0", path});
  std::vector<std::pair<int64_t, int64_t>> bases;
  std::istringstream tbs(tb);
  for (std::string line; std::getline(tbs, line);) {
    long long n = 0, d = 1;
    sscanf(line.c_str(), "%lld/%lld", &n, &d);
    bases.push_back({n, d});
  }
  std::string out =
      Output({"ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts", "-of", "csv=p=0", path});
  std::vector<ProbedPacket> list;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    int s = 0;
    char pts[64] = {0};
    // Each line is "stream,pts". A missing or "N/A" pts leaves INT64_MIN.
    if (sscanf(line.c_str(), "%d,%63s", &s, pts) < 1) continue;
    ProbedPacket p{s, INT64_MIN};
    if (pts[0] && strcmp(pts, "N/A") != 0)
      p.ptsMs = av_rescale_rnd(atoll(pts), bases[s].first * 1000, bases[s].second, AV_ROUND_ZERO);
    list.push_back(p);
  }
  return list;
}

}  // namespace

TEST(QorMediaSrc, ThousandByteFileLiesInTheWindow) {
  // A small PNG padded to 1,000 bytes: it demuxes, and the whole file ends
  // up in the window on the first read.
  std::string png =
      Bytes(MakeMedia("fl_small.png", {"-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", "-c:v", "png"}));
  ASSERT_FALSE(png.empty());
  ASSERT_LT(png.size(), 1000u);
  TempDir dir;
  // Zero bytes pad the file to exactly 1000 bytes.
  std::string file = png + std::string(1000 - png.size(), '\0');
  ASSERT_TRUE(WriteFileText(dir.file("k.png"), file));
  CQorMediaSrc src;
  ASSERT_EQ(qor::kOk, src.Open(dir.file("k.png").c_str(), 0));
  EXPECT_EQ(1000, src.GetFileSize());
  EXPECT_EQ(1000, src.GetWindowFill());
  // Overwrite the file on disk: reads below the fill still give the old bytes.
  ASSERT_TRUE(WriteFileText(dir.file("k.png"), std::string(1000, 'x')));
  uint8_t buf[64];
  ASSERT_EQ(0, src.SeekMem(100, SEEK_SET));
  // The read position becomes 100 + 64 = 164.
  ASSERT_EQ(64, src.ReadMem(buf, 64));
  EXPECT_EQ(0, memcmp(buf, file.data() + 100, 64));
  EXPECT_EQ(164, src.GetReadPos());
  // Size query does not move; seeks outside the file are refused.
  EXPECT_EQ(1000, src.SeekMem(0, AVSEEK_SIZE));
  EXPECT_EQ(164, src.GetReadPos());
  // 1000, the end itself, is accepted further down; only 1001 and -1 fall outside.
  EXPECT_EQ(-1, src.SeekMem(1001, SEEK_SET));
  EXPECT_EQ(-1, src.SeekMem(-1, SEEK_SET));
  EXPECT_EQ(164, src.GetReadPos());
  // A read crossing the end is cut; reads at or past the end give EOF.
  ASSERT_EQ(0, src.SeekMem(-10, SEEK_END));
  EXPECT_EQ(10, src.ReadMem(buf, 64));
  EXPECT_EQ(AVERROR_EOF, src.ReadMem(buf, 64));
  ASSERT_EQ(0, src.SeekMem(1000, SEEK_SET));
  EXPECT_EQ(AVERROR_EOF, src.ReadMem(buf, 1));
  // The write callback is static and returns 0.
  EXPECT_EQ(0, CQorMediaSrc::WriteMem(buf, 4));
}

TEST(QorMediaSrc, WindowGrowsToItsCapacityAndNoFurther) {
  // A video of more than 4 MiB: reads that continue at the window's end
  // append to it until it holds exactly its capacity.
  const std::string path = MakeMedia("fl_big.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=8",
                                                    "-c:v", "mjpeg", "-q:v", "1", "-pix_fmt", "yuvj420p"});
  const std::string file = Bytes(path);
  // The file must be more than 1 MB larger than the window, so that the reads go on past the
  // capacity.
  ASSERT_GT(file.size(), (size_t)CQorMediaSrc::kWindowSize + 1000000);
  TempDir dir;
  ASSERT_TRUE(WriteFileText(dir.file("big.mp4"), file));
  CQorMediaSrc src;
  ASSERT_EQ(qor::kOk, src.Open(dir.file("big.mp4").c_str(), 0));
  // Open reads less than the capacity, so the loop below starts where the window ends.
  ASSERT_LT(src.GetWindowFill(), CQorMediaSrc::kWindowSize);
  std::vector<uint8_t> buf(1500000);
  // Each pass seeks to the next unread byte and reads up to 1.5 MB. Bytes beyond the capacity must
  // still match the file.
  for (int64_t pos = src.GetWindowFill(); pos < (int64_t)file.size();) {
    ASSERT_EQ(0, src.SeekMem(pos, SEEK_SET));
    int32_t n = src.ReadMem(buf.data(), (int32_t)buf.size());
    ASSERT_GT(n, 0);
    ASSERT_EQ(0, memcmp(buf.data(), file.data() + pos, (size_t)n));
    pos += n;
  }
  EXPECT_EQ(CQorMediaSrc::kWindowSize, src.GetWindowFill());
  // Everything below the capacity now comes from the window.
  ASSERT_TRUE(WriteFileText(dir.file("big.mp4"), std::string(file.size(), 'x')));
  ASSERT_EQ(0, src.SeekMem(CQorMediaSrc::kWindowSize - 1000, SEEK_SET));
  ASSERT_EQ(1000, src.ReadMem(buf.data(), 1000));
  EXPECT_EQ(0, memcmp(buf.data(), file.data() + CQorMediaSrc::kWindowSize - 1000, 1000));
}

TEST(QorMediaSrc, KindTwoKeepsPassedAudioInFileOrder) {
  const std::string path = AvClip();
  const std::vector<ProbedPacket> probed = ProbePackets(path);
  ASSERT_FALSE(probed.empty());
  std::vector<int64_t> wantVideo, wantAudio;
  for (const ProbedPacket& p : probed) (p.stream == 0 ? wantVideo : wantAudio).push_back(p.ptsMs);

  CQorMediaSrc src;
  ASSERT_EQ(qor::kOk, src.Open(path.c_str(), 2));
  // 40000 is one frame at 25 per second, counted in microseconds.
  EXPECT_EQ(40000, src.GetFrameTime());
  EXPECT_NEAR(2000, src.GetDuration(), 50);
  std::vector<int64_t> video, audio;
  while (AVPacket* p = src.ReadPacket(0)) video.push_back(p->pts);
  EXPECT_GT(src.GetPendingCount(), 0);
  while (AVPacket* p = src.ReadPacket(1)) audio.push_back(p->pts);
  // Packet pts come in the same truncated milliseconds that ProbePackets computes.
  EXPECT_EQ(wantVideo, video);
  EXPECT_EQ(wantAudio, audio);
  EXPECT_EQ(0, src.GetPendingCount());

  // Kind 0 frees the audio it passes over.
  CQorMediaSrc vonly;
  ASSERT_EQ(qor::kOk, vonly.Open(path.c_str(), 0));
  int n = 0;
  while (vonly.ReadPacket(0)) ++n;
  // With kind 0, every video packet still arrives and nothing is left pending.
  EXPECT_EQ((int)wantVideo.size(), n);
  EXPECT_EQ(0, vonly.GetPendingCount());
  EXPECT_EQ(nullptr, vonly.ReadPacket(1));
  EXPECT_EQ(nullptr, vonly.ReadPacket(2));

  // Audio only.
  CQorMediaSrc aonly;
  ASSERT_EQ(qor::kOk, aonly.Open(path.c_str(), 1));
  EXPECT_NE(nullptr, aonly.GetCodecContext(1));
  EXPECT_EQ(nullptr, aonly.GetCodecContext(0));
  // Kind 1 opens only the audio stream, and index 3 is outside the streams.
  EXPECT_EQ(nullptr, aonly.GetCodecContext(3));
}

TEST(QorMediaSrc, TwelfthPacketReusesTheFirst) {
  CQorMediaSrc src;
  ASSERT_EQ(qor::kOk, src.Open(VideoOnly().c_str(), 0));
  std::vector<AVPacket*> seen;
  for (int i = 0; i < 12; ++i) {
    AVPacket* p = src.ReadPacket(0);
    ASSERT_NE(nullptr, p);
    seen.push_back(p);
  }
  // The packets rotate through 11 objects: read 12 returns the first one again. A caller must be
  // done with a packet before 11 further reads.
  EXPECT_EQ(seen[0], seen[11]);
  for (int i = 1; i < 11; ++i) EXPECT_NE(seen[0], seen[i]);
  // Open on a file without audio fails for kind 1; a missing file gives the
  // reader's error.
  CQorMediaSrc other;
  // The same object, after a failed open, fails again on a missing file.
  EXPECT_EQ(qor::kErrFailed, other.Open(VideoOnly().c_str(), 1));
  EXPECT_EQ(qor::kErrFailed, other.Open("/nonexistent/fl.mp4", 0));
}

TEST(QorMediaSrc, SeekAndKeyPackets) {
  CQorMediaSrc src;
  ASSERT_EQ(qor::kOk, src.Open(AvClip().c_str(), 2));
  // The seek target is in milliseconds.
  ASSERT_EQ(qor::kOk, src.Seek(1000));
  AVPacket* p = src.ReadPacket(0);
  ASSERT_NE(nullptr, p);
  EXPECT_LE(p->pts, 1000);
  EXPECT_TRUE(p->flags & AV_PKT_FLAG_KEY);
  AVPacket* k = src.ReadKeyPacket(500);
  ASSERT_NE(nullptr, k);
  EXPECT_TRUE(k->flags & AV_PKT_FLAG_KEY);
  // Key frames fall every 480 ms, so the key packet found for 500 is at 480 or later.
  EXPECT_GE(k->pts, 480);
}

TEST(QorMediaSrc, RawStreamPacketsCarryNoTime) {
  CQorMediaSrc src;
  ASSERT_EQ(qor::kOk, src.Open(RawH264().c_str(), 0));
  int n = 0;
  while (AVPacket* p = src.ReadPacket(0)) {
    EXPECT_EQ(AV_NOPTS_VALUE, p->pts);
    EXPECT_EQ(AV_NOPTS_VALUE, p->dts);
    ++n;
  }
  EXPECT_EQ(25, n);
  // Without times, the frame time still comes out as 40000.
  EXPECT_EQ(40000, src.GetFrameTime());
}

TEST(QorVideoDec, DrainingGivesEveryFrame) {
  for (const std::string& path : {AvClip(), RawH264()}) {
    SCOPED_TRACE(path);
    CQorMediaSrc src;
    ASSERT_EQ(qor::kOk, src.Open(path.c_str(), 0));
    CQorVideoDec dec;
    ASSERT_EQ(qor::kOk, dec.Open(src.GetCodecContext(0)));
    int frames = 0;
    while (AVPacket* p = src.ReadPacket(0))
      if (AVFrame* f = dec.Decode(p)) {
        ++frames;
        if (path.find(".mp4") != std::string::npos) {
          EXPECT_NE(AV_NOPTS_VALUE, f->pts);
        }
      }
    while (dec.Decode(nullptr)) ++frames;
    EXPECT_EQ(ProbeFrameCount(path), frames);
    // Once drained, further drain calls give nothing; Flush then readies the decoder for the next
    // file.
    EXPECT_EQ(nullptr, dec.Decode(nullptr));
    dec.Flush();
  }
  CQorVideoDec closed;
  EXPECT_EQ(nullptr, closed.Decode(nullptr));
  // A decoder never opened decodes nothing, and a null codec context is refused with kErrArg.
  EXPECT_EQ(qor::kErrArg, closed.Open(nullptr));
}

TEST(QorVideoDec, StillPicturesFromMemoryMatchFfmpeg) {
  const std::string png = MakeMedia("fl_still.png", {"-f", "lavfi", "-i", "testsrc2=size=40x30:rate=1", "-frames:v",
                                                     "1", "-c:v", "png", "-pix_fmt", "rgb24"});
  const std::string jpg = MakeMedia("fl_still.jpg", {"-f", "lavfi", "-i", "testsrc2=size=40x30:rate=1", "-frames:v",
                                                     "1", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p"});
  CQorVideoDec dec;
  {
    std::string bytes = Bytes(png);
    AVFrame* f = dec.DecodeMemory((const uint8_t*)bytes.data(), (int)bytes.size(), 0, AV_PIX_FMT_RGBA, 0, 0);
    ASSERT_NE(nullptr, f);
    std::string want = FfmpegRaw(png, "rgba");
    ASSERT_EQ(40u * 30 * 4, want.size());
    // Each row is 40 pixels * 4 bytes = 160, compared one row at a time because the frame's
    // linesize may be larger.
    for (int y = 0; y < 30; ++y) EXPECT_EQ(0, memcmp(f->data[0] + y * f->linesize[0], want.data() + y * 160, 160));
    av_frame_free(&f);
  }
  {
    std::string bytes = Bytes(jpg);
    // A format of -1 keeps the decoder's own pixel format.
    AVFrame* f = dec.DecodeMemory((const uint8_t*)bytes.data(), (int)bytes.size(), 0, -1, 0, 0);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(AV_PIX_FMT_YUV420P, f->format);  // relabelled from the full-range format
    std::string want = FfmpegRaw(jpg, "");     // the decoder's own planes
    ASSERT_EQ(40u * 30 * 3 / 2, want.size());
    const uint8_t* w = (const uint8_t*)want.data();
    for (int y = 0; y < 30; ++y) EXPECT_EQ(0, memcmp(f->data[0] + y * f->linesize[0], w + y * 40, 40));
    for (int y = 0; y < 15; ++y) {
      // In ffmpeg's planes, Y takes 40 * 30 = 1200 bytes and U 20 * 15 = 300, so U starts at 1200
      // and V at 1500.
      EXPECT_EQ(0, memcmp(f->data[1] + y * f->linesize[1], w + 1200 + y * 20, 20));
      EXPECT_EQ(0, memcmp(f->data[2] + y * f->linesize[2], w + 1500 + y * 20, 20));
    }
    av_frame_free(&f);
    // Asked for another size: converted.
    f = dec.DecodeMemory((const uint8_t*)bytes.data(), (int)bytes.size(), AV_CODEC_ID_MJPEG, AV_PIX_FMT_BGRA, 20, 0);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(20, f->width);
    EXPECT_EQ(30, f->height);
    EXPECT_EQ(AV_PIX_FMT_BGRA, f->format);
    av_frame_free(&f);
  }
  // From a file by name.
  AVFrame* f = dec.DecodeFile(png.c_str(), 0, -1, 0, 0);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(40, f->width);
  av_frame_free(&f);
}

TEST(QorVideoDec, BrokenPicturesGiveNothing) {
  CQorVideoDec dec;
  const std::string png = Bytes(MakeMedia("fl_still.png", {"-f", "lavfi", "-i", "testsrc2=size=40x30:rate=1",
                                                           "-frames:v", "1", "-c:v", "png", "-pix_fmt", "rgb24"}));
  // The fixed seed makes the random bytes the same in every run.
  std::mt19937 rng(7);
  std::string random(3000, '\0');
  for (char& c : random) c = (char)(rng() & 0xff);
  // The inputs are truncated PNGs, the PNG signature alone, pure noise, and four marker bytes
  // followed by noise.
  const std::string cases[] = {png.substr(0, 60), png.substr(0, 8), std::string("\x89PNG"), random,
                               "\xff\xd8\xff\xe0" + random.substr(0, 40)};
  for (const std::string& bytes : cases) {
    AVFrame* f = dec.DecodeMemory((const uint8_t*)bytes.data(), (int)bytes.size(), 0, -1, 0, 0);
    EXPECT_EQ(nullptr, f) << bytes.size();
    av_frame_free(&f);
  }
  // A null buffer gives nullptr even with a nonzero length.
  EXPECT_EQ(nullptr, dec.DecodeMemory(nullptr, 10, 0, -1, 0, 0));
  EXPECT_EQ(nullptr, dec.DecodeFile("/nonexistent/fl.png", 0, -1, 0, 0));
}
