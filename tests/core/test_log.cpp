#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/BaseLog.h"
#include "core/BaseObject.h"

namespace {
std::vector<std::string> g_lines;
int32_t CaptureHook(const char* line) {
  g_lines.push_back(line);
  return 0;
}

class Named : public CBaseObject {
 public:
  Named() : CBaseObject(nullptr) { SetName("CNamedThing"); }
  void Say() { QLOG_WARN("value %d", 7); }
};

struct HookGuard {
  HookGuard() {
    g_lines.clear();
    g_qorLogHook = CaptureHook;
  }
  ~HookGuard() { g_qorLogHook = nullptr; }
};
}  // namespace

TEST(LogLine, PrefixesForEachLevelAndName) {
  HookGuard guard;
  QLOG_INFO("plain %s", "text");
  QLOG_ERR("bad");
  Named n;
  n.Say();
  ASSERT_EQ(g_lines.size(), 3u);
  char tid[16];
  snprintf(tid, sizeof(tid), "T%08X", LogThreadId());
  EXPECT_EQ(g_lines[0].rfind(std::string("@@@QORLOG Info ") + tid + " ULIBFunc L", 0), 0u) << g_lines[0];
  EXPECT_EQ(g_lines[1].rfind(std::string("@@@QORLOG Err ") + tid + " ULIBFunc L", 0), 0u) << g_lines[1];
  EXPECT_EQ(g_lines[2].rfind(std::string("@@@QORLOG Warn  ") + tid + " CNamedThing L", 0), 0u) << g_lines[2];
  EXPECT_NE(g_lines[2].find(" value 7\r\n"), std::string::npos);
  EXPECT_EQ(g_lines[0].substr(g_lines[0].size() - 2), "\r\n");
}

TEST(LogLine, LongLineIsCutAt1023) {
  HookGuard guard;
  std::string big(2000, 'x');
  QLOG_INFO("%s", big.c_str());
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0].size(), 1023u);
  EXPECT_EQ(g_lines[0].back(), 'x');  // the closing CR LF is lost
}
