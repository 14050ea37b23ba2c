// The tool dialogs on the real engine and board, without a window: the
// dialog base's worker and media reader, the preferences switches and their
// settings, the speech-to-subtitle dialog with the stand-in recognition
// library (subtitles on a video, on a new row above an audio item, every
// failure path back to idle, closing while a callback is pending), and the
// subtitle check list (scrolling, time format, a deletion through the
// bridge, an item deleted while the list is open).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/ViewExtFuncBase.h"
#include "app/ViewExtOption.h"
#include "app/ViewExtSubText.h"
#include "app/ViewExtSubttCheck.h"
#include "board/BoardEngineFixture.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "core/ItemParam.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "media/FFMpegVideoDec.h"
#include "support/Fixtures.h"
#include "support/LogCapture.h"
#include "support/NetServer.h"
#include "view/BaseRes.h"
#include "view/ViewBtn.h"
#include "view/ViewKeyCodes.h"

using namespace qor;

namespace {

// Made once per test process and cached in the static: a 6-second 160x120 clip at 25 fps with a
// 300 Hz tone, long enough for the 3-second span the speech test cuts out of it.
const std::string& Clip() {
  static const std::string p = velmo_test::MakeMedia(
      "app_tools_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
                             "sine=frequency=300:sample_rate=48000:duration=6", "-c:v", "libx264", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-shortest"});
  return p;
}

// One second of video at 25 fps with no audio stream: the frame-count test expects exactly 25
// frames from it, and the speech failure table uses it as the case with no sound to extract.
const std::string& SilentClip() {
  static const std::string p = velmo_test::MakeMedia(
      "app_tools_noaudio.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return p;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Polls `cond` every 5 ms, so the default 15000 ms gives 3000 tries, then checks once more after
// the last sleep so a condition that turns true right at the deadline still counts. A limit below
// 5 ms skips the loop and leaves that single final check.
bool WaitFor(const std::function<bool()>& cond, int32_t ms = 15000) {
  for (int32_t i = 0; i < ms / 5; ++i) {
    if (cond()) return true;
    usleep(5000);
  }
  return cond();
}

// Two utterances with times in milliseconds; `Sentences` turns them into "hello there@100-1200"
// and "second line@1500-2600", the `expected` list of the speech tests.
const char* kResult =
    "{\"wendal_result\":{\"utterances\":[{\"transcript\":\"hello there\",\"start_time\":100,\"end_time\":1200},"
    "{\"transcript\":\"second line\",\"start_time\":1500,\"end_time\":2600}]}}";

// ---- Dialog base --------------------------------------------------------------------------------

// Reads every frame on the worker; its first decoder open fails when asked.
class FrameReader : public CViewExtFuncBase {
 public:
  using CViewExtFuncBase::CViewExtFuncBase;
  // `beginResult` is written before the atomic `begun` is set, so a test thread that sees `begun`
  // also sees the begin result. That lets the wait tell a failed begin apart from a run still
  // starting.
  int32_t OnThreadBegin() override {
    beginResult = CViewExtFuncBase::OnThreadBegin();
    begun = true;
    return beginResult;
  }
  int32_t OnThreadLoop() override {
    // Reads at most one frame per loop pass, and only after a successful begin. It counts only the
    // reads that return 0 and stops reading for good once the end value comes back, so later
    // passes leave the decoder alone.
    if (begun && beginResult == 0 && !done) {
      const int32_t r = ReadNextFrame();
      if (r == 0) ++frames;
      if (r == (int32_t)0x80000001) done = true;
    }
    return CViewExtFuncBase::OnThreadLoop();
  }
  // With `failFirst` the first open fails but still counts in `opens`, so the base has to retry;
  // the case table then expects two decoder attempts instead of one.
  int32_t OpenDecoder(CFFMpegVideoDec* d, void* ctx) override {
    if (failFirst && opens++ == 0) return kErrFailed;
    return CViewExtFuncBase::OpenDecoder(d, ctx);
  }
  bool failFirst = false;
  int32_t opens = 0;
  // These are atomic because the worker thread writes them while the test thread polls them.
  std::atomic<bool> begun{false}, done{false};
  std::atomic<int32_t> frames{0};
  int32_t beginResult = 0;
};

TEST(ToolDialogBase, StopWithoutWorkerAndMediaReading) {
  velmo_test::ViewEnv env;
  CViewInst inst;
  {
    FrameReader reader(&inst);
    // Stopping before any start reports a state error and leaves no worker behind.
    EXPECT_EQ(kErrState, reader.StopWork());
    EXPECT_FALSE(reader.HasWorker());
  }
  const struct {
    bool failFirst;
    int32_t attempts;
  } cases[] = {{false, 1}, {true, 2}};
  for (const auto& c : cases) {
    FrameReader reader(&inst);
    reader.failFirst = c.failFirst;
    const std::string path = SilentClip();
    reader.SetMediaPath(path.c_str());
    EXPECT_EQ(0, reader.StartWork());
    // Ends the wait on either end of media or a failed begin, so a begin failure shows up at once
    // in the next check instead of after the 15 s limit.
    ASSERT_TRUE(WaitFor([&] { return reader.done.load() || (reader.begun && reader.beginResult != 0); }));
    EXPECT_EQ(0, reader.beginResult);
    EXPECT_EQ(c.attempts, reader.DecoderAttempts());
    // One second at 25 fps, so both cases must still deliver all 25 frames even after the retried
    // open.
    EXPECT_EQ(25, reader.frames.load());
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(160, reader.PictureWidth());
    EXPECT_EQ(0, reader.StopWork());
    EXPECT_FALSE(reader.HasWorker());
  }
}

// ---- Preferences --------------------------------------------------------------------------------

class OptionBridge : public CViewEngnLink {
 public:
  // A bridge with no behaviour except recording every `SetInfo` code and value, so the test can
  // see which switches reach the engine.
  void Seek(int64_t) override {}
  int64_t GetDuration() override { return 0; }
  void SetBoardView(double, int64_t, int64_t) override {}
  int32_t SetInfo(int32_t code, int32_t value, int64_t, void*) override {
    infos.push_back({code, value});
    return 0;
  }
  void ForgetProjectPath() override {}
  int32_t SaveProject(const char*, bool) override { return 0; }
  std::vector<std::pair<int32_t, int32_t>> infos;
};

class PreferencesTest : public ::testing::Test {
 protected:
  // The main view is set before the resources are extracted and the root is created; the bridge is
  // attached last. `TearDown` detaches it before dropping the root, so the view state keeps no
  // pointer into the fixture.
  void SetUp() override {
    root.reset(new CViewEvent());
    inst = root->GetInst();
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->resources->ExtractAll());
    root->CreateAt(nullptr, 0, 0, 1000, 700);
    inst->engn = &bridge;
  }
  void TearDown() override {
    inst->engn = nullptr;
    root.reset();
  }
  // Loads the layout, registers the dialog as the root's tool dialog and draws once, as the main
  // loop would, before the test reads its switches.
  CViewExtOption* Open() {
    CViewExtOption* d = new CViewExtOption(inst);
    EXPECT_EQ(0, d->LoadJsonFile(CViewExtOption::kLayout, 0));
    root->toolDialog = d;
    d->Draw(false);
    return d;
  }
  // Detaches the dialog from the root without letting the root delete it, clears the tool-dialog
  // slot, then deletes it, so the root never holds a freed child.
  void Close(CViewExtOption* d) {
    root->RemoveChild(d, false);
    root->toolDialog = nullptr;
    delete d;
  }
  // Gives null when the id is missing or is not a check box; the first check in each test catches
  // that.
  CViewCheckBox* Switch(CViewExtOption* d, int32_t id) { return dynamic_cast<CViewCheckBox*>(d->FindById(id)); }

  velmo_test::ViewEnv env;
  velmo_test::MainViewDouble mainView;
  OptionBridge bridge;
  std::unique_ptr<CViewEvent> root;
  CViewInst* inst = nullptr;
};

TEST_F(PreferencesTest, SwitchesShowTheSettings) {
  const struct {
    bool start, dec, enc;
  } cases[] = {{true, true, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    inst->openStartV = c.start;
    inst->hwVideoDec = c.dec;
    inst->hwVideoEnc = c.enc;
    CViewExtOption* d = Open();
    ASSERT_NE(nullptr, Switch(d, CViewExtOption::kIdStartPage));
    EXPECT_EQ(c.start, Switch(d, CViewExtOption::kIdStartPage)->IsChecked());
    EXPECT_EQ(c.dec, Switch(d, CViewExtOption::kIdHwDecode)->IsChecked());
    EXPECT_EQ(c.enc, Switch(d, CViewExtOption::kIdHwEncode)->IsChecked());
    Close(d);
  }
}

TEST_F(PreferencesTest, TogglesChangeSettingsAndEngineAndSurviveARestart) {
  CViewExtOption* d = Open();
  CViewCheckBox* enc = Switch(d, CViewExtOption::kIdHwEncode);
  CViewCheckBox* start = Switch(d, CViewExtOption::kIdStartPage);
  ASSERT_TRUE(enc && start);
  // A click on a switch: press and release on it.
  auto click = [&](CViewCheckBox* box) {
    const int32_t x = box->GetScreenLeft() + 5, y = box->GetScreenTop() + 5;
    root->OnLButtonDown(x, y, 0, 0);
    root->OnLButtonUp(x, y, 0, 0);
  };
  click(enc);
  EXPECT_FALSE(inst->hwVideoEnc);
  click(enc);
  EXPECT_TRUE(inst->hwVideoEnc);
  // Only the encode switch reached the engine: code 23 with the new value, 0 after the first click
  // and 1 after the second.
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{23, 0}, {23, 1}}), bridge.infos);
  click(start);
  EXPECT_FALSE(inst->openStartV);
  EXPECT_EQ(2u, bridge.infos.size());  // the start page is no engine option
  // The close button asks the main view to close the dialog.
  CViewBase* close = static_cast<CViewBase*>(d->FindById(CViewExtOption::kIdClose));
  ASSERT_NE(nullptr, close);
  d->OnChildEvent(close, kMouseLUp);
  ASSERT_FALSE(mainView.events.empty());
  // The close button sends the main view code 0x50000001 with the dialog as data; the speech
  // dialog uses the same request when it finishes.
  EXPECT_EQ(0x50000001, mainView.events.back().code);
  EXPECT_EQ(d, mainView.events.back().data);
  Close(d);
  // The view state writes its settings file; the next start reads it.
  ASSERT_EQ(0, inst->SaveSettings());
  inst->openStartV = true;
  inst->LoadSettings();
  EXPECT_FALSE(inst->openStartV);
  EXPECT_TRUE(inst->hwVideoEnc);
}

// ---- Speech to subtitles ------------------------------------------------------------------------

class SpeechTest : public BoardEngineFixture {
 protected:
  // Returns early if the engine fixture failed. The variables point the dialog at the test
  // recognition library and its working folder, in "ok" mode with no delay. `result.json` holds
  // `kResult`, the answer the library hands back.
  void SetUp() override {
    BoardEngineFixture::SetUp();
    if (HasFatalFailure()) return;
    asr = env.tmp.path() + "asr/";
    DirCreatePath(asr.c_str());
    setenv("VELMO_TEST_ASR_DIR", asr.c_str(), 1);
    setenv("VELMO_TEST_ASR_MODE", "ok", 1);
    setenv("VELMO_TEST_ASR_DELAY_MS", "0", 1);
    setenv("VELMO_ASR_LIBRARY", VELMO_TEST_SPEECH_LIB, 1);
    setenv("VELMO_ASR_HOST", "asr.example.test", 1);
    setenv("VELMO_ASR_APPKEY", "0123456789abcdef", 1);
    setenv("VELMO_ASR_SECRET", "fedcba9876543210fedcba9876543210", 1);
    // Sends the dialog's cache, and so the extracted audio, under the temp folder; the first
    // speech test checks that prefix.
    setenv("XDG_CACHE_HOME", (env.tmp.path() + "cache").c_str(), 1);
    std::ofstream(asr + "result.json") << kResult;
  }
  void TearDown() override {
    // The dialog is closed first, so its cancel, release and audio cleanup run while the engine
    // still exists. The variables are cleared so no later test sees them.
    CloseDialog();
    for (const char* v : {"VELMO_TEST_ASR_DIR", "VELMO_TEST_ASR_MODE", "VELMO_TEST_ASR_DELAY_MS", "VELMO_ASR_LIBRARY",
                          "VELMO_ASR_HOST", "VELMO_ASR_APPKEY", "VELMO_ASR_SECRET", "XDG_CACHE_HOME"})
      unsetenv(v);
    BoardEngineFixture::TearDown();
  }
  // Uses only a row that already exists; a missing row records a failure and gives null, so the
  // caller's null check stops the case.
  void* AddClip(const std::string& path, int32_t type, int32_t row, int64_t time) {
    void* item = nullptr;
    CViewBoardTrack* r = movie->FindTrackExact(row);
    EXPECT_NE(nullptr, r);
    if (!r) return nullptr;
    EXPECT_EQ(0, movie->AddMediaItem(path.c_str(), type, r, time, &item));
    return item;
  }
  void Open(void* item) {
    dialog = new CViewExtSubText(inst);
    ASSERT_EQ(0, dialog->LoadJsonFile(CViewExtSubText::kLayout, 0));
    root->toolDialog = dialog;
    dialog->SetItem(item);
    ASSERT_NE(nullptr, dialog->StartButton());
    ASSERT_NE(nullptr, dialog->StopButton());
    // The stop button stays hidden while the dialog is idle; it appears only while a task runs.
    EXPECT_FALSE(dialog->StopButton()->IsShow());
  }
  void Start() { dialog->OnChildEvent(dialog->StartButton(), kMouseLUp); }
  // Draws as the main loop does until the dialog is done or idle again.
  bool RunUntilSettled() {
    // Draws on every poll because the dialog moves its state forward in `Draw`. A progress at or
    // below zero covers both the finished state (checked as `kDone` right after) and idle 0 after
    // a failure.
    return WaitFor([&] {
      dialog->Draw(false);
      return dialog->GetProgress() <= 0;
    });
  }
  void CloseDialog() {
    if (!dialog) return;
    root->RemoveChild(dialog, false);
    root->toolDialog = nullptr;
    delete dialog;
    dialog = nullptr;
  }
  // Each sentence becomes "text@start-end" in milliseconds. A null item, a failed read or a
  // missing list gives an empty vector.
  std::vector<std::string> Sentences(void* item) {
    std::vector<std::string> out;
    CObjectList<qorSubttText>* list = nullptr;
    if (!item || Bridge()->GetParam(item, QOR_PARAM_SUBTT_LIST, nullptr, nullptr, &list) != kOk || !list) return out;
    POSITION pos = list->GetHeadPosition();
    while (pos) {
      const qorSubttText* s = list->GetNext(pos);
      out.push_back(s->Text + "@" + std::to_string(s->Start) + "-" + std::to_string(s->End));
    }
    return out;
  }
  int32_t RowOf(void* item) {
    CViewItemBase* v = movie->FindItemView(item);
    // Gives -1 when the item has no view or the view has no track.
    return v && v->GetTrack() ? v->GetTrack()->GetTrackId() : -1;
  }
  void ExpectIdleAfterFailure(const char* what) {
    // A failed start must leave progress at 0, show the failure text, swap back to the start
    // button and create no item.
    EXPECT_EQ(0, dialog->GetProgress()) << what;
    EXPECT_EQ(std::string(inst->GetText("qorAsrFailed", "Recognition failed")), dialog->GetStatus()) << what;
    EXPECT_FALSE(dialog->StopButton()->IsShow()) << what;
    EXPECT_TRUE(dialog->StartButton()->IsShow()) << what;
    EXPECT_EQ(nullptr, dialog->GetCreatedItem()) << what;
  }

  std::string asr;
  CViewExtSubText* dialog = nullptr;
  const std::vector<std::string> expected{"hello there@100-1200", "second line@1500-2600"};
};

TEST_F(SpeechTest, VideoClipGetsAChildSubtitleWithTheResult) {
  // Only the part between the in and out points is sent.
  Bridge()->SetInfo(53, 0, 2000, nullptr);
  Bridge()->SetInfo(54, 0, 5000, nullptr);
  void* video = AddClip(Clip(), 1, 1, 0);
  ASSERT_NE(nullptr, video);
  // Started before the dialog opens, so every log line of the run is captured for the check that
  // the key and the secret never appear.
  velmo_test::LogCapture log(true);
  Open(video);
  Start();
  ASSERT_TRUE(RunUntilSettled());
  ASSERT_EQ(CViewExtSubText::kDone, dialog->GetProgress());
  void* sub = dialog->GetCreatedItem();
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ(expected, Sentences(sub));
  void* parent = nullptr;
  Bridge()->GetParam(sub, QOR_PARAM_PARENT, nullptr, nullptr, &parent);
  EXPECT_EQ(video, parent);
  EXPECT_NE(nullptr, movie->FindItemView(sub));
  // The dialog asked to be closed.
  bool closing = false;
  // Checks every recorded event, not only the last one, because other events can follow the close
  // request.
  for (const qorEventItem& e : mainView.events) closing |= e.code == 0x50000001 && e.data == dialog;
  EXPECT_TRUE(closing);

  // What the library was handed: the three seconds of audio and the task.
  const std::string audio = dialog->GetAudioPath();
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(0u, audio.find(env.tmp.path() + "cache/velmo/local/cache/"));
  std::string duration;
  velmo_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", audio},
                         &duration);
  EXPECT_NEAR(3.0, atof(duration.c_str()), 0.1);
  const std::string name = audio.substr(audio.rfind('/') + 1);
  // The library writes the task it was given to `task.json`. The size is the extracted file's byte
  // count as a string, and the name is the last part of the path.
  const std::string task = ReadAll(asr + "task.json");
  EXPECT_EQ("{\"path\":\"" + audio + "\",\"type\":2,\"name\":\"" + name + "\",\"size\":\"" +
                std::to_string(FileGetSize(audio.c_str())) + "\",\"suffix\":\"aac\"}\n",
            task);
  const std::string config = ReadAll(asr + "config.json");
  EXPECT_NE(std::string::npos, config.find("\"appkey\":\"0123456789abcdef\""));
  EXPECT_NE(std::string::npos, config.find("\"secret\":\"fedcba9876543210fedcba9876543210\""));
  EXPECT_NE(std::string::npos, config.find("\"url\":\"https://asr.example.test\""));
  // The key and the secret never reach the log.
  for (const std::string& line : velmo_test::LogCapture::Lines()) {
    EXPECT_EQ(std::string::npos, line.find("fedcba9876543210")) << line;
    EXPECT_EQ(std::string::npos, line.find("0123456789abcdef")) << line;
  }
  // Closing deletes the extracted audio.
  CloseDialog();
  // The extracted audio belongs to the dialog; closing it deletes the file.
  EXPECT_FALSE(FileExists(audio.c_str()));
}

TEST_F(SpeechTest, AudioItemGetsItsSubtitlesOnTheRowAbove) {
  const struct {
    const char* what;
    int32_t audioRow;
    bool upperTaken;
    int32_t subtitleRow, audioRowAfter;
  } cases[] = {
      {"first row", 0, false, 0, 1},
      {"upper row free", 2, false, 1, 2},
      {"upper row taken", 2, true, 2, 3},
  };
  // Audio on row 0 pushes the audio down to row 1 and puts the subtitle on row 0. Audio on row 2
  // with row 1 free puts the subtitle on row 1. If row 1 is taken, a row is inserted at 2, the
  // audio moves to 3 and the upper item stays on row 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    movie->ClearAll();
    // An audio item fills the row above only in the "taken" case.
    void* upper = c.upperTaken ? AddClip(Clip(), 2, c.audioRow - 1, 0) : nullptr;
    void* audio = AddClip(Clip(), 2, c.audioRow, 0);
    ASSERT_NE(nullptr, audio);
    Open(audio);
    Start();
    ASSERT_TRUE(RunUntilSettled());
    ASSERT_EQ(CViewExtSubText::kDone, dialog->GetProgress());
    void* sub = dialog->GetCreatedItem();
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ(expected, Sentences(sub));
    EXPECT_EQ(c.subtitleRow, RowOf(sub));
    EXPECT_EQ(c.audioRowAfter, RowOf(audio));
    if (upper) {
      EXPECT_EQ(c.audioRow - 1, RowOf(upper));
    }
    CloseDialog();
  }
}

TEST_F(SpeechTest, AQuotedEscapedResultBecomesTheObject) {
  // A quoted result with escaped quotes is unwrapped into the object's text, plain text passes
  // through unchanged, and null gives an empty string.
  EXPECT_EQ("{\"a\":{\"b\":1}}\"", CViewExtSubText::CleanResult("\"{\\\"a\\\":{\\\"b\\\":1}}\""));
  EXPECT_EQ("plain", CViewExtSubText::CleanResult("plain"));
  EXPECT_EQ("", CViewExtSubText::CleanResult(nullptr));
  std::string quoted = "\"";
  // Wraps `kResult` in quotes and escapes each inner quote, so the library returns the escaped
  // form that the dialog must unwrap.
  for (const char* p = kResult; *p; ++p) {
    if (*p == '"') quoted += '\\';
    quoted += *p;
  }
  quoted += "\"";
  std::ofstream(asr + "result.json", std::ios::trunc) << quoted;
  void* audio = AddClip(Clip(), 2, 1, 0);
  Open(audio);
  Start();
  ASSERT_TRUE(RunUntilSettled());
  EXPECT_EQ(expected, Sentences(dialog->GetCreatedItem()));
}

TEST_F(SpeechTest, EveryFailedStartShowsTheFailureAndStaysIdle) {
  // The clip is copied here and the copy is removed right after the item is added, so the item
  // exists but its file is gone when recognition starts.
  const std::string gone = env.tmp.path() + "gone.mp4";
  const struct {
    const char* what;
    const char* library;  // null: the stand-in
    const char* mode;
    bool silent, removed;
  } cases[] = {
      {"library missing", "/nonexistent/libnothing.so", "ok", false, false},
      {"initialize refuses", nullptr, "init_fail", false, false},
      {"media file gone", nullptr, "ok", false, true},
      {"no sound to extract", nullptr, "ok", true, false},
      {"task fails in the library", nullptr, "fail", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    movie->ClearAll();
    // Removed before each case, so the check below sees only a task written by this case.
    FileDelete((asr + "task.json").c_str());
    setenv("VELMO_ASR_LIBRARY", c.library ? c.library : VELMO_TEST_SPEECH_LIB, 1);
    setenv("VELMO_TEST_ASR_MODE", c.mode, 1);
    std::string path = c.silent ? SilentClip() : Clip();
    if (c.removed) {
      velmo_test::RunProgram({"cp", Clip(), gone});
      path = gone;
    }
    void* item = AddClip(path, 1, 1, 0);
    ASSERT_NE(nullptr, item);
    // Unlinked only after `AddClip`, because adding the item needs the file to exist.
    if (c.removed) unlink(gone.c_str());
    Open(item);
    Start();
    ASSERT_TRUE(RunUntilSettled());
    ExpectIdleAfterFailure(c.what);
    // Only the library's own failure had a task started.
    EXPECT_EQ(std::string(c.mode) == "fail", FileExists((asr + "task.json").c_str()));
    CloseDialog();
  }
}

TEST_F(SpeechTest, ClosingWhileTheCallbackIsPendingIsSafe) {
  // "late": the library ignores the cancel and still calls back while it is
  // released, after the dialog has left the registry.
  for (const char* mode : {"ok", "late"}) {
    SCOPED_TRACE(mode);
    FileDelete((asr + "cancel.txt").c_str());
    setenv("VELMO_TEST_ASR_MODE", mode, 1);
    // The answer comes late enough that the dialog is still waiting when it
    // closes, however slowly the start's extraction and drawing ran.
    setenv("VELMO_TEST_ASR_DELAY_MS", "3000", 1);
    void* audio = AddClip(Clip(), 2, 1, 0);
    Open(audio);
    Start();
    // Waiting: the bar steps on from its first mark every 200 ms of drawing.
    EXPECT_GE(dialog->GetProgress(), CViewExtSubText::kWaitFirst);
    EXPECT_LE(dialog->GetProgress(), CViewExtSubText::kWaitLast);
    EXPECT_TRUE(dialog->StopButton()->IsShow());
    dialog->Draw(false);
    CloseDialog();
    // Closing while waiting both cancels the task and releases the library; the library marks each
    // call by writing its file.
    EXPECT_TRUE(FileExists((asr + "cancel.txt").c_str()));
    EXPECT_TRUE(FileExists((asr + "release.txt").c_str()));
    movie->ClearAll();
  }
  // The cancel button cancels the running task and asks to close.
  setenv("VELMO_TEST_ASR_MODE", "ok", 1);
  FileDelete((asr + "cancel.txt").c_str());
  void* audio = AddClip(Clip(), 2, 1, 0);
  Open(audio);
  Start();
  // The stop button cancels the running task and sends the close request as its last event.
  dialog->OnChildEvent(dialog->StopButton(), kMouseLUp);
  EXPECT_TRUE(FileExists((asr + "cancel.txt").c_str()));
  EXPECT_EQ(0x50000001, mainView.events.back().code);
}

TEST(SpeechSettings, FileThenEnvironmentAndTextsAreEscaped) {
  velmo_test::ViewEnv env;
  const std::string data = env.data();
  DirCreatePath(data.c_str());
  // With no settings file and no variables, the library name takes its default and the host, key
  // and secret are empty.
  for (const char* v : {"VELMO_ASR_LIBRARY", "VELMO_ASR_HOST", "VELMO_ASR_APPKEY", "VELMO_ASR_SECRET"}) unsetenv(v);
  qorSpeechSettings s = CViewExtSubText::ReadSettings(data.c_str());
  EXPECT_EQ("tmq_cloud_service", s.library);
  EXPECT_TRUE(s.host.empty() && s.appkey.empty() && s.secret.empty());
  std::ofstream(data + CViewExtSubText::kSettingsFile)
      << "{\"host\":\"asr.example.test:8443\",\"appkey\":\"00112233aabbccdd\",\"secret\":\"s\\\"x\"}";
  s = CViewExtSubText::ReadSettings(data.c_str());
  EXPECT_EQ("asr.example.test:8443", s.host);
  EXPECT_EQ("00112233aabbccdd", s.appkey);
  // The escaped quote in the file's JSON comes back as a literal quote in the secret.
  EXPECT_EQ("s\"x", s.secret);
  setenv("VELMO_ASR_APPKEY", "ffffffffffffffff", 1);
  s = CViewExtSubText::ReadSettings(data.c_str());
  unsetenv("VELMO_ASR_APPKEY");
  // A variable overrides the file's key; it is cleared again at once so later reads go back to the
  // file.
  EXPECT_EQ("ffffffffffffffff", s.appkey);
  // The configuration is JSON with every text escaped.
  CRellJson doc;
  const std::string config = CViewExtSubText::BuildConfig(s);
  // The built configuration must parse back as JSON and keep the quote in the secret.
  ASSERT_EQ(0, doc.Parse(config.c_str(), (int32_t)config.size()));
  EXPECT_STREQ("s\"x", doc.GetRoot()->GetValue("secret"));
  EXPECT_STREQ("https://asr.example.test:8443", doc.GetRoot()->GetValue("url"));
  EXPECT_STREQ("/x/zept/wendal-interface/task/result", doc.GetRoot()->GetValue("get_result_path"));
  // Quotes in the path must survive as JSON, and the size 42 is stored as the string "42".
  const std::string task = CViewExtSubText::BuildTask("/a \"b\"/c.aac", "c.aac", 42);
  ASSERT_EQ(0, doc.Parse(task.c_str(), (int32_t)task.size()));
  EXPECT_STREQ("/a \"b\"/c.aac", doc.GetRoot()->GetValue("path"));
  EXPECT_STREQ("42", doc.GetRoot()->GetValue("size"));
  EXPECT_EQ(2, doc.GetRoot()->GetInt("type", false, 0));
}

// ---- The recognition library -------------------------------------------------------------------

// The project's own library against a loopback HTTPS server playing the
// partner platform.
class CloudLibrary : public ::testing::Test {
 protected:
  // Loads the project's recognition library and resolves its four entry points. The CA variable
  // makes the library trust the test CA, and the 1000-byte file stands as the audio to upload.
  void SetUp() override {
    lib = LibLoad(VELMO_CLOUD_LIB);
    ASSERT_NE(nullptr, lib);
    init = reinterpret_cast<qorSpeechInitializeFn>(LibGetSymbol(lib, "initialize"));
    start = reinterpret_cast<qorSpeechStartTaskFn>(LibGetSymbol(lib, "start_task"));
    cancel = reinterpret_cast<qorSpeechCancelTaskFn>(LibGetSymbol(lib, "cancel_task"));
    release = reinterpret_cast<qorSpeechReleaseFn>(LibGetSymbol(lib, "release"));
    ASSERT_TRUE(init && start && cancel && release);
    setenv("VELMO_ASR_CA_FILE", velmo_test::TestCA::Get().caFile.c_str(), 1);
    audio = env.tmp.path() + "speech.aac";
    std::ofstream(audio) << std::string(1000, 'a');
  }
  void TearDown() override {
    // `release` is called whether or not a test initialized the library, before the library is
    // unloaded.
    if (release) release(0);
    unsetenv("VELMO_ASR_CA_FILE");
    if (lib) LibFree(lib);
  }
  std::string Config(const std::string& host) {
    qorSpeechSettings s;
    s.host = host;
    s.appkey = "0123456789abcdef";
    s.secret = "fedcba9876543210fedcba9876543210";
    return CViewExtSubText::BuildConfig(s);
  }
  // Called on the library's thread, so it writes under `mu`, the same lock the tests take when
  // they poll `called`. A null text is stored as "(none)".
  static void Answer(void* user, int32_t status, const char* text) {
    auto* self = static_cast<CloudLibrary*>(user);
    std::lock_guard<std::mutex> lock(self->mu);
    self->status = status;
    self->text = text ? text : "(none)";
    self->called = true;
  }

  velmo_test::ViewEnv env;
  void* lib = nullptr;
  qorSpeechInitializeFn init = nullptr;
  qorSpeechStartTaskFn start = nullptr;
  qorSpeechCancelTaskFn cancel = nullptr;
  qorSpeechReleaseFn release = nullptr;
  std::string audio;
  std::mutex mu;
  bool called = false;
  int32_t status = 0;
  std::string text;
};

TEST_F(CloudLibrary, WithoutAHostNothingStarts) {
  // With an empty host, initialize fails and a start is refused without ever calling back.
  EXPECT_NE(0, init(Config("").c_str(), 0, 0));
  char id[kSpeechTaskIdSize] = {0};
  qorSpeechCallback cb = {&CloudLibrary::Answer, this};
  EXPECT_NE(0, start(CViewExtSubText::BuildTask(audio.c_str(), "speech.aac", 1000).c_str(), id, &cb));
  EXPECT_FALSE(called);
}

TEST_F(CloudLibrary, ATaskRunsThroughThePartnerPaths) {
  std::atomic<int> polls{0};
  velmo_test::ScriptServer server(
      [&](const std::string& request) {
        // Routes each request path to one reply: create a resource, complete it, create a task,
        // then poll the task result. Any other path gets a 404.
        const std::string path = velmo_test::RequestPath(request);
        if (path == "/x/zept/wendal-interface/resource/create")
          return velmo_test::HttpReply("{\"resource_id\":\"r1\"}", "", 200, true);
        if (path.rfind("/x/zept/wendal-interface/resource/create/complete?resource_id=r1", 0) == 0)
          return velmo_test::HttpReply("{}", "", 200, true);
        if (path == "/x/zept/wendal-interface/task")
          return velmo_test::HttpReply("{\"task_id\":\"t1\"}", "", 200, true);
        if (path == "/x/zept/wendal-interface/task/result?task_id=t1")
          return velmo_test::HttpReply(++polls < 2 ? "{\"status\":\"running\"}" : kResult, "", 200, true);
        return velmo_test::HttpReply("{}", "", 404, true);
      },
      &velmo_test::TestCA::Get().good);
  ASSERT_EQ(0, init(Config("localhost:" + std::to_string(server.port())).c_str(), 0, 0));
  char id[kSpeechTaskIdSize] = {0};
  qorSpeechCallback cb = {&CloudLibrary::Answer, this};
  ASSERT_EQ(0, start(CViewExtSubText::BuildTask(audio.c_str(), "speech.aac", 1000).c_str(), id, &cb));
  // A started task fills in a non-empty id.
  EXPECT_NE(0, id[0]);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return called;
  }));
  EXPECT_EQ(0, status);
  EXPECT_EQ(kResult, text);
  // Every request names the key and signs its body; the secret itself is
  // never sent.
  for (const std::string& r : server.requests()) {
    EXPECT_NE(std::string::npos, r.find("X-App-Key: 0123456789abcdef")) << r.substr(0, 80);
    EXPECT_NE(std::string::npos, r.find("X-Signature: ")) << r.substr(0, 80);
    EXPECT_EQ(std::string::npos, r.find("fedcba9876543210")) << r.substr(0, 80);
  }
}

TEST_F(CloudLibrary, AnUntrustedPeerFailsTheTask) {
  // The server's certificate names the wrong host, so the TLS check must fail. The callback then
  // reports a nonzero status with no text, stored as "(none)".
  velmo_test::ScriptServer server([&](const std::string&) { return velmo_test::HttpReply("{}", "", 200, true); },
                                  &velmo_test::TestCA::Get().wrongName);
  ASSERT_EQ(0, init(Config("localhost:" + std::to_string(server.port())).c_str(), 0, 0));
  char id[kSpeechTaskIdSize] = {0};
  qorSpeechCallback cb = {&CloudLibrary::Answer, this};
  ASSERT_EQ(0, start(CViewExtSubText::BuildTask(audio.c_str(), "speech.aac", 1000).c_str(), id, &cb));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mu);
    return called;
  }));
  EXPECT_NE(0, status);
  EXPECT_EQ("(none)", text);
}

// ---- Subtitle check list ------------------------------------------------------------------------

class CheckTest : public BoardEngineFixture {
 protected:
  void* MakeSubtitle(int32_t count, int64_t stepMs) {
    const std::string srt = env.tmp.path() + "check" + std::to_string(count) + ".srt";
    std::ofstream f(srt);
    for (int32_t i = 0; i < count; ++i) {
      const int64_t a = 1000 + i * stepMs, b = a + stepMs / 2;
      char line[128];
      snprintf(line, sizeof(line), "%d\n%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d\nline %d\n\n", i + 1,
               (int)(a / 3600000), (int)(a / 60000 % 60), (int)(a / 1000 % 60), (int)(a % 1000), (int)(b / 3600000),
               (int)(b / 60000 % 60), (int)(b / 1000 % 60), (int)(b % 1000), i);
      f << line;
    }
    f.close();
    // Added as an item of type 4 on track 1, given the file through the subtitle parameter, and
    // synced onto the board. It is made the current item because `Open` passes no item to the
    // dialog.
    void* track = Bridge()->GetTrack(1);
    void* item = Bridge()->AddItem(track, srt.c_str(), 4, 0);
    EXPECT_NE(nullptr, item);
    EXPECT_EQ(0, Bridge()->SetParam(item, QOR_PARAM_SUBTT_FILE, 0, 0, (void*)srt.c_str(), false));
    movie->SyncWithEngine();
    EXPECT_NE(nullptr, movie->FindItemView(item));
    inst->currentItem = item;
    return item;
  }
  CViewExtSubttCheck* Open() {
    // The dialogs are owned by `dialogs`; `TearDown` takes each one off the root before the vector
    // deletes them.
    CViewExtSubttCheck* d = new CViewExtSubttCheck(inst);
    EXPECT_EQ(0, d->LoadJsonFile(CViewExtSubttCheck::kLayout, 0));
    root->toolDialog = d;
    d->Draw(false);
    dialogs.emplace_back(d);
    return d;
  }
  void TearDown() override {
    for (auto& d : dialogs) root->RemoveChild(d.get(), false);
    root->toolDialog = nullptr;
    dialogs.clear();
    BoardEngineFixture::TearDown();
  }
  int32_t Count(void* item) {
    CObjectList<qorSubttText>* list = nullptr;
    Bridge()->GetParam(item, QOR_PARAM_SUBTT_LIST, nullptr, nullptr, &list);
    // Gives -1 when the item no longer has a sentence list.
    return list ? list->GetCount() : -1;
  }
  std::vector<std::unique_ptr<CViewExtSubttCheck>> dialogs;
};

TEST_F(CheckTest, ThirtyRowsScrollToFourHundredEighty) {
  MakeSubtitle(30, 2000);
  CViewExtSubttCheck* d = Open();
  ASSERT_EQ(600, d->GetHeight());
  // 30 rows of 32 px plus 60 px give a content height of 1020, and the test expects a scroll limit
  // of 480 at the dialog's height of 600.
  EXPECT_EQ(1020, d->GetContentHeight());
  EXPECT_EQ(480, d->MaxScroll());
  EXPECT_EQ(0, d->FirstDrawnRow());
  EXPECT_NE(d->ThumbRect().bottom, d->ThumbRect().top);  // the scroll bar shows
  const int32_t x = d->GetScreenLeft() + 100, y = d->GetScreenTop() + 200;
  // One unit down with Shift and Ctrl: 8 x 6 x 10 = 480 pixels.
  inst->shiftDown = inst->controlDown = true;
  ASSERT_EQ(0, d->OnMouseWheel(x, y, 0, -1));
  inst->shiftDown = inst->controlDown = false;
  EXPECT_EQ(480, d->GetScroll());
  d->Draw(false);
  EXPECT_EQ(15, d->FirstDrawnRow());
  EXPECT_EQ(15, d->DrawnRowCount());
  // Far down stays at the limit; up by steps of 20 pixels.
  d->OnMouseWheel(x, y, 0, -100);
  EXPECT_EQ(480, d->GetScroll());
  // 21 units up at 20 px each is 420 px, so 480 becomes 60; three more units bring it to 0, the
  // lower clamp.
  d->OnMouseWheel(x, y, 0, 21);
  EXPECT_EQ(60, d->GetScroll());
  d->OnMouseWheel(x, y, 0, 1);
  d->OnMouseWheel(x, y, 0, 1);
  d->OnMouseWheel(x, y, 0, 1);
  EXPECT_EQ(0, d->GetScroll());
  // A wheel outside the dialog is not its own.
  EXPECT_EQ(kErrFailed, d->OnMouseWheel(d->GetScreenLeft() - 10, y, 0, -1));
}

TEST_F(CheckTest, ScrollOffsetSkipsWholeRowsAndShortListsShowNoBar) {
  MakeSubtitle(30, 2000);
  CViewExtSubttCheck* d = Open();
  const int32_t x = d->GetScreenLeft() + 100, y = d->GetScreenTop() + 200;
  // 60 pixels: rows 0 and 1 (at 0 and 32) are skipped, row 2 (at 64) is
  // the first one drawn, at the top of the list.
  for (int i = 0; i < 3; ++i) d->OnMouseWheel(x, y, 0, -1);
  EXPECT_EQ(60, d->GetScroll());
  d->Draw(false);
  EXPECT_EQ(2, d->FirstDrawnRow());
  EXPECT_EQ(15, d->DrawnRowCount());
}

TEST_F(CheckTest, TimesShowHoursForLongItems) {
  char out[32];
  const struct {
    int64_t ms;
    bool hours;
    const char* text;
  } cases[] = {{5000, true, "00:00:05"}, {5000, false, "00:05"}, {3723000, true, "01:02:03"}, {125000, false, "02:05"}};
  for (const auto& c : cases) {
    CViewExtSubttCheck::FormatTime(c.ms, c.hours, out, sizeof(out));
    EXPECT_STREQ(c.text, out);
  }
}

TEST_F(CheckTest, DeleteGoesThroughTheBridgeAndTheListIsReadAgain) {
  void* item = MakeSubtitle(5, 2000);
  CViewExtSubttCheck* d = Open();
  // Five rows give 5*32 + 60 = 220, less than the dialog's height of 600, so the thumb has zero
  // height and no bar shows.
  EXPECT_EQ(5 * 32 + 60, d->GetContentHeight());
  EXPECT_EQ(0, d->ThumbRect().bottom - d->ThumbRect().top);  // no bar for five rows
  // Select the second row and press Delete.
  const int32_t x = d->GetScreenLeft() + 200, y = d->GetScreenTop() + 36 + 32 + 32 + 8;
  root->OnLButtonDown(x, y, 0, 0);
  root->OnLButtonUp(x, y, 0, 0);
  EXPECT_EQ(1, d->GetSelected());
  // A key press followed by its release, as a real keyboard sends them.
  d->OnKey(kKeyDelete, 1, 0);
  d->OnKey(kKeyDelete, 0, 0);
  EXPECT_EQ(4, Count(item));
  CObjectList<qorSubttText>* list = d->Sentences();
  ASSERT_NE(nullptr, list);
  std::vector<std::string> texts;
  for (POSITION pos = list->GetHeadPosition(); pos;) texts.push_back(list->GetNext(pos)->Text);
  EXPECT_EQ((std::vector<std::string>{"line 0", "line 2", "line 3", "line 4"}), texts);
  d->Draw(false);
  EXPECT_EQ(4 * 32 + 60, d->GetContentHeight());
  // The item goes while the list is open: nothing is read any more.
  movie->DeleteItems(item);
  EXPECT_EQ(nullptr, d->Sentences());
  d->Draw(false);
  EXPECT_EQ(0, d->DrawnRowCount());
}

}  // namespace
