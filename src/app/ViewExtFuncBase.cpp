/*
 * Shared machinery of the tool dialogs: a layout loader, a worker thread and a video reader run on
 * that thread. StartWork builds the worker once and points its begin, loop and end callbacks at
 * this object. OnThreadBegin opens the file set by SetMediaPath, subclass code pulls frames with
 * ReadNextFrame, and OnThreadEnd releases the reader. The source, decoder and current frame belong
 * to the worker thread between its begin and its end.
 */
#include "app/ViewExtFuncBase.h"

#include <cstring>

#include "core/BaseLog.h"
#include "core/MediaUrl.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "view/BaseRes.h"
#include "view/ViewInst.h"

using namespace qor;

CViewExtFuncBase::CViewExtFuncBase(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewExtFuncBase");
}

CViewExtFuncBase::~CViewExtFuncBase() {
  StopWork();
  ViewFreeFrame(&picture1);
  ViewFreeFrame(&picture2);
}

int32_t CViewExtFuncBase::LoadJsonFile(const char* path, int32_t) {
  if (!inst || !inst->resources || !path) return kErrFailed;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) {
    QLOG_INFO("It read json file %s error.", path);
    return kErrFailed;
  }
  const char* text = (const char*)data;
  // A UTF-8 byte order mark is skipped so the parser sees the JSON text from its first character.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  CRellJson doc;
  if (doc.Parse(text, size) != 0 || !doc.GetRoot()) {
    QLOG_INFO("It parse json file %s error.", path);
    return kErrFailed;
  }
  CJsonNode* node = doc.GetRoot()->FindNode("viewMain", true);
  if (!node) return kErrFailed;
  return Create(inst->rootView, node);
}

int32_t CViewExtFuncBase::StartWork() {
  // The worker is built once and reused; StopWork deletes it, so the next start builds a fresh
  // one.
  if (!worker) {
    worker = new CThreadWork(nullptr);
    worker->SetThreadName(GetName());
    worker->SetBeginEndCallbacks(ThreadFuncBeginProc, ThreadFuncEndProc);
    worker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
  }
  worker->Start();
  return 0;
}

int32_t CViewExtFuncBase::StopWork() {
  if (!worker) return kErrState;
  workLock.Lock();
  worker->Stop();
  delete worker;
  worker = nullptr;
  workLock.Unlock();
  return 0;
}

int32_t CViewExtFuncBase::OpenDecoder(CFFMpegVideoDec* dec, void* codecContext) {
  return dec->Open(static_cast<AVCodecContext*>(codecContext));
}

int32_t CViewExtFuncBase::OnThreadBegin() {
  // Without a media path the thread starts with no reader, and ReadNextFrame then answers
  // kErrState.
  if (!mediaPath) return 0;
  const int64_t size = FileGetSize(mediaPath);
  if (size <= 0) return kErrFailed;
  source = new CFFMpegSource(nullptr);
  int32_t r = source->Open(mediaPath, size, kSourceVideo, false);
  if (r != 0) return r;
  AVCodecContext* ctx = source->GetCodecContext(kSourceVideo);
  if (!ctx) return kErrFailed;
  decoderAttempts = 1;
  decoder = new CFFMpegVideoDec(nullptr);
  r = OpenDecoder(decoder, ctx);
  if (r != 0) {
    // A fresh decoder gets one more try.
    delete decoder;
    decoderAttempts = 2;
    decoder = new CFFMpegVideoDec(nullptr);
    r = OpenDecoder(decoder, ctx);
    if (r != 0) return r;
  }
  pictureWidth = decoder->GetWidth();
  pictureHeight = decoder->GetHeight();
  mediaDuration = source->GetDuration();
  endOfMedia = false;
  return 0;
}

int32_t CViewExtFuncBase::ReadNextFrame() {
  if (!source || !decoder) return kErrState;
  // 0 means no pending seek; a pending one is applied before reading, and the decoder is flushed
  // so no frame from before the seek comes out.
  if (seekTime != 0) {
    source->Seek(seekTime);
    decoder->Flush();
    seekTime = 0;
  }
  AVPacket* packet = source->ReadPacket(kSourceVideo);
  AVFrame* frame = decoder->Decode(packet);
  // No packet and no frame means both the source and the decoder are drained.
  if (!packet && !frame) {
    endOfMedia = true;
    return (int32_t)0x80000001;
  }
  if (frame) {
    currentFrame = frame;
    return 0;
  }
  return kAgain;
}

int32_t CViewExtFuncBase::OnThreadLoop() {
  TimeSleepUs(1000);
  return 0;
}

int32_t CViewExtFuncBase::OnThreadEnd() {
  delete auxiliary;
  auxiliary = nullptr;
  // The decoder was opened on the source's codec context, so it is released before the source.
  delete decoder;
  decoder = nullptr;
  currentFrame = nullptr;
  delete source;
  source = nullptr;
  return 0;
}

int32_t CViewExtFuncBase::PostClose() {
  if (!inst) return kErrState;
  inst->PostEvent(kEvPresentView, -1, 0, nullptr, -1);
  return inst->PostEvent(kEvClosePopup, 0, 0, this, 0);
}
