// The tick: RC compare of timer/counter 0 in waveform mode, restarting on RC.
#include "arch/sys_arch.h"

#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/aic/aic.h"
#include "peripherals/tc/tc.h"
#include "utility/trace.h"

namespace {
constexpr unsigned int TICK_HZ = 1000;
}  // namespace

extern "C" {

volatile uint32_t clockTick;

void sys_init_timing(void) {
  printf("P: clock time initialize - TC0\n\r");
  PMC->PMC_PCER = 1u << ID_TC0;
  unsigned int div = 0;
  unsigned int tcclks = 0;
  if (TC_FindMckDivisor(TICK_HZ, MASTER_CLOCK_HZ, &div, &tcclks) == 0) {
    printf("F: Fail to generate the desired frequency %d\n\r", TICK_HZ);
    TRACE_Halt();
  }
  TC_Configure(TC0, tcclks | TC_CMR_WAVE | TC_CMR_CPCTRG);
  // The counter runs at MASTER_CLOCK_HZ / div, so this many counts last 1 ms: 48 MHz and a divisor
  // of 2 would give 24000.
  TC0->TC_RC = MASTER_CLOCK_HZ / (div * TICK_HZ);
  AIC_DisableIT(ID_TC0);
  AIC_ConfigureIT(ID_TC0, 0, ISR_Tc0);
  TC0->TC_IER = TC_SR_CPCS;
  AIC_EnableIT(ID_TC0);
  // Cleared before the channel starts, so the first tick is not lost.
  clockTick = 0;
  TC_Start(TC0);
}

uint32_t sys_get_ms(void) { return clockTick; }

// Reading TC_SR acknowledges the compare; without it the interrupt would be raised again at once.
void ISR_Tc0(void) {
  (void)TC0->TC_SR;
  clockTick = clockTick + 1;
}
}
