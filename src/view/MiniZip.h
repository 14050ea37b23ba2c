// Unpacks a zip file into a folder (minizip). Every entry stays inside the
// target folder: '\' counts as '/', absolute names and names with empty, "."
// or ".." components are logged and skipped, every parent folder is created
// below the target, and an entry is streamed in 64 KiB pieces to a temporary
// file that is renamed over its name only when it is whole. Link entries
// are written as plain files. The unpacked bytes of one archive are capped;
// an entry that would pass the cap ends the walk.
#pragma once
#include <cstdint>

class CMiniZip {
 public:
  static const int64_t kDefaultCap = 2LL << 30;  // 2 GiB per archive

  explicit CMiniZip(int64_t byteCap = kDefaultCap) : m_llCap(byteCap) {}
  virtual ~CMiniZip() {}

  static const char* LogName() { return "CMiniZip"; }

  // Unpacks `zipPath` into `target` (ending with '/'), or, without target,
  // into the folder named by the zip path without its extension. 0 when
  // every entry was unpacked; 0x80100004 for a bad argument; 0x80100001
  // when the archive cannot be opened, its directory not read, it holds no
  // entry, an entry failed or the cap was reached.
  virtual int32_t Unzip(const char* zipPath, const char* target);

 private:
  int64_t m_llCap;
};

// True when a zip entry name (with '\' already turned into '/') may be
// unpacked below a folder: not empty, not absolute, no drive letter, and no
// empty, "." or ".." component (a trailing '/' marks a folder entry).
bool ZipEntryNameSafe(const char* name);
