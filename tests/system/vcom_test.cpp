// vcom in each layout against the simulated host's serial client and the serial peer on
// USART0: start-up, the descriptors, the class requests, and the bridge both ways with its
// receive time-out, full buffers, line errors, a host that stops reading, and re-arming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "chip/tc.h"
#include "chip/usart.h"
#include "host/serial_peer.h"
#include "host/usb/serial.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

// Runs the vcom image as a bridge between a simulated USB host and a simulated serial peer on
// USART0, and checks that bytes cross it whole, in order and in the expected packets. The fixture
// attaches a serial client to the host before the cable is plugged in; opening the port then waits
// for configuration, for the client and for the bridge to be armed. Data typed by the peer leaves
// in bulk packets, cut by a full buffer or by a free-running timer, and data written by the host
// leaves on the serial line. Several tests depend on the simulated time of the timer, so their
// waits and margins follow from the character time of about 87 us.
const char* const startup =
    "-- Vcom 1.4 --\n\rCDCDSerialDriver_Initialize\n\rUSBD_Init\n\rVBus configuration\n\rconn\n\rConn ";
// The timer counts 255 steps of the 132.096 MHz clock divided by 1024, each about 7.75 us. If the
// firmware's timer set-up changes, this value and the raw counter limits used below must change
// with it.
constexpr double timeout_s = 255 * 1024 / 132.096e6;  // the receive time-out, about 1.98 ms
constexpr std::uint32_t usart0 = 0xFFFB0000, tc0 = 0xFFFA0000;

// Repeatable test data: the standard fixes the output of mt19937 for a given seed, so a failure
// shows the same bytes on each run. Different seeds keep the two directions distinguishable.
Bytes pattern(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Vcom : public ::testing::TestWithParam<const char*>, public UsbSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load(testing::image("vcom", GetParam()))) << sim.error();
    // The host takes ownership of the client, and the raw pointer kept here is valid only as long
    // as the host holds it. The client is added before any plug so that it is present for the
    // enumeration.
    auto client = std::make_unique<UsbSerial>();
    serial = client.get();
    host->add_client(std::move(client));
    peer = &sim.machine().get<SerialPeer>("serial_peer");
    // With flow control off, the peer sends whether or not the firmware is ready, which the
    // overrun and unplugged cases need.
    peer->set_flow_control(false);
    usart = &sim.machine().get<Usart>("usart0");
    tc = &sim.machine().get<Tc>("tc");
  }
  // Plugged in at reset, configured, the port opened and the bridge armed.
  void opened() {
    // The client can be ready before the firmware has armed both directions, and bytes that arrive
    // before that are dropped. The extra 20 ms lets the arming finish before a test sends
    // anything.
    host->plug();
    ASSERT_TRUE(configured());
    ASSERT_TRUE(run_until([&] { return serial->ready(); }, 0.5));
    run_for(0.02);
  }
  Bytes peer_bytes(std::size_t from = 0) const {
    Bytes out;
    for (std::size_t i = from; i < peer->received().size(); ++i) out.push_back(peer->received()[i].value);
    return out;
  }
  std::vector<std::size_t> sizes(std::size_t from = 0) const {
    std::vector<std::size_t> out;
    for (std::size_t i = from; i < serial->packets().size(); ++i) out.push_back(serial->packets()[i].bytes.size());
    return out;
  }
  // The argument is a packet index, not a byte offset: take it from packets().size() before the
  // action under test.
  Bytes received_since(std::size_t packet) const {
    Bytes out;
    for (std::size_t i = packet; i < serial->packets().size(); ++i)
      out.insert(out.end(), serial->packets()[i].bytes.begin(), serial->packets()[i].bytes.end());
    return out;
  }
  // Counts from a console offset, moving on by one character after each match. With the default
  // offset the traces of start-up and enumeration are included.
  std::size_t count(const std::string& what, std::size_t from = 0) const {
    std::size_t n = 0;
    for (std::size_t at = sim.console().find(what, from); at != std::string::npos; at = sim.console().find(what, at + 1))
      ++n;
    return n;
  }
  // Runs until the time-out has just restarted (the counter near 0).
  ::testing::AssertionResult at_restart() {
    // Waiting first for a count above 100 rules out a counter that is already near 0 with part of
    // its first steps gone. The second wait then catches the wrap within 3 steps, about 23 us.
    // Only the second result is returned; both limits of 10 ms span about five timer periods.
    run_until([&] { return tc->counter() > 100; }, 0.01);
    return run_until([&] { return tc->counter() < 3; }, 0.01);
  }
  UsbSerial* serial = nullptr;
  SerialPeer* peer = nullptr;
  Usart* usart = nullptr;
  Tc* tc = nullptr;
};

TEST_P(Vcom, EnumeratesAsAVirtualSerialPort) {
  opened();
  EXPECT_EQ(sim.console().rfind(startup, 0), 0u) << sim.console().substr(0, 300);
  const UsbDeviceInfo& d = host->device();
  // Bytes 8 to 11, the vendor and product identifiers, are left out of the comparison. Class 2 in
  // byte 4 declares a communications device.
  EXPECT_EQ(Bytes(d.device.begin(), d.device.begin() + 8), (Bytes{0x12, 0x01, 0x00, 0x02, 0x02, 0, 0, 0x40}));
  EXPECT_EQ(Bytes(d.device.begin() + 12, d.device.end()), (Bytes{0x00, 0x01, 0, 1, 0, 1}));
  // The total length 0x43 is 67, the sum of the ten descriptors listed: 9+9+5+5+4+5+7+9+7+7.
  // Adding or resizing one changes that field too.
  EXPECT_EQ(d.configuration,
            (Bytes{0x09, 0x02, 0x43, 0x00, 0x02, 0x01, 0x00, 0xC0, 0x32,  // configuration
                   0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x00, 0x00,  // communication interface
                   0x05, 0x24, 0x00, 0x10, 0x01,                          // header
                   0x05, 0x24, 0x01, 0x01, 0x00,                          // call management
                   0x04, 0x24, 0x02, 0x02,                                // abstract control management
                   0x05, 0x24, 0x06, 0x00, 0x01,                          // union
                   0x07, 0x05, 0x83, 0x03, 0x40, 0x00, 0x0A,              // notification
                   0x09, 0x04, 0x01, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00,  // data interface
                   0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,              // bulk OUT
                   0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00}));           // bulk IN
  EXPECT_EQ(d.string(1), "QN48USBSerial");
  // 13 characters of two bytes each plus the two-byte header make 28.
  EXPECT_EQ(d.strings.at(1).size(), 28u);
  EXPECT_TRUE(in_order(sim.console(), {startup, "SetCfg(1) ", "NewReq ", "sControlLineState(1, 1) "}));
}

TEST_P(Vcom, LineCodingIsStoredAndTheUsartKeeps115200) {
  opened();
  const std::uint32_t mode = sim.peek(usart0 + Usart::US_MR).value_or(0);
  const std::uint32_t brgr = sim.peek(usart0 + Usart::US_BRGR).value_or(0);
  EXPECT_EQ(mode, 0x8C0u);
  // Integer division gives 71, where the exact quotient is about 71.7, so the line really runs at
  // about 116280 bit/s, 0.9 percent fast. That is well within what an asynchronous receiver
  // tolerates.
  EXPECT_EQ(brgr, 132096000u / 115200 / 16);
  std::size_t from = sim.console().size();
  UsbSerial::LineCoding coding{9600, 0, 2, 7};
  EXPECT_TRUE(finish(serial->set_line_coding(coding))->ok());
  auto got = finish(serial->get_line_coding());
  ASSERT_TRUE(got->ok());
  EXPECT_EQ(UsbSerial::LineCoding::parse(got->data), coding);
  // A shorter request must be cut to its length: 9600 is 0x2580, sent low byte first.
  auto two = finish(serial->get_line_coding(2));
  ASSERT_TRUE(two->ok());
  EXPECT_EQ(two->data, (Bytes{0x80, 0x25}));
  // The coding is stored and reported back, but it does not reach the USART: mode and divisor are
  // as they were before the request.
  EXPECT_EQ(sim.peek(usart0 + Usart::US_MR).value_or(0), mode);
  EXPECT_EQ(sim.peek(usart0 + Usart::US_BRGR).value_or(0), brgr);
  EXPECT_TRUE(finish(serial->set_control_line_state(3))->ok());
  run_for(0.02);
  EXPECT_TRUE(in_order(since(from), {"NewReq ", "sLineCoding ", "Read0(7) ", "Write0(0) ", "NewReq ", "gLineCoding ",
                                     "Write0(7) ", "gLineCoding ", "Write0(2) ", "sControlLineState(1, 1) "}));
  struct Refused {
    const char* what;
    std::uint8_t type, code;
    std::uint16_t length;
  };
  // Each of these has to be stalled. The vendor request carries the code of GET_LINE_CODING, so
  // the firmware must look at the request type as well as the code, and a line coding of 8 bytes
  // is one more than the structure holds.
  for (const Refused& r : {Refused{"class request 0", 0xA1, 0x00, 2}, Refused{"class request 1", 0x21, 0x01, 0},
                           Refused{"class request 0x23", 0x21, 0x23, 0}, Refused{"vendor 0x21", 0xC1, 0x21, 7},
                           Refused{"SET_LINE_CODING of 8 bytes", 0x21, 0x20, 8}}) {
    // Bit 7 of the type means data towards the host, so only requests without it carry a payload.
    Bytes out(r.type & 0x80 ? 0 : r.length, 0);
    EXPECT_EQ(finish(serial->request(r.type, r.code, 0, r.length, out))->status, UsbStatus::Stall) << r.what;
  }
  // The refused 8-byte coding was all zeros; reading back the earlier values shows that none of it
  // was stored.
  EXPECT_EQ(UsbSerial::LineCoding::parse(finish(serial->get_line_coding())->data), coding);
}

// A burst from the peer: cut at each time-out, whole and in order.
TEST_P(Vcom, ABurstReachesTheHostInTimeOutPackets) {
  opened();
  run_for(0.05);
  EXPECT_TRUE(serial->packets().empty()) << "an idle line sends nothing";
  Bytes burst = pattern(64, 1);
  peer->type(text(burst));
  run_for(0.02);
  EXPECT_EQ(serial->received(), burst);
  // a time-out period holds 22 or 23 characters; the port interrupt's console trace and
  // its code, run uncached from SDRAM or NOR, can hold the time-out's interrupt off by up
  // to two milliseconds
  std::vector<std::size_t> s = sizes();
  // At about 87 us a character, 64 characters take some 5.5 ms, which spans more than two timer
  // periods, so a single packet would mean that the time-out did not cut.
  ASSERT_GE(s.size(), 2u);
  // The first packet may start in the middle of a period and the last holds whatever remains, so
  // only those between have a lower limit. The upper limit of 46 is two periods of 23 characters,
  // for an interrupt that is held off by a whole period.
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    EXPECT_GE(s[i], 22u) << i;
    EXPECT_LE(s[i], 46u) << i;
  }
  EXPECT_LE(s.front(), 46u);
  std::string list;
  for (std::size_t n : s) list += std::to_string(n) + " ";
  std::printf("64-byte burst: packets %s(%s)\n", list.c_str(), GetParam());
}

// The full-buffer path: with the time-out held off, 64 bytes go out as one packet.
TEST_P(Vcom, AFullBufferGoesOutAsOnePacket) {
  opened();
  // Written once the bridge is armed. The 64 characters are in after about 5.5 ms and the test
  // ends its wait at 20 ms, long before this time-out, so only the full buffer can send them.
  ASSERT_TRUE(sim.poke(tc0 + Tc::RC, 0xFFFF));  // about 0.5 s
  Bytes burst = pattern(64, 2);
  peer->type(text(burst));
  run_for(0.02);
  EXPECT_EQ(sizes(), std::vector<std::size_t>{64});
  EXPECT_EQ(serial->received(), burst);
}

TEST_P(Vcom, TenBytesAfterARestartGoOutAtTheTimeOut) {
  opened();
  ASSERT_TRUE(at_restart());
  double restart = sim.seconds();
  // Ten characters take under 0.9 ms, so all of them arrive within the period that has just begun.
  // The timer is not restarted by a received byte: the packet is timed from the restart, not from
  // the last character.
  peer->type("0123456789");
  run_for(0.01);
  ASSERT_EQ(sizes(), std::vector<std::size_t>{10});
  EXPECT_EQ(text(serial->received()), "0123456789");
  double after = to_seconds(serial->packets()[0].time) - restart;
  std::printf("10 bytes: packet %.3f ms after the restart (%s)\n", after * 1e3, GetParam());
  EXPECT_GT(after, timeout_s);
  EXPECT_LT(after, timeout_s + 1.5e-3) << "the USB core's trace comes before the packet is loaded";
}

// A byte whose stop bit lands around the time-out reaches the host once.
TEST_P(Vcom, AByteAcrossTheTimeOutArrivesOnce) {
  opened();
  // Seventeen positions 5 us apart, from 40 us before the time-out to 40 us after it. Each sends
  // its own letter, A to Q, so a byte lost or delivered twice can be traced to its offset.
  for (int offset_us = -40; offset_us <= 40; offset_us += 5) {
    SCOPED_TRACE(offset_us);
    ASSERT_TRUE(at_restart());
    // The restart was noticed up to three counts late, so the counter's present value is turned
    // back into time and subtracted.
    Time restart = sim.machine().now() - from_seconds(tc->counter() * 1024 / 132.096e6);
    Time lands = restart + from_seconds(timeout_s + offset_us * 1e-6);
    // Typing starts one character time early to put the end of the stop bit at the chosen instant.
    // For offset -40 that is about 1.94 ms after the restart for the stop bit and 1.85 ms for the
    // start.
    Time start = lands - SerialPeer::char_time();
    std::size_t from = serial->packets().size();
    auto value = static_cast<char>('A' + (offset_us + 40) / 5);
    // The callback runs later, inside run_for, so the letter is captured by value. The delay
    // counts from now, which is why the present time is subtracted.
    sim.machine().schedule(start - sim.machine().now(), [this, value] { peer->type(std::string(1, value)); });
    run_for(0.01);
    EXPECT_EQ(text(received_since(from)), std::string(1, value));
  }
}

TEST_P(Vcom, HostDataLeavesOnTxdBlockByBlock) {
  opened();
  Bytes data = pattern(64 * 5 + 17, 3);
  auto t = finish(serial->write(data));
  EXPECT_TRUE(t->ok());
  // The USB transfer can finish while characters are still leaving the USART: 337 of them need
  // about 29 ms.
  run_for(0.05);
  EXPECT_EQ(peer_bytes(), data);
  EXPECT_EQ(sim.console().find("bytes discarded"), std::string::npos);
  // one 64-byte read per block, each after the USART has taken the one before
  EXPECT_EQ(count("Read1(64) "), 7u);
}

TEST_P(Vcom, LargeTransfersBothWaysAtOnce) {
  opened();
  constexpr std::size_t size = 100 * 1024;
  Bytes up = pattern(size, 4), down = pattern(size, 5);
  peer->type(text(up));
  auto t = serial->write(down);
  // 100 KiB takes about 9 s on the serial line, so the 20 s limit leaves room for the bridge to be
  // slower without letting a stuck direction run on.
  ASSERT_TRUE(run_until([&] { return t->done() && peer->received().size() >= size && serial->received().size() >= size; },
                        20.0))
      << "host read " << serial->received().size() << ", peer read " << peer->received().size();
  EXPECT_TRUE(t->ok());
  run_for(0.02);
  // Compared inside EXPECT_TRUE so that a mismatch prints the length instead of two lists of 100
  // KiB.
  EXPECT_TRUE(serial->received() == up) << serial->received().size();
  EXPECT_TRUE(peer_bytes() == down) << peer->received().size();
  EXPECT_EQ(sim.console().find("ISR_Usart0"), std::string::npos);
  std::printf("100 KiB both ways: %.2f s simulated (%s)\n", sim.seconds(), GetParam());
}

TEST_P(Vcom, AFramingErrorIsReportedOnce) {
  opened();
  std::size_t from = sim.console().size();
  peer->send_framing_errors(1);
  peer->type("x");
  run_for(0.02);
  EXPECT_EQ(count("ISR_Usart0: Framing error\n\r", from), 1u);
  ASSERT_EQ(serial->notifications().size(), 1u);
  // A SERIAL_STATE notification: the 8-byte header gives a length of 2, and in the two state bytes
  // bit 4 (0x10) is the framing error.
  EXPECT_EQ(serial->notifications()[0].bytes, (Bytes{0xA1, 0x20, 0, 0, 0, 0, 2, 0, 0x10, 0}));
  EXPECT_FALSE(usart->csr() & Usart::FRAME) << "the flag is cleared";
  run_for(0.02);
  // If the error flag stayed set, the interrupt would come again at once and repeat the trace.
  EXPECT_EQ(count("ISR_Usart0", from), 1u) << "no repeated interrupt";
  peer->type("ok");
  run_for(0.01);
  // The character received with the framing error is still passed on, ahead of the later ones.
  EXPECT_EQ(text(serial->received()), std::string("x") + "ok");
}

// A peer at 9600 bit/s for a second: errors are reported and the control pipe is served.
TEST_P(Vcom, APeerAtAnotherRateDoesNotStarveTheHost) {
  opened();
  std::size_t from = sim.console().size();
  peer->set_baud(9600);
  // 960 characters of 10 bits last one second at 9600 bit/s, so the ten requests below, spaced by
  // 90 ms, fall while the errors keep coming.
  peer->send(960);
  double worst = 0;
  for (int i = 0; i < 10; ++i) {
    double asked = sim.seconds();
    auto t = finish(serial->get_line_coding());
    EXPECT_TRUE(t->ok());
    // The slowest answer counts, not the average, since one long stretch in the USART interrupt is
    // what would delay the control pipe.
    worst = std::max(worst, sim.seconds() - asked);
    run_for(0.09);
  }
  std::printf("9600 bit/s peer: GET_LINE_CODING answered within %.1f ms (%s)\n", worst * 1e3, GetParam());
  EXPECT_LT(worst, 0.05);
  EXPECT_GE(count("ISR_Usart0: Framing error\n\r", from), 10u);
  std::size_t framing = std::count_if(serial->notifications().begin(), serial->notifications().end(),
                                      [](const UsbSerial::Notification& n) { return n.state && (*n.state & 0x10); });
  EXPECT_GE(framing, 10u);
  EXPECT_EQ(peer->garbled(), 0u);
}

// A host that stops reading while the peer streams: one overrun, and later data in order.
TEST_P(Vcom, AHostThatStopsReadingSeesOneOverrun) {
  opened();
  std::size_t from = sim.console().size();
  serial->set_reading(false);
  peer->send(600);
  // Of the 600 characters, which need about 52 ms, some 345 arrive in this pause, more than the
  // bridge can hold. Reading resumes while the rest are still coming, so the stream ends with good
  // data.
  run_for(0.03);
  serial->set_reading(true);
  run_for(0.08);
  EXPECT_EQ(count("ISR_Usart0: Overrun\n\r", from), 1u);
  std::size_t overruns = std::count_if(serial->notifications().begin(), serial->notifications().end(),
                                       [](const UsbSerial::Notification& n) { return n.state && (*n.state & 0x40); });
  EXPECT_EQ(overruns, 1u);
  // the pattern 0, 1, 2, ... with one gap
  Bytes got = serial->received();
  ASSERT_GT(got.size(), 128u);
  EXPECT_LT(got.size(), 600u);
  std::size_t gaps = 0;
  // The peer counts upwards modulo 256, so each byte should be one more than its predecessor, and
  // the cast lets 255 be followed by 0. One lost stretch shows up as one break; the last byte must
  // be 599 modulo 256, which is 87.
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i == 0) {
      EXPECT_EQ(got[0], 0);
    }
    else if (got[i] != static_cast<std::uint8_t>(got[i - 1] + 1)) ++gaps;
  }
  EXPECT_EQ(gaps, 1u);
  EXPECT_EQ(got.back(), static_cast<std::uint8_t>(599));
}

TEST_P(Vcom, DeconfigurationAndReplugReArmBothDirections) {
  opened();
  std::size_t from = sim.console().size();
  EXPECT_TRUE(UsbSession::request({0, usb::SET_CONFIGURATION, 0, 0, 0})->ok());
  run_for(0.02);
  // Leaving the configuration ends the read that was waiting on the bulk endpoint, and the
  // firmware reports that as a transfer error. Setting configuration 1 again has to arm both
  // directions afresh.
  EXPECT_TRUE(in_order(since(from), {"SetCfg(0) ", "UsbDataReceived: Transfer error\n\r"}));
  EXPECT_TRUE(UsbSession::request({0, usb::SET_CONFIGURATION, 1, 0, 0})->ok());
  run_for(0.02);
  peer->type("after reconfiguration");
  EXPECT_TRUE(finish(serial->write(bytes("host 1")))->ok());
  run_for(0.02);
  EXPECT_EQ(text(serial->received()), "after reconfiguration");
  EXPECT_EQ(text(peer_bytes()), "host 1");

  // bytes that arrive while unplugged never reach the new configuration
  host->unplug();
  run_for(0.02);
  peer->type("stale");
  run_for(0.02);
  // Marks taken after the stale bytes were typed, so the checks below see only what the new
  // configuration carried in either direction.
  std::size_t packets = serial->packets().size(), sent = peer->received().size();
  host->plug();
  ASSERT_TRUE(configured());
  ASSERT_TRUE(run_until([&] { return serial->ready(); }, 0.5));
  run_for(0.02);
  peer->type("replugged");
  EXPECT_TRUE(finish(serial->write(bytes("host 2")))->ok());
  run_for(0.02);
  EXPECT_EQ(text(received_since(packets)), "replugged");
  EXPECT_EQ(text(peer_bytes(sent)), "host 2");
  EXPECT_TRUE(in_order(sim.console(), {"VBUS discon\n\rDisc ", "VBUS conn\n\rConn "}));
}

TEST_P(Vcom, StartsWithoutVbus) {
  const char* without = "-- Vcom 1.4 --\n\rCDCDSerialDriver_Initialize\n\rUSBD_Init\n\rVBus configuration\n\rDisc ";
  ASSERT_EQ(sim.run_until_console(without, 1.0).outcome, Outcome::Condition) << sim.console();
  run_for(0.05);
  EXPECT_EQ(sim.console(), without);
  peer->type("before");
  run_for(0.01);
  host->plug();
  ASSERT_TRUE(configured());
  ASSERT_TRUE(run_until([&] { return serial->ready(); }, 0.5));
  run_for(0.02);
  // The bytes typed before the plug must be discarded, not kept and sent once the port opens.
  EXPECT_TRUE(serial->packets().empty()) << text(serial->received());
  peer->type("hello");
  run_for(0.01);
  EXPECT_EQ(text(serial->received()), "hello");
}

INSTANTIATE_TEST_SUITE_P(Layouts, Vcom, ::testing::ValuesIn(testing::layouts("vcom")));

// A capture of a vcom run decodes as CDC in a standard dissector, without malformed packets.
TEST(VcomCapture, DecodesAsCdc) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not on the PATH";
  UsbSession s;
  ASSERT_TRUE(s.load(testing::image("vcom", "sdram"))) << s.sim.error();
  auto client = std::make_unique<UsbSerial>();
  UsbSerial* serial = client.get();
  s.host->add_client(std::move(client));
  SerialPeer& peer = s.sim.machine().get<SerialPeer>("serial_peer");
  peer.set_flow_control(false);
  std::string pcap = ::testing::TempDir() + "vcom.pcap", text_file = pcap + ".txt";
  ASSERT_TRUE(s.host->capture(pcap));
  s.host->plug();
  ASSERT_TRUE(s.run_until([&] { return serial->ready(); }, 1.0));
  // This exchange and the framing error further down put each class request and the notification
  // into the capture for the dissector to decode.
  EXPECT_TRUE(s.finish(serial->set_line_coding({9600, 0, 0, 8}))->ok());
  EXPECT_TRUE(s.finish(serial->get_line_coding())->ok());
  EXPECT_TRUE(s.finish(serial->write(bytes("to the peer")))->ok());
  // the host's packet waits in the port's bank until the bridge is armed: the peer answers
  // once it has it, or the device would drop what came before the arming
  EXPECT_TRUE(s.run_until([&] { return peer.received().size() == 11; }, 0.05));
  peer.send_framing_errors(1);
  peer.type("to the host");
  s.run_for(0.02);
  s.host->capture("");
  ASSERT_EQ(std::system(("tshark -r " + pcap + " -V > " + text_file + " 2>&1").c_str()), 0);
  std::ifstream f(text_file);
  std::string out{std::istreambuf_iterator<char>(f), {}};
  EXPECT_EQ(out.find("Malformed"), std::string::npos) << out;
  EXPECT_EQ(out.find("[Expert Info (Error"), std::string::npos) << out;
  // The order follows the session: the client sets the control lines on opening, before the test
  // sets and reads the line coding, and the error notification comes last.
  EXPECT_TRUE(in_order(out, {"INTERFACE DESCRIPTOR (0.0): class Communications and CDC Control",
                             "Request Code: SET CONTROL LINE STATE (0x22)", "Request Code: SET LINE CODING (0x20)",
                             "Request Code: GET LINE CODING (0x21)", "Notification Code: SERIAL STATE (0x20)"}))
      << out.substr(0, 4000);
}

}  // namespace
}  // namespace qn48sim
