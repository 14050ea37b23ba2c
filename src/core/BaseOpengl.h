// Base of every OpenGL renderer: the render size, one owned program, a
// full-screen quad in a vertex buffer (with the vertex array object that
// holds its attribute bindings), texture upload and GL error logging.
//
// The caller makes an OpenGL 3.3 core context current before using the object
// (GLEW initialised with glewExperimental); every operation and the
// destructor must run with that same context current.
#pragma once
#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ShaderImp.h"
#include "core/Result.h"

// Reads glGetError until no error is left, without logging.
void GLClearErrors();

// True when the current context draws on the processor (Mesa's llvmpipe or
// softpipe). A pass that costs little on a GPU can cost there more than the
// same arithmetic done in plain code, so some renderers take another path on
// such a context.
bool GLIsSoftwareRenderer();

// Lets a test or benchmark run both paths on one renderer: 1 answers
// GLIsSoftwareRenderer with true, 0 with false, -1 (the default) asks the
// current context.
void GLSetSoftwareRendererOverride(int mode);

// True when `texture` is a width x height picture of 8-bit RGBA levels, read
// and written as they are stored (no sRGB or float conversion).
bool GLIsRgba8Texture(GLuint texture, int32_t width, int32_t height);

// For the life of the object, pixel transfers move tightly packed rows
// (alignment 4, no row length or skips) with no buffer object bound for
// them; the caller's settings, buffer bindings and the 2D texture bound on
// the active unit come back when it ends.
class CGLPixelStoreKeeper {
 public:
  CGLPixelStoreKeeper();
  ~CGLPixelStoreKeeper();
  CGLPixelStoreKeeper(const CGLPixelStoreKeeper&) = delete;
  CGLPixelStoreKeeper& operator=(const CGLPixelStoreKeeper&) = delete;

 private:
  static constexpr int kCount = 8;
  GLint m_pack = 0, m_unpack = 0, m_texture = 0;
  GLint m_values[kCount] = {};
};

class CBaseOpengl {
 public:
  // Tag of every log line of this class.
  static const char* LogName() { return "CBaseOpengl"; }

  CBaseOpengl();
  virtual ~CBaseOpengl();

  CBaseOpengl(const CBaseOpengl&) = delete;
  CBaseOpengl& operator=(const CBaseOpengl&) = delete;

  // Stores the render size and the two scales; 0.
  virtual int32_t SetRenderSize(int32_t width, int32_t height, float scaleX, float scaleY);
  // Unused slot kept for derived renderers; qor::kErrFailed.
  virtual int32_t Reserved(void* arg);
  // Creates the program from two source files when there is none yet and
  // builds it. 0, or the build's failure code (the program is then deleted).
  virtual int32_t CreateProgramFromFiles(const char* vertexFile, const char* fragmentFile);
  // The same from source texts plus optional lists of source files.
  virtual int32_t CreateProgram(const char* vertexText, const char* fragmentText,
                                const std::vector<std::string>& vertexFiles = {},
                                const std::vector<std::string>& fragmentFiles = {});
  // Binds this object's vertex array object and quad buffer and points the
  // program's "aVertexPos" and "aTexturPos" at the quad; 0, or qor::kNotAvailable
  // without a program. The vertex array stays bound for the caller's draw.
  virtual int32_t BindQuad();
  // Uploads an RGBA (4 bytes per pixel) or single-channel (1 byte) picture of
  // rowBytes / bytesPerPixel x height into `texture`; pixels may be null to
  // only allocate. 0, or qor::kErrArg for another pixel size or a bad size.
  virtual int32_t UploadTexture(const void* pixels, int32_t rowBytes, int32_t height, int32_t bytesPerPixel,
                                GLuint texture);
  // Uploads one 8-bit plane (row length in pixels) as a single-channel
  // texture; 0, or qor::kErrArg for a bad size.
  virtual int32_t UploadPlane(const void* pixels, int32_t width, int32_t height, int32_t rowLength, GLuint texture);
  // Logs every pending GL error ("Error: 0x%x"); 0.
  virtual int32_t CheckGLError();

  CShaderImp* GetProgram() const { return m_pProgram; }
  int32_t GetRenderWidth() const { return m_nRenderWidth; }
  int32_t GetRenderHeight() const { return m_nRenderHeight; }
  const float* GetQuad() const { return m_fQuad; }

 protected:
  // Sets the texture parameters shared by both uploads (linear, clamp).
  static void BindTextureLinearClamp(GLuint texture);
  // Builds m_pProgram; on a failure logs the GL error and drops the program.
  int32_t BuildProgram();

  GLuint m_uQuadVbo = 0;  // created by the first BindQuad
  float m_fQuad[20];      // (x, y, z, u, v) x 4, triangle strip
  int32_t m_nRenderWidth = 0;
  int32_t m_nRenderHeight = 0;
  float m_fScaleX = 1.0f;
  float m_fScaleY = 1.0f;
  CShaderImp* m_pProgram = nullptr;
  GLuint m_uQuadVao = 0;  // created with the quad buffer
};
