/*
 * Plays a T=0 card as events in simulated time. A rising reset starts a count of card clocks, at
 * whose end the ATR enters the output queue; the same queue later takes the T=0 engine's answer to
 * each received character. pump() sends from it one character at a time, and busy_ stays set
 * through a delay or a character with its guard time, during which incoming characters are
 * ignored. When reset falls or the card is pulled, stop() drops the count, the pending event and
 * the queue.
 */
#include "board/smart_card.h"

namespace qn48sim {

namespace {
constexpr unsigned data_and_parity_bits = 10;  // start bit, 8 data bits, parity bit
constexpr unsigned guard_bits = 2;             // the error signal's window after them
}  // namespace

SmartCard::SmartCard(Env& env, const SmartCardConfig& config, const SmartCardSettings& settings,
                     Iso7816Reader& reader)
    : env_(env), config_(config), settings_(settings), reader_(reader), engine_(settings_.t0), clocks_(env) {
  reader.attach(*this);
  env.pio(config.reset.pio).watch(config.reset.line, [this](bool high) { reset_changed(high); });
  env.pio(config.detect.pio).bias(config.detect.line, true);  // the switch line's resistor to the supply
  set_inserted(settings.present);
}

bool SmartCard::remove_at(Time at) {
  if (!settings_.present) return false;
  env_.schedule(at > env_.now() ? at - env_.now() : 0, [this] { set_inserted(false); });
  return true;
}

bool SmartCard::insert_at(Time at) {
  if (!settings_.present) return false;
  env_.schedule(at > env_.now() ? at - env_.now() : 0, [this] { set_inserted(true); });
  return true;
}

void SmartCard::set_inserted(bool in) {
  inserted_ = in;
  if (!in) stop();  // no supply: the card forgets everything
  // An empty value releases the line, and the pull-up then makes it read high.
  env_.pio(config_.detect.pio).drive(config_.detect.line, in ? std::optional<bool>(false) : std::nullopt);
}

double SmartCard::usable_clock() const {
  double hz = reader_.card_clock_hz();
  return inserted_ && hz > 0 && hz <= settings_.fmax_hz ? hz : 0;
}

// Only a rising edge with the clock running starts an answer to reset; low stops the card.
void SmartCard::reset_changed(bool high) {
  if (!high) return stop();
  double hz = usable_clock();
  if (hz == 0 || settings_.atr.empty()) return;
  stop();
  clocks_.start(0, hz);
  // The count is in card clocks, not time: clock_changed() passes each new rate on to it while it
  // runs.
  clocks_.at(settings_.atr_clocks, [this] { answer_to_reset(); });
}

// The logs and the ATR count survive, and the character indices are zeroed only when the next ATR
// begins.
void SmartCard::stop() {
  clocks_.cancel();
  env_.cancel(event_);
  event_ = 0;
  running_ = busy_ = false;
  out_.clear();
  engine_.reset();
}

void SmartCard::answer_to_reset() {
  running_ = true;
  ++atrs_;
  tx_index_ = tx_attempt_ = rx_index_ = rx_attempt_ = 0;
  std::vector<T0Byte> atr;
  for (std::uint8_t b : settings_.atr) atr.push_back({b});
  queue(atr, 0);
}

void SmartCard::queue(const std::vector<T0Byte>& bytes, Time first_delay) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out_.push_back(bytes[i]);
    if (i == 0) out_.back().delay += first_delay;
  }
  pump();
}

// The next character goes out once its delay has passed and the clock runs.
void SmartCard::pump() {
  if (busy_ || out_.empty() || usable_clock() == 0) return;
  busy_ = true;
  if (Time delay = out_.front().delay) {
    // Cleared before the wait, so that the pump() call at its end goes on to the character instead
    // of waiting again.
    out_.front().delay = 0;
    event_ = env_.schedule(delay, [this] {
      busy_ = false;
      pump();
    });
    return;
  }
  start_char();
}

void SmartCard::start_char() {
  char_rate_ = usable_clock() / settings_.etu_clocks;
  event_ = env_.schedule(cycles(data_and_parity_bits, char_rate_), [this] { parity_bit_sent(); });
}

// Indices count from 0 at the first ATR character. With times = 2, attempts 0 and 1 go out with
// bad parity and the third is good.
bool SmartCard::corrupted() const {
  const auto& f = settings_.corrupt;
  return f && f->index == tx_index_ && tx_attempt_ < f->times;
}

void SmartCard::parity_bit_sent() {
  SerialFormat format{.baud = char_rate_, .data_bits = 8, .parity = SerialParity::Even, .stop_bits = guard_bits};
  std::uint8_t c = out_.front().value;
  SerialReply reply = reader_.send({c, format, corrupted() ? static_cast<unsigned>(serial_parity) : 0u});
  // At most four transmissions: the first and card_repeats more. A character still refused then is
  // dropped, unlogged, and the next one follows.
  bool again = reply == SerialReply::ErrorSignal && tx_attempt_ < card_repeats;
  if (again) {
    ++tx_attempt_;
  } else {
    if (reply == SerialReply::Ack) sent_.push_back(c);
    out_.pop_front();
    ++tx_index_;
    tx_attempt_ = 0;
  }
  event_ = env_.schedule(cycles(guard_bits, char_rate_), [this, again] {
    if (again) return start_char();
    busy_ = false;
    pump();
  });
}

void SmartCard::clock_changed() {
  // A queue held back while the clock was unusable has no event pending, so it needs this pump()
  // to move again.
  clocks_.set_rate(usable_clock());
  pump();
}

// Heard only while the card runs and is not sending itself (the line is half duplex).
SerialReply SmartCard::receive(const SerialChar& c) {
  double hz = usable_clock();
  // Ack here only means that no error signal is given; the character is neither logged nor
  // counted.
  if (!running_ || hz == 0 || busy_) return SerialReply::Ack;
  Iso7816Sample s = iso7816_sample(c, hz / settings_.etu_clocks);
  const auto& refuse = settings_.refuse;
  if (s.parity_error || (refuse && refuse->index == rx_index_ && rx_attempt_ < refuse->times)) {
    // rx_index_ stays put, so the reader's repeat is matched against the same refuse index.
    ++rx_attempt_;
    return SerialReply::ErrorSignal;
  }
  ++rx_index_;
  rx_attempt_ = 0;
  received_.push_back(s.data);
  double rate = hz / settings_.etu_clocks;
  queue(engine_.take(s.data), cycles(turnaround_bits, rate));
  return SerialReply::Ack;
}

}  // namespace qn48sim
