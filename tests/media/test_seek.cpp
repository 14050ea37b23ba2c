// Seeking, key-frame reading and the sample index of the media source,
// checked against ffprobe's packet lists.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/Result.h"
#include "media/FFMpegSource.h"
#include "media/ProbeTools.h"
#include "support/Fixtures.h"

using probe::Probe;
using probe::ToI64;

namespace {

// 5 s at 25 fps with a key frame every second (five key frames: the sample
// index is built by reading every packet).
std::string Gop25() {
  return velmo_test::MakeMedia(
      "seek_g25.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=5", "-c:v", "libx264", "-preset",
                       "ultrafast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

// Key frames every 5 frames: 25 of 125 entries (the index is taken from the
// demuxer's own).
std::string Gop5() {
  return velmo_test::MakeMedia(
      "seek_g5.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=5", "-c:v", "libx264", "-preset",
                      "ultrafast", "-g", "5", "-keyint_min", "5", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

std::string Gop25Ts() { return velmo_test::MakeMedia("seek_g25.mpegts", {"-i", Gop25(), "-c", "copy"}); }

std::string Gop25Mkv() { return velmo_test::MakeMedia("seek_g25.mkv", {"-i", Gop25(), "-c", "copy"}); }

std::string Gop25Av() {
  return velmo_test::MakeMedia(
      "seek_av.mp4", {"-i", Gop25(), "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=5", "-c:v",
                      "copy", "-c:a", "aac", "-b:a", "32k", "-shortest"});
}

// VP9 and Opus in WebM: the first Opus packet (-7 ms) comes before the first
// video key frame in the file.
std::string VpxOpusWebm() {
  return velmo_test::MakeMedia("seek_vp9opus.webm",
                               {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=3", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libvpx-vp9", "-deadline",
                                "realtime", "-cpu-used", "8", "-c:a", "libopus", "-b:a", "32k"});
}

// H.264 with one key frame and AAC in MPEG-TS.
std::string OneKeyTs() {
  return velmo_test::MakeMedia(
      "seek_onekey.ts", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=3", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                         "-sc_threshold", "0", "-c:a", "aac", "-b:a", "32k"});
}

// A damaged FLV of a few KB: `frames` pictures with a key frame every 5, no
// stated duration, and the last video packet stamped at 3.2e9 ms.
std::string HugeStampFlv(int frames) {
  std::string name = "seek_hugestamp" + std::to_string(frames) + ".flv";
  std::string flv = probe::ReadFileText(
      velmo_test::MakeMedia("seek_small" + std::to_string(frames) + ".flv",
                            {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=25", "-frames:v", std::to_string(frames),
                             "-c:v", "flv1", "-g", "5", "-flvflags", "no_duration_filesize"}));
  // Tags follow the 9-byte header and a 4-byte size: type, 24-bit size,
  // 24-bit time, 8-bit upper time, 24-bit stream id, data, 32-bit size.
  size_t lastVideo = 0;
  for (size_t off = 13; off + 11 <= flv.size();) {
    const uint8_t* t = reinterpret_cast<const uint8_t*>(flv.data() + off);
    if (t[0] == 9) lastVideo = off;
    off += 11 + (((size_t)t[1] << 16) | ((size_t)t[2] << 8) | t[3]) + 4;
  }
  EXPECT_GT(lastVideo, 0u);
  uint32_t stamp = 3200000000u;
  flv[lastVideo + 4] = (char)((stamp >> 16) & 0xFF);
  flv[lastVideo + 5] = (char)((stamp >> 8) & 0xFF);
  flv[lastVideo + 6] = (char)(stamp & 0xFF);
  flv[lastVideo + 7] = (char)(stamp >> 24);
  return velmo_test::WriteFixture(name, flv);
}

// A source that tells how many demuxer seeks it has made.
class CountingSource : public CFFMpegSource {
 public:
  CountingSource() : CFFMpegSource(nullptr) {}
  int64_t DemuxSeeks() const { return m_nDemuxSeeks; }
};

struct Pkt {
  int64_t ms;
  int64_t pos;
  int32_t size;
  bool key;
};

// Video packets of a file by ffprobe, times in ms from the source's start.
std::vector<Pkt> ProbePackets(const std::string& file, int64_t startMs) {
  auto st = Probe(file, "stream", "time_base", "v:0");
  auto tb = probe::Rational(st.at(0)["time_base"]);
  std::vector<Pkt> out;
  for (auto& r : Probe(file, "packet", "pts,dts,pos,size,flags", "v:0")) {
    int64_t ts = r["pts"] != "N/A" ? ToI64(r["pts"]) : ToI64(r["dts"]);
    out.push_back({probe::TsToMs(ts, tb.first, tb.second) - startMs, ToI64(r["pos"]), (int32_t)ToI64(r["size"]),
                   r["flags"][0] == 'K'});
  }
  return out;
}

std::vector<int64_t> KeyTimes(const std::vector<Pkt>& pkts) {
  std::vector<int64_t> keys;
  for (auto& p : pkts)
    if (p.key) keys.push_back(p.ms);
  std::sort(keys.begin(), keys.end());
  return keys;
}

int32_t IndexEntries(CFFMpegSource& src) {
  AVStream* st = src.GetStream(AVMEDIA_TYPE_VIDEO, 0);
  return st ? avformat_index_get_entries_count(st) : 0;
}

}  // namespace

TEST(SourceSeek, LandsOnKeyFrameAtOrBeforeTarget) {
  // Containers with a key-frame index; a transport stream's seek is only as
  // exact as FFmpeg's timestamp search (see the next test).
  struct Case {
    std::string file;
    int32_t kind;
  } files[] = {{Gop25(), 0}, {Gop25Av(), 2}, {Gop25Mkv(), 0}, {Gop5(), 0}};
  for (auto& f : files) {
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(f.file.c_str(), 0, f.kind, false), 0);
    std::vector<int64_t> keys = KeyTimes(ProbePackets(f.file, src.GetStartTime() / 1000));
    ASSERT_FALSE(keys.empty());
    for (int64_t t : {0, 500, 1000, 1500, 2600, 3999, 4100, 4960, 1200}) {
      SCOPED_TRACE(f.file + " seek " + std::to_string(t));
      // Drain some packets first so that the seek has something to drop.
      for (int i = 0; i < 3; i++) src.ReadPacket(0);
      ASSERT_EQ(src.Seek(t), 0);
      EXPECT_FALSE(src.IsEof());
      AVPacket* p = src.ReadPacket(0);
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(p->flags & AV_PKT_FLAG_KEY);
      EXPECT_LE(p->pts, t);
      int64_t expect = *std::prev(std::upper_bound(keys.begin(), keys.end(), t));
      EXPECT_EQ(p->pts, expect);
    }
  }
}

TEST(SourceSeek, TransportStreamWalksBackToTheTarget) {
  // The timestamp search of a transport stream may land past the target;
  // beyond 2 s the source steps back until the first video packet is not
  // later than the target plus two frames.
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(Gop25Ts().c_str(), 0, 0, false), 0);
  for (int64_t t : {2600, 3999, 4100, 4960, 3000}) {
    ASSERT_EQ(src.Seek(t), 0);
    AVPacket* p = src.ReadPacket(0);
    ASSERT_NE(p, nullptr);
    EXPECT_LE(p->pts, t + 80) << t;
    EXPECT_GE(p->pts, t - 5000) << t;
  }
}

TEST(SourceSeek, AllStreamsFromTheStartYieldEveryPacket) {
  // Straight after Open, and after reading on and seeking back to 0, an
  // all-streams read gives every packet ffprobe lists, the ones before the
  // first video key frame included.
  for (std::string file : {VpxOpusWebm(), OneKeyTs(), Gop25Av()}) {
    size_t wantVideo = Probe(file, "packet", "pts", "v:0").size();
    size_t wantAudio = Probe(file, "packet", "pts", "a:0").size();
    ASSERT_GT(wantVideo, 0u);
    ASSERT_GT(wantAudio, 0u);
    for (bool reseek : {false, true}) {
      SCOPED_TRACE(file + (reseek ? " after Seek(0)" : ""));
      CFFMpegSource src(nullptr);
      ASSERT_EQ(src.Open(file.c_str(), 0, 2, true), 0);
      if (reseek) {
        for (int i = 0; i < 30; i++) src.ReadPacket(i % 2);
        ASSERT_EQ(src.Seek(0), 0);
      }
      size_t video = 0, audio = 0;
      AVPacket* first = src.ReadPacket(0);
      ASSERT_NE(first, nullptr);
      EXPECT_TRUE(first->flags & AV_PKT_FLAG_KEY);
      for (video = 1; src.ReadPacket(0); video++) {
      }
      while (src.ReadPacket(1)) audio++;
      EXPECT_EQ(video, wantVideo);
      EXPECT_EQ(audio, wantAudio);
    }
  }
}

TEST(SourceSeek, WalkBackCostIsBoundedWhateverTheTimestamps) {
  // Targets far behind the landing (a timestamp jump of 3.2e9 ms, a target
  // far past the end, a transport stream with one key frame) land on a key
  // frame at or before the target with a bounded number of demuxer seeks;
  // where no key frame lies at or before it (the only picture of a file is
  // stamped 3.2e9 ms), the reader is at the start of the file.
  std::string flv = HugeStampFlv(15), single = HugeStampFlv(1);
  struct Case {
    std::string file;
    int64_t target;  // -1: half the duration
    bool keyBefore;
  } cases[] = {{flv, -1, true},       {flv, 3199999000, true},     {flv, 2000, true},
               {single, -1, false},   {single, 3199999000, false}, {Gop25Mkv(), 200000000, true},
               {Gop25(), 4100, true}, {OneKeyTs(), 2960, true},    {OneKeyTs(), 1000000000, true}};
  for (auto& c : cases) {
    CountingSource src;
    ASSERT_EQ(src.Open(c.file.c_str(), 0, 0, true), 0) << c.file;
    src.BuildIndex();
    int64_t t = c.target < 0 ? src.GetDuration() / 2 : c.target;
    SCOPED_TRACE(c.file + " seek " + std::to_string(t));
    if (c.file == flv || c.file == single) {
      EXPECT_GE(src.GetDuration(), 3199999000);
    }
    int64_t before = src.DemuxSeeks();
    ASSERT_EQ(src.Seek(t), 0);
    EXPECT_LE(src.DemuxSeeks() - before, 16);
    AVPacket* p = src.ReadPacket(0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->flags & AV_PKT_FLAG_KEY);
    if (c.keyBefore) {
      EXPECT_LE(p->pts, t);
    } else {
      EXPECT_EQ(p->pts, src.GetSamples().GetHead()->time);
    }
  }
}

TEST(SourceSeek, SeekAfterTheEndReadsAgain) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(Gop25().c_str(), 0, 0, false), 0);
  while (src.ReadPacket(0)) {
  }
  ASSERT_TRUE(src.IsEof());
  ASSERT_EQ(src.Seek(3000), 0);
  AVPacket* p = src.ReadPacket(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pts, 3000);
}

TEST(SourceSeek, SeekOnlyWhenLeavingTheGroupOfPictures) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(Gop25().c_str(), 0, 0, false), 0);
  ASSERT_EQ(src.GetFrameTime(), 40000);
  // Key frames at 0, 1000, 2000, 3000, 4000.
  struct SeekCase {
    bool force;
    int64_t target, current;
    bool seeks;
  } seeks[] = {{false, 1500, 1200, false}, {false, 1999, 1000, false}, {false, 2500, 1200, true},
               {false, 1000, 1200, true},  {true, 1500, 1200, true},   {false, 4500, 4100, false}};
  for (auto& c : seeks) {
    SCOPED_TRACE(std::to_string(c.target) + " from " + std::to_string(c.current));
    ASSERT_EQ(src.Seek(c.current), 0);
    AVPacket* before = src.ReadPacket(0);
    ASSERT_NE(before, nullptr);
    int64_t beforePts = before->pts;
    int32_t r = src.SeekIfNeeded(c.force, c.target, c.current);
    EXPECT_EQ(r, c.seeks ? 0 : qor::kErrNotSupported);
    AVPacket* next = src.ReadPacket(0);
    ASSERT_NE(next, nullptr);
    if (!c.seeks) {
      EXPECT_EQ(next->pts, beforePts + 40);  // the reader was left alone
    }
  }
  struct FwdCase {
    int64_t current, target;
    bool forward;
  } fwd[] = {{1000, 1000, false}, {1000, 950, false},  {1000, 970, true},  {1000, 1390, true},
             {1200, 1900, true},  {1200, 2100, false}, {900, 1500, false}, {4100, 4900, true}};
  for (auto& c : fwd)
    EXPECT_EQ(src.CanDecodeForward(c.current, c.target), c.forward) << c.current << " -> " << c.target;

  // With a sample index the groups are not looked up: every seek is made and
  // every target ahead can be decoded to.
  src.BuildIndex();
  ASSERT_GT(src.GetSamples().GetCount(), 0);
  EXPECT_EQ(src.SeekIfNeeded(false, 1500, 1200), 0);
  EXPECT_TRUE(src.CanDecodeForward(1200, 2100));
  EXPECT_TRUE(src.CanDecodeForward(900, 4500));
}

TEST(SourceSeek, KeyFramesOneAfterAnother) {
  for (std::string file : {Gop25(), Gop5(), Gop25Ts()}) {
    SCOPED_TRACE(file);
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(file.c_str(), 0, 0, false), 0);
    std::vector<int64_t> keys = KeyTimes(ProbePackets(file, src.GetStartTime() / 1000));
    ASSERT_EQ(src.Seek(0), 0);
    std::vector<int64_t> got;
    for (int i = 0; i < 100; i++) {
      AVPacket* p = src.ReadKeyFrame(-1);
      if (!p) break;
      EXPECT_EQ(p->flags, AV_PKT_FLAG_KEY);
      got.push_back(p->pts);
    }
    EXPECT_EQ(got, keys);
    EXPECT_EQ(src.ReadKeyFrame(-1), nullptr);
  }
}

TEST(SourceSeek, KeyFramesAtOrAfterTimes) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(Gop25().c_str(), 0, 0, false), 0);
  ASSERT_GT(IndexEntries(src), 0);
  // From the demuxer's index, with a cursor that moves on.
  struct Case {
    int64_t t;
    int64_t key;
  } cases[] = {{1, 1000}, {1500, 2000}, {2000, 3000}, {4500, -1}};
  for (auto& c : cases) {
    AVPacket* p = src.ReadKeyFrame(c.t);
    if (c.key < 0) {
      EXPECT_EQ(p, nullptr) << c.t;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.t;
    EXPECT_EQ(p->pts, c.key);
  }
  // Seek restarts the walk; with a sample index the records are walked.
  ASSERT_EQ(src.Seek(0), 0);
  AVPacket* p = src.ReadKeyFrame(1500);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pts, 2000);
  src.BuildIndex();
  ASSERT_EQ(src.Seek(0), 0);
  for (auto& c : {Case{1500, 2000}, Case{2500, 3000}, Case{3000, 3000}, Case{4001, -1}}) {
    AVPacket* k = src.ReadKeyFrame(c.t);
    if (c.key < 0) {
      EXPECT_EQ(k, nullptr);
      continue;
    }
    ASSERT_NE(k, nullptr) << c.t;
    EXPECT_EQ(k->pts, c.key);
  }
}

TEST(SourceIndexBuild, RecordsMatchFfprobePackets) {
  struct Case {
    std::string file;
    bool fromDemuxerIndex;
    int32_t gop;
  } cases[] = {{Gop25(), false, 25}, {Gop5(), true, 5}, {Gop25Ts(), false, 25}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(c.file.c_str(), 0, 0, true), 0);
    std::vector<Pkt> pkts = ProbePackets(c.file, src.GetStartTime() / 1000);
    std::sort(pkts.begin(), pkts.end(), [](const Pkt& a, const Pkt& b) { return a.ms < b.ms; });
    ASSERT_EQ(src.Seek(2000), 0);
    src.BuildIndex();
    const auto& list = src.GetSamples();
    ASSERT_EQ(list.GetCount(), (int32_t)pkts.size());
    POSITION pos = list.GetHeadPosition();
    for (size_t i = 0; i < pkts.size(); i++) {
      const qorSampleItem* s = list.GetNext(pos);
      EXPECT_EQ(s->time, pkts[i].ms) << i;
      EXPECT_EQ(s->size, pkts[i].size) << i;
      EXPECT_EQ(s->flags == 1, pkts[i].key) << i;
      if (c.fromDemuxerIndex) {
        EXPECT_EQ(s->pos, pkts[i].pos) << i;
      }
    }
    EXPECT_EQ(src.GetMaxGop(), c.gop);
    EXPECT_EQ(src.GetNextSampleTime(1000), 1040);
    EXPECT_EQ(src.GetPrevSampleTime(1000), 960);
    EXPECT_EQ(src.CountSamples(0, 1000), 24);
    // The reader is back at the last seek target.
    AVPacket* p = src.ReadPacket(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pts, 2000);
    // A second build keeps the records.
    src.BuildIndex();
    EXPECT_EQ(list.GetCount(), (int32_t)pkts.size());
  }
  // The key frames of the demuxer's index are added to the count; a new
  // source starts from 0 and Close does not reset it.
  CFFMpegSource mp4(nullptr);
  ASSERT_EQ(mp4.Open(Gop25().c_str(), 0, 0, true), 0);
  EXPECT_EQ(mp4.GetKeyFrameCount(), 5);
  mp4.Close();
  EXPECT_EQ(mp4.GetKeyFrameCount(), 5);
  ASSERT_EQ(mp4.Open(Gop25().c_str(), 0, 0, true), 0);
  EXPECT_EQ(mp4.GetKeyFrameCount(), 10);
}

TEST(SourceIndexBuild, ShareIndexCopiesALargerDemuxerIndex) {
  std::string ts = Gop25Ts();
  CFFMpegSource rich(nullptr), poor(nullptr);
  ASSERT_EQ(rich.Open(ts.c_str(), 0, 0, false), 0);
  ASSERT_EQ(poor.Open(ts.c_str(), 0, 0, false), 0);
  // Seeking a transport stream adds the key frames it finds to its index.
  for (int64_t t : {300, 700, 1300, 1700, 2300, 2700, 3300, 3700, 4300, 4700}) rich.Seek(t);
  int32_t nRich = IndexEntries(rich), nPoor = IndexEntries(poor);
  ASSERT_GT(nRich, nPoor);
  rich.ShareIndex(&poor);  // a smaller index is never taken
  EXPECT_EQ(IndexEntries(rich), nRich);
  poor.ShareIndex(&rich);
  ASSERT_EQ(IndexEntries(poor), nRich);
  AVStream* a = rich.GetStream(AVMEDIA_TYPE_VIDEO, 0);
  AVStream* b = poor.GetStream(AVMEDIA_TYPE_VIDEO, 0);
  for (int32_t i = 0; i < nRich; i++) {
    const AVIndexEntry* ea = avformat_index_get_entry(a, i);
    const AVIndexEntry* eb = avformat_index_get_entry(b, i);
    EXPECT_EQ(ea->timestamp, eb->timestamp);
    EXPECT_EQ(ea->pos, eb->pos);
    EXPECT_EQ(ea->flags, eb->flags);
  }
  // The shared index serves key-frame reads of the other source.
  ASSERT_EQ(poor.Seek(0), 0);
  AVPacket* k = poor.ReadKeyFrame(1500);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->pts, 2000);
}
