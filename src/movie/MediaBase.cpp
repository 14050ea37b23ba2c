/*
 * Keeps what one media file's source shares with the items that play it: the file path, the file's
 * information, the list of items and the span they use, and a worker thread. The file's
 * information and the item list are guarded by the item lock, because a worker can write the
 * information while the engine thread attaches items. The span is guarded by the span lock.
 * Subclasses override the opening and the worker loop; the defaults here open nothing and only
 * sleep.
 */
#include "movie/MediaBase.h"

#include <cstdlib>
#include <cstring>

#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "media/FFMpegSource.h"
#include "movie/MovieMng.h"

CMediaBase::CMediaBase(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CMediaBase");
  ResetInfo();
}

CMediaBase::~CMediaBase() {
  StopWorker();
  CAutoLock lock(&itemLock);
  items.RemoveAll();
  std::free(path);
  path = nullptr;
}

void CMediaBase::SetPath(const char* p) {
  if (p == path) return;
  // The copy is made before the old string is freed, so `p` may point into the current path.
  char* copy = p ? strdup(p) : nullptr;
  std::free(path);
  path = copy;
}

int32_t CMediaBase::AddItem(CItemBase* item, bool start) {
  // An item whose open fails is not listed, and the open's result is passed back (for instance a
  // request to try again).
  int32_t r = Open(item, start);
  if (r != qor::kOk) return r;
  {
    CAutoLock lock(&itemLock);
    items.AddTail(item);
  }
  if (start) StartWorker();
  return qor::kOk;
}

void CMediaBase::AttachItem(CItemBase* item) {
  if (!item) return;
  // The file's information is read under the item lock: a worker that opens
  // the file for a loaded project writes it under that lock.
  int64_t size, dur;
  int32_t ft, rot, w, h;
  {
    CAutoLock lock(&itemLock);
    size = fileSize;
    dur = duration;
    ft = frameTime;
    rot = rotation;
    w = width;
    h = height;
  }
  // Only an item whose length is unknown (0 or less, or 0x7FFFFFFF ms and above) takes the file's
  // information; one that already has a length keeps its own.
  if (item->FileDur <= 0 || item->FileDur >= 0x7FFFFFFF) {
    item->FileSize = size;
    item->FileDur = dur;
    item->MediaDur = item->FileDurAtSpeed(dur);
    item->frameTime = ft;
    item->videoRotate = rot;
  }
  // The media end is clamped to the file: with a 5000 ms file, an end of 8000 or 0 becomes 5000.
  if (item->MediaEnd <= 0 || item->MediaEnd > dur) item->SetMediaEnd(dur);
  item->SetVideoSize(w, h);
  CAutoLock lock(&itemLock);
  items.AddTail(item);
}

void CMediaBase::WidenSpan(int64_t from, int64_t to) {
  CAutoLock lock(&spanLock);
  if (from < spanStart) spanStart = from;
  if (to > spanEnd) spanEnd = to;
}

void CMediaBase::GetSpan(int64_t* from, int64_t* to) {
  CAutoLock lock(&spanLock);
  if (from) *from = spanStart;
  if (to) *to = spanEnd;
}

int32_t CMediaBase::ExtendRange(CItemBase*, int64_t, int64_t) { return qor::kOk; }
AVFrame* CMediaBase::GetThumbnail(int64_t, int32_t) { return nullptr; }
int32_t CMediaBase::CountThumbnails(CItemBase*, int64_t, int64_t) { return 0; }

int32_t CMediaBase::SetRange(CItemBase*, int64_t from, int64_t to) {
  // Asking again for the range already asked changes nothing and reports a state error.
  if (from == wantFrom && to == wantTo) return qor::kErrState;
  wantFrom = decodeFrom = from;
  wantTo = decodeTo = to;
  return qor::kOk;
}

bool CMediaBase::HasAudio() { return source && source->GetCodecContext(1) != nullptr; }

bool CMediaBase::Matches(CItemBase* item) {
  if (!item || !item->itemFileName) return false;
  const char* name = item->itemFileName;
  if (path && std::strcmp(path, name) == 0) return true;
  if (source) {
    const char* own = source->GetPath();
    if (own && std::strcmp(own, name) == 0) return true;
  }
  // Items unregister themselves when deleted, so every listed item is alive.
  CMovieMng* mng = m_pBaseInst ? m_pBaseInst->movieMng : nullptr;
  if (!mng) return false;
  CAutoLock lock(&itemLock);
  POSITION pos = items.GetHeadPosition();
  while (pos) {
    CItemBase* other = items.GetNext(pos);
    if (other && other->itemFileName && std::strcmp(other->itemFileName, name) == 0 && mng->HasItem(other)) return true;
  }
  return false;
}

int32_t CMediaBase::RemoveItem(CItemBase* item) {
  CAutoLock lock(&itemLock);
  return items.Remove(item) ? qor::kOk : qor::kErrFailed;
}

int32_t CMediaBase::ItemCount() {
  CAutoLock lock(&itemLock);
  return items.GetCount();
}

void CMediaBase::ClearItems() {
  CAutoLock lock(&itemLock);
  items.RemoveAll();
}

bool CMediaBase::HasListedItem(CItemBase* item) {
  CAutoLock lock(&itemLock);
  return items.Find(item) != nullptr;
}

CItemBase* CMediaBase::LastItem() {
  CAutoLock lock(&itemLock);
  return items.GetCount() ? items.GetTail() : nullptr;
}

int32_t CMediaBase::StartWorker() {
  // The worker is built once and reused, until StopWorker deletes it.
  if (!worker) {
    worker = new CThreadWork(m_pBaseInst);
    worker->SetThreadName(GetName());
    worker->SetBeginEndCallbacks(ThreadFuncBeginProc, ThreadFuncEndProc);
    worker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
  }
  return worker->Start();
}

int32_t CMediaBase::StopWorker() {
  if (!worker) return qor::kOk;
  worker->Stop();
  delete worker;
  worker = nullptr;
  return qor::kOk;
}

int32_t CMediaBase::Open(CItemBase*, bool) { return qor::kOk; }

int32_t CMediaBase::Close() {
  StopWorker();
  ClearItems();
  return qor::kOk;
}

void CMediaBase::ResetInfo() {
  fileSize = 0;
  width = height = 0;
  duration = 0;
  frameTime = 40000;
  rotation = 0;
  limitValue = 150;
  // INT64_MAX marks that no range has been asked, so the first real SetRange always differs and is
  // taken.
  wantFrom = wantTo = prevFrom = prevTo = decodeFrom = decodeTo = INT64_MAX;
  workDouble = 0.0;
  workI64 = -1;
  workI32 = 0;
}

int32_t CMediaBase::OnThreadLoop() {
  // The default step only sleeps 2 ms, so a subclass without its own loop does not spin.
  TimeSleepUs(2000);
  return qor::kOk;
}
