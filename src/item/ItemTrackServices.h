// What an item asks of the track it lies on and of the timeline: the track
// re-places its transitions and re-sorts its items after a time change, drops
// its worker's decoded frames, and the timeline counts drawn items and
// recomputes the movie length. The track (and, for items on no track, the
// timeline) implements it and hands it to its items, so that the item
// library needs nothing of the timeline library.
#pragma once
#include <cstdint>
#include <vector>

#include "core/Result.h"

class CItemBase;
class CBaseInst;
class CMutexLock;
class CBaseSource;
class CBaseAudioDec;
struct AVFrame;
struct qorRndModule;

// The timeline's audio decode pool as the audio items use it: one opened
// file (source and decoder) lent to one item at a time.
class CItemAudioPool {
 public:
  // Makes sure an idle resource exists for the item's file; 0 or a failure.
  virtual int32_t PrepareItem(CItemBase* item) = 0;
  // The item leaves the project: idle resources nobody else uses are closed.
  virtual int32_t RemoveItem(CItemBase* item) = 0;
  // Gives the item's resource back to the idle list.
  virtual int32_t ReleaseItem(CItemBase* item) = 0;
  // A resource bound to the item with its decoder open; false when none.
  virtual bool AcquireAudio(CItemBase* item, CBaseSource** source, CBaseAudioDec** decoder) = 0;
  // The opened source of the item's file, or null.
  virtual CBaseSource* FindAudioSource(CItemBase* item) = 0;

 protected:
  ~CItemAudioPool() = default;
};

// The engine's media-source pool as the items use it: registration of an
// item's file, the sound range it uses and the file's frame time. The
// timeline library implements it and registers how a context's pool is
// found (SetLookup); without one every call is refused.
class CItemMediaPool {
 public:
  virtual int32_t AddItem(CItemBase* item) = 0;
  virtual int32_t RemoveItem(CItemBase* item) = 0;
  virtual int32_t UpdateAudioRange(CItemBase* item) = 0;
  virtual int32_t GetFrameTime(CItemBase* item) = 0;

  typedef CItemMediaPool* (*LookupFn)(CBaseInst* inst);
  static void SetLookup(LookupFn fn);
  // The pool of the context, or null.
  static CItemMediaPool* Of(CBaseInst* inst);

 protected:
  ~CItemMediaPool() = default;
};

// A decoded picture handed to a drawing clip: the picture, the timeline span
// it covers (context time unit) and, once converted on the engine thread, the
// RGBA texture holding it with that texture's size.
struct qorVideoFrame {
  AVFrame* picture = nullptr;
  int64_t start = 0;
  int64_t end = 0;
  int64_t duration = 0;
  CItemBase* clip = nullptr;
  uint32_t texture = 0;
  int32_t texWidth = 0;
  int32_t texHeight = 0;
};

class CItemTrackServices {
 public:
  // Re-places the transitions between their neighbours and pushes overlaps out.
  virtual int32_t ArrangeItems() = 0;
  // Puts the items back in time order when they are out of it.
  virtual int32_t SortItems() = 0;
  // Drops the frames the track's media worker has decoded ahead.
  virtual void InvalidateFrames(CItemBase* item, int32_t a, int32_t b) = 0;
  // Counts one more item drawn in the current composition.
  virtual void CountDrawnItem() = 0;
  // Recomputes the movie length.
  virtual void UpdateDuration() = 0;
  // The lock under which the track's media worker reads the times and the
  // speed of the track's clips: an item holds it while it changes them (and
  // never while it asks for the movie length, whose lock comes first). Null
  // where nothing reads them on another thread.
  virtual CMutexLock* TimesLock() { return nullptr; }
  // The picture of a video clip at a time from the track's media worker,
  // converted to a texture; null without a worker or when none came in time.
  virtual qorVideoFrame* GetVideoFrame(CItemBase* item, int64_t time, int32_t mode) {
    (void)item;
    (void)time;
    (void)mode;
    return nullptr;
  }
  // The same picture for a clip that draws its decoded planes itself: no
  // texture (texture 0) when the planes can be sampled directly, else
  // converted as GetVideoFrame does.
  virtual qorVideoFrame* GetVideoPlanes(CItemBase* item, int64_t time, int32_t mode) {
    return GetVideoFrame(item, time, mode);
  }
  // The track's media worker drops everything and decodes the clip's file
  // again (its media was replaced).
  virtual void ResetMediaWorker(CItemBase* item) { (void)item; }
  // Moves an item attached to `owner` onto the track numbered `trackId` at
  // `time`: 0, or 0x80100001 when there is no such track.
  virtual int32_t DetachToTrack(CItemBase* owner, CItemBase* item, int32_t trackId, int64_t time) {
    (void)owner;
    (void)item;
    (void)trackId;
    (void)time;
    return qor::kErrFailed;
  }
  // Takes an item off the track it lies on (without deleting it).
  virtual void TakeOffTrack(CItemBase* item) { (void)item; }
  // The timeline's audio decode pool; null where there is none.
  virtual CItemAudioPool* AudioPool() { return nullptr; }
  // Makes one compound item from the selected items of the template's kind:
  // 0 with the compound in `out`, or 0x80100001.
  virtual int32_t GroupItems(CItemBase* templ, CItemBase** out) {
    (void)templ;
    if (out) *out = nullptr;
    return qor::kErrFailed;
  }
  // Dissolves a compound item back into the track's items.
  virtual int32_t UngroupItem(CItemBase* group) {
    (void)group;
    return qor::kErrFailed;
  }
  // A new picture (the caller frees it) of a clip at timeline time `time`,
  // decoded on the calling thread; null when none can be had.
  virtual AVFrame* DecodeFrameAt(CItemBase* item, int64_t time) {
    (void)item;
    (void)time;
    return nullptr;
  }
  // Puts a new item on the track at `time`; the track then owns it.
  virtual int32_t InsertItem(CItemBase* item, int64_t time) {
    (void)item;
    (void)time;
    return qor::kErrFailed;
  }
  // The items of the track in track order (a copy); empty off a track.
  virtual std::vector<CItemBase*> TrackItems() { return {}; }
  // Takes an item of the track off it and destroys it, with the timeline's
  // sound mixing held off meanwhile: 0, or 0x80100001.
  virtual int32_t DestroyItem(CItemBase* item) {
    (void)item;
    return qor::kErrFailed;
  }
  // A new item of `type` from the timeline's factory, bound to the engine
  // track `trackHandle` (a track of this timeline) but not placed on it yet
  // (InsertItem of its services does that); null for a handle that is no
  // track of the timeline or a kind that cannot be made.
  virtual CItemBase* CreateTrackItem(void* trackHandle, int32_t type) {
    (void)trackHandle;
    (void)type;
    return nullptr;
  }
  // Lends the track's transition module to `item` (made again for a new
  // holder): 0 with the record in `*out`, or a failure. A null `out` gives
  // the module back when `item` holds it.
  virtual int32_t GetSwitchModule(qorRndModule** out, CItemBase* item) {
    (void)item;
    if (out) *out = nullptr;
    return qor::kErrFailed;
  }

 protected:
  ~CItemTrackServices() = default;
};
