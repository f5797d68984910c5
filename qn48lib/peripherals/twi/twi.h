#pragma once
// Two-wire interface in master mode: clock set-up, start of a transfer, byte moves, STOP,
// status tests and interrupt masks. Stateless; the peripheral clock is the caller's.
#include "boards/qn48vx220-dev/qn48vx220.h"

extern "C" {
// Resets the controller, enables master mode and sets the divisors closest to `twck`
// from below; stops with a fatal message when no divisor fits.
void TWI_Configure(QN48S_TWI *pTwi, unsigned int twck, unsigned int mck);
void TWI_Stop(QN48S_TWI *pTwi);
// Device address below 0x80, internal address below 2^24 of `isize` (0-3) bytes.
void TWI_StartRead(QN48S_TWI *pTwi, unsigned char address, unsigned int iaddress,
                   unsigned char isize);
unsigned char TWI_ReadByte(QN48S_TWI *pTwi);
void TWI_WriteByte(QN48S_TWI *pTwi, unsigned char byte);
// Writing the first byte starts the transfer.
void TWI_StartWrite(QN48S_TWI *pTwi, unsigned char address, unsigned int iaddress,
                    unsigned char isize, unsigned char byte);
// Each reads TWI_SR afresh; 1 when its flag is set.
unsigned char TWI_ByteReceived(QN48S_TWI *pTwi);
unsigned char TWI_ByteSent(QN48S_TWI *pTwi);
unsigned char TWI_TransferComplete(QN48S_TWI *pTwi);
// One read of TWI_SR, so that NACK (cleared by the read) is seen with the other flags.
unsigned int TWI_GetStatus(QN48S_TWI *pTwi);
// Masks of TXCOMP, RXRDY, TXRDY and NACK only.
void TWI_EnableIt(QN48S_TWI *pTwi, unsigned int sources);
void TWI_DisableIt(QN48S_TWI *pTwi, unsigned int sources);
// TWI_SR, then TWI_IMR: the pending enabled sources.
unsigned int TWI_GetMaskedStatus(QN48S_TWI *pTwi);
}
