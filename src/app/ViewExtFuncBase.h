// The common base of the small tool dialogs the editor opens over its main
// window (preferences, speech to subtitles, the subtitle check list): one way
// to load a dialog's layout node "viewMain", a worker thread started on
// demand, and a small reader of a file's first video stream (open, decode
// frame after frame, seek) for work done on that thread.
//
// A dialog closes itself by posting 0x50000002 (value -1, at once, which
// drops queued redraw requests) and then 0x50000001 with itself; the main
// view then removes and deletes it.
#pragma once
#include <cstdint>

#include "core/MutexLock.h"
#include "core/ThreadWork.h"
#include "view/ViewBorderBase.h"

class CFFMpegSource;
class CFFMpegVideoDec;
struct AVFrame;

class CViewExtFuncBase : public CViewBorderBase, public CThreadFunc {
 public:
  static constexpr int32_t kEvClosePopup = 0x50000001;
  static constexpr int32_t kEvPresentView = 0x50000002;

  explicit CViewExtFuncBase(CViewInst* inst);
  ~CViewExtFuncBase() override;

  // Reads the layout through the resource store and creates the dialog from
  // the node "viewMain" with the root view as its parent. 0, or 0x80100001.
  int32_t LoadJsonFile(const char* path, int32_t flags) override;
  // The dialogs draw their titles themselves (in their title strip).
  int32_t DrawTitle() override { return 0; }
  virtual int32_t StartWork();
  // 0x80100008 without a worker; otherwise stops and deletes it; 0.
  virtual int32_t StopWork();
  virtual int32_t ReservedHook() { return 0; }
  // On the worker thread: 0 a frame (the current frame), 0x80000002 more
  // data needed, 0x80000001 end of the media.
  virtual int32_t ReadNextFrame();

  int32_t OnThreadBegin() override;
  int32_t OnThreadLoop() override;
  int32_t OnThreadEnd() override;

  // Asks the main view to close the dialog (the redraw requests queued for
  // it are dropped first).
  int32_t PostClose();

  void SetMediaPath(const char* path) { mediaPath = path; }
  void SetSeekTime(int64_t ms) { seekTime = ms; }
  bool HasWorker() const { return worker != nullptr; }
  bool AtEnd() const { return endOfMedia; }
  int64_t MediaDuration() const { return mediaDuration; }
  int32_t PictureWidth() const { return pictureWidth; }
  int32_t PictureHeight() const { return pictureHeight; }
  AVFrame* CurrentFrame() const { return currentFrame; }
  // How many decoders the last open made (2 when the first one failed).
  int32_t DecoderAttempts() const { return decoderAttempts; }

 protected:
  // Opens a decoder on the codec context; a subclass may refuse (tests).
  virtual int32_t OpenDecoder(CFFMpegVideoDec* decoder, void* codecContext);

  CThreadWork* worker = nullptr;
  CMutexLock workLock;
  const char* mediaPath = nullptr;
  CFFMpegSource* source = nullptr;
  CFFMpegVideoDec* decoder = nullptr;
  CBaseObject* auxiliary = nullptr;
  int64_t mediaDuration = 0;
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;
  AVFrame* currentFrame = nullptr;
  AVFrame* picture1 = nullptr;
  AVFrame* picture2 = nullptr;
  int64_t seekTime = 0;
  bool endOfMedia = false;
  int32_t decoderAttempts = 0;
};
