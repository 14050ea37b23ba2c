// Key codes as the window reports them (GLFW's numbering), shared by the
// views that handle keys.
#pragma once

#include <cstdint>

namespace qor {

enum ViewKeyCode : int32_t {
  kKeySpace = 32,
  kKeyMinus = 45,
  kKeyEqual = 61,
  kKeyV = 86,
  kKeyEscape = 256,
  kKeyEnter = 257,
  kKeyBackspace = 259,
  kKeyDelete = 261,
  kKeyRight = 262,
  kKeyLeft = 263,
  kKeyDown = 264,
  kKeyUp = 265,
  kKeyHome = 268,
  kKeyEnd = 269,
  kKeyF2 = 291,
  kKeyF3 = 292,
  kKeyPad0 = 320,
  kKeyPad9 = 329,
  kKeyPadDecimal = 330,
  kKeyPadMinus = 333,
  kKeyPadEnter = 335,
  kKeyShiftL = 340,
  kKeyCtrlL = 341,
  kKeyAltL = 342,
  kKeyShiftR = 344,
  kKeyCtrlR = 345,
  kKeyAltR = 346,
};

}  // namespace qor
