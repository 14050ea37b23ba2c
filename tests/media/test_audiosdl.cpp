// The SDL audio output: sample conversion, the block queue and the device
// callback's rules checked directly, then whole playback through SDL's
// "disk" driver, which writes every buffer it plays to a file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/OsLayer.h"
#include "media/AudioRndSDL.h"
#include "media/LibSDL.h"
#include "support/TempDir.h"
#include "core/Result.h"

namespace {

using velmo_test::ReadFileText;
using velmo_test::TempDir;

// SDL reads the driver name once, when audio is first initialised; the file
// and the pace are read whenever a device opens.
void UseDiskDriver(const std::string& file, const char* delayMs = nullptr) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  if (delayMs)
    setenv("SDL_DISKAUDIODELAY", delayMs, 1);
  else
    unsetenv("SDL_DISKAUDIODELAY");
}

// Gives the tests the renderer lock and the lists.
class TestRnd : public CAudioRndSDL {
 public:
  TestRnd() : CAudioRndSDL(nullptr) {}
  void SetRate(int32_t rate) { m_nSampleRate = rate; }
  int32_t Queued() { return m_lstQueue.GetCount(); }
  qorAudioData* Head() { return m_lstQueue.GetHead(); }
  qorAudioData* Tail() { return m_lstQueue.GetTail(); }
  int32_t Fill(uint8_t* stream, int32_t len) {
    CAutoLock lock(&m_lock);
    return FillStream(stream, len);
  }
};

// A float planar stereo buffer of `frames` frames.
std::vector<float> Planar(int frames, float (*left)(int), float (*right)(int)) {
  std::vector<float> buf(frames * 2);
  for (int k = 0; k < frames; k++) {
    buf[k] = left(k);
    buf[frames + k] = right(k);
  }
  return buf;
}

float Ramp(int k) { return (float)((k % 2000) + 1) / 2001.0f; }
float NegRamp(int k) { return -Ramp(k) * 0.5f; }
float Half(int) { return 0.25f; }

// What the conversion must give, computed independently of the output.
int16_t Expected(float v) {
  double s = std::trunc((double)(v * 32767.0f));
  if (s > 32767) s = 32767;
  if (s < -32767) s = -32767;
  return (int16_t)s;
}

TEST(AudioRndSdlConvert, ValuesAreScaledTruncatedAndClamped) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{1.5f, 32767},   {-1.5f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {1.0f, 32767},
               {-1.0f, -32767}, {0.0f, 0},       {1e-6f, 0},    {NAN, 0},        {-INFINITY, -32767}};
  const int n = sizeof(cases) / sizeof(cases[0]);
  // Left carries the cases, right the same values negated.
  std::unique_ptr<float[]> buf(new float[n * 2]);
  for (int k = 0; k < n; k++) {
    buf[k] = cases[k].in;
    buf[n + k] = -cases[k].in;
  }
  ASSERT_EQ(CBaseAudioRnd::ConvertFloatToS16(buf.get(), n * 8), n * 4);
  const int16_t* s = reinterpret_cast<const int16_t*>(buf.get());
  for (int k = 0; k < n; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(s[2 * k], cases[k].out);
    EXPECT_EQ(s[2 * k + 1], std::isnan(cases[k].in) ? 0 : -cases[k].out);
  }
}

TEST(AudioRndSdlConvert, OnlyWholeFramesAreRead) {
  // 3 frames plus 4 stray bytes, in a buffer of exactly that size: nothing
  // past the end may be touched.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[28]);
  float v[7] = {0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 9.0f};
  memcpy(buf.get(), v, 28);
  EXPECT_EQ(CBaseAudioRnd::ConvertFloatToS16(buf.get(), 28), 12);
  const int16_t* s = reinterpret_cast<const int16_t*>(buf.get());
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(s[2 * k], 16383);
    EXPECT_EQ(s[2 * k + 1], -16383);
  }
  EXPECT_EQ(CBaseAudioRnd::ConvertFloatToS16(buf.get(), 7), 0);
  EXPECT_EQ(CBaseAudioRnd::ConvertFloatToS16(nullptr, 64), 0);
}

class AudioRndSdlQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDiskDriver(dir_.file("unused.raw"));
    rnd_.reset(new TestRnd());
    rnd_->AllocBlocks(5);  // what Open makes, without a device
  }
  int32_t WriteFloats(int32_t floatBytes, int64_t time) {
    std::vector<float> buf = Planar(floatBytes / 8, Ramp, NegRamp);
    return rnd_->Write(buf.data(), floatBytes, time);
  }
  TempDir dir_;
  std::unique_ptr<TestRnd> rnd_;
};

TEST_F(AudioRndSdlQueue, SmallWritesShareABlockAndLargeOnesTakeNewBlocks) {
  // 8192 float bytes become 4096: two of them do not fit one 8192-byte block.
  EXPECT_EQ(WriteFloats(8192, 100), 0);
  EXPECT_EQ(WriteFloats(8192, 200), 0);
  EXPECT_EQ(rnd_->Queued(), 2);
  EXPECT_EQ(rnd_->GetFreeBlocks(), 3);
  EXPECT_EQ(rnd_->Head()->time, 100);
  EXPECT_EQ(rnd_->Tail()->time, 200);
  EXPECT_EQ(rnd_->Head()->capacity, 8192);

  rnd_->Reset();
  // Three writes of 2000 converted bytes share one block, timed by the first.
  for (int i = 0; i < 3; i++) EXPECT_EQ(WriteFloats(4000, 300 + i), 0);
  EXPECT_EQ(rnd_->Queued(), 1);
  EXPECT_EQ(rnd_->GetQueuedBytes(), 6000);
  EXPECT_EQ(rnd_->Head()->time, 300);

  // A write larger than a block's buffer grows it.
  EXPECT_EQ(WriteFloats(40000, 400), 0);
  EXPECT_EQ(rnd_->Tail()->used, 20000);
  EXPECT_GE(rnd_->Tail()->capacity, 20000);
}

TEST_F(AudioRndSdlQueue, FullQueueTakesNothingAndLeavesTheBufferIntact) {
  for (int i = 0; i < 5; i++) ASSERT_EQ(WriteFloats(8192, 10 * (i + 1)), 0);
  EXPECT_EQ(rnd_->GetFreeBlocks(), 0);
  std::vector<float> buf = Planar(1024, Half, Half);
  std::vector<float> copy = buf;
  EXPECT_EQ(rnd_->Write(buf.data(), 8192, 60), qor::kAgain);
  EXPECT_EQ(rnd_->GetQueuedBytes(), 5 * 4096);
  // Not converted: the caller can write the same samples again later.
  EXPECT_EQ(memcmp(buf.data(), copy.data(), 8192), 0);
  EXPECT_EQ(rnd_->QueueBlock(buf.data(), 16, 70), qor::kAgain);
}

TEST_F(AudioRndSdlQueue, EmptyWriteOnlyQueuesATimeWhenTheLastBlockIsFull) {
  // Empty queue: an empty block carrying the time.
  EXPECT_EQ(rnd_->Write(nullptr, 0, 500), 0);
  EXPECT_EQ(rnd_->Queued(), 1);
  EXPECT_EQ(rnd_->Head()->used, 0);
  EXPECT_EQ(rnd_->Head()->time, 500);
  // A last block with room: nothing changes.
  EXPECT_EQ(WriteFloats(8192, 600), 0);
  ASSERT_EQ(rnd_->Queued(), 2);
  EXPECT_EQ(rnd_->Write(nullptr, 0, 700), 0);
  EXPECT_EQ(rnd_->Queued(), 2);
  EXPECT_EQ(rnd_->Tail()->used, 4096);
  // A negative count or a null buffer with samples is refused.
  EXPECT_EQ(rnd_->Write(nullptr, 64, 800), qor::kErrArg);
  std::vector<float> buf(8);
  EXPECT_EQ(rnd_->Write(buf.data(), -8, 800), qor::kErrArg);
}

TEST_F(AudioRndSdlQueue, CallbackPlaysSilenceUntilAWholeBufferIsQueued) {
  for (int i = 0; i < 3; i++) ASSERT_EQ(WriteFloats(8192, 1000 + i), 0);
  std::vector<uint8_t> stream(16384, 0xAA);
  EXPECT_EQ(rnd_->Fill(stream.data(), 16384), qor::kAgain);
  EXPECT_EQ(std::count(stream.begin(), stream.end(), 0), 16384);
  EXPECT_EQ(rnd_->GetQueuedBytes(), 12288);
  EXPECT_EQ(rnd_->GetPosition(), 0);
  EXPECT_EQ(rnd_->Fill(stream.data(), 0), 0);
}

TEST_F(AudioRndSdlQueue, CallbackConsumesWholeBlocksInOrderAndSetsTheClock) {
  std::vector<int16_t> expected;
  for (int i = 0; i < 5; i++) {
    std::vector<float> buf = Planar(1024, Ramp, NegRamp);
    for (int k = 0; k < 1024; k++) {
      expected.push_back(Expected(buf[k]));
      expected.push_back(Expected(buf[1024 + k]));
    }
    ASSERT_EQ(rnd_->Write(buf.data(), 8192, 2000 + 100 * i), 0);
  }
  ASSERT_EQ(rnd_->GetQueuedBytes(), 20480);
  std::vector<int16_t> stream(8192);
  EXPECT_EQ(rnd_->Fill(reinterpret_cast<uint8_t*>(stream.data()), 16384), 0);
  EXPECT_EQ(memcmp(stream.data(), expected.data(), 16384), 0);
  EXPECT_EQ(rnd_->Queued(), 1);
  EXPECT_EQ(rnd_->GetFreeBlocks(), 4);
  EXPECT_EQ(rnd_->Head()->time, 2400);

  // The clock runs from the first block's time; paused it holds exactly.
  int64_t pos = rnd_->GetPosition();
  EXPECT_GE(pos, 2000);
  EXPECT_LT(pos, 2000 + 60000);
  rnd_->Pause();
  EXPECT_EQ(rnd_->GetPosition(), 2000);
  // Paused: silence, nothing consumed.
  std::vector<uint8_t> silent(4096, 0xAA);
  EXPECT_EQ(rnd_->Fill(silent.data(), 4096), qor::kAgain);
  EXPECT_EQ(std::count(silent.begin(), silent.end(), 0), 4096);
  EXPECT_EQ(rnd_->GetQueuedBytes(), 4096);
  rnd_->Resume();
  EXPECT_GE(rnd_->GetPosition(), 2000);
}

TEST_F(AudioRndSdlQueue, PartlyConsumedBlockKeepsItsRestAndItsTime) {
  rnd_->SetRate(48000);                                  // 192000 bytes a second once converted
  std::vector<float> buf = Planar(4096, Ramp, NegRamp);  // 16384 bytes once converted
  std::vector<int16_t> expected;
  for (int k = 0; k < 4096; k++) {
    expected.push_back(Expected(buf[k]));
    expected.push_back(Expected(buf[4096 + k]));
  }
  ASSERT_EQ(rnd_->Write(buf.data(), 32768, 3000), 0);
  std::vector<int16_t> stream(4800);
  ASSERT_EQ(rnd_->Fill(reinterpret_cast<uint8_t*>(stream.data()), 9600), 0);
  EXPECT_EQ(memcmp(stream.data(), expected.data(), 9600), 0);
  EXPECT_EQ(rnd_->Head()->used, 16384 - 9600);
  // 9600 bytes are 50 ms: the rest starts 50 ms later.
  EXPECT_EQ(rnd_->Head()->time, 3050);
  // The rest moved to the start of the block's buffer.
  EXPECT_EQ(memcmp(rnd_->Head()->data, expected.data() + 4800, 16384 - 9600), 0);

  rnd_->Pause();
  ASSERT_EQ(rnd_->GetPosition(), 3000);
  rnd_->Resume();
  ASSERT_EQ(rnd_->Fill(reinterpret_cast<uint8_t*>(stream.data()), 4800), 0);
  rnd_->Pause();
  EXPECT_EQ(rnd_->GetPosition(), 3050);
  EXPECT_EQ(memcmp(stream.data(), expected.data() + 4800, 4800), 0);
  EXPECT_EQ(rnd_->Head()->time, 3075);

  // A block without a time stays without one.
  rnd_->Resume();
  rnd_->Reset();
  ASSERT_EQ(rnd_->Write(buf.data(), 0, 0), 0);
  std::vector<float> more = Planar(4096, Ramp, NegRamp);
  ASSERT_EQ(rnd_->Write(more.data(), 32768, 0), 0);
  ASSERT_EQ(rnd_->Fill(reinterpret_cast<uint8_t*>(stream.data()), 4800), 0);
  EXPECT_EQ(rnd_->Head()->time, -1);
  EXPECT_EQ(rnd_->GetPosition(), 0);

  rnd_->Reset();
  EXPECT_EQ(rnd_->GetPosition(), 0);
  EXPECT_EQ(rnd_->Queued(), 0);
  EXPECT_EQ(rnd_->GetFreeBlocks(), 5);
}

// ---- Playback through SDL's disk driver ---------------------------------------

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::string raw = ReadFileText(path);
  std::vector<int16_t> s(raw.size() / 2);
  memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

// Stereo frames of 16-bit samples without the frames where both channels
// are silent.
std::vector<int16_t> DropSilentFrames(const std::vector<int16_t>& s) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    if (s[i] == 0 && s[i + 1] == 0) continue;
    out.push_back(s[i]);
    out.push_back(s[i + 1]);
  }
  return out;
}

TEST(AudioRndSdlDisk, PlaysExactlyWhatWasQueuedAndTheClockFollows) {
  TempDir dir;
  const std::string file = dir.file("play.raw");
  UseDiskDriver(file);
  std::unique_ptr<CAudioRndSDL> rnd(new CAudioRndSDL(nullptr));
  ASSERT_EQ(rnd->Open(48000, 2), 0) << SdlLastError();
  EXPECT_NE(rnd->GetDevice(), 0u);

  // 24576 frames (0.512 s) in blocks of 2048 frames, then silence to push
  // the tail through the callback's hold-back.
  const int kBlockFrames = 2048, kBlocks = 12;
  std::vector<int16_t> expected;
  int64_t lastTime = 0;
  int32_t maxPosition = 0;
  for (int b = 0; b < kBlocks + 3; b++) {
    std::vector<float> buf = b < kBlocks ? Planar(kBlockFrames, Ramp, NegRamp) : std::vector<float>(kBlockFrames * 2);
    if (b < kBlocks) {
      for (int k = 0; k < kBlockFrames; k++) {
        expected.push_back(Expected(buf[k]));
        expected.push_back(Expected(buf[kBlockFrames + k]));
      }
    }
    int64_t time = 1 + (int64_t)b * kBlockFrames * 1000 / 48000;
    lastTime = time;
    int32_t r;
    while ((r = rnd->Write(buf.data(), kBlockFrames * 8, time)) == qor::kAgain) {
      TimeSleepUs(5000);
      maxPosition = std::max<int32_t>(maxPosition, (int32_t)rnd->GetPosition());
    }
    ASSERT_EQ(r, 0);
  }
  // Wait until the callback has taken everything but the last silence.
  for (int i = 0; i < 400 && rnd->GetQueuedBytes() >= 16384; i++) TimeSleepUs(10000);
  TimeSleepUs(200000);
  int64_t position = rnd->GetPosition();
  EXPECT_EQ(rnd->Close(), 0);
  EXPECT_EQ(rnd->GetDevice(), 0u);

  // The clock reached the blocks that were played and never ran wild.
  EXPECT_GE(position, (int64_t)kBlocks * kBlockFrames * 1000 / 48000 - 100);
  EXPECT_LE(maxPosition, lastTime + 2000);

  std::vector<int16_t> played = ReadSamples(file);
  // Whole callbacks: the driver writes 4096 frames at a time.
  EXPECT_EQ(played.size() % (4096 * 2), 0u);
  // A busy machine may starve the device between two writes; the callback
  // then plays silent frames in between. Every queued frame must still come
  // out once and in order, so silent frames are left out on both sides.
  played = DropSilentFrames(played);
  expected = DropSilentFrames(expected);
  ASSERT_FALSE(played.empty()) << "nothing but silence was played";
  ASSERT_GE(played.size(), expected.size());
  EXPECT_EQ(memcmp(played.data(), expected.data(), expected.size() * 2), 0);
}

TEST(AudioRndSdlDisk, StarvedDevicePlaysSilenceAndKeepsTheQueue) {
  TempDir dir;
  const std::string file = dir.file("starved.raw");
  UseDiskDriver(file);
  std::unique_ptr<TestRnd> rnd(new TestRnd());
  ASSERT_EQ(rnd->Open(48000, 2), 0);
  std::vector<float> buf = Planar(1024, Half, Half);
  ASSERT_EQ(rnd->Write(buf.data(), 8192, 10), 0);
  // Wait for a few callbacks to have been written.
  for (int i = 0; i < 300 && ReadFileText(file).size() < 3 * 16384; i++) TimeSleepUs(10000);
  EXPECT_EQ(rnd->GetQueuedBytes(), 4096);
  EXPECT_EQ(rnd->GetPosition(), 0);
  rnd->Close();
  std::string raw = ReadFileText(file);
  ASSERT_GE(raw.size(), 3u * 16384);
  EXPECT_EQ((size_t)std::count(raw.begin(), raw.end(), 0), raw.size());
}

TEST(AudioRndSdlDisk, SameFormatKeepsTheQueueAndAnotherFormatReplacesTheDevice) {
  TempDir dir;
  UseDiskDriver(dir.file("formats.raw"));
  std::unique_ptr<TestRnd> rnd(new TestRnd());
  ASSERT_EQ(rnd->Open(48000, 2), 0);
  uint32_t first = rnd->GetDevice();
  std::vector<float> buf = Planar(1024, Half, Half);
  ASSERT_EQ(rnd->Write(buf.data(), 8192, 10), 0);
  ASSERT_EQ(rnd->Open(48000, 2), 0);
  EXPECT_EQ(rnd->GetDevice(), first);
  EXPECT_EQ(rnd->GetQueuedBytes(), 4096);

  ASSERT_EQ(rnd->Open(44100, 1), 0);
  EXPECT_NE(rnd->GetDevice(), 0u);
  EXPECT_EQ(rnd->GetQueuedBytes(), 0);
  EXPECT_EQ(rnd->GetFreeBlocks(), 5);
  EXPECT_EQ(rnd->GetSampleRate(), 44100);
  // Deleted while its device runs: the device is closed before the object
  // goes (the sanitizer reports a callback into freed memory otherwise).
}

// Lets another thread hold the renderer lock, the way a writer does, so that
// a callback is waiting for it (inside SDL's own device lock) when Close or a
// change of format comes.
class BusyRnd : public CAudioRndSDL {
 public:
  BusyRnd() : CAudioRndSDL(nullptr) {}
  void HoldLock(int ms) {
    CAutoLock lock(&m_lock);
    TimeSleepUs(ms * 1000);
  }
};

TEST(AudioRndSdlDisk, CloseAndReopenNeverWaitOnAWaitingCallback) {
  TempDir dir;
  // The disk driver without its pause between buffers: callbacks back to back.
  UseDiskDriver(dir.file("busy.raw"), "0");
  std::unique_ptr<BusyRnd> rnd(new BusyRnd());
  auto cycles = std::async(std::launch::async, [&] {
    for (int i = 0; i < 12; i++) {
      if (rnd->Open(i % 2 ? 44100 : 48000, 2) != 0) return false;
      std::thread holder([&] { rnd->HoldLock(30); });
      TimeSleepUs(10000);  // the callback now waits for the lock
      bool ok = (i % 3 == 0) ? rnd->Close() == 0 : rnd->Open(i % 2 ? 48000 : 44100, 2) == 0;
      holder.join();
      if (!ok) return false;
    }
    rnd->Close();
    return true;
  });
  // A deadlock never finishes; a generous limit turns it into a failure.
  if (cycles.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    fprintf(stderr, "Close or Open is stuck on the device callback\n");
    std::abort();
  }
  EXPECT_TRUE(cycles.get());
}

// ---- Without the SDL library ----------------------------------------------------

TEST(AudioRndSdlMissing, EveryShimFallsBackAndOpenFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, so that the binding is made with a library that does
  // not exist.
  EXPECT_EXIT(
      {
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
          if (!ok) {
            fprintf(stderr, "failed: %s\n", what);
            failures++;
          }
        };
        check(SdlSetLibraryName("libvelmo-no-such-sdl.so.0") == 0, "set name");
        check(SdlDeviceCount(0) == -1, "count before init");
        {
          CAudioRndSDL rnd(nullptr);
          check(SdlSetLibraryName("libSDL2-2.0.so.0") == qor::kErrState, "name fixed after init");
          check(rnd.Open(48000, 2) == qor::kErrFailed, "open fails");
          check(rnd.GetFreeBlocks() == 5, "blocks stay allocated");
          check(rnd.Close() == 0, "close");
        }
        check(SdlInit(16) == 0, "later init");
        check(SdlDeviceCount(0) == -1, "device count");
        check(SdlDeviceName(0, 0) == nullptr, "device name");
        check(SdlLastError() == nullptr, "last error");
        qorSdlAudioSpec spec = {};
        check(SdlOpenDevice(nullptr, 1, &spec, nullptr, 0) == 0, "open device");
        SdlPauseDevice(1, 0);
        SdlCloseDevice(1);
        char buf[16];
        check(SdlDequeue(1, buf, sizeof(buf)) == 0, "dequeue");
        memset(buf, 0, sizeof(buf));
        check(SdlMemSet(buf, 0x5A, 10) == buf && buf[9] == 0x5A && buf[10] == 0, "memset");
        fflush(stderr);
        _exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AudioRndSdlMissing, LibraryNameSettingRefusesBadNames) {
  EXPECT_EQ(SdlSetLibraryName(nullptr), qor::kErrArg);
  EXPECT_EQ(SdlSetLibraryName(""), qor::kErrArg);
  std::string longName(300, 'x');
  EXPECT_EQ(SdlSetLibraryName(longName.c_str()), qor::kErrArg);
}

}  // namespace
