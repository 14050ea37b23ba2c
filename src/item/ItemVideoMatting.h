// Colour cut-out of a video item: pixels close to a key colour become
// transparent with softened edges. Two full-frame passes (horizontal blur;
// vertical blur, key mask and composite together) ping-pong between the
// clip's two work textures; the matted picture replaces the frame's input
// texture.
//
// On a renderer that runs shaders on the processor the same result is
// worked out in plain code (CMattingRows) where the passes would draw the
// whole work size as it is stored.
//
// Owned by the video item; engine thread only, with the canvas context current.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "core/BaseObject.h"
#include "core/QorRecords.h"
#include "item/ItemMattingRows.h"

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
  // The two passes' result worked out in plain code into `target`, when the
  // context's renderer runs shaders on the processor and the passes would
  // read and write 8-bit RGBA textures of the work size, every pixel, with
  // no blending; false (nothing done) otherwise. ww, wh: the work size the
  // tap spacing is counted in.
  bool ProcessOnProcessor(qorRenderFrame* frame, GLuint between, GLuint target, float ww, float wh);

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
  // The plain-code path's rows and the picture read back and written, kept
  // from frame to frame.
  CMattingRows rows;
  std::vector<uint8_t> inPixels, outPixels;
};
