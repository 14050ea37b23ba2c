/*
 * OpenGL helpers and the CBaseOpengl base renderer. The free functions clear errors, detect a
 * software rasteriser (or follow a forced answer), and check a texture's storage.
 * CGLPixelStoreKeeper saves pixel-transfer state and buffer bindings, sets a tight layout, and
 * restores everything when it is destroyed. CBaseOpengl owns one CShaderImp, rebuilt or dropped
 * through BuildProgram. BindQuad lazily creates the quad's buffer and vertex array and wires the
 * program's attributes to them. Uploads bind the target texture with linear clamped sampling and
 * set alignment 1 only for the call.
 */
#include "core/BaseOpengl.h"

#include <atomic>
#include <cstring>

#include "core/BaseLog.h"
#include "core/Result.h"

namespace {

// Full-viewport triangle strip; the texture's first row is at the top.
const float kQuad[20] = {
    -1.0f, -1.0f, 0.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 0.0f, 1.0f, 1.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f, 0.0f,  //
    1.0f,  1.0f,  0.0f, 1.0f, 0.0f,  //
};

// Rows of client pictures are packed as given: the unpack alignment is 1 for
// the duration of an upload and restored afterwards.
class UnpackAlignment1 {
 public:
  UnpackAlignment1() {
    // The previous alignment is saved so the destructor can restore it when the upload's scope
    // ends.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_prev);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  ~UnpackAlignment1() { glPixelStorei(GL_UNPACK_ALIGNMENT, m_prev); }

 private:
  GLint m_prev = 4;
};
}  // namespace

// GL keeps a handful of error flags at most; the bound only guards against a
// driver that keeps reporting without a current context.
constexpr int kMaxErrorReads = 64;

void GLClearErrors() {
  // Stops after 64 reads even if the driver keeps reporting errors.
  for (int i = 0; i < kMaxErrorReads && glGetError() != GL_NO_ERROR; ++i) {
  }
}

namespace {
// Holds only -1 (ask the context), 0 or 1; see GLSetSoftwareRendererOverride.
std::atomic<int> g_softwareOverride{-1};
}  // namespace

bool GLIsSoftwareRenderer() {
  const int mode = g_softwareOverride.load(std::memory_order_relaxed);
  if (mode >= 0) return mode == 1;
  const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // A null renderer string, as without a current context, answers false.
  return r && (std::strstr(r, "llvmpipe") || std::strstr(r, "softpipe") || std::strstr(r, "Software"));
}

// Example: 5 is stored as 1, and -7 as -1.
void GLSetSoftwareRendererOverride(int mode) { g_softwareOverride.store(mode < 0 ? -1 : (mode ? 1 : 0)); }

bool GLIsRgba8Texture(GLuint texture, int32_t width, int32_t height) {
  if (!texture) return false;
  GLint bound = 0;
  // The caller's 2D binding is saved here and put back before the result is computed.
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint v[7] = {0, 0, 0, 0, 0, 0, 0};
  const GLenum what[7] = {GL_TEXTURE_WIDTH,      GL_TEXTURE_HEIGHT,    GL_TEXTURE_INTERNAL_FORMAT, GL_TEXTURE_RED_SIZE,
                          GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE, GL_TEXTURE_ALPHA_SIZE};
  for (int i = 0; i < 7; ++i) glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, what[i], &v[i]);
  GLint type = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_TYPE, &type);
  glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
  // Accepts the sized or unsized RGBA format with 8 bits per channel and normalized unsigned red.
  // Float, integer and sRGB-format textures fail, and only level 0 is checked.
  return v[0] == width && v[1] == height && (v[2] == GL_RGBA8 || v[2] == GL_RGBA) && v[3] == 8 && v[4] == 8 &&
         v[5] == 8 && v[6] == 8 && type == GL_UNSIGNED_NORMALIZED;
}

namespace {
const GLenum kPixelStoreNames[8] = {GL_PACK_ALIGNMENT,   GL_PACK_ROW_LENGTH,   GL_PACK_SKIP_ROWS,
                                    GL_PACK_SKIP_PIXELS, GL_UNPACK_ALIGNMENT,  GL_UNPACK_ROW_LENGTH,
                                    GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS};
// The tight values for the pack and unpack settings, in the same order as kPixelStoreNames.
const GLint kPixelStoreTight[8] = {4, 0, 0, 0, 4, 0, 0, 0};
}  // namespace

CGLPixelStoreKeeper::CGLPixelStoreKeeper() {
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &m_pack);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &m_unpack);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture);
  for (int i = 0; i < kCount; ++i) glGetIntegerv(kPixelStoreNames[i], &m_values[i]);
  // With a pixel buffer bound, transfer pointers are offsets into that buffer. Unbinding makes
  // them plain client memory addresses.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  for (int i = 0; i < kCount; ++i) glPixelStorei(kPixelStoreNames[i], kPixelStoreTight[i]);
}

CGLPixelStoreKeeper::~CGLPixelStoreKeeper() {
  // Restores the pixel-store values, then both buffer bindings, then the texture binding saved by
  // the constructor.
  for (int i = 0; i < kCount; ++i) glPixelStorei(kPixelStoreNames[i], m_values[i]);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)m_pack);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)m_unpack);
  glBindTexture(GL_TEXTURE_2D, (GLuint)m_texture);
}

CBaseOpengl::CBaseOpengl() { std::memcpy(m_fQuad, kQuad, sizeof(m_fQuad)); }

CBaseOpengl::~CBaseOpengl() {
  // Deletes GL objects, so a context must be current; names that are still 0 are skipped.
  delete m_pProgram;
  m_pProgram = nullptr;
  if (m_uQuadVbo) glDeleteBuffers(1, &m_uQuadVbo);
  if (m_uQuadVao) glDeleteVertexArrays(1, &m_uQuadVao);
  m_uQuadVbo = 0;
  m_uQuadVao = 0;
}

int32_t CBaseOpengl::SetRenderSize(int32_t width, int32_t height, float scaleX, float scaleY) {
  m_nRenderWidth = width;
  m_nRenderHeight = height;
  m_fScaleX = scaleX;
  m_fScaleY = scaleY;
  return 0;
}

int32_t CBaseOpengl::Reserved(void* /*arg*/) { return qor::kErrFailed; }

int32_t CBaseOpengl::CreateProgramFromFiles(const char* vertexFile, const char* fragmentFile) {
  // An existing program is kept and rebuilt, and the file names are then ignored; CreateProgram
  // behaves the same way.
  if (!m_pProgram) m_pProgram = new CShaderImp(vertexFile, fragmentFile);
  return BuildProgram();
}

int32_t CBaseOpengl::CreateProgram(const char* vertexText, const char* fragmentText,
                                   const std::vector<std::string>& vertexFiles,
                                   const std::vector<std::string>& fragmentFiles) {
  if (!m_pProgram) m_pProgram = new CShaderImp(vertexText, fragmentText, vertexFiles, fragmentFiles);
  return BuildProgram();
}

int32_t CBaseOpengl::BuildProgram() {
  // After a failure m_pProgram is null, so BindQuad returns qor::kNotAvailable until a program is
  // built again.
  int32_t res = m_pProgram->Build();
  if (res != 0) {
    GLenum err = glGetError();
    QLOG_INFO("Create video render gl error. GL_ERR_CODE:%d, %s ", (int)err, (const char*)glewGetErrorString(err));
    delete m_pProgram;
    m_pProgram = nullptr;
  }
  return res;
}

int32_t CBaseOpengl::BindQuad() {
  if (!m_pProgram) return qor::kNotAvailable;
  if (!m_uQuadVao) glGenVertexArrays(1, &m_uQuadVao);
  if (!m_uQuadVbo) glGenBuffers(1, &m_uQuadVbo);
  glBindVertexArray(m_uQuadVao);
  glBindBuffer(GL_ARRAY_BUFFER, m_uQuadVbo);
  // The quad is uploaded on every call, so a change to m_fQuad reaches the buffer at the next
  // bind.
  glBufferData(GL_ARRAY_BUFFER, sizeof(m_fQuad), m_fQuad, GL_STATIC_DRAW);
  GLuint program = m_pProgram->GetProgram();
  GLint pos = glGetAttribLocation(program, "aVertexPos");
  if (pos >= 0) {
    // Stride is 5 floats (20 bytes): position at offset 0, texture coordinates at offset 12. An
    // attribute the program lacks (location -1) is skipped.
    glVertexAttribPointer((GLuint)pos, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), (const void*)0);
    glEnableVertexAttribArray((GLuint)pos);
  }
  GLint tex = glGetAttribLocation(program, "aTexturPos");
  if (tex >= 0) {
    glVertexAttribPointer((GLuint)tex, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), (const void*)(3 * sizeof(float)));
    glEnableVertexAttribArray((GLuint)tex);
  }
  return 0;
}

void CBaseOpengl::BindTextureLinearClamp(GLuint texture) {
  glBindTexture(GL_TEXTURE_2D, texture);
  // A non-mipmap minification filter makes level 0 alone a complete texture.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

int32_t CBaseOpengl::UploadTexture(const void* pixels, int32_t rowBytes, int32_t height, int32_t bytesPerPixel,
                                   GLuint texture) {
  // Only the two layouts the upload knows; anything else would make GL read
  // past the caller's rows.
  if ((bytesPerPixel != 1 && bytesPerPixel != 4) || rowBytes <= 0 || height <= 0) return qor::kErrArg;
  BindTextureLinearClamp(texture);
  UnpackAlignment1 align;
  if (bytesPerPixel == 1) {
    // With 1 byte per pixel, rowBytes is the width in pixels.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, rowBytes, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  } else {
    // Example: rowBytes 7680 with 4 bytes per pixel gives a 1920-pixel-wide texture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rowBytes / bytesPerPixel, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
  return 0;
}

int32_t CBaseOpengl::UploadPlane(const void* pixels, int32_t width, int32_t height, int32_t rowLength, GLuint texture) {
  // A rowLength of 0 means rows are width pixels long. Example: a 1920-wide plane stored in
  // 2048-pixel rows passes rowLength 2048.
  if (width <= 0 || height <= 0 || (rowLength != 0 && rowLength < width)) return qor::kErrArg;
  BindTextureLinearClamp(texture);
  UnpackAlignment1 align;
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  // Row length goes back to 0 here, while the alignment is restored when align leaves scope.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return 0;
}

int32_t CBaseOpengl::CheckGLError() {
  for (int i = 0; i < kMaxErrorReads; ++i) {
    GLenum err = glGetError();
    if (err == GL_NO_ERROR) break;
    // The loop is bounded like GLClearErrors, and the result is 0 whatever was logged.
    QLOG_INFO("Error: 0x%x", (unsigned)err);
  }
  return 0;
}
