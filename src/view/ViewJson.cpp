/*
 * Builds view subtrees from JSON layouts and writes flat JSON pairs. LoadJsonFile reads a layout
 * through the resource store, parses it and hands each top-level node to CreateChild. CreateChild
 * picks a class through FactoryIndex and MakeView, creates the view under this one and counts it
 * against a per-thread budget. ReadProps follows a "jsonFile" key back into LoadJsonFile. Two
 * thread_local values are shared across that recursion: the stack of open files, used for the
 * cycle and depth checks, and the budget, which only the outermost call resets.
 */
#include "view/ViewJson.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/BaseIO.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "view/BaseRes.h"
#include "view/ViewBorderBase.h"
#include "view/ViewBtn.h"
#include "view/ViewColor.h"
#include "view/ViewCombo.h"
#include "view/ViewDivider.h"
#include "view/ViewEdit.h"
#include "view/ViewInst.h"
#include "view/ViewMsgBox.h"
#include "view/ViewLinear.h"
#include "view/ViewNav.h"
#include "view/ViewPos.h"
#include "view/ViewSelect.h"
#include "view/ViewSlider.h"
#include "view/ViewText.h"

using namespace qor;

namespace {

// Factory patterns in the order they are tested.
const char* const kPatterns[] = {
    "viewBase",    "viewBtn",      "viewImageButton", "viewBar",     "viewSld",          "viewPos",
    "viewSpin",    "viewCheckBox", "viewCombo",       "viewRange",   "viewColorSelect",  "viewColor",
    "viewAngle",   "viewText",     "viewAddSub",      "viewNavTabs", "viewRatio",        "viewTitle",
    "viewDivider", "viewEdit",     "viewDropdown",    "viewSelect",  "viewLinearLayout", "viewBorderBase",
};

// Layout files being loaded on this thread, outermost first: an include of
// one of them is a cycle.
thread_local std::vector<std::string> t_loading;

// What the layout load running on this thread (the outermost LoadJsonFile
// with everything it includes) has made so far; once a cap is passed the
// load makes nothing more and the outermost call fails.
struct LoadBudget {
  // Views made while a file load is on this thread's stack; CreateChild refuses to make more once
  // this reaches kMaxLayoutViews.
  int64_t views = 0;
  int64_t bitmapBytes = 0;
  // Counted before the resource read, so files that fail to read or parse also use up
  // kMaxLayoutLoads.
  int32_t includeLoads = 0;
  // Sticky until the next outermost load resets the budget: every later CreateChild and
  // LoadJsonFile of the same load returns at once.
  bool exceeded = false;
};
thread_local LoadBudget t_budget;

void AppendEscaped(std::string* out, const char* text) {
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) {
    switch (*p) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (*p < 0x20) {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\u%04x", *p);
          *out += buf;
        } else {
          *out += (char)*p;
        }
    }
  }
}

// Builds the whole pair in memory and hands it to the writer in one Write. A null value writes an
// empty string. Key a with value b, not last, gives "a":"b", which is 8 characters.
int32_t WritePair(const char* key, const char* value, bool last, CBaseIO* writer) {
  if (!key || !writer) return kErrArg;
  std::string pair = "\"";
  AppendEscaped(&pair, key);
  pair += "\":\"";
  AppendEscaped(&pair, value ? value : "");
  pair += last ? "\"" : "\",";
  // Keeps the length inside the int32_t that Write and the return value carry.
  if (pair.size() > 0x7fffffff) return kErrArg;
  // A short write counts as a failure, the same as a refusal.
  if (writer->Write(pair.data(), (int32_t)pair.size(), -1) != (int32_t)pair.size()) return kErrFailed;
  return (int32_t)pair.size();
}

}  // namespace

CViewJson::CViewJson(CViewInst* view) : CViewBase(view) { CBaseObject::SetName("CViewJson"); }

CViewJson::~CViewJson() {}

// Base properties are read first; only then does a "jsonFile" key load a layout whose views become
// children of this one. Without the key the result is 0.
int32_t CViewJson::ReadProps(CJsonNode* node) {
  CViewBaseProp::ReadProps(node);
  const char* include = node ? node->GetValue("jsonFile") : nullptr;
  if (!include) return 0;
  return LoadJsonFile(include, 0);
}

int32_t CViewJson::LoadJsonFile(const char* path, int32_t flags) {
  if (flags != 0) return kErrArg;
  if (!path || !*path || !inst || !inst->resources) return kErrFailed;
  // Depth is the number of files on this thread's stack, so the 17th nested file is refused before
  // any read.
  if ((int32_t)t_loading.size() >= kMaxIncludeDepth) {
    QLOG_WARN("layout %s lies too many includes deep", path);
    return kErrFailed;
  }
  // Paths are compared as exact text, so a cycle is caught only when the same spelling is reached
  // again.
  for (const std::string& open : t_loading) {
    if (open == path) {
      QLOG_WARN("layout %s includes itself", path);
      return kErrFailed;
    }
  }
  const bool outermost = t_loading.empty();
  // Nested includes keep the running budget, so caps cover the outermost file with everything it
  // includes.
  if (outermost) t_budget = LoadBudget();
  if (t_budget.exceeded) return kErrFailed;
  if (++t_budget.includeLoads > kMaxLayoutLoads) {
    QLOG_WARN("layout %s passes %d file loads, refused", path, (int)kMaxLayoutLoads);
    t_budget.exceeded = true;
    return kErrFailed;
  }
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) return kErrFailed;
  const char* text = (const char*)data;
  // Skips a UTF-8 byte order mark before parsing.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    text += 3;
    size -= 3;
  }
  CRellJson doc;
  // The store's disk buffer lasts only until the next read: the document
  // holds its own copies once parsed.
  if (size <= 0 || doc.Parse(text, size) != 0 || !doc.GetRoot()) return kErrFailed;

  // Pushed only after a successful parse and popped once the children are made, so includes
  // reached from those children see this file as open.
  t_loading.emplace_back(path);
  POSITION pos = doc.GetRoot()->m_lstNode.GetHeadPosition();
  while (pos && !t_budget.exceeded) CreateChild(doc.GetRoot()->m_lstNode.GetNext(pos));
  t_loading.pop_back();
  // Only the outermost call reports the overrun. A nested call returns 0, and the views already
  // made stay in the tree.
  if (outermost && t_budget.exceeded) {
    QLOG_WARN("layout %s makes more views or bitmap bytes than a layout may, refused", path);
    return kErrFailed;
  }
  return 0;
}

// Base creation runs first, then each child node goes through CreateChild. The result is the
// base's; the children's outcomes are ignored.
int32_t CViewJson::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBase::Create(p, node);
  if (node) {
    POSITION pos = node->m_lstNode.GetHeadPosition();
    while (pos) CreateChild(node->m_lstNode.GetNext(pos));
  }
  return r;
}

// Substring match, first pattern in table order wins: "viewColorSelect" contains both
// "viewColorSelect" and "viewColor" and gets index 10.
int32_t CViewJson::FactoryIndex(const char* key) {
  if (!key) return -1;
  for (int32_t i = 0; i < (int32_t)(sizeof(kPatterns) / sizeof(kPatterns[0])); ++i)
    if (strstr(key, kPatterns[i])) return i;
  return -1;
}

CViewBase* CViewJson::MakeView(const char* key, CViewInst* view) {
  switch (FactoryIndex(key)) {
    case 0:
      return new CViewBase(view);
    case 1:
      return new CViewBtn(view);
    case 2:
      return new CViewImageButton(view);
    case 3:
      return new CViewBar(view);
    case 4:
      return new CViewSlider(view);
    case 5:
      return new CViewPos(view);
    case 6:
      return new CViewSpinner(view);
    case 7:
      return new CViewCheckBox(view);
    case 8:
      return new CViewCombo(view);
    case 9:
      return new CViewRange(view);
    case 10:
      return new CViewColorSelect(view);
    case 11:
      return new CViewColor(view);
    case 12:
      return new CViewAngle(view);
    case 13:
      return new CViewText(view);
    case 14:
      return new CViewAddSub(view);
    case 15:
      return new CViewNavTabs(view);
    case 16:
      return new CViewRatio(view);
    case 17:
      return new CViewTitle(view);
    case 18:
      return new CViewDivider(view);
    case 19:
      return new CViewEdit(view);
    case 20:
      return new CViewDropdown(view);
    case 21:
      return new CViewSelect(view);
    case 22:
      return new CViewLinearLayout(view);
    case 23:
      return new CViewBorderBase(view);
    default:
      // No pattern, or a widget the panes make themselves: nothing is made.
      return nullptr;
  }
}

int32_t CViewJson::CreateChild(CJsonNode* node) {
  if (!node) return 0;
  // Outside a file load nothing is counted or capped.
  const bool loading = !t_loading.empty();
  if (loading && (t_budget.exceeded || t_budget.views >= kMaxLayoutViews)) {
    t_budget.exceeded = true;
    return 0;
  }
  CViewBase* view = MakeView(node->m_pName, inst);
  if (!view) return 0;
  if (loading) t_budget.views++;
  view->Create(this, node);
  if (loading) {
    // Counted after Create. A 3840 x 2160 RGBA bitmap with linesize 15360 adds 33,177,600 bytes,
    // so about twelve reach the 419,430,400-byte cap.
    AVFrame* bitmap = view->GetBitmap();
    if (bitmap && bitmap->height > 0 && bitmap->linesize[0] > 0)
      t_budget.bitmapBytes += (int64_t)bitmap->linesize[0] * bitmap->height;
    // Passing the cap only marks the budget; the view that passed it stays.
    if (t_budget.bitmapBytes > kMaxLayoutBitmapBytes) t_budget.exceeded = true;
  }
  return 0;
}

int32_t CViewJson::WriteJsonString(const char* key, const char* text, bool last, CBaseIO* writer) {
  return WritePair(key, text, last, writer);
}

int32_t CViewJson::WriteJsonInt64(const char* key, int64_t value, bool last, CBaseIO* writer) {
  char buf[32];
  snprintf(buf, sizeof(buf), "%lld", (long long)value);
  return WritePair(key, buf, last, writer);
}

int32_t CViewJson::WriteJsonDouble(const char* key, double value, bool last, CBaseIO* writer) {
  std::string buf(512, '\0');
  // "%f" gives six decimals: 1.5 becomes "1.500000".
  int n = snprintf(&buf[0], buf.size(), "%f", value);
  if (n < 0) return kErrArg;
  // Keeps the printed length, or the buffer less its terminator if the output was cut.
  buf.resize((size_t)n < buf.size() ? (size_t)n : buf.size() - 1);
  return WritePair(key, buf.c_str(), last, writer);
}
