// The video item view against a recording double of the engine bridge:
// row heights with attached bands and the speed strip, the thumbnail
// window a strip asks for and when it asks again, the speed scale of the
// speed strip and its bounded sample columns, the edge speed drag with its
// refused divisors and clamped speeds, and the info text.
#include <cmath>
#include <map>

#include "board/BoardTestUtil.h"
#include "board/ViewItemSpeedStrip.h"
#include "board/ViewItemStrip.h"
#include "board/ViewItemVideo.h"
#include "core/FrameDraw.h"
#include "view/ViewBaseProp.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMsgBox.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

using namespace board_test;
using namespace qor;

namespace {

struct VideoExtra {
  std::vector<FakeItem*> subs;
  int32_t showItems = 0;
  int32_t speedMode = 0;
  double speed = 1.0;
  int64_t mediaDur = 0;
  int32_t upend = 0;
  std::string upendPath;
};

struct StripCall {
  int32_t width;
  int64_t start, end;
  int32_t columns;
};

class VideoBridge : public RecordingBridge {
 public:
  std::map<void*, VideoExtra> extra;
  std::vector<StripCall> strips;
  std::vector<double> speeds;
  // The point sequence of the last curve written.
  std::vector<qorPoint> curve;
  int32_t curveWrites = 0;
  std::vector<int32_t> upends;
  std::vector<FakeItem*> owned;
  bool refuseStrip = false;

  ~VideoBridge() override {
    for (FakeItem* i : owned) delete i;
  }
  FakeItem* Attach(FakeItem* video, int32_t type, int64_t pos, int64_t length) {
    FakeItem* i = new FakeItem();
    i->type = type;
    i->pos = pos;
    i->end = pos + length;
    i->out = length;
    i->name = "sub";
    owned.push_back(i);
    extra[video].subs.push_back(i);
    return i;
  }
  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t arg, void* ptr, bool notify) override {
    VideoExtra& x = extra[item];
    FakeItem* i = static_cast<FakeItem*>(item);
    switch (id) {
      case QOR_PARAM_SHOW_ITEMS:
        x.showItems = value;
        return 0;
      case QOR_PARAM_UPEND:
        x.upend = value;
        upends.push_back(value);
        return 0;
      case QOR_PARAM_THUMB_STRIP: {
        auto* rec = static_cast<qorRenderFrame*>(ptr);
        strips.push_back(
            {value, (int64_t)(uint32_t)(arg & 0xFFFFFFFF), (int64_t)((uint64_t)arg >> 32), rec ? rec->width : -1});
        // The pool answers so while it has no pictures yet.
        return refuseStrip ? kErrState : 0;
      }
      case QOR_PARAM_SPEED_CURVE: {
        Record("SetParam", id, value, arg, item);
        x.speedMode = value;
        x.speed = value == 1 && ptr ? *static_cast<double*>(ptr) : 1.0;
        if (value == 2) {
          ++curveWrites;
          curve = ptr ? *static_cast<std::vector<qorPoint>*>(ptr) : std::vector<qorPoint>();
        }
        if (value == 1) speeds.push_back(x.speed);
        // The engine keeps the media range and scales the timeline length.
        if (i && x.speed > 0) {
          if (value == 1 && arg > 0) i->pos = arg;
          i->end = i->pos + (int64_t)((double)(i->out - i->in) / x.speed);
        }
        return 0;
      }
      default:
        return RecordingBridge::SetParam(item, id, value, arg, ptr, notify);
    }
  }
  int32_t GetParam(void* item, int32_t id, int32_t* outInt, int64_t* outI64, void* ptr) override {
    VideoExtra& x = extra[item];
    FakeItem* i = static_cast<FakeItem*>(item);
    switch (id) {
      case QOR_PARAM_SUB_ITEM: {
        const int32_t n = outInt ? *outInt : 0;
        if (n < 0 || n >= (int32_t)x.subs.size()) return kErrArg;
        if (ptr) *static_cast<void**>(ptr) = x.subs[n];
        return 0;
      }
      case QOR_PARAM_SHOW_ITEMS:
        if (outInt) *outInt = x.showItems;
        return 0;
      case QOR_PARAM_UPEND:
        if (outInt) *outInt = x.upend;
        if (ptr) *static_cast<const char**>(ptr) = x.upendPath.empty() ? nullptr : x.upendPath.c_str();
        return 0;
      case QOR_PARAM_SPEED_CURVE:
        if (outInt) *outInt = x.speedMode;
        if (ptr && x.speedMode == 1) *static_cast<double*>(ptr) = x.speed;
        return 0;
      case QOR_PARAM_SPEED:
        if (ptr) *static_cast<double*>(ptr) = x.speed;
        return 0;
      case QOR_PARAM_MEDIA_DUR:
        if (outI64) *outI64 = x.mediaDur > 0 ? x.mediaDur : (i ? i->out : 0);
        return 0;
      case QOR_TIME_RAW_MEDIA_POS:
        if (outI64 && i) *outI64 = i->in;
        return 0;
      case QOR_TIME_RAW_MEDIA_END:
        if (outI64 && i) *outI64 = i->out;
        return 0;
      case QOR_TIME_MEDIA_END:
        // As the engine reports it: scaled by the speed.
        if (outI64 && i) *outI64 = i->in + (int64_t)((double)(i->out - i->in) / (x.speed > 0 ? x.speed : 1.0));
        return 0;
      default:
        return RecordingBridge::GetParam(item, id, outInt, outI64, ptr);
    }
  }
};

class VideoViewTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    board->SetBridge(&vb);
  }
  CViewItemVideo* VideoOf(FakeItem* i) { return dynamic_cast<CViewItemVideo*>(movie->FindItemView(i)); }
  VideoBridge vb;
};

TEST_F(VideoViewTest, RowHeightGrowsWithShownBandsAndTheSpeedStrip) {
  FakeItem* clip = vb.Put(1, 1, 0, 10000);
  vb.Attach(clip, 4, 0, 2000);
  vb.Attach(clip, 2, 0, 3000);
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  EXPECT_TRUE(v->ChildrenHidden());
  EXPECT_EQ(2u, v->Children().size());
  EXPECT_EQ(72, v->GetRowHeight());

  vb.extra[clip].showItems = 1;
  Sync();
  v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(160, v->GetRowHeight());
  EXPECT_EQ(88, v->GetBandsHeight());

  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  ASSERT_NE(nullptr, v->GetSpeedStrip());
  EXPECT_EQ(160 + 158, v->GetRowHeight());
  // The row follows the view.
  EXPECT_EQ(318, v->GetTrack()->GetRect().bottom - v->GetTrack()->GetRect().top);
  // The strip hides and shows again; hiding the bands keeps the strip.
  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  EXPECT_EQ(160, v->GetRowHeight());
  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdShowItems, 0));
  EXPECT_EQ(72 + 158, v->GetRowHeight());
  EXPECT_EQ(0, vb.extra[clip].showItems);

  // Painting the tall row with bands and strip stays inside its bitmap.
  board->SetDirty(true);
  EXPECT_EQ(0, board->Draw(false));
}

TEST_F(VideoViewTest, StillPicturesGetNoSpeedStrip) {
  FakeItem* clip = vb.Put(1, 1, 0, 10000);
  vb.extra[clip].mediaDur = 0x7FFFFFFFLL + 5;
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  EXPECT_EQ(nullptr, v->GetSpeedStrip());
  EXPECT_EQ(72, v->GetRowHeight());
}

TEST(ThumbWindow, TwoMinutesAtElevenMsPerPixelAskForAWindowAroundTheMiddle) {
  // 2 min of media, 1000 px visible: 10 909 columns exceed the 3000-column
  // strip, so a 33 000 ms window around the visible middle is asked for.
  SThumbWindow w = CViewItemThumb::Window(120000, 49500, 11.0, 3000, 0, false);
  EXPECT_EQ(33000, w.start);
  EXPECT_EQ(66000, w.end);
  EXPECT_EQ(33000, w.end - w.start);
  EXPECT_EQ(3000, w.columns);
  EXPECT_FALSE(w.keep);
  // A window near the start is cut at 0, near the end at the media length.
  w = CViewItemThumb::Window(120000, 5500, 11.0, 3000, 0, false);
  EXPECT_EQ(0, w.start);
  EXPECT_EQ(22000, w.end);
  w = CViewItemThumb::Window(120000, 119000, 11.0, 3000, 0, false);
  EXPECT_EQ(120000, w.end);
  // Media that fits: the whole of it.
  w = CViewItemThumb::Window(20000, 10000, 10.0, 3000, 0, false);
  EXPECT_EQ(0, w.start);
  EXPECT_EQ(20000, w.end);
  EXPECT_EQ(2000, w.columns);
  // Starts are aligned to whole thumbnails: 48 x 11 = 528 ms.
  EXPECT_EQ(1056, CViewItemThumb::AlignStart(1000, 528));
  EXPECT_EQ(33264, CViewItemThumb::AlignStart(33000, 528));
  EXPECT_EQ(0, CViewItemThumb::AlignStart(0, 528));
}

TEST_F(VideoViewTest, StripAsksAgainOnlyAfterAThirdOfItsSpan) {
  FakeItem* clip = vb.Put(1, 1, 0, 120000);
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  CViewItemThumb* t = v->GetThumbs();
  inst->boardWidth = 1000;
  inst->zoom = 11.0;
  inst->viewStart = 44000;
  inst->viewEnd = 55000;
  vb.strips.clear();
  ASSERT_EQ(0, t->UpdateStrip());
  ASSERT_EQ(1u, vb.strips.size());
  EXPECT_EQ(48, vb.strips[0].width);
  EXPECT_EQ(33264, vb.strips[0].start);
  EXPECT_EQ(66000, vb.strips[0].end);
  EXPECT_EQ(3000, vb.strips[0].columns);
  EXPECT_EQ(48, t->GetRecord().viewport[2]);
  EXPECT_EQ(48, t->GetRecord().thumbWidth);
  EXPECT_EQ(32, t->GetRecord().thumbHeight);
  // Scrolling by less than 11 000 ms keeps the strip.
  inst->viewStart += 10000;
  inst->viewEnd += 10000;
  ASSERT_EQ(0, t->UpdateStrip());
  EXPECT_EQ(1u, vb.strips.size());
  // Past a third of the span it asks again.
  inst->viewStart += 2000;
  inst->viewEnd += 2000;
  ASSERT_EQ(0, t->UpdateStrip());
  EXPECT_EQ(2u, vb.strips.size());
  // The same view again: no request.
  ASSERT_EQ(0, t->UpdateStrip());
  EXPECT_EQ(2u, vb.strips.size());
  // A null frame drops the cached window: the next draw asks again.
  t->DrawTo(nullptr, 0xFF004147);
  ASSERT_EQ(0, t->UpdateStrip());
  EXPECT_EQ(3u, vb.strips.size());
  // The pool's news of more pictures reaches every row: the strip asks
  // again (a window answered with fewer pictures does not stay).
  movie->RefreshMedia();
  ASSERT_EQ(0, t->UpdateStrip());
  EXPECT_EQ(4u, vb.strips.size());
  // Below one ms per thumbnail nothing is asked and the draw fails.
  inst->zoom = 0.01;
  EXPECT_EQ((int32_t)0x80100008, t->UpdateStrip());
  AVFrame* body = FrameCreate(200, 72, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, body);
  EXPECT_EQ((int32_t)0x80100001, t->DrawTo(body, 0xFF004147));
  EXPECT_EQ(4u, vb.strips.size());
  av_frame_free(&body);
}

TEST_F(VideoViewTest, BodyWithoutPicturesIsDrawnAgainOnTheNextPaint) {
  FakeItem* clip = vb.Put(1, 1, 0, 10000);
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  movie->DeselectAll();
  inst->ClearSelected();
  ASSERT_FALSE(v->IsSelected());
  vb.refuseStrip = true;
  vb.strips.clear();
  v->GetTrack()->SetDirty(true);
  v->GetTrack()->DrawRowTo(nullptr, 0, 0);
  const size_t asked = vb.strips.size();
  ASSERT_GE(asked, 1u);
  // The pool has its pictures now: the next paint asks again instead of
  // showing a kept body without them.
  vb.refuseStrip = false;
  v->GetTrack()->SetDirty(true);
  v->GetTrack()->DrawRowTo(nullptr, 0, 0);
  EXPECT_GT(vb.strips.size(), asked);
  // Once drawn with its pictures the body is kept: no further request.
  const size_t done = vb.strips.size();
  v->GetTrack()->SetDirty(true);
  v->GetTrack()->DrawRowTo(nullptr, 0, 0);
  EXPECT_EQ(done, vb.strips.size());
}

TEST_F(VideoViewTest, HugeBoardWidthKeepsTheStripBounded) {
  FakeItem* clip = vb.Put(1, 1, 0, 120000);
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  inst->boardWidth = 1 << 26;
  inst->zoom = 11.0;
  ASSERT_EQ(0, v->GetThumbs()->UpdateStrip());
  ASSERT_NE(nullptr, v->GetThumbs()->GetStrip());
  EXPECT_LE(v->GetThumbs()->GetStrip()->width, CViewItemThumb::kMaxStripWidth);
}

TEST(SpeedScale, PresetMarksAndSnapping) {
  EXPECT_EQ(64, CViewItemVideoSpd::CellWidth(512));
  struct {
    int32_t x;
    double speed;
  } cases[] = {
      {30, 0.1},                  // first mark
      {62, 0.1 + 32 * 0.4 / 64},  // 0.3x between 0.1 and 0.5
      {94, 0.5},                  // second mark
      {153, 1.0},                 // 0.96x snaps to 1.0x
      {158, 1.0},                 // the 1.0x mark
      {166, 1.0 + 8 * 4.0 / 64},  // 1.5x stays
      {478, 100.0},               // last mark
      {600, 100.0},               // right of the last mark: the top preset
  };
  for (const auto& c : cases) EXPECT_NEAR(c.speed, CViewItemVideoSpd::ScaleSpeed(c.x, 64), 1e-9) << c.x;
  EXPECT_LT(CViewItemVideoSpd::ScaleSpeed(10, 64), 0);
  EXPECT_EQ(8192, CViewItemVideoSpd::StripWidth(10000));
  EXPECT_EQ(512, CViewItemVideoSpd::StripWidth(512));
}

TEST_F(VideoViewTest, SpeedStripPickAndApplyWritesTheConstantSpeed) {
  FakeItem* clip = vb.Put(1, 1, 0, 10000);
  vb.extra[clip].speedMode = 1;
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  CViewItemVideoSpd* s = v->GetSpeedStrip();
  // A row bitmap far wider than the sample array: the strip stays inside it.
  AVFrame* frame = FrameCreate(10000, 230, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, frame);
  ASSERT_EQ(0, s->DrawInto(frame, 0));
  av_frame_free(&frame);
  frame = FrameCreate(512, 230, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, frame);
  ASSERT_EQ(0, s->DrawInto(frame, 0));
  EXPECT_EQ(CViewItemVideoSpd::kModeFixed, s->GetMode());
  EXPECT_EQ(64, s->GetCellWidth());
  // Yes without a change writes nothing.
  const qorRect yes = s->ButtonRect(CViewItemVideoSpd::kButtonYes);
  const int32_t e = CViewItemBase::kEdge;
  s->OnMouseEvent(1001, yes.left + 4 + e, yes.top + 4, 1, 0);
  s->OnMouseEvent(1002, yes.left + 4 + e, yes.top + 4, 0, 0);
  EXPECT_TRUE(vb.speeds.empty());
  // A press on the scale at 0.96x picks 1.0x; at 5x then applies.
  s->OnMouseEvent(1001, 153 + e, 60, 1, 0);
  EXPECT_DOUBLE_EQ(1.0, s->GetShownSpeed());
  s->OnMouseEvent(1002, 153 + e, 60, 0, 0);
  s->OnMouseEvent(1001, 30 + 3 * 64 + e, 60, 1, 0);
  EXPECT_DOUBLE_EQ(5.0, s->GetShownSpeed());
  s->OnMouseEvent(1002, 30 + 3 * 64 + e, 60, 0, 0);
  s->OnMouseEvent(1001, yes.left + 4 + e, yes.top + 4, 1, 0);
  ASSERT_EQ(1u, vb.speeds.size());
  EXPECT_DOUBLE_EQ(5.0, vb.speeds[0]);
  EXPECT_EQ(2000, clip->end - clip->pos);
  EXPECT_FALSE(s->IsChanged());
  av_frame_free(&frame);
}

TEST_F(VideoViewTest, FixedApplyBelowOneSecondScalesTheSpeedDown) {
  FakeItem* clip = vb.Put(1, 1, 0, 5000);
  vb.extra[clip].speedMode = 1;
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  CViewItemVideoSpd* s = v->GetSpeedStrip();
  AVFrame* frame = FrameCreate(512, 230, AV_PIX_FMT_RGBA, 32);
  ASSERT_EQ(0, s->DrawInto(frame, 0));
  const int32_t e = CViewItemBase::kEdge;
  s->OnMouseEvent(1001, 30 + 4 * 64 + e, 60, 1, 0);  // 10x
  s->OnMouseEvent(1002, 30 + 4 * 64 + e, 60, 0, 0);
  const qorRect yes = s->ButtonRect(CViewItemVideoSpd::kButtonYes);
  s->OnMouseEvent(1001, yes.left + 4 + e, yes.top + 4, 1, 0);
  // 5000 ms at 10x reads 500 ms: the speed becomes 5x, written twice.
  ASSERT_EQ(2u, vb.speeds.size());
  EXPECT_DOUBLE_EQ(10.0, vb.speeds[0]);
  EXPECT_DOUBLE_EQ(5.0, vb.speeds[1]);
  av_frame_free(&frame);
}

TEST(SpeedDrag, SpeedOfASpanIsRefusedOrClamped) {
  EXPECT_DOUBLE_EQ(2.0, CViewItemVideo::DragSpeed(10000, 5000));
  EXPECT_DOUBLE_EQ(0.5, CViewItemVideo::DragSpeed(10000, 20000));
  EXPECT_LT(CViewItemVideo::DragSpeed(10000, 0), 0);
  EXPECT_LT(CViewItemVideo::DragSpeed(10000, -5), 0);
  EXPECT_DOUBLE_EQ(100.0, CViewItemVideo::DragSpeed(10000, 1));
  EXPECT_DOUBLE_EQ(0.01, CViewItemVideo::DragSpeed(1, 100000));
}

TEST_F(VideoViewTest, EdgeSpeedDragsGiveTwiceTheSpeed) {
  struct {
    int32_t zone;
    int64_t delta;
    double speed;
    int64_t start;
    bool refused;
  } cases[] = {
      {CViewItemBase::kHitStart, 5000, 2.0, 5000, false},
      {CViewItemBase::kHitEnd, -5000, 2.0, 0, false},
      {CViewItemBase::kHitStart, -10000, 0.5, -10000, false},
      {CViewItemBase::kHitStart, 10000, 0, 0, true},  // onto the other edge
      {CViewItemBase::kHitEnd, -12000, 0, 0, true},   // past it
      {CViewItemBase::kHitStart, 9999, 100.0, 9999, false},
  };
  for (const auto& c : cases) {
    VideoBridge local;
    board->SetBridge(&local);
    FakeItem* clip = local.Put(1, 1, 0, 10000);
    local.extra[clip].speedMode = 1;
    Sync();
    CViewItemVideo* v = VideoOf(clip);
    ASSERT_NE(nullptr, v);
    ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
    v->SetSelected(true);
    const int32_t r = v->OnTrim(1003, c.delta, c.zone);
    if (c.refused) {
      EXPECT_EQ((int32_t)0x80100001, r) << c.delta;
      EXPECT_TRUE(local.speeds.empty()) << c.delta;
    } else {
      EXPECT_EQ(0, r);
      ASSERT_EQ(1u, local.speeds.size()) << c.delta;
      EXPECT_NEAR(c.speed, local.speeds[0], 1e-9) << c.delta;
      EXPECT_EQ(c.start, v->GetPosition()) << c.delta;
      EXPECT_NEAR(c.speed, v->GetSpeedStrip()->GetShownSpeed(), 1e-9);
    }
    v->OnTrim(1002, CViewItemBase::kEndStep, c.zone);
    board->PaneClearTracks();
    board->SetBridge(&vb);
  }
}

TEST_F(VideoViewTest, EdgeDragWithoutStripTrimsAsBefore) {
  FakeItem* clip = vb.Put(1, 1, 0, 10000);
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  v->SetSelected(true);
  v->OnTrim(1003, -2000, CViewItemBase::kHitEnd);
  v->OnTrim(1002, CViewItemBase::kEndStep, CViewItemBase::kHitEnd);
  EXPECT_TRUE(vb.speeds.empty());
}

uint32_t PixelAt(const AVFrame* f, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t*>(f->data[0] + (size_t)y * f->linesize[0])[x];
}

TEST_F(VideoViewTest, SelectedClipWithAttachedItemsFramesItsBodyToo) {
  // Attached types, how many, whether one of them is selected.
  struct {
    std::vector<int32_t> types;
    bool childSelected;
    bool speedStrip;
  } cases[] = {
      {{4}, false, false},
      {{4, 4, 4}, false, false},  // three subtitles share one 40-row band
      {{4, 2}, false, true},      // bands and the speed strip above the body
      {{4, 2}, true, false},      // a selected attached item: the row frame only
  };
  for (const auto& c : cases) {
    VideoBridge local;
    board->SetBridge(&local);
    FakeItem* clip = local.Put(1, 1, 0, 10000);
    for (int32_t t : c.types) local.Attach(clip, t, 1000, 2000);
    local.extra[clip].showItems = 1;
    Sync();
    CViewItemVideo* v = VideoOf(clip);
    ASSERT_NE(nullptr, v);
    if (c.speedStrip) {
      ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
    }
    v->SetSelected(true);
    if (c.childSelected) v->Children()[0]->SetSelected(true);
    v->GetTrack()->SetDirty(true);
    v->GetTrack()->DrawRowTo(nullptr, 0, 0);
    const AVFrame* row = v->GetTrack()->GetBitmap();
    ASSERT_NE(nullptr, row);
    const int32_t H = row->height;
    ASSERT_EQ(v->GetRowHeight(), H);
    const int32_t x = v->GetBodyX() + 500;  // right of the attached items
    // The row's frame: the line above its top (row 4) and below its bottom.
    const uint32_t frame = PixelAt(row, x, 3);
    EXPECT_EQ(frame, PixelAt(row, x, H - 4)) << c.types.size();
    // The body's frame: the line above the body's top (H - 72 + 4).
    if (c.childSelected) {
      EXPECT_NE(frame, PixelAt(row, x, H - 69));
    } else {
      EXPECT_EQ(frame, PixelAt(row, x, H - 69)) << c.types.size() << " " << c.speedStrip;
    }
    board->PaneClearTracks();
    board->SetBridge(&vb);
  }
}

// A strip of 512 columns drawn once, with the pointer helpers the tests use.
struct StripDriver {
  CViewItemVideoSpd* s;
  AVFrame* frame;
  void Draw() { ASSERT_EQ(0, s->DrawInto(frame, 0)); }
  void Press(int32_t x, int32_t y) { s->OnMouseEvent(1001, x + CViewItemBase::kEdge, y, 1, 0); }
  void Move(int32_t x, int32_t y) { s->OnMouseEvent(1003, x + CViewItemBase::kEdge, y, 1, 0); }
  void Release(int32_t x, int32_t y) { s->OnMouseEvent(1002, x + CViewItemBase::kEdge, y, 0, 0); }
  void Button(int32_t n) {
    const qorRect r = s->ButtonRect(n);
    Press(r.left + 8, r.top + 4);
    Release(r.left + 8, r.top + 4);
  }
};

TEST_F(VideoViewTest, LineModeSegmentsAreDraggedAndWrittenAsSpeedChanges) {
  FakeItem* clip = vb.Put(1, 1, 0, 10000);
  vb.extra[clip].speedMode = 1;
  vb.extra[clip].speed = 2.0;
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  AVFrame* frame = FrameCreate(512, 230, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, frame);
  StripDriver d{v->GetSpeedStrip(), frame};
  CViewItemVideoSpd* s = d.s;
  d.Draw();
  // Both extra buttons are laid out left of the other four.
  const qorRect line = s->ButtonRect(CViewItemVideoSpd::kButtonLine);
  EXPECT_EQ(512 - 6 * 76, line.left);
  // The Line button: 1x without a factor, four segments on the 1x line.
  d.Button(CViewItemVideoSpd::kButtonLine);
  EXPECT_EQ(CViewItemVideoSpd::kModeLine, s->GetMode());
  ASSERT_EQ(1u, vb.speeds.size());
  EXPECT_DOUBLE_EQ(1.0, vb.speeds[0]);
  EXPECT_DOUBLE_EQ(1.0, s->GetShownSpeed());
  d.Draw();
  ASSERT_EQ(4u, s->Segments().size());  // at 0, 150, 300, 450 (< 512 - 30)
  EXPECT_FLOAT_EQ(150.0f / 512, s->Segments()[1].left);
  EXPECT_FLOAT_EQ(198.0f / 512, s->Segments()[1].right);
  EXPECT_FLOAT_EQ(56.0f / 128, s->Segments()[1].top);
  // Its mark is drawn on the strip: the middle box of the second segment.
  EXPECT_EQ(0xFFDDDDDDu, PixelAt(frame, 174, 64));
  // A second Line press writes nothing more.
  d.Button(CViewItemVideoSpd::kButtonLine);
  EXPECT_EQ(1u, vb.speeds.size());

  // Which part a press holds: left 6 px, right 12 px, else the middle;
  // 2 px around the segment still hit it.
  struct {
    int32_t x, y, segment, part;
  } picks[] = {
      {151, 64, 1, CViewItemVideoSpd::kHoldLeft},   {190, 64, 1, CViewItemVideoSpd::kHoldRight},
      {170, 64, 1, CViewItemVideoSpd::kHoldMiddle}, {170, 54, 1, CViewItemVideoSpd::kHoldMiddle},
      {170, 50, -1, CViewItemVideoSpd::kHoldNone},  {100, 64, -1, CViewItemVideoSpd::kHoldNone},
  };
  for (const auto& p : picks) {
    d.Press(p.x, p.y);
    EXPECT_EQ(p.segment, s->SelectedSegment()) << p.x << "," << p.y;
    EXPECT_EQ(p.part, s->HeldPart()) << p.x << "," << p.y;
    d.Release(p.x, p.y);
  }
  // The middle of the second segment dragged up and 10 px right; its
  // height stops 16 px below the top.
  d.Press(170, 64);
  d.Move(180, 0);
  d.Release(180, 0);
  EXPECT_FLOAT_EQ(160.0f / 512, s->Segments()[1].left);
  EXPECT_FLOAT_EQ(8.0f / 128, s->Segments()[1].top);
  EXPECT_FLOAT_EQ(24.0f / 128, s->Segments()[1].bottom);
  // The right edge of the first stops at the second's left edge.
  d.Press(44, 64);
  d.Move(300, 64);
  d.Release(300, 64);
  EXPECT_FLOAT_EQ(160.0f / 512, s->Segments()[0].right);
  EXPECT_TRUE(s->IsChanged());
  // Yes: one eased change over the dragged segment, peaking at 0.75
  // (7.5x); the segments left on the 1x line write nothing.
  d.Button(CViewItemVideoSpd::kButtonYes);
  ASSERT_EQ(1, vb.curveWrites);
  ASSERT_EQ(5u, vb.curve.size());
  EXPECT_FLOAT_EQ(0.0f, vb.curve[0].x);
  EXPECT_FLOAT_EQ(160.0f / 512, vb.curve[1].x);
  EXPECT_EQ(0, vb.curve[1].active);
  EXPECT_FLOAT_EQ(184.0f / 512, vb.curve[2].x);
  EXPECT_FLOAT_EQ(0.75f, vb.curve[2].y);
  EXPECT_EQ(1, vb.curve[2].active);
  EXPECT_FLOAT_EQ(208.0f / 512, vb.curve[3].x);
  EXPECT_FLOAT_EQ(1.0f, vb.curve[4].x);
  EXPECT_FALSE(s->IsChanged());
  av_frame_free(&frame);
}

TEST(LineSegments, PointsSkipSegmentsOnTheLineAndOverlaps) {
  std::vector<RECTF> list = {RECTF(0.1f, 0.4375f, 0.2f, 0.5625f),   // on the 1x line
                             RECTF(0.3f, 0.75f, 0.4f, 0.875f),      // low: 0.25x
                             RECTF(0.35f, 0.0625f, 0.5f, 0.1875f),  // overlaps the one before
                             RECTF(0.6f, 0.0f, 0.7f, 0.125f)};      // high, clamped to 0.9
  std::vector<qorPoint> p = CViewItemVideoSpd::SegmentPoints(list);
  ASSERT_EQ(8u, p.size());
  EXPECT_FLOAT_EQ(0.35f, p[2].x);
  EXPECT_FLOAT_EQ(-0.625f, p[2].y);
  EXPECT_FLOAT_EQ(0.65f, p[5].x);
  EXPECT_FLOAT_EQ(0.875f, p[5].y);
  EXPECT_EQ(0, p[7].active);
  // No segment: the two end points only.
  EXPECT_EQ(2u, CViewItemVideoSpd::SegmentPoints({}).size());
}

// A root that records the message boxes asked of it.
class StatusRoot : public CViewEvent {
 public:
  int32_t ShowMessage(const char* title, const char* text, int32_t mode, CViewBase* owner) override {
    shown.push_back({title ? title : "", text ? text : "", mode, owner});
    return 0;
  }
  struct Box {
    std::string title, text;
    int32_t mode;
    CViewBase* owner;
  };
  std::vector<Box> shown;
};

TEST_F(VideoViewTest, UpendButtonTurnsReversePlaybackOnAndOff) {
  StatusRoot root;
  inst->rootView = &root;
  FakeItem* clip = vb.Put(1, 1, 0, 10000);
  vb.extra[clip].speedMode = 1;
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  AVFrame* frame = FrameCreate(512, 230, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, frame);
  StripDriver d{v->GetSpeedStrip(), frame};
  CViewItemVideoSpd* s = d.s;
  d.Draw();
  // On without a reversed copy: the engine makes one, its progress shows in
  // the status box owned by the strip.
  d.Button(CViewItemVideoSpd::kButtonUpend);
  ASSERT_EQ(std::vector<int32_t>({1}), vb.upends);
  ASSERT_EQ(1u, root.shown.size());
  EXPECT_EQ("speedConvert", root.shown[0].title);
  EXPECT_EQ("status", root.shown[0].text);
  EXPECT_EQ(CViewMsgBox::kModeProgress, root.shown[0].mode);
  EXPECT_EQ(s, root.shown[0].owner);
  // Cancelling the box turns it off again.
  s->OnChildNotify(nullptr, CViewMsgBox::kNotifyAnswer, CViewMsgBox::kIdNo, CViewMsgBox::kModeProgress);
  EXPECT_EQ(std::vector<int32_t>({1, 0}), vb.upends);
  EXPECT_EQ(0, s->GetReverse());
  // With a copy made already no box; a second press turns it off.
  vb.extra[clip].upendPath = "/tmp/reversed.mp4";
  d.Button(CViewItemVideoSpd::kButtonUpend);
  d.Button(CViewItemVideoSpd::kButtonUpend);
  EXPECT_EQ(std::vector<int32_t>({1, 0, 1, 0}), vb.upends);
  EXPECT_EQ(1u, root.shown.size());
  // An answer with no box of the strip's own changes nothing.
  s->OnChildNotify(nullptr, CViewMsgBox::kNotifyAnswer, CViewMsgBox::kIdClose, 3);
  EXPECT_EQ(4u, vb.upends.size());
  av_frame_free(&frame);
  inst->rootView = nullptr;
}

TEST_F(VideoViewTest, VideoBarButtonsToggleTheSpeedStripAndTheBands) {
  FakeItem* clip = vb.Put(1, 1, 0, 10000);
  vb.Attach(clip, 4, 0, 2000);
  vb.extra[clip].showItems = 1;
  FakeItem* still = vb.Put(1, 1, 12000, 5000);
  vb.extra[still].mediaDur = 0x7FFFFFFFLL + 5;
  Sync();
  CViewItemVideo* v = VideoOf(clip);
  ASSERT_NE(nullptr, v);
  CViewBase* bar = v->CreateVideoBar();
  ASSERT_NE(nullptr, bar);
  EXPECT_EQ(bar, v->CreateVideoBar());
  EXPECT_EQ(150, bar->GetWidth());
  EXPECT_EQ(36, bar->GetHeight());
  auto button = [&](int32_t id) {
    CViewBase* b = static_cast<CViewBase*>(bar->FindById(id));
    EXPECT_NE(nullptr, b) << std::hex << id;
    return b;
  };
  CViewBase* sound = button(CViewItemVideo::kBarSound);
  CViewBase* items = button(CViewItemVideo::kBarShowItems);
  CViewBase* speed = button(CViewItemVideo::kBarSpeedStrip);
  ASSERT_TRUE(sound && items && speed);
  EXPECT_FALSE(sound->IsShow());
  EXPECT_TRUE(speed->IsShow());
  // The buttons report to the bar, the bar to the clip's view.
  EXPECT_EQ(bar, speed->GetParent());
  auto release = [&](CViewBase* b) { return bar->OnChildEvent(b, kMouseLUp); };
  EXPECT_EQ(112, v->GetRowHeight());
  // Only releases count.
  bar->OnChildEvent(speed, kMouseLDown);
  EXPECT_EQ(nullptr, v->GetSpeedStrip());
  ASSERT_EQ(0, release(speed));
  ASSERT_NE(nullptr, v->GetSpeedStrip());
  EXPECT_EQ(112 + 158, v->GetRowHeight());
  EXPECT_EQ(112 + 158, v->GetTrack()->GetRect().bottom - v->GetTrack()->GetRect().top);
  // The bands hide for this view; the engine's value stays.
  ASSERT_EQ(0, release(items));
  EXPECT_TRUE(v->ChildrenHidden());
  EXPECT_EQ(72 + 158, v->GetRowHeight());
  EXPECT_EQ(1, vb.extra[clip].showItems);
  ASSERT_EQ(0, release(speed));
  EXPECT_EQ(72, v->GetRowHeight());
  EXPECT_EQ(0, release(sound));
  // A still picture gets no speed strip from the bar either.
  CViewItemVideo* p = VideoOf(still);
  ASSERT_NE(nullptr, p);
  ASSERT_NE(nullptr, p->CreateVideoBar());
  CViewBase* stillBar = p->GetVideoBar();
  EXPECT_NE(0, stillBar->OnChildEvent(static_cast<CViewBase*>(stillBar->FindById(CViewItemVideo::kBarSpeedStrip)),
                                      kMouseLUp));
  EXPECT_EQ(nullptr, p->GetSpeedStrip());
}

TEST(VideoInfo, StartReadsMinutesModuloSixty) {
  char text[256];
  CViewItemVideo::FormatInfo(text, sizeof(text), "clip", 1920, 1080, 3723456, 7384000);
  EXPECT_STREQ("clip | 1920 X 1080 | 01:02:03-456 | 02:03:04", text);
}

}  // namespace
