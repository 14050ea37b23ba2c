// Helpers shared by the core tests.
#pragma once
#include <unistd.h>

#include <string>

namespace velmo_core_test {

// Folder of this test program, with a trailing '/', read from /proc (the
// outside reference for the library's own module-folder lookup).
inline std::string ProgramDir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  exe[n > 0 ? n : 0] = 0;
  std::string s(exe);
  return s.substr(0, s.rfind('/') + 1);
}

}  // namespace velmo_core_test
