// An SPI controller in master mode with its DMA channel: a fixed peripheral select from
// SPI_MR's PCS field, four chip-select registers, and the devices on its chip selects
// reached through the SPI device port. A DMA run moves command and data as one stream
// under one chip select, which is released when both directions are done; the run
// completes with one event at its end time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chip/pdc.h"
#include "core/model.h"
#include "core/spi_port.h"

namespace qn48sim {

// Where one SPI controller sits: its block, its peripheral identifier (clock and interrupt
// source) and the PIO lines of its signals in peripheral function A.
struct SpiConfig {
  std::string_view name;
  std::uint32_t base;
  unsigned id;
  unsigned pio;  // 0 = A, 1 = B, 2 = C
  unsigned miso, mosi, spck;
  std::array<unsigned, 4> npcs;  // no_line where the board does not wire the select
  static constexpr unsigned no_line = ~0u;
};


// One chip-select session: from the select's fall to its rise, the bytes both ways.
struct SpiSession {
  Time start, end;
  unsigned cs;
  std::vector<std::uint8_t> mosi, miso;
};

// "0.001234567 CS0 MOSI 9F 00 00 MISO FF 20 20": the session in seconds and hexadecimal.
std::string spi_session_line(const SpiSession& s);

class Spi : public Peripheral {
 public:
  static constexpr std::uint32_t SPI_CR = 0x00, SPI_MR = 0x04, SPI_RDR = 0x08, SPI_TDR = 0x0C;
  static constexpr std::uint32_t SPI_SR = 0x10, SPI_IER = 0x14, SPI_IDR = 0x18, SPI_IMR = 0x1C;
  static constexpr std::uint32_t SPI_CSR0 = 0x30;
  // SPI_SR bits.
  static constexpr std::uint32_t RDRF = 1u << 0, TDRE = 1u << 1, OVRES = 1u << 3, ENDRX = 1u << 4;
  static constexpr std::uint32_t ENDTX = 1u << 5, RXBUFF = 1u << 6, TXBUFE = 1u << 7, TXEMPTY = 1u << 9;
  static constexpr std::uint32_t SPIENS = 1u << 16;

  Spi(Env& env, const SpiConfig& config);
  void reset() override;

  // The device on chip select `cs` (0 to 3), or none.
  void attach(unsigned cs, SpiDevice* device) { devices_.at(cs) = device; }
  SpiDevice* device(unsigned cs) const { return devices_.at(cs); }
  const std::vector<SpiSession>& log() const { return log_; }
  // Called with each session as it ends.
  void on_session(std::function<void(const SpiSession&)> fn) { listeners_.push_back(std::move(fn)); }

  std::uint32_t sr() const;
  bool irq() const { return irq_.level(); }
  bool in_flight() const { return run_event_ != 0; }
  const SpiConfig& config() const { return config_; }

 protected:
  std::uint32_t read(const Register& reg) override;
  void write(const Register& reg, std::uint32_t value) override;

 private:
  pdc::Direction rx_dma() { return {value(pdc::RPR), value(pdc::RCR), value(pdc::RNPR), value(pdc::RNCR)}; }
  pdc::Direction tx_dma() { return {value(pdc::TPR), value(pdc::TCR), value(pdc::TNPR), value(pdc::TNCR)}; }
  bool running() const;
  // The chip select PCS decodes to, or -1 for none.
  int selected() const;
  // Faults, and returns false, for what the model does not do with this chip select.
  bool usable(int cs);
  bool routed(unsigned line, const char* signal);
  std::uint8_t undriven() const;
  void maybe_start();
  void finish_run(unsigned cs, std::uint32_t bytes, Time start);
  void update();

  SpiConfig config_;
  IrqLine irq_;
  std::array<SpiDevice*, 4> devices_{};
  std::vector<SpiSession> log_;
  std::vector<std::function<void(const SpiSession&)>> listeners_;
  bool enabled_ = false;
  bool rdrf_ = false, ovres_ = false;
  EventId run_event_ = 0;
};

}  // namespace qn48sim
