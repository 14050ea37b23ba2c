// The start page's draft list on real draft folders in a temporary home:
// copy under a fresh key, rename by key, delete with the open draft kept
// and hostile index ids deleting nothing; the partner editor's ini value
// decoding, catalogue conversion and newest project file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ViewStart.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaItem.h"
#include "support/TempDir.h"
#include "view/BaseRes.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// True only for an existing directory; stat follows links, so a link that points at a directory
// also counts.
bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// The same test for a regular file; a missing path gives false because stat fails.
bool IsFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each test gets a fresh view instance with a draft opened, a 700×500 parent to host the lists,
// and the local draft folder created under the resources' draft root. The fixture never deletes
// list itself; it only clears the pointer before the parent goes.
class StartListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
    // OpenDraft must succeed before the parent is made; an ASSERT in SetUp stops the test there
    // when it fails.
    ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));
    parent.reset(MakeParent(inst.get(), 700, 500));
    // drafts ends in a slash, so every path below is plain concatenation, e.g. drafts +
    // "d1/d1.qor".
    drafts = std::string(inst->resources->GetDraftRoot()) + "local/draft/";
    DirCreatePath(drafts.c_str());
  }
  // Teardown runs in the reverse order of SetUp: the list pointer is cleared, then the parent
  // goes, then the instance it was made from.
  void TearDown() override {
    list = nullptr;
    parent.reset();
    inst.reset();
  }
  // A draft folder with its project, cover, a history copy and a note.
  void MakeDraft(const std::string& key) {
    // Creating hist/ also creates the draft folder itself.
    DirCreatePath((drafts + key + "/hist/").c_str());
    // The project and cover are named after the key, and the project text holds the key. The copy
    // tests check both the renaming and a byte-for-byte match with the source.
    WriteFileText(drafts + key + "/" + key + ".qor", "{\"Product\":\"velmoEditor\",\"k\":\"" + key + "\"}");
    WriteFileText(drafts + key + "/" + key + ".jpg", "jpg " + key);
    WriteFileText(drafts + key + "/notes.txt", "notes");
    WriteFileText(drafts + key + "/hist/1.hst", "old");
  }
  // entries must begin with a comma because they are appended after the lastItem member. For
  // example, ",\"a1\":{...}" adds one more member to the root object.
  void WriteIndex(const std::string& entries) {
    WriteFileText(
        drafts + "qorMediaLocalDraft.json",
        "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"lastItem\":\"\"" + entries + "}");
  }
  // The list takes a 680×460 area at the parent's origin and is pointed at the local draft index.
  // The draw that follows is what reads the tiles, as the reload at the end of the first test
  // relies on.
  CViewMediaStartDraft* MakeList() {
    LayoutDoc doc("{\"p\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"680\",\"viewHeight\":\"460\"}}");
    list = new CViewMediaStartDraft(inst.get(), nullptr);
    list->Create(parent.get(), doc.Node("p"));
    EXPECT_EQ(0, list->SetListSource(CViewMediaStartDraft::kIndexName, CViewMediaStartDraft::kMediaType));
    list->DrawTo(parent->GetBitmap(), nullptr);
    return list;
  }
  // Tile ids in list order. GetNext returns the element at pos, then advances pos until it is
  // null.
  std::vector<std::string> Ids() {
    std::vector<std::string> out;
    POSITION pos = list->Tiles().GetHeadPosition();
    while (pos) out.push_back(list->Tiles().GetNext(pos)->itemID);
    return out;
  }
  // A linear search by item id that returns null when no tile matches; callers ASSERT on that
  // before dereferencing.
  CViewMediaItem* Tile(const std::string& id) {
    POSITION pos = list->Tiles().GetHeadPosition();
    while (pos) {
      CViewMediaItem* t = list->Tiles().GetNext(pos);
      if (t->itemID == id) return t;
    }
    return nullptr;
  }

  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
  CViewMediaStartDraft* list = nullptr;
  std::string drafts;
};

// The drafts are created and indexed out of date order, so the list order cannot come from
// creation or index order.
TEST_F(StartListTest, ListsNewestFirstAndCopiesUnderAFreshKey) {
  for (const char* k : {"2024-01-01_10_00_00", "2024-03-01_10_00_00", "2024-02-01_10_00_00"}) MakeDraft(k);
  WriteIndex(
      ",\"2024-01-01_10_00_00\":{\"name\":\"same\",\"duration\":1000,\"modifyTime\":\"2024-01-01_10:00:00\","
      "\"thumbFile\":\"" +
      drafts + "2024-01-01_10_00_00/2024-01-01_10_00_00.jpg\"}" +
      ",\"2024-03-01_10_00_00\":{\"name\":\"march\",\"modifyTime\":\"2024-03-01_10:00:00\"}" +
      ",\"2024-02-01_10_00_00\":{\"name\":\"same\",\"modifyTime\":\"2024-02-01_10:00:00\"}");
  MakeList();
  // The order is by modifyTime, newest first.
  EXPECT_EQ((std::vector<std::string>{"2024-03-01_10_00_00", "2024-02-01_10_00_00", "2024-01-01_10_00_00"}), Ids());

  // By name: the first entry of that name in index order; twice within one
  // second gives two keys.
  std::string first, second;
  // The true flag looks the source up by name. Two entries are called "same", and the project
  // comparison below shows the copy comes from the January one, the first in index order.
  ASSERT_EQ(0, list->CopyDraft("same", true, &first));
  ASSERT_EQ(0, list->CopyDraft("same", true, &second));
  // Two copies made within one second still get distinct keys.
  EXPECT_NE(first, second);
  for (const std::string& key : {first, second}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(StartDraftKeySafe(key.c_str()));
    // The copy holds the renamed project and cover and the note. Its hist folder is empty: history
    // files are not carried over.
    EXPECT_EQ((std::vector<std::string>{key + ".jpg", key + ".qor", "hist", "notes.txt"}), ListDir(drafts + key));
    EXPECT_TRUE(ListDir(drafts + key + "/hist").empty());
    EXPECT_EQ(ReadFileText(drafts + "2024-01-01_10_00_00/2024-01-01_10_00_00.qor"),
              ReadFileText(drafts + key + "/" + key + ".qor"));
  }
  // In the index, the copy's name gets "_copy" appended, its duration 1000 is kept, and thumbFile
  // is repointed into the new folder.
  CRellJson idx;
  ASSERT_EQ(0, idx.Load((drafts + "qorMediaLocalDraft.json").c_str()));
  CJsonNode* copy = idx.GetRoot()->FindNode(first.c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ("same_copy", copy->GetValue("name"));
  EXPECT_EQ(1000, copy->GetInt("duration", false, -1));
  EXPECT_EQ(drafts + first + "/" + first + ".jpg", copy->GetString("thumbFile", false, ""));
  // The source draft is untouched.
  EXPECT_EQ("jpg 2024-01-01_10_00_00", ReadFileText(drafts + "2024-01-01_10_00_00/2024-01-01_10_00_00.jpg"));

  // A draft whose key is this very second: the copy still gets its own.
  std::string nowKey = first;
  // A folder whose name starts with the first copy's key. The following copy goes by key (flag
  // false) and uses that first copy as its source.
  MakeDraft(nowKey + "x");
  std::string third;
  ASSERT_EQ(0, list->CopyDraft(first.c_str(), false, &third));
  EXPECT_NE(first, third);
  // The first copy's cover still holds the original January text, so the source is unaltered.
  EXPECT_EQ("jpg 2024-01-01_10_00_00", ReadFileText(drafts + first + "/" + first + ".jpg"));
  // Unknown source: nothing.
  EXPECT_EQ(qor::kErrFailed, list->CopyDraft("nothing", true));

  // After a reload the copies come first (newest modification).
  list->SetListSource(nullptr, 0);
  // The draw after clearing the source reloads the index: 3 originals plus 3 copies give 6 tiles,
  // and the oldest original ends up last.
  list->DrawTo(parent->GetBitmap(), nullptr);
  EXPECT_EQ(6u, Ids().size());
  EXPECT_EQ("2024-01-01_10_00_00", Ids().back());
}

// Two entries share the name "twin", so only the key can tell them apart.
TEST_F(StartListTest, RenameHitsTheDraftByKeyAmongEqualNames) {
  for (const char* k : {"a1", "a2"}) MakeDraft(k);
  WriteIndex(
      ",\"a1\":{\"name\":\"twin\",\"modifyTime\":\"2024-01-01_10:00:00\"}"
      ",\"a2\":{\"name\":\"twin\",\"modifyTime\":\"2024-02-01_10:00:00\"}");
  MakeList();
  ASSERT_NE(Tile("a1"), nullptr);
  // The tile is selected by key, never by name.
  list->SetCurrent(Tile("a1"));  // the second "twin" in index order
  ASSERT_EQ(0, list->StartRename());
  ASSERT_NE(list->RenameField(), nullptr);
  // Only a1 changes, both in the index file and in the tile; a2 keeps "twin".
  ASSERT_EQ(0, list->ApplyRename("renamed"));
  CRellJson idx;
  ASSERT_EQ(0, idx.Load((drafts + "qorMediaLocalDraft.json").c_str()));
  EXPECT_STREQ("renamed", idx.GetRoot()->FindNode("a1")->GetValue("name"));
  EXPECT_STREQ("twin", idx.GetRoot()->FindNode("a2")->GetValue("name"));
  EXPECT_EQ("renamed", Tile("a1")->name);
}

TEST_F(StartListTest, DeleteKeepsTheOpenDraftAndHostileIdsDeleteNothing) {
  for (const char* k : {"d1", "d2", "d3"}) MakeDraft(k);
  // Something beside the drafts folder that a hostile id would reach.
  const std::string outside = std::string(inst->resources->GetDraftRoot()) + "local/keep/";
  DirCreatePath(outside.c_str());
  WriteFileText(outside + "keep.txt", "keep");
  WriteIndex(
      ",\"d1\":{\"name\":\"one\",\"modifyTime\":\"2024-01-01_10:00:00\"}"
      ",\"d2\":{\"name\":\"two\",\"modifyTime\":\"2024-01-02_10:00:00\"}"
      ",\"d3\":{\"name\":\"three\",\"modifyTime\":\"2024-01-03_10:00:00\"}"
      ",\"\":{\"name\":\"empty\"},\".\":{\"name\":\"dot\"},\"..\":{\"name\":\"up\"}"
      ",\"../keep\":{\"name\":\"escape\"},\"d1/..\":{\"name\":\"inner\"}");
  // Marks d2 as the draft currently open, which DeleteChecked must leave alone.
  snprintf(inst->draftName, sizeof(inst->draftName), "d2");
  MakeList();
  // Everything checked, including the hostile entries and the open draft.
  POSITION pos = list->Tiles().GetHeadPosition();
  while (pos) list->Tiles().GetNext(pos)->SetChecked(true);
  // The call returns 0 even though it skipped the open draft and the entries with unusable ids.
  ASSERT_EQ(0, list->DeleteChecked());
  // Only the d1 and d3 folders go; the sibling keep folder, reachable only through "../keep",
  // survives.
  EXPECT_FALSE(IsDir(drafts + "d1"));
  EXPECT_FALSE(IsDir(drafts + "d3"));
  EXPECT_TRUE(IsFile(drafts + "d2/d2.qor"));  // the open draft stays
  EXPECT_TRUE(IsFile(outside + "keep.txt"));
  // The index file itself stays, with d1's entry removed and d2's kept.
  EXPECT_TRUE(IsFile(drafts + "qorMediaLocalDraft.json"));
  CRellJson idx;
  ASSERT_EQ(0, idx.Load((drafts + "qorMediaLocalDraft.json").c_str()));
  EXPECT_EQ(nullptr, idx.GetRoot()->FindNode("d1"));
  EXPECT_NE(nullptr, idx.GetRoot()->FindNode("d2"));

  // Empty and dot names, either kind of slash, and any ".." inside a key are refused. Plain names
  // and dated keys pass.
  struct Case {
    const char* key;
    bool safe;
  } cases[] = {{"", false},     {".", false},    {"..", false}, {"../keep", false},           {"a/b", false},
               {"a\\b", false}, {"x..y", false}, {"d2", true},  {"2024-01-01_10_00_00", true}};
  for (const Case& c : cases) EXPECT_EQ(c.safe, StartDraftKeySafe(c.key)) << c.key;
  // A link named like a draft is not followed.
  DirCreatePath((env.tmp.path() + "victim/").c_str());
  WriteFileText(env.tmp.path() + "victim/v.txt", "v");
  // A link inside the drafts folder that points at a folder outside it.
  ASSERT_EQ(0, symlink((env.tmp.path() + "victim").c_str(), (drafts + "link").c_str()));
  // Deleting by the link's name returns false, and the target's file remains.
  EXPECT_FALSE(StartDeleteDraftFolder(drafts, "link"));
  EXPECT_TRUE(IsFile(env.tmp.path() + "victim/v.txt"));
}

TEST_F(StartListTest, APendingPartnerImportHoldsBackThePartnerCatalogue) {
  TempDir dir;
  const std::string folder = dir.path() + "Zept Drafts/";
  DirCreatePath(folder.c_str());
  WriteFileText(folder + "draftinfo.json",
                "{\"drafts\":[{\"name\":\"one\",\"id\":\"idA\"},{\"name\":\"two\",\"id\":\"idB\"}]}");
  const std::string listPath = std::string(inst->dataFolder) + "qorZeptDraft.json";
  // Converts the partner's draftinfo.json into a list file in the instance's data folder.
  ASSERT_EQ(0, zept::ConvertCatalogue(folder, listPath));
  LayoutDoc doc("{\"p\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"680\",\"viewHeight\":\"460\"}}");
  CViewMediaZeptDraft* partner = new CViewMediaZeptDraft(inst.get(), nullptr);
  partner->Create(parent.get(), doc.Node("p"));
  // A partner project still loading: the catalogue is refused, no tiles.
  inst->SetPendingImport((folder + "idA/draft.json").c_str());
  // While an import is pending, the source is refused, and the following draw shows no tiles.
  EXPECT_EQ(qor::kErrFailed, partner->SetListSource(listPath.c_str(), CViewMediaZeptDraft::kMediaType));
  partner->DrawTo(parent->GetBitmap(), nullptr);
  EXPECT_EQ(0, (int)partner->Tiles().GetCount());
  // Its load ended: the catalogue is taken and read on the next draw.
  inst->SetPendingImport(nullptr);
  EXPECT_EQ(0, partner->SetListSource(listPath.c_str(), CViewMediaZeptDraft::kMediaType));
  partner->DrawTo(parent->GetBitmap(), nullptr);
  // One tile per catalogue entry: two.
  EXPECT_EQ(2, (int)partner->Tiles().GetCount());
  // A later path replaces an earlier one.
  inst->SetPendingImport("/a.json");
  inst->SetPendingImport("/b.json");
  // Only the most recent path is kept.
  EXPECT_STREQ("/b.json", inst->pendingImport);
  inst->SetPendingImport(nullptr);
}

TEST(StartZept, IniValuesDecode) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"C:\\\\Users\\\\\\x4e2d\\x6587\\\\Drafts", "C:\\\\Users\\\\\u4e2d\u6587\\\\Drafts/"},
      {"\\xe9X1", "\ue901/"},
      {"\\x41", "A/"},
      {"\\x41\\x42", "AB/"},
      {"\\xAB", "\u0000\u0000/"},
      {"abc\\x4", "abc/"},
      {"abc\\x4e2", "abc/"},
      {"/home/u/Zept Drafts", "/home/u/Zept Drafts/"},
  };
  for (const Case& c : cases) {
    std::string expect = c.out;
    // A std::string built from the table's const char* value stops at its first zero byte, so the
    // intended value (one zero byte then '/') is set here.
    if (std::string(c.in) == "\\xAB") expect = std::string(1, '\0') + "/";
    // Every decoded value ends in '/'. Incomplete escapes at the end are dropped along with their
    // digits.
    EXPECT_EQ(expect, zept::DecodeIniValue(c.in)) << c.in;
  }
  // A long value is cut to 127 units.
  EXPECT_EQ(std::string(127, 'a') + "/", zept::DecodeIniValue(std::string(300, 'a').c_str()));
}

// The catalogue keeps duplicate names as separate entries, keyed by id.
TEST(StartZept, CatalogueConvertsAndTheNewestProjectWins) {
  TempDir dir;
  const std::string folder = dir.path() + "Zept Drafts/";
  DirCreatePath((folder + "idA/").c_str());
  DirCreatePath((folder + "idB/").c_str());
  WriteFileText(folder + "draftinfo.json",
                "{\"drafts\":[{\"name\":\"one\",\"id\":\"idA\",\"duration\":1999},"
                "{\"name\":\"one\",\"id\":\"idB\"},{\"name\":\"bad\",\"id\":\"../x\"},{\"id\":\"noName\"}]}");
  const std::string list = dir.path() + "qorZeptDraft.json";
  // The "../x" entry and the entry without a name are left out of the list.
  ASSERT_EQ(0, zept::ConvertCatalogue(folder, list));
  CRellJson doc;
  ASSERT_EQ(0, doc.Load(list.c_str()));
  EXPECT_STREQ("qorEditor", doc.GetRoot()->GetValue("product"));
  EXPECT_STREQ("zept_draft", doc.GetRoot()->GetValue("mediaType"));
  std::vector<std::string> ids;
  POSITION pos = doc.GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = doc.GetRoot()->m_lstNode.GetNext(pos);
    EXPECT_STREQ("one", n->m_pName);
    ids.push_back(n->GetString("itemID", false, ""));
  }
  // The ids follow catalogue order.
  EXPECT_EQ((std::vector<std::string>{"idA", "idB"}), ids);
  CJsonNode* first = doc.GetRoot()->m_lstNode.GetHead();
  // A duration of 1999 comes out as 1, so the value is scaled down and truncated; rounding would
  // give 2.
  EXPECT_EQ(1, first->GetInt("duration", false, -1));
  // thumbFile is the folder plus the id plus "/cover.jpg", even though no cover file was written.
  EXPECT_EQ(folder + "idA/cover.jpg", first->GetString("thumbFile", false, ""));
  // A catalogue without a first member, or none at all: nothing written.
  WriteFileText(folder + "draftinfo.json", "{}");
  unlink(list.c_str());
  // An empty catalogue fails without creating the list file.
  EXPECT_EQ(qor::kErrFailed, zept::ConvertCatalogue(folder, list));
  EXPECT_FALSE(IsFile(list));

  // Newest "*.json" by write time.
  WriteFileText(folder + "idA/a.json", "{}");
  WriteFileText(folder + "idA/b.json", "{}");
  WriteFileText(folder + "idA/c.txt", "{}");
  // UTIME_OMIT leaves the access time alone. The modification times become 1000 and then 2000
  // seconds after the epoch, so b.json is the newest, while c.txt is ignored as not ".json".
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  utimensat(AT_FDCWD, (folder + "idA/a.json").c_str(), times, 0);
  times[1].tv_sec = 2000;
  utimensat(AT_FDCWD, (folder + "idA/b.json").c_str(), times, 0);
  std::string path;
  ASSERT_EQ(0, zept::NewestProject(folder, "idA", &path));
  EXPECT_EQ(folder + "idA/b.json", path);
  // idB holds no json file, so it fails; ".." and an empty id are also refused.
  EXPECT_EQ(qor::kErrFailed, zept::NewestProject(folder, "idB", &path));
  EXPECT_NE(0, zept::NewestProject(folder, "..", &path));
  EXPECT_NE(0, zept::NewestProject(folder, "", &path));
  // The ini: its second line after the first '='.
  WriteFileText(dir.path() + "Z.ini", "[General]\r\ndraftPath=" + dir.path() + "Zept Drafts\r\n");
  // The value after '=' has its '\r' stripped and a slash appended, giving the folder path.
  EXPECT_EQ(folder, zept::FindDraftFolder(dir.path() + "Z.ini", "fallback/"));
  // A missing ini gives the fallback.
  EXPECT_EQ("fallback/", zept::FindDraftFolder(dir.path() + "none.ini", "fallback/"));
  WriteFileText(dir.path() + "N.ini", "[General]\nno value\n");
  // When the second line has no '=', the result is the ini path itself, not the fallback.
  EXPECT_EQ(dir.path() + "N.ini", zept::FindDraftFolder(dir.path() + "N.ini", "fallback/"));
}

}  // namespace
