// The audio clip over real media made by ffmpeg at test time: what it mixes
// into the timeline's blocks (compared with ffmpeg's own decode), its volume,
// fades, speed, repetition and time mapping, and its answers to bad input.
//
// The main fixture is a 2 s stereo WAV whose left channel holds a constant
// 0.5 (levels read straight off it) and whose right channel rises as
// 0.45 x t (the media time of any sample read off it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ItemTestKinds.h"
#include "ItemTestUtil.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "item/AudioEffect.h"
#include "item/ItemAudio.h"
#include "support/Fixtures.h"
#include "core/Result.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = 1024;  // frames of a stereo timeline block (2 x 4096 bytes)
constexpr int32_t kBlockBytes = 2 * 4096;
constexpr double kRamp = 0.45;  // right channel = kRamp x media seconds
constexpr double kLsb = 1.0 / 32768;

using item_test::ReadFloats;

const std::string& RampWav() {
  static const std::string p = velmo_test::MakeMedia(
      "item_ramp_48k_st.wav", {"-f", "lavfi", "-i", "aevalsrc=0.5|0.45*t:s=48000:d=2", "-c:a", "pcm_s16le"});
  return p;
}

// 2 s with the rising 0.45 x t on both channels.
const std::string& RampBothWav() {
  static const std::string p = velmo_test::MakeMedia(
      "item_ramp2_48k_st.wav", {"-f", "lavfi", "-i", "aevalsrc=0.45*t|0.45*t:s=48000:d=2", "-c:a", "pcm_s16le"});
  return p;
}

// ffmpeg's own decode of the WAV, interleaved float.
const std::vector<float>& RampDecoded() {
  static const std::vector<float> s =
      ReadFloats(velmo_test::MakeMedia("item_ramp_48k_st_decoded.f32le", {"-i", RampWav()}));
  return s;
}

const std::string& SineMp3() {
  static const std::string p = velmo_test::MakeMedia(
      "item_sine1k_44k_mono.mp3",
      {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1", "-c:a", "libmp3lame", "-b:a", "128k"});
  return p;
}

// One timeline block: planar stereo, 1024 frames, at a timeline time.
struct Block {
  std::vector<float> buf = std::vector<float>(2 * kFrames, 0.0f);
  qorMixBlock mb{};
  explicit Block(int64_t time, int32_t size = kBlockBytes) {
    mb.data = buf.data();
    mb.size = size;
    mb.time = time;
    mb.sampleRate = kRate;
    mb.channels = 2;
  }
  float L(int i) const { return buf[i]; }
  float R(int i) const { return buf[kFrames + i]; }
  double MeanL() const {
    double s = 0;
    for (int i = 0; i < kFrames; i++) s += buf[i];
    return s / kFrames;
  }
};

// Timeline time of the k-th block after `start`, as the timeline counts it.
int64_t BlockTime(int64_t start, int k) { return start + (int64_t)k * kFrames * 1000 / kRate; }

struct Engine {
  CBaseInst inst;
  explicit Engine(int32_t state = CBaseInst::kStatePreview) { inst.engineState = state; }
};

// An audio item opened on a file, placed at `start`.
struct Clip {
  CItemAudio item;
  Clip(Engine& e, const std::string& path, int64_t start = 0) : item(nullptr, &e.inst) {
    EXPECT_EQ(item.Open(path.c_str(), 0), 0);
    item.MoviePos = start;
  }
  // Mixes `count` consecutive blocks from the item's start; returns them.
  std::vector<Block> Mix(int count, int first = 0) {
    std::vector<Block> blocks;
    blocks.reserve(count);
    for (int k = first; k < first + count; k++) {
      blocks.emplace_back(BlockTime(item.MoviePos, k));
      blocks.back().mb.data = blocks.back().buf.data();
      result.push_back(item.FillAudio(&blocks.back().mb));
    }
    return blocks;
  }
  std::vector<int32_t> result;
};

}  // namespace

TEST(ItemAudio, OpenReadsTheMedia) {
  Engine e;
  Clip c(e, RampWav(), 0);
  std::string probe;
  ASSERT_EQ(velmo_test::RunProgram(
                {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", RampWav()}, &probe),
            0);
  EXPECT_NEAR((double)c.item.FileDur, std::atof(probe.c_str()) * 1000.0, 1.0);
  EXPECT_EQ(c.item.MediaDur, c.item.FileDur);
  EXPECT_EQ(c.item.MediaEnd, c.item.FileDur);
  EXPECT_EQ(c.item.SampleRate, 48000);
  EXPECT_EQ(c.item.Channels, 2);
  EXPECT_EQ(c.item.audioTrackNum, 1);
  EXPECT_EQ(c.item.audioTrackSel, 0);
  EXPECT_EQ(c.item.itemType, 2);
  EXPECT_STREQ(c.item.GetName(), "音乐  item_ramp_48k_st");
  EXPECT_EQ(c.item.GetDuration(), 2000);
}

TEST(ItemAudio, BadArgumentsAndMissingMedia) {
  Engine e;
  CItemAudio item(nullptr, &e.inst);
  EXPECT_EQ(item.Open(nullptr, 0), qor::kErrArg);
  EXPECT_EQ(item.Open("/nonexistent/velmo/none.wav", 0), qor::kErrFailed);
  EXPECT_EQ(item.FillAudio(nullptr), qor::kErrArg);
  qorMixBlock noData{};
  noData.size = kBlockBytes;
  EXPECT_EQ(item.FillAudio(&noData), qor::kErrArg);
  EXPECT_EQ(item.ReadRawAudio(nullptr), qor::kErrArg);
  Block b(0);
  EXPECT_EQ(item.ReadRawAudio(&b.mb), qor::kErrState);  // nothing to decode
  EXPECT_EQ(item.SetParam(QOR_PARAM_MEDIA_REPLACE, 0, 0, nullptr), qor::kErrArg);

  // Speed: a double through data, above 0.
  double speed = 0;
  EXPECT_EQ(item.SetParam(QOR_PARAM_AUDIO_SPEED, 0, 0, nullptr), qor::kErrArg);
  for (double bad : {0.0, -2.0, (double)NAN, (double)INFINITY})
    EXPECT_EQ(item.SetParam(QOR_PARAM_AUDIO_SPEED, 0, 0, &bad), qor::kErrArg);
  ASSERT_EQ(item.GetParam(QOR_PARAM_AUDIO_SPEED, nullptr, nullptr, &speed), 0);
  EXPECT_EQ(speed, 1.0);

  // Noise mode 0..3; a bad one keeps the old mode.
  int32_t v = -1;
  ASSERT_EQ(item.SetParam(QOR_PARAM_DENOISE, 2, 0, nullptr), 0);
  EXPECT_EQ(item.SetParam(QOR_PARAM_DENOISE, 4, 0, nullptr), qor::kErrArg);
  EXPECT_EQ(item.SetParam(QOR_PARAM_DENOISE, -1, 0, nullptr), qor::kErrArg);
  item.GetParam(QOR_PARAM_DENOISE, &v, nullptr, nullptr);
  EXPECT_EQ(v, 2);

  // Fades in seconds outside, ms inside.
  ASSERT_EQ(item.SetParam(QOR_PARAM_FADE_IN, 2, 0, nullptr), 0);
  EXPECT_EQ(item.FadeIn, 2000);
  item.GetParam(QOR_PARAM_FADE_IN, &v, nullptr, nullptr);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(item.SetParam(QOR_PARAM_FADE_OUT, 3, 0, nullptr), 0);
  item.GetParam(QOR_PARAM_FADE_OUT, &v, nullptr, nullptr);
  EXPECT_EQ(v, 3);

  // The resample flag reads 1 above speed 5 whatever it holds.
  item.GetParam(QOR_PARAM_RESAMPLE_SPEED, &v, nullptr, nullptr);
  EXPECT_EQ(v, 0);
  double fast = 6.0;
  ASSERT_EQ(item.SetParam(QOR_PARAM_AUDIO_SPEED, 0, 0, &fast), 0);
  item.GetParam(QOR_PARAM_RESAMPLE_SPEED, &v, nullptr, nullptr);
  EXPECT_EQ(v, 1);

  // No subtitle item can be made from a speech request here.
  EXPECT_EQ(item.SetParam(QOR_PARAM_SPEECH_SUBTT, 0, 0, nullptr), qor::kErrArg);
}

TEST(ItemAudio, MissingFileWhileLoadingIsMarked) {
  Engine e(CBaseInst::kStateLoading);
  CItemAudio item(nullptr, &e.inst);
  EXPECT_EQ(item.Open("/nonexistent/velmo/none.wav", 0), 0);
  int32_t missing = 0;
  item.GetParam(QOR_PARAM_MEDIA_MISSING, &missing, nullptr, nullptr);
  EXPECT_EQ(missing, 1);
  // Replacing the media clears the mark and tells the host.
  int notices = 0;
  e.inst.hostUser = &notices;
  e.inst.hostNotify = [](void* user, qorEventItem* ev, int32_t) -> int32_t {
    if (ev->code == 0x13000003 && ev->value == 0x10006 && ev->param == 1) ++*static_cast<int*>(user);
    return 0;
  };
  e.inst.engineState = CBaseInst::kStateEditing;
  std::string path = RampWav();
  EXPECT_EQ(item.SetParam(QOR_PARAM_MEDIA_REPLACE, 0, 0, const_cast<char*>(path.c_str())), 0);
  item.GetParam(QOR_PARAM_MEDIA_MISSING, &missing, nullptr, nullptr);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(item.FileDur, 2000);
}

// At 0 dB the item adds exactly what ffmpeg decodes, block after block, and
// nothing outside its span.
TEST(ItemAudio, PlainMixMatchesFfmpegDecode) {
  Engine e;
  Clip c(e, RampWav(), 1000);
  const std::vector<float>& ref = RampDecoded();
  ASSERT_EQ(ref.size(), (size_t)2 * 2 * kRate);

  Block before(500);
  EXPECT_EQ(c.item.FillAudio(&before.mb), 0);
  EXPECT_EQ(*std::max_element(before.buf.begin(), before.buf.end()), 0.0f);

  ASSERT_EQ(c.item.SeekTo(1000), 0);
  const int blocks = 94;  // 96000 frames: 93 full blocks and a part
  std::vector<Block> out = c.Mix(blocks);
  size_t frame = 0;
  for (int k = 0; k < blocks; k++) {
    int32_t expected = (int32_t)std::min<size_t>(kFrames, 2 * kRate - frame) * 8;
    ASSERT_EQ(c.result[k], expected) << "block " << k;
    for (int i = 0; i < kFrames && frame < (size_t)2 * kRate; i++, frame++) {
      ASSERT_EQ(out[k].L(i), ref[2 * frame]) << "frame " << frame;
      ASSERT_EQ(out[k].R(i), ref[2 * frame + 1]) << "frame " << frame;
    }
  }
  Block after(3000);
  EXPECT_EQ(c.item.FillAudio(&after.mb), 0);
}

struct VolumeCase {
  float db;
  int32_t state;
  bool silent;
};

class ItemAudioVolume : public ::testing::TestWithParam<VolumeCase> {};

// The volume scales the sound by 10^(dB/20); -60 dB is silence while playing
// or exporting, while editing the sound is still decoded (at -60 dB).
TEST_P(ItemAudioVolume, Level) {
  const VolumeCase& v = GetParam();
  Engine e(v.state);
  Clip c(e, RampWav(), 0);
  float db = v.db;
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_VOLUME, 0, 0, &db), 0);
  c.item.SeekTo(0);
  const std::vector<float>& ref = RampDecoded();
  std::vector<Block> out = c.Mix(20);
  const double g = std::pow(10.0, v.db / 20.0);
  for (int k = 0; k < 20; k++) {
    if (v.silent) {
      EXPECT_EQ(c.result[k], 0);
      continue;
    }
    ASSERT_EQ(c.result[k], kBlockBytes) << "block " << k;
    for (int i = 0; i < kFrames; i++) {
      size_t f = (size_t)k * kFrames + i;
      ASSERT_NEAR(out[k].L(i), ref[2 * f] * g, 3 * kLsb) << "frame " << f;
      ASSERT_NEAR(out[k].R(i), ref[2 * f + 1] * g, 3 * kLsb) << "frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ItemAudioVolume,
                         ::testing::Values(VolumeCase{0.0f, CBaseInst::kStatePreview, false},
                                           VolumeCase{-6.0f, CBaseInst::kStatePreview, false},
                                           VolumeCase{-6.0f, CBaseInst::kStateExport, false},
                                           VolumeCase{-20.0f, CBaseInst::kStatePreview, false},
                                           VolumeCase{-60.0f, CBaseInst::kStatePreview, true},
                                           VolumeCase{-60.0f, CBaseInst::kStateExport, true},
                                           VolumeCase{-60.0f, CBaseInst::kStateEditing, false}));

TEST(ItemAudio, MuteSilencesPlayback) {
  Engine e;
  Clip c(e, RampWav(), 0);
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_MUTE, 1, 0, nullptr), 0);
  c.Mix(3);
  EXPECT_EQ(c.result, std::vector<int32_t>({0, 0, 0}));
}

// Volume keys are interpolated at each block's time (in dB).
TEST(ItemAudio, VolumeKeysFollowTheBlockTime) {
  Engine e;
  Clip c(e, RampWav(), 0);
  float k0 = 0.0f, k1 = -20.0f;
  ASSERT_EQ(c.item.SetParam(QOR_KEYS_VOLUME, 1, 0, &k0), 0);
  ASSERT_EQ(c.item.SetParam(QOR_KEYS_VOLUME, 1, 1000, &k1), 0);
  ASSERT_EQ(c.item.keyfrmVolume.size(), 2u);
  c.item.SeekTo(0);
  std::vector<Block> out = c.Mix(60);
  for (int k : {0, 12, 23, 35, 47, 59}) {
    int64_t t = out[k].mb.time;
    double db = t >= 1000 ? -20.0 : -20.0 * (double)t / 1000.0;
    EXPECT_NEAR(20 * std::log10(out[k].MeanL() / 0.5), db, 0.05) << "at " << t;
  }
}

// Noise reduction alone sends the sound through the effect chain.
TEST(ItemAudio, NoiseReductionUsesTheChain) {
  Engine e;
  Clip c(e, RampWav(), 0);
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_DENOISE, 2, 0, nullptr), 0);
  c.item.SeekTo(0);
  c.Mix(4);
  ASSERT_NE(c.item.audioEffect, nullptr);
  const qorAudioEffectParam& p = c.item.audioEffect->GetParams();
  EXPECT_TRUE(p.denoiseOn);
  EXPECT_EQ(p.denoiseMode, 2);
  EXPECT_FALSE(p.tempoOn || p.resampleOn);
  for (int k = 0; k < 4; k++) EXPECT_EQ(c.result[k], kBlockBytes) << "block " << k;
}

// Fade-in and fade-out shape the level block by block: at e ms into a fade
// of F ms the gain is e / F (-6.02 dB half way), never below -60 dB.
TEST(ItemAudio, FadeEnvelope) {
  Engine e;
  Clip c(e, RampWav(), 500);
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_FADE_IN, 1, 0, nullptr), 0);
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_FADE_OUT, 1, 0, nullptr), 0);
  c.item.SeekTo(500);
  const int blocks = 93;
  std::vector<Block> out = c.Mix(blocks);
  auto expected = [](int64_t t) {
    double e = (double)(t - 500), r = (double)(2500 - t), f = 1.0;
    if (e < 1000) f *= e / 1000;
    if (r < 1000) f *= r / 1000;
    return std::max(f, 0.001);
  };
  int checked = 0;
  for (int k = 0; k < blocks; k++) {
    int64_t t = out[k].mb.time;
    ASSERT_EQ(c.result[k], kBlockBytes) << "block " << k;
    EXPECT_NEAR(out[k].MeanL() / 0.5, expected(t), 1e-3) << "at " << t;
    ++checked;
  }
  EXPECT_EQ(checked, blocks);
  // Chosen points: the blocks nearest 250, 500 and 750 ms into each fade.
  struct Point {
    int k;
    double factor;
  } points[] = {{12, 256.0 / 1000},
                {23, 490.0 / 1000},
                {35, 746.0 / 1000},
                {82, (2500.0 - 2249) / 1000},
                {70, (2500.0 - 1993) / 1000}};
  for (const Point& p : points) {
    int64_t t = out[p.k].mb.time;
    EXPECT_NEAR(20 * std::log10(out[p.k].MeanL() / 0.5), 20 * std::log10(p.factor), 0.05) << "at " << t;
  }
}

struct SpeedCase {
  double speed;
  bool resampleFlag;
  bool tempo;
  bool resample;
  size_t buffer;
  int32_t workBlock;
};

class ItemAudioSpeedChain : public ::testing::TestWithParam<SpeedCase> {};

// Which effect changes the speed, and how the work buffer is sized for it.
TEST_P(ItemAudioSpeedChain, Effects) {
  const SpeedCase& s = GetParam();
  Engine e;
  Clip c(e, RampWav(), 0);
  double speed = s.speed;
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_AUDIO_SPEED, 0, 0, &speed), 0);
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_RESAMPLE_SPEED, s.resampleFlag ? 1 : 0, 0, nullptr), 0);
  c.item.SeekTo(0);
  c.Mix(2);
  ASSERT_NE(c.item.audioEffect, nullptr);
  const qorAudioEffectParam& p = c.item.audioEffect->GetParams();
  EXPECT_EQ(p.tempoOn, s.tempo);
  EXPECT_EQ(p.resampleOn, s.resample);
  if (s.tempo) {
    EXPECT_DOUBLE_EQ(p.stretchRatio, s.speed);
  }
  if (s.resample) {
    EXPECT_DOUBLE_EQ(p.resampleRate, s.speed);
    EXPECT_FALSE(p.align);
  }
  EXPECT_TRUE(p.gainOn);
  EXPECT_EQ(c.item.workBuffer.size(), s.buffer);
  EXPECT_EQ(c.item.workBlock.size, s.workBlock);
  EXPECT_FALSE(c.item.reconfigure);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ItemAudioSpeedChain,
    ::testing::Values(SpeedCase{4.99, false, true, false, 10240, 5120}, SpeedCase{5.0, false, false, true, 10240, 5120},
                      SpeedCase{0.5, true, false, true, 8192, 8192}, SpeedCase{2.0, false, true, false, 8192, 8192},
                      SpeedCase{1.5, false, true, false, 8192, 8192}, SpeedCase{8.0, false, false, true, 16384, 8192}));

// Speed 2 halves the clip on the timeline; the mixed sound covers that half
// and, resampled, runs through the media twice as fast.
TEST(ItemAudio, SpeedTwoHalvesTheTimeline) {
  Engine e;
  Clip c(e, RampWav(), 1000);
  double speed = 2.0;
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_AUDIO_SPEED, 0, 0, &speed), 0);
  EXPECT_EQ(c.item.GetDuration(), 1000);
  EXPECT_EQ(c.item.GetMovieEnd(), 2000);
  EXPECT_EQ(c.item.GetMediaPos(), 0);
  EXPECT_EQ(c.item.GetMediaEnd(), 1000);
  int64_t dur = 0;
  ASSERT_EQ(c.item.GetParam(QOR_TIME_MOVIE_DUR, nullptr, &dur, nullptr), 0);
  EXPECT_EQ(dur, 1000);

  // Tempo change (pitch kept): blocks over the 1000 ms are filled.
  c.item.SeekTo(1000);
  c.Mix(47);
  for (int k = 0; k < 46; k++) EXPECT_EQ(c.result[k], kBlockBytes) << "block " << k;
  Block after(2000);
  EXPECT_EQ(c.item.FillAudio(&after.mb), 0);

  // Resampling: the rising channel tells the media time of each block.
  CItemAudio& item = c.item;
  ASSERT_EQ(item.SetParam(QOR_PARAM_RESAMPLE_SPEED, 1, 0, nullptr), 0);
  item.SeekTo(1000);
  c.result.clear();
  std::vector<Block> out = c.Mix(46);
  for (int k : {5, 12, 23, 40}) {
    double media = 2.0 * (double)(out[k].mb.time - 1000) / 1000.0;  // seconds
    EXPECT_NEAR(out[k].R(0), kRamp * media, kRamp * 0.02) << "block " << k;
  }
}

// A clip repeated three times restarts its sound once at each repetition.
TEST(ItemAudio, RepeatRestartsOncePerRound) {
  Engine e;
  Clip c(e, RampWav(), 0);
  double plays = 3.0;
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_REPEAT, 1, 0, &plays), 0);
  EXPECT_EQ(c.item.GetMovieEnd(), 6000);
  c.item.SeekTo(0);
  const int blocks = 281;  // 6000 ms
  std::vector<Block> out = c.Mix(blocks);
  for (int k = 0; k < blocks; k++) {
    int64_t t = out[k].mb.time;
    int64_t inRound = t % 2000;
    if (inRound > 1970) continue;  // the last block of a round runs past the media's end
    ASSERT_GT(c.result[k], 0) << "at " << t;
    // The first sample of each block is the media time of the block's start
    // within its round (to within one block: rounds start on a block).
    double media = (double)(k * kFrames % 96000) / kRate;
    if (k >= 94) media = (double)((k - 94) * kFrames % 96000) / kRate;
    if (k >= 188) media = (double)((k - 188) * kFrames) / kRate;
    ASSERT_NEAR(out[k].R(0), kRamp * media, 3 * kLsb) << "block " << k << " at " << t;
  }
  Block after(6000);
  EXPECT_EQ(c.item.FillAudio(&after.mb), 0);
}

struct MapCase {
  double speed;
  int64_t moviePos, mediaPos, mediaEnd;
  int32_t repeat;
  double plays;
  int64_t t, media;
};

class ItemAudioMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(ItemAudioMapping, TimelineToMedia) {
  const MapCase& m = GetParam();
  Engine e;
  CItemAudio item(nullptr, &e.inst);
  item.FileDur = item.MediaDur = 10000;
  item.Speed = m.speed;
  item.MoviePos = m.moviePos;
  item.MediaPos = m.mediaPos;
  item.MediaEnd = m.mediaEnd;
  item.Repeat = m.repeat;
  item.RepeatPlay = m.plays;
  EXPECT_EQ(item.MovieToMedia(m.t), m.media);
  EXPECT_EQ(item.MediaToMovie(m.media), m.speed == 1.0 ? m.media : (int64_t)(m.media / m.speed));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ItemAudioMapping,
    ::testing::Values(MapCase{1.0, 1000, 0, 2000, 0, 1.0, 1500, 500}, MapCase{1.0, 1000, 300, 2000, 0, 1.0, 500, 300},
                      MapCase{1.0, 1000, 300, 2000, 0, 1.0, 1000, 300},
                      MapCase{2.0, 1000, 400, 4000, 0, 1.0, 1500, 1400}, MapCase{0.5, 0, 0, 1000, 0, 1.0, 1000, 500},
                      MapCase{1.0, 0, 0, 2000, 1, 3.0, 4500, 500}, MapCase{2.0, 0, 1000, 3000, 1, 2.0, 1250, 1500}));

// Seeking puts the sound at the media time of the timeline time.
TEST(ItemAudio, SeekLandsOnTheMediaTime) {
  Engine e;
  Clip c(e, RampWav(), 1000);
  ASSERT_EQ(c.item.SetParam(QOR_TIME_MEDIA_POS, 0, 500, nullptr), 0);  // in-point 500 ms
  EXPECT_EQ(c.item.MediaPos, 500);
  EXPECT_EQ(c.item.GetDuration(), 1500);
  for (int64_t t : {1000, 1800, 2300}) {
    ASSERT_EQ(c.item.SeekTo(t), 0);
    Block b(t);
    ASSERT_EQ(c.item.FillAudio(&b.mb), kBlockBytes) << "at " << t;
    double media = (double)(t - 1000 + 500) / 1000.0;
    EXPECT_NEAR(b.R(0), kRamp * media, kRamp * 0.022) << "at " << t;
  }
  // A block of negative size repositions without mixing.
  Block rewind(1200, -1);
  EXPECT_EQ(c.item.FillAudio(&rewind.mb), 0);
  Block b(1200);
  ASSERT_EQ(c.item.FillAudio(&b.mb), kBlockBytes);
  EXPECT_NEAR(b.R(0), kRamp * 0.7, kRamp * 0.022);
}

// The sound of a video item follows its owner's times and speed curve: each
// curve segment is resampled by its own speed, so the media runs twice as
// fast as the timeline on a curve at speed 2.
TEST(ItemAudio, FollowsTheSpeedOwnersCurve) {
  Engine e;
  item_test::TestItem owner(&e.inst, 1);
  owner.FileDur = owner.MediaDur = owner.MediaEnd = 2000;
  // A record per 40 ms source frame, each lasting 20 ms on the timeline.
  for (int i = 0; i <= 50; i++) owner.spdTimeList.Append(qorSpdTime{i * 20000LL, 20000, i * 40000LL});
  owner.speedType = 2;
  Clip c(e, RampBothWav(), 0);
  c.item.speedOwner = &owner;
  EXPECT_EQ(c.item.GetMoviePos(), owner.GetMoviePos());
  EXPECT_EQ(c.item.GetMovieEnd(), owner.GetMovieEnd());
  EXPECT_EQ(c.item.GetDuration(), 1000);
  EXPECT_EQ(c.item.MovieToMedia(500), owner.MovieToMedia(500));

  c.item.SeekTo(0);
  std::vector<Block> out = c.Mix(40);
  ASSERT_NE(c.item.audioEffect, nullptr);
  EXPECT_TRUE(c.item.audioEffect->GetParams().resampleOn);
  EXPECT_TRUE(c.item.audioEffect->GetParams().align);
  // The owner places timeline 0 at its first record after the start (40 ms).
  const double lead = (double)owner.MovieToMedia(0) / 1000.0;
  for (int k = 0; k < 40; k++) {
    ASSERT_EQ(c.result[k], kBlockBytes) << "block " << k;
    for (int i : {0, 511, 1023}) {
      double media = lead + 2.0 * ((double)k * kFrames + i) / kRate;
      ASSERT_NEAR(out[k].R(i), kRamp * media, kRamp * 0.005) << "block " << k << " frame " << i;
      ASSERT_EQ(out[k].L(i), out[k].R(i));
    }
  }
  c.item.speedOwner = nullptr;
}

// An MP3 at 44.1 kHz mono comes out at the engine's 48 kHz stereo, at its
// pitch, without clicks.
TEST(ItemAudio, Mp3IsResampledToTheEngineFormat) {
  Engine e;
  Clip c(e, SineMp3(), 0);
  EXPECT_EQ(c.item.SampleRate, 44100);
  EXPECT_EQ(c.item.Channels, 1);
  EXPECT_NEAR((double)c.item.FileDur, 1000.0, 60.0);
  c.item.SeekTo(0);
  std::vector<Block> out = c.Mix(48);
  std::vector<double> left;
  for (size_t k = 0; k < out.size(); k++) {
    int frames = c.result[k] / 8;
    for (int i = 0; i < frames; i++) {
      ASSERT_EQ(out[k].L(i), out[k].R(i));
      left.push_back(out[k].L(i));
    }
  }
  EXPECT_NEAR((double)left.size(), 48000.0, 1200.0);
  // Zero crossings over the middle part, and the largest step between samples.
  double first = -1, last = -1, maxStep = 0;
  int count = 0;
  for (size_t i = 4800; i + 4800 < left.size(); i++) {
    maxStep = std::max(maxStep, std::fabs(left[i] - left[i - 1]));
    if (left[i - 1] < 0 && left[i] >= 0) {
      double t = (double)(i - 1) + (-left[i - 1]) / (left[i] - left[i - 1]);
      if (first < 0) first = t;
      last = t;
      count++;
    }
  }
  ASSERT_GT(count, 10);
  EXPECT_NEAR((count - 1) * kRate / (last - first), 1000.0, 2.0);
  // A 1000 Hz sine of amplitude 1/8 moves at most 0.0164 per sample at 48 kHz.
  EXPECT_LT(maxStep, 0.02);
}

// Raw reading adds the decoded sound without effects and rewinds on request.
TEST(ItemAudio, RawReadRewindsAndIgnoresVolume) {
  Engine e;
  Clip c(e, RampWav(), 0);
  float db = -20.0f;
  ASSERT_EQ(c.item.SetParam(QOR_PARAM_VOLUME, 0, 0, &db), 0);
  const std::vector<float>& ref = RampDecoded();
  Block skip(0);
  ASSERT_EQ(c.item.ReadRawAudio(&skip.mb), kBlockBytes);
  Block rewind(0, -1);
  ASSERT_EQ(c.item.ReadRawAudio(&rewind.mb), 0);
  for (int k = 0; k < 3; k++) {
    Block b(0);
    ASSERT_EQ(c.item.ReadRawAudio(&b.mb), kBlockBytes);
    for (int i = 0; i < kFrames; i++) {
      size_t f = (size_t)k * kFrames + i;
      ASSERT_EQ(b.L(i), ref[2 * f]);
      ASSERT_EQ(b.R(i), ref[2 * f + 1]);
    }
  }
}
