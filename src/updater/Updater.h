// velmoUpdate: replaces an installed editor with the contents of a
// downloaded update package lying beside the updater, then starts the editor
// again. The updater lies two folders below the install folder (in the
// editor's "qorMaterial/app/"); it finds the newest package, asks the running
// editor to close, checks the package against its published SHA-256,
// unpacks it into a staging folder and only then moves the new files into
// place, so a failure at any step leaves the installed editor as it was.
#pragma once
#include <cstdint>
#include <string>

namespace upd {

// What the updater may be told through "velmoUpdate.json" beside it. Every
// value has the default the editor's packages use on Linux.
struct UpdaterSettings {
  std::string editorName = "velmo";           // program started in the install folder
  std::string packagePrefix = "Velmo_linux";  // packages are <prefix><suffix>.zip
  std::string windowTitle = "plomeVideo";     // title of the editor's main window
  bool dialogs = true;                        // also show failures with zenity
  int32_t pollMs = 10;                        // wait between two looks for the window
  int32_t maxPolls = 300;                     // looks after which the close failed
};

// Reads the settings file; a missing file keeps the defaults, a value of the
// wrong kind or a name that is not a plain file name is ignored.
UpdaterSettings LoadSettings(const std::string& path);

// True for a version suffix or program name made only of [A-Za-z0-9._-],
// between 1 and 128 characters and not "." or "..".
bool PlainName(const std::string& name);

// The package to install from `ownDir` (ending with '/'): <prefix><suffix>.zip
// when it is not empty, else the highest <prefix>N.zip for N = 1000 down to
// 46. Empty files count as missing; an unusable suffix skips the named look.
// Empty when none is found.
std::string FindPackage(const std::string& ownDir, const std::string& prefix, const std::string& suffix);

// The folder two levels above `ownDir` ("/p/qorMaterial/app/" gives "/p/");
// empty when `ownDir` does not lie that deep.
std::string TargetFolder(const std::string& ownDir);

// Checks the package against "<package>.sha256" (64 hexadecimal digits, as
// sha256sum writes them). 0 when they match; else a reason in `why`.
int32_t VerifyPackage(const std::string& package, std::string* why);

// Closes the editor's window: sends one close request when a window with the
// title exists, then looks again every pollMs until it is gone. 0 when no
// window is left; non-zero when it was still there after maxPolls looks.
int32_t CloseEditor(const UpdaterSettings& s);

// Unpacks the package into a staging folder beside `target`, checks that
// every entry arrived and that no new file collides with a folder of the
// install (or the reverse), then moves the files into `target`, keeping the
// replaced ones aside until all are in place. On any failure every file is
// put back as it was. 0 on success; else a reason in `why`.
int32_t InstallPackage(const std::string& package, const std::string& target, std::string* why);

// The whole run: `suffix` is the command line behind the program name,
// `ownDir` the updater's folder. Returns the process exit code (0 success,
// 1 failure) and writes the failure message into `message`.
int32_t RunUpdater(const std::string& suffix, const std::string& ownDir, const UpdaterSettings& s,
                   std::string* message);

}  // namespace upd
