/*
 * Implements the byte streams declared beside it: CBaseIO's default stubs, CFileIO over a C
 * runtime FILE, CFileSaveIO saving through a temporary file renamed over its target, CFolderWriter
 * writing many files below one root descriptor, and CIORead loading whole files by resource name.
 * The file streams keep their own position and size in m_llPos and m_llSize, and Read uses these
 * to decide between end of data and failure. A save is Open, any number of Write calls, then
 * Commit; closing or destroying it first removes the temporary file. A folder writer is Open,
 * MakeFolders as needed, then BeginFile, Write and Commit for each file, and one Sync at the end.
 */
#include "core/BaseIO.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/OsLayer.h"
#include "core/Result.h"

namespace {

// Reads `count` bytes through the stream in chunks that fit its 32-bit
// count; true when all of them arrived.
bool ReadAll(CBaseIO* io, uint8_t* dst, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    int64_t want = count - done;
    // A chunk is capped at 2^30 bytes so the count fits the int32 argument of Read; 1.5 GiB takes
    // two reads, of 2^30 and 2^29 bytes. A result of 0 or less (end, error) ends the loop with
    // false.
    if (want > (1 << 30)) want = 1 << 30;
    int32_t got = io->Read(dst + done, (int32_t)want);
    if (got <= 0) return false;
    done += got;
  }
  return true;
}
}  // namespace

// ---- CBaseIO ------------------------------------------------------------------

CBaseIO::CBaseIO() {}
CBaseIO::~CBaseIO() {}
int32_t CBaseIO::Load(const char*) { return qor::kErrFailed; }
int32_t CBaseIO::Open(const char*, int64_t, int64_t, int32_t) { return qor::kErrNotSupported; }
// Restores the member initial values, so IsEnd is false after a close.
int32_t CBaseIO::Close() {
  m_llSize = 0;
  m_llPos = -1;
  return 0;
}
int64_t CBaseIO::GetSize() { return m_llSize; }
int32_t CBaseIO::Read(void*, int32_t) { return qor::kErrNotSupported; }
int32_t CBaseIO::ReadAt(int64_t, void*, int32_t) { return qor::kErrNotSupported; }
int32_t CBaseIO::Write(const void*, int32_t, int64_t) { return qor::kErrNotSupported; }
int64_t CBaseIO::Seek(int64_t, int32_t) { return -1; }
int64_t CBaseIO::GetPos() { return m_llPos; }
int32_t CBaseIO::Reserved1(int32_t) { return 0x800000; }
bool CBaseIO::Reserved2() { return false; }
int32_t CBaseIO::Reserved3() { return 0x7FFFFFFF; }
// The position must be past 0, so a stream just opened at position 0 is not at its end even when
// its size is 0.
bool CBaseIO::IsEnd() { return m_llPos > 0 && m_llPos >= m_llSize; }
int32_t CBaseIO::Reserved4(int32_t, void*) { return qor::kErrNotSupported; }
int32_t CBaseIO::Reserved5(int32_t, void*) { return qor::kErrNotSupported; }
int32_t CBaseIO::Reserved6(int64_t) { return 0; }

// ---- CFileIO ------------------------------------------------------------------

CFileIO::CFileIO() {}

CFileIO::~CFileIO() {
  if (m_hFile) fclose(m_hFile);
  m_hFile = nullptr;
  // The load buffer is freed only here and by the next Load; Close leaves it, so GetBuffer stays
  // valid after a close.
  delete[] m_pBuffer;
}

int32_t CFileIO::Open(const char* path, int64_t start, int64_t, int32_t flags) {
  Close();
  if (!path) return qor::kErrFailed;
  if (strncmp(path, "file://", 7) == 0) path += 7;
  // Read wins when both flags are set; with neither flag the file opens for appending.
  const char* mode = (flags & kIOFlagRead) ? "rb" : (flags & kIOFlagWrite) ? "wb" : "a+b";
  m_hFile = fopen(path, mode);
  if (!m_hFile) return qor::kErrFailed;
  // A folder opens as a stream on this system but cannot be read; refuse it
  // like any other path that is not a file.
  struct stat st;
  if (fstat(fileno(m_hFile), &st) != 0 || S_ISDIR(st.st_mode)) {
    fclose(m_hFile);
    m_hFile = nullptr;
    return qor::kErrFailed;
  }
  m_llSize = 0;
  // Only a read measures the file; in write and append mode the size starts at 0 and counts only
  // the bytes this object writes.
  if (flags & kIOFlagRead) {
    if (fseeko(m_hFile, 0, SEEK_END) == 0) {
      off_t end = ftello(m_hFile);
      m_llSize = end > 0 ? (int64_t)end : 0;
    }
    fseeko(m_hFile, 0, SEEK_SET);
  }
  m_llPos = 0;
  // A failed seek to `start` is not reported; Open still returns 0.
  if (start > 0) Seek(start, 0);
  return 0;
}

int32_t CFileIO::Close() {
  if (m_hFile) fclose(m_hFile);
  m_hFile = nullptr;
  m_llSize = 0;
  m_llPos = 0;
  return 0;
}

int32_t CFileIO::Read(void* buffer, int32_t count) {
  if (!m_hFile) return qor::kErrFailed;
  // The end check comes before the argument checks, so at the end even a null buffer gets
  // qor::kEnd.
  if (m_llPos >= m_llSize) return qor::kEnd;
  if (!buffer || count < 0) return qor::kErrArg;
  if (count == 0) return 0;
  size_t got = fread(buffer, 1, (size_t)count, m_hFile);
  // A short read is a failure only when it stopped before the known size: size 100, position 90,
  // count 20 reads 10 bytes and returns 10. The position advances by what arrived in both cases.
  if (got < (size_t)count && m_llPos + (int64_t)got < m_llSize) {
    m_llPos += (int64_t)got;
    return qor::kErrFailed;
  }
  m_llPos += (int64_t)got;
  return (int32_t)got;
}

int32_t CFileIO::ReadAt(int64_t pos, void* buffer, int32_t count) {
  if (!m_hFile) return qor::kErrFailed;
  if (Seek(pos, 0) < 0) return qor::kErrFailed;
  return Read(buffer, count);
}

int32_t CFileIO::Write(const void* data, int32_t count, int64_t) {
  if (!m_hFile) return qor::kErrFailed;
  if ((!data && count > 0) || count < 0) return qor::kErrArg;
  size_t put = count > 0 ? fwrite(data, 1, (size_t)count, m_hFile) : 0;
  // The position and size grow by the bytes actually written even when the write or its flush
  // failed.
  bool ok = put == (size_t)count && fflush(m_hFile) == 0;
  m_llPos += (int64_t)put;
  if (m_llPos > m_llSize) m_llSize = m_llPos;
  return ok ? (int32_t)put : qor::kErrFailed;
}

int64_t CFileIO::Seek(int64_t offset, int32_t origin) {
  if (!m_hFile) return (int64_t)qor::kErrState;
  // The position is set before it is checked, so a failed seek leaves the requested value in
  // m_llPos. Origin 2 counts back from the size: size 100, offset 10 gives 90.
  if (origin == 1)
    m_llPos = m_llPos + offset;
  else if (origin == 2)
    m_llPos = m_llSize - offset;
  else
    m_llPos = offset;
  if (m_llPos < 0 || fseeko(m_hFile, (off_t)m_llPos, SEEK_SET) != 0) return -1;
  off_t now = ftello(m_hFile);
  return now < 0 ? -1 : (int64_t)now;
}

int32_t CFileIO::Load(const char* path) {
  int32_t r = Open(path, 0, 0, kIOFlagRead);
  if (r != 0) return qor::kErrFailed;
  // One extra byte holds the zero terminator. When the allocation fails, the previous load buffer
  // is kept.
  uint8_t* buf = new (std::nothrow) uint8_t[(size_t)m_llSize + 1];
  if (!buf) {
    Close();
    return qor::kErrFailed;
  }
  delete[] m_pBuffer;
  m_pBuffer = buf;
  if (!ReadAll(this, m_pBuffer, m_llSize)) {
    // A failed read keeps the new buffer but makes it an empty string.
    m_pBuffer[0] = 0;
    Close();
    return qor::kErrFailed;
  }
  m_pBuffer[m_llSize] = 0;
  return 0;
}

// ---- CFileSaveIO --------------------------------------------------------------

namespace {

// The process id in a temporary file name "<target>.<pid>-<8 hex digits>.tmp"
// whose target has the file name `base`; 0 when the name is not of that form.
pid_t TempFileWriter(const char* name, const char* base) {
  size_t baseLen = strlen(base);
  if (strncmp(name, base, baseLen) != 0 || name[baseLen] != '.') return 0;
  const char* p = name + baseLen + 1;
  long long pid = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + (*p++ - '0');
  // For base "a.json", the name "a.json.1234-00ff12ab.tmp" yields 1234. At most 10 digits are
  // taken, and a pid above INT_MAX or of 0 is rejected.
  if (p == digits || *p++ != '-' || pid <= 0 || pid > INT_MAX) return 0;
  for (int i = 0; i < 8; i++, p++)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return 0;
  return strcmp(p, ".tmp") == 0 ? (pid_t)pid : 0;
}

// Removes the temporary files of saves of `target` whose writing process no
// longer runs (killed between writing and renaming). Files of running
// processes, this one included, are left alone.
void RemoveStaleTempFiles(const char* target) {
  const char* slash = strrchr(target, '/');
  // "/x" gives the folder "/" and base "x"; a target without '/' is looked for in "./".
  std::string dir = slash ? std::string(target, (size_t)(slash - target) + 1) : std::string("./");
  const char* base = slash ? slash + 1 : target;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    pid_t pid = TempFileWriter(e->d_name, base);
    // Only ESRCH (no such process) counts as dead. A live process, or one that exists but may not
    // be signalled (EPERM), keeps its file.
    if (pid == 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
    unlink((dir + e->d_name).c_str());
  }
  closedir(d);
}

}  // namespace

CFileSaveIO::CFileSaveIO() {}

CFileSaveIO::~CFileSaveIO() { Discard(); }

int32_t CFileSaveIO::Open(const char* path, int64_t, int64_t, int32_t) {
  Discard();
  if (!path || !*path) return qor::kErrArg;
  if (strncmp(path, "file://", 7) == 0) path += 7;
  size_t len = strlen(path);
  // A path of 1024 bytes or more cannot fit m_szTarget, and one ending in '/' names no file.
  // m_szTemp's 1100 bytes hold the longest target (1023) plus "." plus up to 10 pid digits, "-", 8
  // hex digits and ".tmp": 1047 bytes.
  if (len >= sizeof(m_szTarget) || path[len - 1] == '/') return qor::kErrArg;
  memcpy(m_szTarget, path, len + 1);
  RemoveStaleTempFiles(m_szTarget);

  // A fresh name in the same folder, so the final rename stays on one file
  // system; O_EXCL never reuses a file left behind by an earlier crash.
  static std::atomic<uint32_t> s_counter{0};
  for (int attempt = 0; attempt < 16; attempt++) {
    // Multiplication binds tighter than '^', so the counter is XORed with the scaled time. The
    // counter differs between calls of one process, and the time separates runs.
    uint32_t n = s_counter.fetch_add(1) ^ (uint32_t)time(nullptr) * 2654435761u;
    snprintf(m_szTemp, sizeof(m_szTemp), "%s.%d-%08x.tmp", m_szTarget, (int)getpid(), n);
    int fd = open(m_szTemp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Only a name collision tries another name, up to 16 in all; any other error stops at once.
      if (errno == EEXIST) continue;
      break;
    }
    m_hFile = fdopen(fd, "wb");
    if (!m_hFile) {
      close(fd);
      unlink(m_szTemp);
      break;
    }
    m_llSize = 0;
    m_llPos = 0;
    m_bFailed = false;
    return 0;
  }
  // Both names are cleared so a later Discard cannot unlink anything.
  m_szTemp[0] = 0;
  m_szTarget[0] = 0;
  return qor::kErrFailed;
}

int32_t CFileSaveIO::Write(const void* data, int32_t count, int64_t) {
  if (!m_hFile) return qor::kErrFailed;
  if ((!data && count > 0) || count < 0) return qor::kErrArg;
  // No flush per write: Commit flushes and syncs the whole file once.
  size_t put = count > 0 ? fwrite(data, 1, (size_t)count, m_hFile) : 0;
  m_llPos += (int64_t)put;
  if (m_llPos > m_llSize) m_llSize = m_llPos;
  if (put != (size_t)count) {
    // The failure is sticky: Commit will refuse to rename this file.
    m_bFailed = true;
    return qor::kErrFailed;
  }
  return (int32_t)put;
}

int32_t CFileSaveIO::Commit() {
  if (!m_hFile) return qor::kErrFailed;
  bool ok = !m_bFailed;
  // Each step runs before `ok` is tested, so the stream is always flushed, synced and closed even
  // after an earlier failure.
  ok = fflush(m_hFile) == 0 && ok;
  ok = fsync(fileno(m_hFile)) == 0 && ok;
  ok = fclose(m_hFile) == 0 && ok;
  m_hFile = nullptr;
  if (ok) ok = rename(m_szTemp, m_szTarget) == 0;
  if (!ok) {
    unlink(m_szTemp);
  } else {
    // Make the rename itself durable.
    char dir[sizeof(m_szTarget)];
    strcpy(dir, m_szTarget);
    char* slash = strrchr(dir, '/');
    if (slash) {
      // "/x" keeps the root "/" (the slash is kept), while "a/b" cuts to "a".
      slash[slash == dir ? 1 : 0] = 0;
    } else {
      strcpy(dir, ".");
    }
    // The folder's sync result does not change the return value.
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
  m_szTemp[0] = 0;
  m_szTarget[0] = 0;
  m_llSize = 0;
  m_llPos = 0;
  return ok ? 0 : qor::kErrFailed;
}

int32_t CFileSaveIO::Close() {
  Discard();
  return 0;
}

void CFileSaveIO::Discard() {
  if (m_hFile) {
    fclose(m_hFile);
    m_hFile = nullptr;
  }
  // The temporary file is unlinked only while a name is set, so after a Commit nothing is removed.
  if (m_szTemp[0]) unlink(m_szTemp);
  m_szTemp[0] = 0;
  m_szTarget[0] = 0;
  m_llSize = 0;
  m_llPos = 0;
  m_bFailed = false;
}

int32_t FileSaveWhole(const char* path, const void* data, int64_t count) {
  if (!path || count < 0 || (!data && count > 0)) return qor::kErrArg;
  CFileSaveIO out;
  int32_t r = out.Open(path);
  // Any Open failure other than a bad argument is reported as qor::kErrFailed.
  if (r != 0) return r == qor::kErrArg ? qor::kErrArg : qor::kErrFailed;
  const uint8_t* p = (const uint8_t*)data;
  int64_t done = 0;
  while (done < count) {
    int64_t part = count - done;
    if (part > (1 << 30)) part = 1 << 30;
    // Write takes an int32 count, so large data goes in parts of 2^30 bytes. On failure `out` is
    // destroyed, which removes its temporary file.
    if (out.Write(p + done, (int32_t)part) != (int32_t)part) return qor::kErrFailed;
    done += part;
  }
  return out.Commit();
}

int32_t FileCopy(const char* source, const char* target) {
  CFileIO in;
  CFileSaveIO out;
  if (in.Open(source, 0, 0, kIOFlagRead) != 0) return qor::kErrFailed;
  // Both streams close in their destructors on every early return.
  if (out.Open(target) != 0) return qor::kErrFailed;
  const int32_t kBlock = 65536;
  uint8_t* block = new uint8_t[kBlock];
  int32_t result = 0;
  for (;;) {
    int32_t got = in.Read(block, kBlock);
    // An empty source gets qor::kEnd on its first read and commits an empty target.
    if (got == qor::kEnd) break;
    if (got < 0) {
      result = qor::kErrFailed;
      break;
    }
    if (out.Write(block, got) != got) {
      result = qor::kErrFailed;
      break;
    }
    // A short read that is not an error only happens at the end of the source, so no further read
    // is needed.
    if (got < kBlock) break;
  }
  delete[] block;
  if (result != 0) return result;
  return out.Commit();
}

// ---- package names ----------------------------------------------------------

bool PackageNameInside(const std::string& name) {
  size_t start = 0;
  // `<=` lets the segment after the last separator be checked too. "a/../b" fails at "..", while
  // "..." is three bytes and passes.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// ---- CFolderWriter -------------------------------------------------------------

namespace {

// True for a name that may stand as one folder level: not empty, not "."
// or "..", no '/'.
bool PlainComponent(const std::string& part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos;
}

// Splits a relative path at '/' into plain components (a trailing '/' is
// allowed); false when any component is not plain or the path is absolute.
bool SplitRelative(const char* rel, std::vector<std::string>* parts) {
  parts->clear();
  if (!rel || rel[0] == '/') return false;
  std::string path(rel);
  // Only one trailing '/' is dropped: "a/b/" gives "a" and "b", "a//b" has an empty part and
  // fails, and "" fails as one empty part.
  if (!path.empty() && path.back() == '/') path.pop_back();
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!PlainComponent(part)) return false;
    parts->push_back(part);
    start = slash + 1;
  }
  return true;
}

// Opens the folder `name` below `parent` without following a link.
int OpenSubFolder(int parent, const char* name) {
  // With O_NOFOLLOW a link in the last place fails, and O_DIRECTORY makes a file there fail too.
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

CFolderWriter::CFolderWriter() {}

CFolderWriter::~CFolderWriter() {
  // Discard runs first because it reaches the temporary file through the cached folder, and the
  // root closes last.
  Discard();
  ForgetFolder();
  if (m_nRoot >= 0) close(m_nRoot);
}

int32_t CFolderWriter::Open(const char* folder) {
  Discard();
  ForgetFolder();
  if (m_nRoot >= 0) close(m_nRoot);
  m_nRoot = folder ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  return m_nRoot >= 0 ? 0 : qor::kErrFailed;
}

void CFolderWriter::ForgetFolder() {
  if (m_nDirFd >= 0) close(m_nDirFd);
  m_nDirFd = -1;
  m_sDir.clear();
}

int32_t CFolderWriter::MakeFolders(const char* rel) {
  if (m_nRoot < 0) return qor::kErrState;
  std::vector<std::string> parts;
  if (!SplitRelative(rel, &parts)) return qor::kErrArg;
  // A duplicate lets the loop close each level, the first included, without closing the root.
  int fd = dup(m_nRoot);
  if (fd < 0) return qor::kErrFailed;
  for (const std::string& part : parts) {
    // An existing level is accepted here; the open that follows checks it is a real folder.
    if (mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
      close(fd);
      return qor::kErrFailed;
    }
    int next = OpenSubFolder(fd, part.c_str());
    close(fd);
    if (next < 0) return qor::kErrFailed;  // a link, a file or a race in its place
    fd = next;
  }
  close(fd);
  return 0;
}

int CFolderWriter::FolderFd(const std::string& dir) {
  // The root and the cached descriptor stay owned by this object; callers must not close them.
  if (dir.empty()) return m_nRoot;
  if (m_nDirFd >= 0 && dir == m_sDir) return m_nDirFd;
  // Only one folder is cached; asking for another closes the previous one. "a/b" and "a/b/" are
  // different keys that resolve to the same folder.
  ForgetFolder();
  std::vector<std::string> parts;
  if (!SplitRelative(dir.c_str(), &parts)) return -1;
  // When the duplicate fails, the loop does not run and the call returns -1.
  int fd = dup(m_nRoot);
  for (size_t i = 0; fd >= 0 && i < parts.size(); i++) {
    int next = OpenSubFolder(fd, parts[i].c_str());
    close(fd);
    fd = next;
  }
  if (fd < 0) return -1;
  m_nDirFd = fd;
  m_sDir = dir;
  return fd;
}

int32_t CFolderWriter::BeginFile(const char* rel) {
  Discard();
  if (m_nRoot < 0) return qor::kErrState;
  if (!rel || !*rel) return qor::kErrArg;
  std::string path(rel);
  size_t slash = path.rfind('/');
  // "img/a.png" gives folder "img/" and name "a.png"; "a.png" gives "" (the root); "img/" gives an
  // empty name and qor::kErrArg.
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string> parts;
  // `parts` only serves the check; FolderFd splits the folder again.
  if (!PlainComponent(name) || (!dir.empty() && !SplitRelative(dir.c_str(), &parts))) return qor::kErrArg;
  int dfd = FolderFd(dir);
  if (dfd < 0) return qor::kErrFailed;
  // A short temporary name of its own, so that a name near the length
  // limit still has room; O_EXCL never reuses a file left by a crash.
  static std::atomic<uint32_t> s_counter{0};
  for (int attempt = 0; attempt < 16; attempt++) {
    char temp[64];
    uint32_t n = s_counter.fetch_add(1) ^ (uint32_t)time(nullptr) * 2654435761u;
    // ".vz", up to 10 pid digits, "-", 8 hex digits and ".tmp" come to at most 26 bytes, well
    // inside 64.
    snprintf(temp, sizeof(temp), ".vz%d-%08x.tmp", (int)getpid(), n);
    int fd = openat(dfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return qor::kErrFailed;
    }
    m_nFile = fd;
    m_sTemp = temp;
    m_sName = name;
    m_sFileDir = dir;
    m_bFailed = false;
    return 0;
  }
  return qor::kErrFailed;
}

int32_t CFolderWriter::Write(const void* data, int32_t count) {
  if (m_nFile < 0 || count < 0 || (!data && count > 0)) return qor::kErrFailed;
  const uint8_t* p = (const uint8_t*)data;
  int32_t done = 0;
  while (done < count) {
    // write may take fewer bytes than asked, so the loop goes on from `done`. An interrupted call
    // is retried, and a result of 0 is a failure so the loop cannot spin.
    ssize_t put = write(m_nFile, p + done, (size_t)(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      m_bFailed = true;
      return qor::kErrFailed;
    }
    done += (int32_t)put;
  }
  return count;
}

int32_t CFolderWriter::Commit() {
  if (m_nFile < 0) return qor::kErrFailed;
  bool ok = !m_bFailed;
  ok = close(m_nFile) == 0 && ok;
  m_nFile = -1;
  // The folder is looked up even after a failed close so the temporary file can still be unlinked.
  // It is usually the descriptor cached by BeginFile.
  int dfd = FolderFd(m_sFileDir);
  // No sync happens here; durability comes from one Sync after the last file.
  if (ok) ok = dfd >= 0 && renameat(dfd, m_sTemp.c_str(), dfd, m_sName.c_str()) == 0;
  if (!ok && dfd >= 0) unlinkat(dfd, m_sTemp.c_str(), 0);
  m_sTemp.clear();
  m_sName.clear();
  m_sFileDir.clear();
  return ok ? 0 : qor::kErrFailed;
}

void CFolderWriter::Discard() {
  if (m_nFile >= 0) {
    close(m_nFile);
    m_nFile = -1;
  }
  if (!m_sTemp.empty()) {
    int dfd = FolderFd(m_sFileDir);
    if (dfd >= 0) unlinkat(dfd, m_sTemp.c_str(), 0);
  }
  m_sTemp.clear();
  m_sName.clear();
  m_sFileDir.clear();
  m_bFailed = false;
}

int32_t CFolderWriter::Sync() {
  if (m_nRoot < 0) return qor::kErrFailed;
  // syncfs flushes the whole file system holding the root, not just the files written here.
  return syncfs(m_nRoot) == 0 ? 0 : qor::kErrFailed;
}

// ---- CIORead ------------------------------------------------------------------

CIORead::CIORead() {}

CIORead::~CIORead() {
  delete m_pFile;
  delete[] m_pText;
}

// Resource names resolve against the program folder:
//  1. "res..." or "/res..." is appended to the program folder as it stands
//     (an absolute "/res..." path that exists is taken as it stands, since
//     absolute paths on this system start with '/');
//  2. otherwise a name holding ':' or starting with '/' is a path already;
//  3. otherwise the name goes below a subfolder chosen by its kind:
//     ".json" res/json/, ".jpg"/".jpeg" res/jpeg/, not ".png" res/,
//     ".png" with "ui/" res/, other ".png" res/jpeg/.
int32_t CIORead::ResolveName(const char* name, char* out, int32_t capacity) {
  if (!name || !out || capacity < 1) return qor::kErrArg;
  out[0] = 0;
  // For example, a capacity of 4096 is still held to 1024.
  int32_t limit = capacity < 1024 ? capacity : 1024;
  const char* sub = nullptr;
  bool useDir = true;
  // Any name starting with the letters "res", with or without a leading '/', is joined to the
  // program folder with no subfolder.
  if (strncmp(name, "res", 3) == 0 || strncmp(name, "/res", 4) == 0) {
    sub = "";
    if (name[0] == '/' && FileExists(name)) useDir = false;
  } else if (strchr(name, ':') || name[0] == '/') {
    useDir = false;
  } else if (strstr(name, ".json")) {
    sub = "res/json/";
  } else if (strstr(name, ".jpg") || strstr(name, ".jpeg")) {
    sub = "res/jpeg/";
  } else if (!strstr(name, ".png")) {
    sub = "res/";
  } else if (strstr(name, "ui/")) {
    sub = "res/";
  } else {
    sub = "res/jpeg/";
  }
  char dir[1024] = {0};
  if (useDir && ModuleGetDir(nullptr, dir, sizeof(dir)) != 0) return qor::kErrArg;
  int n = useDir ? snprintf(out, (size_t)limit, "%s%s%s", dir, sub, name) : snprintf(out, (size_t)limit, "%s", name);
  // snprintf returns the length it needed, so n >= limit means the path was cut; the output is
  // then cleared rather than left partial.
  if (n < 0 || n >= limit) {
    out[0] = 0;
    return qor::kErrArg;
  }
  return 0;
}

int32_t CIORead::Read(const char* name, char** text) {
  if (!name || !text) return qor::kErrArg;
  *text = nullptr;
  // The previous text is freed, so a pointer from an earlier Read is no longer valid.
  delete m_pFile;
  m_pFile = nullptr;
  delete[] m_pText;
  m_pText = nullptr;
  m_nLength = 0;
  m_pFile = new CFileIO();
  char path[1024];
  int32_t r = ResolveName(name, path, sizeof(path));
  if (r != 0) return r;
  r = m_pFile->Open(path, 0, 0, kIOFlagRead);
  if (r != 0) return r;
  int64_t size = m_pFile->GetSize();
  if (size < 1) return qor::kNotAvailable;
  // The length is an int32 and one byte more is allocated, so sizes from INT32_MAX up are refused.
  if (size >= INT32_MAX) return qor::kErrBuffer;
  m_pText = new (std::nothrow) char[(size_t)size + 1];
  if (!m_pText) return qor::kErrBuffer;
  if (!ReadAll(m_pFile, (uint8_t*)m_pText, size)) {
    delete[] m_pText;
    m_pText = nullptr;
    return qor::kErrFailed;
  }
  m_pText[size] = 0;
  m_nLength = (int32_t)size;
  char* start = m_pText;
  // The UTF-8 byte-order mark is skipped: a 10-byte file that starts with it returns 7, with *text
  // three bytes into the buffer.
  if (size >= 3 && (uint8_t)start[0] == 0xEF && (uint8_t)start[1] == 0xBB && (uint8_t)start[2] == 0xBF) {
    start += 3;
    m_nLength -= 3;
  }
  *text = start;
  return m_nLength;
}

int32_t CIORead::Write(const char* path, const void* data, int32_t count) {
  if (!path) return qor::kErrArg;
  // A negative count saves an empty file.
  if (count < 0) count = 0;
  return FileSaveWhole(path, data, count);
}
