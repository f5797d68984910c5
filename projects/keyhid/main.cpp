// keyhid: the board as a USB keyboard with two keys. Push button 0 (PA30) types the letter
// A, button 1 (PA31) Keypad Num Lock; each press and release is printed and sent to the
// host as an input report. The host's lock states arrive through the LED hook.
#include <stdint.h>
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pio/pio_it.h"
#include "peripherals/pit/pit.h"
#include "usb/common/hid/HIDKeypad.h"
#include "usb/device/core/USBD.h"
#include "usb/device/vbus/VBus.h"
#include "usb/device/hid-keyboard/HIDDKeyboardCallbacks.h"
#include "usb/device/hid-keyboard/HIDDKeyboardDriver.h"
#include "utility/led.h"
#include "utility/trace.h"

namespace {

constexpr unsigned NUM_KEYS = 2;
constexpr unsigned NUM_LOCK_LED = 2;  // the board has none free: the calls are refused

constexpr Pin pinsPushButtons[NUM_KEYS] = {
    {1u << 30, PIOA, ID_PIOA, PIN_INPUT, PIN_ATTR_PULLUP},
    {1u << 31, PIOA, ID_PIOA, PIN_INPUT, PIN_ATTR_PULLUP},
};
constexpr uint8_t keyCodes[NUM_KEYS] = {HIDKeypad_A, HIDKeypad_NUMLOCK};

// The buttons are sampled on each 1 ms tick; a level change counts once it has held for 5
// ticks, well under the host's 10 ms poll, so that a bouncing contact types one key.
constexpr unsigned TICK_US = 1000;
constexpr unsigned SETTLE_TICKS = 5;
constexpr unsigned PIT_SR_PITS = 1u << 0;

// Last accepted level of each button: 1 released (the pull-up), 0 pressed.
constinit uint8_t keyStatus[NUM_KEYS] = {1, 1};

// A level that differs from keyStatus, and the tick it was first seen at.
struct Change {
  bool pending;
  uint32_t since;
};
constinit Change changes[NUM_KEYS] = {};
constinit uint32_t ticks = 0;

// True when button `key` has held a new level for SETTLE_TICKS.
bool settled(unsigned key, uint8_t level)
{
  Change &change = changes[key];
  if (level == keyStatus[key]) {
    change.pending = false;
    return false;
  }
  if (!change.pending) {
    change = {true, ticks};
    return false;
  }
  if (ticks - change.since < SETTLE_TICKS) return false;
  change.pending = false;
  return true;
}

}  // namespace

extern "C" void HIDDKeyboardCallbacks_LedsChanged(uint8_t numLockStatus, uint8_t capsLockStatus,
                                                  uint8_t scrollLockStatus)
{
  if (numLockStatus) {
    LED_Set(NUM_LOCK_LED);
  } else {
    LED_Clear(NUM_LOCK_LED);
  }
  LOG_INFO("Num Lock %u Caps Lock %u Scroll Lock %u\n\r", numLockStatus, capsLockStatus,
           scrollLockStatus);
}

int main()
{
  constexpr Pin pinsDbgu[] = {{(1u << 14) | (1u << 15), PIOB, ID_PIOB, PIN_PERIPHERAL_A,
                               PIN_ATTR_NONE}};
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Keyhid 1.4 --\n\r");

  PIO_InitializeInterrupts(0);
  PIO_Configure(pinsPushButtons, NUM_KEYS);
  PIT_Init(TICK_US, MASTER_CLOCK_HZ / 1000000);
  LED_Configure(NUM_LOCK_LED);
  HIDDKeyboardDriver_Initialize();
  VBus_Configure();
  while (USBD_GetState() != USBD_DEVSTATE_CONFIGURED) {}

  while (true) {
    uint8_t pressedKeys[NUM_KEYS];
    uint8_t releasedKeys[NUM_KEYS];
    uint8_t pressedCount = 0;
    uint8_t releasedCount = 0;
    while ((PIT_GetStatus() & PIT_SR_PITS) == 0) {}
    ticks += PIT_GetPIVR() >> 20;
    for (unsigned key = 0; key < NUM_KEYS; ++key) {
      const uint8_t level = PIO_Get(&pinsPushButtons[key]);
      if (!settled(key, level)) continue;
      keyStatus[key] = level;
      if (level == 0) {
        LOG_INFO("Key %u has been pressed\n\r", key);
        pressedKeys[pressedCount++] = keyCodes[key];
        HIDDKeyboardDriver_RemoteWakeUp();
      } else {
        LOG_INFO("Key %u has been released\n\r", key);
        releasedKeys[releasedCount++] = keyCodes[key];
      }
    }
    if (pressedCount == 0 && releasedCount == 0) continue;
    // endpoint 1 may still hold the previous report: the changes are in the report
    // already, so the retries send it unchanged
    uint8_t result = HIDDKeyboardDriver_ChangeKeys(pressedKeys, pressedCount, releasedKeys,
                                                   releasedCount);
    while (result != USBD_RESULT_SUCCESS) result = HIDDKeyboardDriver_ChangeKeys(0, 0, 0, 0);
  }
}
