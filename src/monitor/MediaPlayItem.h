// The single-file player behind the media library's preview panel. For a
// video or audio tile it runs one decode thread that demuxes the file,
// decodes pictures into a short queue and writes the sound to an audio
// output; the play clock follows the played sound (the wall clock when no
// output opens). The interface thread asks for the picture of the current
// clock time. Any other material is placed on the engine's preview track
// and shown through the monitor canvas. The player also builds the
// thumbnails of the panel's trim strip and copies a time range of the open
// file into a new file. It draws nothing itself.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseList.h"
#include "core/MutexLock.h"
#include "core/QorRecords.h"
#include "core/ThreadWork.h"
#include "view/ViewJson.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

class CViewMediaItem;
class CThreadWork;
class CFFMpegSource;
class CFFMpegVideoDec;
class CFFMpegAudioDec;
class CBaseAudioRnd;
class CFFMpegResizeCC;
class CFFMpegResample;

class CViewMediaPlayItem : public CViewJson, public CThreadFunc {
 public:
  static constexpr int32_t kQueueLimit = 6;  // pictures decoded ahead
  static constexpr int32_t kShownKeep = 3;   // pictures handed out that stay valid
  static constexpr int32_t kAudioBlockBytes = 0x20000;
  static constexpr int32_t kAudioChunk = 1024;  // samples per channel per block
  static constexpr int32_t kSkipLagMs = 100;    // clock lead that starts frame skipping

  explicit CViewMediaPlayItem(CViewInst* inst);
  ~CViewMediaPlayItem() override;

  // Empty here; the panel draws on it.
  virtual int32_t OnTimer(int32_t code, int64_t param);
  // Prepares a preview of the tile. 0x80100001 when the tile or its media
  // path is missing.
  virtual int32_t Open(CViewMediaItem* tile, bool flag);
  // Position 0 plays from the start, -1 resumes where paused.
  virtual int32_t Play(int64_t position);
  virtual int32_t Pause();
  // Stops the decode thread (waiting for it) and removes the engine preview
  // item, moving the play head back.
  virtual int32_t Close();
  // Moves source, decoders and clock; a paused player stays paused and
  // shows the first picture at or after the position.
  virtual int32_t Seek(int64_t position);
  // Copies [begin, end] (end 0 or less: to the end) of the open file into a
  // new file without re-encoding (audio-only media: AAC with ADTS headers),
  // reading the file through a demuxer of its own: playback is not moved.
  // 0x80100008 without an open source, 0x80100001 without a video stream,
  // 0x80000001 when the output could not be written completely.
  virtual int32_t SaveSegment(int64_t begin, int64_t end, const char* path);
  // False when a length-prefixed H.264 or HEVC packet may be skipped without
  // damaging later pictures.
  virtual bool IsReferencePacket(int32_t codecId, const uint8_t* data, int32_t size);
  virtual int32_t VideoStep();
  virtual int32_t AudioStep();
  virtual int32_t BuildStrip();
  // Frees the decoded and shown pictures; without keepStrip also the strip,
  // the cover and the audio output frame.
  virtual int32_t ClearFrames(bool keepStrip);

  int32_t OnThreadLoop() override;
  int32_t OnThreadBegin() override;
  int32_t OnThreadEnd() override;

  // The play clock in ms.
  int64_t GetPlayTime();
  // The picture to show at a time, or null; it stays the player's and valid
  // while among the last three shown pictures or until ClearFrames.
  AVFrame* GetFrameForTime(int64_t time);
  // The first strip thumbnail at or after a time, else the last; null for
  // an empty strip.
  AVFrame* GetStripFrame(int64_t time);
  int32_t GetStripCount();
  // True once the strip build has gone through the whole file.
  bool IsStripDone() const { return stripDone.load(); }

  // Frame skipping under load (on by default); off decodes every picture.
  void SetFrameSkip(bool on) { frameSkip = on; }
  // Width the strip is built for (the panel's width).
  void SetStripWidth(int32_t width) { stripViewWidth = width; }
  CMutexLock& FrameLock() { return frameLock; }
  CViewMediaItem* GetTile() const { return mediaItem; }
  bool HasThread() const { return thread != nullptr; }
  bool IsEndOfFile() const { return endOfFile.load(); }
  bool HasOutputClock() const { return outputClock.load(); }
  int64_t GetLastDecodedTime() const { return lastDecoded.load(); }
  int32_t GetOpenResult() const { return openResult.load(); }

  // Read by the panel.
  // Written by the decode thread when it opens the file.
  std::atomic<int32_t> videoWidth{0}, videoHeight{0};
  std::atomic<int32_t> rotation{0};
  std::atomic<int64_t> duration{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> audioOnly{false};
  std::atomic<int64_t> requestedPos{0};
  std::atomic<int32_t> startTick{0};

 protected:
  // The item's list media type (local lists below 52); 0 without a list.
  int32_t ListMediaType();
  // Drops the clock-late audio packets while no output plays sound, so the
  // demuxer's queue does not grow.
  void DropLateAudio();
  // Appends a picture of the strip (16 x 24 RGBA) made from a decoded one.
  void AddStripPicture(AVFrame* picture);
  // Frees a list of frames (caller holds the frame lock).
  static void FreeList(CObjectList<AVFrame>* list);
  // Frees the strip pictures and the cover.
  void ClearStrip();
  void ResetClockFields();

  CViewMediaItem* mediaItem = nullptr;
  CThreadWork* thread = nullptr;
  CMutexLock frameLock;
  CObjectList<AVFrame> decodedQueue;
  CObjectList<AVFrame> shownList;
  CObjectList<AVFrame> stripList;
  CFFMpegSource* source = nullptr;
  CFFMpegVideoDec* videoDec = nullptr;
  CFFMpegAudioDec* audioDec = nullptr;
  CBaseAudioRnd* audioOut = nullptr;
  CFFMpegResizeCC* scaler = nullptr;
  CFFMpegResample* resampler = nullptr;
  AVFrame* coverFrame = nullptr;
  qorRenderFrame renderFrame;
  std::atomic<int64_t> targetPos{0};
  std::atomic<int64_t> lastDecoded{0};
  std::atomic<int64_t> firstFrameTime{0};
  std::atomic<bool> endOfFile{false};
  std::atomic<bool> audioEnded{false};
  bool stripBuilt = false;
  std::atomic<bool> stripDone{false};  // every strip picture is in the list
  std::atomic<int64_t> basePos{0};
  int32_t stripCellWidth = 16, stripCellHeight = 24;
  int32_t stripViewWidth = 480;
  int64_t fileSize = 0;
  int32_t videoCodecId = 0;
  AVFrame* audioFrame = nullptr;
  float* audioBlock = nullptr;
  int32_t sampleRate = 0;
  std::atomic<bool> outputClock{false};
  std::atomic<bool> frameSkip{true};
  std::atomic<int32_t> openResult{0};
  std::string openPath;
  int64_t engineStart = 0;
};
