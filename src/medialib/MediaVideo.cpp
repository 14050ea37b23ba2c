/*
 * Implements the stock-video panel on top of the material-panel base. LoadIndex queues the
 * server's video index. The download worker's OnHttpIO turns a finished index or page into cache
 * files through ParseIndex or ParseMaterials, and SetListSource sends a category address to
 * ShowCategory. ShowCategory reads the cached raw index into indexDoc, finds the category by the
 * id in its address, and then either selects that category or fills the sub-category bar with one
 * button per child and selects the first child. SelectCategory shows the cached page at once and
 * queues a fresh one; a button press returns to SelectCategory through the id carried in the
 * button's view id.
 */
#include "medialib/MediaVideo.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/BaseLog.h"
#include "core/JsonWriter.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "net/HttpIO.h"
#include "view/ViewBtn.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
// Sub-category buttons: 64 px wide, side by side from 4 px.
const int32_t kButtonWidth = 64;
const int32_t kButtonLeft = 4;

// True when either scheme occurs anywhere in the text, not only at its start.
bool IsWebAddress(const std::string& s) {
  return s.find("http://") != std::string::npos || s.find("https://") != std::string::npos;
}

// Gives an empty string both for a null node and for a missing key, so callers can compare or test
// for emptiness without checking for null.
std::string TextOf(CJsonNode* node, const char* key) {
  const char* v = node ? node->GetValue(key) : nullptr;
  return v ? v : "";
}

// data.<member> of a parsed server document, null when missing.
CJsonNode* DataList(CJsonNode* root, const char* member) {
  CJsonNode* d = root ? root->FindNode("data") : nullptr;
  return d ? d->FindNode(member) : nullptr;
}

// Refuses null data, empty bodies and bodies over INT32_MAX bytes, because the parser takes a
// 32-bit size. Succeeds only when Parse returns 0 and a root node exists.
bool ParseBody(CRellJson* doc, const uint8_t* data, int64_t length) {
  if (!data || length <= 0 || length > INT32_MAX) return false;
  const char* text = (const char*)data;
  int32_t size = (int32_t)length;
  // Skips a leading UTF-8 byte order mark so the parser starts at the first character of the
  // document.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  return doc->Parse(text, size) == 0 && doc->GetRoot();
}
}  // namespace

// Video-specific settings over the base: page caches are named video/qorMediaVideoList_<id>.json,
// categories carry itemID, clip addresses come from download_url unchanged, and headerHeight is
// 32.
CViewMediaVideo::CViewMediaVideo(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaVelmo(view, sink) {
  CBaseObject::SetName("CViewMediaVideo");
  Configure(50, 1, "videoItem", "video", "Video");
  cachePrefix = DataPath("video/qorMediaVideoList_");
  categoryType = "videoType";
  categoryIds = true;
  urlMember = "download_url";
  headerHeight = 32;
}

CViewMediaVideo::~CViewMediaVideo() = default;

// The base creates the children first; only after that can the bar be searched for.
int32_t CViewMediaVideo::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewMediaVelmo::Create(p, node);
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* c = children.GetNext(pos);
    const char* nm = c->GetViewName();
    // Only a child that dynamic_cast accepts as a CViewBar is kept, so a matching child of another
    // type leaves subBar null and a later match can still be taken.
    if (!subBar && nm && strstr(nm, "viewBarMediaVideo")) subBar = dynamic_cast<CViewBar*>(c);
  }
  return r;
}

void CViewMediaVideo::ClearSubBar() {
  if (subBar) subBar->RemoveAllChildren();
}

// ApplyPending and ReadSelectIndex run before any request, so the category column reflects the
// worker's last hand-over and the stored selection.
int32_t CViewMediaVideo::LoadIndex(const char* source) {
  if (!source) return kErrArg;
  ApplyPending();
  ReadSelectIndex();
  const std::string server = MediaServerAddress();
  // With no server setting, no download queue, or an address that is not http(s), nothing is
  // queued and the call still returns 0.
  if (server.empty() || !inst || !inst->urlReader) return 0;
  std::string address = *source ? source : server + "/video/index.json";
  if (!IsWebAddress(address)) return 0;
  indexAddress = address;
  inst->urlReader->AddTask(address.c_str(), 0, kKindIndex, 2000, this);
  return 0;
}

// ApplyPending runs first, so a list hand-over still waiting from the worker is taken before the
// new choice and cannot override it afterwards.
int32_t CViewMediaVideo::SetListSource(const char* source, int32_t type) {
  ApplyPending();
  if (source && !strstr(source, "Favor.json") && type != 100 && !searching) {
    ShowCategory(source);
    return 0;
  }
  ClearSubBar();
  return CViewMediaList::SetListSource(source, type);
}

// The id comes from the address, for example "...?type=12" gives 12, and is matched against the
// "id" text of each category in data.categories.
int32_t CViewMediaVideo::ShowCategory(const char* address) {
  if (!subBar) return kErrState;
  // An id that cannot name a cache file matches no category.
  const std::string id = MediaPageId(address ? address : "");
  ClearSubBar();
  // The index document is read again when the worker flagged a new index or when none is held; a
  // failed read drops it, so the next call tries again.
  if (indexStale.exchange(false) || !indexDoc) {
    indexDoc.reset(new CRellJson());
    if (rawIndexFile.empty() || indexDoc->Load(rawIndexFile.c_str()) != 0 || !indexDoc->GetRoot()) {
      indexDoc.reset();
      return kErrFailed;
    }
  }
  CJsonNode* list = DataList(indexDoc->GetRoot(), "categories");
  if (!list || id.empty()) return kErrFailed;
  CJsonNode* category = nullptr;
  POSITION pos = list->m_lstNode.GetHeadPosition();
  while (pos && !category) {
    CJsonNode* c = list->m_lstNode.GetNext(pos);
    if (TextOf(c, "id") == id) category = c;
  }
  if (!category) return kErrFailed;
  CJsonNode* children = category->FindNode("children");
  // A category without children selects its own page directly.
  if (!children || children->m_lstNode.GetCount() == 0) return SelectCategory(id);

  // Buttons sit side by side at left 4, 68, 132, and so on, each 64 wide. The view id is the child
  // id plus kButtonIdBase, so child 7 gets 0x20002007, which OnChildEvent turns back into 7.
  int32_t left = kButtonLeft;
  CViewBase* first = nullptr;
  std::string firstId;
  pos = children->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* child = children->m_lstNode.GetNext(pos);
    const std::string childId = TextOf(child, "id");
    char key[32];
    // The key is unique per button because left grows by 64 with every child.
    snprintf(key, sizeof(key), "viewbtn_%d", left);
    CJsonNode n(key);
    n.AddString("viewID", std::to_string(atoi(childId.c_str()) + kButtonIdBase).c_str());
    n.AddString("viewLeft", std::to_string(left).c_str());
    n.AddString("viewTop", "2");
    n.AddString("viewWidth", std::to_string(kButtonWidth).c_str());
    n.AddString("viewHeight", "20");
    n.AddString("borderRadius", "4");
    n.AddString("colorFill", "0xff29292d");
    n.AddString("colorOver", "0xff444444");
    // A child without a name takes the parent category's id as its title.
    n.AddString("viewTitle", child->GetString("name", false, id.c_str()));
    CViewBtn* btn = new CViewBtn(inst);
    btn->Create(subBar, &n);
    if (!first) {
      first = btn;
      firstId = childId;
    }
    left += kButtonWidth;
  }
  // Only the first button is marked selected and only its page is loaded; if that child has no id,
  // firstId is empty and SelectCategory refuses it.
  if (first) first->SetSelect(true);
  SetDirty(true);
  return SelectCategory(firstId);
}

// Example: id 12 shows the cache video/qorMediaVideoList_12.json at once and queues
// <server>/video/type_12.json as a page.
int32_t CViewMediaVideo::SelectCategory(const std::string& id) {
  if (!MediaServerIdValid(id)) {
    QLOG_WARN("It refuse video category %s: id not usable", id.c_str());
    return kErrArg;
  }
  // The cached page is shown before the request is queued, so tiles appear without waiting for the
  // network; categoryId records the choice even when no server is set.
  CViewMediaList::SetListSource(CacheFileOf(id).c_str(), 50);
  categoryId = id;
  SetDirty(true);
  const std::string server = MediaServerAddress();
  if (server.empty() || !inst || !inst->urlReader) return 0;
  const std::string address = server + "/video/type_" + id + ".json";
  return inst->urlReader->AddTask(address.c_str(), 0, kKindPage, 0, this);
}

int32_t CViewMediaVideo::OnChildEvent(CViewBase* sender, int32_t code) {
  // Press and release of a sub-category button both select it; the
  // queue drops the release's request while the press's is under way.
  if (sender && subBar && sender->GetParent() == subBar && (code == 1001 || code == 1002)) {
    // Recovers the child id as the view id minus kButtonIdBase, the reverse of the id given in
    // ShowCategory.
    SelectCategory(std::to_string(sender->GetViewID() - kButtonIdBase));
    PostRedraw();
    return 0;
  }
  return CViewMediaVelmo::OnChildEvent(sender, code);
}

// The sub-category bar gets mouse events first; only events it does not take reach the tile list.
int32_t CViewMediaVideo::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  if (ForwardToBar(subBar, code, x, y, flags, extra) == 0) return 0;
  return CViewMediaVelmo::OnMouseEvent(code, x, y, flags, extra);
}

void CViewMediaVideo::OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kindFlags,
                               const char* url) {
  // Failures and progress change nothing: the cache stays shown.
  if (percent < 100) return;
  // Only completed downloads are used. Bit 0 of the kind tells the two requests apart: kKindIndex
  // 0x10001 has it set and kKindPage 0x10002 does not.
  if (kindFlags & 0x1) {
    // The interface thread reads the new index when it next shows a category.
    indexStale.store(true);
    ParseIndex(data, length, url);
  } else {
    ParseMaterials(data, length, url);
  }
}

// Runs on the download worker. Rebuilds the page as a list file: a header object, then one entry
// per material keyed by its name, holding mediaFile, thumbFile, itemID when the material has an
// id, and duration (0 when absent).
int32_t CViewMediaVideo::ParseMaterials(const uint8_t* data, int64_t length, const char* address) {
  CRellJson doc;
  if (!ParseBody(&doc, data, length)) return kErrFailed;
  CJsonNode* list = DataList(doc.GetRoot(), "materials");
  if (!list) return kErrFailed;
  // The page's own id: a page that arrives after another sub-category was
  // chosen is still stored as its own.
  const std::string id = MediaPageId(address ? address : "");
  // A page address without a usable id is accepted with 0, but nothing is stored.
  if (id.empty()) return 0;

  CJsonWriter out;
  out.BeginObject();
  out.AddString("product", "qorEditor");
  out.AddString("version", "v1.1");
  out.AddString("user", "qortest");
  out.AddString("mediaType", "videoItem");
  POSITION pos = list->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* m = list->m_lstNode.GetNext(pos);
    const std::string name = TextOf(m, "name");
    const std::string url = TextOf(m, "download_url");
    const std::string cover = TextOf(m, "cover");
    // Materials lacking a name, download_url or cover are left out rather than shown as broken
    // tiles.
    if (name.empty() || url.empty() || cover.empty()) continue;
    out.BeginObject(name.c_str());
    out.AddString("mediaFile", url.c_str());
    out.AddString("thumbFile", cover.c_str());
    if (m->FindItem("id")) out.AddString("itemID", TextOf(m, "id").c_str());
    out.AddInt64("duration", m->GetInt64("duration", false, 0));
    out.EndObject();
  }
  out.EndObject();
  return SavePage(&out, id);
}
