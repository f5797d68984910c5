// The two-wire register layer and transfer driver and the SDRAM medium of the debug
// library, called by symbol in the twimedia image, against the controller's registers,
// the register trace, the bus log and SDRAM.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/eeprom.h"
#include "chip/twi.h"
#include "core/simulation.h"
#include "two_wire_log.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

// Boots the twimedia firmware image in the simulator, calls its functions by symbol and compares
// what they return with what they did to the controller, the bus, the console and memory. The base
// fixture builds a fresh simulation, attaches an EEPROM, lets main finish and then starts
// recording accesses to the controller's registers. Transfer tests call ready() first, since it
// clocks and configures the controller and empties that trace, so that indexes into the trace
// count from the transfer itself. Asynchronous tests prepare testAsync, start a transfer and run
// simulated time until its status byte changes. The derived SDRAM fixture reuses the boot and call
// helpers and drives a media record in target memory.
constexpr std::uint32_t mck = 132096000;
// Stands in for a result when a read or call yields none, so the comparison that follows fails
// with a recognisable value instead of throwing.
constexpr std::uint32_t untouched = 0xDEADBEEF;
constexpr std::uint32_t twi = qn48vx220_dev::twi.base;
constexpr std::uint32_t id_twi = 11;
constexpr std::uint32_t eeprom_address = 0x50;
constexpr std::uint32_t txcomp = Twi::TXCOMP, rxrdy = Twi::RXRDY, txrdy = Twi::TXRDY, nack = Twi::NACK;
// Status byte of an asynchronous record while its transfer runs; 0 means success and 2 a transfer
// that was not acknowledged.
constexpr std::uint32_t pending = 0xFF;
// Only the start of the message: tests match it with rfind(text, 0) == 0, so whatever follows the
// colon can change freely.
const std::string sanity_twi = "Sanity check failed at ../qn48lib/peripherals/twi/twi:";

// Holds one simulation with its EEPROM, register trace and symbol addresses. A test may call
// boot() again for another EEPROM configuration, or because the previous call halted the program.
class TwiMedia : public ::testing::Test {
 protected:
  void SetUp() override { boot(); }

  // A new board with its EEPROM replaced by one of `config`, the image run to the end of
  // main; failures stop the test.
  void boot(const EepromConfig& config = {}) {
    sim = std::make_unique<Simulation>();
    // The trace belongs to the fixture and outlives the simulation, so a second boot in one test
    // has to empty it.
    accesses.clear();
    ASSERT_TRUE(sim->load(std::string(QN48_TEST_IMAGE_DIR) + "/twimedia-sram.elf")) << sim->error();
    model = sim->machine().find<Twi>("twi");
    ASSERT_NE(model, nullptr);
    use_eeprom(config);
    RunResult r = sim->run_until_console("-- twimedia --\n\r", 1.0);
    ASSERT_EQ(r.outcome, Outcome::Condition) << r.message;
    // The banner is printed before main has returned, so a further millisecond lets it finish.
    // TimeUp also shows that the program did not halt meanwhile.
    ASSERT_EQ(sim->run_for(0.001).outcome, Outcome::TimeUp);
    // Installed after startup, so the image's own initialisation is not in the trace. Only the
    // 0x100 bytes from the controller's base are kept.
    sim->machine().on_access([this](const BusAccess& a) {
      if (a.address >= twi && a.address < twi + 0x100) accesses.push_back(a);
    });
    // Looked up once per boot. at() throws for a name that is not in this list, so a test that
    // needs another symbol has to add it here.
    for (const char* name : {"testTwid", "testAsync", "testBuffer", "asyncCalls", "testMedium", "mediaCalls",
                             "mediaCallCount", "recordAsync", "startFromCallback", "recordMedia"})
      symbols[name] = address(name);
  }

  // The fixture owns the device. The old one is destroyed before the new one is attached at the
  // same address, so no simulated time may pass between the two statements.
  void use_eeprom(const EepromConfig& config) {
    eeprom = std::make_unique<Eeprom>(config);
    model->bus().attach(eeprom_address, *eeprom);
  }

  std::uint32_t address(const char* name) {
    std::optional<std::uint32_t> a = sim->symbol(name);
    EXPECT_TRUE(a) << name;
    return a.value_or(0);
  }
  std::uint32_t at(const char* name) { return symbols.at(name); }
  std::uint32_t word(std::uint32_t a) { return sim->read_word(a).value_or(untouched); }
  // Reads the aligned word and shifts the wanted byte down, little-endian: in 0x44332211 the
  // address ending in 2 gives a shift of 16 and the result 0x33.
  std::uint32_t byte(std::uint32_t a) { return (word(a & ~3u) >> (8 * (a & 3))) & 0xFF; }
  std::uint32_t reg(std::uint32_t offset) { return sim->peek(twi + offset).value_or(untouched); }
  std::string console_from(std::size_t from) const { return sim->console().substr(from); }

  // Calls `function`, which must return; its result.
  std::uint32_t call(const char* function, const std::vector<std::uint32_t>& args = {}) {
    RunResult r;
    // The call gets one simulated second. A function that halts or runs longer gives no result,
    // which is recorded as a failure together with the run's message.
    auto result = sim->call(function, args, 1.0, &r);
    EXPECT_TRUE(result) << function << ": " << r.message;
    return result.value_or(untouched);
  }
  // For functions whose result is a byte: the upper 24 bits of the returned word are dropped
  // before the comparison.
  std::uint32_t call8(const char* function, const std::vector<std::uint32_t>& args = {}) {
    return call(function, args) & 0xFF;
  }

  // Calls `function`, which must stop in TRACE_Halt; the console text it printed.
  std::string call_stopping(const char* function, const std::vector<std::uint32_t>& args) {
    // Taken before the call, so that the returned text starts with this call's first character.
    // The program stays halted afterwards, so a test with several such cases boots again for each.
    const std::size_t from = sim->console().size();
    RunResult r;
    EXPECT_FALSE(sim->call(function, args, 1.0, &r));
    EXPECT_EQ(r.outcome, Outcome::Stopped) << r.message;
    EXPECT_NE(r.message.find("TRACE_Halt"), std::string::npos) << r.message;
    sim->run_for(0.01);  // let the message leave the console port
    return console_from(from);
  }

  // Requires the whole time to pass, so a halt on the way is a failure. As in any gtest helper,
  // ASSERT returns from this function alone and the caller carries on.
  void run_for(double seconds) { ASSERT_EQ(sim->run_for(seconds).outcome, Outcome::TimeUp); }

  // The controller clocked, at 400 kHz, and the driver record on it.
  void ready() {
    // The peripheral clock comes first because the controller ignores writes without it. The 400
    // kHz setting leaves 0xA2A2 in CWGR, which the held clock test expects to find again.
    call("PMC_EnablePeripheral", {id_twi});
    call("TWI_Configure", {twi, 400000, mck});
    call("TWID_Initialize", {at("testTwid"), twi});
    // Last, so that the configuration writes are not counted as part of a transfer.
    accesses.clear();
  }

  // testAsync cleared, with `callback` (a symbol) or none.
  void clear_async(const char* callback) {
    // Clears six words, then puts the callback in the second. The status becomes 0, which already
    // counts as finished, so run_until_finished() is of use only after a transfer has been
    // started.
    for (std::uint32_t i = 0; i < 6; i++) ASSERT_TRUE(sim->write_word(at("testAsync") + 4 * i, 0));
    ASSERT_TRUE(sim->write_word(at("testAsync") + 4, callback ? at(callback) : 0));
  }
  std::uint32_t async_status() { return byte(at("testAsync")); }
  std::uint32_t async_calls() { return word(at("asyncCalls")); }

  void run_until_finished(double seconds = 0.05) {
    RunResult r = sim->run_until([this] { return async_status() != pending; }, seconds);
    ASSERT_EQ(r.outcome, Outcome::Condition) << r.message;
    // Gives what may follow the status change, such as the callback, time to run before the test
    // looks at its effects.
    run_for(0.001);
  }

  std::vector<std::uint32_t> writes_to(std::uint32_t offset) const {
    std::vector<std::uint32_t> out;
    for (const BusAccess& a : accesses)
      if (a.write && a.address == twi + offset) out.push_back(a.value);
    return out;
  }
  // Index in the trace of the n-th access to `offset` (reads or writes), or -1.
  long nth(std::uint32_t offset, bool write, unsigned n) const {
    // n is decremented only on an access that matches in address and direction, because && stops
    // at the first false operand. With n = 1, the first match lowers it to 0 and the second is
    // returned.
    for (std::size_t i = 0; i < accesses.size(); i++)
      if (accesses[i].address == twi + offset && accesses[i].write == write && n-- == 0) return static_cast<long>(i);
    return -1;
  }
  // Cut anew from the bus log on every call. Clearing the register trace does not touch that log,
  // so the transactions count from the last boot.
  std::vector<TwoWireTransaction> bus() const { return transactions(model->bus().log()); }

  std::unique_ptr<Simulation> sim;
  // Points into the current simulation, so boot() looks it up again each time it builds a new one.
  Twi* model = nullptr;
  std::unique_ptr<Eeprom> eeprom;
  std::map<std::string, std::uint32_t> symbols;
  std::vector<BusAccess> accesses;
};

// ---- register layer

TEST_F(TwiMedia, ConfigureResetsEnablesThenWritesTheFirstDivisorsThatFit) {
  struct Case { std::uint32_t twck, cwgr; const char* line; };
  // The expected values agree with (mck / (2 * twck) - 3) >> CKDIV, using the first CKDIV that
  // brings it to 255 or less. For 100000: 660 - 3 = 657, which gives 328 at CKDIV 1 and 164 (0xA4)
  // at CKDIV 2. The last two rows are the extremes: 2016 gives 32758 >> 7 = 255, and 22016000
  // gives 3 - 3 = 0. CWGR holds CKDIV from bit 16 and the same divisor in both low bytes.
  const Case cases[] = {
      {400000, 0x0000A2A2, "-D- Using CKDIV = 0 and CLDIV/CHDIV = 162\n\r"},
      {100000, 0x0002A4A4, "-D- Using CKDIV = 2 and CLDIV/CHDIV = 164\n\r"},  // CKDIV 1 gives 328
      {2016, 0x0007FFFF, "-D- Using CKDIV = 7 and CLDIV/CHDIV = 255\n\r"},
      {22016000, 0, "-D- Using CKDIV = 0 and CLDIV/CHDIV = 0\n\r"},
  };
  call("PMC_EnablePeripheral", {id_twi});  // the controller takes writes only while clocked
  for (const Case& c : cases) {
    SCOPED_TRACE(c.twck);
    accesses.clear();
    const std::size_t from = sim->console().size();
    call("TWI_Configure", {twi, c.twck, mck});
    run_for(0.01);
    EXPECT_EQ(console_from(from), c.line);
    EXPECT_EQ(reg(Twi::CWGR), c.cwgr);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    // Collects writes to any register of the controller, so an additional write or another order
    // fails, not just a wrong value.
    for (const BusAccess& a : accesses)
      if (a.write) writes.push_back({a.address - twi, a.value});
    EXPECT_EQ(writes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                          {Twi::CR, Twi::CR_SWRST}, {Twi::CR, Twi::CR_MSEN}, {Twi::CWGR, c.cwgr}}));
  }
}

TEST_F(TwiMedia, ConfigureWithoutFittingDivisorsStopsWithTheFatalLine) {
  // One step outside the limits of the previous test: 2015 gives 32775 >> 7 = 256, one too many
  // for eight bits, and 22016001 gives 2 - 3, below zero.
  for (std::uint32_t twck : {2015u, 22016001u}) {
    SCOPED_TRACE(twck);
    boot();
    call("PMC_EnablePeripheral", {id_twi});
    // A valid setting first, so the failing call meets a configured controller. Clearing the trace
    // afterwards leaves only the failing call's writes.
    call("TWI_Configure", {twi, 400000, mck});
    accesses.clear();
    EXPECT_EQ(call_stopping("TWI_Configure", {twi, twck, mck}), "-F- Cannot find valid TWI clock parameters\n\r");
    // Reset and enable come before the search for divisors, so they have already happened when the
    // call stops.
    EXPECT_EQ(writes_to(Twi::CR), (std::vector<std::uint32_t>{Twi::CR_SWRST, Twi::CR_MSEN}));
    EXPECT_TRUE(writes_to(Twi::CWGR).empty());
  }
}

TEST_F(TwiMedia, StartWriteSetsModeAndAddressThenWritesTheFirstByteLast) {
  ready();
  call("TWI_StartWrite", {twi, eeprom_address, 0x0100, 2, 0xA5});
  // Exactly three accesses: the function neither polls the status nor requests a STOP. The THR
  // write starts the transfer, so mode and internal address must be in place by then.
  ASSERT_EQ(accesses.size(), 3u);
  EXPECT_EQ(accesses[0].address, twi + Twi::MMR);
  // The device address sits at bit 16 and the internal address size at bit 8: 0x50 with two bytes
  // gives 0x00500200.
  EXPECT_EQ(accesses[0].value, eeprom_address << 16 | 0x200);
  EXPECT_EQ(accesses[1].address, twi + Twi::IADR);
  EXPECT_EQ(accesses[1].value, 0x0100u);
  EXPECT_EQ(accesses[2].address, twi + Twi::THR);
  EXPECT_EQ(accesses[2].value, 0xA5u);
  run_for(0.001);
  ASSERT_EQ(bus().size(), 1u);
  // The internal address travels high byte first, ahead of the data byte.
  EXPECT_EQ(bus()[0].written, (std::vector<std::uint8_t>{0x01, 0x00, 0xA5}));
}

TEST_F(TwiMedia, RegisterLayerChecksStopBeforeAnyRegisterIsWritten) {
  struct Case { const char* function; std::vector<std::uint32_t> args; };
  // Values just past a limit: 0x80 needs eight bits where a device address has seven, 0x1000000
  // needs 25 where an internal address has 24, and an address size of 4 exceeds 3. The others are
  // an interrupt bit the functions refuse and a null controller pointer.
  const Case cases[] = {
      {"TWI_StartWrite", {twi, 0x80, 0, 2, 0}},        {"TWI_StartWrite", {twi, 0x50, 0x1000000, 2, 0}},
      {"TWI_StartWrite", {twi, 0x50, 0, 4, 0}},        {"TWI_StartRead", {twi, 0x80, 0, 2}},
      {"TWI_StartRead", {twi, 0x50, 0x1000000, 3}},    {"TWI_EnableIt", {twi, 1u << 3}},
      {"TWI_DisableIt", {twi, 1u << 3}},               {"TWI_StartWrite", {0, 0x50, 0, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + ::testing::PrintToString(c.args));
    boot();
    EXPECT_EQ(call_stopping(c.function, c.args).rfind(sanity_twi, 0), 0u);
    EXPECT_TRUE(accesses.empty());
  }
}

// ---- transfer driver

TEST_F(TwiMedia, OneByteReadRequestsStopBeforeTheStartAndAgainBeforeItsWait) {
  EepromConfig config;
  config.image.assign(0x20, 0);
  config.image[0x10] = 0x3C;
  boot(config);
  ready();
  EXPECT_EQ(call8("TWID_Read", {at("testTwid"), eeprom_address, 0x10, 2, at("testBuffer"), 1, 0}), 0u);
  // With a single byte there is no earlier byte during which to ask for the STOP, so it has to be
  // requested around the START.
  EXPECT_EQ(writes_to(Twi::CR), (std::vector<std::uint32_t>{Twi::CR_STOP, Twi::CR_START, Twi::CR_STOP}));
  EXPECT_LT(nth(Twi::CR, true, 2), nth(Twi::SR, false, 0)) << "the second STOP before the first status read";
  EXPECT_EQ(byte(at("testBuffer")), 0x3Cu);
  ASSERT_EQ(bus().size(), 1u);
  EXPECT_EQ(bus()[0].read, (std::vector<std::uint8_t>{0x3C}));
  // The master leaves the last byte it reads unacknowledged, which tells the device to stop
  // sending.
  EXPECT_EQ(bus()[0].read_acks, (std::vector<bool>{false}));
}

TEST_F(TwiMedia, TwoByteAsynchronousReadRequestsStopInTheInterruptThatStoresTheFirst) {
  EepromConfig config;
  // The third byte is there to be noticed: a STOP requested too late would read it as well.
  config.image = {0x11, 0x22, 0x33};
  boot(config);
  ready();
  clear_async("recordAsync");
  EXPECT_EQ(call8("TWID_Read", {at("testTwid"), eeprom_address, 0, 2, at("testBuffer"), 2, at("testAsync")}), 0u);
  // The call returns with the transfer still running and only START requested; the interrupt
  // handler does the rest.
  EXPECT_EQ(async_status(), pending);
  EXPECT_EQ(writes_to(Twi::CR), (std::vector<std::uint32_t>{Twi::CR_START}));
  run_until_finished();
  EXPECT_EQ(async_status(), 0u);
  EXPECT_EQ(async_calls(), 1u);
  // CR write 0 is the START seen above, so index 1 is the STOP. It must fall between the two RHR
  // reads, early enough for the second byte to be the last.
  const long first = nth(Twi::RHR, false, 0), second = nth(Twi::RHR, false, 1), stop = nth(Twi::CR, true, 1);
  EXPECT_EQ(accesses[static_cast<std::size_t>(stop)].value, Twi::CR_STOP);
  EXPECT_LT(first, stop);
  EXPECT_LT(stop, second);
  EXPECT_EQ(word(at("testBuffer")) & 0xFFFF, 0x2211u);
  ASSERT_EQ(bus().size(), 1u);
  EXPECT_EQ(bus()[0].read_acks, (std::vector<bool>{true, false}));
  EXPECT_EQ(reg(Twi::IMR), 0u);
  // The second word of the driver record refers to the transfer in progress; zero lets the next
  // one start.
  EXPECT_EQ(word(at("testTwid") + 4), 0u) << "no transfer pending";
}

TEST_F(TwiMedia, OneByteAsynchronousWriteLeavesTheHandlerNothingToWrite) {
  ready();
  clear_async("recordAsync");
  ASSERT_TRUE(sim->write_word(at("testBuffer"), 0x77));
  EXPECT_EQ(call8("TWID_Write", {at("testTwid"), eeprom_address, 0x0042, 2, at("testBuffer"), 1, at("testAsync")}), 0u);
  run_until_finished();
  EXPECT_EQ(writes_to(Twi::THR), (std::vector<std::uint32_t>{0x77}));
  // Together with the IER writes this shows the phases: TXRDY and NACK are enabled at the start,
  // TXRDY is exchanged for TXCOMP as no byte is left, and TXCOMP and NACK are disabled at the end.
  EXPECT_EQ(writes_to(Twi::IDR), (std::vector<std::uint32_t>{txrdy, txcomp | nack}));
  EXPECT_EQ(writes_to(Twi::IER), (std::vector<std::uint32_t>{txrdy | nack, txcomp}));
  EXPECT_EQ(async_calls(), 1u);
  EXPECT_EQ(eeprom->contents()[0x42], 0x77);
}

TEST_F(TwiMedia, TransfersWhileOneIsPendingAreRefused) {
  ready();
  // This callback tries to start a write of its own while it runs and leaves the result in the
  // third word of asyncCalls.
  clear_async("startFromCallback");
  const std::size_t from = sim->console().size();
  // Long enough for the refusal's line to leave before the callback prints.
  EXPECT_EQ(call8("TWID_Write", {at("testTwid"), eeprom_address, 0, 2, at("testBuffer"), 400, at("testAsync")}), 0u);
  // Refused with 1 while the 400 byte write is on the bus, which takes about 9 ms at nine bits a
  // byte and 400 kHz.
  EXPECT_EQ(call8("TWID_Read", {at("testTwid"), eeprom_address, 0, 2, at("testBuffer"), 4, 0}), 1u);
  run_until_finished(0.1);
  run_for(0.005);
  EXPECT_EQ(console_from(from),
            "-E- TWID_Read: A transfer is already pending\n\r-E- TWI_Write: A transfer is already pending\n\r");
  EXPECT_EQ(async_calls(), 1u);
  EXPECT_EQ(word(at("asyncCalls") + 8), 1u) << "the write started from the callback";
  ASSERT_EQ(bus().size(), 1u) << "only the first transfer reached the bus";
  EXPECT_EQ(bus()[0].data_written(), 400u);
}

TEST_F(TwiMedia, IsFinishedUnlessPending) {
  // Only 0xFF counts as pending. 0xFE is included so that a test of the high bit, or of any
  // nonzero value, would be caught.
  for (std::uint32_t status : {0xFFu, 0u, 1u, 2u, 0xFEu}) {
    ASSERT_TRUE(sim->write_word(at("testAsync"), status));
    EXPECT_EQ(call8("ASYNC_IsFinished", {at("testAsync")}), status == 0xFF ? 0u : 1u) << status;
  }
}

// A device that does not acknowledge ends every kind of transfer with result or status 2,
// the callback once, and nothing more on the bus.
TEST_F(TwiMedia, NotAcknowledgedTransfersEndWithTwoAndNothingMoreOnTheBus) {
  struct Case { const char* name; std::uint32_t device; bool nack_data; };
  // The two places where an acknowledge can fail: no device at the address, or a device that
  // accepts its address and refuses the bytes after it.
  for (Case c : {Case{"absent", 0x51, false}, Case{"deaf to data", eeprom_address, true}}) {
    SCOPED_TRACE(c.name);
    EepromConfig config;
    config.nack_data = c.nack_data;
    boot(config);
    ready();
    const std::uint32_t twid = at("testTwid"), buffer = at("testBuffer"), async = at("testAsync");
    // A marker that a failed read would overwrite, and whose low byte 0x0D a failed write would
    // leave in the EEPROM.
    ASSERT_TRUE(sim->write_word(buffer, 0xCAFEF00D));
    EXPECT_EQ(call8("TWID_Write", {twid, c.device, 0x10, 2, buffer, 8, 0}), 2u);
    EXPECT_EQ(call8("TWID_Read", {twid, c.device, 0x10, 2, buffer, 8, 0}), 2u);
    EXPECT_EQ(call8("TWID_Read", {twid, c.device, 0x10, 2, buffer, 1, 0}), 2u);
    for (const char* function : {"TWID_Write", "TWID_Read"}) {
      SCOPED_TRACE(function);
      clear_async("recordAsync");
      // The counter runs on from one function to the next because clear_async() resets only the
      // record, so the check is on the difference.
      const std::uint32_t calls = async_calls();
      EXPECT_EQ(call8(function, {twid, c.device, 0x10, 2, buffer, 8, async}), 0u);
      run_until_finished();
      // Extra time in which a second callback or a restarted transfer would show up.
      run_for(0.005);
      EXPECT_EQ(async_status(), 2u);
      EXPECT_EQ(async_calls(), calls + 1);
      EXPECT_EQ(reg(Twi::IMR), 0u);
      EXPECT_EQ(word(twid + 4), 0u);
    }
    EXPECT_EQ(word(buffer), 0xCAFEF00Du) << "nothing stored";
    const auto t = bus();
    // Three polled calls and two asynchronous ones.
    ASSERT_EQ(t.size(), 5u) << "one transaction per call: no restart after the NACK";
    for (const TwoWireTransaction& x : t) {
      EXPECT_FALSE(x.acknowledged);
      EXPECT_TRUE(x.stopped);
      // The absent device refuses its address, so no byte follows. The other one refuses the first
      // byte of the internal address, and nothing may be sent after that.
      EXPECT_LE(x.written.size(), 1u);
      EXPECT_TRUE(x.read.empty());
    }
    EXPECT_EQ(eeprom->contents()[0x10], 0xFF);
  }
}

TEST_F(TwiMedia, CountOfZeroIsRefusedWithNothingStarted) {
  ready();
  const std::uint32_t twid = at("testTwid"), buffer = at("testBuffer"), async = at("testAsync");
  // Neither pending nor a result used here, so finding it unchanged at the end shows that a
  // refused call does not write the status, not even briefly to 0xFF and then to 2.
  ASSERT_TRUE(sim->write_word(async, 0x77));
  for (const char* function : {"TWID_Write", "TWID_Read"})
    for (std::uint32_t record : {0u, async}) {
      SCOPED_TRACE(std::string(function) + (record ? " asynchronous" : " polled"));
      EXPECT_EQ(call8(function, {twid, eeprom_address, 0, 2, buffer, 0, record}), 2u);
    }
  run_for(0.002);
  EXPECT_TRUE(model->bus().log().empty());
  EXPECT_TRUE(accesses.empty());
  EXPECT_EQ(async_status(), 0x77u);
}

TEST_F(TwiMedia, HeldClockEndsPolledCallsWithTwoAndLeavesTheControllerUsable) {
  EepromConfig config;
  // The device keeps the clock line held, so a transfer cannot proceed and the driver's polling
  // has to give up by itself.
  config.hold_clock = true;
  boot(config);
  ready();
  const std::uint32_t twid = at("testTwid"), buffer = at("testBuffer");
  for (const char* function : {"TWID_Write", "TWID_Read"}) {
    SCOPED_TRACE(function);
    const double before = sim->seconds();
    EXPECT_EQ(call8(function, {twid, eeprom_address, 0, 2, buffer, 4, 0}), 2u);
    // Simulated time: the wait for a status flag is bounded, and the whole call ends well inside
    // call()'s one second limit.
    EXPECT_LT(sim->seconds() - before, 0.05);
    EXPECT_EQ(reg(Twi::CWGR), 0xA2A2u) << "the clock is kept";
    EXPECT_EQ(reg(Twi::SR) & (txcomp | txrdy), txcomp | txrdy) << "idle again";
  }
  EXPECT_TRUE(model->bus().log().empty());
  // Swaps in a working EEPROM without a boot or ready(), so the write that follows depends on the
  // state the failed calls left behind.
  use_eeprom({});
  EXPECT_EQ(call8("TWID_Write", {twid, eeprom_address, 0, 2, buffer, 4, 0}), 0u);
  EXPECT_EQ(bus().size(), 1u);
}

// ---- SDRAM medium

constexpr std::uint32_t medium_base = 0x20010000, medium_size = 1u << 20;
// Media record offsets.
constexpr std::uint32_t m_write = 0, m_read = 4, m_flush = 8, m_handler = 12, m_base = 16, m_size = 20;
// The transfer takes five words, offsets 24 to 43, and the state is a byte in the last of the
// record's 13 words.
constexpr std::uint32_t m_transfer = 24, m_interface = 44, m_state = 48;

// Adds a configured SDRAM and an initialised medium covering 0x20010000 to 0x2010FFFF. The
// wrappers in the image call through the media record, and op() gathers their result and console
// text.
class Sdram : public TwiMedia {
 protected:
  void SetUp() override {
    TwiMedia::SetUp();
    call("BOARD_ConfigureSdram");
    medium = at("testMedium");
    // Fills the whole record with a pattern, so a field that reads zero later was written by the
    // initialisation and did not just happen to be zero. The interface word gets its own value
    // because it must survive.
    for (std::uint32_t i = 0; i < 13; i++) ASSERT_TRUE(sim->write_word(medium + 4 * i, 0x5A5A5A5A));
    ASSERT_TRUE(sim->write_word(medium + m_interface, 0x12345678));
    const std::size_t from = sim->console().size();
    call("MEDSdram_Initialize", {medium, medium_base, medium_size});
    run_for(0.002);
    EXPECT_EQ(console_from(from), "I: Sdram init\n\r");
  }

  struct Done { std::uint32_t result; std::string printed; };
  Done op(const char* wrapper, std::uint32_t address, std::uint32_t data, std::uint32_t length,
             bool callback = true, std::uint32_t argument = 0xA0A0A0A0) {
    // Noted before the call, with 10 ms of running after it, so the text returned is that of this
    // operation, complete.
    const std::size_t from = sim->console().size();
    const std::uint32_t result = call8(wrapper, {medium, address, data, length, callback ? at("recordMedia") : 0, argument});
    run_for(0.01);
    return {result, console_from(from)};
  }
  std::uint32_t calls() { return word(at("mediaCallCount")); }

  std::uint32_t medium = 0;
};

TEST_F(Sdram, InitializeFillsTheRecordAndLeavesTheInterfaceAlone) {
  EXPECT_NE(word(medium + m_write), 0u);
  EXPECT_NE(word(medium + m_read), 0u);
  EXPECT_NE(word(medium + m_write), word(medium + m_read));
  EXPECT_EQ(word(medium + m_flush), 0u);
  EXPECT_EQ(word(medium + m_handler), 0u);
  EXPECT_EQ(word(medium + m_base), medium_base);
  EXPECT_EQ(word(medium + m_size), medium_size);
  for (std::uint32_t i = 0; i < 5; i++) EXPECT_EQ(word(medium + m_transfer + 4 * i), 0u) << i;
  EXPECT_EQ(word(medium + m_interface), 0x12345678u);
  EXPECT_EQ(byte(medium + m_state), 0u);
  // Both entries are null in the record, yet flushing reports success and the handler wrapper
  // returns.
  EXPECT_EQ(call8("testMedFlush", {medium}), 0u);
  call("testMedHandler", {medium});
}

TEST_F(Sdram, OperationsTheirLinesAndResults) {
  const std::string entry = "I: MEDSdram_Write\n\r", too_big = "W: MEDSdram_Write: Data too big\n\r";
  const std::uint32_t end = medium_base + medium_size, data = at("testBuffer");
  struct Case { const char* wrapper; std::uint32_t address, length, result; std::string printed; };
  // The end is exclusive: end - 4 with length 4 fits, with length 8 it does not. 0xFFFFFF00 +
  // 0x200 wraps to 0x100 in 32 bits, so a check of the sum against the end alone would let it
  // pass. Writes need an aligned address and whole words (510 leaves 2 over), while reads accept
  // any byte address and length.
  const Case cases[] = {
      {"testMedWrite", medium_base, 0, 0, entry},
      {"testMedRead", medium_base, 0, 0, ""},
      {"testMedWrite", end - 4, 4, 0, entry},
      {"testMedWrite", end - 4, 8, 1, entry + too_big},
      {"testMedWrite", end, 4, 1, entry + too_big},
      {"testMedWrite", medium_base + 2, 8, 1, entry + "W: MEDSdram_Write: Address must be dword-aligned\n\r"},
      {"testMedWrite", medium_base, 510, 1, entry + "W: MEDSdram_Write: Data length must be a multiple of 4 bytes\n\r"},
      {"testMedRead", medium_base + 3, 5, 0, ""},
      {"testMedRead", end - 1, 1, 0, ""},
      {"testMedRead", end - 1, 2, 1, "W: MEDSdram_Read: Data too big: 2, 0x2010FFFF\n\r"},
      {"testMedWrite", 0xFFFFFF00, 0x200, 1, entry + too_big},
      {"testMedRead", 0xFFFFFF00, 0x200, 1, "W: MEDSdram_Read: Data too big: 512, 0xFFFFFF00\n\r"},
      {"testMedWrite", medium_base - 4, 4, 1, entry + too_big},
      {"testMedRead", medium_base - 4, 4, 1, "W: MEDSdram_Read: Data too big: 4, 0x2000FFFC\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wrapper) + " " + std::to_string(c.address) + "+" + std::to_string(c.length));
    // The count is never reset between cases, so each one is measured against its own start.
    const std::uint32_t before = calls();
    const Done o = op(c.wrapper, c.address, data, c.length);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.printed, c.printed);
    EXPECT_EQ(calls(), before + (c.result == 0 ? 1 : 0)) << "the callback runs on success only";
  }
  // The first call: (argument, 0, 0, 0), with the medium ready again.
  const std::uint32_t call0 = at("mediaCalls");
  EXPECT_EQ(word(call0), 0xA0A0A0A0u);
  for (std::uint32_t i = 1; i < 5; i++) EXPECT_EQ(word(call0 + 4 * i), 0u) << i;
}

TEST_F(Sdram, WritesCopyWordsAndReadsCopyBytesInPlace) {
  const std::uint32_t data = at("testBuffer");
  // Four distinct words, the last 0x01020304 * 4 = 0x04080C10, so a word copied to the wrong place
  // is noticed.
  for (std::uint32_t i = 0; i < 4; i++) ASSERT_TRUE(sim->write_word(data + 4 * i, 0x01020304u * (i + 1)));
  EXPECT_EQ(op("testMedWrite", medium_base + 0x100, data, 16, false).result, 0u);
  EXPECT_EQ(calls(), 0u) << "a null callback is not called";
  EXPECT_EQ(word(medium_base + 0x100), 0x01020304u);
  EXPECT_EQ(word(medium_base + 0x10C), 0x04080C10u);
  EXPECT_EQ(word(medium_base + 0x110) == 0x04080C10u * 5 / 4, false) << "nothing beyond";
  ASSERT_TRUE(sim->write_word(data + 0x100, 0));
  EXPECT_EQ(op("testMedRead", medium_base + 0x101, data + 0x100, 3).result, 0u);
  // The stored word 0x01020304 lies in memory as 04 03 02 01. Three bytes from offset 1 are 03 02
  // 01, which read back as 0x00010203; the top byte stays at the zero written before.
  EXPECT_EQ(word(data + 0x100), 0x00010203u);
}

TEST_F(Sdram, BusyMediumRefusesAndCopiesNothing) {
  // Sets the busy state by hand, since the operations here complete within the call and leave the
  // medium ready.
  ASSERT_TRUE(sim->write_word(medium + m_state, 1));
  const std::uint32_t data = at("testBuffer");
  // Different values on the two sides, so a copy in either direction would be seen.
  ASSERT_TRUE(sim->write_word(data, 0x11111111));
  ASSERT_TRUE(sim->write_word(medium_base, 0x22222222));
  Done w = op("testMedWrite", medium_base, data, 4);
  EXPECT_EQ(w.result, 2u);
  EXPECT_EQ(w.printed, "I: MEDSdram_Write\n\rW: MEDSdram_Write: Media is busy\n\r");
  Done r = op("testMedRead", medium_base, data, 4);
  EXPECT_EQ(r.result, 2u);
  EXPECT_EQ(r.printed, "I: Media busy\n\r");
  EXPECT_EQ(word(medium_base), 0x22222222u);
  EXPECT_EQ(word(data), 0x11111111u);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(Sdram, WriteFromAnUnalignedBufferStopsInItsCheck) {
  const std::size_t from = sim->console().size();
  RunResult r;
  // Unlike an unaligned medium address, which is reported with result 1, an unaligned source
  // buffer halts the program, so the call must give no result.
  EXPECT_FALSE(sim->call("testMedWrite", {medium, medium_base, at("testBuffer") + 2, 8, 0, 0}, 1.0, &r));
  EXPECT_EQ(r.outcome, Outcome::Stopped) << r.message;
  EXPECT_NE(r.message.find("TRACE_Halt"), std::string::npos) << r.message;
  sim->run_for(0.01);
  // The entry line comes first, so the check is made inside the write operation. Matching only the
  // beginning leaves the rest of the message open.
  EXPECT_EQ(console_from(from).rfind("I: MEDSdram_Write\n\rSanity check failed at ../qn48lib/memories/MEDSdram:", 0), 0u)
      << console_from(from);
}

}  // namespace
}  // namespace qn48sim
