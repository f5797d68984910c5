// Interrupt controller, pins, pin interrupts and LEDs against register blocks in host
// memory, with the release flavour's behaviour (no checks compiled in).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "peripherals/aic/aic.h"
#include "peripherals/pio/pio_it.h"
#include "utility/led.h"

extern "C" {
// The peripherals are plain memory here, so a driver call leaves its mask in the register it wrote
// and has no further effect. Most tests fill a block with a pattern, call the driver and look at
// which registers changed. Status registers that hardware would update, such as PIO_ODSR, PIO_PDSR
// and PIO_ISR, are set by the tests. The pin interrupt tests register handlers, mark lines as
// pending and call InterruptHandler directly, with the order of the handlers kept in calls.
QN48S_AIC qn48_aic;
QN48S_PIO qn48_pioa;
QN48S_PIO qn48_piob;
QN48S_PIO qn48_pioc;
QN48S_PMC qn48_pmc;
}

namespace {

// Differs from the single-bit masks the drivers write, so a written register cannot be mistaken
// for an untouched one.
constexpr unsigned char PATTERN = 0x5A;

template <class Block>
void fill(Block &block) {
  std::memset(&block, PATTERN, sizeof block);
}

template <class Block>
bool untouched(const Block &block) {
  const auto *bytes = reinterpret_cast<const volatile unsigned char *>(&block);
  for (size_t i = 0; i < sizeof block; i++) {
    if (bytes[i] != PATTERN) {
      return false;
    }
  }
  return true;
}

void handler() {}

class AicSource : public testing::TestWithParam<unsigned int> {};

TEST_P(AicSource, OutsideTheControllerTouchesNoRegister) {
  fill(qn48_aic);
  AIC_ConfigureIT(GetParam(), 0, handler);
  AIC_EnableIT(GetParam());
  AIC_DisableIT(GetParam());
  EXPECT_TRUE(untouched(qn48_aic));
}

// The controller has sources 0 to 31, so 32 is the first number outside it.
INSTANTIATE_TEST_SUITE_P(Numbers, AicSource, testing::Values(32u, 33u, 0xFFFFFFFFu));

TEST(Aic, LastSourceIsConfigured) {
  fill(qn48_aic);
  AIC_ConfigureIT(31, 0x40, handler);
  EXPECT_EQ(qn48_aic.AIC_SMR[31], 0x40u);
  // Source 31 is the top bit, 1 << 31 = 0x80000000. Configuring it also disables the source and
  // clears a pending edge.
  EXPECT_EQ(qn48_aic.AIC_IDCR, 0x80000000u);
  EXPECT_EQ(qn48_aic.AIC_ICCR, 0x80000000u);
  AIC_EnableIT(31);
  EXPECT_EQ(qn48_aic.AIC_IECR, 0x80000000u);
}

// Type 5 matches no pin type. The pin before it stays configured, and the one after it is never
// reached, which the untouched PIO B shows.
TEST(PioConfigure, StopsAtTheFirstUnknownType) {
  fill(qn48_pioa);
  fill(qn48_piob);
  const Pin list[] = {{1u << 3, PIOA, ID_PIOA, PIN_OUTPUT_HIGH, PIN_ATTR_NONE},
                      {1u << 4, PIOA, ID_PIOA, 5, PIN_ATTR_NONE},
                      {1u << 5, PIOB, ID_PIOB, PIN_INPUT, PIN_ATTR_NONE}};
  EXPECT_EQ(PIO_Configure(list, 3), 0);
  EXPECT_EQ(qn48_pioa.PIO_SODR, 1u << 3);
  EXPECT_EQ(qn48_pioa.PIO_OER, 1u << 3);
  EXPECT_TRUE(untouched(qn48_piob));
}

TEST(PioConfigure, InputAttributesSelectPullUpAndFilter) {
  const Pin both = {1u << 7, PIOC, ID_PIOC, PIN_INPUT, PIN_ATTR_PULLUP | PIN_ATTR_DEGLITCH};
  fill(qn48_pioc);
  EXPECT_EQ(PIO_Configure(&both, 1), 1);
  EXPECT_EQ(qn48_pioc.PIO_PPUER, 1u << 7);
  EXPECT_EQ(qn48_pioc.PIO_IFER, 1u << 7);
  // An input needs the clock of its controller, so configuring one enables it.
  EXPECT_EQ(qn48_pmc.PMC_PCER, 1u << ID_PIOC);

  const Pin none = {1u << 7, PIOC, ID_PIOC, PIN_INPUT, PIN_ATTR_NONE};
  // Filled again so that the masks of the first configuration do not linger in the registers.
  fill(qn48_pioc);
  PIO_Configure(&none, 1);
  EXPECT_EQ(qn48_pioc.PIO_PPUDR, 1u << 7);
  EXPECT_EQ(qn48_pioc.PIO_IFDR, 1u << 7);
}

// The two level registers are set to disagree: an output is read from PIO_ODSR, an input from
// PIO_PDSR.
TEST(PioGet, OutputsReadTheDrivenLevel) {
  const Pin output = {1u << 2, PIOA, ID_PIOA, PIN_OUTPUT_HIGH, PIN_ATTR_NONE};
  const Pin input = {1u << 2, PIOA, ID_PIOA, PIN_INPUT, PIN_ATTR_NONE};
  qn48_pioa.PIO_ODSR = 1u << 2;
  qn48_pioa.PIO_PDSR = 0;
  EXPECT_EQ(PIO_Get(&output), 1);
  EXPECT_EQ(PIO_Get(&input), 0);
}

struct LedCase {
  unsigned int led;
  unsigned char (*call)(unsigned int);
  unsigned char result;
  uint32_t sodr, codr;  // masks written, PATTERN bytes when untouched
};

class Leds : public testing::TestWithParam<LedCase> {};

TEST_P(Leds, DriveTheirLevel) {
  const LedCase c = GetParam();
  fill(qn48_pioa);
  // The pattern would otherwise serve as the driven level, which the toggle case depends on.
  qn48_pioa.PIO_ODSR = 0;
  EXPECT_EQ(c.call(c.led), c.result);
  EXPECT_EQ(qn48_pioa.PIO_SODR, c.sodr);
  EXPECT_EQ(qn48_pioa.PIO_CODR, c.codr);
}

constexpr uint32_t OLD = 0x5A5A5A5A;
// LED 0 on bit 9 lights when its pin is high, LED 1 on bit 6 when it is low, so setting LED 1
// writes PIO_CODR. Toggling LED 1 from a low level drives it high, the same write as clearing it.
// LED 2 does not exist: each call returns 0 and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Leds,
    testing::Values(LedCase{0, LED_Set, 1, 1u << 9, OLD}, LedCase{1, LED_Set, 1, OLD, 1u << 6},
                    LedCase{0, LED_Clear, 1, OLD, 1u << 9}, LedCase{1, LED_Clear, 1, 1u << 6, OLD},
                    LedCase{1, LED_Toggle, 1, 1u << 6, OLD}, LedCase{2, LED_Set, 0, OLD, OLD},
                    LedCase{2, LED_Toggle, 0, OLD, OLD}, LedCase{2, LED_Configure, 0, OLD, OLD}));

// Pin interrupts: registrations on lines of PIO A, dispatched in registration order.
std::vector<unsigned int> calls;

// A handler receives only the pin, so the line number is built into a separate function for each
// line.
template <unsigned int line>
void record(const Pin *) {
  calls.push_back(line);
}

constexpr Pin lines[] = {
    {1u << 0, PIOA, ID_PIOA, PIN_INPUT, 0}, {1u << 1, PIOA, ID_PIOA, PIN_INPUT, 0},
    {1u << 2, PIOA, ID_PIOA, PIN_INPUT, 0}, {1u << 3, PIOA, ID_PIOA, PIN_INPUT, 0},
    {1u << 4, PIOA, ID_PIOA, PIN_INPUT, 0}, {1u << 5, PIOA, ID_PIOA, PIN_INPUT, 0},
    {1u << 6, PIOA, ID_PIOA, PIN_INPUT, 0}, {1u << 7, PIOA, ID_PIOA, PIN_INPUT, 0},
};
void (*const handlers[])(const Pin *) = {record<0>, record<1>, record<2>, record<3>,
                                         record<4>, record<5>, record<6>, record<7>};

class PinInterrupts : public testing::Test {
 protected:
  // Both the registrations and the log outlive a test, and the expected orders hold only from an
  // empty start.
  void SetUp() override {
    calls.clear();
    PIO_InitializeInterrupts(0);
  }
  // The lines are pending and enabled at once. PIO B and C are cleared because earlier tests may
  // have left the pattern in them, which would read as pending lines.
  void pend(uint32_t lines) {
    qn48_pioa.PIO_ISR = lines;
    qn48_pioa.PIO_IMR = lines;
    qn48_piob.PIO_ISR = 0;
    qn48_pioc.PIO_ISR = 0;
  }
};

TEST_F(PinInterrupts, InstallTheCommonHandlerForAllThreeControllers) {
  for (unsigned int id : {ID_PIOA, ID_PIOB, ID_PIOC}) {
    // The vector register has 32 bits, so on a 64-bit host the handler's address is compared after
    // the same truncation.
    EXPECT_EQ(qn48_aic.AIC_SVR[id], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
                                        InterruptHandler)));
  }
  EXPECT_EQ(qn48_pioa.PIO_IDR, 0xFFFFFFFFu);
}

TEST_F(PinInterrupts, RunInRegistrationOrderAndDropUnregisteredLines) {
  PIO_ConfigureIt(&lines[3], handlers[3]);
  PIO_ConfigureIt(&lines[1], handlers[1]);
  PIO_ConfigureIt(&lines[3], handlers[5]);  // a second registration of line 3 never runs
  pend(0xFF);
  InterruptHandler();
  EXPECT_EQ(calls, (std::vector<unsigned int>{3, 1}));
}

TEST_F(PinInterrupts, RegistrationBeyondTheTableIsRefused) {
  for (unsigned int i = 0; i < 8; i++) {
    testing::internal::CaptureStdout();
    PIO_ConfigureIt(&lines[i], handlers[i]);
    const std::string printed = testing::internal::GetCapturedStdout();
    // The error line appears exactly from PIO_IT_MAX_SOURCES on. The final list ends at 6, so
    // seven registrations fit, and the refused eighth leaves them working.
    EXPECT_EQ(printed.rfind("-E- PIO_ConfigureIt:", 0) == 0, i >= PIO_IT_MAX_SOURCES) << i;
  }
  pend(0xFF);
  InterruptHandler();
  EXPECT_EQ(calls, (std::vector<unsigned int>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
