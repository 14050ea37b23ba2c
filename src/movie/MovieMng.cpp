#include "movie/MovieMng.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemBase.h"
#include "item/ItemModules.h"
#include "item/ItemShape.h"
#include "item/ItemSubtt.h"
#include "item/ItemSwitch.h"
#include "item/ItemVideo.h"
#include "media/FFMpegSource.h"
#include "movie/MediaMng.h"
#include "movie/MovieFileOpen.h"
#include "movie/MovieItemGroup.h"
#include "movie/MovieRes.h"
#include "movie/MovieRnd.h"
#include "movie/MovieTrack.h"
#include "movie/MovieTrackMedia.h"
#include "movie/MovieTrackPreview.h"

#include <GL/glew.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr int32_t kNotifyItemsChanged = 0x12000003;
constexpr int32_t kNotifyPasted = 0x20000002;
constexpr int32_t kNotifyMediaPrepared = 0x20000004;
constexpr int32_t kOpenCopy = 10001;

CMovieMng* CreateMng(CBaseInst* inst) { return new CMovieMng(inst); }
void StopMng(CMovieMng* mng) { mng->StopThread(); }
void DestroyMng(CMovieMng* mng) { delete mng; }
const CBaseInst::TimelineMaker kMaker = {CreateMng, StopMng, DestroyMng};

void FreeFlag(qorFlagPos* f) {
  std::free(f->text);
  delete f;
}

}  // namespace

void CMovieMng::RegisterWithContext() {
  CBaseInst::SetTimelineMaker(&kMaker);
  CMediaMng::RegisterWithContext();
}

CMovieMng::CMovieMng(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CMovieMng");
  groups = new CMovieItemGroup(inst, this);
  audioPool = new CMovieAudioRes(inst, this);
  videoPool = new CMovieVideoRes(inst, this);
  texPool = new CMovieTex(inst);
}

CMovieMng::~CMovieMng() {
  if (CMediaMng* pool = m_pBaseInst ? m_pBaseInst->mediaMng : nullptr) {
    pool->ClearItems();
    pool->RemoveAll();
  }
  Clear(true, true);
  while (CItemBase* item = clipboard.RemoveHead()) delete item;
  {
    CAutoLock mix(&mixLock);
    delete sourcePreview;
    sourcePreview = nullptr;
    delete previewTrack.exchange(nullptr);
  }
  delete groups;
  groups = nullptr;
  delete renderer;
  renderer = nullptr;
  delete videoPool;
  videoPool = nullptr;
  delete audioPool;
  audioPool = nullptr;
  delete texPool;
  texPool = nullptr;
}

// ---- Tracks ---------------------------------------------------------------------------------

std::vector<CMovieTrack*> CMovieMng::TrackSnapshot() {
  CAutoLock guard(&listLock);
  std::vector<CMovieTrack*> out;
  out.reserve(tracks.GetCount());
  POSITION pos = tracks.GetHeadPosition();
  while (pos) out.push_back(tracks.GetNext(pos));
  return out;
}

int32_t CMovieMng::AddTrack(CMovieTrack* track) {
  if (!track) return qor::kErrArg;
  CAutoLock guard(&listLock);
  tracks.AddTail(track);
  if (CBaseInst::IsEditing(m_pBaseInst)) SortTracks();
  return qor::kOk;
}

void CMovieMng::SortTracks() {
  if (!CBaseInst::IsEditing(m_pBaseInst)) return;
  CAutoLock guard(&listLock);
  std::vector<CMovieTrack*> all;
  while (CMovieTrack* t = tracks.RemoveHead()) all.push_back(t);
  std::stable_sort(all.begin(), all.end(),
                   [](CMovieTrack* a, CMovieTrack* b) { return a->GetNumber() < b->GetNumber(); });
  for (CMovieTrack* t : all) tracks.AddTail(t);
}

int32_t CMovieMng::RemoveTrack(CMovieTrack* track) {
  if (!track) return qor::kErrArg;
  CAutoLock guard(&listLock);
  tracks.Remove(track);
  CountItems();
  return qor::kOk;
}

int32_t CMovieMng::DestroyTrack(CMovieTrack* track) {
  if (!track) return qor::kErrArg;
  CAutoLock mix(&mixLock);
  CAutoLock guard(&listLock);
  if (!tracks.Find(track)) return qor::kErrArg;
  RemoveTrack(track);
  for (CItemBase* item : track->ItemSnapshot()) groups->DropItem(item);
  delete track;
  UpdateDuration();
  return qor::kOk;
}

bool CMovieMng::IsTrack(CMovieTrack* track) {
  if (!track) return false;
  CAutoLock guard(&listLock);
  return tracks.Find(track) != nullptr;
}

int32_t CMovieMng::GetTrackCount() {
  CAutoLock guard(&listLock);
  return tracks.GetCount();
}

CMovieTrack* CMovieMng::GetTrackAt(int32_t index) {
  CAutoLock guard(&listLock);
  if (index < 0) return nullptr;
  POSITION pos = tracks.GetHeadPosition();
  for (int32_t i = 0; pos; i++) {
    CMovieTrack* t = tracks.GetNext(pos);
    if (i == index) return t;
  }
  return nullptr;
}

CMovieTrack* CMovieMng::FindTrack(int32_t id) {
  CAutoLock guard(&listLock);
  POSITION pos = tracks.GetTailPosition();
  while (pos) {
    CMovieTrack* t = tracks.GetPrev(pos);
    if (t->GetNumber() == id) return t;
  }
  return nullptr;
}

CItemBase* CMovieMng::FindItem(int32_t itemId) {
  CAutoLock guard(&listLock);
  POSITION pos = tracks.GetTailPosition();
  while (pos) {
    CMovieTrack* t = tracks.GetPrev(pos);
    for (CItemBase* item : t->ItemSnapshot())
      if (item->itemID == itemId) return item;
  }
  return nullptr;
}

// ---- Items ----------------------------------------------------------------------------------

CItemBase* CMovieMng::CreateItem(CMovieTrack* track, int32_t type) {
  CItemBase* item = nullptr;
  switch (type) {
    case CMovieTrack::kAudio:
      item = new CItemAudio(track, m_pBaseInst);
      break;
    case CMovieTrack::kVideo:
      item = new CItemVideo(track, m_pBaseInst);
      break;
    case QOR_ITEM_IMAGE:
      item = new CItemImage(track, m_pBaseInst);
      break;
    case QOR_ITEM_FILTER:
      item = new CItemFilter(track, m_pBaseInst);
      break;
    case QOR_ITEM_EFFECT:
      item = new CItemEffect(track, m_pBaseInst);
      break;
    case QOR_ITEM_COLOR:
      item = new CItemColor(track, m_pBaseInst);
      break;
    case CMovieTrack::kSubtitle:  // a text or styled subtitle
    case 9:                       // subtitles read from a file
      item = new CItemSubtt(track, m_pBaseInst);
      break;
    case QOR_ITEM_SWITCH:
      item = new CItemSwitch(track, m_pBaseInst);
      break;
    case QOR_ITEM_SHAPE:
      // A shape belongs to a clip's shape holder, never to a track.
      item = new CShapeItem(nullptr, m_pBaseInst);
      item->trackServices = this;
      return item;
    default:
      return nullptr;
  }
  if (track)
    track->BindItem(item);
  else
    item->trackServices = this;
  return item;
}

bool CMovieMng::EnoughMemory(int32_t type, const char* verb) {
  uint64_t need = (type == CMovieTrack::kVideo || type == CMovieTrack::kAudio) ? kMemoryForMedia : kMemoryForOther;
  uint64_t free = readFreeMemory ? readFreeMemory() : SysGetFreeMemory();
  if (free >= need) return true;
  QLOG_WARN("The free memory is % 8lld. It is to small to %s item!", (long long)free, verb);
  return false;
}

CItemBase* CMovieMng::AddItem(CMovieTrack* track, const char* path, int32_t type, int64_t time) {
  if (!path) return nullptr;
  // Type 300 adds an item made from a preset file (the path).
  if (type == 300) return AddPresetItem(track, path, time);
  if (type == CMovieTrack::kVideo && CBaseInst::IsEditing(m_pBaseInst)) {
    CFFMpegSource probe(m_pBaseInst);
    if (probe.Open(path, 0, 2, false) != qor::kOk) return nullptr;
    bool video = probe.GetStream(0, 0) != nullptr;
    bool audio = probe.GetStream(1, 0) != nullptr;
    probe.Close();
    if (!video) {
      if (!audio) return nullptr;
      type = CMovieTrack::kAudio;
    }
  }
  if (!EnoughMemory(type, "add")) return nullptr;
  // An item added without a track becomes the preview track's single item.
  if (!track) {
    CMovieTrackPreview* preview = previewTrack.load();
    if (!preview) {
      preview = new CMovieTrackPreview(m_pBaseInst);
      CAutoLock mix(&mixLock);
      previewTrack = preview;
    }
    return preview->CreatePreviewItem(path, type, time);
  }

  CItemBase* item;
  {
    CAutoLock guard(&listLock);
    item = CreateItem(track, type);
    if (!item) return nullptr;
    if (item->Open(path, type) != qor::kOk && item->itemType == CMovieTrack::kVideo) {
      delete item;
      return nullptr;
    }
    if (presetIn > 0) item->MediaPos = presetIn;
    if (presetOut > 0) item->MediaEnd = presetOut;
  }
  // Registered outside the list lock: the pool's own lock comes first where
  // both are taken.
  if (CMediaMng* pool = m_pBaseInst ? m_pBaseInst->mediaMng : nullptr) {
    auto* clip = dynamic_cast<CItemVideo*>(item);
    if (item->itemType == CMovieTrack::kVideo && clip && clip->HasVideo()) {
      if (pool->AddItem(item) != qor::kOk) {
        delete item;
        return nullptr;
      }
    } else if (item->itemType == CMovieTrack::kAudio) {
      pool->AddItem(item);
    }
  }
  if (track->AddItem(item, time) != qor::kOk) {
    delete item;
    return nullptr;
  }
  if (m_pBaseInst && m_pBaseInst->frameTime < 1000) m_pBaseInst->frameTime = 40000;
  UpdateDuration();
  CountItems();
  CBaseInst::Notify(m_pBaseInst, kNotifyItemsChanged, 0, 0, item, 0);
  return item;
}

CItemBase* CMovieMng::AddPresetItem(CMovieTrack* track, const char* path, int64_t time) {
  if (!track || !EnoughMemory(300, "add")) return nullptr;
  CItemBase* item = CreateItem(track, CMovieTrack::kVideo);
  if (!item) return nullptr;
  CMovieFileOpen reader(m_pBaseInst);
  if (reader.LoadPreset(path, item) != qor::kOk || track->AddItem(item, time) != qor::kOk) {
    delete item;
    return nullptr;
  }
  UpdateDuration();
  CountItems();
  CBaseInst::Notify(m_pBaseInst, kNotifyItemsChanged, 0, 0, item, 0);
  return item;
}

int32_t CMovieMng::DeleteItem(CItemBase* item) {
  if (!item || !item->track) return qor::kErrArg;
  if (IsPreviewItem(item)) return previewTrack.load()->RemoveItem(item);
  CMovieTrack* track = item->track;
  {
    CAutoLock mix(&mixLock);
    CAutoLock guard(&listLock);
    track->RemoveItem(item);
    groups->DropItem(item);
  }
  UpdateDuration();
  CountItems();
  CBaseInst::Notify(m_pBaseInst, kNotifyItemsChanged, 0, 0, nullptr, 0);
  CAutoLock mix(&mixLock);
  delete item;
  return qor::kOk;
}

int32_t CMovieMng::MoveItem(CItemBase* item, CMovieTrack* track, int64_t time) {
  if (!item || !item->track || !track) return qor::kErrArg;
  if (item->itemType == CMovieTrack::kVideo && !EnoughMemory(item->itemType, "move")) return qor::kErrBuffer;
  CAutoLock mix(&mixLock);
  CAutoLock guard(&listLock);
  item->track->RemoveItem(item);
  track->BindItem(item);
  track->AddItem(item, time < 0 ? item->GetMoviePos() : time);
  UpdateDuration();
  CountItems();
  return qor::kOk;
}

CItemBase* CMovieMng::SplitItem(CItemBase* item, int64_t time, int32_t mode) {
  (void)mode;
  if (!item || item->itemType == CMovieTrack::kTransition || !item->track) return nullptr;
  CItemBase* prev = item->itemPrev;
  CItemBase* next = item->itemNext;
  if (prev && prev != item && prev->itemType == CMovieTrack::kTransition && prev->GetMovieEnd() >= time) return nullptr;
  if (next && next != item && next->itemType == CMovieTrack::kTransition && next->GetMoviePos() <= time) return nullptr;
  if (item->Repeat > 0) return nullptr;
  CItemBase* part;
  {
    CAutoLock guard(&listLock);
    part = item->track->SplitItem(item, time);
    CountItems();
  }
  // Decoded media is registered outside the list lock: the pool's own lock
  // comes first where both are taken.
  CMediaMng* pool = m_pBaseInst ? m_pBaseInst->mediaMng : nullptr;
  if (part && pool && part->HasMediaTime()) pool->AddItem(part);
  return part;
}

// ---- Clipboard --------------------------------------------------------------------------------

int32_t CMovieMng::CopyItems(CObjectList<CItemBase>* list) {
  CAutoLock guard(&listLock);
  while (CItemBase* old = clipboard.RemoveHead()) delete old;
  if (!list) return qor::kOk;
  POSITION pos = list->GetHeadPosition();
  while (pos) {
    CItemBase* src = list->GetNext(pos);
    if (!src || src->itemType == CMovieTrack::kTransition) continue;
    CItemBase* copy = CreateItem(nullptr, src->itemType);
    if (!copy) continue;
    copy->CopyFrom(src);
    // The copy keeps its own copy of the media path, which a paste opens.
    if (src->openName) copy->CItemBase::Open(src->openName, kOpenCopy);
    if (src->itemType == CMovieTrack::kVideo) CopyClipParts(src, copy);
    clipboard.AddTail(copy);
  }
  return qor::kOk;
}

int32_t CMovieMng::GetClipboardCount() {
  CAutoLock guard(&listLock);
  return clipboard.GetCount();
}

CItemBase* CMovieMng::GetClipboardHead() {
  CAutoLock guard(&listLock);
  return clipboard.GetHead();
}

void CMovieMng::CopyClipParts(CItemBase* src, CItemBase* copy) {
  // A clipboard copy carries the clip's sound settings and attached items,
  // so that a paste can give them to the pasted clip. Its sound item only
  // records the path: nothing is decoded for the clipboard.
  if (src->attachedItem && !copy->attachedItem) {
    CItemBase* sound = CreateItem(nullptr, CMovieTrack::kAudio);
    if (sound) {
      sound->CopyFrom(src->attachedItem);
      if (src->attachedItem->openName) sound->CItemBase::Open(src->attachedItem->openName, kOpenCopy);
      copy->attachedItem = sound;
    }
  }
  CopySubItems(src, copy);
}

CItemBase* CMovieMng::PasteItem(CItemBase* source, int64_t time, int32_t trackId) {
  if (!source || source->itemType == CMovieTrack::kTransition) return nullptr;
  CMovieTrack* track = FindTrack(trackId);
  if (!track) return nullptr;
  CItemBase* copy = CreateItem(track, source->itemType);
  if (!copy) return nullptr;
  copy->isPicture = source->isPicture;
  if (source->openName) copy->Open(source->openName, kOpenCopy);
  copy->CopyFrom(source);
  if (copy->itemType == CMovieTrack::kVideo) {
    // The sound item that the open made takes the source's sound settings,
    // reading the reversed copy when the clip plays reversed.
    if (copy->attachedItem && source->attachedItem) {
      if (copy->Upend > 0 && copy->upendPath && FileGetSize(copy->upendPath) > 0)
        copy->attachedItem->Open(copy->upendPath, 0);
      copy->attachedItem->CopyFrom(source->attachedItem);
    }
    CopySubItems(source, copy);
  }
  if (track->AddItem(copy, time) != qor::kOk) {
    // A copy the track does not take would belong to nobody.
    delete copy;
    return nullptr;
  }
  // Moving media is registered outside the list lock: the pool's own lock
  // comes first where both are taken.
  if (CMediaMng* pool = m_pBaseInst ? m_pBaseInst->mediaMng : nullptr) {
    auto* clip = dynamic_cast<CItemVideoFunc*>(copy);
    if (copy->itemType == CMovieTrack::kVideo && clip && clip->HasVideo() && copy->itemFileName) pool->AddItem(copy);
  }
  UpdateDuration();
  CBaseInst::Notify(m_pBaseInst, kNotifyPasted, trackId, 0, copy, 0);
  CountItems();
  return copy;
}

int32_t CMovieMng::CopySubItems(CItemBase* source, CItemBase* copy) {
  if (!source || !copy) return qor::kErrArg;
  // The clip's own copy (CopyFrom of the still-picture stage) makes the
  // mask; a source mask the copy did not get could not be made.
  if (source->maskItem && !copy->maskItem) return qor::kErrBuffer;
  POSITION pos = source->itemList.GetHeadPosition();
  while (pos) {
    CItemBase* sub = source->itemList.GetNext(pos);
    CItemBase* made = CreateItem(copy->track, sub->itemType);
    if (!made) return qor::kErrBuffer;
    made->parentItem = copy;
    const char* path = sub->openName ? sub->openName : sub->itemFileName;
    if (!path || made->Open(path, kOpenCopy) != qor::kOk) {
      delete made;
      continue;
    }
    made->CopyFrom(sub);
    CAutoLock lock(&copy->itemLock);
    copy->itemList.AddTail(made);
  }
  return qor::kOk;
}

// ---- Flags ------------------------------------------------------------------------------------

int32_t CMovieMng::SetFlag(int32_t value, int64_t time) {
  CAutoLock guard(&listLock);
  if (value >= 1) {
    POSITION pos = flags.GetHeadPosition();
    while (pos)
      if (flags.GetNext(pos)->pos == time) return qor::kOk;
    // Rounded up to whole frames; with no frame time yet (or one below a
    // millisecond) to whole milliseconds.
    int64_t frameMs = m_pBaseInst ? m_pBaseInst->frameTime / 1000 : 0;
    int64_t stored = time;
    if (frameMs > 0) stored = (time + frameMs - 1) / frameMs * frameMs;
    qorFlagPos* f = new qorFlagPos();
    f->pos = stored;
    pos = flags.GetHeadPosition();
    while (pos) {
      POSITION at = pos;
      if (flags.GetNext(pos)->pos > time) {
        flags.InsertBefore(at, f);
        return qor::kOk;
      }
    }
    flags.AddTail(f);
    return qor::kOk;
  }
  if (time < 0) {
    while (qorFlagPos* f = flags.RemoveHead()) FreeFlag(f);
    return qor::kOk;
  }
  // The flag nearest to the time within 49 ms goes: flags one frame apart
  // both lie that near, and the one asked for must be the one removed.
  POSITION pos = flags.GetHeadPosition();
  POSITION best = nullptr;
  int64_t bestDistance = 50;
  while (pos) {
    POSITION at = pos;
    qorFlagPos* f = flags.GetNext(pos);
    const int64_t distance = f->pos > time ? f->pos - time : time - f->pos;
    if (distance < bestDistance) {
      best = at;
      bestDistance = distance;
    }
  }
  if (best) FreeFlag(flags.RemoveAt(best));
  return qor::kOk;
}

// ---- Timeline values --------------------------------------------------------------------------

void CMovieMng::UpdateDuration() {
  if (!m_pBaseInst || CBaseInst::IsLoading(m_pBaseInst)) return;
  int64_t d = 0;
  {
    CAutoLock guard(&listLock);
    if (sourcePreview) {
      d = sourcePreview->GetEndTime();
    } else {
      POSITION pos = tracks.GetHeadPosition();
      while (pos) d = std::max(d, tracks.GetNext(pos)->GetEndTime());
    }
  }
  m_pBaseInst->movieDur = d == 0 ? kEmptyDuration : d;
}

int32_t CMovieMng::CountItems() {
  CAutoLock guard(&listLock);
  int32_t n = 0;
  POSITION pos = tracks.GetHeadPosition();
  while (pos) n += tracks.GetNext(pos)->GetItemCount();
  itemCount = n;
  return n;
}

int32_t CMovieMng::GetEndTimes(int64_t* visualEnd, int64_t* audioEnd) {
  for (CMovieTrack* t : TrackSnapshot()) {
    for (CItemBase* item : t->ItemSnapshot()) {
      int64_t end = item->GetMovieEnd();
      int64_t* out = item->itemType == CMovieTrack::kAudio ? audioEnd : visualEnd;
      if (out && end > *out) *out = end;
    }
  }
  return qor::kOk;
}

bool CMovieMng::TrackHoldsItem(CMovieTrack* t, CItemBase* item) {
  CAutoLock trackGuard(&t->lock);
  POSITION ip = t->items.GetHeadPosition();
  while (ip) {
    CItemBase* top = t->items.GetNext(ip);
    if (top == item || top->maskItem == item) return true;
    POSITION sp = top->itemList.GetHeadPosition();
    while (sp) {
      CItemBase* sub = top->itemList.GetNext(sp);
      if (sub == item || sub->maskItem == item) return true;
    }
  }
  return false;
}

bool CMovieMng::ContainsItem(CItemBase* item) {
  if (!item) return false;
  CAutoLock guard(&listLock);
  // Every bridge call asks this, several times in a row for one item, so
  // the track of the last answer is looked at first (when it is still
  // listed), then every track, comparing pointers in place under each
  // track's lock. Only then are the shape holders asked, outside the
  // track's lock as before.
  POSITION pos = tracks.GetHeadPosition();
  while (lastHitTrack && pos) {
    if (tracks.GetNext(pos) != lastHitTrack) continue;
    if (TrackHoldsItem(lastHitTrack, item)) return true;
    break;
  }
  bool anyHolder = false;
  pos = tracks.GetHeadPosition();
  while (pos) {
    CMovieTrack* t = tracks.GetNext(pos);
    if (TrackHoldsItem(t, item)) {
      lastHitTrack = t;
      return true;
    }
    CAutoLock trackGuard(&t->lock);
    POSITION ip = t->items.GetHeadPosition();
    while (ip && !anyHolder) anyHolder = t->items.GetNext(ip)->shapeItem != nullptr;
  }
  if (!anyHolder) return false;
  pos = tracks.GetHeadPosition();
  while (pos) {
    CMovieTrack* t = tracks.GetNext(pos);
    for (CItemBase* top : t->ItemSnapshot())
      if (HolderHasShape(top, item)) return true;
  }
  return false;
}

bool CMovieMng::HolderHasShape(CItemBase* clip, CItemBase* item) {
  auto* holder = dynamic_cast<CItemShape*>(clip->shapeItem);
  if (!holder || item->itemType != QOR_ITEM_SHAPE) return false;
  CAutoLock lock(&holder->lock);
  return std::find(holder->shapes.begin(), holder->shapes.end(), item) != holder->shapes.end();
}

bool CMovieMng::HasItem(CItemBase* item) { return ContainsItem(item); }

bool CMovieMng::IsPreviewItem(CItemBase* item) {
  CMovieTrackPreview* preview = previewTrack.load();
  return item && preview && preview->GetPreviewItem() == item;
}

int32_t CMovieMng::PrepareAt(int64_t time, int32_t size1, int32_t size2, int32_t mode) {
  std::vector<CMovieTrack*> all = TrackSnapshot();
  for (CMovieTrack* t : all) t->PrepareTime(time, mode);
  CAutoLock guard(&posLock);
  prepTime = time;
  prepMode = mode;
  prepSize1 = size1;
  prepSize2 = size2;
  readyFlag = 0;
  for (CMovieTrack* t : all) {
    t->SetReady(false);
    if (!t->FindItemAt(time, false)) t->SetReady(true);
  }
  return qor::kOk;
}

int32_t CMovieMng::PrepareMedia() {
  CAutoLock guard(&posLock);
  // A loaded project's items reach the media-source pool and their tracks'
  // media workers only now; the pool and the worker skip items they hold.
  CMediaMng* pool = m_pBaseInst ? m_pBaseInst->mediaMng : nullptr;
  auto moving = [](CItemBase* it) {
    auto* clip = dynamic_cast<CItemVideoFunc*>(it);
    return it->itemType == CMovieTrack::kVideo && clip && clip->HasVideo();
  };
  for (CMovieTrack* track : TrackSnapshot()) {
    for (CItemBase* item : track->ItemSnapshot()) {
      const bool isMoving = moving(item);
      if (pool && item->itemFileName && (isMoving || item->itemType == CMovieTrack::kAudio)) pool->AddItem(item);
      if (isMoving) {
        POSITION pos = item->itemList.GetHeadPosition();
        while (pos) {
          CItemBase* sub = item->itemList.GetNext(pos);
          if (sub->itemType == CMovieTrack::kAudio && pool && sub->itemFileName) pool->AddItem(sub);
          if (sub->itemType != CMovieTrack::kVideo) continue;
          CMovieTrackMedia* worker = track->EnsureWorker();
          if (sub->itemFileName) worker->AddItem(sub);
          if (pool && sub->itemFileName && moving(sub)) pool->AddItem(sub);
        }
      }
      if (item->itemType == CMovieTrack::kVideo) {
        CMovieTrackMedia* worker = track->EnsureWorker();
        if (item->itemFileName) worker->AddItem(item);
      }
    }
  }
  CBaseInst::Notify(m_pBaseInst, kNotifyMediaPrepared, 1, 0, nullptr, 0);
  CBaseInst::SetEngineState(m_pBaseInst, CBaseInst::kStateEditing);
  return qor::kOk;
}

int32_t CMovieMng::Compose(qorRenderFrame* request) {
  if (!request) return qor::kErrArg;
  const int32_t now = TimeGetTick();
  if (CBaseInst::IsEditing(m_pBaseInst) && lastComposeTick != 0 && now - lastComposeTick <= 2) return qor::kAgain;
  lastComposeTick = now == 0 ? 1 : now;
  std::vector<CMovieTrack*> all = TrackSnapshot();
  for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->PrepareTime(request->time, request->prepMode);
  {
    CAutoLock guard(&posLock);
    prepTime = request->time;
    prepMode = request->prepMode;
  }
  if (request->viewport[2] <= request->viewport[0]) {
    request->viewport[0] = request->viewport[1] = 0;
    request->viewport[2] = request->width;
    request->viewport[3] = request->height;
  }
  if (!renderer) {
    renderer = new CMovieRnd(m_pBaseInst);
    renderer->SetRenderSize(request->width, request->height, 1.0f, 1.0f);
    renderer->CreateProgram();
  }
  // While playing, the tracks under one whose clip covered the whole
  // picture with opaque pixels in the last frame take their pictures
  // without drawing them (`all` lists the top track first). Whether the
  // clip covers it again is known once it has drawn: when it no longer
  // does, the frame is composed again with every track drawn.
  size_t cover = all.size();
  if (CBaseInst::IsPlaying(m_pBaseInst) && !sourcePreview)
    for (size_t i = 0; i < all.size() && cover == all.size(); ++i)
      if (all[i]->coveredTarget && !all[i]->IsHidden()) cover = i;
  int32_t r = qor::kOk;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < all.size(); ++i) all[i]->underCover = i > cover;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
    request->targetTexture = 0;
    texPool->ReleaseAll();
    r = renderer->PrepareTarget(request->width, request->height, true);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    drawnCount = 0;
    // A file opened for single-file preview is shown alone, instead of the
    // timeline. The timeline's tracks are not drawn meanwhile: with the
    // preview open their time test is off, so each would draw its first
    // item at any time, and past that item's end an export waits for a
    // frame its worker never decodes.
    if (r == qor::kOk && sourcePreview) {
      sourcePreview->DrawFrame(request, renderer, false);
      all.clear();
    }
    for (auto it = all.rbegin(); r == qor::kOk && it != all.rend(); ++it)
      r = (*it)->DrawFrame(request, renderer, false);
    if (r != qor::kOk || cover >= all.size() || all[cover]->coveredTarget) break;
    cover = all.size();
  }
  for (CMovieTrack* t : all) t->underCover = false;
  for (auto it = all.rbegin(); r == qor::kOk && it != all.rend(); ++it) r = (*it)->DrawFrame(request, renderer, true);
  // The preview item lies over everything.
  if (r == qor::kOk)
    if (CMovieTrackPreview* preview = previewTrack.load()) r = preview->DrawPreview(request, renderer);
  request->targetTexture = renderer->GetTargetTexture();
  request->targetFbo = renderer->GetTargetFramebuffer();
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
  if (r == qor::kOk && m_pBaseInst && m_pBaseInst->engineState >= CBaseInst::kStatePreview) ++m_pBaseInst->frameCount;
  if (itemCount == 0) CountItems();
  return r;
}

int32_t CMovieMng::ReadAudio(qorMixBlock* block) {
  if (!block) return qor::kErrArg;
  // Held for the whole block: no item or track is destroyed meanwhile.
  CAutoLock mix(&mixLock);
  // A previewed clip is heard alone.
  if (CMovieTrackPreview* preview = previewTrack.load()) {
    const int32_t type = preview->GetPreviewItemType();
    if (type == CMovieTrack::kVideo || type == CMovieTrack::kAudio) return preview->ReadAudio(block);
  }
  // A file opened for single-file preview is heard alone, as it is shown.
  if (sourcePreview) return sourcePreview->FillAudio(block);
  std::vector<CMovieTrack*> all = TrackSnapshot();
  int32_t r = qor::kOk;
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (!(*it)->IsMuted()) r = (*it)->FillAudio(block);
  return r;
}

void CMovieMng::StopThread() {}
int32_t CMovieMng::CheckReady() { return qor::kOk; }

int32_t CMovieMng::Clear(bool resetPool, bool resetMovie) {
  // Every item leaves: the decode pools close the files no item uses any
  // more once at the end, instead of walking the timeline per item. A
  // clear that keeps the pool (a reload) keeps their files open.
  audioPool->HoldCloses();
  videoPool->HoldCloses();
  {
    CAutoLock mix(&mixLock);
    CAutoLock guard(&listLock);
    groups->DropAllMembers();
    std::vector<CMovieTrack*> gone;
    while (CMovieTrack* t = tracks.RemoveHead()) gone.push_back(t);
    // The media workers all stop together; each track then waits only for
    // its own worker's last step.
    for (CMovieTrack* t : gone) t->RequestWorkerStop();
    for (CMovieTrack* t : gone) delete t;
    while (qorFlagPos* f = flags.RemoveHead()) FreeFlag(f);
    itemCount = 0;
  }
  audioPool->ReleaseCloses(resetPool);
  videoPool->ReleaseCloses(resetPool);
  if (resetPool && videoPool) videoPool->RemoveAll();
  if (resetMovie && m_pBaseInst) {
    m_pBaseInst->movieWidth = 0;
    m_pBaseInst->movieHeight = 0;
    m_pBaseInst->frameTime = 1;
    m_pBaseInst->channels = 2;
  }
  return qor::kOk;
}

void CMovieMng::ResetAudio(int64_t time) {
  if (sourcePreview) sourcePreview->Seek(time);
  if (CMovieTrackPreview* preview = previewTrack.load()) preview->Seek(time);
  std::vector<CMovieTrack*> all = TrackSnapshot();
  for (CMovieTrack* t : all) t->Seek(time);
  CAutoLock mix(&mixLock);
  // The single-file preview's sound restarts with the timeline's.
  if (sourcePreview) all.push_back(sourcePreview);
  for (CMovieTrack* t : all) {
    for (CItemBase* item : t->RenderSnapshot()) {
      if (item->itemType == CMovieTrack::kAudio || item->itemType == CMovieTrack::kSubtitle) {
        item->SeekTo(time);
      } else if (item->itemType == CMovieTrack::kVideo) {
        if (item->UseAudio && item->attachedItem) item->attachedItem->SeekTo(time);
        POSITION sp = item->itemList.GetHeadPosition();
        while (sp) {
          CItemBase* sub = item->itemList.GetNext(sp);
          if (sub->itemType == CMovieTrack::kAudio) sub->SeekTo(time);
        }
      }
    }
  }
}

void CMovieMng::StopTracks() {
  if (sourcePreview) sourcePreview->StopDecoding();
  if (CMovieTrackPreview* preview = previewTrack.load()) preview->StopDecoding();
  for (CMovieTrack* t : TrackSnapshot()) t->StopDecoding();
}

void CMovieMng::OnMovieSize() {
  // Video and picture items fit their content to the movie frame again.
  auto refit = [](CItemBase* it) {
    if (it->itemType == CMovieTrack::kVideo || it->itemType == QOR_ITEM_IMAGE) it->SetVideoSize(0, 0);
  };
  for (CMovieTrack* t : TrackSnapshot()) {
    for (CItemBase* item : t->ItemSnapshot()) {
      refit(item);
      CAutoLock lock(&item->itemLock);
      POSITION pos = item->itemList.GetHeadPosition();
      while (pos) refit(item->itemList.GetNext(pos));
    }
  }
  CMovieTrack* source = nullptr;
  {
    CAutoLock guard(&listLock);
    source = sourcePreview;
  }
  if (source)
    for (CItemBase* item : source->ItemSnapshot()) refit(item);
}

int32_t CMovieMng::GetSpareTextures(uint32_t* out) {
  if (!renderer) return qor::kErrFailed;
  return renderer->GetSpareTextures(out);
}

int32_t CMovieMng::OpenSourcePreview(const char* path) {
  if (!path) {
    CMovieTrack* gone = nullptr;
    {
      CAutoLock mix(&mixLock);
      CAutoLock guard(&listLock);
      gone = sourcePreview;
      sourcePreview = nullptr;
      if (m_pBaseInst) m_pBaseInst->mediaPreview = false;
    }
    // Nothing reaches the track any more; it goes with its worker, with
    // the mixing held off.
    if (gone) {
      gone->RequestWorkerStop();
      CAutoLock mix(&mixLock);
      delete gone;
    }
    UpdateDuration();
    return qor::kOk;
  }
  // The track is made for the first file that opens: a track left empty
  // by a failed open would stand for the movie's length.
  CMovieTrack* track = nullptr;
  {
    CAutoLock guard(&listLock);
    track = sourcePreview;
  }
  const bool newTrack = !track;
  if (newTrack) track = new CMovieTrack(m_pBaseInst, CMovieTrack::kSourcePreviewId);
  auto fail = [&](CItemBase* item, int32_t r) {
    delete item;
    if (newTrack) delete track;
    return r;
  };
  CItemBase* item = CreateItem(track, CMovieTrack::kVideo);
  if (!item) return fail(nullptr, qor::kErrFailed);
  const int32_t opened = item->Open(path, CMovieTrack::kVideo);
  if (opened != qor::kOk) return fail(item, opened);
  // The media source is prepared before the track shows the item; the
  // pool's lock comes before the list lock, so neither is held here.
  if (CMediaMng* pool = m_pBaseInst ? m_pBaseInst->mediaMng : nullptr) {
    auto* clip = dynamic_cast<CItemVideoFunc*>(item);
    const int32_t r = clip && clip->HasVideo() ? pool->AddItem(item) : qor::kOk;
    // A file the pool refuses is reported, not shown as opened.
    if (r != qor::kOk) return fail(item, r);
  }
  // The track drops the item it held before and places this one at 0.
  if (track->AddItem(item, 0) != qor::kOk) return fail(item, qor::kErrFailed);
  if (newTrack) {
    CAutoLock mix(&mixLock);
    CAutoLock guard(&listLock);
    sourcePreview = track;
  }
  if (m_pBaseInst) m_pBaseInst->mediaPreview = true;
  UpdateDuration();
  CBaseInst::Notify(m_pBaseInst, kNotifyItemsChanged, 0, 0, item, 0);
  return qor::kOk;
}

CItemAudioPool* CMovieMng::AudioPool() { return audioPool; }

CItemBase* CMovieMng::CreateTrackItem(void* trackHandle, int32_t type) {
  // The handle came from outside: it is only compared until it is known to
  // be one of this timeline's tracks.
  CMovieTrack* track = static_cast<CMovieTrack*>(trackHandle);
  if (!IsTrack(track)) return nullptr;
  return CreateItem(track, type);
}

void CMovieMng::InvalidateFrames(CItemBase* item, int32_t a, int32_t b) {
  (void)item;
  (void)a;
  (void)b;
}
