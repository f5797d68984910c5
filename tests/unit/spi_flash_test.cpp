// The paged and JEDEC serial flash layers over a stand-in of the SPI command driver that
// records each command it is handed. Built twice: without the checks (the release
// behaviour) and with them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "components/spi-flash/pg61.h"
#include "components/spi-flash/sr33.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Thrown by TRACE_Halt so that a test gets control back from a stop that does not return. It
// carries nothing, since the reason is read from the captured output.
struct Halted {};

// One accepted command. The command bytes are copied because the driver overwrites the caller's
// buffer, while `data` is only the caller's pointer.
struct Sent {
  Bytes cmd;
  unsigned char *data;
  unsigned int dataSize;
};

// Global because the C functions below have no way to reach the fixture, so SpiLayer::SetUp has to
// empty it for each test.
std::vector<Sent> sent;
// Indexed directly by chip select, so a layer under test may only use 0 to 3.
unsigned int csWrites[4];
// The driver refuses although its lock reads free.
bool refuse;
// What the device drives during the command phase; replaces the command bytes.
constexpr std::uint8_t received = 0xA5;

}  // namespace

extern "C" {
[[noreturn]] void TRACE_Halt(void) { throw Halted{}; }

void SPID_ConfigureCS(Spid *, unsigned char cs, unsigned int csr) { csWrites[cs] = csr; }

// The semaphore counts free slots: 1 is idle, 0 is a command in flight.
unsigned char SPID_IsBusy(const Spid *pSpid) { return pSpid->semaphore == 0 ? 1 : 0; }

// Both refusals return before anything is recorded or taken. With `refuse` set, SPID_IsBusy still
// says free, which is the only way to reach a layer's error path for a start that fails after its
// own busy check has passed.
unsigned char SPID_SendCommand(Spid *pSpid, SpidCmd *pCommand) {
  if (pSpid->semaphore == 0 || refuse) {
    return SpidResult_Busy;
  }
  // Stays taken until a test calls complete(), because nothing here finishes a transfer by itself.
  pSpid->semaphore = 0;
  // Has to precede the memset below, or the record would hold the received bytes instead of the
  // command.
  sent.push_back({Bytes(pCommand->pCmd, pCommand->pCmd + pCommand->cmdSize), pCommand->pData,
                  pCommand->dataSize});
  // Only cmdSize bytes change. Whatever lies behind them in the layer's buffer keeps its value,
  // and the buffer tests rely on that.
  std::memset(pCommand->pCmd, received, pCommand->cmdSize);
  return SpidResult_Success;
}
}

namespace {

// Rows count from 1, as in the test tables; row 0 would wrap to index 4294967295.
const PG61Desc &pgRow(unsigned int row) { return pg61Devices[row - 1]; }
const SR33Desc &srRow(unsigned int row) { return sr33Devices[row - 1]; }

// Runs `action`, which must stop; what it printed.
template <typename Action>
std::string stopMessage(Action action) {
  // Capture starts before the action and ends after the catch, so a stop cannot leave stdout
  // redirected for the following tests.
  testing::internal::CaptureStdout();
  bool halted = false;
  try {
    action();
  } catch (const Halted &) {
    halted = true;
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(halted) << printed;
  return printed;
}

// Shared base of both layers' fixtures: an idle driver and an empty record before each test.
class SpiLayer : public testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    refuse = false;
    // Needed because the zero-initialised `spid` reads as busy, and every command would then be
    // turned away.
    spid.semaphore = 1;
  }
  // The SPI driver has completed the command in flight.
  void complete() { spid.semaphore = 1; }

  Spid spid{};
};

class Pg61 : public SpiLayer {
 protected:
  void SetUp() override {
    SpiLayer::SetUp();
    // A non-zero pattern, so that a field PG61_Configure leaves unset shows up in the test of the
    // configured state.
    std::memset(&pg61, 0x5A, sizeof pg61);
    ASSERT_EQ(PG61_Configure(&pg61, &spid, 1), 0);
  }
  // Sends through the layer without a callback. `data` is passed even when dataSize is 0.
  unsigned char send(unsigned char cmd, unsigned char cmdSize, unsigned int address,
                     unsigned int dataSize = 0) {
    return PG61_SendCommand(&pg61, cmd, cmdSize, data, dataSize, address, nullptr, nullptr);
  }

  PG61 pg61;
  unsigned char data[4] = {};
};

TEST_F(Pg61, ConfigureClearsTheWholeCommandBuffer) {
  EXPECT_EQ(pg61.pDesc, nullptr);
  EXPECT_EQ(pg61.command.pCmd, pg61.pCmdBuffer);
  EXPECT_EQ(pg61.command.spiCs, 1);
  // Bytes(9, 0) in parentheses is nine zeros, while braces would give the two bytes 9 and 0.
  // Comparing whole vectors also pins the buffer size at 9.
  EXPECT_EQ(Bytes(pg61.pCmdBuffer, pg61.pCmdBuffer + PG61_CMD_BUFFER_SIZE), Bytes(9, 0));
  EXPECT_EQ(pg61.command.callback, nullptr);
  EXPECT_EQ(pg61.command.pArgument, nullptr);
}

TEST_F(Pg61, NullRecordsStopWithTheirMessage) {
  // Each call passes exactly one null, so the message identifies the check that fired. The text is
  // compared whole, including the order of \n and \r.
  EXPECT_EQ(stopMessage([&] { PG61_Configure(&pg61, nullptr, 0); }),
            "PG61_Configure: pSpid is 0.\n\r");
  EXPECT_EQ(stopMessage([&] { PG61_Configure(nullptr, &spid, 0); }),
            "PG61_Configure: pPG61 is 0.\n\r");
  EXPECT_EQ(stopMessage([&] { PG61_SendCommand(nullptr, 0xD7, 1, data, 1, 0, nullptr, nullptr); }),
            "PG61_Command: pPG61 is 0.\n\r");
}

TEST_F(Pg61, WithoutADescriptorOnlyTheStatusReadGoesOut) {
  ASSERT_EQ(send(PG61_STATUS_READ, 1, 0, 1), PG61Result_Success);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd, Bytes{0xD7});
  EXPECT_EQ(sent[0].dataSize, 1u);
  // Frees the driver, so the stops below are met with no command in flight.
  complete();
  for (unsigned char cmd : {0x9F, 0xE8, 0x81}) {
    EXPECT_EQ(stopMessage([&] { send(cmd, 1, 0); }),
              "PG61_Command: Device has no descriptor, only STATUS_READ command allowed\n\r");
  }
  // The status opcode passes the opcode check, but a length of 4 asks for an address, and without
  // a descriptor there is no page size to build it from. Hence the different message.
  EXPECT_EQ(stopMessage([&] { send(PG61_STATUS_READ, 4, 0); }),
            "PG61_Command: No descriptor for pageflash.\n\r");
  EXPECT_EQ(sent.size(), 1u);
}

// `address` is the linear byte address the caller gives; `expected` is the complete command on the
// wire, so its length is checked too.
struct AddressCase {
  unsigned int row;
  unsigned char cmd;
  unsigned char cmdSize;
  unsigned int address;
  Bytes expected;
};

// WithParamInterface instead of TestWithParam, because Pg61 already derives from testing::Test.
class Pg61Address : public Pg61, public testing::WithParamInterface<AddressCase> {};

// The address goes out as the page number shifted left by pageOffset, plus the offset in the page,
// highest byte first. On row 5, 1000 is page 1, offset 472 (528-byte pages): 1 << 10 plus 0x1D8
// gives 0x0005D8.
TEST_P(Pg61Address, GoesOutAsPageAndOffset) {
  const AddressCase &c = GetParam();
  pg61.pDesc = &pgRow(c.row);
  ASSERT_EQ(send(c.cmd, c.cmdSize, c.address), PG61Result_Success);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd, c.expected);
}

// Rows 8 to 10 send one address byte more, so the caller's 4 becomes 5 and 8 becomes 9, except for
// 0x0B and 0xD2. On row 9, 10563 is 5 * 2112 + 3, sent as 5 << 12 plus 3, which is 0x00005003.
INSTANTIATE_TEST_SUITE_P(
    Rows, Pg61Address,
    testing::Values(
        AddressCase{1, 0x82, 4, 264, {0x82, 0x00, 0x02, 0x00}},
        AddressCase{5, 0x82, 4, 1000, {0x82, 0x00, 0x05, 0xD8}},
        AddressCase{9, 0x82, 4, 10563, {0x82, 0x00, 0x00, 0x50, 0x03}},
        AddressCase{1, 0x81, 4, 512 * 264 - 1, {0x81, 0x03, 0xFF, 0x07}},
        AddressCase{7, 0x81, 4, 8192 * 1056 - 1, {0x81, 0xFF, 0xFC, 0x1F}},
        AddressCase{8, 0x81, 4, 0, {0x81, 0x00, 0x00, 0x00, 0x00}},
        AddressCase{9, 0x81, 4, 0, {0x81, 0x00, 0x00, 0x00, 0x00}},
        AddressCase{10, 0x81, 4, 32768 * 2112 - 1, {0x81, 0x07, 0xFF, 0xF8, 0x3F}},
        // The two opcodes that keep the caller's length on the large parts.
        AddressCase{10, 0x0B, 5, 2112, {0x0B, 0x00, 0x00, 0x10, 0x00}},
        AddressCase{8, 0xD2, 8, 1057, {0xD2, 0x00, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00}},
        // The continuous read: opcode, address and four dummy bytes, zero after configuration.
        AddressCase{1, 0xE8, 8, 527, {0xE8, 0x00, 0x03, 0x07, 0x00, 0x00, 0x00, 0x00}},
        AddressCase{10, 0xE8, 8, 2112 * 3 + 5, {0xE8, 0x00, 0x00, 0x30, 0x05, 0, 0, 0, 0}},
        // Opcode alone: the address is ignored.
        AddressCase{10, 0x9F, 1, 0x12345, {0x9F}}));

// The layer writes only opcode and address, so bytes 4 to 7 of the second command are what the
// driver stored there during the first.
TEST_F(Pg61, DummyBytesCarryWhatThePreviousCommandReceived) {
  pg61.pDesc = &pgRow(1);
  ASSERT_EQ(send(0xE8, 8, 0), PG61Result_Success);
  complete();
  ASSERT_EQ(send(0xE8, 8, 264), PG61Result_Success);
  EXPECT_EQ(sent[1].cmd, (Bytes{0xE8, 0x00, 0x02, 0x00, received, received, received, received}));
}

TEST_F(Pg61, ASecondCommandInFlightIsBusyAndTouchesNothing) {
  pg61.pDesc = &pgRow(1);
  ASSERT_EQ(send(0x81, 4, 264), PG61Result_Success);
  // Taken after the first command went out, so it already holds the received bytes; an opcode or
  // address written by the second call would differ.
  const Bytes before(pg61.pCmdBuffer, pg61.pCmdBuffer + PG61_CMD_BUFFER_SIZE);
  EXPECT_EQ(send(0x82, 4, 528, 4), PG61Result_Busy);
  EXPECT_EQ(Bytes(pg61.pCmdBuffer, pg61.pCmdBuffer + PG61_CMD_BUFFER_SIZE), before);
  // Still the first command's size, not the 4 of the rejected one.
  EXPECT_EQ(pg61.command.dataSize, 0);
  EXPECT_EQ(sent.size(), 1u);
  complete();
  EXPECT_EQ(send(0x82, 4, 528, 4), PG61Result_Success);
}

// The driver answers Busy here, yet the layer reports SpiError: its own Busy result is kept for
// the lock seen taken beforehand.
TEST_F(Pg61, ARefusedStartIsAnSpiError) {
  pg61.pDesc = &pgRow(1);
  refuse = true;
  EXPECT_EQ(send(0x81, 4, 0), PG61Result_SpiError);
  EXPECT_TRUE(sent.empty());
}

// The limit applies to the length after the extra address byte is added: 9 fits on row 1, but
// becomes 10 on row 10. Opcode 0x0B does not grow, and its 10 is too long by itself.
TEST_F(Pg61, CommandsThatWouldNotFitAreRefused) {
  pg61.pDesc = &pgRow(1);
  EXPECT_EQ(send(0xE8, 9, 0), PG61Result_Success);  // exactly the buffer
  complete();
  pg61.pDesc = &pgRow(10);
  EXPECT_EQ(send(0xE8, 9, 0), PG61Result_SpiError);  // grows to 10
  EXPECT_EQ(send(0x0B, 10, 0), PG61Result_SpiError);
  EXPECT_EQ(sent.size(), 1u);
}

#if QN48_CHECKS
TEST_F(Pg61, ADataPhaseAbove65535BytesStopsTheDebugFlavour) {
  pg61.pDesc = &pgRow(1);
  // rfind with position 0 returns 0 only if the output starts with the text, so the rest of the
  // message stays free to change.
  EXPECT_EQ(stopMessage([&] { send(0xE8, 8, 0, 65536); }).rfind("Sanity check failed at ", 0), 0u);
  EXPECT_TRUE(sent.empty());
}
#else
// Cut to 16 bits, 65536 would become 0 and 0x10010 would become 16, giving a short transfer that
// looks like a success. The largest size that fits, 65535, still goes out.
TEST_F(Pg61, ADataPhaseAbove65535BytesIsRefused) {
  pg61.pDesc = &pgRow(1);
  EXPECT_EQ(send(0xE8, 8, 0, 65536), PG61Result_SpiError);
  EXPECT_EQ(send(0xE8, 8, 0, 0x10010), PG61Result_SpiError);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(send(0xE8, 8, 0, 65535), PG61Result_Success);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dataSize, 65535u);
}
#endif

TEST_F(Pg61, FindDeviceMatchesTheDensityCode) {
  for (unsigned int row = 1; row <= PG61_DEVICE_COUNT; row++) {
    // Bit 7 lies outside the density code and must not disturb the match.
    const PG61Desc *found = PG61_FindDevice(&pg61, static_cast<unsigned char>(0x80 | pgRow(row).id));
    ASSERT_NE(found, nullptr) << row;
    EXPECT_STREQ(found->name, pgRow(row).name);
    EXPECT_EQ(pg61.pDesc, found);
  }
  // 0xBC and 0x3F both leave 0x3C under the mask for bits 5 to 2.
  EXPECT_STREQ(PG61_FindDevice(&pg61, 0xBC)->name, "PG61QG");
  EXPECT_STREQ(PG61_FindDevice(&pg61, 0x3F)->name, "PG61QG");  // only bits 5-2 count
}

// 0xFF masked would be 0x3C and match PG61QG, so it has to be caught before masking. It also
// leaves the descriptor alone, while an ordinary miss clears it; the 0xFF call therefore comes
// first.
TEST_F(Pg61, FindDeviceGivesNoneForAnEmptyBus) {
  pg61.pDesc = &pgRow(3);
  EXPECT_EQ(PG61_FindDevice(&pg61, 0xFF), nullptr);
  EXPECT_EQ(pg61.pDesc, &pgRow(3));  // untouched
  EXPECT_EQ(PG61_FindDevice(&pg61, 0x00), nullptr);
  EXPECT_EQ(pg61.pDesc, nullptr);
  EXPECT_EQ(PG61_FindDevice(&pg61, 0xC0), nullptr);
}

TEST(Pg61Table, RowsAsTheyAreSearched) {
  const char *names[] = {"PG61QA", "PG61QB", "PG61QC", "PG61QD", "PG61QE",
                         "PG61QF", "PG61QG", "PG61QH", "PG61QJ", "PG61QK"};
  for (unsigned int row = 1; row <= PG61_DEVICE_COUNT; row++) {
    const PG61Desc &d = pgRow(row);
    EXPECT_STREQ(d.name, names[row - 1]);
    // pageOffset must be the smallest shift that holds an offset in the page: for 264 bytes that
    // is 9, as 512 is enough and 256 is not.
    EXPECT_EQ(1u << d.pageOffset >= d.pageSize && 1u << (d.pageOffset - 1) < d.pageSize, true)
        << d.name;
    // An identifier with a bit outside 5 to 2 could not equal a masked status byte, and its row
    // would be unreachable.
    EXPECT_EQ(d.id & ~0x3Cu, 0u) << d.name;
    EXPECT_LE(d.pageSize, 2112u);
  }
}

class Sr33 : public SpiLayer {
 protected:
  void SetUp() override {
    SpiLayer::SetUp();
    std::memset(&sr33, 0x5A, sizeof sr33);
    std::memset(csWrites, 0, sizeof csWrites);
    SR33_Configure(&sr33, &spid, 2);
  }
  unsigned char send(unsigned char cmd, unsigned char cmdSize, unsigned int address,
                     unsigned int dataSize = 0) {
    return SR33_SendCommand(&sr33, cmd, cmdSize, data, dataSize, address, nullptr, nullptr);
  }
  // The command buffer is declared in words; this gives its eight bytes in memory order, the order
  // in which they are sent.
  Bytes buffer() const {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(sr33.pCmdBuffer);
    return Bytes(bytes, bytes + sizeof sr33.pCmdBuffer);
  }

  SR33 sr33;
  unsigned char data[4] = {};
};

// Unlike the PG61 layer, configuring does not clear the buffer, so the 0x5A pattern from SetUp
// survives.
TEST_F(Sr33, ConfigureWritesTheChipSelectAndKeepsTheBuffer) {
  EXPECT_EQ(csWrites[2], 0x01018402u);
  EXPECT_EQ(sr33.pDesc, nullptr);
  EXPECT_EQ(sr33.command.spiCs, 2);
  EXPECT_EQ(sr33.command.pCmd, reinterpret_cast<unsigned char *>(sr33.pCmdBuffer));
  EXPECT_EQ(buffer(), Bytes(8, 0x5A));
}

// The top byte 0x12 is dropped without an error.
TEST_F(Sr33, TheHeaderCarriesAddressBits23To0) {
  ASSERT_EQ(send(0x03, 4, 0x12345678, 4), SR33Result_Success);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd, (Bytes{0x03, 0x34, 0x56, 0x78}));
  EXPECT_EQ(sent[0].data, data);
  EXPECT_EQ(sent[0].dataSize, 4u);
}

// The address is stored whatever the command length. It can be read back here because the driver
// overwrote only the one byte it sent.
TEST_F(Sr33, AOneByteCommandWritesTheAddressButSendsTheOpcode) {
  ASSERT_EQ(send(0x06, 1, 0xABCDEF), SR33Result_Success);
  EXPECT_EQ(sent[0].cmd, Bytes{0x06});
  const Bytes b = buffer();
  EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 4), (Bytes{0xAB, 0xCD, 0xEF}));
  EXPECT_EQ(Bytes(b.begin() + 4, b.end()), Bytes(4, 0x5A));  // never written by the layer
}

TEST_F(Sr33, LongerCommandsSendBytes4To7AsTheyAre) {
  ASSERT_EQ(send(0x0B, 8, 0x010203), SR33Result_Success);
  EXPECT_EQ(sent[0].cmd, (Bytes{0x0B, 0x01, 0x02, 0x03, 0x5A, 0x5A, 0x5A, 0x5A}));
  complete();
  EXPECT_EQ(send(0x0B, 9, 0), SR33Result_SpiError);  // beyond the buffer
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Sr33, ASecondCommandInFlightIsBusyAndTouchesNothing) {
  ASSERT_EQ(send(0x02, 4, 0x100, 4), SR33Result_Success);
  const Bytes before = buffer();
  EXPECT_EQ(send(0x03, 4, 0x200, 2), SR33Result_Busy);
  EXPECT_EQ(buffer(), before);
  EXPECT_EQ(sr33.command.dataSize, 4);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Sr33, ARefusedStartIsAnSpiError) {
  refuse = true;
  EXPECT_EQ(send(0x05, 1, 0, 1), SR33Result_SpiError);
  EXPECT_TRUE(sent.empty());
}

#if QN48_CHECKS
TEST_F(Sr33, ADataPhaseAbove65535BytesStopsTheDebugFlavour) {
  EXPECT_EQ(stopMessage([&] { send(0x03, 4, 0, 65536); }).rfind("Sanity check failed at ", 0), 0u);
  EXPECT_TRUE(sent.empty());
}
#else
// 0x10100 would be 256 in 16 bits. The untouched buffer shows that the size is checked before the
// header is written.
TEST_F(Sr33, ADataPhaseAbove65535BytesIsRefused) {
  EXPECT_EQ(send(0x03, 4, 0, 65536), SR33Result_SpiError);
  EXPECT_EQ(send(0x03, 4, 0, 0x10100), SR33Result_SpiError);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(buffer(), Bytes(8, 0x5A));
}
#endif

struct JedecCase {
  unsigned int id;
  const char *name;  // null: no row
};

class Sr33Find : public Sr33, public testing::WithParamInterface<JedecCase> {};

TEST_P(Sr33Find, MatchesTheWholeIdentifier) {
  const JedecCase &c = GetParam();
  // Starts from a real row, so a failed search has to be seen writing null over it.
  sr33.pDesc = &srRow(1);
  const SR33Desc *found = SR33_FindDevice(&sr33, c.id);
  EXPECT_EQ(sr33.pDesc, found);
  if (c.name == nullptr) {
    EXPECT_EQ(found, nullptr);
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, c.name);
  }
}

// The bytes 0x20 0x20 0x10 as the driver receives them into a word.
unsigned int idOf(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  // The copy keeps host byte order. On a little-endian host the first byte received lands in the
  // low bits, giving 0x00102020.
  const std::uint8_t bytes[4] = {b0, b1, b2, 0};
  unsigned int id;
  std::memcpy(&id, bytes, sizeof id);
  return id;
}

// 0x01102020 is the M25P05 identifier with one bit set in the top byte; it has no row because all
// 32 bits are compared.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, Sr33Find,
    testing::Values(JedecCase{0, nullptr}, JedecCase{0xFFFFFF, nullptr},
                    JedecCase{0xFFFFFFFF, nullptr}, JedecCase{idOf(0x20, 0x20, 0x10), "M25P05"},
                    JedecCase{0x01102020, nullptr}, JedecCase{0x1020C2, "MX25L512"},
                    JedecCase{0x0048BF, "SST25VF512"}, JedecCase{0x14407A, "SR33FA"},
                    JedecCase{0x17407A, "SR33FD"}, JedecCase{0x1420EF, nullptr}));

TEST_F(Sr33, EveryRowIsFoundByItsIdentifier) {
  for (unsigned int row = 1; row <= SR33_DEVICE_COUNT; row++) {
    EXPECT_EQ(SR33_FindDevice(&sr33, srRow(row).jedecId), &srRow(row)) << srRow(row).name;
  }
}

TEST(Sr33Table, IdentifiersAreDistinctAndTheOwnMakerIsUsedOnlyByRows1To4) {
  constexpr unsigned int ownMaker = 0x7A;
  for (unsigned int row = 1; row <= SR33_DEVICE_COUNT; row++) {
    const SR33Desc &d = srRow(row);
    EXPECT_EQ(d.jedecId >> 24, 0u) << d.name;
    EXPECT_EQ((d.jedecId & 0xFF) == ownMaker, row <= 4) << d.name;
    EXPECT_EQ(d.pageSize, 256u) << d.name;
    EXPECT_EQ(d.size % d.blockSize, 0u) << d.name;
    // Two rows with one identifier would hide the later one from a search that stops at the first
    // match.
    for (unsigned int other = 1; other < row; other++) {
      EXPECT_NE(srRow(other).jedecId, d.jedecId) << d.name << " " << srRow(other).name;
    }
  }
}

}  // namespace
