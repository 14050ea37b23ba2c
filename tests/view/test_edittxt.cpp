// The multi-line editor: line splitting and joining, the character table,
// caret placement, line editing keys, the context menu and the clipboard.
#include <GLFW/glfw3.h>

#include "core/OsLayer.h"
#include "core/Result.h"
#include "support/TestProcess.h"
#include "view/ViewEditTxt.h"
#include "view/ViewEvent.h"
#include "view/ViewMenu.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {

class EditTxtTest : public RootWidgetFixture {
 protected:
  CViewEditTxt* Editor(bool multi) {
    LayoutDoc doc(
        "{\"v\":{\"viewLeft\":\"10\",\"viewTop\":\"10\",\"viewWidth\":\"300\",\"viewHeight\":\"30\","
        "\"textSize\":\"20\"}}");
    CViewEditTxt* e = new CViewEditTxt(inst);
    e->SetMultiLine(multi);
    e->Create(owner, doc.Node("v"));
    return e;
  }
};

}  // namespace

TEST_F(EditTxtTest, LinesAndCharacters) {
  CViewEditTxt* e = Editor(true);
  struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {{"a\x07\nb\n", {"a", "b"}},
               {"\n\n", {"", ""}},
               {"", {}},
               {"a\n\x07"
                "b",
                {"a", "b"}},
               {"x\x07\x07y", {"x", "", "y"}}};
  for (const auto& c : cases) {
    e->SplitLines(c.text);
    EXPECT_EQ(c.lines, e->GetLines()) << c.text;
  }
  ASSERT_EQ(0, e->SetText(""));
  EXPECT_EQ(std::vector<std::string>{""}, e->GetLines());
  ASSERT_EQ(0, e->SetText("a\nb"));
  EXPECT_STREQ("a\nb", e->GetText());
  ASSERT_EQ(0, e->SetText("a"));
  EXPECT_STREQ("a", e->GetText());
  EXPECT_EQ(kErrArg, e->SetText(nullptr));

  CViewEditTxt* s = Editor(false);
  ASSERT_EQ(0, s->SetText("\xE4\xB8\xAD"
                          "b"));  // 中b
  EXPECT_EQ((std::vector<int32_t>{3, 1}), s->GetCharTable());
  EXPECT_EQ(3, s->CaretToIndex(1));
  EXPECT_EQ(4, s->CaretToIndex(-1));
  EXPECT_EQ(0, s->CaretToIndex(0));
  s->SetText("ab\xC3");  // a broken tail has no entries
  EXPECT_EQ((std::vector<int32_t>{1, 1}), s->GetCharTable());
}

TEST_F(EditTxtTest, CaretFromClicksAndLineKeys) {
  CViewEditTxt* e = Editor(true);
  ASSERT_EQ(0, e->SetText("abcd\nxy"));
  root->captureView = e;
  ASSERT_EQ(0, e->Draw(false));
  const std::vector<int32_t> stops = e->GetStops();
  ASSERT_GE(stops.size(), 2u);
  const int32_t mid = (stops[0] + stops[1]) / 2;
  EXPECT_EQ(0, e->PlaceCaret(e->GetScreenLeft() + mid - 1));
  EXPECT_EQ(0, e->GetCaret());
  EXPECT_EQ(0, e->PlaceCaret(e->GetScreenLeft() + mid + 1));
  EXPECT_EQ(1, e->GetCaret());
  EXPECT_EQ(0, e->PlaceCaret(e->GetScreenLeft() + 299));
  EXPECT_EQ(-1, e->GetCaret());

  // Enter after "ab" splits the line; the caret starts the new one.
  e->SetCaret(2);
  Key(e, 257);
  EXPECT_EQ((std::vector<std::string>{"ab", "cd", "xy"}), e->GetLines());
  EXPECT_EQ(1, e->GetCurrentLine());
  EXPECT_EQ(0, e->GetCaret());
  EXPECT_TRUE(owner->notes.empty());
  // Backspace at the start joins with the previous line.
  Key(e, 259);
  EXPECT_EQ((std::vector<std::string>{"abcd", "xy"}), e->GetLines());
  EXPECT_EQ(0, e->GetCurrentLine());
  // At the start of the first line it changes nothing.
  e->SetCaret(0);
  Key(e, 259);
  EXPECT_EQ((std::vector<std::string>{"abcd", "xy"}), e->GetLines());
  // Delete at the end of the last line changes nothing; elsewhere it joins.
  Key(e, 264);
  EXPECT_EQ(1, e->GetCurrentLine());
  e->SetCaret(-1);
  Key(e, 261);
  EXPECT_EQ((std::vector<std::string>{"abcd", "xy"}), e->GetLines());
  Key(e, 265);
  e->SetCaret(-1);
  Key(e, 261);
  EXPECT_EQ(std::vector<std::string>{"abcdxy"}, e->GetLines());
  // Characters are written back into the current line.
  e->SetCaret(-1);
  e->OnChar(0x4E2D);
  EXPECT_STREQ("abcdxy\xE4\xB8\xAD", e->GetText());
  Key(e, 259);
  EXPECT_STREQ("abcdxy", e->GetText());
}

TEST_F(EditTxtTest, ContextMenuAndClipboard) {
  CViewEditTxt* e = Editor(false);
  EXPECT_EQ(kErrFailed, e->OnRButtonUp(500, 300, 0, 0));
  EXPECT_EQ(nullptr, e->GetMenu());
  ASSERT_EQ(0, e->OnRButtonUp(20, 20, 0, 0));
  ASSERT_NE(nullptr, e->GetMenu());
  EXPECT_EQ(0, e->RequestRedraw(e));

  // Typed outside the 16-bit plane: the whole character.
  e->OnChar(0x1F600);
  EXPECT_STREQ("\xF0\x9F\x98\x80", e->GetText());
  EXPECT_EQ(std::vector<int32_t>{4}, e->GetCharTable());

  if (!glfwInit()) GTEST_SKIP() << "no display";
  // Copy of an empty value leaves the clipboard; delete through the menu.
  ASSERT_EQ(0, ClipboardSetText("keep", 0));
  CViewEditTxt* empty = Editor(false);
  EXPECT_EQ(0, empty->Copy());
  EXPECT_STREQ("keep", glfwGetClipboardString(nullptr));
  ASSERT_EQ(0, e->Copy());
  EXPECT_STREQ("\xF0\x9F\x98\x80", glfwGetClipboardString(nullptr));
  ASSERT_EQ(0, e->SetText("x"));
  e->OnChildNotify(e->GetMenu(), CViewMenu::kNotifyChosen, CViewEditTxt::kCmdPaste, 0);
  EXPECT_EQ(nullptr, e->GetMenu());
  EXPECT_STREQ("\xF0\x9F\x98\x80", e->GetText());
  e->OnRButtonUp(20, 20, 0, 0);
  e->OnChildNotify(e->GetMenu(), CViewMenu::kNotifyChosen, CViewEditTxt::kCmdDelete, 0);
  EXPECT_STREQ("", e->GetText());

  // A long paste keeps whole characters: 600 emoji are 2400 bytes of UTF-16.
  std::string many;
  for (int i = 0; i < 600; ++i) many += "\xF0\x9F\x98\x80";
  ASSERT_EQ(0, ClipboardSetText(many.c_str(), 0));
  ASSERT_EQ(0, e->Paste());
  const std::string pasted = e->GetText();
  EXPECT_EQ(0u, pasted.size() % 4);
  EXPECT_GT(pasted.size(), 0u);
  EXPECT_LE(pasted.size(), 1023u);
  EXPECT_EQ(pasted.size() / 4, e->GetCharTable().size());

  // An empty clipboard empties the editor.
  glfwSetClipboardString(nullptr, "");
  ASSERT_EQ(0, e->Paste());
  EXPECT_STREQ("", e->GetText());
  velmo_test::PinGraphicsDrivers();
  glfwTerminate();
}
