// nandecc: a console and the debug library's Hamming code, linked for a benchmark to call by
// symbol once main has returned, with a page and its codes in SRAM.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"

extern "C" {
unsigned char eccPage[2048];
unsigned char eccCodes[24];
}

namespace {
constexpr Pin consolePins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};
}  // namespace

int main() {
  PIO_Configure(consolePins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- nandecc --\n\r");
  return 0;
}
