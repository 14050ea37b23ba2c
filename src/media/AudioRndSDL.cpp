/*
 * Plays audio through an SDL device: Write converts the caller's float block to signed 16-bit
 * samples and queues it in a fixed pool of blocks, and SDL's audio thread pulls the queue through
 * DeviceCallback and FillStream under the same lock. Blocks move between the free list and the
 * queue; the queue's head time sets the position clock at each callback. Open must run before
 * Write, since AllocBlocks sizes the pool and the queue limit.
 */
#include "media/AudioRndSDL.h"

#include <cstring>

#include "core/OsLayer.h"
#include "core/Result.h"

namespace {
// The queue never holds more than five blocks; later writes may still be appended into the tail
// block.
const int32_t kBlockCount = 5;
// Smallest buffer a block gets, which leaves room for later small writes to be appended to the
// tail block instead of taking a new one.
const int32_t kMinBlockBytes = 8192;
// Frames per callback; with stereo 16-bit samples each callback asks for 4096 * 2 * 2 = 16384
// bytes.
const uint16_t kCallbackFrames = 4096;

const char* Text(const char* s) { return s ? s : ""; }
}  // namespace

CAudioRndSDL::CAudioRndSDL(CBaseInst* inst) : CBaseAudioRnd(inst) {
  memset(&m_desired, 0, sizeof(m_desired));
  if (SdlInit(kSdlInitAudio) < 0) QLOG_WARN("Couldn't initialize SDL: %s", Text(SdlLastError()));
}

CAudioRndSDL::~CAudioRndSDL() {
  Close();
  FreeBlocks();
}

// Runs on SDL's audio thread and holds the renderer lock for the whole fill, so Write and Reset
// never change the queue mid-read.
void CAudioRndSDL::DeviceCallback(void* user, uint8_t* stream, int32_t len) {
  CAudioRndSDL* self = static_cast<CAudioRndSDL*>(user);
  CAutoLock lock(&self->m_lock);
  self->FillStream(stream, len);
}

int32_t CAudioRndSDL::Open(int32_t sampleRate, int32_t channels) {
  uint32_t device = m_nDevice.load();
  // Same format on an open device: it is only unpaused, and the queued audio stays.
  if (device && sampleRate == m_nSampleRate && channels == m_nChannels) {
    SdlPauseDevice(device, 0);
    return 0;
  }
  // Another format: the old device is stopped and closed before anything it
  // reads is touched, so its callback never runs against a replaced queue.
  if (device) {
    m_nDevice.store(0);
    SdlPauseDevice(device, 1);
    SdlCloseDevice(device);
  }
  m_nSampleRate = sampleRate;
  m_nChannels = channels;
  // Deletes every block, queued or free, so audio queued for the old format is dropped before the
  // pool is refilled.
  AllocBlocks(kBlockCount);
  LogWrite(3, "@@@QORLOG Info T%08X %s L%d SDLAudio:   Init  %d  X  %d \r\n", LogThreadId(), "QORENGNG", __LINE__,
           sampleRate, channels);

  uint32_t id = 0;
  // SDL takes the channel count as a byte; a bad format leaves id at 0 and Open fails.
  if (sampleRate > 0 && channels > 0 && channels <= 255) {
    memset(&m_desired, 0, sizeof(m_desired));
    m_desired.freq = sampleRate;
    m_desired.format = kSdlAudioS16;
    m_desired.channels = (uint8_t)channels;
    m_desired.silence = 0;
    m_desired.samples = kCallbackFrames;
    m_desired.callback = &CAudioRndSDL::DeviceCallback;
    m_desired.userdata = this;
    id = SdlOpenDevice(nullptr, 0, &m_desired, nullptr, 0);
  }
  if (id == 0) {
    LogWrite(3, "@@@QORLOG Info T%08X %s L%d It can't open audio. Error: %s\r\n", LogThreadId(), "QORENGN", __LINE__,
             Text(SdlLastError()));
    return qor::kErrFailed;
  }
  // Stored before unpausing so that Close can find and stop the device.
  m_nDevice.store(id);
  SdlPauseDevice(id, 0);
  m_bPaused.store(false);
  return 0;
}

int32_t CAudioRndSDL::Close() {
  uint32_t device = 0;
  {
    CAutoLock lock(&m_lock);
    device = m_nDevice.exchange(0);
  }
  // Stopping and closing wait for a running callback, and the callback waits
  // for the renderer lock: both happen without holding it. Once
  // SdlCloseDevice returns, no callback runs any more.
  if (device) {
    SdlPauseDevice(device, 1);
    SdlCloseDevice(device);
  }
  Reset();
  m_nSampleRate = 0;
  m_nChannels = 0;
  return 0;
}

// Only the clock base and the flag change; the device keeps calling back, and FillStream hands it
// silence while paused.
int32_t CAudioRndSDL::Resume() {
  m_llBaseTick.store(TimeGetTick());
  m_bPaused.store(false);
  return 0;
}

int32_t CAudioRndSDL::Pause() {
  m_llBaseTick.store(TimeGetTick());
  m_bPaused.store(true);
  return 0;
}

int32_t CAudioRndSDL::Write(void* buffer, int32_t bytes, int64_t time) {
  if (bytes < 0 || (!buffer && bytes > 0)) return qor::kErrArg;
  CAutoLock lock(&m_lock);
  // Refuse before converting: a refused buffer keeps its float samples.
  if (m_lstQueue.GetCount() >= m_nBlockLimit || m_lstFree.GetCount() == 0) return qor::kAgain;
  int32_t n = buffer ? ConvertFloatToS16(buffer, bytes) : 0;
  return QueueBlock(buffer, n, time);
}

int32_t CAudioRndSDL::Reset() {
  CAutoLock lock(&m_lock);
  while (qorAudioData* block = m_lstQueue.RemoveHead()) {
    block->used = 0;
    m_lstFree.AddTail(block);
  }
  m_llBaseTime.store(0);
  m_llBaseTick.store(0);
  return 0;
}

int32_t CAudioRndSDL::GetFreeBlocks() {
  CAutoLock lock(&m_lock);
  return m_lstFree.GetCount();
}

int32_t CAudioRndSDL::GetQueuedBytes() {
  CAutoLock lock(&m_lock);
  int32_t total = 0;
  POSITION pos = m_lstQueue.GetHeadPosition();
  while (pos) total += m_lstQueue.GetNext(pos)->used;
  return total;
}

int32_t CAudioRndSDL::AllocBlocks(int32_t count) {
  FreeBlocks();
  CAutoLock lock(&m_lock);
  m_nBlockLimit = count;
  while (m_lstFree.GetCount() < count) m_lstFree.AddTail(new qorAudioData{nullptr, 0, 0, 0});
  return 0;
}

int32_t CAudioRndSDL::QueueBlock(const void* data, int32_t bytes, int64_t time) {
  if (!data || bytes < 0) bytes = 0;
  CAutoLock lock(&m_lock);
  if (m_lstQueue.GetCount() >= m_nBlockLimit || m_lstFree.GetCount() == 0) return qor::kAgain;

  qorAudioData* last = m_lstQueue.GetTail();
  // Strictly greater: 4096 bytes never go into an 8192-byte block already holding 4096. Appended
  // samples take the tail block's time and get none of their own.
  if (last && last->data && last->capacity > last->used + bytes) {
    if (bytes > 0) memcpy(last->data + last->used, data, bytes);
    last->used += bytes;
    return 0;
  }

  qorAudioData* block = m_lstFree.RemoveHead();
  if (data) {
    // A larger write gets a buffer of exactly its size; smaller writes get at least
    // kMinBlockBytes.
    if (block->capacity < bytes) {
      delete[] block->data;
      block->data = nullptr;
      block->capacity = bytes;
    }
    if (!block->data) {
      if (block->capacity < kMinBlockBytes) block->capacity = kMinBlockBytes;
      block->data = new uint8_t[block->capacity];
    }
    memcpy(block->data, data, bytes);
  }
  block->used = bytes;
  block->time = time;
  m_lstQueue.AddTail(block);
  return 0;
}

int32_t CAudioRndSDL::FreeBlocks() {
  CAutoLock lock(&m_lock);
  while (qorAudioData* block = m_lstQueue.RemoveHead()) {
    delete[] block->data;
    delete block;
  }
  while (qorAudioData* block = m_lstFree.RemoveHead()) {
    delete[] block->data;
    delete block;
  }
  return 0;
}

int32_t CAudioRndSDL::FillStream(uint8_t* stream, int32_t len) {
  if (len <= 0 || !stream) return 0;
  CAutoLock lock(&m_lock);
  // Underrun or pause: the device gets silence and nothing is taken until a whole callback's worth
  // is queued.
  if (m_bPaused.load() || GetQueuedBytes() < len) {
    memset(stream, 0, len);
    return qor::kAgain;
  }
  qorAudioData* head = m_lstQueue.GetHead();
  // A head time of 0 or -1 leaves the clock where it was.
  if (head->time > 0) SetPositionBase(head->time);

  int32_t delivered = 0;
  while (delivered < len) {
    qorAudioData* block = m_lstQueue.GetHead();
    int32_t need = len - delivered;
    if (need < block->used) {
      memcpy(stream + delivered, block->data, need);
      memmove(block->data, block->data + need, block->used - need);
      block->used -= need;
      // The rest keeps its own presentation time, so that the clock is set
      // again when it heads the next callback, whatever the block sizes. A
      // block without a time stays without one.
      if (block->time > 0 && m_nSampleRate > 0)
        block->time += (int64_t)need * 1000 / ((int64_t)m_nSampleRate * 4);
      else
        block->time = -1;
      break;
    }
    // A used-up block goes back to the free list, which GetFreeBlocks reports to the writer.
    if (block->used > 0) memcpy(stream + delivered, block->data, block->used);
    delivered += block->used;
    block->used = 0;
    m_lstQueue.RemoveHead();
    m_lstFree.AddTail(block);
  }
  return 0;
}
