// The item's picture that the crop, cut-out and polyline editors show: a
// buffer of the fitted picture's size that the engine fills through the
// bridge, the fit of a source size into an area, and the retry of a picture
// the item's media worker has not decoded yet.
#pragma once
#include <cstdint>

#include "core/FrameDraw.h"
#include "core/QorRecords.h"

class CViewBase;
class CViewInst;

// Where a source of srcW x srcH lies in an area of areaW x areaH, keeping its
// aspect and centred (integer arithmetic). Left and top are offsets into the
// area. False for a size that is not positive.
bool PropFitPicture(int32_t srcW, int32_t srcH, int32_t areaW, int32_t areaH, qorRect* out);

// The media time of the picture under the play head: play head - item start
// + in-point.
int64_t PropMediaTime(CViewInst* inst, void* item);

// Asks for the property host to be drawn again 100 ms later, so a picture
// that was not ready is fetched once more.
void PropRetryPicture(CViewInst* inst, CViewBase* view);

class CPropPicture {
 public:
  static constexpr int32_t kEventPresentView = 0x50000002;
  static constexpr int32_t kRetryMs = 100;

  CPropPicture() = default;
  ~CPropPicture() { Free(); }
  CPropPicture(const CPropPicture&) = delete;
  CPropPicture& operator=(const CPropPicture&) = delete;

  // Makes the buffer at the size (a buffer of another size is dropped);
  // true when it was made anew.
  bool Ensure(int32_t width, int32_t height);
  // Fills the buffer with the item's picture at the media time (mode 1).
  int32_t Fetch(CViewInst* inst, void* item, int64_t mediaTime);
  void Free();

  AVFrame* Frame() const { return frame; }
  // The RGBA word at (x, y) of the buffer; false outside it.
  bool PixelAt(int32_t x, int32_t y, uint32_t* out) const;

  void* item = nullptr;
  int64_t time = -1;

 private:
  AVFrame* frame = nullptr;
  qorRenderFrame record;
};
