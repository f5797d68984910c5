// The board set-up, interrupt-controller, pin, pin-interrupt and LED drivers of the debug
// library, called by symbol in the drivers image, against the models' registers and pins.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chip/aic.h"
#include "chip/matrix.h"
#include "chip/pio.h"
#include "chip/pmc.h"
#include "chip/sdramc.h"
#include "chip/smc.h"
#include "core/simulation.h"
#include "program_run.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

// Stands in for a word or result that could not be obtained, so that a failed read or call does
// not pass for a plausible value such as 0 or 1.
constexpr std::uint32_t untouched = 0xDEADBEEF;
constexpr std::uint32_t marker = 0x0BADC0DE;
constexpr std::uint32_t aic_base = qn48vx220_dev::aic.base;
constexpr std::uint32_t ebi_csa = qn48vx220_dev::matrix.base + Matrix::EBI_CSA;
constexpr std::uint32_t pioa = qn48vx220_dev::pioa.base;
// The index is the controller number that put_pin takes: 0 for PIO A, 1 for B, 2 for C.
constexpr const PioConfig* pios[] = {&qn48vx220_dev::pioa, &qn48vx220_dev::piob, &qn48vx220_dev::pioc};
constexpr std::uint32_t sdram_base = 0x20000000, sdram_bytes = 64u << 20;
// A pin descriptor is three words: line mask, controller base, then identifier, type and attribute
// packed as bytes. put_pin writes this layout.
constexpr std::uint32_t pin_bytes = 12;
// A table entry is two words, the pin descriptor's address and then the handler's; the tests below
// write and compare the table in this form.
constexpr std::uint32_t source_bytes = 8, max_sources = 7;
constexpr const char* source_table = "_ZN12_GLOBAL__N_18pSourcesE";  // pio_it's pSources
// The numeric values matter: put_pin stores them as the type byte that PIO_Configure reads. The
// last one, 5, is the value the driver has to refuse.
enum PinType : std::uint8_t { peripheral_a, peripheral_b, input, output_low, output_high, unknown };

std::uint32_t smc(unsigned cs, std::uint32_t which) { return qn48vx220_dev::smc.base + Smc::reg(cs, which); }

class Drivers : public ::testing::Test {
 protected:
  // A fatal failure inside SetUp keeps the test body from running, so the tests can rely on a
  // booted board.
  void SetUp() override { boot(); }

  // A new board with the image run to the end of main; failures stop the test.
  void boot() {
    sim = std::make_unique<Simulation>();
    accesses.clear();
    ASSERT_TRUE(sim->load(testing::image("drivers", "sram"))) << sim->error();
    // What LowLevelInit must keep or clear: a vector of source 31, every source enabled.
    sim->machine().get<Aic>("aic").bus_write(Aic::SVR + 4 * 31, marker);
    // This has to be set before the image runs: a mask of zero afterwards then proves that the
    // start-up code disabled the sources, not that they were off from the beginning.
    sim->machine().get<Aic>("aic").bus_write(Aic::IECR, ~0u);
    ASSERT_TRUE(testing::ended(*sim, sim->run_until_console("-- drivers --\n\r", 1.0), Outcome::Condition));
    ASSERT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);  // main has returned
    // The recorder is attached after the start-up, so accesses holds just what the test itself
    // causes. Tests that look for missing writes depend on this.
    sim->machine().on_access([this](const BusAccess& a) { accesses.push_back(a); });
    pins = address("testPins");
  }

  std::uint32_t address(const char* name) {
    std::optional<std::uint32_t> a = sim->symbol(name);
    EXPECT_TRUE(a) << name;
    return a.value_or(0);
  }

  std::uint32_t word(std::uint32_t at) { return sim->read_word(at).value_or(untouched); }

  // Calls `function`, which must return; its result.
  std::uint32_t call(const char* function, const std::vector<std::uint32_t>& args = {}) {
    // A call that does not return is a non-fatal failure, since ASSERT cannot be used in a
    // function with a result. The test goes on with the `untouched` value. Functions expected to
    // stop are therefore called through sim->call directly.
    RunResult r;
    auto result = sim->call(function, args, 1.0, &r);
    EXPECT_TRUE(result) << function << ": " << r.message;
    return result.value_or(untouched);
  }

  // Descriptor `index` of the image's testPins, on line `line` of PIO A (or the
  // controller of that index); its address.
  std::uint32_t put_pin(unsigned index, unsigned line, PinType type, std::uint8_t attribute = 0,
                        unsigned controller = 0) {
    const std::uint32_t at = pins + pin_bytes * index;
    const PioConfig& pio = *pios[controller];
    // The third word has the identifier in byte 0, the type in byte 1 and the attribute in byte 2.
    // An input with attribute 1 on PIO A, identifier 2, gives 2 | 2 << 8 | 1 << 16 = 0x00010202.
    EXPECT_TRUE(sim->write_word(at, 1u << line) && sim->write_word(at + 4, pio.base) &&
                sim->write_word(at + 8, pio.id | type << 8 | attribute << 16));
    return at;
  }

  // The range is half open: `to` is the first address behind it. The result keeps the order in
  // which the writes happened.
  std::vector<BusAccess> writes_in(std::uint32_t from, std::uint32_t to) const {
    std::vector<BusAccess> out;
    for (const BusAccess& a : accesses)
      if (a.write && a.address >= from && a.address < to) out.push_back(a);
    return out;
  }

  bool pioa_bit(std::uint32_t reg, unsigned line) { return (sim->peek(pioa + reg).value() >> line) & 1; }

  std::unique_ptr<Simulation> sim;
  std::uint32_t pins = 0;
  std::vector<BusAccess> accesses;
};

TEST_F(Drivers, LowLevelInitDisablesEverySourceAndKeepsTheVectorOfSource31) {
  // SVR + 4 is the vector of source 1, which must hold the default handler, while source 31 still
  // holds the marker planted by boot().
  EXPECT_EQ(sim->peek(aic_base + Aic::SVR + 4), address("defaultIrqHandler"));
  EXPECT_EQ(sim->peek(aic_base + Aic::SVR + 4 * 31), marker);
  EXPECT_EQ(sim->peek(aic_base + Aic::IMR), 0u);
}

TEST_F(Drivers, StaticMemoryTimingsFollowTheBusWidthAndReplaceTheEarlierSetUp) {
  struct Timings { std::uint32_t setup, pulse, cycle; };
  constexpr Timings nor = {0x00000001, 0x07070703, 0x00070007}, nand = {0x00010001, 0x04030302, 0x00070004};
  struct Case { const char* function; unsigned width, cs; Timings timings; std::uint32_t mode; };
  // Bits 13-12 of the mode word carry the bus width: 0x2000 for 32 bits, 0x1000 for 16, 0 for 8.
  // The widths 24 and 12 are not supported and fall back to the 8-bit setting. A narrow case
  // follows a wide one, so width bits left over from the earlier call would show.
  const Case cases[] = {
      {"BOARD_ConfigureNorFlash48MHz", 32, 0, nor, 0x00012003}, {"BOARD_ConfigureNorFlash48MHz", 24, 0, nor, 0x00010003},
      {"BOARD_ConfigureNorFlash48MHz", 16, 0, nor, 0x00011003}, {"BOARD_ConfigureNorFlash48MHz", 8, 0, nor, 0x00010003},
      {"BOARD_ConfigureNandFlash48MHz", 16, 3, nand, 0x00011003}, {"BOARD_ConfigureNandFlash48MHz", 8, 3, nand, 0x00010003},
      {"BOARD_ConfigureNandFlash48MHz", 16, 3, nand, 0x00011003}, {"BOARD_ConfigureNandFlash48MHz", 12, 3, nand, 0x00010003},
  };
  // The assignment is sampled once, before the calls. The NOR cases must come first, because they
  // expect it unchanged and the NAND bit stays set once a NAND case has run.
  const std::uint32_t csa = sim->peek(ebi_csa).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + "(" + std::to_string(c.width) + ")");
    call(c.function, {c.width});
    EXPECT_EQ(sim->peek(smc(c.cs, Smc::SETUP)), c.timings.setup);
    EXPECT_EQ(sim->peek(smc(c.cs, Smc::PULSE)), c.timings.pulse);
    EXPECT_EQ(sim->peek(smc(c.cs, Smc::CYCLE)), c.timings.cycle);
    EXPECT_EQ(sim->peek(smc(c.cs, Smc::MODE)), c.mode);
    EXPECT_EQ(sim->peek(ebi_csa), c.cs == 3 ? csa | Matrix::CSA_NAND_CS3 : csa) << "chip-select assignment";
  }
}

TEST_F(Drivers, SdramSetUpAssignsChipSelect1AloneAndNandAddsChipSelect3) {
  struct Step { const char* function; std::uint32_t csa; };
  // The steps build on each other. The SDRAM set-up replaces the low byte, so the NAND bit of the
  // first step is gone and 0x02 remains; the second NAND call adds its bit to that, 0x02 | 0x08 =
  // 0x0A.
  for (Step s : {Step{"BOARD_ConfigureNandFlash48MHz", Matrix::CSA_NAND_CS3}, Step{"BOARD_ConfigureSdram", 0x02},
                 Step{"BOARD_ConfigureNandFlash48MHz", 0x0A}}) {
    SCOPED_TRACE(s.function);
    call(s.function, {8});
    EXPECT_EQ(sim->peek(ebi_csa).value_or(untouched) & 0xFF, s.csa);
  }
}

TEST_F(Drivers, SdramAnswersThroughoutItsSizeAfterTheStartUp) {
  // Without this check the later loads would not prove that BOARD_ConfigureSdram is what made the
  // memory answer.
  ASSERT_FALSE(sim->read_word(sdram_base)) << "SDRAM answers before its start-up";
  call("BOARD_ConfigureSdram");
  ASSERT_TRUE(sim->machine().sdram_ready());
  // The offsets set different address bits, up to the last word of the 64 MB. With a wrong row,
  // column or bank geometry two of them could land on the same cell.
  const std::uint32_t offsets[] = {0, 4, 0x24, 0x1000, 0x123454, 0x800000, 0x2000000, sdram_bytes - 4};
  const std::uint32_t source = pins;  // scratch word in SRAM
  // All stores come before the first load, and each value is derived from its offset; an aliased
  // address would therefore show the value of another offset.
  for (std::uint32_t offset : offsets) {  // the core stores each word
    ASSERT_TRUE(sim->write_word(source, offset ^ 0xA5C3F00F));
    call("memcpy", {sdram_base + offset, source, 4});
  }
  for (std::uint32_t offset : offsets) {  // and loads it back, none overwritten by another
    // Clearing the scratch word keeps the value of the previous round from being mistaken for a
    // successful load.
    ASSERT_TRUE(sim->write_word(source, 0));
    call("memcpy", {source, sdram_base + offset, 4});
    EXPECT_EQ(word(source), offset ^ 0xA5C3F00F) << std::hex << offset;
  }
}

// The memory's power-up pause lies between the first NOP and the precharge.
TEST_F(Drivers, SdramStartUpPausesBetweenNopAndPrecharge) {
  call("BOARD_ConfigureSdram");
  const std::uint32_t mr = qn48vx220_dev::sdramc.base + Sdramc::MR;
  std::vector<Time> nop, precharge;
  // The start-up steps are selected by writes to the mode register, so their times are picked out
  // by the value written there. Exactly one of each is required below, which also makes index 0
  // valid.
  for (const BusAccess& a : accesses) {
    if (!a.write || a.address != mr) continue;
    if (a.value == Sdramc::nop) nop.push_back(a.time);
    if (a.value == Sdramc::precharge) precharge.push_back(a.time);
  }
  ASSERT_EQ(nop.size(), 1u);
  ASSERT_EQ(precharge.size(), 1u);
  EXPECT_GE(to_seconds(precharge[0] - nop[0]), Sdramc::power_up_pause_s);
}

TEST_F(Drivers, PioConfigureStopsAtAnUnknownTypeAfterApplyingTheEarlierPins) {
  put_pin(0, 20, output_high);
  put_pin(1, 21, unknown);
  put_pin(2, 22, output_low);
  EXPECT_EQ(call("PIO_Configure", {pins, 3}) & 0xFF, 0u);
  EXPECT_TRUE(pioa_bit(Pio::OSR, 20));
  EXPECT_TRUE(pioa_bit(Pio::ODSR, 20));
  for (const BusAccess& a : writes_in(pioa, pioa + 0x200)) EXPECT_EQ(a.value, 1u << 20) << format_access(a);
}

TEST_F(Drivers, InputAttributesSwitchPullUpAndGlitchFilter) {
  struct Case { std::uint8_t attribute; bool pull_up, filter; };
  // Attribute bit 0 is the pull-up and bit 1 the filter. The order 3, 0, 1, 2 makes both settings
  // go off and on again, so a driver that only sets and does not clear them fails.
  for (Case c : {Case{3, true, true}, Case{0, false, false}, Case{1, true, false}, Case{2, false, true}}) {
    SCOPED_TRACE(static_cast<int>(c.attribute));
    call("PIO_Configure", {put_pin(0, 20, input, c.attribute), 1});
    EXPECT_EQ(!pioa_bit(Pio::PPUSR, 20), c.pull_up) << "PPUSR bits are pull-ups disabled";
    EXPECT_EQ(pioa_bit(Pio::IFSR, 20), c.filter);
    EXPECT_FALSE(pioa_bit(Pio::OSR, 20));
  }
  // The shift binds tighter than the &, so this tests bit 2, the peripheral identifier of PIO A.
  // Configuring an input must switch that clock on.
  EXPECT_NE(sim->peek(qn48vx220_dev::pmc.base + Pmc::PCSR).value() & 1u << 2, 0u) << "PIO A clock";
}

TEST_F(Drivers, PioGetReadsTheDrivenLevelOfAnOutputAndThePadOfAnInput) {
  sim->machine().pio(0).drive(20, false);  // a board device holds the line low
  struct Case { PinType type; std::uint32_t level; };
  // The pad is low in both cases. For the output PIO_Get must still return 1, which it can only
  // take from the driven level, not from the pad.
  for (Case c : {Case{input, 0}, Case{output_high, 1}}) {  // the input first: PIO A clocked
    SCOPED_TRACE(static_cast<int>(c.type));
    const std::uint32_t pin = put_pin(0, 20, c.type);
    call("PIO_Configure", {pin, 1});
    EXPECT_EQ(call("PIO_Get", {pin}) & 0xFF, c.level);
    EXPECT_FALSE(sim->pin(0, 20));
  }
}

TEST_F(Drivers, LedsDriveTheirLevelsAndIgnoreNumbersBeyondTheBoard) {
  constexpr unsigned pa9 = 9, pa6 = 6;  // LED 0 lit high, LED 1 lit low
  EXPECT_EQ(call("LED_Configure", {0}) & 0xFF, 1u);
  EXPECT_EQ(call("LED_Configure", {1}) & 0xFF, 1u);
  struct Step { const char* function; unsigned led; std::uint32_t result; bool pa9, pa6; };
  // Each row gives the pin levels after all rows before it, so the order cannot be changed freely.
  // LED 1 is lit low: LED_Set(1) takes PA6 to false, and LED_Toggle(1) takes it back to true.
  const Step steps[] = {
      {"LED_Set", 1, 1, false, false},   {"LED_Set", 0, 1, true, false},    {"LED_Set", 2, 0, true, false},
      {"LED_Toggle", 0, 1, false, false}, {"LED_Toggle", 1, 1, false, true}, {"LED_Toggle", 0, 1, true, true},
      {"LED_Clear", 0, 1, false, true},  {"LED_Clear", 2, 0, false, true},  {"LED_Toggle", 2, 0, false, true},
      {"LED_Configure", 2, 0, false, true},
  };
  EXPECT_FALSE(sim->pin(0, pa9));
  EXPECT_TRUE(sim->pin(0, pa6));
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.function) + "(" + std::to_string(s.led) + ")");
    accesses.clear();
    EXPECT_EQ(call(s.function, {s.led}) & 0xFF, s.result);
    EXPECT_EQ(sim->pin(0, pa9), s.pa9);
    EXPECT_EQ(sim->pin(0, pa6), s.pa6);
    // A refused LED number must not reach a pin controller at all, so the range checked runs from
    // the start of PIO A to the end of PIO C.
    if (s.result == 0) {
      const Pio& last = sim->machine().get<Pio>("pioc");
      EXPECT_TRUE(writes_in(pioa, last.base() + last.size()).empty());
    }
  }
}

TEST_F(Drivers, OnePioInterruptRunsTheRegisteredHandlersInRegistrationOrder) {
  call("PIO_InitializeInterrupts", {0});
  const std::uint32_t line20 = put_pin(0, 20, input, 1), line21 = put_pin(1, 21, input, 1),
                      line22 = put_pin(2, 22, input, 1);
  const std::uint32_t pb21 = put_pin(3, 21, input, 1, 1);  // same line of PIO B, never pending
  call("PIO_Configure", {pins, 4});
  // Registration order is PB21, PA21, PA20, deliberately not the order of line numbers. PB21 has
  // the same mask as PA21, so a walk that compared masks without the controller would call its
  // handler too.
  call("PIO_ConfigureIt", {pb21, address("secondPinHandler")});
  call("PIO_ConfigureIt", {line21, address("firstPinHandler")});
  call("PIO_ConfigureIt", {line20, address("secondPinHandler")});
  // An entry behind the last registration, which the walk must not reach.
  const std::uint32_t table = address(source_table);
  // Three registrations fill entries 0 to 2, so entry 3, at table + 24, is the first one behind
  // them. Its pin will be pending, hence a walk that went too far would run a third handler.
  ASSERT_TRUE(sim->write_word(table + 3 * source_bytes, line22));
  ASSERT_TRUE(sim->write_word(table + 3 * source_bytes + 4, address("firstPinHandler")));
  for (std::uint32_t pin : {line20, line21, line22}) call("PIO_EnableIt", {pin});

  accesses.clear();
  // All three lines fall before the simulation runs on, so their events are pending together. The
  // pull-ups requested at configuration had kept them high.
  for (unsigned line : {20u, 21u, 22u}) sim->machine().pio(0).drive(line, false);
  ASSERT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
  unsigned interrupts = 0;
  // The interrupt entry reads IVR, so the number of those reads is the number of interrupts taken.
  for (const BusAccess& a : accesses) interrupts += !a.write && a.address == aic_base + Aic::IVR;
  EXPECT_EQ(interrupts, 1u);
  ASSERT_EQ(word(address("handlerCalls")), 2u);
  const std::uint32_t order = address("handlerOrder"), given = address("handlerPins");
  EXPECT_EQ(word(order), 1u);
  EXPECT_EQ(word(given), line21);
  EXPECT_EQ(word(order + 4), 2u);
  EXPECT_EQ(word(given + 4), line20);
  EXPECT_EQ(sim->machine().get<Aic>("aic").pending() & 1u << 2, 0u) << "line 22's event dropped with the others";
}

TEST_F(Drivers, AnEighthPinInterruptIsRefusedWithoutWritingPastTheTable) {
  call("PIO_InitializeInterrupts", {0});
  const std::uint32_t pin = put_pin(0, 20, input), handler = address("firstPinHandler");
  // The same pin and handler may be registered repeatedly; each call takes a new entry, which
  // fills the table with seven.
  for (unsigned i = 0; i < max_sources; ++i) call("PIO_ConfigureIt", {pin, handler});
  const std::uint32_t table = address(source_table);
  std::vector<std::uint32_t> before;
  // The snapshot covers the 7 * 8 = 56 bytes of the table and the 8 bytes behind it, where an
  // eighth entry would land.
  for (std::uint32_t at = table; at < table + max_sources * source_bytes + 8; at += 4) before.push_back(word(at));

  const std::size_t printed = sim->console().size();
  call("PIO_ConfigureIt", {put_pin(1, 21, input), address("secondPinHandler")});
  // Gives the message time to leave for the console before it is compared.
  ASSERT_EQ(sim->run_for(0.01).outcome, Outcome::TimeUp);
  const std::string line = sim->console().substr(printed);
  EXPECT_EQ(line.rfind("-E- PIO_ConfigureIt", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 2), "\n\r");
  std::vector<std::uint32_t> after;
  for (std::uint32_t at = table; at < table + max_sources * source_bytes + 8; at += 4) after.push_back(word(at));
  EXPECT_EQ(after, before);
}

TEST_F(Drivers, AicSourceOutsideTheControllerStopsInItsCheckWritingNoRegister) {
  struct Case { const char* function; std::vector<std::uint32_t> args; };
  // Source 32 is the first number beyond the valid range 0 to 31.
  const Case cases[] = {{"AIC_ConfigureIT", {32, 0, address("defaultIrqHandler")}}, {"AIC_EnableIT", {32}},
                        {"AIC_DisableIT", {32}}};
  for (const Case& c : cases) {  // each on a new board: a stop is final
    SCOPED_TRACE(c.function);
    // An ASSERT inside boot() returns from boot() alone; this wrapper carries the failure over and
    // ends the test.
    ASSERT_NO_FATAL_FAILURE(boot());
    const std::size_t printed = sim->console().size();
    RunResult r;
    // Here the call must not return, so the fixture's call(), which reports that as a failure,
    // cannot be used.
    EXPECT_FALSE(sim->call(c.function, c.args, 1.0, &r));
    EXPECT_EQ(r.outcome, Outcome::Stopped) << r.message;
    EXPECT_NE(r.message.find("TRACE_Halt"), std::string::npos) << r.message;
    EXPECT_EQ(sim->console().substr(printed).rfind("Sanity check failed at ../qn48lib/peripherals/aic/aic:", 0), 0u)
        << sim->console().substr(printed);
    EXPECT_TRUE(writes_in(aic_base, aic_base + 0x200).empty());
  }
}

}  // namespace
}  // namespace qn48sim
