// The mask of one video item (type code 100). Each frame the mask draws its
// source bitmap (or, for colour-range kinds, a key of the video picture) into
// a mask texture with its own position, scale and rotation, feathers it with
// a two-pass Gaussian blur, and redraws the video picture into the frame's
// target with every pixel's alpha limited by the mask.
//
// Kinds: 1 linear, 2 mirror, 3 rectangle, 4 circle, 5 heart, 6 star,
// 100 picture file, 102 picture bytes, 110 polyline, 1000 and above colour range.
//
// Engine thread only; GL work with the canvas context current, drawing into
// the framebuffer the caller has bound.
#pragma once
#include <string>
#include <vector>

#include "item/ItemMaskBlur.h"
#include "item/ItemOpgl.h"

class CItemMaskBase;

class CItemMask : public CItemOpgl {
 public:
  CItemMask(CMovieTrack* track, CItemBase* parentVideo, CBaseInst* inst, int32_t kind);
  ~CItemMask() override;

  int32_t CopyFrom(CItemProp* src) override;
  int32_t SetParam(int32_t id, int32_t value, int64_t arg, void* data) override;
  int32_t GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) override;
  int32_t Draw(qorRenderFrame* frame) override;
  int32_t Render(qorRenderFrame* frame) override;
  int32_t CreateProgram() override;
  int32_t SetupVertices(const RECTF& src, const RECTF& placement, const int32_t* viewport) override;
  int32_t SetupTransform(qorRenderFrame* frame) override;
  void UpdateHandlePoints() override;
  void SpecifyPlane(const uint8_t* data, int32_t width, int32_t height, int32_t lineSize, int32_t channels,
                    GLuint texture) override;

  // data: the path (100), the picture bytes of `size` (102) or a point
  // vector (110).
  virtual int32_t SetMaskKind(int32_t kind, bool reset, const void* data, int32_t size);
  virtual int32_t ResizeMask();
  virtual GLuint GetMaskTexture();
  virtual int32_t GetMaskKind();
  virtual const char* GetMaskImagePath();
  virtual int32_t GetMaskData(const uint8_t** out);
  virtual int32_t SetMaskParam(int32_t id, int32_t value, int64_t arg, void* data);
  virtual int32_t BlurPass(GLuint input, GLuint output, CShaderImp* program, int32_t width, int32_t height,
                           int32_t mode, int32_t radius);
  virtual int32_t ApplyMask(qorRenderFrame* frame);

  // The feather's blur radius in pixels at the current render height.
  int32_t BlurRadius() const;
  // Every how many pixels the blur takes a tap: 1 while exporting, else 3
  // from 1080 rows, 2 from 720 rows and 1 below.
  int32_t BlurStep(int32_t height) const;
  CItemMaskBase* GetSource() const { return source; }

  CItemBase* parentVideo = nullptr;
  int32_t maskKind = 0;
  CItemMaskBase* source = nullptr;  // owned
  std::string imagePath;            // kind 100
  GLuint sourceTex = 0, maskTex = 0, blurTex = 0, blurMidTex = 0;
  // On a software renderer, when the horizontal pass reads every step-th
  // mask row and nothing between them (see Draw), the mask is drawn with
  // those rows only, into this texture of the render width and the blur
  // height.
  GLuint maskRowsTex = 0;
  bool maskRowsOnly = false;
  // The blur textures' size: the render size divided by the blur step.
  int32_t blurWidth = 0, blurHeight = 0;
  int32_t renderWidth = 0;
  int32_t renderHeight = 0;
  float aspectX = 1.0f, aspectY = 1.0f;
  uint8_t dirty = 1;
  uint8_t upload = 0;
  int64_t cachedPlayPos = -1;
  float cachedAngle = 0, cachedPosX = 0, cachedPosY = 0, cachedScaleX = 1, cachedScaleY = 1;
  CShaderImp* blurProgram = nullptr;       // owned
  CShaderImp* compositeProgram = nullptr;  // owned
  int32_t feather = 0;
  int32_t roundness = 0;
  int32_t reverse = 0;
  std::vector<qorPoint> copyPoints;  // point list handed to a copy's source

 private:
  void ReleaseTextures();
  void UploadBitmap();
  // The feather blur in plain code (on a renderer that runs shaders on the
  // processor): reads the mask back, blurs it and fills blurTex.
  void BlurOnProcessor(int32_t step, int32_t radius);
  // The blur textures' size for the render size.
  void BlurSize(int32_t* bw, int32_t* bh) const;

  // The composite in plain code (on a renderer that runs shaders on the
  // processor) from blurPixels: true when done, false (nothing done) when
  // the blurred mask's levels are not known or the textures are not 8-bit
  // RGBA of the render size.
  bool ApplyMaskOnProcessor(qorRenderFrame* f);

  CMaskFeatherBlur cpuBlur;
  CMaskComposite cpuComposite;
  std::vector<uint8_t> videoPixels, outPixels;  // the composite's picture in and out, RGBA
  std::vector<uint8_t> maskPixels;              // the mask read back, RGBA
  std::vector<const uint8_t*> maskRowPtr;       // per mask row, its pixels in maskPixels
  std::vector<uint8_t> blurPixels;              // blurTex's red channel
  bool blurPixelsKnown = false;                 // blurPixels hold what blurTex holds
  GLuint videoSampler = 0;                      // nearest filtering for the video picture
  // The parent's working size, or 0, 0 when the parent has none.
  void ParentWorkSize(int32_t* w, int32_t* h) const;
};
