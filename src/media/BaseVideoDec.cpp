/*
 * Base video decoder bodies: every decode and context query returns null, and open and close
 * report success. The size getters return the stored width and height, which stay 0 unless a
 * subclass sets them.
 */
#include "media/BaseVideoDec.h"

CBaseVideoDec::CBaseVideoDec(CBaseInst* inst) : CBaseObject(inst) { SetName("CBaseVideoDec"); }

CBaseVideoDec::~CBaseVideoDec() {}

int32_t CBaseVideoDec::OpenCodec(int32_t) { return 0; }

int32_t CBaseVideoDec::Open(AVCodecContext*) { return 0; }

int32_t CBaseVideoDec::Close() { return 0; }

AVFrame* CBaseVideoDec::DecodeImageFile(const char*, int32_t, int32_t, int32_t, int32_t) { return nullptr; }

AVFrame* CBaseVideoDec::Decode(AVPacket*) { return nullptr; }

// The minimum time is dropped here, and the call dispatches to the overridable Decode.
AVFrame* CBaseVideoDec::DecodeFrom(AVPacket* packet, int64_t) { return Decode(packet); }

AVFrame* CBaseVideoDec::ReceiveFrame(int64_t) { return nullptr; }

void CBaseVideoDec::Flush() {}

AVFrame* CBaseVideoDec::DecodePacket(AVPacket*, AVCodecContext*) { return nullptr; }

int32_t CBaseVideoDec::GetWidth() { return m_nWidth; }

int32_t CBaseVideoDec::GetHeight() { return m_nHeight; }

AVCodecContext* CBaseVideoDec::GetCodecContext() { return nullptr; }

AVFrame* CBaseVideoDec::DecodeImage(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t) { return nullptr; }
