/*
 * Plays the USB device port in plain memory, so that the device core runs natively while a test
 * acts as the host. Each register access of the core becomes an offset into its block and ends in
 * Port::read or Port::write, or in the power manager's array; the test calls setup, out and in
 * from the other side. Both sides meet in the endpoints' CSR flags and byte queues: a token sets
 * an event flag, isr derives the interrupt bit from it, and serve runs the handler while the line
 * is up. All state sits in the one global port and lasts until something resets it.
 */
#include "usb_port_model.h"

#include <cstdio>
#include <cstdlib>

#include "usb/device/core/USBD.h"
#include "utility/led.h"
#include "utility/trace.h"

extern "C" {
QN48S_PMC qn48_pmc;
QN48S_UDP qn48_udp;

// The board around the port: LEDs that light nothing, a fatal stop that ends the program.
unsigned char LED_Configure(unsigned int) { return 1; }
unsigned char LED_Set(unsigned int) { return 1; }
unsigned char LED_Clear(unsigned int) { return 1; }
unsigned char LED_Toggle(unsigned int) { return 1; }
void TRACE_Halt(void) { std::abort(); }
}

Port port;

namespace {

constexpr uint32_t EVENT_FLAGS = UDP_CSR_TXCOMP | UDP_CSR_RXSETUP | UDP_CSR_STALLSENT |
                                 UDP_CSR_RX_DATA_BK0 | UDP_CSR_RX_DATA_BK1;
// The CSR bits that simply take the written value; the remaining ones follow the flag rules in
// writeCsr.
constexpr uint32_t STORED_BITS = UDP_CSR_FORCESTALL | UDP_CSR_DIR | UDP_CSR_EPTYPE | UDP_CSR_EPEDS;
constexpr uint32_t RX_BANKS = UDP_CSR_RX_DATA_BK0 | UDP_CSR_RX_DATA_BK1;
// Far more reads than any pass of the core makes without a write: a busy wait on a bit that
// only the host could change.
constexpr unsigned POLL_LIMIT = 100000;

void faultAt(const char *access, unsigned offset)
{
  char what[64];
  std::snprintf(what, sizeof what, "%s of port offset 0x%x", access, offset);
  port_model_fault(what);
}

// On success gives the byte distance from the start of the block; otherwise offset is left unset
// and must not be used.
template <typename Block> bool offsetIn(const reg32 *reg, const Block &block, unsigned &offset)
{
  const auto *p = reinterpret_cast<const uint8_t *>(reg);
  const auto *base = reinterpret_cast<const uint8_t *>(&block);
  if (p < base || p >= base + sizeof block) return false;
  offset = static_cast<unsigned>(p - base);
  return true;
}

}  // namespace

uint32_t Port::isr() const
{
  // Endpoint bits are worked out at each call and not latched, so they fall as soon as the CSR
  // flags are cleared.
  uint32_t status = events;
  for (unsigned n = 0; n < ep.size(); ++n) {
    if ((ep[n].csr & EVENT_FLAGS) != 0) status |= 1u << n;
  }
  return status;
}

uint32_t Port::read(unsigned offset)
{
  switch (offset) {
  case 0x04: return glbStat;
  case 0x08: return faddr;
  case 0x18: return imr | UDP_IT_ENDBUSRES;
  case 0x1C: return isr();
  case 0x28: return rstEp;
  case 0x74: return txvc;
  }
  if (offset >= 0x30 && offset < 0x48) {
    // The CSRs lie 4 bytes apart: offset 0x38 gives (0x38 - 0x30) / 4 = endpoint 2.
    const PortEndpoint &e = ep[(offset - 0x30) / 4];
    // With a bank filled this is the whole packet's length, even after some bytes were read.
    // Otherwise it is what remains of the setup packet, 8 at first and one less after each FIFO
    // read.
    const uint32_t count = (e.csr & RX_BANKS) != 0 ? e.count : e.setup.size();
    return e.csr | count << UDP_CSR_RXBYTECNT_SHIFT;
  }
  if (offset >= 0x50 && offset < 0x68) {
    PortEndpoint &e = ep[(offset - 0x50) / 4];
    // A waiting setup packet is read first; the bank's bytes show only after RXSETUP is cleared.
    std::deque<uint8_t> &bytes = (e.csr & UDP_CSR_RXSETUP) ? e.setup : e.fifo;
    if (bytes.empty()) {
      port_model_fault("FIFO read beyond the received packet");
      return 0;
    }
    const uint8_t byte = bytes.front();
    bytes.pop_front();
    return byte;
  }
  faultAt("read", offset);
  return 0;
}

void Port::write(unsigned offset, uint32_t value)
{
  switch (offset) {
  case 0x04: glbStat = value; return;
  case 0x08: faddr = value; return;
  case 0x10: imr |= value; return;
  case 0x14: imr &= ~value; return;
  // Here a written 1 clears the event, the reverse of the CSR flags.
  case 0x20: events &= ~value; return;
  // Only bits going from 0 to 1 reset an endpoint: with 0x1 held, writing 0x3 resets endpoint 1
  // alone. The old value is needed for this, so it is stored afterwards.
  case 0x28: resetEndpoints(value & ~rstEp); rstEp = value; return;
  case 0x74: txvc = value; return;
  }
  if (offset >= 0x30 && offset < 0x48) return writeCsr(ep[(offset - 0x30) / 4], value);
  if (offset >= 0x50 && offset < 0x68) return ep[(offset - 0x50) / 4].loading.push_back(value & 0xFF);
  faultAt("write", offset);
}

void Port::resetEndpoints(uint32_t bits)
{
  for (unsigned n = 0; n < ep.size(); ++n) {
    if ((bits & (1u << n)) == 0) continue;
    PortEndpoint &e = ep[n];
    e.loading.clear();
    e.armed.clear();
    e.fifo.clear();
    e.count = 0;
    e.csr &= ~(UDP_CSR_TXPKTRDY | RX_BANKS);
    ++e.resets;
  }
}

// The core writes the whole register, so each flag it wants to keep must be written as 1. Writing
// 1 to an event flag never sets it.
void Port::writeCsr(PortEndpoint &e, uint32_t value)
{
  if ((value & UDP_CSR_RXSETUP) == 0) e.setup.clear();
  for (uint32_t flag : {UDP_CSR_TXCOMP, UDP_CSR_RXSETUP, UDP_CSR_STALLSENT}) {
    if ((value & flag) == 0) e.csr &= ~flag;
  }
  for (uint32_t bank : {UDP_CSR_RX_DATA_BK0, UDP_CSR_RX_DATA_BK1}) {
    if ((value & bank) == 0 && (e.csr & bank) != 0) {
      e.csr &= ~bank;
      e.fifo.clear();
      e.count = 0;
    }
  }
  // Only the rising edge arms a packet. While one is still armed, writing TXPKTRDY as 1 again
  // leaves the bytes in `loading` for the next.
  if ((value & UDP_CSR_TXPKTRDY) != 0 && (e.csr & UDP_CSR_TXPKTRDY) == 0) {
    e.armed = std::move(e.loading);
    e.loading.clear();
    e.csr |= UDP_CSR_TXPKTRDY;
  } else if ((value & UDP_CSR_TXPKTRDY) == 0 && (e.csr & UDP_CSR_TXPKTRDY) != 0) {
    e.armed.clear();
    e.csr &= ~UDP_CSR_TXPKTRDY;
  }
  e.csr = (e.csr & ~STORED_BITS) | (value & STORED_BITS);
}

void Port::setup(const std::array<uint8_t, 8> &bytes)
{
  // Taken whatever the endpoint's state, even under FORCESTALL; it replaces an unread setup packet
  // and leaves the reception bank alone.
  PortEndpoint &e = ep[0];
  e.setup.assign(bytes.begin(), bytes.end());
  e.csr |= UDP_CSR_RXSETUP;
}

Handshake Port::out(uint8_t n, const std::vector<uint8_t> &data)
{
  PortEndpoint &e = ep[n];
  if ((e.csr & UDP_CSR_RXSETUP) != 0) return Handshake::Nak;
  if ((e.csr & UDP_CSR_FORCESTALL) != 0) {
    e.csr |= UDP_CSR_STALLSENT;
    return Handshake::Stall;
  }
  if ((e.csr & UDP_CSR_RX_DATA_BK0) != 0) return Handshake::Nak;
  e.fifo.assign(data.begin(), data.end());
  e.count = data.size();
  e.csr |= UDP_CSR_RX_DATA_BK0;
  return Handshake::Ack;
}

Handshake Port::in(uint8_t n, std::vector<uint8_t> &data)
{
  PortEndpoint &e = ep[n];
  // Tested before the stall, so a token gets no STALL until the core has cleared RXSETUP.
  if ((e.csr & UDP_CSR_RXSETUP) != 0) return Handshake::Nak;
  if ((e.csr & UDP_CSR_FORCESTALL) != 0) {
    e.csr |= UDP_CSR_STALLSENT;
    return Handshake::Stall;
  }
  if ((e.csr & UDP_CSR_TXPKTRDY) == 0) return Handshake::Nak;
  data = std::move(e.armed);
  e.armed.clear();
  // The packet is gone and its completion is flagged in one step; bytes loaded behind it wait for
  // the next TXPKTRDY.
  e.csr = (e.csr & ~UDP_CSR_TXPKTRDY) | UDP_CSR_TXCOMP;
  return Handshake::Ack;
}

void serve(int passes)
{
  for (int pass = 0; pass < passes && port.interruptPending(); ++pass) USBD_InterruptHandler();
}

// The register helpers of fake_registers/ route every access here.
uint32_t fake_register_read(const reg32 *reg)
{
  // Counts reads in a row, as each write sets it back to 0; the read after the 100000th ends the
  // program.
  if (++port.readsSinceWrite > POLL_LIMIT) {
    port_model_fault("a register poll that cannot end");
    std::abort();
  }
  unsigned offset;
  if (offsetIn(reg, qn48_udp, offset)) return port.read(offset);
  if (offsetIn(reg, qn48_pmc, offset)) return port.pmc[offset / 4];
  port_model_fault("read of an unknown register");
  return 0;
}

void fake_register_write(reg32 *reg, uint32_t value)
{
  port.readsSinceWrite = 0;
  unsigned offset;
  if (offsetIn(reg, qn48_udp, offset)) return port.write(offset, value);
  if (offsetIn(reg, qn48_pmc, offset)) {
    port.pmc[offset / 4] = value;
    return;
  }
  port_model_fault("write of an unknown register");
}
