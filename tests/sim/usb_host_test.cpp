// The simulated host against the device-port model, with a small register-level
// device in place of firmware: it polls the port as a driver would.
#include "host/usb_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "chip/udp.h"
#include "fake_env.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t vendor_reply = 0x42;  // vendor IN request: wValue bytes of a counting pattern

// Everything runs from one 10 us event: tick() calls poll(), which takes bus events first, then
// endpoint 0 in control(), then the echo pipes. answer() and send() only set flags and fill
// reply_; the packets themselves are loaded by later polls, one each time TXCOMP has been seen and
// cleared.
class RegisterDevice {
 public:
  RegisterDevice(testing::FakeEnv& env, Udp& udp) : env_(env), udp_(udp) { tick(); }
  // The pending event holds this, so it must be cancelled before the object goes.
  ~RegisterDevice() { env_.cancel(event_); }

  const Bytes device = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x01, 0x00, 0, 0, 0, 1};
  // wTotalLength is 9 + 9 + 3 * 7 = 39. The endpoint numbers and types must agree with what
  // answer() enables on SET_CONFIGURATION and with the pipes echo() and report() use.
  Bytes config = {9, 2, 39, 0, 1, 1, 0, 0xC0, 50, 9, 4, 0, 0, 3, 0xFF, 0, 0, 0,
                        7, 5, 0x81, 2, 64, 0, 0,    7, 5, 0x02, 2, 64, 0, 0,    7, 5, 0x83, 3, 8, 0, 4};
  std::vector<UsbSetupPacket> requests;
  unsigned resets = 0, suspends = 0, resumes = 0;
  // When false, tick() still reschedules itself but nothing is served: the port goes on answering
  // the host by itself, with NAKs, and the device picks up where it was once this is true again.
  bool polling = true;
  std::size_t extra = 0;  // bytes a faulty device sends beyond wLength
  Time address_delay = 0;  // a slow device applies its address this long after the status stage

  // An interrupt IN report on endpoint 3.
  void report(const Bytes& bytes) {
    // The FIFO registers are 4 bytes apart, so endpoint 3 is at FDR + 12. The bytes must be in
    // before TXPKTRDY hands the packet to the port.
    for (auto b : bytes) udp_.bus_write(Udp::FDR + 12, b);
    write_csr(3, Udp::TXPKTRDY, 0);
  }
  // Raises ESR and drops it again, leaving the other GLB_STAT bits as they were read. Whether the
  // host takes the wake-up is for the host to decide.
  void remote_wakeup() {
    std::uint32_t g = udp_.bus_read(Udp::GLB_STAT);
    udp_.bus_write(Udp::GLB_STAT, g | Udp::ESR);
    udp_.bus_write(Udp::GLB_STAT, g & ~Udp::ESR);
  }

 private:
  std::uint32_t csr(unsigned ep) { return udp_.bus_read(Udp::CSR + 4 * ep); }
  void write_csr(unsigned ep, std::uint32_t set, std::uint32_t clear) {
    // The upper half of the register is the byte count and is masked off. Both receive-bank flags
    // are written as 1 unless named in clear, so a bank that fills between the read and the write
    // is not acknowledged by accident. clear is applied last and wins over set.
    udp_.bus_write(Udp::CSR + 4 * ep, ((csr(ep) & 0xFFFF) | Udp::RX_DATA_BK0 | Udp::RX_DATA_BK1 | set) & ~clear);
  }
  void tick() {
    event_ = env_.schedule(from_seconds(10e-6), [this] { tick(); });
    if (polling) poll();
  }
  void poll() {
    std::uint32_t isr = udp_.bus_read(Udp::ISR);
    // Only events present in the value just read are cleared; one that arrives later stays pending
    // for the next poll.
    udp_.bus_write(Udp::ICR, isr & 0x3F00);
    if (isr & Udp::RXSUSP) ++suspends;
    if (isr & Udp::RXRSM) ++resumes;
    // A bus reset drops the half-done request and re-enables endpoint 0 alone; the others stay off
    // until SET_CONFIGURATION. Returning here keeps the endpoint code from acting on state from
    // before the reset.
    if (isr & Udp::ENDBUSRES) {
      ++resets;
      reply_.clear();
      sending_ = load_next_ = stall_next_ = have_setup_ = withdrawn_ = false;
      udp_.bus_write(Udp::CSR, Udp::EPEDS);
      return;
    }
    control();
    echo();
  }
  // One CSR write per register and poll: the next poll, 10 us later, sees it landed.
  void control() {
    // The order matters: TXCOMP is handled before RXSETUP, so that a finished status stage, and
    // with it a new address, is dealt with before the next request is read. Each branch that
    // writes the CSR returns, leaving the rest to later polls.
    std::uint32_t c = csr(0);
    // FORCESTALL goes together with STALLSENT, otherwise the endpoint would go on stalling after
    // the one refused request.
    if (c & Udp::STALLSENT) return write_csr(0, 0, Udp::STALLSENT | Udp::FORCESTALL);
    if (c & Udp::RX_DATA_BK0) return write_csr(0, 0, Udp::RX_DATA_BK0);  // status stage or dropped data
    if (c & Udp::TXCOMP) {
      // The status stage of SET_ADDRESS still belongs to address 0, so the new address is applied
      // only once its zero-length packet has gone out. The event takes a copy of address_, which
      // is zeroed at once so that the next TXCOMP does not apply it again.
      if (address_) {
        env_.schedule(address_delay, [this, a = address_] {
          udp_.bus_write(Udp::FADDR, Udp::FEN | a);
          udp_.bus_write(Udp::GLB_STAT, Udp::FADDEN);
        });
        address_ = 0;
      }
      // While a reply is under way the next packet is due, but it is loaded by the following poll,
      // after this TXCOMP has been cleared.
      load_next_ = sending_;
      return write_csr(0, 0, Udp::TXCOMP);
    }
    if (c & Udp::RXSETUP) return setup_stage(c);
    if (stall_next_) {
      stall_next_ = false;
      return write_csr(0, Udp::FORCESTALL, 0);
    }
    if (load_next_) {
      load_next_ = false;
      load_packet();
    }
  }
  // What the last request left armed is withdrawn and its bytes reset out of the FIFO;
  // then the request is read, DIR set for its data stage and the setup stage ended.
  void setup_stage(std::uint32_t c) {
    // One request can take several polls: the first clears a leftover TXPKTRDY, the next resets
    // the FIFO and reads the packet, another may be needed for DIR. RXSETUP stays set meanwhile,
    // which is what brings control() back here.
    if (c & Udp::TXPKTRDY) {
      withdrawn_ = true;
      return write_csr(0, 0, Udp::TXPKTRDY);
    }
    if (withdrawn_) {
      withdrawn_ = false;
      udp_.bus_write(Udp::RST_EP, 1);
      udp_.bus_write(Udp::RST_EP, 0);
    }
    sending_ = load_next_ = stall_next_ = false;
    // Reading FDR consumes the bytes, so the packet is read once and have_setup_ keeps it over the
    // extra poll that a change of DIR costs.
    if (!have_setup_) {
      for (auto& b : setup_) b = static_cast<std::uint8_t>(udp_.bus_read(Udp::FDR));
      have_setup_ = true;
    }
    bool in = setup_[0] & 0x80;
    // For request type 0x80 with DIR still clear, this poll writes DIR and returns; the next finds
    // it matching and goes on. RXSETUP is cleared only after that, so the data stage starts in the
    // right direction.
    if (((c & Udp::DIR) != 0) != in) return write_csr(0, in ? Udp::DIR : 0, in ? 0 : Udp::DIR);
    have_setup_ = false;
    write_csr(0, 0, Udp::RXSETUP);
    requests.push_back(setup_);
    answer(setup_);
  }
  void answer(const UsbSetupPacket& p) {
    std::size_t length = p[6] | p[7] << 8;
    std::uint16_t value = static_cast<std::uint16_t>(p[2] | p[3] << 8);
    if (p[1] == 6 && p[3] == 1) send(device, length);
    else if (p[1] == 6 && p[3] == 2) send(config, length);
    else if (p[0] == 0xC0 && p[1] == vendor_reply) {
      // The pattern wraps at 256, so byte 256 is 0 again. extra raises the limit given to send():
      // with wValue 100, wLength 10 and extra 64, the limit is 74 and the first packet already
      // carries 64 bytes.
      Bytes pattern(value);
      for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i);
      send(pattern, length + extra);
    } else if (p[1] == 5) {
      // Only remembered here; control() applies it after the status stage.
      address_ = p[2];
      send({}, 0);
    } else if (p[1] == 9 && p[2]) {
      // The type field starts at bit 8 and follows the configuration descriptor: endpoint 1 bulk
      // IN, 2 bulk OUT, 3 interrupt IN. Configuration 0 does not come this way and is stalled by
      // the last branch.
      udp_.bus_write(Udp::CSR + 4, Udp::EPEDS | 6u << 8);
      udp_.bus_write(Udp::CSR + 8, Udp::EPEDS | 2u << 8);
      udp_.bus_write(Udp::CSR + 12, Udp::EPEDS | 7u << 8);
      send({}, 0);
    } else if ((p[1] == 1 || p[1] == 3) && p[0] == 0) {  // device features
      send({}, 0);
    } else if (p[1] == 1 && p[0] == 2) {  // clear halt: endpoint reset
      // wIndex carries the endpoint address: 0x81 gives number 1 and so bit 1 of RST_EP. The reset
      // puts the device's toggle back to DATA0, as the host does with its own.
      udp_.bus_write(Udp::RST_EP, 1u << (p[4] & 0xF));
      udp_.bus_write(Udp::RST_EP, 0);
      send({}, 0);
    } else {
      // Reached by string descriptor requests too, which the host must accept as a refusal during
      // enumeration.
      stall_next_ = true;
    }
  }
  // A reply ends with a short packet, or with a zero-length one when it is empty, or
  // shorter than asked for and a multiple of 64.
  void send(const Bytes& data, std::size_t length) {
    reply_.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(length, data.size())));
    // 64 bytes of 65 asked for need the zero-length packet, since a full packet does not show the
    // end. 75 bytes cut to a wLength of 64 need none: the host already has all it asked for.
    zlp_ = reply_.empty() || (reply_.size() < length && reply_.size() % 64 == 0);
    sending_ = load_next_ = true;
  }
  // Called once per packet, and once more after the last to end the reply. For 64 bytes of 65: the
  // first call sends 64 and leaves zlp_ set, the second sends the empty packet and clears it, the
  // third finds nothing left and clears sending_.
  void load_packet() {
    if (reply_.empty() && !zlp_) {
      sending_ = false;
      return;
    }
    std::size_t n = std::min<std::size_t>(64, reply_.size());
    for (std::size_t i = 0; i < n; ++i) udp_.bus_write(Udp::FDR, reply_[i]);
    reply_.erase(reply_.begin(), reply_.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < 64) zlp_ = false;
    write_csr(0, Udp::TXPKTRDY, 0);
  }
  // Endpoint 2 OUT is echoed on endpoint 1 IN.
  void echo() {
    std::uint32_t c = csr(2);
    for (std::uint32_t bank : {Udp::RX_DATA_BK0, Udp::RX_DATA_BK1}) {
      // While endpoint 1 still holds a packet the received one is left in its bank, so nothing is
      // overwritten and the host is held off once no bank is free.
      if (!(c & bank) || (csr(1) & Udp::TXPKTRDY)) continue;
      unsigned n = csr(2) >> 16 & 0x7FF;
      // An empty packet skips this loop but still sets TXPKTRDY below, so it is echoed as a
      // zero-length packet. The bank is released only after its bytes have been copied.
      for (unsigned i = 0; i < n; ++i) udp_.bus_write(Udp::FDR + 4, udp_.bus_read(Udp::FDR + 8));
      write_csr(2, 0, bank);
      write_csr(1, Udp::TXPKTRDY, 0);
      return;
    }
    if (csr(1) & Udp::TXCOMP) write_csr(1, 0, Udp::TXCOMP);
  }

  testing::FakeEnv& env_;
  Udp& udp_;
  EventId event_ = 0;
  Bytes reply_;
  UsbSetupPacket setup_{};
  bool zlp_ = false, sending_ = false, load_next_ = false, stall_next_ = false, have_setup_ = false,
       withdrawn_ = false;
  std::uint8_t address_ = 0;
};

// The members are built in order, as each takes references to the ones before it: the port needs
// env, the device needs the port, the host needs both. The device is destroyed before the port and
// env it uses.
class UsbHostTest : public ::testing::Test {
 protected:
  UsbHostTest() {
    // The pull-up is what shows the host a device on the line, so it is on before any test plugs
    // the cable.
    udp.bus_write(Udp::TXVC, Udp::PUON);
    host.on_log([this](const std::string& s) { log += s + "\n"; });
  }
  // Time is simulated and moves in 0.5 ms steps, so a condition is noticed up to one step late.
  // The final done() tells success from running out of time.
  bool run_until(const std::function<bool()>& done, double limit = 2.0) {
    for (Time end = env.now() + from_seconds(limit); !done() && env.now() < end;) env.run_for(0.5e-3);
    return done();
  }
  UsbTransferPtr finish(UsbTransferPtr t) {
    EXPECT_TRUE(run_until([&] { return t->done(); })) << "transfer did not end";
    return t;
  }
  void enumerate() {
    host.plug();
    // A failed ASSERT leaves only this function; the calling test goes on, and its own checks then
    // fail as well.
    ASSERT_TRUE(run_until([&] { return host.configured(); })) << log;
  }
  static UsbSetup vendor(std::uint16_t reply, std::uint16_t length) {
    return {0xC0, vendor_reply, reply, 0, length};
  }

  testing::FakeEnv env;
  Udp udp{env, qn48vx220_dev::udp};
  RegisterDevice dev{env, udp};
  UsbHost host{env, qn48vx220_dev::usb_host, udp};
  std::string log;
};

TEST_F(UsbHostTest, EnumeratesAsACommonHostDoes) {
  EXPECT_FALSE(env.pins[2].level(5)) << "no VBUS before the cable is in";
  enumerate();
  EXPECT_TRUE(env.pins[2].level(5));
  std::vector<std::string> seen;
  for (const auto& p : dev.requests) {
    char text[32];
    std::snprintf(text, sizeof text, "%02x %02x %04x %04x", p[1], p[0], p[2] | p[3] << 8, p[6] | p[7] << 8);
    seen.push_back(text);
  }
  // Each entry is bRequest, bmRequestType, wValue, wLength. The configuration is read twice: 9
  // bytes for its header, then the 0x27 = 39 that wTotalLength gives. The string request is
  // stalled by the device, and enumeration goes on to SET_CONFIGURATION.
  EXPECT_EQ(seen, (std::vector<std::string>{"06 80 0100 0040", "05 00 0002 0000", "06 80 0100 0012", "06 80 0200 0009",
                                             "06 80 0200 0027", "06 80 0300 00ff", "09 00 0001 0000"}));
  EXPECT_EQ(dev.resets, 2u) << "reset before the first descriptor and again before the address";
  EXPECT_EQ(host.address(), 2);
  EXPECT_EQ(host.device().device, dev.device);
  EXPECT_EQ(host.device().configuration, dev.config);
  ASSERT_EQ(host.device().endpoints().size(), 3u);
  EXPECT_EQ(host.device().endpoints()[0].address, 0x81);
  EXPECT_NE(log.find("idVendor           0x1234"), std::string::npos) << log;
  EXPECT_NE(log.find("bEndpointAddress     0x02 EP 2 OUT"), std::string::npos) << log;
  EXPECT_TRUE(env.faults.empty());
}

TEST_F(UsbHostTest, ControlInDataStageEndsAtShortPacketZeroLengthPacketOrLength) {
  enumerate();
  struct Case {
    std::uint16_t reply, length;
    std::vector<std::size_t> packets;
  };
  // wLength 0 has no data stage, hence no packets, while 0 bytes of 8 take one empty packet. 75 of
  // 64 ends on length; 128 of 192 ends in two full packets and an empty one; 267 of 300 is 4 * 64
  // + 11.
  for (const Case& c : {Case{0, 0, {}}, Case{0, 8, {0}}, Case{8, 8, {8}}, Case{57, 255, {57}}, Case{64, 64, {64}},
                        Case{64, 65, {64, 0}}, Case{75, 64, {64}}, Case{128, 192, {64, 64, 0}},
                        Case{267, 300, {64, 64, 64, 64, 11}}}) {
    auto t = finish(host.control(vendor(c.reply, c.length)));
    std::size_t expect = std::min(c.reply, c.length);
    EXPECT_TRUE(t->ok()) << c.reply << "/" << c.length << ": " << to_string(t->status);
    EXPECT_EQ(t->data.size(), expect) << c.reply << "/" << c.length;
    EXPECT_EQ(t->packets, c.packets) << c.reply << "/" << c.length;
    EXPECT_EQ(t->toggle_errors, 0u);
  }
}

TEST_F(UsbHostTest, ErrorsArePipeErrorsAndThePipeStaysUsable) {
  enumerate();
  auto stalled = finish(host.control(usb::get_descriptor(usb::STRING, 1, 255)));
  EXPECT_EQ(stalled->status, UsbStatus::Stall);
  // Shows that the stall ended with the request it refused: the next SETUP is served as usual.
  EXPECT_EQ(finish(host.control(vendor(4, 4)))->status, UsbStatus::Ok);

  dev.extra = 64;
  auto babble = finish(host.control(vendor(100, 10)));
  EXPECT_EQ(babble->status, UsbStatus::Overflow) << "more than wLength";
  EXPECT_EQ(babble->data.size(), 10u);
  dev.extra = 0;

  // The port accepts the SETUP without the device's help and NAKs the data stage for 3 ms, until
  // polling resumes.
  dev.polling = false;
  auto slow = host.control(vendor(4, 4));
  env.run_for(3e-3);
  dev.polling = true;
  finish(slow);
  EXPECT_EQ(slow->status, UsbStatus::Ok);
  EXPECT_GT(slow->naks, 10u) << "NAKed and retried";

  // Without its peripheral clock the port does not answer at all, unlike the NAKs above.
  env.pcsr &= ~(1u << qn48vx220_dev::udp.id);
  EXPECT_EQ(finish(host.control(vendor(4, 4)))->status, UsbStatus::NoResponse);
  env.pcsr |= 1u << qn48vx220_dev::udp.id;
  EXPECT_EQ(finish(host.control(vendor(4, 4)))->status, UsbStatus::Ok);
  EXPECT_EQ(finish(host.in(0x84, 8))->status, UsbStatus::Invalid) << "no such endpoint";
}

TEST_F(UsbHostTest, BulkPipesKeepTheirToggleUntilAHaltIsCleared) {
  enumerate();
  for (std::size_t n : {64u, 10u, 64u, 0u}) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(n + i);
    auto sent = finish(host.out(0x02, data));
    auto back = finish(host.in(0x81, 64));
    EXPECT_TRUE(sent->ok() && back->ok()) << n;
    EXPECT_EQ(back->data, data) << n;
  }
  // Only pipe 0x81 is restarted; the OUT pipe carries on with its toggle.
  EXPECT_TRUE(finish(host.clear_halt(0x81))->ok());
  EXPECT_TRUE(finish(host.out(0x02, {1, 2, 3}))->ok());
  auto back = finish(host.in(0x81, 64));
  EXPECT_EQ(back->data, (Bytes{1, 2, 3})) << "both sides restarted at DATA0";
  EXPECT_EQ(back->toggle_errors, 0u);
  auto two = finish(host.out(0x02, Bytes(64, 7), {}, true));
  EXPECT_EQ(two->packets, (std::vector<std::size_t>{64, 0})) << "zero-length packet on request";
}

TEST_F(UsbHostTest, SuspendResumeRemoteWakeUpAndReplug) {
  enumerate();
  // Compared with a count taken here, so suspends seen before or during enumeration do not matter.
  unsigned suspends = dev.suspends;
  host.suspend();
  env.run_for(5e-3);
  EXPECT_EQ(dev.suspends, suspends + 1) << "3 ms without frames";
  bool resumed = false;
  host.resume([&] { resumed = true; });
  ASSERT_TRUE(run_until([&] { return resumed; }));
  EXPECT_EQ(dev.resumes, 1u);
  EXPECT_TRUE(finish(host.control(vendor(4, 4)))->ok());

  // accepted only once the host has enabled it, and 5 ms into the suspend
  host.suspend();
  env.run_for(5e-3);
  dev.remote_wakeup();
  env.run_for(1e-3);
  EXPECT_TRUE(host.suspended());
  EXPECT_NE(log.find("remote wake-up refused: the host has not enabled it"), std::string::npos) << log;
  bool resumed_again = false;
  host.resume([&] { resumed_again = true; });
  ASSERT_TRUE(run_until([&] { return resumed_again; }));
  ASSERT_TRUE(finish(host.control({0, usb::SET_FEATURE, usb::DEVICE_REMOTE_WAKEUP, 0, 0}))->ok());
  EXPECT_TRUE(host.remote_wakeup_enabled());
  host.suspend();
  // The first attempt comes at 4 ms and is refused. The 0.5 ms and 1 ms runs bring the second to
  // 5.5 ms, past the 5 ms limit: the refusal does not restart the count. The three resumes are two
  // by the host and this one.
  env.run_for(4e-3);
  dev.remote_wakeup();
  env.run_for(0.5e-3);
  EXPECT_TRUE(host.suspended());
  EXPECT_NE(log.find("remote wake-up refused: 4.0 ms into the suspend (at least 5.0 ms)"), std::string::npos) << log;
  EXPECT_EQ(host.refused_wakeups(), 2u);
  env.run_for(1e-3);
  dev.remote_wakeup();
  ASSERT_TRUE(run_until([&] { return !host.suspended(); }));
  EXPECT_EQ(host.remote_wakeups(), 1u);
  EXPECT_EQ(dev.resumes, 3u);
  ASSERT_TRUE(finish(host.control({0, usb::CLEAR_FEATURE, usb::DEVICE_REMOTE_WAKEUP, 0, 0}))->ok());
  EXPECT_FALSE(host.remote_wakeup_enabled());

  auto pending = host.in(0x81, 64);  // nothing to echo: NAKed until the cable goes
  env.run_for(2e-3);
  host.unplug();
  EXPECT_FALSE(env.pins[2].level(5));
  EXPECT_TRUE(run_until([&] { return pending->done(); }));
  EXPECT_EQ(pending->status, UsbStatus::Disconnected);
  EXPECT_EQ(host.state(), UsbHost::State::Unplugged);
  // Leaves only the second enumeration's requests to count.
  dev.requests.clear();
  enumerate();
  EXPECT_EQ(dev.requests.size(), 7u) << "enumerated afresh";
}

// USB 2.0's limits: a standard request's data packet within 500 ms, its status stage
// within 50 ms; other requests have the transfer's own limit.
TEST_F(UsbHostTest, StandardRequestsKeepUsbStageLimits) {
  enumerate();
  const UsbSetup descriptor = usb::get_descriptor(usb::DEVICE, 0, 18);
  const UsbSetup set_feature{0, usb::SET_FEATURE, usb::DEVICE_REMOTE_WAKEUP, 0, 0};
  struct Case {
    const char* what;
    UsbSetup setup;
    double busy;  // the device serves nothing this long after the setup stage
    UsbStatus status;
    const char* report;
  };
  const Case cases[] = {
      {"descriptor 400 ms late", descriptor, 0.4, UsbStatus::Ok, nullptr},
      {"descriptor 600 ms late", descriptor, 0.6, UsbStatus::Timeout,
       "GET_DESCRIPTOR: no data packet within 500 ms of the setup stage"},
      {"no-data request 40 ms late", set_feature, 0.04, UsbStatus::Ok, nullptr},
      {"no-data request 60 ms late", set_feature, 0.06, UsbStatus::Timeout,
       "SET_FEATURE: no status stage within 50 ms of the setup stage"},
      {"vendor request 600 ms late", vendor(4, 4), 0.6, UsbStatus::Ok, nullptr},
  };
  for (const Case& c : cases) {
    log.clear();
    // Polling stops before the request is submitted, so the port holds the SETUP unread for the
    // whole busy time, which counts against the stage limit.
    dev.polling = false;
    auto t = host.control(c.setup);
    env.run_for(c.busy);
    dev.polling = true;
    finish(t);
    EXPECT_EQ(t->status, c.status) << c.what;
    if (c.report) {
      // The transfer keeps the text without the request's name: what follows the first ": " of the
      // logged line.
      EXPECT_EQ(t->overran, std::string(c.report).substr(std::string(c.report).find(": ") + 2)) << c.what;
      EXPECT_NE(log.find(c.report), std::string::npos) << c.what << "\n" << log;
    } else {
      EXPECT_TRUE(t->overran.empty()) << c.what << ": " << t->overran;
    }
    // After a timeout the device only now finds the abandoned request and arms a reply to it.
    // These 2 ms let that happen, so the next SETUP has to go through the withdrawal in
    // setup_stage().
    env.run_for(2e-3);
    EXPECT_TRUE(finish(host.control(vendor(4, 4)))->ok()) << c.what << ": endpoint 0 goes on";
  }
}

// The first request at the new address comes 2 ms after SET_ADDRESS's status stage.
TEST_F(UsbHostTest, DeviceThatAppliesItsAddressLateIsReported) {
  enumerate();
  EXPECT_LT(udp.address_enabled_at() - host.address_set_at(), from_seconds(1e-3)) << "applied at once";
  host.unplug();
  // Later than the 2 ms at which the host first uses address 2, so that request meets a device
  // still listening at address 0.
  dev.address_delay = from_seconds(2.5e-3);
  log.clear();
  host.plug();
  ASSERT_TRUE(run_until([&] { return host.state() == UsbHost::State::Failed; })) << log;
  EXPECT_NE(log.find("no answer at address 2 2.0 ms after SET_ADDRESS's status stage: the device applies its "
                     "address too late"),
            std::string::npos)
      << log;
}

// A root port resets for 50 ms: the enumeration's two resets take 80 ms longer.
TEST_F(UsbHostTest, RootPortResetLasts50Ms) {
  Time start = env.now();
  enumerate();
  Time short_reset = env.now() - start;
  host.unplug();
  host.set_reset_time(UsbHostOptions::root_port_reset);
  start = env.now();
  enumerate();
  // 80 ms over two resets is 40 ms each, which puts the default reset at 10 ms. Both enumerations
  // run through run_until(), whose 0.5 ms steps the tolerance covers.
  double longer = to_seconds(env.now() - start) - to_seconds(short_reset);
  EXPECT_NEAR(longer, 0.08, 0.002);
}

TEST_F(UsbHostTest, InterruptPipeIsPolledOncePerInterval) {
  enumerate();
  auto t = host.in(0x83, 8);
  env.run_for(40e-3);
  EXPECT_FALSE(t->done());
  // 40 ms at one poll per 4 ms is 10 NAKs, give or take one for where the transfer falls in the
  // interval. It stays pending through them and ends with the 3-byte report, a short packet.
  EXPECT_GE(t->naks, 9u);
  EXPECT_LE(t->naks, 11u) << "one poll per 4 frames";
  dev.report({1, 2, 3});
  finish(t);
  EXPECT_EQ(t->data, (Bytes{1, 2, 3}));
  EXPECT_TRUE(finish(host.control(vendor(4, 4)))->ok()) << "control transfers go on beside it";
}

// A class client that records what it is given.
class RecordingClient : public UsbClient {
 public:
  RecordingClient(std::string name, std::uint8_t class_code) : name_(std::move(name)), class_code_(class_code) {}
  std::string name() const override { return name_; }
  bool drives(const UsbInterfaceInfo& i) const override { return i.class_code == class_code_; }
  void start(UsbFunction& f) override {
    // Kept only between start() and stop(), so a null pointer shows that the client is not
    // running.
    function = &f;
    ++starts;
  }
  void stop() override {
    function = nullptr;
    ++stops;
  }
  UsbFunction* function = nullptr;
  unsigned starts = 0, stops = 0;

 private:
  std::string name_;
  std::uint8_t class_code_;
};

// Two interfaces: the echo pipes (vendor class) and the interrupt pipe under a keyboard's
// interface with its HID descriptor.
const Bytes two_interfaces = {9, 2, 57, 0, 2, 1, 0, 0xC0, 50,
                              9, 4, 0, 0, 2, 0xFF, 0, 0, 0,
                              7, 5, 0x81, 2, 64, 0, 0,    7, 5, 0x02, 2, 64, 0, 0,
                              9, 4, 1, 0, 1, 3, 1, 1, 0,
                              9, 0x21, 0x11, 0x01, 0, 1, 0x22, 63, 0,
                              7, 5, 0x83, 3, 8, 0, 4};

TEST_F(UsbHostTest, InterfacesComeWithTheirEndpointsAndClassDescriptors) {
  // Set before enumeration, since the host reads it then. Its length is 9 + (9 + 7 + 7) + (9 + 9 +
  // 7) = 57, and the endpoints are the same three.
  dev.config = two_interfaces;
  enumerate();
  auto interfaces = host.device().interfaces();
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_EQ(interfaces[0].class_code, 0xFF);
  ASSERT_EQ(interfaces[0].endpoints.size(), 2u);
  EXPECT_EQ(interfaces[0].endpoints[1].address, 0x02);
  EXPECT_TRUE(interfaces[0].class_descriptors.empty());
  EXPECT_EQ(interfaces[1].number, 1);
  EXPECT_EQ(interfaces[1].subclass, 1);
  EXPECT_EQ(interfaces[1].protocol, 1);
  ASSERT_EQ(interfaces[1].endpoints.size(), 1u);
  EXPECT_EQ(interfaces[1].endpoints[0].interval, 4);
  EXPECT_EQ(interfaces[1].class_descriptors, (std::vector<Bytes>{{9, 0x21, 0x11, 0x01, 0, 1, 0x22, 63, 0}}));
}

TEST_F(UsbHostTest, ClientsRunOnTheInterfaceTheyDriveWhileConfigured) {
  dev.config = two_interfaces;
  auto echo_owned = std::make_unique<RecordingClient>("echo", 0xFF);
  auto keys_owned = std::make_unique<RecordingClient>("keys", 3);
  auto none_owned = std::make_unique<RecordingClient>("printer", 7);
  // The host takes ownership below, so the references are taken first; they stay good while the
  // host keeps its clients.
  RecordingClient &echo = *echo_owned, &keys = *keys_owned, &none = *none_owned;
  host.add_client(std::move(echo_owned));
  host.add_client(std::move(keys_owned));
  host.add_client(std::move(none_owned));
  enumerate();
  ASSERT_TRUE(echo.function && keys.function);
  EXPECT_EQ(echo.function->interface().number, 0);
  EXPECT_EQ(keys.function->interface().number, 1);
  EXPECT_EQ(none.starts, 0u);
  EXPECT_NE(log.find("printer: no interface it drives"), std::string::npos) << log;

  EXPECT_TRUE(finish(echo.function->out(0x02, {1, 2, 3}))->ok());
  EXPECT_EQ(finish(echo.function->in(0x81, 64))->data, (Bytes{1, 2, 3}));
  EXPECT_TRUE(finish(echo.function->clear_halt(0x81))->ok());
  EXPECT_TRUE(finish(echo.function->control(vendor(4, 4)))->ok());
  // A function reaches only its own interface's endpoints, though 0x83 exists on the device; the
  // same holds for clear_halt() below.
  EXPECT_EQ(finish(echo.function->in(0x83, 8))->status, UsbStatus::Invalid) << "the other interface's pipe";
  EXPECT_EQ(finish(keys.function->clear_halt(0x81))->status, UsbStatus::Invalid);
  dev.report({4});
  EXPECT_EQ(finish(keys.function->in(0x83, 8))->data, Bytes{4});

  host.reset();
  EXPECT_EQ(echo.stops, 1u) << "a bus reset leaves the configured state";
  EXPECT_FALSE(echo.function);
  // A reset alone does not configure the device again, so enumeration is started by hand, and the
  // clients then get a second start().
  host.enumerate();
  ASSERT_TRUE(run_until([&] { return host.configured(); }));
  EXPECT_EQ(echo.starts, 2u);
  host.unplug();
  EXPECT_EQ(echo.stops, 2u);
  EXPECT_EQ(keys.stops, 2u);
  EXPECT_EQ(none.stops, 0u);
  EXPECT_TRUE(env.faults.empty());
}

// usbmon records: 64-byte headers; the setup packet in the submission of a control
// transfer, the data after the header.
TEST_F(UsbHostTest, CaptureIsUsbmonPcap) {
  std::string path = ::testing::TempDir() + "usb_host_test.pcap";
  ASSERT_TRUE(host.capture(path));
  enumerate();
  host.capture("");  // closes
  std::ifstream f(path, std::ios::binary);
  Bytes file{std::istreambuf_iterator<char>(f), {}};
  ASSERT_GE(file.size(), 24u);
  auto u32 = [&](std::size_t at) { return std::uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24); };
  EXPECT_EQ(u32(0), 0xA1B2C3D4u);
  EXPECT_EQ(u32(20), 220u);
  std::vector<char> kinds;
  std::size_t at = 24, first_data = 0;
  // A 24-byte file header is followed by records, each a 16-byte header with the captured length
  // at offset 8 and then the packet. Stepping by 16 + len must land exactly on the end of the
  // file, or a record is cut short.
  while (at + 16 <= file.size()) {
    std::size_t len = u32(at + 8);
    const std::uint8_t* h = &file[at + 16];
    kinds.push_back(static_cast<char>(h[8]));
    if (kinds.size() == 1) {
      EXPECT_EQ(h[9], 2) << "control";
      EXPECT_EQ(h[10], 0x80);
      EXPECT_EQ(h[14], 0) << "setup present";
      EXPECT_EQ(Bytes(h + 40, h + 48), (Bytes{0x80, 6, 0, 1, 0, 0, 64, 0}));
    }
    if (kinds.size() == 2) first_data = len - 64;
    at += 16 + len;
  }
  EXPECT_EQ(at, file.size());
  // Each of the seven enumeration requests gives a submission 'S' and a completion 'C'. They
  // alternate strictly because one control transfer ends before the next starts.
  ASSERT_EQ(kinds.size(), 14u) << "seven transfers";
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(kinds[i], i % 2 ? 'C' : 'S');
  EXPECT_EQ(first_data, 18u) << "the device descriptor follows the completion header";

  // The checks above need no outside tool and have already run; only the dissection by tshark is
  // left out.
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not on the PATH";
  std::string out = path + ".txt";
  ASSERT_EQ(std::system(("tshark -r " + path + " -V > " + out + " 2>&1").c_str()), 0);
  std::ifstream t(out);
  std::string text{std::istreambuf_iterator<char>(t), {}};
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  EXPECT_NE(text.find("DEVICE DESCRIPTOR"), std::string::npos) << text.substr(0, 4000);
  EXPECT_NE(text.find("(0x1234)"), std::string::npos);
  EXPECT_NE(text.find("wTotalLength: 39"), std::string::npos);
}

}  // namespace
}  // namespace qn48sim
