// Audio output through SDL: a device opened with a callback that takes 16-bit
// interleaved stereo from a queue of at most five blocks. Writes convert the
// caller's float planar stereo in place and append to the queue; the callback
// plays silence until a whole callback's worth is queued, and sets the
// position clock from the time of the block it starts with (a block partly
// played by the callback before carries the time of its first unplayed
// sample).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseList.h"
#include "core/MutexLock.h"
#include "media/BaseAudioRnd.h"
#include "media/LibSDL.h"
#include "core/Result.h"

class CAudioRndSDL : public CBaseAudioRnd {
 public:
  // Initialises SDL's audio (SdlInit(16)); a failure is logged, and the
  // object is usable either way: Open decides.
  explicit CAudioRndSDL(CBaseInst* inst);
  ~CAudioRndSDL() override;

  // Same format on an open device: only un-pauses the device. Otherwise
  // closes any open device first, allocates five empty blocks (queued audio
  // is dropped) and opens the default playback device for signed 16-bit
  // samples at the given rate and channel count, 4096 frames per callback.
  // 0 or qor::kErrFailed.
  int32_t Open(int32_t sampleRate, int32_t channels) override;
  // Stops and closes the device (without holding the renderer lock, which
  // its callback needs), then Reset. The blocks stay allocated. 0.
  int32_t Close() override;
  // Only toggle the paused flag: a paused output plays silence and its
  // position stays at the base time.
  int32_t Resume() override;
  int32_t Pause() override;
  // Converts and queues: QueueBlock's result (0, or qor::kAgain when nothing
  // was taken; the buffer is then left unconverted, so the caller can write
  // it again once GetFreeBlocks rises). A null buffer queues an empty block carrying the time (when
  // the last block cannot take it); qor::kErrArg for a negative count or a
  // null buffer with a positive count.
  int32_t Write(void* buffer, int32_t bytes, int64_t time) override;
  // Moves every queued block to the free list and clears the position. 0.
  int32_t Reset() override;
  int32_t GetFreeBlocks() override;

  // Sum of the bytes held by the queue.
  virtual int32_t GetQueuedBytes();
  // Frees every block and makes `count` empty ones. 0.
  virtual int32_t AllocBlocks(int32_t count);
  // Appends bytes to the last queued block when it has room, else queues the
  // first free block. 0, or qor::kAgain when the queue is full or no block is
  // free (nothing taken).
  virtual int32_t QueueBlock(const void* data, int32_t bytes, int64_t time);
  // Deletes every block of both lists. 0.
  virtual int32_t FreeBlocks();
  // Fills one device buffer (called by the device callback with the lock
  // held). 0, or qor::kAgain when it played silence.
  virtual int32_t FillStream(uint8_t* stream, int32_t len);

  int32_t GetSampleRate() const { return m_nSampleRate; }
  int32_t GetChannels() const { return m_nChannels; }
  uint32_t GetDevice() const { return m_nDevice.load(); }

 protected:
  static void DeviceCallback(void* user, uint8_t* stream, int32_t len);

  int32_t m_nSampleRate = 0;
  int32_t m_nChannels = 0;
  std::atomic<uint32_t> m_nDevice{0};
  qorSdlAudioSpec m_desired;
  CMutexLock m_lock;
  int32_t m_nBlockLimit = 0;
  CObjectList<qorAudioData> m_lstQueue;
  CObjectList<qorAudioData> m_lstFree;
};
