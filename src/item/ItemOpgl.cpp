/*
 * Base GL drawing for items that show a picture. It builds shader programs from the shared version
 * line plus source text, and keeps one quad of four vertices (position and texture coordinate) in
 * a vertex buffer. It fits the picture's aspect into the item rectangle and builds the item matrix
 * from position, scale, rotation and crop. SetupTransform uses the content scale that
 * SetupVertices last computed. SetupYuvSampling uploads the decoded frame's planes into up to
 * three textures that are kept between frames, then draws the quad. The same matrix maps the fixed
 * handle points and, through GetParam, any point the caller passes.
 */
#include "item/ItemOpgl.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/BaseInst.h"
#include "core/ShaderImp.h"
#include "item/ItemUtil.h"
#include "item/ShaderText.h"

using namespace qor_item;

namespace {

constexpr float kDegToRad = 0.017453292f;

// The fourteen handle points in model units: corners, the rotation handle
// (twice), then pairs around the middles of the lower, right, upper and left edges.
const float kHandlePoints[28] = {-1,   -1, 1, -1,    1, 1,    -1,    1, 0,    1.1f, 0,  1.1f, -0.1f, -1,
                                 0.1f, -1, 1, -0.1f, 1, 0.1f, -0.1f, 1, 0.1f, 1,    -1, 0.1f, -1,    -0.1f};

// Picks the colour-space code passed to the shader. Any picture that is not YUV420P gets 1,
// because it is uploaded as RGBA; otherwise the code follows the frame's colour space, with 709
// for unlisted or unspecified ones. An RGB-tagged YUV frame gets 1 for item type 1 or when there
// is no parent, and 0 otherwise.
int32_t ColorSpaceCode(const AVFrame* pic, int32_t itemType, bool hasParent) {
  if (pic->format != AV_PIX_FMT_YUV420P) return 1;  // uploaded and sampled as RGBA
  switch (pic->colorspace) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return 601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return 2020;
    case AVCOL_SPC_SMPTE2085:
      return 2085;
    case AVCOL_SPC_ICTCP:
      return 2100;
    case AVCOL_SPC_RGB:
      return itemType == 1 ? 1 : (hasParent ? 0 : 1);
    default:
      return 709;
  }
}

}  // namespace

CItemOpgl::CItemOpgl(CMovieTrack* trk, CBaseInst* inst) : CItemBase(trk, inst) { SetName("CItemOpgl"); }

CItemOpgl::~CItemOpgl() {
  delete itemProgram;
  // The three plane textures are made and deleted together, so planeTex[0] alone shows whether
  // they exist.
  if (planeTex[0]) glDeleteTextures(3, planeTex);
  if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
  if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
}

void CItemOpgl::EnsureVertexBuffer() {
  if (!vertexBuffer) glGenBuffers(1, &vertexBuffer);
  if (!vertexArray) glGenVertexArrays(1, &vertexArray);
}

// Uploads all of itemQuad on each call, so edits to its coordinates take effect only after this
// runs. The stride of 20 bytes is five floats, with position at offset 0 and texture coordinate at
// 12. An attribute the program lacks (location -1) is skipped.
void CItemOpgl::LoadQuad(CShaderImp* program, GLuint vao, GLuint vbo) {
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  GLint pos = glGetAttribLocation(program->GetProgram(), "aVertexPos");
  GLint tex = glGetAttribLocation(program->GetProgram(), "aTexturPos");
  glBufferData(GL_ARRAY_BUFFER, sizeof(itemQuad), itemQuad, GL_STATIC_DRAW);
  if (pos >= 0) {
    glVertexAttribPointer((GLuint)pos, 3, GL_FLOAT, GL_FALSE, 20, (const void*)0);
    glEnableVertexAttribArray((GLuint)pos);
  }
  if (tex >= 0) {
    glVertexAttribPointer((GLuint)tex, 2, GL_FLOAT, GL_FALSE, 20, (const void*)12);
    glEnableVertexAttribArray((GLuint)tex);
  }
}

int32_t CItemOpgl::BuildProgram(const char* vertex, const char* fragment, CShaderImp** out) {
  // The version line is put in front of both sources. On a failed build the program is deleted and
  // *out set to null, so no broken program is kept, and any pending GL error is logged.
  std::string vs = std::string(QOR_GLSL_VERSION) + vertex;
  std::string fs = std::string(QOR_GLSL_VERSION) + fragment;
  CShaderImp* program = new CShaderImp(vs.c_str(), fs.c_str(), nullptr, nullptr);
  if (program->Build() != 0) {
    delete program;
    *out = nullptr;
    GLenum err = glGetError();
    if (err != GL_NO_ERROR)
      QLOG_WARN("Create video render gl error. GL_ERR_CODE:%d, %s ", (int)err,
                reinterpret_cast<const char*>(glewGetErrorString(err)));
    return kErrFailed;
  }
  *out = program;
  return kOk;
}

int32_t CItemOpgl::CreateProgram() {
  // The default program for picture items; the vertex objects are made with it, so a following
  // LoadQuad has buffers to fill.
  if (BuildProgram(kShaderTransformVert, kShaderItemPictureFrag, &itemProgram) != kOk) return kErrFailed;
  EnsureVertexBuffer();
  return kOk;
}

int32_t CItemOpgl::Render(qorRenderFrame* frame) {
  // Only re-uploads the quad and sets a viewport from the origin, sized by viewport[2] and
  // viewport[3]; derived items draw after it.
  if (!frame) return kErrArg;
  EnsureVertexBuffer();
  if (itemProgram) LoadQuad(itemProgram, vertexArray, vertexBuffer);
  glViewport(0, 0, frame->viewport[2], frame->viewport[3]);
  return kOk;
}

int32_t CItemOpgl::SetupVertices(const RECTF& s, const RECTF& placement, const int32_t* v) {
  (void)placement;
  EnsureVertexBuffer();
  float* q = itemQuad;  // vertices 1..4 at floats 0, 5, 10, 15; (u, v) at +3, +4
  // A non-positive right edge means no source rectangle. The full texture is used with v flipped,
  // from (0,1) on the first vertex to (1,0) on the last, and the content scale is left as it was.
  if (s.right <= 0) {
    const float uv[8] = {0, 1, 1, 1, 0, 0, 1, 0};
    for (int i = 0; i < 4; ++i) {
      q[i * 5 + 3] = uv[i * 2];
      q[i * 5 + 4] = uv[i * 2 + 1];
    }
  } else {
    q[3] = s.left, q[4] = s.top;
    q[8] = s.right, q[9] = s.top;
    q[13] = s.left, q[14] = s.bottom;
    q[18] = s.right, q[19] = s.bottom;

    // Sizes below 0.0001, NaN included, are raised to it, so the divisions below never see zero.
    float dx = s.right - s.left, dy = s.bottom - s.top;
    if (!(dx > 0.0001f)) dx = 0.0001f;
    if (!(dy > 0.0001f)) dy = 0.0001f;
    // The cropped picture's size in pixels, at least 1 each way; the movie size is also held at
    // least 1.
    int64_t w = TruncToI32((float)videoWidth * dx), h = TruncToI32((float)videoHeight * dy);
    if (w <= 1) w = 1;
    if (h <= 1) h = 1;
    int64_t mw = m_pBaseInst ? m_pBaseInst->movieWidth : 0, mh = m_pBaseInst ? m_pBaseInst->movieHeight : 0;
    if (mw <= 1) mw = 1;
    if (mh <= 1) mh = 1;
    // Fits the cropped picture inside the rectangle. Take a 1000x500 crop in a 1920x1080 movie
    // with dx 1: 1000*1080 > 500*1920 (1080000 > 960000), so X stays 1 and Y = 500*1920/1000/1080
    // ≈ 0.889.
    if (w * mh > h * mw) {
      contentScaleX = dx;
      contentScaleY = (float)h * (float)mw / (float)w / (float)mh * dx;
    } else {
      contentScaleX = (float)w * (float)mh / (float)h / (float)mw * dy;
      contentScaleY = dy;
    }
    // The pixel aspect is applied with each fresh fit only, so that drawing
    // the same item again does not compound it.
    if (ratioNum > 0 && ratioDen > 0) {
      // For example, a 3:4 ratio stretches Y by 4/3, and 4:3 widens X by 4/3.
      if (ratioNum < ratioDen)
        contentScaleY *= (float)ratioDen / (float)ratioNum;
      else
        contentScaleX *= (float)ratioNum / (float)ratioDen;
    }
  }
  if (itemProgram) LoadQuad(itemProgram, vertexArray, vertexBuffer);
  if (v) glViewport(v[0], v[1], v[2] - v[0], v[3] - v[1]);
  return kOk;
}

int32_t CItemOpgl::SetupFlipAlpha(qorRenderFrame* frame) {
  if (!frame) return kErrArg;
  // Fits the quad to the frame's source rectangle and viewport, then passes the flips and the
  // alpha at the frame time in 0..1; for example, 80 gives 0.8.
  SetupVertices(frame->srcRect, frame->dstRect, frame->viewport);
  if (itemProgram) {
    itemProgram->SetIntCached("nVideoFlipX", FlipX);
    itemProgram->SetIntCached("nVideoFlipY", FlipY);
    itemProgram->SetFloatCached("fVideoAlpha", (float)(GetAlphaAt(frame->time) / 100.0));
  }
  return kOk;
}

int32_t CItemOpgl::SetupTransform(qorRenderFrame* frame) {
  if (!frame) return kErrArg;
  int64_t t = frame->time;
  UpdatePositionAt(t);
  UpdateScaleAt(t);
  float angle = (float)GetAngleAt(t);
  // The crop rectangle at this time is interpolated from keyfrmVideoPosition into rectVCrop.
  InterpolateRect(&keyfrmVideoPosition, t, &rectVCrop);

  float vw = (float)(frame->viewport[2] - frame->viewport[0]);
  float vh = (float)(frame->viewport[3] - frame->viewport[1]);
  // a is the viewport's height over width. Y is scaled by a in the model and the projection spans
  // -a..a, so rotation happens in square units and does not skew. With no width, a is 1.
  float a = vw > 0 ? vh / vw : 1.0f;

  float px = vertexPosX, py = -vertexPosY;
  float sx = vertexScaleX, sy = vertexScaleY;
  float csx = contentScaleX, csy = contentScaleY;
  float l = rectVCrop.left, t0 = rectVCrop.top, r = rectVCrop.right, b = rectVCrop.bottom;
  // The crop centre's offset from the middle, in content units; for example, a horizontal crop of
  // 0..0.5 gives (0.5 - 1) * csx = -0.5 csx.
  float cx = (r + l - 1) * csx, cy = (b + t0 - 1) * csy;

  // Read right to left, a vertex is scaled to the content size, moved so the crop centre sits at
  // the origin, scaled by the item scale, rotated, moved back, and then moved to the item
  // position. Rotation and scale therefore pivot on the crop centre.
  glm::mat4 M(1.0f);
  M = glm::translate(M, glm::vec3(px, py * a, 0));
  M = glm::translate(M, glm::vec3(cx, cy * a, 0));
  M = glm::rotate(M, angle * kDegToRad, glm::vec3(0, 0, 1));
  M = glm::scale(M, glm::vec3(sx, sy, 1));
  M = glm::translate(M, glm::vec3(-cx, -cy * a, 0));
  M = glm::scale(M, glm::vec3(csx, csy * a, 1));
  glm::mat4 P = glm::ortho(-1.0f, 1.0f, -a, a, 0.1f, 0.0f);
  matTransvs = P * M;

  if (itemProgram) {
    itemProgram->SetMat4("matTransvs", matTransvs);
    itemProgram->SetFloat2("cropX", l, r);
    itemProgram->SetFloat2("cropY", t0, b);
  }
  // The handles are remapped with every new matrix.
  UpdateHandlePoints();
  return kOk;
}

void CItemOpgl::UpdateHandlePoints() {
  float pts[28];
  std::copy(kHandlePoints, kHandlePoints + 28, pts);
  float s = vertexScaleY * contentScaleY;
  // The first rotation handle's Y is raised to 1 + 0.1/s, so that after scaling it sits 0.1 above
  // the top edge at any scale. For example, s 0.5 gives 1.2, which maps to 0.6 against a top edge
  // at 0.5.
  if (s > 0) pts[9] = 1.0f + 0.1f / s;
  for (int i = 0; i < 14; ++i) {
    glm::vec4 p = matTransvs * glm::vec4(pts[2 * i], pts[2 * i + 1], 0.0f, 1.0f);
    vertices[2 * i] = p.x;
    vertices[2 * i + 1] = p.y;
  }
}

int32_t CItemOpgl::SetupYuvSampling(qorRenderFrame* frame, AVFrame* pic) {
  if (!frame) return kErrArg;
  if (!itemProgram) return kErrState;
  // With no decoded picture, the frame's input texture is sampled as RGBA on unit 0.
  if (!pic) {
    itemProgram->SetIntCached("nColorSpace", 1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, frame->inTexture);
    itemProgram->SetIntCached("sampleY", 0);
  } else {
    int32_t code = ColorSpaceCode(pic, itemType, parentItem != nullptr);
    // A size change deletes all three textures, so they are generated again at the new size below.
    if (pic->width != planeWidth || pic->height != planeHeight) {
      if (planeTex[0]) glDeleteTextures(3, planeTex);
      planeTex[0] = planeTex[1] = planeTex[2] = 0;
      planeWidth = pic->width;
      planeHeight = pic->height;
    }
    itemProgram->SetIntCached("nColorSpace", code);
    if (!planeTex[0]) {
      // New textures have no storage, so planesSpecified is reset to force a full specification.
      glGenTextures(3, planeTex);
      planesSpecified = 0;
    }
    if (pic->format != AV_PIX_FMT_YUV420P) {
      // Pictures that are not YUV420P are read as four bytes a pixel from plane 0 and are fully
      // specified on every frame.
      SpecifyPlane(pic->data[0], pic->width, pic->height, pic->linesize[0], 4, planeTex[0]);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, planeTex[0]);
      itemProgram->SetIntCached("sampleY", 0);
    } else {
      // The chroma planes are half size, truncated; for example, 1921x1081 gives 960x540.
      int32_t cw = pic->width / 2, ch = pic->height / 2;
      // kind records whether the chroma was last specified as one interleaved two-channel plane
      // (2) or as two single-channel planes (1); switching chromaPairs therefore forces a new
      // specification.
      const uint8_t kind = chromaPairs ? 2 : 1;
      // A texture changes its channel count only through a new specification.
      const bool specify = planesSpecified != kind;
      planesSpecified = kind;
      if (specify)
        SpecifyPlane(pic->data[0], pic->width, pic->height, pic->linesize[0], 1, planeTex[0]);
      else
        UpdatePlane(pic->data[0], pic->width, pic->height, pic->linesize[0], 1, planeTex[0]);
      if (chromaPairs) {
        // U and V are interleaved row by row into a packed buffer of cw*2 bytes a row, which is
        // kept and reused between frames.
        chromaPairBuffer.resize((size_t)cw * ch * 2);
        for (int32_t y = 0; y < ch; ++y) {
          const uint8_t* u = pic->data[1] + (size_t)y * pic->linesize[1];
          const uint8_t* v = pic->data[2] + (size_t)y * pic->linesize[2];
          uint8_t* d = chromaPairBuffer.data() + (size_t)y * cw * 2;
          for (int32_t x = 0; x < cw; ++x) {
            d[2 * x] = u[x];
            d[2 * x + 1] = v[x];
          }
        }
        if (specify)
          SpecifyPlane(chromaPairBuffer.data(), cw, ch, cw * 2, 2, planeTex[1]);
        else
          UpdatePlane(chromaPairBuffer.data(), cw, ch, cw * 2, 2, planeTex[1]);
      } else if (specify) {
        SpecifyPlane(pic->data[1], cw, ch, pic->linesize[1], 1, planeTex[1]);
        SpecifyPlane(pic->data[2], cw, ch, pic->linesize[2], 1, planeTex[2]);
      } else {
        UpdatePlane(pic->data[1], cw, ch, pic->linesize[1], 1, planeTex[1]);
        UpdatePlane(pic->data[2], cw, ch, pic->linesize[2], 1, planeTex[2]);
      }
      // Units 0 to 2 hold Y, U and V (units 0 and 1 with interleaved pairs), and the sampler
      // uniforms name those units.
      const int planes = chromaPairs ? 2 : 3;
      for (int i = 0; i < planes; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, planeTex[i]);
      }
      glActiveTexture(GL_TEXTURE0);
      itemProgram->SetIntCached("sampleY", 0);
      itemProgram->SetIntCached("sampleU", 1);
      if (!chromaPairs) itemProgram->SetIntCached("sampleV", 2);
      itemProgram->SetIntCached("nColorRange", (int32_t)pic->color_range);
      itemProgram->SetIntCached("nColorSpc", (int32_t)pic->colorspace);
    }
  }
  itemProgram->SetIntCached("nVideoMask", 0);
  glBindVertexArray(vertexArray);
  // Blending is switched off only for a picture flagged opaque, uncropped and with every texture
  // coordinate inside 0..1, and it is switched back on after the draw.
  bool unblended =
      opaquePicture && rectVCrop.left <= 0 && rectVCrop.top <= 0 && rectVCrop.right >= 1 && rectVCrop.bottom >= 1;
  for (int i = 0; i < 4 && unblended; i++) {
    const float u = itemQuad[i * 5 + 3], v = itemQuad[i * 5 + 4];
    unblended = u >= 0 && u <= 1 && v >= 0 && v <= 1;
  }
  if (unblended) glDisable(GL_BLEND);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (unblended) glEnable(GL_BLEND);
  return kOk;
}

// Row length in pixels from a line size in bytes; rows are packed without
// padding assumptions (alignment 1) so that no row reads past the picture.
static void UploadLevel(bool sub, const uint8_t* data, int32_t width, int32_t height, int32_t lineSize,
                        int32_t channels, GLuint texture) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // ROW_LENGTH in pixels lets lines with padding be read; for example, a 1920-wide plane with
  // 2048-byte lines gives 2048.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, lineSize / channels);
  GLenum format = channels == 1 ? GL_RED : (channels == 2 ? GL_RG : GL_RGBA);
  // sub updates existing storage, which must already have this size and format; otherwise the
  // texture is specified anew, with the format used as its internal format.
  if (sub)
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, width, height, 0, format, GL_UNSIGNED_BYTE, data);
  // Both pixel-store settings are put back to the GL defaults, so later uploads elsewhere are not
  // affected.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void CItemOpgl::SpecifyPlane(const uint8_t* data, int32_t width, int32_t height, int32_t lineSize, int32_t channels,
                             GLuint texture) {
  UploadLevel(false, data, width, height, lineSize, channels, texture);
}

void CItemOpgl::UpdatePlane(const uint8_t* data, int32_t width, int32_t height, int32_t lineSize, int32_t channels,
                            GLuint texture) {
  UploadLevel(true, data, width, height, lineSize, channels, texture);
}

void CItemOpgl::UploadPlane(const uint8_t* data, int32_t width, int32_t height, int32_t lineSize, int32_t channels,
                            GLuint texture) {
  // Always a full specification.
  SpecifyPlane(data, width, height, lineSize, channels, texture);
}

int32_t CItemOpgl::MipmapLevels(const int32_t* v) const {
  // Finds how many levels are needed when the picture is drawn smaller than its pixels. It takes
  // the source-to-drawn ratio on the larger axis as a log2, capped at 4 and rounded; below 1, or
  // with empty or non-finite sizes, the result is 0. For example, 1920 pixels drawn at 480 gives a
  // ratio of 4 and 2 levels.
  double dw = (double)vertexScaleX * contentScaleX * (v[2] - v[0]);
  double dh = (double)vertexScaleY * contentScaleY * (v[3] - v[1]);
  if (!(dw > 0) || !(dh > 0)) return 0;
  double fx = videoWidth / dw, fy = videoHeight / dh;
  double m = fx > fy ? fx : fy;
  if (!(m > 0) || !std::isfinite(m)) return 0;
  double d = std::min(std::log2(m), 4.0);
  return d >= 1 ? (int32_t)std::lround(d) : 0;
}

void CItemOpgl::PrepareMipmaps(GLuint texture, qorRenderFrame* frame) {
  if (!frame) return;
  // A level count of 0 leaves the texture's filtering untouched. Otherwise the level range and
  // trilinear filtering are set and the levels are regenerated from level 0.
  int32_t levels = MipmapLevels(frame->viewport);
  if (levels == 0) return;
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
}

int32_t CItemOpgl::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  if (id == kParamMapPoint) {
    // The point (x, y) is mapped through the item transform and written back.
    if (data) {
      float* p = static_cast<float*>(data);
      glm::vec4 r = matTransvs * glm::vec4(p[0], p[1], 0.0f, 1.0f);
      p[0] = r.x;
      p[1] = r.y;
    }
    return kOk;
  }
  return CItemBase::GetParam(id, value, arg, data);
}
