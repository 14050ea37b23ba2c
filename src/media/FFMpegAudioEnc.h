// FFmpeg audio encoder: AAC through FFmpeg's native encoder, MP3 through
// LAME ("libmp3lame"). Frames are planar float with presentation times in
// samples; packets carry times in the same unit (1 / sample rate).
#pragma once
#include "media/BaseAudioEnc.h"
#include "core/Result.h"

class CFFMpegAudioEnc : public CBaseAudioEnc {
 public:
  explicit CFFMpegAudioEnc(CBaseInst* inst);
  ~CFFMpegAudioEnc() override;

  // Codec id 86018 (AAC) or 86017 (MP3). The bit rate is the engine's audio
  // bit rate while exporting, else 64000. 0 or qor::kErrFailed.
  int32_t Open(int32_t sampleRate, int32_t channels, int32_t codecId) override;
  int32_t Close() override;
  int32_t SendFrame(AVFrame* frame) override;
  // The packet stays valid until the next ReceivePacket or Close.
  int32_t ReceivePacket(AVPacket** packet) override;
  void Flush() override;

 private:
  AVPacket* m_pPacket;
};
