// URL reader and download queue. As a reader CHttpIO opens one URL (from an
// optional offset), reports its size and reads it sequentially. As a queue
// (stand-alone instance, constructed without a context) it runs whole-file
// download tasks one after another on its own worker thread, keeps the
// connection alive between downloads from one host and reports progress and
// the finished bytes to each task's sink.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"
#include "core/ThreadWork.h"

class CHTTPClient;

// Receives the reports of a download task on the worker thread. percent: -1
// failed, 0..99 progress, 100 finished. data and length are the download
// buffer and the bytes in it (null and 0 for -1), valid only during the call.
// A task that downloads to a file reports no data: length is the count of
// bytes written so far, and at 100 the whole file, which is then in place.
class CHttpIOCB {
 public:
  virtual ~CHttpIOCB() {}
  virtual void OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kind, const char* url) = 0;
};

class CIOTask {
 public:
  CIOTask(const char* url, int64_t offset, int32_t kind, int32_t due, CHttpIOCB* sink);
  virtual ~CIOTask();
  CIOTask(const CIOTask&) = delete;
  CIOTask& operator=(const CIOTask&) = delete;

  char* url;
  int64_t offset;
  int32_t kind;
  int32_t due;  // tick in ms; 0 = at once
  std::atomic<uint8_t> cancelled{0};
  CHttpIOCB* sink;
  // Download to this file instead of memory (heap copy; null: memory), and
  // the SHA-256 the file must have (64 hexadecimal digits; empty: any).
  char* path = nullptr;
  char sha256[65] = "";
  // The file reaches the disk before it takes its name (fsync). A cache
  // file that a crash may cost only a re-download of goes without.
  bool durable = true;
};

class CHttpIO : public CBaseObject, public CThreadFunc {
 public:
  // Without a context: a stand-alone queue with its own context, address
  // cache and worker. With one: a reader only.
  explicit CHttpIO(CBaseInst* inst = nullptr);
  ~CHttpIO() override;

  // 0; qor::kErrArg for a null URL.
  virtual int32_t AddTask(const char* url, int64_t offset, int32_t kind, int32_t delayMs, CHttpIOCB* sink);
  // Queues a download of the whole resource into the file `path`: the body
  // is written to "<path>.part" as it arrives (memory stays bounded), checked
  // against its length and, when `sha256` is given, its digest, and only then
  // renamed to `path`. A short body, a closed or reset connection, a failed
  // write (a full disk) or a wrong digest reports -1 and leaves no
  // "<path>.part" and no new `path` (a file already there stays as it was).
  // Same queueing rules as AddTask. Not `durable`: the file is renamed
  // without waiting for the disk, for caches whose loss in a crash costs a
  // download again. 0; qor::kErrArg for a null URL or path or a digest that
  // is not 64 hexadecimal digits.
  int32_t AddFileTask(const char* url, const char* path, const char* sha256, int32_t kind, int32_t delayMs,
                      CHttpIOCB* sink, bool durable = true);
  virtual int32_t StopAll();
  virtual int32_t CancelTasks(CHttpIOCB* sink);
  virtual int32_t Open(const char* url, int64_t offset, int64_t rangeEnd);
  virtual int32_t Reopen(const char* url, int64_t offset, int64_t rangeEnd);
  virtual int32_t Close();
  virtual int32_t Abort();
  // A count; qor::kEnd once the whole resource was read; qor::kErrState
  // without an open URL; another negative code when the transfer failed.
  virtual int32_t Read(void* buffer, int32_t size);
  virtual int32_t ReadAt(int64_t position, void* buffer, int32_t size);
  virtual int32_t Write(const void* data, int32_t size);
  virtual int64_t Seek(int64_t position);
  virtual int64_t GetSize();
  virtual int32_t CancelAll();

  int32_t OnThreadLoop() override;

  CBaseInst* GetContext() const { return m_pBaseInst; }
  const char* GetUrl() const { return m_pUrl; }
  int64_t GetPosition() const { return m_nPos; }
  CHTTPClient* GetClient() const { return m_pClient; }
  // Capacity of the worker's download buffer (kept between downloads).
  int64_t GetBufferCapacity() const { return m_nCapacity; }

 private:
  // Reports to the running task's sink under the running lock.
  void Report(CIOTask* task, int32_t percent, int64_t length, bool withData = true);
  int32_t AfterBodyRead(CIOTask* task, int32_t r, int64_t base, bool withData);
  int32_t Queue(CIOTask* task, int32_t delayMs);
  // Makes the download buffer hold at least `want` bytes; false without memory.
  bool EnsureBuffer(int64_t want);
  // Runs the opened download of a file task; the task ends in every case.
  int32_t DownloadToFile(CIOTask* task);
  // Ends the running task: deletes it and clears the running slot.
  void Finish(CIOTask* task);
  bool SameServer(const char* url) const;
  int32_t PlaceAt(int64_t offset, int64_t rangeEnd);

  CHTTPClient* m_pClient = nullptr;
  char* m_pUrl = nullptr;  // 4096 bytes
  int64_t m_nTotal;
  int64_t m_nPos = 0;
  int32_t m_nOpenTick = 0;

  bool m_bOwnInst = false;
  CThreadWork* m_pWorker = nullptr;
  CMutexLock m_taskLock;
  CObjectList<CIOTask> m_tasks;
  // The sink and kind of the task taken from the queue, kept under the task
  // lock so that one look at the queue also sees the task being run: the
  // task moves from the list to the worker under that lock alone.
  const CIOTask* m_pTaken = nullptr;
  CHttpIOCB* m_pTakenSink = nullptr;
  int32_t m_nTakenKind = 0;
  CMutexLock m_runLock;
  CIOTask* m_pRunning = nullptr;

  uint8_t* m_pBuffer = nullptr;
  int64_t m_nCapacity = 0;
  int64_t m_nReceived = 0;
  int32_t m_nLastDone = 0;
  bool m_bHaveDone = false;
};
