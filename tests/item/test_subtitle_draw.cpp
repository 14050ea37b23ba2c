// The subtitle item drawn through the real subtitle module into a 320x180
// target on Mesa: timer and frame-counter styles, gaps between sentences,
// sentence animations taking the item's kind, the switch to the default
// style when a style cannot render, and the caret blink while editing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ItemTestKinds.h"
#include "core/BaseInst.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "item/ItemSubtt.h"
#include "support/TempDir.h"
#include "support/TestGL.h"

namespace {

// Both the framebuffer target and every frame passed to Render use this size, so Coverage counts
// over the whole drawn picture.
constexpr int kW = 320, kH = 180;

// Checkout root from VELMO_SOURCE_DIR, or the working directory when unset; the style packages
// resolve under its res folder, and the fallback test compares the item's file name against this
// same root.
std::string SourceDir() {
  const char* s = std::getenv("VELMO_SOURCE_DIR");
  return s ? s : ".";
}

// The item with the timeline's texture holder stood in by test textures.
class DrawnSubtt : public CItemSubtt {
 public:
  explicit DrawnSubtt(CBaseInst* inst) : CItemSubtt(nullptr, inst) {}
  item_test::TexturePool pool;

 protected:
  // Hands the item textures from the pool instead of the timeline's holder, so a non-empty pool
  // after a draw shows that the item rendered through an intermediate target, as the fade test
  // checks.
  uint32_t TakeFrameTexture(int32_t w, int32_t h, uint32_t, int32_t) override { return pool.Take(w, h); }
};

struct Event {
  int32_t code, value;
  int64_t param;
  int32_t delay;
};
// Shared with Record because the notify hook is a plain function; SetUp clears it so each test
// sees only its own notifications.
std::vector<Event> g_events;
int32_t Record(void*, qorEventItem* e, int32_t) {
  g_events.push_back({e->code, e->value, e->param, e->delay});
  return 0;
}

class SubttDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    // One GL context for the whole process: made on first use, never deleted, and checked by every
    // test.
    static velmo_test::GLContext* ctx = new velmo_test::GLContext;
    ASSERT_TRUE(ctx->ok());
    std::snprintf(inst_.materialFolder, sizeof(inst_.materialFolder), "%s/res/", SourceDir().c_str());
    inst_.movieWidth = kW;
    inst_.movieHeight = kH;
    // Frame time is in microseconds: 40000 is 40 ms, which is why the counter style's expected
    // values divide milliseconds by 40.
    inst_.frameTime = 40000;
    inst_.hostNotify = Record;
    g_events.clear();
    target_ = std::make_unique<velmo_test::FramebufferTarget>(kW, kH);
    // Reads back the texture and framebuffer bound right after the target is built; DrawAt rebinds
    // these ids because Render may leave another framebuffer bound.
    GLint tex = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &tex);
    GLint fbo = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
    targetTex_ = (GLuint)tex;
    fbo_ = (GLuint)fbo;
  }
  std::unique_ptr<DrawnSubtt> Make(const char* style) {
    auto item = std::make_unique<DrawnSubtt>(&inst_);
    EXPECT_EQ(item->Open(style, 4), qor::kOk);
    item->PrepareRenderer();
    // Ten million ms keeps every draw time used in these tests inside the item.
    item->MediaEnd = 10'000'000;
    return item;
  }
  // Draws at `t` into the cleared target; the result code.
  int32_t DrawAt(CItemSubtt* item, int64_t t) {
    // Rebinding before the clear makes the clear, and so the zero baseline for Coverage, land on
    // the target texture.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetTex_, 0);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    qorRenderFrame f;
    f.width = kW, f.height = kH;
    f.viewport[2] = kW, f.viewport[3] = kH;
    f.time = t;
    f.targetTexture = targetTex_;
    f.targetFbo = fbo_;
    f.inTexture = 0;
    int32_t r = item->Render(&f);
    // Restores the target binding after Render so the following read sees the drawn frame.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetTex_, 0);
    return r;
  }
  // Pixels with some coverage, and the strongest alpha.
  std::pair<int, int> Coverage() {
    std::vector<uint8_t> px = target_->Read();
    int n = 0, top = 0;
    // Alpha is the fourth byte of each RGBA pixel; alpha of 16 or less is not counted, so faint
    // edge pixels do not add coverage, while top keeps the peak alpha for the opacity checks.
    for (size_t i = 3; i < px.size(); i += 4) {
      if (px[i] > 16) ++n;
      top = std::max(top, (int)px[i]);
    }
    return {n, top};
  }
  CBaseInst inst_;
  std::unique_ptr<velmo_test::FramebufferTarget> target_;
  GLuint targetTex_ = 0, fbo_ = 0;
};

}  // namespace

TEST_F(SubttDraw, TimerAndFrameCounterStyles) {
  const int64_t t = ((1 * 60 + 2) * 60 + 3) * 1000 + 4;  // 1 h 2 min 3.004 s
  struct Case {
    const char* style;
    int32_t frameTime;
    std::string want;
  } cases[] = {
      {"subtt/qorjsq", 40000, "01:02:03-004"},
      {"subtt/qorjzq", 40000, std::to_string(t / 40)},
      {"subtt/qorjzq", 20000, std::to_string(t / 20)},
      {"subtt/qorjzq", 0, std::to_string(t / 40)},  // no real frame time: 25 frames/s
  };
  // With t = 3723004 ms the counter shows 93075 at 40 ms per frame and 186150 at 20 ms, and frame
  // time 0 falls back to 40 ms.
  for (const auto& c : cases) {
    inst_.frameTime = c.frameTime;
    auto item = Make(c.style);
    ASSERT_EQ(DrawAt(item.get(), t), qor::kOk);
    EXPECT_EQ(item->curTextProp->Text, c.want) << c.style;
    EXPECT_GT(Coverage().first, 20) << c.style << ": the text is drawn";
  }
}

TEST_F(SubttDraw, SentencesDrawOnlyInsideTheirTimes) {
  auto item = Make("subtt/default");
  // Sentence times are relative to MoviePos: Hello covers 1000..2000 and World 4000..5000 on the
  // timeline, so 2500 falls in the gap and 6000 after both.
  item->MoviePos = 1000;
  item->AddSubText("Hello", 0, 1000);
  item->AddSubText("World", 3000, 4000);
  struct Case {
    int64_t t;
    bool drawn;
    const char* name;
  } cases[] = {{1500, true, "Hello"}, {2500, false, nullptr}, {4500, true, "World"}, {6000, false, nullptr}};
  for (const auto& c : cases) {
    ASSERT_EQ(DrawAt(item.get(), c.t), qor::kOk);
    EXPECT_EQ(Coverage().first > 20, c.drawn) << c.t;
    if (c.name) {
      EXPECT_STREQ(item->itemName, c.name);
    }
  }
}

TEST_F(SubttDraw, SentenceWithoutKindFadesWithTheItemKind) {
  auto item = Make("subtt/default");
  item->AddSubText("Fade", 100, 5000);
  item->enterType = 1;  // fade
  item->enterTime = 2000;
  ASSERT_EQ(DrawAt(item.get(), 3000), qor::kOk);
  // Both reads see the same frame: the peak alpha and covered area of the fully entered text are
  // the baselines for the checks below.
  int full = Coverage().second, area = Coverage().first;
  ASSERT_GT(full, 200);
  ASSERT_EQ(DrawAt(item.get(), 100 + 500), qor::kOk);  // u = 0.25: alpha 0.375
  EXPECT_NEAR(Coverage().second, full * 0.375, 12);
  EXPECT_FALSE(item->pool.textures.empty()) << "drawn through an animation target";

  // The sentence's own kind and length win: zoom with its 1000 ms at u = 0.5
  // scales by 0.75 (area 0.56) and keeps the text opaque.
  qorSubttText* s = item->subTextList.GetHead();
  s->enterType = 3;
  ASSERT_EQ(DrawAt(item.get(), 100 + 500), qor::kOk);
  EXPECT_GT(Coverage().second, 200);
  // At 0.75 scale the area should be about 0.56 of the baseline; the bounds 0.4 and 0.75 leave
  // room for glyph edges.
  EXPECT_LT(Coverage().first, area * 0.75);
  EXPECT_GT(Coverage().first, area * 0.4);
}

TEST_F(SubttDraw, FailingStyleSwitchesToTheDefault) {
  velmo_test::TempDir broken;
  velmo_test::WriteFileText(broken.file("config.json"), "{not json");
  auto item = Make(broken.path().c_str());
  item->SetParam(QOR_PARAM_TEXT, 0, 0, (void*)"Keep me");
  item->speechType = 1;
  ASSERT_EQ(DrawAt(item.get(), 100), qor::kOk);
  // The failing frame still returns kOk but draws nothing; the switch is reported through
  // hostNotify with param 1.
  EXPECT_EQ(Coverage().first, 0) << "nothing drawn in the failing frame";
  EXPECT_EQ(std::string(item->itemFileName), SourceDir() + "/res/subtt/default");
  EXPECT_EQ(item->ownTextProp->Text, "Keep me");
  EXPECT_EQ(item->speechType, 0);
  bool notified = std::any_of(g_events.begin(), g_events.end(), [](const Event& e) {
    return e.code == CItemSubtt::kNotifyChanged && e.value == QOR_PARAM_FILE_NAME && e.param == 1;
  });
  EXPECT_TRUE(notified);
  ASSERT_EQ(DrawAt(item.get(), 100), qor::kOk);
  EXPECT_GT(Coverage().first, 20) << "the next frame draws with the default style";
}

TEST_F(SubttDraw, CaretBlinksWhileEditing) {
  auto item = Make("subtt/default");
  CBaseInst::SetEngineState(&inst_, CBaseInst::kStateEditing);
  item->SetParam(QOR_PARAM_TEXT_EDIT, 1, 0, nullptr);
  std::vector<int> visible;
  // Each draw finds the blink interval elapsed, so the caret flips on every draw and each draw
  // asks the host for another redraw after kBlinkInterval.
  for (int i = 0; i < 4; ++i) {
    item->blinkTick = -100000;  // the interval has passed since the last tick
    ASSERT_EQ(DrawAt(item.get(), 100), qor::kOk);
    visible.push_back(item->ownTextProp->caretVisible);
  }
  EXPECT_EQ(visible, (std::vector<int>{0, 1, 0, 1}));
  int rearmed = (int)std::count_if(g_events.begin(), g_events.end(), [](const Event& e) {
    return e.code == CItemSubtt::kNotifyRedraw && e.delay == CItemSubtt::kBlinkInterval;
  });
  EXPECT_EQ(rearmed, 4);
  item->SetParam(QOR_PARAM_TEXT_EDIT, 0, 0, nullptr);
  ASSERT_EQ(DrawAt(item.get(), 100), qor::kOk);
  EXPECT_EQ(item->ownTextProp->caretVisible, 0);
  CBaseInst::SetEngineState(&inst_, CBaseInst::kStateNone);
}
