/*
 * Makes a per-test folder with mkdtemp under TMPDIR, or /tmp when it is unset or empty, and
 * removes it with all its contents in the destructor. It also has whole-file read, write and
 * sorted directory listing helpers.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <ftw.h>
#include <unistd.h>

namespace velmo_test {

namespace {
// nftw stops its walk at the first callback that returns nonzero, so a failing remove ends the
// cleanup.
int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }
}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velmo-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

// FTW_DEPTH visits a folder's contents before the folder, so remove finds it empty; FTW_PHYS
// removes symbolic links instead of following them.
TempDir::~TempDir() { nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool WriteFileText(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(data.data(), (std::streamsize)data.size());
  f.close();
  // Checked after close so a failed final flush also counts.
  return !f.fail();
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velmo_test
