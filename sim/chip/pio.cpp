#include "chip/pio.h"

#include <string>

namespace qn48sim {

namespace {
std::vector<Register> pio_registers() {
  // Power-on: every line PIO-controlled, input, pull-up on (PPUSR 0), peripheral A.
  return {{Pio::PER, "PIO_PER", Access::WriteOnly},       {Pio::PDR, "PIO_PDR", Access::WriteOnly},
          {Pio::PSR, "PIO_PSR", Access::ReadOnly, ~0u},   {Pio::OER, "PIO_OER", Access::WriteOnly},
          {Pio::ODR, "PIO_ODR", Access::WriteOnly},       {Pio::OSR, "PIO_OSR", Access::ReadOnly},
          {Pio::IFER, "PIO_IFER", Access::WriteOnly},     {Pio::IFDR, "PIO_IFDR", Access::WriteOnly},
          {Pio::IFSR, "PIO_IFSR", Access::ReadOnly},      {Pio::SODR, "PIO_SODR", Access::WriteOnly},
          {Pio::CODR, "PIO_CODR", Access::WriteOnly},     {Pio::ODSR, "PIO_ODSR", Access::ReadWrite},
          {Pio::PDSR, "PIO_PDSR", Access::ReadOnly},      {Pio::IER, "PIO_IER", Access::WriteOnly},
          {Pio::IDR, "PIO_IDR", Access::WriteOnly},       {Pio::IMR, "PIO_IMR", Access::ReadOnly},
          {Pio::ISR, "PIO_ISR", Access::ClearOnRead},     {Pio::MDER, "PIO_MDER", Access::WriteOnly},
          {Pio::MDDR, "PIO_MDDR", Access::WriteOnly},     {Pio::MDSR, "PIO_MDSR", Access::ReadOnly},
          {Pio::PPUDR, "PIO_PPUDR", Access::WriteOnly},   {Pio::PPUER, "PIO_PPUER", Access::WriteOnly},
          {Pio::PPUSR, "PIO_PPUSR", Access::ReadOnly},    {Pio::ASR, "PIO_ASR", Access::WriteOnly},
          {Pio::BSR, "PIO_BSR", Access::WriteOnly},       {Pio::ABSR, "PIO_ABSR", Access::ReadOnly},
          {Pio::OWER, "PIO_OWER", Access::WriteOnly},     {Pio::OWDR, "PIO_OWDR", Access::WriteOnly},
          {Pio::OWSR, "PIO_OWSR", Access::ReadOnly}};
}
}  // namespace

Pio::Pio(Env& env, const PioConfig& config)
    : ChipPeripheral(env, config.name, config.base, 0x200, pio_registers()),
      id_(config.id),
      irqs_(env, config.id, value(IMR), {IER, IDR}) {
  pads_ = sampled_ = pad_levels();
  value(PDSR) = sampled_;
}

// Board devices keep their drives and watches across a chip reset.
void Pio::reset() {
  Peripheral::reset();
  sampled_ = pad_levels();
  value(PDSR) = sampled_;
  update();
  for (auto& fn : function_watchers_) fn();
}

// A line is driven by the PIO when PIO-controlled with its output enabled; multi-drive
// (open drain) releases a driven high. Board devices drive as well; when both drive,
// low wins (devices are switches to ground or open-drain outputs). An undriven line is
// high with its pull-up, else at a board device's bias, else floating, taken as low.
std::uint32_t Pio::pad_levels() const {
  std::uint32_t out = peek(PSR) & peek(OSR), odsr = peek(ODSR);
  std::uint32_t low = (out & ~odsr) | (driven_ & ~driven_high_);
  std::uint32_t high = ((out & odsr & ~peek(MDSR)) | (driven_ & driven_high_)) & ~low;
  std::uint32_t undriven = ~(low | high);
  return high | (undriven & (~peek(PPUSR) | (biased_ & biased_high_)));  // PPUSR set: pull-up off
}

// Inputs are sampled only while the controller's clock runs; a change between two
// samples is an input change. A change while the clock is off is seen at the first
// sample after it is back (the next pad change or PDSR/ISR read).
void Pio::sample() {
  if (!env.peripheral_clock(id_)) return;
  value(ISR) |= sampled_ ^ pads_;
  sampled_ = pads_;
  value(PDSR) = sampled_;
}

void Pio::update() {
  std::uint32_t now = pad_levels(), changed = now ^ pads_;
  pads_ = now;
  sample();
  irqs_.update(peek(ISR));
  for (std::size_t i = 0; changed && i < watchers_.size(); ++i) {
    unsigned line = watchers_[i].first;
    if (!((changed >> line) & 1)) continue;
    std::function<void(bool)> fn = watchers_[i].second;  // a callback may add watchers
    fn(level(line));
  }
}

void Pio::drive(unsigned line, std::optional<bool> on) {
  if (line >= lines) return;
  std::uint32_t b = 1u << line;
  driven_ = on ? driven_ | b : driven_ & ~b;
  driven_high_ = on && *on ? driven_high_ | b : driven_high_ & ~b;
  update();
}

void Pio::bias(unsigned line, bool high) {
  if (line >= lines) return;
  std::uint32_t b = 1u << line;
  biased_ |= b;
  biased_high_ = high ? biased_high_ | b : biased_high_ & ~b;
  update();
}

void Pio::watch(unsigned line, std::function<void(bool)> on_change) {
  watchers_.emplace_back(line, std::move(on_change));
}

int Pio::function(unsigned line) const {
  if (line >= lines || (peek(PSR) >> line) & 1) return -1;
  return static_cast<int>((peek(ABSR) >> line) & 1);
}

std::uint32_t Pio::read(const Register& reg) {
  if (reg.offset != PDSR && reg.offset != ISR) return Peripheral::read(reg);
  sample();
  std::uint32_t out = Peripheral::read(reg);
  if (reg.offset == ISR) irqs_.update(0);
  return out;
}

void Pio::write(const Register& reg, std::uint32_t v) {
  bool paired = irqs_.write(reg.offset, v) ||
                set_clear({{PER, PDR, PSR},
                           {OER, ODR, OSR},
                           {IFER, IFDR, IFSR},
                           {SODR, CODR, ODSR},
                           {MDER, MDDR, MDSR},
                           {PPUDR, PPUER, PPUSR},
                           {BSR, ASR, ABSR},
                           {OWER, OWDR, OWSR}},
                          reg.offset, v);
  // A direct ODSR write changes only the lines enabled in OWSR.
  if (!paired && reg.offset == ODSR) value(ODSR) = (peek(ODSR) & ~peek(OWSR)) | (v & peek(OWSR));
  update();
  if (reg.offset == PER || reg.offset == PDR || reg.offset == ASR || reg.offset == BSR)
    for (auto& fn : function_watchers_) fn();
}

}  // namespace qn48sim
