// Debug unit: the console serial port (a holding and a shift register per direction,
// characters timed from the baud-rate generator), the chip identifier, and a DMA
// channel whose registers are kept but whose transfers are not modelled. The terminal
// runs 115200 baud, 8 data bits, no parity: a character either way in another frame, or
// one sent while the master clock changes, is garbled and reported; a key received while
// it changes reads as 0 with FRAME.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/chip_peripheral.h"
#include "chip/shift_clock.h"
#include "core/interrupt_group.h"
#include "core/parts.h"

namespace qn48sim {

// Where the debug unit sits: its block, its interrupt source and its receive and
// transmit lines (peripheral A of their PIO controller).
struct DbguConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned irq;
  unsigned pio;  // 0 = A, 1 = B, 2 = C
  unsigned rxd, txd;
};

class Dbgu : public ChipPeripheral, public ConsolePort {
 public:
  static constexpr std::uint32_t CR = 0x00, MR = 0x04, IER = 0x08, IDR = 0x0C, IMR = 0x10,
                                 CSR = 0x14, RHR = 0x18, THR = 0x1C, BRGR = 0x20, CIDR = 0x40,
                                 EXID = 0x44, FNR = 0x48;
  static constexpr std::uint32_t RXRDY = 1u << 0, TXRDY = 1u << 1, OVRE = 1u << 5, FRAME = 1u << 6,
                                 TXEMPTY = 1u << 9;
  static constexpr std::uint32_t CR_RSTRX = 1u << 2, CR_RSTTX = 1u << 3, CR_RXEN = 1u << 4,
                                 CR_RXDIS = 1u << 5, CR_TXEN = 1u << 6, CR_TXDIS = 1u << 7,
                                 CR_RSTSTA = 1u << 8;
  // The simulated chip: ARM926EJ-S core, 32 KiB SRAM, no internal flash, version 1.
  static constexpr std::uint32_t chip_id = 0x048A0021;
  static constexpr double console_baud = 115200, baud_tolerance = 0.025;

  Dbgu(Env& env, const DbguConfig& config);
  void reset() override;

  // A character from the terminal, complete with its stop bit. False when it is lost
  // because the receiver is off; one the receiver cannot read arrives as 0 with FRAME.
  bool receive(std::uint8_t c) override;
  bool rx_ready() const override { return rxrdy_; }
  // Received characters the firmware has taken from DBGU_RHR; one dropped by a receiver
  // reset or an overrun is not counted.
  std::uint64_t characters_read() const override { return characters_read_; }
  // Called whenever the receiver gives up the character it held: the firmware read it,
  // or a receiver or system reset dropped it.
  void on_rx_taken(std::function<void()> fn) override { rx_taken_ = std::move(fn); }
  std::uint32_t status() const;  // DBGU_CSR
  double baud() const;           // at the current master clock; 0 with the generator off
  Time char_time() const;        // one frame at baud(), 0 with the generator off
  bool irq() const { return irqs_.level(); }
  const DbguConfig& config() const { return config_; }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  void write_control(std::uint32_t v);
  void write_thr(std::uint8_t c);
  bool routed(unsigned line, const char* signal);
  std::string frame_problem() const;
  bool frame_ok();
  void start_char();
  void char_sent();
  void char_garbled(double from_hz, double to_hz);
  void update();
  void take_rx();

  DbguConfig config_;
  InterruptGroup irqs_;
  bool rx_enabled_ = false, tx_enabled_ = false;
  bool rxrdy_ = false, ovre_ = false, frame_ = false;
  bool thr_full_ = false, shifting_ = false, shift_good_ = false;
  std::uint8_t rhr_ = 0, thr_ = 0, shift_ = 0;
  std::uint64_t characters_read_ = 0;
  ShiftClock line_clock_;
  std::function<void()> rx_taken_;
};

}  // namespace qn48sim
