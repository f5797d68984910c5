// cardreader through the front end with --usb-host ccid: the ATR and each --ccid-apdu
// answer on standard error, the slot changes of --card-out and --card-in, nothing sent to
// an empty slot and a mute card's failed power-on.
#include <gtest/gtest.h>

#include "front_end_run.h"
#include "program_run.h"

namespace qn48sim {
namespace {

using testing::Exit;

class CardreaderCli : public testing::FrontEndTest {
 protected:
  Exit run(const std::string& args) { return run_front_end(testing::image("cardreader", "sdram") + " --usb-host ccid " + args); }
};

TEST_F(CardreaderCli, PrintsTheAtrAndEachAnswer) {
  Exit r = run("--ccid-apdu 0084000008 --ccid-apdu '00 10 00 00' --ccid-apdu 00300000020A0B --time 1.2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("usb: ccid: notification 50 03: slot 0 card present, changed\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usb: ccid: ATR 3B F2 11 00 00 00 4F 4B\n"), std::string::npos) << r.err;
  std::size_t at = r.err.find("usb: ccid: 00 84 00 00 08 -> ");
  ASSERT_NE(at, std::string::npos) << r.err;
  std::string answer = r.err.substr(at + 29, r.err.find('\n', at) - at - 29);
  EXPECT_EQ(answer.size(), 10 * 3 - 1u) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 5), "90 00") << answer;
  EXPECT_NE(r.err.find("usb: ccid: 00 10 00 00 -> 90 00\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usb: ccid: 00 30 00 00 02 0A 0B -> 90 00\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usb: ccid: TPDUs done\n"), std::string::npos) << r.err;
}

// TD1 names T=0 before a TD2: the exchanges are T=0 ones.
TEST_F(CardreaderCli, AnAtrWithTd2StillExchangesT0) {
  Exit r = run("--card td2 --ccid-apdu 00100000 --time 1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("usb: ccid: ATR 3B 92 11 80 00 41 42\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usb: ccid: 00 10 00 00 -> 90 00\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Not supported T=1"), std::string::npos) << r.out;
}

TEST_F(CardreaderCli, TheCardTakenOutAndPutBack) {
  Exit r = run("--card-out 0.7 --card-in 0.9 --time 1.1");
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t out = r.err.find("usb: ccid: notification 50 02: slot 0 no card, changed\n");
  ASSERT_NE(out, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usb: ccid: notification 50 03: slot 0 card present, changed\n", out), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.out.find("CCID_Removal\n\r") < r.out.rfind("CCID_Insertion\n\r")) << r.out;
}

// A host powers no card in an empty slot.
TEST_F(CardreaderCli, NothingIsSentToAnEmptySlot) {
  Exit r = run("--card none --ccid-apdu 0084000008 --time 0.5");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("usb: ccid: notification 50 02: slot 0 no card, changed\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("usb: ccid: no card in the slot: nothing sent\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("qn48sim: --ccid-apdu 0084000008: not sent: no card in the slot\n"), std::string::npos)
      << r.err;
}

// A card that gives no ATR: the power-on fails as mute.
TEST_F(CardreaderCli, AMuteCardFailsItsPowerOn) {
  Exit r = run("--card mute --time 2.5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("usb: ccid: IccPowerOn failed: bStatus 0x41, bError 0xFE ICC mute\n"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace qn48sim
