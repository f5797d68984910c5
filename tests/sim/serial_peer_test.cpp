#include "host/serial_peer.h"

#include <gtest/gtest.h>

#include <string>

#include "chip/usart.h"
#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using testing::FakeEnv;
constexpr std::uint32_t buffer = FakeEnv::ram_base + 0x400;

// A USART set up as flowserial does it: handshaking, 115200 baud, one byte per receive
// transfer; `rearm_after` stands for the firmware's interrupt latency.
class SerialPeerTest : public ::testing::Test {
 protected:
  SerialPeerTest() {
    for (unsigned line : {4u, 5u, 26u, 27u}) env.pins[1].functions[line] = 0;
    w(Usart::US_CR, 0xAC);
    w(Usart::US_MR, 0x8C2);
    w(Usart::US_BRGR, 71);
    w(Usart::US_CR, 0x50);
    w(Usart::US_IER, Usart::RXBUFF);
  }
  void w(std::uint32_t offset, std::uint32_t v) { usart.bus_write(offset, v); }
  void arm() {
    w(pdc::RPR, buffer);
    w(pdc::RCR, 1);
    w(pdc::PTCR, pdc::RXTEN);
  }
  // Re-arms after each byte until `limit` bytes, like flowserial's handler.
  void serve(unsigned limit, double rearm_after = 5e-6) {
    arm();
    for (int step = 0; step < 50000; ++step) {
      env.sched.run_until(env.now() + from_seconds(1e-6));
      if (env.irq(6) && received < limit) {
        ++received;
        if (received < limit) {
          env.run_for(rearm_after);
          arm();
        }
      }
    }
  }
  bool faulted_with(const std::string& part) const {
    for (const std::string& f : env.faults)
      if (f.find(part) != std::string::npos) return true;
    return false;
  }

  FakeEnv env;
  Usart usart{env, qn48vx220_dev::usart0};
  SerialPeer peer{env, qn48vx220_dev::serial_peer, usart};
  unsigned received = 0;
};

TEST_F(SerialPeerTest, SendsAtItsBaudRateWhileRtsIsActive) {
  env.ram[buffer - FakeEnv::ram_base] = 0xEE;
  arm();
  peer.send(1);
  Time start = env.now();
  env.run_for(to_seconds(SerialPeer::char_time()) * 0.99);
  EXPECT_EQ(peer.sent(), 0u);
  env.run_for(0.01);
  EXPECT_EQ(peer.sent(), 1u);
  EXPECT_EQ(env.ram[buffer - FakeEnv::ram_base], 0);
  EXPECT_GE(env.now() - start, SerialPeer::char_time());
  EXPECT_EQ(SerialPeer::char_time(), from_seconds(10.0 / 115200));
}

TEST_F(SerialPeerTest, PausesWhileRtsIsInactiveAndLosesNothing) {
  peer.send_forever();
  serve(50);
  // The character under way when RTS fell is finished and waits in the USART.
  EXPECT_EQ(peer.sent(), 51u);
  EXPECT_TRUE(usart.csr() & Usart::RXRDY);
  EXPECT_FALSE(usart.csr() & Usart::OVRE);
  EXPECT_FALSE(peer.sending());
  arm();
  env.run_for(1e-4);
  EXPECT_EQ(env.ram[buffer - FakeEnv::ram_base], 50);  // the waiting byte reached memory
  EXPECT_EQ(usart.lost(), 0u);
  EXPECT_TRUE(env.faults.empty());
}

// A sender with a FIFO: after RTS drops it sends `lag` more characters beyond the one
// under way. The first waits in the USART; each further one overruns it.
class SerialPeerLag : public SerialPeerTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SerialPeerLag, SendsThatManyMoreAfterRtsDrops) {
  unsigned lag = GetParam();
  peer.set_rts_lag(lag);
  peer.send_forever();
  serve(50);
  EXPECT_EQ(peer.sent(), 51u + lag);
  EXPECT_EQ(static_cast<bool>(usart.csr() & Usart::OVRE), lag > 0);
  EXPECT_FALSE(peer.sending());
  arm();  // RTS active again: the peer goes on, and the lag starts afresh at the next drop
  env.run_for(1e-3);
  EXPECT_EQ(peer.sent(), 52u + 2 * lag);
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

INSTANTIATE_TEST_SUITE_P(Lags, SerialPeerLag, ::testing::Values(0u, 1u, 3u));

TEST_F(SerialPeerTest, SendsTheGivenCountBackToBack) {
  peer.send(20);
  serve(1000);
  EXPECT_EQ(peer.sent(), 20u);
  EXPECT_EQ(received, 20u);
  EXPECT_FALSE(usart.csr() & Usart::OVRE);
}

TEST_F(SerialPeerTest, TypedBytesGoAheadOfThePattern) {
  w(pdc::RPR, buffer);
  w(pdc::RCR, 4);
  w(pdc::PTCR, pdc::RXTEN);
  peer.send(3);
  peer.type("hi");
  env.run_for(0.01);
  const std::uint8_t* got = &env.ram[buffer - FakeEnv::ram_base];
  EXPECT_EQ(std::string(got, got + 4), std::string("hi\0\1", 4));
  EXPECT_EQ(peer.sent(), 5u) << "the one under way as RTS fell is finished";
  EXPECT_EQ(usart.bus_read(Usart::US_RHR), 2u);
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(SerialPeerTest, ResumesWhenRtsReturns) {
  w(pdc::PTCR, pdc::RXTEN);
  peer.send(3);
  env.run_for(0.01);
  EXPECT_EQ(peer.sent(), 0u);  // receive DMA on, nothing armed: RTS inactive
  arm();
  env.run_for(0.001);
  EXPECT_EQ(peer.sent(), 2u);  // the second started before the first reached memory
}

TEST_F(SerialPeerTest, CapturesWithTimesAndEchoesAsConsole) {
  peer.set_console(true);
  w(Usart::US_THR, 'o');
  w(Usart::US_THR, 'k');
  env.run_for(0.01);
  EXPECT_EQ(peer.text(), "ok");
  EXPECT_EQ(env.console_text, "ok");
  ASSERT_EQ(peer.received().size(), 2u);
  EXPECT_EQ(peer.received()[1].time - peer.received()[0].time, usart.char_time());
}

TEST_F(SerialPeerTest, CtsChangesAtGivenTimes) {
  peer.set_cts_at(0, false);
  peer.set_cts_at(from_seconds(0.005), true);
  env.run_for(1e-6);
  w(Usart::US_THR, 'x');
  env.run_for(0.004);
  EXPECT_EQ(peer.text(), "");
  env.run_for(0.002);
  ASSERT_EQ(peer.text(), "x");
  EXPECT_EQ(peer.received()[0].time, from_seconds(0.005) + usart.char_time());
}

TEST_F(SerialPeerTest, AWrongBaudRateIsReportedNotCaptured) {
  w(Usart::US_CR, 0xA0);  // receiver and transmitter off while the rate changes
  w(Usart::US_BRGR, 861);  // 9600 baud
  w(Usart::US_CR, 0x50);
  w(Usart::US_THR, 'x');
  env.run_for(0.01);
  EXPECT_EQ(peer.text(), "");
  EXPECT_TRUE(faulted_with("USART0 sends at 9589 baud, 8 data bits, no parity; the serial peer runs at 115200 baud"));
}

TEST_F(SerialPeerTest, RtsOnAnUnroutedLineIsAFault) {
  env.pins[1].functions[26] = -1;
  peer.send(1);
  arm();
  env.run_for(0.01);
  EXPECT_EQ(peer.sent(), 0u);
  EXPECT_TRUE(faulted_with("RTS on PB26 is not routed"));
}

// vcom's peer: without flow control it sends while RTS is inactive, with no RTS line.
TEST_F(SerialPeerTest, WithoutFlowControlRtsDoesNotMatter) {
  w(Usart::US_CR, 0xAC);
  w(Usart::US_MR, 0x8C0);  // normal mode: RTS stays inactive
  w(Usart::US_CR, 0x50);
  env.pins[1].functions[26] = -1;
  w(pdc::RPR, buffer);
  w(pdc::RCR, 3);
  w(pdc::PTCR, pdc::RXTEN);
  peer.set_flow_control(false);
  peer.type("abc");
  env.run_for(3.5 * to_seconds(SerialPeer::char_time()));
  EXPECT_EQ(peer.sent(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&env.ram[buffer - FakeEnv::ram_base]), 3), "abc");
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

// A trickle: a gap before each character.
TEST_F(SerialPeerTest, ATrickleSpacesTheCharacters) {
  peer.set_flow_control(false);
  peer.set_gap(from_seconds(1e-3));
  Time start = env.now();
  peer.send(3);
  env.run_for(3 * (1e-3 + to_seconds(SerialPeer::char_time())) - 1e-5);
  EXPECT_EQ(peer.sent(), 2u);
  env.run_for(2e-5);
  EXPECT_EQ(peer.sent(), 3u);
  EXPECT_GE(env.now() - start, 3 * (from_seconds(1e-3) + SerialPeer::char_time()));
}

// At a rate it is set to, the peer's characters reach the USART as framing errors and
// take their own time; what the USART sends it cannot read is counted, not a fault.
TEST_F(SerialPeerTest, AtAnotherRateTheUsartSeesFramingErrors) {
  peer.set_flow_control(false);
  peer.set_baud(9600);
  peer.send(2);
  env.run_for(1.5 * 10 / 9600.0);
  EXPECT_EQ(peer.sent(), 1u);
  EXPECT_TRUE(usart.csr() & Usart::FRAME);
  w(Usart::US_THR, 'q');
  env.run_for(2e-4);
  EXPECT_EQ(peer.garbled(), 1u);
  EXPECT_TRUE(peer.received().empty());
  EXPECT_TRUE(env.faults.empty()) << env.faults.front();
}

// The USART reports it; the peer counts it among the garbled characters.
TEST_F(SerialPeerTest, ACharacterGarbledByAClockChangeIsNotCaptured) {
  w(Usart::US_THR, 'x');
  env.run_for(to_seconds(usart.char_time()) / 2);
  env.mck = 132096000.0 * 1.01;
  env.run_for(0.01);
  EXPECT_TRUE(peer.received().empty());
  EXPECT_EQ(peer.garbled(), 1u);
  EXPECT_TRUE(faulted_with("while character 0x00000078 was being sent"));
}

TEST_F(SerialPeerTest, LowStopBitsOnRequest) {
  peer.set_flow_control(false);
  peer.send_framing_errors(1);
  peer.send(1);
  env.run_for(1.5 * to_seconds(SerialPeer::char_time()));
  EXPECT_TRUE(usart.csr() & Usart::FRAME);
  w(Usart::US_CR, 0x100);
  peer.send(1);
  env.run_for(1.5 * to_seconds(SerialPeer::char_time()));
  EXPECT_FALSE(usart.csr() & Usart::FRAME);
}

}  // namespace
}  // namespace qn48sim
