// velmoUpdate <version>: installs the update package beside this program
// into the folder two levels above it and starts the editor again.
#include <spawn.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/OsLayer.h"
#include "updater/Updater.h"

extern char** environ;

namespace {
// The failure is always written to standard error; on a desktop it is also
// shown in a dialog that the user closes, as the updater has no window.
void ShowFailure(const upd::UpdaterSettings& s, const std::string& text) {
  std::fprintf(stderr, "qorUpdate Error: %s\n", text.c_str());
  const char* display = std::getenv("DISPLAY");
  if (!s.dialogs || !display || !*display) return;
  std::string arg = "--text=" + text;
  char* argv[] = {const_cast<char*>("zenity"), const_cast<char*>("--error"),
                  const_cast<char*>("--title=qorUpdate Error"), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "zenity", nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  waitpid(pid, &status, 0);
}
}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  std::string suffix;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) suffix += ' ';
    suffix += argv[i];
  }
  char dir[1024] = {0};
  ModuleGetDir(nullptr, dir, sizeof(dir));
  std::string ownDir = dir;
  upd::UpdaterSettings s = upd::LoadSettings(ownDir + "velmoUpdate.json");
  std::string message;
  int rc = upd::RunUpdater(suffix, ownDir, s, &message);
  if (rc != 0) ShowFailure(s, message);
  return rc;
}
