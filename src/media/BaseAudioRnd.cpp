#include "media/BaseAudioRnd.h"

#include <cstring>

#include "core/OsLayer.h"

CBaseAudioRnd::CBaseAudioRnd(CBaseInst* inst) : CBaseObject(inst) { SetName("CBaseAudioRnd"); }

CBaseAudioRnd::~CBaseAudioRnd() {}

int32_t CBaseAudioRnd::Open(int32_t, int32_t) { return 0; }
int32_t CBaseAudioRnd::Close() { return 0; }
int32_t CBaseAudioRnd::Resume() { return 0; }
int32_t CBaseAudioRnd::Pause() { return 0; }
int32_t CBaseAudioRnd::Write(void*, int32_t, int64_t) { return 0; }
int32_t CBaseAudioRnd::Reset() { return 0; }
int32_t CBaseAudioRnd::GetFreeBlocks() { return 0; }

int64_t CBaseAudioRnd::GetPosition() {
  int64_t base = m_llBaseTime.load();
  if (base == 0) return 0;
  if (m_bPaused.load()) return base;
  int32_t elapsed = (int32_t)((uint32_t)TimeGetTick() - (uint32_t)m_llBaseTick.load());
  return base + elapsed;
}

void CBaseAudioRnd::SetPositionBase(int64_t time) {
  m_llBaseTick.store(TimeGetTick());
  m_llBaseTime.store(time);
}

int32_t CBaseAudioRnd::ConvertFloatToS16(void* buffer, int32_t bytes) {
  if (!buffer || bytes < 8) return 0;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  int32_t frames = bytes / 8;
  // The right plane starts at half of the whole frames' bytes. Output frame k
  // (4 bytes at 4k) only ever overwrites left sample k, which is read first,
  // and stays below the right plane.
  const int32_t right = frames * 4;
  for (int32_t k = 0; k < frames; k++) {
    float in[2];
    memcpy(&in[0], p + 4 * k, 4);
    memcpy(&in[1], p + right + 4 * k, 4);
    int16_t out[2];
    for (int c = 0; c < 2; c++) {
      float v = in[c] * 32767.0f;
      if (v >= 32767.0f)
        out[c] = 32767;
      else if (v <= -32767.0f)
        out[c] = -32767;
      else if (v != v)
        out[c] = 0;
      else
        out[c] = (int16_t)v;
    }
    memcpy(p + 4 * k, out, 4);
  }
  return frames * 4;
}
