// The shortcut dialog over the live shortcut table: its layout, the row
// height for the dialog's height, selecting a row with a click, the key
// names it writes, refusing a combination already in use (another entry's
// or the entry's own), ignoring lone modifiers, and the close button that
// writes the user's copy only after a change, which the next start reads.
#include <GLFW/glfw3.h>

#include <fstream>

#include "core/OsLayer.h"
#include "view/OverlayUtil.h"
#include "view/ViewEventKey.h"
#include "view/ViewShortCut.h"

using namespace velmo_test;

namespace {

class ShortcutDialogTest : public OverlayFixture<OverlayRoot> {
 protected:
  void SetUp() override {
    W = 1000;
    H = 900;
    OverlayFixture<OverlayRoot>::SetUp();
    MakePanes();
    if (!inst->dataFolder[0]) snprintf(inst->dataFolder, sizeof(inst->dataFolder), "%s", env.data().c_str());
    DirCreatePath(inst->dataFolder);
    root->keys = new CViewEventKey(inst, root.get());  // the root owns it
    dialog = new CViewShortCut(inst);
    ASSERT_EQ(0, dialog->LoadJsonFile(CViewShortCut::kLayout, 0));
    ASSERT_EQ(root.get(), dialog->GetParent());
    root->toolDialog = dialog;
    dialog->Draw(false);
  }
  void TearDown() override {
    root->toolDialog = nullptr;
    OverlayFixture<OverlayRoot>::TearDown();  // the root deletes its child dialog
  }
  // A click in the list on row `index` (window coordinates).
  void ClickRow(int32_t index) {
    const int32_t x = dialog->GetScreenLeft() + 40;
    const int32_t y = dialog->GetScreenTop() + CViewShortCut::kListTop + dialog->RowHeight() * index + 4;
    ASSERT_EQ(0, dialog->OnLButtonUp(x, y, 0, 0));
  }
  qorKeyFunc* Entry(int32_t index) {
    POSITION pos = root->keys->Table().GetHeadPosition();
    for (int32_t i = 0; pos; ++i) {
      qorKeyFunc* f = root->keys->Table().GetNext(pos);
      if (i == index) return f;
    }
    return nullptr;
  }
  // Press and release with the modifiers held (GLFW bits).
  void Key(int32_t key, int32_t mods = 0) {
    dialog->OnKey(key, GLFW_PRESS, mods);
    dialog->OnKey(key, GLFW_RELEASE, mods);
  }
  CViewBase* CloseButton() { return static_cast<CViewBase*>(dialog->FindById(CViewShortCut::kIdClose)); }
  std::string UserCopy() const { return std::string(inst->dataFolder) + CViewEventKey::kFileName; }

  CViewShortCut* dialog = nullptr;
};

}  // namespace

TEST_F(ShortcutDialogTest, LayoutAndListTakeTheWholeTable) {
  EXPECT_EQ((int32_t)(W * 0.24), dialog->GetWidth());
  EXPECT_EQ((int32_t)(H * 0.70), dialog->GetHeight());
  EXPECT_STREQ("CViewShortCut", dialog->GetName());
  ASSERT_NE(nullptr, dialog->Table());
  EXPECT_EQ(25, dialog->Table()->GetCount());
  ASSERT_NE(nullptr, CloseButton());
  EXPECT_EQ(20, dialog->ListRect().left);
  EXPECT_EQ(CViewShortCut::kListTop, dialog->ListRect().top);
}

TEST_F(ShortcutDialogTest, RowHeightFollowsTheDialogHeight) {
  // 25 entries: (640 - 40) / 25 = 24, (500 - 40) / 25 = 18, never above 24.
  const struct { int32_t height, row; } cases[] = {{640, 24}, {500, 18}, {900, 24}, {300, 10}};
  for (const auto& c : cases) {
    dialog->SetPosition(0, 0, 300, c.height);
    dialog->Draw(false);
    EXPECT_EQ(c.row, dialog->RowHeight()) << c.height;
  }
}

TEST_F(ShortcutDialogTest, ClickSelectsRowAndBelowTheListSelectsNothing) {
  ClickRow(2);
  EXPECT_EQ(Entry(2), dialog->Selected());
  ClickRow(0);
  EXPECT_EQ(Entry(0), dialog->Selected());
  // Below the last row.
  const int32_t y = dialog->GetScreenTop() + CViewShortCut::kListTop + dialog->RowHeight() * 25 + 4;
  if (y < dialog->GetScreenTop() + dialog->GetHeight()) {
    ASSERT_EQ(0, dialog->OnLButtonUp(dialog->GetScreenLeft() + 40, y, 0, 0));
    EXPECT_EQ(nullptr, dialog->Selected());
  }
  // Outside the dialog.
  EXPECT_EQ(qor::kErrFailed, dialog->OnLButtonUp(dialog->GetScreenLeft() - 5, y, 0, 0));
}

TEST_F(ShortcutDialogTest, KeysGetTheirNames) {
  const struct {
    int32_t key, mods;
    int32_t storedKey;
    const char* disp;  // null: the text stays as it was
  } cases[] = {
      {300, 0, 300, "F11"},        {290, 0, 290, "F1"},    {267, 0, 267, "PageDown"}, {264, 0, 264, "!"},
      {265, 0, 265, "^"},          {269, 0, 269, "End"},   {98, 0, 66, "B"},          {'7', 0, '7', "7"},
      {268, 0, 268, "Home"},       {257, 0, 257, nullptr},  // Enter: the key changes, its text does not
      {75, GLFW_MOD_ALT, 75, "K"},
  };
  ClickRow(16);  // "pausePlay": Space, no modifiers
  qorKeyFunc* f = dialog->Selected();
  ASSERT_NE(nullptr, f);
  for (const auto& c : cases) {
    const std::string before = f->disp ? f->disp : "";
    Key(c.key, c.mods);
    EXPECT_EQ(c.storedKey, f->key) << c.key;
    EXPECT_EQ(c.disp ? std::string(c.disp) : before, std::string(f->disp ? f->disp : "")) << c.key;
    EXPECT_EQ((c.mods & GLFW_MOD_ALT) ? 1 : 0, f->alt) << c.key;
  }
  EXPECT_TRUE(dialog->Changed());
}

TEST_F(ShortcutDialogTest, TakenCombinationsAndLoneModifiersChangeNothing) {
  ClickRow(15);  // "openLinker": L
  qorKeyFunc* f = dialog->Selected();
  ASSERT_NE(nullptr, f);
  const int32_t key = f->key;
  // Ctrl+B (another entry's), L (its own), Shift and Ctrl alone.
  Key('B', GLFW_MOD_CONTROL);
  Key('L');
  Key(340, GLFW_MOD_SHIFT);
  Key(341, GLFW_MOD_CONTROL);
  EXPECT_EQ(key, f->key);
  EXPECT_EQ(0, f->control);
  EXPECT_STREQ("L", f->disp);
  EXPECT_FALSE(dialog->Changed());
  // Without a selection every key is ignored.
  ClickRow(0);
  ASSERT_EQ(0,
            dialog->OnLButtonUp(dialog->GetScreenLeft() + 40,
                                dialog->GetScreenTop() + CViewShortCut::kListTop + dialog->RowHeight() * 25 + 2, 0, 0));
  Key('Y');
  EXPECT_FALSE(dialog->Changed());
}

TEST_F(ShortcutDialogTest, CloseSavesOnlyAfterAChangeAndTheNextStartUsesIt) {
  ASSERT_NE(nullptr, CloseButton());
  dialog->OnChildEvent(CloseButton(), kMouseLDown);
  EXPECT_FALSE(FileExists(UserCopy().c_str()));
  ASSERT_EQ(1u, mainView.events.size());
  EXPECT_EQ(0x50000001, mainView.events[0].code);
  EXPECT_EQ(dialog, mainView.events[0].data);

  ClickRow(15);  // "openLinker": L becomes Ctrl+Shift+J
  Key('J', GLFW_MOD_CONTROL | GLFW_MOD_SHIFT);
  dialog->OnChildEvent(CloseButton(), kMouseLDown);
  ASSERT_TRUE(FileExists(UserCopy().c_str()));

  // The next start reads the user's copy.
  CViewEventKey next(inst, root.get());
  ASSERT_EQ(0, next.Load());
  qorKeyFunc* f = next.Lookup('J', true, true, false);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(CViewEventKey::kFuncPreview, f->func);
  EXPECT_STREQ("J", f->disp);
  EXPECT_EQ(nullptr, next.Lookup('L', false, false, false));
}
