/*
 * Makes a reversed copy of a video clip on a worker thread. OpenSource opens the clip. The loop
 * pass then copies every video packet into a .vdo spool file, indexed by time, offset and key
 * flag, and decodes the sound into two planar float files, one per channel. EncodeReversed decodes
 * the groups of pictures last to first, mirrors their times and sends them to an H.264 encoder
 * whose packets come back to OnPacket, which opens the muxer and AAC encoder on the first one and
 * writes the sound, read backwards, ahead of each video packet. OnThreadEnd moves the finished
 * file into place and sets the ready flag that Finish, on the engine thread, uses to switch the
 * clip.
 */
#include "engine/EngnUpend.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/BaseInst.h"
#include "core/BaseLog.h"
#include "core/ItemParam.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/EngnEditor.h"
#include "item/ItemBase.h"
#include "item/ItemVideoFunc.h"
#include "media/BaseSource.h"
#include "media/FFMpegAudioDec.h"
#include "media/FFMpegAudioEnc.h"
#include "media/FFMpegMuxer.h"
#include "media/FFMpegResample.h"
#include "media/FFMpegSource.h"
#include "media/FFMpegVideoDec.h"
#include "media/FFMpegVideoEncHwd.h"
#include "media/FFMpegVideoEncSoft.h"
#include "movie/MovieTrack.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {

constexpr int32_t kCodecH264 = 27;
constexpr int32_t kCodecAac = 86018;
constexpr int32_t kItemVideo = 1;
constexpr int32_t kSoundBlock = 1024;  // samples per channel of one reversed block
// One block of one channel: 1024 float samples, 4096 bytes.
constexpr int32_t kSoundBlockBytes = kSoundBlock * 4;
// Capacity of the frame the resampler fills while spooling.
constexpr int32_t kSpoolSamples = 8192;

int64_t FileLength(std::FILE* f) {
  // Leaves the file at its end; answers 0 for no file, a failed seek or a length that is not above
  // 0.
  if (!f || std::fseek(f, 0, SEEK_END) != 0) return 0;
  long n = std::ftell(f);
  return n > 0 ? n : 0;
}

bool ReadAt(std::FILE* f, int64_t pos, void* buffer, size_t bytes) {
  // True only when all `bytes` were read; the position is cast to long for fseek.
  return f && std::fseek(f, (long)pos, SEEK_SET) == 0 && std::fread(buffer, 1, bytes, f) == bytes;
}

void CloseFile(std::FILE** f) {
  if (*f) std::fclose(*f);
  *f = nullptr;
}

}  // namespace

CEngnUpend::CEngnUpend(CBaseInst* inst) : CBaseObject(inst) { SetName("CEngnUpend"); }

CEngnUpend::~CEngnUpend() {
  if (m_pWorker) {
    m_pWorker->Stop();
    delete m_pWorker;
    m_pWorker = nullptr;
  }
  Reset();
}

bool CEngnUpend::IsBusy() const { return m_pWorker && m_pWorker->HasThread(); }

// Checked in the spooling and encoding loops: a stop request, or no worker, makes them give up
// with kErrState.
bool CEngnUpend::Stopping() const { return !m_pWorker || m_pWorker->GetState() != CThreadWork::kStateRun; }

int32_t CEngnUpend::Start(CItemBase* item) {
  auto* video = dynamic_cast<CItemVideoFunc*>(item);
  // Only items of the video type that are a CItemVideoFunc and have a file name can be reversed.
  if (!item || item->itemType != kItemVideo || !video || !item->itemFileName) return qor::kErrArg;
  // One reversal at a time: a second one would take the clip and the output
  // from under the running worker.
  if (IsBusy()) return qor::kErrState;
  // A worker whose thread has ended is deleted before the new one, and Reset drops what it left.
  if (m_pWorker) {
    m_pWorker->Stop();
    delete m_pWorker;
    m_pWorker = nullptr;
  }
  Reset();
  m_pItem = item;
  m_mediaPath = item->itemFileName;
  m_output = video->ReversedCopyPath();
  m_pWorker = new CThreadWork(m_pBaseInst);
  m_pWorker->SetThreadName(GetName());
  // OnThreadBegin opens the source, OnThreadLoop does all the work in one pass and asks to stop,
  // and OnThreadEnd keeps or discards the result.
  m_pWorker->SetBeginEndCallbacks(ThreadFuncBeginProc, ThreadFuncEndProc);
  m_pWorker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
  m_pWorker->Start();
  return qor::kOk;
}

int32_t CEngnUpend::Stop() {
  if (m_pWorker) {
    m_pWorker->Stop();
    delete m_pWorker;
    m_pWorker = nullptr;
  }
  // A copy finished meanwhile stays on disk for a later request, but the
  // clip is not switched.
  m_bReady = false;
  return qor::kOk;
}

bool CEngnUpend::Finish(CEngnEditor* engine) {
  // The worker stores the ready flag last, after the copy is closed and the
  // item and path are set: a copy is ready even while the worker's thread
  // is still winding down (it reports the copy from there).
  if (!m_bReady.load()) return false;
  // The flag and the item are taken once, so a second call after a switch answers false.
  m_bReady = false;
  CItemBase* item = m_pReadyItem;
  m_pReadyItem = nullptr;
  // The item must still be in the engine's movie; otherwise the copy stays at its name, where a
  // later request for the same output takes it as finished.
  if (!engine || !item || engine->CheckMovieItem(item) != qor::kOk) {
    QLOG_INFO("The reversed clip is gone; %s is kept unused.", m_readyPath.c_str());
    return false;
  }
  if (item->track) item->track->InvalidateFrames(item, 0, 0);
  item->SetParam(QOR_PARAM_UPEND, 1, 0, const_cast<char*>(m_readyPath.c_str()));
  // 100 is sent only here, once the clip uses its copy; the worker's progress stops at 99.
  CBaseInst::Notify(m_pBaseInst, kNotifyProgress, 100, 0, item, 0);
  return true;
}

void CEngnUpend::ReleaseEncoders() {
  // Cleared before the delete: packets the encoder still hands over on its
  // way out must not make a muxer.
  CBaseVideoEnc* video = m_pVideoEnc;
  m_pVideoEnc = nullptr;
  delete video;
  delete m_pAudioEnc;
  m_pAudioEnc = nullptr;
}

// Leaves m_pReadyItem, m_readyPath and m_bReady alone: Finish reads them after the worker has
// reset everything else.
void CEngnUpend::Reset() {
  ReleaseEncoders();
  delete m_pMuxer;
  m_pMuxer = nullptr;
  delete m_pResample;
  m_pResample = nullptr;
  delete m_pVideoDec;
  m_pVideoDec = nullptr;
  delete m_pAudioDec;
  m_pAudioDec = nullptr;
  delete m_pSource;
  m_pSource = nullptr;
  delete m_pCopyInst;
  m_pCopyInst = nullptr;
  CloseFile(&m_pVdo);
  CloseFile(&m_pA0);
  CloseFile(&m_pA1);
  av_frame_free(&m_pSpoolFrame);
  av_frame_free(&m_pSoundFrame);
  m_pFmt = nullptr;
  m_nVideoStream = m_nAudioStream = -1;
  m_nMuxResult = 0;
  m_llStartOffset = m_llDuration = m_llLastTime = 0;
  m_nWidth = m_nHeight = 0;
  m_packets.clear();
  m_readBuffer.clear();
  m_llA0Size = m_llConsumed = 0;
  // 40000 until OpenSource reads the source's own frame time.
  m_nFrameTime = 40000;
  m_nSampleRate = 0;
  m_llSamplesWritten = m_llSoundMs = 0;
  // -1 together with m_bEncodedAny false: no picture sent yet.
  m_llLargestTime = -1;
  m_bEncodedAny = false;
  m_bDone = false;
  m_bFailed = false;
}

// ---- Worker steps -------------------------------------------------------------------------------

int32_t CEngnUpend::OnThreadBegin() {
  int32_t r = OpenSource();
  if (r != qor::kOk) {
    QLOG_WARN("The clip to reverse does not open: %s", qor::ResultName(r));
    m_bFailed = true;
    m_pWorker->RequestStop();
  }
  return r;
}

int32_t CEngnUpend::OnThreadLoop() {
  m_bDone = false;
  // A non-empty file at the output name that opens as video is a finished copy, since copies are
  // only renamed there when complete; it is taken without any work.
  if (FileGetSize(m_output.c_str()) > 0) {
    CFFMpegSource probe(m_pBaseInst);
    if (probe.Open(m_output.c_str(), 0, kSourceVideo, false) == qor::kOk && probe.GetCodecContext(0)) {
      m_bDone = true;
      m_pWorker->RequestStop();
      return qor::kOk;
    }
  }
  // Spooling must end first: the groups are reversed from the index of every packet.
  int32_t r = SpoolPackets();
  if (r == qor::kOk) r = EncodeReversed();
  if (r == qor::kOk) {
    m_bDone = true;
  } else {
    QLOG_WARN("The clip could not be reversed: %s", qor::ResultName(r));
  }
  // A single pass whether or not the work succeeded.
  m_pWorker->RequestStop();
  return r;
}

int32_t CEngnUpend::OnThreadEnd() {
  // The encoders go first: the muxer then writes the trailer.
  ReleaseEncoders();
  const std::string partial = PartialPath();
  if (m_pMuxer) {
    // A muxer that fails to close leaves an incomplete file, so the copy counts as not done.
    if (m_pMuxer->Close() != qor::kOk) m_bDone = false;
    delete m_pMuxer;
    m_pMuxer = nullptr;
    if (m_bDone && std::rename(partial.c_str(), m_output.c_str()) != 0) {
      QLOG_WARN("The reversed clip could not be put in place: %s", m_output.c_str());
      m_bDone = false;
    }
  }
  // The partial file is deleted in every case; after a successful rename there is none left.
  FileDelete(partial.c_str());
  CloseFile(&m_pVdo);
  CloseFile(&m_pA0);
  CloseFile(&m_pA1);
  // The spool files go whether or not the copy was made.
  for (const char* ext : {".vdo", ".a00", ".a01"}) {
    std::string tmp = m_output + ext;
    FileDelete(tmp.c_str());
  }
  if (!m_bDone) {
    // Failed, or stopped at any point (before the work began as well).
    FileDelete(m_output.c_str());
    CBaseInst::Notify(m_pBaseInst, kNotifyFailed, qor::kErrFormat, 0, this, 0);
  }
  if (m_bDone) {
    m_pReadyItem = m_pItem;
    m_readyPath = m_output;
  }
  // The outcome is read before Reset and the flag set after it, once the ready item and path are
  // in place.
  const bool done = m_bDone;
  std::string keep = m_output;
  CItemBase* item = m_pItem;
  Reset();
  m_output = keep;
  m_pItem = item;
  m_bReady = done;
  // The clip switches to its copy on the engine thread's next canvas pass:
  // the interface is told the copy is made so that it asks for that pass
  // (an untouched paused canvas would never draw again).
  if (done) CBaseInst::Notify(m_pBaseInst, kNotifyProgress, 99, 0, item, 0);
  return qor::kOk;
}

// ---- Opening and spooling -------------------------------------------------------------------------

int32_t CEngnUpend::OpenSource() {
  const int64_t size = FileGetSize(m_mediaPath.c_str());
  // A missing or empty file fails before anything is opened.
  if (size <= 0) return qor::kErrFailed;
  m_pSource = new CFFMpegSource(m_pBaseInst);
  int32_t r = m_pSource->Open(m_mediaPath.c_str(), size, kSourceAll, false);
  if (r != qor::kOk) return r;
  m_nFrameTime = m_pSource->GetFrameTime();
  // A frame time under 1000 (below 1 ms) is taken as unknown and becomes 40000, 25 frames a
  // second.
  if (m_nFrameTime < 1000) m_nFrameTime = 40000;
  AVCodecContext* vctx = m_pSource->GetCodecContext(AVMEDIA_TYPE_VIDEO);
  if (!vctx) return qor::kErrState;
  m_pVideoDec = new CFFMpegVideoDec(m_pBaseInst);
  // A decoder that does not open is replaced and opened once more; a second failure ends the work.
  if (m_pVideoDec->Open(vctx) != qor::kOk) {
    delete m_pVideoDec;
    m_pVideoDec = new CFFMpegVideoDec(m_pBaseInst);
    r = m_pVideoDec->Open(vctx);
    if (r != qor::kOk) return r;
  }
  m_pFmt = m_pSource->GetFormatContext();
  if (!m_pFmt) return qor::kErrState;
  m_nVideoStream = av_find_best_stream(m_pFmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (m_nVideoStream < 0) return qor::kErrState;
  AVCodecContext* actx = m_pSource->GetCodecContext(AVMEDIA_TYPE_AUDIO);
  // Sound is optional: without it the copy gets no audio stream. With it, its decoder, stream and
  // sample rate must all be valid.
  if (actx) {
    m_nAudioStream = av_find_best_stream(m_pFmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    m_nSampleRate = actx->sample_rate;
    m_pAudioDec = new CFFMpegAudioDec(m_pBaseInst);
    r = m_pAudioDec->Open(actx);
    if (r != qor::kOk) return r;
    if (m_nAudioStream < 0 || m_nSampleRate <= 0) return qor::kErrFormat;
  }
  // The earlier start of the two streams is time 0 of the copy.
  m_videoTb = m_pFmt->streams[m_nVideoStream]->time_base;
  int64_t start = INT64_MAX;
  for (int32_t index : {m_nVideoStream, m_nAudioStream}) {
    if (index < 0) continue;
    const AVStream* st = m_pFmt->streams[index];
    // E.g. video from 500 ms and sound from 480 ms give an offset of 480, so a video packet at 500
    // ms is spooled at 20; with no start time at all the offset is 0.
    if (st->start_time != AV_NOPTS_VALUE)
      start = std::min(start, av_rescale_q(st->start_time, st->time_base, {1, 1000}));
  }
  m_llStartOffset = start == INT64_MAX ? 0 : start;
  m_llDuration = m_pSource->GetDuration();
  if (m_llDuration <= 0) return qor::kErrFailed;
  AVCodecContext* dctx = m_pVideoDec->GetCodecContext();
  // The decoder's size first, the stream's when the decoder has none.
  m_nWidth = dctx && dctx->width > 0 ? dctx->width : vctx->width;
  m_nHeight = dctx && dctx->height > 0 ? dctx->height : vctx->height;
  if (m_nWidth <= 0 || m_nHeight <= 0) return qor::kErrFormat;
  return qor::kOk;
}

int32_t CEngnUpend::SpoolPackets() {
  // Payloads go back to back; m_packets keeps each one's offset, size, time in ms from the start
  // offset and key flag.
  m_pVdo = std::fopen((m_output + ".vdo").c_str(), "wb");
  if (!m_pVdo) return qor::kErrFailed;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return qor::kErrBuffer;
  int64_t length = 0;
  int32_t largest = 0;
  int32_t r = qor::kOk;
  while (av_read_frame(m_pFmt, pkt) >= 0) {
    if (pkt->stream_index == m_nVideoStream && pkt->size > 0) {
      // pts, else dts, else time 0 before the offset is taken off.
      const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      PacketRecord rec;
      rec.time = (ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts, m_videoTb, {1, 1000})) - m_llStartOffset;
      rec.pos = length;
      rec.size = pkt->size;
      rec.flags = pkt->flags & AV_PKT_FLAG_KEY;
      if (std::fwrite(pkt->data, 1, (size_t)pkt->size, m_pVdo) != (size_t)pkt->size) r = qor::kErrFailed;
      length += pkt->size;
      largest = std::max(largest, pkt->size);
      // The latest packet time, the point the reversed times are mirrored around.
      m_llLastTime = m_packets.empty() ? rec.time : std::max(m_llLastTime, rec.time);
      m_packets.push_back(rec);
    } else if (pkt->stream_index == m_nAudioStream && m_pAudioDec) {
      SpoolAudio(pkt);
    }
    av_packet_unref(pkt);
    // A write error ends spooling once the packet is released.
    if (r != qor::kOk) break;
    if (Stopping()) {
      r = qor::kErrState;
      break;
    }
  }
  av_packet_free(&pkt);
  if (r != qor::kOk) return r;
  // A null packet drains the audio decoder of its last frames.
  if (m_pAudioDec) SpoolAudio(nullptr);
  // One buffer fits the largest packet plus the zeroed padding a decoder may read past its end.
  m_readBuffer.assign((size_t)largest + AV_INPUT_BUFFER_PADDING_SIZE + 32, 0);
  // The video spool is opened again for reading in EncodeReversed, the sound files in WriteAudio.
  CloseFile(&m_pVdo);
  if (m_pA0 && std::fflush(m_pA0) != 0) r = qor::kErrFailed;
  if (m_pA1 && std::fflush(m_pA1) != 0) r = qor::kErrFailed;
  CloseFile(&m_pA0);
  CloseFile(&m_pA1);
  // No video packet: nothing to reverse.
  if (m_packets.empty()) return qor::kErrFormat;
  return r;
}

int32_t CEngnUpend::SpoolAudio(AVPacket* packet) {
  // Both channel files are made on the first audio packet.
  if (!m_pA0) {
    m_pA0 = std::fopen((m_output + ".a00").c_str(), "wb");
    m_pA1 = std::fopen((m_output + ".a01").c_str(), "wb");
    if (!m_pA0 || !m_pA1) return qor::kErrFailed;
  }
  // A packet the decoder refuses is dropped; a refused drain (null) still goes on to collect the
  // frames left.
  if (m_pAudioDec->SendPacket(packet) != qor::kOk && packet) return qor::kAgain;
  bool any = false;
  while (AVFrame* f = m_pAudioDec->ReceiveFrame()) {
    any = true;
    SpoolAudioFrame(f);
    if (Stopping()) break;
  }
  return any ? qor::kOk : qor::kAgain;
}

void CEngnUpend::SpoolAudioFrame(AVFrame* frame) {
  // Made on the first frame: planar float stereo at the source's rate with room for 8192 samples,
  // and the resampler that fills it; without this frame no sound is spooled.
  if (!m_pSpoolFrame) {
    m_pSpoolFrame = av_frame_alloc();
    if (!m_pSpoolFrame) return;
    m_pSpoolFrame->format = AV_SAMPLE_FMT_FLTP;
    m_pSpoolFrame->sample_rate = m_nSampleRate;
    av_channel_layout_from_mask(&m_pSpoolFrame->ch_layout, AV_CH_LAYOUT_STEREO);
    m_pSpoolFrame->nb_samples = kSpoolSamples;
    if (av_frame_get_buffer(m_pSpoolFrame, 0) < 0) {
      av_frame_free(&m_pSpoolFrame);
      return;
    }
    m_pResample = new CFFMpegResample(m_pBaseInst);
  }
  AVFrame* in = frame;
  for (;;) {
    // The decoded frame goes in once; later calls pass null to take what the resampler still
    // holds, until it gives no samples.
    if (m_pResample->Convert(in, m_pSpoolFrame) != qor::kOk) break;
    const int32_t n = m_pSpoolFrame->nb_samples;
    if (n <= 0) break;
    // Left plane to .a00 and right to .a01 at 4 bytes a sample, so a byte offset in one file is
    // the same sample in the other.
    std::fwrite(m_pSpoolFrame->data[0], 4, (size_t)n, m_pA0);
    std::fwrite(m_pSpoolFrame->data[1], 4, (size_t)n, m_pA1);
    in = nullptr;
    if (Stopping()) break;
  }
}

// ---- Reversing ------------------------------------------------------------------------------------

int32_t CEngnUpend::EncodeReversed() {
  m_pVdo = std::fopen((m_output + ".vdo").c_str(), "rb");
  if (!m_pVdo) return qor::kErrFailed;
  // Groups of pictures: each starts at a key picture (the first at the first
  // packet whatever it is).
  std::vector<size_t> starts;
  // Each key packet starts a group, e.g. 90 packets with keys at 30 and 60 give starts 0, 30, 60.
  for (size_t i = 0; i < m_packets.size(); i++)
    if (i == 0 || m_packets[i].flags) starts.push_back(i);
  // Last group first: for those starts the calls are (60, 90, 90), (30, 60, 90) and (0, 30, 60).
  for (size_t g = starts.size(); g-- > 0;) {
    const size_t first = starts[g];
    const size_t end = g + 1 < starts.size() ? starts[g + 1] : m_packets.size();
    // The following group is fed too, so a picture of this group's span that the decoder gives
    // only after later packets still comes out; ReverseGroup's time window drops the rest.
    const size_t feedEnd = g + 2 < starts.size() ? starts[g + 2] : m_packets.size();
    int32_t r = ReverseGroup(first, end, feedEnd);
    if (r != qor::kOk) return r;
    if (Stopping()) return qor::kErrState;
  }
  if (!m_pVideoEnc) return qor::kErrFormat;  // no picture decoded at all
  // A null frame drains the encoder; its last packets reach OnPacket, which writes the sound up to
  // them.
  m_pVideoEnc->SendFrame(nullptr);
  // Then the rest of the sound, back to its start.
  int32_t r = WriteAudio(INT64_MAX);
  if (m_pAudioEnc) {
    // Without the flush the encoder keeps the tail of the sound.
    m_pAudioEnc->SendFrame(nullptr);
    AVPacket* pkt = nullptr;
    while (m_pAudioEnc->ReceivePacket(&pkt) == 0 && pkt)
      if (m_pMuxer->WriteAudio(pkt) != 0) m_nMuxResult = qor::kErrFailed;
  }
  if (m_nMuxResult != qor::kOk) return m_nMuxResult;
  // kEnd only says the sound was used up.
  return r == qor::kEnd ? qor::kOk : r;
}

int64_t CEngnUpend::FrameMs(const AVFrame* frame) const {
  // Pictures carry the packet times they were fed, so this is ms from the start offset.
  return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

int32_t CEngnUpend::DecodeInto(AVPacket* packet, std::vector<AVFrame*>* out) {
  AVCodecContext* ctx = m_pVideoDec->GetCodecContext();
  if (!ctx) return qor::kErrState;
  int r = avcodec_send_packet(ctx, packet);
  if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) return qor::kOk;  // a damaged picture is skipped
  AVFrame* f = av_frame_alloc();
  if (!f) return qor::kErrBuffer;
  // Each picture received goes to `out`, which owns it from then on; the last, unused frame is
  // freed.
  while (avcodec_receive_frame(ctx, f) == 0) {
    out->push_back(f);
    f = av_frame_alloc();
    if (!f) return qor::kErrBuffer;
  }
  av_frame_free(&f);
  return qor::kOk;
}

int32_t CEngnUpend::ReverseGroup(size_t first, size_t end, size_t feedEnd) {
  if (first >= end) return qor::kOk;
  AVCodecContext* ctx = m_pVideoDec->GetCodecContext();
  if (!ctx) return qor::kErrState;
  // The group shows the pictures from its key picture up to the next one.
  const int64_t from = first == 0 ? INT64_MIN : m_packets[first].time;
  const int64_t to = end < m_packets.size() ? m_packets[end].time : INT64_MAX;
  // The decoder starts at the group's key picture with nothing left of the later group.
  avcodec_flush_buffers(ctx);
  std::vector<AVFrame*> decoded, kept;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return qor::kErrBuffer;
  int32_t r = qor::kOk;
  auto sortOut = [&]() {
    for (AVFrame* f : decoded) {
      const int64_t t = FrameMs(f);
      if (t >= from && t < to)
        kept.push_back(f);
      else
        av_frame_free(&f);
    }
    decoded.clear();
  };
  for (size_t i = first; i < feedEnd && r == qor::kOk; i++) {
    const PacketRecord& rec = m_packets[i];
    if (!ReadAt(m_pVdo, rec.pos, m_readBuffer.data(), (size_t)rec.size)) {
      r = qor::kErrFailed;  // the spool file came short
      break;
    }
    // Zeroed padding past the payload, as the decoder expects; the read buffer has room for it.
    std::memset(m_readBuffer.data() + rec.size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_packet_unref(pkt);
    // The packet points into the read buffer without owning it; pts carries the spooled ms time
    // that FrameMs reads back.
    pkt->data = m_readBuffer.data();
    pkt->size = rec.size;
    pkt->pts = rec.time;
    pkt->dts = AV_NOPTS_VALUE;
    pkt->flags = rec.flags;
    r = DecodeInto(pkt, &decoded);
    // Sorted after each packet, so only pictures of this group's span stay held.
    sortOut();
    if (Stopping()) r = qor::kErrState;
  }
  pkt->data = nullptr;
  pkt->size = 0;
  av_packet_free(&pkt);
  if (r == qor::kOk) {
    r = DecodeInto(nullptr, &decoded);
    sortOut();
  }
  // Flushed again so the next, earlier group gets no picture of this one.
  avcodec_flush_buffers(ctx);
  if (r == qor::kOk) r = EncodeFrames(&kept);
  // EncodeFrames does not keep the pictures; they are freed whether or not they were encoded.
  for (AVFrame* f : kept) av_frame_free(&f);
  return r;
}

int32_t CEngnUpend::EncodeFrames(std::vector<AVFrame*>* frames) {
  // An empty group makes no encoder.
  if (frames->empty()) return qor::kOk;
  if (!m_pVideoEnc) {
    // The copy's own context: an H.264 MP4 made while editing, at the
    // source's frame rate.
    m_pCopyInst = new CBaseInst();
    m_pCopyInst->engineState = CBaseInst::kStateEditing;
    m_pCopyInst->exportFormat = 0;
    m_pCopyInst->frameTime = m_nFrameTime;
    m_pCopyInst->movieDur = m_llDuration;
    // gpuVendor 1, 2 or 3 chooses a hardware encoder; any other value, or one that does not open,
    // the software one.
    const int32_t vendor = m_pBaseInst ? m_pBaseInst->gpuVendor : 0;
    CBaseVideoEnc* enc = nullptr;
    switch (vendor) {
      case 1:
        enc = new CFFMpegVideoEncCuda(m_pCopyInst, this);
        break;
      case 2:
        enc = new CFFMpegVideoEncQsv(m_pCopyInst, this);
        break;
      case 3:
        enc = new CFFMpegVideoEncAmf(m_pCopyInst, this);
        break;
      default:
        break;
    }
    if (enc) {
      // Frame time in ms: 40000 becomes 40.
      enc->SetFrameTime(m_nFrameTime / 1000);
      if (enc->Open(kCodecH264, m_nWidth, m_nHeight) != qor::kOk) {
        // The hardware encoder is not usable here: the software one takes over.
        delete enc;
        enc = nullptr;
      }
    }
    if (!enc) {
      enc = new CFFMpegVideoEncSoft(m_pCopyInst, this);
      enc->SetFrameTime(m_nFrameTime / 1000);
      int32_t r = enc->Open(kCodecH264, m_nWidth, m_nHeight);
      if (r != qor::kOk) {
        delete enc;
        return r;
      }
    }
    m_pVideoEnc = enc;
  }
  // Latest first; each picture's time is mirrored around the last one.
  std::sort(frames->begin(), frames->end(), [this](AVFrame* a, AVFrame* b) { return FrameMs(a) > FrameMs(b); });
  for (AVFrame* f : *frames) {
    // E.g. with a last time of 10000, a picture at 9960 becomes 40 and one at 10000 becomes 0.
    const int64_t t = m_llLastTime - FrameMs(f);
    // Pictures past the last packet time, and any not later than one already sent, are skipped, so
    // the times sent only grow.
    if (t < 0 || (m_bEncodedAny && t <= m_llLargestTime)) continue;
    f->pts = t;
    m_pVideoEnc->SendFrame(f);
    m_llLargestTime = t;
    m_bEncodedAny = true;
    // OnPacket sets m_nMuxResult when a packet could not be written; encoding stops there.
    if (m_nMuxResult != qor::kOk) return m_nMuxResult;
  }
  const int64_t span = std::max<int64_t>(1, m_llLastTime);
  // Share of the mirrored span sent, capped at 99: 2500 of 10000 gives 25.
  CBaseInst::Notify(m_pBaseInst, kNotifyProgress, (int32_t)std::min<int64_t>(99, m_llLargestTime * 100 / span), 0, this,
                    0);
  return qor::kOk;
}

int32_t CEngnUpend::OnPacket(AVPacket* packet) {
  if (m_nMuxResult != qor::kOk) return m_nMuxResult;
  if (!m_pMuxer && !m_pVideoEnc) return qor::kErrState;
  // Made on the first packet, when the video encoder's context exists to describe the stream.
  if (!m_pMuxer) {
    m_pMuxer = new CFFMpegMuxer(m_pCopyInst);
    // The copy is written under a name of its own and renamed into place
    // once complete: a file at the copy's name is always a finished copy,
    // which another clip of the same media, or the draft opened again after
    // a crash, takes as it is.
    int32_t r = m_pMuxer->Open(PartialPath().c_str());
    if (r == qor::kOk && m_nAudioStream >= 0) {
      m_pAudioEnc = new CFFMpegAudioEnc(m_pCopyInst);
      // AAC stereo at the source's rate, matching the spooled planes.
      r = m_pAudioEnc->Open(m_nSampleRate, 2, kCodecAac);
    }
    AVCodecContext* vctx = m_pVideoEnc ? m_pVideoEnc->GetCodecContext() : nullptr;
    if (r == qor::kOk && vctx) {
      // BT.709 limited-range tags and a time base denominator of 1000000 / frame time (25 for
      // 40000), set before the streams are added.
      vctx->color_primaries = AVCOL_PRI_BT709;
      vctx->color_trc = AVCOL_TRC_BT709;
      vctx->colorspace = AVCOL_SPC_BT709;
      vctx->color_range = AVCOL_RANGE_MPEG;
      vctx->time_base.den = 1000000 / m_nFrameTime;
    }
    if (r == qor::kOk) r = m_pMuxer->AddStreams(vctx, m_pAudioEnc ? m_pAudioEnc->GetCodecContext() : nullptr);
    if (r != qor::kOk) {
      // The failure is kept: every later packet answers it at once.
      m_nMuxResult = r;
      return r;
    }
  }
  // A null packet only makes sure the muxer exists.
  if (!packet) return qor::kOk;
  // The sound up to this packet's time goes first so the streams stay interleaved; kEnd, no sound
  // left, is not an error.
  int32_t r = WriteAudio(packet->pts);
  if (r != qor::kOk && r != qor::kEnd) m_nMuxResult = r;
  if (m_pMuxer->WriteVideo(packet) != qor::kOk) m_nMuxResult = qor::kErrFailed;
  return m_nMuxResult;
}

int32_t CEngnUpend::WriteAudio(int64_t limit) {
  if (!m_pAudioEnc || !m_pMuxer) return qor::kOk;
  // The channel files, closed after spooling, open for reading on the first call; the length of
  // .a00 stands for both.
  if (!m_pA0) {
    m_pA0 = std::fopen((m_output + ".a00").c_str(), "rb");
    m_pA1 = std::fopen((m_output + ".a01").c_str(), "rb");
    if (!m_pA0 || !m_pA1) return qor::kErrFailed;
    m_llA0Size = FileLength(m_pA0);
  }
  if (!m_pSoundFrame) {
    m_pSoundFrame = av_frame_alloc();
    if (!m_pSoundFrame) return qor::kErrBuffer;
    m_pSoundFrame->format = AV_SAMPLE_FMT_FLTP;
    m_pSoundFrame->sample_rate = m_nSampleRate;
    av_channel_layout_from_mask(&m_pSoundFrame->ch_layout, AV_CH_LAYOUT_STEREO);
    m_pSoundFrame->nb_samples = kSoundBlock;
    if (av_frame_get_buffer(m_pSoundFrame, 0) < 0) {
      av_frame_free(&m_pSoundFrame);
      return qor::kErrBuffer;
    }
  }
  while (m_llSoundMs < limit) {
    if (m_llConsumed >= m_llA0Size) return qor::kEnd;
    // Read from the end backwards: with a 10000-byte file the first block starts at 5904, the
    // second at 1808, and the third would start below 0, so the 1808 bytes (452 samples) at the
    // file's start are not written.
    const int64_t at = m_llA0Size - m_llConsumed - kSoundBlockBytes;
    if (at < 0) {
      // Less than a block is left at the start of the sound: it ends here.
      m_llConsumed = m_llA0Size;
      return qor::kEnd;
    }
    if (av_frame_make_writable(m_pSoundFrame) < 0) return qor::kErrBuffer;
    float* left = reinterpret_cast<float*>(m_pSoundFrame->data[0]);
    float* right = reinterpret_cast<float*>(m_pSoundFrame->data[1]);
    // A short read ends the sound.
    if (!ReadAt(m_pA0, at, left, kSoundBlockBytes) || !ReadAt(m_pA1, at, right, kSoundBlockBytes)) return qor::kEnd;
    // Each block is reversed in place, so the sound runs backwards within blocks as well as across
    // them.
    std::reverse(left, left + kSoundBlock);
    std::reverse(right, right + kSoundBlock);
    m_llConsumed += kSoundBlockBytes;
    m_pSoundFrame->nb_samples = kSoundBlock;
    // pts counts samples written: 0, 1024, 2048 and so on.
    m_pSoundFrame->pts = m_llSamplesWritten;
    m_pAudioEnc->SendFrame(m_pSoundFrame);
    AVPacket* pkt = nullptr;
    while (m_pAudioEnc->ReceivePacket(&pkt) == 0 && pkt)
      if (m_pMuxer->WriteAudio(pkt) != 0) m_nMuxResult = qor::kErrFailed;
    m_llSamplesWritten += kSoundBlock;
    // E.g. 2048 samples at 48000 Hz give 42 ms.
    m_llSoundMs = m_llSamplesWritten * 1000 / m_nSampleRate;
  }
  return qor::kOk;
}
