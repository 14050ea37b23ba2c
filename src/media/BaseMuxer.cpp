/*
 * Base muxer: Open always fails with qor::kErrFailed, so no file is written; every other call
 * succeeds without doing anything.
 */
#include "media/BaseMuxer.h"
#include "core/Result.h"

CBaseMuxer::CBaseMuxer(CBaseInst* inst) : CBaseObject(inst) { SetName("CBaseMuxer"); }

CBaseMuxer::~CBaseMuxer() {}

int32_t CBaseMuxer::Open(const char*) { return qor::kErrFailed; }

int32_t CBaseMuxer::Close() { return 0; }

int32_t CBaseMuxer::AddStreams(AVCodecContext*, AVCodecContext*) { return 0; }

int32_t CBaseMuxer::WriteVideo(AVPacket*) { return 0; }

int32_t CBaseMuxer::WriteAudio(AVPacket*) { return 0; }
