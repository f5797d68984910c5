// The board's LEDs: LED 0 lights on a high level, LED 1 on a low level.
#include "utility/led.h"

#include "peripherals/pio/pio.h"

namespace {

constexpr Pin pinsLeds[] = {
    {1u << 9, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
    {1u << 6, PIOA, ID_PIOA, PIN_OUTPUT_HIGH, PIN_ATTR_NONE},
};
constexpr unsigned int numLeds = sizeof pinsLeds / sizeof pinsLeds[0];

// Drives the LED on (lit) or off, whichever level that takes.
unsigned char drive(unsigned int led, bool lit) {
  if (led >= numLeds) {
    return 0;
  }
  const Pin *pin = &pinsLeds[led];
  if (lit == (pin->type == PIN_OUTPUT_LOW)) {
    PIO_Set(pin);
  } else {
    PIO_Clear(pin);
  }
  return 1;
}

}  // namespace

extern "C" {

unsigned char LED_Configure(unsigned int led) {
  if (led >= numLeds) {
    return 0;
  }
  return PIO_Configure(&pinsLeds[led], 1);
}

unsigned char LED_Set(unsigned int led) { return drive(led, true); }

unsigned char LED_Clear(unsigned int led) { return drive(led, false); }

unsigned char LED_Toggle(unsigned int led) {
  if (led >= numLeds) {
    return 0;
  }
  const Pin *pin = &pinsLeds[led];
  if (PIO_GetOutputDataStatus(pin)) {
    PIO_Clear(pin);
  } else {
    PIO_Set(pin);
  }
  return 1;
}

}  // extern "C"
