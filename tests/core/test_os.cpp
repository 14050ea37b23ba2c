/*
 * Tests the OS layer's text, time, file, module, system, thread and clipboard helpers against
 * outside references such as iconv, the monotonic clock, /proc, getpriority and sysconf. Many
 * cases pass null, buffers that are too small or paths that are too long, to pin down the error
 * answers (kErrArg, -1, 0, false). Tests that change process-wide state, such as the working
 * folder, the library fallback folder or the window system, restore it before they end.
 */
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <iconv.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "support/TestProcess.h"
#include "CoreTestUtil.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "core/Result.h"

using velmo_test::LogCapture;
using velmo_test::ReadFileText;
using velmo_test::TempDir;
using velmo_test::WriteFileText;

namespace {

// Milliseconds from CLOCK_MONOTONIC, the reference against which TimeGetTick and the sleeps are
// measured.
int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

using velmo_core_test::ProgramDir;

// UTF-8 -> UTF-16LE through the C library's iconv, the outside reference.
std::u16string IconvToUtf16(const std::string& in) {
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  // A UTF-8 byte never yields more than two bytes of UTF-16, so four bytes per input byte plus 8
  // always leaves room.
  std::vector<char> out(in.size() * 4 + 8);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // The unit count is the number of bytes iconv wrote divided by two.
  return std::u16string(reinterpret_cast<const char16_t*>(out.data()), (out.size() - dstLeft) / 2);
}

}  // namespace

// TextGetLine returns the bytes consumed up to and including one line break: CR LF counts as 2, a
// lone CR or LF as 1, so "ab\n\ncd" gives 3. It copies the line only when capacity exceeds that
// count: "ab\r\n" consumes 4, so capacity 4 leaves the buffer untouched and 5 copies "ab".
TEST(OsText, GetLine) {
  struct Case {
    const char* text;
    int32_t length;
    int32_t capacity;
    int32_t result;
    const char* line;  // null: buffer untouched
  } cases[] = {
      {"ab\r\ncd", 6, 16, 4, "ab"}, {"ab\r\ncd", 6, 4, 4, nullptr},  // does not fit: untouched
      {"ab\r\ncd", 6, 5, 4, "ab"},  {"ab\ncd", 5, 16, 3, "ab"},     {"ab\rcd", 5, 16, 3, "ab"},
      {"ab\n\ncd", 6, 16, 3, "ab"}, {"abc", 3, 16, 3, "abc"},  // no break: to the end
      {"ab\r\ncd", 2, 16, 2, "ab"},                            // scan limited to length
      {"\r\n", 2, 16, 2, ""},       {"ab\r", 3, 16, 3, "ab"},       {"", 0, 16, 0, ""},
  };
  for (const Case& c : cases) {
    char buf[16];
    // Prefilling with '#' makes an untouched buffer detectable.
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(TextGetLine(c.text, c.length, buf, c.capacity), c.result) << c.text;
    if (c.line)
      EXPECT_STREQ(buf, c.line) << c.text;
    else
      EXPECT_EQ(std::string(buf, 16), std::string(16, '#'));
  }
  // A null text reads as nothing and consumes 0.
  EXPECT_EQ(TextGetLine(nullptr, 5, nullptr, 0), 0);
}

// Case changes act in place on ASCII letters only and return the length. The prefix compare gives
// 0 when the shorter text is a case-blind prefix of the longer, in either order (the empty text
// counts), and 1 otherwise, including a null on either side.
TEST(OsText, CaseAndPrefixCompare) {
  char t[] = "Hello, World 9 \xC3\x89";
  EXPECT_EQ(TextToLower(t), (int32_t)strlen(t));
  EXPECT_STREQ(t, "hello, world 9 \xC3\x89");  // bytes above ASCII are kept
  EXPECT_EQ(TextToUpper(t), (int32_t)strlen(t));
  EXPECT_STREQ(t, "HELLO, WORLD 9 \xC3\x89");
  EXPECT_EQ(TextToLower(nullptr), 0);

  struct Case {
    const char* a;
    const char* b;
    int32_t result;
  } cases[] = {{"abc", "ABCD", 0}, {"ABCD", "abc", 0}, {"abc", "abd", 1},
               {"", "xyz", 0},     {"a[c", "A{C", 1},  // '[' and '{' differ outside the letters
               {nullptr, "a", 1},  {"a", nullptr, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(TextComparePrefixNoCase(c.a, c.b), c.result) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
}

// Each sample goes to UTF-16 and is checked against iconv, then comes back with a length of -1 (up
// to the terminator) and with the explicit unit count n; both must give the original bytes.
TEST(OsText, Utf8Utf16ConversionMatchesIconv) {
  const std::string samples[] = {"plain ascii", "caf\xC3\xA9 na\xC3\xAFve", "\xE4\xB8\xAD\xE6\x96\x87 \xE2\x82\xAC",
                                 "emoji \xF0\x9F\x8E\xAC end", ""};
  for (const std::string& s : samples) {
    char16_t wide[64];
    int32_t n = TextUtf8ToUtf16(s.c_str(), wide, 64);
    EXPECT_EQ(std::u16string(wide, n > 0 ? n : 0), IconvToUtf16(s)) << s;
    char back[128];
    EXPECT_EQ(TextUtf16ToUtf8(wide, -1, back, sizeof(back)), (int32_t)s.size());
    EXPECT_EQ(std::string(back), s);
    EXPECT_EQ(TextUtf16ToUtf8(wide, n, back, sizeof(back)), (int32_t)s.size());
  }
  // Malformed input becomes U+FFFD per bad byte.
  char16_t wide[16];
  // "a", 0xFF, "b" and a cut-off 0xC3 give four units, one U+FFFD for each bad byte.
  EXPECT_EQ(TextUtf8ToUtf16("a\xFF"
                            "b\xC3",
                            wide, 16),
            4);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"a\uFFFDb\uFFFD"));
  // The overlong three-byte form gives three replacement units, one per byte.
  EXPECT_EQ(TextUtf8ToUtf16("\xE0\x80\x80", wide, 16), 3);  // overlong: not a NUL
  // Unpaired surrogates become U+FFFD.
  const char16_t lone[] = {0xD800, u'x', 0xDC00, 0};
  char out[32];
  // Each lone surrogate becomes the three bytes EF BF BD, so 3 + 1 + 3 = 7.
  EXPECT_EQ(TextUtf16ToUtf8(lone, -1, out, sizeof(out)), 7);
  EXPECT_STREQ(out, "\xEF\xBF\xBDx\xEF\xBF\xBD");
  // A surrogate pair cut by the unit count is not joined.
  const char16_t pair[] = {0xD83C, 0xDFAC, 0};
  // With one unit allowed, the high surrogate stands alone and becomes a single three-byte
  // replacement.
  EXPECT_EQ(TextUtf16ToUtf8(pair, 1, out, sizeof(out)), 3);
  // Output that does not fit is refused, leaving an empty text.
  EXPECT_EQ(TextUtf8ToUtf16("abcd", wide, 4), -1);
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(TextUtf8ToUtf16("abc", wide, 4), 3);
  EXPECT_EQ(TextUtf8ToUtf16("\xF0\x9F\x8E\xAC", wide, 2), -1);  // pair needs 2 units + terminator
  // The euro sign takes 3 bytes plus the terminator, so capacity 3 fails with an empty result and
  // 4 succeeds.
  EXPECT_EQ(TextUtf16ToUtf8(u"\u20AC", -1, out, 3), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(TextUtf16ToUtf8(u"\u20AC", -1, out, 4), 3);
  EXPECT_EQ(TextUtf8ToUtf16(nullptr, wide, 4), -1);
  EXPECT_EQ(TextUtf16ToUtf8(nullptr, -1, out, 4), -1);
}

// TimeGetTick is the monotonic milliseconds masked to 31 bits, so it is never negative and matches
// the reference within 5 ms.
TEST(OsTime, TickAndSleep) {
  int32_t t0 = TimeGetTick();
  int64_t ref = MonotonicMs() & 0x7FFFFFFF;
  EXPECT_GE(t0, 0);
  EXPECT_LE(std::abs((int64_t)t0 - ref), 5);
  int64_t a = MonotonicMs();
  // A sleep of 10000 us lasts at least 10 ms; zero and negative values return at once.
  TimeSleepUs(10000);
  EXPECT_GE(MonotonicMs() - a, 10);
  a = MonotonicMs();
  TimeSleepUs(999);  // only yields
  TimeSleepUs(0);
  TimeSleepUs(-5);
  EXPECT_LT(MonotonicMs() - a, 500);
  EXPECT_GE(TimeGetTick(), t0);
}

// DirCreatePath creates every missing folder. It reports false when it created them and true when
// the path already existed. It accepts '/' or '\' and an optional trailing separator. It also
// gives false for a name without a separator (creating nothing), for null and for paths of 2100 or
// more bytes.
TEST(OsFiles, CreatePathExistsDelete) {
  TempDir tmp;
  std::string deep = tmp.file("a/b/c");
  EXPECT_FALSE(DirCreatePath(deep.c_str()));  // created, reported as new
  EXPECT_TRUE(FileExists(deep.c_str()));
  EXPECT_TRUE(DirCreatePath(deep.c_str()));  // already there
  std::string withSlash = tmp.file("x/y/");
  EXPECT_FALSE(DirCreatePath(withSlash.c_str()));
  EXPECT_TRUE(FileExists(tmp.file("x/y").c_str()));
  std::string back = tmp.path() + "p\\q\\r";
  EXPECT_FALSE(DirCreatePath(back.c_str()));
  EXPECT_TRUE(FileExists(tmp.file("p/q/r").c_str()));
  EXPECT_FALSE(DirCreatePath("noslash"));
  EXPECT_FALSE(FileExists("noslash"));
  EXPECT_FALSE(DirCreatePath(nullptr));
  std::string tooLong = tmp.path() + std::string(2100, 'z');
  EXPECT_FALSE(DirCreatePath(tooLong.c_str()));

  std::string f = tmp.file("a/file.txt");
  ASSERT_TRUE(WriteFileText(f, "12345"));
  EXPECT_TRUE(FileExists(f.c_str()));
  EXPECT_EQ(FileGetSizeAppRel(f.c_str()), 5);
  // FileDelete answers 0 whether or not the file was still there.
  EXPECT_EQ(FileDelete(f.c_str()), 0);
  EXPECT_FALSE(FileExists(f.c_str()));
  EXPECT_EQ(FileDelete(f.c_str()), 0);  // already gone
  EXPECT_FALSE(FileExists(nullptr));
  EXPECT_FALSE(FileExists(""));
}

// For a relative name, FileGetSizeAppRel opens it in the working folder first and otherwise in the
// program folder. An absolute name gets no fallback. Missing files, null and folders all give 0.
TEST(OsFiles, SizeOfRelativePathFallsBackToProgramFolder) {
  std::string name = "qor_os_size_probe.bin";
  std::string inProgramDir = ProgramDir() + name;
  ASSERT_TRUE(WriteFileText(inProgramDir, std::string(1234, 'x')));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  TempDir tmp;
  // The original working folder is saved above and restored before the probe file is removed.
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);  // the name does not open here
  EXPECT_EQ(FileGetSizeAppRel(name.c_str()), 1234);
  ASSERT_TRUE(WriteFileText(tmp.file(name), "ab"));  // opens here first
  EXPECT_EQ(FileGetSizeAppRel(name.c_str()), 2);
  EXPECT_EQ(FileGetSizeAppRel(("/" + name).c_str()), 0);  // absolute: no fallback
  ASSERT_EQ(chdir(cwd), 0);
  unlink(inProgramDir.c_str());
  EXPECT_EQ(FileGetSizeAppRel(name.c_str()), 0);
  EXPECT_EQ(FileGetSizeAppRel(nullptr), 0);
  EXPECT_EQ(FileGetSizeAppRel(tmp.path().c_str()), 0);  // a folder is not a file
}

// DirDeleteTree removes the whole tree, hidden files included, and removes each link inside it as
// a link, so the folders and files the links point to survive.
TEST(OsFiles, DeleteTreeRemovesContentButNeverFollowsLinks) {
  TempDir tmp;
  std::string outside = tmp.file("outside/");
  ASSERT_FALSE(DirCreatePath((outside + "keep").c_str()));
  ASSERT_TRUE(WriteFileText(outside + "keep/precious.txt", "keep me"));
  ASSERT_TRUE(WriteFileText(outside + "lone.txt", "keep me too"));

  std::string tree = tmp.file("tree");
  DirCreatePath((tree + "/sub/deeper").c_str());
  ASSERT_TRUE(WriteFileText(tree + "/top.txt", "1"));
  ASSERT_TRUE(WriteFileText(tree + "/sub/mid.txt", "2"));
  ASSERT_TRUE(WriteFileText(tree + "/sub/deeper/low.txt", "3"));
  ASSERT_TRUE(WriteFileText(tree + "/.hidden", "4"));
  ASSERT_EQ(symlink((outside + "keep").c_str(), (tree + "/sub/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((outside + "lone.txt").c_str(), (tree + "/filelink").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/target", (tree + "/dangling").c_str()), 0);

  EXPECT_TRUE(DirDeleteTree(tree.c_str()));
  EXPECT_FALSE(FileExists(tree.c_str()));
  EXPECT_EQ(ReadFileText(outside + "keep/precious.txt"), "keep me");
  EXPECT_EQ(ReadFileText(outside + "lone.txt"), "keep me too");

  // A trailing separator and '\' separators name the same folder.
  DirCreatePath((tree + "/again").c_str());
  EXPECT_TRUE(DirDeleteTree((tmp.path() + "tree\\").c_str()));
  EXPECT_FALSE(FileExists(tree.c_str()));

  // A missing folder counts as done. A plain file or a link to a folder given as the top is
  // refused and left as it was.
  EXPECT_TRUE(DirDeleteTree(tmp.file("missing").c_str()));  // nothing to do
  // Not a listable folder: a file, and a link to a folder (not entered).
  EXPECT_FALSE(DirDeleteTree((outside + "lone.txt").c_str()));
  EXPECT_TRUE(FileExists((outside + "lone.txt").c_str()));
  ASSERT_EQ(symlink((outside + "keep").c_str(), tmp.file("toplink").c_str()), 0);
  EXPECT_FALSE(DirDeleteTree(tmp.file("toplink").c_str()));
  EXPECT_EQ(ReadFileText(outside + "keep/precious.txt"), "keep me");
  EXPECT_FALSE(DirDeleteTree(nullptr));
}

// ModuleGetDir with null gives the program folder with a trailing '/' and no '\'. A buffer too
// small for it gives kErrArg and an empty string.
TEST(OsModules, ProgramFolderAndLibraries) {
  char dir[1024];
  ASSERT_EQ(ModuleGetDir(nullptr, dir, sizeof(dir)), 0);
  EXPECT_EQ(std::string(dir), ProgramDir());
  EXPECT_EQ(dir[strlen(dir) - 1], '/');
  EXPECT_EQ(strchr(dir, '\\'), nullptr);
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(ModuleGetDir(nullptr, small, sizeof(small)), qor::kErrArg);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(ModuleGetDir(nullptr, nullptr, 10), qor::kErrArg);

  LogCapture log;
  // LibLoad logs its result under ULIBFunc: a failure line with the name, or the handle in hex on
  // success.
  EXPECT_EQ(LibLoad("qor_no_such_library"), nullptr);
  EXPECT_TRUE(log.Has(" ULIBFunc L"));
  EXPECT_TRUE(log.Has("Load qor_no_such_library failed!\r\n"));
  EXPECT_EQ(LibLoad(nullptr), nullptr);

  // A copy of a real library found only through the fallback folder, under
  // the platform form of its name.
  void* z = LibLoad("libz.so.1");
  ASSERT_NE(z, nullptr);
  EXPECT_TRUE(log.Has("Load libz.so.1  hLib =  0x"));
  ASSERT_EQ(ModuleGetDir(z, dir, sizeof(dir)), 0);
  std::string zfile = std::string(dir) + "libz.so.1";
  TempDir tmp;
  // The copy of libz is placed only in the temporary folder, under a name no default search finds,
  // so each load below must go through the fallback folder.
  ASSERT_TRUE(WriteFileText(tmp.file("libqorfallback.so"), ReadFileText(zfile)));
  EXPECT_EQ(LibFree(z), 0);
  EXPECT_TRUE(log.Has("Free lib =  0x"));

  char saved[1024];
  // The previous fallback folder is saved and restored after the loop, after which "qorfallback"
  // no longer loads.
  LibGetFallbackDir(saved, sizeof(saved));
  LibSetFallbackDir(tmp.path().c_str());
  // All three spellings, bare, with ".dll" and with "lib" in front, reach libqorfallback.so.
  for (const char* name : {"qorfallback", "qorfallback.dll", "libqorfallback"}) {
    void* lib = LibLoad(name);
    ASSERT_NE(lib, nullptr) << name;
    EXPECT_NE(LibGetSymbol(lib, "zlibVersion"), nullptr);
    EXPECT_NE(LibGetProc(lib, "zlibVersion"), nullptr);
    EXPECT_EQ(LibGetSymbol(lib, "qor_missing_symbol"), nullptr);
    ASSERT_EQ(ModuleGetDir(lib, dir, sizeof(dir)), 0);
    EXPECT_EQ(std::string(dir), tmp.path());
    LibFree(lib);
  }
  // An attempt longer than 255 bytes is not made.
  std::string longName = std::string(300, 'q');
  EXPECT_EQ(LibLoad(longName.c_str()), nullptr);
  LibSetFallbackDir(saved);
  EXPECT_EQ(LibLoad("qorfallback"), nullptr);
  EXPECT_EQ(LibGetSymbol(nullptr, "x"), nullptr);
}

TEST(OsSystem, CpuCountAndMemory) {
  // The CPU count is the number of online processors; free memory must be nonzero and no larger
  // than physical memory.
  EXPECT_EQ(SysGetCpuCount(), (int32_t)sysconf(_SC_NPROCESSORS_ONLN));
  uint64_t free = SysGetFreeMemory();
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, (uint64_t)sysconf(_SC_PHYS_PAGES) * (uint64_t)sysconf(_SC_PAGESIZE));
}

// ThreadPriorityMap converts level 0..6 to the priorities in the table when the flag is true, and
// back when it is false. A value outside the table leaves the output as it was, and a null pointer
// gives 0.
TEST(OsThreads, PriorityMapTable) {
  const int32_t table[7] = {15, 2, 1, 0, -1, -2, -15};
  for (int32_t level = 0; level < 7; level++) {
    int32_t l = level, p = 99;
    ThreadPriorityMap(&l, &p, true);
    EXPECT_EQ(p, table[level]);
    int32_t back = 42;
    ThreadPriorityMap(&back, &p, false);
    EXPECT_EQ(back, level);
  }
  int32_t level = 3, prio = 7;
  ThreadPriorityMap(&level, &prio, false);  // 7 is not in the table
  EXPECT_EQ(level, 3);
  level = 9;
  prio = 123;
  ThreadPriorityMap(&level, &prio, true);
  EXPECT_EQ(prio, 123);
  EXPECT_EQ(ThreadPriorityMap(nullptr, &prio, true), 0);
}

namespace {
// Filled in by the worker. The test reads name and handleAtStart only once id is nonzero, then
// sets release and waits for done.
struct ThreadProbe {
  std::atomic<uint32_t> id{0};
  std::atomic<bool> done{false};
  std::atomic<bool> release{false};
  char name[16] = {0};
  int nice = 0;
  qorHandle* handleSeen = nullptr;
  qorHandle handleAtStart = nullptr;
};
uint32_t ProbeProc(void* arg) {
  ThreadProbe* p = static_cast<ThreadProbe*>(arg);
  p->handleAtStart = *p->handleSeen;  // written before the routine runs
  // Id 0 names the calling thread; the kernel keeps 15 bytes, so the long name is cut.
  ThreadSetDebugName(0, "a-very-long-worker-name");
  pthread_getname_np(pthread_self(), p->name, sizeof(p->name));
  // Last: the test reads the fields above once the id is set.
  p->id = ThreadGetCurrentId();
  while (!p->release) TimeSleepUs(1000);
  // Read after the priority changes below, from inside the thread whose nice value they set.
  p->nice = getpriority(PRIO_PROCESS, 0);
  p->done = true;
  return 0;
}
}  // namespace

TEST(OsThreads, CreateNamePriorityClose) {
  ThreadProbe probe;
  qorHandle h = nullptr;
  uint32_t id = 0;
  probe.handleSeen = &h;
  ASSERT_EQ(ThreadCreate(&h, &id, ProbeProc, &probe), 0);
  ASSERT_NE(h, nullptr);
  while (probe.id == 0) TimeSleepUs(1000);
  EXPECT_EQ(probe.handleAtStart, h);
  EXPECT_EQ(probe.id.load(), id);
  EXPECT_NE(id, ThreadGetCurrentId());
  EXPECT_STREQ(probe.name, "a-very-long-wor");  // 15 bytes

  // Another thread named by id.
  ThreadSetDebugName(id, "renamed");
  char comm[64];
  // The thread's kernel name shows in /proc under its id, so the id ThreadCreate returns is the
  // kernel thread id.
  snprintf(comm, sizeof(comm), "/proc/self/task/%u/comm", id);
  EXPECT_EQ(ReadFileText(comm), "renamed\n");

  // A lower priority is always permitted and shows in the thread's nice value.
  errno = 0;
  int base = getpriority(PRIO_PROCESS, getpid());
  EXPECT_EQ(ThreadSetPriority(h, 5), 0);
  EXPECT_EQ(ThreadGetPriority(h), 5);
  // Level 5 adds 5 to the base nice value; the kernel caps it at 19.
  EXPECT_EQ(getpriority(PRIO_PROCESS, id), std::min(base + 5, 19));
  // Raising it may not be permitted: then it is only recorded.
  EXPECT_EQ(ThreadSetPriority(h, 0), 0);
  EXPECT_EQ(ThreadGetPriority(h), 0);
  EXPECT_EQ(ThreadSetPriority(nullptr, 3), qor::kErrArg);
  EXPECT_EQ(ThreadSetPriority(h, 42), 0);  // unknown level: normal
  // A level of 42 falls back to normal, which reads back as 3.
  EXPECT_EQ(ThreadGetPriority(h), 3);

  // Closing a thread's handle neither stops nor waits for the thread.
  EXPECT_EQ(HandleClose(h), 0);  // the thread goes on running
  probe.release = true;
  while (!probe.done) TimeSleepUs(1000);

  EXPECT_EQ(HandleClose(nullptr), qor::kErrArg);
  EXPECT_EQ(HandleClose(ThreadGetCurrent()), 0);  // pseudo handle
  EXPECT_EQ(ThreadCreate(nullptr, nullptr, ProbeProc, &probe), qor::kErrArg);
  EXPECT_EQ(ThreadCreate(&h, nullptr, nullptr, nullptr), qor::kErrArg);
  // The id from ThreadGetCurrentId is the same one the log prints after "T".
  EXPECT_EQ((uint32_t)ThreadGetCurrentId(), LogThreadId());
}

// ClipboardSetText takes UTF-8, and ClipboardGetText returns UTF-16 and the number of bytes
// written before the terminator. Both sizes are in bytes. Reading fails with kNotAvailable until
// the window system is initialised.
TEST(OsClipboard, TextRoundTripAsUtf16) {
  char16_t buf[32];
  // Without the window system initialised the clipboard cannot be read.
  EXPECT_EQ(ClipboardGetText(buf, sizeof(buf)), qor::kNotAvailable);
  EXPECT_EQ(ClipboardGetText(nullptr, 10), qor::kErrArg);
  EXPECT_EQ(ClipboardGetText(buf, 0), qor::kErrArg);
  EXPECT_EQ(ClipboardSetText(nullptr, 0), qor::kErrArg);
  if (!glfwInit()) GTEST_SKIP() << "no display";
  EXPECT_EQ(ClipboardSetText("h\xC3\xA9llo world, and more", 0), 0);
  int32_t n = ClipboardGetText(buf, sizeof(buf));
  std::u16string expect = u"h\u00E9llo world, and more";
  EXPECT_EQ(n, (int32_t)(expect.size() * 2));
  EXPECT_EQ(std::u16string(buf, n / 2), expect);
  // Capacity 10: at most 9 bytes, cutting the fifth unit in half.
  unsigned char small[10];
  memset(small, 0xAA, sizeof(small));
  // With 10 bytes of room it writes 9 bytes and a zero byte, cutting the fifth unit in half.
  EXPECT_EQ(ClipboardGetText(small, 10), 9);
  EXPECT_EQ(memcmp(small, expect.data(), 9), 0);
  EXPECT_EQ(small[9], 0);
  // A length below the text's length puts only that many bytes.
  EXPECT_EQ(ClipboardSetText("abcdef", 3), 0);
  EXPECT_EQ(ClipboardGetText(buf, sizeof(buf)), 6);
  EXPECT_EQ(std::u16string(buf), u"abc");
  velmo_test::PinGraphicsDrivers();
  glfwTerminate();
}
