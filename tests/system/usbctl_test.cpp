// The USB device core's control transfers, driven by the usbctl test image: IN replies
// of every shape against wLength, and the requests a device must survive.
#include <gtest/gtest.h>

#include "usb_session.h"

namespace qn48sim {
namespace {

constexpr std::uint8_t vendor_request = 1;

class Usbctl : public ::testing::Test, public UsbSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(load(testing::image("usbctl", "sdram"))) << sim.error();
    host->plug();
    ASSERT_TRUE(configured());
    ASSERT_TRUE(run_until([&] { return sim.console().find("configured\n\r") != std::string::npos; }));
  }
  // The vendor IN request: `reply` bytes of the counting pattern, cut to `length`.
  static UsbSetup vendor_in(std::uint16_t reply, std::uint16_t length) {
    return {usb::TO_HOST | usb::VENDOR, vendor_request, reply, 0, length};
  }
  static Bytes pattern(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
  }
  // Endpoint 0 answers a plain request in full: it has not been left stuck or armed.
  void answers_again(const char* after) {
    auto dev = request(usb::get_descriptor(usb::DEVICE, 0, 64));
    EXPECT_TRUE(dev->ok()) << after << ": " << to_string(dev->status);
    EXPECT_EQ(dev->data, host->device().device) << after;
    auto v = request(vendor_in(75, 100));
    EXPECT_EQ(v->data, pattern(75)) << after;
  }
  void settled_and_idle(const std::string& what) {
    run_for(0.01);
    EXPECT_FALSE(csr0() & Udp::TXPKTRDY) << what << ": a packet is left armed on endpoint 0";
  }
};

// A reply never exceeds wLength, and a zero-length packet ends the data stage exactly
// when the reply is shorter than wLength and a multiple of 64.
TEST_F(Usbctl, InDataStageAgainstWLength) {
  for (std::uint16_t n : {0, 8, 57, 64, 75, 128, 192, 267}) {
    for (std::uint16_t length : {n, static_cast<std::uint16_t>(n + 1), std::uint16_t{1024}}) {
      std::string what = "N " + std::to_string(n) + ", wLength " + std::to_string(length);
      auto t = request(vendor_in(n, length));
      ASSERT_TRUE(t->ok()) << what << ": " << to_string(t->status);
      EXPECT_EQ(t->data, pattern(n)) << what;
      std::vector<std::size_t> packets(n / 64, 64);
      if (n % 64) packets.push_back(n % 64);
      else if (n < length) packets.push_back(0);
      EXPECT_EQ(t->packets, packets) << what;
      EXPECT_EQ(t->toggle_errors, 0u) << what;
      settled_and_idle(what);
    }
  }
  EXPECT_EQ(request(vendor_in(513, 1024))->status, UsbStatus::Stall) << "N above 512";
  answers_again("a stalled vendor request");
}

// OUT data that the firmware does not read is dropped. The port takes a packet into a
// free bank before the firmware has seen it, so a data stage that fits in one packet
// can complete, unless the request was refused at its setup; a longer one ends in a
// stall. Either way endpoint 0 answers the next request.
TEST_F(Usbctl, OutDataNobodyReadsIsDroppedAndEndpointZeroGoesOn) {
  struct Case {
    const char* what;
    UsbSetup setup;
    std::size_t bytes;
    bool may_complete;
  };
  const UsbSetup set_feature{0, usb::SET_FEATURE, usb::DEVICE_REMOTE_WAKEUP, 0, 0};
  for (const Case& c : {Case{"vendor OUT request, one packet", {usb::VENDOR, vendor_request, 0, 0, 8}, 8, true},
                        Case{"vendor OUT request of 100 bytes", {usb::VENDOR, vendor_request, 0, 0, 100}, 100, false},
                        Case{"one packet on SET_FEATURE, which has no data stage", set_feature, 8, true},
                        Case{"two packets on SET_FEATURE", set_feature, 100, false}}) {
    std::size_t from = sim.console().size();
    auto t = raw(c.setup, {false, 0, Bytes(c.bytes, 0xA5)});
    EXPECT_TRUE(t->status == UsbStatus::Stall || (c.may_complete && t->ok()))
        << c.what << ": " << to_string(t->status) << "\n" << since(from);
    settled_and_idle(c.what);
    answers_again(c.what);
  }
}

TEST_F(Usbctl, InDataStageOnARequestWithoutOne) {
  auto t = raw({0, usb::SET_FEATURE, usb::DEVICE_REMOTE_WAKEUP, 0, 0}, {true, 64, {}});
  EXPECT_TRUE(t->data.empty()) << "nothing but the status packet to send";
  settled_and_idle("IN data stage on SET_FEATURE");
  answers_again("IN data stage on SET_FEATURE");
}

TEST_F(Usbctl, SetupEndsAPendingTransfer) {
  std::size_t from = sim.console().size();
  auto t = raw(vendor_in(267, 267), {true, 64, {}, false});  // the host gives up after one packet
  EXPECT_EQ(t->data, pattern(64));
  answers_again("a transfer abandoned after its first packet");
  EXPECT_TRUE(in_order(since(from), {"Write0(267) ", "Stp ", "EoT "}));
  settled_and_idle("after the abandoned transfer");
}

}  // namespace
}  // namespace qn48sim
