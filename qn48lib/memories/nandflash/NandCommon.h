#pragma once
// Result codes shared by the NAND flash layers.

inline constexpr unsigned char NandError_WriteFailed = 7;         // a page of a block write failed
inline constexpr unsigned char NandError_UnknownModel = 8;        // no model for the device
inline constexpr unsigned char NandError_UncorrectableData = 9;   // ECC found what it cannot mend
inline constexpr unsigned char NandError_BadBlock = 12;           // marked bad, or erase/program failed
