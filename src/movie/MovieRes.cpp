/*
 * Manages decode resources per media file and a texture pool for composed frames. An item borrows
 * a resource through AcquireRes or BindFreeRes, which move it from the idle list to the in-use
 * list and bind it to that item. ReleaseAll, ReleaseRes and ReleaseItem move it back without
 * closing it. Only CloseIfUnused and RemoveAll close resources, and CloseIfUnused first counts the
 * users of the path across the timeline's tracks. Every pool method that touches a list holds the
 * pool lock, and AcquireRes holds it across both of its steps. Textures follow the same in-use and
 * idle pattern, and a texture is matched on its size, format and row length.
 */
#include "movie/MovieRes.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "core/BaseInst.h"
#include "core/MediaUrl.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "item/ItemVideoFunc.h"
#include "media/FFMpegAudioDec.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "media/FFMpegVideoDecHwd.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace {

constexpr int32_t kItemVideo = 1;
constexpr int32_t kItemAudio = 2;
constexpr int32_t kCodecH264 = 27;
constexpr int32_t kCodecHevc = 173;
constexpr int32_t kCodecVp9 = 167;
// Engine position lead (ms) past which late non-reference packets are dropped.
constexpr int64_t kCatchUpLead = 300;

// An item counts as video only when it implements the video function interface and reports that it
// has video. Items of any other class give false.
bool HasVideo(CItemBase* item) {
  auto* v = dynamic_cast<CItemVideoFunc*>(item);
  return v && v->HasVideo();
}

// Size of the NAL length prefix the stream's configuration record states
// (avcC or hvcC), start codes when the extradata is Annex-B or missing.
int32_t FramingOf(AVStream* st) {
  // Reads the NAL length size from the stream's extradata. For H.264 this is the avcC record,
  // where the low two bits of byte 4 hold the size minus one. For HEVC it is the hvcC record,
  // where the low two bits of byte 21 hold it. For example, if those bits are 3, the size is 4.
  if (!st || !st->codecpar) return CVideoRes::kFramingUnknown;
  const AVCodecParameters* p = st->codecpar;
  const uint8_t* x = p->extradata;
  const int n = p->extradata_size;
  if (p->codec_id == AV_CODEC_ID_H264) {
    if (n >= 7 && x[0] == 1) return (x[4] & 3) + 1;
    return CVideoRes::kFramingStartCodes;
  }
  if (p->codec_id == AV_CODEC_ID_HEVC) {
    // An HEVC extradata that starts with a 00 00 01 or 00 00 00 01 start code is treated as
    // Annex-B, even though its first byte is 0.
    if (n >= 23 && (x[0] == 1 || x[0] == 0) && !(x[0] == 0 && x[1] == 0 && (x[2] == 1 || x[3] == 1)))
      return (x[21] & 3) + 1;
    return CVideoRes::kFramingStartCodes;
  }
  return CVideoRes::kFramingUnknown;
}

// The verdict of one NAL unit: 1 reference, 0 non-reference picture, -1 a
// unit that is no picture (look at the next one).
int NalVerdict(int32_t codecId, const uint8_t* nal, int32_t size) {
  // An empty unit has nothing to judge, so the caller moves on to the next unit.
  if (size < 1) return -1;
  if (codecId == kCodecH264) {
    // This is the H.264 nal_unit_type. A non-IDR slice counts as a reference when nal_ref_idc is
    // non-zero. An IDR slice is always a reference.
    int type = nal[0] & 0x1F;
    if (type == 1) return (nal[0] & 0x60) != 0 ? 1 : 0;
    if (type == 5) return 1;
    return -1;
  }
  // This is the HEVC nal_unit_type. Among types 0 to 14, even types are sub-layer non-reference
  // pictures and odd types are references. All other picture types below 32 count as references.
  int type = (nal[0] >> 1) & 0x3F;
  if (type <= 14) return (type % 2 == 0) ? 0 : 1;
  if (type < 32) return 1;
  return -1;
}

}  // namespace

// ---- Resources ----------------------------------------------------------------------------------

CAudioRes::CAudioRes(CBaseInst* inst) : CBaseObject(inst) { SetName("CAudioRes"); }

// The decoder is deleted before the source it was opened from.
CAudioRes::~CAudioRes() {
  delete decoder;
  delete source;
}

int32_t CAudioRes::OpenDecoder() {
  // The call is idempotent: once a decoder is attached, the first one stays.
  if (decoder) return qor::kOk;
  if (!source) return qor::kErrState;
  AVCodecContext* ctx = source->GetCodecContext(1);
  if (!ctx) return qor::kErrState;
  auto* dec = new CFFMpegAudioDec(m_pBaseInst);
  int32_t r = dec->Open(ctx);
  if (r != qor::kOk) {
    // A decoder that did not open is not kept: the next call tries again
    // and reports the failure again.
    delete dec;
    return r;
  }
  decoder = dec;
  codecId = ctx->codec_id;
  return qor::kOk;
}

CVideoRes::CVideoRes(CBaseInst* inst) : CBaseObject(inst) { SetName("CVideoRes"); }

CVideoRes::~CVideoRes() {
  delete decoder;
  delete source;
}

int32_t CVideoRes::OpenDecoder() {
  if (decoder) return qor::kOk;
  if (!source) return qor::kErrState;
  AVCodecContext* ctx = source->GetCodecContext(0);
  if (!ctx) return qor::kErrState;
  // Only H.264, HEVC and VP9 use the 1920 width threshold, and only while hardware decoding is
  // enabled. Tracing it: a 1920-wide H.264 stream takes the hardware path, while a 1280-wide one,
  // or any stream of another codec, goes straight to software.
  int32_t threshold = 1920000;
  if (ctx->codec_id == kCodecH264 || ctx->codec_id == kCodecHevc || ctx->codec_id == kCodecVp9) threshold = 1920;
  if (m_pBaseInst && m_pBaseInst->hwVideoDec == 0) threshold = 1920000;
  CBaseVideoDec* dec = nullptr;
  hardware = ctx->width >= threshold;
  if (hardware) {
    dec = new CFFMpegVideoDecHwd(m_pBaseInst);
    // If hardware open fails, the code falls back to software within the same call and resets
    // `hardware`. The caller sees only the software result.
    if (dec->Open(ctx) != qor::kOk) {
      delete dec;
      dec = nullptr;
      hardware = false;
    }
  }
  if (!dec) {
    dec = new CFFMpegVideoDec(m_pBaseInst);
    int32_t r = dec->Open(ctx);
    if (r != qor::kOk) {
      delete dec;
      return r;
    }
  }
  decoder = dec;
  codecId = ctx->codec_id;
  return qor::kOk;
}

bool CVideoRes::IsReferencePacketFramed(int32_t codecId, const uint8_t* data, int32_t size, int32_t lengthSize) {
  // A packet too short to judge, or of a codec other than H.264 or HEVC, is treated as a reference
  // so that it is never dropped.
  if (!data || size < 8) return true;
  if (codecId != kCodecH264 && codecId != kCodecHevc) return true;
  if (lengthSize == kFramingUnknown)
    lengthSize =
        (data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1))) ? kFramingStartCodes : 4;
  if (lengthSize == kFramingStartCodes) {
    // Units follow 00 00 01 start codes; the first picture unit decides.
    int32_t i = 0;
    // The scan searches for each 00 00 01 start code. A unit runs until the next 00 00 00 or 00 00
    // 01, or to the end of the packet. The scan stops at the first unit that is a picture.
    while (i + 3 <= size) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
        int32_t start = i + 3;
        int32_t end = start;
        while (end + 3 <= size && !(data[end] == 0 && data[end + 1] == 0 && (data[end + 2] == 1 || data[end + 2] == 0)))
          ++end;
        if (end + 3 > size) end = size;
        int v = NalVerdict(codecId, data + start, end - start);
        if (v >= 0) return v == 1;
        i = end;
      } else {
        ++i;
      }
    }
    // If no picture unit is found, the packet counts as a reference.
    return true;
  }
  if (lengthSize < 1 || lengthSize > 4) return true;
  int64_t pos = 0;
  // Each unit has a big-endian length prefix of `lengthSize` bytes. For example, with 4-byte
  // prefixes, the bytes 00 00 00 0A followed by a slice mean a 10-byte unit starting at offset 4,
  // and the next prefix is read at offset 14.
  while (pos + lengthSize < size) {
    uint32_t len = 0;
    for (int k = 0; k < lengthSize; k++) len = (len << 8) | data[pos + k];
    int64_t start = pos + lengthSize;
    // A zero length, or one that runs past the end of the packet, means the framing guess is
    // wrong. The packet is then kept as a reference.
    if (len == 0 || start + len > size) return true;  // not this framing after all
    int v = NalVerdict(codecId, data + start, (int32_t)len);
    if (v >= 0) return v == 1;
    pos = start + len;
  }
  return true;
}

bool CVideoRes::IsReferencePacket(int32_t codec, const uint8_t* data, int32_t size) {
  return IsReferencePacketFramed(codec, data, size, nalLengthSize);
}

int32_t CVideoRes::ReadFrame(int64_t mediaTime, int64_t movieTime, AVFrame** out) {
  (void)mediaTime;
  if (!out || !boundItem) return qor::kErrArg;
  *out = nullptr;
  if (!source || !decoder) return qor::kEnd;
  // `unit` converts between the context's time unit and media time, and falls back to 1 when no
  // scale is set.
  const int64_t unit = (m_pBaseInst && m_pBaseInst->timeScale > 0) ? m_pBaseInst->timeScale : 1;
  int64_t minTime = 0;
  // After a loop wrap, the decoder skips pictures that come before the item's media start.
  if (loopOffset > 0) minTime = boundItem->MediaPos;
  bool gotPacket = false;
  // The code drains a picture already buffered in the decoder before it reads another packet.
  AVFrame* pic = decoder->ReceiveFrame(minTime);
  if (!pic) {
    AVPacket* pkt = source->ReadPacket(0);
    if (pkt) {
      gotPacket = true;
      if (CBaseInst::IsExporting(m_pBaseInst)) {
        // Export times are microseconds from the stream's own times.
        const int64_t startUs = source->GetStartTime();
        AVRational tb = stream ? stream->time_base : AVRational{0, 1};
        if (pkt->pos != AV_NOPTS_VALUE && pkt->pos != -1 && tb.den > 0) {
          pkt->pts = pkt->pos * 1000000 * tb.num / tb.den - startUs;
          pkt->dts = pkt->duration * 1000000 * tb.num / tb.den - startUs;
        } else {
          pkt->pts = 0;
          pkt->dts = pkt->dts * unit - startUs;
        }
      } else if (m_pBaseInst && m_pBaseInst->moviePos - movieTime > kCatchUpLead &&
                 !IsReferencePacket(codecId, pkt->data, pkt->size)) {
        return qor::kMore;
      }
      pic = decoder->DecodeFrom(pkt, minTime);
    } else {
      // Once the source is exhausted, a null packet drains the decoder's remaining pictures.
      pic = decoder->DecodeFrom(nullptr, minTime);
    }
  }
  if (pic && boundItem->Repeat > 0 && boundItem->RepeatPlay > 1.0) {
    const int64_t lead = boundItem->frameTime / 250;
    // A repeating item loops once the picture nears the media end. `loopOffset` grows by one item
    // duration, the source seeks back to the media start, and the decoder is flushed. The caller
    // then gets 0x80000002 and asks again.
    if (pic->pts / unit + lead > boundItem->MediaEnd) {
      loopOffset += boundItem->GetDuration() * unit;
      source->Seek(boundItem->MediaPos);
      decoder->Flush();
      return qor::kAgain;
    }
  }
  if (pic) pic->pts += loopOffset;
  *out = pic;
  // 0 is also returned when a packet was consumed but produced no picture yet. 0x80000001 is
  // returned only when the source had no packet and the decoder had no picture.
  return (pic || gotPacket) ? qor::kOk : qor::kEnd;
}

// ---- Pools ------------------------------------------------------------------------------------

template <class Res>
int32_t CMovieResPool<Res>::PrepareItem(CItemBase* item) {
  if (!item || !Serves(item)) return qor::kErrArg;
  const char* name = item->GetFileName();
  if (!name) return qor::kErrArg;
  // Only idle resources count here. A file whose every resource is in use gets another one opened.
  CAutoLock guard(&lock);
  POSITION pos = idle.GetHeadPosition();
  while (pos)
    if (idle.GetNext(pos)->path == name) return qor::kOk;
  return CreateRes(item);
}

template <class Res>
int32_t CMovieResPool<Res>::CreateRes(CItemBase* item) {
  const char* name = item ? item->GetFileName() : nullptr;
  if (!name) return qor::kErrFailed;
  Res* res = new Res(m_pBaseInst);
  res->path = name;
  // A missing or empty file is rejected before any demuxer is opened.
  if (FileGetSize(name) <= 0) {
    delete res;
    return qor::kErrFailed;
  }
  int32_t r = OpenSource(res);
  if (r != qor::kOk) {
    delete res;
    return r;
  }
  // Opening happens without the pool lock, and only adding the result to the idle list takes the
  // lock.
  CAutoLock guard(&lock);
  idle.AddTail(res);
  return qor::kOk;
}

template <class Res>
Res* CMovieResPool<Res>::BindFreeRes(CItemBase* item) {
  const char* name = item ? item->GetFileName() : nullptr;
  if (!name) return nullptr;
  CAutoLock guard(&lock);
  POSITION pos = idle.GetHeadPosition();
  while (pos) {
    POSITION at = pos;
    Res* res = idle.GetNext(pos);
    // Any idle resource of the same file can serve the item. The item keeps it until it is
    // released.
    if (res->path != name) continue;
    idle.RemoveAt(at);
    res->boundItem = item;
    inUse.AddTail(res);
    return res;
  }
  return nullptr;
}

template <class Res>
Res* CMovieResPool<Res>::AcquireRes(CItemBase* item) {
  // The recursive lock is held across the lookup, the open and the second lookup. Another thread
  // therefore cannot take the freshly opened resource before this item binds it.
  CAutoLock guard(&lock);
  Res* res = BindFreeRes(item);
  if (res) return res;
  if (CreateRes(item) != qor::kOk) return nullptr;
  return BindFreeRes(item);
}

template <class Res>
int32_t CMovieResPool<Res>::CloseIfUnused(const char* path) {
  if (!path) return qor::kOk;
  {
    CAutoLock guard(&lock);
    // While closes are held, each path is noted once, however many items leave with it.
    if (holdDepth > 0) {
      if (std::find(heldPaths.begin(), heldPaths.end(), path) == heldPaths.end()) heldPaths.emplace_back(path);
      return qor::kOk;
    }
  }
  // Users are counted outside the pool lock. Only idle resources of the path are closed, and
  // in-use ones stay open.
  if (CountUsers(path) > 0) return qor::kOk;
  CAutoLock guard(&lock);
  POSITION pos = idle.GetHeadPosition();
  while (pos) {
    POSITION at = pos;
    Res* res = idle.GetNext(pos);
    if (res->path == path) {
      idle.RemoveAt(at);
      delete res;
    }
  }
  return qor::kOk;
}

template <class Res>
void CMovieResPool<Res>::HoldCloses() {
  CAutoLock guard(&lock);
  ++holdDepth;
}

template <class Res>
void CMovieResPool<Res>::ReleaseCloses(bool close) {
  std::vector<std::string> paths;
  {
    CAutoLock guard(&lock);
    // An unmatched release is ignored. Only the outermost release with `close` true takes the
    // noted paths, and each of those is then checked for users one at a time.
    if (holdDepth == 0 || --holdDepth > 0 || !close) return;
    paths.swap(heldPaths);
  }
  for (const std::string& p : paths) CloseIfUnused(p.c_str());
}

template <class Res>
int32_t CMovieResPool<Res>::RemoveItemPaths(CItemBase* item) {
  if (!item || !Serves(item)) return qor::kErrArg;
  // Copies: closing may not touch the item's own texts, but keep them stable.
  // No pool lock here: CloseIfUnused takes it in turn with the timeline's
  // locks, which come first.
  std::string media = item->itemFileName ? item->itemFileName : "";
  std::string upend = item->upendPath ? item->upendPath : "";
  if (!media.empty()) CloseIfUnused(media.c_str());
  if (!upend.empty()) CloseIfUnused(upend.c_str());
  return qor::kOk;
}

template <class Res>
int32_t CMovieResPool<Res>::ReleaseAll() {
  CAutoLock guard(&lock);
  while (Res* res = inUse.RemoveHead()) idle.AddTail(res);
  return qor::kOk;
}

template <class Res>
int32_t CMovieResPool<Res>::RemoveAll() {
  CAutoLock guard(&lock);
  while (Res* res = inUse.RemoveHead()) delete res;
  while (Res* res = idle.RemoveHead()) delete res;
  return qor::kOk;
}

template <class Res>
int32_t CMovieResPool<Res>::InUseCount() {
  CAutoLock guard(&lock);
  return inUse.GetCount();
}

template <class Res>
int32_t CMovieResPool<Res>::IdleCount() {
  CAutoLock guard(&lock);
  return idle.GetCount();
}

// The template's members are defined in this file, so both pool kinds must be instantiated here.
template class CMovieResPool<CAudioRes>;
template class CMovieResPool<CVideoRes>;

namespace {

// Items of the manager's tracks (the preview tracks are not on the list)
// that pass `kind` and use `path` as media or reversed-copy path.
template <class Pred>
int32_t CountPathUsers(CMovieMng* mng, const char* path, Pred kind) {
  if (!mng || !path) return 0;
  int32_t n = 0;
  // Both lists are copies, so the count is a snapshot of the moment the walk runs.
  for (CMovieTrack* t : mng->TrackSnapshot()) {
    for (CItemBase* item : t->ItemSnapshot()) {
      if (!kind(item)) continue;
      if ((item->itemFileName && std::strcmp(item->itemFileName, path) == 0) ||
          (item->upendPath && std::strcmp(item->upendPath, path) == 0))
        ++n;
    }
  }
  return n;
}

}  // namespace

CMovieAudioRes::CMovieAudioRes(CBaseInst* inst, CMovieMng* mng) : CMovieResPool<CAudioRes>(inst, mng) {
  SetName("CMovieAudioRes");
}

bool CMovieAudioRes::Serves(CItemBase* item) { return item && item->itemType == kItemAudio; }

int32_t CMovieAudioRes::OpenSource(CAudioRes* res) {
  res->source = new CFFMpegSource(m_pBaseInst);
  int32_t r = res->source->Open(res->path.c_str(), FileGetSize(res->path.c_str()), 1, true);
  if (r != qor::kOk) return r;
  res->stream = res->source->GetStream(1, 0);
  return qor::kOk;
}

int32_t CMovieAudioRes::RemoveItem(CItemBase* item) { return RemoveItemPaths(item); }

int32_t CMovieAudioRes::CountUsers(const char* path) {
  // Without the pool's lock: the walk takes the timeline's list and track
  // locks, which come before the pool's (see MovieMng.h).
  // A video clip's sound reads its file through this pool too.
  return CountPathUsers(owner, path, [](CItemBase* i) {
    // A video clip with an attached sound item keeps its file's audio resource alive.
    return i->itemType == kItemAudio || (i->itemType == kItemVideo && i->attachedItem);
  });
}

int32_t CMovieAudioRes::ReleaseRes(CItemBase* item) {
  if (!item) return qor::kErrArg;
  if (!item->itemFileName) return qor::kOk;
  CAutoLock guard(&lock);
  // The item's own resource first: handing back another item's resource of
  // the same file would let it be closed while that item still decodes.
  POSITION pos = inUse.GetHeadPosition();
  POSITION chosen = nullptr;
  while (pos) {
    POSITION at = pos;
    CAudioRes* res = inUse.GetNext(pos);
    if (res->boundItem == item) {
      chosen = at;
      break;
    }
    // The first in-use resource of the same path is only a fallback. A later resource bound to
    // this very item replaces it.
    if (!chosen && res->path == item->itemFileName) chosen = at;
  }
  if (chosen) idle.AddTail(inUse.RemoveAt(chosen));
  return qor::kOk;
}

bool CMovieAudioRes::AcquireAudio(CItemBase* item, CBaseSource** source, CBaseAudioDec** decoder) {
  if (!item || !source || !decoder) return false;
  CAudioRes* res = AcquireRes(item);
  if (!res) return false;
  if (res->OpenDecoder() != qor::kOk) {
    // A resource whose decoder cannot open goes back to the idle list, so the item holds nothing
    // on failure.
    ReleaseRes(item);
    return false;
  }
  *source = res->source;
  *decoder = res->decoder;
  return true;
}

CBaseSource* CMovieAudioRes::FindAudioSource(CItemBase* item) { return FindSource(item); }

CFFMpegSource* CMovieAudioRes::FindSource(CItemBase* item) {
  if (!item || !item->itemFileName) return nullptr;
  CAutoLock guard(&lock);
  // In-use resources are searched before idle ones. The source returned stays owned by its
  // resource.
  for (CObjectList<CAudioRes>* list : {&inUse, &idle}) {
    POSITION pos = list->GetHeadPosition();
    while (pos) {
      CAudioRes* res = list->GetNext(pos);
      if (res->path == item->itemFileName) return res->source;
    }
  }
  return nullptr;
}

CMovieVideoRes::CMovieVideoRes(CBaseInst* inst, CMovieMng* mng) : CMovieResPool<CVideoRes>(inst, mng) {
  SetName("CMovieVideoRes");
}

bool CMovieVideoRes::Serves(CItemBase* item) { return item && item->itemFileName && HasVideo(item); }

int32_t CMovieVideoRes::OpenSource(CVideoRes* res) {
  res->source = new CFFMpegSource(m_pBaseInst);
  int32_t r = res->source->Open(res->path.c_str(), FileGetSize(res->path.c_str()), 0, true);
  if (r != qor::kOk) return r;
  // The header gives `frameDuration` in ms.
  res->frameDuration = res->source->GetFrameTime() / 1000;
  res->stream = res->source->GetStream(0, 0);
  // The framing is fixed once per opened file. Every packet of this stream is then tested with the
  // same prefix size.
  res->nalLengthSize = FramingOf(res->stream);
  return qor::kOk;
}

int32_t CMovieVideoRes::RemoveItem(CItemBase* item) { return RemoveItemPaths(item); }

int32_t CMovieVideoRes::CountUsers(const char* path) {
  // Without the pool's lock, as for the audio pool.
  return CountPathUsers(owner, path, [](CItemBase* i) { return i->itemType == kItemVideo && HasVideo(i); });
}

int32_t CMovieVideoRes::ReleaseRes(CVideoRes* res) {
  if (!res) return qor::kErrArg;
  CAutoLock guard(&lock);
  // A resource that is not on the in-use list, for example one already released, is left alone.
  if (inUse.Remove(res)) idle.AddTail(res);
  return qor::kOk;
}

AVFrame* CMovieVideoRes::DecodeFrameAt(CItemBase* item, int64_t t) {
  // The pool lock is held for the whole seek and decode.
  CAutoLock guard(&lock);
  CVideoRes* res = AcquireRes(item);
  if (!res) return nullptr;
  if (!res->decoder) res->OpenDecoder();
  if (!res->decoder) {
    ReleaseRes(res);
    return nullptr;
  }
  const int64_t target = item->MovieToMedia(t);
  // The seek and the flush discard whatever state an earlier user left in the decoder.
  res->source->Seek(target);
  res->decoder->Flush();
  AVFrame* kept = nullptr;
  AVFrame* found = nullptr;
  for (;;) {
    AVPacket* pkt = res->source->ReadPacket(0);
    AVFrame* pic;
    if (pkt) {
      pic = res->decoder->DecodeFrom(pkt, target);
    } else {
      pic = res->decoder->DecodeFrom(nullptr, target);
      if (!pic) break;
      // Near the end the last picture drained stands for the target.
      av_frame_free(&kept);
      // Each drained picture replaces the one kept before, so after draining, `kept` holds the
      // last picture of the file.
      kept = av_frame_clone(pic);
    }
    // Pictures are taken only at or after the target. For example, with a target of 5000, a
    // picture at 4960 is skipped and one at 5000 ends the loop.
    if (pic && pic->pts >= target) {
      found = pic;
      break;
    }
  }
  AVFrame* out = nullptr;
  // A decoder-owned picture is cloned so that it outlives the next decoder call and the release
  // below.
  if (found)
    out = av_frame_clone(found);
  else if (kept)
    out = kept, kept = nullptr;
  av_frame_free(&kept);
  ReleaseRes(res);
  return out;
}

// ---- Texture pool ------------------------------------------------------------------------------

CMovieTex::CMovieTex(CBaseInst* inst) : CBaseObject(inst) { SetName("CMovieTex"); }

CMovieTex::~CMovieTex() {
  ReleaseAll();
  CAutoLock guard(&lock);
  while (qorMovieTex* rec = idle.RemoveHead()) {
    glDeleteTextures(1, &rec->texture);
    delete rec;
  }
}

uint32_t CMovieTex::GetTexture(int32_t width, int32_t height, uint32_t format, int32_t rowLength) {
  CAutoLock guard(&lock);
  // A negative row length is treated as 0, so that lookups and new records compare the same value.
  rowLength = std::max(rowLength, 0);
  POSITION pos = idle.GetHeadPosition();
  while (pos) {
    POSITION at = pos;
    qorMovieTex* rec = idle.GetNext(pos);
    // A texture is reused only when all four attributes match. Any difference allocates another
    // texture.
    if (rec->width == width && rec->height == height && rec->format == format && rec->rowLength == rowLength) {
      idle.RemoveAt(at);
      inUse.AddTail(rec);
      return rec->texture;
    }
  }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  // When GL gives no texture name, 0 is returned and nothing is recorded.
  if (!tex) return 0;
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The row length applies only to this allocation and is reset to 0 afterwards. This leaves
  // default unpacking for later uploads.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, width, height, 0, format, GL_UNSIGNED_BYTE, nullptr);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The new texture is lent at once. It becomes reusable after the next ReleaseAll.
  inUse.AddTail(new qorMovieTex{tex, format, rowLength, width, height});
  return tex;
}

int32_t CMovieTex::ReleaseAll() {
  CAutoLock guard(&lock);
  while (qorMovieTex* rec = inUse.RemoveHead()) idle.AddTail(rec);
  return qor::kOk;
}

int32_t CMovieTex::InUseCount() {
  CAutoLock guard(&lock);
  return inUse.GetCount();
}

int32_t CMovieTex::IdleCount() {
  CAutoLock guard(&lock);
  return idle.GetCount();
}
