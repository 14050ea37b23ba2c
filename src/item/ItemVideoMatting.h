// Colour cut-out of a video item: pixels close to a key colour become
// transparent with softened edges. Two full-frame passes (horizontal blur;
// vertical blur, key mask and composite together) ping-pong between the
// clip's two work textures; the matted picture replaces the frame's input
// texture.
//
// Owned by the video item; engine thread only, with the canvas context current.
#pragma once
#include <GL/glew.h>

#include <cstdint>

#include "core/BaseObject.h"
#include "core/QorRecords.h"

class CShaderImp;

class CItemVideoMatting : public CBaseObject {
 public:
  explicit CItemVideoMatting(CBaseInst* inst);
  ~CItemVideoMatting() override;

  // work: two GL textures; index: the pass that writes work[index % 2] first.
  virtual int32_t Process(qorRenderFrame* frame, const GLuint* work, int32_t index);
  virtual int32_t SetParam(int32_t id, int32_t value);
  virtual int32_t GetParam(int32_t id, int32_t* value);
  virtual void CreatePrograms(qorRenderFrame* frame);
  virtual int32_t CreateProgram(CShaderImp** out, const char* vertex, const char* fragment);
  virtual void SetupVertices(CShaderImp* program);

  int32_t keyColor = 0;  // 0xRRGGBB as the interface gives it; 0 = off
  float keyComponents[3] = {0, 0, 0};
  float tolerance = 0.25f;
  float softness = 0.25f;
  float edge = 0.05f;
  int32_t workWidth = 0;
  int32_t workHeight = 0;
  GLuint vertexBuffer = 0;
  GLuint vertexArray = 0;
  float quad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  // The programs of the last frame's passes, taken from the tables below.
  CShaderImp* blurProgram = nullptr;
  CShaderImp* compositeProgram = nullptr;
  // Owned, made on first use: each pass's program is made for its kernel's
  // reach (0 .. 16 texels a side), so that no pixel tests the loop's end;
  // the composite's, also for whether it reads the picture as whole texels.
  CShaderImp* blurPrograms[17] = {};
  CShaderImp* compositePrograms[2][17] = {};
};
