#pragma once
// The Ethernet side of uIP: an 8-entry ARP cache, replies to requests for the host
// address, learning from replies, and the Ethernet header (or an ARP request in its place)
// of every IP packet the engine sends.
#include "uip.h"

inline constexpr unsigned int UIP_ARPTAB_SIZE = 8;
inline constexpr unsigned char UIP_ARP_MAXAGE = 120;

struct arp_entry {
  uip_ipaddr_t ipaddr;  // 0.0.0.0: free
  uip_eth_addr ethaddr;
  unsigned char time;   // ARP clock when last set
};

extern "C" {
void uip_arp_arpin(void);
void uip_arp_out(void);
void uip_arp_timer(void);
void uip_arp_update(const uip_ipaddr_t *ipaddr, const uip_eth_addr *ethaddr);
}
