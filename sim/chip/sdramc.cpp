#include "chip/sdramc.h"

namespace qn48sim {

namespace {
// The start-up sequence: NOP, precharge all, eight auto-refreshes, load mode register,
// normal mode; each command is issued by one write to the memory.
constexpr Sdramc::Mode sequence[] = {
    Sdramc::nop,     Sdramc::precharge, Sdramc::refresh, Sdramc::refresh,   Sdramc::refresh,
    Sdramc::refresh, Sdramc::refresh,   Sdramc::refresh, Sdramc::refresh,   Sdramc::refresh,
    Sdramc::load_mode, Sdramc::normal};
constexpr unsigned steps = sizeof sequence / sizeof sequence[0];

std::string mode_name(std::uint32_t m) {
  constexpr const char* names[] = {"normal", "NOP", "precharge", "load mode", "auto-refresh"};
  return m < 5 ? std::string(names[m]) + " (" + std::to_string(m) + ")" : "mode " + std::to_string(m);
}
}  // namespace

Sdramc::Sdramc(Env& env, const SdramcConfig& config)
    : ChipPeripheral(env, config.name, config.base, 0x200,
                     {{MR, "SDRAMC_MR", Access::ReadWrite, 0, 7},
                      {TR, "SDRAMC_TR", Access::ReadWrite, 0, 0xFFF},
                      {CR, "SDRAMC_CR", Access::ReadWrite, 0x852372C0},
                      {HSR, "SDRAMC_HSR", Access::ReadWrite, 0, 1},
                      // Self-refresh and power-down (LPCB) are not modelled; their parameters are stored.
                      {LPR, "SDRAMC_LPR", Access::ReadWrite, 0, 0x3F70},
                      // The refresh error interrupt is not modelled.
                      {IER, "SDRAMC_IER", Access::WriteOnly, 0, 0},
                      {IDR, "SDRAMC_IDR", Access::WriteOnly},
                      {IMR, "SDRAMC_IMR", Access::ReadOnly},
                      {ISR, "SDRAMC_ISR", Access::ClearOnRead},
                      {MDR, "SDRAMC_MDR", Access::ReadWrite, 0, 3}}) {}

void Sdramc::reset() {
  Peripheral::reset();
  configured_ = armed_ = false;
  step_ = 0;
  if (running_) env.set_sdram_ready(false);
  running_ = false;
}

// The board's part: 9 column bits, 13 row bits, 4 banks on a 32-bit bus (64 MiB), whose
// rows must each be refreshed within 64 ms (8192 rows: one refresh per 7.8 us at most).
// Another geometry would scramble the memory; a longer period would lose its contents.
std::string Sdramc::unfit_setup() const {
  constexpr std::uint32_t geometry_mask = 0x9F, board_geometry = 0x19;
  constexpr double max_refresh_s = 64e-3 / 8192;
  std::uint32_t cr = peek(CR), tr = peek(TR) & 0xFFF;
  if ((cr & geometry_mask) != board_geometry)
    return "SDRAMC_CR " + hex32(cr) + " not matching the board's 9-column, 13-row, 4-bank, 32-bit memory";
  if (tr == 0 || tr / env.mck_hz() > max_refresh_s)
    return "SDRAMC_TR " + std::to_string(tr) + " (a refresh period above 7.8 us at the master clock)";
  return "";
}

Sdramc::Mode Sdramc::expected() const { return sequence[step_ < steps ? step_ : steps - 1]; }

// A mode write while running leaves normal operation and starts the sequence again.
void Sdramc::write_mode(std::uint32_t mode) {
  if (running_) {
    if (mode == normal) return;
    running_ = false;
    step_ = 0;
    env.set_sdram_ready(false);
  }
  if (!configured_) {
    env.fault("SDRAMC: SDRAMC_MR = " + mode_name(mode) + " before SDRAMC_CR was configured");
  } else if (armed_ || mode != expected()) {
    env.fault("SDRAMC: SDRAMC_MR = " + mode_name(mode) + " out of sequence after " +
              std::to_string(step_) + " commands (" + mode_name(expected()) + " expected" +
              (armed_ ? ", after a write to the memory)" : ")"));
  } else {
    armed_ = true;
  }
}

bool Sdramc::memory_access(std::uint32_t offset, bool is_write, std::uint32_t v) {
  if (running_) return true;
  std::string where = "SDRAMC: " + std::string(is_write ? "write " + hex32(v) + " to" : "read of") +
                      " SDRAM at " + hex32(0x20000000 + offset);
  if (!is_write || !armed_) {
    env.fault(where + " before the controller's start-up sequence completed (" + std::to_string(step_) +
              " of " + std::to_string(steps) + " commands issued, next " + mode_name(expected()) + ")");
    return false;
  }
  if (expected() == normal) {
    if (std::string wrong = unfit_setup(); !wrong.empty()) {
      env.fault(where + ": normal mode with " + wrong);
      return false;
    }
  }
  armed_ = false;
  if (++step_ == steps) {
    running_ = true;
    env.set_sdram_ready(true);
  }
  return true;
}

void Sdramc::preset_started() {
  reset();
  value(CR) = 0x96338379;
  value(TR) = 924;
  configured_ = running_ = true;
  step_ = steps;
  env.set_sdram_ready(true);
}

void Sdramc::write(const Register& reg, std::uint32_t v) {
  if (set_clear({{IER, IDR, IMR}}, reg.offset, v)) return;
  Peripheral::write(reg, v);
  if (reg.offset == CR) configured_ = true;
  if (reg.offset == MR) write_mode(v);
}

}  // namespace qn48sim
