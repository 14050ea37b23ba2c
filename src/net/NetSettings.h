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
};

// A copy of the current settings (taken under a lock).
CNetSettings NetGetSettings();
// Replaces the settings.
void NetSetSettings(const CNetSettings& settings);
