#include "net/HttpIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "core/BaseInst.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "net/HTTPClient.h"
#include "net/IPMng.h"
#include "net/NetSettings.h"

using namespace qor;

namespace {
const int32_t kUrlSize = 4096;
const int64_t kUnknown = INT64_MAX;
const int64_t kFirstBuffer = 0x200000;  // 2 MB while the size is unknown
const int32_t kKeepAliveMs = 5000;      // reuse the connection this long after a download
const int32_t kClientYoungMs = 60001;   // a connection older than this is opened anew
// A body kept in memory for its sink (answers, covers) is refused beyond
// this (or the settings' smaller body cap); files go to disk instead.
const int64_t kMemoryBodyCap = (int64_t)64 << 20;
// A download to a file passes through the buffer in pieces of this size.
const int64_t kFilePiece = 256 << 10;

int32_t Elapsed(int32_t start) { return (int32_t)(((uint32_t)TimeGetTick() - (uint32_t)start) & 0x7FFFFFFFu); }
bool IsDue(int32_t due) { return due == 0 || Elapsed(due) < 0x40000000; }
int32_t ClampInt(int64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)v; }
}  // namespace

CIOTask::CIOTask(const char* u, int64_t o, int32_t k, int32_t d, CHttpIOCB* s)
    : url(strdup(u)), offset(o), kind(k), due(d), sink(s) {}
CIOTask::~CIOTask() {
  free(url);
  free(path);
}

CHttpIO::CHttpIO(CBaseInst* inst) : CBaseObject(inst), m_nTotal(kUnknown) {
  SetName("CHttpIO");
  if (!inst) {
    // Stand-alone: an own context (without the engine's managers) with its
    // own address cache, and the download worker.
    m_bOwnInst = true;
    m_pBaseInst = new CBaseInst();
    m_pBaseInst->ipMng = new CIPMng(m_pBaseInst);
    m_pWorker = new CThreadWork(m_pBaseInst);
    m_pWorker->SetThreadName("CHttpIO");
    m_pWorker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
    m_pWorker->Start();
  }
}

CHttpIO::~CHttpIO() {
  if (m_bOwnInst) m_pBaseInst->engineState.store(CBaseInst::kStateClosing);
  if (m_pWorker) {
    m_pWorker->Stop();
    delete m_pWorker;
    m_pWorker = nullptr;
  }
  Close();
  delete[] m_pUrl;
  m_pUrl = nullptr;
  CancelAll();
  free(m_pBuffer);
  m_pBuffer = nullptr;
  if (m_bOwnInst) {
    delete m_pBaseInst;  // deletes its address cache
    m_pBaseInst = nullptr;
  }
}

// ---- reader ------------------------------------------------------------------

// Places the reader after the client's answer to a request from `offset`:
// a 206 must carry a Content-Range that starts there (and agrees with the
// body's length); a 200 delivers the whole body, whose first `offset` bytes
// are read and dropped. Anything else fails: the reader never reports a
// position its bytes do not come from.
int32_t CHttpIO::PlaceAt(int64_t offset, int64_t rangeEnd) {
  const int64_t length = m_pClient->GetContentLength();
  m_nPos = 0;
  m_nTotal = length;
  if (m_pClient->GetStatus() == 206) {
    int64_t first = 0, last = 0, complete = 0;
    if (!m_pClient->GetContentRange(&first, &last, &complete) || first != offset) {
      QLOG_WARN("The partial answer for %s does not start at %lld.", m_pUrl, (long long)offset);
      return kErrFailed;
    }
    const int64_t span = last - first + 1;
    if (length != kUnknown && length != span) {
      QLOG_WARN("The partial answer for %s holds %lld bytes, its range %lld.", m_pUrl, (long long)length,
                (long long)span);
      return kErrFailed;
    }
    m_nPos = offset;
    m_nTotal = offset + span;
    return 0;
  }
  if (offset <= 0) return 0;
  if (length != kUnknown && length <= offset) {
    QLOG_WARN("The body of %s (%lld bytes) ends before %lld.", m_pUrl, (long long)length, (long long)offset);
    return kErrFailed;
  }
  // The whole body came (a 200, plain or chunked): skip to the offset.
  std::vector<char> scratch(65536);
  int64_t left = offset;
  int32_t idle = TimeGetTick();
  const int32_t idleLimit = m_pBaseInst ? m_pBaseInst->netTimeout : 5000;
  while (left > 0) {
    if (CBaseInst::IsClosing(m_pBaseInst)) return kErrState;
    int32_t r = m_pClient->Read(scratch.data(), ClampInt(left < 65536 ? left : 65536));
    if (r > 0) {
      left -= r;
      idle = TimeGetTick();
      continue;
    }
    if (r == kEnd) {
      QLOG_WARN("The body of %s ends before %lld.", m_pUrl, (long long)offset);
      return kErrFailed;
    }
    if (r < 0) return r;
    if (Elapsed(idle) > idleLimit) return kErrTimeout;
    TimeSleepUs(2000);
  }
  m_nPos = offset;
  if (length == kUnknown) {
    int64_t known = m_pClient->GetContentLength();
    m_nTotal = known;
  }
  // A range with an end delivers no byte behind it.
  if (rangeEnd > offset && m_nTotal != kUnknown && m_nTotal > rangeEnd + 1) m_nTotal = rangeEnd + 1;
  return 0;
}

int32_t CHttpIO::Open(const char* url, int64_t offset, int64_t rangeEnd) {
  Close();
  if (!url) return kErrArg;
  if (offset < 0 || offset > CHTTPClient::kMaxContentLength) return kErrArg;
  if (!m_pUrl) m_pUrl = new char[kUrlSize];
  // The URL may be m_pUrl itself (Seek): encode from a copy.
  char* source = strdup(url);
  int32_t n = UrlEncode(source, m_pUrl, kUrlSize);
  free(source);
  if (n < 0) return kErrArg;
  m_pClient = new CHTTPClient(m_pBaseInst);
  int32_t r = m_pClient->Open(m_pUrl, 0, offset, rangeEnd);
  if (r != 0) return r;
  r = PlaceAt(offset, rangeEnd);
  if (r != 0) {
    Close();
    return r;
  }
  const char* final = m_pClient->GetRedirectUrl();
  if (final) StringCopy(final, m_pUrl, kUrlSize);
  m_nOpenTick = TimeGetTick();
  return 0;
}

int32_t CHttpIO::Reopen(const char* url, int64_t offset, int64_t rangeEnd) {
  if (!url) return kErrArg;
  // A kept connection requests the whole resource: a position needs a
  // fresh request with its range.
  if (offset <= 0 && m_pClient && m_pUrl && Elapsed(m_nOpenTick) < kClientYoungMs) {
    // The same request line as a fresh open would send: non-ASCII bytes
    // percent-encoded.
    char* source = strdup(url);
    int32_t n = UrlEncode(source, m_pUrl, kUrlSize);
    free(source);
    if (n >= 0 && m_pClient->Reopen(m_pUrl, 0) == 0 && PlaceAt(0, 0) == 0) {
      const char* final = m_pClient->GetRedirectUrl();
      if (final) StringCopy(final, m_pUrl, kUrlSize);
      m_nOpenTick = TimeGetTick();
      return 0;
    }
  }
  return Open(url, offset, rangeEnd);
}

int32_t CHttpIO::Close() {
  if (m_pClient) {
    m_pClient->Abort();
    m_pClient->Close();
    delete m_pClient;
    m_pClient = nullptr;
  }
  return 0;
}

int32_t CHttpIO::Abort() {
  if (m_pClient) m_pClient->Abort();
  return 0;
}

int32_t CHttpIO::Read(void* buffer, int32_t size) {
  if (!m_pClient) return kErrState;
  if (m_nPos >= m_nTotal) return kEnd;
  int32_t r = m_pClient->Read(buffer, size);
  if (r > 0) m_nPos += r;
  // A body of unknown size has ended: its size is now what was read.
  if (r == kEnd && m_nTotal == kUnknown) m_nTotal = m_nPos;
  return r;
}

int32_t CHttpIO::ReadAt(int64_t position, void* buffer, int32_t size) {
  if (position != m_nPos) return 0;
  return Read(buffer, size);
}

int32_t CHttpIO::Write(const void*, int32_t) { return kErrState; }

int64_t CHttpIO::Seek(int64_t position) {
  if (!m_pUrl || !m_pUrl[0]) return -1;
  if (Open(m_pUrl, position, 0) != 0) return -1;
  return position;
}

int64_t CHttpIO::GetSize() { return m_nTotal; }

// ---- queue -------------------------------------------------------------------

int32_t CHttpIO::AddTask(const char* url, int64_t offset, int32_t kind, int32_t delayMs, CHttpIOCB* sink) {
  if (!url) return kErrArg;
  return Queue(new CIOTask(url, offset, kind, 0, sink), delayMs);
}

int32_t CHttpIO::AddFileTask(const char* url, const char* path, const char* sha256, int32_t kind, int32_t delayMs,
                             CHttpIOCB* sink, bool durable) {
  if (!url || !path || !path[0]) return kErrArg;
  if (sha256 && sha256[0]) {
    if (strlen(sha256) != 64) return kErrArg;
    for (const char* p = sha256; *p; p++)
      if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) return kErrArg;
  }
  CIOTask* task = new CIOTask(url, 0, kind, 0, sink);
  task->path = strdup(path);
  task->durable = durable;
  if (sha256) StringCopy(sha256, task->sha256, sizeof(task->sha256));
  return Queue(task, delayMs);
}

int32_t CHttpIO::Queue(CIOTask* task, int32_t delayMs) {
  // Only the task lock is taken: a sink may call AddTask from its report,
  // which holds the running lock. The queue and the task taken from it are
  // looked at in one go, so a task the worker takes at this moment is never
  // missed in both places and queued twice.
  {
    CAutoLock taskLock(&m_taskLock);
    if (m_pTaken && m_pTakenSink == task->sink && m_nTakenKind == task->kind) {
      delete task;
      return 0;
    }
    POSITION pos = m_tasks.GetHeadPosition();
    while (pos) {
      CIOTask* t = m_tasks.GetNext(pos);
      if (t->sink == task->sink && t->kind == task->kind) {
        delete task;
        return 0;
      }
    }
    if (delayMs > 0) {
      task->due = (int32_t)(((uint32_t)TimeGetTick() + (uint32_t)delayMs) & 0x7FFFFFFFu);
      if (task->due == 0) task->due = 1;
    }
    if (delayMs < 0)
      m_tasks.AddHead(task);
    else
      m_tasks.AddTail(task);
  }
  if (m_bOwnInst) {
    m_pBaseInst->engineState.store(CBaseInst::kStatePreview);
    if (!m_pWorker->IsRunning()) m_pWorker->Start();
  }
  return 0;
}

int32_t CHttpIO::CancelTasks(CHttpIOCB* sink) {
  if (sink) {
    CAutoLock taskLock(&m_taskLock);
    POSITION pos = m_tasks.GetHeadPosition();
    while (pos) {
      POSITION at = pos;
      CIOTask* t = m_tasks.GetNext(pos);
      if (t->sink == sink) delete m_tasks.RemoveAt(at);
    }
  }
  {
    // A cancelled running task no longer stands for its sink: the sink may
    // queue the same kind again at once.
    CAutoLock taskLock(&m_taskLock);
    if (m_pTaken && (!sink || m_pTakenSink == sink)) m_pTaken = nullptr;
  }
  // Waits for a report in progress: afterwards the sink hears nothing more.
  CAutoLock runLock(&m_runLock);
  if (m_pRunning && (!sink || m_pRunning->sink == sink)) {
    m_pRunning->sink = nullptr;
    m_pRunning->cancelled.store(1);
  }
  return 0;
}

int32_t CHttpIO::StopAll() {
  if (m_bOwnInst) m_pBaseInst->engineState.store(CBaseInst::kStateClosing);
  if (m_pWorker) m_pWorker->Pause();
  return CancelAll();
}

int32_t CHttpIO::CancelAll() {
  CAutoLock taskLock(&m_taskLock);
  while (m_tasks.GetCount() > 0) {
    CIOTask* t = m_tasks.RemoveHead();
    if (t->sink) t->sink->OnHttpIO(-1, nullptr, 0, t->kind, t->url);
    delete t;
  }
  return 0;
}

// After one read of a task's body (m_nReceived already counts its bytes):
// reports the progress, learns the length once the client knows it, and
// checks that the read neither failed nor ended the body early.
int32_t CHttpIO::AfterBodyRead(CIOTask* task, int32_t r, int64_t base, bool withData) {
  if (r > 0) {
    int64_t percent = m_nTotal == kUnknown ? 0 : m_nReceived * 100 / (m_nTotal - base > 0 ? m_nTotal - base : 1);
    Report(task, (int32_t)(percent > 99 ? 99 : percent), m_nReceived, withData);
  } else if (r < 0 && r != kEnd) {
    QLOG_WARN("It read url: %s failed!", task->url);
    return kErrState;
  }
  if (m_nTotal == kUnknown) {
    int64_t length = m_pClient->GetContentLength();
    if (length != kUnknown) m_nTotal = base + length;
  }
  if (r == kEnd && (m_nTotal == kUnknown || m_nReceived < m_nTotal - base)) {
    QLOG_WARN("It read url: %s failed! The body ended early.", task->url);
    return kErrState;
  }
  return 0;
}

void CHttpIO::Report(CIOTask* task, int32_t percent, int64_t length, bool withData) {
  CAutoLock runLock(&m_runLock);
  if (m_pRunning != task || task->cancelled.load() || !task->sink) return;
  if (!withData)
    task->sink->OnHttpIO(percent, nullptr, percent < 0 ? 0 : length, task->kind, task->url);
  else if (percent < 0)
    task->sink->OnHttpIO(percent, nullptr, 0, task->kind, task->url);
  else
    task->sink->OnHttpIO(percent, m_pBuffer, length, task->kind, task->url);
}

void CHttpIO::Finish(CIOTask* task) {
  {
    CAutoLock runLock(&m_runLock);
    if (m_pRunning == task) m_pRunning = nullptr;
  }
  {
    CAutoLock taskLock(&m_taskLock);
    if (m_pTaken == task) m_pTaken = nullptr;
  }
  delete task;
}

bool CHttpIO::SameServer(const char* url) const {
  if (!m_pClient || !m_pUrl || !url) return false;
  const char* scheme = strstr(url, "://");
  if (!scheme || !scheme[3]) return false;
  const char* slash = strchr(scheme + 4, '/');
  size_t n = slash ? (size_t)(slash - url) : strlen(url);
  // The open URL must hold the same scheme and host, and no more of a host.
  return strncmp(m_pUrl, url, n) == 0 && (m_pUrl[n] == '/' || m_pUrl[n] == 0);
}

int32_t CHttpIO::OnThreadLoop() {
  CIOTask* task = nullptr;
  {
    CAutoLock taskLock(&m_taskLock);
    POSITION pos = m_tasks.GetHeadPosition();
    while (pos) {
      POSITION at = pos;
      CIOTask* t = m_tasks.GetNext(pos);
      if (!IsDue(t->due)) continue;
      task = m_tasks.RemoveAt(at);
      m_pTaken = task;
      m_pTakenSink = task->sink;
      m_nTakenKind = task->kind;
      CAutoLock runLock(&m_runLock);
      m_pRunning = task;
      break;
    }
  }
  if (!task) {
    TimeSleepUs(2000);
    return 0;
  }

  if (!(m_bHaveDone && Elapsed(m_nLastDone) < kKeepAliveMs && SameServer(task->url))) Close();
  int32_t r = Reopen(task->url, task->offset, 0);
  if (r != 0) {
    QLOG_WARN("It open url: %s failed!", task->url);
    Report(task, -1, 0);
    Finish(task);
    Close();
    return 0;
  }

  if (task->path) return DownloadToFile(task);

  int64_t cap = NetGetSettings().bodyCap;
  if (cap > kMemoryBodyCap) cap = kMemoryBodyCap;
  // Bytes this task must bring: the rest of the resource from the opened position.
  const int64_t base = m_nPos;
  auto fail = [&](int32_t code) {
    Report(task, -1, 0);
    Finish(task);
    Close();
    return code;
  };
  if (m_nTotal != kUnknown && m_nTotal - base > cap) {
    QLOG_WARN("It read url: %s failed! %lld bytes are over the limit.", task->url, (long long)(m_nTotal - base));
    return fail(kErrFailed);
  }
  int64_t want = m_nTotal == kUnknown ? kFirstBuffer : m_nTotal - base + 4096;
  if (m_pBuffer && m_nCapacity < want) {
    free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nCapacity = 0;
  }
  if (!EnsureBuffer(want)) return fail(kErrFailed);
  m_nReceived = 0;

  for (;;) {
    if (m_nTotal != kUnknown && m_nReceived >= m_nTotal - base) {
      Report(task, 100, m_nReceived);
      Finish(task);
      m_nLastDone = TimeGetTick();
      m_bHaveDone = true;
      return 0;
    }
    if (m_nReceived >= m_nCapacity) {
      // A body of unknown size outgrew the buffer: double it, up to the cap.
      if (m_nReceived >= cap) {
        QLOG_WARN("It read url: %s failed! The body is over the limit of %lld bytes.", task->url, (long long)cap);
        return fail(kErrFailed);
      }
      int64_t grown = m_nCapacity * 2;
      if (grown > cap + 4096) grown = cap + 4096;
      uint8_t* p = (uint8_t*)realloc(m_pBuffer, (size_t)grown);
      if (!p) return fail(kErrFailed);
      m_pBuffer = p;
      m_nCapacity = grown;
    }
    r = Read(m_pBuffer + m_nReceived, ClampInt(m_nCapacity - m_nReceived));
    if (CBaseInst::IsClosing(m_pBaseInst) || task->cancelled.load()) break;
    if (r > 0) m_nReceived += r;
    if (AfterBodyRead(task, r, base, true) != 0) return fail(kErrState);
    if (m_nReceived > m_nCapacity) return fail(kErrState);
    // Sleep only when the read brought nothing: the socket waits are bounded.
    if (r == 0) TimeSleepUs(2000);
  }
  return fail(kErrState);
}

bool CHttpIO::EnsureBuffer(int64_t want) {
  if (m_pBuffer && m_nCapacity >= want) return true;
  free(m_pBuffer);
  m_pBuffer = (uint8_t*)malloc((size_t)want);
  m_nCapacity = m_pBuffer ? want : 0;
  return m_pBuffer != nullptr;
}

namespace {
// Writes all of `data`; false (errno set) on a failed or short write.
bool WriteAll(int fd, const uint8_t* data, int64_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, (size_t)size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}
}  // namespace

// The body goes through the download buffer, one piece at a time, into
// "<path>.part"; the file takes its name only when the body arrived whole
// (its announced length, or a clean end of a chunked or close-delimited
// body), reached the disk and matches the task's digest.
int32_t CHttpIO::DownloadToFile(CIOTask* task) {
  const int64_t cap = NetGetSettings().bodyCap;
  const std::string target = task->path;
  const std::string temp = target + ".part";
  const int64_t base = m_nPos;
  int fd = -1;
  auto fail = [&](int32_t code) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    Report(task, -1, 0, false);
    Finish(task);
    Close();
    return code;
  };
  if (m_nTotal != kUnknown && m_nTotal - base > cap) {
    QLOG_WARN("It read url: %s failed! %lld bytes are over the limit.", task->url, (long long)(m_nTotal - base));
    return fail(kErrFailed);
  }
  if (!EnsureBuffer(kFilePiece)) return fail(kErrFailed);
  fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    QLOG_WARN("It write file: %s failed! (%s)", temp.c_str(), strerror(errno));
    return fail(kErrFailed);
  }
  m_nReceived = 0;
  const int32_t piece = ClampInt(m_nCapacity < kFilePiece ? m_nCapacity : kFilePiece);
  for (;;) {
    if (m_nTotal != kUnknown && m_nReceived >= m_nTotal - base) break;
    int32_t r = Read(m_pBuffer, piece);
    if (CBaseInst::IsClosing(m_pBaseInst) || task->cancelled.load()) return fail(kErrState);
    if (r > 0) {
      if (!WriteAll(fd, m_pBuffer, r)) {
        QLOG_WARN("It write file: %s failed! (%s)", temp.c_str(), strerror(errno));
        return fail(kErrFailed);
      }
      m_nReceived += r;
      if (m_nReceived > cap) {
        QLOG_WARN("It read url: %s failed! The body is over the limit of %lld bytes.", task->url, (long long)cap);
        return fail(kErrFailed);
      }
    }
    if (AfterBodyRead(task, r, base, false) != 0) return fail(kErrState);
    if (m_nTotal != kUnknown && m_nReceived > m_nTotal - base) return fail(kErrState);
    if (r == 0) TimeSleepUs(2000);
  }
  // On disk before it takes its name: a crash never leaves a cut file there.
  if (task->durable && fsync(fd) != 0) {
    QLOG_WARN("It write file: %s failed! (%s)", temp.c_str(), strerror(errno));
    return fail(kErrFailed);
  }
  int closed = close(fd);
  fd = -1;
  if (closed != 0) {
    QLOG_WARN("It write file: %s failed! (%s)", temp.c_str(), strerror(errno));
    return fail(kErrFailed);
  }
  if (task->sha256[0]) {
    char actual[65] = "";
    if (!NetSha256File(temp.c_str(), actual) || !NetDigestMatches(task->sha256, actual)) {
      QLOG_WARN("The SHA-256 of %s (%s) is not the published one: the download is refused.", task->url, actual);
      return fail(kErrFailed);
    }
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    QLOG_WARN("It write file: %s failed! (%s)", target.c_str(), strerror(errno));
    return fail(kErrFailed);
  }
  Report(task, 100, m_nReceived, false);
  Finish(task);
  m_nLastDone = TimeGetTick();
  m_bHaveDone = true;
  return 0;
}
