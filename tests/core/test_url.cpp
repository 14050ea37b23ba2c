/*
 * Tests the media-kind, file-size, URL-encoding, URL-splitting and string-copy helpers through
 * their return values and output buffers. Most tests run a table of cases and compare every
 * output, then check too small buffers, null pointers and bad ports. After a refusal the tests
 * expect the written buffers to read as empty strings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/MediaUrl.h"
#include "support/TempDir.h"
#include "core/Result.h"

// Case does not matter (".MP4", ".RMVB", ".Flac"), and only a dot in the last name counts:
// "C:/my.dir/file" gives 0, as does the unknown ".mpeg4".
TEST(MediaKind, ByExtension) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t track;
  } cases[] = {
      {"C:/a/Clip.MP4", 1, 1},
      {"x.flv", 1, 1},
      {"x.wmv", 1, 1},
      {"x.RMVB", 1, 1},
      {"x.avi", 1, 1},
      {"x.mkv", 1, 1},
      {"x.rm", 1, 1},
      {"a.jpeg", 3, 1},
      {"a.JPG", 3, 1},
      {"a.png", 3, 1},
      {"a.gif", 3, 1},
      {"s.mp3", 2, 2},
      {"s.aac", 2, 2},
      {"s.mpa", 2, 2},
      {"s.m4a", 2, 2},
      {"s.ra", 2, 2},
      {"s.wma", 2, 2},
      {"s.wav", 2, 2},
      {"song.Flac", 2, 2},
      {"s.ogg", 2, 2},
      {"t.srt", 4, 4},
      {"a.lrc", 4, 4},
      {"t.ass", 4, 4},
      {"t.sub", 4, 4},
      {"photo.webp", 1, 1},
      {"movie.mpeg4", 0, 0},
      {"noextension", 0, 0},
      {"C:/my.dir/file", 0, 0},
      {"/home/u/v.d/a.mov", 1, 1},
      {"", 0, 0},
  };
  // The name goes into each failure message so the failing row can be found.
  for (const Case& c : cases) {
    EXPECT_EQ(MediaTypeFromExt(c.name), c.type) << c.name;
    EXPECT_EQ(MediaTrackTypeFromExt(c.name), c.track) << c.name;
  }
  EXPECT_EQ(MediaTypeFromExt(nullptr), 0);
  EXPECT_EQ(MediaTrackTypeFromExt(nullptr), 0);
}

TEST(MediaKind, FileSize) {
  velmo_test::TempDir dir;
  // The name holds bytes outside ASCII, so the size lookup must take such paths.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("f \xe4\xbd\xa0.bin"), std::string(12345, 'x')));
  EXPECT_EQ(FileGetSize(dir.file("f \xe4\xbd\xa0.bin").c_str()), 12345);
  // A missing file and a null path both give 0, the same as an empty file would.
  EXPECT_EQ(FileGetSize(dir.file("missing").c_str()), 0);
  EXPECT_EQ(FileGetSize(nullptr), 0);
}

TEST(Url, Encode) {
  struct Case {
    const char* text;
    const char* plain;      // UrlEncode
    const char* component;  // UrlEncodeComponent
  } cases[] = {
      {"http://h/a b?x=1&y", "http://h/a b?x=1&y", "http%3A%2F%2Fh%2Fa%20b%3Fx%3D1%26y"},
      {"\xe4\xbd\xa0", "%E4%BD%A0", "%E4%BD%A0"},
      {"cat&page=99#frag", "cat&page=99#frag", "cat%26page%3D99%23frag"},
      {"a+b/c", "a+b/c", "a%2Bb%2Fc"},
      {"Az09-._~", "Az09-._~", "Az09-._~"},
      {"", "", ""},
  };
  // UrlEncode keeps delimiters and spaces and escapes only bytes above ASCII as uppercase %XX.
  // UrlEncodeComponent also escapes the delimiters and the space, leaving only letters, digits and
  // "-._~". Both return the encoded length without the terminator.
  for (const Case& c : cases) {
    char buf[128];
    EXPECT_EQ(UrlEncode(c.text, buf, sizeof(buf)), (int32_t)strlen(c.plain)) << c.text;
    EXPECT_STREQ(buf, c.plain);
    EXPECT_EQ(UrlEncodeComponent(c.text, buf, sizeof(buf)), (int32_t)strlen(c.component)) << c.text;
    EXPECT_STREQ(buf, c.component);
  }
  // The text and its terminator must fit; nothing is written past the size.
  char buf[8];
  memset(buf, 'z', sizeof(buf));
  // With size 8, seven characters plus the terminator fit, while eight return -1 and leave buf
  // empty.
  EXPECT_EQ(UrlEncode("abcdefg", buf, 8), 7);
  EXPECT_EQ(UrlEncode("abcdefgh", buf, 8), -1);
  EXPECT_STREQ(buf, "");
  char guard[16];
  memset(guard, 'z', sizeof(guard));
  // One high byte becomes three characters: "abcd%E4" needs 8 bytes, so size 7 refuses and
  // guard[7] stays 'z'. "abc%E4" needs 7 and fits.
  EXPECT_EQ(UrlEncode("abcd\xe4", guard, 7), -1);
  EXPECT_EQ(guard[7], 'z');
  EXPECT_EQ(UrlEncode("abc\xe4", guard, 7), 6);
  // "a%20b" needs 6 bytes, more than 4.
  EXPECT_EQ(UrlEncodeComponent("a b", guard, 4), -1);
  EXPECT_EQ(UrlEncode(nullptr, buf, 8), -1);
  EXPECT_EQ(UrlEncode("a", nullptr, 8), -1);
  EXPECT_EQ(UrlEncodeComponent("a", buf, 0), -1);
}

TEST(Url, Split) {
  struct Case {
    const char* url;
    const char* host;
    int32_t port;
    const char* path;
    const char* domain;
  } cases[] = {
      {"https://h/a/b?x=1", "h", 443, "a/b?x=1", ""},
      {"http://h:8080/p?domain=d&x=1", "h", 8080, "p?x=1", "d"},
      {"http://h/p?y=2&domain=d&x=1", "h", 80, "p?y=2&x=1", "d"},
      {"http://h/p?y=2&domain=d", "h", 80, "p?y=2", "d"},
      {"http://h/p?domain=d", "h", 80, "p", "d"},
      {"http://h", "h", 80, "", ""},
      {"http://h/", "h", 80, "", ""},
      {"rtmp://live.host:1935/app/key", "live.host", 1935, "app/key", ""},
      {"host.only/x", "host.only", 80, "x", ""},
      {"https://h:0/", "h", 0, "", ""},
  };
  // The port falls back to 443 for https and to 80 otherwise, including without a scheme. The path
  // loses its leading slash. A "domain" query parameter moves to domain with its "&", and the "?"
  // goes when nothing is left.
  for (const Case& c : cases) {
    char host[64], path[64], domain[64];
    int32_t port = -1;
    ASSERT_EQ(UrlSplit(c.url, host, sizeof(host), path, sizeof(path), &port, domain, sizeof(domain)), 0) << c.url;
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
    EXPECT_STREQ(domain, c.domain) << c.url;
  }
  // Without a domain buffer the parameter still leaves the path.
  char host[64], path[64];
  int32_t port = 0;
  // Six arguments: the domain buffer and its size may be left out.
  ASSERT_EQ(UrlSplit("http://h/p?domain=d&x=1", host, sizeof(host), path, sizeof(path), &port), 0);
  EXPECT_STREQ(path, "p?x=1");
}

TEST(Url, SplitRefusesWhatDoesNotFit) {
  struct Case {
    const char* url;
    int32_t hostSize, pathSize, domainSize;
  } cases[] = {
      {"http://averylonghostname/p", 8, 64, 64},         // host
      {"http://h/averylongpathtext", 64, 8, 64},         // path
      {"http://h/p?domain=averylongdomain", 64, 64, 8},  // domain
      {"http://h/p?y=2&domain=d&x=123456", 64, 12, 64},  // path with the rest of the query
      {"http://h:80a/p", 64, 64, 64},                    // port not a number
      {"http://h:99999/p", 64, 64, 64},                  // port out of range
      {"http://h:/p", 64, 64, 64},                       // no port digits
  };
  // Every case returns kErrArg and leaves host, path and domain empty. For example, the remaining
  // "p?y=2&x=123456" is 14 characters, too long for 12 bytes.
  for (const Case& c : cases) {
    char host[64], path[64], domain[64];
    int32_t port = -1;
    EXPECT_EQ(UrlSplit(c.url, host, c.hostSize, path, c.pathSize, &port, domain, c.domainSize), qor::kErrArg) << c.url;
    EXPECT_STREQ(host, "") << c.url;
    EXPECT_STREQ(path, "") << c.url;
    EXPECT_STREQ(domain, "") << c.url;
  }
  char host[8], path[8];
  int32_t port;
  EXPECT_EQ(UrlSplit(nullptr, host, 8, path, 8, &port), qor::kErrArg);
  EXPECT_EQ(UrlSplit("http://h/", host, 8, path, 8, nullptr), qor::kErrArg);
  EXPECT_EQ(UrlSplit("http://h/", nullptr, 8, path, 8, &port), qor::kErrArg);
  // Exactly capacity - 1 characters fit.
  EXPECT_EQ(UrlSplit("http://1234567/1234567", host, 8, path, 8, &port), 0);
  EXPECT_STREQ(host, "1234567");
  EXPECT_STREQ(path, "1234567");
}

TEST(Url, StringCopy) {
  char buf[6];
  // Six bytes hold "hello" and its terminator. "hello!" is refused and leaves buf empty.
  EXPECT_EQ(StringCopy("hello", buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(StringCopy("hello!", buf, sizeof(buf)), qor::kErrArg);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(StringCopy(nullptr, buf, sizeof(buf)), qor::kErrArg);
  EXPECT_EQ(StringCopy("x", nullptr, 4), qor::kErrArg);
}
