// The fallback audio output, used when the SDL output cannot open. It plays
// 16-bit PCM through ALSA with three prepared blocks of about 100 ms: writes
// fill the block at the head of the free list, a full block is handed to the
// device, and the played position comes from the device's block-done
// notifications. A writer thread per open device feeds ALSA and reports a
// block done once ALSA has taken all of it; the block then returns to the
// free list.
//
// The device is ALSA's "default" PCM unless CWaveOutRnd::SetDeviceName names
// another (for example "null" where there is no sound card).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseList.h"
#include "core/MutexLock.h"
#include "media/BaseAudioRnd.h"
#include "core/Result.h"

// One block (the platform wave header's layout: data, length, recorded
// bytes, user record, flags, loops, next, reserved).
struct qorWaveBlock {
  uint8_t* data;          // block-size bytes, owned by the output
  uint32_t bufferLength;  // bytes filled so far: 0 empty, block size full
  uint32_t bytesRecorded;
  void* user;      // points to the block's qorWaveBlockInfo
  uint32_t flags;  // kWaveBlockPrepared, kWaveBlockDone, kWaveBlockQueued
  uint32_t loops;
  qorWaveBlock* next;
  uintptr_t reserved;
};
static_assert(sizeof(qorWaveBlock) == 48, "wave block header is 48 bytes");

// The record a block's user field points to.
struct qorWaveBlockInfo {
  int64_t time;  // presentation time in ms; -1 = unset
};

// The PCM format of an open device (the platform's WAVEFORMATEX fields).
struct qorWaveFormat {
  uint16_t formatTag;  // 1 = PCM
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t cbSize;
};

class CAlsaWaveDevice;

class CWaveOutRnd : public CBaseAudioRnd {
 public:
  explicit CWaveOutRnd(CBaseInst* inst);
  ~CWaveOutRnd() override;

  // Process-wide ALSA device name for outputs opened afterwards (default
  // "default"). 0; qor::kErrArg for a null, empty or overlong (64 bytes or
  // more) name.
  static int32_t SetDeviceName(const char* name);
  // Copies the current device name into buf (capacity bytes).
  static void GetDeviceName(char* buf, int32_t capacity);

  // Same format with an open device: Reset, 0. Otherwise Close, store the
  // format and Restart: 0, or qor::kErrState when the device cannot be opened or
  // started.
  int32_t Open(int32_t sampleRate, int32_t channels) override;
  // Plays the blocks out (at most 1200 ms), resets, releases the blocks and
  // closes. 0, qor::kErrFailed when the device kept refusing to close; 0 at once
  // without a device.
  int32_t Close() override;
  // Restart and pause the device; qor::kErrState without a device or on failure.
  int32_t Resume() override;
  int32_t Pause() override;
  // Converts the float planar stereo buffer in place and fills blocks. 0 when
  // the samples were taken; qor::kAgain when nothing was taken (no free block,
  // or a backlog of a whole block still waits; the buffer then stays
  // unconverted); qor::kErrNotSupported when the device refused a full block (the
  // samples were taken, the block is handed over again later); qor::kErrArg
  // for a null buffer or no whole frame, which also restarts the elapsed
  // part of the position.
  int32_t Write(void* buffer, int32_t bytes, int64_t time) override;
  // Lets the device play its blocks out (at most 1200 ms), drops what is
  // being filled and clears the position. The device stays open. 0.
  int32_t Reset() override;
  // Blocks in the free list; 3 when no device is open.
  int32_t GetFreeBlocks() override;

  virtual int32_t Restart();
  virtual int32_t ResetDevice();
  virtual bool OpenDevice();
  virtual bool PrepareBlocks();
  virtual bool ReleaseBlocks();
  virtual void BuildFormat();
  // Waits until the device holds no block (or the free list holds three),
  // at most `timeoutMs`; returns the milliseconds waited.
  virtual int32_t WaitBlocks(int32_t timeoutMs);
  // Called on the writer thread when the device is done with a block.
  virtual bool OnBlockDone(qorWaveBlock* block);

  const qorWaveFormat& GetFormat() const { return m_format; }
  uint32_t GetBlockSize() const { return m_nBlockSize; }
  int32_t GetPendingBytes() const { return m_nOverflowPending; }
  bool IsDeviceOpen() const { return m_pDevice != nullptr; }

 protected:
  // Appends up to `count` bytes to a block's free room; returns the bytes moved.
  int32_t FillBlock(qorWaveBlock* block, const uint8_t* src, int32_t count);
  // Makes room for `count` more pending bytes behind those already pending.
  bool ReserveOverflow(int32_t count);
  // Hands the full block at the head of the free list to the device. 0, or
  // qor::kErrNotSupported when the device refused it (it goes to the end of the free
  // list, still full).
  int32_t HandOver(qorWaveBlock* block);
  int32_t CountFree();
  int32_t CountQueued();

  CMutexLock m_devLock;
  CAlsaWaveDevice* m_pDevice = nullptr;
  char m_szDevice[64];
  qorWaveFormat m_format;
  std::atomic<bool> m_bStopped{true};
  CMutexLock m_listLock;
  CObjectList<qorWaveBlock> m_lstQueued;
  CObjectList<qorWaveBlock> m_lstFree;
  uint32_t m_nBlockSize = 0;
  int64_t m_llWriteTime = 0;
  int32_t m_nReqRate = 0;
  int32_t m_nReqChannels = 0;
  uint8_t* m_pOverflow = nullptr;
  int32_t m_nOverflowCap = 0;
  uint8_t* m_pOverflowRead = nullptr;
  int32_t m_nOverflowPending = 0;
};
