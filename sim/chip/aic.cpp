#include "chip/aic.h"

namespace qn48sim {

namespace {
constexpr std::uint32_t bit(unsigned n) { return 1u << n; }
constexpr std::uint32_t cisr_nfiq = 1, cisr_nirq = 2;

std::vector<Register> aic_registers() {
  // SRCTYPE bit 6 (the sense of an external pin) is stored; every source is active high.
  constexpr std::uint32_t srctype = 3u << 5;
  std::vector<Register> regs = register_array(Aic::SMR, 32, 4, "AIC_SMR", Access::ReadWrite, 0, Aic::SMR_PRIOR | srctype);
  std::vector<Register> svr = register_array(Aic::SVR, 32, 4, "AIC_SVR", Access::ReadWrite);
  regs.insert(regs.end(), svr.begin(), svr.end());
  regs.insert(regs.end(), {{Aic::IVR, "AIC_IVR", Access::ReadWrite},
                           {Aic::FVR, "AIC_FVR", Access::ReadOnly},
                           {Aic::ISR, "AIC_ISR", Access::ReadOnly},
                           {Aic::IPR, "AIC_IPR", Access::ReadOnly},
                           {Aic::IMR, "AIC_IMR", Access::ReadOnly},
                           {Aic::CISR, "AIC_CISR", Access::ReadOnly},
                           {Aic::IECR, "AIC_IECR", Access::WriteOnly},
                           {Aic::IDCR, "AIC_IDCR", Access::WriteOnly},
                           {Aic::ICCR, "AIC_ICCR", Access::WriteOnly},
                           {Aic::ISCR, "AIC_ISCR", Access::WriteOnly},
                           {Aic::EOICR, "AIC_EOICR", Access::WriteOnly},
                           {Aic::SPU, "AIC_SPU", Access::ReadWrite},
                           // Protect mode, general mask and fast forcing are not modelled.
                           {Aic::DCR, "AIC_DCR", Access::ReadWrite, 0, 0},
                           {Aic::FFER, "AIC_FFER", Access::WriteOnly, 0, 0},
                           {Aic::FFDR, "AIC_FFDR", Access::WriteOnly},
                           {Aic::FFSR, "AIC_FFSR", Access::ReadOnly}});
  return regs;
}
}  // namespace

Aic::Aic(Env& env, const AicConfig& config) : ChipPeripheral(env, config.name, config.base, 0x200, aic_registers()) {}

void Aic::reset() {
  Peripheral::reset();
  find_edges();
  latched_ = 0;
  depth_ = 0;
  update();
}

// All sources are taken as active high (internal sources are; the external pins'
// inverted senses are not modelled, as no board device uses them). SMR bit 5 selects
// a rising edge, which is latched until the vector read or ICCR clears it.
void Aic::input(unsigned source, bool level) {
  if (source >= sources) return;
  std::uint32_t b = bit(source);
  if (level && !(lines_ & b) && (edge_sources() & b)) latched_ |= b;
  lines_ = level ? lines_ | b : lines_ & ~b;
  update();
}

void Aic::find_edges() {
  edges_ = 0;
  for (unsigned s = 0; s < sources; ++s)
    if (peek(SMR + 4 * s) & SMR_EDGE) edges_ |= bit(s);
}

// Level-sensitive sources follow their line; edge-triggered ones show the latch.
std::uint32_t Aic::pending() const {
  std::uint32_t edges = edge_sources();
  return (lines_ & ~edges) | (latched_ & edges);
}

// The IRQ source that the vector read would deliver: the highest priority among
// pending enabled sources 1..31 (the lowest number among equals), if it is above the
// level in service; -1 when there is none.
int Aic::best_irq() const {
  std::uint32_t active = pending() & peek(IMR) & ~bit(0);
  int best = -1;
  for (unsigned s = 1; s < sources; ++s)
    if ((active & bit(s)) && (best < 0 || priority(s) > priority(static_cast<unsigned>(best))))
      best = static_cast<int>(s);
  if (best >= 0 && static_cast<int>(priority(static_cast<unsigned>(best))) <= current_level()) return -1;
  return best;
}

void Aic::update() {
  std::uint32_t pend = pending();
  value(IPR) = pend;
  value(ISR) = current_source();
  bool irq = best_irq() >= 0;
  bool fiq = (pend & peek(IMR) & bit(0)) != 0;
  value(CISR) = (fiq ? cisr_nfiq : 0) | (irq ? cisr_nirq : 0);
  // Only a rising output needs the core at once; a falling one (a vector read, a
  // disable) is seen at the next slice boundary and must not cut the access short.
  bool rises = (irq && !nirq_) || (fiq && !nfiq_);
  nirq_ = irq;
  nfiq_ = fiq;
  if (rises) env.wake();
}

// Vector read: the handler of the source to serve, which enters the in-service stack
// (an edge is consumed), or the spurious vector when nothing is above the current level.
std::uint32_t Aic::read_ivr() {
  int best = best_irq();
  if (best < 0) return peek(SPU);
  auto s = static_cast<unsigned>(best);
  stack_[depth_++] = {s, priority(s)};  // strictly rising priorities: at most 8 entries
  latched_ &= ~bit(s);
  update();
  return peek(SVR + 4 * s);
}

std::uint32_t Aic::read_fvr() {
  if (!nfiq_) return peek(SPU);
  latched_ &= ~bit(0);
  update();
  return peek(SVR);
}

std::uint32_t Aic::read(const Register& reg) {
  if (reg.offset == IVR) return read_ivr();
  if (reg.offset == FVR) return read_fvr();
  return Peripheral::read(reg);
}

void Aic::write(const Register& reg, std::uint32_t v) {
  switch (reg.offset) {
    case IVR:  // the entry code's write after the vector read: no effect outside protect mode
      return;
    case IECR: value(IMR) |= v; break;
    case IDCR: value(IMR) &= ~v; break;
    // Set and clear commands act on the edge latch; a level source follows its line.
    case ICCR: latched_ &= ~v; break;
    case ISCR: latched_ |= v & edge_sources(); break;
    case EOICR:
      if (depth_) --depth_;
      break;
    case DCR:
    case FFER:
    case FFDR: return;
    default:
      if (reg.offset < IVR && (peek(IMR) & (1u << (reg.offset % SVR / 4)))) {
        env.fault("AIC: " + reg.name + " written while its source is enabled");
        return;
      }
      Peripheral::write(reg, v);
      find_edges();
      break;
  }
  update();
}

}  // namespace qn48sim
