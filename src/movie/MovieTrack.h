// One row of the timeline. The track holds its top-level items in time order
// (chains of clip, transition, clip kept together), keeps them from
// overlapping, links every transition to the two video clips it joins,
// lends one transition module and one subtitle module to its items, draws
// the item at a movie time and mixes its sound into an audio block.
//
// Edits run on the engine thread. The item lists and the links between items
// are guarded by the track's recursive lock; drawing and mixing work on
// copies of the render list taken under that lock, so a rebuild on the engine
// thread never changes a list another thread is walking. The lock order this
// takes part in is written down in MovieMng.h: in short, the media worker is
// paused (RemoveItem, AddItem of a video clip) only while this lock is not
// held, and an item leaves the render list before the worker drops it.
#pragma once
#include <cstdint>
#include <vector>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/QorRecords.h"
#include "item/ItemTrackServices.h"

class CItemBase;
class CMovieMng;
class CMovieTrackMedia;
struct qorMixBlock;

// The composition renderer's two targets as a track draws into them.
class CMovieRndTarget {
 public:
  // Switches to the other target (width and height 0 keep the size).
  virtual int32_t PrepareTarget(int32_t width, int32_t height, bool clear) = 0;
  // The picture composed so far, the texture and framebuffer drawn into.
  virtual uint32_t GetPreviousTexture() = 0;
  virtual uint32_t GetTargetTexture() = 0;
  virtual uint32_t GetTargetFramebuffer() = 0;

 protected:
  ~CMovieRndTarget() = default;
};

class CMovieTrack : public CBaseObject, public CItemTrackServices {
 public:
  // Item type codes the track tells apart.
  enum { kVideo = 1, kAudio = 2, kSubtitle = 4, kTransition = 7 };
  // Track ids with a fixed role.
  static constexpr int32_t kSourcePreviewId = 1000;
  static constexpr int32_t kPreviewId = -1001;
  // Track flag codes.
  enum { kFlagMute = 4097, kFlagHide = 4098, kFlagLock = 4099, kFlagLink = 4100 };

  CMovieTrack(CBaseInst* inst, int32_t number);
  ~CMovieTrack() override;

  // Places an item at a time: 0, or 0x80100001 when a transition finds no
  // clip pair to join.
  virtual int32_t AddItem(CItemBase* item, int64_t time);
  // Takes an item off the track without deleting it.
  virtual int32_t RemoveItem(CItemBase* item);
  virtual void SetReady(bool ready);
  virtual bool IsReady();
  virtual bool IsFrameReady(int64_t time, int32_t mode);
  // Per-track preparation before a frame; nothing to do.
  virtual int32_t PrepareTime(int64_t time, int32_t mode);
  // Draws the track's item at the request's time into the renderer's target.
  virtual int32_t DrawFrame(qorRenderFrame* request, CMovieRndTarget* renderer, bool subtitlePass);
  // Set by the timeline for one composition while playing: an opaque clip
  // on a track above covers the whole picture, so a plain clip here takes
  // its picture and draws nothing.
  bool underCover = false;
  // After a draw: this track's clip covered the whole target with opaque
  // pixels (the timeline hides the tracks below it in the next frame).
  bool coveredTarget = false;
  // Adds the sound of the items whose span holds the block's time.
  virtual int32_t FillAudio(qorMixBlock* block);
  // The media worker's queued frames are dropped.
  void InvalidateFrames(CItemBase* item, int32_t a, int32_t b) override;
  virtual int32_t MergeOpaqueRect(float* rect, int64_t time);
  virtual void Seek(int64_t time);
  virtual void StopDecoding();
  // Lends the track's transition or subtitle module to an item.
  int32_t GetSwitchModule(qorRndModule** out, CItemBase* item) override;
  virtual int32_t GetSubttModule(qorRndModule** out, CItemBase* item);
  virtual int32_t SetFlag(int32_t code, int32_t value);
  virtual int32_t GetFlag(int32_t code, int32_t* out);
  int32_t ArrangeItems() override;
  int32_t SortItems() override;
  // Packs the items (of `list`, or of the track when null) without gaps.
  virtual int32_t CloseGaps(CObjectList<CItemBase>* list);
  virtual void RebuildRenderList();
  // Makes one compound of the template's type from the selected items of
  // that type (and, for video, the selected transitions): 0, or 0x80100001
  // for fewer than two such items or when no compound can be made.
  int32_t GroupItems(CItemBase* templ, CItemBase** out) override;
  // Gives a compound's items back to the track and retires the compound:
  // 0, or 0x80100001 for an item that is no compound of this track.
  int32_t UngroupItem(CItemBase* group) override;
  virtual CItemBase* FindRenderItemAt(int64_t time, bool transitionsFirst);
  virtual void DeleteAllItems();
  // Gives the second part of a split a copy of the item's mask and the
  // sub-items from `time` on: 0, or 0x80100002 when no mask could be made.
  virtual int32_t MoveSplitChildren(CItemBase* item, CItemBase* part, int64_t time);

  // Splits an item at a movie time: the new second part, placed right after
  // the item, or null. The caller registers the part with the media-source
  // pool once it holds no timeline lock (the pool's lock comes first).
  CItemBase* SplitItem(CItemBase* item, int64_t time);
  CItemBase* FindItemAt(int64_t time, bool transitionsFirst);
  // Latest end of the non-transition items; 0 for an empty track.
  int64_t GetEndTime();
  // The picture of a video item converted to a texture; null without a
  // media worker or when none came in time.
  qorVideoFrame* GetVideoFrame(CItemBase* item, int64_t time, int32_t mode) override;
  qorVideoFrame* GetVideoPlanes(CItemBase* item, int64_t time, int32_t mode) override;
  void ResetMediaWorker(CItemBase* item) override;
  int32_t DetachToTrack(CItemBase* owner, CItemBase* item, int32_t trackId, int64_t time) override;
  void TakeOffTrack(CItemBase* item) override;
  CItemAudioPool* AudioPool() override;
  AVFrame* DecodeFrameAt(CItemBase* item, int64_t time) override;
  int32_t InsertItem(CItemBase* item, int64_t time) override;
  std::vector<CItemBase*> TrackItems() override { return ItemSnapshot(); }
  int32_t DestroyItem(CItemBase* item) override;
  CItemBase* CreateTrackItem(void* trackHandle, int32_t type) override;
  // Makes the media worker when the track has none.
  CMovieTrackMedia* EnsureWorker();
  // Asks the media worker to end before the track is deleted, so that the
  // workers of many tracks end together.
  void RequestWorkerStop();

  // Services handed to the items: the timeline's counters and length.
  void CountDrawnItem() override;
  void UpdateDuration() override;
  CMutexLock* TimesLock() override { return &lock; }

  // Binds an item to this track (owner and services), without placing it.
  void BindItem(CItemBase* item);
  // Appends an item to the item list directly (under the lock), bound.
  void AppendItem(CItemBase* item);
  bool HasItem(CItemBase* item);
  int32_t GetItemCount();
  CItemBase* GetItemAt(int32_t index);
  // A copy of the render list (or of the item list) taken under the lock.
  std::vector<CItemBase*> RenderSnapshot();
  int32_t RenderCount();
  std::vector<CItemBase*> ItemSnapshot();

  int32_t GetNumber() const { return number; }
  void SetNumber(int32_t n) { number = n; }
  bool IsMuted() const { return mute != 0; }
  bool IsHidden() const { return hide != 0; }
  bool IsLinked() const { return link != 0; }
  CMovieTrackMedia* GetWorker() const { return worker; }

  // The items linked to `head` through right links, head first. A self link,
  // a second visit or more steps than the track has items end the chain.
  std::vector<CItemBase*> ChainOf(CItemBase* head, int32_t limit);

  CMutexLock lock;
  CObjectList<CItemBase> items;       // owned
  CObjectList<CItemBase> renderList;  // not owned
  char name[64] = {};

 protected:
  // The transition module stops being lent to `item` (the module stays).
  void ForgetSwitchHolder(CItemBase* item) {
    if (switchHolder == item) switchHolder = nullptr;
  }

 private:
  bool IsVideoClip(CItemBase* item) const;
  int32_t PlaceTransition(CItemBase* trans, int64_t time);
  void PlaceTransitionBetween(CItemBase* trans, bool overlapOffset);
  void PackItems(CObjectList<CItemBase>* list);
  CItemBase* FindIn(CObjectList<CItemBase>* list, int64_t time, bool transitionsFirst, bool render);
  CMovieMng* Manager() const;

  // Deletes the compounds dissolved earlier (see UngroupItem).
  void DropRetired();

  CMovieTrackMedia* worker = nullptr;
  // Dissolved compounds: the item's own property call that dissolves it is
  // still running (and holds its item lock), so the compound is deleted on
  // the next compound edit or with the track.
  CObjectList<CItemBase> retired;  // owned
  int32_t number = 0;
  uint8_t ready = 0;
  uint8_t mute = 0;
  uint8_t hide = 0;
  uint8_t link = 0;
  uint8_t lockFlag = 0;
  qorRenderFrame frame;
  qorRndModule switchModule;
  qorRndInitInfo switchInit;
  CItemBase* switchHolder = nullptr;
  qorRndModule subttModule;
  qorRndInitInfo subttInit;
  qorSubttProp subttProp;
  CItemBase* subttHolder = nullptr;
};
