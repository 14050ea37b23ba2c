#include "render/RgbaFrameFeed.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "render/QorMediaSrc.h"
#include "render/QorResizeCC.h"
#include "render/QorVideoDec.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/pixfmt.h>
}

RgbaFrameFeed::RgbaFrameFeed(int32_t converters, int32_t ahead) {
  for (int32_t i = 0; i < (converters < 1 ? 1 : converters); ++i)
    m_converters.push_back(std::make_unique<CQorResizeCC>());
  m_pictures.resize(ahead < 2 ? 2 : ahead);
  for (Picture& p : m_pictures) {
    p.decoded = av_frame_alloc();
    p.rgba = av_frame_alloc();
  }
}

RgbaFrameFeed::~RgbaFrameFeed() {
  Stop();
  for (Picture& p : m_pictures) {
    av_frame_free(&p.decoded);
    av_frame_free(&p.rgba);
    std::free(p.mem);
  }
}

namespace {

// Faults in the whole pages of a block at once, which costs the kernel less
// than a fault at the first write to each page. A block whose last page is
// in memory already is taken for memory used before (freed blocks are used
// again whole, new ones come from the end of the heap) and left alone, as
// going over pages in place costs time too. A kernel without
// MADV_POPULATE_WRITE faults the pages in at the writes.
void Populate(uint8_t* mem, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t first = ((uintptr_t)mem + page - 1) & ~(page - 1);
  const uintptr_t end = ((uintptr_t)mem + bytes) & ~(page - 1);
  if (end <= first) return;
  unsigned char in = 0;
  if (mincore(reinterpret_cast<void*>(end - page), page, &in) == 0 && (in & 1)) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)mem;
  (void)bytes;
#endif
}

}  // namespace

int32_t RgbaFrameFeed::RowBytes(int32_t width) {
  // av_frame_get_buffer's rule: the narrowest width padded to 1, 2, 4 ...
  // pixels whose row is a multiple of 32 bytes.
  int lines[4] = {0, 0, 0, 0};
  for (int a = 1; a <= 32; a += a) {
    if (av_image_fill_linesizes(lines, AV_PIX_FMT_RGBA, FFALIGN(width, a)) < 0) return -1;
    if (!(lines[0] & 31)) break;
  }
  return FFALIGN(lines[0], 32);
}

size_t RgbaFrameFeed::Capacity(int32_t width, int32_t height) {
  // The picture, and room for what the GL driver adds to a texture of that
  // size (rows and height rounded up to its block size, its alignment) so
  // that the texture fits in the freed block.
  const int32_t row = RowBytes(width);
  if (row <= 0 || height <= 0) return 0;
  return (size_t)row * (size_t)(height + 4) + 65536;
}

void RgbaFrameFeed::Renew(Picture* p, int32_t width, int32_t height) {
  const size_t cap = Capacity(width, height);
  void* mem = nullptr;
  if (cap == 0 || posix_memalign(&mem, 64, cap) != 0) return;  // the old memory stays
  // Taken before the old block goes, so that this block does not take the
  // old one's place: the old one is left for the next texture.
  std::free(p->mem);
  p->mem = static_cast<uint8_t*>(mem);
  p->cap = cap;
}

int32_t RgbaFrameFeed::Start(CQorMediaSrc* src, CQorVideoDec* decoder) {
  if (m_decodeThread.joinable() || !src || !decoder) return -1;
  for (const Picture& p : m_pictures)
    if (!p.decoded || !p.rgba) return -1;
  const AVCodecContext* ctx = decoder->GetContext();
  for (Picture& p : m_pictures) {
    p.state = State::kEmpty;
    p.seq = -1;
    if (ctx && ctx->width > 0 && ctx->height > 0) Renew(&p, ctx->width, ctx->height);
  }
  m_pSrc = src;
  m_pDecoder = decoder;
  ResetQueue();
  try {
    for (auto& c : m_converters) {
      m_convertThreads.emplace_back(&RgbaFrameFeed::Convert, this, c.get());
      pthread_setname_np(m_convertThreads.back().native_handle(), "velmo-rgba");
    }
    m_decodeThread = std::thread(&RgbaFrameFeed::Decode, this);
    pthread_setname_np(m_decodeThread.native_handle(), "velmo-frames");
  } catch (const std::exception&) {
    // No thread, or no room to keep one: what started ends again.
    Stop();
    return -1;
  }
  return 0;
}

const AVFrame* RgbaFrameFeed::Next() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_pOut) {
    // Its texture is made: its memory goes now, for the next texture.
    Renew(m_pOut, m_pOut->rgba->width, m_pOut->rgba->height);
    m_pOut->state = State::kEmpty;
    m_pOut->seq = -1;
    m_pOut = nullptr;
    m_changed.notify_all();
  }
  if (!m_decodeThread.joinable()) return nullptr;
  for (;;) {
    Picture* next = nullptr;
    for (Picture& p : m_pictures)
      if (p.seq == m_nNext && (p.state == State::kReady || p.state == State::kFailed)) next = &p;
    if (next) {
      ++m_nNext;
      if (next->state == State::kFailed) {
        next->state = State::kEmpty;
        next->seq = -1;
        m_changed.notify_all();
        continue;
      }
      next->state = State::kOut;
      m_pOut = next;
      return next->rgba;
    }
    if (m_bDecoded && m_nNext == m_nQueued) return nullptr;
    m_changed.wait(lock);
  }
}

void RgbaFrameFeed::Stop() {
  if (!m_decodeThread.joinable() && m_convertThreads.empty()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
  }
  m_changed.notify_all();
  if (m_decodeThread.joinable()) m_decodeThread.join();
  for (std::thread& t : m_convertThreads) t.join();
  m_convertThreads.clear();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Picture& p : m_pictures) {
    av_frame_unref(p.decoded);
    std::free(p.mem);
    p.mem = nullptr;
    p.cap = 0;
    p.state = State::kEmpty;
    p.seq = -1;
  }
  ResetQueue();
  m_pSrc = nullptr;
  m_pDecoder = nullptr;
}

void RgbaFrameFeed::ResetQueue() {
  m_todo.clear();
  m_pOut = nullptr;
  m_nQueued = 0;
  m_nNext = 0;
  m_bStop = false;
  m_bDecoded = false;
}

bool RgbaFrameFeed::Put(const AVFrame* frame) {
  std::unique_lock<std::mutex> lock(m_mutex);
  Picture* p = nullptr;
  m_changed.wait(lock, [&] {
    if (m_bStop) return true;
    for (Picture& q : m_pictures)
      if (q.state == State::kEmpty) {
        p = &q;
        return true;
      }
    return false;
  });
  if (m_bStop) return false;
  if (av_frame_ref(p->decoded, frame) < 0) return true;  // skipped, as a frame the converter refuses
  p->state = State::kDecoded;
  p->seq = m_nQueued++;
  m_todo.push_back(p);
  m_changed.notify_all();
  return true;
}

void RgbaFrameFeed::Decode() {
  // The loop of a serial load: one receive per packet sent, then the drain.
  bool go = true;
  while (go) {
    AVPacket* pkt = m_pSrc->ReadPacket(0);
    if (!pkt) break;
    if (AVFrame* f = m_pDecoder->Decode(pkt)) {
      go = Put(f);
    } else {
      std::lock_guard<std::mutex> lock(m_mutex);
      go = !m_bStop;
    }
  }
  while (go) {
    AVFrame* f = m_pDecoder->Decode(nullptr);
    if (!f) break;
    go = Put(f);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDecoded = true;
  }
  m_changed.notify_all();
}

void RgbaFrameFeed::Convert(CQorResizeCC* converter) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_bStop || !m_todo.empty() || m_bDecoded; });
    if (m_bStop || m_todo.empty()) return;
    Picture* p = m_todo.front();
    m_todo.pop_front();
    lock.unlock();
    // The picture is this thread's until its state changes.
    const AVFrame* in = p->decoded;
    const int32_t row = RowBytes(in->width);
    const size_t need = row > 0 && in->height > 0 ? (size_t)row * (size_t)in->height : 0;
    if (need > p->cap) {
      // Another size than the memory was taken for: memory of this thread.
      std::free(p->mem);
      p->mem = nullptr;
      p->cap = 0;
      const size_t cap = Capacity(in->width, in->height);
      void* mem = nullptr;
      if (cap && posix_memalign(&mem, 64, cap) == 0) {
        p->mem = static_cast<uint8_t*>(mem);
        p->cap = cap;
      }
    }
    bool ok = false;
    if (need && p->mem) {
      Populate(p->mem, p->cap);
      AVFrame* out = p->rgba;
      out->format = AV_PIX_FMT_RGBA;
      out->width = in->width;
      out->height = in->height;
      out->data[0] = p->mem;
      out->linesize[0] = row;
      ok = converter->Convert(in, out) == 0;
    }
    av_frame_unref(p->decoded);
    lock.lock();
    p->state = ok ? State::kReady : State::kFailed;
    m_changed.notify_all();
  }
}
