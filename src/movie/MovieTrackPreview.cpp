/*
 * Owns the single preview item, which is kept apart from the timeline's tracks, and drives it for
 * audio mixing, seeking and drawing. CreatePreviewItem builds, opens and places a new item and
 * only then publishes it as previewItem. RemoveItem and TakeOffTrack withdraw it, and ReadAudio
 * and DrawPreview use it while the block or frame time lies inside its span. Every swap of
 * previewItem takes the timeline's mixing lock and then the preview lock, in that order. ReadAudio
 * reads the pointer under the mixing lock alone.
 */
#include "movie/MovieTrackPreview.h"

#include <cstring>

#include "core/BaseInst.h"
#include "core/Result.h"
#include "item/ItemAudio.h"
#include "item/ItemBase.h"
#include "item/ItemSwitchPreview.h"
#include "movie/ItemVideoPreview.h"
#include "movie/MovieMng.h"
#include "movie/CanvasSize.h"

namespace {

// Sizes set by the first preview when the engine has none yet.
constexpr int32_t kPreviewWidth = 1280;
constexpr int32_t kPreviewHeight = 720;
constexpr int32_t kMovieWidth = 1920;
constexpr int32_t kMovieHeight = 1080;

}  // namespace

// The track registers under kPreviewId rather than an ordinary track id.
CMovieTrackPreview::CMovieTrackPreview(CBaseInst* inst) : CMovieTrack(inst, kPreviewId) {
  SetName("CMovieTrackPreview");
}

CMovieTrackPreview::~CMovieTrackPreview() {
  // The item goes before the base track releases the modules it borrowed.
  CAutoLock guard(&previewLock);
  // The preview lock is held so that no draw or seek on the engine thread sees the item while it
  // is being deleted.
  DropPreviewItem();
}

CMutexLock* CMovieTrackPreview::MixLock() {
  // Null when there is no engine or no timeline manager, so callers then lock only the preview
  // lock.
  CMovieMng* mng = m_pBaseInst ? m_pBaseInst->movieMng : nullptr;
  return mng ? &mng->mixLock : nullptr;
}

void CMovieTrackPreview::DropPreviewItem() {
  CItemBase* item = previewItem;
  if (!item) return;
  // The decoder is stopped while previewItem still points at the item, because StopDecoding finds
  // the video item through that pointer.
  StopDecoding();
  ForgetSwitchHolder(item);
  previewItem = nullptr;
  delete item;
}

CItemBase* CMovieTrackPreview::GetPreviewItem() {
  CAutoLock guard(&previewLock);
  return previewItem;
}

int32_t CMovieTrackPreview::GetPreviewItemType() {
  CAutoLock guard(&previewLock);
  return previewItem ? previewItem->itemType : 0;
}

CItemBase* CMovieTrackPreview::CreatePreviewItem(const char* path, int32_t type, int64_t time) {
  CBaseInst* c = m_pBaseInst;
  if (c) {
    // The default canvas is applied only when either dimension is below 1; a size the engine
    // already has is kept.
    if (c->canvasWidth < 1 || c->canvasHeight < 1) {
      StoreCanvasWidth(c, kPreviewWidth);
      StoreCanvasHeight(c, kPreviewHeight);
    }
    if (c->movieWidth < 1 || c->movieHeight < 1) {
      c->movieWidth = kMovieWidth;
      c->movieHeight = kMovieHeight;
    }
  }
  {
    // The old item goes first; no block is being mixed through it.
    CAutoLock mix(MixLock());
    CAutoLock guard(&previewLock);
    DropPreviewItem();
  }
  CMovieMng* mng = c ? c->movieMng : nullptr;
  CItemBase* item = nullptr;
  // Video and transition items get preview-specific classes, and every other type is made by the
  // timeline manager, so without one they yield null.
  if (type == kVideo)
    item = new CItemVideoPreview(this, c);
  else if (type == kTransition)
    item = new CItemSwitchPreview(this, c);
  else if (mng)
    item = mng->CreateItem(this, type);
  if (!item) return nullptr;
  // The item is bound and opened outside both locks, so a slow open never blocks mixing.
  BindItem(item);
  // Opened and placed before the mixing can see it.
  const bool opened = item->Open(path, 0) == qor::kOk;
  if (opened) {
    // Preset in and out points replace the media span only when they are positive; zero or
    // negative presets leave what Open set.
    if (mng && mng->presetIn > 0) item->MediaPos = mng->presetIn;
    if (mng && mng->presetOut > 0) item->MediaEnd = mng->presetOut;
    item->SetMoviePos(time);
  }
  {
    CAutoLock mix(MixLock());
    CAutoLock guard(&previewLock);
    // The item is published even when its open failed, so it still replaces the old one and is
    // what RemoveItem must later be given.
    previewItem = item;
  }
  if (!opened) return nullptr;
  // The seek runs after publishing because Seek acts on previewItem, not on the local pointer.
  Seek(time);
  return item;
}

int32_t CMovieTrackPreview::RemoveItem(CItemBase* item) {
  {
    CAutoLock mix(MixLock());
    CAutoLock guard(&previewLock);
    // Only the current preview item can be removed; a null pointer or any other item changes
    // nothing.
    if (!item || item != previewItem) return qor::kErrState;
    DropPreviewItem();
  }
  CMovieMng* mng = m_pBaseInst ? m_pBaseInst->movieMng : nullptr;
  // When the timeline has no tracks left, the movie size is reset to 0 x 0, so the next
  // CreatePreviewItem fills in its defaults again.
  if (m_pBaseInst && mng && mng->GetTrackCount() == 0) {
    m_pBaseInst->movieWidth = 0;
    m_pBaseInst->movieHeight = 0;
  }
  return qor::kOk;
}

void CMovieTrackPreview::TakeOffTrack(CItemBase* item) {
  CAutoLock mix(MixLock());
  CAutoLock guard(&previewLock);
  if (!item || item != previewItem) return;
  StopDecoding();
  ForgetSwitchHolder(item);
  // The item's back-pointer is cleared only if it still points at this track, and the item itself
  // is not deleted: its new owner keeps it.
  if (item->trackServices == this) item->trackServices = nullptr;
  previewItem = nullptr;
}

int32_t CMovieTrackPreview::ReadAudio(qorMixBlock* block) {
  if (!block) return qor::kErrArg;
  // Called under the timeline's mixing lock: the item stays while it mixes.
  CItemBase* item = previewItem;
  if (!item) return qor::kOk;
  const int64_t start = item->GetMoviePos();
  // The span is inclusive at both ends; for example, with start 1000 and end 5000, a block at 5000
  // is mixed and one at 6000 is not.
  if (start <= block->time && block->time <= item->GetMovieEnd()) {
    item->FillAudio(block);
    return qor::kOk;
  }
  // Only audio items report a block outside their span; the argument is the offset from the item
  // start, such as 5000 in the example above.
  if (item->itemType == kAudio) CBaseInst::Notify(m_pBaseInst, kNotifyOutside, 0, block->time - start, this, 0);
  return qor::kOk;
}

void CMovieTrackPreview::Seek(int64_t time) {
  CAutoLock guard(&previewLock);
  // Items other than video previews ignore seeks.
  if (auto* video = dynamic_cast<CItemVideoPreview*>(previewItem)) video->Seek(time);
}

void CMovieTrackPreview::StopDecoding() {
  CAutoLock guard(&previewLock);
  if (auto* video = dynamic_cast<CItemVideoPreview*>(previewItem)) video->ClearSeek();
}

int32_t CMovieTrackPreview::SetFlag(int32_t code, int32_t value) {
  (void)code;
  (void)value;
  // Neither flag call reads its arguments, and *out is never written.
  return qor::kErrFailed;
}

int32_t CMovieTrackPreview::GetFlag(int32_t code, int32_t* out) {
  (void)code;
  (void)out;
  return qor::kErrFailed;
}

int32_t CMovieTrackPreview::DrawPreview(qorRenderFrame* request, CMovieRndTarget* renderer) {
  if (!request) return qor::kErrArg;
  CAutoLock guard(&previewLock);
  CItemBase* item = previewItem;
  if (!item) return qor::kOk;
  const int64_t t = request->time;
  const int64_t start = item->GetMoviePos();
  // A frame outside the item's span draws nothing; for example, t 500 with start 1000 notifies the
  // host with -500 and returns 0.
  if (t < start || t > item->GetMovieEnd()) {
    CBaseInst::Notify(m_pBaseInst, kNotifyOutside, 0, t - start, this, 0);
    return qor::kOk;
  }
  qorRenderFrame& frame = previewFrame;
  // The member frame is reset on every call so that no texture or rectangle from the previous draw
  // carries over.
  frame = qorRenderFrame();
  frame.time = t;
  frame.exportTimeUs = request->exportTimeUs;
  item->PrepareFrame(t);
  frame.srcRect = item->rectVideo;
  frame.dstRect = item->rectMovie;
  std::memcpy(frame.viewport, request->viewport, sizeof(frame.viewport));
  // Items without their own picture, and every transition, draw over the composed picture. They
  // take the renderer's previous texture as input, the request's size as frame size and the movie
  // rectangle as both source and destination.
  if (!item->ownPicture || item->itemType == kTransition) {
    // Items that work on the whole picture take the composed picture in.
    if (renderer) {
      renderer->PrepareTarget(0, 0, false);
      frame.inTexture = renderer->GetPreviousTexture();
    }
    frame.pixKind = QOR_FRAME_KIND_COMPOSED;
    frame.width = request->width;
    frame.height = request->height;
    frame.srcRect = item->rectMovie;
  } else {
    // Items with their own picture use their decoded video size and keep rectVideo as the source.
    frame.width = item->videoWidth;
    frame.height = item->videoHeight;
  }
  if (renderer) {
    frame.targetTexture = renderer->GetTargetTexture();
    frame.targetFbo = renderer->GetTargetFramebuffer();
  }
  frame.prepMode = request->prepMode;
  const int32_t r = item->Draw(&frame);
  // The drawn notification is sent whatever Draw returned.
  CBaseInst::Notify(m_pBaseInst, kNotifyDrawn, 0, t - start, this, 0);
  return r;
}
