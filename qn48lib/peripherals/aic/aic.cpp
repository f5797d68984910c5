// Interrupt controller: handler installation and source switches.
#include "peripherals/aic/aic.h"

#include "utility/trace.h"

namespace {

// A source number outside the controller touches no register.
bool validSource(unsigned int source) {
  SANITY(source < AIC_SOURCES);
  return source < AIC_SOURCES;
}

}  // namespace

extern "C" {

void AIC_ConfigureIT(unsigned int source, unsigned int mode, void (*handler)(void)) {
  if (!validSource(source)) {
    return;
  }
  const uint32_t mask = 1u << source;
  AIC->AIC_IDCR = mask;
  AIC->AIC_SMR[source] = mode;
  AIC->AIC_SVR[source] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handler));
  AIC->AIC_ICCR = mask;
}

void AIC_EnableIT(unsigned int source) {
  if (validSource(source)) {
    AIC->AIC_IECR = 1u << source;
  }
}

void AIC_DisableIT(unsigned int source) {
  if (validSource(source)) {
    AIC->AIC_IDCR = 1u << source;
  }
}

}  // extern "C"
