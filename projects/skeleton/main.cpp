// skeleton: the frame every program starts from: console pins, console, banner.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"

namespace {

// Debug unit receive and transmit lines.
constexpr Pin pins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};

}  // namespace

int main() {
  PIO_Configure(pins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Skeleton 1.4 --\n\r");
  return 0;
}
