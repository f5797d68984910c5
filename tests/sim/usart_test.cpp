/*
 * Drives a simulated USART through its registers, its serial input and its handshake lines, and
 * checks status flags, RAM contents, transmitted characters and fault messages. The fixture joins
 * the device to a fake environment holding simulated time, RAM, pin routing, clocks and the list
 * of faults, and it stores each character that leaves the transmitter with its end time. Time
 * moves only when a test advances the environment, so a test can look at the state between a
 * register write and the event that follows it. The transmitter is off until configure has run.
 */
#include "chip/usart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using testing::FakeEnv;
constexpr std::uint32_t mode_8n1 = 0x8C0, mode_handshake = 0x8C2;
constexpr std::uint32_t rx_buf = FakeEnv::ram_base + 0x200, rx_next = FakeEnv::ram_base + 0x300;
constexpr std::uint32_t tx_buf = FakeEnv::ram_base + 0x100;

class UsartTest : public ::testing::Test {
 protected:
  UsartTest() {
    // Function 0 routes a line to the USART; -1 leaves it to the PIO and 1 selects peripheral B,
    // both of which UnroutedSignalsAreFaults uses to break the routing.
    for (unsigned line : {4u, 5u, 26u, 27u}) env.pins[1].functions[line] = 0;
    usart.on_transmit([this](std::uint8_t c) { out.push_back({env.now(), c}); });
  }
  void w(std::uint32_t offset, std::uint32_t v) { usart.bus_write(offset, v); }
  std::uint32_t r(std::uint32_t offset) { return usart.bus_read(offset); }
  // Mode and divider are written between two control writes: the first includes 0x08 (transmitter
  // reset) and 0x20 (receiver off), the second turns both directions on. With the default divider
  // of 71 and 16 clocks per bit, 132096000 Hz gives about 116280 baud, so a 10-bit character takes
  // about 86 us. The 1e-4 s waits in the tests are therefore just longer than one character.
  void configure(std::uint32_t mode, std::uint32_t brgr = 71) {
    w(Usart::US_CR, 0xAC);
    w(Usart::US_MR, mode);
    w(Usart::US_BRGR, brgr);
    w(Usart::US_CR, 0x50);
  }
  // The address goes in before the count, because a non-zero count arms the slot: when the DMA is
  // already enabled, a count written first would arm the old address.
  void arm_rx(std::uint32_t address, std::uint32_t count) {
    w(pdc::RPR, address);
    w(pdc::RCR, count);
    w(pdc::PTCR, pdc::RXTEN);
  }
  bool flag(std::uint32_t bit) const { return usart.csr() & bit; }
  std::string text() const {
    std::string s;
    for (auto& [t, c] : out) s.push_back(static_cast<char>(c));
    return s;
  }
  // Advances time by a number of characters at the present mode and divider, so configure must
  // come first. Tests pass values such as 1.01 to land just after a character's end and not on the
  // same instant as its event.
  void run_chars(double n) { env.sched.run_until(env.now() + static_cast<Time>(n * usart.char_time())); }
  bool faulted_with(const std::string& part) const {
    for (const std::string& f : env.faults)
      if (f.find(part) != std::string::npos) return true;
    return false;
  }

  // The environment is declared before the device because members are constructed in declaration
  // order and the device is built from it.
  FakeEnv env;
  Usart usart{env, qn48vx220_dev::usart0};
  std::vector<std::pair<Time, std::uint8_t>> out;
};

struct FrameCase {
  std::uint32_t mode;
  // Start, data, parity and stop bits together: 1 + 8 + 0 + 1 = 10 for the first case. It is a
  // double because 1.5 stop bits give 10.5.
  double bits;
  double clocks_per_bit;  // of MCK, per unit of US_BRGR
};

class UsartFrame : public UsartTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(UsartFrame, CharactersTakeTheirFrameInBitTimes) {
  const FrameCase& c = GetParam();
  configure(c.mode, 71);
  Time start = env.now();
  w(Usart::US_THR, 'a');
  w(Usart::US_THR, 'b');  // waits in the holding register: sent back to back
  env.run_for(0.01);
  // For the first case this is 10 * 16 * 71 = 11360 master-clock cycles. The first character must
  // end one such span after the write and the second two spans after it, which leaves no room for
  // a gap. The margin of 2 time units covers rounding.
  Time expected = cycles(c.bits * c.clocks_per_bit * 71, env.mck);
  ASSERT_EQ(text(), "ab");
  EXPECT_NEAR(static_cast<double>(out[0].first - start), static_cast<double>(expected), 2);
  EXPECT_NEAR(static_cast<double>(out[1].first - start), 2.0 * static_cast<double>(expected), 2);
  EXPECT_TRUE(env.faults.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, UsartFrame,
                         ::testing::Values(FrameCase{0x8C0, 10, 16},      // 8 data bits, no parity, 1 stop
                                           FrameCase{0x0C0, 11, 16},      // even parity
                                           FrameCase{0x28C0, 11, 16},     // 2 stop bits
                                           FrameCase{0x18C0, 10.5, 16},   // 1.5 stop bits
                                           FrameCase{0x800, 7, 16},       // 5 data bits
                                           FrameCase{0x808C0, 10, 8},     // 8x oversampling
                                           FrameCase{0x8D0, 10, 128},     // clock MCK / 8
                                           FrameCase{0x8C2, 10, 16}));    // handshaking

TEST_F(UsartTest, HoldingAndShiftRegisterFlags) {
  configure(mode_8n1);
  EXPECT_TRUE(flag(Usart::TXRDY) && flag(Usart::TXEMPTY));
  w(Usart::US_THR, 'a');
  EXPECT_TRUE(flag(Usart::TXRDY));  // moved on to the shift register
  EXPECT_FALSE(flag(Usart::TXEMPTY));
  // The shift register still holds 'a', so this one stays in the holding register and TXRDY drops.
  // It rises again when 'a' ends and 'b' moves on, while TXEMPTY waits until both are out.
  w(Usart::US_THR, 'b');
  EXPECT_FALSE(flag(Usart::TXRDY));
  run_chars(1.01);
  EXPECT_TRUE(flag(Usart::TXRDY));
  EXPECT_FALSE(flag(Usart::TXEMPTY));
  run_chars(1.01);
  EXPECT_TRUE(flag(Usart::TXEMPTY));
  EXPECT_EQ(text(), "ab");
}

TEST_F(UsartTest, ResetTransmitterDropsTheCharacterUnderWay) {
  configure(mode_8n1);
  w(Usart::US_THR, 'a');
  run_chars(0.5);
  w(Usart::US_CR, 0x08);
  env.run_for(0.01);
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(flag(Usart::TXRDY));  // the transmitter is off after its reset
}

TEST_F(UsartTest, TransmitDmaSendsBothSlotsInOrder) {
  configure(mode_8n1);
  std::memcpy(env.ram.data() + (tx_buf - FakeEnv::ram_base), "Hello, world", 12);
  w(pdc::TPR, tx_buf);
  w(pdc::TCR, 5);
  w(pdc::TNPR, tx_buf + 5);
  w(pdc::TNCR, 7);
  w(pdc::PTCR, pdc::TXTEN);
  EXPECT_EQ(usart.peek(pdc::TCR), 5u);  // nothing moves inside the register write
  // After four characters the fifth byte is being shifted out and the sixth waits in the holding
  // register, so the DMA has fetched six bytes: all 5 of the first slot and 1 of the second. That
  // leaves the pointer at tx_buf + 6 and the count at 7 - 1 = 6.
  run_chars(4.01);                      // the first slot is used up: the next moved up
  EXPECT_EQ(usart.peek(pdc::TPR), tx_buf + 6);
  EXPECT_EQ(usart.peek(pdc::TCR), 6u);
  EXPECT_EQ(usart.peek(pdc::TNCR), 0u);
  EXPECT_FALSE(flag(Usart::ENDTX) || flag(Usart::TXBUFE));
  run_chars(6.01);  // the last byte has reached the transmitter, two still to go out
  EXPECT_TRUE(flag(Usart::ENDTX) && flag(Usart::TXBUFE));
  EXPECT_FALSE(flag(Usart::TXEMPTY));
  env.run_for(0.01);
  EXPECT_EQ(text(), "Hello, world");
  EXPECT_TRUE(flag(Usart::TXEMPTY));
}

TEST_F(UsartTest, ReceiveDmaFillsBothSlotsThenHoldsTheCharacter) {
  configure(mode_8n1);
  arm_rx(rx_buf, 2);
  w(pdc::RNPR, rx_next);
  w(pdc::RNCR, 1);
  for (char c : std::string("ab")) {
    usart.receive(static_cast<std::uint8_t>(c));
    env.run_for(1e-4);
  }
  EXPECT_EQ(usart.peek(pdc::RPR), rx_next);
  EXPECT_EQ(usart.peek(pdc::RCR), 1u);
  EXPECT_TRUE(flag(Usart::ENDRX)) << "the first slot was used up";
  EXPECT_FALSE(flag(Usart::RXBUFF));
  usart.receive('c');
  EXPECT_EQ(usart.peek(pdc::RCR), 1u);  // not yet: the transfer comes after the character
  env.run_for(1e-4);
  EXPECT_TRUE(flag(Usart::ENDRX) && flag(Usart::RXBUFF));
  EXPECT_FALSE(flag(Usart::RXRDY));
  EXPECT_EQ(env.ram[rx_buf - FakeEnv::ram_base], 'a');
  EXPECT_EQ(env.ram[rx_buf + 1 - FakeEnv::ram_base], 'b');
  EXPECT_EQ(env.ram[rx_next - FakeEnv::ram_base], 'c');
  usart.receive('d');  // no buffer: it waits in the receive holding register
  env.run_for(1e-4);
  EXPECT_TRUE(flag(Usart::RXRDY));
  EXPECT_FALSE(flag(Usart::OVRE));
  // The pointer was left at rx_next + 1 after 'c', so writing the count alone is enough to re-arm,
  // and 'd' lands right behind 'c'.
  w(pdc::RCR, 1);  // re-armed: the waiting character goes to memory
  env.run_for(1e-4);
  EXPECT_FALSE(flag(Usart::RXRDY));
  EXPECT_EQ(env.ram[rx_next + 1 - FakeEnv::ram_base], 'd');
}

TEST_F(UsartTest, DmaOutsideRamIsAFault) {
  configure(mode_8n1);
  arm_rx(0x00100000, 1);
  usart.receive('x');
  env.run_for(1e-4);
  EXPECT_TRUE(faulted_with("receive DMA to 0x00100000, outside RAM"));
  w(pdc::TPR, 0xFFFFFF00);
  w(pdc::TCR, 1);
  w(pdc::PTCR, pdc::TXTEN);
  env.run_for(1e-4);
  EXPECT_TRUE(faulted_with("transmit DMA from 0xFFFFFF00, outside RAM"));
  EXPECT_EQ(text(), "");
}

TEST_F(UsartTest, OverrunWithoutDmaAndItsReset) {
  configure(mode_8n1);
  usart.receive('1');
  // No time passes and nothing reads the first character, so the second replaces it. Reading
  // US_RHR clears RXRDY but leaves OVRE set, which takes the 0x100 control write to clear.
  usart.receive('2');
  EXPECT_TRUE(flag(Usart::OVRE));
  EXPECT_EQ(r(Usart::US_RHR), static_cast<std::uint32_t>('2'));
  EXPECT_FALSE(flag(Usart::RXRDY));
  w(Usart::US_CR, 0x100);
  EXPECT_FALSE(flag(Usart::OVRE));
}

struct RtsCase {
  const char* what;
  std::uint32_t mode;
  bool receiver_on, dma_on;
  std::uint32_t rcr;
  bool char_waiting, clock_on, active;
};

class UsartRts : public UsartTest, public ::testing::WithParamInterface<RtsCase> {};

// The order of the steps matters. The receiver is switched off after configure, which turns it on,
// and the waiting character arrives before the DMA is enabled, so it stays unread. The peripheral
// clock goes off last, since register writes made without it are lost.
TEST_P(UsartRts, RtsFollowsTheReceiveBuffer) {
  const RtsCase& c = GetParam();
  configure(c.mode);
  if (!c.receiver_on) w(Usart::US_CR, 0x20);
  if (c.char_waiting) usart.receive('x');
  w(pdc::RPR, rx_buf);
  w(pdc::RCR, c.rcr);
  if (c.dma_on) w(pdc::PTCR, pdc::RXTEN);
  if (!c.clock_on) {
    env.pcsr &= ~(1u << 6);
    r(Usart::US_CSR);
  }
  EXPECT_EQ(usart.rts_active(), c.active) << c.what;
}

// The rows without DMA show that the receive count alone can raise RTS: a count of 1 makes it
// active although RXTEN was never written, and a count of 0 keeps it inactive.
INSTANTIATE_TEST_SUITE_P(
    States, UsartRts,
    ::testing::Values(RtsCase{"receiver off", mode_handshake, false, true, 1, false, true, false},
                      RtsCase{"no buffer armed", mode_handshake, true, true, 0, false, true, false},
                      RtsCase{"buffer armed", mode_handshake, true, true, 1, false, true, true},
                      RtsCase{"no DMA, both counts 0 (RXBUFF)", mode_handshake, true, false, 0, false, true, false},
                      RtsCase{"no DMA, a count written", mode_handshake, true, false, 1, false, true, true},
                      RtsCase{"no DMA, character unread", mode_handshake, true, false, 0, true, true, false},
                      RtsCase{"normal mode", mode_8n1, true, true, 1, false, true, false},
                      RtsCase{"peripheral clock off", mode_handshake, true, true, 1, false, false, false}));

TEST_F(UsartTest, RtsDropsWhenTheArmedBufferIsUsedAndReturnsWhenReArmed) {
  std::vector<bool> changes;
  usart.watch_rts([&](bool active) { changes.push_back(active); });
  configure(mode_handshake);
  arm_rx(rx_buf, 1);
  usart.receive('x');
  EXPECT_TRUE(usart.rts_active());  // until the byte has gone to memory
  env.run_for(1e-4);
  EXPECT_FALSE(usart.rts_active());
  arm_rx(rx_buf, 1);
  // The watcher is installed before configure and sees no change from it, because RTS stays
  // inactive while no buffer is armed. The second arm_rx adds its entry at once, without time
  // being advanced.
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}

TEST_F(UsartTest, CtsHoldsTheTransmitterInHandshakingMode) {
  configure(mode_handshake);
  usart.set_cts(false);
  EXPECT_TRUE(r(Usart::US_CSR) & (Usart::CTSIC | Usart::CTS));
  EXPECT_FALSE(r(Usart::US_CSR) & Usart::CTSIC);  // cleared by the read
  w(Usart::US_THR, 'a');
  env.run_for(0.01);
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(flag(Usart::TXEMPTY));
  Time release = env.now();
  usart.set_cts(true);
  // The status bit is the inverse of set_cts: it reads 0 when the other side allows sending.
  EXPECT_FALSE(flag(Usart::CTS));
  env.run_for(0.01);
  ASSERT_EQ(text(), "a");
  // Exactly one character time after the release means that the held character starts the moment
  // CTS returns, with none of its bits sent earlier.
  EXPECT_EQ(out[0].first - release, usart.char_time());
}

TEST_F(UsartTest, CtsDroppedMidCharacterFinishesIt) {
  configure(mode_handshake);
  w(Usart::US_THR, 'a');
  w(Usart::US_THR, 'b');
  run_chars(0.5);
  // CTS is looked at when a character is about to start, so 'a', already half sent, runs to its
  // end while 'b' stays in the holding register until CTS returns.
  usart.set_cts(false);
  env.run_for(0.01);
  EXPECT_EQ(text(), "a");
  usart.set_cts(true);
  env.run_for(0.01);
  EXPECT_EQ(text(), "ab");
}

TEST_F(UsartTest, NormalModeIgnoresCts) {
  configure(mode_8n1);
  usart.set_cts(false);
  w(Usart::US_THR, 'a');
  env.run_for(0.01);
  EXPECT_EQ(text(), "a");
}

TEST_F(UsartTest, InterruptLineIsStatusAndMask) {
  configure(mode_8n1);
  unsigned wakes = env.wakes;
  w(Usart::US_IER, Usart::RXBUFF);  // no receive buffer armed: set at once
  EXPECT_TRUE(env.irq(6));
  EXPECT_GT(env.wakes, wakes);
  // The interrupt follows the status bit and is not latched: arming a buffer clears RXBUFF and
  // with it the request, without any acknowledge. It comes back only after the byte has been
  // stored and the count is 0 again.
  arm_rx(rx_buf, 1);
  EXPECT_FALSE(env.irq(6));
  usart.receive('x');
  EXPECT_FALSE(env.irq(6));
  env.run_for(1e-4);
  EXPECT_TRUE(env.irq(6));
  w(Usart::US_IDR, Usart::RXBUFF);
  EXPECT_FALSE(env.irq(6));
  EXPECT_EQ(r(Usart::US_IMR), 0u);
}

TEST_F(UsartTest, NothingRunsWithoutThePeripheralClock) {
  configure(mode_8n1);
  env.pcsr &= ~(1u << 6);
  w(Usart::US_THR, 'a');
  EXPECT_TRUE(faulted_with("write 0x00000061 to US_THR (USART0) while its clock is off (PMC_PCSR bit 6 clear)"));
  usart.receive('x');
  env.run_for(0.01);
  EXPECT_EQ(usart.lost(), 1u);
  // Turning the clock back on must not replay anything: the write was refused when it was made,
  // and the received character was only counted in lost().
  env.pcsr |= 1u << 6;
  r(Usart::US_CSR);
  env.run_for(0.01);
  EXPECT_EQ(text(), "") << "the write made without the clock is lost";
}

TEST_F(UsartTest, UnroutedSignalsAreFaults) {
  configure(mode_handshake);
  env.pins[1].functions[4] = -1;
  w(Usart::US_THR, 'a');
  env.pins[1].functions[5] = 1;
  usart.receive('x');
  env.run_for(0.01);
  EXPECT_TRUE(faulted_with("TXD on PB4 is not routed to the USART (the PIO controls the line)"));
  EXPECT_TRUE(faulted_with("RXD on PB5 is not routed to the USART (peripheral B is selected)"));
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(flag(Usart::RXRDY));
}

struct FaultCase {
  std::uint32_t offset, value;
  const char* text;
};

class UsartUnmodelled : public UsartTest, public ::testing::WithParamInterface<FaultCase> {};

// The setting is written to a device straight from reset, without configure, so the fault has to
// come from the register write itself.
TEST_P(UsartUnmodelled, IsReported) {
  w(GetParam().offset, GetParam().value);
  EXPECT_TRUE(faulted_with(GetParam().text)) << (env.faults.empty() ? "no fault" : env.faults[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UsartUnmodelled,
    ::testing::Values(FaultCase{Usart::US_MR, 0x030400C6, "ISO 7816 T=1 mode (US_MR mode field 6) is not modelled"},
                      FaultCase{Usart::US_MR, 0x8C1, "RS485 mode"},
                      FaultCase{Usart::US_MR, 0x9C0, "synchronous mode"},
                      FaultCase{Usart::US_MR, 0x88C0, "loopback channel mode"},
                      FaultCase{Usart::US_MR, 0x208C0, "9-bit characters"},
                      FaultCase{Usart::US_CR, 0x40000, "write 0x00040000 to US_CR (USART0): bit 18 not implemented"},
                      FaultCase{Usart::US_RTOR, 10, "receiver time-out"},
                      FaultCase{Usart::US_TTGR, 5, "time guard"}));

TEST_F(UsartTest, TransmittingWithoutBaudRateIsAFault) {
  configure(mode_8n1, 0);
  w(Usart::US_THR, 'a');
  EXPECT_TRUE(faulted_with("baud-rate generator off"));
}

TEST_F(UsartTest, WritesThatLoseACharacterAreFaults) {
  w(Usart::US_THR, 'a');
  EXPECT_TRUE(faulted_with("US_THR written while the transmitter is off (character 0x00000061 lost)"));
  configure(mode_handshake);
  usart.set_cts(false);
  w(Usart::US_THR, 'b');
  // With CTS inactive 'b' cannot move on to the shift register, so the holding register is already
  // full here. The newer character takes its place, and the fault names 'b' (0x62) as the one
  // lost.
  w(Usart::US_THR, 'c');
  EXPECT_TRUE(faulted_with("US_THR written while full (character 0x00000062 lost)"));
}

TEST_F(UsartTest, ResetValues) {
  EXPECT_EQ(usart.peek(Usart::US_FIDI), 0x174u);
  // The DMA counts are all 0 after reset, so the four end-of-buffer flags are set. TXRDY and
  // TXEMPTY are clear because the transmitter is off.
  EXPECT_EQ(usart.csr(), Usart::ENDRX | Usart::ENDTX | Usart::TXBUFE | Usart::RXBUFF);
  EXPECT_FALSE(usart.rts_active());
}

// vcom's receive path: ENDRX says the current slot was used up, also when the next one
// moved up at once, until a non-zero count is written; RCR = 0 ends the current slot early
// and the next moves up.
TEST_F(UsartTest, EndOfReceiveHoldsUntilACountIsWritten) {
  configure(mode_8n1);
  arm_rx(rx_buf, 2);
  w(pdc::RNPR, rx_next);
  w(pdc::RNCR, 4);
  for (char c : std::string("ab")) {
    usart.receive(static_cast<std::uint8_t>(c));
    env.run_for(1e-4);
  }
  EXPECT_EQ(usart.peek(pdc::RPR), rx_next);
  EXPECT_EQ(usart.peek(pdc::RCR), 4u);
  EXPECT_TRUE(flag(Usart::ENDRX)) << "the first slot is used up";
  EXPECT_FALSE(flag(Usart::RXBUFF));
  w(pdc::RNCR, 0);
  EXPECT_TRUE(flag(Usart::ENDRX)) << "a zero count clears nothing";
  w(pdc::RNPR, rx_buf);
  w(pdc::RNCR, 2);
  // A non-zero count in the next slot is enough to clear ENDRX, although the current slot's count
  // has not been touched since the flag was set.
  EXPECT_FALSE(flag(Usart::ENDRX));
  usart.receive('c');
  env.run_for(1e-4);
  // One of the four bytes was used, so the current slot stood at rx_next + 1 with 3 left. The zero
  // drops those 3, and the slot queued at rx_buf moves up within the write, without setting ENDRX.
  w(pdc::RCR, 0);  // the time-out's cut: 'c' stays in its slot, the next moves up
  EXPECT_EQ(usart.peek(pdc::RPR), rx_buf);
  EXPECT_EQ(usart.peek(pdc::RCR), 2u);
  EXPECT_EQ(usart.peek(pdc::RNCR), 0u);
  EXPECT_FALSE(flag(Usart::ENDRX));
  usart.receive('d');
  env.run_for(1e-4);
  EXPECT_EQ(env.ram[rx_next - FakeEnv::ram_base], 'c');
  EXPECT_EQ(env.ram[rx_buf - FakeEnv::ram_base], 'd');
}

// With the DMA out of buffers the first waiting character is kept and the next ones
// overrun it; the flag is one event until RSTSTA, and re-arming takes the last character.
TEST_F(UsartTest, OverrunWhileTheDmaHasNoBuffer) {
  configure(mode_8n1);
  w(Usart::US_IER, Usart::OVRE);
  arm_rx(rx_buf, 1);
  // 'w' fills the one-byte buffer and 'x' waits in the holding register; 'y' and 'z' then
  // overwrite it in turn, so 'z' is what the later arm_rx stores.
  for (char c : std::string("wxyz")) {
    usart.receive(static_cast<std::uint8_t>(c));
    env.run_for(1e-4);
  }
  EXPECT_TRUE(flag(Usart::OVRE));
  EXPECT_TRUE(usart.irq());
  EXPECT_EQ(env.ram[rx_buf - FakeEnv::ram_base], 'w');
  w(Usart::US_CR, 0x100);
  EXPECT_FALSE(flag(Usart::OVRE));
  EXPECT_FALSE(usart.irq());
  arm_rx(rx_buf + 1, 1);
  env.run_for(1e-4);
  EXPECT_EQ(env.ram[rx_buf + 1 - FakeEnv::ram_base], 'z');
}

// A character at another rate, or with a low stop bit, is a framing error: FRAME until
// RSTSTA, which clears it with OVRE; the other rate reads as 0.
TEST_F(UsartTest, FramingErrors) {
  configure(mode_8n1);
  w(Usart::US_IER, Usart::FRAME);
  struct Case {
    const char* what;
    SerialChar c;
    std::uint32_t read;
  };
  const Case cases[] = {
      {"9600 baud", {'A', {9600}}, 0},
      {"460800 baud", {'A', {460800}}, 0},
      {"7 data bits", {'A', {115200, 7}}, 0},
      {"a low stop bit", {'A', {115200}, serial_framing}, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    usart.send(c.c);
    EXPECT_TRUE(flag(Usart::FRAME));
    EXPECT_TRUE(usart.irq());
    EXPECT_EQ(r(Usart::US_RHR), c.read);
    // The error character has been read, so 'B' fills the empty holding register and 'C' overruns
    // it. That sets OVRE beside FRAME, to show that one control write clears both; the read at the
    // end of the loop empties the register for the next case.
    usart.receive('B');
    usart.receive('C');
    EXPECT_TRUE(flag(Usart::OVRE));
    w(Usart::US_CR, 0x100);
    EXPECT_FALSE(flag(Usart::FRAME) || flag(Usart::OVRE));
    EXPECT_FALSE(usart.irq());
    r(Usart::US_RHR);
  }
  // This is 117504 baud against the receiver's 116280 or so, about 1 % apart.
  usart.send({'D', {115200 * 1.02}});
  EXPECT_FALSE(flag(Usart::FRAME)) << "within the receiver's tolerance";
  EXPECT_TRUE(env.faults.empty());
}

// What a device on the line receives, with the errors each character carries.
struct RecordingDevice : SerialDevice {
  SerialReply receive(const SerialChar& c) override {
    got.push_back(c);
    return SerialReply::Ack;
  }
  void rts_changed(bool) override {}
  std::vector<SerialChar> got;
};

// A master-clock change during a character: the one being sent is reported, reaches the
// device with a framing error and ends when its bits left at the new rate have gone;
// one arriving reads as 0 with FRAME. A change between characters harms nothing.
TEST_F(UsartTest, MasterClockChangeGarblesTheCharacterOnTheLine) {
  RecordingDevice device;
  usart.attach(device);
  configure(mode_8n1);
  // Kept from before the clock change, because char_time follows the master clock.
  Time frame = usart.char_time();
  w(Usart::US_THR, 'a');
  run_chars(0.25);
  // Three quarters of the frame are left, and at three times the clock they take 0.75 / 3 = 0.25
  // of the old frame.
  env.mck = env.mck * 3;  // 396 MHz: the last three quarters take a quarter frame
  EXPECT_TRUE(faulted_with("USART0: the master clock changed from 132096000 to 396288000 Hz while character "
                           "0x00000061 was being sent: it reaches the line garbled"));
  Time at_change = env.now();
  env.run_for(0.01);
  ASSERT_EQ(device.got.size(), 1u);
  EXPECT_EQ(device.got[0].errors, static_cast<unsigned>(serial_framing));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(static_cast<double>(out[0].first - at_change), static_cast<double>(frame) / 4, 2);
  env.faults.clear();
  env.mck = 132096000;
  configure(mode_8n1);
  w(Usart::US_THR, 'b');
  env.run_for(0.01);
  ASSERT_EQ(device.got.size(), 2u);
  EXPECT_EQ(device.got[1].errors, 0u);

  env.run_for(0.001);
  env.mck = 133000000;  // within the receiver's tolerance
  env.run_for(to_seconds(frame) / 2);
  // receive marks the end of a character, so this one began a full frame ago, half a frame before
  // the clock changed. It is garbled although the new clock is only about 0.7 % faster; the frame
  // of waiting before 'd' puts that one's start after the change.
  usart.receive('c');  // began before the change
  EXPECT_TRUE(flag(Usart::FRAME));
  EXPECT_EQ(r(Usart::US_RHR), 0u);
  w(Usart::US_CR, 0x100);
  env.run_for(to_seconds(frame));
  usart.receive('d');
  EXPECT_FALSE(flag(Usart::FRAME));
  EXPECT_EQ(r(Usart::US_RHR), static_cast<std::uint32_t>('d'));
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

}  // namespace
}  // namespace qn48sim
