// Network settings read from the settings file, written back, and the
// digests that decide whether downloaded code is trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/RellJson.h"
#include "core/Result.h"
#include "net/NetSettings.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {
class NetSettingsTest : public ::testing::Test {
 protected:
  // Settings are process-wide, so resetting them to a default-constructed CNetSettings after each
  // test keeps one test's loaded values from reaching the next.
  void TearDown() override { NetSetSettings(CNetSettings()); }
  TempDir dir;
};
}  // namespace

TEST_F(NetSettingsTest, TheSettingsFileSwitchesTheServicesOn) {
  // The digests are 64 hex characters, the full length. pubPackageSha256 is left out of the file
  // to show that an absent key keeps its empty default.
  const std::string digest(64, 'a');
  const std::string path = dir.file("VelmoSetting.json");
  ASSERT_TRUE(WriteFileText(path,
                            "{\"user\":\"u1\",\"network\":{"
                            "\"statsHost\":\"stats.example\",\"statsPort\":8080,"
                            "\"packagePrefix\":\"https://packages.example/app/\","
                            "\"speechHost\":\"speech.example\",\"dnsSecondHost\":\"10.1.2.3\","
                            "\"partnerSuffixes\":[\".one.example\",\".two.example\"],"
                            "\"transferLimitMs\":60000,\"bodyCap\":1048576,"
                            "\"viewModuleSha256\":\"" +
                                digest + "\",\"viewPackageSha256\":\"" + digest + "\"}}"));
  // Before the file is read nothing is switched on.
  CNetSettings before = NetGetSettings();
  // Default-constructed settings leave every host empty, and an empty host is what keeps each
  // service off.
  EXPECT_STREQ(before.statsHost, "");
  EXPECT_STREQ(before.speechHost, "");
  EXPECT_STREQ(before.dnsSecondHost, "");

  ASSERT_EQ(NetLoadSettingsFile(path.c_str()), 0);
  CNetSettings s = NetGetSettings();
  EXPECT_STREQ(s.statsHost, "stats.example");
  EXPECT_EQ(s.statsPort, 8080);
  EXPECT_STREQ(s.packagePrefix, "https://packages.example/app/");
  EXPECT_STREQ(s.speechHost, "speech.example");
  EXPECT_STREQ(s.dnsSecondHost, "10.1.2.3");
  EXPECT_STREQ(s.partnerSuffixes[0], ".one.example");
  EXPECT_STREQ(s.partnerSuffixes[1], ".two.example");
  // Two suffixes fill the first two slots, and the slot after the last given suffix stays empty.
  EXPECT_STREQ(s.partnerSuffixes[2], "");
  EXPECT_EQ(s.transferLimitMs, 60000);
  EXPECT_EQ(s.bodyCap, 1048576);
  EXPECT_EQ(std::string(s.viewModuleSha256), digest);
  EXPECT_EQ(std::string(s.viewPackageSha256), digest);
  EXPECT_STREQ(s.pubPackageSha256, "");

  // Written back beside other settings, read again the same.
  CRellJson doc;
  // The same file is read into a JSON document so that the network object is written back beside
  // the "user" member, then saved under another name.
  ASSERT_EQ(doc.Load(path.c_str()), 0);
  NetWriteSettings(doc.GetRoot());
  const std::string again = dir.file("again.json");
  ASSERT_EQ(doc.Save(again.c_str()), 0);
  // The settings are reset before reading back, so every value checked below must come from
  // again.json.
  NetSetSettings(CNetSettings());
  ASSERT_EQ(NetLoadSettingsFile(again.c_str()), 0);
  CNetSettings t = NetGetSettings();
  EXPECT_STREQ(t.statsHost, "stats.example");
  EXPECT_EQ(t.statsPort, 8080);
  EXPECT_STREQ(t.partnerSuffixes[1], ".two.example");
  EXPECT_EQ(t.transferLimitMs, 60000);
  EXPECT_EQ(std::string(t.viewModuleSha256), digest);
  // caFile appeared in neither file, so it must still hold the default and nothing written by
  // NetWriteSettings.
  EXPECT_STREQ(t.caFile, CNetSettings().caFile);
}

TEST_F(NetSettingsTest, MissingOrBadValuesKeepTheDefaults) {
  // No file, no object, a file that does not parse: everything stays off.
  NetLoadSettingsFile(dir.file("missing.json").c_str());
  EXPECT_STREQ(NetGetSettings().statsHost, "");
  ASSERT_TRUE(WriteFileText(dir.file("plain.json"), "{\"user\":\"u1\"}"));
  EXPECT_EQ(NetLoadSettingsFile(dir.file("plain.json").c_str()), 0);
  EXPECT_STREQ(NetGetSettings().statsHost, "");
  ASSERT_TRUE(WriteFileText(dir.file("broken.json"), "{\"network\":{\"statsHost\":"));
  // A file that does not parse gives kErrFailed, while a valid file with no network object gives
  // 0.
  EXPECT_EQ(NetLoadSettingsFile(dir.file("broken.json").c_str()), qor::kErrFailed);
  EXPECT_STREQ(NetGetSettings().statsHost, "");

  // Values of the wrong form are ignored one by one.
  ASSERT_TRUE(WriteFileText(dir.file("bad.json"), "{\"network\":{\"statsHost\":\"" + std::string(100, 'h') +
                                                      "\",\"statsPort\":70000,\"speechPort\":\"x1\","
                                                      "\"transferLimitMs\":-5,\"viewModuleSha256\":\"abc\","
                                                      "\"speechHost\":\"ok.example\"}}"));
  // Each bad value is dropped on its own and the load still returns 0: a 100-character host, port
  // 70000 (above 65535), a port given as a string, a negative limit and a three-character digest.
  // The valid speechHost beside them is still taken.
  EXPECT_EQ(NetLoadSettingsFile(dir.file("bad.json").c_str()), 0);
  CNetSettings s = NetGetSettings();
  CNetSettings d;
  EXPECT_STREQ(s.statsHost, "");
  EXPECT_EQ(s.statsPort, d.statsPort);
  EXPECT_EQ(s.speechPort, d.speechPort);
  EXPECT_EQ(s.transferLimitMs, d.transferLimitMs);
  EXPECT_STREQ(s.viewModuleSha256, "");
  EXPECT_STREQ(s.speechHost, "ok.example");
}

TEST_F(NetSettingsTest, DigestsOfFiles) {
  ASSERT_TRUE(WriteFileText(dir.file("abc"), "abc"));
  ASSERT_TRUE(WriteFileText(dir.file("empty"), ""));
  // Room for 64 hex digits of the 32-byte digest plus the terminator.
  char hex[65];
  ASSERT_TRUE(NetSha256File(dir.file("abc").c_str(), hex));
  EXPECT_STREQ(hex, "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
  ASSERT_TRUE(NetSha256File(dir.file("empty").c_str(), hex));
  EXPECT_STREQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A file that cannot be opened gives false.
  EXPECT_FALSE(NetSha256File(dir.file("missing").c_str(), hex));
  // The comparison ignores letter case.
  EXPECT_TRUE(NetDigestMatches("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                               "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212"));
  // An empty expected digest never matches, and two equal 8-character strings do not match either,
  // so only full-length digests can match.
  EXPECT_FALSE(NetDigestMatches("", "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212"));
  EXPECT_FALSE(NetDigestMatches("ba7816bf", "ba7816bf"));
  EXPECT_FALSE(NetDigestMatches("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                                "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212"));
}
