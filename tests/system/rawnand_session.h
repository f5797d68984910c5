// rawnand on the simulated board with a NAND flash of a given configuration: its expected
// dialogue, and the device's log and contents.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/nand_config.h"
#include "board/nand_flash.h"
#include "core/simulation.h"

namespace qn48sim::rawnand {

inline const std::string banner = "-- Rawnand 1.4 --\n\r";

inline std::string format(const char* fmt, unsigned value) {
  char text[120];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

// The board's NAND flash, and a fresh part of `config` in its place.
inline NandFlash& nand_of(Simulation& sim) { return *sim.machine().find<NandFlash>("nand"); }
inline void configure_nand(Simulation& sim, const NandConfig& config) { nand_of(sim).configure(config); }

inline std::uint32_t chip_id(const NandId& id) {
  return id[0] | id[1] << 8 | id[2] << 16 | static_cast<std::uint32_t>(id[3]) << 24;
}

inline NandConfig config(const std::string& setup) {
  std::string error;
  auto s = parse_nand_setup(setup, error);
  EXPECT_TRUE(s) << error;
  return s ? s->config : NandConfig{};
}

// Banner, identifier and geometry as rawnand prints them for a detected part.
inline std::string head(const NandConfig& c) {
  const NandGeometry g = nand_geometry(c.id).value();
  const std::uint32_t block = g.page_bytes * g.pages_per_block;
  return banner + format("Nandflash ID is 0x%08X\n\r", chip_id(c.id)) + "-I- \tNandflash driver initialized\n\r" +
         format("-I- Size of the whole device in bytes : 0x%x \n\r", g.blocks * block) +
         format("-I- Size in bytes of one single block of a device : 0x%x \n\r", block) +
         format("-I- Number of blocks in the entire device : 0x%x \n\r", g.blocks) +
         format("-I- Size of the data area of a page in bytes : 0x%x \n\r", g.page_bytes) +
         format("-I- Number of pages in the entire device : 0x%x \n\r", g.pages()) +
         format("-I- Bud width : 0x%x \n\r", g.bus16 ? 16 : 8);
}

inline std::string progress(unsigned block) { return format("-I- Test in progress on block: %6d\r", block); }

class Session {
 public:
  Session(const std::string& layout, const NandConfig& config) : sim_(std::make_unique<Simulation>()) {
    EXPECT_TRUE(sim_->load(std::string(QN48_IMAGE_DIR) + "/rawnand-" + layout + ".elf")) << sim_->error();
    configure_nand(*sim_, config);
  }

  Simulation& sim() { return *sim_; }
  NandFlash& nand() { return nand_of(*sim_); }

  // Runs rawnand to its end (main returns, the console idle).
  RunResult run_to_end(double seconds) { return sim_->run_until([this] { return returned(); }, seconds); }
  RunResult run_until(const std::string& text, double seconds) { return sim_->run_until_console(text, seconds); }

  bool returned() {
    const std::string& c = sim_->console();
    for (const char* end : {"\n\r-I- Test passed.\n\r", "-E- Test failed.\n\r", "-E- \tDevice Unknown\n\r"})
      if (c.size() >= std::string(end).size() && c.compare(c.size() - std::string(end).size(), std::string::npos, end) == 0)
        return true;
    return false;
  }

  // The array operations of the log, as text ("erase block 2", "program page 40", ...).
  std::vector<std::string> operations(NandLogEntry::Kind kind) {
    std::vector<std::string> out;
    for (const NandLogEntry& e : nand_of(*sim_).log())
      if (e.kind == kind) out.push_back(e.text());
    return out;
  }

 private:
  std::unique_ptr<Simulation> sim_;
};

}  // namespace qn48sim::rawnand
