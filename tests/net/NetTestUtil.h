// Shared setup of the network tests: an engine context with a short network
// time-out and the address cache, and network settings that trust the test CA
// and leave HTTP-DNS off unless a test points it at its own servers.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/BaseInst.h"
#include "net/NetSettings.h"
#include "net/TCPSocket.h"
#include "support/NetServer.h"

namespace velmo_test {

inline CNetSettings TestSettings() {
  CNetSettings s;
  snprintf(s.caFile, sizeof(s.caFile), "%s", TestCA::Get().caFile.c_str());
  // The test servers' handshakes on a loaded machine under the sanitizers
  // can pass the product's two seconds; the tests of that limit set it back.
  s.handshakeLimitMs = 20000;
  return s;
}

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetStartup();
    NetSetSettings(TestSettings());
    inst = CBaseInst::InitManagers(new CBaseInst());
    // The product's per-read wait: a shorter one fails TLS handshakes and
    // reads of a loaded machine under the sanitizers at random.
    inst->netTimeout = 5000;
  }
  void TearDown() override {
    delete inst;
    NetSetSettings(CNetSettings());
  }
  CBaseInst* inst = nullptr;
};

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits (up to a generous limit) until `done` holds; false when it never did.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = 20000) {
  int64_t end = NowMs() + limitMs;
  while (!done()) {
    if (NowMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A body of n bytes with a repeating, position-dependent pattern.
inline std::string Pattern(size_t n, unsigned seed = 1) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = (char)((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

}  // namespace velmo_test
