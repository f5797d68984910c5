#pragma once
// lwIP's Ethernet interface "en" on the MAC driver: frames out through EMAC_Send, and
// received frames, polled from the main loop, copied into pool buffers for IP or ARP.
#include "lwip/err.h"
#include "lwip/ip4_addr.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/prot/ethernet.h"

// The interface's own record: its MAC address.
struct emacif {
  struct eth_addr ethaddr;
};

extern "C" {
extern emacif Emacif_config;

// Copies the 6 bytes at addr into Emacif_config, before the interface is added.
void emacif_setmac(const unsigned char *addr);
// The interface's initialisation, called by netif_add.
err_t emacif_init(struct netif *netif);
// IP packets: address resolution, then the link output.
err_t emacif_output(struct netif *netif, struct pbuf *p, const ip4_addr_t *ipaddr);
// Sends the chain p as one frame; ERR_BUF when it is longer than a frame or the MAC
// refuses it.
err_t low_level_output(struct netif *netif, struct pbuf *p);
// Takes at most one received frame from the MAC and hands it to the stack.
void emacif_poll(struct netif *netif);
}
