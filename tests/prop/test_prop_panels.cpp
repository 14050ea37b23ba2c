// The property pane against a recording test double of the engine bridge:
// which panel the host shows, how rows read, write and key-frame their
// property, how adjusters wrap angles, how typed values are held to the
// row's range, and that a finished drag makes one undo snapshot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewProp.h"
#include "prop/ViewPropPanels.h"
#include "prop/ViewPropAnimate.h"
#include "prop/ViewPropRow.h"
#include "prop/ViewPropSpeedCurve.h"
#include "prop/ViewPropVideo.h"
#include "view/ViewBtn.h"
#include "view/ViewCombo.h"
#include "view/ViewMenu.h"
#include "view/ViewEdit.h"
#include "view/ViewNav.h"
#include "view/ViewSlider.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// Fake engine item. Values are kept per property id, in maps of the kinds GetParam hands out. Type
// defaults to 1, and a negative type makes the type read fail. start and in are the movie and
// media start times in ms.
struct FakeItem {
  int32_t type = 1;
  int64_t start = 0, in = 0;
  std::map<int32_t, int32_t> ints;
  std::map<int32_t, std::vector<float>> pairs;
  std::map<int32_t, double> doubles;
  std::map<int32_t, std::vector<qorValueKey>> valueKeys;
  std::map<int32_t, std::vector<qorPointKey>> pointKeys;
  std::map<int32_t, int64_t> times;
  std::vector<qorSpeedPoint> curve;
  std::vector<int32_t> face;  // the face block, when the item has one
};

// One recorded bridge write. It holds the raw value and time, the two floats or the double taken
// from data where the id carries them, and the copied curve for speed curve mode 2.
struct Write {
  void* item;
  int32_t id;
  int32_t value;
  int64_t time;
  float pair[2];
  double number;
  bool finished;  // through SetParamSelected
  std::vector<qorSpeedPoint> curve;
};

// The same do-nothing owner as in the item list tests, needed by the engine base's constructor.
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

// Ids whose data is two floats.
bool IsPair(int32_t id) { return id == QOR_PARAM_POSITION || id == QOR_PARAM_SCALE; }
// Ids whose data is a list of qorPointKey, handed out by pointer.
bool IsPointList(int32_t id) { return id == QOR_KEYS_SCALE || id == QOR_KEYS_POSITION || id == QOR_KEYS_VOLUME; }
// Ids answered with a list of qorValueKey; the key-frame test relies on QOR_KEYS_ALPHA being one
// of them.
bool IsValueList(int32_t id) { return (id >= 0x21503 && id <= 0x21505) || (id >= 0x21550 && id <= 0x21558); }
// Ids whose data is one double.
bool IsDouble(int32_t id) { return id == QOR_PARAM_AUDIO_SPEED; }

// The bridge's reads and writes on a few fake items; every write is
// recorded, and a write through SetParamSelected counts one snapshot.
class RecordingBridge : public CViewEngn {
 public:
  RecordingBridge() : CViewEngn(&owner) {}

  // Tries the id classes in a fixed order: type, the two start times, the times map, speed curve,
  // value lists, point lists, pairs and volume, doubles, face, repeat, and plain ints last. A null
  // item fails with kErrArg before reads is counted.
  int32_t GetParam(void* item, int32_t id, int32_t* v, int64_t* t, void* data) override {
    FakeItem* it = static_cast<FakeItem*>(item);
    if (!it) return qor::kErrArg;
    reads++;
    if (id == QOR_PARAM_ITEM_TYPE) {
      if (v) *v = it->type;
      // The value is written even when the read then fails for a negative type.
      return it->type >= 0 ? qor::kOk : qor::kErrFailed;
    }
    // The comma expression stores the time and yields kOk; a null t fails with kErrArg.
    if (id == QOR_TIME_MOVIE_POS) return t ? (*t = it->start, qor::kOk) : qor::kErrArg;
    if (id == QOR_TIME_MEDIA_POS) return t ? (*t = it->in, qor::kOk) : qor::kErrArg;
    if (it->times.count(id)) return t ? (*t = it->times[id], qor::kOk) : qor::kErrArg;
    if (id == QOR_PARAM_SPEED_CURVE) {
      // operator[] inserts 0 for an item without a mode, so such an item reads mode 0.
      if (v) *v = it->ints[id];
      // Only the fixed mode has a number as its data; the curve mode a list.
      if (data && it->ints[id] == 1) *static_cast<double*>(data) = it->doubles[id];
      if (data && it->ints[id] == 2) *static_cast<std::vector<qorSpeedPoint>**>(data) = &it->curve;
      return qor::kOk;
    }
    if (IsValueList(id)) {
      // Hands out a pointer to the item's own list, creating it empty if absent. The page
      // therefore sees the changes Apply makes to the same vector.
      if (data) *static_cast<std::vector<qorValueKey>**>(data) = &it->valueKeys[id];
      return qor::kOk;
    }
    if (IsPointList(id)) {
      if (data) *static_cast<std::vector<qorPointKey>**>(data) = &it->pointKeys[id];
      return qor::kOk;
    }
    // Volume is one float, and positions and scales are two. An id that was never stored fails.
    if (IsPair(id) || id == QOR_PARAM_VOLUME) {
      auto p = it->pairs.find(id);
      if (p == it->pairs.end() || !data) return qor::kErrFailed;
      static_cast<float*>(data)[0] = p->second[0];
      if (id != QOR_PARAM_VOLUME) static_cast<float*>(data)[1] = p->second[1];
      return qor::kOk;
    }
    if (IsDouble(id)) {
      if (data) *static_cast<double*>(data) = it->doubles[id];
      return qor::kOk;
    }
    if (id == QOR_PARAM_FACE) {
      // The face block is answered only when it has exactly five values, copied as five int32.
      if (it->face.size() != 5 || !data) return qor::kErrFailed;
      memcpy(data, it->face.data(), 5 * sizeof(int32_t));
      return qor::kOk;
    }
    if (id == QOR_PARAM_REPEAT) {
      if (v) *v = it->ints[id];
      // The repeat count reads 1.0 when none is stored.
      if (data) *static_cast<double*>(data) = it->doubles.count(id) ? it->doubles[id] : 1.0;
      return qor::kOk;
    }
    // Uses find rather than operator[], so an id the item never stored fails with kErrFailed. The
    // video audio test relies on this for an item that does not answer the use-audio property.
    auto i = it->ints.find(id);
    if (i == it->ints.end()) return qor::kErrFailed;
    if (v) *v = i->second;
    return qor::kOk;
  }

  // A plain write: it is recorded as not finished and counts no snapshot.
  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t t, void* data, bool) override {
    return Apply(item, id, value, t, data, false);
  }

  // Counts one snapshot per call, however many items it writes. With an explicit item, or with at
  // most one item selected, a single item is written; a null item falls back to current. Otherwise
  // each selected item gets the same write. Two selected items and a null item give two writes and
  // one snapshot.
  int32_t SetParamSelected(void* item, int32_t id, int32_t value, int64_t t, void* data, bool) override {
    snapshots++;
    if (item || selected.size() <= 1) return Apply(item ? item : current, id, value, t, data, true);
    for (FakeItem* each : selected) Apply(each, id, value, t, data, true);
    return qor::kOk;
  }

  // Codes 1 and 2 answer the movie size. Codes above 2 read options and fail when unset. Other
  // codes succeed without writing.
  int32_t GetInfo(int32_t code, int32_t* v, int64_t*, void*) override {
    if (code == 1 && v) *v = movieWidth;
    if (code == 2 && v) *v = movieHeight;
    auto it = options.find(code);
    if (code > 2 && it == options.end()) return qor::kErrFailed;
    if (code > 2 && v) *v = it->second;
    return qor::kOk;
  }

  // Every command is recorded. Code 3 stores arg over value: value 50 with arg 1000000 stores
  // 20000, which the export test reads back as the frame duration. A value of 0 or less stores the
  // value itself, as do all other codes.
  int32_t SetInfo(int32_t code, int32_t value, int64_t arg, void*) override {
    commands.push_back({code, value, arg});
    options[code] = code == 3 && value > 0 ? (int32_t)(arg / value) : value;
    return qor::kOk;
  }

  // The write is recorded before the null check. Writes to a null item therefore appear in writes
  // and then fail with kErrArg.
  int32_t Apply(void* item, int32_t id, int32_t value, int64_t t, void* data, bool finished) {
    FakeItem* it = static_cast<FakeItem*>(item);
    Write w{item, id, value, t, {0, 0}, 0, finished, {}};
    if (data && (IsPair(id) || IsPointList(id) || id == QOR_PARAM_VOLUME)) {
      w.pair[0] = static_cast<float*>(data)[0];
      // Volume carries one float, and its second half is recorded as 0.
      w.pair[1] = id == QOR_PARAM_VOLUME ? 0 : static_cast<float*>(data)[1];
    }
    // The double is taken only for double ids, repeat, and speed curve mode 1.
    if (data && (IsDouble(id) || id == QOR_PARAM_REPEAT || (id == QOR_PARAM_SPEED_CURVE && value == 1)))
      w.number = *static_cast<double*>(data);
    if (data && id == QOR_PARAM_SPEED_CURVE && value == 2) w.curve = *static_cast<std::vector<qorSpeedPoint>*>(data);
    writes.push_back(w);
    if (!it) return qor::kErrArg;
    if (IsValueList(id)) {
      auto& list = it->valueKeys[id];
      // Value -1 removes the first key whose time equals t; setting i to the size ends the loop
      // after that one removal. Any other value appends a key at t, without sorting or checking
      // for duplicates.
      if (value == -1) {
        for (size_t i = 0; i < list.size(); ++i)
          if (list[i].pos == t) list.erase(list.begin() + (long)i), i = list.size();
      } else {
        qorValueKey k;
        k.pos = t;
        k.val = value;
        list.push_back(k);
      }
    } else if (IsPair(id) && data) {
      it->pairs[id] = {w.pair[0], w.pair[1]};
    } else if (IsDouble(id) && data) {
      it->doubles[id] = w.number;
    } else if (id == QOR_PARAM_SPEED_CURVE) {
      it->ints[id] = value;
      if (value == 2) it->curve = w.curve;
      // Mode 1 without data stores a speed of 1.0.
      if (value == 1) it->doubles[id] = data ? w.number : 1.0;
    } else if (id == QOR_PARAM_REPEAT) {
      it->ints[id] = value;
      if (data) it->doubles[id] = w.number;
    } else if (!IsPointList(id)) {
      it->ints[id] = value;
    }
    return qor::kOk;
  }

  // The writes of one property id.
  std::vector<Write> Of(int32_t id) const {
    std::vector<Write> out;
    for (const Write& w : writes)
      if (w.id == id) out.push_back(w);
    return out;
  }

  NullOwner owner;
  std::vector<Write> writes;
  int32_t snapshots = 0;
  int32_t reads = 0;
  // The item that a null-item SetParamSelected writes when at most one item is selected. Current
  // keeps it equal to the instance's current item.
  void* current = nullptr;
  // The items that a null-item SetParamSelected writes when more than one item is selected.
  std::vector<FakeItem*> selected;
  // Answered by GetInfo codes 1 and 2.
  int32_t movieWidth = 1280, movieHeight = 720;
  struct Command {
    int32_t code, value;
    int64_t arg;
  };
  std::vector<Command> commands;
  // Values stored by SetInfo and answered by GetInfo for codes above 2.
  std::map<int32_t, int32_t> options;
};

// Maps the selection's entries (fake item views) onto their items.
class BoardDouble : public CViewBoardLink {
 public:
  void* TrackOf(CViewItemBase*) override { return nullptr; }
  int32_t TrackOrder(void*) override { return 0; }
  int64_t ItemPosition(CViewItemBase*) override { return 0; }
  // Selection entries are FakeItem pointers cast to views, so the engine item is that same
  // pointer.
  void* EngineItemOf(CViewItemBase* view) override { return view; }
};

// Same setup as the item list fixture, with a taller host. Tests choose the current item and
// selection themselves before reaching a page.
class PropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    inst->SetBoard(&board);
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    inst->SetState(CViewInst::kStateEditing);
    PropSetBridge(inst.get(), &bridge);
    parent.reset(MakeParent(inst.get(), 400, 800));
    LayoutDoc doc(
        "{\"viewProp\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"360\",\"viewHeight\":\"760\","
        "\"viewTitle\":\"没有选择素材\",\"colorFill\":\"0XFF1B1B1C\",\"borderRadius\":\"8\","
        "\"jsonFile\":\"res/json/qorView_Prop.json\"}}");
    host = new CViewProp(inst.get());
    ASSERT_EQ(0, host->Create(parent.get(), doc.Node("viewProp")));
    inst->zoom = 10.0;  // four pixels are 40 ms
  }
  void TearDown() override {
    // The selection holds pointers to FakeItems local to the test body, so it is emptied before
    // anything else is torn down.
    inst->selection.RemoveAll();
    parent.reset();
    PropForget(inst.get());
    inst.reset();
  }
  // Sets both the instance's current item and the bridge's fallback. They must match so that
  // writes without an explicit item land on the item the page shows.
  void Current(FakeItem* item) {
    inst->currentItem = item;
    bridge.current = item;
  }
  // The instance's selection decides which panel and page apply. The bridge's list decides which
  // items a multi-item write reaches. Both get the same items in the same order.
  void Select(std::vector<FakeItem*> items) {
    inst->selection.RemoveAll();
    bridge.selected = items;
    for (FakeItem* i : items) inst->selection.AddTail(reinterpret_cast<CViewItemBase*>(i));
  }
  // The transform page of the video panel, its tab chosen.
  CViewPropVideoPosEdit* TransformPage() {
    CViewPropVideo* video = dynamic_cast<CViewPropVideo*>(host->VideoPanel());
    if (!video) return nullptr;
    video->SelectTab(0x10005109);
    CViewPropVideoPosition* pos = dynamic_cast<CViewPropVideoPosition*>(host->VideoPanel()->FindById(0x10005109));
    // Any missing step returns nullptr, which the tests catch with ASSERT_NE.
    if (!pos || !pos->GetTabs()) return nullptr;
    pos->GetTabs()->SelectTab(CViewPropVideoPosition::kEditNavId);
    return dynamic_cast<CViewPropVideoPosEdit*>(pos->FindById(CViewPropVideoPosition::kEditPageId));
  }
  CViewPropRow* Row(CViewBaseProp* in, int32_t id) {
    return dynamic_cast<CViewPropRow*>(in ? in->FindById(id) : nullptr);
  }
  // Types a text into a spinner's edit and ends the edit, as Enter does.
  static void Type(CViewSpinner* spin, const char* text) {
    ASSERT_NE(spin, nullptr);
    spin->GetEdit()->SetText(text);
    // The spinner is told the edit ended, as Enter would do. The tests then read what the bridge
    // recorded.
    spin->OnChildNotify(spin->GetEdit(), CViewEditBase::kNotifyEdited, 0, 0);
  }

  ViewEnv env;
  MainViewDouble mainView;
  BoardDouble board;
  RecordingBridge bridge;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
  CViewProp* host = nullptr;
};

}  // namespace

// A shape of type 200 gets no panel, and a mix of videos and audio falls back to the movie panel.
// A current video without a selection still gets the video panel.
TEST_F(PropTest, HostChoosesThePanelForTheSelection) {
  FakeItem v1, v2, v3, audio, shape;
  audio.type = 2;
  shape.type = 200;
  ASSERT_NE(host->MoviePanel(), nullptr);
  ASSERT_NE(host->VideoPanel(), nullptr);
  ASSERT_NE(host->AudioPanel(), nullptr);
  ASSERT_NE(host->ResetBar(), nullptr);
  struct Case {
    const char* what;
    FakeItem* current;
    std::vector<FakeItem*> selection;
    CViewBase* expected;
  } cases[] = {
      {"nothing", nullptr, {}, host->MoviePanel()},
      {"one audio", &audio, {&audio}, host->AudioPanel()},
      {"a shape", &shape, {&shape}, nullptr},
      {"two videos and an audio", &v1, {&v1, &v2, &audio}, host->MoviePanel()},
      {"three videos", &v1, {&v1, &v2, &v3}, host->VideoPanel()},
      {"current video without selection", &v2, {}, host->VideoPanel()},
  };
  for (const Case& c : cases) {
    Current(c.current);
    Select(c.selection);
    CViewBase* shown = host->SelectPanel();
    EXPECT_EQ(shown, c.expected) << c.what;
    // Counts the host's shown children other than the reset bar. That is exactly one panel when a
    // panel is expected and none for the shape, while the reset bar stays shown in every case.
    int32_t shownCount = 0;
    POSITION pos = host->Children().GetHeadPosition();
    while (pos) {
      CViewBase* child = host->Children().GetNext(pos);
      if (child != (CViewBase*)host->ResetBar() && child->IsShow()) shownCount++;
    }
    EXPECT_EQ(shownCount, c.expected ? 1 : 0) << c.what;
    EXPECT_TRUE(host->ResetBar()->IsShow()) << c.what;
  }
  // Three videos: the types of the selection decide, the current item is
  // not read.
  Current(&audio);
  Select({&v1, &v2, &v3});
  EXPECT_EQ(host->SelectPanel(), host->VideoPanel());
}

// Key times are media times: timeline = key - in + start. At zoom 10 the page marks a key within
// 40 ms of the play head.
TEST_F(PropTest, KeyFrameMarkHoldsTheOpenLowerAndClosedUpperBound) {
  FakeItem item;
  item.start = 2000;
  item.in = 500;  // key times are media times: timeline = key + 2000 - 500
  item.ints[QOR_PARAM_ALPHA] = 80;
  Current(&item);
  Select({&item});
  CViewPropVideoPosEdit* page = TransformPage();
  ASSERT_NE(page, nullptr);
  CViewPropRow* row = Row(page, kRowOpacity);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->GetKeyBox(), nullptr);
  inst->playPos = 5000;  // T = 40
  struct Case {
    int64_t timeline;
    bool marked;
  } cases[] = {{4960, false}, {4961, true}, {5000, true}, {5040, true}, {5041, false}};
  // The play head is at 5000 with a tolerance of 40. 4960 is out and 4961 in, so the lower bound
  // is open; 5040 is in and 5041 out, so the upper bound is closed.
  for (const Case& c : cases) {
    qorValueKey k;
    // Timeline time turned into media time: 4961 gives 4961 - 2000 + 500 = 3461.
    k.pos = c.timeline - 2000 + 500;
    k.val = 10;
    item.valueKeys[QOR_KEYS_ALPHA] = {k};
    EXPECT_EQ(0, row->UpdateKeyFrameMark());
    EXPECT_EQ(row->GetKeyBox()->IsChecked(), c.marked) << c.timeline;
    // The marked key time is the stored media time, or 0 when nothing is marked.
    EXPECT_EQ(row->GetMarkedKeyTime(), c.marked ? k.pos : 0) << c.timeline;
  }
  // Under a quarter millisecond per pixel the tolerance is 0: nothing marks.
  inst->zoom = 0.2;
  qorValueKey exact;
  exact.pos = 5000 - 2000 + 500;
  item.valueKeys[QOR_KEYS_ALPHA] = {exact};
  row->UpdateKeyFrameMark();
  EXPECT_FALSE(row->GetKeyBox()->IsChecked());

  // Two keys inside the tolerance: the first in list order is marked, and
  // clearing the box removes that one by its stored time.
  inst->zoom = 10.0;
  qorValueKey a, b;
  // a and b sit 10 ms on either side of the play head in timeline time, since start minus in is
  // 1500.
  a.pos = 4990 - 1500;
  b.pos = 5010 - 1500;
  item.valueKeys[QOR_KEYS_ALPHA] = {a, b};
  row->UpdateKeyFrameMark();
  ASSERT_TRUE(row->GetKeyBox()->IsChecked());
  EXPECT_EQ(row->GetMarkedKeyTime(), a.pos);
  bridge.writes.clear();
  // Notifying the key box with 0 clears the tick; with 1 it ticks it.
  row->OnChildNotify(row->GetKeyBox(), 8, 0, 0);
  ASSERT_EQ(bridge.Of(QOR_KEYS_ALPHA).size(), 1u);
  // Removal is a write of -1 at a's stored time. The bridge turns that into removing a and keeps
  // b.
  EXPECT_EQ(bridge.Of(QOR_KEYS_ALPHA)[0].value, -1);
  EXPECT_EQ(bridge.Of(QOR_KEYS_ALPHA)[0].time, a.pos);
  ASSERT_EQ(item.valueKeys[QOR_KEYS_ALPHA].size(), 1u);
  EXPECT_EQ(item.valueKeys[QOR_KEYS_ALPHA][0].pos, b.pos);
  // Ticking adds a key at the play head with the adjuster's value.
  row->SetValue(37);
  row->OnChildNotify(row->GetKeyBox(), 8, 1, 0);
  ASSERT_EQ(bridge.Of(QOR_KEYS_ALPHA).size(), 2u);
  EXPECT_EQ(bridge.Of(QOR_KEYS_ALPHA)[1].value, 37);
  // The new key's time is the play head, 5000, as it stands; it is not turned into media time.
  EXPECT_EQ(bridge.Of(QOR_KEYS_ALPHA)[1].time, 5000);
}

// The rotation adjuster wraps at 360: the slider shows the angle mod 360, and the adjuster counts
// whole turns.
TEST_F(PropTest, RotationCountsWholeTurns) {
  FakeItem item;
  Current(&item);
  CViewPropVideoPosEdit* page = TransformPage();
  ASSERT_NE(page, nullptr);
  CViewPropRow* row = Row(page, kRowRotation);
  ASSERT_NE(row, nullptr);
  CViewPropAdjuster* adj = row->GetAdjuster();
  ASSERT_NE(adj, nullptr);
  ASSERT_EQ(adj->GetValueMod(), 360);
  inst->playPos = 1200;
  // 400 is one turn plus 40 degrees, and the full 400 is written at the play head, 1200.
  Type(adj->GetSpinner(), "400");
  EXPECT_EQ(adj->GetSlider()->GetValue(), 40);
  EXPECT_EQ(adj->GetTurns(), 1);
  ASSERT_EQ(bridge.Of(QOR_PARAM_ANGLE).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_ANGLE)[0].value, 400);
  EXPECT_EQ(bridge.Of(QOR_PARAM_ANGLE)[0].time, 1200);
  // The slider dragged to 50 keeps the turn.
  adj->GetSlider()->SetValue(50);
  adj->OnChildValue(adj->GetSlider(), CViewSlider::kValueDragged, 50, kMouseLUp);
  // The turn is kept: 360 + 50 = 410.
  EXPECT_EQ(bridge.Of(QOR_PARAM_ANGLE).back().value, 410);
  EXPECT_EQ(adj->GetSpinner()->GetValue(), 410);
  // Reading 725 shows 5 on the slider and 725 in the spinner.
  item.ints[QOR_PARAM_ANGLE] = 725;
  row->ReadValue();
  // 725 is two turns plus 5 degrees, so the slider shows 5 and the spinner the whole 725.
  EXPECT_EQ(adj->GetSlider()->GetValue(), 5);
  EXPECT_EQ(adj->GetSpinner()->GetValue(), 725);
}

// Opacity is held to 0..100, and typed fractions are truncated.
TEST_F(PropTest, TypedValuesAreHeldToTheRowsRangeAndNaNIsNeverWritten) {
  FakeItem item;
  item.ints[QOR_PARAM_ALPHA] = 60;
  item.pairs[QOR_PARAM_POSITION] = {0.25f, -0.5f};
  Current(&item);
  CViewPropVideoPosEdit* page = TransformPage();
  ASSERT_NE(page, nullptr);
  CViewPropRow* opacity = Row(page, kRowOpacity);
  CViewPropRow* position = Row(page, kRowPosition);
  ASSERT_NE(opacity, nullptr);
  ASSERT_NE(position, nullptr);
  ASSERT_NE(position->GetSpinX(), nullptr);
  opacity->ReadValue();
  position->ReadValue();
  EXPECT_EQ(opacity->GetValue(), 60);
  EXPECT_FLOAT_EQ((float)position->GetSpinX()->GetValue(), 0.25f);

  struct Case {
    const char* text;
    bool written;
    int32_t value;
  } cases[] = {{"150", true, 100}, {"-20", true, 0}, {"nan", false, 0}, {"inf", true, 100}, {"42.9", true, 42}};
  // 150 clamps to 100, -20 to 0, inf to 100, and 42.9 becomes 42. nan writes nothing and leaves a
  // finite value.
  for (const Case& c : cases) {
    bridge.writes.clear();
    Type(opacity->GetAdjuster()->GetSpinner(), c.text);
    std::vector<Write> w = bridge.Of(QOR_PARAM_ALPHA);
    if (!c.written) {
      EXPECT_TRUE(w.empty()) << c.text;
      EXPECT_TRUE(std::isfinite(opacity->GetValue())) << c.text;
      continue;
    }
    ASSERT_EQ(w.size(), 1u) << c.text;
    EXPECT_EQ(w[0].value, c.value) << c.text;
    EXPECT_GE(opacity->GetValue(), 0) << c.text;
    EXPECT_LE(opacity->GetValue(), 100) << c.text;
  }
  // A position typed as no number leaves the item alone; a number writes
  // the pair of both spinners.
  bridge.writes.clear();
  Type(position->GetSpinX(), "nan");
  // A nan position may write or not, but any write it makes carries finite numbers.
  for (const Write& w : bridge.Of(QOR_PARAM_POSITION)) {
    EXPECT_TRUE(std::isfinite(w.pair[0]));
    EXPECT_TRUE(std::isfinite(w.pair[1]));
  }
  bridge.writes.clear();
  Type(position->GetSpinX(), "0.4");
  ASSERT_EQ(bridge.Of(QOR_PARAM_POSITION).size(), 1u);
  EXPECT_FLOAT_EQ(bridge.Of(QOR_PARAM_POSITION)[0].pair[0], 0.4f);
  // Typing x writes the pair, with y taken from the other spinner: the -0.5 it read.
  EXPECT_FLOAT_EQ(bridge.Of(QOR_PARAM_POSITION)[0].pair[1], -0.5f);
}

TEST_F(PropTest, AFinishedDragMakesOneSnapshot) {
  FakeItem item;
  item.ints[QOR_PARAM_ALPHA] = 100;
  Current(&item);
  Select({&item});
  host->Draw(false);
  CViewPropVideoPosEdit* page = TransformPage();
  ASSERT_NE(page, nullptr);
  host->SetDirty(true);
  // The dirty draw lays out the transform page, giving the slider its width and screen position.
  host->Draw(false);
  CViewPropRow* row = Row(page, kRowOpacity);
  ASSERT_NE(row, nullptr);
  CViewSlider* slider = row->GetAdjuster()->GetSlider();
  ASSERT_GT(slider->GetWidth(), 20);
  // Two px in from the slider's left edge, at its vertical middle.
  const int32_t x0 = slider->GetScreenLeft() + 2, y = slider->GetScreenTop() + slider->GetHeight() / 2;
  for (bool releaseOutside : {false, true}) {
    bridge.writes.clear();
    bridge.snapshots = 0;
    // Pressed at 30 px, then moved left five times by 5 px, then released either inside at 5 px or
    // far outside the slider.
    ASSERT_EQ(0, slider->OnLButtonDown(x0 + 30, y, 1, 0));
    for (int step = 1; step <= 5; ++step) slider->OnMouseMove(x0 + 30 - step * 5, y, 1, 0);
    const int32_t upX = releaseOutside ? slider->GetScreenLeft() - 40 : x0 + 5;
    slider->OnLButtonUp(upX, releaseOutside ? y + 200 : y, 1, 0);
    std::vector<Write> w = bridge.Of(QOR_PARAM_ALPHA);
    ASSERT_GE(w.size(), 3u) << releaseOutside;
    // Whichever way it ends, the drag writes several values and only the last goes through
    // SetParamSelected, so there is exactly one snapshot.
    EXPECT_EQ(bridge.snapshots, 1) << releaseOutside;
    for (size_t i = 0; i + 1 < w.size(); ++i) EXPECT_FALSE(w[i].finished) << releaseOutside << " " << i;
    EXPECT_TRUE(w.back().finished) << releaseOutside;
    // The slider ends left of where it was pressed, below the starting 100.
    EXPECT_LT(w.back().value, 100) << releaseOutside;
  }
}

TEST_F(PropTest, ButtonRowsSharingAColourIdPassTheirEventsThrough) {
  FakeItem item;
  Current(&item);
  CViewPropVideoPosEdit* page = TransformPage();
  ASSERT_NE(page, nullptr);
  // The background row carries the colour-temperature id but only buttons.
  CViewPropRow* background = Row(page, 0x10008021);
  ASSERT_NE(background, nullptr);
  EXPECT_FALSE(background->IsPropertyRow());
  bridge.writes.clear();
  // The background row answers the value change with 0, but neither the change nor the broadcast
  // writes the property id.
  EXPECT_EQ(0, background->OnChildValue(background, CViewSpinner::kValueChanged, 55, 0));
  background->OnItemParam(&item, 0, 0);
  EXPECT_TRUE(bridge.Of(0x10051).empty());
  // The colour page's temperature row with the same id edits the property.
  CViewPropVideo* video = dynamic_cast<CViewPropVideo*>(host->VideoPanel());
  video->SelectTab(0x10005110);
  CViewPropRow* temp = Row(host->VideoPanel()->FindById(0x10005110), 0x10008021);
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(temp->IsPropertyRow());
  // The colour page's row with the same id writes the typed -35 to the property.
  Type(temp->GetAdjuster()->GetSpinner(), "-35");
  ASSERT_EQ(bridge.Of(0x10051).size(), 1u);
  EXPECT_EQ(bridge.Of(0x10051)[0].value, -35);
}

TEST_F(PropTest, ScaleRowShowsXAndWritesBothHalves) {
  FakeItem item;
  item.pairs[QOR_PARAM_SCALE] = {1.5f, 0.8f};
  Current(&item);
  CViewPropVideoPosEdit* page = TransformPage();
  CViewPropRow* row = Row(page, kRowScale);
  ASSERT_NE(row, nullptr);
  row->ReadValue();
  // A scale of 1.5 shows as 150, and typing 120 writes 1.2 to both halves.
  EXPECT_EQ(row->GetValue(), 150);
  Type(row->GetAdjuster()->GetSpinner(), "120");
  ASSERT_EQ(bridge.Of(QOR_PARAM_SCALE).size(), 1u);
  EXPECT_FLOAT_EQ(bridge.Of(QOR_PARAM_SCALE)[0].pair[0], 1.2f);
  EXPECT_FLOAT_EQ(bridge.Of(QOR_PARAM_SCALE)[0].pair[1], 1.2f);
}

TEST_F(PropTest, AudioFadeWritesWholeSecondsAndRepeatOffResetsTheCount) {
  FakeItem item;
  item.type = 2;
  item.ints[QOR_PARAM_REPEAT] = 1;
  item.doubles[QOR_PARAM_REPEAT] = 3.0;
  Current(&item);
  Select({&item});
  CViewPropAudio* audio = dynamic_cast<CViewPropAudio*>(host->AudioPanel());
  ASSERT_NE(audio, nullptr);
  audio->OnSelectItem(&item);
  CViewPropAdjuster* fadeIn = dynamic_cast<CViewPropAdjuster*>(audio->FindById(0x10005302));
  ASSERT_NE(fadeIn, nullptr);
  // 2.7 s is written as 2: fades are whole seconds, truncated.
  Type(fadeIn->GetSpinner(), "2.7");
  ASSERT_EQ(bridge.Of(QOR_PARAM_FADE_IN).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_FADE_IN)[0].value, 2);
  CViewCheckBox* repeat = dynamic_cast<CViewCheckBox*>(audio->FindById(0x10005305));
  ASSERT_NE(repeat, nullptr);
  EXPECT_TRUE(repeat->IsChecked());
  // Clearing the repeat box writes flag 0 and puts the count back to 1.0 in place of the stored
  // 3.0.
  audio->OnChildNotify(repeat, 8, 0, 0);
  ASSERT_EQ(bridge.Of(QOR_PARAM_REPEAT).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_REPEAT)[0].value, 0);
  EXPECT_EQ(bridge.Of(QOR_PARAM_REPEAT)[0].number, 1.0);
  // A broadcast for an item of another type leaves the panel unchanged.
  FakeItem effect;
  effect.type = 6;
  // The audio panel refuses a broadcast for type 6 with a nonzero result.
  EXPECT_NE(0, audio->OnItemParam(&effect, 0, 0));
}

TEST_F(PropTest, ResetButtonResetsTheSelection) {
  FakeItem a, b;
  Current(&a);
  Select({&a, &b});
  CViewBase* button = dynamic_cast<CViewBase*>(host->FindById(CViewProp::kResetButtonId));
  ASSERT_NE(button, nullptr);
  // The reset goes through the bridge's write path. With two items selected, each gets a write, in
  // selection order.
  host->OnChildEvent(button, kMouseLUp);
  ASSERT_EQ(bridge.Of(QOR_PARAM_RESET).size(), 2u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_RESET)[0].item, &a);
  EXPECT_EQ(bridge.Of(QOR_PARAM_RESET)[1].item, &b);
  // Nothing current and nothing selected: no item is touched.
  bridge.writes.clear();
  Current(nullptr);
  Select({});
  // With nothing current and nothing selected, the host makes no reset write at all.
  host->OnChildEvent(button, kMouseLUp);
  EXPECT_TRUE(bridge.Of(QOR_PARAM_RESET).empty());
}

TEST_F(PropTest, TransformPageLoopAndStillPicture) {
  FakeItem item;
  item.ints[QOR_PARAM_REPEAT] = 1;
  item.doubles[QOR_PARAM_REPEAT] = 2.5;
  Current(&item);
  CViewPropVideoPosEdit* page = TransformPage();
  ASSERT_NE(page, nullptr);
  page->OnSelectItem(&item);
  // The loop state is read from the repeat flag and its double count.
  EXPECT_EQ(page->GetLoopFlag(), 1);
  EXPECT_DOUBLE_EQ(page->GetLoopCount(), 2.5);
  CViewCheckBox* loop = dynamic_cast<CViewCheckBox*>(page->FindById(0x10005114));
  ASSERT_NE(loop, nullptr);
  // Toggling the loop box writes a count of 1.0.
  page->OnChildNotify(loop, 8, 0, 0);
  ASSERT_EQ(bridge.Of(QOR_PARAM_REPEAT).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_REPEAT)[0].number, 1.0);
  // A still picture shows no loop row.
  item.ints[QOR_PARAM_IS_PICTURE] = 1;
  page->OnSelectItem(&item);
  // The loop row is the checkbox's parent view, and a still picture hides it.
  CViewBase* loopRow = loop->GetParent();
  EXPECT_FALSE(loopRow->IsShow());
  // Another type is refused.
  FakeItem audio;
  audio.type = 2;
  // A broadcast for an audio item is refused with a nonzero result.
  EXPECT_NE(0, page->OnItemParam(&audio, 0, 0));
}

TEST_F(PropTest, ChoosingTheEditTabShowsTheTransformPageAndSetsTheCanvasMode) {
  FakeItem item;
  item.ints[QOR_PARAM_ALPHA] = 70;
  Current(&item);
  Select({&item});
  host->Draw(false);
  CViewPropVideoPosition* pos = dynamic_cast<CViewPropVideoPosition*>(host->VideoPanel()->FindById(0x10005109));
  ASSERT_NE(pos, nullptr);
  ASSERT_NE(pos->GetTabs(), nullptr);
  // No page until a tab is chosen.
  CViewBase* page = dynamic_cast<CViewBase*>(pos->FindById(CViewPropVideoPosition::kEditPageId));
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->IsShow());
  // Presses and releases at the middle of a tab of the strip, sent through the host so that the
  // event reaches the tab by position.
  auto click = [&](int32_t navId) {
    CViewBase* tab = dynamic_cast<CViewBase*>(pos->GetTabs()->FindById(navId));
    ASSERT_NE(tab, nullptr);
    const int32_t x = tab->GetScreenLeft() + tab->GetWidth() / 2, y = tab->GetScreenTop() + tab->GetHeight() / 2;
    host->OnLButtonDown(x, y, 1, 0);
    host->OnLButtonUp(x, y, 1, 0);
  };
  click(0x10005200);  // mask
  EXPECT_EQ(PropCanvasEditMode(inst.get()), kPropEditMask);
  // Choosing the edit entry switches the canvas to item editing and shows the edit page.
  click(CViewPropVideoPosition::kEditNavId);
  EXPECT_EQ(PropCanvasEditMode(inst.get()), kPropEditItem);
  EXPECT_TRUE(page->IsShow());
  EXPECT_EQ(pos->GetCurrentPageId(), CViewPropVideoPosition::kEditPageId);
  // With two items selected the mode stays and the strip returns to "edit".
  FakeItem other;
  Select({&item, &other});
  // With two items selected, the mask tab is refused: the mode stays item and the strip goes back
  // to edit.
  click(0x10005200);
  EXPECT_EQ(PropCanvasEditMode(inst.get()), kPropEditItem);
  EXPECT_EQ(pos->GetTabs()->GetCurrentTab(), CViewPropVideoPosition::kEditNavId);
  EXPECT_TRUE(page->IsShow());
}

TEST_F(PropTest, ExportSettingsSizeRateQualityAndPictureDuration) {
  CViewPropMovie* movie = dynamic_cast<CViewPropMovie*>(host->MoviePanel());
  ASSERT_NE(movie, nullptr);
  CViewPropMovieExport* page = dynamic_cast<CViewPropMovieExport*>(movie->FindById(0x10005109));
  ASSERT_NE(page, nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_NE(page->Combo(i), nullptr) << i;
  // 4K keeps the movie's shape: landscape, portrait, and a set aspect word.
  struct SizeCase {
    int32_t w, h, aspect, wantW, wantH;
  } sizes[] = {{1280, 720, 0, 3840, 2160}, {1080, 1920, 0, 1215, 2160}, {1920, 1080, (9 << 16) | 16, 1215, 2160}};
  // 1280x720 becomes 3840x2160. A portrait 1080x1920 becomes 2160 high and 2160*1080/1920 = 1215
  // wide. The packed aspect word, with 9 in the high half and 16 in the low, gives the same
  // 1215x2160 on a landscape movie.
  for (const SizeCase& c : sizes) {
    inst->movieWidth = c.w;
    inst->movieHeight = c.h;
    PropExportState(inst.get()).aspect = c.aspect;
    page->Choose(0x10001204);
    EXPECT_EQ(inst->movieWidth, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(inst->movieHeight, c.wantH) << c.w << "x" << c.h;
  }
  // Reset so that the aspect set above does not carry into the later cases.
  PropExportState(inst.get()).aspect = 0;
  // The source size, and a height that matches no preset shows it.
  PropExportState(inst.get()).sourceWidth = 1920;
  PropExportState(inst.get()).sourceHeight = 800;
  // The source-size entry copies the stored source size into the movie size.
  page->Choose(0x10001200);
  EXPECT_EQ(inst->movieWidth, 1920);
  EXPECT_EQ(inst->movieHeight, 800);
  page->Refresh();
  // A height of 800 matches no preset, so the size combo shows the source entry with its numbers.
  EXPECT_EQ(page->Combo(1)->GetText(), "原始(1920X800)");
  // Frame durations map onto the rate entries.
  struct RateCase {
    int32_t duration;
    const char* text;
  } rates[] = {{40000, "25fps"}, {41667, "15fps"}, {70000, "30fps"}, {16666, "60fps"}, {1, "25fps"}};
  // Each frame duration selects the rate entry shown; 1 µs matches no listed rate and shows 25fps.
  for (const RateCase& c : rates) {
    inst->frameDuration = c.duration;
    page->Refresh();
    EXPECT_EQ(page->Combo(3)->GetText(), c.text) << c.duration;
  }
  // Choosing 50 fps writes the rate over the time base and reads the
  // engine's frame duration back.
  page->Choose(0x10001403);
  ASSERT_FALSE(bridge.commands.empty());
  EXPECT_EQ(bridge.commands.back().code, 3);
  EXPECT_EQ(bridge.commands.back().value, 50);
  EXPECT_EQ(bridge.commands.back().arg, 1000000);
  EXPECT_EQ(inst->frameDuration, 20000);
  // "定制" writes 10000 and reads back as that entry.
  page->Choose(0x10001303);
  EXPECT_EQ(bridge.options[4], 10000);
  page->Refresh();
  EXPECT_EQ(page->Combo(2)->GetText(), "定制");
  // A picture duration typed as 0 is raised to one second.
  CViewSpinner* spin = dynamic_cast<CViewSpinner*>(page->FindById(0x10005121));
  ASSERT_NE(spin, nullptr);
  // 0 is raised to 1000 ms, and nan leaves the stored 1000.
  Type(spin, "0");
  EXPECT_EQ(bridge.options[21], 1000);
  Type(spin, "nan");
  EXPECT_EQ(bridge.options[21], 1000);
  // The codec entry sets the export kind.
  page->Choose(0x10001101);
  EXPECT_EQ(PropExportState(inst.get()).exportKind, 1);
}

TEST_F(PropTest, ExportComboOpensAMenuAndItsEntryApplies) {
  CViewPropMovieExport* page = dynamic_cast<CViewPropMovieExport*>(host->MoviePanel()->FindById(0x10005109));
  ASSERT_NE(page, nullptr);
  // A left press on a combo opens its menu.
  page->OnChildEvent(page->Combo(2), kMouseLDown);
  ASSERT_NE(page->OpenedMenu(), nullptr);
  EXPECT_STREQ(page->OpenedMenu()->GetItemText(0x10001301), "标准");
  // Choosing an entry applies it, setting option 4 to 80, and closes the menu.
  page->OnChildNotify(page->OpenedMenu(), CViewMenu::kNotifyChosen, 0x10001301, 0);
  EXPECT_EQ(page->OpenedMenu(), nullptr);
  EXPECT_EQ(bridge.options[4], 80);
  // Opening another combo replaces the open menu.
  page->OnChildEvent(page->Combo(1), kMouseLDown);
  CViewMenu* first = page->OpenedMenu();
  // The second combo's press opens a new menu in place of the first.
  page->OnChildEvent(page->Combo(3), kMouseLDown);
  EXPECT_NE(page->OpenedMenu(), nullptr);
  EXPECT_NE(page->OpenedMenu(), first);
}

// Fixed mode 1 at speed 2.0, with a media duration of 4000 ms and a raw span of 0..8000.
TEST_F(PropTest, SpeedPageFixedSpeedAndDurationAreHeldToUsableSpeeds) {
  FakeItem item;
  item.ints[QOR_PARAM_SPEED_CURVE] = 1;
  item.doubles[QOR_PARAM_SPEED_CURVE] = 2.0;
  item.times[QOR_PARAM_MEDIA_DUR] = 4000;
  item.times[QOR_TIME_RAW_MEDIA_POS] = 0;
  item.times[QOR_TIME_RAW_MEDIA_END] = 8000;
  Current(&item);
  Select({&item});
  CViewPropVideo* video = dynamic_cast<CViewPropVideo*>(host->VideoPanel());
  ASSERT_NE(video, nullptr);
  video->SelectTab(0x10005113);
  CViewPropVideoSpeed* page = dynamic_cast<CViewPropVideoSpeed*>(video->FindById(0x10005113));
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(0, page->Refresh());
  CViewPropAdjuster* speed = dynamic_cast<CViewPropAdjuster*>(page->FindById(0x1000524A));
  CViewSpinner* duration = dynamic_cast<CViewSpinner*>(page->FindById(0x1000524B));
  ASSERT_NE(speed, nullptr);
  ASSERT_NE(duration, nullptr);
  EXPECT_DOUBLE_EQ(speed->GetValue(), 2.0);
  EXPECT_DOUBLE_EQ(duration->GetValue(), 4000);
  EXPECT_TRUE(dynamic_cast<CViewBase*>(page->FindById(0x10005265))->IsShow());
  EXPECT_FALSE(dynamic_cast<CViewBase*>(page->FindById(0x10005269))->IsShow());
  // A typed factor outside 0.1 .. 50 writes nothing.
  bridge.writes.clear();
  // Both are refused with a nonzero result and no write.
  EXPECT_NE(0, page->OnChildValue(speed, CViewSpinner::kValueChanged, 0.05, 0));
  EXPECT_NE(0, page->OnChildValue(speed, CViewSpinner::kValueChanged, NAN, 0));
  EXPECT_TRUE(bridge.Of(QOR_PARAM_SPEED_CURVE).empty());
  // Durations: the stored span over the entered length, held to 0.01 .. 100;
  // no length, or no number, is refused.
  struct Case {
    double entered;
    bool written;
    double speedWritten;
  } cases[] = {{4000, true, 2.0}, {0, false, 0}, {-10, false, 0}, {NAN, false, 0}, {1, true, 100.0}, {1e9, true, 0.01}};
  // The speed is the stored 8000 ms span over the entered length. 8000 / 4000 = 2.0; 8000 / 1 =
  // 8000 is held to 100; 8000 / 1e9 is raised to 0.01. Zero, negative and nan lengths are refused.
  for (const Case& c : cases) {
    bridge.writes.clear();
    page->OnChildValue(duration, CViewSpinner::kValueChanged, c.entered, 0);
    std::vector<Write> w = bridge.Of(QOR_PARAM_SPEED_CURVE);
    ASSERT_EQ(w.size(), c.written ? 1u : 0u) << c.entered;
    if (c.written) {
      // Written as fixed mode 1, with the speed as the double.
      EXPECT_EQ(w[0].value, 1);
      EXPECT_DOUBLE_EQ(w[0].number, c.speedWritten) << c.entered;
    }
  }
  // A still picture: line and curve write nothing; normal does.
  item.ints[QOR_PARAM_IS_PICTURE] = 1;
  bridge.writes.clear();
  page->OnChildEvent(dynamic_cast<CViewBase*>(page->FindById(0x10005242)), kMouseLUp);
  page->OnChildEvent(dynamic_cast<CViewBase*>(page->FindById(0x10005241)), kMouseLUp);
  EXPECT_TRUE(bridge.Of(QOR_PARAM_SPEED_CURVE).empty());
  // The normal button writes mode 0 even for a still picture.
  page->OnChildEvent(dynamic_cast<CViewBase*>(page->FindById(0x10005240)), kMouseLUp);
  ASSERT_EQ(bridge.Of(QOR_PARAM_SPEED_CURVE).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_SPEED_CURVE)[0].value, 0);
  // Two items selected: the page does not read.
  FakeItem other;
  Select({&item, &other});
  // Refresh refuses with two items selected.
  EXPECT_NE(0, page->Refresh());
}

TEST_F(PropTest, SpeedCurvePresetsResetAndDragLimits) {
  FakeItem item;
  item.ints[QOR_PARAM_SPEED_CURVE] = 2;
  Current(&item);
  Select({&item});
  CViewPropVideo* video = dynamic_cast<CViewPropVideo*>(host->VideoPanel());
  video->SelectTab(0x10005113);
  CViewPropVideoSpeed* page = dynamic_cast<CViewPropVideoSpeed*>(video->FindById(0x10005113));
  ASSERT_NE(page, nullptr);
  page->Refresh();
  CViewPropVideoSpeedCurve* editor = dynamic_cast<CViewPropVideoSpeedCurve*>(page->FindById(0x10005267));
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->IsShow());
  // Preset 4 has five points with the middle one at (0.5, 0.49); preset 2 has eight.
  ASSERT_EQ(editor->Preset(4).size(), 5u);
  EXPECT_FLOAT_EQ(editor->Preset(4)[2].x, 0.5f);
  EXPECT_FLOAT_EQ(editor->Preset(4)[2].y, 0.49f);
  EXPECT_EQ(editor->Preset(2).size(), 8u);
  // Preset 4: five points written, the preset index written and shown.
  CViewBase* button4 = dynamic_cast<CViewBase*>(editor->FindById(CViewPropVideoSpeedCurve::kPresetFirstId + 3));
  ASSERT_NE(button4, nullptr);
  editor->OnChildEvent(button4, kMouseLUp);
  std::vector<Write> w = bridge.Of(QOR_PARAM_SPEED_CURVE);
  ASSERT_EQ(w.size(), 1u);
  // Mode 2 with a copy of the preset's points, each with flag 1, followed by a separate write of
  // the preset index.
  EXPECT_EQ(w[0].value, 2);
  ASSERT_EQ(w[0].curve.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(w[0].curve[i].x, editor->Preset(4)[i].x);
    EXPECT_EQ(w[0].curve[i].flag, 1);
  }
  ASSERT_EQ(bridge.Of(QOR_PARAM_CURVE_TYPE).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_CURVE_TYPE)[0].value, 4);
  EXPECT_TRUE(button4->IsSelected());
  // Drawing reads the item's curve back; the points can then be dragged.
  editor->SetDirty(true);
  // The dirty draw reads the item's curve into the working points that dragging edits.
  editor->Draw(false);
  ASSERT_EQ(editor->Working().size(), 5u);
  const qorRect c = editor->CurveRect();
  const int32_t wv = c.right - c.left, half = editor->Half();
  ASSERT_GT(wv, 50);
  // Maps a curve point to the screen. x scales the curve rect's width. y is 0 at half height and
  // grows upward, so y 1 is the top. For x 0.5 and y 0, with width 200 and half 50, the point is
  // 100 px in and 50 px down.
  auto at = [&](float x, float y, int32_t* sx, int32_t* sy) {
    *sx = editor->GetScreenLeft() + c.left + (int32_t)(x * wv);
    *sy = editor->GetScreenTop() + c.top + (int32_t)(half - y * half);
  };
  int32_t sx, sy;
  // The first point stays at x 0; dragged far up its speed code stops at 0.9.
  at(0, -0.37f, &sx, &sy);
  editor->OnLButtonDown(sx, sy, 1, 0);
  EXPECT_EQ(editor->GetDragged(), 0);
  // Moved 40 px right and to just below the rect's top, x stays 0 and y stops near 0.9.
  editor->OnMouseMove(sx + 40, editor->GetScreenTop() + c.top + 1, 1, 0);
  EXPECT_FLOAT_EQ(editor->Working()[0].x, 0.0f);
  EXPECT_NEAR(editor->Working()[0].y, 0.9f, 0.02f);
  bridge.writes.clear();
  // The release writes the edited curve once.
  editor->OnLButtonUp(sx + 40, editor->GetScreenTop() + c.top + 1, 1, 0);
  ASSERT_EQ(bridge.Of(QOR_PARAM_SPEED_CURVE).size(), 1u);
  EXPECT_NEAR(bridge.Of(QOR_PARAM_SPEED_CURVE)[0].curve[0].y, 0.9f, 0.02f);
  // An inner point stops at its right neighbour's column.
  editor->Draw(false);
  // Picks the second point, at x 0.45.
  at(0.45f, -0.37f, &sx, &sy);
  editor->OnLButtonDown(sx, sy, 1, 0);
  ASSERT_EQ(editor->GetDragged(), 1);
  editor->OnMouseMove(sx + wv / 2, sy, 1, 0);
  // A move of half the width to the right is held at the right neighbour's x of 0.5, within 1.5
  // px.
  EXPECT_NEAR(editor->Working()[1].x, 0.5f, 1.5f / wv);
  editor->OnLButtonUp(sx + wv / 2, sy, 1, 0);
  // Reset writes preset 4 again.
  bridge.writes.clear();
  // Reset writes the remembered preset again, with its first point back at -0.37.
  editor->OnChildEvent(dynamic_cast<CViewBase*>(editor->FindById(CViewPropVideoSpeedCurve::kResetId)), kMouseLUp);
  ASSERT_EQ(bridge.Of(QOR_PARAM_SPEED_CURVE).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_SPEED_CURVE)[0].curve.size(), 5u);
  EXPECT_FLOAT_EQ(bridge.Of(QOR_PARAM_SPEED_CURVE)[0].curve[0].y, -0.37f);
  // A reload forgets the preset: reset then writes nothing.
  editor->OnReload();
  bridge.writes.clear();
  editor->OnChildEvent(dynamic_cast<CViewBase*>(editor->FindById(CViewPropVideoSpeedCurve::kResetId)), kMouseLUp);
  EXPECT_TRUE(bridge.Of(QOR_PARAM_SPEED_CURVE).empty());
}

// The item spans 5000..12000, with 1000 ms to enter and 1500 ms to leave. Two items are selected,
// but picks and durations go to the current item.
TEST_F(PropTest, AnimationPickPlaysTheAffectedStretchOnce) {
  FakeItem item, other;
  item.start = 5000;
  item.times[QOR_TIME_MOVIE_END] = 12000;
  item.ints[QOR_PARAM_ENTER_TIME] = 1000;
  item.ints[QOR_PARAM_LEAVE_TIME] = 1500;
  Current(&item);
  Select({&item, &other});
  CViewPropVideo* video = dynamic_cast<CViewPropVideo*>(host->VideoPanel());
  video->SelectTab(0x10005108);
  CViewPropAnimate* anim = dynamic_cast<CViewPropAnimate*>(video->FindById(0x10005108));
  ASSERT_NE(anim, nullptr);
  ASSERT_NE(anim->EnterList(), nullptr);
  ASSERT_NE(anim->LeaveList(), nullptr);
  const std::vector<int32_t> enterCodes = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11};
  // The leave list lacks the code 10 that the enter list has, and code 4 is in neither.
  const std::vector<int32_t> leaveCodes = {0, 1, 2, 3, 5, 6, 7, 8, 9, 11};
  EXPECT_EQ(anim->EnterList()->Codes(), enterCodes);
  EXPECT_EQ(anim->LeaveList()->Codes(), leaveCodes);
  ASSERT_TRUE(anim->EnterList()->IsShow());
  CViewBtn* fadeIn = anim->EnterList()->TileOf(1);
  ASSERT_NE(fadeIn, nullptr);
  EXPECT_STREQ(fadeIn->GetTitle(), "渐显");
  auto posted = [&]() {
    std::vector<qorEventItem> out;
    for (const qorEventItem& e : mainView.events)
      if (e.code == kEventPlayRange) out.push_back(e);
    return out;
  };
  // "渐显" on an item at 5000 ms: code 1, range 5000..6000, one play event.
  anim->EnterList()->OnChildEvent(fadeIn, kMouseLUp);
  ASSERT_EQ(bridge.Of(QOR_PARAM_ENTER_TYPE).size(), 1u);
  // Code 1 is written to the current item only.
  EXPECT_EQ(bridge.Of(QOR_PARAM_ENTER_TYPE)[0].value, 1);
  EXPECT_EQ(bridge.Of(QOR_PARAM_ENTER_TYPE)[0].item, &item);
  EXPECT_EQ(anim->RangeStart(), 5000);
  // The range starts at the item's start and runs for its enter time: 5000..6000. One play event
  // is posted, with value 0 and starting at 5000.
  EXPECT_EQ(anim->RangeEnd(), 6000);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].value, 0);
  EXPECT_EQ(posted()[0].param, 5000);
  // The same pick while it plays posts nothing; after the range cleared it
  // plays again.
  anim->EnterList()->OnChildEvent(fadeIn, kMouseLUp);
  // While the range is set, the same pick posts no second play event.
  EXPECT_EQ(posted().size(), 1u);
  PropSetPlayRange(inst.get(), 0, 0);
  anim->EnterList()->OnChildEvent(fadeIn, kMouseLUp);
  EXPECT_EQ(posted().size(), 2u);
  // A duration of 2.5 s goes to the current item only.
  bridge.writes.clear();
  // 2.5 s is written as 2500 ms to the current item only, although two items are selected.
  Type(anim->DurationAdjuster()->GetSpinner(), "2.5");
  ASSERT_EQ(bridge.Of(QOR_PARAM_ENTER_TIME).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_ENTER_TIME)[0].value, 2500);
  EXPECT_EQ(bridge.Of(QOR_PARAM_ENTER_TIME)[0].item, &item);
  // "无" clears the range and plays nothing.
  anim->EnterList()->OnChildEvent(anim->EnterList()->TileOf(0), kMouseLUp);
  EXPECT_EQ(anim->RangeStart(), 0);
  EXPECT_EQ(anim->RangeEnd(), 0);
  EXPECT_EQ(posted().size(), 2u);
  // The leave tab: "缩小" on an item ending at 12000 with 1500 ms plays
  // 10500..12000.
  anim->GetTabs()->SelectTab(0x10005021);
  ASSERT_TRUE(anim->LeaveList()->IsShow());
  anim->LeaveList()->OnChildEvent(anim->LeaveList()->TileOf(3), kMouseLUp);
  ASSERT_EQ(bridge.Of(QOR_PARAM_LEAVE_TYPE).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_LEAVE_TYPE)[0].value, 3);
  // The leave range ends at the item's end and starts its leave time earlier: 12000 - 1500 =
  // 10500.
  EXPECT_EQ(anim->RangeStart(), 10500);
  EXPECT_EQ(anim->RangeEnd(), 12000);
  ASSERT_EQ(posted().size(), 3u);
  EXPECT_EQ(posted()[2].param, 10500);
  // Drawing shows the item's leave code and duration.
  item.ints[QOR_PARAM_LEAVE_TYPE] = 3;
  anim->SetDirty(true);
  // The dirty draw reads the leave code 3 and the 1500 ms leave time, shown as 1.5 s.
  anim->Draw(false);
  EXPECT_EQ(anim->LeaveList()->GetSelected(), 3);
  EXPECT_DOUBLE_EQ(anim->DurationAdjuster()->GetValue(), 1.5);
}

TEST_F(PropTest, VideoAudioPageReadsStreamsAndWritesEverySelectedItem) {
  FakeItem one, three, image;
  one.ints[QOR_PARAM_AUDIO_TRACK_NUM] = 1;
  three.ints[QOR_PARAM_AUDIO_TRACK_NUM] = 3;
  three.ints[QOR_PARAM_AUDIO_TRACK_SEL] = 2;
  three.ints[QOR_PARAM_FADE_IN] = 4;
  three.ints[QOR_PARAM_USE_AUDIO] = 0;
  image.type = 3;
  Current(&one);
  Select({&one});
  CViewPropVideo* video = dynamic_cast<CViewPropVideo*>(host->VideoPanel());
  ASSERT_NE(video, nullptr);
  video->SelectTab(0x10005107);
  CViewPropVideoAudio* page = dynamic_cast<CViewPropVideoAudio*>(video->FindById(0x10005107));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->IsShow());
  CViewSpinner* track = page->TrackSpinner();
  ASSERT_NE(track, nullptr);
  ASSERT_NE(page->UseAudioSwitch(), nullptr);
  // One stream: nothing to choose. The item does not answer the use-audio
  // property: the switch is on.
  EXPECT_EQ(0, page->OnSelectItem(&one));
  // With one stream, the stream spinner shows 0 and is disabled.
  EXPECT_EQ(track->GetValue(), 0);
  EXPECT_FALSE(track->IsEnable());
  // The item has no stored use-audio value, so the read fails and the switch shows on.
  EXPECT_TRUE(page->UseAudioSwitch()->IsChecked());
  // Three streams, the third chosen, the sound not used.
  Current(&three);
  Select({&three});
  EXPECT_EQ(0, page->OnSelectItem(&three));
  EXPECT_TRUE(track->IsEnable());
  // The stored choice 2 shows, the stored 0 turns the switch off, and the fade shows 4.
  EXPECT_EQ(track->GetValue(), 2);
  EXPECT_FALSE(page->UseAudioSwitch()->IsChecked());
  CViewPropAdjuster* fadeIn = FindTyped<CViewPropAdjuster>(page, 0x10005162);
  ASSERT_NE(fadeIn, nullptr);
  EXPECT_EQ(fadeIn->GetValue(), 4);
  // A broadcast for an image leaves the page as it is.
  EXPECT_EQ(page->OnItemParam(&image, 0, 0), qor::kErrState);
  EXPECT_EQ(fadeIn->GetValue(), 4);
  // Two items selected: a typed fade goes to both, held to 0..10 and whole.
  FakeItem other;
  Select({&three, &other});
  bridge.writes.clear();
  // 12.6 is held to 10 and made whole. Each selected item gets a finished write, and the bridge
  // stores 10 on both.
  Type(fadeIn->GetSpinner(), "12.6");
  ASSERT_EQ(bridge.Of(QOR_PARAM_FADE_IN).size(), 2u);
  for (const Write& w : bridge.Of(QOR_PARAM_FADE_IN)) {
    EXPECT_EQ(w.value, 10);
    EXPECT_TRUE(w.finished);
  }
  EXPECT_EQ(three.ints[QOR_PARAM_FADE_IN], 10);
  EXPECT_EQ(other.ints[QOR_PARAM_FADE_IN], 10);
  // NaN never reaches the engine.
  bridge.writes.clear();
  // NaN is refused with kErrArg before any write.
  EXPECT_EQ(page->OnChildValue(fadeIn, CViewSpinner::kValueChanged, NAN, 0), qor::kErrArg);
  EXPECT_TRUE(bridge.writes.empty());
  // The stream spinner stays inside the item's streams.
  Select({&three});
  // 7 with three streams is held to 2, the last stream counted from zero.
  page->OnChildValue(track, CViewSpinner::kValueChanged, 7, 0);
  ASSERT_EQ(bridge.Of(QOR_PARAM_AUDIO_TRACK_SEL).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_AUDIO_TRACK_SEL)[0].value, 2);
  // The use-audio switch writes its state.
  page->OnChildNotify(page->UseAudioSwitch(), 8, 1, 0);
  ASSERT_EQ(bridge.Of(QOR_PARAM_USE_AUDIO).size(), 1u);
  EXPECT_EQ(bridge.Of(QOR_PARAM_USE_AUDIO)[0].value, 1);
  // Exporting subtitles from an item without any does nothing.
  bridge.writes.clear();
  CViewBase* exportButton = FindTyped<CViewBase>(page, CViewPropVideoAudio::kExportSubttId);
  ASSERT_NE(exportButton, nullptr);
  // With no subtitles, the export is refused with kErrState and nothing is written.
  EXPECT_EQ(page->OnChildNotify(exportButton, 3, 0, 0), qor::kErrState);
  EXPECT_TRUE(bridge.writes.empty());
}

TEST_F(PropTest, VideoAdvancePageShowsTheStoredFaceAndWritesNothing) {
  FakeItem a, b;
  a.face = {0, 10, 20, 30, 40};
  b.face = {0, 1, 2, 3, 4};
  Current(&a);
  Select({&a});
  CViewPropVideo* video = dynamic_cast<CViewPropVideo*>(host->VideoPanel());
  ASSERT_NE(video, nullptr);
  CViewPropVideoAdvance* page = dynamic_cast<CViewPropVideoAdvance*>(video->FindById(0x10005106));
  ASSERT_NE(page, nullptr);
  // Its tab is hidden.
  CViewBaseProp* tab = video->FindById(0x10005101);
  ASSERT_NE(tab, nullptr);
  // The page's tab is hidden, although the page itself exists.
  EXPECT_FALSE(tab->IsShow());
  CViewPropAdjuster* thin = FindTyped<CViewPropAdjuster>(page, 0x10005132);
  CViewPropAdjuster* white = FindTyped<CViewPropAdjuster>(page, 0x10005135);
  ASSERT_NE(thin, nullptr);
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(0, page->OnSelectItem(&a));
  // The two adjusters show face values 1 and 4 of the current item: 10 and 40.
  EXPECT_EQ(thin->GetValue(), 10);
  EXPECT_EQ(white->GetValue(), 40);
  bridge.writes.clear();
  Type(thin->GetSpinner(), "77");
  // A typed value changes only the page's copy of the face block; no write reaches the bridge.
  EXPECT_EQ(page->Face()[1], 77);
  EXPECT_TRUE(bridge.writes.empty());
  // Another item and back: the stored values again.
  Current(&b);
  page->OnSelectItem(&b);
  // Selecting b reads its block. Back on a, the stored 10 replaces the typed 77 in both the
  // adjuster and the copy.
  EXPECT_EQ(thin->GetValue(), 1);
  Current(&a);
  page->OnSelectItem(&a);
  EXPECT_EQ(thin->GetValue(), 10);
  EXPECT_EQ(page->Face()[1], 10);
  // Only video items are read.
  FakeItem audio;
  audio.type = 2;
  // An audio item is refused with kErrState.
  EXPECT_EQ(page->OnItemParam(&audio, 0, 0), qor::kErrState);
}
