// keyhid in each layout against the simulated host with its keyboard client: start-up,
// the keyboard's descriptors, the HID requests, keys from the push buttons, LED reports
// and remote wake-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "board/buttons.h"
#include "host/usb/keyboard.h"
#include "usb_session.h"

namespace qn48sim {
namespace {

// Ends in the middle of a console line: whatever the USB trace prints next follows straight on, so
// tests match this text as a prefix or as the first of several pieces, never as the whole console.
const char* const startup = "-- Keyhid 1.4 --\n\rUSBD_Init\n\rVBus configuration\n\rconn\n\rConn ";

// 61 bytes. hid_descriptor below carries this length in its last two bytes, low byte first (0x3D,
// 0x00), and the tests expect it in the "Write0(61) " trace too, so a change of size has to be
// made in all these places.
const Bytes report_descriptor = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x08, 0x05, 0x07, 0x19,
                                 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x81, 0x02, 0x95, 0x03, 0x75, 0x08,
                                 0x15, 0x00, 0x25, 0x53, 0x05, 0x07, 0x19, 0x00, 0x29, 0x53, 0x81, 0x00, 0x95,
                                 0x03, 0x75, 0x01, 0x05, 0x08, 0x15, 0x00, 0x25, 0x01, 0x19, 0x01, 0x29, 0x03,
                                 0x91, 0x02, 0x95, 0x01, 0x75, 0x05, 0x91, 0x01, 0xC0};
const Bytes hid_descriptor = {0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3D, 0x00};

// Host to device is a zero direction bit, so the OUT form needs no flag for it and the IN form
// only adds TO_HOST.
constexpr std::uint8_t class_out = usb::CLASS | usb::RECIPIENT_INTERFACE;
constexpr std::uint8_t class_in = usb::TO_HOST | class_out;

// The line the program prints for an LED report, one argument per bit from bit 0 up: 0x01 gives
// (1, 0, 0), 0x02 gives (0, 1, 0), 0x04 gives (0, 0, 1) and 0x07 gives (1, 1, 1).
std::string leds_line(int num, int caps, int scroll) {
  return "-I- Num Lock " + std::to_string(num) + " Caps Lock " + std::to_string(caps) + " Scroll Lock " +
         std::to_string(scroll) + "\n\r";
}

// Common ground of the layout tests: the parameter picks the image, and the USB session is a base
// class, so sim, host and log are used directly.
class Keyhid : public ::testing::TestWithParam<const char*>, public UsbSession {
 protected:
  // Leaves the cable unplugged, so that a test can choose between polled() and watching the start
  // without VBUS. The raw keyboard pointer is taken before the move, which empties the unique_ptr.
  void SetUp() override {
    ASSERT_TRUE(load(testing::image("keyhid", GetParam()))) << sim.error();
    auto client = std::make_unique<UsbKeyboard>();
    keyboard = client.get();
    host->add_client(std::move(client));
    buttons = &sim.machine().get<Buttons>("buttons");
  }
  // Plugged in at reset, enumerated, and the keyboard polled.
  void polled() {
    host->plug();
    ASSERT_TRUE(configured());
    ASSERT_TRUE(run_until([&] { return keyboard->polling(); }, 0.5));
    run_for(0.02);
  }
  // Button 1 or 2 (keyhid's 0 or 1) pressed now for `hold` seconds.
  void press(unsigned button, double hold, bool bounce = false) {
    // Starts the press at the current simulated time without running the simulation, so the caller
    // has to run on for the program to react. Two calls with no run between them begin at the same
    // instant.
    buttons->press(button, sim.machine().now(), from_seconds(hold), bounce);
  }
  // Bytes of the reports from index `from` on, without their times. A test that knows how many
  // reports came earlier can look at the new ones alone; an index at or past the end gives an
  // empty list.
  std::vector<Bytes> reports(std::size_t from = 0) const {
    std::vector<Bytes> out;
    for (std::size_t i = from; i < keyboard->reports().size(); ++i) out.push_back(keyboard->reports()[i].bytes);
    return out;
  }
  // Hides UsbSession::request, which takes a whole setup packet: tests that send a standard
  // request have to write UsbSession::request. The transfer is returned whatever its status, so
  // callers can check for a stall.
  UsbTransferPtr request(std::uint8_t type, std::uint8_t code, std::uint16_t value, std::uint16_t length,
                         Bytes out = {}) {
    return finish(keyboard->class_request(type, code, value, length, std::move(out)));
  }
  UsbKeyboard* keyboard = nullptr;
  Buttons* buttons = nullptr;
};

TEST_P(Keyhid, EnumeratesAsAKeyboard) {
  polled();
  // rfind with position 0 can match only at the very beginning, so this is a starts-with test.
  EXPECT_EQ(sim.console().rfind(startup, 0), 0u) << sim.console().substr(0, 300);
  const UsbDeviceInfo& d = host->device();
  // Compares bytes 0 to 7 here and 12 to the end below. Bytes 8 to 11, the vendor and product IDs,
  // are left unchecked.
  EXPECT_EQ(Bytes(d.device.begin(), d.device.begin() + 8), (Bytes{0x12, 0x01, 0x00, 0x02, 0, 0, 0, 0x40}));
  EXPECT_EQ(Bytes(d.device.begin() + 12, d.device.end()), (Bytes{0x00, 0x01, 1, 2, 3, 1}));
  // 41 is 0x29, the total length in the configuration header: 9 for the header, 9 for the
  // interface, 9 for the HID descriptor and 7 for each of two endpoints. It is an ASSERT because
  // the slices below index by these offsets.
  ASSERT_EQ(d.configuration.size(), 41u);
  EXPECT_EQ(Bytes(d.configuration.begin(), d.configuration.begin() + 9),
            (Bytes{0x09, 0x02, 0x29, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32}));
  EXPECT_EQ(Bytes(d.configuration.begin() + 9, d.configuration.begin() + 18),
            (Bytes{0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Bytes(d.configuration.begin() + 18, d.configuration.begin() + 27), hid_descriptor);
  EXPECT_EQ(Bytes(d.configuration.begin() + 27, d.configuration.end()),
            (Bytes{0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0A, 0x07, 0x05, 0x02, 0x03, 0x01, 0x00, 0x0A}));
  // The same two endpoints as the host parsed them: 4 bytes to the host for a key report, 1 byte
  // from it for the LEDs.
  auto eps = d.endpoints();
  ASSERT_EQ(eps.size(), 2u);
  EXPECT_EQ(eps[0].address, 0x81);
  EXPECT_EQ(eps[0].max_packet, 4);
  EXPECT_EQ(eps[0].interval, 10);
  EXPECT_EQ(eps[1].address, 0x02);
  EXPECT_EQ(eps[1].max_packet, 1);
  EXPECT_EQ(d.string(1), "KYLOR");
  EXPECT_EQ(d.string(2), "KYLOR QN48 HID KEYBOARD");
  EXPECT_EQ(d.string(3), "0123456789AF");
  EXPECT_EQ(d.strings.at(0), (Bytes{4, 3, 0x09, 0x04}));
  EXPECT_EQ(keyboard->hid_descriptor(), hid_descriptor);
  EXPECT_EQ(keyboard->report_descriptor(), report_descriptor);
  EXPECT_TRUE(in_order(sim.console(), {startup, "NewReq ", "Std ", "gDesc ", "sCfg ", "SetCfg(1) ", "NewReq ",
                                       "HID ", "NewReq ", "Report ", "NewReq ", "sIdle(0) "}));
  EXPECT_NE(log.find("keyboard: HID 1.11, report descriptor of 61 bytes"), std::string::npos) << log;
}

TEST_P(Keyhid, AnswersTheHidRequests) {
  polled();
  // One request and its outcome. `data` is compared only when the status is Ok; `console` lists
  // trace pieces expected, in order, after the request was sent.
  struct Case {
    const char* what;
    std::uint8_t type, code;
    std::uint16_t value, length;
    Bytes out;
    UsbStatus status;
    Bytes data;
    std::vector<std::string> console;
  };
  const std::uint8_t standard_interface = usb::TO_HOST | usb::RECIPIENT_INTERFACE;
  const std::uint8_t vendor = usb::TO_HOST | usb::VENDOR | usb::RECIPIENT_INTERFACE;
  // The order matters, since all cases run on one device that keeps its state. The output report
  // reads 0 until SET_REPORT stores 0x02, which the next case reads back; SET_IDLE 0x2000 carries
  // 0x20 in its high byte, traced as 32 and returned by GET_IDLE. A descriptor answer is the
  // smaller of the requested length and 61: 255 gives 61, 9 gives 9. Length 0x100 also gives 61,
  // though its low byte is zero.
  const Case cases[] = {
      {"report descriptor, 255", standard_interface, usb::GET_DESCRIPTOR, 0x2200, 255, {}, UsbStatus::Ok,
       report_descriptor, {"NewReq ", "Report ", "Write0(61) "}},
      {"report descriptor, 9", standard_interface, usb::GET_DESCRIPTOR, 0x2200, 9, {}, UsbStatus::Ok,
       Bytes(report_descriptor.begin(), report_descriptor.begin() + 9), {"Report ", "Write0(9) "}},
      {"report descriptor, 0x100", standard_interface, usb::GET_DESCRIPTOR, 0x2200, 0x100, {}, UsbStatus::Ok,
       report_descriptor, {"Report ", "Write0(61) "}},
      {"HID descriptor", standard_interface, usb::GET_DESCRIPTOR, 0x2100, 9, {}, UsbStatus::Ok, hid_descriptor,
       {"HID ", "Write0(9) "}},
      {"GET_REPORT input", class_in, UsbKeyboard::GET_REPORT, 0x0100, 8, {}, UsbStatus::Ok, {0, 0, 0, 0},
       {"gReport ", "In ", "Write0(4) "}},
      {"GET_REPORT output", class_in, UsbKeyboard::GET_REPORT, 0x0200, 8, {}, UsbStatus::Ok, {0},
       {"gReport ", "Out ", "Write0(1) "}},
      {"GET_REPORT feature", class_in, UsbKeyboard::GET_REPORT, 0x0300, 8, {}, UsbStatus::Stall, {},
       {"gReport ", "Stall0 "}},
      {"SET_REPORT output", class_out, UsbKeyboard::SET_REPORT, 0x0200, 1, {0x02}, UsbStatus::Ok, {},
       {"sReport ", "Read0(1) ", "oReport ", leds_line(0, 1, 0), "Write0(0) "}},
      {"GET_REPORT output after it", class_in, UsbKeyboard::GET_REPORT, 0x0200, 1, {}, UsbStatus::Ok, {0x02},
       {"Out "}},
      {"SET_REPORT output, 2 bytes", class_out, UsbKeyboard::SET_REPORT, 0x0200, 2, {0x01, 0x00}, UsbStatus::Stall,
       {}, {"sReport ", "Stall0 "}},
      {"SET_REPORT input", class_out, UsbKeyboard::SET_REPORT, 0x0100, 1, {0x01}, UsbStatus::Stall, {},
       {"sReport ", "Stall0 "}},
      {"SET_IDLE 0x20", class_out, UsbKeyboard::SET_IDLE, 0x2000, 0, {}, UsbStatus::Ok, {}, {"sIdle(32) "}},
      {"GET_IDLE", class_in, UsbKeyboard::GET_IDLE, 0, 1, {}, UsbStatus::Ok, {0x20}, {"gIdle ", "Write0(1) "}},
      {"GET_PROTOCOL", class_in, 0x03, 0, 1, {}, UsbStatus::Stall, {},
       {"HIDDKeyboardDriver_RequestHandler: Unknown request 0x03\n\r", "Stall0 "}},
      {"SET_PROTOCOL", class_out, 0x0B, 0, 0, {}, UsbStatus::Stall, {},
       {"HIDDKeyboardDriver_RequestHandler: Unknown request 0x0B\n\r"}},
      {"vendor request", vendor, 0x01, 0, 4, {}, UsbStatus::Stall, {}, {"NewReq ", "Stall0 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t from = sim.console().size();
    auto t = request(c.type, c.code, c.value, c.length, c.out);
    // Gives the program time to print what follows the end of the transfer before the console is
    // read.
    run_for(0.02);
    EXPECT_EQ(t->status, c.status);
    if (c.status == UsbStatus::Ok) {
      EXPECT_EQ(t->data, c.data);
    }
    EXPECT_TRUE(in_order(since(from), c.console));
  }
  // 0x0A is the HID code for SET_IDLE. The search covers the whole console, so it includes the
  // request made during enumeration as well as the case above.
  EXPECT_EQ(sim.console().find("Unknown request 0x0A"), std::string::npos);

  // An output report on endpoint 2: the hook, and the next read armed for the one after.
  for (std::uint8_t leds : {0x07, 0x01}) {
    // The second pass can succeed only if the first one left a new read armed.
    std::size_t from = sim.console().size();
    EXPECT_TRUE(finish(keyboard->set_leds(leds))->ok());
    run_for(0.02);
    EXPECT_TRUE(in_order(since(from), {"Ept2 ", "Rd ", "oReport ", leds == 7 ? leds_line(1, 1, 1) : leds_line(1, 0, 0),
                                       "Read2(1) "}));
  }
}

// A SET_REPORT that the next setup packet cuts off before its data stage calls no hook
// and sends nothing; the next request is answered as usual.
TEST_P(Keyhid, AnAbortedSetReportDoesNothing) {
  polled();
  std::size_t from = sim.console().size();
  // The setup packet announces one data byte that is never sent, so the device is left with a read
  // pending on endpoint 0.
  auto t = raw({class_out, UsbKeyboard::SET_REPORT, 0x0200, 0, 1}, {false, 0, {}, false});
  EXPECT_EQ(t->status, UsbStatus::Ok) << "the setup stage alone";
  run_for(0.01);  // the device has taken the request and waits for its data stage
  // Serves twice: its setup packet cuts off the pending data stage, and the answer 0 shows that
  // the LED state was not changed.
  auto after = request(class_in, UsbKeyboard::GET_REPORT, 0x0200, 1);
  EXPECT_TRUE(after->ok());
  EXPECT_EQ(after->data, Bytes{0});
  run_for(0.02);
  // "oReport " is expected even for the cut-off transfer, so it does not show that the hook ran.
  // The missing LED line checked next is what shows that it did not.
  EXPECT_TRUE(in_order(since(from), {"sReport ", "Read0(1) ", "Stp ", "EoT ", "oReport ", "gReport "}));
  EXPECT_EQ(since(from).find("-I- Num Lock"), std::string::npos) << since(from);
  // endpoint 2 still reads reports
  EXPECT_TRUE(finish(keyboard->set_leds(0x04))->ok());
  run_for(0.02);
  EXPECT_TRUE(in_order(since(from), {leds_line(0, 0, 1)}));
}

// A halt of endpoint 2 aborts its read; clearing it arms the read again at once.
TEST_P(Keyhid, OutputEndpointReadsAgainAfterItsHaltIsCleared) {
  polled();
  UsbSetup halt{usb::RECIPIENT_ENDPOINT, usb::SET_FEATURE, usb::ENDPOINT_HALT, 0x02, 0};
  EXPECT_TRUE(UsbSession::request(halt)->ok());
  EXPECT_EQ(finish(keyboard->set_leds(0x01))->status, UsbStatus::Stall);
  // Marked after the stalled transfer, so that the trace checked below belongs to clearing the
  // halt and what follows.
  std::size_t from = sim.console().size();
  EXPECT_TRUE(finish(host->clear_halt(0x02))->ok());
  run_for(0.02);
  EXPECT_TRUE(in_order(since(from), {"Unhalt2 ", "Read2(1) "}));
  EXPECT_TRUE(finish(keyboard->set_leds(0x02))->ok());
  run_for(0.02);
  EXPECT_TRUE(in_order(since(from), {leds_line(0, 1, 0)}));
}

TEST_P(Keyhid, KeysFromTheButtons) {
  polled();
  std::size_t from = sim.console().size();
  press(1, 0.1);
  run_for(0.2);
  EXPECT_TRUE(in_order(since(from), {"-I- Key 0 has been pressed\n\r", "-I- Key 0 has been released\n\r"}));
  // Each report is a modifier byte and three key slots. Button 1 puts 0x04 in the first slot, and
  // the release sends all zeros.
  EXPECT_EQ(reports(), (std::vector<Bytes>{{0, 0x04, 0, 0}, {0, 0, 0, 0}}));
  ASSERT_EQ(keyboard->events().size(), 2u);
  EXPECT_EQ(keyboard->events()[0].usage, 0x04);
  EXPECT_TRUE(keyboard->events()[0].pressed);
  EXPECT_FALSE(keyboard->events()[1].pressed);
  EXPECT_NE(log.find("keyboard: report 00 04 00 00: a"), std::string::npos) << log;

  from = sim.console().size();
  press(2, 0.05);
  run_for(0.1);
  EXPECT_TRUE(in_order(since(from), {"-I- Key 1 has been pressed\n\r", "-I- Key 1 has been released\n\r"}));
  // Each press and release adds two reports, so the index grows by two per step: 2 here, then 4
  // and 6 below.
  EXPECT_EQ(reports(2), (std::vector<Bytes>{{0, 0x53, 0, 0}, {0, 0, 0, 0}}));
  EXPECT_NE(log.find("keyboard: report 00 53 00 00: Keypad Num Lock"), std::string::npos) << log;

  // both in one pass
  press(1, 0.05);
  press(2, 0.05);
  run_for(0.1);
  EXPECT_EQ(reports(4), (std::vector<Bytes>{{0, 0x04, 0x53, 0}, {0, 0, 0, 0}}));

  // held: one report, nothing repeated
  press(1, 0.5);
  run_for(0.4);
  // 0.4 s into a press of 0.5 s, so the release is still to come; the further 0.2 s takes it in
  // and makes two reports.
  EXPECT_EQ(reports(6), (std::vector<Bytes>{{0, 0x04, 0, 0}}));
  run_for(0.2);
  EXPECT_EQ(reports(6).size(), 2u);
}

// A second key that changes while the first report waits for the host's poll goes out
// once, in the next report, whatever the poll's phase.
TEST_P(Keyhid, AChangeWhileTheReportWaitsGoesOutOnce) {
  polled();
  for (double gap : {0.002, 0.004, 0.006, 0.009}) {
    SCOPED_TRACE(gap);
    std::size_t from = keyboard->reports().size();
    press(1, 0.1);
    // The hold is shortened by the gap so that both keys are released together: with a gap of
    // 0.004 s the second is held for 0.096 s and both end at 0.1 s. That is why a single all-zero
    // report closes the list.
    buttons->press(2, sim.machine().now() + from_seconds(gap), from_seconds(0.1 - gap));
    run_for(0.2);
    EXPECT_EQ(reports(from), (std::vector<Bytes>{{0, 0x04, 0, 0}, {0, 0x04, 0x53, 0}, {0, 0, 0, 0}}));
  }
}

TEST_P(Keyhid, ABouncyPressTypesOneKey) {
  polled();
  std::size_t from = sim.console().size();
  press(1, 0.05, true);
  run_for(0.1);
  std::string text = since(from);
  // Equal positions mean the word occurs at most once, since both searches give npos when it is
  // absent. The exact report list below shows that the press and the release did come.
  EXPECT_EQ(text.find("pressed"), text.rfind("pressed")) << text;
  EXPECT_EQ(text.find("released"), text.rfind("released")) << text;
  EXPECT_EQ(reports(), (std::vector<Bytes>{{0, 0x04, 0, 0}, {0, 0, 0, 0}}));
}

// The configuration does not announce remote wake-up: a host that follows it never
// enables it, and a press while suspended waits for the host's resume.
TEST_P(Keyhid, APressWhileSuspendedWaitsForTheResume) {
  polled();
  host->suspend();
  // Calls the program's own USBD_GetState, which gives 0 once suspended. The fallback 9 only has
  // to differ from 0, so that a failed call is not taken for suspension.
  ASSERT_TRUE(run_until([&] { return sim.call("USBD_GetState").value_or(9) == 0; }, 0.1));
  press(1, 0.5);
  run_for(0.1);
  EXPECT_TRUE(in_order(sim.console(), {"Susp ", "-I- Key 0 has been pressed\n\r"}));
  EXPECT_EQ(host->remote_wakeups() + host->refused_wakeups(), 0u);
  EXPECT_TRUE(keyboard->reports().empty());
  bool resumed = false;
  host->resume([&] { resumed = true; });
  ASSERT_TRUE(run_until([&] { return resumed; }, 0.1));
  run_for(0.05);
  // The button is still held, since its 0.5 s have not run out, so the press is the only report.
  EXPECT_EQ(reports(), (std::vector<Bytes>{{0, 0x04, 0, 0}}));
}

TEST_P(Keyhid, RemoteWakeUpWhenTheHostEnablesItAnyway) {
  polled();
  // Sent before the suspend, because a suspended bus carries no requests.
  EXPECT_TRUE(UsbSession::request({0, usb::SET_FEATURE, usb::DEVICE_REMOTE_WAKEUP, 0, 0})->ok());
  host->suspend();
  ASSERT_TRUE(run_until([&] { return sim.call("USBD_GetState").value_or(9) == 0; }, 0.1));
  run_for(0.02);
  press(1, 0.5);
  // The test never calls host->resume, so a report can arrive only if the device itself woke the
  // bus.
  ASSERT_TRUE(run_until([&] { return !keyboard->reports().empty(); }, 0.2));
  EXPECT_EQ(host->remote_wakeups(), 1u);
  EXPECT_EQ(host->refused_wakeups(), 0u);
  EXPECT_TRUE(in_order(sim.console(), {"Susp ", "-I- Key 0 has been pressed\n\r", "RWUp ", "Res "}));
  EXPECT_EQ(reports(), (std::vector<Bytes>{{0, 0x04, 0, 0}}));
}

TEST_P(Keyhid, StartsWithoutVbusAndFollowsThePlug) {
  const char* without = "-- Keyhid 1.4 --\n\rUSBD_Init\n\rVBus configuration\n\rDisc ";
  ASSERT_EQ(sim.run_until_console(without, 1.0).outcome, Outcome::Condition) << sim.console();
  run_for(0.05);
  // An exact comparison after another 50 ms: without VBUS the program prints nothing more.
  EXPECT_EQ(sim.console(), without);
  host->plug();
  ASSERT_TRUE(configured());
  ASSERT_TRUE(run_until([&] { return keyboard->polling(); }, 0.5));
  EXPECT_TRUE(in_order(sim.console(), {without, "VBUS conn\n\rConn ", "SetCfg(1) "}));
  press(2, 0.05);
  run_for(0.1);
  EXPECT_EQ(reports(), (std::vector<Bytes>{{0, 0x53, 0, 0}, {0, 0, 0, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, Keyhid, ::testing::ValuesIn(testing::layouts("keyhid")));

// A capture of a keyhid run decodes as HID in a standard dissector, without malformed packets.
TEST(KeyhidCapture, DecodesAsHid) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not on the PATH";
  UsbSession s;
  ASSERT_TRUE(s.load(testing::image("keyhid", "sdram"))) << s.sim.error();
  auto client = std::make_unique<UsbKeyboard>();
  UsbKeyboard* keyboard = client.get();
  s.host->add_client(std::move(client));
  std::string pcap = ::testing::TempDir() + "keyhid.pcap", text_file = pcap + ".txt";
  // Started before the plug so that the capture holds the enumeration, whose descriptors the
  // dissector needs to recognise the later transfers as HID.
  ASSERT_TRUE(s.host->capture(pcap));
  s.host->plug();
  ASSERT_TRUE(s.run_until([&] { return keyboard->polling(); }, 1.0));
  s.sim.machine().get<Buttons>("buttons").press(1, s.sim.machine().now(), from_seconds(0.05));
  s.run_for(0.1);
  EXPECT_TRUE(s.finish(keyboard->set_leds(0x01))->ok());
  s.host->capture("");
  // tshark's error output goes into the same file, so its messages are searched along with the
  // decoded packets.
  ASSERT_EQ(std::system(("tshark -r " + pcap + " -V > " + text_file + " 2>&1").c_str()), 0);
  std::ifstream f(text_file);
  std::string text{std::istreambuf_iterator<char>(f), {}};
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Expert Info (Error"), std::string::npos) << text;
  EXPECT_TRUE(in_order(text, {"HID DESCRIPTOR", "bcdHID: 0x0111", "HID Report"})) << text.substr(0, 4000);
}

}  // namespace
}  // namespace qn48sim
