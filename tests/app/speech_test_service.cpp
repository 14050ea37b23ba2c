// A stand-in for the cloud speech library with the same four entry points,
// for the speech-to-subtitle tests. It records what it was handed in the
// folder VELMO_TEST_ASR_DIR ("config.json", "task.json", "cancel.txt",
// "release.txt") and answers from a thread of its own, after
// VELMO_TEST_ASR_DELAY_MS, with the text of "result.json" in that folder.
// VELMO_TEST_ASR_MODE chooses a behaviour: "ok" (default), "init_fail"
// (initialize refuses), "fail" (the callback carries no text and status 7),
// "late" (a cancel is ignored: the callback still comes, while release
// waits for the thread).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "speech/SpeechService.h"

namespace {

std::mutex g_lock;
std::condition_variable g_wake;
std::vector<std::thread> g_threads;
bool g_cancelled = false;
int g_tasks = 0;

std::string Env(const char* name, const char* def) {
  const char* v = getenv(name);
  return v ? v : def;
}

void Append(const std::string& name, const std::string& text) {
  std::ofstream(Env("VELMO_TEST_ASR_DIR", "/tmp/") + name, std::ios::app) << text << "\n";
}

std::string ReadResult() {
  std::ifstream f(Env("VELMO_TEST_ASR_DIR", "/tmp/") + "result.json");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t initialize(const char* config, int32_t, int32_t) {
  Append("config.json", config ? config : "");
  if (Env("VELMO_TEST_ASR_MODE", "ok") == "init_fail") return 3;
  std::lock_guard<std::mutex> lock(g_lock);
  g_cancelled = false;
  return 0;
}

__attribute__((visibility("default"))) int32_t start_task(const char* task, char* taskId,
                                                          const qorSpeechCallback* callback) {
  Append("task.json", task ? task : "");
  if (!callback || !taskId) return -1;
  std::lock_guard<std::mutex> lock(g_lock);
  snprintf(taskId, kSpeechTaskIdSize, "task%012d", ++g_tasks);
  const qorSpeechCallback cb = *callback;
  const std::string mode = Env("VELMO_TEST_ASR_MODE", "ok");
  const int delay = atoi(Env("VELMO_TEST_ASR_DELAY_MS", "0").c_str());
  const std::string result = ReadResult();
  g_threads.emplace_back([cb, mode, delay, result]() {
    {
      std::unique_lock<std::mutex> wait(g_lock);
      g_wake.wait_for(wait, std::chrono::milliseconds(delay), [] { return g_cancelled; });
      if (g_cancelled && mode != "late") return;
    }
    if (mode == "fail")
      cb.function(cb.user, 7, nullptr);
    else
      cb.function(cb.user, 0, result.c_str());
  });
  return 0;
}

__attribute__((visibility("default"))) int32_t cancel_task(const char* taskId, int32_t) {
  Append("cancel.txt", taskId ? taskId : "");
  std::lock_guard<std::mutex> lock(g_lock);
  g_cancelled = true;
  g_wake.notify_all();
  return 0;
}

__attribute__((visibility("default"))) int32_t release(int32_t) {
  Append("release.txt", "release");
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    threads.swap(g_threads);
  }
  for (std::thread& t : threads) t.join();
  return 0;
}
}
