// PIO pins: descriptor application, output drive and level reads.
#include "peripherals/pio/pio.h"

namespace {

void setPullUp(QN48S_PIO *pio, uint32_t mask, unsigned char attribute) {
  if (attribute & PIN_ATTR_PULLUP) {
    pio->PIO_PPUER = mask;
  } else {
    pio->PIO_PPUDR = mask;
  }
}

// `select` is the controller's A or B select register, passed in by PIO_Configure. It is written
// before PIO_PDR hands the lines over, so they go straight to the right peripheral. The
// controller's clock is not touched here.
void setPeripheral(const Pin &pin, reg32 &select) {
  pin.pio->PIO_IDR = pin.mask;
  setPullUp(pin.pio, pin.mask, pin.attribute);
  select = pin.mask;
  pin.pio->PIO_PDR = pin.mask;
}

void setInput(const Pin &pin) {
  QN48S_PIO *pio = pin.pio;
  // Inputs are the one kind of pin that turns the controller's clock on, because the controller
  // needs it to sample line levels.
  PMC->PMC_PCER = 1u << pin.id;
  pio->PIO_IDR = pin.mask;
  setPullUp(pio, pin.mask, pin.attribute);
  if (pin.attribute & PIN_ATTR_DEGLITCH) {
    pio->PIO_IFER = pin.mask;
  } else {
    pio->PIO_IFDR = pin.mask;
  }
  pio->PIO_ODR = pin.mask;
  pio->PIO_PER = pin.mask;
}

// The level is set before the output is enabled and the PIO takes the line.
void setOutput(const Pin &pin) {
  QN48S_PIO *pio = pin.pio;
  pio->PIO_IDR = pin.mask;
  setPullUp(pio, pin.mask, pin.attribute);
  // Each option writes either its enable or its disable register, so settings left by an earlier
  // configuration do not linger.
  if (pin.attribute & PIN_ATTR_MULTIDRIVE) {
    pio->PIO_MDER = pin.mask;
  } else {
    pio->PIO_MDDR = pin.mask;
  }
  if (pin.type == PIN_OUTPUT_HIGH) {
    pio->PIO_SODR = pin.mask;
  } else {
    pio->PIO_CODR = pin.mask;
  }
  pio->PIO_OER = pin.mask;
  pio->PIO_PER = pin.mask;
}

bool isOutput(const Pin &pin) {
  return pin.type == PIN_OUTPUT_LOW || pin.type == PIN_OUTPUT_HIGH;
}

}  // namespace

extern "C" {

// Descriptors ahead of an unknown type stay applied when 0 is returned; an empty list returns 1.
unsigned char PIO_Configure(const Pin *list, unsigned int size) {
  for (unsigned int i = 0; i < size; i++) {
    const Pin &pin = list[i];
    switch (pin.type) {
      case PIN_PERIPHERAL_A: setPeripheral(pin, pin.pio->PIO_ASR); break;
      case PIN_PERIPHERAL_B: setPeripheral(pin, pin.pio->PIO_BSR); break;
      case PIN_INPUT: setInput(pin); break;
      case PIN_OUTPUT_LOW:
      case PIN_OUTPUT_HIGH: setOutput(pin); break;
      default: return 0;
    }
  }
  return 1;
}

void PIO_Set(const Pin *pin) { pin->pio->PIO_SODR = pin->mask; }

void PIO_Clear(const Pin *pin) { pin->pio->PIO_CODR = pin->mask; }

unsigned char PIO_Get(const Pin *pin) {
  // An output reports what the program drives, not what the line carries: a multi-drive pin held
  // low from outside still reads 1. With mask 0x30, one high line of the two is enough for 1.
  const uint32_t level = isOutput(*pin) ? pin->pio->PIO_ODSR : pin->pio->PIO_PDSR;
  return (level & pin->mask) != 0;
}

// The pin type is not consulted, so for an input this gives the output register's bit and not the
// line level.
unsigned char PIO_GetOutputDataStatus(const Pin *pin) {
  return (pin->pio->PIO_ODSR & pin->mask) != 0;
}

}  // extern "C"
