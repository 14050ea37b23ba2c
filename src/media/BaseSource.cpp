/*
 * Default source behaviour plus the sample index queries. Most stream calls return 0, null or
 * false until a subclass overrides them. The index functions walk m_lstSamples forward or backward
 * and rely on it being sorted by ascending time, which SortSamples restores. GetMaxGop caches its
 * answer in m_nMaxGop, and ClearSamples resets that cache together with the records.
 */
#include "media/BaseSource.h"

#include "core/Result.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include "core/Result.h"

// ---- CMediaIO -----------------------------------------------------------------

CMediaIO::CMediaIO() {}

CMediaIO::~CMediaIO() {}

// Closing first means a reopen releases the earlier file; a null path fails before CFileIO sees
// it.
int32_t CMediaIO::Open(const char* path, int64_t start, int64_t unused, int32_t flags) {
  // Paths are UTF-8 on this system and go to the file calls as they are;
  // CFileIO drops the "file://" prefix, picks the mode and measures the size.
  Close();
  if (!path) return qor::kErrFailed;
  return CFileIO::Open(path, start, unused, flags);
}

// ---- CBaseSource --------------------------------------------------------------

CBaseSource::CBaseSource(CBaseInst* inst) : CBaseObject(inst) { SetName("CBaseSource"); }

// The base Close is named because a destructor would not reach a subclass override; the path is
// then released with free.
CBaseSource::~CBaseSource() {
  CBaseSource::Close();
  free(m_pPath);
  m_pPath = nullptr;
}

// The path and the scan flag are ignored here, and no file is touched.
int32_t CBaseSource::Open(const char*, int64_t size, int32_t kind, bool) {
  m_nKind = kind;
  m_llSize = size;
  return 0;
}

int32_t CBaseSource::Close() {
  ClearSamples();
  return 0;
}

void CBaseSource::ClearSamples() {
  while (qorSampleItem* item = m_lstSamples.RemoveHead()) delete item;
  // Zero marks the longest-GOP cache as unknown, so GetMaxGop recounts after the index is rebuilt.
  m_nMaxGop = 0;
}

void CBaseSource::Flush() {}

bool CBaseSource::IsEof() { return m_bEof; }

int32_t CBaseSource::GetFrameTime() { return m_nFrameTime; }

int64_t CBaseSource::GetDuration() { return m_llDuration; }

const char* CBaseSource::GetPath() { return m_pPath; }

int32_t CBaseSource::GetFrameCount() { return m_nFrameCount; }

int32_t CBaseSource::GetKeyFrameCount() { return m_nKeyFrameCount; }

int32_t CBaseSource::GetMaxGop() {
  if (m_lstSamples.GetCount() == 0) BuildIndex();
  if (m_nMaxGop == 0) {
    int32_t run = 0;
    POSITION pos = m_lstSamples.GetHeadPosition();
    while (pos) {
      qorSampleItem* item = m_lstSamples.GetNext(pos);
      // Only positive flags start a group; negative index flags do not. Example: flags K,n,n,K,n
      // give runs of 3 and 2, so the result is 3. Samples before the first key count toward the
      // first run.
      if (item->flags > 0) {
        m_nMaxGop = std::max(m_nMaxGop, run);
        run = 0;
      }
      run++;
    }
    m_nMaxGop = std::max(m_nMaxGop, run);
  }
  return m_nMaxGop;
}

int32_t CBaseSource::GetRotation() { return m_nRotation; }

int64_t CBaseSource::GetStartTime() { return m_llStartTime; }

int32_t CBaseSource::GetAudioTrackCount() { return m_nAudioTrackCount; }

int32_t CBaseSource::GetAudioTrack() { return m_nAudioTrack; }

int32_t CBaseSource::SetAudioTrack(int32_t track) {
  m_nAudioTrack = track;
  return 0;
}

int64_t CBaseSource::GetNextSampleTime(int64_t time) {
  POSITION pos = m_lstSamples.GetHeadPosition();
  while (pos) {
    qorSampleItem* item = m_lstSamples.GetNext(pos);
    // The result is the record after the first one at or after time, not that record itself: with
    // times 0, 40 and 80, asking for 40 gives 80.
    if (item->time >= time) {
      // pos now points at the record after the one found.
      qorSampleItem* next = m_lstSamples.GetAt(pos);
      return next ? next->time : time;
    }
  }
  return -1;
}

int64_t CBaseSource::GetPrevSampleTime(int64_t time) {
  POSITION pos = m_lstSamples.GetTailPosition();
  while (pos) {
    qorSampleItem* item = m_lstSamples.GetPrev(pos);
    // This mirrors the forward search: with times 0, 40 and 80, asking for 40 gives 0.
    if (item->time <= time) {
      qorSampleItem* prev = m_lstSamples.GetAt(pos);
      return prev ? prev->time : time;
    }
  }
  return -1;
}

int32_t CBaseSource::CountSamples(int64_t from, int64_t to) {
  int32_t count = 0;
  POSITION pos = m_lstSamples.GetHeadPosition();
  while (pos) {
    qorSampleItem* item = m_lstSamples.GetNext(pos);
    if (item->time >= to) break;
    if (item->time >= from) count++;
  }
  // The result is one less than the number of records in [from, to): three records give 2 and none
  // gives -1. The loop stops at the first time at or past to, which relies on the sorted order.
  return count - 1;
}

AVCodecContext* CBaseSource::GetCodecContext(int32_t) { return nullptr; }

AVFormatContext* CBaseSource::GetFormatContext() { return nullptr; }

AVStream* CBaseSource::GetStream(int32_t, int32_t) { return nullptr; }

AVPacket* CBaseSource::ReadPacket(int32_t) { return nullptr; }

int32_t CBaseSource::Seek(int64_t) { return 0; }

int32_t CBaseSource::SeekIfNeeded(bool, int64_t, int64_t) { return 0; }

bool CBaseSource::CanDecodeForward(int64_t, int64_t) { return false; }

AVPacket* CBaseSource::ReadKeyFrame(int64_t) { return nullptr; }

void CBaseSource::BuildIndex() {}

void CBaseSource::ShareIndex(CBaseSource*) {}

int32_t CBaseSource::SortSamples() {
  std::vector<qorSampleItem*> items;
  items.reserve((size_t)m_lstSamples.GetCount());
  while (qorSampleItem* item = m_lstSamples.RemoveHead()) items.push_back(item);
  // std::sort is not stable, so records with equal times may change order; records are moved out
  // and back, so none is copied or freed.
  std::sort(items.begin(), items.end(),
            [](const qorSampleItem* a, const qorSampleItem* b) { return a->time < b->time; });
  for (qorSampleItem* item : items) m_lstSamples.AddTail(item);
  return 0;
}
