// Material source for a video folder: one clip, or a colour clip and a clip
// whose luma is the alpha. Frame i is decoded on its first request and drawn
// from its YUV 4:2:0 planes through a conversion program into frame i's own
// RGBA texture; later requests return that texture.
//
// Used on the effect engine's GL thread with its context current. A
// conversion leaves the caller's GL state (framebuffer, program, texture
// bindings, vertex array, blending, viewport) as it found it.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ShaderImp.h"
#include "effect/EffectVectorTextures2.h"
#include "effect/EffectVideoMedia.h"

namespace qor_effect {

class EffectViedoVectorTextures : public EffectVectorTextures2 {
 public:
  static const char* LogName() { return "EffectViedoVectorTextures"; }

  EffectViedoVectorTextures(const std::vector<std::string>& paths, const std::string& name, bool flip, int32_t filter);
  ~EffectViedoVectorTextures() override;

  // Opens the clips and makes one texture name per frame of the colour
  // clip. 0, or -1 when the list is not one or two clips or a clip does not
  // open.
  int32_t Open() override;
  void BindTexture(int32_t unit, int32_t index) override;
  // Frame index's texture, decoded and converted on the first request (a
  // failed index is not tried again); 0 outside [0, count).
  GLuint GetTexture(int32_t index) override;
  // Video frames have no texture of their own outside GetTexture: 0.
  GLuint GetFrameTexture(int32_t index) override;
  int32_t GetCount() override;
  int32_t GetWidth(int32_t index) override;
  int32_t GetHeight(int32_t index) override;
  std::string GetName() override;
  // The colour clip's average rate, rounded (29.97 gives 30).
  int32_t GetFrameRate() override;

  bool HasAlpha() const { return m_hasAlpha; }
  const std::vector<std::string>& GetClipPaths() const { return m_clipPaths; }
  // Frames converted so far (decoded and drawn), for callers that check reuse.
  int32_t GetConvertCount() const { return m_converts; }

  // "nColorSpace" code for an FFmpeg colour space.
  static int32_t ColorSpaceCode(int32_t colorspace);

 protected:
  int32_t DecodeFrame(int32_t index);
  int32_t ConvertFrame(const AVFrame* frame, const AVFrame* alpha, GLuint texture);
  // The first frame at or after `target` of a clip; null at the end.
  AVFrame* FrameAt(EffectVideoMedia& clip, int64_t target, int64_t* lastPts);
  void AllocPlane(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowLength, int32_t channels,
                  GLuint texture);
  void UpdatePlane(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowLength, int32_t channels,
                   GLuint texture);
  void BuildProgram();
  void SetQuad();

  EffectVideoMedia m_clip;
  EffectVideoMedia m_alphaClip;
  std::vector<GLuint> m_textures;
  std::vector<int32_t> m_converted;
  std::shared_ptr<CShaderImp> m_program;
  std::vector<std::string> m_clipPaths;
  GLuint m_vbo = 0;
  GLuint m_vao = 0;
  GLuint m_planes[4] = {0, 0, 0, 0};
  GLuint m_fbo = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_alphaWidth = 0;
  int32_t m_alphaHeight = 0;
  bool m_planesAllocated = false;
  int32_t m_videoFilter;
  bool m_videoFlip;
  bool m_hasAlpha = true;
  std::string m_videoName;
  int64_t m_lastPts = AV_NOPTS_VALUE;
  int64_t m_alphaLastPts = AV_NOPTS_VALUE;
  int32_t m_converts = 0;
};

}  // namespace qor_effect
