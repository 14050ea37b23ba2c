// JSON parse and write throughput of the program's own document tree
// (CRellJson) beside RapidJSON's DOM, on the same multi-megabyte document
// generated here, measured in the same run.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/RellJson.h"

namespace {

// A project-like document: a header, then an array of item objects with
// texts (some with escapes and non-ASCII), numbers, a nested object and an
// array of strings. Only shapes both readers keep are used.
std::string MakeDocument(int items) {
  std::string s =
      "{\"Product\":\"velmoEditor\",\"Version\":\"v1.0\",\"movieWidth\":1920,\"movieHeight\":1080,\"items\":[";
  char buf[512];
  for (int i = 0; i < items; i++) {
    if (i) s += ',';
    snprintf(buf, sizeof(buf),
             "{\"id\":%d,\"type\":%d,\"name\":\"clip %d \\\"take\\\" \xe4\xbd\xa0\xe5\xa5\xbd\","
             "\"path\":\"D:/media/folder %d/video_%06d.mp4\",\"start\":%lld,\"end\":%lld,"
             "\"speed\":%.6f,\"volume\":%.6f,\"text\":\"line one\\nline two\\tend\\u00e9\","
             "\"pos\":{\"x\":%.6f,\"y\":%.6f,\"scale\":%.6f,\"angle\":%d},"
             "\"tags\":[\"a%d\",\"b%d\",\"c%d\"]}",
             i, i % 9, i, i % 17, i, (long long)i * 40, (long long)i * 40 + 4000, 1.0 + (i % 5) * 0.25, -6.0 + (i % 7),
             (i % 100) / 100.0, (i % 37) / 37.0, 1.0 + (i % 3) * 0.5, (i * 13) % 360, i, i, i);
    s += buf;
  }
  s += "]}";
  return s;
}

template <class F>
double BestSeconds(int rounds, F&& body) {
  double best = 1e30;
  for (int r = 0; r < rounds; r++) {
    auto t0 = std::chrono::steady_clock::now();
    body();
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (sec < best) best = sec;
  }
  return best;
}

double MBps(size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

}  // namespace

int main() {
  const std::string text = MakeDocument(40000);
  const int rounds = 7;
  printf("document: %.2f MB, best of %d rounds\n", text.size() / 1e6, rounds);

  // Parse.
  int32_t ourResult = 0;
  double ourParse = BestSeconds(rounds, [&] {
    CRellJson doc;
    ourResult = doc.Parse(text.c_str(), (int32_t)text.size());
  });
  bool rapidOk = true;
  double rapidParse = BestSeconds(rounds, [&] {
    rapidjson::Document d;
    d.Parse(text.c_str(), text.size());
    rapidOk = !d.HasParseError();
  });
  if (ourResult != 0 || !rapidOk) {
    fprintf(stderr, "parse failed: CRellJson %d, RapidJSON %s\n", ourResult, rapidOk ? "ok" : "error");
    return 1;
  }

  // Write (serialise the parsed trees).
  CRellJson doc;
  doc.Parse(text.c_str(), (int32_t)text.size());
  std::vector<char> out(text.size() * 2);
  int32_t ourLen = 0;
  double ourWrite = BestSeconds(rounds, [&] { ourLen = doc.Write(nullptr, out.data(), (int32_t)out.size()); });
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  size_t rapidLen = 0;
  double rapidWrite = BestSeconds(rounds, [&] {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    d.Accept(w);
    rapidLen = sb.GetSize();
  });
  if (ourLen <= 0) {
    fprintf(stderr, "write failed: %d\n", ourLen);
    return 1;
  }

  printf("%-6s %14s %14s %8s\n", "", "CRellJson", "RapidJSON", "ratio");
  printf("%-6s %9.1f MB/s %9.1f MB/s %8.3f\n", "parse", MBps(text.size(), ourParse), MBps(text.size(), rapidParse),
         rapidParse / ourParse);
  printf("%-6s %9.1f MB/s %9.1f MB/s %8.3f\n", "write", MBps((size_t)ourLen, ourWrite), MBps(rapidLen, rapidWrite),
         MBps((size_t)ourLen, ourWrite) / MBps(rapidLen, rapidWrite));
  printf(
      "(parse MB/s over the input text; write MB/s over each writer's own output: CRellJson %.2f MB, RapidJSON "
      "%.2f MB; ratio = CRellJson / RapidJSON)\n",
      ourLen / 1e6, rapidLen / 1e6);
  return 0;
}
