/*
 * Builds and serves small YUV420P thumbnails of one video file, kept in a time-ordered list under
 * the thumbnail lock that the board reads through GetThumbnail and CountThumbnails. The worker
 * fills the list. While keyPass is set, it runs key-frame passes: first stepping through the file
 * by workI32, then reading every key frame. After that it decodes only ranges the board asks for
 * through SetRange, from decodeFrom up to decodeTo. Key-frame thumbnails are stored per file as an
 * MJPEG mosaic followed by a table; Open loads that cache, which turns the key-frame passes off,
 * and Close writes it. During a project load, Open may defer to the worker, and the decoder exists
 * only while a pass decodes.
 */
#include "movie/MediaVideo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "media/FFMpegResizeCC.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "media/FFMpegVideoEnc.h"
#include "movie/CanvasSize.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {
constexpr int32_t kNotifyMediaResults = 0x1300000a;
constexpr int32_t kCodecMjpeg = 7;

// Fixed little-endian byte order for the thumbnail cache's table, whatever the host's order.
void PutI64(uint8_t* p, int64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)((uint64_t)v >> (8 * i));
}
int64_t GetI64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= (uint64_t)p[i] << (8 * i);
  return (int64_t)v;
}
void PutI32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)((uint32_t)v >> (8 * i));
}
int32_t GetI32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= (uint32_t)p[i] << (8 * i);
  return (int32_t)v;
}
}  // namespace

// A thumbnail record owns its picture.
CMediaVideoItem::~CMediaVideoItem() { av_frame_free(&picture); }

CMediaVideo::CMediaVideo(CBaseInst* inst) : CMediaBase(inst) { SetName("CMediaVideo"); }

CMediaVideo::~CMediaVideo() { Close(); }

// The cache file of a media path is draftFolder/thumbnail/ followed by the MD5 digest of the path
// and ".jpg", and the folder is made on each call. With no draft folder the path is relative. The
// name depends only on the path, so LoadThumbFile checks the stored file size to reject a changed
// file.
std::string CMediaVideo::ThumbFilePath(const char* mediaPath) {
  std::string dir = m_pBaseInst ? m_pBaseInst->draftFolder : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "thumbnail/";
  DirCreatePath(dir.c_str());
  CMd5Hash md5;
  return dir + md5.Digest(mediaPath) + ".jpg";
}

// Opens the file, reads its picture information, loads any thumbnail cache and sets the step of
// the first key-frame pass; returns kOk only when the duration is positive.
int32_t CMediaVideo::Open(CItemBase* item, bool) {
  if (!item || !item->itemFileName) return qor::kErrArg;
  if (CBaseInst::IsLoading(m_pBaseInst) && item->videoWidth > 0 && item->videoHeight > 0) {
    // The project file carries the picture's information: the worker opens
    // the file once the load has ended.
    if (pendingItem) {
      // Only one item can wait: a second call during the load sleeps 1 ms and returns kAgain
      // without recording its item.
      TimeSleepUs(1000);
      return qor::kAgain;
    }
    SetPath(item->itemFileName);
    fileSize = item->FileSize;
    width = item->videoWidth;
    height = item->videoHeight;
    duration = item->FileDur;
    frameTime = item->frameTime;
    pendingItem = item;
    return qor::kOk;
  }
  const int32_t tick = TimeGetTick();
  ResetInfo();
  int64_t size = item->FileSize;
  if (size <= 0) size = FileGetSizeAppRel(item->itemFileName);
  if (size <= 0) return qor::kErrFailed;
  openTick = tick;
  // The cache is read only into an empty list; a valid cache turns the key-frame passes off.
  if (thumbs.GetCount() == 0) LoadThumbFile(item->itemFileName);
  SetPath(item->itemFileName);
  // A source from an earlier open is closed and replaced.
  if (source) {
    source->Close();
    delete source;
  }
  source = new CFFMpegSource(m_pBaseInst);
  int32_t r = source->Open(path, size, kSourceVideo, true);
  if (r != qor::kOk) {
    delete source;
    source = nullptr;
    return r;
  }
  QLOG_INFO("The open time: %d", TimeGetTick() - tick);
  r = OpenDecoder();
  if (r != qor::kOk) return r;
  fileSize = size;
  width = decoder->GetWidth();
  height = decoder->GetHeight();
  duration = source->GetDuration();
  frameTime = source->GetFrameTime();
  rotation = source->GetRotation();
  // An instance frame time of 1 takes this file's; frame times above 50000 fall back to 40000, so
  // 66666 gives 40000 and 33366 stays.
  if (m_pBaseInst && m_pBaseInst->frameTime == 1) m_pBaseInst->frameTime = frameTime > 50000 ? 40000 : frameTime;
  // A deferred open runs on the pool's worker while the engine thread reads
  // the item (a save, an edit): an item loaded from a project file already
  // carries the rotation, and is written only when the file says otherwise.
  if (item->videoRotate != rotation) item->videoRotate = rotation;
  // While editing, an item without a usable duration (0 or less, or 0x7FFFFFFF and above) takes
  // the file's size, duration, frame time, end point, picture size and sample aspect ratio.
  if (CBaseInst::IsEditing(m_pBaseInst) && (item->FileDur <= 0 || item->FileDur >= 0x7FFFFFFF)) {
    item->FileSize = size;
    item->FileDur = duration;
    item->MediaDur = item->FileDurAtSpeed(duration);
    item->frameTime = frameTime;
    if (item->MediaEnd <= 0 || item->MediaEnd > duration) item->SetMediaEnd(duration);
    item->SetVideoSize(width, height);
    AVCodecContext* ctx = decoder->GetCodecContext();
    if (ctx) item->SetVideoRatio(ctx->sample_aspect_ratio.num, ctx->sample_aspect_ratio.den);
  }
  // The decoder was opened to check the stream and read its picture; the
  // thumbnail passes open their own when they decode. Kept open, its frame
  // threads' contexts (MiB of memory) would stay for as long as the file is
  // listed, through playback and export, while the worker decodes nothing.
  delete decoder;
  decoder = nullptr;
  // The first file opened in an instance with no movie size sets that size.
  if (m_pBaseInst && m_pBaseInst->movieWidth == 0) {
    m_pBaseInst->movieWidth = width;
    m_pBaseInst->movieHeight = height;
  }
  // workI32 is the step of the first key-frame pass. For an item longer than 60000 it is a
  // sixtieth of the duration, but no less than the duration per key frame. It is 0 (every key
  // frame) when the key-frame count is unknown or the cache was loaded. Example: 6000000 long with
  // 120 key frames gives max(100000, 50000) = 100000.
  workI32 = 0;
  if (item->FileDur > 60000 && item->FileDur < 0x7FFFFFFF) {
    int64_t step = item->FileDur / 60;
    int32_t k = source->GetKeyFrameCount();
    if (k > 0)
      step = std::max(step, duration / k);
    else
      step = 0;
    workI32 = (int32_t)step;
  }
  if (fileLoaded) workI32 = 0;
  // The waiting item is done; passTick starts the timing that the pass logs print.
  pendingItem = nullptr;
  passTick = TimeGetTick();
  return duration > 0 ? qor::kOk : qor::kErrFailed;
}

// Opens a decoder on the source's video stream, trying a fresh decoder once more when the first
// open fails; a decoder already open is kept as it is.
int32_t CMediaVideo::OpenDecoder() {
  if (!source) return qor::kErrState;
  if (decoder) return qor::kOk;
  AVCodecContext* ctx = source->GetCodecContext(AVMEDIA_TYPE_VIDEO);
  if (!ctx) return qor::kErrFailed;
  decoder = new CFFMpegVideoDec(m_pBaseInst);
  int32_t r = decoder->Open(ctx);
  if (r != qor::kOk) {
    delete decoder;
    decoder = new CFFMpegVideoDec(m_pBaseInst);
    r = decoder->Open(ctx);
    if (r != qor::kOk) {
      delete decoder;
      decoder = nullptr;
      return r;
    }
  }
  AVCodecContext* own = decoder->GetCodecContext();
  // Thumbnail decoding skips the loop filter; during key-frame passes, frames that no other frame
  // refers to are skipped too.
  if (own) {
    own->skip_loop_filter = AVDISCARD_ALL;
    if (keyPass.load()) own->skip_frame = AVDISCARD_NONREF;
  }
  return qor::kOk;
}

// The worker stops before the decoder, source and scaler it uses are deleted. Thumbnails are
// cleared while the source and path still exist, because clearing first writes the cache and
// SaveThumbFile needs both.
int32_t CMediaVideo::Close() {
  StopWorker();
  ClearThumbnails();
  delete decoder;
  decoder = nullptr;
  if (source) source->Close();
  delete source;
  source = nullptr;
  delete scaler;
  scaler = nullptr;
  return CMediaBase::Close();
}

// The result is the last thumbnail at or before time, or the first one when time comes before them
// all. With thumbnails at 0, 2000 and 4000, a time of 3000 gives 2000 and -5 gives 0.
AVFrame* CMediaVideo::GetThumbnail(int64_t time, int32_t) {
  CAutoLock lock(&thumbLock);
  CMediaVideoItem* best = nullptr;
  POSITION pos = thumbs.GetHeadPosition();
  while (pos) {
    CMediaVideoItem* t = thumbs.GetNext(pos);
    if (t->time > time) break;
    best = t;
  }
  if (!best) best = thumbs.GetCount() ? thumbs.GetHead() : nullptr;
  if (!best || !best->picture) return nullptr;
  return av_frame_clone(best->picture);
}

int32_t CMediaVideo::CountThumbnails(CItemBase*, int64_t from, int64_t to) {
  // While keyPass is set the count is reported as 0x7FFFFFFF, so the pool's strip asks for no
  // range during the key-frame passes.
  if (keyPass.load()) return 0x7FFFFFFF;
  CAutoLock lock(&thumbLock);
  int32_t n = 0;
  POSITION pos = thumbs.GetHeadPosition();
  while (pos) {
    CMediaVideoItem* t = thumbs.GetNext(pos);
    if (t->time >= from && t->time <= to) n++;
  }
  return n;
}

int32_t CMediaVideo::ThumbnailCount() {
  CAutoLock lock(&thumbLock);
  return thumbs.GetCount();
}

void CMediaVideo::ThumbnailTimes(std::vector<int64_t>* times) {
  CAutoLock lock(&thumbLock);
  times->clear();
  POSITION pos = thumbs.GetHeadPosition();
  while (pos) times->push_back(thumbs.GetNext(pos)->time);
}

// Refuses with kErrState a range equal to the one wanted now or to the last one set. The last one
// stays recorded after a pass clears the wanted range, so redrawing the same strip does not start
// the pass again. DecodeStep takes decodeFrom as its seek point, and decodeTo ends the pass.
int32_t CMediaVideo::SetRange(CItemBase*, int64_t from, int64_t to) {
  CAutoLock lock(&thumbLock);
  if ((from == wantFrom && to == wantTo) || (from == prevFrom && to == prevTo)) return qor::kErrState;
  wantFrom = prevFrom = decodeFrom = from;
  wantTo = prevTo = decodeTo = to;
  return qor::kOk;
}

int32_t CMediaVideo::IdleStep() { return qor::kAgain; }

int32_t CMediaVideo::OnThreadLoop() {
  if (!HasCanvasSize(m_pBaseInst)) {
    TimeSleepUs(2000);
    return qor::kAgain;
  }
  // The priority is set once, from the worker thread itself.
  if (!prioritySet) {
    prioritySet = true;
    ThreadSetPriority(ThreadGetCurrent(), 4);
  }
  // Idle while not editing or with no item listed.
  if (!CBaseInst::IsEditing(m_pBaseInst) || ItemCount() == 0) {
    TimeSleepUs(2000);
    return qor::kAgain;
  }
  if (!source && pendingItem) {
    // Opened under the item lock with an item the source still lists: a
    // reload may have made it forget (and the timeline delete) the one it
    // was given.
    CAutoLock lock(&itemLock);
    CItemBase* item = HasListedItem(pendingItem) ? pendingItem : LastItem();
    if (item) Open(item, false);
  }
  // Decoding runs only until every frame has a thumbnail, and only while keyPass is set or a
  // requested range is open.
  if (!complete.load()) {
    bool range;
    {
      CAutoLock lock(&thumbLock);
      range = decodeFrom != INT64_MAX || decodeTo != INT64_MAX;
    }
    if (source && (keyPass.load() || range) && DecodeStep() == qor::kOk) return qor::kOk;
  }
  // When idle, or after a step other than kOk (a pass end included), the decoder is freed so it
  // holds no memory between passes; the next step opens a new one.
  TimeSleepUs(1000);
  delete decoder;
  decoder = nullptr;
  return qor::kOk;
}

// One step of a pass: reads a packet, decodes at most one frame and stores its thumbnail. It
// returns kOk while the pass goes on and kErrFailed at its end. It returns kAgain when the decoder
// cannot open, or during a load for a range pass.
int32_t CMediaVideo::DecodeStep() {
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  const bool keys = keyPass.load() != 0;
  // The stepped pass reads the key frame at keyPos and moves keyPos on by the step; the full pass
  // reads with -1.
  if (keys) {
    if (workI32 > 0) {
      packet = source->ReadKeyFrame(keyPos);
      keyPos += workI32;
    } else {
      packet = source->ReadKeyFrame(-1);
    }
  } else {
    if (CBaseInst::IsLoading(m_pBaseInst)) return qor::kAgain;
    int64_t start;
    {
      CAutoLock lock(&thumbLock);
      start = decodeFrom;
      decodeFrom = INT64_MAX;
    }
    if (OpenDecoder() != qor::kOk) return qor::kAgain;
    // A new start seeks and flushes; otherwise a frame the decoder still holds is taken before
    // another packet is read.
    if (start != INT64_MAX) {
      passTick = TimeGetTick();
      source->Seek(start);
      decoder->Flush();
    } else {
      frame = decoder->ReceiveFrame(0);
    }
    if (!frame) packet = source->ReadPacket(AVMEDIA_TYPE_VIDEO);
  }
  // Key-frame passes open their decoder here, after a pass end or an idle step has freed it.
  if (!decoder && OpenDecoder() != qor::kOk) return qor::kAgain;
  if (!frame) {
    // A packet feeds the decoder; with no packet left the decoder is drained, and a drain that
    // yields nothing ends the pass.
    if (packet)
      frame = decoder->Decode(packet);
    else {
      frame = decoder->Decode(nullptr);
      if (!frame) {
        // The pass has reached its end.
        if (keys) {
          // The stepped pass ends by setting the step to 0, so the next pass reads every key
          // frame. The full pass ends the key-frame passes and frees the decoder, so its skipping
          // of non-reference frames stops with it.
          if (workI32 > 0) {
            workI32 = 0;
            QLOG_INFO("It decode key00 video finished! Used: % 8d", TimeGetTick() - passTick);
          } else {
            QLOG_INFO("It decode key01 video finished! Used: % 8d", TimeGetTick() - passTick);
            keyPass.store(0);
            delete decoder;
            decoder = nullptr;
          }
          if (ThumbnailCount() > 0)
            CBaseInst::Notify(m_pBaseInst, kNotifyMediaResults, keyPass.load(), 0, LastItem(), 0);
          // Both key-frame cases rewind to the start for whatever reads next.
          source->Seek(0);
          if (decoder) decoder->Flush();
        } else {
          QLOG_INFO("It get thumb video finished! Used: % 8d.  %lld - %lld", TimeGetTick() - passTick,
                    (long long)wantFrom, (long long)wantTo);
          // complete is set once the thumbnails reach the stream's frame count, which stops all
          // further decoding. An open range is then cleared and announced once.
          int32_t frames = source->GetFrameCount();
          if (frames > 0 && ThumbnailCount() >= frames) complete.store(1);
          bool notify = false;
          {
            CAutoLock lock(&thumbLock);
            if (decodeTo != INT64_MAX) {
              wantFrom = wantTo = decodeFrom = decodeTo = INT64_MAX;
              notify = true;
            }
          }
          if (notify) CBaseInst::Notify(m_pBaseInst, kNotifyMediaResults, keyPass.load(), 0, nullptr, 0);
        }
        return qor::kErrFailed;
      }
    }
  }
  if (!frame) return qor::kOk;
  bool reached = false;
  {
    CAutoLock lock(&thumbLock);
    // A range pass ends at the first frame at or past decodeTo; that frame is still stored.
    if (!keys && decodeTo != INT64_MAX && frame->pts >= decodeTo) {
      wantFrom = wantTo = decodeFrom = decodeTo = INT64_MAX;
      reached = true;
    }
  }
  if (reached) CBaseInst::Notify(m_pBaseInst, kNotifyMediaResults, keyPass.load(), 0, nullptr, 0);
  AddThumbnail(frame);
  return qor::kOk;
}

// Scales the frame to the instance's thumbnail size outside the lock, then inserts it in time
// order; a thumbnail already at that time is dropped. Key-frame passes mark theirs, and only
// marked thumbnails go into the cache.
int32_t CMediaVideo::AddThumbnail(AVFrame* frame) {
  if (!frame || !m_pBaseInst) return qor::kErrArg;
  auto* rec = new CMediaVideoItem;
  rec->time = frame->pts;
  rec->end = duration;
  rec->picture = FrameCreate(m_pBaseInst->thumbWidth, m_pBaseInst->thumbHeight, AV_PIX_FMT_YUV420P, 32);
  if (!rec->picture) {
    delete rec;
    return qor::kErrBuffer;
  }
  rec->picture->pts = frame->pts;
  rec->picture->key_frame = keyPass.load() ? 1 : 0;
  if (!scaler) scaler = new CFFMpegResizeCC(m_pBaseInst);
  scaler->Convert(frame, rec->picture);
  CAutoLock lock(&thumbLock);
  POSITION pos = thumbs.GetHeadPosition();
  POSITION after = nullptr;
  while (pos) {
    POSITION at = pos;
    CMediaVideoItem* t = thumbs.GetNext(pos);
    if (t->time == rec->time) {
      delete rec;
      return qor::kOk;
    }
    if (t->time > rec->time) break;
    after = at;
  }
  // The end fields chain each thumbnail to the next one's time and the last to the duration:
  // inserting 2000 between 0 and 4000 sets the end of 0 to 2000 and its own end to 4000.
  POSITION mine = after ? thumbs.InsertAfter(after, rec) : thumbs.AddHead(rec);
  POSITION next = thumbs.NextPosition(mine);
  if (next) rec->end = thumbs.GetAt(next)->time;
  if (after) thumbs.GetAt(after)->end = rec->time;
  return qor::kOk;
}

// The cache is written before the pictures are freed.
int32_t CMediaVideo::ClearThumbnails() {
  CAutoLock lock(&thumbLock);
  SaveThumbFile(true);
  while (CMediaVideoItem* t = thumbs.RemoveHead()) delete t;
  return qor::kOk;
}

// Copies a YUV420P tile into the mosaic at luma pixel (x, y); the chroma planes take half the
// position, rows and width.
int32_t CMediaVideo::PasteTile(AVFrame* mosaic, AVFrame* tile, int32_t x, int32_t y) {
  for (int32_t r = 0; r < tile->height; r++)
    std::memcpy(mosaic->data[0] + (size_t)(y + r) * mosaic->linesize[0] + x,
                tile->data[0] + (size_t)r * tile->linesize[0], (size_t)tile->width);
  for (int32_t p = 1; p < 3; p++)
    for (int32_t r = 0; r < tile->height / 2; r++)
      std::memcpy(mosaic->data[p] + (size_t)(y / 2 + r) * mosaic->linesize[p] + x / 2,
                  tile->data[p] + (size_t)r * tile->linesize[p], (size_t)tile->width / 2);
  return qor::kOk;
}

// The reverse of PasteTile: the tile at (x, y) is read back out of the mosaic.
int32_t CMediaVideo::CutTile(AVFrame* mosaic, AVFrame* tile, int32_t x, int32_t y) {
  for (int32_t r = 0; r < tile->height; r++)
    std::memcpy(tile->data[0] + (size_t)r * tile->linesize[0],
                mosaic->data[0] + (size_t)(y + r) * mosaic->linesize[0] + x, (size_t)tile->width);
  for (int32_t p = 1; p < 3; p++)
    for (int32_t r = 0; r < tile->height / 2; r++)
      std::memcpy(tile->data[p] + (size_t)r * tile->linesize[p],
                  mosaic->data[p] + (size_t)(y / 2 + r) * mosaic->linesize[p] + x / 2, (size_t)tile->width / 2);
  return qor::kOk;
}

// Writes the marked thumbnails as one MJPEG mosaic followed by a table. With check set, a cache
// this source loaded is not rewritten. Returns kErrFailed when no thumbnail is marked.
int32_t CMediaVideo::SaveThumbFile(bool check) {
  if (!source || !path || !m_pBaseInst) return qor::kErrState;
  std::string name = ThumbFilePath(path);
  // A file this source loaded is valid as it is.
  if (check && fileLoaded) return qor::kOk;
  CAutoLock lock(&thumbLock);
  std::vector<CMediaVideoItem*> marked;
  POSITION pos = thumbs.GetHeadPosition();
  while (pos) {
    CMediaVideoItem* t = thumbs.GetNext(pos);
    if (t->picture && t->picture->key_frame) marked.push_back(t);
  }
  const int32_t n = (int32_t)marked.size();
  if (n == 0) return qor::kErrFailed;
  const int32_t tw = m_pBaseInst->thumbWidth, th = m_pBaseInst->thumbHeight;
  // The mosaic has floor(sqrt(n)) + 1 columns and n / columns + 1 rows, so 10 tiles give 4 columns
  // and 3 rows, 12 cells. LoadThumbFile derives the same shape and rejects any other.
  const int32_t cols = (int32_t)std::floor(std::sqrt((double)n)) + 1;
  const int32_t rows = n / cols + 1;
  AVFrame* mosaic = FrameCreate(tw * cols, th * rows, AV_PIX_FMT_YUV420P, 32);
  if (!mosaic) return qor::kErrBuffer;
  // Unused cells stay black: luma 16, chroma 128.
  for (int32_t p = 0; p < 3; p++)
    std::memset(mosaic->data[p], p ? 128 : 16,
                (size_t)mosaic->linesize[p] * (p ? (mosaic->height + 1) / 2 : mosaic->height));
  // Table layout: 16 bytes for each tile, its time and then its end, which is the next saved
  // tile's time or, for the last tile, its own end. Then come 16 bytes holding the file size and
  // the count twice.
  std::vector<uint8_t> table((size_t)n * 16 + 16);
  int32_t x = 0, y = 0;
  for (int32_t i = 0; i < n; i++) {
    CMediaVideoItem* t = marked[i];
    // A tile of another size is left out of the picture but keeps its cell and its table entry, so
    // cells and entries stay in step.
    if (t->picture->width == tw && t->picture->height == th) PasteTile(mosaic, t->picture, x, y);
    int64_t end = i + 1 < n ? marked[i + 1]->time : t->end;
    PutI64(&table[(size_t)i * 16], t->time);
    PutI64(&table[(size_t)i * 16 + 8], end);
    x += tw;
    // Tiles fill rows left to right, each row holding exactly cols tiles.
    if (x + tw > mosaic->width) {
      x = 0;
      y += th;
    }
  }
  PutI64(&table[(size_t)n * 16], fileSize);
  PutI32(&table[(size_t)n * 16 + 8], n);
  PutI32(&table[(size_t)n * 16 + 12], n);
  CFFMpegVideoEnc enc(m_pBaseInst);
  AVPacket* packet = nullptr;
  // The file is the encoded image with the table appended after it.
  if (enc.EncodeImage(mosaic, kCodecMjpeg, &packet) == qor::kOk && packet) {
    if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
      std::fwrite(packet->data, 1, (size_t)packet->size, f);
      std::fwrite(table.data(), 1, table.size(), f);
      std::fclose(f);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&mosaic);
  return qor::kOk;
}

// Reads a cache written by SaveThumbFile in this order: trailer, table, then the mosaic image. It
// cuts the tiles back out in the same order they were pasted.
int32_t CMediaVideo::LoadThumbFile(const char* mediaPath) {
  if (!mediaPath || !m_pBaseInst) return qor::kErrArg;
  std::string name = ThumbFilePath(mediaPath);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return qor::kErrFailed;
  std::fseek(f, 0, SEEK_END);
  const int64_t length = std::ftell(f);
  uint8_t trailer[16];
  if (length < 16 || std::fseek(f, (long)(length - 16), SEEK_SET) != 0 || std::fread(trailer, 1, 16, f) != 16) {
    std::fclose(f);
    return qor::kErrFailed;
  }
  const int64_t size = GetI64(trailer);
  const int32_t n = GetI32(trailer + 8);
  // The counts are checked against the file's own length so that a cut or
  // foreign file never makes the table or the tiles read outside it.
  if (n <= 0 || n != GetI32(trailer + 12) || (int64_t)n * 16 + 16 >= length || size != FileGetSizeAppRel(mediaPath)) {
    std::fclose(f);
    return qor::kErrFailed;
  }
  std::vector<uint8_t> table((size_t)n * 16);
  if (std::fseek(f, (long)(length - 16 - (int64_t)n * 16), SEEK_SET) != 0 ||
      std::fread(table.data(), 1, table.size(), f) != table.size()) {
    std::fclose(f);
    return qor::kErrFailed;
  }
  std::fclose(f);
  // The expected shape is derived as in SaveThumbFile, from n and the current thumbnail size.
  const int32_t tw = m_pBaseInst->thumbWidth, th = m_pBaseInst->thumbHeight;
  const int32_t cols = (int32_t)std::floor(std::sqrt((double)n)) + 1;
  const int32_t rows = n / cols + 1;
  CFFMpegVideoDec dec(m_pBaseInst);
  AVFrame* mosaic = dec.DecodeImageFile(name.c_str(), kCodecMjpeg, AV_PIX_FMT_YUV420P, 0, 0);
  // A mosaic of another size belongs to another thumbnail size (or is not
  // ours): the key-frame passes run instead.
  if (!mosaic || mosaic->format != AV_PIX_FMT_YUV420P || mosaic->width != tw * cols || mosaic->height != th * rows) {
    av_frame_free(&mosaic);
    return qor::kErrFailed;
  }
  {
    CAutoLock lock(&thumbLock);
    int32_t x = 0, y = 0;
    for (int32_t i = 0; i < n; i++) {
      auto* rec = new CMediaVideoItem;
      rec->time = GetI64(&table[(size_t)i * 16]);
      rec->end = GetI64(&table[(size_t)i * 16 + 8]);
      rec->picture = FrameCreate(tw, th, AV_PIX_FMT_YUV420P, 32);
      // A failed allocation stops the load and keeps the tiles cut so far.
      if (!rec->picture) {
        delete rec;
        break;
      }
      rec->picture->pts = rec->time;
      rec->picture->key_frame = 1;
      thumbs.AddTail(rec);
      CutTile(mosaic, rec->picture, x, y);
      x += tw;
      if (x + tw > mosaic->width) {
        x = 0;
        y += th;
      }
    }
    // A loaded cache replaces the key-frame passes: the step and keyPass are cleared, and any
    // wanted range is dropped. fileLoaded keeps SaveThumbFile from rewriting the cache and makes
    // Open leave the step at 0.
    workI32 = 0;
    keyPass.store(0);
    fileLoaded = true;
    wantFrom = wantTo = decodeFrom = decodeTo = INT64_MAX;
  }
  av_frame_free(&mosaic);
  // The notice names the last listed item.
  CBaseInst::Notify(m_pBaseInst, kNotifyMediaResults, 0, 0, LastItem(), 0);
  return qor::kOk;
}
