/*
 * Composites the interface's frame records into four layer textures and draws those layers onto
 * the window. Init builds the quad program, a second program that only fetches texels for the
 * present, the base upload texture and one framebuffer. Resize sizes the base layer from the view
 * size and the zoom, and drops both overlays. Each record passes through OnViewFrame to DrawLayer.
 * DrawLayer either copies a 1:1 picture straight into its layer or uploads it and draws it into
 * the layer through the framebuffer. Present then blends base, overlay B, overlay A and drag onto
 * the window and swaps.
 */
#include "app/WndRender.h"

#include <GLFW/glfw3.h>

#include "app/WndContext.h"
#include "core/BaseLog.h"

namespace {
// Passes position and texture coordinate through unchanged; the same vertex stage serves both
// programs, so both share the quad bound by SetupQuad.
const char* kVertex =
    "#version 330 core \n"
    "layout(location = 0) in vec3 aVertexPos;\n"
    "layout(location = 1) in vec2 aTexturPos;\n"
    "out vec2 aTexCoord;\n"
    "void main() { gl_Position = vec4(aVertexPos, 1.0); aTexCoord = aTexturPos; }\n";
// With nClnText set, every covered pixel becomes transparent black, which DrawLayer uses to erase
// a rectangle of a layer. With nRndView set, rows are read bottom-up, which the drawing passes
// into layers use so a drawn picture keeps the same top-down row order as a 1:1 copy.
const char* kFragment =
    "#version 330 core \n"
    "in vec2 aTexCoord;\n"
    "out vec4 rndColor;\n"
    "uniform sampler2D sampleRGB;\n"
    "uniform int nRndView;\n"
    "uniform int nClnText;\n"
    "void main() {\n"
    "  if (nClnText > 0) { rndColor = vec4(0.0, 0.0, 0.0, 0.0); return; }\n"
    "  vec2 t = aTexCoord;\n"
    "  if (nRndView != 0) t.y = 1.0 - t.y;\n"
    "  rndColor = texture(sampleRGB, t);\n"
    "}\n";
// The present's program: the layer as it is, without the branches above (the
// software rasterizer runs a plain texture fetch much faster).
const char* kFragmentPresent =
    "#version 330 core \n"
    "in vec2 aTexCoord;\n"
    "out vec4 rndColor;\n"
    "uniform sampler2D sampleRGB;\n"
    "void main() { rndColor = texture(sampleRGB, aTexCoord); }\n";

// Layers are sampled at the texel centres when they have the window's size:
// nearest sampling then gives the same pixels as linear, for less work.
void SetLayerFilter(GLuint texture, bool windowSized) {
  // Every pixel-sized layer passes true. The base layer passes true only when zoom and content
  // scale leave it exactly window-sized.
  const GLint filter = windowSized ? GL_NEAREST : GL_LINEAR;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}
}  // namespace

CWndRender::CWndRender(GLFWwindow* window) : m_pWindow(window) {}

// A zero name marks a texture never made or already dropped, so only real ones are deleted.
CWndRender::~CWndRender() {
  for (int i = 0; i < kLayerCount; ++i) {
    if (m_uLayer[i]) glDeleteTextures(1, &m_uLayer[i]);
    if (m_uUpload[i]) glDeleteTextures(1, &m_uUpload[i]);
  }
  if (m_uFbo) glDeleteFramebuffers(1, &m_uFbo);
  delete m_pPresent;
}

// A 0 x 0 request makes only the name and its sampling state; UploadRgba or Resize gives it
// storage later.
GLuint CWndRender::MakeTexture(int32_t width, int32_t height) {
  GLuint t = 0;
  glGenTextures(1, &t);
  BindTextureLinearClamp(t);
  if (width > 0 && height > 0)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  return t;
}

// Only the main program is required. When the present program fails to build, m_pPresent stays
// null and Present draws with the main program, flip and clear off, which gives the same texels.
int32_t CWndRender::Init() {
  int32_t rc = CreateProgram(kVertex, kFragment);
  if (rc != 0 || !m_pProgram) {
    GLenum err = glGetError();
    if (err != GL_NO_ERROR)
      QLOG_ERR("Create video render gl error. GL_ERR_CODE:%d, %s", (int)err, (const char*)glewGetErrorString(err));
    return qor::kErrFailed;
  }
  GLuint prog = m_pProgram->GetProgram();
  m_nLocSampler = glGetUniformLocation(prog, "sampleRGB");
  m_nLocFlip = glGetUniformLocation(prog, "nRndView");
  m_nLocClear = glGetUniformLocation(prog, "nClnText");
  // Cleared so the next SetupQuad calls BindQuad again for the program just built.
  m_bQuadReady = false;
  if (!m_pPresent) {
    m_pPresent = new CShaderImp(kVertex, kFragmentPresent, nullptr, nullptr);
    if (m_pPresent->Build() != 0) {
      delete m_pPresent;
      m_pPresent = nullptr;
    }
  }
  if (m_pPresent) m_nLocPresentSampler = glGetUniformLocation(m_pPresent->GetProgram(), "sampleRGB");
  // Only the base layer's upload texture is made here; the others are made by the first picture
  // drawn through a pass.
  if (!m_uUpload[kBase]) m_uUpload[kBase] = MakeTexture(0, 0);
  if (!m_uFbo) glGenFramebuffers(1, &m_uFbo);
  return 0;
}

// Example: width 1600, zoom 2 and scale 1.5 give a base layer of 800 and pixel layers of 2400. The
// base layer gets new storage on every call, so its picture is lost until the next base record.
void CWndRender::Resize(int32_t width, int32_t height, float scaleX, float scaleY) {
  WndMakeCurrent(m_pWindow);
  m_nViewWidth = width;
  m_nViewHeight = height;
  m_fScaleX = scaleX;
  m_fScaleY = scaleY;
  m_nRenderWidth = (int32_t)(width / m_fZoomX);
  m_nRenderHeight = (int32_t)(height / m_fZoomY);
  m_nPixelWidth = (int32_t)(width * scaleX);
  m_nPixelHeight = (int32_t)(height * scaleY);
  if (!m_uLayer[kBase]) m_uLayer[kBase] = MakeTexture(0, 0);
  glBindTexture(GL_TEXTURE_2D, m_uLayer[kBase]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_nRenderWidth, m_nRenderHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  SetLayerFilter(m_uLayer[kBase], m_nRenderWidth == m_nPixelWidth && m_nRenderHeight == m_nPixelHeight);
  // The overlays lose their pictures with the size; each is made again when
  // a picture is next drawn on it. Made here, every start would pay for two
  // window-sized textures that the driver clears, before the first present.
  for (int l : {kOverlayA, kOverlayB}) {
    if (m_uLayer[l]) glDeleteTextures(1, &m_uLayer[l]);
    m_uLayer[l] = 0;
    m_bDrawn[l] = false;
  }
}

// rowLength is in pixels. The row length is set only for padded rows and reset to 0 at the end, so
// later uploads are unaffected. Storage is reused only for the four upload textures. Example: two
// 800 x 600 uploads give one glTexImage2D and then one glTexSubImage2D; an 801-wide one allocates
// again. Any other texture gets new storage each time.
int32_t CWndRender::UploadRgba(const void* pixels, int32_t width, int32_t height, int32_t rowLength, GLuint texture) {
  if (width < 1 || height < 1) return qor::kErrArg;
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength > width ? rowLength : 0);
  // The upload textures keep their storage while the picture size holds:
  // new storage costs an allocation that the driver also clears.
  int slot = -1;
  // A zero texture never matches, so it gets no slot.
  for (int i = 0; i < kLayerCount && texture; ++i)
    if (m_uUpload[i] == texture) slot = i;
  if (slot >= 0 && m_nUploadW[slot] == width && m_nUploadH[slot] == height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (slot >= 0) m_nUploadW[slot] = width, m_nUploadH[slot] = height;
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return 0;
}

// line is in bytes, so dividing by 4 gives RGBA pixels. Example: a layer 800 wide with x 700 and a
// picture 200 wide ends at 900, so the copy is refused and the caller falls back to a drawing
// pass.
bool CWndRender::CopyIntoLayer(int layer, const qorRenderFrame* f, int32_t line, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x + f->width > LayerWidth(layer) || y + f->height > LayerHeight(layer)) return false;
  const int32_t rowLength = line / 4;
  glBindTexture(GL_TEXTURE_2D, m_uLayer[layer]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength > f->width ? rowLength : 0);
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, f->width, f->height, GL_RGBA, GL_UNSIGNED_BYTE, f->planes[layer]);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return true;
}

// BindQuad must return 0 to mark the quad ready; after a failure the next call tries again.
void CWndRender::SetupQuad() {
  if (m_bQuadReady) {
    glBindVertexArray(m_uQuadVao);
    return;
  }
  m_bQuadReady = BindQuad() == 0;
}

void CWndRender::UseQuadProgram(bool flipRows, bool clearOnly) {
  glUseProgram(m_pProgram->GetProgram());
  glUniform1i(m_nLocFlip, flipRows ? 1 : 0);
  glUniform1i(m_nLocClear, clearOnly ? 1 : 0);
  glUniform1i(m_nLocSampler, 0);
  SetupQuad();
}

void CWndRender::DrawTexture(GLuint texture) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// A record whose left and top are both at least 1 carries no picture: it sets the zoom and
// resizes. Example: 2 and 2 halve the base layer in each direction and drop both overlays.
int32_t CWndRender::DrawLayer(qorRenderFrame* f) {
  if (!f) return qor::kErrArg;
  // In the window path the placement's left/top carry the interface zoom.
  if (f->dstRect.left >= 1.0f && f->dstRect.top >= 1.0f) {
    m_fZoomX = f->dstRect.left;
    m_fZoomY = f->dstRect.top;
    Resize(m_nViewWidth, m_nViewHeight, m_fScaleX, m_fScaleY);
    return 0;
  }
  if (!m_pProgram) return qor::kErrFailed;
  const int32_t* r = f->viewport;  // left, top, right, bottom
  const int32_t rw = r[2] - r[0], rh = r[3] - r[1];
  // A picture the size of its rectangle lands 1:1: the upload is the copy.
  const bool oneToOne = f->width == rw && f->height == rh;
  // Base path: a record's own texture is always drawn through a pass. A CPU picture is copied 1:1
  // when it fits its rectangle; otherwise it is uploaded and drawn with flipped rows.
  if (f->planes[0]) {
    if (!f->inTexture && oneToOne && CopyIntoLayer(kBase, f, f->lineSize[0], r[0], r[1])) return 0;
    glBindFramebuffer(GL_FRAMEBUFFER, m_uFbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_uLayer[kBase], 0);
    int32_t rc = 0;
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      rc = qor::kErrFailed;
    } else {
      UseQuadProgram(true, false);
      glViewport(r[0], r[1], rw, rh);
      glDisable(GL_BLEND);
      if (f->inTexture) {
        DrawTexture(f->inTexture);
      } else {
        UploadRgba(f->planes[0], f->width, f->height, f->lineSize[0] / 4, m_uUpload[kBase]);
        DrawTexture(m_uUpload[kBase]);
      }
    }
    // Unbound on both outcomes, so later drawing goes to the window again.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return rc;
  }
  // planes[1] selects overlay A and planes[2] overlay B; a record with neither is the drag layer,
  // whose row length comes from prepMode.
  int layer = f->planes[1] ? kOverlayA : f->planes[2] ? kOverlayB : kDrag;
  // Line size 3 shares its bytes with the preparation mode.
  int32_t line = layer == kOverlayA ? f->lineSize[1] : layer == kOverlayB ? f->lineSize[2] : f->prepMode;
  bool noPicture = f->width < 1 || f->height < 1;
  // A drag record with no picture and a zero right or bottom deletes the drag layer, and Present
  // stops drawing it.
  if (layer == kDrag && noPicture && (r[2] == 0 || r[3] == 0)) {
    if (m_uLayer[kDrag]) glDeleteTextures(1, &m_uLayer[kDrag]);
    m_uLayer[kDrag] = 0;
    return qor::kAgain;
  }
  // An overlay or the drag layer is made by its first picture; a record
  // that only clears one not made yet has nothing to do.
  if (!noPicture && !m_uLayer[layer]) {
    m_uLayer[layer] = MakeTexture(m_nPixelWidth, m_nPixelHeight);
    SetLayerFilter(m_uLayer[layer], true);
  }
  if (!m_uLayer[layer]) return qor::kAgain;
  glBindFramebuffer(GL_FRAMEBUFFER, m_uFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_uLayer[layer], 0);
  glViewport(r[0], r[1], rw, rh);
  glDisable(GL_BLEND);
  // A picture-less record over a real rectangle erases that rectangle with the clear shader.
  // Blending is off, so the zeros replace the layer's pixels. kAgain keeps OnViewFrame from
  // presenting.
  if (noPicture) {
    UseQuadProgram(false, true);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return qor::kAgain;
  }
  // The clear is not limited by the viewport, so a drag record with planes[3] set starts from an
  // empty drag layer.
  if (f->planes[3] && layer == kDrag) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Set before drawing, so Present includes the layer from now on.
  m_bDrawn[layer] = true;
  if (!(oneToOne && CopyIntoLayer(layer, f, line, r[0], r[1]))) {
    UseQuadProgram(true, false);
    if (!m_uUpload[layer]) m_uUpload[layer] = MakeTexture(0, 0);
    UploadRgba(f->planes[layer], f->width, f->height, line / 4, m_uUpload[layer]);
    DrawTexture(m_uUpload[layer]);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 0;
}

// The result is always 0; DrawLayer's result only decides the present, so zoom records present and
// clear-only records do not.
int32_t CWndRender::OnViewFrame(qorRenderFrame* f, uint8_t present) {
  WndMakeCurrent(m_pWindow);
  int32_t rc = DrawLayer(f);
  // Overlay pictures alone wait for the next present unless their record
  // asks for one.
  if (!f->planes[0] && (f->planes[1] || f->planes[2]) && !FramePresent(f)) return 0;
  if (present && rc == 0) Present();
  return 0;
}

// UseQuadProgram binds the quad's vertex array; the present program then replaces the main one
// when it built. The base is drawn with GL_SRC_ALPHA, GL_ZERO, so it replaces whatever the window
// held. Overlay B goes under overlay A. The drag layer also carries destination alpha over with
// the separate blend function.
void CWndRender::Present() {
  if (!m_pProgram) return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  UseQuadProgram(false, false);
  if (m_pPresent) {
    glUseProgram(m_pPresent->GetProgram());
    glUniform1i(m_nLocPresentSampler, 0);
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
  glViewport(0, 0, m_nPixelWidth, m_nPixelHeight);
  DrawTexture(m_uLayer[kBase]);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (m_uLayer[kOverlayB] && m_bDrawn[kOverlayB]) DrawTexture(m_uLayer[kOverlayB]);
  if (m_uLayer[kOverlayA] && m_bDrawn[kOverlayA]) DrawTexture(m_uLayer[kOverlayA]);
  if (m_uLayer[kDrag]) {
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    DrawTexture(m_uLayer[kDrag]);
  }
  glDisable(GL_BLEND);
  WndSwapBuffers(m_pWindow);
}
