/*
 * Draws a mask for a parent video item and applies it to the video picture. A mask source makes a
 * bitmap: an image generator for the shape and image kinds, or a video keyer for kinds above 999.
 * Render uploads that bitmap and draws it into a mask texture of the render size, placed by the
 * item's position, angle and scale. When feather is above zero, Draw then blurs the mask at a
 * reduced size, either on the GPU in two passes or on the processor for software renderers.
 * ApplyMask composites the input picture through the sharp or blurred mask into the target
 * texture, and the upload and dirty flags carry work from parameter changes to the next Draw.
 */
#include "item/ItemMask.h"

#include <algorithm>
#include <cstring>

#include <glm/gtc/matrix_transform.hpp>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/ThreadWork.h"
#include "core/BaseInst.h"
#include "core/BaseOpengl.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "item/ItemGlUtil.h"
#include "item/ItemMaskSource.h"
#include "item/ItemVideoFunc.h"
#include "item/ShaderText.h"

using namespace qor;

namespace {

constexpr float kDegToRad = 0.017453292f;

const float kMaskHandles[28] = {-1,   -1, 1, -1,    1, 1,    -1,    1, 0,    1.2f, 0,  -1.2f, -0.1f, -1,
                                0.1f, -1, 1, -0.1f, 1, 0.1f, -0.1f, 1, 0.1f, 1,    -1, 0.1f,  -1,    -0.1f};

// Orthographic view with x in [-1, 1] and y in [-a, a], where a is height over width, so a unit
// has the same length both ways; for 1920x1080, a = 0.5625.
glm::mat4 OrthoFor(float a) { return glm::ortho(-1.0f, 1.0f, -a, a, 0.1f, 0.0f); }

}  // namespace

// The mask is tied to its parent video twice: as parentVideo, used for sizes and times, and as the
// common parentItem.
CItemMask::CItemMask(CMovieTrack* trk, CItemBase* parent, CBaseInst* inst, int32_t kind)
    : CItemOpgl(trk, inst), parentVideo(parent), maskKind(kind) {
  SetName("CItemMask");
  parentItem = parent;
  itemType = QOR_ITEM_MASK;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", QOR_ITEM_LABEL_MASK);
}

CItemMask::~CItemMask() {
  // Textures are freed before the programs; the sampler exists only if ApplyMask has used nearest
  // filtering.
  ReleaseTextures();
  delete source;
  delete blurProgram;
  delete compositeProgram;
  if (videoSampler) glDeleteSamplers(1, &videoSampler);
}

void CItemMask::ReleaseTextures() {
  itemgl::DeleteTexture(&sourceTex);
  itemgl::DeleteTexture(&maskTex);
  itemgl::DeleteTexture(&blurTex);
  itemgl::DeleteTexture(&blurMidTex);
  itemgl::DeleteTexture(&maskRowsTex);
  // A blur size of zero makes Draw's size check create the blur textures again.
  blurWidth = blurHeight = 0;
  blurPixelsKnown = false;
}

// Leaves the size at 0 x 0 when there is no parent or the parent is not a CItemVideoPic.
void CItemMask::ParentWorkSize(int32_t* w, int32_t* h) const {
  *w = *h = 0;
  if (auto* pic = dynamic_cast<CItemVideoPic*>(parentVideo)) {
    *w = pic->GetWorkWidth();
    *h = pic->GetWorkHeight();
  }
}

int32_t CItemMask::GetMaskKind() { return maskKind; }

const char* CItemMask::GetMaskImagePath() { return imagePath.empty() ? nullptr : imagePath.c_str(); }

int32_t CItemMask::GetMaskData(const uint8_t** out) {
  if (!out) return kErrArg;
  if (!source) return kErrState;
  return source->GetData(out);
}

// With no feather the sharp mask is used; with feather the blurred one is used, which is smaller
// when the blur step is above 1.
GLuint CItemMask::GetMaskTexture() { return feather <= 0 ? maskTex : blurTex; }

// Kinds 1 and 2 blur twice as far for the same feather: at a height of 1080 and feather 50 the
// radius is 1080*50/400 = 135 for them and 67 for the other kinds.
int32_t CItemMask::BlurRadius() const {
  return (maskKind == 1 || maskKind == 2) ? renderHeight * feather / 400 : renderHeight * feather / 800;
}

int32_t CItemMask::SetMaskKind(int32_t kind, bool reset, const void* data, int32_t size) {
  // Kinds from 100 up are always rebuilt, so a new path or new data takes effect; smaller kinds
  // that already have a source are kept as they are.
  if (kind == maskKind && source && kind < 100) return kOk;
  if (renderWidth == 0 || renderHeight == 0) {
    ParentWorkSize(&renderWidth, &renderHeight);
    itemFrame.width = renderWidth;
    itemFrame.height = renderHeight;
  }
  delete source;
  source = nullptr;
  maskKind = kind;
  // A negative kind leaves the mask with no source.
  if (kind < 0) return kOk;
  if (kind == 100 && data) imagePath = static_cast<const char*>(data);
  // Kinds above 999 key from the video; every other kind gets an image source.
  if (kind > 999)
    source = new CItemMaskVideo(m_pBaseInst);
  else
    source = new CItemMaskImage(m_pBaseInst);
  source->renderWidth = renderWidth;
  source->renderHeight = renderHeight;
  const int32_t r = source->SetKind(kind, reset, data, size);
  if (r != kOk) return r;
  // After the source has accepted the kind, a reset returns geometry, feather, corner rounding,
  // reversal and aspect to their starting values.
  if (reset) {
    ResetGeometry();
    feather = roundness = reverse = 0;
    aspectX = aspectY = 1.0f;
  }
  AVFrame* bmp = source->GetBitmap();
  if (!bmp) return kErrState;
  const int32_t wb = source->bitmapWidth, hb = source->bitmapHeight;
  videoWidth = wb;
  videoHeight = hb;
  const int32_t W = renderWidth, H = renderHeight;
  // Fits the bitmap inside fw x fh, keeping its aspect, and centres it, which sets rectMovie's
  // band and the content scale. For example, a 1000x500 bitmap in 1920x1080: 1000*1080 > 500*1920,
  // so h2 = 960, f = 0.889, top = 0.056, bottom = 0.944 and contentScaleY = 0.889.
  auto fit = [&](int32_t fw, int32_t fh) {
    rectMovie = RECTF();
    if (fw <= 0 || fh <= 0 || wb <= 0 || hb <= 0) return;
    if ((int64_t)wb * fh > (int64_t)hb * fw) {
      const int32_t h2 = (int32_t)((int64_t)hb * fw / wb);
      const float f = (float)h2 / fh;
      rectMovie.top = (1 - f) / 2;
      rectMovie.bottom = rectMovie.top + f;
      contentScaleX = 1;
      contentScaleY = f;
    } else {
      const int32_t w2 = (int32_t)((int64_t)wb * fh / hb);
      const float f = (float)w2 / fw;
      rectMovie.left = (1 - f) / 2;
      rectMovie.right = rectMovie.left + f;
      contentScaleX = f;
      contentScaleY = 1;
    }
  };
  switch (kind) {
    case 1:
      vertexScaleX = vertexScaleY = 10;
      vertexPosX = vertexPosY = 0;
      break;
    case 2:
      vertexScaleX = 10;
      vertexScaleY = 1;
      contentScaleX = contentScaleY = 1;
      vertexPosX = vertexPosY = 0;
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      fit(W, H);
      // A scale already below 1 is kept; otherwise the quad is sized to the bitmap's share of the
      // render width.
      if (vertexScaleX >= 1.0f && W > 0) vertexScaleX = vertexScaleY = (float)wb / W;
      break;
    case 100:
    case 102: {
      // Image kinds fit into the movie size; with no instance the size is 0 x 0 and rectMovie is
      // left at its reset value.
      const int32_t wm = m_pBaseInst ? m_pBaseInst->movieWidth : 0, hm = m_pBaseInst ? m_pBaseInst->movieHeight : 0;
      fit(wm, hm);
      break;
    }
    case 110:
      rectMovie = RECTF();
      contentScaleX = contentScaleY = 1;
      break;
    default:
      return kErrFormat;
  }
  // The rectangle kind is stretched back to square units: at 1920x1080, m = 1080, aspectX = 1.778
  // and aspectY = 1.
  if (kind == 3) {
    const int32_t m = std::min(W, H);
    if (m > 0) {
      aspectX = (float)W / m;
      aspectY = (float)H / m;
    }
  }
  // The cached transform values are reset so the next SetupTransform compares against fresh
  // values; the key lists are cleared and the bitmap is marked for upload.
  cachedAngle = 0;
  cachedPosX = cachedPosY = 0;
  cachedScaleX = cachedScaleY = 1;
  ClearKeyLists();
  upload = 1;
  dirty = 1;
  return kOk;
}

int32_t CItemMask::ResizeMask() {
  // Follows the parent's new work size: the source regenerates and the textures are released, so
  // Render makes them again at the new size.
  ParentWorkSize(&renderWidth, &renderHeight);
  itemFrame.width = renderWidth;
  itemFrame.height = renderHeight;
  if (source) {
    source->SetSize(renderWidth, renderHeight);
    source->Generate(true);
  }
  ReleaseTextures();
  dirty = 1;
  return kOk;
}

int32_t CItemMask::CopyFrom(CItemProp* src) {
  int32_t r = CItemOpgl::CopyFrom(src);
  // Only another mask's settings are copied; the source gets the corner value only for the
  // rectangle kind, and the reverse flag only when it is set.
  if (auto* other = dynamic_cast<CItemMask*>(src)) {
    feather = other->feather;
    roundness = other->roundness;
    reverse = other->reverse;
    // The source follows the copied settings.
    if (source && roundness && maskKind == 3) source->SetParam(QOR_PARAM_MASK_CORNER, roundness);
    if (source && reverse) source->SetParam(QOR_PARAM_MASK_REVERSE, reverse);
    upload = dirty = 1;
  }
  return r;
}

int32_t CItemMask::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  // When the parent video belongs to a group, the change goes to the mask of each sub-item in the
  // group and the answer is the last such mask's result; if no sub-item has a mask, the answer is
  // kOk.
  CItemBase* group = parentVideo ? parentVideo->parentItem : nullptr;
  if (!group) return SetMaskParam(id, value, arg, data);
  int32_t r = kOk;
  POSITION pos = group->itemList.GetHeadPosition();
  while (pos) {
    CItemBase* sub = group->itemList.GetNext(pos);
    if (auto* m = dynamic_cast<CItemMask*>(sub->maskItem)) r = m->SetMaskParam(id, value, arg, data);
  }
  return r;
}

int32_t CItemMask::SetMaskParam(int32_t id, int32_t value, int64_t arg, void* data) {
  // Every id marks the mask for redrawing, even one that is refused below.
  dirty = 1;
  switch (id) {
    case QOR_PARAM_POSITION: {
      if (!data) return kErrArg;
      if (maskKind == 0) return kErrState;
      const float* p = static_cast<const float*>(data);
      // Kind 1 needs both coordinates in [-1, 1]; kind 2 checks only x.
      if (maskKind == 1 && (p[0] < -1 || p[0] > 1 || p[1] < -1 || p[1] > 1)) return kErrArg;
      if (maskKind == 2 && (p[0] < -1 || p[0] > 1)) return kErrArg;
      vertexPosX = p[0];
      vertexPosY = p[1];
      // A point key is added at time arg only when the position already has keys.
      if (!keyfrmMoviePosition.empty()) {
        float pt[2] = {p[0], p[1]};
        SetPointKey(1, arg, pt, &keyfrmMoviePosition);
      }
      return kOk;
    }
    case QOR_PARAM_SCALE:
      if (maskKind == 0 || maskKind == 1) return kErrState;
      // Kind 2 keeps only the second value of the pair, as its height scale.
      if (maskKind == 2) {
        if (!data) return kErrArg;
        vertexScaleY = static_cast<const float*>(data)[1];
        return kErrState;
      }
      break;
    case QOR_PARAM_MASK_BLUR:
      if (value < 0 || value > 100) return kErrArg;
      if (maskKind == 0) return kErrState;
      feather = value;
      return kOk;
    case QOR_PARAM_MASK_REVERSE:
      // An unchanged reverse flag returns at once, before the kind is checked.
      if ((value > 0 ? 1 : 0) == reverse) return kOk;
      if (maskKind == 0) return kErrState;
      reverse = value > 0 ? 1 : 0;
      if (source) source->SetParam(id, reverse);
      upload = dirty = 1;
      return kOk;
    case QOR_PARAM_MASK_CORNER:
      if (maskKind != 3) return kErrState;
      if (value < 0 || value > 100) return kErrArg;
      roundness = value;
      if (source) source->SetParam(id, value);
      upload = dirty = 1;
      return kOk;
    case QOR_PARAM_KEY_COLOR:
      // A key colour first turns the mask into kind 1000, replacing any other source.
      if (maskKind != 1000) SetMaskKind(1000, true, nullptr, 0);
      if (source) source->SetParam(id, value);
      return kOk;
    default:
      break;
  }
  // Other ids also reach the source, and then the common item's handler.
  if (source) source->SetParam(id, value);
  return CItemBase::SetParam(id, value, arg, data);
}

int32_t CItemMask::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  switch (id) {
    case QOR_PARAM_MASK_BLUR:
      if (!value) return kErrArg;
      *value = feather;
      return kOk;
    case QOR_PARAM_MASK_REVERSE:
      if (!value) return kErrArg;
      *value = reverse;
      return kOk;
    case QOR_PARAM_MASK_CORNER:
      if (!value) return kErrArg;
      *value = roundness;
      return kOk;
    case QOR_PARAM_MASK_POINTS:
      if (!source) return kErrState;
      // The points come straight from the source, which fills data.
      return source->GetParam(id, data);
    default:
      break;
  }
  // Other ids ask the source first, and then the GL item's handler.
  if (source) source->GetParam(id, value);
  return CItemOpgl::GetParam(id, value, arg, data);
}

void CItemMask::SpecifyPlane(const uint8_t* data, int32_t width, int32_t height, int32_t lineSize, int32_t channels,
                             GLuint texture) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The row length is counted in pixels: one byte each for a single channel and four for RGBA,
  // hence lineSize / 4 for RGBA. Byte alignment lets single-channel rows of any width upload.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, channels == 1 ? lineSize : lineSize / 4);
  const GLenum fmt = channels == 1 ? GL_RED : GL_RGBA;
  glPixelStorei(GL_UNPACK_ALIGNMENT, channels == 1 ? 1 : 4);
  glTexImage2D(GL_TEXTURE_2D, 0, (GLint)fmt, width, height, 0, fmt, GL_UNSIGNED_BYTE, data);
  // Both store values go back to their defaults so later uploads are not read with this plane's
  // row length.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
}

void CItemMask::UploadBitmap() {
  AVFrame* b = source ? source->GetBitmap() : nullptr;
  // Nothing is uploaded until Render has made sourceTex.
  if (!b || !sourceTex) return;
  SpecifyPlane(b->data[0], b->width, b->height, b->linesize[0], 4, sourceTex);
}

int32_t CItemMask::CreateProgram() {
  // The flipped vertical transform shader is what draws the source bitmap into the mask.
  if (itemgl::BuildProgram(kShaderTransformFlipVert, kShaderMaskFrag, &itemProgram) != kOk) return kErrFailed;
  EnsureVertexBuffer();
  return kOk;
}

// The arguments are unused: the mask always fills its target with the same fixed quad.
int32_t CItemMask::SetupVertices(const RECTF& src, const RECTF& placement, const int32_t* viewport) {
  (void)src;
  (void)placement;
  (void)viewport;
  EnsureVertexBuffer();
  // Four vertices, each x, y, z, then u, v.
  static const float kQuad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  std::memcpy(itemQuad, kQuad, sizeof(kQuad));
  if (itemProgram) LoadQuad(itemProgram, vertexArray, vertexBuffer);
  return kOk;
}

int32_t CItemMask::SetupTransform(qorRenderFrame* f) {
  // a is height over width, as in OrthoFor; the position's y is scaled by it so that [-1, 1] spans
  // the view's height.
  const float a = renderWidth > 0 ? (float)renderHeight / renderWidth : 1.0f;
  // Times are taken from the parent video so the mask's keys follow the video's place in the
  // movie.
  if (parentVideo) {
    MoviePos = parentVideo->GetMoviePos();
    MediaPos = parentVideo->GetMediaPos();
    MediaEnd = parentVideo->GetMediaEnd();
  }
  const int64_t t = f ? f->time : 0;
  UpdatePositionAt(t);
  UpdateScaleAt(t);
  const int32_t angle = GetAngleAt(t);
  // Feather enlarges the drawn quad so the blur has room: feather 50 adds e = 0.1 to each scale.
  // The handles use the unenlarged scale.
  const float e = feather / 100.0f * 0.2f;
  glm::mat4 m1(1.0f);
  m1 = glm::translate(m1, glm::vec3(vertexPosX, vertexPosY * a, 0));
  m1 = glm::rotate(m1, angle * kDegToRad, glm::vec3(0, 0, 1));
  m1 = glm::scale(m1, glm::vec3(aspectX, aspectY, 1));
  m1 = glm::scale(m1, glm::vec3(contentScaleX, contentScaleY * a, 1));
  const glm::mat4 proj = OrthoFor(a);
  const glm::mat4 quadMat = proj * m1 * glm::scale(glm::mat4(1.0f), glm::vec3(vertexScaleX + e, vertexScaleY + e, 1));
  if (itemProgram) itemProgram->SetMat4("matTransvs", quadMat);
  glm::mat4 handle = proj * m1 * glm::scale(glm::mat4(1.0f), glm::vec3(vertexScaleX, vertexScaleY, 1));
  // The handle frame is moved down one unit for kind 1 and halved in height for kind 2.
  if (maskKind == 1) handle = glm::translate(handle, glm::vec3(0, -1, 0));
  if (maskKind == 2) handle = glm::scale(handle, glm::vec3(1, 0.5f, 1));
  matTransvs = handle;
  UpdateHandlePoints();
  // The transform is compared with the cached one only while the mask is clean; a change marks it
  // dirty and becomes the new cache.
  if (!dirty && (angle != cachedAngle || vertexPosX != cachedPosX || vertexPosY != cachedPosY ||
                 vertexScaleX != cachedScaleX || vertexScaleY != cachedScaleY)) {
    dirty = 1;
    cachedAngle = (float)angle;
    cachedPosX = vertexPosX;
    cachedPosY = vertexPosY;
    cachedScaleX = vertexScaleX;
    cachedScaleY = vertexScaleY;
  }
  return kOk;
}

void CItemMask::UpdateHandlePoints() {
  float p[28];
  std::memcpy(p, kMaskHandles, sizeof(p));
  // A zero height scale is treated as 1 so the handle offsets stay finite.
  const float sy = vertexScaleY != 0 ? vertexScaleY : 1.0f;
  if (maskKind == 1) {
    p[0] = p[6];
    p[1] = p[7];
    p[2] = p[4];
    p[3] = p[5];
    p[9] = 1 + 0.15f / sy;
    p[11] = 1 - 0.15f / sy - feather / 1500.0f;
  } else if (maskKind == 2) {
    p[9] = 1.2f;
    p[11] = -1.2f - feather / 250.0f;
    p[12] = p[20] = -0.005f;
    p[14] = p[22] = 0.005f;
  } else {
    p[11] = -1.2f - feather / 250.0f;
  }
  // The 14 adjusted handle points are transformed by matTransvs into the first 28 floats of
  // vertices.
  for (int i = 0; i < 14; ++i) {
    glm::vec4 v = matTransvs * glm::vec4(p[2 * i], p[2 * i + 1], 0.0f, 1.0f);
    vertices[2 * i] = v.x;
    vertices[2 * i + 1] = v.y;
  }
}

int32_t CItemMask::Render(qorRenderFrame* f) {
  if (!f) return kErrArg;
  if (maskKind == 0 || !source) return kOk;
  if (maskKind >= 1000) {
    // Colour-range kinds key the video picture straight into the mask texture.
    if (!maskTex) maskTex = itemgl::MakeTexture(renderWidth, renderHeight, GL_LINEAR);
    // A copy of the frame carries the render size to the source and leaves the caller's frame
    // unchanged.
    qorRenderFrame in = *f;
    in.width = renderWidth;
    in.height = renderHeight;
    const int32_t r = source->DrawFromVideo(&in, maskTex);
    if (r != kOk) return r;
    dirty = 1;
    return kOk;
  }
  // A source that has lost its bitmap is rebuilt; maskKind is zeroed first so SetMaskKind does not
  // return early for the same kind.
  if (!source->GetBitmap()) {
    const int32_t prev = maskKind;
    maskKind = 0;
    SetMaskKind(prev, true, nullptr, 0);
    if (!source || !source->GetBitmap()) return kErrState;
  }
  if (!itemProgram && CreateProgram() != kOk) return kErrFailed;
  // On the first draw, UploadBitmap gives sourceTex its storage, maskTex is made at the render
  // size, and the source is brought to that size and reversal before its bitmap is uploaded.
  if (!sourceTex) {
    if (renderWidth <= 0 || renderHeight <= 0) return kErrState;
    glGenTextures(1, &sourceTex);
    maskTex = itemgl::MakeTexture(renderWidth, renderHeight, GL_LINEAR);
    source->SetSize(renderWidth, renderHeight);
    if (reverse && !source->invert) source->SetParam(QOR_PARAM_MASK_REVERSE, 1);
    if (!source->GetBitmap()) return kErrState;
    UploadBitmap();
    upload = 0;
    dirty = 1;
  }
  itemProgram->Use();
  // On a clean mask, SetupTransform may find that the transform moved and mark it dirty; if not,
  // the mask texture drawn before is reused.
  if (!dirty) SetupTransform(f);
  if (!dirty) {
    itemProgram->Unuse();
    return kOk;
  }
  // All rows, or every step-th only (see Draw): the viewport of fewer rows
  // over the same picture puts each row's centre where that row's centre
  // lies in the full mask.
  GLuint into = maskTex;
  int32_t rows = renderHeight;
  if (maskRowsOnly) {
    int32_t bw = 0, bh = 0;
    BlurSize(&bw, &bh);
    GLint have = 0;
    if (maskRowsTex) {
      glBindTexture(GL_TEXTURE_2D, maskRowsTex);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &have);
      glBindTexture(GL_TEXTURE_2D, 0);
      // The rows texture is made again when its height no longer matches the blur height.
      if (have != bh) itemgl::DeleteTexture(&maskRowsTex);
    }
    if (!maskRowsTex) maskRowsTex = itemgl::MakeTexture(renderWidth, bh, GL_LINEAR);
    into = maskRowsTex;
    rows = bh;
  }
  itemgl::AttachTexture(into);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, sourceTex);
  itemProgram->SetInt("sampleM", 0);
  itemFrame.time = f->time;
  itemFrame.angle = Angle;
  itemFrame.width = videoWidth;
  itemFrame.height = videoHeight;
  itemFrame.srcRect = rectMovie;
  SetupVertices(itemFrame.srcRect, itemFrame.dstRect, itemFrame.viewport);
  SetupTransform(f);
  glViewport(0, 0, renderWidth, rows);
  // A reversed mask clears to opaque white and other masks to transparent black before the quad is
  // drawn.
  if (reverse)
    glClearColor(1, 1, 1, 1);
  else
    glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  // With blending on, this writes the quad's colour scaled by its alpha in place of the cleared
  // value.
  glBlendFunc(GL_SRC_ALPHA, GL_ZERO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  itemProgram->Unuse();
  return kOk;
}

int32_t CItemMask::BlurStep(int32_t height) const {
  // Export always blurs at full resolution; otherwise the step is 3 from 1080 rows, 2 from 720
  // rows, and 1 below that.
  if (CBaseInst::IsExporting(m_pBaseInst)) return 1;
  if (height >= 1080) return 3;
  if (height < 720) return 1;
  return 2;
}

// Rounds up: 1920x1080 at step 3 gives 640x360, and 1280x721 at step 2 gives 640x361.
void CItemMask::BlurSize(int32_t* bw, int32_t* bh) const {
  const int32_t step = BlurStep(renderHeight);
  *bw = (renderWidth + step - 1) / step;
  *bh = (renderHeight + step - 1) / step;
}

int32_t CItemMask::BlurPass(GLuint input, GLuint output, CShaderImp* program, int32_t width, int32_t height,
                            int32_t mode, int32_t radius) {
  if (!program) return kErrState;
  itemgl::AttachTexture(output);
  program->Use();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input);
  program->SetInt("inputImageTexture", 0);
  program->SetInt("u_imageWidth", width);
  program->SetInt("u_imageHeight", height);
  program->SetInt("u_mode", mode);
  program->SetFloat("u_radius", (float)radius);
  program->SetFloat("u_step", (float)BlurStep(height));
  itemgl::LoadQuad(program, vertexArray, vertexBuffer, itemQuad);
  // The taps are counted in pixels of the picture (width x height); the
  // output may be smaller (see Draw).
  GLint outW = width, outH = height;
  // The output's own size sets the viewport, so a reduced blur texture is filled whole.
  glBindTexture(GL_TEXTURE_2D, output);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &outW);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &outH);
  glBindTexture(GL_TEXTURE_2D, input);
  glViewport(0, 0, outW, outH);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  program->Unuse();
  return kOk;
}

int32_t CItemMask::Draw(qorRenderFrame* f) {
  if (!f) return kErrArg;
  if (f->width != renderWidth || f->height != renderHeight) {
    // A new frame size: the textures are made again at that size below.
    ReleaseTextures();
    renderWidth = f->width;
    renderHeight = f->height;
    itemFrame.width = renderWidth;
    itemFrame.height = renderHeight;
    // Colour-range sources are not resized here.
    if (source && maskKind < 1000) source->SetSize(renderWidth, renderHeight);
    dirty = 1;
  }
  // A bitmap changed by a parameter is uploaded here, but only once sourceTex exists.
  if (upload) {
    upload = 0;
    if (source && source->GetBitmap() && sourceTex) UploadBitmap();
  }
  // The horizontal pass's row y reads the mask at 1 - (y + 0.5) / bh of its
  // height less half a texel: with an odd step and a height of step x bh
  // rows that is the whole row step (bh - 1 - y) + (step - 1) / 2, no row
  // between. On a software renderer, where every drawn pixel costs, the mask
  // is then drawn with those rows only (colour-range kinds key the video
  // into the full mask themselves).
  {
    // For example, step 3 at 1080 rows gives bh = 360, and row k of the reduced mask stands for
    // full row 3k + 1.
    const int32_t step = BlurStep(renderHeight);
    maskRowsOnly = feather > 0 && maskKind > 0 && maskKind < 1000 && step > 1 && step % 2 == 1 &&
                   renderHeight % step == 0 && GLIsSoftwareRenderer();
  }
  Render(f);
  if (feather > 0 && dirty && maskTex) {
    // The blur takes every step-th pixel along its direction, so it is
    // worked out at one step-th of the picture's size each way: the output
    // pixels sit where the taps fall, and the composite's linear filtering
    // spreads the smooth result back over the picture.
    const int32_t step = BlurStep(renderHeight);
    int32_t bw = 0, bh = 0;
    BlurSize(&bw, &bh);
    // The blur textures follow BlurSize; newly made ones drop any earlier processor results.
    if (!blurTex || !blurMidTex || bw != blurWidth || bh != blurHeight) {
      itemgl::DeleteTexture(&blurTex);
      itemgl::DeleteTexture(&blurMidTex);
      blurTex = itemgl::MakeTexture(bw, bh, GL_LINEAR);
      blurMidTex = itemgl::MakeTexture(bw, bh, GL_LINEAR);
      blurWidth = bw;
      blurHeight = bh;
      blurPixelsKnown = false;
    }
    // If the build fails, blurProgram stays null and only the processor path can blur.
    if (!blurProgram) itemgl::BuildProgram(kShaderPlainLowpVert, kShaderGaussianBlurFrag, &blurProgram);
    const int32_t radius = BlurRadius();
    if (GLIsSoftwareRenderer()) {
      BlurOnProcessor(step, radius);
    } else if (blurProgram) {
      blurPixelsKnown = false;
      // Blending is off during both passes so each writes the blurred value itself, and the
      // earlier state is restored afterwards. Mode 0 goes from the mask into blurMidTex, and mode
      // 1 from there into blurTex.
      const GLboolean blend = glIsEnabled(GL_BLEND);
      glDisable(GL_BLEND);
      EnsureVertexBuffer();
      BlurPass(maskTex, blurMidTex, blurProgram, renderWidth, renderHeight, 0, radius);
      BlurPass(blurMidTex, blurTex, blurProgram, renderWidth, renderHeight, 1, radius);
      if (blend) glEnable(GL_BLEND);
    }
  }
  // While editing, dirty is cleared only when the play position has moved since the last clear, so
  // a dirty mask at a still position is drawn again on the next call.
  if (CBaseInst::IsEditing(m_pBaseInst)) {
    const int64_t now = m_pBaseInst->moviePos;
    if (now != cachedPlayPos) {
      cachedPlayPos = now;
      dirty = 0;
    }
  } else {
    dirty = 0;
  }
  TransformVerticesToParent();
  return ApplyMask(f);
}

void CItemMask::BlurOnProcessor(int32_t step, int32_t radius) {
  const int32_t w = renderWidth, h = renderHeight;
  // cpuBlur is planned from the full and reduced sizes, the radius and the step.
  cpuBlur.Plan(w, h, blurWidth, blurHeight, radius, step);
  blurPixelsKnown = false;
  const int32_t rows = maskRowsOnly ? blurHeight : h;
  // The rows read back are the reduced rows when only those were drawn, and all rows otherwise.
  maskPixels.resize((size_t)w * rows * 4);
  itemgl::AttachTexture(maskRowsOnly ? maskRowsTex : maskTex);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, w, rows, GL_RGBA, GL_UNSIGNED_BYTE, maskPixels.data());
  // The table has one entry per full-mask row. At step 3 with only reduced rows, read row k goes
  // to entry 3k + 1; otherwise it goes to entry k. All other entries stay null.
  maskRowPtr.assign(h, nullptr);
  for (int32_t k = 0; k < rows; ++k)
    maskRowPtr[maskRowsOnly ? step * k + (step - 1) / 2 : k] = maskPixels.data() + (size_t)k * w * 4;
  for (int32_t r : cpuBlur.MaskRows())
    if (!maskRowPtr[r]) return;  // not drawn: cannot happen by the rows' arithmetic
  blurPixels.resize((size_t)blurWidth * blurHeight);
  cpuBlur.Run(maskRowPtr, blurPixels.data());
  glBindTexture(GL_TEXTURE_2D, blurTex);
  // Single bytes are uploaded with alignment 1 because blurWidth need not be a multiple of 4.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, blurWidth, blurHeight, GL_RED, GL_UNSIGNED_BYTE, blurPixels.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  // Marks blurPixels as matching blurTex, for use by ApplyMaskOnProcessor.
  blurPixelsKnown = true;
}

bool CItemMask::ApplyMaskOnProcessor(qorRenderFrame* f) {
  // Only the feathered mask's levels are kept here; the full-size mask
  // stays with the program.
  if (feather <= 0 || !blurPixelsKnown || !GLIsSoftwareRenderer()) return false;
  const int32_t w = renderWidth, h = renderHeight;
  if (w <= 0 || h <= 0 || blurWidth <= 0 || blurHeight <= 0) return false;
  if (blurPixels.size() != (size_t)blurWidth * blurHeight) return false;
  // Both textures must be RGBA8 at the render size to match the buffers below.
  if (!GLIsRgba8Texture(f->inTexture, w, h) || !GLIsRgba8Texture(f->targetTexture, w, h)) return false;
  // The drawn composite writes every pixel unless a scissor box limits it.
  if (glIsEnabled(GL_SCISSOR_TEST)) return false;
  // The target stays attached as after the drawn composite.
  if (!itemgl::AttachTexture(f->targetTexture)) return false;
  glViewport(0, 0, w, h);
  const size_t bytes = (size_t)w * h * 4;
  videoPixels.resize(bytes);
  outPixels.resize(bytes);
  CGLPixelStoreKeeper keep;
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, f->inTexture);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, videoPixels.data());
  cpuComposite.Plan(w, h, blurWidth, blurHeight);
  // cpuComposite mixes the video with the reduced blur levels, with the work split over
  // SplitWorkThreads().
  cpuComposite.Run(videoPixels.data(), blurPixels.data(), outPixels.data(), SplitWorkThreads());
  glBindTexture(GL_TEXTURE_2D, f->targetTexture);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, outPixels.data());
  return true;
}

int32_t CItemMask::ApplyMask(qorRenderFrame* f) {
  if (!f) return kErrArg;
  const GLuint mask = GetMaskTexture();
  // Without a mask texture there is nothing to limit the picture with: the
  // caller keeps the picture unmasked.
  if (!mask) return kErrState;
  if (ApplyMaskOnProcessor(f)) return kOk;
  // The composite program is built on first use and then kept.
  if (!compositeProgram && itemgl::BuildProgram(kShaderPlainVert, kShaderMaskCompositeFrag, &compositeProgram) != kOk)
    return kErrFailed;
  compositeProgram->Use();
  EnsureVertexBuffer();
  static const float kQuad[20] = {-1, -1, 0, 0, 1, 1, -1, 0, 1, 1, -1, 1, 0, 0, 0, 1, 1, 0, 1, 0};
  itemgl::LoadQuad(compositeProgram, vertexArray, vertexBuffer, kQuad);
  glViewport(0, 0, renderWidth, renderHeight);
  // If the target cannot be attached, the call ends with the program released.
  if (!itemgl::AttachTexture(f->targetTexture)) {
    compositeProgram->Unuse();
    return kErrFailed;
  }
  // Blending is off so the composite replaces the target's pixels; the earlier state is restored
  // at the end.
  const GLboolean blend = glIsEnabled(GL_BLEND);
  glDisable(GL_BLEND);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, f->inTexture);
  // A video picture of the render size is read at its texels' centres,
  // where linear filtering gives the texel itself: a software renderer
  // takes it with nearest filtering, at a fraction of the cost.
  bool nearest = false;
  if (GLIsSoftwareRenderer()) {
    GLint vw = 0, vh = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &vw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &vh);
    // For example, a 1920x1080 picture at that render size is sampled with nearest filtering,
    // while a 1280x720 one keeps linear filtering.
    nearest = vw == renderWidth && vh == renderHeight;
  }
  if (nearest) {
    if (!videoSampler) {
      glGenSamplers(1, &videoSampler);
      glSamplerParameteri(videoSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glSamplerParameteri(videoSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glSamplerParameteri(videoSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glSamplerParameteri(videoSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    // A sampler bound to unit 0 overrides the texture's own filter settings, and it is unbound
    // after the draw.
    glBindSampler(0, videoSampler);
  }
  compositeProgram->SetInt("sampleV", 0);
  glActiveTexture(GL_TEXTURE1);
  // The mask goes on unit 1, beside the video on unit 0.
  glBindTexture(GL_TEXTURE_2D, mask);
  compositeProgram->SetInt("sampleM", 1);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  if (nearest) glBindSampler(0, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (blend) glEnable(GL_BLEND);
  compositeProgram->Unuse();
  return kOk;
}
