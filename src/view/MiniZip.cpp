/*
 * Unpacks a zip archive into a folder by walking its central directory twice. The first walk only
 * counts entries and sums their declared sizes, so an archive with too many entries or an
 * implausible size ratio is refused before anything is written. The second walk checks each name,
 * creates its parent folders and streams its data through one CFolderWriter opened on the target.
 * Most per-entry problems mark the run failed but let later entries go on, while a size or
 * check-sum mismatch or reaching the byte cap ends the walk. The entry cap is a process-wide
 * atomic shared by every instance.
 */
#include "view/MiniZip.h"

#include <unzip.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/Result.h"

using namespace qor;

namespace {

// Bytes read from an entry per unzReadCurrentFile call; also the size of the reusable chunk
// buffer.
const int32_t kChunk = 65536;
// Longest target folder path accepted, counted after the trailing '/' is added.
const size_t kTargetMax = 511;
const size_t kNameMax = 1023;

}  // namespace

// Walks the name one '/'-separated component at a time: "a/b.txt" and "dir/" pass, while "a//b",
// "./a", "a/../b" and "C:x" fail.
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

std::atomic<int32_t> CMiniZip::s_nEntryCap{CMiniZip::kDefaultEntryCap};

// A cap of 0 or below, for example -5, stores the default of 20000 instead.
void CMiniZip::SetEntryCap(int32_t cap) { s_nEntryCap.store(cap > 0 ? cap : kDefaultEntryCap); }
int32_t CMiniZip::GetEntryCap() { return s_nEntryCap.load(); }

int32_t CMiniZip::Unzip(const char* zipPath, const char* target) {
  if (!zipPath || !*zipPath) return kErrArg;
  std::string folder;
  if (target && *target) {
    folder = target;
  } else {
    const char* slash = strrchr(zipPath, '/');
    if (!slash) return kErrArg;
    // The dot is searched only after the last '/', so "/data/pack.zip" gives "/data/pack/" while
    // "/a.b/c" has no extension and is rejected.
    const char* dot = strrchr(slash, '.');
    if (!dot) return kErrArg;
    folder.assign(zipPath, (size_t)(dot - zipPath));
    folder += '/';
  }
  // The target is normalised like entry names, so a target of "C:\\out" becomes "C:/out/" before
  // the length check.
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (folder.back() != '/') folder += '/';
  if (folder.size() > kTargetMax) return kErrArg;
  DirCreatePath(folder.c_str());
  // Everything below the target is made through this writer: it follows
  // no link that stands below the target.
  CFolderWriter writer;
  if (writer.Open(folder.c_str()) != 0) {
    QLOG_INFO("The target folder %s cannot be opened", folder.c_str());
    return kErrFailed;
  }
  // zipSize stays 0 when the archive cannot be opened here; the ratio bound is then 0, so any
  // archive declaring more than kRatioFloor is refused.
  int64_t zipSize = 0;
  {
    CFileIO in;
    if (in.Open(zipPath, 0, 0, kIOFlagRead) == 0) zipSize = in.GetSize();
  }

  unzFile zip = unzOpen64(zipPath);
  if (!zip) {
    QLOG_INFO("The unzio file: %s failed!", zipPath);
    return kErrFailed;
  }
  unz_global_info64 global;
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    unzClose(zip);
    QLOG_INFO("The unzGetGlobalInfo file: %s failed!", zipPath);
    return kErrFailed;
  }
  if (unzGoToFirstFile(zip) != UNZ_OK) {
    unzClose(zip);
    QLOG_INFO("The unzGoToFirstFile file: %s failed!", zipPath);
    return kErrFailed;
  }

  // The directory first: the entry count and the declared sizes bound the
  // work before anything is written.
  const int32_t entryCap = GetEntryCap();
  int64_t entries = 0;
  uint64_t declared = 0;
  int step = UNZ_OK;
  while (step == UNZ_OK) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    if (++entries > entryCap) break;
    // Each term and the running sum are clamped to 2^62, so an addition never exceeds 2^63 and
    // cannot wrap a uint64_t.
    declared += info.uncompressed_size < kDeclaredMax ? info.uncompressed_size : kDeclaredMax;
    if (declared > kDeclaredMax) declared = kDeclaredMax;
    step = unzGoToNextFile(zip);
  }
  if (entries > entryCap) {
    unzClose(zip);
    QLOG_INFO("The archive %s holds more than %d entries, refused", zipPath, (int)entryCap);
    return kErrFailed;
  }
  // With a 1 MiB archive the bound is 200 MiB: declaring 300 MiB is refused, while declaring 10
  // MiB passes because it is under the 16 MiB floor.
  const uint64_t ratioBound = (uint64_t)(zipSize > 0 ? zipSize : 0) * kMaxRatio;
  if (declared > kRatioFloor && declared > ratioBound) {
    unzClose(zip);
    QLOG_INFO("The archive %s declares %llu bytes in %lld, more than %d times its size, refused", zipPath,
              (unsigned long long)declared, (long long)zipSize, (int)kMaxRatio);
    return kErrFailed;
  }
  // The count walk left the cursor at the end of the directory, so it is rewound before the
  // unpacking walk.
  if (unzGoToFirstFile(zip) != UNZ_OK) {
    unzClose(zip);
    QLOG_INFO("The unzGoToFirstFile file: %s failed!", zipPath);
    return kErrFailed;
  }

  bool anyFailed = false;
  bool anyWritten = false;
  int64_t total = 0;
  std::vector<uint8_t> chunk(kChunk);
  char name[kNameMax + 1];
  step = UNZ_OK;
  while (step == UNZ_OK) {
    unz_file_info64 info;
    // Zeroing keeps the copied name terminated for any name of up to kNameMax bytes; longer names
    // are caught by the size_filename check below.
    memset(name, 0, sizeof(name));
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
      anyFailed = true;
      break;
    }
    if (info.size_filename > kNameMax) {
      QLOG_INFO("The entry name is too long in %s, skipped", zipPath);
      anyFailed = true;
      step = unzGoToNextFile(zip);
      continue;
    }
    // Backslashes become '/' before the safety check, so a name such as "..\\x" is caught as a
    // ".." component.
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
    // nameLen is at least 1 here because empty names were skipped above.
    if (name[nameLen - 1] == '/') {
      if (writer.MakeFolders(name) != 0) {
        QLOG_INFO("The folder path: %s failed!", full.c_str());
        anyFailed = true;
      }
      step = unzGoToNextFile(zip);
      continue;
    }
    // Every parent of the entry, below the target.
    const char* cut = strrchr(name, '/');
    // For "a/b/c.txt" only "a/b" is created; a name without '/' needs no folder.
    if (cut && writer.MakeFolders(std::string(name, (size_t)(cut - name)).c_str()) != 0) {
      QLOG_INFO("The file path: %s failed!", full.c_str());
      anyFailed = true;
      step = unzGoToNextFile(zip);
      continue;
    }
    // An entry whose declared size would pass the cap ends the walk before
    // any of it is written.
    if (info.uncompressed_size > (uint64_t)(m_llCap - total)) {
      QLOG_INFO("The archive %s passes its size limit of %lld bytes, stopped", zipPath, (long long)m_llCap);
      anyFailed = true;
      break;
    }

    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      QLOG_INFO("The unzOpenCurrentFile file: %s failed!", name);
      anyFailed = true;
      step = unzGoToNextFile(zip);
      continue;
    }
    bool ok = writer.BeginFile(name) == 0;
    if (!ok) QLOG_INFO("The file path: %s failed!", full.c_str());
    bool damaged = false;
    uint64_t entryBytes = 0;
    while (ok) {
      int n = unzReadCurrentFile(zip, chunk.data(), kChunk);
      if (n < 0) {
        ok = false;
        damaged = true;
        break;
      }
      if (n == 0) break;
      entryBytes += (uint64_t)n;
      total += n;
      // More bytes than declared means the directory does not describe the data, so the entry is
      // marked damaged rather than merely failed.
      if (entryBytes > info.uncompressed_size || total > m_llCap) {
        ok = false;
        damaged = true;
        break;
      }
      if (writer.Write(chunk.data(), n) != n) ok = false;
    }
    // A damaged entry fails its CRC check at closing; an entry shorter than
    // declared fails here too.
    int closed = unzCloseCurrentFile(zip);
    if (closed != UNZ_OK || (ok && entryBytes != info.uncompressed_size)) {
      // Only a close or length problem on an otherwise good read counts as damage; a failed write
      // or BeginFile leaves damaged false, so the walk goes on with the next entry.
      if (ok) damaged = true;
      ok = false;
    }
    if (ok && writer.Commit() != 0) {
      QLOG_INFO("The file path: %s failed!", full.c_str());
      ok = false;
    }
    if (!ok) {
      writer.Discard();
      anyFailed = true;
    } else {
      anyWritten = true;
    }
    if (damaged) {
      // The archive is not what its directory says: nothing after this
      // entry is trusted.
      QLOG_INFO("The entry %s of %s does not match its declared size or check sum, stopped", name, zipPath);
      break;
    }
    step = unzGoToNextFile(zip);
  }
  unzClose(zip);
  // One sync for the whole archive, before success is reported.
  if (anyWritten && writer.Sync() != 0) {
    QLOG_INFO("Syncing the files of %s failed", zipPath);
    anyFailed = true;
  }
  // Any skipped or failed entry makes the whole call fail, even when other entries were written
  // and synced.
  return anyFailed ? kErrFailed : 0;
}
