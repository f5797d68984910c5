/*
 * Register writes start and steer a chain of timed bus steps. A START in TWI_CR begins a read and
 * a TWI_THR write begins a write. Each step acts on the bus, then schedules its successor through
 * after(), until finish() returns the phase to idle. At most one event is pending, and none while
 * a read waits for TWI_RHR. Status changes go through set_flags(), which keeps the interrupt in
 * step with TWI_SR.
 */
#include "chip/twi.h"

namespace qn48sim {

namespace {

constexpr std::uint32_t sources = Twi::TXCOMP | Twi::RXRDY | Twi::TXRDY | Twi::NACK;
constexpr std::uint32_t idle_status = Twi::TXCOMP | Twi::TXRDY;

std::vector<Register> twi_registers() {
  // The TWI_MMR mask 0x007F1300 covers the fields used here: device address (bits 22-16), MREAD
  // (bit 12) and internal address size (bits 9-8).
  return {{Twi::CR, "TWI_CR", Access::WriteOnly, 0,
           Twi::CR_START | Twi::CR_STOP | Twi::CR_MSEN | Twi::CR_MSDIS | Twi::CR_SWRST},
          {Twi::MMR, "TWI_MMR", Access::ReadWrite, 0, 0x007F1300},
          {Twi::IADR, "TWI_IADR", Access::ReadWrite, 0, 0x00FFFFFF},
          {Twi::CWGR, "TWI_CWGR", Access::ReadWrite, 0, 0x0007FFFF},
          {Twi::SR, "TWI_SR", Access::ReadOnly, idle_status},
          {Twi::IER, "TWI_IER", Access::WriteOnly, 0, sources},
          {Twi::IDR, "TWI_IDR", Access::WriteOnly, 0, sources},
          {Twi::IMR, "TWI_IMR", Access::ReadOnly},
          {Twi::RHR, "TWI_RHR", Access::ReadOnly},
          {Twi::THR, "TWI_THR", Access::WriteOnly, 0, 0xFF}};
}

}  // namespace

Twi::Twi(Env& env, const TwiConfig& config)
    : ChipPeripheral(env, std::string(config.name), config.base, 0x4000, twi_registers()),
      config_(config),
      irqs_(env, config.id, value(IMR), {IER, IDR}) {
  needs_clock(config.id);
}

void Twi::reset() {
  Peripheral::reset();
  // Without the cancel, a step of the abandoned transfer would still run after the reset. CR_SWRST
  // also comes through here.
  env.cancel(event_);
  event_ = 0;
  master_ = false;
  phase_ = Phase::Idle;
  stop_requested_ = waiting_rhr_ = thr_full_ = false;
  update_irq();
}

// Low period (CLDIV * 2^CKDIV + 3) and high period (CHDIV * 2^CKDIV + 3) master clocks.
Time Twi::bit_time() const {
  // With CKDIV 1 and CLDIV = CHDIV = 100 (0x00016464), each period is 100 * 2 + 3 = 203 clocks, so
  // a bit takes 406.
  const std::uint32_t cwgr = peek(CWGR);
  const std::uint32_t scale = 1u << ((cwgr >> 16) & 7);
  const double periods = (cwgr & 0xFF) * scale + 3.0 + ((cwgr >> 8) & 0xFF) * scale + 3.0;
  return env.mck_hz() > 0 ? cycles(periods, env.mck_hz()) : 0;
}

std::uint32_t Twi::read(const Register& reg) {
  // Taken before the side effects below, so the caller still sees the NACK that this read clears.
  const std::uint32_t v = value(reg.offset);
  if (reg.offset == SR) {
    set_flags(0, NACK);  // reading the status clears NACK
  } else if (reg.offset == RHR) {
    read_rhr();
  }
  return v;
}

void Twi::write(const Register& reg, std::uint32_t v) {
  if (irqs_.write(reg.offset, v)) return update_irq();
  switch (reg.offset) {
    case CR: control(v); break;
    case THR: write_thr(static_cast<std::uint8_t>(v)); break;
    case MMR:
    case IADR:
      // The steps read both registers afresh as they run, so a change now would alter the transfer
      // halfway. The old value stays.
      if (phase_ != Phase::Idle) {
        env.fault(name() + ": " + reg.name + " written during a transfer");
        return;
      }
      value(reg.offset) = v;
      break;
    default: value(reg.offset) = v; break;
  }
}

void Twi::control(std::uint32_t v) {
  if (v & CR_SWRST) {
    reset();
    return;
  }
  if ((v & CR_MSEN) && (v & CR_MSDIS)) {
    env.fault(name() + ": TWI_CR enables and disables master mode at once");
    return;
  }
  // Handled before START, so one write can enable master mode and start a read.
  if (v & CR_MSEN) master_ = true;
  if (v & CR_MSDIS) {
    if (phase_ != Phase::Idle) env.fault(name() + ": master mode disabled during a transfer");
    master_ = false;
  }
  if (v & CR_START) {
    if (phase_ != Phase::Idle) {
      env.fault(name() + ": START during a transfer");
      return;
    }
    if (!(peek(MMR) & MMR_MREAD)) {
      env.fault(name() + ": START in write mode (a write starts with TWI_THR) is not modelled");
      return;
    }
    // begin() only schedules, so START and STOP in one write (0x3) read a single byte: the request
    // below is in place before the data step looks for it.
    if (can_start("START")) begin(true);
  }
  // Ends the transfer after the byte in progress, or else the next one; made while idle,
  // it waits for the next transfer.
  if (v & CR_STOP) stop_requested_ = true;
}

void Twi::write_thr(std::uint8_t byte) {
  if (phase_ == Phase::Idle) {
    if (peek(MMR) & MMR_MREAD) {
      env.fault(name() + ": TWI_THR written in read mode");
      return;
    }
    if (!can_start("TWI_THR")) return;
    // The byte waits here through the address phase. TXRDY rises only when it moves to the
    // shifter, and a second write before that is reported.
    thr_ = byte;
    thr_full_ = true;
    begin(false);
    return;
  }
  if (reading_) {
    env.fault(name() + ": TWI_THR written during a read");
    return;
  }
  if (thr_full_) {
    env.fault(name() + ": TWI_THR written while full (byte " + hex32(thr_) + " lost)");
    return;
  }
  thr_ = byte;
  thr_full_ = true;
  set_flags(0, TXRDY);
}

void Twi::read_rhr() {
  if (!(peek(SR) & RXRDY)) {
    env.fault(name() + ": TWI_RHR read with no byte received");
    return;
  }
  set_flags(0, RXRDY);
  // The clock was held after the last byte, with no event pending. Reading RHR frees it, and the
  // next byte is complete nine bit times later.
  if (waiting_rhr_) {
    waiting_rhr_ = false;
    after(9 * bit_time(), Step::Data);
  }
}

bool Twi::can_start(const char* how) {
  if (!env.peripheral_clock(config_.id)) {
    env.fault(name() + ": " + how + " with the peripheral clock off");
    return false;
  }
  if (!master_) {
    env.fault(name() + ": " + how + " with master mode disabled");
    return false;
  }
  for (auto [signal, line] : {std::pair{"TWD", config_.twd}, std::pair{"TWCK", config_.twck}}) {
    // Function 0 is peripheral A, the only routing that connects the bus. A negative value means
    // the PIO has the line.
    const int function = env.pio(config_.pio).function(line);
    if (function == 0) continue;
    env.fault(name() + ": " + signal + " on P" + static_cast<char>('A' + config_.pio) + std::to_string(line) +
              " is not routed to the two-wire interface (" +
              (function < 0 ? "the PIO controls the line" : "peripheral B is selected") +
              "): the bus is not connected");
    return false;
  }
  return true;
}

void Twi::begin(bool read) {
  reading_ = read;
  internal_sent_ = 0;
  waiting_rhr_ = false;
  // A read leaves TXRDY alone, since it does not use TWI_THR. A write starts with that register
  // full.
  set_flags(0, read ? TXCOMP : TXCOMP | TXRDY);
  if (bus_.clock_held()) {
    // With no event scheduled, busy() stays true until reset().
    phase_ = Phase::Held;  // the clock never rises: nothing more happens
    return;
  }
  phase_ = Phase::Running;
  after(bit_time(), Step::Start);
}

void Twi::after(Time delay, Step step) {
  step_ = step;
  event_ = env.schedule(delay, [this] {
    // Cleared before the step runs, because the step may schedule the next event and store its id
    // here.
    event_ = 0;
    run_step();
  });
}

void Twi::run_step() {
  const Time now = env.now();
  // A delay passed to after() is the length of the step it names, so each case below acts at the
  // end of its own bus time.
  const Time byte_time = 9 * bit_time();
  switch (step_) {
    case Step::Start:
      bus_.start(now, false);
      after(byte_time, Step::Address);
      break;
    case Step::Address:
      // With internal address bytes, even a read first addresses the device for writing. The read
      // direction follows the repeated START.
      if (!bus_.address(now, device_address(), reading_ && internal_bytes() == 0)) return nacked();
      header_done();
      break;
    case Step::Internal: {
      // With two internal bytes and IADR 0x1234, the shift is 8 and then 0, sending 0x12 and then
      // 0x34.
      const unsigned shift = 8 * (internal_bytes() - 1 - internal_sent_);
      if (!bus_.write(now, static_cast<std::uint8_t>(peek(IADR) >> shift))) return nacked();
      ++internal_sent_;
      header_done();
      break;
    }
    case Step::RepeatedStart:
      bus_.start(now, true);
      after(byte_time, Step::ReadAddress);
      break;
    case Step::ReadAddress:
      if (!bus_.address(now, device_address(), true)) return nacked();
      after(byte_time, Step::Data);
      break;
    case Step::Data:
      if (reading_) {
        // STOP counts if requested before this moment. The last byte is not acknowledged, which
        // tells the device to stop sending.
        const bool last = stop_requested_;
        value(RHR) = bus_.read(now, !last);
        set_flags(RXRDY, 0);
        if (last) after(bit_time(), Step::Stop);
        else waiting_rhr_ = true;
      } else {
        if (!bus_.write(now, shifter_)) return nacked();
        if (stop_requested_) after(bit_time(), Step::Stop);
        else next_data_byte();
      }
      break;
    case Step::Stop:
      bus_.stop(now);
      finish();
      break;
  }
}

// After the address or an internal-address byte: the next internal-address byte, the
// repeated START of a read, the first byte read, or the first byte written.
void Twi::header_done() {
  const Time byte_time = 9 * bit_time();
  if (internal_sent_ < internal_bytes()) after(byte_time, Step::Internal);
  else if (reading_ && internal_bytes() > 0) after(bit_time(), Step::RepeatedStart);
  else if (reading_) after(byte_time, Step::Data);
  else next_data_byte();
}

// TWI_THR moves to the shifter, or with TWI_THR empty the write ends with STOP.
void Twi::next_data_byte() {
  // Software has the nine bit times of the byte in the shifter to refill TWI_THR. Later than that,
  // the write has already ended.
  if (!thr_full_) {
    after(bit_time(), Step::Stop);
    return;
  }
  shifter_ = thr_;
  thr_full_ = false;
  set_flags(TXRDY, 0);
  after(9 * bit_time(), Step::Data);
}

// Runs inside a step with no event pending, so scheduling nothing ends the transfer. A byte
// waiting in TWI_THR is dropped.
void Twi::nacked() {
  bus_.stop(env.now());
  thr_full_ = false;
  set_flags(NACK, 0);
  finish();
}

void Twi::finish() {
  phase_ = Phase::Idle;
  // Cleared at the end rather than in begin(), so that a STOP made while idle reaches the next
  // transfer. RXRDY is untouched, and the last byte can still be read.
  stop_requested_ = false;
  waiting_rhr_ = false;
  set_flags(TXCOMP | TXRDY, 0);
}

void Twi::set_flags(std::uint32_t set, std::uint32_t clear) {
  // Clears first, so a bit named in both masks ends up set.
  value(SR) = (value(SR) & ~clear) | set;
  update_irq();
}

void Twi::update_irq() { irqs_.update(value(SR)); }

}  // namespace qn48sim
