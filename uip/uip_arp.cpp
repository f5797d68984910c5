/*
 * Finds the Ethernet address for each outgoing IP packet and keeps the table that supplies it.
 * uip_arp_out looks up the next hop and completes the frame, or overwrites the packet with a
 * request when the table has no entry; the answer comes in through uip_arp_arpin, which stores it
 * with uip_arp_update. Entries are stamped with arptime, which uip_arp_timer advances while
 * freeing the old ones. uip_buf and uip_len are shared with the engine: uip_arp_out expects a
 * length counted from the IP header, and both it and uip_arp_arpin leave the length of a whole
 * frame, or 0 for nothing to send.
 */
#include "uip_arp.h"

namespace {

// Offsets of an ARP frame in uip_buf.
constexpr unsigned int ETH_DEST = 0;
constexpr unsigned int ETH_SRC = 6;
constexpr unsigned int ETH_TYPE = 12;
constexpr unsigned int ARP_HWTYPE = 14;
constexpr unsigned int ARP_PROTOCOL = 16;
constexpr unsigned int ARP_HWLEN = 18;
constexpr unsigned int ARP_PROTOLEN = 19;
constexpr unsigned int ARP_OPCODE = 20;
constexpr unsigned int ARP_SHWADDR = 22;
constexpr unsigned int ARP_SIPADDR = 28;
constexpr unsigned int ARP_DHWADDR = 32;
constexpr unsigned int ARP_DIPADDR = 38;
constexpr unsigned int ARP_LEN = 42;
constexpr unsigned int IP_DST = 30;

constexpr unsigned short ARP_REQUEST = 1;
constexpr unsigned short ARP_REPLY = 2;
constexpr unsigned short TYPE_IP = 0x0800;
constexpr unsigned short TYPE_ARP = 0x0806;

constexpr uip_eth_addr broadcast_ethaddr = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
constexpr uip_eth_addr zero_ethaddr = {{0, 0, 0, 0, 0, 0}};

arp_entry arp_table[UIP_ARPTAB_SIZE];
unsigned char arptime;

void put_mac(unsigned int offset, const uip_eth_addr &mac) {
  for (unsigned int i = 0; i < 6; i++) {
    uip_buf[offset + i] = mac.addr[i];
  }
}

uip_eth_addr mac_at(unsigned int offset) {
  uip_eth_addr mac;
  for (unsigned int i = 0; i < 6; i++) {
    mac.addr[i] = uip_buf[offset + i];
  }
  return mac;
}

// Modulo 256, so a wrap of arptime does no harm: at clock 5 an entry stamped 250 has age 11.
unsigned char age(const arp_entry &e) { return static_cast<unsigned char>(arptime - e.time); }

// A request for the next hop in place of the IP packet.
void request(const uip_ipaddr_t &hop) {
  // The IP packet is overwritten here, not queued; its sender has to produce it again.
  put_mac(ETH_DEST, broadcast_ethaddr);
  put_mac(ARP_DHWADDR, zero_ethaddr);
  put_mac(ETH_SRC, uip_ethaddr);
  put_mac(ARP_SHWADDR, uip_ethaddr);
  uip_ipaddr_put(uip_buf + ARP_DIPADDR, hop);
  uip_ipaddr_put(uip_buf + ARP_SIPADDR, uip_hostaddr);
  uip_put16(uip_buf + ARP_OPCODE, ARP_REQUEST);
  uip_put16(uip_buf + ARP_HWTYPE, 1);
  uip_put16(uip_buf + ARP_PROTOCOL, TYPE_IP);
  uip_buf[ARP_HWLEN] = 6;
  uip_buf[ARP_PROTOLEN] = 4;
  uip_put16(uip_buf + ETH_TYPE, TYPE_ARP);
  uip_appdata = uip_buf + UIP_LLH_LEN + UIP_TCPIP_HLEN;
  uip_len = ARP_LEN;
}

}  // namespace

extern "C" void uip_arp_timer(void) {
  arptime++;
  for (arp_entry &e : arp_table) {
    // An entry not refreshed for 120 calls is freed by zeroing its address alone.
    if ((e.ipaddr.u16[0] | e.ipaddr.u16[1]) != 0 && age(e) >= UIP_ARP_MAXAGE) {
      e.ipaddr = {{0, 0}};
    }
  }
}

extern "C" void uip_arp_update(const uip_ipaddr_t *ipaddr, const uip_eth_addr *ethaddr) {
  for (arp_entry &e : arp_table) {
    if (e.ipaddr.u16[0] != 0 && e.ipaddr.u16[1] != 0 && uip_ipaddr_cmp(e.ipaddr, *ipaddr)) {
      e.ethaddr = *ethaddr;
      e.time = arptime;
      return;
    }
  }
  arp_entry *slot = nullptr;
  for (arp_entry &e : arp_table) {
    if (e.ipaddr.u16[0] == 0 && e.ipaddr.u16[1] == 0) {
      slot = &e;
      break;
    }
  }
  if (slot == nullptr) {
    // With no free slot the oldest entry gives way. The strict comparison keeps the first of
    // equals, and slot 0 if every age is 0.
    unsigned char oldest = 0;
    slot = &arp_table[0];
    for (arp_entry &e : arp_table) {
      if (age(e) > oldest) {
        oldest = age(e);
        slot = &e;
      }
    }
  }
  slot->ipaddr = *ipaddr;
  slot->ethaddr = *ethaddr;
  slot->time = arptime;
}

extern "C" void uip_arp_arpin(void) {
  if (uip_len < ARP_LEN) {
    uip_len = 0;
    return;
  }
  // Cleared early, so that every path except the answer to a request leaves nothing to send.
  uip_len = 0;
  if (!uip_ipaddr_cmp(uip_ipaddr_at(uip_buf + ARP_DIPADDR), uip_hostaddr)) {
    return;
  }
  const unsigned short opcode = uip_get16(uip_buf + ARP_OPCODE);
  const uip_ipaddr_t sender = uip_ipaddr_at(uip_buf + ARP_SIPADDR);
  // Sender fields are copied out first, because the reply is built over them in the same buffer.
  const uip_eth_addr sender_mac = mac_at(ARP_SHWADDR);
  if (opcode == ARP_REQUEST) {
    uip_arp_update(&sender, &sender_mac);
    uip_put16(uip_buf + ARP_OPCODE, ARP_REPLY);
    put_mac(ARP_DHWADDR, sender_mac);
    put_mac(ARP_SHWADDR, uip_ethaddr);
    put_mac(ETH_SRC, uip_ethaddr);
    put_mac(ETH_DEST, sender_mac);
    uip_ipaddr_put(uip_buf + ARP_DIPADDR, sender);
    uip_ipaddr_put(uip_buf + ARP_SIPADDR, uip_hostaddr);
    uip_put16(uip_buf + ETH_TYPE, TYPE_ARP);
    uip_len = ARP_LEN;
  } else if (opcode == ARP_REPLY) {
    uip_arp_update(&sender, &sender_mac);
  }
}

extern "C" void uip_arp_out(void) {
  const uip_ipaddr_t dst = uip_ipaddr_at(uip_buf + IP_DST);
  if (dst.u16[0] == 0xFFFF && dst.u16[1] == 0xFFFF) {
    put_mac(ETH_DEST, broadcast_ethaddr);
  } else {
    bool local = true;
    for (unsigned int i = 0; i < 2; i++) {
      local = local && (dst.u16[i] & uip_netmask.u16[i]) == (uip_hostaddr.u16[i] & uip_netmask.u16[i]);
    }
    const uip_ipaddr_t hop = local ? dst : uip_draddr;
    const arp_entry *found = nullptr;
    for (const arp_entry &e : arp_table) {
      if (uip_ipaddr_cmp(e.ipaddr, hop)) {
        found = &e;
        break;
      }
    }
    if (found == nullptr) {
      request(hop);
      // The request has already set uip_len to its full 42 bytes, so the header length must not be
      // added.
      return;
    }
    put_mac(ETH_DEST, found->ethaddr);
  }
  put_mac(ETH_SRC, uip_ethaddr);
  uip_put16(uip_buf + ETH_TYPE, TYPE_IP);
  uip_len = static_cast<unsigned short>(uip_len + UIP_LLH_LEN);
}
