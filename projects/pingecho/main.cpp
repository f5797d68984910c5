// pingecho: brings up the Ethernet link and answers ARP requests for the board's address
// and ICMP echo requests sent to it, each reply built in place in the received frame.
// A console key prints the MAC driver's statistics. The stacks are small (their own
// kilobyte at the top of SRAM bank 0 in the sram and norflash layouts, whose bank 1 the
// zero area fills): the work is done out of main, whose own frame stays small, and lines
// are formatted in a small buffer (printf's takes 100 bytes).
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "components/ethernet/dm9161/dm9161.h"
#include "miniip.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/emac/emac.h"
#include "peripherals/emac/emac_statistics.h"
#include "peripherals/emac/emac_diagnostics.h"
#include "peripherals/pio/pio.h"
#include "peripherals/usart/usart.h"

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
constexpr unsigned int ETH_BUFFER_SIZE = 1536;

constexpr unsigned short TYPE_IP = 0x0800;
constexpr unsigned short TYPE_ARP = 0x0806;
constexpr unsigned short ARP_REQUEST = 1;
constexpr unsigned short ARP_REPLY = 2;
constexpr unsigned char IP_V4_NO_OPTIONS = 0x45;
constexpr unsigned short IP_MF_AND_OFFSET = 0x3FFF;  // DF may be set
constexpr unsigned char IP_ICMP = 1;
constexpr unsigned char ICMP_ECHO_REPLY = 0;
constexpr unsigned char ICMP_ECHO_REQUEST = 8;
constexpr unsigned int ETH_HEADER_BYTES = 14;
constexpr unsigned int IP_HEADER_BYTES = 20;
constexpr unsigned int IP_ICMP_MIN_BYTES = 28;
constexpr unsigned int ICMP_OFFSET = ETH_HEADER_BYTES + IP_HEADER_BYTES;

}  // namespace

extern "C" {
const unsigned char MacAddress[6] = {0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc};
const unsigned char IpAddress[4] = {10, 159, 245, 156};
Dm9161 gDm9161;
alignas(4) unsigned char EthBuffer[ETH_BUFFER_SIZE];

int main(void);
void ISR_Emac(void);
}

namespace {

PEthHeader Eth(void) { return reinterpret_cast<PEthHeader>(EthBuffer); }

// The 16-bit words of EthBuffer from byte `offset` on (aligned: the offsets are even).
unsigned short *Words(unsigned int offset) {
  return reinterpret_cast<unsigned short *>(EthBuffer + offset);
}

bool SameBytes(const unsigned char *a, const unsigned char *b, unsigned int count) {
  for (unsigned int i = 0; i < count; i++) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

// The Ethernet header turned back to the sender.
void ReplyEthernet(void) {
  PEthHeader eth = Eth();
  for (unsigned int i = 0; i < 6; i++) {
    eth->et_dest[i] = eth->et_src[i];
    eth->et_src[i] = MacAddress[i];
  }
}

void arp_process_packet(unsigned int size) {
  PArpHeader arp = reinterpret_cast<PArpHeader>(EthBuffer + ETH_HEADER_BYTES);
  if (SWAP16(arp->ar_op) != ARP_REQUEST || !SameBytes(arp->ar_tpa, IpAddress, 4)) {
    return;
  }
  arp->ar_op = SWAP16(ARP_REPLY);
  ReplyEthernet();
  for (unsigned int i = 0; i < 6; i++) {
    arp->ar_tha[i] = arp->ar_sha[i];
    arp->ar_sha[i] = MacAddress[i];
  }
  for (unsigned int i = 0; i < 4; i++) {
    arp->ar_tpa[i] = arp->ar_spa[i];
    arp->ar_spa[i] = IpAddress[i];
  }
  const unsigned char result = EMAC_Send(EthBuffer, size, nullptr);
  if (result != EMAC_TX_QUEUED) {
    ETH_PrintLine("E: ARP Send - 0x%x\n\r", result);
  }
}

// The ICMP message's length in words, after a zero pad byte behind an odd-length one.
int IcmpWords(unsigned int bytes) {
  if ((bytes & 1) != 0) {
    EthBuffer[ICMP_OFFSET + bytes] = 0;
    bytes++;
  }
  return static_cast<int>(bytes / 2);
}

// An echo request for the board's own address, unfragmented, with a plain 20-byte
// header and valid checksums, whose lengths fit the frame: only then do the in-place
// exchange of the addresses and the reply's checksum hold.
bool IsEchoRequest(PIpHeader ip, PIcmpEchoHeader icmp, unsigned int size) {
  const unsigned int length = SWAP16(ip->ip_len);
  if (ip->ip_p != IP_ICMP || icmp->type != ICMP_ECHO_REQUEST || length < IP_ICMP_MIN_BYTES ||
      length + ETH_HEADER_BYTES > size) {
    return false;
  }
  if (ip->ip_hl_v != IP_V4_NO_OPTIONS || !SameBytes(ip->ip_dst, IpAddress, 4) ||
      (SWAP16(ip->ip_off) & IP_MF_AND_OFFSET) != 0) {
    return false;
  }
  return IcmpChksum(Words(ETH_HEADER_BYTES), IP_HEADER_BYTES / 2) == 0 &&
         IcmpChksum(Words(ICMP_OFFSET), IcmpWords(length - IP_HEADER_BYTES)) == 0;
}

void ip_process_packet(unsigned int size) {
  PIpHeader ip = reinterpret_cast<PIpHeader>(EthBuffer + ETH_HEADER_BYTES);
  PIcmpEchoHeader icmp =
      reinterpret_cast<PIcmpEchoHeader>(EthBuffer + ICMP_OFFSET);
  if (!IsEchoRequest(ip, icmp, size)) {
    return;
  }
  const unsigned int length = SWAP16(ip->ip_len);
  icmp->type = ICMP_ECHO_REPLY;
  icmp->code = 0;
  icmp->cksum = 0;
  const int words = IcmpWords(length - IP_HEADER_BYTES);
  icmp->cksum = SWAP16(IcmpChksum(Words(ICMP_OFFSET), words));
  for (unsigned int i = 0; i < 4; i++) {
    ip->ip_dst[i] = ip->ip_src[i];
    ip->ip_src[i] = IpAddress[i];
  }
  ReplyEthernet();
  const unsigned char result = EMAC_Send(EthBuffer, length + ETH_HEADER_BYTES, nullptr);
  if (result != EMAC_TX_QUEUED) {
    ETH_PrintLine("E: ICMP Send - 0x%x\n\r", result);
  }
}

[[gnu::noinline]] void eth_process_packet(unsigned int size) {
  const unsigned short type = SWAP16(Eth()->et_protlen);
  if (type == TYPE_IP) {
    ip_process_packet(size);
  } else if (type == TYPE_ARP) {
    arp_process_packet(size);
  } else {
    ETH_PrintLine("=== Defalt pkt_format= 0x%X===\n\r", type);
  }
}

[[gnu::noinline]] void PrintBanner(void) {
  ETH_PrintLine("-- Pingecho 1.4 --\n\r");
  ETH_PrintLine("-- %s\n\r", BOARD_NAME);
  ETH_PrintLine("-- MAC %x:%x:%x:%x:%x:%x\n\r", MacAddress[0], MacAddress[1], MacAddress[2],
         MacAddress[3], MacAddress[4], MacAddress[5]);
  ETH_PrintLine("-- IP  %d.%d.%d.%d\n\r", IpAddress[0], IpAddress[1], IpAddress[2], IpAddress[3]);
}

// MAC, interrupt, PHY and link, with the messages of each step; false after a failure.
[[gnu::noinline]] bool BringUpLink(void) {
  EMAC_Init(ID_EMAC, MacAddress, 0, 0);
  AIC_ConfigureIT(ID_EMAC, 0, ISR_Emac);
  AIC_EnableIT(ID_EMAC);
  DM9161_Init(&gDm9161, PHY_ADDRESS);
  if (DM9161_InitPhy(&gDm9161, MASTER_CLOCK_HZ, emacRstPins, 6, emacPins, 2) == 0) {
    ETH_PrintLine("P: PHY Initialize ERROR!\n\r");
    return false;
  }
  if (DM9161_AutoNegotiate(&gDm9161) == 0) {
    ETH_PrintLine("P: Auto Negotiate ERROR!\n\r");
    return false;
  }
  while (DM9161_GetLinkSpeed(&gDm9161, 1) == 0) {
  }
  ETH_PrintLine("P: Link detected \n\r");
  ETH_PrintLine("Press a key for statistics\n\r");
  return true;
}

// A received frame, when one is complete.
[[gnu::noinline]] void ServeFrame(void) {
  unsigned int size = 0;
  if (EMAC_Poll(EthBuffer, ETH_BUFFER_SIZE, &size) != EMAC_RX_FRAME_READY || size == 0) {
    return;
  }
  eth_process_packet(size);
}

[[gnu::noinline]] void ServeKey(void) {
  DBGU_GetChar();
  EMAC_PrintStatistics();
}

}  // namespace

extern "C" void ISR_Emac(void) { EMAC_Handler(); }

extern "C" int main(void) {
  PIO_Configure(pins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  PrintBanner();

  if (!BringUpLink()) {
    return -1;
  }

  for (;;) {
    if (USART_IsDataAvailable(reinterpret_cast<QN48S_USART *>(DBGU)) != 0) {
      ServeKey();
    }
    ServeFrame();
  }
}
