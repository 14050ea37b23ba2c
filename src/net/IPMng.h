// Host-address cache of an engine context and the resolver behind it. A
// lookup asks the HTTP-DNS services of the network settings over the
// program's own HTTP client and falls back to the system resolver; HTTP-DNS
// answers (score 0) are preferred over system answers (score 999999).
#pragma once
#include <atomic>
#include <cstdint>

#include "core/BaseList.h"
#include "core/BaseObject.h"
#include "core/MutexLock.h"

class CHTTPClient;

// One address of a host: a cache entry (DNSHostIP) or a lookup result
// (DNSNode). Owns its copies of the host and the address bytes.
struct DNSHostIP {
  DNSHostIP(const char* host, const void* addr, int32_t len, int32_t score, int32_t tick);
  ~DNSHostIP();
  DNSHostIP(const DNSHostIP&) = delete;
  DNSHostIP& operator=(const DNSHostIP&) = delete;
  bool Same(const char* host, const void* addr, int32_t len) const;

  char* host;
  uint8_t* address;
  int32_t addressLength;
  int32_t score;
  int32_t tick;
};
struct DNSNode : DNSHostIP {
  using DNSHostIP::DNSHostIP;
};

class CDnsSearch : public CBaseObject {
 public:
  enum { kAnswerSize = 2048, kUrlSize = 2048 };
  explicit CDnsSearch(CBaseInst* inst);
  ~CDnsSearch() override;

  // mode 0: HTTP-DNS; any other: the system resolver only. 0 when at least
  // one result exists, else qor::kErrFailed.
  virtual int32_t Resolve(const char* host, int32_t mode);
  virtual int32_t AddResult(const char* host, const void* addr, int32_t len, int32_t score);
  virtual int32_t Clear();
  virtual int32_t MakeAddress(void* out, uint32_t value);
  virtual int32_t ResolveHttpDns(const char* host);
  virtual int32_t QueryFirstService(const char* host, char* out, int32_t capacity);
  virtual int32_t QuerySecondService(const char* host, char* out, int32_t capacity);
  virtual int32_t SystemResolve(const char* host);

  CMutexLock* GetLock() { return &m_lock; }
  CObjectList<DNSNode>& Results() { return m_results; }

 private:
  void DropClient();
  // Reads the body of the open query into out (at most capacity - 1 bytes,
  // zero-terminated); stops at the body's end. The byte count, or a code.
  int32_t ReadAnswer(char* out, int32_t capacity);

  CMutexLock m_lock;
  CObjectList<DNSNode> m_results;
  CHTTPClient* m_pClient = nullptr;
};

class CIPMng : public CBaseObject {
 public:
  explicit CIPMng(CBaseInst* inst);
  ~CIPMng() override;

  // Registers the creation and deletion of address caches with the engine
  // contexts (CBaseInst::InitManagers and the context's destructor).
  static void RegisterFactory();

  // Copies the preferred address of the host (at most 128 bytes) and its
  // length. 0; qor::kErrFailed (no address), qor::kErrState (a lookup of
  // this cache is already running on this thread), or the lookup's failure.
  virtual int32_t Resolve(const char* host, void* out, int32_t* length);
  virtual int32_t MarkFailed(const char* host, const void* addr, int32_t len);
  virtual int32_t RequestFlush();
  virtual int32_t FreeAll();
  virtual int32_t Lookup(const char* host);
  virtual int32_t AddAddress(const char* host, const void* addr, int32_t len, int32_t score);
  virtual int32_t Flush();

  // The live entries of a host (for inspection): count, and the i-th one's
  // address and score copied out. False when there is no such entry.
  int32_t CountEntries(const char* host);
  bool GetEntry(const char* host, int32_t index, void* addr, int32_t* len, int32_t* score);

 private:
  CMutexLock m_lock;
  CObjectList<DNSHostIP> m_live;
  CObjectList<DNSHostIP> m_trash;
  std::atomic<uint8_t> m_bFlush{0};
  uint8_t m_bBusy = 0;
  CDnsSearch* m_pSearch = nullptr;
};
