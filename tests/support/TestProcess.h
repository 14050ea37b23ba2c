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

// Keeps the graphics drivers loaded now (Mesa's GL driver and its
// libraries, the Vulkan loader, drivers and layers) mapped until the process
// ends. Mesa keeps a few blocks in the drivers' globals for the life of the
// process; a driver unloaded before the end (glfwTerminate, the last Vulkan
// device freed) takes those globals with it, and the leak check at exit
// then reports the blocks from a module it can no longer name, which the
// suppressions by library name cannot match. Called before anything that
// can unload a driver.
void PinGraphicsDrivers();

}  // namespace velmo_test
