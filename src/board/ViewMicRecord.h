// The microphone recording item: a temporary board item without engine
// item, made by dropping a capture-device tile on free space of a row. Its
// start button opens the capture device on a worker thread that appends
// the captured 32-bit float samples to a raw spool file in the open draft
// folder every 10 ms while writing is on (the preview plays muted
// meanwhile); its close button stops the worker, converts the spool to an
// AAC file named after the local time of the stop and posts 0x50000080 so
// that the main view puts an audio item for that file on the row.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "board/ViewItemKinds.h"
#include "core/ThreadWork.h"
#include "media/LibSDL.h"
#include "view/RecordingHook.h"

class CFileIO;

class CViewItemDevAudio : public CViewItemEvent, public CThreadFunc, public CRecordingHook {
 public:
  static constexpr int32_t kEventFinished = 0x50000080;
  static constexpr int32_t kBlockSize = 4096;
  static constexpr int32_t kBodyHeight = 48;

  CViewItemDevAudio(CViewBoardTrack* row, CViewInst* inst);
  ~CViewItemDevAudio() override;

  void SetDevice(const char* name, int32_t index);
  const char* GetDeviceName() const { return deviceName.c_str(); }
  int32_t GetDeviceIndex() const { return deviceIndex; }

  // First call starts the recording; later calls toggle pause and resume.
  int32_t StartRecording() override;
  int32_t StopRecording() override { return StopRecording(true); }
  // Finishes the recording (stopping the preview first when asked).
  virtual int32_t StopRecording(bool stopPlayback);
  // 1 when a recording was finished into a file (RecordedPath), else 0.
  int32_t GetRecordedFile() override { return aacPath.empty() ? 0 : 1; }
  const char* RecordedPath() const { return aacPath.empty() ? nullptr : aacPath.c_str(); }
  virtual void SetRecordPaused(bool paused);
  bool IsWriting() const { return writing.load(); }
  bool IsRecording() const { return worker != nullptr; }
  int64_t GetRecordStart() const { return recordStart; }
  const char* SpoolPath() const { return spoolPath.c_str(); }
  // Bytes appended to the spool and bytes dropped while paused (worker).
  int64_t WrittenBytes() const { return written.load(); }
  int64_t DroppedBytes() const { return dropped.load(); }
  bool DeviceOpened() const { return deviceOpened.load(); }
  // The file name of a stop at the local time `when`: "yyyymmdd_hhmmss.aac".
  static std::string FileNameFor(int64_t when);

  // ---- Item view ----
  int32_t Refresh(AVFrame* rowBitmap) override;
  int32_t SetMoviePos(int64_t time) override;
  int64_t GetMediaDurationMs() const override;
  int32_t HitZone(int32_t x, int32_t y) override;
  int32_t DrawBody(AVFrame* bitmap) override;
  int32_t DrawSelection(AVFrame* bitmap, bool force, int32_t rowHeight) override;
  int32_t OnSelectItem(void* item) override;
  int32_t OnMove(AVFrame* dragBitmap, int32_t y, int32_t dx, int32_t dy) override;
  int32_t OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) override;
  // Button rectangles of the last draw, in item coordinates.
  const qorRect& StartButton() const { return startRect; }
  const qorRect& CloseButton() const { return closeRect; }

  // ---- The engine bridge's calls (through the root view) ----
  void HookSetPaused(bool paused) override { SetRecordPaused(paused); }
  // Before the first start the placed item follows the play head.
  void HookSetPosition(int64_t time) override {
    if (!worker) SetMoviePos(time);
  }
  int64_t HookRecordStart() override { return recordStart; }
  void HookStop(bool stopPlayback) override { StopRecording(stopPlayback); }

  // ---- Worker ----
  int32_t OnThreadBegin() override;
  int32_t OnThreadLoop() override;
  int32_t OnThreadEnd() override;

 protected:
  // Converts the spool; the result decides whether the spool goes.
  virtual int32_t ConvertSpool(const char* spool, const char* aac, int32_t rate, int32_t channels);
  // Tells the user that a recording could not be saved.
  virtual void ReportFailure(const char* spool);
  int64_t MinimumLength() const;
  void PostFinished();

  AVFrame* pictures[3] = {nullptr, nullptr, nullptr};
  bool picturesTried = false;
  qorRect startRect = {0, 0, 0, 0}, closeRect = {0, 0, 0, 0};
  double bars[64];
  CThreadWork* worker = nullptr;
  std::atomic<bool> writing{false};
  std::atomic<int64_t> written{0}, dropped{0};
  std::atomic<bool> deviceOpened{false};
  std::string spoolPath;
  std::string aacPath;
  uint8_t block[kBlockSize];
  int32_t blockFill = 0;
  CFileIO* spool = nullptr;
  int64_t recordStart = -1;
  std::string deviceName;
  int32_t deviceIndex = 0;
  qorSdlAudioSpec obtained;
  uint32_t deviceId = 0;
  int32_t pressTick = 0;
};
