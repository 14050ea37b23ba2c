#include "render/RgbaFrameFeed.h"

#include <pthread.h>

#include <system_error>

#include "render/QorMediaSrc.h"
#include "render/QorResizeCC.h"
#include "render/QorVideoDec.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Gives an RGBA frame the size of `like`, with new buffers when the size
// changes. The rows are 32-byte aligned, as the frame loader always had them.
bool Fit(AVFrame* buf, const AVFrame* like) {
  if (buf->data[0] && buf->width == like->width && buf->height == like->height) return true;
  av_frame_unref(buf);
  buf->format = AV_PIX_FMT_RGBA;
  buf->width = like->width;
  buf->height = like->height;
  if (av_frame_get_buffer(buf, 32) < 0) {
    av_frame_unref(buf);
    return false;
  }
  return true;
}

}  // namespace

RgbaFrameFeed::RgbaFrameFeed(int32_t buffers) {
  for (int32_t i = 0; i < (buffers < 2 ? 2 : buffers); ++i)
    if (AVFrame* f = av_frame_alloc()) m_buffers.push_back(f);
}

RgbaFrameFeed::~RgbaFrameFeed() {
  Stop();
  for (AVFrame*& f : m_buffers) av_frame_free(&f);
}

int32_t RgbaFrameFeed::Start(CQorMediaSrc* src, CQorVideoDec* decoder, CQorResizeCC* converter) {
  if (m_thread.joinable() || !src || !decoder || !converter || m_buffers.empty()) return -1;
  m_pSrc = src;
  m_pDecoder = decoder;
  m_pConverter = converter;
  m_free.assign(m_buffers.begin(), m_buffers.end());
  m_ready.clear();
  m_pOut = nullptr;
  m_bStop = false;
  m_bDone = false;
  try {
    m_thread = std::thread(&RgbaFrameFeed::Run, this);
  } catch (const std::system_error&) {
    return -1;
  }
  pthread_setname_np(m_thread.native_handle(), "velmo-frames");
  return 0;
}

const AVFrame* RgbaFrameFeed::Next() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_pOut) {
    m_free.push_back(m_pOut);
    m_pOut = nullptr;
    m_freed.notify_one();
  }
  if (!m_thread.joinable()) return nullptr;
  m_filled.wait(lock, [this] { return !m_ready.empty() || m_bDone; });
  if (m_ready.empty()) return nullptr;
  m_pOut = m_ready.front();
  m_ready.pop_front();
  return m_pOut;
}

void RgbaFrameFeed::Stop() {
  if (!m_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
  }
  m_freed.notify_all();
  m_thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_free.assign(m_buffers.begin(), m_buffers.end());
  m_ready.clear();
  m_pOut = nullptr;
  m_bStop = false;
  m_bDone = false;
  m_pSrc = nullptr;
  m_pDecoder = nullptr;
  m_pConverter = nullptr;
}

bool RgbaFrameFeed::Put(const AVFrame* frame) {
  AVFrame* buf = nullptr;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_freed.wait(lock, [this] { return m_bStop || !m_free.empty(); });
    if (m_bStop) return false;
    buf = m_free.front();
    m_free.pop_front();
  }
  const bool ok = Fit(buf, frame) && m_pConverter->Convert(frame, buf) == 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    (ok ? m_ready : m_free).push_back(buf);
  }
  if (ok) m_filled.notify_one();
  return true;
}

void RgbaFrameFeed::Run() {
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
    m_bDone = true;
  }
  m_filled.notify_all();
}
