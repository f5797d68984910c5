/*
 * Connects uIP's packet buffer to the Ethernet MAC driver. tapdev_init has to run first: it brings
 * up the console, then the MAC and its interrupt, then the PHY, and returns once the link is up or
 * a PHY step has failed. After that tapdev_read polls a received frame into uip_buf, and
 * tapdev_send queues uip_len bytes from that same buffer, so a frame must be dealt with before the
 * next read overwrites it. ISR_Emac hands the MAC's interrupt to the driver.
 */
#include "tapdev.h"

#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "components/ethernet/dm9161/dm9161.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/emac/emac.h"
#include "peripherals/pio/pio.h"
#include "uip.h"

namespace {

constexpr Pin pins[] = {{0x0000C000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};

// PHY strap levels while NRST is low.
constexpr Pin emacRstPins[] = {
    {0x0000C000, PIOA, ID_PIOA, PIN_OUTPUT_HIGH, PIN_ATTR_NONE},
    {0x16000000, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
    {0x00020000, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
    {0x20000000, PIOA, ID_PIOA, PIN_OUTPUT_HIGH, PIN_ATTR_NONE},
    {0x08000000, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
    {0x00040000, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
};

// RMII and management lines to the MAC.
constexpr Pin emacPins[] = {
    {0x003FF080, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {0x3E400C00, PIOA, ID_PIOA, PIN_PERIPHERAL_B, PIN_ATTR_NONE},
};

constexpr unsigned char PHY_ADDRESS = 31;

// The three IP lines are literals, not values read from uIP, so a change of the stack's addresses
// has to be repeated here.
void PrintBanner(const uip_eth_addr &mac) {
  printf("-- Microweb 1.4 --\n\r");
  printf(" -Board: %s\n\r", BOARD_NAME);
  printf(" - MAC %x:%x:%x:%x:%x:%x\n\r", mac.addr[0], mac.addr[1], mac.addr[2], mac.addr[3],
         mac.addr[4], mac.addr[5]);
  printf(" - Host IP  %d.%d.%d.%d\n\r", 10, 159, 245, 156);
  printf(" - Router IP  %d.%d.%d.%d\n\r", 10, 159, 245, 157);
  printf(" - Net Mask  %d.%d.%d.%d\n\r", 255, 255, 254, 0);
}

}  // namespace

extern "C" {
const uip_eth_addr MacAddress = {{0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc}};
Dm9161 gDm9161;
}

extern "C" void ISR_Emac(void) { EMAC_Handler(); }

extern "C" void tapdev_init(void) {
  PIO_Configure(pins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  PrintBanner(MacAddress);
  EMAC_Init(ID_EMAC, MacAddress.addr, 1, 0);
  AIC_ConfigureIT(ID_EMAC, 0, ISR_Emac);
  AIC_EnableIT(ID_EMAC);
  DM9161_Init(&gDm9161, PHY_ADDRESS);
  if (DM9161_InitPhy(&gDm9161, MASTER_CLOCK_HZ, emacRstPins, 6, emacPins, 2) == 0) {
    printf("P: PHY Initialize ERROR!\n\r");
    return;
  }
  if (DM9161_AutoNegotiate(&gDm9161) == 0) {
    printf("P: Auto Negotiate ERROR!\n\r");
    return;
  }
  // Spins until the driver answers exactly 1. There is no timeout: without a link tapdev_init does
  // not return.
  while (DM9161_GetLinkSpeed(&gDm9161, 1) != 1) {
  }
  printf("P: Link detected\n\r");
}

extern "C" unsigned int tapdev_read(void) {
  unsigned int size = 0;
  if (EMAC_Poll(uip_buf, UIP_BUFSIZE, &size) != EMAC_RX_FRAME_READY) {
    return 0;
  }
  return size;
}

extern "C" void tapdev_send(void) {
  const unsigned char rc = EMAC_Send(uip_buf, uip_len, nullptr);
  if (rc != EMAC_TX_QUEUED) {
    printf("E: Send, rc 0x%x\n\r", rc);
  }
}
