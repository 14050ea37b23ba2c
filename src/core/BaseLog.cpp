#include "core/BaseLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

int32_t g_qorLogLevel = 3;
qorLogHookFn g_qorLogHook = nullptr;

namespace {
// Tick of the first line that reached the debugger output; 0 = none yet.
std::atomic<int32_t> g_firstTick{0};
std::atomic<bool> g_firstSet{false};

int32_t TickMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t ms = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
  return (int32_t)(ms & 0x7FFFFFFF);
}
}  // namespace

uint32_t LogThreadId() { return (uint32_t)syscall(SYS_gettid); }

int32_t LogPrint(const char* line) {
  if (g_qorLogHook) {
    int32_t r = g_qorLogHook(line);
    if (r >= 0) return r;
  }
  int32_t now = TickMs();
  if (!g_firstSet.exchange(true)) g_firstTick.store(now);
  char buf[4096];
  snprintf(buf, sizeof(buf), "@@@QORLOG % 8d %s", now - g_firstTick.load(), line);
  // The debugger output of this platform is standard error, one write per line.
  size_t n = strlen(buf);
  if (n && buf[n - 1] != '\n') {
    if (n < sizeof(buf) - 1) {
      buf[n++] = '\n';
      buf[n] = 0;
    }
  }
  ssize_t w = write(2, buf, n);
  (void)w;
  return 0;
}

void LogWrite(int level, const char* format, ...) {
  if (g_qorLogLevel <= level - 1) return;
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);  // cuts at 1023 characters
  va_end(ap);
  LogPrint(line);
}
