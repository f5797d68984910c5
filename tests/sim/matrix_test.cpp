/*
 * Checks the matrix model through its registers: writes to the remap register must reach the
 * environment, and chip-select writes must reach a watcher and the decoded queries. Both tests
 * also reset the model and count the faults raised by unsupported accesses.
 */
#include "chip/matrix.h"

#include <vector>

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

TEST(MatrixTest, RemapRaisesTheEventOnChangeOnly) {
  testing::FakeEnv env;
  Matrix matrix{env, qn48vx220_dev::matrix};
  matrix.bus_write(Matrix::MRCR, 3);
  EXPECT_TRUE(env.remapped);
  EXPECT_TRUE(matrix.remapped());
  EXPECT_EQ(matrix.bus_read(Matrix::MRCR), 3u);
  matrix.bus_write(Matrix::MRCR, 0);
  EXPECT_FALSE(env.remapped);
  // Remapped once more so that the reset has something to undo.
  matrix.bus_write(Matrix::MRCR, 3);
  matrix.reset();
  EXPECT_FALSE(env.remapped) << "a reset shows the boot memory again";
  matrix.bus_write(Matrix::MRCR, 1);
  EXPECT_EQ(env.faults.size(), 1u) << "one bus alone is not modelled";
  EXPECT_FALSE(env.remapped);
}

TEST(MatrixTest, ChipSelectAssignmentIsRecordedWhole) {
  testing::FakeEnv env;
  Matrix matrix{env, qn48vx220_dev::matrix};
  std::vector<std::uint32_t> seen;  // by a watcher, at each write and reset
  matrix.watch_assignment([&] { seen.push_back(matrix.chip_select_assignment()); });
  matrix.bus_write(Matrix::EBI_CSA, 2);
  // Adds bit 3 to the stored 2, giving 0x0A: both chip selects are then assigned.
  matrix.bus_write(Matrix::EBI_CSA, matrix.bus_read(Matrix::EBI_CSA) | 8);
  EXPECT_EQ(matrix.chip_select_assignment(), 0x0Au);
  EXPECT_TRUE(matrix.sdram_on_cs1());
  EXPECT_TRUE(matrix.nand_on_cs3());
  matrix.bus_write(Matrix::EBI_CSA, 2);
  EXPECT_FALSE(matrix.nand_on_cs3());
  matrix.bus_write(Matrix::MRCR, 3);
  matrix.reset();
  // The remap write adds no entry; the final 0 comes from the reset.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 0x0A, 2, 0}));
  matrix.bus_write(0x110, 0);
  EXPECT_EQ(env.faults.size(), 1u) << "an unlisted register";
}

}  // namespace
}  // namespace qn48sim
