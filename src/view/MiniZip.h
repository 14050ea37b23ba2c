// Unpacks a zip file into a folder (minizip). Every entry stays inside the
// target folder: '\' counts as '/', absolute names and names with empty, "."
// or ".." components are logged and skipped, every parent folder is created
// below the target without following a link that stands there, and an entry
// is streamed in 64 KiB pieces to a temporary file that is renamed over its
// name only when it is whole (and removed otherwise). Link entries are
// written as plain files. The files are synced once, after the last entry.
// Before anything is written the directory is checked: more entries than
// the entry cap, or declared sizes summing to more than kMaxRatio times the
// archive's size, refuse the archive. The unpacked bytes of one archive are
// capped (an entry that would pass the cap ends the walk), and an entry
// whose data does not match its declared size or check sum ends the walk.
#pragma once
#include <atomic>
#include <cstdint>

class CMiniZip {
 public:
  static constexpr int64_t kDefaultCap = 2LL << 30;  // 2 GiB per archive
  // Entries of one archive unless the settings say otherwise: the packages
  // we unpack hold at most a few thousand files, and every entry costs a
  // file and its folder work.
  static constexpr int32_t kDefaultEntryCap = 20000;
  // Deflate packs at most about 1032:1; real packages (pictures, fonts,
  // JSON) stay far below 100:1. An archive declaring more than this many
  // times its own size is a bomb.
  static constexpr int32_t kMaxRatio = 200;
  // Archives declaring up to this many bytes are never refused for their
  // ratio: a small archive of a few very regular files is fine.
  static constexpr int64_t kRatioFloor = 16LL << 20;
  // Declared sizes are summed with this ceiling, so the sum cannot wrap.
  static constexpr uint64_t kDeclaredMax = 1ULL << 62;

  explicit CMiniZip(int64_t byteCap = kDefaultCap) : m_llCap(byteCap) {}
  virtual ~CMiniZip() {}

  static const char* LogName() { return "CMiniZip"; }

  // Unpacks `zipPath` into `target` (ending with '/'), or, without target,
  // into the folder named by the zip path without its extension. 0 when
  // every entry was unpacked; 0x80100004 for a bad argument; 0x80100001
  // when the archive cannot be opened, its directory not read, it holds no
  // entry, an entry failed or the cap was reached.
  virtual int32_t Unzip(const char* zipPath, const char* target);

  // The process-wide entry cap (a setting; 0 or less restores the default).
  static void SetEntryCap(int32_t cap);
  static int32_t GetEntryCap();

 private:
  int64_t m_llCap;
  static std::atomic<int32_t> s_nEntryCap;
};

// True when a zip entry name (with '\' already turned into '/') may be
// unpacked below a folder: not empty, not absolute, no drive letter, and no
// empty, "." or ".." component (a trailing '/' marks a folder entry).
bool ZipEntryNameSafe(const char* name);
