// startup: what the reset entry and the interrupt entry leave to main and the handlers.
// Prints the zero-initialised and initialised data as main finds them, then counts timer
// interrupts taken while the interrupted stack is 4 bytes off 8-byte alignment, and those
// whose handler found its own stack misaligned. main returns with the timer running.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pit/pit.h"

extern unsigned int zeroElsewhere;

extern "C" {
volatile unsigned int ticks;
volatile unsigned int misalignedHandlers;
}

namespace {

constexpr Pin consolePins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};
constexpr unsigned int TICKS_TO_WAIT = 5;

unsigned int zeroStatic;
unsigned int initialised = 0x1234ABCD;

void ISR_Pit() {
  unsigned int sp;
  asm volatile("mov %0, sp" : "=r"(sp));
  (void)PIT_GetPIVR();
  if ((sp & 7) != 0) {
    misalignedHandlers = misalignedHandlers + 1;
  }
  ticks = ticks + 1;
}

// Waits until `target` ticks with the stack pointer moved 4 bytes down.
void waitOnMisalignedStack(unsigned int target) {
  asm volatile(
      "sub sp, sp, #4\n"
      "1: ldr r1, [%0]\n"
      "cmp r1, %1\n"
      "blo 1b\n"
      "add sp, sp, #4\n" ::"r"(&ticks),
      "r"(target)
      : "r1", "cc", "memory");
}

}  // namespace

int main() {
  PIO_Configure(consolePins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("zero %u %u data %X\n\r", zeroElsewhere, zeroStatic, initialised);
  AIC_ConfigureIT(ID_SYS, 0, ISR_Pit);
  AIC_EnableIT(ID_SYS);
  PIT_Init(1000, MASTER_CLOCK_HZ / 1000000);
  PIT_EnableIT();
  waitOnMisalignedStack(TICKS_TO_WAIT);
  printf("misaligned handlers %u\n\r", misalignedHandlers);
  return 0;
}
