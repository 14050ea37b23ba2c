// Plays one audio file on its own, outside the timeline: the file is demuxed
// by a CFFMpegSource, decoded by a CFFMpegAudioDec, resampled to 48000 Hz
// stereo planar float by a CFFMpegResample and written block by block to an
// audio output (SDL, or waveOut when SDL does not open) by a worker thread of
// the player.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseObject.h"
#include "core/ThreadWork.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/frame.h>
}

class CFFMpegSource;
class CFFMpegAudioDec;
class CFFMpegResample;
class CBaseAudioRnd;

class CAudioPlayer : public CBaseObject, public CThreadFunc {
 public:
  // Creates the SDL output; the engine context may be null.
  explicit CAudioPlayer(CBaseInst* inst);
  ~CAudioPlayer() override;
  CAudioPlayer(const CAudioPlayer&) = delete;
  CAudioPlayer& operator=(const CAudioPlayer&) = delete;

  // Loads a file (after Close; audio still queued from an earlier file is
  // dropped). 0; qor::kErrFailed for a missing or empty file or one without an
  // audio stream; else the source's or the decoder's result.
  virtual int32_t Open(const char* path);
  // Pauses the worker, then deletes the resampler, the decoder and the
  // source. The output and the worker stay. 0.
  virtual int32_t Close();
  // Creates the worker on first use, opens the output for 48000 Hz stereo
  // (falling back to waveOut when SDL does not open), resumes it and starts
  // the worker. 0.
  virtual int32_t Play();
  // Holds playback: pauses the worker and the output; Play goes on from
  // there. 0.
  virtual int32_t Pause();
  // Pauses the worker and drops the queued audio. 0; qor::kErrState without a
  // worker.
  virtual int32_t Stop();
  // Moves playback to a time in ms: the source is sought, the decoder,
  // resampler and output are emptied, and playback goes on from there when
  // it was running. 0; qor::kErrState without a worker.
  virtual int32_t Seek(int64_t position);
  // The output's played position in ms.
  virtual int64_t GetPosition();
  virtual bool IsPlaying();
  // One worker step: writes one block to the output. 0; qor::kAgain when the
  // output has no free block or nothing was taken; qor::kEnd once the
  // whole file has been written.
  virtual int32_t FeedOutput();

  int32_t OnThreadLoop() override;

  // True once the whole file (and the silence that pushes its last samples
  // out of the output) has been written.
  bool IsEnded() const { return m_bEnded.load(); }
  int64_t GetBytesWritten() const { return m_llBytesWritten.load(); }
  CBaseAudioRnd* GetOutput() const { return m_pOutput; }

 protected:
  // Next decoded frame at or after the read position; null at the end of
  // the file (the decoder drained) or when nothing came this time.
  AVFrame* NextFrame(bool* atEnd);
  // Makes the output frame (and the mix buffer) hold at least `samples`.
  bool EnsureCapacity(int32_t samples);
  // Copies `samples` frames of the output frame (null: silence) into the mix
  // buffer and writes them to the output.
  int32_t WriteBlock(int32_t samples, bool silence);
  void ResetStream();

  CThreadWork* m_pWorker = nullptr;
  CFFMpegSource* m_pSource = nullptr;
  CFFMpegAudioDec* m_pDecoder = nullptr;
  CFFMpegResample* m_pResample = nullptr;
  CBaseAudioRnd* m_pOutput = nullptr;
  int64_t m_llReadPos = 0;
  AVFrame* m_pOutFrame = nullptr;
  uint8_t* m_pMix = nullptr;
  int32_t m_nMixCapacity = 0;  // bytes
  int32_t m_nBlockBytes = 0;
  int64_t m_llBlockTime = 0;
  int32_t m_nOutRate = 48000;
  std::atomic<int64_t> m_llBytesWritten{0};
  int32_t m_nBytesPerSec = 0;
  bool m_bOutputOpen = false;
  bool m_bBlockPending = false;  // the mix buffer holds a block the output refused
  bool m_bDecoderDrained = false;
  bool m_bResampleDrained = false;
  std::atomic<bool> m_bEnded{false};
};
