/*
 * Pools GL textures for reuse and keeps process-wide caches of built programs and opened texture
 * sources in one leaked state object. EffectPooledTexture hands its item back to the pool while
 * the pool still exists and deletes the texture itself otherwise. AddRef and Release count users,
 * and the last Release empties every cache through Clear. GetFrameIndex maps a time to a frame
 * index by frame rate and loop mode.
 */
#include "effect/EffectResource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/BaseLog.h"
#include "effect/EffectTools.h"
#include "effect/EffectVectorTextures2.h"

namespace qor_effect {

EffectTexturePool::EffectTexturePool(int32_t maxLevel) : m_maxLevel(maxLevel) {}

EffectTexturePool::~EffectTexturePool() {
  for (EffectTextureItem* item : m_free) {
    if (item->texture) glDeleteTextures(1, &item->texture);
    delete item;
  }
}

// The free list is first in, first out. m_created counts every texture made; passing m_maxLevel is
// only logged and does not refuse the request.
EffectTextureItem* EffectTexturePool::Acquire(int32_t width, int32_t height, int32_t filter) {
  if (m_free.empty()) {
    ++m_created;
    if (m_created > m_maxLevel)
      QLOG_INFO("alloc count %d > max level:%d, width:%d,height:%d", m_created, m_maxLevel, width, height);
    EffectTextureItem* item = new EffectTextureItem;
    glGenTextures(1, &item->texture);
    glBindTexture(GL_TEXTURE_2D, item->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    item->width = width;
    item->height = height;
    glBindTexture(GL_TEXTURE_2D, 0);
    return item;
  }
  EffectTextureItem* item = m_free.front();
  m_free.pop_front();
  // A reused item of the same size keeps the filter it was given before; wrap modes are set only
  // when a texture is made.
  if (item->width != width || item->height != height) {
    glBindTexture(GL_TEXTURE_2D, item->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    item->width = width;
    item->height = height;
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  return item;
}

void EffectTexturePool::Release(EffectTextureItem* item) {
  if (item) m_free.push_back(item);
}

EffectPooledTexture& EffectPooledTexture::operator=(EffectPooledTexture&& o) noexcept {
  if (this != &o) {
    // The texture held before is given back (or deleted) before taking over o's item, and o is
    // left empty so it releases nothing.
    Reset();
    m_item = o.m_item;
    m_pool = std::move(o.m_pool);
    o.m_item = nullptr;
  }
  return *this;
}

void EffectPooledTexture::Reset() {
  if (!m_item) return;
  // The pool is held weakly; once Clear and every other owner have dropped it, the texture is
  // deleted here instead.
  if (std::shared_ptr<EffectTexturePool> pool = m_pool.lock()) {
    pool->Release(m_item);
  } else {
    if (m_item->texture) glDeleteTextures(1, &m_item->texture);
    delete m_item;
  }
  m_item = nullptr;
  m_pool.reset();
}

namespace {

// Process-wide state. Made on first use and never destroyed, so that no GL
// call runs from a static destructor at exit.
struct ResourceState {
  std::mutex cacheMutex;  // programs, sources and the pool
  std::unordered_map<std::string, std::shared_ptr<CShaderImp>> programs;
  std::unordered_map<std::string, std::shared_ptr<EffectTextureSource>> sources;
  std::mutex countMutex;
  int32_t liveCount = 0;
  std::shared_ptr<EffectTexturePool> pool;
};

ResourceState& State() {
  // Allocated and never freed, so that no destructor runs at exit.
  static ResourceState* s = new ResourceState;
  return *s;
}

constexpr int32_t kPoolMaxLevel = 30;

}  // namespace

EffectPooledTexture AcquireTexture(int32_t width, int32_t height, int32_t filter) {
  ResourceState& s = State();
  std::shared_ptr<EffectTexturePool> pool;
  {
    std::lock_guard<std::mutex> lock(s.cacheMutex);
    if (!s.pool) s.pool = std::make_shared<EffectTexturePool>(kPoolMaxLevel);
    pool = s.pool;
  }
  return EffectPooledTexture(pool->Acquire(width, height, filter), pool);
}

int32_t PoolCreatedCount() {
  ResourceState& s = State();
  std::lock_guard<std::mutex> lock(s.cacheMutex);
  return s.pool ? s.pool->GetCreatedCount() : 0;
}

int32_t GetLoopMode(const char* name) {
  if (!name) return 0;
  const std::string n = name;
  if (n == "repeatLastFrame") return 1;
  if (n == "repeat") return 2;
  return 0;
}

int32_t GetFrameIndex(int32_t frameRate, int32_t timeMs, int32_t last, int32_t loopMode) {
  // A zero frame count or rate always gives frame 0.
  if (last == 0 || frameRate == 0) return 0;
  // The quotient is formed in float as the rule says; the rounding and the
  // loop arithmetic run in 64 bits so that any rate and time stay defined.
  const float q = (float)timeMs / (1000.0f / (float)frameRate);
  if (!std::isfinite(q)) return 0;
  const double r = std::round((double)q);
  // Negative times give negative indices, clamped at INT32_MIN.
  if (r <= (double)last) return r < (double)INT32_MIN ? INT32_MIN : (int32_t)r;
  if (loopMode == 0) return 0;
  if (loopMode == 1) return last;
  // Beyond 2^62 the exact index no longer matters; the period does.
  const int64_t n = r < 4.6e18 ? (int64_t)r : (int64_t)4.6e18;
  return (int32_t)(n % (int64_t)last);
}

bool IsMp4Path(const std::string& path) {
  // The extension may appear anywhere in the path, in lower or upper case only.
  return path.find(".mp4") != std::string::npos || path.find(".MP4") != std::string::npos;
}

namespace EffectResourceManager {

std::shared_ptr<CShaderImp> GetProgram(const std::string& name, const std::string& vertex,
                                       const std::string& fragment) {
  ResourceState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.cacheMutex);
    auto it = s.programs.find(name);
    if (it != s.programs.end()) return it->second;
  }
  // Built outside the lock, so two threads may build the same name. emplace keeps whichever was
  // inserted first and returns that one.
  auto program = std::make_shared<CShaderImp>(vertex.c_str(), fragment.c_str(), "", "");
  // A failed build is not cached, so the next call builds again.
  if (program->Build() != 0) {
    QLOG_INFO("[error info], build %s error", name.c_str());
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(s.cacheMutex);
  auto ins = s.programs.emplace(name, program);
  return ins.first->second;
}

std::shared_ptr<EffectTextureSource> GetTextures(const std::string& path, const std::string& name, uint8_t flag,
                                                 int32_t filter) {
  ResourceState& s = State();
  // The key appends the decimal sum of filter and flag, so any two pairs with the same sum share
  // one entry.
  const std::string key = path + std::to_string(filter + flag);
  {
    std::lock_guard<std::mutex> lock(s.cacheMutex);
    auto it = s.sources.find(key);
    if (it != s.sources.end()) return it->second;
  }
  std::shared_ptr<EffectTextureSource> src = CreateTextures(path, name, flag, filter);
  // Only sources that opened are cached; a failure is retried on the next call.
  if (src) {
    std::lock_guard<std::mutex> lock(s.cacheMutex);
    s.sources.emplace(key, src);
  }
  return src;
}

std::shared_ptr<EffectTextureSource> CreateTextures(const std::string& path, const std::string& name, uint8_t flag,
                                                    int32_t filter) {
  std::vector<std::string> files;
  if (EffectTools::IsImageFile(path))
    files.push_back(path);
  else
    EffectTools::ListFiles(path, files);
  if (files.empty()) return nullptr;
  const size_t clips = (size_t)std::count_if(files.begin(), files.end(), IsMp4Path);
  std::shared_ptr<EffectTextureSource> src;
  // A video source is made only when there are one or two files and all of them are mp4. Any other
  // list, including mp4 files mixed with pictures, goes to EffectVectorTextures2.
  if ((files.size() == 1 || files.size() == 2) && clips == files.size())
    src = CreateVideoTextures(files, name, flag != 0, filter);
  else
    src = std::make_shared<EffectVectorTextures2>(files, name, flag != 0, filter);
  if (!src || src->Open() != 0) return nullptr;
  return src;
}

void AddRef() {
  ResourceState& s = State();
  std::lock_guard<std::mutex> lock(s.countMutex);
  ++s.liveCount;
}

void Release() {
  ResourceState& s = State();
  std::lock_guard<std::mutex> lock(s.countMutex);
  --s.liveCount;
  // Clear runs with countMutex held and then takes cacheMutex, always in that order. Setting the
  // count back to 0 keeps an extra Release from driving it negative.
  if (s.liveCount <= 0) {
    Clear();
    s.liveCount = 0;
  }
}

void Clear() {
  ResourceState& s = State();
  // Taken out under the lock, dropped after it: the destructors make GL calls.
  std::unordered_map<std::string, std::shared_ptr<CShaderImp>> programs;
  std::unordered_map<std::string, std::shared_ptr<EffectTextureSource>> sources;
  std::shared_ptr<EffectTexturePool> pool;
  {
    std::lock_guard<std::mutex> lock(s.cacheMutex);
    programs.swap(s.programs);
    sources.swap(s.sources);
    pool.swap(s.pool);
  }
}

int32_t GetLiveCount() {
  ResourceState& s = State();
  std::lock_guard<std::mutex> lock(s.countMutex);
  return s.liveCount;
}

}  // namespace EffectResourceManager

}  // namespace qor_effect
