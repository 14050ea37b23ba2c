// HTTP client against scripted servers on 127.0.0.1.
#include <string>
#include <vector>

#include "NetTestUtil.h"
#include "core/MediaUrl.h"
#include "core/Result.h"
#include "net/HTTPClient.h"
#include "support/LogCapture.h"

using namespace velmo_test;
using namespace qor;

namespace {

// Reads the whole body; `last` gets the result that ended the loop.
std::string ReadBody(CHTTPClient& c, int32_t* last = nullptr, int32_t step = 65536) {
  // Stops on the first negative result, the end or an error, and stores it in `last`. Zero-length
  // reads are counted over the whole loop, and after 5000 of them the loop gives up with `last`
  // left at 0, so a stalled stream cannot hang a test.
  std::string out;
  std::vector<char> buf((size_t)step);
  int32_t r;
  int zeros = 0;
  while ((r = c.Read(buf.data(), step)) >= 0) {
    if (r == 0 && ++zeros > 5000) break;
    out.append(buf.data(), (size_t)r);
  }
  if (last) *last = r;
  return out;
}

// A client that only formats and sends its request line for a URL to a
// given server, without resolving the URL's own host.
class RequestProbe : public CHTTPClient {
 public:
  using CHTTPClient::CHTTPClient;
  int32_t SendTo(const char* url, int port, int64_t begin, int64_t end) {
    UrlSplit(url, m_szHost, kHostSize, m_szPath, kPathSize, &m_nPort);
    m_nRangeBegin = begin;
    m_nRangeEnd = end;
    m_pSocket = new CTCPSocket(m_pBaseInst, 0);
    if (m_pSocket->Connect("127.0.0.1", port, 0) != 0) return -1;
    return sendRequest();
  }
};

// Searching for a leading "\r\n" matches header lines only, never the request line. The result is
// the whole "Name: value" line without CRLF, or empty when absent. With no CRLF after it, substr
// runs to the end.
std::string HeaderLine(const std::string& request, const std::string& name) {
  size_t p = request.find("\r\n" + name + ": ");
  if (p == std::string::npos) return "";
  size_t e = request.find("\r\n", p + 2);
  return request.substr(p + 2, e - p - 2);
}

}  // namespace

using HttpTest = NetTest;

// Worked cases: https writes ":443" while plain http leaves port 80 out. A begin of 0 sends no
// Range even with end 500, and an end below the begin (300, 200) gives the open form "bytes=300-".
TEST_F(HttpTest, RequestHostAndRangeLines) {
  ScriptServer server([](const std::string&) { return HttpReply("x"); });
  struct Case {
    const char* url;
    int64_t begin, end;
    const char* host;
    const char* range;
  } cases[] = {
      {"http://media.test:8080/a", 0, 0, "Host: media.test:8080", ""},
      {"https://media.test/a", 0, 0, "Host: media.test:443", ""},
      {"http://media.test/a", 0, 0, "Host: media.test", ""},
      {"http://media.test/a", 100, 0, "Host: media.test", "Range: bytes=100-"},
      {"http://media.test/a", 100, 200, "Host: media.test", "Range: bytes=100-200"},
      {"http://media.test/a", 0, 500, "Host: media.test", ""},
      {"http://media.test/a", 300, 200, "Host: media.test", "Range: bytes=300-"},
  };
  for (const Case& c : cases) {
    RequestProbe probe(inst);
    ASSERT_EQ(probe.SendTo(c.url, server.port(), c.begin, c.end), 0) << c.url;
    std::string req = probe.GetRequestText();
    // rfind with position 0 is a prefix test.
    EXPECT_EQ(req.rfind("GET /a HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_EQ(HeaderLine(req, "Host"), c.host) << c.url;
    EXPECT_EQ(HeaderLine(req, "Range"), c.range) << c.url << " " << c.begin << "-" << c.end;
    EXPECT_EQ(HeaderLine(req, "Connection"), "Connection: Keep-Alive");
  }
}

TEST_F(HttpTest, GetWithRangeReadsTheBody) {
  const std::string body = Pattern(100000);
  ScriptServer server([&](const std::string& req) {
    if (req.find("Range: bytes=1000-\r\n") != std::string::npos)
      return HttpReply(body.substr(1000), "Content-Range: bytes 1000-99999/100000\r\n", 206);
    return HttpReply(body);
  });
  CHTTPClient c(inst);
  ASSERT_EQ(c.Open(server.Url("f.bin").c_str(), 0, 0, 0), 0);
  EXPECT_EQ(c.GetContentLength(), 100000);
  int32_t last = 0;
  EXPECT_TRUE(ReadBody(c, &last) == body);
  EXPECT_EQ(last, kEnd);
  // The second Open with begin 1000 makes the server's Range branch answer 206 with the tail from
  // byte 1000.
  ASSERT_EQ(c.Open(server.Url("f.bin").c_str(), 0, 1000, 0), 0);
  EXPECT_EQ(c.GetStatus(), 206);
  EXPECT_TRUE(ReadBody(c) == body.substr(1000));
}

TEST_F(HttpTest, RelativeRedirectKeepsSchemeHostAndPort) {
  ScriptServer server(
      [](const std::string& req) {
        if (RequestPath(req) == "/old") return HttpReply("", "Location: /new/path\r\n", 302);
        return HttpReply("moved here");
      },
      &TestCA::Get().good);
  CHTTPClient c(inst);
  // Open follows the 302 itself over the same TLS port, so the one server sees both requests.
  ASSERT_EQ(c.Open(server.Url("old").c_str(), 0, 0, 0), 0);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].rfind("GET //new/path HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(std::string(c.GetRedirectUrl()), server.Url("") + "/new/path");
  EXPECT_EQ(ReadBody(c), "moved here");
}

TEST_F(HttpTest, RedirectLimits) {
  // /r<n> redirects to /r<n+1>; /r<limit> answers.
  for (int hops : {3, 4}) {
    ScriptServer server([hops](const std::string& req) {
      std::string path = RequestPath(req);
      // Takes the number after the last 'r': "/r2" gives 2, and the reply then points at "/r3".
      int n = atoi(path.c_str() + path.rfind('r') + 1);
      if (n < hops) return HttpReply("", "Location: /r" + std::to_string(n + 1) + "\r\n", 302);
      return HttpReply("end");
    });
    CHTTPClient c(inst);
    // Three redirects are followed and a fourth makes Open fail.
    EXPECT_EQ(c.Open(server.Url("r0").c_str(), 0, 0, 0), hops <= 3 ? 0 : kErrFailed) << hops;
  }
  ScriptServer loop([&](const std::string&) { return HttpReply("", "Location: /self\r\n", 301); });
  CHTTPClient c(inst);
  EXPECT_EQ(c.Open(loop.Url("self").c_str(), 0, 0, 0), kErrFailed);
  // Four requests: the first plus three followed redirects before kErrFailed.
  EXPECT_EQ(loop.requests().size(), 4u);
  ScriptServer noTarget([&](const std::string&) { return HttpReply("", "", 302); });
  // A 302 with no Location gives kErrState rather than kErrFailed.
  EXPECT_EQ(c.Open(noTarget.Url("x").c_str(), 0, 0, 0), kErrState);
}

TEST_F(HttpTest, HeaderArrivingInPiecesIsAssembled) {
  ScriptServer server([](const std::string&) {
    NetReply r;
    // Even the header's closing CR and LF come in separate pieces 80 ms apart; the client still
    // finds the header's end and the length of 5.
    r.pieces = {{"HTTP/1.1 200 OK\r\nContent-Le", 0}, {"ngth: 5\r\n", 80}, {"\r", 80}, {"\nhel", 80}, {"lo", 80}};
    return r;
  });
  CHTTPClient c(inst);
  ASSERT_EQ(c.Open(server.Url("x").c_str(), 0, 0, 0), 0);
  EXPECT_EQ(c.GetContentLength(), 5);
  EXPECT_EQ(ReadBody(c), "hello");
}

// In "slow", bytes come every 700 ms, well inside the 5 s per-read wait, and the six pieces take
// 4.2 s in all. Only a limit on the whole header can end it with kErrTimeout inside the 6 s bound.
TEST_F(HttpTest, BadHeadersFail) {
  struct Case {
    const char* name;
    NetReply reply;
    int32_t result;
  } cases[] = {
      // A header still incomplete after 3 s, though bytes keep coming.
      {"slow",
       {{{"HTTP/1.1 ", 0}, {"2", 700}, {"0", 700}, {"0", 700}, {" ", 700}, {"O", 700}, {"K", 700}}, true},
       kErrTimeout},
      {"too large", {{{"HTTP/1.1 200 OK\r\n" + std::string(40000, 'a') + "\r\n\r\n", 0}}, true}, kErrFailed},
      {"not http", {{{"SSH-2.0-OpenSSH\r\n\r\n", 0}}, true}, kErrState},
      {"status", {{{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0}}, false}, kErrFailed},
      // The server's close is reported as such, not as a time-out.
      {"closed", {{{"HTTP/1.1 200", 0}}, true}, kErrClosed},
      {"bad length", {{{"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 0}}, true}, kErrFailed},
  };
  for (const Case& c : cases) {
    NetReply reply = c.reply;
    ScriptServer server([reply](const std::string&) { return reply; });
    CHTTPClient client(inst);
    int64_t start = NowMs();
    EXPECT_EQ(client.Open(server.Url("x").c_str(), 0, 0, 0), c.result) << c.name;
    // Bounds each case so a hang shows up as a failure.
    EXPECT_LT(NowMs() - start, 6000) << c.name;
  }
}

TEST_F(HttpTest, ChunkedBodies) {
  const std::string a = Pattern(1000, 1), b = Pattern(70000, 2), big = Pattern(3 << 20, 3);
  // Hex chunk sizes as worked numbers: "3e8" is 1000, the length of a, and "11170" is 70000, the
  // length of b.
  const std::string plain = ChunkedBody({a, b});
  // Segments that end exactly at chunk edges, the closing CRLF of each chunk
  // arriving with the next segment.
  const std::string head1 = "3e8\r\n" + a, head2 = "\r\n11170\r\n" + b, tail = "\r\n0\r\n\r\n";
  struct Case {
    const char* name;
    std::string header;
    std::vector<NetPiece> body;
    std::string expect;
  } cases[] = {
      {"lower case name, capital value", "transfer-encoding: Chunked\r\n", {{plain}}, a + b},
      {"split at edges", "Transfer-Encoding: chunked\r\n", {{head1}, {head2, 60}, {tail, 60}}, a + b},
      {"3 MB chunk", "Transfer-Encoding: chunked\r\n", {{ChunkedBody({big})}}, big},
      {"last empty line late", "Transfer-Encoding: chunked\r\n", {{"5\r\nhello\r\n0\r\n"}, {"\r\n", 60}}, "hello"},
      {"extensions", "Transfer-Encoding: chunked\r\n", {{"5;name=v\r\nhello\r\n0\r\n\r\n"}}, "hello"},
      {"empty", "Transfer-Encoding: chunked\r\n", {{"0\r\n\r\n"}}, ""},
  };
  for (const Case& c : cases) {
    std::vector<NetPiece> pieces = c.body;
    // The header goes out first with no delay, followed by the case's body pieces.
    pieces.insert(pieces.begin(), NetPiece{HttpHeader(200, c.header)});
    ScriptServer server([pieces](const std::string&) { return NetReply{pieces, false}; });
    CHTTPClient client(inst);
    ASSERT_EQ(client.Open(server.Url("x").c_str(), 0, 0, 0), 0) << c.name;
    EXPECT_TRUE(client.IsChunked()) << c.name;
    EXPECT_TRUE(client.IsStreamBody()) << c.name;
    EXPECT_EQ(client.GetContentLength(), CHTTPClient::kUnknownLength) << c.name;
    int32_t last = 0;
    // A 4000-byte step is smaller than most chunks, so each chunk is read over many calls.
    EXPECT_TRUE(ReadBody(client, &last, 4000) == c.expect) << c.name;
    EXPECT_EQ(last, kEnd) << c.name;
    // Unknown before the read, the length afterwards equals the bytes delivered.
    EXPECT_EQ(client.GetContentLength(), (int64_t)c.expect.size()) << c.name;
    // Every body ended exactly at its last chunk's empty line, so the
    // connection may carry the next request.
    EXPECT_TRUE(client.CanReuse()) << c.name;
    // Chunk data streams through the receive buffer: a chunk larger than
    // the buffer never makes it grow.
    EXPECT_EQ(client.GetChunkCapacity(), 2 << 20) << c.name;
  }
}

TEST_F(HttpTest, BrokenBodiesFailWithoutHanging) {
  struct Case {
    const char* name;
    std::vector<NetPiece> pieces;
    std::string expect;  // bytes delivered before the end
    int32_t last;
  } cases[] = {
      {"huge chunk size",
       {{HttpHeader(200, "Transfer-Encoding: chunked\r\n") + "FFFFFFFFFFFF\r\nabc"}},
       "",
       kErrFailed},
      {"too many digits",
       {{HttpHeader(200, "Transfer-Encoding: chunked\r\n") + "1FFFFFFFFFFFFFFFF\r\nabc"}},
       "",
       kErrFailed},
      {"not a size", {{HttpHeader(200, "Transfer-Encoding: chunked\r\n") + "zz\r\nabc"}}, "", kErrFailed},
      {"chunked cut",
       {{HttpHeader(200, "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n8\r\nabc"}},
       "helloabc",
       kErrClosed},
      {"chunk without its CRLF",
       {{HttpHeader(200, "Transfer-Encoding: chunked\r\n") + "5\r\nhelloXY3\r\nabc\r\n0\r\n\r\n"}},
       "hello",
       kErrFailed},
      {"length cut", {{HttpHeader(200, "Content-Length: 100\r\n") + "only ten.."}}, "only ten..", kErrClosed},
      {"no length", {{HttpHeader(200, "") + "until the close"}}, "until the close", kEnd},
  };
  for (const Case& c : cases) {
    std::vector<NetPiece> pieces = c.pieces;
    ScriptServer server([pieces](const std::string&) { return NetReply{pieces, true}; });
    CHTTPClient client(inst);
    ASSERT_EQ(client.Open(server.Url("x").c_str(), 0, 0, 0), 0) << c.name;
    int64_t start = NowMs();
    int32_t last = 0;
    EXPECT_TRUE(ReadBody(client, &last) == c.expect) << c.name;
    EXPECT_EQ(last, c.last) << c.name;
    EXPECT_LT(NowMs() - start, 3000) << c.name;
    if (c.last == kEnd) {
      EXPECT_EQ(client.GetContentLength(), (int64_t)c.expect.size());
    }
  }
}

TEST_F(HttpTest, ChunkOverTheCapFails) {
  CNetSettings s = TestSettings();
  // A 1001-byte chunk against a cap of 1000 delivers none of its bytes. TearDown restores the
  // default settings.
  s.bodyCap = 1000;
  NetSetSettings(s);
  ScriptServer server([](const std::string&) {
    return NetReply{{{HttpHeader(200, "Transfer-Encoding: chunked\r\n") + ChunkedBody({std::string(1001, 'x')})}}};
  });
  CHTTPClient c(inst);
  ASSERT_EQ(c.Open(server.Url("x").c_str(), 0, 0, 0), 0);
  int32_t last = 0;
  EXPECT_EQ(ReadBody(c, &last), "");
  EXPECT_EQ(last, kErrFailed);
}

TEST_F(HttpTest, InjectionAndOverlongFieldsAreRefusedBeforeConnecting) {
  ScriptServer server([](const std::string&) { return HttpReply("x"); });
  const std::string base = server.Url("");
  std::vector<std::string> urls = {
      base + "a b",
      base + "a\r\nX-Injected: 1",
      base + "a?q=1\n",
      "http://127.0.0.1\r\nX: y:" + std::to_string(server.port()) + "/a",
      base + "tab\there",
      base + std::string(4100, 'p'),
      base + std::string(2100, 'p'),
      "http://" + std::string(300, 'h') + "/a",
  };
  // Spaces, CR, LF, tab, a path of 2100 or more bytes and a 300-byte host all give kErrArg, and
  // the connection count of 0 shows this happens before any connect.
  for (const std::string& url : urls) {
    CHTTPClient c(inst);
    EXPECT_EQ(c.Open(url.c_str(), 0, 0, 0), kErrArg) << url.substr(0, 80);
  }
  EXPECT_EQ(server.connections(), 0);

  // A request that would not fit its 2048-byte field.
  CHTTPClient c(inst);
  // A 2000-byte path is refused too: the request as a whole would pass its 2048-byte field.
  EXPECT_EQ(c.Open((base + std::string(2000, 'p')).c_str(), 0, 0, 0), kErrArg);
  EXPECT_TRUE(server.requests().empty());

  // A Location with a line break inside is not followed.
  ScriptServer evil([](const std::string& req) {
    // A control byte inside Location makes Open return kErrArg after the first request, and the
    // target is never requested.
    if (RequestPath(req) == "/go") return HttpReply("", "Location: /a\x01X-Evil: 1\r\n", 302);
    return HttpReply("x");
  });
  CHTTPClient d(inst);
  EXPECT_EQ(d.Open(evil.Url("go").c_str(), 0, 0, 0), kErrArg);
  EXPECT_EQ(evil.requests().size(), 1u);
}

TEST_F(HttpTest, ReopenOnTheKeptConnection) {
  ScriptServer server([](const std::string& req) { return HttpReply("body of " + RequestPath(req)); });
  CHTTPClient c(inst);
  // The first body is read to its end before Reopen, and both requests share one connection.
  ASSERT_EQ(c.Open(server.Url("one").c_str(), 0, 0, 0), 0);
  EXPECT_EQ(ReadBody(c), "body of /one");
  ASSERT_EQ(c.Reopen(server.Url("two").c_str(), 0), 0);
  EXPECT_EQ(ReadBody(c), "body of /two");
  EXPECT_EQ(server.connections(), 1);
}
