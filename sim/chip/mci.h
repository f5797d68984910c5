// The multimedia-card interface with its DMA channel: two card slots (A and B) reached
// through the card device port, a card clock of MCK / (2 (CLKDIV + 1)) that runs while
// the interface is enabled and clocked, commands with 48- or 136-bit responses, and
// 512-byte data blocks on 1 or 4 lines moved by the DMA channel in 32-bit words. Timing
// follows the card clock: 48 clocks a command, its response after the card's latency,
// each block with its start bit, CRC16 and end bit (a write also with its CRC status).
//
// Reads: the card's open stream fills the armed buffer block by block; the stream
// pauses at a block boundary while the interface is disabled or unclocked or the buffer
// holds less than a block, and resumes when a buffer is armed again (a continuation: no
// command). A block cut short by such a pause is sent again whole when the stream
// resumes. Since the stream waits on an empty buffer, OVRE and UNRE never arise.
// Writes: blocks flow once transmit DMA is on after the response, each when the card is
// not busy programming the one before; BLKE sets when the armed buffer's last block has
// been sent and its CRC status received, and clears when a new transmit count is armed:
// the completion a driver waits for on writes.
// Errors: RTOE for a command the card does not answer (with CMDRDY); RCRCE for a
// response whose CRC does not match (an R3 never matches; an R2 is not checked); DCRCE
// for a block with a bad CRC or a negative CRC status; DTOE when the DTOR time-out (in
// card clocks: 15 × 2^20 of them are 1.43 s at 11.008 MHz) passes while a read waits for
// a block or a write block waits on a busy card. A CMDR write clears CMDRDY and the
// error bits; reading MCI_SR also clears DCRCE and DTOE.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "chip/chip_peripheral.h"
#include "chip/pdc.h"
#include "core/card_port.h"
#include "core/interrupt_group.h"
#include "core/model.h"

namespace qn48sim {

// Where the interface sits: its block and its peripheral identifier (clock and source).
struct MciConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned id;
};

class Mci : public ChipPeripheral {
 public:
  static constexpr std::uint32_t CR = 0x00, MR = 0x04, DTOR = 0x08, SDCR = 0x0C, ARGR = 0x10, CMDR = 0x14;
  static constexpr std::uint32_t RSPR = 0x20, SR = 0x40, IER = 0x44, IDR = 0x48, IMR = 0x4C;
  // MCI_SR bits.
  static constexpr std::uint32_t CMDRDY = 1u << 0, BLKE = 1u << 3, DTIP = 1u << 4, NOTBUSY = 1u << 5;
  static constexpr std::uint32_t ENDRX = 1u << 6, ENDTX = 1u << 7, RXBUFF = 1u << 14, TXBUFE = 1u << 15;
  static constexpr std::uint32_t RINDE = 1u << 16, RDIRE = 1u << 17, RCRCE = 1u << 18, RENDE = 1u << 19;
  static constexpr std::uint32_t RTOE = 1u << 20, DCRCE = 1u << 21, DTOE = 1u << 22;
  static constexpr std::uint32_t OVRE = 1u << 30, UNRE = 1u << 31;

  Mci(Env& env, const MciConfig& config);
  void reset() override;

  // The card in slot 0 (A) or 1 (B), or none.
  void attach(unsigned slot, CardDevice* card) { cards_.at(slot) = card; }
  CardDevice* card(unsigned slot) const { return cards_.at(slot); }

  std::uint32_t sr() const;
  double card_clock_hz() const;
  unsigned bus_width() const { return (peek(SDCR) & 0x80) ? 4 : 1; }
  bool irq() const { return irqs_.level(); }
  const MciConfig& config() const { return config_; }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  enum class Data { None, Read, Write };

  pdc::Direction rx_dma() { return {value(pdc::RPR), value(pdc::RCR), value(pdc::RNPR), value(pdc::RNCR)}; }
  pdc::Direction tx_dma() { return {value(pdc::TPR), value(pdc::TCR), value(pdc::TNPR), value(pdc::TNCR)}; }
  bool running() const { return enabled_ && env.peripheral_clock(config_.id); }
  CardDevice* selected() const { return cards_[peek(SDCR) & 1]; }
  CardBus bus() const { return {card_clock_hz(), bus_width()}; }
  Time clocks(double n) const { return cycles(n, card_clock_hz()); }
  std::uint32_t block_bytes() const { return peek(MR) >> 16; }
  bool in_flight() const { return command_event_ != 0 || block_event_ != 0; }

  void control(std::uint32_t v);
  void send_command(std::uint32_t cmdr);
  void command_sent(std::uint32_t cmdr);
  void response_received(std::uint32_t cmdr, const std::optional<CardResponse>& response);
  void stopped();
  void update_data();
  bool block_ready();
  void start_block();
  void finish_block();
  void start_wait();
  void stop_wait();
  void watch_busy();
  void update() { irqs_.update(sr()); }

  MciConfig config_;
  InterruptGroup irqs_;
  std::array<CardDevice*, 2> cards_{};
  bool enabled_ = false;
  std::uint32_t flags_ = CMDRDY;  // CMDRDY, BLKE and the errors
  std::array<std::uint32_t, 4> response_{};
  unsigned response_read_ = 0;
  EventId command_event_ = 0, block_event_ = 0, timeout_event_ = 0, busy_event_ = 0;
  Data data_ = Data::None;
  bool multiple_ = false;
  bool timed_out_ = false;  // DTOE raised in the current wait
};

}  // namespace qn48sim
