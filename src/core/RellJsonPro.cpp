#include "core/RellJsonPro.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/Md5Hash.h"
#include "core/MediaUrl.h"
#include "core/OsLayer.h"
#include "core/Result.h"

using qor::kErrArg;
using qor::kErrFailed;
using qor::kErrState;

namespace {

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out) {
  CFileIO file;
  if (file.Load(path.c_str()) != 0) return false;
  out->assign((const char*)file.GetBuffer(), (size_t)file.GetSize());
  return true;
}

// Reads and parses an index file (a leading byte-order mark skipped) into
// `doc`, whose root is then the index or, when there is none to read, empty.
// A file that was read but does not parse is not written over: it is kept
// aside as "<path>.bad" and the index starts afresh. Returns the parse
// result; -1 when the file is missing, unreadable or broken.
int32_t ReadIndexFile(CRellJson* doc, const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    doc->Parse("", 0);
    return -1;
  }
  size_t skip = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int32_t r = text.size() - skip > 0x7FFFFFFF ? -1 : doc->Parse(text.c_str() + skip, (int32_t)(text.size() - skip));
  if (r != 0) {
    doc->Parse("", 0);
    std::string aside = path + ".bad";
    if (rename(path.c_str(), aside.c_str()) == 0)
      QLOG_WARN("index %s does not parse; kept as %s, starting a new one", path.c_str(), aside.c_str());
    else
      QLOG_WARN("index %s does not parse and cannot be kept aside", path.c_str());
  }
  return r;
}

void LocalTimeText(char* buf, size_t size, const char* format) {
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  snprintf(buf, size, format, lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

// "lastFile" comes from a file on disk: it is used only when it names a file
// directly inside the draft's "hist/" folder.
bool IsHistoryName(const char* value) {
  if (!value || strncmp(value, "/hist/", 6) != 0) return false;
  const char* rest = value + 6;
  return *rest && !strchr(rest, '/') && !strchr(rest, '\\') && strcmp(rest, ".") != 0 && strcmp(rest, "..") != 0;
}

// True when both project texts hold the quoted key movieWidth and are the
// same from there to their ends.
bool SameProject(const std::string& a, const std::string& b) {
  static const char kKey[] = "\"movieWidth\"";
  size_t pa = a.find(kKey), pb = b.find(kKey);
  if (pa == std::string::npos || pb == std::string::npos) return false;
  return a.compare(pa, std::string::npos, b, pb, std::string::npos) == 0;
}

// Deletes the snapshot `fresh` (named `freshName` in `histDir`) when an
// older snapshot there holds the same bytes.
void DropDuplicateSnapshot(const std::string& histDir, const std::string& freshPath, const std::string& freshName,
                           const std::string& freshBytes) {
  DIR* dir = opendir(histDir.c_str());
  if (!dir) return;
  while (struct dirent* e = readdir(dir)) {
    size_t n = strlen(e->d_name);
    if (n < 4 || strcmp(e->d_name + n - 4, ".hst") != 0 || freshName == e->d_name) continue;
    std::string other = histDir + e->d_name;
    if (FileGetSize(other.c_str()) != (int64_t)freshBytes.size()) continue;
    std::string bytes;
    if (ReadWholeFile(other, &bytes) && bytes == freshBytes) {
      FileDelete(freshPath.c_str());
      break;
    }
  }
  closedir(dir);
}
}  // namespace

CRellJsonPro::CRellJsonPro() {}

CRellJsonPro::~CRellJsonPro() {}

int32_t CRellJsonPro::Parse(const char* text, int32_t length) {
  int32_t r = CRellJson::Parse(text, length);
  if (!m_pRoot) m_pRoot = new CJsonNode("JSONROOT");
  return r;
}

int32_t CRellJsonPro::UpdateDraftIndex(const char* folder, const char* name, CIndexViewState* view) {
  if (!folder || !name || !view) return kErrArg;

  // The index lives in the folder that holds the draft folder.
  std::string parent(folder);
  if (!parent.empty()) parent.pop_back();
  size_t cut = parent.rfind('/');
  std::string indexPath =
      (cut == std::string::npos ? std::string() : parent.substr(0, cut + 1)) + "qorMediaLocalDraft.json";
  ReadIndexFile(this, indexPath);
  CJsonNode* root = m_pRoot;

  if (!root->FindItem("lastItem", false)) {
    root->AddString("product", "qorEditor");
    root->AddString("version", "v1.1");
    root->AddString("user", "qortest");
    root->AddString("lastItem", name);
  } else {
    root->SetString("lastItem", name);
  }

  // History: a snapshot of the project whenever it changed since the last
  // one, unless an older snapshot holds exactly the same bytes.
  const char* draftFolder = view->GetDraftFolder();
  const char* draftName = view->GetDraftName();
  if (!draftName) draftName = "";
  bool haveFolder = draftFolder && *draftFolder;
  CJsonItem* lastFile = root->FindItem("lastFile", false);
  bool changed = true;
  if (haveFolder && lastFile && IsHistoryName(lastFile->m_pValue)) {
    std::string project, last;
    if (ReadWholeFile(std::string(draftFolder) + draftName + ".qor", &project) &&
        ReadWholeFile(std::string(draftFolder) + lastFile->m_pValue, &last) && SameProject(project, last)) {
      changed = false;
    }
  }
  if (haveFolder && changed) {
    char leaf[32];
    snprintf(leaf, sizeof(leaf), "%d.hst", (int32_t)time(nullptr));
    std::string snapshot = std::string(draftFolder) + "/hist/" + leaf;
    view->SaveProject(snapshot.c_str(), true);
    std::string bytes;
    if (ReadWholeFile(snapshot, &bytes)) {
      DropDuplicateSnapshot(std::string(draftFolder) + "/hist/", snapshot, leaf, bytes);
    }
    const char* relative = snapshot.c_str() + strlen(draftFolder);
    if (!lastFile) {
      root->AddString("lastFile", relative);
    } else {
      root->SetString("lastFile", relative);
    }
  }

  char when[64];
  LocalTimeText(when, sizeof(when), "%d-%02d-%02d_%02d:%02d:%02d");
  CJsonNode* row = root->FindNode(name, false);
  if (row) {
    row->SetInt("duration", view->GetMovieDuration());
    row->SetString("modifyTime", when);
  } else {
    row = new CJsonNode(name);
    row->AddString("name", when);
    row->AddInt("duration", 0);
    row->AddString("modifyTime", when);
    row->AddString("thumbFile", (std::string(folder) + name + ".jpg").c_str());
    root->AddNode(row);
  }
  return Save(indexPath.c_str()) == 0 ? qor::kOk : kErrFailed;
}

int32_t CRellJsonPro::AddExportedMovie(CIndexViewState* view, const char* moviePath) {
  if (!view || !moviePath || !*moviePath) return kErrArg;
  std::string path(moviePath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return kErrState;
  std::string fileName = path.substr(slash + 1);
  const char* dataFolder = view->GetDataFolder();
  if (!dataFolder || !*dataFolder) return kErrState;

  std::string indexPath = std::string(dataFolder) + "local/movie/qorMediaLocalMovie.json";
  if (ReadIndexFile(this, indexPath) != 0) {
    m_pRoot->AddString("product", "qorEditor");
    m_pRoot->AddString("version", "v1.1");
    m_pRoot->AddString("user", "qortest");
  }
  CJsonNode* root = m_pRoot;

  CJsonNode* row = nullptr;
  POSITION pos = root->m_lstNode.GetHeadPosition();
  while (pos) {
    CJsonNode* n = root->m_lstNode.GetNext(pos);
    const char* rowName = n->GetValue("name", false);
    if (rowName && fileName == rowName) {
      row = n;
      break;
    }
  }

  char when[64];
  LocalTimeText(when, sizeof(when), "%4d-%02d-%02d_%02d:%02d:%02d");
  if (row) {
    row->SetInt("duration", view->GetMovieDuration());
    row->SetString("modifyTime", when);
    row->SetInt("status", 0);
  } else {
    CMd5Hash md5;
    const char* id = md5.DigestTime();
    view->SetLastMovieId(id);
    const char* draftFolder = view->GetDraftFolder();
    const char* draftName = view->GetDraftName();
    row = new CJsonNode(id);
    row->AddString("name", fileName.c_str());
    row->AddString("draftId", draftName ? draftName : "");
    row->AddInt("duration", view->GetMovieDuration());
    row->AddString("mediaFile", path.c_str());
    row->AddDouble("videoRatio", 16.0 / 9.0);
    row->AddString("modifyTime", when);
    row->AddInt("status", 0);
    row->AddString("thumbFile",
                   (std::string(draftFolder ? draftFolder : "") + (draftName ? draftName : "") + ".jpg").c_str());
    root->AddNode(row);
  }
  return Save(indexPath.c_str()) == 0 ? qor::kOk : kErrFailed;
}
