// Low-level set-up: clocks, interrupt controller defaults, watchdog, remap, timer interrupts.
// In the norflash layout this code runs from its copy in SRAM (.prerelocate).
#include "boards/qn48vx220-dev/board_lowlevel.h"

#include "boards/qn48vx220-dev/board_memories.h"
#include "boards/qn48vx220-dev/qn48vx220.h"

namespace {

constexpr uint32_t MOR_VALUE = 0x4001;         // oscillator on, start-up count 0x40
constexpr uint32_t PLLA_VALUE = 0x202A3F01;    // 18.432 MHz x 43 / 1 = 792.576 MHz
constexpr uint32_t PLLB_VALUE = 0x10193F05;    // x 26 / 5, USB divider 2: 47.9232 MHz
constexpr uint32_t MCKR_DIVIDERS = 0x1300;     // processor = PLL A / 2, master = processor / 3
constexpr uint32_t MCKR_CSS_MASK = 3;
constexpr uint32_t MCKR_CSS_MAIN = 1;
constexpr uint32_t MCKR_CSS_PLLA = 2;
constexpr unsigned PRIORITY_LEVELS = 8;
constexpr unsigned LAST_DEFAULT_SOURCE = 30;  // source 31 keeps its vector

[[gnu::always_inline]] inline void waitForStatus(uint32_t bit) {
  while ((PMC->PMC_SR & bit) == 0) {
  }
}

[[gnu::always_inline]] inline uint32_t address(void (*handler)(void)) {
  return reinterpret_cast<uint32_t>(handler);
}

}  // namespace

extern "C" {

[[gnu::section(".prerelocate")]] void LowLevelInit(void) {
  PMC->CKGR_MOR = MOR_VALUE;
  waitForStatus(PMC_SR_MOSCS);

  // A loader may have left the core on PLL A: leave it before PLL A is reprogrammed.
  PMC->PMC_MCKR = (PMC->PMC_MCKR & ~MCKR_CSS_MASK) | MCKR_CSS_MAIN;
  waitForStatus(PMC_SR_MCKRDY);

  PMC->CKGR_PLLAR = PLLA_VALUE;
  waitForStatus(PMC_SR_LOCKA);
  PMC->CKGR_PLLBR = PLLB_VALUE;
  waitForStatus(PMC_SR_LOCKB);

  // The dividers are set on the main oscillator, not on the slow clock: running from
  // SDRAM, the code would stop its refresh for milliseconds there and lose its contents.
  waitForStatus(PMC_SR_MCKRDY);
  PMC->PMC_MCKR = MCKR_DIVIDERS | MCKR_CSS_MAIN;
  waitForStatus(PMC_SR_MCKRDY);
  PMC->PMC_MCKR = MCKR_DIVIDERS | MCKR_CSS_PLLA;
  waitForStatus(PMC_SR_MCKRDY);

  AIC->AIC_IDCR = 0xFFFFFFFF;
  AIC->AIC_SVR[0] = address(defaultFiqHandler);
  for (unsigned source = 1; source <= LAST_DEFAULT_SOURCE; source++) {
    AIC->AIC_SVR[source] = address(defaultIrqHandler);
  }
  AIC->AIC_SPU = address(defaultSpuriousHandler);
  for (unsigned level = 0; level < PRIORITY_LEVELS; level++) {
    AIC->AIC_EOICR = 0;
  }

  WDT->WDT_MR = WDT_MR_WDDIS;
  BOARD_RemapRam();

  clear_bits(RTTC->RTTC_RTMR, RTTC_RTMR_ALMIEN | RTTC_RTMR_RTTINCIEN);
  clear_bits(PIT->PIT_MR, PIT_MR_PITIEN);
}

// Each default parks the core at its own symbol.
[[gnu::naked, gnu::section(".prerelocate")]] void defaultSpuriousHandler(void) {
  asm volatile("b defaultSpuriousHandler");
}

[[gnu::naked, gnu::section(".prerelocate")]] void defaultFiqHandler(void) {
  asm volatile("b defaultFiqHandler");
}

[[gnu::naked, gnu::section(".prerelocate")]] void defaultIrqHandler(void) {
  asm volatile("b defaultIrqHandler");
}

}  // extern "C"
