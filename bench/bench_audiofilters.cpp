// The engine's effect filters on ten minutes of 48 kHz stereo (tones plus
// noise) beside outside tools doing the same job on the same WAV files,
// timed in the same run:
//   sox: equalizer (3 peak bands), reverb 50 50 60 100 0 2,
//        echo 0.8 0.9 100 0.3 250 0.2, tempo 1.5, pitch 702 (soundtouch at
//        1.5) and reverse (one minute, the whole clip in one piece);
//   ffmpeg: acompressor (compressor), alimiter (limiter) and sofalizer with
//        the same SOFA file (panner).
// Both sides read the input WAV from disk and write an output WAV. The engine
// side streams the file as sox does: 100 ms sends, each followed by receives
// of everything ready written out at once, a flush at the end (the reverse
// node gets the whole clip before its receive). Times are wall-clock medians with min..max of alternating rounds;
// the ratio is engine time / anchor time (target: <= 1.0).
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

namespace {

using namespace velmo_bench;

const int kSeconds = 600;
const int kChannels = 2;

// Stereo of the given length: a different tone per channel with white noise.
bool MakeInput(const std::string& path, int rate, int seconds = kSeconds) {
  std::vector<int16_t> pcm((size_t)seconds * rate * kChannels);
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

// The engine's side of one job, streamed as sox streams: the input WAV is
// read in 100 ms pieces (the whole clip at once for a whole-input node), each
// sent to the engine and followed by receives of everything ready, which are
// written out at once; a flush at the end. Returns the output frames, 0 on
// failure.
size_t RunEngine(const std::string& in_path, const std::string& out_path, int in_rate, int out_rate, const char* node,
                 bool whole = false) {
  FILE* in = fopen(in_path.c_str(), "rb");
  FILE* out = fopen(out_path.c_str(), "wb");
  engine_audio_format in_format{in_rate, kChannels, 0}, out_format{out_rate, kChannels, 0};
  engine_context* engine = in && out ? engine_create(&in_format, &out_format) : nullptr;
  bool ok = engine && (!node || engine_append_audio_effect_with_parameters(engine, node));
  uint8_t header[44] = {0};
  ok = ok && fread(header, 1, 44, in) == 44 && fwrite(header, 1, 44, out) == 44;
  uint64_t written = 0;
  std::vector<int16_t> buf(65536);
  auto drain = [&] {
    int32_t r;
    while (ok && (r = engine_receive_samples(engine, buf.data(), buf.size() * 2, 0)) > 0) {
      ok = fwrite(buf.data(), 2, (size_t)r / 2, out) == (size_t)r / 2;
      written += (uint64_t)r / 2;
    }
  };
  if (ok) {
    fseek(in, 0, SEEK_END);
    const size_t total = (size_t)(ftell(in) - 44) / 2;
    fseek(in, 44, SEEK_SET);
    const size_t chunk = whole ? total : (size_t)in_rate / 10 * kChannels;
    std::vector<int16_t> piece(chunk);
    size_t n;
    while (ok && (n = fread(piece.data(), 2, chunk, in)) > 0) {
      // A send takes at most the engine's block; the rest is sent again.
      for (size_t pos = 0; ok && pos < n;) {
        int32_t r = engine_send_samples(engine, piece.data() + pos, (n - pos) * 2, 0);
        if (r <= 0) ok = false;
        pos += (size_t)(r > 0 ? r : 0) / 2;
        if (!whole) drain();
      }
      drain();
    }
    engine_flush(engine);
    drain();
  }
  if (ok) {
    WavHeader(header, out_rate, kChannels, written * 2);
    ok = fseek(out, 0, SEEK_SET) == 0 && fwrite(header, 1, 44, out) == 44;
  }
  engine_delete(&engine);
  if (in) fclose(in);
  if (out && fclose(out) != 0) ok = false;
  return ok ? (size_t)(written / kChannels) : 0;
}

}  // namespace

namespace {

std::string Node(const char* effect, const char* parameter, const char* id = "bench") {
  return std::string(R"({"version":"0.0.0","id":")") + id + R"(","filters":[{"effect":")" + effect +
         R"(","parameter":)" + parameter + "}]}";
}

struct Job {
  const char* what;
  const char* anchor_name;
  std::string input;
  std::string node;
  bool whole;
  std::vector<std::string> anchor;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  const char* only = argc > 2 ? argv[2] : nullptr;

  char dir_template[] = "/tmp/bench_audiofilters_XXXXXX";
  if (!mkdtemp(dir_template)) {
    perror("mkdtemp");
    return 1;
  }
  const std::string dir = std::string(dir_template) + "/";
  const std::string in = dir + "in.wav", in1 = dir + "in1min.wav";
  const std::string engine_out = dir + "engine.wav", anchor_out = dir + "anchor.wav";
  if (!MakeInput(in, 48000) || !MakeInput(in1, 48000, 60)) {
    fprintf(stderr, "cannot write the input files in %s\n", dir.c_str());
    return 1;
  }
  const std::string sofa = "/usr/share/libmysofa/default.sofa";
  const std::vector<std::string> ffmpeg = {"ffmpeg", "-v", "error", "-y", "-i", in, "-af"};
  auto ff = [&](const std::string& filter) {
    std::vector<std::string> a = ffmpeg;
    a.push_back(filter);
    a.push_back(anchor_out);
    return a;
  };
  const Job jobs[] = {
      // The floor of both sides: reading, converting and writing the files
      // through a node that does nothing (an equalizer without bands).
      {"pass-through (no processing)", "sox, no effect", in, Node("equalizer", "[]"), false, {"sox", in, anchor_out}},
      {"equalizer, 3 peak bands",
       "sox equalizer",
       in,
       Node("equalizer", R"([{"iir_filter":"peak","frequency":100,"q":1,"gain_dB":3},)"
                         R"({"iir_filter":"peak","frequency":1000,"q":1,"gain_dB":-3},)"
                         R"({"iir_filter":"peak","frequency":8000,"q":1,"gain_dB":2}])"),
       false,
       {"sox", in, anchor_out, "equalizer", "100", "1q", "3", "equalizer", "1000", "1q", "-3", "equalizer", "8000",
        "1q", "2"}},
      {"reverb 50 50 60 100 0 2",
       "sox reverb",
       in,
       Node("reverb", R"({"reverberance":50,"HF_damping":50,"room_scale":60,"stereo_depth":100,)"
                      R"("pre_delay":0,"wet_gain_dB":2})"),
       false,
       {"sox", in, anchor_out, "reverb", "50", "50", "60", "100", "0", "2"}},
      {"echo 0.8 0.9 100 0.3 250 0.2",
       "sox echo",
       in,
       Node("echo", R"({"input_gain_voltage":0.8,"output_gain_voltage":0.9,"delay_decay_pairs":)"
                    R"([{"delay_ms":100,"decay_voltage":0.3},{"delay_ms":250,"decay_voltage":0.2}]})"),
       false,
       {"sox", in, anchor_out, "echo", "0.8", "0.9", "100", "0.3", "250", "0.2"}},
      {"tempo 1.5",
       "sox tempo",
       in,
       Node("tempo", R"({"factor":1.5,"segment_ms":82,"search_ms":14.6769,"overlap_ms":12.0006})"),
       false,
       {"sox", in, anchor_out, "tempo", "1.5"}},
      {"pitch x1.5 (soundtouch)",
       "sox pitch 702",
       in,
       Node("soundtouch", R"({"pitch":1.5})"),
       false,
       {"sox", in, anchor_out, "pitch", "702"}},
      {"reverse, 1 min",
       "sox reverse",
       in1,
       Node("reverse", R"({"effect_on":1})", "configurable_reverse"),
       true,
       {"sox", in1, anchor_out, "reverse"}},
      {"compressor", "ffmpeg acompressor", in,
       Node("compressor", R"({"threshold_dB":-30,"ratio":2,"attack_ms":20,"decay_ms":200,"output_gain_dB":0})"), false,
       ff("acompressor=threshold=-30dB:ratio=2:attack=20:release=200")},
      {"limiter", "ffmpeg alimiter", in,
       Node("limiter", R"({"threshold_dB":-6,"attack_ms":10,"decay_ms":50,"output_gain_dB":0})"), false,
       ff("alimiter=limit=0.5:attack=10:release=50")},
      {"panner 30 degrees", "ffmpeg sofalizer", in, Node("panner", R"({"angle":30})"), false,
       ff("sofalizer=sofa=" + sofa + ":type=freq")},
  };

  printf("%d round(s) per job, wall-clock median (min..max); ratio = engine / anchor, target <= 1.00\n", rounds);
  for (const Job& job : jobs) {
    if (only && !strstr(job.what, only)) continue;
    std::vector<double> engine_ms, anchor_ms;
    size_t frames = 0;
    for (int r = 0; r < rounds; r++) {
      double t0 = NowMs();
      frames = RunEngine(job.input, engine_out, 48000, 48000, job.node.c_str(), job.whole);
      engine_ms.push_back(NowMs() - t0);
      if (!frames) {
        fprintf(stderr, "%s: the engine failed\n", job.what);
        return 1;
      }
      t0 = NowMs();
      if (velmo_test::RunProgram(job.anchor, nullptr, true) != 0) {
        fprintf(stderr, "%s: %s failed\n", job.what, job.anchor_name);
        return 1;
      }
      anchor_ms.push_back(NowMs() - t0);
    }
    struct stat st;
    const double anchor_frames = stat(anchor_out.c_str(), &st) == 0 ? (double)(st.st_size - 44) / (2 * kChannels) : 0;
    const double e = Median(engine_ms), a = Median(anchor_ms);
    printf("%-30s engine %8.1f ms (%.0f..%.0f)   %-19s %8.1f ms (%.0f..%.0f)   ratio %.2f %s  (frames: %zu / ~%.0f)\n",
           job.what, e, Min(engine_ms), Max(engine_ms), job.anchor_name, a, Min(anchor_ms), Max(anchor_ms), e / a,
           e <= a ? "ok  " : "SLOW", frames, anchor_frames);
  }

  unlink(in.c_str());
  unlink(in1.c_str());
  unlink(engine_out.c_str());
  unlink(anchor_out.c_str());
  rmdir(dir_template);
  return 0;
}
