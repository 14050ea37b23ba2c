// Decodes the pictures of a numbered sequence ahead of the one asked for, on
// worker threads, so that a sequence played in order finds each picture
// decoded when it is asked for. Pictures are handed out in the order asked,
// whatever order the workers finish in.
//
// The read-ahead is a window of indices after the last one taken: a request
// inside it takes its picture (waiting for it when it is still being
// decoded) and moves the window on; any other request starts a new window
// there, and the pictures of the old one that no worker has started are
// dropped. At most `depth` pictures are kept decoded or queued, so the
// memory held stays bounded. The destructor stops the workers and joins them
// (a picture being decoded is finished first).
//
// Owned and called by one thread (the material's GL thread); it makes no GL
// call.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qor_effect {

// A picture file decoded to 8-bit RGBA, rows of width * 4 bytes, top row
// first; or what went wrong.
struct EffectDecodedPicture {
  int32_t index = -1;
  std::unique_ptr<uint8_t[]> pixels;  // reused from picture to picture
  size_t capacity = 0;                // bytes at pixels
  int32_t width = 0;
  int32_t height = 0;
  // Which decoder the file's extension chose.
  enum Kind : uint8_t { kOther, kPng, kJpeg } kind = kOther;
  bool ok = false;  // a picture was decoded
  // Lines the decoder would have logged, for the taker to log in order.
  std::vector<std::string> log;
  const uint8_t* Data() const { return pixels.get(); }
  // At least `bytes` at pixels, keeping the buffer when it is large enough.
  uint8_t* Reserve(size_t bytes);
};

class EffectPictureAhead {
 public:
  static const char* LogName() { return "EffectPictureAhead"; }

  // `workers` threads (at least one) and at most `depth` pictures decoded or
  // queued (at least workers + 1).
  EffectPictureAhead(std::vector<std::string> paths, int32_t workers, int32_t depth);
  ~EffectPictureAhead();
  EffectPictureAhead(const EffectPictureAhead&) = delete;
  EffectPictureAhead& operator=(const EffectPictureAhead&) = delete;

  // The picture of `index` (inside [0, count)), decoded or failed; the
  // read-ahead then goes on from index + 1. Give it back with Recycle.
  std::unique_ptr<EffectDecodedPicture> Take(int32_t index);
  // Keeps the picture's buffer for a later decode.
  void Recycle(std::unique_ptr<EffectDecodedPicture> picture);

  // Worker threads for this machine: one less than its cores, 1 .. 7.
  static int32_t DefaultWorkers();

  // Pictures decoded so far by the workers, taken or not (for tests).
  int32_t GetDecoded() const;

 private:
  struct Job {
    int32_t index = -1;
    bool started = false;
    bool done = false;
    bool dropped = false;  // no longer wanted; its worker recycles the result
    std::unique_ptr<EffectDecodedPicture> picture;
  };

  void Work();
  // Queues indices from m_next up to the depth; needs m_mutex.
  void Fill();
  std::unique_ptr<EffectDecodedPicture> NewPicture();  // needs m_mutex

  const std::vector<std::string> m_paths;
  const int32_t m_depth;
  mutable std::mutex m_mutex;
  std::condition_variable m_work;                  // a job is queued, or stop
  std::condition_variable m_done;                  // a job is done
  std::map<int32_t, std::shared_ptr<Job>> m_jobs;  // the window, by index
  int32_t m_next = 0;                              // the next index to queue
  std::vector<std::unique_ptr<EffectDecodedPicture>> m_free;
  int32_t m_decoded = 0;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

}  // namespace qor_effect
