// Media library speed beside outside anchors measured in the same run.
//
// Import: the thumbnail a video tile makes for each of 200 clips (the first
// key frame at or after 5 s, scaled to the 100 x 64 picture box and written
// as a JPEG into the thumbnail cache) against ffmpeg making the same
// picture per file ("-ss 5 -i f -frames:v 1 -s 100x64 out.jpg"), ffmpeg's
// own run time without its process start on one side, ours in-process on
// the other.
//
// Lists: loading and saving a 5000-tile media list 50 times with the list
// panel against RapidJSON parsing and writing the same file.
//
// Usage: bench_medialib [rounds]   (default 3)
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

double ImportFfmpeg(const std::vector<std::string>& clips, const std::string& dir) {
  double total = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    const double ms = FfmpegRtimeMs(
        {"-y", "-ss", "5", "-i", clips[i], "-frames:v", "1", "-s", "100x64", dir + "ff" + std::to_string(i) + ".jpg"});
    if (ms < 0) return -1;
    total += ms;
  }
  return total;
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
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  velmo_test::TempDir tmp;
  setenv("HOME", tmp.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp.path() + ".local/share").c_str(), 1);
  ModuleSetProgramDir((tmp.path() + "prog/").c_str());
  DirCreatePath((tmp.path() + "prog/").c_str());

  // ---- Import ----
  const std::string clip = velmo_test::MakeMedia(
      "bench_medialib_6s.mp4", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=6", "-c:v", "libx264", "-g", "25",
                                "-pix_fmt", "yuv420p"});
  std::vector<std::string> clips;
  DirCreatePath((tmp.path() + "clips/").c_str());
  const std::string bytes = velmo_test::ReadFileText(clip);
  for (int i = 0; i < kClips; ++i) {
    clips.push_back(tmp.path() + "clips/c" + std::to_string(i) + ".mp4");
    velmo_test::WriteFileText(clips.back(), bytes);
  }
  std::vector<double> ours, theirs;
  for (int r = 0; r < rounds; ++r) {
    const std::string cache = tmp.path() + "cache" + std::to_string(r) + "/";
    DirCreatePath((cache + "local/thumb/").c_str());
    ours.push_back(ImportOurs(clips, cache));
    const std::string ff = tmp.path() + "ff" + std::to_string(r) + "/";
    DirCreatePath(ff.c_str());
    theirs.push_back(ImportFfmpeg(clips, ff));
  }
  printf("import %d clips: velmo %.0f ms (%.0f-%.0f), ffmpeg %.0f ms (%.0f-%.0f), ratio %.2fx (target <= 1.5x)\n",
         kClips, Median(ours), Min(ours), Max(ours), Median(theirs), Min(theirs), Max(theirs),
         Median(ours) / Median(theirs));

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
  printf("list of %d tiles, load + save x%d: velmo %.0f ms (%.0f-%.0f), RapidJSON %.0f ms (%.0f-%.0f), ratio %.2fx "
         "(target <= 3x)\n",
         kTiles, kListRounds, Median(lo), Min(lo), Max(lo), Median(ra), Min(ra), Max(ra), Median(lo) / Median(ra));
  delete parent;
  delete inst;
  return 0;
}
