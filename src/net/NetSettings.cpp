#include "net/NetSettings.h"

#include <mutex>

namespace {
std::mutex& SettingsLock() {
  static std::mutex lock;
  return lock;
}
CNetSettings& Settings() {
  static CNetSettings settings;
  return settings;
}
}  // namespace

CNetSettings NetGetSettings() {
  std::lock_guard<std::mutex> guard(SettingsLock());
  return Settings();
}

void NetSetSettings(const CNetSettings& settings) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Settings() = settings;
}
