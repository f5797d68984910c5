// cardreader in both layouts: its start-up lines, the 93-byte configuration with the CCID
// class descriptor, and the slot changes: after configuration by what the card switch
// shows, then on each removal and insertion, as GetSlotStatus's slot state follows.
#include <gtest/gtest.h>

#include "cardreader_session.h"

namespace qn48sim {
namespace {

const Bytes configuration = {
    9, 2, 93, 0, 1, 1, 0, 0xC0, 0x32,  // configuration
    9, 4, 0, 0, 3, 0x0B, 0, 0, 0,      // interface: smart card
    54, 0x21, 0x10, 0x01, 0, 0x01,     // CCID 1.10, one slot, 5 V
    0x01, 0, 0, 0,                     // T=0
    0xFC, 0x0D, 0, 0, 0xFC, 0x0D, 0, 0, 0,  // 3580 kHz default and maximum, no list
    0x80, 0x25, 0, 0, 0x80, 0x25, 0, 0, 0,  // 9600 bit/s default and maximum, no list
    0xFE, 0, 0, 0,                     // dwMaxIFSD
    0, 0, 0, 0, 0, 0, 0, 0,            // no synchronous protocols, no mechanics
    0x42, 0, 0x01, 0,                  // features: ATR parameters, negotiation, TPDU level
    0x0F, 0x01, 0, 0,                  // 271-byte messages
    0xFF, 0xFF, 0, 0, 0, 1,            // classes, no LCD, no PIN, one busy slot
    7, 5, 0x01, 2, 64, 0, 0,           // bulk OUT 1
    7, 5, 0x82, 2, 64, 0, 0,           // bulk IN 2
    7, 5, 0x83, 3, 64, 0, 16,          // interrupt IN 3, every 16 ms
};

class Cardreader : public ::testing::TestWithParam<const char*> {};

TEST_P(Cardreader, StartsUpAndReportsTheCardAfterConfiguration) {
  CardreaderSession s;
  ASSERT_TRUE(s.start(GetParam()));
  EXPECT_TRUE(in_order(s.sim.console(), {"-- Cardreader 1.1 --\n\r", "ISO_Init\n\r", "CCID_Init\n\r", "USBD_Init\n\r",
                                         "VBus configuration\n\r", "conn\n\r", "CCID_Insertion\n\r"}));
  EXPECT_EQ(s.host->device().configuration, configuration);
  EXPECT_EQ(s.ccid->class_descriptor(), Bytes(configuration.begin() + 18, configuration.begin() + 72));
  EXPECT_EQ(s.host->device().string(2), "KYLOR QN48 CCID DRIVER ");
  ASSERT_EQ(s.ccid->notifications().size(), 1u);
  EXPECT_EQ(s.ccid->notifications()[0].bytes, (Bytes{0x50, 0x03}));
  CcidResult status = s.command(ccid::GetSlotStatus);
  EXPECT_TRUE(status.ok()) << status.describe();
  EXPECT_EQ(status.response.status(), 0x01) << "present, not powered";
}

// Removal and insertion are announced and followed by the slot state.
TEST_P(Cardreader, FollowsTheCardSwitch) {
  CardreaderSession s;
  ASSERT_TRUE(s.start(GetParam()));
  ASSERT_TRUE(s.command(ccid::IccPowerOn, {}, {1, 0, 0}).ok());
  EXPECT_EQ(s.command(ccid::GetSlotStatus).response.status(), 0x00) << "present, powered";
  std::size_t from = s.sim.console().size();
  ASSERT_TRUE(s.card()->remove_at(s.sim.machine().now()));
  ASSERT_TRUE(s.run_until([&] { return s.ccid->notifications().size() == 2; }));
  EXPECT_EQ(s.ccid->notifications()[1].bytes, (Bytes{0x50, 0x02}));
  EXPECT_NE(s.since(from).find("CCID_Removal\n\r"), std::string::npos) << s.since(from);
  EXPECT_FALSE(s.sim.pin(0, 7)) << "a removed card's reset line low";
  EXPECT_EQ(s.command(ccid::GetSlotStatus).response.status(), 0x02) << "no card";

  from = s.sim.console().size();
  ASSERT_TRUE(s.card()->insert_at(s.sim.machine().now()));
  ASSERT_TRUE(s.run_until([&] { return s.ccid->notifications().size() == 3; }));
  EXPECT_EQ(s.ccid->notifications()[2].bytes, (Bytes{0x50, 0x03}));
  EXPECT_NE(s.since(from).find("CCID_Insertion\n\r"), std::string::npos) << s.since(from);
  EXPECT_EQ(s.command(ccid::GetSlotStatus).response.status(), 0x01);
  CcidResult on = s.command(ccid::IccPowerOn, {}, {1, 0, 0});
  EXPECT_EQ(on.response.data, (Bytes{0x3B, 0xF2, 0x11, 0x00, 0x00, 0x00, 0x4F, 0x4B})) << on.describe();
}

TEST_P(Cardreader, AnEmptySocketIsReportedAfterConfiguration) {
  CardreaderSession s("none");
  ASSERT_TRUE(s.start(GetParam()));
  EXPECT_EQ(s.ccid->notifications()[0].bytes, (Bytes{0x50, 0x02}));
  EXPECT_EQ(s.command(ccid::GetSlotStatus).response.status(), 0x02);
  CcidResult refused = s.command(ccid::XfrBlock, {0x00, 0x84, 0x00, 0x00, 0x08}, {3, 0, 0});
  EXPECT_TRUE(refused.ok()) << refused.describe();
  EXPECT_EQ(refused.response.status(), 0x42) << "failed, no card: " << refused.describe();
  EXPECT_EQ(refused.response.error(), 7) << "bBWI: " << refused.describe();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Cardreader, ::testing::ValuesIn(testing::layouts("cardreader")));

}  // namespace
}  // namespace qn48sim
