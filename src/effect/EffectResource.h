// Services the effect renderers share process-wide: a pool of RGBA8 render
// textures taken for one frame, a cache of built programs by name, a cache of
// material texture sources by path, and the count of live effect and
// transition modules. When the last module goes the caches are emptied and
// the pool is dropped.
//
// The pool and caches hold GL names of the engine thread's context: they are
// used, and emptied (Clear), only on that thread.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/ShaderImp.h"

namespace qor_effect {

// One pooled texture; all fields are 0 until it is made.
struct EffectTextureItem {
  GLuint texture = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class EffectTexturePool {
 public:
  static const char* LogName() { return "EffectTexturePool"; }

  explicit EffectTexturePool(int32_t maxLevel);
  // Deletes the textures on the free list (needs the pool's context).
  ~EffectTexturePool();
  EffectTexturePool(const EffectTexturePool&) = delete;
  EffectTexturePool& operator=(const EffectTexturePool&) = delete;

  // The item given back longest ago, re-specified when its size differs
  // (its filter then becomes `filter`); else a new texture. Going over the
  // max level only logs.
  EffectTextureItem* Acquire(int32_t width, int32_t height, int32_t filter);
  // Puts the item at the tail of the free list; null is ignored.
  void Release(EffectTextureItem* item);

  int32_t GetCreatedCount() const { return m_created; }
  int32_t GetFreeCount() const { return (int32_t)m_free.size(); }

 private:
  int32_t m_created = 0;
  int32_t m_maxLevel;
  std::deque<EffectTextureItem*> m_free;
};

// An exclusively owned pooled texture; dropping it gives the texture back to
// its pool, or deletes it when the pool has gone.
class EffectPooledTexture {
 public:
  EffectPooledTexture() = default;
  EffectPooledTexture(EffectTextureItem* item, std::weak_ptr<EffectTexturePool> pool)
      : m_item(item), m_pool(std::move(pool)) {}
  ~EffectPooledTexture() { Reset(); }
  EffectPooledTexture(EffectPooledTexture&& o) noexcept : m_item(o.m_item), m_pool(std::move(o.m_pool)) {
    o.m_item = nullptr;
  }
  EffectPooledTexture& operator=(EffectPooledTexture&& o) noexcept;
  EffectPooledTexture(const EffectPooledTexture&) = delete;
  EffectPooledTexture& operator=(const EffectPooledTexture&) = delete;

  GLuint GetTextureId() const { return m_item ? m_item->texture : 0; }
  int32_t GetWidth() const { return m_item ? m_item->width : 0; }
  int32_t GetHeight() const { return m_item ? m_item->height : 0; }
  // Gives the texture back now.
  void Reset();

 private:
  EffectTextureItem* m_item = nullptr;
  std::weak_ptr<EffectTexturePool> m_pool;
};

// A width x height RGBA8 texture from the process-wide pool (made with max
// level 30 on first use).
EffectPooledTexture AcquireTexture(int32_t width, int32_t height, int32_t filter);
// Textures the process-wide pool has made so far (0 without a pool).
int32_t PoolCreatedCount();

// A material that layers and tracks sample: a picture sequence or a video.
class EffectTextureSource {
 public:
  virtual ~EffectTextureSource() = default;
  // 0 when the source can be used.
  virtual int32_t Open() = 0;
  virtual int32_t GetCount() = 0;
  // Frames per second the source reports; 0 when it has none of its own.
  virtual int32_t GetFrameRate() = 0;
  virtual GLuint GetTexture(int32_t index) = 0;
  virtual int32_t GetWidth(int32_t index) = 0;
  virtual int32_t GetHeight(int32_t index) = 0;
  // Binds GetTexture(index) on GL_TEXTURE0 + unit; nothing outside [0, count).
  virtual void BindTexture(int32_t unit, int32_t index) = 0;
  // Binds texture 0 on the active unit.
  virtual void UnbindTexture() = 0;
  // The frame's own texture, decoded once, whatever the frame count.
  virtual GLuint GetFrameTexture(int32_t index) = 0;
  // The sampler name given at creation (empty for most callers).
  virtual std::string GetName() = 0;
};

// True when the path holds ".mp4" or ".MP4" (plain substring test).
bool IsMp4Path(const std::string& path);

// Loop modes of a material: 0 back to the first frame, 1 hold the last,
// 2 repeat.
int32_t GetLoopMode(const char* name);
// The frame to show at timeMs for a frame rate, the last index and a loop
// mode.
int32_t GetFrameIndex(int32_t frameRate, int32_t timeMs, int32_t last, int32_t loopMode);

// A video material of one clip, or of a colour clip and an alpha clip
// (sorted, the colour clip first); none when it cannot be built.
std::shared_ptr<EffectTextureSource> CreateVideoTextures(const std::vector<std::string>& clips, const std::string& name,
                                                         bool flip, int32_t filter);

namespace EffectResourceManager {

inline const char* LogName() { return "EffectResourceManager"; }

// The cached program of `name`, else one built from the two texts and
// cached; empty (logged, not cached) when the build fails.
std::shared_ptr<CShaderImp> GetProgram(const std::string& name, const std::string& vertex, const std::string& fragment);
// The cached source for path + (filter + flag), else CreateTextures (cached
// when it gives one).
std::shared_ptr<EffectTextureSource> GetTextures(const std::string& path, const std::string& name, uint8_t flag,
                                                 int32_t filter);
// Builds a source without the cache: a picture file or a folder's plain
// files; one clip, or two clips (colour and alpha), make a video source,
// any other list a picture source. None when the list is empty or the
// source does not open.
std::shared_ptr<EffectTextureSource> CreateTextures(const std::string& path, const std::string& name, uint8_t flag,
                                                    int32_t filter);
void AddRef();
// The last Release empties the caches and drops the pool.
void Release();
void Clear();
int32_t GetLiveCount();

}  // namespace EffectResourceManager

}  // namespace qor_effect
