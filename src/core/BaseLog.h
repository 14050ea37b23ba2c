// The program's single log line format and its process-wide sink.
//
// Every logging site formats the whole line itself:
//   "@@@QORLOG Info T%08X %s L%d <message>\r\n"   (information)
//   "@@@QORLOG Warn  T%08X %s L%d <message>\r\n"  (warning, two blanks)
//   "@@@QORLOG Err T%08X %s L%d <message>\r\n"    (error)
// with the calling thread id, a name and the source line. The QLOG_* macros
// below build that literal at compile time and pick the name with LogName():
// inside a CBaseObject member it resolves to the object's name, elsewhere to
// the free function below ("ULIBFunc"); a class outside CBaseObject declares
// its own `static const char* LogName()` returning its class name.
#pragma once
#include <cstdint>

// Process-wide level (3: errors, warnings and information are all written).
extern int32_t g_qorLogLevel;

// Optional process-wide hook. A result >= 0 means the line was delivered and
// goes nowhere else; a negative result declines it.
typedef int32_t (*qorLogHookFn)(const char* line);
extern qorLogHookFn g_qorLogHook;

// Delivers one finished line: to the hook, else to the debugger output
// (standard error on this platform) as "@@@QORLOG % 8d %s".
int32_t LogPrint(const char* line);

// Formats a whole line (format holds the complete prefix) into a 1024-byte
// buffer, cut at 1023 characters, and hands it to LogPrint. `level` is
// 1 error, 2 warning, 3 information; nothing happens when g_qorLogLevel is
// not above level-1.
void LogWrite(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Id of the calling thread as printed in log lines.
uint32_t LogThreadId();

// Name used by logging sites in free functions.
inline const char* LogName() { return "ULIBFunc"; }

#define QLOG_ERR(fmt, ...) \
  LogWrite(1, "@@@QORLOG Err T%08X %s L%d " fmt "\r\n", LogThreadId(), LogName(), __LINE__, ##__VA_ARGS__)
#define QLOG_WARN(fmt, ...) \
  LogWrite(2, "@@@QORLOG Warn  T%08X %s L%d " fmt "\r\n", LogThreadId(), LogName(), __LINE__, ##__VA_ARGS__)
#define QLOG_INFO(fmt, ...) \
  LogWrite(3, "@@@QORLOG Info T%08X %s L%d " fmt "\r\n", LogThreadId(), LogName(), __LINE__, ##__VA_ARGS__)
