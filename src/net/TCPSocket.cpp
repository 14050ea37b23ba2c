/*
 * A TCP client socket on POSIX descriptors, with TLS through CMbedSSL when asked. Connect turns
 * the host into an address (dotted digits directly, names through the instance's CIPMng) and
 * connects without blocking. It waits for the result, returns to blocking mode and runs the TLS
 * handshake within the configured limit. Receive and SendAll use the TLS object on a TLS
 * connection, else RawReceive and RawSend. Every wait polls in short slices and stops at its limit
 * or when the instance closes.
 */
#include "net/TCPSocket.h"

#include "net/NetSettings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/BaseInst.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "net/IPMng.h"
#include "net/MbedSSL.h"

using namespace qor;

namespace {
const int32_t kAddrSize = 128;
// The limit of each wait for writability: the connect result and every raw send.
const int32_t kConnectLimitMs = 5000;

// Unsigned subtraction keeps the gap right across a counter wrap, and the mask keeps it
// non-negative: start 0x7FFFFFF0 and tick 0x80000010 give 32.
int32_t Elapsed(int32_t start) { return (int32_t)(((uint32_t)TimeGetTick() - (uint32_t)start) & 0x7FFFFFFFu); }

// One readiness poll of a descriptor: > 0 ready, 0 nothing yet, < 0 error.
// poll works for any descriptor number, where select stops at FD_SETSIZE.
int PollOnce(int fd, short events, int timeoutMs) {
  struct pollfd p;
  p.fd = fd;
  p.events = events;
  p.revents = 0;
  int r = poll(&p, 1, timeoutMs);
  // An interrupted poll counts as nothing yet, so the callers' loops try again.
  if (r < 0 && errno == EINTR) return 0;
  return r;
}
}  // namespace

bool NetStartup() {
  CIPMng::RegisterFactory();
  return true;
}

// ---- CBaseSocket ----------------------------------------------------------

CBaseSocket::CBaseSocket(CBaseInst* inst) : CBaseObject(inst) { SetName("CBaseSocket"); }
CBaseSocket::~CBaseSocket() {}
int32_t CBaseSocket::Connect(const char*, int32_t, uint8_t) { return kErrFailed; }
int32_t CBaseSocket::Close() { return kErrFailed; }
int32_t CBaseSocket::SetExpectedLength(int64_t length) {
  m_nExpected = length;
  return 0;
}
int32_t CBaseSocket::Receive(void*, int32_t) { return 0; }
int32_t CBaseSocket::SendAll(const void*, int32_t) { return 0; }
void CBaseSocket::Abort() { m_bAbort = 1; }
void CBaseSocket::ReportFailedAddress(const char*) {}
int32_t CBaseSocket::RawReceive(void*, int32_t) { return 0; }
int32_t CBaseSocket::RawSend(const void*, int32_t) { return 0; }

// ---- CTCPSocket -----------------------------------------------------------

CTCPSocket::CTCPSocket(CBaseInst* inst, int32_t tag) : CBaseSocket(inst), m_nTag(tag) {
  SetName("CTCPSocket");
  m_pAddr = new uint8_t[kAddrSize];
  memset(m_pAddr, 0, kAddrSize);
}

CTCPSocket::~CTCPSocket() {
  // Close deletes the TLS object only for a TLS connection; this delete takes any one left.
  Close();
  delete m_pSSL;
  m_pSSL = nullptr;
  delete[] m_pAddr;
}

bool CTCPSocket::ParseDotted(const char* host, uint32_t* value) {
  if (!host || !*host) return false;
  size_t n = strnlen(host, 64);
  if (n >= 64) return false;
  for (size_t i = 0; i < n; i++)
    if (!((host[i] >= '0' && host[i] <= '9') || host[i] == '.')) return false;
  char work[64];
  memcpy(work, host, n + 1);
  uint32_t sum = 0;
  int part = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(work, ".", &save); tok; tok = strtok_r(nullptr, ".", &save), part++) {
    uint32_t v = (uint32_t)atoi(tok);
    if (part < 4) sum += v << (8 * part);
  }
  *value = sum;
  return true;
}

int32_t CTCPSocket::Connect(const char* host, int32_t port, uint8_t useTls) {
  // Drops any earlier connection and clears the abort flag and address, so one socket can connect
  // again.
  Close();
  m_bAbort = 0;
  m_bTls = useTls;
  m_nAddrLen = 0;
  memset(m_pAddr, 0, kAddrSize);
  if (!host) return kErrArg;
  // A TLS host must fit the TLS layer's 256-byte name field.
  if (strnlen(host, 256) >= 256) return kErrArg;

  bool digitsOnly = *host != 0;
  for (const char* p = host; *p; p++)
    if (!((*p >= '0' && *p <= '9') || *p == '.')) digitsOnly = false;
  if (digitsOnly) {
    uint32_t value = 0;
    if (!ParseDotted(host, &value)) return kErrArg;
    // The all-zero address leaves the length at 0, so no socket is made and kErrSocket is
    // returned.
    if (value != 0) {
      struct sockaddr_in* sin = (struct sockaddr_in*)m_pAddr;
      sin->sin_family = AF_INET;
      sin->sin_addr.s_addr = value;
      m_nAddrLen = (int32_t)sizeof(struct sockaddr_in);
    }
  } else {
    CIPMng* cache = m_pBaseInst ? m_pBaseInst->ipMng : nullptr;
    int32_t r = cache ? cache->Resolve(host, m_pAddr, &m_nAddrLen) : kErrFailed;
    if (r != 0) {
      QLOG_WARN("It was error when get IP address!");
      return r;
    }
  }

  struct sockaddr_storage addr;
  memset(&addr, 0, sizeof(addr));
  memcpy(&addr, m_pAddr, m_nAddrLen > 0 && m_nAddrLen <= (int32_t)sizeof(addr) ? m_nAddrLen : 0);
  int fd = m_nAddrLen > 0 ? socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (fd < 0) {
    QLOG_WARN("It create socket error!");
    return kErrSocket;
  }
  m_hSocket = fd;
  // Non-blocking so connect returns at once and the wait below bounds it by kConnectLimitMs.
  SetNonBlocking();
  if (addr.ss_family == AF_INET6)
    ((struct sockaddr_in6*)&addr)->sin6_port = htons((uint16_t)port);
  else
    ((struct sockaddr_in*)&addr)->sin_port = htons((uint16_t)port);
  int rc = connect(fd, (struct sockaddr*)&addr, (socklen_t)m_nAddrLen);
  int32_t result = 0;
  if (rc < 0) {
    // A connect in progress is finished by waiting for writability, which also reads SO_ERROR.
    if (errno == EINPROGRESS || errno == EINTR)
      result = waitSocketWriteBuffer();
    else {
      QLOG_WARN("It was error when connect soeckt.rc: %d,  errno: %d!", rc, errno);
      result = -1;
    }
  }
  // Every connect failure, timeouts included, closes the descriptor and becomes kErrConnect.
  if (result < 0) {
    Close();
    return kErrConnect;
  }
  SetBlocking();

  if (m_bTls) {
    // An existing TLS object is reset with Free and reused; otherwise one is made for this socket.
    if (m_pSSL)
      m_pSSL->Free();
    else
      m_pSSL = new CMbedSSL(m_pBaseInst, this);
    int32_t r = m_pSSL->Init(host);
    if (r != 0) {
      QLOG_WARN("It was error when init SSL!");
      Close();
      // Only an argument failure keeps its code; any other Init failure becomes kErrFailed.
      return r == kErrArg ? kErrArg : kErrFailed;
    }
    result = Handshake(m_hSocket, NetGetSettings().handshakeLimitMs);
  }
  return result;
}

int32_t CTCPSocket::Close() {
  if (m_hSocket >= 0) CloseSocket(m_hSocket);
  if (m_bTls && m_pSSL) {
    m_pSSL->Free();
    delete m_pSSL;
    m_pSSL = nullptr;
  }
  m_hSocket = -1;
  return 0;
}

int32_t CTCPSocket::SetExpectedLength(int64_t length) {
  m_nExpected = length;
  if (m_pSSL) m_pSSL->SetExpectedLength(length);
  return 0;
}

int32_t CTCPSocket::Receive(void* buffer, int32_t size) {
  if (m_hSocket < 0) return -1;
  if (m_pSSL && m_bTls) return m_pSSL->Read(buffer, size);
  return RawReceive(buffer, size);
}

int32_t CTCPSocket::SendAll(const void* data, int32_t length) {
  if (m_hSocket < 0) return 0;
  const uint8_t* p = (const uint8_t*)data;
  int32_t sent = 0;
  while (sent < length) {
    // A return of 0 retries the same bytes until the instance is closing; a negative one goes up
    // as is, dropping the count already sent.
    int32_t r = (m_pSSL && m_bTls) ? m_pSSL->Write(p + sent, length - sent) : RawSend(p + sent, length - sent);
    if (r < 0) return r;
    if (r == 0 && CBaseInst::IsClosing(m_pBaseInst)) return kErrState;
    sent += r;
  }
  return sent;
}

void CTCPSocket::ReportFailedAddress(const char* host) {
  if (m_pBaseInst && m_pBaseInst->ipMng && m_nAddrLen > 0) m_pBaseInst->ipMng->MarkFailed(host, m_pAddr, m_nAddrLen);
}

int32_t CTCPSocket::RawReceive(void* buffer, int32_t size) {
  size_t want = (size_t)(size > 0 ? size : 0);
  // Bytes already waiting are taken at once; the readiness wait runs only
  // when there are none.
  if (want > 0 && !CBaseInst::IsClosing(m_pBaseInst)) {
    // With 100 bytes queued and size 4096 this returns 100 without polling; 0 here is the peer's
    // close.
    ssize_t now = recv(m_hSocket, buffer, want, MSG_DONTWAIT);
    if (now > 0) return (int32_t)now;
    if (now == 0) return kErrClosed;
    if (errno == ECONNRESET) return kErrReset;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
  // With size 0 the fast path is skipped, the wait still runs and the final recv gives 0.
  int32_t w = WaitReadable();
  if (w == kErrTimeout || w == kErrState) return w;  // ran out of time, or the context closes
  if (w != 0) return -1;
  ssize_t r = recv(m_hSocket, buffer, want, 0);
  if (r == 0 && size > 0) return kErrClosed;  // the peer's orderly close
  if (r < 0 && errno == ECONNRESET) return kErrReset;
  if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  return (int32_t)r;
}

bool CTCPSocket::IsIdle() {
  if (m_hSocket < 0) return false;
  if (m_pSSL && m_bTls && m_pSSL->BytesAvailable() > 0) return false;
  char c;
  ssize_t r = recv(m_hSocket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (r >= 0) return false;  // bytes waiting, or the peer closed
  // Idle only when a peek would block: a waiting byte, an orderly close or a socket error all give
  // false.
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

int32_t CTCPSocket::RawSend(const void* data, int32_t length) {
  // Waits for buffer space up to kConnectLimitMs; a closing instance or a poll failure gives -1.
  int32_t w = waitSocketWriteBuffer();
  if (w == kErrTimeout) return kErrTimeout;
  if (w != 0) return -1;
  // MSG_NOSIGNAL: a peer that went away gives EPIPE, not a process signal.
  ssize_t r = send(m_hSocket, data, (size_t)(length > 0 ? length : 0), MSG_NOSIGNAL);
  if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  return (int32_t)r;
}

int32_t CTCPSocket::waitSocketWriteBuffer() {
  int32_t start = TimeGetTick();
  int ret = 0;
  for (;;) {
    // Limit and closing checks run before each poll and their code is returned unchanged.
    int32_t t = CheckTimeout(Elapsed(start), kConnectLimitMs);
    if (t != 0) return t;
    ret = PollOnce(m_hSocket, POLLOUT, 100);
    if (ret != 0) break;
    TimeSleepUs(1000);
  }
  if (ret < 0)
    QLOG_INFO("waitSocketWriteBuffer select error! ret = %d   socket %d  errcode = %d", ret, m_hSocket, errno);
  int err = 0;
  if (ret > 0) {
    socklen_t len = sizeof(err);
    // Writability after a non-blocking connect also signals a failed connect; SO_ERROR tells
    // which.
    if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) ret = -1;
  }
  if (ret > 0) return 0;
  QLOG_INFO("waitSocketWriteBuffer return QOR_ERR_CANNOT_CONNECT! ret = %d   err no is %d", ret, err);
  return kErrConnect;
}

int32_t CTCPSocket::WaitReadable() {
  int32_t start = TimeGetTick();
  // The instance's network timeout, 5000 ms without an instance, lowered by any cap the handshake
  // set.
  int32_t limit = m_pBaseInst ? m_pBaseInst->netTimeout : 5000;
  if (m_nWaitCapMs > 0 && m_nWaitCapMs < limit) limit = m_nWaitCapMs;
  for (;;) {
    int32_t t = CheckTimeout(Elapsed(start), limit);
    if (t != 0) {
      if (m_pBaseInst) m_pBaseInst->netError.store(t);
      return t;
    }
    int r = PollOnce(m_hSocket, POLLIN, 50);
    // Hang-up and error events also count as ready, so the following recv reports them.
    if (r > 0) return 0;
    if (r < 0) return kErrConnect;
  }
}

int32_t CTCPSocket::CheckTimeout(int32_t elapsedMs, int32_t limitMs) {
  if (limitMs < elapsedMs) return kErrTimeout;
  if (CBaseInst::IsClosing(m_pBaseInst)) return kErrState;
  return 0;
}

int32_t CTCPSocket::SetBlocking() {
  int flags = fcntl(m_hSocket, F_GETFL, 0);
  if (flags < 0) return -1;
  return fcntl(m_hSocket, F_SETFL, flags & ~O_NONBLOCK);
}

int32_t CTCPSocket::SetNonBlocking() {
  int flags = fcntl(m_hSocket, F_GETFL, 0);
  if (flags < 0) return -1;
  return fcntl(m_hSocket, F_SETFL, flags | O_NONBLOCK);
}

int32_t CTCPSocket::Handshake(int32_t handle, int32_t limitMs) {
  if (!m_bTls) return 0;
  // A Setup failure or a missing TLS object skips the loop and ends in kErrConnect.
  int32_t result = m_pSSL ? m_pSSL->Setup(handle) : kErrFailed;
  int32_t start = TimeGetTick();
  // mbedTLS reads through RawReceive, which waits itself: no single wait
  // may outlast the handshake's limit.
  while (result == 0) {
    int32_t left = limitMs - Elapsed(start);
    // Each wait inside the step is capped at the time left, at least 1 ms: a 2000 ms limit with
    // 1500 ms gone gives 500.
    m_nWaitCapMs = left > 1 ? left : 1;
    int32_t step = m_pSSL->HandshakeStep();
    // Checked after the step, so a step that ran past the limit fails even when it completed.
    if (Elapsed(start) > limitMs) {
      result = kErrTimeout;
      break;
    }
    if (step == 0) {
      result = m_pSSL->CheckVerify();
      break;
    }
    m_nWaitCapMs = limitMs - Elapsed(start) > 1 ? limitMs - Elapsed(start) : 1;
    if (step == CMbedSSL::kWantRead)
      result = WaitReadable();
    else if (step == CMbedSSL::kWantWrite)
      result = waitSocketWriteBuffer();
    else {
      // Any other step result ends the loop: a closing instance or an abort becomes kErrAbandoned,
      // otherwise the step's code is kept for the log.
      result = (CBaseInst::IsClosing(m_pBaseInst) || m_bAbort) ? kErrAbandoned : step;
      TimeSleepUs(1000);
    }
    if (result < 0) break;
  }
  // Cleared so later reads wait the full network timeout again.
  m_nWaitCapMs = 0;
  if (result == 0) return 0;
  QLOG_ERR("SSL connect error. nErr: %d, errorno: %d(%s)", result, errno, strerror(errno));
  // Every failure closes the connection and returns kErrConnect; the real code is only logged.
  Close();
  return kErrConnect;
}

int32_t CTCPSocket::CloseSocket(int32_t handle) {
  // The TLS layer is told while the descriptor is still open.
  if (m_bTls && m_pSSL) m_pSSL->OnSocketClosed(handle);
  // The descriptor is closed here and only here.
  return close(handle);
}
