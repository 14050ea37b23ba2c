// The monitor's arithmetic: letterboxing, the bar's time read-out and the
// snapshot's file name.
#include <gtest/gtest.h>

#include <ctime>

#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"

TEST(MonitorLogic, LetterboxKeepsTheRatioAndPutsTheOddPixelLow) {
  struct Case {
    int mw, mh, w, h;
    qorRect want;
  } cases[] = {
      {1920, 1080, 640, 480, {0, 60, 640, 420}},   // 16:9 in 4:3: equal bands above and below
      {1920, 1080, 641, 481, {0, 60, 641, 420}},   // an odd remainder: the extra pixel at the bottom
      {1080, 1920, 640, 480, {185, 0, 455, 480}},  // portrait: bands left and right
      {640, 360, 640, 360, {0, 0, 640, 360}},      // same ratio: the whole view
      {0, 0, 300, 200, {0, 0, 300, 200}},          // unknown movie: the whole view
  };
  for (const Case& c : cases) {
    qorRect r = CViewMovieWnd::Letterbox(c.mw, c.mh, c.w, c.h);
    EXPECT_EQ(r.left, c.want.left) << c.mw << "x" << c.mh << " in " << c.w << "x" << c.h;
    EXPECT_EQ(r.top, c.want.top) << c.mw << "x" << c.mh << " in " << c.w << "x" << c.h;
    EXPECT_EQ(r.right, c.want.right) << c.mw << "x" << c.mh << " in " << c.w << "x" << c.h;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.mw << "x" << c.mh << " in " << c.w << "x" << c.h;
  }
  // Bands of a 16:9 movie in 4:3 differ by at most the odd pixel.
  qorRect r = CViewMovieWnd::Letterbox(1920, 1080, 641, 481);
  EXPECT_LE((481 - r.bottom) - r.top, 1);
  EXPECT_GE((481 - r.bottom) - r.top, 0);
}

TEST(MonitorLogic, BarTimeText) {
  struct Case {
    int64_t pos, dur;
    int32_t frameUs;
    const char* want;
  } cases[] = {
      {65520, 200000, 40000, "00:01:05-14 | 00:03:20"},
      {0, 0, 40000, "00:00:00-01 | 00:00:00"},
      {3723999, 7200000, 33333, "01:02:03-30 | 02:00:00"},
      {5500, 10000, 1000, "00:00:05-0 | 00:00:10"},
  };
  for (const Case& c : cases) EXPECT_EQ(CViewMovieBar::FormatTime(c.pos, c.dur, c.frameUs), c.want);
}

TEST(MonitorLogic, SnapshotNameFromTheLocalTime) {
  struct tm t = {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 7;
  t.tm_min = 8;
  t.tm_sec = 9;
  EXPECT_EQ(CViewMovieTop::SnapshotName(t), "qor_20240305_070809.jpg");
  t.tm_year = 2031 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  EXPECT_EQ(CViewMovieTop::SnapshotName(t), "qor_20311231_235958.jpg");
}
