// timekeeper: counts seconds with the real-time timer and redraws a console screen once
// per second, with a one-key menu to restart the count and to set and clear an alarm.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/rtt/rtt.h"

namespace {

constexpr Pin pins[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};

// 0x8000 is 32768 clock periods per count, which is one second from a 32.768 kHz clock.
constexpr unsigned short ONE_SECOND_PRESCALER = 0x8000;
constexpr unsigned int RTT_ALARM = 1u << 0;
constexpr unsigned int RTT_INCREMENT = 1u << 1;

constexpr unsigned char STATE_MENU = 0;
constexpr unsigned char STATE_ALARM_ENTRY = 1;

constexpr unsigned char KEY_BACKSPACE = 8;
constexpr unsigned char KEY_RETURN = 13;
constexpr char ESCAPE = 27;

}  // namespace

extern "C" {
// Written only by the main loop, but also read by redraws inside the timer interrupt, hence
// volatile.
volatile unsigned char state;
// Alarm time being typed, in seconds.
volatile unsigned int newAlarm;
// 1 once the alarm has gone off, until the user clears the notice.
volatile unsigned char alarmed;

void ConfigureRtt(void);
void ISR_Rtt(void);
void RefreshDisplay(void);
}

// Runs both from the key handlers and from ISR_Rtt, so an interrupt can redraw in the middle of a
// main-loop redraw. The local copies keep the alarm notice and the menu entry that clears it
// consistent within one redraw.
extern "C" void RefreshDisplay(void) {
  const unsigned char shownState = state;
  const unsigned char shownAlarmed = alarmed;

  printf("%c[2J\r", ESCAPE);
  printf("-- Timekeeper 1.4 --\n\r");
  printf("Time: %u\n\r", RTT_GetTime(RTTC));
  if (shownAlarmed != 0) {
    printf("!!! ALARM !!!\n\r");
  }
  if (shownState == STATE_MENU) {
    printf("Menu:\n\r");
    printf(" r - Reset timer\n\r");
    printf(" s - Set alarm\n\r");
    if (shownAlarmed != 0) {
      printf(" c - Clear alarm notification\n\r");
    }
    printf("\n\rChoice? ");
  } else if (shownState == STATE_ALARM_ENTRY) {
    printf("Enter alarm time: ");
    const unsigned int shownAlarm = newAlarm;
    // Zero stands for an empty entry, so a typed leading 0 leaves the prompt blank.
    if (shownAlarm != 0) {
      printf("%u", shownAlarm);
    }
  }
}

extern "C" void ISR_Rtt(void) {
  // One read serves both tests. When both bits are set the screen is drawn twice, and the second
  // pass shows the notice.
  const unsigned int status = RTT_GetStatus(RTTC);
  if ((status & RTT_INCREMENT) != 0) {
    RefreshDisplay();
  }
  if ((status & RTT_ALARM) != 0) {
    alarmed = 1;
    RefreshDisplay();
  }
}

extern "C" void ConfigureRtt(void) {
  RTT_SetPrescaler(RTTC, ONE_SECOND_PRESCALER);
  const unsigned int start = RTT_GetTime(RTTC);
  // Spins until the count changes, so the caller is held here for up to one count.
  while (RTT_GetTime(RTTC) == start) {
  }
  AIC_ConfigureIT(ID_SYS, 0, ISR_Rtt);
  AIC_EnableIT(ID_SYS);
  RTT_EnableIT(RTTC, RTTC_RTMR_RTTINCIEN);
}

namespace {

void HandleMenuKey(unsigned char key) {
  if (key == 'r') {
    ConfigureRtt();
    RefreshDisplay();
  } else if (key == 's') {
    // Cleared before the state changes, so a tick between the two lines cannot show the previous
    // entry at the prompt.
    newAlarm = 0;
    state = STATE_ALARM_ENTRY;
    RefreshDisplay();
  } else if (key == 'c' && alarmed != 0) {
    alarmed = 0;
    RefreshDisplay();
  }
}

void HandleAlarmEntryKey(unsigned char key) {
  if (key >= '0' && key <= '9') {
    // Appends a decimal digit: 12 followed by '5' gives 125, and backspace divides that back to
    // 12.
    newAlarm = newAlarm * 10 + static_cast<unsigned int>(key - '0');
  } else if (key == KEY_BACKSPACE) {
    newAlarm = newAlarm / 10;
  } else if (key == KEY_RETURN) {
    // Return on an empty or zero entry goes back to the menu without touching the alarm.
    if (newAlarm != 0) {
      RTT_SetAlarm(RTTC, newAlarm);
    }
    state = STATE_MENU;
  } else {
    return;
  }
  RefreshDisplay();
}

}  // namespace

int main(void) {
  PIO_Configure(pins, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);

  ConfigureRtt();
  state = STATE_MENU;
  alarmed = 0;
  RefreshDisplay();

  for (;;) {
    const unsigned char key = DBGU_GetChar();
    if (state == STATE_MENU) {
      HandleMenuKey(key);
    } else {
      HandleAlarmEntryKey(key);
    }
  }
}
