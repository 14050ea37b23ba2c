/*
 * Implements the updater's steps: settings read from JSON, package lookup beside the updater,
 * derivation of the install folder, SHA-256 check, closing of the editor window, and installation.
 * RunUpdater chains these in a fixed order and stops at the first failure with a user message. The
 * package is verified before the editor is touched, so a rejected package leaves the editor
 * running.
 */
#include "updater/Updater.h"

#include <cjson/cJSON.h>
#include <mbedtls/sha256.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/OsLayer.h"
#include "core/OsWindow.h"
#include "updater/UpdaterInstall.h"
#include "view/MiniZip.h"

namespace fs = std::filesystem;

namespace upd {

namespace {
// Numbered packages are looked for from this number down to kLowestNumber.
const int32_t kHighestNumber = 1000;
const int32_t kLowestNumber = 46;
// A version suffix or program name longer than this is no name we wrote.
const size_t kNameMax = 128;

// Reads the file as binary into one string; it fails only when the file cannot be opened, so an
// empty file gives true with an empty string.
bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

// A regular file of at least one byte; any filesystem error counts as missing.
bool HasBytes(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}
}  // namespace

// Only letters, digits, '.', '_' and '-' pass, so no name can contain '/' and leave ownDir:
// "1.2.3" passes, while "../x" and "a b" fail.
bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > kNameMax || name == "." || name == "..") return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Each key is applied on its own, and unusable values keep their defaults. pollMs and maxPolls are
// not read here, so they always keep their defaults.
UpdaterSettings LoadSettings(const std::string& path) {
  UpdaterSettings s;
  std::string text;
  if (!ReadWhole(path, &text)) return s;
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) {
    std::fprintf(stderr, "velmoUpdate: %s is not JSON, defaults kept\n", path.c_str());
    return s;
  }
  auto name = [&](const char* key, std::string* out) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsString(v) && PlainName(v->valuestring)) *out = v->valuestring;
  };
  name("editor", &s.editorName);
  name("packagePrefix", &s.packagePrefix);
  const cJSON* title = cJSON_GetObjectItemCaseSensitive(root, "windowTitle");
  // The title must hold between 1 and 255 characters.
  if (cJSON_IsString(title) && title->valuestring[0] && std::strlen(title->valuestring) < 256)
    s.windowTitle = title->valuestring;
  const cJSON* dialogs = cJSON_GetObjectItemCaseSensitive(root, "dialogs");
  if (cJSON_IsBool(dialogs)) s.dialogs = cJSON_IsTrue(dialogs);
  // The copied strings are already in s, so the tree can be freed before returning.
  cJSON_Delete(root);
  return s;
}

// ownDir is concatenated as given, so it must end with '/'. Prefix "P" with suffix "7" tries
// ownDir + "P7.zip" first. If that fails, the scan from 1000 down means the highest existing
// number wins. An empty suffix goes straight to the scan without a message.
std::string FindPackage(const std::string& ownDir, const std::string& prefix, const std::string& suffix) {
  if (!PlainName(prefix)) return std::string();
  if (PlainName(suffix)) {
    std::string named = ownDir + prefix + suffix + ".zip";
    if (HasBytes(named)) return named;
  } else if (!suffix.empty()) {
    std::fprintf(stderr, "velmoUpdate: the version \"%s\" is not a plain name, looking for numbered packages\n",
                 suffix.c_str());
  }
  for (int32_t n = kHighestNumber; n >= kLowestNumber; --n) {
    std::string numbered = ownDir + prefix + std::to_string(n) + ".zip";
    if (HasBytes(numbered)) return numbered;
  }
  return std::string();
}

// Worked trace: "/p/q/app/" becomes "/p/q/app", then "/p/q", then "/p", and the result is "/p/". A
// cut at index 0 means the root would be reached, so "/a/b/" gives empty.
std::string TargetFolder(const std::string& ownDir) {
  if (ownDir.empty() || ownDir.back() != '/') return std::string();
  std::string t = ownDir.substr(0, ownDir.size() - 1);  // drop the trailing '/'
  for (int i = 0; i < 2; ++i) {
    size_t cut = t.rfind('/');
    if (cut == std::string::npos || cut == 0) return std::string();
    t.resize(cut);  // drop the last folder
  }
  return t + "/";
}

// The first 64 characters are lower-cased and must all be hexadecimal. A 65th character, if
// present, must be whitespace, so the sha256sum line "<hash>  file" passes and a 65-digit string
// fails. The package is then hashed in 64 KiB chunks and compared as lower-case hex.
int32_t VerifyPackage(const std::string& package, std::string* why) {
  std::string sum;
  if (!ReadWhole(package + ".sha256", &sum)) {
    *why = "no checksum file " + package + ".sha256";
    return 1;
  }
  if (sum.size() < 64) {
    *why = "the checksum file is too short";
    return 1;
  }
  std::string want = sum.substr(0, 64);
  for (char& c : want) {
    if (c >= 'A' && c <= 'F') c = (char)(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      *why = "the checksum file holds no SHA-256";
      return 1;
    }
  }
  if (sum.size() > 64 && !std::isspace((unsigned char)sum[64])) {
    *why = "the checksum file holds no SHA-256";
    return 1;
  }
  std::ifstream in(package, std::ios::binary);
  if (!in) {
    *why = "the package cannot be read";
    return 1;
  }
  mbedtls_sha256_context ctx;
  mbedtls_sha256_init(&ctx);
  mbedtls_sha256_starts_ret(&ctx, 0);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), (std::streamsize)buf.size());
    std::streamsize n = in.gcount();
    if (n > 0) mbedtls_sha256_update_ret(&ctx, (const unsigned char*)buf.data(), (size_t)n);
  }
  unsigned char digest[32];
  mbedtls_sha256_finish_ret(&ctx, digest);
  mbedtls_sha256_free(&ctx);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
  if (want != std::string(hex, 64)) {
    *why = "the package does not match its checksum";
    return 1;
  }
  return 0;
}

// Sleeps pollMs between looks and gives up after roughly maxPolls of them, about three seconds
// with the defaults.
int32_t CloseEditor(const UpdaterSettings& s) {
  if (!OsWindowExists(s.windowTitle.c_str())) return 0;
  OsWindowClose(s.windowTitle.c_str());  // asked once, never again
  int32_t polls = 0;
  while (OsWindowExists(s.windowTitle.c_str())) {
    TimeSleepUs((int64_t)s.pollMs * 1000);
    if (polls++ > s.maxPolls) return 1;
  }
  return 0;
}

// A negative count disables the injected failure.
int32_t InstallPackage(const std::string& package, const std::string& target, std::string* why) {
  return InstallPackageWithFault(package, target, why, -1);
}

// Each failing step returns 1 with its own message. The result of starting the editor does not
// affect the exit code.
int32_t RunUpdater(const std::string& suffix, const std::string& ownDir, const UpdaterSettings& s,
                   std::string* message) {
  if (suffix.empty()) {
    *message = "The command line is empty!";
    return 1;
  }
  std::string package = FindPackage(ownDir, s.packagePrefix, suffix);
  if (package.empty()) {
    *message = "It can't find the zip file!";
    return 1;
  }
  std::string target = TargetFolder(ownDir);
  if (target.empty()) {
    *message = "It can't find the install folder!";
    return 1;
  }
  std::string why;
  // Checked before the editor is asked to close: a bad package changes nothing.
  if (VerifyPackage(package, &why) != 0) {
    *message = "It can't verify the zip file! (" + why + ")";
    return 1;
  }
  if (CloseEditor(s) != 0) {
    *message = "It can't close Velmo application!";
    return 1;
  }
  if (InstallPackage(package, target, &why) != 0) {
    *message = "It can't unzip file! (" + why + ")";
    return 1;
  }
  StartProgram(target + s.editorName);
  return 0;
}

}  // namespace upd
