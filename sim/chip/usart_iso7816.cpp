#include "chip/usart_iso7816.h"

#include "chip/usart.h"

namespace qn48sim {

namespace {
constexpr std::uint32_t MR_USCLKS_DIV8 = 1u << 4;
constexpr unsigned data_and_parity_bits = 10;  // start bit, 8 data bits, parity bit
constexpr std::uint32_t max_errors = 0xFF;     // US_NER's NB_ERRORS field
constexpr std::uint32_t RSTTX = 1u << 3;
}  // namespace

std::string UsartIso7816::unmodelled(std::uint32_t mr) {
  if (mr & 1u << 20) return "the inhibited error signal (INACK)";
  if (mr & 1u << 21) return "counted successive error signals (DSNACK)";
  if (mr & 1u << 28) return "the IrDA filter (FILTER)";
  if ((mr >> 4 & 3) >= 2) return "a clock other than MCK or MCK/8 (USCLKS)";
  if ((mr >> 6 & 3) != 3) return "ISO 7816 characters of other than 8 data bits (CHRL)";
  if ((mr >> 9 & 7) != 0) return "ISO 7816 with other than even parity (PAR)";
  if (mr & (1u << 8 | 1u << 17)) return "synchronous mode or 9-bit characters in ISO 7816 mode";
  if ((mr >> 14 & 3) != 0) return "echo or loopback channel mode (CHMODE)";
  if (mr & 1u << 16) return "the inverse convention (MSBF)";
  return "";
}

UsartIso7816::UsartIso7816(Usart& usart) : u_(usart), timeout_clocks_(usart.env) {
  usart.env.watch_clocks([this] { settings_changed(); });
}

void UsartIso7816::reset() {
  u_.env.cancel(event_);
  event_ = 0;
  timeout_clocks_.cancel();
  timeout_state_ = Timeout::WaitsForChar;
  timeout_ = iteration_ = nack_ = false;
  repeats_ = 0;
  char_rate_ = 0;
  settings_changed();
}

bool UsartIso7816::active() const { return (u_.peek(Usart::US_MR) & 0xF) == mode; }

std::uint32_t UsartIso7816::status() const {
  return (timeout_ ? TIMEOUT : 0) | (iteration_ ? ITERATION : 0) | (nack_ ? NACK : 0);
}

const std::string& UsartIso7816::reader_name() const { return u_.name(); }

double UsartIso7816::clock_hz() const {
  std::uint32_t cd = u_.peek(Usart::US_BRGR);
  if (!active() || cd == 0 || !u_.clocked()) return 0;
  return u_.env.mck_hz() / (u_.peek(Usart::US_MR) & MR_USCLKS_DIV8 ? 8 : 1) / cd;
}

// The clock reaches the card while CLKO drives SCK and its pad is given to the USART.
double UsartIso7816::card_clock_hz() const {
  const Pin& sck = u_.config().sck;
  if (!(u_.peek(Usart::US_MR) & MR_CLKO) || u_.env.pio(sck.pio).function(sck.line) != 0) return 0;
  return clock_hz();
}

double UsartIso7816::bit_rate() const {
  std::uint32_t fidi = u_.peek(Usart::US_FIDI);
  return fidi ? clock_hz() / fidi : 0;
}

unsigned UsartIso7816::max_iteration() const { return u_.peek(Usart::US_MR) >> 24 & 7; }

void UsartIso7816::settings_changed() {
  timeout_clocks_.set_rate(clock_hz());
  if (timeout_state_ == Timeout::Counting && (u_.peek(Usart::US_RTOR) & 0xFFFF) == 0) {
    timeout_clocks_.cancel();  // TO = 0 disables the time-out
    timeout_state_ = Timeout::WaitsForChar;
  }
  double now = card_clock_hz();
  if (now == card_clock_) return;
  card_clock_ = now;
  if (card_) card_->clock_changed();
  u_.update();  // a transmitter waiting for the bit clock
}

void UsartIso7816::control(std::uint32_t cr) {
  if (cr & RSTTX) {  // the character under way is dropped
    u_.env.cancel(event_);
    event_ = 0;
  }
  if (cr & STTTO) {
    timeout_ = false;
    timeout_clocks_.cancel();
    timeout_state_ = Timeout::WaitsForChar;
  }
  if (cr & RETTO) restart_timeout();
  if (cr & RSTIT) iteration_ = false;
  if (cr & RSTNACK) nack_ = false;
}

// The counter loads TO bit periods and counts the card clock down; TO = 0 disables it.
void UsartIso7816::restart_timeout() {
  std::uint64_t to = u_.peek(Usart::US_RTOR) & 0xFFFF;
  std::uint64_t fidi = u_.peek(Usart::US_FIDI);
  timeout_clocks_.cancel();
  timeout_state_ = Timeout::WaitsForChar;
  if (to == 0 || fidi == 0) return;
  timeout_state_ = Timeout::Counting;
  timeout_clocks_.start(0, clock_hz());
  timeout_clocks_.at(to * fidi, [this] { timed_out(); });
}

void UsartIso7816::timed_out() {
  timeout_ = true;
  timeout_state_ = Timeout::Stopped;  // until STTTO or RETTO
  u_.update();
}

void UsartIso7816::count_error() {
  std::uint32_t& ner = u_.value(Usart::US_NER);
  if (ner < max_errors) ++ner;
}

bool UsartIso7816::io_routed() {
  const UsartConfig& c = u_.config();
  int function = u_.env.pio(c.pio).function(c.txd);
  if (function == 0) return true;
  u_.env.fault(u_.name() + ": the card's I/O on P" + static_cast<char>('A' + c.pio) + std::to_string(c.txd) +
               " is not routed to the USART (" +
               (function < 0 ? "the PIO controls the line" : "peripheral B is selected") + ")");
  return false;
}

void UsartIso7816::start_char() {
  if (u_.shifting_ || !u_.thr_full_ || !u_.clocked()) return;
  char_rate_ = bit_rate();
  if (char_rate_ == 0) return;  // nothing leaves while the bit clock is stopped
  u_.thr_full_ = false;
  if (!io_routed()) return;  // the character is lost
  u_.shift_ = u_.thr_;
  u_.shifting_ = true;
  repeats_ = 0;
  attempt();
}

void UsartIso7816::attempt() {
  event_ = u_.env.schedule(cycles(data_and_parity_bits, char_rate_), [this] { parity_bit_sent(); });
}

// The card answers in the guard time: a refused character goes out again after it, up
// to MAX_ITERATION times; then ITERATION, and the transmitter moves on.
void UsartIso7816::parity_bit_sent() {
  SerialFormat f{.baud = char_rate_, .data_bits = 8, .parity = SerialParity::Even, .stop_bits = guard_bits};
  SerialReply reply = card_ ? card_->receive({u_.shift_, f}) : SerialReply::Ack;
  if (reply == SerialReply::ErrorSignal) {
    nack_ = true;
    count_error();
    if (repeats_ < max_iteration()) {
      ++repeats_;
      event_ = u_.env.schedule(cycles(guard_bits, char_rate_), [this] { attempt(); });
      u_.update();
      return;
    }
    if (max_iteration() > 0) iteration_ = true;
  }
  if (u_.sink_) u_.sink_(u_.shift_);
  unsigned guard = guard_bits + (u_.peek(Usart::US_TTGR) & 0xFF);
  event_ = u_.env.schedule(cycles(guard, char_rate_), [this] { char_done(); });
  u_.update();
}

void UsartIso7816::char_done() {
  u_.shifting_ = false;
  event_ = 0;
  u_.update();
}

// A character from the card, sampled at the USART's own bit rate. One with a parity
// error is refused (error signal) and not loaded; every character reloads the time-out.
SerialReply UsartIso7816::send(const SerialChar& c) {
  double rate = bit_rate();
  if (!active() || !u_.rx_enabled_ || rate == 0) {
    ++u_.lost_;
    return SerialReply::Ack;
  }
  if (!io_routed()) return SerialReply::Ack;
  Iso7816Sample s = iso7816_sample(c, rate);
  if (timeout_state_ != Timeout::Stopped) restart_timeout();
  SerialReply reply = SerialReply::Ack;
  if (s.parity_error) {
    u_.pare_ = true;
    count_error();
    reply = SerialReply::ErrorSignal;
  } else {
    if (u_.rxrdy_) u_.ovre_ = true;
    if (s.framing_error) u_.frame_ = true;
    u_.rhr_ = s.data;
    u_.rxrdy_ = true;
  }
  u_.update();
  return reply;
}

}  // namespace qn48sim
