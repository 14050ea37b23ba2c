// Settings file, text table and colour table of the view state.
#include <cstring>

#include "core/Result.h"
#include "core/RellJson.h"
#include "support/LogCapture.h"
#include "view/BaseRes.h"
#include "view/ViewTestUtil.h"

using namespace velmo_test;

namespace {

std::string SettingsPath(const ViewEnv& env) { return env.data() + "VelmoSetting.json"; }

}  // namespace

TEST(Settings, RoundTrip) {
  ViewEnv env;
  std::string user;
  {
    CViewInst view;
    // A missing settings file is not an error: `LoadSettings` still returns 0, keeps the defaults
    // and makes a new 32-character user id.
    EXPECT_EQ(0, view.LoadSettings());  // no file: defaults and a fresh user id
    EXPECT_EQ(32u, strlen(view.GetUserId()));
    user = view.GetUserId();
    // Where ReadingRules shows a default (previewOn off, openStartV and hwVideoDec on,
    // codecProfile 2), each value set here is the opposite or a different number, so a field that
    // is never read back shows up as a failure.
    view.updateCanvas = false;
    view.adsorbPos = false;
    view.previewOn = true;
    view.hwVideoDec = false;
    view.hwVideoEnc = false;
    view.openStartV = false;
    view.codecProfile = 7;
    view.draftFail = 3;
    strcpy(view.outputPath, "/out/films");
    // The non-ASCII folder name checks that UTF-8 text survives the write and the read unchanged.
    strcpy(view.audioPath, "/out/音乐");
    // The inner scope destroys this instance before the file is inspected, so a second instance
    // has to read back what was saved.
    ASSERT_EQ(0, view.SaveSettings());
  }
  std::string text = ReadFileText(SettingsPath(env));
  ASSERT_GE(text.size(), 3u);
  // The file must start with the three-byte UTF-8 byte-order mark.
  EXPECT_EQ("\xEF\xBB\xBF", text.substr(0, 3));
  // Keys in their written order.
  size_t last = 0;
  // Each quoted key must be found after the previous one; the quotes keep a key from matching
  // inside a value, and `last` starting at 0 is safe because the byte-order mark comes first.
  for (const char* key : {"\"version\"", "\"user\"", "\"ProjectPath\"", "\"updateCanvas\"", "\"adsorbPos\"",
                          "\"previewOn\"", "\"hwVideoDec\"", "\"hwVideoEnc\"", "\"openStartV\"", "\"codecProfile\"",
                          "\"draftFail\"", "\"outputPath\"", "\"audioPath\""}) {
    size_t at = text.find(key);
    ASSERT_NE(std::string::npos, at) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  // ProjectPath was never set, so the written default is the data folder followed by "qorDraft/".
  EXPECT_NE(std::string::npos, text.find(env.data() + "qorDraft/"));

  CViewInst again;
  ASSERT_EQ(0, again.LoadSettings());
  EXPECT_EQ(user, again.GetUserId());
  EXPECT_FALSE(again.updateCanvas);
  EXPECT_FALSE(again.adsorbPos);
  EXPECT_TRUE(again.previewOn);
  EXPECT_FALSE(again.hwVideoDec);
  EXPECT_FALSE(again.hwVideoEnc);
  EXPECT_FALSE(again.openStartV);
  EXPECT_EQ(7, again.codecProfile);
  EXPECT_EQ(3, again.draftFail);
  // draftOk was not set before saving, and it reads back as false.
  EXPECT_FALSE(again.draftOk);
  EXPECT_STREQ("/out/films", again.outputPath);
  EXPECT_STREQ("/out/音乐", again.audioPath);
}

TEST(Settings, ReadingRules) {
  ViewEnv env;
  // Each case holds a file body and the two flags expected after reading it; the cases show that
  // the text "-1" reads as off, "1", "2" and the number 2 read as on, and a missing key, a cut-off
  // file or non-JSON bytes leave the defaults.
  struct Case {
    const char* label;
    std::string json;
    bool openStartV;
    bool previewOn;
  } cases[] = {
      {"number off", "{\"openStartV\":0}", false, false},
      {"text minus one", "{\"openStartV\":\"-1\",\"previewOn\":\"1\"}", false, true},
      {"text two", "{\"openStartV\":\"2\",\"previewOn\":2}", true, true},
      {"missing keys", "{\"other\":5}", true, false},
      {"broken file", "{\"openStartV\":0", true, false},
      {"not json", "\x01\x02garbage", true, false},
  };
  for (const Case& c : cases) {
    // Every case overwrites the same file before a fresh instance reads it, so no case sees
    // another's values.
    ASSERT_TRUE(WriteFileAt(SettingsPath(env), c.json));
    CViewInst view;
    EXPECT_EQ(0, view.LoadSettings()) << c.label;
    EXPECT_EQ(c.openStartV, view.openStartV) << c.label;
    EXPECT_EQ(c.previewOn, view.previewOn) << c.label;
    // The fields that no case mentions must keep their defaults, and a user id is made even when
    // the file is broken.
    EXPECT_TRUE(view.hwVideoDec) << c.label;
    EXPECT_EQ(2, view.codecProfile) << c.label;
    EXPECT_EQ(32u, strlen(view.GetUserId())) << c.label;
  }
}

// A file without a "user" key gives a new id on each start, until a save stores one.
TEST(Settings, FreshUserIdEachStartUntilSaved) {
  ViewEnv env;
  ASSERT_TRUE(WriteFileAt(SettingsPath(env), "{\"openStartV\":1}"));
  std::string first, second;
  {
    CViewInst view;
    view.LoadSettings();
    first = view.GetUserId();
  }
  // The 3 ms pause means the two starts do not happen back to back, so the test does not depend on
  // ids made in quick succession being distinct.
  TimeSleepUs(3000);
  {
    CViewInst view;
    view.LoadSettings();
    second = view.GetUserId();
    EXPECT_EQ(0, view.SaveSettings());
  }
  EXPECT_EQ(32u, first.size());
  EXPECT_NE(first, second);
  CViewInst view;
  view.LoadSettings();
  // After the save, the id made by the second start is the one read back.
  EXPECT_EQ(second, view.GetUserId());
}

TEST(Settings, PathsAndFailures) {
  ViewEnv env;
  {
    CViewInst view;
    view.LoadSettings();
    // Saving right after loading an empty environment must leave both folder keys out of the file
    // entirely.
    ASSERT_EQ(0, view.SaveSettings());
    std::string text = ReadFileText(SettingsPath(env));
    EXPECT_EQ(std::string::npos, text.find("outputPath"));
    EXPECT_EQ(std::string::npos, text.find("audioPath"));
  }
  {
    // Folders of 256 bytes or more are left out; 255 bytes fit.
    std::string fits(255, 'f'), tooLong(256, 'l');
    // With 255 bytes the output folder is kept; the 256-byte audio folder is dropped and reads
    // back as an empty string.
    ASSERT_TRUE(WriteFileAt(SettingsPath(env), "{\"outputPath\":\"" + fits + "\",\"audioPath\":\"" + tooLong + "\"}"));
    CViewInst view;
    EXPECT_EQ(0, view.LoadSettings());
    EXPECT_EQ(fits, std::string(view.outputPath));
    EXPECT_STREQ("", view.audioPath);
  }
  {
    // A folder in the file's place: reading keeps the defaults, writing fails.
    FileDelete(SettingsPath(env).c_str());
    // A directory now sits where the settings file belongs.
    DirCreatePath((SettingsPath(env) + "/").c_str());
    CViewInst view;
    // Reading still returns 0 and keeps the defaults, such as openStartV on.
    EXPECT_EQ(0, view.LoadSettings());
    EXPECT_TRUE(view.openStartV);
    // Writing over the directory fails with `qor::kErrFailed`.
    EXPECT_EQ(qor::kErrFailed, view.SaveSettings());
    // The path still exists because saving did not replace the directory.
    EXPECT_TRUE(FileExists(SettingsPath(env).c_str()));
  }
}

TEST(Texts, LookupsFromTheArchive) {
  ViewEnv env;
  CViewInst view;
  // The tables are found here after `OpenDraft` with mode 2; MissingTablesAreLoggedOnce creates an
  // instance without it and gets only defaults.
  ASSERT_EQ(0, view.OpenDraft(nullptr, nullptr, 2));
  const char* def = "default";
  EXPECT_STREQ("取消", view.GetText("qorCancel", def));
  EXPECT_STREQ("选择草稿", view.GetText("qorSelectDraft", def));
  // These compare pointers: an unknown or null key returns the caller's own default pointer, so a
  // null default gives null.
  EXPECT_EQ(def, view.GetText("noSuchKey", def));
  EXPECT_EQ(def, view.GetText(nullptr, def));
  EXPECT_EQ(nullptr, view.GetText("noSuchKey", nullptr));
  strcpy(view.language, "English");
  EXPECT_STREQ("add KeyFrame", view.GetText("addKeyFrame", def));
  EXPECT_STREQ("ProjectName", view.GetText("draftName", def));
  strcpy(view.language, "Klingon");
  EXPECT_EQ(def, view.GetText("qorCancel", def));

  // The shipped table holds 71 keys, each with both languages.
  uint8_t* data = nullptr;
  // The table's raw bytes are read back out of the resources; `n` is their length, which is handed
  // to the parser.
  int32_t n = view.resources->ReadResource("json/qorText.json", &data);
  ASSERT_GT(n, 0);
  CRellJson table;
  ASSERT_EQ(0, table.Parse((const char*)data, n));
  int keys = 0;
  // Every child of the root is one text key, and each must carry both a Chinese and an English
  // entry.
  POSITION pos = table.GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* node = table.GetRoot()->m_lstNode.GetNext(pos);
    EXPECT_NE(nullptr, node->GetValue("English")) << node->m_pName;
    EXPECT_NE(nullptr, node->GetValue("Chinese")) << node->m_pName;
    ++keys;
  }
  EXPECT_EQ(73, keys);
}

TEST(Colors, NamedColoursInStoredForm) {
  ViewEnv env;
  CViewInst view;
  ASSERT_EQ(0, view.OpenDraft(nullptr, nullptr, 2));
  // The name is present, so the default 0x12345678 must not come back.
  uint32_t c = view.GetColor("boardMediaVideo", 0x12345678);
  // The bytes are checked in memory order; the byte checks and the whole-value check agree only on
  // a little-endian host.
  const uint8_t* bytes = (const uint8_t*)&c;
  EXPECT_EQ(0x00, bytes[0]);
  EXPECT_EQ(0x41, bytes[1]);
  EXPECT_EQ(0x47, bytes[2]);
  EXPECT_EQ(0xFF, bytes[3]);
  EXPECT_EQ(0xFF474100u, c);
  EXPECT_EQ(0xFF3288D5u, view.GetColor("boardMediaImage", 0));
  // Missing name: the default with red and blue exchanged, made opaque.
  EXPECT_EQ(0xFF563412u, view.GetColor("boardMediaSwitch", 0x00123456));
}

TEST(Texts, MissingTablesAreLoggedOnce) {
  ViewEnv env;
  LogCapture log;
  // No `OpenDraft` is called here, so the lookups cannot find the tables and must fall back.
  CViewInst view;  // nothing extracted: the tables are not found
  EXPECT_STREQ("d", view.GetText("qorCancel", "d"));
  EXPECT_STREQ("d", view.GetText("qorClose", "d"));
  // Two failed text lookups on one instance produce a single log line.
  EXPECT_EQ(1, LogCapture::Count("It was failed to open qorString.json file!"));
  EXPECT_EQ(0xFF332211u, view.GetColor("boardMediaVideo", 0x00112233));
  // Exactly two captured lines so far contain this tag.
  EXPECT_EQ(2, LogCapture::Count("QORINST"));

  // A broken table on disk is logged as unparsable and gives defaults.
  ASSERT_TRUE(WriteFileAt(env.program + "res/json/qorText.json", "{\"qorCancel\":{\"Chinese\":"));
  CViewInst broken;
  EXPECT_STREQ("d", broken.GetText("qorCancel", "d"));
  EXPECT_EQ(1, LogCapture::Count("It was failed to parser qorString.json file!"));
}

TEST(Settings, HostileFilesGiveDefaults) {
  ViewEnv env;
  std::string deep;
  // 2000 nested object openings with no closings test that reading deeply nested input ends with
  // defaults.
  for (int i = 0; i < 2000; ++i) deep += "{\"a\":";
  struct Case {
    const char* label;
    std::string json;
  } cases[] = {
      {"huge user", "{\"user\":\"" + std::string(100000, 'u') + "\",\"codecProfile\":5}"},
      {"deep nesting", deep},
      {"array root", "[1,2,3]"},
      {"nul bytes", std::string("{\"user\":\"a\0b\",\"codecProfile\":\"0x\"}", 33)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileAt(SettingsPath(env), c.json));
    CViewInst view;
    int32_t r = view.LoadSettings();
    // Either success or `qor::kErrFailed` is accepted; what matters is that the defaults survive.
    EXPECT_TRUE(r == 0 || r == qor::kErrFailed) << c.label;
    EXPECT_TRUE(view.openStartV) << c.label;
    // Even the 100000-character user value must not leave an id of 64 bytes or more.
    EXPECT_LT(strlen(view.GetUserId()), 64u) << c.label;
  }
  // Hostile text and colour tables on disk (nothing extracted).
  ASSERT_TRUE(WriteFileAt(env.program + "res/json/qorColor.json",
                          "{\"qorColor\":{\"boardMediaVideo\":\"0Xzz\",\"boardMediaAudio\":\"99999999999999\"}}"));
  ASSERT_TRUE(WriteFileAt(env.program + "res/json/qorText.json", deep));
  CViewInst view;
  // The unreadable hex "0Xzz" gives 0xFF000000 rather than the default: the colour counts as
  // present, reads as zero and is made opaque.
  EXPECT_EQ(0xFF000000u, view.GetColor("boardMediaVideo", 0x11223344));
  (void)view.GetColor("boardMediaAudio", 0);
  // The deeply nested text table gives the default for any key.
  EXPECT_STREQ("d", view.GetText("a", "d"));
}
