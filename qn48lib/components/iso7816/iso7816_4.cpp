// ISO 7816 smart card on USART0 in T=0 mode.
#include "components/iso7816/iso7816_4.h"

#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "peripherals/usart/usart.h"

namespace {

constexpr unsigned int ISO7816_MODE = 0x030400C4;  // T=0, 8 bits even parity, CLKO, 3 repeats
constexpr unsigned int DEFAULT_DIVIDER = 36;       // about 3.67 MHz card clock
constexpr unsigned int DEFAULT_FIDI = 372;
constexpr unsigned int GUARD_ETU = 5;
constexpr unsigned int MAX_FIDI = 0x7FF;

constexpr uint32_t CSR_RXRDY = 1u << 0;
constexpr uint32_t CSR_TXRDY = 1u << 1;
constexpr uint32_t CSR_TIMEOUT = 1u << 8;
constexpr uint32_t CSR_TXEMPTY = 1u << 9;
constexpr uint32_t CSR_ERRORS = 0x25E0;  // overrun, frame, parity, time-out, iteration, NACK
constexpr uint32_t CR_RSTSTA = 0x100;
constexpr uint32_t CR_RSTSTA_IT_NACK = 0x6100;
constexpr uint32_t CR_STTTO = 1u << 11;
constexpr uint32_t CR_RETTO = 1u << 15;
constexpr uint32_t MAX_TIMEOUT_ETU = 0xFFFF;

// ISO 7816-3: the first ATR character within 40 000 clocks of the reset (plus the character
// itself), the next ones and each exchange character within 960 x WI x Fi clocks.
constexpr unsigned int ATR_START_CLOCKS = 40000;
constexpr unsigned int CHARACTER_ETU = 12;
constexpr unsigned int WAITING_CLOCKS = 960;
constexpr unsigned char DEFAULT_WI = 10;
constexpr unsigned short FI_TABLE[16] = {372, 372, 558, 744, 1116, 1488, 1860, 372,
                                         372, 512, 768, 1024, 1536, 2048, 372, 372};

constexpr unsigned int RESET_DELAY_LOOPS = 15840;
constexpr unsigned char NULL_BYTE = 0x60;
constexpr unsigned short MAX_NE = 256;

unsigned char StateUsartGlobal = 1;  // 1 receiving, 0 sending
Pin st_pinIso7816RstMC;

unsigned int dividerInUse = DEFAULT_DIVIDER;
unsigned int fidiInUse = DEFAULT_FIDI;
bool clockStopped = false;
unsigned char waitingInteger = DEFAULT_WI;
unsigned short cardFi = FI_TABLE[1];
unsigned char lastStatus = ISO7816_OK;
bool characterError = false;  // since the start of the ATR read or exchange

// Until an ATR names them: Fi 372, WI 10.
void DefaultCardTiming() {
  cardFi = FI_TABLE[1];
  waitingInteger = DEFAULT_WI;
}

unsigned int ClocksToEtu(unsigned int clocks) { return (clocks + fidiInUse - 1) / fidiInUse; }
unsigned int AtrStartEtu() { return ClocksToEtu(ATR_START_CLOCKS) + CHARACTER_ETU; }
unsigned int WaitingEtu() { return ClocksToEtu(WAITING_CLOCKS * waitingInteger * cardFi); }

void StartTimeOut(unsigned int etu) {
  USART0->US_RTOR = etu;
  USART0->US_CR = CR_STTTO;
  USART0->US_CR = CR_RETTO;
}

// Polls US_CSR until one of `flags` shows, at most `etu` bit periods of the card clock;
// the reads that found none are added to *pEmpty. False on a time-out (at once while the
// clock is stopped: the card is mute without it).
bool WaitStatus(uint32_t flags, unsigned int etu, unsigned int *pEmpty) {
  if (clockStopped) {
    return false;
  }
  unsigned int chunk = etu < MAX_TIMEOUT_ETU ? etu : MAX_TIMEOUT_ETU;
  unsigned int remaining = etu - chunk;
  StartTimeOut(chunk);
  for (;;) {
    const uint32_t csr = USART0->US_CSR;
    if ((csr & flags) != 0) {
      return true;
    }
    if ((csr & CSR_TIMEOUT) != 0) {
      if (remaining == 0) {
        return false;
      }
      chunk = remaining < MAX_TIMEOUT_ETU ? remaining : MAX_TIMEOUT_ETU;
      remaining -= chunk;
      StartTimeOut(chunk);
    }
    (*pEmpty)++;
  }
}

// Prints and clears the character errors; returns them.
uint32_t CheckErrors(char tag) {
  const uint32_t errors = USART0->US_CSR & CSR_ERRORS;
  if (errors != 0) {
    printf("%c:0x%X\n\r", tag, static_cast<unsigned int>(USART0->US_CSR));
    printf("Nb:0x%X\n\r", static_cast<unsigned int>(USART0->US_NER));
    USART0->US_CR = CR_RSTSTA;
    if ((errors & ~CSR_TIMEOUT) != 0) {
      characterError = true;
    }
  }
  return errors;
}

// Sends one character; the error bits, or CSR_TIMEOUT when the transmitter never frees.
uint32_t ISO7816_SendChar(unsigned char CharToSend) {
  if (StateUsartGlobal == 1) {
    USART0->US_CR = CR_RSTSTA_IT_NACK;
    StateUsartGlobal = 0;
  }
  unsigned int empty = 0;
  if (!WaitStatus(CSR_TXRDY, WaitingEtu(), &empty)) {
    printf("TimeOut\n\r");
    return CSR_TIMEOUT;
  }
  USART0->US_THR = CharToSend;
  return CheckErrors('E');
}

// Receives one character within `etu`; on a time-out the destination keeps its value.
uint32_t ISO7816_GetChar(unsigned char *pCharToReceive, unsigned int etu) {
  unsigned int empty = 0;
  if (StateUsartGlobal == 0) {
    if (!WaitStatus(CSR_TXEMPTY, WaitingEtu(), &empty)) {
      printf("TimeOut\n\r");
      return CSR_TIMEOUT;
    }
    CheckErrors('E');  // a refusal of the last character sent
    USART0->US_CR = CR_RSTSTA_IT_NACK;
    StateUsartGlobal = 1;
    empty = 0;
  }
  if (!WaitStatus(CSR_RXRDY, etu, &empty)) {
    printf("TimeOut\n\r");
    return CSR_TIMEOUT;
  }
  printf("T: %d\n\r", empty);
  *pCharToReceive = static_cast<unsigned char>(USART0->US_RHR);
  return CheckErrors('R');
}

bool Receive(unsigned char *pDestination, unsigned int etu) {
  return ISO7816_GetChar(pDestination, etu) != CSR_TIMEOUT;
}

bool Send(unsigned char c) { return ISO7816_SendChar(c) != CSR_TIMEOUT; }

void Outcome(bool mute) {
  lastStatus = mute ? ISO7816_MUTE : characterError ? ISO7816_PARITY : ISO7816_OK;
}

void ISO7816_IccPowerOn(void) { PIO_Set(&st_pinIso7816RstMC); }

void ResetDelay() {
  volatile unsigned int i = 0;
  while (i < RESET_DELAY_LOOPS) {
    i = i + 1;
  }
}

void ReleaseReset() {
  ResetDelay();
  (void)USART0->US_RHR;
  USART0->US_CR = CR_RSTSTA_IT_NACK;
  ISO7816_IccPowerOn();
}

// The divider is written with the receiver and transmitter off.
void WriteDivider(unsigned int divider) {
  USART_SetReceiverEnabled(USART0, 0);
  USART_SetTransmitterEnabled(USART0, 0);
  USART0->US_BRGR = divider;
  USART_SetTransmitterEnabled(USART0, 1);
  USART_SetReceiverEnabled(USART0, 1);
}

// Bytes of the interface group that `y` (T0 or TD, high nibble) announces.
unsigned int GroupSize(unsigned char y) {
  unsigned int n = 0;
  for (unsigned int bit = 4; bit < 8; bit++) {
    n += (y >> bit) & 1;
  }
  return n;
}

bool AnnouncesTck(unsigned char y, unsigned char td) { return (y & 0x80) != 0 && (td & 0x0F) != 0; }

// The ATR as it is received: the record keeps TS, T0, the interface groups that fit
// with the historical bytes and TCK, the historical bytes and TCK.
struct AtrReader {
  unsigned char *pAtr;
  unsigned int length = 0;  // bytes kept
  bool mute = false;

  bool Take(unsigned char *pDestination) {
    if (!Receive(pDestination, WaitingEtu())) {
      mute = true;
    }
    return !mute;
  }
  // Reads the interface groups; false when the card fell silent.
  bool ReadGroups(unsigned char k, bool *pKeptTck, bool *pCardTck);
  bool ReadTail(unsigned char k, bool keptTck, bool cardTck);
};

// Settings of the exchange: Fi from TA1, WI from TC2 (T=0).
void NoteGroup(unsigned int group, unsigned char y, const unsigned char *bytes) {
  unsigned int n = 0;
  if ((y & 0x10) != 0) {
    if (group == 1) {
      cardFi = FI_TABLE[bytes[n] >> 4];
    }
    n++;
  }
  n += (y >> 5) & 1;
  if ((y & 0x40) != 0 && group == 2 && bytes[n] != 0) {
    waitingInteger = bytes[n];
  }
}

// Interface groups beyond ISO 7816-3's 33 characters are read and dropped.
constexpr unsigned int MAX_GROUPS = ISO7816_MAX_ATR;

bool AtrReader::ReadGroups(unsigned char k, bool *pKeptTck, bool *pCardTck) {
  unsigned char y = pAtr[1] & 0xF0;
  unsigned int lastTd = 1;  // the byte announcing the next group, T0 first
  bool keeping = true;
  for (unsigned int group = 1; y != 0 && group <= MAX_GROUPS; group++) {
    unsigned char bytes[4] = {};
    const unsigned int n = GroupSize(y);
    for (unsigned int b = 0; b < n; b++) {
      if (!Take(&bytes[b])) {
        return false;
      }
    }
    const unsigned char td = (y & 0x80) != 0 ? bytes[n - 1] : 0;
    const bool tck = *pKeptTck || AnnouncesTck(y, td);
    *pCardTck = *pCardTck || AnnouncesTck(y, td);
    if (keeping && length + n + k + (tck ? 1 : 0) <= ISO7816_MAX_ATR) {
      NoteGroup(group, y, bytes);
      for (unsigned int b = 0; b < n; b++) {
        pAtr[length++] = bytes[b];
      }
      *pKeptTck = tck;
      lastTd = length - 1;
    } else if (keeping) {
      keeping = false;
      pAtr[lastTd] &= 0x0F;  // the kept chain ends here
    }
    y = td & 0xF0;
  }
  return true;
}

bool AtrReader::ReadTail(unsigned char k, bool keptTck, bool cardTck) {
  for (unsigned int b = 0; b < k; b++) {
    if (!Take(&pAtr[length])) {
      return false;
    }
    length++;
  }
  if (cardTck) {
    unsigned char tck = 0;
    if (!Take(keptTck ? &pAtr[length] : &tck)) {
      return false;
    }
    length += keptTck ? 1 : 0;
  }
  return true;
}

void PrintAtr(const unsigned char *pAtr, unsigned int length) {
  printf("Length = %d", length);
  printf("ATR = ");
  for (unsigned int i = 0; i < length; i++) {
    printf("%02x ", pAtr[i]);
  }
  printf("\n\r");
}

void PrintConvention(unsigned char ts) {
  printf("TS = 0x%X Initial caracter ", ts);
  if (ts == 0x3B) {
    printf("Direct Convention\n\r");
  } else if (ts == 0x3F) {
    printf("Inverse Convention\n\r");
  } else {
    printf("BAD Convention\n\r");
  }
}

void PrintPresence(unsigned char t0) {
  printf("T0 = 0x%X Format caracter\n\r", t0);
  printf("    Number of historical bytes: K = %d\n\r", t0 & 0x0F);
  printf("    Presence further interface byte:\n\r");
  constexpr const char *names[4] = {"TA ", "TB ", "TC ", "TD "};
  for (unsigned int bit = 0; bit < 4; bit++) {
    if ((t0 & (0x10 << bit)) != 0) {
      printf("%s", names[bit]);
    }
  }
  if (t0 != 0) {
    printf(" present\n\r");
  }
}

// Prints group j announced by y from pAtr[i]; returns the index after it.
unsigned int PrintGroup(const unsigned char *pAtr, unsigned int i, unsigned int j, unsigned char y) {
  if ((y & 0x10) != 0) {
    printf("TA[%d] = 0x%X ", j, pAtr[i]);
    if (j == 1) {
      printf("FI = %d ", pAtr[i] >> 4);
      printf("DI = %d", pAtr[i] & 0x0F);
    }
    printf("\n\r");
    i++;
  }
  if ((y & 0x20) != 0) {
    printf("TB[%d] = 0x%X\n\r", j, pAtr[i]);
    i++;
  }
  if ((y & 0x40) != 0) {
    printf("TC[%d] = 0x%X ", j, pAtr[i]);
    if (j == 1) {
      printf("Extra Guard Time: N = %d", pAtr[i]);
    }
    printf("\n\r");
    i++;
  }
  if ((y & 0x80) != 0) {
    printf("TD[%d] = 0x%X\n\r", j, pAtr[i]);
    i++;
  }
  return i;
}

// Classification of a command: its case, the bytes to move and where the data starts.
struct Tpdu {
  unsigned char cmdCase;
  unsigned short NeNc;
};

bool Classify(const unsigned char *pAPDU, unsigned short wLength, Tpdu *pTpdu) {
  if (wLength < 4) {
    return false;
  }
  if (wLength == 4) {
    *pTpdu = {1, 0};
    return true;
  }
  const unsigned char p3 = pAPDU[4];
  if (wLength == 5) {
    *pTpdu = {2, static_cast<unsigned short>(p3 == 0 ? MAX_NE : p3)};
  } else if (p3 != 0 || wLength == 6) {
    *pTpdu = {3, p3};
  } else {
    const auto extended = static_cast<unsigned short>(pAPDU[5] * 256 + pAPDU[6]);
    *pTpdu = {static_cast<unsigned char>(wLength == 7 ? 2 : 3), extended};
  }
  if (pTpdu->cmdCase == 2) {
    return pTpdu->NeNc <= MAX_NE;
  }
  return pTpdu->NeNc <= wLength - 5;
}

struct Exchange {
  const unsigned char *pAPDU;
  unsigned char *pMessage;
  Tpdu tpdu;
  unsigned int indexApdu = 5;
  unsigned int indexMessage = 0;

  // Moves `count` data bytes: from the card in case 2, to it otherwise.
  bool Move(unsigned int count) {
    for (unsigned int n = 0; n < count; n++) {
      if (tpdu.cmdCase == 2) {
        if (!Receive(&pMessage[indexMessage], WaitingEtu())) {
          return false;
        }
        indexMessage++;
      } else {
        if (!Send(pAPDU[indexApdu])) {
          return false;
        }
        indexApdu++;
      }
    }
    tpdu.NeNc = static_cast<unsigned short>(tpdu.NeNc - count);
    return true;
  }
  bool SendHeader(unsigned short wLength) {
    for (unsigned int i = 0; i < 4; i++) {
      if (!Send(pAPDU[i])) {
        return false;
      }
    }
    return Send(wLength == 4 ? 0 : pAPDU[4]);
  }
  // Procedure bytes up to SW1 (*pSw1 set) or an unexpected byte; false on a time-out.
  bool Procedure(unsigned char *pProcByte, bool *pSw1);
};

bool Exchange::Procedure(unsigned char *pProcByte, bool *pSw1) {
  const unsigned char ins = pAPDU[1];
  for (;;) {
    if (!Receive(pProcByte, WaitingEtu())) {
      return false;
    }
    const unsigned char procByte = *pProcByte;
    if (procByte == NULL_BYTE) {
      printf("INS\n\r");
    } else if ((procByte & 0xF0) == 0x60 || (procByte & 0xF0) == 0x90) {
      printf("SW1\n\r");
      *pSw1 = true;
      return true;
    } else if (procByte == ins) {
      printf("HdlINS\n\r");
      if (!Move(tpdu.NeNc)) {
        return false;
      }
    } else if (procByte == (ins ^ 0xFF)) {
      printf("HdlINS+\n\r");
      if (tpdu.NeNc != 0 && !Move(1)) {
        return false;
      }
    } else {
      printf("procByte=0x%X\n\r", procByte);
      return true;
    }
  }
}

}  // namespace

extern "C" {

void ISO7816_Init(const Pin pPinIso7816RstMC) {
  printf("ISO_Init\n\r");
  st_pinIso7816RstMC = pPinIso7816RstMC;
  PMC->PMC_PCER = 1u << ID_US0;
  USART_Configure(USART0, ISO7816_MODE, 1, 0);
  USART0->US_IDR = 0xFFFFFFFF;
  USART0->US_FIDI = DEFAULT_FIDI;
  USART0->US_BRGR = DEFAULT_DIVIDER;
  USART0->US_TTGR = GUARD_ETU;
  USART_SetTransmitterEnabled(USART0, 1);
  USART_SetReceiverEnabled(USART0, 1);
  StateUsartGlobal = 1;
  dividerInUse = DEFAULT_DIVIDER;
  fidiInUse = DEFAULT_FIDI;
  clockStopped = false;
  DefaultCardTiming();
}

void ISO7816_IccPowerOff(void) { PIO_Clear(&st_pinIso7816RstMC); }

unsigned char ISO7816_StatusReset(void) { return PIO_Get(&st_pinIso7816RstMC); }

void ISO7816_cold_reset(void) { ReleaseReset(); }

void ISO7816_warm_reset(void) {
  ISO7816_IccPowerOff();
  ReleaseReset();
}

void ISO7816_Datablock_ATR(unsigned char *pAtr, unsigned char *pLength) {
  *pLength = 0;
  characterError = false;
  DefaultCardTiming();
  AtrReader atr{pAtr};
  const bool tsHeard = Receive(&pAtr[0], AtrStartEtu());
  atr.mute = !tsHeard;
  // Without TS the card is mute: T0 gets no longer than TS had.
  const bool t0Heard = Receive(&pAtr[1], tsHeard ? WaitingEtu() : AtrStartEtu());
  atr.mute = atr.mute || !t0Heard;
  atr.length = 2;
  if (t0Heard) {
    const unsigned char k = pAtr[1] & 0x0F;
    bool keptTck = false;
    bool cardTck = false;
    if (atr.ReadGroups(k, &keptTck, &cardTck)) {
      atr.ReadTail(k, keptTck, cardTck);
    }
  }
  PrintAtr(pAtr, atr.length);
  *pLength = static_cast<unsigned char>(atr.length);
  Outcome(atr.mute);
}

void ISO7816_Decode_ATR(const unsigned char *pAtr) {
  printf("ATR: Answer To Reset:\n\r");
  PrintConvention(pAtr[0]);
  PrintPresence(pAtr[1]);
  const unsigned int k = pAtr[1] & 0x0F;
  unsigned int i = 2;
  unsigned char y = pAtr[1] & 0xF0;
  for (unsigned int j = 1; y != 0 && i + GroupSize(y) + k <= ISO7816_MAX_ATR; j++) {
    i = PrintGroup(pAtr, i, j, y);
    y = (y & 0x80) != 0 ? pAtr[i - 1] & 0xF0 : 0;
  }
  printf("Historical bytes:\n\r");
  for (unsigned int n = 0; n < k; n++) {
    const unsigned char c = pAtr[i + n];
    printf(" 0x%X", c);
    if (c >= 0x22 && c <= 0x7C) {
      printf("(%c) ", c);
    }
  }
  printf("\n\r");
}

unsigned short ISO7816_XfrBlockTPDU_T0(const unsigned char *pAPDU, unsigned char *pMessage,
                                       unsigned short wLength) {
  for (unsigned int i = 0; i < 6 && i < wLength; i++) {
    printf("pAPDU[%d]=0x%X\n\r", i, pAPDU[i]);
  }
  printf("wlength=%d\n\r", wLength);
  Exchange x{pAPDU, pMessage, {}};
  if (!Classify(pAPDU, wLength, &x.tpdu)) {
    printf("TPDU refused\n\r");
    lastStatus = ISO7816_REFUSED;
    return 0;
  }
  characterError = false;
  if (!x.SendHeader(wLength)) {
    Outcome(true);
    return 0;
  }
  printf("CASE=0x%X NeNc=0x%X\n\r", x.tpdu.cmdCase, x.tpdu.NeNc);
  unsigned char procByte = 0;
  bool sw1 = false;
  if (!x.Procedure(&procByte, &sw1)) {
    Outcome(true);
    return 0;
  }
  if (sw1) {
    pMessage[x.indexMessage] = procByte;
  } else if (!Receive(&pMessage[x.indexMessage], WaitingEtu())) {
    Outcome(true);
    return 0;
  }
  if (!Receive(&pMessage[x.indexMessage + 1], WaitingEtu())) {
    Outcome(true);
    return 0;
  }
  Outcome(false);
  return static_cast<unsigned short>(x.indexMessage + 2);
}

unsigned char ISO7816_SetDataRateandClockFrequency(unsigned int dwClockFrequency,
                                                   unsigned int dwDataRate) {
  if (dwClockFrequency == 0 || dwClockFrequency > MASTER_CLOCK_HZ / 1000 || dwDataRate == 0) {
    return ISO7816_REFUSED;
  }
  const unsigned int divider = MASTER_CLOCK_HZ / (dwClockFrequency * 1000);
  const unsigned int fidi = (MASTER_CLOCK_HZ / divider) / dwDataRate;
  if (fidi == 0 || fidi > MAX_FIDI) {
    return ISO7816_REFUSED;
  }
  dividerInUse = divider;
  fidiInUse = fidi;
  if (!clockStopped) {
    WriteDivider(divider);
  }
  USART0->US_FIDI = fidi;
  return ISO7816_OK;
}

void ISO7816_StopClock(void) {
  printf("ISO7816_StopClock\n\r");
  WriteDivider(0);
  clockStopped = true;
}

void ISO7816_RestartClock(void) {
  printf("ISO7816_RestartClock\n\r");
  WriteDivider(dividerInUse);
  clockStopped = false;
}

void ISO7816_Escape(void) { printf("For user, if needed\n\r"); }

unsigned char ISO7816_LastStatus(void) { return lastStatus; }

}  // extern "C"
