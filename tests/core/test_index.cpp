#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/OsLayer.h"
#include "core/RellJsonPro.h"
#include "core/Result.h"
#include "support/TempDir.h"

namespace {
using qor::kErrArg;
using qor::kErrFailed;
using qor::kErrState;

using velmo_test::ListDir;

// Stands in for the interface's application state and its engine bridge
// (not part of the core library): the "engine" writes `project` as the
// snapshot.
class FakeView : public CIndexViewState {
 public:
  const char* GetDraftFolder() override { return draftFolder.c_str(); }
  const char* GetDraftName() override { return draftName.c_str(); }
  int32_t GetMovieDuration() override { return duration; }
  const char* GetDataFolder() override { return dataFolder.c_str(); }
  void SetLastMovieId(const char* id) override { lastMovieId = id ? id : ""; }
  int32_t SaveProject(const char* path, bool immediate) override {
    saves++;
    if (!canSave || !immediate) return kErrState;
    return velmo_test::WriteFileText(path, project) ? qor::kOk : kErrFailed;
  }

  std::string draftFolder, draftName, dataFolder, lastMovieId, project;
  int32_t duration = 0;
  bool canSave = true;
  int saves = 0;
};

// A material folder with one draft folder "d1/" holding its project file.
struct DraftSetup {
  DraftSetup() {
    drafts = dir.path() + "local/draft/";
    EXPECT_FALSE(DirCreatePath((drafts + "d1/hist/").c_str()));
    EXPECT_FALSE(DirCreatePath((dir.path() + "local/movie/").c_str()));
    view.draftFolder = drafts + "d1/";
    view.draftName = "d1";
    view.dataFolder = dir.path();
    SetProject("{\"Product\":\"velmoEditor\",\"movieWidth\":1920,\"items\":1}");
  }
  void SetProject(const std::string& text) {
    view.project = text;
    EXPECT_TRUE(velmo_test::WriteFileText(view.draftFolder + "d1.qor", text));
  }
  int32_t Update() {
    CRellJsonPro doc;
    return doc.UpdateDraftIndex(view.draftFolder.c_str(), "d1", &view);
  }
  std::string IndexPath() const { return drafts + "qorMediaLocalDraft.json"; }
  std::string MovieIndexPath() const { return dir.path() + "local/movie/qorMediaLocalMovie.json"; }
  std::vector<std::string> History() const { return ListDir(view.draftFolder + "hist/"); }

  velmo_test::TempDir dir;
  std::string drafts;
  FakeView view;
};

// Sets or clears the immutable attribute (even root cannot rename over an
// immutable file). Returns false when the file system does not allow it.
bool SetImmutable(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

struct ImmutableGuard {
  explicit ImmutableGuard(const std::string& p) : path(p) { ok = SetImmutable(path, true); }
  ~ImmutableGuard() {
    if (ok) SetImmutable(path, false);
  }
  std::string path;
  bool ok;
};
}  // namespace

TEST(DraftIndex, FirstUpdateWritesHeaderRowAndSnapshot) {
  DraftSetup s;
  s.view.duration = 5000;
  ASSERT_EQ(s.Update(), 0);
  std::string text = velmo_test::ReadFileText(s.IndexPath());
  ASSERT_EQ(text.compare(0, 3, "\xEF\xBB\xBF"), 0);
  CRellJson idx;
  ASSERT_EQ(idx.Load(s.IndexPath().c_str()), 0);
  CJsonNode* root = idx.m_pRoot;
  EXPECT_STREQ(root->GetValue("product"), "qorEditor");
  EXPECT_STREQ(root->GetValue("version"), "v1.1");
  EXPECT_STREQ(root->GetValue("user"), "qortest");
  EXPECT_STREQ(root->GetValue("lastItem"), "d1");
  const char* lastFile = root->GetValue("lastFile");
  ASSERT_TRUE(lastFile);
  EXPECT_EQ(std::string(lastFile).rfind("/hist/", 0), 0u) << lastFile;
  EXPECT_EQ(velmo_test::ReadFileText(s.view.draftFolder + lastFile), s.view.project);
  CJsonNode* row = root->FindNode("d1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->GetInt("duration", false, -1), 0);  // a new row starts at 0
  EXPECT_EQ(std::string(row->GetValue("name")), row->GetValue("modifyTime"));
  EXPECT_EQ(std::string(row->GetValue("thumbFile")), s.view.draftFolder + "d1.jpg");
  EXPECT_EQ(strlen(row->GetValue("modifyTime")), strlen("2024-01-01_10:00:00"));
  EXPECT_EQ(s.History().size(), 1u);

  // The second update refreshes the row; numbers come back quoted.
  s.view.duration = 7000;
  ASSERT_EQ(s.Update(), 0);
  ASSERT_EQ(idx.Load(s.IndexPath().c_str()), 0);
  row = idx.m_pRoot->FindNode("d1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->GetInt("duration", false, -1), 7000);
  EXPECT_NE(velmo_test::ReadFileText(s.IndexPath()).find("\"duration\":\"7000\""), std::string::npos);
  EXPECT_EQ(idx.m_pRoot->m_lstNode.GetCount(), 1);
  EXPECT_EQ(idx.m_pRoot->m_lstItem.GetCount(), 5);  // no second header
}

TEST(DraftIndex, SnapshotsOnlyWhenTheProjectChanged) {
  DraftSetup s;
  ASSERT_EQ(s.Update(), 0);
  ASSERT_EQ(s.Update(), 0);
  EXPECT_EQ(s.History().size(), 1u);
  EXPECT_EQ(s.view.saves, 1);

  // A change before the movieWidth key does not count; one after it does.
  s.SetProject("{\"Product\":\"other\",\"movieWidth\":1920,\"items\":1}");
  ASSERT_EQ(s.Update(), 0);
  EXPECT_EQ(s.view.saves, 1);
  s.SetProject("{\"Product\":\"other\",\"movieWidth\":1920,\"items\":2}");
  ASSERT_EQ(s.Update(), 0);
  EXPECT_EQ(s.view.saves, 2);
}

TEST(DraftIndex, DuplicateSnapshotIsDroppedButStillNamed) {
  DraftSetup s;
  const std::string a = "{\"movieWidth\":1280,\"v\":\"A\"}";
  const std::string b = "{\"movieWidth\":1280,\"v\":\"B\"}";
  ASSERT_TRUE(velmo_test::WriteFileText(s.view.draftFolder + "hist/999.hst", a));
  ASSERT_TRUE(velmo_test::WriteFileText(s.view.draftFolder + "hist/1000.hst", b));
  CRellJson idx;
  idx.m_pRoot->AddString("lastItem", "d1");
  idx.m_pRoot->AddString("lastFile", "/hist/1000.hst");
  ASSERT_EQ(idx.Save(s.IndexPath().c_str()), 0);
  s.SetProject(a);

  ASSERT_EQ(s.Update(), 0);
  EXPECT_EQ(s.view.saves, 1);
  EXPECT_EQ(s.History(), (std::vector<std::string>{"1000.hst", "999.hst"}));
  ASSERT_EQ(idx.Load(s.IndexPath().c_str()), 0);
  std::string lastFile = idx.m_pRoot->GetValue("lastFile");
  EXPECT_NE(lastFile, "/hist/1000.hst");
  EXPECT_EQ(lastFile.rfind("/hist/", 0), 0u);
  EXPECT_FALSE(FileExists((s.view.draftFolder + lastFile).c_str()));
}

TEST(DraftIndex, LastFileOutsideTheHistoryIsNotFollowed) {
  DraftSetup s;
  // A project copy outside hist/ that would match: never read.
  ASSERT_TRUE(velmo_test::WriteFileText(s.drafts + "same.qor", s.view.project));
  CRellJson idx;
  idx.m_pRoot->AddString("lastItem", "d1");
  idx.m_pRoot->AddString("lastFile", "/hist/../../same.qor");
  ASSERT_EQ(idx.Save(s.IndexPath().c_str()), 0);
  ASSERT_EQ(s.Update(), 0);
  EXPECT_EQ(s.view.saves, 1);
  ASSERT_EQ(idx.Load(s.IndexPath().c_str()), 0);
  EXPECT_EQ(std::string(idx.m_pRoot->GetValue("lastFile")).find(".."), std::string::npos);
}

TEST(DraftIndex, ArgumentsAndBrokenFiles) {
  DraftSetup s;
  CRellJsonPro doc;
  EXPECT_EQ(doc.UpdateDraftIndex(nullptr, "d1", &s.view), kErrArg);
  EXPECT_EQ(doc.UpdateDraftIndex(s.view.draftFolder.c_str(), nullptr, &s.view), kErrArg);
  EXPECT_EQ(doc.UpdateDraftIndex(s.view.draftFolder.c_str(), "d1", nullptr), kErrArg);

  // A broken index is kept aside and a new one written whole.
  const std::string broken = "{\"lastItem\":\"x\",\"d0\":{\"name\":";
  ASSERT_TRUE(velmo_test::WriteFileText(s.IndexPath(), broken));
  s.view.canSave = false;  // no engine: no snapshot, "lastFile" still names it
  ASSERT_EQ(s.Update(), 0);
  EXPECT_EQ(velmo_test::ReadFileText(s.IndexPath() + ".bad"), broken);
  CRellJson idx;
  ASSERT_EQ(idx.Load(s.IndexPath().c_str()), 0);
  EXPECT_FALSE(idx.m_pRoot->FindNode("d0"));
  EXPECT_STREQ(idx.m_pRoot->GetValue("product"), "qorEditor");
  EXPECT_STREQ(idx.m_pRoot->GetValue("lastItem"), "d1");
  ASSERT_TRUE(idx.m_pRoot->GetValue("lastFile"));
  EXPECT_TRUE(s.History().empty());
  EXPECT_TRUE(idx.m_pRoot->FindNode("d1"));

  // Names with quotes are stored and read back whole.
  CRellJsonPro quoted;
  ASSERT_EQ(quoted.UpdateDraftIndex(s.view.draftFolder.c_str(), "my \"best\" cut", &s.view), 0);
  ASSERT_EQ(idx.Load(s.IndexPath().c_str()), 0);
  EXPECT_STREQ(idx.m_pRoot->GetValue("lastItem"), "my \"best\" cut");
  EXPECT_TRUE(idx.m_pRoot->FindNode("my \"best\" cut"));
  EXPECT_TRUE(idx.m_pRoot->FindNode("d1"));
}

TEST(DraftIndex, CrashBeforeTheRenameKeepsTheOldIndex) {
  DraftSetup s;
  ASSERT_EQ(s.Update(), 0);
  const std::string before = velmo_test::ReadFileText(s.IndexPath());
  ASSERT_FALSE(before.empty());

  // A save interrupted between writing and renaming leaves only its
  // temporary file; the index is the old one and the next save works.
  ASSERT_TRUE(velmo_test::WriteFileText(s.IndexPath() + ".4242-deadbeef.tmp", "\xEF\xBB\xBF{\"lastItem\":\"partial"));
  CRellJsonPro reader;
  ASSERT_EQ(reader.Load(s.IndexPath().c_str()), 0);
  EXPECT_STREQ(reader.m_pRoot->GetValue("lastItem"), "d1");
  s.view.duration = 1234;
  struct stat st1, st2;
  ASSERT_EQ(stat(s.IndexPath().c_str(), &st1), 0);
  ASSERT_EQ(s.Update(), 0);
  // The index was replaced by a new file, not rewritten in place.
  ASSERT_EQ(stat(s.IndexPath().c_str(), &st2), 0);
  EXPECT_NE(st1.st_ino, st2.st_ino);
  // The interrupted save's file is removed by this save when process 4242 no
  // longer runs (tests/core/test_io.cpp checks that), so nothing is asserted.
  ASSERT_EQ(reader.Load(s.IndexPath().c_str()), 0);
  EXPECT_EQ(reader.m_pRoot->FindNode("d1")->GetInt("duration", false, 0), 1234);

  // A rename that cannot happen: the save reports it and the file keeps its
  // old content, with no temporary file left beside it.
  const std::string now = velmo_test::ReadFileText(s.IndexPath());
  std::vector<std::string> filesBefore = ListDir(s.drafts);
  {
    ImmutableGuard guard(s.IndexPath());
    if (!guard.ok) GTEST_SKIP() << "immutable files not supported here";
    s.view.duration = 9999;
    EXPECT_EQ(s.Update(), kErrFailed);
    EXPECT_EQ(velmo_test::ReadFileText(s.IndexPath()), now);
    EXPECT_EQ(ListDir(s.drafts), filesBefore);
  }
}

TEST(MovieIndex, AddsAndRefreshesRows) {
  DraftSetup s;
  s.view.duration = 3000;
  CRellJsonPro first;
  ASSERT_EQ(first.AddExportedMovie(&s.view, "C:\\Users\\me\\Videos\\out one.mp4"), 0);
  const std::string id = s.view.lastMovieId;
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  CRellJson idx;
  ASSERT_EQ(idx.Load(s.MovieIndexPath().c_str()), 0);
  EXPECT_STREQ(idx.m_pRoot->GetValue("product"), "qorEditor");
  EXPECT_STREQ(idx.m_pRoot->GetValue("version"), "v1.1");
  EXPECT_STREQ(idx.m_pRoot->GetValue("user"), "qortest");
  CJsonNode* row = idx.m_pRoot->FindNode(id.c_str());
  ASSERT_TRUE(row);
  EXPECT_STREQ(row->GetValue("name"), "out one.mp4");
  EXPECT_STREQ(row->GetValue("draftId"), "d1");
  EXPECT_EQ(row->GetInt("duration", false, 0), 3000);
  EXPECT_STREQ(row->GetValue("mediaFile"), "C:/Users/me/Videos/out one.mp4");
  EXPECT_STREQ(row->GetValue("videoRatio"), "1.777778");
  EXPECT_EQ(row->GetInt("status", false, -1), 0);
  EXPECT_EQ(std::string(row->GetValue("thumbFile")), s.view.draftFolder + "d1.jpg");
  std::vector<std::string> keys;
  POSITION pos = row->m_lstItem.GetHeadPosition();
  while (pos) keys.push_back(row->m_lstItem.GetNext(pos)->m_pName);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "draftId", "duration", "mediaFile", "videoRatio", "modifyTime",
                                            "status", "thumbFile"}));

  // The same file name again: same row, new duration, same id.
  s.view.duration = 4000;
  s.view.lastMovieId = "unchanged";
  CRellJsonPro again;
  ASSERT_EQ(again.AddExportedMovie(&s.view, "/other/folder/out one.mp4"), 0);
  EXPECT_EQ(s.view.lastMovieId, "unchanged");
  ASSERT_EQ(idx.Load(s.MovieIndexPath().c_str()), 0);
  EXPECT_EQ(idx.m_pRoot->m_lstNode.GetCount(), 1);
  EXPECT_EQ(idx.m_pRoot->FindNode(id.c_str())->GetInt("duration", false, 0), 4000);
  EXPECT_EQ(idx.m_pRoot->m_lstItem.GetCount(), 3);  // the header is not added again

  // Another file name: a new row with a new id (ids come from the clock in
  // milliseconds, so let it move on first).
  int32_t tick = TimeGetTick();
  while (TimeGetTick() == tick) TimeSleepUs(200);
  CRellJsonPro other;
  ASSERT_EQ(other.AddExportedMovie(&s.view, "/v/second.mp4"), 0);
  EXPECT_NE(s.view.lastMovieId, id);
  ASSERT_EQ(idx.Load(s.MovieIndexPath().c_str()), 0);
  EXPECT_EQ(idx.m_pRoot->m_lstNode.GetCount(), 2);
  EXPECT_TRUE(idx.m_pRoot->FindNode(s.view.lastMovieId.c_str()));
}

TEST(MovieIndex, ArgumentsAndFailedSaves) {
  DraftSetup s;
  CRellJsonPro doc;
  EXPECT_EQ(doc.AddExportedMovie(&s.view, nullptr), kErrArg);
  EXPECT_EQ(doc.AddExportedMovie(&s.view, ""), kErrArg);
  EXPECT_EQ(doc.AddExportedMovie(nullptr, "/a/b.mp4"), kErrArg);
  EXPECT_EQ(doc.AddExportedMovie(&s.view, "plain.mp4"), kErrState);
  EXPECT_FALSE(FileExists(s.MovieIndexPath().c_str()));

  // The index cannot be replaced (a folder stands in its place): reported.
  ASSERT_FALSE(DirCreatePath((s.MovieIndexPath() + "/x/").c_str()));
  CRellJsonPro blocked;
  EXPECT_EQ(blocked.AddExportedMovie(&s.view, "/v/a.mp4"), kErrFailed);
  EXPECT_EQ(ListDir(s.dir.path() + "local/movie/"), (std::vector<std::string>{"qorMediaLocalMovie.json"}));
}

// An index the reader refuses is never written back half read: the writer
// keeps the file aside as "<index>.bad", starts a new index, and every later
// export keeps its row.
TEST(MovieIndex, UnreadableIndexIsKeptAside) {
  const char* texts[] = {
      "{\"product\":\"qorEditor\",\"e\":[}",                                    // an array that never closes
      "{\"product\":\"qorEditor\",\"cfg\":\"{\"w\":\"1\"",                      // an unclosed value
      "{\"old\":{\"name\":\"x.mp4\",\"status\":0},",                            // cut short after a row
      "\xEF\xBB\xBF{\"product\":\"qorEditor\",\"r\":{\"name\":\"a.mp4\"}}xyz",  // trailing junk
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    DraftSetup s;
    ASSERT_TRUE(velmo_test::WriteFileText(s.MovieIndexPath(), text));
    s.view.duration = 2500;
    CRellJsonPro first;
    ASSERT_EQ(first.AddExportedMovie(&s.view, "/v/new.mp4"), 0);
    const std::string firstId = s.view.lastMovieId;
    EXPECT_EQ(velmo_test::ReadFileText(s.MovieIndexPath() + ".bad"), text);

    CRellJson idx;
    ASSERT_EQ(idx.Load(s.MovieIndexPath().c_str()), 0) << velmo_test::ReadFileText(s.MovieIndexPath());
    EXPECT_STREQ(idx.m_pRoot->GetValue("product"), "qorEditor");
    EXPECT_STREQ(idx.m_pRoot->GetValue("user"), "qortest");
    ASSERT_EQ(idx.m_pRoot->m_lstNode.GetCount(), 1);
    CJsonNode* row = idx.m_pRoot->FindNode(firstId.c_str());
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->GetValue("name"), "new.mp4");
    EXPECT_EQ(row->GetInt("duration", false, 0), 2500);

    // The next export adds its row beside the first one.
    int32_t tick = TimeGetTick();
    while (TimeGetTick() == tick) TimeSleepUs(200);
    CRellJsonPro second;
    ASSERT_EQ(second.AddExportedMovie(&s.view, "/v/second.mp4"), 0);
    ASSERT_EQ(idx.Load(s.MovieIndexPath().c_str()), 0);
    EXPECT_EQ(idx.m_pRoot->m_lstNode.GetCount(), 2);
    EXPECT_TRUE(idx.m_pRoot->FindNode(firstId.c_str()));
    EXPECT_TRUE(idx.m_pRoot->FindNode(s.view.lastMovieId.c_str()));
    EXPECT_EQ(idx.m_pRoot->m_lstItem.GetCount(), 3);  // one header
    EXPECT_EQ(velmo_test::ReadFileText(s.MovieIndexPath() + ".bad"), text);
  }
}
