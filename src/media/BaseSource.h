// The abstract media source: one object opens one media file, demuxes it
// stream by stream and answers questions about it (duration, frame time,
// rotation, start time, audio tracks). It also keeps the sample index, a
// time-sorted list of qorSampleItem records of the video stream, which answers
// next and previous sample times, counts samples in a range and measures the
// longest group of pictures.
//
// CMediaIO is the file object through which the FFmpeg source reads and the
// FFmpeg muxer writes.
#pragma once
#include <cstdint>

#include "core/BaseIO.h"
#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/Result.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// One video sample (packet or demuxer index entry).
struct qorSampleItem {
  int64_t pos;    // byte position in the file, -1 when unknown
  int64_t time;   // presentation time in ms, relative to the source's start
  int32_t size;   // bytes
  int32_t flags;  // 1 marks a key frame; index entries keep their signed two-bit flag field
};

// What CBaseSource::Open opens.
enum : int32_t {
  kSourceVideo = 0,
  kSourceAudio = 1,
  kSourceAll = 2,
  kSourceSubtitle = 3,
};

// A CFileIO whose only change is the way the file is opened.
class CMediaIO : public CFileIO {
 public:
  CMediaIO();
  ~CMediaIO() override;

  // Closes what is open, drops a leading "file://", opens the path (flags bit
  // 0 "rb" with the size measured, else bit 1 "wb", else "a+b") and applies a
  // start offset above 0. 0, or qor::kErrFailed when the file cannot be opened.
  int32_t Open(const char* path, int64_t start, int64_t unused, int32_t flags) override;
};

class CBaseSource : public CBaseObject {
 public:
  explicit CBaseSource(CBaseInst* inst);
  ~CBaseSource() override;
  CBaseSource(const CBaseSource&) = delete;
  CBaseSource& operator=(const CBaseSource&) = delete;

  // (UTF-8 path, size in bytes or 0, kind, scan flag). Base: stores kind and
  // size, returns 0.
  virtual int32_t Open(const char* path, int64_t size, int32_t kind, bool scan);
  // Base: deletes every record of the sample index. 0.
  virtual int32_t Close();
  virtual void Flush();
  virtual bool IsEof();
  // Microseconds.
  virtual int32_t GetFrameTime();
  // Milliseconds.
  virtual int64_t GetDuration();
  virtual const char* GetPath();
  virtual int32_t GetFrameCount();
  virtual int32_t GetKeyFrameCount();
  // Largest number of samples from one key sample up to the next (the key
  // sample included); builds the index when it is empty.
  virtual int32_t GetMaxGop();
  // Degrees.
  virtual int32_t GetRotation();
  // Microseconds; -1 before an open.
  virtual int64_t GetStartTime();
  virtual int32_t GetAudioTrackCount();
  virtual int32_t GetAudioTrack();
  virtual int32_t SetAudioTrack(int32_t track);
  // Sample index queries; -1 when no record fits.
  virtual int64_t GetNextSampleTime(int64_t time);
  virtual int64_t GetPrevSampleTime(int64_t time);
  virtual int32_t CountSamples(int64_t from, int64_t to);
  // Stream types are FFmpeg's media types: 0 video, 1 audio, 3 subtitle.
  virtual AVCodecContext* GetCodecContext(int32_t type);
  virtual AVFormatContext* GetFormatContext();
  virtual AVStream* GetStream(int32_t type, int32_t flags);
  virtual AVPacket* ReadPacket(int32_t type);
  virtual int32_t Seek(int64_t time);
  virtual int32_t SeekIfNeeded(bool force, int64_t target, int64_t current);
  virtual bool CanDecodeForward(int64_t current, int64_t target);
  virtual AVPacket* ReadKeyFrame(int64_t time);
  virtual void BuildIndex();
  virtual void ShareIndex(CBaseSource* other);
  // Sorts the sample index by time, ascending. 0.
  virtual int32_t SortSamples();

  // Records of the sample index, owned by the source (read only for callers).
  const CObjectList<qorSampleItem>& GetSamples() const { return m_lstSamples; }

 protected:
  // Deletes every record of the sample index and empties it.
  void ClearSamples();

  char* m_pPath = nullptr;
  int32_t m_nKind = kSourceVideo;
  bool m_bScan = true;
  int64_t m_llSize = 0;
  int64_t m_llDuration = 0;
  int64_t m_llStartTime = -1;
  int32_t m_nRotation = 0;
  int32_t m_nFrameTime = 40000;
  int32_t m_nFrameCount = 0;
  int32_t m_nKeyFrameCount = 0;
  int32_t m_nMaxGop = 0;
  int32_t m_nAudioTrackCount = 0;
  int32_t m_nAudioTrack = -1;
  bool m_bEof = true;
  int64_t m_llLastSeek = 0;
  CObjectList<qorSampleItem> m_lstSamples;
};
