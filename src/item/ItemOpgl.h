// The OpenGL drawing base of every visual item. It owns the item program (a
// vertex stage applying the item transform and a fragment stage that turns
// YUV or RGBA pictures into colour, mirrors, crops and applies the opacity),
// the vertex buffer and vertex array of the item quad, three plane textures
// for decoded pictures, and the item frame through which its drawing steps
// pass. It computes the item transform from position, scale, rotation, crop
// box and the fit of the source picture into the movie, and the transformed
// handle points the canvas overlay uses.
//
// Everything here runs on the engine thread with the canvas context current;
// GL objects are created at the first drawing and released with the item.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "item/ItemBase.h"

class CShaderImp;

class CItemOpgl : public CItemBase {
 public:
  // Property id answered here: maps a point (x, y) through the item transform.
  static constexpr int32_t kParamMapPoint = 0x10039;

  CItemOpgl(CMovieTrack* track, CBaseInst* inst);
  ~CItemOpgl() override;

  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;
  // Prepares the quad's vertex state and the viewport; kinds replace it.
  int32_t Render(qorRenderFrame* frame) override;

  virtual void UploadPlane(const uint8_t* data, int32_t width, int32_t height, int32_t lineSize, int32_t channels,
                           GLuint texture);
  // Binds the picture (or, without one, the frame's input texture) and draws the quad.
  virtual int32_t SetupYuvSampling(qorRenderFrame* frame, AVFrame* picture);
  virtual int32_t CreateProgram();
  virtual int32_t SetupFlipAlpha(qorRenderFrame* frame);
  // viewport: the four ints x, y, width, height of a qorRenderFrame.
  virtual int32_t SetupVertices(const RECTF& src, const RECTF& placement, const int32_t* viewport);
  virtual int32_t SetupTransform(qorRenderFrame* frame);
  virtual void UpdateHandlePoints();
  virtual void SpecifyPlane(const uint8_t* data, int32_t width, int32_t height, int32_t lineSize, int32_t channels,
                            GLuint texture);
  virtual void UpdatePlane(const uint8_t* data, int32_t width, int32_t height, int32_t lineSize, int32_t channels,
                           GLuint texture);
  virtual void PrepareMipmaps(GLuint texture, qorRenderFrame* frame);

  // Mipmap levels PrepareMipmaps gives a picture drawn into `viewport` (0 = none).
  int32_t MipmapLevels(const int32_t* viewport) const;

  qorRenderFrame itemFrame;
  GLuint vertexBuffer = 0;
  GLuint vertexArray = 0;  // vertex array object holding the quad's bindings
  float itemQuad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  CShaderImp* itemProgram = nullptr;
  GLuint planeTex[3] = {0, 0, 0};
  int32_t planeWidth = 0;
  int32_t planeHeight = 0;
  // How the plane textures were last specified: 0 not yet, 1 three planes,
  // 2 luma and a chroma-pair texture (see chromaPairs).
  uint8_t planesSpecified = 0;
  // Set while a program that samples an 8-bit 4:2:0 picture's chroma as one
  // two-channel texture (Cb red, Cr green, unit 1) draws: SetupYuvSampling
  // interleaves the two chroma planes into that texture, so that each pixel
  // takes one chroma fetch instead of two.
  bool chromaPairs = false;
  // Set while a picture is placed whose every pixel has alpha 1 (full
  // opacity, no motion): when its crop leaves the whole picture and its
  // texture coordinates stay inside it, so that no pixel the draw touches is
  // made transparent, SetupYuvSampling draws it without blending. Blending
  // alpha 1 over the target gives the picture itself, so the result is the
  // same, without reading the target.
  bool opaquePicture = false;

 protected:
  // Creates the vertex buffer and its vertex array when missing.
  void EnsureVertexBuffer();
  // Binds the quad buffer, uploads the quad and points the program's
  // attributes at it (the vertex array stays bound for the draw).
  void LoadQuad(CShaderImp* program, GLuint vao, GLuint vbo);
  // Builds a program from two texts; logs and deletes it when it fails.
  int32_t BuildProgram(const char* vertex, const char* fragment, CShaderImp** out);

 private:
  // The interleaved chroma of the last picture drawn with chromaPairs.
  std::vector<uint8_t> chromaPairBuffer;
};
