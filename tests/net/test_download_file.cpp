// Downloads of the queue into files, against servers on 127.0.0.1: bodies far
// larger than the download buffer arrive byte-exact through "<path>.part";
// every way a body can go wrong (cut short, reset, no last chunk, a failed
// write, a wrong digest) reports -1 and leaves neither a new file nor a
// ".part" behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "NetTestUtil.h"
#include "core/Result.h"
#include "net/HttpIO.h"
#include "support/TempDir.h"

using namespace velmo_test;
using namespace qor;

namespace {

// Keeps every report of one file download.
class FileSink : public CHttpIOCB {
 public:
  void OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t, const char*) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (data) withData_++;
    if (percent == -1 || percent == 100) {
      ends_++;
      end_ = percent;
      endLength_ = length;
    } else {
      lastProgress_ = length;
    }
  }
  bool WaitEnd() {
    return WaitUntil(
        [this] {
          std::lock_guard<std::mutex> lock(mu_);
          return ends_ > 0;
        },
        60000);
  }
  int32_t End() {
    std::lock_guard<std::mutex> lock(mu_);
    return end_;
  }
  int64_t EndLength() {
    std::lock_guard<std::mutex> lock(mu_);
    return endLength_;
  }
  int Ends() {
    std::lock_guard<std::mutex> lock(mu_);
    return ends_;
  }
  int WithData() {
    std::lock_guard<std::mutex> lock(mu_);
    return withData_;
  }

 private:
  std::mutex mu_;
  int32_t end_ = 0;
  int64_t endLength_ = 0;
  int64_t lastProgress_ = 0;
  int ends_ = 0;
  int withData_ = 0;
};

// Answers every request on its connection with `bytes`, then closes it:
// orderly, or with a reset (SO_LINGER 0) when `reset` is set.
class CutServer {
 public:
  CutServer(std::string bytes, bool reset) : bytes_(std::move(bytes)), reset_(reset) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, (sockaddr*)&a, sizeof(a)) == 0 && listen(fd_, 8) == 0) {
      socklen_t len = sizeof(a);
      getsockname(fd_, (sockaddr*)&a, &len);
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~CutServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }

 private:
  void Loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string got;
      char buf[4096];
      for (int i = 0; i < 200 && got.find("\r\n\r\n") == std::string::npos && !stop_; i++) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 50) <= 0) continue;
        ssize_t n = recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
      }
      size_t sent = 0;
      while (sent < bytes_.size() && !stop_) {
        ssize_t n = send(c, bytes_.data() + sent, bytes_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += (size_t)n;
      }
      if (reset_) {
        // Let the client take what was sent, then drop the connection hard.
        usleep(200000);
        linger l{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
      }
      close(c);
    }
  }
  std::string bytes_;
  bool reset_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string Sha256Of(const std::string& path) {
  char hex[65] = "";
  return NetSha256File(path.c_str(), hex) ? std::string(hex) : std::string();
}

std::vector<std::string> Split(const std::string& body, size_t first, size_t step) {
  std::vector<std::string> out;
  size_t at = 0, size = first;
  while (at < body.size()) {
    out.push_back(body.substr(at, size));
    at += size;
    size = size == first ? step : first;  // alternate two chunk sizes
  }
  return out;
}

class DownloadFileTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    io.reset(new CHttpIO());
    io->GetContext()->netTimeout = 5000;
  }
  void TearDown() override {
    io.reset();
    NetTest::TearDown();
  }
  // Downloads `url` into dir/name and returns the sink's end. Not durable:
  // the file is renamed without waiting for the disk (a cache).
  int32_t Download(const std::string& url, const std::string& path, const char* sha256 = nullptr,
                   FileSink* out = nullptr, bool durable = true) {
    FileSink local;
    FileSink* sink = out ? out : &local;
    EXPECT_EQ(io->AddFileTask(url.c_str(), path.c_str(), sha256, 0x40000, 0, sink, durable), 0);
    EXPECT_TRUE(sink->WaitEnd());
    EXPECT_EQ(sink->Ends(), 1);
    EXPECT_EQ(sink->WithData(), 0);
    return sink->End();
  }
  std::unique_ptr<CHttpIO> io;
  TempDir dir;
};

}  // namespace

TEST_F(DownloadFileTest, LargeBodiesArriveByteExactThroughABoundedBuffer) {
  const std::string body = Pattern(12 << 20, 3);
  const std::string small = Pattern(1000, 5);
  struct Case {
    const char* what;
    std::string wire;
    std::string body;
  } cases[] = {
      {"content length", HttpHeader(200, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body, body},
      {"chunked", HttpHeader(200, "Transfer-Encoding: chunked\r\n") + ChunkedBody(Split(body, 100000, 777777)), body},
      {"small, chunked in single bytes",
       HttpHeader(200, "Transfer-Encoding: chunked\r\n") + ChunkedBody(Split(small, 1, 1)), small},
      {"empty", HttpHeader(200, "Content-Length: 0\r\n"), ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string wire = c.wire;
    ScriptServer server([&wire](const std::string&) { return NetReply{{{wire}}}; });
    const std::string path = dir.file("media" + std::to_string(n++) + ".mp4");
    FileSink sink;
    // Every other case as a cache download, which keeps the same checks.
    ASSERT_EQ(Download(server.Url("m.mp4"), path, nullptr, &sink, n % 2 == 0), 100);
    EXPECT_EQ(sink.EndLength(), (int64_t)c.body.size());
    EXPECT_TRUE(ReadFileText(path) == c.body);
    EXPECT_FALSE(FileExists((path + ".part").c_str()));
    // The body went through pieces, never into one buffer of its size.
    EXPECT_LE(io->GetBufferCapacity(), 1 << 20);
  }
  // The digest given with the task is checked before the file takes its name.
  ScriptServer server([&](const std::string&) { return HttpReply(small); });
  WriteFileText(dir.file("probe"), small);
  const std::string digest = Sha256Of(dir.file("probe"));
  ASSERT_EQ(digest.size(), 64u);
  EXPECT_EQ(Download(server.Url("s.bin"), dir.file("checked.bin"), digest.c_str()), 100);
  EXPECT_TRUE(ReadFileText(dir.file("checked.bin")) == small);
}

// A body for a sink in memory (an answer, a cover) is refused beyond 64 MiB
// even under a larger body cap: large files go to disk.
TEST_F(DownloadFileTest, AMemoryDownloadStaysSmall) {
  ScriptServer server([](const std::string&) {
    return NetReply{{{HttpHeader(200, "Content-Length: 100000000\r\n")}}, true};
  });
  struct MemorySink : CHttpIOCB {
    void OnHttpIO(int32_t percent, const uint8_t*, int64_t, int32_t, const char*) override {
      if (percent == -1 || percent == 100) end.store(percent);
    }
    std::atomic<int32_t> end{0};
  } sink;
  ASSERT_EQ(io->AddTask(server.Url("big.json").c_str(), 0, 0x10000, 0, &sink), 0);
  ASSERT_TRUE(WaitUntil([&] { return sink.end.load() != 0; }));
  EXPECT_EQ(sink.end.load(), -1);
  EXPECT_LE(io->GetBufferCapacity(), 64 << 20);
}

TEST_F(DownloadFileTest, ABrokenBodyFailsAndLeavesNoFile) {
  const std::string body = Pattern(6 << 20, 7);
  const std::string lengthHeader = HttpHeader(200, "Content-Length: " + std::to_string(body.size()) + "\r\n");
  const std::string chunkedHeader = HttpHeader(200, "Transfer-Encoding: chunked\r\n");
  const std::string chunked = ChunkedBody(Split(body, 65536, 65536));
  const std::string noLastChunk = chunked.substr(0, chunked.size() - 5);  // without "0\r\n\r\n"
  struct Case {
    const char* what;
    std::string wire;
    bool reset;
  } cases[] = {
      {"length, closed mid-body", lengthHeader + body.substr(0, 2 << 20), false},
      {"length, reset mid-body", lengthHeader + body.substr(0, 2 << 20), true},
      {"chunked, closed mid-chunk", chunkedHeader + chunked.substr(0, chunked.size() / 2 + 7), false},
      {"chunked, reset mid-chunk", chunkedHeader + chunked.substr(0, chunked.size() / 2 + 7), true},
      {"chunked, closed without the last chunk", chunkedHeader + noLastChunk, false},
      {"no length, reset", HttpHeader(200, "") + body.substr(0, 1 << 20), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CutServer server(c.wire, c.reset);
    const std::string path = dir.file("cut" + std::to_string(n) + ".mp4");
    // One case finds an older file in place: it stays as it was.
    if (n == 1) WriteFileText(path, "older");
    EXPECT_EQ(Download(server.Url("m.mp4"), path, nullptr, nullptr, n % 2 == 0), -1);
    EXPECT_FALSE(FileExists((path + ".part").c_str()));
    if (n == 1)
      EXPECT_EQ(ReadFileText(path), "older");
    else
      EXPECT_FALSE(FileExists(path.c_str()));
    n++;
  }
  // A whole body with another digest than the published one.
  ScriptServer server([&](const std::string&) { return HttpReply(body); });
  const std::string wrong(64, 'a');
  EXPECT_EQ(Download(server.Url("m.mp4"), dir.file("wrong.mp4"), wrong.c_str()), -1);
  EXPECT_FALSE(FileExists(dir.file("wrong.mp4").c_str()));
  EXPECT_FALSE(FileExists(dir.file("wrong.mp4.part").c_str()));
  // Arguments the queue refuses.
  FileSink sink;
  EXPECT_EQ(io->AddFileTask(nullptr, dir.file("x").c_str(), nullptr, 1, 0, &sink), kErrArg);
  EXPECT_EQ(io->AddFileTask(server.Url("x").c_str(), nullptr, nullptr, 1, 0, &sink), kErrArg);
  EXPECT_EQ(io->AddFileTask(server.Url("x").c_str(), "", nullptr, 1, 0, &sink), kErrArg);
  EXPECT_EQ(io->AddFileTask(server.Url("x").c_str(), dir.file("x").c_str(), "abc", 1, 0, &sink), kErrArg);
  EXPECT_EQ(io->AddFileTask(server.Url("x").c_str(), dir.file("x").c_str(), std::string(64, 'g').c_str(), 1, 0, &sink),
            kErrArg);
  EXPECT_EQ(sink.Ends(), 0);
}

// A write that fails half-way (here the process's file size limit, as a full
// disk would) ends the download with -1 and removes what was written.
TEST_F(DownloadFileTest, AFailedWriteFailsAndLeavesNoFile) {
  const std::string body = Pattern(4 << 20, 9);
  ScriptServer server([&](const std::string&) { return HttpReply(body); });
  const std::string path = dir.file("full.mp4");
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int32_t end = Download(server.Url("m.mp4"), path);
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(end, -1);
  EXPECT_FALSE(FileExists(path.c_str()));
  EXPECT_FALSE(FileExists((path + ".part").c_str()));
  // With room again the same download succeeds.
  EXPECT_EQ(Download(server.Url("m.mp4"), path), 100);
  EXPECT_TRUE(ReadFileText(path) == body);
}
