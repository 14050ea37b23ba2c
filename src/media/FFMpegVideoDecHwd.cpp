#include "media/FFMpegVideoDecHwd.h"

#include <atomic>
#include <cstring>

#include "core/BaseInst.h"
#include "core/Result.h"

namespace {

// Pixel format of the hardware configuration chosen by the last hardware
// open; read by the format callback of a decoder that has no owner attached.
std::atomic<int32_t> g_hwPixFmt{-1};

// The codec's format callback, logging under the decoder's class name.
struct HwdFormat {
  static const char* LogName() { return "CFFMpegVideoDecHwd"; }

  static AVPixelFormat Get(AVCodecContext* ctx, const AVPixelFormat* fmts) {
    const CFFMpegVideoDecHwd* dec = static_cast<const CFFMpegVideoDecHwd*>(ctx->opaque);
    int32_t want = dec ? dec->GetHwPixFmt() : g_hwPixFmt.load();
    for (const AVPixelFormat* p = fmts; p && *p != AV_PIX_FMT_NONE; p++)
      if (*p == want) return *p;
    QLOG_INFO("It Failed to get HW surface format!");
    return AV_PIX_FMT_NONE;
  }
};

}  // namespace

CFFMpegVideoDecHwd::CFFMpegVideoDecHwd(CBaseInst* inst) : CFFMpegVideoDec(inst) { SetName("CFFMpegVideoDecHwd"); }

CFFMpegVideoDecHwd::~CFFMpegVideoDecHwd() { CFFMpegVideoDecHwd::Close(); }

void CFFMpegVideoDecHwd::HwClose() {
  SoftClose();
  av_buffer_unref(&m_pDeviceCtx);
  av_frame_free(&m_pSwFrame);
  m_pSrcCtx = nullptr;
}

int32_t CFFMpegVideoDecHwd::Close() {
  HwClose();
  return 0;
}

int32_t CFFMpegVideoDecHwd::Open(AVCodecContext* srcCtx) {
  // A decoder that has fallen back stays a software decoder.
  if (m_bSoftware) return SoftOpen(srcCtx);
  HwClose();
  if (!srcCtx) return qor::kErrArg;
  m_pSrcCtx = srcCtx;
  const AVCodec* codec = nullptr;
  if (MakeContext(srcCtx, &codec) != 0) {
    HwClose();
    return qor::kErrFailed;
  }
  m_eDevType = AV_HWDEVICE_TYPE_NONE;
  m_nHwPixFmt = -1;
  m_szDevType[0] = 0;

  // Device types to try, in order: NVDEC through CUDA on NVIDIA machines,
  // then VAAPI (Intel, AMD, and NVIDIA through its VAAPI driver).
  const char* names[2] = {nullptr, nullptr};
  int32_t vendor = m_pBaseInst ? m_pBaseInst->gpuVendor : 0;
  AVCodecID id = srcCtx->codec_id;
  if ((id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) && vendor >= 1 && vendor <= 3) {
    if (vendor == 1) {
      names[0] = "cuda";
      names[1] = "vaapi";
    } else {
      names[0] = "vaapi";
    }
  }
  bool configFound = false;
  for (const char* name : names) {
    if (!name) continue;
    AVHWDeviceType type = av_hwdevice_find_type_by_name(name);
    if (type == AV_HWDEVICE_TYPE_NONE) continue;
    int32_t fmt = -1;
    for (int i = 0;; i++) {
      const AVCodecHWConfig* cfg = avcodec_get_hw_config(codec, i);
      if (!cfg) break;
      if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && cfg->device_type == type) {
        fmt = cfg->pix_fmt;
        break;
      }
    }
    if (fmt == -1) continue;
    configFound = true;
    int32_t r = av_hwdevice_ctx_create(&m_pDeviceCtx, type, nullptr, nullptr, 0);
    if (r < 0) {
      QLOG_WARN("av_hwdevice_ctx_create failed. return %d", r);
      continue;
    }
    m_eDevType = type;
    m_nHwPixFmt = fmt;
    g_hwPixFmt.store(fmt);
    snprintf(m_szDevType, sizeof(m_szDevType), "%s", name);
    break;
  }
  if (!configFound) {
    QLOG_WARN("It can't find the device type!");
    m_eDevType = AV_HWDEVICE_TYPE_NONE;
    HwClose();
    return qor::kErrFailed;
  }
  if (!m_pDeviceCtx) {
    HwClose();
    return qor::kErrFailed;
  }

  m_pCodecCtx->opaque = this;
  m_pCodecCtx->get_format = HwdFormat::Get;
  m_pCodecCtx->hw_device_ctx = av_buffer_ref(m_pDeviceCtx);
  int32_t r = m_pCodecCtx->hw_device_ctx ? avcodec_open2(m_pCodecCtx, codec, nullptr) : AVERROR(ENOMEM);
  if (r < 0) {
    QLOG_WARN("avcodec_open2 failed. return %d", r);
    HwClose();
    return qor::kErrFailed;
  }
  SetPending(nullptr);
  m_pFrame = av_frame_alloc();
  m_pSwFrame = av_frame_alloc();
  if (!m_pFrame || !m_pSwFrame) {
    HwClose();
    return qor::kErrFailed;
  }
  m_nWidth = m_pCodecPar->width;
  m_nHeight = m_pCodecPar->height;
  return 0;
}

AVFrame* CFFMpegVideoDecHwd::Decode(AVPacket* packet) { return m_bSoftware ? SoftDecode(packet) : DecodeHw(packet, 0); }

AVFrame* CFFMpegVideoDecHwd::DecodeFrom(AVPacket* packet, int64_t minTime) {
  return m_bSoftware ? SoftDecode(packet) : DecodeHw(packet, minTime);
}

AVFrame* CFFMpegVideoDecHwd::ReceiveFrame(int64_t minTime) {
  if (m_bSoftware) return SoftReceiveFrame();
  if (!ReceiveRefused()) return nullptr;
  return FinishFrame(minTime);
}

AVFrame* CFFMpegVideoDecHwd::DecodeHw(AVPacket* packet, int64_t minTime) {
  if (!m_pCodecCtx || !m_pFrame) return nullptr;
  bool sent = false;
  int32_t r = 0;
  if (HasPending() || packet) {
    r = avcodec_send_packet(m_pCodecCtx, packet);
    sent = true;
    m_bRefused = IsRefused(r);
  }
  if (sent && r != 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
    // The hardware refused the packet: continue in software for good,
    // starting with this very packet.
    // The stream's parameters were copied at the open; they serve the
    // software decoder even when the source has moved on since.
    QLOG_WARN("avcodec_send_packet failed. return %d", r);
    AVCodecContext* src = m_pSrcCtx;
    AVCodecParameters* par = m_pCodecPar;
    m_pCodecPar = nullptr;
    HwClose();
    m_bSoftware = true;
    if (!src || SoftOpenParams(par) != 0) {
      if (!src) avcodec_parameters_free(&par);
      return nullptr;
    }
    m_pSrcCtx = src;
    return SoftDecode(packet);
  }
  SetPending(packet);
  if (sent && r < 0) return nullptr;
  av_frame_unref(m_pFrame);
  if (avcodec_receive_frame(m_pCodecCtx, m_pFrame) < 0) return nullptr;
  return FinishFrame(minTime);
}

AVFrame* CFFMpegVideoDecHwd::FinishFrame(int64_t minTime) {
  if (m_pFrame->pts == AV_NOPTS_VALUE) {
    m_pFrame->pts = m_pFrame->best_effort_timestamp;
    if (m_pFrame->pts == AV_NOPTS_VALUE) m_pFrame->pts = m_pFrame->pkt_dts;
  }
  if (m_pFrame->pts < minTime) {
    // Frames before a seek target are dropped without any copy.
    av_frame_unref(m_pFrame);
    return nullptr;
  }
  // A picture the decoder produced in system memory (a software format
  // chosen by the codec) needs no copy.
  if (!m_pFrame->hw_frames_ctx) return m_pFrame;
  m_pFrame->data[7] = reinterpret_cast<uint8_t*>(this);
  av_frame_unref(m_pSwFrame);
  bool ok = av_hwframe_transfer_data(m_pSwFrame, m_pFrame, 0) >= 0 && av_frame_copy_props(m_pSwFrame, m_pFrame) >= 0;
  m_pSwFrame->pts = m_pFrame->pts;
  av_frame_unref(m_pFrame);
  if (!ok) {
    av_frame_unref(m_pSwFrame);
    return nullptr;
  }
  return m_pSwFrame;
}
