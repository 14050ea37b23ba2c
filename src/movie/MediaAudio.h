// The media source of one sound file: it fills the audio information of the
// items that play the file and, on its worker, decodes the part of the file
// they use into waveform blocks of 100 ms that the timeline board draws.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseList.h"
#include "movie/MediaBase.h"

class CFFMpegAudioDec;
class CFFMpegResample;

// One 100 ms waveform block: mean absolute sample values over ten floats of
// the interleaved engine-format sound, the first and the second half of the
// block in their own arrays.
struct waveData {
  int64_t start = 0;   // ms, 100 x block index
  int64_t length = 0;  // ms
  float* first = nullptr;
  float* second = nullptr;
  int32_t count = 0;  // length of each array
  std::atomic<uint8_t> computed{0};
};

class CMediaAudio : public CMediaBase {
 public:
  explicit CMediaAudio(CBaseInst* inst);
  ~CMediaAudio() override;

  void AttachItem(CItemBase* item) override;
  int32_t ExtendRange(CItemBase* item, int64_t from, int64_t to) override;
  bool Matches(CItemBase* item) override;
  // 0, qor::kAgain while a deferred open waits for the project load, or a
  // failure (qor::kErrFailed for an empty or missing file or one without
  // sound).
  int32_t Open(CItemBase* item, bool start) override;
  // Frees the PCM frame, the decoder, the resampler and the demuxer.
  int32_t Close() override;

  virtual int32_t ComputeWave();
  virtual int32_t BuildWaveBlocks();
  // Fills `size` bytes of interleaved float sound at `rate` and `channels`:
  // the bytes written (fewer at the end of the file), or qor::kErrState when
  // the engine closes.
  virtual int32_t ReadPcm(float* buffer, int32_t size, int32_t rate, int32_t channels);
  virtual int32_t FreeWaveBlocks();

  int32_t OnThreadLoop() override;
  // Starts a pass; the worker runs passes until no restart is pending.
  int32_t StartWorker() override;
  // Stops the worker and drops a pending restart.
  int32_t StopWorker() override;

  // The block list and the computed value count once the blocks exist;
  // qor::kErrFailed before.
  int32_t GetWaveData(int64_t* count, CObjectList<waveData>** list);
  int32_t GetSampleRate() const { return sampleRate; }
  int32_t GetChannels() const { return channelCount; }

 private:
  int32_t OpenFile(CItemBase* item);

  CFFMpegAudioDec* decoder = nullptr;
  CFFMpegResample* resampler = nullptr;
  int32_t sampleRate = 0;
  int32_t channelCount = 0;
  AVFrame* pcm = nullptr;
  int32_t pcmRate = 0;
  int32_t pcmChannels = 0;
  CMutexLock waveLock;
  CObjectList<waveData> waves;  // owned
  std::atomic<bool> wavesReady{false};
  std::atomic<int64_t> computedCount{0};
  // Under the span lock: a worker has been started and has not yet decided
  // to stop (passLive), and the span grew while its pass ran (rerun).
  bool passLive = false;
  bool rerun = false;
};
