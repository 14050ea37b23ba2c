// The preview track: an item added to the engine without a track does not
// join the timeline but becomes the single preview item of this track, which
// the timeline manager makes on the first such add and keeps apart from its
// track list. The preview item is drawn over the composed timeline in every
// frame, and while it is a video or audio clip the timeline's sound is its
// sound alone. Adding another item without a track replaces it.
//
// Adds, removals and drawing run on the engine thread and take the preview
// lock; the playback worker mixes the item under the timeline's mixing lock,
// which every replacement or removal of the item also takes first.
#pragma once
#include <cstdint>

#include "core/MutexLock.h"
#include "movie/MovieTrack.h"

class CItemBase;

class CMovieTrackPreview : public CMovieTrack {
 public:
  // Notifications to the host, sender the preview track, value 0.
  static constexpr int32_t kNotifyDrawn = 0x20000001;    // argument: time - item start
  static constexpr int32_t kNotifyOutside = 0x20000002;  // argument: time - item start

  explicit CMovieTrackPreview(CBaseInst* inst);
  ~CMovieTrackPreview() override;

  // Deletes the preview item: 0, or 0x80100008 for any other item. The
  // movie size goes back to 0 x 0 when the timeline has no track, so that
  // the next first item sets it again.
  int32_t RemoveItem(CItemBase* item) override;
  // The track's sound is the preview item's: see ReadAudio.
  int32_t FillAudio(qorMixBlock* block) override { return ReadAudio(block); }
  // Mixes the preview item when the block's time lies in its span; outside
  // it an audio item reports kNotifyOutside. 0.
  virtual int32_t ReadAudio(qorMixBlock* block);
  // The preview item's seek and stop.
  void Seek(int64_t time) override;
  void StopDecoding() override;
  // The preview track has no hide, mute, link or lock flag: 0x80100001.
  int32_t SetFlag(int32_t code, int32_t value) override;
  int32_t GetFlag(int32_t code, int32_t* out) override;
  // An item leaving the track without being deleted (a join, a move into a
  // clip) is no longer the preview item.
  void TakeOffTrack(CItemBase* item) override;
  // Draws the preview item at the request's time into the renderer's
  // target: the item's drawing result, 0 when nothing was drawn.
  virtual int32_t DrawPreview(qorRenderFrame* request, CMovieRndTarget* renderer);

  // Replaces the preview item by a new item of `type` opened on `path` and
  // placed at `time`. Null when no item of the type can be made, or when
  // its open fails (the item then stays the preview item).
  CItemBase* CreatePreviewItem(const char* path, int32_t type, int64_t time);
  CItemBase* GetPreviewItem();
  // The preview item's type code, 0 without one.
  int32_t GetPreviewItemType();

  CMutexLock previewLock;

 private:
  // Stops the item's media work and deletes it; the caller holds the
  // mixing lock and the preview lock.
  void DropPreviewItem();
  CMutexLock* MixLock();

  CItemBase* previewItem = nullptr;  // owned
  qorRenderFrame previewFrame;
};
