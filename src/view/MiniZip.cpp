#include "view/MiniZip.h"

#include <unzip.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/Result.h"

using namespace qor;

namespace {

const int32_t kChunk = 65536;
const size_t kTargetMax = 511;
const size_t kNameMax = 1023;

}  // namespace

bool ZipEntryNameSafe(const char* name) {
  if (!name || !*name) return false;
  if (name[0] == '/') return false;
  if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') return false;
  const char* p = name;
  while (*p) {
    const char* slash = strchr(p, '/');
    size_t len = slash ? (size_t)(slash - p) : strlen(p);
    if (len == 0) return false;
    if (len == 1 && p[0] == '.') return false;
    if (len == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!slash) break;
    p = slash + 1;  // a trailing '/' ends the walk here (folder entry)
  }
  return true;
}

int32_t CMiniZip::Unzip(const char* zipPath, const char* target) {
  if (!zipPath || !*zipPath) return kErrArg;
  std::string folder;
  if (target && *target) {
    folder = target;
  } else {
    const char* slash = strrchr(zipPath, '/');
    if (!slash) return kErrArg;
    const char* dot = strrchr(slash, '.');
    if (!dot) return kErrArg;
    folder.assign(zipPath, (size_t)(dot - zipPath));
    folder += '/';
  }
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (folder.back() != '/') folder += '/';
  if (folder.size() > kTargetMax) return kErrArg;
  DirCreatePath(folder.c_str());

  unzFile zip = unzOpen(zipPath);
  if (!zip) {
    QLOG_INFO("The unzio file: %s failed!", zipPath);
    return kErrFailed;
  }
  unz_global_info global;
  if (unzGetGlobalInfo(zip, &global) != UNZ_OK) {
    unzClose(zip);
    QLOG_INFO("The unzGetGlobalInfo file: %s failed!", zipPath);
    return kErrFailed;
  }
  if (unzGoToFirstFile(zip) != UNZ_OK) {
    unzClose(zip);
    QLOG_INFO("The unzGoToFirstFile file: %s failed!", zipPath);
    return kErrFailed;
  }

  bool anyFailed = false;
  int64_t total = 0;
  std::vector<uint8_t> chunk(kChunk);
  char name[kNameMax + 1];
  int step = UNZ_OK;
  while (step == UNZ_OK) {
    unz_file_info info;
    memset(name, 0, sizeof(name));
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
      anyFailed = true;
      break;
    }
    if (info.size_filename > kNameMax) {
      QLOG_INFO("The entry name is too long in %s, skipped", zipPath);
      anyFailed = true;
      step = unzGoToNextFile(zip);
      continue;
    }
    for (char* c = name; *c; ++c)
      if (*c == '\\') *c = '/';
    if (!name[0]) {
      step = unzGoToNextFile(zip);
      continue;
    }
    if (!ZipEntryNameSafe(name)) {
      QLOG_INFO("The entry %s leaves its folder, skipped", name);
      anyFailed = true;
      step = unzGoToNextFile(zip);
      continue;
    }
    std::string full = folder + name;
    size_t nameLen = strlen(name);
    if (name[nameLen - 1] == '/') {
      DirCreatePath(full.c_str());
      step = unzGoToNextFile(zip);
      continue;
    }
    // Every parent of the entry, below the target.
    size_t cut = full.rfind('/');
    DirCreatePath(full.substr(0, cut + 1).c_str());

    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      QLOG_INFO("The unzOpenCurrentFile file: %s failed!", name);
      anyFailed = true;
      step = unzGoToNextFile(zip);
      continue;
    }
    CFileSaveIO out;
    bool ok = out.Open(full.c_str()) == 0;
    if (!ok) QLOG_INFO("The file path: %s failed!", full.c_str());
    bool capped = false;
    while (ok) {
      int n = unzReadCurrentFile(zip, chunk.data(), kChunk);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      total += n;
      if (total > m_llCap) {
        capped = true;
        ok = false;
        break;
      }
      if (out.Write(chunk.data(), n) != n) ok = false;
    }
    // A damaged entry fails its CRC check at closing.
    if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
    if (ok && out.Commit() != 0) {
      QLOG_INFO("The file path: %s failed!", full.c_str());
      ok = false;
    }
    if (!ok) {
      out.Close();
      anyFailed = true;
    }
    if (capped) {
      QLOG_INFO("The archive %s passes its size limit of %lld bytes, stopped", zipPath, (long long)m_llCap);
      break;
    }
    step = unzGoToNextFile(zip);
  }
  unzClose(zip);
  return anyFailed ? kErrFailed : 0;
}
