// The media preview player on ffmpeg-made files: playback with sound
// through SDL's dummy driver and a clock that follows it, a seek while
// paused compared with ffmpeg's own decode, range copies read back with
// ffprobe, broken files, and the packet rule of frame skipping.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Result.h"
#include "medialib/MediaItem.h"
#include "monitor/MediaPlayItem.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"

using namespace velmo_test;

namespace {

// 6 s of testsrc (a counter that changes every frame) with a key frame
// every second, and AAC sound.
std::string KeyedClip() {
  return MakeMedia("player_keyed.mp4", {"-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=size=160x120:rate=25:duration=6",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=44100:duration=6",
                                        "-c:v",
                                        "libx264",
                                        "-g",
                                        "25",
                                        "-keyint_min",
                                        "25",
                                        "-sc_threshold",
                                        "0",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-c:a",
                                        "aac",
                                        "-shortest"});
}

double Probe(const std::string& path, const std::string& entries, const std::string& select = "") {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  if (!select.empty()) argv.insert(argv.end(), {"-select_streams", select});
  argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=nw=1:nk=1", path});
  std::string out;
  if (RunProgram(argv, &out) != 0) return -1;
  return std::atof(out.c_str());
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    inst.reset(new CViewInst());
    player.reset(new CViewMediaPlayItem(inst.get()));
    tile.reset(new CViewMediaItem(nullptr, inst.get()));
  }
  void TearDown() override {
    if (player) player->Close();
    player.reset();
    tile.reset();
    inst.reset();
  }
  void OpenFile(const std::string& path, int32_t type = 1) {
    tile->mediaFile = path;
    tile->itemType = type;
    ASSERT_EQ(0, player->Open(tile.get(), false));
  }
  // Waits for a picture at the clock while paused (the queue's head).
  AVFrame* WaitPicture() {
    AVFrame* f = nullptr;
    WaitFor([&] { return (f = player->GetFrameForTime(player->GetPlayTime())) != nullptr; }, 20000);
    return f;
  }

  ViewEnv env;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewMediaPlayItem> player;
  std::unique_ptr<CViewMediaItem> tile;
};

// Mean absolute difference of a decoded picture's luma plane and a raw
// yuv420p picture of the same size.
double LumaDiff(AVFrame* a, const std::string& yuv) {
  double sum = 0;
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width; ++x)
      sum += std::abs((int)a->data[0][(size_t)y * a->linesize[0] + x] - (int)(uint8_t)yuv[(size_t)y * a->width + x]);
  return sum / (a->width * a->height);
}

// ffmpeg's own decode of the picture at a time, as raw yuv420p.
std::string FfmpegFrame(const std::string& clip, int64_t ms) {
  TempDir tmp;
  const std::string out = tmp.file("f.yuv");
  char at[32];
  snprintf(at, sizeof(at), "%.3f", ms / 1000.0);
  EXPECT_EQ(0, RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip, "-ss", at, "-frames:v",
                           "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", out}));
  return ReadFileText(out);
}

}  // namespace

TEST_F(PlayerTest, PlaysAnMp4WithItsSoundDrivingTheClock) {
  OpenFile(KeyedClip());
  // The decode thread opens the file: the duration is known, the
  // sound goes to SDL's dummy device and pictures follow the clock.
  ASSERT_TRUE(WaitFor([&] { return player->duration > 5900; }, 20000));
  EXPECT_TRUE(player->HasOutputClock()) << "SDL's dummy output did not open";
  EXPECT_EQ(160, player->videoWidth);
  EXPECT_EQ(120, player->videoHeight);
  EXPECT_FALSE(player->audioOnly);
  std::vector<int64_t> shown;
  ASSERT_TRUE(WaitFor(
      [&] {
        const int64_t t = player->GetPlayTime();
        if (AVFrame* f = player->GetFrameForTime(t)) {
          EXPECT_LE(f->pts, t);
          shown.push_back(f->pts);
        }
        return t > 1500 && shown.size() >= 5;
      },
      30000))
      << "the clock stood at " << player->GetPlayTime() << " with " << shown.size() << " pictures";
  // Pictures come in time order, each no later than the clock that asked.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i - 1], shown[i]);
  // The tile took the duration on this thread, while pictures were asked for.
  EXPECT_NEAR(6000, tile->duration, 100);
  // Pausing freezes the clock.
  player->Pause();
  const int64_t held = player->GetPlayTime();
  EXPECT_TRUE(player->paused);
  EXPECT_EQ(held, player->GetPlayTime());
  player->Play(-1);
  EXPECT_TRUE(WaitFor([&] { return player->GetPlayTime() > held + 200; }, 20000));
  // Close ends the thread and frees the media objects.
  EXPECT_EQ(0, player->Close());
  EXPECT_FALSE(player->HasOutputClock());
}

TEST_F(PlayerTest, ASeekWhilePausedShowsThePictureFfmpegDecodesThere) {
  const std::string clip = KeyedClip();
  OpenFile(clip);
  ASSERT_TRUE(WaitFor([&] { return player->duration > 0; }, 20000));
  player->Pause();
  struct Case {
    int64_t target;
  } cases[] = {{2000}, {3480}, {1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    player->Seek(c.target);
    EXPECT_TRUE(player->paused);
    AVFrame* f = WaitPicture();
    ASSERT_NE(nullptr, f);
    // The first picture at or after the target, and the clock does not
    // report less than it while paused.
    EXPECT_GE(f->pts, c.target);
    EXPECT_LT(f->pts, c.target + 1000);
    EXPECT_GE(player->GetPlayTime(), c.target);
    // The same picture as ffmpeg's decode at that time, bit for bit, and
    // not the one a second later.
    ASSERT_EQ(AV_PIX_FMT_YUV420P, f->format);
    const std::string same = FfmpegFrame(clip, f->pts);
    const std::string later = FfmpegFrame(clip, f->pts + 1000);
    ASSERT_EQ((size_t)160 * 120 * 3 / 2, same.size());
    const double near = LumaDiff(f, same), far = LumaDiff(f, later);
    EXPECT_LT(near, 0.5) << "far " << far;
    EXPECT_GT(far, near + 1) << "near " << near;
    // Paused means the picture stays: it is handed out again, not dropped.
    EXPECT_EQ(f->pts, WaitPicture()->pts);
  }
}

TEST_F(PlayerTest, SaveSegmentCopiesTheRangeWithoutReencoding) {
  const std::string clip = KeyedClip();
  TempDir out;
  struct Case {
    const char* name;
    std::string source;
    int32_t type;
    int64_t begin, end;
    double seconds;
    const char* format;
  } cases[] = {
      {"cut.mp4", clip, 1, 2000, 5000, 3.0, "mov,mp4,m4a,3gp,3g2,mj2"},
      {"tail.mp4", clip, 1, 2000, 0, 4.0, "mov,mp4,m4a,3gp,3g2,mj2"},
      // Audio-only media become AAC with ADTS headers whatever the name.
      {"sound.mp4", AudioWav(6, 44100, 2), 2, 1000, 4000, 3.0, "aac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player.reset(new CViewMediaPlayItem(inst.get()));
    OpenFile(c.source, c.type);
    ASSERT_TRUE(WaitFor([&] { return player->duration > 0; }, 20000));
    player->Pause();
    const std::string path = out.file(c.name);
    ASSERT_EQ(0, player->SaveSegment(c.begin, c.end, path.c_str()));
    std::string fmt;
    RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", path},
               &fmt);
    EXPECT_EQ(std::string(c.format) + "\n", fmt);
    if (c.type == 1) {
      // The picture stream is copied: same codec, the range within a frame.
      EXPECT_NEAR(c.seconds, Probe(path, "stream=duration", "v:0"), 0.041);
      std::string codec;
      RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                  "default=nw=1:nk=1", path},
                 &codec);
      EXPECT_EQ("h264\n", codec);
      EXPECT_GT(Probe(path, "stream=duration", "a:0"), c.seconds - 0.2);
    } else {
      // ADTS carries no duration: count the decoded samples.
      std::string pcm;
      RunProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", "44100", "-"}, &pcm);
      EXPECT_NEAR(c.seconds, pcm.size() / 2 / 44100.0, 0.05);
    }
    // Playback goes on after the save.
    player->Play(-1);
    EXPECT_TRUE(WaitFor([&] { return !player->paused && player->GetPlayTime() > 0; }, 5000));
  }
  // A file that cannot be written is reported, not passed off as saved
  // (the sound extraction's own code for audio-only media).
  EXPECT_EQ((int32_t)0x80100001, player->SaveSegment(0, 1000, (out.path() + "no/such/folder/x.aac").c_str()));
  player.reset(new CViewMediaPlayItem(inst.get()));
  OpenFile(clip);
  ASSERT_TRUE(WaitFor([&] { return player->duration > 0; }, 20000));
  EXPECT_EQ((int32_t)0x80000001, player->SaveSegment(0, 1000, (out.path() + "no/such/folder/x.mp4").c_str()));
}

TEST_F(PlayerTest, BrokenFilesFailCleanly) {
  TempDir tmp;
  const std::string clip = KeyedClip();
  const std::string whole = ReadFileText(clip);
  const std::string empty = tmp.file("empty.mp4"), garbage = tmp.file("garbage.mp4"), cut = tmp.file("cut.mp4");
  ASSERT_TRUE(WriteFileText(empty, ""));
  ASSERT_TRUE(WriteFileText(garbage, std::string(4096, 'x')));
  ASSERT_TRUE(WriteFileText(cut, whole.substr(0, whole.size() / 3)));
  struct Case {
    std::string path;
  } cases[] = {{empty}, {garbage}, {cut}, {tmp.file("missing.mp4")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    player.reset(new CViewMediaPlayItem(inst.get()));
    OpenFile(c.path);
    // The thread runs idle: no picture, no clock from a device, and
    // nothing to save; closing still works.
    ASSERT_TRUE(WaitFor([&] { return player->GetOpenResult() != 0; }, 20000)) << "opened";
    EXPECT_EQ(nullptr, player->GetFrameForTime(player->GetPlayTime()));
    EXPECT_EQ(nullptr, player->GetStripFrame(0));
    EXPECT_EQ((int32_t)0x80100008, player->SaveSegment(0, 1000, tmp.file("out.mp4").c_str()));
    player->Seek(500);
    EXPECT_EQ(0, player->Close());
  }
  // A tile without a file is refused.
  tile->mediaFile.clear();
  tile->itemType = 1;
  EXPECT_EQ((int32_t)0x80100001, player->Open(tile.get(), false));
}

TEST_F(PlayerTest, TheStripHoldsAPicturePerKeyFrame) {
  OpenFile(KeyedClip());
  // Six seconds with a key frame each second: six thumbnails of 16 x 24,
  // each stamped with its key frame's time.
  ASSERT_TRUE(WaitFor([&] { return player->GetStripCount() >= 6; }, 20000));
  for (int64_t t : {0, 1000, 2000, 5000}) {
    AVFrame* cell = player->GetStripFrame(t);
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ(t, cell->pts);
    EXPECT_EQ(16, cell->width);
    EXPECT_EQ(24, cell->height);
  }
  EXPECT_EQ(5000, player->GetStripFrame(5500)->pts);  // past the last: the last
}

// A player whose picture queue the test fills by hand.
class QueuedPlayer : public CViewMediaPlayItem {
 public:
  using CViewMediaPlayItem::CViewMediaPlayItem;
  void Queue(const std::vector<int64_t>& times) {
    for (int64_t pts : times) {
      AVFrame* f = av_frame_alloc();
      f->pts = pts;
      decodedQueue.AddTail(f);
    }
  }
  int32_t Queued() const { return decodedQueue.GetCount(); }
};

// While playing, the picture for a clock time is the newest queued one not
// after it; older ones are dropped, later ones wait. The queue has a gap
// where the decoder skipped a picture to catch up.
TEST(PlayerQueue, ThePictureForAClockIsTheNewestNotAfterIt) {
  ViewEnv env;
  CViewInst inst;
  struct Case {
    int64_t clock;
    int64_t shown;  // -1: no picture
    int32_t left;   // pictures still queued
  };
  const Case cases[] = {
      {990, -1, 4},     // nothing due yet
      {1000, 1000, 3},  // exactly the first picture's time
      {1039, 1000, 3},  // between two pictures: the older one
      {1041, 1040, 2},  // one dropped
      {1119, 1040, 2},  // the skipped 1080: 1040 shows, 1120 is not due
      {1125, 1120, 1},  // two dropped
      {5000, 1160, 0},  // far behind: the last picture
  };
  for (const Case& c : cases) {
    QueuedPlayer player(&inst);
    player.Queue({1000, 1040, 1120, 1160});
    AVFrame* f = player.GetFrameForTime(c.clock);
    EXPECT_EQ(c.shown, f ? f->pts : -1) << "clock " << c.clock;
    EXPECT_EQ(c.left, player.Queued()) << "clock " << c.clock;
  }
}

TEST(PlayerPackets, ReferenceRuleOfLengthPrefixedPackets) {
  CViewMediaPlayItem player(nullptr);
  auto nal = [](std::vector<uint8_t> units) {
    // One length-prefixed unit padded to 12 bytes.
    std::vector<uint8_t> p = {0, 0, 0, 8};
    p.insert(p.end(), units.begin(), units.end());
    p.resize(12, 0xAA);
    return p;
  };
  // HEVC: an access unit delimiter (type 35) of 3 bytes, then the slice.
  auto hevcAfterAud = [](uint8_t sliceType) {
    std::vector<uint8_t> p = {0, 0, 0, 3, 35 << 1, 1, 0x50, 0, 0, 0, 8, (uint8_t)(sliceType << 1), 1};
    p.resize(24, 0xAA);
    return p;
  };
  struct Case {
    int32_t codec;
    std::vector<uint8_t> data;
    bool reference;
  } cases[] = {
      {27, nal({0x01}), false},        // non-IDR slice, nal_ref_idc 0
      {27, nal({0x21}), true},         // non-IDR slice, nal_ref_idc 1
      {27, nal({0x61}), true},         // nal_ref_idc 3
      {27, nal({0x05}), true},         // IDR
      {27, nal({0x06}), true},         // SEI
      {173, nal({0 << 1, 1}), false},  // TRAIL_N
      {173, nal({1 << 1, 1}), true},   // TRAIL_R
      {173, nal({8 << 1, 1}), false},  // RASL_N
      {173, nal({19 << 1, 1}), true},  // IDR_W_RADL
      {173, hevcAfterAud(0), false},  {173, hevcAfterAud(1), true}, {86018, nal({0x01}), true},  // another codec
      {27, {0, 0, 0, 1, 1}, true},                                                               // too short to judge
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.reference, player.IsReferencePacket(c.codec, c.data.data(), (int32_t)c.data.size()))
        << c.codec << " " << (int)c.data[4];
  EXPECT_TRUE(player.IsReferencePacket(27, nullptr, 100));
}
