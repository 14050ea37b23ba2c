/*
 * Draws a video or still-picture clip each frame. Render takes the picture from the track's media
 * worker, or a placeholder image when the media is missing. A clip that needs no extra pass and
 * arrives as untextured YUV420P planes is placed straight into the target by PlaceInTarget, with a
 * plane program cached per colour range and matrix. Any other picture is uploaded to a work
 * texture and goes through cutout, colour, shapes, mask, overlays, filters, animations and
 * effects; each pass leaves its result in itemFrame.inTexture, and stage counts the passes.
 * CoveredTarget tells whether the last direct placement hid everything beneath it.
 */
#include "item/ItemVideo.h"

#include <GL/glew.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/BaseInst.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/PixelKind.h"
#include "core/Result.h"
#include "core/ShaderImp.h"
#include "item/ItemMask.h"
#include "item/ItemRndLinks.h"
#include "item/ItemShape.h"
#include "item/ShaderText.h"
#include "item/ItemTrackServices.h"
#include "item/ItemVideoMatting.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegVideoDec.h"
#include "media/TextureConvert.h"
#include "media/TextureSource.h"

namespace {

constexpr int32_t kCodecMjpeg = 7;
// Preview pictures wider than this are worked at half size; exports keep the full size.
constexpr int32_t kPreviewMaxWidth = 1920;

// Maps the clip's rotation in degrees to the orientation code given to itemFrame; any other angle
// gives 0.
int32_t OrientationOf(int32_t rotate) {
  switch (rotate) {
    case 180:
      return 5;
    case 90:
      return 3;
    case -90:
    case 270:
      return 4;
    default:
      return 0;
  }
}

// The timeline's time unit: 1 without an instance or with a non-positive scale, so that divisions
// by it are defined.
int64_t TimeUnit(CBaseInst* inst) { return (inst && inst->timeScale > 0) ? inst->timeScale : 1; }

}  // namespace

CItemVideo::CItemVideo(CMovieTrack* trk, CBaseInst* inst) : CItemVideoPic(trk, inst) {
  SetName("CItemVideo");
  std::snprintf(typeLabel, sizeof(typeLabel), "%s", QOR_ITEM_LABEL_VIDEO);
  colorInit.flag = 1;
}

// Frees what the item made on first need: the cached plane programs, the colour module, the
// format-converted picture, the scaler and the uploader.
CItemVideo::~CItemVideo() {
  for (auto& byRange : planePrograms)
    for (CShaderImp* program : byRange) delete program;
  if (colorModule.handle && qorDestroyColorRnd) qorDestroyColorRnd(&colorModule);
  av_frame_free(&convertedPicture);
  delete scaler;
  delete upload;
}

// ---- Pictures -----------------------------------------------------------------------------------

AVFrame* CItemVideo::GetPicture(int64_t time, int32_t mode) {
  // With the media missing, the placeholder file from the material folder is decoded once, under
  // the item lock, into decodedPicture together with a thumbnail. An empty or unreadable file
  // yields null and is tried again on the next call.
  if (mediaMissing) {
    CAutoLock lock(&itemLock);
    if (!decodedPicture) {
      std::string path = m_pBaseInst ? m_pBaseInst->materialFolder : "";
      if (!path.empty() && path.back() != '/') path += '/';
      path += kLoadFailedFile;
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (data.empty()) return nullptr;
      CFFMpegVideoDec dec(m_pBaseInst);
      decodedPicture = dec.DecodeImage(data.data(), (int32_t)data.size(), kCodecMjpeg, AV_PIX_FMT_RGBA, 0, 0);
      if (decodedPicture && !thumbPicture) MakeThumbnail(decodedPicture);
    }
    return mode == 2 ? thumbPicture : decodedPicture;
  }
  // A thumbnail (mode 2) of a still picture comes from the saved thumbnail file, else from
  // decoding the picture, whose thumbnail is then saved. The full picture stands in when no
  // thumbnail could be had.
  if (mode == 2 && isPicture) {
    if (!thumbPicture) thumbPicture = LoadThumbFile();
    if (!thumbPicture) {
      DecodePicture();
      if (thumbPicture) SaveThumbFile(thumbPicture);
    }
    return thumbPicture ? thumbPicture : decodedPicture;
  }
  // Outside the clip's span, which includes its start and excludes its end, no picture is asked
  // for.
  if (time < GetMoviePos() || time >= GetMovieEnd()) return nullptr;
  qorVideoFrame* f = trackServices ? trackServices->GetVideoFrame(this, time, mode) : nullptr;
  return f ? f->picture : nullptr;
}

AVFrame* CItemVideo::SetThumbnail(AVFrame* picture) {
  CAutoLock lock(&itemLock);
  // Only the first picture given is kept; the caller always gets null back.
  if (!thumbPicture && picture) FrameClone(picture, &thumbPicture);
  return nullptr;
}

const qorVideoFrame* CItemVideo::GetVideoPlanes(qorRenderFrame* frame, bool* asked) {
  *asked = false;
  if (mediaMissing || !trackServices) return nullptr;
  *asked = true;
  const int64_t t = CBaseInst::IsExporting(m_pBaseInst) ? frame->exportTimeUs : frame->time;
  return trackServices->GetVideoPlanes(this, t, frame->prepMode);
}

bool CItemVideo::DrawsPlainly(int64_t t) {
  // True only when nothing in Render's chain would apply: no still picture or placeholder, no
  // parent, matting, shape, animation or active mask, and no attached sub-item of types 3 to 6,
  // the ones RunAttached draws.
  if (isPicture || mediaMissing || parentItem || mattingObj || shapeItem || anmtList.GetCount() > 0) return false;
  if (auto* mask = static_cast<CItemMask*>(maskItem))
    if (mask->GetMaskKind() > 0) return false;
  POSITION pos = itemList.GetHeadPosition();
  while (pos) {
    const int32_t type = itemList.GetNext(pos)->itemType;
    if (type >= 3 && type <= 6) return false;
  }
  // A colour change at this time needs its own pass.
  return UpdateColorAt(t) != qor::kOk;
}

const qorVideoFrame* CItemVideo::GetVideoFrame(qorRenderFrame* frame, AVFrame** placeholder) {
  *placeholder = nullptr;
  // Mode 3 gives the placeholder picture itself, handed back through placeholder while the
  // returned frame is null.
  if (mediaMissing) {
    *placeholder = GetPicture(frame->time, 3);
    return nullptr;
  }
  if (!trackServices) return nullptr;
  const int64_t t = CBaseInst::IsExporting(m_pBaseInst) ? frame->exportTimeUs : frame->time;
  return trackServices->GetVideoFrame(this, t, frame->prepMode);
}

bool CItemVideo::CoveredTarget(int32_t width, int32_t height) const {
  // Holds only after a direct placement that was opaque and whose viewport was the whole target of
  // the given size.
  if (!placedOpaque || width <= 0 || height <= 0) return false;
  if (placedViewport[0] != 0 || placedViewport[1] != 0 || placedViewport[2] != width || placedViewport[3] != height)
    return false;
  // Texture coordinates outside 0..1 would meet the crop test and draw
  // transparent pixels.
  for (int i = 0; i < 4; i++) {
    // Each quad vertex is five floats: position x, y, z, then texture u, v.
    const float u = itemQuad[i * 5 + 3], v = itemQuad[i * 5 + 4];
    if (u < 0 || u > 1 || v < 0 || v > 1) return false;
  }
  // The quad's corners in normalised device coordinates, in the order
  // around its outline (the strip's vertices 0, 1, 3, 2).
  float x[4], y[4];
  const int order[4] = {0, 1, 3, 2};
  for (int i = 0; i < 4; i++) {
    const float* q = itemQuad + order[i] * 5;
    const glm::vec4 c = matTransvs * glm::vec4(q[0], q[1], q[2], 1.0f);
    // A corner whose w is not positive cannot be projected, so the quad counts as not covering.
    if (!(c.w > 0)) return false;
    x[i] = c.x / c.w;
    y[i] = c.y / c.w;
  }
  // A pixel is drawn when its centre lies inside the quad; the quad is
  // convex, so it covers every pixel when it holds the four corner ones.
  const float px = 1.0f - 1.0f / (float)width, py = 1.0f - 1.0f / (float)height;
  const float tx[4] = {-px, px, px, -px}, ty[4] = {-py, -py, py, py};
  for (int k = 0; k < 4; k++) {
    int sign = 0;
    for (int i = 0; i < 4; i++) {
      const int j = (i + 1) % 4;
      // The sign tells which side of edge i→j the test point lies on. A point strictly inside
      // gives the same non-zero sign for all four edges whatever the winding; a point on an edge
      // counts as not covered.
      const float cross = (x[j] - x[i]) * (ty[k] - y[i]) - (y[j] - y[i]) * (tx[k] - x[i]);
      const int s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
      if (s == 0) return false;
      if (sign == 0) sign = s;
      if (s != sign) return false;
    }
  }
  return true;
}

int64_t CItemVideo::RenderTime(int64_t frameTime) {
  // Wraps the time into the first pass of a repeating clip. With unit 1000, MoviePos 2000 and
  // length 500, frame time 2,700,000 gives t 2700, offset 200 and 2,200,000. t 1900 gives offset
  // -100, raised to 400. The part of frameTime below one unit is dropped.
  if (Repeat > 0 && RepeatPlay > 1.0) {
    const int64_t u = TimeUnit(m_pBaseInst);
    const int64_t d = GetDuration();
    // A clip without length has nothing to repeat: it draws unwrapped.
    if (d > 0) {
      const int64_t t = frameTime / u;
      int64_t off = (t - MoviePos) % d;
      if (off < 0) off += d;
      return (MoviePos + off) * u;
    }
  }
  return frameTime;
}

// ---- Drawing ------------------------------------------------------------------------------------

namespace {

// The item program's conversion of 8-bit 4:2:0 planes (same arithmetic),
// without its texture branch and mask: a draw from planes always has the
// mask off. The colour range and matrix (nColorRange, nColorSpc) are not
// uniforms here but defined before the text (PlaneFragment), so that the
// conversion is compiled for the picture's own levels and matrix instead of
// choosing them at every pixel. The two chroma planes come interleaved in
// one texture (Cb red, Cr green): one filtered fetch instead of two, the
// same values.
const char kPlanePictureFrag[] = R"(
in vec2 aTexCoord;
out vec4 rndColor;
uniform sampler2D sampleY;
uniform sampler2D sampleU;
uniform int nVideoFlipX;
uniform int nVideoFlipY;
uniform int nColorSpace;
uniform float fVideoAlpha;
uniform vec2 cropX;
uniform vec2 cropY;
)" QOR_GLSL_PLANES_TO_RGB R"(void main() {
  vec2 p = aTexCoord;
  if (nVideoFlipY > 0) p = vec2(p.x, 1.0 - p.y);
  if (nVideoFlipX > 0) p = vec2(1.0 - p.x, p.y);
  float y = texture(sampleY, p).r;
  vec2 c = texture(sampleU, p).rg;
  vec4 color = vec4(PlanesToRgb(y, c), 1.0);
  // A picture without a colour-space code shows its luma plane as the item
  // program's texture branch does.
  if (nColorSpace <= 1) color = vec4(y, 0.0, 0.0, 1.0);
  if (aTexCoord.x < cropX.x || aTexCoord.x > cropX.y || aTexCoord.y < cropY.x || aTexCoord.y > cropY.y) color.a = 0.0;
  rndColor = color * fVideoAlpha;
}
)";

// The plane program a picture is drawn with: its range (0 limited, 1 full)
// and matrix (0 BT.601 or unspecified, 1 BT.709, 2 SMPTE 240M, 3 BT.2020),
// told apart as PlanesToRgb tells them.
void PlaneProgramKey(const AVFrame* picture, int* range, int* matrix) {
  *range = picture->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  switch (picture->colorspace) {
    case AVCOL_SPC_BT709:
      *matrix = 1;
      break;
    case AVCOL_SPC_SMPTE240M:
      *matrix = 2;
      break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      *matrix = 3;
      break;
    default:
      *matrix = 0;
      break;
  }
}

// The plane program's text for a key: the range and matrix codes
// PlanesToRgb compares, defined as constants.
std::string PlaneFragment(int range, int matrix) {
  // Indexed by the matrix code from PlaneProgramKey, which is always 0 to 3; full range becomes 2
  // and limited range 1.
  static const char* const kSpc[4] = {"6", "1", "7", "9"};
  return std::string("#define nColorRange ") + (range ? "2" : "1") + "\n#define nColorSpc " + kSpc[matrix] + "\n" +
         kPlanePictureFrag;
}

}  // namespace

void CItemVideo::AttachTarget(uint32_t texture) {
  // Attaches the texture to the framebuffer bound now, as colour attachment 0, and records it as
  // itemFrame's target.
  itemFrame.targetTexture = texture;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

int32_t CItemVideo::Render(qorRenderFrame* frame) {
  if (!frame) return qor::kErrArg;
  // The passes replace their target's contents; blending is switched on only for the overlays and
  // the passes after them.
  glDisable(GL_BLEND);
  AVFrame* placeholder = nullptr;
  // A clip drawn plainly samples its decoded planes in the draw that places
  // it: on a software renderer a separate conversion pass per clip costs
  // about as much as the whole placement.
  bool asked = false;
  // Whether the clip draws plainly is judged at the repeat-wrapped time it will show.
  const qorVideoFrame* held = DrawsPlainly(RenderTime(frame->time)) ? GetVideoPlanes(frame, &asked) : nullptr;
  // When the planes were not asked for (the clip needs passes, the media is missing or there are
  // no track services), the picture comes as a texture or as the placeholder.
  if (!asked) held = GetVideoFrame(frame, &placeholder);
  AVFrame* p = held ? held->picture : placeholder;
  // No picture yet: the caller is told to try again.
  if (!p) return qor::kAgain;
  currentPicture = p;
  if (videoWidth == 0 || videoHeight == 0 || videoWidth != p->width || videoHeight != p->height)
    FitVideoSize(p->width, p->height);
  // Cleared here so that CoveredTarget holds only for a placement made this frame.
  placedOpaque = false;
  // A clip hidden under others still takes its picture and size but draws nothing.
  if (hiddenUnder) return qor::kOk;

  itemFrame.time = RenderTime(frame->time);
  itemFrame.exportTimeUs = frame->exportTimeUs;
  itemFrame.targetTexture = frame->targetTexture;
  itemFrame.targetFbo = frame->targetFbo;
  if (frame->targetFbo) glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
  stage = 0;

  // Direct path: only untextured 8-bit 4:2:0 planes; planes of other formats, though asked for,
  // take the upload path below.
  if (held && held->texture == 0 && asked && p->format == AV_PIX_FMT_YUV420P) {
    const int64_t renderTime = itemFrame.time;
    // FrameRenderFrameCopy overwrites the time, so the wrapped render time is put back.
    FrameRenderFrameCopy(p, &itemFrame, true);
    itemFrame.time = renderTime;
    itemFrame.orientation = 0;
    itemFrame.inTexture = 0;
    renderWidth = p->width;
    renderHeight = p->height;
    // The plane program writes alpha 1 for every pixel it covers; at full
    // opacity, uncropped and without motion, the clip hides all below it
    // (the crop is known once the draw has placed it).
    const bool opaque = enterType <= 0 && leaveType <= 0 && GetAlphaAt(itemFrame.time) >= 100;
    opaquePicture = opaque;
    PlaceInTarget(frame, p);
    opaquePicture = false;
    // The crop is read after PlaceInTarget has set it; any crop edge inside 0..1 leaves
    // transparent pixels, so the clip no longer hides all below it.
    placedOpaque = opaque && rectVCrop.left <= 0 && rectVCrop.top <= 0 && rectVCrop.right >= 1 && rectVCrop.bottom >= 1;
    for (int i = 0; i < 4; i++) placedViewport[i] = frame->viewport[i];
    return qor::kOk;
  }

  const bool hasTexture = held && held->texture >= 1;
  int32_t tw = hasTexture ? held->texWidth : p->width;
  int32_t th = hasTexture ? held->texHeight : p->height;
  // Without a texture, a preview picture wider than 1920 is worked at half size: 3840×2160 gives
  // 1920×1080 work textures.
  if (!hasTexture && !CBaseInst::IsExporting(m_pBaseInst) && p->width > kPreviewMaxWidth) {
    tw = p->width / 2;
    th = p->height / 2;
  }
  workTex[0] = TakeFrameTexture(tw, th, GL_RGBA, tw);
  workTex[1] = TakeFrameTexture(tw, th, GL_RGBA, tw);

  // A pass with nothing to do returns early and leaves itemFrame.inTexture as the next pass's
  // input. Their results are not checked, and their order is the order of the layers.
  UploadPicture(p, held);
  ApplyCutout();
  ApplyColor();
  DrawShapes(p);
  ApplyMask(p);
  glEnable(GL_BLEND);
  DrawOverlays();
  ApplyFilters();
  DrawAnimationList();
  ApplyEffects();
  DrawToTarget(frame);
  return qor::kOk;
}

int32_t CItemVideo::UploadPicture(AVFrame* p, const qorVideoFrame* held) {
  if (!p) return qor::kErrArg;
  const bool exporting = CBaseInst::IsExporting(m_pBaseInst);
  const int64_t u = TimeUnit(m_pBaseInst);
  // A picture the worker already turned into a texture is used as it stands: nothing is uploaded
  // and no work texture is drawn into.
  if (held && held->texture >= 1) {
    FrameRenderFrameCopy(p, &itemFrame, true);
    itemFrame.width = held->texWidth;
    itemFrame.height = held->texHeight;
    // The time comes from the picture's pts. When exporting, exportTimeUs keeps it and time is
    // divided by the unit: pts 5,000,000 with unit 1000 gives 5000.
    itemFrame.time = RenderTime(p->pts);
    if (exporting) {
      itemFrame.exportTimeUs = itemFrame.time;
      itemFrame.time /= u;
    }
    renderWidth = held->texWidth;
    renderHeight = held->texHeight;
    itemFrame.viewport[0] = itemFrame.viewport[1] = 0;
    itemFrame.viewport[2] = renderWidth;
    itemFrame.viewport[3] = renderHeight;
    itemFrame.inTexture = held->texture;
    return qor::kOk;
  }
  // The uploader is made on first use and bound to movieTex.
  if (!upload) {
    upload = new TextureConvert(m_pBaseInst);
    upload->SetTextureSource(movieTex);
  }
  AVFrame* src = p;
  // A format the uploader cannot take is converted to NV12, or to P010LE above 8 bits, into a
  // buffer that is reused while the size stays the same.
  if (upload->IsSupported(p->format) != qor::kOk) {
    if (!convertedPicture || convertedPicture->width != p->width || convertedPicture->height != p->height) {
      av_frame_free(&convertedPicture);
      const int32_t fmt = FrameGetBitDepth(p) > 8 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
      convertedPicture = FrameCreate(p->width, p->height, fmt, 32);
    }
    if (!scaler) scaler = new CFFMpegResizeCC(m_pBaseInst);
    if (!convertedPicture || scaler->Convert(p, convertedPicture) != qor::kOk) return qor::kErrFailed;
    // The converted copy keeps the source's colour properties and pts, so the upload and the time
    // handling see the source's values.
    FrameCopyColorProps(p, convertedPicture);
    convertedPicture->pts = p->pts;
    src = convertedPicture;
  }
  stage = 0;
  if (exporting) {
    renderWidth = src->width;
    renderHeight = src->height;
  } else {
    // The preview size is kept when the source equals it or is twice it, so a 3840-wide source
    // keeps 1920 from frame to frame. Otherwise a source wider than 1920 is halved in both
    // dimensions, the height too, judged by the width alone.
    const bool keep = (src->width == renderWidth || src->width / 2 == renderWidth) &&
                      (src->height == renderHeight || src->height / 2 == renderHeight);
    if (!keep) {
      renderWidth = src->width > kPreviewMaxWidth ? src->width / 2 : src->width;
      renderHeight = src->width > kPreviewMaxWidth ? src->height / 2 : src->height;
    }
  }
  const int64_t renderTime = itemFrame.time;
  FrameRenderFrameCopy(src, &itemFrame, true);
  itemFrame.time = renderTime;
  if (exporting) {
    itemFrame.exportTimeUs = itemFrame.time;
    itemFrame.time /= u;
  }
  itemFrame.orientation = OrientationOf(videoRotate);
  itemFrame.angle = 0;
  itemFrame.inTexture = 0;
  itemFrame.srcRect = RECTF();
  itemFrame.dstRect = RECTF();
  itemFrame.viewport[0] = itemFrame.viewport[1] = 0;
  itemFrame.viewport[2] = renderWidth;
  itemFrame.viewport[3] = renderHeight;
  // Without a work texture the upload fails and itemFrame.inTexture is left as it was.
  const uint32_t target = NextWorkTexture();
  if (!target) return qor::kErrFailed;
  AttachTarget(target);
  if (upload->Render(&itemFrame) != qor::kOk) return qor::kErrFailed;
  itemFrame.inTexture = target;
  ++stage;
  return qor::kOk;
}

int32_t CItemVideo::ApplyCutout() {
  auto* matting = static_cast<CItemVideoMatting*>(mattingObj);
  if (!matting) return qor::kErrState;
  const int32_t r = matting->Process(&itemFrame, workTex, stage);
  if (r != qor::kOk) return r;
  // Four passes: the result lies in the texture the stage after next would take.
  stage += 4;
  return qor::kOk;
}

int32_t CItemVideo::ApplyColor() {
  // UpdateColorAt not returning 0 means no colour change at this time: the pass is skipped and
  // counts as success.
  if (UpdateColorAt(itemFrame.time) != qor::kOk) return qor::kOk;
  // The colour module is made and initialised with colorInit once, on first need; a failure to
  // make it fails only this pass.
  if (!colorModule.handle) {
    if (!qorCreateColorRnd || qorCreateColorRnd(&colorModule, nullptr) != qor::kOk || !colorModule.handle)
      return qor::kErrFailed;
    if (colorModule.Init) colorModule.Init(colorModule.handle, 0, &colorInit);
  }
  if (!colorModule.Rend) return qor::kErrFailed;
  const uint32_t target = NextWorkTexture();
  AttachTarget(target);
  if (colorModule.Rend(colorModule.handle, &itemFrame, colorProp) != qor::kOk) return qor::kErrFailed;
  itemFrame.inTexture = target;
  ++stage;
  return qor::kOk;
}

int32_t CItemVideo::DrawShapes(AVFrame* picture) {
  (void)picture;
  if (!shapeItem) return qor::kErrState;
  const uint32_t target = NextWorkTexture();
  AttachTarget(target);
  qorRenderFrame f = itemFrame;
  f.width = renderWidth;
  f.height = renderHeight;
  // A failed shape draw leaves the input as it was; the target was attached but goes unused.
  if (shapeItem->Draw(&f) != qor::kOk) return qor::kErrState;
  itemFrame.inTexture = target;
  ++stage;
  return qor::kOk;
}

int32_t CItemVideo::ApplyMask(AVFrame* picture) {
  (void)picture;
  auto* mask = static_cast<CItemMask*>(maskItem);
  if (!mask || mask->GetMaskKind() <= 0) return qor::kErrState;
  // The mask is resized whenever the work size differs from the one it was last resized for.
  if (renderWidth != workWidth || renderHeight != workHeight) {
    workWidth = renderWidth;
    workHeight = renderHeight;
    mask->ResizeMask();
  }
  const uint32_t target = NextWorkTexture();
  AttachTarget(target);
  qorRenderFrame f = itemFrame;
  f.width = renderWidth;
  f.height = renderHeight;
  // A mask that cannot draw leaves the picture unmasked.
  if (mask->Draw(&f) != qor::kOk) return qor::kErrState;
  itemFrame.inTexture = target;
  ++stage;
  return qor::kOk;
}

void CItemVideo::RunAttached(int32_t type, bool intoNext) {
  // Sub-items hang on the parent when the clip has one.
  CItemBase* holder = parentItem ? parentItem : this;
  const int64_t t = itemFrame.time;
  POSITION pos = holder->itemList.GetHeadPosition();
  while (pos) {
    CItemBase* sub = holder->itemList.GetNext(pos);
    if (sub->itemType != type) continue;
    // A sub-item is drawn from 5 units before its start up to its end, inclusive: one starting at
    // 100 draws at time 96 (96 + 5 = 101) but not at 94.
    if (t + 5 < sub->GetMoviePos() || sub->GetMovieEnd() < t) continue;
    itemFrame.srcRect = sub->rectVideo;
    itemFrame.dstRect = sub->rectMovie;
    // Filters and effects draw into a new work texture, and stage moves on only when the sub-item
    // made that texture the input. Overlays draw on top of the current input with blending on.
    if (intoNext) {
      const uint32_t target = NextWorkTexture();
      AttachTarget(target);
      sub->Draw(&itemFrame);
      if (itemFrame.inTexture == target) ++stage;
    } else {
      AttachTarget(itemFrame.inTexture);
      sub->Draw(&itemFrame);
    }
  }
}

int32_t CItemVideo::DrawOverlays() {
  RunAttached(3, false);
  RunAttached(4, false);
  return qor::kOk;
}

int32_t CItemVideo::ApplyFilters() {
  RunAttached(5, true);
  return qor::kOk;
}

int32_t CItemVideo::DrawAnimationList() {
  POSITION pos = anmtList.GetHeadPosition();
  while (pos) {
    CItemBase* sub = anmtList.GetNext(pos);
    const uint32_t target = NextWorkTexture();
    AttachTarget(target);
    sub->Draw(&itemFrame);
    // An animation whose draw did not switch the input to its target leaves stage as it was.
    if (itemFrame.inTexture == target) ++stage;
  }
  return qor::kOk;
}

int32_t CItemVideo::ApplyEffects() {
  RunAttached(6, true);
  return qor::kOk;
}

int32_t CItemVideo::DrawToTarget(qorRenderFrame* frame) {
  // A still picture is placed at the frame's own time, not the repeat-wrapped one.
  if (isPicture) itemFrame.time = frame->time;
  PlaceInTarget(frame, nullptr);
  return qor::kOk;
}

void CItemVideo::PlaceInTarget(qorRenderFrame* frame, AVFrame* planes) {
  itemFrame.angle = Angle;
  itemFrame.targetTexture = frame->targetTexture;
  itemFrame.srcRect = frame->srcRect;
  itemFrame.dstRect = rectMovie;
  for (int i = 0; i < 4; i++) itemFrame.viewport[i] = frame->viewport[i];
  CShaderImp* planeProgram = nullptr;
  // One plane program per range and matrix is built on first need. A failed build sets
  // planeProgramFailed, after which no plane program is built again and planes are drawn with the
  // item's own program.
  if (planes && !planeProgramFailed) {
    int range = 0, matrix = 0;
    PlaneProgramKey(planes, &range, &matrix);
    CShaderImp*& program = planePrograms[range][matrix];
    if (!program)
      planeProgramFailed =
          BuildProgram(kShaderTransformVert, PlaneFragment(range, matrix).c_str(), &program) != qor::kOk;
    planeProgram = program;
  }
  if (!planes || !planeProgram) {
    DrawItemPicture(planes);
    itemFrame.inTexture = itemFrame.targetTexture;
    return;
  }
  // The placing draw runs with the plane program in the item program's
  // place; the item's own program comes back for every other draw.
  CShaderImp* own = itemProgram;
  itemProgram = planeProgram;
  // chromaPairs is raised only for the plane-program draw and lowered again before the item's own
  // program is put back.
  chromaPairs = true;
  DrawItemPicture(planes);
  chromaPairs = false;
  itemProgram = own;
  // The target now holds the placed clip and becomes the input of whatever draws next.
  itemFrame.inTexture = itemFrame.targetTexture;
}
