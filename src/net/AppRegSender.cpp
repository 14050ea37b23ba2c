/*
 * Sends usage records to a statistics server, uploads crash dumps and downloads update packages,
 * all from a single worker thread that Post starts lazily. Post queues CRegTask records under
 * m_taskLock, or sends one at once when its count is negative. OnThreadLoop waits out a quiet
 * period after start and then sends one queued record per turn. Once per run it uploads the dumps,
 * and while the owner is editing it queues periodic stay records. SendRecord builds Base64-wrapped
 * JSON and hands it to PostBody, which serializes connections under m_sendLock. DownloadPackage
 * streams a package to a temporary file, verifies its SHA-256, unpacks it into a staging folder
 * and only then moves it into place.
 */
#include "net/AppRegSender.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/BaseIO.h"
#include "core/BaseInst.h"
#include "core/MediaUrl.h"
#include "core/Md5Hash.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"
#include "net/Base64.h"
#include "net/HttpIO.h"
#include "net/NetOwner.h"
#include "net/TCPSocket.h"

using namespace qor;

namespace {
const int32_t kJsonCap = 2048;     // the record's JSON text
const int32_t kPieceSize = 32768;  // package reads

// Tick difference computed in unsigned arithmetic so that a counter wraparound still gives a small
// positive value. For example, start 0xFFFFFFF0 and now 0x10 give 0x20, which is 32. The mask
// keeps the result non-negative as an int32.
int32_t Elapsed(int32_t start) { return (int32_t)(((uint32_t)TimeGetTick() - (uint32_t)start) & 0x7FFFFFFFu); }

// Truncates to the capacity and always terminates the string; a null source gives an empty string.
void CopyText(char* dst, size_t capacity, const char* src) { snprintf(dst, capacity, "%s", src ? src : ""); }

// True when the text holds a control byte (below 0x20, or DEL).
bool HasControl(const char* text) {
  for (const unsigned char* p = (const unsigned char*)text; *p; p++)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

// PRETTY_NAME of /etc/os-release, without quotes; empty when missing.
std::string OsPrettyName() {
  FILE* f = fopen("/etc/os-release", "r");
  if (!f) return "";
  char line[512];
  std::string name;
  while (fgets(line, sizeof(line), f)) {
    if (strncmp(line, "PRETTY_NAME=", 12) != 0) continue;
    name = line + 12;
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    // Quotes are removed only when the first and last characters are the same quote, so a value
    // like "abc' is kept as it is.
    if (name.size() >= 2 && (name[0] == '"' || name[0] == '\'') && name.back() == name[0])
      name = name.substr(1, name.size() - 2);
    break;
  }
  fclose(f);
  return name;
}

// True while an OpenGL context (GLX or EGL) is current on this thread.
bool GlContextCurrent() {
  typedef void* (*CurrentFn)();
  // Looked up at run time, so the program needs no link-time GL dependency; a missing symbol just
  // counts as no context.
  CurrentFn glx = (CurrentFn)dlsym(RTLD_DEFAULT, "glXGetCurrentContext");
  if (glx && glx()) return true;
  CurrentFn egl = (CurrentFn)dlsym(RTLD_DEFAULT, "eglGetCurrentContext");
  return egl && egl();
}

// Moves every file below `from` to the same place below `to` (folders made
// as needed, files there replaced). False when one could not be moved.
bool MoveTree(const std::string& from, const std::string& to) {
  DIR* dir = opendir(from.c_str());
  if (!dir) return false;
  std::vector<std::string> names;
  // Both paths must end with '/', because entry names are appended to them directly.
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(dir);
  bool ok = true;
  for (const std::string& name : names) {
    std::string src = from + name, dst = to + name;
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      struct stat old;
      // A file standing where a folder must go is deleted first, and a folder where a file must go
      // is removed by the branch below.
      if (lstat(dst.c_str(), &old) == 0 && !S_ISDIR(old.st_mode)) FileDelete(dst.c_str());
      DirCreatePath((dst + "/").c_str());
      // The recursion comes before && ok, so one failure does not stop the other entries from
      // moving.
      ok = MoveTree(src + "/", dst + "/") && ok;
    } else {
      struct stat old;
      if (lstat(dst.c_str(), &old) == 0 && S_ISDIR(old.st_mode)) DirDeleteTree(dst.c_str());
      ok = std::rename(src.c_str(), dst.c_str()) == 0 && ok;
    }
  }
  return ok;
}

const char* ActionName(int32_t type) {
  static const char* const kNames[] = {"openDraft", "addItem", "delItem", "modItem", "play", "make"};
  // Types 1 to 6 map to action names; 0, 7 and anything else give null, which SendRecord uses to
  // pick the edit table.
  return (type >= 1 && type <= 6) ? kNames[type - 1] : nullptr;
}
}  // namespace

CRegTask::CRegTask(int32_t t, int32_t aa, int64_t bb, const char* d, int32_t c)
    : type(t), a(aa), b(bb), data(d ? strdup(d) : nullptr), count(c) {}
CRegTask::~CRegTask() { free(data); }

CAppRegSender::CAppRegSender(CNetOwner* owner, CBaseInst* inst) : CHTTPClient(inst), m_pOwner(owner) {
  SetName("CAppRegSender");
  // The "win10" and "intel" texts below are fallbacks that DescribeSystem overwrites when it finds
  // the real OS name or GL renderer.
  snprintf(m_szVersion, sizeof(m_szVersion), "V%d.%d", kMajor, kBuild);
  CMd5Hash hash;
  // The session id is a digest of the current time, made once per sender.
  CopyText(m_szSession, sizeof(m_szSession), hash.DigestTime());
  m_szUser[0] = 0;
  m_settings = NetGetSettings();
  m_timing = NetGetTiming();
  CopyText(m_szStatsHost, sizeof(m_szStatsHost), m_settings.statsHost);
  m_nStatsPort = m_settings.statsPort;
  CopyText(m_szOs, sizeof(m_szOs), "win10");
  CopyText(m_szDevice, sizeof(m_szDevice), "intel");
  m_nStartTick = TimeGetTick();
  m_nLastStay = m_nStartTick;
  DescribeSystem();
}

CAppRegSender::~CAppRegSender() {
  // A package download in progress ends at its next read.
  cancelFlag.store(1);
  if (m_pWorker) {
    m_pWorker->Stop();
    delete m_pWorker;
    m_pWorker = nullptr;
  }
  // The queue is cleared only after the worker has stopped, so no task is being removed while it
  // is deleted.
  ClearQueue();
}

void CAppRegSender::DescribeSystem() {
  std::string name = OsPrettyName();
  struct utsname u;
  const char* release = uname(&u) == 0 ? u.release : "";
  // The uname release is appended only when os-release gave a name; otherwise the fallback text
  // stays.
  if (!name.empty()) snprintf(m_szOs, sizeof(m_szOs), "%s Build:%s", name.c_str(), release);

  if (!GlContextCurrent()) return;
  typedef const unsigned char* (*GetStringFn)(unsigned int);
  GetStringFn getString = (GetStringFn)dlsym(RTLD_DEFAULT, "glGetString");
  if (!getString) return;
  const unsigned int kRenderer = 0x1F01, kVersion = 0x1F02;  // GL_RENDERER, GL_VERSION
  const char* renderer = (const char*)getString(kRenderer);
  if (renderer && *renderer) CopyText(m_szDevice, sizeof(m_szDevice), renderer);
  const char* version = (const char*)getString(kVersion);
  if (version) {
    size_t n = strlen(m_szDevice);
    // The GL version is cut to its first six characters after the renderer name.
    snprintf(m_szDevice + n, sizeof(m_szDevice) - n, " Ver:%.6s", version);
  }
}

void CAppRegSender::SetUserId(const char* id) {
  CAutoLock lock(&m_taskLock);
  CopyText(m_szUser, sizeof(m_szUser), id);
}

int32_t CAppRegSender::GetQueueCount() {
  CAutoLock lock(&m_taskLock);
  return m_tasks.GetCount();
}

int32_t CAppRegSender::Post(int32_t type, int32_t a, int64_t b, const char* data, int32_t count) {
  if (count < 0) {
    // Sent at once on the calling thread, outside the queue's lock.
    CRegTask task(type, a, b, data, count);
    SendRecord(&task);
  }
  CAutoLock lock(&m_taskLock);
  if (count >= 0) m_tasks.AddTail(new CRegTask(type, a, b, data, count));
  if (!m_pWorker) {
    m_pWorker = new CThreadWork(m_pBaseInst);
    m_pWorker->SetThreadName("CAppRegSender");
    m_pWorker->SetLoopCallback(static_cast<CThreadFunc*>(this), ThreadFuncLoopProc);
    m_pWorker->Start();
  }
  return 0;
}

int32_t CAppRegSender::DownloadViewPackage() {
  // The kind is not stored in the task; DownloadPackage reads it when the task runs, so the last
  // call before then decides which package both queued tasks fetch.
  packageKind.store(0);
  return Post(kPackage, 0, 0, nullptr, 0);
}

int32_t CAppRegSender::DownloadPubPackage() {
  packageKind.store(1);
  return Post(kPackage, 0, 0, nullptr, 0);
}

int32_t CAppRegSender::ClearQueue() {
  CAutoLock lock(&m_taskLock);
  while (m_tasks.GetCount() > 0) delete m_tasks.RemoveHead();
  return 0;
}

int32_t CAppRegSender::OnThreadLoop() {
  // Nothing is sent during the quiet period after start; queued records wait.
  if (Elapsed(m_nStartTick) < m_timing.statsQuietMs) {
    TimeSleepUs(2000);
    return 0;
  }
  CRegTask* task = nullptr;
  {
    CAutoLock lock(&m_taskLock);
    // Only the removal runs under the lock; sending runs outside it, so Post never waits on the
    // network.
    if (m_tasks.GetCount() > 0) task = m_tasks.RemoveHead();
  }
  if (task) {
    SendRecord(task);
    delete task;
    return 0;
  }
  TimeSleepUs(2000);
  // Dumps are uploaded once per run, on the first idle turn after the dump delay.
  if (!m_bDumpsDone && Elapsed(m_nStartTick) > m_timing.dumpDelayMs) {
    m_bDumpsDone = 1;
    UploadDumps();
    return 0;
  }
  if (m_pOwner && m_pOwner->NetIsEditing() && Elapsed(m_nLastStay) > m_timing.stayPeriodMs) {
    // A stay record is queued, not sent, and goes out on a later turn.
    Post(kStay, 0, 0, nullptr, 0);
    m_nLastStay = TimeGetTick();
  }
  return 0;
}

std::string CAppRegSender::BuildRequest(const char* path, const std::string& body) const {
  char head[1024];
  char hostPort[96];
  // Port 80 is left out of the Host header; any other port is written as host:port.
  if (m_nStatsPort != 80)
    snprintf(hostPort, sizeof(hostPort), "%s:%d", m_szStatsHost, m_nStatsPort);
  else
    snprintf(hostPort, sizeof(hostPort), "%s", m_szStatsHost);
  int n = snprintf(head, sizeof(head), "POST %s%s HTTP/1.1\r\nHost: %s\r\nContent-Length:%d\r\n\r\n",
                   m_settings.statsPathPrefix, path, hostPort, (int)body.size());
  // A header that does not fit 1024 bytes gives an empty string, and every caller then sends
  // nothing.
  if (n < 0 || n >= (int)sizeof(head)) return std::string();
  return std::string(head, (size_t)n) + body;
}

int32_t CAppRegSender::SendRecord(CRegTask* task) {
  if (!task) return kErrArg;
  if (task->type == kPackage) {
    DownloadPackage();
    // The pending build is reset after each download attempt, whether it succeeded or not.
    pendingBuild.store(0);
    return 0;
  }
  const char* table;
  const char* path;
  if (task->type == kOpen || task->type == kStay) {
    table = "plomeOpen";
    path = "plomeOpen.php";
  } else if (ActionName(task->type)) {
    table = "plomeEdit";
    path = "plomeEdit.php";
  } else if (task->type == kDump) {
    table = "plomeDump";
    path = "plomeDump.php";
  } else {
    return kErrFailed;
  }
  // Without a statistics host the sender is off: nothing leaves the program.
  if (!m_szStatsHost[0]) return 0;

  CRellJson doc;
  CJsonNode* root = doc.GetRoot();
  root->AddString("table", table);
  // The record list holds exactly one unnamed object, the record built below.
  CJsonNode* list = new CJsonNode("record", 0, true);
  CJsonNode* record = new CJsonNode("", 0);
  list->AddNode(record);
  root->AddNode(list);
  char stay[16];
  switch (task->type) {
    case kOpen: {
      char user[sizeof(m_szUser)];
      {
        // SetUserId writes the user id under the same lock, so the copy is never taken
        // half-written.
        CAutoLock lock(&m_taskLock);  // the settings reader may set it meanwhile
        CopyText(user, sizeof(user), m_szUser);
      }
      record->AddString("user", user);
      record->AddString("session", m_szSession);
      record->AddString("version", m_szVersion);
      record->AddString("os", m_szOs);
      record->AddString("device", m_szDevice);
      record->AddString("stay", "0");
      break;
    }
    case kStay:
      snprintf(stay, sizeof(stay), "%d", Elapsed(m_nStartTick) / 1000);
      record->AddString("session", m_szSession);
      record->AddString("stay", stay);
      break;
    case kDump:
      record->AddString("session", m_szSession);
      record->AddString("version", m_szVersion);
      record->AddString("os", m_szOs);
      record->AddString("device", m_szDevice);
      if (task->data) record->AddString("file", task->data);
      break;
    default:
      record->AddString("session", m_szSession);
      record->AddString("action", ActionName(task->type));
      break;
  }
  char json[kJsonCap];
  int32_t n = doc.Write(nullptr, json, kJsonCap);
  // A record whose JSON does not fit 2048 bytes is dropped with a warning, and 0 is still
  // returned.
  if (n < 0) {
    QLOG_WARN("The record of type %d does not fit %d bytes.", task->type, kJsonCap);
    return 0;
  }
  std::string body = "jsonData=";
  Base64Encode(json, (size_t)n, &body);
  std::string request = BuildRequest(path, body);
  if (request.empty()) return 0;
  // The result of PostBody is ignored, so a failed record is not queued again.
  PostBody(request.data(), (int32_t)request.size());
  return 0;
}

int32_t CAppRegSender::PostBody(const char* request, int32_t length) {
  if (!request || length <= 0) return kErrArg;
  // A record sent at once on a caller's thread and the worker share the
  // connection: one request at a time.
  CAutoLock lock(&m_sendLock);
  // The socket is created on first use and reused, and each request connects again.
  if (!m_pSocket) m_pSocket = new CTCPSocket(m_pBaseInst, 0);
  int32_t r = m_pSocket->Connect(m_szStatsHost, m_nStatsPort, 0);
  if (r != 0) {
    Close();
    return r;
  }
  int32_t sent = m_pSocket->SendAll(request, length);
  if (sent != length) {
    Close();
    // A short send with no negative error code is reported as a general failure.
    int32_t code = sent < 0 ? sent : kErrFailed;
    QLOG_WARN("Send the log data failed! the error is %08X", (unsigned)code);
    return code;
  }
  int32_t result = kErrFailed;
  if (readResponseHeader() == 0 && parseResponseHeader() == 0) {
    // Only 200, 429 and 500 have their own results; any other status, or a header that cannot be
    // read or parsed, gives kErrFailed.
    if (m_nStatus == 200)
      result = 0;
    else if (m_nStatus == 429)
      result = kAgain;
    else if (m_nStatus == 500)
      result = kErrState;
  }
  Close();
  return result;
}

int32_t CAppRegSender::UploadDumps() {
  if (!m_szStatsHost[0]) return 0;
  char folder[1024];
  if (m_settings.dumpFolder[0]) {
    CopyText(folder, sizeof(folder), m_settings.dumpFolder);
    size_t n = strlen(folder);
    // A trailing '/' is added when there is room, because the dump names are appended directly.
    if (n > 0 && folder[n - 1] != '/' && n + 1 < sizeof(folder)) strcat(folder, "/");
  } else if (ModuleGetDir(nullptr, folder, sizeof(folder)) != 0) {
    return 0;
  }
  std::vector<std::string> names;
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  while (struct dirent* e = readdir(dir)) {
    size_t n = strlen(e->d_name);
    // Only names longer than ".dmp" that end in it are taken, so a file named just ".dmp" is
    // skipped.
    if (n <= 4 || strcmp(e->d_name + n - 4, ".dmp") != 0) continue;
    names.push_back(e->d_name);
  }
  closedir(dir);
  // Sorting makes the upload order fixed by name rather than by directory order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // The name goes into a URL path, the JSON record and the logs, so names with control
    // characters are never uploaded.
    if (HasControl(name.c_str())) {
      QLOG_WARN("A dump name with control characters is skipped.");
      continue;
    }
    std::string path = std::string(folder) + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    CFileIO file;
    if (file.Load(path.c_str()) != 0) continue;
    int64_t size = file.GetSize();
    std::string body = "dumpData=";
    // The whole dump is loaded into memory and Base64-encoded before anything is sent.
    Base64Encode(file.GetBuffer(), (size_t)size, &body);
    file.Close();

    CRegTask record(kDump, 0, 0, name.c_str(), -1);
    // The describing record is sent directly, before the dump itself, and goes out even if the
    // upload later fails.
    SendRecord(&record);

    // Three bytes per character covers the worst case of every byte becoming %XX, plus the
    // terminator.
    std::vector<char> encoded(name.size() * 3 + 1);
    if (UrlEncodeComponent(name.c_str(), encoded.data(), (int32_t)encoded.size()) < 0) continue;
    std::string target = std::string("recvFile.php?./dumpfile/") + encoded.data();
    std::string request = BuildRequest(target.c_str(), body);
    if (request.empty()) continue;
    // The dump goes only once the endpoint has it; otherwise the next run
    // tries again.
    int32_t r = PostBody(request.data(), (int32_t)request.size());
    if (r == 0)
      FileDelete(path.c_str());
    else
      QLOG_INFO("The dump %s stays for the next run (%08X).", name.c_str(), (unsigned)r);
  }
  return 0;
}

void CAppRegSender::PostProgress(int32_t percent, int64_t param) {
  if (m_pOwner) m_pOwner->NetPostEvent(kEventPackage, percent, param, nullptr, 0);
}

int32_t CAppRegSender::DownloadPackage() {
  // The reader needs the sender's context (without one it would start a
  // queue of its own).
  if (!m_pOwner || !m_pOwner->NetDataFolder() || !m_pBaseInst) return kErrState;
  const int32_t kind = packageKind.load();
  const int32_t build = pendingBuild.load();
  // The publishing tool goes to cef/ and the interface package to app/, inside the owner's data
  // folder.
  std::string folder = std::string(m_pOwner->NetDataFolder()) + (kind == 1 ? "cef/" : "app/");
  char name[64];
  if (kind == 1)
    snprintf(name, sizeof(name), "qorpub.zip");
  else
    snprintf(name, sizeof(name), "qorView%d.zip", build);

  const CNetSettings settings = NetGetSettings();
  std::string prefix = settings.packagePrefix;
  // Without a configured prefix, the URL is built from the statistics host under /app/.
  if (prefix.empty() && m_szStatsHost[0]) prefix = std::string("https://") + m_szStatsHost + "/app/";
  // The package is code the editor runs: it comes only from a verified
  // HTTPS server, and only with a published digest to check it against.
  if (strncmp(prefix.c_str(), "https://", 8) != 0) {
    QLOG_WARN("The package prefix is not https: the download is refused.");
    PostProgress(-1, 0);
    return kErrArg;
  }
  const std::string expected = kind == 1 ? settings.pubPackageSha256 : settings.viewPackageSha256;
  // A SHA-256 digest in hex is exactly 64 characters, so anything else counts as no published
  // digest.
  if (expected.size() != 64) {
    QLOG_WARN("No SHA-256 is published for %s: the download is refused.", name);
    PostProgress(-1, 0);
    return kErrArg;
  }
  std::string url = prefix + name;
  std::string target = folder + name;
  // The package is downloaded beside its place, checked, and unpacked into a
  // folder of its own; only a package that got through all three replaces
  // what is in place.
  std::string temp = target + ".part";
  // The staging folder is a sibling of the target folder; for example, ".../app/" becomes
  // ".../app.new/".
  std::string staging = folder.substr(0, folder.size() - 1) + ".new/";

  DirCreatePath(folder.c_str());
  CFileIO file;
  if (file.Open(temp.c_str(), 0, 0, kIOFlagWrite) != 0) {
    PostProgress(-1, 0);
    return kErrFailed;
  }
  // Every failure closes the reader and the file, deletes the partial file and the staging folder,
  // and reports -1 unless the cause was a cancel.
  auto fail = [&](CHttpIO* reader, bool report) {
    if (reader) reader->Close();
    file.Close();
    FileDelete(temp.c_str());
    DirDeleteTree(staging.c_str());
    if (report) PostProgress(-1, 0);
    return kErrFailed;
  };
  CHttpIO reader(m_pBaseInst);
  if (reader.Open(url.c_str(), 0, 0) != 0) {
    QLOG_WARN("It open url: %s failed!", url.c_str());
    return fail(&reader, true);
  }
  cancelFlag.store(0);
  const int64_t size = reader.GetSize();
  const int32_t idleLimit = m_pBaseInst ? m_pBaseInst->netTimeout : 5000;
  std::vector<char> piece(kPieceSize);
  int64_t done = 0;
  int32_t idle = TimeGetTick();
  // If the reported size is zero or negative the loop never runs, and the empty file then goes to
  // the digest check.
  while (done < size) {
    int32_t r = reader.Read(piece.data(), kPieceSize);
    if (r < 0) return fail(&reader, true);
    if (r > 0) {
      if (file.Write(piece.data(), r) != r) return fail(&reader, true);
      done += r;
      idle = TimeGetTick();
      // Progress stops at 99 until the package is in place; for example, 500 of 1000 bytes reports
      // 49.
      PostProgress((int32_t)(done * 99 / size), 0);
    } else if (Elapsed(idle) > idleLimit) {
      return fail(&reader, true);
    }
    // Cancel is checked on both sides of the pause between reads, so the destructor waits at most
    // one read.
    if (cancelFlag.load()) return fail(&reader, false);
    TimeSleepUs((int64_t)m_timing.packageReadGapMs * 1000);
    if (cancelFlag.load()) return fail(&reader, false);
  }
  reader.Close();
  file.Close();
  char actual[65];
  if (!NetSha256File(temp.c_str(), actual) || !NetDigestMatches(expected.c_str(), actual)) {
    QLOG_WARN("The SHA-256 of %s (%s) is not the published one: the package is refused.", name, actual);
    return fail(nullptr, true);
  }
  // Anything left in the staging folder from an earlier attempt is removed, so only this package's
  // files get moved.
  DirDeleteTree(staging.c_str());
  DirCreatePath(staging.c_str());
  int32_t r = NetUnzip(temp.c_str(), staging.c_str());
  if (r != 0) {
    QLOG_WARN("Unpacking %s failed (%08X).", name, (unsigned)r);
    return fail(nullptr, true);
  }
  // A cancel that arrives during unpacking still stops the download before anything in place is
  // touched.
  if (cancelFlag.load()) return fail(nullptr, false);
  // Swap: the unpacked files over the old ones, then the package itself.
  bool moved = MoveTree(staging, folder);
  DirDeleteTree(staging.c_str());
  // The .part file becomes the package only after every unpacked file has moved.
  if (!moved || std::rename(temp.c_str(), target.c_str()) != 0) {
    QLOG_WARN("Putting %s in place failed.", name);
    FileDelete(temp.c_str());
    PostProgress(-1, 0);
    return kErrFailed;
  }
  // Only the interface package reports its build with the final 100% event; the publishing tool
  // reports 0.
  PostProgress(100, kind == 0 ? build : 0);
  return 0;
}
