/*
 * Lists a vendor code for each display card found under a DRM class folder. GpuSetDrmFolder and
 * GpuVendorCodes share the folder string through a mutex. GpuVendorCodes copies that folder, gets
 * the card numbers from CardNumbers, reads each card's device/vendor file and maps the hex id
 * through VendorOf.
 */
#include "core/GpuVendor.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_drmMutex;
std::string g_drmFolder = "/sys/class/drm/";

int32_t VendorOf(const char* text) {
  // Base 16 accepts the 0x prefix and stops at the newline, so text such as "0x8086\n" yields
  // 0x8086; text with no hex digits yields 0 and falls to the default.
  switch (std::strtoul(text, nullptr, 16)) {
    case 0x10de:
      return kGpuVendorNvidia;
    case 0x8086:
      return kGpuVendorIntel;
    case 0x1002:
      return kGpuVendorAmd;
    default:
      return kGpuVendorNone;
  }
}

// Card numbers of the "cardN" entries of a folder, ascending.
std::vector<int> CardNumbers(const std::string& folder) {
  std::vector<int> out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    // Requires at least one character after "card"; the digit loop below then rejects connector
    // names such as "card1-HDMI-A-1".
    if (std::strncmp(n, "card", 4) != 0 || !n[4]) continue;
    bool digits = true;
    for (const char* p = n + 4; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
    // Allowing at most eight digits keeps the atoi result within int range.
    if (digits && std::strlen(n + 4) < 9) out.push_back(std::atoi(n + 4));
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

void GpuSetDrmFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(g_drmMutex);
  g_drmFolder = folder ? folder : "/sys/class/drm/";
  if (!g_drmFolder.empty() && g_drmFolder.back() != '/') g_drmFolder += '/';
}

std::vector<int32_t> GpuVendorCodes() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(g_drmMutex);
    // The folder is copied so the directory scan and file reads run without holding the lock.
    folder = g_drmFolder;
  }
  std::vector<int32_t> vendors;
  for (int n : CardNumbers(folder)) {
    const std::string path = folder + "card" + std::to_string(n) + "/device/vendor";
    FILE* f = std::fopen(path.c_str(), "r");
    // A card with no readable vendor file adds nothing, so result indices need not match card
    // numbers.
    if (!f) continue;
    char text[32] = {};
    if (std::fgets(text, sizeof(text), f)) vendors.push_back(VendorOf(text));
    std::fclose(f);
  }
  return vendors;
}
