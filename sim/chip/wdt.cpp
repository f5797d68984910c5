#include "chip/wdt.h"

namespace qn48sim {

Wdt::Wdt(Env& env, const WdtConfig& config)
    : ChipPeripheral(env, config.name, config.base, 0x10,
                     {{CR, "WDT_CR", Access::WriteOnly, 0, 0xFF000000 | CR_WDRSTT},
                      // All but WDRPROC (bit 14): a reset of the processor alone is not modelled.
                      {MR, "WDT_MR", Access::ReadWrite, reset_mode, 0x3FFFBFFF},
                      {SR, "WDT_SR", Access::ClearOnRead}}),
      irq_(env.irq_line(config.irq)),
      ticks_(env) {
  reload();
}

void Wdt::reset() {
  Peripheral::reset();
  mode_written_ = false;
  reload();
  update_irq();
}

std::uint32_t Wdt::counter() const {
  if (!running()) return reload_value();
  std::uint64_t ticks = ticks_.value();
  return ticks >= reload_value() ? 0 : reload_value() - static_cast<std::uint32_t>(ticks);
}

// Loads the counter and schedules its underflow, unless the watchdog is disabled.
void Wdt::reload() {
  ticks_.cancel();
  if (peek(MR) & MR_WDDIS) return;
  ticks_.start(0, tick_hz);
  ticks_.at(reload_value(), [this] { raise(SR_WDUNF); });  // the counter rests at 0 until restarted
}

// Underflow or error: flag it, interrupt when enabled, and reset the system when enabled.
// The reset comes last: it resets this model too.
void Wdt::raise(std::uint32_t status) {
  value(SR) |= status;
  update_irq();
  if (peek(MR) & MR_WDRSTEN) env.system_reset();
}

void Wdt::update_irq() { irq_.set((peek(MR) & MR_WDFIEN) && peek(SR)); }

// A restart while the counter is still above the delta value comes too early: error.
void Wdt::restart_command() {
  if (!running()) return;
  bool early = delta() < reload_value() && counter() > delta();
  reload();
  if (early) raise(SR_WDERR);
}

std::uint32_t Wdt::read(const Register& reg) {
  std::uint32_t out = Peripheral::read(reg);
  if (reg.offset == SR) update_irq();
  return out;
}

void Wdt::write(const Register& reg, std::uint32_t v) {
  if (reg.offset == CR) {
    // Without the key the command is ignored, as on the chip.
    if ((v & 0xFF000000) == CR_KEY && (v & CR_WDRSTT)) restart_command();
    return;
  }
  // The mode register is write-once after a reset: later writes are ignored by the
  // chip, so they are here too.
  if (mode_written_) return;
  mode_written_ = true;
  Peripheral::write(reg, v);
  reload();
  update_irq();
}

}  // namespace qn48sim
