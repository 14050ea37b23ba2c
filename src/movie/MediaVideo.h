// The media source of one video file: the small pictures the timeline board
// shows along its clips. The worker first takes key-frame thumbnails over
// the whole file (a sparse pass for files over a minute, then every key
// frame), later every frame of the ranges the board asks for. The key-frame
// thumbnails are kept per draft in one JPEG mosaic with a time table and a
// 16-byte trailer {media file size, N, N}, so that a reopened draft needs no
// key-frame pass.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseList.h"
#include "movie/MediaBase.h"

class CFFMpegVideoDec;
class CFFMpegResizeCC;
struct AVFrame;

// One thumbnail: its media time, the time up to which it stands and its
// YUV420P picture at the context's thumbnail size.
class CMediaVideoItem {
 public:
  virtual ~CMediaVideoItem();
  int64_t time = -1;
  int64_t end = 0;
  AVFrame* picture = nullptr;  // owned
};

class CMediaVideo : public CMediaBase {
 public:
  explicit CMediaVideo(CBaseInst* inst);
  ~CMediaVideo() override;

  AVFrame* GetThumbnail(int64_t time, int32_t mode) override;
  int32_t CountThumbnails(CItemBase* item, int64_t from, int64_t to) override;
  int32_t SetRange(CItemBase* item, int64_t from, int64_t to) override;
  int32_t Open(CItemBase* item, bool start) override;
  int32_t Close() override;

  virtual int32_t DecodeStep();
  virtual int32_t IdleStep();
  virtual int32_t AddThumbnail(AVFrame* frame);
  virtual int32_t OpenDecoder();
  virtual int32_t ClearThumbnails();
  virtual int32_t SaveThumbFile(bool check);
  virtual int32_t LoadThumbFile(const char* mediaPath);
  virtual int32_t PasteTile(AVFrame* mosaic, AVFrame* tile, int32_t x, int32_t y);
  virtual int32_t CutTile(AVFrame* mosaic, AVFrame* tile, int32_t x, int32_t y);

  int32_t OnThreadLoop() override;

  // The thumbnail file of a media path in the draft folder.
  std::string ThumbFilePath(const char* mediaPath);
  bool InKeyPasses() const { return keyPass.load() != 0; }
  // True while a decoder is open (only while the worker decodes thumbnails).
  bool HasDecoder() const { return decoder != nullptr; }
  int32_t KeyPassStep() const { return workI32; }
  int32_t ThumbnailCount();
  // Copies of the thumbnail times, in list order.
  void ThumbnailTimes(std::vector<int64_t>* times);

 private:
  CMutexLock thumbLock;
  CObjectList<CMediaVideoItem> thumbs;  // owned, ascending time
  CFFMpegVideoDec* decoder = nullptr;
  CFFMpegResizeCC* scaler = nullptr;
  std::atomic<uint8_t> keyPass{1};
  int64_t keyPos = 0;
  std::atomic<uint8_t> complete{0};
  bool fileLoaded = false;  // the thumbnail file gave the key-frame thumbnails
  int32_t openTick = 0;
  int32_t passTick = 0;
};
