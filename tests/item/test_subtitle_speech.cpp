// The subtitle item's speech sound: raw 22050 Hz mono float files, of the
// whole item or of each sentence, resampled to the engine's format and added
// into the timeline's mix blocks; positioning inside an entry, repositioning
// blocks, silence without speech, the switch from one sentence's file to the
// next, mono blocks, and speech writes while another thread mixes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemSubtt.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

constexpr int kBlockSamples = 1024;  // per channel, as the timeline mixes

// A speech file as the text-to-speech results are stored: raw f32le mono at
// 22050 Hz, made by ffmpeg.
std::string SpeechFile(const std::string& name, const std::string& source, double seconds) {
  return velmo_test::MakeMedia(name + ".f32le", {"-f", "lavfi", "-i", source + ":duration=" + std::to_string(seconds),
                                                 "-ar", "22050", "-ac", "1"});
}
std::string SineSpeech() { return SpeechFile("speech_sine", "sine=frequency=440:sample_rate=22050", 2); }

std::vector<float> ReadFloats(const std::string& path) {
  std::string bytes = velmo_test::ReadFileText(path);
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// ffmpeg's own resampling of a speech file to 48 kHz with `channels`,
// interleaved.
std::vector<float> FfmpegResampled(const std::string& speech, int channels) {
  std::string out = velmo_test::MakeMedia(
      "speech_sine_48k_" + std::to_string(channels) + ".f32le",
      {"-f", "f32le", "-ar", "22050", "-ac", "1", "-i", speech, "-ar", "48000", "-ac", std::to_string(channels)});
  return ReadFloats(out);
}

class SubttSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    static velmo_test::GLContext* ctx = new velmo_test::GLContext;
    ASSERT_TRUE(ctx->ok());
    const char* src = std::getenv("VELMO_SOURCE_DIR");
    std::snprintf(inst_.materialFolder, sizeof(inst_.materialFolder), "%s/res/", src ? src : ".");
    inst_.movieWidth = 640;
    inst_.movieHeight = 360;
    inst_.sampleRate = 48000;
    inst_.channels = 2;
    item_ = NewItem();
  }
  std::unique_ptr<CItemSubtt> NewItem() {
    auto item = std::make_unique<CItemSubtt>(nullptr, &inst_);
    EXPECT_EQ(item->Open("subtt/default", 4), qor::kOk);
    EXPECT_EQ(item->PrepareRenderer(), qor::kOk);
    return item;
  }
  // The whole item speaks `path`.
  void Speak(CItemSubtt* item, const std::string& path) {
    ASSERT_EQ(item->SetParam(QOR_PARAM_SPEECH_FILE, 0, 0, (void*)path.c_str()), qor::kOk);
    ASSERT_EQ(item->SetParam(QOR_PARAM_SPEECH_TYPE, 1, 0, nullptr), qor::kOk);
  }
  qorSubttText* AddSentence(CItemSubtt* item, int64_t start, int64_t end, int32_t type, const std::string& file) {
    item->AddSubText("s", start, end);
    qorSubttText* s = item->subTextList.GetTail();
    s->SpeechType = type;
    s->SpeechFile = file;
    return s;
  }
  int64_t ReaderPos(CItemSubtt* item) { return item->speechReader ? item->speechReader->GetPos() : -1; }

  CBaseInst inst_;
  std::unique_ptr<CItemSubtt> item_;
};

// One planar block of the timeline, held in a buffer of exactly its size.
struct Block {
  Block(int channels, int64_t time, float fill = 0.0f) : samples((size_t)kBlockSamples * channels, fill) {
    rec.data = samples.data();
    rec.size = (int32_t)(samples.size() * 4);
    rec.time = time;
    rec.sampleRate = 48000;
    rec.channels = channels;
  }
  float At(int channel, int i) const { return samples[(size_t)channel * kBlockSamples + i]; }
  std::vector<float> samples;
  qorMixBlock rec = {};
};

int64_t BlockTime(int k) { return (int64_t)k * kBlockSamples * 1000 / 48000; }

}  // namespace

TEST_F(SubttSpeech, MixedSpeechEqualsFfmpegResampling) {
  const std::string speech = SineSpeech();
  // Engine channels, block channels, oracle channels. A mono block of a
  // stereo engine takes the first output channel only and must not be
  // written past its one plane (the sanitizer watches the exact buffer).
  struct Case {
    int engine, block, oracle;
  } cases[] = {{2, 2, 2}, {1, 1, 1}, {2, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "engine " << c.engine << " block " << c.block);
    inst_.channels = c.engine;
    auto item = NewItem();
    item->MoviePos = 0;
    item->MediaEnd = 3000;
    Speak(item.get(), speech);
    const std::vector<float> want = FfmpegResampled(speech, c.oracle);
    const size_t frames = want.size() / c.oracle;
    ASSERT_GT(frames, 90000u);
    std::vector<std::vector<float>> got(c.block);
    for (int k = 0; got[0].size() < frames; ++k) {
      // The block already holds sound: the speech is added to it.
      Block b(c.block, BlockTime(k), 0.25f);
      int32_t r = item->FillAudio(&b.rec);
      ASSERT_GE(r, 0);
      for (int ch = 0; ch < c.block; ++ch)
        for (int i = 0; i < kBlockSamples; ++i) got[ch].push_back(b.At(ch, i) - 0.25f);
    }
    for (int ch = 0; ch < c.block; ++ch) {
      double sum = 0, energy = 0;
      for (size_t i = 0; i < frames; ++i) {
        double d = got[ch][i] - want[i * c.oracle + ch];
        sum += d * d;
        energy += want[i * c.oracle + ch] * want[i * c.oracle + ch];
      }
      EXPECT_LT(std::sqrt(sum / frames), 1e-3) << "channel " << ch;
      EXPECT_GT(std::sqrt(energy / frames), 0.05) << "the oracle holds the tone";
    }
    // Past the end of the file the speech is silent.
    Block tail(c.block, BlockTime(130));
    item->FillAudio(&tail.rec);
    for (float v : tail.samples) ASSERT_EQ(v, 0.0f);
  }
}

TEST_F(SubttSpeech, SeekingPositionsWholeSampleFrames) {
  const std::string speech = SineSpeech();
  // A sentence from 500 to 4000 ms inside an item starting at 2000 ms.
  item_->MoviePos = 2000;
  item_->MediaEnd = 5000;
  AddSentence(item_.get(), 500, 4000, 1, speech);
  struct Case {
    int64_t time;  // timeline ms
    int64_t offset;
  } cases[] = {
      {2200, -1},             // before the sentence: no entry, nothing opened
      {2500 + 1000, 88200},   // one second into the sentence
      {2500, 0},              // its start
      {2500 + 1, 88},         // 88.2 bytes: whole sample frames only
      {2500 + 10, 880},       //
      {2500 + 1999, 176308},  // 44077.95 frames
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_->SeekTo(c.time), qor::kOk);
    EXPECT_EQ(ReaderPos(item_.get()), c.offset) << c.time;
  }
  // A sentence entry positions relative to the item, the whole-item entry
  // relative to the timeline.
  qorSubttText* s = item_->subTextList.GetHead();
  EXPECT_EQ(item_->SpeechEntryTime(3500, s), 1500);
  EXPECT_EQ(item_->SeekSpeech(-400, s), qor::kOk) << "a negative time keeps the place";
  EXPECT_EQ(item_->SeekSpeech(100, s), qor::kOk) << "before the entry: its start";
  EXPECT_EQ(ReaderPos(item_.get()), 0);
}

TEST_F(SubttSpeech, NegativeBlockRepositionsWithoutMixing) {
  const std::string speech = SineSpeech();
  item_->MoviePos = 0;
  item_->MediaEnd = 3000;
  Speak(item_.get(), speech);
  for (int k = 0; k < 3; ++k) {
    Block b(2, BlockTime(k));
    ASSERT_EQ(item_->FillAudio(&b.rec), 2 * kBlockSamples * 4);
  }
  EXPECT_GT(item_->speechOutFrame->nb_samples, 0) << "resampled samples wait between blocks";
  Block reposition(2, 1000, 0.5f);
  reposition.rec.size = -reposition.rec.size;
  EXPECT_EQ(item_->FillAudio(&reposition.rec), qor::kOk);
  for (float v : reposition.samples) ASSERT_EQ(v, 0.5f);
  EXPECT_EQ(ReaderPos(item_.get()), 88200);
  EXPECT_EQ(item_->speechOutFrame->nb_samples, 0) << "the waiting samples are dropped";
  EXPECT_EQ(item_->speechEof, 0);
}

TEST_F(SubttSpeech, NothingSpeaksWithoutSpeech) {
  const std::string speech = SineSpeech();
  struct Case {
    const char* what;
    int32_t itemType;
    bool sentences;
    int32_t sentenceType;
  } cases[] = {
      {"item speech type 0", 0, false, 0},
      {"silent sentence in a speaking item", 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto item = NewItem();
    item->MoviePos = 0;
    item->MediaEnd = 3000;
    ASSERT_EQ(item->SetParam(QOR_PARAM_SPEECH_FILE, 0, 0, (void*)speech.c_str()), qor::kOk);
    ASSERT_EQ(item->SetParam(QOR_PARAM_SPEECH_TYPE, c.itemType, 0, nullptr), qor::kOk);
    if (c.sentences) AddSentence(item.get(), 100, 2900, c.sentenceType, speech);
    for (int k = 5; k < 20; ++k) {
      Block b(2, BlockTime(k));
      item->FillAudio(&b.rec);
      for (float v : b.samples) ASSERT_EQ(v, 0.0f);
    }
    EXPECT_EQ(item->speechReader, nullptr);
  }
  // Outside the item's span the whole-item speech is silent too.
  Speak(item_.get(), speech);
  item_->MoviePos = 5000;
  item_->MediaEnd = 1000;
  EXPECT_EQ(item_->FindSpeechEntry(4999), nullptr);
  EXPECT_EQ(item_->FindSpeechEntry(6001), nullptr);
  ASSERT_NE(item_->FindSpeechEntry(5500), nullptr);
  EXPECT_EQ(item_->FindSpeechEntry(5500)->Start, 5000);
  EXPECT_EQ(item_->FindSpeechEntry(5500)->End, 6000);
}

TEST_F(SubttSpeech, NextSentenceOpensItsFileAtItsStart) {
  // The first file is a short tone; the second sounds only in its first
  // 100 ms, so it is heard only when it is read from its beginning.
  const std::string first = SpeechFile("speech_short", "sine=frequency=300:sample_rate=22050", 0.2);
  const std::string second = SpeechFile("speech_burst", "aevalsrc=0.5*lt(t\\,0.1):s=22050", 1);
  item_->MoviePos = 1000;
  item_->MediaEnd = 4000;
  AddSentence(item_.get(), 0, 1000, 1, first);
  qorSubttText* next = AddSentence(item_.get(), 1500, 3000, 1, second);
  int k = 0;
  while (BlockTime(k) < 1800) {
    Block b(2, BlockTime(k));
    item_->FillAudio(&b.rec);
    ++k;
  }
  EXPECT_EQ(item_->speechOpenFile, first);
  // Playback jumps into the middle of the second sentence (3000 ms on the
  // timeline, 500 ms into it) without a reposition: its file still starts
  // from the beginning.
  float peak = 0;
  for (int j = 0; j < 3; ++j) {
    Block b(2, 3000 + BlockTime(j));
    item_->FillAudio(&b.rec);
    for (float v : b.samples) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_EQ(item_->speechOpenFile, second);
  EXPECT_EQ(item_->lastSpeech, next);
  EXPECT_GT(peak, 0.3f);
}

TEST_F(SubttSpeech, SpeechWritesWhileAnotherThreadMixes) {
  const std::string a = SineSpeech();
  const std::string b = SpeechFile("speech_burst", "aevalsrc=0.5*lt(t\\,0.1):s=22050", 1);
  velmo_test::TempDir dir;
  ASSERT_TRUE(velmo_test::WriteFileText(
      dir.file("s.json"),
      R"({"sentences":[{"text":"a","begin_time":100,"end_time":900},{"text":"b","begin_time":950,"end_time":2500}]})"));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("empty.json"), R"({"sentences":[]})"));
  item_->MoviePos = 0;
  item_->MediaEnd = 3000;
  Speak(item_.get(), a);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread mixer([&] {
    int k = 0;
    while (!stop) {
      Block blk((k % 3) == 2 ? 1 : 2, BlockTime(k % 120));
      if (k % 50 == 49) blk.rec.size = -blk.rec.size;
      item_->FillAudio(&blk.rec);
      if (k % 70 == 69) item_->SeekTo(BlockTime(k % 120));
      ++k;
      ++blocks;
    }
  });
  for (int i = 0; i < 300; ++i) {
    const std::string& f = (i % 2) ? a : b;
    item_->SetParam(QOR_PARAM_SPEECH_FILE, 0, 0, (i % 7 == 3) ? nullptr : (void*)f.c_str());
    item_->SetParam(QOR_PARAM_SPEECH_TYPE, i % 5 ? 1 : 0, 0, nullptr);
    if (i % 40 == 10) item_->SetParam(QOR_PARAM_SUBTITLE_FILE, 0, 0, (void*)dir.file("s.json").c_str());
    if (i % 40 == 30) item_->SetParam(QOR_PARAM_SUBTITLE_FILE, 0, 0, (void*)dir.file("empty.json").c_str());
    if (i % 13 == 0) item_->SetParam(QOR_PARAM_REPLACE_MEDIA, 0, 500 + i, nullptr);
    // Let the mixer run between writes without timing anything.
    const int target = blocks + 2;
    while (blocks < target) std::this_thread::yield();
  }
  stop = true;
  mixer.join();
  EXPECT_GE(blocks.load(), 600);
}
