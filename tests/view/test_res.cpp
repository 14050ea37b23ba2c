// Resource store: linked archives, in-memory and disk lookups, start-up
// extraction and its markers, user folders.
#include <cstring>
#include <thread>

#include "core/Result.h"
#include "support/TempDir.h"
#include "support/Fixtures.h"
#include "view/BaseRes.h"
#include "view/ResTable.h"
#include "view/ViewTestUtil.h"

using namespace velmo_test;

TEST(ResTable, CarriesInterfaceArchiveAndFont) {
  const uint8_t* data = nullptr;
  size_t size = 0;
  ASSERT_TRUE(ResourceFind(kResInterface, &data, &size));
  ASSERT_GT(size, 4u);
  // The interface resource begins with the ZIP local-header signature.
  EXPECT_EQ(0, memcmp(data, "PK\x03\x04", 4));
  ASSERT_TRUE(ResourceFind(kResFont, &data, &size));
  EXPECT_GT(size, 1000000u);
  // Ids with no linked resource, including 0 and -1, return false and reset both outputs to null
  // and 0.
  for (int32_t id : std::vector<int32_t>{kResSpeech, kResUpdater, kResSearch, kResAudioLib, 0, -1}) {
    EXPECT_FALSE(ResourceFind(id, &data, &size)) << id;
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
  }
}

TEST(BaseRes, ExtractsAndServesFromMemory) {
  ViewEnv env;
  CViewInst view;
  EXPECT_TRUE(view.firstRun);
  CBaseRes* res = view.resources;
  // The draft root lies below the data folder and is created when the view is constructed, before
  // any draft is opened.
  EXPECT_EQ(env.data() + "qorDraft/", res->GetDraftRoot());
  EXPECT_TRUE(FileExists(res->GetDraftRoot()));

  uint8_t* before = nullptr;
  EXPECT_EQ(qor::kErrFailed, res->ReadResource("json/qorText.json", &before));  // nothing extracted yet

  // Opening a draft extracts the resources, writes the marker "qorres" into qorRes.dat and loads
  // more than ten table entries.
  ASSERT_EQ(0, view.OpenDraft(nullptr, nullptr, 2));
  EXPECT_EQ("qorres", ReadFileText(env.data() + "qorRes.dat"));
  EXPECT_GT(res->GetTableCount(), 10);

  uint8_t* a = nullptr;
  uint8_t* b = nullptr;
  // The "res/" prefix is optional. Both names resolve to the same entry and the same pointer, so
  // nothing is copied per call.
  int32_t na = res->ReadResource("res/json/qorText.json", &a);
  int32_t nb = res->ReadResource("json/qorText.json", &b);
  ASSERT_GT(na, 0);
  EXPECT_EQ(na, nb);
  EXPECT_EQ(a, b);
  EXPECT_EQ('{', a[0]);  // the byte-order mark is gone
  // The returned buffer ends with a NUL after the data. Its length is the source size minus the
  // 3-byte UTF-8 byte-order mark, which is stripped.
  EXPECT_EQ(0, a[na]);
  std::string source = ReadFileText(std::string(getenv("VELMO_SOURCE_DIR")) + "/res/json/qorText.json");
  ASSERT_EQ(0xEF, (uint8_t)source[0]);
  EXPECT_EQ((int32_t)source.size() - 3, na);

  // A capital R is no archive path: it goes to disk and misses there.
  uint8_t* c = nullptr;
  EXPECT_EQ(qor::kErrFailed, res->ReadResource("Res/json/qorText.json", &c));
  EXPECT_EQ(nullptr, c);
  // A null name returns kErrState, unlike the kErrFailed of a miss.
  EXPECT_EQ(qor::kErrState, res->ReadResource(nullptr, &c));

  // Disk lookups below the program folder's res/.
  ASSERT_TRUE(WriteFileAt(env.program + "res/ui/extra/only.png", "disk-png"));
  ASSERT_TRUE(WriteFileAt(env.program + "res/json/qorText.json", "disk-copy"));
  // Names missing from the table are read from the program folder's res/; the return value is the
  // byte count, 8 for "disk-png".
  EXPECT_EQ(8, res->ReadResource("ui/extra/only.png", &c));
  EXPECT_EQ(0, memcmp(c, "disk-png", 8));
  EXPECT_EQ(na, res->ReadResource("res/json/qorText.json", &c));  // the table wins

  // Default files and pictures copied out.
  EXPECT_TRUE(FileExists((env.data() + "subtt/default/config.json").c_str()));
  EXPECT_TRUE(FileExists((env.data() + "subtt/default/renderer.json").c_str()));
  EXPECT_GT(FileGetSizeAppRel((env.data() + "qorLoadFailed.jpg").c_str()), 0);
  EXPECT_GT(FileGetSizeAppRel((env.data() + "qorStart.jpg").c_str()), 0);
  EXPECT_GT(FileGetSizeAppRel((env.data() + "local/font/hanzi.ttf").c_str()), 1000000);
  EXPECT_TRUE(FileExists((env.data() + "local/font/hanzi.zip").c_str()));
}

TEST(BaseRes, SecondStartWritesOnlyTheArchiveMarker) {
  ViewEnv env;
  {
    CViewInst first;
    ASSERT_EQ(0, first.OpenDraft(nullptr, nullptr, 2));
  }
  const std::vector<std::string> kept = {"local/font/hanzi.ttf", "local/font/hanzi.zip", "qorLoadFailed.jpg",
                                         "qorStart.jpg", "subtt/default/config.json"};
  std::vector<int64_t> times;
  for (const std::string& f : kept) times.push_back(MTimeNs(env.data() + f));
  // The marker is overwritten with "stale" to check that a wrong marker makes the next start
  // rewrite it.
  ASSERT_TRUE(WriteFileAt(env.data() + "qorRes.dat", "stale"));
  std::vector<std::string> listing = ListDir(env.data());
  {
    CViewInst second;
    EXPECT_FALSE(second.firstRun);
    ASSERT_EQ(0, second.OpenDraft(nullptr, nullptr, 2));
  }
  // The second start keeps every other file's modification time and the folder listing unchanged;
  // only the marker is rewritten.
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(times[i], MTimeNs(env.data() + kept[i])) << kept[i];
  EXPECT_EQ("qorres", ReadFileText(env.data() + "qorRes.dat"));
  EXPECT_EQ(listing, ListDir(env.data()));
  // A marker already in place is left as it is.
  const int64_t marked = MTimeNs(env.data() + "qorRes.dat");
  {
    CViewInst again;
    ASSERT_EQ(0, again.OpenDraft(nullptr, nullptr, 2));
    EXPECT_GT(again.resources->GetTableCount(), 10);
  }
  EXPECT_EQ(marked, MTimeNs(env.data() + "qorRes.dat"));

  // The font is unpacked again when only the font file went away; deleting
  // only the style's renderer.json does not bring it back.
  FileDelete((env.data() + "local/font/hanzi.ttf").c_str());
  FileDelete((env.data() + "subtt/default/renderer.json").c_str());
  {
    CViewInst third;
    ASSERT_EQ(0, third.OpenDraft(nullptr, nullptr, 2));
  }
  EXPECT_GT(FileGetSizeAppRel((env.data() + "local/font/hanzi.ttf").c_str()), 1000000);
  EXPECT_FALSE(FileExists((env.data() + "subtt/default/renderer.json").c_str()));
}

TEST(BaseRes, OldMaterialFolderIsMoved) {
  ViewEnv env;
  // A material folder beside the program is moved into the data folder at construction. Because
  // the data folder is then populated, firstRun is false.
  ASSERT_TRUE(WriteFileAt(env.program + "material/keep.txt", "kept"));
  CViewInst view;
  EXPECT_FALSE(view.firstRun);
  EXPECT_EQ("kept", ReadFileText(env.data() + "keep.txt"));
  EXPECT_FALSE(FileExists((env.program + "material").c_str()));
}

TEST(BaseRes, DiskBuffersBelongToTheirThread) {
  ViewEnv env;
  CViewInst view;
  ASSERT_TRUE(WriteFileAt(env.program + "res/a.txt", "first file"));
  ASSERT_TRUE(WriteFileAt(env.program + "res/b.txt", "second"));
  uint8_t* a = nullptr;
  // The returned pointer refers to a buffer of the calling thread, so another thread's read does
  // not overwrite it.
  ASSERT_EQ(10, view.resources->ReadResource("res/a.txt", &a));
  // Another thread's lookup leaves this thread's buffer alone.
  std::thread other([&] {
    uint8_t* b = nullptr;
    EXPECT_EQ(6, view.resources->ReadResource("res/b.txt", &b));
  });
  other.join();
  EXPECT_EQ(0, memcmp(a, "first file", 10));
}

TEST(BaseRes, UserFoldersFollowXdg) {
  ViewEnv env;
  // "$HOME" is expanded, an absolute path is taken as written and a relative path is ignored, so
  // music falls back to the default ~/Music.
  ASSERT_TRUE(WriteFileAt(env.home + "/.config/user-dirs.dirs",
                          "# test\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_VIDEOS_DIR=\"$HOME/Clips\"\n"
                          "XDG_PICTURES_DIR=\"" +
                              env.home + "/Pics\"\nXDG_MUSIC_DIR=\"relative/ignored\"\n"));
  CViewInst view;
  CBaseRes* res = view.resources;
  char buf[512];
  struct Case {
    int32_t kind;
    std::string expect;
  } cases[] = {
      {1, env.home + "/Docs"},
      {2, env.home + "/Clips"},
      {3, env.home + "/Pics"},
      {4, env.home + "/Music"},
      {5, env.home + "/.local/share/velmo/"},
      {6, env.home + "/.local/share/velmo/"},
      {7, env.program.substr(0, env.program.size() - 1)},
      {10, env.home + "/Docs/VelmoProject/"},
      {99, env.program.substr(0, env.program.size() - 1)},
  };
  for (const Case& c : cases) {
    // Filling with 'x' first shows that each result is NUL-terminated.
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(0, res->GetFolder(nullptr, buf, sizeof(buf), c.kind)) << c.kind;
    EXPECT_EQ(c.expect, std::string(buf)) << c.kind;
  }
  // Looking up the videos folder creates it. The project folder under Documents is only reported,
  // not created.
  EXPECT_TRUE(FileExists((env.home + "/Clips").c_str()));
  EXPECT_FALSE(FileExists((env.home + "/Docs/VelmoProject").c_str()));
  EXPECT_EQ(0, res->GetVideoFolder(nullptr, buf, sizeof(buf)));
  EXPECT_EQ(env.home + "/Clips", std::string(buf));
  // A 4-byte buffer is too small: the call returns kErrArg and leaves an empty string.
  EXPECT_EQ(qor::kErrArg, res->GetFolder(nullptr, buf, 4, 1));
  EXPECT_EQ(0, buf[0]);

  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // With neither HOME nor XDG_DATA_HOME set, the data folder (kind 6) cannot be found.
  EXPECT_EQ(qor::kErrFailed, res->GetFolder(nullptr, buf, sizeof(buf), 6));
}

TEST(BaseRes, DecodesWebp) {
  ViewEnv env;
  CViewInst view;
  std::string webp = env.tmp.file("pic.webp");
  // ffmpeg encodes a solid red 24 x 16 frame as WebP to feed the decoder.
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "color=c=red:s=24x16", "-frames:v", "1", "-c:v", "libwebp", webp}));
  std::string bytes = ReadFileText(webp);
  ASSERT_FALSE(bytes.empty());
  AVFrame* frame = view.resources->DecodeImage((const uint8_t*)bytes.data(), (int32_t)bytes.size());
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(24, frame->width);
  EXPECT_EQ(16, frame->height);
  EXPECT_EQ(AV_PIX_FMT_RGBA, frame->format);
  // The centre pixel must decode as strongly red and fully opaque in RGBA order.
  const uint8_t* px = frame->data[0] + 8 * frame->linesize[0] + 12 * 4;
  EXPECT_GT(px[0], 200);
  EXPECT_LT(px[1], 40);
  EXPECT_EQ(255, px[3]);
  av_frame_free(&frame);
  // Bytes that only start like a RIFF container decode to null.
  EXPECT_EQ(nullptr, view.resources->DecodeImage((const uint8_t*)"RIFFnonsense", 12));
}

TEST(BaseRes, UserDataLivesInTheXdgDataFolderNeverBesideTheProgram) {
  ViewEnv env;
  struct Case {
    const char* xdg;  // XDG_DATA_HOME, or null for unset
    std::string folder;
  } cases[] = {
      {nullptr, env.home + "/.local/share/velmo/"},
      {"relative/share", env.home + "/.local/share/velmo/"},  // only an absolute path counts
      {"", env.home + "/.local/share/velmo/"},
  };
  const std::string own = env.tmp.path() + "xdg/";
  for (const Case& c : cases) {
    if (c.xdg)
      setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    char dir[1024];
    ASSERT_EQ(0, UserDataGetDir(dir, sizeof(dir)));
    EXPECT_EQ(c.folder, dir) << (c.xdg ? c.xdg : "(unset)");
  }
  // The value ends in a doubled slash, yet dataFolder is own + "velmo/", so the extra slash does
  // not appear.
  setenv("XDG_DATA_HOME", (own + "/").c_str(), 1);
  {
    CViewInst view;
    EXPECT_TRUE(view.firstRun);
    EXPECT_EQ(own + "velmo/", view.dataFolder);
    ASSERT_EQ(0, view.OpenDraft(nullptr, nullptr, 2));
    EXPECT_EQ(0, view.SaveSettings());
    EXPECT_EQ(own + "velmo/qorDraft/", view.resources->GetDraftRoot());
    EXPECT_TRUE(FileExists((own + "velmo/VelmoSetting.json").c_str()));
  }
  // Nothing was written beside the program; a second start finds the folder.
  EXPECT_TRUE(ListDir(env.program).empty()) << ListDir(env.program)[0];
  {
    CViewInst again;
    EXPECT_FALSE(again.firstRun);
  }
  // Points XDG_DATA_HOME back at the home default for the tests that follow.
  setenv("XDG_DATA_HOME", (env.home + "/.local/share").c_str(), 1);
}

TEST(BaseRes, DataAndDraftsKeptBesideTheProgramMoveToTheDataFolder) {
  ViewEnv env;
  // Settings in qorMaterial and drafts in qorDraft beside the program are moved into the data
  // folder, so the program folder ends up empty.
  ASSERT_TRUE(WriteFileAt(env.program + "qorMaterial/VelmoSetting.json", "{\"user\":\"u1\"}"));
  ASSERT_TRUE(WriteFileAt(env.program + "qorDraft/local/draft/qorMediaLocalDraft.json", "{}"));
  CViewInst view;
  EXPECT_FALSE(view.firstRun);
  EXPECT_EQ("{\"user\":\"u1\"}", ReadFileText(env.data() + "VelmoSetting.json"));
  EXPECT_EQ("{}", ReadFileText(env.data() + "qorDraft/local/draft/qorMediaLocalDraft.json"));
  EXPECT_TRUE(ListDir(env.program).empty());
}
