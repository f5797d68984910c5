// Remap and external bus: SDRAM start-up and static-memory timings.
#include "boards/qn48vx220-dev/board_memories.h"

#include "boards/qn48vx220-dev/qn48vx220.h"
#include "peripherals/pio/pio.h"

namespace {

// SDRAM data lines D16-D31.
constexpr Pin pinsSdram = {0xFFFF0000, PIOC, ID_PIOC, PIN_PERIPHERAL_A, PIN_ATTR_NONE};

// 9 columns, 13 rows, 4 banks, CAS 3, 32 bits, TWR 3, TRC 8, TRP 3, TRCD 3, TRAS 6, TXSR 9.
constexpr uint32_t SDRAM_CONFIG = 0x96338379;
constexpr uint32_t SDRAM_REFRESH = 924;  // 7 us at 132 MHz
constexpr uint32_t SDRAM_MODE_DATA = 0xCAFEDEDE;
constexpr unsigned SDRAM_AUTO_REFRESHES = 8;
// The memory's power-up pause of 200 us between the first NOP and the precharge: a turn
// of busyWait is six instructions, six cycles or more of the 396 MHz processor clock.
constexpr unsigned SDRAM_POWER_UP_TURNS = 20000;

struct SmcTimings {
  uint32_t setup, pulse, cycle, mode;
};
constexpr unsigned NAND_CS = 3;
constexpr unsigned NOR_CS = 0;
constexpr SmcTimings NAND_TIMINGS = {0x00010001, 0x04030302, 0x00070004, 0x00010003};
constexpr SmcTimings NOR_TIMINGS = {0x00000001, 0x07070703, 0x00070007, 0x00010003};

volatile uint32_t *sdramWord(unsigned index) {
  return reinterpret_cast<volatile uint32_t *>(SDRAM_ADDR) + index;
}

void busyWait(unsigned iterations) {
  volatile unsigned count = 0;
  while (count < iterations) {
    count = count + 1;
  }
}

void sdramCommand(uint32_t mode, unsigned index, uint32_t data) {
  SDRAMC->SDRAMC_MR = mode;
  *sdramWord(index) = data;
}

QN48S_SMC_CS &writeTimings(unsigned cs, const SmcTimings &t) {
  QN48S_SMC_CS &regs = SMC->SMC_CS[cs];
  regs.SMC_SETUP = t.setup;
  regs.SMC_PULSE = t.pulse;
  regs.SMC_CYCLE = t.cycle;
  regs.SMC_MODE = t.mode;
  return regs;
}

}  // namespace

extern "C" {

void BOARD_RemapRam(void) { MATRIX->MATRIX_MRCR = MATRIX_MRCR_RCB0_RCB1; }

void BOARD_ConfigureSdram(void) {
  PIO_Configure(&pinsSdram, 1);
  MATRIX->EBI_CSA = EBI_CSA_CS1_SDRAM;
  SDRAMC->SDRAMC_CR = SDRAM_CONFIG;
  busyWait(1000);
  sdramCommand(SDRAMC_MODE_NOP, 0, 0);
  busyWait(SDRAM_POWER_UP_TURNS);
  sdramCommand(SDRAMC_MODE_PRECHARGE, 0, 0);
  for (unsigned i = 1; i <= SDRAM_AUTO_REFRESHES; i++) {
    sdramCommand(SDRAMC_MODE_AUTO_REFRESH, i, i);
  }
  sdramCommand(SDRAMC_MODE_LOAD_MODE, 9, SDRAM_MODE_DATA);  // 0x20000024
  SDRAMC->SDRAMC_TR = SDRAM_REFRESH;
  sdramCommand(SDRAMC_MODE_NORMAL, 0, 0);
}

void BOARD_ConfigureNandFlash48MHz(unsigned char busWidth) {
  set_bits(MATRIX->EBI_CSA, EBI_CSA_CS3_NAND);
  QN48S_SMC_CS &regs = writeTimings(NAND_CS, NAND_TIMINGS);
  if (busWidth == 16) {
    set_bits(regs.SMC_MODE, SMC_MODE_DBW_16);
  } else if (busWidth == 8) {
    set_bits(regs.SMC_MODE, 0);  // the 8-bit bus: mode written again unchanged
  }
}

void BOARD_ConfigureNorFlash48MHz(unsigned char busWidth) {
  QN48S_SMC_CS &regs = writeTimings(NOR_CS, NOR_TIMINGS);
  if (busWidth == 16) {
    set_bits(regs.SMC_MODE, SMC_MODE_DBW_16);
  } else if (busWidth == 32) {
    set_bits(regs.SMC_MODE, SMC_MODE_DBW_32);
  }
}

}  // extern "C"
