#pragma once
// uIP engine: IPv4 with ICMP echo and TCP (passive opens), one packet buffer for
// everything. A received frame is processed in place in uip_buf; on return a non-zero
// uip_len means uip_buf holds a packet to send (from the IP header on), which the caller
// passes through uip_arp_out and sends.
#include "apps/hello-world/hello-world.h"

inline constexpr unsigned int UIP_BUFSIZE = 1066;  // usable; uip_buf holds two bytes more
inline constexpr unsigned int UIP_LLH_LEN = 14;
inline constexpr unsigned int UIP_IPH_LEN = 20;
inline constexpr unsigned int UIP_TCPH_LEN = 20;
inline constexpr unsigned int UIP_TCPIP_HLEN = UIP_IPH_LEN + UIP_TCPH_LEN;
inline constexpr unsigned short UIP_TCP_MSS = UIP_BUFSIZE - UIP_LLH_LEN - UIP_TCPIP_HLEN;
inline constexpr unsigned short UIP_RECEIVE_WINDOW = UIP_TCP_MSS;
inline constexpr unsigned short UIP_DEFAULT_MSS = 536;  // a peer that names none
inline constexpr unsigned int UIP_CONNS = 40;
inline constexpr unsigned int UIP_LISTENPORTS = 40;
inline constexpr unsigned char UIP_TTL = 64;
inline constexpr unsigned char UIP_RTO = 3;
inline constexpr unsigned char UIP_MAXRTX = 8;
inline constexpr unsigned char UIP_MAXSYNRTX = 5;
inline constexpr unsigned char UIP_TIME_WAIT_TIMEOUT = 120;

// Connection states (tcpstateflags).
inline constexpr unsigned char UIP_CLOSED = 0;
inline constexpr unsigned char UIP_SYN_RCVD = 1;
inline constexpr unsigned char UIP_SYN_SENT = 2;
inline constexpr unsigned char UIP_ESTABLISHED = 3;
inline constexpr unsigned char UIP_FIN_WAIT_1 = 4;
inline constexpr unsigned char UIP_FIN_WAIT_2 = 5;
inline constexpr unsigned char UIP_CLOSING = 6;
inline constexpr unsigned char UIP_TIME_WAIT = 7;
inline constexpr unsigned char UIP_LAST_ACK = 8;

// Events in uip_flags; the application answers with UIP_CLOSE or UIP_ABORT alone.
inline constexpr unsigned char UIP_ACKDATA = 1;
inline constexpr unsigned char UIP_NEWDATA = 2;
inline constexpr unsigned char UIP_REXMIT = 4;
inline constexpr unsigned char UIP_POLL = 8;
inline constexpr unsigned char UIP_CLOSE = 16;
inline constexpr unsigned char UIP_ABORT = 32;
inline constexpr unsigned char UIP_CONNECTED = 64;
inline constexpr unsigned char UIP_TIMEDOUT = 128;

// uip_process flags.
inline constexpr unsigned char UIP_DATA = 1;
inline constexpr unsigned char UIP_TIMER = 2;

// Two 16-bit halves whose bytes are in network order.
struct uip_ipaddr_t {
  unsigned short u16[2];
};

struct uip_eth_addr {
  unsigned char addr[6];
};

struct uip_conn {
  uip_ipaddr_t ripaddr;
  unsigned short lport;  // network order
  unsigned short rport;  // network order
  unsigned char rcv_nxt[4];
  unsigned char snd_nxt[4];
  unsigned short len;  // sent and not yet acknowledged
  unsigned short mss;
  unsigned short initialmss;
  unsigned char sa;
  unsigned char sv;
  unsigned char rto;
  unsigned char tcpstateflags;
  unsigned char timer;
  unsigned char nrtx;
  hello_world_state appstate;
};
static_assert(sizeof(void *) != 4 || sizeof(uip_conn) == 116);

struct uip_stats {
  struct {
    unsigned short drop, recv, sent, vhlerr, hblenerr, lblenerr, fragerr, chkerr, protoerr;
  } ip;
  struct {
    unsigned short drop, recv, sent, typeerr;
  } icmp;
  struct {
    unsigned short drop, recv, sent, chkerr, ackerr, rst, rexmit, syndrop, synrst;
  } tcp;
};

extern "C" {
extern unsigned char uip_buf[UIP_BUFSIZE + 2];
extern unsigned short uip_len;
extern unsigned char *uip_appdata;
extern unsigned char *uip_sappdata;
extern unsigned short uip_slen;
extern unsigned char uip_flags;
extern struct uip_conn *uip_conn;
extern struct uip_conn uip_conns[UIP_CONNS];
extern unsigned short uip_listenports[UIP_LISTENPORTS];
extern uip_ipaddr_t uip_hostaddr, uip_netmask, uip_draddr;
extern uip_eth_addr uip_ethaddr;
extern unsigned char uip_acc32[4];
extern uip_stats uip_stat;

void uip_init(void);
void uip_listen(unsigned short port);
void uip_send(const void *data, int len);
unsigned short htons(unsigned short val);
void uip_add32(const unsigned char *op32, unsigned short op16);
unsigned short chksum(unsigned short sum, const unsigned char *data, unsigned short len);
unsigned short uip_ipchksum(void);
unsigned short uip_tcpchksum(void);
void uip_process(unsigned char flag);

// The program prints the engine's messages.
void uip_log(const char *m);
}

// Network-order 16-bit fields of a packet, read and written a byte at a time.
inline unsigned short uip_get16(const unsigned char *p) {
  return static_cast<unsigned short>(p[0] << 8 | p[1]);
}
inline void uip_put16(unsigned char *p, unsigned int v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
// An address in a packet and an address record, both in network byte order.
inline uip_ipaddr_t uip_ipaddr_at(const unsigned char *p) {
  return {{static_cast<unsigned short>(p[0] | p[1] << 8),
           static_cast<unsigned short>(p[2] | p[3] << 8)}};
}
inline void uip_ipaddr_put(unsigned char *p, const uip_ipaddr_t &a) {
  for (unsigned int i = 0; i < 2; i++) {
    p[2 * i] = static_cast<unsigned char>(a.u16[i]);
    p[2 * i + 1] = static_cast<unsigned char>(a.u16[i] >> 8);
  }
}
inline bool uip_ipaddr_cmp(const uip_ipaddr_t &a, const uip_ipaddr_t &b) {
  return a.u16[0] == b.u16[0] && a.u16[1] == b.u16[1];
}
