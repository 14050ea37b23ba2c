// Audio decoding with libavcodec's send/receive interface. Decode takes whole
// packets: when one packet yields several frames, Decode hands them out one
// per call (the later ones with a null packet), each timed at its packet's
// time plus the duration of the frames before it; packets the codec cannot
// take yet wait in a queue of at most 512 KiB.
#pragma once
#include <cstdint>

#include "core/BaseList.h"
#include "media/BaseAudioDec.h"
#include "core/Result.h"

class CFFMpegAudioDec : public CBaseAudioDec {
 public:
  explicit CFFMpegAudioDec(CBaseInst* inst);
  ~CFFMpegAudioDec() override;

  // 0, qor::kErrArg without a context, qor::kErrFailed when the decoder cannot be
  // found, filled or opened.
  int32_t Open(AVCodecContext* srcCtx) override;
  int32_t Close() override;
  AVFrame* Decode(AVPacket* packet) override;
  // Drops waiting packets and flushes the codec.
  void Flush() override;
  // 0, qor::kErrState when not open, qor::kErrFailed when the codec refuses.
  int32_t SendPacket(AVPacket* packet) override;
  AVFrame* ReceiveFrame() override;
  AVCodecContext* GetCodecContext() override;

 protected:
  // Labels a frame without a channel layout with the default layout of its
  // channel count (mono for one channel, stereo for two).
  static void CompleteLayout(AVFrame* frame);
  // Sends a packet and remembers its time.
  int32_t SendTimed(AVPacket* packet);
  void ClearQueue();

  AVCodecParameters* m_pCodecPar = nullptr;
  AVCodecContext* m_pCodecCtx = nullptr;
  AVFrame* m_pFrame = nullptr;
  CObjectList<AVPacket> m_lstQueue;  // references to packets waiting to be sent
  int32_t m_nQueued = 0;             // their bytes
  int32_t m_nQueueCap = 0x80000;
  int64_t m_llLastPts = AV_NOPTS_VALUE;    // pts of the packet last given to SendPacket
  int64_t m_llPacketPts = AV_NOPTS_VALUE;  // pts of the packet Decode sent last
  int64_t m_llNextPts = AV_NOPTS_VALUE;    // end time of the frame Decode returned last
};
