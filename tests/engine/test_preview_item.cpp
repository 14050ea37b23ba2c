// Items added through the engine table without a track: the engine treats
// the preview item as one of its own items until it is replaced or deleted.
#include <gtest/gtest.h>

#include <string>

#include "EngineTestUtil.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemBase.h"
#include "movie/MovieMng.h"
#include "support/Fixtures.h"

using engine_test::EngineFixture;

namespace {

class PreviewItemTest : public EngineFixture {};

TEST_F(PreviewItemTest, PreviewItemIsAnItemOfTheEngine) {
  const std::string sound = velmo_test::AudioWav(2);
  void* first = api.AddItem(eng, nullptr, sound.c_str(), 2, 1500);
  ASSERT_NE(nullptr, first);
  CEngnEditor* e = Engine();
  EXPECT_EQ(qor::kOk, e->CheckMovieItem(static_cast<CItemBase*>(first)));
  int64_t start = -1;
  EXPECT_EQ(qor::kOk, api.GetParam(first, QOR_TIME_MOVIE_POS, nullptr, &start, nullptr));
  EXPECT_EQ(1500, start);
  // The preview is no timeline item: the duration stays the empty one.
  EXPECT_EQ(CMovieMng::kEmptyDuration, api.GetDuration(eng));

  // A second add replaces the first, which the engine no longer knows.
  void* second = api.AddItem(eng, nullptr, sound.c_str(), 2, 0);
  ASSERT_NE(nullptr, second);
  // (A new item may take the freed address of the old one.)
  if (second != first) {
    EXPECT_EQ(qor::kErrFailed, e->CheckMovieItem(static_cast<CItemBase*>(first)));
  }
  EXPECT_EQ(qor::kOk, e->CheckMovieItem(static_cast<CItemBase*>(second)));
  EXPECT_EQ(qor::kOk, api.DeleteItem(eng, second));
  EXPECT_EQ(qor::kErrFailed, e->CheckMovieItem(static_cast<CItemBase*>(second)));
  EXPECT_EQ(qor::kErrArg, api.DeleteItem(eng, second));
}

}  // namespace
