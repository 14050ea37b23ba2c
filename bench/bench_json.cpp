// JSON parse and write speed of the program's own document tree (CRellJson)
// beside RapidJSON's DOM, on the same multi-megabyte document generated
// here, measured in the same run.
//
// Parse: both readers parse the same text, in alternating rounds; the
// figures are MB of input text per second. Before timing, both trees are
// checked to give the same answers for every value of the document.
// Write: each writer serialises its own tree of that same document; the
// ratio compares the times (the two texts differ in size: CRellJson writes
// numbers it read as quoted text), so neither side is flattered by writing
// more or fewer bytes.
//
// Warm figures: each reader runs in a process of its own and reuses the
// memory freed by its previous round (the heap is told to keep freed
// memory), so they measure the readers, not the kernel. Cold figures: one parse each in a fresh child process, where
// every page of the tree is touched for the first time; on a virtual machine with costly page faults this mostly
// measures the size of each tree in memory.
//
// Usage: bench_json [rounds]   (default 9)
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/RellJson.h"

#include "BenchUtil.h"

namespace {

using namespace velmo_bench;

const int kItems = 40000;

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

double NowSec() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// "median (min-max)" of a list of values.
std::string Spread(const std::vector<double>& v, const char* format) {
  char a[32], b[32], c[32];
  snprintf(a, sizeof(a), format, Median(v));
  snprintf(b, sizeof(b), format, *std::min_element(v.begin(), v.end()));
  snprintf(c, sizeof(c), format, *std::max_element(v.begin(), v.end()));
  return std::string(a) + " (" + b + "-" + c + ")";
}

// Compares one member of our tree with RapidJSON's: strings exactly,
// numbers by value.
bool SameValue(const CJsonNode* ours, const rapidjson::Value& theirs, const char* name) {
  const char* v = ours->GetValue(name, false);
  if (!v || !theirs.HasMember(name)) return false;
  const rapidjson::Value& t = theirs[name];
  if (t.IsString()) return std::string(t.GetString(), t.GetStringLength()) == v;
  if (t.IsInt64()) return ours->GetInt64(name, false, INT64_MIN) == t.GetInt64();
  if (t.IsNumber()) return std::fabs(ours->GetDouble(name, false, NAN) - t.GetDouble()) < 1e-9;
  return false;
}

// Every value of the document read through both trees; the first
// difference, or an empty text.
std::string CompareTrees(const CRellJson& ours, const rapidjson::Document& theirs) {
  const CJsonNode* root = ours.GetRoot();
  for (const char* key : {"Product", "Version", "movieWidth", "movieHeight"}) {
    if (!SameValue(root, theirs, key)) return std::string("header ") + key;
  }
  const CJsonNode* items = root->FindNode("items", false);
  const rapidjson::Value& list = theirs["items"];
  if (!items || items->m_lstNode.GetCount() != (int32_t)list.Size()) return "item count";
  POSITION pos = items->m_lstNode.GetHeadPosition();
  for (rapidjson::SizeType i = 0; i < list.Size(); i++) {
    const CJsonNode* item = items->m_lstNode.GetNext(pos);
    const rapidjson::Value& t = list[i];
    for (const char* key : {"id", "type", "name", "path", "start", "end", "speed", "volume", "text"}) {
      if (!SameValue(item, t, key)) return "item " + std::to_string(i) + " " + key;
    }
    const CJsonNode* posNode = item->FindNode("pos", false);
    if (!posNode) return "item " + std::to_string(i) + " pos";
    for (const char* key : {"x", "y", "scale", "angle"}) {
      if (!SameValue(posNode, t["pos"], key)) return "item " + std::to_string(i) + " pos." + key;
    }
    const CJsonNode* tags = item->FindNode("tags", false);
    if (!tags || tags->m_lstItem.GetCount() != (int32_t)t["tags"].Size()) return "item " + std::to_string(i) + " tags";
    for (rapidjson::SizeType k = 0; k < t["tags"].Size(); k++) {
      const char* v = tags->GetValue(std::to_string(k).c_str(), false);
      if (!v || std::string(v) != t["tags"][k].GetString()) return "item " + std::to_string(i) + " tag";
    }
  }
  return "";
}

int32_t ParseOurs(const std::string& text) {
  CRellJson doc;
  return doc.Parse(text.c_str(), (int32_t)text.size());
}

bool ParseRapid(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  return !d.HasParseError();
}

// Times of one parse (the tree built) and of freeing the tree, in seconds;
// false when the text does not parse.
bool TimedParse(const std::string& text, bool ours, double* parse, double* release) {
  bool ok;
  double t0 = NowSec(), t1, t2;
  if (ours) {
    CRellJson* doc = new CRellJson;
    ok = doc->Parse(text.c_str(), (int32_t)text.size()) == 0;
    t1 = NowSec();
    delete doc;
    t2 = NowSec();
  } else {
    rapidjson::Document* d = new rapidjson::Document;
    d->Parse(text.c_str(), text.size());
    ok = !d->HasParseError();
    t1 = NowSec();
    delete d;
    t2 = NowSec();
  }
  *parse = t1 - t0;
  *release = t2 - t1;
  return ok;
}

// One parse in a fresh child process; its time in seconds, or -1.
double ColdParse(const std::string& text, bool ours) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(fds[0]);
    double t0 = NowSec();
    bool ok = ours ? ParseOurs(text) == 0 : ParseRapid(text);
    double sec = ok ? NowSec() - t0 : -1;
    ssize_t n = write(fds[1], &sec, sizeof(sec));
    _exit(n == (ssize_t)sizeof(sec) ? 0 : 1);
  }
  close(fds[1]);
  double sec = -1;
  if (read(fds[0], &sec, sizeof(sec)) != (ssize_t)sizeof(sec)) sec = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return sec;
}

// A child process that parses the text with one reader whenever asked, so
// that each reader keeps its own heap from round to round and neither one
// inherits the other's leftovers. The first parse warms the heap.
class ParseWorker {
 public:
  ParseWorker(const std::string& text, bool ours) {
    int ask[2], answer[2];
    if (pipe(ask) != 0) return;
    if (pipe(answer) != 0) {
      close(ask[0]);
      close(ask[1]);
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      close(ask[1]);
      close(answer[0]);
      mallopt(M_TRIM_THRESHOLD, 1 << 30);
      mallopt(M_MMAP_THRESHOLD, 1 << 30);
      if (ours ? ParseOurs(text) != 0 : !ParseRapid(text)) _exit(1);
      char c;
      while (read(ask[0], &c, 1) == 1) {
        double sec[2];
        if (!TimedParse(text, ours, &sec[0], &sec[1])) sec[0] = sec[1] = -1;
        if (write(answer[1], sec, sizeof(sec)) != (ssize_t)sizeof(sec)) break;
      }
      _exit(0);
    }
    close(ask[0]);
    close(answer[1]);
    m_ask = ask[1];
    m_answer = answer[0];
  }
  ~ParseWorker() {
    if (m_ask >= 0) close(m_ask);
    if (m_answer >= 0) close(m_answer);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }
  // Seconds of one parse and of freeing its tree; false on failure.
  bool Parse(double* parse, double* release) {
    double sec[2];
    char c = 'p';
    if (m_pid <= 0 || write(m_ask, &c, 1) != 1) return false;
    if (read(m_answer, sec, sizeof(sec)) != (ssize_t)sizeof(sec) || sec[0] < 0) return false;
    *parse = sec[0];
    *release = sec[1];
    return true;
  }

 private:
  pid_t m_pid = -1;
  int m_ask = -1, m_answer = -1;
};

double MBps(size_t bytes, double seconds) { return bytes / 1e6 / seconds; }

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 9;
  if (rounds < 3) rounds = 3;
  const std::string text = MakeDocument(kItems);
  printf("document: %.2f MB (%d items), %d alternating rounds; figures are median (min-max)\n", text.size() / 1e6,
         kItems, rounds);

  // Same answers first.
  {
    CRellJson ours;
    rapidjson::Document theirs;
    if (ours.Parse(text.c_str(), (int32_t)text.size()) != 0 ||
        theirs.Parse(text.c_str(), text.size()).HasParseError()) {
      fprintf(stderr, "parse failed\n");
      return 1;
    }
    std::string diff = CompareTrees(ours, theirs);
    if (!diff.empty()) {
      fprintf(stderr, "the trees differ: %s\n", diff.c_str());
      return 1;
    }
    printf("answers: every value of the document reads the same through both trees\n");
  }

  // Cold: fresh processes, before this process's heap grows.
  std::vector<double> coldOurs, coldRapid, coldRatio;
  for (int r = 0; r < 3; r++) {
    double o = ColdParse(text, true), t = ColdParse(text, false);
    if (o <= 0 || t <= 0) {
      fprintf(stderr, "cold parse failed\n");
      return 1;
    }
    coldOurs.push_back(MBps(text.size(), o));
    coldRapid.push_back(MBps(text.size(), t));
    coldRatio.push_back(t / o);
  }

  // Warm: each reader in its own process, asked in turn.
  std::vector<double> parseOurs, parseRapid, parseRatio, bothOurs, bothRapid, bothRatio;
  {
    ParseWorker ours(text, true), rapid(text, false);
    for (int r = 0; r < rounds; r++) {
      double op = 0, of = 0, tp = 0, tf = 0;
      bool oursOk = ours.Parse(&op, &of), rapidOk = rapid.Parse(&tp, &tf);
      if (!oursOk || !rapidOk) {
        fprintf(stderr, "parse failed: CRellJson %s, RapidJSON %s\n", oursOk ? "ok" : "error",
                rapidOk ? "ok" : "error");
        return 1;
      }
      parseOurs.push_back(MBps(text.size(), op));
      parseRapid.push_back(MBps(text.size(), tp));
      parseRatio.push_back(tp / op);
      bothOurs.push_back(MBps(text.size(), op + of));
      bothRapid.push_back(MBps(text.size(), tp + tf));
      bothRatio.push_back((tp + tf) / (op + of));
    }
  }

  // Freed memory stays in this process between the write rounds.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);

  // Write: each writer serialises its own tree of the same document.
  CRellJson doc;
  doc.Parse(text.c_str(), (int32_t)text.size());
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  std::vector<char> out(text.size() * 2);
  int32_t ourLen = 0;
  size_t rapidLen = 0;
  std::vector<double> writeOurs, writeRapid, writeRatio;
  for (int r = 0; r < rounds + 1; r++) {
    double t0 = NowSec();
    ourLen = doc.Write(nullptr, out.data(), (int32_t)out.size());
    double t1 = NowSec();
    {
      rapidjson::StringBuffer sb;
      rapidjson::Writer<rapidjson::StringBuffer> w(sb);
      d.Accept(w);
      rapidLen = sb.GetSize();
    }
    double t2 = NowSec();
    if (ourLen <= 0) {
      fprintf(stderr, "write failed: %d\n", ourLen);
      return 1;
    }
    if (r == 0) continue;
    writeOurs.push_back((t1 - t0) * 1000);
    writeRapid.push_back((t2 - t1) * 1000);
    writeRatio.push_back((t2 - t1) / (t1 - t0));
  }

  printf("%-12s %-28s %-28s %s\n", "", "CRellJson", "RapidJSON", "ratio CRellJson/RapidJSON");
  printf("%-12s %-28s %-28s %s  (target >= 0.50)\n", "parse MB/s", Spread(parseOurs, "%.1f").c_str(),
         Spread(parseRapid, "%.1f").c_str(), Spread(parseRatio, "%.2f").c_str());
  printf("%-12s %-28s %-28s %s\n", "parse+free", Spread(bothOurs, "%.1f").c_str(), Spread(bothRapid, "%.1f").c_str(),
         Spread(bothRatio, "%.2f").c_str());
  printf("%-12s %-28s %-28s %s\n", "write ms", Spread(writeOurs, "%.1f").c_str(), Spread(writeRapid, "%.1f").c_str(),
         Spread(writeRatio, "%.2f").c_str());
  printf("%-12s %-28s %-28s %s\n", "cold parse", (Spread(coldOurs, "%.1f") + " MB/s").c_str(),
         (Spread(coldRapid, "%.1f") + " MB/s").c_str(), Spread(coldRatio, "%.2f").c_str());
  printf(
      "(parse: the tree built, MB of text per second; parse+free: built and freed again; ratios = RapidJSON time / "
      "CRellJson time for the same text; write ratio = RapidJSON time / CRellJson "
      "time for the same tree, whose texts are %.2f MB and %.2f MB; cold = one parse in a fresh process, 3 runs)\n",
      ourLen / 1e6, rapidLen / 1e6);
  const double parseRatioMedian = Median(parseRatio);
  printf("parse target %s\n", parseRatioMedian >= 0.5 ? "met" : "NOT met");
  return 0;
}
