/*
 * Implements the platform layer on Linux: dynamic libraries with an optional fallback folder, the
 * clipboard through GLFW, files and folders, the program and user data folders, memory and
 * processor counts, text helpers, a monotonic tick, sleeps and threads. The fallback library
 * folder and the program folder override are process-wide texts, each behind its own mutex. Thread
 * ids and the calling thread's level are kept per thread. Threads are handed out as heap OsThread
 * blocks marked with a magic word, except for a fixed pseudo handle for the caller, which the
 * thread functions check for first.
 */
#include "core/OsLayer.h"

#include <GLFW/glfw3.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/BaseLog.h"
#include "core/Result.h"

namespace {

// ---- library fallback folder ----
std::mutex g_libDirLock;
// Guarded by g_libDirLock; holds at most 1023 bytes, and longer folders are cut.
char g_libDir[1024] = {0};

// ---- thread handles ----
// The pseudo handle of the calling thread (never allocated).
qorHandle const kCurrentThread = reinterpret_cast<qorHandle>(static_cast<intptr_t>(-2));

// Allocated by ThreadCreate and freed by HandleClose, which clears magic before deleting it.
struct OsThread {
  uint32_t magic;  // kThreadMagic while alive
  pthread_t thread;
  pid_t tid;
  // Atomic because ThreadSetPriority and ThreadGetPriority may run on threads other than the one
  // the handle names.
  std::atomic<int32_t> level;
};
const uint32_t kThreadMagic = 0x54485244;  // "THRD"

// Priority level recorded for threads reached through the pseudo handle.
thread_local int32_t t_level = 3;

// Start block shared by ThreadCreate and the new thread. The new thread
// publishes its id, then waits until the creator has written the handle out,
// so the routine never runs before the caller holds its handle.
struct StartBlock {
  qorThreadProc proc;
  void* arg;
  std::mutex lock;
  std::condition_variable cv;
  int phase = 0;  // 0 starting, 1 id published, 2 go
  pid_t tid = 0;
};

// A thread's id never changes, so it is asked of the kernel once per thread
// (every lock records its owner's id). The child of a fork is a new thread
// with the forking thread's memory: it forgets the inherited id.
thread_local pid_t t_tid = 0;
// Registered as the child handler of pthread_atfork, once per process, by CurrentTid.
void ForgetTidInChild() { t_tid = 0; }
std::once_flag g_forkHandler;

// The first call on each thread asks the kernel and caches the result; later calls read the cache.
pid_t CurrentTid() {
  if (t_tid == 0) {
    std::call_once(g_forkHandler, [] { pthread_atfork(nullptr, nullptr, ForgetTidInChild); });
    t_tid = (pid_t)syscall(SYS_gettid);
  }
  return t_tid;
}

// Publishes the thread id, then waits for phase 2 before taking proc and arg out of the block.
void* ThreadTrampoline(void* p) {
  StartBlock* sb = static_cast<StartBlock*>(p);
  qorThreadProc proc;
  void* arg;
  {
    std::unique_lock<std::mutex> lk(sb->lock);
    sb->tid = CurrentTid();
    sb->phase = 1;
    sb->cv.notify_all();
    sb->cv.wait(lk, [sb] { return sb->phase == 2; });
    proc = sb->proc;
    arg = sb->arg;
  }
  // The wait above only returns once ThreadCreate has released the block's lock as it returns, so
  // the creator never touches the block after this delete.
  delete sb;
  proc(arg);
  return nullptr;
}

// Level 0 to 6 as priority numbers; used only by ThreadPriorityMap. The reverse lookup takes the
// first level with an equal value.
const int32_t kLevelToPriority[7] = {15, 2, 1, 0, -1, -2, -15};
// Nice offsets (relative to the process's own nice value) of the levels.
const int32_t kLevelToNice[7] = {-10, -5, -2, 0, 2, 5, 19};

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Maps a library name to the file name tried on this platform.
std::string LibFileName(const char* name) {
  // Examples: "avcodec.dll" becomes "libavcodec.so", "dir\\foo" becomes "dir\\libfoo.so", and any
  // name already containing ".so" stays unchanged.
  std::string n(name);
  if (n.find(".so") != std::string::npos) return n;
  if (n.size() >= 4 && strcasecmp(n.c_str() + n.size() - 4, ".dll") == 0) n.resize(n.size() - 4);
  size_t slash = n.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? std::string() : n.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? n : n.substr(slash + 1);
  if (base.compare(0, 3, "lib") != 0) base = "lib" + base;
  return dir + base + ".so";
}

void* LibTry(const std::string& path) {
  // Paths longer than 255 bytes are not tried.
  if (path.size() > 255) return nullptr;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Removes the contents of the open folder `dfd` (which it closes), then
// nothing else. False when the folder cannot be listed or an entry stays.
bool DeleteContents(int dfd) {
  // fdopendir takes ownership of dfd, so closedir closes it; only on failure is it closed here.
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return false;
  }
  bool ok = true;
  while (dirent* e = readdir(d)) {
    const char* nm = e->d_name;
    if (strcmp(nm, ".") == 0 || strcmp(nm, "..") == 0) continue;
    struct stat st;
    // Without following links, a link is reported as itself, so unlinkat below removes the link
    // and not its target.
    if (fstatat(dfd, nm, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW: a folder replaced by a link meanwhile is never entered.
      int sub = openat(dfd, nm, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // The recursive call owns and closes sub; the folder itself is removed only after its
      // contents are gone.
      if (sub < 0 || !DeleteContents(sub) || unlinkat(dfd, nm, AT_REMOVEDIR) != 0) ok = false;
    } else if (unlinkat(dfd, nm, 0) != 0) {  // files and links (the link only)
      ok = false;
    }
  }
  closedir(d);
  return ok;
}

// Size of a file that opens for reading; -1 when it does not open (folders
// do not open as files).
int64_t FileSizeOf(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int64_t size = -1;
  if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (S_ISREG(st.st_mode)) {
      size = (int64_t)st.st_size;  // what a seek to the end gives
    } else {
      // Devices and other non-regular files report their size through a seek; a failed seek counts
      // as 0.
      off_t end = lseek(fd, 0, SEEK_END);
      size = end < 0 ? 0 : (int64_t)end;
    }
  }
  close(fd);
  return size;
}

// Writes one code point as 1 to 4 UTF-8 bytes; U+20AC becomes E2 82 AC. Inputs stay at or below
// 0x10FFFF here.
void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += (char)cp;
  } else if (cp < 0x800) {
    out += (char)(0xC0 | (cp >> 6));
    out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += (char)(0xE0 | (cp >> 12));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  } else {
    out += (char)(0xF0 | (cp >> 18));
    out += (char)(0x80 | ((cp >> 12) & 0x3F));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point from UTF-8 at s (NUL-terminated); advances s.
// Malformed, overlong or surrogate sequences give U+FFFD and consume 1 byte.
uint32_t NextUtf8(const unsigned char*& s) {
  unsigned char c = *s;
  if (c < 0x80) {
    s++;
    return c;
  }
  int n;
  uint32_t cp, min;
  if ((c & 0xE0) == 0xC0) {
    n = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3, cp = c & 0x07, min = 0x10000;
  } else {
    s++;
    return 0xFFFD;
  }
  for (int i = 1; i <= n; i++) {
    // A NUL byte fails this test, so a sequence cut short by the terminator never reads past it.
    if ((s[i] & 0xC0) != 0x80) {
      s++;
      return 0xFFFD;
    }
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // An overlong C0 80 decodes to 0, which is below 0x80; it gives U+FFFD and consumes 1 byte, and
  // the 80 then gives a second U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    s++;
    return 0xFFFD;
  }
  s += n + 1;
  return cp;
}

// A negative units value means the text ends at a zero unit. The pair D83D DE00 becomes U+1F600.
// An unpaired high surrogate becomes U+FFFD, and the unit after it is decoded on its own.
std::string Utf16ToUtf8(const char16_t* src, int32_t units) {
  std::string out;
  for (int32_t i = 0; units < 0 ? src[i] != 0 : i < units; i++) {
    uint32_t u = src[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      bool more = units < 0 ? src[i + 1] != 0 : i + 1 < units;
      uint32_t lo = more ? src[i + 1] : 0;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        PutUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i++;
        continue;
      }
      u = 0xFFFD;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    PutUtf8(out, u);
  }
  return out;
}

}  // namespace

// ---- Dynamic libraries -------------------------------------------------------

void LibSetFallbackDir(const char* dir) {
  // A null folder clears the setting; a longer folder is cut to 1023 bytes.
  std::lock_guard<std::mutex> lk(g_libDirLock);
  if (!dir) {
    g_libDir[0] = 0;
    return;
  }
  size_t n = strnlen(dir, sizeof(g_libDir) - 1);
  memcpy(g_libDir, dir, n);
  g_libDir[n] = 0;
}

void LibGetFallbackDir(char* buf, int32_t capacity) {
  if (!buf || capacity <= 0) return;
  std::lock_guard<std::mutex> lk(g_libDirLock);
  size_t n = strnlen(g_libDir, (size_t)capacity - 1);
  memcpy(buf, g_libDir, n);
  buf[n] = 0;
}

// Tries the mapped file name first, then the fallback folder joined directly in front of it,
// unless the name starts with a separator. The folder is prepended as is, so it needs its trailing
// '/'.
void* LibLoad(const char* name) {
  if (!name || !*name) return nullptr;
  std::string file = LibFileName(name);
  void* lib = LibTry(file);
  if (!lib) {
    char dir[1024];
    LibGetFallbackDir(dir, sizeof(dir));
    if (dir[0] && !IsSep(file[0])) lib = LibTry(std::string(dir) + file);
  }
  if (lib)
    QLOG_INFO("Load %s  hLib =  %p", name, lib);
  else
    QLOG_INFO("Load %s failed!", name);
  return lib;
}

// Always 0; a null handle is logged but not closed.
int32_t LibFree(void* lib) {
  if (lib) dlclose(lib);
  QLOG_INFO("Free lib =  %p", lib);
  return 0;
}

void* LibGetSymbol(void* lib, const char* name) {
  if (!lib || !name) return nullptr;
  return dlsym(lib, name);
}

// ---- Clipboard ---------------------------------------------------------------------

int32_t ClipboardSetText(const char* text, int32_t length) {
  if (!text) return qor::kErrArg;
  // A length of 0 or less means the whole zero-terminated text.
  size_t len = length > 0 ? (size_t)length : strlen(text);
  // A zero-filled block of length + 128 bytes, as the system clipboard gets.
  char* block = static_cast<char*>(calloc(len + 128, 1));
  if (!block) return 0;
  // The block was zero-filled, so the copy ends terminated at len even when text runs on.
  memcpy(block, text, len);
  glfwSetClipboardString(nullptr, block);
  free(block);
  return 0;
}

// Converts the clipboard's UTF-8 to UTF-16 and returns a count of bytes, not units. At most
// capacity - 1 bytes are copied, so the last byte of buf stays zero.
int32_t ClipboardGetText(void* buf, int32_t capacity) {
  if (!buf || capacity <= 0) return qor::kErrArg;
  memset(buf, 0, (size_t)capacity);
  const char* text = glfwGetClipboardString(nullptr);
  if (!text) {
    // Not initialised or no window system: the clipboard cannot be read.
    const char* desc = nullptr;
    int err = glfwGetError(&desc);
    // Other errors, or none, mean the clipboard is simply empty.
    if (err == GLFW_NOT_INITIALIZED || err == GLFW_PLATFORM_ERROR) return qor::kNotAvailable;
    return 0;  // no text on the clipboard
  }
  std::u16string wide;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    uint32_t cp = NextUtf8(s);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide += (char16_t)(0xD800 + (cp >> 10));
      wide += (char16_t)(0xDC00 + (cp & 0x3FF));
    } else {
      wide += (char16_t)cp;
    }
  }
  size_t bytes = wide.size() * 2;
  if (bytes > (size_t)capacity - 1) bytes = (size_t)capacity - 1;
  memcpy(buf, wide.data(), bytes);
  return (int32_t)bytes;
}

// ---- Files and folders ---------------------------------------------------------------

bool FileExists(const char* path) {
  if (!path || !*path) return false;
  struct stat st;
  return stat(path, &st) == 0;
}

// Creates each missing ancestor in turn by cutting the copy at each '/', then the full path; a
// path without any '/' is refused.
bool DirCreatePath(const char* path) {
  if (!path) return false;
  if (FileExists(path)) return true;
  size_t n = strlen(path);
  if (n > 2047) return false;  // refuse rather than create a cut path
  char copy[2048];
  memcpy(copy, path, n + 1);
  for (size_t i = 0; i < n; i++)
    if (copy[i] == '\\') copy[i] = '/';
  char* p = strchr(copy, '/');
  if (!p) return false;
  for (; p; p = strchr(p + 1, '/')) {
    if (p == copy) continue;  // the root of an absolute path
    *p = 0;
    if (!FileExists(copy)) mkdir(copy, 0777);
    *p = '/';
  }
  if (!FileExists(copy)) mkdir(copy, 0777);
  return false;
}

// Always 0, whether or not unlink succeeds.
int32_t FileDelete(const char* path) {
  if (path) unlink(path);
  return 0;
}

// O_NOFOLLOW makes a link to a folder fail to open instead of being followed. Trailing slashes are
// stripped first, because they would make the link resolve.
bool DirDeleteTree(const char* path) {
  if (!path || !*path) return false;
  std::string dir(path);
  for (char& c : dir)
    if (c == '\\') c = '/';
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return errno == ENOENT;  // missing: nothing to do
  DeleteContents(dfd);
  // DeleteContents' result is not needed: rmdir fails while any entry remains.
  return rmdir(dir.c_str()) == 0;
}

// Function-local statics are constructed on first use, so these work even when called during
// static initialisation.
static std::mutex& ProgramDirLock() {
  static std::mutex mu;
  return mu;
}
static std::string& ProgramDirOverride() {
  static std::string dir;
  return dir;
}

// A null, empty or over-long folder clears the override. Otherwise the folder is kept with '/'
// separators and a trailing '/', so "C:\\app" is kept as "C:/app/".
void ModuleSetProgramDir(const char* dir) {
  std::lock_guard<std::mutex> lock(ProgramDirLock());
  std::string& keep = ProgramDirOverride();
  keep.clear();
  if (!dir || !*dir || strlen(dir) > 1022) return;
  keep = dir;
  for (char& c : keep)
    if (c == '\\') c = '/';
  if (keep.back() != '/') keep += '/';
}

// With no module, returns the override if one is set, else the folder of /proc/self/exe; with a
// module, the folder of its link-map file. The result ends in '/', so "/opt/velmo/bin/velmo" gives
// "/opt/velmo/bin/".
int32_t ModuleGetDir(void* module, char* buf, int32_t capacity) {
  if (!buf || capacity <= 0) return qor::kErrArg;
  memset(buf, 0, (size_t)capacity);
  std::string file;
  if (!module) {
    std::lock_guard<std::mutex> lock(ProgramDirLock());
    const std::string& over = ProgramDirOverride();
    if (!over.empty()) {
      if (over.size() >= (size_t)capacity) return qor::kErrArg;
      memcpy(buf, over.data(), over.size());
      return 0;
    }
  }
  if (!module) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return qor::kErrArg;
    exe[n] = 0;
    file = exe;
  } else {
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return qor::kErrArg;
    file = map->l_name;
    if (file.empty()) {  // the main program's own handle
      char exe[4096];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
      if (n <= 0) return qor::kErrArg;
      exe[n] = 0;
      file = exe;
    }
  }
  for (char& c : file)
    if (c == '\\') c = '/';
  size_t cut = file.rfind('/');
  if (cut == std::string::npos) return qor::kErrArg;
  file.resize(cut + 1);
  if (file.size() >= (size_t)capacity) return qor::kErrArg;
  memcpy(buf, file.data(), file.size());
  return 0;
}

// Uses XDG_DATA_HOME only when it is absolute, else HOME, else the password entry, and appends
// "/velmo/". created is true only if the folder was missing before and exists afterwards.
int32_t UserDataGetDir(char* buf, int32_t capacity, bool* created) {
  if (created) *created = false;
  if (!buf || capacity <= 0) return qor::kErrArg;
  memset(buf, 0, (size_t)capacity);
  std::string base;
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') {
      const struct passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return qor::kErrFailed;
    base = std::string(home) + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string dir = base + "/velmo/";
  if (dir.size() >= (size_t)capacity) return qor::kErrArg;
  memcpy(buf, dir.data(), dir.size());
  if (!FileExists(buf)) {
    DirCreatePath(buf);
    if (created) *created = FileExists(buf);
  }
  return 0;
}

// A path that fails is retried against the program folder, but only when it is relative; a
// drive-letter form such as "C:..." counts as absolute.
int64_t FileGetSizeAppRel(const char* path) {
  if (!path) return 0;
  int64_t size = FileSizeOf(path);
  if (size >= 0) return size;
  bool relative = path[0] != '/' && !(path[0] && path[1] == ':');
  if (!relative) return 0;
  char dir[1024];
  if (ModuleGetDir(nullptr, dir, sizeof(dir)) != 0) return 0;
  size = FileSizeOf((std::string(dir) + path).c_str());
  return size < 0 ? 0 : size;
}

// ---- System information ---------------------------------------------------------------

int32_t SysGetCpuCount() {
  // Never below 1.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int32_t)n : 1;
}

uint64_t SysGetFreeMemory() {
  FILE* f = fopen("/proc/meminfo", "r");
  if (f) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (fgets(line, sizeof(line), f)) {
      // MemAvailable is given in kB, hence the factor 1024; without that line, free pages times
      // the page size is used instead.
      if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        found = true;
        break;
      }
    }
    fclose(f);
    if (found) return (uint64_t)kb * 1024;
  }
  long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? (uint64_t)pages * (uint64_t)size : 0;
}

// ---- Text -------------------------------------------------------------------------------

int32_t TextGetLine(const char* text, int32_t length, char* buf, int32_t capacity) {
  if (!text) return 0;
  int32_t i = 0;
  int32_t used = length < 0 ? 0 : length;
  while (i < length && text[i] != '\r' && text[i] != '\n') i++;
  if (i < length) {
    used = (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ? i + 2 : i + 1;
  }
  if (!buf || used >= capacity) return used;
  memset(buf, 0, (size_t)capacity);
  int32_t n = used;
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) n--;
  memcpy(buf, text, (size_t)n);
  return used;
}

// Changes ASCII letters only and returns the text's length; TextToUpper below works the same way.
int32_t TextToLower(char* text) {
  if (!text) return 0;
  int32_t n = 0;
  for (; text[n]; n++)
    if (text[n] >= 'A' && text[n] <= 'Z') text[n] = (char)(text[n] - 'A' + 'a');
  return n;
}

int32_t TextToUpper(char* text) {
  if (!text) return 0;
  int32_t n = 0;
  for (; text[n]; n++)
    if (text[n] >= 'a' && text[n] <= 'z') text[n] = (char)(text[n] - 'a' + 'A');
  return n;
}

// 0 when the texts agree, without regard to case, up to the end of the shorter one, so "abc" and
// "AB" give 0; a null argument gives 1.
int32_t TextComparePrefixNoCase(const char* a, const char* b) {
  if (!a || !b) return 1;
  for (; *a && *b; a++, b++) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return 1;
  }
  return 0;
}

// capacity counts UTF-16 units including the terminator. On overflow the output is left empty and
// the result is -1.
int32_t TextUtf8ToUtf16(const char* src, char16_t* dst, int32_t capacity) {
  if (!src || !dst || capacity <= 0) return -1;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  int32_t n = 0;
  while (*s) {
    uint32_t cp = NextUtf8(s);
    int need = cp >= 0x10000 ? 2 : 1;
    if (n + need > capacity - 1) {
      dst[0] = 0;
      return -1;
    }
    if (need == 2) {
      cp -= 0x10000;
      dst[n++] = (char16_t)(0xD800 + (cp >> 10));
      dst[n++] = (char16_t)(0xDC00 + (cp & 0x3FF));
    } else {
      dst[n++] = (char16_t)cp;
    }
  }
  dst[n] = 0;
  return n;
}

// A negative srcUnits means src ends at a zero unit; capacity counts bytes including the
// terminator.
int32_t TextUtf16ToUtf8(const char16_t* src, int32_t srcUnits, char* dst, int32_t capacity) {
  if (!src || !dst || capacity <= 0) return -1;
  std::string out = Utf16ToUtf8(src, srcUnits);
  if (out.size() > (size_t)capacity - 1) {
    dst[0] = 0;
    return -1;
  }
  memcpy(dst, out.data(), out.size());
  dst[out.size()] = 0;
  return (int32_t)out.size();
}

// ---- Time ----------------------------------------------------------------------------------

int32_t TimeGetTick() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t ms = (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
  // Milliseconds kept to 31 bits, so the tick wraps back to 0 about every 24.8 days and is never
  // negative.
  return (int32_t)(ms & 0x7FFFFFFF);
}

void TimeSleepUs(int64_t us) {
  // Durations are rounded down to whole milliseconds; under 1000 µs the call only yields.
  int64_t ms = us / 1000;
  if (ms <= 0) {
    sched_yield();
    return;
  }
  timespec ts{(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  // nanosleep writes the remaining time into ts, so an interrupted sleep resumes with only the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- Threads ----------------------------------------------------------------------------------

int32_t HandleClose(qorHandle handle) {
  if (!handle) return qor::kErrArg;
  // The pseudo handle is not allocated, so there is nothing to free.
  if (handle == kCurrentThread) return 0;
  OsThread* t = static_cast<OsThread*>(handle);
  if (t->magic != kThreadMagic) return qor::kErrArg;
  t->magic = 0;
  // Detaching lets the thread run on after its handle is deleted.
  pthread_detach(t->thread);  // the thread releases its resources when it ends
  delete t;
  return 0;
}

// An out-of-range level or an unknown priority leaves the output unchanged; the result is always
// 0.
int32_t ThreadPriorityMap(int32_t* level, int32_t* priority, bool toPriority) {
  if (!level || !priority) return 0;
  if (toPriority) {
    if (*level >= 0 && *level <= 6) *priority = kLevelToPriority[*level];
  } else {
    for (int i = 0; i < 7; i++)
      if (kLevelToPriority[i] == *priority) {
        *level = i;
        break;
      }
  }
  return 0;
}

int32_t ThreadCreate(qorHandle* handle, uint32_t* threadId, qorThreadProc proc, void* arg) {
  if (!handle || !proc) return qor::kErrArg;
  OsThread* t = new (std::nothrow) OsThread;
  StartBlock* sb = new (std::nothrow) StartBlock;
  if (!t || !sb) {
    delete t;
    delete sb;
    // Reported both when allocation fails and when the thread cannot be started; each half-built
    // block is freed.
    return qor::kErrBuffer;
  }
  t->magic = kThreadMagic;
  t->tid = 0;
  t->level.store(3);
  sb->proc = proc;
  sb->arg = arg;
  if (pthread_create(&t->thread, nullptr, ThreadTrampoline, sb) != 0) {
    delete t;
    delete sb;
    return qor::kErrBuffer;
  }
  std::unique_lock<std::mutex> lk(sb->lock);
  // Waiting for phase 1 makes the kernel thread id known before the handle is returned.
  sb->cv.wait(lk, [sb] { return sb->phase == 1; });
  t->tid = sb->tid;
  *handle = t;
  if (threadId) *threadId = (uint32_t)t->tid;
  sb->phase = 2;
  sb->cv.notify_all();
  return 0;  // the new thread deletes the start block once it has the lock
}

qorHandle ThreadGetCurrent() { return kCurrentThread; }

uint32_t ThreadGetCurrentId() { return (uint32_t)CurrentTid(); }

void ThreadSetDebugName(uint32_t threadId, const char* name) {
  if (!name) return;
  char cut[16];
  // Cut to 15 bytes, because the kernel keeps thread names in 16 bytes including the terminator.
  size_t n = strnlen(name, 15);
  memcpy(cut, name, n);
  cut[n] = 0;
  if (threadId == 0 || threadId == ThreadGetCurrentId()) {
    pthread_setname_np(pthread_self(), cut);
    return;
  }
  char path[64];
  // Threads other than the caller are renamed through their comm file.
  snprintf(path, sizeof(path), "/proc/self/task/%u/comm", threadId);
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t w = write(fd, cut, n);
  (void)w;
  close(fd);
}

int32_t ThreadSetPriority(qorHandle thread, int32_t level) {
  if (!thread) return qor::kErrArg;
  // A level outside 0 to 6 is treated as 3.
  if (level < 0 || level > 6) level = 3;
  pid_t tid;
  if (thread == kCurrentThread) {
    tid = CurrentTid();
    t_level = level;
  } else {
    OsThread* t = static_cast<OsThread*>(thread);
    if (t->magic != kThreadMagic) return qor::kErrArg;
    tid = t->tid;
    t->level.store(level);
  }
  // Levels are relative to the process's own nice value; a change the
  // system does not permit (raising priority without privilege) stays
  // recorded only.
  errno = 0;
  int base = getpriority(PRIO_PROCESS, (id_t)getpid());
  // getpriority can legitimately return -1, so only a set errno marks failure; errno was cleared
  // just before for that reason.
  if (base == -1 && errno != 0) base = 0;
  // Example: with a process nice value of 0, level 1 gives -5 and level 6 gives 19; the result is
  // clamped to -20 through 19.
  int nice = base + kLevelToNice[level];
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  // On Linux, PRIO_PROCESS with a thread id changes only that thread. A failure is ignored, and
  // the level stays recorded.
  setpriority(PRIO_PROCESS, (id_t)tid, nice);
  return 0;
}

// A null or unrecognised handle reports 3.
int32_t ThreadGetPriority(qorHandle thread) {
  if (!thread) return 3;
  if (thread == kCurrentThread) return t_level;
  OsThread* t = static_cast<OsThread*>(thread);
  return t->magic == kThreadMagic ? t->level.load() : 3;
}
