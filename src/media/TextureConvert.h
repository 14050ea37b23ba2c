// Draws one decoded picture, described by a qorRenderFrame, into the bound
// GL framebuffer as RGB: the planes go into three textures through a
// TextureBinder, a colour conversion program runs over a full-viewport quad
// and the picture's orientation code turns the quad.
//
// Pictures whose FFmpeg format IsSupported refuses are converted by the
// caller (to RGBA, NV12 or P010) before Render. Every call, and the
// destructor, runs on the thread whose GL context was current at the first
// Render (the engine thread).
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <glm/glm.hpp>

#include "core/BaseObject.h"
#include "core/QorRecords.h"
#include "core/Result.h"

class CShaderImp;
class CTextureSource;
class TextureBinder;

class TextureConvert : public CBaseObject {
 public:
  explicit TextureConvert(CBaseInst* inst);
  // Deletes the binder, the program and the GL objects made by Render.
  ~TextureConvert() override;
  TextureConvert(const TextureConvert&) = delete;
  TextureConvert& operator=(const TextureConvert&) = delete;

  // Draws `picture`. 0 after drawing (also when the planes could not be
  // bound: "Bind Texture Fail : %d" is logged and the quad drawn anyway);
  // qor::kErrFailed when the program cannot be built; -1 for a null picture,
  // which releases the binder so that the next picture makes a new one.
  virtual int32_t Render(qorRenderFrame* picture);
  // 0 when Render takes pictures of this FFmpeg pixel format directly, else
  // qor::kErrFormat.
  virtual int32_t IsSupported(int32_t pixFmt);

  // "positionMatrix" of a picture of width x height with an orientation code
  // (0 none, 1 transpose, 2 and 3 turn by -90 degrees, 2 also mirrored, 4 turn
  // by 90, 5 by 180, 6 vertical mirror, 7 horizontal mirror).
  static glm::mat2 PositionMatrix(int32_t width, int32_t height, int32_t orientation);
  // "nColorBits" of a program pixel kind.
  static float ColorBitsScale(int32_t kind);

  // Takes the three plane textures of every picture from `source` (the
  // timeline's texture pool) instead of keeping textures of its own; null
  // goes back to its own.
  void SetTextureSource(CTextureSource* source) { m_pTexSource = source; }

  CShaderImp* GetProgram() const { return m_pProgram; }
  TextureBinder* GetBinder() const { return m_pBinder; }
  const float* GetQuad() const { return m_fQuad; }
  const GLuint* GetPlaneTextures() const { return m_uTextures; }

 private:
  int32_t BuildProgram();
  void SetupGeometry(const qorRenderFrame* picture);
  // Makes the binder for the picture's family (CUDA or any other) when there
  // is none or the current one cannot take the picture.
  void ChooseBinder(const qorRenderFrame* picture);

  TextureBinder* m_pBinder = nullptr;
  GLuint m_uTextures[3] = {0, 0, 0};
  CShaderImp* m_pProgram = nullptr;
  GLuint m_uVertexBuffer = 0;
  float m_fQuad[20];
  GLuint m_uVertexArray = 0;
  bool m_bCudaBinder = false;
  CTextureSource* m_pTexSource = nullptr;
};
