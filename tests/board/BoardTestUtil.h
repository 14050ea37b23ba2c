// Shared set-up of the board tests: a recording test double of the engine
// bridge with a small timeline model of its own, a link that lets the view
// state reach it, and a fixture with a board made from its real layout.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemBase.h"
#include "core/BaseList.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"
#include "view/ViewTreeUtil.h"

class CItemBase;

namespace board_test {

struct FakeTrack;
// FakeItem uses two time spans. pos..end is the item's place on the timeline and in..out is the
// part of the media it plays. Every bridge operation that changes them keeps end - pos equal to
// out - in.
struct FakeItem {
  int32_t type = 1;
  int64_t pos = 0, end = 0, in = 0, out = 0;
  std::string name, path;
  int32_t id = 0;
  // The bridge double never sets group. GetParam reports it as QOR_PARAM_HAS_SUBITEMS, and stream
  // as QOR_PARAM_AUDIO_TRACK_SEL.
  int32_t selected = 0, useAudio = 1, stream = 0, group = 0;
  // The track owns the item and frees it when the track goes. prev and next are never set by the
  // bridge double; GetParam only reports them for QOR_PARAM_ITEM_PREV and QOR_PARAM_ITEM_NEXT.
  FakeTrack* track = nullptr;
  FakeItem* prev = nullptr;  // a transition's neighbours
  FakeItem* next = nullptr;
};
// A track's items stay sorted by pos, because every insert or move calls RecordingBridge::Sort.
struct FakeTrack {
  int32_t id = 0;
  std::vector<FakeItem*> items;
};

// One recorded bridge call.
struct Call {
  // code holds the call's selector, which is the type for AddItem, the param id for SetParam and
  // the mode for SplitItem. a and b are its first numeric arguments, and ptr is the item or track
  // it acted on.
  std::string op;
  int32_t code = 0;
  int64_t a = 0;
  int64_t b = 0;
  void* ptr = nullptr;
};

// NullOwner always reports editing and drops every event. Its folder paths point at nothing, so
// nothing is written through them.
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

// The bridge's operations on a model of tracks and items; every call is
// recorded, undo snapshots are counted.
class RecordingBridge : public CViewEngn {
 public:
  RecordingBridge() : CViewEngn(&owner) {}
  // The bridge owns every track, item, clipboard copy and flag, and frees them all here.
  ~RecordingBridge() override {
    for (FakeTrack* t : tracks) {
      for (FakeItem* i : t->items) delete i;
      delete t;
    }
    for (FakeItem* i : clipboard) delete i;
    while (qorFlagPos* f = flags.RemoveHead()) delete f;
  }

  // Track finds a track by id or makes an empty one. Because of this, any lookup by id, such as
  // GetTrack, adds a row. Tracks stay in the order they were made, not in id order.
  FakeTrack* Track(int32_t id) {
    for (FakeTrack* t : tracks)
      if (t->id == id) return t;
    FakeTrack* t = new FakeTrack();
    t->id = id;
    tracks.push_back(t);
    return t;
  }
  // Ids count up from 1. For example, Put(2, 1, 1000, 500, "a") gives pos 1000, end 1500, in 0,
  // out 500 and path "/media/a.mp4", and places the item in track 2 by time.
  FakeItem* Put(int32_t trackId, int32_t type, int64_t pos, int64_t length, const char* name = "clip") {
    FakeItem* i = new FakeItem();
    i->type = type;
    i->pos = pos;
    i->end = pos + length;
    i->in = 0;
    i->out = length;
    i->name = name;
    i->path = std::string("/media/") + name + ".mp4";
    i->id = ++nextId;
    i->track = Track(trackId);
    i->track->items.push_back(i);
    Sort(i->track);
    return i;
  }
  // stable_sort keeps items that share a pos in the order they were added.
  static void Sort(FakeTrack* t) {
    std::stable_sort(t->items.begin(), t->items.end(), [](FakeItem* a, FakeItem* b) { return a->pos < b->pos; });
  }
  // A code of -1 matches any code. For example, Count("SetInfo") counts every SetInfo call, while
  // Count("SetInfo", 19) counts only the flag edits.
  int32_t Count(const std::string& op, int32_t code = -1) const {
    int32_t n = 0;
    for (const Call& c : calls) n += c.op == op && (code < 0 || c.code == code) ? 1 : 0;
    return n;
  }
  // Returns the newest matching call, or nullptr if there is none. The pointer lies inside calls,
  // so it is only good until the next recorded call.
  const Call* Last(const std::string& op, int32_t code = -1) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->op == op && (code < 0 || it->code == code)) return &*it;
    return nullptr;
  }
  void Record(const std::string& op, int32_t code, int64_t a, int64_t b, void* ptr) {
    calls.push_back({op, code, a, b, ptr});
  }

  // ---- Bridge operations ----
  void* GetTrack(int32_t id) override {
    Record("GetTrack", id, 0, 0, nullptr);
    return Track(id);
  }
  // An unknown track returns kErrArg and frees nothing.
  int32_t RemoveTrack(void* track) override {
    Record("RemoveTrack", 0, 0, 0, track);
    auto it = std::find(tracks.begin(), tracks.end(), static_cast<FakeTrack*>(track));
    if (it == tracks.end()) return qor::kErrArg;
    for (FakeItem* i : (*it)->items) delete i;
    delete *it;
    tracks.erase(it);
    return 0;
  }
  // The call is recorded even when the add is refused. The item's length is nextLength unless a
  // trim is pending from SetInfo 53/54 with out > in. For example, in 1000 and out 3000 at start
  // 500 give end 2500. The pending trim is cleared after every add, whether it was used or not.
  void* AddItem(void* track, const char* path, int32_t type, int64_t start) override {
    Record("AddItem", type, start, 0, track);
    if (refuseAdd || !track) return nullptr;
    FakeTrack* t = static_cast<FakeTrack*>(track);
    const char* slash = strrchr(path, '/');
    FakeItem* i = Put(t->id, type, start, nextLength, slash ? slash + 1 : path);
    if (pendingOut > pendingIn) {
      i->in = pendingIn;
      i->out = pendingOut;
      i->end = i->pos + (pendingOut - pendingIn);
    }
    pendingIn = pendingOut = 0;
    i->path = path;
    return i;
  }
  // A null item, or one with no track, returns kErrArg.
  int32_t DeleteItem(void* item) override {
    Record("DeleteItem", 0, 0, 0, item);
    FakeItem* i = static_cast<FakeItem*>(item);
    if (!i || !i->track) return qor::kErrArg;
    auto& v = i->track->items;
    v.erase(std::remove(v.begin(), v.end(), i), v.end());
    delete i;
    return 0;
  }
  // MoveItem keeps the item's length. The item is taken out of its old track, appended to the new
  // one, and then sorted into place by its new start.
  int32_t MoveItem(void* item, void* track, int64_t start) override {
    Record("MoveItem", 0, start, 0, item);
    FakeItem* i = static_cast<FakeItem*>(item);
    auto& v = i->track->items;
    v.erase(std::remove(v.begin(), v.end(), i), v.end());
    i->track = static_cast<FakeTrack*>(track);
    const int64_t len = i->end - i->pos;
    i->pos = start;
    i->end = start + len;
    i->track->items.push_back(i);
    Sort(i->track);
    return 0;
  }
  // For example, an item with pos 1000, end 3000, in 0, out 2000 split at 1800 keeps 1000..1800
  // with out 800. The new item spans 1800..3000 with in 800, out 2000 and a new id. A time equal
  // to pos or end is refused.
  int32_t SplitItem(void* item, int64_t time, int32_t mode, void** newItem) override {
    Record("SplitItem", mode, time, 0, item);
    if (newItem) *newItem = nullptr;
    FakeItem* i = static_cast<FakeItem*>(item);
    // The engine refuses times outside the item.
    if (!i || !(i->pos < time && time < i->end)) return qor::kErrArg;
    FakeItem* second = Put(i->track->id, i->type, time, i->end - time, i->name.c_str());
    second->in = i->in + (time - i->pos);
    second->out = i->out;
    i->out = i->in + (time - i->pos);
    i->end = time;
    if (newItem) *newItem = second;
    return 0;
  }
  // The duration is the latest end over all items. It falls back to emptyDuration when there are
  // no items.
  int64_t GetDuration() override {
    int64_t d = 0;
    for (FakeTrack* t : tracks)
      for (FakeItem* i : t->items) d = std::max(d, i->end);
    return d > 0 ? d : emptyDuration;
  }
  // The view's start and end are recorded. Only the scale is kept, as viewScale.
  void SetBoardView(double ms, int64_t start, int64_t end) override {
    Record("SetBoardView", 0, start, end, nullptr);
    viewScale = ms;
  }
  int32_t GetTrackCount() override { return (int32_t)tracks.size(); }
  // index counts tracks in creation order. id may be null.
  void* GetTrackAt(int32_t index, int32_t* id) override {
    if (index < 0 || index >= (int32_t)tracks.size()) return nullptr;
    if (id) *id = tracks[index]->id;
    return tracks[index];
  }
  int32_t GetItemCount(void* track) override {
    return track ? (int32_t) static_cast<FakeTrack*>(track)->items.size() : 0;
  }
  void* GetItemAt(void* track, int32_t index) override {
    FakeTrack* t = static_cast<FakeTrack*>(track);
    return t && index >= 0 && index < (int32_t)t->items.size() ? t->items[index] : nullptr;
  }
  // In SetInfo, codes 53/54 set the trim for the next AddItem, 90 renames the track in ptr, and 19
  // edits a flag. Code 99 replaces the clipboard and code 100 pastes from it. Unknown codes
  // succeed and do nothing.
  int32_t SetInfo(int32_t code, int32_t value, int64_t arg, void* ptr) override {
    Record("SetInfo", code, value, arg, ptr);
    switch (code) {
      case 53:
        pendingIn = arg;
        return 0;
      case 54:
        pendingOut = arg;
        return 0;
      case 90:
        if (ptr) static_cast<FakeTrack*>(ptr)->id = value;
        return 0;
      case 19:
        SetFlag(value, arg);
        return 0;
      case 99: {
        for (FakeItem* i : clipboard) delete i;
        clipboard.clear();
        // The old clipboard is freed first. Each listed item is then copied by value, so the
        // copies outlive the originals.
        auto* list = static_cast<CObjectList<CItemBase>*>(ptr);
        POSITION p = list ? list->GetHeadPosition() : nullptr;
        while (p) clipboard.push_back(new FakeItem(*reinterpret_cast<FakeItem*>(list->GetNext(p))));
        return 0;
      }
      case 100: {
        if (clipboard.empty()) return qor::kErrState;
        FakeItem* src = clipboard.front();
        // Only the first clipboard item is pasted, into the track with id value at time arg. It
        // gets a new id, and ptr receives it when given.
        FakeItem* i = Put(value, src->type, arg, src->end - src->pos, src->name.c_str());
        if (ptr) *static_cast<void**>(ptr) = i;
        return 0;
      }
      default:
        return 0;
    }
  }
  // Timeline flags as the engine keeps them: in time order, none twice at a
  // time; a deletion takes the nearest within 49 ms, a time of -1 all.
  void SetFlag(int32_t value, int64_t t) {
    if (value >= 1) {
      POSITION p = flags.GetHeadPosition();
      while (p) {
        POSITION at = p;
        qorFlagPos* f = flags.GetNext(p);
        if (f->pos == t) return;
        if (f->pos > t) {
          qorFlagPos* n = new qorFlagPos();
          n->pos = t;
          flags.InsertBefore(at, n);
          return;
        }
      }
      qorFlagPos* n = new qorFlagPos();
      n->pos = t;
      flags.AddTail(n);
      return;
    }
    POSITION p = flags.GetHeadPosition(), best = nullptr;
    int64_t bestDistance = 50;
    while (p) {
      POSITION at = p;
      qorFlagPos* f = flags.GetNext(p);
      const int64_t d = f->pos > t ? f->pos - t : t - f->pos;
      if (t < 0 || d < bestDistance) {
        best = at;
        bestDistance = d;
        // p has already moved past at, so removing that entry does not end the walk.
        if (t < 0) delete flags.RemoveAt(at);
      }
    }
    if (t >= 0 && best) delete flags.RemoveAt(best);
  }
  // The times come back in list order, which is ascending.
  std::vector<int64_t> FlagTimes() const {
    std::vector<int64_t> out;
    POSITION p = flags.GetHeadPosition();
    while (p) out.push_back(flags.GetNext(p)->pos);
    return out;
  }
  // GetInfo 19 hands out the address of this list, so callers read and walk the double's own
  // flags.
  CObjectList<qorFlagPos> flags;

  // Both outputs are zeroed first, so codes the double does not know read as 0.
  int32_t GetInfo(int32_t code, int32_t* outInt, int64_t* outI64, void* ptr) override {
    if (outInt) *outInt = 0;
    if (outI64) *outI64 = 0;
    if (code == 19 && ptr) *static_cast<CObjectList<qorFlagPos>**>(ptr) = &flags;
    // As the engine does, the clipboard's count is the query's result.
    if (code == 99) return (int32_t)clipboard.size();
    return 0;
  }
  // The trailing bool is ignored. With QOR_TIME_MEDIA_POS, ptr may carry a new start. For example,
  // pos 1000, in 0, out 5000 with arg 1000 and no ptr gives in 1000 and end 5000.
  // QOR_TIME_MEDIA_END leaves pos as it is, so no sort is needed.
  int32_t SetParam(void* item, int32_t id, int32_t value, int64_t arg, void* ptr, bool) override {
    Record("SetParam", id, value, arg, item);
    FakeItem* i = static_cast<FakeItem*>(item);
    if (!i) return qor::kErrArg;
    switch (id) {
      case QOR_TIME_MOVIE_POS: {
        const int64_t len = i->end - i->pos;
        i->pos = arg;
        i->end = arg + len;
        Sort(i->track);
        return 0;
      }
      case QOR_TIME_MEDIA_POS: {
        const int64_t start = ptr ? *static_cast<int64_t*>(ptr) : i->pos;
        i->in = arg;
        i->pos = start;
        i->end = start + (i->out - i->in);
        Sort(i->track);
        return 0;
      }
      case QOR_TIME_MEDIA_END:
        i->out = arg;
        i->end = i->pos + (i->out - i->in);
        return 0;
      case QOR_FLAG_SELECTED:
        i->selected = value;
        return 0;
      case QOR_PARAM_USE_AUDIO:
        i->useAudio = value;
        return 0;
      case QOR_PARAM_AUDIO_TRACK_SEL:
        i->stream = value;
        return 0;
      default:
        return 0;
    }
  }
  // As the engine does: the item, else every selected item.
  int32_t SetParamSelected(void* item, int32_t id, int32_t value, int64_t arg, void* ptr, bool broadcast) override {
    Record("SetParamSelected", id, value, arg, item);
    if (item) return SetParam(item, id, value, arg, ptr, broadcast);
    for (FakeTrack* t : tracks)
      for (FakeItem* i : std::vector<FakeItem*>(t->items))
        if (i->selected) SetParam(i, id, value, arg, ptr, broadcast);
    return 0;
  }
  // The name and path pointers point into the item's own strings. They stay valid only while the
  // item lives and its strings are unchanged.
  int32_t GetParam(void* item, int32_t id, int32_t* outInt, int64_t* outI64, void* ptr) override {
    FakeItem* i = static_cast<FakeItem*>(item);
    if (!i) return qor::kErrArg;
    switch (id) {
      case QOR_PARAM_ITEM_TYPE:
        if (outInt) *outInt = i->type;
        return 0;
      case QOR_PARAM_ITEM_ID:
        if (outInt) *outInt = i->id;
        return 0;
      case QOR_PARAM_ITEM_NAME:
        if (ptr) *static_cast<const char**>(ptr) = i->name.c_str();
        return 0;
      case QOR_PARAM_FILE_NAME:
        if (ptr) *static_cast<const char**>(ptr) = i->path.c_str();
        return 0;
      case QOR_PARAM_AUDIO_TRACK_SEL:
        if (outInt) *outInt = i->stream;
        return 0;
      case QOR_TIME_MEDIA_POS:
        if (outI64) *outI64 = i->in;
        return 0;
      case QOR_TIME_MEDIA_END:
        if (outI64) *outI64 = i->out;
        return 0;
      case QOR_TIME_MOVIE_POS:
        if (outI64) *outI64 = i->pos;
        return 0;
      case QOR_TIME_MOVIE_END:
        if (outI64) *outI64 = i->end;
        return 0;
      case QOR_TIME_MOVIE_DUR:
        if (outI64) *outI64 = i->end - i->pos;
        return 0;
      case QOR_PARAM_HAS_SUBITEMS:
        if (outInt) *outInt = i->group;
        return 0;
      case QOR_PARAM_ITEM_PREV:
        if (ptr) *static_cast<void**>(ptr) = i->prev;
        return 0;
      case QOR_PARAM_ITEM_NEXT:
        if (ptr) *static_cast<void**>(ptr) = i->next;
        return 0;
      default:
        if (outInt) *outInt = 0;
        return 0;
    }
  }
  // The path is ignored. Each save only adds one to the snapshot count.
  int32_t SaveProject(const char*, bool) override {
    ++snapshots;
    return 0;
  }

  NullOwner owner;
  std::vector<FakeTrack*> tracks;
  std::vector<FakeItem*> clipboard;
  std::vector<Call> calls;
  int32_t snapshots = 0;
  int32_t nextId = 0;
  // nextLength is the length each AddItem gives in ms, unless a trim is pending.
  int64_t nextLength = 5000;
  int64_t emptyDuration = 15000;
  int64_t pendingIn = 0, pendingOut = 0;
  // When refuseAdd is set, AddItem still records the call but returns nullptr.
  bool refuseAdd = false;
  double viewScale = 0;
};

// Lets the view state's own operations (zoom update, play position) reach
// the double.
class DoubleLink : public CViewEngnLink {
 public:
  // DoubleLink forwards to the bridge double. Seek and ForgetProjectPath do nothing, so neither is
  // recorded.
  explicit DoubleLink(RecordingBridge* b) : bridge(b) {}
  void Seek(int64_t) override {}
  int64_t GetDuration() override { return bridge->GetDuration(); }
  void SetBoardView(double ms, int64_t a, int64_t b) override { bridge->SetBoardView(ms, a, b); }
  int32_t SetInfo(int32_t code, int32_t value, int64_t param, void* data) override {
    return bridge->SetInfo(code, value, param, data);
  }
  void ForgetProjectPath() override {}
  int32_t SaveProject(const char* path, bool now) override { return bridge->SaveProject(path, now); }
  RecordingBridge* bridge;
};

// A board from its real layout, 1280 x 600 at the window's top-left, on a
// recording bridge. Time axis: 10 ms per pixel from 0 unless a test sets it.
class BoardFixture : public ::testing::Test {
 protected:
  // The draft is opened before the link is set. The bridge double is attached only after the board
  // is created from its layout.
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    link.reset(new DoubleLink(&bridge));
    inst->SetEngine(link.get());
    inst->SetState(CViewInst::kStateEditing);
    root.reset(new CViewBase(inst.get()));
    root->CreateAt(nullptr, 0, 0, 1280, 600);
    velmo_test::LayoutDoc doc(
        "{\"viewBoard\":{\"jsonFile\":\"res/json/qorView_Board.json\",\"viewLeft\":\"0\",\"viewTop\":\"0\","
        "\"viewWidth\":\"0\",\"viewHeight\":\"0\",\"colorFill\":\"0XFF232327\"}}");
    ASSERT_TRUE(doc.ok);
    board = new CViewBoard(inst.get());
    board->Create(root.get(), doc.Node("viewBoard"));
    board->SetBridge(&bridge);
    movie = board->GetMovie();
    ASSERT_NE(nullptr, movie);
    // viewEnd is the board width in ms at 10 ms per pixel. For example, a board 1200 px wide would
    // span 0..12000.
    inst->zoom = 10.0;
    inst->viewStart = 0;
    inst->viewEnd = (int64_t)(10.0 * inst->boardWidth);
    // A movie length is known already: adding items does not fit the zoom
    // to the movie again.
    inst->duration = 1;
  }
  // The views were made with inst, so root goes before it.
  void TearDown() override {
    root.reset();
    inst.reset();
  }
  // Rebuilds the rows from the double's model.
  void Sync() {
    inst->SetState(CViewInst::kStateLoading);
    board->PaneClearTracks();
    movie->SyncWithEngine();
    inst->SetState(CViewInst::kStateEditing);
  }
  // Returns nullptr when the board shows no view for the item.
  CViewItemBase* ViewOf(FakeItem* i) { return movie->FindItemView(i); }
  // Window y of the middle of the row with the index.
  int32_t RowY(int32_t index) {
    // The row must exist, because its rectangle is read without a check. The row's middle is moved
    // by the board's screen top and its scroll.
    CViewBoardTrack* row = movie->FindTrackExact(index);
    return movie->GetScreenTop() + (row->GetRect().top + row->GetRect().bottom) / 2 - movie->GetScroll();
  }
  // Window x of a time.
  int32_t XOf(int64_t t) { return board->XOfTime(t); }
  // Select marks only the view and the selection in inst. The double's own selected field changes
  // only through SetParam with QOR_FLAG_SELECTED.
  void Select(FakeItem* i) {
    CViewItemBase* v = ViewOf(i);
    ASSERT_NE(nullptr, v);
    v->SetSelected(true);
    inst->AddSelected(v);
  }

  // env is declared first, so it is built before the bridge and the views and is destroyed after
  // them.
  velmo_test::ViewEnv env;
  velmo_test::MainViewDouble mainView;
  RecordingBridge bridge;
  std::unique_ptr<DoubleLink> link;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> root;
  CViewBoard* board = nullptr;
  CViewBoardMovie* movie = nullptr;
};

}  // namespace board_test
