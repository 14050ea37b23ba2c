#include "media/AudioExtract.h"

#include <cstring>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "media/FFMpegAudioDec.h"
#include "media/FFMpegAudioEnc.h"
#include "media/FFMpegResample.h"
#include "media/FFMpegSource.h"
#include "core/Result.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace {

const int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
// Room for what the resampler carries over from earlier frames.
const int32_t kResampleSlack = 512;

int32_t SamplingIndex(int32_t rate) {
  for (int32_t i = 0; i < (int32_t)(sizeof(kRates) / sizeof(kRates[0])); i++)
    if (kRates[i] == rate) return i;
  return -1;
}

AVFrame* MakeFrame(AVSampleFormat format, int32_t channels, int32_t rate, int32_t samples) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = format;
  av_channel_layout_default(&frame->ch_layout, channels);
  frame->sample_rate = rate;
  frame->nb_samples = samples;
  if (av_frame_get_buffer(frame, 32) < 0) av_frame_free(&frame);
  return frame;
}

// Encodes planar float stereo into packets of the encoder's frame size and
// writes them: raw for MP3, behind an ADTS header otherwise. Converted audio
// goes through a FIFO so that every frame the encoder gets (but the last)
// holds exactly its frame size, whatever sizes the decoder and the resampler
// produce.
class CAudioPacketWriter {
 public:
  static const char* LogName() { return "ULIBFunc"; }

  CAudioPacketWriter(CFFMpegAudioEnc* encoder, CFileIO* output, int32_t codecId, int32_t rate)
      : m_pEncoder(encoder), m_pOutput(output), m_nCodecId(codecId), m_nRate(rate) {
    AVCodecContext* ctx = encoder->GetCodecContext();
    m_nFrameSize = ctx && ctx->frame_size > 0 ? ctx->frame_size : 1024;
    m_pFifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, m_nFrameSize * 4);
    m_pFrame = MakeFrame(AV_SAMPLE_FMT_FLTP, 2, rate, m_nFrameSize);
  }
  ~CAudioPacketWriter() {
    if (m_pFifo) av_audio_fifo_free(m_pFifo);
    av_frame_free(&m_pFrame);
  }
  bool IsReady() const { return m_pFifo && m_pFrame; }

  // Queues the converted samples of `frame` and encodes every whole frame.
  void Push(AVFrame* frame) {
    if (frame->nb_samples <= 0) return;
    if (av_audio_fifo_write(m_pFifo, (void**)frame->data, frame->nb_samples) < frame->nb_samples) return;
    while (av_audio_fifo_size(m_pFifo) >= m_nFrameSize) EncodeFromFifo(m_nFrameSize);
  }

  // Encodes what is left (a short last frame) and drains the encoder.
  void Finish() {
    int32_t rest = av_audio_fifo_size(m_pFifo);
    if (rest > 0) EncodeFromFifo(rest);
    if (m_pEncoder->SendFrame(nullptr) >= 0) WritePackets();
  }

 private:
  void EncodeFromFifo(int32_t samples) {
    if (av_frame_make_writable(m_pFrame) < 0) return;
    m_pFrame->nb_samples = av_audio_fifo_read(m_pFifo, (void**)m_pFrame->data, samples);
    m_pFrame->pts = m_llNextPts;
    m_llNextPts += m_pFrame->nb_samples;
    if (m_pEncoder->SendFrame(m_pFrame) < 0) return;  // a refused frame is skipped
    WritePackets();
  }

  void WritePackets() {
    AVPacket* packet = nullptr;
    while (m_pEncoder->ReceivePacket(&packet) == 0 && packet) {
      if (m_nCodecId != AV_CODEC_ID_MP3) {
        uint8_t header[7];
        if (AdtsWriteHeader(header, sizeof(header), m_nRate, 2, packet->size) != 0) continue;
        m_pOutput->Write(header, sizeof(header));
      }
      m_pOutput->Write(packet->data, packet->size);
    }
  }

  CFFMpegAudioEnc* m_pEncoder;
  CFileIO* m_pOutput;
  int32_t m_nCodecId;
  int32_t m_nRate;
  int32_t m_nFrameSize = 1024;
  int64_t m_llNextPts = 0;
  AVAudioFifo* m_pFifo = nullptr;
  AVFrame* m_pFrame = nullptr;
};

// Converts one frame (null: drains the resampler) into `*out`, growing it so
// that the whole conversion fits. The resampler's result.
int32_t ConvertAll(CFFMpegResample* resample, AVFrame* in, AVFrame** out, int32_t outRate) {
  int64_t need = kResampleSlack;
  if (in && in->sample_rate > 0) need += av_rescale_rnd(in->nb_samples, outRate, in->sample_rate, AV_ROUND_UP);
  if (need > 0x100000) return qor::kErrArg;
  if ((*out)->linesize[0] / 4 < need) {
    AVFrame* bigger = MakeFrame(AV_SAMPLE_FMT_FLTP, 2, outRate, (int32_t)need);
    if (!bigger) return qor::kErrBuffer;
    av_frame_free(out);
    *out = bigger;
  }
  return resample->Convert(in, *out);
}

bool HasAdtsSync(const AVPacket* packet) {
  return packet->size >= 2 && packet->data[0] == 0xFF && (packet->data[1] & 0xF0) == 0xF0;
}

}  // namespace

int32_t AdtsWriteHeader(uint8_t* buffer, int32_t size, int32_t sampleRate, int32_t channels, int32_t payload) {
  if (!buffer || size < 7 || payload < 0) return -1;
  int32_t index = SamplingIndex(sampleRate);
  if (index < 0) return -1;
  int32_t length = payload + 7;
  if (length > 0x1FFF) return -1;
  buffer[0] = 0xFF;
  buffer[1] = 0xF9;
  buffer[2] = (uint8_t)(0x40 | (index << 2) | ((channels >> 2) & 1));
  buffer[3] = (uint8_t)(((channels << 6) & 0xC0) | 0x08 | ((length >> 11) & 3));
  buffer[4] = (uint8_t)((length >> 3) & 0xFF);
  buffer[5] = (uint8_t)(((length & 7) << 5) | 0x1F);
  buffer[6] = 0xF8;
  return 0;
}

int32_t AudioExtract(const char* mediaPath, const char* outPath, int32_t codecId, int32_t audioTrack, int64_t startMs,
                     int64_t endMs) {
  if (!mediaPath || !outPath) return qor::kErrArg;
  const bool toEnd = endMs <= 0 || endMs > 0x7FFFFFFE;

  CFFMpegSource source(nullptr);
  if (source.Open(mediaPath, 0, kSourceAudio, false) != 0) return qor::kErrFailed;
  if (audioTrack >= 0) source.SetAudioTrack(audioTrack);
  AVCodecContext* ctx = source.GetCodecContext(AVMEDIA_TYPE_AUDIO);
  if (!ctx) return qor::kErrFailed;
  const int32_t rate = ctx->sample_rate;
  const int32_t channels = ctx->ch_layout.nb_channels;
  // AAC goes out behind ADTS headers, which know only the table's rates.
  if (codecId != AV_CODEC_ID_MP3 && SamplingIndex(rate) < 0) {
    QLOG_WARN("AudioExtract: %d Hz can't be written as ADTS", rate);
    return qor::kErrFormat;
  }

  CFileIO output;
  if (output.Open(outPath, 0, 0, kIOFlagWrite) != 0) return qor::kErrFailed;

  // Copy path: the media's AAC packets go out unchanged behind headers.
  if (codecId == AV_CODEC_ID_AAC && ctx->codec_id == AV_CODEC_ID_AAC) {
    for (;;) {
      AVPacket* packet = source.ReadPacket(AVMEDIA_TYPE_AUDIO);
      if (!packet) {
        if (source.IsEof()) break;
        continue;  // a packet without any time
      }
      if (packet->pts >= startMs) {
        if (!HasAdtsSync(packet)) {
          uint8_t header[7];
          if (AdtsWriteHeader(header, sizeof(header), rate, channels, packet->size) != 0) continue;
          output.Write(header, sizeof(header));
        }
        output.Write(packet->data, packet->size);
      }
      if (!toEnd && packet->pts > endMs) break;
    }
    return 0;
  }

  // Transcode path.
  CFFMpegAudioDec decoder(nullptr);
  int32_t r = decoder.Open(ctx);
  if (r != 0) return r;
  CFFMpegAudioEnc encoder(nullptr);
  r = encoder.Open(rate, 2, codecId);
  if (r != 0) return r;
  CFFMpegResample resample(nullptr);
  AVFrame* out = MakeFrame(AV_SAMPLE_FMT_FLTP, 2, rate, 4096);
  CAudioPacketWriter writer(&encoder, &output, codecId, rate);
  if (!out || !writer.IsReady()) {
    av_frame_free(&out);
    return qor::kErrBuffer;
  }
  source.Seek(startMs);
  // From the beginning nothing is dropped by time: the first packets of a
  // file may carry negative times (encoder priming), and dropping them would
  // lose the samples behind the priming and the data later frames build on.
  const int64_t fromStart = startMs > 0 ? startMs : 0;

  bool askedLast = false;
  for (;;) {
    AVFrame* frame = decoder.Decode(nullptr);
    if (!frame) {
      if (askedLast) break;
      AVPacket* packet = source.ReadPacket(AVMEDIA_TYPE_AUDIO);
      if (!packet) {
        if (source.IsEof()) askedLast = true;  // the decoder is asked once more
        continue;
      }
      if (fromStart > 0 && packet->pts != AV_NOPTS_VALUE && packet->pts < fromStart) continue;
      frame = decoder.Decode(packet);
      if (!frame) continue;
    }
    if (fromStart > 0 && frame->pts != AV_NOPTS_VALUE && frame->pts < fromStart) continue;
    if (!toEnd && frame->pts != AV_NOPTS_VALUE && frame->pts > endMs) break;
    if (ConvertAll(&resample, frame, &out, rate) != 0) continue;  // the frame is skipped
    writer.Push(out);
  }
  if (toEnd) {
    while (ConvertAll(&resample, nullptr, &out, rate) == 0 && out->nb_samples > 0) writer.Push(out);
  }
  writer.Finish();
  av_frame_free(&out);
  return 0;
}

int32_t AudioPcmToAac(const char* pcmPath, const char* outPath, int32_t sampleRate, int32_t channels) {
  if (!pcmPath || !outPath) return qor::kErrArg;
  if (sampleRate <= 0 || sampleRate > 768000 || channels <= 0 || channels > 8) return qor::kErrArg;
  CFileIO input;
  if (input.Open(pcmPath, 0, 0, kIOFlagRead) != 0) return qor::kErrFailed;
  CFileIO output;
  if (output.Open(outPath, 0, 0, kIOFlagWrite) != 0) return qor::kErrFailed;

  CFFMpegAudioEnc encoder(nullptr);
  int32_t r = encoder.Open(48000, 2, AV_CODEC_ID_AAC);
  if (r != 0) return r;
  CFFMpegResample resample(nullptr);
  const int32_t blockSamples = 1024;
  AVFrame* in = MakeFrame(AV_SAMPLE_FMT_FLT, channels, sampleRate, 4096);
  AVFrame* out = MakeFrame(AV_SAMPLE_FMT_FLTP, 2, 48000, 4096);
  CAudioPacketWriter writer(&encoder, &output, AV_CODEC_ID_AAC, 48000);
  if (!in || !out || !writer.IsReady()) {
    av_frame_free(&in);
    av_frame_free(&out);
    return qor::kErrBuffer;
  }

  const int32_t blockBytes = blockSamples * channels * 4;
  for (;;) {
    // Interleaved float input: the whole block lands in the first plane.
    if (input.Read(in->data[0], blockBytes) != blockBytes) break;
    in->nb_samples = blockSamples;
    if (ConvertAll(&resample, in, &out, 48000) != 0) continue;
    writer.Push(out);
  }
  while (ConvertAll(&resample, nullptr, &out, 48000) == 0 && out->nb_samples > 0) writer.Push(out);
  writer.Finish();
  av_frame_free(&in);
  av_frame_free(&out);
  return 0;
}
