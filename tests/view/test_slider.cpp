// Sliders (drag reports, ranges, the following range, degenerate tracks)
// and spinners (steps, typed values, decimals).
#include <cmath>

#include "core/Result.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewSlider.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {

// Fixture for sliders and spinners built from layout text by Make; reports to the owner are
// collected in owner->values, and presses that capture the mouse show up in root->captureView.
class SliderTest : public RootWidgetFixture {
 protected:
  // The window x of a fraction along the slider's track.
  static int32_t TrackX(CViewSlider* s, double f) {
    // The track rect is relative to the slider, so the slider's screen left is added to it. For
    // example, fraction 0.25 on the 200-pixel track below lands lround(50) = 50 pixels right of
    // the track's left edge, in window coordinates.
    return s->GetScreenLeft() + s->GetTrackRect().left + (int32_t)std::lround(f * s->GetTrackLength());
  }
};

}  // namespace

TEST_F(SliderTest, DragReportsAndRanges) {
  // Width 204 gives a track of 200 pixels, as the next assertion checks. The range -100..100 puts
  // value 0 at the track's middle.
  CViewSlider* s = Make<CViewSlider>(
      "\"viewLeft\":\"10\",\"viewTop\":\"10\",\"viewWidth\":\"204\",\"viewHeight\":\"20\",\"valueMin\":\"-100\","
      "\"valueMax\":\"100\"");
  ASSERT_EQ(200, s->GetTrackLength());
  const int32_t y = s->GetScreenTop() + 10;
  // The press alone captures the mouse and sends one report: kind kValueDragged, code kMouseLDown,
  // value 0.
  EXPECT_EQ(0, s->OnLButtonDown(TrackX(s, 0.5), y, 1, 0));
  EXPECT_EQ(s, root->captureView);
  ASSERT_EQ(1u, owner->values.size());
  EXPECT_EQ(CViewSlider::kValueDragged, owner->values[0].kind);
  EXPECT_EQ(kMouseLDown, owner->values[0].code);
  EXPECT_DOUBLE_EQ(0.0, owner->values[0].value);
  // A move to the same x leaves the value unchanged, so no report is added. Reports follow value
  // changes, not every move.
  EXPECT_EQ(0, s->OnMouseMove(TrackX(s, 0.5), y, 1, 0));  // unchanged: nothing
  EXPECT_EQ(1u, owner->values.size());
  // Captured: a move outside keeps dragging, clamped to the end.
  EXPECT_EQ(0, s->OnMouseMove(700, 300, 1, 0));
  // The move to x=700 is far right of the track. The capture keeps the drag alive and the value
  // clamps to the maximum, 100.
  ASSERT_EQ(2u, owner->values.size());
  EXPECT_DOUBLE_EQ(100.0, owner->values[1].value);
  // Releasing at a quarter of the track reports -100 + 0.25 * 200 = -50 with code kMouseLUp and
  // frees the capture.
  EXPECT_EQ(0, s->OnLButtonUp(TrackX(s, 0.25), y, 1, 0));
  ASSERT_EQ(3u, owner->values.size());
  EXPECT_EQ(kMouseLUp, owner->values[2].code);
  EXPECT_DOUBLE_EQ(-50.0, owner->values[2].value);
  EXPECT_EQ(nullptr, root->captureView);
  // Once the capture is gone, another release and a move are both refused with kErrFailed.
  EXPECT_EQ(kErrFailed, s->OnLButtonUp(TrackX(s, 0.25), y, 1, 0));
  EXPECT_EQ(kErrFailed, s->OnMouseMove(TrackX(s, 0.3), y, 1, 0));
  ASSERT_EQ(0, s->Draw(false));

  // In this second slider, range 1..5, the two ends of the track map to exactly the range ends: 1
  // at the left and 5 at the right.
  CViewSlider* r = Make<CViewSlider>(
      "\"viewTop\":\"40\",\"viewWidth\":\"104\",\"viewHeight\":\"20\",\"valueMin\":\"1\",\"valueMax\":\"5\"");
  owner->values.clear();
  r->OnLButtonDown(TrackX(r, 0), r->GetScreenTop() + 5, 1, 0);
  r->OnMouseMove(TrackX(r, 1), r->GetScreenTop() + 5, 1, 0);
  r->OnLButtonUp(TrackX(r, 1), r->GetScreenTop() + 5, 1, 0);
  // Three reports: the press at 1, the move at 5 and the release.
  ASSERT_EQ(3u, owner->values.size());
  EXPECT_DOUBLE_EQ(1.0, owner->values[0].value);
  EXPECT_DOUBLE_EQ(5.0, owner->values[1].value);
}

TEST_F(SliderTest, SetValueAndFollowingRange) {
  CViewSlider* s = Make<CViewSlider>("\"viewWidth\":\"104\",\"viewHeight\":\"20\",\"valueMax\":\"10\"");
  // 25 is above the maximum of 10, so the value clamps to 10 and the fraction becomes 1.
  EXPECT_EQ(0, s->SetValue(25));
  EXPECT_DOUBLE_EQ(10.0, s->GetValue());
  EXPECT_DOUBLE_EQ(1.0, s->GetFraction());
  CViewSlider* f = Make<CViewSlider>(
      "\"viewWidth\":\"104\",\"viewHeight\":\"20\",\"valueMax\":\"9\","
      "\"valueLimit\":\"0\"");
  // With valueLimit 0 the maximum follows the value: setting 6 makes the maximum 12, so the
  // fraction is (6 - 0) / (12 - 0) = 0.5.
  EXPECT_EQ(0, f->SetValue(6));
  EXPECT_DOUBLE_EQ(12.0, f->GetValueMax());
  EXPECT_DOUBLE_EQ(0.5, f->GetFraction());
  // A small value keeps itself inside the new range.
  CViewSlider* g = Make<CViewSlider>(
      "\"viewWidth\":\"104\",\"viewHeight\":\"20\",\"valueMin\":\"1\","
      "\"valueMax\":\"50\",\"valueLimit\":\"0\"");
  // The same rule can shrink the range. A maximum of 50 drops to 8 for the value 4, and the value
  // still stays at or above the minimum of 1.
  EXPECT_EQ(0, g->SetValue(4));
  EXPECT_DOUBLE_EQ(4.0, g->GetValue());
  EXPECT_DOUBLE_EQ(8.0, g->GetValueMax());
  EXPECT_GE(g->GetValue(), g->GetValueMin());
}

TEST_F(SliderTest, DegenerateRangesStayFinite) {
  // The minimum equals the maximum here, so a plain (value - min) / (max - min) would divide by
  // zero. The fraction must still be finite.
  CViewSlider* empty = Make<CViewSlider>(
      "\"viewWidth\":\"104\",\"viewHeight\":\"20\",\"valueMin\":\"5\",\"valueMax\":\"5\",\"value\":\"5\"");
  EXPECT_TRUE(std::isfinite(empty->GetFraction()));
  // The mark at 3 lies outside the range, and a maximum of 0 puts the maximum below the minimum.
  // Drawing must still succeed.
  empty->AddMark(3);
  empty->SetValueMax(0);
  ASSERT_EQ(0, empty->Draw(false));
  owner->values.clear();
  empty->SetValueMax(5);
  empty->OnLButtonDown(empty->GetScreenLeft() + 50, empty->GetScreenTop() + 5, 1, 0);
  empty->OnLButtonUp(empty->GetScreenLeft() + 50, empty->GetScreenTop() + 5, 1, 0);
  for (const ValueNote& n : owner->values) EXPECT_TRUE(std::isfinite(n.value));

  // A 2-pixel-wide slider has no usable track, with length 0 or less. A press still sends exactly
  // one report, and its value is finite.
  CViewSlider* narrow = Make<CViewSlider>("\"viewTop\":\"30\",\"viewWidth\":\"2\",\"viewHeight\":\"20\"");
  EXPECT_LE(narrow->GetTrackLength(), 0);
  owner->values.clear();
  narrow->OnLButtonDown(narrow->GetScreenLeft() + 1, narrow->GetScreenTop() + 5, 1, 0);
  ASSERT_EQ(1u, owner->values.size());
  EXPECT_TRUE(std::isfinite(owner->values[0].value));
  EXPECT_TRUE(std::isfinite(narrow->GetFraction()));
  narrow->OnLButtonUp(narrow->GetScreenLeft() + 1, narrow->GetScreenTop() + 5, 1, 0);
  ASSERT_EQ(0, narrow->Draw(false));
}

TEST_F(SliderTest, SpinnerStepsAndTypedValues) {
  // The text "0.0" and a maximum of 0.5 make the spinner decimal with a step of 0.01. The addon
  // value adds a viewTextAddon child.
  CViewSpinner* s = Make<CViewSpinner>(
      "\"viewWidth\":\"120\",\"viewHeight\":\"24\",\"value\":\"0.0\",\"valueMin\":\"0\",\"valueMax\":\"0.5\","
      "\"addon\":\"X\"");
  ASSERT_NE(nullptr, s->GetEdit());
  EXPECT_TRUE(s->IsDecimal());
  EXPECT_DOUBLE_EQ(0.01, s->GetValueStep());
  CViewAddSub* step = dynamic_cast<CViewAddSub*>(s->FindByName("viewAddSubInput"));
  ASSERT_NE(nullptr, step);
  EXPECT_NE(nullptr, s->FindByName("viewTextAddon"));
  // The step child's notify code 1 raises the value one step: the text becomes "0.01" and one
  // kValueChanged report is sent. Code 2 lowers it again.
  step->OnChildNotify(step, 1, 0, 1);
  EXPECT_STREQ("0.01", s->GetEdit()->GetText());
  ASSERT_EQ(1u, owner->values.size());
  EXPECT_EQ(CViewSpinner::kValueChanged, owner->values[0].kind);
  EXPECT_DOUBLE_EQ(0.01, owner->values[0].value);
  step->OnChildNotify(step, 2, 0, 1);
  EXPECT_STREQ("0.00", s->GetEdit()->GetText());
  // The value is already at the minimum of 0, so the count of reports stays at 2.
  step->OnChildNotify(step, 2, 0, 1);  // limited: unchanged, nothing
  EXPECT_EQ(2u, owner->values.size());

  // A typed value above the maximum reports the maximum; the text stays.
  s->GetEdit()->SetText("3");
  // This key commits the typed "3". It is above the maximum, so 0.5 is reported while the field
  // keeps the text as typed.
  s->GetEdit()->OnKey(257, 2, 0);
  ASSERT_EQ(3u, owner->values.size());
  EXPECT_DOUBLE_EQ(0.5, owner->values[2].value);
  EXPECT_STREQ("3", s->GetEdit()->GetText());
  // Committing again gives the same clamped value, so no new report is sent.
  s->GetEdit()->OnKey(257, 2, 0);
  EXPECT_EQ(3u, owner->values.size());

  // With no value settings the spinner is whole-numbered with step 1. SetValue(7.8) shows "7",
  // which cuts off the fraction instead of rounding to 8.
  CViewSpinner* n = Make<CViewSpinner>("\"viewTop\":\"30\",\"viewWidth\":\"120\",\"viewHeight\":\"24\"");
  EXPECT_FALSE(n->IsDecimal());
  EXPECT_DOUBLE_EQ(1.0, n->GetValueStep());
  EXPECT_EQ(0, n->SetValue(7.8));
  EXPECT_STREQ("7", n->GetEdit()->GetText());
  CViewSpinner* big = Make<CViewSpinner>(
      "\"viewTop\":\"60\",\"viewWidth\":\"120\",\"viewHeight\":\"24\",\"valueMax\":\"20\",\"valueStep\":\"5\"");
  EXPECT_DOUBLE_EQ(5.0, big->GetValueStep());
  // A spinner never created from a layout refuses SetValue with kErrFailed.
  CViewSpinner bare(inst);
  EXPECT_EQ(kErrFailed, bare.SetValue(1));

  LayoutDoc doc(
      "{\"viewSldA\":{\"viewWidth\":\"100\",\"viewHeight\":\"20\"},"
      "\"viewSpinB\":{\"viewWidth\":\"100\",\"viewHeight\":\"20\"}}");
  // Neither node names a type. The test expects the names alone, viewSldA and viewSpinB, to yield
  // a slider and a spinner.
  owner->CreateChild(doc.Node("viewSldA"));
  owner->CreateChild(doc.Node("viewSpinB"));
  EXPECT_NE(nullptr, dynamic_cast<CViewSlider*>(owner->FindByName("viewSldA")));
  EXPECT_NE(nullptr, dynamic_cast<CViewSpinner*>(owner->FindByName("viewSpinB")));
}
