/*
 * Fetches material indexes and pages through the instance's URL reader, turns them into local list
 * files and shows them in a media-list panel. Reports arrive in OnHttpIO off the interface thread.
 * ParseIndex writes the category file, while ParseMaterials and SavePage write one cache file per
 * page. HandOver then leaves a note under pendingLock and posts a redraw. ApplyPending runs first
 * in DrawTo, LoadIndex and SetListSource on the interface thread; it takes the note and loads the
 * list or refills the category column. Each kind sets its type numbers and file names; the audio
 * panel switches between two sources with tabs.
 */
#include "medialib/MediaVelmo.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/JsonWriter.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaLeft.h"
#include "net/NetSettings.h"
#include "view/MiniZip.h"
#include "view/ViewBtn.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {
bool IsWeb(const std::string& s) {
  // The scheme may appear anywhere in the string, not only at its start.
  return s.find("http://") != std::string::npos || s.find("https://") != std::string::npos;
}

// The whole file, byte-order mark skipped; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string* out) {
  // The output is cleared first. After a read error it may hold a partial read, and false is
  // returned.
  out->clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out->append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  if (out->size() >= 3 && (uint8_t)(*out)[0] == 0xEF && (uint8_t)(*out)[1] == 0xBB && (uint8_t)(*out)[2] == 0xBF)
    out->erase(0, 3);
  return ok;
}

// A member's text, numbers given as their digits.
std::string TextOf(CJsonNode* node, const char* key) {
  // A missing node or member gives an empty string.
  const char* v = node ? node->GetValue(key) : nullptr;
  return v ? v : "";
}

// Parses a server document and finds data.<member> (an array node).
CJsonNode* FindList(CRellJson* doc, const uint8_t* data, int64_t length, const char* member) {
  // Parse takes an int32_t size, so longer bodies are refused. The returned node belongs to doc
  // and lives only as long as doc.
  if (!data || length <= 0 || length > INT32_MAX) return nullptr;
  const char* text = (const char*)data;
  int32_t size = (int32_t)length;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  if (doc->Parse(text, size) != 0 || !doc->GetRoot()) return nullptr;
  CJsonNode* d = doc->GetRoot()->FindNode("data");
  return d ? d->FindNode(member) : nullptr;
}
}  // namespace

bool MediaWriteWhole(const std::string& path, const uint8_t* data, int64_t length) {
  // The data goes to path plus ".tmp" and is renamed into place only after a full write and close.
  // A failure removes the temporary file and leaves any file already at path as it was. A length
  // of zero or less writes an empty file.
  std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = length <= 0 || fwrite(data, 1, (size_t)length, f) == (size_t)length;
  ok = (fclose(f) == 0) && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) remove(temp.c_str());
  return ok;
}

bool MediaServerIdValid(const std::string& id) {
  // Only 1 to 31 letters, digits, '_' or '-' are accepted, so the id holds no separator or dot
  // when it becomes part of a cache file name.
  if (id.empty() || id.size() > 31) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

bool MediaServerExtValid(const std::string& ext) {
  // Only 1 to 4 letters or digits are accepted.
  if (ext.empty() || ext.size() > 4) return false;
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string MediaRewriteAddress(const std::string& address) {
  size_t at = address.find("kivo://");
  if (at == std::string::npos) return address;
  CNetSettings s = NetGetSettings();
  if (!s.materialCdnBase[0]) return address;
  return std::string(s.materialCdnBase) + address.substr(at + 7);
}

// "…/list?page=abc" gives "abc", and "…/type_12.json" gives "12". An address with a '=' always
// uses the text after the last '='. An id that fails MediaServerIdValid gives "", and so does
// "type_.json".
std::string MediaPageId(const std::string& address) {
  std::string id;
  size_t eq = address.rfind('=');
  if (eq != std::string::npos) {
    id = address.substr(eq + 1);
  } else {
    size_t t = address.find("type_");
    if (t == std::string::npos) return "";
    size_t dot = address.rfind('.');
    if (dot == std::string::npos || dot < t + 5) return "";
    id = address.substr(t + 5, dot - t - 5);
  }
  return MediaServerIdValid(id) ? id : "";
}

std::string MediaServerAddress() {
  CNetSettings s = NetGetSettings();
  std::string server = s.materialServer;
  while (!server.empty() && server.back() == '/') server.pop_back();
  return server;
}

// ---- Panel ---------------------------------------------------------------------------

CViewMediaVelmo::CViewMediaVelmo(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaList(view, sink) {
  CBaseObject::SetName("CViewMediaVelmo");
  // This default prefix is replaced by Configure or ConfigureSource.
  cachePrefix = DataPath("qorMediaVelmo_");
}

CViewMediaVelmo::~CViewMediaVelmo() {
  // No report may reach the panel once it goes: the queue's cancel waits
  // for a report in progress.
  if (inst && inst->urlReader) inst->urlReader->CancelTasks(this);
  if (!favouritePath.empty()) SaveFavourites();
  if (!categoryFile.empty()) {
    CRellJson doc;
    // selectIndex is written back only into a category file that already holds that member.
    if (doc.Load(categoryFile.c_str()) == 0 && doc.GetRoot() && doc.GetRoot()->FindItem("selectIndex")) {
      doc.GetRoot()->SetInt("selectIndex", selectIndex);
      doc.Save(categoryFile.c_str());
    }
  }
}

std::string CViewMediaVelmo::DataPath(const std::string& relative) const {
  // Without an instance, the relative path is returned as it stands.
  return std::string(inst ? inst->dataFolder : "") + relative;
}

void CViewMediaVelmo::Configure(int32_t type, int32_t items, const char* typeName, const char* folder,
                                const char* stem) {
  mediaType = type;
  defaultItemType = items;
  kindName = typeName;
  kind = folder;
  // For kind "effect" and stem "Effect", the files become <data>effect/qorMediaEffectHttp.json,
  // …Left.json, the …Effect_ prefix and …Favor.json.
  const std::string base = kind + "/qorMedia" + stem;
  rawIndexFile = DataPath(base + "Http.json");
  categoryFile = DataPath(base + "Left.json");
  cachePrefix = DataPath(base + "_");
  favouritePath = DataPath(base + "Favor.json");
}

// For id "12", the name is the prefix followed by "12.json".
std::string CViewMediaVelmo::CacheFileOf(const std::string& id) const { return cachePrefix + id + ".json"; }

int32_t CViewMediaVelmo::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewMediaList::Create(p, node);
  // The worker writes the favourites entry with this title; the text table
  // is read here, on the interface thread.
  favouriteTitle = inst ? inst->GetText("favorList", "favorList") : "favorList";
  if (!favouritePath.empty()) LoadFavourites();
  return r;
}

void CViewMediaVelmo::ReadSelectIndex() {
  // The category file's name is not reassigned: the worker reads it.
  CRellJson doc;
  if (!categoryFile.empty() && ReadListFile(categoryFile.c_str(), &doc) && doc.GetRoot())
    selectIndex = doc.GetRoot()->GetInt("selectIndex", false, 1);
  sharedSelect.store(selectIndex);
}

int32_t CViewMediaVelmo::SetSelectIndex(int32_t index) {
  // The shared copy is updated before the base class acts, so an index parsed meanwhile keeps this
  // choice.
  sharedSelect.store(index);
  return CViewMediaList::SetSelectIndex(index);
}

int32_t CViewMediaVelmo::DrawTo(AVFrame* target, const qorRect* clip) {
  // Applying the note first means the redraw posted by HandOver already shows the new list.
  ApplyPending();
  return CViewMediaList::DrawTo(target, clip);
}

int32_t CViewMediaVelmo::LoadIndex(const char* source) {
  if (!source) return kErrArg;
  ApplyPending();
  ReadSelectIndex();
  std::string address = source;
  const std::string server = MediaServerAddress();
  if (address.empty()) {
    // The panel's own index on the material server; none without a server.
    if (server.empty() || kind.empty()) return 0;
    address = server + "/" + kind + "/index.json";
  }
  if (IsWeb(address)) {
    // A web address is refused with no configured server, even when the caller gave it in full;
    // the index request passes a delay argument of 1000.
    if (server.empty() || !inst || !inst->urlReader) return 0;
    indexAddress = address;
    inst->urlReader->AddTask(address.c_str(), 0, kKindIndex, 1000, this);
    return 0;
  }
  // A local list file: its first object's list is shown (the favourites
  // entry of a category list).
  CRellJson doc;
  if (!ReadListFile(address.c_str(), &doc) || !doc.GetRoot()) return kErrFailed;
  CJsonNode* first = doc.GetRoot()->m_lstNode.GetHead();
  if (!first) return 0;
  std::string file = TextOf(first, "jsonFile");
  if (!file.empty()) SetListSource(file.c_str(), mediaType);
  return 0;
}

int32_t CViewMediaVelmo::SetListSource(const char* source, int32_t type) {
  ApplyPending();
  // A null source or type 100, the type ParseIndex gives the favourites entry, goes straight to
  // the base class.
  if (!source || type == 100) return CViewMediaList::SetListSource(source, type);
  const std::string address = source;
  if (!IsWeb(address)) {
    CViewMediaList::SetListSource(source, mediaType);
    SetDirty(true);
    PostRedraw();
    return 0;
  }
  // Pages addressed with '=' are always fetched again, with their cache shown in the meantime.
  // Other pages are fetched only while their cache file is empty or missing.
  const bool byQuery = address.rfind('=') != std::string::npos;
  const std::string id = MediaPageId(address);
  if (id.empty()) {
    QLOG_WARN("It refuse page address %s: no usable page id", source);
    return kErrArg;
  }
  const std::string cache = CacheFileOf(id);
  if (byQuery) {
    CViewMediaList::SetListSource(cache.c_str(), mediaType);
  } else if (FileGetSizeAppRel(cache.c_str()) > 0) {
    CViewMediaList::SetListSource(cache.c_str(), mediaType);
    return 0;
  }
  if (MediaServerAddress().empty() || !inst || !inst->urlReader) return 0;
  // The reader's AddTask result is returned as is.
  return inst->urlReader->AddTask(source, 0, kKindPage, 0, this);
}

int32_t CViewMediaVelmo::Unzip(const char* path) {
  if (!path) return kErrArg;
  CMiniZip zip;
  return zip.Unzip(path, nullptr);
}

void CViewMediaVelmo::HandOver(const std::string& listSource, bool index) {
  // The redraw is queued before the mailbox opens again: whoever takes the
  // hand-over in ApplyPending finds its event already in the queue. (The
  // event is queued, never handled on this thread, so the lock is not taken
  // twice.)
  std::lock_guard<std::mutex> g(pendingLock);
  // Only the latest list source is kept: a second hand-over before ApplyPending runs replaces the
  // first.
  if (index) {
    pendingIndex = true;
  } else {
    pendingSource = listSource;
    pendingList = true;
  }
  if (inst) inst->PostEvent(kEventRedrawPanel, 0, 0, this, 0);
}

int32_t CViewMediaVelmo::ApplyPending() {
  std::string source;
  bool list = false, index = false;
  {
    std::lock_guard<std::mutex> g(pendingLock);
    // The note is taken and cleared under the lock, and applied outside it, so the worker never
    // waits on list loading.
    std::swap(source, pendingSource);
    list = pendingList;
    index = pendingIndex;
    pendingList = pendingIndex = false;
  }
  if (list) {
    CViewMediaList::SetListSource(source.c_str(), mediaType);
    SetDirty(true);
  }
  if (index) {
    ReadSelectIndex();
    // The column is shared by all panels: only the panel in front fills it.
    if (IsShow() && left) {
      left->Forget();
      left->LoadCategories(categoryFile.c_str(), selectIndex);
      const char* selected = left->GetSelectedJsonFile();
      std::string file = selected ? selected : "";
      // The nested SetListSource calls ApplyPending again, which finds the mailbox empty unless a
      // new note arrived.
      if (!file.empty()) SetListSource(file.c_str(), mediaType);
      SetDirty(true);
    }
  }
  // Returns 1 when a list or index note was applied, else 0.
  return (list || index) ? 1 : 0;
}

void CViewMediaVelmo::OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kindFlags,
                               const char* url) {
  if (percent < 0) {
    // A failed '=' page falls back to its cache.
    if ((kindFlags & 0x2) && url && strchr(url, '=')) {
      const std::string id = MediaPageId(url);
      if (!id.empty()) HandOver(CacheFileOf(id), false);
    }
    return;
  }
  // Progress reports below 100 are ignored. Flag bit 0x1 sends the body to index parsing, anything
  // else to page parsing.
  if (percent < 100) return;
  if (kindFlags & 0x1)
    ParseIndex(data, length, url);
  else
    ParseMaterials(data, length, url);
}

int32_t CViewMediaVelmo::ParseIndex(const uint8_t* data, int64_t length, const char* address) {
  CRellJson doc;
  CJsonNode* list = FindList(&doc, data, length, indexMember.c_str());
  if (!list) return kErrFailed;
  // A failure to save the raw body is only logged; the category file is still written.
  if (!rawIndexFile.empty() && !MediaWriteWhole(rawIndexFile, data, length))
    QLOG_WARN("It write file: %s failed!", rawIndexFile.c_str());
  std::string base = address ? address : "";
  size_t slash = base.rfind('/');
  base = slash == std::string::npos ? std::string() : base.substr(0, slash);

  CJsonWriter out;
  out.BeginObject();
  out.AddString("product", "qorEditor");
  out.AddString("version", "v1.1");
  out.AddString("user", "qortest");
  out.AddString("mediaType", categoryType.c_str());
  out.AddInt("selectIndex", sharedSelect.load());
  // The favourites entry always comes first, ahead of the server's categories.
  out.BeginObject(favouriteTitle.c_str());
  out.AddString("jsonFile", favouritePath.c_str());
  out.AddString("itemID", "0");
  out.AddInt("mediaType", 100);
  out.EndObject();
  POSITION pos = list->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* c = list->m_lstNode.GetNext(pos);
    const std::string name = TextOf(c, "name");
    const std::string id = TextOf(c, "id");
    if (name.empty() || id.empty()) continue;
    // The id becomes part of a cache file name.
    if (!MediaServerIdValid(id)) {
      QLOG_WARN("It skip category %s: id not usable", name.c_str());
      continue;
    }
    out.BeginObject(name.c_str());
    out.AddString("jsonFile", (base + "/type_" + id + ".json").c_str());
    // Only panels with categoryIds set, as the audio panel does, keep the id as itemID.
    if (categoryIds) out.AddString("itemID", id.c_str());
    out.EndObject();
  }
  out.EndObject();
  if (categoryFile.empty() || out.Save(categoryFile.c_str()) != 0) return kErrFailed;
  HandOver(std::string(), true);
  return 0;
}

int32_t CViewMediaVelmo::ParseMaterials(const uint8_t* data, int64_t length, const char* address) {
  CRellJson doc;
  CJsonNode* list = FindList(&doc, data, length, pageMember.c_str());
  if (!list) return kErrFailed;
  // An empty page is ignored, except on the audio page, which still writes an empty cache.
  if (list->m_lstNode.GetCount() == 0 && !audioPage) return 0;
  const std::string id = MediaPageId(address ? address : "");
  if (id.empty()) return 0;  // no cache name: the body is not used

  CJsonWriter out;
  out.BeginObject();
  out.AddString("product", "qorEditor");
  out.AddString("version", "v1.1");
  out.AddString("user", "qortest");
  out.AddString("mediaType", audioPage ? "audioItem" : kindName.c_str());
  POSITION pos = list->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* m = list->m_lstNode.GetNext(pos);
    const std::string name = TextOf(m, "name");
    const std::string cover = TextOf(m, "cover");
    if (audioPage) {
      // An empty address counts as present (the track's address is asked
      // for when it is downloaded).
      CJsonItem* u = m->FindItem(urlMember.c_str());
      if (name.empty() || !u || !u->m_pValue || cover.empty()) continue;
      out.BeginObject(name.c_str());
      out.AddString("mediaFile", u->m_pValue);
      out.AddString("thumbFile", cover.c_str());
      out.AddString("itemID", TextOf(m, idMember.c_str()).c_str());
      // Audio durations are multiplied by 1000; the other kinds write theirs without scaling.
      out.AddInt64("duration", m->GetInt64("duration", false, 0) * 1000);
      out.EndObject();
      continue;
    }
    std::string url = TextOf(m, urlMember.c_str());
    // When the top-level address is missing, the same member is looked up under "extra_".
    if (url.empty() && m->FindNode("extra_")) url = TextOf(m->FindNode("extra_"), urlMember.c_str());
    if (name.empty() || url.empty() || cover.empty()) continue;
    int64_t duration = m->GetInt64("duration", false, 0);
    if (duration == 0) duration = m->GetInt64("duration_ms", false, 0);
    // When neither duration member is present or non-zero, 1000 is used.
    if (duration == 0) duration = 1000;
    out.BeginObject(name.c_str());
    // Only the non-audio kinds pass their addresses through the CDN rewrite.
    out.AddString("mediaFile", MediaRewriteAddress(url).c_str());
    out.AddString("thumbFile", MediaRewriteAddress(cover).c_str());
    out.AddString("itemID", TextOf(m, idMember.c_str()).c_str());
    out.AddInt64("duration", duration);
    out.EndObject();
  }
  out.EndObject();
  return SavePage(&out, id);
}

int32_t CViewMediaVelmo::SavePage(CJsonWriter* list, const std::string& id) {
  const std::string cache = CacheFileOf(id);
  std::string before, after;
  const bool hadOld = ReadWhole(cache, &before);
  if (list->Save(cache.c_str()) != 0) {
    QLOG_WARN("It write file: %s failed!", cache.c_str());
    return kErrFailed;
  }
  const bool readBack = ReadWhole(cache, &after);
  // A page that is the same byte for byte as its old cache triggers no reload. A new, changed or
  // unreadable cache is handed over.
  if (hadOld && readBack && before == after) return 0;
  HandOver(cache, false);
  return 0;
}

int32_t CViewMediaVelmo::ForwardToBar(CViewBase* bar, int32_t code, int32_t x, int32_t y, int32_t flags,
                                      int32_t extra) {
  // Code 1003, a missing bar or a point outside it returns a failure, and the caller then handles
  // the event itself. Code 1001 goes to the bar's button-down handler and 1002 to its button-up
  // handler. A success marks the panel dirty and queues a redraw.
  if (code == 1003 || !bar || !bar->HitTest(x, y)) return kErrFailed;
  const int32_t r = code == 1001   ? bar->OnLButtonDown(x, y, flags, extra)
                    : code == 1002 ? bar->OnLButtonUp(x, y, flags, extra)
                                   : kErrFailed;
  if (r != 0) return r;
  SetDirty(true);
  PostRedraw();
  return 0;
}

// ---- Kinds ------------------------------------------------------------------------------

CViewMediaEffect::CViewMediaEffect(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaVelmo(view, sink) {
  CBaseObject::SetName("CViewMediaEffect");
  Configure(54, 6, "EffectType", "effect", "Effect");
}

CViewMediaFilter::CViewMediaFilter(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaVelmo(view, sink) {
  CBaseObject::SetName("CViewMediaFilter");
  Configure(55, 5, "filterType", "filter", "Filter");
}

CViewMediaImage::CViewMediaImage(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaVelmo(view, sink) {
  CBaseObject::SetName("CViewMediaImage");
  Configure(52, 3, "imageType", "image", "Image");
}

CViewMediaSubtt::CViewMediaSubtt(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaVelmo(view, sink) {
  CBaseObject::SetName("CViewMediaSubtt");
  Configure(53, 4, "subttType", "subtt", "Subtt");
}

int32_t CViewMediaSubtt::LoadFavourites() {
  struct Builtin {
    const char* id;
    const char* name;
    const char* media;
    const char* thumb;
    int32_t duration;
  } const kBuiltin[] = {
      {"qorFavor00001", "默认字体", "subtt/default", "res/ui/media/qorDefaultSubtt.png", 3000},
      {"qorFavor00002", "显示时间", "subtt/qorjsq", "res/ui/media/qorShowTimeSubtt.png", 5000},
      {"qorFavor00003", "显示帧数", "subtt/qorjzq", "res/ui/media/qorShowFrameSubtt.png", 5000},
  };
  // Without a favourites path, kErrState is returned.
  if (favouritePath.empty()) return kErrState;
  CRellJson doc;
  // A missing or unreadable favourites file is replaced by one holding only the header members,
  // which is then loaded again.
  if (doc.Load(favouritePath.c_str()) != 0 || !doc.GetRoot()) {
    CRellJson fresh;
    fresh.GetRoot()->AddString("product", "qorEditor");
    fresh.GetRoot()->AddString("version", "v1.1");
    fresh.GetRoot()->AddString("user", "qortest");
    fresh.GetRoot()->AddInt("mediaType", 100);
    if (fresh.Save(favouritePath.c_str()) != 0 || doc.Load(favouritePath.c_str()) != 0 || !doc.GetRoot())
      return kErrFailed;
  }
  CJsonNode* root = doc.GetRoot();
  // The presence of the first built-in id shows that the built-ins were already added.
  if (!root->FindNode(kBuiltin[0].id)) {
    // Added at the head in reverse, so that they stand in table order
    // before the user's favourites.
    for (int32_t i = 2; i >= 0; --i) {
      const Builtin& b = kBuiltin[i];
      CJsonNode* n = new CJsonNode(b.id);
      n->AddString("name", b.name);
      n->AddString("mediaFile", b.media);
      n->AddString("thumbFile", b.thumb);
      n->AddString("itemID", b.id);
      n->AddInt("fileSize", 0);
      n->AddInt("duration", b.duration);
      n->AddInt("itemType", 4);
      root->m_lstNode.AddHead(n);
    }
    // A failed save is only logged; the built-ins stay in the list loaded below.
    if (doc.Save(favouritePath.c_str()) != 0) QLOG_WARN("It write file: %s failed!", favouritePath.c_str());
  }
  return LoadList(favouritePath.c_str(), true);
}

CViewMediaSwitch::CViewMediaSwitch(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaVelmo(view, sink) {
  CBaseObject::SetName("CViewMediaSwitch");
  Configure(56, 7, "switchType", "switch", "Switch");
  // This path replaces the favourites path that Configure derived.
  favouritePath = DataPath("switch/qorMediaswitchFavor.json");
}

// ---- Audio ------------------------------------------------------------------------------

CViewMediaAudio::CViewMediaAudio(CViewInst* view, CViewMediaListEvent* sink) : CViewMediaVelmo(view, sink) {
  CBaseObject::SetName("CViewMediaAudio");
  // The fields are set directly instead of through Configure. ConfigureSource then derives the
  // file names for the current source.
  mediaType = 51;
  defaultItemType = 2;
  kindName = "audioType";
  kind = "audio";
  categoryType = "audioType";
  categoryIds = true;
  audioPage = true;
  urlMember = "download_url";
  favouritePath = DataPath("audio/qorMediaAudioFavor.json");
  headerHeight = 32;  // the tiles start below the source tabs
  ConfigureSource();
}

int32_t CViewMediaAudio::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewMediaVelmo::Create(p, node);
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* c = children.GetNext(pos);
    const char* nm = c->GetViewName();
    // The first child whose name contains "viewBarMediaAudio" becomes the source bar.
    if (!sourceBar && nm && strstr(nm, "viewBarMediaAudio")) sourceBar = c;
  }
  return r;
}

int32_t CViewMediaAudio::BuildSourceTabs() {
  if (!sourceBar) return kErrState;
  POSITION pos = sourceBar->Children().GetHeadPosition();
  // A bar that already holds the music tab is left alone, so repeated calls add no duplicate tabs.
  while (pos)
    if (sourceBar->Children().GetNext(pos)->GetViewID() == kTabMusic) return 0;
  struct Tab {
    int32_t id;
    int32_t left;
    const char* title;
  } const kTabs[] = {{kTabMusic, 4, "音乐"}, {kTabEffects, 100, "音效"}};
  CViewBase* first = nullptr;
  for (const Tab& t : kTabs) {
    char key[32];
    snprintf(key, sizeof(key), "btn_%d", t.left);
    // Each tab is built from a node shaped like a layout entry, keyed by its left offset.
    CJsonNode n(key);
    n.AddString("viewID", std::to_string(t.id).c_str());
    n.AddString("viewLeft", std::to_string(t.left).c_str());
    n.AddString("viewTop", "2");
    n.AddString("viewWidth", "96");
    n.AddString("viewHeight", "20");
    n.AddString("colorFill", "0xff29292d");
    n.AddString("colorOver", "0xff444444");
    n.AddString("viewTitle", t.title);
    CViewBtn* btn = new CViewBtn(inst);
    btn->Create(sourceBar, &n);
    if (!first) first = btn;
  }
  // The first tab built is marked selected.
  if (first) first->SetSelect(true);
  SetDirty(true);
  return 0;
}

int32_t CViewMediaAudio::OnChildEvent(CViewBase* sender, int32_t code) {
  // Press and release of a tab both choose its source; the queue drops the
  // second index request while the first is under way.
  if (sender && sourceBar && sender->GetParent() == sourceBar && (code == 1001 || code == 1002)) {
    const bool music = sender->GetViewID() == kTabMusic;
    // A tab for the other source switches sources; the current source's tab reloads its index.
    if (music != musicSource)
      SetMusic(music);
    else
      LoadIndex("");
    PostRedraw();
    return 0;
  }
  return CViewMediaVelmo::OnChildEvent(sender, code);
}

int32_t CViewMediaAudio::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The source bar gets the mouse first; the list handles only what the bar refuses.
  if (ForwardToBar(sourceBar, code, x, y, flags, extra) == 0) return 0;
  return CViewMediaVelmo::OnMouseEvent(code, x, y, flags, extra);
}

void CViewMediaAudio::ConfigureSource() {
  // When musicSource is true, the files use the stem "Audio" and the members "typelist", "list"
  // and "sid". Otherwise they use "Music", "categories", "materials" and "id".
  const char* stem = musicSource ? "Audio" : "Music";
  indexMember = musicSource ? "typelist" : "categories";
  pageMember = musicSource ? "list" : "materials";
  idMember = musicSource ? "sid" : "id";
  rawIndexFile = DataPath(std::string("audio/qorMedia") + stem + "Http.json");
  categoryFile = DataPath(std::string("audio/qorMedia") + stem + "Left.json");
  cachePrefix = DataPath(std::string("audio/qorMedia") + stem + "List_");
}

int32_t CViewMediaAudio::SetMusic(bool music) {
  // Outstanding requests are cancelled before the member names change, so an old source's report
  // is never parsed with the new names.
  if (inst && inst->urlReader) inst->urlReader->CancelTasks(this);
  musicSource = music;
  ConfigureSource();
  return LoadIndex("");
}

int32_t CViewMediaAudio::LoadIndex(const char* source) {
  if (!source) return kErrArg;
  ApplyPending();
  ReadSelectIndex();
  const std::string server = MediaServerAddress();
  if (server.empty() || !inst || !inst->urlReader) return 0;
  // A given address is used only for the music source. The built-in index address is requested
  // with a delay argument of 0, a given address with 1000.
  std::string address = musicSource ? source : "";
  const int32_t delay = address.empty() ? 0 : 1000;
  if (address.empty()) address = server + (musicSource ? "/audio/audio/index.json" : "/audio/music/index.json");
  if (!IsWeb(address)) return 0;
  indexAddress = address;
  inst->urlReader->AddTask(address.c_str(), 0, kKindIndex, delay, this);
  return 0;
}

int32_t CViewMediaAudio::SetListSource(const char* source, int32_t type) {
  ApplyPending();
  if (!source || type == 100 || strstr(source, "Favor.json") || searching) {
    // The tabs give way to the favourites and search results.
    if (sourceBar) sourceBar->RemoveAllChildren();
    return CViewMediaList::SetListSource(source, type);
  }
  if (!IsWeb(source)) return CViewMediaList::SetListSource(source, mediaType);
  // Web pages bring the tabs back; BuildSourceTabs leaves them as they are if they are already
  // there.
  BuildSourceTabs();
  const std::string id = MediaPageId(source);
  if (id.empty()) {
    QLOG_WARN("It refuse page address %s: no usable page id", source);
    return kErrArg;
  }
  return RequestPage(id);
}

int32_t CViewMediaAudio::RequestPage(const std::string& id) {
  if (!MediaServerIdValid(id)) return kErrArg;
  // The page's cache is shown at once with the audio type 51, and a page that is already cached is
  // still fetched again.
  CViewMediaList::SetListSource(CacheFileOf(id).c_str(), 51);
  pageId = id;
  const std::string server = MediaServerAddress();
  if (server.empty() || !inst || !inst->urlReader) return 0;
  // With musicSource true and id "9", the address is the server followed by
  // "/audio/audio/type_9.json".
  const std::string address = server + (musicSource ? "/audio/audio/type_" : "/audio/music/type_") + id + ".json";
  return inst->urlReader->AddTask(address.c_str(), 0, kKindPage, 0, this);
}
