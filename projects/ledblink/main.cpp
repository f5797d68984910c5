// ledblink: LED 0 blinks from the main loop, timed by a 1 ms periodic-timer tick; LED 1
// blinks from a 4 Hz timer/counter interrupt. Push buttons 1 and 2 switch each blinking
// on and off.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pio/pio_it.h"
#include "peripherals/pit/pit.h"
#include "peripherals/tc/tc.h"
#include "utility/led.h"

namespace {

constexpr Pin pPins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};
// Push buttons: the line reads low while pressed.
constexpr Pin pinPB1 = {1u << 30, PIOA, ID_PIOA, PIN_INPUT, PIN_ATTR_PULLUP};
constexpr Pin pinPB2 = {1u << 31, PIOA, ID_PIOA, PIN_INPUT, PIN_ATTR_PULLUP};

constexpr unsigned int TICK_US = 1000;
constexpr unsigned int LED1_TOGGLES_PER_SECOND = 4;
constexpr unsigned long LED0_HALF_PERIOD_MS = 500;
// A press within this time of the last accepted one is bounce.
constexpr unsigned int DEBOUNCE_MS = 500;
// A press within this time of the line last read released is bounce of that release.
constexpr unsigned int RELEASE_SETTLE_MS = 50;

// Debounce state of one button.
struct Button {
  unsigned int lastPress;    // timestamp of the last accepted press
  unsigned int lastRelease;  // timestamp at which the line last read released
  bool released;             // the line read released since the last accepted press
};

constinit Button button1 = {0, 0, true};
constinit Button button2 = {0, 0, true};

}  // namespace

extern "C" {
// Milliseconds since the periodic timer started.
volatile unsigned int timestamp;
// Per LED: blinking enabled.
constinit volatile unsigned char pLedStates[2] = {1, 1};

void ISR_Pit(void);
void ISR_Tc0(void);
void ISR_Bp1(const Pin *pin);
void ISR_Bp2(const Pin *pin);
void ConfigurePit(void);
void ConfigureTc(void);
void ConfigureButtons(void);
void ConfigureLeds(void);
void Wait(unsigned long delay);
}

namespace {

// True when the pin change is a new press of the button.
bool AcceptPress(Button &button, const Pin *pin) {
  unsigned int now = timestamp;
  if (PIO_Get(pin) == 1) {
    button.released = true;
    button.lastRelease = now;
    return false;
  }
  if (!button.released || now - button.lastRelease <= RELEASE_SETTLE_MS ||
      now - button.lastPress <= DEBOUNCE_MS) {
    return false;
  }
  button.lastPress = now;
  button.released = false;
  return true;
}

// Toggles LED 0 while its blinking is on; a press that switched it off meanwhile
// leaves it dark. True when the toggle stands.
bool ToggleLed0(void) {
  if (pLedStates[0] == 0) {
    return false;
  }
  LED_Toggle(0);
  if (pLedStates[0] == 0) {
    LED_Clear(0);
    return false;
  }
  return true;
}

}  // namespace

extern "C" void ISR_Pit(void) {
  if ((PIT_GetStatus() & 1) != 0) {
    timestamp = timestamp + (PIT_GetPIVR() >> 20);
  }
}

extern "C" void ISR_Tc0(void) {
  (void)TC0->TC_SR;
  if (pLedStates[1] == 0) {
    return;
  }
  LED_Toggle(1);
  printf("2 ");
}

extern "C" void ISR_Bp1(const Pin *) {
  if (!AcceptPress(button1, &pinPB1)) {
    return;
  }
  pLedStates[0] = pLedStates[0] == 0 ? 1 : 0;
  if (pLedStates[0] == 0) {
    LED_Clear(0);
  }
}

extern "C" void ISR_Bp2(const Pin *) {
  if (!AcceptPress(button2, &pinPB2)) {
    return;
  }
  if (pLedStates[1] != 0) {
    pLedStates[1] = 0;
    TC0->TC_CCR = TC_CCR_CLKDIS;
    (void)TC0->TC_SR;  // a compare that came before the stop toggles nothing
    LED_Clear(1);
  } else {
    pLedStates[1] = 1;
    LED_Set(1);
    TC_Start(TC0);
  }
}

extern "C" void ConfigurePit(void) {
  PIT_Init(TICK_US, MASTER_CLOCK_HZ / 1000000);
  AIC_DisableIT(ID_SYS);
  AIC_ConfigureIT(ID_SYS, 0, ISR_Pit);
  AIC_EnableIT(ID_SYS);
  PIT_EnableIT();
  PIT_Enable();
}

extern "C" void ConfigureTc(void) {
  unsigned int div = 0;
  unsigned int tcclks = 0;
  PMC->PMC_PCER = 1u << ID_TC0;
  TC_FindMckDivisor(LED1_TOGGLES_PER_SECOND, MASTER_CLOCK_HZ, &div, &tcclks);
  TC_Configure(TC0, tcclks | TC_CMR_CPCTRG);
  TC0->TC_RC = (MASTER_CLOCK_HZ / LED1_TOGGLES_PER_SECOND) / div;
  AIC_ConfigureIT(ID_TC0, 0, ISR_Tc0);
  TC0->TC_IER = TC_SR_CPCS;
  AIC_EnableIT(ID_TC0);
  if (pLedStates[1] != 0) {
    TC_Start(TC0);
  }
}

extern "C" void ConfigureButtons(void) {
  PIO_Configure(&pinPB1, 1);
  PIO_Configure(&pinPB2, 1);
  PIO_InitializeInterrupts(0);
  PIO_ConfigureIt(&pinPB1, ISR_Bp1);
  PIO_ConfigureIt(&pinPB2, ISR_Bp2);
  PIO_EnableIt(&pinPB1);
  PIO_EnableIt(&pinPB2);
}

extern "C" void ConfigureLeds(void) {
  LED_Configure(0);
  LED_Configure(1);
}

extern "C" void Wait(unsigned long delay) {
  unsigned int start = timestamp;
  while (timestamp - start < delay) {
  }
}

int main(void) {
  PIO_Configure(pPins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Ledblink 1.4 --\n\r");
  printf("Board : %s, Chip ID : 0x%08X\n\r", BOARD_NAME, static_cast<unsigned int>(DBGU->DBGU_CIDR));

  ConfigurePit();
  ConfigureTc();
  ConfigureButtons();
  ConfigureLeds();

  for (;;) {
    while (pLedStates[0] == 0) {
    }
    if (ToggleLed0()) {
      printf("1 ");
    }
    Wait(LED0_HALF_PERIOD_MS);
  }
}
