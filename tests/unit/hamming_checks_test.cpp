// The Hamming code's size check of the debug flavour: a size that is not a whole number of
// blocks stops in TRACE_Halt with the sanity message, before anything is coded.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>

#include "utility/hamming.h"

struct Halted : std::runtime_error {
  Halted() : std::runtime_error("TRACE_Halt") {}
};
extern "C" void TRACE_Halt(void) { throw Halted(); }

namespace {

TEST(HammingChecks, APartialBlockStopsBothOperations) {
  std::array<std::uint8_t, 512> data{};
  std::array<std::uint8_t, 6> code{};
  code.fill(0x5A);
  for (std::uint32_t size : {1u, 255u, 257u, 511u}) {
    SCOPED_TRACE(size);
    testing::internal::CaptureStdout();
    EXPECT_THROW(Hamming_Compute256x(data.data(), size, code.data()), Halted);
    EXPECT_THROW(Hamming_Verify256x(data.data(), size, code.data()), Halted);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Sanity check failed at ", 0), 0u) << out;
    EXPECT_NE(out.find("hamming"), std::string::npos) << out;
    EXPECT_EQ(code, (std::array<std::uint8_t, 6>{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}));
  }
  EXPECT_NO_THROW(Hamming_Compute256x(data.data(), 512, code.data()));
}

}  // namespace
