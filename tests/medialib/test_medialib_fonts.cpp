// The font list of the subtitle font page against the installed fonts and a
// material server the test starts on loopback: the categories and the system
// list written once, favourites, the online list and a font package that is
// downloaded, unpacked and handed to the page, hostile lists and packages,
// and no server contacted without the setting.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaFont.h"
#include "view/BaseRes.h"
#include "view/ViewBtn.h"
#include "net/NetSettings.h"
#include "net/NetTestUtil.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"
#include "view/ViewTestUtil.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// A font file expected on the test machine. It is packed into the served package, its bytes are
// compared with the installed copy, and it is rendered by path to match its family.
const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

// Stands in for the main view and keeps every posted event, so tests can count the list's
// hand-over events instead of running a message loop.
class EventLog : public CViewMainLink {
 public:
  // The mutex is needed because the list's worker posts here while the test thread polls Count
  // inside WaitUntil.
  int32_t PostEvent(qorEventItem* e, bool) override {
    std::lock_guard<std::mutex> g(mu);
    events.push_back({e->code, e->value, e->data});
    return 0;
  }
  int32_t OnSelectItem(void*, int64_t, int64_t) override { return 0; }
  int32_t OnItemParam(void*, int32_t, int64_t) override { return 0; }
  int32_t OnAppEvent(int32_t, int32_t, int64_t) override { return 0; }
  // Counts the events whose code, value and data all match. Each boolean match adds 0 or 1.
  int Count(int32_t code, int32_t value, void* data) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (auto& e : events) n += e.code == code && e.value == value && e.data == data;
    return n;
  }
  struct Event {
    int32_t code;
    int32_t value;
    void* data;
  };
  std::mutex mu;
  std::vector<Event> events;
};

// What the page does with the list's writes, recorded.
class Sink : public CViewMediaFontSink {
 public:
  // Records the family names and file paths the list applies. Tests then tell a system-font press
  // (a name) from a downloaded font (a file).
  int32_t ApplyFontName(const char* family) override {
    names.push_back(family);
    return 0;
  }
  int32_t ApplyFontFile(const char* path) override {
    files.push_back(path);
    return 0;
  }
  // Returns whatever the test stored. The preview test changes it and sees the rendered text
  // change.
  std::string SampleName() override { return sample; }
  std::vector<std::string> names, files;
  std::string sample;
};

// Reads the whole file as bytes in 64 KiB chunks. A file that cannot be opened reads as an empty
// string, so two missing files compare equal.
std::string ReadAll(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Collects every non-directory path under dir, going into subdirectories. dir must end in '/',
// because names are joined onto it directly.
void ListFiles(const std::string& dir, std::set<std::string>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = dir + n;
    struct stat st;
    // lstat does not follow links, so a link to a directory is recorded as a file, not walked.
    // Entries that vanish between readdir and lstat are skipped.
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      ListFiles(p + "/", out);
    else
      out->insert(p);
  }
  closedir(d);
}

// A zip made by Python's zipfile: entries from files or from texts.
std::string MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
                    const std::vector<std::pair<std::string, std::string>>& texts) {
  // Builds the archive by running python3 on a script written beside it. Each pair in files maps
  // an entry name to a source path. Each pair in texts maps an entry name to its literal content.
  std::string script = "import zipfile\nz=zipfile.ZipFile('" + path + "','w')\n";
  for (auto& e : files) script += "z.write('" + e.second + "','" + e.first + "')\n";
  for (auto& e : texts) script += "z.writestr('" + e.first + "','" + e.second + "')\n";
  script += "z.close()\n";
  WriteFileAt(path + ".py", script);
  // A failed script is reported, and the zip's bytes, possibly empty, are still returned.
  EXPECT_EQ(0, system(("python3 '" + path + ".py'").c_str()));
  return ReadAll(path);
}

// Only the low 24 bits are checked, so the 0xff top byte that the fills set does not count as a
// lit pixel.
bool AllBlack(AVFrame* f) {
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x)
      if ((Pixel(f, x, y) & 0x00ffffff) != 0) return false;
  return true;
}

// Compares row by row through linesize because rows may be padded. Only width*4 bytes of RGBA per
// row are compared, and both frames are taken to share a's size.
bool SamePixels(AVFrame* a, AVFrame* b) {
  for (int y = 0; y < a->height; ++y)
    if (memcmp(a->data[0] + (size_t)y * a->linesize[0], b->data[0] + (size_t)y * b->linesize[0], a->width * 4))
      return false;
  return true;
}

class FontListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server exists before the view instance. Its handler calls Answer on the server's own
    // thread.
    server.reset(new ScriptServer([this](const std::string& request) { return Answer(request); }));
    inst.reset(new CViewInst());
    inst->SetMainView(&log);
    ASSERT_EQ(0, inst->resources->ExtractAll());
    data = inst->dataFolder;
    fonts = data + "subtt/font/";
    // The server setting is on by default; a test can turn it off again before calling Make.
    UseServer(true);
    parent.reset(MakeParent(inst.get(), 600, 400));
    // Snapshots the temporary tree so StrayFiles can report only files written during the test.
    ListFiles(env.tmp.path(), &before);
  }
  // The list goes first: it was detached from parent and is owned only here. The settings are then
  // reset so the next test does not inherit this server.
  void TearDown() override {
    list.reset();
    parent.reset();
    inst.reset();
    server.reset();
    NetSetSettings(CNetSettings());
  }
  void UseServer(bool on) {
    CNetSettings s = TestSettings();
    // With on false, materialServer stays as TestSettings gives it. The no-server test relies on
    // this.
    if (on) snprintf(s.materialServer, sizeof(s.materialServer), "http://127.0.0.1:%d", server->port());
    NetSetSettings(s);
  }
  // Matches on the path without its query string; for example "/fonts/a.zip?x=1" looks up
  // "/fonts/a.zip". Paths never served get a 404. This is how the "Gone" package fails.
  NetReply Answer(const std::string& request) {
    std::lock_guard<std::mutex> g(mu);
    std::string p = RequestPath(request);
    auto it = replies.find(p.substr(0, p.find('?')));
    if (it == replies.end()) return HttpReply("missing", "", 404);
    return it->second;
  }
  // Can be called at any time, even while the server is answering. A later call replaces the reply
  // for that path.
  void Serve(const std::string& path, const NetReply& reply) {
    std::lock_guard<std::mutex> g(mu);
    replies[path] = reply;
  }
  // A list panel as the font page makes it (its category bar inside).
  CViewMediaFont* Make() {
    // Destroys the previous panel first, so any pointer from an earlier Make dangles. The tests
    // always reassign p.
    list.reset();
    LayoutDoc doc(
        "{\"p\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"400\",\"viewHeight\":\"300\","
        "\"viewBarMediaFont\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"0\",\"viewHeight\":\"26\"}}}");
    CViewMediaFont* p = new CViewMediaFont(inst.get(), nullptr, &sink);
    p->Create(parent.get(), doc.Node("p"));
    // Detached from parent, the panel is owned by list alone, and its lifetime is controlled by
    // Make and TearDown.
    parent->RemoveChild(p, false);
    list.reset(p);
    return p;
  }
  // Tile names in list order. An empty vector means no tiles.
  std::vector<std::string> Names(CViewMediaFont* p) {
    std::vector<std::string> out;
    POSITION pos = p->Tiles().GetHeadPosition();
    while (pos) out.push_back(p->Tiles().GetNext(pos)->name);
    return out;
  }
  // Returns the first tile with that name. It returns null when there is none or when the tile is
  // not a font tile.
  CViewMediaItemFont* Tile(CViewMediaFont* p, const std::string& name) {
    POSITION pos = p->Tiles().GetHeadPosition();
    while (pos) {
      CViewMediaItem* t = p->Tiles().GetNext(pos);
      if (t->name == name) return dynamic_cast<CViewMediaItemFont*>(t);
    }
    return nullptr;
  }
  // The screen point of a tile's picture and of its corner mark.
  void PressTile(CViewMediaFont* p, CViewMediaItem* t, int code) {
    // Aims at the horizontal middle of the cell, 10 pixels below its top past the header. The
    // scroll offset is subtracted to turn list coordinates into screen ones. Only a 1001 press
    // carries button state 1.
    const qorRect& c = t->GetRect();
    const int x = p->GetScreenLeft() + c.left + p->cellWidth / 2;
    const int y = p->GetScreenTop() + c.top + p->headerHeight + 10 - p->GetScroll();
    EXPECT_EQ(0, p->OnMouseEvent(code, x, y, code == 1001 ? 1 : 0, 0));
  }
  // markBox is relative to the cell and is set by drawing, so Draw must have run first. Press and
  // release land on the same point.
  void ReleaseOnMark(CViewMediaFont* p, CViewMediaItem* t) {
    const qorRect& c = t->GetRect();
    const qorRect& m = t->markBox;
    const int x = p->GetScreenLeft() + c.left + (m.left + m.right) / 2;
    const int y = p->GetScreenTop() + c.top + p->headerHeight + (m.top + m.bottom) / 2 - p->GetScroll();
    EXPECT_EQ(0, p->OnMouseEvent(1001, x, y, 1, 0));
    EXPECT_EQ(0, p->OnMouseEvent(1002, x, y, 0, 0));
  }
  void Draw(CViewMediaFont* p) {
    // Marking the panel dirty makes the draw happen even if nothing changed. A null target is
    // enough to lay out the tiles and marks.
    p->SetDirty(true);
    p->DrawTo(nullptr, nullptr);
  }
  // Waits for the worker's hand-over event and handles it as the interface
  // thread does.
  bool Handled(CViewMediaFont* p, int before) {
    // The hand-over is delivered even when the wait timed out. The caller learns of a timeout only
    // from the return value.
    bool ok = WaitUntil([&] { return log.Count(0x50000005, CViewMediaFont::kEventFonts, p) > before; });
    p->OnDelayedEvent(CViewMediaFont::kEventFonts, 0, p);
    return ok;
  }
  int Events(CViewMediaFont* p) { return log.Count(0x50000005, CViewMediaFont::kEventFonts, p); }
  // Reports new files outside the data folder and outside made/. A package entry that climbs out
  // of the font folder would show up here.
  std::vector<std::string> StrayFiles() {
    std::set<std::string> now;
    ListFiles(env.tmp.path(), &now);
    std::vector<std::string> out;
    for (auto& f : now)
      if (!before.count(f) && f.compare(0, data.size(), data) != 0 && f.compare(0, made().size(), made()) != 0)
        out.push_back(f);
    return out;
  }
  // Where the test makes its packages.
  std::string made() {
    // Creates the folder on each call. MakeZip's helper .py files also land here, so they are not
    // counted as stray.
    DirCreatePath((env.tmp.path() + "made/").c_str());
    return env.tmp.path() + "made/";
  }
  // Builds a version 1 list with entries f0, f1 and so on. For {{"A","a"}} it gives
  // {"version":1,"f0":{"fontName":"A","fontValue":"<server>/fonts/","fontFile":"a"}}. Names are
  // inserted without escaping.
  std::string OnlineList(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string s = "{\"version\":1";
    int i = 0;
    for (auto& e : entries)
      s += ",\"f" + std::to_string(i++) + "\":{\"fontName\":\"" + e.first + "\",\"fontValue\":\"" +
           server->Url("fonts/") + "\",\"fontFile\":\"" + e.second + "\"}";
    return s + "}";
  }

  // Declared before inst, so the environment, log and sink outlive the instance that refers to
  // them.
  ViewEnv env;
  EventLog log;
  Sink sink;
  // Guards replies, which the server thread reads while the test adds entries.
  std::mutex mu;
  std::map<std::string, NetReply> replies;
  std::unique_ptr<ScriptServer> server;
  std::unique_ptr<CViewInst> inst;
  std::unique_ptr<CViewBase> parent;
  std::unique_ptr<CViewMediaFont> list;
  std::string data, fonts;
  std::set<std::string> before;
};

}  // namespace

TEST(FontNames, FontFilesAndSystemFamilies) {
  // Accepted names include spaces, non-ASCII text and a single inner dot. Rejected are empty
  // names, separators, a leading dot, "..", a colon, a newline and 129 bytes.
  for (const char* ok : {"dvsans", "Font Name 2", "思源黑体", "a.b"}) EXPECT_TRUE(MediaFontFileValid(ok)) << ok;
  for (const char* bad : {"", "../../evil", "a/b", "/abs", "a\\b", ".hidden", "x..y", "c:x", "a\nb"})
    EXPECT_FALSE(MediaFontFileValid(bad)) << bad;
  EXPECT_FALSE(MediaFontFileValid(std::string(129, 'a')));
  for (const char* shown : {"DejaVu Sans", "WenQuanYi Micro Hei", "Sys tem"})
    EXPECT_TRUE(CViewMediaFont::SystemFamilyShown(shown)) << shown;
  // A name starting with '@' is hidden, as is any name containing "system" in either case. "Sys
  // tem" stays shown because its letters are split.
  for (const char* hidden : {"@SimSun", "System", "MS systemfont", "", "FixedSystem"})
    EXPECT_FALSE(CViewMediaFont::SystemFamilyShown(hidden)) << hidden;
}

TEST_F(FontListTest, SystemListIsWrittenOnceAndPressesWriteTheFamily) {
  CViewMediaFont* p = Make();
  ASSERT_NE(nullptr, p->GetCategoryBar());
  // With no favourites saved, the list opens on category 12, and the system list is written with
  // version 1.
  EXPECT_EQ(4, p->GetCategoryBar()->Children().GetCount());
  EXPECT_EQ(12, p->GetCategory());
  CRellJson doc;
  ASSERT_EQ(0, doc.Load((fonts + "qorMediaFontSystem.json").c_str()));
  EXPECT_EQ(1, doc.GetRoot()->GetInt("version", false, 0));
  CJsonNode* first = doc.GetRoot()->FindNode("sysFontName_0");
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("system", first->GetValue("fontFile"));

  Draw(p);
  std::vector<std::string> names = Names(p);
  ASSERT_FALSE(names.empty());
  // is_sorted over the reversed range checks that names never increase, so equal neighbours still
  // pass.
  EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend())) << "descending byte order";
  CViewMediaItemFont* serif = Tile(p, "DejaVu Serif");
  ASSERT_NE(nullptr, serif);
  EXPECT_FALSE(serif->needsDownload);
  // A system tile applies its family name only, with no file, and becomes checked.
  PressTile(p, serif, 1001);
  ASSERT_EQ((std::vector<std::string>{"DejaVu Serif"}), sink.names);
  EXPECT_TRUE(sink.files.empty());
  EXPECT_TRUE(serif->IsChecked());

  // The next start reads the written list as it stands.
  WriteFileAt(fonts + "qorMediaFontSystem.json",
              "{\"version\":1,\"sysFontName_0\":{\"fontFile\":\"system\",\"fontName\":\"Only\","
              "\"fontValue\":\"DejaVu Sans\"}}");
  p = Make();
  Draw(p);
  EXPECT_EQ((std::vector<std::string>{"Only"}), Names(p));
  EXPECT_TRUE(StrayFiles().empty());
}

TEST_F(FontListTest, FavouritesToggleOnTheMarkAndOpenFirstNextTime) {
  CViewMediaFont* p = Make();
  Draw(p);
  CViewMediaItemFont* sans = Tile(p, "DejaVu Sans");
  ASSERT_NE(nullptr, sans);
  const std::string favourites = fonts + "qorMediaFontFavor.json";
  auto count = [&] {
    CRellJson doc;
    // A missing or unreadable list counts as -1, so the test can tell it apart from an empty one.
    return doc.Load(favourites.c_str()) == 0 && doc.GetRoot() ? doc.GetRoot()->m_lstNode.GetCount() : -1;
  };
  ReleaseOnMark(p, sans);
  EXPECT_TRUE(sans->favourite);
  EXPECT_EQ(1, count());
  EXPECT_EQ(0, p->AddFavourite(sans));  // the same font again keeps one entry
  EXPECT_EQ(1, count());
  ReleaseOnMark(p, sans);
  EXPECT_FALSE(sans->favourite);
  EXPECT_EQ(0, count());
  // Marked again here so that one favourite is left for the next panel.
  ReleaseOnMark(p, sans);
  ASSERT_EQ(1, count());

  // With a favourite the list opens on the favourites; removing one there
  // takes its tile away at once.
  p = Make();
  // A saved favourite makes category 11 the opening category.
  EXPECT_EQ(11, p->GetCategory());
  Draw(p);
  ASSERT_EQ((std::vector<std::string>{"DejaVu Sans"}), Names(p));
  CViewMediaItemFont* fav = Tile(p, "DejaVu Sans");
  EXPECT_TRUE(fav->favourite);
  EXPECT_EQ(0, p->RemoveFavourite(fav));
  EXPECT_TRUE(Names(p).empty());
  EXPECT_EQ(0, count());
}

TEST_F(FontListTest, OnlineFontDownloadsUnpacksAndIsApplied) {
  // Only the first entry has a usable file name. The other three are dropped when the list is
  // read.
  Serve("/material/fontfile/qorMediaFontOnline.json",
        HttpReply(OnlineList(
            {{"Serif Online", "dvserif"}, {"Climber", "../../evil"}, {"Rooted", "/etc/x"}, {"Nested", "a/b"}})));
  const std::string zip = made() + "dvserif.zip";
  // Besides its font the package carries names that must not land: a list
  // file of ours and an entry that climbs out.
  Serve("/fonts/dvserif.zip",
        HttpReply(MakeZip(zip, {{"dvserif.ttf", kFontFile}},
                          {{"qorMediaFontFavor.json", "{\"hijack\":{}}"}, {"../escape.txt", "x"}})));
  CViewMediaFont* p = Make();
  const int before = Events(p);
  // The list arrives from the worker, so the category stays empty until the hand-over is handled.
  ASSERT_EQ(0, p->ChooseCategory(13));
  EXPECT_TRUE(Names(p).empty());
  ASSERT_TRUE(Handled(p, before));
  ASSERT_EQ((std::vector<std::string>{"Serif Online"}), Names(p)) << "entries with unusable font files are skipped";
  CViewMediaItemFont* t = Tile(p, "Serif Online");
  ASSERT_TRUE(t->needsDownload);

  // A press before the font is there leaves the item's font alone.
  PressTile(p, t, 1001);
  PressTile(p, t, 1002);
  EXPECT_TRUE(sink.files.empty());

  Draw(p);  // places the marks
  const int started = Events(p);
  ReleaseOnMark(p, t);
  // The counter is not advanced, so once any hand-over has arrived it is delivered on every poll,
  // until the sink receives a file.
  ASSERT_TRUE(WaitUntil([&] {
    if (Events(p) > started) p->OnDelayedEvent(CViewMediaFont::kEventFonts, 0, p);
    return !sink.files.empty();
  }));
  const std::string installed = fonts + "dvserif.ttf";
  ASSERT_EQ((std::vector<std::string>{installed}), sink.files);
  EXPECT_FALSE(t->needsDownload);
  EXPECT_EQ(ReadAll(kFontFile), ReadAll(installed));
  std::string family;
  ASSERT_TRUE(CViewMediaItemFont::ReadFontFamily(installed, &family));
  EXPECT_EQ("DejaVu Serif", family);
  // A size of zero or less means the file is absent or empty, so the package could not overwrite
  // the favourites list.
  EXPECT_LE(FileGetSizeAppRel((fonts + "qorMediaFontFavor.json").c_str()), 0) << "the package wrote a list of ours";
  EXPECT_LE(FileGetSizeAppRel((fonts + "escape.txt").c_str()), 0);
  EXPECT_TRUE(StrayFiles().empty());

  // The preview of the downloaded font shows its text.
  Draw(p);
  ASSERT_NE(nullptr, t->picture);
  EXPECT_FALSE(AllBlack(t->picture));

  // The cached list is used without asking the server again.
  const size_t asked = server->requests().size();
  p = Make();
  ASSERT_EQ(0, p->ChooseCategory(13));
  EXPECT_EQ((std::vector<std::string>{"Serif Online"}), Names(p));
  EXPECT_FALSE(Tile(p, "Serif Online")->needsDownload);
  EXPECT_EQ(asked, server->requests().size());
}

TEST_F(FontListTest, BrokenPackagesAndListsChangeNothing) {
  const std::string notFont = made() + "nofont.zip";
  Serve("/material/fontfile/qorMediaFontOnline.json",
        HttpReply(OnlineList({{"Fake", "fake"}, {"Gone", "gone"}, {"Short", "short"}})));
  Serve("/fonts/fake.zip", HttpReply(MakeZip(notFont, {}, {{"fake.ttf", "MZ this is no font"}})));
  const std::string whole = ReadAll(notFont);
  Serve("/fonts/short.zip", NetReply{{{HttpHeader(200, "Content-Length: " + std::to_string(whole.size()) + "\r\n") +
                                       whole.substr(0, whole.size() / 2)}},
                                     true});
  CViewMediaFont* p = Make();
  const int before = Events(p);
  ASSERT_EQ(0, p->ChooseCategory(13));
  ASSERT_TRUE(Handled(p, before));
  Draw(p);
  for (const char* name : {"Fake", "Gone", "Short"}) {
    CViewMediaItemFont* t = Tile(p, name);
    ASSERT_NE(nullptr, t) << name;
    const int started = Events(p);
    ReleaseOnMark(p, t);
    // Each failed download still posts a hand-over, and the tile keeps needing a download.
    ASSERT_TRUE(Handled(p, started)) << name;
    EXPECT_TRUE(t->needsDownload) << name;
    EXPECT_LE(FileGetSizeAppRel(t->FontPath().c_str()), 0) << name;
  }
  EXPECT_TRUE(sink.files.empty());
  EXPECT_TRUE(StrayFiles().empty());

  // A list answer that does not parse is not kept as the cache.
  const std::string cache = p->OnlineCachePath();
  remove(cache.c_str());
  // A truncated JSON answer. Only the server being asked is awaited, since no tiles will come from
  // it.
  Serve("/material/fontfile/qorMediaFontOnline.json", HttpReply("{\"f0\":{\"fontName\":"));
  p = Make();
  const size_t asked = server->requests().size();
  ASSERT_EQ(0, p->ChooseCategory(13));
  ASSERT_TRUE(WaitUntil([&] { return server->requests().size() > asked; }));
  p->OnDelayedEvent(CViewMediaFont::kEventFonts, 0, p);
  // After this, the worker has finished, so the missing cache is its final result.
  list.reset();  // waits for the worker's report
  EXPECT_LE(FileGetSizeAppRel(cache.c_str()), 0);
}

TEST_F(FontListTest, WithoutServerNothingIsContacted) {
  UseServer(false);
  CViewMediaFont* p = Make();
  ASSERT_EQ(0, p->ChooseCategory(13));
  EXPECT_TRUE(Names(p).empty());
  // A cached list still shows; its downloads ask nobody.
  WriteFileAt(p->OnlineCachePath(), OnlineList({{"Cached", "cached"}}));
  ASSERT_EQ(0, p->ChooseCategory(13));
  ASSERT_EQ((std::vector<std::string>{"Cached"}), Names(p));
  // With no server set, a cached entry still lists, but activating it fails with kErrState and
  // makes no request.
  EXPECT_EQ(qor::kErrState, Tile(p, "Cached")->Activate());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(FontListTest, PreviewsShowTheItemNameInEachFont) {
  CViewMediaFont* p = Make();
  // Renders the preview onto a black frame of the preview size. The third argument says whether
  // font is a file path.
  auto render = [&](const std::string& font, bool file) {
    AVFrame* f =
        FrameCreate(CViewMediaItemFont::kPreviewWidth, CViewMediaItemFont::kPreviewHeight, AV_PIX_FMT_RGBA, 32);
    FrameFillRect(f, 0xff000000, nullptr);
    EXPECT_EQ(0, p->RenderPreview(f, font, file, font));
    return f;
  };
  sink.sample = "Abc";
  AVFrame* sans = render("DejaVu Sans", false);
  AVFrame* serif = render("DejaVu Serif", false);
  AVFrame* serifFile = render(kFontFile, true);
  EXPECT_FALSE(AllBlack(sans));
  EXPECT_FALSE(SamePixels(sans, serif)) << "the same text in two fonts";
  // The family name and its file give identical pixels.
  EXPECT_TRUE(SamePixels(serif, serifFile)) << "the family and its file";
  // A name longer than 12 bytes shows its first 11 bytes.
  sink.sample = "Abcdefghijk-and-more";
  AVFrame* cut = render("DejaVu Sans", false);
  sink.sample = "Abcdefghijk";
  AVFrame* eleven = render("DejaVu Sans", false);
  EXPECT_TRUE(SamePixels(cut, eleven));
  AVFrame* bad = FrameCreate(8, 8, AV_PIX_FMT_RGBA, 32);
  // An 8 by 8 frame with a missing font file makes the render fail with kErrFailed.
  EXPECT_EQ(qor::kErrFailed, p->RenderPreview(bad, "/nonexistent.ttf", true, "x"));
  for (AVFrame* f : {sans, serif, serifFile, cut, eleven, bad}) av_frame_free(&f);
}
