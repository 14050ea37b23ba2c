/*
 * Base audio decoder bodies: each call is a no-op that reports success, or yields null for every
 * frame and context, so a subclass supplies the real decoding.
 */
#include "media/BaseAudioDec.h"

CBaseAudioDec::CBaseAudioDec(CBaseInst* inst) : CBaseObject(inst) { SetName("CBaseAudioDec"); }

CBaseAudioDec::~CBaseAudioDec() {}

int32_t CBaseAudioDec::Open(AVCodecContext*) { return 0; }

int32_t CBaseAudioDec::Close() { return 0; }

AVFrame* CBaseAudioDec::Decode(AVPacket*) { return nullptr; }

void CBaseAudioDec::Flush() {}

int32_t CBaseAudioDec::SendPacket(AVPacket*) { return 0; }

AVFrame* CBaseAudioDec::ReceiveFrame() { return nullptr; }

AVCodecContext* CBaseAudioDec::GetCodecContext() { return nullptr; }
