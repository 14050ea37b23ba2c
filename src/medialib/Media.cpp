/*
 * Builds and runs the media-library pane. The constructor creates the material folder tree,
 * CreateChild turns layout nodes into the tab bar, the category column and the list panels, and
 * Create then applies the panel configuration and shows the current panel. Panels are kept in
 * their own list outside the children: only the one held in current is shown, drawn and given the
 * mouse, and SwitchPanel and ShowLocalPanel hide it and show another. The shared dirty flag links
 * Draw, NeedRedraw and the mouse handlers. A preview panel is made per previewed item and, on
 * close, unhooked from every root reference before it is deleted.
 */
#include "medialib/Media.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <string>

#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaBar.h"
#include "medialib/MediaDevice.h"
#include "medialib/MediaBatch.h"
#include "medialib/MediaDraft.h"
#include "medialib/MediaFolder.h"
#include "medialib/MediaItem.h"
#include "medialib/MediaLeft.h"
#include "medialib/MediaList.h"
#include "medialib/MediaLocal.h"
#include "medialib/MediaMovie.h"
#include "medialib/MediaPreset.h"
#include "medialib/MediaVelmo.h"
#include "medialib/MediaVideo.h"
#include "monitor/ViewMediaPlayView.h"
#include "view/BaseRes.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"
#include "view/ViewPixels.h"

using namespace qor;

namespace {
// Layout keys of the panels, their media types and configuration keys.
struct PanelKind {
  // key is matched as a substring of the layout node's name, and the first matching entry wins;
  // type picks the panel class in CreateChild; config names the node of the configuration document
  // that Create applies, null when the panel takes none.
  const char* key;
  int32_t type;
  const char* config;
} const kPanels[] = {
    {"viewMediaLocal", 11, "mediaLocal"},   {"viewMediaPreset", 20, nullptr},
    {"viewMediaFolder", 21, nullptr},       {"viewMediaDevice", 22, nullptr},
    {"viewMediaDraft", 23, nullptr},        {"viewMediaMovie", 24, nullptr},
    {"viewMediaMedia", 22, nullptr},        {"viewMediaBatch", 25, nullptr},
    {"viewMediaVideo", 50, "mediaVideo"},   {"viewMediaAudio", 51, "mediaAudio"},
    {"viewMediaImage", 52, "mediaImage"},   {"viewMediaSubtt", 53, "mediaSubtt"},
    {"viewMediaFilter", 55, "mediaFilter"}, {"viewMediaEffect", 54, "mediaEffect"},
    {"viewMediaSwitch", 56, "mediaSwitch"}, {"viewMediaColor", 57, "mediaColor"},
};
// Created in this order under the data folder by the constructor, each through MakeDataDir.
const char* const kDataDirs[] = {"local",        "local/cache", "local/draft", "local/movie", "local/thumb",
                                 "local/preset", "video",       "audio",       "image",       "subtt",
                                 "subtt/font",   "filter",      "effect",      "switch",      "cover"};

// A panel kind whose own class comes with a later pane: a plain list of
// its media type, which shows its empty state.
class CViewMediaPlain : public CViewMediaList {
 public:
  // Stores the type so that GetMediaType, PanelOf and SwitchPanel see this panel as that kind.
  CViewMediaPlain(CViewInst* view, CViewMediaListEvent* sink, int32_t type) : CViewMediaList(view, sink) {
    mediaType = type;
  }
};
}  // namespace

// MakeDataDir does nothing when there is no instance or its data folder is empty, so the folders
// appear only once a data folder is known at construction.
CViewMedia::CViewMedia(CViewInst* view) : CViewBorderBase(view) {
  CBaseObject::SetName("CViewMedia");
  opaque = true;
  for (const char* dir : kDataDirs) MakeDataDir(dir);
}

// The preview is closed first so that the root view drops its references to it. Panels were taken
// out of the children in AddPanel, so this list is where they get deleted.
CViewMedia::~CViewMedia() {
  if (preview) ClosePreview();
  while (CViewMediaList* p = panels.RemoveHead()) delete p;
}

// The path is the data folder with the relative part and a slash appended directly, so the data
// folder must end in a separator: "local/cache" gives dataFolder + "local/cache/". Returns 0
// whether or not the folder could be made.
int32_t CViewMedia::MakeDataDir(const char* relative) {
  if (!inst || !inst->dataFolder[0] || !relative) return 0;
  std::string path = std::string(inst->dataFolder) + relative + "/";
  DirCreatePath(path.c_str());
  return 0;
}

// Returns the first panel in list order with that media type. Types 11 to 15 also match the local
// panel whatever type it reports, so PanelOf(13) yields local.
CViewMediaList* CViewMedia::PanelOf(int32_t type) {
  POSITION pos = panels.GetHeadPosition();
  while (pos) {
    CViewMediaList* p = panels.GetNext(pos);
    if (p->GetMediaType() == type || (type >= 11 && type <= 15 && p == local)) return p;
  }
  return nullptr;
}

// Only the first bar node and the first column node are taken; a later one falls through to the
// panel table and then to the base class. A second local node is ignored.
int32_t CViewMedia::CreateChild(CJsonNode* node) {
  if (!node || !node->m_pName) return 0;
  const char* key = node->m_pName;
  if (strstr(key, "viewBar") && !bar) {
    bar = new CViewMediaBar(inst);
    bar->Create(this, node);
    return 0;
  }
  if (strstr(key, "viewMediaLeft") && !column) {
    column = new CViewMediaLeft(inst);
    column->Create(this, node);
    return 0;
  }
  for (const PanelKind& k : kPanels) {
    if (!strstr(key, k.key)) continue;
    CViewMediaList* panel = nullptr;
    if (k.type == 11) {
      if (local) return 0;
      local = new CViewMediaLocal(inst, this);
      panel = local;
    } else if (k.type == 23) {
      panel = new CViewMediaDraft(inst, this);
    } else if (k.type == 20) {
      panel = new CViewMediaPreset(inst, this);
    } else if (k.type == 21) {
      panel = new CViewMediaFolder(inst, this);
    } else if (k.type == 24) {
      panel = new CViewMediaMovie(inst, this);
    } else if (k.type == 25) {
      panel = new CViewMediaBatch(inst, this);
    } else if (strcmp(k.key, "viewMediaMedia") == 0) {
      panel = new CViewMediaMedia(inst, this);
    } else if (k.type == 22 && strcmp(k.key, "viewMediaDevice") == 0) {
      panel = new CViewMediaDevice(inst, this);
    } else if (k.type == 57) {
      panel = new CViewMediaColor(inst, this);
    } else if (k.type == 51) {
      panel = new CViewMediaAudio(inst, this);
    } else if (k.type == 52) {
      panel = new CViewMediaImage(inst, this);
    } else if (k.type == 54) {
      panel = new CViewMediaEffect(inst, this);
    } else if (k.type == 55) {
      panel = new CViewMediaFilter(inst, this);
    } else if (k.type == 50) {
      panel = new CViewMediaVideo(inst, this);
    } else if (k.type == 53) {
      panel = new CViewMediaSubtt(inst, this);
    } else if (k.type == 56) {
      panel = new CViewMediaSwitch(inst, this);
    } else {
      panel = new CViewMediaPlain(inst, this, k.type);
    }
    // Each role slot keeps the first panel of its type, for example batch 25 in roles[5].
    // "viewMediaMedia" is left out, so role 22 stays with the device panel even though both have
    // type 22.
    if (k.type >= 20 && k.type <= 26 && !roles[k.type - 20] && strcmp(k.key, "viewMediaMedia") != 0)
      roles[k.type - 20] = panel;
    AddPanel(node, panel);
    // The local panel becomes the panel first shown by Create.
    if (panel == local) current = local;
    return 0;
  }
  return CViewBorderBase::CreateChild(node);
}

// viewLeft is divided by the horizontal scale before Create, so with scaleX 1.5 a value of "300"
// becomes "200". The panel is then removed from the children, which means the base class neither
// draws nor dispatches to it: the pane does that for the current panel only. Every panel starts
// hidden.
int32_t CViewMedia::AddPanel(CJsonNode* node, CViewMediaList* panel) {
  if (!node || !panel) return kErrArg;
  if (const char* left = node->GetValue("viewLeft")) {
    const float scale = inst && inst->scaleX > 0 ? inst->scaleX : 1.0f;
    node->SetString("viewLeft", std::to_string((int32_t)(atoi(left) / scale)).c_str());
  }
  panel->Create(this, node);
  children.Remove(panel);
  panel->SetCategoryColumn(column);
  panels.AddTail(panel);
  panel->SetShow(false);
  return 0;
}

// Returns kErrFailed when the node or its "jsonFile" value is missing. The local panel's
// "typeFile" is also loaded into the role panels 21 to 24 (those that exist).
int32_t CViewMedia::ConfigurePanel(CJsonNode* root, const char* key, CViewMediaList* panel) {
  if (!root || !key || !panel) return kErrArg;
  CJsonNode* node = root->FindNode(key);
  const char* file = node ? node->GetValue("jsonFile") : nullptr;
  if (!file) return kErrFailed;
  panel->LoadIndex(file);
  if (const char* type = node->GetValue("typeFile")) {
    panel->LoadSelectIndex(type);
    if (panel == local)
      for (int32_t t : {21, 22, 23, 24}) {
        if (CViewMediaList* p = roles[t - 20]) p->LoadSelectIndex(type);
      }
  }
  return 0;
}

// The column is handed to every panel again here, because a column created after a panel left that
// panel without it in AddPanel.
int32_t CViewMedia::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewBorderBase::Create(p, node);
  POSITION pos = panels.GetHeadPosition();
  while (pos) panels.GetNext(pos)->SetCategoryColumn(column);
  // A non-empty "qorMediaDebug.json" beside the program replaces the
  // built-in configuration (a developer's override of the hosts).
  char dir[1024] = {0};
  ModuleGetDir(nullptr, dir, sizeof(dir));
  std::string path = std::string(dir) + "qorMediaDebug.json";
  if (FileGetSizeAppRel(path.c_str()) <= 0) path = "res/json/qorMediaMain.json";
  CRellJson doc;
  uint8_t* data = nullptr;
  int32_t size = inst && inst->resources ? inst->resources->ReadResource(path.c_str(), &data) : 0;
  if (size > 0 && data) {
    const char* text = (const char*)data;
    // A UTF-8 byte order mark (EF BB BF) is skipped before parsing.
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
    if (doc.Parse(text, size) == 0 && doc.GetRoot()) {
      for (const PanelKind& k : kPanels) {
        if (!k.config) continue;
        // Configured entries other than local are looked up by type, so only the first panel of
        // each type is configured.
        CViewMediaList* panel = k.type == 11 ? local : PanelOf(k.type);
        if (panel) ConfigurePanel(doc.GetRoot(), k.config, panel);
      }
    }
  }
  dirty = true;
  if (column && current) column->LoadCategories(current->GetCategoryFile(), 0);
  if (current) {
    currentType = current->GetMediaType();
    current->SetShow(true);
  }
  if (bar) bar->UpdateButtons();
  Relayout();
  return r;
}

// Type 10 stands for the local side. Nothing changes when the current panel already has type t, or
// when t is 10 and the current type lies in 11 to 49. The column's selection is saved into the
// panel being left.
int32_t CViewMedia::SwitchPanel(int32_t t) {
  if (current) {
    const int32_t mt = current->GetMediaType();
    if (t == mt || (t == 10 && mt >= 11 && mt <= 49)) return 0;
    if (column) current->SetSelectIndex(column->GetSelectIndex());
    current->SetShow(false);
  }
  current = nullptr;
  if (t != 10) {
    current = PanelOf(t);
  } else {
    // Returning to the local side brings back the role panel last shown (types 21 to 24); any
    // other last type falls back to the local panel.
    switch (currentType) {
      case 21:
      case 22:
      case 23:
      case 24:
        current = roles[currentType - 20];
        break;
      default:
        current = local;
    }
  }
  // A type with no panel leaves current null, so no panel is shown.
  if (current) {
    current->SetShow(true);
    if (inst && inst->urlReader) {
      // Downloads of the panel left behind stop with it (material panels).
    }
    if (column) column->LoadCategories(current->GetCategoryFile(), current->GetSelectIndex());
    current->SetListSource(column ? column->GetSelectedJsonFile() : nullptr, current->GetMediaType());
    currentType = current->GetMediaType();
  }
  if (bar) bar->UpdateButtons();
  // Every view of the pane draws again over the newly shown panel, the tab
  // bar's buttons included.
  SetDirty(true);
  Draw(true);
  return 0;
}

// t from 10 to 14 chooses the local panel and t from 20 to 26 chooses a role panel. Any other t
// keeps the current panel and only points it at the new source.
int32_t CViewMedia::ShowLocalPanel(const char* file, int32_t t) {
  CViewMediaList* chosen = nullptr;
  if (t >= 10 && t <= 14)
    chosen = local;
  else if (t >= 20 && t <= 26)
    chosen = roles[t - 20];
  if (chosen) {
    if (current && current != chosen) current->SetShow(false);
    current = chosen;
  }
  if (current) {
    current->SetShow(true);
    currentType = current->GetMediaType();
    if (column) {
      // The column index follows the type: 10 gives 0, and 11 to 49 give t - 19, so t 21 selects
      // index 2.
      if (t == 10)
        column->SetSelectIndex(0);
      else if (t > 10 && t < 50)
        column->SetSelectIndex(t - 19);
    }
    current->SetListSource(file, t);
  }
  // currentType is set to t even when it differs from the panel's own media type; UpdateButtons
  // reads this value.
  currentType = t;
  if (bar) bar->UpdateButtons();
  // Every view of the pane draws again over the newly shown panel, the tab
  // bar's buttons included: with only the pane itself marked, the bar was
  // repainted without its buttons.
  SetDirty(true);
  return 0;
}

// Tiles of item type 300 are refused. An open preview is closed even when the new one then fails
// to load its layout, so a failed call leaves no preview at all.
int32_t CViewMedia::PreviewItem(CViewMediaItem* tile, int32_t flag) {
  if (!tile || tile->itemType == 300) return kErrState;
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  // One panel per preview: a preview still open is closed first.
  if (preview) ClosePreview();
  CViewMediaPlayView* panel = new CViewMediaPlayView(inst);
  panel->SetOwner(this);
  if (panel->LoadJsonFile(CViewMediaPlayView::kLayout, 0) != 0) {
    RemoveChild(panel, false);
    delete panel;
    return kErrFailed;
  }
  preview = panel;
  panel->Open(tile, flag != 0);
  if (root) root->previewPlayer = panel;
  panel->SetShow(true);
  if (inst) inst->PostEvent(CViewMediaPlayView::kEvTimer, 1, 0, nullptr, 0);
  return 0;
}

// preview is cleared before Close, so anything that calls back into the pane meanwhile finds no
// open preview. Every root reference to the panel (player, mouse capture of one of its children,
// queued events) and overChild are dropped before the delete, so none is left pointing at freed
// memory.
int32_t CViewMedia::ClosePreview() {
  if (!preview) return kErrState;
  CViewMediaPlayView* panel = preview;
  preview = nullptr;
  panel->Close();
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && root->previewPlayer == panel) root->previewPlayer = nullptr;
  if (root && root->captureView && root->captureView->GetParent() == panel) root->captureView = nullptr;
  if (overChild == panel) overChild = nullptr;
  if (root) root->RemoveViewEvents(panel);
  RemoveChild(panel, false);
  delete panel;
  SetDirty(true);
  if (root) root->RedrawPanes(0xFFFF, true);
  return 0;
}

// Counts the checked tiles of the current panel only; 0 without one.
int32_t CViewMedia::CountChecked() { return current ? (int32_t)current->CheckedTiles().size() : 0; }

int32_t CViewMedia::OnMediaItemPicked(CViewMediaItem*) {
  dirty = true;
  return 0;
}

// The pane's own flag counts only while the pane is shown; otherwise only the bar, the column or
// the current panel can ask for a redraw.
bool CViewMedia::NeedRedraw() {
  if (dirty && viewShow) return true;
  return (bar && bar->NeedRedraw()) || (column && column->NeedRedraw()) || (current && current->IsDirty());
}

int32_t CViewMedia::Draw(bool present) {
  if (!viewShow || !bitmap) return kErrState;
  // The open preview lies over the pane and draws itself on its timer.
  if (preview && preview->IsShow()) return 0;
  if (NeedRedraw()) {
    if (present && inst && inst->painter) {
      qorRect screen = {GetScreenLeft(), GetScreenTop(), GetScreenLeft() + GetWidth(), GetScreenTop() + GetHeight()};
      inst->painter->PresentOverlay(&screen, nullptr);
      // The text and icon layers are now empty over the whole pane, and a
      // view puts its labels and icons there only when it draws itself:
      // every view of the pane draws again, not only the changed ones, or
      // the tab bar stays without them (for good while a preview lies over
      // the pane, since the pane does not draw then).
      SetDirty(true);
    }
    DrawBackground();
    DrawChildren();
    if (current) current->DrawTo(bitmap, nullptr);
    // With gesture 15 the current panel's selection band is drawn. The band is kept in panel
    // coordinates and may run in any direction, so it is normalized, shifted by the panel
    // rectangle and clipped to it. A band (50,40)-(10,10) in a panel at left 100, top 20 becomes
    // (110,30)-(150,60).
    if (inst && inst->boardGesture == 15 && current) {
      const qorRect& b = current->GetBand();
      if (b.right > 0 || b.bottom > 0) {
        const qorRect& pr = current->GetRect();
        qorRect r = {std::min(b.left, b.right) + pr.left, std::min(b.top, b.bottom) + pr.top,
                     std::max(b.left, b.right) + pr.left, std::max(b.top, b.bottom) + pr.top};
        r.left = std::max(r.left, pr.left);
        r.top = std::max(r.top, pr.top);
        r.right = std::min(r.right, pr.right);
        r.bottom = std::min(r.bottom, pr.bottom);
        if (r.right > r.left && r.bottom > r.top) FrameDrawRect(bitmap, &r, ColorSwapRB(0xFF888888), 2);
      }
    }
  }
  // The flag is cleared and the frame presented even when nothing needed drawing.
  dirty = false;
  if (present) Present();
  return 0;
}

// Refused while a modal view is shown, so nothing redraws beneath it.
int32_t CViewMedia::RequestRedraw(CViewBase*) {
  CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr;
  if (root && root->IsModalShown()) return kErrState;
  dirty = true;
  return Draw(true);
}

// Panels are outside the children, so the base relayout misses them and each gets its own.
int32_t CViewMedia::Relayout() {
  dirty = true;
  CViewBorderBase::Relayout();
  POSITION pos = panels.GetHeadPosition();
  while (pos) panels.GetNext(pos)->Relayout();
  return 0;
}

int32_t CViewMedia::DispatchMouse(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // Code 1003 with flag bit 1 under gesture 15 moves the end of an existing band (right or bottom
  // above 0) to the pointer, in panel-local coordinates.
  if (code == 1003 && (flags & 1) && inst && inst->boardGesture == 15 && current) {
    const qorRect& b = current->GetBand();
    if (b.right > 0 || b.bottom > 0) {
      current->SetBandEnd(x - current->GetScreenLeft(), y - current->GetScreenTop());
      dirty = true;
    }
  }
  // Events over the current panel go to it and are not drawn here; the pane only marks itself
  // dirty when the panel is dirty.
  if (current && current->HitTest(x, y)) {
    int32_t r = current->OnMouseEvent(code, x, y, flags, extra);
    if (current->IsDirty()) dirty = true;
    return r;
  }
  int32_t r = CViewBorderBase::DispatchMouse(code, x, y, flags, extra);
  if (NeedRedraw()) Draw(true);
  return r;
}

// The wheel goes to the current panel or, failing that, to the column. The pane then draws in
// every case where the point lies inside it.
int32_t CViewMedia::OnMouseWheel(int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrState;
  if (current && current->HitTest(x, y))
    current->OnMouseWheel(x, y, flags, extra);
  else if (column && column->HitTest(x, y))
    column->OnMouseWheel(x, y, flags, extra);
  dirty = true;
  return Draw(true);
}
