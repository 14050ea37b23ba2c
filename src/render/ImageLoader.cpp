/*
 * Loads picture files or the frames of a video into OpenGL textures and caches each frame list in
 * a map keyed by MakeKey. GetTextures builds the key, takes the mutex and, on a miss, calls Load.
 * Load splits the comma list and hands it to LoadImages (stb_image, one file per texture) or
 * LoadVideo (a media source and the decoder, with either the RgbaFrameFeed threads or
 * UploadFrame's inline conversion). Both paths end in CreateTexture and store an Entry only when
 * at least one frame was made. DropOwner removes an owner's entries and lets their textures go
 * once the lock is released. The loading steps expect the mutex to be held already, as GetTextures
 * does.
 */
#include "render/ImageLoader.h"

#include <atomic>
#include <climits>
#include <cstdio>

#include <stb_image.h>

#include "core/BaseIO.h"
#include "render/QorMediaSrc.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Upper bound on the length of the names text that Load accepts; longer text fails before any
// splitting.
const size_t kMaxNames = 10239;

// Set once by Shared so that OwnerGone can reach the loader without creating it; it stays null if
// Shared never ran.
std::atomic<ImageLoader*> g_shared{nullptr};

// Matches the extension anywhere in the name, not only at its end.
bool IsVideoName(const std::string& name) {
  return name.find(".mp4") != std::string::npos || name.find(".MP4") != std::string::npos;
}

}  // namespace

// Deletes only a texture that was actually made, in whatever GL context is current when the last
// shared_ptr goes.
ImageLoader::BGTexture::~BGTexture() {
  if (texture) glDeleteTextures(1, &texture);
}

// The work frame is allocated once and reused by UploadFrame for every frame of matching size.
ImageLoader::ImageLoader() { m_pWork = av_frame_alloc(); }

// Frees the work frame and closes the decoder; clearing the cache then drops the loader's
// references to every texture.
ImageLoader::~ImageLoader() {
  av_frame_free(&m_pWork);
  m_decoder.Close();
  m_cache.clear();
}

ImageLoader& ImageLoader::Shared() {
  // Function-local static, so it is created once (thread-safe under C++11) and never deleted; the
  // raw pointer is also published to g_shared.
  static ImageLoader* loader = [] {
    ImageLoader* l = new ImageLoader;
    g_shared.store(l);
    return l;
  }();
  return *loader;
}

// Does nothing when Shared has never run, so no loader is created just to drop entries.
void ImageLoader::OwnerGone(void* owner) {
  ImageLoader* l = g_shared.load();
  if (l) l->DropOwner(owner);
}

std::string ImageLoader::MakeKey(const std::string& folder, const std::string& names, const std::string& suffix,
                                 bool noFlip, void* owner) {
  // The tail holds the flip flag as 1 or 0 and the owner pointer in %p form, each after a
  // separator byte. For example, folder "pkg", names "a.png,b.png" and suffix "_s" give
  // "pkg/a.png,b.png_s" followed by that tail.
  char tail[48];
  snprintf(tail, sizeof(tail), "\x1f%d\x1f%p", noFlip ? 1 : 0, owner);
  return folder + "/" + names + suffix + tail;
}

void ImageLoader::DropOwner(void* owner) {
  // Frame lists are moved in here under the lock, so their shared_ptrs are released only when this
  // vector is destroyed at return.
  std::vector<Frames> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_cache.begin(); it != m_cache.end();) {
      if (it->second.owner == owner) {
        gone.push_back(std::move(it->second.frames));
        // erase returns the next iterator, which keeps the walk valid while entries are removed.
        it = m_cache.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The textures are deleted here, outside the lock, on the owner's thread.
}

size_t ImageLoader::GetEntryCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cache.size();
}

const ImageLoader::Frames* ImageLoader::Find(const std::string& key) {
  // The caller must hold m_mutex. The pointer addresses the node's vector, which unordered_map
  // keeps in place across later inserts and rehashes until that entry is erased.
  auto it = m_cache.find(key);
  return it == m_cache.end() ? nullptr : &it->second.frames;
}

const ImageLoader::Frames* ImageLoader::GetTextures(const std::string& folder, const std::string& names,
                                                    const std::string& suffix, bool noFlip, void* owner) {
  // The key is built before locking; lookup and load share one lock, so two threads asking for the
  // same key load it only once.
  const std::string key = MakeKey(folder, names, suffix, noFlip, owner);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (const Frames* f = Find(key)) return f;
  // A failed load stores nothing, so the next call tries again.
  if (Load(key, folder, names, noFlip, owner) != 0) return nullptr;
  return Find(key);
}

int32_t ImageLoader::GetFrameCount(const std::string& folder, const std::string& names, const std::string& suffix,
                                   bool noFlip, void* owner) {
  const Frames* f = GetTextures(folder, names, suffix, noFlip, owner);
  return f ? (int32_t)f->size() : 0;
}

int32_t ImageLoader::Load(const std::string& key, const std::string& folder, const std::string& names, bool noFlip,
                          void* owner) {
  if (names.size() > kMaxNames) return -1;
  std::vector<std::string> list;
  size_t start = 0;
  // Splits at every comma and skips empty pieces: "a.png,,b.png," gives {a.png, b.png}, while ""
  // or "," give an empty list and -1. Pieces are not trimmed.
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    if (comma > start) list.push_back(names.substr(start, comma - start));
    start = comma + 1;
  }
  if (list.empty()) return -1;
  // Only the first name decides the path: a video first name loads that one video, and the other
  // names are ignored.
  if (IsVideoName(list[0])) return LoadVideo(key, folder, list[0], owner);
  return LoadImages(key, folder, list, noFlip, owner);
}

int32_t ImageLoader::LoadImages(const std::string& key, const std::string& folder, const std::vector<std::string>& list,
                                bool noFlip, void* owner) {
  Frames frames;
  for (const std::string& name : list) {
    auto tex = std::make_shared<BGTexture>();
    // A file that fails to load is skipped, and the remaining frames keep their order.
    if (LoadImageFile(folder + "/" + name, noFlip, tex.get()) == 0) frames.push_back(std::move(tex));
  }
  if (frames.empty()) return -1;
  Entry& e = m_cache[key];
  e.owner = owner;
  e.frames = std::move(frames);
  return 0;
}

int32_t ImageLoader::LoadImageFile(const std::string& path, bool noFlip, BGTexture* out) {
  // The decoder's flip setting is per thread here, set again for every file.
  stbi_set_flip_vertically_on_load_thread(noFlip ? 0 : 1);
  CFileIO file;
  if (file.Load(path.c_str()) != 0 || !file.GetBuffer()) return -1;
  const int64_t size = file.GetSize();
  // stb_image takes an int length, so empty files and sizes above INT_MAX are refused.
  if (size <= 0 || size > INT_MAX) return -1;
  int w = 0, h = 0, channels = 0;
  // Asking for 4 channels makes the pixels RGBA whatever the file holds, while channels still
  // reports the file's own count, such as 3 for an RGB file.
  stbi_uc* pixels = stbi_load_from_memory(file.GetBuffer(), (int)size, &w, &h, &channels, 4);
  if (!pixels) return -1;
  out->width = w;
  out->height = h;
  out->channels = channels;
  // stb rows are tightly packed, so the unpack row length is simply the width.
  out->rowLength = w;
  CreateTexture(pixels, out);
  stbi_image_free(pixels);
  return 0;
}

int32_t ImageLoader::LoadVideo(const std::string& key, const std::string& folder, const std::string& file,
                               void* owner) {
  CQorMediaSrc src;
  // Only stream 0 is opened and decoded.
  if (src.Open((folder + "/" + file).c_str(), 0) != 0) return -1;
  AVCodecContext* ctx = src.GetCodecContext(0);
  // The decoder is closed on either failure so it is not left open for the next load.
  if (!ctx || m_decoder.Open(ctx) != 0) {
    m_decoder.Close();
    return -1;
  }
  Frames frames;
  if (m_feed.Start(&src, &m_decoder) == 0) {
    // Decoding and conversion run on the feed's threads; this thread only
    // makes the textures. The feed is stopped (its threads joined) on every
    // way out, before the decoder and the source close.
    struct StopFeed {
      RgbaFrameFeed& feed;
      ~StopFeed() { feed.Stop(); }
    } stop{m_feed};
    // Feed frames are uploaded straight from data[0]. A rowLength of linesize/4 lets GL skip row
    // padding: a linesize of 5120 bytes gives 1280 pixels per row even when the width is 1278.
    while (const AVFrame* f = m_feed.Next()) {
      auto tex = std::make_shared<BGTexture>();
      tex->width = f->width;
      tex->height = f->height;
      tex->rowLength = f->linesize[0] / 4;
      CreateTexture(f->data[0], tex.get());
      frames.push_back(std::move(tex));
    }
  } else {
    // No thread to be had: the same steps one after the other.
    auto take = [&](const AVFrame* f) {
      auto tex = std::make_shared<BGTexture>();
      if (UploadFrame(f, tex.get()) == 0) frames.push_back(std::move(tex));
    };
    // Packets are read until ReadPacket returns null, taking a frame whenever Decode yields one.
    // Decode(nullptr) is then repeated until it yields nothing, taking the frames still held after
    // the last packet.
    while (AVPacket* pkt = src.ReadPacket(0)) {
      if (AVFrame* f = m_decoder.Decode(pkt)) take(f);
    }
    while (AVFrame* f = m_decoder.Decode(nullptr)) take(f);
  }
  // Reached on both paths; on the feed path the StopFeed guard has already stopped the feed at the
  // end of its block.
  m_decoder.Close();
  src.Close();
  // No frames at all, for example when every upload failed, means failure and no entry.
  if (frames.empty()) return -1;
  Entry& e = m_cache[key];
  e.owner = owner;
  e.frames = std::move(frames);
  return 0;
}

int32_t ImageLoader::UploadFrame(const AVFrame* frame, BGTexture* out) {
  if (!frame || !m_pWork) return -1;
  // The RGBA buffer is reallocated only when the frame size changes or no buffer exists; frames of
  // the same size reuse it.
  if (m_pWork->width != frame->width || m_pWork->height != frame->height || !m_pWork->data[0]) {
    av_frame_unref(m_pWork);
    m_pWork->format = AV_PIX_FMT_RGBA;
    m_pWork->width = frame->width;
    m_pWork->height = frame->height;
    // The 32-byte alignment may pad rows, so rowLength comes from linesize. On failure the frame
    // is unreffed, leaving data[0] null so the next call retries.
    if (av_frame_get_buffer(m_pWork, 32) < 0) {
      av_frame_unref(m_pWork);
      return -1;
    }
  }
  // The texture is made from the work buffer, which the next call overwrites.
  if (m_converter.Convert(frame, m_pWork) != 0) return -1;
  out->width = m_pWork->width;
  out->height = m_pWork->height;
  out->rowLength = m_pWork->linesize[0] / 4;
  return CreateTexture(m_pWork->data[0], out);
}

// Needs a current GL context. It always returns 0 and hands the new texture to inout, whose
// destructor deletes it.
int32_t ImageLoader::CreateTexture(const uint8_t* rgba, BGTexture* inout) {
  GLint prevRow = 0;
  // The caller's unpack row length is saved here and restored after the upload. The 2D texture
  // binding is left at 0 rather than restored.
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &prevRow);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Linear filtering with no mipmaps, and mirrored repeat at the edges.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_MIRRORED_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_MIRRORED_REPEAT);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, inout->rowLength);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, inout->width, inout->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, prevRow);
  glBindTexture(GL_TEXTURE_2D, 0);
  inout->texture = tex;
  return 0;
}
