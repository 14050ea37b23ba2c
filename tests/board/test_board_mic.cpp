// The microphone recording item on SDL's disk capture driver, which reads a
// fixture file of 32-bit float mono samples at 48 kHz whose sample k holds
// k + 1 (so every captured run shows where it came from): a recording
// becomes a "yyyymmdd_hhmmss.aac" in the draft folder whose decoded length
// matches what was captured; samples captured while paused are absent; a
// missing device and a failed conversion add nothing and keep the spool;
// a stop in a second whose name is taken gets a name of its own.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>

#include "board/BoardTestUtil.h"
#include "board/ViewMicRecord.h"
#include "media/AudioExtract.h"
#include "media/LibSDL.h"
#include "support/Fixtures.h"

using namespace board_test;
using namespace qor;

namespace {

constexpr int64_t kFixtureSamples = 4 * 1024 * 1024;

std::string RampFixture() {
  const std::string path = velmo_test::FixtureDir() + "mic_ramp_f32.raw";
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size == kFixtureSamples * 4) return path;
  std::vector<float> v(kFixtureSamples);
  for (int64_t k = 0; k < kFixtureSamples; ++k) v[k] = (float)(k + 1);
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return "";
  fwrite(v.data(), 4, v.size(), f);
  fclose(f);
  rename(tmp.c_str(), path.c_str());
  return path;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sample frames ffmpeg decodes from a file (mono at 48 kHz).
int64_t DecodedSamples(const std::string& path) {
  std::string out;
  if (velmo_test::RunProgram(
          {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-f", "f32le", "-ac", "1", "-ar", "48000", "-"},
          &out) != 0)
    return -1;
  return (int64_t)out.size() / 4;
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A recording item whose conversion first keeps a copy of the spool, and
// that can make the real converter fail with a format it refuses.
class TestRecorder : public CViewItemDevAudio {
 public:
  using CViewItemDevAudio::CViewItemDevAudio;
  std::vector<uint8_t> spoolCopy;
  bool refuseFormat = false;
  int32_t failures = 0;

 protected:
  int32_t ConvertSpool(const char* spool, const char* aac, int32_t rate, int32_t channels) override {
    spoolCopy = ReadAll(spool);
    return CViewItemDevAudio::ConvertSpool(spool, aac, rate, refuseFormat ? 0 : channels);
  }
  void ReportFailure(const char* spool) override {
    ++failures;
    CViewItemDevAudio::ReportFailure(spool);
  }
};

class MicTest : public BoardFixture {
 protected:
  static void SetUpTestSuite() {
    fixture = RampFixture();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", fixture.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "20", 1);
  }
  void SetUp() override {
    BoardFixture::SetUp();
    ASSERT_FALSE(fixture.empty());
    folder = env.tmp.path() + "draft/";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    snprintf(inst->draftFolder, sizeof(inst->draftFolder), "%s", folder.c_str());
    bridge.Put(1, 2, 0, 1000, "sound");
    Sync();
    ASSERT_FALSE(movie->Rows().empty());
    row = movie->Rows()[0];
    ASSERT_GE(SdlInit(kSdlInitAudio), 0);
    ASSERT_GE(SdlDeviceCount(1), 1);
    device = SdlDeviceName(0, 1) ? SdlDeviceName(0, 1) : "";
  }
  // Waits (bounded, generous) for a condition of the worker.
  template <class F>
  bool WaitFor(F f) {
    for (int i = 0; i < 3000; ++i) {
      if (f()) return true;
      usleep(10000);
    }
    return f();
  }
  int32_t Finished() {
    int32_t n = 0;
    for (const qorEventItem& e : mainView.events) n += e.code == CViewItemDevAudio::kEventFinished ? 1 : 0;
    return n;
  }

  static std::string fixture;
  std::string folder;
  std::string device;
  CViewBoardTrack* row = nullptr;
};
std::string MicTest::fixture;

TEST(MicName, FileNameIsTheLocalTimeOfTheStop) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ("20240305_090703.aac", CViewItemDevAudio::FileNameFor(1709629623));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(MicTest, RecordingBecomesAnAacFileOfTheCapturedSpan) {
  TestRecorder rec(row, inst.get());
  rec.SetDevice(device.c_str(), 0);
  rec.SetMoviePos(2000);
  ASSERT_EQ(0, rec.StartRecording());
  EXPECT_TRUE(rec.IsWriting());
  EXPECT_EQ(2000, rec.GetRecordStart());
  ASSERT_TRUE(WaitFor([&] { return rec.WrittenBytes() >= 48000 * 4; }));
  ASSERT_EQ(0, rec.StopRecording(false));
  EXPECT_FALSE(rec.IsRecording());
  EXPECT_FALSE(rec.IsWriting());
  ASSERT_NE(nullptr, rec.RecordedPath());
  EXPECT_EQ(1, rec.GetRecordedFile());
  const std::string path = rec.RecordedPath();
  const std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{8}_[0-9]{6}\\.aac"))) << name;
  EXPECT_EQ(folder, path.substr(0, path.rfind('/') + 1));
  // The spool is gone once converted.
  EXPECT_TRUE(FilesIn(folder, ".pcm").empty());
  // What was written is a whole number of blocks starting at the first sample.
  const int64_t samples = (int64_t)rec.spoolCopy.size() / 4;
  EXPECT_EQ(rec.WrittenBytes(), (int64_t)rec.spoolCopy.size());
  ASSERT_GT(samples, 0);
  EXPECT_EQ(1.0f, reinterpret_cast<const float*>(rec.spoolCopy.data())[0]);
  // The file's decoded length matches the captured span within one block
  // (1024 samples) plus the encoder's priming frame.
  const int64_t decoded = DecodedSamples(path);
  EXPECT_NEAR((double)samples, (double)decoded, 2048.0) << decoded;
  // Sound muted while recording and back afterwards; one finished event.
  ASSERT_NE(nullptr, bridge.Last("SetInfo", 11));
  EXPECT_EQ(0, bridge.Last("SetInfo", 11)->a);
  EXPECT_EQ(1, bridge.Count("SetInfo", 11) >= 2 ? 1 : 0);
  EXPECT_EQ(1, Finished());
}

TEST_F(MicTest, PauseDropsWhatWasCapturedMeanwhile) {
  TestRecorder rec(row, inst.get());
  rec.SetDevice(device.c_str(), 0);
  ASSERT_EQ(0, rec.StartRecording());
  ASSERT_TRUE(WaitFor([&] { return rec.WrittenBytes() >= 4 * 4096; }));
  rec.SetRecordPaused(true);
  EXPECT_FALSE(rec.IsWriting());
  ASSERT_TRUE(WaitFor([&] { return rec.DroppedBytes() >= 4 * 4096; }));
  const int64_t before = rec.WrittenBytes();
  rec.SetRecordPaused(false);
  ASSERT_TRUE(WaitFor([&] { return rec.WrittenBytes() >= before + 4 * 4096; }));
  ASSERT_EQ(0, rec.StopRecording(false));
  ASSERT_NE(nullptr, rec.RecordedPath());
  const float* v = reinterpret_cast<const float*>(rec.spoolCopy.data());
  const int64_t n = (int64_t)rec.spoolCopy.size() / 4;
  ASSERT_GT(n, 0);
  EXPECT_EQ(1.0f, v[0]);
  // Exactly one gap, as long as what was dropped.
  int32_t gaps = 0;
  int64_t gap = 0;
  for (int64_t i = 1; i < n; ++i)
    if (v[i] != v[i - 1] + 1.0f) {
      ++gaps;
      gap = (int64_t)(v[i] - v[i - 1]) - 1;
    }
  EXPECT_EQ(1, gaps);
  EXPECT_EQ(rec.DroppedBytes() / 4, gap);
  EXPECT_GT(gap, 0);
}

TEST_F(MicTest, MissingDeviceAddsNoItem) {
  TestRecorder rec(row, inst.get());
  rec.SetDevice("no such microphone", 3);
  ASSERT_EQ(0, rec.StartRecording());
  ASSERT_EQ(0, rec.StopRecording(false));
  EXPECT_FALSE(rec.DeviceOpened());
  EXPECT_EQ(nullptr, rec.RecordedPath());
  EXPECT_EQ(0, rec.GetRecordedFile());
  EXPECT_TRUE(FilesIn(folder, ".aac").empty());
  EXPECT_EQ(1, Finished());
}

TEST_F(MicTest, StopBeforeStartOnlyPostsTheEvent) {
  CViewItemDevAudio rec(row, inst.get());
  ASSERT_EQ(0, rec.StopRecording(true));
  EXPECT_EQ(nullptr, rec.RecordedPath());
  EXPECT_EQ(1, Finished());
  EXPECT_TRUE(FilesIn(folder, ".pcm").empty());
}

TEST_F(MicTest, FailedConversionKeepsTheSpoolAndAddsNothing) {
  TestRecorder rec(row, inst.get());
  rec.refuseFormat = true;
  rec.SetDevice(device.c_str(), 0);
  ASSERT_EQ(0, rec.StartRecording());
  ASSERT_TRUE(WaitFor([&] { return rec.WrittenBytes() >= 4 * 4096; }));
  ASSERT_EQ(0, rec.StopRecording(false));
  EXPECT_EQ(nullptr, rec.RecordedPath());
  EXPECT_EQ(0, rec.GetRecordedFile());
  EXPECT_EQ(1, rec.failures);
  EXPECT_TRUE(FilesIn(folder, ".aac").empty());
  const std::vector<std::string> spools = FilesIn(folder, ".pcm");
  ASSERT_EQ(1u, spools.size());
  EXPECT_EQ(rec.spoolCopy, ReadAll(folder + spools[0]));
  EXPECT_EQ(1, Finished());
}

TEST_F(MicTest, StopInASecondWhoseNameIsTakenKeepsBothFiles) {
  // Every name of the next two minutes is taken already.
  const time_t now = time(nullptr);
  for (int i = 0; i < 120; ++i) {
    FILE* f = fopen((folder + CViewItemDevAudio::FileNameFor(now + i)).c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("taken", f);
    fclose(f);
  }
  TestRecorder rec(row, inst.get());
  rec.SetDevice(device.c_str(), 0);
  ASSERT_EQ(0, rec.StartRecording());
  ASSERT_TRUE(WaitFor([&] { return rec.WrittenBytes() >= 4 * 4096; }));
  ASSERT_EQ(0, rec.StopRecording(false));
  ASSERT_NE(nullptr, rec.RecordedPath());
  const std::string path = rec.RecordedPath();
  EXPECT_TRUE(std::regex_match(path.substr(path.rfind('/') + 1), std::regex("[0-9]{8}_[0-9]{6}_1\\.aac"))) << path;
  for (int i = 0; i < 120; ++i) EXPECT_EQ(5u, ReadAll(folder + CViewItemDevAudio::FileNameFor(now + i)).size());
  EXPECT_GT(DecodedSamples(path), 0);
}

TEST_F(MicTest, BodyShowsButtonsAndTheyStartAndStop) {
  auto* rec = new TestRecorder(row, inst.get());
  rec->SetDevice(device.c_str(), 0);
  rec->SetMoviePos(0);
  ASSERT_EQ(0, row->AppendItemView(rec));
  board->SetDirty(true);
  board->Draw(false);
  ASSERT_GT(rec->GetBodyWidth(), 0);
  // 88 pixels at the board's zoom.
  EXPECT_EQ((int64_t)(88 * inst->zoom), rec->GetMediaDurationMs());
  const qorRect s = rec->StartButton(), c = rec->CloseButton();
  ASSERT_GT(s.right, s.left);
  EXPECT_EQ(42, s.right - s.left);
  const int32_t bx = rec->GetBodyX();
  EXPECT_EQ(0, rec->OnMouseEvent(1002, bx + (s.left + s.right) / 2, (s.top + s.bottom) / 2, 0, 0));
  EXPECT_TRUE(rec->IsRecording());
  ASSERT_TRUE(WaitFor([&] { return rec->WrittenBytes() >= 4096; }));
  EXPECT_EQ(0, rec->OnMouseEvent(1002, bx + (c.left + c.right) / 2, (c.top + c.bottom) / 2, 0, 0));
  EXPECT_FALSE(rec->IsRecording());
  EXPECT_NE(nullptr, rec->RecordedPath());
  EXPECT_EQ(1, Finished());
  row->RemoveItemView(rec);
  delete rec;
}

}  // namespace

namespace {

TEST_F(MicTest, BridgeCallsPauseMoveAndFinishTheRecording) {
  TestRecorder rec(row, inst.get());
  CRecordingHook* hook = &rec;
  rec.SetDevice(device.c_str(), 0);
  // Before the start the item follows the play head; no start yet.
  hook->HookSetPosition(3000);
  EXPECT_EQ(3000, rec.GetPosition());
  EXPECT_EQ(-1, hook->HookRecordStart());
  ASSERT_EQ(0, rec.StartRecording());
  EXPECT_EQ(3000, hook->HookRecordStart());
  // While recording the play head no longer moves it.
  hook->HookSetPosition(9000);
  EXPECT_EQ(3000, hook->HookRecordStart());
  hook->HookSetPaused(true);
  EXPECT_FALSE(rec.IsWriting());
  hook->HookSetPaused(false);
  EXPECT_TRUE(rec.IsWriting());
  ASSERT_TRUE(WaitFor([&] { return rec.WrittenBytes() >= 4096; }));
  hook->HookStop(false);
  EXPECT_FALSE(rec.IsRecording());
  EXPECT_NE(nullptr, rec.RecordedPath());
  EXPECT_EQ(1, Finished());
  // Without a worker a pause request leaves writing off.
  hook->HookSetPaused(false);
  EXPECT_FALSE(rec.IsWriting());
}

}  // namespace
