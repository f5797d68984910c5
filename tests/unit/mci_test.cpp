// The card-interface driver over a register block in host memory, release flavour (no
// checks compiled in): the divider, the masks and DMA counts each command arms, the
// handler's table of status bits to command results, a refused oversized data phase.
#include <gtest/gtest.h>

#include <cstdint>

#include "peripherals/mci/mci.h"

extern "C" {
// C linkage lets the driver link against this block, so its clock enables and disables land in
// plain host memory that the tests can read back.
QN48S_PMC qn48_pmc;
void TRACE_Halt(void) { std::abort(); }
}

namespace {

constexpr uint32_t untouched = 0xDEADBEEF;
constexpr uint32_t CMDRDY = 1u << 0, BLKE = 1u << 3, ENDRX = 1u << 6, ENDTX = 1u << 7, RXBUFF = 1u << 14;
constexpr uint32_t RINDE = 1u << 16, RCRCE = 1u << 18, RTOE = 1u << 20, DCRCE = 1u << 21, DTOE = 1u << 22;
constexpr uint32_t OVRE = 1u << 30;

// Each test starts from a zeroed register block that MCI_Init has just set up. A test then sends a
// command, reads the values the driver stored, and plays the hardware's part itself through
// interrupt(). Registers are ordinary memory here: a write-only register keeps the last value
// written, and no status bit changes by itself.
class MciDriver : public testing::Test {
 protected:
  void SetUp() override {
    hw = {};
    // The clock controller is a global, so bits from an earlier test would remain without this
    // reset.
    qn48_pmc = {};
    MCI_Init(&mci, &hw, 9, 0x81);
    command = {};
    data_words[0] = 0;
  }
  // The interrupt: the status bits `sr` with the mask the command enabled.
  void interrupt(uint32_t sr) {
    // On the chip, writes to MCI_IER show up in MCI_IMR. Plain memory does not do that, so the
    // mask is copied by hand before the handler runs.
    hw.MCI_IMR = hw.MCI_IER;
    hw.MCI_SR = sr;
    MCI_Handler(&mci);
  }
  // Builds a data command whose read or write direction also selects the command word. The caller
  // may still change the result before sending it, as the continuation and handler tests do.
  MciCmd data_command(unsigned short blockSize, unsigned short nbBlock, bool read) {
    MciCmd c{};
    c.cmd = read ? 0xD1052 : 0x91059;
    c.arg = 0x1000;
    c.pData = reinterpret_cast<unsigned char *>(data_words);
    c.blockSize = blockSize;
    c.nbBlock = nbBlock;
    c.isRead = read ? 1 : 0;
    return c;
  }

  QN48S_MCI hw{};
  Mci mci{};
  MciCmd command{};
  // Sixteen bytes are enough even for commands that describe many 512-byte blocks, because no DMA
  // engine runs behind the registers and nothing is transferred.
  unsigned int data_words[4]{};
};

TEST_F(MciDriver, InitLeavesTheInterfaceAt400kHzWithItsClockOff) {
  // 0x7A4 holds 7 in bits 8-10 and 0xA4 = 164 in the low 8 bits, the same divider the 400000 Hz
  // speed case expects.
  EXPECT_EQ(hw.MCI_MR, 0x7A4u);
  EXPECT_EQ(hw.MCI_DTOR, 0x7Fu);
  EXPECT_EQ(hw.MCI_SDCR, 0x81u);
  EXPECT_EQ(hw.MCI_CR, 0x01u);
  EXPECT_EQ(hw.MCI_IDR, 0xFFFFFFFFu);
  // Both registers show bit 9, the peripheral number given to MCI_Init, because the later disable
  // does not erase the stored enable.
  EXPECT_EQ(qn48_pmc.PMC_PCER, 1u << 9);
  EXPECT_EQ(qn48_pmc.PMC_PCDR, 1u << 9);
  EXPECT_EQ(mci.semaphore, 1);
}

struct SpeedCase {
  unsigned int hz;
  uint32_t divider;
};

class MciSpeed : public MciDriver, public testing::WithParamInterface<SpeedCase> {};

// The divider stays in its 8 bits: the power-save divider (bits 8-10) keeps its 7.
TEST_P(MciSpeed, SetsTheDividerForTheSpeedOrFaster) {
  MCI_SetSpeed(&mci, GetParam().hz);
  EXPECT_EQ(hw.MCI_MR, 0x700u | GetParam().divider);
}

// The nonzero speeds fit 66048000 / (divider + 1), with the quotient rounded down and the divider
// capped at 255. For 10000000 Hz, 6.6 becomes 6, so the divider is 5 and the real rate is 11008000
// Hz. 258000 Hz needs exactly 255, and slower requests stay there. A speed of 0 yields divider 0.
INSTANTIATE_TEST_SUITE_P(Speeds, MciSpeed,
                         testing::Values(SpeedCase{400000, 164}, SpeedCase{1000000, 65}, SpeedCase{10000000, 5},
                                         SpeedCase{0, 0}, SpeedCase{200000, 255}, SpeedCase{100000, 255},
                                         SpeedCase{66048000, 0}, SpeedCase{258000, 255}, SpeedCase{259000, 254}));

// One data phase and what it must program: count is in 32-bit words, mask is the value for
// MCI_IER, and ptcr is the value that starts the DMA in the right direction.
struct ArmCase {
  unsigned short blockSize, nbBlock;
  bool read;
  uint32_t count, mask, ptcr;
};

class MciArm : public MciDriver, public testing::WithParamInterface<ArmCase> {};

TEST_P(MciArm, ProgramsTheDmaCountAndTheDataErrors) {
  const ArmCase &c = GetParam();
  command = data_command(c.blockSize, c.nbBlock, c.read);
  ASSERT_EQ(MCI_SendCommand(&mci, &command), 0);
  EXPECT_EQ(c.read ? hw.MCI_RCR : hw.MCI_TCR, c.count);
  EXPECT_EQ(hw.MCI_IER, c.mask);
  EXPECT_EQ(hw.MCI_PTCR, c.ptcr);
  // The block size goes into the upper half and 0x8000 is set, while the divider bits from
  // MCI_Init must survive.
  EXPECT_EQ(hw.MCI_MR, 0x7A4u | (uint32_t{c.blockSize} << 16) | 0x8000);
  EXPECT_EQ(hw.MCI_CMDR, command.cmd);
  EXPECT_EQ(hw.MCI_ARGR, 0x1000u);
  // A block count of 0 is rewritten to 1 in the caller's own command.
  EXPECT_EQ(command.nbBlock, c.nbBlock == 0 ? 1 : c.nbBlock);
  EXPECT_EQ(command.status, MciStatus_Pending);
}

// Counts are bytes / 4 rounded up: 6 bytes take 2 words, and 5 blocks of 512 take 640. 511 blocks
// give 65408, the largest whole number of 512-byte blocks that fits in 16 bits. Reads wait for
// ENDRX (0x40) and writes for BLKE (0x08), with the same error bits in both masks.
INSTANTIATE_TEST_SUITE_P(Phases, MciArm,
                         testing::Values(ArmCase{512, 1, true, 128, 0xC07F0040, 0x001},
                                         ArmCase{6, 1, true, 2, 0xC07F0040, 0x001},
                                         ArmCase{512, 0, true, 128, 0xC07F0040, 0x001},
                                         ArmCase{512, 5, false, 640, 0xC07F0008, 0x100},
                                         ArmCase{512, 511, true, 65408, 0xC07F0040, 0x001}));

TEST_F(MciDriver, ACommandWithoutDataWaitsForCmdrdyAndStoresItsResponse) {
  unsigned int response[2] = {untouched, untouched};
  command.cmd = 0x104D;
  command.pResp = response;
  command.resSize = 1;
  ASSERT_EQ(MCI_SendCommand(&mci, &command), 0);
  EXPECT_EQ(hw.MCI_IER, 0x001F0001u);
  EXPECT_EQ(hw.MCI_MR, 0x7A4u);  // block length and PDC mode cleared
  hw.MCI_RSPR[0] = 0x900;
  interrupt(CMDRDY);
  EXPECT_EQ(command.status, MciStatus_Ok);
  EXPECT_EQ(response[0], 0x900u);
  // With resSize 1 only one word may be copied; the second keeps its marker.
  EXPECT_EQ(response[1], untouched);
  EXPECT_EQ(hw.MCI_IDR, 0x001F0001u);
  EXPECT_EQ(mci.semaphore, 1);
}

// With conTrans set, only the data phase is armed: 2 blocks of 512 bytes make 256 words. The mode
// register is preset to a value MCI_Init does not write, so any rewrite of it would show.
TEST_F(MciDriver, AContinuationSendsNoCommand) {
  command = data_command(512, 2, true);
  command.conTrans = 1;
  hw.MCI_MR = 0x02008705;
  hw.MCI_ARGR = untouched;
  hw.MCI_CMDR = untouched;
  ASSERT_EQ(MCI_SendCommand(&mci, &command), 0);
  EXPECT_EQ(hw.MCI_MR, 0x02008705u);
  EXPECT_EQ(hw.MCI_ARGR, untouched);
  EXPECT_EQ(hw.MCI_CMDR, untouched);
  EXPECT_EQ(hw.MCI_RCR, 256u);
  EXPECT_EQ(hw.MCI_CR, 0x01u);
}

TEST_F(MciDriver, ASendWhilePendingIsRefusedAndChangesNothing) {
  command.cmd = 0x104D;
  ASSERT_EQ(MCI_SendCommand(&mci, &command), 0);
  MciCmd second{};
  second.cmd = 0x1077;
  // An arbitrary status that must survive, since a refused command is not taken over by the
  // driver.
  second.status = 0x55;
  EXPECT_EQ(MCI_SendCommand(&mci, &second), 1);
  EXPECT_EQ(mci.pCommand, &command);
  EXPECT_EQ(second.status, 0x55);
  EXPECT_EQ(hw.MCI_CMDR, 0x104Du);
  EXPECT_EQ(command.status, MciStatus_Pending);
}

// 512 blocks need 65536 words, beyond the 16-bit count: refused, nothing sent.
TEST_F(MciDriver, ADataPhaseBeyondTheDmaCountIsRefused) {
  command = data_command(512, 512, true);
  // Markers show that the refusal comes before the command register or the clock enable is
  // written.
  hw.MCI_CMDR = untouched;
  qn48_pmc.PMC_PCER = untouched;
  EXPECT_EQ(MCI_SendCommand(&mci, &command), MciStatus_Error);
  EXPECT_EQ(command.status, MciStatus_Error);
  EXPECT_EQ(hw.MCI_CMDR, untouched);
  EXPECT_EQ(hw.MCI_RCR, 0u);
  EXPECT_EQ(qn48_pmc.PMC_PCER, untouched);
  // The semaphore is free again, so a refused phase does not block the next command.
  EXPECT_EQ(mci.semaphore, 1);
}

// One interrupt and its outcome. The last two fields tell whether the handler shuts the interface
// and whether it stops the DMA.
struct HandlerCase {
  const char *name;
  uint32_t cmd;
  int data;  // 0 none, 1 read, 2 write
  uint32_t sr;
  unsigned char status;  // after the interrupt
  bool disabled;         // MCI_CR 0x02 written
  bool dma_stopped;      // MCI_PTCR 0x202 written
};

class MciHandler : public MciDriver, public testing::WithParamInterface<HandlerCase> {};

TEST_P(MciHandler, EndsTheCommandAsItsStatusBitsSay) {
  const HandlerCase &c = GetParam();
  command = c.data == 0 ? MciCmd{} : data_command(512, 1, c.data == 1);
  command.cmd = c.cmd;
  ASSERT_EQ(MCI_SendCommand(&mci, &command), 0);
  const uint32_t mask = hw.MCI_IER;
  // Markers replace what MCI_SendCommand wrote, so a register the handler leaves alone can be told
  // from one it writes.
  hw.MCI_CR = untouched;
  hw.MCI_PTCR = untouched;
  hw.MCI_IDR = untouched;
  interrupt(c.sr);
  EXPECT_EQ(command.status, c.status);
  const bool ended = c.status != MciStatus_Pending;
  // The semaphore is 0 while a command is pending and returns to 1 only when the command ends; the
  // enabled interrupts are disabled at the same moment.
  EXPECT_EQ(mci.semaphore, ended ? 1 : 0);
  EXPECT_EQ(hw.MCI_IDR, ended ? mask : untouched);
  EXPECT_EQ(hw.MCI_CR, c.disabled ? 0x02u : untouched);
  EXPECT_EQ(hw.MCI_PTCR, c.dma_stopped ? 0x202u : untouched);
}

// Errors win over completion: ENDRX with DCRCE is still an error. RTOE alone means no response,
// but RTOE with RCRCE is an error. RCRCE is forgiven for command words 0x69 and 0x841, whose R3
// response carries no valid CRC, yet not when RINDE comes with it. CMDRDY alone does not finish a
// read, because that command's mask leaves it out.
INSTANTIATE_TEST_SUITE_P(
    Bits, MciHandler,
    testing::Values(HandlerCase{"cmdrdy", 0x104D, 0, CMDRDY, MciStatus_Ok, false, false},
                    HandlerCase{"rtoe_alone", 0x1048, 0, CMDRDY | RTOE, MciStatus_NoResponse, false, true},
                    HandlerCase{"rtoe_rcrce", 0x1048, 0, CMDRDY | RTOE | RCRCE, MciStatus_Error, false, true},
                    HandlerCase{"r3_acmd41", 0x69, 0, CMDRDY | RCRCE, MciStatus_Ok, false, false},
                    HandlerCase{"r3_cmd1", 0x841, 0, CMDRDY | RCRCE, MciStatus_Ok, false, false},
                    HandlerCase{"rcrce_cmd13", 0x104D, 0, CMDRDY | RCRCE, MciStatus_Error, false, true},
                    HandlerCase{"rinde_cmd1", 0x841, 0, CMDRDY | RINDE | RCRCE, MciStatus_Error, false, true},
                    HandlerCase{"endrx", 0xD1052, 1, CMDRDY | ENDRX, MciStatus_Ok, true, false},
                    HandlerCase{"response_only", 0xD1052, 1, CMDRDY, MciStatus_Pending, false, false},
                    HandlerCase{"dcrce_read", 0xD1052, 1, CMDRDY | ENDRX | DCRCE, MciStatus_Error, false, true},
                    HandlerCase{"dtoe_read", 0xD1052, 1, CMDRDY | DTOE, MciStatus_Error, false, true},
                    HandlerCase{"ovre_read", 0xD1052, 1, OVRE, MciStatus_Error, false, true},
                    HandlerCase{"blke", 0x91059, 2, CMDRDY | BLKE | ENDTX, MciStatus_Ok, false, false},
                    HandlerCase{"dtoe_write", 0x91059, 2, CMDRDY | DTOE, MciStatus_Error, false, true},
                    HandlerCase{"rxbuff_unmasked", 0xD1052, 1, RXBUFF | CMDRDY, MciStatus_Pending, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Any status other than pending counts as complete, failures included, so a caller must still look
// at the status. NoResponse also prints its number, 3.
TEST_F(MciDriver, IsTxCompleteAnswersOnceTheStatusLeavesPending) {
  command.status = MciStatus_Pending;
  EXPECT_EQ(MCI_IsTxComplete(&command), 0);
  command.status = MciStatus_Ok;
  EXPECT_EQ(MCI_IsTxComplete(&command), 1);
  testing::internal::CaptureStdout();
  command.status = MciStatus_NoResponse;
  EXPECT_EQ(MCI_IsTxComplete(&command), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "MCI_IsTxComplete 3\n\r");
}

TEST_F(MciDriver, CloseShutsTheInterfaceBeforeItsClock) {
  MCI_Close(&mci);
  // MCI_Init left 0x01 here, so 0x02 comes from MCI_Close.
  EXPECT_EQ(hw.MCI_CR, 0x02u);
  EXPECT_EQ(hw.MCI_IDR, 0xFFFFFFFFu);
  EXPECT_EQ(qn48_pmc.PMC_PCDR, 1u << 9);
  EXPECT_EQ(mci.semaphore, 1);
}

}  // namespace
