// timerdrivers: a console and the timer and system-controller drivers, linked for the
// tests to call by symbol once main has returned.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pit/pit.h"
#include "peripherals/pmc/pmc.h"
#include "peripherals/rstc/rstc.h"
#include "peripherals/rtt/rtt.h"
#include "peripherals/tc/tc.h"

namespace {

constexpr Pin consolePins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};

struct Drivers {
  decltype(&PIT_Init) pitInit;
  decltype(&TC_FindMckDivisor) tcFindMckDivisor;
  decltype(&RTT_SetPrescaler) rttSetPrescaler;
  decltype(&RTT_EnableIT) rttEnableIt;
  decltype(&RSTC_SetExtResetLength) rstcSetExtResetLength;
  decltype(&PMC_EnablePeripheral) pmcEnablePeripheral;
};

// Keeps the drivers in the image.
constinit const volatile Drivers drivers = {PIT_Init, TC_FindMckDivisor, RTT_SetPrescaler,
                                            RTT_EnableIT, RSTC_SetExtResetLength,
                                            PMC_EnablePeripheral};

}  // namespace

// Where the tests' calls store their results.
extern "C" {
constinit volatile unsigned int results[2] = {0, 0};
}

int main(void) {
  PIO_Configure(consolePins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  (void)drivers.pitInit;
  (void)results[0];
  printf("-- timerdrivers --\n\r");
  return 0;
}
