// Download speed of the network stack beside the curl tool, measured in one
// run against the same scripted server on 127.0.0.1 (started here): a 256 MB
// file served plain with Content-Length, chunked (64 KB chunks) and over TLS
// with a test CA made here with openssl. Our side is timed inside this
// process through the URL reader (Open and a Read loop) and through the
// download queue (AddTask until the 100 report); curl's side is its own
// transfer time (`-w %{time_total}`), so process start counts on neither.
// Usage: bench_net [megabytes, default 256] [runs, default 5] [plain|chunked|tls: only that one]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/BaseInst.h"
#include "core/Result.h"
#include "net/HttpIO.h"
#include "net/NetSettings.h"
#include "net/TCPSocket.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"

using namespace velmo_test;

namespace {

double NowSec() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Stats {
  double median, lo, hi;
};
Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {0, 0, 0};
  return {v[v.size() / 2], v.front(), v.back()};
}

class DoneSink : public CHttpIOCB {
 public:
  void OnHttpIO(int32_t percent, const uint8_t*, int64_t length, int32_t, const char*) override {
    if (percent != 100 && percent != -1) return;
    std::lock_guard<std::mutex> lock(mu);
    if (percent == 100) bytes = length;
    done = percent;
    cv.notify_all();
  }
  // Blocks until the task ended; its final report.
  int Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return done != 0; });
    return done;
  }
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  int64_t bytes = 0;
};

// Seconds to read the whole URL through a reader; -1 on failure.
double ReadWithReader(CBaseInst* inst, const std::string& url, int64_t expect) {
  CHttpIO reader(inst);
  std::vector<char> buf(1 << 20);
  double t0 = NowSec();
  if (reader.Open(url.c_str(), 0, 0) != 0) return -1;
  int64_t total = 0;
  int32_t r;
  while ((r = reader.Read(buf.data(), (int32_t)buf.size())) >= 0) total += r;
  double t = NowSec() - t0;
  return (r == qor::kEnd && total == expect) ? t : -1;
}

// Seconds from AddTask to the finished report; -1 on failure.
double ReadWithQueue(CHttpIO& queue, const std::string& url, int64_t expect) {
  DoneSink sink;
  double t0 = NowSec();
  queue.AddTask(url.c_str(), 0, 0x40000, 0, &sink);
  int end = sink.Wait();
  double t = NowSec() - t0;
  return (end == 100 && sink.bytes == expect) ? t : -1;
}

// curl's own transfer time in seconds; -1 on failure.
double ReadWithCurl(const std::string& url, const std::string& caFile) {
  std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}"};
  if (!caFile.empty()) {
    args.push_back("--cacert");
    args.push_back(caFile);
  }
  args.push_back(url);
  std::string out;
  if (RunProgram(args, &out) != 0) return -1;
  return strtod(out.c_str(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mb = argc > 1 ? atoi(argv[1]) : 256;
  const int runs = argc > 2 ? atoi(argv[2]) : 5;
  const int64_t size = mb << 20;
  const std::string block(1 << 20, 'v');
  std::string chunk = "10000\r\n" + std::string(65536, 'c') + "\r\n";

  NetStartup();
  const TestCA& ca = TestCA::Get();
  CNetSettings settings;
  snprintf(settings.caFile, sizeof(settings.caFile), "%s", ca.caFile.c_str());
  NetSetSettings(settings);

  auto plainReply = [&](const std::string&) {
    NetReply r;
    r.pieces = {{HttpHeader(200, "Content-Length: " + std::to_string(size) + "\r\n")}, {block, 0, (size_t)mb}};
    return r;
  };
  auto chunkedReply = [&](const std::string&) {
    NetReply r;
    r.pieces = {{HttpHeader(200, "Transfer-Encoding: chunked\r\n")}, {chunk, 0, (size_t)(size / 65536)}, {"0\r\n\r\n"}};
    return r;
  };
  ScriptServer plain(plainReply);
  ScriptServer chunked(chunkedReply);
  ScriptServer tls(plainReply, &ca.good);

  CBaseInst* inst = CBaseInst::InitManagers(new CBaseInst());
  CHttpIO queue;

  struct Kind {
    const char* name;
    std::string url;
    std::string caFile;
  } kinds[] = {
      {"plain", plain.Url("file.bin"), ""},
      {"chunked", chunked.Url("file.bin"), ""},
      {"tls", tls.Url("file.bin"), ca.caFile},
  };
  printf("bench_net: %lld MB from 127.0.0.1, %d runs; MB/s median [min..max]\n", (long long)mb, runs);
  bool ok = true;
  const std::string only = argc > 3 ? argv[3] : "";
  for (const Kind& k : kinds) {
    if (!only.empty() && only != k.name) continue;
    std::vector<double> reader, viaQueue, curl;
    // One uncounted round first: the queue's download buffer is kept from
    // one download to the next, and the first round pays its page faults.
    ReadWithReader(inst, k.url, size);
    ReadWithQueue(queue, k.url, size);
    ReadWithCurl(k.url, k.caFile);
    for (int i = 0; i < runs; i++) {
      double a = ReadWithReader(inst, k.url, size);
      double b = ReadWithQueue(queue, k.url, size);
      double c = ReadWithCurl(k.url, k.caFile);
      if (a <= 0 || b <= 0 || c <= 0) {
        printf("  %s: run %d failed (reader %.3f, queue %.3f, curl %.3f)\n", k.name, i, a, b, c);
        ok = false;
        continue;
      }
      reader.push_back(mb / a);
      viaQueue.push_back(mb / b);
      curl.push_back(mb / c);
    }
    Stats r = Summarise(reader), q = Summarise(viaQueue), c = Summarise(curl);
    printf(
        "  %-8s reader %7.1f [%.1f..%.1f]  queue %7.1f [%.1f..%.1f]  curl %7.1f [%.1f..%.1f]"
        "  ratio reader/curl %.2f  queue/curl %.2f\n",
        k.name, r.median, r.lo, r.hi, q.median, q.lo, q.hi, c.median, c.lo, c.hi,
        c.median > 0 ? r.median / c.median : 0, c.median > 0 ? q.median / c.median : 0);
  }
  delete inst;
  return ok ? 0 : 1;
}
