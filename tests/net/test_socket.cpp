// TCP socket and TLS layer against servers on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/Result.h"
#include "net/IPMng.h"
#include "net/MbedSSL.h"
#include "net/TCPSocket.h"
#include "NetTestUtil.h"
#include "support/LogCapture.h"

using namespace velmo_test;
using namespace qor;

namespace {

// A loopback port with nothing listening on it.
int ClosedPort() {
  // Binding to port 0 lets the kernel choose a free loopback port. Reading that port back and
  // closing the socket leaves a port nobody listens on, so a connect there is refused and must
  // give kErrConnect.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (sockaddr*)&a, sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, (sockaddr*)&a, &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A listener whose accept queue is full: a further connect stays pending.
struct FullListener {
  // filler connects right after listen with a backlog of 0 and is never accepted, so it keeps the
  // queue full for the object's life and later connects stay waiting.
  int fd = -1, filler = -1, port = 0;
  FullListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof(a));
    listen(fd, 0);
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &len);
    port = ntohs(a.sin_port);
    filler = socket(AF_INET, SOCK_STREAM, 0);
    connect(filler, (sockaddr*)&a, sizeof(a));
  }
  ~FullListener() {
    close(filler);
    close(fd);
  }
};

// Sets the context to closing after `ms`; returns the moment it did.
struct LaterClose {
  std::thread t;
  std::atomic<int64_t> at{0};
  // at is written before the state changes, so NowMs() - at, measured after a wait ends, shows how
  // soon the closing state was noticed.
  LaterClose(CBaseInst* inst, int ms) {
    t = std::thread([this, inst, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      at = NowMs();
      inst->engineState.store(CBaseInst::kStateClosing);
    });
  }
  // Destruction blocks until the thread has stored the closing state, so that state is always in
  // place once the scope ends.
  ~LaterClose() { t.join(); }
};

// The reply body is "got " plus the request length, so the 18-byte request "GET /
// HTTP/1.1\r\n\r\n" gets "got 18".
NetReply Echo(const std::string& request) { return HttpReply("got " + std::to_string(request.size())); }

std::string ReceiveAll(CTCPSocket& s, size_t want) {
  std::string out;
  char buf[4096];
  // Reads until want bytes are held or Receive returns a negative code. A zero return keeps the
  // loop going, so asking for 1 << 20 bytes in practice means reading until the peer closes.
  while (out.size() < want) {
    int32_t r = s.Receive(buf, sizeof(buf));
    if (r < 0) break;
    out.append(buf, (size_t)r);
  }
  return out;
}

}  // namespace

using SocketTest = NetTest;

TEST(SocketDotted, ParsesPartsAsWritten) {
  struct Case {
    const char* host;
    bool parsed;
    const char* address;  // dotted text of the parsed value
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"10.0.0.1", true, "10.0.0.1"},
      {"1.2", true, "1.2.0.0"},
      {"0.0.0.0", true, "0.0.0.0"},
      {"256.1", true, "0.2.0.0"},
      {"localhost", false, ""},
      {"::1", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    uint32_t v = 0;
    // The parsed value is in network byte order, which is why it goes straight into s_addr for
    // inet_ntoa.
    EXPECT_EQ(CTCPSocket::ParseDotted(c.host, &v), c.parsed) << c.host;
    if (!c.parsed) continue;
    in_addr a;
    a.s_addr = v;
    EXPECT_STREQ(inet_ntoa(a), c.address) << c.host;
  }
  // A run of 64 digits is refused.
  std::string longDigits(64, '1');
  uint32_t v;
  EXPECT_FALSE(CTCPSocket::ParseDotted(longDigits.c_str(), &v));
}

TEST_F(SocketTest, ConnectFailuresGiveTheirCodes) {
  CTCPSocket s(inst, 0);
  EXPECT_EQ(s.Connect("0.0.0.0", 80, 0), kErrSocket);
  EXPECT_EQ(s.GetHandle(), -1);
  EXPECT_EQ(s.Connect("127.0.0.1", ClosedPort(), 0), kErrConnect);
  EXPECT_EQ(s.GetHandle(), -1);
  std::string longHost(256, 'a');
  // Over-long hosts are refused with kErrArg: 256 characters with TLS, and 70 digits without.
  EXPECT_EQ(s.Connect(longHost.c_str(), 80, 1), kErrArg);
  std::string longDigits(70, '1');
  EXPECT_EQ(s.Connect(longDigits.c_str(), 80, 0), kErrArg);
}

TEST_F(SocketTest, UnconnectedSocketReceivesAndSendsNothing) {
  CTCPSocket s(inst, 7);
  char buf[8];
  // A socket that was never connected reads -1, sends 0 bytes, and returns 0 from Close however
  // often it is called.
  EXPECT_EQ(s.Receive(buf, sizeof(buf)), -1);
  EXPECT_EQ(s.SendAll("abc", 3), 0);
  EXPECT_EQ(s.Close(), 0);
  EXPECT_EQ(s.Close(), 0);
}

TEST_F(SocketTest, PlainExchangeAndPeerClose) {
  ScriptServer server([](const std::string& req) {
    NetReply r = Echo(req);
    // r.close makes the server hang up after its answer, so a later Receive sees the close.
    r.close = true;
    return r;
  });
  CTCPSocket s(inst, 0);
  ASSERT_EQ(s.Connect("127.0.0.1", server.port(), 0), 0);
  const std::string req = "GET / HTTP/1.1\r\n\r\n";
  EXPECT_EQ(s.SendAll(req.data(), (int32_t)req.size()), (int32_t)req.size());
  std::string got = ReceiveAll(s, 1 << 20);
  // The 18-byte request comes back as "got 18".
  EXPECT_NE(got.find("got 18"), std::string::npos);
  char buf[16];
  // The server closed: the close has its own result, not "nothing yet".
  EXPECT_EQ(s.Receive(buf, sizeof(buf)), kErrClosed);
}

TEST_F(SocketTest, HostNameGoesThroughTheAddressCache) {
  ScriptServer server(Echo);
  CTCPSocket s(inst, 0);
  ASSERT_EQ(s.Connect("localhost", server.port(), 0), 0);
  // Connecting by name leaves at least one cached address for that name.
  EXPECT_GE(inst->ipMng->CountEntries("localhost"), 1);
}

// A wait that runs out is a time-out, over TLS as over a plain connection.
TEST_F(SocketTest, ReceiveWaitTimesOut) {
  inst->netTimeout = 1000;  // well before the server's answer
  for (uint8_t tls : {0, 1}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    ScriptServer server(
        [](const std::string&) {
          // The answer's only piece is empty and carries 5000, five times the 1000 ms timeout set
          // above, so nothing arrives in time.
          return NetReply{{{"", 5000}}, true};
        },
        tls ? &TestCA::Get().good : nullptr);
    // netError is reset each round so the check below sees only this round's result.
    inst->netError.store(0);
    CTCPSocket s(inst, 0);
    ASSERT_EQ(s.Connect("127.0.0.1", server.port(), tls), 0);
    ASSERT_EQ(s.SendAll("GET / HTTP/1.1\r\n\r\n", 18), 18);
    char buf[16];
    // The timeout shows both in the return value and in the context's netError.
    EXPECT_EQ(s.Receive(buf, sizeof(buf)), kErrTimeout);
    EXPECT_EQ(inst->netError.load(), kErrTimeout);
    // Stopping the server here ends it before the next round starts another one.
    server.Stop();
  }
}

TEST_F(SocketTest, ClosingContextEndsEveryWait) {
  // A pending connect: the listener's accept queue is full.
  {
    FullListener full;
    CTCPSocket s(inst, 0);
    LaterClose closer(inst, 300);
    // The connect is still waiting when the context turns to closing 300 ms later. It must give up
    // with kErrConnect within a second of that.
    EXPECT_EQ(s.Connect("127.0.0.1", full.port, 0), kErrConnect);
    EXPECT_LT(NowMs() - closer.at.load(), 1000);
    EXPECT_EQ(s.GetHandle(), -1);
  }
  // A receive wait on a silent server.
  inst->engineState.store(CBaseInst::kStateNone);
  // The closing state left by the phase above is cleared first. The 20 s timeout makes sure that
  // only the closing state, not a time-out, can end the wait.
  inst->netTimeout = 20000;
  ScriptServer silent([](const std::string&) { return NetReply{{{"", 20000}}, true}; });
  {
    CTCPSocket s(inst, 0);
    ASSERT_EQ(s.Connect("127.0.0.1", silent.port(), 0), 0);
    ASSERT_EQ(s.SendAll("GET / HTTP/1.1\r\n\r\n", 18), 18);
    LaterClose closer(inst, 300);
    char buf[16];
    // A receive ended by closing gives kErrState, which differs from kErrTimeout, and records it
    // in netError.
    EXPECT_EQ(s.Receive(buf, sizeof(buf)), kErrState);
    EXPECT_LT(NowMs() - closer.at.load(), 1000);
    EXPECT_EQ(inst->netError.load(), kErrState);
  }
  // A TLS handshake with a server that does not answer.
  inst->engineState.store(CBaseInst::kStateNone);
  ScriptServer slowTls(Echo, &TestCA::Get().good, 20000);
  {
    CTCPSocket s(inst, 0);
    LaterClose closer(inst, 300);
    // The handshake wait is ended by the closing state and comes back as kErrConnect with the
    // handle reset.
    EXPECT_EQ(s.Connect("127.0.0.1", slowTls.port(), 1), kErrConnect);
    EXPECT_LT(NowMs() - closer.at.load(), 1000);
    EXPECT_EQ(s.GetHandle(), -1);
  }
  slowTls.Stop();
  silent.Stop();
}

TEST_F(SocketTest, TlsVerifiesThePeer) {
  const TestCA& ca = TestCA::Get();
  struct Case {
    const char* name;
    const TlsFiles* files;
    const char* host;
    int32_t result;
  } cases[] = {
      {"good by address", &ca.good, "127.0.0.1", 0},
      {"good by name", &ca.good, "localhost", 0},
      {"expired", &ca.expired, "127.0.0.1", kErrConnect},
      {"wrong name", &ca.wrongName, "127.0.0.1", kErrConnect},
      {"self-signed", &ca.selfSigned, "127.0.0.1", kErrConnect},
      {"unknown CA", &ca.unknownCA, "127.0.0.1", kErrConnect},
  };
  inst->netTimeout = 20000;  // the answer's reads, on a loaded machine
  for (const Case& c : cases) {
    // Each case gets its own log capture, so the "failed verification" check sees only that case's
    // messages.
    LogCapture log;
    ScriptServer server(Echo, c.files);
    CTCPSocket s(inst, 0);
    // Each rejected certificate (expired, issued for another name, self-signed, from an unknown
    // authority) fails the connect with kErrConnect, leaves no handle and logs "failed
    // verification". A good certificate works both by address and by name.
    EXPECT_EQ(s.Connect(c.host, server.port(), 1), c.result) << c.name;
    if (c.result == 0) {
      const std::string req = "GET / HTTP/1.1\r\n\r\n";
      EXPECT_EQ(s.SendAll(req.data(), (int32_t)req.size()), (int32_t)req.size());
      EXPECT_NE(ReceiveAll(s, 40).find("got 18"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(s.GetHandle(), -1) << c.name;
      EXPECT_TRUE(LogCapture::Has("failed verification")) << c.name;
    }
  }
}

TEST_F(SocketTest, TlsWithoutCaFileFailsToInitialise) {
  CNetSettings s = TestSettings();
  snprintf(s.caFile, sizeof(s.caFile), "%s", "/nonexistent/ca.pem");
  NetSetSettings(s);
  ScriptServer server(Echo, &TestCA::Get().good);
  CTCPSocket sock(inst, 0);
  // A CA file that cannot be loaded gives kErrFailed, a different code from the kErrConnect of a
  // rejected certificate.
  EXPECT_EQ(sock.Connect("127.0.0.1", server.port(), 1), kErrFailed);
}

TEST_F(SocketTest, SlowHandshakeFails) {
  inst->netTimeout = 5000;
  CNetSettings settings = TestSettings();
  // The handshake limit is set to its default explicitly, so the server's 2500 ms delay is
  // measured against it while the 5000 ms receive timeout stays above that delay.
  settings.handshakeLimitMs = CNetSettings().handshakeLimitMs;
  NetSetSettings(settings);
  ScriptServer server(Echo, &TestCA::Get().good, 2500);
  CTCPSocket s(inst, 0);
  EXPECT_EQ(s.Connect("127.0.0.1", server.port(), 1), kErrConnect);
  EXPECT_EQ(s.GetHandle(), -1);
}

TEST_F(SocketTest, LargeTlsSendAndPeerClose) {
  // The server decrypts a megabyte before it answers: on a loaded machine
  // under the sanitizers that takes seconds, so the reads wait long enough.
  inst->netTimeout = 20000;
  ScriptServer server(
      [](const std::string& req) {
        NetReply r = Echo(req);
        r.close = true;
        return r;
      },
      &TestCA::Get().good);
  CTCPSocket s(inst, 0);
  ASSERT_EQ(s.Connect("127.0.0.1", server.port(), 1), 0);
  // Many TLS records in one call; the server reads it as one request.
  std::string big = "GET / HTTP/1.1\r\nX: " + std::string(1 << 20, 'x') + "\r\n\r\n";
  // The request is 19 header bytes, 1048576 bytes of 'x' and 4 closing bytes, 1048599 in all. The
  // answer must therefore contain "got 1048599", and SendAll must report every byte as sent.
  EXPECT_EQ(s.SendAll(big.data(), (int32_t)big.size()), (int32_t)big.size());
  EXPECT_NE(ReceiveAll(s, 1 << 20).find("got " + std::to_string(big.size())), std::string::npos);
  char buf[16];
  EXPECT_EQ(s.Receive(buf, sizeof(buf)), kErrClosed);
}

TEST_F(SocketTest, TlsCloseLeavesOtherDescriptorsAlone) {
  ScriptServer server(Echo, &TestCA::Get().good);
  // The socket is on the heap so that its destructor runs at a chosen point, after the pipe
  // exists.
  CTCPSocket* s = new CTCPSocket(inst, 0);
  ASSERT_EQ(s->Connect("127.0.0.1", server.port(), 1), 0);
  int old = s->GetHandle();
  s->Close();
  // After Close, the old descriptor number is no longer open.
  EXPECT_EQ(fcntl(old, F_GETFD), -1);
  // The next descriptor takes the freed number; closing the socket object
  // again must not close it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  s->Close();
  delete s;
  // Both pipe ends survive the second Close and the destructor, so the socket object must not
  // close a descriptor number it already gave up.
  EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
  EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(SocketTest, SslFreeTwiceIsHarmless) {
  CMbedSSL ssl(inst, nullptr);
  // Init accepts a 255-character host name and rejects 256 characters with kErrArg.
  EXPECT_EQ(ssl.Init(std::string(255, 'h').c_str()), 0);
  EXPECT_TRUE(ssl.IsInitialised());
  EXPECT_EQ(ssl.Free(), 0);
  // Free and OnSocketClosed each return 0 when nothing is held.
  EXPECT_EQ(ssl.Free(), 0);
  EXPECT_EQ(ssl.OnSocketClosed(-1), 0);
  EXPECT_EQ(ssl.Init(std::string(256, 'h').c_str()), kErrArg);
  unsigned char b[4];
  // After Free, the receive callback reports MBEDTLS_ERR_SSL_INTERNAL_ERROR.
  EXPECT_EQ(ssl.BioReceive(b, 4), MBEDTLS_ERR_SSL_INTERNAL_ERROR);
}

TEST_F(SocketTest, Ipv6AddressFromTheResolver) {
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  // The test runs only where a socket can bind the IPv6 loopback address and is skipped elsewhere.
  bool haveV6 = probe >= 0 && bind(probe, (sockaddr*)&a6, sizeof(a6)) == 0;
  if (probe >= 0) close(probe);
  if (!haveV6) GTEST_SKIP() << "no IPv6 loopback here";
  ScriptServer server(Echo);
  CTCPSocket s(inst, 0);
  // "::1" is not dotted text, so it goes through the resolver, and the connect must still reach
  // the server.
  ASSERT_EQ(s.Connect("::1", server.port(), 0), 0);
  const std::string req = "GET / HTTP/1.1\r\n\r\n";
  EXPECT_EQ(s.SendAll(req.data(), (int32_t)req.size()), (int32_t)req.size());
  EXPECT_NE(ReceiveAll(s, 40).find("got 18"), std::string::npos);
}
