#pragma once
// The device layer between uIP and the Ethernet MAC driver.
#include "uip.h"

extern "C" {
extern const uip_eth_addr MacAddress;
// Console, banner, MAC, its interrupt, PHY and link.
void tapdev_init(void);
// Length of a frame copied into uip_buf, 0 when none.
unsigned int tapdev_read(void);
// Queues uip_len bytes of uip_buf.
void tapdev_send(void);
void ISR_Emac(void);
}
