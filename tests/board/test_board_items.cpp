// Item views against a recording double of the engine bridge: edge drags of
// each kind (clamps, refusals, transitions by twice the delta, content
// shift), snapping of moves within 12 pixels, repeat segments and their
// separators, the marker drop falling back to the mask, waveform gains and
// the wave start, transitions' look, hit zones, names from drafts and the
// refused divisors.
#include <climits>
#include <cstring>
#include <map>

#include "board/BoardTestUtil.h"
#include "board/ViewItemAudio.h"
#include "board/ViewItemKinds.h"
#include "board/ViewItemShape.h"
#include "board/ViewItemSubtt.h"
#include "board/ViewItemSwitch.h"
#include "board/ViewItemVideo.h"
#include "core/FrameDraw.h"
#include "core/SubttEdit.h"
#include "movie/MediaAudio.h"
#include "support/TempDir.h"
#include "view/ViewMenu.h"

using namespace board_test;
using namespace qor;

namespace {

// What the plain double does not model: media lengths, repeats, key lists,
// masks, transition flags, volume, fades and wave blocks.
struct Extra {
  int64_t mediaLength = 0;
  int32_t repeatCount = 0;
  double repeatFactor = 1.0;
  void* mask = nullptr;
  int32_t overlap = 0;
  float volume = 0;
  int32_t fadeIn = 0, fadeOut = 0;
  void* waves = nullptr;
  bool refuseKeyMove = false;
  void* next = nullptr;
  int32_t group = 0;
  CObjectList<qorSubttText>* sentences = nullptr;
  void* parent = nullptr;
  std::vector<FakeItem*> shapes;
};

class ItemBridge : public RecordingBridge {
 public:
  std::map<void*, Extra> extra;
  std::vector<qorSentenceTime> sentenceTimes;
  std::vector<int32_t> sentenceDeletes;
  bool refuseSentences = false;
  std::vector<std::string> presetPaths;

  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t arg, void* ptr, bool notify) override {
    Extra& x = extra[item];
    FakeItem* i = static_cast<FakeItem*>(item);
    switch (id) {
      case QOR_PARAM_REPEAT:
        Record("SetParam", id, value, arg, item);
        x.repeatCount = value;
        if (ptr) x.repeatFactor = *static_cast<double*>(ptr);
        return 0;
      case QOR_PARAM_MERGE_SELECTED: {
        Record("SetParam", id, value, arg, item);
        if (value < 1 || !i) return (int32_t)0x80100001;
        // Merge the track's selected clips into a new group item.
        std::vector<FakeItem*> picked;
        for (FakeItem* t : i->track->items)
          if (t->selected && (t->type == 1 || t->type == 7)) picked.push_back(t);
        if (picked.size() < 2) return (int32_t)0x80100001;
        FakeItem* g = Put(i->track->id, 1, picked.front()->pos, picked.back()->end - picked.front()->pos, "group");
        extra[g].group = 1;
        for (FakeItem* t : picked) DeleteItem(t);
        return 0;
      }
      case QOR_PARAM_SENTENCE_TIMES:
      case QOR_PARAM_SENTENCE_DELETE: {
        // Sentence edits arrive as one request each; the double keeps them.
        Record("SetParam", id, value, arg, item);
        const auto* e = static_cast<const qorSentenceEdit*>(ptr);
        if (!e || refuseSentences) return (int32_t)0x80100001;
        if (id == QOR_PARAM_SENTENCE_TIMES)
          sentenceTimes.assign(e->times, e->times + e->count);
        else
          sentenceDeletes.assign(e->indexes, e->indexes + e->count);
        return 0;
      }
      case QOR_PARAM_SAVE_PRESET:
        Record("SetParam", id, value, arg, item);
        presetPaths.push_back(ptr ? static_cast<const char*>(ptr) : "");
        return 0;
      case QOR_KEYS_MOVE:
        Record("SetParam", id, value, arg, item);
        return x.refuseKeyMove ? (int32_t)0x80100001 : 0;
      case QOR_TIME_MEDIA_RANGE:
        Record("SetParam", id, value, arg, item);
        if (i) {
          i->in = arg;
          i->out = arg + value;
        }
        return 0;
      default:
        return RecordingBridge::SetParam(item, id, value, arg, ptr, notify);
    }
  }
  int32_t GetParam(void* item, int32_t id, int32_t* outInt, int64_t* outI64, void* ptr) override {
    auto it = extra.find(item);
    const Extra x = it != extra.end() ? it->second : Extra();
    FakeItem* i = static_cast<FakeItem*>(item);
    switch (id) {
      case QOR_PARAM_MEDIA_DUR:
        if (outI64) *outI64 = x.mediaLength > 0 ? x.mediaLength : (i ? i->out : 0);
        return 0;
      case QOR_PARAM_REPEAT:
        if (outInt) *outInt = x.repeatCount;
        if (ptr) *static_cast<double*>(ptr) = x.repeatFactor;
        return 0;
      case QOR_PARAM_MASK:
        if (ptr) *static_cast<void**>(ptr) = x.mask;
        return 0;
      case QOR_PARAM_SWITCH_FLAG:
        if (outInt) *outInt = x.overlap;
        return 0;
      case QOR_PARAM_VOLUME:
        if (ptr) static_cast<float*>(ptr)[0] = x.volume;
        return 0;
      case QOR_PARAM_FADE_IN:
        if (outInt) *outInt = x.fadeIn;
        return 0;
      case QOR_PARAM_FADE_OUT:
        if (outInt) *outInt = x.fadeOut;
        return 0;
      case QOR_PARAM_WAVE_DATA:
        if (!x.waves) return (int32_t)0x80100001;
        if (ptr) *static_cast<void**>(ptr) = x.waves;
        return 0;
      case QOR_PARAM_ITEM_NEXT:
        if (ptr) *static_cast<void**>(ptr) = x.next;
        return 0;
      case QOR_PARAM_SUBTT_LIST:
        if (!x.sentences) return (int32_t)0x80100008;
        if (ptr) *static_cast<void**>(ptr) = x.sentences;
        return 0;
      case QOR_PARAM_SHAPE_LIST: {
        auto* out = static_cast<std::vector<CShapeItem*>*>(ptr);
        for (FakeItem* sh : x.shapes)
          if (out && (!outI64 || (sh->pos <= *outI64 && *outI64 <= sh->end)))
            out->push_back(reinterpret_cast<CShapeItem*>(sh));
        return 0;
      }
      case QOR_FLAG_SELECTED:
        return i && i->selected ? 0 : (int32_t)0x80100008;
      case QOR_PARAM_PARENT:
        if (!x.parent) return (int32_t)0x80100001;
        if (ptr) *static_cast<void**>(ptr) = x.parent;
        return 0;
      case QOR_PARAM_IS_GROUP:
        if (outInt) *outInt = x.group;
        return 0;
      case QOR_PARAM_ITEM_PREV:
      case QOR_PARAM_FLAGS:
        if (ptr) *static_cast<void**>(ptr) = nullptr;
        return 0;
      default:
        return RecordingBridge::GetParam(item, id, outInt, outI64, ptr);
    }
  }
};

// Wave blocks of 100 ms holding one value everywhere (one value per 10
// samples at 48 kHz).
class Waves {
 public:
  Waves(int64_t lengthMs, float value) {
    for (int64_t s = 0; s < lengthMs; s += 100) {
      auto* w = new waveData;
      w->start = s;
      w->length = 100;
      w->count = 480;
      w->first = new float[480];
      w->second = new float[480];
      for (int k = 0; k < 480; ++k) w->first[k] = w->second[k] = value;
      list.AddTail(w);
    }
  }
  ~Waves() {
    while (waveData* w = list.RemoveHead()) {
      delete[] w->first;
      delete[] w->second;
      delete w;
    }
  }
  CObjectList<waveData> list;
};

class ItemTest : public BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    board->SetBridge(&ib);
    inst->frameDuration = 1000;  // a 1 ms frame grid keeps the times exact
    inst->playPos = 100000;      // far from the items under test
  }
  void Sync() {
    inst->SetState(CViewInst::kStateLoading);
    board->PaneClearTracks();
    movie->SyncWithEngine();
    inst->SetState(CViewInst::kStateEditing);
  }
  CViewItemBase* Selected(FakeItem* i) {
    CViewItemBase* v = movie->FindItemView(i);
    EXPECT_NE(nullptr, v);
    if (!v) return nullptr;
    v->SetSelected(true);
    inst->AddSelected(v);
    return v;
  }
  // One edge gesture: the press, the steps, the release.
  int32_t Drag(CViewItemBase* v, int32_t zone, std::initializer_list<int64_t> steps) {
    v->OnTrim(kMouseLDown, 0, zone, 0, 0);
    for (int64_t d : steps) v->OnTrim(kMouseMove, d, zone, 0, 0);
    return v->OnTrim(kMouseLUp, CViewItemBase::kEndStep, zone, 0, 0);
  }
  const Call* LastSet(int32_t id) { return ib.Last("SetParam", id); }

  ItemBridge ib;
};

TEST_F(ItemTest, ViewsOfEachKind) {
  struct Case {
    int32_t type;
    const char* name;
    int32_t rowHeight;
  } cases[] = {{1, "CViewItemVideo", 72},  {2, "CViewItemAudio", 48},  {3, "CViewItemImage", 32},
               {5, "CViewItemFilter", 32}, {6, "CViewItemEffect", 32}, {7, "CViewItemSwitch", 72},
               {8, "CViewItemColor", 32}};
  int32_t track = 0;
  for (const Case& c : cases) ib.Put(track++, c.type, 0, 1000);
  Sync();
  track = 0;
  for (const Case& c : cases) {
    FakeItem* i = ib.Track(track++)->items[0];
    CViewItemBase* v = movie->FindItemView(i);
    ASSERT_NE(nullptr, v) << c.type;
    EXPECT_STREQ(c.name, v->GetName()) << c.type;
    EXPECT_EQ(c.rowHeight, v->GetRowHeight()) << c.type;
  }
}

TEST_F(ItemTest, LeftEdgeDragsClampOrRefuseByKind) {
  struct Case {
    int32_t type;
    std::initializer_list<int64_t> steps;
    int64_t wantIn, wantOut, wantStart;
  } cases[] = {
      // A 1 s sound dragged 900 ms right stops its in point at out - 200
      // and moves its start only by the applied 800 ms.
      {2, {300, 900}, 800, 1000, 2800},
      {1, {900}, 800, 1000, 2800},
      // Dragged left past the media's start: the in point stops at 0.
      {2, {-500}, 0, 1000, 2000},
      // A colour item keeps its in point; its length shrinks; a step that
      // leaves less than 200 ms is refused and the last accepted one holds.
      {8, {500, 900}, 0, 500, 2500},
  };
  for (const Case& c : cases) {
    RecordingBridge::Sort(ib.Track(2));
    FakeItem* i = ib.Put(2, c.type, 2000, 1000);
    Sync();
    CViewItemBase* v = Selected(i);
    ASSERT_NE(nullptr, v);
    inst->adsorbPos = false;
    Drag(v, CViewItemBase::kHitStart, c.steps);
    EXPECT_EQ(c.wantIn, i->in) << c.type;
    EXPECT_EQ(c.wantOut, i->out) << c.type;
    EXPECT_EQ(c.wantStart, i->pos) << c.type;
    // The end writes the in point with the new start through the pointer.
    const Call* last = LastSet(QOR_TIME_MEDIA_POS);
    ASSERT_NE(nullptr, last);
    EXPECT_EQ(c.wantIn, last->b);
    ib.DeleteItem(i);
  }
}

TEST_F(ItemTest, RightEdgeOfAColourItemRefusesLessThan200Ms) {
  FakeItem* i = ib.Put(1, 8, 1000, 1000);
  Sync();
  CViewItemBase* v = Selected(i);
  inst->adsorbPos = false;
  v->OnTrim(kMouseLDown, 0, 6, 0, 0);
  EXPECT_EQ(0, v->OnTrim(kMouseMove, -500, 6, 0, 0));
  EXPECT_EQ(500, v->GetMediaOut());
  EXPECT_EQ((int32_t)0x80100001, v->OnTrim(kMouseMove, -900, 6, 0, 0));
  EXPECT_EQ(500, v->GetMediaOut());
  EXPECT_EQ(1, v->OnTrim(kMouseLUp, CViewItemBase::kEndStep, 6, 0, 0));
  EXPECT_EQ(500, i->out);
  EXPECT_EQ(1500, i->end);
}

TEST_F(ItemTest, TransitionEdgesChangeItsLengthByTwiceTheDelta) {
  struct Case {
    int32_t zone;
    int64_t d;
    int64_t wantLength, wantStart;
  } cases[] = {
      {6, 100, 1200, 4900},   // right edge out: grows both ways
      {6, -200, 600, 5200},   // right edge in: shrinks both ways
      {4, 100, 800, 5100},    // left edge in
      {4, -150, 1300, 4850},  // left edge out
  };
  for (const Case& c : cases) {
    FakeItem* i = ib.Put(3, 7, 5000, 1000);
    ib.extra[i].mediaLength = 5000;
    Sync();
    CViewItemBase* v = Selected(i);
    inst->adsorbPos = false;
    v->OnTrim(kMouseLDown, 0, c.zone, 0, 0);
    v->OnTrim(kMouseMove, c.d, c.zone, 0, 0);
    EXPECT_EQ(c.wantLength, v->GetMovieDuration()) << c.zone << " " << c.d;
    EXPECT_EQ(c.wantStart, v->GetPosition()) << c.zone << " " << c.d;
    v->OnTrim(kMouseLUp, CViewItemBase::kEndStep, c.zone, 0, 0);
    EXPECT_EQ(c.wantLength, i->out - i->in);
    // The left edge writes the start; the right edge leaves the re-centring
    // on the cut to the engine's track.
    if (c.zone == 4) {
      EXPECT_EQ(c.wantStart, i->pos);
    }
    ib.DeleteItem(i);
  }
}

TEST_F(ItemTest, ContentShiftStopsAtTheMediaEnds) {
  struct Case {
    int64_t d, wantIn, wantOut;
  } cases[] = {{-9000, 7000, 10000}, {9000, 0, 3000}, {-1000, 3000, 6000}, {500, 1500, 4500}};
  for (const Case& c : cases) {
    FakeItem* i = ib.Put(1, 1, 1000, 3000);
    i->in = 2000;
    i->out = 5000;
    ib.extra[i].mediaLength = 10000;
    Sync();
    CViewItemBase* v = Selected(i);
    Drag(v, CViewItemBase::kHitShift, {c.d});
    EXPECT_EQ(c.wantIn, i->in) << c.d;
    EXPECT_EQ(c.wantOut, i->out) << c.d;
    EXPECT_EQ(1000, i->pos) << c.d;
    ib.DeleteItem(i);
  }
}

TEST_F(ItemTest, MovesSnapWithinTwelvePixels) {
  // Row 1: an item ending at 1000; row 2: the moved 1 s item from 3000.
  ib.Put(1, 1, 0, 1000);
  FakeItem* b = ib.Put(2, 1, 3000, 1000);
  inst->playPos = 8000;
  struct Case {
    int32_t dx;  // pixels at 10 ms per pixel
    int64_t wantStart;
  } cases[] = {
      {-188, 1000},  // start at 1120: 12 px from the other end, snaps
      {-187, 1130},  // 13 px away: no snap
      {-212, 1000},  // start at 880: 12 px the other side
      {390, 7000},   // end at 7900: within 12 px of the play head, the end snaps
      {-400, 0},     // never before 0
  };
  for (const Case& c : cases) {
    Sync();
    CViewItemBase* v = Selected(b);
    inst->adsorbPos = true;
    v->OnMove(nullptr, 0, c.dx, 0);
    EXPECT_EQ(c.wantStart, v->GetPosition()) << c.dx;
    v->OnMove(nullptr, 0, (int32_t)CViewItemBase::kEndStep, 0);
    EXPECT_EQ(3000, b->pos) << "a row item's move writes on the drop only";
  }
}

TEST_F(ItemTest, RepeatedItemPaintsSegmentsWithSeparators) {
  FakeItem* i = ib.Put(1, 3, 0, 2000);
  ib.extra[i].repeatCount = 3;
  ib.extra[i].repeatFactor = 3.0;
  Sync();
  CViewItemBase* v = movie->FindItemView(i);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(6000, v->GetMovieDuration());
  CViewBoardTrack* row = movie->FindTrackExact(1);
  row->SetDirty(true);
  row->DrawRowTo(nullptr, 0, 0);
  const auto& seg = v->PaintedSegments();
  ASSERT_EQ(3u, seg.size());
  const int32_t x0 = v->GetBodyX();
  EXPECT_EQ(3, x0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(x0 + 200 * k, seg[k].x);
    EXPECT_EQ(200, seg[k].width);
    EXPECT_EQ(k, seg[k].index);
  }
  AVFrame* bmp = row->GetBitmap();
  ASSERT_NE(nullptr, bmp);
  auto px = [bmp](int32_t x, int32_t y) {
    return reinterpret_cast<uint32_t*>(bmp->data[0] + (size_t)y * bmp->linesize[0])[x];
  };
  const int32_t mid = bmp->height / 2;
  EXPECT_EQ(0xFFFFFFFFu, px(x0 + 200, mid));
  EXPECT_EQ(0xFFFFFFFFu, px(x0 + 400, mid));
  EXPECT_NE(0xFFFFFFFFu, px(x0 + 300, mid));
  EXPECT_NE(0xFFFFFFFFu, px(x0 + 199, mid));
}

TEST_F(ItemTest, RepeatTrimRefusesAVanishingLengthOrZeroDivisor) {
  FakeItem* i = ib.Put(1, 3, 0, 2000);
  ib.extra[i].repeatCount = 2;
  ib.extra[i].repeatFactor = 2.0;
  Sync();
  CViewItemBase* v = Selected(i);
  inst->adsorbPos = false;
  v->OnTrim(kMouseLDown, 0, 6, 0, 0);
  EXPECT_EQ(0, v->OnTrim(kMouseMove, 1000, 6, 0, 0));
  EXPECT_DOUBLE_EQ(2.5, v->GetRepeatFactor());
  EXPECT_EQ((int32_t)0x80100001, v->OnTrim(kMouseMove, -4000, 6, 0, 0));
  EXPECT_DOUBLE_EQ(2.5, v->GetRepeatFactor());
  v->OnTrim(kMouseLUp, CViewItemBase::kEndStep, 6, 0, 0);
  EXPECT_DOUBLE_EQ(2.5, ib.extra[i].repeatFactor);
  // A media duration of 0 cannot divide: refused, nothing written.
  i->out = i->in;
  v->Refresh(nullptr);
  const int32_t writes = ib.Count("SetParam", QOR_PARAM_REPEAT);
  v->OnTrim(kMouseLDown, 0, 6, 0, 0);
  EXPECT_EQ((int32_t)0x80100001, v->OnTrim(kMouseMove, 500, 6, 0, 0));
  EXPECT_EQ(writes, ib.Count("SetParam", QOR_PARAM_REPEAT));
}

TEST_F(ItemTest, MarkerDropFallsBackToTheMaskLists) {
  FakeItem* i = ib.Put(1, 1, 0, 5000);
  FakeItem* mask = ib.Put(20, 100, 0, 5000);
  ib.extra[i].mask = mask;
  ib.extra[i].refuseKeyMove = true;
  Sync();
  CViewItemBase* v = Selected(i);
  EXPECT_EQ((int32_t)0x80100008, v->DragMarker(0));
  v->DragMarker(300);
  v->DragMarker(CViewItemBase::kEndStep);
  ASSERT_EQ(2, ib.Count("SetParam", QOR_KEYS_MOVE));
  EXPECT_EQ(mask, ib.Last("SetParam", QOR_KEYS_MOVE)->ptr);
  EXPECT_EQ(300, ib.Last("SetParam", QOR_KEYS_MOVE)->b);
  // Without a refusal the item's own list takes it.
  ib.extra[i].refuseKeyMove = false;
  v->DragMarker(100);
  v->DragMarker(CViewItemBase::kEndStep);
  EXPECT_EQ(i, ib.Last("SetParam", QOR_KEYS_MOVE)->ptr);
  // An unselected view refuses.
  v->SetSelected(false);
  EXPECT_EQ((int32_t)0x80100008, v->DragMarker(100));
}

TEST_F(ItemTest, WaveformGainsFollowThePeak) {
  EXPECT_DOUBLE_EQ(8.0, CViewItemAudio::GainForPeak(0.05));
  EXPECT_DOUBLE_EQ(1.8, CViewItemAudio::GainForPeak(0.5));
  EXPECT_NEAR(2.4, CViewItemAudio::GainForPeak(0.2), 1e-12);
  EXPECT_EQ(0.0, CViewItemAudio::GainForPeak(0.005));
  struct Case {
    float value, volume;
    int32_t wantBar;
  } cases[] = {
      {0.05f, 0, 19},  // quiet: 0.05 x 8 x 48
      {0.5f, 0, 43},   // loud: 0.5 x 1.8 x 48
      {0.5f, -60, 0},  // volume -60: flat
      {0.005f, 0, 0},  // below the smallest peak: empty
  };
  for (const Case& c : cases) {
    Waves waves(5000, c.value);
    FakeItem* i = ib.Put(4, 2, 0, 3000);
    ib.extra[i].waves = &waves.list;
    ib.extra[i].volume = c.volume;
    Sync();
    auto* v = dynamic_cast<CViewItemAudio*>(movie->FindItemView(i));
    ASSERT_NE(nullptr, v);
    AVFrame* target = FrameCreate(300, 48, AV_PIX_FMT_RGBA, 32);
    v->ResetThumbnails();
    ASSERT_EQ(0, v->BuildWaveform(target, 44, 0));
    AVFrame* w = v->GetWavePicture();
    ASSERT_NE(nullptr, w);
    int32_t bar = 0;
    for (int32_t y = 0; y < w->height; ++y)
      bar += reinterpret_cast<uint32_t*>(w->data[0] + (size_t)y * w->linesize[0])[150] != 0 ? 1 : 0;
    EXPECT_EQ(c.wantBar, bar) << c.value << " " << c.volume;
    ViewFreeFrame(&target);
    ib.DeleteItem(i);
    Sync();
  }
}

TEST_F(ItemTest, WaveStartsBehindTheVisibleStart) {
  Waves waves(10000, 0.3f);
  FakeItem* i = ib.Put(4, 2, 0, 3000);
  ib.extra[i].waves = &waves.list;
  Sync();
  auto* v = dynamic_cast<CViewItemAudio*>(movie->FindItemView(i));
  ASSERT_NE(nullptr, v);
  // An item whose start lies 5 s before the visible start, 3 s of media
  // repeated: the wave begins 2300 ms into the media.
  ib.extra[i].repeatCount = 3;
  ib.extra[i].repeatFactor = 3.0;
  inst->viewStart = 5000;
  inst->viewEnd = 5000 + (int64_t)(10.0 * inst->boardWidth);
  CViewBoardTrack* row = movie->FindTrackExact(4);
  row->SetDirty(true);
  row->DrawRowTo(nullptr, 0, 0);
  ASSERT_FALSE(v->PaintedSegments().empty());
  // The last segment painted reads from 300 ms after the in point.
  EXPECT_EQ(300, v->GetWaveStart());
  AVFrame* bmp = FrameCreate(100, 48, AV_PIX_FMT_RGBA, 32);
  // Painted as the first segment, the wave starts at 5000 % 3000 + 300.
  ib.extra[i].repeatCount = 0;
  ib.extra[i].repeatFactor = 1.0;
  v->Refresh(nullptr);
  v->DrawBody(bmp);
  EXPECT_EQ(2300, v->GetWaveStart());
  ViewFreeFrame(&bmp);
}

TEST_F(ItemTest, FadeInShadesItsColumns) {
  Waves waves(10000, 0.5f);
  FakeItem* i = ib.Put(4, 2, 1000, 5000);
  ib.extra[i].waves = &waves.list;
  ib.extra[i].fadeIn = 2;
  Sync();
  auto* v = dynamic_cast<CViewItemAudio*>(movie->FindItemView(i));
  AVFrame* bmp = FrameCreate(400, 48, AV_PIX_FMT_RGBA, 32);
  FrameFillRect(bmp, CViewBoardTrack::kColorNormal, nullptr);
  v->DrawBody(bmp);
  auto px = [bmp](int32_t x, int32_t y) {
    return reinterpret_cast<uint32_t*>(bmp->data[0] + (size_t)y * bmp->linesize[0])[x];
  };
  // The wave fills the band's bottom; inside the ramp the body colour
  // covers it down to the ramp's line, past 200 columns the wave shows.
  const uint32_t body = v->GetBodyColor();
  EXPECT_EQ(body, px(20, 30));
  EXPECT_NE(body, px(250, 30));
  EXPECT_NE(body, px(199, 38));
  ViewFreeFrame(&bmp);
}

TEST_F(ItemTest, TransitionBandOutlinesAndFrame) {
  for (int32_t overlap : {0, 1}) {
    FakeItem* i = ib.Put(5, 7, 1000, 1000);
    ib.extra[i].overlap = overlap;
    Sync();
    auto* v = dynamic_cast<CViewItemSwitch*>(movie->FindItemView(i));
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(overlap, v->GetOverlap());
    AVFrame* f = FrameCreate(100, 72, AV_PIX_FMT_RGBA, 32);
    // Bytes of 0x80 and above saturate, 0x7F doubles to 0xFE.
    FrameFillRect(f, 0xFF807F10, nullptr);
    v->DrawBody(f);
    auto px = [f](int32_t x, int32_t y) {
      return reinterpret_cast<uint32_t*>(f->data[0] + (size_t)y * f->linesize[0])[x];
    };
    EXPECT_EQ(0xFFFFFE20u, px(10, 72 - 30));
    EXPECT_EQ(0xFF807F10u, px(10, 5));
    // The middle column: a divider only with two outlines.
    const bool divider = px(50, 72 - 30) == 0xFFFFFFFFu || px(49, 72 - 30) == 0xFFFFFFFFu;
    EXPECT_EQ(overlap == 0, divider) << overlap;
    ViewFreeFrame(&f);
    ib.DeleteItem(i);
  }
}

TEST_F(ItemTest, HitZonesAndCanvasTriangles) {
  FakeItem* i = ib.Put(1, 1, 1000, 2000);
  Sync();
  CViewItemBase* v = movie->FindItemView(i);
  v->UpdateBody();
  const int32_t left = v->GetBodyX(), right = left + v->GetBodyWidth();
  // Unselected: always the body, also on its edges.
  EXPECT_EQ(3, v->HitZone(left, 10));
  EXPECT_EQ(3, v->HitZone(right, 10));
  v->SetSelected(true);
  EXPECT_EQ(4, v->HitZone(left, 10));
  EXPECT_EQ(6, v->HitZone(right - 3, 10));
  EXPECT_EQ(3, v->HitZone(left + 50, 10));
  inst->controlDown = true;
  EXPECT_EQ(5, v->HitZone(left + 50, 10));
  inst->controlDown = false;
  const float tri[6] = {0, 0, 1, 0, 0, 1};
  EXPECT_TRUE(CViewItemBase::PointInTriangle(0.5f, 0.5f, tri));  // on the diagonal
  EXPECT_TRUE(CViewItemBase::PointInTriangle(0.2f, 0.2f, tri));
  EXPECT_FALSE(CViewItemBase::PointInTriangle(0.6f, 0.6f, tri));
}

TEST_F(ItemTest, LongNamesFromADraftAreCutOnACharacter) {
  std::string name;
  for (int k = 0; k < 400; ++k) name += "\xE5\xAD\x97";  // three bytes each
  FakeItem* i = ib.Put(1, 3, 0, 2000, "x");
  i->name = name;
  Sync();
  CViewItemBase* v = movie->FindItemView(i);
  const char* got = v->GetItemName();
  const size_t n = strlen(got);
  EXPECT_LT(n, (size_t)CViewItemBase::kNameCapacity);
  EXPECT_EQ(0u, n % 3);
  EXPECT_EQ(0, memcmp(got, name.data(), n));
  // Painting with it stays inside the row.
  CViewBoardTrack* row = movie->FindTrackExact(1);
  row->SetDirty(true);
  EXPECT_EQ(0, row->DrawRowTo(nullptr, 0, 0) == kErrArg ? 0 : 1);
}

TEST_F(ItemTest, NudgeMovesEverySelectedItem) {
  FakeItem* a = ib.Put(1, 1, 1000, 1000);
  FakeItem* b = ib.Put(2, 2, 5000, 1000);
  FakeItem* c = ib.Put(3, 2, 7000, 1000);
  Sync();
  Selected(a);
  Selected(b);
  EXPECT_EQ(0, BoardShiftSelected(movie, 40));
  EXPECT_EQ(1040, a->pos);
  EXPECT_EQ(5040, b->pos);
  EXPECT_EQ(7000, c->pos);
  const size_t calls = ib.calls.size();
  EXPECT_EQ(0, BoardShiftSelected(movie, 0));
  EXPECT_EQ(0, BoardShiftSelected(nullptr, 40));
  EXPECT_EQ(calls, ib.calls.size());
}

TEST_F(ItemTest, EffectLeftEdgeKeepsItsEndAndUnselectedRefuses) {
  FakeItem* i = ib.Put(1, 6, 1000, 2000);
  Sync();
  CViewItemBase* v = movie->FindItemView(i);
  inst->adsorbPos = false;
  EXPECT_EQ((int32_t)0x80100008, v->OnTrim(kMouseMove, 100, 6));
  v->SetSelected(true);
  v->OnTrim(kMouseLDown, 0, 4, 0, 0);
  v->OnTrim(kMouseMove, 500, 4, 0, 0);
  v->OnTrim(kMouseLUp, CViewItemBase::kEndStep, 4, 0, 0);
  EXPECT_EQ(1500, i->pos);
  EXPECT_EQ(3000, i->end);
}

}  // namespace

namespace {

// One row of each kind drawn headless, compared with a small kept picture
// (decoded by the ffmpeg tool) within a tolerance. VELMO_UPDATE_GOLDEN=1
// writes the picture anew into the source tree.
TEST_F(ItemTest, OneRowPerKindMatchesTheKeptPicture) {
  const int32_t kinds[] = {1, 2, 3, 5, 6, 7, 8};
  int32_t track = 0;
  for (int32_t type : kinds) {
    FakeItem* i = ib.Put(track, type, 300 + 100 * track, 1500);
    if (type == 2) ib.extra[i].fadeIn = 1;
    ++track;
  }
  Waves waves(5000, 0.2f);
  ib.extra[ib.Track(1)->items[0]].waves = &waves.list;
  ib.extra[ib.Track(5)->items[0]].overlap = 0;
  Sync();
  Selected(ib.Track(2)->items[0]);
  const int32_t W = 320;
  std::vector<uint8_t> rgb;
  int32_t H = 0;
  for (int32_t t = 0; t < track; ++t) {
    CViewBoardTrack* row = movie->FindTrackExact(t);
    ASSERT_NE(nullptr, row);
    row->SetDirty(true);
    row->DrawRowTo(nullptr, 0, 0);
    AVFrame* b = row->GetBitmap();
    ASSERT_NE(nullptr, b);
    ASSERT_GE(b->width, W);
    for (int32_t y = 0; y < b->height; ++y, ++H)
      for (int32_t x = 0; x < W; ++x) {
        const uint8_t* p = b->data[0] + (size_t)y * b->linesize[0] + x * 4;
        rgb.insert(rgb.end(), {p[0], p[1], p[2]});
      }
  }
  const std::string dir =
      std::string(getenv("VELMO_SOURCE_DIR") ? getenv("VELMO_SOURCE_DIR") : ".") + "/tests/board/golden/";
  const std::string golden = dir + "item_rows.png";
  const std::string ppm = env.tmp.path() + "rows.ppm";
  FILE* f = fopen(ppm.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fprintf(f, "P6\n%d %d\n255\n", W, H);
  fwrite(rgb.data(), 1, rgb.size(), f);
  fclose(f);
  if (getenv("VELMO_UPDATE_GOLDEN")) {
    const std::string cmd = "ffmpeg -v error -y -i '" + ppm + "' -pix_fmt rgb24 '" + golden + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
  }
  const std::string raw = env.tmp.path() + "golden.raw";
  const std::string cmd = "ffmpeg -v error -y -i '" + golden + "' -f rawvideo -pix_fmt rgb24 '" + raw + "'";
  ASSERT_EQ(0, std::system(cmd.c_str())) << "no kept picture " << golden;
  std::vector<uint8_t> want(rgb.size());
  f = fopen(raw.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  const size_t got = fread(want.data(), 1, want.size(), f);
  fclose(f);
  ASSERT_EQ(rgb.size(), got) << "the kept picture has another size";
  size_t off = 0;
  for (size_t k = 0; k < rgb.size(); k += 3) {
    bool far = false;
    for (int c = 0; c < 3; ++c) far = far || std::abs((int)rgb[k + c] - (int)want[k + c]) > 24;
    off += far ? 1 : 0;
  }
  // Text is drawn by FreeType: a few glyph pixels may differ between builds.
  EXPECT_LE(off, rgb.size() / 3 / 50) << "pixels off: " << off;
}

}  // namespace

namespace {

TEST_F(ItemTest, MenusByKindSelectionAndWidth) {
  struct Case {
    int32_t type;
    int32_t group;
    const char* file;
  } cases[] = {
      {1, 0, "qorMenu_ItemVideo.json"},  {1, 1, "qorMenu_ItemGroup.json"}, {2, 0, "qorMenu_ItemAudio.json"},
      {7, 0, "qorMenu_ItemDelete.json"}, {4, 0, "qorMenu_ItemSubtt.json"}, {3, 0, "qorMenu_ItemBase.json"},
      {8, 0, "qorMenu_ItemBase.json"},   {6, 0, "qorMenu_ItemBase.json"},
  };
  for (const Case& c : cases) {
    FakeItem* i = ib.Put(1, c.type, 0, 1000);
    ib.extra[i].group = c.group;
    Sync();
    auto* v = dynamic_cast<CViewItemEvent*>(movie->FindItemView(i));
    ASSERT_NE(nullptr, v) << c.type;
    EXPECT_NE(nullptr, strstr(v->ChooseMenuFile(), c.file)) << c.type << " " << v->ChooseMenuFile();
    ib.DeleteItem(i);
  }
  // With several items selected: the multiple-selection menu.
  FakeItem* a = ib.Put(1, 1, 0, 1000);
  FakeItem* b = ib.Put(2, 2, 0, 1000);
  Sync();
  Selected(a);
  Selected(b);
  auto* va = dynamic_cast<CViewItemEvent*>(movie->FindItemView(a));
  EXPECT_NE(nullptr, strstr(va->ChooseMenuFile(), "qorMenu_ItemMulti.json"));
}

TEST_F(ItemTest, NarrowVideoMenuDisablesSpeedAndRippleDeleteNextToANeighbour) {
  struct Case {
    int64_t length;  // at 10 ms per pixel
    bool neighbour;
    bool rippleEnabled;
  } cases[] = {{3000, true, false}, {3000, false, true}, {4000, true, true}};
  for (const Case& c : cases) {
    FakeItem* i = ib.Put(1, 1, 0, c.length);
    FakeItem* n = ib.Put(1, 1, c.length, 1000);
    ib.extra[i].next = c.neighbour ? n : nullptr;
    Sync();
    auto* v = dynamic_cast<CViewItemEvent*>(movie->FindItemView(i));
    ASSERT_NE(nullptr, v);
    v->UpdateBody();
    ASSERT_EQ(0, v->OnRButtonUp(v->GetBodyX() + 10, 30, 0, 0));
    CViewMenu* m = v->GetMenu();
    ASSERT_NE(nullptr, m);
    CViewBaseProp* ripple = m->FindById(CViewItemEvent::kMenuRippleDelete);
    ASSERT_NE(nullptr, ripple);
    EXPECT_EQ(c.rippleEnabled, ripple->IsEnable()) << c.length << " " << c.neighbour;
    EXPECT_TRUE(v->IsSelected());
    // Outside the body: no menu.
    EXPECT_EQ((int32_t)0x80100008, v->OnRButtonUp(v->GetBodyX() + v->GetBodyWidth() + 5, 30, 0, 0));
    EXPECT_EQ(nullptr, v->GetMenu());
    ib.DeleteItem(i);
    ib.DeleteItem(n);
  }
}

TEST_F(ItemTest, MenuCommandsReachTheBoard) {
  FakeItem* i = ib.Put(1, 1, 0, 4000);
  Sync();
  auto* v = dynamic_cast<CViewItemEvent*>(movie->FindItemView(i));
  inst->playPos = 1500;
  ASSERT_EQ(0, v->OnRButtonUp(v->GetBodyX() + 10, 30, 0, 0));
  ASSERT_NE(nullptr, v->GetMenu());
  v->OnChildNotify(v->GetMenu(), CViewMenu::kNotifyChosen, CViewItemEvent::kMenuSplit, 0);
  EXPECT_EQ(nullptr, v->GetMenu());
  EXPECT_EQ(1, ib.Count("SplitItem"));
  EXPECT_EQ(2u, ib.Track(1)->items.size());
  // A report from something else than its menu changes nothing.
  EXPECT_EQ(0, v->OnChildNotify(nullptr, CViewMenu::kNotifyChosen, CViewItemEvent::kMenuSplit, 0));
  EXPECT_EQ(1, ib.Count("SplitItem"));
}

}  // namespace

namespace {

class SubttTest : public ItemTest {
 protected:
  void SetUp() override {
    ItemTest::SetUp();
    for (auto [a, b] : {std::pair<int64_t, int64_t>{0, 1000}, {1500, 2500}, {3000, 4000}}) {
      auto* t = new qorSubttText();
      t->Text = "line";
      t->Start = a;
      t->End = b;
      list.AddTail(t);
    }
    item = ib.Put(1, 4, 2000, 5000);
    ib.extra[item].sentences = &list;
    Sync();
    view = dynamic_cast<CViewItemSubtt*>(movie->FindItemView(item));
    ASSERT_NE(nullptr, view);
    view->SetSelected(true);
  }
  void TearDown() override {
    ItemTest::TearDown();
    while (qorSubttText* t = list.RemoveHead()) delete t;
  }
  // A press and release on the sentence with the index (selects it).
  int32_t Click(int index) {
    const auto& s = view->Sentences()[index];
    view->UpdateBody();
    const int32_t x = view->GetBodyX() + 3 + (int32_t)((s.start + s.end) / 2 / 10);
    EXPECT_EQ(0, view->OnMouseEvent(kMouseLDown, x, 20, 1, 0));
    EXPECT_EQ(0, view->OnMouseEvent(kMouseLUp, x, 20, 1, 0));
    EXPECT_EQ(1, view->CountSelected());
    view->OnMouseEvent(kMouseLDown, x, 20, 1, 0);
    return x;
  }
  CObjectList<qorSubttText> list;
  FakeItem* item = nullptr;
  CViewItemSubtt* view = nullptr;
};

TEST_F(SubttTest, SentenceDragIsClampedAtZeroAndTheOutPoint) {
  ASSERT_EQ(3u, view->Sentences().size());
  struct Case {
    int index, dx;
    int64_t wantStart, wantEnd;
  } cases[] = {
      {0, -50, 0, 500},      // left of the item start: the start stays 0, the sentence shortens
      {2, 150, 4500, 5000},  // past the out point: the end stops there
      {1, 20, 1700, 2700},
  };
  for (const Case& c : cases) {
    const int32_t x = Click(c.index);
    ASSERT_TRUE(view->Sentences()[c.index].selected) << c.index;
    view->OnMove(nullptr, 0, c.dx, 0);
    EXPECT_EQ(c.wantStart, view->Sentences()[c.index].start) << c.index;
    EXPECT_EQ(c.wantEnd, view->Sentences()[c.index].end) << c.index;
    view->OnMove(nullptr, 0, (int32_t)CViewItemBase::kEndStep, 0);
    // One request to the engine thread; the engine's own list was not touched.
    ASSERT_EQ(1u, ib.sentenceTimes.size());
    EXPECT_EQ(c.index, ib.sentenceTimes[0].index);
    EXPECT_EQ(c.wantStart, ib.sentenceTimes[0].start);
    EXPECT_EQ(c.wantEnd, ib.sentenceTimes[0].end);
    EXPECT_EQ(item, ib.Last("SetParam", QOR_PARAM_SENTENCE_TIMES)->ptr);
    // The release ends the sentence drag.
    view->OnMouseEvent(kMouseLUp, x, 20, 1, 0);
  }
  EXPECT_EQ(0, list.GetHead()->Start);
  EXPECT_EQ(1000, list.GetHead()->End);
}

TEST_F(SubttTest, BoardRoutesASentenceDragToTheView) {
  Click(1);
  // Through the board: a press on the selected sentence's middle (item at
  // 2000 ms, sentence 1500-2500 ms), 20 pixels to the right, the release.
  const int32_t x = XOf(2000 + 2000), y = RowY(1);
  const int32_t before = ib.snapshots;
  ASSERT_EQ(0, board->OnLButtonDown(x, y, 1, 0));
  EXPECT_EQ(CViewItemSubtt::kZoneSentences, inst->boardGesture);
  board->OnMouseMove(x + 10, y, 1, 0);
  board->OnMouseMove(x + 20, y, 1, 0);
  EXPECT_EQ(1700, view->Sentences()[1].start);
  EXPECT_EQ(0, ib.Count("SetParam", QOR_PARAM_SENTENCE_TIMES)) << "steps write nothing";
  board->OnLButtonUp(x + 20, y, 1, 0);
  ASSERT_EQ(1, ib.Count("SetParam", QOR_PARAM_SENTENCE_TIMES));
  ASSERT_EQ(1u, ib.sentenceTimes.size());
  EXPECT_EQ(1, ib.sentenceTimes[0].index);
  EXPECT_EQ(1700, ib.sentenceTimes[0].start);
  EXPECT_EQ(2700, ib.sentenceTimes[0].end);
  EXPECT_EQ(before + 1, ib.snapshots) << "one undo step";
  EXPECT_EQ(CViewBoard::kModeNone, inst->boardGesture);
  EXPECT_EQ(2000, view->GetPosition()) << "the item itself stays";
  // A press and release without travel hands nothing over.
  board->OnLButtonDown(x + 20, y, 1, 0);
  board->OnLButtonUp(x + 20, y, 1, 0);
  EXPECT_EQ(before + 1, ib.snapshots);
}

TEST_F(SubttTest, BoardRoutesASentenceStretchAsOneUndoStep) {
  Click(1);
  // The right end of sentence 1 (timeline 4500 ms), 30 pixels to the right.
  const int32_t x = XOf(2000 + 2500) - 1, y = RowY(1);
  const int32_t before = ib.snapshots;
  ASSERT_EQ(0, board->OnLButtonDown(x, y, 1, 0));
  ASSERT_EQ(CViewItemBase::kHitEnd, inst->boardGesture);
  board->OnMouseMove(x + 30, y, 1, 0);
  board->OnLButtonUp(x + 30, y, 1, 0);
  ASSERT_EQ(1u, ib.sentenceTimes.size());
  EXPECT_EQ(1500, ib.sentenceTimes[0].start);
  EXPECT_EQ(2800, ib.sentenceTimes[0].end);
  EXPECT_EQ(before + 1, ib.snapshots);
}

TEST_F(SubttTest, StretchKeeps200MsAndStopsAtTheOutPoint) {
  Click(1);
  view->OnTrim(kMouseMove, 2000, CViewItemBase::kHitStart);
  EXPECT_EQ(2300, view->Sentences()[1].start);
  EXPECT_EQ(2500, view->Sentences()[1].end);
  view->OnTrim(kMouseMove, CViewItemBase::kEndStep, CViewItemBase::kHitStart);
  view->OnTrim(kMouseMove, 9000, CViewItemBase::kHitEnd);
  EXPECT_EQ(5000, view->Sentences()[1].end);
  view->OnTrim(kMouseMove, CViewItemBase::kEndStep, CViewItemBase::kHitEnd);
  // Two selected sentences: edges do nothing.
  view->Sentences()[0].selected = true;
  EXPECT_EQ((int32_t)0x80100008, view->OnTrim(kMouseMove, 100, CViewItemBase::kHitEnd));
}

TEST_F(SubttTest, DeleteGoesToTheEngineThreadAndKeepsTheItem) {
  view->Sentences()[0].selected = true;
  view->Sentences()[2].selected = true;
  ASSERT_TRUE(view->HasParts());
  EXPECT_EQ(0, view->DeleteSelectedParts());
  EXPECT_EQ((std::vector<int32_t>{0, 2}), ib.sentenceDeletes);
  EXPECT_EQ(1, ib.Count("SetParam", QOR_PARAM_SENTENCE_DELETE));
  EXPECT_EQ(1u, view->Sentences().size());
  EXPECT_EQ(3, list.GetCount());
  // An edit the engine refuses changes nothing.
  ib.refuseSentences = true;
  view->Sentences()[0].selected = true;
  EXPECT_NE(0, view->DeleteSelectedParts());
  EXPECT_EQ(1u, view->Sentences().size());
  EXPECT_EQ((int32_t)0x80100008, (view->Sentences()[0].selected = false, view->DeleteSelectedParts()));
}

}  // namespace

namespace {

TEST_F(ItemTest, GroupMergesTheRowsSelectedClipsThroughTheEngine) {
  FakeItem* a = ib.Put(1, 1, 0, 1000);
  FakeItem* b = ib.Put(1, 1, 1000, 1000);
  FakeItem* c = ib.Put(2, 2, 0, 1000);
  Sync();
  // One selected item: refused without an engine call.
  auto* va = dynamic_cast<CViewItemEvent*>(Selected(a));
  EXPECT_EQ((int32_t)0x80100008, va->Group());
  // A sound of another row in the selection: refused.
  Selected(c);
  EXPECT_EQ((int32_t)0x80100001, va->Group());
  EXPECT_EQ(0, ib.Count("SetParam", QOR_PARAM_MERGE_SELECTED));
  movie->DeselectAll();
  inst->ClearSelected();
  Selected(a);
  Selected(b);
  const int32_t before = ib.snapshots;
  EXPECT_EQ(0, va->Group());  // va is gone now: the row was made anew
  EXPECT_EQ(1, ib.Count("SetParam", QOR_PARAM_MERGE_SELECTED));
  EXPECT_EQ(before + 1, ib.snapshots);
  CViewBoardTrack* row = movie->FindTrackExact(1);
  ASSERT_EQ(1u, row->Items().size());
  EXPECT_EQ(2000, row->Items()[0]->GetMovieDuration());
  // Ungrouping an item that is not a group is refused.
  auto* vc = dynamic_cast<CViewItemEvent*>(movie->FindItemView(c));
  EXPECT_EQ((int32_t)0x80100001, vc->Ungroup());
}

}  // namespace

namespace {

TEST_F(ItemTest, AttachedItemsGetViewsInTheirClipsRowAndLoseThem) {
  ib.Put(1, 1, 0, 3000);
  FakeItem* clip = ib.Put(2, 1, 1000, 4000);
  Sync();
  CViewItemBase* video = movie->FindItemView(clip);
  ASSERT_NE(nullptr, video);
  ASSERT_NE(nullptr, video->AttachedViews());
  // Attached items live on no track of their own.
  auto attached = [&](int32_t type) {
    auto i = std::make_unique<FakeItem>();
    i->type = type;
    i->pos = 1500;
    i->end = 2500;
    i->out = 1000;
    i->name = "rider";
    ib.extra[i.get()].parent = clip;
    return i;
  };
  auto text = attached(4);
  auto sound = attached(2);
  EXPECT_EQ(0, BoardAddChildItem(movie, text.get()));
  EXPECT_EQ(0, BoardAddChildItem(movie, sound.get()));
  ASSERT_EQ(2u, video->AttachedViews()->size());
  CViewItemBase* tv = movie->FindItemView(text.get());
  ASSERT_NE(nullptr, dynamic_cast<CViewItemSubtt*>(tv));
  EXPECT_EQ(video, tv->GetParentVideo());
  EXPECT_EQ(video->GetTrack(), tv->GetTrack()) << "shown inside the clip's row";
  EXPECT_NE(nullptr, dynamic_cast<CViewItemAudio*>(movie->FindItemView(sound.get())));
  EXPECT_EQ(1, LastSet(QOR_PARAM_SHOW_ITEMS)->a);
  EXPECT_EQ(1u, movie->FindTrackExact(2)->Items().size()) << "no row view for an attached item";

  // Kinds that ride on no clip, items without a parent and null arguments.
  auto color = attached(8);
  auto fade = attached(7);
  FakeItem* loose = ib.Put(3, 4, 0, 1000);
  EXPECT_EQ((int32_t)0x80100001, BoardAddChildItem(movie, color.get()));
  EXPECT_EQ((int32_t)0x80100001, BoardAddChildItem(movie, fade.get()));
  EXPECT_EQ((int32_t)0x80100001, BoardAddChildItem(movie, loose));
  EXPECT_EQ((int32_t)0x80100001, BoardAddChildItem(nullptr, text.get()));
  EXPECT_EQ((int32_t)0x80100001, BoardAddChildItem(movie, nullptr));
  EXPECT_EQ(2u, video->AttachedViews()->size());

  // Removal finds the sound on the clip of the second row; an item that is
  // not attached leaves the lists alone.
  EXPECT_EQ((int32_t)0x80100001, BoardRemoveChildItem(movie, loose, 0, 0));
  EXPECT_EQ(2u, video->AttachedViews()->size());
  EXPECT_EQ(0, BoardRemoveChildItem(movie, sound.get(), 0, 0));
  EXPECT_EQ(1u, video->AttachedViews()->size());
  EXPECT_EQ(nullptr, movie->FindItemView(sound.get()));
  EXPECT_EQ((int32_t)0x80100001, BoardRemoveChildItem(movie, sound.get(), 0, 0));
  EXPECT_EQ(0, BoardRemoveChildItem(movie, text.get(), 0, 0));
  EXPECT_TRUE(video->AttachedViews()->empty());
}

}  // namespace

namespace {

TEST_F(ItemTest, ShapeStripFollowsTheOneSelectedShapeAndMovesItsRange) {
  FakeItem* clip = ib.Put(1, 1, 1000, 4000);
  Sync();
  CViewItemBase* video = Selected(clip);
  // Two shapes on the clip; in and out points are timeline times. They
  // belong to no track of the timeline.
  FakeTrack own;
  auto shape = [&](int64_t from, int64_t to) {
    auto sh = std::make_unique<FakeItem>();
    sh->track = &own;
    own.items.push_back(sh.get());
    sh->type = 200;
    sh->pos = from;
    sh->end = to;
    sh->in = from;
    sh->out = to;
    sh->selected = 1;
    ib.extra[sh.get()].mediaLength = to - from;
    ib.extra[clip].shapes.push_back(sh.get());
    return sh;
  };
  auto s1 = shape(1500, 3500);
  auto s2 = shape(2000, 2500);
  inst->playPos = 2200;
  CViewItemShape strip(video, inst.get());
  EXPECT_EQ(20, strip.GetRowHeight());
  EXPECT_EQ(CViewItemBase::kTypeShape, strip.GetType());

  // Two selected shapes: no strip, no zones.
  strip.OnItemUpdate(clip);
  EXPECT_EQ(2, strip.GetSelectedShapes());
  EXPECT_FALSE(strip.IsSelected());
  EXPECT_EQ(0, strip.HitZone(100, 0));
  AVFrame* row = FrameCreate(1200, 72, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, row);
  qorRect all = {0, 0, 1200, 72};
  FrameFillRect(row, 0xFF000000, &all);
  strip.Paint(row, true);
  auto at = [&](int32_t x, int32_t y) { return ((uint32_t*)(row->data[0] + (size_t)y * row->linesize[0]))[x]; };
  EXPECT_EQ(0xFF000000u, at(250, 60));
  // Exactly one: the strip shows at the bottom of the clip's row.
  s2->selected = 0;
  strip.OnItemUpdate(clip);
  EXPECT_EQ(s1.get(), strip.GetCurrentShape());
  EXPECT_TRUE(strip.IsSelected());
  strip.Paint(row, true);
  EXPECT_EQ(strip.GetBodyColor(), at(250, 60)) << "strip from 1500 ms (x 153) for 2 s";
  EXPECT_EQ(0xFF000000u, at(250, 40)) << "above the strip";
  EXPECT_EQ(CViewItemBase::kHitStart, strip.HitZone(strip.GetBodyX() + 1, 60));
  EXPECT_EQ(CViewItemBase::kHitMove, strip.HitZone(strip.GetBodyX() + 50, 60));

  // A drag left of time 0 stops there; the release shifts in and out point
  // by the same amount.
  strip.OnMove(nullptr, 0, -300, 0);
  EXPECT_EQ(0, strip.GetPosition());
  EXPECT_EQ(0, ib.Count("SetParam", QOR_TIME_MEDIA_POS));
  strip.OnMove(nullptr, 0, (int32_t)CViewItemBase::kEndStep, 0);
  ASSERT_NE(nullptr, LastSet(QOR_TIME_MEDIA_POS));
  EXPECT_EQ(s1.get(), LastSet(QOR_TIME_MEDIA_POS)->ptr);
  EXPECT_EQ(0, LastSet(QOR_TIME_MEDIA_POS)->b);
  EXPECT_EQ(2000, LastSet(QOR_TIME_MEDIA_END)->b);

  // The common trim works on the shape, not the clip.
  s1->pos = 1500;
  s1->in = 1500;
  s1->out = 3500;
  strip.OnItemUpdate(clip);
  strip.OnTrim(kMouseMove, 200, CViewItemBase::kHitEnd);
  EXPECT_EQ(s1.get(), LastSet(QOR_TIME_MEDIA_END)->ptr);
  strip.OnTrim(kMouseMove, CViewItemBase::kEndStep, CViewItemBase::kHitEnd);
  EXPECT_EQ(s1.get(), LastSet(QOR_TIME_MEDIA_END)->ptr);
  EXPECT_EQ(clip, strip.GetItem());
  ViewFreeFrame(&row);
  ib.extra[clip].shapes.clear();
}

}  // namespace

namespace {

TEST_F(ItemTest, ClipViewOwnsItsShapeStripAndRoutesGesturesOnlyWhileShapesAreEdited) {
  FakeItem* clip = ib.Put(1, 1, 1000, 4000);
  FakeTrack own;
  auto shape = std::make_unique<FakeItem>();
  shape->track = &own;
  own.items.push_back(shape.get());
  shape->type = 200;
  shape->pos = shape->in = 1500;
  shape->end = shape->out = 3500;
  shape->selected = 1;
  ib.extra[shape.get()].mediaLength = 2000;
  ib.extra[clip].shapes.push_back(shape.get());
  inst->playPos = 2200;
  Sync();
  auto* video = dynamic_cast<CViewItemVideo*>(Selected(clip));
  ASSERT_NE(nullptr, video);
  CViewItemShape* strip = video->GetShapeView();
  ASSERT_NE(nullptr, strip) << "every clip view has its shape strip";
  EXPECT_EQ(clip, strip->GetItem());
  EXPECT_EQ(video, strip->GetParentVideo());
  video->InitFromEngine(clip);
  EXPECT_EQ(strip, video->GetShapeView()) << "made once and kept";
  video->OnItemUpdate(clip);
  EXPECT_EQ(shape.get(), strip->GetCurrentShape());

  AVFrame* row = FrameCreate(1200, 72, AV_PIX_FMT_RGBA, 32);
  ASSERT_NE(nullptr, row);
  auto at = [&](int32_t x, int32_t y) { return ((uint32_t*)(row->data[0] + (size_t)y * row->linesize[0]))[x]; };
  // Canvas edit mode: 1 items, 3 shapes. Only the shape mode shows the
  // strip and gives it the clip's trims and moves.
  for (int32_t mode : {1, 3}) {
    SCOPED_TRACE(mode);
    const bool shapes = mode == 3;
    inst->canvasMode.store(mode);
    qorRect all = {0, 0, 1200, 72};
    FrameFillRect(row, 0xFF000000, &all);
    video->DrawBody(row);
    // The shape spans 1500..3500 ms: x 153..353 at the bottom of the row.
    EXPECT_EQ(shapes, at(300, 62) == strip->GetBodyColor());
    EXPECT_NE(strip->GetBodyColor(), at(300, 30));

    video->OnTrim(kMouseMove, -200, CViewItemBase::kHitEnd);
    video->OnTrim(kMouseMove, CViewItemBase::kEndStep, CViewItemBase::kHitEnd);
    ASSERT_NE(nullptr, LastSet(QOR_TIME_MEDIA_END));
    EXPECT_EQ(shapes ? (void*)shape.get() : (void*)clip, LastSet(QOR_TIME_MEDIA_END)->ptr);

    const int64_t clipStart = video->GetPosition();
    video->OnMove(nullptr, 0, -20, 0);
    video->OnMove(nullptr, 0, (int32_t)CViewItemBase::kEndStep, 0);
    if (shapes) {
      EXPECT_EQ(clipStart, video->GetPosition()) << "the clip stays";
      ASSERT_NE(nullptr, LastSet(QOR_TIME_MEDIA_POS));
      EXPECT_EQ(shape.get(), LastSet(QOR_TIME_MEDIA_POS)->ptr);
      EXPECT_EQ(1300, LastSet(QOR_TIME_MEDIA_POS)->b) << "20 px at 10 ms/px";
    } else {
      EXPECT_EQ(clipStart - 200, video->GetPosition());
    }
  }
  inst->canvasMode.store(1);
  ViewFreeFrame(&row);
  ib.extra[clip].shapes.clear();
}

TEST_F(ItemTest, ShotAndPresetPathsAndTheirFiles) {
  velmo_test::TempDir dir;
  snprintf(inst->draftFolder, sizeof(inst->draftFolder), "%sdraft/", dir.path().c_str());
  snprintf(inst->dataFolder, sizeof(inst->dataFolder), "%sdata/", dir.path().c_str());
  FakeItem* i = ib.Put(1, 1, 0, 2000);
  Sync();
  auto* v = dynamic_cast<CViewItemEvent*>(Selected(i));
  ASSERT_NE(nullptr, v);
  char shot[256], preset[256];
  ASSERT_EQ(0, v->MakePresetPath(shot, (int32_t)sizeof(shot), false, false));
  ASSERT_EQ(0, v->MakePresetPath(preset, (int32_t)sizeof(preset), true, true));
  const std::string footage = dir.path() + "draft/footage/qor_", presets = dir.path() + "data/local/preset/qor_";
  // "qor_" + yyyymmdd_hhmmss + extension
  EXPECT_EQ(0u, std::string(shot).rfind(footage, 0)) << shot;
  EXPECT_EQ(footage.size() + 15 + 4, strlen(shot)) << shot;
  EXPECT_STREQ(".jpg", shot + strlen(shot) - 4);
  EXPECT_EQ(0u, std::string(preset).rfind(presets, 0)) << preset;
  EXPECT_STREQ(".json", preset + strlen(preset) - 5);
  EXPECT_EQ(0, access((dir.path() + "draft/footage/").c_str(), F_OK)) << "the shot folder is made";
  // A buffer too small for the path: refused, empty.
  char small[24];
  EXPECT_EQ((int32_t)0x80100004, v->MakePresetPath(small, (int32_t)sizeof(small), false, false));
  EXPECT_EQ(0, small[0]);

  // The dialog's answer: the canvas is asked for the picture, the engine
  // writes the preset file beside it.
  mainView.events.clear();
  EXPECT_EQ(0, CViewItemEvent::WriteShot(inst.get(), movie, i, shot));
  ASSERT_EQ(1u, ib.presetPaths.size());
  EXPECT_EQ(std::string(shot).substr(0, strlen(shot) - 3) + "json", ib.presetPaths[0]);
  ASSERT_EQ(1u, mainView.events.size());
  EXPECT_EQ(CViewItemEvent::kEventShotPicture, mainView.events[0].code);
  // A name typed without the extension gets it.
  EXPECT_EQ(0, CViewItemEvent::WriteShot(inst.get(), movie, i, (dir.path() + "mine").c_str()));
  EXPECT_EQ(dir.path() + "mine.json", ib.presetPaths.back());
  // An item that went while the dialog was open: nothing is written.
  FakeItem gone;
  EXPECT_EQ((int32_t)0x80100008, CViewItemEvent::WriteShot(inst.get(), movie, &gone, shot));
  EXPECT_EQ(2u, ib.presetPaths.size());
}

}  // namespace
