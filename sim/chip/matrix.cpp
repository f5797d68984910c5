#include "chip/matrix.h"

namespace qn48sim {

namespace {
std::vector<Register> matrix_registers() {
  // Arbitration settings are stored; chip-select assignments too (CS1, CS3 to CS5, data
  // bus pull-ups, I/O voltage).
  std::vector<Register> regs = register_array(Matrix::MCFG, 6, 4, "MATRIX_MCFG", Access::ReadWrite, 0, 0x7);
  auto add = [&regs](std::vector<Register> more) { regs.insert(regs.end(), more.begin(), more.end()); };
  add(register_array(Matrix::SCFG, 5, 4, "MATRIX_SCFG", Access::ReadWrite, 0x10, 0x031F00FF));
  add(register_array(Matrix::PRAS, 5, 8, "MATRIX_PRAS", Access::ReadWrite, 0, 0x00333333));
  add(register_array(Matrix::PRBS, 5, 8, "MATRIX_PRBS", Access::ReadWrite, 0, 0x00333333));
  add({{Matrix::MRCR, "MATRIX_MRCR", Access::ReadWrite, 0, Matrix::MRCR_REMAP},
       {Matrix::EBI_CSA, "EBI_CSA", Access::ReadWrite, 0, 0x0001013A}});
  return regs;
}
}  // namespace

Matrix::Matrix(Env& env, const MatrixConfig& config)
    : ChipPeripheral(env, config.name, config.base, 0x200, matrix_registers()) {}

void Matrix::reset() {
  Peripheral::reset();
  set_remap(false);
  for (auto& fn : assignment_watchers_) fn();
}

void Matrix::set_remap(bool on) {
  if (on == remapped_) return;
  remapped_ = on;
  env.set_remap(on);
}

// The remap applies to both core buses together (0 or 3); one bus alone is not modelled.
void Matrix::write(const Register& reg, std::uint32_t v) {
  if (reg.offset == MRCR && v != 0 && v != MRCR_REMAP) {
    env.fault("MATRIX: MATRIX_MRCR = " + hex32(v) + " (only 0 and 3 are modelled)");
    return;
  }
  Peripheral::write(reg, v);
  if (reg.offset == MRCR) set_remap(v == MRCR_REMAP);
  if (reg.offset == EBI_CSA)
    for (auto& fn : assignment_watchers_) fn();
}

}  // namespace qn48sim
