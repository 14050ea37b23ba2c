// The audio effect engine on ten minutes of stereo audio beside the sox tool
// doing the same job on the same WAV files, timed in the same run:
//   tempoHD at 1.5 (the clip settings: 512-point frames, 128-frame blocks)
//     against `sox in.wav out.wav tempo 1.5`;
//   the engine's own 44.1 to 48 kHz conversion (no node)
//     against `sox in.wav -r 48000 out.wav`.
// Both sides read the input WAV from disk and write an output WAV. The engine
// is driven as a clip drives it: 100 ms sends, each followed by receives of
// everything ready, a flush at the end. The times are wall-clock medians of
// alternating rounds; the ratio is engine time / sox time (target: <= 1.0).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audiofx/audio_effect_engine.h"
#include "BenchUtil.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

using namespace velmo_bench;

const int kSeconds = 600;
const int kChannels = 2;

// Reads the samples of a WAV file this program wrote (44-byte header).
bool ReadWav(const std::string& path, std::vector<int16_t>* samples) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 44, SEEK_SET);
  samples->resize(size > 44 ? (size_t)(size - 44) / 2 : 0);
  bool ok = fread(samples->data(), 2, samples->size(), f) == samples->size();
  fclose(f);
  return ok;
}

// Ten minutes of stereo: a different tone per channel with white noise.
bool MakeInput(const std::string& path, int rate) {
  std::vector<int16_t> pcm((size_t)kSeconds * rate * kChannels);
  uint32_t state = 12345;
  for (size_t i = 0; i < pcm.size() / kChannels; i++) {
    for (int c = 0; c < kChannels; c++) {
      state = state * 1664525u + 1013904223u;
      double noise = ((double)(state >> 8) / 16777216.0 - 0.5) * 3000.0;
      double tone = 9000.0 * std::sin(2 * M_PI * (c ? 660.0 : 440.0) * (double)i / rate);
      pcm[i * kChannels + c] = (int16_t)std::lround(tone + noise);
    }
  }
  return WriteWav(path, pcm.data(), pcm.size(), rate, kChannels);
}

// The engine's side of one job: read the WAV, run it through an engine in
// 100 ms sends, flush, write the WAV. Returns the output frames, 0 on failure.
size_t RunEngine(const std::string& in_path, const std::string& out_path, int in_rate, int out_rate, const char* node) {
  std::vector<int16_t> in;
  if (!ReadWav(in_path, &in)) return 0;
  engine_audio_format in_format{in_rate, kChannels, 0}, out_format{out_rate, kChannels, 0};
  engine_context* engine = engine_create(&in_format, &out_format);
  if (!engine) return 0;
  if (node && !engine_append_audio_effect_with_parameters(engine, node)) {
    engine_delete(&engine);
    return 0;
  }
  std::vector<int16_t> out;
  out.reserve((size_t)((double)in.size() * out_rate / in_rate * 1.1) + 65536);
  std::vector<int16_t> buf(65536);
  auto drain = [&] {
    int32_t r;
    while ((r = engine_receive_samples(engine, buf.data(), buf.size() * 2, 0)) > 0)
      out.insert(out.end(), buf.begin(), buf.begin() + r / 2);
  };
  const size_t chunk = (size_t)in_rate / 10 * kChannels;
  for (size_t pos = 0; pos < in.size(); pos += chunk) {
    size_t n = std::min(chunk, in.size() - pos);
    if (engine_send_samples(engine, in.data() + pos, n * 2, 0) < 0) break;
    drain();
  }
  engine_flush(engine);
  drain();
  engine_delete(&engine);
  if (!WriteWav(out_path, out.data(), out.size(), out_rate, kChannels)) return 0;
  return out.size() / kChannels;
}

struct Job {
  const char* what;
  const char* engine_name;
  const char* sox_name;
  std::string input;
  int in_rate, out_rate;
  const char* node;
  std::vector<std::string> sox;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;

  // The scratch folder (below $TMPDIR) goes with everything in it on every
  // way out of main, failures included.
  velmo_test::TempDir dir;
  const std::string in48 = dir.file("in48.wav"), in44 = dir.file("in44.wav");
  const std::string engine_out = dir.file("engine.wav"), sox_out = dir.file("sox.wav");
  if (!MakeInput(in48, 48000) || !MakeInput(in44, 44100)) {
    fprintf(stderr, "cannot write the input files in %s\n", dir.path().c_str());
    return 1;
  }

  const char* tempo_node =
      R"({"version":"0.0.0","configurable":true,"configurable_type":"tempoHD","id":"configurable_tempoHD",)"
      R"("filters":[{"effect":"tempoHD","parameter":{"stretch_ratio":1.5,"fft_size":512,"block_size":128}}]})";
  const Job jobs[] = {
      {"tempo 1.5, 10 min 48 kHz stereo",
       "engine tempoHD",
       "sox tempo",
       in48,
       48000,
       48000,
       tempo_node,
       {"sox", in48, sox_out, "tempo", "1.5"}},
      {"resample 44.1->48 kHz, 10 min stereo",
       "engine convert",
       "sox -r 48000",
       in44,
       44100,
       48000,
       nullptr,
       {"sox", in44, "-r", "48000", sox_out}},
  };

  printf("%d round(s) per job, wall-clock median (min-max); ratio = engine / sox per round, target <= 1.00\n", rounds);
  bool lengths_ok = true;
  for (const Job& job : jobs) {
    std::vector<double> engine_ms, sox_ms, ratios;
    size_t frames = 0;
    for (int r = 0; r < rounds; r++) {
      double t0 = NowMs();
      frames = RunEngine(job.input, engine_out, job.in_rate, job.out_rate, job.node);
      engine_ms.push_back(NowMs() - t0);
      if (!frames) {
        fprintf(stderr, "%s: the engine failed\n", job.what);
        return 1;
      }
      t0 = NowMs();
      if (velmo_test::RunProgram(job.sox, nullptr, true) != 0) {  // output dropped
        fprintf(stderr, "%s: sox failed (is it installed?)\n", job.what);
        return 1;
      }
      sox_ms.push_back(NowMs() - t0);
      ratios.push_back(engine_ms.back() / sox_ms.back());
    }
    struct stat st;
    const double sox_frames = stat(sox_out.c_str(), &st) == 0 ? (double)(st.st_size - 44) / (2 * kChannels) : 0;
    const double e = Median(engine_ms), s = Median(sox_ms), ratio = Median(ratios);
    printf("%-38s %-15s %9.1f ms (%.0f-%.0f)   %-13s %9.1f ms (%.0f-%.0f)   ratio %.2f (%.2f-%.2f) %s\n", job.what,
           job.engine_name, e, *std::min_element(engine_ms.begin(), engine_ms.end()),
           *std::max_element(engine_ms.begin(), engine_ms.end()), job.sox_name, s,
           *std::min_element(sox_ms.begin(), sox_ms.end()), *std::max_element(sox_ms.begin(), sox_ms.end()), ratio,
           *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
           ratio <= 1.0 ? "ok" : "SLOW");
    // The engine is flushed at the end of the input, as a clip flushes it:
    // its output should be as long as sox's, within one 128-frame block.
    const double difference = (double)frames - sox_frames;
    const bool same_length = std::fabs(difference) <= 128;
    lengths_ok = lengths_ok && same_length;
    printf("%-38s frames out: engine %zu, sox %.0f, difference %+.0f (%s)\n", "", frames, sox_frames, difference,
           same_length ? "within one block" : "MORE than one block apart");
  }
  return lengths_ok ? 0 : 1;
}
