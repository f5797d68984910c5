// cardio and the card-interface test image with an SD/MMC card in slot B: the card, its
// command log as a compact text, and the painted stack of the norflash layout.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "board/sd_card.h"
#include "chip/mci.h"
#include "program_run.h"

namespace qn48sim::testing {

class CardRun {
 public:
  // `program` in `layout` with the card `card` describes (as --sd-card does).
  ::testing::AssertionResult start(const std::string& program, const std::string& layout, const std::string& card) {
    BoardConfig config;
    config.sd_card = card;
    sim = std::make_unique<Simulation>(config);
    if (!sim->load(image(program, layout))) return ::testing::AssertionFailure() << sim->error();
    mci = sim->machine().find<Mci>("mci");
    sd = sim->machine().find<SdCard>("sd_card");
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult run_until(const std::string& text, double seconds) {
    return ended(*sim, sim->run_until_console(text, seconds), Outcome::Condition);
  }

  // The log from entry `from` as words: "12" for CMD12, "A41" for ACMD41, "-" after a
  // command with no answer, "R" and "W" for blocks, "r" and "w" for bad ones.
  std::string trail(std::size_t from = 0, std::size_t to = ~std::size_t{0}) const {
    std::string out;
    const auto& log = sd->log();
    for (std::size_t i = from; i < log.size() && i < to; ++i) {
      const SdLogEntry& e = log[i];
      if (!out.empty()) out += ' ';
      switch (e.kind) {
        case SdLogEntry::Kind::Init: out += "I"; break;
        case SdLogEntry::Kind::Read: out += e.bad ? "r" : "R"; break;
        case SdLogEntry::Kind::Write: out += e.bad ? "w" : "W"; break;
        case SdLogEntry::Kind::Command:
          out += (e.app ? "A" : "") + std::to_string(e.command) + (e.response || e.command == 0 ? "" : "-");
          break;
      }
    }
    return out;
  }

  void paint() {
    ezero_ = sim->symbol("_ezero").value_or(0);
    sstack_ = sim->symbol("_sstack").value_or(0);
    for (std::uint32_t a = ezero_; a < sstack_; a += 4) sim->write_word(a, paint_word);
  }
  std::uint32_t lowest_changed() {
    for (std::uint32_t a = ezero_; a < sstack_; a += 4)
      if (sim->read_word(a) != paint_word) return a;
    return sstack_;
  }

  std::unique_ptr<Simulation> sim;
  Mci* mci = nullptr;
  SdCard* sd = nullptr;

 private:
  static constexpr std::uint32_t paint_word = 0x5AA5C33C;
  std::uint32_t ezero_ = 0, sstack_ = 0;
};

}  // namespace qn48sim::testing
