// Pooled textures of the render objects, chosen by an owner key.
//
// Every render object of the image and subtitle renderers derives from
// COpenGLObject with the owner key its renderer was created with. The
// process-wide registry gives each key one CTexturePool for as long as at
// least one object with that key lives; objects take their scratch and
// target textures from it through COpenGLObject::AcquireTexture and give them
// back by dropping the returned handle. Objects of different keys never share
// a texture, so a pool only ever holds names of one GL context: all objects
// of one key are created, used and destroyed on the thread where that
// owner's context is current.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <deque>
#include <memory>

// One pooled texture.
struct qorTextureItem {
  GLuint texture = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t format = 0;  // format code of CTexturePool::Acquire
};

class CTexturePool {
 public:
  static const char* LogName() { return "CTexturePool"; }

  explicit CTexturePool(int32_t maxLevel);
  // Deletes the textures still queued. Runs where the pool's last object is
  // destroyed: the owner's thread, with the owner's context current.
  ~CTexturePool();
  CTexturePool(const CTexturePool&) = delete;
  CTexturePool& operator=(const CTexturePool&) = delete;

  // A texture of width x height with the format of `format` (1 GL_RED,
  // 2 GL_RG, 3 GL_RGB, anything else GL_RGBA; unsigned bytes) sampled with
  // `filter`: the oldest released one re-specified, else a new one. A new
  // texture above the maximum level logs an "alloc count" line and is still
  // handed out. Contents are undefined.
  qorTextureItem* Acquire(int32_t width, int32_t height, int32_t format, GLint filter);
  // Queues the texture for reuse; a null record or one without a GL name is
  // dropped.
  void Release(qorTextureItem* item);

  // Number of textures this pool has ever created.
  int32_t GetCount() const { return m_nCount; }
  int32_t GetMaxLevel() const { return m_nMaxLevel; }
  size_t GetQueued() const { return m_free.size(); }

  // GL internal format (and pixel format) of a format code.
  static GLenum FormatOf(int32_t format);

 private:
  int32_t m_nCount = 0;
  int32_t m_nMaxLevel;
  std::deque<qorTextureItem*> m_free;
};

// A handed-out texture. The last reference gives it back to its pool; one
// without a pool deletes it. It must not outlive its pool.
class CTextureItemWrapper {
 public:
  CTextureItemWrapper(qorTextureItem* item, CTexturePool* pool) : m_pItem(item), m_pPool(pool) {}
  ~CTextureItemWrapper();
  CTextureItemWrapper(const CTextureItemWrapper&) = delete;
  CTextureItemWrapper& operator=(const CTextureItemWrapper&) = delete;

  GLuint GetTextureId() const { return m_pItem ? m_pItem->texture : 0; }
  int32_t GetWidth() const { return m_pItem ? m_pItem->width : 0; }
  int32_t GetHeight() const { return m_pItem ? m_pItem->height : 0; }
  const qorTextureItem* GetItem() const { return m_pItem; }

 private:
  qorTextureItem* m_pItem;
  CTexturePool* m_pPool;
};

class COpenGLObject {
 public:
  static const char* LogName() { return "COpenGLObject"; }
  // Maximum level of every pool the registry makes.
  static constexpr int32_t kPoolMaxLevel = 30;

  // Registers the key: a new key gets an entry with a new pool, a known one
  // one more use.
  explicit COpenGLObject(void* ownerKey);
  // One use less; the last one removes the entry and destroys the pool.
  virtual ~COpenGLObject();
  COpenGLObject(const COpenGLObject&) = delete;
  COpenGLObject& operator=(const COpenGLObject&) = delete;

  void* GetOwnerKey() const { return m_pOwnerKey; }

  // A texture from the key's pool; empty (and a "no such texture pool" line)
  // for a key that is not registered.
  static std::shared_ptr<CTextureItemWrapper> AcquireTexture(void* ownerKey, int32_t width, int32_t height,
                                                             int32_t format, GLint filter);

 private:
  void* const m_pOwnerKey;
};
