#include "movie/MovieTrackMedia.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/BaseInst.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/PixelKind.h"
#include "core/Result.h"
#include "item/ItemVideoFunc.h"
#include "media/BaseVideoDec.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegSource.h"
#include "media/TextureConvert.h"
#include "media/TextureSource.h"
#include "movie/MovieMng.h"
#include "movie/MovieRes.h"
#include "movie/MovieTrack.h"

namespace {

constexpr int32_t kModeExact = 3;
// Packets this far (ms) before the target that no picture refers to are skipped.
constexpr int64_t kSkipLead = 100;

void ThreadStep(void* user) { static_cast<CMovieTrackMedia*>(user)->ThreadLoop(); }

void FreeQueued(qorVideoFrame* f) {
  if (!f) return;
  av_frame_free(&f->picture);
  delete f;
}

int64_t Scale(CBaseInst* inst) { return (inst && inst->timeScale > 0) ? inst->timeScale : 1; }

int32_t FrameMs(CBaseInst* inst) {
  int32_t ft = inst ? inst->frameTime : 40000;
  if (ft < 1000) ft = 40000;
  return ft / 1000;
}

bool NeedsRgba(int32_t fmt) {
  if (fmt == AV_PIX_FMT_ARGB || fmt == AV_PIX_FMT_ABGR || fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_GBRAP12LE ||
      fmt == AV_PIX_FMT_GBRAP12BE)
    return true;
  // The planar YUV formats with alpha.
  return fmt >= AV_PIX_FMT_YUVA422P && fmt <= AV_PIX_FMT_YUVA444P16LE;
}

}  // namespace

CMovieTrackMedia::CMovieTrackMedia(CBaseInst* inst, CMovieTrack* trk) : CBaseObject(inst), track(trk) {
  SetName("CMovieTrackMedia");
  CMovieMng* mng = inst ? inst->movieMng : nullptr;
  pool = mng ? mng->GetVideoPool() : nullptr;
  Reset();
  thread = new CThreadWork(inst);
  thread->SetThreadName(GetName());
  thread->SetLoopCallback(this, ThreadStep);
  thread->Start();
}

CMovieTrackMedia::~CMovieTrackMedia() {
  thread->Stop();
  delete thread;
  thread = nullptr;
  ClearFrames();
  ReleaseStream(&streamA);
  ReleaseStream(&streamB);
  av_frame_free(&lastDecoded);
  if (output) av_frame_free(&output->picture);
  delete output;
  delete converter;
  av_frame_free(&convFrame);
  delete resizer;
}

bool CMovieTrackMedia::Running() { return thread && thread->GetState() == CThreadWork::kStateRun; }

bool CMovieTrackMedia::IsDecodedClip(CItemBase* clip) {
  auto* v = dynamic_cast<CItemVideoFunc*>(clip);
  return v && v->itemType == 1;
}

// ---- Membership ----------------------------------------------------------------------------------

int32_t CMovieTrackMedia::AddItem(CItemBase* clip) {
  auto* v = dynamic_cast<CItemVideoFunc*>(clip);
  if (!v || !v->HasVideo() || !v->itemFileName) return qor::kErrArg;
  thread->Pause();
  if (pool) pool->PrepareItem(clip);
  {
    CAutoLock guard(&lock);
    if (output) output->start = output->end = 0;
  }
  refresh = true;
  thread->Start();
  return qor::kOk;
}

int32_t CMovieTrackMedia::RemoveItem(CItemBase* clip) {
  thread->Pause();
  ClearFrames();
  {
    CAutoLock guard(&lock);
    if (clip && clip->itemFileName) {
      if (streamA.clip == clip) ReleaseStream(&streamA);
      if (streamB.clip == clip) ReleaseStream(&streamB);
    } else {
      ReleaseStream(&streamA);
      ReleaseStream(&streamB);
    }
    // The clip may be freed once this returns: no list keeps its address.
    active.Remove(clip);
    if (output) output->start = output->end = 0;
  }
  // Outside the worker's lock: the pool looks for other users of the file
  // under the timeline's locks, which come before the worker's.
  if (clip && clip->itemFileName && pool) pool->RemoveItem(clip);
  refresh = true;
  thread->Start();
  return qor::kOk;
}

int32_t CMovieTrackMedia::ResetAll() {
  thread->Pause();
  ClearFrames();
  {
    CAutoLock guard(&lock);
    ReleaseStream(&streamA);
    ReleaseStream(&streamB);
    active.RemoveAll();
    if (output) output->start = output->end = 0;
  }
  refresh = true;
  thread->Start();
  return qor::kOk;
}

void CMovieTrackMedia::DropFrames() { ClearFrames(); }

void CMovieTrackMedia::Seek(int64_t time) {
  thread->Pause();
  seekTarget = time;
  position = time;
  thread->Start();
}

void CMovieTrackMedia::Stop() {
  seekTarget = -2;
  position = -1;
}

void CMovieTrackMedia::Reset() {
  position = 0;
  mode = 2;
  refresh = false;
  movedForward = jumped = true;
  seekTarget = -3;
  CAutoLock guard(&lock);
  ReleaseStream(&streamA);
  ReleaseStream(&streamB);
  active.RemoveAll();
}

void CMovieTrackMedia::ClearFrames() {
  CAutoLock guard(&lock);
  while (qorVideoFrame* f = frames.RemoveHead()) FreeQueued(f);
}

int32_t CMovieTrackMedia::QueuedCount() {
  CAutoLock guard(&lock);
  return frames.GetCount();
}

// ---- Streams -------------------------------------------------------------------------------------

void CMovieTrackMedia::ReleaseStream(qorTrackStream* s) {
  CAutoLock guard(&lock);
  if (s->resource) {
    // The resource goes back unbound: its clip may be deleted next.
    s->resource->boundItem = nullptr;
    if (pool) pool->ReleaseRes(s->resource);
  }
  *s = qorTrackStream();
}

bool CMovieTrackMedia::InRenderList(CItemBase* clip) {
  if (!clip) return false;
  for (CItemBase* item : track->RenderSnapshot())
    if (item == clip) return true;
  return false;
}

bool CMovieTrackMedia::Covers(int64_t time, CItemBase* clip) {
  if (!clip) return false;
  // The track draws a clip from 5 ms before its start (FindRenderItemAt): the
  // worker decodes it from then on too, or that drawing would wait for a
  // picture that never comes.
  if (clip->GetMoviePos() <= time + kDrawLead && time < clip->GetMovieEnd()) return true;
  return clip->IsLiveEditing();
}

bool CMovieTrackMedia::CoversLocked(int64_t time, CItemBase* clip) {
  CAutoLock trackGuard(&track->lock);
  return Covers(time, clip);
}

int64_t CMovieTrackMedia::ClipEnd(CItemBase* clip) {
  CAutoLock trackGuard(&track->lock);
  return clip ? clip->GetMovieEnd() : 0;
}

bool CMovieTrackMedia::IsActive(CItemBase* clip) {
  CAutoLock guard(&lock);
  return active.Find(clip) != nullptr;
}

CItemBase* CMovieTrackMedia::FindItemAt(int64_t time) {
  // Under the track's lock: the edits that move a clip on the track hold it
  // while they change the clip's times.
  CAutoLock guard(&track->lock);
  POSITION pos = track->renderList.GetHeadPosition();
  while (pos) {
    CItemBase* item = track->renderList.GetNext(pos);
    if (!IsDecodedClip(item) || IsActive(item)) continue;
    if (time >= 0 && !Covers(time, item)) continue;
    return item;
  }
  return nullptr;
}

int32_t CMovieTrackMedia::BindStream(qorTrackStream* s, CItemBase* clip, int64_t time) {
  // The clip's times are read under the track's lock, which the edits that
  // change them hold; the worker's own lock comes after it.
  CAutoLock trackGuard(&track->lock);
  CAutoLock guard(&lock);
  s->clip = clip;
  s->reversed = clip->Upend;
  auto* v = dynamic_cast<CItemVideoFunc*>(clip);
  const bool decoded = v && v->HasVideo();
  if (decoded && pool && (!s->resource || s->resource->boundItem != clip)) {
    if (s->resource) pool->ReleaseRes(s->resource);
    s->resource = pool->AcquireRes(clip);
  }
  const int64_t start = clip->GetMoviePos();
  s->position = std::max(start, time);
  s->mediaTime = clip->MovieToMedia(s->position);
  CVideoRes* res = s->resource;
  if (!res) return qor::kOk;
  const int64_t d = clip->GetDuration();
  res->loopOffset = 0;
  if (d > 0 && time > start + d) res->loopOffset = ((time - start - d) / d + 1) * d;
  if (!res->decoder) res->OpenDecoder();
  if (!res->decoder || !res->source) return qor::kOk;
  bool seek = true;
  if (CBaseInst::IsEditing(m_pBaseInst) && mode == kModeExact && s->lastDecoded > 0) {
    if (!jumped && movedForward)
      seek = false;
    else if (!movedForward)
      seek = true;
    else
      seek = !res->source->CanDecodeForward(s->lastDecoded, s->mediaTime);
  }
  if (seek) {
    res->source->Seek(s->mediaTime);
    res->decoder->Flush();
    ++seekCount;
  }
  if (clip->audioTrackSel >= 0) res->source->SetAudioTrack(clip->audioTrackSel);
  return qor::kOk;
}

// ---- Editing --------------------------------------------------------------------------------------

int32_t CMovieTrackMedia::EditStep() {
  CMovieMng* mng = m_pBaseInst ? m_pBaseInst->movieMng : nullptr;
  if (!mng) return qor::kAgain;
  const int64_t reqTime = mng->prepTime;
  const int32_t reqMode = mng->prepMode;
  if (reqTime < 0) return qor::kAgain;
  if (position == reqTime && mode == reqMode && !refresh) return qor::kAgain;
  if (position == 0 && reqTime == 0 && !refresh && QueuedCount() > 0) {
    mode = reqMode;
    return qor::kAgain;
  }
  // Marked before the time is taken up and cleared once the pictures are
  // queued: a frame request that finds the step over and no picture of its
  // clip knows that the track changed after the step looked at it.
  stepping = true;
  struct StepEnd {
    std::atomic<bool>* flag;
    ~StepEnd() { *flag = false; }
  } stepEnd{&stepping};
  ClearFrames();
  {
    CAutoLock guard(&lock);
    if (output) output->start = 0;
    active.RemoveAll();
  }
  movedForward = position < reqTime;
  jumped = (reqTime - position) != FrameMs(m_pBaseInst);
  position = reqTime;
  mode = reqMode;
  refresh = false;

  qorTrackStream* A = &streamA;
  // Every removal path drops its clip from this worker before the clip can
  // be freed, so a stream's clip is still alive here; one that has left the
  // track's render list is given back with its decode resource. Only the
  // track's lock is taken: the worker never takes the manager's locks, which
  // an edit holds while it pauses this thread.
  if (A->clip && !InRenderList(A->clip)) ReleaseStream(A);
  bool staleA;
  {
    CAutoLock trackGuard(&track->lock);
    staleA = A->clip && (!Covers(position, A->clip) || (A->resource && A->resource->boundItem != A->clip) ||
                         A->clip->Upend != A->reversed);
  }
  if (staleA) ReleaseStream(A);
  if (!A->clip) A->clip = FindItemAt(position);
  if (A->clip) {
    {
      CAutoLock guard(&lock);
      active.AddTail(A->clip);
    }
    BindStream(A, A->clip, position);
    DecodeForEdit(A);
  }
  qorTrackStream* B = &streamB;
  if (B->clip && !InRenderList(B->clip)) ReleaseStream(B);
  bool staleB;
  {
    CAutoLock trackGuard(&track->lock);
    staleB = B->clip && (IsActive(B->clip) || !Covers(position, B->clip) ||
                         (B->resource && B->resource->boundItem != B->clip) || B->clip->Upend != B->reversed);
  }
  if (staleB) ReleaseStream(B);
  if (!B->clip) B->clip = FindItemAt(position);
  if (!B->clip || B->clip == A->clip) {
    if (B->clip == A->clip) B->clip = nullptr;
    return qor::kAgain;
  }
  {
    CAutoLock guard(&lock);
    active.AddTail(B->clip);
  }
  BindStream(B, B->clip, position);
  DecodeForEdit(B);
  return qor::kAgain;
}

int32_t CMovieTrackMedia::DecodeForEdit(qorTrackStream* s) {
  if (!s || !s->clip) return qor::kErrArg;
  auto* v = dynamic_cast<CItemVideoFunc*>(s->clip);
  if (v && !v->HasVideo()) return DecodeStill(s->clip, s->position);
  CVideoRes* res = s->resource;
  if (!res || !res->decoder || !res->source) return qor::kErrArg;
  const bool exact = mode >= kModeExact;
  const int64_t target = s->mediaTime;
  const int64_t minTime = exact ? target : 0;
  const int64_t frameDur = res->source->GetFrameTime() / 1000;
  AVFrame* accepted = nullptr;
  bool dry = false;
  for (;;) {
    if (!Running()) return qor::kAgain;
    AVFrame* pic = res->decoder->ReceiveFrame(minTime);
    if (!pic) {
      AVPacket* pkt = res->source->ReadPacket(0);
      if (pkt) {
        ++decodedPackets;
        if (exact && pkt->pts < target - kSkipLead && !res->IsReferencePacket(res->codecId, pkt->data, pkt->size))
          continue;
        pic = res->decoder->DecodeFrom(pkt, minTime);
      } else {
        pic = res->decoder->DecodeFrom(nullptr, minTime);
        if (!pic) {
          dry = true;
          break;
        }
      }
      if (pic) {
        av_frame_free(&lastDecoded);
        lastDecoded = av_frame_clone(pic);
      }
    }
    if (!pic) continue;
    if (exact && pic->pts + frameDur <= target) continue;
    accepted = pic;
    break;
  }
  auto* f = new qorVideoFrame();
  f->clip = s->clip;
  if (accepted) {
    s->lastDecoded = s->mediaTime;
    f->picture = av_frame_clone(accepted);
    f->start = s->position;
    f->duration = std::max<int64_t>(frameDur, 1);
    f->end = f->start + f->duration;
  } else if (dry && lastDecoded) {
    // The media ended before the clip: its last picture stays up to the end.
    f->picture = av_frame_clone(lastDecoded);
    f->start = s->position;
    f->end = ClipEnd(s->clip);
    f->duration = f->end - f->start;
  } else {
    delete f;
    return qor::kAgain;
  }
  return InsertFrame(f, s->clip);
}

int32_t CMovieTrackMedia::DecodeStill(CItemBase* clip, int64_t time) {
  auto* v = dynamic_cast<CItemVideoFunc*>(clip);
  auto* f = new qorVideoFrame();
  f->clip = clip;
  {
    // The item's lock is held from the decode to the copy: drawing on the
    // engine thread frees an idle item's picture under that lock.
    CAutoLock g(&clip->itemLock);
    AVFrame* pic = v ? v->DecodePicture() : nullptr;
    f->picture = pic ? av_frame_clone(pic) : nullptr;
  }
  if (!f->picture) {
    delete f;
    return qor::kErrFailed;
  }
  const int64_t sc = Scale(m_pBaseInst);
  f->start = time * sc;
  f->duration = FrameMs(m_pBaseInst) * sc;
  f->end = f->start + f->duration;
  return InsertFrame(f, clip);
}

int32_t CMovieTrackMedia::MakeStillFrame(CItemBase* clip, int64_t time, int64_t after) {
  {
    CAutoLock guard(&lock);
    POSITION pos = frames.GetHeadPosition();
    while (pos) {
      const qorVideoFrame* f = frames.GetNext(pos);
      if (f->clip == clip && f->end > after) return qor::kOk;
    }
  }
  return DecodeStill(clip, time / Scale(m_pBaseInst));
}

int32_t CMovieTrackMedia::InsertFrame(qorVideoFrame* f, CItemBase* clip) {
  if (!f || !clip) {
    FreeQueued(f);
    return qor::kErrArg;
  }
  CAutoLock guard(&lock);
  f->texture = 0;
  qorVideoFrame* last = frames.GetTail();
  if (!last || f->start >= last->start) {
    frames.AddTail(f);
    return qor::kOk;
  }
  POSITION pos = frames.GetTailPosition();
  while (pos) {
    POSITION at = pos;
    qorVideoFrame* q = frames.GetPrev(pos);
    if (q->end <= f->start) {
      frames.InsertAfter(at, f);
      return qor::kOk;
    }
  }
  frames.AddHead(f);
  return qor::kOk;
}

// ---- Playing and exporting -----------------------------------------------------------------------

int32_t CMovieTrackMedia::PlayStep() {
  const int64_t target = seekTarget;
  if (target == -2) {
    Reset();
    return qor::kAgain;
  }
  if (target == -3) return qor::kAgain;
  if (target >= 0) {
    // The render list is copied before the worker's lock is taken: the track
    // lock comes first (see MovieMng.h).
    const std::vector<CItemBase*> render = track->RenderSnapshot();
    // The clips' ends are read under the track's lock, which the edits that
    // change them hold.
    std::vector<CItemBase*> ended;
    {
      CAutoLock trackGuard(&track->lock);
      for (CItemBase* item : render)
        if (item->GetMovieEnd() <= target) ended.push_back(item);
    }
    auto listed = [&render](CItemBase* clip) { return std::find(render.begin(), render.end(), clip) != render.end(); };
    CAutoLock guard(&lock);
    qorVideoFrame* head = frames.GetHead();
    bool keep = !CBaseInst::IsExporting(m_pBaseInst) && head && head->start <= target && target < head->end &&
                (!streamA.clip || listed(streamA.clip)) && (!streamB.clip || listed(streamB.clip));
    if (!keep) {
      while (qorVideoFrame* f = frames.RemoveHead()) FreeQueued(f);
      ReleaseStream(&streamA);
      ReleaseStream(&streamB);
      active.RemoveAll();
    }
    for (CItemBase* item : ended)
      if (!active.Find(item)) active.AddTail(item);
    seekTarget = -1;
  }
  const int64_t now = m_pBaseInst ? m_pBaseInst->moviePos : 0;
  int32_t a = DecodeAhead(&streamA, now);
  int32_t b = DecodeAhead(&streamB, now);
  return (a == qor::kOk || b == qor::kOk) ? qor::kOk : qor::kAgain;
}

bool CMovieTrackMedia::CanDecodeMore(CItemBase* clip) {
  const int32_t limit = CBaseInst::IsExporting(m_pBaseInst) ? kAheadExporting : kAheadPlaying;
  CAutoLock guard(&lock);
  int32_t n = 0;
  POSITION pos = frames.GetHeadPosition();
  while (pos)
    if (frames.GetNext(pos)->clip == clip) ++n;
  return n < limit;
}

int32_t CMovieTrackMedia::DecodeAhead(qorTrackStream* s, int64_t time) {
  if (!s->clip) {
    CItemBase* clip = FindItemAt(-1);
    if (clip) {
      {
        CAutoLock guard(&lock);
        active.AddTail(clip);
      }
      // BindStream starts the stream at the clip's start when that is later.
      BindStream(s, clip, time);
    }
  }
  if (!s->clip || !CanDecodeMore(s->clip)) return qor::kAgain;
  int32_t r;
  do {
    r = DecodeNextFrame(s);
  } while (r == qor::kMore && CoversLocked(time, s->clip) && Running());
  CItemBase* clip = s->clip;
  if (r == qor::kEnd) ReleaseStream(s);
  return CoversLocked(time, clip) ? qor::kOk : qor::kAgain;
}

int32_t CMovieTrackMedia::DecodeNextFrame(qorTrackStream* s) {
  const int64_t sc = Scale(m_pBaseInst);
  auto* v = dynamic_cast<CItemVideoFunc*>(s->clip);
  if (v && !v->HasVideo()) {
    int32_t r = DecodeStill(s->clip, s->position);
    s->position += FrameMs(m_pBaseInst);
    if (s->position >= ClipEnd(s->clip)) return qor::kEnd;
    return r;
  }
  CVideoRes* res = s->resource;
  if (!res || !res->source || !res->decoder) return qor::kAgain;
  const int64_t d = (res->source->GetFrameTime() / 1000) * sc;
  AVFrame* pic = nullptr;
  int32_t r = res->ReadFrame(s->mediaTime, s->position, &pic);
  if (!pic) {
    if (r != qor::kEnd) return qor::kMore;
    const int64_t clipEnd = ClipEnd(s->clip);
    CAutoLock guard(&lock);
    POSITION pos = frames.GetTailPosition();
    while (pos) {
      qorVideoFrame* f = frames.GetPrev(pos);
      if (f->clip != s->clip) continue;
      f->end = clipEnd * sc;
      f->duration = f->end - f->start;
      s->position = clipEnd;
      break;
    }
    return qor::kEnd;
  }
  // The clip's times are read under the track's lock, which the edits that
  // change them hold.
  int64_t T, clipStart, clipEnd;
  {
    CAutoLock trackGuard(&track->lock);
    T = s->clip->SourceToMovie(pic->pts / sc) * sc + (pic->pts % sc);
    clipStart = s->clip->GetMoviePos();
    clipEnd = s->clip->GetMovieEnd();
  }
  const int64_t posScaled = s->position * sc;
  if (T + d < posScaled) return qor::kMore;
  const int64_t frameUnit = (int64_t)FrameMs(m_pBaseInst) * sc;
  const int64_t prevStart = posScaled - d;
  if (T > prevStart && T - prevStart < frameUnit / 2 && posScaled > clipStart * sc) return qor::kMore;
  auto* f = new qorVideoFrame();
  f->clip = s->clip;
  f->picture = av_frame_clone(pic);
  f->start = T;
  f->duration = d;
  f->end = T + d;
  s->position = f->end / sc;
  // Read before the frame is queued: a picture request may take it off the
  // queue and free it at once.
  const bool last = f->end >= clipEnd * sc;
  InsertFrame(f, s->clip);
  return last ? qor::kEnd : qor::kOk;
}

// ---- The loop step -------------------------------------------------------------------------------

int32_t CMovieTrackMedia::OnThreadLoop() {
  // The idle waits between steps end at once when the worker is paused or
  // stopped, so edits and teardown never wait out a sleep.
  int32_t r;
  if (track->RenderCount() == 0 || track->IsHidden()) {
    thread->IdleWait(2000);
    r = qor::kAgain;
  } else if (CBaseInst::IsEditing(m_pBaseInst)) {
    r = EditStep();
  } else if (CBaseInst::IsPlaying(m_pBaseInst) || CBaseInst::IsExporting(m_pBaseInst)) {
    r = PlayStep();
  } else {
    thread->IdleWait(1000);
    r = qor::kOk;
  }
  if (r == qor::kAgain) thread->IdleWait(1000);
  return 0;
}

std::string CMovieTrackMedia::Describe() {
  CAutoLock guard(&lock);
  char line[256];
  std::snprintf(line, sizeof(line), "position %lld mode %d refresh %d seek %lld A %p B %p frames:", (long long)position,
                (int)mode, (int)refresh, (long long)seekTarget, (void*)streamA.clip, (void*)streamB.clip);
  std::string out = line;
  POSITION pos = frames.GetHeadPosition();
  while (pos) {
    qorVideoFrame* f = frames.GetNext(pos);
    std::snprintf(line, sizeof(line), " [%p %lld..%lld]", (void*)f->clip, (long long)f->start, (long long)f->end);
    out += line;
  }
  return out;
}

void CMovieTrackMedia::RequestStop() { thread->RequestStop(); }

// ---- Frame requests ------------------------------------------------------------------------------

int32_t CMovieTrackMedia::WaitFrames(int32_t limitMs, int32_t count) {
  const int32_t start = TimeGetTick();
  while (QueuedCount() <= count) {
    if (CBaseInst::IsClosing(m_pBaseInst)) return qor::kOk;
    if (TimeGetTick() - start > limitMs) return qor::kErrFailed;
    TimeSleepUs(1000);
  }
  return qor::kOk;
}

void CMovieTrackMedia::FreeFrame(qorVideoFrame* frame) { FreeQueued(frame); }

qorVideoFrame* CMovieTrackMedia::GetFrame(CItemBase* clip, int64_t time, int32_t reqMode, bool convert, bool planes) {
  (void)reqMode;
  qorVideoFrame* taken = nullptr;
  CAutoLock* held = nullptr;
  // A still clip's picture is queued by the asking thread, never waited
  // for: the asker is drawing the clip and holds the item's lock, which the
  // worker's decode of a still needs too, so the worker could not queue it
  // before the wait ends (an export waits without limit).
  auto* video = dynamic_cast<CItemVideoFunc*>(clip);
  const bool still = video && !video->HasVideo();
  if (CBaseInst::IsExporting(m_pBaseInst)) {
    for (;;) {
      if (!CBaseInst::IsExporting(m_pBaseInst) || (m_pBaseInst && m_pBaseInst->exportDone)) return nullptr;
      if (still) {
        if (MakeStillFrame(clip, time, time) != qor::kOk) return nullptr;
      } else if (WaitFrames(kExportWaitMs, 0) != qor::kOk) {
        continue;
      }
      held = new CAutoLock(&lock);
      POSITION pos = frames.GetHeadPosition();
      while (pos) {
        POSITION at = pos;
        qorVideoFrame* f = frames.GetNext(pos);
        if (f->end <= time) {
          frames.RemoveAt(at);
          FreeQueued(f);
        } else if (f->clip == clip) {
          taken = f;
          break;
        }
      }
      if (taken) break;
      delete held;
      held = nullptr;
    }
  } else if (CBaseInst::IsPlaying(m_pBaseInst)) {
    const bool more = time + FrameMs(m_pBaseInst) <= clip->GetMovieEnd();
    if (still) {
      if (MakeStillFrame(clip, time, time) != qor::kOk) return nullptr;
    } else if (WaitFrames(kPlayWaitMs, more ? 1 : 0) != qor::kOk) {
      return nullptr;
    }
    held = new CAutoLock(&lock);
    qorVideoFrame* last = nullptr;
    if (more) {
      POSITION pos = frames.GetTailPosition();
      while (pos) {
        qorVideoFrame* f = frames.GetPrev(pos);
        if (f->clip == clip) {
          last = f;
          break;
        }
      }
    }
    POSITION pos = frames.GetHeadPosition();
    while (pos) {
      POSITION at = pos;
      qorVideoFrame* f = frames.GetNext(pos);
      if (f->end <= time) {
        if (f == last) {
          taken = f;
          break;
        }
        frames.RemoveAt(at);
        FreeQueued(f);
      } else if (f->clip == clip) {
        taken = f;
        break;
      }
    }
  } else {
    CMovieMng* mng = m_pBaseInst ? m_pBaseInst->movieMng : nullptr;
    auto stepDone = [&] { return position == mng->prepTime && mode == mng->prepMode && !refresh && !stepping; };
    const int32_t start = TimeGetTick();
    // Any queued picture of a still is its picture at every time.
    if (still && MakeStillFrame(clip, time, std::numeric_limits<int64_t>::min()) != qor::kOk) return nullptr;
    while (mng && !still && !stepDone()) {
      if (CBaseInst::IsClosing(m_pBaseInst)) return nullptr;
      // The step has not taken this time up yet: what is queued belongs to
      // the time asked before (a busy machine, or a long seek). Nothing is
      // given rather than a picture of another time; the canvas asks again
      // and keeps showing its last picture meanwhile.
      if (TimeGetTick() - start > kEditWaitMs) return nullptr;
      TimeSleepUs(1000);
    }
    held = new CAutoLock(&lock);
    POSITION pos = frames.GetHeadPosition();
    while (pos) {
      qorVideoFrame* f = frames.GetNext(pos);
      if (f->clip == clip) {
        taken = f;
        break;
      }
    }
    // The step for this time is over without a picture of the clip the
    // track draws: the track changed after the step chose its clips (an
    // edit that moved clips without asking for a new step). The next step
    // decodes again; the caller asks once more.
    if (!taken && mng && stepDone()) refresh = true;
  }
  qorVideoFrame* result = nullptr;
  if (taken) {
    if (convert) {
      if (!output) output = new qorVideoFrame();
      if (planes && CanDrawPlanes(taken)) {
        KeepPlanes(taken, output);
        result = output;
      } else if (ConvertFrame(taken, output) == qor::kOk) {
        result = output;
      }
    } else {
      // A reference copy made under the lock: the caller may read it on
      // another thread while the worker frees the queued one.
      result = new qorVideoFrame(*taken);
      result->picture = av_frame_clone(taken->picture);
      if (!result->picture) {
        delete result;
        result = nullptr;
      }
    }
  }
  delete held;
  return result;
}

void CMovieTrackMedia::ShownSize(int32_t picW, int32_t picH, int32_t rotate, float rectW, float rectH, int32_t canvasW,
                                 int32_t canvasH, int32_t* outW, int32_t* outH) {
  *outW = picW;
  *outH = picH;
  if (picW <= 0 || picH <= 0 || canvasW <= 0 || canvasH <= 0 || !(rectW > 0) || !(rectH > 0)) return;
  // A quarter turn lays the picture's width along the canvas's height.
  const bool turned = rotate == 90 || rotate == -90 || rotate == 270;
  const double shownW = (double)rectW * canvasW, shownH = (double)rectH * canvasH;
  const double sx = (turned ? shownH : shownW) / picW, sy = (turned ? shownW : shownH) / picH;
  // Scales go up in steps of 1/64: a clip whose size animates reuses a few
  // texture sizes of the pool instead of making new ones every frame.
  const double s = std::ceil(std::max(sx, sy) * 64.0 - 1e-6) / 64.0;
  if (s >= 1.0) return;
  *outW = std::max(1, std::min(picW, (int32_t)std::lround(picW * s)));
  *outH = std::max(1, std::min(picH, (int32_t)std::lround(picH * s)));
}

bool CMovieTrackMedia::CanDrawPlanes(const qorVideoFrame* f) const {
  if (!f || !f->picture || !f->clip) return false;
  const AVFrame* pic = f->picture;
  const int32_t rotate = f->clip->videoRotate;
  return pic->format == AV_PIX_FMT_YUV420P && pic->width <= 1920 && pic->width >= 2 && pic->height >= 2 &&
         pic->colorspace != AVCOL_SPC_RGB && pic->linesize[0] > 0 && pic->linesize[1] > 0 && pic->linesize[2] > 0 &&
         (rotate == 0 || rotate == 360);
}

void CMovieTrackMedia::KeepPlanes(qorVideoFrame* f, qorVideoFrame* out) {
  // The output keeps its own reference, as a converted one does.
  if (out->picture != f->picture) {
    av_frame_free(&out->picture);
    out->picture = av_frame_clone(f->picture);
  }
  out->start = f->start;
  out->end = f->end;
  out->duration = f->duration;
  out->clip = f->clip;
  out->texture = 0;
  out->texWidth = f->picture->width;
  out->texHeight = f->picture->height;
}

int32_t CMovieTrackMedia::ConvertFrame(qorVideoFrame* f, qorVideoFrame* out) {
  if (!f || !out || !f->picture) return qor::kErrArg;
  if (!f->clip) return qor::kErrState;
  const bool exporting = CBaseInst::IsExporting(m_pBaseInst);
  if (!converter) converter = new TextureConvert(m_pBaseInst);
  converter->SetTextureSource(f->clip->movieTex);
  AVFrame* pic = f->picture;
  if (converter->IsSupported(pic->format) != qor::kOk || pic->linesize[0] < 0) {
    const int32_t fmt =
        NeedsRgba(pic->format) ? AV_PIX_FMT_RGBA : (FrameGetBitDepth(pic) > 8 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12);
    if (!convFrame || convFrame->width != pic->width || convFrame->height != pic->height || convFrame->format != fmt) {
      av_frame_free(&convFrame);
      convFrame = FrameCreate(pic->width, pic->height, fmt, 32);
    }
    if (!resizer) resizer = new CFFMpegResizeCC(m_pBaseInst);
    if (!convFrame || resizer->Convert(pic, convFrame) != qor::kOk) return qor::kErrFailed;
    FrameCopyColorProps(pic, convFrame);
    convFrame->pts = pic->pts;
    pic = convFrame;
  }
  if (exporting) {
    texWidth = pic->width;
    texHeight = pic->height;
  } else {
    // The canvas shows the clip at about its rectangle's size on the
    // canvas: converting the whole picture there only to shrink it when it
    // is drawn costs most of a frame's GL time. A snapshot renders with the
    // canvas at the movie's size, so it still converts the full picture.
    const RECTF r = f->clip->rectMovie;
    ShownSize(pic->width, pic->height, f->clip->videoRotate, r.right - r.left, r.bottom - r.top,
              m_pBaseInst ? m_pBaseInst->canvasWidth : 0, m_pBaseInst ? m_pBaseInst->canvasHeight : 0, &texWidth,
              &texHeight);
    // While editing, a picture wider than 1920 is converted at half its size
    // at most, whatever the canvas.
    if (pic->width > 1920) {
      texWidth = std::min(texWidth, pic->width / 2);
      texHeight = std::min(texHeight, pic->height / 2);
    }
  }
  convRecord = qorRenderFrame();
  FrameRenderFrameCopy(pic, &convRecord, true);
  if (exporting) {
    convRecord.exportTimeUs = pic->pts;
    convRecord.time = pic->pts / Scale(m_pBaseInst);
  }
  switch (f->clip->videoRotate) {
    case 180:
      convRecord.orientation = 5;
      break;
    case 90:
      convRecord.orientation = 3;
      break;
    case -90:
    case 270:
      convRecord.orientation = 4;
      break;
    default:
      convRecord.orientation = 0;
  }
  convRecord.inTexture = 0;
  convRecord.srcRect = RECTF();
  convRecord.dstRect = RECTF();
  convRecord.viewport[0] = convRecord.viewport[1] = 0;
  convRecord.viewport[2] = texWidth;
  convRecord.viewport[3] = texHeight;
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
  texture = f->clip->movieTex ? f->clip->movieTex->GetTexture(texWidth, texHeight, GL_RGBA, texWidth) : 0;
  if (!texture) return qor::kErrFailed;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  convRecord.targetTexture = texture;
  if (converter->Render(&convRecord) != qor::kOk) return qor::kErrFailed;
  // The output keeps its own reference: the worker may free the queued frame
  // (a seek empties the queue) while the caller still draws this picture.
  if (out->picture != f->picture) {
    av_frame_free(&out->picture);
    out->picture = av_frame_clone(f->picture);
  }
  out->start = f->start;
  out->end = f->end;
  out->duration = f->duration;
  out->clip = f->clip;
  out->texture = texture;
  out->texWidth = texWidth;
  out->texHeight = texHeight;
  return qor::kOk;
}
