// TCP client sockets: CBaseSocket fixes the operation set, CTCPSocket
// connects to a host name or dotted IPv4 address with a bounded wait, wraps
// the connection in TLS on request, sends whole buffers and receives with a
// readiness wait bounded by the context's network time-out.
//
// Waits poll the descriptor in 50 ms (read) and 100 ms (write) steps and end
// within one step when the context starts closing. Receive results: a byte
// count, 0 when nothing arrived yet, qor::kErrClosed when the peer closed the
// connection, qor::kErrReset when it reset it, or another negative code.
#pragma once
#include <cstdint>

#include "core/BaseObject.h"

class CMbedSSL;

// Starts the socket layer once for the application (a no-op on this
// platform beyond registering the address cache with the engine contexts).
// Always true.
bool NetStartup();

class CBaseSocket : public CBaseObject {
 public:
  explicit CBaseSocket(CBaseInst* inst);
  ~CBaseSocket() override;

  virtual int32_t Connect(const char* host, int32_t port, uint8_t useTls);
  virtual int32_t Close();
  virtual int32_t SetExpectedLength(int64_t length);
  virtual int32_t Receive(void* buffer, int32_t size);
  virtual int32_t SendAll(const void* data, int32_t length);
  virtual void Abort();
  virtual void ReportFailedAddress(const char* host);
  virtual int32_t RawReceive(void* buffer, int32_t size);
  virtual int32_t RawSend(const void* data, int32_t length);

  bool IsAborted() const { return m_bAbort != 0; }

 protected:
  volatile uint8_t m_bAbort = 0;
  int64_t m_nExpected = 0;
};

class CTCPSocket : public CBaseSocket {
 public:
  CTCPSocket(CBaseInst* inst, int32_t tag);
  ~CTCPSocket() override;

  int32_t Connect(const char* host, int32_t port, uint8_t useTls) override;
  int32_t Close() override;
  int32_t SetExpectedLength(int64_t length) override;
  int32_t Receive(void* buffer, int32_t size) override;
  int32_t SendAll(const void* data, int32_t length) override;
  void ReportFailedAddress(const char* host) override;
  int32_t RawReceive(void* buffer, int32_t size) override;
  int32_t RawSend(const void* data, int32_t length) override;

  virtual int32_t waitSocketWriteBuffer();
  virtual int32_t WaitReadable();
  virtual int32_t CheckTimeout(int32_t elapsedMs, int32_t limitMs);
  virtual int32_t SetBlocking();
  virtual int32_t SetNonBlocking();
  virtual int32_t Handshake(int32_t handle, int32_t limitMs);
  virtual int32_t CloseSocket(int32_t handle);

  int32_t GetHandle() const { return m_hSocket; }
  // True when the connection is open, the peer has not closed it and no
  // byte is waiting to be read (a kept-alive connection fit for a request).
  bool IsIdle();
  int32_t GetTag() const { return m_nTag; }

  // Parses a host made only of digits and '.' the way Connect does: part i
  // (atoi) shifted left by 8 x i bits, summed; the result is the address in
  // network byte order. False for other hosts and for texts of 64 bytes or
  // more (the work buffer).
  static bool ParseDotted(const char* host, uint32_t* value);

 private:
  int32_t m_nTag;
  int32_t m_hSocket = -1;
  uint8_t m_bTls = 0;
  CMbedSSL* m_pSSL = nullptr;
  uint8_t* m_pAddr;  // 128 bytes: the socket address of the current peer
  int32_t m_nAddrLen = 0;
  int32_t m_nWaitCapMs = 0;  // while > 0, no read wait lasts longer (the handshake's limit)
};
