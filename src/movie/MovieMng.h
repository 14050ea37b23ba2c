// The timeline of one engine: the ordered list of tracks, the timeline flags,
// the clipboard of copied items and the item groups. It is the item factory
// by type code, adds, moves, splits and deletes items with their checks, and
// keeps the movie duration and the item count of the context up to date.
//
// Locks, always taken in this order:
//   1. the mixing lock (held by audio mixing for a whole block and by every
//      edit that destroys items or tracks, so that mixing never reaches a
//      deleted object);
//   2. the list lock (the track list and item changes);
//   3. pausing a track's media worker (CMovieTrackMedia::AddItem, RemoveItem,
//      ResetAll, Seek wait for the worker's current step to end);
//   4. a track's own lock;
//   5. the media worker's lock;
//   6. the video decode pool's lock;
//   7. an item's lock.
// A thread may skip levels but never takes a lower-numbered one while it
// holds a higher one. So a worker is paused only without any track lock
// held, and the worker thread itself takes no mixing or list lock: its step
// reads the render list under the track lock alone (a copy), then its own
// lock, then the pool's. Walks of the track list from other threads copy it
// under the list lock.
//
// Every path that takes a video clip off a track (delete, move, the 0x1004F
// track change, the source-preview track's replacement, clearing) first
// takes it off the track's render list, then has the track's worker drop it
// (which releases any decode stream on it), and only then may the clip be
// freed.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/QorRecords.h"
#include "core/ThreadWork.h"
#include "item/ItemTrackServices.h"

class CItemBase;
class CMovieTrack;
class CMovieTrackPreview;
class CMovieItemGroup;
class CMovieAudioRes;
class CMovieVideoRes;
class CMovieTex;
class CMovieRnd;
struct qorMixBlock;

class CMovieMng : public CBaseObject, public CThreadFunc, public CItemTrackServices {
 public:
  // Free memory (bytes) an add needs: video and audio clips, other kinds.
  static constexpr uint64_t kMemoryForMedia = 0x12C00000;
  static constexpr uint64_t kMemoryForOther = 0xC800000;
  // Duration reported for an empty timeline, ms.
  static constexpr int64_t kEmptyDuration = 15000;

  explicit CMovieMng(CBaseInst* inst);
  ~CMovieMng() override;

  // Lets every context made from now on own a timeline manager.
  static void RegisterWithContext();

  virtual int32_t AddTrack(CMovieTrack* track);
  virtual int32_t RemoveTrack(CMovieTrack* track);
  virtual CItemBase* AddItem(CMovieTrack* track, const char* path, int32_t type, int64_t time);
  virtual int32_t DeleteItem(CItemBase* item);
  virtual int32_t MoveItem(CItemBase* item, CMovieTrack* track, int64_t time);
  virtual CItemBase* SplitItem(CItemBase* item, int64_t time, int32_t mode);
  virtual CItemBase* PasteItem(CItemBase* source, int64_t time, int32_t trackId);
  virtual int32_t PrepareMedia();
  void UpdateDuration() override;
  virtual int32_t PrepareAt(int64_t time, int32_t size1, int32_t size2, int32_t mode);
  // Composes the frame of the request's time into the composition
  // renderer's current target: 0, 0x80000002 when an editing request comes
  // 2 ms or less after the previous one, else the first track failure.
  virtual int32_t Compose(qorRenderFrame* request);
  virtual int32_t ReadAudio(qorMixBlock* block);
  virtual void StopThread();
  virtual int32_t Clear(bool resetPool, bool resetMovie);
  virtual void ResetAudio(int64_t time);
  virtual void StopTracks();
  virtual int32_t GetEndTimes(int64_t* visualEnd, int64_t* audioEnd);
  virtual bool HasItem(CItemBase* item);
  virtual void OnMovieSize();
  virtual int32_t GetSpareTextures(uint32_t* out);
  virtual int32_t OpenSourcePreview(const char* path);
  bool HasSourcePreview() const { return sourcePreview != nullptr; }
  // The track of the items added without a track; null before the first.
  CMovieTrackPreview* GetPreviewTrack() const { return previewTrack.load(); }
  // True for the current item of the preview track.
  bool IsPreviewItem(CItemBase* item);
  virtual void SortTracks();
  virtual int32_t CheckReady();
  virtual int32_t CopySubItems(CItemBase* source, CItemBase* copy);
  virtual int32_t CountItems();

  CItemBase* CreateItem(CMovieTrack* track, int32_t type);
  CMovieTrack* FindTrack(int32_t id);
  CItemBase* FindItem(int32_t itemId);

  // Takes a track off the list and destroys it with its items; 0x80100004
  // when it is not on the list.
  int32_t DestroyTrack(CMovieTrack* track);
  bool IsTrack(CMovieTrack* track);
  int32_t GetTrackCount();
  CMovieTrack* GetTrackAt(int32_t index);
  // A copy of the track list taken under the list lock.
  std::vector<CMovieTrack*> TrackSnapshot();

  // Flags (command 19): value >= 1 adds a flag at `time`; otherwise a
  // negative time removes every flag, else the first within 49 ms.
  int32_t SetFlag(int32_t value, int64_t time);
  CObjectList<qorFlagPos>* GetFlags() { return &flags; }
  // Copy (command 99) of the items of the list; transitions are skipped.
  int32_t CopyItems(CObjectList<CItemBase>* list);
  int32_t GetClipboardCount();
  CItemBase* GetClipboardHead();

  // Services for items on no track (clipboard copies).
  int32_t ArrangeItems() override { return 0; }
  int32_t SortItems() override { return 0; }
  void InvalidateFrames(CItemBase* item, int32_t a, int32_t b) override;
  void CountDrawnItem() override { ++drawnCount; }
  CItemAudioPool* AudioPool() override;
  // Made by the factory for a track handle of this timeline, bound to it.
  CItemBase* CreateTrackItem(void* trackHandle, int32_t type) override;

  CMovieItemGroup* GetGroups() const { return groups; }
  CMovieAudioRes* GetAudioPool() const { return audioPool; }
  CMovieVideoRes* GetVideoPool() const { return videoPool; }
  CMovieTex* GetTexturePool() const { return texPool; }
  CMovieRnd* GetRenderer() const { return renderer; }

  CMutexLock listLock;
  CMutexLock posLock;
  CMutexLock mixLock;
  int64_t presetIn = -1;
  int64_t presetOut = -1;
  // The prepared position the media workers take up while editing.
  std::atomic<int64_t> prepTime{-1};
  std::atomic<int32_t> prepMode{0};
  int32_t prepSize1 = 0;
  int32_t prepSize2 = 0;
  std::atomic<int32_t> itemCount{0};
  std::atomic<int32_t> drawnCount{0};
  int32_t lastComposeTick = 0;
  std::atomic<uint8_t> readyFlag{1};
  // Reads the free physical memory; a test may stand in for it.
  uint64_t (*readFreeMemory)() = nullptr;

 private:
  // An item of the preset file at `path` (its own media is not opened).
  CItemBase* AddPresetItem(CMovieTrack* track, const char* path, int64_t time);
  bool EnoughMemory(int32_t type, const char* verb);
  bool ContainsItem(CItemBase* item);
  // True when the item (compared as a pointer, never read) is one of the
  // track's items, attached to one of them, or the mask of either.
  static bool TrackHoldsItem(CMovieTrack* track, CItemBase* item);
  // The track where ContainsItem found its last item (guarded by listLock;
  // only compared against the list of tracks, never read unless listed).
  CMovieTrack* lastHitTrack = nullptr;
  // True when `item` is a shape of the clip's shape holder.
  static bool HolderHasShape(CItemBase* clip, CItemBase* item);
  // Gives a clipboard copy of a video clip its own sound item and attached
  // items.
  void CopyClipParts(CItemBase* src, CItemBase* copy);

  CObjectList<CMovieTrack> tracks;   // owned
  CObjectList<CItemBase> clipboard;  // owned
  CObjectList<qorFlagPos> flags;     // owned
  CMovieTrack* sourcePreview = nullptr;
  // Made by the first add without a track (engine thread, under the mixing
  // lock); read by the mixing and by seeks from other threads.
  std::atomic<CMovieTrackPreview*> previewTrack{nullptr};
  CMovieItemGroup* groups = nullptr;
  CMovieAudioRes* audioPool = nullptr;
  CMovieVideoRes* videoPool = nullptr;
  CMovieTex* texPool = nullptr;
  CMovieRnd* renderer = nullptr;  // made by the first composition
};
