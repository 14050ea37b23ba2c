// Export through the engine table: a 2 s timeline of one 320x240 clip is
// stepped with setting 257 until the end is notified, and the written file is
// checked with ffprobe (codecs, frame counts, durations, frame rate, moov
// placement); refused and failing exports end with the failure notice. A
// saved draft opened in a second engine exports its range at once, whatever
// play head the draft was saved with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "engine/EngnMaker.h"
#include "media/BaseVideoEnc.h"
#include "movie/MovieMng.h"
#include "movie/MovieRes.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

using engine_test::EngineFixture;

namespace {

// 320x240 H.264 with B-frames and GOP 25 plus AAC, 2 s.
const std::string& ClipMp4() {
  static const std::string p = velmo_test::MakeMedia(
      "export_clip_2s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-bf", "2", "-g",
                             "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
  return p;
}

// 320x240 with smooth colours, BT.709 limited range (converted with that
// matrix and tagged so), 1 s: a clip the direct path takes when alone.
const std::string& SmoothClip709(bool tagged) {
  static const std::string tags[2] = {
      velmo_test::MakeMedia("export_smooth_601.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-vf", "gblur=sigma=6",
                             "-c:v", "libx264", "-qp", "10", "-pix_fmt", "yuv420p"}),
      velmo_test::MakeMedia(
          "export_smooth_709.mp4",
          {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-vf",
           "gblur=sigma=6,scale=out_color_matrix=bt709:out_range=tv", "-c:v", "libx264", "-qp", "10", "-pix_fmt",
           "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"})};
  return tags[tagged ? 1 : 0];
}

// PSNR of luma and both chroma planes of `a` against `b` (ffmpeg's psnr
// filter over all frames); -1 each when it cannot be read.
std::vector<double> Psnr(const std::string& a, const std::string& b) {
  std::string out;
  velmo_test::RunProgram(
      {"ffmpeg", "-v", "info", "-nostats", "-i", a, "-i", b, "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"}, &out,
      true);
  std::vector<double> v = {-1, -1, -1};
  const char* keys[3] = {" y:", " u:", " v:"};
  size_t at = out.find("PSNR");
  if (at == std::string::npos) return v;
  for (int i = 0; i < 3; i++) {
    size_t k = out.find(keys[i], at);
    if (k == std::string::npos) continue;
    std::string num = out.substr(k + 3, out.find(' ', k + 3) - (k + 3));
    v[i] = num == "inf" ? 99.0 : std::atof(num.c_str());
  }
  return v;
}

struct Event {
  int32_t code;
  int32_t value;
  int64_t param;
};

struct Events {
  std::mutex mu;
  std::vector<Event> list;
  std::vector<Event> Snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return list;
  }
};

int32_t OnNotify(void* user, qorEventItem* e, int32_t) {
  auto* ev = static_cast<Events*>(user);
  std::lock_guard<std::mutex> lock(ev->mu);
  if (e->code == CEngnMaker::kNotifyProgress || e->code == CEngnMaker::kNotifyDone)
    ev->list.push_back({e->code, e->value, e->param});
  return 0;
}

// One stream of ffprobe's answer: key -> value.
typedef std::map<std::string, std::string> Stream;

std::vector<Stream> ProbeStreams(const std::string& path) {
  std::string out;
  velmo_test::RunProgram(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
       "stream=codec_name,codec_type,nb_read_frames,r_frame_rate,duration", "-of", "default=noprint_wrappers=0", path},
      &out);
  std::vector<Stream> streams;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "[STREAM]") {
      streams.emplace_back();
    } else if (!streams.empty() && line.find('=') != std::string::npos) {
      size_t eq = line.find('=');
      streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return streams;
}

const Stream* Find(const std::vector<Stream>& s, const char* type) {
  for (const Stream& x : s)
    if (x.count("codec_type") && x.at("codec_type") == type) return &x;
  return nullptr;
}

double Num(const Stream* s, const char* key) {
  if (!s || !s->count(key)) return -1;
  return std::atof(s->at(key).c_str());
}

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class ExportTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    ASSERT_EQ(0, api.SetCallbacks(eng, &events, OnNotify, nullptr));
    api.SetInfo(eng, 12, 320, 240, nullptr);
    api.SetInfo(eng, 3, 25, 1000000, nullptr);
  }
  void AddClip() {
    void* track = api.GetTrack(eng, 1);
    ASSERT_NE(nullptr, track);
    ASSERT_NE(nullptr, api.AddItem(eng, track, ClipMp4().c_str(), 1, 0));
  }
  // Steps the export until its end is notified; returns the end's value, or
  // -100 when it never came.
  int32_t RunToEnd() {
    for (int i = 0; i < 200000; i++) {
      for (const Event& e : events.Snapshot())
        if (e.code == CEngnMaker::kNotifyDone) return e.value;
      int32_t r = api.SetInfo(eng, 257, 0, 0, nullptr);
      if (r != 0 && r != qor::kEnd) return -100;
    }
    return -100;
  }
  int DoneCount() {
    int n = 0;
    for (const Event& e : events.Snapshot()) n += e.code == CEngnMaker::kNotifyDone;
    return n;
  }

  Events events;
  velmo_test::TempDir dir;
};

TEST_F(ExportTest, FormatsTable) {
  AddClip();
  struct Case {
    int32_t format;
    int64_t rangeEnd;
    const char* name;
    const char* video;  // codec or null
    const char* audio;  // codec or null
    int frames;
    double seconds;
    double tolerance;
  };
  const Case cases[] = {
      {0, 0, "h264.mp4", "h264", "aac", 50, 2.0, 0.04},    {1, 0, "hevc.mp4", "hevc", "aac", 50, 2.0, 0.04},
      {10, 0, "anim.gif", "gif", nullptr, 50, 2.0, 0.04},  {101, 0, "sound.mp3", nullptr, "mp3", 0, 2.0, 0.05},
      {0, 1000, "half.mp4", "h264", "aac", 25, 1.0, 0.04},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(events.mu);
      events.list.clear();
    }
    api.SetInfo(eng, 14, c.format, 0, nullptr);
    api.SetInfo(eng, 259, 0, c.rangeEnd, nullptr);
    std::string out = dir.file(c.name);
    ASSERT_EQ(0, api.StartExport(eng, out.c_str()));
    EXPECT_EQ(CBaseInst::kStateExport, Engine()->GetContext()->engineState.load());
    EXPECT_EQ(100, RunToEnd());
    EXPECT_EQ(1, DoneCount());
    // Progress rises before the end.
    int last = -1;
    for (const Event& e : events.Snapshot()) {
      if (e.code != CEngnMaker::kNotifyProgress) continue;
      EXPECT_GE(e.value, last);
      last = e.value;
    }
    // A sound-only export of 2 s is written within the first step.
    if (c.video) {
      EXPECT_GE(last, 0);
    }
    EXPECT_EQ(0, api.Stop(eng));
    EXPECT_EQ(CBaseInst::kStateEditing, Engine()->GetContext()->engineState.load());

    std::vector<Stream> s = ProbeStreams(out);
    const Stream* v = Find(s, "video");
    const Stream* a = Find(s, "audio");
    if (c.video) {
      ASSERT_NE(nullptr, v);
      EXPECT_EQ(c.video, v->at("codec_name"));
      EXPECT_EQ(c.frames, (int)Num(v, "nb_read_frames"));
      if (c.format != 10) {
        EXPECT_EQ("25/1", v->at("r_frame_rate"));
        EXPECT_NEAR(c.seconds, Num(v, "duration"), c.tolerance);
      }
    } else {
      EXPECT_EQ(nullptr, v);
    }
    if (c.audio) {
      ASSERT_NE(nullptr, a);
      EXPECT_EQ(c.audio, a->at("codec_name"));
      double ad = Num(a, "duration");
      if (c.video) {
        EXPECT_NEAR(Num(v, "duration"), ad, 0.05);
      } else {
        std::string fmt;
        velmo_test::RunProgram(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", out}, &fmt);
        EXPECT_NEAR(c.seconds, std::atof(fmt.c_str()), c.tolerance);
      }
    } else {
      EXPECT_EQ(nullptr, a);
    }
    if (c.format == 0) {
      std::string bytes = FileBytes(out);
      size_t moov = bytes.find("moov"), mdat = bytes.find("mdat");
      ASSERT_NE(std::string::npos, moov);
      ASSERT_NE(std::string::npos, mdat);
      EXPECT_LT(moov, mdat);
    }
  }
}

TEST_F(ExportTest, RefusedExportsStayEditing) {
  // An empty movie has nothing to export.
  api.SetInfo(eng, 14, 0, 0, nullptr);
  EXPECT_EQ(qor::kErrState, api.StartExport(eng, dir.file("empty.mp4").c_str()));
  EXPECT_EQ(CBaseInst::kStateEditing, Engine()->GetContext()->engineState.load());
  ASSERT_EQ(1, DoneCount());
  EXPECT_EQ(-1, events.Snapshot().back().value);
  // The next step writes nothing and claims nothing.
  EXPECT_EQ(qor::kErrState, api.SetInfo(eng, 257, 0, 0, nullptr));
  EXPECT_EQ(1, DoneCount());

  AddClip();
  api.SetInfo(eng, 14, 5, 0, nullptr);
  EXPECT_EQ(qor::kErrArg, api.StartExport(eng, dir.file("five.mp4").c_str()));
  EXPECT_EQ(CBaseInst::kStateEditing, Engine()->GetContext()->engineState.load());
  EXPECT_EQ(2, DoneCount());
  EXPECT_EQ(-1, events.Snapshot().back().value);
}

TEST_F(ExportTest, UnwritableTargetsEndWithFailure) {
  AddClip();
  api.SetInfo(eng, 14, 0, 0, nullptr);
  std::string ro = dir.file("ro/");
  ASSERT_EQ(0, mkdir(ro.c_str(), 0555));
  const bool root = geteuid() == 0;
  std::vector<std::string> targets = {"/dev/full"};
  if (!root) targets.push_back(ro + "out.mp4");
  for (const std::string& t : targets) {
    SCOPED_TRACE(t);
    {
      std::lock_guard<std::mutex> lock(events.mu);
      events.list.clear();
    }
    int32_t r = api.StartExport(eng, t.c_str());
    if (r == 0) {
      EXPECT_EQ(-1, RunToEnd());
    }
    EXPECT_EQ(1, DoneCount());
    for (const Event& e : events.Snapshot())
      if (e.code == CEngnMaker::kNotifyDone) {
        EXPECT_EQ(-1, e.value);
      }
    api.Stop(eng);
    EXPECT_EQ(CBaseInst::kStateEditing, Engine()->GetContext()->engineState.load());
  }
}

// A frame that can never be composed ends the export as failed instead of
// stepping that frame for ever. This test program links no transition
// renderer, so a transition between two clips cannot be drawn.
TEST_F(ExportTest, AFrameThatCannotBeComposedEndsTheExportAsFailed) {
  void* track = api.GetTrack(eng, 1);
  ASSERT_NE(nullptr, track);
  ASSERT_NE(nullptr, api.AddItem(eng, track, ClipMp4().c_str(), 1, 0));
  ASSERT_NE(nullptr, api.AddItem(eng, track, ClipMp4().c_str(), 1, 2000));
  const std::string package = dir.file("wipe");
  ASSERT_EQ(0, mkdir(package.c_str(), 0755));
  ASSERT_TRUE(velmo_test::WriteFileText(package + "/config.json", "{\"type\":\"wipe\",\"duration\":600}"));
  ASSERT_NE(nullptr, api.AddItem(eng, track, package.c_str(), 7, 1700));
  api.SetInfo(eng, 14, 0, 0, nullptr);
  ASSERT_EQ(0, api.StartExport(eng, dir.file("stuck.mp4").c_str()));
  EXPECT_EQ(-1, RunToEnd());
  EXPECT_EQ(1, DoneCount());
  ASSERT_EQ(0, api.Stop(eng));
  EXPECT_EQ(CBaseInst::kStateEditing, Engine()->GetContext()->engineState.load());
}

TEST_F(ExportTest, HardwareWantedFallsBackToSoftware) {
  velmo_test::TempDir sys;
  ASSERT_EQ(0, mkdir(sys.file("card0").c_str(), 0755));
  ASSERT_EQ(0, mkdir(sys.file("card0/device").c_str(), 0755));
  ASSERT_TRUE(velmo_test::WriteFileText(sys.file("card0/device/vendor"), "0x10de\n"));
  CEngnEditor::SetDrmFolder(sys.path().c_str());
  Engine()->DetectGpu();
  CEngnEditor::SetDrmFolder(nullptr);
  ASSERT_EQ(1, Engine()->GetContext()->gpuVendor);
  AddClip();
  api.SetInfo(eng, 14, 0, 0, nullptr);
  api.SetInfo(eng, 17, 1, 0, nullptr);
  api.SetInfo(eng, 23, 1, 0, nullptr);
  std::string out = dir.file("hw.mp4");
  ASSERT_EQ(0, api.StartExport(eng, out.c_str()));
  ASSERT_NE(nullptr, Engine()->GetMaker()->GetVideoEncoder());
  EXPECT_STREQ("CFFMpegVideoEncSoft", Engine()->GetMaker()->GetVideoEncoder()->GetName());
  EXPECT_EQ(100, RunToEnd());
  api.Stop(eng);
  std::vector<Stream> streams = ProbeStreams(out);
  const Stream* v = Find(streams, "video");
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(50, (int)Num(v, "nb_read_frames"));
}

// A frame that is one opaque clip drawn 1:1 goes to the encoder as decoded,
// without composition; anything more on the frame, or colours the export
// must convert, keeps the composed path. Both paths give the same pictures
// within rounding: the two files' PSNR to each other and to the source is
// as high as the encoder's own loss allows, and the direct path loses
// nothing the composed path keeps. Each case exports from an engine of its
// own (a second export of one engine shows its first export's last picture
// throughout, on either path's timeline).
TEST_F(ExportTest, DirectPathMatchesComposedPath) {
  struct Case {
    const char* name;
    bool tagged;      // BT.709 source
    int32_t alpha;    // the clip's opacity
    bool secondClip;  // a clip on a second track at the same time
    bool allowed;     // the direct path allowed
    bool direct;      // every frame takes it
  };
  const Case cases[] = {
      {"direct.mp4", true, 100, false, true, true},     {"composed.mp4", true, 100, false, false, false},
      {"untagged.mp4", false, 100, false, true, false}, {"translucent.mp4", true, 60, false, true, false},
      {"two_tracks.mp4", true, 100, true, true, false},
  };
  std::map<std::string, std::string> outputs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qorEngineApi own;
    ASSERT_EQ(0, qorCreateEngine(&own, nullptr));
    std::swap(api, own);
    eng = api.handle;
    ASSERT_EQ(0, api.SetCallbacks(eng, &events, OnNotify, nullptr));
    api.SetInfo(eng, 12, 320, 240, nullptr);
    api.SetInfo(eng, 3, 25, 1000000, nullptr);
    api.SetInfo(eng, 14, 0, 0, nullptr);
    // A refused export of the empty movie makes the export engine, which
    // then takes the case's choice before the first frame.
    EXPECT_NE(0, api.StartExport(eng, dir.file("refused.mp4").c_str()));
    ASSERT_NE(nullptr, Engine()->GetMaker());
    Engine()->GetMaker()->SetDirectAllowed(c.allowed);
    void* item = api.AddItem(eng, api.GetTrack(eng, 1), SmoothClip709(c.tagged).c_str(), 1, 0);
    ASSERT_NE(nullptr, item);
    if (c.alpha != 100) {
      ASSERT_EQ(0, api.SetParam(item, QOR_PARAM_ALPHA, c.alpha, 0, nullptr));
    }
    if (c.secondClip) {
      ASSERT_NE(nullptr, api.AddItem(eng, api.GetTrack(eng, 2), SmoothClip709(true).c_str(), 1, 0));
    }
    {
      std::lock_guard<std::mutex> lock(events.mu);
      events.list.clear();
    }
    const std::string out = dir.file(c.name);
    ASSERT_EQ(0, api.StartExport(eng, out.c_str()));
    EXPECT_EQ(100, RunToEnd());
    const int64_t direct = Engine()->GetMaker()->GetDirectFrames();
    EXPECT_EQ(0, api.Stop(eng));
    std::swap(api, own);
    eng = api.handle;
    qorDestroyEngine(&own);
    EXPECT_EQ(c.direct ? 25 : 0, direct);
    std::vector<Stream> s = ProbeStreams(out);
    const Stream* v = Find(s, "video");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ("h264", v->at("codec_name"));
    EXPECT_EQ(25, (int)Num(v, "nb_read_frames"));
    outputs[c.name] = out;
  }
  const std::vector<double> between = Psnr(outputs["direct.mp4"], outputs["composed.mp4"]);
  const std::vector<double> directToSource = Psnr(outputs["direct.mp4"], SmoothClip709(true));
  const std::vector<double> composedToSource = Psnr(outputs["composed.mp4"], SmoothClip709(true));
  for (int plane = 0; plane < 3; plane++) {
    SCOPED_TRACE(plane);
    EXPECT_GE(between[plane], 40.0);
    EXPECT_GE(directToSource[plane], 40.0);
    // Rounding apart, the direct path loses nothing the composed path keeps.
    EXPECT_GE(directToSource[plane], composedToSource[plane] - 0.5);
  }
  std::printf("PSNR direct/composed y %.2f u %.2f v %.2f; to source: direct %.2f %.2f %.2f, composed %.2f %.2f %.2f\n",
              between[0], between[1], between[2], directToSource[0], directToSource[1], directToSource[2],
              composedToSource[0], composedToSource[1], composedToSource[2]);
}

// PSNR (dB, colour channels averaged, compared as RGB since the movie tags
// BT.709 and the ffmpeg-made clip none) of `a` at `atA` s and `b` at `atB`
// s, as ffmpeg measures it; 0 when ffmpeg gave none.
double FramePsnr(const std::string& a, double atA, const std::string& b, double atB) {
  std::string out;
  velmo_test::RunProgram(
      {"ffmpeg", "-nostdin", "-hide_banner", "-ss", std::to_string(atA), "-i", a, "-ss", std::to_string(atB), "-i", b,
       "-lavfi", "[0:v]format=gbrp[a];[1:v]format=gbrp[b];[a][b]psnr", "-frames:v", "1", "-f", "null", "-"},
      &out, true);
  const size_t at = out.rfind("average:");
  if (at == std::string::npos) return 0;
  if (out.compare(at + 8, 3, "inf") == 0) return 100;
  return std::atof(out.c_str() + at + 8);
}

// A draft saved with its play head at 3 s, opened in a fresh engine that
// never had its play head placed, exports 0 to 2 s with the clip's own
// frames at each time, not the frame at the saved play head throughout.
// A 4 s clip whose every frame differs from its neighbours.
std::string MovingClip() {
  return velmo_test::MakeMedia("export_moving_4s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4",
                                                        "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"});
}

TEST_F(ExportTest, AnOpenedDraftExportsItsRangeWithoutAPlacedPlayHead) {
  const std::string clip = MovingClip();
  void* track = api.GetTrack(eng, 1);
  ASSERT_NE(nullptr, track);
  ASSERT_NE(nullptr, api.AddItem(eng, track, clip.c_str(), 1, 0));
  api.Seek(eng, 3000);
  ASSERT_EQ(3000, api.GetPosition(eng));
  const std::string draft = dir.file("draft.qor");
  ASSERT_EQ(0, api.SaveProject(eng, draft.c_str(), 0));
  qorDestroyEngine(&api);
  api.handle = nullptr;

  qorEngineApi other;
  ASSERT_EQ(0, qorCreateEngine(&other, nullptr));
  Events opened;
  other.SetCallbacks(other.handle, &opened, OnNotify, nullptr);
  ASSERT_EQ(0, other.OpenProject(other.handle, draft.c_str(), 0));
  // The host releases the reader and ends the load, as the interface does.
  ASSERT_EQ(0, other.SetInfo(other.handle, 0x50001, 0, 0, nullptr));
  ASSERT_EQ(0, other.SetInfo(other.handle, 41, 0, 0, nullptr));
  EXPECT_EQ(3000, other.GetPosition(other.handle));
  other.SetInfo(other.handle, 14, 0, 0, nullptr);
  other.SetInfo(other.handle, 258, 0, 0, nullptr);
  other.SetInfo(other.handle, 259, 0, 2000, nullptr);
  const std::string out = dir.file("opened.mp4");
  ASSERT_EQ(0, other.StartExport(other.handle, out.c_str()));
  int32_t end = -100;
  for (int i = 0; i < 200000 && end == -100; i++) {
    for (const Event& e : opened.Snapshot())
      if (e.code == CEngnMaker::kNotifyDone) end = e.value;
    const int32_t r = other.SetInfo(other.handle, 257, 0, 0, nullptr);
    if (r != 0 && r != qor::kEnd) break;
  }
  other.Stop(other.handle);
  qorDestroyEngine(&other);
  ASSERT_EQ(100, end);

  // Each exported frame is the clip's frame at its time (about 28 to 31 dB
  // through the second encoding of this small picture; the neighbouring
  // frame gives under 20), and the two differ from each other.
  for (double t : {0.5, 1.5}) {
    SCOPED_TRACE(t);
    EXPECT_GE(FramePsnr(out, t, clip, t), 25.0);
  }
  EXPECT_LT(FramePsnr(out, 0.5, out, 1.5), 20.0);
}

// One engine exports the same range twice: the second movie holds the
// clip's frames as the first does, not the picture the first export ended on.
TEST_F(ExportTest, ASecondExportOfOneEngineHoldsTheClipsOwnFrames) {
  const std::string clip = MovingClip();
  void* track = api.GetTrack(eng, 1);
  ASSERT_NE(nullptr, track);
  ASSERT_NE(nullptr, api.AddItem(eng, track, clip.c_str(), 1, 0));
  api.SetInfo(eng, 14, 0, 0, nullptr);
  api.SetInfo(eng, 259, 0, 2000, nullptr);
  for (const char* name : {"first.mp4", "second.mp4"}) {
    SCOPED_TRACE(name);
    {
      std::lock_guard<std::mutex> lock(events.mu);
      events.list.clear();
    }
    const std::string out = dir.file(name);
    ASSERT_EQ(0, api.StartExport(eng, out.c_str()));
    ASSERT_EQ(100, RunToEnd());
    ASSERT_EQ(0, api.Stop(eng));
    for (double t : {0.5, 1.5}) {
      SCOPED_TRACE(t);
      EXPECT_GE(FramePsnr(out, t, clip, t), 25.0);
    }
  }
}

// The export dialog's monitor picture of a direct export: it is made from
// the decoded picture at the size the dialog shows (half of 320 x 240 under a
// 160 x 120 limit) and shows the clip at the notified time, as ffmpeg scales
// that frame of the source. Nothing is composed for it: no clip picture is
// converted to a texture of the timeline's pool at the output size.
struct Shown {
  std::mutex mu;
  int width = 0, height = 0;
  int64_t time = -1;
  std::vector<uint8_t> rgba;
};

int32_t OnShown(void* user, qorEventItem* e, int32_t) {
  auto* shown = static_cast<Shown*>(user);
  if (e->code != CEngnMaker::kNotifyProgress || !e->data) return 0;
  const auto* frame = static_cast<const qorRenderFrame*>(e->data);
  std::lock_guard<std::mutex> lock(shown->mu);
  if (frame->inTexture == 0 || shown->time >= 0) return 0;
  // Notified on the thread that steps the export, with its context current.
  GLint w = 0, h = 0;
  glBindTexture(GL_TEXTURE_2D, frame->inTexture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  shown->rgba.assign((size_t)std::max(w, 0) * std::max(h, 0) * 4, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (!shown->rgba.empty()) glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, shown->rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  shown->width = w;
  shown->height = h;
  shown->time = e->param;
  return 0;
}

TEST_F(ExportTest, TheDialogPictureOfADirectExportIsItsDecodedPictureAtTheShownSize) {
  Shown shown;
  ASSERT_EQ(0, api.SetCallbacks(eng, &shown, OnShown, nullptr));
  api.SetInfo(eng, 14, 0, 0, nullptr);
  EXPECT_NE(0, api.StartExport(eng, dir.file("refused.mp4").c_str()));
  ASSERT_NE(nullptr, Engine()->GetMaker());
  CEngnMaker* maker = Engine()->GetMaker();
  maker->SetShownLimit(160, 120);
  int32_t sw = 0, sh = 0;
  maker->ShownSize(1920, 1080, &sw, &sh);
  EXPECT_EQ(sw, 160);
  EXPECT_EQ(sh, 90);
  maker->ShownSize(1918, 1078, &sw, &sh);
  EXPECT_EQ(sw, 158) << "even sides";
  EXPECT_EQ(sh, 88);
  ASSERT_NE(nullptr, api.AddItem(eng, api.GetTrack(eng, 1), SmoothClip709(true).c_str(), 1, 0));
  ASSERT_EQ(0, api.StartExport(eng, dir.file("shown.mp4").c_str()));
  for (int i = 0; i < 200000 && maker->IsRunning(); i++) {
    int32_t r = api.SetInfo(eng, 257, 0, 0, nullptr);
    if (r != 0 && r != qor::kEnd) break;
  }
  EXPECT_EQ(25, maker->GetDirectFrames());
  CMovieMng* mng = Engine()->GetContext()->movieMng;
  ASSERT_NE(nullptr, mng);
  EXPECT_EQ(nullptr, mng->GetRenderer()) << "nothing was composed";
  EXPECT_EQ(0, mng->GetTexturePool()->InUseCount() + mng->GetTexturePool()->IdleCount())
      << "no clip picture was converted to a texture";
  EXPECT_EQ(0, api.Stop(eng));
  std::lock_guard<std::mutex> lock(shown.mu);
  ASSERT_GE(shown.time, 0) << "a picture was shown";
  ASSERT_EQ(shown.width, 160);
  ASSERT_EQ(shown.height, 120);
  // The source's frame at that time, scaled to the shown size.
  const std::string raw = dir.file("shown.rgba");
  ASSERT_EQ(0, velmo_test::RunProgram({"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(shown.time / 1000.0), "-i",
                                       SmoothClip709(true), "-frames:v", "1", "-vf",
                                       "scale=160:120:in_color_matrix=bt709:in_range=tv,format=rgba", "-f", "rawvideo",
                                       raw}));
  const std::string want = FileBytes(raw);
  ASSERT_EQ(want.size(), shown.rgba.size());
  // Mean difference of the colour channels, the rows taken in either order
  // (GL keeps row 0 at the bottom).
  double best = 1e9;
  for (bool flip : {false, true}) {
    double sum = 0;
    for (int y = 0; y < 120; y++)
      for (int x = 0; x < 160; x++)
        for (int c = 0; c < 3; c++) {
          const size_t a = ((size_t)(flip ? 119 - y : y) * 160 + x) * 4 + c, b = ((size_t)y * 160 + x) * 4 + c;
          sum += std::abs((int)shown.rgba[a] - (int)(uint8_t)want[b]);
        }
    best = std::min(best, sum / (160.0 * 120 * 3));
  }
  EXPECT_LT(best, 6.0) << "the shown picture is the clip's frame";
}

}  // namespace
