// HTTP/1.1 client: one GET at a time over a CTCPSocket (TLS for "https:"),
// with an optional byte range, up to three redirects, and the body delivered
// as it arrives or, for chunked transfer encoding, chunk by chunk.
//
// Body ends: a chunked body ends at its last chunk (Read gives qor::kEnd); a
// body with a Content-Length ends when that many bytes were read (qor::kEnd)
// and fails with qor::kErrClosed when the server closes before; a body with
// neither ends at the server's close (qor::kEnd, and GetContentLength then
// gives the bytes read). Chunks and the chunk buffer never grow past the
// body-size cap of the network settings.
//
// Message rules: a Content-Length above kMaxContentLength, or two different
// ones, fail the response; the CRLF after each chunk's data is checked; an
// empty Location is no redirect target; a redirect from https to anything
// but https is refused; interim 1xx answers are skipped. A transfer (Open or
// Reopen up to the body's end) ends with qor::kErrTimeout once the overall
// deadline of the network settings has passed. A kept-alive connection is
// reused only for the same scheme, host and port, and only when the previous
// response ended exactly at its body's end with nothing more waiting.
#pragma once
#include <cstdint>

#include "core/BaseObject.h"

class CTCPSocket;

class CHTTPClient : public CBaseObject {
 public:
  static constexpr int64_t kUnknownLength = INT64_MAX;
  // Largest body length (and range position) taken from a header: 2^50.
  static constexpr int64_t kMaxContentLength = (int64_t)1 << 50;
  enum { kUrlSize = 4096, kHostSize = 256, kPathSize = 2048, kRequestSize = 2048, kHeaderSize = 32768 };

  explicit CHTTPClient(CBaseInst* inst);
  ~CHTTPClient() override;

  virtual int32_t Open(const char* url, int32_t tag, int64_t rangeBegin, int64_t rangeEnd);
  virtual int32_t Reopen(const char* url, int32_t tag);
  virtual int32_t Close();
  virtual int32_t Read(void* buffer, int32_t size);
  virtual bool IsStreamBody();
  virtual void Abort();
  virtual const char* GetRedirectUrl();
  virtual int32_t Request();
  virtual int32_t sendRequest();
  virtual int32_t readResponseHeader();
  virtual int32_t parseResponseHeader();
  virtual int32_t FollowRedirect();
  virtual int32_t ReadHeaderRest(void* buffer, int32_t size);
  virtual int32_t ReadChunkBuff(void* buffer, int32_t size);
  virtual int32_t ReadChunkData(void* buffer, int32_t size);
  virtual int64_t ParseChunkSize(const char* text, int64_t length, int32_t* lineLength);
  virtual int32_t ReadPlain(void* buffer, int32_t size);
  virtual void Reset();

  int64_t GetContentLength() const;
  int32_t GetStatus() const { return m_nStatus; }
  bool IsChunked() const { return m_bChunked != 0; }
  const char* GetUrl() const { return m_szUrl; }
  const char* GetHost() const { return m_szHost; }
  const char* GetRequestText() const { return m_szRequest; }
  int32_t GetPort() const { return m_nPort; }
  int32_t GetRedirectCount() const { return m_nRedirects; }
  int64_t GetChunkCapacity() const { return m_nChunkCap; }
  CTCPSocket* GetSocket() const { return m_pSocket; }
  // The Content-Range of a 206 answer: false when it had none; complete is
  // -1 when the total was given as '*'.
  bool GetContentRange(int64_t* first, int64_t* last, int64_t* complete) const;
  // True when the open connection may carry another request: the previous
  // response ended exactly at its body's end and nothing more is waiting.
  bool CanReuse() const;

  // True when the text holds no byte below 0x21 and no DEL: such bytes
  // would end or split a request line.
  static bool IsCleanRequestText(const char* text);

 protected:
  CTCPSocket* m_pSocket = nullptr;
  int32_t m_nTag = 0;
  int32_t m_nRedirects = 0;
  char m_szUrl[kUrlSize];
  int32_t m_nPort = 80;
  int64_t m_nRangeBegin = 0;
  int64_t m_nRangeEnd = 0;
  uint8_t m_bHttps = 0;
  int32_t m_nStatus = 0;
  int64_t m_nContentLength = kUnknownLength;
  uint8_t m_bChunked = 0;
  uint8_t m_bStream = 0;
  uint8_t m_bEnded = 0;     // the body's end was seen
  uint8_t m_bReusable = 1;  // nothing seen that forbids another request on this connection
  uint8_t m_bCleanEnd = 0;  // a chunked body ended with nothing behind its last chunk
  uint8_t m_bLocation = 0;  // the current response carries a Location
  uint8_t m_bHasRange = 0;  // the current response carries a Content-Range
  int64_t m_nRangeFirst = 0, m_nRangeLast = 0, m_nRangeComplete = -1;
  // Peer of the open connection (kept by Reset, cleared by Close).
  char m_szConnHost[kHostSize];
  int32_t m_nConnPort = 0;
  uint8_t m_bConnHttps = 0;
  // Overall deadline of the current transfer.
  int32_t m_nTransferStart = 0;
  int32_t m_nTransferLimitMs = 0;
  char m_szHost[kHostSize];
  char m_szDomain[256];
  char m_szPath[kPathSize];
  char m_szRequest[kRequestSize];
  char* m_pRedirect = nullptr;

  char* m_pHeader = nullptr;
  int32_t m_nHeaderRecv = 0;
  int32_t m_nHeaderLen = 0;
  int32_t m_nHeaderUsed = 0;
  char* m_pHeaderBody = nullptr;

  // Chunk buffer: bytes [m_nChunkBegin, m_nChunkFill) are received and not
  // yet consumed.
  char* m_pChunk = nullptr;
  int64_t m_nChunkCap = 0;
  int64_t m_nChunkBegin = 0;
  int64_t m_nChunkFill = 0;
  int64_t m_nChunkLeft = 0;   // data bytes of the current chunk not yet delivered
  int64_t m_nChunkSize = 0;   // size of the current chunk
  bool m_bChunkTail = false;  // the current chunk's data is out; its CRLF is due

  int64_t m_nChunkedTotal = 0;
  int64_t m_nChunkedRead = 0;
  int64_t m_nPlainRead = 0;

 private:
  int32_t AfterHeader(bool log);
  void ResetBodyState();
  void StartTransfer();
  bool PastDeadline();
};
