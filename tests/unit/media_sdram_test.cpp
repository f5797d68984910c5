// The SDRAM medium's checks and copies over host memory below 2 GiB, so that its 32-bit
// bus addresses are host addresses; the dispatchers of the media record.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memories/MEDSdram.h"

extern "C" void TRACE_Halt(void) { std::abort(); }

namespace {

constexpr std::uint32_t window_bytes = 0x10000;

// One callback as it arrived, with the medium's state at that moment rather than after the
// operation returned.
struct Call {
  void* argument;
  unsigned char status;
  unsigned int transferred, remaining;
  unsigned char state;
};

std::vector<Call> calls;
// Lets record() reach the medium under test without relying on the argument it is checking. SetUp
// points it at the fixture's medium.
Media* current = nullptr;

void record(void* argument, unsigned char status, unsigned int transferred, unsigned int remaining) {
  calls.push_back({argument, status, transferred, remaining, current->state});
}

// Maps a fresh window for each test and registers it as the medium. The write() and read() helpers
// go through the MED_ dispatchers with record() as callback, so a test can check the result, the
// console text, the copied bytes and the callbacks together.
class MedSdram : public testing::Test {
 protected:
  void SetUp() override {
    // MAP_32BIT keeps the mapping in the low 2 GiB, so the cast to a 32-bit base below loses
    // nothing.
    void* at = mmap(nullptr, window_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    ASSERT_NE(at, MAP_FAILED);
    window = static_cast<unsigned char*>(at);
    base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(at));
    // A fill that differs from the zeroed buffer, so bytes that were copied stand out from bytes
    // left alone.
    std::memset(window, 0xEE, window_bytes);
    calls.clear();
    current = &media;
    testing::internal::CaptureStdout();
    MEDSdram_Initialize(&media, base, window_bytes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "I: Sdram init\n\r");
  }
  void TearDown() override { munmap(window, window_bytes); }

  // The result and the console text of one operation.
  std::pair<unsigned, std::string> write(std::uint32_t address, unsigned length, void* data) {
    // Length comes before data in this helper, but data before length in MED_Write. Capture must
    // start before the call and be collected after it.
    testing::internal::CaptureStdout();
    const unsigned result = MED_Write(&media, address, data, length, record, &media);
    return {result, testing::internal::GetCapturedStdout()};
  }
  std::pair<unsigned, std::string> read(std::uint32_t address, unsigned length, void* data) {
    testing::internal::CaptureStdout();
    const unsigned result = MED_Read(&media, address, data, length, record, &media);
    return {result, testing::internal::GetCapturedStdout()};
  }

  Media media{};
  unsigned char* window = nullptr;
  std::uint32_t base = 0;
  // As large as the window, so the full-size write has enough source bytes, and word-aligned like
  // the addresses that writes accept.
  alignas(4) unsigned char buffer[window_bytes] = {};
};

const std::string entry = "I: MEDSdram_Write\n\r";
const std::string too_big = "W: MEDSdram_Write: Data too big\n\r";

// An empty write is accepted at the very end of the window but refused below the base. The last
// case would wrap: offset 8 plus 0xFFFFFFF8 is 2^32, so a 32-bit end would equal the base and look
// in range.
TEST_F(MedSdram, WriteRangeIsCheckedWithoutWrapping) {
  struct Case { std::int64_t offset; unsigned length; unsigned result; };
  const Case cases[] = {
      {0, 0, 0}, {0, 4, 0}, {window_bytes - 4, 4, 0}, {window_bytes, 0, 0},
      {window_bytes - 4, 8, 1}, {window_bytes, 4, 1}, {-4, 4, 1}, {-4, 0, 1},
      {0, window_bytes, 0}, {4, window_bytes, 1}, {0, 0xFFFFFFFCu, 1}, {8, 0xFFFFFFF8u, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.length));
    calls.clear();
    // The offset is signed and 64 bits wide, so -4 gives the word just below the base before the
    // sum is cut to 32 bits.
    const auto [result, text] = write(static_cast<std::uint32_t>(base + c.offset), c.length, buffer);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(text, c.result == 0 ? entry : entry + too_big);
    // A refused write must not run the callback; an accepted one runs it once, even for length 0.
    EXPECT_EQ(calls.size(), c.result == 0 ? 1u : 0u);
  }
}

// Reads take odd addresses and lengths, unlike writes: offset 3 with 0x1FD bytes ends at 0x200. An
// accepted read prints nothing, while a refused one reports its length and address. Offset 1 plus
// 0xFFFFFFFF again wraps to the base.
TEST_F(MedSdram, ReadRangeIsCheckedWithoutWrapping) {
  struct Case { std::int64_t offset; unsigned length; unsigned result; };
  const Case cases[] = {
      {0, 0, 0}, {1, 3, 0}, {window_bytes - 1, 1, 0}, {window_bytes, 0, 0}, {3, 0x1FD, 0},
      {window_bytes - 1, 2, 1}, {-1, 1, 1}, {-4, 0, 1}, {1, 0xFFFFFFFFu, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.length));
    calls.clear();
    const std::uint32_t address = static_cast<std::uint32_t>(base + c.offset);
    const auto [result, text] = read(address, c.length, buffer);
    EXPECT_EQ(result, c.result);
    char line[80];
    std::snprintf(line, sizeof line, "W: MEDSdram_Read: Data too big: %u, 0x%08X\n\r", c.length, address);
    EXPECT_EQ(text, c.result == 0 ? "" : line);
    EXPECT_EQ(calls.size(), c.result == 0 ? 1u : 0u);
  }
}

// A wrapping end, compared in 32 bits, would land below the base plus size.
TEST(MedSdramWrap, FarAddressesAndTheWordBelowTheBaseAreRefused) {
  // The medium covers 0x20010000 up to 0x20110000. 0xFFFFFF00 + 0x200 wraps to 0x100, which is
  // below that end, and 0x2000FFFC + 4 stops exactly at the base. This test maps nothing at those
  // addresses, so the refusal has to come before any copy.
  Media media{};
  testing::internal::CaptureStdout();
  MEDSdram_Initialize(&media, 0x20010000, 1u << 20);
  (void)testing::internal::GetCapturedStdout();
  alignas(4) unsigned char data[0x200] = {};
  testing::internal::CaptureStdout();
  EXPECT_EQ(MED_Write(&media, 0xFFFFFF00, data, 0x200, nullptr, nullptr), MediaResult_Error);
  EXPECT_EQ(MED_Write(&media, 0x2000FFFC, data, 4, nullptr, nullptr), MediaResult_Error);
  EXPECT_EQ(MED_Read(&media, 0xFFFFFF00, data, 0x200, nullptr, nullptr), MediaResult_Error);
  EXPECT_EQ(MED_Read(&media, 0x2000FFFC, data, 4, nullptr, nullptr), MediaResult_Error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            entry + too_big + entry + too_big +
                "W: MEDSdram_Read: Data too big: 512, 0xFFFFFF00\n\r"
                "W: MEDSdram_Read: Data too big: 4, 0x2000FFFC\n\r");
}

// The address is checked before the length: offset 1 with 510 bytes breaks both rules but reports
// only the address. 510 is 127 words and 2 bytes, so at an aligned address the length is refused.
TEST_F(MedSdram, WriteNeedsWholeAlignedWordsAndCopiesThemInPlace) {
  for (unsigned i = 0; i < 8; i++) buffer[i] = static_cast<unsigned char>(0x10 + i);
  struct Case { std::uint32_t offset; unsigned length; unsigned result; std::string line; };
  const Case cases[] = {
      {2, 8, 1, "W: MEDSdram_Write: Address must be dword-aligned\n\r"},
      {1, 510, 1, "W: MEDSdram_Write: Address must be dword-aligned\n\r"},
      {0, 510, 1, "W: MEDSdram_Write: Data length must be a multiple of 4 bytes\n\r"},
      {0x100, 8, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto [result, text] = write(base + c.offset, c.length, buffer);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(text, entry + c.line);
  }
  EXPECT_EQ(window[0], 0xEE) << "refused writes copy nothing";
  EXPECT_EQ(std::memcmp(window + 0x100, buffer, 8), 0);
  // The byte right after the 8 copied ones keeps its fill, so the copy does not run past its
  // length.
  EXPECT_EQ(window[0x108], 0xEE);
}

// The counts are 0 even after a one-byte read, so a callback cannot learn the size from them. An
// empty write calls back too.
TEST_F(MedSdram, CallbackRunsOnceWhenReadyAgainWithZeroCounts) {
  window[5] = 0x42;
  EXPECT_EQ(read(base + 5, 1, buffer).first, 0u);
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_EQ(write(base, 0, buffer).first, 0u);
  ASSERT_EQ(calls.size(), 2u);
  for (const Call& c : calls) {
    EXPECT_EQ(c.argument, &media);
    EXPECT_EQ(c.status, MediaResult_Success);
    EXPECT_EQ(c.transferred, 0u);
    EXPECT_EQ(c.remaining, 0u);
    // The state was recorded inside the callback, so the medium is already ready there and not
    // only after the call returns.
    EXPECT_EQ(c.state, MediaState_Ready);
  }
}

// The address and length are valid, so the busy state alone causes result 2. The refusal leaves
// the state as it was, and the differing fills of window and buffer would reveal a copy in either
// direction.
TEST_F(MedSdram, BusyMediumRefusesBothOperationsAndCopiesNothing) {
  media.state = MediaState_Busy;
  std::memset(buffer, 0x33, sizeof buffer);
  EXPECT_EQ(write(base, 4, buffer), std::make_pair(2u, entry + "W: MEDSdram_Write: Media is busy\n\r"));
  EXPECT_EQ(read(base, 4, buffer), std::make_pair(2u, std::string("I: Media busy\n\r")));
  EXPECT_EQ(window[0], 0xEE);
  EXPECT_EQ(buffer[0], 0x33);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(media.state, MediaState_Busy);
}

TEST_F(MedSdram, InitializeFillsTheRecordAndLeavesTheInterfaceAlone) {
  Media m;
  // Garbage in every byte proves that the fields checked below are really set, not merely zero
  // from the start.
  std::memset(&m, 0x5A, sizeof m);
  int context = 0;
  // The interface belongs to the caller: it is set before MEDSdram_Initialize and must still be
  // there afterwards.
  m.interface = &context;
  testing::internal::CaptureStdout();
  MEDSdram_Initialize(&m, 0x20010000, 1u << 20);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "I: Sdram init\n\r");
  EXPECT_NE(m.write, nullptr);
  EXPECT_NE(m.read, nullptr);
  EXPECT_EQ(m.flush, nullptr);
  EXPECT_EQ(m.handler, nullptr);
  EXPECT_EQ(m.baseAddress, 0x20010000u);
  EXPECT_EQ(m.size, 1u << 20);
  EXPECT_EQ(m.state, MediaState_Ready);
  EXPECT_EQ(m.interface, &context);
  const MEDTransfer zero{};
  EXPECT_EQ(std::memcmp(&m.transfer, &zero, sizeof zero), 0);
  // With no flush function in the record, the dispatcher reports success instead of calling
  // through null.
  EXPECT_EQ(MED_Flush(&m), MediaResult_Success);
  MED_Handler(&m);  // nothing to call
}

}  // namespace
