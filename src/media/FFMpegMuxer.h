// Container writer over FFmpeg's libavformat: "mov" (MP4, with the movie
// index moved to the front for movies of up to five minutes), "gif" and
// "mp3", chosen by the engine's export kind. The container is written through
// a custom AVIOContext onto the program's own file IO; the fast-start pass
// reads the written file back through a second AVIOContext opened on request.
#pragma once
#include "media/BaseMuxer.h"
#include "core/Result.h"

extern "C" {
#include <libavformat/avformat.h>
}

class CFileIO;

class CFFMpegMuxer : public CBaseMuxer {
 public:
  explicit CFFMpegMuxer(CBaseInst* inst);
  ~CFFMpegMuxer() override;

  // Creates the file and the container. 0 or qor::kErrFailed.
  int32_t Open(const char* path) override;
  // Writes the trailer (when the header was written) and frees everything.
  // 0, or qor::kErrFailed when the file is not complete: the trailer or any
  // earlier write failed, or the header was never written.
  int32_t Close() override;
  // Adds a video and/or an audio stream and writes the header, unless the
  // video stream still waits for its extradata. 0, qor::kErrState when not open,
  // qor::kErrFailed on failure.
  int32_t AddStreams(AVCodecContext* video, AVCodecContext* audio) override;
  // Video packet with times in ms; a packet flagged kPacketFlagExtradata
  // carries the stream's extradata and writes the header.
  int32_t WriteVideo(AVPacket* packet) override;
  // Audio packet with times in samples.
  int32_t WriteAudio(AVPacket* packet) override;
  int32_t WriteHeader();

  // Callbacks of the writing AVIO (onto the output file).
  int32_t IoRead(uint8_t* buffer, int32_t size);
  int32_t IoWrite(uint8_t* buffer, int32_t size);
  int64_t IoSeek(int64_t offset, int32_t whence);
  // FFmpeg's io_open: opens the written file for reading (fast-start pass).
  int32_t IoOpen(AVIOContext** pb, const char* url, int32_t flags, AVDictionary** options);
  // Callbacks of the reading AVIO (onto the reading file).
  int32_t IoReadAux(uint8_t* buffer, int32_t size);
  int64_t IoSeekAux(int64_t offset, int32_t whence);

  AVFormatContext* GetFormatContext() const { return m_pFmtCtx; }

 private:
  static int64_t SeekFile(CFileIO* file, int64_t offset, int32_t whence);
  void FreeReading();

  AVFormatContext* m_pFmtCtx;
  AVStream* m_pAudioStream;
  AVStream* m_pVideoStream;
  char* m_pszPath;
  CFileIO* m_pOutFile;
  AVIOContext* m_pOutAvio;
  int32_t m_nOutBufSize;
  AVIOContext* m_pReadAvio;
  int32_t m_nReadBufSize;
  CFileIO* m_pReadFile;
  bool m_bHeaderWritten;
};
