// Log lines through the root view's log hook into the log overlay, beside
// fprintf of the same lines, measured in the same run.
//
// Each round: 8 threads each log 100,000 distinct lines with LogWrite while
// the overlay is hooked (the sink's own copy of every line goes to standard
// error, which is sent to /dev/null here), then the same 8 threads write the
// same lines with fprintf to a /dev/null stream. Figures are lines per
// second; the ratio is hooked / fprintf. Memory: the resident size after the
// first 1024 lines and after the whole run.
//
// Usage: bench_loghook [rounds]   (default 5)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "support/TempDir.h"
#include "view/ViewEvent.h"
#include "view/ViewLogText.h"

namespace {

const int kThreads = 8;
const int kLines = 100000;

long ResidentKb() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double RunHooked(int round) {
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, round] {
      for (int i = 0; i < kLines; ++i) QLOG_INFO("round %d thread %d line %d", round, t, i);
    });
  for (auto& th : threads) th.join();
  return (double)kThreads * kLines / Seconds(start);
}

double RunFprintf(FILE* out, int round) {
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([out, t, round] {
      for (int i = 0; i < kLines; ++i)
        fprintf(out, "@@@QORLOG Info T%08X %s L%d round %d thread %d line %d\r\n", LogThreadId(), LogName(), __LINE__,
                round, t, i);
    });
  for (auto& th : threads) th.join();
  fflush(out);
  return (double)kThreads * kLines / Seconds(start);
}

void Stats(const std::vector<double>& v, double* median, double* spread) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  *median = s[s.size() / 2];
  *spread = (s.back() - s.front()) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 5;
  // The lines the sink prints go nowhere; the report goes to standard output.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 2);
  FILE* out = fopen("/dev/null", "w");
  g_qorLogLevel = 3;
  // The view state's folders go to a scratch folder.
  velmo_test::TempDir tmp;
  const std::string program = tmp.path() + "prog/", home = tmp.path() + "home/";
  DirCreatePath(program.c_str());
  DirCreatePath(home.c_str());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + ".local/share").c_str(), 1);
  ModuleSetProgramDir(program.c_str());

  CViewEvent* root = new CViewEvent();
  for (int i = 0; i < 1024; ++i) QLOG_INFO("warm-up line %d", i);
  const long afterWarm = ResidentKb();
  // VELMO_BENCH_UNHOOKED=1 measures the core sink alone (no overlay).
  if (getenv("VELMO_BENCH_UNHOOKED")) ViewLogHookSetTarget(nullptr);
  std::vector<double> hooked, plain, ratio;
  for (int r = 0; r < rounds; ++r) {
    hooked.push_back(RunHooked(r));
    plain.push_back(RunFprintf(out, r));
    ratio.push_back(hooked.back() / plain.back());
  }
  const long afterRun = ResidentKb();
  CViewLogText* log = dynamic_cast<CViewLogText*>(root->logView);
  const int kept = log ? log->GetLineCount() : -1;
  delete root;
  fclose(out);
  ModuleSetProgramDir(nullptr);

  double m, s;
  printf("bench_loghook: %d threads x %d lines, %d rounds\n", kThreads, kLines, rounds);
  Stats(hooked, &m, &s);
  printf("  LogWrite hooked into the overlay: %.0f lines/s (+/- %.0f)\n", m, s);
  Stats(plain, &m, &s);
  printf("  fprintf to /dev/null:             %.0f lines/s (+/- %.0f)\n", m, s);
  Stats(ratio, &m, &s);
  printf("  ratio hooked / fprintf:           %.2f (+/- %.2f)\n", m, s);
  printf("  resident after 1024 lines: %ld kB, after the run: %ld kB; lines kept: %d\n", afterWarm, afterRun, kept);
  return 0;
}
