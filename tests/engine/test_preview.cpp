// Preview playback through the engine table: the test thread plays the
// canvas (query 256, then composes a due frame), SDL plays into a file with
// its "disk" driver, and in a fresh process without SDL audio the ALSA "null"
// device takes over. Checks the start wait for two composed frames, the
// clock at speed 1 (the output's) and 2 (wall time), muted sound, seeking,
// pause and resume, the end notices and a sub-millisecond frame time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/EngnPreview.h"
#include "media/AudioRndSDL.h"
#include "media/WaveOutRnd.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using engine_test::EngineFixture;

namespace {

const bool g_disk = setenv("SDL_AUDIODRIVER", "disk", 1) == 0;

// 320x240 H.264 with B-frames and GOP 25 plus an AAC sine, 2 s.
const std::string& ClipMp4() {
  static const std::string p = velmo_test::MakeMedia(
      "preview_clip_2s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-bf", "2", "-g",
                              "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  return p;
}

struct Notice {
  int32_t value;
  int64_t param;
};

struct Notices {
  std::mutex mu;
  std::vector<Notice> list;
  std::vector<Notice> Snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return list;
  }
  int Count(int32_t value, int64_t param) {
    int n = 0;
    for (const Notice& e : Snapshot()) n += e.value == value && e.param == param;
    return n;
  }
};

int32_t OnNotify(void* user, qorEventItem* e, int32_t) {
  if (e->code != CEngnPreview::kNotifyPlay) return 0;
  auto* n = static_cast<Notices*>(user);
  std::lock_guard<std::mutex> lock(n->mu);
  n->list.push_back({e->value, e->param});
  return 0;
}

// Waits (bounded) until `done` holds; returns whether it did.
template <typename F>
bool WaitFor(F done, int limitMs = 10000) {
  for (int i = 0; i < limitMs / 2; i++) {
    if (done()) return true;
    TimeSleepUs(2000);
  }
  return done();
}

// Largest absolute 16-bit sample of a raw file.
int PeakOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  int peak = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    int16_t s = (int16_t)((uint8_t)bytes[i] | ((uint8_t)bytes[i + 1] << 8));
    peak = std::max(peak, std::abs((int)s));
  }
  return peak;
}

class PreviewTest : public EngineFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_disk);
    setenv("SDL_DISKAUDIOFILE", dir.file("played.raw").c_str(), 1);
    // The driver plays at the pace of real time (at full speed it would
    // write silence without end while the queue is empty).
    unsetenv("SDL_DISKAUDIODELAY");
    EngineFixture::SetUp();
    ASSERT_EQ(0, api.SetCallbacks(eng, &notices, OnNotify, nullptr));
    api.SetInfo(eng, 12, 320, 240, nullptr);
    api.SetInfo(eng, 3, 25, 1000000, nullptr);
    void* track = api.GetTrack(eng, 1);
    ASSERT_NE(nullptr, track);
    ASSERT_NE(nullptr, api.AddItem(eng, track, ClipMp4().c_str(), 1, 0));
  }
  CEngnPreview* Preview() { return Engine()->GetPreview(); }
  CBaseInst* Ctx() { return Engine()->GetContext(); }
  // Query 256: the composed-frame count and the position (or -1).
  int64_t Position(int32_t* count = nullptr) {
    int32_t n = -1;
    int64_t pos = -12345;
    EXPECT_EQ(0, api.GetInfo(eng, 256, &n, &pos, nullptr));
    if (count) *count = n;
    return pos;
  }
  void Compose(int64_t time) {
    qorRenderFrame f;
    f.time = time;
    f.width = f.width2 = 320;
    f.height = f.height2 = 240;
    // The track's worker may not have decoded the frame yet.
    int32_t r = qor::kAgain;
    ASSERT_TRUE(WaitFor([&] { return (r = api.RenderFrame(eng, &f)) != qor::kAgain; }));
    ASSERT_EQ(0, r);
  }
  // One pass of the canvas: compose when a frame is due.
  int64_t CanvasPass() {
    int64_t pos = Position();
    if (pos >= 0) Compose(pos);
    return pos;
  }
  // Starts playback and lets the canvas show its first two frames.
  void StartAndShowTwo(int64_t from) {
    api.Seek(eng, from);
    ASSERT_EQ(0, api.StartPreview(eng));
    ASSERT_EQ(CBaseInst::kStatePreview, Ctx()->engineState.load());
    Compose(from);
    Compose(from);
  }

  velmo_test::TempDir dir;
  Notices notices;
};

TEST_F(PreviewTest, PlaybackWaitsForTwoFramesThenFollowsTheOutput) {
  // Before the first start there is no playback to ask about.
  int32_t n = 0;
  int64_t p = 0;
  EXPECT_EQ(qor::kErrState, api.GetInfo(eng, 256, &n, &p, nullptr));

  api.Seek(eng, 500);
  ASSERT_EQ(0, api.StartPreview(eng));
  ASSERT_NE(nullptr, Preview());
  ASSERT_NE(nullptr, dynamic_cast<CAudioRndSDL*>(Preview()->GetOutput()));
  EXPECT_TRUE(Preview()->IsAudioWorking());
  EXPECT_EQ(1, GetInt(290));
  // Nothing composed yet: the canvas keeps the start frame, the worker waits.
  int32_t count = -1;
  EXPECT_EQ(500, Position(&count));
  EXPECT_EQ(0, count);
  Compose(500);
  TimeSleepUs(50000);
  EXPECT_EQ(500, Position(&count));
  EXPECT_EQ(1, count);
  EXPECT_EQ(0, Preview()->GetBytesWritten());

  Compose(500);
  ASSERT_TRUE(WaitFor([&] { return Preview()->GetBytesWritten() > 0; }));
  // The first block is mixed at the start; the clock is the output's.
  CBaseAudioRnd* out = Preview()->GetOutput();
  ASSERT_TRUE(WaitFor([&] { return out->GetPosition() >= 500; }));
  int64_t before = out->GetPosition();
  int64_t clock = Preview()->GetClock();
  int64_t after = out->GetPosition();
  EXPECT_LE(before, clock);
  EXPECT_LE(clock, after);
  // The canvas gets new frames as the clock moves on, never a past one.
  int64_t last = 500;
  int frames = 0;
  ASSERT_TRUE(WaitFor([&] {
    int64_t pos = CanvasPass();
    if (pos >= 0) {
      EXPECT_GE(pos, last);
      last = pos;
      frames++;
    }
    return last >= 700 && frames >= 3;
  }));
  EXPECT_EQ(last, Ctx()->moviePos);
  EXPECT_GT(Preview()->GetNextFramePosition(), last);

  EXPECT_EQ(0, api.Stop(eng));
  EXPECT_EQ(CBaseInst::kStateEditing, Ctx()->engineState.load());
  EXPECT_FALSE(Preview()->IsPlaying());
  EXPECT_EQ(0, GetInt(290));
}

TEST_F(PreviewTest, MutedPlaysSilenceAndKeepsTime) {
  const struct {
    int32_t muted;
    bool sound;
  } cases[] = {{0, true}, {1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.muted);
    api.Stop(eng);
    const std::string file = dir.file(c.muted ? "muted.raw" : "sound.raw");
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    // A new engine opens a new device on the file named now.
    qorDestroyEngine(&api);
    ASSERT_EQ(0, qorCreateEngine(&api, nullptr));
    eng = api.handle;
    api.SetInfo(eng, 12, 320, 240, nullptr);
    api.SetInfo(eng, 3, 25, 1000000, nullptr);
    ASSERT_NE(nullptr, api.AddItem(eng, api.GetTrack(eng, 1), ClipMp4().c_str(), 1, 0));
    api.SetInfo(eng, 11, c.muted, 0, nullptr);
    StartAndShowTwo(200);
    // 24 blocks of 1024 samples: about half a second of sound.
    ASSERT_TRUE(WaitFor([&] { return Preview()->GetBytesWritten() >= 24 * 8192; }));
    CBaseAudioRnd* out = Preview()->GetOutput();
    ASSERT_TRUE(WaitFor([&] { return out->GetPosition() >= 400; }));
    api.Stop(eng);
    qorDestroyEngine(&api);
    api.handle = nullptr;
    if (c.sound) {
      EXPECT_GT(PeakOf(file), 1000);
    } else {
      EXPECT_EQ(0, PeakOf(file));
    }
  }
}

TEST_F(PreviewTest, DoubleSpeedRunsOnTheWallClockWithoutSound) {
  double speed = 2.0;
  api.SetInfo(eng, 15, 0, 0, &speed);
  StartAndShowTwo(0);
  ASSERT_TRUE(WaitFor([&] { return Preview()->GetSpeed() == 2.0; }));
  const int32_t tA = TimeGetTick();
  api.Seek(eng, 1000);
  const int32_t tB = TimeGetTick();
  Compose(1000);
  Compose(1000);
  TimeSleepUs(60000);
  const int32_t t1 = TimeGetTick();
  const int64_t clock = Preview()->GetClock();
  const int32_t t2 = TimeGetTick();
  EXPECT_GE(clock, 1000 + 2 * (int64_t)(t1 - tB));
  EXPECT_LE(clock, 1000 + 2 * (int64_t)(t2 - tA));
  EXPECT_EQ(0, Preview()->GetBytesWritten());
  api.Stop(eng);
}

TEST_F(PreviewTest, SeekWhilePlayingRestartsTheClockAndEmptiesTheOutput) {
  StartAndShowTwo(0);
  auto* out = dynamic_cast<CAudioRndSDL*>(Preview()->GetOutput());
  ASSERT_NE(nullptr, out);
  ASSERT_TRUE(WaitFor([&] { return out->GetQueuedBytes() > 0; }));
  EXPECT_EQ(1200, api.Seek(eng, 1200));
  EXPECT_EQ(1, notices.Count(-1, 0));
  EXPECT_TRUE(Preview()->IsPlaying());
  EXPECT_EQ(0, out->GetQueuedBytes());
  EXPECT_EQ(0, Preview()->GetBytesWritten());
  int32_t count = -1;
  EXPECT_EQ(1200, Position(&count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(1200, Ctx()->moviePos);
  Compose(1200);
  Compose(1200);
  // Sound resumes at the new time and the clock follows it from there.
  ASSERT_TRUE(WaitFor([&] { return out->GetPosition() >= 1200; }));
  EXPECT_LT(out->GetPosition(), 2000);
  api.Stop(eng);
}

TEST_F(PreviewTest, PauseResumeAndEndNotices) {
  StartAndShowTwo(1800);
  // Pause and resume through command 290; the pointer gets the new state.
  int32_t running = -1;
  EXPECT_EQ(0, api.SetInfo(eng, 290, 0, 0, &running));
  EXPECT_EQ(0, running);
  EXPECT_EQ(0, GetInt(290));
  EXPECT_FALSE(Preview()->IsPlaying());
  EXPECT_EQ(0, api.SetInfo(eng, 290, 0, 0, &running));
  EXPECT_EQ(1, running);
  EXPECT_EQ(1, GetInt(290));
  // The canvas plays to the end; then every worker pass says so.
  ASSERT_TRUE(WaitFor([&] {
    CanvasPass();
    return notices.Count(0, -1) >= 3;
  }));
  EXPECT_GE(Preview()->GetNextFramePosition(), Ctx()->movieDur);
  api.Stop(eng);
  const int after = notices.Count(0, -1);
  TimeSleepUs(20000);
  EXPECT_EQ(after, notices.Count(0, -1));
}

TEST_F(PreviewTest, FrameTimeBelowOneMillisecondStillAdvances) {
  StartAndShowTwo(0);
  Ctx()->frameTime = 500;
  int64_t last = 0;
  ASSERT_TRUE(WaitFor([&] {
    int64_t pos = CanvasPass();
    if (pos >= 0) last = pos;
    return last >= 100;
  }));
  EXPECT_GT(Preview()->GetNextFramePosition(), last);
  api.Stop(eng);
}

// Without SDL audio the ALSA output plays; on the "null" device nothing is
// heard, but the clock follows the output all the same.
TEST(PreviewAlsa, PlaysThroughAlsaWhenSdlDoesNotOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string clip = ClipMp4();
  EXPECT_EXIT(
      {
        setenv("SDL_AUDIODRIVER", "velmo_no_such_driver", 1);
        CWaveOutRnd::SetDeviceName("null");
        int failures = 0;
        {
          velmo_test::GLContext gl;
          qorEngineApi api;
          if (!gl.ok() || qorCreateEngine(&api, nullptr) != 0) _exit(64);
          void* eng = api.handle;
          auto* e = static_cast<CEngnEditor*>(eng);
          api.SetInfo(eng, 12, 320, 240, nullptr);
          api.SetInfo(eng, 3, 25, 1000000, nullptr);
          if (!api.AddItem(eng, api.GetTrack(eng, 1), clip.c_str(), 1, 0)) failures |= 1;
          if (api.StartPreview(eng) != 0) failures |= 2;
          CEngnPreview* p = e->GetPreview();
          if (!dynamic_cast<CWaveOutRnd*>(p->GetOutput())) failures |= 4;
          if (!p->IsAudioWorking()) failures |= 8;
          qorRenderFrame f;
          f.width = f.width2 = 320;
          f.height = f.height2 = 240;
          for (int i = 0; i < 2; i++)
            if (!WaitFor([&] { return api.RenderFrame(eng, &f) != qor::kAgain; })) failures |= 128;
          if (!WaitFor([&] { return p->GetBytesWritten() > 0; })) failures |= 16;
          if (!WaitFor([&] { return p->GetClock() >= 300; })) failures |= 32;
          if (api.Stop(eng) != 0) failures |= 64;
          qorDestroyEngine(&api);
        }
        _exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
