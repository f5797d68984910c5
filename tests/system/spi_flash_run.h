// A program image with a serial flash on SPI 0 chip select 0: loading, the flash and its
// session log, and what the runs of pagestore and spistore check alike.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/spi_flash.h"
#include "chip/spi.h"
#include "core/simulation.h"

namespace qn48sim {

class SpiFlashRun {
 public:
  // Loads `program` in `layout` with the flash `flash` names ("" for none).
  ::testing::AssertionResult start(const std::string& program, const std::string& layout, const std::string& flash) {
    sim = std::make_unique<Simulation>();
    if (!sim->load(std::string(QN48_IMAGE_DIR) + "/" + program + "-" + layout + ".elf"))
      return ::testing::AssertionFailure() << sim->error();
    spi = sim->machine().find<Spi>("spi0");
    if (!spi) return ::testing::AssertionFailure() << "no SPI model";
    if (flash.empty()) return ::testing::AssertionSuccess();
    std::string error;
    auto config = parse_spi_flash(flash, error);
    if (config) device = make_spi_flash(sim->machine(), *config, error);
    if (!device) return ::testing::AssertionFailure() << flash << ": " << error;
    spi->attach(0, device.get());
    return ::testing::AssertionSuccess();
  }

  // Runs until the console shows `text`; a failure shows the outcome and the console's end.
  ::testing::AssertionResult run_until(const std::string& text, double seconds) {
    RunResult r = sim->run_until_console(text, seconds);
    if (r.outcome == Outcome::Condition) return ::testing::AssertionSuccess();
    const std::string& c = sim->console();
    return ::testing::AssertionFailure() << "outcome " << static_cast<int>(r.outcome) << " " << r.message
                                         << "\nconsole ends: " << c.substr(c.size() > 300 ? c.size() - 300 : 0);
  }

  // The sessions whose first byte is `opcode`.
  std::vector<SpiSession> sessions(std::uint8_t opcode) const {
    std::vector<SpiSession> out;
    for (const SpiSession& s : spi->log())
      if (!s.mosi.empty() && s.mosi[0] == opcode) out.push_back(s);
    return out;
  }

  // The lowest word between _ezero and _sstack (both in SRAM in the norflash layout) that
  // the run changed, after paint().
  void paint() {
    ezero = sim->symbol("_ezero").value_or(0);
    sstack = sim->symbol("_sstack").value_or(0);
    for (std::uint32_t a = ezero; a < sstack; a += 4) sim->write_word(a, paint_word);
  }
  std::uint32_t lowest_changed() {
    for (std::uint32_t a = ezero; a < sstack; a += 4)
      if (sim->read_word(a) != paint_word) return a;
    return sstack;
  }

  std::unique_ptr<Simulation> sim;
  Spi* spi = nullptr;
  std::unique_ptr<SpiFlash> device;

 private:
  static constexpr std::uint32_t paint_word = 0x5AA5C33C;
  std::uint32_t ezero = 0, sstack = 0;
};

}  // namespace qn48sim
