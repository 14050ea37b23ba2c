// Upload of a decoded picture's planes into GL textures for the colour
// conversion program of TextureConvert.
//
// TextureBinder takes software pictures (planes in system memory) and sets
// the sampler and layout uniforms of the program in use. Hardware pictures
// go through CopyFrame first, which the plain binder does not offer; the
// subclasses bring the hardware paths (TextureBinderHwTransfer copies
// hardware surfaces to system memory, TextureBinderCUDA copies CUDA device
// memory straight into the textures).
//
// Every call needs the GL context that owns the textures to be current on
// the calling thread (the engine thread).
#pragma once
#include <GL/glew.h>

#include <cstdint>

#include "core/BaseObject.h"
#include "core/QorRecords.h"
#include "core/Result.h"

class CShaderImp;

// How a pixel kind lies in memory: planes, chroma size, bits and components.
struct qorPlaneLayout {
  int32_t chromaWidth = 0;
  int32_t chromaHeight = 0;
  int32_t planes = 1;            // 1 to 3
  int32_t bits = 8;              // bits per component
  int32_t comps[3] = {0, 0, 0};  // components per pixel of each plane
};

// GL formats of one plane.
struct qorPlaneGlFormat {
  GLint internalFormat = GL_RGBA8;
  GLenum format = GL_RGBA;
  GLenum type = GL_UNSIGNED_BYTE;
};

// Layout of a program pixel kind for a picture of width x height (chroma
// sizes by integer halving). 0, or -1 for a kind without a layout (the out
// record then keeps its defaults: 1 plane, 8 bits, no components).
int32_t PixKindPlaneLayout(int32_t kind, int32_t width, int32_t height, qorPlaneLayout* out);
// GL internal format, format and type of a plane with `comps` components of
// `bits` bits (more than 8 bits: 16-bit normalised storage).
qorPlaneGlFormat PlaneGlFormat(int32_t comps, int32_t bits);

class TextureBinder : public CBaseObject {
 public:
  explicit TextureBinder(CBaseInst* inst);
  ~TextureBinder() override;
  TextureBinder(const TextureBinder&) = delete;
  TextureBinder& operator=(const TextureBinder&) = delete;

  // Uploads the planes of `picture` into tex[0..2], binds them to texture
  // units 0..2 and sets "sampleY", "sampleU", "sampleV", "nColorRange",
  // "nColorSpace" and "useNV12" on `program`, which must be in use. A
  // hardware picture is first handed to CopyFrame. 0, or the OR of the plane
  // results (-1 for a kind without a layout), or CopyFrame's failure;
  // qor::kErrArg for a null argument.
  virtual int32_t Bind(qorRenderFrame* picture, const GLuint tex[3], CShaderImp* program);
  // Copies a hardware picture into system memory and describes the copy in
  // `swPicture` (valid until the next call or the binder's end). The plain
  // binder takes no hardware picture: qor::kErrNotSupported.
  virtual int32_t CopyFrame(const qorRenderFrame* picture, qorRenderFrame* swPicture);
  // Gives texture `tex` the plane's size and format and uploads `data` (null
  // only allocates storage). lineSize is in bytes; plane is 0 to 2. 0, or -1
  // without components, for a bad size or a line size shorter than a row.
  virtual int32_t UploadPlane(const void* data, int32_t width, int32_t height, int32_t lineSize, int32_t comps,
                              int32_t bits, GLuint tex, int32_t plane);

  int64_t GetBindCount() const { return m_nBindCount; }
  // True for a picture whose planes are not in system memory.
  static bool IsHwPicture(const qorRenderFrame* picture);

 protected:
  // The upload and uniform steps shared by every binder, on a picture whose
  // planes the binder's UploadPlane can read.
  int32_t BindPlanes(qorRenderFrame* picture, const GLuint tex[3], CShaderImp* program);

  int64_t m_nBindCount = 0;
  qorRenderFrame* m_pFrame = nullptr;  // picture of the running Bind

 private:
  qorRenderFrame m_swFrame;  // system-memory copy of a hardware picture
};
