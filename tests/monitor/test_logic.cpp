// The monitor's arithmetic: letterboxing, the bar's time read-out and the
// snapshot's file name.
#include <gtest/gtest.h>

#include <ctime>

#include "core/Result.h"
#include "monitor/ViewEditTxtTime.h"
#include "monitor/ViewMovie.h"
#include "monitor/ViewMovieCvs.h"
#include "view/ViewInst.h"
#include "view/ViewTestUtil.h"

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

TEST(MonitorLogic, TimeEditorParsesClampsAndKeepsItsSeparators) {
  struct Case {
    const char* text;
    int32_t frameUs;
    int64_t want;
  } cases[] = {
      {"", 40000, -1},
      {"abc", 40000, -1},
      {"0:1:75-3", 40000, (60 + 60) * 1000 + 2 * 40},  // seconds clamped to 60
      {"12:00:00-01", 40000, 8 * 3600 * 1000},         // hours above 7 become 8
      {"0:0:5", 40000, 5000},
      {"00:01:05-14", 40000, 65000 + 13 * 40},
      {"00:00:02-7", 1000, 2000},  // no frame part at 1000 µs
  };
  for (const Case& c : cases) EXPECT_EQ(CViewEditTxtTime::ParseText(c.text, c.frameUs), c.want) << c.text;
  // What the editor shows parses back to the frame's start.
  for (int64_t ms : {0, 520, 65520, 3723960}) {
    const std::string shown = CViewEditTxtTime::FormatTime(ms, 40000);
    EXPECT_EQ(CViewEditTxtTime::ParseText(shown.c_str(), 40000), ms / 40 * 40) << shown;
  }
  EXPECT_EQ(CViewEditTxtTime::FormatTime(65520, 40000), "00:01:05-14");
  EXPECT_EQ(CViewEditTxtTime::FormatTime(5500, 1000), "00:00:05-0");

  velmo_test::ViewEnv env;
  CViewInst view;
  CViewEditTxtTime edit(&view);
  edit.SetText("00:01:05-14");
  // Backspace after a separator leaves it and moves the caret left.
  EXPECT_EQ(edit.DeleteChar(3, false), 0);
  EXPECT_STREQ(edit.GetText(), "00:01:05-14");
  EXPECT_EQ(edit.GetCaret(), 2);
  EXPECT_EQ(edit.DeleteChar(4, false), 0);
  EXPECT_STREQ(edit.GetText(), "00:1:05-14");
  EXPECT_EQ(edit.DeleteChar(0, true), 0);
  EXPECT_STREQ(edit.GetText(), "0:1:05-14");
  EXPECT_EQ(edit.DeleteChar(0, false), qor::kErrState);
  EXPECT_EQ(edit.DeleteChar(40, true), qor::kErrState);
  // Only digits are typed.
  EXPECT_EQ(edit.OnChar('a'), 0);
  EXPECT_EQ(edit.OnChar(':'), 0);
  EXPECT_STREQ(edit.GetText(), "0:1:05-14");
}
