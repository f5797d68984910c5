// Logical units and the block commands' data-phase table, natively: LUN_Init's response
// records, the range checks of LUN_Read and LUN_Write over a recording medium, and
// SBC_GetCommandInformation by operation code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "usb/device/core/USBD.h"
#include "usb/device/massstorage/MSDLun.h"
#include "usb/device/massstorage/SBCMethods.h"

// Runs the logical unit and block command functions on the host over a Media whose read and write
// functions only record their arguments. The fixture builds a unit of 0x100000 bytes in 512-byte
// blocks, and the tests then compare the response records, the recorded media calls and the
// captured console text. SBC_GetCommandInformation is checked from raw command bytes against the
// same unit. The transfer function the class driver would supply is replaced here by one that
// answers with USBD_RESULT_LOCKED.
extern "C" uint8_t MSDDriver_StartTransfer(MSDCommandState *, uint8_t, uint8_t, void *, uint32_t) {
  return USBD_RESULT_LOCKED;
}

namespace {

struct Call {
  bool write;
  unsigned address, length;
};
std::vector<Call> calls;

// Completes at once: the callback runs with success before the function returns. No bytes are
// moved, so a request for 2048 blocks can be made with a buffer of a single block.
unsigned char record(bool write, unsigned address, unsigned length, MediaCallback callback, void *argument) {
  calls.push_back({write, address, length});
  if (callback) callback(argument, MediaResult_Success, 0, 0);
  return MediaResult_Success;
}
unsigned char recordWrite(Media *, unsigned address, void *, unsigned length, MediaCallback cb, void *arg) {
  return record(true, address, length, cb, arg);
}
unsigned char recordRead(Media *, unsigned address, void *, unsigned length, MediaCallback cb, void *arg) {
  return record(false, address, length, cb, arg);
}

// The unit holds 0x100000 / 512 = 2048 blocks, which makes 2047 the last valid block number in the
// cases below.
constexpr unsigned disk = 0x20010000, size = 0x100000, block = 512;

class Lun : public ::testing::Test {
 protected:
  // The call log is global and has to be emptied for each test. The capture ends before the test
  // body starts, because googletest allows only one stdout capture at a time.
  void SetUp() override {
    calls.clear();
    media = Media{recordWrite, recordRead, nullptr, nullptr, disk, size, {}, nullptr, MediaState_Ready};
    testing::internal::CaptureStdout();
    LUN_Init(&lun, &media, buffer, 0, size, block);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "I: LUN init\n\r");
  }
  Media media{};
  MSDLun lun{};
  alignas(4) uint8_t buffer[block];
};

TEST_F(Lun, InitSetsSenseAndCapacity) {
  const auto *capacity = reinterpret_cast<const uint8_t *>(&lun.readCapacityData);
  // Both fields are big-endian: the last block number 0x07FF = 2047, not the count of 2048, then
  // the block length 0x0200 = 512.
  EXPECT_EQ(std::vector<uint8_t>(capacity, capacity + 8), (std::vector<uint8_t>{0, 0, 0x07, 0xFF, 0, 0, 0x02, 0}));
  const auto *sense = reinterpret_cast<const uint8_t *>(&lun.requestSenseData);
  std::vector<uint8_t> expected(20, 0);
  expected[0] = 0xF0;
  // The additional length counts the bytes after byte 7: 20 - 8 = 12 = 0x0C.
  expected[7] = 0x0C;
  EXPECT_EQ(std::vector<uint8_t>(sense, sense + 20), expected);
  const auto *inquiry = reinterpret_cast<const uint8_t *>(lun.inquiryData);
  // The fifth byte is again a length of what follows it: 96 - 5 = 91, in step with the 96-byte
  // limit in the operation code table.
  EXPECT_EQ(std::vector<uint8_t>(inquiry, inquiry + 5), (std::vector<uint8_t>{0, 0x80, 0x06, 0x02, 91}));
  EXPECT_EQ(std::string(inquiry + 8, inquiry + 36), "KYLOR   Mass Storage MSD0.01");
  EXPECT_EQ(std::vector<uint8_t>(inquiry + 58, inquiry + 60), (std::vector<uint8_t>{0x04, 0xC0}));
  SBC_UpdateSenseData(&lun.requestSenseData, 0x35, 0x24, 1);  // the key keeps to its 4 bits
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[12], 0x24);
  EXPECT_EQ(sense[13], 1);
}

TEST_F(Lun, ReadAndWriteStayInsideTheUnit) {
  struct Case {
    uint32_t block, length;
    bool accepted;
  };
  // The accepted range ends where block + length equals 2048, so a zero length at block 2048 still
  // passes. The two cases with 0xFFFFFFFF add up to 0 in 32 bits, and a check on the plain sum
  // would let them through.
  const Case cases[] = {
      {2047, 1, true}, {2046, 2, true}, {2047, 2, false}, {2048, 1, false}, {0xFFFFFFFF, 1, false},
      {0, 2048, true}, {0, 2049, false}, {1, 0xFFFFFFFF, false}, {2048, 0, true},
  };
  for (const Case &c : cases) {
    for (bool write : {false, true}) {
      SCOPED_TRACE(std::to_string(c.block) + " + " + std::to_string(c.length) + (write ? " write" : " read"));
      calls.clear();
      testing::internal::CaptureStdout();
      const uint8_t result = write ? LUN_Write(&lun, c.block, buffer, c.length, nullptr, nullptr)
                                   : LUN_Read(&lun, c.block, buffer, c.length, nullptr, nullptr);
      const std::string text = testing::internal::GetCapturedStdout();
      EXPECT_EQ(result, c.accepted ? 0 : 2);
      if (c.accepted) {
        // Stops here on a wrong count, since the next lines index the first entry. Block 2046, for
        // example, must arrive as address 0x20010000 + 0xFFC00 = 0x2010FC00.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].write, write);
        EXPECT_EQ(calls[0].address, disk + c.block * block);
        EXPECT_EQ(calls[0].length, c.length * block);
      } else {
        EXPECT_TRUE(calls.empty()) << "the medium is not called";
        EXPECT_NE(text.find(write ? "W: LUN_Write: Data too big\n\r" : "W: LUN_Read: Data too big\n\r"),
                  std::string::npos);
      }
      const std::string token = (write ? "LUNWrite(" : "LUNRead(") + std::to_string(c.block) + ") ";
      // A write prints its token even when it is refused, while a read prints it only once the
      // range is accepted.
      EXPECT_EQ(text.find(token) != std::string::npos, write || c.accepted) << text;
    }
  }
}

TEST_F(Lun, BusyMediumRefusesWithItsOwnLine) {
  media.state = MediaState_Busy;
  // Replaced after LUN_Init, so the test relies on the unit using this very Media object. The
  // replacement records nothing and never runs the callback.
  media.read = [](Media *, unsigned, void *, unsigned, MediaCallback, void *) -> unsigned char {
    return MediaResult_Busy;
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(LUN_Read(&lun, 0, buffer, 1, nullptr, nullptr), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LUNRead(0) W: LUN_Read: Cannot read media\n\r");
}

TEST_F(Lun, DeviceSideOfEachOperationCode) {
  struct Case {
    std::vector<uint8_t> cdb;
    uint8_t supported;
    uint32_t length;
    uint8_t type;
  };
  // The expected length is the smaller of the allocation length and the record: 252 gives 20 for
  // 0x03, and 0x0100 = 256 gives 96 for 0x12. For 0x28 and 0x2A, bytes 7 and 8 are a big-endian
  // block count, so 3 blocks give 3 * 512 = 1536. A length of zero always goes with
  // MSDDirection_None.
  const Case cases[] = {
      {{0x00}, 1, 0, MSDDirection_None},
      {{0x03, 0, 0, 0, 18}, 1, 18, MSDDirection_ToHost},
      {{0x03, 0, 0, 0, 252}, 1, 20, MSDDirection_ToHost},
      {{0x03, 0, 0, 0, 0}, 1, 0, MSDDirection_None},
      {{0x12, 0, 0, 0, 36}, 1, 36, MSDDirection_ToHost},
      {{0x12, 0, 0, 0x01, 0x00}, 1, 96, MSDDirection_ToHost},
      {{0x12, 0, 0, 0, 0}, 1, 0, MSDDirection_None},
      {{0x1A, 0, 0x3F, 0, 192}, 1, 4, MSDDirection_ToHost},
      {{0x1A, 0, 0x7F, 0, 192}, 1, 4, MSDDirection_ToHost},  // page control bits are not the page
      {{0x1A, 0, 0x1C, 0, 192}, 0, 0, MSDDirection_None},
      {{0x1E, 0, 0, 0, 1}, 1, 0, MSDDirection_None},
      {{0x25}, 1, 8, MSDDirection_ToHost},
      {{0x28, 0, 0, 0, 0, 0, 0, 0x00, 0x03}, 1, 1536, MSDDirection_ToHost},
      {{0x28, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0, MSDDirection_None},
      {{0x2A, 0, 0, 0, 0, 0, 0, 0x01, 0x00}, 1, 256 * 512, MSDDirection_FromHost},
      {{0x2F, 0, 0, 0, 0, 0, 0, 0, 8}, 1, 0, MSDDirection_None},
      {{0x35}, 0, 0, MSDDirection_None},
      {{0x55}, 0, 0, MSDDirection_None},
      {{0xFF}, 0, 0, MSDDirection_None},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("opcode " + std::to_string(c.cdb[0]));
    // Codes shorter than 16 bytes are padded with zeros, so fields left out of a case read as 0.
    uint8_t command[16] = {};
    std::memcpy(command, c.cdb.data(), c.cdb.size());
    // Neither start value is an expected result, which shows that both outputs are written even
    // for an unsupported code.
    uint32_t length = 0xDEAD;
    uint8_t type = 0xEE;
    testing::internal::CaptureStdout();
    EXPECT_EQ(SBC_GetCommandInformation(command, &length, &type, &lun), c.supported);
    const std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(type, c.type);
    // Only the refused page of 0x1A prints something; other unsupported codes stay silent.
    EXPECT_EQ(text.empty(), c.cdb[0] != 0x1A || c.supported) << text;
  }
}

}  // namespace
