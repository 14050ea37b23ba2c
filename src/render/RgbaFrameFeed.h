// Decodes the video stream of a media source and converts every frame to
// RGBA on threads of its own, handing the pictures out in decoding order.
// The frame loader uploads one picture into a texture on its GL thread while
// the feed decodes and converts the next ones.
//
// One thread feeds the decoder (which runs its own frame threads) and a few
// converter threads turn the decoded frames into RGBA, each frame on one of
// them. The memory of every RGBA picture is taken on the caller's thread and
// freed there when the caller asks for the next picture, after the texture of
// the picture is made: the GL driver then takes the memory of its next texture
// (same size) from the block just freed, which a converter thread has already
// written and so faulted in. Without this, every new texture costs the GL
// thread the kernel's page faults and clearing of about 3.6 MB of new memory
// (a 720p frame), most of its time; with it those faults are taken on the
// converter threads, in parallel with decoding, and in one call per block.
//
// The pictures are exactly those of a serial loop over the source: the
// packets go to the decoder in the same order, the decoder is drained the
// same way, and each frame goes through a CQorResizeCC into RGBA with rows
// padded to 32 bytes as av_frame_get_buffer(frame, 32) pads them. A frame
// the converter refuses is skipped.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

class CQorMediaSrc;
class CQorResizeCC;
class CQorVideoDec;

class RgbaFrameFeed {
 public:
  // `converters` threads (at least 1) and `ahead` pictures (at least 2): how
  // many frames may be decoded or converted but not yet taken.
  explicit RgbaFrameFeed(int32_t converters = 3, int32_t ahead = 8);
  // Stops the threads.
  ~RgbaFrameFeed();
  RgbaFrameFeed(const RgbaFrameFeed&) = delete;
  RgbaFrameFeed& operator=(const RgbaFrameFeed&) = delete;

  // Starts the threads on an open source and a decoder opened on its video
  // stream. The two are the feed's until Stop(): the caller leaves them alone
  // meanwhile. 0; -1 when a feed is already running, an argument is null or
  // the threads cannot be started (nothing runs then).
  int32_t Start(CQorMediaSrc* src, CQorVideoDec* decoder);
  // The next RGBA picture, waiting for it; null after the last one (or when
  // not started). The picture stays valid until the next call of Next() or
  // Stop(); the one handed out before goes back to the feed.
  const AVFrame* Next();
  // Ends the threads, between two frames when the video is not through yet,
  // and waits for them. The source and the decoder are the caller's again,
  // at the point the feed left them. Nothing when not started.
  void Stop();

  // RGBA row length in bytes of a picture `width` pixels wide, as
  // av_frame_get_buffer(frame, 32) makes it.
  static int32_t RowBytes(int32_t width);

 private:
  enum class State { kEmpty, kDecoded, kReady, kFailed, kOut };
  struct Picture {
    State state = State::kEmpty;
    int64_t seq = -1;
    AVFrame* decoded = nullptr;  // a reference to the decoder's frame
    AVFrame* rgba = nullptr;     // header only; the pixels are `mem`
    uint8_t* mem = nullptr;
    size_t cap = 0;
  };

  void Decode();
  void Convert(CQorResizeCC* converter);
  // Queues one decoded frame for conversion; false when the feed is stopping.
  bool Put(const AVFrame* frame);
  // Gives a picture new memory for a frame of the size given, taken on this
  // thread, and frees the old after. The caller holds the lock.
  void Renew(Picture* p, int32_t width, int32_t height);
  static size_t Capacity(int32_t width, int32_t height);
  // An empty queue and counts, the flags down.
  void ResetQueue();

  CQorMediaSrc* m_pSrc = nullptr;
  CQorVideoDec* m_pDecoder = nullptr;
  std::vector<std::unique_ptr<CQorResizeCC>> m_converters;
  std::vector<Picture> m_pictures;
  std::thread m_decodeThread;
  std::vector<std::thread> m_convertThreads;

  std::mutex m_mutex;
  std::condition_variable m_changed;  // any state change, or stop
  std::deque<Picture*> m_todo;        // decoded, to convert
  Picture* m_pOut = nullptr;          // handed out by Next()
  int64_t m_nQueued = 0;              // frames queued so far
  int64_t m_nNext = 0;                // sequence number Next() hands out next
  bool m_bStop = false;
  bool m_bDecoded = false;  // the decode thread is through
};
