// Helpers shared by the audio effect tests: signal generation, measurements
// and small wrappers around the engine and filter interfaces.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "audiofx/audio_effect_engine.h"
#include "audiofx/audio_effect_filter.h"
#include "audiofx/tools/audio_effect_log.h"
#include "audiofx/tools/audio_fifo.h"

namespace audiofx_test {

// Interleaved sine of `frames` frames (same tone on every channel), internal scale.
inline std::vector<int32_t> Sine(double freq, int rate, int frames, int channels = 1, double amplitude = 10000.0,
                                 double phase = 0.0) {
  // Sizes the buffer as frames times channels in size_t, so large frame counts do not overflow int
  // arithmetic.
  std::vector<int32_t> out((size_t)frames * channels);
  for (int i = 0; i < frames; i++) {
    // Computes one rounded value per frame from time i / rate. For example, 1000 Hz at 48000 Hz
    // reaches full amplitude at i = 12, a quarter period.
    int32_t v = (int32_t)std::lround(amplitude * std::sin(2.0 * M_PI * freq * i / rate + phase));
    for (int c = 0; c < channels; c++) out[(size_t)i * channels + c] = v;
  }
  return out;
}

inline std::vector<int16_t> ToS16(const std::vector<int32_t>& in) {
  std::vector<int16_t> out(in.size());
  // Clamps each value to the 16-bit range before narrowing, so 40000 becomes 32767 and -40000
  // becomes -32768.
  for (size_t i = 0; i < in.size(); i++) out[i] = (int16_t)std::max(-32768, std::min(32767, in[i]));
  return out;
}

// One channel of an interleaved signal.
template <typename T>
std::vector<double> Channel(const std::vector<T>& in, int channels, int channel) {
  std::vector<double> out;
  // Starts at the channel's offset and steps by the channel count, so channel 1 of a stereo signal
  // reads indices 1, 3, 5 and so on.
  for (size_t i = channel; i < in.size(); i += channels) out.push_back((double)in[i]);
  return out;
}

// Frequency from rising zero crossings between the first and the last one.
inline double ZeroCrossingFrequency(const std::vector<double>& x, int rate) {
  double first = -1, last = -1;
  int count = 0;
  for (size_t i = 1; i < x.size(); i++) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      // Places the crossing between the two samples by linear interpolation. For x[i-1] = -1 and
      // x[i] = 3, t = (i - 1) + 0.25.
      double t = (i - 1) + (-x[i - 1]) / (x[i] - x[i - 1]);
      if (first < 0) first = t;
      last = t;
      count++;
    }
  }
  // Fewer than two rising crossings span no whole period, so the result is 0.
  if (count < 2) return 0;
  // Counts whole periods between the first and the last crossing. For example, 11 crossings 480
  // samples apart at 48000 Hz give 10 * 48000 / 480 = 1000 Hz.
  return (count - 1) * rate / (last - first);
}

inline double Power(const std::vector<double>& x, size_t begin = 0, size_t end = SIZE_MAX) {
  // The default end of SIZE_MAX means the whole vector. An empty range returns 0.
  end = std::min(end, x.size());
  if (end <= begin) return 0;
  double sum = 0;
  for (size_t i = begin; i < end; i++) sum += x[i] * x[i];
  // Returns the mean square per sample, not its root.
  return sum / (double)(end - begin);
}

// Amplitude of the least-squares fit of a sine of the given frequency.
inline double SineAmplitude(const std::vector<double>& x, double freq, int rate, size_t begin, size_t end) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = begin; i < end && i < x.size(); i++) {
    double s = std::sin(2 * M_PI * freq * i / rate), c = std::cos(2 * M_PI * freq * i / rate);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  // Solves the 2x2 normal equations for x ≈ a sin + b cos over the range.
  double det = ss * cc - sc * sc;
  double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  // a sin + b cos equals one sine of amplitude sqrt(a² + b²) with some phase, so the phase does
  // not matter.
  return std::sqrt(a * a + b * b);
}

// Node JSON with one filter entry.
inline std::string NodeJson(const std::string& id, const std::string& effect, const std::string& parameter = "",
                            const std::string& type = "") {
  std::string json = "{\"version\":\"0.0.0\",\"configurable\":true,\"id\":\"" + id + "\"";
  // An empty type falls back to the effect name.
  json += ",\"configurable_type\":\"" + (type.empty() ? effect : type) + "\"";
  json += ",\"filters\":[{\"effect\":\"" + effect + "\"";
  // Inserts the parameter text raw, so it must already be a JSON value. An empty text leaves the
  // key out.
  if (!parameter.empty()) json += ",\"parameter\":" + parameter;
  json += "}]}";
  return json;
}

// Engine with equal input and output formats; deleted with the object.
struct Engine {
  engine_context* engine = nullptr;
  engine_audio_format format{};

  // Send, ReceiveAll and Run always pass format code 2 and count 4 bytes per sample, matching
  // int32_t vectors. An engine built with another code has to be driven directly through `engine`.
  Engine(int rate, int channels, int sample_format = 2) {
    format.rate = rate;
    format.channels = (uint8_t)channels;
    format.sample_format = sample_format;
    // Uses the same format for input and output, so the engine is asked for no format conversion.
    engine = engine_create(&format, &format);
  }
  // Takes the pointer's address, so the engine can be deleted through it.
  ~Engine() { engine_delete(&engine); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const char* Append(const std::string& json) {
    return engine_append_audio_effect_with_parameters(engine, json.c_str());
  }

  int32_t Send(const std::vector<int32_t>& samples) {
    // Converts the sample count into bytes, 4 per int32_t.
    return engine_send_samples(engine, samples.data(), samples.size() * 4, 2);
  }

  // Receives everything available, in blocks of `block` samples.
  std::vector<int32_t> ReceiveAll(size_t block = 4096) {
    std::vector<int32_t> out;
    std::vector<int32_t> buf(block);
    for (;;) {
      // The result is a byte count, and a value of 0 or below ends the loop. For example, r = 400
      // appends 100 samples.
      int32_t r = engine_receive_samples(engine, buf.data(), buf.size() * 4, 2);
      if (r <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + r / 4);
    }
    return out;
  }

  // Runs a whole signal through in chunks, flushes and collects everything.
  std::vector<int32_t> Run(const std::vector<int32_t>& in, size_t chunk = 4096, bool flush = true) {
    std::vector<int32_t> out;
    for (size_t pos = 0; pos < in.size(); pos += chunk) {
      size_t n = std::min(chunk, in.size() - pos);
      // Drains after every send, so each chunk must be taken whole: the expected result equals the
      // byte count sent.
      EXPECT_EQ((int32_t)(n * 4), engine_send_samples(engine, in.data() + pos, n * 4, 2));
      std::vector<int32_t> got = ReceiveAll();
      out.insert(out.end(), got.begin(), got.end());
    }
    if (flush) {
      // Flushing pushes out what the filters still hold. With flush false, that tail stays inside
      // the engine.
      engine_flush(engine);
      std::vector<int32_t> got = ReceiveAll();
      out.insert(out.end(), got.begin(), got.end());
    }
    return out;
  }
};

// A filter instance made from the registry for a format; freed with the object.
struct Filter {
  audio_effect_filter_ctx* ctx = nullptr;
  int32_t init_result = 0;

  Filter(const char* name, int rate, int channels, int sample_format = 2) {
    // Fills rate, channels and sample_format in that order.
    engine_audio_format format{rate, (uint8_t)channels, sample_format};
    ctx = audio_effect_filter_create(audio_effect_filter_find(name), &format);
    // Runs init only on a created context. init_result stays 0 when ctx is null, so callers check
    // ctx first.
    if (ctx) init_result = audio_effect_filter_init(ctx, 0, nullptr);
  }
  ~Filter() { audio_effect_filter_free(&ctx); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Every private context starts with its input FIFO, then the output FIFO.
  audio_fifo* Input() const { return *(audio_fifo**)ctx->priv; }
  audio_fifo* Output() const { return *((audio_fifo**)ctx->priv + 1); }

  // Unlike Engine, the filter calls count samples, not bytes.
  int32_t Send(const std::vector<int32_t>& s) { return audio_effect_filter_send(ctx, s.data(), (int32_t)s.size()); }
  std::vector<int32_t> ReceiveAll(int32_t block = 1024) {
    std::vector<int32_t> out, buf(block);
    for (;;) {
      int32_t r = audio_effect_filter_receive(ctx, buf.data(), block);
      if (r <= 0) break;
      out.insert(out.end(), buf.begin(), buf.begin() + r);
    }
    return out;
  }
  int32_t Set(const char* key, const char* value) { return audio_effect_filter_set_key_value(ctx, key, value, 0); }
  double JsonNumber(const char* member) {
    aeJSON* json = audio_effect_filter_get_json_parameters(ctx);
    // Reads the member without a presence check, so it must exist in the filter's parameters.
    double v = aeJSON_GetObjectItemCaseSensitive(json, member)->valuedouble;
    aeJSON_Delete(json);
    return v;
  }
};

// Collects the library's log messages while alive.
struct LogCapture {
  // Uses a single function-local mutex for all captures. It guards `lines` between the callback
  // and readers, and tests lock it to read `lines` directly.
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  std::vector<std::string> lines;

  explicit LogCapture(int level = AE_LOG_TRACE) {
    // Passes this object as the callback's user pointer, so it must stay alive until the
    // destructor switches output off.
    audio_effect_log_configure(AE_LOG_OUTPUT_CALLBACK, level, nullptr, &LogCapture::Callback, this);
  }
  // Turns log output off and resets the level to INFO, whatever level was configured before.
  ~LogCapture() { audio_effect_log_configure(AE_LOG_OUTPUT_OFF, AE_LOG_INFO, nullptr, nullptr, nullptr); }
  static void Callback(void* user, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    static_cast<LogCapture*>(user)->lines.push_back(text);
  }
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace audiofx_test
