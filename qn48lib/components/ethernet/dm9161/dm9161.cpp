/*
 * Finds an Ethernet PHY on the EMAC management bus, starts its auto-negotiation and sets the MAC
 * to the speed and duplex that result. The record passed in carries the bus address and the retry
 * bound, so DM9161_Init has to fill it before the other entry points run. DM9161_InitPhy then sets
 * up pins and management clock and may replace the address with the one that answered, which later
 * calls use. The management port is switched on around the accesses and off again afterwards.
 * Results are 1 for success and 0 for failure.
 */
#include "components/ethernet/dm9161/dm9161.h"

#include <stdio.h>

#include "peripherals/emac/emac.h"
#include "peripherals/emac/emac_diagnostics.h"
#include "peripherals/rstc/rstc.h"
#include "utility/trace.h"

namespace {

// Registers.
constexpr unsigned char BMCR = 0;
constexpr unsigned char BMSR = 1;
constexpr unsigned char PHYID1 = 2;
constexpr unsigned char PHYID2 = 3;
constexpr unsigned char ANAR = 4;
constexpr unsigned char ANLPAR = 5;
constexpr unsigned char DSCSR = 17;

constexpr unsigned int BMCR_RESET = 1u << 15;
constexpr unsigned int BMCR_LOOPBACK = 1u << 14;
constexpr unsigned int BMCR_SPEED100 = 1u << 13;
constexpr unsigned int BMCR_ANEG = 1u << 12;
constexpr unsigned int BMCR_POWERDOWN = 1u << 11;
constexpr unsigned int BMCR_ISOLATE = 1u << 10;
constexpr unsigned int BMCR_RESTART_ANEG = 1u << 9;
constexpr unsigned int BMCR_FULLDUPLEX = 1u << 8;

constexpr unsigned int BMSR_100FD = 1u << 14;
constexpr unsigned int BMSR_100HD = 1u << 13;
constexpr unsigned int BMSR_10FD = 1u << 12;
constexpr unsigned int BMSR_10HD = 1u << 11;
constexpr unsigned int BMSR_ANEG_COMPLETE = 1u << 5;
constexpr unsigned int BMSR_LINK = 1u << 2;

constexpr unsigned int DSCSR_100FD = 1u << 15;
constexpr unsigned int DSCSR_100HD = 1u << 14;
constexpr unsigned int DSCSR_10FD = 1u << 13;
constexpr unsigned int DSCSR_10HD = 1u << 12;

constexpr unsigned int AN_100FD = 1u << 8;
constexpr unsigned int AN_100HD = 1u << 7;
constexpr unsigned int AN_10FD = 1u << 6;
constexpr unsigned int AN_10HD = 1u << 5;
// Contains the four AN_ ability bits (0x1E0), so ANDing it with the partner's word leaves the
// modes both sides offer.
constexpr unsigned int ADVERTISEMENT = 0x81E1;

constexpr unsigned int PHY_ID1 = 0x0181;
// Compared with the top six bits of PHYID2: a word of 0xB8A0 shifted right by 10 gives 0x2E. The
// low ten bits are ignored.
constexpr unsigned int PHY_ID2_OUI = 0x2E;
constexpr unsigned int PHY_ID2_OUI_SHIFT = 10;
// Valid addresses are 0 to 31, so the count itself can stand for "no PHY found".
constexpr unsigned int PHY_ADDRESSES = 32;
constexpr unsigned int RESET_READS = 10;
constexpr unsigned char NRST_LENGTH = 13;  // 2^14 slow-clock cycles, about 0.5 s

struct DumpLine {
  unsigned char reg;
  const char *label;
};
// The labels are used as printf formats by DumpAndStop, so a new entry needs exactly one
// conversion, for an unsigned int.
constexpr DumpLine DUMP[] = {
    {0, " _BMCR   : 0x%X\n\r"},  {1, " _BMSR   : 0x%X\n\r"},  {4, " _ANAR   : 0x%X\n\r"},
    {5, " _ANLPAR : 0x%X\n\r"},  {6, " _ANER   : 0x%X\n\r"},  {16, " _DSCR   : 0x%X\n\r"},
    {17, " _DSCSR  : 0x%X\n\r"}, {18, " _10BTCSR: 0x%X\n\r"}, {19, " _PWDOR  : 0x%X\n\r"},
    {20, " _CONFIGR: 0x%X\n\r"}, {21, " _MDINTR : 0x%X\n\r"}, {22, " _RECR   : 0x%X\n\r"},
    {23, " _DISCR  : 0x%X\n\r"}, {24, " _RLSR   : 0x%X\n\r"},
};

// Returns only for a non-null record, so the entry points call it before they touch pDm.
void Fatal(const Dm9161 *pDm, const char *message) {
  if (pDm == nullptr) {
    printf("%s", message);
    TRACE_Halt();
  }
}

// Callers take a result of 0 as a failed access.
unsigned char Read(const Dm9161 *pDm, unsigned char reg, unsigned int *pValue) {
  return EMAC_ReadPhy(pDm->phyAddress, reg, pValue, pDm->retryMax);
}

unsigned char Write(const Dm9161 *pDm, unsigned char reg, unsigned int value) {
  return EMAC_WritePhy(pDm->phyAddress, reg, value, pDm->retryMax);
}

// Reads register 2 at each address from phyAddress on; the address answering with the
// DM9161's identifier, or PHY_ADDRESSES when none does.
unsigned int FindPhy(const Dm9161 *pDm) {
  unsigned int address = pDm->phyAddress;
  unsigned int value = 0;
  // The bound is inclusive, so 33 reads are made. Starting at 5 the scan goes 5 to 31, 0 to 4,
  // then 5 once more.
  for (unsigned int tries = 0; tries <= PHY_ADDRESSES; tries++) {
    if (tries != 0) {
      address = (address + 1) % PHY_ADDRESSES;
    }
    // A failed read is only reported; an address with nothing behind it must not end the search.
    if (EMAC_ReadPhy(static_cast<unsigned char>(address), PHYID1, &value, pDm->retryMax) == 0) {
      ETH_Diagnostic("DM9161 PROBLEM\n\r");
    }
    if (value == PHY_ID1) {
      return address;
    }
  }
  return PHY_ADDRESSES;
}

void ResetPhy(const Dm9161 *pDm) {
  ETH_Diagnostic(" DM9161_ResetPhy\n\r");
  // DM9161_InitPhy has already switched the port off when this runs, so the reset switches it on
  // for itself.
  EMAC_EnableMdio();
  Write(pDm, BMCR, BMCR_RESET);
  // Seeded with the reset bit so that the loop reads at least once. It ends when the PHY clears
  // the bit or after RESET_READS reads, and the caller isn't told which.
  unsigned int bmcr = BMCR_RESET;
  for (unsigned int i = 0; i < RESET_READS && (bmcr & BMCR_RESET) != 0; i++) {
    Read(pDm, BMCR, &bmcr);
  }
  EMAC_DisableMdio();
}

// The end of the bring-up, called last so that its line is printed with a shallow stack:
// the address found is kept, and a PHY found elsewhere is reset.
[[gnu::noinline]] unsigned char UsePhy(Dm9161 *pDm, unsigned int found) {
  ETH_Diagnostic("** Valid PHY Found: %d\n\r", found);
  if (found != pDm->phyAddress) {
    // Stored before ResetPhy, whose accesses go to pDm->phyAddress.
    pDm->phyAddress = static_cast<unsigned char>(found);
    ResetPhy(pDm);
  }
  return 1;
}

// The dump after a negotiation that never completed; the registers are read in every
// program, printed only with the diagnostics.
[[noreturn]] void DumpAndStop(const Dm9161 *pDm) {
  ETH_Diagnostic("DM9161 (%d) Registers:\n\r", pDm->phyAddress);
  for (const DumpLine &line : DUMP) {
    unsigned int value = 0;
    Read(pDm, line.reg, &value);
    ETH_Diagnostic(line.label, value);
  }
  // The halt means DM9161_AutoNegotiate never gets to its own disable, so the port is switched off
  // here.
  EMAC_DisableMdio();
  TRACE_Halt();
}

// Waits for the negotiation to complete; 0 after a failed read.
[[gnu::noinline]] unsigned char WaitNegotiation(const Dm9161 *pDm) {
  unsigned int count = 0;
  for (;;) {
    unsigned int bmsr = 0;
    if (Read(pDm, BMSR, &bmsr) == 0) {
      return 0;
    }
    if ((bmsr & BMSR_ANEG_COMPLETE) != 0) {
      return 1;
    }
    // A retryMax of 0 waits without limit. With 100000, the 100000th read that shows no completion
    // leads to the dump.
    if (pDm->retryMax != 0 && ++count >= pDm->retryMax) {
      DumpAndStop(pDm);
    }
  }
}

// Sets the MAC from the abilities both sides share; 10FD is taken before 100HD.
void ApplyCommon(unsigned int common) {
  // The arguments of EMAC_SetLinkSpeed are 100 Mbit/s and full duplex, in that order. With no
  // shared ability nothing is called and the MAC keeps its setting.
  if ((common & AN_100FD) != 0) {
    EMAC_SetLinkSpeed(1, 1);
  } else if ((common & AN_10FD) != 0) {
    EMAC_SetLinkSpeed(0, 1);
  } else if ((common & AN_100HD) != 0) {
    EMAC_SetLinkSpeed(1, 0);
  } else if ((common & AN_10HD) != 0) {
    EMAC_SetLinkSpeed(0, 0);
  }
}

// Steps 2 to 6 of the negotiation with the port on; 0 at the first failed access.
[[gnu::noinline]] unsigned char StartNegotiation(const Dm9161 *pDm) {
  unsigned int id1 = 0;
  unsigned int id2 = 0;
  if (Read(pDm, PHYID1, &id1) == 0 || Read(pDm, PHYID2, &id2) == 0) {
    return 0;
  }
  // A different identifier is reported but does not stop the negotiation.
  if (id1 != PHY_ID1 || (id2 >> PHY_ID2_OUI_SHIFT) != PHY_ID2_OUI) {
    printf("Problem OUI value\n\r");
  }
  unsigned int bmcr = 0;
  if (Read(pDm, BMCR, &bmcr) == 0) {
    return 0;
  }
  // The PHY is isolated from the MAC interface, with negotiation off, while its advertisement is
  // rewritten. The other control bits keep the values just read.
  bmcr = (bmcr & ~(BMCR_LOOPBACK | BMCR_ANEG | BMCR_POWERDOWN)) | BMCR_ISOLATE;
  if (Write(pDm, BMCR, bmcr) == 0 || Write(pDm, ANAR, ADVERTISEMENT) == 0 ||
      Read(pDm, BMCR, &bmcr) == 0) {
    return 0;
  }
  // Builds on the value read back, so the PHY is still isolated during this write.
  bmcr |= BMCR_SPEED100 | BMCR_ANEG | BMCR_FULLDUPLEX;
  if (Write(pDm, BMCR, bmcr) == 0) {
    return 0;
  }
  // Only the last write ends the isolation, and it restarts negotiation at the same time so that
  // the new advertisement is the one sent.
  bmcr = (bmcr & ~BMCR_ISOLATE) | BMCR_RESTART_ANEG;
  return Write(pDm, BMCR, bmcr);
}

// Step 8 after the completion line: the MAC set from the partner's abilities.
[[gnu::noinline]] unsigned char ApplyPartner(const Dm9161 *pDm) {
  unsigned int anlpar = 0;
  if (Read(pDm, ANLPAR, &anlpar) == 0) {
    return 0;
  }
  // A partner word of 0x45E1 leaves 0x01E1, which selects 100 Mbit/s full duplex.
  ApplyCommon(ADVERTISEMENT & anlpar);
  return 1;
}

// The parts run from here, each out of line, so that the console lines are printed
// with a shallow stack.
unsigned char Negotiate(const Dm9161 *pDm) {
  if (StartNegotiation(pDm) == 0 || WaitNegotiation(pDm) == 0) {
    return 0;
  }
  ETH_Diagnostic("AutoNegotiate complete\n\r");
  return ApplyPartner(pDm);
}

// A mode is applied only when BMSR lists it as supported and DSCSR reports it as the one in use.
// The tests are independent, so if several pairs matched, the last call would stand.
void ApplyResolved(unsigned int bmsr, unsigned int dscsr) {
  if ((bmsr & BMSR_100FD) != 0 && (dscsr & DSCSR_100FD) != 0) {
    EMAC_SetLinkSpeed(1, 1);
  }
  if ((bmsr & BMSR_10FD) != 0 && (dscsr & DSCSR_10FD) != 0) {
    EMAC_SetLinkSpeed(0, 1);
  }
  if ((bmsr & BMSR_100HD) != 0 && (dscsr & DSCSR_100HD) != 0) {
    EMAC_SetLinkSpeed(1, 0);
  }
  if ((bmsr & BMSR_10HD) != 0 && (dscsr & DSCSR_10HD) != 0) {
    EMAC_SetLinkSpeed(0, 0);
  }
}

}  // namespace

extern "C" void DM9161_Init(Dm9161 *pDm, unsigned char phyAddress) {
  Fatal(pDm, "F: DM9161_Init\n\r");
  pDm->phyAddress = phyAddress;
  // Must not be 0 if WaitNegotiation is to stay bounded.
  pDm->retryMax = 100000;
}

extern "C" unsigned char DM9161_InitPhy(Dm9161 *pDm, unsigned int mck, const Pin *pResetPins,
                                        unsigned int nbResetPins, const Pin *pEmacPins,
                                        unsigned int nbEmacPins) {
  Fatal(pDm, "F: DM9161_InitPhy\n\r");
  // Null reset pins skip the external reset altogether.
  if (pResetPins != nullptr) {
    PIO_Configure(pResetPins, nbResetPins);
    // The pulse length has to be set before the reset is issued; the loop then waits for the line
    // to read high before the PHY is addressed.
    RSTC_SetExtResetLength(RSTC, NRST_LENGTH);
    RSTC_ExtReset(RSTC);
    while (RSTC_GetNrstLevel(RSTC) == 0) {
    }
  }
  PIO_Configure(pEmacPins, nbEmacPins);
  if (EMAC_SetMdcClock(mck) == 0) {
    printf("E: No Valid MDC clock\n\r");
    return 0;
  }
  EMAC_EnableMdio();
  const unsigned int found = FindPhy(pDm);
  // Switched off whether or not a PHY answered, so the failure return below leaves no port open.
  EMAC_DisableMdio();
  if (found == PHY_ADDRESSES) {
    printf("E: PHY Access fail\n\r");
    return 0;
  }
  return UsePhy(pDm, found);
}

extern "C" unsigned char DM9161_AutoNegotiate(Dm9161 *pDm) {
  Fatal(pDm, "F: DM9161_AutoNegotiate\n\r");
  EMAC_EnableMdio();
  const unsigned char result = Negotiate(pDm);
  // RMII is enabled only once the MAC has been through the negotiated setting.
  if (result != 0) {
    EMAC_EnableRMII();
  }
  EMAC_DisableMdio();
  return result;
}

extern "C" unsigned char DM9161_GetLinkSpeed(Dm9161 *pDm, unsigned char applySetting) {
  Fatal(pDm, "F: DM9161_GetLinkSpeed\n\r");
  EMAC_EnableMdio();
  unsigned int bmsr = 0;
  unsigned char result = 0;
  // A failed read and a link that is down both give 0. The MAC is touched only with the link up
  // and applySetting non-zero, so passing 0 makes this a plain query.
  if (Read(pDm, BMSR, &bmsr) != 0 && (bmsr & BMSR_LINK) != 0) {
    result = 1;
    if (applySetting != 0) {
      unsigned int dscsr = 0;
      Read(pDm, DSCSR, &dscsr);
      ApplyResolved(bmsr, dscsr);
    }
  }
  EMAC_DisableMdio();
  return result;
}
