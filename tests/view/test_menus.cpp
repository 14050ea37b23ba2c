// List entries, menus built from their files, select boxes and their lists,
// and hostile menu and select files.
#include <cmath>

#include "core/Result.h"
#include "view/ViewMenu.h"
#include "view/ViewSelect.h"
#include "view/WidgetTestUtil.h"

using namespace velmo_test;
using namespace qor;

namespace {

// Fixture helpers for building menus and collecting their entries.
class MenuTest : public WidgetFixture {
 protected:
  // The returned unique_ptr owns the menu, so each temporary menu is destroyed at the end of its
  // full expression. A failed CreateFromFile is only recorded, with the file name, and the menu is
  // still returned.
  std::unique_ptr<CViewMenu> Open(const char* file) {
    std::unique_ptr<CViewMenu> m(new CViewMenu(inst.get()));
    EXPECT_EQ(0, m->CreateFromFile(file, owner.get())) << file;
    return m;
  }
  // Walks the child list in order through POSITION and keeps only CViewMenuItem children. Dividers
  // and any other children are skipped, and entries keep their file order.
  static std::vector<CViewMenuItem*> Items(CViewBase* v) {
    std::vector<CViewMenuItem*> out;
    POSITION pos = v->Children().GetHeadPosition();
    while (pos)
      if (auto* i = dynamic_cast<CViewMenuItem*>(v->Children().GetNext(pos))) out.push_back(i);
    return out;
  }
};

}  // namespace

TEST_F(MenuTest, EntryActiveMarkAndReleases) {
  // Active colours equal to the plain ones: the state changes, no redraw.
  CViewChildBase* same = Make<CViewChildBase>(
      "\"viewWidth\":\"50\",\"viewHeight\":\"20\",\"colorFill\":\"0XFF112233\",\"colorActive\":\"0XFF112233\","
      "\"textColor\":\"0XFFFFFFFF\",\"textColorActive\":\"0XFFFFFFFF\"");
  // Drawing clears the dirty flags first, so the check after SetActive sees only what activation
  // itself changed.
  owner->Draw(false);
  ASSERT_FALSE(same->IsDirty());
  same->SetActive(true);
  EXPECT_TRUE(same->IsActive());
  EXPECT_FALSE(same->IsDirty());
  // Without the keys the active colours are the resolved plain ones.
  CViewChildBase* plain = Make<CViewChildBase>("\"viewTop\":\"30\",\"viewWidth\":\"50\",\"viewHeight\":\"20\"");
  EXPECT_EQ(plain->GetColorFill(), plain->GetColorActive());
  CViewChildBase* marked = Make<CViewChildBase>(
      "\"viewTop\":\"60\",\"viewWidth\":\"50\",\"viewHeight\":\"20\",\"colorActive\":\"0XFF00FF00\","
      "\"colorDisable\":\"0XFF0000FF\",\"actived\":\"true\"");
  EXPECT_TRUE(marked->IsActive());
  EXPECT_EQ(ColorSwapRBOpaque(0xFF00FF00u), marked->StateColor());
  marked->SetEnable(false);
  EXPECT_EQ(ColorSwapRB(0xFF0000FFu), marked->StateColor());
  marked->SetEnable(true);
  // The redraw clears the dirty flag again. The active and plain fill colours differ here, so
  // deactivating must mark the entry dirty.
  owner->Draw(false);
  marked->SetActive(false);
  EXPECT_TRUE(marked->IsDirty());

  // Releases: outside, hidden, disabled report nothing; inside reports 1005.
  EXPECT_EQ(kErrFailed, plain->OnLButtonUp(200, 200, 0, 0));
  plain->SetShow(false);
  EXPECT_EQ(kErrState, plain->OnLButtonUp(10, 40, 0, 0));
  plain->SetShow(true);
  plain->SetEnable(false);
  EXPECT_EQ(kErrState, plain->OnLButtonUp(10, 40, 0, 0));
  // None of the three refused releases produced an event.
  EXPECT_TRUE(owner->events.empty());
  plain->SetEnable(true);
  EXPECT_EQ(0, plain->OnLButtonUp(10, 40, 0, 0));
  ASSERT_EQ(1u, owner->events.size());
  EXPECT_EQ(plain, owner->events[0].sender);
  EXPECT_EQ(CViewChildBase::kEventClicked, owner->events[0].kind);
}

TEST_F(MenuTest, MenuFilesBuildTheirEntries) {
  auto edit = Open("res/json/menu/qorMenu_TopbarEdit.json");
  std::vector<CViewMenuItem*> items = Items(edit.get());
  ASSERT_EQ(6u, items.size());
  // Entry ids follow the file order, one apart, starting at 0x10000201.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(0x10000201 + i, items[i]->GetViewID());
  EXPECT_STREQ("Ctrl+Z", items[0]->GetSubText());
  // The entries are 16 pixels narrower than the 136-wide menu.
  EXPECT_EQ(136, edit->GetWidth());
  EXPECT_EQ(120, items[0]->GetWidth());  // the menu's client width

  EXPECT_TRUE(Items(Open("res/json/menu/qorMenu_MovieTrack.json").get()).empty());

  // Every menu file of the archive parses and builds at least one entry
  // (but the track menu).
  const char* files[] = {"BoardPointer",   "EditText",  "FlagPos",    "ItemAudio", "ItemBase",      "ItemDelete",
                         "ItemDraft",      "ItemGroup", "ItemMulti",  "ItemNone",  "ItemSubtt",     "ItemVideo",
                         "MediaDraft",     "MediaItem", "MediaMovie", "MediaSort", "MovieBarRatio", "MovieBarSpeed",
                         "MovieBarWindow", "TimeThumb", "TopbarFile", "TopbarHelp"};
  // Each path is built from the stem, and streaming f names the file that built no entry.
  for (const char* f : files) {
    std::string path = std::string("res/json/menu/qorMenu_") + f + ".json";
    EXPECT_FALSE(Items(Open(path.c_str()).get()).empty()) << f;
  }
  // Dividers come with the entries; their keys do not make entries.
  auto none = Open("res/json/menu/qorMenu_ItemNone.json");
  EXPECT_EQ(8, none->Children().GetCount());
  EXPECT_EQ(6u, Items(none.get()).size());

  // A file that cannot be opened fails and leaves no partly built children behind.
  CViewMenu missing(inst.get());
  EXPECT_EQ(kErrFailed, missing.CreateFromFile("res/json/menu/qorMenu_Nothing.json", owner.get()));
  EXPECT_EQ(0, missing.Children().GetCount());
}

TEST_F(MenuTest, DuplicateIdsAndWidths) {
  // Both entries share id 0x10 and use width 0. The "other" key builds no entry, so Items finds
  // exactly two.
  LayoutDoc doc(
      "{\"viewMenu\":{\"viewWidth\":\"200\",\"viewHeight\":\"100\","
      "\"viewMenuItemA\":{\"viewTop\":\"0\",\"viewWidth\":\"0\",\"viewHeight\":\"28\",\"viewID\":\"0X10\","
      "\"text\":\"first\",\"subText\":\"Ctrl+A\"},"
      "\"viewMenuItemB\":{\"viewTop\":\"32\",\"viewWidth\":\"0\",\"viewHeight\":\"28\",\"viewID\":\"0X10\","
      "\"text\":\"second\",\"subText\":\"Ctrl+B\",\"subTextWidth\":\"40\"},"
      "\"other\":{\"viewID\":\"0X11\"}}}");
  CViewMenu m(inst.get());
  ASSERT_EQ(0, m.CreateFromNode(doc.Node("viewMenu"), owner.get()));
  std::vector<CViewMenuItem*> items = Items(&m);
  ASSERT_EQ(2u, items.size());
  // The lookups treat duplicates differently: EnableItem and SetItemActive reach the later entry,
  // GetItemText answers with the first one, and an unknown id returns 0 for EnableItem but nullptr
  // for the text.
  EXPECT_EQ(0, m.EnableItem(0x10, false));
  EXPECT_TRUE(items[0]->IsEnable());
  EXPECT_FALSE(items[1]->IsEnable());
  EXPECT_STREQ("first", m.GetItemText(0x10));
  EXPECT_EQ(nullptr, m.GetItemText(0x99));
  EXPECT_EQ(0, m.EnableItem(0x99, false));
  m.SetItemActive(0x10, true);
  EXPECT_FALSE(items[0]->IsActive());
  EXPECT_TRUE(items[1]->IsActive());
  m.ClearActive();
  EXPECT_FALSE(items[1]->IsActive());
  m.EnableAll();
  EXPECT_TRUE(items[1]->IsEnable());

  // Client width 200 - 16 - 16: 30 % is 50, fixed at the first layout.
  const int32_t w = items[0]->GetClientWidth();
  // The width is truncated toward zero, while the second entry keeps its explicit 40.
  EXPECT_EQ((int32_t)(w * 0.3), items[0]->GetSubTextWidth());
  EXPECT_EQ(40, items[1]->GetSubTextWidth());
  const qorRect sub = items[0]->GetSubTextRect();
  // With w 168 and a sub text width of 50, the sub text starts at 8 + 168 - 50 = 126, and the main
  // text runs from 8 to 118, leaving an 8-pixel gap.
  EXPECT_EQ(8 + w - items[0]->GetSubTextWidth(), sub.left);
  EXPECT_EQ(sub.left - 8, items[0]->GetTextRect().right);
  EXPECT_EQ(8, items[0]->GetTextRect().left);
  items[0]->ApplyMargins();
  EXPECT_EQ((int32_t)(w * 0.3), items[0]->GetSubTextWidth());
  // A negative width is refused.
  EXPECT_EQ(kErrFailed, items[0]->SetWidths(-1, 0));
}

// The menu is allocated with new and never deleted here, because the owner deletes it during the
// notification. After that click, m is not touched again.
TEST_F(MenuTest, ClicksReportTheCommandAndOwnerMayDelete) {
  CViewMenu* m = new CViewMenu(inst.get());
  ASSERT_EQ(0, m->CreateFromFile("res/json/menu/qorMenu_ItemBase.json", owner.get()));
  // Show and Draw place the menu, so the entries have screen positions before the point is taken.
  ASSERT_EQ(0, m->Show(100, 50));
  m->Draw(false);
  std::vector<CViewMenuItem*> items = Items(m);
  ASSERT_EQ(3u, items.size());
  const int x = items[1]->GetScreenLeft() + 10, y = items[1]->GetScreenTop() + 10;

  // A disabled entry reports nothing: the menu stays open.
  m->EnableItem(0x10003501, false);
  Click(m, x, y);
  EXPECT_TRUE(owner->notes.empty());
  EXPECT_TRUE(m->IsOpen());
  m->EnableAll();

  // The owner deletes the menu while the report runs.
  owner->deleteOnKind = CViewMenu::kNotifyChosen;
  owner->deletable = m;
  // Click still returns 0 after the owner has deleted the menu. The owner clearing deletable
  // confirms that the deletion ran.
  EXPECT_EQ(0, Click(m, x, y));
  ASSERT_EQ(1u, owner->notes.size());
  EXPECT_EQ(CViewMenu::kNotifyChosen, owner->notes[0].kind);
  // The note's value carries the chosen entry's id.
  EXPECT_EQ(0x10003501, owner->notes[0].value);
  EXPECT_EQ(nullptr, owner->deletable);
}

TEST_F(MenuTest, SelectBoxOpensChoosesAndSetsValues) {
  RecordingOwner* parent = owner.get();
  // Without a selectFile there is nothing to open: OpenPanel fails, and a click returns 0 but
  // opens nothing.
  CViewSelect* none = Make<CViewSelect>("\"viewWidth\":\"100\",\"viewHeight\":\"28\"");
  EXPECT_EQ(kErrFailed, none->OpenPanel());
  EXPECT_EQ(0, Click(none, 10, 10));
  EXPECT_FALSE(none->IsOpen());
  EXPECT_EQ(nullptr, none->GetPanel());

  CViewSelect* box = Make<CViewSelect>(
      "\"viewLeft\":\"40\",\"viewTop\":\"60\",\"viewWidth\":\"136\",\"viewHeight\":\"28\",\"text\":\"原始比例\","
      "\"value\":\"0\",\"selectFile\":\"res/json/select/qorSelect_PropVideoPosCropRatio.json\"");
  // Before the first opening no panel exists, so SetValue has no rows to search and fails.
  EXPECT_EQ(kErrFailed, box->SetValue("2"));
  EXPECT_EQ(nullptr, box->GetPanel());
  EXPECT_EQ(40, box->GetPanelX());
  EXPECT_EQ(60 + 28 + 8, box->GetPanelY());

  // (50,70) lies inside the box, which spans 40..176 by 60..88.
  EXPECT_EQ(0, Click(box, 50, 70));
  ASSERT_TRUE(box->IsOpen());
  CViewSelectPanel* panel = box->GetPanel();
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(40, (int)panel->GetViewLeft());
  EXPECT_EQ(96, (int)panel->GetViewTop());
  // Opening again while the list is already open fails.
  EXPECT_EQ(kErrFailed, box->OpenPanel());
  // Drawing the panel gives its rows screen positions for the clicks that follow.
  panel->Draw(false);

  // Choosing the row already shown reports nothing but closes the list.
  CViewBase* row0 = (CViewBase*)panel->FindById(0x10005208);
  ASSERT_NE(nullptr, row0);
  Click(panel, row0->GetScreenLeft() + 5, row0->GetScreenTop() + 5);
  EXPECT_FALSE(box->IsOpen());
  EXPECT_TRUE(parent->notes.empty());
  // 0x10005208 is the row whose value "0" the box was created with.
  EXPECT_EQ(0x10005208, box->GetSelectedId());

  // Another row: text and value change and the parent hears kind 12.
  ASSERT_EQ(0, box->OpenPanel());
  panel->Draw(false);
  CViewBase* row3 = (CViewBase*)panel->FindById(0x10005211);
  Click(panel, row3->GetScreenLeft() + 5, row3->GetScreenTop() + 5);
  ASSERT_EQ(1u, parent->notes.size());
  EXPECT_EQ(CViewSelect::kNotifyChanged, parent->notes[0].kind);
  EXPECT_EQ(0x10005211, parent->notes[0].value);
  EXPECT_STREQ("3", box->GetValue());
  EXPECT_STREQ("21:9(影院)", box->GetText());
  // A row chosen by click is not left marked active.
  EXPECT_FALSE(dynamic_cast<CViewChildBase*>(row3)->IsActive());

  // SetValue reports nothing; an unknown value changes nothing.
  EXPECT_EQ(0, box->SetValue("5"));
  EXPECT_STREQ("3:4(电商)", box->GetText());
  EXPECT_EQ(0x10005213, box->GetSelectedId());
  EXPECT_EQ(kErrFailed, box->SetValue("9"));
  EXPECT_EQ(kErrFailed, box->SetValue(nullptr));
  EXPECT_STREQ("5", box->GetValue());
  EXPECT_EQ(1u, parent->notes.size());

  // SelectById marks the row; the panel's own lookups.
  EXPECT_EQ(0, box->SelectById(0x10005209));
  EXPECT_TRUE(dynamic_cast<CViewChildBase*>(panel->FindById(0x10005209))->IsActive());
  // The panel refuses an id it does not hold with kErrState.
  EXPECT_EQ(kErrState, panel->SelectById(0x1234));
  EXPECT_STREQ("1", panel->GetItemValue(0x10005209));
  panel->ClearCurrent();
  EXPECT_EQ(-1, panel->GetCurrentId());
  // Choosing a row already closed the list, so closing it again fails.
  EXPECT_EQ(kErrFailed, box->ClosePanel());
}

// Both rows share value "v". The divider counts as a child but not as a row, and the later row
// wins the lookup.
TEST_F(MenuTest, EqualValuesFindTheLaterRow) {
  LayoutDoc doc(
      "{\"viewSelect\":{\"viewWidth\":\"120\",\"viewHeight\":\"80\","
      "\"viewSelectItem0\":{\"viewID\":\"0X1\",\"viewWidth\":\"0\",\"viewHeight\":\"28\",\"text\":\"a\","
      "\"value\":\"v\"},"
      "\"viewSelectItem1\":{\"viewID\":\"0X2\",\"viewTop\":\"30\",\"viewWidth\":\"0\",\"viewHeight\":\"28\","
      "\"text\":\"b\",\"value\":\"v\"},"
      "\"viewDivider\":{\"viewTop\":\"60\",\"viewWidth\":\"0\",\"viewHeight\":\"2\"}}}");
  CViewSelectPanel p(inst.get());
  ASSERT_EQ(0, p.CreateFromNode(doc.Node("viewSelect"), owner.get()));
  EXPECT_EQ(3, p.Children().GetCount());
  EXPECT_EQ(0, p.SelectByValue("v"));
  EXPECT_EQ(2, p.GetCurrentId());
  EXPECT_STREQ("b", p.GetCurrentText());
  EXPECT_EQ(kErrFailed, p.SelectByValue("w"));
  EXPECT_EQ(kErrFailed, p.SelectByValue(nullptr));
}

TEST_F(MenuTest, FactoryMakesSelectBoxes) {
  LayoutDoc doc("{\"viewSelectFont\":{\"viewWidth\":\"100\",\"viewHeight\":\"28\"}}");
  // The factory maps the viewSelect key prefix to CViewSelect.
  owner->CreateChild(doc.Node("viewSelectFont"));
  EXPECT_NE(nullptr, dynamic_cast<CViewSelect*>(owner->FindByName("viewSelectFont")));
}

TEST_F(MenuTest, HostileFilesEndCleanly) {
  // 300 opening braces and nothing else.
  const std::string deep = std::string(300, '{');
  // These cover an empty file, a lone byte-order mark, non-JSON text, an array root, a string
  // where an object is expected, out-of-range numbers and a climbing image path, an entry naming
  // another json file, an empty select value with nested items, and nested menu entries.
  const char* texts[] = {
      "",
      "\xEF\xBB\xBF",
      "not json at all",
      "[1,2,3]",
      "{\"viewMenu\":\"string\"}",
      "{\"viewMenu\":{\"viewWidth\":\"-5\",\"viewHeight\":\"99999999\",\"viewMenuItem\":{\"viewWidth\":\"1e308\","
      "\"viewHeight\":\"-1e308\",\"iconWidth\":\"-7\",\"subTextWidth\":\"-9\",\"subText\":\"x\",\"text\":\"y\","
      "\"imageFile\":\"../../../../etc/passwd\"}}}",
      "{\"viewMenu\":{\"viewWidth\":\"100\",\"viewHeight\":\"50\",\"viewMenuItem\":{\"jsonFile\":"
      "\"res/json/menu/hostile.json\"}}}",
      "{\"viewSelect\":{\"viewWidth\":\"100\",\"viewHeight\":\"50\",\"viewSelectItem\":{\"viewWidth\":\"0\","
      "\"viewHeight\":\"28\",\"value\":\"\"},\"viewSelectItem1\":{\"viewSelectItem2\":{}}}}",
      "{\"viewMenu\":{\"viewMenuItem1\":{\"viewMenuItem2\":{\"viewMenuItem3\":{}}}}}",
  };
  int index = 0;
  // Each text is written to its own temp file and fed to both a menu and a select box. Return
  // codes are ignored; the test only requires every call to return.
  for (const char* text : texts) {
    const std::string path = env.tmp.path() + "hostile" + std::to_string(index++) + ".json";
    ASSERT_TRUE(WriteFileAt(path, text));
    CViewMenu* m = new CViewMenu(inst.get());
    m->CreateFromFile(path.c_str(), owner.get());
    m->Show(10, 10);
    m->Draw(false);
    Click(m, 20, 20);
    m->GetItemText(0);
    delete m;
    CViewSelect* box = Make<CViewSelect>("\"viewWidth\":\"100\",\"viewHeight\":\"28\"");
    box->SetSelectFile(path.c_str());
    box->OpenPanel();
    if (box->GetPanel()) box->GetPanel()->Draw(false);
    box->SetValue("");
    owner->RemoveChild(box, true);
  }
  const std::string nested = env.tmp.path() + "deep.json";
  ASSERT_TRUE(WriteFileAt(nested, deep));
  CViewMenu m(inst.get());
  // The deeply nested file must be rejected with kErrFailed.
  EXPECT_EQ(kErrFailed, m.CreateFromFile(nested.c_str(), owner.get()));
}
