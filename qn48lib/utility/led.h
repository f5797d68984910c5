#pragma once
// The board's two LEDs by number. Each call returns 1, or 0 for a number of 2 or more.

extern "C" {
unsigned char LED_Configure(unsigned int led);  // leaves the LED off
unsigned char LED_Set(unsigned int led);        // lights it
unsigned char LED_Clear(unsigned int led);      // switches it off
unsigned char LED_Toggle(unsigned int led);
}
