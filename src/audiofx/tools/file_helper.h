// File helpers of the audio effect library.
#pragma once

#include <stdint.h>
#include <stdio.h>

// Closes a stream already held in *stream, then opens path in binary mode for
// reading (write_flag 0) or writing; 0, or -1 with a line on standard error.
int open_file(FILE** stream, const char* path, int write_flag);
// Size of the stream in bytes (the position at its end, as a 32-bit size);
// the stream is left at its start.
uint32_t file_size(FILE* stream);
