#pragma once
// Debug unit: the console port. Its console sink (fputc, fputs, putchar) serves <stdio.h>.
#include "boards/qn48vx220-dev/qn48vx220.h"

extern "C" {
// The console pins must already be handed to the debug unit.
void DBGU_Configure(unsigned int mode, unsigned int baudrate, unsigned int mck);
// Waits until the transmitter is empty, sends c and waits until it has left.
void DBGU_PutChar(unsigned char c);
// Waits for a received character.
unsigned char DBGU_GetChar(void);
}
