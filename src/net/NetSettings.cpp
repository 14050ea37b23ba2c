/*
 * Keeps one settings record and one timing record behind a single mutex and hands out copies, so
 * no caller holds the lock while using them. The settings file is read over a default record, and
 * each member is checked for form and size before it replaces its default. The result becomes
 * current in one assignment, and writing rebuilds the "network" object from a copy. The digest
 * helpers hash a file in 64 KiB reads and compare hexadecimal digests.
 */
#include "net/NetSettings.h"

#include <mbedtls/sha256.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/BaseLog.h"
#include "core/OsLayer.h"
#include "core/RellJson.h"
#include "core/Result.h"

namespace {
// Built on first use, which the language makes thread-safe; this one mutex guards both records.
std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}
CNetSettings& Settings() {
  static CNetSettings settings;
  return settings;
}
CNetServiceTiming& Timing() {
  static CNetServiceTiming timing;
  return timing;
}
}  // namespace

// The copy is made under the lock and returned by value.
CNetSettings NetGetSettings() {
  std::lock_guard<std::mutex> guard(SettingsLock());
  return Settings();
}

void NetSetSettings(const CNetSettings& settings) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Settings() = settings;
}

CNetServiceTiming NetGetTiming() {
  std::lock_guard<std::mutex> guard(SettingsLock());
  return Timing();
}

void NetSetTiming(const CNetServiceTiming& timing) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Timing() = timing;
}

// ---- settings file -------------------------------------------------------------

namespace {

// A whole decimal number in [low, high]; false for anything else.
bool ParseWhole(const char* text, int64_t low, int64_t high, int64_t* out) {
  if (!text || !*text) return false;
  const char* p = text;
  // A leading '-' is taken; a '+', a space or a lone '-' fails the digit checks.
  bool negative = *p == '-';
  if (negative) p++;
  if (*p < '0' || *p > '9') return false;
  int64_t v = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    // Refuses a digit whenever v * 10 + 9 could pass INT64_MAX, so the value never overflows
    // before the range check.
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  // The range applies after the sign: for a port, "0" and "65536" both fail against [1, 65535].
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

bool IsHexDigest(const char* text) {
  if (!text || strlen(text) != 64) return false;
  for (const char* p = text; *p; p++)
    if (!isxdigit((unsigned char)*p)) return false;
  return true;
}

// Reads one text member into a fixed field when it fits whole.
void ReadText(CJsonNode* node, const char* name, char* field, size_t capacity, bool digest = false) {
  CJsonItem* item = node->FindItem(name);
  if (!item || !item->m_pValue) return;
  const char* v = item->m_pValue;
  // An empty digest is accepted so a digest can stay unset, but a non-empty one must be 64
  // hexadecimal digits; a refused value keeps the default.
  if (strlen(v) >= capacity || (digest && *v && !IsHexDigest(v))) {
    QLOG_WARN("The network setting %s is ignored: it does not fit.", name);
    return;
  }
  snprintf(field, capacity, "%s", v);
}

template <typename T>
void ReadNumber(CJsonNode* node, const char* name, int64_t low, int64_t high, T* field) {
  CJsonItem* item = node->FindItem(name);
  if (!item || !item->m_pValue) return;
  int64_t v = 0;
  // A bad value leaves the default; every range passed in this file fits its field's type, so the
  // cast keeps the value.
  if (!ParseWhole(item->m_pValue, low, high, &v)) {
    QLOG_WARN("The network setting %s is ignored: it is not a number from %lld to %lld.", name, (long long)low,
              (long long)high);
    return;
  }
  *field = (T)v;
}

}  // namespace

int32_t NetLoadSettingsFile(const char* path) {
  // Default-constructed, so every member the file omits or gets wrong keeps its default.
  CNetSettings s;
  int32_t result = 0;
  if (path && FileExists(path)) {
    CRellJson doc;
    // A file that exists but does not load leaves s at its defaults, which still become current
    // below.
    if (doc.Load(path) != 0 || !doc.GetRoot()) {
      QLOG_WARN("The settings file %s does not parse: the network stays off.", path);
      result = qor::kErrFailed;
    } else if (CJsonNode* n = doc.GetRoot()->FindNode("network")) {
      ReadText(n, "dnsFirstHost", s.dnsFirstHost, sizeof(s.dnsFirstHost));
      ReadNumber(n, "dnsFirstPort", 1, 65535, &s.dnsFirstPort);
      ReadText(n, "dnsAccount", s.dnsAccount, sizeof(s.dnsAccount));
      ReadText(n, "dnsSecondHost", s.dnsSecondHost, sizeof(s.dnsSecondHost));
      ReadNumber(n, "dnsSecondPort", 1, 65535, &s.dnsSecondPort);
      ReadText(n, "dnsToken", s.dnsToken, sizeof(s.dnsToken));
      if (CJsonNode* list = n->FindNode("partnerSuffixes")) {
        int i = 0;
        POSITION pos = list->m_lstItem.GetHeadPosition();
        // At most five are kept; a value too long for a slot is skipped without taking one, and
        // the walk stops once five are kept.
        while (pos && i < 5) {
          CJsonItem* item = list->m_lstItem.GetNext(pos);
          if (item->m_pValue && strlen(item->m_pValue) < sizeof(s.partnerSuffixes[0]))
            snprintf(s.partnerSuffixes[i++], sizeof(s.partnerSuffixes[0]), "%s", item->m_pValue);
        }
      }
      ReadText(n, "dataReportHost", s.dataReportHost, sizeof(s.dataReportHost));
      ReadText(n, "caFile", s.caFile, sizeof(s.caFile));
      // bodyCap may reach 2^40 bytes; the time limits stop at INT32_MAX / 2.
      ReadNumber(n, "bodyCap", 1, (int64_t)1 << 40, &s.bodyCap);
      ReadNumber(n, "transferLimitMs", 1, INT32_MAX / 2, &s.transferLimitMs);
      ReadNumber(n, "handshakeLimitMs", 1, INT32_MAX / 2, &s.handshakeLimitMs);
      ReadText(n, "statsHost", s.statsHost, sizeof(s.statsHost));
      ReadNumber(n, "statsPort", 1, 65535, &s.statsPort);
      ReadText(n, "statsPathPrefix", s.statsPathPrefix, sizeof(s.statsPathPrefix));
      ReadText(n, "packagePrefix", s.packagePrefix, sizeof(s.packagePrefix));
      ReadText(n, "viewPackageSha256", s.viewPackageSha256, sizeof(s.viewPackageSha256), true);
      ReadText(n, "pubPackageSha256", s.pubPackageSha256, sizeof(s.pubPackageSha256), true);
      ReadText(n, "viewModuleSha256", s.viewModuleSha256, sizeof(s.viewModuleSha256), true);
      ReadText(n, "dumpFolder", s.dumpFolder, sizeof(s.dumpFolder));
      ReadText(n, "speechHost", s.speechHost, sizeof(s.speechHost));
      ReadNumber(n, "speechPort", 1, 65535, &s.speechPort);
      ReadText(n, "speechTaskPath", s.speechTaskPath, sizeof(s.speechTaskPath));
      ReadText(n, "speechLogId", s.speechLogId, sizeof(s.speechLogId));
      ReadText(n, "materialServer", s.materialServer, sizeof(s.materialServer));
      ReadText(n, "materialCdnBase", s.materialCdnBase, sizeof(s.materialCdnBase));
      ReadText(n, "musicApiHost", s.musicApiHost, sizeof(s.musicApiHost));
    }
  }
  // Reached on every path, also without a file or a "network" object.
  NetSetSettings(s);
  return result;
}

void NetWriteSettings(CJsonNode* root) {
  if (!root) return;
  CNetSettings s = NetGetSettings();
  // Removing first keeps a single "network" object however often this runs.
  root->RemoveNode("network");
  CJsonNode* n = new CJsonNode("network");
  n->AddString("dnsFirstHost", s.dnsFirstHost);
  n->AddInt("dnsFirstPort", s.dnsFirstPort);
  n->AddString("dnsAccount", s.dnsAccount);
  n->AddString("dnsSecondHost", s.dnsSecondHost);
  n->AddInt("dnsSecondPort", s.dnsSecondPort);
  n->AddString("dnsToken", s.dnsToken);
  CJsonNode* list = new CJsonNode("partnerSuffixes", 0, true);
  // Inside an array an item without value is written as its name alone.
  for (int i = 0; i < 5; i++)
    if (s.partnerSuffixes[i][0]) list->AddString(s.partnerSuffixes[i], nullptr);
  n->AddNode(list);
  n->AddString("dataReportHost", s.dataReportHost);
  n->AddString("caFile", s.caFile);
  n->AddInt64("bodyCap", s.bodyCap);
  n->AddInt("transferLimitMs", s.transferLimitMs);
  n->AddInt("handshakeLimitMs", s.handshakeLimitMs);
  n->AddString("statsHost", s.statsHost);
  n->AddInt("statsPort", s.statsPort);
  n->AddString("statsPathPrefix", s.statsPathPrefix);
  n->AddString("packagePrefix", s.packagePrefix);
  n->AddString("viewPackageSha256", s.viewPackageSha256);
  n->AddString("pubPackageSha256", s.pubPackageSha256);
  n->AddString("viewModuleSha256", s.viewModuleSha256);
  n->AddString("dumpFolder", s.dumpFolder);
  n->AddString("speechHost", s.speechHost);
  n->AddInt("speechPort", s.speechPort);
  n->AddString("speechTaskPath", s.speechTaskPath);
  n->AddString("speechLogId", s.speechLogId);
  n->AddString("materialServer", s.materialServer);
  n->AddString("materialCdnBase", s.materialCdnBase);
  n->AddString("musicApiHost", s.musicApiHost);
  root->AddNode(n);
}

// ---- digests -------------------------------------------------------------------

bool NetSha256File(const char* path, char hex[65]) {
  // Cleared first, so every failure leaves hex empty.
  hex[0] = 0;
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return false;
  mbedtls_sha256_context ctx;
  mbedtls_sha256_init(&ctx);
  // Argument 0 selects SHA-256, not SHA-224.
  bool ok = mbedtls_sha256_starts_ret(&ctx, 0) == 0;
  std::vector<unsigned char> buf(65536);
  size_t n;
  while (ok && (n = fread(buf.data(), 1, buf.size(), f)) > 0) ok = mbedtls_sha256_update_ret(&ctx, buf.data(), n) == 0;
  // fread gives 0 both at end of file and on a read error; ferror separates them so a failed read
  // yields no digest.
  if (ferror(f)) ok = false;
  fclose(f);
  unsigned char digest[32];
  if (ok) ok = mbedtls_sha256_finish_ret(&ctx, digest) == 0;
  // Freed on every path after init, also when a step failed.
  mbedtls_sha256_free(&ctx);
  if (!ok) return false;
  // Each call writes two digits and a terminator into 3 bytes, the last terminator landing at
  // hex[64]; byte 0x0a becomes "0a".
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return true;
}

bool NetDigestMatches(const char* expected, const char* actual) {
  // Both sides must be well-formed, so an empty expected digest never matches.
  if (!IsHexDigest(expected) || !IsHexDigest(actual)) return false;
  // Case is ignored, so an upper-case published digest matches the lower-case output of
  // NetSha256File.
  return strncasecmp(expected, actual, 64) == 0;
}
