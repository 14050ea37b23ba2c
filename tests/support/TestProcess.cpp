#include "support/TestProcess.h"

#include <dirent.h>
#include <dlfcn.h>
#include <ftw.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace velmo_test {

namespace {
std::string g_dataHome;

int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

// Names of the threads of this process other than the calling one.
std::vector<std::string> OtherThreads() {
  std::vector<std::string> names;
  const std::string self = std::to_string((long)gettid());
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    std::string name = e->d_name;
    if (FILE* f = std::fopen(("/proc/self/task/" + name + "/comm").c_str(), "r")) {
      char comm[64] = {0};
      if (std::fgets(comm, sizeof(comm), f)) {
        comm[strcspn(comm, "\n")] = 0;
        name += " (" + std::string(comm) + ")";
      }
      std::fclose(f);
    }
    names.push_back(name);
  }
  closedir(d);
  return names;
}
}  // namespace

void PrepareTestProcess() {
  // A test program started again by a test of this one (a death test runs
  // the program anew) shares its parent's folder, which the parent removes:
  // the child may end with _exit and would leave a folder of its own behind.
  if (const char* inherited = std::getenv("VELMO_TEST_DATA_HOME")) {
    if (*inherited) {
      setenv("XDG_DATA_HOME", inherited, 1);
      return;
    }
  }
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velmo-data-XXXXXX";
  if (!mkdtemp(tmpl.data())) return;
  g_dataHome = tmpl;
  setenv("XDG_DATA_HOME", g_dataHome.c_str(), 1);
  setenv("VELMO_TEST_DATA_HOME", g_dataHome.c_str(), 1);
}

void FinishTestProcess() {
  if (!g_dataHome.empty()) nftw(g_dataHome.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  g_dataHome.clear();
}

int ReportThreadsLeft() {
  std::vector<std::string> left = OtherThreads();
  // Detached threads that were told to stop may still be finishing.
  for (int i = 0; i < 40 && !left.empty(); ++i) {
    usleep(50000);
    left = OtherThreads();
  }
  if (left.empty()) return 0;
  std::fprintf(stderr, "threads still running after the tests:");
  for (const std::string& n : left) std::fprintf(stderr, " %s", n.c_str());
  std::fprintf(stderr, "\n");
  const char* strict = std::getenv("VELMO_STRICT_THREADS");
  return (strict && std::strcmp(strict, "1") == 0) ? (int)left.size() : 0;
}

namespace {
int ListDriverLibrary(struct dl_phdr_info* info, size_t, void* user) {
  const char* name = info->dlpi_name;
  if (!name || !*name) return 0;
  static const char* const kDriver[] = {"/dri/",    "libgallium", "libLLVM",   "libGLX_mesa",
                                        "libglapi", "libdrm",     "libvulkan", "libVkLayer"};
  for (const char* part : kDriver) {
    if (std::strstr(name, part)) {
      static_cast<std::vector<std::string>*>(user)->push_back(name);
      break;
    }
  }
  return 0;
}
}  // namespace

void PinGraphicsDrivers() {
  std::vector<std::string> names;
  dl_iterate_phdr(ListDriverLibrary, &names);
  for (const std::string& name : names) dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace velmo_test
