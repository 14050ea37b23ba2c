// HTTP/1.1 message rules, connection reuse, redirects, positions of the URL
// reader and transfer deadlines, against scripted servers on 127.0.0.1 that
// answer the way a hostile or broken server would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetTestUtil.h"
#include "core/Result.h"
#include "net/HTTPClient.h"
#include "net/HttpIO.h"

using namespace velmo_test;
using namespace qor;

namespace {

// Reads the whole body; `last` gets the result that ended the loop.
std::string ReadAll(CHTTPClient& c, int32_t* last = nullptr) {
  std::string out;
  std::vector<char> buf(65536);
  int32_t r;
  int zeros = 0;
  while ((r = c.Read(buf.data(), (int32_t)buf.size())) >= 0) {
    // zeros counts every zero return over the whole call, not only consecutive ones. Past 5000 the
    // loop breaks with r == 0, so *last then reports 0 instead of kEnd or an error code, and a
    // reader that keeps answering 0 cannot hang the test.
    if (r == 0 && ++zeros > 5000) break;
    out.append(buf.data(), (size_t)r);
  }
  if (last) *last = r;
  return out;
}

// The same loop as the overload above, driven through the URL reader's Read; the same 5000-zero
// bound and the same meaning of *last apply.
std::string ReadAll(CHttpIO& c, int32_t* last = nullptr) {
  std::string out;
  std::vector<char> buf(65536);
  int32_t r;
  int zeros = 0;
  while ((r = c.Read(buf.data(), (int32_t)buf.size())) >= 0) {
    if (r == 0 && ++zeros > 5000) break;
    out.append(buf.data(), (size_t)r);
  }
  if (last) *last = r;
  return out;
}

// Builds a one-piece reply holding exactly `bytes`, so a test can send forged, conflicting or
// malformed messages that HttpReply would not produce; `close` is copied into the reply unchanged.
NetReply Raw(const std::string& bytes, bool close = false) {
  NetReply r;
  r.pieces.push_back({bytes});
  r.close = close;
  return r;
}

// A server that accepts one connection at a time, reads one request and
// then closes it, either orderly or with a reset (SO_LINGER 0).
class DropServer {
 public:
  explicit DropServer(bool reset) : reset_(reset) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // sin_port is left 0 by the value-initialisation, so bind takes a free port, which getsockname
    // reads back. If bind or listen fails, port_ stays 0 and Url names port 0.
    if (bind(fd_, (sockaddr*)&a, sizeof(a)) == 0 && listen(fd_, 8) == 0) {
      socklen_t len = sizeof(a);
      getsockname(fd_, (sockaddr*)&a, &len);
      port_ = ntohs(a.sin_port);
    }
    // Started last, so Loop only runs once fd_ and port_ are set.
    thread_ = std::thread([this] { Loop(); });
  }
  // Loop sees stop_ within one 50 ms poll. The join comes before close so the thread never polls a
  // closed descriptor.
  ~DropServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms poll timeout lets the loop recheck stop_ even when no client connects.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string got;
      char buf[4096];
      // The whole request first (bounded: 10 s).
      for (int i = 0; i < 200 && got.find("\r\n\r\n") == std::string::npos && !stop_; i++) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        ssize_t n = recv(c, buf, sizeof(buf), 0);
        // A zero return means the client closed and a negative one an error; either way the
        // connection is dropped without an answer.
        if (n <= 0) break;
        got.append(buf, (size_t)n);
      }
      // SO_LINGER with l_onoff 1 and l_linger 0 makes close send RST and discard pending data, so
      // the client sees a reset instead of an orderly end of stream.
      if (reset_) {
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
      }
      close(c);
    }
  }
  bool reset_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it on the test thread while Loop reads it on the server
  // thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Keeps the end (-1 or 100) and the bytes of one download.
class DownloadSink : public CHttpIOCB {
 public:
  void OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t, const char*) override {
    std::lock_guard<std::mutex> lock(mu);
    if (percent == 100 && data) bytes.assign((const char*)data, (size_t)length);
    // end is stored under the same lock, after bytes. A test that sees end != 0 and then calls
    // Data therefore gets the stored bytes. Progress reports leave end at 0.
    if (percent == -1 || percent == 100) end.store(percent);
  }
  std::string Data() {
    std::lock_guard<std::mutex> lock(mu);
    return bytes;
  }
  std::mutex mu;
  std::string bytes;
  std::atomic<int32_t> end{0};
};

}  // namespace

// Per-read waits long enough for a loaded machine; the deadline test below
// does not depend on them.
class HttpRulesTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // The base SetUp runs first so that inst exists before its timeout is raised.
    inst->netTimeout = 5000;
  }
};

// ---- connection reuse ------------------------------------------------------------

// After a response that did not end exactly at its body's end the next
// request goes over a new connection and gets its own answer.
TEST_F(HttpRulesTest, AConnectionWithBytesBehindTheBodyIsNeverReused) {
  // A complete second response. If the client reused the connection for /two, it would read this
  // "forged" body instead of the server's real "genuine" answer.
  const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
  // In the first two cases the forged response sits right behind the body on the same connection.
  // In the third, Content-Length 3 conflicts with chunking, and the client is expected to read the
  // chunked "hello". In the fourth, the client stops after 5 of the 10 announced bytes, so 5 bytes
  // stay unread on the connection.
  struct Case {
    const char* what;
    std::string first;  // the whole answer to /one
    size_t readLimit;   // bytes of /one's body the client reads (all when 0)
    std::string body;   // what the client reads of it
  } cases[] = {
      {"bytes behind a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello" + forged, 0, "hello"},
      {"bytes behind the last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + ChunkedBody({"hel", "lo"}) + forged, 0, "hello"},
      {"both a length and chunks",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + ChunkedBody({"hello"}), 0,
       "hello"},
      {"a body not read to its end", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello" + forged.substr(0, 5), 5,
       "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own server, so connections() counts only that case's connections.
    ScriptServer server([&](const std::string& req) {
      if (RequestPath(req) == "/one") return Raw(c.first);
      return HttpReply("genuine");
    });
    CHTTPClient client(inst);
    ASSERT_EQ(client.Open(server.Url("one").c_str(), 0, 0, 0), 0);
    std::string got;
    if (c.readLimit) {
      std::vector<char> buf(c.readLimit);
      ASSERT_TRUE(WaitUntil([&] {
        // Each read asks for no more than the bytes still missing to readLimit, so the rest of the
        // announced body stays on the connection. A negative result also ends the wait.
        int32_t r = client.Read(buf.data(), (int32_t)(c.readLimit - got.size()));
        if (r > 0) got.append(buf.data(), (size_t)r);
        return r < 0 || got.size() >= c.readLimit;
      }));
    } else {
      got = ReadAll(client);
    }
    EXPECT_EQ(got, c.body);
    ASSERT_EQ(client.Reopen(server.Url("two").c_str(), 0), 0);
    EXPECT_EQ(ReadAll(client), "genuine");
    // Two connections for two requests show the first connection was dropped rather than reused.
    EXPECT_EQ(server.connections(), 2);
  }
  // The download queue keeps its connection alive between downloads from one
  // server: the second download still gets its own answer.
  ScriptServer server([&](const std::string& req) {
    if (RequestPath(req) == "/one") return Raw(cases[0].first);
    return HttpReply("genuine");
  });
  DownloadSink one, two;
  CHttpIO queue;
  ASSERT_EQ(queue.AddTask(server.Url("one").c_str(), 0, 1, 0, &one), 0);
  // The first download ends before the second is added, so the second can only go over the first's
  // connection or a new one, never alongside it.
  ASSERT_TRUE(WaitUntil([&] { return one.end.load() != 0; }));
  ASSERT_EQ(queue.AddTask(server.Url("two").c_str(), 0, 1, 0, &two), 0);
  ASSERT_TRUE(WaitUntil([&] { return two.end.load() != 0; }));
  EXPECT_EQ(one.Data(), "hello");
  EXPECT_EQ(two.Data(), "genuine");
  // A reused connection would have delivered "forged" to the second download; two connections show
  // the queue dropped it.
  EXPECT_EQ(server.connections(), 2);
}

// A clean end keeps the connection; another host, port or scheme never
// gets a request over it.
TEST_F(HttpRulesTest, ReopenForAnotherServerOpensItsOwnConnection) {
  ScriptServer a([](const std::string& req) { return HttpReply("a" + RequestPath(req)); });
  ScriptServer b([](const std::string& req) { return HttpReply("b" + RequestPath(req)); });
  ScriptServer tls([](const std::string& req) { return HttpReply("t" + RequestPath(req)); }, &TestCA::Get().good);
  CHTTPClient client(inst);
  ASSERT_EQ(client.Open(a.Url("1").c_str(), 0, 0, 0), 0);
  EXPECT_EQ(ReadAll(client), "a/1");
  ASSERT_EQ(client.Reopen(a.Url("2").c_str(), 0), 0);
  EXPECT_EQ(ReadAll(client), "a/2");
  // Two clean answers from the same server went over one connection; the steps below check that
  // this reuse stops at a change of server.
  EXPECT_EQ(a.connections(), 1);
  // Another port.
  ASSERT_EQ(client.Reopen(b.Url("3").c_str(), 0), 0);
  EXPECT_EQ(ReadAll(client), "b/3");
  // a still has only its two requests, so /3 did not travel over a's open connection.
  EXPECT_EQ(a.requests().size(), 2u);
  EXPECT_EQ(b.requests().size(), 1u);
  // Another host name for the same server.
  ASSERT_EQ(client.Reopen(b.Url("4", "localhost").c_str(), 0), 0);
  EXPECT_EQ(ReadAll(client), "b/4");
  EXPECT_EQ(b.connections(), 2);
  // Another scheme.
  ASSERT_EQ(client.Reopen(tls.Url("5", "localhost").c_str(), 0), 0);
  EXPECT_EQ(ReadAll(client), "t/5");
  // b's request count is unchanged, so the https request did not go over b's plain connection,
  // even though the host name matches.
  EXPECT_EQ(b.requests().size(), 2u);
  EXPECT_EQ(tls.connections(), 1);
  // The URL reader's reopen goes the same way.
  CHttpIO reader(inst);
  ASSERT_EQ(reader.Open(a.Url("6").c_str(), 0, 0), 0);
  EXPECT_EQ(ReadAll(reader), "a/6");
  ASSERT_EQ(reader.Reopen(b.Url("7").c_str(), 0, 0), 0);
  EXPECT_EQ(ReadAll(reader), "b/7");
  // Each server got exactly one more request, so the reader's reopen also went to the right
  // server.
  EXPECT_EQ(a.requests().size(), 3u);
  EXPECT_EQ(b.requests().size(), 3u);
}

// ---- redirects -----------------------------------------------------------------

TEST_F(HttpRulesTest, ARedirectNeverLeavesTls) {
  ScriptServer plain([](const std::string&) { return HttpReply("plain body"); });
  const std::string plainUrl = plain.Url("p");
  std::string upper = plainUrl;
  // Replacing the first four characters turns "http" into "HTTP", so the refusal is checked for
  // both spellings of the plain scheme.
  upper.replace(0, 4, "HTTP");
  for (const std::string& target : {plainUrl, upper}) {
    SCOPED_TRACE(target);
    ScriptServer secure([&](const std::string&) { return HttpReply("", "Location: " + target + "\r\n", 302); },
                        &TestCA::Get().good);
    CHTTPClient client(inst);
    EXPECT_EQ(client.Open(secure.Url("s").c_str(), 0, 0, 0), kErrFailed);
    CHttpIO reader(inst);
    EXPECT_NE(reader.Open(secure.Url("s").c_str(), 0, 0), 0);
    // plain never being connected shows that both the client and the reader refuse the redirect
    // before sending anything to its target.
    EXPECT_EQ(plain.connections(), 0);
  }
  // Within TLS a redirect is followed; from plain HTTP to TLS as well.
  ScriptServer secure(
      [](const std::string& req) {
        if (RequestPath(req) == "/s") return HttpReply("", "Location: /t\r\n", 302);
        return HttpReply("secure body");
      },
      &TestCA::Get().good);
  ScriptServer up([&](const std::string&) { return HttpReply("", "Location: " + secure.Url("s") + "\r\n", 301); });
  CHTTPClient client(inst);
  // Two hops are followed: up's 301 to secure's /s, then secure's relative Location to /t, whose
  // body arrives.
  ASSERT_EQ(client.Open(up.Url("u").c_str(), 0, 0, 0), 0);
  EXPECT_EQ(ReadAll(client), "secure body");
}

TEST_F(HttpRulesTest, AnEmptyLocationIsNotFollowed) {
  for (const char* location : {"Location:\r\n", "Location: \r\n", "Location:  \t\r\n"}) {
    SCOPED_TRACE(location);
    ScriptServer server([&](const std::string& req) {
      // An answer for "/" exists so that following a blank Location to the root would succeed. The
      // test expects Open to fail with exactly one request seen, so no redirect was followed to /a
      // again or to /.
      if (RequestPath(req) == "/") return HttpReply("root page");
      return HttpReply("", location, 302);
    });
    CHTTPClient client(inst);
    EXPECT_NE(client.Open(server.Url("a").c_str(), 0, 0, 0), 0);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// ---- message rules --------------------------------------------------------------

TEST_F(HttpRulesTest, ContentLengthsAreBoundedAndMustAgree) {
  // Every value at or above "above the bound" is refused, as is a sign, and two Content-Length
  // headers that differ, whatever the case of the header name. Only an exact repeat of the same
  // value opens.
  struct Case {
    const char* what;
    std::string headers;
    bool opens;
  } cases[] = {
      {"the largest 64-bit value", "Content-Length: 9223372036854775807\r\n", false},
      {"just below it", "Content-Length: 9223372036854775806\r\n", false},
      {"past 64 bits", "Content-Length: 18446744073709551621\r\n", false},
      {"above the bound", "Content-Length: 1125899906842625\r\n", false},
      {"two different values", "Content-Length: 5\r\nContent-Length: 7\r\n", false},
      {"two different values, other case", "Content-Length: 7\r\ncontent-length: 5\r\n", false},
      {"a signed value", "Content-Length: +5\r\n", false},
      {"the same value twice", "Content-Length: 5\r\nContent-Length: 5\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body is always the 5 bytes "hello" followed by a close, so in the accepted case the
    // length, not the close, ends the body.
    ScriptServer server([&](const std::string&) { return Raw(HttpHeader(200, c.headers) + "hello", true); });
    CHTTPClient client(inst);
    int32_t r = client.Open(server.Url("a").c_str(), 0, 0, 0);
    if (!c.opens) {
      EXPECT_NE(r, 0);
      continue;
    }
    ASSERT_EQ(r, 0);
    int32_t last = 0;
    EXPECT_EQ(ReadAll(client, &last), "hello");
    // kEnd rather than a close error shows the body ended at its 5 announced bytes.
    EXPECT_EQ(last, kEnd);
  }
}

// A position plus a length near the top of the 64-bit range is refused
// before anything is added.
TEST_F(HttpRulesTest, AHugePartialLengthIsRefusedByTheReader) {
  ScriptServer server([](const std::string&) {
    return Raw(HttpHeader(206,
                          "Content-Length: 9223372036854775000\r\n"
                          "Content-Range: bytes 1000-9223372036854775999/*\r\n") +
                   "abc",
               true);
  });
  CHttpIO reader(inst);
  // Position 1000 plus length 9223372036854775000 is 9223372036854776000, which is 193 above the
  // largest signed 64-bit value 9223372036854775807. Open must fail rather than wrap.
  EXPECT_NE(reader.Open(server.Url("a").c_str(), 1000, 0), 0);
  // After the refused Open, Seek reports -1 rather than a position.
  EXPECT_EQ(reader.Seek(9223372036854775000LL), -1);
}

TEST_F(HttpRulesTest, ChunkDataMustEndWithCrlf) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"other bytes", "5\r\nhelloXX3\r\nabc\r\n0\r\n\r\n"},
      {"a bare line feed", "5\r\nhello\n3\r\nabc\r\n0\r\n\r\n"},
      {"no break before the next size", "5\r\nhello3\r\nabc\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptServer server(
        [&](const std::string&) { return Raw(HttpHeader(200, "Transfer-Encoding: chunked\r\n") + c.body, true); });
    CHTTPClient client(inst);
    ASSERT_EQ(client.Open(server.Url("a").c_str(), 0, 0, 0), 0);
    int32_t last = 0;
    std::string got = ReadAll(client, &last);
    // In every case the first chunk's 5 bytes are not followed by CRLF. The read must end with
    // something other than kEnd.
    EXPECT_NE(last, kEnd) << got;
    // At most the first chunk's "hello" may arrive; none of "abc" after the bad break.
    EXPECT_LE(got.size(), 5u);
  }
}

TEST_F(HttpRulesTest, InterimAnswersAreSkipped) {
  struct Case {
    const char* what;
    // The number in a NetPiece is its delay in milliseconds, so the second and third cases send
    // their pieces 50 ms apart. The third case splits the final header between two pieces.
    std::vector<NetPiece> pieces;
  } cases[] = {
      {"100 Continue with the answer",
       {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}},
      {"two interim answers, apart",
       {{"HTTP/1.1 100 Continue\r\n\r\n"},
        {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n", 50},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 50}}},
      {"the answer split behind the interim one",
       {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-"}, {"Length: 2\r\n\r\nok", 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptServer server([&](const std::string&) {
      NetReply r;
      r.pieces = c.pieces;
      return r;
    });
    CHTTPClient client(inst);
    ASSERT_EQ(client.Open(server.Url("a").c_str(), 0, 0, 0), 0);
    // The status is that of the final answer, not of a 100 or 103 before it.
    EXPECT_EQ(client.GetStatus(), 200);
    EXPECT_EQ(ReadAll(client), "ok");
  }
  // A protocol switch was never asked for.
  ScriptServer server([](const std::string&) { return Raw("HTTP/1.1 101 Switching Protocols\r\n\r\n"); });
  CHTTPClient client(inst);
  // The client never asked for an upgrade, so a 101 fails the open instead of being skipped like
  // other interim answers.
  EXPECT_EQ(client.Open(server.Url("a").c_str(), 0, 0, 0), kErrFailed);
}

TEST_F(HttpRulesTest, AClosedOrResetConnectionIsReportedAsSuch) {
  {
    DropServer server(false);
    CHTTPClient client(inst);
    EXPECT_EQ(client.Open(server.Url().c_str(), 0, 0, 0), kErrClosed);
  }
  {
    DropServer server(true);
    CHTTPClient client(inst);
    EXPECT_EQ(client.Open(server.Url().c_str(), 0, 0, 0), kErrReset);
  }
  // Over TLS, the connection closing behind the handshake.
  ScriptServer tls([](const std::string&) { return Raw("", true); }, &TestCA::Get().good);
  CHTTPClient client(inst);
  // The TLS server sends nothing and closes; the test expects this to count as closed, not as a
  // failed handshake.
  EXPECT_EQ(client.Open(tls.Url("a").c_str(), 0, 0, 0), kErrClosed);
  // A chunked body cut by the server's close.
  ScriptServer cut(
      [](const std::string&) { return Raw(HttpHeader(200, "Transfer-Encoding: chunked\r\n") + "10\r\nhello", true); });
  // The same client is opened again after its failed Open. The chunk size "10" is hex for 16
  // bytes, but only the 5 of "hello" arrive before the close.
  ASSERT_EQ(client.Open(cut.Url("a").c_str(), 0, 0, 0), 0);
  int32_t last = 0;
  ReadAll(client, &last);
  // The cut-off chunk reports kErrClosed rather than kEnd or a generic failure.
  EXPECT_EQ(last, kErrClosed);
}

// ---- the URL reader's position ----------------------------------------------------

// Whatever the server answers to a request from an offset, the reader's
// bytes come from the position it reports.
TEST_F(HttpRulesTest, TheReaderDeliversBytesFromThePositionItReports) {
  const std::string body = Pattern(300000, 3);
  // kWhole and kChunked ignore the Range header and send all 300000 bytes from 0, so the reader
  // must skip up to its offset itself. kPartial answers correctly. The other three send 206
  // answers that must be refused.
  enum Answer { kWhole, kChunked, kPartial, kPartialElsewhere, kPartialWithoutRange, kPartialWrongLength };
  // Atomic because the test thread sets it between cases while the server thread reads it.
  std::atomic<Answer> answer{kWhole};
  ScriptServer server([&](const std::string& req) {
    size_t p = req.find("Range: bytes=");
    // 13 is the length of "Range: bytes=", so atoll reads the first byte position asked for;
    // without the header it is 0.
    int64_t from = p == std::string::npos ? 0 : atoll(req.c_str() + p + 13);
    std::string range = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                        std::to_string(body.size()) + "\r\n";
    switch (answer.load()) {
      case kWhole:
        return HttpReply(body);
      case kChunked:
        return Raw(HttpHeader(200, "Transfer-Encoding: chunked\r\n") +
                   ChunkedBody({body.substr(0, 70000), body.substr(70000, 100000), body.substr(170000)}));
      case kPartial:
        return HttpReply(body.substr((size_t)from), range, 206);
      case kPartialElsewhere:
        return HttpReply(body, "Content-Range: bytes 0-299999/300000\r\n", 206);
      case kPartialWithoutRange:
        return HttpReply(body.substr((size_t)from), "", 206);
      case kPartialWrongLength:
        // One byte short of the range: from 1000, the range announces 299000 bytes but the body
        // carries 298999.
        return HttpReply(body.substr((size_t)from + 1), range, 206);
    }
    return HttpReply("");
  });
  struct Case {
    const char* what;
    Answer answer;
    bool opens;
  } cases[] = {
      {"the whole body", kWhole, true},
      {"the whole body in chunks", kChunked, true},
      {"the asked part", kPartial, true},
      {"a part from elsewhere", kPartialElsewhere, false},
      {"a part without its range", kPartialWithoutRange, false},
      {"a part whose length is not its range's", kPartialWrongLength, false},
  };
  for (const Case& c : cases) {
    // With chunks of 70000, 100000 and 130000 bytes, offset 1000 falls in the first chunk and
    // 150000 in the second.
    for (int64_t offset : {(int64_t)1000, (int64_t)150000}) {
      SCOPED_TRACE(std::string(c.what) + " from " + std::to_string(offset));
      answer = c.answer;
      CHttpIO reader(inst);
      int32_t r = reader.Open(server.Url("f.bin").c_str(), offset, 0);
      if (!c.opens) {
        EXPECT_NE(r, 0);
        continue;
      }
      ASSERT_EQ(r, 0);
      EXPECT_EQ(reader.GetPosition(), offset);
      int32_t last = 0;
      std::string got = ReadAll(reader, &last);
      EXPECT_EQ(last, kEnd);
      EXPECT_TRUE(got == body.substr((size_t)offset)) << got.size();
      // Seek goes the same way.
      ASSERT_EQ(reader.Seek(offset + 7), offset + 7);
      got = ReadAll(reader);
      EXPECT_TRUE(got == body.substr((size_t)offset + 7)) << got.size();
    }
  }
  // A position behind the whole body fails.
  answer = kWhole;
  CHttpIO reader(inst);
  // 300010 lies behind the 300000-byte body. The same reader is opened again after each failure,
  // once for a whole answer and once for a chunked one.
  EXPECT_NE(reader.Open(server.Url("f.bin").c_str(), (int64_t)body.size() + 10, 0), 0);
  answer = kChunked;
  EXPECT_NE(reader.Open(server.Url("f.bin").c_str(), (int64_t)body.size() + 10, 0), 0);
}

// ---- deadlines ------------------------------------------------------------------

namespace {
// A body of `n` bytes dripped one byte every `gapMs`.
NetReply Drip(const std::string& header, size_t n, int gapMs) {
  NetReply r;
  r.pieces.push_back({header});
  // Each one-byte piece waits gapMs before it is sent, so no single read waits long, while the
  // whole body takes n * gapMs.
  for (size_t i = 0; i < n; i++) r.pieces.push_back({"x", gapMs});
  return r;
}

class DeadlineSink : public CHttpIOCB {
 public:
  void OnHttpIO(int32_t percent, const uint8_t*, int64_t, int32_t, const char*) override {
    if (percent == -1 || percent == 100) end.store(percent);
  }
  std::atomic<int32_t> end{0};
};
}  // namespace

// A server that drips its body keeps every read alive; the transfer's
// overall deadline still ends it.
TEST_F(HttpRulesTest, EveryTransferEndsAtItsDeadline) {
  CNetSettings s = NetGetSettings();
  // With the 5000 ms per-read wait from SetUp never reached at one byte per 100 ms, only this 1.5
  // s overall limit can end the transfer.
  s.transferLimitMs = 1500;
  NetSetSettings(s);
  // A body of 400 bytes at one byte per 100 ms would take 40 s.
  ScriptServer plain([](const std::string&) { return Drip(HttpHeader(200, "Content-Length: 400\r\n"), 400, 100); });
  ScriptServer chunked(
      [](const std::string&) { return Drip(HttpHeader(200, "Transfer-Encoding: chunked\r\n") + "190\r\n", 400, 100); });
  for (ScriptServer* server : {&plain, &chunked}) {
    CHTTPClient client(inst);
    int64_t start = NowMs();
    ASSERT_EQ(client.Open(server->Url("a").c_str(), 0, 0, 0), 0);
    int32_t last = 0;
    ReadAll(client, &last);
    EXPECT_EQ(last, kErrTimeout);
    // 20 s is far below the 40 s the full drip needs, so passing shows the limit, not the body's
    // end, stopped the read.
    EXPECT_LT(NowMs() - start, 20000);
  }
  // The download queue's only worker is free again.
  DeadlineSink sink;
  CHttpIO queue;
  int64_t start = NowMs();
  ASSERT_EQ(queue.AddTask(plain.Url("q").c_str(), 0, 1, 0, &sink), 0);
  // The wait allows 30 s, so an end arriving between 20 s and 30 s still fails the time check
  // below rather than the wait.
  ASSERT_TRUE(WaitUntil([&] { return sink.end.load() != 0; }, 30000));
  EXPECT_EQ(sink.end.load(), -1);
  EXPECT_LT(NowMs() - start, 20000);
}
