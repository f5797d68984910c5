#pragma once
// Interrupt controller: install a handler for a source, switch sources on and off.
#include "boards/qn48vx220-dev/qn48vx220.h"

extern "C" {
// Disables the source, sets its mode (priority bits 2-0, trigger bits 6-5) and handler,
// and clears a pending request. The source stays disabled until AIC_EnableIT.
void AIC_ConfigureIT(unsigned int source, unsigned int mode, void (*handler)(void));
void AIC_EnableIT(unsigned int source);
void AIC_DisableIT(unsigned int source);
}
