// Project file speed: the save, the snapshot save (the undo copy of the
// project file, then the save) and the reload of a 1000-item project over
// two small media files, beside RapidJSON writing and parsing the same
// document in the same run.
//
// Both sides write durably the same way (temporary file, fsync, rename,
// folder fsync), so the figures compare the document work, not the disk.
// Anchors: save = RapidJSON's writer serialising its DOM of the document and
// writing it; snapshot save = a copy of the file plus that write; reload =
// reading the file and RapidJSON's DOM parse of it. The reload of the
// project also rebuilds every track and item (media bindings included),
// which the anchor does not do: the row "reload, text" gives the project
// reader's document part alone (reading and parsing the file), the row
// "reload, workers" the reload over tracks whose media workers run (as on
// an edited timeline), which the reload ends.
//
// Usage: bench_project [rounds]   (default 5, at least 3)
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/RellJson.h"
#include "core/ItemParam.h"
#include "item/ItemBase.h"
#include "movie/MovieFileOpen.h"
#include "movie/MovieFileSave.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

using namespace velmo_bench;

const int kItems = 1000;
const int kTracks = 10;

double NowSec() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string Spread(const std::vector<double>& v) {
  char buf[96];
  snprintf(buf, sizeof(buf), "%.2f ms (%.2f-%.2f)", Median(v) * 1e3, *std::min_element(v.begin(), v.end()) * 1e3,
           *std::max_element(v.begin(), v.end()) * 1e3);
  return buf;
}

// Temporary file, fsync, rename, folder fsync: what the project writer does.
bool DurableWrite(const std::string& path, const char* data, size_t size) {
  std::string tmp = path + ".anchor.tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  static const char kBom[3] = {'\xEF', '\xBB', '\xBF'};
  ok = write(fd, kBom, 3) == 3;
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    if (ok) done += (size_t)n;
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  std::string dir = path.substr(0, path.rfind('/') + 1);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return ok;
}

std::string ReadAll(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

struct Engine {
  Engine() {
    CMovieMng::RegisterWithContext();
    CBaseInst::InitManagers(&inst);
    mng = inst.movieMng;
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
  }
  CBaseInst inst;
  CMovieMng* mng = nullptr;
};

// Half video clips, half sounds, spread over the tracks, each with a few
// key frames and a non-default value or two.
bool Build(Engine& e, const std::string& clip, const std::string& sound) {
  std::vector<CMovieTrack*> tracks;
  for (int t = 0; t < kTracks; t++) {
    tracks.push_back(new CMovieTrack(&e.inst, t + 1));
    e.mng->AddTrack(tracks.back());
  }
  for (int i = 0; i < kItems; i++) {
    bool video = i % 2 == 0;
    CMovieTrack* t = tracks[(size_t)(i % kTracks)];
    CItemBase* item =
        e.mng->AddItem(t, video ? clip.c_str() : sound.c_str(), video ? 1 : 2, (int64_t)(i / kTracks) * 1000);
    if (!item) return false;
    item->Alpha = 50 + i % 50;
    item->vertexPosX = (float)(i % 7) / 7.0f;
    item->keyfrmAlpha.push_back({0, 0, 100});
    item->keyfrmAlpha.push_back({500, 0, 40});
    item->keyfrmMoviePosition.push_back({250, 0, 0.5f, -0.25f});
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 5;
  velmo_test::GLContext gl;
  if (!gl.ok()) {
    fprintf(stderr, "no OpenGL 3.3 context\n");
    return 1;
  }
  const std::string clip = velmo_test::MakeMedia(
      "bench_project_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=1", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt",
                                 "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest"});
  const std::string sound = velmo_test::AudioWav(1);
  velmo_test::TempDir dir;
  const std::string project = dir.file("bench.qor"), snapshot = dir.file("snapshot.qor");
  const std::string anchorFile = dir.file("anchor.json"), anchorSnap = dir.file("anchor_snapshot.json");

  Engine e;
  if (!Build(e, clip, sound)) {
    fprintf(stderr, "cannot build the project\n");
    return 1;
  }
  CMovieFileSave writer(&e.inst);
  if (writer.Save(project.c_str(), 0) != 0) return 1;
  const std::string text = ReadAll(project).substr(3);
  rapidjson::Document dom;
  dom.Parse(text.c_str(), text.size());
  if (dom.HasParseError()) {
    fprintf(stderr, "RapidJSON does not parse the project\n");
    return 1;
  }
  printf("project: %d items on %d tracks, %zu bytes\n", kItems, kTracks, text.size());

  Engine back;  // the reload target
  std::vector<double> save, saveAnchor, snap, snapAnchor, load, loadAnchor, loadWorkers, parse;
  for (int r = 0; r < rounds; r++) {
    double t0 = NowSec();
    if (writer.Save(project.c_str(), 0) != 0) return 1;
    save.push_back(NowSec() - t0);

    t0 = NowSec();
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    dom.Accept(w);
    if (!DurableWrite(anchorFile, sb.GetString(), sb.GetSize())) return 1;
    saveAnchor.push_back(NowSec() - t0);

    t0 = NowSec();
    FileCopy(project.c_str(), snapshot.c_str());
    if (writer.Save(project.c_str(), 0) != 0) return 1;
    snap.push_back(NowSec() - t0);

    t0 = NowSec();
    FileCopy(anchorFile.c_str(), anchorSnap.c_str());
    rapidjson::StringBuffer sb2;
    rapidjson::Writer<rapidjson::StringBuffer> w2(sb2);
    dom.Accept(w2);
    if (!DurableWrite(anchorFile, sb2.GetString(), sb2.GetSize())) return 1;
    snapAnchor.push_back(NowSec() - t0);

    t0 = NowSec();
    {
      CMovieFileOpen reader(&back.inst);
      if (reader.Open(project.c_str(), 1) != 0) return 1;
    }
    load.push_back(NowSec() - t0);
    CBaseInst::SetEngineState(&back.inst, CBaseInst::kStateEditing);
    if (back.mng->CountItems() != kItems) {
      fprintf(stderr, "reload holds %d items\n", back.mng->CountItems());
      return 1;
    }

    // The same reload over tracks that run their media workers, as the
    // tracks of an edited timeline do: the reload also ends the workers.
    for (int i = 0; i < back.mng->GetTrackCount(); i++) back.mng->GetTrackAt(i)->EnsureWorker();
    t0 = NowSec();
    {
      CMovieFileOpen reader(&back.inst);
      if (reader.Open(project.c_str(), 1) != 0) return 1;
    }
    loadWorkers.push_back(NowSec() - t0);
    CBaseInst::SetEngineState(&back.inst, CBaseInst::kStateEditing);

    t0 = NowSec();
    {
      std::string in = ReadAll(project);
      rapidjson::Document d;
      d.Parse(in.c_str() + 3, in.size() - 3);
      if (d.HasParseError()) return 1;
    }
    loadAnchor.push_back(NowSec() - t0);

    t0 = NowSec();
    {
      CRellJson doc;
      if (doc.Load(project.c_str()) != 0) return 1;
    }
    parse.push_back(NowSec() - t0);
  }
  printf("%-14s %-28s %-28s %s\n", "", "velmo", "RapidJSON", "ratio");
  printf("%-14s %-28s %-28s %.2f\n", "save", Spread(save).c_str(), Spread(saveAnchor).c_str(),
         Median(save) / Median(saveAnchor));
  printf("%-14s %-28s %-28s %.2f\n", "snapshot save", Spread(snap).c_str(), Spread(snapAnchor).c_str(),
         Median(snap) / Median(snapAnchor));
  printf("%-14s %-28s %-28s %.2f\n", "reload", Spread(load).c_str(), Spread(loadAnchor).c_str(),
         Median(load) / Median(loadAnchor));
  printf("%-14s %-28s %-28s %.2f\n", "reload, workers", Spread(loadWorkers).c_str(), Spread(loadAnchor).c_str(),
         Median(loadWorkers) / Median(loadAnchor));
  printf("%-14s %-28s %-28s %.2f\n", "reload, text", Spread(parse).c_str(), Spread(loadAnchor).c_str(),
         Median(parse) / Median(loadAnchor));
  printf("(median of %d rounds, min-max in brackets; target ratio <= 3)\n", rounds);
  return 0;
}
