// The fallback audio output over ALSA, on ALSA's "null" device (which takes
// every block at once): format and block sizes, the block filling rules, the
// played position from block-done notifications, back-pressure, and the
// fallback from an SDL output that cannot open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "media/AudioRndSDL.h"
#include "media/WaveOutRnd.h"
#include "core/Result.h"

namespace {

// No SDL audio in this program: its driver does not exist.
const bool g_noSdl = setenv("SDL_AUDIODRIVER", "velmo_no_such_driver", 1) == 0;

// Records what reaches the device: each finished block's time and bytes.
class TestWave : public CWaveOutRnd {
 public:
  TestWave() : CWaveOutRnd(nullptr) {}
  bool OnBlockDone(qorWaveBlock* block) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      times.push_back(static_cast<qorWaveBlockInfo*>(block->user)->time);
      lengths.push_back(block->bufferLength);
      bytes.insert(bytes.end(), block->data, block->data + block->bufferLength);
    }
    return CWaveOutRnd::OnBlockDone(block);
  }
  int64_t BaseTick() const { return m_llBaseTick.load(); }
  int64_t BaseTime() const { return m_llBaseTime.load(); }
  size_t DoneCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return times.size();
  }
  bool WaitIdle() {
    for (int i = 0; i < 500; i++) {
      if (GetFreeBlocks() == 3) return true;
      TimeSleepUs(2000);
    }
    return false;
  }

  std::mutex mutex;
  std::vector<int64_t> times;
  std::vector<uint32_t> lengths;
  std::vector<uint8_t> bytes;
};

// Float planar stereo of `frames` frames, a distinct value per sample.
std::vector<float> Samples(int frames, int seed) {
  std::vector<float> buf(frames * 2);
  for (int k = 0; k < frames; k++) {
    buf[k] = (float)(((seed + k) % 3000) + 1) / 3001.0f;
    buf[frames + k] = -buf[k] / 2;
  }
  return buf;
}

// The 16-bit interleaved bytes the device must receive for those samples.
std::vector<uint8_t> Converted(const std::vector<float>& buf) {
  std::vector<float> copy = buf;
  int32_t n = CBaseAudioRnd::ConvertFloatToS16(copy.data(), (int32_t)copy.size() * 4);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(copy.data());
  return std::vector<uint8_t>(p, p + n);
}

class WaveOutNull : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CWaveOutRnd::SetDeviceName("null"), 0); }
  void TearDown() override { CWaveOutRnd::SetDeviceName("default"); }
};

TEST_F(WaveOutNull, FormatAndBlockSizeFollowTheRequestedFormat) {
  struct Case {
    int32_t rate, channels;
    uint32_t outRate;
    uint16_t outChannels;
    uint32_t blockSize;
  } cases[] = {
      {48000, 2, 48000, 2, 19200}, {44100, 2, 44100, 2, 17640}, {8000, 1, 8000, 1, 1600},
      {11025, 1, 11025, 1, 2206},  {7000, 2, 8000, 2, 3200},    {23000, 1, 24000, 1, 4800},
      {44000, 2, 44100, 2, 17640}, {96000, 2, 96000, 2, 38400}, {48000, 0, 48000, 1, 9600},
      {48000, 6, 48000, 2, 19200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x " << c.channels);
    CWaveOutRnd out(nullptr);
    ASSERT_EQ(out.Open(c.rate, c.channels), 0);
    EXPECT_EQ(out.GetFormat().formatTag, 1);
    EXPECT_EQ(out.GetFormat().bitsPerSample, 16);
    EXPECT_EQ(out.GetFormat().samplesPerSec, c.outRate);
    EXPECT_EQ(out.GetFormat().channels, c.outChannels);
    EXPECT_EQ(out.GetFormat().blockAlign, c.outChannels * 2);
    EXPECT_EQ(out.GetFormat().avgBytesPerSec, c.outRate * c.outChannels * 2);
    EXPECT_EQ(out.GetBlockSize(), c.blockSize);
    EXPECT_EQ(out.GetFreeBlocks(), 3);
  }
}

TEST_F(WaveOutNull, BlocksFillInOrderAndTakeTheTimeOfTheirFirstWrite) {
  TestWave out;
  ASSERT_EQ(out.Open(48000, 2), 0);
  ASSERT_EQ(out.Pause(), 0);  // blocks handed over stay at the device
  std::vector<uint8_t> expected;
  auto write = [&](int i) {
    std::vector<float> buf = Samples(1024, i * 1024);
    std::vector<uint8_t> conv = Converted(buf);
    expected.insert(expected.end(), conv.begin(), conv.end());
    return out.Write(buf.data(), 8192, 1000 * i);
  };
  for (int i = 1; i <= 4; i++) ASSERT_EQ(write(i), 0);
  EXPECT_EQ(out.GetFreeBlocks(), 3);
  EXPECT_EQ(out.GetPendingBytes(), 0);
  // The fifth fills the first block (16384 + 2816) and keeps 1280 bytes.
  ASSERT_EQ(write(5), 0);
  EXPECT_EQ(out.GetFreeBlocks(), 2);
  EXPECT_EQ(out.GetPendingBytes(), 1280);
  // They open the next block on the sixth write, which times it.
  ASSERT_EQ(write(6), 0);
  EXPECT_EQ(out.GetPendingBytes(), 0);
  for (int i = 7; i <= 10; i++) ASSERT_EQ(write(i), 0);
  EXPECT_EQ(out.GetFreeBlocks(), 1);
  EXPECT_EQ(out.DoneCount(), 0u);

  ASSERT_EQ(out.Resume(), 0);
  ASSERT_TRUE(out.WaitIdle());
  std::lock_guard<std::mutex> lock(out.mutex);
  ASSERT_EQ(out.times.size(), 2u);
  EXPECT_EQ(out.times[0], 1000);
  EXPECT_EQ(out.times[1], 6000);
  EXPECT_EQ(out.lengths[0], 19200u);
  EXPECT_EQ(out.lengths[1], 19200u);
  ASSERT_LE(out.bytes.size(), expected.size());
  EXPECT_EQ(memcmp(out.bytes.data(), expected.data(), out.bytes.size()), 0);
  // The position runs from the end of the last finished block.
  EXPECT_EQ(out.BaseTime(), 6100);
  EXPECT_GE(out.GetPosition(), 6100);
}

TEST_F(WaveOutNull, WriteOfExactlyTheRoomLeftHandsTheBlockOver) {
  TestWave out;
  ASSERT_EQ(out.Open(48000, 2), 0);
  ASSERT_EQ(out.Pause(), 0);
  for (int i = 0; i < 4; i++) {
    std::vector<float> buf = Samples(1200, i);  // 4800 bytes once converted
    ASSERT_EQ(out.Write(buf.data(), 9600, 100 + i), 0);
  }
  EXPECT_EQ(out.GetFreeBlocks(), 2);
  EXPECT_EQ(out.GetPendingBytes(), 0);
}

TEST_F(WaveOutNull, EverySampleReachesTheDeviceOnceAndInOrder) {
  TestWave out;
  ASSERT_EQ(out.Open(48000, 2), 0);
  // Writes smaller than, equal to and much larger than a block (4800 frames).
  const int sizes[] = {100, 4800, 30000, 1, 9999, 4096, 20000, 777};
  std::vector<uint8_t> expected;
  int64_t time = 1;
  int seed = 0;
  for (int round = 0; round < 3; round++) {
    for (int frames : sizes) {
      std::vector<float> buf = Samples(frames, seed);
      seed += frames;
      std::vector<uint8_t> conv = Converted(buf);
      int32_t r;
      int tries = 0;
      // Nothing taken: the same (still float) buffer goes again.
      while ((r = out.Write(buf.data(), frames * 8, time)) == qor::kAgain) ASSERT_LT(++tries, 2000);
      ASSERT_EQ(r, 0);
      expected.insert(expected.end(), conv.begin(), conv.end());
      time += frames * 1000 / 48000;
    }
  }
  // Silence pushes the last partly filled block out.
  std::vector<float> silence(9600 * 2);
  while (out.Write(silence.data(), 9600 * 8, time) == qor::kAgain) {
  }
  ASSERT_TRUE(out.WaitIdle());
  std::lock_guard<std::mutex> lock(out.mutex);
  ASSERT_GE(out.bytes.size(), expected.size());
  EXPECT_EQ(memcmp(out.bytes.data(), expected.data(), expected.size()), 0);
  for (uint32_t len : out.lengths) EXPECT_EQ(len, 19200u);
  // Block times never go backwards.
  for (size_t i = 1; i < out.times.size(); i++) EXPECT_GE(out.times[i], out.times[i - 1]);
}

TEST_F(WaveOutNull, FullDeviceTakesNothingAndEmptyWritesRestartTheClock) {
  TestWave out;
  ASSERT_EQ(out.Open(48000, 2), 0);
  ASSERT_EQ(out.Pause(), 0);
  std::vector<float> big = Samples(4800 * 3, 0);
  ASSERT_EQ(out.Write(big.data(), 4800 * 3 * 8, 500), 0);
  EXPECT_EQ(out.GetFreeBlocks(), 0);
  std::vector<float> buf = Samples(1024, 7);
  std::vector<float> copy = buf;
  EXPECT_EQ(out.Write(buf.data(), 8192, 900), qor::kAgain);
  EXPECT_EQ(memcmp(buf.data(), copy.data(), 8192), 0);

  // Reset on a paused output restarts the device and lets the blocks out.
  EXPECT_EQ(out.Reset(), 0);
  EXPECT_EQ(out.GetFreeBlocks(), 3);
  EXPECT_EQ(out.DoneCount(), 3u);
  EXPECT_EQ(out.GetPosition(), 0);

  std::vector<float> one = Samples(4800, 3);
  ASSERT_EQ(out.Write(one.data(), 4800 * 8, 2000), 0);
  ASSERT_TRUE(out.WaitIdle());
  EXPECT_EQ(out.BaseTime(), 2100);
  int64_t tickBefore = out.BaseTick();
  TimeSleepUs(20000);
  EXPECT_EQ(out.Write(nullptr, 0, 0), qor::kErrArg);
  EXPECT_EQ(out.Write(one.data(), 4, 0), qor::kErrArg);
  EXPECT_EQ(out.BaseTime(), 2100);
  EXPECT_GT(out.BaseTick(), tickBefore);
  // Pause does not hold the position of this output.
  EXPECT_EQ(out.Pause(), 0);
  EXPECT_GE(out.GetPosition(), 2100);
}

TEST_F(WaveOutNull, OpenSameFormatKeepsTheDeviceAndCloseTwiceIsHarmless) {
  TestWave out;
  ASSERT_EQ(out.Open(44100, 2), 0);
  std::vector<float> buf = Samples(2000, 0);
  ASSERT_EQ(out.Write(buf.data(), 16000, 10), 0);
  EXPECT_EQ(out.GetPendingBytes(), 0);
  ASSERT_EQ(out.Open(44100, 2), 0);  // only a reset: the filling block is dropped
  EXPECT_TRUE(out.IsDeviceOpen());
  EXPECT_EQ(out.GetFreeBlocks(), 3);
  ASSERT_EQ(out.Open(48000, 1), 0);  // another format: a new device
  EXPECT_EQ(out.GetFormat().channels, 1);
  EXPECT_EQ(out.GetBlockSize(), 9600u);
  EXPECT_EQ(out.Close(), 0);
  EXPECT_FALSE(out.IsDeviceOpen());
  EXPECT_EQ(out.Close(), 0);
  EXPECT_EQ(out.GetFreeBlocks(), 3);
}

TEST(WaveOutMissing, UnopenableDeviceRefusesEverything) {
  ASSERT_EQ(CWaveOutRnd::SetDeviceName("velmo_no_such_pcm"), 0);
  CWaveOutRnd out(nullptr);
  EXPECT_EQ(out.Open(48000, 2), qor::kErrState);
  EXPECT_FALSE(out.IsDeviceOpen());
  EXPECT_EQ(out.GetFreeBlocks(), 3);
  std::vector<float> buf = Samples(1024, 0);
  std::vector<float> copy = buf;
  EXPECT_EQ(out.Write(buf.data(), 8192, 10), qor::kAgain);
  EXPECT_EQ(memcmp(buf.data(), copy.data(), 8192), 0);
  EXPECT_EQ(out.Pause(), qor::kErrState);
  EXPECT_EQ(out.Resume(), qor::kErrState);
  EXPECT_EQ(out.GetPosition(), 0);
  // The same format again tries the device again.
  EXPECT_EQ(out.Open(48000, 2), qor::kErrState);
  EXPECT_EQ(out.Close(), 0);
  EXPECT_EQ(CWaveOutRnd::SetDeviceName("default"), 0);
}

TEST(WaveOutMissing, DeviceNameSettingRefusesBadNames) {
  EXPECT_EQ(CWaveOutRnd::SetDeviceName(nullptr), qor::kErrArg);
  EXPECT_EQ(CWaveOutRnd::SetDeviceName(""), qor::kErrArg);
  std::string longName(64, 'x');
  EXPECT_EQ(CWaveOutRnd::SetDeviceName(longName.c_str()), qor::kErrArg);
  char name[8];
  CWaveOutRnd::GetDeviceName(name, sizeof(name));
  EXPECT_STREQ(name, "default");
}

TEST_F(WaveOutNull, FallbackWhenSdlAudioDoesNotOpen) {
  ASSERT_TRUE(g_noSdl);
  std::unique_ptr<CBaseAudioRnd> out(new CAudioRndSDL(nullptr));
  ASSERT_EQ(out->Open(48000, 2), qor::kErrFailed);
  out.reset(new CWaveOutRnd(nullptr));
  ASSERT_EQ(out->Open(48000, 2), 0);
  ASSERT_EQ(out->Resume(), 0);
  // Half a second in blocks of 2048 frames, written while blocks are free.
  int64_t lastTime = 0;
  for (int b = 0; b < 12; b++) {
    std::vector<float> buf = Samples(2048, b);
    lastTime = 1 + b * 2048 * 1000 / 48000;
    int32_t r;
    while ((r = out->Write(buf.data(), 2048 * 8, lastTime)) == qor::kAgain) {
    }
    ASSERT_EQ(r, 0);
  }
  for (int i = 0; i < 500 && out->GetFreeBlocks() < 3; i++) TimeSleepUs(2000);
  EXPECT_EQ(out->GetFreeBlocks(), 3);
  // Five whole blocks of 100 ms have finished, the last one timed above 300 ms.
  EXPECT_GE(out->GetPosition(), 400);
  EXPECT_EQ(out->Close(), 0);
}

}  // namespace
