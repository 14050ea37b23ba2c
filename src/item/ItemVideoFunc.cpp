/*
 * Handles what a clip knows and does apart from drawing: it opens the clip's file, deciding
 * whether the file is a still picture or moving video, and sets sizes, durations and an attached
 * sound item. It keeps the decoded picture and the thumbnail, passes time changes and audio blocks
 * on to the sound and to the sub-items, works out placement geometry, and routes parameter calls
 * to the clip, its mask, shapes, key matting or sub-items. CItemVideoFunc holds the file facts and
 * the sub-item list, which are guarded by itemLock, and the media pool's lock is always taken
 * before the item lock. A clip without a file name acts as a container that forwards most
 * parameters to its video sub-items. CItemVideoPic adds thumbnail saving on decode, copying of
 * mask and key settings, and freeze frames, which encode one frame to a file and insert a new
 * still clip there.
 */
#include "item/ItemVideoFunc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

#include "core/BaseInst.h"
#include "core/BaseIO.h"
#include "core/FrameDraw.h"
#include "core/ItemParam.h"
#include "core/MediaUrl.h"
#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemMask.h"
#include "item/ItemModules.h"
#include "item/ItemShape.h"
#include "item/ItemSubtt.h"
#include "item/ItemVideoMatting.h"
#include "item/ItemVideo.h"
#include "item/ItemMaskSource.h"
#include "core/PixelKind.h"
#include "item/ItemTrackServices.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "media/FFMpegVideoEnc.h"

namespace {

// Notification ids are passed to CBaseInst::Notify in the order id, value, time or extra value,
// sender; for example, the duration notice carries the movie duration in the fourth argument.
constexpr int32_t kNotifyDuration = 0x12000001;
constexpr int32_t kNotifyItemsChanged = 0x12000003;
// Codec code used both to encode and to decode the thumbnail files and to encode freeze frames, so
// every thumbnail file is written and read with the same codec.
constexpr int32_t kCodecMjpeg = 7;
// Item type codes compared against itemType: video clips, sound items and subtitles. The sub-item
// loops below pick items by these values.
constexpr int32_t kTypeVideo = 1;
constexpr int32_t kTypeAudio = 2;
constexpr int32_t kTypeSubtitle = 4;
constexpr int32_t kNotifySubtitleLoaded = 0x20000003;
// An attached item went onto a track (value = the track's id, sender =
// the item): the board moves the item's view into that track's row.
constexpr int32_t kNotifyItemMoved = 0x13000006;
// Values of the geometry ids that address the mask or the shape holder.
constexpr int32_t kRouteMask = 100;
constexpr int32_t kRouteShape = 200;

// Reads the whole file as bytes. An empty file counts as a failure, so LoadThumbFile returns null
// and Open falls back to decoding the picture itself.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !out->empty();
}

// Ids a container keeps for itself (the setter's exclusions).
bool ContainerOwnId(int32_t id) {
  // SetParam does not broadcast these ids to a container's video sub-items, and GetParam does not
  // look them up there; the container answers them itself.
  switch (id) {
    case QOR_PARAM_REPLACE_MEDIA:
    case QOR_PARAM_AUDIO_DETACH:
    case QOR_PARAM_MERGE_SELECTED:
    case QOR_PARAM_UPEND:
    case QOR_PARAM_SUBTITLE_FILE:
    case QOR_PARAM_SPEED_TYPE:
    case QOR_PARAM_SUB_ADD:
    case QOR_PARAM_SUB_REMOVE:
    case QOR_PARAM_SUB_MOVE:
    case QOR_KEYS_VOLUME:
    case QOR_TIME_MEDIA_POS:
    case QOR_TIME_MEDIA_END:
    case QOR_TIME_MEDIA_RANGE:
    case QOR_TIME_MOVIE_POS:
    case QOR_PARAM_FREEZE_FRAME:
      return true;
    default:
      return false;
  }
}

// Ids that SetParam and GetParam hand straight to the attached sound item; a clip without one
// answers kErrState.
bool IsSoundId(int32_t id) {
  switch (id) {
    case QOR_PARAM_AUDIO_NOISE:
    case QOR_PARAM_VOLUME:
    case QOR_PARAM_FADE_IN:
    case QOR_PARAM_FADE_OUT:
    case QOR_PARAM_RESAMPLE_SPEED:
    case 0x10307:
    case QOR_KEYS_VOLUME:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Durations start at zero so that Open's "FileDur <= 0" tests take the first probed or
// sound-reported duration.
CItemVideoFunc::CItemVideoFunc(CMovieTrack* trk, CBaseInst* inst) : CItemAnmt(trk, inst) {
  itemType = kTypeVideo;
  FileDur = 0;
  MediaDur = 0;
  MediaEnd = 0;
  faceProp = new qorFaceProp{1, 0, 0, 0, 0};
}

// Both frames are owned by the clip; av_frame_free accepts an empty pointer, so a clip that never
// decoded or thumbnailed is fine here.
CItemVideoFunc::~CItemVideoFunc() {
  av_frame_free(&decodedPicture);
  av_frame_free(&thumbPicture);
}

// ---- Paths -------------------------------------------------------------------------------------

std::string CItemVideoFunc::ThumbFilePath() {
  // Empty when there is no material folder or no file name. The name is the digest of the file
  // name, so every clip of the same file shares one thumbnail; for example, folder "/m" gives
  // "/m/local/thumb/<digest>.tmb".
  const char* folder = m_pBaseInst ? m_pBaseInst->materialFolder : "";
  if (!folder[0] || !itemFileName) return std::string();
  std::string p(folder);
  if (p.back() != '/') p += '/';
  CMd5Hash md5;
  return p + "local/thumb/" + md5.Digest(itemFileName) + ".tmb";
}

// Unlike ThumbFilePath, this adds no separator: the digest is appended directly to the draft
// folder. Open checks this path to decide whether the clip has a reversed copy.
std::string CItemVideoFunc::ReversedCopyPath() {
  const char* folder = m_pBaseInst ? m_pBaseInst->draftFolder : "";
  CMd5Hash md5;
  return std::string(folder) + md5.Digest(itemFileName ? itemFileName : "") + ".mp4";
}

// ---- Opening ------------------------------------------------------------------------------------

CItemAudio* CItemVideoFunc::NewSound() {
  auto* sound = new CItemAudio(track, m_pBaseInst);
  // The clip owns its sound from the start, so that the sound opens its file
  // through the timeline's audio pool (one source per file, shared by every
  // clip of that file) rather than a source of its own per clip.
  sound->speedOwner = this;
  return sound;
}

// Order matters: the base Open sets itemFileName, a missing file ends early, probing sets the
// picture or video facts, and only then is the sound attached and the reversed copy looked up.
int32_t CItemVideoFunc::Open(const char* path, int32_t mode) {
  if (!path) return qor::kErrArg;
  const std::string copy(path);
  CItemBase::Open(copy.c_str(), mode);
  if (!itemFileName) return qor::kErrFailed;
  // Only while a project loads: the file size is zero or less, so the clip is marked missing and
  // returns success without probing or making a sound item.
  if (CBaseInst::IsLoading(m_pBaseInst) && FileGetSizeAppRel(itemFileName) <= 0) {
    // A project with moved media still loads; the clip shows its placeholder.
    mediaMissing = 1;
    return qor::kOk;
  }
  // Without an instance the draft version counts as 60. The file is probed while editing, or for a
  // moving clip from a draft older than 60; otherwise the probed fields keep the values they
  // already have.
  const int32_t draft = m_pBaseInst ? m_pBaseInst->verDraft : 60;
  if (CBaseInst::IsEditing(m_pBaseInst) || (!isPicture && draft < 60)) {
    CFFMpegSource probe(m_pBaseInst);
    if (probe.Open(itemFileName, 0, 0, false) != qor::kOk) return qor::kErrFailed;
    AVFormatContext* fmt = probe.GetFormatContext();
    const char* name = (fmt && fmt->iformat && fmt->iformat->name) ? fmt->iformat->name : "";
    // An input format whose name contains "jpeg_" or "png_" makes this a still picture. The
    // thumbnail file is tried first, then a full decode, and the open fails when neither yields a
    // picture.
    if (std::strstr(name, "jpeg_") || std::strstr(name, "png_")) {
      if (!thumbPicture) thumbPicture = LoadThumbFile();
      if (!thumbPicture) DecodePicture();
      if (!thumbPicture && !decodedPicture) {
        probe.Close();
        return qor::kErrFailed;
      }
      isPicture = 1;
    } else if (AVCodecContext* cc = probe.GetCodecContext(0)) {
      // Moving video: the stream's facts; the first clip sets the movie size.
      if (FileDur <= 0) FileDur = MediaDur = probe.GetDuration();
      frameTime = probe.GetFrameTime();
      videoRotate = probe.GetRotation();
      FitVideoSize(cc->width, cc->height);
    }
    probe.Close();
  }

  // Copy mode for moving video: a fresh sound replaces any attached item, or none remains if the
  // sound fails to open, and the call returns early, skipping the picture setup and the
  // reversed-copy check.
  if (mode == kOpenCopy && HasVideo()) {
    CItemAudio* sound = NewSound();
    if (sound->Open(itemFileName, 0) != qor::kOk) {
      delete sound;
      sound = nullptr;
    } else {
      sound->SetMediaPos(MediaPos);
      sound->SetMediaEnd(MediaEnd);
      sound->speedOwner = this;
    }
    delete attachedItem;
    attachedItem = sound;
    return qor::kOk;
  }

  // Still picture: RGBA or BGRA pictures are tagged with the RGB colour space. The shown length
  // defaults to the instance's pictureDur, or 5000 without an instance, while the file and media
  // durations become kStillDuration.
  if (!mediaMissing && (decodedPicture || isPicture)) {
    isPicture = 1;
    if (decodedPicture) {
      if (decodedPicture->format == AV_PIX_FMT_RGBA || decodedPicture->format == AV_PIX_FMT_BGRA)
        decodedPicture->colorspace = AVCOL_SPC_RGB;
      videoWidth = decodedPicture->width;
      videoHeight = decodedPicture->height;
    }
    if (MediaEnd <= 0) MediaEnd = m_pBaseInst ? m_pBaseInst->pictureDur : 5000;
    FileDur = MediaDur = kStillDuration;
    frameTime = 40000;
  } else {
    // Moving video: if a sound is already attached, the new sound takes the old one's settings and
    // replaces it. Otherwise the clip's own sound settings go to the sound and the sound's rate,
    // channels and track count come back. If the sound fails to open, the clip still opens,
    // keeping whatever was attached.
    CItemAudio* sound = NewSound();
    if (sound->Open(itemFileName, 0) != qor::kOk) {
      delete sound;
    } else if (attachedItem) {
      sound->CopyFrom(attachedItem);
      sound->speedOwner = this;
      delete attachedItem;
      attachedItem = sound;
    } else {
      attachedItem = sound;
      sound->SetMoviePos(MoviePos);
      sound->SetMediaPos(MediaPos);
      sound->speedOwner = this;
      if (FileDur <= 0) FileDur = MediaDur = sound->FileDur;
      SampleRate = sound->SampleRate;
      Channels = sound->Channels;
      audioTrackNum = sound->audioTrackNum;
      sound->Volume = Volume;
      sound->Repeat = Repeat;
      sound->RepeatPlay = RepeatPlay;
      sound->FadeIn = FadeIn;
      sound->FadeOut = FadeOut;
      sound->Speed = Speed;
      if (audioTrackSel >= 0) sound->audioTrackSel = audioTrackSel;
      // A media end already set on the clip wins; only an unset one is taken from the sound.
      if (MediaEnd > 0)
        sound->MediaEnd = MediaEnd;
      else
        MediaEnd = sound->MediaEnd;
    }
    if (MediaEnd <= 0) MediaEnd = FileDur;
  }

  // When a reversed copy exists, its path goes into upendPath, a 1024-byte buffer allocated once
  // and reused. Without the copy, Upend is cleared.
  const std::string reversed = ReversedCopyPath();
  if (FileGetSize(reversed.c_str()) > 0) {
    if (!upendPath) upendPath = static_cast<char*>(std::calloc(1024, 1));
    std::snprintf(upendPath, 1024, "%s", reversed.c_str());
  } else {
    Upend = 0;
  }
  return qor::kOk;
}

// True for every clip whose isPicture is 0, including one marked missing during loading before it
// was ever probed.
bool CItemVideoFunc::HasVideo() { return !isPicture; }

// Under itemLock. A cached picture is returned at once. Otherwise packets of stream 0 are read
// until the decoder yields one frame or the packets run out. A failed decode leaves decodedPicture
// null, so the next call tries again.
AVFrame* CItemVideoFunc::DecodePicture() {
  CAutoLock lock(&itemLock);
  if (decodedPicture) return decodedPicture;
  if (!itemFileName) return nullptr;
  CFFMpegSource src(m_pBaseInst);
  if (src.Open(itemFileName, 0, 0, false) != qor::kOk) return nullptr;
  AVCodecContext* ctx = src.GetCodecContext(0);
  if (!ctx) return nullptr;
  CFFMpegVideoDec dec(m_pBaseInst);
  AVFrame* pic = nullptr;
  while (!pic) {
    AVPacket* pkt = src.ReadPacket(0);
    if (!pkt) break;
    pic = dec.DecodePacket(pkt, ctx);
  }
  decodedPicture = pic;
  return pic;
}

// Does nothing when a thumbnail already exists. The picture is scaled to an RGBA frame of the
// instance's thumbnail size (48 by 36 without an instance); if the scaling fails, no thumbnail is
// kept.
void CItemVideoFunc::MakeThumbnail(AVFrame* picture) {
  if (!picture || thumbPicture) return;
  const int32_t w = m_pBaseInst ? m_pBaseInst->thumbWidth : 48;
  const int32_t h = m_pBaseInst ? m_pBaseInst->thumbHeight : 36;
  AVFrame* thumb = FrameCreate(w, h, AV_PIX_FMT_RGBA, 32);
  if (!thumb) return;
  CFFMpegResizeCC scaler(m_pBaseInst);
  if (scaler.Convert(picture, thumb) != qor::kOk) {
    av_frame_free(&thumb);
    return;
  }
  thumbPicture = thumb;
}

// Null when there is no thumbnail path or the file is missing or empty; otherwise decodes the
// stored image to RGBA at the thumbnail size.
AVFrame* CItemVideoFunc::LoadThumbFile() {
  const std::string path = ThumbFilePath();
  if (path.empty()) return nullptr;
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, &data)) return nullptr;
  CFFMpegVideoDec dec(m_pBaseInst);
  const int32_t w = m_pBaseInst ? m_pBaseInst->thumbWidth : 48;
  const int32_t h = m_pBaseInst ? m_pBaseInst->thumbHeight : 36;
  return dec.DecodeImage(data.data(), (int32_t)data.size(), kCodecMjpeg, AV_PIX_FMT_RGBA, w, h);
}

// An existing thumbnail file is left as is and counts as success, so only the first clip of a file
// writes it.
int32_t CItemVideoFunc::SaveThumbFile(AVFrame* picture) {
  const std::string path = ThumbFilePath();
  if (path.empty() || !picture) return qor::kErrFailed;
  if (FileGetSizeAppRel(path.c_str()) > 0) return qor::kOk;
  CFFMpegVideoEnc enc(m_pBaseInst);
  AVPacket* pkt = nullptr;
  if (enc.EncodeImage(picture, kCodecMjpeg, &pkt) != qor::kOk || !pkt) return qor::kErrFailed;
  int32_t r = FileSaveWhole(path.c_str(), pkt->data, pkt->size);
  av_packet_free(&pkt);
  return r == qor::kOk ? qor::kOk : qor::kErrFailed;
}

// Replaces the cached picture with a clone of `picture`, or with none when `picture` is null.
// `start` becomes MoviePos and `length` becomes MediaEnd; the stored video size is capped at 4016
// by 2160.
int32_t CItemVideoFunc::SetStillPicture(AVFrame* picture, int64_t start, int64_t length) {
  CAutoLock lock(&itemLock);
  av_frame_free(&decodedPicture);
  if (picture) FrameClone(picture, &decodedPicture);
  MoviePos = start;
  MediaEnd = length;
  FileDur = MediaDur = kStillDuration;
  if (picture) {
    videoWidth = std::min(picture->width, 4016);
    videoHeight = std::min(picture->height, 2160);
  }
  isPicture = 1;
  return qor::kOk;
}

// Always fails and returns no item; CItemVideoPic overrides this.
int32_t CItemVideoFunc::FreezeFrame(int64_t time, int32_t length, CItemBase** out) {
  (void)time;
  (void)length;
  if (out) *out = nullptr;
  // Freeze frames are made by the still-picture kind's own issue.
  return qor::kErrFailed;
}

// Decides whether the cached picture can go. While editing, it goes whenever `time` is outside
// [MoviePos, movie end]. While playing or exporting, it goes only once `time` is past the end, so
// a clip not yet reached keeps its picture. In any other state it always goes.
int32_t CItemVideoFunc::ReleaseIdle(int64_t time) {
  CAutoLock lock(&itemLock);
  bool release;
  if (CBaseInst::IsEditing(m_pBaseInst))
    release = time < MoviePos || time > GetMovieEnd();
  else if (CBaseInst::IsPlaying(m_pBaseInst) || CBaseInst::IsExporting(m_pBaseInst))
    release = time > GetMovieEnd();
  else
    release = true;
  // A clip whose file is missing keeps its placeholder.
  if (release && !mediaMissing) av_frame_free(&decodedPicture);
  return qor::kOk;
}

// ---- Sound -------------------------------------------------------------------------------------

int32_t CItemVideoFunc::FillAudio(qorMixBlock* block) {
  // Outside editing, a non-empty block whose time lies outside the clip's span, narrowed to the
  // parent's span, returns without filling anything: not the sound, not the sub-items, not the
  // parent. The attached sound fills only when UseAudio > 0 and the sound is not detached. The
  // parent is called after the item lock is released.
  if (!block) return qor::kErrArg;
  if (!CBaseInst::IsEditing(m_pBaseInst) && block->size > 0) {
    int64_t start = GetMoviePos(), end = GetMovieEnd();
    if (parentItem) {
      start = std::max(start, parentItem->GetMoviePos());
      end = std::min(end, parentItem->GetMovieEnd());
    }
    if (block->time < start || block->time > end) return qor::kOk;
  }
  {
    CAutoLock lock(&itemLock);
    if (attachedItem && UseAudio > 0 && audioDetach <= 0) attachedItem->FillAudio(block);
    POSITION pos = itemList.GetHeadPosition();
    while (pos) {
      CItemBase* sub = itemList.GetNext(pos);
      if (sub->itemType == kTypeAudio || sub->itemType == kTypeSubtitle) sub->FillAudio(block);
    }
  }
  if (parentItem) parentItem->FillAudio(block);
  return qor::kOk;
}

// The sample rate and the channel count below come from the attached sound, and are 0 without one.
int32_t CItemVideoFunc::GetSampleRate() { return attachedItem ? attachedItem->GetSampleRate() : 0; }
int32_t CItemVideoFunc::GetChannels() { return attachedItem ? attachedItem->GetChannels() : 0; }

// ---- Times --------------------------------------------------------------------------------------

void CItemVideoFunc::NotifyItemChanged() {
  // Nothing happens without track services.
  if (trackServices) trackServices->InvalidateFrames(this, 0, 0);
}

void CItemVideoFunc::ReclipKeys() {
  CItemProp::ReclipKeys();
  if (attachedItem) attachedItem->ReclipKeys();
}

// A rejected base move returns kErrArg and changes nothing else. Each sub-item's MoviePos is set
// to OffsetPos + MoviePos − MediaPos. For example, OffsetPos 3000, MediaPos 1000 and a new
// MoviePos of 10000 put the sub-item at 12000.
int32_t CItemVideoFunc::SetMoviePos(int64_t t) {
  if (CItemBase::SetMoviePos(t) != qor::kOk) return qor::kErrArg;
  if (attachedItem) attachedItem->SetMoviePos(MoviePos);
  POSITION pos = itemList.GetHeadPosition();
  while (pos) {
    CItemBase* sub = itemList.GetNext(pos);
    sub->MoviePos = sub->OffsetPos + MoviePos - MediaPos;
  }
  NotifyItemChanged();
  return qor::kOk;
}

// The sound follows `t` even when the base setter fails, and the base's result is returned.
int32_t CItemVideoFunc::SetMediaPos(int64_t t) {
  int32_t r = CItemBase::SetMediaPos(t);
  if (attachedItem) attachedItem->SetMediaPos(t);
  NotifyItemChanged();
  return r;
}

// For a picture, the range is rebased so MediaPos becomes 0: MediaPos 2000 with t 7000 becomes
// MediaPos 0 with an end of 5000. The sound receives the same adjusted end.
int32_t CItemVideoFunc::SetMediaEnd(int64_t t) {
  if (isPicture) {
    t -= MediaPos;
    MediaPos = 0;
  }
  if (CItemSpeed::SetMediaEnd(t) != qor::kOk) return qor::kErrFailed;
  if (attachedItem) attachedItem->SetMediaEnd(t);
  NotifyItemChanged();
  return qor::kOk;
}

// Setting a mark touches only this clip. Clearing it also clears every sub-item's mark and sets
// editMode to 0.
void CItemVideoFunc::SetItemMark(uint8_t mark) {
  CItemProp::SetItemMark(mark);
  if (mark) return;
  POSITION pos = itemList.GetHeadPosition();
  while (pos) itemList.GetNext(pos)->SetItemMark(0);
  editMode = 0;
}

// ---- Geometry -----------------------------------------------------------------------------------

void CItemVideoFunc::UpdateHandlePoints() {
  // The crop rectangle is mapped from 0..1 to clip space −1..1; a crop left of 0.25, for example,
  // becomes −0.5. Fourteen points are taken through matTransvs: the four corners, a point below
  // the bottom centre at 10% of the height (listed twice), and a pair of points 0.1 apart on each
  // edge (bottom, right, top, left). The four corners of the uncropped quad then go through the
  // same matrix into vertices starting at kSecondQuad.
  auto x = [](float u) { return 2.0f * u - 1.0f; };
  const float l = x(rectVCrop.left), r = x(rectVCrop.right), t = x(rectVCrop.top), b = x(rectVCrop.bottom);
  const float cx = (l + r) / 2, cy = (t + b) / 2, h = (b - t) * 0.1f;
  const float pts[28] = {l,         t,     r,         t, r,         b,         l, b,         cx, b + h,
                         cx,        b + h, cx - 0.1f, b, cx + 0.1f, b,         r, cy - 0.1f, r,  cy + 0.1f,
                         cx - 0.1f, t,     cx + 0.1f, t, l,         cy - 0.1f, l, cy + 0.1f};
  for (int i = 0; i < 14; ++i) {
    const glm::vec4 p = matTransvs * glm::vec4(pts[2 * i], pts[2 * i + 1], 0.0f, 1.0f);
    vertices[2 * i] = p.x;
    vertices[2 * i + 1] = p.y;
  }
  const float corners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
  for (int i = 0; i < 4; ++i) {
    const glm::vec4 p = matTransvs * glm::vec4(corners[2 * i], corners[2 * i + 1], 0.0f, 1.0f);
    vertices[kSecondQuad + 2 * i] = p.x;
    vertices[kSecondQuad + 2 * i + 1] = p.y;
  }
}

void CItemVideoFunc::SetVideoSize(int32_t width, int32_t height) { FitVideoSize(width, height); }

// Fits the video into the movie frame. A video wider in proportion than the movie gets bands above
// and below, otherwise at the sides. For example, 1920×1080 in a 1080×1920 movie gives h =
// 1080·1080/1920 = 607, fh ≈ 0.316, top ≈ 0.342. Sizes of 90 or 270 degree rotations are swapped
// first, and the first clip fixes a movie size that is still zero. It returns 4 on every path.
int32_t CItemVideoFunc::FitVideoSize(int32_t width, int32_t height) {
  if (width > 0 && height > 0) {
    videoWidth = width;
    videoHeight = height;
    if (videoRotate == 90 || videoRotate == 270) std::swap(videoWidth, videoHeight);
  }
  if (videoWidth <= 0 || videoHeight <= 0) return 4;
  if (m_pBaseInst && (m_pBaseInst->movieWidth == 0 || m_pBaseInst->movieHeight == 0)) {
    m_pBaseInst->movieWidth = videoWidth;
    m_pBaseInst->movieHeight = videoHeight;
  }
  const int64_t MW = m_pBaseInst ? m_pBaseInst->movieWidth : videoWidth;
  const int64_t MH = m_pBaseInst ? m_pBaseInst->movieHeight : videoHeight;
  const int64_t VW = videoWidth, VH = videoHeight;
  rectMovie = RECTF();
  if (VW * MH > VH * MW) {
    int64_t h = (VH * MW) / VW;
    float fh = (float)h / (float)MH;
    rectMovie.top = (1 - fh) / 2;
    rectMovie.bottom = rectMovie.top + fh;
    contentScaleX = 1;
    contentScaleY = fh;
  } else {
    int64_t w = (VW * MH) / VH;
    float fw = (float)w / (float)MW;
    rectMovie.left = (1 - fw) / 2;
    rectMovie.right = rectMovie.left + fw;
    contentScaleX = fw;
    contentScaleY = 1;
  }
  // The aspect setting narrows X when ratioNum < ratioDen; otherwise it scales Y by
  // ratioDen/ratioNum, which is a factor of 1 for equal values.
  if (ratioNum < ratioDen)
    contentScaleX *= (float)ratioNum / (float)ratioDen;
  else
    contentScaleY *= (float)ratioDen / (float)ratioNum;
  contentRatioX = contentScaleX;
  contentRatioY = contentScaleY;
  return 4;
}

// A zero numerator or denominator leaves the scales unchanged. Otherwise only one axis keeps its
// scale times the ratio and the other is reset to 1; for example, 9:16 gives X·9/16 with Y = 1.
void CItemVideoFunc::SetVideoRatio(int32_t num, int32_t den) {
  CItemProp::SetVideoRatio(num, den);
  if (ratioNum == 0 || ratioDen == 0) return;
  if (ratioNum < ratioDen) {
    contentScaleX = contentScaleX * ratioNum / ratioDen;
    contentScaleY = 1;
  } else {
    contentScaleX = 1;
    contentScaleY = contentScaleY * ratioDen / ratioNum;
  }
  contentRatioX = contentScaleX;
  contentRatioY = contentScaleY;
}

// `value` and `time` are unused. A given rectangle is reordered so that left ≤ right and top ≤
// bottom; any side outside 0..1 returns −1 with the crop unchanged. A null rectangle applies a
// default-constructed RECTF.
int32_t CItemVideoFunc::SetCrop(int32_t value, int64_t time, RECTF* rect) {
  (void)value;
  (void)time;
  RECTF r;
  if (rect) {
    r = *rect;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    if (r.left < 0 || r.top < 0 || r.right > 1 || r.bottom > 1) return -1;
  }
  SetCropRect(r);
  return qor::kOk;
}

// Read right to left, a vertex is scaled by the content scale, with y also scaled by the aspect
// `a`. It is then moved so the centre sits at the origin, scaled, rotated by `angle` degrees about
// z, moved back, and shifted by the position. The projection spans −1..1 in x and −a..a in y.
glm::mat4 CItemVideoFunc::BuildMatrix(float a, float sx, float sy, float csx, float csy, float px, float py, float cx,
                                      float cy, float angle) {
  glm::mat4 M(1.0f);
  M = glm::translate(M, glm::vec3(px, py * a, 0));
  M = glm::translate(M, glm::vec3(cx, cy * a, 0));
  M = glm::rotate(M, glm::radians(angle), glm::vec3(0, 0, 1));
  M = glm::scale(M, glm::vec3(sx, sy, 1));
  M = glm::translate(M, glm::vec3(-cx, -cy * a, 0));
  M = glm::scale(M, glm::vec3(csx, csy * a, 1));
  return glm::ortho(-1.0f, 1.0f, -a, a, 0.1f, 0.0f) * M;
}

// Works out how far a crop change moves the picture on screen. `a` is height over width (1 without
// a movie size). When `time` is given, position, scale and angle are taken at that time. The
// centres of the current crop and of the asked crop go through the same matrix, and their
// difference comes back in the first two values of the RECTF, with y's sign flipped; the other two
// values are zero.
int32_t CItemVideoFunc::GetCropShift(int64_t* time, RECTF* rect) {
  if (!rect) return qor::kErrArg;
  const float mw = m_pBaseInst && m_pBaseInst->movieWidth > 0 ? (float)m_pBaseInst->movieWidth : 1.0f;
  const float mh = m_pBaseInst && m_pBaseInst->movieHeight > 0 ? (float)m_pBaseInst->movieHeight : 1.0f;
  const float a = mh / mw;
  float pos[2] = {vertexPosX, vertexPosY};
  float scale[2] = {vertexScaleX, vertexScaleY};
  float angle = (float)Angle;
  if (time) {
    InterpolatePoint(&keyfrmMoviePosition, *time, pos);
    InterpolatePoint(&keyfrmMovieScale, *time, scale);
    angle = (float)GetAngleAt(*time);
  }
  // A centre is (left + right − 1) times the content scale, so a full 0..1 crop centres at 0.
  auto centre = [&](const RECTF& r, float* cx, float* cy) {
    *cx = (r.left + r.right - 1) * contentScaleX;
    *cy = (r.top + r.bottom - 1) * contentScaleY;
  };
  float c1x, c1y, c2x, c2y;
  centre(rectVCrop, &c1x, &c1y);
  centre(*rect, &c2x, &c2y);
  glm::vec4 o(0, 0, 0, 1);
  glm::vec4 p1 = BuildMatrix(a, scale[0], scale[1], contentScaleX, contentScaleY, pos[0], -pos[1], c1x, c1y, angle) * o;
  glm::vec4 p2 = BuildMatrix(a, scale[0], scale[1], contentScaleX, contentScaleY, pos[0], -pos[1], c2x, c2y, angle) * o;
  *rect = RECTF(p2.x - p1.x, p1.y - p2.y, 0, 0);
  return qor::kOk;
}

// ---- Attached items ------------------------------------------------------------------------------

int32_t CItemVideoFunc::ReplaceMedia(const char* path) {
  if (!path) return qor::kErrArg;
  const std::string next(path);
  const std::string old = itemFileName ? itemFileName : "";
  // The clip leaves the media-source pool while its file (and sound item)
  // change and joins it again with the new ones; the pool's lock comes
  // before the item's.
  CItemMediaPool* pool = CItemMediaPool::Of(m_pBaseInst);
  if (pool) pool->RemoveItem(this);
  int32_t r;
  {
    CAutoLock lock(&itemLock);
    FileDur = 0;
    MediaDur = 0;
    r = Open(next.c_str(), 0);
    if (r != qor::kOk) {
      // The old file comes back and the caller learns that the new one failed.
      if (!old.empty()) Open(old.c_str(), 0);
    } else {
      mediaMissing = 0;
      av_frame_free(&decodedPicture);
    }
  }
  if (pool && HasVideo()) pool->AddItem(this);
  if (trackServices) {
    trackServices->ResetMediaWorker(this);
    trackServices->ArrangeItems();
  }
  if (m_pBaseInst) {
    CBaseInst::Notify(m_pBaseInst, kNotifyDuration, 0, m_pBaseInst->movieDur, this, 0);
    CBaseInst::Notify(m_pBaseInst, kNotifyItemsChanged, 0, 0, this, 0);
  }
  return r == qor::kOk ? qor::kOk : qor::kErrFailed;
}

// `*record` holds on input what the track services need to create the item, and receives the new
// sound item on success. Without an attached sound this returns kErrState. audioDetach = 1 keeps
// the attached sound, but FillAudio stops feeding it.
int32_t CItemVideoFunc::DetachSound(void** record, int64_t time) {
  if (!attachedItem) return qor::kErrState;
  // The new sound item is made, opened and placed before the clip goes
  // silent: a detach that fails anywhere leaves the clip as it was.
  const char* path = GetFileName();
  if (!trackServices || !path) return qor::kErrFailed;
  CItemBase* sound = trackServices->CreateTrackItem(*record, kTypeAudio);
  if (!sound) return qor::kErrFailed;
  if (sound->Open(path, kOpenDetach) != qor::kOk) {
    delete sound;
    return qor::kErrFailed;
  }
  sound->CopyFrom(attachedItem);
  // The track the new item was made for places it (its own services).
  if (!sound->trackServices || sound->trackServices->InsertItem(sound, time) != qor::kOk) {
    delete sound;
    return qor::kErrFailed;
  }
  audioDetach = 1;
  *record = sound;
  return qor::kOk;
}

// The kind chooses the item class; an unknown kind gives kErrArg, and a missing path or a failed
// open deletes the item. The item is cut to the clip's duration and then to the clip's end. For
// example, a clip ending at 10000 with an item placed at 8000 gives the item a media end of its
// MediaPos + 2000. The item gets the clip's track but no track services.
int32_t CItemVideoFunc::AddSubItem(qorSubItemInfo* info, int64_t time) {
  if (!info) return qor::kErrArg;
  CItemBase* sub = nullptr;
  switch (info->kind) {
    case kTypeAudio:
      sub = new CItemAudio(nullptr, m_pBaseInst);
      break;
    case QOR_ITEM_IMAGE:
      sub = new CItemImage(nullptr, m_pBaseInst);
      break;
    case QOR_ITEM_FILTER:
      sub = new CItemFilter(nullptr, m_pBaseInst);
      break;
    case QOR_ITEM_EFFECT:
      sub = new CItemEffect(nullptr, m_pBaseInst);
      break;
    case kTypeSubtitle:
      sub = new CItemSubtt(nullptr, m_pBaseInst);
      break;
    default:
      return qor::kErrArg;
  }
  sub->parentItem = this;
  if (!info->path || sub->Open(info->path, 0) != qor::kOk) {
    delete sub;
    return qor::kErrFailed;
  }
  sub->PrepareRenderer();
  if (GetDuration() < sub->GetDuration()) sub->SetMediaEnd(sub->GetMediaPos() + GetDuration());
  // The new item starts from the clip's own times and is then placed at the
  // requested timeline time.
  sub->OffsetPos = MediaPos;
  sub->MoviePos = MoviePos;
  sub->SetMoviePos(time);
  if (GetMovieEnd() < sub->GetMovieEnd()) sub->SetMediaEnd(sub->GetMediaPos() + GetMovieEnd() - sub->MoviePos);
  sub->track = track;
  {
    CAutoLock lock(&itemLock);
    itemList.AddTail(sub);
  }
  info->out = sub;
  // Registered outside the item lock: the pool's lock comes first.
  if (CItemMediaPool* pool = CItemMediaPool::Of(m_pBaseInst)) pool->AddItem(sub);
  if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyItemsChanged, 0, 0, this, 0);
  return qor::kOk;
}

// The default subtitle is found by a file name containing "/subtt/default" and a CItemSubttText
// type; it loads the file itself.
int32_t CItemVideoFunc::LoadSubtitleFile(const char* path) {
  if (!path) return qor::kErrArg;
  // The clip's default subtitle, made by an earlier call, takes the file.
  POSITION pos = itemList.GetHeadPosition();
  while (pos) {
    CItemBase* sub = itemList.GetNext(pos);
    if (sub->itemType != kTypeSubtitle || !sub->itemFileName || !std::strstr(sub->itemFileName, "/subtt/default"))
      continue;
    if (auto* text = dynamic_cast<CItemSubttText*>(sub)) return text->LoadSpeechResult(path, 0);
  }
  // Else a new one in the default style: the draft folder's root (the part
  // before its first "/local") followed by "/subtt/default".
  std::string style(m_pBaseInst ? m_pBaseInst->draftFolder : "");
  const size_t local = style.find("/local");
  if (local != std::string::npos) style.resize(local);
  style += "/subtt/default";
  auto* subtt = new CItemSubtt(nullptr, m_pBaseInst);
  subtt->parentItem = this;
  subtt->track = track;
  if (subtt->Open(style.c_str(), 0) != qor::kOk) {
    delete subtt;
    return qor::kErrFailed;
  }
  subtt->SetMoviePos(MoviePos);
  {
    CAutoLock lock(&itemLock);
    itemList.AddTail(subtt);
  }
  // If the speech result fails to load, the new subtitle is taken out of the list again and
  // deleted.
  if (subtt->LoadSpeechResult(path, 0) != qor::kOk) {
    {
      CAutoLock lock(&itemLock);
      itemList.Remove(subtt);
    }
    delete subtt;
    return qor::kErrFailed;
  }
  if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifySubtitleLoaded, 0, 0, subtt, 0);
  return qor::kOk;
}

// A null item counts as success. Only an item found in the list is deleted; any other item is left
// alone.
int32_t CItemVideoFunc::RemoveSubItem(CItemBase* item) {
  if (!item) return qor::kOk;
  CAutoLock lock(&itemLock);
  if (itemList.Remove(item)) delete item;
  return qor::kOk;
}

// A negative `value` moves a non-video item into this clip: it leaves its track, takes the clip's
// track, loses its services, and gets an OffsetPos that SetMoviePos maps back to `time`. For
// example, MoviePos 10000, MediaPos 2000 and time 12000 give OffsetPos 4000. Any other value is
// the id of the track that the track services detach the item onto.
int32_t CItemVideoFunc::MoveSubItem(int32_t value, int64_t time, CItemBase* item) {
  if (!item) return qor::kErrArg;
  if (value < 0) {
    if (item->itemType == kTypeVideo) return qor::kErrArg;
    if (item->trackServices && item->track) item->trackServices->TakeOffTrack(item);
    item->track = track;
    item->trackServices = nullptr;
    item->parentItem = this;
    item->MoviePos = time;
    item->OffsetPos = item->MoviePos + MediaPos - MoviePos;
    CAutoLock lock(&itemLock);
    itemList.AddTail(item);
  } else {
    if (!trackServices) return qor::kErrFailed;
    int32_t r = trackServices->DetachToTrack(this, item, value, time);
    if (r != qor::kOk) return r;
    if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyItemMoved, value, time, item, 0);
  }
  if (m_pBaseInst) CBaseInst::Notify(m_pBaseInst, kNotifyItemsChanged, 0, 0, this, 0);
  return qor::kOk;
}

// ---- Properties ----------------------------------------------------------------------------------

int32_t CItemVideoFunc::SetParam(int32_t id, int32_t value, int64_t arg, void* data) {
  if (!itemFileName) {
    CItemBase* first = nullptr;
    CItemBase* last = nullptr;
    POSITION pos = itemList.GetHeadPosition();
    while (pos) {
      CItemBase* sub = itemList.GetNext(pos);
      if (sub->itemType != kTypeVideo) continue;
      if (!first) first = sub;
      last = sub;
    }
    if ((id == QOR_PARAM_ENTER_TYPE || id == QOR_PARAM_ENTER_TIME) && first)
      return first->SetParam(id, value, arg, data);
    if ((id == QOR_PARAM_LEAVE_TYPE || id == QOR_PARAM_LEAVE_TIME) && last) return last->SetParam(id, value, arg, data);
    if (!ContainerOwnId(id) && id != QOR_PARAM_ENTER_TYPE && id != QOR_PARAM_ENTER_TIME && id != QOR_PARAM_LEAVE_TYPE &&
        id != QOR_PARAM_LEAVE_TIME) {
      pos = itemList.GetHeadPosition();
      while (pos) {
        CItemBase* sub = itemList.GetNext(pos);
        if (sub->itemType == kTypeVideo) sub->SetParam(id, value, arg, data);
      }
    }
  }
  if (IsSoundId(id)) return attachedItem ? attachedItem->SetParam(id, value, arg, data) : qor::kErrState;
  switch (id) {
    case QOR_PARAM_REPLACE_MEDIA:
      return ReplaceMedia(static_cast<const char*>(data));
    case QOR_PARAM_AUDIO_DETACH:
      // Without data, only the flag is set: 1 for value 1, 0 for anything else.
      if (!data) {
        audioDetach = value == 1 ? 1 : 0;
        return qor::kOk;
      }
      return DetachSound(static_cast<void**>(data), arg);
    case QOR_PARAM_AUDIO_TRACK_SEL:
      // The sound gets the selection first, even one the clip then rejects as outside
      // 0..audioTrackNum−1.
      if (attachedItem) attachedItem->SetParam(id, value, arg, data);
      if (value < 0 || value >= audioTrackNum) return qor::kErrFailed;
      audioTrackSel = value;
      return qor::kOk;
    case QOR_PARAM_REPEAT:
      if (attachedItem) attachedItem->SetParam(id, value, arg, data);
      return CItemBase::SetParam(id, value, arg, data);
    case QOR_PARAM_USE_AUDIO:
      UseAudio = value;
      return qor::kOk;
    case QOR_PARAM_RECT_MOVIE:
      if (!data) return qor::kErrArg;
      SetMovieRect(*static_cast<const RECTF*>(data));
      return qor::kOk;
    case QOR_PARAM_VERTICES:
    case QOR_PARAM_POSITION:
    case QOR_PARAM_SCALE:
    case QOR_PARAM_ANGLE:
      // Value 100 moves the mask, 200 the shapes, anything else the clip.
      if (value == kRouteMask && maskItem) return maskItem->SetParam(id, value, arg, data);
      if (value == kRouteShape && shapeItem) return shapeItem->SetParam(id, value, arg, data);
      return CItemBase::SetParam(id, value, arg, data);
    case QOR_PARAM_CROP: {
      int32_t r = SetCrop(value, arg, static_cast<RECTF*>(data));
      // When crop keyframes exist, the new crop is also written as a key at time `arg`.
      if (!keyfrmVideoPosition.empty()) SetRectKey(1, arg, &rectVCrop, &keyfrmVideoPosition);
      return r;
    }
    case QOR_KEYS_VIDEO_POSITION:
      // Value −1 leaves the crop unchanged and passes −1 on to SetRectKey.
      if (value != -1) SetCrop(value, arg, static_cast<RECTF*>(data));
      SetRectKey(value, arg, &rectVCrop, &keyfrmVideoPosition);
      return qor::kOk;
    case QOR_PARAM_FLIP_X:
      FlipX = value;
      return qor::kOk;
    case QOR_PARAM_FLIP_Y:
      FlipY = value;
      return qor::kOk;
    case QOR_PARAM_UPEND:
      CItemBase::SetParam(id, value, arg, data);
      NotifyItemChanged();
      return qor::kOk;
    case QOR_PARAM_COLOR:
      // The colour is copied only when both pointers are set; the call succeeds either way.
      if (data && colorProp) *colorProp = *static_cast<const qorColorProp*>(data);
      return qor::kOk;
    case QOR_PARAM_MASK_TYPE:
    case QOR_PARAM_MASK_ENSURE: {
      // An ensure call keeps an existing mask and makes a missing one with no data and size 0. A
      // type call makes the mask if needed and sets the kind with `data`, with `arg` clamped to
      // −1..INT32_MAX as the size.
      if (id == QOR_PARAM_MASK_ENSURE && maskItem) return qor::kOk;
      if (!maskItem) maskItem = new CItemMask(track, this, m_pBaseInst, value);
      auto* mask = static_cast<CItemMask*>(maskItem);
      const int32_t size =
          id == QOR_PARAM_MASK_TYPE ? (int32_t)std::max<int64_t>(std::min<int64_t>(arg, INT32_MAX), -1) : 0;
      return mask->SetMaskKind(value, true, id == QOR_PARAM_MASK_TYPE ? data : nullptr, size);
    }
    case QOR_PARAM_CUTOUT_COLOR:
    case QOR_PARAM_CUTOUT_DIFF:
    case QOR_PARAM_CUTOUT_EDGE:
      // The matting object is made on first use of any cut-out setting.
      if (!mattingObj) mattingObj = new CItemVideoMatting(m_pBaseInst);
      return static_cast<CItemVideoMatting*>(mattingObj)->SetParam(id, value);
    case QOR_PARAM_SHAPE_ADD:
      // The shape holder is made on the first add; the delete and parameter ids need it already
      // and return kErrState without it.
      if (!shapeItem) shapeItem = new CItemShape(track, this, m_pBaseInst);
      return shapeItem->SetParam(id, value, arg, data);
    case QOR_PARAM_SHAPE_DELETE:
    case QOR_PARAM_SHAPE_PARAM:
      return shapeItem ? shapeItem->SetParam(id, value, arg, data) : qor::kErrState;
    case QOR_PARAM_SUBTITLE_FILE:
      return LoadSubtitleFile(static_cast<const char*>(data));
    case QOR_PARAM_MASK_BLUR:
    case QOR_PARAM_MASK_REVERSE:
    case QOR_PARAM_MASK_ANGLE:
      return maskItem ? maskItem->SetParam(id, value, arg, data) : qor::kErrState;
    case 0x1007E:
      return qor::kErrState;
    case QOR_PARAM_SUB_ADD:
      return AddSubItem(static_cast<qorSubItemInfo*>(data), arg);
    case QOR_PARAM_SUB_REMOVE:
      return RemoveSubItem(static_cast<CItemBase*>(data));
    case QOR_PARAM_SUB_MOVE:
      return MoveSubItem(value, arg, static_cast<CItemBase*>(data));
    case QOR_PARAM_FREEZE_FRAME:
      return FreezeFrame(arg, value, static_cast<CItemBase**>(data));
    default:
      return CItemBase::SetParam(id, value, arg, data);
  }
}

// For a container, enter values come from the first video sub-item and leave values from the last.
// Other ids are asked of the video sub-items from last to first, skipping those that start after
// the instance's moviePos, and the first kOk answer wins. When none answers, the container answers
// itself.
int32_t CItemVideoFunc::GetParam(int32_t id, int32_t* value, int64_t* arg, void* data) {
  if (!itemFileName && !ContainerOwnId(id) && id != QOR_PARAM_HAS_SUBITEMS) {
    CItemBase* first = nullptr;
    CItemBase* last = nullptr;
    POSITION pos = itemList.GetHeadPosition();
    while (pos) {
      CItemBase* sub = itemList.GetNext(pos);
      if (sub->itemType != kTypeVideo) continue;
      if (!first) first = sub;
      last = sub;
    }
    if ((id == QOR_PARAM_ENTER_TYPE || id == QOR_PARAM_ENTER_TIME) && first)
      return first->GetParam(id, value, arg, data);
    if ((id == QOR_PARAM_LEAVE_TYPE || id == QOR_PARAM_LEAVE_TIME) && last) return last->GetParam(id, value, arg, data);
    const int64_t now = m_pBaseInst ? m_pBaseInst->moviePos : 0;
    pos = itemList.GetTailPosition();
    while (pos) {
      CItemBase* sub = itemList.GetPrev(pos);
      if (sub->itemType != kTypeVideo || sub->MoviePos > now) continue;
      if (sub->GetParam(id, value, arg, data) == qor::kOk) return qor::kOk;
    }
  }
  if (IsSoundId(id) || id == QOR_PARAM_REPEAT)
    return attachedItem ? attachedItem->GetParam(id, value, arg, data) : qor::kErrState;
  switch (id) {
    case QOR_PARAM_AUDIO_DETACH:
      if (value) *value = audioDetach;
      return qor::kOk;
    case QOR_PARAM_VERTICES:
    case QOR_PARAM_POSITION:
    case QOR_PARAM_SCALE:
    case QOR_PARAM_ANGLE:
      // The route is read from `*value` on input: 100 for the mask, 200 for the shapes.
      if (value && *value == kRouteMask && maskItem) return maskItem->GetParam(id, value, arg, data);
      if (value && *value == kRouteShape && shapeItem) return shapeItem->GetParam(id, value, arg, data);
      return CItemBase::GetParam(id, value, arg, data);
    case QOR_PARAM_CROP_SHIFT:
      return GetCropShift(arg, static_cast<RECTF*>(data));
    case QOR_PARAM_CROP:
      if (!data) return qor::kErrArg;
      *static_cast<RECTF*>(data) = rectVCrop;
      // With crop keyframes and a given time, the crop at that time replaces the stored one.
      if (!keyfrmVideoPosition.empty() && arg) InterpolateRect(&keyfrmVideoPosition, *arg, static_cast<RECTF*>(data));
      return qor::kOk;
    case 0x10060:
    case 0x10061:
    case 0x10062:
      return qor::kOk;
    case QOR_PARAM_MASK:
      if (data) *static_cast<CItemBase**>(data) = maskItem;
      return qor::kOk;
    case QOR_PARAM_MASK_TYPE:
      if (!value) return qor::kErrArg;
      *value = maskItem ? static_cast<CItemMask*>(maskItem)->GetMaskKind() : 0;
      return qor::kOk;
    case QOR_PARAM_MASK_BLUR:
    case QOR_PARAM_MASK_REVERSE:
    case QOR_PARAM_MASK_ANGLE:
    case QOR_PARAM_MASK_POINTS:
      return maskItem ? maskItem->GetParam(id, value, arg, data) : qor::kErrState;
    case QOR_PARAM_CUTOUT_COLOR:
    case QOR_PARAM_CUTOUT_DIFF:
    case QOR_PARAM_CUTOUT_EDGE:
      // Without a matting object the value stays 0 and the call succeeds.
      if (value) *value = 0;
      if (mattingObj) return static_cast<CItemVideoMatting*>(mattingObj)->GetParam(id, value);
      return qor::kOk;
    case QOR_PARAM_SHAPE_LIST:
      if (!data) return qor::kErrArg;
      if (!shapeItem) return qor::kOk;
      return shapeItem->GetParam(id, value, arg, data);
    case QOR_PARAM_SUBTITLE_FILE: {
      // Takes the first sub-item that answers kOk; the call succeeds even when none does.
      POSITION pos = itemList.GetHeadPosition();
      while (pos)
        if (itemList.GetNext(pos)->GetParam(id, value, arg, data) == qor::kOk) return qor::kOk;
      return qor::kOk;
    }
    case QOR_PARAM_SUB_AT: {
      if (!data) return qor::kErrArg;
      *static_cast<CItemBase**>(data) = nullptr;
      // Out-of-range indices give kNotAvailable with a null result; for example, index 1 of three
      // sub-items returns the second one.
      const int32_t n = value ? *value : 0;
      CAutoLock lock(&itemLock);
      if (n < 0 || n >= itemList.GetCount()) return qor::kNotAvailable;
      POSITION pos = itemList.GetHeadPosition();
      for (int32_t i = 0; pos; i++) {
        CItemBase* sub = itemList.GetNext(pos);
        if (i == n) *static_cast<CItemBase**>(data) = sub;
      }
      return qor::kOk;
    }
    default:
      return CItemBase::GetParam(id, value, arg, data);
  }
}

// ---- Still-picture stage -------------------------------------------------------------------------

CItemVideoPic::CItemVideoPic(CMovieTrack* trk, CBaseInst* inst) : CItemVideoFunc(trk, inst) {}

CItemVideoPic::~CItemVideoPic() = default;

// The first successful decode also makes the thumbnail and writes its file, if the clip has no
// thumbnail yet.
AVFrame* CItemVideoPic::DecodePicture() {
  AVFrame* pic = CItemVideoFunc::DecodePicture();
  if (pic && !thumbPicture) {
    MakeThumbnail(pic);
    if (thumbPicture) SaveThumbFile(thumbPicture);
  }
  return pic;
}

// Copies the picture flag and clones the source's still picture when this clip has none. A
// CItemVideoPic source also passes on its mask and key, and an error there is returned in place of
// the base result.
int32_t CItemVideoPic::CopyFrom(CItemProp* src) {
  int32_t r = CItemVideoFunc::CopyFrom(src);
  if (auto* other = dynamic_cast<CItemVideoFunc*>(src)) {
    isPicture = other->isPicture;
    if (other->isPicture && other->decodedPicture && !decodedPicture)
      FrameClone(other->decodedPicture, &decodedPicture);
  }
  if (auto* pic = dynamic_cast<CItemVideoPic*>(src)) {
    const int32_t m = CopyMaskAndKey(pic);
    if (m != qor::kOk) return m;
  }
  return r;
}

// An explicit work size wins. Otherwise a picture taller than 1080 is worked at half size:
// 3840×2160 gives 1920×1080, while 1920×1080 stays as it is. The height below follows the same
// rule.
int32_t CItemVideoPic::GetWorkWidth() {
  if (workWidth > 0) return workWidth;
  return videoHeight > 1080 ? videoWidth / 2 : videoWidth;
}

int32_t CItemVideoPic::GetWorkHeight() {
  if (workHeight > 0) return workHeight;
  return videoHeight > 1080 ? videoHeight / 2 : videoHeight;
}

// Copies the source's effective work size. The mask is replaced by a new one of the same kind that
// gets its source first: kind 100 a path, kind 102 a byte buffer (size 0 when the source reports
// none), kind 110 the points. Only then are the other mask settings copied.
int32_t CItemVideoPic::CopyMaskAndKey(CItemVideoPic* s) {
  workWidth = s->GetWorkWidth();
  workHeight = s->GetWorkHeight();
  if (auto* m = dynamic_cast<CItemMask*>(s->maskItem)) {
    delete maskItem;
    maskItem = nullptr;
    auto* copy = new (std::nothrow) CItemMask(track, this, m_pBaseInst, m->GetMaskKind());
    if (!copy) return qor::kErrBuffer;
    maskItem = copy;
    // The copy gets its own source first, so it has something to draw.
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    const void* data = nullptr;
    if (m->GetMaskKind() == 100) {
      data = m->GetMaskImagePath();
    } else if (m->GetMaskKind() == 102) {
      size = m->GetMaskData(&bytes);
      data = size > 0 ? bytes : nullptr;
      if (size < 0) size = 0;
    } else if (m->GetMaskKind() == 110 && m->GetSource()) {
      static_cast<CItemMaskImage*>(m->GetSource())->GetParam(QOR_PARAM_MASK_POINTS, &copy->copyPoints);
      data = &copy->copyPoints;
    }
    copy->SetMaskKind(m->GetMaskKind(), true, data, size);
    copy->CopyFrom(m);
  }
  if (auto* k = static_cast<CItemVideoMatting*>(s->mattingObj)) {
    SetParam(QOR_PARAM_KEY_COLOR, k->keyColor, 0, nullptr);
    // The small addition keeps the scaling from rounding down: 0.29·100 is 28.999…, plus 0.0001
    // gives 29.
    SetParam(QOR_PARAM_KEY_TOLERANCE, (int32_t)(k->tolerance * 100.0 + 1e-4), 0, nullptr);
    SetParam(QOR_PARAM_KEY_STRENGTH, (int32_t)(k->edge * 100.0 + 1e-4), 0, nullptr);
  }
  return qor::kOk;
}

// The still takes the source's static transform, opacity, angle and colour values, then the
// keyframed values taken at `t`, so it looks like the source at that moment; no keyframes are
// copied. A colour is copied only where both clips have that slot.
int32_t CItemVideoPic::CopyStillFrom(CItemVideoPic* s, int64_t t) {
  if (!s) return qor::kErrArg;
  vertexScaleX = s->vertexScaleX;
  vertexScaleY = s->vertexScaleY;
  vertexPosX = s->vertexPosX;
  vertexPosY = s->vertexPosY;
  rectVCrop = s->rectVCrop;
  FlipX = s->FlipX;
  FlipY = s->FlipY;
  Alpha = s->Alpha;
  Angle = s->Angle;
  for (int i = 0; i < kColorCount; i++)
    if (s->ColorValue(i) && ColorValue(i)) *ColorValue(i) = *s->ColorValue(i);
  float pt[2];
  if (!s->keyfrmMovieScale.empty() && s->InterpolatePoint(&s->keyfrmMovieScale, t, pt) == qor::kOk) {
    vertexScaleX = pt[0];
    vertexScaleY = pt[1];
  }
  if (!s->keyfrmMoviePosition.empty() && s->InterpolatePoint(&s->keyfrmMoviePosition, t, pt) == qor::kOk) {
    vertexPosX = pt[0];
    vertexPosY = pt[1];
  }
  if (!s->keyfrmAlpha.empty()) Alpha = s->InterpolateValue(&s->keyfrmAlpha, t, Alpha);
  if (!s->keyfrmAngle.empty()) Angle = s->InterpolateValue(&s->keyfrmAngle, t, Angle);
  for (int i = 0; i < kColorCount; i++)
    if (!s->keyfrmColor[i].empty() && ColorValue(i))
      *ColorValue(i) = s->InterpolateValue(&s->keyfrmColor[i], t, *ColorValue(i));
  return CopyMaskAndKey(s);
}

// Decodes the frame at `time`, copies it out of hardware memory if needed, converts it to YUVJ420P
// and turns it upright. It then encodes it, writes it to a time-named .jpg in the draft folder,
// and opens a new still clip there, which is inserted at `time` with this clip's look. Each
// failure frees what was made and returns an error.
int32_t CItemVideoPic::FreezeFrame(int64_t time, int32_t length, CItemBase** out) {
  if (out) *out = nullptr;
  AVFrame* pic = trackServices ? trackServices->DecodeFrameAt(this, time) : nullptr;
  if (!pic) return qor::kErrState;
  if (PixFmtIsHw(pic->format)) {
    AVFrame* sw = av_frame_alloc();
    if (!sw || av_hwframe_transfer_data(sw, pic, 0) < 0) {
      av_frame_free(&sw);
      av_frame_free(&pic);
      return qor::kErrFailed;
    }
    av_frame_free(&pic);
    pic = sw;
  }
  // Upright YUVJ420P.
  AVFrame* yuv = nullptr;
  if (pic->format == AV_PIX_FMT_YUVJ420P) {
    yuv = av_frame_clone(pic);
  } else {
    yuv = FrameCreate(pic->width, pic->height, AV_PIX_FMT_YUVJ420P, 32);
    CFFMpegResizeCC scaler(m_pBaseInst);
    if (yuv && scaler.Convert(pic, yuv) != qor::kOk) av_frame_free(&yuv);
  }
  av_frame_free(&pic);
  if (!yuv) return qor::kErrFailed;
  // Normalises negative angles; for example, −90 becomes 270. For 90 and 270, width and height
  // swap.
  const int32_t rot = ((videoRotate % 360) + 360) % 360;
  if (rot == 90 || rot == 180 || rot == 270) {
    const bool swap = rot != 180;
    AVFrame* turned =
        FrameCreate(swap ? yuv->height : yuv->width, swap ? yuv->width : yuv->height, AV_PIX_FMT_YUVJ420P, 32);
    if (!turned || FrameRotate(yuv, turned, rot) != qor::kOk) {
      av_frame_free(&turned);
      av_frame_free(&yuv);
      return qor::kErrFailed;
    }
    av_frame_free(&yuv);
    yuv = turned;
  }
  AVPacket* pkt = nullptr;
  {
    CFFMpegVideoEnc enc(m_pBaseInst);
    // The encoder's result is not checked; the packet check below decides success.
    enc.EncodeImage(yuv, kCodecMjpeg, &pkt);
  }
  av_frame_free(&yuv);
  if (!pkt || pkt->size <= 0) {
    av_packet_free(&pkt);
    return qor::kErrFailed;
  }
  CMd5Hash md5;
  const std::string path = std::string(m_pBaseInst ? m_pBaseInst->draftFolder : "") + md5.DigestTime() + ".jpg";
  CFileIO file;
  int32_t r = file.Open(path.c_str(), 0, 0, kIOFlagWrite);
  if (r != qor::kOk) {
    av_packet_free(&pkt);
    return r;
  }
  r = file.Write(pkt->data, pkt->size) == pkt->size ? qor::kOk : qor::kErrFailed;
  file.Close();
  av_packet_free(&pkt);
  if (r != qor::kOk) return r;
  // The still shares this clip's track services and movie texture.
  auto* still = new CItemVideo(track, m_pBaseInst);
  still->trackServices = trackServices;
  still->movieTex = movieTex;
  still->MoviePos = time;
  still->MediaPos = 0;
  still->MediaEnd = length;
  r = still->Open(path.c_str(), 0);
  if (r != qor::kOk) {
    delete still;
    return r;
  }
  // Opening a picture sets its own times; the still keeps the frozen span.
  still->MoviePos = time;
  still->MediaPos = 0;
  still->MediaEnd = length;
  still->CopyStillFrom(this, time);
  r = trackServices ? trackServices->InsertItem(still, time) : qor::kErrFailed;
  if (r != qor::kOk) {
    delete still;
    return r;
  }
  if (out) *out = still;
  return qor::kOk;
}
