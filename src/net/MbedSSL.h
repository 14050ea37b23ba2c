// TLS client layer over one CTCPSocket. CBaseSSL fixes the operation set;
// CMbedSSL runs mbedTLS 2 over the socket's raw send and receive. The peer's
// certificate chain is verified against the CA file of the network settings
// and must match the host name; a failed verification ends the handshake.
// The socket descriptor belongs to the socket alone: nothing here closes it.
#pragma once
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstdint>

#include "core/BaseObject.h"

class CTCPSocket;

class CBaseSSL : public CBaseObject {
 public:
  CBaseSSL(CBaseInst* inst, CTCPSocket* socket);
  ~CBaseSSL() override;

  virtual int32_t Init(const char* host);
  virtual int32_t AttachSocket(int32_t handle);
  virtual int32_t Setup(int32_t handle);
  virtual int32_t HandshakeStep();
  virtual int32_t CheckVerify();
  virtual int32_t SetExpectedLength(int64_t length);
  virtual int32_t Read(void* buffer, int32_t size);
  virtual int32_t Write(const void* data, int32_t length);
  virtual int32_t OnSocketClosed(int32_t handle);
  virtual int32_t Free();
  virtual int32_t BioSend(const unsigned char* data, size_t length);
  virtual int32_t BioReceive(unsigned char* buffer, size_t size);

 protected:
  CTCPSocket* m_pSocket;
  int64_t m_nExpected = 0;
  int64_t m_nCounter = 0;
};

class CMbedSSL : public CBaseSSL {
 public:
  // Results of HandshakeStep besides 0 (done) and failures.
  enum { kWantRead = 2, kWantWrite = 3 };

  CMbedSSL(CBaseInst* inst, CTCPSocket* socket);
  ~CMbedSSL() override;

  // 0; qor::kErrArg for a null host or one of 256 bytes or more;
  // qor::kErrFailed when the random generator or the CA file fails.
  int32_t Init(const char* host) override;
  int32_t AttachSocket(int32_t handle) override;
  int32_t Setup(int32_t handle) override;
  int32_t HandshakeStep() override;
  // 0 when the peer's certificate verified, else qor::kErrConnect (the
  // mbedTLS flags are logged).
  int32_t CheckVerify() override;
  // A count, 0 when no record arrived yet, qor::kErrClosed when the peer
  // closed the session, or the negative mbedTLS code.
  int32_t Read(void* buffer, int32_t size) override;
  int32_t Write(const void* data, int32_t length) override;
  int32_t OnSocketClosed(int32_t handle) override;
  int32_t Free() override;
  int32_t BioSend(const unsigned char* data, size_t length) override;
  int32_t BioReceive(unsigned char* buffer, size_t size) override;

  bool IsInitialised() const { return m_bInit; }
  // Decrypted bytes held by the TLS layer and not yet read.
  int64_t BytesAvailable() const { return m_bInit ? (int64_t)mbedtls_ssl_get_bytes_avail(&m_ssl) : 0; }
  bool IsDone() const { return m_bDone != 0; }

 private:
  char m_szHost[256];
  char m_szPers[11];
  mbedtls_entropy_context m_entropy;
  mbedtls_ctr_drbg_context m_drbg;
  mbedtls_ssl_context m_ssl;
  mbedtls_ssl_config m_conf;
  mbedtls_x509_crt m_caChain;
  bool m_bInit = false;  // the mbedTLS objects above are initialised
  int32_t m_hSocket = -1;
  uint8_t m_bDone = 0;
};
