// The 58 known devices: rows 1-34 small pages with their sizes, rows 35-58 large pages
// whose block and page sizes come from the fourth ID byte. A repeated device code
// (0x39, 0x49, 0x59, 0xD5) is found in its first row only.
#include "memories/nandflash/NandFlashModelList.h"

extern "C" {

// Row order matters, as NandFlashModel_Find stops at the first matching code.
// NandFlashModelList_Size must change with the rows: a surplus row does not compile, and a missing
// one leaves a zeroed entry with a null scheme that matches device code 0. Bit 0 of the options is
// NandModel_OptionBus16, so 1 and 3 mean a 16-bit bus. Example: code 0xF1 finds row 40, 128 MiB on
// 8 bits; with a fourth ID byte of 0x15 it becomes 2048-byte pages in 131072-byte blocks, that is
// 1024 blocks of 64 pages.
constinit const NandFlashModel nandFlashModelList[NandFlashModelList_Size] = {
    // deviceId, MiB, block bytes, page bytes, options, scheme
    {0x6E, 1, 4096, 256, 0, &nandSpareScheme256},  // 1
    {0x64, 2, 4096, 256, 0, &nandSpareScheme256},  // 2
    {0x6B, 4, 8192, 512, 0, &nandSpareScheme512},  // 3
    {0xE8, 1, 4096, 256, 0, &nandSpareScheme256},  // 4
    {0xEC, 1, 4096, 256, 0, &nandSpareScheme256},  // 5
    {0xEA, 2, 4096, 256, 0, &nandSpareScheme256},  // 6
    {0xD5, 4, 8192, 512, 0, &nandSpareScheme512},  // 7
    {0xE3, 4, 8192, 512, 0, &nandSpareScheme512},  // 8
    {0xE5, 4, 8192, 512, 0, &nandSpareScheme512},  // 9
    {0xD6, 8, 8192, 512, 0, &nandSpareScheme512},  // 10
    {0x39, 8, 8192, 512, 0, &nandSpareScheme512},  // 11
    {0xE6, 8, 8192, 512, 0, &nandSpareScheme512},  // 12
    {0x49, 8, 8192, 512, 1, &nandSpareScheme512},  // 13
    {0x59, 8, 8192, 512, 1, &nandSpareScheme512},  // 14
    {0x33, 16, 16384, 512, 0, &nandSpareScheme512},  // 15
    {0x73, 16, 16384, 512, 0, &nandSpareScheme512},  // 16
    {0x43, 16, 16384, 512, 1, &nandSpareScheme512},  // 17
    {0x53, 16, 16384, 512, 1, &nandSpareScheme512},  // 18
    {0x35, 32, 16384, 512, 0, &nandSpareScheme512},  // 19
    {0x75, 32, 16384, 512, 0, &nandSpareScheme512},  // 20
    {0x45, 32, 16384, 512, 1, &nandSpareScheme512},  // 21
    {0x55, 32, 16384, 512, 1, &nandSpareScheme512},  // 22
    {0x36, 64, 16384, 512, 0, &nandSpareScheme512},  // 23
    {0x76, 64, 16384, 512, 0, &nandSpareScheme512},  // 24
    {0x46, 64, 16384, 512, 1, &nandSpareScheme512},  // 25
    {0x56, 64, 16384, 512, 1, &nandSpareScheme512},  // 26
    {0x78, 128, 16384, 512, 0, &nandSpareScheme512},  // 27
    {0x39, 128, 16384, 512, 0, &nandSpareScheme512},  // 28
    {0x79, 128, 16384, 512, 0, &nandSpareScheme512},  // 29
    {0x72, 128, 16384, 512, 1, &nandSpareScheme512},  // 30
    {0x49, 128, 16384, 512, 1, &nandSpareScheme512},  // 31
    {0x74, 128, 16384, 512, 1, &nandSpareScheme512},  // 32
    {0x59, 128, 16384, 512, 1, &nandSpareScheme512},  // 33
    {0x71, 256, 16384, 512, 0, &nandSpareScheme512},  // 34
    {0xA2, 64, 0, 0, 2, &nandSpareScheme2048},  // 35
    {0xF2, 64, 0, 0, 2, &nandSpareScheme2048},  // 36
    {0xB2, 64, 0, 0, 3, &nandSpareScheme2048},  // 37
    {0xC2, 64, 0, 0, 3, &nandSpareScheme2048},  // 38
    {0xA1, 128, 0, 0, 2, &nandSpareScheme2048},  // 39
    {0xF1, 128, 0, 0, 2, &nandSpareScheme2048},  // 40
    {0xB1, 128, 0, 0, 3, &nandSpareScheme2048},  // 41
    {0xC1, 128, 0, 0, 3, &nandSpareScheme2048},  // 42
    {0xAA, 256, 0, 0, 2, &nandSpareScheme2048},  // 43
    {0xDA, 256, 0, 0, 2, &nandSpareScheme2048},  // 44
    {0xBA, 256, 0, 0, 3, &nandSpareScheme2048},  // 45
    {0xCA, 256, 0, 0, 3, &nandSpareScheme2048},  // 46
    {0xAC, 512, 0, 0, 2, &nandSpareScheme2048},  // 47
    {0xDC, 512, 0, 0, 2, &nandSpareScheme2048},  // 48
    {0xBC, 512, 0, 0, 3, &nandSpareScheme2048},  // 49
    {0xCC, 512, 0, 0, 3, &nandSpareScheme2048},  // 50
    {0xA3, 1024, 0, 0, 2, &nandSpareScheme2048},  // 51
    {0xD3, 1024, 0, 0, 2, &nandSpareScheme2048},  // 52
    {0xB3, 1024, 0, 0, 3, &nandSpareScheme2048},  // 53
    {0xC3, 1024, 0, 0, 3, &nandSpareScheme2048},  // 54
    {0xA5, 2048, 0, 0, 2, &nandSpareScheme2048},  // 55
    {0xD5, 2048, 0, 0, 2, &nandSpareScheme2048},  // 56
    {0xB5, 2048, 0, 0, 3, &nandSpareScheme2048},  // 57
    {0xC5, 2048, 0, 0, 3, &nandSpareScheme2048},  // 58
};

}  // extern "C"
