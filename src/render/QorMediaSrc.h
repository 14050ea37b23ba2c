// Media source of the render libraries: demuxes a style or sticker package's
// media file through FFmpeg over the program's own file reader. FFmpeg's
// reads are served from a 4 MiB window that keeps a copy of the beginning of
// the file, so demuxers that go back to the header read from memory.
// Packets come out per stream kind (0 video, 1 audio, 3 the third kind,
// never opened) with their times in milliseconds; a packet stays owned by
// the source and valid for the next ten reads of its kind.
#pragma once
#include <cstdint>

#include "core/BaseList.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

class CFileIO;

class CQorMediaSrc {
 public:
  CQorMediaSrc();
  virtual ~CQorMediaSrc();
  CQorMediaSrc(const CQorMediaSrc&) = delete;
  CQorMediaSrc& operator=(const CQorMediaSrc&) = delete;

  // (UTF-8 path, kind: 0 video, 1 audio, 2 both) -> 0, the file reader's
  // error, or 0x80100001 when the file does not demux or lacks the stream
  // kind 0 or 1 asks for.
  virtual int32_t Open(const char* path, int32_t kind);
  virtual int32_t Close();
  // Codec context of the video (0), audio (1) or third (3) stream, built from
  // the stream's parameters on first request and owned by the source until
  // Close; null for a missing stream.
  virtual AVCodecContext* GetCodecContext(int32_t kind);
  // Next packet of the kind, or null at the end.
  virtual AVPacket* ReadPacket(int32_t kind);
  // Seeks backwards to a time in ms. 0 or 0x80100001.
  virtual int32_t Seek(int64_t ms);
  // Next key-frame packet of the video stream from the index at or after a
  // time (the first one for a time below 0), or null.
  virtual AVPacket* ReadKeyPacket(int64_t ms);
  virtual void ClearQueues();
  static void FreePackets(CObjectList<AVPacket>* queue);
  virtual void Reset();

  // The I/O context's callbacks: read, write (does nothing) and seek.
  virtual int32_t ReadMem(uint8_t* buffer, int32_t length);
  static int32_t WriteMem(uint8_t* buffer, int32_t length);
  virtual int64_t SeekMem(int64_t offset, int32_t whence);

  int64_t GetDuration() const { return m_llDuration; }
  int32_t GetFrameTime() const { return m_nFrameTime; }
  int64_t GetFileSize() const { return m_llFileSize; }
  int64_t GetReadPos() const { return m_llReadPos; }
  int32_t GetWindowFill() const { return m_nWindowFill; }
  int32_t GetPendingCount() const { return m_lstPending.GetCount(); }
  bool IsEnd() const { return m_bEnd; }

  static constexpr int32_t kIOBufferSize = 0x80000;
  static constexpr int32_t kWindowSize = 0x400000;

 private:
  AVPacket* GetPacket(CObjectList<AVPacket>* returned);
  void StampMs(AVPacket* pkt);
  int32_t SeekStream(AVStream* st, int32_t index, int64_t ms);

  char* m_pPath = nullptr;
  bool m_bEnd = false;
  int32_t m_nKind = 0;
  int32_t m_nFrameTime = 0;
  int64_t m_llSeekTarget = 0;
  int64_t m_llDuration = 0;
  int64_t m_llFileSize = 0;
  AVFormatContext* m_pFmtCtx = nullptr;
  int32_t m_nAudioIndex = -1;
  AVStream* m_pAudioStream = nullptr;
  int32_t m_nVideoIndex = -1;
  AVStream* m_pVideoStream = nullptr;
  int32_t m_nNextIndexEntry = 0;
  int32_t m_nReserved = 0;
  int32_t m_nThirdIndex = -1;
  AVStream* m_pThirdStream = nullptr;
  CObjectList<AVPacket> m_lstPending;
  CObjectList<AVPacket> m_lstAudio;
  CObjectList<AVPacket> m_lstVideo;
  CObjectList<AVPacket> m_lstThird;
  AVIOContext* m_pIOCtx = nullptr;
  uint8_t* m_pIOBuffer = nullptr;
  int32_t m_nIOBufferSize = kIOBufferSize;
  int64_t m_llReadPos = 0;
  CFileIO* m_pFile = nullptr;
  uint8_t* m_pWindow = nullptr;
  int32_t m_nWindowCap = kWindowSize;
  int32_t m_nWindowFill = 0;
  AVCodecContext* m_pVideoCtx = nullptr;
  AVCodecContext* m_pAudioCtx = nullptr;
};
