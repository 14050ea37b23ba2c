// The server-material panels and tile downloads against a material server
// the test starts on loopback: category index to category list, page
// caches (and no reload for the same bytes), the "kivo://" rewrite, archive
// downloads unpacked below the kind folder, and hostile answers (ids and
// extensions that would leave their folder, traversal and absolute archive
// entries, truncated bodies, no length, missing pages with a cache).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaVelmo.h"
#include "medialib/MediaVideo.h"
#include "view/ViewBtn.h"
#include "net/NetSettings.h"
#include "net/NetTestUtil.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"
#include "view/ViewTestUtil.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// Records every event posted to the main view so tests can count them by code and by the object
// passed as data. PostEvent and Count both take the mutex, so an event recorded on another thread
// and a count taken on the test thread never touch the vector at once.
class EventLog : public CViewMainLink {
 public:
  // Keeps the code, parameter and data pointer of each event, ignores the flag and always answers
  // 0.
  int32_t PostEvent(qorEventItem* e, bool) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back({e->code, e->param, e->data});
    return 0;
  }
  // The remaining callbacks of the main-view link are answered with 0 and not recorded.
  int32_t OnSelectItem(void*, int64_t, int64_t) override { return 0; }
  int32_t OnItemParam(void*, int32_t, int64_t) override { return 0; }
  int32_t OnAppEvent(int32_t, int32_t, int64_t) override { return 0; }
  // Counts events that match both the code and the data pointer, so the same code posted for
  // another panel or tile is not counted. For example, with events (0x50000016, p) and
  // (0x50000016, q), Count(0x50000016, p) gives 1.
  int Count(int32_t code, void* data) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    // The comparison yields 0 or 1, added straight to the count.
    for (auto& e : events) n += e.code == code && e.data == data;
    return n;
  }
  // One recorded event: its code, its parameter and the pointer it came with.
  struct Event {
    int32_t code;
    int64_t param;
    void* data;
  };
  std::mutex mu;
  std::vector<Event> events;
};

// Every regular file below a folder (recursively).
void ListFiles(const std::string& dir, std::set<std::string>* out) {
  // The folder must end in a slash, because each entry's path is made by appending its name
  // directly. A folder that cannot be opened adds nothing.
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir + n;
    struct stat st;
    // lstat does not follow links, so a link to a folder is listed as a file and not descended
    // into. Entries whose status cannot be read are skipped.
    if (lstat(p.c_str(), &st) != 0) continue;
    // Sub-folders are walked with a trailing slash added, keeping the rule above for the recursive
    // call.
    if (S_ISDIR(st.st_mode))
      ListFiles(p + "/", out);
    else
      out->insert(p);
  }
  closedir(d);
}

// Whole file as bytes. A missing file gives an empty string, so a comparison with real content
// fails instead of crashing.
std::string ReadAll(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Drops the query so replies and request counts are keyed by path alone, e.g.
// "/effect/list?page=5" becomes "/effect/list".
std::string PathOnly(const std::string& request) {
  std::string p = RequestPath(request);
  return p.substr(0, p.find('?'));
}

// A zip made by Python's zipfile with the given entry names and texts.
std::string MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  // Entry names and texts are pasted between single quotes of a Python literal, so none of them
  // may contain a quote or a backslash.
  std::string script = "import zipfile\nz=zipfile.ZipFile('" + path + "','w')\n";
  for (auto& e : entries) script += "z.writestr(" + std::string("'") + e.first + "','" + e.second + "')\n";
  script += "z.close()\n";
  // The script lies next to the archive, so tests that make archives snapshot the temporary folder
  // again afterwards; otherwise the script and the zip would count as stray files.
  const std::string py = path + ".py";
  WriteFileAt(py, script);
  // A failing script fails the expectation but the test goes on. The returned bytes are then
  // whatever the file holds, possibly nothing.
  EXPECT_EQ(0, system(("python3 '" + py + "'").c_str()));
  return ReadAll(path);
}

// Starts a loopback server that answers from a path-to-reply map, an instance whose main view is
// the event log, the kind folders below the data folder and a parent view. It then records every
// file already present, so later checks see only what the code under test wrote.
class MaterialTest : public ::testing::Test {
 protected:
  // The server is created first because UseServer reads its port. The file snapshot is taken last,
  // so the folders and anything the parent writes count as present before.
  void SetUp() override {
    server.reset(new ScriptServer([this](const std::string& request) { return Answer(request); }));
    inst.reset(new CViewInst());
    inst->SetMainView(&log);
    data = inst->dataFolder;
    for (const char* d : {"effect/", "filter/", "image/", "video/", "audio/", "cover/"})
      DirCreatePath((data + d).c_str());
    UseServer(true);
    parent.reset(MakeParent(inst.get(), 600, 400));
    ListFiles(env.tmp.path(), &before);
  }
  // Views go before the instance they were made from, and the server goes last. Network settings
  // are global, so they are reset to defaults for the next test.
  void TearDown() override {
    parent.reset();
    inst.reset();
    server.reset();
    NetSetSettings(CNetSettings());
  }
  void UseServer(bool on) {
    CNetSettings s = TestSettings();
    if (on) {
      snprintf(s.materialServer, sizeof(s.materialServer), "http://127.0.0.1:%d", server->port());
      snprintf(s.materialCdnBase, sizeof(s.materialCdnBase), "%s", server->Url("cdn/").c_str());
    }
    NetSetSettings(s);
  }
  // Called by the server for every request. The lock guards the map against Serve on the test
  // thread. Any path not served gets a 404 with body "missing".
  NetReply Answer(const std::string& request) {
    std::lock_guard<std::mutex> g(mu);
    auto it = replies.find(PathOnly(request));
    if (it == replies.end()) return HttpReply("missing", "", 404);
    return it->second;
  }
  // A later call for the same path replaces the earlier reply. The path is given without a query,
  // as Answer looks it up.
  void Serve(const std::string& path, const NetReply& reply) {
    std::lock_guard<std::mutex> g(mu);
    replies[path] = reply;
  }
  // Counts every request the server recorded whose path without query matches, so
  // "/effect/list?page=5" and "/effect/list?page=6" both count for "/effect/list".
  int Requests(const std::string& path) {
    int n = 0;
    for (auto& r : server->requests()) n += PathOnly(r) == path;
    return n;
  }
  // Creates a panel of kind T at 400 by 300 at the origin inside the parent view, from a one-node
  // layout.
  template <class T>
  T* Make() {
    LayoutDoc doc("{\"p\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"400\",\"viewHeight\":\"300\"}}");
    T* p = new T(inst.get(), nullptr);
    p->Create(parent.get(), doc.Node("p"));
    return p;
  }
  // Files written since the set-up that lie outside the data folder.
  std::vector<std::string> StrayFiles() {
    std::set<std::string> now;
    ListFiles(env.tmp.path(), &now);
    std::vector<std::string> out;
    for (auto& f : now)
      if (!before.count(f) && f.compare(0, data.size(), data) != 0) out.push_back(f);
    return out;
  }
  // Waits for the worker's hand-over and takes it on this (interface) thread.
  bool Apply(CViewMediaVelmo* p) {
    return WaitUntil([&] { return p->ApplyPending() != 0; });
  }

  // Gives the temporary folder that StrayFiles walks.
  ViewEnv env;
  // Declared before the instance that holds a pointer to it, so it is destroyed after it.
  EventLog log;
  // Guards only the reply map, which the server thread reads and the test thread writes.
  std::mutex mu;
  std::map<std::string, NetReply> replies;
  std::unique_ptr<ScriptServer> server;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
  // The instance's data folder with trailing slash; the kind folders are made below it.
  std::string data;
  // Files present at set-up, or at the latest re-snapshot after an archive was made.
  std::set<std::string> before;
};

// Wraps material objects in the page shape {"data":{"materials":[...]}}; Page("") gives an empty
// list.
std::string Page(const std::string& materials) { return "{\"data\":{\"materials\":[" + materials + "]}}"; }

// Child names of a JSON node in list order, so tests can check that favourites come first.
std::vector<std::string> Keys(CJsonNode* root) {
  std::vector<std::string> out;
  POSITION pos = root->m_lstNode.GetHeadPosition();
  while (pos) out.push_back(root->m_lstNode.GetNext(pos)->m_pName);
  return out;
}

}  // namespace

TEST(MaterialNames, PageIdsExtensionsAndRewrite) {
  struct {
    const char* address;
    const char* id;
  } const ids[] = {
      {"http://h/effect/type_12.json", "12"},
      {"http://h/list?page=a-b_C", "a-b_C"},
      {"http://h/effect/type_../../a.json", ""},
      {"http://h/list?id=../../a", ""},
      {"http://h/effect/index.json", ""},
      {"http://h/effect/type_.json", ""},
      {"http://h/list?id=0123456789012345678901234567890", "0123456789012345678901234567890"},
      {"http://h/list?id=01234567890123456789012345678901", ""},
      {"http://h/list?id=a/b", ""},
  };
  // Ids come from "type_<id>.json" or from a "page" or "id" query. Traversal, a slash, "index", an
  // empty id and anything of 32 characters are refused, while 31 characters still pass.
  for (auto& c : ids) EXPECT_EQ(c.id, MediaPageId(c.address)) << c.address;
  // Accepted extensions go up to four characters and mix case and digits; "webmx" at five
  // characters, an empty one, and any with a slash, space or question mark are refused.
  for (const char* ok : {"mp4", "PNG", "jpeg", "7z"}) EXPECT_TRUE(MediaServerExtValid(ok)) << ok;
  for (const char* bad : {"", "webmx", "mp4/../x", "p g", "mp4?x"}) EXPECT_FALSE(MediaServerExtValid(bad)) << bad;

  // With default settings there is no CDN base, so the rewrite leaves the address alone.
  CNetSettings s;
  NetSetSettings(s);
  EXPECT_EQ("kivo://x/y.png", MediaRewriteAddress("kivo://x/y.png"));  // no base: unchanged
  snprintf(s.materialCdnBase, sizeof(s.materialCdnBase), "http://127.0.0.1:9/cdn/");
  NetSetSettings(s);
  EXPECT_EQ("http://127.0.0.1:9/cdn/x/y.png", MediaRewriteAddress("kivo://x/y.png"));
  EXPECT_EQ("https://a/b.png", MediaRewriteAddress("https://a/b.png"));
  // Not a fixture test, so it resets the global settings itself.
  NetSetSettings(CNetSettings());
}

TEST_F(MaterialTest, IndexGivesCategoryListWithFavouritesFirst) {
  // Four categories: A with a numeric id, B with no id, C with an id that climbs folders and D
  // with a string id. Only A and D may reach the category list.
  const std::string index =
      "{\"data\":{\"categories\":[{\"name\":\"A\",\"id\":7},{\"name\":\"B\"},"
      "{\"name\":\"C\",\"id\":\"../../a\"},{\"name\":\"D\",\"id\":\"9\"}]}}";
  Serve("/filter/index.json", HttpReply(index));
  CViewMediaFilter* p = Make<CViewMediaFilter>();
  // A null address is refused, while an empty one means the default index on the material server.
  ASSERT_EQ(qor::kErrArg, p->LoadIndex(nullptr));
  ASSERT_EQ(0, p->LoadIndex(""));
  ASSERT_TRUE(Apply(p));
  // At least one event of this code must carry the panel as its data once the worker's result is
  // applied.
  EXPECT_GE(log.Count(0x50000016, p), 1);
  // The raw index is stored byte for byte next to the derived category list.
  EXPECT_EQ(index, ReadAll(p->GetRawIndexFile()));

  CRellJson doc;
  ASSERT_EQ(0, doc.Load(p->GetCategoryFile()));
  CJsonNode* root = doc.GetRoot();
  EXPECT_STREQ("imageItem", root->GetValue("mediaType"));
  EXPECT_EQ(1, root->GetInt("selectIndex", false, -1));
  std::vector<std::string> keys = Keys(root);
  // Favourites plus A and D; B and C are dropped.
  ASSERT_EQ(3u, keys.size());
  CJsonNode* fav = root->m_lstNode.GetHead();
  // The favourites entry always points at a local file in the kind folder, with media type 100.
  EXPECT_EQ(data + "filter/qorMediaFilterFavor.json", fav->GetValue("jsonFile"));
  EXPECT_EQ(100, fav->GetInt("mediaType", false, 0));
  EXPECT_EQ((std::vector<std::string>{"A", "D"}), std::vector<std::string>(keys.begin() + 1, keys.end()));
  // Numeric id 7 and string id "9" both become "type_<id>.json" addresses on the material server.
  EXPECT_EQ(server->Url("filter/type_7.json"), root->FindNode("A")->GetValue("jsonFile"));
  EXPECT_EQ(server->Url("filter/type_9.json"), root->FindNode("D")->GetValue("jsonFile"));
  EXPECT_TRUE(StrayFiles().empty());

  // An index without "categories" writes nothing.
  remove(p->GetCategoryFile());
  const std::string bad = "{\"data\":{\"list\":[]}}";
  EXPECT_EQ(qor::kErrFailed,
            p->ParseIndex((const uint8_t*)bad.data(), bad.size(), server->Url("filter/index.json").c_str()));
  EXPECT_LE(FileGetSizeAppRel(p->GetCategoryFile()), 0);
}

TEST_F(MaterialTest, PageIsCachedRewrittenAndTheSameBodyCausesNoReload) {
  const std::string body = Page(
      "{\"name\":\"one\",\"id\":\"m1\",\"download_url_self\":\"http://h/one.zip\",\"cover\":\"kivo://x/y.png\","
      "\"duration\":0,\"duration_ms\":2500},"
      "{\"name\":\"two\",\"id\":\"m2\",\"extra_\":{\"download_url_self\":\"http://h/two.zip\"},"
      "\"cover\":\"https://h/c.png\"},"
      "{\"name\":\"nocover\",\"id\":\"m3\",\"download_url_self\":\"http://h/3.zip\"},"
      "{\"name\":\"nourl\",\"id\":\"m4\",\"cover\":\"https://h/c.png\"}");
  Serve("/effect/type_12.json", HttpReply(body));
  CViewMediaEffect* p = Make<CViewMediaEffect>();
  const std::string address = server->Url("effect/type_12.json");
  ASSERT_EQ(0, p->SetListSource(address.c_str(), 0));
  ASSERT_TRUE(Apply(p));
  // The cache name joins the kind folder, the panel's prefix and the page id 12.
  const std::string cache = data + "effect/qorMediaEffect_12.json";
  EXPECT_EQ(cache, p->GetListFile());
  EXPECT_TRUE(p->NeedsReload());
  // Tiles are built from the cache when the panel draws, so drawing must come before counting
  // them.
  p->DrawTo(parent->GetBitmap(), nullptr);
  ASSERT_EQ(2, p->Tiles().GetCount());
  CViewMediaItem* one = p->Tiles().GetHead();
  EXPECT_EQ("one", one->name);
  EXPECT_EQ(server->Url("cdn/x/y.png"), one->thumbFile);
  EXPECT_EQ("http://h/one.zip", one->mediaFile);
  // "duration_ms" 2500 wins over "duration" 0; "two" gives neither and gets 1000.
  EXPECT_EQ(2500, one->duration);
  EXPECT_EQ(6, one->GetItemType());
  EXPECT_TRUE(one->needsDownload);
  CViewMediaItem* two = p->Tiles().GetTail();
  EXPECT_EQ("http://h/two.zip", two->mediaFile);
  EXPECT_EQ(1000, two->duration);

  // The same bytes again: the cache is rewritten, nothing reloads.
  const int events = log.Count(0x50000016, p);
  EXPECT_EQ(0, p->ParseMaterials((const uint8_t*)body.data(), body.size(), address.c_str()));
  // ApplyPending returns 0: identical bytes leave nothing to hand over.
  EXPECT_EQ(0, p->ApplyPending());
  EXPECT_EQ(events, log.Count(0x50000016, p));
  // A "type_" page with a cache is never fetched again.
  ASSERT_EQ(0, p->SetListSource(address.c_str(), 0));
  // Still one request: a "type_" page that has a cache is shown from it and not fetched again.
  EXPECT_EQ(1, Requests("/effect/type_12.json"));
  // An empty page keeps the shown list and writes nothing.
  const std::string empty = Page("");
  const std::string old = ReadAll(cache);
  // Parsing an empty page succeeds but leaves the cache byte for byte as it was.
  EXPECT_EQ(0, p->ParseMaterials((const uint8_t*)empty.data(), empty.size(), address.c_str()));
  EXPECT_EQ(old, ReadAll(cache));
}

TEST_F(MaterialTest, QueryPagesRefetchAndFallBackToTheirCache) {
  // Served under "/effect/list", so any query reaches it; the page id comes from "page=5".
  Serve("/effect/list", HttpReply(Page("{\"name\":\"q\",\"id\":\"1\",\"download_url_self\":\"http://h/q.zip\","
                                       "\"cover\":\"http://h/q.png\"}")));
  CViewMediaEffect* p = Make<CViewMediaEffect>();
  const std::string address = server->Url("effect/list?page=5");
  ASSERT_EQ(0, p->SetListSource(address.c_str(), 0));
  ASSERT_TRUE(Apply(p));
  const std::string cache = data + "effect/qorMediaEffect_5.json";
  ASSERT_GT(FileGetSizeAppRel(cache.c_str()), 0);
  p->DrawTo(parent->GetBitmap(), nullptr);
  // After the panel has drawn the fetched page, no reload is pending.
  EXPECT_FALSE(p->NeedsReload());

  // The server loses the page: the request is made again and the cache shown.
  Serve("/effect/list", HttpReply("gone", "", 404));
  // A query page is fetched on every list change even with a cache, which is why the 404 is
  // reached.
  ASSERT_EQ(0, p->SetListSource(address.c_str(), 0));
  EXPECT_TRUE(p->NeedsReload());  // the cache is shown while the page is fetched
  p->DrawTo(parent->GetBitmap(), nullptr);
  ASSERT_TRUE(Apply(p));
  // At least two: the first fetch and the one that got the 404.
  EXPECT_GE(Requests("/effect/list"), 2);
  EXPECT_EQ(cache, p->GetListFile());
  // The failed fetch leaves the cache shown and the reload still pending.
  EXPECT_TRUE(p->NeedsReload());
}

TEST_F(MaterialTest, HostileAnswersWriteNothingOutsideTheDataFolder) {
  CViewMediaEffect* p = Make<CViewMediaEffect>();
  // Page ids that would leave the folder are refused before any request.
  for (const char* path : {"effect/type_../../a.json", "effect/list?id=../../a", "effect/list?id=a%2F..%2Fb"}) {
    EXPECT_EQ(qor::kErrArg, p->SetListSource(server->Url(path).c_str(), 0)) << path;
  }
  // No connection at all, so the refusal comes before any request is queued.
  EXPECT_EQ(0, server->connections());

  // A page whose body is cut short (announced longer), and one without a
  // length that ends early: nothing is cached.
  const std::string body = Page(
      "{\"name\":\"t\",\"id\":\"1\",\"download_url_self\":\"http://h/t.zip\","
      "\"cover\":\"http://h/t.png\"}");
  // Announces 100 bytes more than it sends and stops after 20, so the body ends short of its
  // length.
  Serve("/effect/type_21.json",
        NetReply{
            {{HttpHeader(200, "Content-Length: " + std::to_string(body.size() + 100) + "\r\n") + body.substr(0, 20)}},
            true});
  // No length, closed after 30 bytes, so the JSON is cut off without anything announcing it.
  Serve("/effect/type_22.json", NetReply{{{HttpHeader(200, "Connection: close\r\n") + body.substr(0, 30)}}, true});
  // The queue drops a page request while the panel's previous one runs:
  // each is asked again until the server has seen it.
  Serve("/effect/type_23.json", HttpReply(body));
  // A page answered between two tries is handed to the panel by the next
  // list change, which applies it first: that counts as shown too.
  bool applied = false;
  // Each round first applies any handed-over page, remembering whether one was applied, then asks
  // again until the server has seen the path. path + 1 drops the leading slash that Url adds
  // itself.
  for (const char* path : {"/effect/type_21.json", "/effect/type_22.json", "/effect/type_23.json"}) {
    const std::string url = server->Url(path + 1);
    ASSERT_TRUE(WaitUntil([&] {
      applied = p->ApplyPending() != 0 || applied;
      p->SetListSource(url.c_str(), 0);
      return Requests(path) >= 1;
    })) << path;
  }
  // When no page was applied during the loop, one more hand-over is awaited so page 23 reaches its
  // cache.
  ASSERT_TRUE(applied || Apply(p));
  // The cut and unannounced pages leave no cache; the whole page 23 does.
  EXPECT_LE(FileGetSizeAppRel((data + "effect/qorMediaEffect_21.json").c_str()), 0);
  EXPECT_LE(FileGetSizeAppRel((data + "effect/qorMediaEffect_22.json").c_str()), 0);
  EXPECT_GT(FileGetSizeAppRel((data + "effect/qorMediaEffect_23.json").c_str()), 0);
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(MaterialTest, TileTargetsKeepTheirKindFolderAndASafeExtension) {
  // Media type 50 sends this panel's downloads to the video folder.
  CViewMediaVelmo* video = Make<CViewMediaVelmo>();
  video->SetListSource(nullptr, 50);
  CViewMediaEffect* effect = Make<CViewMediaEffect>();
  struct {
    CViewMediaList* list;
    const char* address;
    const char* folder;
    const char* ext;
  } const cases[] = {
      {video, "http://h/a/b.mov", "video/", ".mov"},
      {video, "http://h/v/clip.mp4/../x", "video/", ".mp4"},
      {video, "http://h/v/clip.mp4?sig=123", "video/", ".mp4"},
      {video, "http://h/v/noext", "video/", ".mp4"},
      {effect, "http://h/e/pack.jpeg", "effect/", ".jpeg"},
      {effect, "http://h/e/pack.toolong", "effect/", ".zip"},
      {effect, "http://h/e/p.a b", "effect/", ".zip"},
  };
  for (auto& c : cases) {
    CViewMediaItem tile(c.list, inst.get());
    tile.mediaFile = c.address;
    // True means the target file is not there yet, so a download is due.
    EXPECT_TRUE(tile.StartMediaDownload()) << c.address;
    CMd5Hash md5;
    // The target is the kind folder, the MD5 of the whole address and the chosen extension, so
    // hostile path parts never reach the file name.
    EXPECT_EQ(data + c.folder + md5.Digest(c.address) + c.ext, tile.targetPath) << c.address;
  }
}

TEST_F(MaterialTest, EffectArchiveDownloadsAndUnpacksBelowItsMd5Folder) {
  // The archive is made in the temporary folder, then the snapshot is retaken so the zip and its
  // script do not count as stray.
  const std::string zip = MakeZip(env.tmp.path() + "pkg.zip", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
  before.clear();
  ListFiles(env.tmp.path(), &before);
  Serve("/e/pkg.zip", HttpReply(zip));
  CViewMediaEffect* p = Make<CViewMediaEffect>();
  const std::string url = server->Url("e/pkg.zip");
  // The tile must be in the panel's list for its download to be handled by the panel.
  CViewMediaItem* tile = new CViewMediaItem(p, inst.get());
  p->Tiles().AddTail(tile);
  tile->mediaFile = url;
  ASSERT_EQ(0, tile->Activate());
  // Each round applies any finished download; done when the tile no longer needs a download.
  ASSERT_TRUE(WaitUntil([&] { return tile->ApplyDownload() && !tile->needsDownload; }));
  CMd5Hash md5;
  // Archives unpack into a folder named by the MD5 of their address, without extension, and the
  // tile's media file becomes that folder.
  const std::string folder = data + "effect/" + md5.Digest(url.c_str());
  EXPECT_EQ(folder, tile->mediaFile);
  EXPECT_EQ("alpha", ReadAll(folder + "/a.txt"));
  EXPECT_EQ("beta", ReadAll(folder + "/sub/b.txt"));
  // Code 0x50000017 must be posted with the tile as data.
  EXPECT_GE(log.Count(0x50000017, tile), 1);
  EXPECT_TRUE(StrayFiles().empty());

  // A second tile of the same address is present from the start.
  CViewMediaItem again(p, inst.get());
  again.mediaFile = url;
  // False: the unpacked folder already exists, so the new tile points at it without downloading.
  EXPECT_FALSE(again.StartMediaDownload());
  EXPECT_EQ(folder, again.mediaFile);
}

TEST_F(MaterialTest, HostileArchivesAndBrokenDownloadsLeaveNothingPresent) {
  const std::string evil = MakeZip(env.tmp.path() + "zips/evil.zip",
                                   {{"../../escaped.txt", "x"}, {"/abs_escaped.txt", "y"}, {"ok.txt", "z"}});
  before.clear();
  ListFiles(env.tmp.path(), &before);
  Serve("/e/evil.zip", HttpReply(evil));
  // A 5000-byte body used twice: 100 bytes of it under a length of 5000, and all of it without a
  // length.
  const std::string full(5000, 'v');
  Serve("/v/cut.mp4", NetReply{{{HttpHeader(200, "Content-Length: 5000\r\n") + full.substr(0, 100)}}, true});
  Serve("/v/whole.mp4", NetReply{{{HttpHeader(200, "Connection: close\r\n") + full}}, true});
  CViewMediaEffect* p = Make<CViewMediaEffect>();
  CViewMediaVelmo* video = Make<CViewMediaVelmo>();
  video->SetListSource(nullptr, 50);

  // Traversal and absolute entries stay inside the package's folder.
  CViewMediaItem* tile = new CViewMediaItem(p, inst.get());
  p->Tiles().AddTail(tile);
  tile->mediaFile = server->Url("e/evil.zip");
  ASSERT_EQ(0, tile->Activate());
  ASSERT_TRUE(WaitUntil([&] { return tile->ApplyDownload() && !tile->needsDownload; }));
  EXPECT_TRUE(StrayFiles().empty());
  std::set<std::string> files;
  ListFiles(data, &files);
  // No file whose path holds "escaped" anywhere below the data folder, so neither hostile entry
  // was written under its own name.
  for (auto& f : files) EXPECT_EQ(std::string::npos, f.find("escaped")) << f;

  // Truncated, missing (404) and unannounced-length media.
  struct {
    const char* path;
    bool present;
  } const cases[] = {{"v/cut.mp4", false}, {"v/missing.mp4", false}, {"v/whole.mp4", true}};
  for (auto& c : cases) {
    CViewMediaItem* t = new CViewMediaItem(video, inst.get());
    video->Tiles().AddTail(t);
    t->mediaFile = server->Url(c.path);
    ASSERT_EQ(0, t->Activate()) << c.path;
    // Done once the result is applied and the download either failed, shown by a negative percent,
    // or completed.
    ASSERT_TRUE(WaitUntil([&] { return t->ApplyDownload() && (t->downloadPercent < 0 || !t->needsDownload); }))
        << c.path;
    EXPECT_EQ(c.present, !t->needsDownload) << c.path;
    if (c.present) {
      EXPECT_EQ(full, ReadAll(t->mediaFile));
    } else {
      // A failed download ends at -1 and leaves neither the target nor its ".part" file.
      EXPECT_EQ(-1, t->downloadPercent) << c.path;
      EXPECT_LE(FileGetSizeAppRel(t->targetPath.c_str()), 0) << c.path;
      EXPECT_LE(FileGetSizeAppRel((t->targetPath + ".part").c_str()), 0) << c.path;
      // Read back from its list entry, it still needs its download.
      CViewMediaItem reread(video, inst.get());
      reread.mediaFile = server->Url(c.path);
      // Nothing was left at the target, so a fresh tile for the same address still wants to
      // download.
      EXPECT_TRUE(reread.StartMediaDownload()) << c.path;
    }
  }
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(MaterialTest, WithoutAServerNothingIsContacted) {
  // The material server and CDN base keep only the test defaults.
  UseServer(false);
  const std::string cached = data + "effect/qorMediaEffect_4.json";
  // A cached page for id 4 with one entry, written before the panel exists.
  WriteFileAt(cached,
              "{\"product\":\"qorEditor\",\"mediaType\":\"EffectType\",\"x\":{\"mediaFile\":\"http://h/x.zip\"}}");
  CViewMediaEffect* p = Make<CViewMediaEffect>();
  // Loading the index without a server still returns 0.
  EXPECT_EQ(0, p->LoadIndex(""));
  // Page 5 has no cache and no server, yet the call returns 0.
  EXPECT_EQ(0, p->SetListSource(server->Url("effect/type_5.json").c_str(), 0));
  // A cached page still shows.
  EXPECT_EQ(0, p->SetListSource(server->Url("effect/type_4.json").c_str(), 0));
  p->DrawTo(parent->GetBitmap(), nullptr);
  // The one cached entry becomes a tile.
  EXPECT_EQ(1, p->Tiles().GetCount());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the index delay
  EXPECT_EQ(0, server->connections());
}

TEST_F(MaterialTest, AudioPanelReadsMusicAndSoundEffectShapes) {
  // Music pages use "data.list": "song" has an empty URL, a "sid" and a duration in seconds;
  // "nocover" must be dropped.
  const std::string music =
      "{\"data\":{\"list\":[{\"name\":\"song\",\"download_url\":\"\",\"sid\":\"42\","
      "\"cover\":\"kivo://c.png\",\"duration\":30},{\"name\":\"nocover\",\"download_url\":\"x\"}]}}";
  Serve("/audio/audio/type_3.json", HttpReply(music));
  Serve("/audio/music/index.json",
        HttpReply("{\"data\":{\"categories\":[{\"name\":\"Rain\",\"id\":\"8\"},{\"name\":\"Bad\",\"id\":\"../x\"}]}}"));
  CViewMediaAudio* p = Make<CViewMediaAudio>();
  // A music page: an empty address is kept, seconds become milliseconds,
  // the cover is not rewritten.
  ASSERT_EQ(0, p->SetListSource(server->Url("audio/audio/type_3.json").c_str(), 0));
  // The page id is known as soon as the source is set, before any fetch.
  EXPECT_EQ("3", p->GetPageId());
  ASSERT_TRUE(Apply(p));
  p->DrawTo(parent->GetBitmap(), nullptr);
  ASSERT_EQ(1, p->Tiles().GetCount());
  CViewMediaItem* song = p->Tiles().GetHead();
  // An empty download URL is kept as it is, since the play address is asked for on activation.
  EXPECT_EQ("", song->mediaFile);
  EXPECT_EQ("42", song->itemID);
  // Music durations are in seconds: 30 becomes 30000.
  EXPECT_EQ(30000, song->duration);
  EXPECT_EQ("kivo://c.png", song->thumbFile);
  EXPECT_EQ(2, song->GetItemType());
  // The page is asked for every time, cache or not.
  ASSERT_TRUE(WaitUntil([&] {
    p->SetListSource(server->Url("audio/audio/type_3.json").c_str(), 0);
    return Requests("/audio/audio/type_3.json") >= 2;
  }));
  // A music page in the sound-effect shape does not parse.
  const std::string effects = "{\"data\":{\"materials\":[]}}";
  // The music page in the "materials" shape is refused.
  EXPECT_EQ(qor::kErrFailed, p->ParseMaterials((const uint8_t*)effects.data(), effects.size(),
                                               server->Url("audio/audio/type_3.json").c_str()));

  // Sound effects: their own index and category list, with item ids.
  ASSERT_EQ(0, p->SetMusic(false));
  ASSERT_TRUE(Apply(p));
  CRellJson doc;
  ASSERT_EQ(0, doc.Load((data + "audio/qorMediaMusicLeft.json").c_str()));
  EXPECT_STREQ("audioType", doc.GetRoot()->GetValue("mediaType"));
  ASSERT_TRUE(doc.GetRoot()->FindNode("Rain"));
  // Sound-effect categories keep their id as "itemID"; "Bad" with a climbing id is dropped.
  EXPECT_STREQ("8", doc.GetRoot()->FindNode("Rain")->GetValue("itemID"));
  EXPECT_EQ(server->Url("audio/music/type_8.json"), doc.GetRoot()->FindNode("Rain")->GetValue("jsonFile"));
  EXPECT_EQ(nullptr, doc.GetRoot()->FindNode("Bad"));
  // An empty "materials" page is accepted for sound effects and still writes its cache.
  EXPECT_EQ(0, p->ParseMaterials((const uint8_t*)effects.data(), effects.size(),
                                 server->Url("audio/music/type_8.json").c_str()));
  EXPECT_GT(FileGetSizeAppRel((data + "audio/qorMediaMusicList_8.json").c_str()), 0);  // header only
  EXPECT_TRUE(StrayFiles().empty());
}

namespace {
// The stock-video panel with its sub-category bar, as the media layout has it.
CViewMediaVideo* MakeVideo(CViewInst* inst, CViewBase* parent) {
  // The nested "viewBarMediaVideo" node gives the panel a 28-pixel sub-category bar.
  LayoutDoc doc(
      "{\"p\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"400\",\"viewHeight\":\"300\","
      "\"viewBarMediaVideo\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"0\",\"viewHeight\":\"28\"}}}");
  CViewMediaVideo* p = new CViewMediaVideo(inst, nullptr);
  p->Create(parent, doc.Node("p"));
  return p;
}

// The bar's children in order, taken as its buttons.
std::vector<CViewBase*> Buttons(CViewBar* bar) {
  std::vector<CViewBase*> out;
  POSITION pos = bar->Children().GetHeadPosition();
  while (pos) out.push_back(bar->Children().GetNext(pos));
  return out;
}
}  // namespace

TEST_F(MaterialTest, StockVideoCategoriesSubCategoriesAndPages) {
  // "Nature" has children 21 and 22, "City" has none and "Bad" has an id that climbs folders.
  Serve("/video/index.json",
        HttpReply(
            "{\"data\":{\"categories\":[{\"name\":\"Nature\",\"id\":5,\"children\":[{\"id\":21,\"name\":\"Sea\"},"
            "{\"id\":22,\"name\":\"Sky\"}]},{\"name\":\"City\",\"id\":\"6\"},{\"name\":\"Bad\",\"id\":\"../x\"}]}}"));
  // "wave" is complete, "nocover" lacks a cover and "gull" has no id but a duration of 4200.
  const std::string page21 = Page(
      "{\"name\":\"wave\",\"id\":\"w1\",\"download_url\":\"http://h/wave.mp4\",\"cover\":\"http://h/w.jpg\"},"
      "{\"name\":\"nocover\",\"id\":\"w2\",\"download_url\":\"http://h/n.mp4\"},"
      "{\"name\":\"gull\",\"download_url\":\"http://h/gull.mp4\",\"cover\":\"http://h/g.jpg\",\"duration\":4200}");
  Serve("/video/type_21.json", HttpReply(page21));
  Serve("/video/type_22.json", HttpReply(Page("")));
  Serve("/video/type_6.json", HttpReply(Page("")));
  CViewMediaVideo* p = MakeVideo(inst.get(), parent.get());
  ASSERT_NE(nullptr, p->GetSubBar());
  // The stock-video panel reports media type 50.
  EXPECT_EQ(50, p->GetMediaType());
  ASSERT_EQ(0, p->LoadIndex(""));
  ASSERT_TRUE(Apply(p));

  // The category list: favourites first, then the categories with their ids.
  CRellJson doc;
  ASSERT_EQ(0, doc.Load((data + "video/qorMediaVideoLeft.json").c_str()));
  CJsonNode* root = doc.GetRoot();
  EXPECT_STREQ("videoType", root->GetValue("mediaType"));
  // Keys in order: favourites first, then the index's categories without "Bad".
  EXPECT_EQ((std::vector<std::string>{"favorList", "Nature", "City"}), Keys(root));
  EXPECT_EQ(data + "video/qorMediaVideoFavor.json", root->m_lstNode.GetHead()->GetValue("jsonFile"));
  EXPECT_STREQ("5", root->FindNode("Nature")->GetValue("itemID"));
  EXPECT_EQ(server->Url("video/type_5.json"), root->FindNode("Nature")->GetValue("jsonFile"));

  // A category with two children: two buttons, the first chosen and asked for.
  ASSERT_EQ(0, p->SetListSource(server->Url("video/type_5.json").c_str(), 50));
  std::vector<CViewBase*> buttons = Buttons(p->GetSubBar());
  ASSERT_EQ(2u, buttons.size());
  // The first button starts 4 pixels in and the second at 68, 64 wide, so an equally wide first
  // button ends where the second begins.
  EXPECT_EQ(4, buttons[0]->GetRect().left);
  EXPECT_EQ(68, buttons[1]->GetRect().left);
  EXPECT_EQ(64, buttons[1]->GetRect().right - buttons[1]->GetRect().left);
  EXPECT_TRUE(buttons[0]->IsSelected());
  // The page shown is the first child's, cached under the video list name with id 21.
  EXPECT_EQ("21", p->GetCategoryId());
  EXPECT_EQ(data + "video/qorMediaVideoList_21.json", p->GetListFile());
  ASSERT_TRUE(Apply(p));
  p->DrawTo(parent->GetBitmap(), nullptr);
  // "nocover" is dropped; "gull" stays without an id.
  ASSERT_EQ(2, p->Tiles().GetCount());
  CViewMediaItem* wave = p->Tiles().GetHead();
  EXPECT_EQ("http://h/wave.mp4", wave->mediaFile);
  EXPECT_EQ("w1", wave->itemID);
  // No duration given gives 0 here, unlike the 1000 of the effect panel.
  EXPECT_EQ(0, wave->duration);
  EXPECT_EQ(1, wave->GetItemType());
  // 4200 is kept as given, not multiplied as music seconds are.
  EXPECT_EQ(4200, p->Tiles().GetTail()->duration);

  // The same page again: nothing reloads.
  const int events = log.Count(0x50000016, p);
  const std::string url21 = server->Url("video/type_21.json");
  EXPECT_EQ(0, p->ParseMaterials((const uint8_t*)page21.data(), page21.size(), url21.c_str()));
  EXPECT_EQ(0, p->ApplyPending());
  EXPECT_EQ(events, log.Count(0x50000016, p));

  // The second button selects 22; a late page of 21 is still stored as 21.
  // (The queue drops a page request while the panel's previous one still
  // runs: the press is repeated until the server saw the page.)
  EXPECT_EQ(0, p->OnChildEvent(buttons[1], 1001));
  EXPECT_EQ("22", p->GetCategoryId());
  ASSERT_TRUE(WaitUntil([&] {
    p->OnChildEvent(buttons[1], 1001);
    return Requests("/video/type_22.json") >= 1;
  }));
  const std::string late = Page("{\"name\":\"late\",\"download_url\":\"http://h/l.mp4\",\"cover\":\"http://h/l.jpg\"}");
  // A page answered for 21 after 22 was chosen is still cached under 21, by its own address.
  EXPECT_EQ(0, p->ParseMaterials((const uint8_t*)late.data(), late.size(), url21.c_str()));
  EXPECT_NE(std::string::npos, ReadAll(data + "video/qorMediaVideoList_21.json").find("late"));

  // A category without children: no buttons, its own page.
  ASSERT_EQ(0, p->SetListSource(server->Url("video/type_6.json").c_str(), 50));
  EXPECT_TRUE(Buttons(p->GetSubBar()).empty());
  ASSERT_TRUE(WaitUntil([&] {
    p->SetListSource(server->Url("video/type_6.json").c_str(), 50);
    return Requests("/video/type_6.json") >= 1;
  }));
  // The favourites empty the bar; an id the index lacks asks for nothing.
  ASSERT_EQ(0, p->SetListSource(server->Url("video/type_5.json").c_str(), 50));
  // Media type 100 with the favourites file; the file does not exist yet.
  p->SetListSource((data + "video/qorMediaVideoFavor.json").c_str(), 100);  // none saved yet
  EXPECT_TRUE(Buttons(p->GetSubBar()).empty());
  // Refused before anything is shown or asked for.
  const std::string shown = p->GetListFile(), chosen = p->GetCategoryId();
  // A climbing id and an id absent from the index are both refused without changing the shown list
  // or the chosen category.
  EXPECT_EQ(qor::kErrFailed, p->ShowCategory(server->Url("video/type_../x.json").c_str()));
  EXPECT_EQ(qor::kErrFailed, p->ShowCategory(server->Url("video/type_77.json").c_str()));
  EXPECT_EQ(shown, p->GetListFile());
  EXPECT_EQ(chosen, p->GetCategoryId());
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(MaterialTest, SubtitleFavouritesBeginWithTheBuiltInStyles) {
  // The subtitle kind folder is not among those made at set-up.
  DirCreatePath((data + "subtt/").c_str());
  const std::string file = data + "subtt/qorMediaSubttFavor.json";
  struct {
    const char* before;  // null: no file
    std::vector<std::string> keys;
  } const cases[] = {
      {nullptr, {"qorFavor00001", "qorFavor00002", "qorFavor00003"}},
      {"{\"product\":\"qorEditor\",\"mediaType\":100,\"u1\":{\"name\":\"a\",\"itemID\":\"u1\",\"mediaFile\":\"x\"},"
       "\"u2\":{\"name\":\"b\",\"itemID\":\"u2\",\"mediaFile\":\"y\"}}",
       {"qorFavor00001", "qorFavor00002", "qorFavor00003", "u1", "u2"}},
      {"{\"product\":\"qorEditor\",\"qorFavor00001\":{\"name\":\"kept\",\"itemID\":\"qorFavor00001\"},"
       "\"u3\":{\"name\":\"c\",\"itemID\":\"u3\"}}",
       {"qorFavor00001", "u3"}},
  };
  for (auto& c : cases) {
    remove(file.c_str());
    if (c.before) WriteFileAt(file, c.before);
    std::unique_ptr<CViewMediaSubtt> p(new CViewMediaSubtt(inst.get(), nullptr));
    LayoutDoc doc("{\"p\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"400\",\"viewHeight\":\"300\"}}");
    p->Create(parent.get(), doc.Node("p"));
    // Taken out of the parent's children so that only the unique_ptr deletes it at the end of each
    // round.
    parent->Children().Remove(p.get());
    CRellJson saved;
    // The favourites file is written when the panel is created, in every case.
    ASSERT_EQ(0, saved.Load(file.c_str()));
    EXPECT_EQ(c.keys, Keys(saved.GetRoot()));
    ASSERT_EQ((int)c.keys.size(), p->Favourites().GetCount());
    CViewMediaItem* first = p->Favourites().GetHead();
    if (!c.before) {
      EXPECT_EQ("默认字体", first->name);
      EXPECT_EQ("subtt/default", first->mediaFile);
      EXPECT_EQ(3000, first->duration);
      EXPECT_EQ(4, first->GetItemType());
    }
    // The built-in styles cannot be taken out of the favourites.
    EXPECT_EQ(qor::kErrState, p->RemoveFavourite(first));
  }
}

TEST_F(MaterialTest, TransitionPanelListsAndUnpacksItsPackages) {
  // The transition kind folder is not among those made at set-up.
  DirCreatePath((data + "switch/").c_str());
  const std::string zip =
      MakeZip(env.tmp.path() + "sw.zip", {{"config.json", "{\"title\":\"wipe\"}"}, {"frames/a.txt", "x"}});
  before.clear();
  ListFiles(env.tmp.path(), &before);
  Serve("/switch/index.json", HttpReply("{\"data\":{\"categories\":[{\"name\":\"Basic\",\"id\":\"3\"}]}}"));
  Serve("/switch/type_3.json", HttpReply(Page("{\"name\":\"wipe\",\"id\":\"t1\",\"download_url_self\":\"" +
                                              server->Url("s/wipe.zip") + "\",\"cover\":\"kivo://t/wipe.png\"}")));
  Serve("/s/wipe.zip", HttpReply(zip));
  CViewMediaSwitch* p = Make<CViewMediaSwitch>();
  // The transition panel reports media type 56.
  EXPECT_EQ(56, p->GetMediaType());
  ASSERT_EQ(0, p->LoadIndex(""));
  ASSERT_TRUE(Apply(p));
  CRellJson doc;
  ASSERT_EQ(0, doc.Load((data + "switch/qorMediaSwitchLeft.json").c_str()));
  // The favourites entry's file name is used exactly as the panel writes it.
  EXPECT_EQ(data + "switch/qorMediaswitchFavor.json", doc.GetRoot()->m_lstNode.GetHead()->GetValue("jsonFile"));
  ASSERT_EQ(0, p->SetListSource(server->Url("switch/type_3.json").c_str(), 0));
  ASSERT_TRUE(Apply(p));
  // The cached page holds the transition media type name.
  EXPECT_NE(std::string::npos, ReadAll(data + "switch/qorMediaSwitch_3.json").find("switchType"));
  p->DrawTo(parent->GetBitmap(), nullptr);
  ASSERT_EQ(1, p->Tiles().GetCount());
  CViewMediaItem* tile = p->Tiles().GetHead();
  EXPECT_EQ(7, tile->GetItemType());
  EXPECT_EQ(server->Url("cdn/t/wipe.png"), tile->thumbFile);
  ASSERT_EQ(0, tile->Activate());
  ASSERT_TRUE(WaitUntil([&] { return tile->ApplyDownload() && !tile->needsDownload; }));
  CMd5Hash md5;
  // Unpacked into the switch folder under the MD5 of the package address.
  const std::string folder = data + "switch/" + md5.Digest(server->Url("s/wipe.zip").c_str());
  EXPECT_EQ(folder, tile->mediaFile);
  EXPECT_EQ("{\"title\":\"wipe\"}", ReadAll(folder + "/config.json"));
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(MaterialTest, CoversComeFromTheServerByIdElseFromTheirAddress) {
  // A real 32 by 20 PNG, served both under the id path and at a plain address.
  const std::string png = ReadAll(PngPicture(32, 20));
  Serve("/effect/thumb/m1.jpg", HttpReply(png));
  Serve("/c/two.png", HttpReply(png));
  CViewMediaEffect* p = Make<CViewMediaEffect>();
  struct {
    const char* id;
    const char* thumb;
    const char* asked;
    bool server;
    const char* ext;
  } const cases[] = {
      {"m1", "c/one.png", "/effect/thumb/m1.jpg", true, ".jpg"},  // the server has it by id
      {"m2", "c/two.png", "/c/two.png", false, ".png"},           // it has not: the address itself
      {"", "c/two.png?s=1", "/c/two.png", false, ".png"},         // no id; an extension that is none
  };
  for (auto& c : cases) {
    CViewMediaItem* tile = new CViewMediaItem(p, inst.get());
    p->Tiles().AddTail(tile);
    tile->itemID = c.id;
    tile->thumbFile = server->Url(c.thumb);
    tile->mediaFile = "http://h/x.zip";
    CMd5Hash md5;
    // The cache name takes the MD5 of the whole cover address, query included, with the extension
    // chosen above.
    const std::string cache = data + "cover/" + md5.Digest(tile->thumbFile.c_str()) + c.ext;
    // Each round applies downloads and draws until the picture is shown.
    ASSERT_TRUE(WaitUntil([&] {
      tile->ApplyDownload();
      tile->DrawTo(parent->GetBitmap(), nullptr);
      return tile->pictureShown;
    })) << c.thumb;
    EXPECT_EQ(png, ReadAll(cache)) << c.thumb;
    // Whether the cover came from the server by id.
    EXPECT_EQ(c.server, tile->serverCover.load()) << c.thumb;
    EXPECT_GE(Requests(c.asked), 1) << c.thumb;
    // A second tile of the same cover takes it from the cache.
    const size_t asked = server->requests().size();
    CViewMediaItem again(p, inst.get());
    again.itemID = c.id;
    again.thumbFile = tile->thumbFile;
    again.serverCover = c.server;
    again.DrawTo(parent->GetBitmap(), nullptr);
    EXPECT_TRUE(again.pictureShown) << c.thumb;
    std::string log;
    // The requested paths are gathered only for the failure message.
    for (const std::string& r : server->requests()) log += " " + RequestPath(r);
    EXPECT_EQ(asked, server->requests().size()) << c.thumb << ":" << log;
  }
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(MaterialTest, MusicTrackAsksForItsPlayAddressThenDownloads) {
  const std::string song(3000, 's');
  Serve("/m/song.mp3", HttpReply(song));
  Serve("/x/material/bgm/play", HttpReply("{\"data\":{\"play_url\":\"" + server->Url("m/song.mp3") + "\"}}"));
  CViewMediaAudio* p = Make<CViewMediaAudio>();
  // Makes a music tile of media type 51 with the given id that still needs its file.
  auto track = [&](const char* id) {
    CViewMediaItem* t = new CViewMediaItem(p, inst.get());
    p->Tiles().AddTail(t);
    t->itemID = id;
    t->mediaType = 51;
    t->needsDownload = true;
    return t;
  };
  // Without the music API nothing is contacted.
  EXPECT_EQ(qor::kErrState, track("42")->Activate());
  EXPECT_EQ(0, server->connections());
  CNetSettings s = NetGetSettings();
  snprintf(s.musicApiHost, sizeof(s.musicApiHost), "http://127.0.0.1:%d", server->port());
  NetSetSettings(s);
  // An empty id fails and an id holding query characters is refused, still without a connection.
  EXPECT_EQ(qor::kErrFailed, track("")->Activate());
  EXPECT_EQ(qor::kErrArg, track("4&x=1")->Activate());
  EXPECT_EQ(0, server->connections());

  CViewMediaItem* t = track("42");
  ASSERT_EQ(0, t->Activate());
  ASSERT_TRUE(WaitUntil([&] { return t->ApplyDownload() && !t->needsDownload; }));
  CMd5Hash md5;
  // The file name is the MD5 of the fixed prefix joined to the id 42, with ".mp3".
  const std::string target = data + "audio/" + md5.Digest("qorAuidoFile42") + ".mp3";
  EXPECT_EQ(target, t->mediaFile);
  EXPECT_EQ(song, ReadAll(target));
  bool sid = false;
  // The play address must have been asked for with the id as "sid".
  for (auto& r : server->requests()) sid = sid || RequestPath(r) == "/x/material/bgm/play?sid=42";
  EXPECT_TRUE(sid);
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(MaterialTest, AudioSourceTabsChooseMusicOrSoundEffects) {
  Serve("/audio/music/index.json", HttpReply("{\"data\":{\"categories\":[{\"name\":\"Rain\",\"id\":\"8\"}]}}"));
  // The "viewBarMediaAudio" node gives the panel its source bar, with no tabs before a category is
  // chosen.
  LayoutDoc doc(
      "{\"p\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"400\",\"viewHeight\":\"300\","
      "\"viewBarMediaAudio\":{\"viewLeft\":\"4\",\"viewTop\":\"4\",\"viewWidth\":\"-4\",\"viewHeight\":\"24\"}}}");
  CViewMediaAudio* p = new CViewMediaAudio(inst.get(), nullptr);
  p->Create(parent.get(), doc.Node("p"));
  CViewBar* bar = dynamic_cast<CViewBar*>(p->GetSourceBar());
  ASSERT_NE(nullptr, bar);
  EXPECT_TRUE(Buttons(bar).empty());
  // A category brings the two tabs, music chosen.
  ASSERT_EQ(0, p->SetListSource(server->Url("audio/audio/type_3.json").c_str(), 0));
  std::vector<CViewBase*> tabs = Buttons(bar);
  ASSERT_EQ(2u, tabs.size());
  EXPECT_EQ(CViewMediaAudio::kTabMusic, tabs[0]->GetViewID());
  EXPECT_EQ(100, tabs[1]->GetRect().left);
  EXPECT_TRUE(tabs[0]->IsSelected());
  // The second tab: sound effects, whose index is fetched at once.
  EXPECT_EQ(0, p->OnChildEvent(tabs[1], 1001));
  EXPECT_FALSE(p->IsMusic());
  ASSERT_TRUE(Apply(p));
  EXPECT_GT(FileGetSizeAppRel((data + "audio/qorMediaMusicLeft.json").c_str()), 0);
  // Code 1002 from the first tab switches back to music.
  EXPECT_EQ(0, p->OnChildEvent(tabs[0], 1002));
  EXPECT_TRUE(p->IsMusic());
  // The favourites take the tabs away; the next category brings them back.
  p->SetListSource((data + "audio/qorMediaAudioFavor.json").c_str(), 100);  // none saved yet
  EXPECT_TRUE(Buttons(bar).empty());
  ASSERT_EQ(0, p->SetListSource(server->Url("audio/audio/type_3.json").c_str(), 0));
  EXPECT_EQ(2u, Buttons(bar).size());
}
