/*
 * Draws a decoded picture as RGB. Render builds the colour conversion program once, then loads the
 * quad and the viewport. It sets the colour uniforms from the picture's colour fields and its
 * software sample kind, lets a binder chosen by picture family fill three plane textures, and
 * draws a four-vertex triangle strip turned by the orientation matrix. Plane textures are lent by
 * the texture source when one is set and all three lent names are nonzero; otherwise the object's
 * own three textures are used. The program, vertex buffer, vertex array and own textures last
 * across calls until the destructor.
 */
#include "media/TextureConvert.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/PixelKind.h"
#include "core/ShaderImp.h"
#include "media/ColorShaders.h"
#include "media/TextureBinder.h"
#include "media/TextureBinderCuda.h"
#include "media/TextureBinderHwTransfer.h"
#include "core/Result.h"
#include "media/TextureSource.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Five floats per vertex, position x, y, z then texture u, v, in triangle-strip order; v is 1 at y
// = -1 and 0 at y = 1.
const float kQuad[20] = {
    -1.0f, -1.0f, 0.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 0.0f, 1.0f, 1.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f, 0.0f,  //
    1.0f,  1.0f,  0.0f, 1.0f, 0.0f,  //
};

// Pixel formats drawn without a conversion by the caller.
const AVPixelFormat kSupported[] = {
    AV_PIX_FMT_YUV420P,
    AV_PIX_FMT_YUVJ420P,
    AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_YUVJ444P,
    AV_PIX_FMT_NV12,
    AV_PIX_FMT_YUV420P10LE,
    AV_PIX_FMT_YUV420P12LE,
    AV_PIX_FMT_YUV420P16LE,
    AV_PIX_FMT_YUV444P16LE,
    AV_PIX_FMT_P010LE,
    AV_PIX_FMT_P016LE,
    AV_PIX_FMT_BGR24,
    AV_PIX_FMT_RGB24,
    AV_PIX_FMT_BGRA,
    AV_PIX_FMT_RGBA,
    AV_PIX_FMT_CUDA,
    AV_PIX_FMT_D3D11,
    // This platform's hardware decoding surface, copied to memory by the
    // transfer binder.
    AV_PIX_FMT_VAAPI,
};

// Put in front of both shader texts by BuildProgram.
const char kVersionLine[] = "#version 330 core \n";

}  // namespace

TextureConvert::TextureConvert(CBaseInst* inst) : CBaseObject(inst) {
  SetName("TextureConvert");
  // m_fQuad holds the full-picture quad before the first SetupGeometry, which only ever rewrites
  // its u, v entries.
  memcpy(m_fQuad, kQuad, sizeof(m_fQuad));
}

TextureConvert::~TextureConvert() {
  delete m_pBinder;
  delete m_pProgram;
  if (m_uVertexBuffer) glDeleteBuffers(1, &m_uVertexBuffer);
  if (m_uVertexArray) glDeleteVertexArrays(1, &m_uVertexArray);
  // Render makes all three own textures in one glGenTextures call, so a nonzero first name stands
  // for all three.
  if (m_uTextures[0]) glDeleteTextures(3, m_uTextures);
}

// Linear scan over kSupported; any value not listed, including unknown numbers, gives kErrFormat.
int32_t TextureConvert::IsSupported(int32_t pixFmt) {
  for (AVPixelFormat f : kSupported)
    if (f == pixFmt) return 0;
  return qor::kErrFormat;
}

// The 10-bit kind gets 64 (2^6) and the 12-bit kind gets 16 (2^4), that is 2^(16 - bits); every
// other kind, the 16-bit ones included, gets 1.
float TextureConvert::ColorBitsScale(int32_t kind) {
  if (kind == QOR_PIX_YUV420P10) return 64.0f;
  if (kind == QOR_PIX_YUV420P12) return 16.0f;
  return 1.0f;
}

glm::mat2 TextureConvert::PositionMatrix(int32_t width, int32_t height, int32_t orientation) {
  const float w = (float)width;
  const float h = (float)height;
  // A zero or negative size returns the identity, so the divisions by w and h below never divide
  // by zero.
  if (w <= 0.0f || h <= 0.0f) return glm::mat2(1.0f);
  glm::mat2 p(1.0f);
  // Codes 1 to 4 swap the axes, so the first axis is normalised by the height; for 1920x1080 with
  // code 3, s = diag(1/1080, 1/1920).
  glm::mat2 s = (orientation >= 1 && orientation <= 4) ? glm::mat2(1.0f / h, 0.0f, 0.0f, 1.0f / w)
                                                       : glm::mat2(1.0f / w, 0.0f, 0.0f, 1.0f / h);
  float angle = 0.0f;
  switch (orientation) {
    case 1:
      p = glm::mat2(0.0f, -1.0f, -1.0f, 0.0f);  // columns (0, -1) and (-1, 0)
      break;
    case 2:
      angle = -90.0f;
      p = glm::mat2(1.0f, 0.0f, 0.0f, -1.0f);
      break;
    case 3:
      angle = -90.0f;
      break;
    case 4:
      angle = 90.0f;
      break;
    case 5:
      angle = 180.0f;
      break;
    case 6:
      p = glm::mat2(1.0f, 0.0f, 0.0f, -1.0f);
      break;
    case 7:
      p = glm::mat2(-1.0f, 0.0f, 0.0f, 1.0f);
      break;
    default:
      break;
  }
  // p (mirror or transpose) is applied first, then s normalises, r rotates and t scales back to
  // pixels.
  const float rad = angle / 180.0f * 3.1415927f;
  const float c = std::cos(rad);
  const float sn = std::sin(rad);
  const glm::mat2 r(c, sn, -sn, c);  // columns (cos, sin) and (-sin, cos)
  const glm::mat2 t(w, 0.0f, 0.0f, h);
  // For 1920x1080 with code 3, r has columns (0, -1) and (1, 0), and t*r*s comes out as that pure
  // rotation. Code 5 gives t*r*s of about -I for any size.
  return t * r * s * p;
}

int32_t TextureConvert::BuildProgram() {
  const std::string vertex = std::string(kVersionLine) + ColorShaderVertexText();
  const std::string fragment = std::string(kVersionLine) + ColorShaderFragmentText();
  m_pProgram = new CShaderImp(vertex.c_str(), fragment.c_str(), "", "");
  // When the build fails, the program is deleted and the pointer reset, so the next Render tries
  // the build again.
  if (m_pProgram->Build() == 0) {
    if (!m_uVertexBuffer) glGenBuffers(1, &m_uVertexBuffer);
    return 0;
  }
  delete m_pProgram;
  m_pProgram = nullptr;
  GLenum err = glGetError();
  if (err != GL_NO_ERROR)
    QLOG_INFO("Create video render gl error. GL_ERR_CODE:%d, %s ", (int)err,
              reinterpret_cast<const char*>(glewGetErrorString(err)));
  return qor::kErrFailed;
}

void TextureConvert::SetupGeometry(const qorRenderFrame* picture) {
  if (!m_uVertexBuffer) glGenBuffers(1, &m_uVertexBuffer);
  if (!m_uVertexArray) glGenVertexArrays(1, &m_uVertexArray);
  const RECTF& rc = picture->srcRect;
  // A non-positive right edge means no source rectangle. The full texture coordinates are restored
  // because an earlier picture's rectangle may still be in m_fQuad.
  if (rc.right <= 0.0f) {
    memcpy(m_fQuad, kQuad, sizeof(m_fQuad));
  } else {
    // Corners (-1,-1), (1,-1), (-1,1), (1,1): texture row `top` lands at y = -1.
    m_fQuad[3] = rc.left;
    m_fQuad[4] = rc.top;
    m_fQuad[8] = rc.right;
    m_fQuad[9] = rc.top;
    m_fQuad[13] = rc.left;
    m_fQuad[14] = rc.bottom;
    m_fQuad[18] = rc.right;
    m_fQuad[19] = rc.bottom;
  }
  glBindVertexArray(m_uVertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, m_uVertexBuffer);
  // The buffer is uploaded on every call because the rectangle can change from picture to picture.
  glBufferData(GL_ARRAY_BUFFER, sizeof(m_fQuad), m_fQuad, GL_STATIC_DRAW);
  const GLuint program = m_pProgram->GetProgram();
  const GLint pos = glGetAttribLocation(program, "aVertexPos");
  const GLint tex = glGetAttribLocation(program, "aTexturPos");
  // An attribute the linked program lacks has location -1 and is skipped.
  if (pos >= 0) {
    glVertexAttribPointer((GLuint)pos, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), (const void*)0);
    glEnableVertexAttribArray((GLuint)pos);
  }
  if (tex >= 0) {
    glVertexAttribPointer((GLuint)tex, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), (const void*)(3 * sizeof(float)));
    glEnableVertexAttribArray((GLuint)tex);
  }
  // The picture's view rectangle (x0, y0, x1, y1) when it has one, else its
  // own size.
  const int32_t* v = picture->viewport;
  // Both spans must be positive; for example {0, 0, 0, 0} falls back to 0, 0, width, height.
  if (v[2] > v[0] && v[3] > v[1])
    glViewport(v[0], v[1], v[2] - v[0], v[3] - v[1]);
  else
    glViewport(0, 0, picture->width, picture->height);
}

void TextureConvert::ChooseBinder(const qorRenderFrame* picture) {
  const bool cuda = picture->pixKind == QOR_PIX_CUDA;
  // The binder is kept while the picture's family matches m_bCudaBinder, the family it was made
  // for.
  if (m_pBinder && cuda == m_bCudaBinder) return;
  // A picture of the other family than the binder's: the binder could not
  // read its planes, so it is replaced.
  delete m_pBinder;
  if (cuda)
    m_pBinder = new TextureBinderCUDA(m_pBaseInst);
  else
    m_pBinder = new TextureBinderHwTransfer(m_pBaseInst);
  m_bCudaBinder = cuda;
}

int32_t TextureConvert::Render(qorRenderFrame* picture) {
  // Only the binder is released; the program and the GL objects stay for the next picture.
  if (!picture) {
    delete m_pBinder;
    m_pBinder = nullptr;
    return -1;
  }
  if (!m_pProgram) {
    int32_t r = BuildProgram();
    if (r != 0) return r;
  }
  m_pProgram->Use();
  SetupGeometry(picture);

  // The software kind of a hardware picture tells the sample depth.
  int32_t kind = picture->pixKind;
  // For example, a hardware picture whose software kind is the 10-bit one gets nColorBits 64, not
  // 1.
  if (TextureBinder::IsHwPicture(picture)) kind = RenderFrameGetSwKind(picture);
  m_pProgram->SetIntCached("nColorSpc", picture->colorSpace);
  m_pProgram->SetIntCached("nColorPrimaries", picture->colorPrimaries);
  m_pProgram->SetIntCached("nColorTrc", picture->colorTrc);
  m_pProgram->SetFloatCached("nColorBits", ColorBitsScale(kind));

  ChooseBinder(picture);
  GLuint planes[3] = {m_uTextures[0], m_uTextures[1], m_uTextures[2]};
  if (m_pTexSource) {
    // Single-channel plane textures of the picture's luma and chroma sizes,
    // lent for this frame; the binder specifies their storage.
    const int32_t cw = (picture->width + 1) / 2, ch = (picture->height + 1) / 2;
    planes[0] = m_pTexSource->GetTexture(picture->width, picture->height, GL_RED, picture->lineSize[0]);
    planes[1] = m_pTexSource->GetTexture(cw, ch, GL_RED, picture->lineSize[1]);
    planes[2] = m_pTexSource->GetTexture(cw, ch, GL_RED, picture->lineSize[2]);
  }
  // If any lent name is 0, all three fall back to the own textures, so the planes never mix
  // sources.
  if (!planes[0] || !planes[1] || !planes[2]) {
    if (!m_uTextures[0]) glGenTextures(3, m_uTextures);
    for (int i = 0; i < 3; i++) planes[i] = m_uTextures[i];
  }
  // A bind failure is only logged; the draw below still runs with whatever the textures hold.
  int32_t r = m_pBinder->Bind(picture, planes, m_pProgram);
  if (r != 0) QLOG_INFO("Bind Texture Fail : %d\n", r);

  m_pProgram->SetMat2("positionMatrix", PositionMatrix(picture->width, picture->height, picture->orientation));
  glBindVertexArray(m_uVertexArray);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Unbinding keeps later vertex-array calls elsewhere from changing this object's vertex array.
  glBindVertexArray(0);
  m_pProgram->Unuse();
  return 0;
}
