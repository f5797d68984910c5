// drivers: a console; the board set-up, interrupt-controller, pin and LED drivers and
// memcpy, linked for the tests to call by symbol once main has returned; a table of pin
// descriptors the tests fill in; two pin-interrupt handlers recording their calls.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "boards/qn48vx220-dev/board_memories.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pio/pio_it.h"
#include "utility/led.h"
#include "utility/string.h"

namespace {
constexpr unsigned int MAX_CALLS = 8;
}  // namespace

extern "C" {
constinit Pin testPins[8] = {};

// Each handler call appends its number (1 or 2) and the pin it was given.
constinit volatile unsigned int handlerCalls = 0;
constinit volatile unsigned int handlerOrder[MAX_CALLS] = {};
constinit const Pin *volatile handlerPins[MAX_CALLS] = {};
}

namespace {

constexpr Pin consolePins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};

void recordCall(unsigned int handler, const Pin *pin) {
  if (handlerCalls < MAX_CALLS) {
    handlerOrder[handlerCalls] = handler;
    handlerPins[handlerCalls] = pin;
  }
  handlerCalls = handlerCalls + 1;
}

}  // namespace

extern "C" {
void firstPinHandler(const Pin *pin) { recordCall(1, pin); }
void secondPinHandler(const Pin *pin) { recordCall(2, pin); }
}

namespace {

struct Kept {
  decltype(&BOARD_ConfigureSdram) configureSdram;
  decltype(&BOARD_ConfigureNandFlash48MHz) configureNand;
  decltype(&BOARD_ConfigureNorFlash48MHz) configureNor;
  decltype(&AIC_ConfigureIT) aicConfigure;
  decltype(&AIC_EnableIT) aicEnable;
  decltype(&AIC_DisableIT) aicDisable;
  decltype(&PIO_Get) pioGet;
  decltype(&PIO_InitializeInterrupts) pioInitializeInterrupts;
  decltype(&PIO_ConfigureIt) pioConfigureIt;
  decltype(&PIO_EnableIt) pioEnableIt;
  decltype(&LED_Configure) ledConfigure;
  decltype(&LED_Set) ledSet;
  decltype(&LED_Clear) ledClear;
  decltype(&LED_Toggle) ledToggle;
  decltype(&firstPinHandler) firstHandler;
  decltype(&secondPinHandler) secondHandler;
  decltype(&memcpy) copy;
  Pin *pins;
};

// Keeps the drivers, the handlers and the descriptor table in the image.
constinit const volatile Kept kept = {
    BOARD_ConfigureSdram, BOARD_ConfigureNandFlash48MHz, BOARD_ConfigureNorFlash48MHz,
    AIC_ConfigureIT,      AIC_EnableIT,                  AIC_DisableIT,
    PIO_Get,              PIO_InitializeInterrupts,      PIO_ConfigureIt,
    PIO_EnableIt,         LED_Configure,                 LED_Set,
    LED_Clear,            LED_Toggle,                    firstPinHandler,
    secondPinHandler,     memcpy,                        testPins};

}  // namespace

int main(void) {
  PIO_Configure(consolePins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  (void)kept.pins;
  printf("-- drivers --\n\r");
  return 0;
}
