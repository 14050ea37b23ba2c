// The timeline manager makes subtitle items: a styled text (type 4) bound to
// its style package and prepared by the track, and subtitles read from an
// SRT file (type 9) with the default style.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/BaseInst.h"
#include "core/Result.h"
#include "item/ItemSubtt.h"
#include "MovieTestUtil.h"
#include "movie/MovieMng.h"
#include "movie/MovieTrack.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

class SubttItems : public movie_test::TextTimelineTest {
 protected:
};

}  // namespace

TEST_F(SubttItems, FactoryMakesTextAndSubtitleFileItems) {
  velmo_test::TempDir dir;
  velmo_test::WriteFileText(dir.file("a.srt"),
                            "1\r\n00:00:01,000 --> 00:00:02,000\r\nOne\r\n\r\n"
                            "2\r\n00:00:03,000 --> 00:00:04,500\r\nTwo\r\n\r\n");
  struct Case {
    std::string path;
    int32_t type;
    int sentences;
    const char* style;
    int64_t time;
  } cases[] = {
      {"subtt/qorjsq", CMovieTrack::kSubtitle, 0, "/res/subtt/qorjsq", 2000},
      {dir.file("a.srt"), 9, 2, "/res/subtt/default", 20000},
  };
  for (const auto& c : cases) {
    CItemBase* base = mng->AddItem(track, c.path.c_str(), c.type, c.time);
    auto* item = dynamic_cast<CItemSubtt*>(base);
    ASSERT_NE(item, nullptr) << c.type;
    EXPECT_EQ(item->itemType, CMovieTrack::kSubtitle);
    EXPECT_EQ(item->MoviePos, c.time);
    ASSERT_NE(item->ownTextProp, nullptr) << "prepared when added";
    EXPECT_EQ(item->ownTextProp->Path, std::string(std::getenv("VELMO_SOURCE_DIR")) + c.style);
    EXPECT_EQ(item->subTextList.GetCount(), c.sentences);
  }
}
