// A scripted HTTP server on 127.0.0.1 for network tests and benchmarks:
// plain or TLS, on an ephemeral port (also on [::1] where the system has it,
// so "localhost" reaches it whichever address the resolver gives first). Each request on a connection is handed
// to the test's handler, which answers with a table of byte pieces (each
// after an optional delay, each sent `repeat` times) and says whether the
// connection closes after them. The server counts connections and keeps the
// requests it received. TestCA makes a certificate authority and server
// certificates with the openssl tool at test time.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmo_test {

struct NetPiece {
  std::string data;
  int delayMs = 0;    // wait before sending this piece
  size_t repeat = 1;  // send data this many times
};

struct NetReply {
  std::vector<NetPiece> pieces;
  bool close = false;  // close the connection after the pieces
};

// Called on the connection's thread with the request header text (and the
// request body after it when the header gives a Content-Length).
using NetHandler = std::function<NetReply(const std::string& request)>;

// A certificate chain and key (PEM files) for a TLS server.
struct TlsFiles {
  std::string cert;
  std::string key;
};

class ScriptServer {
 public:
  // tls null: plain HTTP. handshakeDelayMs: a TLS connection waits this long
  // before it answers the client's hello.
  explicit ScriptServer(NetHandler handler, const TlsFiles* tls = nullptr, int handshakeDelayMs = 0);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/<path>" (https for a TLS server); host replaces 127.0.0.1.
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;
  int connections() const { return connections_.load(); }
  std::vector<std::string> requests() const;
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Sleeps up to ms; false when the server stops meanwhile.
  bool Wait(int ms);

  NetHandler handler_;
  bool tls_ = false;
  TlsFiles files_;
  int handshakeDelayMs_ = 0;
  int listenFd_ = -1;
  int listenFd6_ = -1;  // [::1] on the same port, where the system offers it
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> requests_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

// Replies: a whole body with Content-Length (extra header lines end with
// "\r\n"), the same split at the given sizes, and a chunked body.
NetReply HttpReply(const std::string& body, const std::string& extraHeaders = "", int status = 200, bool close = false);
std::string HttpHeader(int status, const std::string& headers);
std::string ChunkedBody(const std::vector<std::string>& chunks);
// The request path of a request text ("GET /a/b HTTP/1.1" gives "/a/b").
std::string RequestPath(const std::string& request);

// A test certificate authority and server certificates, made once per process
// in a temporary folder. `good` names DNS:localhost and DNS:127.0.0.1.
class TestCA {
 public:
  static const TestCA& Get();
  std::string caFile;  // the CA certificate (PEM)
  TlsFiles good, expired, wrongName, selfSigned, unknownCA;
  std::string dir;

 private:
  TestCA();
};

}  // namespace velmo_test
