/*
 * Runs the simulated USB device port on its own and plays both parties to it: the firmware,
 * through bus writes and reads of its registers, and the host, through setup, in and out
 * transactions. UdpBench brings a port to the state just after a bus reset and wraps both sides;
 * the fixture tests inherit it, and the table-driven ones build a fresh bench for each case. A
 * typical path is a host transaction, a look at the endpoint's CSR flags, FIFO bytes moved through
 * FDR, and a CSR write that hands a bank over or releases it. Time moves forward just when a
 * helper or test runs the fake environment, so intermediate states can be examined. Misuse by the
 * firmware side is collected as text in env.faults, which many tests compare or require to be
 * empty.
 */
#include "chip/udp.h"

#include <gtest/gtest.h>

#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Values of the endpoint type field, which starts at bit 8 of the CSR: an enabled bulk OUT
// endpoint is EPEDS | 2 << 8, or 0x8200.
constexpr std::uint32_t bulk_out = 2, bulk_in = 6, control_type = 0;
// A standard request to read the device descriptor. Bit 7 of the first byte makes the data stage
// device-to-host, and the last two bytes ask for 18 bytes, low byte first.
constexpr UsbSetupPacket get_device{0x80, 6, 0, 1, 0, 0, 18, 0};

// A port with the pull-up on, the cable in, a bus reset done and endpoint 0 enabled as
// a control endpoint, and the register moves of a driver.
struct UdpBench {
  UdpBench() {
    udp.bus_write(Udp::TXVC, Udp::PUON);
    udp.cable(true);
    bus_reset();
    // Drops the events that attaching and resetting left in ISR. ControlReadAtRegisterLevel later
    // expects the whole register to read 0, which a leftover ENDBUSRES would spoil.
    udp.bus_write(Udp::ICR, 0x3F00);
    enable(0, control_type);
  }
  void bus_reset() {
    udp.reset_signal(true);
    env.run_for(10e-3);
    udp.reset_signal(false);
  }
  // Writes the whole register instead of merging, so each other writable bit goes in as 0.
  void enable(unsigned ep, std::uint32_t type) { write_csr(ep, Udp::EPEDS | type << 8); }
  std::uint32_t csr(unsigned ep) { return udp.bus_read(Udp::CSR + 4 * ep); }
  // A CSR write, and the wait until it has landed.
  void write_csr(unsigned ep, std::uint32_t v) {
    udp.bus_write(Udp::CSR + 4 * ep, v);
    // Without this wait a following read would still see the old value, and a following write to
    // the same CSR would be reported and dropped.
    env.sched.run_until(env.now() + udp.csr_latency());
  }
  // The firmware's read-modify-write: reception flags written 1 unless released.
  void set_csr(unsigned ep, std::uint32_t bits) {
    // The mask drops the byte count in the upper half. A bank is released by writing its flag as
    // 0, so writing both flags as 1 keeps a change of some other bit from releasing a received
    // packet.
    write_csr(ep, (csr(ep) & 0xFFFF) | bits | Udp::RX_DATA_BK0 | Udp::RX_DATA_BK1);
  }
  void clear_csr(unsigned ep, std::uint32_t bits) {
    // The mask is applied last, so a reception flag named in bits goes out as 0 while the other
    // stays 1. With RX_DATA_BK0 alone in bits, bank 1 keeps its packet.
    write_csr(ep, ((csr(ep) & 0xFFFF) | Udp::RX_DATA_BK0 | Udp::RX_DATA_BK1) & ~bits);
  }
  // Fills the bank but does not offer it to the host; that takes a separate set_csr with TXPKTRDY.
  void load(unsigned ep, const Bytes& bytes) {
    for (auto b : bytes) udp.bus_write(Udp::FDR + 4 * ep, b);
  }
  // Each read takes the next byte of the current packet. The bank stays occupied afterwards until
  // its flag is cleared, and reading past the packet yields 0 and a fault.
  Bytes unload(unsigned ep, std::size_t n) {
    Bytes out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(udp.bus_read(Udp::FDR + 4 * ep)));
    return out;
  }
  unsigned rxbytecnt(unsigned ep) { return csr(ep) >> 16 & 0x7FF; }
  // Each transaction, then the bus time it takes (and a little more).
  void settle() { env.run_for(100e-6); }
  UsbHandshake setup(const UsbSetupPacket& p, std::uint8_t address = 0) {
    auto h = udp.setup(address, p);
    settle();
    return h;
  }
  // The reply is known at once, but TXPKTRDY and TXCOMP change only during settle. Tests that need
  // the state in between call udp.in directly.
  UsbInReply in(std::uint8_t ep, std::uint8_t address = 0) {
    auto r = udp.in(address, ep);
    settle();
    return r;
  }
  UsbHandshake out(std::uint8_t ep, bool data1, const Bytes& data, std::uint8_t address = 0) {
    auto h = udp.out(address, ep, data1, data);
    settle();
    return h;
  }

  // Must stay ahead of udp, which is constructed from it and destroyed before it.
  testing::FakeEnv env;
  Udp udp{env, qn48vx220_dev::udp};
};

class UdpTest : public ::testing::Test, public UdpBench {};

// Uses a bare port instead of the bench, whose constructor would already have changed TXVC and
// enabled endpoint 0.
TEST(UdpRegisters, PowerOnValuesAndUnmodelledOffsets) {
  testing::FakeEnv env;
  Udp udp(env, qn48vx220_dev::udp);
  EXPECT_EQ(udp.bus_read(Udp::FADDR), Udp::FEN) << "answers at address 0";
  EXPECT_EQ(udp.bus_read(Udp::IMR), Udp::ENDBUSRES) << "end of bus reset cannot be masked";
  EXPECT_EQ(udp.bus_read(Udp::TXVC), 0u);
  EXPECT_EQ(udp.bus_read(Udp::ISR), 0u);
  EXPECT_FALSE(udp.irq());
  EXPECT_TRUE(env.faults.empty());
  // Three accesses that the model reports, one fault each: offset 0x0C, a read of IER and a write
  // of ISR. None of them throws or stops the run.
  udp.bus_read(0x0C);
  udp.bus_read(Udp::IER);
  udp.bus_write(Udp::ISR, 0);
  EXPECT_EQ(env.faults.size(), 3u);
}

TEST(UdpBusEvents, AttachResetSuspendResumeInOrder) {
  testing::FakeEnv env;
  Udp udp(env, qn48vx220_dev::udp);
  std::vector<bool> pullups;
  udp.on_pullup([&](bool on) { pullups.push_back(on); });
  // The cable alone is not enough: 5 ms exceeds the 3 ms suspend limit, yet no event appears until
  // the pull-up is on.
  udp.cable(true);
  env.run_for(5e-3);
  EXPECT_EQ(udp.bus_read(Udp::ISR), 0u) << "no pull-up, not on the bus";
  udp.bus_write(Udp::TXVC, Udp::PUON);
  EXPECT_EQ(pullups, std::vector<bool>{true});
  // 2.9 ms and then 0.2 ms more put the two checks on either side of the 3 ms limit, counted from
  // the moment the pull-up goes on.
  env.run_for(2.9e-3);
  EXPECT_EQ(udp.bus_read(Udp::ISR), 0u);
  env.run_for(0.2e-3);
  EXPECT_EQ(udp.bus_read(Udp::ISR), Udp::RXSUSP) << "idle bus: suspend after 3 ms";
  EXPECT_TRUE(udp.bus_suspended());

  // RXSUSP stays latched until cleared here, and the exact comparison below expects WAKEUP alone.
  udp.bus_write(Udp::ICR, Udp::RXSUSP);
  udp.reset_signal(true);
  EXPECT_EQ(udp.bus_read(Udp::ISR), Udp::WAKEUP) << "wake-up at the start of SE0";
  env.run_for(10e-3);
  EXPECT_EQ(udp.bus_read(Udp::ISR), Udp::WAKEUP) << "no suspend during a reset";
  udp.reset_signal(false);
  EXPECT_EQ(udp.bus_read(Udp::ISR), Udp::WAKEUP | Udp::ENDBUSRES);
  EXPECT_TRUE(udp.irq()) << "end of bus reset interrupts with IMR clear";
  udp.bus_write(Udp::ICR, Udp::WAKEUP | Udp::ENDBUSRES);
  EXPECT_FALSE(udp.irq());

  // Ten frames 1 ms apart last longer than 3 ms in total, but each one restarts the idle count.
  // The last frame sent is number 9, which FRM_NUM then holds in its low 11 bits.
  for (int f = 0; f < 10; ++f) {
    udp.sof(static_cast<std::uint16_t>(f));
    env.run_for(1e-3);
  }
  EXPECT_EQ(udp.bus_read(Udp::ISR), Udp::SOFINT) << "frames keep the bus awake";
  EXPECT_EQ(udp.bus_read(Udp::FRM_NUM) & 0x7FF, 9u);
  udp.bus_write(Udp::ICR, Udp::SOFINT);
  env.run_for(3.1e-3);
  EXPECT_EQ(udp.bus_read(Udp::ISR), Udp::RXSUSP);

  udp.bus_write(Udp::IER, Udp::RXRSM | Udp::WAKEUP);
  udp.bus_write(Udp::ICR, Udp::RXSUSP);
  // Resume raises two events: WAKEUP when the signalling starts and RXRSM when it ends. Both were
  // enabled above, so the first already interrupts.
  udp.resume_signal(true);
  EXPECT_EQ(udp.bus_read(Udp::ISR), Udp::WAKEUP);
  EXPECT_TRUE(udp.irq());
  env.run_for(20e-3);
  udp.resume_signal(false);
  EXPECT_EQ(udp.bus_read(Udp::ISR), Udp::WAKEUP | Udp::RXRSM);
  EXPECT_FALSE(udp.bus_suspended());

  // Dropping the pull-up reports false to the callback and takes the port off the bus. The 10 ms
  // that follow would otherwise raise another suspend.
  udp.bus_write(Udp::TXVC, 0);
  EXPECT_EQ(pullups, (std::vector<bool>{true, false}));
  udp.bus_write(Udp::ICR, 0x3F00);
  env.run_for(10e-3);
  EXPECT_EQ(udp.bus_read(Udp::ISR), 0u) << "detached: no more bus events";
}

TEST_F(UdpTest, RemoteWakeUpOnlyOnAnEsrEdgeWhileSuspended) {
  unsigned wakeups = 0;
  udp.on_remote_wakeup([&] { ++wakeups; });
  // A rising ESR edge on an active bus is ignored and not remembered: the suspend that follows
  // does not turn it into a wake-up.
  udp.bus_write(Udp::GLB_STAT, Udp::ESR);
  udp.bus_write(Udp::GLB_STAT, 0);
  EXPECT_EQ(wakeups, 0u) << "bus not suspended";
  env.run_for(4e-3);
  ASSERT_TRUE(udp.bus_suspended());
  udp.bus_write(Udp::GLB_STAT, Udp::ESR);
  udp.bus_write(Udp::GLB_STAT, Udp::ESR);
  EXPECT_EQ(wakeups, 1u) << "one edge, one wake-up";
  // Lowers ESR so that the next write is again a rising edge on a suspended bus. The missing clock
  // is then the one thing that can hold the wake-up back.
  udp.bus_write(Udp::GLB_STAT, 0);
  env.pcsr &= ~(1u << qn48vx220_dev::udp.id);
  udp.bus_write(Udp::GLB_STAT, Udp::ESR);
  EXPECT_EQ(wakeups, 1u) << "no signalling without the port's clocks";
}

TEST_F(UdpTest, ControlReadAtRegisterLevel) {
  EXPECT_EQ(setup(get_device), UsbHandshake::Ack);
  EXPECT_TRUE(csr(0) & Udp::RXSETUP);
  EXPECT_EQ(rxbytecnt(0), 8u);
  EXPECT_EQ(udp.bus_read(Udp::ISR) & 1, 1u) << "endpoint bit follows its flags";
  EXPECT_EQ(in(0).handshake, UsbHandshake::Nak) << "NAK while the setup packet is unread";
  EXPECT_EQ(unload(0, 8), Bytes(get_device.begin(), get_device.end()));
  // DIR has to be right before RXSETUP is cleared, because that clearing is the moment the port
  // checks it against the request's direction.
  set_csr(0, Udp::DIR);
  clear_csr(0, Udp::RXSETUP);
  EXPECT_EQ(udp.bus_read(Udp::ISR) & 1, 0u);
  EXPECT_EQ(in(0).handshake, UsbHandshake::Nak) << "nothing armed";

  Bytes reply(18, 0x5A);
  load(0, reply);
  set_csr(0, Udp::TXPKTRDY);
  // Bypasses the bench's in(), so no time passes and the packet is seen while still on the bus:
  // acknowledged in the reply, but with TXPKTRDY set and TXCOMP clear.
  auto r = udp.in(0, 0);
  EXPECT_EQ(r.handshake, UsbHandshake::Ack);
  EXPECT_TRUE(r.data1) << "data stage starts with DATA1";
  EXPECT_EQ(r.data, reply);
  EXPECT_TRUE(csr(0) & Udp::TXPKTRDY) << "still on the bus";
  EXPECT_FALSE(csr(0) & Udp::TXCOMP);
  settle();
  EXPECT_FALSE(csr(0) & Udp::TXPKTRDY);
  EXPECT_TRUE(csr(0) & Udp::TXCOMP);
  set_csr(0, Udp::TXCOMP);
  EXPECT_TRUE(csr(0) & Udp::TXCOMP) << "writing 1 leaves a hardware flag alone";
  clear_csr(0, Udp::TXCOMP);
  EXPECT_FALSE(csr(0) & Udp::TXCOMP);

  // The status packet is empty, so its arrival shows in RX_DATA_BK0 and not in the byte count. Its
  // bank needs releasing like any other.
  EXPECT_EQ(out(0, true, {}), UsbHandshake::Ack) << "status stage";
  EXPECT_TRUE(csr(0) & Udp::RX_DATA_BK0);
  EXPECT_EQ(rxbytecnt(0), 0u);
  clear_csr(0, Udp::RX_DATA_BK0);
  EXPECT_FALSE(csr(0) & Udp::RX_DATA_BK0);
  EXPECT_EQ(udp.bus_read(Udp::ISR), 0u);
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(UdpTest, DualBankInIsStrictPingPong) {
  enable(1, bulk_in);
  load(1, Bytes(64, 1));
  set_csr(1, Udp::TXPKTRDY);
  // TXPKTRDY has handed over the first bank, so these bytes go to the second one while the first
  // waits for the host.
  load(1, Bytes(10, 2));  // second bank, not yet handed over
  auto first = in(1);
  EXPECT_EQ(first.data, Bytes(64, 1));
  EXPECT_FALSE(first.data1);
  EXPECT_TRUE(csr(1) & Udp::TXCOMP);
  EXPECT_FALSE(csr(1) & Udp::TXPKTRDY);
  EXPECT_EQ(in(1).handshake, UsbHandshake::Nak) << "the second bank waits for TXPKTRDY";
  set_csr(1, Udp::TXPKTRDY);
  // This read-modify-write puts TXPKTRDY back as read. It reads 1 because set_csr waited for its
  // write to land; a stale 0 would withdraw the second packet.
  clear_csr(1, Udp::TXCOMP);
  load(1, Bytes(3, 3));  // into the freed first bank
  auto second = in(1);
  EXPECT_EQ(second.data, Bytes(10, 2));
  EXPECT_TRUE(second.data1);
  set_csr(1, Udp::TXPKTRDY);
  EXPECT_EQ(in(1).data, Bytes(3, 3));
  EXPECT_TRUE(env.faults.empty());
}

// Clearing TXPKTRDY withdraws a packet not yet on the bus, but its bytes stay in the FIFO
// until the endpoint is reset: set again, it goes out as it was; bytes loaded behind it
// are appended, which is reported.
TEST_F(UdpTest, ClearingTxPktRdyWithdrawsAPacketWhoseBytesStay) {
  enable(1, bulk_in);
  load(1, {1, 2});
  set_csr(1, Udp::TXPKTRDY);
  clear_csr(1, Udp::TXPKTRDY);
  EXPECT_EQ(in(1).handshake, UsbHandshake::Nak) << "withdrawn";
  EXPECT_TRUE(udp.tx_loaded(1)) << "the bytes are still in the FIFO";
  set_csr(1, Udp::TXPKTRDY);
  EXPECT_EQ(in(1).data, (Bytes{1, 2})) << "armed again as it was";
  EXPECT_TRUE(env.faults.empty());

  // Both passes withdraw {4, 5, 6} and then load {7}. With the endpoint reset the host gets {7}
  // alone; without it the bytes join up and the host gets {4, 5, 6, 7}, with one report naming the
  // 3 bytes left over.
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "endpoint reset" : "no endpoint reset");
    env.faults.clear();
    clear_csr(1, Udp::TXCOMP);
    load(1, {4, 5, 6});
    set_csr(1, Udp::TXPKTRDY);
    clear_csr(1, Udp::TXPKTRDY);
    if (reset) {
      // The endpoint's bit is set and then cleared by a second write, because the endpoint is held
      // in reset for as long as the bit stays set.
      udp.bus_write(Udp::RST_EP, 1u << 1);
      udp.bus_write(Udp::RST_EP, 0);
      EXPECT_FALSE(udp.tx_loaded(1));
    }
    load(1, {7});
    set_csr(1, Udp::TXPKTRDY);
    if (reset) {
      EXPECT_TRUE(env.faults.empty());
      EXPECT_EQ(in(1).data, Bytes{7});
    } else {
      ASSERT_EQ(env.faults.size(), 1u);
      EXPECT_EQ(env.faults[0], "UDP: write to UDP_FDR[1] appends to the 3 bytes of a packet withdrawn by clearing "
                               "TXPKTRDY (reset the endpoint through UDP_RST_EP first)");
      EXPECT_EQ(in(1).data, (Bytes{4, 5, 6, 7})) << "appended, as on the board";
    }
  }
}

// A CSR write crosses into the USB clock domain: a read right after it shows the old
// value, and a write computed from that read is reported.
TEST_F(UdpTest, CsrWritesLandAFewUsbClockCyclesLater) {
  // Three cycles of the 48 MHz USB clock and three of the 132.096 MHz master clock: 62.5 ns + 22.7
  // ns, about 85.2 ns.
  EXPECT_NEAR(to_seconds(udp.csr_latency()), 3 / 48e6 + 3 / 132096000.0, 1e-12);
  // Written straight to the bus, since write_csr would wait out the very interval under test. The
  // checks below sit one time unit before the landing and exactly on it.
  udp.bus_write(Udp::CSR, csr(0) | Udp::FORCESTALL);
  EXPECT_TRUE(udp.csr_pending(0));
  EXPECT_FALSE(csr(0) & Udp::FORCESTALL) << "the old value until it lands";
  env.sched.run_until(env.now() + udp.csr_latency() - 1);
  EXPECT_FALSE(csr(0) & Udp::FORCESTALL);
  env.sched.run_until(env.now() + 1);
  EXPECT_TRUE(csr(0) & Udp::FORCESTALL);
  EXPECT_FALSE(udp.csr_pending(0));

  udp.bus_write(Udp::CSR, csr(0));
  EXPECT_FALSE(udp.csr_pending(0)) << "a write that changes nothing has nothing to land";
  // Both writes are in flight together without a fault, because pending writes are tracked for
  // each endpoint separately.
  udp.bus_write(Udp::CSR + 4, Udp::EPEDS | bulk_in << 8);
  udp.bus_write(Udp::CSR, csr(0) & ~Udp::FORCESTALL);
  EXPECT_TRUE(env.faults.empty()) << "each endpoint's register on its own";

  // csr(1) still reads 0 here, so the value written is FORCESTALL without EPEDS. Had it been
  // taken, the endpoint would have lost its enable; it is reported and dropped, and the first
  // write lands unharmed.
  udp.bus_write(Udp::CSR + 4, csr(1) | Udp::FORCESTALL);  // read before the first landed
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_EQ(env.faults[0], "UDP: UDP_CSR[1] written again before its previous write landed "
                           "(poll until the changed bits read back)");
  env.run_for(1e-6);
  EXPECT_EQ(csr(1) & (Udp::EPEDS | Udp::FORCESTALL), Udp::EPEDS) << "the second write is not taken";
  EXPECT_FALSE(csr(0) & Udp::FORCESTALL);
}

// On the control endpoint DIR decides which data stage the port serves: IN while set,
// OUT while clear; the stage in the other direction is the status stage and is served
// either way.
TEST(UdpControlDirection, DirSelectsTheDataStage) {
  constexpr UsbSetupPacket set_address{0x00, 5, 2, 0, 0, 0, 0, 0};
  constexpr UsbSetupPacket vendor_out{0x40, 1, 0, 0, 0, 0, 4, 0};
  struct Case {
    const char* what;
    UsbSetupPacket setup;
    bool dir, in_token;
    UsbHandshake expect;
  };
  const Case cases[] = {
      {"device-to-host data IN, DIR set", get_device, true, true, UsbHandshake::Ack},
      {"device-to-host data IN, DIR clear", get_device, false, true, UsbHandshake::Nak},
      {"device-to-host status OUT, DIR set", get_device, true, false, UsbHandshake::Ack},
      {"host-to-device data OUT, DIR clear", vendor_out, false, false, UsbHandshake::Ack},
      {"host-to-device data OUT, DIR set", vendor_out, true, false, UsbHandshake::Nak},
      {"host-to-device status IN, DIR clear", vendor_out, false, true, UsbHandshake::Ack},
      {"no data stage: status IN, DIR clear", set_address, false, true, UsbHandshake::Ack},
      {"no data stage: status IN, DIR set", set_address, true, true, UsbHandshake::Ack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdpBench b;
    ASSERT_EQ(b.setup(c.setup), UsbHandshake::Ack);
    b.unload(0, 8);
    // One write clears RXSETUP and sets DIR to the case's value, so both land together.
    // RX_DATA_BK0 is written as 1 to leave it alone.
    b.write_csr(0, (b.csr(0) & ~(Udp::RXSETUP | Udp::DIR)) | (c.dir ? Udp::DIR : 0) | Udp::RX_DATA_BK0);
    b.env.faults.clear();  // a wrong DIR is reported when RXSETUP clears: seen below
    if (c.in_token) {
      // A packet is loaded just where an ACK is expected. Arming one against DIR gets a report
      // when the host asks for it, which would break the check for no faults below.
      if (c.expect == UsbHandshake::Ack) {
        b.load(0, {9});
        b.set_csr(0, Udp::TXPKTRDY);
      }
      EXPECT_EQ(b.in(0).handshake, c.expect);
    } else {
      // DATA1 suits both kinds of OUT case, as the first data packet and the status packet of a
      // control transfer both carry it.
      EXPECT_EQ(b.out(0, true, {1, 2, 3, 4}), c.expect);
    }
    EXPECT_TRUE(b.env.faults.empty());
  }
}

// Covers the two reports about DIR. One comes when RXSETUP is cleared with DIR against the
// request, the other when an IN token finds a packet armed with DIR clear.
TEST(UdpControlDirection, WrongDirAtTheEndOfTheSetupStageIsReported) {
  constexpr UsbSetupPacket vendor_out{0x40, 1, 0, 0, 0, 0, 4, 0};
  struct Case {
    UsbSetupPacket setup;
    bool dir;
    const char* report;
  };
  const Case cases[] = {
      {get_device, false, "UDP: RXSETUP of UDP_CSR[0] cleared with DIR clear before a device-to-host data stage"},
      {vendor_out, true, "UDP: RXSETUP of UDP_CSR[0] cleared with DIR set before a host-to-device data stage"},
      {get_device, true, nullptr},
      {vendor_out, false, nullptr},
  };
  for (const Case& c : cases) {
    UdpBench b;
    ASSERT_EQ(b.setup(c.setup), UsbHandshake::Ack);
    b.unload(0, 8);
    if (c.dir) b.set_csr(0, Udp::DIR);
    b.clear_csr(0, Udp::RXSETUP);
    if (c.report) {
      ASSERT_EQ(b.env.faults.size(), 1u);
      EXPECT_EQ(b.env.faults[0], c.report);
    } else {
      // The message is evaluated only if the expectation fails, and then faults[0] exists.
      EXPECT_TRUE(b.env.faults.empty()) << b.env.faults[0];
    }
  }
  // a packet armed for the data stage with DIR clear is reported when the host asks for it
  UdpBench b;
  ASSERT_EQ(b.setup(get_device), UsbHandshake::Ack);
  b.unload(0, 8);
  b.set_csr(0, Udp::DIR);
  b.clear_csr(0, Udp::RXSETUP);
  // DIR was right when RXSETUP cleared, so that check passed silently. Turning it off afterwards
  // leaves the IN token below as the source of the single fault.
  b.clear_csr(0, Udp::DIR);
  b.load(0, {1});
  b.set_csr(0, Udp::TXPKTRDY);
  EXPECT_EQ(b.in(0).handshake, UsbHandshake::Nak);
  ASSERT_EQ(b.env.faults.size(), 1u);
  EXPECT_EQ(b.env.faults[0], "UDP: IN data stage of endpoint 0 armed with DIR clear");
}

// Taking back a packet the host no longer wants: the control endpoint's FIFO reset keeps
// the setup packet that superseded it and the toggles its SETUP set.
// The type is chosen with the endpoint disabled: changing it while enabled is refused.
TEST_F(UdpTest, EndpointTypeChangesOnlyWhileDisabled) {
  enable(1, bulk_in);
  // Changes the type from 6 to 2 with EPEDS still set. The write is reported and the old type
  // stays in force.
  write_csr(1, Udp::EPEDS | bulk_out << 8);
  ASSERT_EQ(env.faults.size(), 1u);
  EXPECT_EQ(env.faults[0], "UDP: UDP_CSR[1] = 0x00008200: endpoint type changed while the endpoint is enabled");
  EXPECT_EQ(csr(1) & (Udp::EPEDS | Udp::EPTYPE), Udp::EPEDS | bulk_in << 8);
  env.faults.clear();
  // Disabling takes a write of its own; after that, one write may set the new type and the enable
  // together.
  write_csr(1, 0);
  write_csr(1, Udp::EPEDS | bulk_out << 8);
  EXPECT_TRUE(env.faults.empty());
  EXPECT_EQ(csr(1) & (Udp::EPEDS | Udp::EPTYPE), Udp::EPEDS | bulk_out << 8);
}

// A second SETUP arrives while a 64-byte reply to the first is still armed. Clearing TXPKTRDY
// withdraws the reply and the endpoint reset discards its bytes, while RXSETUP, the count of 8 and
// the unread setup bytes survive.
TEST_F(UdpTest, ControlEndpointResetKeepsTheSetupPacketAndItsToggles) {
  EXPECT_EQ(setup(get_device), UsbHandshake::Ack);
  unload(0, 8);
  set_csr(0, Udp::DIR);
  clear_csr(0, Udp::RXSETUP);
  load(0, Bytes(64, 1));
  set_csr(0, Udp::TXPKTRDY);
  EXPECT_EQ(setup(get_device), UsbHandshake::Ack) << "the host gives up and asks again";
  clear_csr(0, Udp::TXPKTRDY);
  udp.bus_write(Udp::RST_EP, 1);
  udp.bus_write(Udp::RST_EP, 0);
  EXPECT_FALSE(udp.tx_loaded(0));
  EXPECT_TRUE(csr(0) & Udp::RXSETUP);
  EXPECT_EQ(rxbytecnt(0), 8u);
  EXPECT_EQ(unload(0, 8), Bytes(get_device.begin(), get_device.end()));
  // DIR is not set again for the second request. The empty fault list at the end shows that it
  // kept its value from the first one through the new SETUP and the reset.
  clear_csr(0, Udp::RXSETUP);
  load(0, {2});
  set_csr(0, Udp::TXPKTRDY);
  auto r = in(0);
  EXPECT_EQ(r.data, Bytes{2});
  EXPECT_TRUE(r.data1) << "the data stage still starts with DATA1";
  EXPECT_TRUE(env.faults.empty());
}

// Endpoint 0 has no second bank to take the byte, unlike the bulk endpoint in
// DualBankInIsStrictPingPong, where loading after TXPKTRDY is legal.
TEST_F(UdpTest, FifoWriteIntoABankWaitingToBeSentIsReported) {
  load(0, {1, 2});
  set_csr(0, Udp::TXPKTRDY);
  load(0, {3});
  EXPECT_EQ(env.faults.size(), 1u);
}

// Three reads too many on two endpoints, each returning 0 and adding one fault: with nothing
// received, after a 2-byte packet, and after the 8 bytes of a setup packet.
TEST_F(UdpTest, FifoReadBeyondTheReceivedPacketIsReported) {
  enable(2, bulk_out);
  EXPECT_EQ(unload(2, 1), Bytes{0}) << "nothing received";
  EXPECT_EQ(env.faults.size(), 1u);
  EXPECT_EQ(out(2, false, {7, 8}), UsbHandshake::Ack);
  EXPECT_EQ(unload(2, 3), (Bytes{7, 8, 0}));
  ASSERT_EQ(env.faults.size(), 2u);
  EXPECT_EQ(env.faults[1], "UDP: read of UDP_FDR[2] beyond the received packet");
  EXPECT_EQ(setup(get_device), UsbHandshake::Ack);
  EXPECT_EQ(unload(0, 9).back(), 0) << "a setup packet has 8 bytes";
  EXPECT_EQ(env.faults.size(), 3u);
}

TEST_F(UdpTest, DualBankOutIsStrictPingPong) {
  enable(2, bulk_out);
  EXPECT_EQ(out(2, false, Bytes(64, 1)), UsbHandshake::Ack);
  EXPECT_EQ(out(2, true, Bytes(5, 2)), UsbHandshake::Ack);
  EXPECT_EQ(csr(2) & (Udp::RX_DATA_BK0 | Udp::RX_DATA_BK1), Udp::RX_DATA_BK0 | Udp::RX_DATA_BK1);
  // The refused packet does not advance the toggle, so the host can offer the same DATA0 packet
  // again once a bank is free.
  EXPECT_EQ(out(2, false, Bytes(1, 3)), UsbHandshake::Nak) << "both banks full";
  EXPECT_EQ(rxbytecnt(2), 64u) << "the CPU reads the older bank first";
  EXPECT_EQ(unload(2, 64), Bytes(64, 1));
  // Releasing bank 0 moves the CPU's view to bank 1, so the count goes from 64 to 5. Bank 1 is
  // read next but stays occupied until its own flag is cleared.
  clear_csr(2, Udp::RX_DATA_BK0);
  EXPECT_EQ(rxbytecnt(2), 5u);
  EXPECT_EQ(unload(2, 5), Bytes(5, 2));
  EXPECT_EQ(out(2, false, Bytes(1, 3)), UsbHandshake::Ack) << "bank 0 is next in turn and free";
  EXPECT_EQ(out(2, true, Bytes(1, 4)), UsbHandshake::Nak) << "bank 1 not yet released";
  clear_csr(2, Udp::RX_DATA_BK1);
  EXPECT_EQ(unload(2, 1), Bytes(1, 3));
}

// After one DATA0 packet the port expects DATA1, so a second DATA0 counts as a repeat. It is
// acknowledged so that the host moves on, and the flags, cleared beforehand, show that nothing was
// stored.
TEST_F(UdpTest, OutWithTheWrongToggleIsAcknowledgedAndDropped) {
  enable(2, bulk_out);
  EXPECT_EQ(out(2, false, Bytes(4, 1)), UsbHandshake::Ack);
  clear_csr(2, Udp::RX_DATA_BK0);
  EXPECT_EQ(out(2, false, Bytes(4, 1)), UsbHandshake::Ack) << "a retransmission";
  EXPECT_EQ(csr(2) & (Udp::RX_DATA_BK0 | Udp::RX_DATA_BK1), 0u);
}

TEST_F(UdpTest, EndpointResetEmptiesBanksAndRestartsTheToggle) {
  enable(1, bulk_in);
  load(1, {1});
  set_csr(1, Udp::TXPKTRDY);
  EXPECT_FALSE(in(1).data1);
  clear_csr(1, Udp::TXCOMP);
  // Set to show that the reset keeps configuration: TXPKTRDY, TXCOMP and the toggle are cleared,
  // while the enable, type and stall bits remain. It has to be cleared again before the NAK check,
  // as a stalled endpoint would answer STALL.
  set_csr(1, Udp::FORCESTALL);
  EXPECT_TRUE(csr(1) & Udp::DTGLE);
  load(1, {2});
  set_csr(1, Udp::TXPKTRDY);
  udp.bus_write(Udp::RST_EP, 1u << 1);
  EXPECT_EQ(udp.in(0, 1).handshake, UsbHandshake::None) << "held in reset";
  udp.bus_write(Udp::RST_EP, 0);
  std::uint32_t c = csr(1);
  EXPECT_EQ(c & (Udp::TXPKTRDY | Udp::DTGLE | Udp::TXCOMP), 0u);
  EXPECT_EQ(c & (Udp::EPEDS | Udp::EPTYPE | Udp::FORCESTALL), Udp::EPEDS | bulk_in << 8 | Udp::FORCESTALL)
      << "configuration kept";
  clear_csr(1, Udp::FORCESTALL);
  EXPECT_EQ(in(1).handshake, UsbHandshake::Nak) << "bank emptied";
  load(1, {3});
  set_csr(1, Udp::TXPKTRDY);
  EXPECT_FALSE(in(1).data1) << "DATA0 again";
}

TEST_F(UdpTest, ForceStallStallsDataButNotSetup) {
  set_csr(0, Udp::FORCESTALL);
  EXPECT_EQ(in(0).handshake, UsbHandshake::Stall);
  EXPECT_TRUE(csr(0) & Udp::STALLSENT);
  clear_csr(0, Udp::STALLSENT);
  EXPECT_EQ(out(0, true, {1}), UsbHandshake::Stall);
  EXPECT_EQ(csr(0) & Udp::RX_DATA_BK0, 0u) << "stalled data is not stored";
  // A SETUP packet gets through a stalled endpoint, which lets the host recover. FORCESTALL itself
  // stays set until the firmware clears it.
  EXPECT_EQ(setup(get_device), UsbHandshake::Ack);
  EXPECT_TRUE(csr(0) & Udp::RXSETUP);
  EXPECT_TRUE(csr(0) & Udp::FORCESTALL) << "the CPU clears its stall";
}

// The host's next request can overtake the CPU's service of a status stage.
TEST_F(UdpTest, SetupArrivesBesideAnUnservedStatusPacket) {
  EXPECT_EQ(setup(get_device), UsbHandshake::Ack);
  clear_csr(0, Udp::RXSETUP);
  EXPECT_EQ(out(0, true, {}), UsbHandshake::Ack);
  EXPECT_EQ(setup(get_device), UsbHandshake::Ack);
  // Both packets are held at once and served in order of arrival. The count reads 0 for the status
  // packet until RX_DATA_BK0 is cleared, and only then 8 for the setup packet.
  EXPECT_EQ(csr(0) & (Udp::RX_DATA_BK0 | Udp::RXSETUP), Udp::RX_DATA_BK0 | Udp::RXSETUP);
  EXPECT_EQ(rxbytecnt(0), 0u) << "the status packet's count";
  clear_csr(0, Udp::RX_DATA_BK0);
  EXPECT_EQ(rxbytecnt(0), 8u);
  EXPECT_EQ(unload(0, 8), Bytes(get_device.begin(), get_device.end()));
}

// Each case takes a working bench and changes one condition, then sends a SETUP to see whether the
// port still answers. An address takes effect only with both FADDR written and FADDEN set; with
// FADDR alone the port keeps answering at 0.
TEST(UdpDataPath, AddressFunctionEnableAndClocksGateIt) {
  struct Case {
    const char* what;
    std::function<void(UdpBench&)> change;
    std::uint8_t address;
    bool answers;
  };
  const Case cases[] = {
      {"default state answers at 0", [](UdpBench&) {}, 0, true},
      {"address 5 enabled", [](UdpBench& t) { t.udp.bus_write(Udp::FADDR, Udp::FEN | 5); t.udp.bus_write(Udp::GLB_STAT, Udp::FADDEN); }, 5, true},
      {"not at 0 once addressed", [](UdpBench& t) { t.udp.bus_write(Udp::FADDR, Udp::FEN | 5); t.udp.bus_write(Udp::GLB_STAT, Udp::FADDEN); }, 0, false},
      {"FADDEN clear: still 0", [](UdpBench& t) { t.udp.bus_write(Udp::FADDR, Udp::FEN | 5); }, 0, true},
      {"function disabled", [](UdpBench& t) { t.udp.bus_write(Udp::FADDR, 0); }, 0, false},
      {"peripheral clock off", [](UdpBench& t) { t.env.pcsr &= ~(1u << 10); }, 0, false},
      {"USB system clock off", [](UdpBench& t) { t.env.scsr &= ~(1u << 7); }, 0, false},
      {"USB clock 46 MHz", [](UdpBench& t) { t.env.pllb = 46e6; }, 0, false},
      {"PLL B not locked", [](UdpBench& t) { t.env.pllb = 0; }, 0, false},
      {"transceiver disabled", [](UdpBench& t) { t.udp.bus_write(Udp::TXVC, Udp::PUON | Udp::TXVDIS); }, 0, false},
      {"endpoint disabled", [](UdpBench& t) { t.write_csr(0, 0); }, 0, false},
      {"cable out", [](UdpBench& t) { t.udp.cable(false); }, 0, false},
  };
  for (const Case& c : cases) {
    UdpBench b;
    c.change(b);
    // Only an ACK counts as an answer; any other handshake, including none at all, is treated as
    // silence.
    EXPECT_EQ(b.setup(get_device, c.address) == UsbHandshake::Ack, c.answers) << c.what;
  }
}

}  // namespace
}  // namespace qn48sim
