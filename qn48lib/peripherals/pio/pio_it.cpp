// Pin interrupts: one table of registrations served by the three PIO sources.
#include "peripherals/pio/pio_it.h"

#include "peripherals/aic/aic.h"
#include "utility/trace.h"

namespace {

// The descriptor is kept by pointer, so it must stay valid for as long as its registration does.
struct InterruptSource {
  const Pin *pPin;
  void (*handler)(const Pin *);
};

constinit InterruptSource pSources[PIO_IT_MAX_SOURCES] = {};
constinit unsigned int numSources = 0;

struct Controller {
  unsigned int id;
  QN48S_PIO *pio;
};
constexpr Controller controllers[] = {{ID_PIOA, PIOA}, {ID_PIOB, PIOB}, {ID_PIOC, PIOC}};

}  // namespace

extern "C" {

// Call this before PIO_ConfigureIt: emptying the table discards earlier registrations. All lines
// are disabled before the controller's interrupt is enabled.
void PIO_InitializeInterrupts(unsigned int priority) {
  numSources = 0;
  for (const Controller &c : controllers) {
    PMC->PMC_PCER = 1u << c.id;
    (void)c.pio->PIO_ISR;  // drop stale events
    c.pio->PIO_IDR = 0xFFFFFFFF;
    AIC_ConfigureIT(c.id, priority, InterruptHandler);
    AIC_EnableIT(c.id);
  }
}

void PIO_ConfigureIt(const Pin *pPin, void (*handler)(const Pin *)) {
  if (numSources >= PIO_IT_MAX_SOURCES) {
    LOG_ERROR("PIO_ConfigureIt: table full, pin interrupt refused\n\r");
    return;
  }
  pSources[numSources] = {pPin, handler};
  numSources++;
}

// Register the handler first; an event on an enabled line without a table entry is read, cleared
// and lost.
void PIO_EnableIt(const Pin *pPin) {
  (void)pPin->pio->PIO_ISR;  // drop the controller's earlier events
  pPin->pio->PIO_IER = pPin->mask;
}

void PioInterruptHandler(unsigned int id, QN48S_PIO *pBase) {
  const uint32_t pending = pBase->PIO_ISR;  // the read clears the events
  uint32_t status = pending & pBase->PIO_IMR;
  // Entries are tried in registration order, and a served entry's lines leave `status`. With
  // status 0x5, entries for 0x1 and 0x4 both run, but a second entry for 0x1 does not. The handler
  // is called without a null check.
  for (unsigned int i = 0; i < numSources && status != 0; i++) {
    const InterruptSource &source = pSources[i];
    if (source.pPin->id == id && (source.pPin->mask & status) != 0) {
      source.handler(source.pPin);
      status &= ~source.pPin->mask;
    }
  }
}

// It does not matter which controller interrupted: all three are read, and one with nothing
// pending calls no handler.
void InterruptHandler(void) {
  for (const Controller &c : controllers) {
    PioInterruptHandler(c.id, c.pio);
  }
}

}  // extern "C"
