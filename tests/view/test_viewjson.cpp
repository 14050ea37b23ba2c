// Layout files and the view factory, the JSON pair writer, bordered views
// (rounded corners, border, loading animation) and hostile layouts.
#include <typeinfo>

#include "core/BaseIO.h"
#include "core/OsLayer.h"
#include "core/Result.h"
#include "view/ViewBorderBase.h"
#include "view/ViewBtn.h"
#include "view/ViewColor.h"
#include "view/ViewCombo.h"
#include "view/ViewDivider.h"
#include "view/ViewMsgBox.h"
#include "view/ViewText.h"
#include "view/ViewTreeUtil.h"

using namespace velmo_test;

namespace {

// Gives each test a new CViewInst that is wired to a main-view double before any view is built.
// Panel() puts the views it makes into panels, which owns them.
class ViewJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.reset(new CViewInst());
    inst->SetMainView(&mainView);
  }
  void TearDown() override { inst.reset(); }

  std::string File(const std::string& name, const std::string& text) {
    std::string path = env.tmp.path() + name;
    // Uses EXPECT, so a failed write is reported but the test goes on.
    EXPECT_TRUE(WriteFileText(path, text));
    return path;
  }
  // A panel (bordered, 200 x 100, black) that loads the file.
  CViewJson* Panel() {
    CViewBorderBase* p = new CViewBorderBase(inst.get());
    p->CreateAt(nullptr, 0, 0, 200, 100);
    p->SetColorFill(0xFF000000);
    panels.emplace_back(p);
    return p;
  }
  // Lists the direct children in list order.
  static std::vector<CViewBase*> Kids(CViewBase* v) {
    std::vector<CViewBase*> out;
    POSITION pos = v->Children().GetHeadPosition();
    while (pos) out.push_back(v->Children().GetNext(pos));
    return out;
  }

  ViewEnv env;
  MainViewDouble mainView;
  std::unique_ptr<CViewInst> inst;
  std::vector<std::unique_ptr<CViewBase>> panels;
};

// Writes into a string through the byte-stream interface.
class StringIO : public CBaseIO {
 public:
  int32_t Write(const void* data, int32_t count, int64_t) override {
    text.append((const char*)data, (size_t)count);
    return count;
  }
  std::string text;
};

}  // namespace

TEST_F(ViewJsonTest, FactoryPicksClassesByPattern) {
  struct {
    const char* key;
    const std::type_info* type;
  } cases[] = {
      {"viewBaseIcon", &typeid(CViewBase)},
      {"viewBtnColor", &typeid(CViewBtn)},
      {"viewBtnClose", &typeid(CViewBtn)},
      {"viewBarTools", &typeid(CViewBar)},
      {"viewImageButtonOk", &typeid(CViewImageButton)},
      {"viewCheckBoxA", &typeid(CViewCheckBox)},
      {"viewTextColor", &typeid(CViewText)},
      {"viewAddSub1", &typeid(CViewAddSub)},
      {"viewDivider0", &typeid(CViewDivider)},
      {"viewAngleDial", &typeid(CViewAngle)},
      {"viewBorderBasePanel", &typeid(CViewBorderBase)},
      {"viewColorSelectColor", &typeid(CViewColorSelect)},
      {"viewTitleBar", &typeid(CViewTitle)},
      {"viewDropdownFile", &typeid(CViewDropdown)},
      {"somethingElse", nullptr},
  };
  for (const auto& c : cases) {
    // A null result means no class pattern matched the key.
    std::unique_ptr<CViewBase> v(CViewJson::MakeView(c.key, inst.get()));
    if (!c.type) {
      EXPECT_EQ(nullptr, v) << c.key;
      continue;
    }
    ASSERT_NE(nullptr, v) << c.key;
    EXPECT_EQ(*c.type, typeid(*v)) << c.key;
  }
  // The longer key "viewColorSelectColor" and the shorter "viewColorX" go to different factory
  // indices, so a key with a longer class name is not taken by a shorter one it begins with.
  EXPECT_EQ(10, CViewJson::FactoryIndex("viewColorSelectColor"));
  EXPECT_EQ(11, CViewJson::FactoryIndex("viewColorX"));

  // The file starts with a UTF-8 byte-order mark. It has a top-level string value, an empty object
  // under viewDropdownFile and a child whose viewName overrides its key.
  const std::string path = File("panel.json",
                                "\xEF\xBB\xBF{\"viewLeft\":\"10\",\"viewBtnClose\":{\"viewWidth\":\"20\","
                                "\"viewHeight\":\"20\"},\"viewDropdownFile\":{},\"viewTextA\":{\"viewName\":\"lbl\"}}");
  CViewJson* p = Panel();
  ASSERT_EQ(0, p->LoadJsonFile(path.c_str(), 0));
  std::vector<CViewBase*> kids = Kids(p);
  // Only the button and the text view become children; the empty dropdown object adds none.
  ASSERT_EQ(2u, kids.size());
  EXPECT_STREQ("viewBtnClose", kids[0]->GetViewName());
  EXPECT_EQ(typeid(CViewBtn), typeid(*kids[0]));
  EXPECT_STREQ("lbl", kids[1]->GetViewName());
  EXPECT_EQ(0, p->GetRect().left);  // a top-level string does not touch the loading view
  // A second argument of 1 is refused with kErrArg. A missing file and truncated JSON both give
  // kErrFailed.
  EXPECT_EQ(qor::kErrArg, p->LoadJsonFile(path.c_str(), 1));
  EXPECT_EQ(qor::kErrFailed, p->LoadJsonFile((env.tmp.path() + "missing.json").c_str(), 0));
  EXPECT_EQ(qor::kErrFailed, p->LoadJsonFile(File("bad.json", "{\"a\":").c_str(), 0));
}

TEST_F(ViewJsonTest, IncludedChildrenComeFirst) {
  const std::string inc = File("inc.json", "{\"viewBaseI1\":{\"viewTop\":\"0\"},\"viewBaseI2\":{\"viewTop\":\"0\"}}");
  const std::string main =
      File("main.json", "{\"viewBorderBaseBox\":{\"viewBaseN1\":{\"viewTop\":\"0\"},\"jsonFile\":\"" + inc +
                            "\",\"viewBaseN2\":{\"viewBaseDeep\":{\"viewTop\":\"0\"}}}}");
  CViewJson* p = Panel();
  // In main.json the jsonFile key sits between N1 and N2, yet the included views I1 and I2 end up
  // ahead of both.
  ASSERT_EQ(0, p->LoadJsonFile(main.c_str(), 0));
  std::vector<CViewBase*> kids = Kids(p);
  ASSERT_EQ(1u, kids.size());
  std::vector<CViewBase*> inner = Kids(kids[0]);
  ASSERT_EQ(4u, inner.size());
  const char* names[] = {"viewBaseI1", "viewBaseI2", "viewBaseN1", "viewBaseN2"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(names[i], inner[i]->GetViewName());
  // A plain view does not build its nested objects.
  EXPECT_TRUE(Kids(inner[3]).empty());
}

TEST_F(ViewJsonTest, PairWriter) {
  CViewJson* p = Panel();
  StringIO out;
  // The return value is the byte count: "count":"5", is 12 characters. Passing true for the last
  // pair drops the trailing comma.
  EXPECT_EQ(12, p->WriteJsonInt64("count", 5, false, &out));
  EXPECT_EQ("\"count\":\"5\",", out.text);
  out.text.clear();
  p->WriteJsonInt64("count", 5, true, &out);
  EXPECT_EQ("\"count\":\"5\"", out.text);
  out.text.clear();
  // Numbers are written as quoted strings, and doubles get six decimals.
  p->WriteJsonDouble("d", 0.5, true, &out);
  EXPECT_EQ("\"d\":\"0.500000\"", out.text);

  // Quotes, backslashes and control characters round-trip; long pairs are
  // written whole.
  const std::string tricky = "say \"hi\" \\ back\nline\x01";
  const std::string longText(5000, 'x');
  out.text = "{";
  p->WriteJsonString("k", tricky.c_str(), false, &out);
  p->WriteJsonString("long", longText.c_str(), true, &out);
  out.text += "}";
  CRellJson doc;
  // Parsing the written text back with CRellJson shows the escaping is complete: the quote,
  // backslash, newline and control character come back as they were, and the 5000-character value
  // is not cut short.
  ASSERT_EQ(0, doc.Parse(out.text.c_str(), (int32_t)out.text.size())) << out.text;
  ASSERT_NE(nullptr, doc.GetRoot()->GetValue("k"));
  EXPECT_EQ(tricky, doc.GetRoot()->GetValue("k"));
  EXPECT_EQ(longText, doc.GetRoot()->GetValue("long"));
  // A null key is refused with kErrArg.
  EXPECT_EQ(qor::kErrArg, p->WriteJsonString(nullptr, "x", true, &out));
}

TEST_F(ViewJsonTest, RoundedCornersAndBorder) {
  // Builds a 60 x 40 bordered child at (20,20) on the black panel with the given extra properties,
  // then draws the panel so the child's bitmap is filled in.
  auto build = [&](const std::string& props) {
    LayoutDoc doc(
        "{\"viewBorderBaseB\":{\"viewLeft\":\"20\",\"viewTop\":\"20\",\"viewWidth\":\"60\","
        "\"viewHeight\":\"40\",\"colorFill\":\"0XFF29292D\"" +
        props + "}}");
    CViewJson* p = Panel();
    p->CreateChild(doc.Node("viewBorderBaseB"));
    CViewBorderBase* b = static_cast<CViewBorderBase*>(Kids(p)[0]);
    p->SetDirty(true);
    EXPECT_EQ(0, p->Draw(false));
    return b;
  };
  const uint32_t black = 0xFF000000, fill = 0xFF2D2929;
  CViewBorderBase* r8 = build(",\"borderRadius\":\"8\"");
  AVFrame* bm = r8->GetBitmap();
  // A radius of 8 leaves all four corner pixels unpainted (the black panel colour), while (8,0),
  // just past the curve, is filled. bottomLeft inherits the 8 from borderRadius.
  for (auto xy : {std::make_pair(0, 0), std::make_pair(59, 0), std::make_pair(0, 39), std::make_pair(59, 39)})
    EXPECT_EQ(black, Pixel(bm, xy.first, xy.second)) << xy.first << "," << xy.second;
  EXPECT_EQ(fill, Pixel(bm, 30, 20));
  EXPECT_EQ(fill, Pixel(bm, 8, 0));
  EXPECT_EQ(8, r8->GetCornerRadius().bottomLeft);

  // A per-corner radius of 0 squares only that corner; the top-left one stays rounded.
  CViewBorderBase* sq = build(",\"borderRadius\":\"8\",\"borderRadiusBottomLeft\":\"0\"");
  EXPECT_EQ(fill, Pixel(sq->GetBitmap(), 0, 39));
  EXPECT_EQ(black, Pixel(sq->GetBitmap(), 0, 0));

  // The outline follows the border radius at every corner, also where the
  // background is square.
  CViewBorderBase* bordered = build(
      ",\"borderRadius\":\"8\",\"borderRadiusBottomLeft\":\"0\",\"borderWidth\":\"2\",\"borderColor\":\"0XFF00FF00\"");
  // With a 2-pixel border, the top edge is drawn in the border colour.
  EXPECT_EQ(0xFF00FF00u, Pixel(bordered->GetBitmap(), 30, 0));
  EXPECT_EQ(fill, Pixel(bordered->GetBitmap(), 0, 39));  // outside the round outline: background

  // With no radius set, the test expects no outline pixels at (30,0) or (0,0).
  CViewBorderBase* noRadius = build(",\"borderWidth\":\"2\",\"borderColor\":\"0XFF00FF00\"");
  EXPECT_EQ(fill, Pixel(noRadius->GetBitmap(), 30, 0));
  EXPECT_EQ(fill, Pixel(noRadius->GetBitmap(), 0, 0));

  CViewBorderBase* transparent = build(",\"borderColor\":\"0X505056\"");
  // A colour given with only six hex digits has an alpha of 0.
  EXPECT_EQ(0u, transparent->GetBorderColor() >> 24);

  // jsonFile "none" makes the view ignore the radius, so its corner is filled.
  CViewBorderBase* none = build(",\"jsonFile\":\"none\",\"borderRadius\":\"4\"");
  EXPECT_EQ(0, none->GetBorderRadius());
  EXPECT_EQ(fill, Pixel(none->GetBitmap(), 0, 0));
}

namespace {

// A bordered view on a clock the test moves.
class ClockedBorder : public CViewBorderBase {
 public:
  using CViewBorderBase::CViewBorderBase;
  // Overrides the clock so the test decides what time the loading animation sees.
  int32_t GetTick() override { return now; }
  int32_t now = 1000;
};

}  // namespace

TEST_F(ViewJsonTest, LoadingAnimationStepsEvery100Ms) {
  // The loading pictures come from the interface archive, which OpenDraft mode 2 opens.
  ASSERT_EQ(0, inst->OpenDraft(nullptr, nullptr, 2));  // the interface archive
  ClockedBorder b(inst.get());
  b.CreateAt(nullptr, 0, 0, 64, 64);
  int draws = 0;
  // 85 calls at ticks 1000 to 1000 + 84 * 16 = 2344. The step moves on once at least 100 has
  // passed since the last step: 7 calls give 112, while 6 give only 96. Steps therefore happen at
  // calls 0, 7, ..., 84, thirteen in all, and the first call steps at once.
  for (int i = 0; i < 7 * 12 + 1; ++i) {  // 16 ms apart: 1.344 s
    const int before = b.GetLoadingStep();
    ASSERT_EQ(0, b.DrawLoading(b.GetBitmap()));
    if (b.GetLoadingStep() != before) ++draws;
    b.now += 16;
  }
  EXPECT_EQ(13, draws);  // ticks 1000, 1112, ... one step per 7 calls
  EXPECT_EQ(13, b.GetLoadingStep());
  // The pictures were blended into the bitmap.
  AVFrame* f = b.GetBitmap();
  int ink = 0;
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) ink += Pixel(f, x, y) != 0;
  EXPECT_GT(ink, 0);
  // A null bitmap is not an error.
  EXPECT_EQ(0, b.DrawLoading(nullptr));
}

TEST_F(ViewJsonTest, HostileLayoutsEndCleanly) {
  // An include of itself and a cycle of two files.
  const std::string self = env.tmp.path() + "self.json";
  File("self.json", "{\"viewBorderBaseS\":{\"jsonFile\":\"" + self + "\"}}");
  const std::string a = env.tmp.path() + "a.json", b = env.tmp.path() + "b.json";
  File("a.json", "{\"viewBorderBaseA\":{\"jsonFile\":\"" + b + "\"}}");
  File("b.json", "{\"viewBorderBaseB\":{\"jsonFile\":\"" + a + "\"}}");
  CViewJson* p = Panel();
  // The self-including file still loads its one outer view, but the include inside it adds
  // nothing. The two-file cycle also ends with 0.
  EXPECT_EQ(0, p->LoadJsonFile(self.c_str(), 0));
  ASSERT_EQ(1u, Kids(p).size());
  EXPECT_TRUE(Kids(Kids(p)[0]).empty());
  CViewJson* q = Panel();
  EXPECT_EQ(0, q->LoadJsonFile(a.c_str(), 0));

  // A chain of 300 files stops at the include depth.
  for (int i = 0; i < 300; ++i)
    File("chain" + std::to_string(i) + ".json",
         "{\"viewBorderBaseC\":{\"jsonFile\":\"" + env.tmp.path() + "chain" + std::to_string(i + 1) + ".json\"}}");
  CViewJson* c = Panel();
  EXPECT_EQ(0, c->LoadJsonFile((env.tmp.path() + "chain0.json").c_str(), 0));
  int depth = 0;
  // Follows the first child down each level; the depth stops at kMaxIncludeDepth even though the
  // chain has 300 files.
  for (CViewBase* v = c; !Kids(v).empty(); v = Kids(v)[0]) ++depth;
  EXPECT_EQ(CViewJson::kMaxIncludeDepth, depth);

  // 300 levels of nesting in one file.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "{\"viewBorderBaseD\":";
  deep += "{}";
  for (int i = 0; i < 300; ++i) deep += "}";
  CViewJson* d = Panel();
  // Nesting this deep fails the whole load, and no partial children are left on the panel.
  EXPECT_EQ(qor::kErrFailed, d->LoadJsonFile(File("deep.json", deep).c_str(), 0));
  EXPECT_TRUE(Kids(d).empty());

  // Huge sizes get no bitmap; megabyte strings are kept and drawn safely.
  const std::string mega(1 << 20, 'M');
  const std::string big =
      File("big.json",
           "{\"viewBaseHuge\":{\"viewWidth\":\"100000\",\"viewHeight\":\"100000\"},"
           "\"viewBaseHuger\":{\"viewWidth\":\"1e300\",\"viewLeft\":\"-1e300\","
           "\"offsetleft\":\"0x7fffffff\",\"viewHeight\":\"100000000\"},"
           "\"viewTextLong\":{\"viewWidth\":\"50\",\"viewHeight\":\"20\",\"text\":\"" +
               mega + "\",\"viewTitle\":\"" + mega + "\",\"viewName\":\"" + mega + "\",\"gravity\":\"" + mega + "\"}}");
  CViewJson* h = Panel();
  ASSERT_EQ(0, h->LoadJsonFile(big.c_str(), 0));
  std::vector<CViewBase*> kids = Kids(h);
  ASSERT_EQ(3u, kids.size());
  // A 100000 x 100000 view gets no bitmap, and drawing it returns kErrState, not 0.
  EXPECT_EQ(nullptr, kids[0]->GetBitmap());
  EXPECT_EQ(qor::kErrState, kids[0]->Draw(false));
  EXPECT_EQ(nullptr, kids[1]->GetBitmap());
  // The megabyte viewName is kept at full length.
  EXPECT_EQ(mega.size(), strlen(kids[2]->GetViewName()));
  h->SetDirty(true);
  // The parent still draws even though some children have no bitmap.
  EXPECT_EQ(0, h->Draw(false));
}

namespace {

// A layout file of `n` top-level views of w x h each.
std::string ManyViews(int n, int w, int h) {
  std::string text = "{";
  for (int i = 0; i < n; ++i)
    text += std::string(i ? "," : "") + "\"viewBase" + std::to_string(i) + "\":{\"viewWidth\":\"" + std::to_string(w) +
            "\",\"viewHeight\":\"" + std::to_string(h) + "\"}";
  return text + "}";
}

}  // namespace

// Every view below `v`.
size_t CountViews(CViewBase* v) {
  // Counts every descendant recursively, not counting v itself.
  size_t n = 0;
  POSITION pos = v->Children().GetHeadPosition();
  while (pos) n += 1 + CountViews(v->Children().GetNext(pos));
  return n;
}

TEST_F(ViewJsonTest, OneLoadIsCappedInViewsBitmapsAndFileLoads) {
  // Views: a file of includes, each of many small views. Exactly the cap
  // loads; a few more are refused.
  auto includes = [&](const std::string& name, int files, int each) {
    std::string text = "{";
    for (int i = 0; i < files; ++i) {
      const std::string part = File(name + std::to_string(i) + ".json", ManyViews(each, 2, 2));
      text += std::string(i ? "," : "") + "\"viewBorderBase" + std::to_string(i) + "\":{\"jsonFile\":\"" + part + "\"}";
    }
    return File(name + ".json", text + "}");
  };
  // Five wrapper views plus 5 * each included views add up exactly to kMaxLayoutViews when
  // kMaxLayoutViews - 5 is a multiple of 5.
  const int each = (int)(CViewJson::kMaxLayoutViews - 5) / 5;
  CViewJson* ok = Panel();
  EXPECT_EQ(0, ok->LoadJsonFile(includes("views", 5, each).c_str(), 0));
  EXPECT_EQ((size_t)CViewJson::kMaxLayoutViews, CountViews(ok));
  CViewJson* many = Panel();
  // With six includes the load fails, but the views made before the refusal stay, so the count
  // stops at the cap.
  EXPECT_EQ(qor::kErrFailed, many->LoadJsonFile(includes("more", 6, each).c_str(), 0));
  EXPECT_EQ((size_t)CViewJson::kMaxLayoutViews, CountViews(many));

  // Bitmap bytes: views of 2048 x 2048 (16 MiB each) below a panel of that
  // size stop at the cap.
  CViewBorderBase* wide = new CViewBorderBase(inst.get());
  wide->CreateAt(nullptr, 0, 0, 2048, 2048);
  panels.emplace_back(wide);
  // 2048 * 2048 * 4 = 16777216 bytes per view. Four views more than fit under the cap makes sure
  // the load overruns it.
  const int64_t bytes = 2048LL * 2048 * 4;
  const int n = (int)(CViewJson::kMaxLayoutBitmapBytes / bytes) + 4;
  EXPECT_EQ(qor::kErrFailed, wide->LoadJsonFile(File("big.json", ManyViews(n, 2048, 2048)).c_str(), 0));
  // At most one bitmap past the cap may have been made before the load stopped.
  EXPECT_LE((int64_t)Kids(wide).size() * bytes, CViewJson::kMaxLayoutBitmapBytes + bytes);
  EXPECT_LT(Kids(wide).size(), (size_t)n);
  while (!Kids(wide).empty()) wide->RemoveChild(Kids(wide)[0], true);

  // Includes fanning out: ten files of four includes each.
  for (int i = 0; i < 10; ++i) {
    std::string next = env.tmp.path() + "fan" + std::to_string(i + 1) + ".json";
    std::string text = "{";
    for (const char* key : {"A", "B", "C", "D"})
      text += std::string(text.size() > 1 ? "," : "") + "\"viewBorderBase" + key + "\":{\"jsonFile\":\"" + next + "\"}";
    File("fan" + std::to_string(i) + ".json", text + "}");
  }
  File("fan10.json", "{\"viewBaseLeaf\":{}}");
  CViewJson* fan = Panel();
  EXPECT_EQ(qor::kErrFailed, fan->LoadJsonFile((env.tmp.path() + "fan0.json").c_str(), 0));
  // A later load on the same thread starts with a fresh budget.
  CViewJson* after = Panel();
  // The budget used up by the failed fan-out load is not carried over into this one.
  EXPECT_EQ(0, after->LoadJsonFile(File("small.json", ManyViews(3, 10, 10)).c_str(), 0));
  EXPECT_EQ(3u, Kids(after).size());
}

TEST_F(ViewJsonTest, NumbersFromTheLayoutAreClampedBeforeArithmetic) {
  // Sizes, offsets, paddings and positions are set to the int32 limits, 0x7fffffff, 0x80000000 and
  // ±1e308. The test only requires that loading and drawing finish; the results of the child draws
  // are ignored.
  const std::string path = File(
      "nums.json",
      "{\"viewBorderBaseN\":{\"viewWidth\":\"60\",\"viewHeight\":\"30\",\"viewTitle\":\"title\","
      "\"textSize\":\"0x7fffffff\",\"textLeft\":\"2147483647\",\"textTop\":\"-2147483648\","
      "\"offsetleft\":\"0x7fffffff\",\"offsetTop\":\"0x80000000\",\"paddingLeft\":\"2147483647\","
      "\"paddingRight\":\"2147483647\",\"margin\":\"2147483647\",\"imageLeft\":\"2147483647\","
      "\"imageWidth\":\"2147483647\",\"viewLeft\":\"1e308\",\"spaceLeft\":\"-1e308\"},"
      "\"viewBaseM\":{\"viewWidth\":\"60\",\"viewHeight\":\"30\",\"viewTitle\":\"t\",\"textSize\":\"-2147483648\"}}");
  CViewJson* p = Panel();
  ASSERT_EQ(0, p->LoadJsonFile(path.c_str(), 0));
  ASSERT_EQ(2u, Kids(p).size());
  p->SetDirty(true);
  for (CViewBase* v : Kids(p)) {
    v->SetDirty(true);
    v->Draw(false);
  }
  // The panel draw must still return 0 after its children were drawn with these values.
  EXPECT_EQ(0, p->Draw(false));
}
