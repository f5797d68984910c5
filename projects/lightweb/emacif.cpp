// The network interface. Each frame is copied between a 1514-byte buffer on the stack
// and the chain of pool buffers, read and written only by bytes or aligned copies.
#include "emacif.h"

#include <string.h>

#include "lwip/etharp.h"
#include "peripherals/emac/emac.h"

namespace {

constexpr unsigned int FRAME_BYTES = 1514;  // MTU 1500 and the 14-byte header
constexpr unsigned int ETH_HEADER_BYTES = 14;
constexpr u16_t MTU = 1500;
constexpr u16_t TYPE_IP = 0x0800;
constexpr u16_t TYPE_ARP = 0x0806;

// The Ethernet type, bytes 12 and 13 in network order.
u16_t FrameType(const unsigned char *frame) {
  return static_cast<u16_t>((frame[12] << 8) | frame[13]);
}

// An ARP frame with its Ethernet header: etharp_input answers from netif->hwaddr, the
// bytes of Emacif_config, and frees the chain.
void ArpInput(struct netif *netif, struct pbuf *p) {
  if (pbuf_remove_header(p, ETH_HEADER_BYTES) != 0) {
    pbuf_free(p);
    return;
  }
  etharp_input(p, netif);
}

}  // namespace

extern "C" {

emacif Emacif_config;

void emacif_setmac(const unsigned char *addr) {
  memcpy(Emacif_config.ethaddr.addr, addr, ETH_HWADDR_LEN);
}

err_t emacif_init(struct netif *netif) {
  netif->name[0] = 'e';
  netif->name[1] = 'n';
  netif->output = emacif_output;
  netif->linkoutput = low_level_output;
  netif->state = &Emacif_config;
  netif->hwaddr_len = ETH_HWADDR_LEN;
  memcpy(netif->hwaddr, Emacif_config.ethaddr.addr, ETH_HWADDR_LEN);
  netif->mtu = MTU;
  // The link is up before the interface is added; lwIP routes nothing through an
  // interface whose link is down.
  netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_LINK_UP;
  etharp_init();
  return ERR_OK;
}

err_t emacif_output(struct netif *netif, struct pbuf *p, const ip4_addr_t *ipaddr) {
  return etharp_output(netif, p, ipaddr);
}

err_t low_level_output(struct netif *, struct pbuf *p) {
  if (p->tot_len > FRAME_BYTES) {
    return ERR_BUF;
  }
  alignas(4) unsigned char frame[FRAME_BYTES];
  unsigned int length = 0;
  for (struct pbuf *q = p; q != nullptr; q = q->next) {
    if (length + q->len > FRAME_BYTES) {
      return ERR_BUF;
    }
    memcpy(frame + length, q->payload, q->len);
    length += q->len;
  }
  return EMAC_Send(frame, length, nullptr) == EMAC_TX_QUEUED ? ERR_OK : ERR_BUF;
}

void emacif_poll(struct netif *netif) {
  alignas(4) unsigned char frame[FRAME_BYTES];
  unsigned int length = 0;
  if (EMAC_Poll(frame, FRAME_BYTES, &length) != EMAC_RX_FRAME_READY || length < ETH_HEADER_BYTES) {
    return;
  }
  struct pbuf *p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(length), PBUF_POOL);
  if (p == nullptr && FrameType(frame) == TYPE_ARP) {
    // A packet waiting for address resolution may hold the whole pool (a full-size echo
    // reply does): the ARP reply it waits for still gets in, from the heap.
    p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(length), PBUF_RAM);
  }
  if (p == nullptr) {
    return;
  }
  pbuf_take(p, frame, static_cast<u16_t>(length));
  switch (FrameType(frame)) {
    case TYPE_IP:
      pbuf_header(p, -static_cast<s16_t>(ETH_HEADER_BYTES));
      if (netif->input(p, netif) != ERR_OK) {
        pbuf_free(p);
      }
      break;
    case TYPE_ARP:
      ArpInput(netif, p);
      break;
    default:
      pbuf_free(p);
      break;
  }
}
}
