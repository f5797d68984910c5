// CFI query: detection at one bus width, the table's print-out and the geometry it gives.
#include "memories/norflash/NorFlashCFI.h"

#include "memories/norflash/NorFlashAmd.h"
#include "memories/norflash/NorFlashApi.h"
#include "memories/norflash/NorFlashIntel.h"
#include "utility/trace.h"

namespace {

// A device word offset, scaled by the chip width before use: 0x55 becomes byte offset 0xAA on a
// 16-bit chip.
constexpr uint32_t CFI_QUERY_ADDRESS = 0x55;
constexpr uint8_t CFI_QUERY_COMMAND = 0x98;
constexpr uint16_t CFI_CMDSET_INTEL = 1;
constexpr uint16_t CFI_CMDSET_AMD = 2;
constexpr uint8_t CFI_REGION_FIRST = 0x2D;  // CFI offset of region 0's Y
// A Z of 0 does not mean an empty block: CFI defines it as 128 bytes.
constexpr uint32_t CFI_Z_ZERO_BYTES = 128;

const NorFlashCfiDeviceGeometry &geometry(const NorFlashInfo *info) {
  return info->cfiDescription.norFlashCfiDeviceGeometry;
}

// The regions the image holds of those the device reports.
uint32_t regionCount(const NorFlashCfiDeviceGeometry &g) {
  // The count comes from the device, so it is capped to keep every loop inside the eraseRegionInfo
  // array.
  return g.numEraseRegion < CFI_MAX_REGIONS ? g.numEraseRegion : CFI_MAX_REGIONS;
}

// Y holds the number of blocks minus one: 7 means 8 blocks, and 0xFFFF gives 65536 without
// wrapping.
uint32_t regionBlocks(const EraseRegionInfo &r) { return static_cast<uint32_t>(r.Y) + 1; }

// Z counts units of 256 bytes, so 0x0100 gives 65536 bytes.
uint32_t regionBlockSize(const EraseRegionInfo &r) { return r.Z ? r.Z * 256u : CFI_Z_ZERO_BYTES; }

// The region holding block `sector`, and the offset and index of its first block; the
// region count when `sector` lies beyond the last block.
struct Place {
  uint32_t region, firstBlock, offset;
};

// Walks the regions, adding up blocks and bytes until the running block count passes `sector`.
// With 8 blocks of 8 KB followed by 64 KB blocks, sector 10 skips region 0 and stops at region 1
// with firstBlock 8 and offset 65536.
Place locate(const NorFlashInfo *info, uint32_t sector) {
  const NorFlashCfiDeviceGeometry &g = geometry(info);
  Place p = {0, 0, 0};
  for (; p.region < regionCount(g); p.region++) {
    const EraseRegionInfo r = g.eraseRegionInfo[p.region];
    if (sector < p.firstBlock + regionBlocks(r)) {
      break;
    }
    p.firstBlock += regionBlocks(r);
    p.offset += regionBlocks(r) * regionBlockSize(r);
  }
  return p;
}

// Each region takes four bytes of the table, Y then Z, so region 1 prints as 0x31 and 0x33.
void dumpRegion(unsigned i, const EraseRegionInfo &r) {
  LOG_INFO("0x%2X  %04Xh  Number of Erase Blocks of identical size within region %x \n\r",
           CFI_REGION_FIRST + 4 * i, static_cast<unsigned>(r.Y), i);
  LOG_INFO("0x%2X  %04Xh  (z) times 256 bytes within region %x \n\r", CFI_REGION_FIRST + 2 + 4 * i, static_cast<unsigned>(r.Z), i);
}

}  // namespace

extern "C" {

uint32_t NorFlash_GetDeviceNumOfBlocks(NorFlashInfo *info) {
  const NorFlashCfiDeviceGeometry &g = geometry(info);
  uint32_t blocks = 0;
  for (uint32_t i = 0; i < regionCount(g); i++) {
    blocks += regionBlocks(g.eraseRegionInfo[i]);
  }
  return blocks;
}

// Starts from region 0 without looking at the count, which relies on detection having rejected a
// table with no regions.
uint32_t NorFlash_GetDeviceMinBlockSize(NorFlashInfo *info) {
  const NorFlashCfiDeviceGeometry &g = geometry(info);
  uint32_t smallest = regionBlockSize(g.eraseRegionInfo[0]);
  for (uint32_t i = 1; i < regionCount(g); i++) {
    const uint32_t size = regionBlockSize(g.eraseRegionInfo[i]);
    smallest = size < smallest ? size : smallest;
  }
  return smallest;
}

// Returns 0 for a sector beyond the last block, so a caller can tell it from a real size.
uint32_t NorFlash_GetDeviceBlockSize(NorFlashInfo *info, uint32_t sector) {
  const Place p = locate(info, sector);
  return p.region < regionCount(geometry(info)) ? regionBlockSize(geometry(info).eraseRegionInfo[p.region]) : 0;
}

// Byte offset from the start of the device, without baseAddress. In the example at locate, sector
// 10 gives 65536 + (10 - 8) * 65536 = 196608.
uint32_t NorFlash_GetDeviceSectorAddress(NorFlashInfo *info, uint32_t sector) {
  const Place p = locate(info, sector);
  if (p.region == regionCount(geometry(info))) {
    // Past the last block the offset is the sum of all regions, so the block count itself, or
    // anything larger, yields the end of the device.
    return p.offset;
  }
  return p.offset + (sector - p.firstBlock) * regionBlockSize(geometry(info).eraseRegionInfo[p.region]);
}

uint32_t NorFlash_GetByteAddress(NorFlashInfo *info, uint32_t offset) { return offset * info->deviceChipWidth; }

// Takes an offset in device words, as command and query addresses are given;
// NorFlash_GetAddressInChip takes one in bytes, as data and sector addresses are. Swapping them
// goes unnoticed only on an 8-bit chip, where both give the same address.
uint32_t NorFlash_GetByteAddressInChip(NorFlashInfo *info, uint32_t offset) {
  return info->baseAddress + offset * info->deviceChipWidth;
}

uint32_t NorFlash_GetAddressInChip(NorFlashInfo *info, uint32_t offset) { return info->baseAddress + offset; }

// deviceChipWidth is in bytes and this result in bits, the unit WriteCommand and ReadRawData take:
// 2 becomes 16.
uint8_t NorFlash_GetDataBusWidth(NorFlashInfo *info) { return static_cast<uint8_t>(info->deviceChipWidth * 8); }

// Prints from the image already in memory and sends nothing to the flash, so it does not depend on
// the device's mode.
void NorFlash_CFI_DumpConfigruation(NorFlashCFI *pNorFlashCFI) {
  const NorFlashCfiQueryInfo &q = pNorFlashCFI->norFlashCfiQueryInfo;
  const NorFlashCfiDeviceGeometry &g = pNorFlashCFI->norFlashCfiDeviceGeometry;
  printf("\n\r");
  LOG_INFO("Common Flash Interface Definition Table\n\r");
  LOG_INFO("Addr. Data   Description \n\r");
  LOG_INFO("0x10  %04Xh  Query Unique ASCII string\n\r", q.queryUniqueString[0]);
  LOG_INFO("0x11  %04Xh  \n\r", q.queryUniqueString[1]);
  LOG_INFO("0x12  %04Xh  \n\r", q.queryUniqueString[2]);
  LOG_INFO("0x13  %04Xh  Primary OEM Command Set\n\r", q.primaryCode);
  LOG_INFO("0x15  %04Xh  Address for Primary Extended Table\n\r", q.primaryAddr);
  LOG_INFO("0x17  %04Xh  Alternate OEM Command Set\n\r", q.alternateCode);
  LOG_INFO("0x19  %04Xh  Address for Alternate OEM Extended Table\n\r", q.alternateAddr);
  LOG_INFO("0x1B  %04Xh  VCC min write/erase\n\r", q.minVcc);
  LOG_INFO("0x1C  %04Xh  VCC max write/erase\n\r", q.maxVcc);
  LOG_INFO("0x1D  %04Xh  VPP min voltage\n\r", q.minVpp);
  LOG_INFO("0x1E  %04Xh  VPP max voltage\n\r", q.maxVpp);
  LOG_INFO("0x1F  %04Xh  Typical timeout per single word write\n\r", q.minTimeOutWrite);
  LOG_INFO("0x20  %04Xh  Typical timeout for Min. size buffer write\n\r", q.minTimeOutBuffer);
  LOG_INFO("0x21  %04Xh  Typical timeout per individual block erase\n\r", q.minTimeOutBlockErase);
  LOG_INFO("0x22  %04Xh  Typical timeout for full chip erase\n\r", q.minTimeOutChipErase);
  LOG_INFO("0x23  %04Xh  Max. timeout for word write\n\r", q.maxTimeOutWrite);
  LOG_INFO("0x24  %04Xh  Max. timeout for buffer write\n\r", q.maxTimeOutBuffer);
  LOG_INFO("0x25  %04Xh  Max. timeout per individual block erase\n\r", q.maxTimeOutBlockErase);
  LOG_INFO("0x26  %04Xh  Max. timeout for full chip erase\n\r", q.maxTimeOutChipErase);
  LOG_INFO("0x27  %04Xh  Device Size = 2N byte\n\r", g.deviceSize);
  LOG_INFO("0x28  %04Xh  Flash Device Interface description\n\r", g.deviceInterface);
  LOG_INFO("0x2A  %04Xh  Max. number of byte in multi-byte write\n\r", g.numMultiWrite);
  LOG_INFO("0x2C  %04Xh  Number of Erase Block Regions within device\n\r", g.numEraseRegion);
  // Uses the capped count, so a device reporting more regions than the image holds prints only the
  // stored ones.
  for (unsigned i = 0; i < regionCount(g); i++) {
    dumpRegion(i, g.eraseRegionInfo[i]);
  }
}

// Tries one width, given in bytes, and can be called again with another if it fails. The flag is
// cleared first and set only at the end, so cfiCompatible stays 0 after any failure.
uint8_t NorFlash_CFI_Detect(NorFlash *pNorFlash, uint8_t hardwareBusWidth) {
  NorFlashInfo *info = &pNorFlash->norFlashInfo;
  info->cfiCompatible = 0;
  // Must precede the query, because the address helpers below scale by this width.
  info->deviceChipWidth = hardwareBusWidth;
  // The table is stored byte by byte over the structure, so its fields have to lie exactly as in
  // the CFI table, without padding.
  uint8_t *image = reinterpret_cast<uint8_t *>(&info->cfiDescription);
  for (uint32_t offset = CFI_QUERY_FIRST; offset <= CFI_QUERY_LAST; offset++) {
    // The query command is repeated before every byte. Both accesses are 8 bits wide, but their
    // addresses step by whole device words: at width 2, offset 0x10 is read at baseAddress + 0x20.
    WriteCommand(8, NorFlash_GetByteAddressInChip(info, CFI_QUERY_ADDRESS), CFI_QUERY_COMMAND);
    ReadRawData(8, NorFlash_GetByteAddressInChip(info, offset), image + offset - CFI_QUERY_FIRST);
  }
  // A wrong width or a device without CFI normally fails here, before any other field of the image
  // is used.
  if (image[0] != 'Q' || image[1] != 'R' || image[2] != 'Y') {
    return NorError_Detect;
  }
  // Printed before the checks below, so the table of a device that is then refused still shows up
  // in the log.
  NorFlash_CFI_DumpConfigruation(&info->cfiDescription);
  const uint16_t code = info->cfiDescription.norFlashCfiQueryInfo.primaryCode;
  const uint8_t regions = geometry(info).numEraseRegion;
  // Only two command sets have an operation table, and a region count outside 1 to CFI_MAX_REGIONS
  // would leave the geometry functions with incomplete data.
  if ((code != CFI_CMDSET_AMD && code != CFI_CMDSET_INTEL) || regions == 0 || regions > CFI_MAX_REGIONS) {
    return NorError_Detect;
  }
  pNorFlash->pOperations = code == CFI_CMDSET_AMD ? &amdOperations : &intelOperations;
  info->cfiCompatible = 1;
  // Takes the device out of query mode so that plain reads return array data again; it dispatches
  // through pOperations and so has to follow that assignment.
  NORFLASH_Reset(pNorFlash, 0);
  return 0;
}

}  // extern "C"
