// Reader of frame packages (".caf"): a 64-byte header starting with the
// bytes ".CAF", an entry table of 16 bytes per frame (int64 offset, int64
// size, little-endian) ended by an all-zero entry, and the encoded pictures
// anywhere in the rest of the file. The reader neither owns nor copies the
// bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class QorResourceReader {
 public:
  static const char* LogName() { return "QorResourceReader"; }
  static constexpr uint32_t kMagic = 0x4641432E;  // ".CAF"
  static constexpr size_t kHeaderSize = 64;
  static constexpr size_t kEntrySize = 16;

  struct Entry {
    int64_t offset = 0;
    int64_t size = 0;
  };

  // Reads the header and the entry table of `length` bytes. Data that is not
  // a package (wrong magic: one log line) or too short for its header leaves
  // value1 at -1 and no entries; a file shorter than its header and table
  // gives no entries; entries that leave the file are skipped.
  QorResourceReader(const uint8_t* data, size_t length);

  int32_t value1 = -1;
  int32_t value2 = 0, value3 = 0, value4 = 0, value5 = 0, value6 = 0;
  int32_t count = 0;  // as stored
  std::vector<Entry> entries;
};
