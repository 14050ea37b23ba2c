// The reversed-clip engine: renders a reversed copy of a video clip's media
// file once, in the background, as "<draft folder>/<md5 name>.mp4" (H.264 and
// AAC), then switches the clip to that copy. The worker spools the video
// packets to "<copy>.vdo" and the sound, as two channels of raw floats, to
// "<copy>.a00" and "<copy>.a01"; it then decodes the pictures one group of
// pictures at a time from the last group to the first and encodes them latest
// first, and writes the sound read backwards from the end of the spool files.
// The switch of the clip happens on the engine thread (Finish), and only for
// a clip that is still part of the timeline.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/ThreadWork.h"
#include "media/BaseVideoEnc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

class CItemBase;
class CEngnEditor;
class CFFMpegSource;
class CFFMpegVideoDec;
class CFFMpegAudioDec;
class CFFMpegResample;
class CFFMpegAudioEnc;
class CFFMpegMuxer;

class CEngnUpend : public CBaseObject, public CPacketReciver, public CThreadFunc {
 public:
  // Progress (0..99, then 100 once the clip plays the copy).
  static constexpr int32_t kNotifyProgress = 0x15000000;
  // The copy could not be made (value qor::kErrFormat).
  static constexpr int32_t kNotifyFailed = 0x15000001;

  explicit CEngnUpend(CBaseInst* inst);
  ~CEngnUpend() override;

  // Starts the worker for a video clip. 0; qor::kErrArg for a null item or
  // one that is not a video clip; qor::kErrState while a reversal runs.
  virtual int32_t Start(CItemBase* item);
  // Stops the worker (its end step deletes a partial copy) without switching
  // the clip. 0.
  virtual int32_t Stop();
  virtual int32_t OpenSource();
  virtual int32_t SpoolPackets();
  virtual int32_t SpoolAudio(AVPacket* packet);
  virtual int32_t EncodeReversed();
  // Decodes the group of pictures [first, end) of the packet list, going on
  // through `feedEnd` (the next group) for pictures shown before the next
  // key picture that refer back into this group, and encodes the group's
  // pictures latest first.
  virtual int32_t ReverseGroup(size_t first, size_t end, size_t feedEnd);
  virtual int32_t EncodeFrames(std::vector<AVFrame*>* frames);
  virtual int32_t WriteAudio(int64_t limit);
  virtual void Reset();

  int32_t OnPacket(AVPacket* packet) override;
  int32_t OnThreadBegin() override;
  int32_t OnThreadLoop() override;
  int32_t OnThreadEnd() override;

  // On the engine thread: once a copy is ready, switches its clip to it when
  // the clip is still part of the engine's timeline, and notifies 100.
  // True when a clip was switched.
  bool Finish(CEngnEditor* engine);
  // True while the worker thread lives.
  bool IsBusy() const;
  std::string GetOutputPath() const { return m_output; }
  // Where the copy is written until it is complete.
  std::string PartialPath() const { return m_output + ".part.mp4"; }

 private:
  struct PacketRecord {
    int64_t time;  // ms from the start of the media
    int64_t pos;   // byte offset in the ".vdo" file
    int32_t size;
    int32_t flags;
  };
  bool Stopping() const;
  void ReleaseEncoders();
  void SpoolAudioFrame(AVFrame* frame);
  int32_t DecodeInto(AVPacket* packet, std::vector<AVFrame*>* out);
  int64_t FrameMs(const AVFrame* frame) const;

  CItemBase* m_pItem = nullptr;
  std::string m_mediaPath;
  int64_t m_llMediaSize = 0;
  std::string m_output;
  // The copy's encoders and muxer run on a context of their own, set for an
  // H.264 MP4 made while editing: the engine's export format and state never
  // reach them.
  CBaseInst* m_pCopyInst = nullptr;
  CFFMpegSource* m_pSource = nullptr;
  CFFMpegVideoDec* m_pVideoDec = nullptr;
  CFFMpegAudioDec* m_pAudioDec = nullptr;
  CFFMpegResample* m_pResample = nullptr;
  CBaseVideoEnc* m_pVideoEnc = nullptr;
  CFFMpegAudioEnc* m_pAudioEnc = nullptr;
  CFFMpegMuxer* m_pMuxer = nullptr;
  int32_t m_nMuxResult = 0;
  AVFormatContext* m_pFmt = nullptr;
  int32_t m_nVideoStream = -1;
  int32_t m_nAudioStream = -1;
  AVRational m_videoTb{1, 1000};
  int64_t m_llStartOffset = 0;
  int64_t m_llDuration = 0;
  int64_t m_llLastTime = 0;  // ms of the latest picture
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  std::vector<PacketRecord> m_packets;
  std::vector<uint8_t> m_readBuffer;
  std::FILE* m_pVdo = nullptr;
  std::FILE* m_pA0 = nullptr;
  std::FILE* m_pA1 = nullptr;
  int64_t m_llA0Size = 0;
  int64_t m_llConsumed = 0;
  AVFrame* m_pSpoolFrame = nullptr;
  AVFrame* m_pSoundFrame = nullptr;
  int32_t m_nFrameTime = 40000;
  int32_t m_nSampleRate = 0;
  int64_t m_llSamplesWritten = 0;
  int64_t m_llSoundMs = 0;
  int64_t m_llLargestTime = -1;
  bool m_bEncodedAny = false;
  bool m_bDone = false;
  bool m_bFailed = false;
  // Set by the end step when the copy is complete; taken by Finish.
  std::atomic<bool> m_bReady{false};
  CItemBase* m_pReadyItem = nullptr;
  std::string m_readyPath;
  CThreadWork* m_pWorker = nullptr;
  CMutexLock m_lock;
};
