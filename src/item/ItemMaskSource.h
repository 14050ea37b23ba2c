// Sources of a mask item's bitmap. CItemMaskBase keeps the RGBA bitmap and
// the raster work shared by all sources (allocation, inversion and the
// interior fill that turns a drawn outline into a solid shape).
// CItemMaskImage generates the bitmap of every geometric, picture and
// polyline kind; CItemMaskVideo keys a video frame by hue, saturation and
// lightness on the GPU and has no bitmap.
//
// Sources are owned by one mask item and used on the engine thread.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/QorRecords.h"
#include "item/ItemProp.h"

struct AVFrame;
class CShaderImp;

class CItemMaskBase : public CBaseObject {
 public:
  explicit CItemMaskBase(CBaseInst* inst);
  ~CItemMaskBase() override;

  virtual int32_t SetSize(int32_t width, int32_t height);
  virtual int32_t SetKind(int32_t kind, bool reset, const void* data, int32_t size);
  virtual int32_t Generate(bool reset);
  virtual int32_t DrawFromVideo(qorRenderFrame* frame, GLuint output);
  // Out: the encoded picture bytes; answers their size.
  virtual int32_t GetData(const uint8_t** out);
  virtual int32_t SetParam(int32_t id, int32_t value);
  virtual int32_t GetParam(int32_t id, void* result);
  virtual int32_t Invert();
  virtual int32_t FillInterior();
  virtual void MarkInside(int32_t column, int32_t row);
  virtual int32_t CreateBitmap(int32_t width, int32_t height);

  AVFrame* GetBitmap() const { return bitmap; }
  // The pixel at (x, y) of the bitmap; 0 outside it.
  uint32_t PixelAt(int32_t x, int32_t y) const;
  // Sets a pixel when it lies inside the bitmap.
  void PutPixel(int32_t x, int32_t y, uint32_t value);

  int32_t renderWidth = 0;
  int32_t renderHeight = 0;
  int32_t kind = 0;
  AVFrame* bitmap = nullptr;  // owned, RGBA
  int32_t bitmapWidth = 0;
  int32_t bitmapHeight = 0;
  std::vector<int32_t> cells;  // only during FillInterior
  uint32_t fillColor = 0xFFFFFFFF;
  uint8_t invert = 0;
  int32_t roundness = 0;
};

class CItemMaskImage : public CItemMaskBase {
 public:
  explicit CItemMaskImage(CBaseInst* inst);
  ~CItemMaskImage() override;

  int32_t SetKind(int32_t kind, bool reset, const void* data, int32_t size) override;
  int32_t Generate(bool reset) override;
  int32_t GetData(const uint8_t** out) override;
  int32_t SetParam(int32_t id, int32_t value) override;
  int32_t GetParam(int32_t id, void* result) override;

  virtual int32_t MakeLinear();
  virtual int32_t MakeMirror();
  virtual int32_t MakeRect();
  virtual int32_t MakeCircle();
  virtual int32_t MakeHeart();
  virtual int32_t MakeStar();
  virtual int32_t LoadFile();
  virtual int32_t LoadData();
  virtual int32_t MakePolyline();

  // Side of the square bitmap of kinds 3, 4 and 6.
  int32_t SquareSide() const;

  std::string picturePath;
  std::vector<uint8_t> pictureData;
  std::vector<qorPoint> points;  // x, y in 0..1 of the bitmap
};

class CItemMaskVideo : public CItemMaskBase {
 public:
  explicit CItemMaskVideo(CBaseInst* inst);
  ~CItemMaskVideo() override;

  int32_t SetSize(int32_t width, int32_t height) override;
  int32_t DrawFromVideo(qorRenderFrame* frame, GLuint output) override;
  int32_t SetParam(int32_t id, int32_t value) override;
  int32_t GetParam(int32_t id, void* result) override;

  virtual void UpdateRanges();
  virtual int32_t CreateProgram();
  virtual void SetupVertices();
  static void RgbToHsl(uint8_t red, uint8_t green, uint8_t blue, float* h, float* s, float* l);

  uint32_t keyColor = 0xFFFFFFFF;  // bytes in memory: red, green, blue, alpha
  int32_t tolerance = 0;
  int32_t smoothing = 0;
  GLuint vertexBuffer = 0;
  GLuint vertexArray = 0;
  float quad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  CShaderImp* program = nullptr;
  GLuint workTexture = 0;
  float hueMin = 0, hueMax = 0, satMin = 0, satMax = 0, lightMin = 0, lightMax = 0;
};
