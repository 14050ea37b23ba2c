/*
 * Runs a loopback HTTP server whose replies a test scripts. The constructor binds an IPv4 listener
 * on a port the kernel picks, adds an IPv6 listener on the same port when it can, and starts
 * AcceptLoop. AcceptLoop gives each connection its own Serve thread. Serve can wrap the connection
 * in an mbedTLS server session, splits incoming bytes into requests, records them under mu_, and
 * sends the handler's pieces. Stop wakes every Wait, joins the accept thread, shuts down open
 * connections so blocked reads end, then joins the rest. TestCA builds its certificates once per
 * process with the openssl tool.
 */
#include "support/NetServer.h"

#include <arpa/inet.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace velmo_test {

namespace {

// Transport of the server's TLS sessions: MSG_NOSIGNAL, so a client that
// drops the connection gives an error instead of SIGPIPE.
int TlsSend(void* ctx, const unsigned char* p, size_t n) {
  int fd = ((mbedtls_net_context*)ctx)->fd;
  ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
  // EINTR and EAGAIN become WANT_WRITE so mbedTLS retries; any other error, including a peer that
  // has gone, becomes a send failure.
  if (r < 0) return (errno == EINTR || errno == EAGAIN) ? MBEDTLS_ERR_SSL_WANT_WRITE : MBEDTLS_ERR_NET_SEND_FAILED;
  return (int)r;
}

// One TLS session of the server side over a connected descriptor.
struct TlsSession {
  // The ssl context keeps pointers to conf, and conf keeps pointers to cert, key and drbg, so
  // these members must stay in place for the session's life; Serve keeps the session behind a
  // unique_ptr.
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ssl_config conf;
  mbedtls_ssl_context ssl;
  mbedtls_x509_crt cert;
  mbedtls_pk_context key;
  mbedtls_net_context net;
  // The init calls only set up empty objects, so the destructor can free all of them whether Start
  // failed part way or never ran.
  TlsSession() {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_ssl_config_init(&conf);
    mbedtls_ssl_init(&ssl);
    mbedtls_x509_crt_init(&cert);
    mbedtls_pk_init(&key);
    mbedtls_net_init(&net);
  }
  ~TlsSession() {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    mbedtls_x509_crt_free(&cert);
    mbedtls_pk_free(&key);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
    // The descriptor is closed by the server loop, not here.
  }
  // The steps depend on their order: the generator is seeded before conf_rng uses it, and cert and
  // key are parsed before own_cert. The config is complete before setup. Any failure returns false
  // and leaves cleanup to the destructor.
  bool Start(int fd, const TlsFiles& files) {
    net.fd = fd;
    // The 10 bytes of text are only the seed's personalization input, mixed with real entropy.
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, (const unsigned char*)"velmoTestS", 10) != 0)
      return false;
    if (mbedtls_x509_crt_parse_file(&cert, files.cert.c_str()) != 0) return false;
    if (mbedtls_pk_parse_keyfile(&key, files.key.c_str(), nullptr) != 0) return false;
    if (mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0)
      return false;
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &drbg);
    if (mbedtls_ssl_conf_own_cert(&conf, &cert, &key) != 0) return false;
    if (mbedtls_ssl_setup(&ssl, &conf) != 0) return false;
    mbedtls_ssl_set_bio(&ssl, &net, TlsSend, mbedtls_net_recv, nullptr);
    int r;
    // Drives the whole handshake here, retrying on WANT codes; the client's hello is read from the
    // already accepted descriptor.
    while ((r = mbedtls_ssl_handshake(&ssl)) != 0)
      if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) return false;
    return true;
  }
};

// Sends all n bytes, looping over partial writes and retrying TLS WANT codes. A result of zero or
// less makes it false, possibly after part of the data went out.
bool SendRaw(int fd, TlsSession* tls, const char* p, size_t n) {
  while (n > 0) {
    ssize_t r;
    if (tls) {
      int w = mbedtls_ssl_write(&tls->ssl, (const unsigned char*)p, n);
      if (w == MBEDTLS_ERR_SSL_WANT_WRITE || w == MBEDTLS_ERR_SSL_WANT_READ) continue;
      r = w;
    } else {
      r = send(fd, p, n, MSG_NOSIGNAL);
    }
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

// Plain reads pass recv's count through, 0 at end of stream. TLS reads retry WANT codes and return
// mbedTLS's count or error. Serve treats anything at or below 0 as the end of the connection.
ssize_t RecvRaw(int fd, TlsSession* tls, char* p, size_t n) {
  if (!tls) return recv(fd, p, n, 0);
  for (;;) {
    int r = mbedtls_ssl_read(&tls->ssl, (unsigned char*)p, n);
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    return r;
  }
}

// The Content-Length of a request header, 0 when it has none.
size_t RequestBodyLength(const std::string& header) {
  // The copy is lowered so the match ignores case. 17 is the length of "\r\ncontent-length:". For
  // "\r\nContent-Length: 42", strtoull skips the blank and reads 42; text that is not a number
  // gives 0.
  std::string lower = header;
  for (char& c : lower) c = (char)tolower((unsigned char)c);
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return (size_t)strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

// Port 0 makes the kernel choose; getsockname reads the number back. An IPv4 failure throws, while
// the IPv6 listener is optional.
ScriptServer::ScriptServer(NetHandler handler, const TlsFiles* tls, int handshakeDelayMs)
    : handler_(std::move(handler)), tls_(tls != nullptr), handshakeDelayMs_(handshakeDelayMs) {
  if (tls) files_ = *tls;
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(listenFd_, (sockaddr*)&a, sizeof(a)) != 0 || listen(listenFd_, 64) != 0) {
    close(listenFd_);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof(a);
  getsockname(listenFd_, (sockaddr*)&a, &len);
  port_ = ntohs(a.sin_port);
  listenFd6_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd6_ >= 0) {
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a6.sin6_port = htons((uint16_t)port_);
    // V6ONLY keeps the IPv6 socket from claiming the IPv4 port too. If bind or listen fails,
    // listenFd6_ stays -1 and AcceptLoop polls only IPv4.
    setsockopt(listenFd6_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    if (bind(listenFd6_, (sockaddr*)&a6, sizeof(a6)) != 0 || listen(listenFd6_, 64) != 0) {
      close(listenFd6_);
      listenFd6_ = -1;
    }
  }
  // Started last, since AcceptLoop reads both listeners.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptServer::~ScriptServer() { Stop(); }

std::string ScriptServer::Url(const std::string& path, const std::string& host) const {
  std::string p = path;
  if (!p.empty() && p[0] == '/') p.erase(0, 1);
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/" + p;
}

std::vector<std::string> ScriptServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void ScriptServer::Stop() {
  // exchange lets only the first call, from a test or from the destructor, do the shutdown.
  if (stop_.exchange(true)) return;
  cv_.notify_all();
  // The accept thread sees stop_ within one 50 ms poll and is joined before the listeners close,
  // so it never polls a closed descriptor.
  if (acceptThread_.joinable()) acceptThread_.join();
  close(listenFd_);
  if (listenFd6_ >= 0) close(listenFd6_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // shutdown wakes a Serve thread blocked in recv with end of stream and leaves closing the
    // descriptor to that thread.
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

bool ScriptServer::Wait(int ms) {
  // With no delay it only reports whether the server still runs; otherwise it returns false as
  // soon as Stop wakes it.
  if (ms <= 0) return !stop_.load();
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  return !stop_.load();
}

void ScriptServer::AcceptLoop() {
  while (!stop_.load()) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {listenFd6_, POLLIN, 0}};
    if (poll(p, listenFd6_ >= 0 ? 2 : 1, 50) <= 0) continue;
    // When both listeners are ready, IPv4 goes first and the other is taken on the next round.
    int from = (p[0].revents & POLLIN) ? listenFd_ : listenFd6_;
    int fd = accept4(from, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Counted before any TLS handshake, so a connection whose handshake fails still counts.
    connections_++;
    std::lock_guard<std::mutex> lock(mu_);
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void ScriptServer::Serve(int fd) {
  std::unique_ptr<TlsSession> tls;
  bool ok = true;
  if (tls_) {
    // The delay comes before the handshake, so the client waits on its hello; a stop during it
    // skips TLS.
    ok = Wait(handshakeDelayMs_);
    if (ok) {
      tls.reset(new TlsSession());
      ok = tls->Start(fd, files_);
    }
  }
  std::string pending;
  std::vector<char> buf(16384);
  while (ok && !stop_.load()) {
    size_t end;
    // end is where "\r\n\r\n" starts, so the header takes end + 4 bytes.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t r = RecvRaw(fd, tls.get(), buf.data(), buf.size());
      if (r <= 0) {
        ok = false;
        break;
      }
      pending.append(buf.data(), (size_t)r);
    }
    if (!ok) break;
    // A request body (Content-Length) is handed to the handler after the header.
    size_t bodyLength = RequestBodyLength(pending.substr(0, end + 4));
    // A 100-byte header with Content-Length 5 needs 105 bytes in pending; bytes beyond that stay
    // there for the next pipelined request.
    while (pending.size() < end + 4 + bodyLength) {
      ssize_t r = RecvRaw(fd, tls.get(), buf.data(), buf.size());
      if (r <= 0) {
        ok = false;
        break;
      }
      pending.append(buf.data(), (size_t)r);
    }
    if (!ok) break;
    std::string request = pending.substr(0, end + 4 + bodyLength);
    pending.erase(0, end + 4 + bodyLength);
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
    }
    NetReply reply = handler_(request);
    for (const NetPiece& piece : reply.pieces) {
      // A stop during a piece's delay ends the connection without sending the rest.
      if (!Wait(piece.delayMs)) {
        ok = false;
        break;
      }
      for (size_t i = 0; ok && i < piece.repeat; i++) ok = SendRaw(fd, tls.get(), piece.data.data(), piece.data.size());
      if (!ok) break;
    }
    if (reply.close) break;
  }
  // close_notify goes out only after a clean end.
  if (tls && ok) mbedtls_ssl_close_notify(&tls->ssl);
  tls.reset();
  // fd leaves fds_ and is closed under mu_, so Stop's shutdown loop never reaches a descriptor
  // number that was closed and reused.
  std::lock_guard<std::mutex> lock(mu_);
  fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
  close(fd);
}

std::string HttpHeader(int status, const std::string& headers) {
  // Any status but 200, 206 and 302 reads "Status": 404 gives "HTTP/1.1 404 Status\r\n".
  const char* text = status == 200 ? "OK" : status == 206 ? "Partial Content" : status == 302 ? "Found" : "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n" + headers + "\r\n";
}

NetReply HttpReply(const std::string& body, const std::string& extraHeaders, int status, bool close) {
  NetReply r;
  // Header and body form one piece with no delay; the body "hello" gives Content-Length 5.
  r.pieces.push_back(
      {HttpHeader(status, "Content-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders) + body});
  r.close = close;
  return r;
}

std::string ChunkedBody(const std::vector<std::string>& chunks) {
  std::string out;
  char line[32];
  for (const std::string& c : chunks) {
    // Sizes are lowercase hex: chunks "abc" and a 16-byte one give "3\r\nabc\r\n" then
    // "10\r\n…\r\n", and "0\r\n\r\n" ends the body.
    snprintf(line, sizeof(line), "%zx\r\n", c.size());
    out += line + c + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string RequestPath(const std::string& request) {
  // "GET /a/b HTTP/1.1" puts the spaces at 3 and 8, so substr(4, 4) is "/a/b". Text with no space
  // gives "", and with no second space gives the rest.
  size_t a = request.find(' ');
  if (a == std::string::npos) return "";
  size_t b = request.find(' ', a + 1);
  return request.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// ---- TestCA ------------------------------------------------------------------

namespace {
void Run(const std::vector<std::string>& argv) {
  std::string out;
  // A nonzero exit throws with openssl's output, so the first TestCA::Get fails at once.
  if (RunProgram(argv, &out, true) != 0) throw std::runtime_error("openssl failed: " + out);
}
void NewKey(const std::string& path) {
  Run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path});
}
}  // namespace

const TestCA& TestCA::Get() {
  static TestCA ca;
  return ca;
}

TestCA::TestCA() {
  // Static, so the certificates outlive every test and are removed only at process exit.
  static TempDir folder;
  dir = folder.path();
  const std::string cfg = dir + "openssl.cnf";
  WriteFileText(cfg,
                "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = Velmo Test\n"
                "[v3_ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
                "subjectKeyIdentifier = hash\n"
                "[v3_srv]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1\n"
                "[v3_wrong]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:elsewhere.invalid\n");
  auto makeCA = [&](const std::string& name) {
    NewKey(dir + name + ".key");
    Run({"openssl", "req", "-x509", "-new", "-key", dir + name + ".key", "-config", cfg, "-extensions", "v3_ca",
         "-days", "3", "-out", dir + name + ".crt"});
  };
  // Only ca.crt becomes caFile, so certificates signed by otherca don't chain to it.
  makeCA("ca");
  makeCA("otherca");
  caFile = dir + "ca.crt";
  NewKey(dir + "server.key");
  // One key and one request back every leaf certificate, so all TlsFiles share server.key.
  Run({"openssl", "req", "-new", "-key", dir + "server.key", "-config", cfg, "-out", dir + "server.csr"});
  // Serials count up per signing: good 10, expired 11, wrongname 12, unknownca 13.
  int serial = 10;
  auto sign = [&](const std::string& name, const std::string& ca, const std::string& ext, const std::string& days) {
    Run({"openssl", "x509", "-req", "-in", dir + "server.csr", "-CA", dir + ca + ".crt", "-CAkey", dir + ca + ".key",
         "-set_serial", std::to_string(serial++), "-days", days, "-extfile", cfg, "-extensions", ext, "-out",
         dir + name + ".crt"});
    return TlsFiles{dir + name + ".crt", dir + "server.key"};
  };
  good = sign("good", "ca", "v3_srv", "2");
  expired = sign("expired", "ca", "v3_srv", "-1");
  wrongName = sign("wrongname", "ca", "v3_wrong", "2");
  unknownCA = sign("unknownca", "otherca", "v3_srv", "2");
  // Self-signed with the server key and the server extensions, outside either authority.
  Run({"openssl", "req", "-x509", "-new", "-key", dir + "server.key", "-config", cfg, "-extensions", "v3_srv", "-days",
       "2", "-out", dir + "selfsigned.crt"});
  selfSigned = TlsFiles{dir + "selfsigned.crt", dir + "server.key"};
}

}  // namespace velmo_test
