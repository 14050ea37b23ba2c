// Frame sources of the sticker tracks: how many frames an element has and
// the OpenGL texture of frame i. ImageVectorTextures2 decodes each frame of
// an image-file list or of a frame package on its first use;
// ImageVideoTextures decodes a whole ".mp4" video at once through a private
// frame loader. All operations run on the render thread with its context
// current.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/ImageLoader.h"
#include "render/QorResourceReader.h"

namespace qor_image {

class ImageVectorTextures2 {
 public:
  // File source: the paths are sorted in byte order (frame i is the i-th).
  ImageVectorTextures2(std::vector<std::string> paths, const std::string& name, bool flip, int32_t filter);
  // Package source: copies every entry's bytes out of `package` (which the
  // reader has checked the entries against); the package is not kept.
  ImageVectorTextures2(const uint8_t* package, const QorResourceReader& header, const std::string& name, bool flip,
                       int32_t filter);
  virtual ~ImageVectorTextures2();
  ImageVectorTextures2(const ImageVectorTextures2&) = delete;
  ImageVectorTextures2& operator=(const ImageVectorTextures2&) = delete;

  // Binds frame i (decoded on first use) to GL_TEXTURE0 + unit; nothing for
  // a frame number out of range.
  virtual void Bind(int32_t unit, int32_t frame);
  // Binds texture 0 to the active unit.
  virtual void Unbind();
  // Texture of frame i, decoded and uploaded on first use; 0 out of range.
  virtual GLuint GetTexture(int32_t frame);
  virtual int32_t GetFrameCount();
  // Size of frame i: 0 before its first use and out of range.
  virtual int32_t GetWidth(int32_t frame);
  virtual int32_t GetHeight(int32_t frame);
  virtual std::string GetName();

  // Texture names made at construction (one per frame).
  const std::vector<GLuint>& GetTextureNames() const { return m_textures; }

 protected:
  // For the video source, which keeps these members empty.
  ImageVectorTextures2(const std::string& name, bool flip, int32_t filter);
  void MakeFrames();
  void LoadFrame(int32_t frame);

  std::vector<GLuint> m_textures;
  std::vector<int32_t> m_loaded;
  std::vector<int32_t> m_widths;
  std::vector<int32_t> m_heights;
  std::vector<int32_t> m_channels;
  std::vector<std::vector<uint8_t>> m_encoded;
  int32_t m_nFilter;
  bool m_bFlip;
  std::string m_name;
  std::vector<std::string> m_paths;
};

class ImageVideoTextures : public ImageVectorTextures2 {
 public:
  // Loads every frame of folder/file when the file name holds ".mp4" or
  // ".MP4"; any other name, or a video that does not load, gives no frames.
  ImageVideoTextures(const std::string& folder, const std::string& file, const std::string& name, bool flip,
                     int32_t filter);
  ~ImageVideoTextures() override;

  void Bind(int32_t unit, int32_t frame) override;
  GLuint GetTexture(int32_t frame) override;
  int32_t GetFrameCount() override;
  int32_t GetWidth(int32_t frame) override;
  int32_t GetHeight(int32_t frame) override;

 private:
  const ImageLoader::BGTexture* At(int32_t frame) const;

  std::shared_ptr<ImageLoader> m_loader;
  std::vector<std::shared_ptr<ImageLoader::BGTexture>> m_frames;
};

}  // namespace qor_image
