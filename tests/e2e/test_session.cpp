// A person's editing session in the real editor window, from the start page
// to an exported movie and back into the saved draft, driven only through
// XTest input and the file dialogs answered by typing a path: new draft,
// three files imported through the library's import button, dragged onto
// the board, a split with the shortcut, playback with Space, undo and redo,
// the picture's opacity, place and position key frames set through its
// property pane and the monitor's canvas, a transition from the library's
// transition tab (served by a material server the test starts on loopback)
// between the split halves, a subtitle file's tile dropped on a row with
// its line retyped and its size changed in the subtitle pane, an export
// from the top bar's dialog, quit and reopen from the start page.
// The movie is checked against the media and against the same frame that
// the engine composes from the saved draft on its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "engine/EngineApi.h"
#include "engine/EngnMaker.h"
#include "support/EditorBoard.h"
#include "support/EditorProcess.h"
#include "support/Fixtures.h"
#include "support/NetServer.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

using namespace velmo_test;

namespace {

// The session runs on a display of its own at 1600×900, a person's usual
// screen (the test runner's shared display is 1280×1024); without Xvfb it
// keeps the display it was given.
class OwnDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!getenv("DISPLAY")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                          "1600x900x24", "-nolisten",  "tcp", "-noreset", nullptr};
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (pid > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override { End(); }
  // Also called by a hanging session's watchdog, which ends the program
  // without the environment's tear-down.
  static void End() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }

 private:
  static pid_t pid;
};
pid_t OwnDisplay::pid = -1;
::testing::Environment* const ownDisplay = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

// The last number after `key` in `text`; NaN when there is none.
double LastNumberAfter(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return std::nan("");
  const char* p = text.c_str() + at + key.size();
  while (*p == ' ') ++p;
  if (std::strncmp(p, "inf", 3) == 0) return INFINITY;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  return end == p ? std::nan("") : v;
}

// PSNR (dB, the three colour channels averaged) of the frames of two files
// at `at` seconds, as ffmpeg measures it. Compared as RGB: the two files may
// store their colours with different matrices (the movie tags BT.709).
double FramePsnr(const std::string& a, const std::string& b, double at) {
  std::string out;
  const std::string t = std::to_string(at);
  RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-ss", t, "-i", a, "-ss", t, "-i", b, "-lavfi",
              "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr", "-frames:v", "1", "-f", "null", "-"},
             &out, true);
  return LastNumberAfter(out, "average:");
}

// Level (dB RMS) of a file's sound near `hz` between `from` and `to` s.
double BandLevel(const std::string& file, int hz, double from, double to) {
  std::string out;
  RunProgram(
      {"ffmpeg", "-nostdin", "-hide_banner", "-ss", std::to_string(from), "-t", std::to_string(to - from), "-i", file,
       "-vn", "-af", "bandpass=f=" + std::to_string(hz) + ":width_type=q:width=10,astats", "-f", "null", "-"},
      &out, true);
  return LastNumberAfter(out, "RMS level dB:");
}

// The frame of `file` at `at` s as RGB bytes (empty when there is none).
std::string RgbFrame(const std::string& file, double at) {
  std::string out;
  RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-ss", std::to_string(at), "-i", file, "-frames:v", "1", "-f",
              "rawvideo", "-pix_fmt", "rgb24", "-"},
             &out);
  return out;
}

// How far `movie` at `at` s lies from `clip`'s own frame towards `colour`
// where something of that colour covers it: for each pixel far from the
// colour, the share of the way from the clip's pixel to the colour that
// the movie's pixel went; the median of the shares above 0.1 (where an
// overlay lies), or 0 when fewer than 2 % of the pixels have one.
double CoverOf(const std::string& movie, const std::string& clip, double at, uint32_t colour) {
  const std::string a = RgbFrame(movie, at), b = RgbFrame(clip, at);
  if (a.empty() || a.size() != b.size()) return -1;
  const double c[3] = {double(colour >> 16), double((colour >> 8) & 0xFF), double(colour & 0xFF)};
  std::vector<double> shares;
  size_t far = 0;
  for (size_t i = 0; i + 2 < a.size(); i += 3) {
    double dot = 0, norm = 0;
    for (int k = 0; k < 3; ++k) {
      const double toward = c[k] - (uint8_t)b[i + k], went = (uint8_t)a[i + k] - (uint8_t)b[i + k];
      dot += went * toward;
      norm += toward * toward;
    }
    if (norm < 150.0 * 150.0) continue;
    ++far;
    const double share = dot / norm;
    if (share > 0.1) shares.push_back(share);
  }
  if (far == 0 || shares.size() < far / 50) return 0;
  std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
  return shares[shares.size() / 2];
}

// Pixels of `movie` at `at` s that are bright in every channel where
// `clip`'s own frame is not (light glyphs drawn over the clip), counted
// inside `box` (x0, y0, x1, y1; the whole frame when empty), with the box
// around them.
struct Glyphs {
  int count = 0;
  int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
};
Glyphs GlyphsOver(const std::string& movie, const std::string& clip, double at, const Glyphs* box = nullptr) {
  Glyphs g;
  const std::string a = RgbFrame(movie, at), b = RgbFrame(clip, at);
  const int w = 1280;
  if (a.empty() || a.size() != b.size()) return g;
  auto bright = [](const std::string& f, size_t i, int level) {
    return (uint8_t)f[i] > level && (uint8_t)f[i + 1] > level && (uint8_t)f[i + 2] > level;
  };
  for (size_t i = 0; i + 2 < a.size(); i += 3) {
    const int x = (int)(i / 3 % w), y = (int)(i / 3 / w);
    if (box && (x < box->x0 || x > box->x1 || y < box->y0 || y > box->y1)) continue;
    // White over the clip: the clip's colour bars are saturated, so one of
    // its channels is low where the movie shows a glyph.
    const int low = std::min({(uint8_t)b[i], (uint8_t)b[i + 1], (uint8_t)b[i + 2]});
    if (!bright(a, i, 200) || low > 100) continue;
    ++g.count;
    g.x0 = std::min(g.x0, x), g.y0 = std::min(g.y0, y), g.x1 = std::max(g.x1, x), g.y1 = std::max(g.y1, y);
  }
  return g;
}

// The draft saved at `project` composed by the engine itself, in a second
// engine of the test's own: opened as the interface opens it, with the
// editor's material folder `materials` (where its packages lie), then
// exported from 0 to `toMs` to `out`. False when the engine refused or did
// not end.
bool RenderDraftIn(const std::string& project, const std::string& materials, int64_t toMs, const std::string& out) {
  GLContext gl;
  if (!gl.ok()) return false;
  qorEngineApi api;
  if (qorCreateEngine(&api, nullptr) != 0) return false;
  std::atomic<int32_t> done{-1};
  api.SetCallbacks(
      api.handle, &done,
      [](void* user, qorEventItem* e, int32_t) -> int32_t {
        if (e->code == CEngnMaker::kNotifyDone) static_cast<std::atomic<int32_t>*>(user)->store(e->value);
        return 0;
      },
      nullptr);
  bool ok = api.SetInfo(api.handle, 48, 0, 0, (void*)materials.c_str()) == 0 &&
            api.OpenProject(api.handle, project.c_str(), 0) == 0;
  // The interface releases the reader and ends the load once it read the
  // draft; the export keeps the draft's own movie size and frame time.
  ok = ok && api.SetInfo(api.handle, 0x50001, 0, 0, nullptr) == 0 && api.SetInfo(api.handle, 41, 0, 0, nullptr) == 0;
  if (ok) {
    // The play head is placed once the draft is in, as the interface
    // places it.
    api.Seek(api.handle, 0);
    api.SetInfo(api.handle, 14, 0, 0, nullptr);
    api.SetInfo(api.handle, 258, 0, 0, nullptr);
    api.SetInfo(api.handle, 259, 0, toMs, nullptr);
    ok = api.StartExport(api.handle, out.c_str()) == 0;
    for (int i = 0; ok && done < 0 && i < 200000; ++i) {
      const int32_t r = api.SetInfo(api.handle, 257, 0, 0, nullptr);
      ok = r == 0 || r == qor::kEnd;
      if (r == qor::kEnd) break;
    }
    ok = ok && done == 100;
    api.Stop(api.handle);
  }
  qorDestroyEngine(&api);
  return ok;
}

// The same, with GLFW taken down afterwards: its display is the session's
// own, which is gone when the test program ends.
bool RenderDraft(const std::string& project, const std::string& materials, int64_t toMs, const std::string& out) {
  const bool ok = RenderDraftIn(project, materials, toMs, out);
  ShutdownGL();
  return ok;
}

// What the saved draft holds of the item whose media file ends with `name`
// (with an empty name: the first item of `type`).
struct SavedLook {
  bool found = false;
  int32_t alpha = -1;   // opacity in percent
  double x = 0, y = 0;  // position from the centre, in half movie sizes
  double scale = 1;     // horizontal scale
  int32_t positionKeys = 0;
};
SavedLook LookOf(const std::string& project, const std::string& name, int32_t type = -1) {
  SavedLook look;
  CRellJson doc;
  if (project.empty() || doc.Load(project.c_str()) != 0 || !doc.GetRoot()) return look;
  POSITION tp = doc.GetRoot()->m_lstNode.GetHeadPosition();
  while (tp && !look.found) {
    CJsonNode* track = doc.GetRoot()->m_lstNode.GetNext(tp);
    POSITION ip = track->m_lstNode.GetHeadPosition();
    while (ip && !look.found) {
      CJsonNode* item = track->m_lstNode.GetNext(ip);
      const std::string file = item->GetString("itemFileName", false, "");
      if (file.size() < name.size() || file.compare(file.size() - name.size(), name.size(), name) != 0) continue;
      if (type >= 0 && item->GetInt("itemType", false, 0) != type) continue;
      look.found = true;
      // Values at their defaults are left out of the file.
      look.alpha = item->GetInt("Alpha", false, 100);
      look.x = item->GetDouble("vertexPosX", false, 0);
      look.y = item->GetDouble("vertexPosY", false, 0);
      look.scale = item->GetDouble("vertexScaleX", false, 1);
      if (CJsonNode* keys = item->FindNode("keyfrmMoviePosition")) look.positionKeys = keys->m_lstNode.GetCount();
    }
  }
  return look;
}

// The scale of the first line of the saved draft's first subtitle item (1
// when it has none or the value is left at its default).
double LineScaleOf(const std::string& project) {
  CRellJson doc;
  if (project.empty() || doc.Load(project.c_str()) != 0 || !doc.GetRoot()) return 1;
  POSITION tp = doc.GetRoot()->m_lstNode.GetHeadPosition();
  while (tp) {
    CJsonNode* track = doc.GetRoot()->m_lstNode.GetNext(tp);
    POSITION ip = track->m_lstNode.GetHeadPosition();
    while (ip) {
      CJsonNode* item = track->m_lstNode.GetNext(ip);
      if (item->GetInt("itemType", false, 0) != 4) continue;
      CJsonNode* lines = item->FindNode("subTextList");
      if (!lines || lines->m_lstNode.GetCount() == 0) return 1;
      return lines->m_lstNode.GetHead()->GetDouble("vertexScaleX", false, 1);
    }
  }
  return 1;
}

// Files below `dir` whose names end like a temporary file of the program's
// (saves write "<name>.<pid>-<n>.tmp", downloads "<name>.part").
std::vector<std::string> TempFilesBelow(const std::string& dir) {
  std::string out;
  RunProgram({"find", dir, "-type", "f", "(", "-name", "*.tmp", "-o", "-name", "*.part", ")"}, &out);
  std::vector<std::string> files;
  for (size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (end > at) files.push_back(out.substr(at, end - at));
  }
  return files;
}

// The error lines of the program's log and any sanitizer report.
std::vector<std::string> ErrorLines(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < log.size(); at = end + 1) {
    end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    if (line.find("@@@QORLOG Err ") != std::string::npos || line.find("Sanitizer") != std::string::npos ||
        line.find("runtime error:") != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

class Session : public EditorWindowTest {
 protected:
  void SetUp() override {
    // The program's log and any sanitizer report, for the checks at the end.
    editor.SetOutputFile(output.path() + "editor.log");
    if (RunProgram({"sh", "-c", "command -v python3"}) != 0) GTEST_SKIP() << "needs python3";
    // The material server's transition: one category, one package (a
    // track that shows the first clip), a plain red cover.
    const std::string zipPath = output.path() + "wipe.zip", coverPath = output.path() + "cover.png";
    ASSERT_EQ(0, RunProgram({"python3", "-c",
                             "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                             "z.writestr('config.json','{\"title\":\"wipe\",\"isOverlap\":0,"
                             "\"type\":\"switch_tracks\",\"duration\":1000,"
                             "\"tracks\":[{\"eMS\":1000,\"layers\":{\"copy\":{}}}]}'); z.close()",
                             zipPath}));
    ASSERT_EQ(0, RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "color=c=0xff0000:s=100x64", "-frames:v", "1", coverPath}));
    switchZip = ReadFileText(zipPath);
    switchCover = ReadFileText(coverPath);
    materials.reset(new ScriptServer([this](const std::string& request) {
      const std::string path = RequestPath(request);
      if (path == "/switch/index.json")
        return HttpReply("{\"data\":{\"categories\":[{\"name\":\"Basic\",\"id\":\"1\"}]}}");
      if (path == "/switch/type_1.json")
        return HttpReply("{\"data\":{\"materials\":[{\"name\":\"Wipe\",\"id\":\"w1\",\"download_url_self\":\"" +
                         materials->Url("switch/wipe.zip") + "\",\"cover\":\"" + materials->Url("switch/c.png") +
                         "\",\"duration\":1000}]}}");
      if (path == "/switch/wipe.zip") return HttpReply(switchZip);
      if (path == "/switch/c.png") return HttpReply(switchCover);
      return HttpReply("missing", "", 404);
    }));
    // The host is a setting of the user's settings file.
    const std::string data = editor.Home() + ".local/share/velmo/";
    RunProgram({"mkdir", "-p", data});
    ASSERT_TRUE(WriteFileText(data + "VelmoSetting.json", "{\"network\":{\"materialServer\":\"http://127.0.0.1:" +
                                                              std::to_string(materials->port()) + "\"}}"));
    watchdog = std::thread([this] { Watch(); });
    EditorWindowTest::SetUp();
  }
  // A session that hangs is reported before the test runner's limit ends it
  // with nothing said: after kHangSeconds (a normal session takes about two
  // minutes, up to ten on a machine running many test programs at once) the
  // watchdog prints the last step reached, the end of the program's log and,
  // where gdb is installed, the stacks of the editor and of this test, keeps
  // the screenshots and ends the test as failed. The limit and gdb's two
  // waits together stay under the runner's 900 s.
  static constexpr int kHangSeconds = 720;
  static constexpr int kGdbSeconds = 60;
  void Watch() {
    std::unique_lock<std::mutex> lock(watchMutex);
    if (watchEnded.wait_for(lock, std::chrono::seconds(kHangSeconds), [this] { return watchStop; })) return;
    std::fprintf(stderr, "\nThe session still runs after %d s; the last step reached: %s\n", kHangSeconds,
                 shots.empty() ? "(none)" : shots.back().c_str());
    std::string log;
    RunProgram({"tail", "-n", "60", output.path() + "editor.log"}, &log, true);
    std::fprintf(stderr, "The end of the editor's log:\n%s\n", log.c_str());
    if (RunProgram({"sh", "-c", "command -v gdb"}) == 0) {
      for (pid_t p : {editor.Pid(), getpid()}) {
        if (p <= 0) continue;
        // Into a file: this test's own threads stand still while gdb holds
        // them, so none could empty a pipe.
        const std::string file = output.path() + "stacks.txt";
        RunProgram({"sh", "-c",
                    "timeout " + std::to_string(kGdbSeconds) + " gdb -p " + std::to_string(p) +
                        " -batch -nx -ex 'thread apply all bt 30' >'" + file + "' 2>&1"});
        std::fprintf(stderr, "The stacks of process %d:\n%s\n", (int)p, ReadFileText(file).c_str());
      }
    }
    KeepShots();
    std::fflush(stderr);
    if (editor.Pid() > 0) kill(-editor.Pid(), SIGKILL);
    OwnDisplay::End();
    _exit(1);
  }
  void KeepShots() {
    const char* kept = getenv("VELMO_E2E_SHOTS");
    const std::string dir = kept ? kept : "e2e-shots";
    RunProgram({"mkdir", "-p", dir});
    for (const std::string& name : shots)
      RunProgram(
          {"ffmpeg", "-loglevel", "error", "-y", "-i", output.path() + name + ".ppm", dir + "/" + name + ".png"});
    RunProgram({"cp", output.path() + "editor.log", dir});
    RunProgram({"sh", "-c", "cp " + output.path() + "*.mp4 " + dir + " 2>/dev/null || true"});
    char* where = realpath(dir.c_str(), nullptr);
    fprintf(stderr, "screenshots, log and movies kept in %s\n", where ? where : dir.c_str());
    free(where);
  }
  // The material server was asked for `path`.
  bool Asked(const std::string& path) {
    for (const std::string& r : materials->requests())
      if (RequestPath(r) == path) return true;
    return false;
  }
  // A failed session keeps its screenshots (as PNG) and the program's log
  // in "e2e-shots" beside the test; VELMO_E2E_SHOTS names a folder that
  // keeps them from every run.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(watchMutex);
      watchStop = true;
    }
    watchEnded.notify_all();
    if (watchdog.joinable()) watchdog.join();
    if (HasFailure() || getenv("VELMO_E2E_SHOTS")) KeepShots();
  }
  void Drag(int x0, int y0, int x1, int y1) {
    Move(x0, y0);
    editor.Xdotool({"mousedown", "1"});
    usleep(100000);
    Move(x0 + (x1 > x0 ? 3 : -3), y0);
    for (int step = 1; step <= 10; ++step) Move(x0 + (x1 - x0) * step / 10, y0 + (y1 - y0) * step / 10);
    usleep(100000);
    editor.Xdotool({"mouseup", "1"});
    usleep(150000);
  }
  // The pointer rests on the top bar, away from the board's hover marks.
  void Park() { Move(W / 2, 12); }
  void Shot(const std::string& name) {
    const bool saved = editor.SavePpm(output.path() + name + ".ppm");
    std::lock_guard<std::mutex> lock(watchMutex);
    if (saved) shots.push_back(name);
  }
  int RowY(const std::vector<SavedItem>& items, int32_t row) { return board.RowTop(items, row) + 20; }
  // The rows draw `items` and the saved project holds them.
  bool BoardShows(const std::vector<SavedItem>& items) {
    return WaitFor(
        [&] { return Saved() == items && board.Grab(editor, W - 150) && board.Compare(items, kRows).empty(); }, 20000);
  }
  // The preview canvas' picture.
  std::vector<uint32_t> Canvas() {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!editor.GrabChild("plomeCanvas", &w, &h, &px)) px.clear();
    return px;
  }
  static bool Differs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return true;
    size_t changed = 0;
    for (size_t i = 0; i < a.size(); ++i) changed += a[i] != b[i];
    return changed > a.size() / 100;
  }
  static constexpr int kRows = 4;
  BoardPicture board;
  TempDir output;
  std::string switchZip, switchCover;
  std::unique_ptr<ScriptServer> materials;
  std::vector<std::string> shots;
  std::thread watchdog;
  std::mutex watchMutex;
  std::condition_variable watchEnded;
  bool watchStop = false;
};

TEST_F(Session, StartPageToExportedMovieAndBackIntoTheDraft) {
  TempDir media;
  const std::string clip = media.path() + "clip.mp4", png = media.path() + "over.png", wav = media.path() + "tone.wav",
                    movie = media.path() + "session.mp4";
  ASSERT_EQ(0, RunProgram({"ffmpeg",    "-loglevel", "error",   "-y",
                           "-f",        "lavfi",     "-i",      "testsrc2=size=1280x720:rate=25:duration=10",
                           "-f",        "lavfi",     "-i",      "sine=frequency=440:sample_rate=48000:duration=10",
                           "-c:v",      "libx264",   "-preset", "ultrafast",
                           "-pix_fmt",  "yuv420p",   "-g",      "25",
                           "-c:a",      "aac",       "-b:a",    "64k",
                           "-shortest", clip}));
  // A failed session keeps the clip beside the movies (a link, no copy).
  RunProgram({"ln", "-f", clip, output.path() + "clip.mp4"});
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "color=c=red@0.5:s=320x240,format=rgba", "-frames:v", "1", png}));
  ASSERT_EQ(0, RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "sine=frequency=1000:sample_rate=48000:duration=4", "-c:a", "pcm_s16le", wav}));

  // 1. The start page's "new draft" (EditorProcess::Start) gave the editor:
  // the library's panel, the rows of the board.
  const uint32_t panelFill = 0x1B1B1C;
  ASSERT_TRUE(WaitFor([&] { return NearRgb(editor.Pixel(120, 200), panelFill, 4); }, 30000)) << "no library";
  ASSERT_TRUE(WaitFor([&] { return board.Grab(editor, W - 150); }, 30000)) << "no board";
  Shot("1-editor");

  // 2. Three imports through the library's import button; the newest tile
  // comes first, so after the three the tone, picture and clip stand in
  // that order.
  const int paneRight = (int)(W * 0.3333) - 4;
  struct Import {
    std::string path, list;
  } imports[] = {{clip, "qorMediaLocalVideo.json"}, {png, "qorMediaLocalImage.json"}, {wav, "qorMediaLocalAudio.json"}};
  for (const Import& in : imports) {
    Click(paneRight - 144 + 14, 36 + 55 + 11);
    ASSERT_TRUE(editor.ChooseInFileDialog(in.path,
                                          [&] {
                                            for (const std::string& f : editor.FindFiles(in.list))
                                              if (ReadFileText(f).find(in.path) != std::string::npos) return true;
                                            return false;
                                          }))
        << in.path << " never reached " << in.list;
  }
  auto tileX = [](int i) { return 72 + (120 - 100) / 2 + 50 + 120 * i; };
  const int tileY = 36 + 81 + 32 + 6 + 20;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(WaitFor([&] { return !NearRgb(editor.Pixel(tileX(i), tileY), panelFill, 10); }, 30000))
        << "no tile " << i;
  Shot("2-imported");

  // 3. The clip onto row 1 at the time origin, then (with the board's scale
  // read from the clip's body) the picture onto row 0 above it at 2 s (a
  // row covers the rows below it) and the tone
  // onto row 3 at 1 s.
  const std::vector<SavedItem> none;
  Drag(tileX(2), tileY, BoardPicture::kOrigin + 4, RowY(none, 1));
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 1; }, 20000)) << "the clip's drop made no item";
  std::vector<SavedItem> items = Saved();
  ASSERT_EQ(1, items[0].track);
  ASSERT_EQ(0, items[0].start);
  EXPECT_NEAR(10000, items[0].end, 100);
  ASSERT_TRUE(BoardShows(items)) << Describe(items);
  Drag(tileX(1), tileY, board.XOf(items, kRows, 2000), RowY(items, 0));
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 2; }, 20000)) << "the picture's drop made no item";
  items = Saved();
  // The rows below the picture's moved down: the board is read again.
  ASSERT_TRUE(BoardShows(items)) << Describe(items);
  Drag(tileX(0), tileY, board.XOf(items, kRows, 1000), RowY(items, 3));
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 3; }, 20000)) << "the tone's drop made no item";
  items = Saved();
  ASSERT_EQ(3u, items.size()) << Describe(items);
  const SavedItem picture = items[0], clipItem = items[1], tone = items[2];
  // A still picture is a video item of the engine, on the row it was
  // dropped on.
  EXPECT_EQ(0, picture.track);
  EXPECT_EQ(1, picture.type);
  EXPECT_NEAR(2000, picture.start, 200);
  EXPECT_EQ(3, tone.track);
  EXPECT_EQ(2, tone.type);
  EXPECT_NEAR(1000, tone.start, 200);
  EXPECT_NEAR(4000, tone.end - tone.start, 100);
  EXPECT_TRUE(BoardShows(items)) << Describe(items);
  Shot("3-placed");

  // 6. Split the clip at 5 s: the clip clicked (the current item), the
  // ruler clicked at 5 s, the split shortcut.
  Click(board.XOf(items, kRows, 8000), RowY(items, 1));
  Click(board.XOf(items, kRows, 5000), board.rulerTop + 10);
  Park();
  Key("ctrl+b");
  ASSERT_TRUE(WaitFor([&] { return Saved().size() == 4; }, 20000)) << "no split: " << Describe(Saved());
  const std::vector<SavedItem> split = Saved();
  ASSERT_EQ(1, split[1].track);
  ASSERT_EQ(1, split[2].track);
  const int64_t cut = split[1].end;
  EXPECT_NEAR(5000, cut, 80);
  EXPECT_EQ(cut, split[2].start);
  EXPECT_TRUE(BoardShows(split)) << Describe(split);
  Shot("6-split");

  // 7. Play with Space: the picture changes while playing; after a second
  // Space it stands still.
  const std::vector<uint32_t> still = Canvas();
  ASSERT_FALSE(still.empty()) << "no canvas";
  Key("space");
  EXPECT_TRUE(WaitFor([&] { return Differs(Canvas(), still); }, 10000)) << "the picture did not move";
  usleep(1500000);
  Key("space");
  std::vector<uint32_t> paused = Canvas();
  EXPECT_TRUE(WaitFor(
      [&] {
        usleep(400000);
        std::vector<uint32_t> now = Canvas();
        const bool same = !Differs(now, paused);
        paused = now;
        return same;
      },
      10000))
      << "the picture did not stop";
  Shot("7-played");

  // 8. Undo twice (the split, then the tone's drop), redo once (the tone).
  Park();
  Key("ctrl+z");
  ASSERT_TRUE(WaitFor([&] { return Saved() == items; }, 20000)) << "undo: " << Describe(Saved());
  Key("ctrl+z");
  const std::vector<SavedItem> twoBack = {picture, clipItem};
  ASSERT_TRUE(WaitFor([&] { return Saved() == twoBack; }, 20000)) << "undo: " << Describe(Saved());
  EXPECT_TRUE(BoardShows(twoBack));
  Key("ctrl+shift+z");
  ASSERT_TRUE(WaitFor([&] { return Saved() == items; }, 20000)) << "redo: " << Describe(Saved());
  EXPECT_TRUE(BoardShows(items));
  Shot("8-history");

  // 4. (After the history steps, whose undo and redo stay with the drops
  // and the split.) The picture: the play head put at 3 s inside it, the
  // picture selected with a click on its body on row 0, its opacity set to
  // 50 in its property pane, moved with a drag inside its frame on the
  // monitor's canvas, and position key frames set at 3 s and 5 s.
  const int propLeft = (int)(W * 0.80) + 4, propRight = W - 4;
  Click(board.XOf(items, kRows, 3000), board.rulerTop + 10);
  // The picture's body is framed white once it is the one selected.
  const int pictureX = board.XOf(items, kRows, 6000);
  auto framed = [&](int32_t row, int x) {
    if (!board.Grab(editor, W - 150)) return false;
    const int top = board.RowTop(items, row);
    for (int y = top; y < top + BoardPicture::RowHeight(items, row) - 4; ++y)
      if (board.Kind(board.At(x, y)) > 0) return y >= 2 && NearRgb(board.At(x, y - 2), 0xFFFFFF, 8);
    return false;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        Click(pictureX, RowY(items, 0));
        Park();
        return WaitFor([&] { return framed(0, pictureX); }, 5000);
      },
      30000))
      << "the click on the picture's body did not select it";
  EXPECT_FALSE(framed(3, board.XOf(items, kRows, 3000))) << "the tone stayed selected";
  Shot("4a-selected");
  // Its property pane's transform page: the opacity slider's thumb (a blue
  // ring) on the row's middle line.
  const int opacityY = 137;
  int thumbX = -1;
  auto transformShown = [&] {
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return false;
    for (int x = propLeft + 56; x < propRight - 80; ++x)
      if (NearRgb(px[(size_t)opacityY * W + x], 0x3397C9, 40)) {
        thumbX = x + 5;
        return true;
      }
    return false;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        Click(propLeft + 38, 92);
        return WaitFor(transformShown, 5000);
      },
      30000))
      << "no transform page for the picture";
  Shot("4b-edit");
  // Opacity set to 50: the slider's thumb dragged from its right end (100)
  // to the middle of its track, then the spinner's arrows beside it
  // clicked until the value is 50 (keys are left out here: a key that
  // missed the spinner's edit would reach the board's shortcuts).
  const std::string project = DraftProject(editor);
  ASSERT_FALSE(project.empty());
  const std::string pictureName = "over.png";
  ASSERT_EQ(100, LookOf(project, pictureName).alpha);
  const int sliderWidth = (propRight - propLeft) - 32 - 56 - 32 - 88;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!transformShown()) return false;
        Drag(thumbX, opacityY, thumbX - sliderWidth / 2, opacityY);
        return WaitFor([&] { return std::abs(LookOf(project, pictureName).alpha - 50) <= 15; }, 8000);
      },
      30000))
      << "the picture's opacity is " << LookOf(project, pictureName).alpha;
  const int arrowX = propRight - 16 - 32 - 6;
  for (int i = 0; i < 30 && LookOf(project, pictureName).alpha != 50; ++i) {
    const int32_t was = LookOf(project, pictureName).alpha;
    Click(arrowX, was < 50 ? opacityY - 5 : opacityY + 5);
    WaitFor([&] { return LookOf(project, pictureName).alpha != was; }, 5000);
  }
  ASSERT_EQ(50, LookOf(project, pictureName).alpha);
  EXPECT_EQ(100, LookOf(project, "clip.mp4").alpha);
  Shot("4c-opacity");
  // A drag inside the picture's frame on the canvas (the picture stands
  // in the middle of the movie) moves it by an eighth of the canvas to the
  // right and down; the clip below stays where it was.
  int cx = 0, cy = 0, cw = 0, ch = 0;
  ASSERT_TRUE(editor.ChildRect("plomeCanvas", &cx, &cy, &cw, &ch)) << "no canvas";
  ASSERT_TRUE(WaitFor(
      [&] {
        Drag(cx + cw / 2, cy + ch / 2, cx + cw / 2 + cw / 8, cy + ch / 2 + ch / 8);
        Park();
        return WaitFor([&] { return LookOf(project, pictureName).x > 0.1; }, 8000);
      },
      30000))
      << "the drag did not move the picture";
  const SavedLook moved = LookOf(project, pictureName);
  EXPECT_NEAR(0.25, moved.x, 0.08);
  EXPECT_NEAR(0.25, std::fabs(moved.y), 0.08);
  const SavedLook clipLook = LookOf(project, "clip.mp4");
  EXPECT_EQ(0.0, clipLook.x) << "the clip moved along";
  EXPECT_EQ(0.0, clipLook.y) << "the clip moved along";
  Shot("4d-moved");
  // Position key frames: the location row's key box at 3 s, the play head
  // moved on the ruler to 5 s (its line shown there), the box again.
  const int positionY = 270, positionKey = propLeft + 270;
  const int64_t keyTimes[] = {3000, 5000};
  for (int k = 0; k < 2; ++k) {
    const int at = board.XOf(items, kRows, keyTimes[k]);
    auto headShown = [&] {
      if (!board.Grab(editor, W - 150)) return false;
      for (int x = at - 2; x <= at + 2; ++x)
        if (NearRgb(board.At(x, RowY(items, 0)), BoardPicture::kHead, 4)) return true;
      return false;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
          Click(at, board.rulerTop + 10);
          Park();
          return WaitFor(headShown, 5000);
        },
        30000))
        << "the play head did not reach " << keyTimes[k];
    ASSERT_TRUE(WaitFor(
        [&] {
          Click(positionKey, positionY);
          Park();
          return WaitFor([&] { return LookOf(project, pictureName).positionKeys == k + 1; }, 8000);
        },
        30000))
        << "position key frames: " << LookOf(project, pictureName).positionKeys;
  }
  Shot("4e-keys");

  // 6 (continued). The history step undid the split: the clip is split at
  // 5 s again (the play head stands there after the key frames). Then a
  // transition between the halves, from the library's transition tab (the
  // eighth of its nine tabs): the tab lists the server's category, its
  // tile's download mark fetches and unpacks the package, and the tile
  // dragged onto the cut joins the halves.
  ASSERT_TRUE(WaitFor(
      [&] {
        if (Saved().size() == items.size() + 1) return true;
        Click(board.XOf(items, kRows, 8000), RowY(items, 1));
        Click(board.XOf(items, kRows, 5000), board.rulerTop + 10);
        Park();
        Key("ctrl+b");
        return WaitFor([&] { return Saved().size() == items.size() + 1; }, 10000);
      },
      30000))
      << "no second split: " << Describe(Saved());
  const std::vector<SavedItem> halves = Saved();
  ASSERT_EQ(split.size(), halves.size()) << Describe(halves);
  ASSERT_EQ(1, halves[1].track);
  const int64_t cut2 = halves[1].end;
  EXPECT_NEAR(5000, cut2, 80);
  const int tabY = 36 + 21, switchTabX = paneRight * 15 / 18;
  ASSERT_TRUE(WaitFor([&] { return Asked("/switch/index.json"); }, 30000))
      << "the transition index was never asked for";
  ASSERT_TRUE(WaitFor(
      [&] {
        if (Asked("/switch/type_1.json")) return true;
        Click(switchTabX, tabY);
        Park();
        return WaitFor([&] { return Asked("/switch/type_1.json"); }, 3000);
      },
      60000))
      << "the transition category was never asked for";
  const int boxX = 72 + (120 - 100) / 2, boxY = 36 + 81 + 6;
  auto coverShown = [&] { return NearRgb(editor.Pixel(boxX + 30, boxY + 20), 0xFF0000, 40); };
  ASSERT_TRUE(WaitFor(coverShown, 30000)) << "no transition tile";
  CMd5Hash md5;
  const std::string switchUrl = materials->Url("switch/wipe.zip");
  const std::string switchId = md5.Digest(switchUrl.c_str());
  const std::string switchConfig = editor.Home() + ".local/share/velmo/switch/" + switchId + "/config.json";
  ASSERT_TRUE(WaitFor(
      [&] {
        if (FileExists(switchConfig.c_str())) return true;
        if (!Asked("/switch/wipe.zip")) Click(boxX + 100 - 4 - 8, boxY + 64 - 4 - 8);
        Park();
        return WaitFor([&] { return FileExists(switchConfig.c_str()); }, 5000);
      },
      60000))
      << "the transition package was not unpacked";
  auto joined = [&] {
    for (const SavedItem& i : Saved())
      if (i.type == 7 && i.track == 1 && i.file.find(switchId) != std::string::npos && i.start < cut2 && i.end > cut2)
        return true;
    return false;
  };
  ASSERT_TRUE(BoardShows(halves)) << Describe(halves);
  const int cutX = board.XOf(halves, kRows, cut2);
  ASSERT_TRUE(WaitFor(
      [&] {
        if (joined()) return true;
        Drag(boxX + 50, boxY + 30, cutX, RowY(halves, 1));
        Park();
        return WaitFor(joined, 10000);
      },
      40000))
      << "no transition at the cut: " << Describe(Saved());
  std::vector<SavedItem> all = Saved();
  ASSERT_EQ(halves.size() + 1, all.size()) << Describe(all);
  EXPECT_TRUE(BoardShows(all)) << Describe(all);
  Shot("6b-transition");

  // 5. A subtitle: a subtitle file imported through the library's import
  // button on its first tab, its tile (the newest, first) dropped on the
  // empty row 2 at 6 s.
  const std::string srt = media.path() + "lines.srt";
  ASSERT_TRUE(WriteFileText(srt, "1\n00:00:00,000 --> 00:00:02,000\nfirst line\n\n"));
  auto tileArea = [&] {
    std::vector<uint32_t> px, area;
    if (!editor.Grab(&px)) return area;
    for (int y = tileY - 20; y < tileY + 20; ++y)
      for (int x = tileX(0) - 40; x < tileX(0) + 40; ++x) area.push_back(px[(size_t)y * W + x]);
    return area;
  };
  std::vector<uint32_t> toneTile;
  ASSERT_TRUE(WaitFor(
      [&] {
        Click(paneRight / 18, tabY);
        Park();
        return WaitFor(
            [&] {
              toneTile = tileArea();
              return !coverShown() && !NearRgb(editor.Pixel(tileX(0), tileY), panelFill, 10);
            },
            3000);
      },
      30000))
      << "the library's first tab did not come back";
  Click(paneRight - 144 + 14, 36 + 55 + 11);
  ASSERT_TRUE(editor.ChooseInFileDialog(srt, [&] {
    for (const std::string& f : editor.FindFiles("qorMediaLocalSubtt.json"))
      if (ReadFileText(f).find(srt) != std::string::npos) return true;
    return false;
  })) << "the subtitle file never reached the draft's list";
  ASSERT_TRUE(WaitFor([&] { return Differs(tileArea(), toneTile); }, 30000)) << "no subtitle tile";
  auto subtitle = [&] {
    for (const SavedItem& i : Saved())
      if (i.type == 4) return i;
    return SavedItem();
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        if (subtitle().type == 4) return true;
        Drag(tileX(0), tileY, board.XOf(items, kRows, 6000), RowY(items, 2));
        Park();
        return WaitFor([&] { return subtitle().type == 4; }, 15000);
      },
      45000))
      << "the subtitle's drop made no item: " << Describe(Saved());
  const SavedItem line = subtitle();
  EXPECT_EQ(2, line.track);
  EXPECT_NEAR(6000, line.start, 200);
  EXPECT_NEAR(2000, line.end - line.start, 100);
  all = Saved();
  ASSERT_EQ(halves.size() + 2, all.size()) << Describe(all);
  Shot("5a-subtitle");
  // The subtitle made the current item with a click on its body (a drop
  // can leave the item dropped before it current): its pane's style page
  // shows the scale row's slider thumb (a blue ring).
  const int subtitleX = board.XOf(all, kRows, (line.start + line.end) / 2);
  const int scaleY = 167, scaleArrowX = propRight - 54;
  int scaleThumbX = -1;
  auto scaleShown = [&] {
    std::vector<uint32_t> px;
    if (!editor.Grab(&px)) return false;
    for (int x = propLeft + 56; x < propRight - 80; ++x)
      if (NearRgb(px[(size_t)scaleY * W + x], 0x3397C9, 40)) {
        scaleThumbX = x + 5;
        return true;
      }
    return false;
  };
  const int innerTabY = 91;
  ASSERT_TRUE(WaitFor(
      [&] {
        Click(subtitleX, RowY(all, 2));
        Click(propLeft + 30, innerTabY);  // the style page
        Park();
        return WaitFor(scaleShown, 5000);
      },
      30000))
      << "no style page for the subtitle";
  Shot("5b-style");
  // Its size: the scale slider's thumb dragged to where the track (1..500 %)
  // shows 200 %, then the spinner's arrows beside it clicked until the
  // saved scale of its line is 2. The drag is tried again only while the
  // scale did not change.
  auto subtitleScale = [&] { return LineScaleOf(DraftProject(editor)); };
  const double scaleBefore = subtitleScale();
  const int scaleTrackLeft = propLeft + 79, scaleTrack = (propRight - propLeft) - 218;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (subtitleScale() != scaleBefore) return true;
        if (!scaleShown()) return false;
        Drag(scaleThumbX, scaleY, scaleTrackLeft + scaleTrack * 199 / 499, scaleY);
        return WaitFor([&] { return subtitleScale() != scaleBefore; }, 8000);
      },
      30000))
      << "the subtitle's scale stayed at " << scaleBefore;
  for (int i = 0; i < 60 && std::fabs(subtitleScale() - 2.0) > 0.008; ++i) {
    const double was = subtitleScale();
    Click(scaleArrowX, was < 2.0 ? scaleY - 5 : scaleY + 5);
    WaitFor([&] { return subtitleScale() != was; }, 5000);
  }
  ASSERT_NEAR(2.0, subtitleScale(), 0.008);
  Shot("5c-scaled");
  // Its line retyped in the lines page: the page's tab, a double click on
  // the line's text (the line's row), which opens the line's text box;
  // the old text erased from its end, the new one typed; a click in the
  // box ends the typing (and saves), one beside it closes the box.
  const int linesTabX = propLeft + 150, rowY = 185, rowTextX = propLeft + 110, boxFreeX = propLeft + 220;
  const int linesTop = 37 + 36 + 36;
  // The page's export buttons (grey) stand on its top.
  auto linesShown = [&] { return NearRgb(editor.Pixel(propLeft + 20, linesTop + 17), 0x505056, 6); };
  ASSERT_TRUE(WaitFor(
      [&] {
        Click(linesTabX, innerTabY);
        Park();
        return WaitFor(linesShown, 5000);
      },
      30000))
      << "the lines page did not show";
  // The box's fill where the row shows nothing.
  auto boxShown = [&] { return NearRgb(editor.Pixel(boxFreeX, rowY), 0x29292D, 3); };
  ASSERT_TRUE(WaitFor(
      [&] {
        if (boxShown()) return true;
        Move(rowTextX, rowY);
        editor.Xdotool({"mousedown", "1", "mouseup", "1", "mousedown", "1", "mouseup", "1"});
        return WaitFor(boxShown, 5000);
      },
      30000))
      << "the line's text box did not open";
  Shot("5d-box");
  const std::string typed = "typed line";
  auto savedText = [&] { return ReadFileText(DraftProject(editor)); };
  editor.Xdotool({"key", "--delay", "40", "End"});
  for (int i = 0; i < 12; ++i) editor.Xdotool({"key", "BackSpace"});
  editor.Xdotool({"type", "--delay", "60", typed});
  Click(rowTextX + 60, rowY);
  ASSERT_TRUE(WaitFor([&] { return savedText().find("\"" + typed + "\"") != std::string::npos; }, 15000))
      << "the typed line was not saved";
  EXPECT_EQ(std::string::npos, savedText().find("first line"));
  Click(propLeft + 150, rowY + 120);
  EXPECT_TRUE(WaitFor([&] { return !boxShown(); }, 10000)) << "the line's text box stayed open";
  Shot("5e-typed");
  ASSERT_EQ(all, Saved()) << Describe(Saved());

  // 9. Export from the top bar's dialog: its export button, the save dialog
  // answered with the path; the movie is written and listed.
  Click(W - 310 + 36, 18);
  const int dlgRight = (int)(W * 0.25) + (int)(W * 0.5), dlgBottom = (int)(H * 0.20) + (int)(H * 0.54);
  // The dialog's close button (its grey, bottom right) stands there while
  // the dialog is open, before and after the export.
  auto dialogShown = [&] { return NearRgb(editor.Pixel(dlgRight - 90 + 10, dlgBottom - 32 + 4), 0x505056, 4); };
  ASSERT_TRUE(WaitFor(dialogShown, 15000)) << "no export dialog";
  usleep(500000);
  Click(dlgRight - 180 + 40, dlgBottom - 32 + 12);
  ASSERT_TRUE(editor.ChooseInFileDialog(
      movie, [&] { return FileGetSizeAppRel(movie.c_str()) > 0; }, "^Save File$"))
      << "the export did not start";
  const auto listed = [&] {
    for (const std::string& f : editor.FindFiles("qorMediaLocalMovie.json"))
      if (ReadFileText(f).find("session.mp4") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor(listed, 240000)) << "the export never ended in the movie index";
  Shot("9-exported");
  RunProgram({"cp", movie, output.path() + "session.mp4"});
  std::string probe;
  ASSERT_EQ(0, RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration",
                           "-of", "csv=p=0", movie},
                          &probe));
  EXPECT_NE(probe.find("h264,1280,720"), std::string::npos) << probe;
  EXPECT_NE(probe.find("aac"), std::string::npos) << probe;
  const double seconds = std::stod(probe.substr(probe.find_last_of('\n', probe.size() - 2) + 1));
  int64_t boardEnd = 0;
  for (const SavedItem& i : all) boardEnd = std::max(boardEnd, i.end);
  EXPECT_NEAR(boardEnd / 1000.0, seconds, 0.1) << probe;
  // Closed with its close button (again when a press came while the
  // dialog was still finishing).
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!dialogShown()) return true;
        Click(dlgRight - 90 + 40, dlgBottom - 32 + 12);
        return WaitFor([&] { return !dialogShown(); }, 5000);
      },
      30000))
      << "the dialog did not close";

  // 10. Quit with the window's close button; start again and open the draft
  // from the start page: the same items on the same rows.
  const pid_t first = editor.Pid();
  Click(W - 22, 18);
  ASSERT_TRUE(WaitFor([&] { return waitpid(first, nullptr, WNOHANG) == first; }, 30000)) << "the editor did not quit";
  ASSERT_TRUE(editor.Start()) << "no editor window after the restart";
  W = editor.Width();
  H = editor.Height();
  win = std::to_string(editor.Window());
  EXPECT_TRUE(BoardShows(all)) << "reopened: " << Describe(Saved());
  // The monitor shows the draft's picture at the play head again (the
  // clip's colour bars, not the empty board's grey or black).
  auto lit = [&] {
    const std::vector<uint32_t> px = Canvas();
    if (px.empty()) return false;
    double sum = 0;
    for (uint32_t p : px) sum += (p >> 16) + ((p >> 8) & 0xFF) + (p & 0xFF);
    return sum / px.size() > 150;
  };
  EXPECT_TRUE(WaitFor(lit, 30000)) << "the reopened draft's picture is not shown";
  Shot("10-reopened");

  // The draft as saved at the quit keeps the picture's look.
  const SavedLook kept = LookOf(DraftProject(editor), pictureName);
  EXPECT_EQ(50, kept.alpha);
  EXPECT_NEAR(moved.x, kept.x, 1e-4);
  EXPECT_NEAR(moved.y, kept.y, 1e-4);
  EXPECT_EQ(2, kept.positionKeys);
  // And the subtitle's line.
  EXPECT_NE(std::string::npos, ReadFileText(DraftProject(editor)).find("\"typed line\""));
  EXPECT_NEAR(2.0, LineScaleOf(DraftProject(editor)), 0.008);

  // What the movie holds: at 1 s nothing covers the clip, so its frame is
  // the clip's own (through a second lossy encoding at the default
  // quality: about 34 dB, where the neighbouring frame gives under 20); the
  // tone dropped at 1 s is heard from there on and not before.
  EXPECT_GE(FramePsnr(movie, clip, 1.0), 30.0);
  // The same frame composed by the engine from the saved draft alone (the
  // same encoder and quality: the two agree far closer than the clip).
  const std::string render = output.path() + "render.mp4";
  // The subtitle's line lasts from its start for 2 s: inside it at 1 s in,
  // outside it 0.6 s after its end.
  // Frames are compared in the middle of a frame of the clip and the movie
  // (both 25 frames a second): at a time within a millisecond of a frame's
  // edge the two files' time stamps may pick neighbouring frames, and the
  // clip's moving pattern then shows as glyph pixels all over the picture.
  auto frameMiddle = [](double s) { return (std::floor(s * 25) + 0.5) / 25; };
  const double lineIn = frameMiddle(line.start / 1000.0 + 1.0), lineOut = frameMiddle(line.end / 1000.0 + 0.6);
  const bool rendered =
      RenderDraft(DraftProject(editor), editor.Home() + ".local/share/velmo/", (int64_t)(lineIn * 1000) + 400, render);
  EXPECT_TRUE(rendered) << "the engine did not render the saved draft";
  if (rendered) {
    EXPECT_GE(FramePsnr(movie, render, 1.0), 35.0);
    EXPECT_GE(FramePsnr(movie, render, 2.5), 35.0);
    // Inside the transition and inside the subtitle's line.
    EXPECT_GE(FramePsnr(movie, render, frameMiddle(cut2 / 1000.0)), 35.0);
    EXPECT_GE(FramePsnr(movie, render, lineIn), 35.0);
  }
  // The subtitle's glyphs: light pixels over the clip in a box much smaller
  // than the picture, where the engine's own render draws them too; in the
  // same box after the line's end the clip shows again.
  const Glyphs inside = GlyphsOver(movie, clip, lineIn);
  EXPECT_GT(inside.count, 200) << "no subtitle pixels at " << lineIn << " s";
  if (inside.count > 0) {
    EXPECT_LT(inside.y1 - inside.y0, 720 / 3) << "rows " << inside.y0 << ".." << inside.y1 << ", columns " << inside.x0
                                              << ".." << inside.x1 << ", " << inside.count << " pixels at " << lineIn
                                              << " s; line " << line.start << ".." << line.end << " ms, cut " << cut2;
    Glyphs around = inside;
    around.x0 -= 8, around.y0 -= 8, around.x1 += 8, around.y1 += 8;
    EXPECT_LT(GlyphsOver(movie, clip, lineOut, &around).count, inside.count / 20) << "subtitle pixels after its end";
    if (rendered) {
      // The engine's own render draws the line at the same place.
      const Glyphs own = GlyphsOver(render, clip, lineIn);
      EXPECT_GT(own.count, inside.count / 2);
      EXPECT_NEAR((own.x0 + own.x1) / 2, (inside.x0 + inside.x1) / 2, 8);
      EXPECT_NEAR((own.y0 + own.y1) / 2, (inside.y0 + inside.y1) / 2, 8);
    }
  }
  // At 2.5 s the picture (red at half its alpha) lies at half opacity over
  // part of the clip: where it covers, the movie's pixel is a quarter of
  // the way from the clip's towards red.
  EXPECT_NEAR(0.25, CoverOf(movie, clip, 2.5, 0xFF0000), 0.06) << "the picture's share in its pixels";
  const double toneBefore = BandLevel(movie, 1000, 0.1, 0.9), toneDuring = BandLevel(movie, 1000, 1.2, 4.8);
  EXPECT_GT(toneDuring - toneBefore, 15.0) << toneBefore << " dB before 1 s, " << toneDuring << " dB after";

  // A person's draft holds no half-written files, and the program logged no
  // error and no sanitizer report in either run.
  const pid_t second = editor.Pid();
  Click(W - 22, 18);
  EXPECT_TRUE(WaitFor([&] { return waitpid(second, nullptr, WNOHANG) == second; }, 30000)) << "no quit";
  EXPECT_EQ(std::vector<std::string>(), TempFilesBelow(editor.Home()));
  EXPECT_EQ(std::vector<std::string>(), ErrorLines(ReadFileText(output.path() + "editor.log")));
}

}  // namespace
