#include "net/HTTPClient.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/BaseInst.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "net/NetSettings.h"
#include "net/TCPSocket.h"

using namespace qor;

namespace {
const int64_t kChunkStart = 0x200000;  // 2 MB
const int32_t kHeaderLimitMs = 3000;   // a response header must be complete within this
const int64_t kChunkLineLimit = 4096;  // a chunk size line longer than this is refused
const int32_t kMaxRedirects = 3;

int32_t Elapsed(int32_t start) { return (int32_t)(((uint32_t)TimeGetTick() - (uint32_t)start) & 0x7FFFFFFFu); }

// Compares the header line's name (up to ':') with `name` without case.
bool HeaderIs(const char* line, const char* name) {
  const char* colon = strchr(line, ':');
  size_t n = strlen(name);
  if (!colon || (size_t)(colon - line) != n) return false;
  return strncasecmp(line, name, n) == 0;
}

int32_t ClampInt(int64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)v; }

// A whole decimal number of at most kMaxContentLength, with nothing but
// blanks after it; -1 for anything else.
int64_t ParseLength(const char* text, const char** end = nullptr) {
  const char* p = text;
  if (*p < '0' || *p > '9') return -1;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > CHTTPClient::kMaxContentLength) return -1;
  }
  if (end) {
    *end = p;
    return v;
  }
  while (*p == ' ' || *p == '\t') p++;
  return *p ? -1 : v;
}

// The status of a complete interim (1xx) header at the start of the text,
// else 0. 101 (a protocol switch) is never asked for and counts as final.
int32_t InterimStatus(const char* head, int32_t length) {
  if (length < 12 || strncmp(head, "HTTP/", 5) != 0) return 0;
  const char* blank = (const char*)memchr(head, ' ', (size_t)length);
  if (!blank || blank + 4 > head + length) return 0;
  if (blank[1] != '1' || blank[2] < '0' || blank[2] > '9' || blank[3] < '0' || blank[3] > '9') return 0;
  int32_t status = 100 + (blank[2] - '0') * 10 + (blank[3] - '0');
  return status == 101 ? 0 : status;
}
}  // namespace

CHTTPClient::CHTTPClient(CBaseInst* inst) : CBaseObject(inst) {
  SetName("CHTTPClient");
  m_szConnHost[0] = 0;
  m_pChunk = new (std::nothrow) char[kChunkStart];
  m_nChunkCap = m_pChunk ? kChunkStart : 0;
  Reset();
  StartTransfer();
}

CHTTPClient::~CHTTPClient() {
  Close();
  free(m_pRedirect);
  m_pRedirect = nullptr;
  delete[] m_pChunk;
  m_pChunk = nullptr;
}

bool CHTTPClient::IsCleanRequestText(const char* text) {
  if (!text) return false;
  for (const unsigned char* p = (const unsigned char*)text; *p; p++)
    if (*p <= 0x20 || *p == 0x7F) return false;
  return true;
}

// A new response: nothing of the previous body carries over.
void CHTTPClient::ResetBodyState() {
  m_nStatus = 0;
  m_nContentLength = kUnknownLength;
  m_bChunked = 0;
  m_bStream = 0;
  m_bEnded = 0;
  m_bCleanEnd = 0;
  m_bLocation = 0;
  m_bHasRange = 0;
  m_nChunkBegin = 0;
  m_nChunkFill = 0;
  m_nChunkLeft = 0;
  m_nChunkSize = 0;
  m_bChunkTail = false;
  m_nChunkedTotal = 0;
  m_nChunkedRead = 0;
  m_nPlainRead = 0;
}

void CHTTPClient::Reset() {
  m_nRedirects = 0;
  m_szUrl[0] = 0;
  m_bHttps = 0;
  ResetBodyState();
  m_nPort = 80;
  m_szHost[0] = 0;
  m_szDomain[0] = 0;
  m_szPath[0] = 0;
  m_szRequest[0] = 0;
  delete[] m_pHeader;
  m_pHeader = nullptr;
  m_nHeaderRecv = 0;
  m_nHeaderLen = 0;
  m_nHeaderUsed = 0;
  m_pHeaderBody = nullptr;
}

int32_t CHTTPClient::Open(const char* url, int32_t tag, int64_t rangeBegin, int64_t rangeEnd) {
  if (!url) return kErrArg;
  m_nTag = tag;
  m_nRedirects = 0;
  m_nRangeBegin = rangeBegin;
  m_nRangeEnd = rangeEnd;
  if (url != m_szUrl) {
    if (StringCopy(url, m_szUrl, kUrlSize) != 0) return kErrArg;
  }
  free(m_pRedirect);
  m_pRedirect = nullptr;
  StartTransfer();
  return Request();
}

void CHTTPClient::StartTransfer() {
  m_nTransferStart = TimeGetTick();
  m_nTransferLimitMs = NetGetSettings().transferLimitMs;
  if (m_nTransferLimitMs <= 0) m_nTransferLimitMs = CNetSettings().transferLimitMs;
}

bool CHTTPClient::PastDeadline() {
  if (Elapsed(m_nTransferStart) <= m_nTransferLimitMs) return false;
  if (m_bReusable) QLOG_WARN("The transfer of %s passed its deadline of %d ms.", m_szUrl, m_nTransferLimitMs);
  m_bReusable = 0;  // the rest of its body may still arrive
  return true;
}

bool CHTTPClient::GetContentRange(int64_t* first, int64_t* last, int64_t* complete) const {
  if (!m_bHasRange) return false;
  if (first) *first = m_nRangeFirst;
  if (last) *last = m_nRangeLast;
  if (complete) *complete = m_nRangeComplete;
  return true;
}

bool CHTTPClient::CanReuse() const {
  if (!m_pSocket || m_pSocket->GetHandle() < 0 || !m_bReusable || !m_nStatus) return false;
  if (m_bChunked) {
    if (!m_bEnded || !m_bCleanEnd) return false;
  } else if (m_nContentLength == kUnknownLength || m_nPlainRead != m_nContentLength) {
    return false;
  }
  // Bytes behind the body in the header buffer belong to no request.
  if (m_pHeaderBody && m_nHeaderRecv - m_nHeaderLen - m_nHeaderUsed > 0) return false;
  return m_pSocket->IsIdle();
}

int32_t CHTTPClient::Reopen(const char* url, int32_t tag) {
  if (!url) return kErrArg;
  std::string target(url);  // url may be the client's own field, which Reset clears
  // The kept connection carries the request only when it is fit for one and
  // leads to the same scheme, host and port; otherwise a new one is opened.
  bool reuse = false;
  if (m_pSocket && CanReuse() && IsCleanRequestText(target.c_str())) {
    char host[kHostSize];
    char path[kPathSize];
    char domain[256];
    int32_t port = 80;
    if (UrlSplit(target.c_str(), host, kHostSize, path, kPathSize, &port, domain, sizeof(domain)) == 0) {
      bool https = strncmp(target.c_str(), "https:", 6) == 0;
      reuse = (https ? 1 : 0) == m_bConnHttps && port == m_nConnPort && strcmp(host, m_szConnHost) == 0;
    }
  }
  if (!reuse && m_pSocket) Close();
  Reset();
  if (!m_pSocket) return Open(target.c_str(), tag, 0, 0);
  url = target.c_str();
  StartTransfer();
  m_nTag = tag;
  m_nRangeBegin = 0;
  m_nRangeEnd = 0;
  if (url != m_szUrl && StringCopy(url, m_szUrl, kUrlSize) != 0) return kErrArg;
  if (!IsCleanRequestText(m_szUrl)) return kErrArg;
  // The scheme decides where a relative redirect goes.
  m_bHttps = strncmp(m_szUrl, "https:", 6) == 0;
  int32_t r = UrlSplit(m_szUrl, m_szHost, kHostSize, m_szPath, kPathSize, &m_nPort, m_szDomain, sizeof(m_szDomain));
  if (r != 0) return kErrArg;
  return AfterHeader(false);
}

int32_t CHTTPClient::Close() {
  delete m_pSocket;
  m_pSocket = nullptr;
  m_szConnHost[0] = 0;
  m_nConnPort = 0;
  m_bConnHttps = 0;
  m_bReusable = 1;
  Reset();
  return 0;
}

bool CHTTPClient::IsStreamBody() { return m_bStream || m_bChunked; }

void CHTTPClient::Abort() {
  if (m_pSocket) m_pSocket->Abort();
}

const char* CHTTPClient::GetRedirectUrl() { return m_pRedirect ? m_szUrl : nullptr; }

int64_t CHTTPClient::GetContentLength() const {
  if (m_nContentLength == kUnknownLength && m_bChunked && (m_bEnded || m_nChunkedTotal > 0)) return m_nChunkedTotal;
  return m_nContentLength;
}

int32_t CHTTPClient::Request() {
  m_bHttps = strncmp(m_szUrl, "https:", 6) == 0;
  // Control bytes or blanks anywhere in the URL could end the request line
  // and start another header or request: refuse them before connecting.
  if (!IsCleanRequestText(m_szUrl)) return kErrArg;
  int32_t r = UrlSplit(m_szUrl, m_szHost, kHostSize, m_szPath, kPathSize, &m_nPort, m_szDomain, sizeof(m_szDomain));
  if (r != 0 || !m_szHost[0]) return kErrArg;
  if (!m_pSocket) m_pSocket = new CTCPSocket(m_pBaseInst, m_nTag);
  r = m_pSocket->Connect(m_szHost, m_nPort, m_bHttps);
  if (r != 0) return r;
  memcpy(m_szConnHost, m_szHost, sizeof(m_szConnHost));
  m_nConnPort = m_nPort;
  m_bConnHttps = m_bHttps;
  m_bReusable = 1;
  return AfterHeader(true);
}

int32_t CHTTPClient::AfterHeader(bool log) {
  ResetBodyState();
  int32_t r = sendRequest();
  if (r != 0) {
    if (log) QLOG_WARN("It was error when sendRequest!");
    return r;
  }
  r = readResponseHeader();
  if (r != 0) {
    if (log) QLOG_WARN("It was error when readResponseHeader!");
    return r;
  }
  r = parseResponseHeader();
  if (r != 0) {
    if (log) QLOG_WARN("It was error when parseResponseHeader!");
    return r;
  }
  m_pSocket->SetExpectedLength(m_nContentLength);
  if (m_nStatus == 200 || m_nStatus == 206) return 0;
  if (m_nStatus == 301 || m_nStatus == 302 || m_nStatus == 303 || m_nStatus == 307) {
    QLOG_WARN("It need to redir: %d.", m_nStatus);
    if (m_nRedirects >= kMaxRedirects) return kErrFailed;
    m_nRedirects++;
    return FollowRedirect();
  }
  QLOG_WARN("The response code error: %d.", m_nStatus);
  return kErrFailed;
}

int32_t CHTTPClient::sendRequest() {
  if (!m_pSocket) return kErrState;
  int n = snprintf(m_szRequest, kRequestSize, "GET /%s HTTP/1.1\r\n", m_szPath);
  auto add = [&](const char* fmt, auto... args) {
    if (n < 0 || n >= kRequestSize) return;
    int k = snprintf(m_szRequest + n, (size_t)(kRequestSize - n), fmt, args...);
    n = k < 0 ? -1 : n + k;
  };
  if (m_nPort != 80)
    add("Host: %s:%d\r\n", m_szHost, m_nPort);
  else
    add("Host: %s\r\n", m_szHost);
  if (m_nRangeBegin > 0) {
    if (m_nRangeBegin < m_nRangeEnd)
      add("Range: bytes=%lld-%lld\r\n", (long long)m_nRangeBegin, (long long)m_nRangeEnd);
    else
      add("Range: bytes=%lld-\r\n", (long long)m_nRangeBegin);
  }
  add("%s", "User-Agent: Velmo Engine\r\nhttp-referer: Velmo Engine\r\nConnection: Keep-Alive\r\n\r\n");
  if (n < 0 || n >= kRequestSize) {
    // The request does not fit its 2048-byte field: refuse rather than cut.
    m_szRequest[0] = 0;
    return kErrArg;
  }
  int32_t sent = m_pSocket->SendAll(m_szRequest, n);
  return sent == n ? 0 : kErrFailed;
}

int32_t CHTTPClient::readResponseHeader() {
  if (!m_pSocket) return kErrState;
  if (!m_pHeader) m_pHeader = new char[kHeaderSize];
  memset(m_pHeader, 0, kHeaderSize);
  m_nHeaderRecv = 0;
  m_nHeaderLen = 0;
  m_nHeaderUsed = 0;
  m_pHeaderBody = nullptr;
  int32_t start = TimeGetTick();
  for (;;) {
    // A complete header at the start of the buffer: an interim answer (such
    // as 100 Continue) is dropped and the final one looked for behind it.
    for (;;) {
      const char* end = (const char*)memmem(m_pHeader, (size_t)m_nHeaderRecv, "\r\n\r\n", 4);
      if (!end) break;
      int32_t length = (int32_t)(end - m_pHeader) + 4;
      int32_t interim = InterimStatus(m_pHeader, length);
      if (interim == 0) {
        m_nHeaderLen = length;
        m_pHeaderBody = m_nHeaderRecv > m_nHeaderLen ? m_pHeader + m_nHeaderLen : nullptr;
        return 0;
      }
      QLOG_INFO("The interim answer %d is skipped.", interim);
      memmove(m_pHeader, m_pHeader + length, (size_t)(m_nHeaderRecv - length));
      m_nHeaderRecv -= length;
      memset(m_pHeader + m_nHeaderRecv, 0, (size_t)(kHeaderSize - m_nHeaderRecv));
    }
    if (Elapsed(start) > kHeaderLimitMs) break;
    // One byte always stays zero, so the buffer reads as a text.
    int32_t space = kHeaderSize - 1 - m_nHeaderRecv;
    if (space <= 0) return kErrFailed;
    int32_t r = m_pSocket->Receive(m_pHeader + m_nHeaderRecv, space);
    if (r < 0) {
      // A closed or reset connection is reported as such, not as a time-out.
      if (r == kErrClosed || r == kErrReset || r == kErrState || r == kErrTimeout) return r;
      return kErrSocket;
    }
    if (r > 0)
      m_nHeaderRecv += r;
    else
      TimeSleepUs(1000);  // nothing yet (a TLS record in progress)
  }
  QLOG_INFO("readResponseHeader time out!");
  return kErrTimeout;
}

int32_t CHTTPClient::parseResponseHeader() {
  if (!m_pHeader || m_nHeaderLen <= 0) return kErrState;
  if (strncmp(m_pHeader, "HTTP/", 5) != 0) return kErrState;
  const char* blank = (const char*)memchr(m_pHeader, ' ', (size_t)m_nHeaderLen);
  if (!blank) return kErrState;
  m_nStatus = atoi(blank + 1);
  m_bLocation = 0;
  m_bHasRange = 0;

  char line[1024];
  int32_t pos = 0;
  bool first = true;
  int64_t length = -1;  // the Content-Length seen in this header
  while (pos < m_nHeaderLen) {
    line[0] = 0;
    int32_t used = TextGetLine(m_pHeader + pos, m_nHeaderLen - pos, line, sizeof(line));
    if (used <= 0) break;
    pos += used;
    if (first) {
      first = false;
      continue;
    }
    if (used < 4 || used > 1023) continue;
    const char* colon = strchr(line, ':');
    if (!colon) continue;
    const char* value = colon + 1;
    while (*value == ' ' || *value == '\t') value++;
    if (HeaderIs(line, "Content-Type")) {
      if (strlen(value) < 64 && strncasecmp(value, "octet-stream", 12) == 0) m_bStream = 1;
    } else if (HeaderIs(line, "Content-Length")) {
      // Only a plain decimal count up to the bound is a length; two that
      // differ leave the body's end unknown: both are refused.
      int64_t v = ParseLength(value);
      if (v < 0) {
        QLOG_WARN("The Content-Length %.40s is refused.", value);
        return kErrFailed;
      }
      if (length >= 0 && v != length) {
        QLOG_WARN("Two different Content-Length values (%lld and %lld) are refused.", (long long)length, (long long)v);
        return kErrFailed;
      }
      length = v;
      if (!m_bChunked)
        m_nContentLength = v;
      else
        m_bReusable = 0;  // chunked wins; the connection is not trusted further
    } else if (HeaderIs(line, "Transfer-Encoding")) {
      if (strncasecmp(value, "chunked", 7) == 0) {
        m_bChunked = 1;
        m_nContentLength = kUnknownLength;
        if (length >= 0) m_bReusable = 0;
      }
    } else if (HeaderIs(line, "Content-Range")) {
      // "bytes first-last/complete" (complete may be '*').
      const char* p = value;
      const char* end = nullptr;
      int64_t a = -1, b = -1, c = -1;
      if (strncasecmp(p, "bytes ", 6) == 0) {
        p += 6;
        while (*p == ' ') p++;
        a = ParseLength(p, &end);
        if (a >= 0 && *end == '-') b = ParseLength(end + 1, &end);
        if (b >= a && a >= 0 && *end == '/') {
          if (end[1] == '*' && end[2] == 0) {
            c = -1;
            m_bHasRange = 1;
          } else {
            c = ParseLength(end + 1);
            if (c > b) m_bHasRange = 1;
          }
        }
      }
      if (m_bHasRange) {
        m_nRangeFirst = a;
        m_nRangeLast = b;
        m_nRangeComplete = c;
      } else {
        QLOG_WARN("The Content-Range %.60s is not understood.", value);
      }
    } else if (HeaderIs(line, "Location")) {
      // An empty target is no target.
      size_t n = strlen(value);
      while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t')) n--;
      if (n > 0) {
        free(m_pRedirect);
        m_pRedirect = strndup(value, n);
        m_bLocation = 1;
      }
    }
  }
  return 0;
}

int32_t CHTTPClient::FollowRedirect() {
  if (!m_pRedirect || !m_bLocation) return kErrState;
  if (!IsCleanRequestText(m_pRedirect)) return kErrArg;
  bool https = m_bHttps != 0;
  bool absolute = strncasecmp(m_pRedirect, "http://", 7) == 0 || strncasecmp(m_pRedirect, "https://", 8) == 0;
  // A redirect never leaves TLS: what came over https goes on over https only.
  if (https && absolute && strncasecmp(m_pRedirect, "https://", 8) != 0) {
    QLOG_WARN("The redirect from https to %.200s is refused.", m_pRedirect);
    m_bReusable = 0;
    return kErrFailed;
  }
  char host[kHostSize];
  memcpy(host, m_szHost, sizeof(host));
  int32_t port = m_nPort;
  int32_t redirects = m_nRedirects;
  Close();
  m_nRedirects = redirects;
  int n;
  if (absolute) {
    // The scheme in lower case: the request and the reuse test compare it so.
    bool toHttps = strncasecmp(m_pRedirect, "https://", 8) == 0;
    n = snprintf(m_szUrl, kUrlSize, "%s%s", toHttps ? "https://" : "http://", m_pRedirect + (toHttps ? 8 : 7));
  } else {
    // A target without scheme stays on the same scheme, host and port.
    char portText[16] = "";
    if (port != (https ? 443 : 80)) snprintf(portText, sizeof(portText), ":%d", port);
    n = snprintf(m_szUrl, kUrlSize, "%s://%s%s/%s", https ? "https" : "http", host, portText, m_pRedirect);
  }
  if (n < 0 || n >= kUrlSize) {
    m_szUrl[0] = 0;
    return kErrArg;
  }
  return Request();
}

int32_t CHTTPClient::Read(void* buffer, int32_t size) {
  if (!buffer || size < 0) return kErrArg;
  if (m_bEnded) return kEnd;
  if (!m_bChunked && m_nContentLength != kUnknownLength && m_nPlainRead >= m_nContentLength) return kEnd;
  if (PastDeadline()) return kErrTimeout;
  if (!m_bChunked) {
    if (m_nContentLength != kUnknownLength) {
      int64_t left = m_nContentLength - m_nPlainRead;
      if (left <= 0) return kEnd;
      if (size > left) size = (int32_t)left;
      int32_t r = ReadPlain(buffer, size);
      if (r == kErrClosed)
        QLOG_INFO("The body ended after %lld of %lld bytes.", (long long)m_nPlainRead, (long long)m_nContentLength);
      return r;
    }
    if (m_bEnded) return kEnd;
    int32_t r = ReadPlain(buffer, size);
    if (r == kErrClosed) {
      // Neither a length nor chunks: the server's close ends the body.
      m_bEnded = 1;
      m_bReusable = 0;
      m_nContentLength = m_nPlainRead;
      return kEnd;
    }
    return r;
  }
  if (m_bEnded) return kEnd;
  int32_t r = ReadChunkBuff(buffer, size);
  if (r == kEnd) {
    m_bEnded = 1;
    m_nChunkedTotal = m_nChunkedRead;
  } else if (r > 0) {
    m_nChunkedRead += r;
  }
  return r;
}

int32_t CHTTPClient::ReadHeaderRest(void* buffer, int32_t size) {
  if (!m_pHeaderBody || size <= 0) return 0;
  int32_t avail = m_nHeaderRecv - m_nHeaderLen - m_nHeaderUsed;
  int32_t n = avail < size ? avail : size;
  if (n > 0) {
    memcpy(buffer, m_pHeaderBody, (size_t)n);
    m_pHeaderBody += n;
    m_nHeaderUsed += n;
  }
  if (m_nHeaderUsed >= m_nHeaderRecv - m_nHeaderLen) m_pHeaderBody = nullptr;
  return n > 0 ? n : 0;
}

int32_t CHTTPClient::ReadPlain(void* buffer, int32_t size) {
  int32_t r = ReadHeaderRest(buffer, size);
  if (r == 0) {
    if (!m_pSocket) return -1;
    r = m_pSocket->Receive(buffer, size);
  }
  if (r > 0) m_nPlainRead += r;
  return r;
}

int64_t CHTTPClient::ParseChunkSize(const char* text, int64_t length, int32_t* lineLength) {
  if (length <= 2) return -1;
  const char* crlf = (const char*)memmem(text, (size_t)length, "\r\n", 2);
  if (!crlf) return -1;
  if (lineLength) *lineLength = (int32_t)(crlf - text) + 2;
  int64_t value = 0;
  int digits = 0;
  for (const char* p = text; p < crlf; p++, digits++) {
    char c = *p;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    // More than 15 hex digits is past any size this program accepts.
    if (digits >= 15) return INT64_MAX;
    value = value * 16 + d;
  }
  // A line that does not start with a hex digit is no chunk size.
  if (digits == 0) return -2;
  return value;
}

int32_t CHTTPClient::ReadChunkBuff(void* buffer, int32_t size) {
  if (!m_pChunk) return kErrFailed;
  if (size <= 0) return 0;
  const int64_t cap = NetGetSettings().bodyCap;
  // Works through the buffered bytes: a chunk's data is handed on as it
  // arrives (a large chunk never has to fit in memory), its closing CRLF is
  // checked, then the next size line is read. Returns the bytes delivered,
  // 0 when more bytes must be received, or a result code.
  auto step = [&]() -> int32_t {
    for (;;) {
      int64_t have = m_nChunkFill - m_nChunkBegin;
      if (m_nChunkLeft > 0) return ReadChunkData(buffer, size);
      if (m_bChunkTail) {
        if (have < 2) return 0;
        const char* tail = m_pChunk + m_nChunkBegin;
        if (tail[0] != '\r' || tail[1] != '\n') {
          QLOG_WARN("A chunk of %lld bytes does not end with CRLF.", (long long)m_nChunkSize);
          m_bReusable = 0;
          return kErrFailed;
        }
        m_nChunkBegin += 2;
        m_bChunkTail = false;
        continue;
      }
      if (have < 3) return 0;
      int32_t line = 0;
      int64_t n = ParseChunkSize(m_pChunk + m_nChunkBegin, have, &line);
      if (n == -1) return have > kChunkLineLimit ? kErrFailed : 0;
      if (n < -1) return kErrFailed;
      if (n == 0) {
        // The last chunk: the body ends cleanly only with the empty line
        // right behind it and nothing more.
        if (have - line < 2) return 0;  // the empty line is still on its way
        const char* tail = m_pChunk + m_nChunkBegin + line;
        m_bCleanEnd = have - line == 2 && tail[0] == '\r' && tail[1] == '\n';
        if (!m_bCleanEnd) m_bReusable = 0;
        return kEnd;
      }
      if (n > cap) {
        QLOG_WARN("A chunk of %lld bytes is over the limit of %lld.", (long long)n, (long long)cap);
        return kErrFailed;
      }
      m_nChunkBegin += line;
      m_nChunkLeft = n;
      m_nChunkSize = n;
    }
  };

  int32_t r = step();
  if (r != 0) return r;

  int32_t idle = TimeGetTick();
  int32_t timeout = m_pBaseInst ? m_pBaseInst->netTimeout : 5000;
  for (;;) {
    if (CBaseInst::IsClosing(m_pBaseInst)) {
      QLOG_INFO("ReadChunkBuff %d working error!", m_pBaseInst->engineState.load());
      return kErrState;
    }
    if (PastDeadline()) return kErrTimeout;
    // Keep room behind the buffered bytes: move them to the front when the
    // free tail runs short.
    if (m_nChunkBegin > 0 && m_nChunkCap - m_nChunkFill < m_nChunkCap / 4) {
      int64_t have = m_nChunkFill - m_nChunkBegin;
      memmove(m_pChunk, m_pChunk + m_nChunkBegin, (size_t)have);
      m_nChunkBegin = 0;
      m_nChunkFill = have;
    }
    if (m_nChunkFill >= m_nChunkCap) return kErrFailed;  // a size line that never ends
    r = ReadPlain(m_pChunk + m_nChunkFill, ClampInt(m_nChunkCap - m_nChunkFill));
    if (r <= 0) {
      // A closed or reset connection is reported as such.
      if (r == kErrClosed || r == kErrReset) return r;
      if (Elapsed(idle) > timeout) return kErrState;
      if (r == kErrTimeout) continue;
      if (r < 0) return kErrState;
      TimeSleepUs(2000);
      continue;
    }
    idle = TimeGetTick();
    m_nChunkFill += r;
    r = step();
    if (r != 0) return r;
    // Not yet a whole size line or closing CRLF: the next receive waits for more.
  }
}

int32_t CHTTPClient::ReadChunkData(void* buffer, int32_t size) {
  int64_t have = m_nChunkFill - m_nChunkBegin;
  if (m_nChunkLeft <= 0 || have <= 0 || size <= 0) return 0;
  int64_t n = m_nChunkLeft < size ? m_nChunkLeft : size;
  if (n > have) n = have;
  memcpy(buffer, m_pChunk + m_nChunkBegin, (size_t)n);
  m_nChunkBegin += n;
  m_nChunkLeft -= n;
  // The chunk's closing CRLF comes next.
  if (m_nChunkLeft == 0) m_bChunkTail = true;
  if (m_nChunkBegin >= m_nChunkFill) m_nChunkBegin = m_nChunkFill = 0;
  return (int32_t)n;
}
