/*
 * Builds the property panels for the selected item. The movie panel hosts an export page, whose
 * combo boxes open generated menus and push choices into the engine and a per-instance export
 * state, plus the items page. The audio, colour, effect, filter, transition and image panels each
 * accept only one item type. Each of these panels reads the item's parameters through the engine
 * bridge into its controls on selection and writes control changes back through PropWrite. Control
 * reports arrive through OnChildValue for spinners and adjusters, OnChildNotify for check boxes,
 * the colour picker and menus, and OnChildEvent for clicks.
 */
#include "prop/ViewPropPanels.h"

#include <cmath>
#include <cstring>

#include "core/ItemParam.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "prop/PropContext.h"
#include "prop/PropFind.h"
#include "prop/ViewPropAnimate.h"
#include "prop/ViewPropMovieItems.h"
#include "prop/ViewPropRow.h"
#include "prop/ViewPropVideo.h"
#include <map>
#include <mutex>
#include <string>

#include "core/RellJson.h"
#include "view/ViewBtn.h"
#include "view/ViewColor.h"
#include "view/ViewCombo.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewSlider.h"
#include "view/ViewText.h"

using namespace qor;

namespace {

// A finished change to the current item or to every selected item.
int32_t WriteSelected(CViewInst* inst, int32_t id, int32_t value, void* data, int32_t code = 0) {
  // Passes no target view, so PropWrite applies the change as described above; the optional code
  // is forwarded unchanged from the control's report.
  return PropWrite(inst, nullptr, id, value, 0, data, true, code);
}

// A whole number of a value the adjuster reports, held to its range.
double Held(CViewPropAdjuster* adjuster, double value) {
  // A non-finite value comes back as NaN so callers can reject it; otherwise it is clamped by the
  // adjuster, or returned unchanged when there is none.
  if (!std::isfinite(value)) return NAN;
  return adjuster ? adjuster->ClampToRange(value) : value;
}

}  // namespace

// Returns -1 when there is no bridge, no item, or the engine cannot report the type, so every
// panel's type test fails for those cases.
int32_t PropItemType(CViewInst* inst, void* item) {
  CViewEngn* bridge = PropBridge(inst);
  int32_t type = -1;
  if (!bridge || !item || bridge->GetParam(item, QOR_PARAM_ITEM_TYPE, &type, nullptr, nullptr) != kOk) return -1;
  return type;
}

// ---- Movie ------------------------------------------------------------------------------------

namespace {

// Guards the lookup and insertion in the export-state map, which any instance may reach.
std::mutex g_exportLock;

// The first view below `view` whose name is `name`.
CViewBase* FindNamedView(CViewBase* view, const char* name) {
  if (!view) return nullptr;
  if (view->GetViewName() && strcmp(view->GetViewName(), name) == 0) return view;
  POSITION pos = view->Children().GetHeadPosition();
  while (pos)
    if (CViewBase* v = FindNamedView(view->Children().GetNext(pos), name)) return v;
  return nullptr;
}

// The five tables are parallel and indexed by combo position: codec, resolution, quality, frame
// rate, encoder. Menu item view IDs are kMenuBase plus the item index, and Choose decodes them by
// these ranges.
const char* const kComboNames[5] = {"viewComboCodec", "viewComboVideo", "viewComboQuality", "viewComboFrameRate",
                                    "viewComboSpeed"};
const char* const kMenuItemNames[5] = {"viewMenuItemCodec_%d", "viewMenuItemVideo_%d", "viewMenuItemQulty_%d",
                                       "viewMenuItemFrame_%d", "viewMenuItemSpeed_%d"};
const int32_t kMenuBase[5] = {0x10001100, 0x10001200, 0x10001300, 0x10001400, 0x10001500};
const int32_t kMenuCount[5] = {2, 5, 4, 5, 2};
const int32_t kMenuHeight[5] = {70, 160, 136, 160, 70};
// Frame rates per menu entry, in the same order as the frame-rate names; Refresh maps a frame
// duration back to these entries.
const int32_t kRates[5] = {15, 25, 30, 50, 60};
// Engine quality values per quality entry; Refresh rounds an engine value up to the first entry at
// or above it.
const int32_t kQualities[4] = {50, 80, 100, 10000};

// Makes text fit inside a JSON string literal: quotes and backslashes gain a backslash, and bytes
// below 0x20 are dropped. Bytes at or above 0x80 pass through, so multi-byte UTF-8 text survives.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if ((unsigned char)c >= 0x20) out += c;
  }
  return out;
}

}  // namespace

// Each instance gets its own default-constructed state on first request. std::map keeps the
// returned reference valid as other instances are added.
qorPropExportState& PropExportState(CViewInst* inst) {
  static std::map<CViewInst*, qorPropExportState>* states = new std::map<CViewInst*, qorPropExportState>();
  std::lock_guard<std::mutex> hold(g_exportLock);
  return (*states)[inst];
}

CViewPropMovie::CViewPropMovie(CViewInst* view) : CViewTabLayout(view) { CBaseObject::SetName("CViewPropMovie"); }

// A hidden movie panel ignores application events instead of passing them on to its pages.
int32_t CViewPropMovie::OnAppEvent(int32_t code, int32_t value) {
  if (!viewShow) return 0;
  return CViewTabLayout::OnAppEvent(code, value);
}

// Pages are chosen by a substring of the layout node's name; any other node yields nullptr.
CViewBase* CViewPropMovie::CreatePage(CJsonNode* node) {
  const char* key = node ? node->m_pName : nullptr;
  if (key && strstr(key, "viewTabViewExport")) return new CViewPropMovieExport(inst);
  if (key && strstr(key, "viewTabViewItems")) return new CViewPropMovieItems(inst);
  return nullptr;
}

CViewPropMovieExport::CViewPropMovieExport(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropMovieExport");
}

CViewPropMovieExport::~CViewPropMovieExport() {
  CloseMenu();
  // CloseMenu has moved any open menu into retired, so this frees it too.
  delete retired;
}

// Combos and the path text are found by view name and the colour and duration controls by view ID;
// any of them may be missing, and every later use checks for null.
int32_t CViewPropMovieExport::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropTabViewBase::Create(p, node);
  if (r != 0) return r;
  for (int i = 0; i < 5; ++i) combos[i] = dynamic_cast<CViewCombo*>(FindNamedView(this, kComboNames[i]));
  path = dynamic_cast<CViewText*>(FindNamedView(this, "viewTextPath"));
  color = FindTyped<CViewColorSelect>(this, 0x10005120);
  duration = FindTyped<CViewSpinner>(this, 0x10005121);
  if (duration) duration->SetValueMin(1);
  return 0;
}

int32_t CViewPropMovieExport::Refresh() {
  CViewEngn* bridge = PropBridge(inst);
  if (!inst) return 0;
  const qorPropExportState& ex = PropExportState(inst);
  auto option = [&](int32_t code, int32_t def) {
    int32_t v = def;
    int64_t wide = 0;
    // Falls back to the default when there is no bridge or the engine read fails; the 64-bit
    // output is ignored.
    if (!bridge || bridge->GetInfo(code, &v, &wide, nullptr) != kOk) return def;
    return v;
  };
  if (color) color->SetValue(option(16, -1));
  char text[128];
  // Width and height fall back to 1920x1080 together, based only on whether a source width is
  // known.
  const int32_t sw = ex.sourceWidth > 0 ? ex.sourceWidth : 1920, sh = ex.sourceWidth > 0 ? ex.sourceHeight : 1080;
  if (combos[0]) combos[0]->SetText(CViewInst::kFormatNames[ex.exportKind != 0 ? 1 : 0]);
  if (combos[1]) {
    const int32_t h = inst->movieHeight;
    // Maps the movie height to a resolution entry; any height not listed gives entry 0, which
    // shows the source size instead of a fixed name.
    const int32_t entry = h == 480 ? 1 : h == 720 ? 2 : h == 1080 ? 3 : h == 2160 ? 4 : 0;
    if (entry == 0)
      snprintf(text, sizeof(text), "原始(%dX%d)", sw, sh);
    else
      snprintf(text, sizeof(text), "%s", CViewInst::kResolutionNames[entry]);
    combos[1]->SetText(text);
  }
  if (combos[2]) {
    const int32_t q = option(4, 100);
    combos[2]->SetText(CViewInst::kQualityNames[q <= 50 ? 0 : q <= 80 ? 1 : q <= 100 ? 2 : 3]);
  }
  if (combos[3]) {
    const int32_t d = inst->frameDuration;
    // Frame durations are in microseconds, and each range picks the rate entry closest to that
    // duration. For example, d = 40000 gives entry 1, which is 25 in kRates, since 1000000 / 25 =
    // 40000. Durations above 66666 fall back to entry 2.
    int32_t entry = d == 1 ? 1 : d <= 16666 ? 4 : d <= 20000 ? 3 : d <= 33333 ? 2 : d <= 40000 ? 1 : d <= 66666 ? 0 : 2;
    combos[3]->SetText(CViewInst::kFrameRateNames[entry]);
  }
  if (combos[4]) combos[4]->SetText(CViewInst::kEncoderNames[option(17, 0) != 0 ? 1 : 0]);
  if (path) {
    std::string t = std::string("草稿路径: ") + inst->GetDraftFolder();
    path->SetText(t.c_str());
  }
  // The engine keeps the length in milliseconds and the spinner shows whole seconds; the default
  // 5000 shows 5.
  if (duration) duration->SetValue(option(21, 5000) / 1000);
  return 0;
}

int32_t CViewPropMovieExport::Draw(bool present) {
  // Refreshing on every draw keeps the combos in step with the engine, even when another view
  // changes a value.
  Refresh();
  return CViewPropTabViewBase::Draw(present);
}

void CViewPropMovieExport::CloseMenu() {
  // A menu closes from inside its own report: it is freed at the next
  // opening (or with the page), never while its call is running.
  if (retired) {
    delete retired;
    retired = nullptr;
  }
  if (!menu) return;
  retired = menu;
  menu = nullptr;
  retired->Hide();
}

int32_t CViewPropMovieExport::OpenMenu(CViewCombo* combo) {
  // Any open menu is retired before a new one is built, so at most one menu is shown at a time.
  CloseMenu();
  int index = -1;
  for (int i = 0; i < 5; ++i)
    if (combos[i] == combo) index = i;
  if (index < 0 || !inst) return 0;
  const qorPropExportState& ex = PropExportState(inst);
  // The menu is described as JSON and is 20 px narrower than its combo. Items sit 30 px apart and
  // are 24 px high, and each menu's height comes from kMenuHeight.
  std::string json = "{\"viewMenuProp\":{\"viewLeft\":\"0\",\"viewTop\":\"0\",\"viewWidth\":\"" +
                     std::to_string(combo->GetWidth() - 20) + "\",\"viewHeight\":\"" +
                     std::to_string(kMenuHeight[index]) +
                     "\",\"borderRadius\":\"4\",\"borderWidth\":\"1\",\"borderColor\":\"0X2F000000\"";
  for (int i = 0; i < kMenuCount[index]; ++i) {
    // Slot [1][0] is null because the first resolution entry is built from the source height
    // below.
    const char* names[5][5] = {
        {CViewInst::kFormatNames[0], CViewInst::kFormatNames[1]},
        {nullptr, CViewInst::kResolutionNames[1], CViewInst::kResolutionNames[2], CViewInst::kResolutionNames[3],
         CViewInst::kResolutionNames[4]},
        {CViewInst::kQualityNames[0], CViewInst::kQualityNames[1], CViewInst::kQualityNames[2],
         CViewInst::kQualityNames[3]},
        {CViewInst::kFrameRateNames[0], CViewInst::kFrameRateNames[1], CViewInst::kFrameRateNames[2],
         CViewInst::kFrameRateNames[3], CViewInst::kFrameRateNames[4]},
        {CViewInst::kEncoderNames[0], CViewInst::kEncoderNames[1]}};
    char name[64], text[64];
    snprintf(name, sizeof(name), kMenuItemNames[index], i);
    if (index == 1 && i == 0)
      snprintf(text, sizeof(text), "原始-%dP", ex.sourceHeight > 0 ? ex.sourceHeight : 1080);
    else
      snprintf(text, sizeof(text), "%s", names[index][i] ? names[index][i] : "");
    json += ",\"" + std::string(name) + "\":{\"viewID\":\"" + std::to_string(kMenuBase[index] + i) +
            "\",\"viewLeft\":\"0\",\"viewTop\":\"" + std::to_string(30 * i) +
            "\",\"viewWidth\":\"0\",\"viewHeight\":\"24\",\"textSize\":\"14\",\"text\":\"" + Escape(text) + "\"}";
  }
  json += "}}";
  CRellJson doc;
  // When parsing fails, no menu is created and the call still returns 0.
  if (doc.Parse(json.c_str(), (int32_t)json.size()) != 0 || !doc.GetRoot()) return 0;
  CJsonNode* node = doc.GetRoot()->FindNode("viewMenuProp");
  menu = new CViewMenu(inst);
  menu->CreateFromNode(node, this);
  // Opens at the combo's screen position, 2 px below its top edge.
  menu->Show(combo->GetScreenLeft(), combo->GetScreenTop() + 2);
  SetDirty(true);
  return 0;
}

int32_t CViewPropMovieExport::Choose(int32_t id) {
  CViewEngn* bridge = PropBridge(inst);
  if (!inst) return 0;
  qorPropExportState& ex = PropExportState(inst);
  auto show = [&](int combo, const char* text) {
    if (combos[combo] && text) combos[combo]->SetText(text);
  };
  if (id == 0x10001100 || id == 0x10001101) {
    show(0, CViewInst::kFormatNames[id - 0x10001100]);
    ex.exportKind = id == 0x10001100 ? 0 : 1;
  } else if (id >= 0x10001200 && id <= 0x10001204) {
    const int entry = id - 0x10001200;
    show(1, CViewInst::kResolutionNames[entry]);
    int32_t w = inst->movieWidth, h = inst->movieHeight;
    switch (entry) {
      case 0:
        w = ex.sourceWidth > 0 ? ex.sourceWidth : 1920;
        h = ex.sourceWidth > 0 ? ex.sourceHeight : 1080;
        break;
      case 1:
        w = 854, h = 480;
        break;
      case 2:
        w = 1280, h = 720;
        break;
      case 3:
        w = 1920, h = 1080;
        break;
      default:
        w = inst->movieHeight < 1 ? 3840 : (int32_t)((int64_t)inst->movieWidth * 2160 / inst->movieHeight);
        h = 2160;
        break;
    }
    // The aspect is packed with the numerator in the high 16 bits and the denominator in the low
    // 16 bits; when set, it overrides the width. For example, (4 << 16) | 3 with h = 480 gives w =
    // 640.
    const int32_t num = (ex.aspect >> 16) & 0xFFFF, den = ex.aspect & 0xFFFF;
    if (ex.aspect > 0 && den > 0) w = (int32_t)((int64_t)num * h / den);
    inst->movieWidth = w;
    inst->movieHeight = h;
  } else if (id >= 0x10001300 && id <= 0x10001303) {
    show(2, CViewInst::kQualityNames[id - 0x10001300]);
    if (bridge) bridge->SetInfo(4, kQualities[id - 0x10001300], 0, nullptr);
  } else if (id >= 0x10001400 && id <= 0x10001404) {
    show(3, CViewInst::kFrameRateNames[id - 0x10001400]);
    if (bridge) {
      bridge->SetInfo(3, kRates[id - 0x10001400], 1000000, nullptr);
      int32_t d = 0;
      int64_t wide = 0;
      // The duration the engine reports back is stored only if it is positive, so a failed read
      // leaves the previous duration in place.
      if (bridge->GetInfo(3, &d, &wide, nullptr) == kOk && d > 0) inst->frameDuration = d;
    }
  } else if (id == 0x10001500 || id == 0x10001501) {
    show(4, CViewInst::kEncoderNames[id - 0x10001500]);
    if (bridge) bridge->SetInfo(17, id - 0x10001500, 0, nullptr);
  }
  SetDirty(true);
  RequestRedraw(this);
  return 0;
}

int32_t CViewPropMovieExport::OnChildEvent(CViewBase* sender, int32_t code) {
  // Only a left-button press on one of the five combos opens a menu.
  if (code != kMouseLDown || !sender) return 0;
  for (CViewCombo* c : combos)
    if (c && c == sender) return OpenMenu(c);
  return 0;
}

int32_t CViewPropMovieExport::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t) {
  if (kind != CViewSpinner::kValueChanged || !sender || sender != duration) return 0;
  if (!std::isfinite(value)) return kErrArg;
  // Values below 1 second become 1 second, and the fraction is dropped before scaling to
  // milliseconds: 2.7 is stored as 2000.
  const double seconds = value < 1 ? 1 : value;
  if (CViewEngn* bridge = PropBridge(inst)) bridge->SetInfo(21, (int32_t)Trunc(seconds) * 1000, 0, nullptr);
  return 0;
}

int32_t CViewPropMovieExport::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // Kind 14 from the colour picker stores the colour in engine option 16 and asks for a canvas
  // redraw.
  if (kind == 14 && sender && sender == color) {
    if (CViewEngn* bridge = PropBridge(inst)) bridge->SetInfo(16, value, 0, nullptr);
    PropRequestCanvas(inst);
    return 0;
  }
  if (kind == CViewMenu::kNotifyChosen && menu) {
    // The menu is detached and retired before Choose runs, because this report comes from inside
    // the menu's own call and it must not be freed here.
    if (menu) {
      CViewMenu* m = menu;
      menu = nullptr;
      m->Hide();
      delete retired;
      retired = m;
    }
    return Choose(value);
  }
  return 0;
}

int32_t CViewPropMovieExport::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // A press outside an open menu closes it and is consumed without reaching the base class. A
  // press inside is handed to the menu and then also dispatched normally.
  if (menu && code == kMouseLDown) {
    if (!menu->HitTest(x, y)) {
      CloseMenu();
      SetDirty(true);
      RequestRedraw(this);
      return 0;
    }
    menu->OnLButtonDown(x, y, flags, extra);
  }
  return CViewPropTabViewBase::DispatchMouse(code, x, y, flags, extra);
}

// ---- Audio -------------------------------------------------------------------------------------

CViewPropAudio::CViewPropAudio(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropAudio"); }

// Controls are looked up by view ID and may be null; each use below checks for that.
int32_t CViewPropAudio::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropBase::Create(p, node);
  if (r != 0) return r;
  fadeIn = FindTyped<CViewPropAdjuster>(this, 0x10005302);
  fadeOut = FindTyped<CViewPropAdjuster>(this, 0x10005303);
  mute = FindTyped<CViewCheckBox>(this, 0x10005304);
  repeat = FindTyped<CViewCheckBox>(this, 0x10005305);
  repeatCount = FindTyped<CViewPropAdjuster>(this, 0x1000530A);
  noise = FindTyped<CViewPropAdjuster>(this, 0x10005170);
  speed = FindTyped<CViewPropAdjuster>(this, 0x10005171);
  return 0;
}

int32_t CViewPropAudio::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropAudio::OnItemParam(void* item, int32_t paramId, int64_t value) {
  // Accepts only item types 1 and 2, matching the types this panel handles; the base class fills
  // the shared rows first.
  if (!inst || !inst->currentItem) return kErrArg;
  const int32_t type = PropItemType(inst, item);
  if (type != 1 && type != 2) return kErrArg;
  CViewPropBase::OnItemParam(item, paramId, value);
  CViewEngn* bridge = PropBridge(inst);
  int32_t in = 0, out = 0, level = 0, m = 0, flag = 0;
  double factor = 0, count = 0;
  bridge->GetParam(item, QOR_PARAM_FADE_IN, &in, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_FADE_OUT, &out, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_NOISE, &level, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_AUDIO_SPEED, nullptr, nullptr, &factor);
  bridge->GetParam(item, QOR_PARAM_MUTE, &m, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_REPEAT, &flag, nullptr, &count);
  muteFlag = m;
  repeatFlag = flag;
  // A non-finite repeat count shows as 1.
  repeatTimes = std::isfinite(count) ? count : 1.0;
  if (fadeIn) fadeIn->SetValue(in);
  if (fadeOut) fadeOut->SetValue(out);
  if (noise) noise->SetValue(level);
  if (speed && std::isfinite(factor)) speed->SetValue(factor);
  if (mute) mute->SetChecked(muteFlag > 0);
  if (repeat) repeat->SetChecked(repeatFlag > 0);
  // The repeat-count row is visible only while repeat is enabled.
  if (CViewBase* row = RowOf(repeatCount)) row->SetShow(repeatFlag > 0);
  if (repeatCount) repeatCount->SetValue(repeatTimes);
  SetDirty(true);
  return 0;
}

int32_t CViewPropAudio::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  if (kind != CViewSpinner::kValueChanged || !sender) return 0;
  CViewPropAdjuster* a = dynamic_cast<CViewPropAdjuster*>(sender);
  // Values are clamped to the sending adjuster's range when the sender is an adjuster. Fade and
  // noise values are then truncated to integers, while speed and repeat count go to the engine as
  // doubles through the data pointer.
  const double v = Held(a, value);
  if (!std::isfinite(v)) return kErrArg;
  if (sender == fadeIn) return WriteSelected(inst, QOR_PARAM_FADE_IN, (int32_t)Trunc(v), nullptr, code);
  if (sender == fadeOut) return WriteSelected(inst, QOR_PARAM_FADE_OUT, (int32_t)Trunc(v), nullptr, code);
  if (sender == noise) return WriteSelected(inst, QOR_PARAM_NOISE, (int32_t)Trunc(v), nullptr, code);
  if (sender == speed) {
    double factor = v;
    return WriteSelected(inst, QOR_PARAM_AUDIO_SPEED, 0, &factor, code);
  }
  if (sender == repeatCount) {
    double times = v;
    // Changing the count re-sends the current repeat flag so that the flag stays as it is.
    return WriteSelected(inst, QOR_PARAM_REPEAT, repeatFlag, &times, code);
  }
  return 0;
}

int32_t CViewPropAudio::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // Kind 8 is the check-box report; its value is the new checked state.
  if (kind != 8 || !sender) return 0;
  if (sender == mute) return WriteSelected(inst, QOR_PARAM_MUTE, value, nullptr);
  if (sender == repeat) {
    // Switching repeat off resets the count to 1 before it is written along with the flag.
    if (value == 0) repeatTimes = 1.0;
    double times = repeatTimes;
    return WriteSelected(inst, QOR_PARAM_REPEAT, value, &times);
  }
  return 0;
}

int32_t CViewPropAudio::OnChildEvent(CViewBase* sender, int32_t code) {
  // The speech-to-subtitle button: the main view opens the dialog.
  if (code == kMouseLUp && sender && sender->GetViewID() == 0x10005306 && inst)
    return inst->PostEvent(0x50000510, 0, 0, inst->currentItem, 0);
  return 0;
}

// ---- Colour correction -------------------------------------------------------------------------

CViewPropColor::CViewPropColor(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropColor"); }

// The colour page gets its own view class; every other child is built by the default JSON builder.
int32_t CViewPropColor::CreateChild(CJsonNode* node) {
  if (node && node->m_pName && strstr(node->m_pName, "viewTabViewColor")) {
    CViewPropVideoColor* page = new CViewPropVideoColor(inst);
    return page->Create(this, node);
  }
  return CViewJson::CreateChild(node);
}

int32_t CViewPropColor::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropColor::OnItemParam(void* item, int32_t paramId, int64_t value) {
  // Having no current item returns 0, while a wrong item type returns an error.
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 8) return kErrArg;
  return CViewPropBase::OnItemParam(item, paramId, value);
}

// ---- Effect ------------------------------------------------------------------------------------

CViewPropEffect::CViewPropEffect(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropEffect"); }

int32_t CViewPropEffect::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropBase::Create(p, node);
  if (r != 0) return r;
  region = FindTyped<CViewCheckBox>(this, 0x10005705);
  return 0;
}

int32_t CViewPropEffect::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropEffect::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 6) return kErrArg;
  // If the engine read fails, inside stays 1 and the box is shown checked.
  int32_t inside = 1;
  PropBridge(inst)->GetParam(item, QOR_PARAM_EFFECT_INSIDE, &inside, nullptr, nullptr);
  if (region) region->SetChecked(inside > 0);
  CViewPropBase::OnItemParam(item, paramId, value);
  SetDirty(true);
  return 0;
}

int32_t CViewPropEffect::OnChildValue(CViewBase*, int32_t, double, int32_t) { return 0; }

int32_t CViewPropEffect::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // The check box's state is written to the current or selected items as the effect-inside flag.
  if (kind == 8 && sender && sender == region) return WriteSelected(inst, QOR_PARAM_EFFECT_INSIDE, value, nullptr);
  return 0;
}

// ---- Filter ------------------------------------------------------------------------------------

CViewPropFilter::CViewPropFilter(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropFilter"); }

// Filters add nothing beyond the base rows and accept only item type 5.
int32_t CViewPropFilter::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropFilter::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 5) return kErrArg;
  return CViewPropBase::OnItemParam(item, paramId, value);
}

int32_t CViewPropFilter::OnChildValue(CViewBase*, int32_t, double, int32_t) { return 0; }

// ---- Transition --------------------------------------------------------------------------------

CViewPropSwitch::CViewPropSwitch(CViewInst* view) : CViewPropBase(view) { CBaseObject::SetName("CViewPropSwitch"); }

int32_t CViewPropSwitch::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropBase::Create(p, node);
  if (r != 0) return r;
  scale = FindTyped<CViewPropAdjuster>(this, 0x10005901);
  spinX = FindTyped<CViewSpinner>(this, 0x10005902);
  spinY = FindTyped<CViewSpinner>(this, 0x10005903);
  return 0;
}

int32_t CViewPropSwitch::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

// The transition panel does not call the base class; it fills only its scale and position
// controls.
int32_t CViewPropSwitch::OnItemParam(void* item, int32_t, int64_t) {
  if (!inst || !inst->currentItem) return 0;
  if (PropItemType(inst, item) != 7) return kErrArg;
  CViewEngn* bridge = PropBridge(inst);
  float pair[2] = {0, 0};
  // The engine keeps scale as a fraction per axis and the adjuster shows a percentage of the first
  // axis: 0.5 shows as 50.
  if (scale && bridge->GetParam(item, QOR_PARAM_SCALE, nullptr, nullptr, pair) == kOk && std::isfinite(pair[0]))
    scale->SetValue(pair[0] * 100.0);
  float pos[2] = {0, 0};
  if (spinX && spinY && bridge->GetParam(item, QOR_PARAM_POSITION, nullptr, nullptr, pos) == kOk) {
    spinX->SetValue(pos[0]);
    spinY->SetValue(pos[1]);
  }
  SetDirty(true);
  return 0;
}

int32_t CViewPropSwitch::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t code) {
  if (kind != CViewSpinner::kValueChanged || !sender) return 0;
  if (sender == scale) {
    const double v = Held(scale, value);
    if (!std::isfinite(v)) return kErrArg;
    // The percentage is written as the same fraction on both axes, so transitions scale uniformly.
    float pair[2] = {(float)(v / 100.0), (float)(v / 100.0)};
    return WriteSelected(inst, QOR_PARAM_SCALE, 0, pair, code);
  }
  // A change in either spinner writes both coordinates together, so the position is always sent as
  // a pair.
  if ((sender == spinX || sender == spinY) && spinX && spinY) {
    if (!std::isfinite(spinX->GetValue()) || !std::isfinite(spinY->GetValue())) return kErrArg;
    float pos[2] = {(float)spinX->GetValue(), (float)spinY->GetValue()};
    return WriteSelected(inst, QOR_PARAM_POSITION, 0, pos, code);
  }
  return 0;
}

// ---- Image -------------------------------------------------------------------------------------

CViewPropImage::CViewPropImage(CViewInst* view) : CViewTabLayout(view) { CBaseObject::SetName("CViewPropImage"); }

// Unlike the movie panel, the image panel marks itself dirty and asks for a redraw after every
// event it handles while shown.
int32_t CViewPropImage::OnAppEvent(int32_t code, int32_t value) {
  if (!viewShow) return 0;
  CViewTabLayout::OnAppEvent(code, value);
  SetDirty(true);
  RequestRedraw(this);
  return 0;
}

// Pages are chosen by a substring of the layout node's name; any other node yields nullptr.
CViewBase* CViewPropImage::CreatePage(CJsonNode* node) {
  const char* key = node ? node->m_pName : nullptr;
  if (key && strstr(key, "viewTabViewPosition")) return new CViewPropImageMain(inst);
  if (key && strstr(key, "viewTabViewAnimate")) return new CViewPropAnimate(inst);
  return nullptr;
}

CViewPropImageMain::CViewPropImageMain(CViewInst* view) : CViewPropTabViewBase(view) {
  CBaseObject::SetName("CViewPropImageMain");
}

// The flip check boxes are found by view ID and may be null.
int32_t CViewPropImageMain::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewPropTabViewBase::Create(p, node);
  if (r != 0) return r;
  flipX = FindTyped<CViewCheckBox>(this, 0x10005406);
  flipY = FindTyped<CViewCheckBox>(this, 0x10005407);
  return 0;
}

int32_t CViewPropImageMain::OnSelectItem(void* item) { return OnItemParam(item, 0, 0); }

int32_t CViewPropImageMain::OnItemParam(void* item, int32_t paramId, int64_t value) {
  if (!inst || !inst->currentItem) return 0;
  // Accepts only item type 3; the flip states are read after the base rows are filled, and any
  // non-zero value shows as checked.
  if (PropItemType(inst, item) != 3) return kErrArg;
  CViewPropTabViewBase::OnItemParam(item, paramId, value);
  CViewEngn* bridge = PropBridge(inst);
  int32_t x = 0, y = 0;
  bridge->GetParam(item, QOR_PARAM_FLIP_X, &x, nullptr, nullptr);
  bridge->GetParam(item, QOR_PARAM_FLIP_Y, &y, nullptr, nullptr);
  if (flipX) flipX->SetChecked(x != 0);
  if (flipY) flipY->SetChecked(y != 0);
  SetDirty(true);
  return 0;
}

int32_t CViewPropImageMain::OnChildValue(CViewBase*, int32_t, double, int32_t) { return 0; }

int32_t CViewPropImageMain::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // Only check-box reports (kind 8) from the two flip boxes are written; the value is the new
  // checked state.
  if (kind != 8 || !sender) return 0;
  if (sender == flipX) return WriteSelected(inst, QOR_PARAM_FLIP_X, value, nullptr);
  if (sender == flipY) return WriteSelected(inst, QOR_PARAM_FLIP_Y, value, nullptr);
  return 0;
}
