// Vector shapes drawn over one video item. CItemShape (type code 200) is the
// holder: it owns the shapes, draws each visible one into the shape's own
// texture, stacks them in list order and composites the stack over the
// video picture. CShapeItem is one shape (line, dotted line, triangle,
// rectangle, star, circle, arrows, heart) made from a JSON description,
// with colour, line width, optional fill and flashing; its position, scale,
// angle and alpha work as for every item, its timing follows the video item.
//
// GL work runs on the engine thread with the canvas context current; add,
// delete, restyle and drawing take the holder's lock.
#pragma once
#include <GL/glew.h>

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "core/MutexLock.h"
#include "item/ItemBase.h"

class CShaderImp;
class CItemShape;

class CShapeItem : public CItemBase {
 public:
  static constexpr int32_t kNameChars = 33;
  static constexpr int32_t kRectangle = 3;
  static constexpr int32_t kDescriptionBytes = 256;

  CShapeItem(CItemShape* holder, CBaseInst* inst);
  ~CShapeItem() override;

  void ReclipKeys() override;
  int32_t SetMediaPos(int64_t t) override;
  int64_t GetMoviePos() override;
  int64_t GetMovieEnd() override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;

  virtual int32_t Init(int32_t kind, const char* text);
  virtual int32_t DrawShape(qorRenderFrame* frame, CShaderImp* program);
  virtual const char* GetDescription();
  virtual int32_t DrawOutline(qorRenderFrame* frame, CShaderImp* program);
  virtual int32_t DrawFilled(qorRenderFrame* frame, CShaderImp* program);
  virtual int32_t PrepareTexture(qorRenderFrame* frame);
  virtual void UpdateTransform(qorRenderFrame* frame);
  // {left, top, right, bottom}: top the largest y.
  virtual void GetBounds(RECTF* out, float factor);
  virtual void UpdateShapeHandles(qorRenderFrame* frame);
  virtual void ClearGeometry();
  // 0, or kErrArg when the description does not fit its buffer (left empty).
  virtual int32_t BuildDescription();

  // The colour drawn at a time: alpha from the item's alpha, RGB from the colour.
  uint32_t DrawColorAt(int64_t t);

  CItemShape* holder = nullptr;
  CItemBase* parentVideo = nullptr;
  GLuint texture = 0;
  int32_t texWidth = 0, texHeight = 0;
  int64_t flashTick = 0;
  int32_t flashCount = 0;
  uint8_t drawn = 0;
  int32_t shapeKind = 0;
  char description[kDescriptionBytes] = {};
  uint8_t lines = 1;
  uint8_t loop = 1;
  std::string shapeName;
  float radius = 0.2f;
  int32_t lineWidth = 3;
  uint32_t color = 0xFFFFFFFF;
  bool fill = false;
  int32_t flash = 0;
  std::vector<float> points;  // x, y pairs; two values more than valueCount
  int32_t valueCount = 0;
  glm::mat4 transform{1.0f};
  float minX = 1, maxX = -1, maxY = -1, minY = 1;
  GLuint vertexBuffer = 0;
  GLuint vertexArray = 0;

 private:
  // Draws the points (lines or squares of `width` pixels) through `transform`.
  void DrawGeometry(CShaderImp* program, int32_t width, bool stipple);
};

class CItemShape : public CItemBase {
 public:
  CItemShape(CMovieTrack* track, CItemBase* parentVideo, CBaseInst* inst);
  ~CItemShape() override;

  int32_t CopyFrom(CItemProp* src) override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;
  int32_t Draw(qorRenderFrame* frame) override;

  virtual float GetAspect();
  virtual int32_t SetupQuad();
  virtual void Composite(qorRenderFrame* frame, GLuint stack);
  virtual void PrepareTextures(qorRenderFrame* frame);
  virtual int32_t CreateProgram();

  int32_t Count();
  // The stack texture last written by Draw (0 when none).
  GLuint LastStack() const { return lastStack; }

  CItemBase* parentVideo = nullptr;
  GLuint vertexBuffer = 0;
  GLuint vertexArray = 0;
  CShaderImp* program = nullptr;
  GLuint stackTex[3] = {0, 0, 0};
  int32_t stackWidth = 0, stackHeight = 0;
  CMutexLock lock;
  std::vector<CShapeItem*> shapes;   // owned, in drawing order
  std::vector<CShapeItem*> removed;  // taken out by delete; owned until the holder dies
  GLuint lastStack = 0;
};
