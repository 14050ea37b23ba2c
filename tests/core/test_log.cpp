/*
 * Captures log output and checks each line's layout: "@@@QORLOG", the level word, "T" with the
 * thread id as eight upper-case hex digits, the caller's name (ULIBFunc outside an object, the
 * object's own name inside a CBaseObject), "L", and a closing CR LF. The second test shows that
 * lines are capped at 1023 bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/BaseLog.h"
#include "core/BaseObject.h"
#include "support/LogCapture.h"

namespace {
using velmo_test::LogCapture;

class Named : public CBaseObject {
 public:
  // SetName supplies the name that QLOG calls in this object's methods print in place of ULIBFunc.
  Named() : CBaseObject(nullptr) { SetName("CNamedThing"); }
  void Say() { QLOG_WARN("value %d", 7); }
};
}  // namespace

TEST(LogLine, PrefixesForEachLevelAndName) {
  LogCapture capture;
  QLOG_INFO("plain %s", "text");
  QLOG_ERR("bad");
  Named n;
  n.Say();
  const std::vector<std::string> lines = LogCapture::Lines();
  ASSERT_EQ(lines.size(), 3u);
  char tid[16];
  snprintf(tid, sizeof(tid), "T%08X", LogThreadId());
  EXPECT_EQ(lines[0].rfind(std::string("@@@QORLOG Info ") + tid + " ULIBFunc L", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(std::string("@@@QORLOG Err ") + tid + " ULIBFunc L", 0), 0u) << lines[1];
  // After "Warn" come two spaces, while "Info" and "Err" are followed by one.
  EXPECT_EQ(lines[2].rfind(std::string("@@@QORLOG Warn  ") + tid + " CNamedThing L", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find(" value 7\r\n"), std::string::npos);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "\r\n");
}

TEST(LogLine, LongLineIsCutAt1023) {
  LogCapture capture;
  std::string big(2000, 'x');
  QLOG_INFO("%s", big.c_str());
  const std::vector<std::string> lines = LogCapture::Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 1023u);
  EXPECT_EQ(lines[0].back(), 'x');  // the closing CR LF is lost
}
