// One clip of a video material: demuxed by FFmpeg through a custom I/O
// context over the program's file reader (the file's first bytes are kept
// in a read cache, since the demuxer reads them again and again), the best
// video stream selected and decoded on demand.
//
// Used by one thread at a time: the video material's GL thread, or its
// worker while that decodes the next frame ahead (the material hands the
// clip over under its lock). The decoder runs FFmpeg's own frame threads.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseList.h"
#include "media/VideoDecCore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qor_effect {

// A decoder with a send-one, receive-one step into a reused frame.
class EffectVideoDec : public CVideoDecCore {
 public:
  EffectVideoDec() = default;
  ~EffectVideoDec() override;

  // Sends the packet (a null packet right after a real one starts the
  // drain; further nulls only receive) and receives one frame into `frame`.
  // 0, or -1 when there is no decoder or no frame came out. A frame
  // without pts takes its best-effort timestamp.
  virtual int32_t DecodeTo(AVPacket* packet, AVFrame* frame);
  // DecodeTo into the decoder's own frame, valid until the next step; null
  // when no frame came out.
  virtual AVFrame* Decode(AVPacket* packet);
  // Both also drop the packets still waiting for the decoder.
  void Flush() override;
  int32_t Close() override;

 private:
  // Sends the waiting packets in order until the decoder asks to be read
  // first (true) or refuses one (false, that packet dropped); then the
  // drain request when one waits.
  bool SendQueued();
  void DropQueued();

  std::deque<AVPacket*> m_queued;  // owned copies not yet taken by the decoder
  bool m_drainQueued = false;
  bool m_inputIdle = true;  // the decoder holds no packet it has not taken
};

class EffectVideoMedia {
 public:
  static const char* LogName() { return "EffectVideoMedia"; }

  static constexpr int32_t kIoBufferSize = 0x80000;
  static constexpr int32_t kCacheCapacity = 0x400000;

  EffectVideoMedia();
  virtual ~EffectVideoMedia();
  EffectVideoMedia(const EffectVideoMedia&) = delete;
  EffectVideoMedia& operator=(const EffectVideoMedia&) = delete;

  // Opens the clip (closing first). Mode 0 or 2 selects the best video
  // stream, which mode 0 requires. 0, the file reader's error, or
  // qor::kErrFailed.
  virtual int32_t Open(const char* path, int32_t mode);
  virtual int32_t Close();
  // The next packet of the selected stream (kind 0 only), kept in the
  // packet pool; null at the end.
  virtual AVPacket* ReadPacket(int32_t kind);
  // Backward seek to a time in ms; 0 or qor::kErrFailed.
  virtual int32_t Seek(int64_t ms);
  // Backward seek to a stream time in ticks (tried twice); the packet pool
  // is emptied, the end flag and key cursor reset whatever the result. 0 or
  // qor::kErrFailed.
  virtual int32_t SeekTimestamp(int64_t ticks);
  // The packet of the next key index entry at or after ms (the first for
  // ms < 0 or 0), its times in ms; null when none is left.
  virtual AVPacket* ReadKeyFrame(int64_t ms);
  virtual int32_t GetFrameCount();
  virtual AVFrame* DecodeKeyFrame(int64_t ms);
  // A frame of the frame cache; null when the index is outside the cache
  // or the entry is not there (it never waits).
  virtual AVFrame* GetCachedFrame(int32_t index);
  virtual AVFrame* DecodePacket(AVPacket* packet);
  // The next frame: packets are read and decoded until one comes out; at
  // the end the decoder's buffered frames, one per call, then null.
  virtual AVFrame* DecodeNext();
  // The first frame after a backward seek to `ticks`; null (logged) outside
  // [0, duration].
  virtual AVFrame* DecodeAt(int64_t ticks);
  virtual int32_t FreeFrames(std::vector<AVFrame*>& frames);
  virtual void ClearPackets();
  virtual void FreePackets(CObjectList<AVPacket>& list);
  virtual void ResetState();

  int64_t GetDuration() const { return m_duration; }
  // Ticks per frame; 0 without a positive frame rate.
  int64_t GetFrameDuration() const { return m_frameDuration; }
  // Average frame rate; 0 without a stream or with a 0 denominator.
  float GetFrameRate() const;
  int32_t GetWidth() const;
  int32_t GetHeight() const;
  AVRational GetTimeBase() const;
  // True when both stream times follow the same key entry of the stream's
  // index, so that decoding on from one reaches the other with the frames
  // a seek would give.
  bool SameKeyRange(int64_t a, int64_t b) const;
  int64_t GetFileSize() const { return m_fileSize; }
  int32_t GetCachedBytes() const { return m_cached; }
  int64_t GetReadPos() const { return m_readPos; }

  // The I/O callbacks (public for the tests that drive them directly).
  int32_t ReadData(uint8_t* buffer, int32_t size);
  int32_t WriteData(const uint8_t* buffer, int32_t size);
  int64_t SeekData(int64_t offset, int32_t whence);

 protected:
  int32_t OpenClip(const char* path, int32_t mode);
  int64_t CalcFrameDuration() const;
  AVPacket* GetPacket(int32_t kind);

  std::string m_path;
  bool m_eos = false;
  int32_t m_mode = 0;
  int64_t m_frameDuration = 0;
  int64_t m_duration = 0;
  int64_t m_fileSize = 0;
  AVFormatContext* m_fmt = nullptr;
  EffectVideoDec m_dec;
  std::vector<AVFrame*> m_frameCache;
  int32_t m_streamIndex = -1;
  AVStream* m_stream = nullptr;
  AVCodecContext* m_streamCtx = nullptr;  // the stream's parameters, for the decoder
  int32_t m_keyCursor = 0;
  CObjectList<AVPacket> m_packets;
  AVIOContext* m_io = nullptr;
  int32_t m_ioBufferSize = kIoBufferSize;
  int64_t m_readPos = 0;
  std::unique_ptr<CFileIO> m_file;
  std::vector<uint8_t> m_cache;
  int32_t m_cacheCapacity = kCacheCapacity;
  int32_t m_cached = 0;
};

}  // namespace qor_effect
