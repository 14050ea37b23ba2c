// The cloud speech recognition library "tmq_cloud_service": the four entry
// points of SpeechService.h over the partner platform's HTTPS paths named in
// the configuration. Without a service address ("url") initialize refuses,
// so nothing is contacted. Each task runs on a thread of the library:
//   1. POST apply_for_source_path {"name","size","suffix","model_id"}
//      -> {"resource_id"}
//   2. POST wait_for_complete_path?resource_id=<id> with the audio bytes
//   3. POST start_task_path {"resource_id","model_id"} -> {"task_id"}
//   4. GET get_result_path?task_id=<id> once a second until the answer holds
//      "wendal_result" (the result text handed to the callback) or "error"
//   cancel_task: POST cancel_task_path {"task_id"}.
// Every request carries the application key ("X-App-Key") and an HMAC-SHA256
// of its body keyed with the secret ("X-Signature"); neither is ever logged.
// TLS peers are verified against the system bundle, or the file named by
// VELMO_ASR_CA_FILE. Ids from the service are used only when they consist of
// letters, digits, '-' and '_'.
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "speech/SpeechService.h"

namespace {

// Parsed by initialize from the configuration JSON; each task thread gets its own copy, so a later
// initialize or release does not change the host or paths of a running task.
struct Config {
  std::string appkey, secret, host, modelId;
  int port = 443;
  std::string applyPath, completePath, startPath, resultPath, cancelPath;
};

// Guards every global below; callbacks are invoked while it is held, so the cancelled check and
// the call cannot be separated by cancel_task or release.
std::mutex g_lock;
// Woken by cancel_task and release so a task's one-second wait between result polls ends early.
std::condition_variable g_wake;
Config g_config;
bool g_ready = false;
// Set by release and cleared by initialize; while set, Cancelled treats every task as cancelled.
bool g_stopping = false;
std::vector<std::thread> g_threads;
// Local task ids passed to cancel_task; they stay until release clears them, and an id need not
// belong to a started task.
std::vector<std::string> g_cancelled;
// Counter behind the local task ids; release does not reset it, so ids stay distinct across
// initialize and release.
int g_taskCount = 0;

// The text value of a flat member "key":"value" (configuration and answers
// are single objects written by JSON writers); empty when missing.
std::string Member(const std::string& json, const char* key) {
  // The first occurrence of the quoted key anywhere in the text is taken, whatever its nesting. A
  // quoted value runs to the next unescaped quote, each backslash pair reduced to its second
  // character (so \n yields n); an unquoted value runs to the next comma or closing brace.
  // Example: {"port": 8443} with key port gives 8443.
  const std::string k = std::string("\"") + key + "\"";
  size_t p = json.find(k);
  if (p == std::string::npos) return std::string();
  p = json.find(':', p + k.size());
  if (p == std::string::npos) return std::string();
  ++p;
  while (p < json.size() && (json[p] == ' ' || json[p] == '\t')) ++p;
  if (p >= json.size()) return std::string();
  if (json[p] != '"') {
    size_t e = json.find_first_of(",}", p);
    return json.substr(p, e == std::string::npos ? std::string::npos : e - p);
  }
  std::string out;
  for (++p; p < json.size() && json[p] != '"'; ++p) {
    if (json[p] == '\\' && p + 1 < json.size()) ++p;
    out += json[p];
  }
  return out;
}

std::string Escape(const std::string& s) {
  // Makes a value fit inside a JSON string literal: quotes and backslashes get a backslash, and
  // characters below 0x20 are dropped, so a name holding a newline is sent without it.
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if ((unsigned char)c < 0x20) continue;
    out += c;
  }
  return out;
}

bool SafeId(const std::string& id) {
  // Ids are inserted into query strings and JSON bodies without escaping, so only 1 to 128
  // letters, digits, '-' and '_' pass; a missing member gives an empty id and fails here.
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!isalnum((unsigned char)c) && c != '-' && c != '_') return false;
  return true;
}

std::string Signature(const std::string& secret, const std::string& body) {
  // Lower-case hex of the HMAC-SHA256 over the exact body bytes, 64 characters; a GET with an
  // empty body is signed over the empty string.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), (int)secret.size(), (const unsigned char*)body.data(), body.size(), mac, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += hex[mac[i] >> 4], out += hex[mac[i] & 15];
  return out;
}

// One HTTPS request (HTTP/1.0, the answer read to the end). The status, or
// -1 when the exchange failed.
int Request(const Config& c, const char* method, const std::string& path, const std::string& body, const char* type,
            std::string* answer) {
  // Cleared first so every failing path leaves the answer empty.
  answer->clear();
  addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(c.host.c_str(), std::to_string(c.port).c_str(), &hints, &res) != 0 || !res) return -1;
  int fd = -1;
  // Tries each resolved address in turn until one connects; 30-second send and receive timeouts
  // keep a stalled peer from holding the task thread indefinitely.
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) close(fd), fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) return -1;
  int status = -1;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  const char* ca = getenv("VELMO_ASR_CA_FILE");
  // When the CA file cannot be loaded no SSL object is made and the request answers -1; a
  // non-empty environment variable replaces the system bundle.
  if (ctx && SSL_CTX_load_verify_locations(ctx, ca && *ca ? ca : "/etc/ssl/certs/ca-certificates.crt", nullptr) == 1) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
  }
  // SNI and host-name checking both use the configured host, so the certificate must name it as
  // well as chain to the loaded CAs.
  if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_set_tlsext_host_name(ssl, c.host.c_str()) == 1 &&
      SSL_set1_host(ssl, c.host.c_str()) == 1 && SSL_connect(ssl) == 1) {
    // HTTP/1.0 with Connection: close lets the answer be read until the peer closes, with no
    // chunked decoding.
    std::string req = std::string(method) + " " + path + " HTTP/1.0\r\nHost: " + c.host +
                      "\r\nConnection: close\r\nX-App-Key: " + c.appkey +
                      "\r\nX-Signature: " + Signature(c.secret, body) + "\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < req.size()) {
      // Written in pieces of at most 1 MiB because SSL_write takes an int length; a failed write
      // ends the loop and the read below is skipped.
      int n = SSL_write(ssl, req.data() + sent, (int)std::min<size_t>(req.size() - sent, 1 << 20));
      if (n <= 0) break;
      sent += (size_t)n;
    }
    std::string all;
    char buf[16384];
    int n;
    // Reading stops once 64 MiB are held; the last 16 KiB piece can carry it slightly past that.
    while (sent == req.size() && (n = SSL_read(ssl, buf, sizeof(buf))) > 0 && all.size() < (64u << 20))
      all.append(buf, (size_t)n);
    const size_t head = all.find("\r\n\r\n");
    // The status is the number after the first space of the status line, 200 for HTTP/1.1 200 OK;
    // the body begins after the first blank line.
    if (all.compare(0, 5, "HTTP/") == 0 && head != std::string::npos) {
      status = atoi(all.c_str() + all.find(' ') + 1);
      *answer = all.substr(head + 4);
    }
  }
  if (ssl) SSL_free(ssl);
  if (ctx) SSL_CTX_free(ctx);
  close(fd);
  return status;
}

bool Cancelled(const std::string& taskId) {
  // Callers hold g_lock.
  for (const std::string& id : g_cancelled)
    if (id == taskId) return true;
  return g_stopping;
}

void RunTask(Config c, std::string task, std::string taskId, qorSpeechCallback cb) {
  // Failures report negative codes by stage: -1 empty or unreadable audio, -100 apply, -200
  // upload, -300 start, -400 polling, -500 no result after every poll. The callback is skipped
  // once the task is cancelled or release has begun.
  auto fail = [&](int32_t code) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!Cancelled(taskId)) cb.function(cb.user, code, nullptr);
  };
  const std::string path = Member(task, "path");
  // The whole audio file is read into memory and sent as one body; a missing file gives an empty
  // string and code -1.
  std::ifstream f(path, std::ios::binary);
  std::stringstream data;
  data << f.rdbuf();
  const std::string audio = data.str();
  if (audio.empty()) return fail(-1);
  std::string answer;
  // The size member is copied as text and sent as a string; the suffix is fixed to aac, matching
  // the audio/aac upload below.
  const std::string apply = "{\"name\":\"" + Escape(Member(task, "name")) + "\",\"size\":\"" +
                            Escape(Member(task, "size")) + "\",\"suffix\":\"aac\",\"model_id\":\"" + Escape(c.modelId) +
                            "\"}";
  if (Request(c, "POST", c.applyPath, apply, "application/json", &answer) != 200) return fail(-100);
  const std::string resource = Member(answer, "resource_id");
  if (!SafeId(resource)) return fail(-100);
  if (Request(c, "POST", c.completePath + "?resource_id=" + resource, audio, "audio/aac", &answer) != 200)
    return fail(-200);
  const std::string start = "{\"resource_id\":\"" + resource + "\",\"model_id\":\"" + Escape(c.modelId) + "\"}";
  if (Request(c, "POST", c.startPath, start, "application/json", &answer) != 200) return fail(-300);
  const std::string remote = Member(answer, "task_id");
  if (!SafeId(remote)) return fail(-300);
  // Up to 3600 rounds of a one-second wait, about an hour; the wait ends at once when the task is
  // cancelled or release begins.
  for (int i = 0; i < 3600; ++i) {
    {
      std::unique_lock<std::mutex> lock(g_lock);
      g_wake.wait_for(lock, std::chrono::seconds(1), [&] { return Cancelled(taskId); });
      // The lock is dropped before the remote cancel request so cancel_task and release are not
      // held up by its network time; its answer is ignored.
      if (Cancelled(taskId)) {
        lock.unlock();
        const std::string body = "{\"task_id\":\"" + remote + "\"}";
        Request(c, "POST", c.cancelPath, body, "application/json", &answer);
        return;
      }
    }
    if (Request(c, "GET", c.resultPath + "?task_id=" + remote, "", "application/json", &answer) != 200)
      return fail(-400);
    // The whole answer body goes to the callback, and its pointer stays valid only during the
    // call.
    if (answer.find("\"wendal_result\"") != std::string::npos) {
      std::lock_guard<std::mutex> lock(g_lock);
      if (!Cancelled(taskId)) cb.function(cb.user, 0, answer.c_str());
      return;
    }
    // Checked after the result member, so an answer holding both counts as a success.
    if (answer.find("\"error\"") != std::string::npos) return fail(-400);
  }
  fail(-500);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t initialize(const char* config, int32_t, int32_t) {
  // A null config answers -1 and any unusable service setting 1; only a full success replaces the
  // shared configuration, so a failed call leaves an earlier one in force.
  if (!config) return -1;
  const std::string text = config;
  Config c;
  c.appkey = Member(text, "appkey");
  c.secret = Member(text, "secret");
  c.modelId = Member(text, "model_id");
  std::string url = Member(text, "url");
  if (url.compare(0, 8, "https://") != 0) return 1;  // no service configured: nothing is contacted
  url = url.substr(8);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Trailing slashes are trimmed first; then a port after the last colon replaces 443, so
  // host:8443/ gives port 8443.
  const size_t colon = url.rfind(':');
  if (colon != std::string::npos) {
    c.port = atoi(url.c_str() + colon + 1);
    url.resize(colon);
  }
  // A host holding a path, query, fragment, user part or space is refused, as is a port outside 1
  // to 65535; a non-numeric port parses as 0 and fails here.
  if (url.empty() || url.find_first_of("/?#@ ") != std::string::npos || c.port <= 0 || c.port > 65535) return 1;
  c.host = url;
  c.applyPath = Member(text, "apply_for_source_path");
  c.completePath = Member(text, "wait_for_complete_path");
  c.startPath = Member(text, "start_task_path");
  c.resultPath = Member(text, "get_result_path");
  c.cancelPath = Member(text, "cancel_task_path");
  // All five paths must be present and begin with '/'; the id queries are appended to them later.
  for (const std::string* p : {&c.applyPath, &c.completePath, &c.startPath, &c.resultPath, &c.cancelPath})
    if (p->empty() || (*p)[0] != '/') return 1;
  std::lock_guard<std::mutex> lock(g_lock);
  g_config = c;
  g_ready = true;
  // Clears the stop that release left, so the library can be initialized again after release.
  g_stopping = false;
  return 0;
}

__attribute__((visibility("default"))) int32_t start_task(const char* task, char* taskId,
                                                          const qorSpeechCallback* callback) {
  // The callback record is copied into the task, so the caller's record need not outlive this
  // call.
  if (!task || !taskId || !callback || !callback->function) return -1;
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_ready) return -1;
  // The id is t followed by the counter padded to 15 digits, 16 characters in the 17-byte buffer:
  // the first task gets t000000000000001.
  snprintf(taskId, kSpeechTaskIdSize, "t%015d", ++g_taskCount);
  // The thread stays in the list until release joins it, even after the task has ended.
  g_threads.emplace_back(RunTask, g_config, std::string(task), std::string(taskId), *callback);
  return 0;
}

__attribute__((visibility("default"))) int32_t cancel_task(const char* taskId, int32_t) {
  // Only records the id and wakes waiting tasks: a task already polling sends the remote cancel at
  // its next wait, while one in an earlier stage keeps running with its callback suppressed.
  // Answers 0 for any non-null id.
  if (!taskId) return -1;
  std::lock_guard<std::mutex> lock(g_lock);
  g_cancelled.push_back(taskId);
  g_wake.notify_all();
  return 0;
}

__attribute__((visibility("default"))) int32_t release(int32_t) {
  // Threads are moved out under the lock and joined without it, because each task needs the lock
  // to check cancellation and to finish. g_stopping stays set until the next initialize, so tasks
  // still polling see themselves cancelled and send their remote cancel.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_stopping = true;
    g_ready = false;
    threads.swap(g_threads);
    g_wake.notify_all();
  }
  for (std::thread& t : threads) t.join();
  // Cancelled ids and the configuration are cleared only after every thread has ended.
  std::lock_guard<std::mutex> lock(g_lock);
  g_cancelled.clear();
  g_config = Config();
  return 0;
}
}
