// twimedia: a console, the two-wire register layer and transfer driver with its interrupt
// installed, the SDRAM set-up and the SDRAM medium with wrappers of the media dispatchers, linked for the
// tests to call by symbol once main has returned. Callbacks record their calls; one of
// them starts a transfer from inside the completion.
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "boards/qn48vx220-dev/board_memories.h"
#include "drivers/async/async.h"
#include "drivers/twi/twid.h"
#include "memories/MEDSdram.h"
#include "peripherals/aic/aic.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pmc/pmc.h"
#include "peripherals/twi/twi.h"

namespace {

constexpr Pin pins[] = {
    {0xC000, PIOB, ID_PIOB, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
    {(1u << 23) | (1u << 24), PIOA, ID_PIOA, PIN_PERIPHERAL_A, PIN_ATTR_NONE},
};

}  // namespace

// Records of the callbacks.
struct MediaCall {
  void *argument;
  unsigned int status, transferred, remaining;
  unsigned int state;  // testMedium.state during the call
};

struct AsyncCall {
  unsigned int count;
  unsigned int status;  // the record's status during the last call
  unsigned int nested;  // result of the transfer the starting callback tried
};

extern "C" {
constinit Media testMedium = {};
constinit Twid testTwid = {};
constinit Async testAsync = {};
constinit volatile MediaCall mediaCalls[4] = {};
constinit volatile unsigned int mediaCallCount = 0;
constinit volatile AsyncCall asyncCalls = {};
// Scratch space for the tests: buffers and arguments.
alignas(4) constinit unsigned char testBuffer[1024] = {};

void ISR_Twi(void) { TWID_Handler(&testTwid); }

void recordMedia(void *argument, unsigned char status, unsigned int transferred,
                 unsigned int remaining) {
  if (mediaCallCount < 4) {
    volatile MediaCall &call = mediaCalls[mediaCallCount];
    call.argument = argument;
    call.status = status;
    call.transferred = transferred;
    call.remaining = remaining;
    call.state = testMedium.state;
  }
  mediaCallCount = mediaCallCount + 1;
}

void recordAsync(Async *pAsync) {
  asyncCalls.count = asyncCalls.count + 1;
  asyncCalls.status = pAsync->status;
}

// Records the call, then tries a one-byte write of testBuffer to device 0x50.
void startFromCallback(Async *pAsync) {
  recordAsync(pAsync);
  asyncCalls.nested = TWID_Write(&testTwid, 0x50, 0, 2, testBuffer, 1, &testAsync);
}

unsigned char testMedWrite(Media *media, unsigned int address, void *data, unsigned int length,
                           MediaCallback callback, void *argument) {
  return MED_Write(media, address, data, length, callback, argument);
}

unsigned char testMedRead(Media *media, unsigned int address, void *data, unsigned int length,
                          MediaCallback callback, void *argument) {
  return MED_Read(media, address, data, length, callback, argument);
}

unsigned char testMedFlush(Media *media) { return MED_Flush(media); }

void testMedHandler(Media *media) { MED_Handler(media); }
}

namespace {

struct Kept {
  decltype(&TWI_Configure) configure;
  decltype(&TWI_StartRead) startRead;
  decltype(&TWI_StartWrite) startWrite;
  decltype(&TWI_ByteReceived) byteReceived;
  decltype(&TWI_ByteSent) byteSent;
  decltype(&TWI_TransferComplete) transferComplete;
  decltype(&TWI_EnableIt) enableIt;
  decltype(&TWI_DisableIt) disableIt;
  decltype(&TWID_Initialize) initialize;
  decltype(&TWID_Read) read;
  decltype(&TWID_Write) write;
  decltype(&ASYNC_IsFinished) isFinished;
  decltype(&MEDSdram_Initialize) sdramInitialize;
  decltype(&recordMedia) mediaCallback;
  decltype(&recordAsync) asyncCallback;
  decltype(&startFromCallback) startingCallback;
  decltype(&testMedWrite) medWrite;
  decltype(&testMedRead) medRead;
  decltype(&testMedFlush) medFlush;
  decltype(&testMedHandler) medHandler;
  decltype(&PMC_EnablePeripheral) enablePeripheral;
  decltype(&BOARD_ConfigureSdram) configureSdram;
};

// Keeps the drivers and the callbacks in the image.
constinit const volatile Kept kept = {
    TWI_Configure,    TWI_StartRead,     TWI_StartWrite,    TWI_ByteReceived,
    TWI_ByteSent,     TWI_TransferComplete, TWI_EnableIt,   TWI_DisableIt,
    TWID_Initialize,  TWID_Read,         TWID_Write,        ASYNC_IsFinished,
    MEDSdram_Initialize, recordMedia,    recordAsync,       startFromCallback,
    testMedWrite,     testMedRead,       testMedFlush,      testMedHandler,
    PMC_EnablePeripheral, BOARD_ConfigureSdram};

}  // namespace

int main(void) {
  PIO_Configure(pins, 2);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  (void)kept.configure;
  AIC_ConfigureIT(ID_TWI, 0, ISR_Twi);
  AIC_EnableIT(ID_TWI);
  printf("-- twimedia --\n\r");
  return 0;
}
