// The media source over libavformat. It reads the file through its own byte
// reader over CMediaIO with a 4 MiB read-ahead cache of the file's start,
// selects the best video, audio and (on request) subtitle streams, works out
// duration, frame time, rotation, start time and audio tracks, and hands out
// packets per stream with their times in milliseconds relative to the start
// time. It also seeks to key frames, reads key frames one after another for
// thumbnails, and builds and shares the sample index.
//
// Packets returned by ReadPacket and ReadKeyFrame belong to the source: each
// stays valid until ten more packets of its type have been handed out, or
// until the next Seek, Flush, SetAudioTrack or Close. Callers never free them.
#pragma once
#include <cstdint>

#include "core/BaseList.h"
#include "core/MutexLock.h"
#include "media/BaseSource.h"

class CFFMpegSource : public CBaseSource {
 public:
  explicit CFFMpegSource(CBaseInst* inst);
  ~CFFMpegSource() override;

  // (UTF-8 path, size in bytes or 0 = measure, kind, scan flag) -> 0 or
  // qor::kErrFailed.
  int32_t Open(const char* path, int64_t size, int32_t kind, bool scan) override;
  // Closes the demuxer, frees the byte reader, resets the state, frees every
  // queued packet and the file. The sample index stays. 0.
  int32_t Close() override;
  // Frees every queued packet.
  void Flush() override;
  // (track among the audio streams) -> 0, or qor::kErrFailed out of range.
  int32_t SetAudioTrack(int32_t track) override;
  // Codec context of the selected stream of a type (0 video, 1 audio,
  // 3 subtitle), made from the stream's codec parameters; null for another
  // type or a missing stream. Owned by the source until Close.
  AVCodecContext* GetCodecContext(int32_t type) override;
  AVFormatContext* GetFormatContext() override;
  // av_find_best_stream of the type; null when there is none.
  AVStream* GetStream(int32_t type, int32_t flags) override;
  // Next packet of a stream type with pts and dts in ms from the start time;
  // null at the end of the file, on a read error, or for a packet that has
  // neither pts nor dts (the end-of-stream flag then stays clear).
  AVPacket* ReadPacket(int32_t type) override;
  // Key frame at or before the time. 0, qor::kErrFailed when both seek attempts
  // fail, qor::kErrState without a usable stream.
  int32_t Seek(int64_t time) override;
  // Seek's result, or qor::kErrNotSupported when the target lies in the group of
  // pictures being decoded.
  int32_t SeekIfNeeded(bool force, int64_t target, int64_t current) override;
  bool CanDecodeForward(int64_t current, int64_t target) override;
  // (time ms; 0 or less = the next key frame from the current position).
  AVPacket* ReadKeyFrame(int64_t time) override;
  void BuildIndex() override;
  void ShareIndex(CBaseSource* other) override;

  // Frees the subtitle ring, the audio ring, the video ring and the pending
  // list, in that order.
  void ClearPackets();
  // Removes every packet of a list and frees it.
  static void FreePackets(CObjectList<AVPacket>* list);
  void ResetState();

  // The byte reader's callbacks.
  int32_t ReadData(uint8_t* buffer, int32_t length);
  static int32_t WriteData(uint8_t* buffer, int32_t length);
  int64_t SeekData(int64_t offset, int32_t whence);

 protected:
  // Packet for the next read of a stream type: the oldest packet of a full
  // ring, reused, or a new one.
  AVPacket* GetPacket(int32_t type);
  CObjectList<AVPacket>* RingOf(int32_t type);
  int32_t StreamIndexOf(int32_t type) const;
  // Stream timestamp to ms, truncating toward zero; AV_NOPTS_VALUE stays,
  // an unusable time base gives 0.
  static int64_t ToMs(int64_t ts, AVRational tb);
  // Ms to a stream timestamp (t x den / num / 1000), truncating toward zero.
  static int64_t FromMs(int64_t ms, AVRational tb);
  int64_t StartMs() const;
  // Seeks backward to a timestamp of a stream, falling back to stream -1.
  int32_t SeekStream(int32_t index, AVStream* stream, int64_t ts);
  // Returns the reader to the first packet of the file: by byte position
  // where the demuxer seeks generically, else by a timestamp seek on the
  // wanted stream that starts first.
  int32_t SeekStart();
  // After a seek to `time`: reads video packets up to the first key packet
  // and keeps it (and the other streams' packets read on the way) queued
  // when it is not later than `limit`; non-key video packets before it are
  // dropped. 1 found, 0 the landing is too late, -1 nothing left to read.
  int32_t FindKeyAfterSeek(int64_t limit);
  // Group of pictures around a time, from the demuxer's video index; false
  // when none is known.
  bool FindGop(int64_t current, int64_t* start, int64_t* end);
  // Makes the codec context of a stream; null when it cannot.
  static AVCodecContext* MakeCodecContext(AVStream* stream);
  void SelectAudioStream(int32_t index);
  // Reads every packet to the end of the file. With a stream index, `endMs`
  // receives the latest end (time plus duration, ms from the start time) of
  // that stream's packets, or stays as it is when none has a time.
  int32_t ReadToEnd(int32_t stream = -1, int64_t* endMs = nullptr);
  void RepairTime(qorSampleItem* item, int64_t* prev);
  int32_t OpenStreams();

  CMutexLock m_lock;
  AVFormatContext* m_pFmtCtx = nullptr;
  int32_t m_nAudioIndex = -1;
  AVStream* m_pAudioStream = nullptr;
  int32_t m_nVideoIndex = -1;
  AVStream* m_pVideoStream = nullptr;
  int32_t m_nKeyCursor = 0;
  int32_t m_nSubttIndex = -1;
  AVStream* m_pSubttStream = nullptr;
  AVRational m_tbMicro = {1, 1000000};
  CObjectList<AVPacket> m_lstPending;
  CObjectList<AVPacket> m_lstAudio;
  CObjectList<AVPacket> m_lstVideo;
  CObjectList<AVPacket> m_lstSubtt;
  AVIOContext* m_pAvio = nullptr;
  uint8_t* m_pAvioBuf = nullptr;  // owned until the byte reader takes it
  int32_t m_nAvioBufSize = 0x80000;
  int64_t m_llReadPos = 0;
  // Byte position of the first packet: where the demuxer stood when its
  // header had been read.
  int64_t m_llDataStart = 0;
  // Demuxer seeks made by Seek, SeekStart and BuildIndex.
  int64_t m_nDemuxSeeks = 0;
  CMediaIO* m_pFile = nullptr;
  uint8_t* m_pCache = nullptr;
  int32_t m_nCacheCap = 0x400000;
  int32_t m_nCached = 0;
  // Codec contexts handed out by GetCodecContext (video, audio, subtitle).
  AVCodecContext* m_pVideoCtx = nullptr;
  AVCodecContext* m_pAudioCtx = nullptr;
  AVCodecContext* m_pSubttCtx = nullptr;
};
