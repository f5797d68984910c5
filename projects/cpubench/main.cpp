// cpubench: Dhrystone 2.1 runs per second, counted against the real-time timer, at four
// clock settings chosen from a console menu, with the instruction cache on or off.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "dhry.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/rtt/rtt.h"

// Drives the benchmark from single console keys: a digit picks a row of the clock table, and other
// keys toggle the instruction cache, start a measurement or show the menu. Clock and cache
// settings stay in the hardware registers, so a measurement runs under whatever was chosen last.
// Each measurement repeats testloop for one period of the real-time timer and prints the runs
// counted.
struct ClockConfiguration {
  unsigned short pck;  // processor clock in MHz, as shown
  unsigned short mck;  // master clock in MHz, as shown and as used for the console
  unsigned int pllr;   // CKGR_PLLAR
  unsigned int mckr;   // PMC_MCKR
};

namespace {

constexpr Pin pins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};

// The row index is both the number shown in the menu and the digit to press, so reordering rows
// changes the keys.
constexpr ClockConfiguration clockConfigurations[] = {
    {400, 133, 0x202A0101, 0x1302},
    {200, 100, 0x202A3F01, 0x010A},
    {96, 48, 0x207C3F03, 0x010E},
    {48, 48, 0x207C3F03, 0x0012},
};
constexpr unsigned int numConfigurations = 4;
static_assert(sizeof clockConfigurations / sizeof clockConfigurations[0] == numConfigurations);

constexpr uint32_t MCKR_CSS = 0x3;       // master clock source field
constexpr uint32_t MCKR_CSS_MAIN = 0x1;  // main oscillator
constexpr unsigned int CONTROL_ICACHE = 1u << 12;
constexpr unsigned short ONE_SECOND_PRESCALER = 0x8000;
constexpr int RUNS_PER_CALL = 25;
constexpr unsigned int MEASUREMENTS = 4;

// Spins until a requested status bit is set. There is no timeout, so a clock that never becomes
// ready halts the program here.
void WaitForPmc(uint32_t status) {
  while ((PMC->PMC_SR & status) == 0) {
  }
}

// Returns just after the counter changes, so the caller starts at the beginning of a period and
// not partway through one.
unsigned int WaitForNextSecond(void) {
  const unsigned int start = RTT_GetTime(RTTC);
  while (RTT_GetTime(RTTC) == start) {
  }
  return RTT_GetTime(RTTC);
}

}  // namespace

extern "C" {
void DisplayMenu(void);
void SetClockConfiguration(unsigned char configuration);
void ComputeDhrystonesPerSecond(void);
void ToggleInstructionCache(void);
unsigned int ReadControlRegister(void);
void WriteControlRegister(unsigned int control);
}

extern "C" void DisplayMenu(void) {
  printf("\n\rMenu :\n\r");
  printf("------\n\r");
  for (unsigned int i = 0; i < numConfigurations; ++i) {
    printf("  %u: Set PCK = %3d MHz, MCK = %3d MHz\n\r", i, clockConfigurations[i].pck,
           clockConfigurations[i].mck);
  }
  printf("  i: Toggle instruction cache\n\r");
  printf("  m: Perform measurements\n\r");
  printf("  h: Display this menu again\n\r\n\r");
}

extern "C" void SetClockConfiguration(unsigned char configuration) {
  if (configuration >= numConfigurations) {
    return;
  }
  const ClockConfiguration &clocks = clockConfigurations[configuration];
  printf("Setting clock configuration #%d ... ", configuration);

  // Run from the main oscillator while PLL A changes.
  PMC->PMC_MCKR = (PMC->PMC_MCKR & ~MCKR_CSS) | MCKR_CSS_MAIN;
  // The PLL must not be touched until the switch to the main oscillator has taken effect, since
  // the processor would still be running from it.
  WaitForPmc(PMC_SR_MCKRDY);
  PMC->CKGR_PLLAR = clocks.pllr;
  WaitForPmc(PMC_SR_LOCKA);
  // Sets the new dividers while still on the main oscillator, and only the later write selects the
  // final source. For the first row 0x1302 is written as 0x1301 here, then as 0x1302.
  PMC->PMC_MCKR = (clocks.mckr & ~MCKR_CSS) | MCKR_CSS_MAIN;
  WaitForPmc(PMC_SR_MCKRDY);
  PMC->PMC_MCKR = clocks.mckr;
  WaitForPmc(PMC_SR_MCKRDY);

  // The baud rate divisor depends on the master clock, so the console has to be set up again
  // before anything more is printed.
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, clocks.mck * 1000000u);
  printf("done.\n\r");
}

extern "C" void ComputeDhrystonesPerSecond(void) {
  printf("Computing dhrystones per second ...\n\r");
  RTT_SetPrescaler(RTTC, ONE_SECOND_PRESCALER);
  for (unsigned int i = 0; i < MEASUREMENTS; ++i) {
    // Starting afresh for each measurement keeps the time spent printing the previous result out
    // of the count.
    const unsigned int second = WaitForNextSecond();
    unsigned int count = 0;
    // The time is checked only between calls, so a batch that crosses the end of the second is
    // counted whole. Results are multiples of 25 and can be up to one batch too high.
    while (RTT_GetTime(RTTC) == second) {
      testloop(RUNS_PER_CALL);
      count += RUNS_PER_CALL;
    }
    printf(" - %u dhrystones per second\n\r", count);
  }
  printf("Finished\n\r");
}

extern "C" unsigned int ReadControlRegister(void) {
  unsigned int control;
  // The volatile keyword makes the compiler perform the read at each call, as the register can
  // change without its knowledge.
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(control));
  return control;
}

extern "C" void WriteControlRegister(unsigned int control) {
  asm volatile("mcr p15, 0, %0, c1, c0, 0" : : "r"(control) : "memory");
}

extern "C" void ToggleInstructionCache(void) {
  // Reads the register first so that only the cache bit changes; the other control bits, which
  // affect the whole system, are written back as found.
  const unsigned int control = ReadControlRegister();
  if ((control & CONTROL_ICACHE) != 0) {
    printf("Instruction cache disabled.\n\r");
    WriteControlRegister(control & ~CONTROL_ICACHE);
  } else {
    printf("Instruction cache enabled.\n\r");
    WriteControlRegister(control | CONTROL_ICACHE);
  }
}

int main(void) {
  PIO_Configure(pins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Cpubench 1.4 --\n\r");
  DisplayMenu();

  for (;;) {
    const unsigned char key = DBGU_GetChar();
    // Keys '0' to '3' become 0 to 3 by subtracting '0'. The upper limit follows the table size.
    if (key >= '0' && key < '0' + numConfigurations) {
      SetClockConfiguration(static_cast<unsigned char>(key - '0'));
    } else if (key == 'h') {
      DisplayMenu();
    } else if (key == 'm') {
      ComputeDhrystonesPerSecond();
    } else if (key == 'i') {
      ToggleInstructionCache();
    } else {
      printf("No menu entry for '%c'\n\r", key);
    }
  }
}
