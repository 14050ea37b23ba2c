// Process entry services: the single-instance check, the replaceable view
// module loader and the crash dump writer.
#pragma once
#include <cstdint>

// Build number of the program: the module search starts above it and the
// crash dump name carries it.
constexpr int32_t kVelmoBuild = 142;

// True when a top-level X11 window titled `title` exists on the display; it
// is then activated (_NET_ACTIVE_WINDOW). False without a display.
bool ActivateExistingWindow(const char* title);

// Finds the newest "qorMaterial/app/qorView<N>.so" (N from 1000 down to
// build + 1, empty files skipped), loads it and calls its qorCreateView. 0 (or
// the non-negative result of qorCreateView), qor::kErrFailed when no module
// file qualifies, it does not load or lacks qorCreateView.
int32_t ViewPluginLoad();
// Loads the module and drives it until it quits: 0 when it ran and quit,
// qor::kErrFailed when no module could be loaded.
int32_t ViewPluginRun();
// Number N of the module file ViewPluginLoad would take now; 0 for none.
int32_t ViewPluginFindNewest();
// True when the module file's SHA-256 equals the published one of the
// network settings (viewModuleSha256); false when none is published.
bool ViewModuleTrusted(const char* path);

// Makes the network settings of the settings file current
// ("qorMaterial/VelmoSetting.json" beside the program, object "network"):
// without it every service stays off. The result of NetLoadSettingsFile.
int32_t LoadNetworkSettings();

// Installs the process-wide fatal-signal handler that writes
// "Velmo_<date>_<time>_142.dmp" in the current folder (or "<program>.dmp"
// when that name is taken) with async-signal-safe calls only. Repeated calls
// install once.
void InstallCrashDumpFilter();

// The whole process run after the locale is set; what main returns.
int VelmoMain(int argc, char** argv);
