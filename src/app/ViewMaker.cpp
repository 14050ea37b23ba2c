// The export dialog's settings, drop-down menus, start, progress and close.
#include "app/ViewMaker.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "app/ViewMain.h"
#include "app/ViewWin.h"
#include "board/ViewBoard.h"
#include "board/ViewBoardMovie.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "engine/ViewEngn.h"
#include "monitor/ViewMovie.h"
#include "view/BaseRes.h"
#include "view/ViewBtn.h"
#include "view/ViewCombo.h"
#include "view/ViewEngnAdapter.h"
#include "view/ViewInst.h"
#include "view/ViewMenu.h"
#include "view/ViewSlider.h"

using namespace qor;

namespace {

// Per combo: layout key, menu item name, first id, entry count, menu height.
struct ComboDef {
  const char* key;
  const char* itemName;
  int32_t base;
  int32_t count;
  int32_t menuHeight;
};
// The index into this table is also the index into combos, and CreateChild, BuildMenus and
// ApplyMenuChoice switch on it: 0 codec, 1 size, 2 quality, 3 frame rate, 4 encoder. Each count is
// the number of menu entries built from the matching CViewInst name table.
const ComboDef kCombos[5] = {
    {"viewComboCodec", "viewMenuItemCodec_%d", CViewMaker::kMenuCodec, 4, 130},
    {"viewComboVideo", "viewMenuItemVideo_%d", CViewMaker::kMenuSize, 5, 160},
    {"viewComboQuality", "viewMenuItemQulty_%d", CViewMaker::kMenuQuality, 4, 136},
    {"viewComboFrame", "viewMenuItemFrame_%d", CViewMaker::kMenuFrame, 5, 160},
    {"viewComboSpeed", "viewMenuItemSpeed_%d", CViewMaker::kMenuSpeed, 2, 70},
};

// Maps a frame duration to an index in kFrameRateNames, in the order ApplyMenuChoice uses for 15,
// 25, 30, 50 and 60 fps: 40000 falls in the band above 33333 and gives 1, 16666 gives 4. A
// duration of exactly 1 gives 1, and any above 66666 gives 2.
int32_t FrameRateIndex(int32_t d) {
  if (d == 1) return 1;
  if (d <= 16666) return 4;
  if (d <= 20000) return 3;
  if (d <= 33333) return 2;
  if (d <= 40000) return 1;
  if (d <= 66666) return 0;
  return 2;
}

// Euclid's algorithm; the constructor calls it only with two positive sizes, so the loop ends with
// a non-zero divisor.
int32_t Gcd(int32_t a, int32_t b) {
  while (b) {
    const int32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Reaches the preview canvas through the root view's movie pane; null whenever any link in that
// chain is missing.
CViewMovieCvs* CanvasOf(CViewInst* inst) {
  CViewMain* main = inst ? dynamic_cast<CViewMain*>(inst->rootView) : nullptr;
  CViewMovie* movie = main ? main->MoviePane() : nullptr;
  return movie ? movie->Canvas() : nullptr;
}

}  // namespace

namespace {
std::mutex g_presetsLock;
// One preset record per view instance, so settings chosen in one export dialog are kept for the
// next dialog on the same instance. A std::map keeps a reference to an element valid until that
// element is erased.
std::map<CViewInst*, qorExportPresets>& AllPresets() {
  static std::map<CViewInst*, qorExportPresets> all;
  return all;
}
}  // namespace

// operator[] creates a default record on first use; the lock covers only the lookup, not later use
// of the returned reference.
qorExportPresets& CViewMaker::Presets(CViewInst* inst) {
  std::lock_guard<std::mutex> hold(g_presetsLock);
  return AllPresets()[inst];
}

// Drops the instance's record; the next Presets call for that instance starts from defaults.
void CViewMaker::ForgetPresets(CViewInst* inst) {
  std::lock_guard<std::mutex> hold(g_presetsLock);
  AllPresets().erase(inst);
}

// alive is the token the file dialog's callback checks, so an answer arriving after this dialog is
// gone is ignored. The native size always follows the movie; the export size is kept from an
// earlier dialog unless unset. aspect packs the reduced ratio as width<<16 | height: 1920x1080 has
// gcd 120, giving 16:9 and (16<<16)|9; a term of 65536 or more leaves it 0.
CViewMaker::CViewMaker(CViewInst* view) : CViewBorderBase(view), alive(std::make_shared<bool>(true)) {
  CBaseObject::SetName("CViewMaker");
  opaque = false;
  qorExportPresets& p = Presets(inst);
  if (inst) {
    p.nativeWidth = inst->movieWidth;
    p.nativeHeight = inst->movieHeight;
    if (p.exportWidth <= 0 || p.exportHeight <= 0) {
      p.exportWidth = inst->movieWidth;
      p.exportHeight = inst->movieHeight;
    }
    if (p.nativeWidth > 0 && p.nativeHeight > 0) {
      const int32_t g = Gcd(p.nativeWidth, p.nativeHeight);
      const int32_t aw = p.nativeWidth / g, ah = p.nativeHeight / g;
      p.aspect = aw < 65536 && ah < 65536 ? (aw << 16) | ah : 0;
    }
  }
  createWidth = p.exportWidth;
  createHeight = p.exportHeight;
  char label[64];
  if (p.nativeWidth > 0)
    snprintf(label, sizeof(label), "原始(%dX%d)", p.nativeWidth, p.nativeHeight);
  else
    snprintf(label, sizeof(label), "原始  (%dX%d)", p.exportWidth, p.exportHeight);
  p.sizeLabel0 = label;
}

// Clearing the token first stops a pending file-dialog answer from reaching this object.
CViewMaker::~CViewMaker() {
  *alive = false;
  CloseMenu();
}

// ---- Engine options ---------------------------------------------------------------------------

int32_t CViewMaker::EngineInt(int32_t code, int32_t def) {
  // Returns def when there is no engine or the read fails; with the bridge, its int answer is the
  // one returned.
  if (!inst || !inst->engn) return def;
  // The bridge's own read gives the int answer apart from the 64-bit one.
  if (CViewEngnAdapter* a = dynamic_cast<CViewEngnAdapter*>(inst->engn)) {
    int32_t v = def;
    int64_t w = 0;
    return a->Bridge()->GetInfo(code, &v, &w, nullptr) == 0 ? v : def;
  }
  // Other engines give one 64-bit value, truncated to 32 bits here.
  int64_t v = def;
  return inst->engn->GetInfo(code, &v) == 0 ? (int32_t)v : def;
}

// Same path as EngineInt, but the bridge's 64-bit answer is the one returned.
int64_t CViewMaker::EngineInt64(int32_t code, int64_t def) {
  if (!inst || !inst->engn) return def;
  if (CViewEngnAdapter* a = dynamic_cast<CViewEngnAdapter*>(inst->engn)) {
    int32_t v = 0;
    int64_t w = def;
    return a->Bridge()->GetInfo(code, &v, &w, nullptr) == 0 ? w : def;
  }
  int64_t v = def;
  return inst->engn->GetInfo(code, &v) == 0 ? v : def;
}

void CViewMaker::EngineSet(int32_t code, int32_t value, int64_t arg) {
  if (inst && inst->engn) inst->engn->SetInfo(code, value, arg, nullptr);
}

int64_t CViewMaker::Duration() { return inst ? inst->duration : 0; }

// True only when the board's movie has items and IsAudioOnly holds; an empty board counts as not
// audio-only, so ProposeName falls back to .mp4 for the ordinary kinds.
bool CViewMaker::AudioOnlyBoard() {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  CViewBoard* board = root ? dynamic_cast<CViewBoard*>(root->boardPane) : nullptr;
  CViewBoardMovie* movie = board ? board->GetMovie() : nullptr;
  return movie && movie->CountItems() > 0 && movie->IsAudioOnly();
}

// ---- Creation ---------------------------------------------------------------------------------

int32_t CViewMaker::LoadJsonFile(const char* path, int32_t) {
  // Reads the layout from the resource store, skips a UTF-8 byte-order mark, and builds this
  // dialog under the root view from the viewMaker node; the second argument is ignored.
  if (!inst || !inst->resources || !path) return kErrFailed;
  uint8_t* data = nullptr;
  int32_t size = inst->resources->ReadResource(path, &data);
  if (size <= 0 || !data) {
    QLOG_INFO("It read json file %s error.", path);
    return kErrFailed;
  }
  const char* text = (const char*)data;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  CRellJson doc;
  if (doc.Parse(text, size) != 0 || !doc.GetRoot()) {
    QLOG_INFO("It parse json file %s error.", path);
    return kErrFailed;
  }
  CJsonNode* node = doc.GetRoot()->FindNode("viewMaker", true);
  if (!node) return kErrFailed;
  return Create(inst->rootView, node);
}

// The base creates each child first, so a combo named in kCombos is the tail of children at this
// point; it is recorded in combos and given the text that matches the presets or engine options.
// Codec kinds 1, 10 and 101 show entries 1 to 3, anything else entry 0; export heights 480, 720,
// 1080 and 2160 show entries 1 to 4, other heights the native label.
int32_t CViewMaker::CreateChild(CJsonNode* node) {
  const int32_t r = CViewBorderBase::CreateChild(node);
  if (!node || !node->m_pName) return r;
  for (int32_t i = 0; i < 5; ++i) {
    if (strcmp(node->m_pName, kCombos[i].key) != 0) continue;
    CViewCombo* combo = children.GetCount() ? dynamic_cast<CViewCombo*>(children.GetTail()) : nullptr;
    if (!combo) break;
    combos[i] = combo;
    const qorExportPresets& p = Presets(inst);
    switch (i) {
      case 0: {
        const int32_t k = p.outputKind;
        combo->SetText(CViewInst::kFormatNames[k == 1 ? 1 : k == 10 ? 2 : k == 101 ? 3 : 0]);
        break;
      }
      case 1: {
        const int32_t h = p.exportHeight;
        const int32_t e = h == 480 ? 1 : h == 720 ? 2 : h == 1080 ? 3 : h == 2160 ? 4 : 0;
        combo->SetText(e == 0 ? p.sizeLabel0.c_str() : CViewInst::kResolutionNames[e]);
        break;
      }
      case 2: {
        const int32_t q = EngineInt(4, 100);
        // Quality bands: up to 50 is entry 0, up to 80 entry 1, up to 100 entry 2, and above 100
        // entry 3, the slider setting.
        combo->SetText(CViewInst::kQualityNames[q <= 50 ? 0 : q <= 80 ? 1 : q <= 100 ? 2 : 3]);
        break;
      }
      case 3:
        combo->SetText(FrameRateLabel(inst ? inst->frameDuration : 40000));
        break;
      case 4:
        // The encoder option is clamped to 0 or 1 and forced to 0 when the instance has no
        // hardware video encoder.
        encoderIndex = EngineInt(17, 1);
        if (encoderIndex < 0 || encoderIndex > 1) encoderIndex = 1;
        if (inst && !inst->hwVideoEnc) encoderIndex = 0;
        combo->SetText(CViewInst::kEncoderNames[encoderIndex]);
        break;
    }
    break;
  }
  return r;
}

CViewBase* CViewMaker::GetChildById(int32_t id) { return static_cast<CViewBase*>(FindById(id)); }

// Runs after all children exist, so button and slider pointers are looked up here. A quality above
// 100 shows the slider at quality less 100, e.g. 400 shows 300. The range starts as the whole
// movie and is pushed to engine options 258 and 259. Each localized format string is kept only if
// FormatTakesInts accepts it for the stated integer count.
int32_t CViewMaker::Create(CViewBase* p, CJsonNode* node) {
  const int32_t r = CViewBorderBase::Create(p, node);
  btnStart = GetChildById(kIdStart);
  btnStop = GetChildById(kIdStop);
  btnPublish = GetChildById(kIdPublish);
  slider = dynamic_cast<CViewSlider*>(GetChildById(kIdQuality));
  const int32_t quality = EngineInt(4, 100);
  if (slider) {
    if (quality > 100) {
      slider->SetValue(quality - 100);
      slider->SetShow(true);
    }
    for (int32_t m : {100, 300, 600, 1000}) slider->AddMark(m);
  }
  const int32_t W = GetWidth(), H = GetHeight();
  if (btnStart) {
    const qorRect& b = btnStart->GetRect();
    // The preview area ends 8 px right of and 48 px above the start button's top-left corner.
    previewRect = {16, 40, b.left + 8, b.top - 48};
  } else {
    previewRect = {16, 40, W - 180, H - 80};
  }
  barRect = {16, H - 60, W - 16, H - 50};
  startHandle = {0, H - 60, 0, H - 50};
  endHandle = {0, H - 60, 0, H - 50};
  rangeStart = 0;
  rangeEnd = Duration();
  EngineSet(258, 0, rangeStart);
  EngineSet(259, 0, rangeEnd);
  savedPlayPos = inst ? inst->playPos : 0;
  if (btnStop && inst) btnStop->SetTitle(inst->GetText("qorClose", "Close"));
  if (inst) {
    fmtExport1 = inst->GetText("qorFormatExport1", nullptr);
    fmtExport2 = inst->GetText("qorFormatExport2", nullptr);
    fmtStatus = inst->GetText("qorFormatMakeStatus", nullptr);
    fmtSoftEnc = inst->GetText("qorSoftEncInfo", nullptr);
    if (!FormatTakesInts(fmtExport1, 2)) fmtExport1 = nullptr;
    if (!FormatTakesInts(fmtExport2, 3)) fmtExport2 = nullptr;
    if (!FormatTakesInts(fmtStatus, 3)) fmtStatus = nullptr;
    if (!FormatTakesInts(fmtSoftEnc, 0)) fmtSoftEnc = nullptr;
  }
  return r;
}

// ---- Drop-down menus --------------------------------------------------------------------------

void CViewMaker::CloseMenu() {
  // menu and menuCombo are cleared before Hide and delete, so a CloseMenu reached again during
  // them returns at once.
  if (!menu) return;
  CViewMenu* m = menu;
  menu = nullptr;
  menuCombo = nullptr;
  m->SetOwner(nullptr);
  if (m->IsOpen()) m->Hide();
  delete m;
}

// Opens the drop-down of the combo that sent the event: an open menu is closed first, entries are
// built as a JSON tree, item i getting id base+i and a top of 30*i, and the menu is shown just
// under the combo. For the size combo entry 0 is relabeled with the native height followed by P,
// e.g. 1080P.
int32_t CViewMaker::BuildMenus(CViewCombo* combo) {
  CloseMenu();
  int32_t which = -1;
  for (int32_t i = 0; i < 5; ++i)
    if (combos[i] == combo) which = i;
  if (which < 0 || !combo) return kErrArg;
  const ComboDef& def = kCombos[which];
  qorExportPresets& p = Presets(inst);
  char label[64];
  snprintf(label, sizeof(label), "原始-%dP", p.nativeHeight);
  if (which == 1) p.sizeLabel0 = label;
  CJsonNode tree("viewMenu");
  tree.AddInt("viewWidth", combo->GetWidth() - 20);
  tree.AddInt("borderRadius", 4);
  tree.AddInt("borderWidth", 1);
  tree.AddString("borderColor", "0x2f000000");
  tree.AddInt("viewHeight", def.menuHeight);
  for (int32_t i = 0; i < def.count; ++i) {
    char name[64];
    snprintf(name, sizeof(name), def.itemName, i);
    CJsonNode* item = new CJsonNode(name);
    char id[16];
    snprintf(id, sizeof(id), "0x%X", def.base + i);
    item->AddString("viewID", id);
    item->AddInt("viewTop", 30 * i);
    item->AddInt("viewWidth", 0);
    item->AddInt("viewHeight", 24);
    item->AddInt("textSize", 14);
    const char* text = "";
    switch (which) {
      case 0:
        text = CViewInst::kFormatNames[i];
        break;
      case 1:
        text = i == 0 ? p.sizeLabel0.c_str() : CViewInst::kResolutionNames[i];
        break;
      case 2:
        text = CViewInst::kQualityNames[i];
        break;
      case 3:
        text = CViewInst::kFrameRateNames[i];
        break;
      default:
        text = CViewInst::kEncoderNames[i];
        break;
    }
    item->AddString("text", text);
    tree.AddNode(item);
  }
  menu = new CViewMenu(inst);
  menuCombo = combo;
  menu->CreateFromNode(&tree, this);
  menu->Show(combo->GetScreenLeft(), combo->GetScreenTop() + 2);
  SetDirty(true);
  Draw(false);
  return PresentMenu();
}

// The menu is not a child, so its picture is blended onto the dialog's bitmap at its offset from
// the dialog and the whole is presented; both a menu and a dialog bitmap are needed.
int32_t CViewMaker::PresentMenu() {
  if (!menu || !bitmap) return kErrState;
  menu->SetDirty(true);
  menu->Draw(false);
  UpdateProgress();
  if (AVFrame* pic = menu->GetBitmap()) {
    qorRect at = {menu->GetScreenLeft() - GetScreenLeft(), menu->GetScreenTop() - GetScreenTop(), 0, 0};
    FrameBlend(bitmap, pic, &at);
  }
  return Present();
}

// While a menu is open it takes the mouse: a press outside it closes it and is consumed, and
// presses, moves and handled events are re-presented with the menu on top. Without a menu, a move
// with flag bit 0 clear only hovers the range handles, setting the cursor and dragMode 4 or 6; a
// move with that bit set drags the handle chosen by the last hover.
int32_t CViewMaker::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (menu) {
    int32_t r = kNotAvailable;
    if (code == kMouseLDown) {
      if (!menu->HitTest(x, y)) {
        CloseMenu();
        SetDirty(true);
        Draw(true);
        return 0;
      }
      r = menu->OnLButtonDown(x, y, flags, extra);
    } else if (code == kMouseLUp) {
      r = menu->OnLButtonUp(x, y, flags, extra);
    } else if (code == kMouseMove) {
      r = menu->OnMouseMove(x, y, flags, extra);
      if (r == kErrFailed && menu && menu->GetOverChild()) {
        menu->GetOverChild()->SetOver(false);
      }
    }
    if (menu && (code == kMouseLDown || code == kMouseMove || r == 0)) {
      PresentMenu();
      return r;
    }
    if (r == 0) return 0;
  } else {
    // The range handles (relative to the dialog).
    const int32_t rx = x - GetScreenLeft(), ry = y - GetScreenTop();
    const int64_t dur = Duration();
    const int32_t barW = barRect.right - barRect.left;
    if (code == kMouseMove && !(flags & 1)) {
      CViewWin* win = inst ? dynamic_cast<CViewWin*>(inst->rootView) : nullptr;
      int32_t shape = 0;
      if (PtInRect(rx, ry, &startHandle)) {
        shape = 7;
        dragMode = 4;
      } else if (PtInRect(rx, ry, &endHandle)) {
        shape = 8;
        dragMode = 6;
      } else {
        dragMode = 0;
      }
      if (win) win->SetCursorShape(win->window, shape, 0);
    } else if (code == kMouseMove && barW > 0 && (dragMode == 4 || dragMode == 6)) {
      // Maps the x offset on the bar linearly to time: with a duration of 10000000, a bar 500 px
      // wide and x 250 px in, t is 5000000.
      int64_t t = dur * (int64_t)(rx - barRect.left) / barW;
      if (dragMode == 4) {
        int64_t start = std::max<int64_t>(0, t);
        // The start stays at least 0 and below the end; the end stays at least 1000 after the
        // start and no later than the duration. The play position follows the dragged handle.
        if (start >= rangeEnd) start = rangeEnd - 1000;
        rangeStart = start;
        EngineSet(258, 0, rangeStart);
        Draw(true);
        if (inst) inst->playPos = rangeStart;
      } else {
        int64_t end = t;
        if (rangeStart >= end) end = rangeStart + 1000;
        end = std::min(end, dur);
        rangeEnd = end;
        EngineSet(259, 0, rangeEnd);
        Draw(true);
        if (inst) inst->playPos = rangeEnd;
      }
    }
  }
  return CViewBorderBase::DispatchMouse(code, x, y, flags, extra);
}

// ---- Settings ---------------------------------------------------------------------------------

int32_t CViewMaker::OnChildNotify(CViewBase* sender, int32_t kind, int32_t value, int32_t) {
  // Only a chosen entry acts; the menu's own close notice and any other kind are ignored.
  if (kind == CViewPopup::kNotifyClosed && sender == menu) return 0;
  if (kind != CViewMenu::kNotifyChosen) return 0;
  CloseMenu();
  ApplyMenuChoice(value);
  SetDirty(true);
  Draw(true);
  return 0;
}

// Each combo owns 256 ids from its base; the speed branch takes every id from kMenuSpeed up. Codec
// entries 0 to 3 map to output kinds 0, 1, 10 and 101, sent as engine option 14.
void CViewMaker::ApplyMenuChoice(int32_t id) {
  qorExportPresets& p = Presets(inst);
  if (id >= kMenuCodec && id <= kMenuCodec + 0xFF) {
    const int32_t i = id - kMenuCodec;
    if (combos[0] && i < 4) combos[0]->SetText(CViewInst::kFormatNames[i]);
    if (i == 0) p.outputKind = 0;
    if (i == 1) p.outputKind = 1;
    if (i == 2) p.outputKind = 10;
    if (i == 3) p.outputKind = 101;
    EngineSet(14, p.outputKind, 0);
  } else if (id >= kMenuSize && id <= kMenuSize + 0xFF) {
    const int32_t i = id - kMenuSize;
    if (combos[1] && i < 5) combos[1]->SetText(i == 0 ? p.sizeLabel0.c_str() : CViewInst::kResolutionNames[i]);
    int32_t w = createWidth, h = createHeight;
    switch (i) {
      case 0:
        w = p.nativeWidth, h = p.nativeHeight;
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
      case 4:
        // 4K keeps the export proportions: an export size of 1280x720 gives 1280*2160/720 = 3840.
        w = p.exportHeight < 1 ? 3840 : (int32_t)((int64_t)p.exportWidth * 2160 / p.exportHeight);
        h = 2160;
        break;
      default:
        break;
    }
    // A stored aspect sets the width for every entry: 16:9 with h 720 gives 16*720/9 = 1280.
    if (p.aspect > 0) w = (int32_t)((int64_t)(p.aspect >> 16) * h / (p.aspect & 0xFFFF));
    p.exportWidth = w;
    p.exportHeight = h;
    EngineSet(1, w, 0);
    EngineSet(2, h, 0);
  } else if (id >= kMenuQuality && id <= kMenuQuality + 0xFF) {
    // Entries 0 to 2 set 50, 80 and 100; entry 3 clears the combo text, shows the slider and uses
    // its value plus 100, or 100 without a slider.
    const int32_t i = id - kMenuQuality;
    if (slider) slider->SetShow(false);
    int32_t quality = 100;
    if (i == 0) quality = 50;
    if (i == 1) quality = 80;
    if (i == 3) {
      if (combos[2]) combos[2]->SetText("");
      if (slider) {
        slider->SetShow(true);
        quality = (int32_t)slider->GetValue() + 100;
      }
    } else if (combos[2] && i < 4) {
      combos[2]->SetText(CViewInst::kQualityNames[i]);
    }
    EngineSet(4, quality, 0);
  } else if (id >= kMenuFrame && id <= kMenuFrame + 0xFF) {
    const int32_t i = id - kMenuFrame;
    if (combos[3] && i < 5) combos[3]->SetText(CViewInst::kFrameRateNames[i]);
    int32_t fps = 25;
    if (i == 0) fps = 15;
    if (i == 2) fps = 30;
    if (i == 3) fps = 50;
    if (i == 4) fps = 60;
    // The rate goes out with 1000000 as its argument and the engine's frame duration is read back
    // into the instance, keeping the old duration if the read fails.
    EngineSet(3, fps, 1000000);
    if (inst) inst->frameDuration = EngineInt(3, inst->frameDuration);
  } else if (id >= kMenuSpeed) {
    const int32_t i = id - kMenuSpeed;
    if (combos[4] && i < 2) combos[4]->SetText(CViewInst::kEncoderNames[i]);
    encoderIndex = i;
    EngineSet(17, encoderIndex, 0);
  }
}

// A dragged quality slider sends its value plus 101 to engine option 4, above 100, so later reads
// show the slider entry.
int32_t CViewMaker::OnChildValue(CViewBase* sender, int32_t kind, double value, int32_t) {
  if (kind != CViewSlider::kValueDragged || !sender || sender->GetViewID() != kIdQuality) return 0;
  EngineSet(4, (int32_t)value + 101, 0);
  SetDirty(true);
  Draw(true);
  return 0;
}

// ---- Buttons ----------------------------------------------------------------------------------

int32_t CViewMaker::OnChildEvent(CViewBase* sender, int32_t code) {
  // Any event from a recorded combo opens its menu; buttons act only on mouse-up.
  if (!sender) return 0;
  if (CViewCombo* combo = dynamic_cast<CViewCombo*>(sender)) {
    for (CViewCombo* c : combos)
      if (c == combo) return BuildMenus(combo);
    return 0;
  }
  if (code != kMouseLUp) return 0;
  switch (sender->GetViewID()) {
    case kIdStart:
      return StartExport();
    case kIdStop:
    case kIdClose:
      return RequestClose();
    case kIdPublish:
      return Publish();
    default:
      return 0;
  }
}

// Builds the name from the local time: qor_, the four-digit year, then month and day, an
// underscore, then hour, minute and second, each two digits. Kind 10 gets .gif, 101 .mp3, an
// audio-only board .m4a, everything else .mp4.
std::string CViewMaker::ProposeName(const struct tm& t, int32_t kind, bool audioOnly) {
  char name[64];
  snprintf(name, sizeof(name), "qor_%d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  std::string out = name;
  if (kind == 10)
    out += ".gif";
  else if (kind == 101)
    out += ".mp3";
  else if (audioOnly)
    out += ".m4a";
  else
    out += ".mp4";
  return out;
}

// A path containing any of the four extensions anywhere, not only at its end, is kept; otherwise
// .mp4 is appended.
std::string CViewMaker::WithKnownExtension(const std::string& path) {
  for (const char* ext : {".mp4", ".m4a", ".gif", ".mp3"})
    if (path.find(ext) != std::string::npos) return path;
  return path + ".mp4";
}

const char* CViewMaker::FrameRateLabel(int32_t d) { return CViewInst::kFrameRateNames[FrameRateIndex(d)]; }

// A non-negative position marks a running export (BeginRun sets 0) and choosingFile a pending
// dialog; either refuses a new start. The proposal goes into the remembered output folder, with a
// slash added if needed.
int32_t CViewMaker::StartExport() {
  if (position >= 0 || choosingFile) return kErrState;
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const qorExportPresets& p = Presets(inst);
  const std::string name = ProposeName(local, p.outputKind, AudioOnlyBoard());
  std::string proposed = name;
  if (inst && inst->outputPath[0]) {
    proposed = inst->outputPath;
    if (proposed.back() != '/') proposed += '/';
    proposed += name;
  }
  snprintf(outputPath, sizeof(outputPath), "%s", proposed.c_str());
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (!root) return kErrState;
  if (CViewWin* win = dynamic_cast<CViewWin*>(root)) win->exportFormat = p.outputKind;
  // The save dialog runs in the background; its answer comes as an event
  // that the modal filter lets through.
  std::weak_ptr<bool> token = alive;
  // The callback holds only a weak token and calls OnPathChosen only while that token is still
  // set.
  choosingFile = true;
  const int32_t rc = root->FileDialogAsync(24, false, true, outputPath, (int32_t)sizeof(outputPath),
                                           [this, token](int32_t result, const char* chosen) {
                                             std::shared_ptr<bool> live = token.lock();
                                             if (live && *live) OnPathChosen(result, chosen);
                                           });
  // If the dialog could not be started no answer will come, so the flag is cleared.
  if (rc != 0) choosingFile = false;
  return rc;
}

// Runs on the dialog's answer. The chosen path must fit outputPath with room for the terminator,
// both before and after an extension is added.
int32_t CViewMaker::OnPathChosen(int32_t result, const char* chosen) {
  choosingFile = false;
  // A cancelled dialog starts nothing; the proposal stays.
  if (result != 0 || !chosen || !*chosen) return kErrFailed;
  if (position >= 0) return kErrState;
  const size_t len = strnlen(chosen, sizeof(outputPath));
  if (len >= sizeof(outputPath)) return kErrArg;
  std::string path = WithKnownExtension(std::string(chosen, len));
  if (path.size() >= sizeof(outputPath)) return kErrArg;
  // The folder becomes the next proposal's folder; one too long for the
  // setting is not remembered.
  const size_t slash = path.rfind('/');
  // Stores the folder with its trailing slash, e.g. /a/b/c.mp4 keeps /a/b/; the setting is zeroed
  // first so no tail of an older, longer folder remains.
  if (inst && slash != std::string::npos && slash + 1 < sizeof(inst->outputPath)) {
    memset(inst->outputPath, 0, sizeof(inst->outputPath));
    memcpy(inst->outputPath, path.data(), slash + 1);
  }
  snprintf(outputPath, sizeof(outputPath), "%s", path.c_str());
  const qorExportPresets& p = Presets(inst);
  // The export size and kind are pushed from the presets just before the run starts.
  EngineSet(1, p.exportWidth, 0);
  EngineSet(2, p.exportHeight, 0);
  EngineSet(14, p.outputKind, 0);
  BeginRun();
  return 0;
}

// Starts one batch entry at once, without a file dialog, resetting progress and result flags left
// from an earlier entry.
int32_t CViewMaker::StartBatchItem(const char* path) {
  if (!path) return kErrArg;
  snprintf(outputPath, sizeof(outputPath), "%s", path);
  // Each entry is exported whole, whatever range the dialog held before.
  rangeStart = 0;
  rangeEnd = Duration();
  EngineSet(258, 0, rangeStart);
  EngineSet(259, 0, rangeEnd);
  savedPlayPos = 0;
  percent = 0;
  finished = false;
  succeeded = false;
  BeginRun();
  return 0;
}

// Rewinds play position and engine to 0, switches the buttons to their running state and presents
// that before timing starts. startTick is kept at least 1; position 0 marks the run as started.
// The canvas then renders the export with this dialog as its source.
void CViewMaker::BeginRun() {
  if (inst) inst->SetPlayPos(0, 0, 0);
  if (inst && inst->engn) inst->engn->Seek(0);
  if (btnStop && inst) btnStop->SetTitle(inst->GetText("qorCancel", "Cancel"));
  if (btnStart) btnStart->SetShow(false);
  if (btnPublish) btnPublish->SetShow(false);
  SetDirty(true);
  Draw(false);
  Present();
  startTick = TimeGetTick();
  if (startTick <= 0) startTick = 1;
  position = 0;
  if (CViewMovieCvs* canvas = CanvasOf(inst)) {
    canvas->SetExportSource(this);
    canvas->BeginExport();
  }
}

// lastFrame is the frame last passed to OnExportProgress and is cleared at finish; 0 when there is
// none.
uint32_t CViewMaker::GetExportTexture() {
  const qorRenderFrame* f = static_cast<const qorRenderFrame*>(lastFrame);
  return f ? f->inTexture : 0;
}

// percent is clamped to 0..100. A report with the same position as the last one is stored one
// higher, e.g. 5 after 5 becomes 6, so position changes on every report.
int32_t CViewMaker::OnExportProgress(int32_t value, int64_t pos, void* frame) {
  percent = std::max(0, std::min(100, value));
  position = pos == position ? pos + 1 : pos;
  lastFrame = frame;
  UpdateProgress();
  return Present();
}

// Success needs the success code and a regular, non-empty file at outputPath; a failed stat counts
// as failure.
bool CViewMaker::OnExportEnded(int32_t value) {
  struct stat st;
  succeeded =
      value == kExportSucceeded && outputPath[0] && stat(outputPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  return succeeded;
}

// Puts the dialog in its finished state: publish shown, start hidden, stop relabeled as close;
// lastFrame is dropped so GetExportTexture returns 0.
int32_t CViewMaker::OnExportFinished() {
  finished = true;
  percent = 100;
  lastFrame = nullptr;
  if (btnStart) btnStart->SetShow(false);
  if (btnPublish) btnPublish->SetShow(true);
  if (btnStop && inst) btnStop->SetTitle(inst->GetText("qorClose", "Close"));
  SetDirty(true);
  return Draw(true);
}

// A batch in progress is stopped with engine option 272 and the batch flag cleared; the dialog
// itself is closed by the main view through kEvClosePopup with this as data.
int32_t CViewMaker::RequestClose() {
  qorExportPresets& p = Presets(inst);
  if (p.batchExport) EngineSet(272, 0, 0);
  p.batchExport = false;
  return inst ? inst->PostEvent(CViewMain::kEvClosePopup, 0, 0, this, 0) : kErrState;
}

// Rejects a negative start or an end not after the start; otherwise sets the same engine range
// options the handle drag does.
int32_t CViewMaker::SetRange(int64_t start, int64_t end) {
  if (start < 0 || end <= start) return kErrArg;
  rangeStart = start;
  rangeEnd = end;
  EngineSet(258, 0, rangeStart);
  EngineSet(259, 0, rangeEnd);
  return 0;
}

// Asks the main view to close this dialog with value 1 when the publish tool file exists and is
// non-empty; otherwise creates its folder and asks with value 2.
int32_t CViewMaker::Publish() {
  if (!inst) return kErrState;
  const std::string tool = std::string(inst->dataFolder) + "cef/qorPub.exe";
  if (FileGetSizeAppRel(tool.c_str()) > 0) return inst->PostEvent(CViewMain::kEvClosePopup, 1, 0, this, 0);
  DirCreatePath((std::string(inst->dataFolder) + "cef/").c_str());
  return inst->PostEvent(CViewMain::kEvClosePopup, 2, 0, this, 0);
}
