// SD/MMC card driver. Each command fills the card record's one command, sends it through
// the card interface and polls for its completion; the interface's interrupt completes it.
// The waits on the card (ACMD41 power-up, busy after CMD12, READY_FOR_DATA) are bounded
// to about a second each, and end in result 3.
#include "components/sdmmc/sdmmc.h"

#include <stdio.h>

#include "utility/trace.h"

namespace {

// SendCommand also passes on the command's own status, so callers compare with SD_OK and hand
// anything else upwards.
constexpr unsigned char SD_OK = 0;
constexpr unsigned char SD_BUSY_OR_UNEXPECTED = 1;
constexpr unsigned char SD_NO_ANSWER = 2;  // Cmd8 only
constexpr unsigned char SD_NOT_READY = 3;

// Command-register words.
constexpr unsigned int CMD_PON = 0x900;
// The low six bits of these words are the command index: 0xD1052 & 0x3F is 18.
constexpr unsigned int CMD_CMD0 = 0x0;
constexpr unsigned int CMD_CMD1 = 0x841;
constexpr unsigned int CMD_CMD2 = 0x82;
constexpr unsigned int CMD_CMD3 = 0x1043;
constexpr unsigned int CMD_CMD7 = 0x1047;
constexpr unsigned int CMD_CMD8 = 0x1048;
constexpr unsigned int CMD_CMD9 = 0x1089;
constexpr unsigned int CMD_CMD12 = 0x2104C;
constexpr unsigned int CMD_CMD13 = 0x104D;
constexpr unsigned int CMD_CMD16 = 0x1050;
constexpr unsigned int CMD_CMD18 = 0xD1052;
constexpr unsigned int CMD_CMD25 = 0x91059;
constexpr unsigned int CMD_CMD55 = 0x1077;
constexpr unsigned int CMD_ACMD6 = 0x1046;
constexpr unsigned int CMD_ACMD41 = 0x69;

// Bits 15 to 20 of the OCR, the voltage windows offered to the card in both CMD1 and ACMD41.
constexpr unsigned int OCR_VOLTAGES = 0x1F8000;
// Used both ways: set in the ACMD41 argument it says the host handles high capacity, set in the
// answer it says the card is high capacity.
constexpr unsigned int OCR_CCS = 1u << 30;
constexpr unsigned int OCR_POWER_UP_DONE = 1u << 31;
constexpr unsigned int IF_COND_PATTERN = 0xAA;
constexpr unsigned int SUPPLY_27_36V = 1;
constexpr unsigned int MMC_ADDRESS = 1;
constexpr unsigned int ACMD6_4BIT = 2;

constexpr unsigned int STATUS_READY_FOR_DATA = 1u << 8;
constexpr unsigned int STATE_IDLE = 0, STATE_READY = 1, STATE_IDENT = 2, STATE_STBY = 3;
constexpr unsigned int STATE_TRAN = 4, STATE_DATA = 5, STATE_RCV = 6;
// The state is in bits 9 to 12. A status of 0x900 gives 4, STATE_TRAN, and also has the ready bit
// 8 set.
unsigned int currentState(unsigned int status) { return (status >> 9) & 0xF; }

constexpr unsigned int CMD8_TRIES = 3;
// One first attempt and up to 100 repeats.
constexpr unsigned int CMD1_TRIES = 101;
constexpr unsigned int PAUSE_ITERATIONS = 1279;
// About one second each running from SDRAM with the instruction cache off (longer from
// NOR): ACMD41 tries (about 2 ms each, with the pause after each command while the card's
// type is unknown), status polls at the identification clock (about 0.37 ms) and at
// 11 MHz (about 77 us), busy polls (about 2.6 us, no command).
constexpr unsigned int ACMD41_TRIES = 500;
constexpr unsigned int IDENTIFICATION_STATUS_POLLS = 2700;
constexpr unsigned int TRANSFER_STATUS_POLLS = 13000;
constexpr unsigned int BUSY_POLLS = 400000;

void clearCommand(SdCard *pSd) {
  unsigned char *bytes = reinterpret_cast<unsigned char *>(&pSd->command);
  for (unsigned int i = 0; i < sizeof pSd->command; i++) {
    bytes[i] = 0;
  }
}

// Fills the cleared command with a word, an argument and where the response goes.
MciCmd &prepare(SdCard *pSd, unsigned int cmd, unsigned int arg, unsigned int *pResp = nullptr,
                unsigned char resSize = 0) {
  // The record still holds the previous command; without the clearing, a plain command after a
  // transfer would carry that transfer's buffer and block count.
  clearCommand(pSd);
  MciCmd &c = pSd->command;
  c.cmd = cmd;
  c.arg = arg;
  c.pResp = pResp;
  c.resSize = resSize;
  return c;
}

void pause() {
  for (unsigned int i = 0; i < PAUSE_ITERATIONS; i++) {
    // The empty asm statement keeps the compiler from dropping the loop.
    asm volatile("");
  }
}

unsigned char waitNotBusy(Mci *pMci) {
  for (unsigned int i = 0; i < BUSY_POLLS; i++) {
    if (MCI_CheckBusy(pMci) == 0) {
      return SD_OK;
    }
  }
  return SD_NOT_READY;
}

// Sends the prepared command and returns its completion status. A refusal by the interface becomes
// SD_BUSY_OR_UNEXPECTED, and a card that stays busy after CMD12 becomes SD_NOT_READY.
unsigned char SendCommand(SdCard *pSd) {
  const unsigned char sent = MCI_SendCommand(pSd->pMci, &pSd->command);
  if (sent != 0) {
    LOG_ERROR("SendCommand: Failed to send command (%d)\n\r", sent);
    return SD_BUSY_OR_UNEXPECTED;
  }
  // The interface's interrupt ends this loop, so it must be able to run while a command is in
  // progress.
  while (MCI_IsTxComplete(&pSd->command) == 0) {
  }
  // After a stop the card may hold the line busy while it finishes writing, so the next command
  // has to wait for the release.
  if (pSd->command.cmd == CMD_CMD12 && waitNotBusy(pSd->pMci) != SD_OK) {
    return SD_NOT_READY;
  }
  // Cards not yet identified, and MMC cards, get a gap after each command; once the type is known
  // to be SD the pause is skipped.
  if (pSd->cardType == SdType_Mmc || pSd->cardType == SdType_Unidentified) {
    pause();
  }
  return pSd->command.status;
}

unsigned char Send(SdCard *pSd, unsigned int cmd, unsigned int arg) {
  prepare(pSd, cmd, arg);
  return SendCommand(pSd);
}

unsigned char Pon(SdCard *pSd) { return Send(pSd, CMD_PON, 0); }
unsigned char Cmd0(SdCard *pSd) { return Send(pSd, CMD_CMD0, 0); }

unsigned char Cmd1(SdCard *pSd) {
  unsigned int ocr = 0;
  prepare(pSd, CMD_CMD1, OCR_VOLTAGES, &ocr, 1);
  const unsigned char error = SendCommand(pSd);
  if (error != SD_OK) {
    return error;
  }
  // A card that answers but is still powering up counts as an error here, which makes Identify
  // send CMD1 again.
  return (ocr & OCR_POWER_UP_DONE) != 0 ? SD_OK : SD_BUSY_OR_UNEXPECTED;
}

unsigned char Cmd2(SdCard *pSd, unsigned int *pCid) {
  // The answer is 128 bits, so pCid needs room for four words.
  prepare(pSd, CMD_CMD2, 0, pCid, 4);
  return SendCommand(pSd);
}

unsigned char Cmd3(SdCard *pSd) {
  const bool mmc = pSd->cardType == SdType_Mmc;
  unsigned int response = 0;
  // The host assigns an MMC card its address, sent in the upper half of the argument (0x10000). An
  // SD card picks its own and returns it in the upper half of the response: 0x12340520 gives
  // 0x1234.
  prepare(pSd, CMD_CMD3, mmc ? MMC_ADDRESS << 16 : 0, &response, 1);
  const unsigned char error = SendCommand(pSd);
  if (error != SD_OK) {
    return error;
  }
  pSd->cardAddress = mmc ? MMC_ADDRESS : static_cast<unsigned short>(response >> 16);
  return SD_OK;
}

unsigned char Cmd7(SdCard *pSd, unsigned int address) { return Send(pSd, CMD_CMD7, address << 16); }

unsigned char Cmd8(SdCard *pSd, unsigned int supplyVoltage) {
  // For 2.7 to 3.6 V the argument is 0x1AA. A card that accepts it echoes the same value, which
  // the last line checks.
  const unsigned int arg = (supplyVoltage << 8) | IF_COND_PATTERN;
  unsigned int response = 0;
  prepare(pSd, CMD_CMD8, arg, &response, 1);
  const unsigned char result = SendCommand(pSd);
  // Kept apart from other failures because silence is normal for MMC and older SD cards; Identify
  // then takes another path.
  if (result == MciStatus_NoResponse) {
    return SD_NO_ANSWER;
  }
  return result == SD_OK && response == arg ? SD_OK : SD_BUSY_OR_UNEXPECTED;
}

unsigned char Cmd9(SdCard *pSd) {
  prepare(pSd, CMD_CMD9, static_cast<unsigned int>(pSd->cardAddress) << 16, pSd->csd, 4);
  return SendCommand(pSd);
}

unsigned char Cmd12(SdCard *pSd) {
  const unsigned char result = Send(pSd, CMD_CMD12, 0);
  // Set even when the stop failed, so the next access starts a new transfer instead of continuing
  // this one.
  pSd->state = SdState_Idle;
  return result;
}

unsigned char Cmd13(SdCard *pSd, unsigned int *pStatus) {
  prepare(pSd, CMD_CMD13, static_cast<unsigned int>(pSd->cardAddress) << 16, pStatus, 1);
  return SendCommand(pSd);
}

unsigned char Cmd16(SdCard *pSd, unsigned int blockLength) { return Send(pSd, CMD_CMD16, blockLength); }

// A data command, or a continuation (cmd 0, conTrans 1), of `nbBlocks` 512-byte blocks.
unsigned char Transfer(SdCard *pSd, unsigned int cmd, unsigned int arg, unsigned short nbBlocks,
                       unsigned char *pData, unsigned char isRead, unsigned char state) {
  MciCmd &c = prepare(pSd, cmd, arg);
  c.pData = pData;
  c.blockSize = SD_BLOCK_SIZE;
  c.nbBlock = nbBlocks;
  // A cmd of 0 marks a continuation here, not CMD0: no new command word or address is given, only
  // the next buffer and block count.
  c.conTrans = cmd == 0 ? 1 : 0;
  c.isRead = isRead;
  const unsigned char result = SendCommand(pSd);
  // Recorded whatever the result, so a later fresh access or SD_Stop closes the transfer with
  // CMD12.
  pSd->state = state;
  return result;
}

unsigned char Cmd55(SdCard *pSd) {
  // Before Cmd3 has run cardAddress is 0, the address a card without one of its own responds to.
  return Send(pSd, CMD_CMD55, static_cast<unsigned int>(pSd->cardAddress) << 16);
}

unsigned char Acmd6(SdCard *pSd, unsigned int busWidth) {
  // The card takes only the command right after CMD55 as an application command, so nothing may be
  // sent in between.
  const unsigned char error = Cmd55(pSd);
  if (error != SD_OK) {
    return error;
  }
  return Send(pSd, CMD_ACMD6, busWidth);
}

unsigned char Acmd41(SdCard *pSd, unsigned char hcs, unsigned char *pCCS) {
  for (unsigned int tries = 0; tries < ACMD41_TRIES; tries++) {
    // Repeated in each round, since one CMD55 covers a single ACMD41.
    unsigned char error = Cmd55(pSd);
    if (error != SD_OK) {
      return error;
    }
    unsigned int ocr = 0;
    prepare(pSd, CMD_ACMD41, OCR_VOLTAGES | (hcs == 1 ? OCR_CCS : 0), &ocr, 1);
    error = SendCommand(pSd);
    if (error != SD_OK) {
      return error;
    }
    *pCCS = (ocr & OCR_CCS) != 0 ? 1 : 0;
    // The capacity bit is valid only together with the power-up bit, so *pCCS is meaningful only
    // when SD_OK is returned.
    if ((ocr & OCR_POWER_UP_DONE) != 0) {
      return SD_OK;
    }
  }
  return SD_NOT_READY;
}

// Cmd13 until the card is ready for data (and, before a read, in the transfer state), at
// most `polls` times.
unsigned char WaitReadyForData(SdCard *pSd, unsigned int *pStatus, bool readState, unsigned int polls) {
  for (unsigned int i = 0; i < polls; i++) {
    const unsigned char error = Cmd13(pSd, pStatus);
    if (error != SD_OK) {
      return error;
    }
    const unsigned int state = currentState(*pStatus);
    if (readState) {
      // Waiting cannot take a card from these states to the transfer state, so a read gives up at
      // once. The receive and data states can still pass, so they are printed and polled again.
      if (state == STATE_IDLE || state == STATE_READY || state == STATE_IDENT) {
        printf("state = %x\n\r", state);
        return SD_NOT_READY;
      }
      if (state == STATE_RCV || state == STATE_DATA) {
        printf("state = %x\n\r", state);
      }
    }
    // 0x900 (ready, transfer state) passes in both modes; 0x700 (ready, stand-by) passes only when
    // readState is false.
    if ((*pStatus & STATUS_READY_FOR_DATA) != 0 && (!readState || state == STATE_TRAN)) {
      return SD_OK;
    }
  }
  return SD_NOT_READY;
}

unsigned int CardAddress(const SdCard *pSd, unsigned int block) {
  // High-capacity cards are addressed by block, the others by byte: block 10 becomes 5120. The
  // product fits 32 bits for blocks below 2^23.
  return pSd->cardType == SdType_SdHighCapacity ? block : block * SD_BLOCK_SIZE;
}

unsigned char MoveToTransferState(SdCard *pSd, unsigned int address, unsigned short nbBlocks,
                                  unsigned char *pData, unsigned char isRead) {
  // An open transfer in either direction must be stopped before the card accepts a new data
  // command.
  if (pSd->state == SdState_Reading || pSd->state == SdState_Writing) {
    const unsigned char error = Cmd12(pSd);
    if (error != SD_OK) {
      return error;
    }
  }
  // The last block of this access: address 100 with 8 blocks gives 107, so a following access at
  // 108 can continue.
  pSd->preBlock = address + nbBlocks - 1;
  unsigned int status = 0;
  unsigned char error = WaitReadyForData(pSd, &status, isRead == 1, TRANSFER_STATUS_POLLS);
  if (error != SD_OK) {
    return error;
  }
  if (isRead == 1) {
    return Transfer(pSd, CMD_CMD18, CardAddress(pSd, address), nbBlocks, pData, 1, SdState_Reading);
  }
  // Uses the status left by the last poll. A card in stand-by has to be selected before it takes a
  // write; a read needs no such step because its wait ends only in the transfer state.
  if (currentState(status) == STATE_STBY) {
    error = Cmd7(pSd, pSd->cardAddress);
    if (error != SD_OK) {
      return error;
    }
  }
  return Transfer(pSd, CMD_CMD25, CardAddress(pSd, address), nbBlocks, pData, 0, SdState_Writing);
}

// Read or write: continue the open transfer when it reaches `address`, else start anew.
unsigned char Access(SdCard *pSd, unsigned int address, unsigned short nbBlocks, unsigned char *pData,
                     unsigned char isRead) {
  const unsigned char open = isRead == 1 ? SdState_Reading : SdState_Writing;
  // Both conditions are needed: the open transfer must run in the same direction and the address
  // must follow on. A gap, a step back or a change of direction starts a new transfer.
  if (pSd->state == open && address == pSd->preBlock + 1) {
    const unsigned char result = Transfer(pSd, 0, 0, nbBlocks, pData, isRead, open);
    pSd->preBlock = address + nbBlocks - 1;
    return result;
  }
  return MoveToTransferState(pSd, address, nbBlocks, pData, isRead);
}

// SD cards: SdType_Sd, SdType_SdHighCapacity, or still unidentified (CCS without CMD8);
// MMC cards when ACMD41 is not answered.
unsigned char Identify(SdCard *pSd) {
  LOG_DEBUG("Cmd8()\n\r");
  unsigned char error = SD_NO_ANSWER;
  // Only silence is retried; a wrong echo or another error ends the loop at once.
  for (unsigned int tries = 0; tries < CMD8_TRIES && error == SD_NO_ANSWER; tries++) {
    error = Cmd8(pSd, SUPPLY_27_36V);
  }
  unsigned char ccs = 0;
  if (error == SD_OK) {
    LOG_DEBUG("Acmd41()\n\r");
    // High capacity is offered only here, after CMD8 was answered; the path for silent cards
    // passes 0.
    error = Acmd41(pSd, 1, &ccs);
    if (error != SD_OK) {
      return error;
    }
    pSd->cardType = ccs == 1 ? SdType_SdHighCapacity : SdType_Sd;
    return SD_OK;
  }
  if (error != SD_NO_ANSWER) {
    return error;
  }
  LOG_DEBUG("No response to Cmd8\n\r");
  LOG_DEBUG("Acmd41()\n\r");
  if (Acmd41(pSd, 0, &ccs) == SD_OK) {
    if (ccs == 0) {
      pSd->cardType = SdType_Sd;
    }
    return SD_OK;
  }
  // ACMD41 failed, so the card is tried as MMC. CMD0 puts it back in the idle state, where CMD1 is
  // accepted.
  error = Cmd0(pSd);
  if (error != SD_OK) {
    return error;
  }
  error = Cmd1(pSd);
  for (unsigned int tries = 1; tries < CMD1_TRIES && error != SD_OK; tries++) {
    error = Cmd1(pSd);
  }
  if (error != SD_OK) {
    return error;
  }
  // Has to be set before Configure, where Cmd3 and the bus width depend on it.
  pSd->cardType = SdType_Mmc;
  return SD_OK;
}

// Card address, card-specific data, selection, bus width and block length.
unsigned char Configure(SdCard *pSd) {
  // The identification data is not kept; CMD2 is sent because the card must go through it before
  // it accepts CMD3.
  unsigned int cid[4];
  LOG_DEBUG("Cmd2()\n\r");
  unsigned char error = Cmd2(pSd, cid);
  if (error != SD_OK) {
    return error;
  }
  LOG_DEBUG("Cmd3()\n\r");
  error = Cmd3(pSd);
  if (error != SD_OK) {
    return error;
  }
  LOG_DEBUG("Cmd9()\n\r");
  // CMD9 is accepted only in stand-by, so it has to come after CMD3 and before CMD7 selects the
  // card.
  error = Cmd9(pSd);
  if (error != SD_OK) {
    return error;
  }
  LOG_DEBUG("Cmd13()\n\r");
  unsigned int status = 0;
  // The card is in stand-by, not yet in the transfer state, so only its ready bit is waited for.
  error = WaitReadyForData(pSd, &status, false, IDENTIFICATION_STATUS_POLLS);
  if (error != SD_OK) {
    return error;
  }
  LOG_DEBUG("Cmd7()\n\r");
  error = Cmd7(pSd, pSd->cardAddress);
  if (error != SD_OK) {
    return error;
  }
  // ACMD6 needs a selected card, hence its place after CMD7.
  if (pSd->cardType != SdType_Mmc) {
    LOG_DEBUG("Acmd6()\n\r");
    error = Acmd6(pSd, ACMD6_4BIT);
    if (error != SD_OK) {
      return error;
    }
  } else {
    MCI_SetBusWidth(pSd->pMci, MCI_SDCBUS_1BIT);
  }
  // High-capacity cards work with fixed 512-byte blocks, so they need no CMD16.
  if (pSd->cardType == SdType_Sd) {
    LOG_DEBUG("Cmd16()\n\r");
    return Cmd16(pSd, SD_BLOCK_SIZE);
  }
  return SD_OK;
}

void ComputeSize(SdCard *pSd) {
  const unsigned int *csd = pSd->csd;
  if (pSd->cardType == SdType_SdHighCapacity) {
    // The 22-bit size field straddles two words: its upper 6 bits end csd[1], its lower 16 begin
    // csd[2].
    const unsigned int cSize = ((csd[1] & 0x3F) << 16) + (csd[2] >> 16);
    pSd->totalSize = (cSize << 19) + 0x80000;
    // The same as (cSize + 1) * 1024 blocks of 512 bytes: a cSize of 7579 gives 7761920.
    pSd->blockNr = (cSize << 10) + 0x400;
    return;
  }
  // Here the field has 12 bits, 10 at the end of csd[1] and 2 at the top of csd[2].
  const unsigned int cSize = ((csd[1] & 0x3FF) << 2) | (csd[2] >> 30);
  const unsigned int cSizeMult = (csd[2] >> 15) & 7;
  // A cSize of 3751 with multiplier 7 gives 3752 << 9, or 1921024 blocks, counted in the card's
  // own read block length. With a length exponent of 9 that makes 983564288 bytes.
  pSd->blockNr = (cSize + 1) << (cSizeMult + 2);
  pSd->totalSize = pSd->blockNr << SD_CSD_READ_BL_LEN(pSd);
}

}  // namespace

extern "C" {

unsigned char SD_Init(SdCard *pSd, Mci *pMci) {
  LOG_DEBUG("SD_Init()\n\r");
  pSd->pMci = pMci;
  pSd->cardAddress = 0;
  // Adding 1 wraps this to 0, so it is the idle state, not this value, that keeps a first access
  // at block 0 from being taken for a continuation.
  pSd->preBlock = 0xFFFFFFFF;
  pSd->state = SdState_Idle;
  // Must be reset before the first command, because SendCommand pauses according to the type.
  pSd->cardType = SdType_Unidentified;
  clearCommand(pSd);
  LOG_DEBUG("Pon()\n\r");
  unsigned char error = Pon(pSd);
  if (error == SD_OK) {
    LOG_DEBUG("Cmd0()\n\r");
    error = Cmd0(pSd);
  }
  if (error == SD_OK) {
    error = Identify(pSd);
  }
  if (error == SD_OK) {
    error = Configure(pSd);
  }
  if (error != SD_OK) {
    LOG_ERROR("Error during initialization (%d)\n\r", error);
    return error;
  }
  ComputeSize(pSd);
  // A card can pass all the steps and still have no known type; it is reported as not ready.
  return pSd->cardType == SdType_Unidentified ? SD_NOT_READY : SD_OK;
}

// The address counts 512-byte blocks for all card types; CardAddress converts it where needed.
unsigned char SD_ReadBlock(SdCard *pSd, unsigned int address, unsigned short nbBlocks,
                           unsigned char *pData) {
  SANITY(pSd != nullptr);
  SANITY(pData != nullptr);
  // A count of 0 would leave preBlock one below the address and spoil the continuation test.
  SANITY(nbBlocks != 0);
  return Access(pSd, address, nbBlocks, pData, 1);
}

unsigned char SD_WriteBlock(SdCard *pSd, unsigned int address, unsigned short nbBlocks,
                            const unsigned char *pData) {
  SANITY(pSd != nullptr);
  SANITY(pData != nullptr);
  SANITY(nbBlocks != 0);
  // The interface only reads the buffer of a write.
  return Access(pSd, address, nbBlocks, const_cast<unsigned char *>(pData), 0);
}

unsigned char SD_Stop(SdCard *pSd, Mci *pMci) {
  SANITY(pSd != nullptr);
  SANITY(pMci != nullptr);
  // The open transfer is ended first, since CMD12 still needs the interface that is closed below.
  if (pSd->state == SdState_Reading || pSd->state == SdState_Writing) {
    LOG_DEBUG("SD_StopTransmission()\n\r");
    const unsigned char error = Cmd12(pSd);
    if (error != SD_OK) {
      return error;
    }
  }
  MCI_Close(pMci);
  return SD_OK;
}

}  // extern "C"
