// uIP engine data, the small public operations, checksums and the construction of every
// outgoing TCP segment. Packet fields are read and written a byte at a time.
#include "uip.h"

#include "uip_output.h"

using namespace uip;

extern "C" {
alignas(4) unsigned char uip_buf[UIP_BUFSIZE + 2];
unsigned short uip_len;
unsigned char *uip_appdata;
unsigned char *uip_sappdata;
unsigned short uip_slen;
unsigned char uip_flags;
// The variable hides the type of the same name, so the type has to be written as struct uip_conn.
struct uip_conn *uip_conn;
struct uip_conn uip_conns[UIP_CONNS];
unsigned short uip_listenports[UIP_LISTENPORTS];
uip_ipaddr_t uip_hostaddr, uip_netmask, uip_draddr;
uip_eth_addr uip_ethaddr;
unsigned char uip_acc32[4];
uip_stats uip_stat;
}

namespace {

unsigned short ipid;

// The one's complement of a checksum function's result, high byte first on the wire.
void store_checksum(unsigned int offset, unsigned short result) {
  // The result arrives byte-swapped from folded, so its low byte is the sum's high byte and goes
  // first.
  uip_buf[offset] = static_cast<unsigned char>(~result);
  uip_buf[offset + 1] = static_cast<unsigned char>(~result >> 8);
}

// A zero sum becomes 0xFFFF, the other zero of one's complement, so the result is never 0; other
// sums come back byte-swapped.
unsigned short folded(unsigned short sum) {
  return sum == 0 ? 0xFFFF : htons(sum);
}

// Output step 5: the IP header and both checksums over the segment of uip_len bytes.
void send_final() {
  uip_buf[IP_TTL] = UIP_TTL;
  uip_put16(uip_buf + IP_LEN, uip_len);
  uip_put16(uip_buf + TCP_URGP, 0);
  uip_put16(uip_buf + TCP_CHKSUM, 0);
  // uip_tcpchksum reads the segment length from the IP length field and sums the checksum field
  // along with the rest, so the length must be stored and the checksum zeroed before this call.
  store_checksum(TCP_CHKSUM, uip_tcpchksum());
  uip_buf[IP_VHL] = 0x45;
  uip_buf[IP_TOS] = 0;
  uip_put16(uip_buf + IP_OFFSET, 0);
  ipid++;
  uip_put16(uip_buf + IP_ID, ipid);
  uip_put16(uip_buf + IP_CHKSUM, 0);
  store_checksum(IP_CHKSUM, uip_ipchksum());
  uip_stat.tcp.sent++;
  uip_stat.ip.sent++;
  uip_flags = 0;
}

// Output step 4: the connection's numbers, ports and addresses, and the window.
void send_tcp() {
  struct uip_conn *c = uip_conn;
  for (unsigned int i = 0; i < 4; i++) {
    uip_buf[TCP_ACK + i] = c->rcv_nxt[i];
    uip_buf[TCP_SEQ + i] = c->snd_nxt[i];
  }
  uip_buf[IP_PROTO] = IP_PROTO_TCP;
  for (unsigned int i = 0; i < 2; i++) {
    // Ports are held in network order, so the low byte is the first on the wire: port 1000 is kept
    // as 0xE803 and goes out as 03 E8.
    uip_buf[TCP_SRCPORT + i] = static_cast<unsigned char>(c->lport >> (8 * i));
    uip_buf[TCP_DSTPORT + i] = static_cast<unsigned char>(c->rport >> (8 * i));
  }
  uip_ipaddr_put(uip_buf + IP_SRC, uip_hostaddr);
  uip_ipaddr_put(uip_buf + IP_DST, c->ripaddr);
  uip_put16(uip_buf + TCP_WND, UIP_RECEIVE_WINDOW);
  send_final();
}

void send_noopts() {
  uip_buf[TCP_OFFSET] = (UIP_TCPH_LEN / 4) << 4;
  send_tcp();
}

void send_nodata(unsigned char flags) {
  uip_buf[TCP_FLAGS] = flags;
  uip_len = UIP_TCPIP_HLEN;
  send_noopts();
}

}  // namespace

namespace uip {

unsigned char iss[4];

void drop() {
  uip_len = 0;
  uip_flags = 0;
}

void send_ack() { send_nodata(TCP_ACK_FLAG); }
void send_finack() { send_nodata(TCP_FIN | TCP_ACK_FLAG); }
void send_rstack() { send_nodata(TCP_RST | TCP_ACK_FLAG); }

void send_synack() {
  uip_buf[TCP_FLAGS] = TCP_SYN | TCP_ACK_FLAG;
  // The maximum segment size option: kind 2, length 4, then the value 1066 - 14 - 40 = 1012. Its
  // four bytes make the header six 32-bit words, hence 0x60 in TCP_OFFSET instead of the usual
  // 0x50.
  uip_buf[TCP_OPTS] = 2;
  uip_buf[TCP_OPTS + 1] = 4;
  uip_put16(uip_buf + TCP_OPTS + 2, UIP_TCP_MSS);
  uip_len = UIP_TCPIP_HLEN + 4;
  uip_buf[TCP_OFFSET] = ((UIP_TCPH_LEN + 4) / 4) << 4;
  send_tcp();
}

// Writes only headers: the payload must already lie behind them in uip_buf, and uip_conn->len must
// hold its size, since both the IP length and the checksum follow from it.
void send_data() {
  uip_len = static_cast<unsigned short>(uip_conn->len + UIP_TCPIP_HLEN);
  uip_buf[TCP_FLAGS] = TCP_ACK_FLAG | TCP_PSH;
  send_noopts();
}

// RST-ACK to a segment of no connection, built from the segment itself.
void send_reset_reply() {
  uip_buf[TCP_FLAGS] = TCP_RST | TCP_ACK_FLAG;
  uip_len = UIP_TCPIP_HLEN;
  uip_buf[TCP_OFFSET] = (UIP_TCPH_LEN / 4) << 4;
  for (unsigned int i = 0; i < 4; i++) {
    const unsigned char seq = uip_buf[TCP_SEQ + i];
    uip_buf[TCP_SEQ + i] = uip_buf[TCP_ACK + i];
    uip_buf[TCP_ACK + i] = seq;
  }
  // Adds one to the big-endian acknowledgement number, going on to the next higher byte only while
  // the current one wraps to 0: 00 00 00 FF becomes 00 00 01 00.
  for (unsigned int i = 4; i-- > 0 && ++uip_buf[TCP_ACK + i] == 0;) {
  }
  for (unsigned int i = 0; i < 2; i++) {
    const unsigned char port = uip_buf[TCP_SRCPORT + i];
    uip_buf[TCP_SRCPORT + i] = uip_buf[TCP_DSTPORT + i];
    uip_buf[TCP_DSTPORT + i] = port;
  }
  // The sender's address has to be copied to the destination before IP_SRC is overwritten below.
  for (unsigned int i = 0; i < 4; i++) {
    uip_buf[IP_DST + i] = uip_buf[IP_SRC + i];
  }
  uip_ipaddr_put(uip_buf + IP_SRC, uip_hostaddr);
  send_final();
}

}  // namespace uip

// The sequence and identification counters start over too, as at power-on.
extern "C" void uip_init(void) {
  for (unsigned char &b : iss) {
    b = 0;
  }
  ipid = 0;
  for (unsigned short &port : uip_listenports) {
    port = 0;
  }
  for (struct uip_conn &c : uip_conns) {
    c.tcpstateflags = UIP_CLOSED;
  }
}

// Takes the port in network order and puts it in the first free slot, 0 meaning free. With all
// slots taken the port is not registered.
extern "C" void uip_listen(unsigned short port) {
  for (unsigned short &slot : uip_listenports) {
    if (slot == 0) {
      slot = port;
      return;
    }
  }
}

// Sets uip_slen and places the data at uip_sappdata; data already built there is not copied. A
// length of zero or less changes nothing, so an earlier uip_slen stays.
extern "C" void uip_send(const void *data, int len) {
  if (len <= 0) {
    return;
  }
  uip_slen = static_cast<unsigned short>(len);
  const unsigned char *from = static_cast<const unsigned char *>(data);
  if (from != uip_sappdata) {
    for (int i = 0; i < len; i++) {
      uip_sappdata[i] = from[i];
    }
  }
}

extern "C" unsigned short htons(unsigned short val) {
  return static_cast<unsigned short>(val << 8 | val >> 8);
}

// Leaves the big-endian sum in uip_acc32 and op32 unchanged. The whole of op16 starts as the
// carry, and its high byte moves on with the first shift: 00 00 12 FF plus 0x0102 gives 0x201 in
// the last byte, so 01 is stored, 2 is carried, and the result is 00 00 14 01. A carry out of the
// top byte is lost, as modulo 2^32 arithmetic needs.
extern "C" void uip_add32(const unsigned char *op32, unsigned short op16) {
  unsigned int carry = op16;
  for (unsigned int i = 4; i-- > 0;) {
    carry += op32[i];
    uip_acc32[i] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
}

// One's complement sum of big-endian words, continued from sum. A total smaller than the word just
// added has wrapped, and the carry is added back: 0xFFFF + 0x0002 wraps to 0x0001 and becomes
// 0x0002. An odd last byte counts as the high half of a word, so only the final block of a chain
// may have odd length.
extern "C" unsigned short chksum(unsigned short sum, const unsigned char *data,
                                 unsigned short len) {
  for (; len >= 2; len = static_cast<unsigned short>(len - 2), data += 2) {
    const unsigned short w = uip_get16(data);
    sum = static_cast<unsigned short>(sum + w);
    if (sum < w) {
      sum++;
    }
  }
  if (len != 0) {
    const unsigned short w = static_cast<unsigned short>(data[0] << 8);
    sum = static_cast<unsigned short>(sum + w);
    if (sum < w) {
      sum++;
    }
  }
  return sum;
}

extern "C" unsigned short uip_ipchksum(void) {
  return folded(chksum(0, uip_buf + UIP_LLH_LEN, UIP_IPH_LEN));
}

extern "C" unsigned short uip_tcpchksum(void) {
  const unsigned short length =
      static_cast<unsigned short>(uip_get16(uip_buf + IP_LEN) - UIP_IPH_LEN);
  // The pseudo-header: length and protocol start the sum, and the 8 bytes at IP_SRC are both
  // addresses. A segment without data starts from 20 + 6 = 26.
  unsigned short sum = chksum(static_cast<unsigned short>(length + IP_PROTO_TCP),
                              uip_buf + IP_SRC, 8);
  sum = chksum(sum, uip_buf + TCP_SRCPORT, length);
  return folded(sum);
}
