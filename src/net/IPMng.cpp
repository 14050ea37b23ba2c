/*
 * Caches host addresses per engine context and resolves the hosts it lacks. CIPMng::Resolve serves
 * a host from the live list m_live, and calls Lookup only when that host has no entry. Lookup
 * turns a dotted host into an address directly; other hosts go through a CDnsSearch, whose results
 * are copied into m_live. CDnsSearch either asks the HTTP-DNS services (first service, then
 * second) and parses their address lists, or asks getaddrinfo. Entries that fail or are flushed
 * move to m_trash and are deleted only by FreeAll. The lowest score wins when picking an address.
 */
#include "net/IPMng.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/BaseInst.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "net/HTTPClient.h"
#include "net/NetSettings.h"
#include "net/TCPSocket.h"

using namespace qor;

namespace {
// Score of addresses from getaddrinfo or a dotted host; HTTP-DNS answers use 0, so they win in
// CIPMng::Resolve.
const int32_t kSystemScore = 999999;
const int32_t kAddrMax = 128;

// Builds a sockaddr_in with port 0 from an address already in network byte order, as inet_addr
// returns it.
void FillIPv4(void* out, uint32_t networkValue) {
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof(sin));
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = networkValue;
  memcpy(out, &sin, sizeof(sin));
}

// True when `name` is set and occurs in `host`: an empty name matches none.
bool Holds(const char* host, const char* name) { return name && name[0] && strstr(host, name) != nullptr; }

// Adds an entry, or refreshes the score and tick of an equal one (same host, length and bytes), so
// repeated lookups never duplicate an address. Rejects empty hosts and lengths outside 1..128.
template <class T>
int32_t AddUnique(CObjectList<T>& list, const char* host, const void* addr, int32_t len, int32_t score) {
  if (!host || !host[0] || !addr || len <= 0 || len > kAddrMax) return kErrFailed;
  POSITION pos = list.GetHeadPosition();
  while (pos) {
    T* e = list.GetNext(pos);
    if (e->Same(host, addr, len)) {
      e->score = score;
      e->tick = TimeGetTick();
      return 0;
    }
  }
  list.AddTail(new T(host, addr, len, score, TimeGetTick()));
  return 0;
}

template <class T>
void DeleteAll(CObjectList<T>& list) {
  while (list.GetCount() > 0) delete list.RemoveHead();
}

// Factory pair handed to CBaseInst by RegisterFactory.
CIPMng* CreateIPMng(CBaseInst* inst) { return new CIPMng(inst); }
void DeleteIPMng(CIPMng* ipMng) { delete ipMng; }
}  // namespace

// ---- entries ---------------------------------------------------------------

DNSHostIP::DNSHostIP(const char* h, const void* addr, int32_t len, int32_t s, int32_t t)
    : host(strdup(h)), address(new uint8_t[len]), addressLength(len), score(s), tick(t) {
  // The entry owns both copies; the destructor frees the host with free (strdup) and the bytes
  // with delete[].
  memcpy(address, addr, (size_t)len);
}
DNSHostIP::~DNSHostIP() {
  free(host);
  delete[] address;
}
bool DNSHostIP::Same(const char* h, const void* addr, int32_t len) const {
  return len == addressLength && strcmp(h, host) == 0 && memcmp(addr, address, (size_t)len) == 0;
}

// ---- CDnsSearch --------------------------------------------------------------

CDnsSearch::CDnsSearch(CBaseInst* inst) : CBaseObject(inst) { SetName("CDnsSearch"); }

// The HTTP client goes first so no query is still reading while the results are deleted.
CDnsSearch::~CDnsSearch() {
  DropClient();
  Clear();
}

void CDnsSearch::DropClient() {
  if (!m_pClient) return;
  // Aborts a pending transfer before closing, then deletes, so a later query always starts with a
  // new client.
  m_pClient->Abort();
  m_pClient->Close();
  delete m_pClient;
  m_pClient = nullptr;
}

// Earlier results are cleared, so the count reflects this lookup only; any non-zero mode takes the
// system resolver.
int32_t CDnsSearch::Resolve(const char* host, int32_t mode) {
  Clear();
  if (mode != 0)
    SystemResolve(host);
  else
    ResolveHttpDns(host);
  DropClient();
  CAutoLock lock(&m_lock);
  return m_results.GetCount() > 0 ? 0 : kErrFailed;
}

int32_t CDnsSearch::AddResult(const char* host, const void* addr, int32_t len, int32_t score) {
  CAutoLock lock(&m_lock);
  return AddUnique(m_results, host, addr, len, score);
}

int32_t CDnsSearch::Clear() {
  CAutoLock lock(&m_lock);
  DeleteAll(m_results);
  return 0;
}

int32_t CDnsSearch::MakeAddress(void* out, uint32_t value) {
  // Rejects 0xFFFFFFFF, the value inet_addr gives for an unparsable string.
  if (value == 0xFFFFFFFFu) return kErrFailed;
  FillIPv4(out, value);
  return 0;
}

int32_t CDnsSearch::ResolveHttpDns(const char* host) {
  CNetSettings settings = NetGetSettings();
  char answer[kAnswerSize];
  answer[0] = 0;
  bool partner = false;
  for (const char* suffix : settings.partnerSuffixes)
    if (Holds(host, suffix)) partner = true;
  int32_t r;
  if (partner) {
    r = QueryFirstService(host, answer, sizeof(answer));
    if (r != 0) r = QuerySecondService(host, answer, sizeof(answer));
  } else {
    r = QuerySecondService(host, answer, sizeof(answer));
  }
  if (r != 0) return r;
  for (const char* p = answer; *p; p++)
    if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == ';')) return kErrFailed;
  char* save = nullptr;
  for (char* part = strtok_r(answer, ";", &save); part; part = strtok_r(nullptr, ";", &save)) {
    uint32_t value = inet_addr(part);
    // Skips 0 and 0xFFFFFFFF, which also drops the literal 255.255.255.255.
    if (value == 0 || value == 0xFFFFFFFFu) continue;
    uint8_t addr[sizeof(struct sockaddr_in)];
    if (MakeAddress(addr, value) == 0) AddResult(host, addr, (int32_t)sizeof(addr), 0);
  }
  // Returns 0 even if no part was usable; CDnsSearch::Resolve decides by the result count.
  return 0;
}

int32_t CDnsSearch::ReadAnswer(char* out, int32_t capacity) {
  int64_t length = m_pClient->GetContentLength();
  // A declared length that cannot fit with its terminator fails before any read.
  if (length != CHTTPClient::kUnknownLength && length >= capacity) return kErrArg;
  int32_t got = 0;
  int32_t idle = TimeGetTick();
  int32_t timeout = m_pBaseInst ? m_pBaseInst->netTimeout : 5000;
  for (;;) {
    // Once capacity - 1 bytes are held, one more byte is probed: only the body's end keeps the
    // answer.
    if (got >= capacity - 1) {
      // Still more to come: the answer does not fit its buffer.
      char probe;
      return m_pClient->Read(&probe, 1) == kEnd ? got : kErrArg;
    }
    int32_t r = m_pClient->Read(out + got, capacity - 1 - got);
    if (r == kEnd) break;
    if (r < 0) return r;
    if (r == 0) {
      // Idle time since the last data, computed on unsigned ticks so a wrap still gives a small
      // value: from 0xFFFFFF00 to 0x100 it is 0x200 = 512 ms. The limit is the context's
      // netTimeout, or 5000 ms without a context.
      if ((int32_t)(((uint32_t)TimeGetTick() - (uint32_t)idle) & 0x7FFFFFFFu) > timeout) return kErrTimeout;
      TimeSleepUs(2000);
      continue;
    }
    idle = TimeGetTick();
    got += r;
    out[got] = 0;
  }
  out[got] = 0;
  return got;
}

int32_t CDnsSearch::QueryFirstService(const char* host, char* out, int32_t capacity) {
  CNetSettings settings = NetGetSettings();
  // The first service needs a configured host and room for at least 64 bytes of answer.
  if (!settings.dnsFirstHost[0] || !out || capacity < 64) return kErrFailed;
  char name[768], account[128];
  if (UrlEncodeComponent(host, name, sizeof(name)) < 0) return kErrArg;
  if (UrlEncodeComponent(settings.dnsAccount, account, sizeof(account)) < 0) return kErrArg;
  char url[kUrlSize];
  int n = snprintf(url, sizeof(url), "http://%s:%d/%s/resolve?host=%s", settings.dnsFirstHost, settings.dnsFirstPort,
                   account, name);
  if (n < 0 || n >= (int)sizeof(url)) return kErrFailed;
  DropClient();
  m_pClient = new CHTTPClient(m_pBaseInst);
  int32_t r = m_pClient->Open(url, 0, 0, 0);
  if (r != 0) {
    QLOG_INFO("It was failed when connect to ALIYUN HTTPDNS return %0X.", (unsigned)r);
    return r;
  }
  char buf[kAnswerSize];
  memset(buf, 0, sizeof(buf));
  int32_t got = m_pClient->Read(buf, kAnswerSize - 1);
  // Fewer than 8 bytes in the first read counts as no answer.
  if (got <= 7) {
    QLOG_INFO("It was failed when read buffer from ALIYUN HTTPDNS return %0X.", (unsigned)got);
    return kErrFailed;
  }
  // Reads until the braces balance, taking the JSON object as whole; every further read must also
  // return more than 7 bytes.
  for (;;) {
    int open = 0, close = 0;
    for (int32_t i = 0; i < got; i++) {
      if (buf[i] == '{') open++;
      if (buf[i] == '}') close++;
    }
    if (open > 0 && open == close) break;
    if (got >= kAnswerSize - 1) return kErrArg;
    TimeSleepUs(2000);
    int32_t r2 = m_pClient->Read(buf + got, kAnswerSize - 1 - got);
    if (r2 <= 7) {
      QLOG_INFO("It was failed when read buffer from ALIYUN HTTPDNS return  %0X.", (unsigned)r2);
      return kErrFailed;
    }
    got += r2;
  }
  const char* ips = strstr(buf, "\"ips\":[\"");
  if (!ips) {
    QLOG_INFO("It was failed when parser data ALIYUN HTTPDNS. (\"ips\":[).");
    return kErrFailed;
  }
  // Moves past `"ips":[` so ips points at the first address's opening quote.
  ips += 7;  // at the first quote
  const char* end = strchr(ips, ']');
  if (!end) {
    QLOG_INFO("It was failed when parser data ALIYUN HTTPDNS. (]).");
    return kErrFailed;
  }
  out[0] = 0;
  int32_t used = 0;
  const char* p = ips;
  while (p < end) {
    const char* q1 = (const char*)memchr(p, '"', (size_t)(end - p));
    if (!q1) break;
    const char* q2 = (const char*)memchr(q1 + 1, '"', (size_t)(end - q1 - 1));
    if (!q2) break;
    int32_t len = (int32_t)(q2 - q1 - 1);
    // Stops copying before an address would leave fewer than 48 bytes free, keeping the addresses
    // already joined.
    if (used + len + 1 > capacity - 48) break;
    if (used > 0) out[used++] = ';';
    memcpy(out + used, q1 + 1, (size_t)len);
    used += len;
    out[used] = 0;
    p = q2 + 1;
  }
  for (char* c = out; *c; c++)
    if (*c == '-') *c = ';';
  return 0;
}

int32_t CDnsSearch::QuerySecondService(const char* host, char* out, int32_t capacity) {
  CNetSettings settings = NetGetSettings();
  // The second service needs a configured host and room for at least 16 bytes.
  if (!settings.dnsSecondHost[0] || !out || capacity < 16) return kErrFailed;
  char name[768], token[192];
  if (UrlEncodeComponent(host, name, sizeof(name)) < 0) return kErrArg;
  if (UrlEncodeComponent(settings.dnsToken, token, sizeof(token)) < 0) return kErrArg;
  char url[kUrlSize];
  int n = snprintf(url, sizeof(url), "https://%s:%d/d?dn=%s&token=%s", settings.dnsSecondHost, settings.dnsSecondPort,
                   name, token);
  if (n < 0 || n >= (int)sizeof(url)) return kErrFailed;
  DropClient();
  m_pClient = new CHTTPClient(m_pBaseInst);
  int32_t r = m_pClient->Open(url, 0, 0, 0);
  if (r != 0) return r;
  out[0] = 0;
  int32_t got = ReadAnswer(out, capacity);
  if (got < 0) return got;
  // An answer shorter than 8 bytes cannot hold even one dotted address and fails.
  if (got < 8) return kErrFailed;
  return 0;
}

int32_t CDnsSearch::SystemResolve(const char* host) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) == 0 && list) {
    // Only the first address getaddrinfo returns is kept, with the system score.
    if (list->ai_addr && list->ai_addrlen > 0 && (int32_t)list->ai_addrlen <= kAddrMax)
      AddResult(host, list->ai_addr, (int32_t)list->ai_addrlen, kSystemScore);
  }
  if (list) freeaddrinfo(list);
  return 0;
}

// ---- CIPMng --------------------------------------------------------------------

CIPMng::CIPMng(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CIPMng");
  RegisterFactory();
}

CIPMng::~CIPMng() {
  FreeAll();
  delete m_pSearch;
  m_pSearch = nullptr;
}

// Called from each constructor, so creating any cache registers the factory pair.
void CIPMng::RegisterFactory() { CBaseInst::SetIPMngFactory(CreateIPMng, DeleteIPMng); }

int32_t CIPMng::Resolve(const char* host, void* out, int32_t* length) {
  if (!host || !out || !length) return kErrArg;
  CAutoLock lock(&m_lock);
  // A flush requested from elsewhere takes effect at the next Resolve. The nested calls here take
  // m_lock again while it is held.
  if (m_bFlush) Flush();
  // m_bBusy guards against a Resolve of this cache starting during its own lookup.
  if (m_bBusy) return kErrState;
  m_bBusy = 1;
  if (CountEntries(host) == 0) {
    int32_t r = Lookup(host);
    if (r != 0) {
      m_bBusy = 0;
      return r;
    }
  }
  m_bBusy = 0;
  DNSHostIP* best = nullptr;
  POSITION pos = m_live.GetHeadPosition();
  while (pos) {
    DNSHostIP* e = m_live.GetNext(pos);
    // Lowest score wins; with equal scores the earliest entry stays.
    if (strcmp(e->host, host) == 0 && (!best || e->score < best->score)) best = e;
  }
  if (!best) return kErrFailed;
  memcpy(out, best->address, (size_t)best->addressLength);
  *length = best->addressLength;
  return 0;
}

int32_t CIPMng::Lookup(const char* host) {
  uint32_t value = 0;
  // An empty host counts as not dotted and goes to the resolvers.
  bool digitsOnly = host[0] != 0;
  for (const char* p = host; *p; p++)
    if (!((*p >= '0' && *p <= '9') || *p == '.')) digitsOnly = false;
  if (digitsOnly) {
    if (!CTCPSocket::ParseDotted(host, &value)) return kErrArg;
    if (value == 0) return 0;
    uint8_t addr[sizeof(struct sockaddr_in)];
    FillIPv4(addr, value);
    return AddAddress(host, addr, (int32_t)sizeof(addr), kSystemScore);
  }
  if (!m_pSearch) m_pSearch = new CDnsSearch(m_pBaseInst);
  int32_t r;
  // Hosts containing "uat." or "uat-" use the system resolver only.
  if (strstr(host, "uat.") || strstr(host, "uat-")) {
    r = m_pSearch->Resolve(host, -2);
  } else {
    r = m_pSearch->Resolve(host, 0);
    // A failed HTTP-DNS lookup falls back to the system resolver, except for hosts containing the
    // data-report host.
    if (r != 0 && !Holds(host, NetGetSettings().dataReportHost)) r = m_pSearch->Resolve(host, -2);
  }
  if (r != 0) {
    if (m_pBaseInst) m_pBaseInst->netError.store(kErrLookup);
    return r;
  }
  // Holds the search's lock while its results are copied, so no Clear runs meanwhile.
  CAutoLock lock(m_pSearch->GetLock());
  POSITION pos = m_pSearch->Results().GetHeadPosition();
  while (pos) {
    DNSNode* n = m_pSearch->Results().GetNext(pos);
    AddAddress(host, n->address, n->addressLength, n->score);
  }
  return 0;
}

int32_t CIPMng::AddAddress(const char* host, const void* addr, int32_t len, int32_t score) {
  CAutoLock lock(&m_lock);
  return AddUnique(m_live, host, addr, len, score);
}

int32_t CIPMng::MarkFailed(const char* host, const void* addr, int32_t len) {
  if (!host || !addr) return 0;
  CAutoLock lock(&m_lock);
  POSITION pos = m_live.GetHeadPosition();
  while (pos) {
    POSITION at = pos;
    DNSHostIP* e = m_live.GetNext(pos);
    // The iterator already moved past `at`, so removing it keeps the walk valid; every equal entry
    // moves to the trash, not only the first.
    if (e->Same(host, addr, len)) m_trash.AddTail(m_live.RemoveAt(at));
  }
  return 0;
}

int32_t CIPMng::RequestFlush() {
  m_bFlush = 1;
  return 0;
}

// Live entries move to the trash instead of being deleted; the next Resolve for each host does a
// new lookup.
int32_t CIPMng::Flush() {
  CAutoLock lock(&m_lock);
  while (m_live.GetCount() > 0) m_trash.AddTail(m_live.RemoveHead());
  m_bFlush = 0;
  return 0;
}

int32_t CIPMng::FreeAll() {
  CAutoLock lock(&m_lock);
  Flush();
  // Only here are the trashed entries deleted.
  DeleteAll(m_trash);
  return 0;
}

int32_t CIPMng::CountEntries(const char* host) {
  CAutoLock lock(&m_lock);
  int32_t n = 0;
  POSITION pos = m_live.GetHeadPosition();
  while (pos)
    if (strcmp(m_live.GetNext(pos)->host, host) == 0) n++;
  return n;
}

bool CIPMng::GetEntry(const char* host, int32_t index, void* addr, int32_t* len, int32_t* score) {
  CAutoLock lock(&m_lock);
  POSITION pos = m_live.GetHeadPosition();
  while (pos) {
    DNSHostIP* e = m_live.GetNext(pos);
    if (strcmp(e->host, host) != 0) continue;
    // Counts among this host's entries only: index 0 is its first entry in list order.
    if (index-- > 0) continue;
    if (addr) memcpy(addr, e->address, (size_t)e->addressLength);
    if (len) *len = e->addressLength;
    if (score) *score = e->score;
    return true;
  }
  return false;
}
