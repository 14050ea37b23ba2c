// The shortcut table and the key dispatch in front of the root view: the
// default table from the interface archive, the user's copy written and read
// back, every default shortcut running its editor function once per key
// press, held arrows stepping once per repeat without posting a time twice,
// Backspace as Delete, and the order in which text fields, the focus pane
// and the flags take keys. The panes are recorded through the root's hooks
// and the engine bridge is a recording double.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "view/OverlayUtil.h"
#include "view/ViewEventKey.h"

using namespace velmo_test;

namespace {

enum : int32_t { kPress = 1, kRelease = 2, kRepeat = 3, kShift = 1, kCtrl = 2 };

class ShortcutRoot : public OverlayRoot {
 public:
  int32_t BoardCopy() override { return Note("copy"); }
  int32_t BoardCut() override { return Note("cut"); }
  int32_t BoardPaste() override { return Note("paste"); }
  int32_t BoardDelete() override { return Note("delete"); }
  int32_t BoardSelectAll() override { return Note("selectAll"); }
  int32_t BoardSplitAtCursor() override { return Note("split"); }
  int32_t BoardSetZoom(double ms) override {
    char text[32];
    snprintf(text, sizeof(text), "zoom%.2f", ms);
    return Note(text);
  }
  int32_t BoardAddFlag() override { return Note("flag"); }
  int32_t BoardCountSelectedFlags() override { return selectedFlags; }
  int32_t BoardDeleteSelectedFlags() override { return Note("deleteFlags"); }
  int32_t BoardNudgeItemEdge(bool earlier) override { return Note(earlier ? "nudgeEarlier" : "nudgeLater"); }
  int32_t BoardToolStates() override { return Note("tools"); }
  int32_t BoardDraw() override { return 0; }
  int32_t StartPlayback() override { return Note("play"); }
  int32_t PausePlayback() override { return Note("pause"); }
  int32_t OpenExportDialog() override { return Note("export"); }
  int32_t TopBarCommand(int32_t id) override { return Note("top" + std::to_string(id)); }
  int32_t MediaSelectAll() override { return Note("mediaSelectAll"); }
  int32_t MediaRemoveChecked() override { return Note("mediaDelete"); }
  int32_t SetFullScreen(bool on) override { return Note(on ? "fullScreen" : "window"); }
  int32_t Undo(int32_t) override { return Note("undo"); }
  int32_t Redo(int32_t) override { return Note("redo"); }
  int32_t Note(const std::string& what) {
    calls.push_back(what);
    return 0;
  }
  int32_t selectedFlags = 0;
  std::vector<std::string> calls;
};

class KeyBridge : public CViewEngnLink {
 public:
  void Seek(int64_t) override {}
  int64_t GetDuration() override { return 0; }
  void SetBoardView(double, int64_t, int64_t) override {}
  int32_t SetInfo(int32_t code, int32_t, int64_t param, void*) override {
    infos.push_back({code, param});
    return 0;
  }
  void ForgetProjectPath() override {}
  int32_t SaveProject(const char*, bool) override { return 0; }
  int32_t SetParam(void*, int32_t id, int32_t value, int64_t, void*, bool) override {
    params.push_back({id, value});
    return accept ? 0 : qor::kErrFailed;
  }
  int32_t RenderAt(int64_t t, int64_t, int64_t, int32_t mode) override {
    renders.push_back({t, mode});
    return 0;
  }
  std::vector<std::pair<int32_t, int64_t>> infos, renders;
  std::vector<std::pair<int32_t, int32_t>> params;
  bool accept = false;
};

// A text field that records what reaches it.
class Field : public CViewBase {
 public:
  using CViewBase::CViewBase;
  int32_t OnKey(int32_t key, int32_t, int32_t) override {
    keys.push_back(key);
    return 0;
  }
  int32_t OnChar(uint32_t code) override {
    chars.push_back(code);
    return 0;
  }
  std::vector<int32_t> keys;
  std::vector<uint32_t> chars;
};

class ShortcutTest : public OverlayFixture<ShortcutRoot> {
 protected:
  void SetUp() override {
    OverlayFixture<ShortcutRoot>::SetUp();
    MakePanes();
    inst->engn = &bridge;
    if (!inst->dataFolder[0]) snprintf(inst->dataFolder, sizeof(inst->dataFolder), "%s", env.data().c_str());
    DirCreatePath(inst->dataFolder);
    inst->SetState(CViewInst::kStateEditing);
    inst->frameDuration = 40000;
    keys = new CViewEventKey(inst, root.get());
    root->keys = keys;  // the root owns it
    root->pressPane = CViewEvent::kPaneBoard;
  }
  void TearDown() override {
    inst->engn = nullptr;
    OverlayFixture<ShortcutRoot>::TearDown();
  }
  // A key pressed and let go with modifiers held, as the window reports it:
  // the modifier keys go down first and come up last.
  void Tap(int32_t key, int32_t mods = 0) {
    if (mods & kCtrl) root->OnKey(341, kPress, 0);
    if (mods & kShift) root->OnKey(340, kPress, mods & kCtrl);
    root->OnKey(key, kPress, mods);
    root->OnKey(key, kRelease, mods);
    if (mods & kShift) root->OnKey(340, kRelease, mods & kCtrl);
    if (mods & kCtrl) root->OnKey(341, kRelease, 0);
  }
  std::vector<qorEventItem> Posted(int32_t code) {
    std::vector<qorEventItem> out;
    for (const qorEventItem& e : mainView.events)
      if (e.code == code) out.push_back(e);
    return out;
  }
  std::string UserCopy() const { return std::string(inst->dataFolder) + CViewEventKey::kFileName; }

  KeyBridge bridge;
  CViewEventKey* keys = nullptr;
};

TEST_F(ShortcutTest, DefaultTableComesFromTheArchive) {
  ASSERT_EQ(0, keys->Load());
  CObjectList<qorKeyFunc>& table = keys->Table();
  ASSERT_EQ(25, table.GetCount());
  const qorKeyFunc* first = table.GetHead();
  EXPECT_STREQ("分割", first->name);
  EXPECT_STREQ("B", first->disp);
  EXPECT_EQ(66, first->key);
  EXPECT_EQ(1, first->control);
  EXPECT_EQ(0, first->shift);
  EXPECT_EQ(0x20000101, first->func);
  const qorKeyFunc* last = table.GetTail();
  EXPECT_STREQ("退出编辑器", last->name);
  EXPECT_EQ(81, last->key);
  EXPECT_EQ(0x20000182, last->func);
  // The wheel entry's key text "-" reads as 0, which no key reaches.
  const qorKeyFunc* wheel = keys->Lookup(0, true, false, false);
  ASSERT_NE(nullptr, wheel);
  EXPECT_STREQ("时间轴上下移动", wheel->name);
  // Rules: G alone adds a flag, Ctrl+G and Ctrl+Shift+G are their own entries.
  EXPECT_EQ(0x20000152, keys->Lookup('G', false, false, false)->func);
  EXPECT_STREQ("创建组合", keys->Lookup('G', false, true, false)->name);
  EXPECT_STREQ("取消组合", keys->Lookup('G', true, true, false)->name);
  EXPECT_EQ(nullptr, keys->Lookup('G', false, false, true));
}

TEST_F(ShortcutTest, UserCopyIsSavedAndReadBackBeforeTheDefault) {
  ASSERT_EQ(0, keys->Load());
  // The shortcut dialog edits records in place: quit moves to Ctrl+W.
  qorKeyFunc* quit = keys->Table().GetTail();
  quit->key = 87;
  strcpy(quit->disp, "PageDown");  // the buffer holds 8 more characters
  ASSERT_EQ(0, keys->Save());
  std::ifstream in(UserCopy(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ("\xEF\xBB\xBF", text.substr(0, 3));
  EXPECT_NE(std::string::npos, text.find("\"退出编辑器\""));

  CViewEventKey again(inst, root.get());
  ASSERT_EQ(0, again.Load());
  ASSERT_EQ(25, again.Table().GetCount());
  EXPECT_EQ(87, again.Table().GetTail()->key);
  EXPECT_STREQ("PageDown", again.Table().GetTail()->disp);
  EXPECT_EQ(0x20000182, again.Table().GetTail()->func);
  EXPECT_EQ(1, again.Table().GetTail()->control);

  // A user copy that does not parse falls back to the default table.
  ASSERT_TRUE(WriteFileText(UserCopy(), "{ not json"));
  CViewEventKey fallback(inst, root.get());
  ASSERT_EQ(0, fallback.Load());
  EXPECT_EQ(81, fallback.Table().GetTail()->key);
  // An empty table counts as none.
  ASSERT_TRUE(WriteFileText(UserCopy(), "{}"));
  CViewEventKey empty(inst, root.get());
  EXPECT_EQ(qor::kErrFailed, empty.Load());
}

TEST_F(ShortcutTest, EveryDefaultShortcutRunsItsFunctionOncePerPress) {
  int dummy = 0;
  struct Case {
    int32_t key, mods;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {'B', kCtrl, {"split"}},
      {'B', kCtrl | kShift, {"split"}},
      {'C', kCtrl, {"copy"}},
      {'X', kCtrl, {"cut"}},
      {'V', kCtrl, {"paste"}},  // no text field: the board pastes
      {'A', kCtrl, {"selectAll"}},
      {261, 0, {"delete"}},
      {259, 0, {"delete"}},  // Backspace acts as Delete
      {'Z', kCtrl, {"undo"}},
      {'Z', kCtrl | kShift, {"redo"}},
      {'Y', kCtrl, {}},  // not in the table
      {61, kCtrl, {"zoom9.35"}},
      {45, kCtrl, {"zoom13.20"}},
      {'N', 0, {"tools"}},
      {'L', 0, {"tools"}},
      {32, 0, {"play"}},
      {'V', 0, {}},  // show/hide has no function
      {'G', kCtrl, {"split"}},
      {'G', kCtrl | kShift, {"split"}},
      {'N', kCtrl, {"top268435713"}},
      {'F', 0, {"fullScreen"}},
      {'G', 0, {"flag"}},
      {'E', kCtrl, {"export"}},
      {'K', 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + " mods " + std::to_string(c.mods));
    root->calls.clear();
    inst->currentItem = &dummy;
    inst->zoom = 11.0;
    Tap(c.key, c.mods);
    EXPECT_EQ(c.calls, root->calls);
  }
  // Lower-case letters count as their capitals.
  root->calls.clear();
  Tap('c', kCtrl);
  EXPECT_EQ(std::vector<std::string>{"copy"}, root->calls);
  // Delete renders the frame at the play head afterwards.
  EXPECT_EQ(2u, bridge.renders.size());
  // Snapping and preview switch.
  const bool snap = inst->adsorbPos, preview = inst->previewOn;
  Tap('N');
  Tap('L');
  EXPECT_EQ(!snap, inst->adsorbPos);
  EXPECT_EQ(!preview, inst->previewOn);
  // Quit posts the exit event with 1.
  Tap('Q', kCtrl);
  ASSERT_EQ(1u, Posted(0x18000001).size());
  EXPECT_EQ(1, Posted(0x18000001)[0].value);
  // Ctrl+B splits only the current item of a selection of at most one.
  root->calls.clear();
  inst->currentItem = nullptr;
  Tap('B', kCtrl);
  EXPECT_TRUE(root->calls.empty());
  Tap('B', kCtrl | kShift);
  EXPECT_EQ(std::vector<std::string>{"split"}, root->calls);
}

TEST_F(ShortcutTest, PlayingStopsThroughTheEngineAndFullScreenIsLeft) {
  inst->SetState(CViewInst::kStatePlaying);
  inst->playPos = 1234;
  Tap(32);
  ASSERT_EQ(1u, bridge.infos.size());
  EXPECT_EQ(290, bridge.infos[0].first);
  EXPECT_EQ(1234, bridge.infos[0].second);
  EXPECT_TRUE(root->calls.empty());
  root->fullScreen = true;
  Tap('F');
  EXPECT_FALSE(root->fullScreen);
  EXPECT_EQ(std::vector<bool>{false}, root->fullWindow);
}

TEST_F(ShortcutTest, ArrowsStepOncePerPressAndOncePerRepeat) {
  inst->playPos = 1000;
  inst->duration = 1100;
  // One press and release: one frame through the table, at the release.
  root->OnKey(262, kPress, 0);
  EXPECT_TRUE(Posted(0x12000002).empty());
  root->OnKey(262, kRelease, 0);
  ASSERT_EQ(1u, Posted(0x12000002).size());
  EXPECT_EQ(1040, Posted(0x12000002)[0].param);
  EXPECT_LT(Posted(0x12000002)[0].delay, 0);  // handled at once
  mainView.events.clear();

  // Held: each repeat posts the next frame once; a repeat that finds the
  // play head where the last one sent it posts nothing.
  inst->playPos = 1000;
  root->OnKey(262, kPress, 0);
  for (int i = 0; i < 3; ++i) {
    root->OnKey(262, kRepeat, 0);
    root->OnKey(262, kRepeat, 0);  // the play head has not moved yet
    inst->playPos = Posted(0x12000002).back().param;
  }
  std::vector<int64_t> times;
  for (const qorEventItem& e : Posted(0x12000002)) times.push_back(e.param);
  // 1040, 1080, then the movie's end, which a further repeat does not post again.
  EXPECT_EQ((std::vector<int64_t>{1040, 1080, 1100}), times);
  root->OnKey(262, kRepeat, 0);
  EXPECT_EQ(3u, Posted(0x12000002).size());
  mainView.events.clear();

  // Left stops at 0.
  inst->playPos = 20;
  Tap(263);
  ASSERT_EQ(1u, Posted(0x12000002).size());
  EXPECT_EQ(0, Posted(0x12000002)[0].param);

  // While playing (or paused by Space), a step, undo and redo stop the
  // preview first.
  inst->SetState(CViewInst::kStatePlaying);
  root->calls.clear();
  Tap(262);
  Tap('Z', kCtrl);
  Tap('Z', kCtrl | kShift);
  EXPECT_EQ((std::vector<std::string>{"pause", "pause", "undo", "pause", "redo"}), root->calls);
  inst->SetState(CViewInst::kStateEditing);

  // With Ctrl the current item's edge moves instead, per repeat and release.
  int dummy = 0;
  inst->currentItem = &dummy;
  root->calls.clear();
  mainView.events.clear();
  root->OnKey(341, kPress, 0);
  root->OnKey(262, kPress, kCtrl);
  root->OnKey(262, kRepeat, kCtrl);
  root->OnKey(262, kRelease, kCtrl);
  root->OnKey(263, kPress, kCtrl);
  root->OnKey(263, kRelease, kCtrl);
  root->OnKey(341, kRelease, 0);
  EXPECT_EQ((std::vector<std::string>{"nudgeLater", "nudgeLater", "nudgeEarlier"}), root->calls);
  EXPECT_TRUE(Posted(0x12000002).empty());
}

TEST_F(ShortcutTest, DeleteFollowsTheFocusPane) {
  int dummy = 0;
  inst->currentItem = &dummy;
  // Selected flags on the ruler go instead of the items.
  root->selectedFlags = 2;
  Tap(261);
  EXPECT_EQ(std::vector<std::string>{"deleteFlags"}, root->calls);
  root->calls.clear();
  root->selectedFlags = 0;
  Tap(259);
  EXPECT_EQ(std::vector<std::string>{"delete"}, root->calls);
  // The media library deletes its chosen tiles and says its list changed.
  root->calls.clear();
  root->pressPane = CViewEvent::kPaneMedia;
  Tap(261);
  EXPECT_EQ(std::vector<std::string>{"mediaDelete"}, root->calls);
  EXPECT_EQ(1u, Posted(0x50000016).size());
  Tap('A', kCtrl);
  EXPECT_EQ((std::vector<std::string>{"mediaDelete", "mediaSelectAll"}), root->calls);
  // The monitor in shape mode removes the selected shape points.
  root->calls.clear();
  root->pressPane = CViewEvent::kPaneMonitor;
  inst->canvasMode = 3;
  Tap(261);
  EXPECT_TRUE(root->calls.empty());
  bool shapes = false;
  for (auto& p : bridge.params) shapes |= p.first == 0x10211 && p.second == -1;
  EXPECT_TRUE(shapes);
}

TEST_F(ShortcutTest, FieldsAndTheMonitorTakeKeysFirst) {
  Field* field = new Field(inst);
  field->CreateAt(root.get(), 10, 10, 100, 20);
  root->captureView = field;
  Tap('A');
  root->OnChar('a', 0);
  EXPECT_EQ((std::vector<int32_t>{'A', 'A'}), field->keys);
  EXPECT_EQ(std::vector<uint32_t>{'a'}, field->chars);
  // Ctrl keys pass the field on to the table.
  Tap('A', kCtrl);
  EXPECT_EQ(std::vector<std::string>{"selectAll"}, root->calls);
  root->captureView = nullptr;

  // Over the monitor the current item takes keys and characters first.
  int dummy = 0;
  inst->currentItem = &dummy;
  root->pressPane = CViewEvent::kPaneMonitor;
  bridge.accept = true;
  root->calls.clear();
  Tap('G');
  root->OnChar('g', 0);
  EXPECT_TRUE(root->calls.empty());
  ASSERT_EQ(3u, bridge.params.size());
  EXPECT_EQ(0x4004B, bridge.params[0].first);
  EXPECT_EQ(0x4004D, bridge.params[2].first);
  // An item that does not take the key leaves it to the table.
  bridge.accept = false;
  Tap('G');
  EXPECT_EQ(std::vector<std::string>{"flag"}, root->calls);
}

TEST_F(ShortcutTest, FunctionsWaitForThePanes) {
  CViewEventKey alone(inst, root.get());
  root->topBar = nullptr;
  EXPECT_EQ(qor::kErrState, alone.RunFunc(CViewEventKey::kFuncCopy));
  EXPECT_TRUE(root->calls.empty());
}

TEST_F(ShortcutTest, EscapeLeavesFullScreen) {
  root->fullScreen = true;
  Tap(256);
  EXPECT_FALSE(root->fullScreen);
  EXPECT_EQ(std::vector<bool>{false}, root->fullWindow);
}

}  // namespace

// The archive's list of shortcuts with their combined key texts (what a
// person reads, e.g. "ctrl shift B") names the entries of the default table
// in the same order, with the same names and functions.
TEST_F(ShortcutTest, ShortcutInfoListMatchesTheDefaultTable) {
  ASSERT_EQ(0, keys->Load());
  ASSERT_NE(nullptr, inst->resources);
  uint8_t* data = nullptr;
  const int32_t size = inst->resources->ReadResource("res/json/qorShortcutInfo.json", &data);
  ASSERT_GT(size, 0);
  CRellJson doc;
  ASSERT_EQ(0, doc.Parse(reinterpret_cast<const char*>(data), size));
  ASSERT_NE(nullptr, doc.GetRoot());
  CJsonNode* top = doc.GetRoot();
  ASSERT_EQ(keys->Table().GetCount(), top->m_lstNode.GetCount());
  POSITION at = top->m_lstNode.GetHeadPosition();
  POSITION rec = keys->Table().GetHeadPosition();
  while (at && rec) {
    CJsonNode* entry = top->m_lstNode.GetNext(at);
    const qorKeyFunc* f = keys->Table().GetNext(rec);
    std::string combined;
    if (f->control) combined += "ctrl ";
    if (f->shift) combined += "shift ";
    if (f->alt) combined += "alt ";
    combined += f->disp;
    ASSERT_NE(nullptr, entry->GetValue("name"));
    EXPECT_STREQ(f->name, entry->GetValue("name"));
    ASSERT_NE(nullptr, entry->GetValue("disp"));
    EXPECT_EQ(combined, entry->GetValue("disp")) << f->name;
    ASSERT_NE(nullptr, entry->GetValue("func"));
    EXPECT_EQ(f->func, (int32_t)strtol(entry->GetValue("func"), nullptr, 0)) << f->name;
  }
  // The texts themselves, for entries with two modifiers, none and one.
  const char* expected[] = {"ctrl B", "ctrl shift B", "ctrl C"};
  POSITION first = top->m_lstNode.GetHeadPosition();
  for (const char* text : expected) EXPECT_STREQ(text, top->m_lstNode.GetNext(first)->GetValue("disp"));
}
