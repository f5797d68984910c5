#pragma once
// The known NAND flash devices, searched from the first row.
#include "memories/nandflash/NandFlashModel.h"

inline constexpr uint32_t NandFlashModelList_Size = 58;

extern "C" {
extern const NandFlashModel nandFlashModelList[NandFlashModelList_Size];
}
