/*
 * Sets up and starts timer channels, and chooses a clock divisor for a wanted frequency.
 */
#include "peripherals/tc/tc.h"

#include <array>

namespace {

// Master-clock divisors of the timer clock selections 0 to 4.
constexpr std::array<unsigned int, 5> divisors = {2, 8, 32, 128, 1024};

}  // namespace

extern "C" void TC_Configure(QN48S_TC *pTc, unsigned int mode) {
  pTc->TC_CCR = TC_CCR_CLKDIS;
  pTc->TC_IDR = 0xFFFFFFFF;
  (void)pTc->TC_SR;
  pTc->TC_CMR = mode;
}

extern "C" void TC_Start(QN48S_TC *pTc) { pTc->TC_CCR = TC_CCR_CLKEN | TC_CCR_SWTRG; }

extern "C" unsigned char TC_FindMckDivisor(unsigned int freq, unsigned int mck,
                                           unsigned int *div, unsigned int *tcclks) {
  unsigned int index = 0;
  // Skips clocks too fast for 16 bits: for 100 Hz at 48 MHz, divisor 2 gives 366 and fails, 8
  // gives 91 and passes.
  while (((mck / divisors[index]) >> 16) > freq) {
    if (++index == divisors.size()) {
      return 0;
    }
  }
  // Slower clocks cannot overflow either; here 1024 still ticks 46875 times a second and wins.
  while (index + 1 < divisors.size() && mck / divisors[index + 1] >= freq) {
    ++index;
  }
  if (div != nullptr) {
    *div = divisors[index];
  }
  if (tcclks != nullptr) {
    *tcclks = index;
  }
  return 1;
}
