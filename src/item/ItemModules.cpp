/*
 * Gives four item kinds a per-frame path through an external render module instead of their own
 * shaders. Each item keeps one module record: it is created at the item's first Render,
 * initialised from the item's init info (the effect and image modules get the item's file name),
 * and then handed a copy of the frame and a parameter block for that kind on every frame. Colour
 * items pass their colour properties, and effect and filter items pass intensity and time. An
 * effect can confine the module to the item's rectangle by copying that region into its own
 * textures, running the module there and drawing the result back. Image items pass the full
 * transform, opacity and flips, and read the module's corner points back as handles.
 * ApplyPendingMedia drops the module (the colour item keeps it) and reopens the pending path, so
 * the next Render builds a fresh module, then notifies the instance.
 */
#include "item/ItemModules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "item/ItemGlUtil.h"
#include "item/ItemRndLinks.h"
#include "item/ShaderText.h"

using namespace qor;

namespace {

constexpr int32_t kNotifyLength = 0x13000003;

// Frame length from the instance's frameTime divided by 1000, or 40 when there is no instance or
// frameTime is not positive; for example, a frameTime of 33366 gives 33.
int64_t FrameMs(CBaseInst* inst) { return inst && inst->frameTime > 0 ? inst->frameTime / 1000 : 40; }

// Calls the destroy export only when both a handle and the export exist, then clears the handle
// either way, so the next Render sees no module and creates one; calling this twice is harmless.
void Release(qorRndModule* m, int32_t (*destroy)(void*)) {
  if (m->handle && destroy) destroy(m);
  m->handle = nullptr;
}

// Clamp to 0..1.
float Unit(float v) { return std::min(1.0f, std::max(0.0f, v)); }

}  // namespace

// ---- Colour -----------------------------------------------------------------------------------------

CItemColor::CItemColor(CMovieTrack* trk, CBaseInst* inst) : CItemOpgl(trk, inst) {
  SetName("CItemColor");
  itemType = QOR_ITEM_COLOR;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", QOR_ITEM_LABEL_COLOR);
  ownPicture = 0;
  // The colour block may already exist, so it is allocated only when absent; it is then zeroed in
  // full with only `on` set, so every other colour value starts at zero.
  if (!colorProp) colorProp = new qorColorProp;
  std::memset(colorProp, 0, sizeof(*colorProp));
  colorProp->on = 1;
}

CItemColor::~CItemColor() { Release(&module, qorDestroyColorRnd); }

int32_t CItemColor::CopyFrom(CItemProp* src) {
  int32_t r = CItemOpgl::CopyFrom(src);
  // The colour block is copied by value only when both sides have one; the base copy runs first
  // and its result is what is returned.
  if (src && src->colorProp && colorProp) *colorProp = *src->colorProp;
  return r;
}

int32_t CItemColor::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  // The base stores the value first. Position and scale then re-derive the item rectangle at the
  // time passed in arg and report success whatever the base returned; any other id passes the
  // base's result through.
  int32_t r = CItemBase::SetParam(id, value, arg, data);
  if (id == QOR_PARAM_POSITION) {
    CentreRectOnPosition(arg);
    return kOk;
  }
  if (id == QOR_PARAM_SCALE) {
    SizeRectFromScale(arg);
    return kOk;
  }
  return r;
}

int32_t CItemColor::ApplyPendingMedia() {
  // Colour items load no media: the pending path is only freed and the existing module is kept.
  std::free(pendingPath);
  pendingPath = nullptr;
  if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyLength, QOR_PARAM_FILE_NAME, 1, this, 0);
  return kOk;
}

int32_t CItemColor::Render(qorRenderFrame* f) {
  if (!f) return kErrArg;
  // The rectangle is refreshed from the position and scale keys at the frame time before the
  // module draws.
  CentreRectOnPosition(f->time);
  SizeRectFromScale(f->time);
  glViewport(0, 0, f->viewport[2], f->viewport[3]);
  // A failed create returns kErrFailed without recording the failure, so every later frame tries
  // to create the module again.
  if (!module.handle) {
    if (!qorCreateColorRnd || qorCreateColorRnd(&module, nullptr) != kOk || !module.handle) return kErrFailed;
    if (module.Init) module.Init(module.handle, 0, &init);
  }
  // The colour keys are evaluated into colorProp at this time; the module then draws from a
  // private copy of the frame.
  UpdateColorAt(f->time);
  itemFrame = *f;
  if (module.Rend) module.Rend(module.handle, &itemFrame, colorProp);
  // Vertices are rebuilt after drawing and mapped into the parent, so the handles follow this
  // frame's rectangle.
  UpdateVertices();
  TransformVerticesToParent();
  return kOk;
}

// ---- Effect -----------------------------------------------------------------------------------------

CItemEffect::CItemEffect(CMovieTrack* trk, CBaseInst* inst) : CItemOpgl(trk, inst) {
  SetName("CItemEffect");
  itemType = QOR_ITEM_EFFECT;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", QOR_ITEM_LABEL_EFFECT);
  ownPicture = 0;
}

CItemEffect::~CItemEffect() {
  ReleaseModule();
  for (GLuint& t : regionTex) itemgl::DeleteTexture(&t);
}

void CItemEffect::ReleaseModule() { Release(&module, qorDestroyEffectRnd); }

int32_t CItemEffect::CopyFrom(CItemProp* src) {
  int32_t r = CItemOpgl::CopyFrom(src);
  // Only another effect, including a filter, carries a param block; any other source copies just
  // the base properties.
  if (auto* e = dynamic_cast<CItemEffect*>(src)) param = e->param;
  return r;
}

int32_t CItemEffect::MapId(int32_t id) const {
  // The item's own value id and key-list id are answered as the generic value ids, so the base
  // stores them like any item value; every other id passes through unchanged.
  if (id == QOR_PARAM_EFFECT_VALUE) return QOR_PARAM_VALUE;
  if (id == 0x215B0) return QOR_KEYS_VALUE;
  return id;
}

int32_t CItemEffect::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  // The inside flag is kept here and never reaches the base. This happens only while the type is
  // still the effect type, so a filter, whose constructor changes the type, sends the same id on
  // to the base.
  if (id == QOR_PARAM_EFFECT_INSIDE && itemType == QOR_ITEM_EFFECT) {
    effectInside = value;
    return kOk;
  }
  const int32_t r = CItemBase::SetParam(MapId(id), value, arg, data);
  // A rejected value leaves the rectangle untouched.
  if (r != kOk) return r;
  if (id == QOR_PARAM_POSITION) CentreRectOnPosition(arg);
  if (id == QOR_PARAM_SCALE) SizeRectFromScale(arg);
  return kOk;
}

int32_t CItemEffect::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  if (id == QOR_PARAM_EFFECT_INSIDE && itemType == QOR_ITEM_EFFECT) {
    if (!value) return kErrArg;
    *value = effectInside;
    return kOk;
  }
  return CItemOpgl::GetParam(MapId(id), value, arg, data);
}

int32_t CItemEffect::Open(const char* path, int32_t flags) {
  int32_t r = kOk;
  // A null path skips the base Open but still reloads the material configuration;
  // ApplyPendingMedia relies on this when nothing is pending.
  if (path) r = CItemBase::Open(path, flags);
  LoadMaterialConfig();
  return r;
}

int32_t CItemEffect::PrepareRenderer() {
  if (module.handle) return kOk;
  // A failed create still returns kOk. The handle stays null, and Render then returns kErrFailed.
  if (!qorCreateEffectRnd || qorCreateEffectRnd(&module, nullptr) != kOk || !module.handle) return kOk;
  // The module is initialised with the item's file name, so Open has to run before the first draw.
  init.path = itemFileName;
  if (module.Init) module.Init(module.handle, 0, &init);
  return kOk;
}

int32_t CItemEffect::ApplyPendingMedia() {
  // The module is released before Open, so the next PrepareRenderer initialises a fresh one with
  // the new file name.
  ReleaseModule();
  Open(pendingPath, 0);
  std::free(pendingPath);
  pendingPath = nullptr;
  if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyLength, QOR_PARAM_FILE_NAME, 1, this, 0);
  return kOk;
}

int32_t CItemEffect::CreateProgram() {
  // A pass-through program: it samples sampleY at the quad's texture coordinate and writes it
  // unchanged. It is used only to copy the region out and back.
  static const char kVert[] =
      "in vec3 aVertexPos; \n in vec2 aTexturPos; \n out vec2 aTexCoord; \n void main(void) { gl_Position = "
      "vec4(aVertexPos, 1.0); aTexCoord = aTexturPos; }";
  static const char kFrag[] =
      "uniform sampler2D sampleY; \n in vec2 aTexCoord; \n out vec4 rndColor; \n void main() { vec2 aTexPos = "
      "vec2(aTexCoord.x, aTexCoord.y); rndColor = texture(sampleY, aTexPos); }";
  if (BuildProgram(kVert, kFrag, &itemProgram) != kOk) return kErrFailed;
  EnsureVertexBuffer();
  return kOk;
}

int32_t CItemEffect::SetupVertices(const RECTF& s, const RECTF& placement, const int32_t* viewport) {
  (void)placement;
  (void)viewport;
  EnsureVertexBuffer();
  // The texture coordinates of the four vertices are the source rectangle clamped to 0..1, so the
  // copy never samples outside the picture. Placement and viewport are ignored, and the caller
  // sets its own viewport.
  const float l = Unit(s.left), t = Unit(s.top), r = Unit(s.right), b = Unit(s.bottom);
  itemQuad[3] = l, itemQuad[4] = t;
  itemQuad[8] = r, itemQuad[9] = t;
  itemQuad[13] = l, itemQuad[14] = b;
  itemQuad[18] = r, itemQuad[19] = b;
  if (itemProgram) LoadQuad(itemProgram, vertexArray, vertexBuffer);
  return kOk;
}

// Shared by effect and filter: refreshes the rectangle, creates the module if it is missing, and
// writes the duration and the time relative to the item's start (MoviePos) into the param block.
void CItemEffect::PrepareFrameRecord(qorRenderFrame* f) {
  CentreRectOnPosition(f->time);
  SizeRectFromScale(f->time);
  if (!module.handle) PrepareRenderer();
  param.duration = (int32_t)GetDuration();
  param.time = (int32_t)(f->time - MoviePos);
}

int32_t CItemEffect::Finish(qorRenderFrame* f, int32_t r) {
  // On success the frame's input becomes its target, so the next item reads this output.
  if (r == kOk) f->inTexture = f->targetTexture;
  UpdateVertices();
  TransformVerticesToParent();
  // During export the module is released once the item ends before the next frame. For example,
  // with an end of 5000, a time of 4970 and 40 ms frames, 5000 < 5010, so the module is freed.
  if (CBaseInst::IsExporting(m_pBaseInst) && GetMovieEnd() < f->time + FrameMs(m_pBaseInst)) ReleaseModule();
  return r;
}

int32_t CItemEffect::Render(qorRenderFrame* f) {
  if (!f) return kErrArg;
  PrepareFrameRecord(f);
  if (!module.handle || !module.Rend) return kErrFailed;
  itemFrame = *f;
  // regionFrame keeps the caller's frame with empty rectangles; it is passed whole or rebuilt for
  // the region.
  regionFrame = *f;
  regionFrame.srcRect = RECTF();
  regionFrame.dstRect = RECTF();
  itemFrame.duration = FrameMs(m_pBaseInst);
  // The value is held as a percentage and reaches the module in 0..1; for example, 75 becomes
  // 0.75.
  param.intensity = GetValueAt(f->time) / 100.0f;
  glViewport(0, 0, regionFrame.viewport[2], regionFrame.viewport[3]);
  int32_t r;
  // The region is the item's own placement rectangle.
  itemFrame.srcRect = rectMovie;
  const RECTF& rc = itemFrame.srcRect;
  // There are three cases. A zero flag runs the module over the whole frame, with the item
  // rectangle as srcRect. A rectangle of exactly 0..1 runs the module on regionFrame directly. Any
  // other rectangle is copied out, processed and drawn back.
  if (effectInside == 0) {
    r = module.Rend(module.handle, &itemFrame, &param);
  } else if (rc.left == 0 && rc.top == 0 && rc.right == 1 && rc.bottom == 1) {
    r = module.Rend(module.handle, &regionFrame, &param);
  } else {
    const float l = std::max(rc.left, 0.0f), t = std::max(rc.top, 0.0f);
    const float rr = std::min(rc.right, 1.0f), b = std::min(rc.bottom, 1.0f);
    const int32_t W = itemFrame.viewport[2] - itemFrame.viewport[0];
    const int32_t H = itemFrame.viewport[3] - itemFrame.viewport[1];
    // The clamped rectangle in whole pixels, truncated. For example, a 1920x1080 viewport and a
    // rectangle 0.25..0.75 by 0.5..1 give x0 480, y0 540, w 960 and h 540.
    const int32_t x0 = (int32_t)(l * W), y0 = (int32_t)(t * H);
    const int32_t w = (int32_t)((rr - l) * W), h = (int32_t)((b - t) * H);
    // A region clamped away to nothing has nothing to draw.
    if (w <= 0 || h <= 0) return Finish(f, kErrState);
    // Both region textures are remade only when the size changes or none exist yet, so a steady
    // rectangle reuses them from frame to frame.
    if (w != regionWidth || h != regionHeight || !regionTex[0]) {
      regionWidth = w;
      regionHeight = h;
      for (GLuint& tex : regionTex) {
        itemgl::DeleteTexture(&tex);
        tex = itemgl::MakeTexture(w, h, GL_LINEAR);
      }
    }
    if (!itemProgram && CreateProgram() != kOk) return kOk;
    itemProgram->Use();
    // First pass: the pass-through program copies the rectangle's part of the input into
    // regionTex[0] at region size.
    itemgl::AttachTexture(regionTex[0]);
    SetupVertices(itemFrame.srcRect, itemFrame.dstRect, itemFrame.viewport);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, itemFrame.inTexture);
    itemProgram->SetInt("sampleY", 0);
    glViewport(0, 0, w, h);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    itemProgram->Unuse();

    // The module then reads regionTex[0] and writes regionTex[1], through a frame record whose
    // size and viewport are the region's.
    regionFrame.inTexture = regionTex[0];
    regionFrame.targetTexture = regionTex[1];
    regionFrame.width = w;
    regionFrame.height = h;
    regionFrame.viewport[0] = regionFrame.viewport[1] = 0;
    regionFrame.viewport[2] = w;
    regionFrame.viewport[3] = h;
    glViewport(0, 0, w, h);
    r = module.Rend(module.handle, &regionFrame, &param);

    // Last pass: the whole input is copied to the frame's target, then regionTex[1] is drawn over
    // it into a viewport at x0, y0 of the region's size.
    itemProgram->Use();
    itemgl::AttachTexture(f->targetTexture);
    SetupVertices(RECTF(), RECTF(), nullptr);
    glBindTexture(GL_TEXTURE_2D, f->inTexture);
    itemProgram->SetInt("sampleY", 0);
    glViewport(0, 0, itemFrame.viewport[2], itemFrame.viewport[3]);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, regionTex[1]);
    glViewport(x0, y0, w, h);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    itemProgram->Unuse();
  }
  return Finish(f, r);
}

// ---- Filter -----------------------------------------------------------------------------------------

CItemFilter::CItemFilter(CMovieTrack* trk, CBaseInst* inst) : CItemEffect(trk, inst) {
  SetName("CItemFilter");
  itemType = QOR_ITEM_FILTER;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", QOR_ITEM_LABEL_FILTER);
}

int32_t CItemFilter::MapId(int32_t id) const {
  // The filter's own value ids map onto the same generic ids as the effect's.
  if (id == QOR_PARAM_FILTER_VALUE) return QOR_PARAM_VALUE;
  if (id == 0x215A0) return QOR_KEYS_VALUE;
  return id;
}

// A filter always runs the module over the whole frame; the region path and the inside flag are
// not used.
int32_t CItemFilter::Render(qorRenderFrame* f) {
  if (!f) return kErrArg;
  PrepareFrameRecord(f);
  if (!module.handle || !module.Rend) return kErrFailed;
  param.intensity = GetValueAt(f->time) / 100.0f;
  itemFrame = *f;
  glViewport(0, 0, itemFrame.viewport[2], itemFrame.viewport[3]);
  const int32_t r = module.Rend(module.handle, &itemFrame, &param);
  return Finish(f, r);
}

// ---- Image ------------------------------------------------------------------------------------------

CItemImage::CItemImage(CMovieTrack* trk, CBaseInst* inst) : CItemAnmt(trk, inst) {
  SetName("CItemImage");
  itemType = QOR_ITEM_IMAGE;
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", QOR_ITEM_LABEL_IMAGE);
  // Starts with the default image length; PrepareImageRenderer may replace it with the module's
  // duration.
  MediaEnd = QOR_ITEM_LEN_IMAGE;
}

CItemImage::~CItemImage() { Release(&module, qorDestroyImageRnd); }

int32_t CItemImage::CopyFrom(CItemProp* src) {
  int32_t r = CItemAnmt::CopyFrom(src);
  if (auto* i = dynamic_cast<CItemImage*>(src)) param = i->param;
  return r;
}

int32_t CItemImage::Open(const char* path, int32_t flags) {
  if (!path) return kErrArg;
  std::string p(path);
  // A path that names config.json is cut at that name, so the base opens its folder; for example,
  // "pack/config.json" opens "pack/". A null path returns kErrArg before the material
  // configuration is loaded.
  const size_t at = p.find("config.json");
  if (at != std::string::npos) p.resize(at);
  const int32_t r = CItemBase::Open(p.c_str(), flags);
  LoadMaterialConfig();
  return r;
}

int32_t CItemImage::PrepareImageRenderer() {
  if (module.handle) return kOk;
  // Any failure sets moduleFailed, and Render then draws nothing until ApplyPendingMedia clears
  // it, so a package that fails is not retried each frame.
  if (!qorCreateImageRnd || qorCreateImageRnd(&module, nullptr) != kOk || !module.handle) {
    moduleFailed = true;
    return kErrFailed;
  }
  init.path = itemFileName;
  const int32_t r = module.Init ? module.Init(module.handle, 0, &init) : kErrFailed;
  if (r != kOk) {
    // An init failure also releases the record, so no half-initialised handle is kept.
    Release(&module, qorDestroyImageRnd);
    moduleFailed = true;
    return r;
  }
  // The module's duration replaces the length only while editing and only while the length is
  // still the default. The length request and the notification then tell the instance that the
  // item's length changed.
  if (CBaseInst::IsEditing(m_pBaseInst) && MediaEnd == QOR_ITEM_LEN_IMAGE && module.GetDuration) {
    const int32_t d = module.GetDuration(module.handle);
    if (d > 0 && d != MediaEnd) {
      MediaEnd = d;
      RequestMovieLength();
      if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyLength, 0, d, nullptr, 0);
    }
  }
  return kOk;
}

int32_t CItemImage::ApplyPendingMedia() {
  Release(&module, qorDestroyImageRnd);
  // The failure flag is reset, so the new media gets one fresh attempt.
  moduleFailed = false;
  Open(pendingPath, 0);
  std::free(pendingPath);
  pendingPath = nullptr;
  if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyLength, QOR_PARAM_FILE_NAME, 1, this, 0);
  return kOk;
}

void CItemImage::SetVideoSize(int32_t width, int32_t height) {
  // Non-positive sizes keep the stored size, so the call can also refit with the size it already
  // has.
  if (width > 0 && height > 0) {
    videoWidth = width;
    videoHeight = height;
  }
  if (videoHeight == 0 || videoWidth == 0) return;
  // d, the larger side of the item rectangle, goes to the axis that fills; the other axis is
  // shrunk by the ratio of the two aspects.
  const float d = std::max(rectMovie.right - rectMovie.left, rectMovie.bottom - rectMovie.top);
  const int64_t W = m_pBaseInst ? m_pBaseInst->movieWidth : 0, H = m_pBaseInst ? m_pBaseInst->movieHeight : 0;
  const int64_t w = videoWidth, h = videoHeight;
  if (W <= 0 || H <= 0) return;
  // In floating point: an integer quotient of the two aspects is 0 for
  // any picture whose aspect differs from the movie's.
  if (W * h < H * w) {
    contentScaleX = d;
    contentScaleY = (float)((double)W * (double)h / (double)w / (double)H) * d;
  } else {
    // For example, a 1920x1080 movie and a 1000x1000 picture: 1920*1000 < 1080*1000 is false, so X
    // gets 1080*1000/1000/1920*d = 0.5625 d and Y gets d.
    contentScaleX = (float)((double)H * (double)w / (double)h / (double)W) * d;
    contentScaleY = d;
  }
}

int32_t CItemImage::SetupVertices(const RECTF& s, const RECTF& placement, const int32_t* v) {
  (void)placement;
  // The texture coordinates take the rectangle unclamped, unlike the effect's copy quad; the
  // viewport is set from v only when it is given.
  EnsureVertexBuffer();
  itemQuad[3] = s.left, itemQuad[4] = s.top;
  itemQuad[8] = s.right, itemQuad[9] = s.top;
  itemQuad[13] = s.left, itemQuad[14] = s.bottom;
  itemQuad[18] = s.right, itemQuad[19] = s.bottom;
  if (itemProgram) LoadQuad(itemProgram, vertexArray, vertexBuffer);
  if (v) glViewport(v[0], v[1], v[2] - v[0], v[3] - v[1]);
  return kOk;
}

int32_t CItemImage::Render(qorRenderFrame* f) {
  if (!f) return kErrArg;
  // After a failure, Render reports success and draws nothing.
  if (moduleFailed) return kOk;
  if (!module.handle && PrepareImageRenderer() != kOk) return kOk;
  CentreRectOnPosition(f->time);
  SizeRectFromScale(f->time);
  // The base Render loads the quad and sets the full viewport before the module draws.
  CItemOpgl::Render(f);
  const int64_t t = f->time;
  param.duration = (int32_t)GetDuration();
  param.time = (int32_t)(t - MoviePos);
  param.rotation = (float)GetAngleAt(t);
  param.startTime = GetMoviePos();
  param.endTime = GetMovieEnd();
  UpdatePositionAt(t);
  UpdateScaleAt(t);
  param.centerX = vertexPosX;
  // The centre's Y is negated, the same way SetupTransform negates it.
  param.centerY = -vertexPosY;
  param.scaleX = vertexScaleX;
  param.scaleY = vertexScaleY;
  itemFrame = *f;
  itemFrame.duration = FrameMs(m_pBaseInst);
  param.opacity = GetAlphaAt(t) / 100.0f;
  param.flipV = FlipY ? 1 : 0;
  param.flipH = FlipX ? 1 : 0;
  // A non-zero result is an offscreen texture. The module draws into it, and DrawAnimated then
  // draws it into the frame's real target.
  const GLuint anim = BeginAnimationTarget(&itemFrame, -1, -1);
  if (anim) itemFrame.targetTexture = anim;
  int32_t r = module.Rend ? module.Rend(module.handle, &itemFrame, &param) : kErrFailed;
  if (r == kOk) f->inTexture = f->targetTexture;
  UpdateVertices();
  // The module's four corners go to handle points 0 to 3 in reverse order,
  // its fifth point (the sticker's handle) to point 4.
  for (int i = 0; i < 4; i++) {
    vertices[2 * i] = param.outPoints[2 * (3 - i)];
    vertices[2 * i + 1] = param.outPoints[2 * (3 - i) + 1];
  }
  vertices[8] = param.outPoints[8];
  vertices[9] = param.outPoints[9];
  TransformVerticesToParent();
  // The animated path returns DrawAnimated's result instead of the module's.
  if (anim) {
    itemFrame.inTexture = anim;
    itemFrame.targetTexture = f->targetTexture;
    return DrawAnimated(&itemFrame, -1, -1);
  }
  return r;
}
