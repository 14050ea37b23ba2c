/*
 * Base audio encoder: opening and closing succeed without a codec, while sending a frame or taking
 * a packet fails with qor::kErrFailed and leaves any output packet null.
 */
#include "media/BaseAudioEnc.h"
#include "core/Result.h"

CBaseAudioEnc::CBaseAudioEnc(CBaseInst* inst) : CBaseObject(inst), m_pCodecCtx(nullptr) { SetName("CBaseAudioEnc"); }

CBaseAudioEnc::~CBaseAudioEnc() {}

int32_t CBaseAudioEnc::Open(int32_t, int32_t, int32_t) { return 0; }

int32_t CBaseAudioEnc::Close() { return 0; }

int32_t CBaseAudioEnc::SendFrame(AVFrame*) { return qor::kErrFailed; }

int32_t CBaseAudioEnc::ReceivePacket(AVPacket** packet) {
  if (packet) *packet = nullptr;
  return qor::kErrFailed;
}

void CBaseAudioEnc::Flush() {}
