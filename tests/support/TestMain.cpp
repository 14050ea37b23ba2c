// Shared main of every test executable. After the tests it takes GLFW down
// (every window and context, the display connection, and with them the
// driver's worker threads), so that the leak check at exit runs in a
// process where only the main thread is left.
#include <gtest/gtest.h>

#include "support/TestGL.h"
#include "support/TestProcess.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's __tls_get_addr interceptor of this compiler generation
// mistakes some dynamic TLS blocks (those of the GL driver, loaded with
// dlopen) for blocks with an old glibc header and reads two words before
// them; the leak checker's tracer then dies at exit with signal 11. Dynamic
// TLS is only used by libraries loaded at run time, whose leaks are
// suppressed anyway, so it is not intercepted.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
extern "C" const char* __lsan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  velmo_test::PrepareTestProcess();
  int rc = RUN_ALL_TESTS();
  velmo_test::ShutdownGL();
  if (velmo_test::ReportThreadsLeft() != 0 && rc == 0) rc = 1;
  velmo_test::FinishTestProcess();
  return rc;
}
