// Upload of hardware-decoded pictures other than CUDA ones (VAAPI surfaces
// and every other FFmpeg hardware frame): the surface is copied to system
// memory with FFmpeg's av_hwframe_transfer_data, in the frames context's
// software format, and the copy takes the common upload path. Software
// pictures take the common path directly.
#pragma once
#include "media/TextureBinder.h"
#include "core/Result.h"

struct AVFrame;

class TextureBinderHwTransfer : public TextureBinder {
 public:
  explicit TextureBinderHwTransfer(CBaseInst* inst);
  ~TextureBinderHwTransfer() override;

  // Rebuilds the hardware frame the record describes (planes 0 to 3 as the
  // frame's data[0] to data[3], its frames context, width and height),
  // transfers it into the binder's system-memory frame and describes that
  // frame in `swPicture` (valid until the next call). 0; qor::kErrArg for a
  // null argument; qor::kErrState for a record without a frames context;
  // qor::kErrFailed when the transfer fails.
  int32_t CopyFrame(const qorRenderFrame* picture, qorRenderFrame* swPicture) override;

 private:
  AVFrame* m_pSwFrame = nullptr;
};
