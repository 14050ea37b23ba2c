// Preview playback: a worker thread pulls the mixed sound of the timeline
// block by block and writes it to an audio output (SDL, or ALSA when SDL does
// not open), and keeps the playback clock from which the canvas thread picks
// the frame to show. Pictures are not made here: the canvas thread asks for
// the position (engine query 256) and composes a due frame itself.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/ThreadWork.h"
#include "item/ItemAudio.h"

class CBaseAudioRnd;

class CEngnPreview : public CBaseObject, public CThreadFunc {
 public:
  // Playback notice: (-1, 0) right after a seek; (0, -1) on every worker pass
  // once the next frame is at or past the end of the movie.
  static constexpr int32_t kNotifyPlay = 0x12000004;
  // Code of the pause/resume command and of the is-playing query.
  static constexpr int32_t kCodePauseResume = 290;
  // Samples per channel of one sound block.
  static constexpr int32_t kBlockSamples = 1024;

  explicit CEngnPreview(CBaseInst* inst);
  ~CEngnPreview() override;

  virtual int32_t Start(int32_t mode);
  virtual int32_t Stop();
  virtual int32_t Seek(int64_t time);
  virtual int64_t GetPlayPosition();
  virtual bool IsPlaying();
  virtual int32_t Command(int32_t code, int32_t value, int64_t arg, void* ptr);
  virtual int32_t Query(int32_t code, int32_t* out, int64_t arg);
  virtual int32_t ResetClock(int64_t time);
  virtual int32_t Step();

  int32_t OnThreadLoop() override;

  // The playback clock in ms.
  int64_t GetClock();

  CBaseAudioRnd* GetOutput() const { return m_pOutput; }
  bool IsAudioWorking() const { return m_bAudioWorking.load(); }
  double GetSpeed() const { return m_dSpeed.load(); }
  int64_t GetBytesWritten() const { return m_llBytesWritten.load(); }
  int64_t GetNextFramePosition() const { return m_llNextPos.load(); }

 private:
  // Restarts the wall clock at the next frame position.
  void RestartWallClock();
  // Makes the block buffer hold `bytes`.
  bool EnsureBuffer(int32_t bytes);

  CThreadWork* m_pWorker = nullptr;
  std::atomic<int32_t> m_nBaseTick{0};
  std::atomic<int64_t> m_llStartPos{0};
  std::atomic<int64_t> m_llNextPos{0};
  std::atomic<double> m_dSpeed{1.0};
  CBaseAudioRnd* m_pOutput = nullptr;
  qorMixBlock m_block;
  float* m_pBuffer = nullptr;
  int32_t m_nBufferBytes = 0;
  // A mixed block the output could not take yet; written again next pass.
  bool m_bBlockPending = false;
  int32_t m_nSampleRate = 48000;
  int32_t m_nChannels = 2;
  std::atomic<int64_t> m_llBytesWritten{0};
  int64_t m_llBytesPerSec = 0;
  std::atomic<bool> m_bAudioWorking{true};
  CMutexLock m_lock;
};
