// The video item view on the real engine: a clip of four one-second colour
// segments (a key frame at each) dropped on the board shows, once the media
// pool has its pictures, one thumbnail per 48 columns whose colours are
// those of ffmpeg's key frames scaled to the tile size; with the speed
// strip shown, dragging the clip's right edge with the pointer changes the
// engine item's constant speed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "board/ViewBoardTrack.h"
#include "board/ViewItemSpeedStrip.h"
#include "board/ViewItemStrip.h"
#include "board/ViewItemVideo.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "support/Fixtures.h"
#include "support/TestGL.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"
#include "view/ViewTreeUtil.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "BoardEngineFixture.h"

using namespace qor;

namespace {

const char* const kColours[4] = {"red", "lime", "blue", "yellow"};

std::string ColourClip() {
  std::string graph;
  for (int i = 0; i < 4; ++i)
    graph += std::string("color=c=") + kColours[i] + ":s=160x120:r=25:d=1[s" + std::to_string(i) + "];";
  graph += "[s0][s1][s2][s3]concat=n=4:v=1:a=0[v]";
  return velmo_test::MakeMedia("colour_segments.mp4",
                               {"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-g", "25", "-keyint_min",
                                "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
}

// ffmpeg's key frames cropped to 3:2 and scaled to 48 x 32, as RGBA.
std::vector<std::vector<uint8_t>> KeyFrames(const std::string& clip) {
  std::string out;
  std::vector<std::vector<uint8_t>> frames;
  if (velmo_test::RunProgram(
          {"ffmpeg", "-hide_banner", "-loglevel", "error", "-skip_frame", "nokey", "-i", clip, "-vsync", "0", "-vf",
           "crop=160:106,scale=48:32", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
          &out) != 0)
    return frames;
  const size_t size = 48 * 32 * 4;
  for (size_t at = 0; at + size <= out.size(); at += size)
    frames.emplace_back(out.begin() + at, out.begin() + at + size);
  return frames;
}

// Mean of each colour channel over a tile of a picture.
void Mean(const uint8_t* base, int stride, int x0, int y0, double m[3]) {
  m[0] = m[1] = m[2] = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x)
      for (int c = 0; c < 3; ++c) m[c] += base[(size_t)(y0 + y) * stride + (x0 + x) * 4 + c];
  for (int c = 0; c < 3; ++c) m[c] /= 48.0 * 32.0;
}

// The key frame whose colour is nearest to a tile's (the pool's and
// ffmpeg's colour conversions differ by a few tens of levels).
int Nearest(const double m[3], const std::vector<std::vector<uint8_t>>& keys, double* distance) {
  int best = -1;
  double bestD = 1e9;
  for (size_t k = 0; k < keys.size(); ++k) {
    double w[3];
    Mean(keys[k].data(), 48 * 4, 0, 0, w);
    double d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(m[c] - w[c]));
    if (d < bestD) {
      bestD = d;
      best = (int)k;
    }
  }
  *distance = bestD;
  return best;
}

class VideoEngineTest : public BoardEngineFixture {
 protected:
  int32_t RowY(int32_t index) {
    CViewBoardTrack* row = movie->FindTrackExact(index);
    return movie->GetScreenTop() + (row->GetRect().top + row->GetRect().bottom) / 2 - movie->GetScroll();
  }
  // One thumbnail per second of media: 48 columns for 1000 ms.
  void SetScale() {
    inst->zoom = 1000.0 / 48.0;
    inst->viewStart = 0;
    inst->viewEnd = (int64_t)(inst->zoom * inst->boardWidth);
    Bridge()->SetBoardView(inst->zoom, inst->viewStart, inst->viewEnd);
  }
  CViewItemVideo* DropClip(const std::string& clip) {
    // The media pool decodes once the canvas has a size, as the monitor
    // tells it in the program.
    Bridge()->SetInfo(9, 640, 0, nullptr);
    Bridge()->SetInfo(10, 360, 0, nullptr);
    const char* paths[] = {clip.c_str()};
    const int64_t at = ((int64_t)(board->XOfTime(0) + 4) << 32) | (uint32_t)RowY(1);
    if (root->AddMediaFiles(1, at, (void*)paths) != 0) return nullptr;
    Bridge()->RunPending();
    CViewBoardTrack* row = movie->FindTrackExact(1);
    if (!row || row->Items().empty()) return nullptr;
    return dynamic_cast<CViewItemVideo*>(row->Items()[0]);
  }
  void Draw() {
    board->SetDirty(true);
    board->Draw(false);
  }
};

TEST_F(VideoEngineTest, RowShowsTheKeyFramesAsThumbnails) {
  const std::string clip = ColourClip();
  const auto keys = KeyFrames(clip);
  ASSERT_EQ(4u, keys.size());
  CViewItemVideo* v = DropClip(clip);
  ASSERT_NE(nullptr, v);
  SetScale();
  movie->DeselectAll();
  inst->ClearSelected();
  // The pool decodes the pictures in the background: draw until every
  // tile of the strip is filled (bounded).
  CViewItemThumb* t = v->GetThumbs();
  bool ready = false;
  for (int i = 0; i < 1500 && !ready; ++i) {
    t->DrawTo(nullptr, 0);
    Draw();
    Bridge()->RunPending();
    const int32_t rc = t->UpdateStrip();
    if (rc == 0 && t->GetCachedEnd() > 0 && t->GetStrip()) {
      const AVFrame* s = t->GetStrip();
      ready = true;
      for (int k = 0; k < 4 && ready; ++k) {
        double m[3], d = 0;
        Mean(s->data[0], s->linesize[0], 48 * k, 16, m);
        ready = Nearest(m, keys, &d) == k && d < 64;
      }
    }
    if (!ready) usleep(20000);
  }
  ASSERT_TRUE(ready) << "the strip never showed the key frames";
  // The row the user sees: the body's thumbnail rows hold the same tiles.
  Draw();
  CViewBoardTrack* row = movie->FindTrackExact(1);
  AVFrame* b = row->GetBitmap();
  ASSERT_NE(nullptr, b);
  const int H = b->height;
  for (int k = 0; k < 4; ++k) {
    double m[3], d = 0;
    Mean(b->data[0], b->linesize[0], v->GetBodyX() + 48 * k, H - 68 + 16, m);
    EXPECT_EQ(k, Nearest(m, keys, &d)) << "tile " << k;
    EXPECT_LT(d, 64.0) << "tile " << k;
  }
  // Zoomed out to half the columns: the new window's pictures, and none of
  // the old ones beyond them (those columns hold the strip's fill colour).
  const int32_t wideColumns = t->GetCachedColumns();
  inst->zoom = 2000.0 / 48.0;
  inst->viewEnd = (int64_t)(inst->zoom * inst->boardWidth);
  Bridge()->SetBoardView(inst->zoom, inst->viewStart, inst->viewEnd);
  bool narrow = false;
  for (int i = 0; i < 1500 && !narrow; ++i) {
    Draw();
    Bridge()->RunPending();
    narrow = t->UpdateStrip() == 0 && t->GetCachedEnd() > 0 && t->GetCachedColumns() < wideColumns;
    if (!narrow) usleep(20000);
  }
  ASSERT_TRUE(narrow) << "the strip never took the narrower window";
  const AVFrame* s = t->GetStrip();
  ASSERT_NE(nullptr, s);
  auto px = [&](int32_t x, int32_t y) {
    return *reinterpret_cast<const uint32_t*>(s->data[0] + (size_t)y * s->linesize[0] + (size_t)x * 4);
  };
  const uint32_t fill = px(s->width - 1, 16);
  int32_t stale = 0;
  for (int32_t y = 16; y < 48; ++y)
    for (int32_t x = t->GetCachedColumns(); x < wideColumns; ++x) stale += px(x, y) != fill;
  EXPECT_EQ(0, stale) << "pixels of the old window left beyond column " << t->GetCachedColumns();
}

TEST_F(VideoEngineTest, SpeedStripEdgeDragChangesTheEngineSpeed) {
  const std::string clip = ColourClip();
  CViewItemVideo* v = DropClip(clip);
  ASSERT_NE(nullptr, v);
  inst->zoom = 10.0;
  inst->viewStart = 0;
  inst->viewEnd = (int64_t)(10.0 * inst->boardWidth);
  Bridge()->SetBoardView(inst->zoom, inst->viewStart, inst->viewEnd);
  void* item = v->GetItem();
  const int64_t end = v->GetMovieEnd();
  ASSERT_NEAR(4000, end, 100);
  movie->DeselectAll();
  inst->ClearSelected();
  v->SetSelected(true);
  inst->AddSelected(v);
  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  EXPECT_EQ(72 + 158, v->GetRowHeight());
  Draw();
  // Drag the right edge 200 px (2000 ms) to the left: twice the speed.
  // In the 72-pixel body below the strip.
  const int32_t endX = board->XOfTime(end) - 2, y = RowY(1) + (72 + 158) / 2 - 36;
  board->OnLButtonDown(endX, y, 1, 0);
  ASSERT_EQ(CViewBoard::kModeTrimEnd, inst->boardGesture);
  board->OnMouseMove(endX - 200, y, 1, 0);
  board->OnLButtonUp(endX - 200, y, 0, 0);
  Bridge()->RunPending();
  double speed = 0;
  ASSERT_EQ(0, Bridge()->GetParam(item, QOR_PARAM_SPEED, nullptr, nullptr, &speed));
  EXPECT_NEAR(end / (double)(end - 2000), speed, 0.02);
  int32_t mode = -1;
  Bridge()->GetParam(item, QOR_PARAM_SPEED_CURVE, &mode, nullptr, nullptr);
  EXPECT_EQ(1, mode);
  int64_t movieEnd = 0;
  Bridge()->GetParam(item, QOR_TIME_MOVIE_END, nullptr, &movieEnd, nullptr);
  EXPECT_NEAR(end - 2000, movieEnd, 50);
  EXPECT_NEAR(speed, v->GetSpeedStrip()->GetShownSpeed(), 0.02);
}

// A clip that already has a speed curve shows that curve in the strip's
// Curve mode: the line is read from the item's speed segments (twice as
// fast is drawn at 32, half way up from the 1x line at 64), not drawn at 1x.
TEST_F(VideoEngineTest, SpeedStripShowsACurvedItemsSpeed) {
  const std::string clip = ColourClip();
  CViewItemVideo* v = DropClip(clip);
  ASSERT_NE(nullptr, v);
  inst->zoom = 10.0;
  inst->viewStart = 0;
  inst->viewEnd = (int64_t)(10.0 * inst->boardWidth);
  Bridge()->SetBoardView(inst->zoom, inst->viewStart, inst->viewEnd);
  void* item = v->GetItem();
  // A flat curve of curved points at 2x over the whole media (y 0.2 is 2x
  // by the engine's rule).
  std::vector<qorPoint> points(3);
  for (int i = 0; i < 3; ++i) {
    points[i].x = 0.5f * (float)i;
    points[i].y = 0.2f;
    points[i].active = 1;
  }
  const int64_t span = 4000;
  ASSERT_EQ(0, Bridge()->SetParam(item, QOR_PARAM_SPEED_CURVE, 2, span, &points, true));
  Bridge()->RunPending();
  int32_t mode = -1;
  Bridge()->GetParam(item, QOR_PARAM_SPEED_CURVE, &mode, nullptr, nullptr);
  ASSERT_EQ(2, mode);
  v->Reinit(item);
  v->SetSelected(true);
  ASSERT_EQ(0, v->OnViewCommand(CViewItemVideo::kCmdSpeedStrip, 0));
  Draw();
  CViewItemVideoSpd* strip = v->GetSpeedStrip();
  ASSERT_NE(nullptr, strip);
  EXPECT_EQ(CViewItemVideoSpd::kModeCurve, strip->GetMode());
  // The clip lasts about 2000 ms now: 200 columns at 10 ms per pixel.
  const std::vector<int32_t>& samples = strip->Samples();
  ASSERT_GE(samples.size(), 150u);
  for (int32_t x : {10, 50, 100, 150}) EXPECT_NEAR(32, samples[x], 2) << "column " << x;
}

}  // namespace
