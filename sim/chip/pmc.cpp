#include "chip/pmc.h"

#include <cmath>

namespace qn48sim {

namespace {
constexpr std::uint32_t mor_moscen = 1u << 0, mor_oscount = 0xFFu << 8;  // bypass is not modelled
// Processor, USB host and device, programmable clocks 0 to 3; peripherals 2 to 31.
constexpr std::uint32_t system_clocks = 0xFC1, peripheral_clocks = 0xFFFFFFFC;
constexpr unsigned mckrdy_slow_cycles = 4;  // "a few cycles" to switch the master clock
constexpr std::uint32_t usbdiv_reserved = 3;
constexpr double mck_limit_hz = 133e6, pck_limit_hz = 400e6;  // the core's and bus's limits

unsigned field(std::uint32_t v, unsigned low, unsigned bits) { return (v >> low) & ((1u << bits) - 1); }
unsigned pll_count(std::uint32_t pllr) { return field(pllr, 8, 6); }
bool pll_on(std::uint32_t pllr) { return field(pllr, 0, 8) != 0 && field(pllr, 16, 11) != 0; }
}  // namespace

Pmc::Pmc(Env& env, const PmcConfig& config)
    : ChipPeripheral(env, config.name, config.base, 0x100,
                     {{SCER, "PMC_SCER", Access::WriteOnly, 0, system_clocks},
                      // Processor idle mode (bit 0) is not modelled.
                      {SCDR, "PMC_SCDR", Access::WriteOnly, 0, system_clocks & ~SC_PCK},
                      {SCSR, "PMC_SCSR", Access::ReadOnly, SC_PCK},
                      {PCER, "PMC_PCER", Access::WriteOnly, 0, peripheral_clocks},
                      {PCDR, "PMC_PCDR", Access::WriteOnly, 0, peripheral_clocks},
                      {PCSR, "PMC_PCSR", Access::ReadOnly},
                      {MOR, "CKGR_MOR", Access::ReadWrite, 0, mor_oscount | mor_moscen},
                      {MCFR, "CKGR_MCFR", Access::ReadOnly},
                      {PLLAR, "CKGR_PLLAR", Access::ReadWrite, 0x3F00, 0x27FFFFFF},  // bit 29 must be written 1
                      {PLLBR, "CKGR_PLLBR", Access::ReadWrite, 0x3F00, 0x37FFFFFF},  // with USBDIV
                      {MCKR, "PMC_MCKR", Access::ReadWrite, 0, 0x131F},
                      {PCK0, "PMC_PCK0", Access::ReadWrite, 0, 0x1F},
                      {PCK1, "PMC_PCK1", Access::ReadWrite, 0, 0x1F},
                      {IER, "PMC_IER", Access::WriteOnly, 0, SR_MOSCS | SR_LOCKA | SR_LOCKB | SR_MCKRDY},
                      {IDR, "PMC_IDR", Access::WriteOnly},
                      {SR, "PMC_SR", Access::ReadOnly, SR_MCKRDY},
                      {IMR, "PMC_IMR", Access::ReadOnly}}),
      irqs_(env, config.irq, value(IMR), {IER, IDR}),
      pck_hz_(env.slow_hz()),
      mck_hz_(env.slow_hz()) {}

// Power-on: oscillator and PLLs off, master clock from the slow clock, undivided.
void Pmc::reset() {
  Peripheral::reset();
  for (EventId& e : events_) {
    if (e) env.cancel(e);
    e = 0;
  }
  update_clocks();
  env.clocks_changed();  // the gates are closed again
  update_irq();
}

// PLL output = input / DIV * (MUL + 1), DIV in bits 7-0 and MUL in bits 26-16; a PLL
// with either field 0 is off.
double Pmc::pll_hz(std::uint32_t pllr, double input_hz) {
  if (!pll_on(pllr)) return 0;
  return input_hz / field(pllr, 0, 8) * (field(pllr, 16, 11) + 1);
}

// Processor clock = source / 2^PRES (bits 4-2), halved again by PLLADIV2 (bit 12) when
// the source is PLL A (that bit divides PLL A's output only). Master clock = processor
// clock / {1, 2, 4, 3}[MDIV] (bits 9-8). For example PLL A 0x202A3F01 (792.576 MHz) with
// 0x1302 gives 396.288 / 132.096 MHz and with 0x010A 198.144 / 99.072 MHz; PLL A
// 0x207C3F03 (768 MHz) with 0x010E gives 96 / 48 MHz and with 0x0012 48 / 48 MHz.
double Pmc::processor_hz(std::uint32_t mckr, double source_hz) {
  constexpr std::uint32_t plladiv2 = 1u << 12, css_plla = 2;
  double hz = std::ldexp(source_hz, -static_cast<int>(field(mckr, 2, 3)));
  return (mckr & plladiv2) && field(mckr, 0, 2) == css_plla ? hz / 2 : hz;
}

double Pmc::master_hz(std::uint32_t mckr, double source_hz) {
  constexpr double mdiv[] = {1, 2, 4, 3};
  return processor_hz(mckr, source_hz) / mdiv[field(mckr, 8, 2)];
}

// A source has its frequency only once its status flag is set.
double Pmc::main_hz() const { return peek(SR) & SR_MOSCS ? main_oscillator_hz : 0; }
double Pmc::plla_hz() const { return peek(SR) & SR_LOCKA ? pll_hz(peek(PLLAR), main_hz()) : 0; }

double Pmc::pllb_hz() const { return peek(SR) & SR_LOCKB ? pll_hz(peek(PLLBR), main_hz()) : 0; }

double Pmc::usb_clock_hz() const {
  unsigned usbdiv = field(peek(PLLBR), 28, 2);
  return usbdiv == usbdiv_reserved ? 0 : pllb_hz() / (1u << usbdiv);
}

double Pmc::source_hz(std::uint32_t css) const {
  switch (css) {
    case 0: return env.slow_hz();
    case 1: return main_hz();
    case 2: return plla_hz();
    default: return pllb_hz();
  }
}

// The master clock switches by one field at a time, each after MCKRDY: a write while it
// is low, one that changes the source to or from a PLL together with the prescaler or
// divider, or one selecting a source whose status flag is clear would glitch the clock.
// Each is reported and not taken.
bool Pmc::mckr_write_ok(std::uint32_t v) {
  constexpr std::uint32_t dividers = 0x31C;  // PRES, MDIV
  constexpr std::array<std::uint32_t, 4> ready = {0, SR_MOSCS, SR_LOCKA, SR_LOCKB};
  constexpr std::array<const char*, 4> flag = {"", "MOSCS", "LOCKA", "LOCKB"};
  std::uint32_t old = peek(MCKR), css = field(v, 0, 2), old_css = field(old, 0, 2);
  std::string what;
  if (!(peek(SR) & SR_MCKRDY)) what = "written while MCKRDY is low";
  else if (css != old_css && (css >= 2 || old_css >= 2) && ((v ^ old) & dividers))
    what = "changes the source to or from a PLL together with PRES or MDIV";
  else if ((peek(SR) & ready[css]) != ready[css])
    what = std::string("selects a source whose ") + flag[css] + " is clear";
  if (what.empty()) return true;
  env.fault("PMC: PMC_MCKR = " + hex32(v) + " " + what);
  return false;
}

// The processor and master clocks follow PMC_MCKR and their source, at once. A set-up
// that would stop the processor is reported and leaves the clocks as they were.
void Pmc::update_clocks() {
  std::uint32_t mckr = peek(MCKR);
  double source = source_hz(field(mckr, 0, 2));
  if (field(mckr, 2, 3) == 7 || source == 0) {
    env.fault("PMC: PMC_MCKR " + hex32(mckr) + " selects a stopped or reserved clock");
    return;
  }
  double pck = processor_hz(mckr, source), mck = master_hz(mckr, source);
  if (pck == pck_hz_ && mck == mck_hz_) return;
  if (mck > mck_limit_hz || pck > pck_limit_hz)
    env.fault("PMC: master clock " + std::to_string(mck / 1e6) + " MHz, processor clock " + std::to_string(pck / 1e6) +
              " MHz: above the 133 MHz and 400 MHz limits");
  pck_hz_ = pck;
  mck_hz_ = mck;
  env.wake();
  env.clocks_changed();
}

void Pmc::update_irq() { irqs_.update(peek(SR)); }

// Clears a status flag and, when its clock runs, sets it again after `slow_cycles`.
void Pmc::restart(Flag flag, bool runs, double slow_cycles) {
  std::uint32_t b = 1u << flag;
  if (events_[flag]) env.cancel(events_[flag]);
  events_[flag] = 0;
  value(SR) &= ~b;
  if (runs)
    events_[flag] = env.schedule(cycles(slow_cycles, env.slow_hz()), [this, flag, b] {
      events_[flag] = 0;
      value(SR) |= b;
      update_clocks();
      update_irq();
    });
  update_irq();
}

// The oscillator starts (OSCOUNT x 8 slow clocks) only when it is switched on; writing
// it on again while it runs leaves it stable.
void Pmc::write_mor(std::uint32_t v) {
  bool was_on = peek(MOR) & mor_moscen;
  value(MOR) = v;
  bool on = v & mor_moscen;
  if (on != was_on) restart(moscs, on, field(v, 8, 8) * 8.0);
}

std::uint32_t Pmc::read(const Register& reg) {
  if (reg.offset != MCFR) return Peripheral::read(reg);
  // Main clock cycles in 16 slow clocks, valid once the oscillator is stable.
  constexpr std::uint32_t mainrdy = 1u << 16;
  if (!(peek(SR) & SR_MOSCS)) return 0;
  return mainrdy | static_cast<std::uint32_t>(main_hz() * 16 / env.slow_hz());
}

void Pmc::write(const Register& reg, std::uint32_t v) {
  if (irqs_.write(reg.offset, v)) return update_irq();
  if (set_clear({{SCER, SCDR, SCSR}, {PCER, PCDR, PCSR}}, reg.offset, v)) return env.clocks_changed();
  switch (reg.offset) {
    case MOR: write_mor(v); break;
    case PLLAR:
    case PLLBR:
      Peripheral::write(reg, v);
      if (reg.offset == PLLBR && field(v, 28, 2) == usbdiv_reserved)
        env.fault("PMC: CKGR_PLLBR " + hex32(v) + " has the reserved USB divider 3");
      restart(reg.offset == PLLAR ? locka : lockb, pll_on(v), pll_count(v));
      break;
    case MCKR:
      if (!mckr_write_ok(v)) return;
      Peripheral::write(reg, v);
      restart(mckrdy, true, mckrdy_slow_cycles);
      break;
    default: Peripheral::write(reg, v); return;
  }
  update_clocks();
}

void Pmc::preset_loader_clocks() {
  reset();
  value(MOR) = 0x4001;
  value(PLLAR) = 0x202A3F01;
  value(PLLBR) = 0x10193F05;
  value(MCKR) = 0x1302;
  value(SR) = SR_MOSCS | SR_LOCKA | SR_LOCKB | SR_MCKRDY;
  update_clocks();
}

}  // namespace qn48sim
