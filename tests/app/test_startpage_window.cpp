// The real editor program opening on its start page under Xvfb, driven by
// XTest (xdotool) and checked on files and pixels: three drafts newest
// first with their covers, a double click that opens one with its item on
// the board, the new-draft button, copy, rename and delete from the tile
// menu, the partner editor's drafts imported into a draft of our own, and
// the version check against a loopback server (and without a host).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "support/EditorBoard.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"
#include "support/TempDir.h"

using namespace velmo_test;

namespace {

// Tile geometry of the page: the list at (141, 141), cells 136 x 96, the
// cover 100 x 64 centred at the cell's top.
const int kListLeft = 141, kListTop = 141, kCell = 136;
int CoverX(int i) { return kListLeft + kCell * i + 18 + 50; }
const int kCoverY = kListTop + 6 + 32;

std::string DataDir(EditorProcess& e) { return e.Home() + ".local/share/velmo/"; }
std::string DraftsDir(EditorProcess& e) { return DataDir(e) + "qorDraft/local/draft/"; }

const std::string& Sound() {
  static const std::string p = AudioWav(2);
  return p;
}

// A cover picture of one colour.
std::string Cover(const std::string& path, const char* color) {
  RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              std::string("color=c=") + color + ":s=100x64", "-frames:v", "1", path});
  return path;
}

// Three drafts, the newest (K3) holding one audio item.
const char* kKeys[3] = {"2024-01-01_10_00_00", "2024-02-01_10_00_00", "2024-03-01_10_00_00"};
const char* kColors[3] = {"red", "lime", "blue"};
const uint32_t kRgb[3] = {0xFF0000, 0x00FF00, 0x0000FF};

void WriteDrafts(EditorProcess& e) {
  const std::string d = DraftsDir(e);
  std::string index = "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"lastItem\":\"" +
                      std::string(kKeys[2]) + "\"";
  for (int i = 0; i < 3; ++i) {
    const std::string key = kKeys[i];
    DirCreatePath((d + key + "/hist/").c_str());
    const std::string item = i == 2 ? ",\"t\":{\"trackIndex\":1,\"item_000000\":{\"itemType\":2,\"itemFileName\":\"" +
                                          Sound() + "\",\"itemID\":1,\"MoviePos\":0,\"MediaPos\":0,\"MediaEnd\":2000}}"
                                    : std::string();
    WriteFileText(d + key + "/" + key + ".qor", "{\"Product\":\"velmoEditor\"" + item + "}");
    Cover(d + key + "/" + key + ".jpg", kColors[i]);
    char time[64];
    snprintf(time, sizeof(time), "2024-0%d-01_10:00:00", i + 1);
    index += ",\"" + key + "\":{\"name\":\"draft " + std::to_string(i + 1) + "\",\"duration\":2000,\"modifyTime\":\"" +
             time + "\",\"thumbFile\":\"" + d + key + "/" + key + ".jpg\"}";
  }
  WriteFileText(d + "qorMediaLocalDraft.json", index + "}");
}

bool Click(EditorProcess& e, int x, int y, const char* button = "1") {
  e.Xdotool({"mousemove", "--window", std::to_string(e.Window()), std::to_string(x), std::to_string(y)});
  return e.Xdotool({"click", button}) == 0;
}

// Audio bodies drawn on the board (lower half of the window).
int AudioPixels(EditorProcess& e) {
  BoardPicture board;
  std::vector<uint32_t> px;
  if (!e.Grab(&px)) return 0;
  int n = 0;
  for (int y = e.Height() / 2; y < e.Height(); ++y)
    for (int x = 0; x < e.Width(); ++x)
      if (NearRgb(px[(size_t)y * e.Width() + x], board.audio, 6)) ++n;
  return n;
}

CJsonNode* IndexEntry(CRellJson* doc, EditorProcess& e, const std::string& key) {
  if (doc->Load((DraftsDir(e) + "qorMediaLocalDraft.json").c_str()) != 0 || !doc->GetRoot()) return nullptr;
  return doc->GetRoot()->FindNode(key.c_str());
}

// The index's keys that are not among `known`.
std::vector<std::string> NewKeys(EditorProcess& e, const std::vector<std::string>& known) {
  CRellJson doc;
  std::vector<std::string> out;
  if (doc.Load((DraftsDir(e) + "qorMediaLocalDraft.json").c_str()) != 0 || !doc.GetRoot()) return out;
  POSITION pos = doc.GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = doc.GetRoot()->m_lstNode.GetNext(pos);
    bool seen = false;
    for (const std::string& k : known) seen = seen || k == n->m_pName;
    if (!seen) out.push_back(n->m_pName);
  }
  return out;
}

TEST(StartPageWindow, ListsNewestFirstAndOpensTheDoubleClickedDraft) {
  EditorProcess editor;
  WriteDrafts(editor);
  ASSERT_TRUE(editor.StartToPage()) << "no start page";
  // Newest first, each with its cover.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(CoverX(i), kCoverY), kRgb[2 - i], 40); }, 20000))
        << "tile " << i << " shows " << std::hex << editor.Pixel(CoverX(i), kCoverY);
  editor.SavePpm(editor.Home() + "start.ppm");
  // The newest draft opens with its audio item on the board.
  ASSERT_TRUE(editor.PassStartPage()) << "the editor did not open";
  EXPECT_TRUE(WaitFor([&] { return AudioPixels(editor) > 200; }, 30000)) << "no audio item on the board";
  editor.SavePpm(editor.Home() + "opened.ppm");
}

TEST(StartPageWindow, NewDraftCopyRenameAndDelete) {
  EditorProcess editor;
  WriteDrafts(editor);
  ASSERT_TRUE(editor.StartToPage()) << "no start page";
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(CoverX(2), kCoverY), kRgb[0], 40); }, 20000));
  const std::vector<std::string> keys(kKeys, kKeys + 3);

  // Copy the oldest (third tile) from its menu: entries of 28 px from the
  // pointer, rename, copy, delete.
  auto menu = [&](int tile, int entry) {
    Click(editor, CoverX(tile), kCoverY, "3");
    usleep(300000);
    return Click(editor, CoverX(tile) + 30, kCoverY + 6 + 14 + 28 * entry);
  };
  std::vector<std::string> added;
  for (int attempt = 0; attempt < 3 && added.empty(); ++attempt) {
    menu(2, 1);
    WaitFor([&] { return !(added = NewKeys(editor, keys)).empty(); }, 5000);
  }
  ASSERT_EQ(1u, added.size());
  const std::string copyKey = added[0];
  EXPECT_NE(copyKey, kKeys[0]);
  {
    CRellJson doc;
    CJsonNode* entry = IndexEntry(&doc, editor, copyKey);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ("draft 1_copy", entry->GetValue("name"));
  }
  EXPECT_EQ(ReadFileText(DraftsDir(editor) + kKeys[0] + "/" + kKeys[0] + ".qor"),
            ReadFileText(DraftsDir(editor) + copyKey + "/" + copyKey + ".qor"));
  // The copy is the newest: first tile, with the red cover.
  EXPECT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(CoverX(0), kCoverY), kRgb[0], 40); }, 20000));

  // Rename the second tile (draft 3, blue) by typing.
  menu(1, 0);
  usleep(300000);
  editor.Xdotool({"key", "ctrl+a"});
  editor.Xdotool({"type", "renamed"});
  editor.Xdotool({"key", "Return"});
  EXPECT_TRUE(WaitFor(
      [&] {
        CRellJson doc;
        CJsonNode* entry = IndexEntry(&doc, editor, kKeys[2]);
        return entry && std::string(entry->GetString("name", false, "")).find("renamed") != std::string::npos;
      },
      10000));
  {
    CRellJson doc;
    ASSERT_NE(IndexEntry(&doc, editor, kKeys[1]), nullptr);
    EXPECT_STREQ("draft 2", doc.GetRoot()->FindNode(kKeys[1])->GetValue("name"));
  }

  // Delete the third tile (draft 2) after the confirmation.
  menu(2, 2);
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(270, 300), 0x29292D, 6); }, 10000)) << "no box";
  editor.SavePpm(editor.Home() + "confirm.ppm");
  // The box's Yes button.
  Click(editor, 252 + 110, 180 + 112);
  EXPECT_TRUE(WaitFor([&] { return access((DraftsDir(editor) + kKeys[1]).c_str(), F_OK) != 0; }, 10000));
  EXPECT_EQ(0, access((DraftsDir(editor) + kKeys[0] + "/" + kKeys[0] + ".qor").c_str(), F_OK));
  EXPECT_EQ(0, access((DraftsDir(editor) + kKeys[2] + "/" + kKeys[2] + ".qor").c_str(), F_OK));

  // A new draft: an empty editor on a draft of its own.
  const std::vector<std::string> before = {kKeys[0], kKeys[2], copyKey};
  ASSERT_TRUE(WaitFor([&] { return editor.OnStartPage(); }, 10000));
  Click(editor, 394, 74);
  ASSERT_TRUE(editor.WaitForEditor(30000));
  EXPECT_TRUE(WaitFor([&] { return NewKeys(editor, before).size() == 1; }, 20000));
  usleep(500000);
  EXPECT_EQ(0, AudioPixels(editor));
}

TEST(StartPageWindow, ImportsThePartnerEditorsNewestDraft) {
  EditorProcess editor;
  const std::string folder = editor.Home() + "Documents/Zept Drafts/";
  DirCreatePath((folder + "idOld/").c_str());
  DirCreatePath((folder + "idNew/").c_str());
  WriteFileText(folder + "draftinfo.json",
                "{\"root_draft_list\":[{\"name\":\"partner new\",\"id\":\"idNew\",\"duration\":2000},"
                "{\"name\":\"partner old\",\"id\":\"idOld\",\"duration\":1000}]}");
  Cover(folder + "idNew/cover.jpg", "blue");
  Cover(folder + "idOld/cover.jpg", "red");
  const std::string clip = "{\"AssetInfo\":{\"type\":2,\"srcPath\":\"" + Sound() +
                           "\",\"duration\":2000},\"30011\":0,\"30012\":2000,\"30021\":0}";
  WriteFileText(folder + "idNew/old.json", "{\"trackCount\":1,\"tracks\":[]}");
  WriteFileText(folder + "idNew/draft.json",
                "{\"trackCount\":1,\"tracks\":[{\"trackIndex\":2,\"clips\":[" + clip + "]}]}");
  struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
  utimensat(AT_FDCWD, (folder + "idNew/old.json").c_str(), times, 0);
  // The partner editor's configuration names the folder.
  WriteFileText(editor.Home() + ".local/share/ZEPT/config/ZDraftManager.ini",
                "[General]\r\ndraftPath=" + editor.Home() + "Documents/Zept Drafts\r\n");

  ASSERT_TRUE(editor.StartToPage()) << "no start page";
  // The partner drafts button, then the first tile.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Click(editor, 648 + 80, 76 + 15);
    if (WaitFor([&] { return NearRgb(editor.Pixel(149 + 68, kCoverY), 0x0000FF, 40); }, 5000)) break;
  }
  ASSERT_TRUE(NearRgb(editor.Pixel(149 + 68, kCoverY), 0x0000FF, 40)) << std::hex << editor.Pixel(217, kCoverY);
  EXPECT_TRUE(NearRgb(editor.Pixel(149 + 136 + 68, kCoverY), 0xFF0000, 40));
  editor.SavePpm(editor.Home() + "partner.ppm");
  Click(editor, 149 + 68, kCoverY);
  usleep(200000);
  // The import button.
  Click(editor, 412 - 80 + 60, 600 - 48 + 16);
  ASSERT_TRUE(editor.WaitForEditor(30000)) << "the editor did not open";
  EXPECT_TRUE(WaitFor([&] { return AudioPixels(editor) > 200; }, 30000)) << "no imported item on the board";
  // A draft of our own holds it; the partner's files are untouched.
  EXPECT_EQ(1u, NewKeys(editor, {}).size());
  EXPECT_EQ(0, access((editor.Home() + ".local/share/velmo/qorZeptDraft.json").c_str(), F_OK));
}

// The install popup of a first run: its size (a pixel read beyond the
// window fails) and its title bar's and body's colours.
bool OnInstallPopup(EditorProcess& e) {
  const int w = EditorProcess::kInstallWidth, h = EditorProcess::kInstallHeight;
  if (e.Pixel(w - 1, h - 1) == 0xFFFFFFFFu || e.Pixel(w, 16) != 0xFFFFFFFFu || e.Pixel(16, h) != 0xFFFFFFFFu)
    return false;
  return NearRgb(e.Pixel(300, 16), 0x101010, 6) && NearRgb(e.Pixel(8, 100), 0x333333, 6);
}

long long SizeOfFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? (long long)st.st_size : -1;
}

bool Ended(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// A process running `program` (by its executable's path); 0 when none.
pid_t RunningProgram(const std::string& program) {
  for (const std::string& name : ListDir("/proc/")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char target[PATH_MAX] = {0};
    const ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), target, sizeof(target) - 1);
    if (n > 0 && program == std::string(target, (size_t)n)) return (pid_t)std::stol(name);
  }
  return 0;
}

TEST(StartPageWindow, FirstRunInstallPopupInstallsRunsOrClosesAndKeepsDrafts) {
  enum Button { kInstall, kRun, kClose };
  struct Case {
    Button button;
    int x, y;
  } cases[] = {{kInstall, 300 - 80, 240 - 40 - 16}, {kRun, 300 + 80, 240 - 40 - 16}, {kClose, 600 - 36 + 10, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    EditorProcess editor;
    editor.SetFirstRun(true);
    // Drafts of an older version beside the program: the first run takes
    // them into its data folder, and nothing of the popup removes them.
    const std::string oldDraft = editor.Home() + "qorDraft/local/draft/k1/k1.qor";
    DirCreatePath((editor.Home() + "qorDraft/local/draft/k1/").c_str());
    WriteFileText(oldDraft, "{\"Product\":\"velmoEditor\"}");
    ASSERT_TRUE(editor.StartToPage(60000, false)) << "no window";
    ASSERT_TRUE(WaitFor([&] { return OnInstallPopup(editor); }, 60000)) << "no install popup";
    const std::string data = DataDir(editor);
    EXPECT_EQ("{\"Product\":\"velmoEditor\"}", ReadFileText(data + "qorDraft/local/draft/k1/k1.qor"));
    // The offered folder is below the home folder.
    if (c.button == kInstall) editor.SavePpm(editor.Home() + "install.ppm");
    for (int attempt = 0; attempt < 3; ++attempt) {
      Click(editor, c.x, c.y);
      if (WaitFor([&] { return !OnInstallPopup(editor); }, 10000)) break;
    }
    if (c.button == kRun) {
      // The start page follows; the data folder stays (no first run next).
      EXPECT_TRUE(WaitFor([&] { return editor.OnStartPage(); }, 30000)) << "no start page";
      EXPECT_FALSE(ListDir(data).empty());
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return Ended(editor.Pid()); }, 30000)) << "the program did not end";
    // Only what the first run made is gone: the drafts it took over stay.
    // After an install the copy it started uses the same data folder and
    // makes its own files there as soon as it runs, so the folder says
    // what the first run left only while the copy is not running yet.
    const std::string installed = editor.Home() + "Velmo/Velmo";
    const std::vector<std::string> left = ListDir(data);
    if (c.button != kInstall || RunningProgram(installed) == 0) EXPECT_EQ(std::vector<std::string>{"qorDraft"}, left);
    EXPECT_EQ("{\"Product\":\"velmoEditor\"}", ReadFileText(data + "qorDraft/local/draft/k1/k1.qor"));
    if (c.button == kClose) {
      EXPECT_FALSE(FileExists(installed.c_str()));
      continue;
    }
    // The copy is the program, with its material folder and desktop entries.
    const char* b = std::getenv("VELMO_BUILD_DIR");
    EXPECT_EQ(SizeOfFile((std::string(b ? b : ".") + "/src/app/velmo").c_str()), SizeOfFile(installed.c_str()));
    EXPECT_TRUE(FileExists((editor.Home() + "Velmo/qorMaterial/").c_str()));
    for (const std::string& link :
         {editor.Home() + "Desktop/Velmo.desktop", editor.Home() + ".local/share/applications/Velmo.desktop"})
      EXPECT_NE(std::string::npos, ReadFileText(link).find("Exec=\"" + installed + "\"")) << link;
    // The installed copy was started (it ends with the test's process group).
    pid_t copy = 0;
    EXPECT_TRUE(WaitFor([&] { return (copy = RunningProgram(installed)) != 0; }, 30000)) << "the copy did not start";
    if (copy > 0) kill(copy, SIGKILL);
  }
}

TEST(StartPageWindow, VersionCheckOffersTheNewerBuildAndAnEmptyHostStaysOffline) {
  ScriptServer server([](const std::string&) {
    NetReply reply;
    reply.pieces.push_back({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n  143"});
    reply.close = true;
    return reply;
  });
  {
    EditorProcess editor;
    DirCreatePath(DataDir(editor).c_str());
    WriteFileText(DataDir(editor) + "qorTopBar.json",
                  "{\"versionHost\":\"127.0.0.1:" + std::to_string(server.port()) + "\"}");
    ASSERT_TRUE(editor.StartToPage()) << "no start page";
    // The automatic check: the offer box shows over the page.
    EXPECT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(270, 300), 0x29292D, 6); }, 20000)) << "no offer";
    ASSERT_GE(server.connections(), 1);
    EXPECT_NE(std::string::npos, server.requests()[0].find("GET /app/qorViewVer.php"));
    CRellJson day;
    ASSERT_EQ(0, day.Load((DataDir(editor) + "qorCheckVer.json").c_str()));
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    EXPECT_EQ(local.tm_mday, day.GetRoot()->GetInt("checkDay", false, 0));
    editor.SavePpm(editor.Home() + "offer.ppm");
  }
  const int before = server.connections();
  {
    // No host: the manual check from the settings menu says the build is
    // the latest and connects nowhere.
    EditorProcess editor;
    ASSERT_TRUE(editor.StartToPage()) << "no start page";
    for (int attempt = 0; attempt < 3; ++attempt) {
      Click(editor, 824 - 64 + 10, 16);
      usleep(300000);
      Click(editor, 824 - 64 + 10 - 56 + 30, 16 + 28 + 14);
      if (WaitFor([&] { return NearRgb(editor.Pixel(270, 300), 0x29292D, 6); }, 5000)) break;
    }
    EXPECT_TRUE(NearRgb(editor.Pixel(270, 300), 0x29292D, 6)) << "no box";
    EXPECT_EQ(before, server.connections());
    EXPECT_NE(0, access((DataDir(editor) + "qorCheckVer.json").c_str(), F_OK));
  }
}

}  // namespace
