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
CNetServiceTiming& Timing() {
  static CNetServiceTiming timing;
  return timing;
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

CNetServiceTiming NetGetTiming() {
  std::lock_guard<std::mutex> guard(SettingsLock());
  return Timing();
}

void NetSetTiming(const CNetServiceTiming& timing) {
  std::lock_guard<std::mutex> guard(SettingsLock());
  Timing() = timing;
}
