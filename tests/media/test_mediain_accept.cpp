// Media input against ffmpeg's own tools on one set of files: stream facts
// against ffprobe, the picture at a seek target against ffmpeg's accurate
// seek, the sample index against ffprobe's packet list, decoded audio against
// ffmpeg's decode, and broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "core/Result.h"
#include "media/FFMpegAudioDec.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "media/ProbeTools.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

using probe::ToI64;

namespace {

// ---- Fixtures ------------------------------------------------------------------

// Test pattern whose hue turns 36 degrees a frame at 25 fps: neighbouring
// frames differ everywhere, so a picture one frame off is far from the right one.
std::string Moving(const std::string& size, int rate, int seconds) {
  return "testsrc=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
         ",hue=h=t*900";
}

// H.264 with B-frames and a key frame every 12 frames, with AAC; moov at the end.
std::string BFrames() {
  std::vector<std::string> args = {"-f", "lavfi", "-i", Moving("64x48", 25, 2),
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "fast", "-bf", "2", "-g", "12", "-keyint_min", "12",
                           "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "32k"});
  return velmo_test::MakeMedia("acc_bframes.mp4", args);
}

// Matroska in live mode: no cues and no duration in the header.
std::string NoCues() { return velmo_test::MakeMedia("acc_nocues.mkv", {"-i", BFrames(), "-c", "copy", "-live", "1"}); }

std::string Rotated() {
  return velmo_test::MakeMedia("acc_rot90.mp4", {"-i", BFrames(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

std::string Hevc() {
  return velmo_test::MakeMedia("acc_hevc.mp4",
                               {"-f", "lavfi", "-i", Moving("64x48", 25, 1), "-c:v", "libx265", "-preset", "ultrafast",
                                "-x265-params", "log-level=error:keyint=10", "-pix_fmt", "yuv420p"});
}

std::string TenBit() {
  return velmo_test::MakeMedia("acc_p10.mp4", {"-f", "lavfi", "-i", Moving("64x48", 25, 1), "-c:v", "libx264",
                                               "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p10le"});
}

// 20 frames at 10 per second.
std::string Gif() { return velmo_test::MakeMedia("acc_anim.gif", {"-f", "lavfi", "-i", Moving("32x24", 10, 2)}); }

std::string Tone(const std::string& name, const std::vector<std::string>& codec) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2"};
  args.insert(args.end(), codec.begin(), codec.end());
  return velmo_test::MakeMedia(name, args);
}
std::string Mp3() { return Tone("acc_tone.mp3", {"-c:a", "libmp3lame", "-b:a", "96k"}); }
std::string Flac() { return Tone("acc_tone.flac", {"-c:a", "flac"}); }
std::string Wav() { return Tone("acc_tone.wav", {"-c:a", "pcm_s16le"}); }

// Two audio streams: AAC stereo, then FLAC mono at another rate.
std::string TwoAudio() {
  return velmo_test::MakeMedia("acc_twoaudio.mkv",
                               {"-f",      "lavfi", "-i",     "sine=frequency=440:sample_rate=44100:duration=1",
                                "-f",      "lavfi", "-i",     "sine=frequency=660:sample_rate=22050:duration=1",
                                "-map",    "0",     "-map",   "1",
                                "-c:a:0",  "aac",   "-b:a:0", "48k",
                                "-ac:a:0", "2",     "-c:a:1", "flac"});
}

// Moving pictures with a 440 Hz tone, as H.264 and AAC in MPEG-TS.
std::string TsClip(const std::string& name, const std::string& size, const std::vector<std::string>& x264) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", Moving(size, 25, 3),
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3"};
  args.insert(args.end(), {"-c:v", "libx264", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
  args.insert(args.end(), x264.begin(), x264.end());
  args.insert(args.end(), {"-c:a", "aac", "-b:a", "32k"});
  return velmo_test::MakeMedia(name, args);
}

// One key frame (x264's default interval is longer than the clip), as a
// user's `ffmpeg -c:v libx264 -c:a aac x.ts` makes it.
std::string TsOneKey() { return TsClip("acc_onekey.ts", "640x360", {}); }

// A key frame every 30 frames, B-frames on; the same stream as M2TS and with
// its timestamps moved 10 s on.
std::string TsGop30() {
  return TsClip("acc_gop30.ts", "160x120", {"-preset", "fast", "-g", "30", "-keyint_min", "30"});
}

std::string M2ts() {
  return velmo_test::MakeMedia("acc_gop30.m2ts", {"-i", TsGop30(), "-c", "copy", "-mpegts_m2ts_mode", "1"});
}

std::string TsOffset() {
  return velmo_test::MakeMedia("acc_offset.ts", {"-i", TsGop30(), "-c", "copy", "-output_ts_offset", "10"});
}

std::string Png() {
  return velmo_test::MakeMedia("acc_pic.png",
                               {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1", "-frames:v", "1"});
}

std::string Jpeg() {
  return velmo_test::MakeMedia("acc_pic.jpg", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1:duration=1", "-frames:v",
                                               "1", "-pix_fmt", "yuvj420p"});
}

// The B-frame MP4 with its index moved to the front, cut at 60 %: it opens
// and ends early.
std::string CutFastStart() {
  std::string whole = probe::ReadFileText(
      velmo_test::MakeMedia("acc_fast.mp4", {"-i", BFrames(), "-c", "copy", "-movflags", "+faststart"}));
  return velmo_test::WriteFixture("acc_cut_fast.mp4", whole.substr(0, whole.size() * 6 / 10));
}

// The B-frame MP4 cut in half: its index (at the end) is gone.
std::string CutNoIndex() {
  std::string whole = probe::ReadFileText(BFrames());
  return velmo_test::WriteFixture("acc_cut.mp4", whole.substr(0, whole.size() / 2));
}

std::string RandomBytes() {
  std::mt19937 rng(17);
  std::string noise(50000, 0);
  for (auto& ch : noise) ch = (char)(rng() & 0xFF);
  return velmo_test::WriteFixture("acc_random.mp4", noise);
}

// ---- ffprobe's and ffmpeg's answers ------------------------------------------

double Seconds(const std::string& s) { return s.empty() || s == "N/A" ? -1 : std::stod(s); }

// Everything the tests ask ffprobe about a file, in one run.
std::string ProbeAll(const std::string& file) {
  return probe::ProbeFlat(file,
                          "format=duration,start_time:stream=index,codec_type,avg_frame_rate:stream_side_data="
                          "rotation:packet=stream_index,pts_time,duration_time,flags");
}

int VideoIndex(const std::string& file) {
  for (auto& s : probe::ParseFlat(ProbeAll(file), "stream"))
    if (s["codec_type"] == "video") return (int)ToI64(s["index"]);
  return -1;
}

struct ProbeFacts {
  int64_t durationMs = -1;
  int32_t frameTime = 0;  // microseconds; 0 without video
  int32_t rotation = 0;
  int32_t audioTracks = 0;
  int64_t startUs = 0;
};

// What ffprobe states about a file. Where it states no duration (streamed
// Matroska), the end of the latest packet stands in.
ProbeFacts FactsOf(const std::string& file) {
  std::string out = ProbeAll(file);
  ProbeFacts f;
  auto fmt = probe::ParseFlat(out, "format");
  if (!fmt.empty()) {
    double d = Seconds(fmt[0]["duration"]);
    if (d >= 0) f.durationMs = std::llround(d * 1000);
    double s = Seconds(fmt[0]["start_time"]);
    if (s > 0) f.startUs = std::llround(s * 1e6);
  }
  bool haveVideo = false;
  for (auto& s : probe::ParseFlat(out, "stream")) {
    if (s["codec_type"] == "audio") f.audioTracks++;
    if (s["codec_type"] != "video" || haveVideo) continue;
    haveVideo = true;
    auto fr = probe::Rational(s["avg_frame_rate"]);
    if (fr.first > 0) f.frameTime = (int32_t)(fr.second * 1000000 / fr.first);
    if (s.count("side_data_list.side_data.0.rotation"))
      f.rotation = (360 - (int32_t)ToI64(s["side_data_list.side_data.0.rotation"])) % 360;
  }
  if (f.durationMs < 0) {
    double end = 0;
    for (auto& p : probe::ParseFlat(out, "packet"))
      end = std::max(end, Seconds(p["pts_time"]) + std::max(0.0, Seconds(p["duration_time"])));
    f.durationMs = std::llround(end * 1000 - f.startUs / 1000.0);
  }
  return f;
}

// ffmpeg's decoded pictures at some times, as MD5 sums of their planes: the
// first frame whose time (ms from the start, truncated as the source
// truncates) is at or after each time, from ffmpeg's decode of the whole
// stream. Its own -ss is no oracle here: on a transport stream its input
// seek resumes after the key frame, and on an open-GOP stream it starts at
// a key frame presented after the time.
std::vector<std::string> FfmpegPicturesAt(const std::string& file, const std::vector<int64_t>& times) {
  std::vector<std::string> sums = probe::FfmpegFrameMd5(file, "0:v:0");
  auto frames = probe::Probe(file, "frame", "best_effort_timestamp_time", "v:0");
  double startMs = 0;
  auto fmt = probe::ParseFlat(ProbeAll(file), "format");
  if (!fmt.empty() && Seconds(fmt[0]["start_time"]) > 0) startMs = Seconds(fmt[0]["start_time"]) * 1000;
  EXPECT_EQ(sums.size(), frames.size()) << file;
  std::vector<std::string> out;
  for (int64_t t : times) {
    std::string best;
    double bestMs = 0;
    for (size_t i = 0; i < frames.size() && i < sums.size(); i++) {
      double ms = std::floor(Seconds(frames[i]["best_effort_timestamp_time"]) * 1000 - startMs + 1e-6);
      if (ms >= (double)t && (best.empty() || ms < bestMs)) {
        best = sums[i];
        bestMs = ms;
      }
    }
    out.push_back(best);
  }
  return out;
}

// Interleaved float samples of ffmpeg's decode of one audio stream.
std::vector<float> FfmpegSamples(const std::string& file, int track) {
  std::string out;
  EXPECT_EQ(velmo_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map",
                                    "0:a:" + std::to_string(track), "-c:a", "pcm_f32le", "-f", "f32le", "-"},
                                   &out),
            0)
      << file;
  std::vector<float> s(out.size() / sizeof(float));
  memcpy(s.data(), out.data(), s.size() * sizeof(float));
  return s;
}

// ---- Our side ------------------------------------------------------------------

// Seeks and decodes forward to the first frame at or after the time; a copy
// the caller frees, or null.
AVFrame* FrameAt(CFFMpegSource& src, CFFMpegVideoDec& dec, int64_t ms) {
  if (src.Seek(ms) != 0) return nullptr;
  dec.Flush();
  auto hit = [&](AVFrame* f) { return f && f->pts >= ms; };
  for (int i = 0; i < 400; i++) {
    AVPacket* p = src.ReadPacket(0);
    AVFrame* f = dec.Decode(p);
    if (hit(f)) return av_frame_clone(f);
    while ((f = dec.ReceiveFrame(0)))
      if (hit(f)) return av_frame_clone(f);
    if (!p) break;
  }
  for (int i = 0; i < 64; i++) {
    AVFrame* f = dec.Decode(nullptr);
    if (!f) break;
    if (hit(f)) return av_frame_clone(f);
  }
  return nullptr;
}

// Interleaved float samples of one frame.
void AppendSamples(const AVFrame* f, std::vector<float>* out) {
  int ch = f->ch_layout.nb_channels;
  AVSampleFormat fmt = (AVSampleFormat)f->format;
  bool planar = av_sample_fmt_is_planar(fmt);
  AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
  for (int i = 0; i < f->nb_samples; i++)
    for (int c = 0; c < ch; c++) {
      const uint8_t* base = planar ? f->extended_data[c] : f->extended_data[0];
      size_t idx = planar ? (size_t)i : (size_t)i * ch + c;
      float v = 0;
      switch (packed) {
        case AV_SAMPLE_FMT_S16:
          v = ((const int16_t*)base)[idx] * (1.0f / 32768.0f);
          break;
        case AV_SAMPLE_FMT_S32:
          v = (float)(((const int32_t*)base)[idx] * (1.0 / 2147483648.0));
          break;
        case AV_SAMPLE_FMT_FLT:
          v = ((const float*)base)[idx];
          break;
        case AV_SAMPLE_FMT_DBL:
          v = (float)((const double*)base)[idx];
          break;
        default:
          ADD_FAILURE() << "sample format " << av_get_sample_fmt_name(fmt);
          return;
      }
      out->push_back(v);
    }
}

}  // namespace

// ---- Stream facts ------------------------------------------------------------

TEST(AcceptOpen, FactsMatchFfprobeWithinOneFrame) {
  struct Case {
    std::string file;
    int32_t kind;
  } cases[] = {{BFrames(), 2}, {NoCues(), 2}, {Rotated(), 2}, {Hevc(), 0}, {TenBit(), 0},
               {Gif(), 0},     {Mp3(), 1},    {Flac(), 1},    {Wav(), 1},  {TwoAudio(), 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    ProbeFacts want = FactsOf(c.file);
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(c.file.c_str(), 0, c.kind, true), 0);
    // One frame of slack; audio-only files have none of their own: 40 ms.
    int64_t frameMs = (want.frameTime > 0 ? want.frameTime : 40000) / 1000;
    EXPECT_NEAR(src.GetDuration(), want.durationMs, frameMs);
    EXPECT_NEAR(src.GetStartTime(), want.startUs, frameMs * 1000);
    if (want.frameTime > 0) {
      EXPECT_NEAR(src.GetFrameTime(), want.frameTime, 1);
    }
    EXPECT_EQ(src.GetRotation(), want.rotation);
    EXPECT_EQ(src.GetAudioTrackCount(), want.audioTracks);
  }
}

// ---- Seek and decode --------------------------------------------------------

TEST(AcceptSeek, PictureAtTimeMatchesFfmpegDecode) {
  struct Case {
    std::string file;
    std::vector<int64_t> times;  // ms from the start
  } cases[] = {
      // Key frames of the B-frame clips at 0, 480, 960, 1440, 1920: just
      // before and on a key frame, inside a group, the last frame.
      {BFrames(), {440, 480, 1000, 1960}},
      {NoCues(), {470, 1000, 1940}},
      // Open groups: the key frame at 400 ms is decoded before the picture
      // at 360 ms but presented after it.
      {Hevc(), {360, 920}},
      {TenBit(), {120, 960}},
      {Gif(), {700, 1900}},
      // Transport streams: the start, inside the one group, the last frame;
      // with key frames every 1.2 s: the start, just before and on a key
      // frame, inside a group, the last frame.
      {TsOneKey(), {0, 40, 1500, 2960}},
      {TsGop30(), {0, 1160, 1200, 1700, 2960}},
      {M2ts(), {0, 1160, 1700, 2960}},
      {TsOffset(), {0, 1200, 2500, 2960}},
  };
  for (auto& c : cases) {
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(c.file.c_str(), 0, 0, true), 0) << c.file;
    CFFMpegVideoDec dec(nullptr);
    ASSERT_EQ(dec.Open(src.GetCodecContext(0)), 0) << c.file;
    std::vector<std::string> pics = FfmpegPicturesAt(c.file, c.times);
    for (size_t i = 0; i < c.times.size(); i++) {
      int64_t t = c.times[i];
      SCOPED_TRACE(c.file + " at " + std::to_string(t) + " ms");
      ASSERT_FALSE(pics[i].empty());
      AVFrame* f = FrameAt(src, dec, t);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(probe::FrameMd5(f), pics[i]);
      av_frame_free(&f);
    }
  }
}

// Every picture ffmpeg decodes from a file comes out of the source and its
// decoder read from the start, at the same times; for every kind that reads
// video, and after a seek back to the start.
TEST(AcceptDecode, EveryFrameFfprobeDecodesAtItsTime) {
  for (std::string file : {TsOneKey(), TsGop30(), M2ts(), TsOffset(), BFrames()}) {
    auto frames = probe::Probe(file, "frame", "best_effort_timestamp_time", "v:0");
    ASSERT_GT(frames.size(), 0u) << file;
    ProbeFacts facts = FactsOf(file);
    std::vector<double> want;
    for (auto& f : frames) want.push_back(Seconds(f["best_effort_timestamp_time"]) * 1000 - facts.startUs / 1000.0);
    for (int32_t kind : {0, 2}) {
      for (bool reseek : {false, true}) {
        SCOPED_TRACE(file + " kind " + std::to_string(kind) + (reseek ? " after Seek(0)" : ""));
        CFFMpegSource src(nullptr);
        ASSERT_EQ(src.Open(file.c_str(), 0, kind, true), 0);
        if (reseek) {
          for (int i = 0; i < 20; i++) src.ReadPacket(0);
          ASSERT_EQ(src.Seek(0), 0);
        }
        CFFMpegVideoDec dec(nullptr);
        ASSERT_EQ(dec.Open(src.GetCodecContext(0)), 0);
        std::vector<int64_t> got;
        auto keep = [&](AVFrame* f) {
          if (f) got.push_back(f->pts);
        };
        while (AVPacket* p = src.ReadPacket(0)) {
          keep(dec.Decode(p));
          while (AVFrame* f = dec.ReceiveFrame(0)) keep(f);
        }
        for (int i = 0; i < 64; i++) keep(dec.Decode(nullptr));
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR((double)got[i], want[i], 2.0) << "frame " << i;
      }
    }
  }
}

// ---- Sample index ------------------------------------------------------------

TEST(AcceptIndex, SampleCountEqualsFfprobePacketCount) {
  for (std::string file :
       {BFrames(), NoCues(), Hevc(), TenBit(), Gif(), Png(), Jpeg(), TsOneKey(), TsGop30(), M2ts(), TsOffset()}) {
    SCOPED_TRACE(file);
    std::string video = std::to_string(VideoIndex(file));
    int32_t packets = 0, keys = 0;
    for (auto& p : probe::ParseFlat(ProbeAll(file), "packet")) {
      if (p["stream_index"] != video) continue;
      packets++;
      keys += p["flags"][0] == 'K';
    }
    ASSERT_GT(packets, 0);
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(file.c_str(), 0, 0, true), 0);
    src.BuildIndex();
    EXPECT_EQ(src.GetSamples().GetCount(), packets);
    int32_t ourKeys = 0;
    POSITION pos = src.GetSamples().GetHeadPosition();
    while (pos) ourKeys += src.GetSamples().GetNext(pos)->flags == 1;
    EXPECT_EQ(ourKeys, keys);
  }
}

// ---- Audio decode --------------------------------------------------------------

TEST(AcceptAudio, DecodeEqualsFfmpegDecode) {
  struct Case {
    std::string file;
    int32_t track;
    bool lossless;  // lossless: sample for sample; lossy: the same signal
  } cases[] = {{Wav(), 0, true}, {Flac(), 0, true}, {Mp3(), 0, false}, {BFrames(), 0, false}, {TwoAudio(), 1, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.file + " track " + std::to_string(c.track));
    std::vector<float> want = FfmpegSamples(c.file, c.track);
    ASSERT_FALSE(want.empty());
    CFFMpegSource src(nullptr);
    ASSERT_EQ(src.Open(c.file.c_str(), 0, 1, true), 0);
    ASSERT_EQ(src.SetAudioTrack(c.track), 0);
    CFFMpegAudioDec dec(nullptr);
    ASSERT_EQ(dec.Open(src.GetCodecContext(1)), 0);
    std::vector<float> got;
    while (AVPacket* p = src.ReadPacket(1))
      for (AVFrame* f = dec.Decode(p); f; f = dec.Decode(nullptr)) AppendSamples(f, &got);
    if (c.lossless) {
      ASSERT_EQ(got.size(), want.size());
      size_t firstDiff = std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
      EXPECT_EQ(firstDiff, got.size()) << "first different sample";
      continue;
    }
    // Lossy codecs: the same length (priming and padding trimmed alike) and
    // the same signal.
    EXPECT_EQ(got.size(), want.size());
    size_t n = std::min(got.size(), want.size());
    double sig = 0, err = 0;
    for (size_t i = 0; i < n; i++) {
      sig += (double)want[i] * want[i];
      err += ((double)got[i] - want[i]) * ((double)got[i] - want[i]);
    }
    ASSERT_GT(sig, 0);
    double snr = err == 0 ? 200 : 10 * std::log10(sig / err);
    EXPECT_GE(snr, 60.0);
  }
}

// ---- Broken files ------------------------------------------------------------------

TEST(AcceptFaults, TruncatedAndRandomFilesFailCleanly) {
  // Files without a usable index fail to open for every kind.
  for (std::string file : {CutNoIndex(), RandomBytes()}) {
    for (int32_t kind = 0; kind <= 3; kind++) {
      CFFMpegSource src(nullptr);
      EXPECT_EQ(src.Open(file.c_str(), 0, kind, true), qor::kErrFailed) << file << " kind " << kind;
      EXPECT_EQ(src.ReadPacket(0), nullptr);
      EXPECT_EQ(src.GetCodecContext(0), nullptr);
    }
  }
  // A file cut short opens and decodes what is there: the same pictures and
  // sound as ffmpeg gets from it, then a clean end.
  std::string cut = CutFastStart();
  std::vector<std::string> wantFrames = probe::FfmpegFrameMd5(cut, "0:v:0");
  std::vector<float> wantAudio = FfmpegSamples(cut, 0);
  ASSERT_FALSE(wantFrames.empty());
  CFFMpegSource src(nullptr);
  ASSERT_EQ(src.Open(cut.c_str(), 0, 2, true), 0);
  CFFMpegVideoDec vdec(nullptr);
  ASSERT_EQ(vdec.Open(src.GetCodecContext(0)), 0);
  CFFMpegAudioDec adec(nullptr);
  ASSERT_EQ(adec.Open(src.GetCodecContext(1)), 0);
  std::vector<std::string> frames;
  auto keep = [&](AVFrame* f) {
    if (f) frames.push_back(probe::FrameMd5(f));
  };
  while (AVPacket* p = src.ReadPacket(0)) {
    keep(vdec.Decode(p));
    while (AVFrame* f = vdec.ReceiveFrame(0)) keep(f);
  }
  // The corrupt last packet's error comes out of a decoding thread while
  // draining: the frames behind it still come, as they do for ffmpeg.
  for (int i = 0; i < 64; i++) keep(vdec.Decode(nullptr));
  EXPECT_TRUE(src.IsEof());
  EXPECT_EQ(frames, wantFrames);
  std::vector<float> audio;
  while (AVPacket* p = src.ReadPacket(1))
    for (AVFrame* f = adec.Decode(p); f; f = adec.Decode(nullptr)) AppendSamples(f, &audio);
  EXPECT_EQ(audio.size(), wantAudio.size());
  // Seeking within and past what is left stays clean.
  for (int64_t t : {500, 1900, 5000}) {
    src.Seek(t);
    vdec.Flush();
    for (int i = 0; i < 100; i++) {
      AVPacket* p = src.ReadPacket(0);
      vdec.Decode(p);
      if (!p) break;
    }
  }
}
