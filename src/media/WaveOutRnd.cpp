#include "media/WaveOutRnd.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "core/OsLayer.h"
#include "core/Result.h"

namespace {

const int32_t kBlockCount = 3;
const uint32_t kWomDone = 957;          // the block-done message
const int32_t kStillPlaying = 33;       // a close refused while blocks are at the device
const int32_t kUnprepared = 34;         // a block handed over without being prepared
const uint32_t kWaveBlockPrepared = 2;  // flag bits of qorWaveBlock::flags
const uint32_t kWaveBlockDone = 1;
const uint32_t kWaveBlockQueued = 16;
// ALSA's buffer is kept short: a block counts as done once ALSA has taken
// all of it, so the position runs at most this far ahead of the sound.
const unsigned kAlsaLatencyUs = 50000;

std::mutex g_deviceNameLock;
char g_deviceName[64] = "default";

qorWaveBlockInfo* InfoOf(qorWaveBlock* block) { return static_cast<qorWaveBlockInfo*>(block->user); }

typedef void (*qorWaveOutProc)(uint32_t message, void* instance, qorWaveBlock* block);

}  // namespace

// One open ALSA playback device with the waveOut model on top: blocks handed
// over with Write are played in order by a writer thread, which reports each
// one done (message 957) once ALSA has taken all of its bytes. Pause, Restart
// and Reset are requests the writer carries out; Reset returns every block at
// the device as done before it returns. Every ALSA call on the open device is
// made on the writer thread.
class CAlsaWaveDevice {
 public:
  static const char* LogName() { return "CWaveOutRnd"; }

  // 0, or a negative ALSA error code.
  static int32_t Open(CAlsaWaveDevice** out, const char* name, const qorWaveFormat& format, qorWaveOutProc proc,
                      void* instance) {
    *out = nullptr;
    snd_pcm_t* pcm = nullptr;
    int r = snd_pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (r < 0) return r;
    r = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                           format.samplesPerSec, 1, kAlsaLatencyUs);
    if (r < 0) {
      snd_pcm_close(pcm);
      return r;
    }
    CAlsaWaveDevice* dev = new CAlsaWaveDevice(pcm, format.blockAlign, proc, instance);
    try {
      dev->m_writer = std::thread(&CAlsaWaveDevice::WriterMain, dev);
    } catch (...) {
      delete dev;
      return -EAGAIN;
    }
    *out = dev;
    return 0;
  }

  // waveOutClose: kStillPlaying while blocks are at the device; otherwise
  // stops the writer, closes the device and deletes the object, 0.
  static int32_t Close(CAlsaWaveDevice* dev) {
    {
      std::lock_guard<std::mutex> lock(dev->m_mutex);
      if (!dev->m_pending.empty()) return kStillPlaying;
      dev->m_quit = true;
    }
    dev->m_wake.notify_all();
    delete dev;
    return 0;
  }

  int32_t PrepareHeader(qorWaveBlock* block) {
    block->flags = (block->flags & ~kWaveBlockDone) | kWaveBlockPrepared;
    return 0;
  }

  int32_t UnprepareHeader(qorWaveBlock* block) {
    if (block->flags & kWaveBlockQueued) return kStillPlaying;
    block->flags &= ~kWaveBlockPrepared;
    return 0;
  }

  // waveOutWrite: queues a prepared block behind the others.
  int32_t Write(qorWaveBlock* block) {
    if (!(block->flags & kWaveBlockPrepared)) return kUnprepared;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_quit) return -EBADFD;
      block->flags = (block->flags & ~kWaveBlockDone) | kWaveBlockQueued;
      m_pending.push_back(block);
    }
    m_wake.notify_all();
    return 0;
  }

  int32_t Pause() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_paused = true;
    }
    m_wake.notify_all();
    return 0;
  }

  int32_t Restart() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_paused = false;
    }
    m_wake.notify_all();
    return 0;
  }

  // waveOutReset: drops what ALSA holds and returns every block at the
  // device as done; returns once that has happened. Never call it on the
  // writer thread (from a block-done callback).
  int32_t Reset() {
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t ticket = ++m_resetAsked;
    m_wake.notify_all();
    m_resetDone.wait(lock, [&] { return m_resetServed >= ticket; });
    return 0;
  }

 private:
  CAlsaWaveDevice(snd_pcm_t* pcm, int32_t blockAlign, qorWaveOutProc proc, void* instance)
      : m_pcm(pcm), m_align(blockAlign > 0 ? blockAlign : 1), m_proc(proc), m_instance(instance) {}

  ~CAlsaWaveDevice() {
    if (m_writer.joinable()) m_writer.join();
    snd_pcm_close(m_pcm);
  }

  void Done(qorWaveBlock* block) {
    block->flags = (block->flags & ~kWaveBlockQueued) | kWaveBlockDone;
    m_proc(kWomDone, m_instance, block);
  }

  void WriterMain() {
    ThreadSetDebugName(0, "WaveOutWriter");
    bool pcmPaused = false;
    int errors = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_resetServed < m_resetAsked) {
        uint64_t ticket = m_resetAsked;
        std::deque<qorWaveBlock*> returned;
        returned.swap(m_pending);
        m_offset = 0;
        lock.unlock();
        snd_pcm_drop(m_pcm);
        snd_pcm_prepare(m_pcm);
        pcmPaused = false;
        for (qorWaveBlock* block : returned) Done(block);
        lock.lock();
        m_resetServed = ticket;
        m_resetDone.notify_all();
        continue;
      }
      if (m_quit) break;
      if (m_paused) {
        if (!pcmPaused && snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING) {
          // Devices that cannot pause play their short buffer out instead.
          if (snd_pcm_pause(m_pcm, 1) == 0) pcmPaused = true;
        }
        m_wake.wait(lock);
        continue;
      }
      if (m_pending.empty()) {
        m_wake.wait(lock);
        continue;
      }
      qorWaveBlock* block = m_pending.front();
      uint32_t offset = m_offset;
      lock.unlock();

      if (pcmPaused) {
        if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(m_pcm, 0);
        pcmPaused = false;
      }
      uint32_t length = block->bufferLength - block->bufferLength % m_align;
      bool finished = offset >= length;
      if (!finished) {
        snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, block->data + offset, (length - offset) / m_align);
        if (n == -EAGAIN) {
          snd_pcm_wait(m_pcm, 20);
        } else if (n < 0) {
          if (snd_pcm_recover(m_pcm, (int)n, 1) < 0) {
            // A device that keeps failing must not hold the blocks forever:
            // the block is given up and reported done.
            if (++errors >= 10) {
              QLOG_ERR("snd_pcm_writei return Error 0X%08X", (uint32_t)n);
              finished = true;
              errors = 0;
            } else {
              TimeSleepUs(10000);
            }
          }
        } else {
          errors = 0;
          offset += (uint32_t)n * m_align;
          finished = offset >= length;
        }
      }

      lock.lock();
      // Resets are carried out only on this thread, so the block is still
      // the first one pending.
      if (finished) {
        m_pending.pop_front();
        m_offset = 0;
        lock.unlock();
        Done(block);
        lock.lock();
      } else {
        m_offset = offset;
      }
    }
  }

  snd_pcm_t* m_pcm;
  uint32_t m_align;
  qorWaveOutProc m_proc;
  void* m_instance;
  std::thread m_writer;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_resetDone;
  std::deque<qorWaveBlock*> m_pending;  // blocks at the device, oldest first
  uint32_t m_offset = 0;                // bytes of the first pending block already taken by ALSA
  bool m_paused = false;
  bool m_quit = false;
  uint64_t m_resetAsked = 0;
  uint64_t m_resetServed = 0;
};

namespace {
void WaveOutProc(uint32_t message, void* instance, qorWaveBlock* block) {
  if (message == kWomDone) static_cast<CWaveOutRnd*>(instance)->OnBlockDone(block);
}
}  // namespace

// ---- CWaveOutRnd ---------------------------------------------------------------

int32_t CWaveOutRnd::SetDeviceName(const char* name) {
  if (!name || !*name || strnlen(name, sizeof(g_deviceName)) >= sizeof(g_deviceName)) return qor::kErrArg;
  std::lock_guard<std::mutex> lock(g_deviceNameLock);
  strcpy(g_deviceName, name);
  return 0;
}

void CWaveOutRnd::GetDeviceName(char* buf, int32_t capacity) {
  if (!buf || capacity <= 0) return;
  std::lock_guard<std::mutex> lock(g_deviceNameLock);
  size_t n = strnlen(g_deviceName, sizeof(g_deviceName));
  if (n >= (size_t)capacity) n = (size_t)capacity - 1;
  memcpy(buf, g_deviceName, n);
  buf[n] = 0;
}

CWaveOutRnd::CWaveOutRnd(CBaseInst* inst) : CBaseAudioRnd(inst) {
  SetName("CWaveOutRnd");
  m_szDevice[0] = 0;
  memset(&m_format, 0, sizeof(m_format));
}

CWaveOutRnd::~CWaveOutRnd() {
  Close();
  // Blocks exist only with a device, which Close released; the store stays
  // until now.
  delete[] m_pOverflow;
}

int32_t CWaveOutRnd::CountFree() {
  CAutoLock lock(&m_listLock);
  return m_lstFree.GetCount();
}

int32_t CWaveOutRnd::CountQueued() {
  CAutoLock lock(&m_listLock);
  return m_lstQueued.GetCount();
}

int32_t CWaveOutRnd::Open(int32_t sampleRate, int32_t channels) {
  // Same format: the device stays and only drains. A device that failed to
  // open is tried again.
  if (m_pDevice && sampleRate == m_nReqRate && channels == m_nReqChannels) {
    Reset();
    return 0;
  }
  Close();
  m_nReqRate = sampleRate;
  m_nReqChannels = channels;
  return Restart();
}

int32_t CWaveOutRnd::Close() {
  if (!m_pDevice) return 0;
  ResetDevice();
  ReleaseBlocks();
  int32_t result = 0;
  {
    CAutoLock lock(&m_devLock);
    for (int32_t attempt = 1;; attempt++) {
      result = CAlsaWaveDevice::Close(m_pDevice);
      if (result != kStillPlaying) break;
      if (attempt >= 101) {
        QLOG_WARN("waveOutClose return Error 0X%08X", (uint32_t)result);
        // The handle is dropped, so its writer must not outlive this
        // object: take every block back and close for good.
        m_pDevice->Reset();
        CAlsaWaveDevice::Close(m_pDevice);
        break;
      }
      TimeSleepUs(10000);
    }
    m_pDevice = nullptr;
  }
  m_bStopped.store(true);
  m_nReqRate = 0;
  m_nReqChannels = 0;
  m_nOverflowPending = 0;
  m_pOverflowRead = m_pOverflow;
  m_llBaseTime.store(0);
  m_llBaseTick.store(0);
  return result != 0 ? qor::kErrFailed : 0;
}

int32_t CWaveOutRnd::Resume() {
  if (!m_pDevice) return qor::kErrState;
  CAutoLock lock(&m_devLock);
  int32_t r = m_pDevice->Restart();
  if (r != 0) {
    QLOG_ERR("waveOutRestart return error 0X%08X", (uint32_t)r);
    return qor::kErrState;
  }
  return 0;
}

int32_t CWaveOutRnd::Pause() {
  if (!m_pDevice) return qor::kErrState;
  CAutoLock lock(&m_devLock);
  int32_t r = m_pDevice->Pause();
  if (r != 0) {
    QLOG_ERR("waveOutPause return error 0X%08X", (uint32_t)r);
    return qor::kErrState;
  }
  return 0;
}

int32_t CWaveOutRnd::FillBlock(qorWaveBlock* block, const uint8_t* src, int32_t count) {
  int32_t room = (int32_t)m_nBlockSize - (int32_t)block->bufferLength;
  int32_t moved = count < room ? count : room;
  if (moved <= 0) return 0;
  memcpy(block->data + block->bufferLength, src, moved);
  block->bufferLength += moved;
  return moved;
}

bool CWaveOutRnd::ReserveOverflow(int32_t count) {
  if (m_nOverflowPending == 0) m_pOverflowRead = m_pOverflow;
  int32_t used = m_pOverflow ? (int32_t)(m_pOverflowRead - m_pOverflow) : 0;
  if (m_pOverflow && used + m_nOverflowPending + count <= m_nOverflowCap) return true;
  if (m_pOverflow && m_nOverflowPending + count <= m_nOverflowCap) {
    memmove(m_pOverflow, m_pOverflowRead, m_nOverflowPending);
    m_pOverflowRead = m_pOverflow;
    return true;
  }
  int32_t need = m_nOverflowPending + count;
  int32_t cap = (int32_t)m_format.samplesPerSec > need ? (int32_t)m_format.samplesPerSec : need;
  uint8_t* store = new (std::nothrow) uint8_t[cap];
  if (!store) return false;
  if (m_nOverflowPending > 0) memcpy(store, m_pOverflowRead, m_nOverflowPending);
  delete[] m_pOverflow;
  m_pOverflow = store;
  m_nOverflowCap = cap;
  m_pOverflowRead = store;
  return true;
}

int32_t CWaveOutRnd::HandOver(qorWaveBlock* block) {
  // The block enters the queued list before the device has it, so that a
  // block finishing at once is found there by OnBlockDone: each block is in
  // exactly one list at any time.
  {
    CAutoLock lock(&m_listLock);
    m_lstFree.Remove(block);
    m_lstQueued.AddTail(block);
  }
  int32_t r = qor::kErrState;
  {
    CAutoLock lock(&m_devLock);
    if (m_pDevice) r = m_pDevice->Write(block);
    if (r != 0) {
      CAutoLock lists(&m_listLock);
      m_lstQueued.Remove(block);
      m_lstFree.AddTail(block);
    }
  }
  if (r != 0) {
    QLOG_ERR("Write data % 6d failed! return Error 0X%08X, pHead %p", (int32_t)block->bufferLength, (uint32_t)r,
             (void*)block);
    return qor::kErrNotSupported;
  }
  return 0;
}

int32_t CWaveOutRnd::Write(void* buffer, int32_t bytes, int64_t time) {
  if (!buffer || bytes < 8) {
    m_llBaseTick.store(TimeGetTick());
    return qor::kErrArg;
  }
  qorWaveBlock* head = nullptr;
  {
    CAutoLock lock(&m_listLock);
    head = m_lstFree.GetHead();
  }
  if (!head || !m_pDevice || m_nBlockSize == 0) {
    TimeSleepUs(5000);
    return qor::kAgain;
  }
  const int32_t blockSize = (int32_t)m_nBlockSize;
  const int64_t bytesPerSec = m_format.avgBytesPerSec > 0 ? m_format.avgBytesPerSec : 1;
  int32_t result = 0;

  // Pending bytes go first into the head block. When they leave room, the
  // block takes this write's time; otherwise it is timed by its first byte.
  if (m_nOverflowPending > 0) {
    int32_t room = blockSize - (int32_t)head->bufferLength;
    int64_t firstTime = m_nOverflowPending < room ? time : m_llWriteTime;
    int32_t moved = FillBlock(head, m_pOverflowRead, m_nOverflowPending);
    if (moved > 0 && InfoOf(head)->time < 0) InfoOf(head)->time = firstTime;
    m_pOverflowRead += moved;
    m_nOverflowPending -= moved;
    m_llWriteTime += (int64_t)moved * 1000 / bytesPerSec;
    if (m_nOverflowPending == 0) m_pOverflowRead = m_pOverflow;
  }

  int32_t room = blockSize - (int32_t)head->bufferLength;
  if (room == 0 && m_nOverflowPending >= blockSize) {
    // A whole block's worth still waits: take nothing (the buffer keeps its
    // floats) and hand the full block over to make progress.
    HandOver(head);
    return qor::kAgain;
  }

  int32_t n = ConvertFloatToS16(buffer, bytes);
  const uint8_t* src = static_cast<const uint8_t*>(buffer);
  if (room > 0) {
    m_llWriteTime = time;
    int32_t placed = FillBlock(head, src, n);
    if (placed > 0 && InfoOf(head)->time < 0) InfoOf(head)->time = time;
    if (placed < n) {
      // The store is empty here (all pending bytes fitted).
      if (!ReserveOverflow(n - placed)) return qor::kErrBuffer;
      memcpy(m_pOverflowRead + m_nOverflowPending, src + placed, n - placed);
      m_nOverflowPending += n - placed;
      m_llWriteTime = time + (int64_t)placed * 1000 / bytesPerSec;
    }
  } else {
    // The head block is full (pending bytes filled it, or the device refused
    // it before): the samples wait behind the pending ones.
    if (m_nOverflowPending == 0) m_llWriteTime = time;
    if (!ReserveOverflow(n)) return qor::kErrBuffer;
    memcpy(m_pOverflowRead + m_nOverflowPending, src, n);
    m_nOverflowPending += n;
  }

  if ((int32_t)head->bufferLength >= blockSize && HandOver(head) != 0) result = qor::kErrNotSupported;

  // Whole blocks of pending bytes go on to the next free blocks at once; a
  // remainder smaller than a block opens the next block on the next write.
  while (result == 0 && m_nOverflowPending > 0) {
    qorWaveBlock* next = nullptr;
    {
      CAutoLock lock(&m_listLock);
      next = m_lstFree.GetHead();
    }
    if (!next) break;
    int32_t nextRoom = blockSize - (int32_t)next->bufferLength;
    if (nextRoom == 0 || m_nOverflowPending < nextRoom) break;
    int32_t moved = FillBlock(next, m_pOverflowRead, m_nOverflowPending);
    if (InfoOf(next)->time < 0) InfoOf(next)->time = m_llWriteTime;
    m_pOverflowRead += moved;
    m_nOverflowPending -= moved;
    m_llWriteTime += (int64_t)moved * 1000 / bytesPerSec;
    if (HandOver(next) != 0) result = qor::kErrNotSupported;
  }
  if (m_nOverflowPending == 0) m_pOverflowRead = m_pOverflow;
  return result;
}

int32_t CWaveOutRnd::Reset() {
  WaitBlocks(1200);
  m_nOverflowPending = 0;
  m_pOverflowRead = m_pOverflow;
  m_llBaseTime.store(0);
  m_llBaseTick.store(0);
  m_llWriteTime = 0;
  CAutoLock lock(&m_listLock);
  POSITION pos = m_lstFree.GetHeadPosition();
  while (pos) {
    qorWaveBlock* block = m_lstFree.GetNext(pos);
    block->bufferLength = 0;
    InfoOf(block)->time = -1;
  }
  return 0;
}

int32_t CWaveOutRnd::GetFreeBlocks() {
  if (!m_pDevice) return kBlockCount;
  return CountFree();
}

int32_t CWaveOutRnd::Restart() {
  if (!m_pDevice) OpenDevice();
  if (!m_pDevice) return qor::kErrState;
  CAutoLock lock(&m_devLock);
  int32_t r = m_pDevice->Restart();
  if (r != 0) {
    QLOG_ERR("waveOutRestart return error 0X%08X", (uint32_t)r);
    return qor::kErrState;
  }
  m_bStopped.store(false);
  return 0;
}

int32_t CWaveOutRnd::ResetDevice() {
  if (m_bStopped.load()) return 0;
  if (!m_pDevice) {
    QLOG_WARN("The waveout device was closed!");
    return qor::kErrState;
  }
  WaitBlocks(1200);
  CAutoLock lock(&m_devLock);
  int32_t r = m_pDevice->Reset();
  if (r != 0) {
    QLOG_ERR("waveOutReset return Error 0X%08X", (uint32_t)r);
    return qor::kErrState;
  }
  m_bStopped.store(true);
  return 0;
}

bool CWaveOutRnd::OpenDevice() {
  if (m_nReqRate == 0) return false;
  BuildFormat();
  Close();
  GetDeviceName(m_szDevice, sizeof(m_szDevice));
  CAlsaWaveDevice* device = nullptr;
  int32_t r = CAlsaWaveDevice::Open(&device, m_szDevice, m_format, &WaveOutProc, this);
  if (r != 0) {
    m_pDevice = nullptr;
    QLOG_ERR("waveOutOpen return Error 0X%08X", (uint32_t)r);
    return false;
  }
  m_pDevice = device;
  if (!PrepareBlocks()) return false;
  m_llWriteTime = 0;
  return true;
}

bool CWaveOutRnd::PrepareBlocks() {
  ReleaseBlocks();
  {
    CAutoLock lock(&m_listLock);
    for (int32_t i = 0; i < kBlockCount; i++) {
      qorWaveBlock* block = new qorWaveBlock();
      block->user = new qorWaveBlockInfo{0};
      m_lstFree.AddTail(block);
    }
  }
  uint32_t align = m_format.blockAlign ? m_format.blockAlign : 1;
  uint32_t size = m_format.avgBytesPerSec / 10;
  if (size < 1600) size = 1600;
  size = (size + align - 1) / align * align;
  m_nBlockSize = size;

  CAutoLock lock(&m_listLock);
  POSITION pos = m_lstFree.GetHeadPosition();
  while (pos) {
    qorWaveBlock* block = m_lstFree.GetNext(pos);
    uint8_t* data = new (std::nothrow) uint8_t[size]();
    if (!data) return false;
    delete[] block->data;
    block->data = data;
    block->bufferLength = size;
    int32_t r = m_pDevice ? m_pDevice->PrepareHeader(block) : 0;
    if (r != 0) QLOG_ERR("waveOutPrepareHeader return Error 0X%08X", (uint32_t)r);
    block->bufferLength = 0;
    InfoOf(block)->time = -1;
  }
  return true;
}

bool CWaveOutRnd::ReleaseBlocks() {
  if (CountFree() + CountQueued() > 0) WaitBlocks(1000);
  if (CountQueued() > 0 && m_pDevice) {
    // Blocks still at the device come back before their memory is freed.
    CAutoLock lock(&m_devLock);
    m_pDevice->Reset();
  }
  CAutoLock lock(&m_listLock);
  while (qorWaveBlock* block = m_lstQueued.RemoveHead()) m_lstFree.AddTail(block);
  while (qorWaveBlock* block = m_lstFree.RemoveHead()) {
    if (block->data) {
      int32_t r = m_pDevice ? m_pDevice->UnprepareHeader(block) : 0;
      if (r != 0) QLOG_ERR("waveOutUnprepareHeader return Error 0X%08X", (uint32_t)r);
      delete[] block->data;
    }
    delete InfoOf(block);
    delete block;
  }
  return true;
}

void CWaveOutRnd::BuildFormat() {
  static const int32_t kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  memset(&m_format, 0, sizeof(m_format));
  m_format.formatTag = 1;
  m_format.bitsPerSample = 16;
  int32_t rate = m_nReqRate;
  for (int32_t r : kRates) {
    if (r >= rate) {
      rate = r;
      break;
    }
  }
  int32_t channels = m_nReqChannels;
  if (channels <= 0) channels = 1;
  if (channels > 2) channels = 2;
  m_format.samplesPerSec = (uint32_t)rate;
  m_format.channels = (uint16_t)channels;
  m_format.blockAlign = (uint16_t)(channels * 2);
  m_format.avgBytesPerSec = (uint32_t)rate * m_format.blockAlign;
  m_format.cbSize = 0;
  QLOG_INFO("Audio Format: %d    %d    %d", rate, channels, (int32_t)m_format.bitsPerSample);
}

int32_t CWaveOutRnd::WaitBlocks(int32_t timeoutMs) {
  Resume();
  int32_t start = TimeGetTick();
  for (;;) {
    int32_t now = TimeGetTick();
    if (CountFree() >= kBlockCount || CountQueued() == 0) return now - start;
    TimeSleepUs(2000);
    int32_t waited = (int32_t)(((uint32_t)TimeGetTick() - (uint32_t)start) & 0x7FFFFFFFu);
    if (waited >= timeoutMs) {
      QLOG_WARN("The count is %d", CountFree());
      return timeoutMs;
    }
  }
}

bool CWaveOutRnd::OnBlockDone(qorWaveBlock* block) {
  qorWaveBlockInfo* info = InfoOf(block);
  if (info->time >= 0) {
    // The presentation time at which the block ends.
    int64_t played = (int64_t)block->bufferLength * 1000 / (m_format.avgBytesPerSec ? m_format.avgBytesPerSec : 1u);
    m_llBaseTick.store(TimeGetTick());
    m_llBaseTime.store(info->time + played);
  }
  CAutoLock lock(&m_listLock);
  m_lstQueued.Remove(block);
  block->bufferLength = 0;
  info->time = -1;
  m_lstFree.AddTail(block);
  return true;
}
