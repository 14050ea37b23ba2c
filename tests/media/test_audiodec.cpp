// The audio decoder: sample counts and frame times against ffprobe's decode,
// packets that hold several frames, channel layouts and failures.
#include <gtest/gtest.h>

#include <random>

#include "media/FFMpegAudioDec.h"
#include "media/FFMpegSource.h"
#include "media/ProbeTools.h"
#include "support/Fixtures.h"
#include "core/Result.h"

using probe::LogCapture;
using probe::Probe;
using probe::ToI64;

namespace {

// Stereo AAC at 64k built from one second of a 440 Hz sine; the later tests use it for the skipped
// first frame, seeking and summed sample counts.
std::string AacFile() {
  return velmo_test::MakeMedia("adec_aac.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                                                "-ac", "2", "-c:a", "aac", "-b:a", "64k"});
}

// Mono MP3 from the same sine; PacketWithTwoFramesYieldsBothInTime depends on its 1152-sample
// frames and a 44100 Hz rate.
std::string Mp3File() {
  return velmo_test::MakeMedia("adec_mono.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1",
                                                 "-ac", "1", "-c:a", "libmp3lame", "-b:a", "64k"});
}

// Six channels of 16-bit PCM, so the sample-count test covers a layout wider than stereo.
std::string SixChannelWav() {
  return velmo_test::MakeMedia("adec_six.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=1",
                                                "-ac", "6", "-c:a", "pcm_s16le"});
}

// The (time, sample count) pair compared between the decoder and ffprobe; operator== and
// operator<< let EXPECT_EQ compare whole vectors and print any mismatch.
struct Frame {
  int64_t pts;
  int32_t samples;
  bool operator==(const Frame& o) const { return pts == o.pts && samples == o.samples; }
};

std::ostream& operator<<(std::ostream& os, const Frame& f) { return os << "{" << f.pts << ", " << f.samples << "}"; }

// Exists only to reach CompleteLayout from a derived class; Complete is static, so no LayoutProbe
// object is ever built.
class LayoutProbe : public CFFMpegAudioDec {
 public:
  LayoutProbe() : CFFMpegAudioDec(nullptr) {}
  static void Complete(AVFrame* f) { CompleteLayout(f); }
};

// Joins two packets' payloads into one new packet that keeps the first packet's times and stream
// index; if av_new_packet fails the empty packet is returned. The caller frees it.
AVPacket* Merge(const AVPacket* a, const AVPacket* b) {
  AVPacket* m = av_packet_alloc();
  if (av_new_packet(m, a->size + b->size) < 0) return m;
  memcpy(m->data, a->data, (size_t)a->size);
  memcpy(m->data + a->size, b->data, (size_t)b->size);
  m->pts = a->pts;
  m->dts = a->dts;
  m->stream_index = a->stream_index;
  return m;
}

}  // namespace

// For each file the expected list comes from ffprobe's frames, each given its packet's time, and
// must equal the decoder's output in order.
TEST(AudioDec, SampleCountsAndTimesMatchFfprobe) {
  std::string files[] = {AacFile(),
                         Mp3File(),
                         velmo_test::AudioWav(1, 48000, 2),
                         velmo_test::AudioWav(1, 22050, 1),
                         velmo_test::VideoClip(1),
                         SixChannelWav()};
  for (auto& file : files) {
    SCOPED_TRACE(file);
    auto st = Probe(file, "stream", "time_base", "a:0");
    auto tb = probe::Rational(st.at(0)["time_base"]);
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(file.c_str(), 0, 1, false), 0);
    // Taken away from every expected time below, so ffprobe's stream times share the source's zero
    // point.
    int64_t startMs = src.GetStartTime() / 1000;
    std::vector<Frame> expect;
    // A frame keeps the time of the packet it came from (ffprobe's own frame
    // times move the first one on by the samples the codec skips).
    std::map<int64_t, int64_t> packetTime;
    // Packets are keyed by byte position so frames can be matched through pkt_pos. For example,
    // pts 1024 with time base 1/44100 gives 1024*1000/44100 = 23 ms, truncated from 23.2.
    for (auto& r : Probe(file, "packet", "pts,pos", "a:0"))
      packetTime[ToI64(r["pos"])] = probe::TsToMs(ToI64(r["pts"]), tb.first, tb.second) - startMs;
    for (auto& r : Probe(file, "frame", "pkt_pos,nb_samples", "a:0")) {
      // Every frame ffprobe reports must come from a packet it also listed.
      ASSERT_TRUE(packetTime.count(ToI64(r["pkt_pos"])));
      expect.push_back({packetTime[ToI64(r["pkt_pos"])], (int32_t)ToI64(r["nb_samples"])});
    }
    CFFMpegAudioDec dec(nullptr);
    ASSERT_EQ(dec.Open(src.GetCodecContext(1)), 0);
    ASSERT_NE(dec.GetCodecContext(), nullptr);
    std::vector<Frame> got;
    int channels = src.GetCodecContext(1)->ch_layout.nb_channels;
    while (AVPacket* p = src.ReadPacket(1)) {
      // Decode(p) gives the first frame of the packet; Decode(nullptr) pulls any further frames
      // without sending more input, until it returns null.
      for (AVFrame* f = dec.Decode(p); f; f = dec.Decode(nullptr)) {
        got.push_back({f->pts, f->nb_samples});
        EXPECT_EQ(f->ch_layout.nb_channels, channels);
        // The decoder never hands out a frame whose layout names no channels.
        EXPECT_NE(f->ch_layout.order, AV_CHANNEL_ORDER_UNSPEC);
      }
    }
    EXPECT_EQ(got, expect);
  }
}

// With separate send and receive calls, each frame must carry the time of its own packet, and the
// total number of samples must match ffprobe's.
TEST(AudioDec, SendAndReceiveGivePacketTimes) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(AacFile().c_str(), 0, 1, false), 0);
  CFFMpegAudioDec dec(nullptr);
  ASSERT_EQ(dec.Open(src.GetCodecContext(1)), 0);
  int64_t total = 0;
  std::vector<int64_t> packetTimes, frameTimes;
  while (AVPacket* p = src.ReadPacket(1)) {
    packetTimes.push_back(p->pts);
    ASSERT_EQ(dec.SendPacket(p), 0);
    while (AVFrame* f = dec.ReceiveFrame()) {
      frameTimes.push_back(f->pts);
      total += f->nb_samples;
    }
  }
  ASSERT_EQ(dec.SendPacket(nullptr), 0);
  while (AVFrame* f = dec.ReceiveFrame()) total += f->nb_samples;
  // One frame per packet, the first (priming) packet's frame skipped.
  ASSERT_EQ(frameTimes.size() + 1, packetTimes.size());
  // Frame i lines up with packet i+1 because the first packet's frame is skipped.
  for (size_t i = 0; i < frameTimes.size(); i++) EXPECT_EQ(frameTimes[i], packetTimes[i + 1]);
  int64_t probeTotal = 0;
  // The sum includes the frames drained after the null packet, so no samples may be lost at the
  // end.
  for (auto& r : Probe(AacFile(), "frame", "nb_samples", "a:0")) probeTotal += ToI64(r["nb_samples"]);
  EXPECT_EQ(total, probeTotal);
}

TEST(AudioDec, PacketWithTwoFramesYieldsBothInTime) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(Mp3File().c_str(), 0, 1, false), 0);
  std::vector<AVPacket*> pkts;
  while (AVPacket* p = src.ReadPacket(1)) pkts.push_back(av_packet_clone(p));
  ASSERT_GT(pkts.size(), 8u);
  CFFMpegAudioDec dec(nullptr);
  ASSERT_EQ(dec.Open(src.GetCodecContext(1)), 0);
  // The first three packets are decoded and their frames dropped, so the codec is warmed up before
  // the merged packet arrives.
  for (int i = 0; i < 3; i++)
    for (AVFrame* f = dec.Decode(pkts[i]); f; f = dec.Decode(nullptr)) {
    }
  // Packets 3 and 4 in one packet; packet 5 arrives while the second of
  // them still waits in the codec.
  AVPacket* merged = Merge(pkts[3], pkts[4]);
  // Only the first of the two frames comes back, and it carries packet 3's time.
  AVFrame* f = dec.Decode(merged);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pts, pkts[3]->pts);
  ASSERT_EQ(f->nb_samples, 1152);
  // The second frame's time is the first's plus its length: 1152*1000/44100 = 26 ms after
  // truncation.
  int64_t next = pkts[3]->pts + 1152 * 1000 / 44100;
  // Sending packet 5 first returns the frame still held from the merged packet, not packet 5's own
  // frame.
  f = dec.Decode(pkts[5]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pts, next);
  // Packet 5's own frame follows on a call with no input.
  f = dec.Decode(nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pts, pkts[5]->pts);
  EXPECT_EQ(dec.Decode(nullptr), nullptr);

  // Send and receive: the second frame has no time of its own and takes the
  // time of the packet last sent.
  dec.Flush();
  // 1200 replaces packet 3's time, so the check can tell which packet's time each frame took.
  merged->pts = 1200;
  ASSERT_EQ(dec.SendPacket(merged), 0);
  f = dec.ReceiveFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pts, 1200);
  f = dec.ReceiveFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->pts, 1200);
  EXPECT_EQ(dec.ReceiveFrame(), nullptr);
  av_packet_free(&merged);
  for (AVPacket*& p : pkts) av_packet_free(&p);
}

// After a seek and Flush, the next frame lands near the target; a packet of random bytes must not
// stop decoding.
TEST(AudioDec, FlushAfterSeekAndBadPackets) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(AacFile().c_str(), 0, 1, false), 0);
  CFFMpegAudioDec dec(nullptr);
  ASSERT_EQ(dec.Open(src.GetCodecContext(1)), 0);
  // Ten packets leave state in the codec that Flush has to clear.
  for (int i = 0; i < 10; i++) dec.Decode(src.ReadPacket(1));
  ASSERT_EQ(src.Seek(500), 0);
  dec.Flush();
  AVFrame* f = nullptr;
  for (int i = 0; i < 5 && !f; i++) f = dec.Decode(src.ReadPacket(1));
  ASSERT_NE(f, nullptr);
  // The first frame after a seek to 500 must start within 100 ms before the target.
  EXPECT_LE(f->pts, 500);
  EXPECT_GE(f->pts, 400);
  // Bytes that are no audio give nothing; the decoder goes on.
  AVPacket* junk = av_packet_alloc();
  ASSERT_EQ(av_new_packet(junk, 300), 0);
  // A fixed seed makes the junk bytes the same on every run.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; i++) junk->data[i] = (uint8_t)rng();
  junk->pts = 600;
  // The result is not checked; the decoder only has to go on working afterwards.
  dec.Decode(junk);
  av_packet_free(&junk);
  int frames = 0;
  while (AVPacket* p = src.ReadPacket(1))
    for (AVFrame* g = dec.Decode(p); g; g = dec.Decode(nullptr)) frames++;
  EXPECT_GT(frames, 10);
}

TEST(AudioDec, ChannelLayouts) {
  struct Case {
    std::string file;
    uint64_t mask;
  } cases[] = {{velmo_test::AudioWav(1, 22050, 1), AV_CH_LAYOUT_MONO},
               {velmo_test::AudioWav(1, 48000, 2), AV_CH_LAYOUT_STEREO},
               {Mp3File(), AV_CH_LAYOUT_MONO}};
  for (auto& c : cases) {
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(c.file.c_str(), 0, 1, false), 0);
    CFFMpegAudioDec dec(nullptr);
    ASSERT_EQ(dec.Open(src.GetCodecContext(1)), 0);
    AVFrame* f = nullptr;
    for (int i = 0; i < 5 && !f; i++) f = dec.Decode(src.ReadPacket(1));
    ASSERT_NE(f, nullptr) << c.file;
    EXPECT_EQ(f->ch_layout.order, AV_CHANNEL_ORDER_NATIVE) << c.file;
    EXPECT_EQ(f->ch_layout.u.mask, c.mask) << c.file;
  }
  // A frame whose layout names no channels gets the default layout of its
  // count: mono, stereo, and for more channels the usual layout, never a
  // stereo label on six channels.
  struct Unspec {
    int channels;
    uint64_t mask;
  } unspec[] = {{1, AV_CH_LAYOUT_MONO}, {2, AV_CH_LAYOUT_STEREO}, {6, AV_CH_LAYOUT_5POINT1_BACK}};
  for (auto& u : unspec) {
    AVFrame* f = av_frame_alloc();
    f->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
    f->ch_layout.nb_channels = u.channels;
    LayoutProbe::Complete(f);
    EXPECT_EQ(f->ch_layout.order, AV_CHANNEL_ORDER_NATIVE) << u.channels;
    EXPECT_EQ(f->ch_layout.u.mask, u.mask) << u.channels;
    EXPECT_EQ(f->ch_layout.nb_channels, u.channels);
    av_frame_free(&f);
  }
}

// Every call made before a successful Open must fail cleanly or return null, with no crash.
TEST(AudioDec, OpenAndStateFailures) {
  LogCapture log;
  CFFMpegAudioDec dec(nullptr);
  EXPECT_EQ(dec.Open(nullptr), qor::kErrArg);
  EXPECT_EQ(dec.SendPacket(nullptr), qor::kErrState);
  EXPECT_EQ(dec.ReceiveFrame(), nullptr);
  EXPECT_EQ(dec.Decode(nullptr), nullptr);
  dec.Flush();
  // A context with no codec set makes the decoder lookup fail, giving kErrFailed and the two log
  // lines checked below.
  AVCodecContext* none = avcodec_alloc_context3(nullptr);
  EXPECT_EQ(dec.Open(none), qor::kErrFailed);
  EXPECT_TRUE(log.Has("CFFMpegAudioDec L"));
  EXPECT_TRUE(log.Has("avcodec_find_decoder return NULL"));
  avcodec_free_context(&none);
  // A failed Open leaves no context behind, and Close on a decoder that never opened still returns
  // 0.
  EXPECT_EQ(dec.GetCodecContext(), nullptr);
  EXPECT_EQ(dec.Close(), 0);
}
