// Container writer interface: encoded video and audio packets in, one media
// file out. Calls come in the order Open, AddStreams, any number of
// WriteVideo and WriteAudio, Close; the lock serialises the header and packet
// writes, which may come from two threads.
#pragma once
#include <cstdint>

#include "core/BaseObject.h"
#include "core/MutexLock.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

class CBaseMuxer : public CBaseObject {
 public:
  explicit CBaseMuxer(CBaseInst* inst);
  ~CBaseMuxer() override;

  virtual int32_t Open(const char* path);
  virtual int32_t Close();
  virtual int32_t AddStreams(AVCodecContext* video, AVCodecContext* audio);
  virtual int32_t WriteVideo(AVPacket* packet);
  virtual int32_t WriteAudio(AVPacket* packet);

 protected:
  CMutexLock m_lock;
};

// Application flag beside FFmpeg's packet flags: a video packet carrying it
// holds the codec extradata of the video stream instead of picture data.
enum : int32_t { kPacketFlagExtradata = 0x1000 };
