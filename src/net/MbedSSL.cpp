/*
 * Runs a TLS client session with mbedTLS over a CTCPSocket. CBaseSSL supplies do-nothing defaults
 * and CMbedSSL overrides them. The order of calls is Init (RNG seed and CA file from the network
 * settings), Setup (client config, required peer verification, host name, I/O hooks), then
 * HandshakeStep until it returns 0, then Read and Write. mbedTLS moves bytes through BioSend and
 * BioReceive, which call the socket's raw send and receive and map its results to mbedTLS codes.
 * Free, or OnSocketClosed, sends the close alert while the descriptor is still live and releases
 * all library state.
 */
#include "net/MbedSSL.h"

#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>

#include <cstring>

#include "core/Result.h"
#include "net/NetSettings.h"
#include "net/TCPSocket.h"

using namespace qor;

namespace {
// mbedTLS passes back the context given to mbedtls_ssl_set_bio, here the session object.
int BioSendProc(void* ctx, const unsigned char* data, size_t length) {
  return static_cast<CBaseSSL*>(ctx)->BioSend(data, length);
}
int BioReceiveProc(void* ctx, unsigned char* buffer, size_t size) {
  return static_cast<CBaseSSL*>(ctx)->BioReceive(buffer, size);
}
}  // namespace

// ---- CBaseSSL -------------------------------------------------------------

CBaseSSL::CBaseSSL(CBaseInst* inst, CTCPSocket* socket) : CBaseObject(inst), m_pSocket(socket) { SetName("CBaseSSL"); }
CBaseSSL::~CBaseSSL() {}
int32_t CBaseSSL::Init(const char*) { return 0; }
int32_t CBaseSSL::AttachSocket(int32_t) { return 0; }
int32_t CBaseSSL::Setup(int32_t) { return 0; }
int32_t CBaseSSL::HandshakeStep() { return 0; }
int32_t CBaseSSL::CheckVerify() { return 0; }
// Stores the expected length and restarts the counter at 0.
int32_t CBaseSSL::SetExpectedLength(int64_t length) {
  m_nExpected = length;
  m_nCounter = 0;
  return 0;
}
int32_t CBaseSSL::Read(void*, int32_t) { return 0; }
int32_t CBaseSSL::Write(const void*, int32_t) { return 0; }
int32_t CBaseSSL::OnSocketClosed(int32_t) { return 0; }
int32_t CBaseSSL::Free() { return 0; }
int32_t CBaseSSL::BioSend(const unsigned char*, size_t) { return 0; }
int32_t CBaseSSL::BioReceive(unsigned char*, size_t) { return 0; }

// ---- CMbedSSL -------------------------------------------------------------

CMbedSSL::CMbedSSL(CBaseInst* inst, CTCPSocket* socket) : CBaseSSL(inst, socket) {
  SetName("CMbedSSL");
  memset(m_szHost, 0, sizeof(m_szHost));
  // Personalization bytes for the RNG seed; 11 bytes copy the terminator too, but only the 10
  // characters are used.
  memcpy(m_szPers, "velmoTlsCl", 11);
}

CMbedSSL::~CMbedSSL() { Free(); }

int32_t CMbedSSL::Init(const char* host) {
  // Releases any earlier session, so Init can be called again on the same object.
  Free();
  // The host must fit with its terminator, or the call fails before any library state exists.
  if (!host || strnlen(host, sizeof(m_szHost)) >= sizeof(m_szHost)) return kErrArg;
  strcpy(m_szHost, host);
  mbedtls_ssl_init(&m_ssl);
  mbedtls_ssl_config_init(&m_conf);
  mbedtls_x509_crt_init(&m_caChain);
  mbedtls_ctr_drbg_init(&m_drbg);
  mbedtls_entropy_init(&m_entropy);
  // Set before seeding so the failure returns below still leave the structures for Free to
  // release.
  m_bInit = true;

  int r = mbedtls_ctr_drbg_seed(&m_drbg, mbedtls_entropy_func, &m_entropy, (const unsigned char*)m_szPers, 10);
  if (r != 0) {
    QLOG_WARN("mbedtls_ctr_drbg_seed failed. returned %d", r);
    return kErrFailed;
  }
  CNetSettings settings = NetGetSettings();
  r = mbedtls_x509_crt_parse_file(&m_caChain, settings.caFile);
  // Only a negative result fails; a positive one means some certificates in the file did not parse
  // and the rest were loaded.
  if (r < 0) {
    QLOG_WARN("mbedtls_x509_crt_parse falled. returned -0x%x", (unsigned)-r);
    return kErrFailed;
  }
  return 0;
}

int32_t CMbedSSL::AttachSocket(int32_t handle) {
  m_hSocket = handle;
  // Treats the session as already established, so Free will send the close alert over this handle.
  m_bDone = 1;
  return 0;
}

int32_t CMbedSSL::Setup(int32_t handle) {
  // Init must have succeeded first; otherwise the structures are not initialised.
  if (!m_bInit) return kErrFailed;
  m_hSocket = handle;
  int r = mbedtls_ssl_config_defaults(&m_conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT);
  if (r != 0) {
    QLOG_WARN("mbedtls_ssl_config_defaults falied. returned %d", r);
    return kErrFailed;
  }
  // The peer must present a chain that leads to one of our CAs and names the host.
  mbedtls_ssl_conf_authmode(&m_conf, MBEDTLS_SSL_VERIFY_REQUIRED);
  mbedtls_ssl_conf_ca_chain(&m_conf, &m_caChain, nullptr);
  mbedtls_ssl_conf_rng(&m_conf, mbedtls_ctr_drbg_random, &m_drbg);
  r = mbedtls_ssl_setup(&m_ssl, &m_conf);
  if (r != 0) {
    QLOG_WARN("mbedtls_ssl_setup  failed. returned %d", r);
    return kErrFailed;
  }
  r = mbedtls_ssl_set_hostname(&m_ssl, m_szHost);
  if (r != 0) {
    QLOG_WARN("mbedtls_ssl_set_hostname failed. returned %d", r);
    return kErrFailed;
  }
  // Registers no receive-with-timeout hook, so reads go through BioReceive only.
  mbedtls_ssl_set_bio(&m_ssl, this, BioSendProc, BioReceiveProc, nullptr);
  return 0;
}

int32_t CMbedSSL::HandshakeStep() {
  if (!m_bInit) return kErrFailed;
  int r = mbedtls_ssl_handshake(&m_ssl);
  if (r == 0) {
    m_bDone = 1;
    return 0;
  }
  // Not a failure: the caller waits for the socket and calls HandshakeStep again.
  if (r == MBEDTLS_ERR_SSL_WANT_READ) return kWantRead;
  if (r == MBEDTLS_ERR_SSL_WANT_WRITE) return kWantWrite;
  QLOG_WARN("mbedtls_ssl_handshake failed. returned %d", r);
  // A certificate rejection also logs why the chain was refused.
  if (r == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) CheckVerify();
  return kErrFailed;
}

int32_t CMbedSSL::CheckVerify() {
  if (!m_bInit) return kErrConnect;
  uint32_t flags = mbedtls_ssl_get_verify_result(&m_ssl);
  if (flags == 0) return 0;
  char info[512];
  int n = mbedtls_x509_crt_verify_info(info, sizeof(info), "", flags);
  if (n < 0) info[0] = 0;
  // One line: the library separates its reasons with line breaks.
  for (char* p = info; *p; p++)
    if (*p == '\n' || *p == '\r') *p = ' ';
  QLOG_WARN("The peer certificate of %s failed verification, flags 0x%x: %s", m_szHost, flags, info);
  return kErrConnect;
}

int32_t CMbedSSL::Read(void* buffer, int32_t size) {
  if (!m_bInit) return -1;
  int r = mbedtls_ssl_read(&m_ssl, (unsigned char*)buffer, (size_t)(size > 0 ? size : 0));
  if (r > 0) return r;
  // No application data yet: 0 tells the caller to read again later.
  if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) return 0;
  QLOG_WARN("The CMbedSSL read err: % 8d", r);
  // An orderly end of the session, or the transport closing under it.
  if (r == 0 || r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || r == MBEDTLS_ERR_SSL_CONN_EOF) return kErrClosed;
  if (r == MBEDTLS_ERR_NET_CONN_RESET) return kErrReset;
  // The transport's wait ran out: a time-out, as on a plain connection.
  if (r == MBEDTLS_ERR_SSL_TIMEOUT) return kErrTimeout;
  // Other codes pass through as the raw negative mbedTLS value.
  return r;
}

int32_t CMbedSSL::Write(const void* data, int32_t length) {
  if (!m_bInit) return -1;
  int r = mbedtls_ssl_write(&m_ssl, (const unsigned char*)data, (size_t)(length > 0 ? length : 0));
  // Returns the bytes written, 0 when the socket cannot take data yet, or a raw negative mbedTLS
  // code.
  if (r == MBEDTLS_ERR_SSL_WANT_WRITE || r == MBEDTLS_ERR_SSL_WANT_READ) return 0;
  return r;
}

int32_t CMbedSSL::OnSocketClosed(int32_t) {
  // Called just before the socket closes its descriptor: the close alert
  // can still go out.
  Free();
  m_hSocket = -1;
  m_bDone = 0;
  return 0;
}

int32_t CMbedSSL::Free() {
  // m_bInit makes Free a no-op when nothing is held, so the destructor, Init and OnSocketClosed
  // may all call it.
  if (!m_bInit) return 0;
  m_bInit = false;
  // The close alert goes out only over a live descriptor; the descriptor
  // itself stays the socket's to close.
  if (m_bDone && m_hSocket >= 0) mbedtls_ssl_close_notify(&m_ssl);
  mbedtls_x509_crt_free(&m_caChain);
  mbedtls_ssl_free(&m_ssl);
  mbedtls_ssl_config_free(&m_conf);
  mbedtls_ctr_drbg_free(&m_drbg);
  mbedtls_entropy_free(&m_entropy);
  m_bDone = 0;
  return 0;
}

int32_t CMbedSSL::BioSend(const unsigned char* data, size_t length) {
  if (!m_pSocket) return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
  // Caps one transfer at 2^30 bytes so the length fits the socket's int32_t.
  int32_t n = length > 0x40000000 ? 0x40000000 : (int32_t)length;
  int32_t r = m_pSocket->RawSend(data, n);
  if (r > 0) return r;
  // A socket that takes nothing now becomes WANT_WRITE, which HandshakeStep and Write pass on as
  // retry-later results.
  if (r == 0) return MBEDTLS_ERR_SSL_WANT_WRITE;
  return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}

int32_t CMbedSSL::BioReceive(unsigned char* buffer, size_t size) {
  if (!m_pSocket) return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
  int32_t n = size > 0x40000000 ? 0x40000000 : (int32_t)size;
  int32_t r = m_pSocket->RawReceive(buffer, n);
  if (r > 0) return r;
  if (r == 0) return MBEDTLS_ERR_SSL_WANT_READ;
  // The transport's end: mbedTLS reports it as the connection's end.
  if (r == kErrClosed) return 0;
  if (r == kErrReset) return MBEDTLS_ERR_NET_CONN_RESET;
  if (r == kErrTimeout) return MBEDTLS_ERR_SSL_TIMEOUT;
  return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}
