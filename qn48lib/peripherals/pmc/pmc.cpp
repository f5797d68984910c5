/*
 * Turns on one peripheral clock; identifiers from 32 up are refused, since the shift would be
 * undefined.
 */
#include "peripherals/pmc/pmc.h"

#include "utility/trace.h"

extern "C" void PMC_EnablePeripheral(unsigned int id) {
  SANITY(id < 32);
  if (id >= 32) {
    return;
  }
  if ((PMC->PMC_PCSR & (1u << id)) != 0) {
    LOG_INFO("PMC_EnablePeripheral: clock of peripheral %u is already enabled\n\r", id);
    return;
  }
  PMC->PMC_PCER = 1u << id;
}
