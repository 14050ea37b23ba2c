#include "render/OpenGLObject.h"

#include <map>
#include <mutex>

#include "core/BaseLog.h"
#include "render/ImageLoader.h"

// ---- CTexturePool -----------------------------------------------------------------

CTexturePool::CTexturePool(int32_t maxLevel) : m_nMaxLevel(maxLevel) {}

CTexturePool::~CTexturePool() {
  for (qorTextureItem* item : m_free) {
    glDeleteTextures(1, &item->texture);
    delete item;
  }
  m_free.clear();
}

GLenum CTexturePool::FormatOf(int32_t format) {
  switch (format) {
    case 1:
      return GL_RED;
    case 2:
      return GL_RG;
    case 3:
      return GL_RGB;
    default:
      return GL_RGBA;
  }
}

qorTextureItem* CTexturePool::Acquire(int32_t width, int32_t height, int32_t format, GLint filter) {
  const GLenum glFormat = FormatOf(format);
  qorTextureItem* item = nullptr;
  if (m_free.empty()) {
    ++m_nCount;
    if (m_nCount > m_nMaxLevel)
      QLOG_INFO("alloc count %d > max level:%d, width:%d,height:%d", m_nCount, m_nMaxLevel, width, height);
    item = new qorTextureItem;
    glGenTextures(1, &item->texture);
    glBindTexture(GL_TEXTURE_2D, item->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  } else {
    // First in, first out: the texture released longest ago.
    item = m_free.front();
    m_free.pop_front();
    glBindTexture(GL_TEXTURE_2D, item->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  }
  glTexImage2D(GL_TEXTURE_2D, 0, (GLint)glFormat, width, height, 0, glFormat, GL_UNSIGNED_BYTE, nullptr);
  item->width = width;
  item->height = height;
  item->format = format;
  glBindTexture(GL_TEXTURE_2D, 0);
  return item;
}

void CTexturePool::Release(qorTextureItem* item) {
  if (!item) return;
  if (item->texture == 0) {
    delete item;
    return;
  }
  m_free.push_back(item);
}

// ---- CTextureItemWrapper ----------------------------------------------------------

CTextureItemWrapper::~CTextureItemWrapper() {
  if (!m_pItem) return;
  if (m_pPool) {
    m_pPool->Release(m_pItem);
  } else {
    glDeleteTextures(1, &m_pItem->texture);
    delete m_pItem;
  }
}

// ---- Registry ---------------------------------------------------------------------

namespace {

struct RegistryEntry {
  int32_t uses = 0;
  std::unique_ptr<CTexturePool> pool;
};

struct Registry {
  std::mutex mu;
  std::map<void*, RegistryEntry> entries;
};

// Made on first use and never destroyed: a pool still registered when the
// process ends is dropped with the process, without GL calls after the
// contexts are gone.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

COpenGLObject::COpenGLObject(void* ownerKey) : m_pOwnerKey(ownerKey) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  RegistryEntry& e = r.entries[ownerKey];
  if (e.uses++ == 0) e.pool.reset(new CTexturePool(kPoolMaxLevel));
}

COpenGLObject::~COpenGLObject() {
  std::unique_ptr<CTexturePool> gone;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.entries.find(m_pOwnerKey);
    if (it == r.entries.end()) return;
    if (--it->second.uses > 0) return;
    gone = std::move(it->second.pool);
    r.entries.erase(it);
  }
  // The pool's queued textures are deleted here, on this object's thread,
  // and so are the frame loader's textures of this owner: a later owner at
  // the same address must not meet names of a context that may be gone.
  gone.reset();
  ImageLoader::OwnerGone(m_pOwnerKey);
}

std::shared_ptr<CTextureItemWrapper> COpenGLObject::AcquireTexture(void* ownerKey, int32_t width, int32_t height,
                                                                   int32_t format, GLint filter) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.entries.find(ownerKey);
  if (it == r.entries.end() || !it->second.pool) {
    QLOG_INFO("[warn info], no such texture pool");
    return std::shared_ptr<CTextureItemWrapper>();
  }
  CTexturePool* pool = it->second.pool.get();
  return std::make_shared<CTextureItemWrapper>(pool->Acquire(width, height, format, filter), pool);
}
