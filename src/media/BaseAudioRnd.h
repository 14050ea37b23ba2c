// The audio output: a caller opens it with a sample rate and a channel count,
// writes blocks of float stereo samples that carry their presentation time,
// and reads back the played position in milliseconds, which preview playback
// uses as its clock. CAudioRndSDL plays through SDL; CWaveOutRnd is the
// fallback used when SDL cannot open.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseObject.h"

// One block of the SDL output's queue; owned by the output.
struct qorAudioData {
  uint8_t* data;     // sample buffer, null until first used
  int32_t used;      // bytes of signed 16-bit interleaved samples held
  int32_t capacity;  // size of the buffer in bytes (at least 8192 once allocated)
  int64_t time;      // presentation time in ms of the first byte; -1 once partly consumed
};

class CBaseAudioRnd : public CBaseObject {
 public:
  explicit CBaseAudioRnd(CBaseInst* inst);
  ~CBaseAudioRnd() override;
  CBaseAudioRnd(const CBaseAudioRnd&) = delete;
  CBaseAudioRnd& operator=(const CBaseAudioRnd&) = delete;

  // The base bodies do nothing and return 0.
  virtual int32_t Open(int32_t sampleRate, int32_t channels);
  virtual int32_t Close();
  virtual int32_t Resume();
  virtual int32_t Pause();
  // `buffer` holds two channels of 32-bit floats, channel-planar: the left
  // samples fill the first half, the right samples the second half; a frame is
  // 8 bytes of input. The buffer is converted in place to 16-bit interleaved
  // stereo, so its float contents are gone afterwards.
  virtual int32_t Write(void* buffer, int32_t bytes, int64_t time);
  virtual int32_t Reset();
  virtual int32_t GetFreeBlocks();
  // 0 before a position is known; the base time while paused; else the base
  // time plus the ticks since the base tick (a 32-bit signed difference).
  virtual int64_t GetPosition();

  // Converts a float planar stereo buffer in place to signed 16-bit
  // interleaved stereo: each sample times 32767 in single precision,
  // truncated toward zero and clamped to -32767..32767 (NaN becomes 0).
  // Only whole 8-byte frames are converted; returns the converted bytes
  // (half of the frames' input bytes).
  static int32_t ConvertFloatToS16(void* buffer, int32_t bytes);

 protected:
  // Sets the position base to a time at the current tick.
  void SetPositionBase(int64_t time);

  std::atomic<int64_t> m_llBaseTime{0};
  std::atomic<int64_t> m_llBaseTick{0};
  std::atomic<bool> m_bPaused{false};
};
