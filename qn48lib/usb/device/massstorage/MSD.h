#pragma once
// Wire records of the mass-storage Bulk-Only transport, little-endian and byte-exact.
// Both are packed: their fields are read and written byte by byte wherever they lie.
#include <stddef.h>
#include <stdint.h>

inline constexpr uint32_t MSD_CBW_SIGNATURE = 0x43425355;  // "USBC"
inline constexpr uint32_t MSD_CSW_SIGNATURE = 0x53425355;  // "USBS"
inline constexpr uint8_t MSD_CBW_DEVICE_TO_HOST = 0x80;    // bit 7 of bmCBWFlags

// Command status (bCSWStatus).
inline constexpr uint8_t MSD_CSW_COMMAND_PASSED = 0;
inline constexpr uint8_t MSD_CSW_COMMAND_FAILED = 1;
inline constexpr uint8_t MSD_CSW_PHASE_ERROR = 2;

// Command block wrapper, received on bulk OUT endpoint 1.
struct __attribute__((packed)) MSCbw {
  uint32_t dCBWSignature;
  uint32_t dCBWTag;
  uint32_t dCBWDataTransferLength;
  uint8_t bmCBWFlags;
  uint8_t bCBWLUN : 4, bReserved1 : 4;
  uint8_t bCBWCBLength : 5, bReserved2 : 3;
  uint8_t pCommand[16];
};
static_assert(sizeof(MSCbw) == 31);
static_assert(offsetof(MSCbw, bmCBWFlags) == 12 && offsetof(MSCbw, pCommand) == 15);

// Command status wrapper, sent on bulk IN endpoint 2.
struct __attribute__((packed)) MSCsw {
  uint32_t dCSWSignature;
  uint32_t dCSWTag;
  uint32_t dCSWDataResidue;
  uint8_t bCSWStatus;
};
static_assert(sizeof(MSCsw) == 13);
static_assert(offsetof(MSCsw, dCSWDataResidue) == 8 && offsetof(MSCsw, bCSWStatus) == 12);
