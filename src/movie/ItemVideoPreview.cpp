#include "movie/ItemVideoPreview.h"

#include <atomic>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/BaseInst.h"
#include "core/MediaUrl.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "media/BaseVideoDec.h"
#include "media/FFMpegSource.h"
#include "movie/MovieRes.h"

namespace {

constexpr int32_t kPreviewVideoKind = 0;
// A clip measured at this length or less is measured again with a scan.
constexpr int64_t kShortClip = 1000;

std::atomic<CItemVideoPreview::PlaybackProbe> g_probe{nullptr};

}  // namespace

void CItemVideoPreview::SetPlaybackProbe(PlaybackProbe probe) { g_probe = probe; }

CItemVideoPreview::CItemVideoPreview(CMovieTrack* trk, CBaseInst* inst) : CItemVideo(trk, inst) {
  SetName("CItemVideoPreview");
}

CItemVideoPreview::~CItemVideoPreview() {
  CAutoLock lock(&decodeLock);
  av_frame_free(&lastPicture);
  delete resource;
  resource = nullptr;
}

bool CItemVideoPreview::HasDecoder() {
  CAutoLock lock(&decodeLock);
  return resource && resource->decoder;
}

int32_t CItemVideoPreview::Open(const char* path, int32_t mode) {
  CAutoLock lock(&decodeLock);
  int32_t r = CItemVideoFunc::Open(path, mode);
  if (r != qor::kOk) return r;
  if (MediaEnd <= kShortClip) {
    const int64_t size = itemFileName ? FileGetSize(itemFileName) : 0;
    if (size > 0) {
      CFFMpegSource probe(m_pBaseInst);
      if (probe.Open(itemFileName, size, kPreviewVideoKind, true) != qor::kOk) return qor::kOk;
      MediaEnd = probe.GetDuration();
      videoRotate = probe.GetRotation();
      probe.Close();
    }
  }
  return OpenDecoder(itemFileName);
}

int32_t CItemVideoPreview::OpenDecoder(const char* path) {
  CAutoLock lock(&decodeLock);
  av_frame_free(&lastPicture);
  delete resource;
  resource = nullptr;
  if (!path) return qor::kErrFailed;
  auto* res = new CVideoRes(m_pBaseInst);
  res->path = path;
  const int64_t size = FileGetSize(res->path.c_str());
  if (size < 1) {
    delete res;
    return qor::kErrFailed;
  }
  res->source = new CFFMpegSource(m_pBaseInst);
  int32_t r = res->source->Open(res->path.c_str(), size, kPreviewVideoKind, true);
  if (r != qor::kOk) {
    delete res;
    return r;
  }
  res->frameDuration = res->source->GetFrameTime() / 1000;
  res->stream = res->source->GetStream(kPreviewVideoKind, 0);
  res->boundItem = this;
  // Without a decoder the clip shows no picture; its sound still plays.
  res->OpenDecoder();
  resource = res;
  return qor::kOk;
}

int32_t CItemVideoPreview::Seek(int64_t t) {
  CAutoLock lock(&decodeLock);
  // A request for the time already sought keeps its picture, so asking for
  // the same time twice shows the same picture.
  if (t != pendingSeek.load()) {
    av_frame_free(&lastPicture);
    if (resource && resource->source) {
      resource->source->Seek(MovieToMedia(t));
      if (resource->decoder) resource->decoder->Flush();
    }
  }
  pendingSeek = t;
  return qor::kOk;
}

int32_t CItemVideoPreview::ClearSeek() {
  CAutoLock lock(&decodeLock);
  pendingSeek = -1;
  return qor::kOk;
}

int32_t CItemVideoPreview::FillAudio(qorMixBlock* block) {
  if (!block) return qor::kErrArg;
  // Read and cleared in one step: the engine thread may set a new seek at
  // any time while the playback worker mixes.
  const int64_t pending = pendingSeek.exchange(-1);
  if (pending >= 0) {
    qorMixBlock seek = *block;
    seek.time = pending;
    seek.size = -1;
    CItemVideoFunc::FillAudio(&seek);
  }
  return CItemVideoFunc::FillAudio(block);
}

const qorVideoFrame* CItemVideoPreview::GetVideoFrame(qorRenderFrame* frame, AVFrame** placeholder) {
  *placeholder = nullptr;
  if (!frame) return nullptr;
  if (mediaMissing) return CItemVideo::GetVideoFrame(frame, placeholder);
  held = qorVideoFrame();
  held.clip = this;
  if (isPicture) {
    // A still picture has no worker on the preview track: its own picture.
    held.picture = DecodePicture();
    return held.picture ? &held : nullptr;
  }
  CAutoLock lock(&decodeLock);
  if (!resource || !resource->decoder || !resource->source) return nullptr;
  const int64_t t = frame->time;
  PlaybackProbe probe = g_probe.load();
  const bool workerRuns = CBaseInst::IsPlaying(m_pBaseInst) && probe && probe(m_pBaseInst);
  // While playback runs the pictures follow one another without seeking.
  if (!workerRuns) Seek(t);
  const int64_t m = MovieToMedia(t);
  if (!lastPicture || lastPicture->pts < m) {
    AVFrame* pic = nullptr;
    for (;;) {
      AVFrame* got = resource->decoder->ReceiveFrame(0);
      if (!got) {
        AVPacket* pkt = resource->source->ReadPacket(kPreviewVideoKind);
        got = resource->decoder->Decode(pkt);
        if (!pkt && !got) return nullptr;
      }
      if (got && m < got->pts + resource->frameDuration) {
        pic = got;
        break;
      }
    }
    av_frame_free(&lastPicture);
    lastPicture = av_frame_clone(pic);
    if (!lastPicture) return nullptr;
  }
  held.picture = lastPicture;
  held.start = lastPicture->pts;
  held.duration = resource->frameDuration;
  held.end = held.start + held.duration;
  return &held;
}
