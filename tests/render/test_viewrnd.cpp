// The view renderer record forwards the window shell's calls to the root
// view: pointer positions and sizes divided by the zoom factors, unknown
// mouse codes refused, steps answered "busy" while the preview plays or the
// export dialog is open, with a reload request kept for afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Result.h"
#include "render/RenderTestUtil.h"
#include "render/ViewRnd.h"

using namespace qor;
using velmo_test::RootOf;
using velmo_test::TestRootFactory;
using velmo_test::TestRootView;

namespace {

// Each test gets a record created against a dummy window. The factory member is constructed before
// SetUp runs, so creation finds a root view factory; TearDown expects the destroy call to succeed.
class ViewRnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kOk, qorCreateViewRnd(&rec, &window));
    view = RootOf(rec);
    ASSERT_NE(nullptr, view);
  }
  void TearDown() override { EXPECT_EQ(kOk, qorDestroyViewRnd(&rec)); }

  TestRootFactory factory;
  // Only its address matters: the root view must be handed this exact pointer.
  int window = 0;
  qorViewRndModule rec;
  TestRootView* view = nullptr;
};

// Matches the frame callback type and does nothing; the tests compare only its address.
int32_t FrameSink(void*, qorRenderFrame*, int32_t) { return 0; }

}  // namespace

TEST(ViewRndCreate, FillsTheRecordAndFailsCleanlyWithoutARootView) {
  alignas(8) unsigned char raw[sizeof(qorViewRndModule)];
  // The record starts full of a non-zero byte pattern, so each field that creation writes shows up
  // even when creation fails.
  std::memset(raw, 0xA5, sizeof(raw));
  qorViewRndModule* rec = reinterpret_cast<qorViewRndModule*>(raw);
  // No root view factory registered: the record is filled, the handle null.
  EXPECT_EQ(kErrCreate, qorCreateViewRnd(rec, nullptr));
  EXPECT_EQ(QOR_TABLE_VERSION, rec->version);
  EXPECT_EQ(0u, rec->pad_);
  EXPECT_EQ(nullptr, rec->handle);
  // The function table is filled even on failure, and a call with the null handle answers kErrArg.
  EXPECT_EQ(kErrArg, rec->Step(rec->handle, 0));
  EXPECT_EQ(kErrArg, qorDestroyViewRnd(rec));

  TestRootFactory factory;
  int window = 0;
  ASSERT_EQ(kOk, qorCreateViewRnd(rec, &window));
  TestRootView* view = RootOf(*rec);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(&window, view->window);
  // Each of the ten function slots is compared with the exported function of the same name, in the
  // record's field order.
  const void* ops[10] = {(void*)rec->SetFrameCallback,
                         (void*)rec->OpenLastDraft,
                         (void*)rec->Start,
                         (void*)rec->Resize,
                         (void*)rec->Step,
                         (void*)rec->Mouse,
                         (void*)rec->Key,
                         (void*)rec->Char,
                         (void*)rec->SetValue,
                         (void*)rec->Reserved};
  const void* want[10] = {(void*)ViewRndSetFrameCallback,
                          (void*)ViewRndOpenLastDraft,
                          (void*)ViewRndStart,
                          (void*)ViewRndResize,
                          (void*)ViewRndStep,
                          (void*)ViewRndMouse,
                          (void*)ViewRndKey,
                          (void*)ViewRndChar,
                          (void*)ViewRndSetValue,
                          (void*)ViewRndReserved};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(want[i], ops[i]) << "operation " << i;
  EXPECT_EQ(kOk, qorDestroyViewRnd(rec));
  // Destroying clears the handle, so later calls through the record answer kErrArg.
  EXPECT_EQ(nullptr, rec->handle);
  EXPECT_EQ(kErrArg, rec->Mouse(rec->handle, kViewMouseMove, 0, 0, 0, 0));
}

TEST_F(ViewRnd, ShellCallsReachTheRootView) {
  int user = 0;
  EXPECT_EQ(kOk, rec.SetFrameCallback(rec.handle, &user, FrameSink));
  EXPECT_EQ(&user, view->user);
  EXPECT_EQ(&FrameSink, view->callback);

  EXPECT_EQ(kOk, rec.OpenLastDraft(rec.handle, nullptr, nullptr, 2));
  // A null draft path reaches the view as the text "(null)", and the last argument, 2, is the
  // recorded call's first value.
  EXPECT_EQ("(null)", view->draftPath);
  EXPECT_EQ(2, view->calls.back().v[0]);

  // The layout path and both scale factors are forwarded unchanged.
  EXPECT_EQ(kOk, rec.Start(rec.handle, "res/json/qorView_Main.json", 0, 1.5f, 2.0f));
  EXPECT_EQ("res/json/qorView_Main.json", view->layout);
  EXPECT_EQ(1.5f, view->scaleX);
  EXPECT_EQ(2.0f, view->scaleY);

  EXPECT_EQ(kOk, rec.Key(rec.handle, 97, 1, 0));
  EXPECT_EQ("key", view->calls.back().op);
  EXPECT_EQ(97, view->calls.back().v[0]);
  // Character codes beyond one byte pass through unchanged.
  EXPECT_EQ(kOk, rec.Char(rec.handle, 0x4E2D, 0));
  EXPECT_EQ(0x4E2D, view->calls.back().v[0]);
  EXPECT_EQ(kOk, rec.Reserved(rec.handle, 1, 2, 3, 4));
  EXPECT_EQ("reserved", view->calls.back().op);

  // The root view's results pass through unchanged.
  view->result = kErrState;
  // Once the view answers kErrState, each forwarded call returns that code instead of kOk.
  EXPECT_EQ(kErrState, rec.Resize(rec.handle, 800, 600));
  EXPECT_EQ(kErrState, rec.Key(rec.handle, 97, 2, 0));
}

TEST_F(ViewRnd, SetValueIdsReachTheView) {
  const float two = 2.0f;
  // Id 17 stores the pointed-to float in uiScale[0] and leaves uiScale[1] at 1; id 18 does the
  // same for uiScale[1].
  EXPECT_EQ(kOk, rec.SetValue(rec.handle, 17, 0, 0, const_cast<float*>(&two)));
  EXPECT_EQ(2.0f, view->uiScale[0]);
  EXPECT_EQ(1.0f, view->uiScale[1]);
  EXPECT_EQ(kOk, rec.SetValue(rec.handle, 18, 0, 0, const_cast<float*>(&two)));
  EXPECT_EQ(2.0f, view->uiScale[1]);
  // Id 4 changes nothing and answers 0.
  const float three = 3.0f;
  EXPECT_EQ(kOk, rec.SetValue(rec.handle, 4, 0, 0, const_cast<float*>(&three)));
  EXPECT_EQ(2.0f, view->uiScale[0]);
  EXPECT_EQ(2.0f, view->uiScale[1]);
  // Id 3 (dropped files) carries the count and the packed pointer position.
  const char* paths[1] = {"/tmp/a.mp4"};
  // 300 sits in the high 32 bits and 200 in the low; the view receives it as one unchanged 64-bit
  // number, with the count 1 before it.
  const int64_t pos = ((int64_t)300 << 32) | 200;
  EXPECT_EQ(kOk, rec.SetValue(rec.handle, 3, 1, pos, paths));
  EXPECT_EQ(3, view->calls.back().v[0]);
  EXPECT_EQ(1, view->calls.back().v[1]);
  EXPECT_EQ(pos, view->calls.back().v[2]);
}

TEST_F(ViewRnd, MouseCodesSelectTheViewOperationAtZoomedPositions) {
  // With both zoom factors at 1.25, positions are divided by them before they reach the view.
  view->zoomX = view->zoomY = 1.25f;
  struct Case {
    int32_t code;
    const char* op;
  } cases[] = {{kViewMouseLDown, "ldown"}, {kViewMouseLUp, "lup"},     {kViewMouseMove, "move"},
               {kViewMouseWheel, "wheel"}, {kViewMouseRDown, "rdown"}, {kViewMouseRUp, "rup"}};
  for (const Case& c : cases) {
    for (int d = 0; d < 2; ++d) {
      view->calls.clear();
      // (1000, 500) and (1001, 501) both reach the view as (800, 400).
      EXPECT_EQ(kOk, rec.Mouse(rec.handle, c.code, 1000 + d, 500 + d, 1, 4));
      ASSERT_EQ(1u, view->calls.size()) << c.code;
      EXPECT_EQ(c.op, view->calls[0].op);
      EXPECT_EQ(800, view->calls[0].v[0]);
      EXPECT_EQ(400, view->calls[0].v[1]);
      // The button and wheel arguments, 1 and 4, are not scaled.
      EXPECT_EQ(1, view->calls[0].v[2]);
      EXPECT_EQ(4, view->calls[0].v[3]);
    }
  }
  // An unknown code reaches no view.
  view->calls.clear();
  // 1005 matches none of the six codes, so the call fails with kErrCreate.
  EXPECT_EQ(kErrCreate, rec.Mouse(rec.handle, 1005, 10, 10, 0, 0));
  EXPECT_TRUE(view->calls.empty());
  // Nor does anything before the panes exist.
  view->panes = false;
  EXPECT_EQ(kErrState, rec.Mouse(rec.handle, kViewMouseLDown, 10, 10, 1, 0));
  EXPECT_TRUE(view->calls.empty());

  // Sizes are divided the same way.
  view->zoomX = 1.25f;
  view->zoomY = 2.0f;
  // 1001 / 1.25 = 800.8 and 901 / 2 = 450.5; the view gets 800 and 450, with the fraction dropped.
  EXPECT_EQ(kOk, rec.Resize(rec.handle, 1001, 901));
  EXPECT_EQ("resize", view->calls.back().op);
  EXPECT_EQ(800, view->calls.back().v[0]);
  EXPECT_EQ(450, view->calls.back().v[1]);
}

TEST_F(ViewRnd, StepIsBusyWhilePlayingOrExportingAndKeepsAReloadRequest) {
  view->stepResult = kOk;
  EXPECT_EQ(kOk, rec.Step(rec.handle, 0));
  view->stepResult = kAgain;
  // Outside playback and export the view's own step result is returned, and the step value, 100,
  // is forwarded.
  EXPECT_EQ(kAgain, rec.Step(rec.handle, 100));
  EXPECT_EQ(100, view->calls.back().v[0]);

  // Mode 0 checks playback, mode 1 the export dialog.
  for (int mode = 0; mode < 2; ++mode) {
    view->playing = mode == 0;
    view->exporting = mode == 1;
    view->stepResult = kOk;
    // While busy, the step answers kAgain whatever the view returns.
    EXPECT_EQ(kAgain, rec.Step(rec.handle, 0));
    view->stepResult = kErrReload;  // raised during playback or export
    // The reload result is not returned now but held back.
    EXPECT_EQ(kAgain, rec.Step(rec.handle, 0));
    view->stepResult = kOk;
    EXPECT_EQ(kAgain, rec.Step(rec.handle, 0));
    view->playing = view->exporting = false;
    // Reported once by the first step after, then the steps' own results.
    EXPECT_EQ(kErrReload, rec.Step(rec.handle, 0)) << mode;
    EXPECT_EQ(kOk, rec.Step(rec.handle, 0));
  }
  // A reload outside playback passes straight through.
  view->stepResult = kErrReload;
  EXPECT_EQ(kErrReload, rec.Step(rec.handle, 0));
}
