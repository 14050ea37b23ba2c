#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {
const char kSalt[] = "3B9F06A2C48E17D5F0A63C29B81E4D70";

// md5sum of text + salt, with each byte's two digits swapped (low nibble
// first), as the program prints its names.
std::string Oracle(const std::string& text) {
  velmo_test::TempDir dir;
  std::string file = dir.file("msg");
  EXPECT_TRUE(velmo_test::WriteFileText(file, text + kSalt));
  std::string out;
  EXPECT_EQ(velmo_test::RunProgram({"md5sum", file}, &out), 0);
  std::string hex = out.substr(0, 32);
  for (size_t i = 0; i < hex.size(); i += 2) std::swap(hex[i], hex[i + 1]);
  return hex;
}
}  // namespace

TEST(Md5Hash, MatchesMd5sumWithSwappedNibbles) {
  std::vector<std::string> texts = {
      "",
      "abc",
      "D:/media/clip \"one\".mp4",
      "\xe4\xbd\xa0\xe5\xa5\xbd",
      std::string(23, 'a'),    // text + salt = 55 bytes: the length fits the first block
      std::string(24, 'b'),    // 56 bytes: padding needs a second block
      std::string(32, 'c'),    // 64 bytes: exactly one block
      std::string(983, 'd'),   // the longest text a 256-word buffer could hold
      std::string(984, 'e'),   // one more
      std::string(4000, 'f'),  // a long path list
  };
  std::string mixed;
  for (int i = 0; i < 4000; i++) mixed += (char)('!' + (i * 31) % 90);
  texts.push_back(mixed);
  for (const std::string& t : texts) {
    CMd5Hash h;
    std::string got = h.Digest(t.c_str());
    EXPECT_EQ(got.size(), 32u);
    EXPECT_EQ(got, Oracle(t)) << "length " << t.size();
  }
}

TEST(Md5Hash, DigestsAreStableAndSensitive) {
  CMd5Hash a, b;
  std::string one = a.Digest("local/draft/2024-01-01_10_00_00");
  EXPECT_EQ(one, b.Digest("local/draft/2024-01-01_10_00_00"));
  EXPECT_NE(one, a.Digest("local/draft/2024-01-01_10_00_01"));
  // The same object gives the same digest again.
  EXPECT_EQ(one, a.Digest("local/draft/2024-01-01_10_00_00"));
  EXPECT_EQ(std::string(a.Digest(nullptr)), std::string(b.Digest("")));
  // Digits are lower-case hexadecimal.
  EXPECT_EQ(one.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Md5Hash, DigestTimeIsTheDigestOfTheClock) {
  // The id is the digest of "% 8d" of (seconds + tick); it must equal the
  // digest of one of the stamps seen around the call.
  uint32_t before = (uint32_t)((uint64_t)time(nullptr) + (uint64_t)TimeGetTick());
  CMd5Hash h;
  std::string id = h.DigestTime();
  uint32_t after = (uint32_t)((uint64_t)time(nullptr) + (uint64_t)TimeGetTick());
  ASSERT_LE(after - before, 100000u);
  bool found = false;
  for (uint32_t s = before; !found && s != after + 1; s++) {
    char text[32];
    snprintf(text, sizeof(text), "% 8d", (int32_t)s);
    CMd5Hash ref;
    found = id == ref.Digest(text);
  }
  EXPECT_TRUE(found) << id;
}
