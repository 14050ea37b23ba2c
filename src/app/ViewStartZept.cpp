// The partner editor's drafts: finding its drafts folder, turning its
// catalogue "draftinfo.json" into the list file "qorZeptDraft.json", and
// choosing the newest project file of a draft.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/ViewStart.h"
#include "app/ViewTopBar.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "medialib/MediaItem.h"
#include "view/ViewInst.h"

using namespace qor;

namespace {

// One hex digit (lower case only): its value, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A hex pair: a digit outside the set leaves its half 0.
uint32_t HexPair(char hi, char lo) {
  const int h = HexDigit(hi), l = HexDigit(lo);
  // Example: 'f' and 'Z' give 0xF0, since the unknown low digit counts as 0.
  return (uint32_t)((h < 0 ? 0 : h) << 4 | (l < 0 ? 0 : l));
}

// Writes one unit of at most 16 bits as UTF-8 in one to three bytes. DecodeIniValue never passes a
// unit above 0xFFFF, so no four-byte form is needed. Surrogate values 0xD800 to 0xDFFF become
// U+FFFD, since they cannot stand alone in UTF-8.
void AppendUtf8(std::string* out, uint32_t u) {
  if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
  if (u < 0x80) {
    out->push_back((char)u);
  } else if (u < 0x800) {
    // Two bytes cover 0x80 to 0x7FF; for example, 0xE9 gives 0xC3 0xA9.
    out->push_back((char)(0xC0 | (u >> 6)));
    out->push_back((char)(0x80 | (u & 0x3F)));
  } else {
    out->push_back((char)(0xE0 | (u >> 12)));
    out->push_back((char)(0x80 | ((u >> 6) & 0x3F)));
    out->push_back((char)(0x80 | (u & 0x3F)));
  }
}

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

}  // namespace

namespace zept {

// Decodes a settings value in which \xHH is one byte-sized unit and \xHHHH is one 16-bit unit. It
// converts the units to UTF-8 and appends a slash, so the result can be used as a folder prefix. A
// null text gives just "/".
std::string DecodeIniValue(const char* text) {
  std::vector<uint32_t> units;
  const size_t n = text ? strlen(text) : 0;
  // 128 units with the terminator.
  const size_t kMaxUnits = 127;
  for (size_t i = 0; i < n && units.size() < kMaxUnits;) {
    // Two hex digits count as one unit when they end the text or another \x follows straight
    // after; otherwise four digits form one unit. Example: "\x41\x42" gives 0x41 and 0x42, while
    // "\x00e9" gives the single unit 0xE9.
    if (text[i] == '\\' && i + 1 < n && text[i + 1] == 'x') {
      const size_t left = n - (i + 2);
      if (left >= 2 && (left == 2 || (text[i + 4] == '\\' && i + 5 < n && text[i + 5] == 'x'))) {
        units.push_back(HexPair(text[i + 2], text[i + 3]));
        i += 4;
      } else if (left >= 4) {
        units.push_back(HexPair(text[i + 2], text[i + 3]) << 8 | HexPair(text[i + 4], text[i + 5]));
        i += 6;
      } else {
        // An escape cut short by the end of the text ends the decoding.
        break;
      }
      continue;
    }
    // Any other byte passes through as one unit, including a backslash not followed by x. Bytes
    // above 0x7F are re-encoded by AppendUtf8 as two-byte UTF-8.
    units.push_back((uint8_t)text[i]);
    ++i;
  }
  std::string out;
  for (uint32_t u : units) AppendUtf8(&out, u);
  return out + "/";
}

// Reads the whole ini file and decodes the value after the first '=' on its second line. An
// unreadable or empty file gives the fallback folder.
std::string FindDraftFolder(const std::string& iniPath, const std::string& fallback) {
  std::ifstream f(iniPath, std::ios::binary);
  std::string all;
  if (f) {
    std::stringstream s;
    s << f.rdbuf();
    all = s.str();
  }
  if (all.empty()) return fallback;
  // The second line, without its line end, only when shorter than 256.
  size_t first = all.find('\n');
  if (first == std::string::npos) return iniPath;
  std::string line = all.substr(first + 1);
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.size() >= 256) return iniPath;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return iniPath;
  return DecodeIniValue(line.c_str() + eq + 1);
}

// Writes the list file from the catalogue in folder, whose root's first child holds the drafts.
// Each draft with a non-empty name and id becomes one entry named after the draft: its media file
// and item id are the id, and its thumbnail is cover.jpg in the id's folder. Returns kErrFailed
// when the catalogue cannot be loaded, has no children, or the list cannot be saved.
int32_t ConvertCatalogue(const std::string& folder, const std::string& listPath) {
  CRellJson catalogue;
  if (catalogue.Load((folder + "draftinfo.json").c_str()) != 0 || !catalogue.GetRoot()) return kErrFailed;
  CJsonNode* drafts = catalogue.GetRoot()->m_lstNode.GetCount() ? catalogue.GetRoot()->m_lstNode.GetHead() : nullptr;
  if (!drafts) return kErrFailed;
  CRellJson list;
  CJsonNode* root = list.GetRoot();
  if (!root) return kErrFailed;
  root->AddString("product", "qorEditor");
  root->AddString("version", "v1.1");
  root->AddString("mediaType", "zept_draft");
  POSITION pos = drafts->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* d = drafts->m_lstNode.GetNext(pos);
    const char* name = d->GetValue("name");
    const char* id = d->GetValue("id");
    if (!name || !*name || !id || !*id) continue;
    // The id names the draft's folder: one path component only.
    if (!StartDraftKeySafe(id)) continue;
    std::string thumb = folder + id + "/cover.jpg";
    // Backslashes from the folder or id become slashes, so the thumbnail path uses one separator
    // throughout.
    for (char& c : thumb)
      if (c == '\\') c = '/';
    CJsonNode* entry = new CJsonNode(name);
    entry->AddString("mediaFile", id);
    entry->AddString("thumbFile", thumb.c_str());
    entry->AddString("itemID", id);
    // The catalogue's duration is divided by 1000 with truncation, e.g. 12345678 becomes 12345; a
    // missing duration gives 0.
    entry->AddInt64("duration", d->GetInt64("duration", false, 0) / 1000);
    root->AddNode(entry);
  }
  return list.Save(listPath.c_str()) == 0 ? 0 : kErrFailed;
}

// Picks the .json file with the latest modification time, to the nanosecond, among the regular
// files directly in the draft's folder. It writes the full path only on success. An id that is
// more than one path component gives kErrArg; a missing folder or no match gives kErrFailed.
int32_t NewestProject(const std::string& folder, const std::string& id, std::string* path) {
  if (!StartDraftKeySafe(id.c_str())) return kErrArg;
  const std::string dir = folder + id + "/";
  DIR* d = opendir(dir.c_str());
  if (!d) return kErrFailed;
  std::string best;
  struct timespec bestTime = {0, 0};
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    // At least one character must come before ".json", so a file named just ".json" is skipped.
    if (n.size() < 6 || n.compare(n.size() - 5, 5, ".json") != 0) continue;
    struct stat st;
    if (stat((dir + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // On equal times the file read first stays, so the pick among ties follows readdir order.
    const bool newer = best.empty() || st.st_mtim.tv_sec > bestTime.tv_sec ||
                       (st.st_mtim.tv_sec == bestTime.tv_sec && st.st_mtim.tv_nsec > bestTime.tv_nsec);
    if (newer) {
      best = n;
      bestTime = st.st_mtim;
    }
  }
  closedir(d);
  if (best.empty()) return kErrFailed;
  if (path) *path = dir + best;
  return 0;
}

// Takes the folder from the settings key zeptDraftFolder, adding a trailing slash if needed.
// Failing that, it reads the partner editor's ini under XDG_DATA_HOME (or ~/.local/share), with
// XDG_DOCUMENTS_DIR (or ~/Documents) giving the fallback folder.
std::string LookupDraftFolder(const char* dataFolder) {
  std::string folder;
  if (dataFolder) {
    CRellJson doc;
    if (doc.Load((std::string(dataFolder) + CViewTopBar::kSettingsFile).c_str()) == 0 && doc.GetRoot())
      if (const char* v = doc.GetRoot()->GetValue("zeptDraftFolder", false)) folder = v;
  }
  if (!folder.empty() && folder.back() != '/') folder += "/";
  if (!folder.empty()) return folder;
  const std::string home = Env("HOME");
  std::string data = Env("XDG_DATA_HOME");
  if (data.empty()) data = home + "/.local/share";
  std::string docs = Env("XDG_DOCUMENTS_DIR");
  if (docs.empty()) docs = home + "/Documents";
  return FindDraftFolder(data + "/ZEPT/config/ZDraftManager.ini", docs + "/Zept Drafts/");
}

}  // namespace zept

// ---- The start page's partner drafts ----------------------------------------------------

int32_t CViewStartDraft::FindZeptDraftFolder() {
  // zeptLooked is set before the lookup, so the folder is resolved once per object even when the
  // import fails.
  if (zeptLooked) return 0;
  zeptLooked = true;
  // A folder set in the settings wins; else the partner editor's own
  // configuration below the user's data folder, else its default folder in
  // the documents folder.
  zeptFolder = zept::LookupDraftFolder(inst ? inst->dataFolder : nullptr);
  ImportZeptDrafts();
  return 0;
}

int32_t CViewStartDraft::ImportZeptDrafts() {
  if (!inst) return kErrState;
  // The list file lives in the application's data folder and is rewritten from the catalogue on
  // each import.
  zeptListPath = std::string(inst->dataFolder) + "qorZeptDraft.json";
  if (zept::ConvertCatalogue(zeptFolder, zeptListPath) != 0) return kErrFailed;
  // The tile list is marked for redraw only when it accepted the new source.
  if (partnerList && partnerList->SetListSource(zeptListPath.c_str(), CViewMediaZeptDraft::kMediaType) == 0)
    partnerList->SetDirty(true);
  return 0;
}

int32_t CViewStartDraft::OpenZeptDraft() {
  CViewMediaItem* tile = partnerList ? partnerList->GetCurrentItem() : nullptr;
  if (!tile) return kNotAvailable;
  std::string path;
  // The tile's media file holds the draft id written by ConvertCatalogue.
  const int32_t r = zept::NewestProject(zeptFolder, tile->mediaFile, &path);
  if (r != 0) return r;
  // A path that would not fit projectPath with its terminator is refused rather than cut;
  // draftName receives the same path through snprintf.
  if (path.size() >= sizeof(projectPath)) return kErrArg;
  snprintf(projectPath, sizeof(projectPath), "%s", path.c_str());
  snprintf(draftName, sizeof(draftName), "%s", path.c_str());
  Leave();
  if (inst) {
    inst->SetPendingImport(path.c_str());
    inst->PostEvent(kEvChoice, kValueDone, 0, projectPath, 0);
  }
  return 0;
}
