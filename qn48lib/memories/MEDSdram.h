#pragma once
// SDRAM medium: a window of SDRAM as a RAM disk. Its operations copy at once with the
// processor and call the callback before they return. Writes move 32-bit words: address,
// length and data buffer word-aligned.
#include "memories/Media.h"

extern "C" {
// Prints "I: Sdram init"; the medium covers [baseAddress, baseAddress + size).
void MEDSdram_Initialize(Media *media, unsigned int baseAddress, unsigned int size);
}
