// Multimedia-card interface driver. Every command with a data phase also enables the data
// errors, and any error ends the command, so that neither a bad block nor a card that
// never sends completes as success or waits for ever.
#include "peripherals/mci/mci.h"

#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "utility/trace.h"

namespace {

constexpr uint32_t MR_AT_INIT = 0x7A4;  // divider 164 (400290 Hz), power-save divider 7
constexpr uint32_t DTOR_LONGEST = 0x7F;
constexpr uint32_t MR_KEPT = 0x7FFF;    // block length and PDC mode cleared
constexpr uint32_t LARGEST_DIVIDER = 0xFF;
constexpr uint32_t LARGEST_COUNT = 0xFFFF;  // 16-bit DMA count

constexpr uint32_t DMA_RX_ON = PDC_RXTEN;
constexpr uint32_t DMA_TX_ON = PDC_TXTEN;
constexpr uint32_t DMA_OFF = PDC_RXTDIS | PDC_TXTDIS;

// Of these response errors, two can stand for something milder than a failure: errorStatus() gives
// a lone RTOE its own status and ignores a lone RCRCE after ACMD41 or CMD1.
constexpr uint32_t RESPONSE_ERRORS =
    MCI_SR_RINDE | MCI_SR_RDIRE | MCI_SR_RCRCE | MCI_SR_RENDE | MCI_SR_RTOE;
constexpr uint32_t DATA_ERRORS = MCI_SR_DCRCE | MCI_SR_DTOE | MCI_SR_OVRE | MCI_SR_UNRE;
constexpr uint32_t ERRORS = RESPONSE_ERRORS | DATA_ERRORS;
constexpr uint32_t COMPLETIONS = MCI_SR_CMDRDY | MCI_SR_ENDRX | MCI_SR_RXBUFF | MCI_SR_ENDTX |
                                 MCI_SR_BLKE | MCI_SR_RTOE;
constexpr uint32_t DATA_ENDS = MCI_SR_ENDRX | MCI_SR_RXBUFF | MCI_SR_ENDTX;

// R3 answers (ACMD41, CMD1) carry no CRC: their CRC error is no error.
constexpr uint32_t CMD_ACMD41 = 0x69;
constexpr uint32_t CMD_CMD1 = 0x841;

void clockOn(const Mci *pMci) { PMC->PMC_PCER = 1u << pMci->mciId; }
void clockOff(const Mci *pMci) { PMC->PMC_PCDR = 1u << pMci->mciId; }

// Only a SANITY check calls this, hence the attribute. The four values combine slot A or B (bit 0)
// with a one- or four-bit bus (bit 7).
[[maybe_unused]] bool validMode(unsigned int mode) {
  return mode == 0x00 || mode == 0x01 || mode == 0x80 || mode == 0x81;
}

// DMA words of the data phase: blocks × block size, a partial word counted whole.
uint32_t wordCount(const MciCmd *pCommand) {
  // The cast makes the product unsigned: 65535 × 65535 still fits 32 bits but would overflow a
  // signed int. One block of 10 bytes gives 10 / 4 = 2 words, plus 1 for the remainder.
  const uint32_t bytes = static_cast<uint32_t>(pCommand->nbBlock) * pCommand->blockSize;
  return bytes / 4 + ((pCommand->blockSize % 4) != 0 ? 1 : 0);
}

// The command's status after `errors` (none of them ignorable), or Pending for none.
unsigned char errorStatus(uint32_t errors, uint32_t cmd) {
  // The comparisons below are for equality, not bit tests, so a time-out or CRC error that arrives
  // together with another error is reported as MciStatus_Error. Pending tells MCI_Handler to go on
  // and look for a completion.
  if (errors == 0) {
    return MciStatus_Pending;
  }
  if (errors == MCI_SR_RTOE) {
    return MciStatus_NoResponse;
  }
  if (errors == MCI_SR_RCRCE && (cmd == CMD_ACMD41 || cmd == CMD_CMD1)) {
    return MciStatus_Pending;
  }
  return MciStatus_Error;
}

// Arms the data phase's DMA and returns the interrupt mask that completes it.
uint32_t armData(QN48S_MCI *hw, MciCmd *pCommand, uint32_t mr, uint32_t count) {
  // A continued transfer leaves the mode register alone, so the block length and DMA mode set by
  // the command that opened the transfer stay in force.
  if (pCommand->conTrans != 1) {
    hw->MCI_MR = mr | (static_cast<uint32_t>(pCommand->blockSize) << MCI_MR_BLKLEN_SHIFT) |
                 MCI_MR_PDCMODE;
  }
  const uint32_t data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pCommand->pData));
  // A read starts its DMA channel here, before the command goes out, so that it is ready for the
  // first data. A write only loads pointer and count; MCI_SendCommand starts that channel after
  // the command. The write completes on the block end (BLKE), not on the DMA running empty.
  if (pCommand->isRead) {
    hw->MCI_RPR = data;
    hw->MCI_RCR = count;
    hw->MCI_PTCR = DMA_RX_ON;
    return MCI_SR_ENDRX | ERRORS;
  }
  hw->MCI_TPR = data;
  hw->MCI_TCR = count;
  return MCI_SR_BLKE | ERRORS;
}

void storeResponse(QN48S_MCI *hw, const MciCmd *pCommand) {
  if (pCommand->pResp == nullptr) {
    return;
  }
  for (unsigned int i = 0; i < pCommand->resSize; i++) {
    pCommand->pResp[i] = hw->MCI_RSPR[0];
  }
}

// Sources off, DMA stopped after an error, driver free; then the final status.
void complete(Mci *pMci, MciCmd *pCommand, unsigned char status, bool failed) {
  QN48S_MCI *hw = pMci->pMciHw;
  storeResponse(hw, pCommand);
  // Writing the mask back to the disable register turns off exactly the sources that are on, so
  // nothing more interrupts until the next MCI_SendCommand.
  hw->MCI_IDR = hw->MCI_IMR;
  if (failed) {
    hw->MCI_PTCR = DMA_OFF;
  }
  // The driver is released before the status changes and the callback runs. A callback, or a loop
  // that sees the status leave Pending, can therefore call MCI_SendCommand at once without being
  // told the driver is busy.
  pMci->semaphore = pMci->semaphore + 1;
  pCommand->status = status;
  if (pCommand->callback != nullptr) {
    pCommand->callback(status, pCommand);
  }
}

}  // namespace

extern "C" {

void MCI_Init(Mci *pMci, QN48S_MCI *pMciHw, unsigned char mciId, unsigned int mode) {
  SANITY(pMci != nullptr);
  SANITY(pMciHw != nullptr);
  SANITY(validMode(mode));
  pMci->pMciHw = pMciHw;
  pMci->mciId = mciId;
  pMci->semaphore = 1;
  pMci->pCommand = nullptr;
  // The clock must run for the register writes below to take effect. It is switched off again at
  // the end, and MCI_SendCommand turns it back on.
  clockOn(pMci);
  pMciHw->MCI_CR = MCI_CR_SWRST;
  pMciHw->MCI_CR = MCI_CR_MCIDIS | MCI_CR_PWSDIS;
  pMciHw->MCI_IDR = 0xFFFFFFFF;
  pMciHw->MCI_DTOR = DTOR_LONGEST;
  pMciHw->MCI_MR = MR_AT_INIT;
  pMciHw->MCI_SDCR = mode;
  pMciHw->MCI_CR = MCI_CR_MCIEN;
  clockOff(pMci);
}

void MCI_Enable(Mci *pMci, unsigned char enb) {
  SANITY(pMci != nullptr);
  SANITY(pMci->pMciHw != nullptr);
  pMci->pMciHw->MCI_CR = enb != 0 ? MCI_CR_MCIEN : MCI_CR_MCIDIS;
}

void MCI_Close(Mci *pMci) {
  SANITY(pMci != nullptr);
  SANITY(pMci->pMciHw != nullptr);
  pMci->semaphore = 1;
  pMci->pCommand = nullptr;
  // The interface is shut while its clock still runs: a clock-less write would be lost.
  pMci->pMciHw->MCI_CR = MCI_CR_MCIDIS;
  pMci->pMciHw->MCI_IDR = 0xFFFFFFFF;
  clockOff(pMci);
}

void MCI_SetSpeed(Mci *pMci, unsigned int mciSpeed) {
  SANITY(pMci != nullptr);
  SANITY(pMci->pMciHw != nullptr);
  uint32_t divider = 0;
  // At a 100 MHz master clock, 400000 Hz gives 100000000 / 800000 = 125, stored as 124. A speed of
  // 0, or one above half the master clock, ends with divider 0, the fastest card clock; very low
  // speeds are held at 255.
  if (mciSpeed != 0) {
    divider = MASTER_CLOCK_HZ / (2 * mciSpeed);
    if (divider != 0) {
      divider = divider - 1;
    }
  }
  if (divider > LARGEST_DIVIDER) {
    divider = LARGEST_DIVIDER;
  }
  QN48S_MCI *hw = pMci->pMciHw;
  hw->MCI_MR = (hw->MCI_MR & ~MCI_MR_CLKDIV) | divider;
}

void MCI_SetBusWidth(Mci *pMci, unsigned char busWidth) {
  SANITY(pMci != nullptr);
  SANITY(pMci->pMciHw != nullptr);
  QN48S_MCI *hw = pMci->pMciHw;
  // Only the bus-width bit is replaced, so the slot chosen in MCI_Init survives.
  hw->MCI_SDCR = (hw->MCI_SDCR & ~MCI_SDCR_SDCBUS) | busWidth;
}

unsigned char MCI_SendCommand(Mci *pMci, MciCmd *pCommand) {
  SANITY(pMci != nullptr);
  SANITY(pMci->pMciHw != nullptr);
  SANITY(pCommand != nullptr);
  // A refused command is left untouched: its status does not change and its callback is not
  // called.
  if (pMci->semaphore == 0) {
    return 1;
  }
  const bool withData = pCommand->blockSize != 0;
  // The default is written into the caller's structure, and before the count is computed, which
  // would otherwise come out as 0 words.
  if (withData && pCommand->nbBlock == 0) {
    pCommand->nbBlock = 1;
  }
  const uint32_t count = withData ? wordCount(pCommand) : 0;
  SANITY(count <= LARGEST_COUNT);
  // With 512-byte blocks, 511 blocks make 65408 words and pass, while 512 blocks make 65536 and
  // are refused. The semaphore has not been taken yet, so the driver stays free; the callback is
  // not called.
  if (count > LARGEST_COUNT) {
    pCommand->status = MciStatus_Error;
    return MciStatus_Error;
  }
  pMci->semaphore = pMci->semaphore - 1;
  pMci->pCommand = pCommand;
  pCommand->status = MciStatus_Pending;

  QN48S_MCI *hw = pMci->pMciHw;
  clockOn(pMci);
  // The interface is disabled and both DMA directions are stopped while mode, pointers and counts
  // change; it is enabled again just before the command is written.
  hw->MCI_CR = MCI_CR_MCIDIS;
  hw->MCI_PTCR = DMA_OFF;
  const uint32_t mr = hw->MCI_MR & MR_KEPT;
  uint32_t mask = MCI_SR_CMDRDY | RESPONSE_ERRORS;
  if (withData) {
    // This replaces the mask instead of adding to it: with a data phase, CMDRDY must not complete
    // the command, because the data is still to come.
    mask = armData(hw, pCommand, mr, count);
  } else {
    hw->MCI_MR = mr;
  }
  hw->MCI_CR = MCI_CR_MCIEN;
  if (!(withData && pCommand->conTrans == 1)) {
    hw->MCI_ARGR = pCommand->arg;
    hw->MCI_CMDR = pCommand->cmd;
  }
  if (withData && !pCommand->isRead) {
    hw->MCI_PTCR = DMA_TX_ON;
  }
  // All sources have been off since the previous completion, MCI_Init or MCI_Close. Enabling them
  // last keeps MCI_Handler from running for a command that is only half set up.
  hw->MCI_IER = mask;
  return 0;
}

unsigned char MCI_CheckBusy(Mci *pMci) {
  QN48S_MCI *hw = pMci->pMciHw;
  hw->MCI_CR = MCI_CR_MCIEN;
  const uint32_t status = hw->MCI_SR;
  // Both flags come from one read of the status. The interface is disabled again only when the
  // card is idle; while the answer is 1 it stays enabled for the next poll.
  if ((status & MCI_SR_NOTBUSY) != 0 && (status & MCI_SR_DTIP) == 0) {
    hw->MCI_CR = MCI_CR_MCIDIS;
    return 0;
  }
  return 1;
}

void MCI_Handler(Mci *pMci) {
  SANITY(pMci != nullptr);
  SANITY(pMci->pMciHw != nullptr);
  MciCmd *pCommand = pMci->pCommand;
  SANITY(pCommand != nullptr);
  QN48S_MCI *hw = pMci->pMciHw;
  // Masking with IMR drops flags that are set but were not asked for, such as CMDRDY during a data
  // phase.
  const uint32_t status = hw->MCI_SR & hw->MCI_IMR;
  // Errors are judged before completions, so a block that ends with a CRC error is reported as
  // failed although its end flag is set too.
  const unsigned char failure = errorStatus(status & ERRORS, pCommand->cmd);
  if (failure != MciStatus_Pending) {
    complete(pMci, pCommand, failure, true);
    return;
  }
  if ((status & COMPLETIONS) == 0) {
    return;
  }
  // Only the end of a read gets here with one of these flags, since a write waits for BLKE and a
  // plain command for CMDRDY; those two leave the interface enabled.
  if ((status & DATA_ENDS) != 0) {
    hw->MCI_CR = MCI_CR_MCIDIS;
  }
  complete(pMci, pCommand, MciStatus_Ok, false);
}

unsigned char MCI_IsTxComplete(MciCmd *pCommand) {
  // The status is volatile and changes in the interrupt, so one copy serves both the tests and the
  // printed value. A result of 1 means finished, not successful.
  const unsigned char status = pCommand->status;
  if (status == MciStatus_Pending) {
    return 0;
  }
  if (status != MciStatus_Ok) {
    printf("MCI_IsTxComplete %d\n\r", status);
  }
  return 1;
}

}  // extern "C"
