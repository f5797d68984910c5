// lightweb: brings up the Ethernet link, starts lwIP with one interface at a fixed
// address and serves one page on TCP port 80; answers ARP and ping through the stack.
// The main loop prints the MAC statistics at a console key, runs the stack's timers
// from the millisecond tick and polls the MAC for a received frame.
#include <stdint.h>
#include <stdio.h>

#include "arch/sys_arch.h"
#include "boards/qn48vx220-dev/board.h"
#include "components/ethernet/dm9161/dm9161.h"
#include "emacif.h"
#include "httpd.h"
#include "lwip/def.h"
#include "lwip/etharp.h"
#include "lwip/ip.h"
#include "lwip/mem.h"
#include "lwip/memp.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/emac/emac.h"
#include "peripherals/emac/emac_statistics.h"
#include "peripherals/pio/pio.h"
#include "peripherals/usart/usart.h"

namespace {

constexpr Pin pins[] = {{0x0000C000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};

// PHY strap levels while NRST is low; the identifiers as the board lists them (PIO A's
// clock is on from the first entry).
constexpr Pin emacRstPins[] = {
    {0x0000C000, PIOA, ID_PIOA, PIN_OUTPUT_HIGH, PIN_ATTR_NONE},
    {0x16000000, PIOA, ID_PIOB, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
    {0x00020000, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
    {0x20000000, PIOA, ID_PIOB, PIN_OUTPUT_HIGH, PIN_ATTR_NONE},
    {0x08000000, PIOA, ID_PIOB, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
    {0x00040000, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
};

// RMII and management lines to the MAC.
constexpr Pin emacPins[] = {
    {0x003FF080, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {0x3E400C00, PIOA, ID_PIOA, PIN_PERIPHERAL_B, PIN_ATTR_NONE},
};

constexpr unsigned char PHY_ADDRESS = 31;
constexpr uint32_t HOST_IP = 0x0A9FF59C;     // 10.159.245.156
constexpr uint32_t GATEWAY_IP = 0x0A9FF59D;  // 10.159.245.157
constexpr uint32_t NET_MASK = 0xFFFFFE00;    // 255.255.254.0

}  // namespace

// A software timer of the stack: its function every `timer_interval` ms.
struct timers_info {
  uint32_t timer;  // ms elapsed towards the next call
  uint32_t timer_interval;
  void (*timer_func)(void);
};

extern "C" {
const unsigned char MacAddress[6] = {0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc};
Dm9161 gDm9161;
timers_info timers_table[] = {{0, 250, tcp_fasttmr}, {0, 500, tcp_slowtmr}, {0, 5000, etharp_tmr}};
uint32_t last_time;

int main(void);
void ISR_Emac(void);
void timers_update(void);
}

namespace {

void PrintBanner(void) {
  printf("-- Lightweb 1.4 --\n\r");
  printf("-- Board: %s\n\r", BOARD_NAME);
  printf(" - MAC %x:%x:%x:%x:%x:%x\n\r", 0x00, 0x45, 0x56, 0x78, 0x9A, 0xBC);
  printf(" - Host IP  %d.%d.%d.%d\n\r", 10, 159, 245, 156);
  printf(" - Gateway IP  %d.%d.%d.%d\n\r", 10, 159, 245, 157);
  printf(" - Net Mask  %d.%d.%d.%d\n\r", 255, 255, 254, 0);
}

// PHY, negotiation and link, then the MAC interrupt; false after a failure.
bool BringUpLink(void) {
  EMAC_Init(ID_EMAC, MacAddress, 1, 0);
  DM9161_Init(&gDm9161, PHY_ADDRESS);
  if (DM9161_InitPhy(&gDm9161, MASTER_CLOCK_HZ, emacRstPins, 6, emacPins, 2) == 0) {
    printf("P: PHY Initialize ERROR!\n\r");
    return false;
  }
  if (DM9161_AutoNegotiate(&gDm9161) == 0) {
    printf("P: Auto Negotiate ERROR!\n\r");
    return false;
  }
  unsigned int errCount = 0;
  while (DM9161_GetLinkSpeed(&gDm9161, 1) == 0) {
    errCount++;
  }
  printf("P: Link detected 0x%X\n\r", errCount);
  AIC_ConfigureIT(ID_EMAC, 0, ISR_Emac);
  AIC_EnableIT(ID_EMAC);
  return true;
}

// The stack and its one interface, up at the board's address.
void StartStack(struct netif *netif) {
  mem_init();
  memp_init();
  pbuf_init();
  etharp_init();
  tcp_init();
  emacif_setmac(MacAddress);
  ip4_addr_t gw;
  ip4_addr_t ipaddr;
  ip4_addr_t netmask;
  gw.addr = htonl(GATEWAY_IP);
  ipaddr.addr = htonl(HOST_IP);
  netmask.addr = htonl(NET_MASK);
  netif_add(netif, &ipaddr, &netmask, &gw, nullptr, emacif_init, ip_input);
  netif_set_default(netif);
  netif_set_up(netif);
}

}  // namespace

extern "C" {

void ISR_Emac(void) { EMAC_Handler(); }

// Each timer advances by the milliseconds since the last update (an unsigned difference,
// right across the tick's wrap) and fires once it is past its interval, keeping the rest.
void timers_update(void) {
  const uint32_t now = sys_get_ms();
  const uint32_t elapsed = now - last_time;
  if (elapsed == 0) {
    return;
  }
  last_time = now;
  for (timers_info &t : timers_table) {
    t.timer += elapsed;
    if (t.timer > t.timer_interval) {
      if (t.timer_func != nullptr) {
        t.timer_func();
      }
      t.timer -= t.timer_interval;
    }
  }
}

int main(void) {
  PIO_Configure(pins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  PrintBanner();
  if (!BringUpLink()) {
    return -1;
  }
  sys_init_timing();
  struct netif NetIf;
  StartStack(&NetIf);
  if (httpd_init() != ERR_OK) {
    return -1;
  }
  for (;;) {
    if (USART_IsDataAvailable(reinterpret_cast<QN48S_USART *>(DBGU)) != 0) {
      DBGU_GetChar();
      EMAC_PrintStatistics();
    }
    timers_update();
    emacif_poll(&NetIf);
  }
}
}
