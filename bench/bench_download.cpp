// Material downloads of the media library beside outside anchors measured in
// the same run, against one loopback HTTP server this program starts.
//
// Download: one 200 MB clip fetched through a stock-video tile's download
// path (activation, the shared download queue writing a temporary file that
// is renamed into the kind folder, the hand-over to the interface thread)
// against "curl -o" fetching the same address from the same server.
// Throughput in MB/s; target: ours at least 0.8x curl's. The two sides take
// turns at going first, and besides the wall-clock figures the processor time
// both spent is given (this process, which serves both, plus curl's), which
// a loaded machine disturbs much less.
//
// Unpacking: a 300 MB transition package of 2000 entries unpacked by the
// material panel's unpack step (into the folder named like the archive)
// against "unzip -q" of the same archive into a fresh folder. Target: ours at
// most 1.5x unzip's time.
//
// Everything is made at run time below a temporary folder and removed at the
// end. Usage: bench_download [rounds, default 5] [download|unzip]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "core/OsLayer.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaVelmo.h"
#include "medialib/MediaVideo.h"
#include "net/NetSettings.h"
#include "support/NetServer.h"
#include "view/ViewBase.h"
#include "view/ViewInst.h"

using namespace velmo_bench;

namespace {

const size_t kChunk = 1 << 20;
const size_t kClipMb = 200;
const int kEntries = 2000;
const int kEntryBytes = 150 * 1024;  // 2000 x 150 KiB: about 300 MB

// Processor time of this process and of its finished children, in ms.
double CpuMs() {
  double ms = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    ms += (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
  }
  return ms;
}

// Fetches the address through a fresh tile of the panel; wall ms, -1 when
// the download does not complete.
double TileDownloadMs(CViewInst* inst, CViewMediaList* panel, const std::string& url) {
  CViewMediaItem tile(panel, inst);
  tile.mediaFile = url;
  tile.needsDownload = true;
  const double t0 = NowMs();
  if (tile.Activate() != 0) return -1;
  while (tile.needsDownload) {
    if (!tile.ApplyDownload()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    if (tile.downloadPercent < 0) return -1;
  }
  const double ms = NowMs() - t0;
  remove(tile.mediaFile.c_str());
  return ms;
}

double CurlMs(const std::string& url, const std::string& out) {
  const double t0 = NowMs();
  if (velmo_test::RunProgram({"curl", "-s", "-f", "-o", out, url}) != 0) return -1;
  const double ms = NowMs() - t0;
  remove(out.c_str());
  return ms;
}

bool MakePackage(const std::string& path) {
  // Half of each entry random (pictures do not shrink), half text that does.
  const std::string py =
      "import os, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1)\n"
      "n = " +
      std::to_string(kEntryBytes) +
      "\n"
      "text = (b'transition frame data ' * (n // 44 + 1))[: n // 2]\n"
      "for i in range(" +
      std::to_string(kEntries) +
      "):\n"
      "    z.writestr('pack/f%04d/frame.bin' % i if i % 2 else 'pack/frame%04d.png' % i, os.urandom(n - n // 2) + "
      "text)\n"
      "z.close()\n";
  return velmo_test::RunProgram({"python3", "-c", py, path}) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  velmo_test::TempDir tmp;
  // The editor's data folder lies in the temporary folder too.
  const std::string home = tmp.path() + "home";
  DirCreatePath((home + "/").c_str());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);

  const std::string block(kChunk, 'v');
  velmo_test::ScriptServer server([&](const std::string&) {
    velmo_test::NetReply reply;
    reply.pieces.push_back(
        {velmo_test::HttpHeader(200, "Content-Length: " + std::to_string(kClipMb * kChunk) + "\r\n")});
    velmo_test::NetPiece body;
    body.data = block;
    body.repeat = kClipMb;
    reply.pieces.push_back(body);
    return reply;
  });
  CNetSettings s = NetGetSettings();
  snprintf(s.materialServer, sizeof(s.materialServer), "http://127.0.0.1:%d", server.port());
  NetSetSettings(s);

  std::unique_ptr<CViewInst> inst(new CViewInst());
  DirCreatePath((std::string(inst->dataFolder) + "video/").c_str());
  DirCreatePath((std::string(inst->dataFolder) + "switch/").c_str());
  std::unique_ptr<CViewBase> parent(new CViewBase(inst.get()));
  parent->CreateAt(nullptr, 0, 0, 600, 400);
  CViewMediaVideo* video = new CViewMediaVideo(inst.get(), nullptr);
  video->CreateAt(parent.get(), 0, 0, 600, 400);
  video->SetListSource(nullptr, 50);
  CViewMediaSwitch* transitions = new CViewMediaSwitch(inst.get(), nullptr);
  transitions->CreateAt(parent.get(), 0, 0, 600, 400);

  int failures = 0;
  if (only.empty() || only == "download") {
    std::vector<double> ours, curl, ratios, cpuRatios;
    for (int r = 0; r < rounds; ++r) {
      // Each round asks a new address, so no earlier file counts as present.
      const std::string url = server.Url("clip" + std::to_string(r) + ".mp4");
      double a = 0, b = 0, cpuA = 0, cpuB = 0;
      for (int side = 0; side < 2; ++side) {
        const bool oursNow = (side == 0) == (r % 2 == 0);
        const double c0 = CpuMs();
        if (oursNow)
          a = TileDownloadMs(inst.get(), video, url);
        else
          b = CurlMs(url + "?curl", tmp.path() + "curl.mp4");
        (oursNow ? cpuA : cpuB) = CpuMs() - c0;
      }
      if (a <= 0 || b <= 0) {
        fprintf(stderr, "round %d: a download failed (ours %.0f, curl %.0f)\n", r, a, b);
        ++failures;
        continue;
      }
      ours.push_back(kClipMb * 1000.0 / a);
      curl.push_back(kClipMb * 1000.0 / b);
      ratios.push_back(ours.back() / curl.back());
      cpuRatios.push_back(cpuA > 0 ? cpuB / cpuA : 0);
    }
    printf("download %zu MB from loopback, %d rounds, throughput:\n", kClipMb, rounds);
    printf("  velmo tile download path   %8.0f MB/s (runs %.0f..%.0f)\n", Median(ours), Min(ours), Max(ours));
    printf("  curl -o                    %8.0f MB/s (runs %.0f..%.0f)\n", Median(curl), Min(curl), Max(curl));
    printf("  ratio (target >= 0.8x)     %8.2fx (runs %.2f..%.2f)\n", Median(ratios), Min(ratios), Max(ratios));
    printf("  by processor time          %8.2fx (runs %.2f..%.2f)\n", Median(cpuRatios), Min(cpuRatios),
           Max(cpuRatios));
  }

  if (only.empty() || only == "unzip") {
    const std::string package = tmp.path() + "package.zip";
    if (!MakePackage(package)) {
      fprintf(stderr, "the package could not be made\n");
      return 1;
    }
    std::vector<double> ours, tool, ratios;
    for (int r = 0; r < rounds; ++r) {
      // The panel unpacks "<name>.zip" into "<name>/" beside it.
      const std::string zip = std::string(inst->dataFolder) + "switch/p" + std::to_string(r) + ".zip";
      if (rename(package.c_str(), zip.c_str()) != 0) return 1;
      double t0 = NowMs();
      const int32_t rc = transitions->Unzip(zip.c_str());
      const double a = NowMs() - t0;
      if (rename(zip.c_str(), package.c_str()) != 0) return 1;
      const std::string out = tmp.path() + "unzip" + std::to_string(r) + "/";
      t0 = NowMs();
      const int tr = velmo_test::RunProgram({"unzip", "-q", "-o", package, "-d", out});
      const double b = NowMs() - t0;
      velmo_test::RunProgram({"rm", "-rf", out, zip.substr(0, zip.size() - 4)});
      if (rc != 0 || tr != 0) {
        fprintf(stderr, "round %d: unpacking failed (ours %d, unzip %d)\n", r, rc, tr);
        ++failures;
        continue;
      }
      ours.push_back(a);
      tool.push_back(b);
      ratios.push_back(a / b);
    }
    printf("unpack %d entries, about %d MB, %d rounds:\n", kEntries, kEntries * kEntryBytes / 1000000, rounds);
    printf("  velmo material unpack      %8.0f ms (runs %.0f..%.0f)\n", Median(ours), Min(ours), Max(ours));
    printf("  unzip -q                   %8.0f ms (runs %.0f..%.0f)\n", Median(tool), Min(tool), Max(tool));
    printf("  ratio (target <= 1.5x)     %8.2fx (runs %.2f..%.2f)\n", Median(ratios), Min(ratios), Max(ratios));
  }
  parent.reset();
  inst.reset();
  return failures ? 1 : 0;
}
