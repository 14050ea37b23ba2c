// The frame loader: turns the pictures of style and sticker packages into
// OpenGL textures and keeps them. A comma-separated list of image files of
// one folder, or every frame of one video file (a first name holding ".mp4"
// or ".MP4"), becomes a list of textures, one per frame, cached under the
// folder, the names, the caller's suffix, the orientation and the owner key.
//
// One loader serves the whole process (Shared()); it is used from the engine
// thread and the interface thread at once, so one mutex guards loading and
// lookup. Every load runs with the caller's own GL context current, and the
// textures belong to that context: callers of different contexts pass
// different owner keys. When the last render object of an owner key goes
// (COpenGLObject), that owner's entries are dropped on its thread.
//
// A video's frames are decoded and converted to RGBA on the threads of an
// RgbaFrameFeed while the loading thread makes the textures; the feed's
// threads end before the load returns, whatever its outcome.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/BaseOpengl.h"
#include "render/QorResizeCC.h"
#include "render/QorVideoDec.h"
#include "render/RgbaFrameFeed.h"

class ImageLoader : public CBaseOpengl {
 public:
  // One loaded frame. The texture is deleted when the last reference goes.
  struct BGTexture {
    BGTexture() = default;
    ~BGTexture();
    BGTexture(const BGTexture&) = delete;
    BGTexture& operator=(const BGTexture&) = delete;

    int32_t width = 0;
    int32_t height = 0;
    int32_t rowLength = 0;  // pixels per uploaded row
    int32_t channels = 0;   // channels of the image file (image files only)
    GLuint texture = 0;
  };
  using Frames = std::vector<std::shared_ptr<BGTexture>>;

  ImageLoader();
  ~ImageLoader() override;

  // The process-wide loader, made on first use and never destroyed, so that
  // no GL call happens before first use or at exit.
  static ImageLoader& Shared();
  // Drops the entries of an owner key from the process-wide loader (when it
  // exists). Called by COpenGLObject when an owner's last object goes, on
  // that owner's thread with its context current.
  static void OwnerGone(void* owner);

  // The cached frames of an entry, loading it on first use; null when the
  // load fails (a failure is not cached). With `noFlip` false an image's
  // bottom row is the texture's first row, as OpenGL expects; with true its
  // top row. Video frames are always stored top row first. The vector stays
  // valid until the owner's entries are dropped or the loader goes.
  const Frames* GetTextures(const std::string& folder, const std::string& names, const std::string& suffix,
                            bool noFlip = false, void* owner = nullptr);
  // Number of frames of an entry, loading it on first use; 0 on failure.
  int32_t GetFrameCount(const std::string& folder, const std::string& names, const std::string& suffix,
                        bool noFlip = false, void* owner = nullptr);

  // Drops every entry of an owner key (their textures go when no renderer
  // holds a copy). Run with that owner's context current.
  void DropOwner(void* owner);
  // Number of cached entries.
  size_t GetEntryCount();

  // The loading steps; 0 or -1. The caller holds the loader's lock.
  int32_t Load(const std::string& key, const std::string& folder, const std::string& names, bool noFlip, void* owner);
  int32_t LoadImages(const std::string& key, const std::string& folder, const std::vector<std::string>& list,
                     bool noFlip, void* owner);
  int32_t LoadImageFile(const std::string& path, bool noFlip, BGTexture* out);
  int32_t LoadVideo(const std::string& key, const std::string& folder, const std::string& file, void* owner);
  int32_t UploadFrame(const AVFrame* frame, BGTexture* out);
  static int32_t CreateTexture(const uint8_t* rgba, BGTexture* inout);

  // Cache key: folder + "/" + names + suffix, then the orientation and the
  // owner, so that neither a no-flip caller nor another context ever meets
  // another's textures.
  static std::string MakeKey(const std::string& folder, const std::string& names, const std::string& suffix,
                             bool noFlip, void* owner);

 private:
  struct Entry {
    void* owner = nullptr;
    Frames frames;
  };
  const Frames* Find(const std::string& key);

  std::mutex m_mutex;
  std::unordered_map<std::string, Entry> m_cache;
  CQorVideoDec m_decoder;
  CQorResizeCC m_converter;
  AVFrame* m_pWork = nullptr;  // RGBA target of UploadFrame
  RgbaFrameFeed m_feed;        // decodes and converts the frames of LoadVideo
};
