// Collects the program's log lines (through g_qorLogHook) while alive. The
// lines are kept process-wide, so the static readers work from any thread.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "core/BaseLog.h"

namespace velmo_test {

class LogCapture {
 public:
  // With `passOn` every line is also declined, so it still reaches standard
  // error; otherwise the capture swallows it.
  explicit LogCapture(bool passOn = false) {
    Clear();
    g_qorLogHook = passOn ? HookPassOn : Hook;
  }
  ~LogCapture() { g_qorLogHook = nullptr; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A copy of the lines captured so far.
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(Mu());
    return Store();
  }
  // The captured lines holding `text`.
  static std::vector<std::string> Matching(const std::string& text) {
    std::vector<std::string> out;
    for (std::string& l : Lines())
      if (l.find(text) != std::string::npos) out.push_back(std::move(l));
    return out;
  }
  static int Count(const std::string& text) { return (int)Matching(text).size(); }
  static bool Has(const std::string& text) { return Count(text) > 0; }
  static void Clear() {
    std::lock_guard<std::mutex> lock(Mu());
    Store().clear();
  }

 private:
  static std::vector<std::string>& Store() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static int32_t Hook(const char* line) {
    std::lock_guard<std::mutex> lock(Mu());
    Store().push_back(line);
    return 0;
  }
  static int32_t HookPassOn(const char* line) {
    Hook(line);
    return -1;
  }
};

}  // namespace velmo_test
