#pragma once
// Two-wire transfer driver: runs of bytes at an internal address of a device, polled
// (no Async record) or moved one per interrupt and reported through an Async record.
#include "boards/qn48vx220-dev/qn48vx220.h"
#include "drivers/async/async.h"

// Results of TWID_Read and TWID_Write.
inline constexpr unsigned char TwidResult_Success = 0;  // polled: done; asynchronous: started
inline constexpr unsigned char TwidResult_Busy = 1;     // an asynchronous transfer is pending
// The device did not acknowledge, the bus did not move within the transfer's time, or
// the count was 0. Also the final status of an asynchronous record meeting a NACK.
inline constexpr unsigned char TwidResult_NotAcknowledged = 2;

using TwiCallback = void (*)(Async *);

// The driver's view of an Async record.
struct AsyncTwi {
  volatile unsigned char status;
  TwiCallback callback;
  unsigned char *pData;
  unsigned int num;
  unsigned int transferred;
};

struct Twid {
  QN48S_TWI *pTwi;
  Async *pTransfer;  // the pending asynchronous transfer, or null
};

extern "C" {
void TWID_Initialize(Twid *pTwid, QN48S_TWI *pTwi);
// `pAsync` null: returns when the transfer is over. Otherwise returns at once; the
// record's status leaves AsyncStatus_Pending when the transfer has ended.
unsigned char TWID_Read(Twid *pTwid, unsigned char address, unsigned int iaddress,
                        unsigned char isize, unsigned char *pData, unsigned int num,
                        Async *pAsync);
unsigned char TWID_Write(Twid *pTwid, unsigned char address, unsigned int iaddress,
                         unsigned char isize, unsigned char *pData, unsigned int num,
                         Async *pAsync);
// The two-wire interrupt: one event per call.
void TWID_Handler(Twid *pTwid);
}
