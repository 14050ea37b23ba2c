// The movie panel's item list against a test double of the engine bridge
// that holds tracks and items: which rows the table gets, their time texts,
// folding, scrolling, selection and deleting through the board.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/ViewProp.h"
#include "prop/ViewPropMovieItems.h"
#include "prop/ViewPropPanels.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// Engine item as the bridge double sees it. Type defaults to 1; the tests leave the video at 1 and
// set 4, 2 and 3 for subtitle, sound and image. GetParam hands out start and end, in ms, for
// QOR_TIME_MOVIE_POS and QOR_TIME_MOVIE_END.
struct Item {
  int32_t type = 1;
  int64_t start = 0, end = 0;
  std::string name;
  // Items reached by index through QOR_PARAM_SUBITEM_AT. The list shows them as rows straight
  // after this item, with their attached depth set to 1.
  std::vector<Item*> attached;
};

// One track of the double. GetTrackAt reports index through its id output, and the track row
// carries it in its name and trackIndex. Rows follow the order of items.
struct Track {
  int32_t index = 0;
  std::vector<Item*> items;
};

// Owner that the engine base needs at construction. Every notification is dropped, editing is
// always reported, and the folders are fixed strings.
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

// Tracks and items answered from plain lists.
class TrackBridge : public CViewEngn {
 public:
  TrackBridge() : CViewEngn(&owner) {}
  int32_t GetTrackCount() override { return (int32_t)tracks.size(); }
  // An index outside the list gives nullptr and leaves *id untouched. id may be null when only the
  // handle is wanted.
  void* GetTrackAt(int32_t i, int32_t* id) override {
    if (i < 0 || i >= (int32_t)tracks.size()) return nullptr;
    if (id) *id = tracks[i].index;
    return &tracks[i];
  }
  // Track handles are pointers into tracks, so the cast recovers the Track that GetTrackAt
  // returned. Assigning a new tracks list makes older handles point at freed storage.
  int32_t GetItemCount(void* track) override { return (int32_t) static_cast<Track*>(track)->items.size(); }
  void* GetItemAt(void* track, int32_t i) override {
    Track* t = static_cast<Track*>(track);
    // An out-of-range index answers nullptr instead of failing.
    return i >= 0 && i < (int32_t)t->items.size() ? t->items[i] : nullptr;
  }
  // Answers only the five ids the list reads. Any other id fails with kErrFailed, and a null item
  // fails with kErrArg. Each output pointer may be null; it is then left unwritten and the call
  // still succeeds.
  int32_t GetParam(void* item, int32_t id, int32_t* v, int64_t* t, void* data) override {
    Item* it = static_cast<Item*>(item);
    if (!it) return qor::kErrArg;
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
      case QOR_PARAM_ITEM_NAME:
        // The name goes out as a pointer into the Item's own string. It stays valid only while
        // that Item lives and its name is unchanged.
        if (data) *static_cast<const char**>(data) = it->name.c_str();
        return qor::kOk;
      case QOR_PARAM_SUBITEM_AT: {
        // The attached index comes in through *v, or is 0 when v is null. An index past the end
        // stores nullptr rather than failing. For example, index 2 of a video with two attached
        // items gives nullptr.
        const int32_t at = v ? *v : 0;
        if (data)
          *static_cast<void**>(data) = at >= 0 && at < (int32_t)it->attached.size() ? it->attached[at] : nullptr;
        return qor::kOk;
      }
      default:
        return qor::kErrFailed;
    }
  }
  NullOwner owner;
  // Public so that tests can assign whole lists. The Track copies hold pointers to Items owned by
  // the test body or by owned.
  std::vector<Track> tracks;
};

// Item views are the items themselves; marks are recorded.
class MarkingBoard : public CViewBoardLink {
 public:
  void* TrackOf(CViewItemBase*) override { return nullptr; }
  int32_t TrackOrder(void*) override { return 0; }
  int64_t ItemPosition(CViewItemBase*) override { return 0; }
  // Engine items and item views are the same pointers in both directions. A row's item can
  // therefore be used directly as a key of marks.
  void* EngineItemOf(CViewItemBase* view) override { return view; }
  CViewItemBase* FindItemView(void* item) override { return reinterpret_cast<CViewItemBase*>(item); }
  // Keeps the last value per view. A view that was never marked has no entry, which is why the
  // delete test checks count before reading false.
  void MarkViewSelected(CViewItemBase* view, bool value) override { marks[view] = value; }
  std::map<CViewItemBase*, bool> marks;
};

class ItemListTest : public ::testing::Test {
 protected:
  // Builds the instance, opens a draft, enters editing, installs the bridge double and creates the
  // property host from an inline layout. A failing ASSERT returns early and leaves the later
  // pointers null.
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    inst->SetBoard(&board);
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    inst->SetState(CViewInst::kStateEditing);
    // The double is registered for this instance here, and PropForget removes it in TearDown.
    PropSetBridge(inst.get(), &bridge);
    parent.reset(MakeParent(inst.get(), 400, 800));
    LayoutDoc doc(
        "{\"viewProp\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"360\",\"viewHeight\":\"500\","
        "\"viewTitle\":\"没有选择素材\",\"colorFill\":\"0XFF1B1B1C\",\"borderRadius\":\"8\","
        "\"jsonFile\":\"res/json/qorView_Prop.json\"}}");
    // The fixture keeps only a raw pointer to the host. The host is handed to Create with parent
    // and is never deleted here.
    host = new CViewProp(inst.get());
    ASSERT_EQ(0, host->Create(parent.get(), doc.Node("viewProp")));
    movie = dynamic_cast<CViewPropMovie*>(host->MoviePanel());
    ASSERT_NE(movie, nullptr);
    // The item list page is found by its id under the movie panel. The cast gives null if that
    // child is not an item list page.
    page = dynamic_cast<CViewPropMovieItems*>(movie->FindById(0x10005108));
    ASSERT_NE(page, nullptr);
    // A frame the size of the movie panel to draw into. Width, height and format must be set
    // before av_frame_get_buffer allocates the RGBA plane; an alignment of 0 takes libav's
    // default.
    target = av_frame_alloc();
    target->width = movie->GetWidth();
    target->height = movie->GetHeight();
    target->format = AV_PIX_FMT_RGBA;
    ASSERT_EQ(0, av_frame_get_buffer(target, 0));
  }
  // Undoes SetUp in reverse order: the frame, then parent, then the bridge registration, and the
  // instance last.
  void TearDown() override {
    av_frame_free(&target);
    parent.reset();
    PropForget(inst.get());
    inst.reset();
  }
  // Shows the movie panel with its item list tab and reloads it.
  void Show() {
    // With nothing current and nothing selected, the host shows the movie panel, as the panel
    // test's nothing case expects.
    host->SelectPanel();
    movie->SelectTab(0x10005108);
    ASSERT_TRUE(page->IsShow());
    // Reloading while the page is shown rebuilds the rows at once. A hidden page only flags the
    // rebuild for its next draw.
    host->OnReload();
  }
  // Drawing also refreshes each row's hit rectangles. Tests therefore draw before aiming a click,
  // and again after anything that changes the row layout.
  void Draw() { page->DrawList(target); }
  // A click (press and release) at a point of the table.
  void Click(int32_t tx, int32_t ty) {
    // Turns a point of the table, given in the page's rect coordinates, into screen coordinates.
    // With screen left 20, rect.left 0 and tx 50, the press lands at x 70.
    const int32_t x = page->GetScreenLeft() + tx - page->GetRect().left;
    const int32_t y = page->GetScreenTop() + ty - page->GetRect().top;
    page->OnLButtonDown(x, y, 1, 0);
    page->OnLButtonUp(x, y, 0, 0);
  }
  // Integer midpoint of a rectangle, truncated toward zero.
  static int32_t MidX(const qorRect& r) { return (r.left + r.right) / 2; }
  static int32_t MidY(const qorRect& r) { return (r.top + r.bottom) / 2; }
  // Rows of a track with `count` items 1 s long.
  void FillTrack(int32_t index, int32_t count) {
    Track t;
    t.index = index;
    for (int32_t i = 0; i < count; ++i) {
      // owned holds each Item through a unique_ptr, so the pointer kept in the Track stays valid
      // while owned grows.
      owned.emplace_back(new Item());
      owned.back()->start = i * 1000;
      owned.back()->end = i * 1000 + 1000;
      owned.back()->name = "clip" + std::to_string(i);
      t.items.push_back(owned.back().get());
    }
    // The Track is copied into the bridge, so later changes to t do not reach it.
    bridge.tracks.push_back(t);
  }

  // Declared first, so the environment is built before the views and torn down after them.
  ViewEnv env;
  MainViewDouble mainView;
  MarkingBoard board;
  TrackBridge bridge;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
  CViewProp* host = nullptr;
  CViewPropMovie* movie = nullptr;
  CViewPropMovieItems* page = nullptr;
  AVFrame* target = nullptr;
  // Items created by FillTrack; they live until the fixture is destroyed.
  std::vector<std::unique_ptr<Item>> owned;
};

}  // namespace

// Start texts give hours, minutes, seconds and a frame count; length texts drop the hours. At
// 83456 ms and 40000 µs per frame, 83 s gives 00:01:23 and the remaining 456 ms hold 11 whole
// frames. Partial frames are dropped: 500 ms is 12.5 frames and shows as 12. A frame duration of 0
// still gives 00.
TEST(ItemListText, StartAndLengthInFrames) {
  struct Case {
    int64_t ms;
    int32_t frameUs;
    const char* start;
    const char* length;
  } cases[] = {
      {83456, 40000, "00:01:23-11", "01:23-11"},   {2500, 40000, "00:00:02-12", "00:02-12"},
      {3723040, 40000, "01:02:03-01", "02:03-01"}, {999, 33333, "00:00:00-29", "00:00-29"},
      {0, 0, "00:00:00-00", "00:00-00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CViewPropMovieItems::FormatStart(c.ms, c.frameUs), c.start) << c.ms;
    EXPECT_EQ(CViewPropMovieItems::FormatLength(c.ms, c.frameUs), c.length) << c.ms;
  }
}

// The empty track gets no row. The track with index -1 gets none either, although it holds an
// item. Five rows remain: the header of track 3, the video, its two attached items and the image.
TEST_F(ItemListTest, OneRowPerTrackWithItemsAndAttachedItemsFollowTheirVideo) {
  Item video, subtitle, sound, image;
  video.name = "video";
  video.start = 83456;
  video.end = 85956;
  subtitle.type = 4;
  subtitle.name = "subtitle";
  sound.type = 2;
  sound.name = "sound";
  image.type = 3;
  image.name = "image";
  video.attached = {&subtitle, &sound};
  Track first, empty, negative;
  first.index = 3;
  first.items = {&video, &image};
  empty.index = 4;
  negative.index = -1;
  negative.items = {&image};
  bridge.tracks = {first, empty, negative};
  Show();
  const auto& rows = page->Rows();
  ASSERT_EQ(rows.size(), 5u);
  // The track header carries no item; its name and trackIndex come from the track's index.
  EXPECT_EQ(rows[0]->item, nullptr);
  EXPECT_EQ(rows[0]->name, "轨道 3");
  EXPECT_EQ(rows[0]->trackIndex, 3);
  const char* names[] = {"video", "subtitle", "sound", "image"};
  const int32_t attached[] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i + 1]->name, names[i]);
    EXPECT_EQ(rows[i + 1]->attached, attached[i]) << names[i];
  }
  EXPECT_EQ(rows[1]->start, 83456);
  EXPECT_EQ(rows[1]->end, 85956);
  // Each row is 28 px and sits under a fixed 68 px, so five rows give 208.
  EXPECT_EQ(page->GetContentHeight(), 68 + 5 * 28);
  Draw();
  // Attached rows have their icon and name 24 px to the right.
  EXPECT_EQ(rows[2]->hit[CItemInfo::kHitIcon].left, rows[1]->hit[CItemInfo::kHitIcon].left + 24);
  EXPECT_EQ(rows[2]->hit[CItemInfo::kHitName].left, rows[1]->hit[CItemInfo::kHitName].left + 24);
  EXPECT_EQ(rows[4]->hit[CItemInfo::kHitName].left, 204);
  // The header's name sits at 72, and the next row's name 28 px lower at 100.
  EXPECT_EQ(rows[0]->hit[CItemInfo::kHitName].top, 72);
  EXPECT_EQ(rows[1]->hit[CItemInfo::kHitName].top, 100);
}

// The export page tab is chosen, so the reload finds the item page hidden. It only flags a
// rebuild, and the rows stay empty until Draw builds the header and two item rows.
TEST_F(ItemListTest, HiddenPageRebuildsAtItsNextDraw) {
  FillTrack(0, 2);
  host->SelectPanel();
  movie->SelectTab(0x10005109);  // the export page
  ASSERT_FALSE(page->IsShow());
  host->OnReload();
  EXPECT_TRUE(page->NeedsRebuild());
  EXPECT_TRUE(page->Rows().empty());
  Draw();
  EXPECT_FALSE(page->NeedsRebuild());
  EXPECT_EQ(page->Rows().size(), 3u);
}

TEST_F(ItemListTest, ClickSelectsAndMovesThePlayHeadAndTwoClicksFoldATrack) {
  FillTrack(1, 3);
  Show();
  Draw();
  const auto& rows = page->Rows();
  ASSERT_EQ(rows.size(), 4u);
  // A click on the second item's name selects it and moves the play head.
  Click(MidX(rows[2]->hit[CItemInfo::kHitName]), MidY(rows[2]->hit[CItemInfo::kHitName]));
  EXPECT_EQ(page->Selected(), rows[2].get());
  // The second item starts at 1000 ms, and the click copies that into the play head.
  EXPECT_EQ(inst->playPos, 1000);
  // The track's fold icon: the first click selects the track row, the
  // second folds it.
  Draw();
  const qorRect icon = rows[0]->hit[CItemInfo::kHitIcon];
  Click(MidX(icon), MidY(icon));
  EXPECT_EQ(page->Selected(), rows[0].get());
  EXPECT_EQ(rows[0]->folded, 0);
  Draw();
  Click(MidX(icon), MidY(icon));
  EXPECT_EQ(rows[0]->folded, 1);
  Draw();
  // Every row after the folded header has an empty name rectangle, so none of them was drawn.
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i]->hit[CItemInfo::kHitName].right, 0) << i;
  // The scroll range stays until the next rebuild, which keeps the fold.
  EXPECT_EQ(page->GetContentHeight(), 68 + 4 * 28);
  host->OnReload();
  EXPECT_EQ(page->Rows()[0]->folded, 1);
  EXPECT_EQ(page->GetContentHeight(), 68 + 28);
}

// Sixty items make 61 rows, or 68 + 61 * 28 = 1776 px of content, well above the page.
TEST_F(ItemListTest, WheelStepsAndTheSelectionScrolledAway) {
  FillTrack(0, 60);
  Show();
  Draw();
  ASSERT_GT(page->GetContentHeight(), 1000);
  const int32_t x = page->GetScreenLeft() + 50, y = page->GetScreenTop() + 100;
  // Scroll step, in px, for one wheel notch under each pair of modifiers.
  struct Case {
    bool ctrl, shift;
    int32_t step;
  } cases[] = {{false, false, 20}, {true, false, 80}, {false, true, 120}, {true, true, 480}};
  for (const Case& c : cases) {
    inst->controlDown = c.ctrl;
    inst->shiftDown = c.shift;
    // Wheel up at the top keeps the scroll at 0. One notch down then moves by the case's step, and
    // one notch up brings it back to 0 for the next case.
    ASSERT_EQ(0, page->OnMouseWheel(x, y, 0, 2));  // up: already at the top
    EXPECT_EQ(page->GetScroll(), 0);
    ASSERT_EQ(0, page->OnMouseWheel(x, y, 0, -1));
    EXPECT_EQ(page->GetScroll(), c.step) << c.ctrl << c.shift;
    ASSERT_EQ(0, page->OnMouseWheel(x, y, 0, 1));
  }
  inst->controlDown = inst->shiftDown = false;
  // Never past the last row.
  inst->shiftDown = true;
  // Fifty notches at the shift step of 120 px ask for 6000 px, more than the content. The scroll
  // stops at its maximum: content height plus 28 minus the page height.
  for (int i = 0; i < 10; ++i) page->OnMouseWheel(x, y, 0, -5);
  EXPECT_EQ(page->GetScroll(), page->GetContentHeight() + 28 - page->GetHeight());
  inst->shiftDown = false;
  // A thousand notches up bring the scroll back to 0 before the selection check.
  for (int i = 0; i < 10; ++i) page->OnMouseWheel(x, y, 0, 100);
  // Scrolling the selected row past the top drops the selection.
  const auto& rows = page->Rows();
  Click(MidX(rows[1]->hit[CItemInfo::kHitName]), MidY(rows[1]->hit[CItemInfo::kHitName]));
  ASSERT_EQ(page->Selected(), rows[1].get());
  // Three notches down carry row 1 past the top. The selection is dropped only once Draw runs.
  page->OnMouseWheel(x, y, 0, -3);
  Draw();
  EXPECT_EQ(page->Selected(), nullptr);
  // Outside the page nothing moves.
  EXPECT_EQ(page->OnMouseWheel(page->GetScreenLeft() - 5, y, 0, -1), qor::kErrFailed);
  page->SetShow(false);
  EXPECT_EQ(page->OnMouseWheel(x, y, 0, -1), qor::kErrFailed);
}

// DrawTo lays out the scroll bar so that its track and thumb rectangles can be read. At scroll 0
// the thumb top is 68.
TEST_F(ItemListTest, ScrollBarThumbDragsAndPages) {
  FillTrack(0, 60);
  Show();
  page->DrawTo(target, nullptr);
  const qorRect track = page->ScrollTrack(), thumb = page->ScrollThumb();
  ASSERT_GT(track.bottom, track.top);
  ASSERT_EQ(thumb.top, 68);
  // A release in the track below the thumb pages down.
  Click(MidX(track), track.bottom - 4);
  const int32_t paged = page->GetScroll();
  // The page scrolls by the distance from the thumb's bottom to the click, scaled by content
  // height over page height. The product is taken in 64 bits before the division.
  EXPECT_EQ(paged,
            (int32_t)((int64_t)(track.bottom - 4 - thumb.bottom) * page->GetContentHeight() / page->GetHeight()));
  page->DrawTo(target, nullptr);
  // Dragging the thumb 10 px down.
  const qorRect t2 = page->ScrollThumb();
  const int32_t x = page->GetScreenLeft() + MidX(t2) - page->GetRect().left;
  const int32_t y = page->GetScreenTop() + MidY(t2) - page->GetRect().top;
  page->OnLButtonDown(x, y, 1, 0);
  page->OnMouseMove(x, y + 10, 1, 0);
  // A 10 px drag adds 10 times content height over page height, in whole pixels, to the paged
  // position.
  EXPECT_EQ(page->GetScroll(), paged + 10 * page->GetContentHeight() / page->GetHeight());
  page->OnLButtonUp(x, y + 10, 0, 0);
}

// One video with one subtitle attached, in a track with the default index. The rows are the
// header, the video and the subtitle.
TEST_F(ItemListTest, DeleteMarksTheViewAndPostsTheBoardDelete) {
  Item video, subtitle;
  video.end = 4000;
  video.name = "video";
  subtitle.type = 4;
  subtitle.name = "subtitle";
  video.attached = {&subtitle};
  Track t;
  t.items = {&video};
  bridge.tracks = {t};
  Show();
  Draw();
  const auto& rows = page->Rows();
  ASSERT_EQ(rows.size(), 3u);
  // No delete button before the row is selected.
  Click(MidX(rows[1]->hit[CItemInfo::kHitDelete]), MidY(rows[1]->hit[CItemInfo::kHitDelete]));
  EXPECT_TRUE(mainView.events.empty());
  EXPECT_EQ(page->Selected(), rows[1].get());  // the name rectangle holds the point
  Draw();
  // Drawn as selected, the row now shows its delete button, and the click posts exactly one delete
  // event.
  Click(MidX(rows[1]->hit[CItemInfo::kHitDelete]), MidY(rows[1]->hit[CItemInfo::kHitDelete]));
  ASSERT_EQ(mainView.events.size(), 1u);
  EXPECT_EQ(mainView.events[0].code, CViewPropMovieItems::kEventDeleteSelected);
  // The board marks the video as selected. The attached subtitle is explicitly marked unselected,
  // so it has an entry holding false.
  EXPECT_TRUE(board.marks[reinterpret_cast<CViewItemBase*>(&video)]);
  ASSERT_TRUE(board.marks.count(reinterpret_cast<CViewItemBase*>(&subtitle)));
  EXPECT_FALSE(board.marks[reinterpret_cast<CViewItemBase*>(&subtitle)]);
}
