// usbenum in each layout against the simulated host: start-up, enumeration with its
// traces, the standard requests of a configured bare device, suspend and resume with
// the LEDs, bus reset, remote wake-up features, endpoint numbers beyond the port, and
// VBUS on PC5.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "board/leds.h"
#include "chip/pmc.h"
#include "usb_session.h"
#include "board/qn48vx220_dev.h"

namespace qn48sim {
namespace {

// Runs the usbenum image in the simulator against a simulated USB host and checks both ends: the
// bytes the host received and the console traces the firmware printed. The fixture loads the image
// for one layout, then a test plugs the cable, waits for configuration and drives the host while
// the run calls advance simulated time. Where a test checks the traces of one action, it notes the
// console length first and looks only at what follows. The capture test at the end has its own
// session and hands the recorded traffic to tshark.
const char* const startup_with_vbus =
    "-- Usbenum 1.4 --\n\rVBus configuration\n\rconn\n\rConn USB initialization\n\rUSBD_Init\n\r"
    "Connecting device\n\rVBus configuration\n\rconn\n\rConn ";
const char* const startup_without_vbus =
    "-- Usbenum 1.4 --\n\rVBus configuration\n\rDisc USB initialization\n\rUSBD_Init\n\r"
    "Connecting device\n\rVBus configuration\n\rDisc ";

constexpr std::uint8_t device_recipient = 0, interface_recipient = 1, endpoint_recipient = 2;

class Usbenum : public ::testing::TestWithParam<const char*>, public UsbSession {
 protected:
  void SetUp() override {
    // A fatal assertion here ends SetUp, and GoogleTest then skips the test body, so no test uses
    // the simulator after a failed load.
    ASSERT_TRUE(load(testing::image("usbenum", GetParam()))) << sim.error();
    leds = sim.machine().find<Leds>("leds");
  }
  // Plugged in at reset and enumerated by the host.
  void enumerated() {
    host->plug();
    ASSERT_TRUE(configured());
    run_for(0.02);  // the last status stage's interrupt has printed
  }
  // Runs the firmware's own function in the simulator. The values the tests rely on are 0
  // suspended or not yet powered, 2 powered, 3 default, 4 addressed and 5 configured. A call that
  // yields nothing gives 99, which matches none of them.
  int state() { return static_cast<int>(sim.call("USBD_GetState").value_or(99)); }
  // Reads n bytes of the image at a symbol through word reads. Each byte address is rounded down
  // to its word and the byte is shifted out in little-endian order: for an address ending in 3,
  // the word at 0 is read and shifted right by 24. An unknown symbol records a failure and leaves
  // n zeros, and an unreadable word also counts as zero.
  Bytes image_bytes(const char* symbol, std::size_t n) {
    Bytes out(n);
    auto at = sim.symbol(symbol);
    EXPECT_TRUE(at) << symbol;
    for (std::size_t i = 0; at && i < n; ++i) {
      auto w = sim.read_word(static_cast<std::uint32_t>((*at + i) & ~3u));
      out[i] = static_cast<std::uint8_t>(w.value_or(0) >> (8 * ((*at + i) & 3)));
    }
    return out;
  }
  Leds* leds = nullptr;
};

TEST_P(Usbenum, EnumeratesWithItsDescriptorsAndTraces) {
  enumerated();
  // rfind with position 0 can match only at the very start, so this is a prefix test: nothing may
  // be printed before the start-up text.
  EXPECT_EQ(sim.console().rfind(startup_with_vbus, 0), 0u) << sim.console().substr(0, 300);
  // The symbol is the mangled name of a file-local variable, so renaming it or giving it external
  // linkage in the firmware breaks this lookup. Only bytes 8 to 11, the vendor and product
  // identifiers, are taken from the image; the other bytes of the expected descriptor are fixed
  // here.
  Bytes built = image_bytes("_ZL19usbDeviceDescriptor", 18);
  Bytes device = {0x12, 0x01, 0x00, 0x02, 0, 0, 0, 0x40, built[8], built[9], built[10], built[11], 0x01, 0, 0, 0, 0, 1};
  EXPECT_EQ(host->device().device, device);
  // Total length 18 is the 9-byte configuration descriptor plus one 9-byte interface descriptor
  // with no endpoints. 0xC0 marks the device self-powered, and 0x32 is 50 units of 2 mA, or 100
  // mA.
  EXPECT_EQ(host->device().configuration,
            (Bytes{9, 2, 18, 0, 1, 1, 0, 0xC0, 0x32, 9, 4, 0, 0, 0, 0, 0, 0, 0}));
  // The three string indexes in the device descriptor are zero, so the host's request for the
  // language table has to be refused, and enumeration must still succeed.
  EXPECT_NE(log.find("language table: stall"), std::string::npos) << log;
  EXPECT_EQ(host->address(), 2);
  EXPECT_EQ(udp->bus_read(Udp::FADDR), Udp::FEN | 2u);
  // USB 2.0 gives a device 2 ms from SET_ADDRESS's status stage to its new address.
  double applied = to_seconds(udp->address_enabled_at() - host->address_set_at());
  RecordProperty("set_address_to_address_ms", std::to_string(applied * 1e3));
  std::printf("SET_ADDRESS status stage to address applied: %.3f ms (%s)\n", applied * 1e3, GetParam());
  EXPECT_GT(applied, 0.0);
  EXPECT_LT(applied, 2e-3);
  EXPECT_EQ(state(), 5);
  // Drops the start-up text, already checked above, so that the sequence below can match only
  // traces of the bus traffic.
  std::string usb = sim.console().substr(std::string(startup_with_vbus).size());
  // The order carries the protocol rule for SET_ADDRESS: the zero-length status packet (Write0(0),
  // then EoT) completes before SetAddr(2), because the host still expects that packet from address
  // 0. The first descriptor read comes before a second bus reset, and the later reads use the new
  // address. The configuration is fetched twice, first 9 bytes to learn the total length, then all
  // 18.
  EXPECT_TRUE(in_order(usb, {"Hlr ", "Res ", "\n\r", "Hlr ", "EoBRes ", "CfgEpt0 ", "\n\r",
                             "Hlr ", "Ept0 ", "Stp ", "Std ", "gDesc ", "FS ", "Dev ", "Write0(18) ", "\n\r",
                             "EoBRes ", "CfgEpt0 ",
                             "Stp ", "Std ", "sAddr ", "Write0(0) ", "\n\r", "Hlr ", "Ept0 ", "Wr ", "0 ", "EoT ",
                             "SetAddr(2) ", "\n\r",
                             "Stp ", "Std ", "gDesc ", "FS ", "Dev ", "Write0(18) ", "\n\r", "Wr ", "18 ", "EoT ",
                             "Rd ", "Ack ",
                             "Stp ", "Std ", "gDesc ", "FS ", "Cfg ", "Write0(9) ", "Wr ", "9 ", "EoT ", "Rd ", "Ack ",
                             "Stp ", "Std ", "gDesc ", "FS ", "Cfg ", "Write0(18) ", "Wr ", "18 ", "EoT ",
                             "Stp ", "Std ", "gDesc ", "FS ", "Str0 ", "Stall0 ", "\n\r", "Sta ",
                             "Stp ", "Std ", "sCfg ", "SetCfg(1) ", "Write0(0) ", "\n\r",
                             "Hlr ", "Ept0 ", "Wr ", "0 ", "EoT ", "ConfigurationChanged ", "\n\r"}));
}

TEST_P(Usbenum, StartsWithoutVbusAndFollowsThePlug) {
  ASSERT_EQ(sim.run_until_console(startup_without_vbus, 1.0).outcome, Outcome::Condition) << sim.console();
  run_for(0.05);
  // Comparing the whole console after another 50 ms shows that the firmware prints nothing more
  // while it waits for VBUS.
  EXPECT_EQ(sim.console(), startup_without_vbus);
  EXPECT_EQ(state(), 0);
  host->plug();
  ASSERT_TRUE(configured());
  run_for(0.02);
  EXPECT_TRUE(in_order(sim.console(), {startup_without_vbus, "VBUS conn\n\rConn ", "ConfigurationChanged "}));
}

TEST_P(Usbenum, AnswersTheStandardRequestsOfABareDevice) {
  enumerated();
  struct Case {
    const char* what;
    UsbSetup setup;
    bool stalled;
    Bytes data;
  };
  // Expected data for the descriptor reads is cut from what the host collected during enumeration.
  // A short request returns just that many bytes, while asking for 255 returns the 18 that exist.
  // The refused requests name things this device lacks: strings, a qualifier, alternate settings,
  // and endpoints 6 and 15, which lie beyond the port. The device status comes last, so it is read
  // after all the refusals.
  const Case cases[] = {
      {"device descriptor, 8 bytes", usb::get_descriptor(usb::DEVICE, 0, 8), false, Bytes(host->device().device.begin(), host->device().device.begin() + 8)},
      {"configuration, 9 bytes", usb::get_descriptor(usb::CONFIGURATION, 0, 9), false, Bytes(host->device().configuration.begin(), host->device().configuration.begin() + 9)},
      {"configuration, 255 bytes", usb::get_descriptor(usb::CONFIGURATION, 0, 255), false, host->device().configuration},
      {"string 0", usb::get_descriptor(usb::STRING, 0, 255), true, {}},
      {"string 1", usb::get_descriptor(usb::STRING, 1, 255, 0x0409), true, {}},
      {"string 2", usb::get_descriptor(usb::STRING, 2, 255, 0x0409), true, {}},
      {"device qualifier", usb::get_descriptor(usb::DEVICE_QUALIFIER, 0, 10), true, {}},
      {"interface descriptor type", usb::get_descriptor(usb::INTERFACE, 0, 9), true, {}},
      {"GET_CONFIGURATION", {usb::TO_HOST, usb::GET_CONFIGURATION, 0, 0, 1}, false, {1}},
      {"GET_INTERFACE", {usb::TO_HOST | interface_recipient, usb::GET_INTERFACE, 0, 0, 1}, true, {}},
      {"SET_INTERFACE", {interface_recipient, usb::SET_INTERFACE, 0, 0, 0}, true, {}},
      {"GET_STATUS of the interface", {usb::TO_HOST | interface_recipient, usb::GET_STATUS, 0, 0, 2}, true, {}},
      {"SET_DESCRIPTOR", {0, usb::SET_DESCRIPTOR, 0x0100, 0, 0}, true, {}},
      {"GET_STATUS endpoint 0", {usb::TO_HOST | endpoint_recipient, usb::GET_STATUS, 0, 0x80, 2}, false, {0, 0}},
      {"GET_STATUS endpoint 6", {usb::TO_HOST | endpoint_recipient, usb::GET_STATUS, 0, 0x86, 2}, true, {}},
      {"CLEAR_FEATURE halt endpoint 6", {endpoint_recipient, usb::CLEAR_FEATURE, usb::ENDPOINT_HALT, 6, 0}, true, {}},
      {"SET_FEATURE halt endpoint 15", {endpoint_recipient, usb::SET_FEATURE, usb::ENDPOINT_HALT, 0x8F, 0}, true, {}},
      {"SET_FEATURE test mode", {0, usb::SET_FEATURE, 2, 0x0100, 0}, true, {}},
      {"GET_STATUS device", {usb::TO_HOST, usb::GET_STATUS, 0, 0, 2}, false, {1, 0}},
  };
  for (const Case& c : cases) {
    auto t = request(c.setup);
    EXPECT_EQ(t->status, c.stalled ? UsbStatus::Stall : UsbStatus::Ok) << c.what;
    // A stalled request has no data worth comparing, so the data field of those cases is left
    // empty and ignored.
    if (!c.stalled) {
      EXPECT_EQ(t->data, c.data) << c.what;
    }
  }
  EXPECT_TRUE(in_order(sim.console(), {"gSta ", "Ept ", "gSta ", "Ept ", "Stall0 ", "cFeat "}));
  // A stall on endpoint 0 refuses one request only; the device must still be configured after all
  // of them.
  EXPECT_EQ(state(), 5);
}

// usbenum never signals a wake-up itself (the keyboard does); the host's feature
// requests still set and clear the flag that GET_STATUS reports.
TEST_P(Usbenum, RemoteWakeUpFeature) {
  enumerated();
  EXPECT_EQ(status(device_recipient), 0x0001) << "self-powered once configured";
  EXPECT_TRUE(request({0, usb::SET_FEATURE, usb::DEVICE_REMOTE_WAKEUP, 0, 0})->ok());
  // Bit 0 is self-powered and bit 1 is remote wake-up, so setting the feature turns 1 into 3
  // without disturbing bit 0.
  EXPECT_EQ(status(device_recipient), 0x0003);
  EXPECT_TRUE(request({0, usb::CLEAR_FEATURE, usb::DEVICE_REMOTE_WAKEUP, 0, 0})->ok());
  EXPECT_EQ(status(device_recipient), 0x0001);
  EXPECT_TRUE(in_order(sim.console(), {"sFeat ", "RmWU ", "gSta ", "Dev ", "cFeat ", "RmWU "}));
}

TEST_P(Usbenum, SuspendAndResumeKeepTheConfiguration) {
  enumerated();
  std::size_t from = sim.console().size();
  host->suspend();
  ASSERT_TRUE(run_until([&] { return state() == 0; }, 0.1));
  // The state changes before the rest of the suspend work is sure to be finished, so the traces,
  // LEDs and clocks are checked 10 ms later.
  run_for(0.01);
  EXPECT_TRUE(in_order(since(from), {"Hlr ", "Susp ", "\n\r"}));
  EXPECT_FALSE(leds->lit(0));
  EXPECT_FALSE(leds->lit(1));
  Pmc& pmc = sim.machine().get<Pmc>("pmc");
  // In suspend both clocks of the USB port are off and its transceiver is disabled. After resume
  // the transceiver must be enabled again, or the status request at the end of this test could not
  // be answered.
  EXPECT_FALSE(pmc.peripheral_enabled(qn48vx220_dev::udp.id));
  EXPECT_FALSE(pmc.system_clock_enabled(Udp::usb_system_clock));
  EXPECT_TRUE(udp->bus_read(Udp::TXVC) & Udp::TXVDIS);

  bool resumed = false;
  host->resume([&] { resumed = true; });
  ASSERT_TRUE(run_until([&] { return resumed; }, 0.1));
  run_for(0.01);
  EXPECT_TRUE(in_order(since(from), {"Susp ", "Hlr ", "Res ", "\n\r"}));
  // The device returns to the state it had before suspending, with no new SET_CONFIGURATION from
  // the host.
  EXPECT_EQ(state(), 5);
  EXPECT_TRUE(leds->lit(0)) << "LED 0 lights on resume";
  EXPECT_FALSE(leds->lit(1));
  EXPECT_FALSE(udp->bus_read(Udp::TXVC) & Udp::TXVDIS);
  EXPECT_EQ(status(device_recipient), 0x0001);
}

TEST_P(Usbenum, BusResetAndConfigurationZero) {
  enumerated();
  bool reset = false;
  host->reset([&] { reset = true; });
  ASSERT_TRUE(run_until([&] { return reset; }, 0.1));
  run_for(0.01);
  EXPECT_EQ(state(), 3) << "default state after the reset";
  // A bus reset takes away the address but leaves the function enabled, so the register holds the
  // enable bit alone and the host can enumerate again from address 0.
  EXPECT_EQ(udp->bus_read(Udp::FADDR), Udp::FEN) << "address 0";
  bool again = false;
  host->enumerate([&](bool ok) { again = ok; });
  ASSERT_TRUE(run_until([&] { return again; }));
  run_for(0.01);
  EXPECT_EQ(state(), 5);

  std::size_t from = sim.console().size();
  // Configuration 0 is a valid request that sends the device back to the addressed state. It keeps
  // its address, so the requests that follow still reach it and configuration 1 can be chosen
  // again.
  EXPECT_TRUE(request({0, usb::SET_CONFIGURATION, 0, 0, 0})->ok());
  run_for(0.01);
  EXPECT_TRUE(in_order(since(from), {"sCfg ", "SetCfg(0) ", "Write0(0) ", "EoT ", "ConfigurationChanged "}));
  EXPECT_EQ(state(), 4);
  EXPECT_EQ(status(device_recipient), 0x0000) << "not self-powered while unconfigured";
  EXPECT_TRUE(request({usb::TO_HOST, usb::GET_CONFIGURATION, 0, 0, 1})->data == Bytes{0});
  EXPECT_TRUE(request({0, usb::SET_CONFIGURATION, 1, 0, 0})->ok());
  run_for(0.01);
  EXPECT_EQ(state(), 5);
}

TEST_P(Usbenum, UnplugAndReplugOnPc5) {
  enumerated();
  std::size_t from = sim.console().size();
  host->unplug();
  run_for(0.02);
  // An exact comparison: unplugging prints these two traces and nothing else, in particular no
  // suspend trace. The pull-up must also be off, since a device may not drive the bus without
  // VBUS.
  EXPECT_EQ(since(from), "VBUS discon\n\rDisc ");
  EXPECT_EQ(state(), 2) << "powered";
  EXPECT_FALSE(udp->pulled_up());
  from = sim.console().size();
  host->plug();
  ASSERT_TRUE(configured());
  EXPECT_EQ(since(from).rfind("VBUS conn\n\rConn ", 0), 0u) << since(from);
  EXPECT_EQ(state(), 5);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Usbenum, ::testing::ValuesIn(testing::layouts("usbenum")));

// The host's capture of an enumeration is read by a standard dissector: no packet is
// malformed and the descriptors decode.
TEST(UsbenumCapture, DecodesInAStandardDissector) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not on the PATH";
  UsbSession s;
  ASSERT_TRUE(s.load(testing::image("usbenum", "sdram"))) << s.sim.error();
  std::string pcap = ::testing::TempDir() + "usbenum.pcap", text_file = pcap + ".txt";
  ASSERT_TRUE(s.host->capture(pcap));
  s.host->plug();
  ASSERT_TRUE(s.configured());
  EXPECT_EQ(s.status(0), 0x0001);
  // Asks for a string the device does not have, so that the capture is sure to contain a stalled
  // request for the last check.
  EXPECT_EQ(s.request(usb::get_descriptor(usb::STRING, 1, 255, 0x0409))->status, UsbStatus::Stall);
  s.host->capture("");
  // Error output goes into the same file as the decoded text, so a complaint from tshark shows up
  // in the failure message.
  ASSERT_EQ(std::system(("tshark -r " + pcap + " -V > " + text_file + " 2>&1").c_str()), 0);
  std::ifstream f(text_file);
  std::string text{std::istreambuf_iterator<char>(f), {}};
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Expert Info (Error"), std::string::npos) << text;
  // Here the vendor identifier is compared with a fixed value, which the enumeration test does not
  // do because it reads the expected bytes from the image.
  EXPECT_TRUE(in_order(text, {"DEVICE DESCRIPTOR", "bMaxPacketSize0: 64", "idVendor", "(0x1209)",
                              "CONFIGURATION DESCRIPTOR", "wTotalLength: 18", "bmAttributes: 0xc0",
                              "INTERFACE DESCRIPTOR", "bNumEndpoints: 0", "SET CONFIGURATION"}));
  // A stall is recorded in the capture the way Linux reports it, as the error EPIPE, number 32.
  EXPECT_NE(text.find("URB status: Broken pipe (-EPIPE) (-32)"), std::string::npos) << "the stalled requests";
}

}  // namespace
}  // namespace qn48sim
