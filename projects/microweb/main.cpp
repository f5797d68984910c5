// microweb: uIP on the Ethernet port with the hello-world service on TCP port 1000; it
// answers ARP and ping, and a console key prints the MAC driver's statistics.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "clock-arch.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/emac/emac.h"
#include "peripherals/emac/emac_statistics.h"
#include "peripherals/usart/usart.h"
#include "tapdev.h"
#include "timer.h"
#include "uip.h"
#include "uip_arp.h"

extern "C" int main(void);

namespace {

constexpr clock_time_t PERIODIC_MS = 500;
constexpr clock_time_t ARP_MS = 10000;
constexpr unsigned short TYPE_IP = 0x0800;
constexpr unsigned short TYPE_ARP = 0x0806;

// Network order, as uIP keeps addresses.
constexpr uip_ipaddr_t address(unsigned char a, unsigned char b, unsigned char c,
                               unsigned char d) {
  // The first byte goes into the low half, which a little-endian core stores first: 10 and 159
  // give 0x9F0A, in memory 0A 9F.
  return {{static_cast<unsigned short>(a | b << 8), static_cast<unsigned short>(c | d << 8)}};
}

// uip_process leaves the length of its output in uip_len, zero for none. uip_arp_out adds the
// Ethernet header, or puts an ARP request in the packet's place when the peer's hardware address
// is unknown.
void send_ip() {
  if (uip_len > 0) {
    uip_arp_out();
    tapdev_send();
  }
}

void serve_frame() {
  const unsigned short type = uip_get16(uip_buf + 12);
  if (type == TYPE_IP) {
    uip_process(UIP_DATA);
    send_ip();
  } else if (type == TYPE_ARP) {
    // An ARP reply is built in the buffer with its Ethernet header, so it skips uip_arp_out.
    uip_arp_arpin();
    if (uip_len > 0) {
      tapdev_send();
    }
  }
}

void serve_timers(timer &periodic, timer &arp) {
  if (timer_expired(&periodic) == 0) {
    return;
  }
  timer_reset(&periodic);
  // All connections share uip_buf and uip_len, so the output of one is sent before the next is
  // processed.
  for (struct uip_conn &c : uip_conns) {
    uip_conn = &c;
    uip_process(UIP_TIMER);
    send_ip();
  }
  // Tested only after a periodic expiry, so ARP ageing runs in steps of about 500 ms.
  if (timer_expired(&arp) != 0) {
    timer_reset(&arp);
    uip_arp_timer();
  }
}

[[gnu::noinline]] void PrintStatistics() {
  // Takes the character that raised the data flag; left unread, it would print the statistics on
  // every pass.
  DBGU_GetChar();
  EMAC_PrintStatistics();
}

}  // namespace

extern "C" void uip_log(const char *m) { printf("-uIP- %s\n\r", m); }

extern "C" int main(void) {
  tapdev_init();
  // Precedes timer_set, which records the current clock as the start time.
  clock_init();
  timer periodic;
  timer arp;
  timer_set(&periodic, PERIODIC_MS);
  timer_set(&arp, ARP_MS);
  uip_init();
  uip_hostaddr = address(10, 159, 245, 156);
  uip_draddr = address(10, 159, 245, 157);
  uip_netmask = address(255, 255, 254, 0);
  uip_ethaddr = MacAddress;
  printf("P: APP Init ... hello-world\n\r");
  hello_world_init();
  for (;;) {
    uip_len = static_cast<unsigned short>(tapdev_read());
    if (uip_len > 0) {
      serve_frame();
    } else {
      serve_timers(periodic, arp);
    }
    if (USART_IsDataAvailable(reinterpret_cast<QN48S_USART *>(DBGU)) != 0) {
      PrintStatistics();
    }
  }
}
