#include "chip/usart.h"

#include <array>
#include <cmath>

#include "chip/chip_peripheral.h"

namespace qn48sim {

namespace {
// US_CR bits.
constexpr std::uint32_t RSTRX = 1u << 2, RSTTX = 1u << 3, RXEN = 1u << 4, RXDIS = 1u << 5;
constexpr std::uint32_t TXEN = 1u << 6, TXDIS = 1u << 7, RSTSTA = 1u << 8;
constexpr std::uint32_t control_modelled =
    RSTRX | RSTTX | RXEN | RXDIS | TXEN | TXDIS | RSTSTA | UsartIso7816::control_bits;

// US_MR fields.
constexpr std::uint32_t MR_SYNC = 1u << 8, MR_MSBF = 1u << 16, MR_MODE9 = 1u << 17, MR_OVER = 1u << 19;
constexpr unsigned usclks(std::uint32_t mr) { return mr >> 4 & 3; }
constexpr unsigned chrl(std::uint32_t mr) { return mr >> 6 & 3; }
constexpr unsigned par(std::uint32_t mr) { return mr >> 9 & 7; }
constexpr unsigned nbstop(std::uint32_t mr) { return mr >> 12 & 3; }
constexpr unsigned chmode(std::uint32_t mr) { return mr >> 14 & 3; }

// The status bits the model raises, each of which can interrupt.
constexpr std::uint32_t interrupts = Usart::RXRDY | Usart::TXRDY | Usart::ENDRX | Usart::ENDTX | Usart::OVRE |
                                     Usart::FRAME | Usart::PARE | Usart::TXEMPTY | Usart::TXBUFE |
                                     Usart::RXBUFF | Usart::CTSIC | UsartIso7816::status_bits;
// The mode bits whose values the model takes or reports (unmodelled() below), with the
// ISO 7816 settings CLKO, INACK, DSNACK, MAX_ITERATION and the IrDA FILTER.
constexpr std::uint32_t mode_bits = 0x173FFFFF;

// A receiver samples a sender's bits right within this rate difference.
constexpr double baud_tolerance = 0.025;

bool readable(const SerialFormat& sent, const SerialFormat& receiver) {
  return sent.data_bits == receiver.data_bits && sent.parity == receiver.parity && receiver.baud > 0 &&
         std::fabs(sent.baud - receiver.baud) <= receiver.baud * baud_tolerance;
}

// A DMA transfer takes a few bus cycles after the request.
constexpr double dma_cycles = 4;

const char* mode_name(unsigned mode) {
  switch (mode) {
    case 1: return "RS485";
    case 3: return "modem";
    case 4: return "ISO 7816 T=0";
    case 6: return "ISO 7816 T=1";
    case 8: return "IrDA";
    default: return "reserved";
  }
}

// What a mode register value asks for that this model does not do, or "".
std::string unmodelled(std::uint32_t mr) {
  unsigned mode = mr & 0xF;
  if (mode == UsartIso7816::mode) return UsartIso7816::unmodelled(mr);
  if (mode != Usart::mode_normal && mode != Usart::mode_handshaking)
    return std::string(mode_name(mode)) + " mode (US_MR mode field " + std::to_string(mode) + ")";
  if (mr & UsartIso7816::MR_CLKO) return "the clock output on SCK (CLKO) outside ISO 7816 mode";
  if (mr & UsartIso7816::unmodelled_bits) return UsartIso7816::unmodelled(mr);
  if (usclks(mr) >= 2) return "a clock other than MCK or MCK/8 (USCLKS)";
  if (mr & MR_SYNC) return "synchronous mode";
  if (chmode(mr) != 0) return "echo or loopback channel mode (CHMODE)";
  if (par(mr) >= 6) return "multidrop parity";
  if (nbstop(mr) == 3) return "the reserved stop-bit setting";
  if (mr & MR_MODE9) return "9-bit characters";
  if (mr & MR_MSBF) return "most-significant-bit-first order";
  return "";
}

std::vector<Register> usart_registers() {
  std::vector<Register> regs{
      {Usart::US_CR, "US_CR", Access::WriteOnly, 0, control_modelled},
      {Usart::US_MR, "US_MR", Access::ReadWrite, 0, mode_bits},
      {Usart::US_IER, "US_IER", Access::WriteOnly, 0, interrupts},
      {Usart::US_IDR, "US_IDR", Access::WriteOnly},
      {Usart::US_IMR, "US_IMR", Access::ReadOnly},
      {Usart::US_CSR, "US_CSR", Access::ReadOnly},
      {Usart::US_RHR, "US_RHR", Access::ReadOnly},
      {Usart::US_THR, "US_THR", Access::WriteOnly, 0, 0xFF},  // 9-bit characters are not modelled
      {Usart::US_BRGR, "US_BRGR", Access::ReadWrite, 0, 0xFFFF},
      {Usart::US_RTOR, "US_RTOR", Access::ReadWrite, 0, 0xFFFF},
      {Usart::US_TTGR, "US_TTGR", Access::ReadWrite, 0, 0xFF},
      {Usart::US_FIDI, "US_FIDI", Access::ReadWrite, 0x174, 0x7FF},
      {Usart::US_NER, "US_NER", Access::ClearOnRead},
      {Usart::US_IF, "US_IF", Access::ReadWrite, 0, 0xFF}};
  for (Register& r : pdc::registers("US_")) regs.push_back(std::move(r));
  return regs;
}
}  // namespace

Usart::Usart(Env& env, const UsartConfig& config)
    : Peripheral(env, config.name, config.base, 0x4000, usart_registers()),
      config_(config),
      irqs_(env, config.id, value(US_IMR), {US_IER, US_IDR}),
      line_clock_(env, [this] { char_sent(); }, [this](double from, double to) { char_garbled(from, to); }) {
  needs_clock(config.id);
  reset();
}

void Usart::reset() {
  Peripheral::reset();
  line_clock_.cancel();
  env.cancel(dma_event_);
  dma_event_ = 0;
  rx_enabled_ = tx_enabled_ = rxrdy_ = ovre_ = frame_ = pare_ = ctsic_ = thr_full_ = shifting_ = false;
  rx_ended_ = false;
  iso_.reset();
  update();
}

SerialFormat Usart::format() const {
  constexpr SerialParity parities[] = {SerialParity::Even,  SerialParity::Odd,  SerialParity::Space,
                                       SerialParity::Mark,  SerialParity::None, SerialParity::None,
                                       SerialParity::Space, SerialParity::Mark};  // 6, 7: multidrop
  std::uint32_t mr = peek(US_MR);
  std::uint32_t cd = peek(US_BRGR);
  double clock = env.mck_hz() / (usclks(mr) == 1 ? 8 : 1);
  SerialFormat f;
  f.baud = cd ? clock / ((mr & MR_OVER ? 8 : 16) * cd) : 0;
  f.data_bits = 5 + chrl(mr);
  f.parity = parities[par(mr)];
  f.stop_bits = nbstop(mr) == 0 ? 1 : nbstop(mr) == 1 ? 1.5 : 2;
  return f;
}

Time Usart::char_time() const { return format().char_time(); }

std::uint32_t Usart::csr() const {
  std::uint32_t s = 0;
  auto flag = [&s](bool on, std::uint32_t bit) { if (on) s |= bit; };
  bool tx_idle = tx_enabled_ && !thr_full_;
  flag(rxrdy_, RXRDY);
  flag(tx_idle, TXRDY);
  flag(rx_ended_ || peek(pdc::RCR) == 0, ENDRX);
  flag(peek(pdc::TCR) == 0, ENDTX);
  flag(ovre_, OVRE);
  flag(frame_, FRAME);
  flag(pare_, PARE);
  flag(tx_idle && !shifting_, TXEMPTY);
  flag(peek(pdc::TCR) == 0 && peek(pdc::TNCR) == 0, TXBUFE);
  flag(peek(pdc::RCR) == 0 && peek(pdc::RNCR) == 0, RXBUFF);
  flag(ctsic_, CTSIC);
  flag(!cts_active_, CTS);  // the line's level: high while inactive
  return s | iso_.status();
}

bool Usart::check_routed(SerialSignal signal) {
  static constexpr std::array<const char*, 4> names{"TXD", "RXD", "RTS", "CTS"};
  const std::array<unsigned, 4> lines{config_.txd, config_.rxd, config_.rts, config_.cts};
  auto i = static_cast<std::size_t>(signal);
  int function = env.pio(config_.pio).function(lines[i]);
  if (function == 0) return true;
  env.fault(name() + ": " + names[i] + " on P" + static_cast<char>('A' + config_.pio) +
            std::to_string(lines[i]) + " is not routed to the USART (" +
            (function < 0 ? "the PIO controls the line" : "peripheral B is selected") +
            "): the serial peer is not connected");
  return false;
}

void Usart::receive(std::uint8_t c) { send({c, format()}); }

SerialReply Usart::send(const SerialChar& c) {
  if (!check_routed(SerialSignal::Rxd)) return SerialReply::Ack;
  if (!clocked() || !rx_enabled_ || iso_.active()) {  // in ISO 7816 mode only the card's I/O receives
    ++lost_;
    return SerialReply::Ack;
  }
  bool garbled = !readable(c.format, format()) || !line_clock_.steady_for(c.format.char_time());
  if (rxrdy_) ovre_ = true;
  if ((c.errors & serial_framing) || garbled) frame_ = true;
  if ((c.errors & serial_parity) && !garbled) pare_ = true;
  rhr_ = garbled ? 0 : static_cast<std::uint8_t>(c.data);
  rxrdy_ = true;
  update();
  return SerialReply::Ack;
}

void Usart::set_cts(bool active) {
  if (active == cts_active_) return;
  cts_active_ = active;
  ctsic_ = true;
  update();
}

// In hardware-handshaking mode RTS follows RXBUFF: it asks the peer to wait while the
// receiver is off or both receive counts are 0, whether the receive DMA is on or not
// (without it RTS stays inactive). Normal mode drives RTS from US_CR, which is not
// modelled: RTS stays inactive there.
bool Usart::compute_rts() const {
  if (!handshaking() || !clocked() || !rx_enabled_) return false;
  return peek(pdc::RCR) != 0 || peek(pdc::RNCR) != 0;
}

// The transmitter moves the holding register into the shift register when it is free,
// in handshaking mode only while CTS is active; a character once started is finished.
void Usart::start_char() {
  if (iso_.active()) return iso_.start_char();
  if (shifting_ || !thr_full_ || !clocked()) return;
  if (handshaking() && !cts_active_) return;
  bool routed = check_routed(SerialSignal::Txd) && (!handshaking() || check_routed(SerialSignal::Cts));
  Time t = char_time();
  if (routed && t == 0) env.fault(name() + ": transmitting with the baud-rate generator off (US_BRGR = 0)");
  thr_full_ = false;
  if (!routed || t == 0) return;  // the character is lost
  shift_ = thr_;
  shifting_ = true;
  line_clock_.send(t);
}

void Usart::char_sent() {
  shifting_ = false;
  if (device_) device_->receive({shift_, format(), line_clock_.garbled() ? serial_framing : 0u});
  if (sink_) sink_(shift_);
  update();
}

void Usart::char_garbled(double from_hz, double to_hz) {
  env.fault(name() + ": the master clock changed from " + std::to_string(std::lround(from_hz)) + " to " +
            std::to_string(std::lround(to_hz)) + " Hz while character " + hex32(shift_) +
            " was being sent: it reaches the line garbled");
}

bool Usart::dma_pending() const {
  if (!clocked()) return false;
  bool rx = rx_dma_on() && rxrdy_ && peek(pdc::RCR) != 0;
  bool tx = tx_dma_on() && tx_enabled_ && !thr_full_ && peek(pdc::TCR) != 0;
  return rx || tx;
}

// One byte each way: the received character to memory, the next one to send into the
// holding register. A pointer outside RAM stops that direction with a fault.
void Usart::dma_service() {
  dma_event_ = 0;
  if (rx_dma_on() && rxrdy_ && peek(pdc::RCR) != 0) {
    pdc::Direction rx = rx_dma();
    if (env.dma_write(rx.ptr, &rhr_, 1)) {
      rxrdy_ = false;
      if (rx.count == 1) rx_ended_ = true;
      rx.step();
    } else {
      env.fault(name() + ": receive DMA to " + hex32(rx.ptr) + ", outside RAM");
      value(pdc::PTSR) &= ~pdc::RXTEN;
    }
  }
  if (tx_dma_on() && tx_enabled_ && !thr_full_ && peek(pdc::TCR) != 0) {
    pdc::Direction tx = tx_dma();
    if (env.dma_read(tx.ptr, &thr_, 1)) {
      thr_full_ = true;
      tx.step();
    } else {
      env.fault(name() + ": transmit DMA from " + hex32(tx.ptr) + ", outside RAM");
      value(pdc::PTSR) &= ~pdc::TXTEN;
    }
  }
  update();
}

// Brings everything that follows from the registers up to date: slot promotion, the
// transmitter, DMA requests, the status register, the interrupt line and RTS.
void Usart::update() {
  rx_dma().promote();
  tx_dma().promote();
  start_char();
  if (!dma_event_ && dma_pending())
    dma_event_ = env.schedule(cycles(dma_cycles, env.mck_hz()), [this] { dma_service(); });
  value(US_CSR) = csr();
  if (irqs_.update(csr())) env.wake();
  bool rts = compute_rts();
  if (rts != rts_active_) {
    rts_active_ = rts;
    if (device_) device_->rts_changed(rts);
    for (auto& watcher : rts_watchers_) watcher(rts);
  }
}

std::uint32_t Usart::read(const Register& reg) {
  std::uint32_t out = Peripheral::read(reg);
  if (reg.offset == US_CSR) {
    out = csr();
    ctsic_ = false;
  } else if (reg.offset == US_RHR) {
    out = rhr_;
    rxrdy_ = false;
  }
  update();
  return out;
}

void Usart::write_control(std::uint32_t v) {
  if (v & RSTRX) rxrdy_ = ovre_ = frame_ = pare_ = rx_enabled_ = false;
  if (v & RSTTX) {
    line_clock_.cancel();
    thr_full_ = shifting_ = tx_enabled_ = false;
  }
  if (v & RXEN) rx_enabled_ = true;
  if (v & TXEN) tx_enabled_ = true;
  if (v & RXDIS) rx_enabled_ = false;
  if (v & TXDIS) tx_enabled_ = false;  // what is already in the transmitter still goes out
  if (v & RSTSTA) ovre_ = frame_ = pare_ = false;
  iso_.control(v);
}

void Usart::write_mode(std::uint32_t v) {
  value(US_MR) = v;
  std::string what = unmodelled(v);
  if (!what.empty()) env.fault(name() + ": US_MR = " + hex32(v) + ": " + what + " is not modelled");
}

// The hardware drops a character written while the transmitter is off and replaces
// one still waiting in a full holding register: either loses data, so both are faults.
void Usart::write_thr(std::uint32_t v) {
  auto c = static_cast<std::uint8_t>(v);
  if (!tx_enabled_) {
    env.fault(name() + ": US_THR written while the transmitter is off (character " + hex32(c) + " lost)");
    return;
  }
  if (thr_full_) env.fault(name() + ": US_THR written while full (character " + hex32(thr_) + " lost)");
  thr_ = c;
  thr_full_ = true;
}

void Usart::check_unmodelled(const Register& reg, std::uint32_t v) {
  if (iso_.active()) return;  // the time-out and guard time are modelled there
  if (reg.offset == US_RTOR && v != 0) env.fault(name() + ": the receiver time-out (US_RTOR) is not modelled");
  if (reg.offset == US_TTGR && v != 0) env.fault(name() + ": the transmitter time guard (US_TTGR) is not modelled");
}

void Usart::write(const Register& reg, std::uint32_t v) {
  if (irqs_.write(reg.offset, v)) return update();
  // In ISO 7816 mode US_BRGR stops and restarts the card clock between exchanges.
  bool card_clock = reg.offset == US_BRGR && iso_.active();
  if ((reg.offset == US_MR || (reg.offset == US_BRGR && !card_clock)) && (rx_enabled_ || tx_enabled_)) {
    env.fault(name() + ": " + reg.name + " written with the receiver or transmitter on");
    return;
  }
  switch (reg.offset) {
    case US_CR: write_control(v); break;
    case US_MR: write_mode(v); break;
    case US_THR: write_thr(v); break;
    case pdc::PTCR: value(pdc::PTSR) = pdc::status_after(peek(pdc::PTSR), v); break;
    case pdc::RCR:
    case pdc::RNCR:
      if (v != 0) rx_ended_ = false;
      Peripheral::write(reg, v);
      break;
    default:
      check_unmodelled(reg, v);
      Peripheral::write(reg, v);
  }
  update();
  iso_.settings_changed();
}

}  // namespace qn48sim
