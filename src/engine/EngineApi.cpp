/*
 * Builds the C function table through which a host drives an editor engine, and keeps the list of
 * live engines behind a lock. qorCreateEngine creates and initialises a CEngnEditor, fills the
 * table with the Op functions and adds the engine to the list. qorDestroyEngine takes the engine
 * off the list before deleting it. Most Op functions check their handle against that list, and
 * item or track pointers against the engine's timeline, before forwarding to the engine, its
 * context (CBaseInst), its timeline (CMovieMng) or the item. SetInfo, GetInfo, SetParam and
 * GetParam map numeric codes onto fields and hand the codes they do not handle to Command, Query
 * or the item.
 */
#include "engine/EngineApi.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/BaseList.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/EngnEditor.h"
#include "item/ItemBase.h"
#include "movie/MediaAudio.h"
#include "movie/MediaMng.h"
#include "movie/MovieFileSave.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "subtitle/FontManager.h"
#include "movie/MovieTrackMedia.h"
#include "media/FFMpegResizeCC.h"
#include "core/PixelKind.h"
#include "movie/CanvasSize.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// The live engines. Create and destroy change the list while any thread may
// read it, so every access holds the lock.
std::recursive_mutex& LiveLock() {
  // Function-local statics are built on first use, so the lock and the list exist before any
  // engine is created, whatever the order of static initialisation.
  static std::recursive_mutex mu;
  return mu;
}
CObjectList<CEngnEditor>& LiveList() {
  static CObjectList<CEngnEditor> list;
  return list;
}

CEngnEditor* Live(void* handle) {
  // Any pointer that is not on the live list, including a destroyed engine's, gives null, so the
  // Op functions that use this return their error value without touching it.
  return IsLiveEngine(handle) == qor::kOk ? static_cast<CEngnEditor*>(handle) : nullptr;
}

// The track of this engine, or null when the pointer is none of its tracks.
bool IsEngineTrack(CEngnEditor* e, void* track) {
  // The timeline is asked first; an engine without a timeline owns no tracks.
  return track && e->GetTimeline() && e->GetTimeline()->IsTrack(static_cast<CMovieTrack*>(track));
}

// The capacity includes the terminator, so the longest folder accepted is 1023 characters.
constexpr size_t kFolderCapacity = 1024;

// ---- Operations -------------------------------------------------------------------------

int32_t OpSetCallbacks(void* eng, void* user, qorNotifyFn notify, qorGenericFn further) {
  CEngnEditor* e = Live(eng);
  if (!e) return qor::kErrArg;
  CBaseInst* c = e->GetContext();
  // hostUser is shared with SetCallbacksEx, and whichever of the two is called last decides it.
  c->hostUser = user;
  c->hostNotify = notify;
  c->hostCallbacks[0] = further;
  return qor::kOk;
}

int32_t OpSetCallbacksEx(void* eng, void* user, qorGenericFn a, qorGenericFn b) {
  CEngnEditor* e = Live(eng);
  if (!e) return qor::kErrArg;
  CBaseInst* c = e->GetContext();
  c->hostUser = user;
  // Only slots 1 and 2 are written; slot 0 belongs to SetCallbacks, so the two calls never
  // overwrite each other's functions.
  c->hostCallbacks[1] = a;
  c->hostCallbacks[2] = b;
  return qor::kOk;
}

int32_t OpOpenProject(void* eng, const char* path, int32_t flags) {
  CEngnEditor* e = Live(eng);
  return e ? e->OpenProject(path, flags) : qor::kErrArg;
}

int32_t OpSaveProject(void* eng, const char* path, int32_t flags) {
  CEngnEditor* e = Live(eng);
  return e ? e->SaveProject(path, flags) : qor::kErrArg;
}

void* OpGetTrack(void* eng, int32_t id) {
  CEngnEditor* e = Live(eng);
  return e ? e->GetTrack(id) : nullptr;
}

int32_t OpRemoveTrack(void* eng, void* track) {
  CEngnEditor* e = Live(eng);
  if (!e) return qor::kErrArg;
  // A track that belongs to another live engine is refused too, because only this engine's
  // timeline is asked.
  if (!IsEngineTrack(e, track)) return qor::kErrArg;
  return e->RemoveTrack(static_cast<CMovieTrack*>(track));
}

void* OpAddItem(void* eng, void* track, const char* path, int32_t type, int64_t start) {
  CEngnEditor* e = Live(eng);
  if (!e) return nullptr;
  if (e->CheckMovieTrack(static_cast<CMovieTrack*>(track)) != qor::kOk) return nullptr;
  CItemBase* item = e->AddItem(static_cast<CMovieTrack*>(track), path, type, start);
  // Every add, successful or not, resets the timeline's preset in and out marks to -1.
  if (CMovieMng* m = e->GetTimeline()) m->presetIn = m->presetOut = -1;
  return item;
}

int32_t OpDeleteItem(void* eng, void* item) {
  CEngnEditor* e = Live(eng);
  if (!e || e->CheckMovieItem(static_cast<CItemBase*>(item)) != qor::kOk) return qor::kErrArg;
  return e->DeleteItem(static_cast<CItemBase*>(item));
}

int32_t OpMoveItem(void* eng, void* item, void* track, int64_t start) {
  CEngnEditor* e = Live(eng);
  // A null track is refused here, before CheckMovieTrack sees it.
  if (!e || !track || e->CheckMovieTrack(static_cast<CMovieTrack*>(track)) != qor::kOk) return qor::kErrArg;
  if (e->CheckMovieItem(static_cast<CItemBase*>(item)) != qor::kOk) return qor::kErrArg;
  return e->MoveItem(static_cast<CItemBase*>(item), static_cast<CMovieTrack*>(track), start);
}

int32_t OpSplitItem(void* eng, void* item, int64_t time, int32_t mode, void** out) {
  CEngnEditor* e = Live(eng);
  if (!e || e->CheckMovieItem(static_cast<CItemBase*>(item)) != qor::kOk) return qor::kErrArg;
  CItemBase* part = e->SplitItem(static_cast<CItemBase*>(item), time, mode);
  // `out` is optional; the new part is reported only through it, and the return value is kOk.
  if (!part) return qor::kErrFailed;
  if (out) *out = part;
  return qor::kOk;
}

int64_t OpGetPosition(void* eng) {
  CEngnEditor* e = Live(eng);
  // -1 marks an unknown engine, because 0 is a valid position.
  return e ? e->GetPosition() : -1;
}

int64_t OpSeek(void* eng, int64_t time) {
  CEngnEditor* e = Live(eng);
  return e ? e->Seek(time) : -1;
}

int64_t OpGetDuration(void* eng) { return static_cast<CEngnEditor*>(eng)->GetDuration(); }

// Fills the two reserved table slots, so a host that calls them gets kOk.
int32_t OpNothing(void* eng) {
  (void)eng;
  return qor::kOk;
}

int32_t OpRenderAt(void* eng, int64_t time, int32_t size1, int32_t size2, int32_t mode) {
  CEngnEditor* e = Live(eng);
  if (!e) return qor::kErrArg;
  // The position is stored before the timeline prepares, so an engine without a timeline still
  // records it and returns kOk.
  e->GetContext()->moviePos = time;
  return e->GetTimeline() ? e->GetTimeline()->PrepareAt(time, size1, size2, mode) : qor::kOk;
}

int32_t OpRenderFrame(void* eng, qorRenderFrame* request) {
  return static_cast<CEngnEditor*>(eng)->RenderFrame(request);
}

int32_t OpReadAudio(void* eng, void* block) {
  CEngnEditor* e = Live(eng);
  if (!e) return qor::kErrArg;
  // Without a timeline there is no audio: the block is left as the caller passed it and the result
  // is kOk.
  return e->GetTimeline() ? e->GetTimeline()->ReadAudio(static_cast<qorMixBlock*>(block)) : qor::kOk;
}

int32_t OpStartPreview(void* eng) {
  CEngnEditor* e = Live(eng);
  return e ? e->StartPreview() : qor::kErrArg;
}

int32_t OpStartExport(void* eng, const char* path) {
  CEngnEditor* e = Live(eng);
  return e ? e->StartExport(path) : qor::kErrArg;
}

int32_t OpStop(void* eng) {
  CEngnEditor* e = Live(eng);
  return e ? e->Stop() : qor::kErrArg;
}

int32_t OpGetTrackCount(void* eng) {
  CEngnEditor* e = Live(eng);
  return e ? e->GetTrackCount() : qor::kErrArg;
}

void* OpGetTrackAt(void* eng, int32_t index, int32_t* id) {
  CEngnEditor* e = Live(eng);
  return e ? e->GetTrackAt(index, id) : nullptr;
}

int32_t OpGetItemCount(void* eng, void* track) {
  CEngnEditor* e = Live(eng);
  return e ? e->GetItemCount(static_cast<CMovieTrack*>(track)) : qor::kErrArg;
}

void* OpGetItemAt(void* eng, void* track, int32_t index) {
  CEngnEditor* e = Live(eng);
  // Unlike GetItemCount, this checks that the track belongs to this engine before it is used.
  if (!e || !IsEngineTrack(e, track)) return nullptr;
  return e->GetItemAt(static_cast<CMovieTrack*>(track), index);
}

// Copies a folder given from outside into a context field: only a text that
// fits with its terminator is taken.
bool CopyFolder(char* field, const void* ptr) {
  if (!ptr) return false;
  const char* text = static_cast<const char*>(ptr);
  // strnlen stops at 1024. A text of 1024 bytes with no terminator gives n = 1024 and is refused
  // without reading further. A 10-character folder gives n = 10 and copies 11 bytes, terminator
  // included.
  size_t n = strnlen(text, kFolderCapacity);
  if (n >= kFolderCapacity) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

// Registers the CJK font that ships below the material folder, so subtitles
// and the font panel can use it under its own family name.
void RegisterMaterialFont(const char* folder) {
  // The folder is joined without a separator, so it has to end in a slash for the path to be
  // right.
  std::string path = std::string(folder) + "local/font/hanzi.ttf";
  std::string family;
  // The family name the manager reports back is not used here.
  FontManager::GetInstance()->RegisterFont(path, family);
}

// Rounds toward zero to an even value: Even(1081) is 1080, and since the remainder keeps the sign,
// Even(-3) is -2.
int32_t Even(int32_t v) { return v - v % 2; }

int32_t OpSetInfo(void* eng, int32_t code, int32_t value, int64_t arg, void* ptr) {
  CEngnEditor* e = Live(eng);
  if (!e) return qor::kErrArg;
  CBaseInst* c = e->GetContext();
  CMovieMng* m = e->GetTimeline();
  switch (code) {
    case 1:
      c->movieWidth = Even(value);
      return qor::kOk;
    case 2:
      c->movieHeight = Even(value);
      return qor::kOk;
    case 3: {
      // A frame time outside 1 ms .. 1 s is no frame time: keep the old one.
      if (value == 0) return qor::kOk;
      // arg 1000000 with value 25 gives 40000, which is kept; arg 1000000 with value 2000 gives
      // 500, which is out of range, so frameTime stays.
      int64_t us = arg / value;
      if (us >= 1000 && us <= 1000000) c->frameTime = (int32_t)us;
      return qor::kOk;
    }
    case 4:
      c->exportQuality = value;
      return qor::kOk;
    case 5:
      // A rate or channel count the mixing cannot use is refused and kept
      // as it was, and the caller learns it.
      if (value < 8000 || value > 192000) return qor::kErrArg;
      c->sampleRate = value;
      return qor::kOk;
    case 6:
      // Only mono and stereo are accepted; any other count returns kErrArg and leaves the old
      // value.
      if (value < 1 || value > 2) return qor::kErrArg;
      c->channels = value;
      return qor::kOk;
    case 7:
      c->thumbWidth = value;
      return qor::kOk;
    case 8:
      c->thumbHeight = value;
      return qor::kOk;
    case 9:
      // The canvas sizes go through StoreCanvasWidth and StoreCanvasHeight rather than straight
      // into the fields GetInfo reads back.
      StoreCanvasWidth(c, value);
      return qor::kOk;
    case 10:
      StoreCanvasHeight(c, value);
      return qor::kOk;
    case 11:
      c->muteAudio = value;
      return qor::kOk;
    case 12:
      // arg carries the height, truncated to 32 bits, and both sizes are made even before the
      // engine takes them.
      e->SetMovieSize(Even(value), Even((int32_t)arg));
      return qor::kOk;
    case 13:
      e->SetPreviewSize(value, (int32_t)arg);
      return qor::kOk;
    case 14:
      c->exportFormat = value;
      return qor::kOk;
    case 15:
      // ptr points at a double; a null ptr leaves the speed as it was and still reports kOk.
      if (ptr) c->playSpeed = *static_cast<const double*>(ptr);
      return qor::kOk;
    case 16:
      c->movieColor = value;
      return qor::kOk;
    case 17:
      c->movieEnc = value;
      return qor::kOk;
    case 18:
      c->movieRatio = value;
      return qor::kOk;
    case 20:
      c->codecProfile = value;
      return qor::kOk;
    case 21:
      c->pictureDur = value;
      return qor::kOk;
    case 22:
      c->hwVideoDec = value;
      return qor::kOk;
    case 23:
      c->hwVideoEnc = value;
      return qor::kOk;
    case 33:
      c->boardLeft = arg;
      return qor::kOk;
    case 34:
      c->boardRight = arg;
      return qor::kOk;
    case 35:
      if (ptr) c->pixelTime = *static_cast<const double*>(ptr);
      return qor::kOk;
    case 48:
      // A null or overlong text leaves the field as it was, and the font is then registered below
      // whatever folder the field still holds.
      CopyFolder(c->materialFolder, ptr);
      RegisterMaterialFont(c->materialFolder);
      return qor::kOk;
    case 49:
      CopyFolder(c->draftFolder, ptr);
      return qor::kOk;
    case 53:
      if (m) m->presetIn = arg;
      return qor::kOk;
    case 54:
      if (m) m->presetOut = arg;
      return qor::kOk;
    case 90:
    case 260:
      // A null ptr goes straight to Command; a non-null ptr must be a track of this engine.
      if (ptr && !IsEngineTrack(e, ptr)) return qor::kErrArg;
      e->Command(code, value, arg, ptr);
      return qor::kOk;
    case 0x50000:
      // The same rule as for codes 90 and 260, with the pointer checked as an item of this engine.
      if (ptr && e->CheckMovieItem(static_cast<CItemBase*>(ptr)) != qor::kOk) return qor::kErrArg;
      e->Command(code, value, arg, ptr);
      return qor::kOk;
    case 99:
      // Only kErrArg from Command is passed back; any other result counts as success.
      if (e->Command(code, value, arg, ptr) == qor::kErrArg) return qor::kErrArg;
      return qor::kOk;
    case 272:
      // The single-file content: a file that does not open is reported, so
      // that the caller does not go on with the content shown before.
      return e->Command(code, value, arg, ptr);
    case 257:
      return e->StepExport();
    case 258:
      c->exportBegin = arg;
      return qor::kOk;
    case 259:
      c->exportEnd = arg;
      return qor::kOk;
    case 288:
      // Code 288 empties the media pool and the timeline with both flags set and resets the movie
      // duration. Code 289 clears only the items, with both flags off, and leaves movieDur as it
      // is.
      if (c->mediaMng) c->mediaMng->RemoveAll();
      if (m) m->Clear(true, true);
      c->movieDur = CMovieMng::kEmptyDuration;
      return qor::kOk;
    case 289:
      if (c->mediaMng) c->mediaMng->ClearItems();
      if (m) m->Clear(false, false);
      return qor::kOk;
    case CMovieTrack::kFlagMute:
    case CMovieTrack::kFlagHide:
    case CMovieTrack::kFlagLock:
    case CMovieTrack::kFlagLink:
      // With no track, the flag goes to the engine's Command. With a track, IsLiveTrack searches
      // every live engine, so a track of another engine is also accepted.
      if (!ptr) {
        e->Command(code, value, arg, ptr);
        return qor::kOk;
      }
      if (IsLiveTrack(static_cast<CMovieTrack*>(ptr)) != qor::kOk) return qor::kErrArg;
      static_cast<CMovieTrack*>(ptr)->SetFlag(code, value);
      return qor::kOk;
    default:
      e->Command(code, value, arg, ptr);
      return qor::kOk;
  }
}

int32_t OpGetInfo(void* eng, int32_t code, int32_t* outInt, int64_t* outI64, void* ptr) {
  CEngnEditor* e = Live(eng);
  if (!e) return qor::kErrArg;
  CBaseInst* c = e->GetContext();
  // Cases that break out of the switch share one exit that writes v to outInt; the other cases
  // return from inside the switch.
  int32_t v;
  switch (code) {
    case 1:
      v = c->movieWidth;
      break;
    case 2:
      v = c->movieHeight;
      break;
    case 3:
      // The frame time is reported as the value, with 1000000 in arg; outI64 is optional for this
      // code.
      if (outI64) *outI64 = 1000000;
      v = c->frameTime;
      break;
    case 4:
      v = c->exportQuality;
      break;
    case 5:
      v = c->sampleRate;
      break;
    case 6:
      v = c->channels;
      break;
    case 7:
      v = c->thumbWidth;
      break;
    case 8:
      v = c->thumbHeight;
      break;
    case 9:
      v = c->canvasWidth;
      break;
    case 10:
      v = c->canvasHeight;
      break;
    case 11:
      v = c->muteAudio;
      break;
    case 14:
      v = c->exportFormat;
      break;
    case 15:
      if (ptr) *static_cast<double*>(ptr) = c->playSpeed;
      return qor::kOk;
    case 16:
      v = c->movieColor;
      break;
    case 17:
      v = c->movieEnc;
      break;
    case 18:
      v = c->movieRatio;
      break;
    case 20:
      v = c->codecProfile;
      break;
    case 21:
      v = c->pictureDur;
      break;
    case 33:
      if (!outI64) return qor::kErrArg;
      *outI64 = c->boardLeft;
      // The left edge is written first, then Query runs with the same outputs, and Query's result
      // is returned.
      return e->Query(code, outInt, outI64, ptr);
    case 35:
      if (!ptr) return qor::kErrArg;
      *static_cast<double*>(ptr) = c->pixelTime;
      return qor::kOk;
    case 37:
      if (!outI64) return qor::kErrArg;
      *outI64 = c->moviePos;
      return qor::kOk;
    case 38:
      if (!outI64) return qor::kErrArg;
      // The duration is brought up to date before it is read, so the value reflects the timeline's
      // current items.
      if (e->GetTimeline()) e->GetTimeline()->UpdateDuration();
      *outI64 = c->movieDur;
      return qor::kOk;
    case CMovieTrack::kFlagMute:
    case CMovieTrack::kFlagHide:
    case CMovieTrack::kFlagLock:
    case CMovieTrack::kFlagLink:
      if (!ptr) return qor::kErrArg;
      // An unknown track gives kErrState here, where SetInfo gives kErrArg for the same case.
      if (IsLiveTrack(static_cast<CMovieTrack*>(ptr)) != qor::kOk) return qor::kErrState;
      return static_cast<CMovieTrack*>(ptr)->GetFlag(code, outInt);
    default:
      return e->Query(code, outInt, outI64, ptr);
  }
  // A missing outInt is found only after v was read; the result is kErrArg and nothing is written.
  if (!outInt) return qor::kErrArg;
  *outInt = v;
  return qor::kOk;
}

int32_t OpGetItemPicture(void* item, int64_t time, int32_t mode, qorRenderFrame* target) {
  CItemBase* it = static_cast<CItemBase*>(item);
  // The item's engine is found by searching every live engine, which is why this call takes no
  // engine handle.
  CEngnEditor* e = it ? FindEngineOfItem(it) : nullptr;
  if (!e) return qor::kErrArg;
  // Mode 2 takes a thumbnail from the media pool; every other mode asks the worker of the item's
  // track.
  if (mode == 2) {
    CMediaMng* pool = e->GetContext() ? e->GetContext()->mediaMng : nullptr;
    return pool ? pool->GetThumbnail(it, time, target) : qor::kErrFailed;
  }
  CMovieTrackMedia* worker = it->track ? it->track->GetWorker() : nullptr;
  if (!worker) return qor::kErrState;
  if (!it->itemFileName) {
    // A container shows its last attached video item that has started.
    POSITION pos = it->itemList.GetTailPosition();
    while (pos) {
      CItemBase* sub = it->itemList.GetPrev(pos);
      // The walk starts at the tail, so the last sub-item of type 1 whose movie position is at or
      // before `time` wins. If none qualifies, the container itself is asked.
      if (sub->itemType == 1 && sub->GetMoviePos() <= time) {
        it = sub;
        break;
      }
    }
  }
  // A reference copy of the queued picture: the worker may free its own
  // meanwhile.
  qorVideoFrame* f = worker->GetFrame(it, time, mode, false);
  if (!f) return qor::kErrFailed;
  // Without a target, the frame is still fetched and freed, and kErrArg is returned.
  int32_t r = qor::kErrArg;
  if (target) {
    AVFrame* dst = av_frame_alloc();
    // FrameRenderFrameCopy sets dst up to describe the target, and the scaler then converts the
    // queued picture into it.
    if (dst && FrameRenderFrameCopy(dst, target, false) == qor::kOk) {
      CFFMpegResizeCC scaler(e->GetContext());
      r = scaler.Convert(f->picture, dst);
    }
    // av_frame_free accepts a null frame, so it runs whether or not the allocation succeeded.
    av_frame_free(&dst);
  }
  CMovieTrackMedia::FreeFrame(f);
  return r;
}

int32_t OpSetParam(void* item, int32_t id, int32_t value, int64_t arg, void* data) {
  CItemBase* it = static_cast<CItemBase*>(item);
  CEngnEditor* e = it ? FindEngineOfItem(it) : nullptr;
  if (!e) return qor::kErrArg;
  CMovieMng* m = e->GetTimeline();
  switch (id) {
    case QOR_PARAM_THUMB_STRIP: {
      CMediaMng* pool = e->GetContext() ? e->GetContext()->mediaMng : nullptr;
      if (!pool) return qor::kErrFailed;
      return pool->GetThumbnailStrip(it, value, arg, static_cast<qorRenderFrame*>(data));
    }
    case QOR_PARAM_SAVE_PRESET: {
      if (!data) return qor::kErrArg;
      CMovieFileSave writer(e->GetContext());
      return writer.SavePreset(static_cast<const char*>(data), it);
    }
    case QOR_PARAM_RIPPLE_REMOVE: {
      CMovieTrack* t = it->track;
      if (!t) return qor::kOk;
      // The locks are taken as mix, then list, then the track's own lock, the same order
      // QOR_PARAM_TRACK uses. Keeping one order everywhere keeps two threads from waiting on each
      // other.
      CAutoLock mix(&m->mixLock);
      CAutoLock list(&m->listLock);
      {
        CAutoLock guard(&t->lock);
        int64_t start = it->GetMoviePos();
        int64_t len = it->GetDuration();
        // Items that start after the removed one move left by its length: removing an item at 2000
        // of length 500 moves one at 3000 to 2500, while one at 2000 stays.
        for (CItemBase* other : t->ItemSnapshot())
          if (other != it && other->GetMoviePos() > start) other->MoviePos -= len;
      }
      // The item is removed after the track lock is released but while the mix and list locks are
      // still held.
      t->RemoveItem(it);
      return qor::kOk;
    }
    case QOR_PARAM_ITEM_MEDIA:
      it->itemMedia = value;
      return qor::kOk;
    case QOR_PARAM_UPEND:
      return e->SetReverse(it, value);
    case QOR_PARAM_TRACK: {
      if (!data) return qor::kErrFailed;
      CMovieTrack* target = static_cast<CMovieTrack*>(data);
      // The target must be a track of the same engine as the item.
      if (!IsEngineTrack(e, target)) return qor::kErrArg;
      CAutoLock mix(&m->mixLock);
      CAutoLock list(&m->listLock);
      CMovieTrack* old = it->track;
      // The old track's worker lets go of the clip (RemoveItem takes it off
      // the render list first), the target's worker takes it up.
      if (old) old->RemoveItem(it);
      target->AppendItem(it);
      std::vector<CItemBase*> videoSubs;
      {
        // Sub-items of a clip belong to the same track.
        CAutoLock guard(&target->lock);
        POSITION pos = it->itemList.GetHeadPosition();
        while (pos) {
          CItemBase* sub = it->itemList.GetNext(pos);
          target->BindItem(sub);
          // Video sub-items with a file are gathered under the lock and handed to the worker after
          // it is released.
          if (sub->itemType == CMovieTrack::kVideo && sub->itemFileName) videoSubs.push_back(sub);
        }
      }
      target->RebuildRenderList();
      // Only a video clip gets a worker on the target track, which takes the clip's own file and
      // its gathered video sub-items.
      if (it->itemType == CMovieTrack::kVideo) {
        CMovieTrackMedia* worker = target->EnsureWorker();
        if (it->itemFileName) worker->AddItem(it);
        for (CItemBase* sub : videoSubs) worker->AddItem(sub);
      }
      {
        // The target's worker reads the clip's times under the track lock.
        CAutoLock guard(&target->lock);
        // arg is the clip's new movie position on the target track.
        it->SetMoviePos(arg);
      }
      return qor::kOk;
    }
    case QOR_PARAM_FACE:
      if (!data) return qor::kErrArg;
      // An item without a face record copies nothing and still returns kOk.
      if (it->faceProp) std::memcpy(it->faceProp, data, sizeof(qorFaceProp));
      return qor::kOk;
    case QOR_PARAM_SUBTITLES:
      // The duration is recomputed only when the item accepted the subtitles; the result is kOk
      // either way.
      if (it->SetParam(id, value, arg, data) == qor::kOk && m) m->UpdateDuration();
      return qor::kOk;
    case QOR_TIME_TRIMMING:
      it->isTrimming = value > 0 ? 1 : 0;
      // The attached item takes the same 0 or 1 as this one.
      if (it->attachedItem) it->attachedItem->isTrimming = it->isTrimming;
      return qor::kOk;
    case QOR_TIME_MEDIA_POS:
    case QOR_TIME_MEDIA_END:
    case QOR_TIME_MOVIE_POS: {
      int32_t r = it->SetParam(id, value, arg, data);
      // On a linked track, a time change closes the gaps at once, unless the item is being
      // trimmed; the item's own result is returned.
      if (it->track && it->track->IsLinked() && !it->isTrimming) it->track->CloseGaps(nullptr);
      return r;
    }
    case QOR_FLAG_SELECTED:
      it->SetSelected(value > 0);
      return qor::kOk;
    case QOR_FLAG_TEXT_KEY:
      return it->OnTextKey(value, arg);
    case QOR_FLAG_TEXT_CLICK:
      return it->OnTextClick(value, arg);
    case QOR_FLAG_TEXT_CHAR:
      return it->OnTextChar(value);
    default:
      return it->SetParam(id, value, arg, data);
  }
}

int32_t OpGetParam(void* item, int32_t id, int32_t* outInt, int64_t* outI64, void* data) {
  CItemBase* it = static_cast<CItemBase*>(item);
  if (!it || !FindEngineOfItem(it)) return qor::kErrArg;
  switch (id) {
    case QOR_PARAM_ITEM_TYPE:
      if (!outInt) return qor::kErrArg;
      *outInt = it->itemType;
      return qor::kOk;
    case QOR_PARAM_MEDIA_DUR:
      if (!outI64) return qor::kErrArg;
      *outI64 = it->MediaDur;
      return qor::kOk;
    case QOR_PARAM_FILE_NAME:
      if (!data) return qor::kErrArg;
      *static_cast<const char**>(data) = it->itemFileName;
      return qor::kOk;
    case QOR_PARAM_MEDIA_RECORD: {
      // The waveform blocks of the item's sound: the list's address into
      // data, the computed value count into outI64 (and outInt).
      CEngnEditor* e = FindEngineOfItem(it);
      CMediaMng* pool = e && e->GetContext() ? e->GetContext()->mediaMng : nullptr;
      if (!pool) return qor::kErrFailed;
      int64_t count = 0;
      CObjectList<waveData>* list = nullptr;
      int32_t r = pool->GetWaveData(it, &count, &list);
      if (r != qor::kOk) return r;
      if (outI64) *outI64 = count;
      // outInt gets the count truncated to 32 bits; each of the three outputs is optional.
      if (outInt) *outInt = (int32_t)count;
      if (data) *static_cast<CObjectList<waveData>**>(data) = list;
      return qor::kOk;
    }
    case QOR_PARAM_ITEM_MEDIA:
      if (!outInt) return qor::kErrArg;
      *outInt = it->itemMedia;
      return qor::kOk;
    case QOR_PARAM_GROUP_INDEX:
      // Without outInt, the group index itself is the function's result.
      if (!outInt) return it->groupIndex;
      *outInt = it->groupIndex;
      return qor::kOk;
    case QOR_PARAM_MOVIE_RECT:
      if (!data) return qor::kErrArg;
      it->GetMovieRect(static_cast<RECTF*>(data));
      return qor::kOk;
    case QOR_PARAM_RECT_IN_PARENT:
      if (!data) return qor::kErrArg;
      it->GetRectInParent(static_cast<RECTF*>(data));
      return qor::kOk;
    case QOR_PARAM_SPEED:
      if (!data) return qor::kErrArg;
      *static_cast<double*>(data) = it->Speed;
      return qor::kOk;
    case QOR_PARAM_COLOR:
      if (!data) return qor::kErrArg;
      if (it->colorProp) std::memcpy(data, it->colorProp, sizeof(qorColorProp));
      return qor::kOk;
    case QOR_PARAM_FACE:
      if (!data) return qor::kErrArg;
      if (it->faceProp) std::memcpy(data, it->faceProp, sizeof(qorFaceProp));
      return qor::kOk;
    case QOR_PARAM_PARENT:
      if (data) *static_cast<CItemBase**>(data) = it->parentItem;
      return qor::kOk;
    case QOR_TIME_MEDIA_POS:
      if (!outI64) return qor::kErrArg;
      *outI64 = it->GetMediaPos();
      return qor::kOk;
    case QOR_TIME_MEDIA_END:
      if (!outI64) return qor::kErrArg;
      *outI64 = it->GetMediaEnd();
      return qor::kOk;
    case QOR_TIME_MEDIA_RANGE:
      if (!outI64 || !outInt) return qor::kErrArg;
      *outI64 = it->MediaPos;
      *outInt = (int32_t)(it->MediaEnd - it->MediaPos);
      return qor::kOk;
    case QOR_TIME_MOVIE_TO_MEDIA:
      if (!outI64) return qor::kErrArg;
      *outI64 = it->MovieToMedia(*outI64);
      return qor::kOk;
    case QOR_TIME_MEDIA_TO_MOVIE:
      if (!outI64) return qor::kErrArg;
      *outI64 = it->MediaToMovie(*outI64);
      return qor::kOk;
    case QOR_TIME_RAW_MEDIA_POS:
      if (!outI64) return qor::kErrArg;
      *outI64 = it->MediaPos;
      return qor::kOk;
    case QOR_TIME_RAW_MEDIA_END:
      if (!outI64) return qor::kErrArg;
      *outI64 = it->MediaEnd;
      return qor::kOk;
    case QOR_FLAG_SELECTED:
      // The answer is the return code itself: kOk when selected, kErrState when not.
      return it->IsSelected() ? qor::kOk : qor::kErrState;
    default:
      return it->GetParam(id, outInt, outI64, data);
  }
}

}  // namespace

int32_t IsLiveEngine(void* handle) {
  // A null handle is refused without taking the lock.
  if (!handle) return qor::kErrState;
  std::lock_guard<std::recursive_mutex> lock(LiveLock());
  return LiveList().Find(static_cast<CEngnEditor*>(handle)) ? qor::kOk : qor::kErrState;
}

CEngnEditor* FindEngineOfItem(CItemBase* item) {
  if (!item) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(LiveLock());
  // The lock is held for the whole walk, so no engine is taken off the list during it; the first
  // engine that recognises the item wins.
  POSITION pos = LiveList().GetHeadPosition();
  while (pos) {
    CEngnEditor* e = LiveList().GetNext(pos);
    if (e->CheckMovieItem(item) == qor::kOk) return e;
  }
  return nullptr;
}

int32_t IsLiveTrack(CMovieTrack* track) {
  if (!track) return qor::kErrState;
  std::lock_guard<std::recursive_mutex> lock(LiveLock());
  // A track of any live engine counts, not only of one engine.
  POSITION pos = LiveList().GetHeadPosition();
  while (pos) {
    CEngnEditor* e = LiveList().GetNext(pos);
    if (IsEngineTrack(e, track)) return qor::kOk;
  }
  return qor::kErrState;
}

int32_t qorCreateEngine(qorEngineApi* table, void* reserved) {
  (void)reserved;
  if (!table) return qor::kErrArg;
  // The table is zeroed first, so on failure the host finds a null handle and null functions.
  std::memset(static_cast<void*>(table), 0, sizeof(*table));
  CEngnEditor* e = new CEngnEditor();
  // An engine whose Init fails is deleted before it is ever listed, so no lookup can find it.
  if (e->Init() != qor::kOk) {
    delete e;
    return qor::kErrCreate;
  }
  table->version = QOR_TABLE_VERSION;
  table->handle = e;
  table->SetCallbacks = OpSetCallbacks;
  table->SetCallbacksEx = OpSetCallbacksEx;
  table->OpenProject = OpOpenProject;
  table->SaveProject = OpSaveProject;
  table->GetTrack = OpGetTrack;
  table->RemoveTrack = OpRemoveTrack;
  table->AddItem = OpAddItem;
  table->DeleteItem = OpDeleteItem;
  table->MoveItem = OpMoveItem;
  table->SplitItem = OpSplitItem;
  table->GetPosition = OpGetPosition;
  table->Seek = OpSeek;
  table->GetDuration = OpGetDuration;
  table->Reserved1 = OpNothing;
  table->Reserved2 = OpNothing;
  table->RenderAt = OpRenderAt;
  table->RenderFrame = OpRenderFrame;
  table->ReadAudio = OpReadAudio;
  table->StartPreview = OpStartPreview;
  table->StartExport = OpStartExport;
  table->Stop = OpStop;
  table->GetTrackCount = OpGetTrackCount;
  table->GetTrackAt = OpGetTrackAt;
  table->GetItemCount = OpGetItemCount;
  table->GetItemAt = OpGetItemAt;
  table->SetInfo = OpSetInfo;
  table->GetInfo = OpGetInfo;
  table->GetItemPicture = OpGetItemPicture;
  table->SetParam = OpSetParam;
  table->GetParam = OpGetParam;
  // The engine becomes visible to the lookups only once its table is complete.
  std::lock_guard<std::recursive_mutex> lock(LiveLock());
  LiveList().AddTail(e);
  return qor::kOk;
}

int32_t qorDestroyEngine(qorEngineApi* table) {
  if (!table || !table->handle) return qor::kErrArg;
  CEngnEditor* e = static_cast<CEngnEditor*>(table->handle);
  {
    std::lock_guard<std::recursive_mutex> lock(LiveLock());
    // Removal under the lock decides who deletes: of two calls with the same handle, only one
    // finds it on the list, and the other gets kErrArg.
    if (!LiveList().Remove(e)) return qor::kErrArg;
  }
  // The engine is deleted outside the lock, after no lookup can reach it any more.
  delete e;
  table->handle = nullptr;
  return qor::kOk;
}
