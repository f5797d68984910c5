// diskgadget: a removable USB disk of 2048 blocks of 512 bytes held in SDRAM, through the
// mass-storage driver on one logical unit over the SDRAM medium. The VBUS line on PC5
// connects and disconnects the device; the main loop steps the transport.
#include <stdint.h>
#include <stdio.h>

#include "boards/qn48vx220-dev/board.h"
#include "boards/qn48vx220-dev/board_memories.h"
#include "memories/MEDSdram.h"
#include "peripherals/dbgu/dbgu.h"
#include "peripherals/pio/pio.h"
#include "peripherals/pio/pio_it.h"
#include "usb/device/core/USBD.h"
#include "usb/device/vbus/VBus.h"
#include "usb/device/massstorage/MSDDriver.h"
#include "usb/device/massstorage/MSDLun.h"

#ifndef DISKGADGET_SDRAM_STARTED
#define DISKGADGET_SDRAM_STARTED 0
#endif

namespace {

constexpr uint32_t RAMDISK_ADDRESS = 0x20010000;  // 64 KiB into SDRAM, above the sdram image
constexpr uint32_t RAMDISK_SIZE = 0x100000;
constexpr uint32_t BLOCK_SIZE = 512;


Media medias[2];
uint32_t numMedias = 0;
MSDLun luns[2];
alignas(4) uint8_t buffer[BLOCK_SIZE];

}  // namespace

int main()
{
  constexpr Pin pinsDbgu[] = {{(1u << 14) | (1u << 15), PIOB, ID_PIOB, PIN_PERIPHERAL_A,
                               PIN_ATTR_NONE}};
  PIO_Configure(pinsDbgu, 1);
  DBGU_Configure(CONSOLE_MODE, CONSOLE_BAUDRATE, MASTER_CLOCK_HZ);
  printf("-- Diskgadget 1.4 --\n\r");

  PIO_InitializeInterrupts(0);
  if (!DISKGADGET_SDRAM_STARTED) BOARD_ConfigureSdram();

  MEDSdram_Initialize(&medias[numMedias], RAMDISK_ADDRESS, RAMDISK_SIZE);
  LUN_Init(&luns[numMedias], &medias[numMedias], buffer, 0, RAMDISK_SIZE, BLOCK_SIZE);
  numMedias++;
  printf("%u medias defined\n\r", static_cast<unsigned>(numMedias));

  MSDDriver_Initialize(luns, static_cast<uint8_t>(numMedias));
  VBus_Configure();
  while (USBD_GetState() != USBD_DEVSTATE_CONFIGURED) {}

  while (true) MSDDriver_StateMachine();
}
