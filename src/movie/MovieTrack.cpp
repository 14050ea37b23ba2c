/*
 * Keeps one timeline track: an ordered item list guarded by the track lock, a render list rebuilt
 * from it, and a media worker, created on demand, that decodes video clips. Edits such as AddItem,
 * RemoveItem, SplitItem, GroupItems and UngroupItem change the list and the left and right links
 * between clips and transitions. They then sort, arrange and rebuild the render list so that
 * drawing and mixing find items by time. Item deletion takes the manager's mixing lock and avoids
 * holding the track lock. The track lends one switch module and one subtitle module, each to a
 * single holder item at a time.
 */
#include "movie/MovieTrack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemBase.h"
#include "item/ItemVideo.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieMng.h"
#include "movie/MovieRes.h"
#include "movie/MovieTrackMedia.h"

// Render-module factories of the render library. They are bound weakly: until
// that library is linked in, their addresses are null and module lending
// fails cleanly.
extern "C" {
// With weak declarations, a factory that is not linked has a null address; the module getters test
// for that before calling.
int32_t qorCreateSwitchRnd(qorRndModule* module, int32_t flags) __attribute__((weak));
int32_t qorDestroySwitchRnd(qorRndModule* module) __attribute__((weak));
int32_t qorCreateSubttRnd(qorRndModule* module, void* texturePool) __attribute__((weak));
int32_t qorDestroySubttRnd(qorRndModule* module) __attribute__((weak));
}

namespace {

// The span is half-open: an item covers its start time but not its end time.
bool SpanHolds(CItemBase* item, int64_t time) { return item->GetMoviePos() <= time && time < item->GetMovieEnd(); }

// Destroys the module only when it has a handle and a destroy function exists, then resets the
// record in every case so that its handle reads as empty.
void ReleaseModule(qorRndModule* module, int32_t (*destroy)(qorRndModule*)) {
  if (module->handle && destroy) destroy(module);
  *module = qorRndModule();
}

}  // namespace

CMovieTrack::CMovieTrack(CBaseInst* inst, int32_t id) : CBaseObject(inst), number(id) {
  SetName("CMovieTrack");
  // The name is Track_ plus the id padded to two digits, so id 3 gives Track_03; snprintf
  // truncates to the buffer size.
  std::snprintf(name, sizeof(name), "Track_%02d", id);
  switchInit.flag = 1;
  subttInit.flag = 1;
}

CMovieTrack::~CMovieTrack() {
  // The media worker goes first (it reads the render list), then the items,
  // then the modules the items borrowed.
  delete worker;
  worker = nullptr;
  DeleteAllItems();
  DropRetired();
  ReleaseModule(&switchModule, qorDestroySwitchRnd);
  ReleaseModule(&subttModule, qorDestroySubttRnd);
}

CMovieMng* CMovieTrack::Manager() const { return m_pBaseInst ? m_pBaseInst->movieMng : nullptr; }

bool CMovieTrack::IsVideoClip(CItemBase* item) const { return item && item->itemType == kVideo; }

// Points the item at this track both as its owner and as its services, and hands it the manager's
// texture pool when a manager exists.
void CMovieTrack::BindItem(CItemBase* item) {
  if (!item) return;
  item->track = this;
  item->trackServices = this;
  if (CMovieMng* mng = Manager()) item->movieTex = mng->GetTexturePool();
}

// The worker is made the first time a video clip needs it and is deleted only in the destructor.
CMovieTrackMedia* CMovieTrack::EnsureWorker() {
  if (!worker) worker = new CMovieTrackMedia(m_pBaseInst, this);
  return worker;
}

void CMovieTrack::RequestWorkerStop() {
  if (worker) worker->RequestStop();
}

void CMovieTrack::AppendItem(CItemBase* item) {
  if (!item) return;
  CAutoLock guard(&lock);
  BindItem(item);
  items.AddTail(item);
}

bool CMovieTrack::HasItem(CItemBase* item) {
  CAutoLock guard(&lock);
  return item && items.Find(item) != nullptr;
}

int32_t CMovieTrack::GetItemCount() {
  CAutoLock guard(&lock);
  return items.GetCount();
}

// Walks the list from the head, so a lookup costs up to the item count; a negative or too large
// index gives null.
CItemBase* CMovieTrack::GetItemAt(int32_t index) {
  CAutoLock guard(&lock);
  if (index < 0) return nullptr;
  POSITION pos = items.GetHeadPosition();
  for (int32_t i = 0; pos; i++) {
    CItemBase* item = items.GetNext(pos);
    if (i == index) return item;
  }
  return nullptr;
}

// The copy lets callers iterate without holding the lock; it holds plain pointers and does not
// keep the items alive.
std::vector<CItemBase*> CMovieTrack::RenderSnapshot() {
  CAutoLock guard(&lock);
  std::vector<CItemBase*> out;
  out.reserve(renderList.GetCount());
  POSITION pos = renderList.GetHeadPosition();
  while (pos) out.push_back(renderList.GetNext(pos));
  return out;
}

int32_t CMovieTrack::RenderCount() {
  CAutoLock guard(&lock);
  return renderList.GetCount();
}

std::vector<CItemBase*> CMovieTrack::ItemSnapshot() {
  CAutoLock guard(&lock);
  std::vector<CItemBase*> out;
  out.reserve(items.GetCount());
  POSITION pos = items.GetHeadPosition();
  while (pos) out.push_back(items.GetNext(pos));
  return out;
}

// Follows itemNext from head and stops at null, a self link or any item already seen, so a cycle
// cannot loop forever; at most limit + 1 items are returned. Example: A→B→A with limit 5 yields A,
// B.
std::vector<CItemBase*> CMovieTrack::ChainOf(CItemBase* head, int32_t limit) {
  std::vector<CItemBase*> chain;
  if (!head) return chain;
  chain.push_back(head);
  std::unordered_set<CItemBase*> seen{head};
  CItemBase* cur = head;
  while ((int32_t)chain.size() <= limit) {
    CItemBase* next = cur->itemNext;
    if (!next || next == cur || seen.count(next)) break;
    seen.insert(next);
    chain.push_back(next);
    cur = next;
  }
  return chain;
}

// ---- Placing and removing -------------------------------------------------------------

int32_t CMovieTrack::PlaceTransition(CItemBase* trans, int64_t time) {
  CAutoLock guard(&lock);
  // The transition's position is clamped to at least 0 before the clip at that time is looked up;
  // the end of the placement overwrites it.
  trans->MoviePos = std::max<int64_t>(time, 0);
  CItemBase* clip = FindItemAt(time, true);
  if (!IsVideoClip(clip)) return qor::kErrFailed;
  POSITION at = items.Find(clip);
  CItemBase* left;
  CItemBase* right;
  // A time in the first half of the clip puts the transition between the previous item and this
  // clip, otherwise between this clip and the next. Example: a clip at 1000 with duration 400 and
  // time 1100 (below 1200) takes the left neighbour.
  if (time < clip->GetMoviePos() + clip->GetDuration() / 2) {
    POSITION p = at;
    items.GetPrev(p);
    left = p ? items.GetAt(p) : nullptr;
    right = clip;
  } else {
    POSITION p = at;
    items.GetNext(p);
    left = clip;
    right = p ? items.GetAt(p) : nullptr;
  }
  // Both neighbours must be video clips, and neither may already have a transition on the facing
  // side.
  if (!IsVideoClip(left) || !IsVideoClip(right)) return qor::kErrFailed;
  if (left->itemNext || right->itemPrev) return qor::kErrFailed;

  BindItem(trans);
  left->itemNext = trans;
  trans->itemPrev = left;
  trans->itemNext = right;
  right->itemPrev = trans;
  trans->PrepareRenderer();
  // Inserting right after the left clip keeps the list order left clip, transition, right clip.
  items.InsertAfter(items.Find(left), trans);

  // The length is the shortest of the three durations. An overlapping transition ends at the left
  // clip's end; any other is centred on it. Example: durations 3000, 1000 and 2000 give d 1000;
  // with the left clip ending at 5000, the start is 4000 when overlapping and 4500 otherwise.
  int64_t d = std::min(std::min(left->GetDuration(), trans->GetDuration()), right->GetDuration());
  int64_t start = left->GetMovieEnd() - (trans->IsOverlap() ? d : d / 2);
  trans->SetMediaEnd(trans->GetMediaPos() + d);
  trans->SetMoviePos(start);
  return qor::kOk;
}

int32_t CMovieTrack::AddItem(CItemBase* item, int64_t time) {
  if (!item) return qor::kErrArg;
  if (number == kSourcePreviewId) {
    // The source preview track holds only the newest item. The older ones
    // leave the track and its media worker first (RemoveItem), and are
    // deleted under the mixing lock without the track lock, in the order the
    // header gives.
    std::vector<CItemBase*> old;
    for (CItemBase* it : ItemSnapshot())
      if (it != item) old.push_back(it);
    // Every old item goes through RemoveItem before any is deleted, so neither the worker nor the
    // render list still refers to it.
    for (CItemBase* it : old) RemoveItem(it);
    if (!old.empty()) {
      CMovieMng* mng = Manager();
      CAutoLock mix(mng ? &mng->mixLock : nullptr);
      for (CItemBase* it : old) {
        // Each old item leaves the manager's groups before it is deleted.
        if (mng && mng->GetGroups()) mng->GetGroups()->DropItem(it);
        delete it;
      }
    }
  }
  if (item->itemType == kTransition) {
    int32_t r = PlaceTransition(item, time);
    if (r != qor::kOk) return r;
  } else {
    CAutoLock guard(&lock);
    item->PrepareRenderer();
    BindItem(item);
    items.AddTail(item);
    item->SetMoviePos(time);
  }
  // Sorting and arranging run only with more than one item and while the instance is editing.
  if (items.GetCount() > 1 && CBaseInst::IsEditing(m_pBaseInst)) {
    SortItems();
    ArrangeItems();
  }
  std::vector<CItemBase*> videoSubs;
  {
    // Sub-items of a clip belong to the same track.
    CAutoLock guard(&lock);
    POSITION pos = item->itemList.GetHeadPosition();
    while (pos) {
      CItemBase* sub = item->itemList.GetNext(pos);
      BindItem(sub);
      if (sub->itemType == kVideo) videoSubs.push_back(sub);
    }
  }
  // The rebuild comes after the sub-items are bound, since the render list takes matching
  // sub-items in place of their parent.
  RebuildRenderList();
  if (item->itemType == kVideo) {
    // The worker decodes the clip (and its video sub-items) from now on.
    CMovieTrackMedia* w = EnsureWorker();
    // The clip itself is queued only when it has a file name; its video sub-items are queued in
    // any case.
    if (item->itemFileName) w->AddItem(item);
    for (CItemBase* sub : videoSubs) w->AddItem(sub);
  }
  return qor::kOk;
}

int32_t CMovieTrack::RemoveItem(CItemBase* item) {
  if (!item) return qor::kErrArg;
  bool rearrange = false;
  {
    CAutoLock guard(&lock);
    // An item that is not on the track is not an error: the call returns kOk and changes nothing.
    if (!items.Remove(item)) return qor::kOk;
    // An item off the track asks nothing more of it.
    if (item->trackServices == this) item->trackServices = nullptr;
    if (item->itemType == kTransition) {
      if (switchHolder == item) {
        ReleaseModule(&switchModule, qorDestroySwitchRnd);
        switchHolder = nullptr;
      }
      CItemBase* left = item->itemPrev;
      CItemBase* right = item->itemNext;
      // Each neighbour link is cut only if it still points back at this item.
      if (left && left != item && left->itemNext == item) left->itemNext = nullptr;
      if (right && right != item && right->itemPrev == item) right->itemPrev = nullptr;
      item->itemPrev = item->itemNext = nullptr;
      // An overlapping transition had pulled its right clip under the left
      // one (rearranged below, without the track lock).
      rearrange = item->IsOverlap();
    } else {
      if (subttHolder == item) subttHolder = nullptr;
      CItemBase* lt = item->itemPrev;
      CItemBase* rt = item->itemNext;
      if (lt && lt != item && lt->itemNext == item) lt->itemNext = nullptr;
      if (rt && rt != item && rt->itemPrev == item) rt->itemPrev = nullptr;
      item->itemPrev = item->itemNext = nullptr;
      // With the link flag set, removing a clip pulls every item that starts after it left by its
      // duration. Example: removing an item at 2000 of length 500 moves an item at 3000 to 2500.
      if (link) {
        int64_t start = item->GetMoviePos();
        int64_t len = item->GetDuration();
        POSITION pos = items.GetHeadPosition();
        while (pos) {
          CItemBase* other = items.GetNext(pos);
          if (other->GetMoviePos() > start) other->MoviePos -= len;
        }
      }
    }
    // The render list loses the item before the worker is told: a worker
    // step that starts after the drop must not find it there again.
    RebuildRenderList();
  }
  // Without the track lock: the drop pauses the worker, whose step takes it.
  if (worker && item->itemType == kVideo) {
    worker->RemoveItem(item);
    POSITION pos = item->itemList.GetHeadPosition();
    while (pos) {
      CItemBase* sub = item->itemList.GetNext(pos);
      if (sub->itemType == kVideo) worker->RemoveItem(sub);
    }
  }
  if (rearrange) ArrangeItems();
  return qor::kOk;
}

void CMovieTrack::DeleteAllItems() {
  CMovieMng* mng = Manager();
  // The worker lets go of every clip before the clips go; the render list is
  // emptied first so that its next step finds none of them again.
  {
    CAutoLock guard(&lock);
    renderList.RemoveAll();
  }
  if (worker) worker->ResetAll();
  CAutoLock mix(mng ? &mng->mixLock : nullptr);
  CAutoLock guard(&lock);
  // The render list is emptied once more under both locks, just before the items are deleted.
  renderList.RemoveAll();
  switchHolder = nullptr;
  subttHolder = nullptr;
  while (CItemBase* item = items.RemoveHead()) delete item;
}

// ---- Order ------------------------------------------------------------------------------

int32_t CMovieTrack::SortItems() {
  // Sorting is skipped while the instance is loading.
  if (CBaseInst::IsLoading(m_pBaseInst)) return qor::kOk;
  CAutoLock guard(&lock);
  bool sorted = true;
  {
    CItemBase* prev = nullptr;
    POSITION pos = items.GetHeadPosition();
    while (pos) {
      CItemBase* cur = items.GetNext(pos);
      // The list counts as sorted when no item starts before the previous one ends; in that case
      // nothing moves.
      if (prev && cur->GetMoviePos() < prev->GetMovieEnd()) {
        sorted = false;
        break;
      }
      prev = cur;
    }
  }
  if (sorted) return qor::kOk;

  struct Chain {
    CItemBase* head;
    int64_t start;
    int32_t id;
    std::vector<CItemBase*> members;
  };
  std::vector<Chain> chains;
  std::unordered_set<CItemBase*> taken;
  const int32_t limit = items.GetCount();
  // Takes the list apart into chains: each head plus the items its right links reach that are
  // still on the list. Removing a link target from the list moves it into the chain, so it is
  // never picked as a head.
  while (CItemBase* head = items.RemoveHead()) {
    taken.insert(head);
    Chain c{head, head->GetMoviePos(), head->itemID, {}};
    // Follow the right links; only a self link ends a chain by itself, so a
    // revisit or a link to an item that is not on this track ends it too.
    CItemBase* cur = head;
    for (int32_t steps = 0; steps < limit; steps++) {
      CItemBase* next = cur->itemNext;
      if (!next || next == cur || taken.count(next) || !items.Remove(next)) break;
      taken.insert(next);
      c.members.push_back(next);
      cur = next;
    }
    chains.push_back(std::move(c));
  }
  // Chains are ordered by their head's start, and at equal starts the higher item id comes first.
  std::sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.id > b.id;
  });
  // The list is rebuilt chain by chain, so linked items stay next to each other.
  for (const Chain& c : chains) {
    items.AddTail(c.head);
    for (CItemBase* m : c.members) items.AddTail(m);
  }
  RebuildRenderList();
  return qor::kOk;
}

// Puts transition t against its left clip's end and the right clip after it. Overlapping, with the
// left clip ending at 5000 and d 1000: t at 4000 and the right clip at 4000, or at 4010 when
// overlapOffset is set. Otherwise t goes to 4500 and the right clip to 5000. overlapOffset also
// routes the right clip through SetMoviePos instead of a direct assignment.
void CMovieTrack::PlaceTransitionBetween(CItemBase* t, bool overlapOffset) {
  CItemBase* left = t->itemPrev;
  CItemBase* right = t->itemNext;
  int64_t leftEnd = left->GetMovieEnd();
  int64_t d = t->GetDuration();
  if (t->IsOverlap()) {
    t->MoviePos = leftEnd - d;
    if (overlapOffset)
      right->SetMoviePos(t->MoviePos + 10);
    else
      right->MoviePos = t->MoviePos;
  } else {
    t->MoviePos = leftEnd - d / 2;
    if (overlapOffset)
      right->SetMoviePos(leftEnd);
    else
      right->MoviePos = leftEnd;
  }
}

int32_t CMovieTrack::ArrangeItems() {
  if (CBaseInst::IsLoading(m_pBaseInst)) return qor::kOk;
  {
    CAutoLock guard(&lock);
    POSITION pos = items.GetHeadPosition();
    while (pos) {
      CItemBase* t = items.GetNext(pos);
      if (t->itemType != kTransition || !t->itemPrev || !t->itemNext) continue;
      // Only transitions with both links set, neither a self link, and both neighbours on this
      // track are placed again.
      if (t->itemPrev == t || t->itemNext == t || !items.Find(t->itemPrev) || !items.Find(t->itemNext)) continue;
      PlaceTransitionBetween(t, true);
    }

    // p holds the end of the previous chain; it is -1 before the first chain.
    int64_t p = -1;
    const int32_t limit = items.GetCount();
    pos = items.GetHeadPosition();
    while (pos) {
      CItemBase* cur = items.GetAt(pos);
      // The chain is the run of list items that the right links join.
      std::vector<POSITION> chain{pos};
      POSITION q = pos;
      items.GetNext(q);
      CItemBase* last = cur;
      // A chain continues only while the next list item is exactly the right link of the last one.
      while (q && (int32_t)chain.size() <= limit) {
        CItemBase* next = items.GetAt(q);
        if (last->itemNext != next || next == last) break;
        chain.push_back(q);
        last = next;
        items.GetNext(q);
      }
      int64_t start = cur->GetMoviePos();
      // A chain that starts before the previous chain ends is shifted right as a whole; a previous
      // end of 0 never shifts anything. Example: a previous end of 6000 and a chain at 5500 give a
      // shift of 500. Transitions take it in MoviePos directly, clips through SetMoviePos.
      if (p > 0 && start < p) {
        int64_t shift = p - start;
        for (POSITION c : chain) {
          CItemBase* it = items.GetAt(c);
          if (it->itemType == kTransition)
            it->MoviePos += shift;
          else
            it->SetMoviePos(it->GetMoviePos() + shift);
        }
      }
      p = last->GetMovieEnd();
      pos = q;
    }
  }
  // The rebuild and the manager's duration update run after the track lock is released.
  RebuildRenderList();
  UpdateDuration();
  return qor::kOk;
}

void CMovieTrack::PackItems(CObjectList<CItemBase>* list) {
  CItemBase* prev = nullptr;
  POSITION pos = list->GetHeadPosition();
  while (pos) {
    CItemBase* cur = list->GetNext(pos);
    // A clip after a transition and a transition keep their start.
    if (prev && !cur->itemPrev && cur->itemType != kTransition) cur->MoviePos = prev->GetMovieEnd();
    prev = cur;
  }
}

int32_t CMovieTrack::CloseGaps(CObjectList<CItemBase>* list) {
  // Without a list it works on the track's items, and only while editing; with a list it always
  // runs.
  if (!CBaseInst::IsEditing(m_pBaseInst) && !list) return qor::kErrState;
  CObjectList<CItemBase>* l = list ? list : &items;
  CAutoLock guard(&lock);
  // Packs, then places the transitions, then packs again so that items after a moved clip follow
  // on.
  PackItems(l);
  POSITION pos = l->GetHeadPosition();
  while (pos) {
    CItemBase* t = l->GetNext(pos);
    if (t->itemType != kTransition || !t->itemPrev || !t->itemNext) continue;
    if (t->itemPrev == t || t->itemNext == t || !l->Find(t->itemPrev) || !l->Find(t->itemNext)) continue;
    PlaceTransitionBetween(t, false);
  }
  PackItems(l);
  return qor::kOk;
}

void CMovieTrack::RebuildRenderList() {
  CAutoLock guard(&lock);
  renderList.RemoveAll();
  POSITION pos = items.GetHeadPosition();
  while (pos) {
    CItemBase* item = items.GetNext(pos);
    bool hasSub = false;
    POSITION sp = item->itemList.GetHeadPosition();
    while (sp) {
      CItemBase* sub = item->itemList.GetNext(sp);
      // Sub-items of the item's own type, and transitions, go in place of their parent; the parent
      // goes in only when it has none of those and has a file name. Example: a compound holding
      // two video clips adds the two clips, not itself.
      if (sub->itemType == item->itemType || sub->itemType == kTransition) {
        renderList.AddTail(sub);
        hasSub = true;
      }
    }
    if (!hasSub && item->itemFileName) renderList.AddTail(item);
  }
}

// ---- Lookup -------------------------------------------------------------------------------

CItemBase* CMovieTrack::FindIn(CObjectList<CItemBase>* list, int64_t time, bool transitionsFirst, bool render) {
  CAutoLock guard(&lock);
  // In source preview mode the time is ignored, and the first transition or item found is
  // returned.
  const bool sourcePreview = m_pBaseInst && m_pBaseInst->mediaPreview.load();
  // With transitionsFirst, a transition covering the time wins over any clip, and the second pass
  // skips transitions.
  if (transitionsFirst) {
    POSITION pos = list->GetHeadPosition();
    while (pos) {
      CItemBase* item = list->GetNext(pos);
      if (item->itemType != kTransition) continue;
      if (sourcePreview || SpanHolds(item, time)) return item;
    }
  }
  POSITION pos = list->GetHeadPosition();
  while (pos) {
    CItemBase* item = list->GetNext(pos);
    if (transitionsFirst && item->itemType == kTransition) continue;
    if (render) {
      // For rendering, an item in live editing is returned whatever the time, and a clip already
      // matches from 5 before its start.
      if (sourcePreview || item->IsLiveEditing()) return item;
      if (item->itemType == kTransition ? SpanHolds(item, time)
                                        : (item->GetMoviePos() <= time + 5 && time < item->GetMovieEnd()))
        return item;
    } else if (SpanHolds(item, time)) {
      return item;
    }
  }
  return nullptr;
}

CItemBase* CMovieTrack::FindRenderItemAt(int64_t time, bool transitionsFirst) {
  return FindIn(&renderList, time, transitionsFirst, true);
}

CItemBase* CMovieTrack::FindItemAt(int64_t time, bool transitionsFirst) {
  return FindIn(&items, time, transitionsFirst, false);
}

int64_t CMovieTrack::GetEndTime() {
  CAutoLock guard(&lock);
  int64_t end = 0;
  POSITION pos = items.GetHeadPosition();
  while (pos) {
    CItemBase* item = items.GetNext(pos);
    // Transitions do not count towards the end time; an empty track ends at 0.
    if (item->itemType != kTransition) end = std::max(end, item->GetMovieEnd());
  }
  return end;
}

// ---- Drawing and sound -------------------------------------------------------------------

void CMovieTrack::SetReady(bool r) { ready = r ? 1 : 0; }
bool CMovieTrack::IsReady() { return ready != 0; }

bool CMovieTrack::IsFrameReady(int64_t time, int32_t mode) {
  CItemBase* item = FindRenderItemAt(time, true);
  // Nothing to decode counts as ready: no item, an item that is not a video clip, or no worker.
  // Otherwise the frame is fetched, freed at once, and its presence is the answer.
  if (!item || !IsVideoClip(item) || !worker) return true;
  qorVideoFrame* f = worker->GetFrame(item, time, mode, false);
  CMovieTrackMedia::FreeFrame(f);
  return f != nullptr;
}

// Does nothing and always succeeds.
int32_t CMovieTrack::PrepareTime(int64_t time, int32_t mode) {
  (void)time;
  (void)mode;
  return qor::kOk;
}

int32_t CMovieTrack::DrawFrame(qorRenderFrame* request, CMovieRndTarget* renderer, bool subtitlePass) {
  if (!request) return qor::kOk;
  // A clip whose picture is not there yet has not drawn: whether it covers
  // the picture is still what its last drawn frame said.
  const bool coveredBefore = coveredTarget;
  // Only the picture pass resets the covered flag; the subtitle pass keeps what the picture pass
  // left.
  if (!subtitlePass) coveredTarget = false;
  if (hide) return qor::kOk;
  CItemBase* item = FindRenderItemAt(request->time, true);
  if (!item || item->itemType == kAudio) return qor::kOk;
  // Each pass draws only its own kind: subtitles on the subtitle pass, everything else on the
  // other pass.
  if (subtitlePass != (item->itemType == kSubtitle)) return qor::kOk;
  // Only a video item with a picture of its own takes part in placement and coverage.
  CItemVideo* video = item->itemType == kVideo && item->ownPicture ? dynamic_cast<CItemVideo*>(item) : nullptr;

  frame = qorRenderFrame();
  frame.time = request->time;
  frame.exportTimeUs = request->exportTimeUs;
  item->PrepareFrame(request->time);
  frame.srcRect = item->rectVideo;
  frame.dstRect = item->rectMovie;
  std::memcpy(frame.viewport, request->viewport, sizeof(frame.viewport));
  if (!item->ownPicture) {
    // Colour, effect and filter items work on the picture composed so far.
    if (renderer) {
      // Size 0 keeps the targets' size and flips to the other target, so the item reads the
      // picture composed so far as the previous texture and draws into the now current one.
      renderer->PrepareTarget(0, 0, false);
      frame.inTexture = renderer->GetPreviousTexture();
    }
    frame.pixKind = QOR_FRAME_KIND_COMPOSED;
    frame.width = request->width;
    frame.height = request->height;
    frame.srcRect = item->rectMovie;
  } else if (item->itemType == kTransition) {
    // A transition draws its clips into pictures of the target's size.
    frame.width = request->width;
    frame.height = request->height;
  } else {
    // A clip's frame has the size of its own video.
    frame.width = item->videoWidth;
    frame.height = item->videoHeight;
  }
  if (renderer) {
    frame.targetTexture = renderer->GetTargetTexture();
    frame.targetFbo = renderer->GetTargetFramebuffer();
  }
  frame.prepMode = request->prepMode;
  if (video) video->ForgetPlacement();
  // With underCover set and a clip that draws plainly at this time, the clip is marked hidden for
  // this draw only; the mark is cleared after the draw.
  if (video) video->hiddenUnder = underCover && video->DrawsPlainly(video->RenderTime(request->time));
  int32_t r = item->Draw(&frame);
  if (video) {
    // kAgain keeps the coverage from before the draw. Otherwise the track covers the target only
    // after a successful draw that was not hidden and that CoveredTarget confirms for the request
    // size.
    coveredTarget = r == qor::kAgain ? coveredBefore
                                     : r == qor::kOk && !video->hiddenUnder &&
                                           video->CoveredTarget(request->width, request->height);
    video->hiddenUnder = false;
  }

  CAutoLock guard(&lock);
  POSITION pos = items.GetHeadPosition();
  while (pos) items.GetNext(pos)->ReleaseIdle(request->time);
  return r;
}

int32_t CMovieTrack::FillAudio(qorMixBlock* block) {
  if (!block) return qor::kErrArg;
  // The render list is copied under the lock; the items stay alive while the
  // timeline's mixing lock is held by the caller.
  for (CItemBase* item : RenderSnapshot()) {
    int32_t t = item->itemType;
    if (t != kAudio && t != kVideo && t != kSubtitle) continue;
    // An item with Repeat above 0 always mixes; any other item mixes when the block time lies
    // within its span, end included.
    if (item->Repeat > 0 || (item->GetMoviePos() <= block->time && block->time <= item->GetMovieEnd()))
      item->FillAudio(block);
  }
  return qor::kOk;
}

void CMovieTrack::InvalidateFrames(CItemBase* item, int32_t a, int32_t b) {
  (void)item;
  (void)a;
  (void)b;
  // Any invalidation drops all of the worker's frames and asks it to refresh; the arguments are
  // not used.
  if (!worker) return;
  worker->DropFrames();
  worker->SetRefresh();
}

void CMovieTrack::ResetMediaWorker(CItemBase* item) {
  (void)item;
  if (!worker) return;
  worker->ResetAll();
}

int32_t CMovieTrack::DetachToTrack(CItemBase* owner, CItemBase* item, int32_t trackId, int64_t time) {
  CMovieMng* mng = Manager();
  CMovieTrack* target = mng ? mng->FindTrack(trackId) : nullptr;
  if (!target || !owner || !item) return qor::kErrFailed;
  {
    // Takes the mixing lock, this track's lock and the owner's item lock in that order just to
    // detach the item from its owner.
    CAutoLock mix(&mng->mixLock);
    CAutoLock guard(&lock);
    CAutoLock itemGuard(&owner->itemLock);
    owner->itemList.Remove(item);
  }
  item->parentItem = nullptr;
  item->MoviePos = time;
  item->OffsetPos = 0;
  {
    CAutoLock guard(&target->lock);
    target->BindItem(item);
    target->items.AddTail(item);
  }
  // The target track is arranged, sorted and rebuilt outside its own lock.
  target->ArrangeItems();
  target->SortItems();
  target->RebuildRenderList();
  return qor::kOk;
}

void CMovieTrack::TakeOffTrack(CItemBase* item) { RemoveItem(item); }

CItemAudioPool* CMovieTrack::AudioPool() {
  CMovieMng* mng = Manager();
  return mng ? mng->GetAudioPool() : nullptr;
}

AVFrame* CMovieTrack::DecodeFrameAt(CItemBase* item, int64_t time) {
  CMovieMng* mng = Manager();
  return (mng && mng->GetVideoPool()) ? mng->GetVideoPool()->DecodeFrameAt(item, time) : nullptr;
}

int32_t CMovieTrack::InsertItem(CItemBase* item, int64_t time) { return AddItem(item, time); }

int32_t CMovieTrack::DestroyItem(CItemBase* item) {
  CMovieMng* mng = Manager();
  // Only an item that is bound to this track and is on its list is deleted, and the deletion goes
  // through the manager.
  if (!mng || !item || item->track != this || !HasItem(item)) return qor::kErrFailed;
  return mng->DeleteItem(item) == qor::kOk ? qor::kOk : qor::kErrFailed;
}

CItemBase* CMovieTrack::CreateTrackItem(void* trackHandle, int32_t type) {
  CMovieMng* mng = Manager();
  return mng ? mng->CreateTrackItem(trackHandle, type) : nullptr;
}

int32_t CMovieTrack::MergeOpaqueRect(float* rect, int64_t time) {
  if (!rect) return qor::kOk;
  CItemBase* clip = FindItemAt(time, false);
  // Only an unrotated, fully opaque video clip at that time changes rect: each of its four values
  // becomes the larger of its own and the clip's.
  if (!IsVideoClip(clip) || clip->Angle != 0 || clip->Alpha != 100) return qor::kOk;
  const float r[4] = {clip->rectMovie.left, clip->rectMovie.top, clip->rectMovie.right, clip->rectMovie.bottom};
  for (int i = 0; i < 4; i++) rect[i] = std::max(rect[i], r[i]);
  return qor::kOk;
}

void CMovieTrack::Seek(int64_t time) {
  if (worker) worker->Seek(time);
}

void CMovieTrack::StopDecoding() {
  if (worker) worker->Stop();
}

qorVideoFrame* CMovieTrack::GetVideoFrame(CItemBase* item, int64_t time, int32_t mode) {
  if (!worker) return nullptr;
  return worker->GetFrame(item, time, mode, true);
}

qorVideoFrame* CMovieTrack::GetVideoPlanes(CItemBase* item, int64_t time, int32_t mode) {
  if (!worker) return nullptr;
  // Same lookup as GetVideoFrame, with one more true argument passed to GetFrame.
  return worker->GetFrame(item, time, mode, true, true);
}

// ---- Modules ---------------------------------------------------------------------------------

int32_t CMovieTrack::GetSwitchModule(qorRndModule** out, CItemBase* item) {
  if (!out || !item) {
    // A null out with the holder item gives the module back and destroys it; any other null
    // argument only returns kErrArg.
    if (!out && item && item == switchHolder && switchModule.handle) {
      ReleaseModule(&switchModule, qorDestroySwitchRnd);
      switchHolder = nullptr;
    }
    return qor::kErrArg;
  }
  *out = nullptr;
  // When a different item asks, the old holder's module is destroyed, and a new one is made and
  // initialised with the new item's file name.
  if (item != switchHolder && switchModule.handle) {
    ReleaseModule(&switchModule, qorDestroySwitchRnd);
    switchHolder = nullptr;
  }
  if (!switchModule.handle) {
    if (!qorCreateSwitchRnd) return qor::kErrFailed;
    qorRndModule made;
    // When the factory is missing, fails or returns no handle, the call fails and nothing changes.
    if (qorCreateSwitchRnd(&made, 0) != qor::kOk || !made.handle) return qor::kErrFailed;
    switchModule = made;
    switchInit.path = item->itemFileName;
    if (switchModule.Init) switchModule.Init(switchModule.handle, 0, &switchInit);
  }
  switchHolder = item;
  *out = &switchModule;
  return qor::kOk;
}

int32_t CMovieTrack::GetSubttModule(qorRndModule** out, CItemBase* item) {
  if (!out || !item) {
    if (!out && item && item == subttHolder && subttModule.handle) {
      ReleaseModule(&subttModule, qorDestroySubttRnd);
      subttHolder = nullptr;
    }
    return qor::kErrArg;
  }
  *out = nullptr;
  // A subtitle module whose holder was cleared is kept and handed to the next item without being
  // initialised again.
  if (item != subttHolder && subttHolder && subttModule.handle) {
    ReleaseModule(&subttModule, qorDestroySubttRnd);
    subttHolder = nullptr;
  }
  if (!subttModule.handle) {
    if (!qorCreateSubttRnd) return qor::kErrFailed;
    qorRndModule made;
    if (qorCreateSubttRnd(&made, nullptr) != qor::kOk || !made.handle) return qor::kErrFailed;
    subttModule = made;
    subttInit.path = item->itemFileName;
    if (subttModule.SubttInit) subttModule.SubttInit(subttModule.handle, 0, &subttInit, &subttProp);
  }
  subttHolder = item;
  *out = &subttModule;
  return qor::kOk;
}

// ---- Flags ------------------------------------------------------------------------------------

int32_t CMovieTrack::SetFlag(int32_t code, int32_t value) {
  // Any positive value sets the flag, and zero or a negative value clears it; an unknown code
  // fails.
  uint8_t v = value > 0 ? 1 : 0;
  switch (code) {
    case kFlagMute:
      mute = v;
      return qor::kOk;
    case kFlagHide:
      hide = v;
      return qor::kOk;
    case kFlagLock:
      lockFlag = v;
      return qor::kOk;
    case kFlagLink:
      link = v;
      return qor::kOk;
    default:
      return qor::kErrFailed;
  }
}

int32_t CMovieTrack::GetFlag(int32_t code, int32_t* out) {
  int32_t v;
  switch (code) {
    case kFlagMute:
      v = mute;
      break;
    case kFlagHide:
      v = hide;
      break;
    case kFlagLock:
      v = lockFlag;
      break;
    case kFlagLink:
      v = link;
      break;
    default:
      return qor::kErrFailed;
  }
  // An unknown code fails without writing; a null out still succeeds.
  if (out) *out = v;
  return qor::kOk;
}

// ---- Compound items and splitting ------------------------------------------------------------

namespace {
// Open mode of an item made as a copy of another one.
constexpr int32_t kOpenCopy = 10001;
// Length a split part gets when its range came out empty or reversed.
constexpr int64_t kMinPartLength = 500;
}  // namespace

void CMovieTrack::DropRetired() {
  std::vector<CItemBase*> dead;
  {
    // The retired items are taken out of the list under the lock and deleted after it is released.
    CAutoLock guard(&lock);
    while (CItemBase* it = retired.RemoveHead()) dead.push_back(it);
  }
  if (dead.empty()) return;
  // Deleted without the track lock: a deleted item leaves the media-source
  // pool, whose lock comes before the track's.
  CMovieMng* mng = Manager();
  CAutoLock mix(mng ? &mng->mixLock : nullptr);
  for (CItemBase* it : dead) delete it;
}

int32_t CMovieTrack::GroupItems(CItemBase* templ, CItemBase** out) {
  if (out) *out = nullptr;
  if (!templ) return qor::kErrFailed;
  // Retired compounds are deleted first, unless templ is itself one of them.
  if (retired.GetCount() && !retired.Find(templ)) DropRetired();
  CAutoLock guard(&lock);
  std::vector<CItemBase*> picked;
  POSITION pos = items.GetHeadPosition();
  while (pos) {
    CItemBase* it = items.GetNext(pos);
    if (!it->IsSelected()) continue;
    // Picks the selected items of the template's type, plus selected transitions when the template
    // is video; at least two are needed.
    if (it->itemType == templ->itemType || (templ->itemType == kVideo && it->itemType == kTransition))
      picked.push_back(it);
  }
  if (picked.size() < 2) return qor::kErrFailed;
  CMovieMng* mng = Manager();
  CItemBase* group = mng ? mng->CreateItem(this, templ->itemType) : nullptr;
  if (!group) return qor::kErrFailed;
  // The compound spans from the first picked item's start to the last one's end, in list order.
  // Example: picks at 1000–2000 and 3000–4500 give a compound at 1000 of length 3500.
  const int64_t start = picked.front()->GetMoviePos();
  const int64_t span = picked.back()->GetMovieEnd() - start;
  group->MoviePos = start;
  group->MediaPos = 0;
  group->MediaDur = span;
  group->MediaEnd = span;
  group->FileDur = span;
  items.AddTail(group);
  for (CItemBase* it : picked) {
    items.Remove(it);
    // Each member's offset is its start relative to the compound; BindItem keeps it pointing at
    // this track.
    it->OffsetPos = it->GetMoviePos() - start;
    it->parentItem = group;
    BindItem(it);
    group->itemList.AddTail(it);
    // The member's own sub-items now belong to the compound.
    while (CItemBase* sub = it->itemList.RemoveHead()) {
      sub->parentItem = group;
      // With the compound's MediaPos of 0, the offset is the sub-item's start minus the compound's
      // start.
      sub->OffsetPos = sub->GetMoviePos() + group->MediaPos - start;
      group->itemList.AddTail(sub);
    }
  }
  SortItems();
  RebuildRenderList();
  if (out) *out = group;
  return qor::kOk;
}

int32_t CMovieTrack::UngroupItem(CItemBase* group) {
  if (!group) return qor::kErrFailed;
  if (retired.GetCount() && !retired.Find(group)) DropRetired();
  std::vector<CItemBase*> dead;
  {
    CAutoLock guard(&lock);
    // Only a compound of this track dissolves: an item with media of its own
    // (a video compound passes the request on to its clips) or one that is
    // not on the track is left alone.
    if (group->itemFileName || !items.Find(group)) return qor::kErrFailed;
    std::vector<CItemBase*> hosts, clips, guests;
    // Sub-items split into hosts (video clips and transitions, which return to the track) and
    // guests (everything else).
    while (CItemBase* sub = group->itemList.RemoveHead()) {
      if (sub->itemType == kVideo || sub->itemType == kTransition) {
        hosts.push_back(sub);
        if (sub->itemType == kVideo) clips.push_back(sub);
      } else {
        guests.push_back(sub);
      }
    }
    // A guest moves under the first clip whose span holds its start, with an offset in that clip's
    // media time. Example: a guest at 2500 in a clip at 2000 with MediaPos 300 gets 800.
    for (CItemBase* guest : guests) {
      const int64_t at = guest->GetMoviePos();
      CItemBase* host = nullptr;
      for (CItemBase* c : clips)
        if (c->GetMoviePos() <= at && at < c->GetMovieEnd()) {
          host = c;
          break;
        }
      if (host) {
        guest->parentItem = host;
        guest->OffsetPos = at + host->MediaPos - host->GetMoviePos();
        host->itemList.AddTail(guest);
      } else if (clips.empty()) {
        // A compound without video clips gives its items back to the track.
        guest->parentItem = nullptr;
        guest->OffsetPos = 0;
        BindItem(guest);
        items.AddTail(guest);
      } else {
        // When clips exist, a guest outside all of them is deleted.
        dead.push_back(guest);
      }
    }
    for (CItemBase* host : hosts) {
      host->parentItem = nullptr;
      host->OffsetPos = 0;
      BindItem(host);
      items.AddTail(host);
    }
    items.Remove(group);
    if (switchHolder == group) switchHolder = nullptr;
    if (subttHolder == group) subttHolder = nullptr;
    if (group->trackServices == this) group->trackServices = nullptr;
    // The compound is not deleted here; it waits on the retired list until a later DropRetired.
    retired.AddTail(group);
    SortItems();
    RebuildRenderList();
  }
  if (worker && group->itemType == kVideo) worker->RemoveItem(group);
  if (!dead.empty()) {
    // No mix or draw may be using the dropped items when they go; deleted
    // without the track lock, since a deleted item leaves the media-source
    // pool, whose lock comes before the track's.
    CMovieMng* mng = Manager();
    CAutoLock mix(mng ? &mng->mixLock : nullptr);
    for (CItemBase* it : dead) delete it;
  }
  return qor::kOk;
}

int32_t CMovieTrack::MoveSplitChildren(CItemBase* item, CItemBase* part, int64_t time) {
  if (!item || !part) return qor::kErrArg;
  CAutoLock guard(&lock);
  int32_t result = qor::kOk;
  // The second part gets its own copy of the mask. If the copy cannot be made, the result is
  // kErrBuffer, but the sub-items are still moved.
  if (item->maskItem && !part->maskItem) {
    CMovieMng* mng = Manager();
    CItemBase* mask = mng ? mng->CreateItem(this, item->maskItem->itemType) : nullptr;
    if (mask) {
      mask->CopyFrom(item->maskItem);
      mask->parentItem = part;
      part->maskItem = mask;
    } else {
      result = qor::kErrBuffer;
    }
  }
  // Sub-items from the split time on belong to the second part.
  POSITION pos = item->itemList.GetHeadPosition();
  while (pos) {
    // The position is saved before GetNext advances it, so RemoveAt takes out the current
    // sub-item.
    POSITION at = pos;
    CItemBase* sub = item->itemList.GetNext(pos);
    if (sub->GetMoviePos() < time) continue;
    item->itemList.RemoveAt(at);
    sub->parentItem = part;
    part->itemList.AddTail(sub);
  }
  return result;
}

CItemBase* CMovieTrack::SplitItem(CItemBase* item, int64_t time) {
  CMovieMng* mng = Manager();
  if (!item || !mng) return nullptr;
  // The lock is taken by hand so that it can be released before ArrangeItems and taken again
  // afterwards.
  lock.Lock();
  CItemBase* part = mng->CreateItem(this, item->itemType);
  if (!part) {
    lock.Unlock();
    return nullptr;
  }
  part->isPicture = item->isPicture;
  // The part is opened from the same name in copy mode, and only then copies its settings from
  // item.
  if (item->openName) part->Open(item->openName, kOpenCopy);
  part->CopyFrom(item);
  const bool timed = item->HasMediaTime();
  const int64_t now = m_pBaseInst ? m_pBaseInst->moviePos : 0;
  // Key frames count from the in-point, which the second part moves by the
  // offset together with its start: the keys stay as they are, so every
  // key-framed value keeps its movie time.
  if (item->attachedItem && part->attachedItem) {
    CItemBase* sound = part->attachedItem;
    if (part->Upend > 0 && part->upendPath) sound->Open(part->upendPath, 0);
    sound->CopyFrom(item->attachedItem);
  }
  MoveSplitChildren(item, part, time);

  // The right transition now follows the second part.
  CItemBase* right = item->itemNext;
  // Only a right-hand transition moves to the part; the left link stays with the first part.
  if (right && right != item && right->itemType == kTransition) {
    part->itemNext = right;
    part->nextItemID = right->itemID;
    right->itemPrev = part;
    right->prevItemID = part->itemID;
    item->itemNext = nullptr;
    item->nextItemID = 0;
  }

  // The first part ends at the split time.
  const int64_t partFull = part->GetDuration();
  // The first part's media end becomes the media time at the split; with media time it is capped
  // at the file duration.
  item->MediaEnd = item->MovieToMedia(time);
  if (timed && item->MediaEnd > item->FileDur) {
    QLOG_WARN("The old media dur pos is wrong. % 8lld  % 8lld  % 8lld", (long long)item->FileDur,
              (long long)item->MediaEnd, (long long)now);
    item->MediaEnd = item->FileDur;
  }
  // The second part starts where the first now ends.
  if (timed) {
    part->MediaPos = item->MediaEnd;
  } else {
    const int64_t e = item->MediaEnd;
    part->MediaPos = e;
    part->MediaEnd = e + partFull - item->GetDuration();
  }
  part->SetMoviePos(time);

  // An empty or reversed range is stretched to kMinPartLength (500) past its media pos, with a
  // warning.
  if (part->MediaEnd <= part->MediaPos) {
    part->MediaEnd = part->MediaPos + kMinPartLength;
    QLOG_WARN("The new media end pos is wrong. % 8lld  % 8lld  % 8lld", (long long)part->MediaPos,
              (long long)part->MediaEnd, (long long)now);
  }
  if (item->MediaEnd <= item->MediaPos) {
    item->MediaEnd = item->MediaPos + kMinPartLength;
    QLOG_WARN("The old media end pos is wrong. % 8lld  % 8lld  % 8lld", (long long)item->MediaPos,
              (long long)item->MediaEnd, (long long)now);
  }

  // The part goes right after item, or at the end when item is not on the list.
  POSITION at = items.Find(item);
  if (at)
    items.InsertAfter(at, part);
  else
    items.AddTail(part);
  BindItem(part);
  lock.Unlock();
  // Arranged without the track lock: the arrangement updates the movie
  // length, which reads every track under the list lock (which comes first).
  ArrangeItems();
  {
    CAutoLock guard(&lock);
    // Key frames are clipped again after the arrangement has moved the positions.
    item->ReclipKeys();
    part->ReclipKeys();
    RebuildRenderList();
  }
  // The media worker decodes the new clip like any clip placed on the track.
  if (part->itemType == kVideo && part->itemFileName) EnsureWorker()->AddItem(part);
  return part;
}

// ---- Services handed to the items ------------------------------------------------------------

void CMovieTrack::CountDrawnItem() {
  if (CMovieMng* mng = Manager()) mng->CountDrawnItem();
}

void CMovieTrack::UpdateDuration() {
  if (CMovieMng* mng = Manager()) mng->UpdateDuration();
}
