/*
 * Draws the preview transition over the picture composed so far. Render points both side frames at
 * that picture and borrows the track's transition module through the track services. In overlap
 * mode the module blends the picture into the start picture, which LoadStartPicture decodes into
 * startTex on first need. In cut mode only one side goes to the module: the outgoing side before
 * half the length, the incoming side after. A successful module draw makes the request's target
 * the input of what draws next.
 */
#include "item/ItemSwitchPreview.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/Result.h"
#include "item/ItemTrackServices.h"
#include "media/FFMpegVideoDec.h"

namespace {

constexpr int32_t kCodecMjpeg = 7;
constexpr int32_t kRgbaBytes = 4;

}  // namespace

CItemSwitchPreview::CItemSwitchPreview(CMovieTrack* trk, CBaseInst* inst) : CItemSwitch(trk, inst) {
  SetName("CItemSwitchPreview");
}

CItemSwitchPreview::~CItemSwitchPreview() {
  if (startTex) glDeleteTextures(1, &startTex);
  startTex = 0;
}

void CItemSwitchPreview::LoadStartPicture() {
  // The name is made before any check, so startTex is non-zero even when the file is missing or
  // cannot be decoded; Render then never tries again, and the texture stays empty.
  glGenTextures(1, &startTex);
  std::string path = m_pBaseInst ? m_pBaseInst->materialFolder : "";
  if (path.empty()) return;
  if (path.back() != '/') path += '/';
  path += kStartPicture;
  CIORead reader;
  char* data = nullptr;
  const int32_t size = reader.Read(path.c_str(), &data);
  if (size <= 0 || !data) return;
  CFFMpegVideoDec dec(m_pBaseInst);
  AVFrame* pic = dec.DecodeImage(reinterpret_cast<const uint8_t*>(data), size, kCodecMjpeg, AV_PIX_FMT_RGBA, 0, 0);
  if (!pic) return;
  UploadPlane(pic->data[0], pic->width, pic->height, pic->linesize[0], kRgbaBytes, startTex);
  av_frame_free(&pic);
}

int32_t CItemSwitchPreview::Render(qorRenderFrame* frame) {
  if (!frame) return qor::kErrArg;
  const int64_t t = frame->time;
  // MediaEnd is the length here (in-point 0): with MoviePos 1000 and MediaEnd 800, time 1300 gives
  // 300 < 400, the first half.
  const bool firstHalf = (t - MoviePos) < MediaEnd / 2;
  const int32_t w = frame->width, h = frame->height;
  // Both sides start from the picture composed so far.
  for (qorRenderFrame* side : {&fromFrame, &toFrame}) {
    side->width = w;
    side->height = h;
    side->time = t;
    side->inTexture = frame->inTexture;
    side->srcRect = RECTF();
    side->dstRect = RECTF();
    std::memcpy(side->viewport, frame->viewport, sizeof(side->viewport));
  }

  switchParam.length = (int32_t)GetDuration();
  switchParam.elapsed = (int32_t)(t - MoviePos);
  switchParam.overlap = isOverlap;
  // Cleared first so that a failed lookup leaves no module from an earlier frame.
  switchModule = nullptr;
  if (!trackServices || trackServices->GetSwitchModule(&switchModule, this) != qor::kOk || !switchModule ||
      !switchModule->SwitchRend)
    return qor::kErrFailed;
  if (isOverlap && !startTex) LoadStartPicture();

  // The module draws into the request's target.
  if (frame->targetFbo) glBindFramebuffer(GL_FRAMEBUFFER, frame->targetFbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame->targetTexture, 0);
  const RECTF& out = frame->dstRect;
  // dstRect holds fractions of the frame: at width 1920, left 0.25 and right 0.75 give x 480 and
  // width 960. A bottom of 0 or less means no rectangle, so the whole frame is used.
  if (out.bottom > 0)
    glViewport((GLint)(out.left * w), (GLint)(out.top * h), (GLsizei)((out.right - out.left) * w),
               (GLsizei)((out.bottom - out.top) * h));
  else
    glViewport(0, 0, w, h);

  const int64_t frameMs = m_pBaseInst ? m_pBaseInst->frameTime / 1000 : 0;
  fromFrame.duration = frameMs;
  fromFrame.targetTexture = frame->targetTexture;
  fromFrame.targetFbo = frame->targetFbo;
  toFrame.duration = frameMs;
  if (!isOverlap) {
    toFrame.targetTexture = frame->targetTexture;
    toFrame.targetFbo = frame->targetFbo;
  }

  int32_t r;
  if (isOverlap) {
    // From the composed picture into the start picture.
    toFrame.inTexture = startTex;
    r = switchModule->SwitchRend(switchModule->handle, &fromFrame, &toFrame, &switchParam);
  } else if (firstHalf) {
    r = switchModule->SwitchRend(switchModule->handle, &fromFrame, nullptr, &switchParam);
  } else {
    r = switchModule->SwitchRend(switchModule->handle, nullptr, &toFrame, &switchParam);
  }
  // A failed module draw keeps the composed picture as input, and Render still returns 0.
  if (r == qor::kOk) frame->inTexture = frame->targetTexture;
  UpdateVertices();
  return qor::kOk;
}
