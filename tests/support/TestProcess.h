// Process-wide set-up and checks of the shared test main.
#pragma once

namespace velmo_test {

// Points XDG_DATA_HOME at a fresh temporary folder, so that nothing a test
// runs writes into the user's own data folder (tests that need their own
// folder set it again).
void PrepareTestProcess();
// Removes what PrepareTestProcess made.
void FinishTestProcess();
// Waits a little for threads that are on their way out, then writes the
// names of the threads still running besides the main one to standard
// error. Returns their number. With VELMO_STRICT_THREADS=1 in the
// environment the shared main fails a program that leaves threads behind.
int ReportThreadsLeft();

}  // namespace velmo_test
