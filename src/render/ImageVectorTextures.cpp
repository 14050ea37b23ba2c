/*
 * Turns a list of image files, the entries of a frame package, or an .mp4 video into one OpenGL
 * texture per frame. The file and package sources create every texture name up front in MakeFrames
 * and decode a frame only on its first GetTexture or Bind, which runs LoadFrame once and marks it
 * loaded. Sizes stay 0 until that first use. The video source skips all of this: its frames arrive
 * fully decoded from an ImageLoader, and its overrides reach them through the bounds check in At.
 */
#include "render/ImageVectorTextures.h"

#include <algorithm>
#include <climits>

#include <stb_image.h>

namespace qor_image {

ImageVectorTextures2::ImageVectorTextures2(const std::string& name, bool flip, int32_t filter)
    : m_nFilter(filter), m_bFlip(flip), m_name(name) {}

ImageVectorTextures2::ImageVectorTextures2(std::vector<std::string> paths, const std::string& name, bool flip,
                                           int32_t filter)
    : ImageVectorTextures2(name, flip, filter) {
  m_paths = std::move(paths);
  // Sorting in byte order makes frame order independent of how the caller listed the files;
  // unpadded numbers sort as text, e.g. "f10.png" comes before "f2.png".
  std::sort(m_paths.begin(), m_paths.end());
  MakeFrames();
}

ImageVectorTextures2::ImageVectorTextures2(const uint8_t* package, const QorResourceReader& header,
                                           const std::string& name, bool flip, int32_t filter)
    : ImageVectorTextures2(name, flip, filter) {
  // A null package leaves the source with zero frames.
  if (package) {
    for (const QorResourceReader::Entry& e : header.entries)
      m_encoded.emplace_back(package + e.offset, package + e.offset + e.size);
  }
  MakeFrames();
}

ImageVectorTextures2::~ImageVectorTextures2() {
  // Only the file and package sources have names here; the video source never fills m_textures, so
  // it deletes nothing.
  if (!m_textures.empty()) glDeleteTextures((GLsizei)m_textures.size(), m_textures.data());
}

void ImageVectorTextures2::MakeFrames() {
  // A non-empty path list wins; otherwise there is one frame per package entry, the same count
  // GetFrameCount reports.
  const size_t n = m_paths.empty() ? m_encoded.size() : m_paths.size();
  m_textures.assign(n, 0);
  if (n) glGenTextures((GLsizei)n, m_textures.data());
  m_loaded.assign(n, 0);
  m_widths.assign(n, 0);
  m_heights.assign(n, 0);
  m_channels.assign(n, 0);
}

void ImageVectorTextures2::LoadFrame(int32_t i) {
  // stb_image keeps this setting per thread, so it is set before every decode rather than once.
  stbi_set_flip_vertically_on_load_thread(m_bFlip ? 1 : 0);
  GLint prevRow = 0;
  // Saved so this upload can change the unpack row length without affecting later uploads; it is
  // restored at the end.
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &prevRow);
  int w = 0, h = 0, c = 0;
  stbi_uc* pixels = nullptr;
  if (!m_paths.empty()) {
    pixels = stbi_load(m_paths[i].c_str(), &w, &h, &c, 4);
  } else if (!m_encoded[i].empty() && m_encoded[i].size() <= (size_t)INT_MAX) {
    pixels = stbi_load_from_memory(m_encoded[i].data(), (int)m_encoded[i].size(), &w, &h, &c, 4);
  }
  if (!pixels) w = h = 0;  // storage without data, and no second try
  m_widths[i] = w;
  m_heights[i] = h;
  m_channels[i] = c;
  glBindTexture(GL_TEXTURE_2D, m_textures[i]);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, m_nFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, m_nFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Four channels are always requested, so rows are tightly packed, w pixels wide and 4-byte
  // aligned.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, w);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  if (pixels) stbi_image_free(pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, prevRow);
  glBindTexture(GL_TEXTURE_2D, 0);
}

GLuint ImageVectorTextures2::GetTexture(int32_t frame) {
  if (frame < 0 || (size_t)frame >= m_textures.size()) return 0;
  // The frame is marked loaded even when decoding failed, so a bad frame stays a 0x0 texture and
  // is never decoded again.
  if (!m_loaded[frame]) {
    LoadFrame(frame);
    m_loaded[frame] = 1;
  }
  return m_textures[frame];
}

void ImageVectorTextures2::Bind(int32_t unit, int32_t frame) {
  if (frame < 0 || (size_t)frame >= m_textures.size()) return;
  GLuint tex = GetTexture(frame);
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, tex);
}

void ImageVectorTextures2::Unbind() { glBindTexture(GL_TEXTURE_2D, 0); }

int32_t ImageVectorTextures2::GetFrameCount() { return (int32_t)(m_paths.empty() ? m_encoded.size() : m_paths.size()); }

// Reading a size never triggers decoding; call GetTexture or Bind for the frame first.
int32_t ImageVectorTextures2::GetWidth(int32_t frame) {
  return frame >= 0 && (size_t)frame < m_widths.size() ? m_widths[frame] : 0;
}

int32_t ImageVectorTextures2::GetHeight(int32_t frame) {
  return frame >= 0 && (size_t)frame < m_heights.size() ? m_heights[frame] : 0;
}

std::string ImageVectorTextures2::GetName() { return m_name; }

// ---- Video source ----------------------------------------------------------------

ImageVideoTextures::ImageVideoTextures(const std::string& folder, const std::string& file, const std::string& name,
                                       bool flip, int32_t filter)
    : ImageVectorTextures2(name, flip, filter) {
  // The test matches anywhere in the file name; a name without either string leaves the loader
  // null and the source with zero frames.
  if (file.find(".mp4") == std::string::npos && file.find(".MP4") == std::string::npos) return;
  m_loader = std::make_shared<ImageLoader>();
  // The flip flag goes to the loader as its no-flip argument; video frames
  // are stored top row first either way.
  const ImageLoader::Frames* frames = m_loader->GetTextures(folder, file, "0", flip);
  if (frames) m_frames = *frames;
}

ImageVideoTextures::~ImageVideoTextures() {
  m_frames.clear();
  m_loader.reset();
}

// Every video override goes through this check, so an out-of-range frame binds nothing and reports
// texture 0 and size 0.
const ImageLoader::BGTexture* ImageVideoTextures::At(int32_t frame) const {
  if (frame < 0 || (size_t)frame >= m_frames.size()) return nullptr;
  return m_frames[frame].get();
}

void ImageVideoTextures::Bind(int32_t unit, int32_t frame) {
  const ImageLoader::BGTexture* t = At(frame);
  if (!t) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, t->texture);
}

GLuint ImageVideoTextures::GetTexture(int32_t frame) {
  const ImageLoader::BGTexture* t = At(frame);
  return t ? t->texture : 0;
}

int32_t ImageVideoTextures::GetFrameCount() { return (int32_t)m_frames.size(); }

int32_t ImageVideoTextures::GetWidth(int32_t frame) {
  const ImageLoader::BGTexture* t = At(frame);
  return t ? t->width : 0;
}

int32_t ImageVideoTextures::GetHeight(int32_t frame) {
  const ImageLoader::BGTexture* t = At(frame);
  return t ? t->height : 0;
}

}  // namespace qor_image
