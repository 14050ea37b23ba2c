// A minimal interface module for the entry tests: it is created, runs one
// step that quits, and is destroyed.
#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int32_t qorCreateView(void** view) {
  static int marker;
  *view = &marker;
  return 0;
}
__attribute__((visibility("default"))) int32_t qorFreshView(void*) { return (int32_t)0x80000001; }
__attribute__((visibility("default"))) int32_t qorDestroyView(void*) { return 0; }
}
