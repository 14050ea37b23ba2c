/*
 * Copies a hardware picture into system memory with FFmpeg's hwframe transfer so the base binder
 * can upload its planes. CopyFrame wraps the record's surface in a temporary frame and transfers
 * it into m_pSwFrame, which is reused and unreferenced on each call. It then rewrites the output
 * record to point at that frame's planes; they stay valid until the next CopyFrame or the binder's
 * end.
 */
#include "media/TextureBinderHwTransfer.h"

#include "core/PixelKind.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

TextureBinderHwTransfer::TextureBinderHwTransfer(CBaseInst* inst) : TextureBinder(inst) {
  SetName("TextureBinderHwTransfer");
}

TextureBinderHwTransfer::~TextureBinderHwTransfer() { av_frame_free(&m_pSwFrame); }

int32_t TextureBinderHwTransfer::CopyFrame(const qorRenderFrame* picture, qorRenderFrame* swPicture) {
  if (!picture || !swPicture) return qor::kErrArg;
  if (!picture->hwFrames || !picture->hwFrames->data) return qor::kErrState;
  const AVHWFramesContext* frames = reinterpret_cast<const AVHWFramesContext*>(picture->hwFrames->data);

  if (!m_pSwFrame) m_pSwFrame = av_frame_alloc();
  AVFrame* hw = av_frame_alloc();
  if (!m_pSwFrame || !hw) {
    av_frame_free(&hw);
    return qor::kErrBuffer;
  }
  hw->format = frames->format;
  hw->width = picture->width;
  hw->height = picture->height;
  for (int i = 0; i < 4; ++i) hw->data[i] = picture->planes[i];
  for (int i = 0; i < 3; ++i) hw->linesize[i] = picture->lineSize[i];
  hw->hw_frames_ctx = av_buffer_ref(picture->hwFrames);

  av_frame_unref(m_pSwFrame);
  // The target takes the frames context's software format, which gives the copy a layout
  // PixFmtToKind can map.
  m_pSwFrame->format = frames->sw_format;
  int r = hw->hw_frames_ctx ? av_hwframe_transfer_data(m_pSwFrame, hw, 0) : AVERROR(ENOMEM);
  av_frame_free(&hw);  // the record's planes are not owned by the rebuilt frame
  if (r < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(r, text, sizeof(text));
    QLOG_INFO("av_hwframe_transfer_data failed: %d, %s", r, text);
    av_frame_unref(m_pSwFrame);
    return qor::kErrFailed;
  }

  *swPicture = *picture;
  for (int i = 0; i < 3; ++i) {
    swPicture->planes[i] = m_pSwFrame->data[i];
    swPicture->lineSize[i] = m_pSwFrame->linesize[i];
  }
  swPicture->planes[3] = nullptr;
  swPicture->avFormat = m_pSwFrame->format;
  PixFmtToKind(m_pSwFrame->format, &swPicture->pixKind, &swPicture->colorRange);
  swPicture->hwFrames = nullptr;
  return 0;
}
