// The composition renderer: two RGBA targets of the movie size, each with its
// own framebuffer, between which it switches so that an item working on the
// whole picture reads the picture composed so far from one target while
// drawing into the other. It also carries a small program that draws a
// decoded YUV 4:2:0 picture (or the RGB picture made from it) into the
// current target. Engine thread only, with the canvas context current.
#pragma once
#include <GL/glew.h>

#include <cstdint>

#include "core/BaseObject.h"
#include "core/BaseOpengl.h"
#include "core/QorRecords.h"
#include "movie/MovieTrack.h"

struct AVFrame;

class CMovieRnd : public CBaseOpengl, public CBaseObject, public CMovieRndTarget {
 public:
  explicit CMovieRnd(CBaseInst* inst);
  ~CMovieRnd() override;

  int32_t SetRenderSize(int32_t width, int32_t height, float scaleX, float scaleY) override;
  int32_t BindQuad() override;
  virtual int32_t CreateProgram();
  // Draws a picture of three 8-bit planes (chroma at half size) into the
  // bound target; 0x80100004 without one.
  virtual int32_t Draw(qorRenderFrame* output, AVFrame* picture);
  int32_t PrepareTarget(int32_t width, int32_t height, bool clear) override;
  virtual int32_t GetSpareTextures(uint32_t* out);
  uint32_t GetPreviousTexture() override;
  uint32_t GetTargetTexture() override;
  uint32_t GetTargetFramebuffer() override;
  const float* GetQuadVertices() const { return m_fQuad; }
  // Log lines carry the object's name.
  const char* LogName() const { return CBaseObject::LogName(); }

  uint32_t targetTex[2] = {0, 0};
  uint32_t targetFbo[2] = {0, 0};
  int32_t index = 0;
  // The second target still waits for the clear of the frame begun last:
  // it is cleared when the frame first turns to it, so a frame that never
  // does (no colour or effect item on the composition) clears one target.
  bool secondUncleared = false;

 private:
  GLuint planeTex[3] = {0, 0, 0};
  GLuint pictureTex = 0;
  GLuint spareTex[2] = {0, 0};
  GLuint vao = 0;
};

// Receives the monitor's and the export's frame requests and hands them to
// the timeline's composition.
class CMovieCanvas : public CBaseObject {
 public:
  explicit CMovieCanvas(CBaseInst* inst);
  ~CMovieCanvas() override;
  virtual int32_t Render(qorRenderFrame* request);

  qorRenderFrame canvasFrame;
};
