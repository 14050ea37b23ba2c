/*
 * Implements the subtitle font page's list and its tiles. The list reads a catalogue into category
 * buttons and loads one JSON list per category into font tiles. Each tile's preview is rendered
 * with FreeType, and installed families are found through fontconfig. Picking a tile writes a
 * family name or a font file through the sink; an online tile first downloads a zip package, and
 * its font is unpacked into the font folder. Download reports run on a worker thread: they only
 * write files and set locked mailbox fields, then post kEventFonts, and the interface thread
 * collects them in ApplyPending, both on that event and before every DrawTo.
 */
#include "medialib/MediaFont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/BaseLog.h"
#include "core/FrameDraw.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaListEvent.h"
#include "medialib/MediaVelmo.h"
#include "view/MiniZip.h"
#include "view/ViewBaseProp.h"
#include "view/ViewBtn.h"
#include "view/ViewEvent.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

bool IsWeb(const std::string& s) { return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0; }

// An empty path counts as size 0, so callers treat "no path" and "missing file" alike with a `<=
// 0` test.
int64_t SizeOf(const std::string& path) { return path.empty() ? 0 : FileGetSizeAppRel(path.c_str()); }

// The first `limit` bytes of a text or fewer, never splitting a character.
std::string CutUtf8(const std::string& text, size_t limit) {
  // Texts no longer than the limit come back whole.
  if (text.size() <= limit) return text;
  // Steps back from the byte at `limit` while it is a continuation byte (10xxxxxx), so the cut
  // lands on a character start; e.g. "aé" (61 C3 A9) with limit 2 sees A9, so end becomes 1 and
  // "a" is returned.
  size_t end = limit;
  while (end > 0 && ((uint8_t)text[end] & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Next code point of a UTF-8 text; advances `i`. 0xFFFD for a broken byte.
char32_t NextCodePoint(const std::string& s, size_t* i) {
  const uint8_t c = (uint8_t)s[*i];
  // n is the count of continuation bytes the lead byte announces: 0 for ASCII, 1 for 110xxxxx, 2
  // for 1110xxxx, 3 for 11110xxx, and -1 for a stray continuation byte or an invalid lead.
  int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  // For n > 0 this fails when fewer than n bytes follow; the added 1 for n == 0 means an ASCII
  // byte never fails here. A failure consumes one byte, so decoding resumes at the next.
  if (n < 0 || *i + n >= s.size() + (n == 0 ? 1 : 0)) {
    ++*i;
    return 0xFFFD;
  }
  // Keeps only the payload bits of the lead byte.
  char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k <= n; ++k) {
    const uint8_t d = (uint8_t)s[*i + k];
    // A non-continuation byte inside a sequence gives 0xFFFD and skips only the lead byte, so that
    // byte is decoded afresh on the next call.
    if ((d & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    // Appends six bits per continuation byte; e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (d & 0x3F);
  }
  *i += n + 1;
  return cp;
}

// The file fontconfig chooses for a family; empty when none.
std::string FamilyFile(const std::string& family, int* index) {
  std::string out;
  // Parses the family as a fontconfig name, applies config and default substitutions, then asks
  // for the best match. `index` is written only when the match reports a face index, so callers
  // preset it.
  FcPattern* pattern = FcNameParse((const FcChar8*)family.c_str());
  if (!pattern) return out;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match) {
    FcChar8* file = nullptr;
    // The string belongs to the match pattern, so it is copied before that pattern is destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) out = (const char*)file;
    int i = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &i) == FcResultMatch) *index = i;
    FcPatternDestroy(match);
  }
  // Both patterns are destroyed on every path once parsing succeeded.
  FcPatternDestroy(pattern);
  return out;
}

}  // namespace

bool MediaFontFileValid(const std::string& name) {
  // Empty names, names over 128 bytes and names starting with a dot are refused, which also
  // excludes "." and hidden files.
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  // Any ".." anywhere is refused, even inside a name such as "a..b".
  if (name.find("..") != std::string::npos) return false;
  // Bytes 0x80 and above pass, so UTF-8 names are allowed; control bytes, DEL, both slashes and
  // ':' are not.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

// ---- Font tile -----------------------------------------------------------------------------

CViewMediaItemFont::CViewMediaItemFont(CViewMediaFont* owner, CViewInst* view)
    : CViewMediaItem(owner, view), fontList(owner) {
  CBaseObject::SetName("CViewMediaItemFont");
  // A tile starts with duration -1 and no download needed, until LoadFont decides otherwise.
  mediaType = CViewMediaFont::kMediaType;
  duration = -1;
  needsDownload = false;
}

CViewMediaItemFont::~CViewMediaItemFont() {
  // A package report in progress finishes before the tile's own parts go.
  if (inst && inst->urlReader) inst->urlReader->CancelTasks(this);
}

// Empty when the tile has no list; SizeOf then reports 0, so callers treat it as a missing file.
std::string CViewMediaItemFont::FontPath() const {
  return fontList ? fontList->FontFolderPath(fontFile + ".ttf") : std::string();
}

std::string CViewMediaItemFont::PackagePath() const {
  return fontList ? fontList->FontFolderPath(fontFile + ".zip") : std::string();
}

// Each field is read with its current value as the default, so a field absent from the entry keeps
// what the tile had.
int32_t CViewMediaItemFont::LoadFont(CJsonNode* entry, int32_t kind) {
  if (!entry) return kErrArg;
  category = kind;
  name = entry->GetString("fontName", false, name.c_str());
  fontValue = entry->GetString("fontValue", false, fontValue.c_str());
  fontFile = entry->GetString("fontFile", false, fontFile.c_str());
  duration = -1;
  needsDownload = false;
  // Only online entries (13) can need a download. Their font file becomes part of local paths,
  // hence the name check; other categories keep needsDownload false.
  if (kind == 13) {
    // The font file names files of ours: one plain component only.
    if (!MediaFontFileValid(fontFile)) return kErrFailed;
    // A missing or empty .ttf marks the tile for download.
    needsDownload = SizeOf(FontPath()) <= 0;
  }
  return kOk;
}

int32_t CViewMediaItemFont::Activate() {
  // The shown progress is reset even when nothing gets queued.
  downloadPercent = 0;
  // Tiles of other categories, and fonts already on disk, have nothing to download.
  if (!needsDownload || category != 13) return kOk;
  if (!inst || !inst->urlReader || !MediaFontFileValid(fontFile)) return kErrState;
  // The package address is the rewritten fontValue followed by "<fontFile>.zip"; it must be a web
  // address, and a material server must be set.
  const std::string url = MediaRewriteAddress(fontValue) + fontFile + ".zip";
  if (!IsWeb(url) || MediaServerAddress().empty()) return kErrState;
  // Other transfers on the queue are stopped first; the package then goes to PackagePath with this
  // tile as the callback.
  inst->urlReader->StopAll();
  return inst->urlReader->AddFileTask(url.c_str(), PackagePath().c_str(), nullptr, kKindMedia, 0, this, false);
}

void CViewMediaItemFont::OnHttpIO(int32_t percent, const uint8_t*, int64_t, int32_t kind, const char*) {
  // Reports of any kind without the media bit are ignored.
  if (!(kind & kKindMedia)) return;
  bool done = false;
  // Unpacking happens only on completion; earlier reports just pass the percentage on.
  if (percent >= 100) {
    // The queue renamed the whole package into place. It is unpacked into a
    // folder of its own and only its font comes out, so that a package can
    // never replace the lists kept beside the fonts.
    const std::string package = PackagePath();
    const std::string folder = fontList ? fontList->FontFolderPath(fontFile + "/") : std::string();
    CMiniZip zip;
    std::string family;
    // The unpacker skips entries that would leave the folder (and says so in
    // its result); the font is taken when it came out whole and FreeType
    // opens it.
    if (SizeOf(package) > 0 && !folder.empty()) {
      zip.Unzip(package.c_str(), folder.c_str());
      // The font is expected at "<folder><fontFile>.ttf" inside the package's own folder.
      const std::string unpacked = folder + fontFile + ".ttf";
      // The font is first moved to a ".part" name and checked with FreeType there, and only then
      // renamed to FontPath, so the final name never holds an unchecked file.
      const std::string temp = FontPath() + ".part";
      // Only FreeType opens the font (to read its family): nothing of the
      // package is ever run.
      if (SizeOf(unpacked) > 0 && rename(unpacked.c_str(), temp.c_str()) == 0 && ReadFontFamily(temp, &family) &&
          rename(temp.c_str(), FontPath().c_str()) == 0)
        done = true;
      // After a successful rename the temporary file no longer exists; after any failure this
      // removes it.
      remove(temp.c_str());
    }
    if (!done) {
      QLOG_WARN("font package %s gave no usable font", fontFile.c_str());
      // -1 marks the failure for TakeDownload, which shows it as 0 percent.
      percent = -1;
    }
  }
  {
    std::lock_guard<std::mutex> g(mailLock);
    // A progress report equal to the one still waiting is not posted again, which keeps queued
    // events down; a completed download always posts.
    if (!done && mailSet && mailPercent == percent) return;
    mailSet = true;
    mailPercent = percent;
    mailDone = done;
  }
  // The event is aimed at the list, not the tile; the list's ApplyPending polls every tile's
  // mailbox.
  if (inst && fontList) inst->PostEvent(CViewMediaFont::kEventDelayed, CViewMediaFont::kEventFonts, 0, fontList, 0);
}

bool CViewMediaItemFont::TakeDownload() {
  bool done = false;
  {
    std::lock_guard<std::mutex> g(mailLock);
    if (!mailSet) return false;
    // The mailbox is cleared on taking, so each report is taken once.
    mailSet = false;
    done = mailDone;
    mailDone = false;
    // A finished or failed download shows 0 percent; otherwise the reported value, e.g. 40.
    downloadPercent = done || mailPercent < 0 ? 0 : mailPercent;
  }
  if (done) {
    needsDownload = false;
    // The preview is rendered again, now from the installed font.
    DropPreview();
  }
  // The tile is marked dirty for every report taken, whether finished or not.
  SetDirty(true);
  return done;
}

int32_t CViewMediaItemFont::ApplyFontFile() {
  CViewMediaFontSink* sink = fontList ? fontList->Sink() : nullptr;
  if (!sink) return kErrState;
  // A font that is not on disk leaves the item's font as it was.
  const std::string path = FontPath();
  if (SizeOf(path) <= 0) return kErrFailed;
  // The sink's result is returned unchanged.
  return sink->ApplyFontFile(path.c_str());
}

void CViewMediaItemFont::DropPreview() {
  // av_frame_free also sets `picture` to null, so the next draw finds no preview.
  av_frame_free(&picture);
  pictureShown = false;
}

int32_t CViewMediaItemFont::LoadThumbnail() {
  if (!fontList) return kErrState;
  // The frame is kPreviewWidth x kPreviewHeight (152x40) RGBA, filled opaque black, because
  // RenderPreview draws white by raising channels to the glyph coverage.
  AVFrame* f = FrameCreate(kPreviewWidth, kPreviewHeight, AV_PIX_FMT_RGBA, 32);
  if (!f) return kErrFailed;
  FrameFillRect(f, 0xff000000, nullptr);
  // Online tiles preview their downloaded file with their name as fallback text; other tiles name
  // a family by fontValue, which is also the fallback. If rendering fails the black frame is still
  // kept.
  if (category == 13)
    fontList->RenderPreview(f, FontPath(), true, name);
  else
    fontList->RenderPreview(f, fontValue, false, fontValue);
  SetPicture(f, true);
  return kOk;
}

int32_t CViewMediaItemFont::PlaceMarks(const qorRect* box) {
  if (!box || !fontList) return kErrArg;
  const AVFrame* icon = fontList->markFavour;
  const int32_t w = icon ? icon->width : 16, h = icon ? icon->height : 16;
  // The mark sits 4 pixels inside the box's bottom-right corner, sized like the favourite icon or
  // 16x16 without one; e.g. right 164 and bottom 64 with a 16x16 icon give (144,44)-(160,60).
  favourBox = {box->right - 4 - w, box->bottom - 4 - h, box->right - 4, box->bottom - 4};
  // The download mark and the favourite mark share one box.
  markBox = favourBox;
  return kOk;
}

int32_t CViewMediaItemFont::OnLButtonUp(int32_t x, int32_t y, int32_t, int32_t) {
  if (!fontList) return kErrState;
  // markBox is relative to the tile, so the tile's origin is added before the half-open hit test.
  const int32_t ox = rect.left, oy = rect.top;
  if (x >= markBox.left + ox && x < markBox.right + ox && y >= markBox.top + oy && y < markBox.bottom + oy) {
    // A missing font takes precedence: the mark then downloads instead of toggling the favourite.
    if (needsDownload)
      Activate();
    else if (favourite)
      fontList->RemoveFavourite(this);
    else
      fontList->AddFavourite(this);
  }
  return kOk;
}

// Creates and frees a FreeType library of its own on each call rather than using the list's
// ftLibrary; it is called from the worker-thread report.
bool CViewMediaItemFont::ReadFontFamily(const std::string& path, std::string* family) {
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face face = nullptr;
  bool ok = FT_New_Face(lib, path.c_str(), 0, &face) == 0;
  if (ok) {
    // A face without a family name leaves `family` unchanged, and the result is still true.
    if (face->family_name) *family = face->family_name;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return ok;
}

// ---- Font list -----------------------------------------------------------------------------

CViewMediaFont::CViewMediaFont(CViewInst* view, CViewMediaListEvent* own, CViewMediaFontSink* writer)
    : CViewMediaList(view, own), sink(writer) {
  CBaseObject::SetName("CViewMediaFont");
  mediaType = kMediaType;
  kindName = "fontType";
  cellWidth = 164;
  cellHeight = 64;
  // Cells are 164x64 around the 152x40 previews; headerHeight reserves kTopOffset (32) pixels
  // above the tiles.
  boxWidth = CViewMediaItemFont::kPreviewWidth;
  boxHeight = CViewMediaItemFont::kPreviewHeight;
  headerHeight = kTopOffset;
}

CViewMediaFont::~CViewMediaFont() {
  // No download report may reach the list or its tiles once they go: each
  // cancel waits for a report in progress, and the events already queued
  // for the list are taken out of the queue.
  if (inst && inst->urlReader) inst->urlReader->CancelTasks(this);
  ClearItems();
  if (CViewEvent* root = inst ? dynamic_cast<CViewEvent*>(inst->rootView) : nullptr) root->RemoveViewEvents(this);
  // Favourites are saved once more on the way out; the result of that save is not passed on.
  SaveFavouriteDoc();
  delete favouriteDoc;
  delete catalogue;
  if (ftLibrary) FT_Done_FreeType((FT_Library)ftLibrary);
}

CViewBar* CViewMediaFont::GetCategoryBar() const { return bar; }

std::string CViewMediaFont::FontFolderPath(const std::string& name) const {
  // Without an instance the path is relative: "subtt/font/<name>".
  return std::string(inst ? inst->dataFolder : "") + "subtt/font/" + name;
}

std::string CViewMediaFont::OnlineListAddress() const {
  CJsonNode* entry = CatalogueEntry(13);
  const std::string path = entry ? entry->GetString("jsonFile", false, "") : "";
  const std::string server = MediaServerAddress();
  // The catalogue names the path on the material server; the server itself
  // is a setting, and without it nothing is contacted.
  if (server.empty() || path.empty() || path[0] != '/') return std::string();
  return server + path;
}

std::string CViewMediaFont::OnlineCachePath() const {
  CJsonNode* entry = CatalogueEntry(13);
  const std::string path = entry ? entry->GetString("jsonFile", false, "") : "";
  // Only the last component of the catalogue path is kept; e.g. "/a/b/fonts.json" becomes
  // "fonts.json" in the font folder. The result is empty when that component is no valid file
  // name, which covers an empty path.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return MediaFontFileValid(name) ? FontFolderPath(name) : std::string();
}

int32_t CViewMediaFont::Create(CViewBase* p, CJsonNode* node) {
  int32_t r = CViewMediaList::Create(p, node);
  POSITION pos = children.GetHeadPosition();
  while (pos) {
    CViewBase* c = children.GetNext(pos);
    const char* nm = c->GetViewName();
    // The category bar is the first child whose view name contains "viewBarMediaFont".
    if (!bar && nm && strstr(nm, "viewBarMediaFont")) bar = dynamic_cast<CViewBar*>(c);
  }
  // The font folder must exist before any list, cache or package is written there.
  if (inst) DirCreatePath(FontFolderPath("").c_str());
  // The catalogue is read after the bar is found, so the buttons can be built; its result is not
  // returned, only the base Create's.
  LoadIndex(kCatalogue);
  return r;
}

int32_t CViewMediaFont::LoadIndex(const char* file) {
  if (!file) return kErrArg;
  // Any earlier catalogue is replaced. After a read failure catalogue stays null, which
  // CatalogueEntry and ChooseCategory treat as absent.
  delete catalogue;
  catalogue = new CRellJson();
  if (!ReadListFile(file, catalogue)) {
    delete catalogue;
    catalogue = nullptr;
    return kErrFailed;
  }
  return BuildCategories();
}

CJsonNode* CViewMediaFont::CatalogueEntry(int32_t fontType) const {
  if (!catalogue || !catalogue->GetRoot()) return nullptr;
  POSITION pos = catalogue->GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = catalogue->GetRoot()->m_lstNode.GetNext(pos);
    // Linear search in catalogue order; the first entry with that fontType wins. The -1 default
    // means an entry without fontType matches no non-negative type.
    if (n->GetInt("fontType", false, -1) == fontType) return n;
  }
  return nullptr;
}

int32_t CViewMediaFont::BuildCategories() {
  if (!catalogue || !catalogue->GetRoot()) return kErrState;
  // The buttons are rebuilt from scratch in catalogue order.
  if (bar) bar->RemoveAllChildren();
  // Buttons are 64 pixels apart starting at x = 4, so the n-th (0-based) sits at 4 + 64n; x also
  // makes each button key unique.
  int32_t x = 4;
  CViewBase* chosen = nullptr;
  POSITION pos = catalogue->GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* entry = catalogue->GetRoot()->m_lstNode.GetNext(pos);
    const int32_t type = entry->GetInt("fontType", false, 0);
    const std::string json = entry->GetString("jsonFile", false, "");
    CViewBtn* btn = nullptr;
    if (bar) {
      char key[32];
      snprintf(key, sizeof(key), "viewbtn_%d", x);
      CJsonNode n(key);
      // The button's view id is the fontType, which OnChildEvent and ChooseCategory use to find
      // the category.
      n.AddString("viewID", std::to_string(type).c_str());
      n.AddString("viewLeft", std::to_string(x).c_str());
      n.AddString("viewTop", "2");
      n.AddString("viewWidth", "64");
      n.AddString("viewHeight", "20");
      n.AddString("borderRadius", "4");
      n.AddString("colorFill", "0xff29292d");
      n.AddString("colorOver", "0xff444444");
      // The catalogue entry's node name becomes the button title.
      n.AddString("viewTitle", entry->m_pName ? entry->m_pName : "");
      btn = new CViewBtn(inst);
      btn->Create(bar, &n);
    }
    x += 64;
    // The system list is built or checked for type 12, which becomes the category only when none
    // is set yet. Favourites with entries override it in either catalogue order.
    if (type == 12) {
      listFile = json;
      BuildSystemFontList(json);
      if (category == 0) {
        category = 12;
        chosen = btn;
      }
    } else if (type == 11) {
      favouriteName = json;
      if (!favouriteDoc) favouriteDoc = new CRellJson();
      // A favourites file with an invalid name, a failed load or no root is replaced by an empty
      // document in memory, and listFile is cleared.
      if (!MediaFontFileValid(favouriteName) || favouriteDoc->Load(FontFolderPath(favouriteName).c_str()) != 0 ||
          !favouriteDoc->GetRoot()) {
        favouriteDoc->Parse("{}", 2);
        listFile.clear();
      } else if (favouriteDoc->GetRoot()->m_lstNode.GetCount() > 0) {
        category = 11;
        chosen = btn;
      }
    }
  }
  // listFile ends as the favourites file when favourites were chosen, else as whatever type 12
  // set.
  if (category == 11) listFile = favouriteName;
  if (bar) {
    POSITION b = bar->Children().GetHeadPosition();
    while (b) {
      CViewBase* c = bar->Children().GetNext(b);
      // Only the chosen button is selected; with none chosen, every button is deselected.
      c->SetSelect(c == chosen);
    }
  }
  reload = true;
  dirty = true;
  // Returns 0 even when no category was chosen.
  return 0;
}

std::vector<std::string> CViewMediaFont::InstalledFamilies() {
  std::set<std::string> names;
  FcPattern* all = FcPatternCreate();
  // An empty pattern with only FC_FAMILY requested lists every installed font; the set then
  // removes duplicates and sorts by bytes.
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = (all && os) ? FcFontList(nullptr, all, os) : nullptr;
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* family = nullptr;
    // Only the first family name of each font is taken.
    if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family) {
      std::string n((const char*)family);
      // Names over 255 bytes are cut to at most 255 on a character boundary.
      if (n.size() > 255) n = CutUtf8(n, 255);
      if (!n.empty()) names.insert(n);
    }
  }
  if (set) FcFontSetDestroy(set);
  if (os) FcObjectSetDestroy(os);
  if (all) FcPatternDestroy(all);
  return std::vector<std::string>(names.begin(), names.end());
}

bool CViewMediaFont::SystemFamilyShown(const std::string& family) {
  // Vertical-writing faces begin with '@'; the virtual "System" families
  // are not fonts a subtitle can name.
  if (family.empty() || family[0] == '@') return false;
  // These are case-sensitive substring tests anywhere in the name, so "MySystemSans" is left out
  // too while "SYSTEM" is kept.
  return family.find("system") == std::string::npos && family.find("System") == std::string::npos;
}

void CViewMediaFont::AddSystemFont(CJsonNode* root, const std::string& family) {
  if (!root || !SystemFamilyShown(family)) return;
  char key[48];
  // systemCounter only grows, so keys stay unique for the life of the list object.
  snprintf(key, sizeof(key), "sysFontName_%d", systemCounter++);
  CJsonNode* n = new CJsonNode(key);
  // System entries carry the fixed font file "system"; fontValue holds the family that is later
  // written through the sink.
  n->AddString("fontFile", "system");
  n->AddString("fontName", family.c_str());
  n->AddString("fontValue", family.c_str());
  root->AddNode(n);
}

int32_t CViewMediaFont::BuildSystemFontList(const std::string& name) {
  // Names that could leave the font folder are refused.
  if (!MediaFontFileValid(name)) return kErrArg;
  const std::string path = FontFolderPath(name);
  if (SizeOf(path) > 0) {
    CRellJson doc;
    // Installed fonts are enumerated once; the list is used as it stands.
    if (doc.Load(path.c_str()) == 0 && doc.GetRoot() && doc.GetRoot()->GetInt("version", false, 0) > 0) return 0;
  }
  CRellJson doc;
  doc.Parse("{}", 2);
  if (!doc.GetRoot()) return kErrFailed;
  // Version 1 marks the new list as complete for the check above.
  doc.GetRoot()->AddInt("version", 1);
  for (const std::string& family : InstalledFamilies()) AddSystemFont(doc.GetRoot(), family);
  // Without any families, the saved list holds only the version.
  return doc.Save(path.c_str()) == 0 ? 0 : kErrFailed;
}

int32_t CViewMediaFont::ChooseCategory(int32_t fontType) {
  if (!catalogue) return kErrState;
  // category is set before the lookup, so an unknown type still changes it even though the call
  // fails.
  category = fontType;
  CJsonNode* entry = CatalogueEntry(fontType);
  if (!entry) return kErrFailed;
  if (bar) {
    POSITION b = bar->Children().GetHeadPosition();
    while (b) {
      CViewBase* c = bar->Children().GetNext(b);
      // Buttons are matched by view id, which BuildCategories set to the fontType.
      c->SetSelect(c->GetViewID() == fontType);
    }
  }
  const std::string json = entry->GetString("jsonFile", false, "");
  if (fontType == 13) {
    const std::string cache = OnlineCachePath();
    // A non-empty cache is used as it stands, and the server is not asked again.
    if (SizeOf(cache) > 0) return LoadList(cache.c_str(), false);
    // Nothing cached: the list shows what the server sends, once it is
    // there; without a server it stays empty.
    ClearItems();
    Relayout();
    dirty = true;
    const std::string address = OnlineListAddress();
    // No request goes out without a server, a usable cache name or a queue; the empty list still
    // returns 0.
    if (address.empty() || cache.empty() || !inst || !inst->urlReader) return 0;
    // The reply arrives in this list's OnHttpIO with kind kKindList.
    inst->urlReader->AddTask(address.c_str(), 0, kKindList, 0, this);
    return 0;
  }
  return LoadList(json.c_str(), false);
}

void CViewMediaFont::OnHttpIO(int32_t percent, const uint8_t* data, int64_t length, int32_t kind, const char*) {
  // Only completed reports with bit 0x2 set and kKindMedia clear are taken as the list reply; tile
  // package reports are left out.
  if (percent < 100 || !(kind & 2) || kind & CViewMediaItem::kKindMedia) return;
  const std::string cache = OnlineCachePath();
  // The length must fit int32 for the parser.
  if (cache.empty() || !data || length <= 0 || length > INT32_MAX) return;
  // Only a list that reads as one is kept: the cache is used from then on
  // without asking again, so a broken answer must not become it.
  CRellJson doc;
  const char* text = (const char*)data;
  int32_t size = (int32_t)length;
  // A UTF-8 byte-order mark is skipped for parsing only; the cache file gets the raw bytes, mark
  // included.
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) text += 3, size -= 3;
  if (doc.Parse(text, size) != 0 || !doc.GetRoot()) {
    QLOG_WARN("online font list does not parse, not kept");
    return;
  }
  // Nothing is posted when the write fails, so the shown list stays as it was.
  if (!MediaWriteWhole(cache, data, length)) return;
  {
    std::lock_guard<std::mutex> g(pendingLock);
    // The flag is set before the event is posted, so ApplyPending finds it when the event arrives.
    pendingList = true;
  }
  PostDelayed();
}

void CViewMediaFont::PostDelayed() {
  if (inst) inst->PostEvent(kEventDelayed, kEventFonts, 0, this, 0);
}

int32_t CViewMediaFont::ApplyPending() {
  bool list = false;
  {
    std::lock_guard<std::mutex> g(pendingLock);
    // The flag is taken and cleared in one step under the lock, so one arrival causes one reload.
    std::swap(list, pendingList);
  }
  int32_t changes = 0;
  // The reload happens only while the online category is shown; otherwise the flag is dropped and
  // the cache is read when that category is next chosen.
  if (list && category == 13) {
    LoadList(OnlineCachePath().c_str(), false);
    ++changes;
  }
  std::vector<CViewMediaItemFont*> finished;
  POSITION pos = tiles.GetHeadPosition();
  while (pos) {
    CViewMediaItemFont* t = dynamic_cast<CViewMediaItemFont*>(tiles.GetNext(pos));
    if (!t) continue;
    const int32_t before = t->downloadPercent;
    // Each tile's mailbox is emptied here; a change of its percentage counts as a change.
    if (t->TakeDownload()) finished.push_back(t);
    if (t->downloadPercent != before) ++changes;
  }
  // A finished download applies its font at once.
  for (CViewMediaItemFont* t : finished) t->ApplyFontFile();
  // Each finished download counts as a further change, on top of any percentage change.
  changes += (int32_t)finished.size();
  if (changes) dirty = true;
  // OnDelayedEvent redraws only when this count is above zero.
  return changes;
}

int32_t CViewMediaFont::OnDelayedEvent(int32_t value, int64_t argument, void* pointer) {
  // Other delayed events go to the base list.
  if (value != kEventFonts) return CViewMediaList::OnDelayedEvent(value, argument, pointer);
  if (ApplyPending() > 0) {
    SetDirty(true);
    RequestRedraw(this);
  }
  return 0;
}

int32_t CViewMediaFont::LoadList(const char* name, bool) {
  // Old tiles are cleared first, so any failure leaves an empty list.
  reload = false;
  ClearItems();
  std::string path;
  if (name && *name) {
    path = name;
    // A name holding '/' is used as a path unchanged; a bare name must pass the file name check
    // and is looked up in the font folder.
    if (!strchr(name, '/')) {
      if (!MediaFontFileValid(path)) return kErrFailed;
      path = FontFolderPath(path);
    }
    // listFile keeps the name as given, so a later LoadList(nullptr) resolves it by the same rule.
    listFile = name;
  } else {
    if (listFile.empty()) return kErrFailed;
    // Without a name, the stored listFile is resolved by the same rule.
    path = strchr(listFile.c_str(), '/') ? listFile : FontFolderPath(listFile);
  }
  CRellJson doc;
  if (!ReadListFile(path.c_str(), &doc) || !doc.GetRoot()) {
    // The now empty grid is laid out and redrawn.
    Relayout();
    dirty = true;
    return kErrFailed;
  }
  POSITION pos = doc.GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* entry = doc.GetRoot()->m_lstNode.GetNext(pos);
    CViewMediaItemFont* t = new CViewMediaItemFont(this, inst);
    // Entries that LoadFont refuses, such as online ones with an unusable font file, are skipped.
    if (t->LoadFont(entry, category) != 0) {
      delete t;
      continue;
    }
    // Every tile in the favourites category is a favourite; elsewhere a matching favourites entry
    // marks it.
    t->favourite = category == 11 || FindFavourite(t) != nullptr;
    tiles.AddTail(t);
  }
  SortItems(0, 1);
  dirty = true;
  return 0;
}

int32_t CViewMediaFont::SortItems(int32_t, int32_t) {
  std::vector<CViewMediaItem*> all;
  while (CViewMediaItem* t = tiles.RemoveHead()) all.push_back(t);
  // Descending byte order: a name with greater bytes comes first.
  std::stable_sort(all.begin(), all.end(), [](CViewMediaItem* a, CViewMediaItem* b) { return a->name > b->name; });
  for (CViewMediaItem* t : all) tiles.AddTail(t);
  Relayout();
  return 0;
}

CJsonNode* CViewMediaFont::FindFavourite(CViewMediaItemFont* tile) {
  if (!tile || !favouriteDoc || !favouriteDoc->GetRoot()) return nullptr;
  POSITION pos = favouriteDoc->GetRoot()->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = favouriteDoc->GetRoot()->m_lstNode.GetNext(pos);
    const char* file = n->GetValue("fontFile");
    const char* nm = n->GetValue("fontName");
    if (!file || !nm) continue;
    // Outside the favourites category an entry must also carry the tile's fontType; favourites
    // tiles match on file and name alone.
    if (tile->category != 11 && n->GetInt("fontType", false, -1) != tile->category) continue;
    // Both fontFile and fontName must match exactly; system families all share the file "system"
    // and differ by name.
    if (tile->fontFile == file && tile->name == nm) return n;
  }
  return nullptr;
}

int32_t CViewMediaFont::SaveFavouriteDoc() {
  if (!favouriteDoc || !favouriteDoc->GetRoot() || !MediaFontFileValid(favouriteName)) return kErrState;
  return favouriteDoc->Save(FontFolderPath(favouriteName).c_str()) == 0 ? 0 : kErrFailed;
}

int32_t CViewMediaFont::AddFavourite(CViewMediaItem* tile) {
  CViewMediaItemFont* t = dynamic_cast<CViewMediaItemFont*>(tile);
  if (!t) return kErrArg;
  if (!favouriteDoc || !favouriteDoc->GetRoot()) return kErrArg;
  // A font already among the favourites is not added twice, and 0 is returned.
  if (FindFavourite(t)) return 0;
  CJsonNode* root = favouriteDoc->GetRoot();
  // The key number starts at the current time plus the tick count and counts up until no node has
  // that key; e.g. a taken "fontName_5" leads to "fontName_6".
  uint32_t number = (uint32_t)time(nullptr) + (uint32_t)TimeGetTick();
  char key[48];
  do {
    snprintf(key, sizeof(key), "fontName_%d", (int32_t)number++);
  } while (root->FindNode(key));
  CJsonNode* n = new CJsonNode(key);
  // The entry keeps the tile's category, so FindFavourite can match it outside the favourites.
  n->AddInt("fontType", t->category);
  n->AddString("fontName", t->name.c_str());
  n->AddString("fontValue", t->fontValue.c_str());
  n->AddString("fontFile", t->fontFile.c_str());
  root->AddNode(n);
  // The document is saved on every change, not only on destruction.
  SaveFavouriteDoc();
  t->favourite = true;
  dirty = true;
  PostRedraw();
  return 0;
}

int32_t CViewMediaFont::RemoveFavourite(CViewMediaItem* tile) {
  CViewMediaItemFont* t = dynamic_cast<CViewMediaItemFont*>(tile);
  CJsonNode* entry = t ? FindFavourite(t) : nullptr;
  if (!entry) return kErrFailed;
  // The key is copied out of the entry before the node is removed by name.
  const std::string key = entry->m_pName ? entry->m_pName : "";
  favouriteDoc->GetRoot()->RemoveNode(key.c_str());
  SaveFavouriteDoc();
  // This is the last use of t: in the favourites category the reload that follows deletes it.
  t->favourite = false;
  // In the favourites the tile goes at once (the tile itself is deleted).
  if (category == 11) LoadList(nullptr, false);
  dirty = true;
  PostRedraw();
  return 0;
}

int32_t CViewMediaFont::RenderPreview(AVFrame* bitmap, const std::string& font, bool file,
                                      const std::string& fallback) {
  if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return kErrArg;
  // The FreeType library is made on the first preview and kept until the list is destroyed.
  if (!ftLibrary) {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return kErrFailed;
    ftLibrary = lib;
  }
  int index = 0;
  // A family name is resolved to a file and a face index through fontconfig; a file is opened at
  // face 0.
  const std::string path = file ? font : FamilyFile(font, &index);
  // An unresolved family or a missing file fails without drawing, and the bitmap keeps its
  // content.
  if (path.empty() || SizeOf(path) <= 0) return kErrFailed;
  FT_Face face = nullptr;
  if (FT_New_Face((FT_Library)ftLibrary, path.c_str(), index, &face) != 0) return kErrFailed;
  // The sink's SampleName is preferred; without a sink or a name, the fallback is shown.
  std::string text = sink ? sink->SampleName() : std::string();
  if (text.empty()) text = fallback;
  // Texts of 13 bytes or more are cut to at most 11 bytes on a character boundary; a 12-byte text
  // stays whole.
  if (text.size() > 12) text = CutUtf8(text, 11);
  // The pixel size is three fifths of the height: 24 for the 40-pixel preview.
  const int32_t px = bitmap->height * 3 / 5;
  FT_Set_Pixel_Sizes(face, 0, (FT_UInt)px);
  // Measure, then draw centred in white on the black bitmap.
  std::vector<char32_t> cps;
  for (size_t i = 0; i < text.size();) cps.push_back(NextCodePoint(text, &i));
  int32_t width = 0;
  for (char32_t cp : cps)
    if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) == 0) width += (int32_t)(face->glyph->advance.x >> 6);
  // Text wider than the bitmap starts at 0 and is clipped on the right.
  int32_t penX = std::max(0, (bitmap->width - width) / 2);
  const int32_t ascent = (int32_t)(face->size->metrics.ascender >> 6);
  const int32_t descent = (int32_t)(-(face->size->metrics.descender >> 6));
  // Centres the line box vertically; e.g. ascent 22 and descent 6 in a 40-pixel bitmap give (40 -
  // 28) / 2 + 22 = 28.
  const int32_t baseline = (bitmap->height - (ascent + descent)) / 2 + ascent;
  for (char32_t cp : cps) {
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& b = g->bitmap;
    // Only 8-bit grey glyph bitmaps are drawn; other modes only advance the pen.
    if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (uint32_t row = 0; row < b.rows; ++row) {
        // bitmap_top is the distance from the baseline up to the glyph's top row.
        const int32_t y = baseline - g->bitmap_top + (int32_t)row;
        if (y < 0 || y >= bitmap->height) continue;
        uint8_t* line = bitmap->data[0] + (size_t)y * bitmap->linesize[0];
        for (uint32_t col = 0; col < b.width; ++col) {
          const int32_t x = penX + g->bitmap_left + (int32_t)col;
          if (x < 0 || x >= bitmap->width) continue;
          const uint8_t a = b.buffer[row * b.pitch + col];
          uint8_t* p = line + (size_t)x * 4;
          // Each colour channel is raised to at least the glyph coverage, so overlapping glyphs
          // merge towards white on black, and the pixel becomes opaque.
          for (int k = 0; k < 3; ++k) p[k] = (uint8_t)std::max<int>(p[k], a);
          p[3] = 0xff;
        }
      }
    }
    penX += (int32_t)(g->advance.x >> 6);
    // Drawing stops once the pen passes the right edge.
    if (penX >= bitmap->width) break;
  }
  // The face is freed on each call; the library stays.
  FT_Done_Face(face);
  return 0;
}

int32_t CViewMediaFont::DrawTo(AVFrame* target, const qorRect* clip) {
  // Pending worker results are also applied before every draw, not only on the delayed event.
  ApplyPending();
  return CViewMediaList::DrawTo(target, clip);
}

// One mark per tile: the download mark while the font is missing, else
// whether it is a favourite.
void CViewMediaFont::DrawTileMarks(CViewMediaItem* t) {
  // Without a download icon, a tile that needs a download shows its favourite mark instead; when
  // the needed icon is missing, nothing is drawn.
  if (t->needsDownload && markDownload)
    FrameOverlay(cache, markDownload, &t->markBox);
  else if (AVFrame* fav = t->favourite ? markFavourFilled : markFavour)
    FrameOverlay(cache, fav, &t->favourBox);
}

int32_t CViewMediaFont::OnMouseEvent(int32_t code, int32_t x, int32_t y, int32_t flags, int32_t extra) {
  // The category bar first.
  if (bar && bar->IsShow() && bar->HitTest(x, y) && (code == 1001 || code == 1002)) {
    const int32_t r = code == 1001 ? bar->OnLButtonDown(x, y, flags, extra) : bar->OnLButtonUp(x, y, flags, extra);
    if (r == 0) {
      dirty = true;
      PostRedraw();
      return 0;
    }
  }
  // Any other event must hit the list while it is shown and enabled.
  if (!viewShow || !viewEnable || !HitTest(x, y)) return kErrFailed;
  // Coordinates relative to the list's top-left corner.
  const int32_t px = x - GetScreenLeft(), py = y - GetScreenTop();
  // onTrack tests only the track's left edge in x, so anything to the right of it counts; an empty
  // track never matches.
  const bool onTrack =
      trackRect.right > trackRect.left && px >= trackRect.left && py >= trackRect.top && py < trackRect.bottom;
  switch (code) {
    case 1003:
      // No dragging of fonts: a move only drags the scroll thumb.
      return (flags & 1) && thumbDrag ? CViewMediaList::OnMouseEvent(code, x, y, flags, extra) : 0;
    case 1001: {
      // A press on the track, or one that misses every tile, goes to the base list.
      CViewMediaItem* hit = onTrack ? nullptr : ItemAt(x, y);
      if (!hit) return CViewMediaList::OnMouseEvent(code, x, y, flags, extra);
      if (current) current->SetChecked(false);
      current = hit;
      current->SetChecked(true);
      // The owner hears of the pick before the font is written.
      if (owner) owner->OnMediaItemPicked(current);
      if (CViewMediaItemFont* t = dynamic_cast<CViewMediaItemFont*>(current)) {
        // Online tiles write their font file, which fails while the font is not downloaded; other
        // tiles write the family held in fontValue.
        if (category == 13)
          t->ApplyFontFile();
        else if (sink)
          sink->ApplyFontName(t->fontValue.c_str());
      }
      dirty = true;
      PostRedraw();
      return 0;
    }
    case 1002: {
      if (!current || thumbDrag || onTrack) return CViewMediaList::OnMouseEvent(code, x, y, flags, extra);
      // y is shifted by the scroll offset and the header height before the tile tests its mark
      // against its own rect.
      current->OnLButtonUp(px, py + scroll - headerHeight, flags, 0);
      dirty = true;
      PostRedraw();
      return 0;
    }
    default:
      return 0;
  }
}

int32_t CViewMediaFont::OnChildEvent(CViewBase* sender, int32_t code) {
  if (sender && bar && sender->GetParent() == bar) {
    // The bar reports a press and a release; the press chooses.
    if (code == 1001) ChooseCategory(sender->GetViewID());
    // Any other code from the bar is consumed with 0.
    return 0;
  }
  return CViewMediaList::OnChildEvent(sender, code);
}

int32_t CViewMediaFont::OnSelectItem(void* item) {
  // The previews show the current item's name: they are made again.
  POSITION pos = tiles.GetHeadPosition();
  while (pos)
    if (CViewMediaItemFont* t = dynamic_cast<CViewMediaItemFont*>(tiles.GetNext(pos))) t->DropPreview();
  dirty = true;
  PostRedraw();
  return CViewMediaList::OnSelectItem(item);
}
