// Export started from the export dialog against the plain engine export of
// the same draft, in the same process and run: a one-clip timeline of a
// 10 s 1080p25 H.264 + AAC file (made here with the ffmpeg tool), exported
// to H.264 MP4 at 1920 x 1080, 25 fps. The dialog side runs the editor's
// main view on a shown window: the canvas thread drives the export and the
// dialog draws its progress display for every progress event; the anchor
// side steps the same engine export through the engine table on a GL
// context of its own (what bench_export measures). Prints frames per second
// of both, the ratio of each run's pair (median and spread; target at least
// 0.95) and the spread over the runs.
// Needs a display (Xvfb will do).
// Usage: bench_export_ui [runs, default 3]
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "app/ViewMaker.h"
#include "app/ViewTopBar.h"
#include "app/ViewWin.h"
#include "core/OsLayer.h"
#include "core/QorRecords.h"
#include "core/Result.h"
#include "engine/EngineApi.h"
#include "engine/EngnMaker.h"
#include "engine/ViewEngn.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"
#include "view/ViewInst.h"

namespace {

using namespace velmo_bench;
constexpr int kFrames = 250;

std::string Clip() {
  return velmo_test::MakeMedia("bench_export_1080p.mp4",
                               {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=10", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset",
                                "veryfast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

int32_t OnNotify(void* user, qorEventItem* e, int32_t) {
  if (e->code == CEngnMaker::kNotifyDone) *static_cast<int*>(user) = e->value;
  return 0;
}

// The engine's own export loop; ms, or -1 when it failed.
double EngineExport(const std::string& in, const std::string& out) {
  velmo_test::GLContext gl(64, 64);
  if (!gl.ok()) return -1;
  qorEngineApi api;
  if (qorCreateEngine(&api, nullptr) != 0) return -1;
  void* eng = api.handle;
  int done = -100;
  api.SetCallbacks(eng, &done, OnNotify, nullptr);
  api.SetInfo(eng, 12, 1920, 1080, nullptr);
  api.SetInfo(eng, 3, 25, 1000000, nullptr);
  api.SetInfo(eng, 14, 0, 0, nullptr);
  if (!api.AddItem(eng, api.GetTrack(eng, 1), in.c_str(), 1, 0)) return -1;
  const double t0 = NowMs();
  if (api.StartExport(eng, out.c_str()) != 0) return -1;
  while (done == -100) {
    int32_t r = api.SetInfo(eng, 257, 0, 0, nullptr);
    if (r != 0 && r != qor::kEnd) break;
  }
  const double ms = NowMs() - t0;
  api.Stop(eng);
  qorDestroyEngine(&api);
  return done == 100 ? ms : -1;
}

// The same export started from the dialog of the editor's main view; ms,
// or -1 when it failed.
double DialogExport(const std::string& in, const std::string& out) {
  velmo_test::GLContext gl(1600, 900);
  if (!gl.ok()) return -1;
  glfwShowWindow(gl.window());
  std::unique_ptr<CViewWin> view(new CViewWin(gl.window()));
  if (view->OpenLastDraft(nullptr, nullptr, 2) != 0) return -1;
  if (view->Start(CViewMain::kMainLayout, 0, 1.0f, 1.0f) != 0) return -1;
  CViewInst* inst = view->GetInst();
  CViewMovie* movie = view->MoviePane();
  CViewMovieCvs* canvas = movie ? movie->Canvas() : nullptr;
  CViewEngn* bridge = canvas ? canvas->GetBridge() : nullptr;
  CViewTopBar* bar = dynamic_cast<CViewTopBar*>(view->topBar);
  if (!bridge || !bar) return -1;
  inst->SetState(CViewInst::kStateEditing);
  auto pumpUntil = [&](const std::function<bool()>& ok, int ms) {
    const double begin = NowMs();
    while (!ok()) {
      if (NowMs() - begin > ms) return false;
      glfwPollEvents();
      view->Step(0);
      usleep(1000);
    }
    return true;
  };
  inst->movieWidth = 1920;
  inst->movieHeight = 1080;
  bridge->SetInfo(12, 1920, 1080, nullptr);
  bridge->SetInfo(3, 25, 1000000, nullptr);
  if (!bridge->AddItem(bridge->GetTrack(1), in.c_str(), 1, 0)) return -1;
  canvas->FitPicture();
  inst->UpdateZoom();
  if (!pumpUntil([&] { return bridge->GetDuration() >= 9900; }, 10000)) return -1;
  inst->duration = bridge->GetDuration();
  view->BoardSyncWithEngine();
  if (bar->OpenExportDialog() != 0) return -1;
  CViewMaker* maker = dynamic_cast<CViewMaker*>(view->exportDialog);
  if (!maker) return -1;
  const double t0 = NowMs();
  // The dialog's own start once the save dialog answered.
  if (maker->OnPathChosen(0, out.c_str()) != 0) return -1;
  const bool finished = pumpUntil([&] { return maker->IsFinished(); }, 600000);
  const double ms = NowMs() - t0;
  const bool ok = finished && maker->Succeeded();
  maker->RequestClose();
  pumpUntil([&] { return view->exportDialog == nullptr; }, 10000);
  view.reset();
  return ok ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
  if (!getenv("DISPLAY")) {
    fprintf(stderr, "bench_export_ui needs a display\n");
    return 1;
  }
  velmo_test::TempDir tmp;
  const std::string home = tmp.path() + "home";
  DirCreatePath((home + "/").c_str());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  const std::string in = Clip();
  std::vector<double> dialogFps, engineFps;
  for (int i = 0; i < runs; ++i) {
    const double e = EngineExport(in, tmp.path() + "engine.mp4");
    const double d = DialogExport(in, tmp.path() + "dialog.mp4");
    if (e <= 0 || d <= 0) {
      fprintf(stderr, "run %d failed (engine %.0f ms, dialog %.0f ms)\n", i + 1, e, d);
      return 1;
    }
    engineFps.push_back(kFrames * 1000.0 / e);
    dialogFps.push_back(kFrames * 1000.0 / d);
    printf("run %d: dialog %.2f fps, engine %.2f fps\n", i + 1, dialogFps.back(), engineFps.back());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto spread = [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
  };
  // Each run pairs the two sides back to back; the ratio is taken per run
  // (the machine's load changes between runs far more than within one).
  std::vector<double> ratios;
  for (size_t i = 0; i < dialogFps.size(); ++i) ratios.push_back(dialogFps[i] / engineFps[i]);
  const double d = median(dialogFps), e = median(engineFps);
  printf("export from the dialog: %.2f fps (spread %.2f)\n", d, spread(dialogFps));
  printf("engine export (anchor): %.2f fps (spread %.2f)\n", e, spread(engineFps));
  printf("ratio dialog / engine, median of the runs: %.3f (runs %.3f..%.3f; target >= 0.95)\n", median(ratios),
         *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
