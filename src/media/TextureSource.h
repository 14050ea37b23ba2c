// A lender of OpenGL textures for one composed frame. The timeline's texture
// pool implements it; the picture upload and the items take their plane and
// work textures from it instead of keeping textures of their own, so that a
// steady stream of same-sized pictures allocates textures only once.
#pragma once
#include <cstdint>

class CTextureSource {
 public:
  // A texture of the size, format (internal and pixel format alike) and
  // unpack row length, valid until the lender takes every texture back
  // (before the next frame); 0 when none can be made.
  virtual uint32_t GetTexture(int32_t width, int32_t height, uint32_t format, int32_t rowLength) = 0;

 protected:
  ~CTextureSource() = default;
};
