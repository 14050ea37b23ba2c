// Settings of the network stack: the HTTP-DNS services, the partner domain
// list, the data-report host, the CA bundle that verifies TLS peers and the
// largest body the program accepts into memory. One process-wide record; the
// settings file fills it at start-up, tests point it at loopback servers.
#pragma once
#include <cstdint>

struct CNetSettings {
  // First HTTP-DNS service, plain HTTP: "http://<host>:<port>/<account>/resolve?host=<name>".
  char dnsFirstHost[64] = "";
  int32_t dnsFirstPort = 80;
  char dnsAccount[32] = "";
  // Second HTTP-DNS service, HTTPS: "https://<host>:<port>/d?dn=<name>&token=<token>".
  char dnsSecondHost[64] = "";
  int32_t dnsSecondPort = 443;
  char dnsToken[64] = "";
  // Domain suffixes ("." first) answered by the first service; empty slots
  // match no host.
  char partnerSuffixes[5][64] = {"", "", "", "", ""};
  // Host that never falls back to the system resolver; empty matches none.
  char dataReportHost[256] = "";
  // PEM bundle of the certificate authorities TLS peers are verified against.
  char caFile[1024] = "/etc/ssl/certs/ca-certificates.crt";
  // Largest body (or chunk) taken into memory: 1 GiB.
  int64_t bodyCap = (int64_t)1 << 30;
  // Longest time one transfer (request to the body's end) may take, beside
  // the per-read wait of the engine context: 15 minutes.
  int32_t transferLimitMs = 15 * 60 * 1000;
  // Longest time a TLS handshake may take: 2 seconds.
  int32_t handshakeLimitMs = 2000;

  // Usage statistics and crash dumps: plain HTTP POST to this host and port
  // below the path prefix. An empty host turns the sender off.
  char statsHost[64] = "";
  int32_t statsPort = 80;
  char statsPathPrefix[128] = "/database/";
  // Interface and publishing-tool packages are fetched from this URL prefix
  // (ending with '/'); empty: "https://<statsHost>/app/". Only https is used.
  char packagePrefix[512] = "";
  // SHA-256 (64 hexadecimal digits) published with the interface package
  // ("qorView<build>.zip") and the publishing-tool package ("qorpub.zip"):
  // a downloaded package is unpacked only when its digest matches; an empty
  // value refuses every download of that package.
  char viewPackageSha256[65] = "";
  char pubPackageSha256[65] = "";
  // SHA-256 of the interface module ("qorView<N>.so"): the program loads the
  // module only when its digest matches; empty loads none.
  char viewModuleSha256[65] = "";
  // Folder searched for "*.dmp" crash dumps (ending with '/'); empty: the
  // program folder.
  char dumpFolder[1024] = "";
  // Partner AI-task service (text to speech), HTTPS. An empty host fails
  // every job without connecting.
  char speechHost[64] = "";
  int32_t speechPort = 443;
  char speechTaskPath[128] = "/x/material/wendal-interface/task";
  // The log id sent with every text-to-speech task (UUID form).
  char speechLogId[40] = "5f0c7a3e-2b1d-4e8f-9a6c-3d7b1e0f4a29";
  // The material server of the media library ("http://<host>[:<port>]",
  // no trailing '/'): category indexes "/<kind>/index.json" and pages
  // "/<kind>/type_<id>.json" below it. Empty: the material tabs show their
  // empty state and nothing is contacted.
  char materialServer[256] = "";
  // Base address (ending with '/') that replaces "kivo://" in material
  // addresses. Empty: such addresses are left as they are (and fail).
  char materialCdnBase[256] = "";
  // The partner music API ("http://<host>[:<port>]", no trailing '/'): a
  // music track without an address asks "/x/material/bgm/play?sid=<id>"
  // below it for its play address. Empty: such tracks are not fetched.
  char musicApiHost[256] = "";
};

// Delays of the statistics sender and the text-to-speech client, in ms.
struct CNetServiceTiming {
  int32_t statsQuietMs = 5000;    // nothing is sent this long after start
  int32_t dumpDelayMs = 20000;    // crash dumps go once, this long after start
  int32_t stayPeriodMs = 10000;   // a "stay" record this often while editing
  int32_t speechRetryMs = 200;    // a speech step is retried (or polled) after this
  int32_t packageReadGapMs = 10;  // pause between two package reads
};

// A copy of the current settings (taken under a lock).
CNetSettings NetGetSettings();
// Replaces the settings.
void NetSetSettings(const CNetSettings& settings);

// Reads the object "network" of a JSON settings file over the defaults and
// makes the result current. Its members carry the names of the fields above
// ("partnerSuffixes" an array of texts); a member of the wrong form or size is
// ignored with a warning. A missing file or object leaves the defaults (no
// host set: nothing is contacted). 0, or qor::kErrFailed when the file
// exists but does not parse (the defaults are then current).
int32_t NetLoadSettingsFile(const char* path);

class CJsonNode;
// Writes the current settings as the object "network" below `root`
// (replacing one already there), for the settings file.
void NetWriteSettings(CJsonNode* root);

// SHA-256 of a file as 64 lower-case hexadecimal digits; false when the file
// cannot be read.
bool NetSha256File(const char* path, char hex[65]);
// True when `hex` is 64 hexadecimal digits equal (without regard to case) to
// the digest `actual`.
bool NetDigestMatches(const char* expected, const char* actual);

// The current service delays, and their replacement (tests shorten them).
CNetServiceTiming NetGetTiming();
void NetSetTiming(const CNetServiceTiming& timing);
