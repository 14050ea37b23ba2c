// The window compositor: receives the interface's frame records (RGBA view
// bitmaps and overlay pictures), renders each into one of four layer
// textures at the record's rectangle and, on request, draws the layers onto
// the window and swaps buffers. Interface thread only, with the main
// window's OpenGL 3.3 core context current.
//
// Layer textures keep their rows top-down (row 0 is the window's top row),
// the order the records' pictures come in: a picture that fills its
// rectangle 1:1 is copied into its layer by the upload alone, without a
// drawing pass. Textures keep their storage while their size holds.
#pragma once
#include <cstdint>

#include "core/BaseOpengl.h"
#include "app/FrameFields.h"
#include "core/QorRecords.h"

struct GLFWwindow;

class CWndRender : public CBaseOpengl {
 public:
  static const char* LogName() { return "CWndRender"; }

  // Layers in drawing order of their textures.
  enum Layer { kBase = 0, kOverlayA = 1, kOverlayB = 2, kDrag = 3, kLayerCount = 4 };

  explicit CWndRender(GLFWwindow* window);
  ~CWndRender() override;

  // Window size in view units and the content scale: the base layer takes
  // the size divided by the interface zoom, the pixel layers the size times
  // the content scale (overlays are made anew, the drag layer kept).
  virtual void Resize(int32_t width, int32_t height, float scaleX, float scaleY);
  // Uploads an RGBA picture whose rows are rowLength pixels apart.
  virtual int32_t UploadRgba(const void* pixels, int32_t width, int32_t height, int32_t rowLength, GLuint texture);

  // Builds the program, the base upload texture and the framebuffer; 0, or
  // qor::kErrFailed when the program does not build.
  virtual int32_t Init();
  // Draws the record and presents when `present` is set (overlay A and B
  // records only with their own present flag).
  virtual int32_t OnViewFrame(qorRenderFrame* frame, uint8_t present);
  // Renders one record into its layer: 0, qor::kAgain for a record that only
  // cleared, qor::kErrFailed when the base layer cannot be rendered to.
  virtual int32_t DrawLayer(qorRenderFrame* frame);
  // Draws all layers to the window and swaps.
  virtual void Present();
  virtual void SetupQuad();

  GLuint LayerTexture(int layer) const { return m_uLayer[layer]; }
  int32_t BaseWidth() const { return m_nRenderWidth; }
  int32_t BaseHeight() const { return m_nRenderHeight; }
  int32_t PixelWidth() const { return m_nPixelWidth; }
  int32_t PixelHeight() const { return m_nPixelHeight; }

 private:
  static GLuint MakeTexture(int32_t width, int32_t height);
  void DrawTexture(GLuint texture);
  // Binds the quad's vertex array (filled by the first call) and the program.
  void UseQuadProgram(bool flipRows, bool clearOnly);
  // Copies a picture 1:1 into the layer at (x, y) from the top; false when
  // the rectangle does not lie inside the layer.
  bool CopyIntoLayer(int layer, const qorRenderFrame* f, int32_t line, int32_t x, int32_t y);
  int32_t LayerWidth(int layer) const { return layer == kBase ? m_nRenderWidth : m_nPixelWidth; }
  int32_t LayerHeight(int layer) const { return layer == kBase ? m_nRenderHeight : m_nPixelHeight; }

  GLFWwindow* m_pWindow;
  GLuint m_uFbo = 0;
  GLuint m_uLayer[kLayerCount] = {0, 0, 0, 0};
  GLuint m_uUpload[kLayerCount] = {0, 0, 0, 0};
  int32_t m_nViewWidth = 0;
  int32_t m_nViewHeight = 0;
  int32_t m_nPixelWidth = 0;
  int32_t m_nPixelHeight = 0;
  float m_fZoomX = 1.0f;
  float m_fZoomY = 1.0f;
  // Storage size of each upload texture (0 x 0: none yet).
  int32_t m_nUploadW[kLayerCount] = {0, 0, 0, 0};
  int32_t m_nUploadH[kLayerCount] = {0, 0, 0, 0};
  // An overlay layer that no picture reached since it was made holds only
  // transparent pixels: the present leaves it out.
  bool m_bDrawn[kLayerCount] = {true, false, false, false};
  bool m_bQuadReady = false;
  GLint m_nLocSampler = -1;
  GLint m_nLocFlip = -1;
  GLint m_nLocClear = -1;
  CShaderImp* m_pPresent = nullptr;
  GLint m_nLocPresentSampler = -1;
};
