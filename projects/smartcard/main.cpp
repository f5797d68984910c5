// smartcard: warm-resets the card, prints its ATR field by field, then sends the test
// command chosen on the console and prints the card's answer, until 'q'. Card insertion
// and removal are reported as they happen.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "components/iso7816/iso7816_4.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pio/pio_it.h"

namespace {

constexpr Pin pinsDbgu[] = {{0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE}};
// Card I/O, card clock and card reset.
constexpr Pin pinsISO7816[] = {
    {0x10, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {0x80000000, PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {0x80, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE},
};
// The same line as the last entry of pinsISO7816. That table configures it; this copy is what
// ISO7816_Init receives.
constexpr Pin pinIso7816RstMC = {0x80, PIOA, ID_PIOA, PIN_OUTPUT_LOW, PIN_ATTR_NONE};
// Card-detect switch: low while a card is in.
constexpr Pin pinSmartCard = {0x20, PIOA, ID_PIOA, PIN_INPUT, PIN_ATTR_NONE};

constexpr unsigned char testCommand1[] = {0x00, 0x10, 0x00, 0x00};
constexpr unsigned char testCommand2[] = {0x00, 0x20, 0x00, 0x00, 0x02};
constexpr unsigned char testCommand3[] = {0x00, 0x30, 0x00, 0x00, 0x02, 0x0A, 0x0B};

struct TestCommand {
  const unsigned char *bytes;
  unsigned short length;
};
constexpr TestCommand commands[] = {
    {testCommand1, sizeof(testCommand1)},
    {testCommand2, sizeof(testCommand2)},
    {testCommand3, sizeof(testCommand3)},
};

constexpr unsigned int ATR_BUFFER = 55;
constexpr unsigned int ANSWER_BUFFER = 10;

// format is applied to one byte at a time, so it must hold exactly one integer conversion.
void PrintBytes(const char *format, const unsigned char *bytes, unsigned int size) {
  for (unsigned int i = 0; i < size; i++) {
    printf(format, bytes[i]);
  }
}

void Zero(unsigned char *buffer, unsigned int size) {
  for (unsigned int i = 0; i < size; i++) {
    buffer[i] = 0;
  }
}

}  // namespace

extern "C" {
void ISR_PioSmartCard(const Pin *pPin);
void ConfigureCardDetection(void);
void SendReceiveCommands(void);
}

// Reads the pin's present level to tell insertion from removal. It runs from the interrupt, so its
// message can land in the middle of a console line.
extern "C" void ISR_PioSmartCard(const Pin *) {
  if (PIO_Get(&pinSmartCard)) {
    printf("-I- Smartcard removed\n\r");
  } else {
    printf("-I- Smartcard inserted\n\r");
  }
}

extern "C" void ConfigureCardDetection(void) {
  PIO_Configure(&pinSmartCard, 1);
  // The handler is registered before the interrupt is enabled. PIO_InitializeInterrupts must have
  // run before this function.
  PIO_ConfigureIt(&pinSmartCard, ISR_PioSmartCard);
  PIO_EnableIt(&pinSmartCard);
}

extern "C" void SendReceiveCommands(void) {
  unsigned char pMessage[ANSWER_BUFFER];
  Zero(pMessage, sizeof(pMessage));
  printf("-I- The following three commands can be sent:\n\r");
  printf("  1. ");
  PrintBytes("0x%X ", testCommand1, sizeof(testCommand1));
  printf("\n\r  2. ");
  PrintBytes("0x%X ", testCommand2, sizeof(testCommand2));
  printf("\n\r  3. ");
  PrintBytes("0x%X ", testCommand3, sizeof(testCommand3));
  printf("\n\r");
  unsigned char key;
  do {
    // The blanks wipe the previous prompt and key before the prompt is drawn again on the same
    // line.
    printf("\r                        ");
    printf("\rChoice ? (q to quit): ");
    key = DBGU_GetChar();
    putchar(key);
    // One range test covers all other keys: '1' gives 1, 'q' gives 65, and a character below '0'
    // wraps to a large value, such as 218 for a line feed.
    const auto command = static_cast<unsigned char>(key - '0');
    if (command >= 1 && command <= 3) {
      const TestCommand &c = commands[command - 1];
      printf("\n\r-I- Sending command ");
      PrintBytes("0x%02X ", c.bytes, c.length);
      printf("...\n\r");
      const auto size =
          static_cast<unsigned char>(ISO7816_XfrBlockTPDU_T0(c.bytes, pMessage, c.length));
      // A length of 0 prints no answer and returns to the prompt. pMessage is not cleared between
      // commands, so just the first size bytes belong to this answer.
      if (size != 0) {
        printf("\n\rAnswer: ");
        PrintBytes("0x%02X ", pMessage, size);
        printf("\n\r");
      }
    }
  } while (key != 'q');
  printf("Quitting ...\n\r");
}

int main() {
  unsigned char pAtr[ATR_BUFFER];
  // ISO7816_Decode_ATR is given no length, so the bytes behind the received ones should be zero
  // rather than stack contents.
  Zero(pAtr, sizeof(pAtr));
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Smartcard 1.1 --\n\r");
  PIO_InitializeInterrupts(0);
  ConfigureCardDetection();
  PIO_Configure(pinsISO7816, 3);
  ISO7816_Init(pinIso7816RstMC);
  // A card sends its ATR in response to a reset, so the read has to follow directly, before any
  // command is sent.
  ISO7816_warm_reset();
  unsigned char size;
  ISO7816_Datablock_ATR(pAtr, &size);
  ISO7816_Decode_ATR(pAtr);
  SendReceiveCommands();
  return 0;
}
