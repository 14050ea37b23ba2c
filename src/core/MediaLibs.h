// FFmpeg's format and codec libraries are loaded at run time, not by the
// program loader: with what they depend on they are about a hundred shared
// libraries, which the loader would otherwise map and bind before main runs,
// ahead of the editor's window. The functions of theirs that the program
// calls are defined here and forward to the loaded libraries.
#pragma once

// Starts loading both libraries on a thread of its own (once; later calls do
// nothing), so that the load runs beside other start-up work. While it runs
// it holds the program loader's lock, which dlopen, dlsym and the creation of
// a thread also take. The first call into either library waits for a load in
// progress, or loads them itself.
void MediaLibsPreload();
