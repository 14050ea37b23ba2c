// Material source for pictures: a single picture file or a numbered picture
// sequence of one folder, turned into GL textures on request. Up to five
// frames each get their own texture, decoded once; longer sequences share
// one texture that shows the last index asked for, their pictures decoded
// ahead of the requests on worker threads (EffectPictureAhead).
//
// Used on the effect engine's GL thread with its context current: the
// constructor already creates a texture.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect/EffectPictureAhead.h"
#include "effect/EffectResource.h"

namespace qor_effect {

// Decoded 8-bit RGBA pixels, rows of width * 4 bytes, top row first.
struct EffectPicture {
  std::vector<uint8_t> data;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  bool Empty() const { return data.empty(); }
};

class EffectVectorTextures2 : public EffectTextureSource {
 public:
  static const char* LogName() { return "vecTexture"; }

  EffectVectorTextures2(const std::vector<std::string>& paths, const std::string& name, bool flip, int32_t filter);
  ~EffectVectorTextures2() override;
  EffectVectorTextures2(const EffectVectorTextures2&) = delete;
  EffectVectorTextures2& operator=(const EffectVectorTextures2&) = delete;

  int32_t Open() override;
  void BindTexture(int32_t unit, int32_t index) override;
  void UnbindTexture() override;
  GLuint GetTexture(int32_t index) override;
  GLuint GetFrameTexture(int32_t index) override;
  int32_t GetCount() override;
  int32_t GetWidth(int32_t index) override;
  int32_t GetHeight(int32_t index) override;
  std::string GetName() override;
  int32_t GetFrameRate() override;

  const std::vector<std::string>& GetPaths() const { return m_paths; }
  // Pictures decoded for requests so far (both ways; one decoded ahead
  // counts when it is asked for), for callers that check reuse.
  int32_t GetDecodeCount() const { return m_decodes; }

  // Sort order of the frames: a shorter path first, equal lengths by bytes.
  static void SortPaths(std::vector<std::string>& paths);
  // PNG file to RGBA; empty on any failure (logged).
  static EffectPicture DecodePng(const std::string& path);
  // JPEG file to RGBA; empty on any failure.
  static EffectPicture DecodeJpeg(const std::string& path);
  // A picture file to RGBA by its extension (PNG or JPEG; nothing for any
  // other), into out's buffer; the PNG decoder's log lines go to out.log.
  // Safe on any thread.
  static void DecodeFile(const std::string& path, EffectDecodedPicture& out);

 protected:
  void UploadFrame(int32_t index, GLuint texture, bool useFrameWay);

  std::vector<GLuint> m_frameTextures;
  std::vector<int32_t> m_loaded;
  std::vector<int32_t> m_widths;
  std::vector<int32_t> m_heights;
  std::vector<int32_t> m_channels;
  int32_t m_filter;
  bool m_flip;
  int32_t m_currentIndex = -1;
  GLuint m_sharedTexture = 0;
  std::string m_name;
  std::vector<std::string> m_paths;
  int32_t m_decodes = 0;
  // The shared texture's storage size (0 before it has any).
  int32_t m_sharedWidth = 0;
  int32_t m_sharedHeight = 0;
  std::unique_ptr<EffectPictureAhead> m_ahead;  // made on the first request
};

}  // namespace qor_effect
