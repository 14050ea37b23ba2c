// Usage statistics: CAppRegSender reports the editor's use to the maker's
// statistics endpoint (an "open" record per engine start, one record per
// editing action, a "stay" record every 10 s while editing), uploads the
// crash dumps it finds once per run, and downloads and unpacks the interface
// and publishing-tool packages when the user accepts an update. Records are
// queued by any thread and sent one at a time by the sender's own worker
// over plain HTTP POST; a failed send is not repeated.
//
// Records are JSON (escaped) in Base64 after "jsonData=". A dump is deleted
// only after the endpoint answered 200 to its upload. Packages come only
// over HTTPS with a verified certificate and only with a SHA-256 published
// in the network settings: each is written to a temporary file, checked
// against that digest, unpacked through the registered unpacker (which keeps
// every entry inside the target folder) into a folder of its own, and only
// then moved over the package in place.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "core/BaseList.h"
#include "core/MutexLock.h"
#include "core/ThreadWork.h"
#include "net/HTTPClient.h"
#include "net/NetSettings.h"

class CNetOwner;

// One queued record.
class CRegTask {
 public:
  CRegTask(int32_t type, int32_t a, int64_t b, const char* data, int32_t count);
  virtual ~CRegTask();
  CRegTask(const CRegTask&) = delete;
  CRegTask& operator=(const CRegTask&) = delete;

  int32_t type;
  int32_t a;
  int64_t b;
  char* data;  // own copy (the dump file name for type 100), may be null
  int32_t count;
};

class CAppRegSender : public CHTTPClient, public CThreadFunc {
 public:
  enum {
    kOpen = 0,
    kOpenDraft = 1,
    kAddItem = 2,
    kDelItem = 3,
    kModItem = 4,
    kPlay = 5,
    kMake = 6,
    kStay = 7,
    kDump = 100,
    kPackage = 200,
  };
  // Application event of the package download: value the percent (or -1),
  // argument the package build with the final event of the interface package.
  static constexpr int32_t kEventPackage = 0x50000060;
  static constexpr int32_t kMajor = 1;
  static constexpr int32_t kBuild = 142;

  // The host, port and delays are taken from the network settings now.
  CAppRegSender(CNetOwner* owner, CBaseInst* inst);
  ~CAppRegSender() override;

  // Queues a record (a negative count sends it at once on the calling
  // thread); the first call starts the worker. 0.
  virtual int32_t Post(int32_t type, int32_t a, int64_t b, const char* data, int32_t count);
  virtual int32_t DownloadViewPackage();
  virtual int32_t DownloadPubPackage();
  // Builds and posts one record. 0 whatever the server answered;
  // 0x80100001 for an unknown type.
  virtual int32_t SendRecord(CRegTask* task);
  virtual int32_t UploadDumps();
  // Sends one request and reads the status: 0 for 200, 0x80000002 for 429,
  // 0x80100008 for 500, 0x80100001 otherwise; or the connect or send failure.
  virtual int32_t PostBody(const char* request, int32_t length);
  virtual int32_t DownloadPackage();
  virtual int32_t ClearQueue();

  int32_t OnThreadLoop() override;

  void SetUserId(const char* id);
  const char* GetUserId() const { return m_szUser; }
  const char* GetSession() const { return m_szSession; }
  const char* GetVersionText() const { return m_szVersion; }
  const char* GetOsText() const { return m_szOs; }
  const char* GetDeviceText() const { return m_szDevice; }
  int32_t GetQueueCount();

  // Package state, written by the interface thread, read by the worker.
  std::atomic<int32_t> pendingBuild{0};
  std::atomic<uint8_t> packageKind{0};  // 0 the interface package, 1 the publishing tool
  std::atomic<uint8_t> cancelFlag{0};

 private:
  void DescribeSystem();
  // Builds the request for a body to a path below the statistics prefix.
  std::string BuildRequest(const char* path, const std::string& body) const;
  void PostProgress(int32_t percent, int64_t param);

  CNetOwner* m_pOwner;
  char m_szVersion[64];
  char m_szSession[64];
  char m_szUser[64];
  char m_szStatsHost[64];
  int32_t m_nStatsPort;
  char m_szOs[256];
  char m_szDevice[256];
  CNetSettings m_settings;
  CNetServiceTiming m_timing;
  int32_t m_nStartTick;
  int32_t m_nLastStay;
  uint8_t m_bDumpsDone = 0;
  CMutexLock m_taskLock;
  CMutexLock m_sendLock;
  CObjectList<CRegTask> m_tasks;
  CThreadWork* m_pWorker = nullptr;
};
