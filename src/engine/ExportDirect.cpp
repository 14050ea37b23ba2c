#include "engine/ExportDirect.h"

#include <typeinfo>

#include "core/BaseInst.h"
#include "core/Result.h"
#include "item/ItemTrackServices.h"
#include "item/ItemVideo.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "movie/MovieTrackMedia.h"
#include "movie/MovieTrackPreview.h"

namespace export_direct {
namespace {

bool IsUnit(const RECTF& r) { return r.left == 0.0f && r.top == 0.0f && r.right == 1.0f && r.bottom == 1.0f; }

// True when the clip's drawing stages all leave its picture as it is and
// the final draw places it over the whole target, unscaled and opaque: the
// conditions under which each stage of CItemVideo::Render is skipped and
// the transform is the identity.
bool DrawsAsItStands(CItemVideo* clip, int64_t time) {
  if (typeid(*clip) != typeid(CItemVideo)) return false;  // a derived clip draws its own way
  if (clip->itemHide || clip->pendingPath || clip->isPicture || clip->parentItem) return false;
  const int64_t start = clip->GetMoviePos(), end = clip->GetMovieEnd();
  if (!(start - 5 <= time && time <= end)) return false;
  if (clip->mattingObj || clip->shapeItem || clip->maskItem || clip->anmtList.GetCount() != 0) return false;
  if (clip->enterType > 0 || clip->leaveType > 0) return false;
  // Any attached item other than sound may draw into the picture.
  POSITION pos = clip->itemList.GetHeadPosition();
  while (pos)
    if (clip->itemList.GetNext(pos)->itemType != CMovieTrack::kAudio) return false;
  if (!clip->keyfrmVideoPosition.empty() || !clip->keyfrmAngle.empty() || !clip->keyfrmAlpha.empty() ||
      !clip->keyfrmMovieScale.empty() || !clip->keyfrmMoviePosition.empty())
    return false;
  for (const qorValueKeyList& keys : clip->keyfrmColor)
    if (!keys.empty()) return false;
  if (clip->UpdateColorAt(time) == qor::kOk) return false;  // a colour change is set
  if (clip->Angle != 0 || clip->Alpha != 100 || clip->FlipX || clip->FlipY || clip->videoRotate != 0) return false;
  if (clip->vertexPosX != 0.0f || clip->vertexPosY != 0.0f || clip->vertexScaleX != 1.0f ||
      clip->vertexScaleY != 1.0f || clip->contentScaleX != 1.0f || clip->contentScaleY != 1.0f)
    return false;
  return IsUnit(clip->rectVCrop) && IsUnit(clip->rectMovie) && IsUnit(clip->rectVideo);
}

// A picture the composed path gives back unchanged within rounding: 8-bit
// YUV 4:2:0 of the output size with square pixels, BT.709 matrix, limited
// range (the matrix and range the export writes).
bool PictureFits(const AVFrame* p, const qorRenderFrame* request) {
  if (!p || p->format != AV_PIX_FMT_YUV420P) return false;
  if (p->width != request->width || p->height != request->height) return false;
  if (p->sample_aspect_ratio.num != 0 && p->sample_aspect_ratio.num != p->sample_aspect_ratio.den) return false;
  if (p->crop_left || p->crop_right || p->crop_top || p->crop_bottom) return false;
  return p->colorspace == AVCOL_SPC_BT709 && p->color_range != AVCOL_RANGE_JPEG;
}

}  // namespace

AVFrame* FindPicture(CBaseInst* inst, const qorRenderFrame* request, int32_t* result) {
  *result = qor::kOk;
  CMovieMng* mng = inst ? inst->movieMng : nullptr;
  if (!mng || !request || mng->HasSourcePreview()) return nullptr;
  if (CMovieTrackPreview* preview = mng->GetPreviewTrack())
    if (preview->GetPreviewItem()) return nullptr;
  // Exactly one track shows something at this time, and that is a video clip.
  CItemVideo* clip = nullptr;
  CMovieTrack* owner = nullptr;
  for (CMovieTrack* track : mng->TrackSnapshot()) {
    if (track->IsHidden()) continue;
    CItemBase* item = track->FindRenderItemAt(request->time, true);
    if (!item || item->itemType == CMovieTrack::kAudio) continue;
    if (clip || item->itemType != CMovieTrack::kVideo) return nullptr;
    clip = dynamic_cast<CItemVideo*>(item);
    if (!clip) return nullptr;
    owner = track;
  }
  if (!clip) return nullptr;
  CAutoLock lock(&clip->itemLock);
  if (clip->mediaMissing || !DrawsAsItStands(clip, request->time)) return nullptr;
  // The picture the composition would draw, taken from the track's media
  // worker as decoded: without its conversion to an RGBA texture.
  CMovieTrackMedia* worker = owner->EnsureWorker();
  qorVideoFrame* held = worker ? worker->GetFrame(clip, request->exportTimeUs, request->prepMode, false) : nullptr;
  AVFrame* picture = held ? held->picture : nullptr;
  delete held;
  if (!picture) {
    // The frame is the clip's alone, but not decoded yet; the composed path
    // would wait for it too. Only a frame that then fits takes this path.
    *result = qor::kAgain;
    return nullptr;
  }
  if (PictureFits(picture, request)) return picture;
  av_frame_free(&picture);
  return nullptr;
}

}  // namespace export_direct
