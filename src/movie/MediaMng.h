// The engine's media-source pool: one media source per file that the
// project's items use (CMediaVideo for video files, CMediaAudio for sound),
// each reading its file in the background. The timeline and the items
// register and unregister items; the board reads thumbnails, thumbnail
// strips and waveform blocks through the engine table.
//
// The two source lists change on the engine thread while the board reads
// them from the interface thread: both are guarded by the list lock.
#pragma once
#include <cstdint>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/QorRecords.h"
#include "item/ItemTrackServices.h"

class CMediaBase;
class CFFMpegResizeCC;
struct AVFrame;
struct waveData;

class CMediaMng : public CBaseObject, public CItemMediaPool {
 public:
  explicit CMediaMng(CBaseInst* inst);
  ~CMediaMng() override;

  // Lets every context made from now on own a media-source pool.
  static void RegisterWithContext();

  int32_t AddItem(CItemBase* item) override;
  int32_t RemoveItem(CItemBase* item) override;
  int32_t UpdateAudioRange(CItemBase* item) override;
  virtual int32_t GetThumbnail(CItemBase* item, int64_t offset, qorRenderFrame* record);
  // Tiles of thumbnails from `range`'s low 32 bits to its high 32 bits, the
  // tile width in the record's thumbWidth.
  virtual int32_t GetThumbnailStrip(CItemBase* item, int32_t flag, int64_t range, qorRenderFrame* record);
  int32_t GetFrameTime(CItemBase* item) override;
  virtual int32_t GetWaveData(CItemBase* item, int64_t* count, CObjectList<waveData>** list);
  virtual void RemoveAll();
  virtual void ClearItems();
  virtual int32_t AddAudio(CItemBase* item);
  virtual CMediaBase* FindSource(CItemBase* item, bool video);
  // Centre crop of the picture to the destination's aspect, scaled (and
  // turned by the item's rotation) into the destination.
  virtual int32_t FitPicture(CItemBase* item, AVFrame* dst, AVFrame* picture);

  int32_t VideoSourceCount();
  int32_t AudioSourceCount();

 private:
  CMutexLock listLock;
  CObjectList<CMediaBase> videos;  // owned
  CObjectList<CMediaBase> audios;  // owned
  AVFrame* work = nullptr;
  AVFrame* crop = nullptr;
  CFFMpegResizeCC* scaler = nullptr;
  AVFrame* rotated = nullptr;
};
