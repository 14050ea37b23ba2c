/*
 * POSIX helpers for path checks, flat folder listing and path joining; the zip and package
 * operations are stubs that return false.
 */
#include "render/MediaMngTools.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

bool CMediaMngTools::IsFileExist(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> CMediaMngTools::GetFileList(const std::string& folder) {
  std::vector<std::string> out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // ".", ".." and hidden entries
    const std::string path = JoinPath(folder, e->d_name);
    struct stat st;
    // stat follows symbolic links, so a link to a regular file is listed and a link to a folder is
    // not.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    out.push_back(path);
  }
  closedir(dir);
  return out;
}

// For example, ("a/", "/b") gives "a/b"; ("a", "b/") gives "a/b/", which becomes "a/b" once the
// trailing slash is dropped; and ("a/", "") gives "a".
std::string CMediaMngTools::JoinPath(const std::string& a, const std::string& b) {
  std::string out;
  if (a.empty() || b.empty()) {
    out = a + b;
  } else {
    const bool aSlash = a.back() == '/';
    const bool bSlash = b.front() == '/';
    if (aSlash && bSlash)
      out = a + b.substr(1);
    else if (aSlash || bSlash)
      out = a + b;
    else
      out = a + "/" + b;
  }
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool CMediaMngTools::UnzipFile(const std::string&, const std::string&) { return false; }
bool CMediaMngTools::IsZipFile(const std::string&) { return false; }
bool CMediaMngTools::IsPackageFile(const std::string&) { return false; }
bool CMediaMngTools::RemovePath(const std::string&) { return false; }
