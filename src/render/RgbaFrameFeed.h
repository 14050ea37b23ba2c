// Decodes the video stream of a media source on a thread of its own and
// converts every frame to RGBA, handing the pictures out in decoding order
// through a few buffers that are used again and again. The frame loader
// uploads one picture into a texture on its GL thread while the feed's
// thread decodes and converts the next ones, so that texture creation (where
// the GL driver takes and clears the memory of every new texture) no longer
// waits for the decoder and the decoder no longer waits for the upload.
//
// The pictures are exactly those of a serial loop over the source: the
// packets go to the decoder in the same order, the decoder is drained the
// same way, and each frame goes through the same converter into an RGBA
// frame with 32-byte aligned rows. A frame the converter refuses is skipped.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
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
  // `buffers` RGBA pictures (at least 2): how far the thread may run ahead.
  explicit RgbaFrameFeed(int32_t buffers = 4);
  // Stops the thread; frees the buffers.
  ~RgbaFrameFeed();
  RgbaFrameFeed(const RgbaFrameFeed&) = delete;
  RgbaFrameFeed& operator=(const RgbaFrameFeed&) = delete;

  // Starts the thread on an open source and a decoder opened on its video
  // stream. The three are the thread's until Stop(): the caller leaves them
  // alone meanwhile. 0; -1 when a feed is already running, an argument is
  // null or no thread can be started (nothing runs then).
  int32_t Start(CQorMediaSrc* src, CQorVideoDec* decoder, CQorResizeCC* converter);
  // The next RGBA picture, waiting for it; null after the last one (or when
  // not started). The picture stays valid until the next call of Next() or
  // Stop(); the one handed out before goes back to the thread.
  const AVFrame* Next();
  // Ends the thread, between two frames when it is not through yet, and
  // waits for it. The source and the decoder are the caller's again, at the
  // point the thread left them. Nothing when not started.
  void Stop();

 private:
  void Run();
  // Hands one decoded frame over converted; false when the feed is stopping.
  bool Put(const AVFrame* frame);

  CQorMediaSrc* m_pSrc = nullptr;
  CQorVideoDec* m_pDecoder = nullptr;
  CQorResizeCC* m_pConverter = nullptr;
  std::vector<AVFrame*> m_buffers;  // owned; RGBA at the size of the last frame put in
  std::thread m_thread;

  std::mutex m_mutex;
  std::condition_variable m_freed;   // a buffer went back, or stop
  std::condition_variable m_filled;  // a picture is ready, or the thread is through
  std::deque<AVFrame*> m_free;
  std::deque<AVFrame*> m_ready;
  AVFrame* m_pOut = nullptr;  // handed out by Next()
  bool m_bStop = false;
  bool m_bDone = false;
};
