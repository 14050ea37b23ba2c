// The crop, cut-out, mask, polyline and shape pages of the position panel
// against a recording test double of the engine bridge that also serves the
// item's picture: picture fitting, crop drags and their undo snapshots, the
// dropper near the picture's edge, polygons drawn and written as polyline
// masks, mask tiles and the shape page's style records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ItemParam.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaPropLists.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewProp.h"
#include "prop/ViewPropCrop.h"
#include "prop/ViewPropCutout.h"
#include "prop/ViewPropMask.h"
#include "prop/ViewPropShape.h"
#include "prop/ViewPropVideo.h"
#include "view/ViewBtn.h"
#include "view/ViewColor.h"
#include "view/ViewNav.h"
#include "view/ViewSlider.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// Fake media item for the Bridge to read and write. The tests pass its address as the engine's
// item pointer, so every page call reaches these fields.
struct Item {
  int32_t type = 1;
  // Source size in pixels. The crop page fits the picture to this ratio and reports typed crop
  // values in these pixels.
  int32_t width = 1920, height = 1080;
  // start is where the item sits on the timeline and in is its media in-point, so a media time m
  // shows at timeline time start + m - in.
  int64_t start = 0, in = 0;
  // Normalized crop edges, read and written whole through QOR_PARAM_CROP and never kept in ints.
  RECTF crop;
  // Handed out by address, not copied, so keys pushed here are what the crop page sees.
  std::vector<qorRectKey> cropKeys;
  // Fallback store for every id without its own case: reading an id never written gives 0 with
  // kOk, and each non-crop write lands here.
  std::map<int32_t, int32_t> ints;
  // Mask points, replaced only by a mask-type write with value 110 that carries a point list.
  std::vector<qorPoint> points;
  // Style record answered for QOR_PARAM_SHAPE_PARAM; when it is empty the read fails.
  std::string style;
  // The picture: this colour (RGBA word) everywhere but the bottom-left
  // 20 x 20 corner, which has `corner`.
  uint32_t fill = 0xff00ff00, corner = 0xffff0000;
};

// One logged write, in call order, keeping only the payload its id carries: a rect for crop,
// points for a 110 mask type, text for shape writes.
struct Write {
  void* item;
  int32_t id;
  int32_t value;
  int64_t time;
  // True only for writes made through SetParamSelected, which is also where a snapshot is counted.
  bool finished;
  RECTF rect;
  std::vector<qorPoint> points;
  std::string text;
};

// Owner that always reports editing as on and drops every event it is given; its folders point
// nowhere.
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

// Engine double whose reads come from Item fields. Each write is logged in writes before it is
// applied, and the picture it paints is a solid fill with a corner patch.
class Bridge : public CViewEngn {
 public:
  Bridge() : CViewEngn(&owner) {}

  int32_t GetParam(void* item, int32_t id, int32_t* v, int64_t* t, void* data) override {
    Item* it = static_cast<Item*>(item);
    // A null item fails before any output pointer is touched.
    if (!it) return qor::kErrArg;
    switch (id) {
      case QOR_PARAM_ITEM_TYPE:
        if (v) *v = it->type;
        return qor::kOk;
      case QOR_PARAM_VIDEO_WIDTH:
        if (v) *v = it->width;
        return qor::kOk;
      case QOR_PARAM_VIDEO_HEIGHT:
        if (v) *v = it->height;
        return qor::kOk;
      case QOR_TIME_MOVIE_POS:
        if (t) *t = it->start;
        return qor::kOk;
      case QOR_TIME_MEDIA_POS:
        if (t) *t = it->in;
        return qor::kOk;
      case QOR_PARAM_CROP:
        if (data) *static_cast<RECTF*>(data) = it->crop;
        return qor::kOk;
      case QOR_KEYS_VIDEO_POSITION:
        // The caller gets a pointer to the live vector, so later changes to item.cropKeys show up
        // without a new read.
        if (data) *static_cast<std::vector<qorRectKey>**>(data) = &it->cropKeys;
        return qor::kOk;
      case QOR_PARAM_MASK_POINTS:
        // Copies the points into the caller's vector.
        if (data) *static_cast<std::vector<qorPoint>*>(data) = it->points;
        return qor::kOk;
      case QOR_PARAM_SHAPE_PARAM:
        // *v is the caller's buffer size, and the style plus its terminator must fit: a 40-char
        // style needs *v of at least 41. An empty style always fails, so a page reading it keeps
        // what it shows.
        if (it->style.empty() || !v || !data || (int32_t)it->style.size() >= *v) return qor::kErrFailed;
        memcpy(data, it->style.c_str(), it->style.size() + 1);
        return qor::kOk;
      default: {
        auto i = it->ints.find(id);
        // Ids with no stored value read as 0 with success, so pages see defaults rather than
        // errors.
        if (i == it->ints.end()) {
          if (v) *v = 0;
          return qor::kOk;
        }
        if (v) *v = i->second;
        return qor::kOk;
      }
    }
  }

  int32_t GetItemPicture(void* item, int64_t time, int32_t mode, qorRenderFrame* target) override {
    // Logged before the not-ready check, so failed fetches also count in pictureRequests.
    pictureRequests.push_back({item, time, mode});
    // Each pending notReady makes one fetch fail, which lets a test stage a picture that is not
    // yet available.
    if (notReady > 0) {
      notReady--;
      return qor::kErrFailed;
    }
    Item* it = static_cast<Item*>(item);
    if (!it || !target || !target->planes[0]) return qor::kErrArg;
    for (int32_t y = 0; y < target->height; ++y) {
      uint32_t* row = (uint32_t*)(target->planes[0] + (size_t)y * target->lineSize[0]);
      // Pixels with x below 20 in the last 20 rows get the corner colour, in the target frame's
      // own coordinates; every other pixel gets the fill.
      for (int32_t x = 0; x < target->width; ++x) row[x] = (x < 20 && y >= target->height - 20) ? it->corner : it->fill;
    }
    return qor::kOk;
  }

  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t t, void* data, bool) override {
    // Plain writes are logged with finished false and count no snapshot.
    return Apply(item, id, value, t, data, false);
  }

  int32_t SetParamSelected(void* item, int32_t id, int32_t value, int64_t t, void* data, bool) override {
    // Counted before Apply, so a failing write still counts a snapshot. A null item falls back to
    // the one set by Current.
    snapshots++;
    return Apply(item ? item : current, id, value, t, data, true);
  }

  // Shared by both write paths. It logs first and applies second, so a write to a null item is
  // still recorded even though it returns kErrArg.
  int32_t Apply(void* item, int32_t id, int32_t value, int64_t t, void* data, bool finished) {
    Item* it = static_cast<Item*>(item);
    Write w{item, id, value, t, finished, RECTF(), {}, {}};
    if (id == QOR_PARAM_CROP && data) w.rect = *static_cast<RECTF*>(data);
    if (id == QOR_PARAM_MASK_TYPE && value == 110 && data) w.points = *static_cast<std::vector<qorPoint>*>(data);
    if ((id == QOR_PARAM_SHAPE_ADD || id == QOR_PARAM_SHAPE_PARAM) && data) w.text = static_cast<const char*>(data);
    writes.push_back(w);
    if (!it) return qor::kErrArg;
    if (id == QOR_PARAM_CROP && data) it->crop = w.rect;
    if (id == QOR_PARAM_MASK_TYPE && value == 110) it->points = w.points;
    // Crop goes only to crop. Every other id, 110 mask types included, also lands in ints, so a
    // later read of that id returns the written value.
    if (id != QOR_PARAM_CROP) it->ints[id] = value;
    return qor::kOk;
  }

  // Writes with this id, in the order they were made.
  std::vector<Write> Of(int32_t id) const {
    std::vector<Write> out;
    for (const Write& w : writes)
      if (w.id == id) out.push_back(w);
    return out;
  }

  struct Request {
    void* item;
    int64_t time;
    int32_t mode;
  };
  NullOwner owner;
  std::vector<Write> writes;
  std::vector<Request> pictureRequests;
  // Incremented once per SetParamSelected call; the tests read it as the number of undo snapshots.
  int32_t snapshots = 0;
  int32_t notReady = 0;
  // The item SetParamSelected falls back to; Current keeps it in step with inst->currentItem.
  void* current = nullptr;
};

class PosPagesTest : public ::testing::Test {
 protected:
  // Builds a draft in editing state, wires the Bridge in as the engine for the property pages, and
  // creates the 400 x 800 parent that every page is put into.
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    // If OpenDraft fails, later pages have no draft, so this assertion ends SetUp at once.
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    inst->SetState(CViewInst::kStateEditing);
    PropSetBridge(inst.get(), &bridge);
    parent.reset(MakeParent(inst.get(), 400, 800));
    inst->zoom = 10.0;
  }
  void TearDown() override {
    // The parent and its pages go first while inst still exists; then the bridge link is dropped;
    // then inst goes.
    parent.reset();
    PropForget(inst.get());
    inst.reset();
  }
  // Sets the item both for the pages, through inst, and for the Bridge's selected writes, so the
  // two never differ.
  void Current(Item* item) {
    inst->currentItem = item;
    bridge.current = item;
  }
  // A view of the class made from a layout file at the size, in the parent.
  template <typename T>
  T* Make(const char* file, int w, int h) {
    // With w=300, h=400 and file f, this builds a view node at 0,0 of size 300 x 400 whose
    // children come from f.
    std::string json = "{\"view\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"" + std::to_string(w) +
                       "\",\"viewHeight\":\"" + std::to_string(h) + "\",\"jsonFile\":\"" + file + "\"}}";
    LayoutDoc doc(json);
    T* view = new T(inst.get());
    // If Create fails, that is reported, but the view is still returned.
    EXPECT_EQ(0, view->Create(parent.get(), doc.Node("view")));
    return view;
  }
  // Marks the view dirty first so that Draw repaints rather than skipping.
  static void Redraw(CViewBase* view) {
    view->SetDirty(true);
    view->Draw(false);
  }
  // Reads one 32-bit pixel, stepping rows by linesize rather than by width.
  static uint32_t Pixel(AVFrame* f, int x, int y) { return ((uint32_t*)(f->data[0] + (size_t)y * f->linesize[0]))[x]; }

  ViewEnv env;
  MainViewDouble mainView;
  Bridge bridge;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
};

// True only when all four edges match exactly.
bool RectIs(const qorRect& r, int l, int t, int rr, int b) {
  return r.left == l && r.top == t && r.right == rr && r.bottom == b;
}

}  // namespace

// ---- Crop ---------------------------------------------------------------------------------------

TEST_F(PosPagesTest, CropFitsThePictureAndDrawsTheBoxOnIt) {
  Item item;
  Current(&item);
  // l, t, r, b are the expected picture rect for a w x h page and a srcW x srcH source. The rows
  // imply a 284 x 300 fit area with the picture centred: 1920x1080 gives 284 x 159 (284*1080/1920
  // = 159.75) at top (300-159)/2 = 70; 720x1280 gives 168 x 300 at left (284-168)/2 = 58; a square
  // gives 284 x 284 at top 8.
  struct Case {
    int w, h, srcW, srcH;
    int l, t, r, b;
  } cases[] = {
      {300, 400, 1920, 1080, 0, 70, 284, 229},  // wide source: full width
      {300, 400, 720, 1280, 58, 0, 226, 300},   // tall source: full height
      {300, 400, 300, 300, 0, 8, 284, 292},
  };
  for (const Case& c : cases) {
    item.width = c.srcW, item.height = c.srcH;
    CViewPropVideoCut* cut = Make<CViewPropVideoCut>("res/json/qorView_PropVideoCut.json", c.w, c.h);
    Redraw(cut);
    EXPECT_TRUE(RectIs(cut->PictureRect(), c.l, c.t, c.r, c.b))
        << c.srcW << "x" << c.srcH << " -> " << cut->PictureRect().left << "," << cut->PictureRect().top << ","
        << cut->PictureRect().right << "," << cut->PictureRect().bottom;
    // The unit square: the box is the picture, nothing darkened, handles on
    // the edges (white).
    EXPECT_TRUE(RectIs(cut->Box(), c.l, c.t, c.r, c.b));
    AVFrame* bm = cut->GetBitmap();
    // Ten pixels below the box's top edge, at the centre, is the picture's fill; two pixels below
    // it is the white handle.
    EXPECT_EQ(Pixel(bm, (c.l + c.r) / 2, c.t + 10), item.fill);
    EXPECT_EQ(Pixel(bm, (c.l + c.r) / 2, c.t + 2), 0xffffffffu);
    // Each case makes a new page, and removing it leaves one page in the parent at a time.
    parent->RemoveChild(cut, true);
  }
}

TEST_F(PosPagesTest, CropDarkensWhatItCutsAway) {
  Item item;
  // Half the picture is cut from the left, so 0.5 * 284 puts the box's left edge at 142.
  item.crop.left = 0.5f;
  Current(&item);
  CViewPropVideoCut* cut = Make<CViewPropVideoCut>("res/json/qorView_PropVideoCut.json", 300, 400);
  Redraw(cut);
  EXPECT_EQ(cut->Box().left, 142);
  // The fill word with its 0xff byte halved to 0x7f. x 40 lies in the cut-away half and x 200 in
  // the kept one.
  const uint32_t halved = 0xff007f00;
  EXPECT_EQ(Pixel(cut->GetBitmap(), 40, 100), halved);
  EXPECT_EQ(Pixel(cut->GetBitmap(), 200, 100), item.fill);
}

TEST_F(PosPagesTest, CropDragWritesEveryStepAndRecordsOneSnapshotAtTheRelease) {
  Item item;
  Current(&item);
  CViewPropVideoCut* cut = Make<CViewPropVideoCut>("res/json/qorView_PropVideoCut.json", 300, 400);
  Redraw(cut);
  // Press inside the box (off the handles), drag 30 px right and 10 down.
  ASSERT_EQ(CViewPropVideoCut::kPartMove, cut->HitPart(100, 120));
  cut->OnLButtonDown(100, 120, 1, 0);
  cut->OnMouseMove(110, 124, 1, 0);
  cut->OnMouseMove(130, 130, 1, 0);
  cut->OnLButtonUp(130, 130, 1, 0);
  auto writes = bridge.Of(QOR_PARAM_CROP);
  // Press, both moves and release each write once. snapshots stays at 1, so only the release takes
  // the selected-write path.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(bridge.snapshots, 1);
  for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_FALSE(writes[i].finished);
  EXPECT_TRUE(writes.back().finished);
  EXPECT_EQ(writes.back().item, &item);
  // Moved right: the left edge follows, the right one is held at the
  // picture's side; moved down likewise.
  EXPECT_NEAR(writes.back().rect.left, 30.0 / 284, 1e-6);
  EXPECT_NEAR(writes.back().rect.right, 1.0, 1e-6);
  EXPECT_NEAR(writes.back().rect.top, 10.0 / 159, 1e-6);
  EXPECT_NEAR(writes.back().rect.bottom, 1.0, 1e-6);

  // A second gesture: one more snapshot, however many steps.
  Redraw(cut);
  // The box edge after the first drag. lx is one pixel inside it at mid height, which HitPart must
  // report as the left handle.
  const int32_t startLeft = cut->Box().left;
  const int32_t lx = startLeft + 1, cy = (cut->Box().top + cut->Box().bottom) / 2;
  ASSERT_EQ(CViewPropVideoCut::kPartLeft, cut->HitPart(lx, cy));
  cut->OnLButtonDown(lx, cy, 1, 0);
  for (int i = 1; i <= 5; ++i) cut->OnMouseMove(lx + 4 * i, cy, 1, 0);
  cut->OnLButtonUp(lx + 20, cy, 1, 0);
  EXPECT_EQ(bridge.snapshots, 2);
  // Five 4 px steps move the left edge 20 px, and the written value is the new pixel edge over the
  // 284 px width.
  EXPECT_NEAR(bridge.Of(QOR_PARAM_CROP).back().rect.left, (startLeft + 20) / 284.0, 1e-6);
}

TEST_F(PosPagesTest, CropTypedValuesAreSourcePixelsHeldToThePicture) {
  Item item;
  Current(&item);
  CViewPropVideoCut* cut = Make<CViewPropVideoCut>("res/json/qorView_PropVideoCut.json", 300, 400);
  for (int i = 0; i < 4; ++i) ASSERT_NE(cut->Spinner(i), nullptr);
  // With the 1920x1080 source this gives left 0.25*1920 = 480 and top 0.5*1080 = 540. Width 1440
  // and height 540 follow from right and bottom sitting at the far edges.
  item.crop.left = 0.25f, item.crop.top = 0.5f;
  cut->OnItemParam(&item, 0, 0);
  EXPECT_EQ(cut->Spinner(0)->GetValue(), 480);
  EXPECT_EQ(cut->Spinner(1)->GetValue(), 540);
  EXPECT_EQ(cut->Spinner(2)->GetValue(), 1440);
  EXPECT_EQ(cut->Spinner(3)->GetValue(), 540);
  // A size past the source is cut at the picture's edge.
  cut->Spinner(2)->SetValue(5000);
  // The spinner's value is set first and the page is told afterwards, as a typed edit would do it.
  cut->OnChildValue(cut->Spinner(2), CViewSpinner::kValueChanged, 5000, 0);
  auto w = bridge.Of(QOR_PARAM_CROP);
  ASSERT_EQ(w.size(), 1u);
  // Adding 5000 px to left 480 passes 1920, so right is held at 1.0 and left is kept; the one
  // typed write is a finished one.
  EXPECT_NEAR(w[0].rect.left, 0.25, 1e-6);
  EXPECT_NEAR(w[0].rect.right, 1.0, 1e-6);
  EXPECT_TRUE(w[0].finished);
}

TEST_F(PosPagesTest, CropKeyBoxMarksAndDeletesTheKeyUnderThePlayHead) {
  Item item;
  item.start = 1000;
  item.in = 200;
  qorRectKey k;
  k.pos = 1200;  // on the timeline at 2000
  item.cropKeys.push_back(k);
  Current(&item);
  CViewPropVideoCut* cut = Make<CViewPropVideoCut>("res/json/qorView_PropVideoCut.json", 300, 400);
  ASSERT_NE(cut->KeyBox(), nullptr);
  struct Case {
    int64_t head;
    bool marked;
  } cases[] = {{2000, true}, {2039, true}, {1960, true}, {1959, false}, {2040, false}};
  for (const Case& c : cases) {
    inst->playPos = c.head;
    cut->UpdateKeyButton();
    EXPECT_EQ(cut->IsKeyMarked(), c.marked) << c.head;
  }
  inst->playPos = 2010;
  cut->UpdateKeyButton();
  // Notifying the key box while a key is marked deletes it: one write with value -1 at the key's
  // media time 1200, not its timeline time.
  cut->OnChildNotify(cut->KeyBox(), 8, 0, 0);
  auto w = bridge.Of(QOR_KEYS_VIDEO_POSITION);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].value, -1);
  EXPECT_EQ(w[0].time, 1200);
}

TEST_F(PosPagesTest, CropPictureNotReadyIsFetchedAgainAfterTheHostRedraw) {
  Item item;
  item.start = 500;
  item.in = 100;
  Current(&item);
  // A whole property host, so the page's retry goes through the same host redraw the app uses.
  LayoutDoc doc(
      "{\"viewProp\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"360\",\"viewHeight\":\"760\","
      "\"colorFill\":\"0XFF1B1B1C\",\"jsonFile\":\"res/json/qorView_Prop.json\"}}");
  CViewProp* host = new CViewProp(inst.get());
  ASSERT_EQ(0, host->Create(parent.get(), doc.Node("viewProp")));
  host->SelectPanel();
  CViewPropVideo* video = dynamic_cast<CViewPropVideo*>(host->VideoPanel());
  ASSERT_NE(video, nullptr);
  // Opens the video panel's position tab and then the crop page by their layout ids; the page must
  // end up shown.
  video->SelectTab(0x10005109);
  CViewPropVideoPosition* pos = dynamic_cast<CViewPropVideoPosition*>(video->FindById(0x10005109));
  ASSERT_TRUE(pos && pos->GetTabs());
  pos->GetTabs()->SelectTab(0x10005199);
  CViewPropVideoPosCrop* page = dynamic_cast<CViewPropVideoPosCrop*>(pos->FindById(0x10005203));
  ASSERT_TRUE(page && page->Editor());
  ASSERT_TRUE(page->IsShow());
  // A new play-head time needs a new picture.
  inst->playPos = 900;
  bridge.pictureRequests.clear();
  // The next fetch fails, so the page has to ask the host to redraw later.
  bridge.notReady = 1;
  mainView.events.clear();
  Redraw(page->Editor());
  ASSERT_EQ(bridge.pictureRequests.size(), 1u);
  EXPECT_EQ(bridge.pictureRequests[0].time, 500);  // play head - start + in-point
  EXPECT_EQ(bridge.pictureRequests[0].mode, 1);
  bool posted = false;
  for (const qorEventItem& e : mainView.events)
    if (e.code == 0x50000002 && e.value == 1 && e.data == host && e.delay == 100) posted = true;
  EXPECT_TRUE(posted);
  // The host's redraw (what the event does) fetches it again, and now it
  // shows.
  host->SetDirty(false);
  // Drawing the host with dirty false still reaches the page and repeats the fetch, which now
  // succeeds.
  host->Draw(false);
  ASSERT_EQ(bridge.pictureRequests.size(), 2u);
  const qorRect& r = page->Editor()->PictureRect();
  EXPECT_EQ(Pixel(page->Editor()->GetBitmap(), (r.left + r.right) / 2, (r.top + r.bottom) / 2), item.fill);
  // Unchanged time: no new request.
  Redraw(page->Editor());
  EXPECT_EQ(bridge.pictureRequests.size(), 2u);
}

// ---- Cut-out ------------------------------------------------------------------------------------

TEST_F(PosPagesTest, DropperNearThePictureEdgeSamplesInsideIt) {
  Item item;
  Current(&item);
  CViewPropVideoPosCutout* page = Make<CViewPropVideoPosCutout>("res/json/qorView_PropVideoPosCutout.json", 300, 500);
  page->OnSelectItem(&item);
  Redraw(page);
  const qorRect pic = page->PictureRect();
  ASSERT_GT(pic.right, pic.left);
  CViewBase* dropper = dynamic_cast<CViewBase*>(page->FindById(CViewPropVideoPosCutout::kDropperId));
  ASSERT_NE(dropper, nullptr);
  // No tool yet: a click picks nothing.
  page->OnLButtonDown(pic.left + 40, pic.top + 40, 1, 0);
  EXPECT_TRUE(bridge.Of(QOR_PARAM_KEY_COLOR).empty());
  // Choosing the dropper sets tool 1, and each later press in or at the edge of the picture
  // samples one colour.
  page->OnChildEvent(dropper, 1002);
  ASSERT_EQ(page->GetTool(), 1);
  struct Case {
    const char* what;
    int x, y;
    uint32_t expected;
  } cases[] = {
      {"inside", pic.left + 40, pic.top + 40, item.fill},
      {"at the left edge", pic.left + 1, pic.bottom - 30, item.corner},
      {"at the bottom-left corner", pic.left, pic.bottom - 1, item.corner},
      {"near the bottom", pic.left + 60, pic.bottom - 2, item.fill},
  };
  for (const Case& c : cases) {
    bridge.writes.clear();
    page->OnLButtonDown(c.x, c.y, 1, 0);
    auto w = bridge.Of(QOR_PARAM_KEY_COLOR);
    ASSERT_EQ(w.size(), 1u) << c.what;
    EXPECT_EQ((uint32_t)w[0].value, c.expected) << c.what;
    EXPECT_TRUE(w[0].finished) << c.what;
    // All four swatches take the sampled colour.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(page->Swatch(i), c.expected) << c.what;
  }
}

TEST_F(PosPagesTest, FirstKeyColourSetsStrengthAndEdgeFromTheItem) {
  Item item;
  Current(&item);
  CViewPropVideoPosCutout* page = Make<CViewPropVideoPosCutout>("res/json/qorView_PropVideoPosCutout.json", 300, 500);
  page->OnSelectItem(&item);
  Redraw(page);
  page->OnChildEvent(dynamic_cast<CViewBase*>(page->FindById(CViewPropVideoPosCutout::kDropperId)), 1002);
  // Set after the dropper is chosen but before the click, so the page reads them when the first
  // key colour is written.
  item.ints[QOR_PARAM_KEY_TOLERANCE] = 25;  // what the item answers after its first key colour
  item.ints[QOR_PARAM_KEY_STRENGTH] = 5;
  const qorRect pic = page->PictureRect();
  page->OnLButtonDown(pic.left + 50, pic.top + 20, 1, 0);
  // The page's strength comes from the tolerance value and its edge from the strength value.
  EXPECT_EQ(page->GetStrength(), 25);
  EXPECT_EQ(page->GetEdge(), 5);
  // The strength adjuster writes the page's item.
  CViewBase* strength = dynamic_cast<CViewBase*>(page->FindById(CViewPropVideoPosCutout::kStrengthId));
  ASSERT_NE(strength, nullptr);
  Item other;
  // The current item changes, but the adjuster still writes the item the page was given.
  Current(&other);
  page->OnChildValue(strength, 10, 40.7, 0);
  auto w = bridge.Of(QOR_PARAM_KEY_TOLERANCE);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].item, &item);
  // 40.7 is written truncated to 40.
  EXPECT_EQ(w[0].value, 40);
}

// ---- Polyline mask ------------------------------------------------------------------------------

namespace {

// Polyline editor layout: a 300 x 344 view with a tool bar above it that holds the draw, move and
// delete buttons.
const char* kPolylineLayout =
    "{\"viewPropMaskPolyline\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"300\",\"viewHeight\":\"344\","
    "\"colorFill\":\"0X1B1B1C\",\"viewBarTools\":{\"viewLeft\":\"0\",\"viewTop\":\"-40\",\"viewWidth\":\"0\","
    "\"viewHeight\":\"36\",\"viewBtnAddPoint\":{\"viewID\":\"0X10003130\",\"viewLeft\":\"20\",\"viewTop\":\"6\","
    "\"viewWidth\":\"24\",\"viewHeight\":\"24\"},\"viewBtnMovPoint\":{\"viewID\":\"0X10003133\",\"viewLeft\":\"80\","
    "\"viewTop\":\"8\",\"viewWidth\":\"20\",\"viewHeight\":\"20\"},\"viewBtnDelPoint\":{\"viewID\":\"0X10003131\","
    "\"viewLeft\":\"136\",\"viewTop\":\"4\",\"viewWidth\":\"28\",\"viewHeight\":\"28\"}}}}";

}  // namespace

class PolylineTest : public PosPagesTest {
 protected:
  void SetUp() override {
    PosPagesTest::SetUp();
    // With the picture filling the 300 x 300 area, a pixel coordinate over 300 is the stored
    // value, so 30 px is 0.1.
    item.width = 300, item.height = 300;  // the picture fills the 300 x 300 area
    Current(&item);
    LayoutDoc doc(kPolylineLayout);
    editor = new CViewPropMaskPolyline(inst.get());
    ASSERT_EQ(0, editor->Create(parent.get(), doc.Node("viewPropMaskPolyline")));
    editor->OnSelectItem(&item);
    Redraw(editor);
    draw = dynamic_cast<CViewBase*>(editor->FindById(CViewPropMaskPolyline::kDrawId));
    move = dynamic_cast<CViewBase*>(editor->FindById(CViewPropMaskPolyline::kMoveId));
    del = dynamic_cast<CViewBase*>(editor->FindById(CViewPropMaskPolyline::kDeleteId));
    ASSERT_TRUE(draw && move && del);
    ASSERT_TRUE(RectIs(editor->PictureRect(), 0, 0, 300, 300));
  }
  // Sends a press at the point with button flag 1.
  void Press(int x, int y) { editor->OnMouseEvent(1001, x, y, 1, 0); }
  // The item's write broadcast, as the bridge makes it after every write.
  void Broadcast() { editor->OnItemParam(&item, QOR_PARAM_MASK_TYPE, 110); }
  // Writes that carry the polyline, since it travels as a mask-type write.
  std::vector<Write> MaskWrites() { return bridge.Of(QOR_PARAM_MASK_TYPE); }

  Item item;
  CViewPropMaskPolyline* editor = nullptr;
  CViewBase *draw = nullptr, *move = nullptr, *del = nullptr;
};

TEST_F(PolylineTest, ClosingOnTheFirstPointWritesThreePointsAsAPolylineMask) {
  // The first toggle of draw enters draw mode and selects the button.
  editor->OnChildEvent(draw, 1002);
  EXPECT_EQ(editor->GetMode(), CViewPropMaskPolyline::kModeDraw);
  EXPECT_TRUE(draw->IsSelected());
  Press(30, 30);
  Press(270, 30);
  Press(150, 240);
  EXPECT_TRUE(MaskWrites().empty());  // points live in the editor until closed
  Press(33, 27);                      // within 5 px of the first point
  auto w = MaskWrites();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].value, 110);
  EXPECT_EQ(w[0].item, &item);
  ASSERT_EQ(w[0].points.size(), 3u);
  // 30/300 = 0.1, 270/300 = 0.9 and 240/300 = 0.8.
  EXPECT_FLOAT_EQ(w[0].points[0].x, 0.1f);
  EXPECT_FLOAT_EQ(w[0].points[0].y, 0.1f);
  EXPECT_FLOAT_EQ(w[0].points[1].x, 0.9f);
  EXPECT_FLOAT_EQ(w[0].points[2].y, 0.8f);
  EXPECT_EQ(editor->GetMode(), CViewPropMaskPolyline::kModeIdle);
  EXPECT_FALSE(draw->IsSelected());
  EXPECT_TRUE(editor->IsClosed());
  // The closing line is drawn: a white pixel on the edge back to the start.
  Redraw(editor);
  bool white = false;
  // The closing line runs from (150,240) back to (30,30). At y 135 it is halfway, so x = 30 +
  // 120/2 = 90, and a white pixel within 3 px of that shows it.
  for (int x = 87; x <= 93; ++x) white = white || Pixel(editor->GetBitmap(), x, 135) == 0xffffffffu;
  EXPECT_TRUE(white);
}

TEST_F(PolylineTest, FewerThanThreePointsNeverCloseAndTwoAreWrittenOpen) {
  editor->OnChildEvent(draw, 1002);
  Press(30, 30);
  Press(32, 31);  // on the first point, but only one exists: a new point
  EXPECT_EQ(editor->Points().size(), 2u);
  EXPECT_TRUE(MaskWrites().empty());
  // Toggling draw off ends drawing and writes the two points as an open line.
  editor->OnChildEvent(draw, 1002);
  auto w = MaskWrites();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].points.size(), 2u);
  EXPECT_FALSE(editor->IsClosed());
}

TEST_F(PolylineTest, InsertOnAClosedPolygonGoesBeforeTheEdgesSecondPoint) {
  item.points = {{0.1f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.9f, 0.9f, 0}};
  // Selecting the item again loads its points through QOR_PARAM_MASK_POINTS.
  editor->OnSelectItem(&item);
  editor->OnChildEvent(draw, 1002);
  editor->OnChildEvent(draw, 1002);  // finishing three points marks the polygon closed
  ASSERT_TRUE(editor->IsClosed());
  // A third toggle enters draw mode again on the closed polygon.
  editor->OnChildEvent(draw, 1002);
  ASSERT_EQ(editor->GetMode(), CViewPropMaskPolyline::kModeDraw);
  Redraw(editor);
  Press(150, 33);  // 3 px below the top edge
  // The press lands near the edge from (30,30) to (270,30), so the new point goes in at index 1
  // and (0.9,0.1) moves to index 2.
  ASSERT_EQ(editor->Points().size(), 4u);
  EXPECT_NEAR(editor->Points()[1].y, 0.1f, 0.01f);
  EXPECT_FLOAT_EQ(editor->Points()[2].x, 0.9f);
  Press(150, 200);  // far from every line
  EXPECT_EQ(editor->Points().size(), 4u);
}

TEST_F(PolylineTest, DeleteRemovesTheSelectedPointOrEverything) {
  item.points = {{0.1f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.9f, 0.9f, 0}, {0.1f, 0.9f, 0}};
  editor->OnSelectItem(&item);
  // (270,270) is 0.9,0.9 in this 300 px picture, the third loaded point.
  Press(270, 270);  // selects the third point
  ASSERT_EQ(editor->GetSelected(), 2);
  editor->OnChildEvent(del, 1002);
  auto w = MaskWrites();
  ASSERT_EQ(w.size(), 1u);
  ASSERT_EQ(w[0].points.size(), 3u);
  // Once the third point is gone, (0.1,0.9) takes index 2.
  EXPECT_FLOAT_EQ(w[0].points[2].x, 0.1f);
  // Stands in for the bridge's notice of that write before the second delete.
  Broadcast();
  editor->OnChildEvent(del, 1002);  // nothing selected: every point goes
  w = MaskWrites();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_TRUE(w[1].points.empty());
}

TEST_F(PolylineTest, MovedPointIsWrittenWhenMovingEnds) {
  item.points = {{0.1f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.9f, 0.9f, 0}};
  editor->OnSelectItem(&item);
  editor->OnChildEvent(move, 1002);
  Press(30, 30);
  // Dragging from (30,30) to (60,90) puts the point at 60/300 = 0.2 and 90/300 = 0.3. Nothing is
  // written until the move tool is toggled off.
  editor->OnMouseEvent(1003, 60, 90, 1, 0);
  EXPECT_TRUE(MaskWrites().empty());
  editor->OnChildEvent(move, 1002);
  auto w = MaskWrites();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_FLOAT_EQ(w[0].points[0].x, 0.2f);
  EXPECT_FLOAT_EQ(w[0].points[0].y, 0.3f);
  // A broadcast drops what was not written.
  editor->OnChildEvent(draw, 1002);
  // A point drawn but never written. After the broadcast only the three written points remain and
  // drawing stops.
  Press(200, 200);
  Broadcast();
  EXPECT_EQ(editor->Points().size(), 3u);
  EXPECT_EQ(editor->GetMode(), CViewPropMaskPolyline::kModeIdle);
}

// ---- Mask page ----------------------------------------------------------------------------------

TEST_F(PosPagesTest, MaskTilesWriteTheMaskAndTheCornerRowFollowsTheRectangle) {
  Item item;
  Current(&item);
  CViewPropVideoPosMask* page = Make<CViewPropVideoPosMask>("res/json/qorView_PropVideoPosMask.json", 360, 600);
  ASSERT_TRUE(page->MaskList() && page->Column() && page->Polyline() && page->CornerRow());
  page->OnSelectItem(&item);
  // With no mask type written the item reads 0, which opens category 11 with the polyline editor
  // hidden.
  EXPECT_EQ(page->GetCategory(), 11);
  EXPECT_FALSE(page->Polyline()->IsShow());
  CViewMediaItem rect(nullptr, inst.get()), circle(nullptr, inst.get()), file(nullptr, inst.get());
  // Picking type 3 shows the corner row and type 4 hides it; type 100 is passed on to the main
  // window.
  rect.itemType = 3;
  circle.itemType = 4;
  file.itemType = 100;
  page->OnMediaItemPicked(&rect);
  EXPECT_TRUE(page->CornerRow()->IsShow());
  CViewBase* corner = dynamic_cast<CViewBase*>(page->FindById(CViewPropVideoPosMask::kCornerId));
  page->OnMediaItemPicked(&circle);
  EXPECT_FALSE(page->CornerRow()->IsShow());
  // The corner radius of a circle writes nothing.
  bridge.writes.clear();
  // With type 4 picked, changing the corner value writes neither the corner nor the type.
  page->OnChildValue(corner, 10, 30, 0);
  EXPECT_TRUE(bridge.Of(QOR_PARAM_MASK_CORNER).empty());
  auto types = bridge.Of(QOR_PARAM_MASK_TYPE);
  EXPECT_TRUE(types.empty());
  // "文件" asks the main window for a file and writes nothing itself.
  mainView.events.clear();
  page->OnMediaItemPicked(&file);
  EXPECT_TRUE(bridge.Of(QOR_PARAM_MASK_TYPE).empty());
  ASSERT_FALSE(mainView.events.empty());
  EXPECT_EQ(mainView.events.back().code, 0x13000001);
  // The event carries the picked item type as its value.
  EXPECT_EQ(mainView.events.back().value, 100);
}

TEST_F(PosPagesTest, MaskPageOpensTheCategoryOfTheItemsMask) {
  Item item;
  Current(&item);
  CViewPropVideoPosMask* page = Make<CViewPropVideoPosMask>("res/json/qorView_PropVideoPosMask.json", 360, 600);
  struct Case {
    int32_t type;
    int32_t category;
    bool polyline;
  } cases[] = {{110, 15, true}, {102, 12, false}, {4, 11, false}, {0, 11, false}};
  for (const Case& c : cases) {
    item.ints[QOR_PARAM_MASK_TYPE] = c.type;
    page->OnSelectItem(&item);
    EXPECT_EQ(page->GetCategory(), c.category) << c.type;
    EXPECT_EQ(page->Polyline()->IsShow(), c.polyline) << c.type;
    CViewBase* size = dynamic_cast<CViewBase*>(page->FindById(CViewPropVideoPosMask::kSizeRowId));
    ASSERT_NE(size, nullptr);
    // The size row is shown exactly when the polyline editor is not.
    EXPECT_EQ(size->IsShow(), !c.polyline) << c.type;
  }
}

TEST_F(PosPagesTest, MaskListChecksTheTileOfTheItemsMaskType) {
  Item item;
  Current(&item);
  CViewPropVideoPosMask* page = Make<CViewPropVideoPosMask>("res/json/qorView_PropVideoPosMask.json", 360, 600);
  CViewMediaMask* list = page->MaskList();
  struct Case {
    int32_t type;
    int checked;  // -1 none
  } cases[] = {{4, 4}, {3, 3}, {102, -1}, {110, -1}};
  for (const Case& c : cases) {
    item.ints[QOR_PARAM_MASK_TYPE] = c.type;
    // Setting the source before each draw makes the list read the item's type again.
    list->SetListSource("res/json/qorView_PropMaskList.json", 11);
    list->DrawTo(nullptr, nullptr);
    ASSERT_EQ(list->Tiles().GetCount(), 7);
    int i = 0, found = -1;
    POSITION pos = list->Tiles().GetHeadPosition();
    while (pos) {
      if (list->Tiles().GetNext(pos)->IsChecked()) found = i;
      ++i;
    }
    EXPECT_EQ(found, c.checked) << c.type;
  }
  // Index 100 and above changes nothing; the voice list has no such guard.
  list->SelectItem(2);
  list->SelectItem(100);
  std::vector<bool> marks;
  POSITION at = list->Tiles().GetHeadPosition();
  while (at) marks.push_back(list->Tiles().GetNext(at)->IsChecked());
  // Only tile 2 stays checked, from SelectItem(2).
  EXPECT_EQ(marks, std::vector<bool>({false, false, true, false, false, false, false}));
}

TEST_F(PosPagesTest, MaskCategoryColumnLoadsOnceAndSelectsRows) {
  Item item;
  Current(&item);
  CViewPropVideoPosMask* page = Make<CViewPropVideoPosMask>("res/json/qorView_PropVideoPosMask.json", 360, 600);
  CViewMediaMaskLeft* column = page->Column();
  // The category file is already loaded when the page is made, giving three rows.
  EXPECT_EQ(column->RowCount(), 3);
  column->SelectRow(1);
  EXPECT_EQ(page->GetCategory(), 12);
  EXPECT_EQ(page->MaskList()->GetListFile(), "res/json/qorView_PropMaskZuno.json");
  // A second load returns 0 and leaves the selected row where it was.
  EXPECT_EQ(column->LoadCategories("res/json/qorView_PropMaskType.json", 0), 0);
  EXPECT_EQ(column->GetSelectIndex(), 1);
  // A row past the end names no category: the page is not told.
  column->SelectRow(7);
  EXPECT_EQ(page->GetCategory(), 12);
}

// ---- Shape page ---------------------------------------------------------------------------------

TEST_F(PosPagesTest, ShapePickSendsTheStyleRecordOfTheNewShape) {
  Item item;
  Current(&item);
  CViewPropVideoPosShape* page = Make<CViewPropVideoPosShape>("res/json/qorView_PropVideoPosShape.json", 360, 600);
  page->OnSelectItem(&item);
  CViewMediaItem rect(nullptr, inst.get()), freeLine(nullptr, inst.get()), none(nullptr, inst.get());
  rect.itemType = 3;  // "矩形"
  freeLine.itemType = 6;
  none.itemType = 12;
  page->OnMediaItemPicked(&rect);
  auto w = bridge.Of(QOR_PARAM_SHAPE_ADD);
  ASSERT_EQ(w.size(), 1u);
  // The write's value is the picked type, and its text is the whole style record.
  EXPECT_EQ(w[0].value, 3);
  EXPECT_EQ(w[0].item, &item);
  EXPECT_EQ(
      w[0].text,
      "{\"type\":3,\"radius\":0.200000,\"color\":-1,\"lineW\":5,\"fillC\":0,\"flash\":0,\"shape\":\"rectangle\"}");
  page->OnMediaItemPicked(&freeLine);
  EXPECT_NE(bridge.Of(QOR_PARAM_SHAPE_ADD).back().text.find("\"shape\":\"lineFree\""), std::string::npos);
  page->OnMediaItemPicked(&none);
  // Type 12 writes nothing, so the count stays at 2.
  EXPECT_EQ(bridge.Of(QOR_PARAM_SHAPE_ADD).size(), 2u);
}

TEST_F(PosPagesTest, ShapeStyleChangesWriteOneKeyEach) {
  Item item;
  Current(&item);
  CViewPropVideoPosShape* page = Make<CViewPropVideoPosShape>("res/json/qorView_PropVideoPosShape.json", 360, 600);
  page->OnSelectItem(&item);
  CViewBase* color = dynamic_cast<CViewBase*>(page->FindById(CViewPropVideoPosShape::kColorId));
  CViewBase* fill = dynamic_cast<CViewBase*>(page->FindById(CViewPropVideoPosShape::kFillId));
  CViewBase* width = dynamic_cast<CViewBase*>(page->FindById(CViewPropVideoPosShape::kLineWidthId));
  CViewBase* flash = dynamic_cast<CViewBase*>(page->FindById(CViewPropVideoPosShape::kFlashId));
  ASSERT_TRUE(color && fill && width && flash);
  page->OnChildNotify(color, 14, (int32_t)0xff000000, 0);
  page->OnChildNotify(fill, 8, 1, 0);
  page->OnChildValue(width, 10, 7.9, 0);
  page->OnChildValue(flash, 10, 500, 0);
  auto w = bridge.Of(QOR_PARAM_SHAPE_PARAM);
  ASSERT_EQ(w.size(), 4u);
  // 0xff000000 taken as int32 is -16777216, the number in the record.
  EXPECT_EQ(w[0].text, "{\"color\":-16777216}");
  EXPECT_EQ(w[1].text, "{\"fillC\":1}");
  // 7.9 is written truncated to 7.
  EXPECT_EQ(w[2].text, "{\"lineW\":7}");
  EXPECT_EQ(w[3].text, "{\"flash\":500}");
  // A shape's own style refreshes the page; an item without one leaves it.
  Item shape, bare;
  shape.style = "{\"color\":-65536,\"lineW\":3,\"fillC\":0,\"flash\":250}";
  // The page reads the style with a buffer size. The shape's record fits, so its four fields
  // replace the page's values.
  page->OnItemUpdate(&shape);
  EXPECT_EQ(page->GetColor(), -65536);
  EXPECT_EQ(page->GetLineWidth(), 3);
  EXPECT_EQ(page->GetFill(), 0);
  EXPECT_EQ(page->GetFlash(), 250);
  // bare has an empty style, so the read fails and the page keeps line width 3.
  page->OnItemUpdate(&bare);
  EXPECT_EQ(page->GetLineWidth(), 3);
}
