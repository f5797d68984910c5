// The uIP engine and ARP layer on frames from the network, as microweb's loop feeds them,
// with hello-world answering: several frames per input, periodic ticks between them, the
// state kept across them. Each input runs twice, with two different fillers behind every
// frame in uip_buf; replies and state must be the same (nothing behind the received
// packet is ever read).
//
// Input: records of a 3-byte header and a frame. Header byte 0: bit 0 a periodic tick of
// every connection before the frame, bit 1 the IP header checksum made right, bit 2 the
// TCP or ICMP checksum made right; bytes 1-2 the frame's length (big-endian, at most 1066;
// shorter when the input ends).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "timer.h"
#include "uip.h"
#include "uip_arp.h"

extern "C" void uip_log(const char *) {}
extern "C" clock_time_t clock_time(void) { return 0; }

namespace {

using Bytes = std::vector<std::uint8_t>;
using Conn = struct uip_conn;

std::uint16_t sum(const std::uint8_t *p, std::size_t n, std::uint32_t s = 0) {
  for (std::size_t i = 0; i < n; i += 2) s += p[i] << 8 | (i + 1 < n ? p[i + 1] : 0);
  while (s > 0xFFFF) s = (s & 0xFFFF) + (s >> 16);
  return static_cast<std::uint16_t>(s);
}

void store(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// Checksums made right inside the frame's own bytes, where the lengths allow.
void fix(Bytes &f, unsigned flags) {
  if (f.size() < 34) return;
  if (flags & 2) {
    f[24] = f[25] = 0;
    store(&f[24], static_cast<std::uint16_t>(~sum(&f[14], 20)));
  }
  const std::size_t total = static_cast<std::size_t>(f[16] << 8 | f[17]);
  if (!(flags & 4) || total < 20 || 14 + total > f.size()) return;
  const std::size_t l = total - 20;
  if (f[23] == 6 && l >= 20) {
    f[50] = f[51] = 0;
    std::uint32_t pseudo = sum(&f[26], 8) + 6 + l;
    store(&f[50], static_cast<std::uint16_t>(~sum(&f[34], l, pseudo)));
  } else if (f[23] == 1 && l >= 4) {
    f[36] = f[37] = 0;
    store(&f[36], static_cast<std::uint16_t>(~sum(&f[34], l)));
  }
}

struct Record {
  unsigned flags;
  Bytes frame;
};

std::vector<Record> records(const std::uint8_t *data, std::size_t size) {
  std::vector<Record> out;
  std::size_t at = 0;
  while (at + 3 <= size && out.size() < 64) {
    Record r{data[at], {}};
    std::size_t n = static_cast<std::size_t>(data[at + 1] << 8 | data[at + 2]) % (UIP_BUFSIZE + 1);
    at += 3;
    if (n > size - at) n = size - at;
    r.frame.assign(data + at, data + at + n);
    at += n;
    fix(r.frame, r.flags);
    out.push_back(std::move(r));
  }
  return out;
}

void reset() {
  std::memset(uip_conns, 0, sizeof uip_conns);
  std::memset(&uip_stat, 0, sizeof uip_stat);
  uip_init();
  uip_hostaddr = {{0x9F0A, 0x9CF5}};  // 10.159.245.156
  uip_draddr = {{0x9F0A, 0x9DF5}};
  uip_netmask = {{0xFFFF, 0x00FE}};
  uip_ethaddr = {{0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc}};
  hello_world_init();
  // The ARP cache keeps what earlier inputs taught it: age every entry out.
  for (int i = 0; i < 256; ++i) uip_arp_timer();
}

void sent(Bytes &trace) {
  if (uip_len == 0) return;
  if (uip_len > UIP_BUFSIZE) std::abort();
  trace.insert(trace.end(), uip_buf, uip_buf + uip_len);
}

void send_ip(Bytes &trace) {
  if (uip_len == 0) return;
  if (uip_len > UIP_BUFSIZE - UIP_LLH_LEN) std::abort();
  uip_arp_out();
  sent(trace);
}

// Everything sent, then the connection table and counters.
Bytes run(const std::vector<Record> &input, std::uint8_t filler) {
  reset();
  Bytes trace;
  for (const Record &r : input) {
    if (r.flags & 1) {
      for (struct uip_conn &c : uip_conns) {
        uip_conn = &c;
        uip_process(UIP_TIMER);
        send_ip(trace);
      }
    }
    if (r.frame.size() < 14) continue;
    std::memset(uip_buf, filler, sizeof uip_buf);
    std::memcpy(uip_buf, r.frame.data(), r.frame.size());
    uip_len = static_cast<unsigned short>(r.frame.size());
    const unsigned type = uip_buf[12] << 8 | uip_buf[13];
    if (type == 0x0800) {
      uip_process(UIP_DATA);
      send_ip(trace);
    } else if (type == 0x0806) {
      uip_arp_arpin();
      sent(trace);
    }
  }
  for (const struct uip_conn &c : uip_conns) {
    // The slot's fields, its application's step and the bytes its reads kept.
    const auto *p = reinterpret_cast<const std::uint8_t *>(&c);
    trace.insert(trace.end(), p, p + offsetof(Conn, appstate));
    trace.push_back(static_cast<std::uint8_t>(c.appstate.p.pt.lc));
    trace.push_back(c.appstate.p.line);
    const auto *in = reinterpret_cast<const std::uint8_t *>(c.appstate.inputbuffer);
    trace.insert(trace.end(), in, in + psock_datalen(&c.appstate.p));
  }
  const auto *st = reinterpret_cast<const std::uint8_t *>(&uip_stat);
  trace.insert(trace.end(), st, st + sizeof uip_stat);
  return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::vector<Record> input = records(data, size);
  if (run(input, 0x00) != run(input, 0xFF)) std::abort();
  return 0;
}
