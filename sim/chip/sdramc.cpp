#include "chip/sdramc.h"

#include <algorithm>
#include <cstdio>

namespace qn48sim {

namespace {
// The start-up sequence: NOP, precharge all, eight auto-refreshes, load mode register,
// normal mode; each command is issued by one write to the memory.
constexpr Sdramc::Mode sequence[] = {
    Sdramc::nop,     Sdramc::precharge, Sdramc::refresh, Sdramc::refresh,   Sdramc::refresh,
    Sdramc::refresh, Sdramc::refresh,   Sdramc::refresh, Sdramc::refresh,   Sdramc::refresh,
    Sdramc::load_mode, Sdramc::normal};
constexpr unsigned steps = sizeof sequence / sizeof sequence[0];
constexpr std::uint32_t sdram_base = 0x20000000;

std::string mode_name(std::uint32_t m) {
  constexpr const char* names[] = {"normal", "NOP", "precharge", "load mode", "auto-refresh"};
  return m < 5 ? std::string(names[m]) + " (" + std::to_string(m) + ")" : "mode " + std::to_string(m);
}

std::string decimal(double v, int digits, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f %s", digits, v, unit);
  return text;
}
}  // namespace

Sdramc::Sdramc(Env& env, const SdramcConfig& config, SdramRouting routing)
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
                      {MDR, "SDRAMC_MDR", Access::ReadWrite, 0, 3}}),
      config_(config),
      routing_(std::move(routing)) {
  env.watch_clocks([this] { refresh_changed(); });
}

void Sdramc::reset() {
  Peripheral::reset();
  configured_ = armed_ = powered_up_ = false;
  step_ = 0;
  first_nop_.reset();
  set_running(false);
}

// The board's part: 9 column bits, 13 row bits, 4 banks on a 32-bit bus (64 MiB), whose
// rows must each be refreshed within 64 ms (8192 rows: one refresh per 7.8 us at most).
// Another geometry would scramble the memory; a longer period would lose its contents.
std::string Sdramc::unfit_setup() const {
  constexpr std::uint32_t geometry_mask = 0x9F, board_geometry = 0x19;
  constexpr double max_refresh_s = retention_s / rows;
  std::uint32_t cr = peek(CR), tr = peek(TR) & 0xFFF;
  if ((cr & geometry_mask) != board_geometry)
    return "SDRAMC_CR " + hex32(cr) + " not matching the board's 9-column, 13-row, 4-bank, 32-bit memory";
  if (tr == 0 || tr / env.mck_hz() > max_refresh_s)
    return "SDRAMC_TR " + std::to_string(tr) + " (a refresh period above 7.8 us at the master clock)";
  return "";
}

// Without chip select 1 the memory sees no command; without its upper data lines half
// of every word is lost.
std::string Sdramc::unrouted() const {
  if (!routing_.chip_select()) return "chip select 1 is not assigned to the SDRAM controller (EBI_CSA bit 1 clear)";
  std::uint32_t off = 0;
  for (unsigned line = 0; line < 32; ++line)
    if ((config_.data_lines >> line & 1) && env.pio(config_.pio).function(line) != 0) off |= 1u << line;
  if (!off) return "";
  return "its data lines are not routed (PIO " + std::string(1, static_cast<char>('A' + config_.pio)) + " " +
         bit_list(off) + " not on peripheral A)";
}

Sdramc::Mode Sdramc::expected() const { return sequence[step_ < steps ? step_ : steps - 1]; }

// A mode write while running leaves normal operation and starts the sequence again.
void Sdramc::write_mode(std::uint32_t mode) {
  if (running_) {
    if (mode == normal) return;
    step_ = 0;
    set_running(false);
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
  std::string where = "SDRAMC: " + std::string(is_write ? "write " + hex32(v) + " to" : "read of") +
                      " SDRAM at " + hex32(sdram_base + offset);
  if (std::string wrong = unrouted(); !wrong.empty()) {
    env.fault(where + ": " + wrong);
    return false;
  }
  if (running_) return true;
  if (!is_write || !armed_) {
    env.fault(where + " before the controller's start-up sequence completed (" + std::to_string(step_) +
              " of " + std::to_string(steps) + " commands issued, next " + mode_name(expected()) + ")");
    return false;
  }
  return command(where);
}

// The armed command reaches the memory. After power-up the memory needs its pause
// between the first NOP and the precharge.
bool Sdramc::command(const std::string& where) {
  Mode m = expected();
  if (m == nop && !first_nop_) first_nop_ = env.now();
  if (m == precharge && !powered_up_) {
    double since = to_seconds(env.now() - first_nop_.value_or(env.now()));
    if (since < power_up_pause_s) {
      env.fault(where + ": precharge " + decimal(since * 1e6, 1, "us") +
                " after the first NOP (the memory's power-up pause is 200 us)");
      return false;
    }
    powered_up_ = true;
  }
  if (m == normal) {
    if (std::string wrong = unfit_setup(); !wrong.empty()) {
      env.fault(where + ": normal mode with " + wrong);
      return false;
    }
  }
  armed_ = false;
  if (++step_ == steps) set_running(true);
  return true;
}

void Sdramc::preset_started() {
  reset();
  routing_.loader();
  value(CR) = 0x96338379;
  value(TR) = 924;
  configured_ = powered_up_ = true;
  step_ = steps;
  set_running(true);
}

void Sdramc::routing_changed() { update_ready(); }

// The memory answers as memory while it runs and is routed.
void Sdramc::update_ready() {
  bool answers = running_ && unrouted().empty();
  if (answers == ready_) return;
  ready_ = answers;
  env.set_sdram_ready(answers);
}

void Sdramc::set_running(bool on) {
  running_ = on;
  if (on) {
    rate_ = refresh_rate();
    refresh_.start(to_seconds(env.now()), rate_);
  }
  watch_refresh();
  update_ready();
}

double Sdramc::refresh_rate() const {
  std::uint32_t tr = peek(TR) & 0xFFF;
  return tr ? env.mck_hz() / tr : 0;
}

// A change of the refresh count or of the master clock while the memory runs.
void Sdramc::refresh_changed() {
  if (!running_ || refresh_rate() == rate_) return;
  rate_ = refresh_rate();
  refresh_.change(to_seconds(env.now()), rate_);
  watch_refresh();
}

// The time at which a row would go unrefreshed for the retention time at the present
// rate, reported then.
void Sdramc::watch_refresh() {
  if (loss_) env.cancel(*loss_);
  loss_.reset();
  std::optional<double> lost = running_ ? refresh_.loss_time() : std::nullopt;
  if (!lost) return;
  loss_ = env.schedule(from_seconds(std::max(0.0, *lost - to_seconds(env.now()))), [this] {
    loss_.reset();
    std::uint32_t tr = peek(TR) & 0xFFF;
    env.fault("SDRAMC: SDRAM rows went unrefreshed for 64 ms and lost their contents (SDRAMC_TR " +
              std::to_string(tr) + " at a master clock of " + decimal(env.mck_hz() / 1e6, 3, "MHz") + ": " +
              (tr ? "a refresh every " + decimal(tr / env.mck_hz() * 1e6, 1, "us") : std::string("no refresh")) +
              ", above 7.8 us)");
  });
}

void Sdramc::write(const Register& reg, std::uint32_t v) {
  if (set_clear({{IER, IDR, IMR}}, reg.offset, v)) return;
  Peripheral::write(reg, v);
  if (reg.offset == CR) configured_ = true;
  if (reg.offset == MR) write_mode(v);
  if (reg.offset == TR) refresh_changed();
}

BusCycle Sdramc::bus_cycle() const {
  std::uint32_t cr = peek(CR);
  unsigned cas = (cr >> 5) & 3, twr = (cr >> 8) & 0xF, trcd = (cr >> 20) & 0xF;
  return {trcd + cas, trcd + twr, cr & (1u << 7) ? 2u : 4u};
}

}  // namespace qn48sim
