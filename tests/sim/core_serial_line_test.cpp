// The SerialLine port, seen from a device on it: the USART's line side with characters,
// their frame and errors, and the handshake lines.
#include "core/serial_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/usart.h"
#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using testing::FakeEnv;

// Stands in for the peripheral at the far end of the line: it logs what the port hands over,
// stamped with simulated time, and acknowledges it, errors included. The log vectors are never
// cleared, so a test's checks cover everything since the fixture was built.
class Device : public SerialDevice {
 public:
  SerialReply receive(const SerialChar& c) override {
    chars.push_back(c);
    times.push_back(env->now());
    return SerialReply::Ack;
  }
  void rts_changed(bool active) override { rts.push_back(active); }
  // receive() reads the clock through this pointer, so it must be set before a character can
  // arrive; the fixture does that before attach().
  FakeEnv* env = nullptr;
  std::vector<SerialChar> chars;
  std::vector<Time> times;
  std::vector<bool> rts;
};

class SerialLineTest : public ::testing::Test {
 protected:
  SerialLineTest() {
    for (unsigned line : {4u, 5u, 26u, 27u}) env.pins[1].functions[line] = 0;
    device.env = &env;
    line.attach(device);
  }
  void w(std::uint32_t offset, std::uint32_t v) { usart.bus_write(offset, v); }
  // Mode and divisor are written between switching both directions off (0xAC) and on (0x50),
  // because a write to US_MR or US_BRGR while either is on is reported as a fault.
  void configure(std::uint32_t mode, std::uint32_t brgr = 71) {
    w(Usart::US_CR, 0xAC);
    w(Usart::US_MR, mode);
    w(Usart::US_BRGR, brgr);
    w(Usart::US_CR, 0x50);
  }
  FakeEnv env;
  // Members are built in order of declaration, so env has to stand before usart, and usart before
  // the reference that views it as a SerialLine.
  Usart usart{env, qn48vx220_dev::usart0};
  SerialLine& line = usart;
  Device device;
};

struct FormatCase {
  std::uint32_t mode;
  unsigned data_bits;
  SerialParity parity;
  double stop_bits;
};

TEST_F(SerialLineTest, FormatFollowsTheModeRegister) {
  const FormatCase cases[] = {
      {0x8C0, 8, SerialParity::None, 1},   {0x0C0, 8, SerialParity::Even, 1},
      {0x2C0, 8, SerialParity::Odd, 1},    {0x400, 5, SerialParity::Space, 1},
      {0x1680, 7, SerialParity::Mark, 1.5}, {0x2840, 6, SerialParity::None, 2},
  };
  // Each mode word packs its fields by position. 0x1680 has bits 7-6 = 2 for 7 data bits, bits
  // 11-9 = 3 for mark parity and bits 13-12 = 1 for 1.5 stop bits.
  for (const FormatCase& c : cases) {
    configure(c.mode);
    SerialFormat f = line.format();
    EXPECT_NEAR(f.baud, env.mck / (16 * 71), 1e-6) << std::hex << c.mode;
    EXPECT_EQ(f.data_bits, c.data_bits) << std::hex << c.mode;
    EXPECT_EQ(f.parity, c.parity) << std::hex << c.mode;
    EXPECT_EQ(f.stop_bits, c.stop_bits) << std::hex << c.mode;
    // The device's view of a character's length and the USART's own timing must agree exactly, or
    // a device pacing itself by the format would drift.
    EXPECT_EQ(f.char_time(), usart.char_time());
  }
  EXPECT_TRUE(env.faults.empty());
  EXPECT_EQ(line.line_name(), "USART0");
}

TEST_F(SerialLineTest, CharactersReachTheDeviceWithTheirFrame) {
  configure(0x0C0);  // even parity: 11 bits
  w(Usart::US_THR, 'k');
  env.run_for(1e-3);
  ASSERT_EQ(device.chars.size(), 1u);
  EXPECT_EQ(device.chars[0].data, 'k');
  EXPECT_EQ(device.chars[0].format.parity, SerialParity::Even);
  EXPECT_EQ(device.chars[0].errors, 0u);
  // Start bit, 8 data bits, parity and stop bit make 11. The expected value is a plain duration,
  // which works because no time has run before the write to US_THR.
  EXPECT_EQ(device.times[0], cycles(11, env.mck / (16 * 71)));
}

TEST_F(SerialLineTest, CharactersFromTheDeviceWithTheirErrors) {
  configure(0x8C0);
  const SerialFormat f = line.format();
  struct Step {
    const char* what;
    SerialChar c;
    std::uint32_t status;  // of RXRDY, OVRE, FRAME, PARE after it
  };
  const std::uint32_t flags = Usart::RXRDY | Usart::OVRE | Usart::FRAME | Usart::PARE;
  const Step steps[] = {
      {"clean", {'a', f}, Usart::RXRDY},
      {"unread before the next: overrun", {'b', f}, Usart::RXRDY | Usart::OVRE},
      {"parity error", {'c', f, serial_parity}, Usart::RXRDY | Usart::OVRE | Usart::PARE},
      {"framing error", {'d', f, serial_framing}, Usart::RXRDY | Usart::OVRE | Usart::FRAME | Usart::PARE},
  };
  // The steps build on each other: US_RHR is not read in between, so from the second on each
  // character overruns the last, and OVRE and PARE stay set in the later rows.
  for (const Step& s : steps) {
    EXPECT_EQ(line.send(s.c), SerialReply::Ack) << s.what;
    EXPECT_EQ(usart.csr() & flags, s.status) << s.what;
  }
  // An overrun keeps the newest character. This read also clears RXRDY, which RSTSTA alone is not
  // shown to do, so the zero check below depends on both.
  EXPECT_EQ(usart.bus_read(Usart::US_RHR), static_cast<std::uint32_t>('d'));
  w(Usart::US_CR, 1u << 8);  // RSTSTA
  EXPECT_EQ(usart.csr() & flags, 0u);
  // Enabled after the flags were cleared, so the interrupt can come from the next character alone.
  w(Usart::US_IER, Usart::PARE);
  line.send({'e', f, serial_parity});
  EXPECT_TRUE(usart.irq()) << "a parity error interrupts when enabled";
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(SerialLineTest, HandshakeLines) {
  configure(0x8C2);  // hardware handshaking
  EXPECT_FALSE(line.rts()) << "receiver on, both receive counts 0 (RXBUFF)";
  w(0x104, 1);  // US_RCR
  EXPECT_TRUE(line.rts()) << "a count written, with the receive DMA off as well";
  w(0x104, 0);
  EXPECT_FALSE(line.rts());
  // The device hears of changes only: the inactive level during configure() gave no call, and the
  // two counts written gave one each.
  EXPECT_EQ(device.rts, (std::vector<bool>{true, false}));
  // CTS must drop before the write, otherwise the character would already be on its way. It is
  // held and not lost: the same 'h' goes out once CTS returns.
  line.set_cts(false);
  w(Usart::US_THR, 'h');
  env.run_for(1e-3);
  EXPECT_TRUE(device.chars.empty()) << "CTS inactive holds the transmitter";
  line.set_cts(true);
  env.run_for(1e-3);
  ASSERT_EQ(device.chars.size(), 1u);
  EXPECT_TRUE(line.routed(SerialSignal::Rts));
  env.pins[1].functions[26] = -1;
  EXPECT_FALSE(line.routed(SerialSignal::Rts));
  EXPECT_EQ(env.faults.size(), 1u);
}

}  // namespace
}  // namespace qn48sim
