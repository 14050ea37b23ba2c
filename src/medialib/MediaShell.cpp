/*
 * Checks that an id names one entry directly below a root before that entry is deleted, and starts
 * the desktop opener on a file or address.
 */
#include "medialib/MediaShell.h"

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "core/BaseLog.h"
#include "core/Result.h"

extern char** environ;

using namespace qor;

bool MediaSafeChild(const std::string& root, const std::string& id) {
  // An id that is empty, ".", "..", longer than 255 characters or paired with an empty root is
  // refused before the disk is touched.
  if (id.empty() || id == "." || id == ".." || root.empty() || id.size() > 255) return false;
  for (unsigned char c : id)
    if (c == '/' || c == '\\' || c < 0x20) return false;
  std::string base = root;
  if (base.back() != '/') base += '/';
  const std::string path = base + id;
  struct stat st;
  // A missing entry passes, because there is nothing to delete.
  if (lstat(path.c_str(), &st) != 0) return true;  // nothing there to delete
  char realRoot[PATH_MAX], realPath[PATH_MAX];
  // Symbolic links are resolved on both sides. For example, with root "/d/x" and id "a", p is
  // "/d/x/a" and r is "/d/x/": p passes only if it begins with r and has no further '/'. A link
  // that resolves outside the root fails the prefix test.
  if (!realpath(base.c_str(), realRoot) || !realpath(path.c_str(), realPath)) return false;
  std::string r = realRoot;
  if (r.back() != '/') r += '/';
  const std::string p = realPath;
  // Directly below the root: the root's text, then one component.
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p.find('/', r.size()) == std::string::npos;
}

int32_t MediaShellOpen(const std::string& target) {
  // A leading '-' is refused so the opener cannot read the target as an option.
  if (target.empty() || target[0] == '-') return kErrArg;
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
    QLOG_WARN("The desktop opener did not start for %s.", target.c_str());
    return kErrFailed;
  }
  return kOk;
}
