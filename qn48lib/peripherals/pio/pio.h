#pragma once
// PIO pins: descriptors of lines of one controller, applied from constant tables.
#include "boards/qn48vx220-dev/qn48vx220.h"

// Pin types.
inline constexpr unsigned char PIN_PERIPHERAL_A = 0;
inline constexpr unsigned char PIN_PERIPHERAL_B = 1;
inline constexpr unsigned char PIN_INPUT = 2;
inline constexpr unsigned char PIN_OUTPUT_LOW = 3;
inline constexpr unsigned char PIN_OUTPUT_HIGH = 4;

// Pin attribute bits.
inline constexpr unsigned char PIN_ATTR_NONE = 0;
inline constexpr unsigned char PIN_ATTR_PULLUP = 1 << 0;
inline constexpr unsigned char PIN_ATTR_DEGLITCH = 1 << 1;
inline constexpr unsigned char PIN_ATTR_MULTIDRIVE = 1 << 2;

struct Pin {
  unsigned int mask;        // lines of the controller
  QN48S_PIO *pio;           // the controller
  unsigned char id;         // its peripheral identifier
  unsigned char type;       // PIN_PERIPHERAL_A .. PIN_OUTPUT_HIGH
  unsigned char attribute;  // PIN_ATTR_* bits
};

extern "C" {
// Applies `size` descriptors in order; 1, or 0 at the first type above PIN_OUTPUT_HIGH.
unsigned char PIO_Configure(const Pin *list, unsigned int size);
void PIO_Set(const Pin *pin);
void PIO_Clear(const Pin *pin);
// 1 if any line reads high: the driven level for outputs, the line level otherwise.
unsigned char PIO_Get(const Pin *pin);
// 1 if any line is driven high.
unsigned char PIO_GetOutputDataStatus(const Pin *pin);
}
