// Arithmetic helpers.
#include "utility/math.h"

extern "C" {

unsigned int min(unsigned int a, unsigned int b) { return a < b ? a : b; }

// Multiplies y times; y = 0 gives 1, even for x = 0.
unsigned int power(unsigned int x, unsigned int y) {
  unsigned int result = 1;
  for (; y > 0; y--) {
    result *= x;
  }
  return result;
}

}  // extern "C"
