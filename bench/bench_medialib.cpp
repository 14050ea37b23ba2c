// Media library speed beside outside anchors measured in the same run.
//
// Import: the thumbnail a video tile makes for each of 200 clips (the first
// key frame at or after 5 s, scaled to the 100 x 64 picture box and written
// as a JPEG into the thumbnail cache) against ffmpeg making the same
// picture per file ("-ss 5 -i f -frames:v 1 -s 100x64 out.jpg"). Process
// start is counted on neither side: ours runs in this process; ffmpeg's
// side is the wall time of its processes less the start of one process
// ("ffmpeg -version", measured in the same round) per file. ffmpeg's own
// -benchmark real time is printed beside; it leaves out opening and probing
// the input as well, so it is not the anchor.
//
// Lists: loading and saving a 5000-tile media list 50 times with the list
// panel against RapidJSON parsing and writing the same file.
//
// Usage: bench_medialib [rounds, default 3] [import|lists]
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "core/OsLayer.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaList.h"
#include "view/ViewBase.h"
#include "view/ViewInst.h"

using namespace velmo_bench;

namespace {

const int kClips = 200;
const int kTiles = 5000;
const int kListRounds = 50;

double ImportOurs(const std::vector<std::string>& clips, const std::string& cacheDir) {
  const double t0 = NowMs();
  for (const std::string& c : clips) {
    int64_t dur = 0;
    AVFrame* pic = MediaThumbnailFromVideo(c.c_str(), 100, 64, 5000, &dur);
    if (!pic) {
      fprintf(stderr, "no thumbnail for %s\n", c.c_str());
      return -1;
    }
    std::string out = MediaThumbCachePath(cacheDir.c_str(), c.c_str());
    MediaSaveJpeg(pic, out.c_str());
    av_frame_free(&pic);
  }
  return NowMs() - t0;
}

// ffmpeg making the same pictures, one process per file: the wall time of
// each process (with its start) and ffmpeg's own -benchmark real time, which
// leaves out both its start and the opening and probing of the input.
struct FfmpegImport {
  double wall = -1, rtime = -1;
};
FfmpegImport ImportFfmpeg(const std::vector<std::string>& clips, const std::string& dir) {
  FfmpegImport f;
  double wall = 0, rtime = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    const double t0 = NowMs();
    const double ms = FfmpegRtimeMs(
        {"-y", "-ss", "5", "-i", clips[i], "-frames:v", "1", "-s", "100x64", dir + "ff" + std::to_string(i) + ".jpg"});
    if (ms < 0) return f;
    wall += NowMs() - t0;
    rtime += ms;
  }
  f.wall = wall;
  f.rtime = rtime;
  return f;
}

// The start of one ffmpeg process (its libraries loaded, nothing done):
// the median wall time of "ffmpeg -version", in ms.
double FfmpegStartMs() {
  std::vector<double> v;
  for (int i = 0; i < 30; ++i) {
    const double t0 = NowMs();
    std::string out;
    if (velmo_test::RunProgram({"ffmpeg", "-hide_banner", "-version"}, &out) != 0) return -1;
    v.push_back(NowMs() - t0);
  }
  return Median(v);
}

std::string MakeList(int tiles) {
  std::string s = "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\",\"mediaType\":50";
  char buf[512];
  for (int i = 0; i < tiles; ++i) {
    snprintf(buf, sizeof(buf),
             ",\"id%d\":{\"name\":\"clip %d \\\"take\\\"\",\"mediaFile\":\"http://127.0.0.1/m/%d.mp4\","
             "\"thumbFile\":\"http://127.0.0.1/t/%d.jpg\",\"itemID\":\"id%d\",\"fileSize\":%d,\"duration\":%d,"
             "\"itemType\":1}",
             i, i, i, i, i, 1000 + i, 5000 + i);
    s += buf;
  }
  return s + "}";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 3;
  // "import" or "lists" as the second argument runs only that part.
  const std::string only = argc > 2 ? argv[2] : "";
  velmo_test::TempDir tmp;
  setenv("HOME", tmp.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp.path() + ".local/share").c_str(), 1);
  ModuleSetProgramDir((tmp.path() + "prog/").c_str());
  DirCreatePath((tmp.path() + "prog/").c_str());

  if (only.empty() || only == "import") {
    // ---- Import ----
    const std::string clip = velmo_test::MakeMedia(
        "bench_medialib_6s.mp4",
        {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=6", "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"});
    std::vector<std::string> clips;
    DirCreatePath((tmp.path() + "clips/").c_str());
    const std::string bytes = velmo_test::ReadFileText(clip);
    for (int i = 0; i < kClips; ++i) {
      clips.push_back(tmp.path() + "clips/c" + std::to_string(i) + ".mp4");
      velmo_test::WriteFileText(clips.back(), bytes);
    }
    std::vector<double> ours, theirs, walls, rtimes, starts;
    for (int r = 0; r < rounds; ++r) {
      const std::string cache = tmp.path() + "cache" + std::to_string(r) + "/";
      DirCreatePath((cache + "local/thumb/").c_str());
      ours.push_back(ImportOurs(clips, cache));
      const std::string ff = tmp.path() + "ff" + std::to_string(r) + "/";
      DirCreatePath(ff.c_str());
      const FfmpegImport f = ImportFfmpeg(clips, ff);
      const double start = FfmpegStartMs();
      if (f.wall < 0 || start < 0) {
        fprintf(stderr, "ffmpeg failed\n");
        return 1;
      }
      // Process start counted on neither side: ours runs in this process.
      theirs.push_back(f.wall - kClips * start);
      walls.push_back(f.wall);
      rtimes.push_back(f.rtime);
      starts.push_back(start);
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(ours[r] / theirs[r]);
    printf("import %d clips (thumbnail at 5 s, 100x64 JPEG, duration), %d rounds:\n", kClips, rounds);
    printf("  velmo in process                        %7.0f ms (runs %.0f..%.0f)\n", Median(ours), Min(ours),
           Max(ours));
    printf("  ffmpeg per file, wall less its start    %7.0f ms (runs %.0f..%.0f)\n", Median(theirs), Min(theirs),
           Max(theirs));
    printf(
        "    (wall with start %.0f ms, start %.1f ms per process, ffmpeg's own rtime without opening the input "
        "%.0f ms)\n",
        Median(walls), Median(starts), Median(rtimes));
    printf("  ratio (target <= 1.5x)                  %7.2fx (runs %.2f..%.2f)\n", Median(ratios), Min(ratios),
           Max(ratios));
  }

  if (!only.empty() && only != "lists") return 0;
  // ---- Lists ----
  CViewInst* inst = new CViewInst();
  inst->OpenDraft(nullptr, nullptr, 2);
  CViewBase* parent = new CViewBase(inst);
  parent->CreateAt(nullptr, 0, 0, 600, 400);
  CViewMediaList* list = new CViewMediaList(inst, nullptr);
  list->CreateAt(parent, 0, 0, 600, 400);
  list->SetListSource(nullptr, 50);
  const std::string file = tmp.path() + "list.json", out = tmp.path() + "out.json";
  const std::string text = MakeList(kTiles);
  velmo_test::WriteFileText(file, text);
  std::vector<double> lo, ra;
  for (int r = 0; r < rounds; ++r) {
    double t0 = NowMs();
    for (int i = 0; i < kListRounds; ++i) {
      list->LoadList(file.c_str(), false);
      list->SaveList(out.c_str(), false);
    }
    lo.push_back(NowMs() - t0);
    if (list->Tiles().GetCount() != kTiles) fprintf(stderr, "read %d tiles\n", list->Tiles().GetCount());
    t0 = NowMs();
    for (int i = 0; i < kListRounds; ++i) {
      std::string in = velmo_test::ReadFileText(file);
      rapidjson::Document d;
      d.Parse(in.c_str());
      rapidjson::StringBuffer sb;
      rapidjson::Writer<rapidjson::StringBuffer> w(sb);
      d.Accept(w);
      velmo_test::WriteFileText(out + ".rj", std::string(sb.GetString(), sb.GetSize()));
    }
    ra.push_back(NowMs() - t0);
  }
  std::vector<double> lr;
  for (int r = 0; r < rounds; ++r) lr.push_back(lo[r] / ra[r]);
  printf("list of %d tiles, load + save x%d:\n", kTiles, kListRounds);
  printf("  velmo list panel                        %7.0f ms (runs %.0f..%.0f)\n", Median(lo), Min(lo), Max(lo));
  printf("  RapidJSON parse + write                 %7.0f ms (runs %.0f..%.0f)\n", Median(ra), Min(ra), Max(ra));
  printf("  ratio (target <= 3x)                    %7.2fx (runs %.2f..%.2f)\n", Median(lr), Min(lr), Max(lr));
  delete parent;
  delete inst;
  return 0;
}
