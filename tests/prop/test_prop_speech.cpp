// The read-aloud page against a TLS task service on 127.0.0.1 that speaks
// the AI-task protocol and serves speech made by ffmpeg at 24000 Hz: a batch
// over lines with an empty one stores each result as 22050 Hz mono float
// under its line's number and hands it to that line through the bridge on
// the interface thread; a check that keeps failing shows the message.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/RellJson.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaPropLists.h"
#include "core/SubttEdit.h"
#include "engine/ViewEngn.h"
#include "net/HttpIO.h"
#include "net/NetSettings.h"
#include "net/TCPSocket.h"
#include "prop/PropContext.h"
#include "prop/ViewPropSubttSpeech.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"
#include "support/TempDir.h"
#include "core/OsLayer.h"
#include "view/OverlayUtil.h"
#include "view/ViewMsgBox.h"

using namespace velmo_test;

namespace {

struct Line {
  std::string text;
  int32_t speechType = 0;
  std::string speechFile;
};

// Stands in for the item the page edits, and owns every qorSubttText that Add allocates: the list
// holds raw pointers, and the destructor pops and deletes each one.
struct FakeItem {
  // The page names its speech files after this number, so the default 7 gives
  // qorSpeech_7_<line>.spc in the batch test.
  int32_t id = 7;
  std::string name = "item name";
  bool hasList = true;
  CObjectList<qorSubttText> list;
  // The item-level speech fields start at -1 and empty, and change only through SetParam with
  // QOR_PARAM_SPEECH_TYPE or QOR_PARAM_SPEECH_FILE.
  int32_t speechType = -1;
  std::string speechFile;
  ~FakeItem() {
    while (qorSubttText* t = list.RemoveHead()) delete t;
  }
  void Add(const char* text) {
    qorSubttText* t = new qorSubttText();
    t->Text = text;
    list.AddTail(t);
  }
  // Steps k times from the head, so with three lines At(2) returns the third line and At(3) runs
  // off the end and returns nullptr; a negative k skips the loop and returns the head.
  qorSubttText* At(int32_t k) {
    POSITION p = list.GetHeadPosition();
    for (int32_t i = 0; p && i < k; ++i) list.GetNext(p);
    return p ? list.GetAt(p) : nullptr;
  }
};

// Gives the engine an owner that reports editing, drops every event and points its folders at
// paths that do not exist.
class NullOwner : public CViewEngnOwner {
 public:
  bool IsEditing() override { return true; }
  void PostEvent(int32_t, int32_t, int32_t, const char*) override {}
  void BroadcastEvent(int32_t, int32_t) override {}
  void BroadcastItemParam(void*, int32_t, bool) override {}
  const char* GetDraftFolder() override { return "/nonexistent/"; }
  const char* GetDraftName() override { return "draft"; }
  const char* GetSnapshotFolder() override { return "/nonexistent/reundo/"; }
};

// Item reads from the fake; speech writes are applied to it and must come
// from the thread that made the bridge (the interface thread here).
class SpeechBridge : public CViewEngn {
 public:
  SpeechBridge() : CViewEngn(&owner), maker(std::this_thread::get_id()) {}
  // Answers from the fake item: type 4, its id, its name pointer, or its line list; any other id
  // fails with kErrFailed.
  int32_t GetParam(void* item, int32_t id, int32_t* v, int64_t*, void* data) override {
    FakeItem* it = static_cast<FakeItem*>(item);
    if (!it) return qor::kErrArg;
    switch (id) {
      case QOR_PARAM_ITEM_TYPE:
        if (v) *v = 4;
        return qor::kOk;
      case QOR_PARAM_ITEM_ID:
        if (v) *v = it->id;
        return qor::kOk;
      case QOR_PARAM_ITEM_NAME:
        if (data) *static_cast<const char**>(data) = it->name.c_str();
        return qor::kOk;
      case QOR_PARAM_SUBTT_TEXTS:
        // With hasList cleared, the line-list query fails with kErrState, which is how the test
        // for an item without lines presents one.
        if (!it->hasList) return qor::kErrState;
        if (data) *static_cast<CObjectList<qorSubttText>**>(data) = &it->list;
        return qor::kOk;
      default:
        return qor::kErrFailed;
    }
  }
  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t, void* data, bool) override {
    // The thread is checked before the null test, so a call from another thread is counted even
    // when it then fails.
    if (std::this_thread::get_id() != maker) wrongThread++;
    FakeItem* it = static_cast<FakeItem*>(item);
    if (!it) return qor::kErrArg;
    if (id == QOR_PARAM_SENTENCE_SPEECH) {
      const qorSentenceSpeech* s = static_cast<const qorSentenceSpeech*>(data);
      // The sentence write finds its line by index, so an index past the last line returns kErrArg
      // and leaves the item untouched.
      qorSubttText* t = it->At(s->index);
      if (!t) return qor::kErrArg;
      t->SpeechType = s->type;
      // A null file keeps the stored path, so a write that changes only the type leaves the old
      // file name on the line.
      if (s->file) t->SpeechFile = s->file;
      return qor::kOk;
    }
    if (id == QOR_PARAM_SPEECH_TYPE) it->speechType = value;
    // A null string clears the item's speech file instead of being read.
    if (id == QOR_PARAM_SPEECH_FILE) it->speechFile = data ? static_cast<const char*>(data) : "";
    return qor::kOk;
  }
  int32_t SetParamSelected(void* item, int32_t id, int32_t value, int64_t t, void* data, bool b) override {
    return SetParam(item, id, value, t, data, b);
  }
  NullOwner owner;
  std::thread::id maker;
  // Atomic because SetParam may be called from a thread other than the one the test reads it on.
  std::atomic<int> wrongThread{0};
};

// The main view's event queue, filled from the client's worker thread.
class LockedMainView : public CViewMainLink {
 public:
  // Called from the client's worker thread, so each event is copied into the queue under the
  // mutex.
  int32_t PostEvent(qorEventItem* e, bool) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(*e);
    return 0;
  }
  int32_t OnSelectItem(void*, int64_t, int64_t) override { return 0; }
  int32_t OnItemParam(void*, int32_t, int64_t) override { return 0; }
  int32_t OnAppEvent(int32_t, int32_t, int64_t) override { return 0; }
  int32_t PresentView(CViewBase*, AVFrame*) override { return 0; }
  // Swapping under the lock empties the queue in one step, so each event is returned by exactly
  // one Take.
  std::vector<qorEventItem> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<qorEventItem> out;
    out.swap(events);
    return out;
  }
  std::mutex mu;
  std::vector<qorEventItem> events;
};

const std::string kTaskPath = "/x/material/wendal-interface/task";

// The task service: every job finishes at the first poll with one audio URL,
// or never finishes when `pending` is set.
struct Service {
  bool pending = false;
  std::string url;
  std::string audio;
  std::atomic<int> posts{0};
  std::mutex mu;
  std::vector<std::string> texts;
  // Sorts requests by their first line; the POST prefix ends with a space, so only the bare task
  // path counts as a new job, and every job gets the same task id.
  NetReply Answer(const std::string& r) {
    const std::string path = RequestPath(r);
    if (r.rfind("POST " + kTaskPath + " ", 0) == 0) {
      posts++;
      std::lock_guard<std::mutex> g(mu);
      // Stores the body after the blank line that ends the headers, so tests can look for the
      // spoken text and voice name in it.
      texts.push_back(r.substr(r.find("\r\n\r\n") + 4));
      return HttpReply("{\"code\":0,\"data\":{\"task_id\":\"t1\"}}");
    }
    if (path.rfind(kTaskPath + "/result?", 0) == 0) {
      // While pending, every poll gets the same answer without a result, and the failing-check
      // test relies on the client never seeing the job finish.
      if (pending) return HttpReply("{\"data\":{\"state\":1}}");
      return HttpReply("{\"data\":{\"state\":4,\"result\":{\"results\":[{\"url\":\"" + url + "\"}]}}}");
    }
    if (path.rfind("/audio/", 0) == 0) return HttpReply(audio);
    return HttpReply("", "", 404);
  }
};

class SpeechPageTest : public ::testing::Test {
 protected:
  // Network settings and the short 20 ms speech retry are set first; the bridge is installed
  // before the page is made; the speech host and port are set only after the server exists, by
  // re-reading the settings so the CA file stays.
  void SetUp() override {
    NetStartup();
    CNetSettings s;
    snprintf(s.caFile, sizeof(s.caFile), "%s", TestCA::Get().caFile.c_str());
    s.handshakeLimitMs = 20000;
    NetSetSettings(s);
    CNetServiceTiming t;
    t.speechRetryMs = 20;
    NetSetTiming(t);
    root.reset(new OverlayRoot());
    inst = root->GetInst();
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->resources->ExtractAll());
    root->CreateAt(nullptr, 0, 0, 800, 600);
    snprintf(inst->dataFolder, sizeof(inst->dataFolder), "%s", data.path().c_str());
    snprintf(inst->draftFolder, sizeof(inst->draftFolder), "%s", draft.path().c_str());
    ASSERT_NE(inst->urlReader, nullptr);
    // Gives each request at most five seconds, so a stuck request fails the test instead of
    // hanging it.
    inst->urlReader->GetContext()->netTimeout = 5000;
    PropSetBridge(inst, &bridge);
    page = new CViewPropSubttSpeech(inst);
    CRellJson doc;
    CJsonNode* layout = ViewLayoutNode(inst, "res/json/qorView_PropSubtt.json", &doc);
    ASSERT_NE(layout, nullptr);
    // Builds the page from the speech tab node of the property layout; the check after it confirms
    // the apply button exists.
    ASSERT_EQ(page->Create(root.get(), doc.GetRoot()->FindNode("viewTabViewSpeech")), 0);
    ASSERT_NE(page->FindById(CViewPropSubttSpeech::kApplyId), nullptr);
    // 24000 Hz mono speech, one second and a half.
    audioPath = MakeMedia("speech.aac", {"-f", "lavfi", "-i", "sine=frequency=300:duration=1.5", "-ar", "24000", "-ac",
                                         "1", "-c:a", "aac"});
    service.audio = ReadFileText(audioPath);
    // A file smaller than this means ffmpeg did not produce the speech clip.
    ASSERT_GT(service.audio.size(), 1000u);
    server.reset(new ScriptServer([this](const std::string& r) { return service.Answer(r); }, &TestCA::Get().good));
    service.url = server->Url("/audio/a.aac");
    CNetSettings n = NetGetSettings();
    snprintf(n.speechHost, sizeof(n.speechHost), "127.0.0.1");
    n.speechPort = server->port();
    NetSetSettings(n);
  }
  void TearDown() override {
    // The page goes before the server it talks to, and the defaults are restored last so later
    // tests start from clean settings.
    root.reset();
    server.reset();
    NetSetTiming(CNetServiceTiming());
    NetSetSettings(CNetSettings());
  }
  // Plays the interface thread: hands every posted result to the page until
  // `done` holds.
  bool Pump(const std::function<bool()>& done) {
    // 4000 rounds of 10 ms caps each wait at about forty seconds.
    for (int i = 0; i < 4000; ++i) {
      for (const qorEventItem& e : mainView.Take()) {
        handled++;
        // Every event is counted, but only events aimed at the page with this code are handed to
        // it, as the interface thread would.
        if (e.code == 0x50000005 && e.data == page) page->OnDelayedEvent(e.value, e.param, e.data);
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Seconds of audio ffmpeg decodes from the bytes the service served.
  double ServedSeconds() {
    const std::string served = data.path() + "served.aac", raw = data.path() + "oracle.f32";
    EXPECT_TRUE(WriteFileText(served, service.audio));
    EXPECT_EQ(0, RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", served, "-f", "f32le", "-ac",
                             "1", raw}));
    return (double)FileSize(raw) / 4.0 / 24000.0;
  }
  // The apply button's release.
  void Apply() { page->OnChildEvent(dynamic_cast<CViewBase*>(page->FindById(CViewPropSubttSpeech::kApplyId)), 1002); }
  static int64_t FileSize(const std::string& path) { return (int64_t)ReadFileText(path).size(); }

  TempDir data, draft;
  LockedMainView mainView;
  SpeechBridge bridge;
  std::unique_ptr<OverlayRoot> root;
  CViewInst* inst = nullptr;
  CViewPropSubttSpeech* page = nullptr;
  Service service;
  std::string audioPath;
  std::unique_ptr<ScriptServer> server;
  size_t handled = 0;
};

// Type 0 is the voice that removes speech; the other types make the page post jobs.
qorSpeechVoice Voice(int32_t type) {
  qorSpeechVoice v;
  v.name = "test-voice";
  v.type = type;
  return v;
}

}  // namespace

TEST_F(SpeechPageTest, BatchStoresEachLineUnderItsOwnNumber) {
  FakeItem item;
  item.Add("first");
  item.Add("");
  item.Add("third");
  inst->currentItem = &item;
  // Choosing a voice previews it first.
  ASSERT_EQ(page->PickVoice(Voice(2)), 0);
  // The first wait sees the preview job posted and finished; the second waits until its result
  // event has arrived.
  ASSERT_TRUE(Pump([&] { return service.posts.load() >= 1 && !page->IsApplying(); }));
  ASSERT_TRUE(Pump([&] { return handled > 0; })) << "the preview result comes back";
  const int previewPosts = service.posts.load();
  EXPECT_EQ(previewPosts, 1);
  {
    std::lock_guard<std::mutex> g(service.mu);
    EXPECT_NE(service.texts[0].find("first"), std::string::npos) << "a preview speaks the first line";
  }
  Apply();
  // Three lines with one empty give two jobs.
  EXPECT_EQ(page->TaskCount(), 2) << "the empty line makes no job";
  ASSERT_TRUE(Pump([&] { return !page->IsApplying(); }));
  EXPECT_EQ(service.posts.load(), previewPosts + 2);
  EXPECT_EQ(bridge.wrongThread.load(), 0) << "results reach the item on the interface thread";
  const double served = ServedSeconds();
  ASSERT_GT(served, 1.0);
  // Both spoken lines must hold the same clip at 22050 Hz in 4-byte samples: 1.5 s gives about
  // 132300 bytes, with a 1% allowance for the resampling.
  for (int k : {0, 2}) {
    const std::string file = data.path() + "qorSpeech_7_" + std::to_string(k) + ".spc";
    const int64_t bytes = FileSize(file);
    ASSERT_GT(bytes, 0) << file;
    EXPECT_EQ(bytes % 4, 0);
    const double seconds = (double)bytes / 4.0 / 22050.0;
    EXPECT_NEAR(seconds, served, served * 0.01) << file;
    EXPECT_EQ(item.At(k)->SpeechFile, file);
    EXPECT_EQ(item.At(k)->SpeechType, 2);
  }
  // The empty line gets no file and keeps its default type and path.
  EXPECT_FALSE(FileExists((data.path() + "qorSpeech_7_1.spc").c_str()));
  EXPECT_EQ(item.At(1)->SpeechType, 0);
  EXPECT_TRUE(item.At(1)->SpeechFile.empty());

  // The voice "none" takes the speech off the lines; their files stay.
  ASSERT_EQ(page->PickVoice(Voice(0)), 0);
  EXPECT_EQ(service.posts.load(), previewPosts + 2) << "no job for the voice none";
  // No Pump follows, so applying the voice none must update the lines at once; the file path stays
  // because the write carries no file.
  Apply();
  EXPECT_EQ(item.At(0)->SpeechType, 0);
  EXPECT_EQ(item.At(0)->SpeechFile, data.path() + "qorSpeech_7_0.spc");
}

TEST_F(SpeechPageTest, ItemWithoutLinesGetsTheFileAsItsSpeech) {
  FakeItem item;
  item.hasList = false;
  item.id = 12;
  inst->currentItem = &item;
  // The preview result is pumped in before Apply, as in the batch test.
  page->PickVoice(Voice(1));
  ASSERT_TRUE(Pump([&] { return handled > 0; }));
  Apply();
  ASSERT_TRUE(Pump([&] { return !page->IsApplying(); }));
  // With no line list the file name has no line number, and the item's own text is the item name.
  const std::string file = data.path() + "qorSpeech_12.spc";
  EXPECT_GT(FileSize(file), 0);
  EXPECT_EQ(item.speechType, 1);
  EXPECT_EQ(item.speechFile, file);
  {
    std::lock_guard<std::mutex> g(service.mu);
    EXPECT_NE(service.texts.back().find("item name"), std::string::npos);
  }
}

TEST_F(SpeechPageTest, CheckFailingAfterTheRetriesShowsTheMessage) {
  FakeItem item;
  item.Add("only");
  inst->currentItem = &item;
  // The check never finishes, so the page must give up after its retries and show the message.
  service.pending = true;
  page->PickVoice(Voice(2));
  ASSERT_TRUE(Pump([&] {
    CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(root->messageBox);
    return box && box->IsShow();
  }));
  CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(root->messageBox);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetMessage(), inst->GetText("qorSpeechCheckError", "qorSpeechCheckError"));
  // With 20 ms between retries, more than five have run by the time the box shows.
  EXPECT_GT(page->Client()->GetRetryCount(), 5);
}

TEST(SpeechStore, ResultIsResampledToTheItemsRate) {
  TempDir dir;
  // 1024 samples at 22050 Hz stay 1024 samples: 4096 bytes.
  const std::string wav = MakeMedia("short.wav", {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=22050", "-af",
                                                  "atrim=end_sample=1024", "-ac", "1", "-c:a", "pcm_s16le"});
  const std::string out = dir.path() + "qorSpeech_1.spc";
  // StoreResult is static, so it is tested here without a page, server or fixture.
  ASSERT_EQ(CViewPropSubttSpeech::StoreResult(wav.c_str(), out.c_str()), 0);
  // The input already runs at 22050 Hz, so its 1024 samples stay 1024 and at 4 bytes each fill
  // 4096 bytes.
  EXPECT_EQ(ReadFileText(out).size(), 4096u);
  // A missing input file and a null input each return their own error code.
  EXPECT_EQ(CViewPropSubttSpeech::StoreResult((dir.path() + "missing.aac").c_str(), out.c_str()), (int32_t)0x80100001);
  EXPECT_EQ(CViewPropSubttSpeech::StoreResult(nullptr, out.c_str()), (int32_t)0x80100004);
}

TEST_F(SpeechPageTest, PressingAVoiceTileInTheGridPreviewsThatVoice) {
  CViewMediaSpeech* grid = page->VoiceList();
  ASSERT_NE(grid, nullptr);
  page->SetViewWidth(400);
  page->SetViewHeight(500);
  page->Relayout();
  grid->SetDirty(true);
  grid->DrawTo(nullptr, nullptr);  // the list file is read at the first draw
  // 32 tiles are expected from the voice list file.
  ASSERT_EQ(grid->Tiles().GetCount(), 32);
  // The fourth voice: its own name and volume.
  CViewMediaItem* tile = nullptr;
  int i = 0;
  POSITION pos = grid->Tiles().GetHeadPosition();
  while (pos && i++ < 4) tile = grid->Tiles().GetNext(pos);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->voiceName, "voice02");
  EXPECT_DOUBLE_EQ(tile->genVolume, 1.4);
  FakeItem item;
  item.Add("hello");
  inst->currentItem = &item;
  const qorRect& cell = tile->GetRect();
  // Aims at the middle of the tile's cell, in screen coordinates; the grid's scroll offset is
  // subtracted from y.
  const int x = grid->GetScreenLeft() + cell.left + grid->cellWidth / 2;
  const int y = grid->GetScreenTop() + cell.top + grid->boxHeight / 2 - grid->GetScroll();
  // 1001 is the press code, the counterpart of the 1002 release used by Apply.
  EXPECT_EQ(page->DispatchMouse(1001, x, y, 1, 0), 0);
  EXPECT_TRUE(tile->IsChecked());
  EXPECT_EQ(page->Voice().name, "voice02");
  EXPECT_EQ(page->Voice().type, 1);
  EXPECT_DOUBLE_EQ(page->Voice().genVolume, 1.4);
  // Pressing a tile previews that voice, so a job is posted with its name in the body.
  ASSERT_TRUE(Pump([&] { return service.posts.load() >= 1; }));
  {
    std::lock_guard<std::mutex> g(service.mu);
    EXPECT_NE(service.texts[0].find("voice02"), std::string::npos) << service.texts[0];
  }
  // The no-voice tile sends nothing.
  CViewMediaItem* none = grid->Tiles().GetHead();
  const qorRect& first = none->GetRect();
  EXPECT_EQ(page->DispatchMouse(1001, grid->GetScreenLeft() + first.left + grid->cellWidth / 2,
                                grid->GetScreenTop() + first.top + grid->boxHeight / 2, 1, 0),
            0);
  EXPECT_EQ(page->Voice().type, 0);
  EXPECT_EQ(page->Voice().name, "none");
}
