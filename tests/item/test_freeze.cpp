// Freeze frames: a clip's picture at a time becomes a JPEG in the draft
// folder and a still item on the track carrying the clip's look at that time.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "item/ItemMask.h"
#include "item/ItemMaskSource.h"
#include "item/ItemTrackServices.h"
#include "item/ItemVideo.h"
#include "item/ItemVideoMatting.h"
#include "media/FFMpegVideoDec.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

// The track's services for a clip: pictures decoded from a still of the
// clip's first frame, and the items put on the track.
class FreezeServices : public CItemTrackServices {
 public:
  std::string framePng;
  std::vector<CItemBase*> inserted;
  std::vector<int64_t> insertTimes;
  ~FreezeServices() {
    for (CItemBase* i : inserted) delete i;
  }
  int32_t ArrangeItems() override { return 0; }
  int32_t SortItems() override { return 0; }
  void InvalidateFrames(CItemBase*, int32_t, int32_t) override {}
  void CountDrawnItem() override {}
  void UpdateDuration() override {}
  AVFrame* DecodeFrameAt(CItemBase*, int64_t) override {
    if (framePng.empty()) return nullptr;
    CFFMpegVideoDec dec(nullptr);
    return dec.DecodeImageFile(framePng.c_str(), 61, AV_PIX_FMT_YUV420P, 0, 0);
  }
  int32_t InsertItem(CItemBase* item, int64_t time) override {
    inserted.push_back(item);
    insertTimes.push_back(time);
    return 0;
  }
};

std::vector<std::string> Files(const std::string& dir, const std::string& ext) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0) out.push_back(dir + n);
    }
    closedir(d);
  }
  return out;
}

class Freeze : public ::testing::Test {
 protected:
  void SetUp() override {
    CBaseInst::SetEngineState(&inst, CBaseInst::kStateEditing);
    std::snprintf(inst.materialFolder, sizeof(inst.materialFolder), "%s", dir.path().c_str());
    std::snprintf(inst.draftFolder, sizeof(inst.draftFolder), "%s", dir.file("draft/").c_str());
    DirCreatePath(dir.file("local/thumb").c_str());
    DirCreatePath(dir.file("draft").c_str());
    // Rotation metadata survives a stream copy, not an encode.
    const std::string plain = velmo_test::MakeMedia(
        "freeze_plain.mp4",
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    clip = velmo_test::MakeMedia("freeze_rot90.mp4", {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    // The stored (unturned) first picture, as the decode pool hands it out.
    svc.framePng =
        velmo_test::MakeMedia("freeze_rot90_frame.png", {"-noautorotate", "-i", clip, "-frames:v", "1", "-c:v", "png"});
  }

  velmo_test::TempDir dir;
  CBaseInst inst;
  std::string clip;
  FreezeServices svc;
};

TEST_F(Freeze, RotatedClipBecomesAnUprightStill) {
  CItemVideo v(nullptr, &inst);
  ASSERT_EQ(v.Open(clip.c_str(), 0), qor::kOk);
  // The display matrix gives a quarter turn (90 or 270 by its direction).
  ASSERT_TRUE(v.videoRotate == 90 || v.videoRotate == 270) << v.videoRotate;
  v.trackServices = &svc;
  v.MoviePos = 0;
  v.MediaEnd = 8000;
  // Keyed position, a mask and a cut-out colour.
  float a[2] = {0, 0}, b[2] = {0.5f, -0.5f};
  v.SetPointKey(1, 0, a, &v.keyfrmMoviePosition);
  v.SetPointKey(1, 10000, b, &v.keyfrmMoviePosition);
  ASSERT_EQ(v.SetParam(QOR_PARAM_MASK_TYPE, 4, 0, nullptr), qor::kOk);
  ASSERT_EQ(v.SetParam(QOR_PARAM_MASK_BLUR, 30, 0, nullptr), qor::kOk);
  v.SetParam(QOR_PARAM_KEY_COLOR, 0x00FF00, 0, nullptr);
  v.SetParam(QOR_PARAM_KEY_TOLERANCE, 37, 0, nullptr);
  v.SetParam(QOR_PARAM_KEY_STRENGTH, 8, 0, nullptr);

  CItemBase* out = nullptr;
  ASSERT_EQ(v.SetParam(QOR_PARAM_FREEZE_FRAME, 2000, 5000, &out), qor::kOk);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(svc.inserted.size(), 1u);
  EXPECT_EQ(svc.inserted[0], out);
  EXPECT_EQ(svc.insertTimes[0], 5000);
  EXPECT_EQ(out->MoviePos, 5000);
  EXPECT_EQ(out->MediaPos, 0);
  EXPECT_EQ(out->MediaEnd, 2000);
  EXPECT_TRUE(out->isPicture);
  // The key-framed position at 5000, without keys.
  EXPECT_NEAR(out->vertexPosX, 0.25f, 1e-4);
  EXPECT_NEAR(out->vertexPosY, -0.25f, 1e-4);
  EXPECT_TRUE(out->keyfrmMoviePosition.empty());
  // Mask and cut-out settings came along.
  auto* m = dynamic_cast<CItemMask*>(out->maskItem);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetMaskKind(), 4);
  EXPECT_EQ(m->feather, 30);
  EXPECT_NE(m->GetSource(), nullptr);
  int32_t key = 0, tol = 0, edge = 0;
  out->GetParam(QOR_PARAM_KEY_COLOR, &key, nullptr, nullptr);
  out->GetParam(QOR_PARAM_KEY_TOLERANCE, &tol, nullptr, nullptr);
  out->GetParam(QOR_PARAM_KEY_STRENGTH, &edge, nullptr, nullptr);
  EXPECT_EQ(key, 0x00FF00);
  EXPECT_EQ(tol, 37);
  EXPECT_EQ(edge, 8);

  // The JPEG is upright: the rotated clip's 160x120 pictures give 120x160.
  auto jpgs = Files(dir.file("draft/"), ".jpg");
  ASSERT_EQ(jpgs.size(), 1u);
  std::string probe;
  ASSERT_EQ(velmo_test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=width,height,codec_name", "-of", "csv=p=0", jpgs[0]},
                                   &probe),
            0);
  EXPECT_EQ(probe.substr(0, probe.find_last_not_of("\r\n") + 1), "mjpeg,120,160");

  // The still's picture makes one thumbnail file, however often it is asked.
  auto* still = static_cast<CItemVideo*>(out);
  still->DecodePicture();
  still->DecodePicture();
  EXPECT_EQ(Files(dir.file("local/thumb/"), ".tmb").size(), 1u);
}

TEST_F(Freeze, NoPictureWritesNothing) {
  CItemVideo v(nullptr, &inst);
  ASSERT_EQ(v.Open(clip.c_str(), 0), qor::kOk);
  svc.framePng.clear();
  v.trackServices = &svc;
  CItemBase* out = reinterpret_cast<CItemBase*>(&v);
  EXPECT_EQ(v.FreezeFrame(1000, 2000, &out), qor::kErrState);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(Files(dir.file("draft/"), ".jpg").empty());
  EXPECT_TRUE(svc.inserted.empty());
  // Without a track there is no picture either.
  v.trackServices = nullptr;
  EXPECT_EQ(v.FreezeFrame(1000, 2000, &out), qor::kErrState);
}

TEST_F(Freeze, CopyGivesTheMaskItsSource) {
  CItemVideo v(nullptr, &inst);
  ASSERT_EQ(v.Open(clip.c_str(), 0), qor::kOk);
  std::vector<qorPoint> pts = {{0.1f, 0.1f, 0}, {0.9f, 0.2f, 0}, {0.5f, 0.9f, 0}};
  auto* m = new CItemMask(nullptr, &v, &inst, 110);
  v.maskItem = m;
  ASSERT_EQ(m->SetMaskKind(110, true, &pts, 0), qor::kOk);
  m->SetParam(QOR_PARAM_MASK_REVERSE, 1, 0, nullptr);
  CItemVideo copy(nullptr, &inst);
  EXPECT_EQ(copy.CopyFrom(&v), qor::kOk);
  auto* cm = dynamic_cast<CItemMask*>(copy.maskItem);
  ASSERT_NE(cm, nullptr);
  ASSERT_NE(cm->GetSource(), nullptr);
  EXPECT_NE(cm->GetSource()->GetBitmap(), nullptr);
  EXPECT_EQ(cm->reverse, 1);
  std::vector<qorPoint> back;
  cm->GetParam(QOR_PARAM_MASK_POINTS, nullptr, nullptr, &back);
  EXPECT_EQ(back.size(), 3u);
}

}  // namespace
