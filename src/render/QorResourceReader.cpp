/*
 * Parses a frame package's header fields and its table of (offset, size) entries from a borrowed
 * byte buffer, keeping only entries that lie inside the buffer; all of the work happens in the
 * constructor.
 */
#include "render/QorResourceReader.h"

#include <cstring>

#include "core/BaseLog.h"

namespace {

template <class T>
T At(const uint8_t* data, size_t offset) {
  T v;
  memcpy(&v, data + offset, sizeof(T));  // the format and the machine are little-endian
  return v;
}

}  // namespace

QorResourceReader::QorResourceReader(const uint8_t* data, size_t length) {
  if (!data || length < 4 || At<uint32_t>(data, 0) != kMagic) {
    QLOG_INFO("don't get caf file!\n");
    return;
  }
  if (length < kHeaderSize) return;
  value1 = At<int32_t>(data, 4);
  value2 = At<int32_t>(data, 8);
  value3 = At<int32_t>(data, 12);
  value4 = At<int32_t>(data, 20);
  value5 = At<int32_t>(data, 24);
  value6 = At<int32_t>(data, 36);
  count = At<int32_t>(data, 44);
  if (count <= 0) return;
  // The sum is 64-bit, so a large count cannot overflow it: a count of 3 gives 64 + 3 * 16 = 112,
  // so a 100-byte buffer yields no entries.
  const uint64_t tableEnd = kHeaderSize + (uint64_t)kEntrySize * (uint64_t)count;
  if (tableEnd > length) return;  // shorter than its own table
  int64_t prevOffset = At<int64_t>(data, 48), prevSize = At<int64_t>(data, 56);
  // When the header's int64 values at bytes 48 and 56 are both zero, no entry is read.
  for (uint64_t pos = kHeaderSize; !(prevOffset == 0 && prevSize == 0) && pos < tableEnd; pos += kEntrySize) {
    Entry e;
    e.offset = At<int64_t>(data, (size_t)pos);
    e.size = At<int64_t>(data, (size_t)pos + 8);
    prevOffset = e.offset;
    prevSize = e.size;
    if (e.offset == 0 && e.size == 0) break;
    // A frame must lie inside the file.
    if (e.offset < 0 || e.size <= 0 || (uint64_t)e.offset > length || (uint64_t)e.size > length - (uint64_t)e.offset)
      continue;
    entries.push_back(e);
  }
}
