// Media library speed beside outside anchors measured in the same run.
//
// Import: the thumbnail a video tile makes for each of 200 clips (the first
// key frame at or after 5 s, scaled to the 100 x 64 picture box and written
// as a JPEG into the thumbnail cache) against ffmpeg making the same
// picture per file ("-ss 5 -i f -frames:v 1 -s 100x64 out.jpg"). Both sides
// are measured in processor time (user + system), which a busy machine does
// not stretch the way it stretches wall time. Process start is counted on
// neither side: ours runs in this process; ffmpeg's side is the processor
// time of its processes less that of one start ("ffmpeg -version",
// measured in the same round) per file.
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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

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

extern char** environ;

using namespace velmo_bench;

namespace {

const int kClips = 200;
const int kTiles = 5000;
const int kListRounds = 50;

// Processor time (user + system) this process has used, in ms.
double ProcessCpuMs() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

struct Cost {
  double wall = -1, cpu = -1;  // ms
};

Cost ImportOurs(const std::vector<std::string>& clips, const std::string& cacheDir) {
  Cost c;
  const double t0 = NowMs(), c0 = ProcessCpuMs();
  for (const std::string& clip : clips) {
    int64_t dur = 0;
    AVFrame* pic = MediaThumbnailFromVideo(clip.c_str(), 100, 64, 5000, &dur);
    if (!pic) {
      fprintf(stderr, "no thumbnail for %s\n", clip.c_str());
      return c;
    }
    std::string out = MediaThumbCachePath(cacheDir.c_str(), clip.c_str());
    MediaSaveJpeg(pic, out.c_str());
    av_frame_free(&pic);
  }
  c.wall = NowMs() - t0;
  c.cpu = ProcessCpuMs() - c0;
  return c;
}

// Runs each argument vector as its own process, up to `parallel` at a time,
// output to /dev/null, and sums the processor time (user + system, all of
// a process's threads) the processes used, in ms; -1 when one failed. The
// processor time of a process does not depend on how many others run
// beside it, so running several at once only shortens the wait.
double ProcessesCpuMs(const std::vector<std::vector<std::string>>& runs, int parallel) {
  double total = 0;
  size_t next = 0;
  int running = 0;
  bool failed = false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  while (next < runs.size() || running > 0) {
    while (!failed && running < parallel && next < runs.size()) {
      std::vector<char*> av;
      for (const std::string& a : runs[next]) av.push_back(const_cast<char*>(a.c_str()));
      av.push_back(nullptr);
      pid_t pid;
      ++next;
      if (posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) {
        failed = true;
        break;
      }
      ++running;
    }
    if (running == 0) break;
    int st = 0;
    struct rusage ru;
    if (wait4(-1, &st, 0, &ru) < 0) break;
    --running;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) failed = true;
    total += (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
  }
  posix_spawn_file_actions_destroy(&fa);
  return failed ? -1 : total;
}

// ffmpeg making the same pictures, one process per file.
double ImportFfmpegCpuMs(const std::vector<std::string>& clips, const std::string& dir, int parallel) {
  std::vector<std::vector<std::string>> runs;
  for (size_t i = 0; i < clips.size(); ++i)
    runs.push_back({"ffmpeg", "-nostdin", "-hide_banner", "-y", "-ss", "5", "-i", clips[i], "-frames:v", "1", "-s",
                    "100x64", dir + "ff" + std::to_string(i) + ".jpg"});
  return ProcessesCpuMs(runs, parallel);
}

// The start of one ffmpeg process (its libraries loaded, nothing done): the
// processor time of "ffmpeg -version", averaged over 40 processes, in ms.
double FfmpegStartCpuMs(int parallel) {
  std::vector<std::vector<std::string>> runs(40, {"ffmpeg", "-hide_banner", "-version"});
  const double total = ProcessesCpuMs(runs, parallel);
  return total < 0 ? -1 : total / runs.size();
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
    // ffmpeg runs a few processes at a time: a busy machine stretches the
    // wall time of each start, not its processor time.
    const int parallel = 4;
    std::vector<double> ours, oursWall, theirs, totals, starts;
    for (int r = 0; r < rounds; ++r) {
      const std::string cache = tmp.path() + "cache" + std::to_string(r) + "/";
      DirCreatePath((cache + "local/thumb/").c_str());
      const Cost c = ImportOurs(clips, cache);
      const std::string ff = tmp.path() + "ff" + std::to_string(r) + "/";
      DirCreatePath(ff.c_str());
      const double total = ImportFfmpegCpuMs(clips, ff, parallel);
      const double start = FfmpegStartCpuMs(parallel);
      if (c.cpu < 0 || total < 0 || start < 0) {
        fprintf(stderr, "import failed\n");
        return 1;
      }
      ours.push_back(c.cpu);
      oursWall.push_back(c.wall);
      // Process start counted on neither side: ours runs in this process.
      theirs.push_back(total - kClips * start);
      totals.push_back(total);
      starts.push_back(start);
      fprintf(stderr, "round %d: ours %.0f ms cpu (%.0f wall), ffmpeg %.0f ms cpu less %d x %.1f start\n", r, c.cpu,
              c.wall, total, kClips, start);
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(ours[r] / theirs[r]);
    printf("import %d clips (thumbnail at 5 s, 100x64 JPEG, duration), %d rounds, processor time:\n", kClips, rounds);
    printf("  velmo in process                        %7.0f ms (runs %.0f..%.0f; wall %.0f)\n", Median(ours), Min(ours),
           Max(ours), Median(oursWall));
    printf("  ffmpeg per file, less its start         %7.0f ms (runs %.0f..%.0f)\n", Median(theirs), Min(theirs),
           Max(theirs));
    printf("    (with start %.0f ms, start %.1f ms per process)\n", Median(totals), Median(starts));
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
