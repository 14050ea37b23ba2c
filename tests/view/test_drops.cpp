// Tile drops and desktop file drops on the root view. The media library's
// tiles, the board's rows and items and the engine's answers are doubles
// (those subsystems come later); the message box is the real one.
#include <memory>

#include "view/OverlayUtil.h"
#include "view/ViewMsgBox.h"

using namespace velmo_test;

namespace {

struct Added {
  std::string path;
  int32_t type;
  int32_t x, y;
};

class DropRoot : public OverlayRoot {
 public:
  int32_t GetDragTile(qorDropTile* t) override {
    if (tiles.empty()) return qor::kErrState;
    *t = tiles[drag];
    return 0;
  }
  int32_t GetCheckedTiles(std::vector<qorDropTile>* out) override {
    for (const qorDropTile& t : tiles)
      if (t.checked) out->push_back(t);
    return 0;
  }
  bool BoardAccepts(int32_t, int32_t y) override { return y >= 500; }
  bool MonitorAccepts(int32_t, int32_t y) override { return y < 500 && y >= 36; }
  bool MediaListAccepts(int32_t x, int32_t y) override { return y < 500 && x < 400; }
  void* BoardTrackAt(int32_t, int32_t) override { return hasRows ? &track : nullptr; }
  void* BoardItemAt(void*, int32_t, int32_t, int32_t* type, void** engineItem) override {
    if (!itemType) return nullptr;
    *type = itemType;
    *engineItem = &engineItemUnder;
    return &itemView;
  }
  int64_t BoardAttachChild(void*, void* created, int32_t) override {
    attached.push_back(created);
    return 500;
  }
  int32_t BoardAttachDone(void*) override { return 0; }
  int32_t BoardStartRecording(void*, int64_t t, const qorDropTile&) override {
    recordAt.push_back(t);
    return 0;
  }
  int32_t BoardDraw() override { return 0; }
  int32_t AddMediaAt(const char* path, int32_t kind, int32_t x, int32_t y, void** created) override {
    added.push_back({path, kind, x, y});
    *created = &createdItems[added.size() % 8];
    // The library's list reloads as an item is added: its tiles, and the
    // texts the dropped tiles pointed at, are freed.
    if (reloadOnAdd) {
      tiles.clear();
      texts.clear();
    }
    return 0;
  }
  // Checked tiles whose texts the list owns, as the library's tiles do.
  void OwnTiles(int32_t itemType, int n) {
    tiles.clear();
    texts.clear();
    for (int i = 0; i < n; ++i) {
      const std::string stem = "/media/library/tile-number-" + std::to_string(i);
      texts.push_back(std::unique_ptr<std::string[]>(
          new std::string[3]{"a line of tile number " + std::to_string(i), stem + ".mp4", stem + "/config.json"}));
      qorDropTile t;
      t.name = texts.back()[0].c_str();
      if (itemType < 5)
        t.mediaFile = texts.back()[1].c_str();
      else
        t.jsonFile = texts.back()[2].c_str();
      t.itemType = itemType;
      t.checked = true;
      tiles.push_back(t);
    }
  }
  // Redrawing the panes takes a finished download into its tile: the tile's
  // file becomes the unpacked one, and the text the old one was read from
  // is freed.
  int32_t RedrawPanes(uint32_t mask, bool present) override {
    if (takeDownloadOnRedraw) {
      for (size_t i = 0; i < texts.size() && i < tiles.size(); ++i) {
        texts[i][1] = "/media/library/tile-number-" + std::to_string(i) + "/unpacked/from/its/finished/download.mp4";
        texts[i][1].shrink_to_fit();
        tiles[i].mediaFile = texts[i][1].c_str();
      }
    }
    return OverlayRoot::RedrawPanes(mask, present);
  }
  int32_t MediaPanelType() override { return panel; }
  int32_t MediaImport(const char* path, int32_t kind) override {
    imported.push_back({path, kind, 0, 0});
    return 0;
  }
  int32_t MediaDraw() override { return 0; }

  std::vector<qorDropTile> tiles;
  size_t drag = 0;
  bool hasRows = true;
  int32_t itemType = 0;
  int track = 0, itemView = 0, engineItemUnder = 0;
  int createdItems[8] = {};
  std::vector<void*> attached;
  std::vector<int64_t> recordAt;
  std::vector<Added> added, imported;
  int32_t panel = -1;
  bool reloadOnAdd = false;
  bool takeDownloadOnRedraw = false;
  std::vector<std::unique_ptr<std::string[]>> texts;
};

class DropBridge : public CViewEngnLink {
 public:
  void Seek(int64_t) override {}
  int64_t GetDuration() override { return 0; }
  void SetBoardView(double, int64_t, int64_t) override {}
  int32_t SetInfo(int32_t code, int32_t, int64_t v, void*) override {
    infos.push_back({code, v});
    return 0;
  }
  void ForgetProjectPath() override {}
  int32_t SaveProject(const char*, bool) override {
    ++saves;
    return 0;
  }
  int32_t SetParamSelected(void*, int32_t id, int32_t, int64_t, void* data, bool) override {
    replaced.push_back({id, data ? (const char*)data : ""});
    return acceptReplace ? 0 : qor::kErrFailed;
  }
  int32_t SetParam(void*, int32_t id, int32_t, int64_t t, void* data, bool) override {
    if (id == 0x10104) lineTexts.push_back(static_cast<const char*>(data));
    if (id == 0x20100) {
      attachTimes.push_back(t);
      static_cast<qorAttachRequest*>(data)->created = &children[attachTimes.size() % 4];
    }
    return 0;
  }
  int32_t GetParam(void*, int32_t id, int32_t, int64_t* out, void*) override {
    if (id != 0x30022) return qor::kErrState;
    *out = 3000;
    return 0;
  }
  std::vector<std::pair<int32_t, int64_t>> infos;
  std::vector<std::pair<int32_t, std::string>> replaced;
  std::vector<int64_t> attachTimes;
  std::vector<std::string> lineTexts;
  bool acceptReplace = true;
  int saves = 0;
  int children[4] = {};
};

qorDropTile Tile(const char* file, int32_t itemType, bool checked = true) {
  qorDropTile t;
  t.name = "tile";
  t.mediaFile = file;
  t.itemType = itemType;
  t.checked = checked;
  t.mediaBeg = 100;
  t.mediaEnd = 900;
  return t;
}

class DropTest : public OverlayFixture<DropRoot> {
 protected:
  void SetUp() override {
    OverlayFixture<DropRoot>::SetUp();
    MakePanes();
    inst->SetEngine(&bridge);
    inst->SetState(CViewInst::kStateEditing);
    root->dragTile = root.get();  // any view marks a drag in progress
  }
  void TearDown() override {
    inst->SetEngine(nullptr);
    OverlayFixture<DropRoot>::TearDown();
  }
  DropBridge bridge;
};

}  // namespace

TEST_F(DropTest, ManyCheckedTilesShowTheStatusBox) {
  for (int n : {5, 6}) {
    root->tiles.assign(n, Tile("/m/a.png", 3));
    root->added.clear();
    delete root->messageBox;
    root->messageBox = nullptr;
    EXPECT_EQ(0, root->DropMedia(100, 600, 0, 0));
    EXPECT_EQ((size_t)n, root->added.size());
    EXPECT_EQ(n > 5, root->messageBox != nullptr) << n;
    if (root->messageBox) {
      CViewMsgBox* box = dynamic_cast<CViewMsgBox*>(root->messageBox);
      EXPECT_EQ(3, box->GetMode());
      EXPECT_FALSE(box->GetNo()->IsShow());
      EXPECT_FALSE(box->IsShow());  // closed at 100 %
    }
  }
  // In and out points go to the engine before each add.
  EXPECT_EQ(53, bridge.infos[0].first);
  EXPECT_EQ(100, bridge.infos[0].second);
  EXPECT_EQ(54, bridge.infos[1].first);
  EXPECT_EQ(900, bridge.infos[1].second);
}

TEST_F(DropTest, SameTypeReplacesWhenTheEngineAcceptsElseAdds) {
  root->tiles = {Tile("/m/song.mp3", 2)};
  root->itemType = 2;
  EXPECT_EQ(0, root->DropMedia(100, 600, 0, 0));
  ASSERT_EQ(1u, bridge.replaced.size());
  EXPECT_EQ(0x10007, bridge.replaced[0].first);
  EXPECT_EQ("/m/song.mp3", bridge.replaced[0].second);
  EXPECT_TRUE(root->added.empty());
  bridge.acceptReplace = false;
  EXPECT_EQ(0, root->DropMedia(100, 600, 0, 0));
  ASSERT_EQ(1u, root->added.size());
  EXPECT_EQ(100, root->added[0].x);
}

TEST_F(DropTest, TilesFreedByTheFirstAddStillAllArrive) {
  // Each add reloads the library's list, which frees every tile; the drop
  // adds all the checked tiles it was given, in the list's order, with
  // their own files and (for subtitles) their own line texts.
  const struct {
    int32_t itemType;
    const char* suffix;
  } cases[] = {{1, ".mp4"}, {4, ".mp4"}, {5, "/config.json"}};
  root->reloadOnAdd = true;
  for (const auto& c : cases) {
    root->OwnTiles(c.itemType, 3);
    root->added.clear();
    bridge.lineTexts.clear();
    EXPECT_EQ(0, root->DropMedia(100, 600, 0, 0)) << c.itemType;
    ASSERT_EQ(3u, root->added.size()) << c.itemType;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ("/media/library/tile-number-" + std::to_string(2 - i) + c.suffix, root->added[i].path);
      EXPECT_EQ(c.itemType, root->added[i].type);
    }
    const std::vector<std::string> lines =
        c.itemType == 4
            ? std::vector<std::string>{"a line of tile number 2", "a line of tile number 1", "a line of tile number 0"}
            : std::vector<std::string>();
    EXPECT_EQ(lines, bridge.lineTexts) << c.itemType;
  }
}

TEST_F(DropTest, TilesWhoseTextsChangeWhileThePanesRedrawStillDrop) {
  // The drop redraws the panes before it adds anything; a download that
  // finished meanwhile changes the dragged tile's texts there. The tiles are
  // added with the files they have now, for an add and an attach alike.
  for (int32_t under : {0, 1}) {
    root->OwnTiles(under ? 3 : 1, 2);
    root->itemType = under;
    bridge.acceptReplace = false;
    root->takeDownloadOnRedraw = true;
    root->added.clear();
    EXPECT_EQ(0, root->DropMedia(100, 600, 0, 0)) << under;
    if (under) {
      EXPECT_EQ(2u, root->attached.size());
    } else {
      ASSERT_EQ(2u, root->added.size());
      EXPECT_EQ("/media/library/tile-number-1/unpacked/from/its/finished/download.mp4", root->added[0].path);
    }
  }
}

TEST_F(DropTest, ImagesOnAVideoAttachBackToBack) {
  root->tiles = {Tile("/m/a.png", 3), Tile("/m/b.png", 3), Tile("/m/v.mp4", 1)};
  root->itemType = 1;
  bridge.acceptReplace = false;
  EXPECT_EQ(0, root->DropMedia(100, 600, 0, 0));
  ASSERT_EQ(2u, bridge.attachTimes.size());  // the video tile is skipped
  EXPECT_EQ(bridge.attachTimes[0] + 500, bridge.attachTimes[1]);
  EXPECT_EQ(2u, root->attached.size());
  EXPECT_EQ(1, bridge.saves);
  EXPECT_TRUE(root->added.empty());
}

TEST_F(DropTest, DraftAndDeviceTiles) {
  qorDropTile draftTile;
  draftTile.mediaType = 23;
  draftTile.itemID = "2026-01-01_10_00_00";
  root->tiles = {draftTile};
  strcpy(inst->draftName, "2026-01-01_10_00_00");
  EXPECT_EQ(0, root->DropMedia(100, 600, 0, 0));
  EXPECT_EQ(0, root->DropMedia(100, 100, 0, 0));
  EXPECT_EQ(qor::kErrState, root->DropMedia(100, 10, 0, 0));  // over neither pane
  for (const char* bad : {"../x", "a/b", "a\\b", ""}) {
    root->tiles[0].itemID = bad;
    EXPECT_EQ(qor::kErrFormat, root->DropMedia(100, 600, 0, 0)) << bad;
  }
  root->tiles[0].itemID = nullptr;
  EXPECT_EQ(qor::kErrFormat, root->DropMedia(100, 600, 0, 0));

  qorDropTile device;
  device.mediaType = 22;
  device.name = "mic";
  root->tiles = {device};
  root->itemType = 2;
  EXPECT_EQ(qor::kErrState, root->DropMedia(100, 600, 0, 0));  // an item under the point
  root->itemType = 0;
  inst->recording = true;
  EXPECT_EQ(qor::kErrState, root->DropMedia(100, 600, 0, 0));
  inst->recording = false;
  EXPECT_EQ(0, root->DropMedia(100, 600, 0, 0));
  EXPECT_TRUE(inst->recording);
  EXPECT_EQ(1u, root->recordAt.size());

  // Nothing while reloading; no row at all.
  root->tiles = {Tile("/m/a.png", 3)};
  inst->SetState(CViewInst::kStateLoading);
  EXPECT_EQ(qor::kErrState, root->DropMedia(100, 600, 0, 0));
  inst->SetState(CViewInst::kStateEditing);
  root->hasRows = false;
  EXPECT_EQ(qor::kErrFailed, root->DropMedia(100, 600, 0, 0));
}

TEST_F(DropTest, DesktopFilesOnTheBoardFollowEachOther) {
  const char* files[] = {"/d/clip.mp4", "/d/words.srt", "/d/song.mp3"};
  const int64_t at = ((int64_t)120 << 32) | 640;
  EXPECT_EQ(0, root->AddMediaFiles(3, at, (void*)files));
  ASSERT_EQ(2u, root->added.size());
  EXPECT_EQ("/d/clip.mp4", root->added[0].path);
  EXPECT_EQ(120, root->added[0].x);
  EXPECT_EQ(640, root->added[0].y);
  EXPECT_EQ("/d/song.mp3", root->added[1].path);
  EXPECT_EQ(-3000, root->added[1].x);  // after the end of the video
  EXPECT_EQ(2, root->added[1].type);

  // A path longer than the copy buffer is skipped, not cut.
  root->added.clear();
  const std::string longPath = "/d/" + std::string(600, 'x') + ".mp4";
  const char* more[] = {longPath.c_str(), "/d/other.mp4"};
  EXPECT_EQ(0, root->AddMediaFiles(2, at, (void*)more));
  ASSERT_EQ(1u, root->added.size());
  EXPECT_EQ("/d/other.mp4", root->added[0].path);
  EXPECT_EQ(120, root->added[0].x);
}

TEST_F(DropTest, DesktopFilesIntoTheMediaPanels) {
  const char* files[] = {"/d/pic.png", "/d/clip.mp4"};
  const int64_t at = ((int64_t)50 << 32) | 100;
  root->panel = -1;
  EXPECT_EQ(0, root->AddMediaFiles(2, at, (void*)files));
  EXPECT_TRUE(root->imported.empty());
  root->panel = 13;  // pictures
  EXPECT_EQ(0, root->AddMediaFiles(2, at, (void*)files));
  ASSERT_EQ(1u, root->imported.size());
  EXPECT_EQ("/d/pic.png", root->imported[0].path);
  EXPECT_EQ(1, root->imported[0].type);
  root->panel = 10;  // all local media
  root->imported.clear();
  EXPECT_EQ(0, root->AddMediaFiles(2, at, (void*)files));
  ASSERT_EQ(2u, root->imported.size());
  EXPECT_EQ(0, root->imported[1].type);
  EXPECT_EQ(qor::kErrState, root->AddMediaFiles(2, ((int64_t)900 << 32) | 100, (void*)files));
}
