// The export engine: writes the movie, or a range of it, to an H.264 or HEVC
// MP4 with AAC sound, an animated GIF, or an MP3. The engine thread renders
// each frame through the canvas and hands the texture to a video encoder that
// reads it back and encodes it on its own thread; the encoder's packets come
// back through OnPacket, which writes them and mixes and encodes the sound
// that catches up with them. The engine drives it one step per pass.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/QorRecords.h"
#include "item/ItemAudio.h"
#include "media/BaseVideoEnc.h"

class CMovieCanvas;
class CFFMpegAudioEnc;
class CFFMpegResizeCC;
class CFFMpegResample;
class CFFMpegMuxer;

class CEngnMaker : public CBaseObject, public CPacketReciver {
 public:
  // Notification codes of an export.
  static constexpr int32_t kNotifyProgress = 0x16000000;
  static constexpr int32_t kNotifyDone = 0x16000002;

  CEngnMaker(CBaseInst* inst, CMovieCanvas* canvas);
  ~CEngnMaker() override;

  virtual int32_t Start(const char* path);
  virtual int32_t Stop();
  virtual int32_t Step(int64_t time);
  virtual int32_t EncodeVideoFrame(int64_t time);
  virtual int32_t EncodeAudioBlock();
  virtual int32_t OpenOutput();
  virtual void ReleaseOutput();
  virtual int32_t Close();
  virtual void Reset();

  int32_t OnPacket(AVPacket* packet) override;

  // True from a successful start until the end was notified or the export
  // stopped.
  bool IsRunning() const { return m_running.load(); }
  int32_t GetVideoCodec() const { return m_nCodecId; }
  // Frames of the current (or last) export that took the direct path: their
  // decoded pictures went to the encoder without composition and read-back.
  int64_t GetDirectFrames() const { return m_nDirectFrames; }
  // The direct path is allowed by default; off, every frame is composed.
  void SetDirectAllowed(bool allowed) { m_bDirectAllowed = allowed; }
  CBaseVideoEnc* GetVideoEncoder() const { return m_pVideoEnc; }
  // The largest picture the export dialog's monitor shows (640 x 360 unless
  // set): the picture made for it during a direct export has the output size
  // divided by the smallest whole number that fits it there.
  void SetShownLimit(int32_t width, int32_t height) {
    m_nShownMaxWidth = width;
    m_nShownMaxHeight = height;
  }
  // The size of that frame for an output of width x height.
  void ShownSize(int32_t width, int32_t height, int32_t* shownWidth, int32_t* shownHeight) const;

 private:
  int32_t Fail(int32_t code);
  // Notes one more failed composition of the current frame (`result`, not
  // kAgain); true once it failed often and long enough to give up.
  bool FrameKeepsFailing(int32_t result);
  CBaseVideoEnc* MakeEncoder(int32_t vendor);
  int32_t OpenVideoEncoder();
  // Mixes and encodes one block of the encoder's frame size, cut to `limit`
  // samples when limit is above 0 (the last block of the export).
  int32_t EncodeAudioSamples(int32_t samples);
  int64_t AudioTime() const;
  // Writes the rest of the sound, drains the audio encoder and closes the
  // muxer; the file is complete when this answers 0.
  int32_t FinishFile();
  void DrainAudio();
  void NotifyEnd(int32_t value, int64_t arg);
  // The decoded picture of m_frame when the frame takes the direct path,
  // else null (a new reference, freed by the caller); `*result` qor::kAgain
  // when that picture is not decoded yet.
  AVFrame* DirectPicture(int32_t* result);
  // True when the export's monitor is due a new picture.
  bool ShowDue() const;
  // Keeps the directly encoded `picture` of movie time `pos` for the
  // monitor: scaled to the shown size and converted to RGBA on this thread.
  void KeepShownPicture(AVFrame* picture, int64_t pos);
  // Uploads the kept picture into the shown texture (made on first use);
  // the texture, or 0 when there is none.
  uint32_t UploadShownPicture();
  // Deletes the shown texture (engine thread) and the kept pictures.
  void ReleaseShown();

  CMovieCanvas* m_pCanvas;
  int32_t m_nShownMaxWidth = 640;
  int32_t m_nShownMaxHeight = 360;
  char* m_pszPath = nullptr;
  bool m_bHasVideo = true;
  bool m_bHasAudio = true;
  CBaseVideoEnc* m_pVideoEnc = nullptr;
  CFFMpegAudioEnc* m_pAudioEnc = nullptr;
  CFFMpegResample* m_pResample = nullptr;
  CFFMpegMuxer* m_pMuxer = nullptr;
  int64_t m_llFrameIndex = 0;
  std::atomic<int64_t> m_llPosition{0};
  qorRenderFrame m_frame;
  bool m_bVideoFinished = false;
  int32_t m_nCodecId = 27;
  int64_t m_llVideoEnd = 0;
  int64_t m_llAudioEnd = 0;
  int64_t m_llRangeStart = 0;
  // Sound block handed to the mixer: planar float, one plane per channel.
  qorMixBlock m_block;
  float* m_pBuffer = nullptr;
  int32_t m_nBufferBytes = 0;
  int32_t m_nSampleRate = 48000;
  int32_t m_nChannels = 2;
  AVFrame* m_pAudioFrame = nullptr;
  int32_t m_nFrameSamples = 1024;
  int64_t m_llSamples = 0;
  int32_t m_nStartTick = 0;
  // Set on the encoder thread when the file was closed; the result of that.
  std::atomic<bool> m_bFileClosed{false};
  std::atomic<int32_t> m_nCloseResult{0};
  // A packet that could not be written makes the file incomplete.
  std::atomic<bool> m_bWriteFailed{false};
  std::atomic<bool> m_running{false};
  bool m_bEndNotified = false;
  bool m_bDirectAllowed = true;
  bool m_bDirectTaken = false;
  // The last frame encoded took the direct path (it has no texture yet).
  bool m_bLastDirect = false;
  int32_t m_nShownTick = 0;
  // The monitor's picture of a directly encoded frame, made from its decoded
  // picture: scaled (YUV), converted (RGBA, of movie time m_llShownPos) and
  // the texture it is uploaded into, owned here and used on the engine
  // thread.
  CFFMpegResizeCC* m_pShownResize = nullptr;
  AVFrame* m_pShownYuv = nullptr;
  AVFrame* m_pShownRgba = nullptr;
  int64_t m_llShownPos = -1;
  uint32_t m_nShownTexture = 0;
  int32_t m_nShownTexWidth = 0;
  int32_t m_nShownTexHeight = 0;
  int64_t m_nDirectFrames = 0;
  // The frame whose composition keeps failing (not merely waiting for a
  // picture), how many tries failed and since when.
  int64_t m_llFailedPos = -1;
  int32_t m_nFailedTries = 0;
  int32_t m_nFailedSince = 0;
  CMutexLock m_lock;
};
