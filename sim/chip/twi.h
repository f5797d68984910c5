// The two-wire interface in master mode: START, device address and direction, internal
// address bytes (most significant first), data bytes of nine bit times each at the rate
// of TWI_CWGR, STOP; transmit and receive holding registers with their status flags and
// interrupt; the bus side is a TwoWireBus. A device that does not acknowledge ends the
// transfer with NACK and STOP. Read transfers hold the clock while RHR is unread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "chip/chip_peripheral.h"
#include "core/interrupt_group.h"
#include "core/model.h"
#include "core/two_wire_port.h"

namespace qn48sim {

// Where the controller sits: its block, its peripheral identifier (clock and interrupt
// source) and its data and clock lines in peripheral function A.
struct TwiConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned id;
  unsigned pio;  // 0 = A, 1 = B, 2 = C
  unsigned twd, twck;
};

class Twi : public ChipPeripheral {
 public:
  static constexpr std::uint32_t CR = 0x00, MMR = 0x04, IADR = 0x0C, CWGR = 0x10;
  static constexpr std::uint32_t SR = 0x20, IER = 0x24, IDR = 0x28, IMR = 0x2C, RHR = 0x30, THR = 0x34;
  static constexpr std::uint32_t CR_START = 1u << 0, CR_STOP = 1u << 1, CR_MSEN = 1u << 2;
  static constexpr std::uint32_t CR_MSDIS = 1u << 3, CR_SWRST = 1u << 7;
  static constexpr std::uint32_t MMR_MREAD = 1u << 12;
  static constexpr std::uint32_t TXCOMP = 1u << 0, RXRDY = 1u << 1, TXRDY = 1u << 2, NACK = 1u << 8;

  Twi(Env& env, const TwiConfig& config);
  void reset() override;

  TwoWireBus& bus() { return bus_; }
  const TwoWireBus& bus() const { return bus_; }
  // One bit time (low and high periods) at the divisors in TWI_CWGR and the master clock.
  Time bit_time() const;
  double bus_hz() const { return to_seconds(bit_time()) > 0 ? 1.0 / to_seconds(bit_time()) : 0; }
  bool busy() const { return phase_ != Phase::Idle; }
  bool irq() const { return irqs_.level(); }
  const TwiConfig& config() const { return config_; }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  enum class Phase { Idle, Held, Running };
  enum class Step { Start, Address, Internal, RepeatedStart, ReadAddress, Data, Stop };

  void control(std::uint32_t value);
  void write_thr(std::uint8_t byte);
  void read_rhr();
  bool can_start(const char* how);
  void begin(bool read);
  void after(Time delay, Step step);
  void run_step();
  void header_done();
  void next_data_byte();
  void nacked();
  void finish();
  void set_flags(std::uint32_t set, std::uint32_t clear);
  void update_irq();
  unsigned internal_bytes() const { return (peek(MMR) >> 8) & 3; }
  std::uint8_t device_address() const { return (peek(MMR) >> 16) & 0x7F; }

  TwiConfig config_;
  InterruptGroup irqs_;
  TwoWireBus bus_;
  bool master_ = false;
  Phase phase_ = Phase::Idle;
  Step step_ = Step::Start;
  EventId event_ = 0;
  bool reading_ = false;
  bool stop_requested_ = false;
  bool waiting_rhr_ = false;  // a read holds the clock until RHR is read
  unsigned internal_sent_ = 0;
  bool thr_full_ = false;
  std::uint8_t thr_ = 0, shifter_ = 0;
};

}  // namespace qn48sim
