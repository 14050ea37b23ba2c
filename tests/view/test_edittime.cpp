// Time entry: milliseconds to hours, minutes, seconds and frames and back.
#include "core/Result.h"
#include "view/ViewEditTime.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {
class EditTimeTest : public WidgetFixture {
 protected:
  CViewEditTime* Entry() { return Make<CViewEditTime>("\"viewWidth\":\"260\",\"viewHeight\":\"24\""); }
  // Reads the four parts in order, hours, minutes, seconds and frames, from spinners 1 to 4.
  static std::vector<double> Parts(CViewEditTime* t) {
    std::vector<double> out;
    for (int n = 1; n <= 4; ++n) out.push_back(t->GetSpinner(n)->GetValue());
    return out;
  }
};
}  // namespace

TEST_F(EditTimeTest, RoundTripsAndFrameLengths) {
  struct {
    int32_t frameUs;
    int64_t ms;
    std::vector<double> parts;
    int64_t back;
  } cases[] = {
      {40000, 3723560, {1, 2, 3, 14}, 3723560},
      {1000, 3723560, {1, 2, 3, 33}, 3723000 + 550},  // 16.67 ms frames
      {40000, 90000000, {25, 0, 0, 0}, 90000000},
      {40000, 999, {0, 0, 0, 24}, 960},
  };
  // With 40 ms frames, 3723560 ms gives 1 h 2 min 3 s and 560 ms, which is 14 frames; reading back
  // gives 14 × 40 = 560 ms. For 999 ms, 24 frames read back as 960 ms.
  for (const auto& c : cases) {
    inst->frameDuration = c.frameUs;
    CViewEditTime* t = Entry();
    // The spinners exist only after the first draw, so this SetTime has no effect.
    t->SetTime(c.ms);  // before the first draw: nothing
    EXPECT_EQ(0, t->GetTime());
    EXPECT_EQ(nullptr, t->GetSpinner(1));
    ASSERT_EQ(0, t->Draw(false));
    ASSERT_NE(nullptr, t->GetSpinner(4));
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0}), Parts(t));
    t->SetTime(c.ms);
    EXPECT_EQ(c.parts, Parts(t)) << c.ms;
    EXPECT_EQ(c.back, t->GetTime()) << c.ms;
    EXPECT_STREQ("14", c.frameUs == 40000 && c.ms == 3723560 ? t->GetSpinner(4)->GetEdit()->GetText() : "14");
  }
  inst->frameDuration = 1000;
  EXPECT_NEAR(16.666666666666668, Entry()->FrameLength(), 1e-12);
  // There are only four parts, so a fifth spinner is never made.
  EXPECT_EQ(nullptr, Entry()->CreateSpinner(5));
}
