/*
 * Opens a stdio stream in place of any stream already held, and measures a stream by seeking to
 * its end and back.
 */
#include "audiofx/tools/file_helper.h"

int open_file(FILE** stream, const char* path, int write_flag) {
  if (!stream) return -1;
  if (*stream) {
    fclose(*stream);
    *stream = NULL;
  }
  if (path) *stream = fopen(path, write_flag ? "wb" : "rb");
  if (!*stream) {
    fprintf(stderr, "Can not open file %s\n", path ? path : "(null)");
    return -1;
  }
  return 0;
}

uint32_t file_size(FILE* stream) {
  if (!stream) return 0;
  if (fseek(stream, 0, SEEK_END) != 0) return 0;
  long end = ftell(stream);
  fseek(stream, 0, SEEK_SET);
  // A failed ftell (-1) or an empty stream gives 0. A length beyond the 32-bit range wraps in the
  // conversion.
  return end > 0 ? (uint32_t)end : 0;
}
