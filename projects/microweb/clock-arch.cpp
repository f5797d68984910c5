/*
 * Counts milliseconds in clockTick from the RC-compare interrupt of timer/counter 0 and returns
 * the count as clock_time_t. clock_init has to run before a timer is set, because it zeroes the
 * count and starts the channel as its last step. From then on the interrupt handler alone advances
 * the count.
 */
#include "clock-arch.h"

#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/aic/aic.h"
#include "peripherals/tc/tc.h"
#include "utility/trace.h"

namespace {

constexpr unsigned int TICKS_PER_SECOND = 1000;
constexpr unsigned int WAVEFORM_UP_TO_RC = 0xC000;

}  // namespace

extern "C" {
volatile unsigned int clockTick;
}

extern "C" void ISR_Tc0(void) {
  (void)TC0->TC_SR;
  clockTick = clockTick + 1;
}

extern "C" void clock_init(void) {
  printf("P: clock time initialize - TC0\n\r");
  PMC->PMC_PCER = 1u << ID_TC0;
  unsigned int div = 0;
  unsigned int tcclks = 0;
  if (TC_FindMckDivisor(TICKS_PER_SECOND, MASTER_CLOCK_HZ, &div, &tcclks) == 0) {
    printf("F: Fail to generate the desired frequency %d\n\r", TICKS_PER_SECOND);
    TRACE_Halt();
  }
  TC_Configure(TC0, tcclks | WAVEFORM_UP_TO_RC);
  TC0->TC_RC = MASTER_CLOCK_HZ / (div * TICKS_PER_SECOND);
  AIC_DisableIT(ID_TC0);
  AIC_ConfigureIT(ID_TC0, 0, ISR_Tc0);
  TC0->TC_IER = TC_SR_CPCS;
  AIC_EnableIT(ID_TC0);
  clockTick = 0;
  TC_Start(TC0);
}

extern "C" clock_time_t clock_time(void) { return static_cast<clock_time_t>(clockTick); }
