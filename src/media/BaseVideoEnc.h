// Video encoder base and packet sink.
//
// CBaseVideoEnc wraps one FFmpeg encoder context and turns pictures into
// packets that it hands, one at a time, to the CPacketReciver given at
// construction. Pictures arrive as FFmpeg frames (SendFrame) or as the
// composed GL picture of an export step (EncodeTexture, read-back encoders
// only). While the engine exports (state 4) an encoder encodes on a worker
// thread of its own; in every other state the same steps run inline on the
// caller's thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/ThreadWork.h"
#include "core/Result.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

struct qorRenderFrame;
class CFFMpegResizeCC;

// Encoder families of the rate table.
enum : int32_t { kVideoEncSoft = 0, kVideoEncCuda = 1, kVideoEncQsv = 2, kVideoEncAmf = 3 };

// Rate-control and GOP settings of a stream encoder, derived from the export
// quality, the frame time and the picture size. Rates are bits per second,
// each at most INT_MAX.
struct qorVideoEncRates {
  int64_t maxRate = 0;     // rc_max_rate
  int64_t minRate = 0;     // rc_min_rate
  int64_t bitRate = 0;     // bit_rate
  int64_t bufferSize = 0;  // rc_buffer_size
  int32_t gopSize = 0;
  int32_t keyIntMin = 0;
  int32_t maxBFrames = 0;
  int32_t quality = 0;  // the quality index v the rates were scaled by
};

// Fills `out` for the encoder family, quality q, frame time ft (us), picture
// size, exporting or preview, HEVC or not.
void VideoEncComputeRates(int32_t kind, int32_t quality, int32_t frameTimeUs, int32_t width, int32_t height,
                          bool exporting, bool hevc, qorVideoEncRates* out);

// Receives the packets of an encoder. Packet times are milliseconds; the
// packet's data is valid during the call only. Null ends the stream.
class CPacketReciver {
 public:
  virtual ~CPacketReciver() {}
  virtual int32_t OnPacket(AVPacket* packet) = 0;
};

class CBaseVideoEnc : public CBaseObject, public CThreadFunc {
 public:
  CBaseVideoEnc(CBaseInst* inst, CPacketReciver* sink);
  ~CBaseVideoEnc() override;

  // Stores codec id and size, clears draining, restarts the packet count.
  virtual int32_t Open(int32_t codecId, int32_t width, int32_t height);
  // Frees the codec context, the converter and the staging frame.
  virtual int32_t Close();
  // Encodes a frame inline (null ends the stream) and hands the packets to
  // the sink; returns the send result.
  virtual int32_t SendFrame(AVFrame* frame);
  // Single-picture encoders only: qor::kErrFailed here.
  virtual int32_t EncodeImage(AVFrame* frame, int32_t codecId, AVPacket** packet);
  // Read-back encoders only: qor::kErrFailed here.
  virtual int32_t EncodeTexture(qorRenderFrame* frame);
  // Takes one packet from the encoder and gives it its decode time. FFmpeg's
  // result; *packet is the encoder's own packet when it is 0.
  virtual int32_t ReceivePacket(AVPacket** packet);
  virtual void Flush();
  // Waits (at most about 10 s) until the worker has delivered the end of
  // the stream. 0 when it did, else the milliseconds waited.
  virtual int32_t WaitDrained();
  virtual void SetFrameTime(int32_t ms);
  // Sends a frame to FFmpeg, converting it into the staging frame when its
  // format or size differ. Null requests the end of the stream.
  virtual int32_t EncodeFrame(AVFrame* frame);
  // Runs the begin step: on a new worker while exporting (waiting until it
  // has run), inline otherwise. 0, or qor::kErrBuffer when no thread could be
  // created.
  virtual int32_t StartThread();
  // Stops the worker (its end step runs there), or runs the end step inline
  // when there is no worker and the engine does not export.
  virtual int32_t StopThread();
  // Moves the queued frames to the free pool; with `freeFrames` frees every
  // frame of the pool as well.
  virtual int32_t ClearQueues(bool freeFrames);

  int32_t OnThreadLoop() override;

  AVCodecContext* GetCodecContext() const { return m_pCodecCtx; }
  bool IsDraining() const { return m_bDraining.load(); }
  int32_t GetQueuedCount();
  int32_t GetFreeCount();

 protected:
  bool IsExporting() const;
  // Engine frame time in microseconds (the encoder's own frame duration
  // without an engine context).
  int32_t EngineFrameTimeUs() const;
  // Hands every packet the encoder still holds to the sink.
  void DeliverPending();

  AVCodecContext* m_pCodecCtx;
  CPacketReciver* m_pSink;
  int64_t m_llNextPts;
  int32_t m_nCodecId;
  int32_t m_nWidth;
  int32_t m_nHeight;
  int32_t m_nFrameTime;
  int64_t m_llPacketCount;
  int32_t m_nSendRetries;
  std::atomic<bool> m_bDraining;
  CFFMpegResizeCC* m_pResize;
  AVFrame* m_pStageFrame;
  AVPacket* m_pPacket;
  CThreadWork* m_pWorker;
  std::atomic<bool> m_bStarted;
  CMutexLock m_lock;
  CObjectList<AVFrame> m_frameQueue;
  CObjectList<AVFrame> m_freePool;
};
