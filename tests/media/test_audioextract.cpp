// Audio extraction to raw AAC with ADTS headers (and to MP3), and float PCM
// to AAC, checked with ffprobe and against the source's own packets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/OsLayer.h"
#include "media/AudioExtract.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "core/Result.h"

namespace {

using velmo_test::MakeMedia;
using velmo_test::ReadFileText;
using velmo_test::RunProgram;
using velmo_test::TempDir;

const int32_t kAac = 0x15002;
const int32_t kMp3 = 0x15001;

// Formats n bytes as upper-case two-digit hex separated by single spaces; b holds a space, two
// digits and the terminator.
std::string Hex(const uint8_t* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof(b), i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

// Each case gives the expected 7-byte header for a rate, channel count and payload length. The
// buffer has an eighth byte, checked to stay 0, so the writer must not go past the size it was
// given.
TEST(AdtsHeader, BytesForKnownFrames) {
  struct Case {
    int32_t rate, channels, payload;
    const char* bytes;
  } cases[] = {
      {44100, 2, 371, "FF F9 50 88 2F 5F F8"},
      {48000, 2, 1000, "FF F9 4C 88 7D FF F8"},
      {8000, 1, 0, "FF F9 6C 48 00 FF F8"},
      {96000, 6, 8184, "FF F9 41 8B FF FF F8"},  // the longest frame the header holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint8_t h[8] = {0};
    // The second argument is the buffer size; the writer returns 0 on success.
    ASSERT_EQ(AdtsWriteHeader(h, 7, c.rate, c.channels, c.payload), 0);
    EXPECT_EQ(Hex(h, 7), c.bytes);
    EXPECT_EQ(h[7], 0);
  }
}

// Each refusal returns -1 and must leave the buffer untouched. The buffer is filled with 0xAB
// first and checked byte by byte at the end.
TEST(AdtsHeader, RefusesWhatItCannotDescribe) {
  uint8_t h[8];
  memset(h, 0xAB, sizeof(h));
  EXPECT_EQ(AdtsWriteHeader(h, 7, 37800, 2, 100), -1);
  EXPECT_EQ(AdtsWriteHeader(h, 7, 7350, 2, 100), -1);
  EXPECT_EQ(AdtsWriteHeader(h, 6, 48000, 2, 100), -1);
  EXPECT_EQ(AdtsWriteHeader(nullptr, 7, 48000, 2, 100), -1);
  // 8185 plus the 7-byte header is 8192, which needs a 14th bit; 8184 + 7 = 8191 is the largest
  // 13-bit value.
  EXPECT_EQ(AdtsWriteHeader(h, 7, 48000, 2, 8185), -1);  // frame length beyond 13 bits
  EXPECT_EQ(AdtsWriteHeader(h, 7, 48000, 2, -1), -1);
  for (uint8_t b : h) EXPECT_EQ(b, 0xAB);
}

// ---- Reading what was written ---------------------------------------------------

struct AdtsFrame {
  // The 7 header bytes are kept apart from the payload, so tests can compare payload sizes with
  // source packets and check header bytes on their own.
  std::string header;
  std::string payload;
};

// Splits an ADTS file into frames; false when the framing is broken.
bool SplitAdts(const std::string& data, std::vector<AdtsFrame>* frames) {
  // Each header's frame length covers the header and the payload, so pos moves from one header
  // straight to the next.
  size_t pos = 0;
  while (pos < data.size()) {
    // Fewer than 7 bytes left cannot hold a header, so trailing bytes count as broken framing.
    if (data.size() - pos < 7) return false;
    const uint8_t* h = reinterpret_cast<const uint8_t*>(data.data() + pos);
    // Sync word: 0xFF, then a byte whose high four bits are all set.
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return false;
    // The 13-bit frame length is built from the low 2 bits of byte 3, all 8 bits of byte 4 and the
    // top 3 bits of byte 5.
    size_t len = ((size_t)(h[3] & 3) << 11) | ((size_t)h[4] << 3) | (h[5] >> 5);
    // A length below 7 would not move past its own header; a length of 0 would loop forever. A
    // frame running past the end means the file is truncated.
    if (len < 7 || pos + len > data.size()) return false;
    frames->push_back({data.substr(pos, 7), data.substr(pos + 7, len - 7)});
    pos += len;
  }
  return true;
}

// key=value pairs of one ffprobe section per line ("compact" output).
std::vector<std::string> Probe(const std::vector<std::string>& args) {
  // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  EXPECT_EQ(RunProgram(argv, &out), 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  // Blank lines are dropped, so callers can treat the number of lines as the number of sections.
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Returns the text after "key=" up to the next '|' or the end of the line, and an empty string
// when the key is absent.
std::string Field(const std::string& line, const std::string& key) {
  size_t at = line.find(key + "=");
  if (at == std::string::npos) return "";
  size_t end = line.find('|', at);
  return line.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

struct StreamInfo {
  std::string codec;
  int rate = 0;
  int channels = 0;
};

// The fields stay empty and zero unless ffprobe printed exactly one stream line, so a file with no
// stream or several streams fails the caller's checks.
StreamInfo ProbeStream(const std::string& path) {
  std::vector<std::string> l =
      Probe({"-show_entries", "stream=codec_name,sample_rate,channels", "-of", "compact=p=0", path});
  StreamInfo s;
  if (l.size() == 1) {
    s.codec = Field(l[0], "codec_name");
    s.rate = atoi(Field(l[0], "sample_rate").c_str());
    s.channels = atoi(Field(l[0], "channels").c_str());
  }
  return s;
}

// Packets of the first stream as ffprobe reads them.
int PacketCount(const std::string& path) {
  std::vector<std::string> l =
      Probe({"-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "compact=p=0", path});
  // ffprobe fills nb_read_packets only with -count_packets. -1 means ffprobe printed nothing.
  return l.empty() ? -1 : atoi(Field(l[0], "nb_read_packets").c_str());
}

// Sample frames of an audio file as ffmpeg decodes it.
int64_t DecodedFrames(const std::string& path, const TempDir& dir) {
  // The decode is downmixed to mono, so each frame is one 4-byte float whatever the source's
  // channel count.
  std::string out = dir.file("decoded.f32");
  EXPECT_EQ(RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-ac", "1", "-f",
                        "f32le", out}),
            0);
  return (int64_t)ReadFileText(out).size() / 4;
}

// ---- Fixtures ---------------------------------------------------------------------

std::string AacMp4() {
  // Generated by ffmpeg from a lavfi sine: 3 s of AAC, 44.1 kHz stereo, in MP4.
  return MakeMedia("extract_aac_44k_3s.mp4", {"-f", "lavfi", "-i", "sine=frequency=437:sample_rate=44100:duration=3",
                                              "-ac", "2", "-c:a", "aac", "-b:a", "64k"});
}

std::string Mp348k() {
  return MakeMedia("extract_48k_2s.mp3", {"-f", "lavfi", "-i", "sine=frequency=437:sample_rate=48000:duration=2", "-ac",
                                          "2", "-c:a", "libmp3lame", "-b:a", "96k"});
}

std::string Flac44kMono() {
  return MakeMedia("extract_44k_mono_2s.flac",
                   {"-f", "lavfi", "-i", "sine=frequency=437:sample_rate=44100:duration=2", "-c:a", "flac"});
}

// ---- Copy path --------------------------------------------------------------------

struct SourcePacket {
  // time is ffprobe's pts_time in seconds; size is in bytes.
  double time;
  int size;
};

std::vector<SourcePacket> SourcePackets(const std::string& path) {
  std::vector<SourcePacket> p;
  for (const std::string& line :
       Probe({"-select_streams", "a:0", "-show_entries", "packet=pts_time,size", "-of", "compact=p=0", path}))
    p.push_back({atof(Field(line, "pts_time").c_str()), atoi(Field(line, "size").c_str())});
  return p;
}

TEST(AudioExtract, AacSourceIsCopiedPacketByPacketUpToTheFirstPacketPastTheEnd) {
  TempDir dir;
  const std::string media = AacMp4();
  std::vector<SourcePacket> src = SourcePackets(media);
  ASSERT_GT(src.size(), 100u);
  // Times count from the stream's start; the first packet (encoder priming)
  // lies before it.
  std::vector<std::string> start =
      Probe({"-select_streams", "a:0", "-show_entries", "stream=start_time", "-of", "compact=p=0", media});
  ASSERT_EQ(start.size(), 1u);
  const double startTime = atof(Field(start[0], "start_time").c_str());
  // Confirms the priming packet: its time relative to start_time is negative.
  ASSERT_LT(src[0].time, startTime);
  struct Case {
    int64_t start, end;
  } cases[] = {{0, 1000}, {0, 0}, {500, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    const std::string out = dir.file("copy.aac");
    ASSERT_EQ(AudioExtract(media.c_str(), out.c_str(), kAac, -1, c.start, c.end), 0);
    std::vector<AdtsFrame> frames;
    ASSERT_TRUE(SplitAdts(ReadFileText(out), &frames));

    // The packets the rule selects.
    std::vector<int> want;
    for (const SourcePacket& p : src) {
      // Times are taken relative to the stream start. The priming packet gets a negative ms, so it
      // is never selected, even when the range starts at 0.
      double ms = (p.time - startTime) * 1000.0;
      // A packet is kept before the end test, so the first packet past the end is included. AAC
      // packets here are 1024 / 44100 ≈ 23.2 ms apart, so with end 1000 the last one kept starts
      // less than 23.2 ms after 1000 ms.
      if (ms >= c.start) want.push_back(p.size);
      if (c.end > 0 && ms > c.end) break;
    }
    ASSERT_EQ(frames.size(), want.size());
    for (size_t i = 0; i < frames.size(); i++) {
      // Payload sizes must match the source packet for packet, which shows the audio was copied
      // rather than re-encoded.
      ASSERT_EQ((int)frames[i].payload.size(), want[i]) << i;
      // 44100 Hz (index 4), two channels.
      AdtsFrame& f = frames[i];
      EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(f.header.data()), 3), "FF F9 50");
      EXPECT_EQ((uint8_t)f.header[6], 0xF8);
    }
    StreamInfo s = ProbeStream(out);
    EXPECT_EQ(s.codec, "aac");
    EXPECT_EQ(s.rate, 44100);
    EXPECT_EQ(s.channels, 2);
  }
}

// ---- Transcode path -----------------------------------------------------------------

TEST(AudioExtract, OtherAudioIsEncodedToAacOfTheSourceRateAndLength) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string (*media)();
    int rate;
  } cases[] = {{"mp3 48k", &Mp348k, 48000}, {"flac 44k mono", &Flac44kMono, 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string media = c.media();
    const std::string out = dir.file("coded.aac");
    // Start and end of 0: the whole file.
    ASSERT_EQ(AudioExtract(media.c_str(), out.c_str(), kAac, 0, 0, 0), 0);
    std::vector<AdtsFrame> frames;
    ASSERT_TRUE(SplitAdts(ReadFileText(out), &frames));
    // Two seconds make about 94 frames of 1024 samples at 48 kHz and about 86 at 44.1 kHz.
    ASSERT_GT(frames.size(), 50u);
    StreamInfo s = ProbeStream(out);
    EXPECT_EQ(s.codec, "aac");
    EXPECT_EQ(s.rate, c.rate);
    EXPECT_EQ(s.channels, 2);
    // The source's length plus the encoder's one priming frame, to within a
    // frame, as ffprobe counts the stream's frames (its "duration" of a raw
    // ADTS file is only a guess from the bit rate) and as ffmpeg decodes it.
    const double frame = 1024.0 / c.rate;
    // The source length comes from decoding it, not from container metadata.
    const double source = (double)DecodedFrames(media, dir) / c.rate;
    // ffprobe's packet count must agree with the frames SplitAdts found.
    EXPECT_EQ(PacketCount(out), (int)frames.size());
    EXPECT_NEAR(PacketCount(out) * frame, source + frame, frame);
    EXPECT_NEAR((double)DecodedFrames(out, dir) / c.rate, source + frame, frame);
  }
}

TEST(AudioExtract, RangeAndMp3Output) {
  TempDir dir;
  const std::string media = Flac44kMono();
  const std::string aac = dir.file("range.aac");
  ASSERT_EQ(AudioExtract(media.c_str(), aac.c_str(), kAac, -1, 500, 1500), 0);
  // FLAC frames of 4608 samples (104 ms): whole frames from 500 ms up to the
  // first one that starts after 1500 ms.
  double seconds = (double)DecodedFrames(aac, dir) / 44100;
  EXPECT_GT(seconds, 0.9);
  EXPECT_LT(seconds, 1.25);

  const std::string mp3 = dir.file("whole.mp3");
  // A mono FLAC source gives stereo MP3 at the source rate, within 60 ms of its 2 s.
  ASSERT_EQ(AudioExtract(media.c_str(), mp3.c_str(), kMp3, -1, 0, 0), 0);
  StreamInfo s = ProbeStream(mp3);
  EXPECT_EQ(s.codec, "mp3");
  EXPECT_EQ(s.rate, 44100);
  EXPECT_EQ(s.channels, 2);
  EXPECT_NEAR((double)DecodedFrames(mp3, dir) / 44100, 2.0, 0.06);
}

// Null paths give kErrArg; a missing input, an input without audio and an output in a missing
// folder give kErrFailed. The refusals that are followed by a file check must not leave the output
// behind.
TEST(AudioExtract, RefusesBadInputWithoutLeavingAFile) {
  TempDir dir;
  const std::string out = dir.file("never.aac");
  EXPECT_EQ(AudioExtract(nullptr, out.c_str(), kAac, -1, 0, 0), qor::kErrArg);
  EXPECT_EQ(AudioExtract(Mp348k().c_str(), nullptr, kAac, -1, 0, 0), qor::kErrArg);
  EXPECT_EQ(AudioExtract(dir.file("missing.mp4").c_str(), out.c_str(), kAac, -1, 0, 0), qor::kErrFailed);
  // No audio stream: refused before the output is created.
  const std::string silentVideo =
      MakeMedia("extract_video_only.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1", "-c:v",
                                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  EXPECT_EQ(AudioExtract(silentVideo.c_str(), out.c_str(), kAac, -1, 0, 0), qor::kErrFailed);
  EXPECT_FALSE(FileExists(out.c_str()));
  // An output that cannot be created.
  EXPECT_EQ(AudioExtract(Mp348k().c_str(), dir.file("no/such/folder.aac").c_str(), kAac, -1, 0, 0), qor::kErrFailed);
  // A rate the ADTS header cannot carry.
  const std::string odd =
      MakeMedia("extract_37800.wav",
                {"-f", "lavfi", "-i", "sine=frequency=437:sample_rate=37800:duration=1", "-c:a", "pcm_s16le"});
  // 37800 Hz is a rate AdtsWriteHeader also refuses; here it comes back as kErrFormat, and no
  // output file may remain.
  EXPECT_EQ(AudioExtract(odd.c_str(), out.c_str(), kAac, -1, 0, 0), qor::kErrFormat);
  EXPECT_FALSE(FileExists(out.c_str()));
}

// ---- PCM to AAC ------------------------------------------------------------------------

TEST(AudioPcmToAac, EncodesWholeBlocksAndDropsTheRest) {
  TempDir dir;
  // 10752 mono samples at 48 kHz: ten blocks of 1024 and 512 left over.
  std::vector<float> pcm(10752);
  // A 0.4-amplitude sine written as raw native floats, 4 bytes a sample.
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = 0.4f * (float)std::sin(2 * M_PI * 437.0 * (double)i / 48000);
  const std::string in = dir.file("mic.pcm");
  ASSERT_TRUE(velmo_test::WriteFileText(in, std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 4)));
  const std::string out = dir.file("mic.aac");
  ASSERT_EQ(AudioPcmToAac(in.c_str(), out.c_str(), 48000, 1), 0);
  std::vector<AdtsFrame> frames;
  ASSERT_TRUE(SplitAdts(ReadFileText(out), &frames));
  // 10240 samples and the encoder's priming frame: eleven frames (the 512
  // dropped samples would make twelve).
  EXPECT_EQ(frames.size(), 11u);
  for (const AdtsFrame& f : frames)
    EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(f.header.data()), 3), "FF F9 4C");  // 48 kHz
  StreamInfo s = ProbeStream(out);
  EXPECT_EQ(s.codec, "aac");
  EXPECT_EQ(s.rate, 48000);
  EXPECT_EQ(s.channels, 2);
}

TEST(AudioPcmToAac, ResamplesStereoInputTo48k) {
  TempDir dir;
  // One second of 44.1 kHz interleaved stereo.
  std::vector<float> pcm(44100 * 2);
  for (size_t i = 0; i < 44100; i++) {
    pcm[2 * i] = 0.4f * (float)std::sin(2 * M_PI * 437.0 * (double)i / 44100);
    // The right channel is the left one negated.
    pcm[2 * i + 1] = -pcm[2 * i];
  }
  const std::string in = dir.file("stereo.pcm");
  ASSERT_TRUE(velmo_test::WriteFileText(in, std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 4)));
  const std::string out = dir.file("stereo.aac");
  ASSERT_EQ(AudioPcmToAac(in.c_str(), out.c_str(), 44100, 2), 0);
  StreamInfo s = ProbeStream(out);
  EXPECT_EQ(s.rate, 48000);
  EXPECT_EQ(s.channels, 2);
  // 43 whole blocks of 1024 input samples, plus the priming frame.
  const double expected = 43 * 1024 / 44100.0 + 1024 / 48000.0;
  EXPECT_NEAR((double)DecodedFrames(out, dir) / 48000, expected, 1024 / 48000.0);
}

TEST(AudioPcmToAac, RefusesBadArguments) {
  TempDir dir;
  const std::string out = dir.file("x.aac");
  EXPECT_EQ(AudioPcmToAac(nullptr, out.c_str(), 48000, 1), qor::kErrArg);
  EXPECT_EQ(AudioPcmToAac(out.c_str(), nullptr, 48000, 1), qor::kErrArg);
  EXPECT_EQ(AudioPcmToAac(dir.file("missing.pcm").c_str(), out.c_str(), 48000, 1), qor::kErrFailed);
  // 64 zero bytes, i.e. 16 floats, give a readable input, so the zero rate and the zero channel
  // count are what get refused.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("a.pcm"), std::string(64, '\0')));
  EXPECT_EQ(AudioPcmToAac(dir.file("a.pcm").c_str(), out.c_str(), 0, 1), qor::kErrArg);
  EXPECT_EQ(AudioPcmToAac(dir.file("a.pcm").c_str(), out.c_str(), 48000, 0), qor::kErrArg);
}

}  // namespace
