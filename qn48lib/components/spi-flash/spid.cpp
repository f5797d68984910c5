// SPI command driver. The peripheral clock runs only during configuration and while a
// command is in flight.
#include "components/spi-flash/spid.h"

namespace {

// With every PCS bit set no chip select is driven low.
constexpr uint32_t MODE_MASTER_NO_DEVICE = SPI_MR_MSTR | SPI_MR_MODFDIS | SPI_MR_PCS;
constexpr uint32_t DMA_OFF = PDC_RXTDIS | PDC_TXTDIS;
constexpr uint32_t DMA_ON = PDC_RXTEN | PDC_TXTEN;

void clockOn(const Spid *pSpid) { PMC->PMC_PCER = 1u << pSpid->spiId; }
void clockOff(const Spid *pSpid) { PMC->PMC_PCDR = 1u << pSpid->spiId; }

// SPI_MR with only chip select `cs` (0 to 3) low in the PCS field.
uint32_t selectMode(uint32_t mode, unsigned char cs) {
  // PCS is first set to all ones, which drops the previous selection; cs 1 then gives binary 1101.
  return (mode | SPI_MR_PCS) & ~(1u << (SPI_MR_PCS_SHIFT + cs));
}

}  // namespace

extern "C" {

unsigned char SPID_Configure(Spid *pSpid, QN48S_SPI *pSpiHw, unsigned char spiId) {
  pSpid->pSpiHw = pSpiHw;
  pSpid->spiId = spiId;
  pSpid->semaphore = 1;
  pSpid->pCurrentCommand = nullptr;
  clockOn(pSpid);
  pSpiHw->SPI_CR = SPI_CR_SWRST;
  pSpiHw->SPI_MR = MODE_MASTER_NO_DEVICE;
  pSpiHw->SPI_PTCR = DMA_OFF;
  pSpiHw->SPI_CR = SPI_CR_SPIEN;
  clockOff(pSpid);
  return 0;
}

// The controller takes register writes only while its clock runs.
void SPID_ConfigureCS(Spid *pSpid, unsigned char cs, unsigned int csr) {
  // Must not run while a command is in flight: the closing clockOff would stop the clock under
  // that transfer.
  clockOn(pSpid);
  pSpid->pSpiHw->SPI_CSR[cs] = csr;
  clockOff(pSpid);
}

unsigned char SPID_SendCommand(Spid *pSpid, SpidCmd *pCommand) {
  if (pSpid->semaphore == 0) {
    return SpidResult_Busy;
  }
  pSpid->semaphore = pSpid->semaphore - 1;
  QN48S_SPI *spi = pSpid->pSpiHw;
  // Stays on after a successful return; SPID_Handler switches it off.
  clockOn(pSpid);
  spi->SPI_PTCR = DMA_OFF;
  spi->SPI_MR = selectMode(spi->SPI_MR, pCommand->spiCs);
  const uint32_t cmd = reinterpret_cast<uint32_t>(pCommand->pCmd);
  const uint32_t data = reinterpret_cast<uint32_t>(pCommand->pData);
  // Receive and transmit share each buffer. The command fills the current DMA registers and the
  // data the next ones, so the channel moves from one phase to the other by itself; a dataSize of
  // 0 ends the transfer after the command.
  spi->SPI_RPR = cmd;
  spi->SPI_RCR = pCommand->cmdSize;
  spi->SPI_TPR = cmd;
  spi->SPI_TCR = pCommand->cmdSize;
  spi->SPI_RNPR = data;
  spi->SPI_RNCR = pCommand->dataSize;
  spi->SPI_TNPR = data;
  spi->SPI_TNCR = pCommand->dataSize;
  pSpid->pCurrentCommand = pCommand;
  spi->SPI_PTCR = DMA_ON;
  // Enabled last: RXBUFF is also set while both receive counters are zero, so before they are
  // loaded it would interrupt at once.
  spi->SPI_IER = SPI_SR_RXBUFF;
  return SpidResult_Success;
}

void SPID_Handler(Spid *pSpid) {
  QN48S_SPI *spi = pSpid->pSpiHw;
  if ((spi->SPI_SR & SPI_SR_RXBUFF) == 0) {
    return;
  }
  spi->SPI_PTCR = DMA_OFF;
  spi->SPI_IDR = SPI_SR_RXBUFF;
  clockOff(pSpid);
  // The clock is off and the semaphore free before the callback runs, so the callback can start
  // the next command without having its clock cut afterwards.
  pSpid->semaphore = pSpid->semaphore + 1;
  const SpidCmd *command = pSpid->pCurrentCommand;
  if (command != nullptr && command->callback != nullptr) {
    command->callback(0, command->pArgument);
  }
}

unsigned char SPID_IsBusy(const Spid *pSpid) { return pSpid->semaphore == 0 ? 1 : 0; }

}  // extern "C"
