// Single-line edits: the addition, number and text modes, selection by a
// double click, focus through the root's capture view and the reports.
#include "core/Result.h"
#include "view/ViewEdit.h"
#include "view/ViewEvent.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {

// The edit reads its clock through GetTick, so the tests decide double clicks by adding 150, 199
// or 200 to now between two releases.
class TickEdit : public CViewEditBase {
 public:
  using CViewEditBase::CViewEditBase;
  int32_t GetTick() override { return now; }
  int32_t now = 100000;
};

class EditTest : public RootWidgetFixture {
 protected:
};

}  // namespace

TEST_F(EditTest, AdditionStaysOutOfTheValue) {
  // The shown text is the value with the addition after it, "12" plus "%", so "12%" has four caret
  // stops, but only the first three, up to the value's end, belong to the value.
  TickEdit* e = Make<TickEdit>(
      "\"viewLeft\":\"10\",\"viewTop\":\"10\",\"viewWidth\":\"120\",\"viewHeight\":\"24\",\"text\":\"12\","
      "\"addition\":\"%\",\"inputType\":\"number\"");
  EXPECT_STREQ("12%", e->CViewText::GetText());
  EXPECT_STREQ("12", e->GetText());
  root->captureView = e;
  ASSERT_EQ(0, e->Draw(false));
  ASSERT_EQ(4u, e->GetStops().size());
  EXPECT_EQ(3, e->ValueStops());
  e->SetCaret(0);
  // Six presses of key 262 from the start try to push the caret into the addition; it must stay at
  // most at ValueStops, which is value index 2 here.
  for (int i = 0; i < 6; ++i) Key(e, 262);
  EXPECT_LE(e->GetCaret(), e->ValueStops());
  EXPECT_EQ(2, e->CaretToIndex(e->GetCaret()));
  Key(e, 50);  // '2' typed at the end of the value, before the addition
  EXPECT_STREQ("122", e->GetText());
  EXPECT_STREQ("122%", e->CViewText::GetText());

  // The focused edit keeps itself redrawn through the delayed tick.
  mainView.events.clear();
  // While the edit holds the root's capture, each draw queues a kEventFocusTick 50 ms ahead; once
  // the capture is cleared, a draw queues nothing.
  e->Draw(false);
  ASSERT_FALSE(mainView.events.empty());
  EXPECT_EQ(CViewEditBase::kEventFocusTick, mainView.events.back().code);
  EXPECT_EQ(50, mainView.events.back().delay);
  root->captureView = nullptr;
  mainView.events.clear();
  e->Draw(false);
  EXPECT_TRUE(mainView.events.empty());
}

TEST_F(EditTest, NumberAndTextModes) {
  TickEdit* e = Make<TickEdit>("\"viewWidth\":\"120\",\"viewHeight\":\"24\",\"text\":\"1\",\"inputType\":\"number\"");
  ASSERT_TRUE(e->IsNumberMode());
  // Each key is applied to the text left by the one before it: a minus after the first character,
  // a second dot and a letter are refused, and once the value reaches "1.319" a further digit is
  // refused.
  struct {
    int32_t key;
    const char* after;
  } typed[] = {{'-', "1"},   {'.', "1."},   {330, "1."},    {'3', "1.3"},
               {'A', "1.3"}, {321, "1.31"}, {'9', "1.319"}, {'8', "1.319"}};
  for (const auto& t : typed) {
    Key(e, t.key);
    EXPECT_STREQ(t.after, e->GetText()) << t.key;
  }
  EXPECT_EQ(kErrState, e->InsertChar(-1, '8'));
  ASSERT_EQ(0, e->SetText("4"));
  // A minus is refused with kErrState away from the start and accepted at index 0; a letter fails
  // with kErrFailed.
  EXPECT_EQ(kErrState, e->InsertChar(-1, '-'));
  EXPECT_EQ(kErrFailed, e->InsertChar(-1, 'x'));
  EXPECT_EQ(0, e->InsertChar(0, '-'));
  EXPECT_STREQ("-4", e->GetText());

  // A whole selection is replaced even when the value is full.
  ASSERT_EQ(0, e->SetText("12345"));
  e->Draw(false);
  const int32_t x = e->GetScreenLeft() + 60, y = e->GetScreenTop() + 5;
  // These two releases, 150 ms apart, make a double click that selects the whole full value, so a
  // typed '7' replaces it.
  e->OnLButtonUp(x, y, 0, 0);
  e->now += 150;
  e->OnLButtonUp(x, y, 0, 0);
  EXPECT_EQ(0, e->GetSelStart());
  Key(e, '7');
  EXPECT_STREQ("7", e->GetText());

  TickEdit* t = Make<TickEdit>("\"viewTop\":\"30\",\"viewWidth\":\"120\",\"viewHeight\":\"24\",\"text\":\"ab\"");
  EXPECT_FALSE(t->IsNumberMode());
  // Without the number input type, neither of these keys changes the text.
  Key(t, 'C');
  Key(t, '5');
  EXPECT_STREQ("ab", t->GetText());
  EXPECT_EQ(kErrArg, t->SetText(nullptr));
}

TEST_F(EditTest, DoubleClickSelectsAllAndFocusReports) {
  TickEdit* e = Make<TickEdit>(
      "\"viewLeft\":\"20\",\"viewTop\":\"20\",\"viewWidth\":\"120\",\"viewHeight\":\"24\",\"text\":\"987\","
      "\"inputType\":\"number\"");
  e->Draw(false);
  const int32_t x = e->GetScreenLeft() + 10, y = e->GetScreenTop() + 5;
  // Releases 200 ms apart are two single clicks.
  EXPECT_EQ(0, e->OnLButtonUp(x, y, 0, 0));
  EXPECT_EQ(e, root->captureView);
  e->now += 200;
  e->OnLButtonUp(x, y, 0, 0);
  // A start of -1 means nothing is selected.
  EXPECT_EQ(-1, e->GetSelStart());
  e->now += 199;
  e->OnLButtonUp(x, y, 0, 0);
  EXPECT_EQ(0, e->GetSelStart());
  EXPECT_EQ(e->ValueStops(), e->GetSelEnd());
  e->Draw(false);  // the highlight is drawn over the text
  Key(e, 259);
  EXPECT_STREQ("", e->GetText());

  // Enter reports 7 with extra 1 and keeps the focus.
  Key(e, 257);
  ASSERT_EQ(1u, owner->notes.size());
  EXPECT_EQ(CViewEditBase::kNotifyEdited, owner->notes[0].kind);
  EXPECT_EQ(1, owner->notes[0].extra);
  EXPECT_EQ(e, root->captureView);
  // A release outside drops the focus and reports 7 with extra 0.
  EXPECT_EQ(kErrFailed, e->OnLButtonUp(500, 300, 0, 0));
  EXPECT_EQ(nullptr, root->captureView);
  ASSERT_EQ(2u, owner->notes.size());
  EXPECT_EQ(0, owner->notes[1].extra);
  // The focus is already gone, so a second release outside sends no new report.
  EXPECT_EQ(kErrFailed, e->OnLButtonUp(500, 300, 0, 0));
  EXPECT_EQ(2u, owner->notes.size());
  // Escape gives the focus up without a report.
  e->OnLButtonUp(x, y, 0, 0);
  Key(e, 256);
  EXPECT_EQ(nullptr, root->captureView);
  EXPECT_EQ(2u, owner->notes.size());
}

TEST_F(EditTest, DisplayEdit) {
  LayoutDoc doc("{\"viewEditFps\":{\"viewWidth\":\"100\",\"viewHeight\":\"24\",\"text\":\"30\",\"addition\":\"fps\"}}");
  // Unlike TickEdit, this edit's typed keys insert nothing and only its caret column moves; when
  // focused, its draw queues a tick 500 ms ahead instead of 50.
  owner->CreateChild(doc.Node("viewEditFps"));
  CViewEdit* e = dynamic_cast<CViewEdit*>(owner->FindByName("viewEditFps"));
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("30fps", e->GetShownText());
  // A null value fails; a new value keeps the addition after it.
  EXPECT_EQ(kErrFailed, e->SetValue(nullptr));
  EXPECT_EQ(0, e->SetValue("25"));
  EXPECT_STREQ("25fps", e->GetShownText());
  Key(e, 263);
  Key(e, 263);
  EXPECT_EQ(0, e->GetCaretColumn());
  Key(e, 262);
  EXPECT_EQ(1, e->GetCaretColumn());
  Key(e, 'A');  // typed keys insert nothing
  EXPECT_STREQ("25fps", e->GetShownText());
  EXPECT_EQ(0, e->OnLButtonDown(5, 5, 0, 0));
  EXPECT_EQ(e, root->captureView);
  EXPECT_TRUE(e->IsFocused());
  mainView.events.clear();
  e->Draw(false);
  ASSERT_FALSE(mainView.events.empty());
  EXPECT_EQ(500, mainView.events.back().delay);
  e->EndFocus();
  EXPECT_FALSE(e->IsFocused());
  root->captureView = nullptr;
}
