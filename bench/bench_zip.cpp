// Unpacking an archive of many one-byte files in one folder: the zip
// unpacker against the unzip tool on the same archive, each into a fresh
// folder, process start counted on neither side (the unzip tool's run is
// timed around a process start of its own: its start is measured with an
// empty archive and taken off). Prints both times and the ratio for
// entry counts that show how the time grows with the folder's size.
#include <cstdio>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "core/Result.h"
#include "view/MiniZip.h"

using namespace velmo_bench;

namespace {

bool MakeZip(const std::string& path, int entries) {
  const std::string py = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\nfor i in range(" +
                         std::to_string(entries) + "): z.writestr('d/f%06d' % i, 'x')\nz.close()\n";
  return velmo_test::RunProgram({"python3", "-c", py, path}) == 0;
}

double UnzipToolMs(const std::string& zip, const std::string& out) {
  const double t0 = NowMs();
  if (velmo_test::RunProgram({"unzip", "-q", "-o", zip, "-d", out}) != 0) return -1;
  return NowMs() - t0;
}

}  // namespace

int main() {
  velmo_test::TempDir tmp;
  const std::string empty = tmp.file("empty.zip");
  MakeZip(empty, 1);
  std::vector<double> start;
  for (int i = 0; i < 3; i++) start.push_back(UnzipToolMs(empty, tmp.file("s" + std::to_string(i) + "/")));
  const double startMs = Median(start);
  CMiniZip::SetEntryCap(200000);
  for (int entries : {5000, 20000, 100000}) {
    const std::string zip = tmp.file("z" + std::to_string(entries) + ".zip");
    if (!MakeZip(zip, entries)) return 1;
    std::vector<double> ours, tool;
    for (int round = 0; round < 3; round++) {
      const std::string a = tmp.file("a" + std::to_string(entries) + "_" + std::to_string(round) + "/");
      const double t0 = NowMs();
      if (CMiniZip().Unzip(zip.c_str(), a.c_str()) != 0) return 1;
      ours.push_back(NowMs() - t0);
      tool.push_back(UnzipToolMs(zip, tmp.file("b" + std::to_string(entries) + "_" + std::to_string(round) + "/")) -
                     startMs);
    }
    std::printf("zip %6d entries: ours %8.1f ms (%.1f-%.1f), unzip %8.1f ms (%.1f-%.1f), ratio %.2f\n", entries,
                Median(ours), Min(ours), Max(ours), Median(tool), Min(tool), Max(tool), Median(ours) / Median(tool));
  }
  return 0;
}
