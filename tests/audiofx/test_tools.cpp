// The library's toolbox: FIFO, sample conversions, the resampler wrapper's
// channel conversion and range, the log call, the option parser, the real
// FFT, biquad bands and the JSON helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "AudioTestUtil.h"
#include "audiofx/dsp-tools/iir_band.h"
#include "audiofx/dsp-tools/real_fft.h"
#include "audiofx/sox-resample/sox_resample.h"
#include "audiofx/tools/audio_fifo.h"
#include "audiofx/tools/json_helper.h"
#include "audiofx/tools/option_parser.h"
#include "audiofx/tools/sample_convert.h"

using namespace audiofx_test;

// ------------------------------------------------------------------ FIFO

TEST(AudioFifo, GrowsByRequestAndReadsWhatIsQueued) {
  // A FIFO of 4-byte elements starts with 16384 bytes of room. A write that does not fit grows the
  // buffer by exactly the bytes requested: 16384 + 5000 * 4 = 36384, not a doubling.
  audio_fifo* fifo = audio_fifo_create(4);
  ASSERT_NE(nullptr, fifo);
  EXPECT_EQ(16384u, fifo->capacity);
  std::vector<int32_t> data(5000);
  for (int i = 0; i < 5000; i++) data[i] = i;
  EXPECT_EQ(5000, audio_fifo_write(fifo, data.data(), 5000));
  EXPECT_EQ(36384u, fifo->capacity);
  std::vector<int32_t> out(6000, -1);
  // Asking for 6000 elements returns only the 5000 queued. Slot 5000 still holds its -1, so
  // nothing is written past the queued data.
  EXPECT_EQ(5000, audio_fifo_read(fifo, out.data(), 6000));
  for (int i = 0; i < 5000; i++) ASSERT_EQ(i, out[i]);
  EXPECT_EQ(-1, out[5000]);
  EXPECT_EQ(0, audio_fifo_size(fifo));

  // An emptied queue starts again at offset 0.
  EXPECT_EQ(3, audio_fifo_write(fifo, data.data(), 3));
  // Offsets count bytes, not elements: three 4-byte elements leave the write offset at 12.
  EXPECT_EQ(0u, fifo->read_offset);
  EXPECT_EQ(12u, fifo->write_offset);
  // Freeing takes the address of the pointer and clears it to null, so a second free of the same
  // variable is harmless.
  audio_fifo_free(&fifo);
  EXPECT_EQ(nullptr, fifo);
}

TEST(AudioFifo, CompactsOnlyAfterMoreThan16384BytesRead) {
  audio_fifo* fifo = audio_fifo_create(4);
  std::vector<int32_t> data(4096);
  for (int i = 0; i < 4096; i++) data[i] = i;
  ASSERT_EQ(4096, audio_fifo_write(fifo, data.data(), 4096));  // fills 16384 bytes exactly
  // Reading 4000 elements moves the read offset to 16000 bytes. That is not above 16384, so the
  // next write grows the buffer by 400 bytes instead of moving the data down.
  ASSERT_EQ(4000, audio_fifo_read(fifo, nullptr, 4000));       // read offset 16000: grows
  ASSERT_EQ(100, audio_fifo_write(fifo, data.data(), 100));
  EXPECT_EQ(16384u + 400u, fifo->capacity);
  // These 100 reads take the last 96 elements of the first write and elements 0 to 3 of the
  // second. The read offset reaches 16400, which passes the 16384-byte threshold.
  ASSERT_EQ(100, audio_fifo_read(fifo, nullptr, 100));  // read offset 16400 > 16384
  size_t capacity = fifo->capacity;
  // With the read offset past the threshold, the queued bytes are moved to the front before
  // writing. Capacity stays the same and the read offset becomes 0.
  ASSERT_EQ(50, audio_fifo_write(fifo, data.data(), 50));  // compacts instead of growing
  EXPECT_EQ(capacity, fifo->capacity);
  EXPECT_EQ(0u, fifo->read_offset);
  std::vector<int32_t> out(146);
  ASSERT_EQ(146, audio_fifo_read(fifo, out.data(), 146));
  // Queued: elements 4 .. 99 of the second write, then 0 .. 49 of the third.
  EXPECT_EQ(4, out[0]);
  EXPECT_EQ(99, out[95]);
  EXPECT_EQ(0, out[96]);
  EXPECT_EQ(49, out[145]);
  audio_fifo_free(&fifo);
}

TEST(AudioFifo, PeekReserveSetSizeAndRefusals) {
  audio_fifo* fifo = audio_fifo_create(4);
  // Reserved space counts as queued at once, so the size is 10 before anything is written through
  // the returned pointer. Peek shows the oldest element without consuming it.
  int32_t* area = (int32_t*)audio_fifo_reserve(fifo, 10);
  ASSERT_NE(nullptr, area);
  for (int i = 0; i < 10; i++) area[i] = 100 + i;
  EXPECT_EQ(10, audio_fifo_size(fifo));
  EXPECT_EQ(100, ((int32_t*)audio_fifo_peek(fifo))[0]);
  // Setting the size can only shrink the queue. A size of 5, above the 4 now queued, is refused,
  // and so is a negative one.
  EXPECT_EQ(0, audio_fifo_set_size(fifo, 4));
  EXPECT_EQ(4, audio_fifo_size(fifo));
  EXPECT_EQ(-1, audio_fifo_set_size(fifo, 5));
  EXPECT_EQ(-1, audio_fifo_set_size(fifo, -1));

  // Refused writes leave the queue as it was.
  int32_t one = 7;
  EXPECT_EQ(-1, audio_fifo_write(nullptr, &one, 1));
  EXPECT_EQ(-1, audio_fifo_write(fifo, nullptr, 1));
  EXPECT_EQ(-1, audio_fifo_write(fifo, &one, -3));
  EXPECT_EQ(-1, audio_fifo_write(fifo, &one, INT_MAX));  // count beyond what the queue can hold
  EXPECT_EQ(nullptr, audio_fifo_reserve(fifo, INT_MAX));
  EXPECT_EQ(4, audio_fifo_size(fifo));
  EXPECT_EQ(-1, audio_fifo_read(nullptr, nullptr, 1));
  int32_t out[4];
  // Only the 4 kept elements come back, 100 to 103. Shrinking keeps the oldest data and drops the
  // newest.
  EXPECT_EQ(4, audio_fifo_read(fifo, out, 100));
  EXPECT_EQ(103, out[3]);
  audio_fifo_free(&fifo);
  audio_fifo_free(&fifo);  // NULL is ignored
}

// ------------------------------------------------------------ conversions

TEST(SampleConvert, EdgeValues) {
  // Float to s32 multiplies by 32767 and truncates. 0.5 becomes 16383.5 and then 16383, while 2e9
  // * 32767 is out of range and saturates to the int32 limits.
  const float f_in[] = {1.0f, -1.0f, 0.5f, 2e9f, -2e9f, 0.0f};
  int32_t s32[6];
  convert_f32_to_s32(f_in, s32, 6);
  EXPECT_EQ(32767, s32[0]);
  EXPECT_EQ(-32767, s32[1]);
  EXPECT_EQ(16383, s32[2]);  // 16383.5 truncated
  EXPECT_EQ(INT32_MAX, s32[3]);
  EXPECT_EQ(INT32_MIN, s32[4]);
  EXPECT_EQ(0, s32[5]);

  // The reverse direction divides by 32768, so 32767 reads back as 0.999969482421875 and -32768 as
  // exactly -1. s32 to s16 saturates: 40000 becomes 32767 and -40000 becomes -32768.
  const int32_t i_in[] = {32767, -32768, 40000, -40000, 1, -1};
  float f_out[6];
  convert_s32_to_f32(i_in, f_out, 6);
  EXPECT_FLOAT_EQ(0.999969482421875f, f_out[0]);
  EXPECT_FLOAT_EQ(-1.0f, f_out[1]);
  int16_t s16[6];
  convert_s32_to_s16(i_in, s16, 6);
  EXPECT_EQ(32767, s16[0]);
  EXPECT_EQ(-32768, s16[1]);
  EXPECT_EQ(32767, s16[2]);
  EXPECT_EQ(-32768, s16[3]);
  EXPECT_EQ(-1, s16[5]);

  const int16_t s16_in[] = {-32768, 32767, -1, 0, 5};
  int32_t back[5];
  // s16 to s32 is a plain sign-extending widening with no scaling.
  convert_s16_to_s32(s16_in, back, 5);
  EXPECT_EQ(-32768, back[0]);
  EXPECT_EQ(32767, back[1]);
  EXPECT_EQ(-1, back[2]);
  EXPECT_EQ(5, back[4]);

  const int32_t left[] = {1, 2, 3}, right[] = {-1, -2, -3};
  int32_t inter[6], l2[3], r2[3];
  // Interleaving writes left then right for each frame. Deinterleaving undoes it exactly.
  interleave_s32(3, left, right, inter);
  EXPECT_EQ(std::vector<int32_t>({1, -1, 2, -2, 3, -3}), std::vector<int32_t>(inter, inter + 6));
  deinterleave_s32(3, inter, l2, r2);
  EXPECT_EQ(std::vector<int32_t>(left, left + 3), std::vector<int32_t>(l2, l2 + 3));
  EXPECT_EQ(std::vector<int32_t>(right, right + 3), std::vector<int32_t>(r2, r2 + 3));
}

// ------------------------------------------------------ resampler wrapper

TEST(SoxResample, ChannelConversionAtEqualRates) {
  // Mono to stereo: every output pair equals the input times 0.707.
  sox_resample* up = sox_resample_create(2, SOX_TYPE_INT32, 48000, 1, SOX_TYPE_INT32, 48000);
  ASSERT_NE(nullptr, up);
  // Each mono input sample of 10000 becomes 7070 in both output channels (10000 * 0.707). The
  // output buffer has room for 8000 frames, and the check covers only frames from 1000 on.
  std::vector<int32_t> in(4000, 10000), out(2 * 8000);
  size_t frames = sox_resample_process(up, out.data(), 8000, in.data(), in.size());
  ASSERT_GT(frames, 3000u);
  for (size_t i = 1000; i < frames; i++) {
    ASSERT_EQ(out[2 * i], out[2 * i + 1]);
    ASSERT_EQ(7070, out[2 * i]) << i;
  }
  sox_resample_free(&up);
  EXPECT_EQ(nullptr, up);

  // Stereo to mono, float: the average of the two channels.
  sox_resample* down = sox_resample_create(1, SOX_TYPE_FLOAT32, 48000, 2, SOX_TYPE_FLOAT32, 48000);
  ASSERT_NE(nullptr, down);
  std::vector<float> st(2 * 4000), mono(8000);
  for (size_t i = 0; i < 4000; i++) {
    st[2 * i] = 0.5f;
    st[2 * i + 1] = 0.1f;
  }
  // The input count is in frames, 4000 stereo pairs, not samples. Each output is (0.5 + 0.1) / 2 =
  // 0.3.
  frames = sox_resample_process(down, mono.data(), 8000, st.data(), 4000);
  ASSERT_GT(frames, 3000u);
  for (size_t i = 1000; i < frames; i++) ASSERT_NEAR(0.3f, mono[i], 1e-5f);
  sox_resample_free(&down);
}

TEST(SoxResample, RangeAndBuffers) {
  // 48000 against 187.5 is a ratio of 256 and is accepted in both directions, while 100 (ratio
  // 480) and 1 are refused. 2e7 against 1e7 is refused though its ratio is only 2, so the rates
  // themselves are also bounded.
  struct Case {
    double out, in;
    bool valid;
  } cases[] = {
      {48000, 44100, true}, {24000, 48000, true}, {187.5, 48000, true},     {48000, 187.5, true},
      {0, 48000, false},    {-1, 48000, false},   {48000, 0, false},        {100, 48000, false},
      {48000, 1, false},    {NAN, 48000, false},  {INFINITY, 48000, false}, {2e7, 1e7, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.valid, sox_resample_rates_valid(c.out, c.in)) << c.out << " " << c.in;
    // Creation agrees with the validity check case by case. Freeing the null pointer left by a
    // refused creation is allowed.
    sox_resample* r = sox_resample_create(1, SOX_TYPE_INT16, c.out, 1, SOX_TYPE_INT16, c.in);
    EXPECT_EQ(c.valid, r != nullptr);
    sox_resample_free(&r);
  }
  // Three channels and an unknown sample type value (7) are refused at creation.
  EXPECT_EQ(nullptr, sox_resample_create(3, SOX_TYPE_INT16, 48000, 1, SOX_TYPE_INT16, 48000));
  EXPECT_EQ(nullptr, sox_resample_create(1, 7, 48000, 1, SOX_TYPE_INT16, 48000));

  void* buffer = nullptr;
  // The return value is bytes per frame: 2 channels * 4 bytes = 8. The buffer comes back
  // zero-filled up to its last element, 199 of 200. A second call reuses the same pointer
  // variable, and a null pointer address gives 0.
  EXPECT_EQ(8u, sox_resample_alloc_buffer(&buffer, 2, 100, SOX_TYPE_INT32));
  EXPECT_EQ(0, ((int32_t*)buffer)[199]);
  EXPECT_EQ(2u, sox_resample_alloc_buffer(&buffer, 1, 10, SOX_TYPE_INT16));
  EXPECT_EQ(0u, sox_resample_alloc_buffer(nullptr, 1, 10, SOX_TYPE_INT16));
  free(buffer);

  sox_resample* r = sox_resample_create(1, SOX_TYPE_INT32, 24000, 1, SOX_TYPE_INT32, 48000);
  // 1000 input frames at half rate give 500, plus 1.5, and 501.5 is truncated to 501.
  EXPECT_EQ(501u, sox_resample_output_size(r, 1000));  // 500 + no delay yet + 1.5
  sox_resample_free(&r);
}

// ------------------------------------------------------------------- log

TEST(AudioEffectLog, ThresholdModesAndFatalWithOutputOff) {
  {
    // With a warning threshold, the info message is dropped and the error message is kept.
    LogCapture capture(AE_LOG_WARNING);
    AE_LOG(AE_LOG_INFO, "below %d", 1);
    AE_LOG(AE_LOG_ERROR, "above %s", "x");
    EXPECT_FALSE(capture.Contains("below"));
    EXPECT_TRUE(capture.Contains("above x"));
    std::string long_text(1000, 'a');
    AE_LOG(AE_LOG_ERROR, "%s", long_text.c_str());
    // A 1000-character message is cut to 399 characters rather than refused.
    EXPECT_EQ(399u, capture.lines.back().size());
  }
  // Output off: nothing written and a fatal message does not abort.
  AE_LOG(AE_LOG_FATAL, "fatal while off");

  // The log is sent into a memory stream. Output is switched off again before the stream is
  // closed, so no later log call writes to it.
  char buffer[256] = {0};
  FILE* stream = fmemopen(buffer, sizeof(buffer), "w");
  audio_effect_log_configure(AE_LOG_OUTPUT_FILE, AE_LOG_INFO, stream, nullptr, nullptr);
  AE_LOG(AE_LOG_INFO, "to file %d\n", 3);
  audio_effect_log_configure(AE_LOG_OUTPUT_OFF, AE_LOG_INFO, nullptr, nullptr, nullptr);
  fclose(stream);
  EXPECT_STREQ("to file 3\n", buffer);
}

// --------------------------------------------------------- option parser

namespace {

struct ParseResult {
  std::vector<std::string> events;  // "c" or "c=arg", "?" and ":" for errors, "L<index>=arg" for long options
  int end_index = 0;
};

// Builds argv with a program name at index 0 and a null terminator, and starts parsing at index 1.
// The words are taken by value so each &w[0] is a writable buffer that lives through the parse.
// The guard of 50 calls stops a parser that never returns -1.
ParseResult Parse(std::vector<std::string> words, const char* shortopts, const getopt_option* longopts = nullptr,
                  int flags = 0) {
  std::vector<char*> argv;
  argv.push_back((char*)"filter");
  for (auto& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  getopt_state state;
  getopt_init((int)words.size() + 1, argv.data(), shortopts, longopts, flags, 1, &state);
  ParseResult result;
  for (int guard = 0; guard < 50; guard++) {
    int c = getopt(&state);
    if (c == -1) break;
    std::string e;
    // A non-negative long index means a long option matched. The event records that index and the
    // value getopt returned, rather than the character.
    if (state.lngind >= 0)
      e = "L" + std::to_string(state.lngind) + "=" + std::to_string(c);
    else
      e = std::string(1, (char)c);
    if (state.arg) e += std::string(":") + state.arg;
    result.events.push_back(e);
  }
  // The end index is the argv position of the first word not parsed, counting the program name at
  // 0.
  result.end_index = state.ind;
  return result;
}

}  // namespace

// End indexes count the program name. For example, "-a -b x" stops at 3 on "x", "--" is consumed
// so parsing stops at 2, and a lone "-" or a plain word stops at 1.
TEST(OptionParser, ShortOptions) {
  struct Case {
    std::vector<std::string> words;
    const char* shortopts;
    std::vector<std::string> events;
    int end_index;
  } cases[] = {
      {{"-a", "-b", "x"}, "ab", {"a", "b"}, 3},
      {{"-ab"}, "ab", {"a", "b"}, 2},
      {{"-qm", "1.5"}, "+qmsl", {"q", "m"}, 2},       // a leading '+' is skipped
      {{"-ofile", "rest"}, "o:", {"o:file"}, 2},      // argument in the same word
      {{"-o", "file", "rest"}, "o:", {"o:file"}, 3},  // argument in the next word
      {{"-o"}, "o:", {"?"}, 2},                       // missing argument
      {{"-o"}, ":o:", {":"}, 2},                      // missing argument, ':' mode
      {{"-p", "next"}, "p::", {"p"}, 2},              // optional argument absent
      {{"-pval"}, "p::", {"p:val"}, 2},               // optional argument present
      {{"-x", "-a"}, "a", {"?", "a"}, 3},             // unknown option
      {{"-:"}, "a:", {"?"}, 2},                       // ':' is never an option
      {{"--", "-a"}, "a", {}, 2},                     // "--" ends and is consumed
      {{"-", "-a"}, "a", {}, 1},                      // "-" alone ends
      {{"word", "-a"}, "a", {}, 1},                   // a non-option word ends
      {{"1.5", "20"}, "qmsl", {}, 1},                 // the tempo filter's numbers
  };
  for (const Case& c : cases) {
    ParseResult r = Parse(c.words, c.shortopts);
    EXPECT_EQ(c.events, r.events) << c.words[0] << " " << c.shortopts;
    EXPECT_EQ(c.end_index, r.end_index) << c.words[0] << " " << c.shortopts;
  }
}

TEST(OptionParser, LongOptions) {
  int32_t flag = 0;
  // Returned values are character codes: 119 is 'w', 113 is 'q', 108 is 'l'. An entry with a flag
  // pointer returns 0 and stores its value at that pointer.
  const getopt_option longopts[] = {
      {"wet-only", GETOPT_NO_ARGUMENT, nullptr, 'w'},
      {"quality", GETOPT_REQUIRED_ARGUMENT, nullptr, 'q'},
      {"quiet", GETOPT_NO_ARGUMENT, &flag, 9},
      {"level", GETOPT_OPTIONAL_ARGUMENT, nullptr, 'l'},
      {nullptr, 0, nullptr, 0},
  };
  struct Case {
    std::vector<std::string> words;
    int flags;
    std::vector<std::string> events;
    int end_index;
  } cases[] = {
      {{"--wet-only"}, 0, {"L0=119"}, 2},
      {{"--wet"}, 0, {"L0=119"}, 2},  // unique abbreviation
      {{"--quality=high"}, 0, {"L1=113:high"}, 2},
      {{"--quality", "high"}, 0, {"L1=113:high"}, 3},
      {{"--quality"}, 0, {"?"}, 2},     // required argument missing
      {{"--qu"}, 0, {"?"}, 2},          // ambiguous: quality, quiet
      {{"--quiet"}, 0, {"L2=0"}, 2},    // value stored at the flag
      {{"--wet-only=1"}, 0, {"?"}, 2},  // no argument allowed
      {{"--level"}, 0, {"L3=108"}, 2},
      {{"--level=3"}, 0, {"L3=108:3"}, 2},
      {{"--nothing", "-w"}, 0, {"?", "w"}, 3},           // unknown long option
      {{"-wet"}, GETOPT_FLAG_LONG_ONLY, {"L0=119"}, 2},  // single dash with long-only
      {{"-w"}, GETOPT_FLAG_LONG_ONLY, {"w"}, 2},         // one letter is a short option
  };
  for (const Case& c : cases) {
    // The flag is reset before each case so only the "--quiet" case can set it.
    flag = 0;
    ParseResult r = Parse(c.words, "w", longopts, c.flags);
    EXPECT_EQ(c.events, r.events) << c.words[0];
    EXPECT_EQ(c.end_index, r.end_index) << c.words[0];
  }
  // Outside the table, this checks the stored value itself: 9 lands in the flag.
  Parse({"--quiet"}, "", longopts);
  EXPECT_EQ(9, flag);
}

TEST(OptionParser, WarningsOnlyWithReportFlag) {
  // "--al" is a prefix of both "alpha" and "alps", so it is ambiguous.
  const getopt_option longopts[] = {{"alpha", 0, nullptr, 'a'}, {"alps", 0, nullptr, 'b'}, {nullptr, 0, nullptr, 0}};
  {
    LogCapture capture;
    // Without the report flag, the ambiguity is returned but nothing is logged.
    Parse({"--al"}, "", longopts, 0);
    EXPECT_TRUE(capture.lines.empty());
  }
  {
    LogCapture capture;
    Parse({"--al"}, "", longopts, GETOPT_FLAG_REPORT_ERRORS);
    ASSERT_EQ(3u, capture.lines.size());  // the ambiguity and one line per candidate
    EXPECT_NE(std::string::npos, capture.lines[0].find("ambiguous"));
    EXPECT_NE(std::string::npos, capture.lines[1].find("alpha"));
    EXPECT_NE(std::string::npos, capture.lines[2].find("alps"));
  }
  // With the log output off (as the library runs) the fatal message returns.
  EXPECT_EQ(-1, getopt(nullptr));
}

// -------------------------------------------------------------- real FFT

TEST(RealFft, OnesAndInverse) {
  // ip starts zeroed. For all-ones input the forward transform puts the sum, 8, in data[0] and
  // zero everywhere else.
  int ip[8] = {0};
  double w[8];
  double data[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  real_fft(8, 1, data, ip, w);
  EXPECT_NEAR(8.0, data[0], 1e-12);
  for (int i = 1; i < 8; i++) EXPECT_NEAR(0.0, data[i], 1e-12) << i;
  real_fft(8, -1, data, ip, w);
  // The inverse leaves the data scaled by n / 2, so multiplying by 2 / 8 recovers the ones.
  for (int i = 0; i < 8; i++) EXPECT_NEAR(1.0, data[i] * 2.0 / 8, 1e-12) << i;
}

TEST(RealFft, MatchesDirectTransformForEveryLength) {
  // Tables built for the longest length serve the shorter ones afterwards.
  std::vector<int> ip(2 + 64, 0);
  // w is sized for the longest length, 2048, which runs first, so the tables built then cover
  // every shorter length that follows.
  std::vector<double> w(2048);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> dist(-1, 1);
  for (int n : {2048, 2, 4, 8, 16, 64, 512, 1024}) {
    std::vector<double> x(n), data(n);
    for (int j = 0; j < n; j++) data[j] = x[j] = dist(gen);
    real_fft(n, 1, data.data(), ip.data(), w.data());
    // data[0] holds the plain sum and data[1] the Nyquist term. That term is the alternating sum,
    // since cos(pi * j) is +1 or -1.
    double r0 = 0, rh = 0;
    for (int j = 0; j < n; j++) {
      r0 += x[j];
      rh += x[j] * std::cos(M_PI * j);
    }
    ASSERT_NEAR(r0, data[0], 1e-9) << n;
    ASSERT_NEAR(rh, data[1], 1e-9) << n;
    // Bins 1 to n/2 - 1 are stored as real and imaginary pairs. The imaginary part carries a +sin
    // sign.
    for (int k = 1; k < n / 2; k++) {
      double re = 0, im = 0;
      for (int j = 0; j < n; j++) {
        re += x[j] * std::cos(2 * M_PI * j * k / n);
        im += x[j] * std::sin(2 * M_PI * j * k / n);
      }
      ASSERT_NEAR(re, data[2 * k], 1e-9) << n << " k " << k;
      ASSERT_NEAR(im, data[2 * k + 1], 1e-9) << n << " k " << k;
    }
    real_fft(n, -1, data.data(), ip.data(), w.data());
    for (int j = 0; j < n; j++) ASSERT_NEAR(x[j], data[j] * 2.0 / n, 1e-12) << n << " j " << j;
  }
}

// ------------------------------------------------------------ biquad band

TEST(IirBand, DesignLimitsAndNames) {
  // A low pass exactly at Nyquist, 22050 Hz for 44100, is accepted. One hertz above is refused.
  iir_band* band = iir_band_create(IIR_LOW_PASS, 44100, 22050, 0.7071f, 1.0f);
  EXPECT_NE(nullptr, band);
  iir_band_free(&band);
  EXPECT_EQ(nullptr, band);
  EXPECT_EQ(nullptr, iir_band_create(IIR_LOW_PASS, 44100, 22051, 0.7071f, 1.0f));
  // A rate of 44000 is refused for each of the eight types 0 to 7, while 44100 and 48000 are
  // accepted. Type 8 is out of range.
  for (int type = 0; type < 8; type++) EXPECT_EQ(nullptr, iir_band_create(type, 44000, 1000, 0.7071f, 1.0f));
  EXPECT_EQ(nullptr, iir_band_create(8, 48000, 1000, 0.7071f, 1.0f));
  // Zero frequency, zero Q, and zero or negative gain are each refused.
  EXPECT_EQ(nullptr, iir_band_create(IIR_PEAK, 48000, 0, 0.7071f, 1.0f));
  EXPECT_EQ(nullptr, iir_band_create(IIR_PEAK, 48000, 1000, 0.0f, 1.0f));
  EXPECT_EQ(nullptr, iir_band_create(IIR_LOW_SHELF, 48000, 1000, 0.7071f, 0.0f));
  EXPECT_EQ(nullptr, iir_band_create(IIR_PEAK, 48000, 1000, 0.7071f, -1.0f));

  // The underscore is part of the name: "Low_Shelf" gives type 5, but "lowshelf" is not found.
  // Names past type 7 are null.
  EXPECT_EQ(5, iir_band_type_from_name("Low_Shelf"));
  EXPECT_EQ(-1, iir_band_type_from_name("lowshelf"));
  EXPECT_STREQ("peak", iir_band_type_name(7));
  EXPECT_EQ(nullptr, iir_band_type_name(8));
}

TEST(IirBand, SilenceStaysSilentAndUnityGainPasses) {
  iir_band* boost = iir_band_create(IIR_PEAK, 48000, 1000, 0.7071f, 4.0f);
  std::vector<int32_t> zeros(1000, 0);
  // A peak band boosting by 4 still maps all-zero input to all-zero output.
  iir_band_process(boost, zeros.data(), 1000);
  EXPECT_EQ(std::vector<int32_t>(1000, 0), zeros);
  iir_band_free(&boost);

  std::vector<int32_t> tone = Sine(1000, 48000, 4800, 1, 12345.0);
  // At unity gain the bands are close to a pass-through. The RMS error must stay under about 24.7
  // (0.002 * 12345), yet the output must not equal the input.
  for (int type : {IIR_LOW_SHELF, IIR_HIGH_SHELF, IIR_PEAK}) {
    iir_band* band = iir_band_create(type, 48000, 1000, 0.7071f, 1.0f);
    std::vector<int32_t> x = tone;
    iir_band_process(band, x.data(), (int)x.size());
    // Only the truncation of each output toward zero, fed back through the
    // poles, makes the output differ from the input.
    double error = 0;
    for (size_t i = 0; i < x.size(); i++) error += (double)(x[i] - tone[i]) * (x[i] - tone[i]);
    EXPECT_LT(std::sqrt(error / x.size()), 0.002 * 12345) << type;
    EXPECT_NE(tone, x);
    iir_band_free(&band);
  }
}

TEST(IirBand, FiltersByType) {
  // Bands at 500 Hz: measured amplitude gain of a tone after settling.
  auto gain_at = [](int type, double freq, float gain = 1.0f) {
    iir_band* band = iir_band_create(type, 48000, 500, 0.7071f, gain);
    std::vector<int32_t> x = Sine(freq, 48000, 9600, 1, 10000.0);
    iir_band_process(band, x.data(), (int)x.size());
    iir_band_free(&band);
    std::vector<double> d(x.begin() + 4800, x.end());
    return std::sqrt(Power(d) * 2) / 10000.0;
  };
  EXPECT_NEAR(1.0, gain_at(IIR_LOW_PASS, 100), 0.05);
  EXPECT_LT(gain_at(IIR_LOW_PASS, 8000), 0.01);
  EXPECT_LT(gain_at(IIR_HIGH_PASS, 100), 0.05);
  EXPECT_NEAR(1.0, gain_at(IIR_HIGH_PASS, 8000), 0.05);
  EXPECT_LT(gain_at(IIR_BAND_STOP, 500), 0.05);
  EXPECT_NEAR(1.0, gain_at(IIR_BAND_PASS, 500), 0.05);
  EXPECT_NEAR(1.0, gain_at(IIR_ALL_PASS, 3000), 0.05);
  EXPECT_NEAR(2.0, gain_at(IIR_PEAK, 500, 2.0f), 0.05);
  EXPECT_NEAR(0.5, gain_at(IIR_PEAK, 500, 0.5f), 0.05);
  EXPECT_NEAR(2.0, gain_at(IIR_LOW_SHELF, 50, 2.0f), 0.05);
  EXPECT_NEAR(1.0, gain_at(IIR_LOW_SHELF, 8000, 2.0f), 0.05);
  EXPECT_NEAR(0.5, gain_at(IIR_HIGH_SHELF, 8000, 0.5f), 0.05);
}

TEST(IirBand, GainChangeKeepsState) {
  iir_band* band = iir_band_create(IIR_PEAK, 48000, 1000, 1.0f, 2.0f);
  std::vector<int32_t> x = Sine(1000, 48000, 100);
  iir_band_process(band, x.data(), 100);
  // The band is copied after processing so its delay state can be compared once the gain changes.
  iir_band saved = *band;
  // Changing the gain redesigns the coefficients (b0 moves) but keeps x1, x2, y1 and y2, so
  // filtering continues from the same history.
  EXPECT_EQ(0, iir_band_set_gain(band, 0.5f));
  EXPECT_EQ(saved.x1, band->x1);
  EXPECT_EQ(saved.x2, band->x2);
  EXPECT_EQ(saved.y1, band->y1);
  EXPECT_EQ(saved.y2, band->y2);
  EXPECT_NE(saved.b0, band->b0);
  EXPECT_FLOAT_EQ(0.5f, iir_band_gain(band));
  // A refused gain keeps the coefficients.
  iir_band designed = *band;
  // A negative gain returns -1 and leaves both the coefficients and the stored gain as they were.
  EXPECT_EQ(-1, iir_band_set_gain(band, -2.0f));
  EXPECT_EQ(designed.b0, band->b0);
  EXPECT_FLOAT_EQ(0.5f, iir_band_gain(band));
  iir_band_free(&band);
}

// ----------------------------------------------------------- JSON helpers

TEST(JsonHelper, ReadersAndStringUpdate) {
  aeJSON* json = aeJSON_Parse(R"({"t":true,"f":false,"n":2.5,"i":7,"s":"text","a":[1],"e":[],"o":{}, "Case":1})");
  ASSERT_NE(nullptr, json);
  // A bool reads true only for JSON true. A present non-bool member such as the number gives
  // false, not the default.
  EXPECT_TRUE(json_helper_get_bool(json, "t", false));
  EXPECT_FALSE(json_helper_get_bool(json, "f", true));
  EXPECT_FALSE(json_helper_get_bool(json, "n", true));  // present but not true
  EXPECT_TRUE(json_helper_get_bool(json, "missing", true));
  EXPECT_DOUBLE_EQ(2.5, json_helper_get_number(json, "n", 1));
  // A present member of the wrong type gives 0 for number and int readers, but the default for the
  // string reader. Only a missing member gives the default in all cases.
  EXPECT_DOUBLE_EQ(0.0, json_helper_get_number(json, "s", 1));  // no number
  EXPECT_DOUBLE_EQ(9.0, json_helper_get_number(json, "missing", 9));
  EXPECT_EQ(7, json_helper_get_int(json, "i", 1));
  EXPECT_EQ(0, json_helper_get_int(json, "s", 1));
  EXPECT_EQ(4, json_helper_get_int(json, "case", 4));  // member names are case-sensitive
  EXPECT_STREQ("text", json_helper_get_string(json, "s", "d"));
  EXPECT_STREQ("d", json_helper_get_string(json, "n", "d"));
  EXPECT_NE(nullptr, json_helper_get_array(json, "a"));
  {
    LogCapture capture;
    // An empty array is treated like a missing one: null is returned and the size is logged.
    EXPECT_EQ(nullptr, json_helper_get_array(json, "e"));
    EXPECT_TRUE(capture.Contains("aeJSON array size <= 0"));
  }
  EXPECT_EQ(nullptr, json_helper_get_array(json, "missing"));
  aeJSON_Delete(json);

  // With no old string a copy is made. Equal text returns the old pointer unchanged, different
  // text returns the new contents, and a null source gives null.
  char* copy = string_update("abc", nullptr);
  EXPECT_STREQ("abc", copy);
  char* same = string_update("abc", copy);
  EXPECT_EQ(copy, same);
  char* other = string_update("xyz", same);
  EXPECT_STREQ("xyz", other);
  EXPECT_EQ(nullptr, string_update(nullptr, other));
}
