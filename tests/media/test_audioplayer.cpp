// The stand-alone audio file player: generated FLAC and MP3 files played
// through SDL's "disk" driver (which writes what it plays to a file) and
// compared with ffmpeg's own decode; pause, seek and stop; and playback
// through the waveOut fallback on ALSA's "null" device when SDL audio does
// not open.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "media/AudioPlayer.h"
#include "media/AudioRndSDL.h"
#include "media/WaveOutRnd.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "core/Result.h"

namespace {

using velmo_test::MakeMedia;
using velmo_test::ReadFileText;
using velmo_test::RunProgram;
using velmo_test::TempDir;

// SDL reads its driver when audio is first initialised (by the first
// player); the output file whenever a device opens.
const bool g_disk = setenv("SDL_AUDIODRIVER", "disk", 1) == 0;

const int64_t kTailSilenceBytes = 8192 * 8;

// One second of a tone at 44.1 kHz stereo: FLAC frames of 4608 samples,
// more than 4096 once resampled to 48 kHz.
std::string Flac44k() {
  return MakeMedia("player_437_44k.flac", {"-f", "lavfi", "-i", "sine=frequency=437:sample_rate=44100:duration=1",
                                           "-ac", "2", "-c:a", "flac"});
}

// One second of a tone at 16 kHz mono MP3.
std::string Mp316kMono() {
  return MakeMedia("player_437_16k_mono.mp3", {"-f", "lavfi", "-i", "sine=frequency=437:sample_rate=16000:duration=1",
                                               "-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k"});
}

// Sample frames of the file as ffmpeg decodes it at 48 kHz.
int64_t OracleFrames48k(const std::string& media, const TempDir& dir) {
  std::string out = dir.file("oracle.s16");
  int rc = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", media, "-ar", "48000",
                       "-ac", "2", "-f", "s16le", out});
  EXPECT_EQ(rc, 0);
  return (int64_t)ReadFileText(out).size() / 4;
}

struct Played {
  int64_t sounding = 0;  // frames with a sample other than 0
  bool channelsEqual = true;
};

Played Analyse(const std::string& file) {
  std::string raw = ReadFileText(file);
  const int16_t* s = reinterpret_cast<const int16_t*>(raw.data());
  int64_t frames = (int64_t)raw.size() / 4;
  Played p;
  for (int64_t i = 0; i < frames; i++) {
    if (s[2 * i] == 0 && s[2 * i + 1] == 0) continue;
    p.sounding++;
    if (s[2 * i] != s[2 * i + 1]) p.channelsEqual = false;
  }
  return p;
}

bool WaitEnded(CAudioPlayer* player) {
  for (int i = 0; i < 1500 && !player->IsEnded(); i++) TimeSleepUs(10000);
  return player->IsEnded();
}

// Waits until the SDL output has played everything but the tail silence.
void WaitPlayedOut(CAudioPlayer* player) {
  CAudioRndSDL* sdl = dynamic_cast<CAudioRndSDL*>(player->GetOutput());
  ASSERT_NE(sdl, nullptr);
  for (int i = 0; i < 500 && sdl->GetQueuedBytes() >= 16384; i++) TimeSleepUs(10000);
  TimeSleepUs(250000);  // the driver writes a buffer after the callback returns
}

TEST(AudioPlayer, RefusesMissingFilesAndCallsBeforePlay) {
  ASSERT_TRUE(g_disk);
  TempDir dir;
  CAudioPlayer player(nullptr);
  EXPECT_EQ(player.Open(dir.file("missing.flac").c_str()), qor::kErrFailed);
  EXPECT_EQ(player.Open(nullptr), qor::kErrFailed);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("empty.mp3"), ""));
  EXPECT_EQ(player.Open(dir.file("empty.mp3").c_str()), qor::kErrFailed);
  // A picture has no audio stream.
  EXPECT_EQ(player.Open(velmo_test::PngPicture().c_str()), qor::kErrFailed);
  EXPECT_EQ(player.Stop(), qor::kErrState);
  EXPECT_EQ(player.Seek(100), qor::kErrState);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.GetPosition(), 0);
  EXPECT_EQ(player.FeedOutput(), qor::kAgain);  // nothing open
}

struct PlayCase {
  const char* name;
  std::string (*media)();
  bool mono;
  int64_t tolerance;  // output frames
};

class AudioPlayerDisk : public ::testing::TestWithParam<PlayCase> {};

TEST_P(AudioPlayerDisk, PlaysTheWholeFileThroughSdl) {
  const PlayCase& c = GetParam();
  TempDir dir;
  const std::string media = c.media();
  const int64_t expected = OracleFrames48k(media, dir);
  ASSERT_GT(expected, 40000);
  const std::string file = dir.file("played.raw");
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");

  std::unique_ptr<CAudioPlayer> player(new CAudioPlayer(nullptr));
  ASSERT_EQ(player->Open(media.c_str()), 0);
  ASSERT_EQ(player->Play(), 0);
  EXPECT_TRUE(player->IsPlaying());
  ASSERT_TRUE(WaitEnded(player.get()));
  // Every block is 48 kHz stereo float: 8 bytes a frame.
  int64_t written = player->GetBytesWritten() - kTailSilenceBytes;
  EXPECT_EQ(written % 8, 0);
  EXPECT_NEAR(written / 8, expected, c.tolerance);
  WaitPlayedOut(player.get());
  int64_t position = player->GetPosition();
  EXPECT_GE(position, 900);
  EXPECT_EQ(player->Stop(), 0);
  player.reset();

  // Everything decoded was played, once (the tone at 437 Hz is almost never
  // exactly 0; the MP3's quiet start is within its tolerance).
  Played p = Analyse(file);
  EXPECT_NEAR(p.sounding, expected, c.tolerance);
  if (c.mono) {
    EXPECT_TRUE(p.channelsEqual);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, AudioPlayerDisk,
                         ::testing::Values(PlayCase{"flac44k", &Flac44k, false, 32},
                                           PlayCase{"mp316k", &Mp316kMono, true, 1800}),
                         [](const ::testing::TestParamInfo<PlayCase>& i) { return std::string(i.param.name); });

TEST(AudioPlayer, PauseHoldsPlaybackAndPlayGoesOn) {
  TempDir dir;
  const std::string media = Flac44k();
  const int64_t expected = OracleFrames48k(media, dir);
  setenv("SDL_DISKAUDIOFILE", dir.file("pause.raw").c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);  // the driver plays as fast as it can
  CAudioPlayer player(nullptr);
  ASSERT_EQ(player.Open(media.c_str()), 0);
  ASSERT_EQ(player.Play(), 0);
  for (int i = 0; i < 500 && player.GetBytesWritten() == 0; i++) TimeSleepUs(2000);
  EXPECT_EQ(player.Pause(), 0);
  EXPECT_FALSE(player.IsPlaying());
  TimeSleepUs(20000);  // a callback that began before the pause has ended
  int64_t held = player.GetBytesWritten();
  int64_t position = player.GetPosition();
  TimeSleepUs(50000);
  EXPECT_EQ(player.GetBytesWritten(), held);
  EXPECT_EQ(player.GetPosition(), position);  // the output holds its clock too
  ASSERT_EQ(player.Play(), 0);
  ASSERT_TRUE(WaitEnded(&player));
  // Nothing lost or repeated across the pause.
  EXPECT_NEAR((player.GetBytesWritten() - kTailSilenceBytes) / 8, expected, 32);
  unsetenv("SDL_DISKAUDIODELAY");
}

TEST(AudioPlayer, SeekPlaysFromTheNewPosition) {
  TempDir dir;
  const std::string media = Flac44k();
  setenv("SDL_DISKAUDIOFILE", dir.file("seek.raw").c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  CAudioPlayer player(nullptr);
  ASSERT_EQ(player.Open(media.c_str()), 0);
  ASSERT_EQ(player.Play(), 0);
  ASSERT_EQ(player.Stop(), 0);
  EXPECT_FALSE(player.IsPlaying());
  ASSERT_EQ(player.Seek(500), 0);
  EXPECT_FALSE(player.IsPlaying());  // a stopped player stays stopped
  EXPECT_EQ(player.GetBytesWritten(), 0);
  ASSERT_EQ(player.Play(), 0);
  ASSERT_TRUE(WaitEnded(&player));
  // Whole decoded frames (about 104 ms each) from 500 ms on.
  double seconds = (double)(player.GetBytesWritten() - kTailSilenceBytes) / 384000.0;
  EXPECT_GT(seconds, 0.35);
  EXPECT_LE(seconds, 0.51);
  // Block times start at the new position, so the clock does too.
  for (int i = 0; i < 300 && player.GetPosition() == 0; i++) TimeSleepUs(5000);
  EXPECT_GE(player.GetPosition(), 500);
  // A second Open starts over with the new file.
  ASSERT_EQ(player.Open(media.c_str()), 0);
  EXPECT_EQ(player.GetBytesWritten(), 0);
  EXPECT_FALSE(player.IsEnded());
  unsetenv("SDL_DISKAUDIODELAY");
}

TEST(AudioPlayer, PlaysThroughWaveOutWhenSdlAudioDoesNotOpen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string media = Mp316kMono();
  // A fresh process, whose SDL has no usable audio driver.
  EXPECT_EXIT(
      {
        setenv("SDL_AUDIODRIVER", "velmo_no_such_driver", 1);
        CWaveOutRnd::SetDeviceName("null");
        int failures = 0;
        {
          CAudioPlayer player(nullptr);
          if (player.Open(media.c_str()) != 0) failures |= 1;
          if (player.Play() != 0) failures |= 2;
          if (!dynamic_cast<CWaveOutRnd*>(player.GetOutput())) failures |= 4;
          if (!WaitEnded(&player)) failures |= 8;
          for (int i = 0; i < 500 && player.GetOutput()->GetFreeBlocks() < 3; i++) TimeSleepUs(2000);
          if (player.GetPosition() < 800) failures |= 16;
          if (player.Stop() != 0) failures |= 32;
        }
        _exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
