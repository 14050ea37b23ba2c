/*
 * Tests for the file streams and file helpers. They cover CFileIO reading, seeking, appending and
 * whole-file loading, and what the plain CBaseIO answers. They cover atomic replacement through
 * CFileSaveIO and FileSaveWhole, and cleanup of temporary files left by killed writers. They also
 * cover FileCopy and CIORead's resource-name resolution and whole-text reading. Each test works
 * inside its own velmo_test::TempDir, so directory listings count only the entries that test made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/BaseIO.h"
#include "core/OsLayer.h"
#include "support/TempDir.h"
#include "core/Result.h"

namespace {

using velmo_test::ListDir;

// The folder of the running module; the resource cases append paths to it directly.
std::string ProgramDir() {
  char dir[1024];
  EXPECT_EQ(ModuleGetDir(nullptr, dir, sizeof(dir)), 0);
  return dir;
}
}  // namespace

TEST(FileIO, ReadsInBlocksAndSeeksFromTheEnd) {
  velmo_test::TempDir dir;
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("ten"), "0123456789"));
  CFileIO f;
  // A stream that was never opened reports position -1.
  EXPECT_EQ(f.GetPos(), -1);
  // A "file://" prefix is skipped.
  ASSERT_EQ(f.Open(("file://" + dir.file("ten")).c_str(), 0, 0, kIOFlagRead), 0);
  EXPECT_EQ(f.GetSize(), 10);
  EXPECT_EQ(f.GetPos(), 0);
  char buf[16] = {0};
  EXPECT_EQ(f.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_FALSE(f.IsEnd());
  EXPECT_EQ(f.Read(buf, 4), 4);
  // Eight of the ten bytes are already read, so only 2 remain.
  EXPECT_EQ(f.Read(buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_TRUE(f.IsEnd());
  // Reading at the end answers kEnd rather than 0.
  EXPECT_EQ(f.Read(buf, 4), qor::kEnd);

  // Origin 2 counts back from the end.
  EXPECT_EQ(f.Seek(3, 2), 7);
  EXPECT_EQ(f.Read(buf, 10), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(f.Seek(2, 0), 2);
  // Origin 0 is absolute and origin 1 relative: 2 + 3 = 5.
  EXPECT_EQ(f.Seek(3, 1), 5);
  // ReadAt leaves the position after the bytes it read, 1 + 2 = 3, which the failing seek below
  // starts from.
  EXPECT_EQ(f.ReadAt(1, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "12");
  EXPECT_EQ(f.Seek(-20, 1), -1);  // positioning fails; the position keeps the request
  EXPECT_EQ(f.GetPos(), 3 - 20);

  // A start offset positions the stream.
  ASSERT_EQ(f.Open(dir.file("ten").c_str(), 6, 0, kIOFlagRead), 0);
  // Opened at offset 6, the read returns only the last 4 bytes.
  EXPECT_EQ(f.Read(buf, 10), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");

  EXPECT_EQ(f.Close(), 0);
  // After Close, size and position read 0, reads and writes fail, and Seek answers kErrState
  // widened to 64 bits.
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.GetPos(), 0);
  EXPECT_EQ(f.Read(buf, 4), qor::kErrFailed);
  EXPECT_EQ(f.Write("x", 1), qor::kErrFailed);
  EXPECT_EQ(f.Seek(0, 0), (int64_t)qor::kErrState);
}

TEST(FileIO, WritesAppendsAndRefuses) {
  velmo_test::TempDir dir;
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("ten"), "0123456789"));
  CFileIO f;
  // "a+b": size is measured only for reading, so it starts at 0.
  ASSERT_EQ(f.Open(dir.file("ten").c_str(), 0, 0, 0), 0);
  // Flags 0 append after the existing ten bytes, yet GetSize counts only the 5 bytes written in
  // this session.
  EXPECT_EQ(f.Write("abcde", 5), 5);
  EXPECT_EQ(f.GetSize(), 5);
  f.Close();
  EXPECT_EQ(velmo_test::ReadFileText(dir.file("ten")), "0123456789abcde");

  ASSERT_EQ(f.Open(dir.file("new").c_str(), 0, 0, kIOFlagWrite), 0);
  EXPECT_EQ(f.Write("xy", 2), 2);
  EXPECT_EQ(f.GetSize(), 2);
  // Written bytes are flushed at once.
  EXPECT_EQ(velmo_test::ReadFileText(dir.file("new")), "xy");
  f.Close();

  // A missing file, a folder and a null path all fail to open.
  EXPECT_EQ(f.Open(dir.file("missing").c_str(), 0, 0, kIOFlagRead), qor::kErrFailed);
  EXPECT_EQ(f.Open(dir.path().c_str(), 0, 0, kIOFlagRead), qor::kErrFailed);  // a folder is not a file
  EXPECT_EQ(f.Open(nullptr, 0, 0, kIOFlagRead), qor::kErrFailed);

  // The base stream implements nothing: opening, reading and writing are not supported, Load
  // fails, Seek and GetPos give -1, and IsEnd is false.
  CBaseIO base;
  char b[4];
  EXPECT_EQ(base.Open("x", 0, 0, 1), qor::kErrNotSupported);
  EXPECT_EQ(base.Load("x"), qor::kErrFailed);
  EXPECT_EQ(base.Read(b, 4), qor::kErrNotSupported);
  EXPECT_EQ(base.Write(b, 4), qor::kErrNotSupported);
  EXPECT_EQ(base.Seek(0, 0), -1);
  EXPECT_EQ(base.GetPos(), -1);
  EXPECT_FALSE(base.IsEnd());
}

TEST(FileIO, LoadKeepsATerminatedBuffer) {
  velmo_test::TempDir dir;
  std::string data(100000, 'q');
  // A NUL inside the data shows that Load and GetSize go by byte count, not by the first zero
  // byte.
  data[500] = 0;
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("big"), data));
  CFileIO f;
  ASSERT_EQ(f.Load(dir.file("big").c_str()), 0);
  ASSERT_EQ(f.GetSize(), (int64_t)data.size());
  EXPECT_EQ(std::string((const char*)f.GetBuffer(), data.size()), data);
  // Load adds one zero byte after the data, so the buffer can be used as text.
  EXPECT_EQ(f.GetBuffer()[data.size()], 0);
  f.Close();
  EXPECT_TRUE(f.GetBuffer());  // the buffer outlives Close
  EXPECT_EQ(f.Load(dir.file("missing").c_str()), qor::kErrFailed);
}

TEST(FileSave, ReplacesWholeOrLeavesTheTargetAlone) {
  velmo_test::TempDir dir;
  const std::string target = dir.file("work.json");
  ASSERT_TRUE(velmo_test::WriteFileText(target, "old"));
  {
    CFileSaveIO s;
    ASSERT_EQ(s.Open(target.c_str()), 0);
    EXPECT_EQ(s.Write("new content", 11), 11);
    // Until the commit the target keeps its old content.
    EXPECT_EQ(velmo_test::ReadFileText(target), "old");
    // While the save is open the folder holds the target and one temporary file.
    EXPECT_EQ(ListDir(dir.path()).size(), 2u);
    EXPECT_EQ(s.Commit(), 0);
  }
  EXPECT_EQ(velmo_test::ReadFileText(target), "new content");
  // After the commit the temporary file has been renamed over the target, so only the target is
  // left.
  EXPECT_EQ(ListDir(dir.path()).size(), 1u);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // Checks the group and other read bits.
  EXPECT_NE(st.st_mode & 0044, 0u);  // readable like any file the program creates

  {
    // Abandoned (a crash before the rename is the same for the target).
    CFileSaveIO s;
    ASSERT_EQ(s.Open(target.c_str()), 0);
    EXPECT_EQ(s.Write("half", 4), 4);
  }
  // Destroyed without Commit, the save leaves the target unchanged and removes its temporary file.
  EXPECT_EQ(velmo_test::ReadFileText(target), "new content");
  EXPECT_EQ(ListDir(dir.path()).size(), 1u);

  // A rename that cannot happen (the target is a folder) is reported.
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("folder/keep"), "k"));
  // Renaming onto a non-empty folder fails. The folder's contents stay, and the count of 2 (target
  // and folder) shows the temporary file was removed.
  EXPECT_EQ(FileSaveWhole(dir.file("folder").c_str(), "x", 1), qor::kErrFailed);
  EXPECT_EQ(velmo_test::ReadFileText(dir.file("folder/keep")), "k");
  EXPECT_EQ(ListDir(dir.path()).size(), 2u);

  EXPECT_EQ(FileSaveWhole(dir.file("none/x").c_str(), "x", 1), qor::kErrFailed);
  // A null target is an argument error, reported apart from file failures.
  EXPECT_EQ(FileSaveWhole(nullptr, "x", 1), qor::kErrArg);
  // Saving zero bytes still replaces the target, leaving it empty.
  EXPECT_EQ(FileSaveWhole(target.c_str(), "", 0), 0);
  EXPECT_EQ(velmo_test::ReadFileText(target), "");
}

namespace {

// Starts a child process that saves `content` over `target` and is killed
// after writing its temporary file, before the rename. Returns its pid.
pid_t SaveKilledBeforeRename(const std::string& target, const std::string& content) {
  // The child reports over this pipe whether its open and write succeeded.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  // The child writes the temporary file but never commits. It then waits until it is killed, so
  // its file stays behind.
  if (pid == 0) {
    close(ready[0]);
    CFileSaveIO s;
    bool ok =
        s.Open(target.c_str()) == 0 && s.Write(content.data(), (int32_t)content.size()) == (int32_t)content.size();
    char c = ok ? 1 : 0;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // The parent closes its write end so that, if the child dies early, the read sees end of file
  // instead of blocking.
  close(ready[1]);
  char c = 0;
  bool ok = pid > 0 && read(ready[0], &c, 1) == 1 && c == 1;
  close(ready[0]);
  if (pid > 0) {
    // SIGKILL runs no destructor in the child, so the temporary file is left as after a crash.
    kill(pid, SIGKILL);
    // Reaping the child guarantees its pid no longer names a running process.
    waitpid(pid, nullptr, 0);
  }
  return ok ? pid : -1;
}

}  // namespace

// Saves killed between writing and renaming leave their temporary files; the
// next save of the same target removes those of processes that no longer
// run, and nothing else.
TEST(FileSave, NextSaveRemovesTempFilesOfDeadWriters) {
  velmo_test::TempDir dir;
  const std::string target = dir.file("draft.qor");
  ASSERT_TRUE(velmo_test::WriteFileText(target, "first"));
  std::vector<pid_t> deadPids;
  // Each killed save's Open removes the file the previous killed save left, so the count stays at
  // 2: the target plus one temporary file.
  for (int i = 0; i < 5; i++) {
    deadPids.push_back(SaveKilledBeforeRename(target, "killed save " + std::to_string(i)));
    ASSERT_GT(deadPids.back(), 0);
    // Each save removed the file the save killed before it had left.
    EXPECT_EQ(ListDir(dir.path()).size(), 2u);
  }
  EXPECT_EQ(velmo_test::ReadFileText(target), "first");
  // The last killed writer's pid; its temporary file is the one still present.
  const pid_t dead = deadPids.back();
  // Files as earlier killed writers would have left them.
  for (size_t i = 0; i + 1 < deadPids.size(); i++)
    ASSERT_TRUE(velmo_test::WriteFileText(
        target + "." + std::to_string(deadPids[i]) + "-0000fe0" + std::to_string(i) + ".tmp", "left"));
  // Six entries: the target, the last killed writer's file and the four planted files.
  EXPECT_EQ(ListDir(dir.path()).size(), 6u);

  // Left alone: a save of this process still open, a dead writer's file of
  // another target, and names that only look like temporary files.
  CFileSaveIO open;
  // A save of this process that is still open; its temporary file must survive because its writer
  // runs.
  ASSERT_EQ(open.Open(target.c_str()), 0);
  const std::string liveTemp = open.GetTempPath();
  // The removed form is the target name, a dot, the pid, a dash, eight lowercase hex digits and
  // ".tmp". The kept names vary the target, add characters after it, use uppercase hex, use seven
  // digits or drop the pid part.
  const std::string dead8 = "." + std::to_string(dead) + "-0123abcd.tmp";
  const std::vector<std::string> keep = {"other.qor" + dead8, "draft.qor.x" + dead8.substr(1),
                                         "draft.qor." + std::to_string(dead) + "-0123ABCD.tmp",
                                         "draft.qor." + std::to_string(dead) + "-0123abc.tmp", "draft.qor.tmp"};
  for (const std::string& name : keep) ASSERT_TRUE(velmo_test::WriteFileText(dir.file(name), "k"));

  // This save removes the last killed writer's file and the four planted ones, and nothing in the
  // keep list.
  ASSERT_EQ(FileSaveWhole(target.c_str(), "last", 4), 0);
  EXPECT_EQ(velmo_test::ReadFileText(target), "last");
  std::vector<std::string> want = keep;
  want.push_back("draft.qor");
  want.push_back(liveTemp.substr(liveTemp.rfind('/') + 1));
  // Sorted so the expected list can be compared with the listing as a whole.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ListDir(dir.path()), want);
}

TEST(FileSave, CopyCopiesEveryBlock) {
  velmo_test::TempDir dir;
  std::string data;
  // 200000 bytes of varying values, so a block copied twice or skipped would change the result.
  for (int i = 0; i < 200000; i++) data += (char)(i * 7 + i / 256);
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("src"), data));
  EXPECT_EQ(FileCopy(dir.file("src").c_str(), dir.file("dst").c_str()), 0);
  EXPECT_EQ(velmo_test::ReadFileText(dir.file("dst")), data);
  std::string exact(65536, 'e');
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("exact"), exact));
  // Copying over the existing 200000-byte destination must leave exactly 65536 bytes, so the
  // target is truncated, not overwritten in place.
  EXPECT_EQ(FileCopy(dir.file("exact").c_str(), dir.file("dst").c_str()), 0);
  EXPECT_EQ(velmo_test::ReadFileText(dir.file("dst")), exact);
  // A missing source or a destination in a missing folder fails.
  EXPECT_EQ(FileCopy(dir.file("missing").c_str(), dir.file("dst2").c_str()), qor::kErrFailed);
  EXPECT_EQ(FileCopy(dir.file("src").c_str(), dir.file("no/dst").c_str()), qor::kErrFailed);
}

TEST(IORead, ResolvesResourceNames) {
  const std::string prog = ProgramDir();
  ASSERT_FALSE(prog.empty());
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"x.json", prog + "res/json/x.json"},   {"ui/btn.png", prog + "res/ui/btn.png"},
      {"pic.png", prog + "res/jpeg/pic.png"}, {"photo.jpg", prog + "res/jpeg/photo.jpg"},
      {"font.ttf", prog + "res/font.ttf"},    {"res/json/a.json", prog + "res/json/a.json"},
      {"/res/a.txt", prog + "/res/a.txt"},    {"C:/x.json", "C:/x.json"},
      {"/tmp/x.json", "/tmp/x.json"},
  };
  for (const Case& c : cases) {
    char out[1024];
    ASSERT_EQ(CIORead::ResolveName(c.name, out, sizeof(out)), 0) << c.name;
    EXPECT_EQ(out, c.path) << c.name;
  }
  char small[8];
  // An 8-byte buffer is too small; the answer is kErrArg and the output is left as an empty
  // string.
  EXPECT_EQ(CIORead::ResolveName("x.json", small, sizeof(small)), qor::kErrArg);
  EXPECT_STREQ(small, "");
  // A 1100-character name is refused even with a 2048-byte buffer, so names have a length limit of
  // their own.
  std::string longName(1100, 'a');
  char out[2048];
  EXPECT_EQ(CIORead::ResolveName(longName.c_str(), out, sizeof(out)), qor::kErrArg);
}

TEST(IORead, ReadsWholeTextsWithoutTheMark) {
  velmo_test::TempDir dir;
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("bom.json"), "\xEF\xBB\xBF{\"a\":1}"));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("plain.txt"), "hello"));
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("empty.txt"), ""));
  CIORead r;
  // A non-null starting value shows that Read resets the pointer on failure and on empty files.
  char* text = (char*)1;
  // The three-byte mark is skipped, so the length is 7, that of the text after it.
  EXPECT_EQ(r.Read(dir.file("bom.json").c_str(), &text), 7);
  EXPECT_STREQ(text, "{\"a\":1}");
  EXPECT_EQ(r.Read(dir.file("plain.txt").c_str(), &text), 5);
  EXPECT_STREQ(text, "hello");
  // An empty file answers kNotAvailable rather than a length of 0.
  EXPECT_EQ(r.Read(dir.file("empty.txt").c_str(), &text), qor::kNotAvailable);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(r.Read(dir.file("missing.txt").c_str(), &text), qor::kErrFailed);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(r.Read(nullptr, &text), qor::kErrArg);
  EXPECT_EQ(r.Read("x", nullptr), qor::kErrArg);

  EXPECT_EQ(r.Write(dir.file("out.txt").c_str(), "abc", 3), 0);
  EXPECT_EQ(velmo_test::ReadFileText(dir.file("out.txt")), "abc");
  EXPECT_EQ(r.Write(dir.file("none/out.txt").c_str(), "abc", 3), qor::kErrFailed);
  EXPECT_EQ(r.Write(nullptr, "abc", 3), qor::kErrArg);
}
