// The subtitle text box against a recording link to the engine: every change
// of the text is written once to the current item, typing and a left-button
// release save the project once, the focused box keeps what is being typed,
// and the box shows only for one current subtitle item.
#include <map>
#include <string>
#include <vector>

#include "board/ViewEditSubtext.h"
#include "board/ViewItemBase.h"
#include "core/ItemParam.h"
#include "core/Result.h"
#include "view/ViewEvent.h"
#include "view/ViewLinks.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {

struct FakeText {
  int32_t type = 4;
  std::string text;
};

// Records text writes and saves; answers type and text of its items.
class TextLink : public CViewEngnLink {
 public:
  void Seek(int64_t) override {}
  int64_t GetDuration() override { return 0; }
  void SetBoardView(double, int64_t, int64_t) override {}
  int32_t SetInfo(int32_t, int32_t, int64_t, void*) override { return 0; }
  void ForgetProjectPath() override {}
  int32_t SaveProject(const char*, bool) override {
    ++saves;
    return 0;
  }
  int32_t SetParam(void* item, int32_t id, int32_t, int64_t, void* data, bool) override {
    if (id != QOR_PARAM_SUBTT_TEXT || !item) return kErrArg;
    writes.push_back(static_cast<const char*>(data));
    static_cast<FakeText*>(item)->text = writes.back();
    return 0;
  }
  int32_t GetParam(void* item, int32_t id, int32_t, int64_t* out, void* data) override {
    FakeText* t = static_cast<FakeText*>(item);
    if (!t) return kErrArg;
    if (id == QOR_PARAM_ITEM_TYPE) {
      if (out) *out = t->type;
      return 0;
    }
    if (id == QOR_PARAM_SUBTT_TEXT) {
      if (data) *static_cast<const char**>(data) = t->text.c_str();
      return 0;
    }
    return kErrArg;
  }
  std::vector<std::string> writes;
  int32_t saves = 0;
};

class EditSubtextTest : public RootWidgetFixture {
 protected:
  void SetUp() override {
    RootWidgetFixture::SetUp();
    inst->SetEngine(&link);
    box = Make<CViewEditSubtext>(
        "\"viewID\":\"0X1000311C\",\"viewLeft\":\"10\",\"viewTop\":\"4\",\"viewWidth\":\"300\","
        "\"viewHeight\":\"26\",\"inputType\":\"text\",\"colorFill\":\"0X29292D\",\"textSize\":\"18\"");
    first.text = "hello";
    second.text = "other";
    inst->currentItem = &first;
  }
  void TearDown() override {
    root->captureView = nullptr;
    RootWidgetFixture::TearDown();
    inst = nullptr;
  }
  TextLink link;
  FakeText first, second;
  CViewEditSubtext* box = nullptr;
};

TEST_F(EditSubtextTest, EveryChangeIsWrittenOnceAndAReleaseSavesOnce) {
  ASSERT_EQ(0, box->LoadFromItem(nullptr));
  EXPECT_STREQ("hello", box->GetText());
  EXPECT_TRUE(link.writes.empty()) << "the item's own text is not written back";
  root->captureView = box;
  box->SetCaret(-1);
  box->OnChar('!');
  EXPECT_EQ((std::vector<std::string>{"hello!"}), link.writes);
  EXPECT_EQ("hello!", first.text);
  Key(box, 259);  // Backspace: back to the old text, a second write
  EXPECT_EQ((std::vector<std::string>{"hello!", "hello"}), link.writes);
  // A key that changes nothing writes nothing.
  Key(box, 262);
  EXPECT_EQ(2u, link.writes.size());
  EXPECT_TRUE(box->IsTyped());
  const int32_t x = box->GetScreenLeft() + 5, y = box->GetScreenTop() + 5;
  box->OnLButtonUp(x, y, 0, 0);
  EXPECT_EQ(1, link.saves);
  box->OnLButtonUp(x, y, 0, 0);
  EXPECT_EQ(1, link.saves) << "nothing typed since";
}

TEST_F(EditSubtextTest, FocusKeepsTheTypedTextAndOtherKindsAreLeftAlone) {
  EXPECT_EQ(0, box->LoadFromItem(&first));
  root->captureView = box;
  EXPECT_EQ(0, box->LoadFromItem(&second));
  EXPECT_STREQ("hello", box->GetText()) << "typing is not disturbed";
  root->captureView = nullptr;
  EXPECT_EQ(0, box->LoadFromItem(&second));
  EXPECT_STREQ("other", box->GetText());
  // Loading another item's text does not write it into the current item.
  EXPECT_TRUE(link.writes.empty());
  EXPECT_EQ("hello", first.text);
  FakeText clip;
  clip.type = 1;
  clip.text = "clip";
  EXPECT_EQ(0, box->LoadFromItem(&clip));
  EXPECT_STREQ("other", box->GetText());
  inst->currentItem = nullptr;
  EXPECT_EQ((int32_t)0x80100008, box->LoadFromItem(nullptr));
}

TEST_F(EditSubtextTest, ShownOnlyForOneCurrentSubtitle) {
  EXPECT_TRUE(box->ShowsForCurrent());
  FakeText clip;
  clip.type = 1;
  const int32_t x = box->GetScreenLeft() + 5, y = box->GetScreenTop() + 5;
  EXPECT_TRUE(box->HitTest(x, y));
  inst->currentItem = &clip;
  EXPECT_FALSE(box->ShowsForCurrent());
  EXPECT_FALSE(box->HitTest(x, y)) << "a hidden box takes no click";
  inst->currentItem = nullptr;
  EXPECT_FALSE(box->ShowsForCurrent());
  // Two items in the selection: hidden.
  inst->currentItem = &first;
  CViewItemBase a(nullptr, inst), b(nullptr, inst);
  inst->AddSelected(&a);
  inst->AddSelected(&b);
  EXPECT_FALSE(box->ShowsForCurrent());
  inst->ClearSelected();
}

}  // namespace
