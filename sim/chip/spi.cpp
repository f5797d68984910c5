/*
 * Models SPI transfers as whole DMA runs. A register write that leaves the controller enabled,
 * clocked and with bytes to transmit makes maybe_start() check the set-up and schedule one event
 * at the computed end of the run. No data moves until that event: finish_run() then fetches the
 * output bytes, exchanges them with the selected device under back-dated times, stores the
 * answers, logs the session and looks for more to send. While the event is pending, register
 * writes other than the interrupt masks are refused, so both halves see the same settings.
 */
#include "chip/spi.h"

#include <cstdio>

#include "chip/chip_peripheral.h"

namespace qn48sim {

namespace {

// SPI_CR bits.
constexpr std::uint32_t SPIEN = 1u << 0, SPIDIS = 1u << 1, SWRST = 1u << 7;
// SPI_MR: master, mode-fault detection off, the PCS field. Variable select, decoding,
// loopback and the delay between selects are not modelled.
constexpr std::uint32_t MSTR = 1u << 0, MODFDIS = 1u << 4;
constexpr unsigned pcs_shift = 16;
constexpr std::uint32_t PCS = 0xFu << pcs_shift;
// SPI_CSR fields. Holding the select after the last byte (CSAAT) is not modelled.
constexpr std::uint32_t CPOL = 1u << 0, NCPHA = 1u << 1;
constexpr std::uint32_t csr_bits = 0xFFFFFFF3;
// Bits beyond 8 per transfer: 0 means 8-bit transfers, the one size usable() accepts.
constexpr unsigned bits(std::uint32_t csr) { return csr >> 4 & 0xF; }
constexpr unsigned scbr(std::uint32_t csr) { return csr >> 8 & 0xFF; }
constexpr unsigned dlybs(std::uint32_t csr) { return csr >> 16 & 0xFF; }
// In units of 32 master clocks, whereas DLYBS and SCBR count single ones.
constexpr unsigned dlybct(std::uint32_t csr) { return csr >> 24 & 0xFF; }

constexpr std::uint32_t interrupts = Spi::RDRF | Spi::TDRE | Spi::OVRES | Spi::ENDRX | Spi::ENDTX | Spi::RXBUFF |
                                     Spi::TXBUFE | Spi::TXEMPTY;

std::vector<Register> spi_registers() {
  std::vector<Register> regs{{Spi::SPI_CR, "SPI_CR", Access::WriteOnly, 0, SPIEN | SPIDIS | SWRST},
                             {Spi::SPI_MR, "SPI_MR", Access::ReadWrite, 0, MSTR | MODFDIS | PCS},
                             {Spi::SPI_RDR, "SPI_RDR", Access::ReadOnly},
                             {Spi::SPI_TDR, "SPI_TDR", Access::WriteOnly, 0, 0},
                             {Spi::SPI_SR, "SPI_SR", Access::ReadOnly},
                             {Spi::SPI_IER, "SPI_IER", Access::WriteOnly, 0, interrupts},
                             {Spi::SPI_IDR, "SPI_IDR", Access::WriteOnly, 0, interrupts},
                             {Spi::SPI_IMR, "SPI_IMR", Access::ReadOnly}};
  for (Register& r : register_array(Spi::SPI_CSR0, 4, 4, "SPI_CSR", Access::ReadWrite, 0, csr_bits))
    regs.push_back(std::move(r));
  for (Register& r : pdc::registers("SPI_")) regs.push_back(std::move(r));
  return regs;
}

}  // namespace

std::string spi_session_line(const SpiSession& s) {
  char head[48];
  std::snprintf(head, sizeof head, "%.9f CS%u MOSI", to_seconds(s.start), s.cs);
  std::string line = head;
  auto bytes = [&line](const std::vector<std::uint8_t>& v) {
    for (std::uint8_t b : v) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", b);
      line += hex;
    }
  };
  bytes(s.mosi);
  line += " MISO";
  bytes(s.miso);
  return line;
}

Spi::Spi(Env& env, const SpiConfig& config)
    : Peripheral(env, config.name, config.base, 0x200, spi_registers()), config_(config),
      irq_(env.irq_line(config.id)) {
  needs_clock(config.id);
  reset();
}

void Spi::reset() {
  Peripheral::reset();
  // A pending run is dropped whole: its bytes would have moved only in finish_run(), so no device
  // sees them and no session is logged.
  env.cancel(run_event_);
  run_event_ = 0;
  enabled_ = rdrf_ = ovres_ = false;
  update();
}

// Worked out afresh from the flags, the pending event and the DMA counters. TDRE and TXEMPTY
// follow the run as a whole, not single bytes.
std::uint32_t Spi::sr() const {
  std::uint32_t s = 0;
  if (rdrf_) s |= RDRF;
  if (ovres_) s |= OVRES;
  if (!in_flight()) s |= TDRE | TXEMPTY;
  if (peek(pdc::RCR) == 0) s |= ENDRX;
  if (peek(pdc::TCR) == 0) s |= ENDTX;
  if (peek(pdc::RCR) == 0 && peek(pdc::RNCR) == 0) s |= RXBUFF;
  if (peek(pdc::TCR) == 0 && peek(pdc::TNCR) == 0) s |= TXBUFE;
  if (enabled_) s |= SPIENS;
  return s;
}

std::uint32_t Spi::read(const Register& reg) {
  switch (reg.offset) {
    case SPI_SR: {
      const std::uint32_t s = sr();
      ovres_ = false;  // cleared by reading the status
      update();
      return s;
    }
    case SPI_RDR:
      rdrf_ = false;
      update();
      return Peripheral::read(reg);
    default:
      return Peripheral::read(reg);
  }
}

void Spi::write(const Register& reg, std::uint32_t v) {
  const std::uint32_t offset = reg.offset;
  // The interrupt masks do not affect the transfer, so they stay writable. SPI_CR is refused too,
  // so a software reset takes effect only between runs.
  if (in_flight() && offset != SPI_IER && offset != SPI_IDR) {
    env.fault(name() + ": " + reg.name + " written during a DMA run; stopping a run part-way is not modelled");
    return;
  }
  switch (offset) {
    case SPI_CR:
      if (v & SWRST) {
        reset();
        return;
      }
      if (v & SPIEN) enabled_ = true;
      if (v & SPIDIS) enabled_ = false;  // a disable bit wins
      break;
    case SPI_TDR:
      return;  // the register table refuses every bit: transfers go through the DMA channel
    case SPI_IER: value(SPI_IMR) |= v; break;
    case SPI_IDR: value(SPI_IMR) &= ~v; break;
    case pdc::PTCR: value(pdc::PTSR) = pdc::status_after(peek(pdc::PTSR), v); break;
    default: Peripheral::write(reg, v); break;
  }
  // The run starts at whichever write completes its conditions, be it SPIEN, TXTEN or a transmit
  // count. The mode and chip-select registers must be right by then, or usable() faults.
  maybe_start();
  update();
}

bool Spi::running() const {
  return enabled_ && env.peripheral_clock(config_.id) && (peek(pdc::PTSR) & pdc::TXTEN) != 0;
}

int Spi::selected() const {
  // The lowest clear bit wins. PCS 1101 fails for select 0, as its bit 0 is set, then matches xx01
  // for select 1; 1111 matches nothing and gives -1.
  const unsigned pcs = peek(SPI_MR) >> pcs_shift & 0xF;
  for (unsigned cs = 0; cs < 4; ++cs) {
    const unsigned low_bits = (1u << (cs + 1)) - 1;  // xxx0, xx01, x011, 0111
    if ((pcs & low_bits) == low_bits - (1u << cs)) return static_cast<int>(cs);
  }
  return -1;
}

bool Spi::routed(unsigned line, const char* signal) {
  if (line == SpiConfig::no_line) return true;
  const int function = env.pio(config_.pio).function(line);
  if (function == 0) return true;
  env.fault(name() + ": " + signal + " on P" + static_cast<char>('A' + config_.pio) + std::to_string(line) +
            " is not routed to the SPI (" + (function < 0 ? "the PIO controls the line" : "peripheral B is selected") +
            ")");
  return false;
}

// Stops at the first mismatch, so a refused attempt reports one fault. The test for a negative
// select must stay ahead of the lines that use it as an index.
bool Spi::usable(int cs) {
  const std::uint32_t mr = peek(SPI_MR);
  if ((mr & (MSTR | MODFDIS)) != (MSTR | MODFDIS)) {
    env.fault(name() + ": transfer in SPI_MR " + hex32(mr) +
              "; only master mode with mode-fault detection off is modelled");
    return false;
  }
  if (cs < 0) {
    env.fault(name() + ": transfer with no chip select (SPI_MR PCS 1111)");
    return false;
  }
  const std::uint32_t csr = peek(SPI_CSR0 + 4 * static_cast<unsigned>(cs));
  const std::string which = name() + ": SPI_CSR[" + std::to_string(cs) + "] " + hex32(csr);
  if (scbr(csr) == 0) {
    env.fault(which + " has SCBR 0: the serial clock is off");
    return false;
  }
  if (bits(csr) != 0) {
    env.fault(which + " asks for " + std::to_string(8 + bits(csr)) + "-bit transfers; only 8 bits are modelled");
    return false;
  }
  if ((csr & (CPOL | NCPHA)) != NCPHA) {
    env.fault(which + " is not SPI mode 0 (CPOL 0, NCPHA 1), the only mode modelled");
    return false;
  }
  return routed(config_.miso, "MISO") && routed(config_.mosi, "MOSI") && routed(config_.spck, "SPCK") &&
         routed(config_.npcs[static_cast<unsigned>(cs)], "NPCS");
}

// What the master shifts in when no device answers: the level of the MISO line, repeated over all
// eight bits.
std::uint8_t Spi::undriven() const { return env.pio(config_.pio).level(config_.miso) ? 0xFF : 0x00; }

void Spi::maybe_start() {
  if (in_flight() || !running()) return;
  const std::uint32_t bytes = tx_dma().remaining();
  // Also keeps the unsigned `bytes - 1` below from wrapping.
  if (bytes == 0) return;
  const int cs = selected();
  if (!usable(cs)) return;
  const std::uint32_t csr = peek(SPI_CSR0 + 4 * static_cast<unsigned>(cs));
  const double mck = env.mck_hz();
  // DLYBS 0 gives half a serial clock period from the select to the first edge.
  const double setup = dlybs(csr) != 0 ? dlybs(csr) : scbr(csr) / 2.0;
  // The gap falls between bytes only. Three bytes with SCBR 4, DLYBS 0 and DLYBCT 1 take 2 + 96 +
  // 64 = 162 clocks.
  const double clocks = setup + bytes * 8.0 * scbr(csr) + (bytes - 1) * 32.0 * dlybct(csr);
  const Time start = env.now();
  run_event_ = env.schedule(cycles(clocks, mck), [this, cs, bytes, start] {
    // Cleared first, so that sr() no longer reports a run in flight and finish_run() can start the
    // next one.
    run_event_ = 0;
    finish_run(static_cast<unsigned>(cs), bytes, start);
  });
}

void Spi::finish_run(unsigned cs, std::uint32_t bytes, Time start) {
  // Checked again because the peripheral clock can stop without a write to this block, which
  // write() would have refused.
  if (!running()) {
    env.fault(name() + ": clock, SPI or transmit DMA switched off during a DMA run; stopping a run part-way is "
                       "not modelled");
    return;
  }
  const std::uint32_t csr = peek(SPI_CSR0 + 4 * cs);
  const Time byte_time = cycles(8.0 * scbr(csr), env.mck_hz());
  const Time gap = cycles(32.0 * dlybct(csr), env.mck_hz());
  const Time setup = cycles(dlybs(csr) != 0 ? dlybs(csr) : scbr(csr) / 2.0, env.mck_hz());
  SpiSession session{start, env.now(), cs, std::vector<std::uint8_t>(bytes), {}};
  if (!tx_dma().read(env, name(), session.mosi.data(), bytes)) return;
  SpiDevice* device = devices_[cs];
  if (device) device->select(start);
  // Each byte is handed over at the time its last bit ends. In the 162-clock example these are
  // clocks 34, 98 and 162, the last being the end of the run.
  Time at = start + setup;
  for (std::uint8_t out : session.mosi) {
    at += byte_time;
    const std::optional<std::uint8_t> in = device ? device->exchange(out, at) : std::nullopt;
    session.miso.push_back(in.value_or(undriven()));
    at += gap;
  }
  if (device) device->deselect(session.end);
  const bool rx_on = (peek(pdc::PTSR) & pdc::RXTEN) != 0;
  // With the receive channel off or too short, the run still goes its full length; only the bytes
  // that fit are stored.
  const std::uint32_t stored = rx_on ? std::min(bytes, rx_dma().remaining()) : 0;
  if (!rx_dma().write(env, name(), session.miso.data(), stored)) return;
  // The last byte received shows here even when DMA stored it too, with the PCS field above it.
  value(SPI_RDR) = session.miso.back() | (peek(SPI_MR) & PCS);
  // The first byte DMA did not take fills SPI_RDR, and a further one overruns it. With 5 bytes and
  // 4 stored, OVRES is raised only if an earlier byte was still unread; with 3 stored it is raised
  // regardless.
  if (stored < bytes) ovres_ = ovres_ || rdrf_ || bytes - stored > 1;
  rdrf_ = stored < bytes;
  log_.push_back(std::move(session));
  for (auto& fn : listeners_) fn(log_.back());
  update();
  // Bytes still waiting in the transmit channel go out as a new run with its own session.
  maybe_start();
}

// The interrupt line is a level, so each change of a flag, a mask or a DMA counter needs this call
// afterwards.
void Spi::update() { irq_.set((sr() & peek(SPI_IMR)) != 0); }

}  // namespace qn48sim
