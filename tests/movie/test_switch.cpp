// Transition items on a real timeline: made by the factory, placed by the
// track between two clips decoded from files made by ffmpeg, and drawn
// through the real transition module (this program links the render
// libraries whole, as the editor does) with packages written by the test.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemSwitch.h"
#include "item/ItemVideo.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

constexpr int kW = 160;
constexpr int kH = 120;

// A 2 s clip of one colour.
std::string ColourClip(const std::string& colour) {
  return velmo_test::MakeMedia("switch_" + colour + ".mp4",
                               {"-f", "lavfi", "-i", "color=c=" + colour + ":size=160x120:rate=25:duration=2", "-c:v",
                                "libx264", "-pix_fmt", "yuv420p"});
}

// Transition packages whose effect track copies the first input (the
// outgoing clip) or the second (the incoming clip).
const char kCopyFirst[] = "\"tracks\":[{\"eMS\":5000,\"layers\":{\"copy\":{}}}]";
const char kCopySecond[] = "\"tracks\":[{\"eMS\":5000,\"src\":\"_1\",\"layers\":{\"copy\":{}}}]";

enum Colour { kBlack, kRed, kBlue, kOther };

const char* ColourName(Colour c) {
  switch (c) {
    case kBlack:
      return "black";
    case kRed:
      return "red";
    case kBlue:
      return "blue";
    default:
      return "other";
  }
}

Colour Classify(const uint8_t* p) {
  if (p[0] > 200 && p[1] < 60 && p[2] < 60) return kRed;
  if (p[0] < 60 && p[1] < 60 && p[2] > 200) return kBlue;
  if (p[0] < 30 && p[1] < 30 && p[2] < 30) return kBlack;
  return kOther;
}

class SwitchTimeline : public ::testing::Test {
 protected:
  SwitchTimeline() {
    CMovieMng::RegisterWithContext();
    CBaseInst::InitManagers(&inst);
    mng = inst.movieMng;
  }
  void SetUp() override {
    ASSERT_TRUE(gl.ok());
    ASSERT_NE(nullptr, mng);
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    track = new CMovieTrack(&inst, 0);
    mng->AddTrack(track);
  }
  // A package folder holding `config`.
  std::string Package(const std::string& name, const std::string& config) {
    const std::string folder = dir.file(name);
    DirCreatePath((folder + "/").c_str());
    EXPECT_TRUE(velmo_test::WriteFileText(folder + "/config.json", config));
    return folder;
  }
  std::string SwitchPackage(bool overlap, bool second) {
    return Package(std::string(overlap ? "overlap" : "cut") + (second ? "_second" : "_first"),
                   std::string("{\"type\":\"switch_tracks\",\"title\":\"Copy\",\"isOverlap\":") +
                       (overlap ? "1" : "0") + "," + (second ? kCopySecond : kCopyFirst) + "}");
  }
  // Composes time `t` at `w` x `h` (waiting out the editing rate limit and
  // pictures not decoded yet); the colour at the centre of the picture and,
  // when asked, near its top right corner.
  int32_t ComposeAt(int64_t t, Colour* centre, Colour* corner = nullptr, int w = kW, int h = kH) {
    qorRenderFrame req;
    req.time = t;
    req.width = w;
    req.height = h;
    req.prepMode = 3;
    req.viewport[2] = w;
    req.viewport[3] = h;
    int32_t r;
    int tries = 0;
    do {
      TimeSleepUs(3000);
      r = mng->Compose(&req);
    } while (r == qor::kAgain && ++tries < 2000);
    glBindFramebuffer(GL_FRAMEBUFFER, req.targetFbo);
    uint8_t px[4] = {};
    if (centre) {
      glReadPixels(w / 2, h / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
      *centre = Classify(px);
    }
    if (corner) {
      glReadPixels(w - 2, h - 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
      *corner = Classify(px);
    }
    return r;
  }

  velmo_test::GLContext gl{64, 64};
  CBaseInst inst;
  CMovieMng* mng = nullptr;
  CMovieTrack* track = nullptr;
  velmo_test::TempDir dir;
};

}  // namespace

// Added between two 2 s clips, in each mode: the neighbours are linked,
// the transition keeps its 1000 ms, and the incoming clip follows it.
TEST_F(SwitchTimeline, FactoryAndPlacement) {
  struct Case {
    bool overlap;
    int64_t start, incoming;
  } cases[] = {{false, 1500, 2000}, {true, 1000, 1010}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overlap ? "overlap" : "cut");
    mng->Clear(false, false);
    track = new CMovieTrack(&inst, 0);
    mng->AddTrack(track);
    CItemBase* red = mng->AddItem(track, ColourClip("red").c_str(), QOR_ITEM_VIDEO, 0);
    CItemBase* blue = mng->AddItem(track, ColourClip("blue").c_str(), QOR_ITEM_VIDEO, 2000);
    ASSERT_NE(nullptr, red);
    ASSERT_NE(nullptr, blue);
    const std::string folder = SwitchPackage(c.overlap, false);
    CItemBase* item = mng->AddItem(track, folder.c_str(), QOR_ITEM_SWITCH, 1700);
    ASSERT_NE(nullptr, item);
    auto* sw = dynamic_cast<CItemSwitch*>(item);
    ASSERT_NE(nullptr, sw);
    EXPECT_STREQ("Copy", sw->itemName);
    EXPECT_EQ(c.overlap, sw->IsOverlap());
    EXPECT_EQ(red, sw->itemPrev);
    EXPECT_EQ(blue, sw->itemNext);
    EXPECT_EQ(sw, red->itemNext);
    EXPECT_EQ(sw, blue->itemPrev);
    EXPECT_EQ(1000, sw->GetDuration());
    EXPECT_EQ(c.start, sw->GetMoviePos());
    EXPECT_EQ(c.incoming, blue->GetMoviePos());
    EXPECT_EQ(sw, track->FindItemAt(c.start, true));
    // A second transition on the same cut is refused.
    EXPECT_EQ(nullptr, mng->AddItem(track, folder.c_str(), QOR_ITEM_SWITCH, 1700));
  }
}

// Which clip reaches the module: in cut mode only the outgoing clip in the
// first half (the module is handed it for both inputs) and only the
// incoming clip from the half on; in overlap mode both.
TEST_F(SwitchTimeline, DrawsTheNeighboursThroughTheModule) {
  struct Case {
    bool overlap;
    bool copySecond;
    int64_t elapsed;
    Colour expect;
  } cases[] = {
      {false, false, 499, kRed}, {false, true, 499, kRed}, {false, false, 500, kBlue}, {false, true, 500, kBlue},
      {true, false, 499, kRed},  {true, true, 499, kBlue}, {true, false, 20, kRed},    {true, true, 900, kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.overlap ? "overlap" : "cut") + (c.copySecond ? " second" : " first") + " at " +
                 std::to_string(c.elapsed));
    mng->Clear(false, false);
    track = new CMovieTrack(&inst, 0);
    mng->AddTrack(track);
    ASSERT_NE(nullptr, mng->AddItem(track, ColourClip("red").c_str(), QOR_ITEM_VIDEO, 0));
    ASSERT_NE(nullptr, mng->AddItem(track, ColourClip("blue").c_str(), QOR_ITEM_VIDEO, 2000));
    CItemBase* sw = mng->AddItem(track, SwitchPackage(c.overlap, c.copySecond).c_str(), QOR_ITEM_SWITCH, 1700);
    ASSERT_NE(nullptr, sw);
    Colour got = kOther;
    ASSERT_EQ(qor::kOk, ComposeAt(sw->GetMoviePos() + c.elapsed, &got));
    EXPECT_EQ(ColourName(c.expect), std::string(ColourName(got)));
  }
  // Away from the transition each clip draws itself.
  Colour got = kOther;
  ASSERT_EQ(qor::kOk, ComposeAt(300, &got));
  EXPECT_EQ(kRed, got);
  ASSERT_EQ(qor::kOk, ComposeAt(2600, &got));
  EXPECT_EQ(kBlue, got);
}

// An outgoing clip without media of its own and without video sub-items:
// the transition draws nothing and the frame still composes.
TEST_F(SwitchTimeline, EmptyContainerDrawsNothing) {
  CItemBase* container = mng->CreateItem(track, QOR_ITEM_VIDEO);
  ASSERT_NE(nullptr, container);
  container->MediaPos = 0;
  container->MediaEnd = 2000;
  ASSERT_EQ(qor::kOk, track->AddItem(container, 0));
  ASSERT_NE(nullptr, mng->AddItem(track, ColourClip("blue").c_str(), QOR_ITEM_VIDEO, 2000));
  CItemBase* sw = mng->AddItem(track, SwitchPackage(false, false).c_str(), QOR_ITEM_SWITCH, 1700);
  ASSERT_NE(nullptr, sw);
  ASSERT_EQ(1500, sw->GetMoviePos());
  Colour got = kOther;
  ASSERT_EQ(qor::kOk, ComposeAt(1700, &got));
  EXPECT_EQ(kBlack, got);
  // The incoming side still draws in the second half.
  ASSERT_EQ(qor::kOk, ComposeAt(2100, &got));
  EXPECT_EQ(kBlue, got);
}

// Without a package the track's module cannot draw: the frame composed so
// far stays as it was.
TEST_F(SwitchTimeline, MissingPackageLeavesTheFrame) {
  ASSERT_NE(nullptr, mng->AddItem(track, ColourClip("red").c_str(), QOR_ITEM_VIDEO, 0));
  ASSERT_NE(nullptr, mng->AddItem(track, ColourClip("blue").c_str(), QOR_ITEM_VIDEO, 2000));
  CItemBase* sw = mng->AddItem(track, dir.file("nowhere").c_str(), QOR_ITEM_SWITCH, 1700);
  ASSERT_NE(nullptr, sw);
  Colour got = kOther;
  ASSERT_EQ(qor::kOk, ComposeAt(1600, &got));
  EXPECT_EQ(kBlack, got);
}

// A replaced package is read at the next drawing: the track's module is made
// again from the new package, and the new mode places the clips again.
TEST_F(SwitchTimeline, ReplacedPackageAppliesAtTheNextFrame) {
  ASSERT_NE(nullptr, mng->AddItem(track, ColourClip("red").c_str(), QOR_ITEM_VIDEO, 0));
  CItemBase* blue = mng->AddItem(track, ColourClip("blue").c_str(), QOR_ITEM_VIDEO, 2000);
  ASSERT_NE(nullptr, blue);
  CItemBase* sw = mng->AddItem(track, SwitchPackage(true, false).c_str(), QOR_ITEM_SWITCH, 1700);
  ASSERT_NE(nullptr, sw);
  ASSERT_EQ(1000, sw->GetMoviePos());
  Colour got = kOther;
  ASSERT_EQ(qor::kOk, ComposeAt(1400, &got));
  EXPECT_EQ(kRed, got);

  const std::string second = SwitchPackage(true, true);
  ASSERT_EQ(qor::kOk, sw->SetParam(QOR_PARAM_MEDIA_REPLACE, 0, 0, (void*)second.c_str()));
  ASSERT_EQ(qor::kOk, ComposeAt(1400, &got));
  EXPECT_EQ(kBlue, got);
  EXPECT_EQ(second, sw->itemFileName);

  // A cut package puts the incoming clip back at the cut.
  const std::string cut = SwitchPackage(false, false);
  ASSERT_EQ(qor::kOk, sw->SetParam(QOR_PARAM_MEDIA_REPLACE, 0, 0, (void*)cut.c_str()));
  ASSERT_EQ(qor::kOk, ComposeAt(1400, &got));
  EXPECT_EQ(1500, sw->GetMoviePos());
  EXPECT_EQ(2000, blue->GetMoviePos());
  ASSERT_EQ(qor::kOk, ComposeAt(2100, &got));
  EXPECT_EQ(kBlue, got);
}

// The clips are drawn at the size of the picture asked for, which need not be
// the movie's: the whole target shows the transition.
TEST_F(SwitchTimeline, DrawnAtTheRequestedSize) {
  ASSERT_NE(nullptr, mng->AddItem(track, ColourClip("red").c_str(), QOR_ITEM_VIDEO, 0));
  ASSERT_NE(nullptr, mng->AddItem(track, ColourClip("blue").c_str(), QOR_ITEM_VIDEO, 2000));
  ASSERT_NE(nullptr, mng->AddItem(track, SwitchPackage(false, false).c_str(), QOR_ITEM_SWITCH, 1700));
  ASSERT_EQ(kW, inst.movieWidth);
  Colour centre = kOther, corner = kOther;
  ASSERT_EQ(qor::kOk, ComposeAt(1700, &centre, &corner, 2 * kW, 2 * kH));
  EXPECT_EQ(kRed, centre);
  EXPECT_EQ(kRed, corner);
  ASSERT_EQ(qor::kOk, ComposeAt(2100, &centre, &corner, 2 * kW, 2 * kH));
  EXPECT_EQ(kBlue, centre);
  EXPECT_EQ(kBlue, corner);
}
