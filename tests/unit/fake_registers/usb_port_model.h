#pragma once
// A small model of the USB device port behind the fake register blocks, for native runs of
// the unchanged USB device core: the registers the core uses, and the host's side of the
// cable (setup, OUT and IN tokens). The register behaviour the core relies on: event flags
// cleared by writing 0, a bank released by writing 0, TXPKTRDY arming what was loaded
// (written 0 it takes the packet back), RST_EP emptying the FIFO. Tokens are NAKed while a
// setup packet waits.
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "boards/qn48vx220-dev/qn48vx220.h"

// Called on an access the port does not have (an unknown register, a FIFO read beyond the
// received packet) and before the program ends on a register poll that cannot end; each
// program using the model defines it.
void port_model_fault(const char *what);

enum class Handshake { Ack, Nak, Stall };

// One endpoint: one packet armed for the host and the next one loading behind it; one
// reception bank.
struct PortEndpoint {
  uint32_t csr = 0;
  std::vector<uint8_t> loading, armed;
  std::deque<uint8_t> fifo;  // received bytes not yet read
  uint32_t count = 0;        // RXBYTECNT
  std::deque<uint8_t> setup; // the setup packet, held beside the reception bank
  unsigned resets = 0;       // RST_EP pulses
};

struct Port {
  std::array<PortEndpoint, UDP_NUM_ENDPOINTS> ep;
  uint32_t imr = 0, events = 0, glbStat = 0, faddr = 0, txvc = 0, rstEp = 0;
  std::array<uint32_t, sizeof(QN48S_PMC) / 4> pmc{};
  unsigned readsSinceWrite = 0;  // nothing changes the port while the core only reads it

  uint32_t isr() const;
  // The interrupt line: an enabled event is pending (end of bus reset is never masked).
  bool interruptPending() const { return (isr() & (imr | UDP_IT_ENDBUSRES)) != 0; }
  uint32_t read(unsigned offset);
  void write(unsigned offset, uint32_t value);

  // The host's side of the cable.
  void setup(const std::array<uint8_t, 8> &bytes);
  Handshake out(uint8_t n, const std::vector<uint8_t> &data);
  Handshake in(uint8_t n, std::vector<uint8_t> &data);

private:
  void resetEndpoints(uint32_t bits);
  static void writeCsr(PortEndpoint &e, uint32_t value);
};

// The port behind qn48_udp and qn48_pmc.
extern Port port;

// Runs the port interrupt handler while the interrupt line is up, at most `passes` times.
void serve(int passes = 20);
