// The subtitle font page on the real engine: a press on an installed font
// gives the subtitle item that family, and an online font from a material
// server the test starts on loopback is downloaded, unpacked and applied to
// the item when its download ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "board/BoardEngineFixture.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaFont.h"
#include "net/NetSettings.h"
#include "net/NetTestUtil.h"
#include "prop/ViewPropSubtt.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"
#include "support/TempDir.h"
#include "view/BaseRes.h"
#include "view/ViewMsgBox.h"

using namespace qor;
using namespace velmo_test;

namespace {

// The main view's queue, filled from the download worker too.
class LockedMainView : public CViewMainLink {
 public:
  int32_t PostEvent(qorEventItem* e, bool) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(*e);
    return 0;
  }
  int32_t OnSelectItem(void*, int64_t, int64_t) override { return 0; }
  int32_t OnItemParam(void*, int32_t, int64_t) override { return 0; }
  int32_t OnAppEvent(int32_t, int32_t, int64_t) override { return 0; }
  int32_t PresentView(CViewBase*, AVFrame*) override { return 0; }
  std::vector<qorEventItem> Take() {
    std::lock_guard<std::mutex> g(mu);
    std::vector<qorEventItem> out;
    out.swap(events);
    return out;
  }
  std::mutex mu;
  std::vector<qorEventItem> events;
};

class FontPageEngineTest : public BoardEngineFixture {
 protected:
  void SetUp() override {
    BoardEngineFixture::SetUp();
    if (HasFatalFailure()) return;
    inst->SetMainView(&locked);
    ASSERT_EQ(0, inst->resources->ExtractAll());
    server.reset(new ScriptServer([this](const std::string& r) { return Answer(r); }));
    CNetSettings s = TestSettings();
    snprintf(s.materialServer, sizeof(s.materialServer), "http://127.0.0.1:%d", server->port());
    NetSetSettings(s);

    srt = env.tmp.path() + "lines.srt";
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:02,000\none\n\n";
    void* track = Bridge()->GetTrack(1);
    ASSERT_NE(nullptr, track);
    item = Bridge()->AddItem(track, srt.c_str(), 4, 0);
    ASSERT_NE(nullptr, item);
    ASSERT_EQ(0, Bridge()->SetParam(item, QOR_PARAM_SUBTT_FILE, 0, 0, (void*)srt.c_str(), false));
    inst->currentItem = item;

    CRellJson doc;
    ASSERT_NE(nullptr, ViewLayoutNode(inst, "res/json/qorView_PropSubtt.json", &doc));
    page = new CViewPropSubttFormatFont(inst);
    ASSERT_EQ(0, page->Create(root->propPane, doc.GetRoot()->FindNode("viewTabViewFontList", true)));
    page->SetViewWidth(400);
    page->SetViewHeight(300);
    page->Relayout();
    list = page->FontList();
    ASSERT_NE(nullptr, list);
    list->Relayout();
  }
  void TearDown() override {
    server.reset();
    NetSetSettings(CNetSettings());
    BoardEngineFixture::TearDown();
  }
  NetReply Answer(const std::string& request) {
    const std::string path = RequestPath(request);
    if (path == "/material/fontfile/qorMediaFontOnline.json")
      return HttpReply("{\"version\":1,\"f0\":{\"fontName\":\"Serif Online\",\"fontValue\":\"" + server->Url("fonts/") +
                       "\",\"fontFile\":\"dvserif\"}}");
    if (path == "/fonts/dvserif.zip") return HttpReply(package);
    return HttpReply("missing", "", 404);
  }
  std::string Text(int32_t id) {
    char* text = nullptr;
    if (Bridge()->GetParam(item, id, nullptr, nullptr, &text) != kOk || !text) return std::string();
    std::string out = text;
    free(text);
    return out;
  }
  CViewMediaItem* Tile(const std::string& name) {
    POSITION pos = list->Tiles().GetHeadPosition();
    while (pos) {
      CViewMediaItem* t = list->Tiles().GetNext(pos);
      if (t->name == name) return t;
    }
    return nullptr;
  }
  // A gesture on a point of a tile (its picture, or its corner mark) through
  // the page, as the property pane hands the mouse on.
  void Gesture(CViewMediaItem* t, bool mark, std::initializer_list<int> codes) {
    const qorRect& c = t->GetRect();
    const int x =
        list->GetScreenLeft() + c.left + (mark ? (t->markBox.left + t->markBox.right) / 2 : list->cellWidth / 2);
    const int y = list->GetScreenTop() + c.top + list->headerHeight - list->GetScroll() +
                  (mark ? (t->markBox.top + t->markBox.bottom) / 2 : 10);
    for (int code : codes) page->DispatchMouse(code, x, y, code == 1001 ? 1 : 0, 0);
  }
  void Draw() {
    list->SetDirty(true);
    list->DrawTo(nullptr, nullptr);
  }
  // Plays the interface thread: hands the list's posted results to it until
  // `done` holds.
  bool Pump(const std::function<bool()>& done) {
    return WaitUntil([&] {
      for (const qorEventItem& e : locked.Take())
        if (e.code == CViewMediaFont::kEventDelayed && e.data == list) list->OnDelayedEvent(e.value, e.param, e.data);
      return done();
    });
  }

  LockedMainView locked;
  std::unique_ptr<ScriptServer> server;
  std::string srt, package;
  void* item = nullptr;
  CViewPropSubttFormatFont* page = nullptr;
  CViewMediaFont* list = nullptr;
};

}  // namespace

TEST_F(FontPageEngineTest, InstalledAndDownloadedFontsReachTheItem) {
  ASSERT_EQ(12, list->GetCategory());
  Draw();
  CViewMediaItem* mono = Tile("DejaVu Sans Mono");
  ASSERT_NE(nullptr, mono);
  Gesture(mono, false, {1001, 1002});
  EXPECT_EQ("DejaVu Sans Mono", Text(QOR_PARAM_SUBTT_FONT_NAME));

  // The online font: its package holds the font file (made here from an
  // installed one).
  const std::string dir = env.tmp.path() + "made/";
  DirCreatePath(dir.c_str());
  WriteFileAt(dir + "z.py", "import zipfile\nz=zipfile.ZipFile('" + dir +
                                "dvserif.zip','w')\nz.write('/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf',"
                                "'dvserif.ttf')\nz.close()\n");
  ASSERT_EQ(0, system(("python3 '" + dir + "z.py'").c_str()));
  package = ReadFileText(dir + "dvserif.zip");
  ASSERT_GT(package.size(), 1000u);

  ASSERT_EQ(0, list->ChooseCategory(13));
  ASSERT_TRUE(Pump([&] { return Tile("Serif Online") != nullptr; }));
  Draw();
  CViewMediaItem* online = Tile("Serif Online");
  ASSERT_TRUE(online->needsDownload);
  // A press before the download leaves the font as it was.
  Gesture(online, false, {1001, 1002});
  EXPECT_EQ("DejaVu Sans Mono", Text(QOR_PARAM_SUBTT_FONT_NAME));
  // The release on its mark downloads it; the end of the download applies it.
  Gesture(online, true, {1001, 1002});
  const std::string installed = std::string(inst->dataFolder) + "subtt/font/dvserif.ttf";
  ASSERT_TRUE(Pump([&] { return Text(QOR_PARAM_SUBTT_FONT_FILE) == installed; }));
  EXPECT_EQ("DejaVu Serif", Text(QOR_PARAM_SUBTT_FONT_NAME));
  EXPECT_FALSE(online->needsDownload);
}
