// The ccid scenario's options through the front end: one clear line for a TPDU that is
// not hex or has the wrong size, and a TPDU left unanswered named at the end of the run.
#include <gtest/gtest.h>

#include "front_end_run.h"
#include "sim_images.h"

namespace qn48sim {
namespace {

using testing::Exit;

class CcidCli : public testing::FrontEndTest {};

TEST_F(CcidCli, ABadTpduIsOneLine) {
  for (const char* hex : {"", "0", "00 8", "0084000g08", "0x0084000008", "008400", "00-84-00-00"}) {
    Exit r = run_front_end(testing::image_path("simcore-console") + " --usb-host ccid --ccid-apdu '" + hex + "'");
    EXPECT_EQ(r.status, 2) << hex;
    EXPECT_EQ(r.err, std::string("qn48sim: --ccid-apdu: '") + hex +
                         "' is not a TPDU of 4 to 260 hex bytes, such as 0084000008 (try --help)\n");
  }
  Exit r = run_front_end(testing::image_path("simcore-console") + " --ccid-apdu " + std::string(2 * 261, 'A'));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("4 to 260 hex bytes"), std::string::npos) << r.err;
}

// usbenum has no smart-card interface: the client is not bound, the TPDU not answered.
TEST_F(CcidCli, ATpduNotAnsweredFailsTheRun) {
  Exit r = run_front_end(testing::image_path("usbenum-sdram") + " --usb-host ccid --ccid-apdu '00 84 00 00 08' --time 0.4");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("usb: ccid: no interface it drives\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("qn48sim: --ccid-apdu 00 84 00 00 08: not answered by the end of the run\n"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace qn48sim
