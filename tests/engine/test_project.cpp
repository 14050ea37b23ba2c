// Projects through the engine table: a timeline of real clips saved with
// SaveProject opens in a second engine, which waits in the loading state
// for the host's command 41 and then saves the same bytes; saves outside
// the editing state or into folders that cannot be written are refused;
// presets through item property 0x1001B.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/EngineTestUtil.h"
#include "item/ItemBase.h"
#include "support/Fixtures.h"
#include "support/TempDir.h"

namespace {

const std::string& Clip() {
  static const std::string p = velmo_test::MakeMedia(
      "engine_project_clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=2", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-pix_fmt",
                                  "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest"});
  return p;
}

class ProjectTest : public engine_test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    api.SetCallbacks(eng, this, &ProjectTest::OnNotify, nullptr);
  }
  static int32_t OnNotify(void* user, qorEventItem* ev, int32_t) {
    auto* self = static_cast<ProjectTest*>(user);
    if (ev->code == 0x20000000 || ev->code == 0x20000010) {
      std::lock_guard<std::mutex> lock(self->noteLock);
      self->notes.push_back({ev->code, ev->value});
    }
    return 0;
  }
  // Two clips and a speed change on track 1, one clip on a muted track 3.
  void Build() {
    void* t1 = api.GetTrack(eng, 1);
    void* t3 = api.GetTrack(eng, 3);
    ASSERT_TRUE(t1 && t3);
    void* a = api.AddItem(eng, t1, Clip().c_str(), 1, 0);
    void* b = api.AddItem(eng, t1, Clip().c_str(), 1, 2500);
    void* c = api.AddItem(eng, t3, Clip().c_str(), 1, 1000);
    ASSERT_TRUE(a && b && c);
    double speed = 0.5;
    ASSERT_EQ(0, api.SetParam(b, QOR_PARAM_SPEED_CURVE, 1, 0, &speed));
    ASSERT_EQ(0, api.SetParam(a, QOR_PARAM_ALPHA, 60, 0, nullptr));
    ASSERT_EQ(0, api.SetInfo(eng, 4097, 1, 0, t3));
  }

  velmo_test::TempDir dir;
  std::mutex noteLock;
  std::vector<std::pair<int32_t, int32_t>> notes;
};

TEST_F(ProjectTest, ASavedProjectOpensInASecondEngineAndSavesTheSameBytes) {
  Build();
  const std::string first = dir.file("first.qor"), second = dir.file("second.qor");
  ASSERT_EQ(0, api.SaveProject(eng, first.c_str(), 0));

  qorEngineApi other;
  ASSERT_EQ(0, qorCreateEngine(&other, nullptr));
  other.SetCallbacks(other.handle, this, &ProjectTest::OnNotify, nullptr);
  CEngnEditor* e2 = static_cast<CEngnEditor*>(other.handle);
  ASSERT_EQ(0, other.OpenProject(other.handle, first.c_str(), 0));
  EXPECT_EQ(dir.path(), e2->GetContext()->projectFolder);
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0x20000000, 0}, {0x20000010, 0}}), notes);
  // Loading until the host's command 41: saves are refused meanwhile.
  EXPECT_EQ(1, e2->GetContext()->engineState.load());
  EXPECT_EQ(qor::kErrState, other.SaveProject(other.handle, second.c_str(), 0));
  // A movie size set meanwhile (an interface that has not read the draft
  // yet) leaves the draft's own; once loaded a size is taken again.
  const int32_t draftW = e2->GetContext()->movieWidth, draftH = e2->GetContext()->movieHeight;
  other.SetInfo(other.handle, 12, draftW + 640, draftH + 360, nullptr);
  EXPECT_EQ(draftW, e2->GetContext()->movieWidth);
  EXPECT_EQ(draftH, e2->GetContext()->movieHeight);
  EXPECT_EQ(0, other.SetInfo(other.handle, 0x50001, 0, 0, nullptr));  // the reader is released
  EXPECT_EQ(0, other.SetInfo(other.handle, 41, 0, 0, nullptr));
  EXPECT_EQ(2, e2->GetContext()->engineState.load());
  EXPECT_EQ(2, other.GetTrackCount(other.handle));
  ASSERT_EQ(0, other.SaveProject(other.handle, second.c_str(), 0));
  EXPECT_EQ(velmo_test::ReadFileText(first), velmo_test::ReadFileText(second));
  other.SetInfo(other.handle, 12, 640, 360, nullptr);
  EXPECT_EQ(640, e2->GetContext()->movieWidth);
  EXPECT_EQ(360, e2->GetContext()->movieHeight);
  qorDestroyEngine(&other);

  // A file that does not parse changes nothing and leaves the editing state.
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("bad.qor"), "{\"Product\":"));
  EXPECT_EQ(qor::kErrFailed, api.OpenProject(eng, dir.file("bad.qor").c_str(), 0));
  EXPECT_EQ(2, Engine()->GetContext()->engineState.load());
  EXPECT_EQ(2, api.GetTrackCount(eng));
}

TEST_F(ProjectTest, SavesThatCannotBeWrittenAreReported) {
  Build();
  ASSERT_TRUE(velmo_test::WriteFileText(dir.file("plain"), "x"));
  for (const std::string& t : {dir.file("missing/p.qor"), dir.file("plain/p.qor")}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(qor::kErrFailed, api.SaveProject(eng, t.c_str(), 0));
    void* item = api.GetItemAt(eng, api.GetTrack(eng, 1), 0);
    EXPECT_EQ(qor::kErrFailed, api.SetParam(item, QOR_PARAM_SAVE_PRESET, 0, 0, const_cast<char*>(t.c_str())));
  }
  // The preset of an item adds a copy of it as type 300.
  void* item = api.GetItemAt(eng, api.GetTrack(eng, 1), 0);
  const std::string preset = dir.file("look.qor");
  ASSERT_EQ(0, api.SetParam(item, QOR_PARAM_SAVE_PRESET, 0, 0, const_cast<char*>(preset.c_str())));
  void* made = api.AddItem(eng, api.GetTrack(eng, 5), preset.c_str(), 300, 0);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(60, static_cast<CItemBase*>(made)->Alpha);
}

}  // namespace
