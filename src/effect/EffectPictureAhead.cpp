/*
 * Decodes the sequence's files on worker threads into a window of jobs kept in m_jobs by index,
 * with all shared state under m_mutex. Take trims or restarts the window, tops it up with Fill,
 * wakes the workers through m_work and waits on m_done for its job. Each worker claims the lowest
 * unstarted job, decodes without the lock into a picture from the free list, then hands it over
 * and signals m_done. Pictures of dropped jobs go back to the free list, which holds at most
 * m_depth of them.
 */
#include "effect/EffectPictureAhead.h"

#include <algorithm>
#include <new>
#include <utility>

#include "effect/EffectVectorTextures2.h"

namespace qor_effect {

uint8_t* EffectDecodedPicture::Reserve(size_t bytes) {
  // The buffer is replaced only when it is too small or absent; if the allocation fails, capacity
  // becomes 0 and null is returned.
  if (capacity < bytes || !pixels) {
    // Left uninitialised: the decoder writes every byte.
    pixels.reset(new (std::nothrow) uint8_t[bytes]);
    capacity = pixels ? bytes : 0;
  }
  return pixels.get();
}

EffectPictureAhead::EffectPictureAhead(std::vector<std::string> paths, int32_t workers, int32_t depth)
    : m_paths(std::move(paths)), m_depth(std::max(depth, std::max(workers, 1) + 1)) {
  const int32_t n = std::max(workers, 1);
  for (int32_t i = 0; i < n; ++i) m_threads.emplace_back([this] { Work(); });
}

EffectPictureAhead::~EffectPictureAhead() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_work.notify_all();
  for (std::thread& t : m_threads) t.join();
}

int32_t EffectPictureAhead::DefaultWorkers() {
  const int32_t cores = (int32_t)std::thread::hardware_concurrency();
  // For example, 4 cores give 3 workers and 16 give 7; a count of 0 (unknown) or 1 gives 1.
  return std::min(7, std::max(1, cores - 1));
}

int32_t EffectPictureAhead::GetDecoded() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_decoded;
}

std::unique_ptr<EffectDecodedPicture> EffectPictureAhead::NewPicture() {
  // Called with m_mutex held; with nothing free, a new empty picture is made and its buffer is
  // allocated later by Reserve.
  if (m_free.empty()) return std::unique_ptr<EffectDecodedPicture>(new EffectDecodedPicture);
  std::unique_ptr<EffectDecodedPicture> p = std::move(m_free.back());
  m_free.pop_back();
  return p;
}

void EffectPictureAhead::Recycle(std::unique_ptr<EffectDecodedPicture> picture) {
  if (!picture) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Enough buffers for a full window; more would only hold memory.
  if ((int32_t)m_free.size() < m_depth) m_free.push_back(std::move(picture));
}

void EffectPictureAhead::Fill() {
  const int32_t count = (int32_t)m_paths.size();
  // For example, with depth 4, m_next 10 and jobs 10 and 11 queued, this queues 12 and 13, and
  // m_next becomes 14; it stops early at the end of the paths.
  while ((int32_t)m_jobs.size() < m_depth && m_next < count) {
    auto job = std::make_shared<Job>();
    job->index = m_next;
    m_jobs.emplace(m_next, std::move(job));
    ++m_next;
  }
}

std::unique_ptr<EffectDecodedPicture> EffectPictureAhead::Take(int32_t index) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto it = m_jobs.find(index);
  if (it == m_jobs.end()) {
    // Outside the window: a new one starts at index. Pictures being decoded
    // are recycled by their workers when they finish.
    for (auto& j : m_jobs) j.second->dropped = true;
    m_jobs.clear();
    m_next = index;
  } else {
    // Inside: the pictures before index are no longer wanted.
    for (auto j = m_jobs.begin(); j != it;) {
      j->second->dropped = true;
      j = m_jobs.erase(j);
    }
  }
  Fill();
  m_work.notify_all();
  // After Fill the job of any index in [0, count) is present; at() throws std::out_of_range for
  // any other index.
  std::shared_ptr<Job> job = m_jobs.at(index);
  m_done.wait(lock, [&] { return job->done; });
  // Removing the taken job frees a slot, so the second Fill queues one more index past the window.
  m_jobs.erase(index);
  Fill();
  m_work.notify_all();
  return std::move(job->picture);
}

void EffectPictureAhead::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    std::shared_ptr<Job> job;
    m_work.wait(lock, [&] {
      if (m_stop) return true;
      // The lowest index no worker has started, so pictures come in order.
      for (auto& j : m_jobs)
        if (!j.second->started) {
          job = j.second;
          return true;
        }
      return false;
    });
    if (m_stop) return;
    job->started = true;
    std::unique_ptr<EffectDecodedPicture> picture = NewPicture();
    const std::string& path = m_paths[(size_t)job->index];
    // m_paths is const, so the path reference stays valid while the lock is released for the
    // decode.
    lock.unlock();
    picture->index = job->index;
    EffectVectorTextures2::DecodeFile(path, *picture);
    lock.lock();
    ++m_decoded;
    // A dropped job has already left m_jobs; its shared_ptr keeps it alive here, and nobody waits
    // for it.
    if (job->dropped) {
      if ((int32_t)m_free.size() < m_depth) m_free.push_back(std::move(picture));
      continue;
    }
    job->picture = std::move(picture);
    job->done = true;
    m_done.notify_all();
  }
}

}  // namespace qor_effect
