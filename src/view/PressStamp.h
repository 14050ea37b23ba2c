// When the left press being handled happened, as the window system stamped
// it. Presses wait in the display's queue while the interface is busy, so
// the time a press is handled does not tell how far apart two presses came;
// the stamps do. Interface thread only.
#pragma once
#include <cstdint>

// The stamp (ms, wrapping) of the press being handled; 0 when the window
// gives none, where the handling time stands for it.
uint32_t ViewPressStamp();
void ViewSetPressStamp(uint32_t stamp);
