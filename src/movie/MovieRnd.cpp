/*
 * Renders composed movie frames with OpenGL. CMovieRnd keeps two RGBA target textures, each with
 * its own framebuffer, and PrepareTarget alternates between them. Draw uses a shader program to
 * turn a decoded three-plane picture into an RGBA picture texture, then draws that texture into
 * the current target. CreateProgram must have built the program for Draw to draw, and
 * PrepareTarget should run before Draw so that a target framebuffer is bound. CMovieCanvas copies
 * each frame request, records the canvas size once from the request's viewport and passes the
 * request to the movie manager's Compose.
 */
#include "movie/MovieRnd.h"

#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "movie/MovieMng.h"
#include "movie/CanvasSize.h"

namespace {

// CreateProgram prepends this to both shader sources, so neither source string carries its own
// version line.
const char kVersion[] = "#version 330 core \n";

// Passes the quad's position through unchanged and hands its texture coordinate to the fragment
// stage; attribute locations 0 and 1 match what BindQuad sets up.
const char kVertex[] =
    "layout(location = 0) in vec3 aVertexPos;\n"
    "layout(location = 1) in vec2 aTexturPos;\n"
    "out vec2 aTexCoord;\n"
    "void main() {\n"
    "  gl_Position = vec4(aVertexPos, 1.0);\n"
    "  aTexCoord = aTexturPos;\n"
    "}\n";

// With nSrcTex 0 it samples one channel from each of the three plane textures, centres the two
// chroma values by subtracting 0.5 and mixes them into RGB with fixed coefficients; any other
// value copies RGB from sampleB with full alpha.
const char kFragment[] =
    "in vec2 aTexCoord;\n"
    "out vec4 rndColor;\n"
    "uniform sampler2D sampleY;\n"
    "uniform sampler2D sampleU;\n"
    "uniform sampler2D sampleV;\n"
    "uniform sampler2D sampleB;\n"
    "uniform int nSrcTex;\n"
    "void main() {\n"
    "  if (nSrcTex == 0) {\n"
    "    float y = texture(sampleY, aTexCoord).r;\n"
    "    float u = texture(sampleU, aTexCoord).r - 0.5;\n"
    "    float v = texture(sampleV, aTexCoord).r - 0.5;\n"
    "    rndColor = vec4(y + 1.540 * v, y - 0.459 * v - 0.183 * u, y + 1.816 * u, 1.0);\n"
    "  } else {\n"
    "    rndColor = vec4(texture(sampleB, aTexCoord).rgb, 1.0);\n"
    "  }\n"
    "}\n";

// Creates the texture only when *tex is 0 and reuses it otherwise, then reallocates w×h RGBA
// storage with no initial data, linear filtering and edge clamping, and leaves the 2D binding at
// 0.
void MakeRgba(GLuint* tex, int32_t w, int32_t h) {
  if (!*tex) glGenTextures(1, tex);
  glBindTexture(GL_TEXTURE_2D, *tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

// The vertex array is created and bound here so that it exists before BindQuad attaches the quad
// buffer; a GL context must be current.
CMovieRnd::CMovieRnd(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CMovieRnd");
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
}

// Target textures and framebuffers are created as pairs, so the first entry of each decides
// whether the whole pair is deleted.
CMovieRnd::~CMovieRnd() {
  if (targetTex[0]) glDeleteTextures(2, targetTex);
  for (GLuint& t : planeTex)
    if (t) glDeleteTextures(1, &t);
  if (pictureTex) glDeleteTextures(1, &pictureTex);
  for (GLuint& t : spareTex)
    if (t) glDeleteTextures(1, &t);
  if (targetFbo[0]) glDeleteFramebuffers(2, targetFbo);
  if (vao) glDeleteVertexArrays(1, &vao);
}

// The picture texture has the old render size, so it is dropped here and the next Draw recreates
// it.
int32_t CMovieRnd::SetRenderSize(int32_t width, int32_t height, float scaleX, float scaleY) {
  if (pictureTex) glDeleteTextures(1, &pictureTex);
  pictureTex = 0;
  return CBaseOpengl::SetRenderSize(width, height, scaleX, scaleY);
}

// Uploads the quad vertices again on every call. Each vertex takes 20 bytes: three position floats
// at offset 0, then two texture-coordinate floats at offset 12.
int32_t CMovieRnd::BindQuad() {
  glBindVertexArray(vao);
  if (!m_uQuadVbo) glGenBuffers(1, &m_uQuadVbo);
  glBindBuffer(GL_ARRAY_BUFFER, m_uQuadVbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(m_fQuad), m_fQuad, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, (const void*)0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, (const void*)12);
  glEnableVertexAttribArray(1);
  return qor::kOk;
}

int32_t CMovieRnd::CreateProgram() {
  const std::string v = std::string(kVersion) + kVertex;
  const std::string f = std::string(kVersion) + kFragment;
  m_pProgram = new CShaderImp(v.c_str(), f.c_str(), "", "");
  // A failed build leaves m_pProgram null, so a later Draw returns kErrFailed instead of using it;
  // a pending GL error is logged only when there is one.
  if (m_pProgram->Build() != 0) {
    delete m_pProgram;
    m_pProgram = nullptr;
    GLenum err = glGetError();
    if (err != GL_NO_ERROR)
      QLOG_INFO("Create video render gl error. GL_ERR_CODE:%d, %s", (int)err,
                reinterpret_cast<const char*>(glewGetErrorString(err)));
    return qor::kErrFailed;
  }
  glGenFramebuffers(2, targetFbo);
  glEnable(GL_BLEND);
  return qor::kOk;
}

int32_t CMovieRnd::PrepareTarget(int32_t width, int32_t height, bool clear) {
  // Only a positive size that differs from the current one reallocates. PrepareTarget(0, 0, ...)
  // keeps the current size and only changes which target is current.
  if (width > 0 && height > 0 && (width != m_nRenderWidth || height != m_nRenderHeight)) {
    if (targetTex[0]) glDeleteTextures(2, targetTex);
    targetTex[0] = targetTex[1] = 0;
    if (pictureTex) glDeleteTextures(1, &pictureTex);
    pictureTex = 0;
    m_nRenderWidth = width;
    m_nRenderHeight = height;
  }
  if (!targetFbo[0]) glGenFramebuffers(2, targetFbo);
  if (!targetTex[0]) {
    MakeRgba(&targetTex[0], m_nRenderWidth, m_nRenderHeight);
    MakeRgba(&targetTex[1], m_nRenderWidth, m_nRenderHeight);
  }
  // A clear restarts the count at 0, so the first target of a frame is targetTex[0], and each
  // later call flips to the other one. Example: a clear followed by two more calls gives index 0,
  // 1, 2 and targets 0, 1, 0.
  index = clear ? 0 : index + 1;
  const int cur = index % 2;
  // Both targets start the frame in the background colour; the second is
  // cleared when the frame first turns to it.
  if (clear || (cur == 1 && secondUncleared)) {
    // movieColor is read as 0xRRGGBB; for example, 0x336699 clears to about (0.2, 0.4, 0.6).
    const int32_t c = m_pBaseInst ? m_pBaseInst->movieColor : 0;
    glClearColor(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f, 1.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, targetFbo[cur]);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetTex[cur], 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // A clearing call marks the second target as still to clear. When that target is cleared on
    // its first turn, the flag drops to false, so later flips keep its content.
    secondUncleared = clear;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, targetFbo[cur]);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetTex[cur], 0);
  // Leaves the current target bound and returns kErrFailed when the framebuffer is incomplete.
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? qor::kOk : qor::kErrFailed;
}

int32_t CMovieRnd::Draw(qorRenderFrame* out, AVFrame* pic) {
  // A null picture is refused before any GL state changes.
  if (!pic) return qor::kErrArg;
  if (m_pProgram) m_pProgram->Use();
  BindQuad();
  // A picture that carries its view rectangle (left, top, right, bottom in
  // the crop fields, right not 0) is drawn into that part of the target.
  if (pic->crop_right != 0)
    glViewport((GLint)pic->crop_left, (GLint)pic->crop_top, (GLsizei)(pic->crop_right - pic->crop_left),
               (GLsizei)(pic->crop_bottom - pic->crop_top));
  else
    glViewport(0, 0, m_nRenderWidth, m_nRenderHeight);
  // The viewport and quad are set even without a program; the failure is reported only afterwards.
  if (!m_pProgram) return qor::kErrFailed;
  m_pProgram->SetInt("nSrcTex", 0);
  // The planes are converted only while no picture texture exists. After that, every call reuses
  // the same RGB picture until SetRenderSize, or a size change in PrepareTarget, deletes it.
  if (!pictureTex) {
    MakeRgba(&pictureTex, m_nRenderWidth, m_nRenderHeight);
    // The conversion renders into pictureTex attached to whatever framebuffer is bound; the
    // current target texture is attached again after the draw.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pictureTex, 0);
    if (!planeTex[0]) glGenTextures(3, planeTex);
    UploadPlane(pic->data[0], pic->width, pic->height, pic->linesize[0], planeTex[0]);
    // Chroma planes are uploaded at half width and height with integer division: a 1921×1081
    // picture gives 960×540 chroma planes.
    UploadPlane(pic->data[1], pic->width / 2, pic->height / 2, pic->linesize[1], planeTex[1]);
    UploadPlane(pic->data[2], pic->width / 2, pic->height / 2, pic->linesize[2], planeTex[2]);
    for (int i = 0; i < 3; i++) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, planeTex[i]);
    }
    m_pProgram->SetInt("sampleY", 0);
    m_pProgram->SetInt("sampleU", 1);
    m_pProgram->SetInt("sampleV", 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GetTargetTexture(), 0);
  }
  // Unit 3 keeps the RGB picture apart from the plane textures on units 0 to 2.
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, pictureTex);
  m_pProgram->SetInt("sampleB", 3);
  m_pProgram->SetInt("nSrcTex", (int)pictureTex);
  glActiveTexture(GL_TEXTURE0);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (out) out->inTexture = targetTex[0];
  return qor::kOk;
}

// The spare pair is allocated once at the render size current then; neither SetRenderSize nor
// PrepareTarget reallocates it.
int32_t CMovieRnd::GetSpareTextures(uint32_t* out) {
  if (!spareTex[0]) {
    MakeRgba(&spareTex[0], m_nRenderWidth, m_nRenderHeight);
    MakeRgba(&spareTex[1], m_nRenderWidth, m_nRenderHeight);
  }
  if (out) {
    out[0] = spareTex[0];
    out[1] = spareTex[1];
  }
  return qor::kOk;
}

// The previous texture is the one not currently targeted: with index 3 the target is 1 and the
// previous is 0.
uint32_t CMovieRnd::GetPreviousTexture() { return targetTex[(index + 1) % 2]; }
uint32_t CMovieRnd::GetTargetTexture() { return targetTex[index % 2]; }
uint32_t CMovieRnd::GetTargetFramebuffer() { return targetFbo[index % 2]; }

// ---- Canvas -----------------------------------------------------------------------------------

CMovieCanvas::CMovieCanvas(CBaseInst* inst) : CBaseObject(inst) { SetName("CMovieCanvas"); }
CMovieCanvas::~CMovieCanvas() = default;

int32_t CMovieCanvas::Render(qorRenderFrame* request) {
  if (!request) return qor::kErrArg;
  // The request is kept in canvasFrame; the canvas size comes from the viewport's width and
  // height, and only while none is stored yet. Without a manager the result is kErrState.
  canvasFrame = *request;
  if (m_pBaseInst && !HasCanvasSize(m_pBaseInst)) {
    StoreCanvasWidth(m_pBaseInst, request->viewport[2]);
    StoreCanvasHeight(m_pBaseInst, request->viewport[3]);
  }
  CMovieMng* mng = m_pBaseInst ? m_pBaseInst->movieMng : nullptr;
  return mng ? mng->Compose(request) : qor::kErrState;
}
