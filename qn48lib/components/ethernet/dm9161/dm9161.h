#pragma once
// DM9161 PHY driver: strap and reset, find the PHY on the management bus, auto-negotiate
// and keep the MAC's speed, duplex and RMII setting in step with the PHY.
#include "peripherals/pio/pio.h"

struct Dm9161 {
  unsigned int retryMax;      // bound of every management access and of the negotiation wait
  unsigned char phyAddress;   // management-bus address, replaced by the one found
};

extern "C" {
void DM9161_Init(Dm9161 *pDm, unsigned char phyAddress);
unsigned char DM9161_InitPhy(Dm9161 *pDm, unsigned int mck, const Pin *pResetPins,
                             unsigned int nbResetPins, const Pin *pEmacPins,
                             unsigned int nbEmacPins);
unsigned char DM9161_AutoNegotiate(Dm9161 *pDm);
unsigned char DM9161_GetLinkSpeed(Dm9161 *pDm, unsigned char applySetting);
}
