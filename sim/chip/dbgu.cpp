#include "chip/dbgu.h"

#include <cmath>
#include <string>

#include "chip/pdc.h"

namespace qn48sim {

namespace {
constexpr std::uint32_t cr_modelled = 0x1FC;
constexpr std::uint32_t mr_modelled = 0xCE00;  // PAR, CHMODE
// The status bits the model raises (no DMA transfer is modelled).
constexpr std::uint32_t interrupts = Dbgu::RXRDY | Dbgu::TXRDY | Dbgu::OVRE | Dbgu::FRAME | Dbgu::TXEMPTY;
constexpr unsigned par_none = 4;

unsigned parity(std::uint32_t mr) { return (mr >> 9) & 7; }
unsigned channel_mode(std::uint32_t mr) { return (mr >> 14) & 3; }

std::vector<Register> dbgu_registers() {
  std::vector<Register> regs = {
      {Dbgu::CR, "DBGU_CR", Access::WriteOnly, 0, cr_modelled},
      {Dbgu::MR, "DBGU_MR", Access::ReadWrite, 0, mr_modelled},
      {Dbgu::IER, "DBGU_IER", Access::WriteOnly, 0, interrupts},
      {Dbgu::IDR, "DBGU_IDR", Access::WriteOnly},
      {Dbgu::IMR, "DBGU_IMR", Access::ReadOnly},
      {Dbgu::CSR, "DBGU_CSR", Access::ReadOnly},
      {Dbgu::RHR, "DBGU_RHR", Access::ReadOnly},
      {Dbgu::THR, "DBGU_THR", Access::WriteOnly, 0, 0xFF},
      {Dbgu::BRGR, "DBGU_BRGR", Access::ReadWrite, 0, 0xFFFF},
      {Dbgu::CIDR, "DBGU_CIDR", Access::ReadOnly, Dbgu::chip_id},
      {Dbgu::EXID, "DBGU_EXID", Access::ReadOnly},
      {Dbgu::FNR, "DBGU_FNR", Access::ReadWrite, 0, 1}};  // NTRST
  std::vector<Register> dma = pdc::registers("DBGU_");
  regs.insert(regs.end(), dma.begin(), dma.end());
  return regs;
}
}  // namespace

Dbgu::Dbgu(Env& env, const DbguConfig& config)
    : ChipPeripheral(env, config.name, config.base, 0x200, dbgu_registers()), config_(config),
      irqs_(env, config.irq, value(IMR), {IER, IDR}),
      line_clock_(env, [this] { char_sent(); }, [this](double from, double to) { char_garbled(from, to); }) {}

// Power-on: receiver and transmitter off, baud-rate generator off.
void Dbgu::reset() {
  Peripheral::reset();
  line_clock_.cancel();
  rx_enabled_ = tx_enabled_ = ovre_ = frame_ = thr_full_ = shifting_ = false;
  take_rx();
  update();
}

// The DMA status bits (ENDRX, ENDTX, TXBUFE, RXBUFF) read 0, as no transfer is modelled.
// TXRDY and TXEMPTY are 0 while the transmitter is off.
std::uint32_t Dbgu::status() const {
  std::uint32_t s = (rxrdy_ ? RXRDY : 0) | (ovre_ ? OVRE : 0) | (frame_ ? FRAME : 0);
  if (tx_enabled_ && !thr_full_) s |= TXRDY | (shifting_ ? 0 : TXEMPTY);
  return s;
}

double Dbgu::baud() const {
  std::uint32_t cd = peek(BRGR) & 0xFFFF;
  return cd ? env.mck_hz() / (16.0 * cd) : 0;
}

// Start bit, 8 data bits, the parity bit if any, one stop bit.
Time Dbgu::char_time() const {
  double rate = baud();
  return rate ? cycles(parity(peek(MR)) == par_none ? 10 : 11, rate) : 0;
}

void Dbgu::take_rx() {
  bool held = rxrdy_;
  rxrdy_ = false;
  if (held && rx_taken_) rx_taken_();
}

void Dbgu::update() {
  value(CSR) = status();
  irqs_.update(status());
}

bool Dbgu::routed(unsigned line, const char* signal) {
  if (env.pio(config_.pio).function(line) == 0) return true;
  env.fault(name() + ": " + signal + " line P" + static_cast<char>('A' + config_.pio) + std::to_string(line) +
            " is not given to the debug unit (peripheral A)");
  return false;
}

// What keeps the terminal (115200 baud, 8 data bits, no parity) from reading the
// characters of the present setting, or "".
std::string Dbgu::frame_problem() const {
  std::uint32_t mr = peek(MR);
  double rate = baud();
  if (rate == 0) return "the baud-rate generator off (DBGU_BRGR 0)";
  if (std::fabs(rate / console_baud - 1) > baud_tolerance)
    return std::to_string(std::lround(rate)) + " baud (DBGU_BRGR " + std::to_string(peek(BRGR)) +
           " at a master clock of " + std::to_string(std::lround(env.mck_hz())) + " Hz), not 115200";
  if (parity(mr) != par_none) return "parity (DBGU_MR " + hex32(mr) + ")";
  if (channel_mode(mr) != 0) return "a test channel mode (DBGU_MR " + hex32(mr) + ")";
  return "";
}

// A character sent in another frame reaches the terminal garbled: reported and kept off
// the console.
bool Dbgu::frame_ok() {
  std::string what = frame_problem();
  if (what.empty()) return routed(config_.txd, "transmit");
  env.fault("DBGU: character " + hex32(shift_) + " sent with " + what);
  return false;
}

void Dbgu::start_char() {
  shift_ = thr_;
  thr_full_ = false;
  shifting_ = true;
  shift_good_ = frame_ok();
  if (Time t = char_time()) line_clock_.send(t);
}

void Dbgu::char_sent() {
  shifting_ = false;
  if (shift_good_ && !line_clock_.garbled()) env.console(shift_);
  if (thr_full_) start_char();
  update();
}

void Dbgu::char_garbled(double from_hz, double to_hz) {
  if (!shift_good_) return;  // reported already
  env.fault("DBGU: the master clock changed from " + std::to_string(std::lround(from_hz)) + " to " +
            std::to_string(std::lround(to_hz)) + " Hz while character " + hex32(shift_) +
            " was being sent: it reaches the terminal garbled");
}

void Dbgu::write_thr(std::uint8_t c) {
  if (!tx_enabled_) {
    env.fault("DBGU: DBGU_THR written while the transmitter is off (character " + hex32(c) + " lost)");
    return;
  }
  if (thr_full_) env.fault("DBGU: DBGU_THR written while full (character " + hex32(thr_) + " lost)");
  thr_ = c;
  thr_full_ = true;
  if (!shifting_) start_char();
}

// Resets first, then enables; a disable wins over its enable. A disabled transmitter
// finishes the characters it holds; a reset drops them.
void Dbgu::write_control(std::uint32_t v) {
  if (v & CR_RSTRX) {
    rx_enabled_ = frame_ = false;
    take_rx();
  }
  if (v & CR_RSTTX) {
    line_clock_.cancel();
    tx_enabled_ = thr_full_ = shifting_ = false;
  }
  if (v & CR_RXEN) rx_enabled_ = true;
  if (v & CR_TXEN) tx_enabled_ = true;
  if (v & CR_RXDIS) rx_enabled_ = false;
  if (v & CR_TXDIS) tx_enabled_ = false;
  if (v & CR_RSTSTA) ovre_ = frame_ = false;
}

// A key in another frame than the receiver's is garbled and reported, as the serial
// peer reports a USART at another rate; one met by a master-clock change is garbled.
bool Dbgu::receive(std::uint8_t c) {
  if (!rx_enabled_ || !routed(config_.rxd, "receive")) return false;
  std::string what = frame_problem();
  if (!what.empty()) env.fault("DBGU: key " + hex32(c) + " received with " + what + ": it is garbled");
  bool garbled = !what.empty() || !line_clock_.steady_for(cycles(10, console_baud));
  if (rxrdy_) ovre_ = true;
  if (garbled) frame_ = true;
  rhr_ = garbled ? 0 : c;
  rxrdy_ = true;
  update();
  return true;
}

std::uint32_t Dbgu::read(const Register& reg) {
  if (reg.offset != RHR) return Peripheral::read(reg);
  if (rxrdy_) ++characters_read_;
  take_rx();
  update();
  return rhr_;
}

void Dbgu::write(const Register& reg, std::uint32_t v) {
  if (irqs_.write(reg.offset, v)) return update();
  switch (reg.offset) {
    case CR: write_control(v); break;
    case THR: write_thr(static_cast<std::uint8_t>(v)); break;
    case pdc::PTCR:
      value(pdc::PTSR) = pdc::status_after(peek(pdc::PTSR), v);
      if (peek(pdc::PTSR)) {
        env.fault("DBGU: DBGU_PTCR = " + hex32(v) + ": DMA transfers of the debug unit are not modelled");
        value(pdc::PTSR) = 0;
      }
      break;
    default: Peripheral::write(reg, v); break;
  }
  update();
}

}  // namespace qn48sim
