// Reversed clips through the engine table: the reverse property of a clip
// makes a reversed copy in the draft folder in the background, checked
// against ffmpeg's own reversal (pictures by PSNR, sound by its pitch
// running backwards), then the clip plays the copy. Also: no sound stream
// for a silent clip, an MP4 whatever the export format, an existing copy,
// a second request while one runs, stopping mid-way, the clip deleted
// mid-way, and no half-written copy at the copy's name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/EngnUpend.h"
#include "item/ItemBase.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

extern "C" {
#include <libavformat/avformat.h>
}

using engine_test::EngineFixture;

namespace {

// 440 Hz for the first second, 880 Hz for the second.
const char* kTwoTones = "aevalsrc=sin(2*PI*t*if(lt(t\\,1)\\,440\\,880)):s=48000:d=2";

std::string Clip(const char* name, const char* gop, bool sound, int seconds = 2, const char* size = "320x240") {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=25:duration=" + std::to_string(seconds)};
  if (sound) {
    args.insert(args.end(), {"-f", "lavfi", "-i", kTwoTones});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-bf", "2", "-g", gop, "-pix_fmt", "yuv420p"});
  if (sound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  return velmo_test::MakeMedia(name, args);
}

struct Notice {
  int32_t code;
  int32_t value;
};

struct Notices {
  std::mutex mu;
  std::vector<Notice> list;
  int Count(int32_t code, int32_t value) {
    std::lock_guard<std::mutex> lock(mu);
    int n = 0;
    for (const Notice& e : list) n += e.code == code && (value == INT32_MIN || e.value == value);
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    list.clear();
  }
};

int32_t OnNotify(void* user, qorEventItem* e, int32_t) {
  if (e->code != CEngnUpend::kNotifyProgress && e->code != CEngnUpend::kNotifyFailed) return 0;
  auto* n = static_cast<Notices*>(user);
  std::lock_guard<std::mutex> lock(n->mu);
  n->list.push_back({e->code, e->value});
  return 0;
}

std::vector<uint8_t> RunOut(const std::vector<std::string>& argv) {
  std::string out;
  velmo_test::RunProgram(argv, &out);
  return std::vector<uint8_t>(out.begin(), out.end());
}

// Grey pictures of a file, one 320x240 byte plane each.
std::vector<uint8_t> Grey(const std::string& file, bool reverse) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-i", file};
  if (reverse) argv.insert(argv.end(), {"-vf", "reverse"});
  argv.insert(argv.end(), {"-an", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  return RunOut(argv);
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; i++) se += (double)(a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / (double)n));
}

// Zero crossings per second of mono float sound between two times.
double CrossingRate(const std::vector<float>& s, double from, double to) {
  size_t a = (size_t)(from * 48000), b = std::min(s.size(), (size_t)(to * 48000));
  int n = 0;
  for (size_t i = a + 1; i < b; i++) n += (s[i - 1] < 0) != (s[i] < 0);
  return b > a ? n / ((double)(b - a) / 48000) : 0;
}

std::string Probe(const std::string& file, const char* entries) {
  std::string out;
  velmo_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0", file}, &out);
  return out;
}

class ReverseTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(0, api.SetCallbacks(eng, &notices, OnNotify, nullptr));
    api.SetInfo(eng, 12, 320, 240, nullptr);
    api.SetInfo(eng, 3, 25, 1000000, nullptr);
    draft = dir.path();
    if (draft.back() != '/') draft += '/';
    api.SetInfo(eng, 49, 0, 0, const_cast<char*>(draft.c_str()));
    track = api.GetTrack(eng, 1);
    ASSERT_NE(nullptr, track);
  }
  CItemBase* Add(const std::string& media, int64_t at = 0) {
    return static_cast<CItemBase*>(api.AddItem(eng, track, media.c_str(), 1, at));
  }
  int32_t Upend(CItemBase* item) {
    int32_t v = -1;
    api.GetParam(item, QOR_PARAM_UPEND, &v, nullptr, nullptr);
    return v;
  }
  // Runs engine passes until the reversal has ended (and a finished copy
  // has been switched on this, the engine thread).
  bool WaitEnded() {
    CEngnUpend* u = Engine()->GetUpend();
    for (int i = 0; i < 120000 && u && u->IsBusy(); i++) TimeSleepUs(2000);
    if (u && u->IsBusy()) return false;
    qorRenderFrame f;
    f.width = f.width2 = 320;
    f.height = f.height2 = 240;
    api.RenderFrame(eng, &f);
    return true;
  }
  bool TempFilesGone(const std::string& copy) {
    for (const char* ext : {".vdo", ".a00", ".a01", ".part.mp4"})
      if (FileGetSize((copy + ext).c_str()) > 0) return false;
    return true;
  }

  velmo_test::TempDir dir;
  std::string draft;
  Notices notices;
  void* track = nullptr;
};

TEST_F(ReverseTest, CopyIsTheSourceReversed) {
  const struct {
    const char* name;
    const char* gop;
    bool sound;
    int32_t exportFormat;
  } cases[] = {
      {"rev_bframes.mp4", "25", true, 0},
      {"rev_gop5.mp4", "5", true, 10},  // a GIF export setting leaves the copy an MP4
      {"rev_silent.mp4", "25", false, 0},
  };
  int64_t at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices.Clear();
    const std::string src = Clip(c.name, c.gop, c.sound);
    api.SetInfo(eng, 14, c.exportFormat, 0, nullptr);
    CItemBase* item = Add(src, at);
    at += 3000;
    ASSERT_NE(nullptr, item);
    ASSERT_EQ(0, api.SetParam(item, QOR_PARAM_UPEND, 1, 0, nullptr));
    ASSERT_TRUE(WaitEnded());
    ASSERT_EQ(0, notices.Count(CEngnUpend::kNotifyFailed, INT32_MIN));
    EXPECT_EQ(1, notices.Count(CEngnUpend::kNotifyProgress, 100));
    const std::string copy = Engine()->GetUpend()->GetOutputPath();
    EXPECT_EQ(0u, copy.rfind(draft, 0));
    EXPECT_EQ(1, Upend(item));
    ASSERT_NE(nullptr, item->upendPath);
    EXPECT_EQ(copy, item->upendPath);
    EXPECT_TRUE(TempFilesGone(copy));

    EXPECT_NE(std::string::npos, Probe(copy, "format=format_name").find("mp4"));
    EXPECT_EQ(c.sound ? "h264\naac\n" : "h264\n", Probe(copy, "stream=codec_name"));

    const size_t plane = 320 * 240;
    std::vector<uint8_t> mine = Grey(copy, false), ref = Grey(src, true);
    ASSERT_EQ(50 * plane, ref.size());
    ASSERT_EQ(ref.size(), mine.size());
    double worst = 99;
    for (size_t k = 0; k < 50; k++) worst = std::min(worst, Psnr(&mine[k * plane], &ref[k * plane], plane));
    EXPECT_GE(worst, 30.0);

    if (c.sound) {
      std::vector<uint8_t> raw =
          RunOut({"ffmpeg", "-v", "error", "-i", copy, "-vn", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
      std::vector<float> s(raw.size() / 4);
      std::memcpy(s.data(), raw.data(), s.size() * 4);
      EXPECT_NEAR(2.0, s.size() / 48000.0, 0.1);
      // The copy starts with the high tone and ends with the low one.
      EXPECT_NEAR(1760, CrossingRate(s, 0.1, 0.8), 60);
      EXPECT_NEAR(880, CrossingRate(s, 1.2, 1.9), 60);
    }
  }
}

// Whether a file opens as a complete MP4 (its index is written last).
bool OpensComplete(const std::string& file) {
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return false;
  avformat_close_input(&ctx);
  return true;
}

// Another clip of the same media, or the draft opened again after a crash,
// takes a file at the copy's name as a finished copy: while the copy is
// made, nothing half-written may lie there.
TEST_F(ReverseTest, TheCopysNameHoldsOnlyAFinishedCopy) {
  const std::string src = Clip("rev_bframes.mp4", "25", true);
  CItemBase* item = Add(src);
  ASSERT_NE(nullptr, item);
  ASSERT_EQ(0, api.SetParam(item, QOR_PARAM_UPEND, 1, 0, nullptr));
  CEngnUpend* u = Engine()->GetUpend();
  ASSERT_NE(nullptr, u);
  const std::string copy = u->GetOutputPath();
  int halfWritten = 0;
  for (int i = 0; i < 120000 && u->IsBusy(); i++) {
    if (FileGetSize(copy.c_str()) > 0 && u->IsBusy() && !OpensComplete(copy)) ++halfWritten;
    TimeSleepUs(1000);
  }
  EXPECT_EQ(0, halfWritten) << "looks found a half-written copy at " << copy;
  ASSERT_TRUE(WaitEnded());
  EXPECT_EQ(1, Upend(item));
  EXPECT_TRUE(OpensComplete(copy));
  EXPECT_TRUE(TempFilesGone(copy));
}

TEST_F(ReverseTest, ExistingCopyAndRefusals) {
  const std::string src = Clip("rev_bframes.mp4", "25", true);
  CItemBase* item = Add(src);
  ASSERT_NE(nullptr, item);
  ASSERT_EQ(0, api.SetParam(item, QOR_PARAM_UPEND, 1, 0, nullptr));
  // One reversal at a time.
  CItemBase* other = Add(src, 3000);
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(qor::kErrState, api.SetParam(other, QOR_PARAM_UPEND, 1, 0, nullptr));
  EXPECT_EQ(0, Upend(other));
  ASSERT_TRUE(WaitEnded());
  ASSERT_EQ(1, Upend(item));
  const std::string copy = item->upendPath;

  // Off and on again: the copy is there, the switch is at once.
  EXPECT_EQ(0, api.SetParam(item, QOR_PARAM_UPEND, 0, 0, nullptr));
  EXPECT_EQ(0, Upend(item));
  EXPECT_EQ(0, api.SetParam(item, QOR_PARAM_UPEND, 1, 0, nullptr));
  EXPECT_EQ(1, Upend(item));
  // A clip added later finds the copy of its media as well.
  CItemBase* later = Add(src, 6000);
  ASSERT_NE(nullptr, later);
  EXPECT_EQ(0, api.SetParam(later, QOR_PARAM_UPEND, 1, 0, nullptr));
  EXPECT_EQ(1, Upend(later));
  EXPECT_EQ(copy, later->upendPath);
  EXPECT_FALSE(Engine()->GetUpend()->IsBusy());
}

TEST_F(ReverseTest, StoppedOrDeletedMidwaySwitchesNothing) {
  // Long enough that the reversal is still running when it is stopped.
  const std::string src = Clip("rev_long.mp4", "25", true, 20, "640x360");
  const struct {
    const char* what;
    bool deleteItem;
  } cases[] = {{"stop", false}, {"delete", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notices.Clear();
    CItemBase* item = Add(src, 30000);
    ASSERT_NE(nullptr, item);
    ASSERT_EQ(0, api.SetParam(item, QOR_PARAM_UPEND, 1, 0, nullptr));
    const std::string copy = Engine()->GetUpend()->GetOutputPath();
    if (c.deleteItem) {
      ASSERT_EQ(0, api.DeleteItem(eng, item));
      // The worker finishes its copy; nothing is switched.
      ASSERT_TRUE(WaitEnded());
      EXPECT_EQ(0, notices.Count(CEngnUpend::kNotifyProgress, 100));
      EXPECT_GT(FileGetSize(copy.c_str()), 0);
      EXPECT_TRUE(TempFilesGone(copy));
      FileDelete(copy.c_str());
    } else {
      ASSERT_EQ(0, api.SetParam(item, QOR_PARAM_UPEND, 0, 0, nullptr));
      EXPECT_FALSE(Engine()->GetUpend()->IsBusy());
      EXPECT_EQ(1, notices.Count(CEngnUpend::kNotifyFailed, qor::kErrFormat));
      EXPECT_EQ(0, notices.Count(CEngnUpend::kNotifyProgress, 100));
      EXPECT_EQ(0, Upend(item));
      EXPECT_LE(FileGetSize(copy.c_str()), 0);
      EXPECT_TRUE(TempFilesGone(copy));
      ASSERT_EQ(0, api.DeleteItem(eng, item));
    }
  }
}

}  // namespace
