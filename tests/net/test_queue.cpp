// URL reader and download queue against scripted servers on 127.0.0.1.
#include <memory>

#include "NetTestUtil.h"
#include "core/Result.h"
#include "net/HTTPClient.h"
#include "net/HttpIO.h"

using namespace velmo_test;
using namespace qor;

namespace {

// One report's arguments, copied so they outlive the callback.
struct Report {
  int32_t percent;
  int64_t length;
  int32_t kind;
  std::string url;
  std::string data;  // the bytes of a finished download
};

class Sink : public CHttpIOCB {
 public:
  void OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kind, const char* url) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A null url is stored as an empty string; bytes are kept only for a 100 report that carries
    // data.
    Report r{percent, length, kind, url ? url : "", ""};
    if (percent == 100 && data) r.data.assign((const char*)data, (size_t)length);
    reports_.push_back(r);
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so callers can look at it without holding mu_ while reports keep arriving.
    return reports_;
  }
  int Count() { return (int)Reports().size(); }
  // The final report (-1 or 100), or 0 while the task has not ended.
  int32_t End() {
    std::vector<Report> r = Reports();
    for (const Report& x : r)
      if (x.percent == -1 || x.percent == 100) return x.percent;
    return 0;
  }
  bool WaitEnd() {
    return WaitUntil([this] { return End() != 0; });
  }
  // Counts the final reports, so a test can check that a task ended exactly once.
  int Ends() {
    int n = 0;
    for (const Report& x : Reports()) n += (x.percent == -1 || x.percent == 100);
    return n;
  }
  // Bytes of the first 100 report; an empty string both when none arrived and when the finished
  // body was empty.
  std::string Data() {
    for (const Report& x : Reports())
      if (x.percent == 100) return x.data;
    return "";
  }

 private:
  std::mutex mu_;
  std::vector<Report> reports_;
};

class QueueTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    io.reset(new CHttpIO());
    // Each test gets a fresh queue with a 2 s network wait set on its context.
    io->GetContext()->netTimeout = 2000;
  }
  void TearDown() override {
    // The queue is destroyed before the base teardown runs.
    io.reset();
    NetTest::TearDown();
  }
  std::unique_ptr<CHttpIO> io;
};

// Request paths in the order the server received them.
std::vector<std::string> Paths(const ScriptServer& s) {
  std::vector<std::string> out;
  for (const std::string& r : s.requests()) out.push_back(RequestPath(r));
  return out;
}

}  // namespace

TEST_F(QueueTest, DownloadsAndDropsARepeatedSinkAndKind) {
  ScriptServer server([](const std::string& req) { return HttpReply("body of " + RequestPath(req)); });
  Sink sink, other;
  // A null URL is refused with kErrArg.
  EXPECT_EQ(io->AddTask(nullptr, 0, 1, 0, &sink), kErrArg);
  EXPECT_EQ(io->AddTask(server.Url("one").c_str(), 0, 0x10000, 0, &sink), 0);
  // Same sink and same kind 0x10000 as /one while /one is still pending. The test expects this add
  // to return 0, yet /two never to be requested.
  EXPECT_EQ(io->AddTask(server.Url("two").c_str(), 0, 0x10000, 0, &sink), 0);
  EXPECT_EQ(io->AddTask(server.Url("three").c_str(), 0, 0x20000, 0, &other), 0);
  ASSERT_TRUE(sink.WaitEnd());
  ASSERT_TRUE(other.WaitEnd());
  // /three used another sink and kind, so it runs; /two does not appear.
  EXPECT_EQ(Paths(server), (std::vector<std::string>{"/one", "/three"}));
  EXPECT_EQ(sink.Data(), "body of /one");
  std::vector<Report> r = sink.Reports();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().percent, 100);
  EXPECT_EQ(r.back().kind, 0x10000);
  EXPECT_EQ(r.back().url, server.Url("one"));
  // The sink's only final report is for /one, with its kind and URL.
  EXPECT_EQ(sink.Ends(), 1);
}

TEST_F(QueueTest, DelayedTasksWaitAndNegativeDelayGoesFirst) {
  ScriptServer server([](const std::string& req) {
    NetReply r = HttpReply("x");
    // /busy answers 400 ms late and holds the worker, so the three tasks below are all queued
    // before any of them can start.
    if (RequestPath(req) == "/busy") r.pieces[0].delayMs = 400;
    return r;
  });
  Sink busy, late, next, first;
  io->AddTask(server.Url("busy").c_str(), 0, 1, 0, &busy);
  // Waiting until /busy has reached the server makes sure the worker is already taken.
  ASSERT_TRUE(WaitUntil([&] { return server.requests().size() == 1; }));
  int64_t added = NowMs();
  io->AddTask(server.Url("late").c_str(), 0, 1, 3000, &late);
  io->AddTask(server.Url("next").c_str(), 0, 1, 0, &next);
  // A delay of -1 puts this task ahead of next, which was added earlier with delay 0.
  io->AddTask(server.Url("first").c_str(), 0, 1, -1, &first);
  ASSERT_TRUE(next.WaitEnd());
  ASSERT_TRUE(first.WaitEnd());
  // late still has no end once next and first have ended, since its 3000 ms have not passed.
  EXPECT_EQ(late.End(), 0);
  ASSERT_TRUE(late.WaitEnd());
  EXPECT_GE(NowMs() - added, 3000);
  // Expected order: busy, then the negative delay, then the zero delay, then the delayed task.
  EXPECT_EQ(Paths(server), (std::vector<std::string>{"/busy", "/first", "/next", "/late"}));
}

TEST_F(QueueTest, CancelledSinkHearsNothingMore) {
  ScriptServer server([](const std::string& req) {
    if (RequestPath(req) != "/big") return HttpReply("small");
    NetReply r;
    // 100000 bytes arrive at once and the other 100000 only after 1500 ms, so the download is
    // still running when it is cancelled.
    r.pieces = {{HttpHeader(200, "Content-Length: 200000\r\n") + std::string(100000, 'a')},
                {std::string(100000, 'b'), 1500}};
    return r;
  });
  Sink sink, after;
  io->AddTask(server.Url("big").c_str(), 0, 1, 0, &sink);
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() > 0; }));
  // Cancelling follows the first progress report, so the cancel hits a running download.
  EXPECT_EQ(io->CancelTasks(&sink), 0);
  int seen = sink.Count();
  io->AddTask(server.Url("after").c_str(), 0, 1, 0, &after);
  ASSERT_TRUE(after.WaitEnd());
  EXPECT_EQ(after.End(), 100);
  // after ended with 100, yet sink got nothing past its count at cancel time, including no final
  // report.
  EXPECT_EQ(sink.Count(), seen);
  EXPECT_EQ(sink.End(), 0);
}

TEST_F(QueueTest, StopAllEndsEveryTaskAndTheNextAddRuns) {
  ScriptServer server([](const std::string& req) {
    if (RequestPath(req) != "/running") return HttpReply("fine");
    NetReply r;
    // Half of the 2000 announced bytes arrive at once; the rest waits 10 s, so running is
    // mid-transfer when StopAll is called.
    r.pieces = {{HttpHeader(200, "Content-Length: 2000\r\n") + std::string(1000, 'a')}, {"rest", 10000}};
    return r;
  });
  Sink running, q1, q2, later;
  io->AddTask(server.Url("running").c_str(), 0, 1, 0, &running);
  ASSERT_TRUE(WaitUntil([&] { return running.Count() > 0; }));
  io->AddTask(server.Url("q1").c_str(), 0, 1, 0, &q1);
  io->AddTask(server.Url("q2").c_str(), 0, 2, 0, &q2);
  EXPECT_EQ(io->StopAll(), 0);
  // Checked right after StopAll returns, without waiting, so each task must already have its -1
  // report by then.
  EXPECT_EQ(q1.End(), -1);
  EXPECT_EQ(q2.End(), -1);
  EXPECT_EQ(running.End(), -1);
  EXPECT_EQ(io->AddTask(server.Url("later").c_str(), 0, 1, 0, &later), 0);
  ASSERT_TRUE(later.WaitEnd());
  EXPECT_EQ(later.Data(), "fine");
  // q1 and q2 were never requested; only the task added after StopAll ran.
  EXPECT_EQ(Paths(server), (std::vector<std::string>{"/running", "/later"}));
}

TEST_F(QueueTest, ChunkedDownloadReportsZeroThenTheExactCount) {
  const std::string body = Pattern(5 << 20);
  std::vector<std::string> chunks;
  // 5 << 20 is 5242880 bytes, which splits into 80 chunks of 65536.
  for (size_t i = 0; i < body.size(); i += 65536) chunks.push_back(body.substr(i, 65536));
  const std::string wire = HttpHeader(200, "Transfer-Encoding: chunked\r\n") + ChunkedBody(chunks);
  ScriptServer server([&](const std::string&) { return NetReply{{{wire}}}; });
  Sink sink;
  io->AddTask(server.Url("c").c_str(), 0, 1, 0, &sink);
  ASSERT_TRUE(sink.WaitEnd());
  std::vector<Report> r = sink.Reports();
  ASSERT_GE(r.size(), 2u);
  // Without a length, every progress report has percent 0; only the last one is 100.
  for (size_t i = 0; i + 1 < r.size(); i++) EXPECT_EQ(r[i].percent, 0);
  EXPECT_EQ(r.back().percent, 100);
  // The final report gives the exact number of bytes received across all chunks.
  EXPECT_EQ(r.back().length, (int64_t)body.size());
  EXPECT_TRUE(sink.Data() == body);
}

TEST_F(QueueTest, EveryBrokenDownloadEndsWithMinusOne) {
  CNetSettings s = TestSettings();
  s.bodyCap = 3 << 20;
  NetSetSettings(s);
  // 80 chunks of 65536 bytes are 5242880 bytes, over the 3145728-byte cap set above.
  std::vector<std::string> chunks(80, std::string(65536, 'c'));  // 5 MB, over the cap
  const std::string overChunked = HttpHeader(200, "Transfer-Encoding: chunked\r\n") + ChunkedBody(chunks);
  struct Case {
    const char* name;
    NetReply reply;
    int32_t end;
    std::string data;
  } cases[] = {
      {"cut short", {{{HttpHeader(200, "Content-Length: 100\r\n") + "only ten.."}}, true}, -1, ""},
      {"no length", {{{HttpHeader(200, "") + "until close"}}, true}, 100, "until close"},
      {"length over cap", {{{HttpHeader(200, "Content-Length: 5000000\r\n")}}, true}, -1, ""},
      {"chunked over cap", {{{overChunked}}, true}, -1, ""},
      {"not found", {{{HttpHeader(404, "Content-Length: 0\r\n")}}, false}, -1, ""},
      {"garbage", {{{"hello there\r\n\r\n"}}, true}, -1, ""},
  };
  for (const Case& c : cases) {
    NetReply reply = c.reply;
    ScriptServer server([reply](const std::string&) { return reply; });
    Sink sink;
    io->AddTask(server.Url("x").c_str(), 0, 1, 0, &sink);
    ASSERT_TRUE(sink.WaitEnd()) << c.name;
    EXPECT_EQ(sink.End(), c.end) << c.name;
    // Each broken download reports exactly one end.
    EXPECT_EQ(sink.Ends(), 1) << c.name;
    EXPECT_EQ(sink.Data(), c.data) << c.name;
  }
  Sink refused;
  // Port 1 on loopback, where the test expects no listener; a refused connect still ends with -1.
  io->AddTask("http://127.0.0.1:1/x", 0, 1, 0, &refused);
  ASSERT_TRUE(refused.WaitEnd());
  EXPECT_EQ(refused.End(), -1);
}

TEST_F(QueueTest, NonAsciiUrlIsSentEncodedAndConnectionsAreReused) {
  ScriptServer server([](const std::string& req) { return HttpReply("body of " + RequestPath(req)); });
  Sink a, b, c, d;
  io->AddTask(server.Url("m\xC3\xA4rz.bin").c_str(), 0, 1, 0, &a);
  ASSERT_TRUE(a.WaitEnd());
  io->AddTask(server.Url("second").c_str(), 0, 1, 0, &b);
  ASSERT_TRUE(b.WaitEnd());
  io->AddTask(server.Url("\xE5\x9B\xBE.png").c_str(), 0, 1, 0, &c);
  ASSERT_TRUE(c.WaitEnd());
  // Each UTF-8 byte is sent as % and two upper-case hex digits; plain ASCII paths stay as they
  // are.
  EXPECT_EQ(Paths(server), (std::vector<std::string>{"/m%C3%A4rz.bin", "/second", "/%E5%9B%BE.png"}));
  // Three sequential tasks to the same host and port share one connection.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(c.Data(), "body of /%E5%9B%BE.png");
  // Another host name is another connection.
  io->AddTask(server.Url("other", "localhost").c_str(), 0, 1, 0, &d);
  ASSERT_TRUE(d.WaitEnd());
  EXPECT_EQ(d.End(), 100);
  EXPECT_EQ(server.connections(), 2);
}

TEST_F(QueueTest, ReaderReadsSeeksAndRefusesWrites) {
  const std::string body = Pattern(50000);
  ScriptServer server([&](const std::string& req) {
    size_t p = req.find("Range: bytes=");
    if (p == std::string::npos) return HttpReply(body);
    int64_t from = atoll(req.c_str() + p + 13);
    return HttpReply(body.substr((size_t)from),
                     "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                         std::to_string(body.size()) + "\r\n",
                     206);
  });
  CHttpIO reader(inst);
  char buf[8192];
  // Before Open, both Read and Write report kErrState.
  EXPECT_EQ(reader.Read(buf, sizeof(buf)), kErrState);
  EXPECT_EQ(reader.Write(buf, 1), kErrState);
  ASSERT_EQ(reader.Open(server.Url("r.bin").c_str(), 0, 0), 0);
  EXPECT_EQ(reader.GetSize(), (int64_t)body.size());
  std::string got;
  int32_t r;
  while ((r = reader.Read(buf, sizeof(buf))) > 0) got.append(buf, (size_t)r);
  EXPECT_EQ(r, kEnd);
  EXPECT_TRUE(got == body);
  EXPECT_EQ(reader.Read(buf, sizeof(buf)), kEnd);
  // After the body has been read to its end, the test expects ReadAt at position 10 to return 0
  // and ReadAt at the size to return kEnd.
  EXPECT_EQ(reader.ReadAt(10, buf, sizeof(buf)), 0);
  EXPECT_EQ(reader.ReadAt((int64_t)body.size(), buf, sizeof(buf)), kEnd);

  EXPECT_EQ(reader.Seek(40000), 40000);
  EXPECT_EQ(reader.GetPosition(), 40000);
  EXPECT_EQ(reader.GetSize(), (int64_t)body.size());
  // The Seek is carried out by a new request with an open-ended Range from the new position.
  EXPECT_NE(server.requests().back().find("Range: bytes=40000-\r\n"), std::string::npos);
  got.clear();
  while ((r = reader.ReadAt(reader.GetPosition(), buf, sizeof(buf))) > 0) got.append(buf, (size_t)r);
  EXPECT_TRUE(got == body.substr(40000));
  reader.Close();
  // After Close the reader is back in its unopened state.
  EXPECT_EQ(reader.Read(buf, sizeof(buf)), kErrState);
}

TEST_F(QueueTest, ReaderFollowsRedirectsOverTls) {
  ScriptServer server(
      [](const std::string& req) {
        if (RequestPath(req) == "/from") return HttpReply("", "Location: /to\r\n", 302);
        return HttpReply("over tls");
      },
      &TestCA::Get().good);
  CHttpIO reader(inst);
  ASSERT_EQ(reader.Open(server.Url("from").c_str(), 0, 0), 0);
  // GetUrl reports the URL reached after the redirect, not the one passed to Open.
  EXPECT_EQ(std::string(reader.GetUrl()), server.Url("") + "/to");
  char buf[64];
  int32_t n = reader.Read(buf, sizeof(buf));
  ASSERT_EQ(n, 8);
  EXPECT_EQ(std::string(buf, 8), "over tls");
}

TEST_F(QueueTest, SinkMayAddTasksWhileAnotherThreadAdds) {
  ScriptServer server([](const std::string& req) { return HttpReply("body of " + RequestPath(req)); });
  Sink fromMain, fromSink;
  std::atomic<bool> inReport{false};
  // A sink that queues a follow-up download from inside its finished report,
  // while the test thread adds a task at the same moment.
  class Chain : public CHttpIOCB {
   public:
    Chain(CHttpIO* io, std::string url, Sink* next, std::atomic<bool>* flag)
        : io_(io), url_(std::move(url)), next_(next), flag_(flag) {}
    void OnHttpIO(int32_t percent, const uint8_t*, int64_t, int32_t, const char*) override {
      if (percent != 100) return;
      flag_->store(true);
      // The sleep keeps the report running while the test thread, released by flag_, adds its own
      // task; the add below then runs from inside the report.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      io_->AddTask(url_.c_str(), 0, 7, 0, next_);
      done = true;
    }
    std::atomic<bool> done{false};

   private:
    CHttpIO* io_;
    std::string url_;
    Sink* next_;
    std::atomic<bool>* flag_;
  } chain(io.get(), server.Url("follow"), &fromSink, &inReport);
  io->AddTask(server.Url("index").c_str(), 0, 1, 0, &chain);
  // The test thread adds only once the chain's report has started, so both adds overlap.
  ASSERT_TRUE(WaitUntil([&] { return inReport.load(); }));
  io->AddTask(server.Url("other").c_str(), 0, 1, 0, &fromMain);
  ASSERT_TRUE(fromMain.WaitEnd());
  ASSERT_TRUE(fromSink.WaitEnd());
  // done shows AddTask returned from inside the report.
  EXPECT_TRUE(chain.done.load());
  EXPECT_EQ(fromMain.Data(), "body of /other");
  EXPECT_EQ(fromSink.Data(), "body of /follow");
}

TEST_F(QueueTest, ATaskTakenWhileTheSameIsAddedRunsOnce) {
  // A list asks again for a cover on every drawing until it arrives: the
  // worker taking the task from the queue at the moment of such an ask must
  // not let a second copy in. Each answer waits until the test has stopped
  // asking, so every copy the server sees beyond one came from that moment.
  std::atomic<int> asked{-1}, released{-1};
  ScriptServer server([&](const std::string& req) {
    // Paths are "/r" followed by the round number; skipping two characters leaves the number for
    // atoi.
    const int i = atoi(RequestPath(req).c_str() + 2);
    asked.store(i);
    // Each answer waits until the test has released its round, so the task stays taken by the
    // worker while the test keeps adding copies.
    WaitUntil([&] { return released.load() >= i; });
    return HttpReply("body");
  });
  const int rounds = 100;
  std::vector<std::unique_ptr<Sink>> sinks;
  for (int i = 0; i < rounds; ++i) {
    sinks.emplace_back(new Sink());
    const std::string url = server.Url("r" + std::to_string(i));
    while (asked.load() < i) io->AddTask(url.c_str(), 0, 4, 0, sinks.back().get());
    released.store(i);
    ASSERT_TRUE(sinks.back()->WaitEnd()) << i;
  }
  io.reset();  // the queue ends before its sinks go
  std::vector<std::string> expected;
  for (int i = 0; i < rounds; ++i) expected.push_back("/r" + std::to_string(i));
  // Every round's path appears exactly once: no copy added while the task was being taken reached
  // the server.
  EXPECT_EQ(Paths(server), expected);
}
