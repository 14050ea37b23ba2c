#include "view/ResTable.h"

// Start and end labels of each archive, placed by the assembler file the
// build generates (one .incbin per archive).
extern "C" {
extern const uint8_t velmo_res_1001_start[];
extern const uint8_t velmo_res_1001_end[];
extern const uint8_t velmo_res_1003_start[];
extern const uint8_t velmo_res_1003_end[];
}

namespace {

struct ResEntry {
  int32_t id;
  const uint8_t* start;
  const uint8_t* end;
};

const ResEntry kTable[] = {
    {kResInterface, velmo_res_1001_start, velmo_res_1001_end},
    {kResFont, velmo_res_1003_start, velmo_res_1003_end},
};

}  // namespace

bool ResourceFind(int32_t id, const uint8_t** data, size_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  for (const ResEntry& e : kTable) {
    if (e.id != id) continue;
    if (e.end <= e.start) return false;
    if (data) *data = e.start;
    if (size) *size = (size_t)(e.end - e.start);
    return true;
  }
  return false;
}
