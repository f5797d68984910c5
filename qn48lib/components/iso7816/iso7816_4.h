#pragma once
// ISO 7816 smart card on USART0 in T=0 mode: reset line, answer to reset, TPDU exchange,
// card clock and rate. Characters are polled; every wait is bounded by the receiver time-out.
#include "peripherals/pio/pio.h"

// Outcome of the last ATR read or exchange.
enum : unsigned char { ISO7816_OK = 0, ISO7816_MUTE = 1, ISO7816_PARITY = 2, ISO7816_REFUSED = 3 };

// An ATR holds at most 33 characters (TS included).
inline constexpr unsigned int ISO7816_MAX_ATR = 33;

extern "C" {
void ISO7816_Init(const Pin pPinIso7816RstMC);
void ISO7816_IccPowerOff(void);
// Level of the reset line: 1 high (card running), 0 low.
unsigned char ISO7816_StatusReset(void);
void ISO7816_cold_reset(void);
void ISO7816_warm_reset(void);
// Receives and prints the ATR into pAtr (zeroed by the caller, ISO7816_MAX_ATR bytes); an
// interface chain that does not fit is cut at its last whole group. A TCK is read and kept.
void ISO7816_Datablock_ATR(unsigned char *pAtr, unsigned char *pLength);
void ISO7816_Decode_ATR(const unsigned char *pAtr);
// One T=0 exchange of the command pAPDU (wLength bytes); the response data and SW1 SW2
// (at most Ne + 2 bytes) go to pMessage. Returns the response length, 0 when refused or mute.
unsigned short ISO7816_XfrBlockTPDU_T0(const unsigned char *pAPDU, unsigned char *pMessage,
                                       unsigned short wLength);
// Clock in kHz, rate in bit/s; ISO7816_OK when applied, ISO7816_REFUSED (nothing changed).
unsigned char ISO7816_SetDataRateandClockFrequency(unsigned int dwClockFrequency,
                                                   unsigned int dwDataRate);
void ISO7816_StopClock(void);
// Restores the divider in use before ISO7816_StopClock.
void ISO7816_RestartClock(void);
void ISO7816_Escape(void);
unsigned char ISO7816_LastStatus(void);
}
