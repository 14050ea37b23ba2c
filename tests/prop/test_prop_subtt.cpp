// The subtitle panel against a recording double of the engine bridge: what
// the text style page writes for each control and how it re-reads an item,
// which refreshes the panel passes on, how the lines page lists, times and
// exports the lines and that every change of the line list is a bridge
// request. A real subtitle item answers the line requests, the opacity
// rounding and the SRT export, which the landed importer reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "core/SubttEdit.h"
#include "core/SubttImport.h"
#include "engine/ViewEngn.h"
#include "item/ItemSubtt.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewProp.h"
#include "prop/ViewPropRow.h"
#include "board/ViewEditSubtext.h"
#include "prop/ViewPropSubtt.h"
#include "support/TempDir.h"
#include "support/TestGL.h"
#include "view/ViewBtn.h"
#include "view/ViewColor.h"
#include "view/ViewEvent.h"
#include "view/ViewNav.h"
#include "view/PressStamp.h"
#include "view/ViewPos.h"
#include "view/ViewSlider.h"
#include "view/ViewTreeUtil.h"

extern "C" {
#include <libavutil/frame.h>
}

using namespace velmo_test;

namespace {

// Stands in for an engine item; the bridge casts each item pointer to this type. Type 4 is the
// type the panel refreshes, and the tests use 9 for a shape. Reads of any other id are answered
// from `ints`, which the bridge also fills on writes. Until `Add` is called, `hasList` is false
// and the line-list read fails, so the lines page falls back to one row holding `text`.
struct FakeSubtt {
  int32_t type = 4;
  int64_t start = 0, end = 6000;
  std::string text = "own text";
  std::map<int32_t, int32_t> ints;
  bool hasList = false;
  CObjectList<qorSubttText> lines;
  // The item owns every line that `Add` allocates, so the list is emptied from the head and each
  // line is deleted.
  ~FakeSubtt() {
    while (qorSubttText* t = lines.RemoveHead()) delete t;
  }
  // Line times are relative to the item's own start. With start 10000, a line at 2000 is listed as
  // 00:12.
  void Add(const char* text, int64_t from, int64_t to) {
    hasList = true;
    qorSubttText* t = new qorSubttText();
    t->Text = text;
    t->Start = from;
    t->End = to;
    lines.AddTail(t);
  }
};

// One write the bridge received. Times and indexes are copied out of the request, so they stay
// readable after the caller's buffer is gone.
struct Write {
  void* item;
  int32_t id;
  int32_t value;
  bool finished;
  std::vector<qorSentenceTime> times;
  std::vector<int32_t> indexes;
};

// Owner for the bridge base class. It reports that editing is on, drops every event and names
// draft and snapshot folders that don't exist.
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

// Recording bridge: reads are answered from the `FakeSubtt` behind the item pointer, and writes
// are appended to `writes` in arrival order. Project saves are only counted.
class SubttBridge : public CViewEngn {
 public:
  SubttBridge() : CViewEngn(&owner) {}

  // A null item fails with `kErrArg` before anything is logged. Every other read id is appended to
  // `reads`, so a test can check which properties a refresh asked for.
  int32_t GetParam(void* item, int32_t id, int32_t* v, int64_t* t, void* data) override {
    FakeSubtt* it = static_cast<FakeSubtt*>(item);
    if (!it) return qor::kErrArg;
    reads.push_back(id);
    switch (id) {
      case QOR_PARAM_ITEM_TYPE:
        if (v) *v = it->type;
        return qor::kOk;
      case QOR_TIME_MOVIE_POS:
        if (t) *t = it->start;
        return qor::kOk;
      case QOR_TIME_MOVIE_END:
        if (t) *t = it->end;
        return qor::kOk;
      case QOR_PARAM_SUBTT_TEXTS:
        // An item without lines refuses the list read with `kErrState`; that is the case where the
        // page shows the item's own text.
        if (!it->hasList) return qor::kErrState;
        // The page receives a pointer to the item's own list rather than a copy, so it reads
        // exactly the lines the test added.
        if (data) *static_cast<CObjectList<qorSubttText>**>(data) = &it->lines;
        return qor::kOk;
      case QOR_PARAM_SUBTT_TEXT:
        if (data) *static_cast<const char**>(data) = it->text.c_str();
        return qor::kOk;
      // An id never set or written fails with `kErrFailed`, which leaves the panel's control at
      // its default.
      default: {
        auto i = it->ints.find(id);
        if (i == it->ints.end()) return qor::kErrFailed;
        if (v) *v = i->second;
        return qor::kOk;
      }
    }
  }
  // Plain writes are recorded with `finished` false.
  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t, void* data, bool) override {
    return Record(item, id, value, data, false);
  }
  // With an explicit item, or with at most one item selected, there is a single write, to that
  // item or else to `current`. Otherwise each selected item gets one write, in selection order,
  // and `kOk` is returned whatever each write gave. Example: with selection {item, other} and a
  // null item, the writes are item then other.
  int32_t SetParamSelected(void* item, int32_t id, int32_t value, int64_t, void* data, bool) override {
    if (item || selected.size() <= 1) return Record(item ? item : current, id, value, data, true);
    for (FakeSubtt* each : selected) Record(each, id, value, data, true);
    return qor::kOk;
  }
  int32_t SaveProject(const char*, bool) override {
    saves++;
    return qor::kOk;
  }
  // Insert and time requests copy `count` times from the edit, and delete and select requests copy
  // `count` indexes. Only ids below 0x20000 are stored back into `ints`, so a later read returns
  // the value just written; higher ids are logged only.
  int32_t Record(void* item, int32_t id, int32_t value, void* data, bool finished) {
    Write w{item, id, value, finished, {}, {}};
    const qorSentenceEdit* e = static_cast<const qorSentenceEdit*>(data);
    if (e && (id == QOR_PARAM_SENTENCE_INSERT || id == QOR_PARAM_SENTENCE_TIMES))
      w.times.assign(e->times, e->times + e->count);
    if (e && (id == QOR_PARAM_SENTENCE_DELETE || id == QOR_PARAM_SENTENCE_SELECT))
      w.indexes.assign(e->indexes, e->indexes + e->count);
    writes.push_back(w);
    if (item && id < 0x20000) static_cast<FakeSubtt*>(item)->ints[id] = value;
    return qor::kOk;
  }
  // Keeps arrival order, so entry 0 is the first target written.
  std::vector<Write> Of(int32_t id) const {
    std::vector<Write> out;
    for (const Write& w : writes)
      if (w.id == id) out.push_back(w);
    return out;
  }

  // `writes` is cleared by the tests before each action. `current` is the fallback target of
  // `SetParamSelected`, and `selected` mirrors the panel's selection as set by `Select`.
  NullOwner owner;
  std::vector<Write> writes;
  std::vector<int32_t> reads;
  int32_t saves = 0;
  void* current = nullptr;
  std::vector<FakeSubtt*> selected;
};

// Board link with no tracks and every position at 0. `EngineItemOf` hands back the view pointer
// itself, so the `FakeSubtt` pointers placed in the selection reach the bridge unchanged.
class BoardDouble : public CViewBoardLink {
 public:
  void* TrackOf(CViewItemBase*) override { return nullptr; }
  int32_t TrackOrder(void*) override { return 0; }
  int64_t ItemPosition(CViewItemBase*) override { return 0; }
  void* EngineItemOf(CViewItemBase* view) override { return view; }
};

// The lines page answering its own save dialog with a fixed path.
class LinesPageAt : public CViewPropSubttFormatSubtxt {
 public:
  using CViewPropSubttFormatSubtxt::CViewPropSubttFormatSubtxt;
  // Keeps the proposed file name for checking. An empty path fails without calling `answer`;
  // otherwise the answer comes at once with code 0 and the fixed path.
  int32_t ChooseSavePath(const char* proposed, SaveAnswer answer) override {
    this->proposed = proposed;
    if (path.empty()) return qor::kErrFailed;
    answer(0, path.c_str());
    return 0;
  }
  std::string path, proposed;
};

class SubttPanelTest : public ::testing::Test {
 protected:
  // The main view and board are attached before the draft opens. The bridge is set before the
  // property view is created, and the text and lines pages are looked up by their layout ids.
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    inst->SetBoard(&board);
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    inst->SetState(CViewInst::kStateEditing);
    PropSetBridge(inst.get(), &bridge);
    parent.reset(MakeParent(inst.get(), 400, 900));
    // The property view fills 360 by 860 of the 400 by 900 parent, with its children taken from
    // the property layout file.
    LayoutDoc doc(
        "{\"viewProp\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"360\",\"viewHeight\":\"860\","
        "\"colorFill\":\"0XFF1B1B1C\",\"jsonFile\":\"res/json/qorView_Prop.json\"}}");
    host = new CViewProp(inst.get());
    ASSERT_EQ(0, host->Create(parent.get(), doc.Node("viewProp")));
    panel = dynamic_cast<CViewPropSubtt*>(host->SubttPanel());
    ASSERT_NE(panel, nullptr);
    text = dynamic_cast<CViewPropSubttFormatText*>(panel->FindById(0x10005507));
    lines = dynamic_cast<CViewPropSubttFormatSubtxt*>(panel->FindById(0x1000551B));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(lines, nullptr);
  }
  // The selection holds `FakeSubtt` pointers that belong to each test's stack, so it is emptied
  // first. The parent view goes before the instance is forgotten and freed.
  void TearDown() override {
    inst->selection.RemoveAll();
    parent.reset();
    PropForget(inst.get());
    inst.reset();
  }
  // The panel reads `currentItem` while the bridge falls back to `current`, so both are set
  // together to keep them in agreement.
  void Current(FakeSubtt* item) {
    inst->currentItem = item;
    bridge.current = item;
  }
  // The panel's selection and the bridge's selected list are replaced together, in the same order,
  // so multi-item writes can be matched to their targets.
  void Select(std::vector<FakeSubtt*> items) {
    inst->selection.RemoveAll();
    bridge.selected = items;
    for (FakeSubtt* i : items) inst->selection.AddTail(reinterpret_cast<CViewItemBase*>(i));
  }
  template <typename T>
  T* Find(int32_t id) {
    return FindTyped<T>(panel, id);
  }
  // Shows the lines page and draws it once.
  void ShowLines() {
    // Shows the subtitle panel, then its format tab, then the lines tab inside it. Marking the
    // page dirty and drawing it builds the rows, records and current line that the tests read.
    host->SelectPanel();
    panel->SelectTab(0x10005503);
    auto* format = dynamic_cast<CViewPropSubttFormat*>(panel->FindById(0x10005503));
    ASSERT_NE(format, nullptr);
    format->SelectTab(0x1000551B);
    ASSERT_TRUE(lines->IsShow());
    lines->SetDirty(true);
    lines->Draw(false);
  }

  ViewEnv env;
  MainViewDouble mainView;
  BoardDouble board;
  SubttBridge bridge;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
  CViewProp* host = nullptr;
  CViewPropSubtt* panel = nullptr;
  CViewPropSubttFormatText* text = nullptr;
  CViewPropSubttFormatSubtxt* lines = nullptr;
};

}  // namespace

// Colours and switches are written to every selected item, the current one first; numeric values
// go only to the current item. Each control must cause exactly one kind of write.
TEST_F(SubttPanelTest, TextPageWritesEachControlsProperty) {
  FakeSubtt item, other;
  Current(&item);
  Select({&item, &other});
  struct Case {
    int32_t control;
    int32_t kind;  // 8 check box, 14 colour, 10 value
    double value;
    int32_t param;
    int32_t written;
    size_t targets;  // 2: every selected item, 1: the current one only
  } cases[] = {
      {0x10005539, 14, (double)(int32_t)0xFF102030, QOR_PARAM_SUBTT_COLOR, (int32_t)0xFF102030, 2},
      {0x10005542, 14, (double)(int32_t)0xFF00FF00, QOR_PARAM_SUBTT_BORDER_COLOR, (int32_t)0xFF00FF00, 2},
      {0x10005546, 14, 0x123456, QOR_PARAM_SUBTT_SHADOW_COLOR, 0x123456, 2},
      {0x10005553, 14, 0x654321, QOR_PARAM_SUBTT_BOX_COLOR, 0x654321, 2},
      {0x10005528, 8, 1, QOR_PARAM_SUBTT_BOLD, 1, 2},
      {0x10005529, 8, 1, QOR_PARAM_SUBTT_UNDERLINE, 1, 2},
      {0x10005530, 8, 0, QOR_PARAM_SUBTT_ITALIC, 0, 2},
      {0x10005555, 8, 1, QOR_PARAM_SHOW_TIME, 1, 2},
      {0x10005556, 8, 1, QOR_PARAM_FRAME_NUMBER, 1, 2},
      {0x10005540, 8, 1, QOR_PARAM_SUBTT_BORDER, 1, 2},
      {0x10005544, 8, 1, QOR_PARAM_SUBTT_SHADOW, 1, 2},
      {0x10005551, 8, 0, QOR_PARAM_SUBTT_BOX, 0, 2},
      {0x10005536, 10, 3.7, QOR_PARAM_SUBTT_CODE_SPACE, 3, 1},
      {0x10005537, 10, -2.5, QOR_PARAM_SUBTT_LINE_SPACE, -2, 1},
      {0x10005543, 10, 4, QOR_PARAM_SUBTT_BORDER_WIDTH, 4, 1},
      {0x10005547, 10, 50, QOR_PARAM_SUBTT_SHADOW_ALPHA, 50, 1},
      {0x10005548, 10, 7, QOR_PARAM_SUBTT_SHADOW_BLUR, 7, 1},
      {0x10005549, 10, 8, QOR_PARAM_SUBTT_SHADOW_DIST, 8, 1},
      {0x10005550, 10, 270, QOR_PARAM_SUBTT_SHADOW_ROTATE, 270, 1},
      {0x10005554, 10, 30, QOR_PARAM_SUBTT_BOX_ALPHA, 30, 1},
  };
  // Value controls (kind 10) report a double through `OnChildValue`, and the others report an int
  // through `OnChildNotify`. The written numbers show truncation toward zero: 3.7 becomes 3 and
  // -2.5 becomes -2.
  for (const Case& c : cases) {
    CViewBase* control = Find<CViewBase>(c.control);
    ASSERT_NE(control, nullptr) << std::hex << c.control;
    // Cleared for each case, so the size check counts only this control's writes.
    bridge.writes.clear();
    if (c.kind == 10)
      text->OnChildValue(control, c.kind, c.value, 0);
    else
      text->OnChildNotify(control, c.kind, (int32_t)c.value, 0);
    std::vector<Write> w = bridge.Of(c.param);
    ASSERT_EQ(w.size(), c.targets) << std::hex << c.control;
    EXPECT_EQ(w[0].item, &item);
    EXPECT_EQ(w[0].value, c.written) << std::hex << c.control;
    // Two targets must be the current item first, then the other selected one.
    if (c.targets == 2) {
      EXPECT_EQ(w[1].item, &other);
    }
    EXPECT_EQ(bridge.writes.size(), c.targets) << "nothing else is written";
  }
  // The right-alignment choice writes its value.
  CViewRatio* align = Find<CViewRatio>(0x10005538);
  ASSERT_NE(align, nullptr);
  // The ratio is set to its right-alignment value before the chosen notification, so the page
  // writes that value (2) to both selected items.
  align->SelectByValue(2);
  bridge.writes.clear();
  text->OnChildNotify(align, CViewRatio::kNotifyChosen, 0, 0);
  ASSERT_EQ(bridge.Of(QOR_PARAM_SUBTT_ALIGN).size(), 2u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_SUBTT_ALIGN)[0].value, 2);
  // Without a current item the page drops child events.
  Current(nullptr);
  // With no current item, the event is refused with the same code the panel returns for items it
  // does not refresh.
  EXPECT_EQ(text->OnChildEvent(align, 1002), (int32_t)0x80100008);
}

// For each of the three switches (outline, shadow and box), notify kind 8 with 1 shows its group
// and 0 hides it again.
TEST_F(SubttPanelTest, SwitchesShowTheirGroups) {
  FakeSubtt item;
  Current(&item);
  struct Case {
    int32_t control, group;
  } cases[] = {{0x10005540, 0x10005541}, {0x10005544, 0x10005545}, {0x10005551, 0x10005552}};
  for (const Case& c : cases) {
    CViewBaseProp* group = panel->FindById(c.group);
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->IsShow()) << "the layout starts with the group hidden";
    text->OnChildNotify(Find<CViewBase>(c.control), 8, 1, 0);
    EXPECT_TRUE(group->IsShow());
    text->OnChildNotify(Find<CViewBase>(c.control), 8, 0, 0);
    EXPECT_FALSE(group->IsShow());
  }
}

// One refresh copies each stored property into its control. The shadow colour, shadow switch and
// frame-number values were never stored, so their reads fail and those controls keep their
// defaults.
TEST_F(SubttPanelTest, RefreshReadsTheItemAndRestacksOnlyOnAChange) {
  FakeSubtt item;
  item.ints[QOR_PARAM_SUBTT_COLOR] = (int32_t)0xFF336699;
  item.ints[QOR_PARAM_SUBTT_BOLD] = 1;
  item.ints[QOR_PARAM_SUBTT_UNDERLINE] = 0;
  item.ints[QOR_PARAM_SUBTT_ITALIC] = 1;
  item.ints[QOR_PARAM_SUBTT_CODE_SPACE] = 5;
  item.ints[QOR_PARAM_SUBTT_LINE_SPACE] = -3;
  item.ints[QOR_PARAM_SUBTT_ALIGN] = 2;
  item.ints[QOR_PARAM_SUBTT_BORDER] = 1;
  item.ints[QOR_PARAM_SUBTT_BORDER_WIDTH] = 6;
  item.ints[QOR_PARAM_SUBTT_SHADOW_ALPHA] = 49;
  item.ints[QOR_PARAM_SHOW_TIME] = 2;
  Current(&item);
  // The refresh returns 0 for a current item of type 4.
  ASSERT_EQ(panel->OnItemParam(&item, 0, 0), 0);
  EXPECT_EQ((uint32_t)Find<CViewColorSelect>(0x10005539)->GetValue(), 0xFF336699u);
  EXPECT_TRUE(Find<CViewCheckBox>(0x10005528)->IsChecked());
  EXPECT_FALSE(Find<CViewCheckBox>(0x10005529)->IsChecked());
  EXPECT_TRUE(Find<CViewCheckBox>(0x10005530)->IsChecked());
  EXPECT_EQ(Find<CViewSpinner>(0x10005536)->GetValue(), 5);
  EXPECT_EQ(Find<CViewSpinner>(0x10005537)->GetValue(), -3);
  EXPECT_EQ(Find<CViewRatio>(0x10005538)->GetSelectedValue(), 2);
  EXPECT_TRUE(Find<CViewCheckBox>(0x10005540)->IsChecked());
  EXPECT_TRUE(panel->FindById(0x10005541)->IsShow());
  EXPECT_EQ(Find<CViewPropAdjuster>(0x10005543)->GetValue(), 6);
  EXPECT_EQ(Find<CViewPropAdjuster>(0x10005547)->GetValue(), 49);
  EXPECT_TRUE(Find<CViewCheckBox>(0x10005555)->IsChecked()) << "any value of 1 or more ticks the timer";
  EXPECT_FALSE(Find<CViewCheckBox>(0x10005556)->IsChecked());
  // A failed read leaves the defaults: white, off.
  EXPECT_EQ((uint32_t)Find<CViewColorSelect>(0x10005546)->GetValue(), 0xFFFFFFFFu);
  EXPECT_FALSE(Find<CViewCheckBox>(0x10005544)->IsChecked());
  // The first refresh changes which groups show, so the page restacks its controls at least once.
  const int32_t restacks = text->RestackCount();
  EXPECT_GE(restacks, 1);
  // The outline already on with the switch ticked: no restack.
  panel->OnItemParam(&item, 0, 0);
  // A second refresh with the same values shows the same groups, so the restack count stays where
  // it was.
  EXPECT_EQ(text->RestackCount(), restacks);
  EXPECT_TRUE(bridge.writes.empty()) << "reading never writes back";
}

// A refresh or selection of an item whose type isn't 4 is refused after reading only the type. The
// controls keep the values from the last subtitle item.
TEST_F(SubttPanelTest, OtherItemTypesGetNoRefresh) {
  FakeSubtt subtt, shape;
  shape.type = 9;
  subtt.ints[QOR_PARAM_SUBTT_COLOR] = (int32_t)0xFF112233;
  Current(&subtt);
  panel->OnItemParam(&subtt, 0, 0);
  shape.ints[QOR_PARAM_SUBTT_COLOR] = (int32_t)0xFF445566;
  Current(&shape);
  bridge.reads.clear();
  // Type 9 is refused by both the parameter refresh and the selection.
  EXPECT_EQ(panel->OnItemParam(&shape, 0, 0), (int32_t)0x80100008);
  EXPECT_EQ(panel->OnSelectItem(&shape), (int32_t)0x80100008);
  for (int32_t id : bridge.reads) EXPECT_EQ(id, QOR_PARAM_ITEM_TYPE) << "only the type is read";
  EXPECT_EQ((uint32_t)Find<CViewColorSelect>(0x10005539)->GetValue(), 0xFF112233u);
  Current(nullptr);
  // With no current item, even a subtitle item is refused.
  EXPECT_EQ(panel->OnItemParam(&subtt, 0, 0), (int32_t)0x80100008);
}

// The item lasts 6000 ms from 10000. Listing stops at the first line that starts at or after that
// length, so "later", though within range, is not listed because it comes after "after". The play
// head at 13000 is 3000 into the item, which falls inside "two".
TEST_F(SubttPanelTest, LinesListFollowsThePlayHead) {
  FakeSubtt item;
  item.start = 10000;
  item.end = 16000;
  item.Add("one", 0, 2000);
  item.Add("two", 2000, 4000);
  item.Add("three", 4000, 6000);
  item.Add("after", 6000, 7000);  // starts at the item's end: not listed
  item.Add("later", 1000, 1500);  // after it: not listed either
  Current(&item);
  inst->playPos = 13000;
  ShowLines();
  ASSERT_EQ(lines->RowTexts().size(), 3u);
  // Row time is the item start plus the line start: 10000 + 0 gives 00:10.
  EXPECT_EQ(lines->RowTexts()[0], "00:10  one");
  EXPECT_EQ(lines->RowTexts()[1], "00:12  two");
  EXPECT_EQ(lines->RowTexts()[2], "00:14  three");
  // The current row is drawn light and the others grey.
  EXPECT_EQ(lines->RowColors()[1], 0xffddddddu);
  EXPECT_EQ(lines->RowColors()[0], 0xff888888u);
  // A 32 px header plus one 32 px row for each of the three lines.
  EXPECT_EQ(lines->GetContentHeight(), 32 + 3 * 32);
  ASSERT_NE(lines->CurrentLine(), nullptr);
  EXPECT_EQ(lines->CurrentLine()->entry, 1);
  // Rows lie 32 px apart from y 68; the hit band starts 4 px above.
  EXPECT_EQ(lines->Records()[0].band.top, 64);
  EXPECT_EQ(lines->Records()[1].band.top, 96);
  // The new-line icon on a row is 26 px wide.
  EXPECT_EQ(lines->Records()[1].newIcon.right - lines->Records()[1].newIcon.left, 26);

  // An item that ends at or after one hour shows hours.
  FakeSubtt longItem;
  // An end of 3600000 ms, one hour, switches the row times to hours:minutes:seconds.
  longItem.start = 10000;
  longItem.end = 3600000;
  longItem.Add("one", 0, 2000);
  Current(&longItem);
  lines->SetDirty(true);
  lines->Draw(false);
  ASSERT_FALSE(lines->RowTexts().empty());
  EXPECT_EQ(lines->RowTexts()[0], "00:00:10  one");

  // With the scroll offset at 40 the first row is the line of index 2.
  FakeSubtt many;
  // Ten 1000 ms lines; the page needs a redraw after `SetScroll` to rebuild its records from the
  // new offset.
  many.end = 100000;
  for (int i = 0; i < 10; ++i) many.Add(("l" + std::to_string(i)).c_str(), i * 1000, i * 1000 + 1000);
  Current(&many);
  lines->SetDirty(true);
  lines->Draw(false);
  lines->SetScroll(40);
  lines->SetDirty(true);
  lines->Draw(false);
  ASSERT_FALSE(lines->Records().empty());
  EXPECT_EQ(lines->Records()[0].entry, 2);

  // An item without lines has one row with its own text.
  FakeSubtt plain;
  // No list means the line read fails, so the single row shows the item's own text with entry -1
  // and time 5000 shown as 00:05.
  plain.start = 5000;
  Current(&plain);
  lines->SetDirty(true);
  lines->Draw(false);
  ASSERT_EQ(lines->RowTexts().size(), 1u);
  EXPECT_EQ(lines->RowTexts()[0], "00:05  own text");
  EXPECT_EQ(lines->Records()[0].entry, -1);
}

TEST_F(SubttPanelTest, LineChangesAreBridgeRequests) {
  FakeSubtt item;
  item.start = 2000;
  item.end = 8000;
  item.Add("a", 500, 2000);
  item.Add("b", 2000, 4000);
  Current(&item);
  inst->playPos = 2600;  // inside line 0
  ShowLines();
  const CTextPos* cur = lines->CurrentLine();
  ASSERT_NE(cur, nullptr);
  ASSERT_EQ(cur->entry, 0);
  const qorRect icon = cur->newIcon;
  // Icons are in page coordinates, so the press goes to the page's screen corner plus the icon's
  // centre.
  const int32_t x = lines->GetScreenLeft() + (icon.left + icon.right) / 2;
  const int32_t y = lines->GetScreenTop() + (icon.top + icon.bottom) / 2;
  bridge.writes.clear();
  lines->DispatchMouse(kMouseLUp, x, y, 0, 0);
  std::vector<Write> ins = bridge.Of(QOR_PARAM_SENTENCE_INSERT);
  ASSERT_EQ(ins.size(), 1u);
  ASSERT_EQ(ins[0].times.size(), 1u);
  EXPECT_EQ(ins[0].times[0].index, 0);
  EXPECT_EQ(ins[0].times[0].start, -500);
  EXPECT_EQ(ins[0].times[0].end, 500);
  EXPECT_EQ(inst->playPos, 2000) << "the play head moves to the item's start + new start + 500";
  // One finished change causes one project save.
  EXPECT_EQ(bridge.saves, 1);
  // The page never changes the list itself.
  EXPECT_EQ(item.lines.GetCount(), 2);

  inst->playPos = 4500;  // inside line 1
  lines->SetDirty(true);
  lines->Draw(false);
  cur = lines->CurrentLine();
  ASSERT_NE(cur, nullptr);
  ASSERT_EQ(cur->entry, 1);
  const qorRect del = cur->delIcon;
  bridge.writes.clear();
  lines->DispatchMouse(kMouseLUp, lines->GetScreenLeft() + (del.left + del.right) / 2,
                       lines->GetScreenTop() + (del.top + del.bottom) / 2, 0, 0);
  std::vector<Write> gone = bridge.Of(QOR_PARAM_SENTENCE_DELETE);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].indexes, std::vector<int32_t>{1});
  EXPECT_EQ(item.lines.GetCount(), 2);

  // A press in a row moves the play head to the middle of its line.
  const qorRect band = lines->Records()[0].band;
  // Row 0's line runs 500 to 2000, so the target is 2000 + 1250 = 3250, passed through `SnapTime`.
  lines->DispatchMouse(kMouseLUp, lines->GetScreenLeft() + band.left + 10,
                       lines->GetScreenTop() + (band.top + band.bottom) / 2, 0, 0);
  EXPECT_EQ(inst->playPos, inst->SnapTime(2000 + (500 + 2000) / 2));

  // A second press soon after the first opens the text box on the row; the
  // end of the editing closes it. The presses carry the window's stamps, 100
  // ms apart, so a slow machine handling them further apart changes nothing.
  ASSERT_NE(lines->EditBox(), nullptr);
  // The edit box starts hidden.
  EXPECT_FALSE(lines->EditBox()->IsShow());
  const int32_t px = lines->GetScreenLeft() + band.left + 10, py = lines->GetScreenTop() + (band.top + band.bottom) / 2;
  // Stamps 50000 and 50100 lie 100 ms apart, under the double-press limit, so the second press
  // opens the box.
  ViewSetPressStamp(50000);
  lines->DispatchMouse(kMouseLDown, px, py, 1, 0);
  lines->DispatchMouse(kMouseLUp, px, py, 0, 0);
  ViewSetPressStamp(50100);
  lines->DispatchMouse(kMouseLDown, px, py, 1, 0);
  // The stamp is reset so later presses don't carry this one.
  ViewSetPressStamp(0);
  EXPECT_TRUE(lines->EditBox()->IsShow());
  // Notify kind 7 from the edit box ends the editing and hides it.
  lines->OnChildNotify(lines->EditBox(), 7, 0, 0);
  EXPECT_FALSE(lines->EditBox()->IsShow());
}

// Each case first closes the box. It then sends a press 5000 ms before `first`, so `first` itself
// is never taken as a double press, and checks the box is still hidden before the press at
// `second`.
TEST_F(SubttPanelTest, DoublePressIsJudgedByThePressesOwnTimes) {
  // The window stamps each press with when it happened; two presses on a
  // row open the text box when their stamps lie under 300 ms apart, however
  // late or close together they are handled.
  FakeSubtt item;
  item.start = 2000;
  item.end = 8000;
  item.Add("a", 500, 2000);
  Current(&item);
  inst->playPos = 2600;
  ShowLines();
  ASSERT_FALSE(lines->Records().empty());
  const qorRect band = lines->Records()[0].band;
  const int32_t x = lines->GetScreenLeft() + band.left + 10, y = lines->GetScreenTop() + (band.top + band.bottom) / 2;
  const struct {
    uint32_t first, second;
    bool opens;
  } cases[] = {
      {10000, 10250, true},     // a person's double click
      {10000, 10300, false},    // two single clicks
      {10000, 11500, false},    // far apart, even when handled back to back
      {0xFFFFFF00u, 20, true},  // across the stamps' wrap
      {10000, 9000, false},     // an older stamp never counts as a second press
  };
  for (const auto& c : cases) {
    lines->OnChildNotify(lines->EditBox(), 7, 0, 0);  // the box closed
    ViewSetPressStamp(c.first - 5000);                // an earlier single press
    lines->DispatchMouse(kMouseLDown, x, y, 1, 0);
    lines->DispatchMouse(kMouseLUp, x, y, 0, 0);
    ViewSetPressStamp(c.first);
    lines->DispatchMouse(kMouseLDown, x, y, 1, 0);
    lines->DispatchMouse(kMouseLUp, x, y, 0, 0);
    ASSERT_FALSE(lines->EditBox()->IsShow()) << c.first;
    ViewSetPressStamp(c.second);
    lines->DispatchMouse(kMouseLDown, x, y, 1, 0);
    EXPECT_EQ(c.opens, lines->EditBox()->IsShow()) << c.first << " then " << c.second;
    lines->DispatchMouse(kMouseLUp, x, y, 0, 0);
  }
  // The stamp is reset so other tests see no leftover press time.
  ViewSetPressStamp(0);
}

// The export starts with the UTF-8 byte order mark, then each line's text followed by CRLF, so the
// empty middle line gives an empty CRLF line. The proposed name begins with "qor_" and ends with
// ".txt".
TEST_F(SubttPanelTest, TextExportWritesEveryLine) {
  FakeSubtt item;
  item.Add("A", 0, 1000);
  item.Add("", 1000, 2000);
  item.Add("B", 2000, 3000);
  Current(&item);
  ShowLines();
  TempDir dir;
  // A second lines page whose save dialog answers with the temp path.
  auto* page = new LinesPageAt(inst.get());
  page->CreateAt(panel, 0, 0, 300, 400);
  page->path = dir.path() + "out.txt";
  ASSERT_EQ(page->ExportText(), 0);
  EXPECT_EQ(page->proposed.rfind("qor_", 0), 0u);
  EXPECT_EQ(page->proposed.substr(page->proposed.size() - 4), ".txt");
  EXPECT_EQ(ReadFileText(page->path), std::string("\xEF\xBB\xBF"
                                                  "A\r\n\r\nB\r\n"));
  // Without lines: nothing to export.
  FakeSubtt plain;
  Current(&plain);
  // With no list, the text export returns 0x80100001 and writes nothing.
  EXPECT_EQ(page->ExportText(), (int32_t)0x80100001);
}

// ---- A real subtitle item -----------------------------------------------------------------------

namespace {

// Resource root taken from `VELMO_SOURCE_DIR`, or the current directory when it is unset.
std::string SourceDir() {
  const char* s = std::getenv("VELMO_SOURCE_DIR");
  return s ? s : ".";
}

// The bridge's reads and writes go to the real item.
class ItemBridge : public CViewEngn {
 public:
  ItemBridge() : CViewEngn(&owner) {}
  // Reads and writes are forwarded straight to the real item and not recorded; a null item gives
  // `kErrArg`.
  int32_t GetParam(void* item, int32_t id, int32_t* v, int64_t* t, void* data) override {
    return item ? static_cast<CItemBase*>(item)->GetParam(id, v, t, data) : qor::kErrArg;
  }
  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t t, void* data, bool) override {
    return item ? static_cast<CItemBase*>(item)->SetParam(id, value, t, data) : qor::kErrArg;
  }
  NullOwner owner;
};

class RealSubtt : public ::testing::Test {
 protected:
  // A real subtitle item needs a renderer, so one GL context is made for the whole process and
  // kept. Materials come from the source tree's res folder and output goes to a temp folder. The
  // item is opened as "subtt/default" with type 4 and its renderer prepared.
  void SetUp() override {
    static GLContext* ctx = new GLContext;
    ASSERT_TRUE(ctx->ok());
    std::snprintf(base.materialFolder, sizeof(base.materialFolder), "%s/res/", SourceDir().c_str());
    std::snprintf(base.outputFolder, sizeof(base.outputFolder), "%s", out.path().c_str());
    base.movieWidth = 1280;
    base.movieHeight = 720;
    item = std::make_unique<CItemSubtt>(nullptr, &base);
    ASSERT_EQ(item->Open("subtt/default", 4), qor::kOk);
    ASSERT_EQ(item->PrepareRenderer(), qor::kOk);
  }
  // Pointers in list order. Tests keep an earlier snapshot and check those same line objects after
  // later requests.
  std::vector<qorSubttText*> Lines() {
    std::vector<qorSubttText*> v;
    POSITION p = item->subTextList.GetHeadPosition();
    while (p) v.push_back(item->subTextList.GetNext(p));
    return v;
  }
  CBaseInst base;
  TempDir out;
  std::unique_ptr<CItemSubtt> item;
};

}  // namespace

// Both the shadow and box opacity read back 49 after being set to 50, the same value the refresh
// test stores for the shadow opacity.
TEST_F(RealSubtt, ShadowOpacityFiftyReadsBackFortyNine) {
  ASSERT_EQ(item->SetParam(QOR_PARAM_SUBTT_SHADOW_ALPHA, 50, 0, nullptr), qor::kOk);
  int32_t v = -1;
  ASSERT_EQ(item->GetParam(QOR_PARAM_SUBTT_SHADOW_ALPHA, &v, nullptr, nullptr), qor::kOk);
  EXPECT_EQ(v, 49);
  ASSERT_EQ(item->SetParam(QOR_PARAM_SUBTT_BOX_ALPHA, 50, 0, nullptr), qor::kOk);
  ASSERT_EQ(item->GetParam(QOR_PARAM_SUBTT_BOX_ALPHA, &v, nullptr, nullptr), qor::kOk);
  EXPECT_EQ(v, 49);
}

TEST_F(RealSubtt, LineRequestsInsertSelectAndSpeak) {
  item->AddSubText("a", 500, 2000);
  item->AddSubText("b", 2000, 4000);
  std::vector<qorSubttText*> before = Lines();
  ASSERT_EQ(before.size(), 2u);
  before[1]->vertexPosX = 0.25f;
  before[1]->keyfrmAlpha = 40;
  before[1]->selected = 1;
  qorSentenceTime t;
  t.index = 1;
  t.start = 1000;
  t.end = 2000;
  qorSentenceEdit e;
  e.count = 1;
  e.times = &t;
  ASSERT_EQ(item->SetParam(QOR_PARAM_SENTENCE_INSERT, 0, 0, &e), qor::kOk);
  std::vector<qorSubttText*> now = Lines();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[1]->Text, "Text");
  EXPECT_EQ(now[1]->Start, 1000);
  EXPECT_EQ(now[1]->End, 2000);
  EXPECT_TRUE(now[1]->selected);
  EXPECT_FALSE(now[2]->selected) << "the line it was inserted before is deselected";
  EXPECT_FLOAT_EQ(now[1]->vertexPosX, 0.25f);
  EXPECT_EQ(now[1]->keyfrmAlpha, 40);
  EXPECT_EQ(now[1]->enterTime, 1000);
  // An index past the list changes nothing.
  t.index = 3;
  // With three lines, index 3 is refused, so an insert can't append past the last line.
  EXPECT_EQ(item->SetParam(QOR_PARAM_SENTENCE_INSERT, 0, 0, &e), qor::kErrArg);
  EXPECT_EQ(Lines().size(), 3u);

  const int32_t pick[] = {2};
  qorSentenceEdit sel;
  sel.count = 1;
  sel.indexes = pick;
  // Selecting index 2 clears the selection on every other line.
  ASSERT_EQ(item->SetParam(QOR_PARAM_SENTENCE_SELECT, 0, 0, &sel), qor::kOk);
  EXPECT_FALSE(now[1]->selected);
  EXPECT_TRUE(now[2]->selected);
  // A text write then goes to the selected line only.
  ASSERT_EQ(item->SetParam(QOR_PARAM_SUBTT_TEXT, 0, 0, (void*)"edited"), qor::kOk);
  EXPECT_EQ(now[2]->Text, "edited");
  EXPECT_EQ(now[0]->Text, "a");

  qorSentenceSpeech sp;
  sp.index = 0;
  sp.type = 2;
  sp.file = "/data/qorSpeech_7_0.spc";
  ASSERT_EQ(item->SetParam(QOR_PARAM_SENTENCE_SPEECH, 0, 0, &sp), qor::kOk);
  EXPECT_EQ(now[0]->SpeechType, 2);
  EXPECT_EQ(now[0]->SpeechFile, "/data/qorSpeech_7_0.spc");
  sp.index = 5;
  EXPECT_EQ(item->SetParam(QOR_PARAM_SENTENCE_SPEECH, 0, 0, &sp), qor::kErrArg);
}

// SRT times are hours:minutes:seconds,milliseconds: 3723004 ms = 1 h + 2 min + 3 s + 4 ms, which
// gives 01:02:03,004. Blocks are numbered from 1, every line ends in CRLF, a blank line closes
// each block, and the non-ASCII text passes through unchanged.
TEST_F(RealSubtt, SrtExportReadsBackThroughTheImporter) {
  item->AddSubText("first line", 0, 1500);
  item->AddSubText("second", 1500, 3200);
  item->AddSubText("third 三", 3723004, 3724000);
  ViewEnv env;
  MainViewDouble mainView;
  ItemBridge bridge;
  std::unique_ptr<CViewInst> inst(new CViewInst());
  inst->SetMainView(&mainView);
  ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
  PropSetBridge(inst.get(), &bridge);
  // The page reaches the real item through `ItemBridge`; this instance has no board attached.
  std::unique_ptr<CViewBase> parent(MakeParent(inst.get(), 300, 400));
  auto* page = new LinesPageAt(inst.get());
  page->CreateAt(parent.get(), 0, 0, 300, 400);
  inst->currentItem = static_cast<CItemBase*>(item.get());
  page->path = out.path() + "export.srt";
  ASSERT_EQ(page->ExportSrt(), 0);
  EXPECT_EQ(page->proposed.rfind("qor_", 0), 0u);
  EXPECT_EQ(page->proposed.substr(page->proposed.size() - 4), ".srt");
  const std::string expected =
      "\xEF\xBB\xBF"
      "1\r\n00:00:00,000 --> 00:00:01,500\r\nfirst line\r\n\r\n"
      "2\r\n00:00:01,500 --> 00:00:03,200\r\nsecond\r\n\r\n"
      "3\r\n01:02:03,004 --> 01:02:04,000\r\nthird 三\r\n\r\n";
  EXPECT_EQ(ReadFileText(page->path), expected);
  CRellJson doc;
  ASSERT_EQ(doc.Parse("{}", 2), 0);
  // The importer reads the file back into a "sentences" list whose texts and begin and end times
  // match the three lines exactly.
  ASSERT_EQ(SubtitleFileToJson(page->path.c_str(), &doc), 0);
  CJsonNode* list = doc.GetRoot()->FindNode("sentences");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> texts;
  std::vector<std::pair<int64_t, int64_t>> times;
  POSITION p = list->m_lstNode.GetHeadPosition();
  while (p) {
    CJsonNode* s = list->m_lstNode.GetNext(p);
    texts.push_back(s->GetString("text", false, "<none>"));
    times.push_back({s->GetInt("begin_time", false, -1), s->GetInt("end_time", false, -1)});
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"first line", "second", "third 三"}));
  EXPECT_EQ(times, (std::vector<std::pair<int64_t, int64_t>>{{0, 1500}, {1500, 3200}, {3723004, 3724000}}));
  // An item without lines has no SRT file to export.
  item.reset(new CItemSubtt(nullptr, &base));
  ASSERT_EQ(item->Open("subtt/default", 4), qor::kOk);
  inst->currentItem = static_cast<CItemBase*>(item.get());
  EXPECT_EQ(page->ExportSrt(), (int32_t)0x80100008);
  // The current item is cleared before the page's parent is dropped and the instance forgotten.
  inst->currentItem = nullptr;
  parent.reset();
  PropForget(inst.get());
}
