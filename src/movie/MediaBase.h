// One media file of the project as the media-source pool keeps it: the items
// that use the file, the file's information and a worker thread of its own
// that reads the file in the background (waveforms for sound, thumbnails for
// video; see CMediaAudio and CMediaVideo).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/ThreadWork.h"

class CItemBase;
class CFFMpegSource;
struct AVFrame;

class CMediaBase : public CBaseObject, public CThreadFunc {
 public:
  explicit CMediaBase(CBaseInst* inst);
  // Stops the worker and empties the item list.
  ~CMediaBase() override;

  // Opens the source for the item, appends it and (with `start`) starts the
  // worker: 0, or the open's failure with nothing added.
  virtual int32_t AddItem(CItemBase* item, bool start);
  // Adds an item to the source already open, filling its media information.
  virtual void AttachItem(CItemBase* item);
  // The item's in- or out-point moved; the base does nothing.
  virtual int32_t ExtendRange(CItemBase* item, int64_t from, int64_t to);
  // A copy of the thumbnail nearest `time` (caller frees); the base has none.
  virtual AVFrame* GetThumbnail(int64_t time, int32_t mode);
  // Thumbnails the source holds between `from` and `to`; the base has none.
  virtual int32_t CountThumbnails(CItemBase* item, int64_t from, int64_t to);
  // Stores the wanted range: 0, or qor::kErrState when it is unchanged.
  virtual int32_t SetRange(CItemBase* item, int64_t from, int64_t to);
  virtual int32_t GetWidth() { return width; }
  virtual int32_t GetHeight() { return height; }
  virtual int32_t GetFrameTime() { return frameTime; }
  virtual int32_t GetLimit() { return limitValue; }
  virtual bool HasAudio();
  // True when the source serves the item's file.
  virtual bool Matches(CItemBase* item);
  // 0, or qor::kErrFailed when the item is not listed.
  virtual int32_t RemoveItem(CItemBase* item);
  virtual int32_t ItemCount();
  virtual void ClearItems();
  virtual int32_t StartWorker();
  virtual int32_t StopWorker();
  virtual int32_t Open(CItemBase* item, bool start);
  // Stops the worker, then empties the item list.
  virtual int32_t Close();
  virtual void ResetInfo();

  // The worker's step when a derived source sets none: a 2 ms sleep.
  int32_t OnThreadLoop() override;

  // Whether `item` is in the item list (under the item lock).
  bool HasListedItem(CItemBase* item);
  // The last item of the item list, or null.
  CItemBase* LastItem();
  const char* GetPath() const { return path; }

  // The media span the items use: the worker reads it while the engine
  // thread widens it, so both go through the span lock.
  void WidenSpan(int64_t from, int64_t to);
  void GetSpan(int64_t* from, int64_t* to);

  int64_t spanStart = 0;
  int64_t spanEnd = INT64_MAX;

 protected:
  CMutexLock spanLock;
  void SetPath(const char* p);

  CMutexLock itemLock;
  CObjectList<CItemBase> items;  // not owned
  CThreadWork* worker = nullptr;
  bool prioritySet = false;
  char* path = nullptr;
  CItemBase* pendingItem = nullptr;
  CFFMpegSource* source = nullptr;

  int64_t fileSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameTime = 40000;
  int32_t rotation = 0;
  int64_t duration = 0;
  int32_t limitValue = 150;
  int64_t wantFrom = INT64_MAX, wantTo = INT64_MAX;
  int64_t prevFrom = INT64_MAX, prevTo = INT64_MAX;
  int64_t decodeFrom = INT64_MAX, decodeTo = INT64_MAX;
  double workDouble = 0.0;
  int64_t workI64 = -1;
  int32_t workI32 = 0;
};
