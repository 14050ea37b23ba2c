// Folder panel and draft panel speed beside outside anchors measured in the
// same run.
//
// Folder: listing a folder of 20,000 subtitle files (listed, never handed
// to the thumbnail worker) with the folder panel's ScanFolder against
// "find DIR -maxdepth 1 -type f". Process start is counted on neither side:
// ours runs in this process; find's side is the wall time of its process
// less that of "find --version" measured in the same round.
//
// Drafts: reading a draft index of 500 drafts with the draft panel and
// drawing every row with its cover (an 80 x 54 JPEG per draft) against a
// plain loop that reads the index file and each cover file's bytes.
//
// Usage: bench_folder [rounds, default 3] [folder|drafts]
extern "C" {
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "core/OsLayer.h"
#include "medialib/MediaDraft.h"
#include "medialib/MediaFolder.h"
#include "view/BaseRes.h"
#include "view/ViewBase.h"
#include "view/ViewInst.h"

using namespace velmo_bench;

namespace {

const int kFiles = 20000;
const int kDrafts = 500;

double RunMs(const std::vector<std::string>& argv) {
  const double t0 = NowMs();
  std::string out;
  if (velmo_test::RunProgram(argv, &out) != 0) return -1;
  return NowMs() - t0;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& anchor, double target) {
  const double o = Median(ours), a = Median(anchor);
  printf("%s: ours %.1f ms (%.1f..%.1f), anchor %.1f ms (%.1f..%.1f), ratio %.2f (target <= %.0fx)\n", what, o,
         Min(ours), Max(ours), a, Min(anchor), Max(anchor), a > 0 ? o / a : 0.0, target);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  velmo_test::TempDir tmp;
  setenv("HOME", tmp.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp.path() + ".local/share").c_str(), 1);
  ModuleSetProgramDir((tmp.path() + "prog/").c_str());
  DirCreatePath((tmp.path() + "prog/").c_str());

  CViewInst* inst = new CViewInst();
  inst->OpenDraft(nullptr, nullptr, 2);
  CViewBase* parent = new CViewBase(inst);
  parent->CreateAt(nullptr, 0, 0, 600, 400);

  if (only.empty() || only == "folder") {
    const std::string dir = tmp.path() + "many/";
    DirCreatePath(dir.c_str());
    for (int i = 0; i < kFiles; ++i) {
      char name[64];
      snprintf(name, sizeof(name), "line_%05d.srt", i);
      std::ofstream(dir + name) << "1\n";
    }
    std::vector<double> ours, anchor;
    CViewMediaFolder* panel = new CViewMediaFolder(inst, nullptr);
    panel->CreateAt(parent, 0, 0, 400, 300);
    for (int r = 0; r < rounds; ++r) {
      const double t0 = NowMs();
      panel->OpenFolder(dir.c_str());
      ours.push_back(NowMs() - t0);
      if ((int)panel->Tiles().GetCount() != kFiles) fprintf(stderr, "listed %d files\n", panel->Tiles().GetCount());
      const double start = RunMs({"find", "--version"});
      const double find = RunMs({"find", dir, "-maxdepth", "1", "-type", "f"});
      anchor.push_back(find - start);
    }
    // The parent holds its children until told otherwise.
    parent->RemoveChild(panel, false);
    delete panel;
    Report("ScanFolder 20000 files", ours, anchor, 3);
  }

  if (only.empty() || only == "drafts") {
    const char* root =
        inst->resources && inst->resources->GetDraftRoot()[0] ? inst->resources->GetDraftRoot() : inst->dataFolder;
    const std::string drafts = std::string(root) + "local/draft/";
    DirCreatePath(drafts.c_str());
    const std::string cover = tmp.path() + "cover.jpg";
    velmo_test::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=s=80x54", "-frames:v", "1", cover});
    const std::string coverBytes = ReadAll(cover);
    std::string index = "{\"product\":\"qorEditor\",\"version\":\"v1.1\",\"user\":\"qortest\"";
    std::vector<std::string> covers;
    for (int i = 0; i < kDrafts; ++i) {
      char id[64];
      snprintf(id, sizeof(id), "2024-01-01_00_%02d_%02d_%03d", i / 60 % 60, i % 60, i);
      const std::string folder = drafts + id + "/";
      DirCreatePath(folder.c_str());
      covers.push_back(folder + id + ".jpg");
      std::ofstream(covers.back(), std::ios::binary) << coverBytes;
      index += std::string(",\"") + id + "\":{\"name\":\"" + id + "\",\"thumbFile\":\"" + covers.back() +
               "\",\"modifyTime\":\"2024-01-01_00:00:00\",\"duration\":60000}";
    }
    index += "}";
    std::ofstream(drafts + "qorMediaLocalDraft.json") << index;
    std::vector<double> ours, anchor;
    for (int r = 0; r < rounds; ++r) {
      CViewMediaDraft* panel = new CViewMediaDraft(inst, nullptr);
      // Tall enough for every row, so that every cover is read and drawn.
      panel->CreateAt(parent, 0, 0, 400, 62 * kDrafts + 62);
      double t0 = NowMs();
      panel->SetListSource("qorMediaLocalDraft.json", 23);
      panel->LoadList(nullptr, false);
      panel->DrawItems(panel->GetBitmap());
      ours.push_back(NowMs() - t0);
      if ((int)panel->Tiles().GetCount() != kDrafts) fprintf(stderr, "listed %d drafts\n", panel->Tiles().GetCount());
      parent->RemoveChild(panel, false);
      delete panel;
      t0 = NowMs();
      size_t bytes = ReadAll(drafts + "qorMediaLocalDraft.json").size();
      for (const std::string& c : covers) bytes += ReadAll(c).size();
      anchor.push_back(NowMs() - t0);
      if (bytes == 0) fprintf(stderr, "nothing read\n");
    }
    Report("Draft list 500 rows with covers", ours, anchor, 2);
  }
  delete parent;
  delete inst;
  return 0;
}
