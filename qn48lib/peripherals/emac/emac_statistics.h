#pragma once
// The MAC's statistics as the Ethernet programs print them on a console key.
#include "peripherals/emac/emac.h"
#include "peripherals/emac/emac_diagnostics.h"

// Reads the counters, clearing them, and prints one line for each.
[[gnu::noinline]] inline void EMAC_PrintStatistics(void) {
  EmacStats stats;
  EMAC_GetStatistics(&stats, 1);
  ETH_PrintLine("=== EMAC Statistics ===\n\r");
  ETH_PrintLine(" .tx_packets = %d\n\r", stats.tx_packets);
  ETH_PrintLine(" .tx_comp = %d\n\r", stats.tx_comp);
  ETH_PrintLine(" .tx_errors = %d\n\r", stats.tx_errors);
  ETH_PrintLine(" .collisions = %d\n\r", stats.collisions);
  ETH_PrintLine(" .tx_exausts = %d\n\r", stats.tx_exausts);
  ETH_PrintLine(" .tx_underruns = %d\n\r", stats.tx_underruns);
  ETH_PrintLine(" .rx_packets = %d\n\r", stats.rx_packets);
  ETH_PrintLine(" .rx_eof = %d\n\r", stats.rx_eof);
  ETH_PrintLine(" .rx_ovrs = %d\n\r", stats.rx_ovrs);
  ETH_PrintLine(" .rx_bnas = %d\n\r", stats.rx_bnas);
}
