// The media-source pool: sharing of sources between items, waveform blocks
// against ffmpeg's own decode, deferred opens while a project loads,
// key-frame thumbnails with their per-draft mosaic, picture fitting and
// thumbnail strips.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "core/BaseInst.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemVideo.h"
#include "movie/MediaAudio.h"
#include "movie/MediaMng.h"
#include "movie/MediaVideo.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

constexpr int32_t kMediaResults = 0x1300000a;

// Builds a stereo 48 kHz 16-bit PCM WAV holding a 440 Hz tone of the given length and returns the
// path MakeMedia gives back; `name` is the file name handed to MakeMedia.
std::string Sine(const std::string& name, double seconds) {
  return velmo_test::MakeMedia(
      name, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-ac",
             "2", "-c:a", "pcm_s16le"});
}
const std::string& SineQuarter() {
  // A function-local static is built on the first call only, so each fixture file is generated
  // once per test run and every later test reuses the same path.
  static const std::string p = Sine("pool_sine_025.wav", 0.25);
  return p;
}
const std::string& SineTen() {
  static const std::string p = Sine("pool_sine_10.wav", 10);
  return p;
}
const std::string& Silence() {
  // One second of anullsrc: every sample is zero, which lets a test expect exact zeros rather than
  // near ones.
  static const std::string p = velmo_test::MakeMedia(
      "pool_silence.wav", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "1", "-c:a", "pcm_s16le"});
  return p;
}
std::string H264(const std::string& name, int seconds) {
  // A 160x120, 25 fps test pattern with a 440 Hz AAC track; -g 50 caps the key-frame interval at
  // 50 frames (2 s), but the encoder may add scene-cut keys, so tests read the real key times with
  // ffprobe. -shortest ends the file with the shorter stream.
  return velmo_test::MakeMedia(
      name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + std::to_string(seconds), "-f", "lavfi",
             "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-c:v", "libx264",
             "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}
const std::string& Clip30() {
  static const std::string p = H264("pool_clip30.mp4", 30);
  return p;
}
const std::string& Clip70() {
  static const std::string p = H264("pool_clip70.mp4", 70);
  return p;
}
// A clip with a key frame every 2 s and no others (no scene-cut keys).
std::string SteadyKeys(int seconds) {
  // -keyint_min 50 together with -sc_threshold 0 puts keys exactly every 50 frames, so an N-second
  // clip has ceil(N/2) of them: 14 s is 350 frames with keys at 0, 50, …, 300, that is 7; 18 s
  // gives 9.
  return velmo_test::MakeMedia(
      "pool_keys" + std::to_string(seconds) + ".mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=" + std::to_string(seconds), "-c:v", "libx264",
       "-preset", "ultrafast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

// f32le samples of ffmpeg's decode of a file at 48000 Hz.
std::vector<float> FfmpegPcm(const std::string& path, int channels) {
  std::string raw;
  // ffmpeg writes raw f32le to stdout; with two channels the samples come interleaved L, R, L, R,
  // which is the layout the waveform checks index into.
  velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-vn", "-ac",
                          std::to_string(channels), "-ar", "48000", "-f", "f32le", "-"},
                         &raw);
  // Integer division drops any trailing partial float, so the byte count never overruns the copy.
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// One host notification as the callback records it; `sender` takes the event's data pointer, which
// the tests compare with item addresses.
struct Notice {
  int32_t code;
  int32_t value;
  void* sender;
};

// Owns a whole engine instance per test: managers, a temp draft folder, and a record of every host
// notice so tests can wait for work done on the pool's threads.
class MediaPoolTest : public ::testing::Test {
 protected:
  MediaPoolTest() {
    // Registration comes before InitManagers, which fills inst.mediaMng and inst.movieMng read
    // just below.
    CMovieMng::RegisterWithContext();
    std::snprintf(inst.draftFolder, sizeof(inst.draftFolder), "%s", dir.path().c_str());
    inst.hostUser = this;
    // The lambda captures nothing so it can convert to a plain function pointer; the fixture
    // reaches it through hostUser instead. It runs on worker threads, hence the lock and the
    // notify that wakes Wait.
    inst.hostNotify = [](void* user, qorEventItem* ev, int32_t) -> int32_t {
      auto* self = static_cast<MediaPoolTest*>(user);
      std::lock_guard<std::mutex> g(self->lock);
      self->notices.push_back({ev->code, ev->value, ev->data});
      self->changed.notify_all();
      return 0;
    };
    CBaseInst::InitManagers(&inst);
    pool = inst.mediaMng;
    mng = inst.movieMng;
  }
  // Runs before members are destroyed, so items leave the pool while inst still exists; slots
  // cleared by Forget hold nullptr, and deleting nullptr does nothing.
  ~MediaPoolTest() override {
    for (CItemBase* it : owned) delete it;
  }
  // Each test starts with a non-zero canvas and the editing state; tests show that a zero canvas
  // width keeps the video worker waiting and the loading state defers opens, so tests that need
  // either set it themselves.
  void SetUp() override {
    ASSERT_NE(nullptr, pool);
    inst.canvasWidth = 640;
    inst.canvasHeight = 360;
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
  // A new item of `type` on no track, opened on the file; the test owns it.
  CItemBase* Item(int32_t type, const std::string& path) {
    // EXPECT rather than ASSERT because the helper returns a value; every item goes into `owned`
    // so the fixture deletes it even when a test stops early.
    CItemBase* it = mng->CreateItem(nullptr, type);
    EXPECT_NE(nullptr, it);
    EXPECT_EQ(qor::kOk, it->Open(path.c_str(), type));
    owned.push_back(it);
    return it;
  }
  // Deleting an item mid-test is what detaches it from its sources (the tests check source counts
  // drop right after); clearing the slot keeps the destructor from deleting it a second time.
  void Forget(CItemBase* it) {
    for (auto& o : owned)
      if (o == it) o = nullptr;
    delete it;
  }
  // Waits (bounded) for `count` notices of `code`; how many came.
  int Wait(int32_t code, int count = 1) {
    // Returns the count even on a timeout, so callers write ASSERT_GE and fail after at most 60 s
    // instead of hanging.
    std::unique_lock<std::mutex> g(lock);
    changed.wait_for(g, std::chrono::seconds(60), [&] { return Count(code) >= count; });
    return Count(code);
  }
  // Reads `notices` unguarded: callers must already hold `lock`, as Wait and the wait predicates
  // do.
  int Count(int32_t code) {
    int n = 0;
    for (auto& x : notices) n += x.code == code;
    return n;
  }
  // Waits (bounded) for `count` result notices without a sender, the ones a
  // range pass posts; how many came.
  int WaitRangeEnd(int count) {
    // Waveform passes post this code with their item as sender; only a null sender marks the end
    // of a range pass, so the two kinds can be told apart in one list.
    auto ranges = [&] {
      int n = 0;
      for (auto& x : notices) n += x.code == kMediaResults && x.sender == nullptr;
      return n;
    };
    std::unique_lock<std::mutex> g(lock);
    changed.wait_for(g, std::chrono::seconds(60), [&] { return ranges() >= count; });
    return ranges();
  }
  // Waits (bounded) until the source's key-frame passes are over.
  static bool KeyPassesEnd(CMediaVideo* v) {
    // Polls every 10 ms for at most 12000 rounds, about 120 s, and reports whether the passes
    // really ended.
    for (int i = 0; i < 12000 && v->InKeyPasses(); i++) TimeSleepUs(10000);
    return !v->InKeyPasses();
  }
  // The second argument of FindSource picks the source kind: false for the audio source, true for
  // the video one.
  CMediaAudio* AudioOf(CItemBase* it) { return static_cast<CMediaAudio*>(pool->FindSource(it, false)); }
  CMediaVideo* VideoOf(CItemBase* it) { return static_cast<CMediaVideo*>(pool->FindSource(it, true)); }
  // Returns the item's waveform blocks in list order, or an empty vector when GetWaveData fails or
  // hands back no list, as before any source exists; the test never frees the pointers.
  std::vector<waveData*> Blocks(CItemBase* it) {
    std::vector<waveData*> out;
    int64_t count = 0;
    CObjectList<waveData>* list = nullptr;
    if (pool->GetWaveData(it, &count, &list) != qor::kOk || !list) return out;
    POSITION pos = list->GetHeadPosition();
    while (pos) out.push_back(list->GetNext(pos));
    return out;
  }

  // Declared first, so destroyed last: the temp folder outlives inst and whatever inst writes into
  // it on teardown.
  velmo_test::TempDir dir;
  CBaseInst inst;
  CMediaMng* pool = nullptr;
  CMovieMng* mng = nullptr;
  std::vector<CItemBase*> owned;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Notice> notices;
};

// ---- Waveforms ----------------------------------------------------------------------------------

TEST_F(MediaPoolTest, QuarterSecondGivesFourBlocksMatchingFfmpeg) {
  // 0.25 s in blocks of 100 ms gives four blocks starting at 0, 100, 200 and 300 ms; each block
  // covers 4800 stereo frames, 9600 interleaved floats.
  CItemBase* a = Item(CMovieTrack::kAudio, SineQuarter());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  ASSERT_GE(Wait(kMediaResults), 1);
  std::vector<waveData*> blocks = Blocks(a);
  ASSERT_EQ(4u, blocks.size());
  std::vector<float> ref = FfmpegPcm(SineQuarter(), 2);
  // Only blocks 0 and 1 are compared, so the reference must hold two whole blocks, 2 × 9600
  // floats.
  ASSERT_GT(ref.size(), 9600u * 2);
  for (size_t b = 0; b < blocks.size(); b++) {
    EXPECT_EQ((int64_t)b * 100, blocks[b]->start);
    EXPECT_EQ(100, blocks[b]->length);
    // Each block half covers 4800 floats and each value averages ten of them, so a half holds 480
    // values.
    EXPECT_EQ(480, blocks[b]->count);
    // The last block starts after the item's out-point (250 ms).
    EXPECT_EQ(blocks[b]->start <= 250, blocks[b]->computed.load() != 0) << b;
  }
  // Every value is the mean of |x| over ten floats of the interleaved decode.
  for (size_t b = 0; b < 2; b++)
    for (int half = 0; half < 2; half++)
      for (int k = 0; k < 480; k += 37) {
        // `first` covers the first 4800 floats of a block and `second` the next 4800; ten
        // interleaved floats are five stereo frames, so each value mixes both channels. Every 37th
        // value keeps the check short.
        size_t at = b * 9600 + (size_t)half * 4800 + (size_t)k * 10;
        double sum = 0;
        for (int j = 0; j < 10; j++) sum += std::fabs(ref[at + j]);
        const float* v = half ? blocks[b]->second : blocks[b]->first;
        EXPECT_NEAR(sum / 10, v[k], 1e-3) << "block " << b << " half " << half << " value " << k;
      }
}

TEST_F(MediaPoolTest, ItemRangeLimitsComputedBlocks) {
  CItemBase* a = Item(CMovieTrack::kAudio, SineTen());
  // A 10 s file has 101 blocks (10000 / 100 + 1); only the 21 whose start falls in 5000..7000 ms
  // are computed, and the rest must stay all zero.
  a->MediaPos = 5000;
  a->MediaEnd = 7000;
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  ASSERT_GE(Wait(kMediaResults), 1);
  std::vector<waveData*> blocks = Blocks(a);
  ASSERT_EQ(101u, blocks.size());
  for (waveData* w : blocks) {
    const bool inside = w->start >= 5000 && w->start <= 7000;
    EXPECT_EQ(inside, w->computed.load() != 0) << w->start;
    float peak = 0;
    // The peak over both halves tells a filled block from an untouched one: a 440 Hz tone averages
    // well above 0.01, an unfilled block is exactly zero.
    for (int k = 0; k < w->count; k++) peak = std::max(peak, std::max(w->first[k], w->second[k]));
    if (inside)
      EXPECT_GT(peak, 0.01f) << w->start;
    else
      EXPECT_EQ(0.0f, peak) << w->start;
  }
}

// A wider range restarts the pass, which reads the file again: whether the
// widening comes after the first pass has ended (its worker may still be
// leaving its thread) or while that pass runs, a second pass fills the new
// blocks and posts its own result notice.
TEST_F(MediaPoolTest, WideningTheRangeAlwaysRunsAnotherPass) {
  struct Case {
    const char* when;
    bool afterFirstNotice;
  };
  const Case cases[] = {{"after the first pass", true}, {"during the first pass", false}};
  for (const Case& c : cases) {
    {
      // Notices are cleared per case so the counts of 1 and 2 below refer to this case's passes
      // only.
      std::lock_guard<std::mutex> g(lock);
      notices.clear();
    }
    CItemBase* a = Item(CMovieTrack::kAudio, SineTen());
    a->MediaPos = 5000;
    a->MediaEnd = 7000;
    ASSERT_EQ(qor::kOk, pool->AddItem(a)) << c.when;
    // In the second case nothing waits, so the widening reaches the source while the first pass
    // may still be reading.
    if (c.afterFirstNotice) {
      ASSERT_GE(Wait(kMediaResults), 1) << c.when;
    }
    a->MediaEnd = 8000;
    ASSERT_EQ(qor::kOk, pool->UpdateAudioRange(a)) << c.when;
    ASSERT_GE(Wait(kMediaResults, 2), 2) << c.when;
    CMediaAudio* src = AudioOf(a);
    ASSERT_NE(nullptr, src);
    int64_t from = 0, to = 0;
    // The span is the union of the item's old and new ranges: in-point 5000 kept, end moved to
    // 8000.
    src->GetSpan(&from, &to);
    EXPECT_EQ(5000, from) << c.when;
    EXPECT_EQ(8000, to) << c.when;
    for (waveData* w : Blocks(a))
      EXPECT_EQ(w->start >= 5000 && w->start <= 8000, w->computed.load() != 0) << c.when << " " << w->start;
    // Forgetting the only item must drop the source, so the next case starts with a fresh one and
    // a fresh first pass.
    Forget(a);
    EXPECT_EQ(0, pool->AudioSourceCount()) << c.when;
  }
}

TEST_F(MediaPoolTest, SilenceGivesZeros) {
  // The mean of |x| over zero samples is exactly zero, so any drift from the averaging would show
  // as a non-zero value.
  CItemBase* a = Item(CMovieTrack::kAudio, Silence());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  ASSERT_GE(Wait(kMediaResults), 1);
  std::vector<waveData*> blocks = Blocks(a);
  ASSERT_FALSE(blocks.empty());
  for (waveData* w : blocks)
    for (int k = 0; k < w->count; k++) {
      ASSERT_EQ(0.0f, w->first[k]);
      ASSERT_EQ(0.0f, w->second[k]);
    }
}

TEST_F(MediaPoolTest, SecondItemAttachesWithoutSecondDecode) {
  // The log capture counts "The open time" lines: one line means the file was opened once for both
  // items.
  velmo_test::LogCapture log;
  CItemBase* a = Item(CMovieTrack::kAudio, SineQuarter());
  CItemBase* b = Item(CMovieTrack::kAudio, SineQuarter());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  ASSERT_GE(Wait(kMediaResults), 1);
  ASSERT_EQ(qor::kOk, pool->AddItem(b));
  ASSERT_GE(Wait(kMediaResults, 2), 2);
  {
    std::lock_guard<std::mutex> g(lock);
    // Attaching a second item to a running source still posts a result notice, and it names the
    // new item as sender.
    EXPECT_EQ(static_cast<void*>(b), notices.back().sender);
  }
  EXPECT_EQ(1, pool->AudioSourceCount());
  EXPECT_EQ(1, velmo_test::LogCapture::Count("The open time"));
  EXPECT_EQ(48000, b->SampleRate);
  EXPECT_EQ(2, b->Channels);
  // ExtendRange with an out-point of 0 keeps the span's end.
  CMediaAudio* src = AudioOf(a);
  ASSERT_NE(nullptr, src);
  const int64_t end = src->spanEnd;
  // The in-point of -1 is passed as the test has it; the check covers only the end.
  EXPECT_EQ(qor::kOk, src->ExtendRange(a, -1, 0));
  EXPECT_EQ(end, src->spanEnd);
  // The source goes with its last item.
  Forget(a);
  EXPECT_EQ(1, pool->AudioSourceCount());
  Forget(b);
  EXPECT_EQ(0, pool->AudioSourceCount());
}

// A pass that reads the file again (the range grew) keeps the file's
// information even when the file can no longer be read: an item attached
// afterwards takes the real length and sound format, not emptied ones.
TEST_F(MediaPoolTest, AgainReadPassKeepsTheFileInformation) {
  // A private copy in the temp folder so it can be deleted without touching the shared fixture
  // file.
  const std::string copy = dir.path() + "again_sine.wav";
  std::filesystem::copy_file(SineTen(), copy);
  CItemBase* a = Item(CMovieTrack::kAudio, copy);
  CItemBase* b = Item(CMovieTrack::kAudio, copy);
  a->MediaPos = 0;
  a->MediaEnd = 1000;
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  ASSERT_GE(Wait(kMediaResults), 1);
  const int64_t fileDur = a->FileDur;
  ASSERT_GT(fileDur, 5000);
  // Removing the file forces the widened pass below to run on a file it cannot read; the pass must
  // still post its notice and leave the source's length and format as they were.
  ASSERT_TRUE(std::filesystem::remove(copy));
  a->MediaEnd = 3000;
  ASSERT_EQ(qor::kOk, pool->UpdateAudioRange(a));
  ASSERT_GE(Wait(kMediaResults, 2), 2);
  // An item whose length is not known yet takes the source's.
  b->FileDur = 0x7FFFFFFF;
  // b's range reaches past a's span (4000 against 3000), yet its own MediaEnd is kept while
  // length, sample rate and channels come from the source.
  b->MediaPos = 0;
  b->MediaEnd = 4000;
  ASSERT_EQ(qor::kOk, pool->AddItem(b));
  EXPECT_EQ(fileDur, b->FileDur);
  EXPECT_EQ(fileDur, b->MediaDur);
  EXPECT_EQ(4000, b->MediaEnd);
  EXPECT_EQ(48000, b->SampleRate);
  EXPECT_EQ(2, b->Channels);
  EXPECT_EQ(1, pool->AudioSourceCount());
}

TEST_F(MediaPoolTest, LoadingProjectDefersTheOpen) {
  velmo_test::LogCapture log;
  CItemBase* a = Item(CMovieTrack::kAudio, SineQuarter());
  // Preset as a saved project would supply them, since no open runs while loading.
  a->SampleRate = 48000;
  a->Channels = 2;
  a->FileDur = 250;
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateLoading);
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  // 50 ms gives a worker time to open the file if it were going to; no open log line and no blocks
  // show the open was deferred.
  TimeSleepUs(50000);
  EXPECT_EQ(0, velmo_test::LogCapture::Count("The open time"));
  std::vector<waveData*> none = Blocks(a);
  EXPECT_TRUE(none.empty());
  // Leaving the loading state is what starts the deferred open; nothing else is called before the
  // wait.
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  ASSERT_GE(Wait(kMediaResults), 1);
  EXPECT_EQ(1, velmo_test::LogCapture::Count("The open time"));
  std::vector<waveData*> blocks = Blocks(a);
  ASSERT_EQ(4u, blocks.size());
  EXPECT_TRUE(blocks[1]->computed.load());
}

TEST_F(MediaPoolTest, MonoEngineComputesItsOwnChannels) {
  // With a mono engine the pool computes the waveform from a one-channel decode, so the reference
  // is ffmpeg's -ac 1 downmix.
  inst.channels = 1;
  CItemBase* a = Item(CMovieTrack::kAudio, SineQuarter());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  ASSERT_GE(Wait(kMediaResults), 1);
  std::vector<waveData*> blocks = Blocks(a);
  ASSERT_EQ(4u, blocks.size());
  std::vector<float> ref = FfmpegPcm(SineQuarter(), 1);
  ASSERT_GT(ref.size(), 4800u);
  // Mono: half a block is 2400 floats, 240 values of ten.
  for (int k = 0; k < 240; k += 23) {
    double sum = 0;
    // Only the first half of block 0 is checked, every 23rd value: ten consecutive mono floats per
    // value.
    for (int j = 0; j < 10; j++) sum += std::fabs(ref[(size_t)k * 10 + j]);
    EXPECT_NEAR(sum / 10, blocks[0]->first[k], 1e-3) << k;
  }
}

TEST_F(MediaPoolTest, NoAudioSourceAndRefusals) {
  CItemBase* a = Item(CMovieTrack::kAudio, SineQuarter());
  int64_t count = 0;
  CObjectList<waveData>* list = nullptr;
  // The item was never added, so there is no source to read blocks from, and UpdateAudioRange
  // below fails the same way.
  EXPECT_EQ(qor::kErrFailed, pool->GetWaveData(a, &count, &list));
  EXPECT_EQ(qor::kErrArg, pool->AddItem(nullptr));
  EXPECT_EQ(qor::kErrFailed, pool->UpdateAudioRange(a));
  // A clip whose media is missing is accepted and left out.
  a->mediaMissing = 1;
  EXPECT_EQ(qor::kOk, pool->AddItem(a));
  EXPECT_EQ(0, pool->AudioSourceCount());
}

// ---- Video sources ------------------------------------------------------------------------------

TEST_F(MediaPoolTest, VideoItemsShareOneSourceAndTheirSound) {
  // Two items on the same clip share one video source, and the clip's AAC track gives one shared
  // audio source as well.
  CItemBase* a = Item(CMovieTrack::kVideo, Clip30());
  CItemBase* b = Item(CMovieTrack::kVideo, Clip30());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  ASSERT_EQ(qor::kOk, pool->AddItem(b));
  EXPECT_EQ(1, pool->VideoSourceCount());
  EXPECT_EQ(1, pool->AudioSourceCount());
  CMediaVideo* v = VideoOf(a);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(160, v->GetWidth());
  EXPECT_EQ(120, v->GetHeight());
  // 25 fps gives 40 ms a frame, which the value 40000 matches in microseconds.
  EXPECT_EQ(40000, pool->GetFrameTime(a));
  Forget(a);
  EXPECT_EQ(1, pool->VideoSourceCount());
  Forget(b);
  EXPECT_EQ(0, pool->VideoSourceCount());
  // The items' sound left the audio source with them.
  EXPECT_EQ(0, pool->AudioSourceCount());
}

// Opening a file checks its stream with a decoder that is closed again: an
// idle source (no canvas yet, or while an export runs) holds no decoder, and
// the key-frame passes open their own.
TEST_F(MediaPoolTest, AnIdleVideoSourceHoldsNoDecoder) {
  // With no canvas the source is opened far enough to know its size but its worker does not start,
  // so the check sees the idle state.
  inst.canvasWidth = 0;  // the worker waits for a canvas
  CItemBase* a = Item(CMovieTrack::kVideo, Clip30());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  CMediaVideo* v = VideoOf(a);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(160, v->GetWidth());
  EXPECT_FALSE(v->HasDecoder());
  inst.canvasWidth = 640;
  // Restoring the canvas lets the key-frame passes run and produce thumbnails with decoders of
  // their own.
  ASSERT_TRUE(KeyPassesEnd(v));
  EXPECT_GT(v->ThumbnailCount(), 0);
}

TEST_F(MediaPoolTest, TimelineRefusesUnreadableVideoAndAcceptsAudio) {
  CMovieTrack* t = new CMovieTrack(&inst, 0);
  mng->AddTrack(t);
  // A text file with a movie extension: the timeline must refuse it as video rather than add an
  // item.
  std::string bad = dir.path() + "broken.mp4";
  {
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    std::fputs("not a movie", f);
    std::fclose(f);
  }
  EXPECT_EQ(nullptr, mng->AddItem(t, bad.c_str(), CMovieTrack::kVideo, 0));
  // Adding through a track opens the item and registers it with the pool in one call; DeleteItem
  // then removes the source again.
  CItemBase* s = mng->AddItem(t, SineQuarter().c_str(), CMovieTrack::kAudio, 0);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, pool->AudioSourceCount());
  EXPECT_EQ(qor::kOk, mng->DeleteItem(s));
  EXPECT_EQ(0, pool->AudioSourceCount());
}

// ---- Key-frame thumbnails and the draft's mosaic ---------------------------------------------

// Key-frame times of a file by ffprobe, ms.
std::vector<int64_t> KeyTimes(const std::string& path) {
  // -skip_frame nokey makes ffprobe list only key frames, one pts_time in seconds per line; each
  // is rounded to whole milliseconds.
  std::string out;
  velmo_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-skip_frame", "nokey", "-show_entries",
                          "frame=pts_time", "-of", "csv=p=0", path},
                         &out);
  std::vector<int64_t> t;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    // The last line may lack a newline; empty lines are skipped.
    std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (!line.empty()) t.push_back(std::llround(std::stod(line) * 1000));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return t;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  // Returns an empty vector when the file cannot be opened, which the callers' size checks then
  // catch.
  std::vector<uint8_t> data;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

TEST_F(MediaPoolTest, ShortClipRunsOnlyTheFullKeyPassAndCachesItsMosaic) {
  velmo_test::LogCapture log;
  // The worker waits for a preview size: the key passes have not run yet.
  inst.canvasWidth = 0;
  CItemBase* a = Item(CMovieTrack::kVideo, Clip30());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  CMediaVideo* v = VideoOf(a);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(0, v->KeyPassStep());
  EXPECT_EQ(0x7FFFFFFF, v->CountThumbnails(a, 0, 30000));
  inst.canvasWidth = 640;
  for (int i = 0; i < 6000 && v->InKeyPasses(); i++) TimeSleepUs(10000);
  ASSERT_FALSE(v->InKeyPasses());
  // A 30 s clip runs only the full pass (key01) and never the sparse one (key00); compare the 70 s
  // clip below.
  EXPECT_EQ(1, velmo_test::LogCapture::Count("It decode key01 video finished!"));
  EXPECT_EQ(0, velmo_test::LogCapture::Count("It decode key00 video finished!"));
  std::vector<int64_t> keys = KeyTimes(Clip30());
  std::vector<int64_t> times;
  v->ThumbnailTimes(&times);
  ASSERT_EQ(keys.size(), times.size());
  // The thumbnails sit at the key frames ffprobe reports, within the 1 ms of rounding.
  for (size_t i = 0; i < keys.size(); i++) EXPECT_NEAR(keys[i], times[i], 1) << i;
  const int32_t n = (int32_t)times.size();
  EXPECT_EQ(n, v->CountThumbnails(a, 0, 30000));
  // The same range twice is refused.
  EXPECT_EQ(qor::kOk, v->SetRange(a, 1000, 2000));
  EXPECT_EQ(qor::kErrState, v->SetRange(a, 1000, 2000));

  // The last item going closes the source, which writes the mosaic.
  const std::string file = v->ThumbFilePath(Clip30().c_str());
  Forget(a);
  std::vector<uint8_t> data = ReadAll(file);
  ASSERT_GT(data.size(), (size_t)n * 16 + 16);
  // The file ends in a 16-byte trailer: the media file's size as int64, then the thumbnail count
  // stored twice as int32; before it lie n entries of 16 bytes, each starting with its time as
  // int64.
  const uint8_t* tr = data.data() + data.size() - 16;
  int64_t size;
  int32_t n1, n2;
  std::memcpy(&size, tr, 8);
  std::memcpy(&n1, tr + 8, 4);
  std::memcpy(&n2, tr + 12, 4);
  EXPECT_EQ(FileGetSizeAppRel(Clip30().c_str()), size);
  EXPECT_EQ(n, n1);
  EXPECT_EQ(n, n2);
  int64_t firstTime;
  std::memcpy(&firstTime, data.data() + data.size() - 16 - (size_t)n * 16, 8);
  EXPECT_EQ(times[0], firstTime);
  // The grid has floor(sqrt(n)) + 1 columns and n / cols + 1 rows of 48x36 tiles; for n = 15 that
  // is 4 columns and 15 / 4 + 1 = 4 rows, a 192x144 image.
  const int cols = (int)std::floor(std::sqrt((double)n)) + 1, rows = n / cols + 1;
  std::string probe;
  velmo_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", file},
                         &probe);
  EXPECT_EQ(std::to_string(48 * cols) + "," + std::to_string(36 * rows), probe.substr(0, probe.find('\n')));

  // Reopened unchanged: the thumbnails come from the file, no key pass runs.
  CItemBase* b = Item(CMovieTrack::kVideo, Clip30());
  ASSERT_EQ(qor::kOk, pool->AddItem(b));
  CMediaVideo* w = VideoOf(b);
  ASSERT_NE(nullptr, w);
  EXPECT_FALSE(w->InKeyPasses());
  EXPECT_EQ(n, w->ThumbnailCount());
  std::vector<int64_t> again;
  w->ThumbnailTimes(&again);
  EXPECT_EQ(times, again);
  // A time before the first thumbnail still yields the first one, as a new frame the caller frees.
  AVFrame* first = w->GetThumbnail(-5, 2);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(times[0], first->pts);
  EXPECT_EQ(48, first->width);
  av_frame_free(&first);
  Forget(b);

  // A cut trailer, a doctored count or another thumbnail size: the file is
  // ignored and the key passes run again.
  std::vector<uint8_t> good = ReadAll(file);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> spoil;
    int32_t thumbWidth;
  };
  const Case cases[] = {
      {"cut trailer", [](std::vector<uint8_t>* d) { d->resize(d->size() - 5); }, 48},
      {"doctored count",
       [](std::vector<uint8_t>* d) {
         int32_t big = 1000000;
         std::memcpy(d->data() + d->size() - 8, &big, 4);
         std::memcpy(d->data() + d->size() - 4, &big, 4);
       },
       48},
      {"count beyond the mosaic",
       [n](std::vector<uint8_t>* d) {
         int32_t more = n + 20;
         std::memcpy(d->data() + d->size() - 8, &more, 4);
         std::memcpy(d->data() + d->size() - 4, &more, 4);
       },
       48},
      {"other media size",
       [](std::vector<uint8_t>* d) {
         int64_t size;
         std::memcpy(&size, d->data() + d->size() - 16, 8);
         size += 1;
         std::memcpy(d->data() + d->size() - 16, &size, 8);
       },
       48},
      {"other thumbnail size", [](std::vector<uint8_t>*) {}, 64},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = good;
    c.spoil(&d);
    WriteAll(file, d);
    inst.thumbWidth = c.thumbWidth;
    // No canvas keeps the passes from refilling thumbnails, so a count of 0 shows the file was
    // rejected rather than read.
    inst.canvasWidth = 0;  // keep the worker from running the passes
    CItemBase* x = Item(CMovieTrack::kVideo, Clip30());
    ASSERT_EQ(qor::kOk, pool->AddItem(x)) << c.what;
    CMediaVideo* s = VideoOf(x);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(s->InKeyPasses()) << c.what;
    EXPECT_EQ(0, s->ThumbnailCount()) << c.what;
    Forget(x);
    // Restored every round so each case differs from the good file in exactly one way.
    inst.thumbWidth = 48;
    inst.canvasWidth = 640;
  }
}

TEST_F(MediaPoolTest, LongClipRunsSparseThenFullPass) {
  velmo_test::LogCapture log;
  // With no canvas the step is computed at open but the passes cannot run yet, so KeyPassStep
  // reads the planned value.
  inst.canvasWidth = 0;  // the passes wait until the step is checked
  CItemBase* a = Item(CMovieTrack::kVideo, Clip70());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  CMediaVideo* v = VideoOf(a);
  ASSERT_NE(nullptr, v);
  std::vector<int64_t> keys = KeyTimes(Clip70());
  ASSERT_GT(keys.size(), 1u);
  // The sparse step is the larger of FileDur / 60 and FileDur / key count: for FileDur 70000 with
  // 35 keys, max(1166, 2000) = 2000.
  EXPECT_EQ(std::max<int64_t>(a->FileDur / 60, a->FileDur / (int64_t)keys.size()), v->KeyPassStep());
  inst.canvasWidth = 640;
  for (int i = 0; i < 12000 && v->InKeyPasses(); i++) TimeSleepUs(10000);
  ASSERT_FALSE(v->InKeyPasses());
  EXPECT_EQ(1, velmo_test::LogCapture::Count("It decode key00 video finished!"));
  EXPECT_EQ(1, velmo_test::LogCapture::Count("It decode key01 video finished!"));
  std::vector<int64_t> times;
  v->ThumbnailTimes(&times);
  // Both passes together hold every key frame once, in order.
  ASSERT_EQ(keys.size(), times.size());
  // Strictly increasing times with the ffprobe count prove the sparse and full passes merged
  // without duplicates or gaps.
  for (size_t i = 1; i < times.size(); i++) EXPECT_LT(times[i - 1], times[i]);
}

TEST_F(MediaPoolTest, MosaicGridFollowsTheThumbnailCount) {
  struct Case {
    int seconds;
    int keys, cols, rows;
  };
  // 7 thumbnails give 3 columns and 7 / 3 + 1 = 3 rows; 9 give floor(3) + 1 = 4 columns and 9 / 4
  // + 1 = 3 rows.
  for (const Case& c : {Case{14, 7, 3, 3}, Case{18, 9, 4, 3}}) {
    SCOPED_TRACE(c.keys);
    const std::string clip = SteadyKeys(c.seconds);
    ASSERT_EQ((size_t)c.keys, KeyTimes(clip).size());
    CItemBase* a = Item(CMovieTrack::kVideo, clip);
    ASSERT_EQ(qor::kOk, pool->AddItem(a));
    CMediaVideo* v = VideoOf(a);
    ASSERT_NE(nullptr, v);
    ASSERT_TRUE(KeyPassesEnd(v));
    ASSERT_EQ(c.keys, v->ThumbnailCount());
    const std::string file = v->ThumbFilePath(clip.c_str());
    Forget(a);
    std::vector<uint8_t> data = ReadAll(file);
    ASSERT_GT(data.size(), 16u);
    int32_t n1, n2;
    // Both copies of the count sit in the trailer's last eight bytes.
    std::memcpy(&n1, data.data() + data.size() - 8, 4);
    std::memcpy(&n2, data.data() + data.size() - 4, 4);
    EXPECT_EQ(c.keys, n1);
    EXPECT_EQ(c.keys, n2);
    std::string probe;
    velmo_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", file},
                           &probe);
    EXPECT_EQ(std::to_string(48 * c.cols) + "," + std::to_string(36 * c.rows), probe.substr(0, probe.find('\n')));
  }
}

TEST_F(MediaPoolTest, RangePassTakesEveryFrameOfTheRange) {
  velmo_test::LogCapture log;
  CItemBase* a = Item(CMovieTrack::kVideo, Clip30());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  CMediaVideo* v = VideoOf(a);
  ASSERT_NE(nullptr, v);
  ASSERT_TRUE(KeyPassesEnd(v));
  const std::vector<int64_t> keys = KeyTimes(Clip30());
  ASSERT_EQ((int32_t)keys.size(), v->ThumbnailCount());

  // A range inside the file: the pass ends at the range's end with a notice
  // that names no item; every frame from 1000 to 2000 ms is there (25 fps).
  ASSERT_EQ(qor::kOk, v->SetRange(a, 1000, 2000));
  ASSERT_GE(WaitRangeEnd(1), 1);
  EXPECT_EQ(26, v->CountThumbnails(a, 1000, 2000));
  // Range thumbnails carry no key-frame mark; the key frames keep theirs.
  struct Probe {
    int64_t time;
    int key;
  };
  for (const Probe& p : {Probe{1040, 0}, Probe{1960, 0}, Probe{keys[1], 1}}) {
    AVFrame* f = v->GetThumbnail(p.time, 2);
    ASSERT_NE(nullptr, f) << p.time;
    EXPECT_EQ(p.time, f->pts);
    EXPECT_EQ(p.key, f->key_frame) << p.time;
    av_frame_free(&f);
  }
  // The same range again is refused, also now that its pass has ended.
  EXPECT_EQ(qor::kErrState, v->SetRange(a, 1000, 2000));

  // A range reaching past the end: the pass ends with the file.
  ASSERT_EQ(qor::kOk, v->SetRange(a, 29000, 40000));
  ASSERT_GE(WaitRangeEnd(2), 2);
  // Only one of the two range passes writes this line: the first ended at its range's end, the
  // second with the file.
  EXPECT_EQ(1, velmo_test::LogCapture::Count("It get thumb video finished!"));
  // One second at 25 fps is 25 frames; at least 24 leaves room for the file's last frame falling
  // short of 30000 ms.
  EXPECT_GE(v->CountThumbnails(a, 29000, 30000), 24);

  // The draft's mosaic keeps only the key-frame thumbnails.
  const std::string file = v->ThumbFilePath(Clip30().c_str());
  Forget(a);
  std::vector<uint8_t> data = ReadAll(file);
  ASSERT_GT(data.size(), 16u);
  int32_t n;
  std::memcpy(&n, data.data() + data.size() - 8, 4);
  // The range thumbnails are not written: the count equals the key frames alone.
  EXPECT_EQ((int32_t)keys.size(), n);
}

// ---- Pictures and strips ------------------------------------------------------------------------

TEST_F(MediaPoolTest, FitPictureCropsTheCentreLikeSwscale) {
  // Each channel is a gradient over position, so a crop that is off by even a few pixels changes
  // the values compared below.
  AVFrame* src = FrameCreate(1920, 1080, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, src);
  for (int y = 0; y < 1080; y++)
    for (int x = 0; x < 1920; x++) {
      uint8_t* p = src->data[0] + (size_t)y * src->linesize[0] + x * 4;
      p[0] = (uint8_t)(x * 255 / 1919);
      p[1] = (uint8_t)(y * 255 / 1079);
      p[2] = (uint8_t)((x + y) * 255 / 2998);
      p[3] = 255;
    }
  AVFrame* dst = FrameCreate(100, 100, AV_PIX_FMT_RGBA, 32);
  // No item means no rotation: a 16:9 picture into a square target keeps the centre 1080x1080,
  // starting at x = (1920 − 1080) / 2 = 420.
  ASSERT_EQ(qor::kOk, pool->FitPicture(nullptr, dst, src));
  AVFrame* ref = FrameCreate(100, 100, AV_PIX_FMT_RGBA, 32);
  SwsContext* sws =
      sws_getContext(1080, 1080, AV_PIX_FMT_RGBA, 100, 100, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const uint8_t* planes[4] = {src->data[0] + 420 * 4, nullptr, nullptr, nullptr};
  int lines[4] = {src->linesize[0], 0, 0, 0};
  sws_scale(sws, planes, lines, 0, 1080, ref->data, ref->linesize);
  sws_freeContext(sws);
  // The tile scaler for RGBA is libyuv's bilinear scale, which samples at a
  // slightly different phase than swscale (a few steps at most); a wrong
  // crop would stray by far more.
  int worst = 0, wx = 0, wy = 0;
  double total = 0;
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 400; x++) {
      int d = std::abs((int)dst->data[0][y * dst->linesize[0] + x] - (int)ref->data[0][y * ref->linesize[0] + x]);
      total += d;
      if (d > worst) {
        worst = d;
        wx = x;
        wy = y;
      }
    }
  EXPECT_LE(worst, 3) << wx << "," << wy;
  EXPECT_LT(total / (100 * 400), 2.5);
  av_frame_free(&src);
  av_frame_free(&dst);
  av_frame_free(&ref);
}

TEST_F(MediaPoolTest, StripRefusesAZeroStepAndStopsAtTheRecordWidth) {
  CItemBase* a = Item(CMovieTrack::kVideo, Clip30());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  CMediaVideo* v = VideoOf(a);
  ASSERT_NE(nullptr, v);
  for (int i = 0; i < 6000 && v->InKeyPasses(); i++) TimeSleepUs(10000);
  ASSERT_FALSE(v->InKeyPasses());
  // A bitmap of ten tiles, of which the record offers three.
  const int tile = 48;
  std::vector<uint8_t> bitmap((size_t)tile * 10 * 4 * 36, 0xAB);
  qorRenderFrame rec;
  rec.planes[0] = bitmap.data();
  rec.lineSize[0] = tile * 10 * 4;
  rec.width = tile * 3;
  rec.height = 36;
  rec.avFormat = AV_PIX_FMT_RGBA;
  // viewport[2] carries the tile width; set to 0 below, it makes the call refuse.
  rec.viewport[2] = tile;
  // The range packs its start in the low 32 bits and its end in the high ones, so this is 0 to
  // 30000 ms.
  const int64_t range = (int64_t)30000 << 32;  // 0 .. 30000 ms
  // pixelTime is milliseconds per pixel; 0 would give tiles of no length, and the call refuses it.
  inst.pixelTime = 0.0;
  EXPECT_EQ(qor::kErrArg, pool->GetThumbnailStrip(a, 0, range, &rec));
  inst.pixelTime = 11.0;
  rec.viewport[2] = 0;
  EXPECT_EQ(qor::kErrArg, pool->GetThumbnailStrip(a, 0, range, &rec));
  rec.viewport[2] = tile;
  ASSERT_EQ(qor::kOk, pool->GetThumbnailStrip(a, 0, range, &rec));
  for (int y = 0; y < 36; y++)
    for (int x = 0; x < tile * 10 * 4; x++) {
      // Bytes past the record's three tiles (tile × 3 × 4 bytes a row) must be left as filled,
      // though the bitmap's stride holds ten tiles.
      if (x >= tile * 3 * 4) {
        ASSERT_EQ(0xAB, bitmap[(size_t)y * tile * 40 + x]) << x << "," << y;
      }
    }
  bool changed = false;
  // tile × 12 bytes is the first row of the three tiles the record offers.
  for (int x = 0; x < tile * 12; x++) changed |= bitmap[x] != 0xAB;
  EXPECT_TRUE(changed);
}

TEST_F(MediaPoolTest, FitPictureTurnsAQuarterAfterTheCrop) {
  AVFrame* src = FrameCreate(1920, 1080, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, src);
  for (int y = 0; y < 1080; y++)
    for (int x = 0; x < 1920; x++) {
      uint8_t* p = src->data[0] + (size_t)y * src->linesize[0] + x * 4;
      p[0] = (uint8_t)(x * 255 / 1919);
      p[1] = (uint8_t)(y * 255 / 1079);
      // The blue channel runs against x, so a mirrored or wrongly turned result differs from the
      // reference.
      p[2] = (uint8_t)((1919 - x + y) * 255 / 2998);
      p[3] = 255;
    }
  // The item is never opened or added; it only carries videoRotate into FitPicture.
  CItemBase* it = mng->CreateItem(nullptr, CMovieTrack::kAudio);
  ASSERT_NE(nullptr, it);
  owned.push_back(it);
  it->videoRotate = 90;
  AVFrame* dst = FrameCreate(100, 60, AV_PIX_FMT_RGBA, 32);
  ASSERT_EQ(qor::kOk, pool->FitPicture(it, dst, src));
  // The reference: the central 60:100 crop (648 x 1080 from x = 636),
  // scaled by swscale to 60 x 100, then turned clockwise.
  AVFrame* upright = FrameCreate(60, 100, AV_PIX_FMT_RGBA, 32);
  SwsContext* sws =
      sws_getContext(648, 1080, AV_PIX_FMT_RGBA, 60, 100, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const uint8_t* planes[4] = {src->data[0] + 636 * 4, nullptr, nullptr, nullptr};
  int lines[4] = {src->linesize[0], 0, 0, 0};
  sws_scale(sws, planes, lines, 0, 1080, upright->data, upright->linesize);
  sws_freeContext(sws);
  int worst = 0;
  double total = 0;
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 100; x++)
      for (int ch = 0; ch < 4; ch++) {
        const uint8_t got = dst->data[0][y * dst->linesize[0] + x * 4 + ch];
        // Turning clockwise maps output pixel (x, y) to the upright picture's row 99 − x, column
        // y.
        const uint8_t want = upright->data[0][(99 - x) * upright->linesize[0] + y * 4 + ch];
        const int d = std::abs((int)got - (int)want);
        worst = std::max(worst, d);
        total += d;
      }
  EXPECT_LE(worst, 3);
  EXPECT_LT(total / (100 * 60 * 4), 2.5);
  av_frame_free(&src);
  av_frame_free(&dst);
  av_frame_free(&upright);
}

TEST_F(MediaPoolTest, ReversedItemAsksForTheMirroredRange) {
  CItemBase* a = Item(CMovieTrack::kVideo, Clip30());
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  CMediaVideo* v = VideoOf(a);
  ASSERT_NE(nullptr, v);
  ASSERT_TRUE(KeyPassesEnd(v));
  // The mirrored range is computed from the media length, so that length must be known and near
  // the clip's 30 s.
  const int64_t dur = a->MediaDur;
  ASSERT_GT(dur, 29000);
  // Ten tiles of 200 ms over a range that holds two key frames: too few, so
  // the strip asks the source for the range.
  const int tile = 48;
  std::vector<uint8_t> bitmap((size_t)tile * 10 * 4 * 36, 0);
  qorRenderFrame rec;
  rec.planes[0] = bitmap.data();
  rec.lineSize[0] = tile * 10 * 4;
  rec.width = tile * 10;
  rec.height = 36;
  rec.avFormat = AV_PIX_FMT_RGBA;
  rec.viewport[2] = tile;
  // 200 ms per 48-pixel tile, so ten tiles span the 2000 ms of each case's range.
  inst.pixelTime = 200.0 / tile;
  struct Case {
    int upend;
    int64_t from, to;
    int64_t askFrom, askTo;
  };
  // Reversed, 2000..4000 ms becomes dur − 4000 .. dur − 2000; not reversed, the range is asked for
  // as it stands.
  const Case cases[] = {{1, 2000, 4000, dur - 4000, dur - 2000}, {0, 6000, 8000, 6000, 8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upend);
    a->Upend = c.upend;
    const int64_t range = c.from | (c.to << 32);
    ASSERT_EQ(qor::kOk, pool->GetThumbnailStrip(a, 0, range, &rec));
    // The range asked for is now the wanted one, which a repeat refuses.
    EXPECT_EQ(qor::kErrState, v->SetRange(a, c.askFrom, c.askTo));
    if (c.upend) {
      // The unmirrored range was never asked for, so the source still accepts it.
      EXPECT_EQ(qor::kOk, v->SetRange(a, c.from, c.to));
    }
  }
  // Reset so the item's later teardown sees a normal item.
  a->Upend = 0;
}

TEST_F(MediaPoolTest, ClipWithoutItsMediaShowsThePlaceholderInItsStrip) {
  // The placeholder is looked up in the material folder, so the image is copied there from the
  // source tree.
  std::snprintf(inst.materialFolder, sizeof(inst.materialFolder), "%s", dir.path().c_str());
  const std::string placeholder = std::string(std::getenv("VELMO_SOURCE_DIR")) + "/res/qorLoadFailed.jpg";
  velmo_test::RunProgram({"cp", placeholder, dir.path() + "qorLoadFailed.jpg"});
  // A project that loads with its media moved away.
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateLoading);
  CItemBase* a = Item(CMovieTrack::kVideo, dir.path() + "moved-away.mp4");
  CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  ASSERT_EQ(1, a->mediaMissing);
  ASSERT_EQ(qor::kOk, pool->AddItem(a));
  EXPECT_EQ(0, pool->VideoSourceCount());
  const int tile = 48;
  std::vector<uint8_t> bitmap((size_t)tile * 3 * 4 * 36, 0xAB);
  qorRenderFrame rec;
  rec.planes[0] = bitmap.data();
  rec.lineSize[0] = tile * 3 * 4;
  rec.width = tile * 3;
  rec.height = 36;
  rec.avFormat = AV_PIX_FMT_RGBA;
  rec.viewport[2] = tile;
  // 100 ms per tile over 0..300 ms gives exactly three tiles.
  inst.pixelTime = 100.0 / tile;
  ASSERT_EQ(qor::kOk, pool->GetThumbnailStrip(a, 0, (int64_t)300 << 32, &rec));
  // Three equal tiles of the placeholder.
  bool drawn = false;
  for (int y = 0; y < 36; y++) {
    // The row stride is tile × 12 bytes, three tiles of four bytes a pixel; each tile is compared
    // byte for byte with the two at tile × 4 and tile × 8.
    const uint8_t* row = bitmap.data() + (size_t)y * tile * 12;
    for (int x = 0; x < tile * 4; x++) {
      drawn |= row[x] != 0xAB;
      ASSERT_EQ(row[x], row[x + tile * 4]) << x << "," << y;
      ASSERT_EQ(row[x], row[x + tile * 8]) << x << "," << y;
    }
  }
  EXPECT_TRUE(drawn);
}

}  // namespace
