// A USART with its DMA channel, in normal and hardware-handshaking mode: a holding
// and a shift register per direction, characters timed from the baud-rate generator,
// RTS/CTS flow control, and the line side (a SerialLine) that a device connects to.
// In ISO 7816 T=0 mode (chip/usart_iso7816.h) a smart card connects to iso7816().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chip/pdc.h"
#include "chip/shift_clock.h"
#include "chip/usart_iso7816.h"
#include "core/interrupt_group.h"
#include "core/model.h"
#include "core/serial_line.h"

namespace qn48sim {

// Where one USART sits: its block, its peripheral identifier (clock and interrupt
// source) and the PIO lines carrying its signals in peripheral function A.
struct UsartConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned id;
  unsigned pio;  // 0 = A, 1 = B, 2 = C
  unsigned txd, rxd, rts, cts;
  Pin sck;  // the card clock in ISO 7816 mode
};

class Usart : public Peripheral, public SerialLine {
 public:
  static constexpr std::uint32_t US_CR = 0x00, US_MR = 0x04, US_IER = 0x08, US_IDR = 0x0C;
  static constexpr std::uint32_t US_IMR = 0x10, US_CSR = 0x14, US_RHR = 0x18, US_THR = 0x1C;
  static constexpr std::uint32_t US_BRGR = 0x20, US_RTOR = 0x24, US_TTGR = 0x28;
  static constexpr std::uint32_t US_FIDI = 0x40, US_NER = 0x44, US_IF = 0x4C;

  // US_CSR bits.
  static constexpr std::uint32_t RXRDY = 1u << 0, TXRDY = 1u << 1, ENDRX = 1u << 3, ENDTX = 1u << 4;
  static constexpr std::uint32_t OVRE = 1u << 5, FRAME = 1u << 6, PARE = 1u << 7, TXEMPTY = 1u << 9, TXBUFE = 1u << 11;
  static constexpr std::uint32_t RXBUFF = 1u << 12, CTSIC = 1u << 19, CTS = 1u << 23;

  // US_MR mode field values that are modelled.
  static constexpr std::uint32_t mode_normal = 0, mode_handshaking = 2;

  Usart(Env& env, const UsartConfig& config);
  void reset() override;

  // SerialLine: the line side. A character arrives on RXD when its stop bit has been
  // received; one with a framing or parity error sets FRAME or PARE. One sent in another
  // frame (rate, data bits or parity) than the receiver's, or during a master-clock
  // change, is read as 0 with FRAME: a slower sender's start bit covers the whole
  // character and its stop bit (an estimate for other mismatches). A character being
  // sent when the master clock changes is reported and reaches the device with a
  // framing error.
  const std::string& line_name() const override { return name(); }
  void attach(SerialDevice& device) override { device_ = &device; }
  SerialFormat format() const override;
  SerialReply send(const SerialChar& c) override;
  // CTS input, active low on the wire. Power-on: active, as an attached terminal drives it.
  void set_cts(bool active) override;
  bool rts() const override { return rts_active_; }
  // Faults (naming signal, line and function) unless the firmware gave the signal's
  // PIO line to this USART.
  bool routed(SerialSignal signal) override { return check_routed(signal); }
  bool check_routed(SerialSignal signal);

  // For tests: a character in the programmed frame, without errors; RTS; each character
  // once it has left TXD; every change of RTS.
  void receive(std::uint8_t c);
  bool rts_active() const { return rts_active_; }
  void on_transmit(std::function<void(std::uint8_t)> sink) { sink_ = std::move(sink); }
  void watch_rts(std::function<void(bool active)> fn) { rts_watchers_.push_back(std::move(fn)); }

  // Inspection.
  std::uint32_t csr() const;
  Time char_time() const;
  unsigned lost() const { return lost_; }  // characters that arrived while the receiver was off
  bool irq() const { return irqs_.level(); }
  const UsartConfig& config() const { return config_; }
  UsartIso7816& iso7816() { return iso_; }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  friend class UsartIso7816;
  std::uint32_t mode() const { return peek(US_MR) & 0xF; }
  bool handshaking() const { return mode() == mode_handshaking; }
  bool clocked() const { return env.peripheral_clock(config_.id); }
  pdc::Direction rx_dma() { return {value(pdc::RPR), value(pdc::RCR), value(pdc::RNPR), value(pdc::RNCR)}; }
  pdc::Direction tx_dma() { return {value(pdc::TPR), value(pdc::TCR), value(pdc::TNPR), value(pdc::TNCR)}; }
  bool rx_dma_on() const { return peek(pdc::PTSR) & pdc::RXTEN; }
  bool tx_dma_on() const { return peek(pdc::PTSR) & pdc::TXTEN; }

  void write_control(std::uint32_t v);
  void write_mode(std::uint32_t v);
  void write_thr(std::uint32_t v);
  void check_unmodelled(const Register& reg, std::uint32_t v);
  bool compute_rts() const;
  bool dma_pending() const;
  void dma_service();
  void start_char();
  void char_sent();
  void char_garbled(double from_hz, double to_hz);
  void update();

  UsartConfig config_;
  InterruptGroup irqs_;
  SerialDevice* device_ = nullptr;
  std::function<void(std::uint8_t)> sink_;
  std::vector<std::function<void(bool)>> rts_watchers_;
  bool rx_enabled_ = false, tx_enabled_ = false;
  bool rxrdy_ = false, ovre_ = false, frame_ = false, pare_ = false, ctsic_ = false;
  // ENDRX: RCR has reached 0 since a non-zero count was last written to RCR or RNCR (also
  // when the next slot moved up at once).
  bool rx_ended_ = false;
  bool cts_active_ = true, rts_active_ = false;
  bool thr_full_ = false, shifting_ = false;
  std::uint8_t rhr_ = 0, thr_ = 0, shift_ = 0;
  ShiftClock line_clock_;
  EventId dma_event_ = 0;
  unsigned lost_ = 0;
  UsartIso7816 iso_{*this};
};

}  // namespace qn48sim
