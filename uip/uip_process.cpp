// uIP engine input: IP and ICMP checks, the echo reply, TCP demultiplexing and accept, the
// connection state machine, the application calls and the periodic timer. Every length
// is checked against the received packet before a byte behind it could be read.
#include "uip.h"
#include "uip_output.h"

using namespace uip;

namespace {

// An echo message has an 8-byte header after the IP header, so this minimum keeps the type and
// checksum that icmp_input rewrites inside the packet.
constexpr unsigned int ICMP_MIN_LEN = UIP_IPH_LEN + 8;

struct uip_conn *conn() { return uip_conn; }

// uip_add32 leaves its sum in the shared uip_acc32 and does not store it in the operand, so the
// four bytes must be copied back before another addition overwrites them.
void add_rcv_nxt(unsigned short n) {
  uip_add32(conn()->rcv_nxt, n);
  for (unsigned int i = 0; i < 4; i++) {
    conn()->rcv_nxt[i] = uip_acc32[i];
  }
}

void drop_counted(unsigned short &counter, unsigned short &reason, const char *message) {
  counter++;
  reason++;
  uip_log(message);
  drop();
}

// The application answer; a retransmission request enters at `resend`.
void app_answer(bool resend = false) {
  struct uip_conn *c = conn();
  if (!resend) {
    if ((uip_flags & UIP_ABORT) != 0) {
      uip_slen = 0;
      c->tcpstateflags = UIP_CLOSED;
      send_rstack();
      return;
    }
    if ((uip_flags & UIP_CLOSE) != 0) {
      uip_slen = 0;
      // The FIN takes one sequence number. Counting it as one outstanding byte lets take_ack
      // recognise its acknowledgement and periodic send it again.
      c->len = 1;
      c->tcpstateflags = UIP_FIN_WAIT_1;
      c->nrtx = 0;
      send_finack();
      return;
    }
    if (uip_slen > 0) {
      if ((uip_flags & UIP_ACKDATA) != 0) {
        c->len = 0;
      }
      // With nothing outstanding, the new length is cut to the segment limit: 600 bytes against an
      // mss of 536 become 536. Otherwise the outstanding length stands, because take_ack accepts
      // only an acknowledgement of exactly snd_nxt plus len.
      if (c->len == 0) {
        if (uip_slen > c->mss) {
          uip_slen = c->mss;
        }
        c->len = uip_slen;
      } else {
        uip_slen = c->len;
      }
    }
    c->nrtx = 0;
  }
  // tcp_input may have moved uip_appdata past TCP options or urgent bytes, so it is set back to
  // the position for outgoing data.
  uip_appdata = uip_sappdata;
  if (uip_slen > 0 && c->len > 0) {
    send_data();
  } else if ((uip_flags & UIP_NEWDATA) != 0) {
    send_ack();
  } else {
    drop();
  }
}

// uip_flags works in both directions here: the caller sets the events before the call, and
// app_answer reads the application's requests from the same variable afterwards. Set the flags and
// the connection state first.
void call_app() { hello_world_appcall(); }

// Periodic tick of uip_conn.
void periodic() {
  // The initial sequence number advances before any early return, so ticks on closed connections
  // move it too. accept copies it into snd_nxt.
  uip_add32(iss, 1);
  for (unsigned int i = 0; i < 4; i++) {
    iss[i] = uip_acc32[i];
  }
  uip_len = 0;
  uip_slen = 0;
  uip_flags = 0;
  struct uip_conn *c = conn();
  const unsigned char state = c->tcpstateflags;
  if (state == UIP_TIME_WAIT || state == UIP_FIN_WAIT_2) {
    // In these two states the timer counts upwards and is compared for equality, so each
    // transition into them has to start it at zero.
    if (++c->timer == UIP_TIME_WAIT_TIMEOUT) {
      c->tcpstateflags = UIP_CLOSED;
    }
    return;
  }
  if (state == UIP_CLOSED) {
    return;
  }
  if (c->len != 0) {
    // While something is outstanding the timer counts down, and the tick that finds it at zero
    // acts: a timer of 2 lets two ticks pass and the third retransmits. The decrement past zero
    // does no harm, since the backoff below stores a new value.
    if (c->timer-- != 0) {
      return;
    }
    const bool opening = state == UIP_SYN_RCVD || state == UIP_SYN_SENT;
    // The limit is tested before nrtx is incremented, so UIP_MAXRTX retransmissions go out and the
    // next expiry closes the connection. Connections still opening also stop at UIP_MAXSYNRTX.
    if (c->nrtx == UIP_MAXRTX || (opening && c->nrtx == UIP_MAXSYNRTX)) {
      c->tcpstateflags = UIP_CLOSED;
      uip_flags = UIP_TIMEDOUT;
      call_app();
      send_rstack();
      return;
    }
    // Exponential backoff: if UIP_RTO were 3, successive waits would be 3, 6, 12, 24 and 48 ticks,
    // then 48 each time. The cap on the shift keeps the value within a byte.
    c->timer = static_cast<unsigned char>(c->nrtx <= 4 ? UIP_RTO << c->nrtx : 48);
    c->nrtx++;
    uip_stat.tcp.rexmit++;
    switch (state) {
      case UIP_SYN_RCVD:
        send_synack();
        return;
      case UIP_ESTABLISHED:
        // No copy of sent data is kept here, so the application is asked to produce the
        // outstanding bytes again.
        uip_flags = UIP_REXMIT;
        call_app();
        app_answer(true);
        return;
      case UIP_FIN_WAIT_1:
      case UIP_CLOSING:
      case UIP_LAST_ACK:
        send_finack();
        return;
      default:
        return;
    }
  }
  if (state == UIP_ESTABLISHED) {
    uip_flags = UIP_POLL;
    call_app();
    app_answer();
  }
}

// The peer's maximum segment size from the SYN's options (h header bytes), or the default.
unsigned short syn_mss(unsigned int h) {
  const unsigned int options = h - UIP_TCPH_LEN;
  const unsigned char *opt = uip_buf + TCP_OPTS;
  // Walks the options by kind and length. For the bytes 1, 2, 4, 0x05, 0xB4 the padding byte moves
  // p to 1, then the value 0x05B4 gives 1460, capped at UIP_TCP_MSS. The caller must already have
  // checked h, or the subtraction above could wrap.
  for (unsigned int p = 0; p < options;) {
    const unsigned char kind = opt[p];
    if (kind == 0) {
      break;
    }
    if (kind == 1) {
      p++;
      continue;
    }
    // A length byte outside the options cannot be read, and a length of zero would leave p
    // unchanged and loop forever.
    if (p + 1 >= options || opt[p + 1] == 0) {
      break;
    }
    if (kind == 2 && opt[p + 1] == 4) {
      if (p + 4 > options) {
        break;
      }
      const unsigned short mss = uip_get16(opt + p + 2);
      if (mss == 0) {
        break;
      }
      return mss > UIP_TCP_MSS ? UIP_TCP_MSS : mss;
    }
    p += opt[p + 1];
  }
  return UIP_DEFAULT_MSS;
}

bool listening(unsigned short port) {
  for (unsigned short listener : uip_listenports) {
    if (listener != 0 && listener == port) {
      return true;
    }
  }
  return false;
}

// A free slot, else the TIME-WAIT slot that has waited longest; null when none.
struct uip_conn *free_slot() {
  struct uip_conn *taken = nullptr;
  for (struct uip_conn &c : uip_conns) {
    if (c.tcpstateflags == UIP_CLOSED) {
      return &c;
    }
    // The strict comparison keeps the earlier slot when two have waited equally long. A closed
    // slot found later in the scan still takes precedence.
    if (c.tcpstateflags == UIP_TIME_WAIT && (taken == nullptr || c.timer > taken->timer)) {
      taken = &c;
    }
  }
  return taken;
}

// Sets up a connection from the SYN in uip_buf, whose header length h tcp_input has checked. The
// slot is chosen before anything is written, so a full table leaves existing connections
// untouched.
void accept(unsigned int h) {
  struct uip_conn *c = free_slot();
  if (c == nullptr) {
    uip_stat.tcp.syndrop++;
    uip_log("tcp: found no unused connections.");
    drop();
    return;
  }
  uip_conn = c;
  c->rto = UIP_RTO;
  c->timer = UIP_RTO;
  c->sa = 0;
  c->sv = 4;
  c->nrtx = 0;
  c->lport = half_at(uip_buf + TCP_DSTPORT);
  c->rport = half_at(uip_buf + TCP_SRCPORT);
  c->ripaddr = uip_ipaddr_at(uip_buf + IP_SRC);
  c->tcpstateflags = UIP_SYN_RCVD;
  for (unsigned int i = 0; i < 4; i++) {
    c->snd_nxt[i] = iss[i];
  }
  // Our SYN uses one sequence number, so the handshake completes when the peer acknowledges
  // snd_nxt plus 1. Likewise rcv_nxt starts one past the peer's SYN.
  c->len = 1;
  uip_add32(uip_buf + TCP_SEQ, 1);
  for (unsigned int i = 0; i < 4; i++) {
    c->rcv_nxt[i] = uip_acc32[i];
  }
  c->mss = c->initialmss = syn_mss(h);
  send_synack();
}

struct uip_conn *find_conn() {
  const unsigned short lport = half_at(uip_buf + TCP_DSTPORT);
  const unsigned short rport = half_at(uip_buf + TCP_SRCPORT);
  const uip_ipaddr_t src = uip_ipaddr_at(uip_buf + IP_SRC);
  for (struct uip_conn &c : uip_conns) {
    // A closed slot still holds its old ports and address, so the state has to be tested too.
    // Ports are compared as half_at reads them, the same form accept stores.
    if (c.tcpstateflags != UIP_CLOSED && c.lport == lport && c.rport == rport &&
        uip_ipaddr_cmp(c.ripaddr, src)) {
      return &c;
    }
  }
  return nullptr;
}

bool same4(const unsigned char *a, const unsigned char *b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// Step 13: an acknowledgement of everything outstanding.
void take_ack(unsigned char flags) {
  struct uip_conn *c = conn();
  if ((flags & TCP_ACK_FLAG) == 0 || c->len == 0) {
    return;
  }
  // With snd_nxt at 1000 and len at 100, only an acknowledgement of 1100 counts. Older or partial
  // ones leave the connection as it was, and the timer goes on towards a retransmission.
  uip_add32(c->snd_nxt, c->len);
  if (!same4(uip_buf + TCP_ACK, uip_acc32)) {
    return;
  }
  for (unsigned int i = 0; i < 4; i++) {
    c->snd_nxt[i] = uip_acc32[i];
  }
  // Only a segment sent once gives a usable round-trip time, as an acknowledgement after a resend
  // could belong to either copy. sa holds the average times 8 and sv the deviation times 4. From
  // sa 0, sv 4, rto 3 and timer 1, the measured 2 ticks give sa 2, sv 5 and rto 5.
  if (c->nrtx == 0) {
    unsigned char m = static_cast<unsigned char>(c->rto - c->timer);
    m = static_cast<unsigned char>(m - (c->sa >> 3));
    c->sa = static_cast<unsigned char>(c->sa + m);
    if (static_cast<signed char>(m) < 0) {
      m = static_cast<unsigned char>(-m);
    }
    m = static_cast<unsigned char>(m - (c->sv >> 2));
    c->sv = static_cast<unsigned char>(c->sv + m);
    c->rto = static_cast<unsigned char>((c->sa >> 3) + c->sv);
  }
  uip_flags = UIP_ACKDATA;
  // periodic leaves the timer alone while len is zero, so the next segment sent starts with this
  // full time-out.
  c->timer = c->rto;
  c->len = 0;
}

void established(unsigned char flags) {
  struct uip_conn *c = conn();
  if ((flags & TCP_FIN) != 0) {
    // A FIN is taken only once our own data is acknowledged. Until then it is dropped without
    // advancing rcv_nxt, so the peer has to send it again.
    if (c->len != 0) {
      drop();
      return;
    }
    // The FIN counts as one byte after the payload: 10 bytes with a FIN advance rcv_nxt by 11.
    add_rcv_nxt(static_cast<unsigned short>(uip_len + 1));
    uip_flags |= UIP_CLOSE;
    if (uip_len > 0) {
      uip_flags |= UIP_NEWDATA;
    }
    call_app();
    c->len = 1;
    c->tcpstateflags = UIP_LAST_ACK;
    c->nrtx = 0;
    send_finack();
    return;
  }
  if ((flags & TCP_URG) != 0) {
    // The urgent bytes are skipped, and acknowledged with the rest.
    unsigned short urgent = uip_get16(uip_buf + TCP_URGP);
    // Without this limit an urgent pointer beyond the payload would make the subtraction from
    // uip_len wrap.
    if (urgent > uip_len) {
      urgent = uip_len;
    }
    uip_appdata += urgent;
    uip_len = static_cast<unsigned short>(uip_len - urgent);
    add_rcv_nxt(urgent);
  }
  if (uip_len > 0) {
    uip_flags |= UIP_NEWDATA;
    add_rcv_nxt(uip_len);
  }
  unsigned short window = uip_get16(uip_buf + TCP_WND);
  // The peer's window limits the next segment: with an initialmss of 1460, a window of 300 gives
  // 300 and one of 8000 gives 1460. A zero window also gives initialmss, since an mss of 0 would
  // cut every send to nothing and no other probe would find the window reopened.
  if (window > c->initialmss || window == 0) {
    window = c->initialmss;
  }
  c->mss = window;
  if ((uip_flags & (UIP_ACKDATA | UIP_NEWDATA)) == 0) {
    drop();
    return;
  }
  uip_slen = 0;
  call_app();
  app_answer();
}

// The peer's FIN in FIN-WAIT-1 or FIN-WAIT-2 (timer starts TIME-WAIT).
void closing_fin(unsigned char next) {
  struct uip_conn *c = conn();
  c->tcpstateflags = next;
  if (next == UIP_TIME_WAIT) {
    c->timer = 0;
    c->len = 0;
  }
  add_rcv_nxt(1);
  uip_flags = UIP_CLOSE;
  call_app();
  send_ack();
}

void by_state(unsigned char flags) {
  struct uip_conn *c = conn();
  // Taken before the cases below overwrite uip_flags. take_ack must have run first, as it alone
  // sets this flag for the segment.
  const bool acked = (uip_flags & UIP_ACKDATA) != 0;
  switch (c->tcpstateflags) {
    case UIP_SYN_RCVD:
      if (!acked) {
        drop();
        return;
      }
      c->tcpstateflags = UIP_ESTABLISHED;
      uip_flags = UIP_CONNECTED;
      c->len = 0;
      if (uip_len > 0) {
        uip_flags |= UIP_NEWDATA;
        add_rcv_nxt(uip_len);
      }
      uip_slen = 0;
      call_app();
      app_answer();
      return;
    case UIP_ESTABLISHED:
      established(flags);
      return;
    case UIP_LAST_ACK:
      if (acked) {
        c->tcpstateflags = UIP_CLOSED;
        uip_flags = UIP_CLOSE;
        call_app();
      }
      drop();
      return;
    case UIP_FIN_WAIT_1:
    case UIP_FIN_WAIT_2:
      // Data arriving after our close is acknowledged but not passed to the application.
      if (uip_len > 0) {
        add_rcv_nxt(uip_len);
      }
      if ((flags & TCP_FIN) != 0) {
        const bool done = c->tcpstateflags == UIP_FIN_WAIT_2 || acked;
        closing_fin(done ? UIP_TIME_WAIT : UIP_CLOSING);
      } else if (c->tcpstateflags == UIP_FIN_WAIT_1 && acked) {
        // Its time-out counts from here, as TIME-WAIT's does.
        c->tcpstateflags = UIP_FIN_WAIT_2;
        c->timer = 0;
        c->len = 0;
        drop();
      } else if (uip_len > 0) {
        send_ack();
      } else {
        drop();
      }
      return;
    case UIP_CLOSING:
      if (acked) {
        c->tcpstateflags = UIP_TIME_WAIT;
        // take_ack has just loaded the timer with rto, which would cut the TIME-WAIT period short.
        c->timer = 0;
      }
      drop();
      return;
    case UIP_TIME_WAIT:
      send_ack();
      return;
    default:
      drop();
      return;
  }
}

void tcp_input(unsigned int total) {
  uip_stat.tcp.recv++;
  if (uip_tcpchksum() != 0xFFFF) {
    drop_counted(uip_stat.tcp.drop, uip_stat.tcp.chkerr, "tcp: bad checksum.");
    return;
  }
  // The upper four bits count 32-bit words, so 0x50 gives 20 bytes. ip_input has ensured that
  // total covers both minimum headers, so the subtraction in the next test cannot wrap.
  const unsigned int h = (uip_buf[TCP_OFFSET] >> 4) * 4u;
  if (h < UIP_TCPH_LEN || h > total - UIP_IPH_LEN) {
    uip_stat.tcp.drop++;
    uip_log("tcp: bad header length.");
    drop();
    return;
  }
  const unsigned char flags = uip_buf[TCP_FLAGS];
  struct uip_conn *c = find_conn();
  if (c == nullptr) {
    if ((flags & TCP_CTL) == TCP_SYN) {
      if (listening(half_at(uip_buf + TCP_DSTPORT))) {
        accept(h);
        return;
      }
      uip_stat.tcp.synrst++;
    }
    // A reset is not answered with another reset, which could otherwise bounce between two hosts.
    if ((flags & TCP_RST) != 0) {
      drop();
      return;
    }
    uip_stat.tcp.rst++;
    send_reset_reply();
    return;
  }
  uip_conn = c;
  uip_flags = 0;
  if ((flags & TCP_RST) != 0) {
    c->tcpstateflags = UIP_CLOSED;
    uip_log("tcp: got reset, aborting connection.");
    uip_flags = UIP_ABORT;
    call_app();
    drop();
    return;
  }
  uip_len = static_cast<unsigned short>(total - UIP_IPH_LEN - h);
  uip_appdata = uip_buf + UIP_LLH_LEN + UIP_IPH_LEN + h;
  // Only the next expected segment is accepted, as nothing is buffered out of order. The
  // acknowledgement sent here repeats rcv_nxt, telling the peer where to resume. A bare
  // acknowledgement uses no sequence space and skips the test.
  if ((uip_len > 0 || (flags & (TCP_SYN | TCP_FIN)) != 0) &&
      !same4(uip_buf + TCP_SEQ, c->rcv_nxt)) {
    send_ack();
    return;
  }
  take_ack(flags);
  by_state(flags);
}

void icmp_input() {
  uip_stat.icmp.recv++;
  if (uip_buf[ICMP_TYPE] != 8) {
    drop_counted(uip_stat.icmp.drop, uip_stat.icmp.typeerr, "icmp: not icmp echo.");
    return;
  }
  uip_buf[ICMP_TYPE] = 0;
  // The type's change raises the checksum by 0x0800, with the end-around carry when that
  // overflows. v holds the checksum's bytes as a little-endian half-word.
  unsigned int v = half_at(uip_buf + ICMP_CHKSUM);
  // Adding 8 to the little-endian value adds 0x0800 in network order. For 0xFFF8 the sum overflows
  // to 0 and the carry makes it 1, which adding 9 gives directly.
  v = (v >= 0xFFF8 ? v + 9 : v + 8) & 0xFFFF;
  uip_buf[ICMP_CHKSUM] = static_cast<unsigned char>(v);
  uip_buf[ICMP_CHKSUM + 1] = static_cast<unsigned char>(v >> 8);
  for (unsigned int i = 0; i < 4; i++) {
    // The source must be copied to the destination before the host address overwrites it.
    // Exchanging two addresses does not alter the IP header's sum.
    uip_buf[IP_DST + i] = uip_buf[IP_SRC + i];
  }
  uip_ipaddr_put(uip_buf + IP_SRC, uip_hostaddr);
  uip_stat.icmp.sent++;
  uip_stat.ip.sent++;
  uip_flags = 0;
}

// Returns true after it has already counted and dropped the packet, so a caller only has to
// return.
bool too_short(unsigned int total, unsigned int least) {
  if (total >= least) {
    return false;
  }
  drop_counted(uip_stat.ip.drop, uip_stat.ip.hblenerr, "ip: total length too short.");
  return true;
}

void shorter_than_reported() {
  uip_log("ip: packet shorter than reported in IP header.");
  drop();
}

void ip_input() {
  uip_stat.ip.recv++;
  // A frame too short for the IP header holds no total length to trust.
  if (uip_len < UIP_LLH_LEN + UIP_IPH_LEN) {
    shorter_than_reported();
    return;
  }
  // Version 4 with five header words, meaning no IP options. The fixed offsets of the TCP and ICMP
  // fields rely on this.
  if (uip_buf[IP_VHL] != 0x45) {
    drop_counted(uip_stat.ip.drop, uip_stat.ip.vhlerr, "ip: invalid version or header length.");
    return;
  }
  const unsigned int total = uip_get16(uip_buf + IP_LEN);
  if (total > uip_len - UIP_LLH_LEN) {
    shorter_than_reported();
    return;
  }
  if (too_short(total, UIP_IPH_LEN)) {
    return;
  }
  // From here uip_len excludes the link header and any padding: a 60-byte frame with a 14-byte
  // link header and a total of 40 leaves 40.
  uip_len = static_cast<unsigned short>(total);
  // The mask covers the more-fragments bit and the high offset bits but leaves out don't-fragment,
  // so a whole packet with 0x40 here passes.
  if ((uip_buf[IP_OFFSET] & 0x3F) != 0 || uip_buf[IP_OFFSET + 1] != 0) {
    drop_counted(uip_stat.ip.drop, uip_stat.ip.fragerr, "ip: fragment dropped.");
    return;
  }
  const uip_ipaddr_t any{{0, 0}};
  // While the host address is all zero, packets for any destination are accepted.
  if (!uip_ipaddr_cmp(uip_hostaddr, any) &&
      !uip_ipaddr_cmp(uip_ipaddr_at(uip_buf + IP_DST), uip_hostaddr)) {
    uip_stat.ip.drop++;
    drop();
    return;
  }
  // An intact header, summed together with its stored checksum, gives 0xFFFF in ones' complement.
  if (uip_ipchksum() != 0xFFFF) {
    drop_counted(uip_stat.ip.drop, uip_stat.ip.chkerr, "ip: bad checksum.");
    return;
  }
  const unsigned char proto = uip_buf[IP_PROTO];
  if (proto == IP_PROTO_TCP) {
    if (!too_short(total, UIP_TCPIP_HLEN)) {
      tcp_input(total);
    }
    return;
  }
  if (proto != IP_PROTO_ICMP) {
    drop_counted(uip_stat.ip.drop, uip_stat.ip.protoerr, "ip: neither tcp nor icmp.");
    return;
  }
  if (!too_short(total, ICMP_MIN_LEN)) {
    icmp_input();
  }
}

}  // namespace

// Handles one event per call through the shared globals. For UIP_TIMER the caller must have
// pointed uip_conn at the connection to tick; any other flag treats uip_buf and uip_len as a
// received frame. Both data pointers are reset first, since a previous call may have moved
// uip_appdata.
extern "C" void uip_process(unsigned char flag) {
  uip_appdata = uip_sappdata = uip_buf + UIP_LLH_LEN + UIP_TCPIP_HLEN;
  if (flag == UIP_TIMER) {
    periodic();
  } else {
    ip_input();
  }
}
