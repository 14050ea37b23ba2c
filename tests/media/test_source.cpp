// The media source: the sample-index queries, CMediaIO, opening files by
// kind with their stream facts checked against ffprobe, packets with ms
// times, the byte reader's cache and seeks, and broken files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/BaseInst.h"
#include "core/Result.h"
#include "media/FFMpegSource.h"
#include "media/ProbeTools.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using probe::LogCapture;
using probe::Probe;
using probe::ToI64;

namespace {

// A source whose sample index and reader state the tests can reach.
class TestSource : public CFFMpegSource {
 public:
  TestSource() : CFFMpegSource(nullptr) {}
  // Appends a record with the given time and flags at the tail without keeping the list in time
  // order, so tests can build unsorted lists for SortSamples and group patterns for GetMaxGop.
  void AddSample(int64_t time, int32_t flags) {
    qorSampleItem* item = new qorSampleItem{-1, time, 0, flags};
    m_lstSamples.AddTail(item);
  }
  // Exposes how many bytes the byte reader's cache holds; SetCached lets a test shrink that count
  // so the next read outside it forces a refill.
  int32_t Cached() const { return m_nCached; }
  void SetCached(int32_t n) { m_nCached = n; }
  // Current byte offset of the reader, checked after every SeekData and ReadData to confirm a
  // refused seek moved nothing and a read advanced by exactly the bytes returned.
  int64_t ReadPos() const { return m_llReadPos; }
  int64_t Size() const { return m_llSize; }
};

std::string Clip() { return velmo_test::VideoClip(1); }

// A stream copy of the clip with a rotate=90 tag; RotationAndStartTimeCases expects the source to
// report 270 for it.
std::string RotatedClip() {
  return velmo_test::MakeMedia("dmx_rot90.mp4", {"-i", Clip(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

// One video and two audio tracks at 44100 and 22050 Hz, mapped in input order so the second audio
// track is stream 2; the differing rates show which track the source has selected.
std::string TwoTrackClip() {
  return velmo_test::MakeMedia("dmx_tracks.mp4",
                               {"-f",      "lavfi",     "-i",   "testsrc=size=64x48:rate=25:duration=1",
                                "-f",      "lavfi",     "-i",   "sine=frequency=440:sample_rate=44100:duration=1",
                                "-f",      "lavfi",     "-i",   "sine=frequency=880:sample_rate=22050:duration=1",
                                "-map",    "0",         "-map", "1",
                                "-map",    "2",         "-c:v", "libx264",
                                "-preset", "ultrafast", "-c:a", "aac",
                                "-b:a",    "32k"});
}

// The clip remuxed into MPEG-TS, whose streams start later than 0; RotationAndStartTimeCases
// expects a start above 1 s.
std::string TsClip() { return velmo_test::MakeMedia("dmx_clip.mpegts", {"-i", Clip(), "-c", "copy"}); }

// 2 s at 10 fps, so 20 frames; the GIF test expects a duration of 2000 ms and a frame time of
// 100000 µs.
std::string GifClip() {
  return velmo_test::MakeMedia("dmx_anim.gif", {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=2"});
}

std::string JpegPicture() {
  return velmo_test::MakeMedia("dmx_pic.jpg", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1", "-frames:v",
                                               "1", "-pix_fmt", "yuvj420p"});
}

// The video alone as an elementary H.264 stream, which carries neither pts nor dts.
std::string RawH264() { return velmo_test::MakeMedia("dmx_raw.h264", {"-i", Clip(), "-an", "-c:v", "copy"}); }

// Two subtitle cues, at 100–600 ms and 700–900 ms, used alone (opens for no kind) and muxed next
// to a video.
std::string SrtFile() {
  return velmo_test::WriteFixture(
      "dmx_subs.srt", "1\n00:00:00,100 --> 00:00:00,600\nHello\n\n2\n00:00:00,700 --> 00:00:00,900\nWorld\n\n");
}

std::string SubtitledClip() {
  std::string srt = SrtFile();
  return velmo_test::MakeMedia("dmx_subs.mkv",
                               {"-i", Clip(), "-i", srt, "-map", "0:v", "-map", "1", "-c:v", "copy", "-c:s", "srt"});
}

// Expected facts of a file from ffprobe, by the source's rules.
struct Facts {
  // Expected values computed from ffprobe by the same rules the source applies: durationMs in ms,
  // frameTime in µs with the 25 fps default of 40000 that an unopened source also reports,
  // rotation in degrees, startUs in µs.
  int64_t durationMs = 0;
  int32_t frameTime = 40000;
  int32_t frameCount = 0;
  int32_t rotation = 0;
  int32_t audioTracks = 0;
  int64_t startUs = 0;
};

// Results are memoized in a static map keyed by path, so each file is probed at most once per test
// run however many cases use it.
Facts ProbeFacts(const std::string& file) {
  static std::map<std::string, Facts> cache;
  auto hit = cache.find(file);
  if (hit != cache.end()) return hit->second;
  Facts f;
  auto streams =
      Probe(file, "stream",
            "index,codec_type,time_base,duration_ts,start_time,avg_frame_rate,nb_frames:stream_side_data=rotation");
  // Durations stay -1 when a stream is missing or has no duration_ts, so the max below picks
  // whichever of the first video and first audio stream has one.
  int64_t vDur = -1, aDur = -1;
  bool haveV = false;
  int64_t starts[2] = {INT64_MAX, INT64_MAX};
  for (auto& s : streams) {
    auto tb = probe::Rational(s["time_base"]);
    int64_t dur = s.count("duration_ts") && s["duration_ts"] != "N/A"
                      ? probe::TsToMs(ToI64(s["duration_ts"]), tb.first, tb.second)
                      : -1;
    // start_time comes as seconds in text and is rounded to µs; N/A counts as 0.
    int64_t start = s["start_time"] == "N/A" ? 0 : std::llround(std::stod(s["start_time"]) * 1e6);
    // Only the first video stream sets the video facts; later video streams are ignored.
    if (s["codec_type"] == "video" && !haveV) {
      haveV = true;
      vDur = dur;
      auto fr = probe::Rational(s["avg_frame_rate"]);
      // Frame time in µs is den * 1e6 / num of avg_frame_rate, e.g. 25/1 gives 1 * 1000000 / 25 =
      // 40000; a rate of 0 keeps the default.
      if (fr.first > 0) f.frameTime = (int32_t)(fr.second * 1000000 / fr.first);
      f.frameCount = s["nb_frames"] == "N/A" ? 0 : (int32_t)ToI64(s["nb_frames"]);
      if (s.count("side_data_list.side_data.0.rotation"))
        f.rotation = (360 - (int32_t)ToI64(s["side_data_list.side_data.0.rotation"])) % 360;
      starts[0] = start;
    } else if (s["codec_type"] == "audio") {
      // Only the first audio track gives the duration and start; every audio track is counted.
      if (f.audioTracks == 0) {
        aDur = dur;
        starts[1] = start;
      }
      f.audioTracks++;
    }
  }
  // E.g. video 1000 ms and audio 1021 ms gives 1021; if both are -1 the duration stays -1.
  f.durationMs = std::max<int64_t>(vDur, aDur);
  // The earliest start of the first video and first audio stream; INT64_MAX means neither was seen
  // and becomes 0.
  f.startUs = std::min(starts[0], starts[1]);
  if (f.startUs == INT64_MAX) f.startUs = 0;
  cache[file] = f;
  return f;
}

}  // namespace

// ---- Sample index ------------------------------------------------------------

TEST(SourceIndex, UnopenedSourceReportsDefaults) {
  CFFMpegSource src(nullptr);
  EXPECT_TRUE(src.IsEof());
  EXPECT_EQ(src.GetFrameTime(), 40000);
  EXPECT_EQ(src.GetStartTime(), -1);
  EXPECT_EQ(src.GetAudioTrack(), -1);
  EXPECT_EQ(src.GetDuration(), 0);
  EXPECT_EQ(src.GetPath(), nullptr);
  EXPECT_EQ(src.GetCodecContext(0), nullptr);
  EXPECT_EQ(src.ReadPacket(0), nullptr);
  EXPECT_EQ(src.ReadKeyFrame(-1), nullptr);
  // Seeking before Open is reported as a state error, not as kErrFailed.
  EXPECT_EQ(src.Seek(1000), qor::kErrState);
  EXPECT_EQ(src.GetMaxGop(), 0);  // builds nothing without a video stream
}

TEST(SourceIndex, NextPreviousAndCountQueries) {
  TestSource src;
  // Records at 0, 40 and 80 ms; the table below fixes the answers for times on records, between
  // them and outside the range, where -1 means there is none.
  for (int64_t t : {0, 40, 80}) src.AddSample(t, 0);
  struct Case {
    int64_t t;
    int64_t next;
    int64_t prev;
  } cases[] = {{40, 80, 0}, {30, 80, 30}, {50, 50, 0}, {100, -1, 40}, {0, 40, 0}, {-5, 40, -1}, {80, 80, 40}};
  for (auto& c : cases) {
    EXPECT_EQ(src.GetNextSampleTime(c.t), c.next) << "next after " << c.t;
    EXPECT_EQ(src.GetPrevSampleTime(c.t), c.prev) << "prev before " << c.t;
  }
  // Counts records with start < time < end: (0, 80) holds only 40, (0, 81) holds 40 and 80; an
  // empty range or one past the last record gives -1.
  EXPECT_EQ(src.CountSamples(0, 80), 1);
  EXPECT_EQ(src.CountSamples(0, 81), 2);
  EXPECT_EQ(src.CountSamples(100, 200), -1);
  EXPECT_EQ(src.CountSamples(40, 40), -1);

  TestSource empty;
  EXPECT_EQ(empty.GetNextSampleTime(0), -1);
  EXPECT_EQ(empty.GetPrevSampleTime(0), -1);
  EXPECT_EQ(empty.CountSamples(0, 100), -1);
}

TEST(SourceIndex, LongestGopAndSort) {
  struct Case {
    std::vector<int32_t> flags;
    int32_t gop;
  } cases[] = {{{1, 0, 0, 1, 0}, 3}, {{0, 0, 1, 0}, 2}, {{1}, 1}, {{1, 1, 1}, 1}, {{-1, 0, 1, 0, 0, 0}, 4}, {{}, 0}};
  // A group runs from a record flagged 1 up to the next such record; records before the first key
  // form their own group, and any flag other than 1, -1 included, counts as non-key. E.g. {-1, 0,
  // 1, 0, 0, 0} has groups of 2 and 4, so 4.
  for (auto& c : cases) {
    TestSource src;
    int64_t t = 0;
    for (int32_t f : c.flags) src.AddSample(t += 40, f);
    EXPECT_EQ(src.GetMaxGop(), c.gop);
  }
  TestSource src;
  // The duplicate 80 is kept and the list comes back in ascending time order.
  for (int64_t t : {120, 0, 80, 40, 80}) src.AddSample(t, 0);
  EXPECT_EQ(src.SortSamples(), 0);
  std::vector<int64_t> times;
  POSITION pos = src.GetSamples().GetHeadPosition();
  while (pos) times.push_back(src.GetSamples().GetNext(pos)->time);
  EXPECT_EQ(times, (std::vector<int64_t>{0, 40, 80, 80, 120}));
}

// ---- CMediaIO ------------------------------------------------------------------

TEST(MediaIO, OpensPlainPrefixedAndNonAsciiPaths) {
  velmo_test::TempDir dir;
  std::string plain = dir.file("plain.bin");
  std::string wide = dir.file("k\xc3\xa4se \xe6\x97\xa5\xe6\x9c\xac.bin");  // "käse 日本"
  ASSERT_TRUE(probe::WriteFileText(plain, "0123456789"));
  ASSERT_TRUE(probe::WriteFileText(wide, "abc"));
  struct Case {
    std::string path;
    int64_t size;
  } cases[] = {{plain, 10}, {"file://" + plain, 10}, {wide, 3}};
  for (auto& c : cases) {
    CMediaIO io;
    ASSERT_EQ(io.Open(c.path.c_str(), 0, 0, kIOFlagRead), 0) << c.path;
    EXPECT_EQ(io.GetSize(), c.size);
    char buf[4] = {0};
    EXPECT_EQ(io.Read(buf, 2), 2);
  }
  CMediaIO io;
  // The second argument is the starting offset: opening at 4 makes the first byte read '4'.
  ASSERT_EQ(io.Open(plain.c_str(), 4, 0, kIOFlagRead), 0);
  char c = 0;
  EXPECT_EQ(io.Read(&c, 1), 1);
  EXPECT_EQ(c, '4');
  // A failed open leaves the object closed.
  EXPECT_EQ(io.Open(dir.file("missing.bin").c_str(), 0, 0, kIOFlagRead), qor::kErrFailed);
  EXPECT_FALSE(io.IsOpen());
}

// ---- Opening ---------------------------------------------------------------------

TEST(SourceOpen, StreamFactsMatchFfprobe) {
  struct Case {
    std::string file;
    int32_t kind;
  } cases[] = {{Clip(), 0},         {Clip(), 2},   {Clip(), 1},   {RotatedClip(), 0},
               {TwoTrackClip(), 2}, {TsClip(), 0}, {TsClip(), 2}, {velmo_test::AudioWav(), 1}};
  // Kind 0 needs a video stream, kind 1 an audio stream, kind 3 a subtitle stream; kind 2 opens
  // the audio-only WAV as well (see KindRules).
  for (auto& c : cases) {
    SCOPED_TRACE(c.file + " kind " + std::to_string(c.kind));
    Facts f = ProbeFacts(c.file);
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(c.file.c_str(), 0, c.kind, true), 0);
    EXPECT_FALSE(src.IsEof());
    EXPECT_STREQ(src.GetPath(), c.file.c_str());
    EXPECT_EQ(src.GetDuration(), f.durationMs);
    EXPECT_EQ(src.GetFrameTime(), f.frameTime);
    EXPECT_EQ(src.GetFrameCount(), f.frameCount);
    EXPECT_EQ(src.GetRotation(), f.rotation);
    EXPECT_EQ(src.GetAudioTrackCount(), f.audioTracks);
    // The first audio track is selected by default whatever kind was asked for; -1 means no audio
    // at all.
    EXPECT_EQ(src.GetAudioTrack(), f.audioTracks > 0 ? 0 : -1);
    EXPECT_EQ(src.GetStartTime(), f.startUs);
  }
}

TEST(SourceOpen, RotationAndStartTimeCases) {
  // The display matrix of the rotated clip turns it a quarter; the transport
  // stream starts where its earliest stream starts.
  CFFMpegSource rot(nullptr);
  ASSERT_EQ(rot.Open(RotatedClip().c_str(), 0, 0, false), 0);
  EXPECT_EQ(rot.GetRotation(), 270);
  CFFMpegSource ts(nullptr);
  ASSERT_EQ(ts.Open(TsClip().c_str(), 0, 0, false), 0);
  // Start time is in µs, so this checks a start later than 1 s.
  EXPECT_GT(ts.GetStartTime(), 1000000);
}

TEST(SourceOpen, GifFrameTimeFromDurationAndCount) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(GifClip().c_str(), 0, 0, true), 0);
  // 20 frames over 2000 ms give 2000000 / 20 = 100000 µs per frame.
  EXPECT_EQ(src.GetDuration(), 2000);
  EXPECT_EQ(src.GetFrameTime(), 100000);
}

TEST(SourceOpen, KindRules) {
  std::string wav = velmo_test::AudioWav();
  {
    LogCapture log;
    CFFMpegSource src(nullptr);
    EXPECT_EQ(src.Open(wav.c_str(), 0, 0, true), qor::kErrFailed);
    // A video request on an audio-only file fails with a logged reason, and the same object can
    // then be reopened with another kind.
    EXPECT_TRUE(log.Has("CFFMpegSource L"));
    EXPECT_TRUE(log.Has("av_find_best_stream video failed."));
    EXPECT_EQ(src.Open(wav.c_str(), 0, 1, true), 0);
    EXPECT_NE(src.GetCodecContext(1), nullptr);
    EXPECT_EQ(src.GetCodecContext(0), nullptr);
    EXPECT_EQ(src.Open(wav.c_str(), 0, 2, true), 0);
  }
  {
    LogCapture log;
    CFFMpegSource src(nullptr);
    EXPECT_EQ(src.Open(Clip().c_str(), 0, 3, true), qor::kErrFailed);
    EXPECT_TRUE(log.Has("av_find_best_stream subtitle failed."));
  }
  // A file holding only subtitles opens for no kind.
  std::string srt = SrtFile();
  // A subtitle-only file fails for every kind 0–3, subtitles included.
  for (int32_t kind = 0; kind <= 3; kind++) {
    CFFMpegSource src(nullptr);
    EXPECT_EQ(src.Open(srt.c_str(), 0, kind, true), qor::kErrFailed) << "kind " << kind;
  }
  // Subtitles next to a video open as kind 3 and read in ms.
  std::string mkv = SubtitledClip();
  auto subs = Probe(mkv, "packet", "pts", "s:0");
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(mkv.c_str(), 0, 3, true), 0);
  ASSERT_NE(src.GetCodecContext(3), nullptr);
  EXPECT_EQ(src.GetCodecContext(3)->codec_id, AV_CODEC_ID_SUBRIP);
  std::vector<int64_t> times;
  while (AVPacket* p = src.ReadPacket(3)) times.push_back(p->pts);
  ASSERT_EQ(times.size(), subs.size());
  for (size_t i = 0; i < subs.size(); i++) EXPECT_EQ(times[i], ToI64(subs[i]["pts"]));  // matroska counts in ms
  EXPECT_TRUE(src.IsEof());
}

TEST(SourceOpen, StillPicturesOpenAsOneVideoPacket) {
  struct Case {
    std::string file;
    AVCodecID codec;
  } cases[] = {{velmo_test::PngPicture(), AV_CODEC_ID_PNG}, {JpegPicture(), AV_CODEC_ID_MJPEG}};
  // A still image opens as a video of exactly one packet with its picture codec.
  for (auto& c : cases) {
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(c.file.c_str(), 0, 0, true), 0) << c.file;
    ASSERT_NE(src.GetCodecContext(0), nullptr);
    EXPECT_EQ(src.GetCodecContext(0)->codec_id, c.codec);
    EXPECT_EQ(src.GetCodecContext(0)->width, 64);
    int n = 0;
    while (src.ReadPacket(0)) n++;
    EXPECT_EQ(n, 1);
  }
}

TEST(SourceOpen, AudioTrackSelection) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(TwoTrackClip().c_str(), 0, 2, true), 0);
  ASSERT_EQ(src.GetAudioTrackCount(), 2);
  ASSERT_NE(src.GetCodecContext(1), nullptr);
  int32_t firstRate = src.GetCodecContext(1)->sample_rate;
  AVPacket* kept = src.ReadPacket(1);
  ASSERT_NE(kept, nullptr);
  int64_t keptPts = kept->pts;
  // The current track changes nothing, queued packets included.
  EXPECT_EQ(src.SetAudioTrack(src.GetAudioTrack()), 0);
  EXPECT_EQ(kept->pts, keptPts);
  // Indices outside 0..count-1 fail and keep the current track.
  EXPECT_EQ(src.SetAudioTrack(2), qor::kErrFailed);
  EXPECT_EQ(src.SetAudioTrack(-1), qor::kErrFailed);
  EXPECT_EQ(src.GetAudioTrack(), 0);
  // Switching replaces the audio codec context, seen by the sample rate changing from 44100 to
  // 22050.
  EXPECT_EQ(src.SetAudioTrack(1), 0);
  EXPECT_EQ(src.GetAudioTrack(), 1);
  ASSERT_NE(src.GetCodecContext(1), nullptr);
  EXPECT_NE(src.GetCodecContext(1)->sample_rate, firstRate);
  EXPECT_EQ(firstRate, 44100);
  EXPECT_EQ(src.GetCodecContext(1)->sample_rate, 22050);
  // After a seek the audio packets come from container stream 2, the second audio track.
  src.Seek(0);
  AVPacket* p = src.ReadPacket(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->stream_index, 2);
}

// ---- Packets -------------------------------------------------------------------

TEST(SourcePackets, TimesInMsMatchFfprobe) {
  struct Case {
    std::string file;
    int32_t type;
    std::string select;
  } cases[] = {{Clip(), 0, "v:0"},
               {Clip(), 1, "a:0"},
               {TsClip(), 0, "v:0"},
               {TsClip(), 1, "a:0"},
               {velmo_test::AudioWav(), 1, "a:0"}};
  // Each packet is compared with ffprobe's list by position: times converted to ms and shifted by
  // the source's start, duration only converted, plus size and key flag.
  for (auto& c : cases) {
    SCOPED_TRACE(c.file + " type " + std::to_string(c.type));
    auto streams = Probe(c.file, "stream", "time_base", c.select);
    ASSERT_EQ(streams.size(), 1u);
    auto tb = probe::Rational(streams[0]["time_base"]);
    auto pkts = Probe(c.file, "packet", "pts,dts,duration,size,flags", c.select);
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(c.file.c_str(), 0, c.type == 0 ? 0 : 1, false), 0);
    int64_t startMs = src.GetStartTime() / 1000;
    size_t i = 0;
    while (AVPacket* p = src.ReadPacket(c.type)) {
      ASSERT_LT(i, pkts.size());
      auto& e = pkts[i++];
      // Where ffprobe has no dts the expected one is pts minus 40 in the stream's time base before
      // conversion to ms.
      int64_t pts = ToI64(e["pts"]), dts = e["dts"] == "N/A" ? pts - 40 : ToI64(e["dts"]);
      EXPECT_EQ(p->pts, probe::TsToMs(pts, tb.first, tb.second) - startMs) << "packet " << i;
      EXPECT_EQ(p->dts, probe::TsToMs(dts, tb.first, tb.second) - startMs) << "packet " << i;
      EXPECT_EQ(p->duration, probe::TsToMs(ToI64(e["duration"]), tb.first, tb.second));
      EXPECT_EQ(p->size, ToI64(e["size"]));
      EXPECT_EQ((p->flags & AV_PKT_FLAG_KEY) != 0, e["flags"][0] == 'K');
    }
    EXPECT_EQ(i, pkts.size());
    EXPECT_TRUE(src.IsEof());
    // Once at the end, further reads keep returning null.
    EXPECT_EQ(src.ReadPacket(c.type), nullptr);
  }
}

TEST(SourcePackets, AllStreamsKeepsPassedPacketsInFileOrder) {
  auto video = Probe(Clip(), "packet", "pts", "v:0");
  auto audio = Probe(Clip(), "packet", "pts", "a:0");
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(Clip().c_str(), 0, 2, true), 0);
  size_t na = 0;
  while (src.ReadPacket(1)) na++;
  EXPECT_EQ(na, audio.size());
  EXPECT_TRUE(src.IsEof());
  // Every video packet passed while reading audio comes back, in order, even
  // though the end of the file has been reached.
  std::vector<int64_t> pts;
  while (AVPacket* p = src.ReadPacket(0)) pts.push_back(p->pts);
  ASSERT_EQ(pts.size(), video.size());
  // A second source opened for video only gives the reference order of video packets.
  CFFMpegSource ref(nullptr);
  ASSERT_EQ(ref.Open(Clip().c_str(), 0, 0, true), 0);
  for (size_t i = 0; i < pts.size(); i++) {
    AVPacket* p = ref.ReadPacket(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pts[i], p->pts);
  }
}

TEST(SourcePackets, RingKeepsTenPacketsValid) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(Clip().c_str(), 0, 0, false), 0);
  AVPacket* first = src.ReadPacket(0);
  ASSERT_NE(first, nullptr);
  int64_t firstPts = first->pts;
  int firstSize = first->size;
  // Ten further reads must leave the first packet's pts and size untouched, so a returned packet
  // stays usable across at least ten later reads.
  for (int i = 0; i < 10; i++) ASSERT_NE(src.ReadPacket(0), nullptr);
  EXPECT_EQ(first->pts, firstPts);
  EXPECT_EQ(first->size, firstSize);
}

TEST(SourcePackets, PacketsWithoutTimesAreNeverConverted) {
  // A raw H.264 stream carries neither pts nor dts.
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(RawH264().c_str(), 0, 0, false), 0);
  // With no timestamps in the stream the start time is 0.
  EXPECT_EQ(src.GetStartTime(), 0);
  EXPECT_GE(src.GetDuration(), 0);
  int packets = 0;
  // The 1000-read cap stops the loop if the end is never reported; each packet's times must stay
  // between -1 s and 100 s.
  for (int i = 0; i < 1000 && !src.IsEof(); i++) {
    AVPacket* p = src.ReadPacket(0);
    if (!p) continue;
    packets++;
    EXPECT_GE(p->pts, -1000);
    EXPECT_LE(p->pts, 100000);
    EXPECT_GE(p->dts, -1000);
    EXPECT_LE(p->dts, 100000);
  }
  EXPECT_TRUE(src.IsEof());
  // Index records built from the timestamp-less stream keep to the same bounds.
  src.BuildIndex();
  POSITION pos = src.GetSamples().GetHeadPosition();
  while (pos) {
    const qorSampleItem* s = src.GetSamples().GetNext(pos);
    EXPECT_GE(s->time, -1000);
    EXPECT_LE(s->time, 100000);
  }
}

// ---- Byte reader -------------------------------------------------------------

TEST(SourceReader, ReadsThroughCacheAndFileMatchTheFile) {
  // Bigger than the 4 MiB cache.
  std::string wav = velmo_test::MakeMedia(
      "dmx_big.wav", {"-f", "lavfi", "-i", "anoisesrc=sample_rate=48000:duration=90", "-ac", "1", "-c:a", "pcm_u8"});
  // The file must exceed 4 MiB so reads can fall beyond any cache.
  std::string bytes = probe::ReadFileText(wav);
  ASSERT_GT(bytes.size(), 4u << 20);
  TestSource src;
  ASSERT_EQ(src.Open(wav.c_str(), 0, 1, false), 0);
  const int64_t size = (int64_t)bytes.size();
  ASSERT_EQ(src.Size(), size);
  // AVSEEK_SIZE returns the file size and, as the next test shows, leaves the position where it
  // was.
  EXPECT_EQ(src.SeekData(0, AVSEEK_SIZE), size);

  // Seeks, reads into a buffer with 16 guard bytes of 0xEE, and expects min(len, size - pos) bytes
  // equal to the file's, the guard byte at len untouched and the position advanced by the count.
  auto check = [&](int64_t pos, int32_t len) {
    SCOPED_TRACE("read at " + std::to_string(pos) + " length " + std::to_string(len));
    ASSERT_EQ(src.SeekData(pos, SEEK_SET), 0);
    std::vector<uint8_t> buf((size_t)len + 16, 0xEE);
    int32_t got = src.ReadData(buf.data(), len);
    int64_t expect = std::min<int64_t>(len, size - pos);
    ASSERT_EQ(got, expect);
    EXPECT_EQ(memcmp(buf.data(), bytes.data() + pos, (size_t)got), 0);
    EXPECT_EQ(buf[(size_t)len], 0xEE);
    EXPECT_EQ(src.ReadPos(), pos + got);
  };
  // After Open the cache holds at most 4 MiB from the start of the file.
  int32_t cached = src.Cached();
  EXPECT_GT(cached, 0);
  EXPECT_LE(cached, 4 << 20);
  check(0, 100);
  check(cached - 10, 20);  // straddles the end of the cache
  check(cached, 4096);     // contiguous with the cache
  // Straddles the 4 MiB mark.
  check((4 << 20) - 3, 10);
  check(size - 7, 4096);  // clipped at the end of the file
  // Refill: a cache holding only its first bytes is extended up to 2 MiB.
  src.SetCached(4096);
  check(100000, 1000);
  // The refill extends the cache to 2097152 bytes.
  EXPECT_EQ(src.Cached(), 2 << 20);
  check((2 << 20) - 10, 20);
  // A fixed seed keeps the 200 random reads the same on every run; lengths range 1–70000 bytes and
  // end-of-file clipping applies.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; i++) {
    int64_t pos = (int64_t)(rng() % (uint32_t)size);
    int32_t len = 1 + (int32_t)(rng() % 70000);
    check(pos, len);
  }
  // At and past the end.
  ASSERT_EQ(src.SeekData(size, SEEK_SET), 0);
  uint8_t b[8];
  EXPECT_EQ(src.ReadData(b, 8), AVERROR_EOF);
}

TEST(SourceReader, RefusedSeeksLeaveThePositionAlone) {
  std::string file = Clip();
  std::string bytes = probe::ReadFileText(file);
  const int64_t size = (int64_t)bytes.size();
  TestSource src;
  ASSERT_EQ(src.Open(file.c_str(), 0, 0, false), 0);
  ASSERT_EQ(src.SeekData(100, SEEK_SET), 0);
  struct Case {
    int64_t offset;
    int32_t whence;
  } refused[] = {
      {-1, SEEK_SET}, {size + 1, SEEK_SET}, {-101, SEEK_CUR}, {size, SEEK_CUR}, {size + 1, SEEK_END}, {-1, SEEK_END},
      {0, 7}};
  // Each refused seek returns -1: any resulting position below 0 or above the size, or an unknown
  // whence such as 7. SEEK_END counts back from the end, so -1 is refused and 7 lands at size - 7.
  for (auto& c : refused) {
    EXPECT_EQ(src.SeekData(c.offset, c.whence), -1) << c.offset << " " << c.whence;
    EXPECT_EQ(src.ReadPos(), 100);
  }
  uint8_t b[16];
  ASSERT_EQ(src.ReadData(b, 16), 16);
  EXPECT_EQ(memcmp(b, bytes.data() + 100, 16), 0);
  // Accepted forms: from the start, relative, counted back from the end.
  EXPECT_EQ(src.SeekData(10, SEEK_CUR), 0);
  // 100 + 16 bytes read + 10 = 126.
  EXPECT_EQ(src.ReadPos(), 126);
  EXPECT_EQ(src.SeekData(7, SEEK_END), 0);
  EXPECT_EQ(src.ReadPos(), size - 7);
  EXPECT_EQ(src.SeekData(0, AVSEEK_SIZE), size);
  EXPECT_EQ(src.ReadPos(), size - 7);
  // The reader accepts no writes and reports 0 bytes written.
  EXPECT_EQ(src.WriteData(b, 16), 0);
}

// ---- Broken files ----------------------------------------------------------------

TEST(SourceFaults, BrokenFilesFailOrEndCleanly) {
  velmo_test::TempDir dir;
  std::string clip = probe::ReadFileText(Clip());
  std::string fast = probe::ReadFileText(
      velmo_test::MakeMedia("dmx_fast.mp4", {"-i", Clip(), "-c", "copy", "-movflags", "+faststart"}));
  std::string ts = probe::ReadFileText(TsClip());
  std::mt19937 rng(3);
  // 20000 random bytes from a fixed seed, also used after the first 64 bytes of the clip to make
  // junk.mp4.
  std::string noise(20000, 0);
  for (auto& ch : noise) ch = (char)(rng() & 0xFF);
  std::string junkMp4 = clip.substr(0, 64) + noise;
  struct Case {
    std::string name;
    std::string data;
    bool mustFail;
  } cases[] = {
      {"empty.mp4", "", true},
      {"noise.mp4", noise, true},
      {"head.mp4", clip.substr(0, clip.size() / 2), true},  // moov at the end is cut away
      {"fast_cut.mp4", fast.substr(0, fast.size() * 6 / 10), false},
      {"ts_cut.ts", ts.substr(0, ts.size() / 2 + 77), false},
      {"junk.mp4", junkMp4, true},
      {"one_byte.mp4", "\x00", true},
  };
  // mustFail cases have to fail for kinds 0, 1 and 2; the others may open, and if they do,
  // reading, indexing, seeking and key-frame reads must all return without hanging.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    ASSERT_TRUE(probe::WriteFileText(path, c.data));
    for (int32_t kind : {0, 1, 2}) {
      CFFMpegSource src(nullptr);
      int32_t r = src.Open(path.c_str(), 0, kind, true);
      if (c.mustFail) {
        EXPECT_EQ(r, qor::kErrFailed) << "kind " << kind;
      }
      // Any failure must be kErrFailed, and reads on the failed source return null.
      if (r != 0) {
        EXPECT_EQ(r, qor::kErrFailed);
        EXPECT_EQ(src.ReadPacket(0), nullptr);
        EXPECT_EQ(src.ReadKeyFrame(-1), nullptr);
        continue;
      }
      // Counts reads until end of file; reaching 10000 means the reader never reported the end.
      int n = 0;
      while (n < 10000 && (src.ReadPacket(0) || !src.IsEof())) n++;
      EXPECT_LT(n, 10000);
      // Results are not checked: these calls only have to return on a damaged file.
      src.BuildIndex();
      src.Seek(500);
      src.ReadKeyFrame(-1);
      src.GetMaxGop();
    }
  }
  // A missing file fails without a log line.
  LogCapture log;
  CFFMpegSource src(nullptr);
  EXPECT_EQ(src.Open(dir.file("missing.mp4").c_str(), 0, 0, true), qor::kErrFailed);
  EXPECT_FALSE(log.Has("CFFMpegSource"));
  EXPECT_EQ(src.Open(nullptr, 0, 0, true), qor::kErrFailed);
}

TEST(SourceFaults, ReopenAndCloseReleaseEverything) {
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(Clip().c_str(), 0, 2, true), 0);
  ASSERT_NE(src.ReadPacket(1), nullptr);
  src.BuildIndex();
  EXPECT_GT(src.GetSamples().GetCount(), 0);
  // The index survives a reopen of the same file, not a switch to another.
  ASSERT_EQ(src.Open(Clip().c_str(), 0, 0, true), 0);
  EXPECT_GT(src.GetSamples().GetCount(), 0);
  // Opening a different file drops the index.
  ASSERT_EQ(src.Open(TsClip().c_str(), 0, 0, true), 0);
  EXPECT_EQ(src.GetSamples().GetCount(), 0);
  // Close clears the format and codec contexts and resets the start time to -1 as on an unopened
  // source; a second Close also returns 0.
  EXPECT_EQ(src.Close(), 0);
  EXPECT_EQ(src.GetFormatContext(), nullptr);
  EXPECT_EQ(src.GetCodecContext(0), nullptr);
  EXPECT_EQ(src.GetStartTime(), -1);
  EXPECT_EQ(src.Close(), 0);
}
