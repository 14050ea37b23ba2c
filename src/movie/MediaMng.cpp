/*
 * Keeps one background media source per file that the project's items use, in a video list and an
 * audio list. The pool owns both lists and guards them with the list lock. AddItem sends a video
 * item to a CMediaVideo, created and opened with the first item of its file, then registers the
 * item's sound with a CMediaAudio. RemoveItem detaches items and deletes the sources left with
 * none. Thumbnail calls find the file's video source, turn the timeline offset into a media time
 * and fit a copy of the nearest thumbnail into the caller's frame, using scratch frames that are
 * only touched under the list lock.
 */
#include "movie/MediaMng.h"

#include <algorithm>
#include <vector>

#include "core/BaseInst.h"
#include "core/FrameDraw.h"
#include "core/PixelKind.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "item/ItemVideo.h"
#include "media/FFMpegResizeCC.h"
#include "movie/MediaAudio.h"
#include "movie/MediaVideo.h"
#include "movie/MovieTrack.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}
#include <libyuv/rotate_argb.h>

namespace {

// Values of item->itemType: AddItem gives sources only to these two kinds and skips every other
// type.
constexpr int32_t kTypeVideo = 1;
constexpr int32_t kTypeAudio = 2;
constexpr int32_t kNotifyMediaResults = 0x1300000a;
constexpr int32_t kNotifyMediaPrepared = 0x20000004;

CMediaMng* CreatePool(CBaseInst* inst) { return new CMediaMng(inst); }
void DestroyPool(CMediaMng* pool) { delete pool; }
// The create and destroy pair that RegisterWithContext hands to CBaseInst.
const CBaseInst::MediaPoolMaker kMaker = {CreatePool, DestroyPool};
// Item code reaches the pool through the instance's mediaMng field.
CItemMediaPool* LookupPool(CBaseInst* inst) { return inst->mediaMng; }

bool MissingMedia(CItemBase* item) { return item->mediaMissing != 0; }

// Stretches the source's span to cover the item's media in- and out-points, so a source shared by
// several items spans all of them.
void WidenSpan(CMediaBase* src, CItemBase* item) { src->WidenSpan(item->MediaPos, item->MediaEnd); }

}  // namespace

void CMediaMng::RegisterWithContext() {
  CBaseInst::SetMediaPoolMaker(&kMaker);
  CItemMediaPool::SetLookup(LookupPool);
}

// The scratch frames get no buffers here; the rotation frame is made by FitPicture on first need.
CMediaMng::CMediaMng(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CMediaMng");
  work = av_frame_alloc();
  crop = av_frame_alloc();
  scaler = new CFFMpegResizeCC(inst);
}

// Sources are deleted first, so no source worker outlives the scratch frames; av_frame_free leaves
// a rotation frame that was never made alone.
CMediaMng::~CMediaMng() {
  RemoveAll();
  av_frame_free(&work);
  av_frame_free(&crop);
  av_frame_free(&rotated);
  delete scaler;
}

int32_t CMediaMng::VideoSourceCount() {
  CAutoLock lock(&listLock);
  return videos.GetCount();
}

int32_t CMediaMng::AudioSourceCount() {
  CAutoLock lock(&listLock);
  return audios.GetCount();
}

// Linear scan for the first source whose Matches accepts the item; null for a null item or when no
// source serves the file.
CMediaBase* CMediaMng::FindSource(CItemBase* item, bool video) {
  if (!item) return nullptr;
  CAutoLock lock(&listLock);
  CObjectList<CMediaBase>& list = video ? videos : audios;
  POSITION pos = list.GetHeadPosition();
  while (pos) {
    CMediaBase* src = list.GetNext(pos);
    if (src->Matches(item)) return src;
  }
  return nullptr;
}

// Null is kErrArg, while missing media, no file name or another item type return kOk with nothing
// done. A video item joins its file's source once, or opens a new CMediaVideo; a failed open is
// deleted, reported with a 0 notice and its error returned.
int32_t CMediaMng::AddItem(CItemBase* item) {
  if (!item) return qor::kErrArg;
  if (MissingMedia(item) || !item->itemFileName) return qor::kOk;
  if (item->itemType == kTypeAudio) return AddAudio(item);
  if (item->itemType != kTypeVideo) return qor::kOk;
  bool existing = false;
  {
    CAutoLock lock(&listLock);
    CMediaBase* src = FindSource(item, true);
    if (src) {
      // An item registers once, however often the timeline hands it over.
      if (src->HasListedItem(item)) return qor::kOk;
      existing = true;
      WidenSpan(src, item);
      src->AttachItem(item);
    } else {
      auto* video = new CMediaVideo(m_pBaseInst);
      int32_t r = video->AddItem(item, true);
      if (r != qor::kOk) {
        delete video;
        CBaseInst::Notify(m_pBaseInst, kNotifyMediaPrepared, 0, 0, nullptr, 0);
        return r;
      }
      // A new source spans exactly this item until later items widen it.
      video->spanStart = item->MediaPos;
      video->spanEnd = item->MediaEnd;
      videos.AddTail(video);
    }
  }
  // The sound goes to an audio source: the attached sound item when there is one, else the video
  // item on its own file. AddAudio's result is not checked, so a sound that fails to open leaves
  // the video registered.
  if (CItemBase* sound = item->attachedItem) {
    AddAudio(sound);
    if (CBaseInst::IsEditing(m_pBaseInst)) {
      // Under the clip's track lock: the track's media worker reads the
      // sound-track choice while it binds a decode stream to the clip.
      CAutoLock trackGuard(item->track ? &item->track->lock : nullptr);
      // While editing, the clip takes over the sound item's audio format and track choice.
      item->SampleRate = sound->SampleRate;
      item->Channels = sound->Channels;
      item->audioTrackNum = sound->audioTrackNum;
      item->audioTrackSel = sound->audioTrackSel;
    }
  } else {
    AddAudio(item);
  }
  // Only a later item of an already open file, during a load, sends the 1 notice; a newly opened
  // source sends none here.
  if (existing && CBaseInst::IsLoading(m_pBaseInst))
    CBaseInst::Notify(m_pBaseInst, kNotifyMediaPrepared, 1, 0, nullptr, 0);
  return qor::kOk;
}

// A new source gets its span before AddItem and returns without a notice. An item already listed
// returns kOk at once. Otherwise the span is widened, the item attached, and a notice naming the
// item is sent after the list lock is released.
int32_t CMediaMng::AddAudio(CItemBase* item) {
  if (!item || !item->itemFileName) return qor::kErrArg;
  {
    CAutoLock lock(&listLock);
    CMediaBase* src = FindSource(item, false);
    if (!src) {
      auto* audio = new CMediaAudio(m_pBaseInst);
      audio->spanStart = item->MediaPos;
      audio->spanEnd = item->MediaEnd;
      int32_t r = audio->AddItem(item, true);
      if (r != qor::kOk) {
        delete audio;
        return r;
      }
      audios.AddTail(audio);
      return qor::kOk;
    }
    if (src->HasListedItem(item)) return qor::kOk;
    WidenSpan(src, item);
    src->AttachItem(item);
  }
  CBaseInst::Notify(m_pBaseInst, kNotifyMediaResults, 0, 0, item, 0);
  return qor::kOk;
}

// Null and unlisted items return kOk. A source that listed the item loses it, and one left with no
// item is unlisted and then deleted.
int32_t CMediaMng::RemoveItem(CItemBase* item) {
  if (!item) return qor::kOk;
  std::vector<CMediaBase*> dead;
  {
    CAutoLock lock(&listLock);
    auto drop = [&](CObjectList<CMediaBase>& list, CItemBase* it) {
      POSITION pos = list.GetHeadPosition();
      while (pos) {
        // The position is kept before GetNext moves on, so RemoveAt can drop the current source
        // while the walk continues from the next one.
        POSITION at = pos;
        CMediaBase* src = list.GetNext(pos);
        // Only a source that listed the item goes with it: sources a
        // reload has emptied wait for the reloaded items.
        if (src->RemoveItem(it) != qor::kOk) continue;
        if (src->ItemCount() == 0) {
          list.RemoveAt(at);
          dead.push_back(src);
        }
      }
    };
    // Audio items leave only audio sources. Any other type leaves the video sources and its sound
    // follows, as AddItem registered it: the attached sound item, or, for a video with none, the
    // item itself.
    if (item->itemType == kTypeAudio) {
      drop(audios, item);
    } else {
      drop(videos, item);
      // The video item's sound leaves the audio source with it, so that no
      // later notice of that source names an item that is gone.
      if (item->attachedItem)
        drop(audios, item->attachedItem);
      else if (item->itemType == kTypeVideo)
        drop(audios, item);
    }
  }
  // Deleted outside the list lock: a source's worker may be posting a
  // notice whose handler reads the pool.
  for (CMediaBase* src : dead) delete src;
  return qor::kOk;
}

// kErrFailed when no audio source serves the item; the source's own ExtendRange result is not
// passed on.
int32_t CMediaMng::UpdateAudioRange(CItemBase* item) {
  CAutoLock lock(&listLock);
  CMediaBase* src = FindSource(item, false);
  if (!src) return qor::kErrFailed;
  src->ExtendRange(item, item->MediaPos, item->MediaEnd);
  return qor::kOk;
}

// 0 when the file has no video source.
int32_t CMediaMng::GetFrameTime(CItemBase* item) {
  CAutoLock lock(&listLock);
  CMediaBase* src = FindSource(item, true);
  return src ? src->GetFrameTime() : 0;
}

// AddAudio makes nothing but CMediaAudio sources, which the cast relies on. The list lock stays
// held, so the source cannot be unlisted and deleted during the call.
int32_t CMediaMng::GetWaveData(CItemBase* item, int64_t* count, CObjectList<waveData>** list) {
  if (!item) return qor::kErrArg;
  CAutoLock lock(&listLock);
  auto* src = static_cast<CMediaAudio*>(FindSource(item, false));
  if (!src) return qor::kErrFailed;
  return src->GetWaveData(count, list);
}

// Both lists are emptied under the lock and the sources deleted after it, for the same reason
// RemoveItem gives.
void CMediaMng::RemoveAll() {
  std::vector<CMediaBase*> dead;
  {
    CAutoLock lock(&listLock);
    while (CMediaBase* s = videos.RemoveHead()) dead.push_back(s);
    while (CMediaBase* s = audios.RemoveHead()) dead.push_back(s);
  }
  for (CMediaBase* src : dead) delete src;
}

// Sources keep their data but forget their items; RemoveItem then finds such a source listing
// nothing and leaves it in place.
void CMediaMng::ClearItems() {
  CAutoLock lock(&listLock);
  for (CObjectList<CMediaBase>* list : {&videos, &audios}) {
    POSITION pos = list->GetHeadPosition();
    while (pos) list->GetNext(pos)->ClearItems();
  }
}

// A missing source returns kOk with the record untouched; a source with no thumbnail yet returns
// kErrState. For an upended item the media time is mirrored: with MediaDur 10000000 a time of
// 2000000 reads the thumbnail at 8000000.
int32_t CMediaMng::GetThumbnail(CItemBase* item, int64_t offset, qorRenderFrame* record) {
  if (!item || !record) return qor::kErrArg;
  CAutoLock lock(&listLock);
  CMediaBase* src = FindSource(item, true);
  if (!src) return qor::kOk;
  int64_t t = item->MovieToMedia(offset + item->GetMoviePos() - item->GetMediaPos());
  if (item->Upend) t = item->MediaDur - t;
  AVFrame* thumb = src->GetThumbnail(t, 2);
  if (!thumb) return qor::kErrState;
  // work is rebuilt from the record on each call with zero crop, so FitPicture targets the
  // record's whole picture.
  av_frame_unref(work);
  FrameRenderFrameCopy(work, record, false);
  work->crop_left = work->crop_top = work->crop_right = work->crop_bottom = 0;
  int32_t r = FitPicture(item, work, thumb);
  // The thumbnail is a clone made for this call and is freed whatever FitPicture returned.
  av_frame_free(&thumb);
  return r;
}

int32_t CMediaMng::GetThumbnailStrip(CItemBase* item, int32_t, int64_t range, qorRenderFrame* record) {
  if (!item || !record) return qor::kErrArg;
  CAutoLock lock(&listLock);
  CMediaBase* src = FindSource(item, true);
  auto* clip = dynamic_cast<CItemVideo*>(item);
  const bool hasVideo = clip && clip->HasVideo() && !MissingMedia(item);
  if (hasVideo && !src) return qor::kErrState;
  // range packs two unsigned 32-bit times: (5000 << 32) | 1000 gives from 1000 and to 5000.
  const int64_t from = (int64_t)(uint32_t)(range & 0xFFFFFFFF);
  const int64_t to = (int64_t)(uint32_t)((uint64_t)range >> 32);
  // Each tile is viewport[2] pixels wide and covers tile * pixelTime of time: 80 pixels at 1000
  // per pixel gives a step of 80000 between tiles.
  const int32_t tile = record->viewport[2];
  const double pixelTime = m_pBaseInst ? m_pBaseInst->pixelTime : 0.0;
  const int64_t step = (int64_t)(tile * pixelTime);
  // A step of 0 (no board scale, or no tile width) would never advance.
  if (tile <= 0 || step <= 0) return qor::kErrArg;
  const int32_t width = record->width;
  av_frame_unref(work);
  FrameRenderFrameCopy(work, record, false);
  work->crop_left = work->crop_top = work->crop_right = work->crop_bottom = 0;
  work->width = tile;
  // drawn counts tiles: with a record width of 400 and tiles of 80, the loop stops after five
  // whatever the range.
  int32_t drawn = 0;
  for (int64_t x = from; x < to; x += step) {
    // Tiles stop at the record's width whatever the range.
    if ((int64_t)(drawn + 1) * tile > width) break;
    AVFrame* pic = nullptr;
    // A file with video reads the source's thumbnail at the source time of x, mirrored for upended
    // items. A clip without video repeats its own picture. Anything else has no picture and ends
    // the strip with kErrState.
    if (hasVideo) {
      int64_t t = item->ScaledToSource(x);
      if (item->Upend) t = item->MediaDur - t;
      pic = src->GetThumbnail(t, 2);
    } else if (clip) {
      pic = clip->GetPicture(0, 2);
    }
    if (!pic) return qor::kErrState;
    // A picture already of the tile's size and format is copied as it is; any other is cropped and
    // scaled.
    if (pic->width == work->width && pic->height == work->height && pic->format == work->format)
      FrameCopy(work, pic);
    else
      FitPicture(item, work, pic);
    // Source thumbnails are clones and are freed; for a clip without video, the drawn tile is
    // handed back to the clip.
    if (hasVideo)
      av_frame_free(&pic);
    else
      clip->SetThumbnail(work);
    // The next tile starts tile pixels to the right, at four bytes a pixel in the record's first
    // plane.
    work->data[0] += (size_t)tile * 4;
    drawn++;
  }
  // When the source holds fewer thumbnails in the range than about two thirds of the tiles shown,
  // it is asked to decode that range (mirrored for upended items). With five tiles, 3 thumbnails
  // give 4 < 5 and ask; 4 give 6 and do not. SetRange refuses an unchanged range, and its result
  // is ignored.
  if (src) {
    int32_t n = src->CountThumbnails(item, from, to);
    if ((int64_t)n * 3 / 2 < width / tile) {
      if (item->Upend)
        src->SetRange(item, item->MediaDur - to, item->MediaDur - from);
      else
        src->SetRange(item, from, to);
    }
  }
  return qor::kOk;
}

// Rejects frames without a positive size. The crop keeps the picture's full width or full height,
// whichever fits the target's aspect, and is centred.
int32_t CMediaMng::FitPicture(CItemBase* item, AVFrame* dst, AVFrame* picture) {
  if (!dst || !picture || picture->width <= 0 || picture->height <= 0 || dst->width <= 0 || dst->height <= 0)
    return qor::kErrArg;
  const int32_t r = item ? item->videoRotate : 0;
  // quarter is true for 90 and 270 and false for 0 and 180. A quarter turn scales into a target
  // with width and height swapped, which the turn then restores.
  const bool quarter = (r % 180) > (r % 90);
  const int32_t tw = quarter ? dst->height : dst->width;
  const int32_t th = quarter ? dst->width : dst->height;
  const int32_t w = picture->width, h = picture->height;
  int32_t cw, ch;
  // Example: a 1920x1080 picture into a 100x100 target takes the else branch, giving ch 1080 and
  // cw 1080, placed at x 420 and y 0.
  if ((int64_t)tw * h > (int64_t)th * w) {
    cw = w;
    ch = (int32_t)((int64_t)w * th / tw);
  } else {
    ch = h;
    cw = (int32_t)((int64_t)h * tw / th);
  }
  if (cw <= 0 || ch <= 0) return qor::kErrArg;
  int32_t fmt = picture->format;
  // The 4:4:4 and 4:2:2 alpha variants are described by their formats without alpha, so the crop
  // is handed on with no alpha plane in its format.
  if (fmt == AV_PIX_FMT_YUVA444P) fmt = AV_PIX_FMT_YUV444P;
  if (fmt == AV_PIX_FMT_YUVA422P) fmt = AV_PIX_FMT_YUV422P;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get((AVPixelFormat)fmt);
  if (!desc) return qor::kErrArg;
  // The origin keeps to whole chroma samples so that every plane starts at
  // the same picture point.
  const int32_t x = ((w - cw) / 2) & ~((1 << desc->log2_chroma_w) - 1);
  const int32_t y = ((h - ch) / 2) & ~((1 << desc->log2_chroma_h) - 1);
  av_frame_unref(crop);
  crop->format = fmt;
  crop->width = cw;
  crop->height = ch;
  crop->color_range = picture->color_range;
  crop->colorspace = picture->colorspace;
  // The crop shares the picture's memory. Each plane pointer moves down py rows and right by the
  // bytes that x pixels take in that plane. It keeps the picture's line size, so rows still step
  // over the full picture. Planes of RGB formats are not subsampled.
  for (int p = 0; p < 4 && picture->data[p]; p++) {
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int32_t py = chroma ? (y >> desc->log2_chroma_h) : y;
    const int32_t bytes = x > 0 ? av_image_get_linesize((AVPixelFormat)fmt, x, p) : 0;
    crop->data[p] = picture->data[p] + (size_t)py * picture->linesize[p] + (bytes > 0 ? bytes : 0);
    crop->linesize[p] = picture->linesize[p];
  }
  if (r == 0) return scaler->Convert(crop, dst);
  // The rotation frame is kept between calls and is made again only when the target size or the
  // destination format changes.
  if (!rotated || rotated->width != tw || rotated->height != th || rotated->format != dst->format) {
    av_frame_free(&rotated);
    rotated = FrameCreate(tw, th, dst->format, 32);
    if (!rotated) return qor::kErrBuffer;
  }
  int32_t res = scaler->Convert(crop, rotated);
  if (res != qor::kOk) return res;
  // 90 maps to kRotate90, any other quarter turn to kRotate270, and the rest to kRotate180.
  // ARGBRotate treats each pixel as four bytes of the first plane.
  libyuv::RotationMode mode = quarter ? (r % 360 == 90 ? libyuv::kRotate90 : libyuv::kRotate270) : libyuv::kRotate180;
  libyuv::ARGBRotate(rotated->data[0], rotated->linesize[0], dst->data[0], dst->linesize[0], tw, th, mode);
  return qor::kOk;
}
