/*
 * Sets, reads and arms the real-time timer. RTT_SetPrescaler overwrites the whole mode register,
 * so RTT_EnableIT has to come after it.
 */
#include "peripherals/rtt/rtt.h"

#include "utility/trace.h"

namespace {

constexpr uint32_t interrupt_enables = RTTC_RTMR_ALMIEN | RTTC_RTMR_RTTINCIEN;

}  // namespace

extern "C" void RTT_SetPrescaler(QN48S_RTTC *rtt, unsigned short prescaler) {
  rtt->RTTC_RTMR = prescaler | RTTC_RTMR_RTTRST;
}

extern "C" unsigned int RTT_GetTime(QN48S_RTTC *rtt) { return rtt->RTTC_RTVR; }

extern "C" void RTT_EnableIT(QN48S_RTTC *rtt, unsigned int sources) {
  // Other low bits would alter the prescaler or restart the count.
  REQUIRE((sources & (0xFFFF | RTTC_RTMR_RTTRST)) == 0, "RTT_EnableIT: Wrong sources value.\n\r");
  set_bits(rtt->RTTC_RTMR, sources & interrupt_enables);
}

extern "C" unsigned int RTT_GetStatus(QN48S_RTTC *rtt) { return rtt->RTTC_RTSR; }

extern "C" void RTT_SetAlarm(QN48S_RTTC *pRtt, unsigned int time) {
  SANITY(time > 0);
  // A time of 100 stores 99; 0 would wrap to 0xFFFFFFFF.
  pRtt->RTTC_RTAR = time - 1;
}
