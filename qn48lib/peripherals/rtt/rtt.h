#pragma once
// Real-time timer: counts the 32768 Hz slow clock divided by its prescaler.
#include "boards/qn48vx220-dev/qn48vx220.h"

extern "C" {
// New prescaler; the count restarts from 0 and both interrupt enables are cleared.
void RTT_SetPrescaler(QN48S_RTTC *rtt, unsigned short prescaler);
unsigned int RTT_GetTime(QN48S_RTTC *rtt);
// sources: RTTC_RTMR_ALMIEN and/or RTTC_RTMR_RTTINCIEN.
void RTT_EnableIT(QN48S_RTTC *rtt, unsigned int sources);
// Alarm bit 0, increment bit 1; the read acknowledges both.
unsigned int RTT_GetStatus(QN48S_RTTC *rtt);
// The alarm goes off when the count reaches time (above 0).
void RTT_SetAlarm(QN48S_RTTC *pRtt, unsigned int time);
}
