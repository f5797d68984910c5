/*
 * Gives byte-exact views of the SCSI command blocks a host sends and of the records the device
 * answers with. Code reads the operation code through the command union first and then uses the
 * member that matches it. Everything is a byte, a byte array or a bit-field inside one byte, so
 * the structs have no padding and can lie at odd addresses, but wider values must be put together
 * by shifting. The bit-fields count on the first one declared taking the lowest bits; the static
 * asserts check sizes and offsets, not that order.
 */
#pragma once
// SCSI command blocks and response records of the block-command layer. Multi-byte fields
// are big-endian byte arrays.
#include <stddef.h>
#include <stdint.h>

// Operation codes.
inline constexpr uint8_t SBC_TEST_UNIT_READY = 0x00;
inline constexpr uint8_t SBC_REQUEST_SENSE = 0x03;
inline constexpr uint8_t SBC_INQUIRY = 0x12;
inline constexpr uint8_t SBC_MODE_SENSE_6 = 0x1A;
inline constexpr uint8_t SBC_PREVENT_ALLOW_MEDIUM_REMOVAL = 0x1E;
inline constexpr uint8_t SBC_READ_CAPACITY_10 = 0x25;
inline constexpr uint8_t SBC_READ_10 = 0x28;
inline constexpr uint8_t SBC_WRITE_10 = 0x2A;
inline constexpr uint8_t SBC_VERIFY_10 = 0x2F;

// Sense keys and the additional sense code the transport sets.
inline constexpr uint8_t SBC_SENSE_KEY_NO_SENSE = 0x0;
inline constexpr uint8_t SBC_SENSE_KEY_MEDIUM_ERROR = 0x3;
inline constexpr uint8_t SBC_SENSE_KEY_ILLEGAL_REQUEST = 0x5;
inline constexpr uint8_t SBC_ASC_INVALID_FIELD_IN_CDB = 0x24;

inline constexpr uint8_t SBC_PAGE_RETURN_ALL = 0x3F;

struct SBCTestUnitReady {
  uint8_t bOperationCode;
  uint8_t pReserved1[4];
  uint8_t bControl;
};

struct SBCRequestSense {
  uint8_t bOperationCode;
  uint8_t isDesc : 1, bReserved1 : 7;
  uint8_t pReserved2[2];
  uint8_t bAllocationLength;
  uint8_t bControl;
};

struct SBCInquiry {
  uint8_t bOperationCode;
  uint8_t isEVPD : 1, bReserved1 : 7;
  uint8_t bPageCode;
  uint8_t pAllocationLength[2];
  uint8_t bControl;
};

struct SBCModeSense6 {
  uint8_t bOperationCode;
  uint8_t bReserved1 : 3, isDBD : 1, bReserved2 : 4;
  // The page code is bits 0 to 5 and bPC bits 6 and 7, so a byte of 0xFF reads as page code 0x3F
  // with bPC 3.
  uint8_t bPageCode : 6, bPC : 2;
  uint8_t bSubpageCode;
  uint8_t bAllocationLength;
  uint8_t bControl;
};

struct SBCMediumRemoval {
  uint8_t bOperationCode;
  uint8_t pReserved1[3];
  uint8_t bPrevent : 2, bReserved2 : 6;
  uint8_t bControl;
};

struct SBCReadCapacity10 {
  uint8_t bOperationCode;
  uint8_t bObsolete1 : 1, bReserved1 : 7;
  uint8_t pLogicalBlockAddress[4];
  uint8_t pReserved2[2];
  uint8_t isPMI : 1, bReserved3 : 7;
  uint8_t bControl;
};

struct SBCRead10 {
  uint8_t bOperationCode;
  uint8_t bObsolete1 : 1, isFUA_NV : 1, bReserved1 : 1, isFUA : 1, isDPO : 1, bRdProtect : 3;
  uint8_t pLogicalBlockAddress[4];
  uint8_t bGroupNumber : 5, bReserved2 : 3;
  // Counts blocks, not bytes: {0x00, 0x08} with 512-byte blocks is 4096 bytes.
  uint8_t pTransferLength[2];
  uint8_t bControl;
};

// Has the layout of SBCRead10. The block commands find the address of both through the SBCRead10
// offset, so the two structs must change together.
struct SBCWrite10 {
  uint8_t bOperationCode;
  uint8_t bObsolete1 : 1, isFUA_NV : 1, bReserved1 : 1, isFUA : 1, isDPO : 1, bWrProtect : 3;
  uint8_t pLogicalBlockAddress[4];
  uint8_t bGroupNumber : 5, bReserved2 : 3;
  uint8_t pTransferLength[2];
  uint8_t bControl;
};

// Each member begins with its operation code, so bOperationCode can be read before the kind of
// command is known. The union is 10 bytes, the size of the longest commands; a 6-byte command
// leaves the last four unused.
union SBCCommand {
  uint8_t bOperationCode;
  SBCInquiry inquiry;
  SBCRead10 read10;
  SBCReadCapacity10 readCapacity10;
  SBCRequestSense requestSense;
  SBCTestUnitReady testUnitReady;
  SBCWrite10 write10;
  SBCMediumRemoval mediumRemoval;
  SBCModeSense6 modeSense6;
};
static_assert(sizeof(SBCRead10) == 10 && sizeof(SBCInquiry) == 6 && sizeof(SBCModeSense6) == 6);
static_assert(offsetof(SBCRead10, pTransferLength) == 7);

// READ CAPACITY(10) response.
struct SBCReadCapacity10Data {
  // A medium of 1000 blocks has 999 here, not 1000.
  uint8_t pLogicalBlockAddress[4];  // address of the last block
  uint8_t pLogicalBlockLength[4];   // bytes per block
};
static_assert(sizeof(SBCReadCapacity10Data) == 8);

// Fixed-format sense data, sent as 20 bytes.
struct SBCRequestSenseData {
  uint8_t bResponseCode : 7, isValid : 1;
  uint8_t bObsolete1;
  uint8_t bSenseKey : 4, bReserved1 : 1, isILI : 1, isEOM : 1, isFilemark : 1;
  uint8_t pInformation[4];
  // Counts the bytes that follow this one; for the full record that is 20 - 8 = 12.
  uint8_t bAdditionalSenseLength;
  uint8_t pCommandSpecificInformation[4];
  uint8_t bAdditionalSenseCode;
  uint8_t bAdditionalSenseCodeQualifier;
  uint8_t bFieldReplaceableUnitCode;
  uint8_t bSenseKeySpecific : 7, isSKSV : 1;
  uint8_t pSenseKeySpecific[2];
  uint8_t pEnd[2];
};
static_assert(sizeof(SBCRequestSenseData) == 20);
static_assert(offsetof(SBCRequestSenseData, bAdditionalSenseCode) == 12);

// Standard INQUIRY data.
struct SBCInquiryData {
  uint8_t bPeripheralDeviceType : 5, bPeripheralQualifier : 3;
  uint8_t bReserved1 : 7, isRMB : 1;
  uint8_t bVersion;
  uint8_t bResponseDataFormat : 4, isHIGHSUP : 1, isNORMACA : 1, bObsolete1 : 2;
  // Rewritten by SBC_Inquiry for each reply, since it depends on how many bytes the host asked
  // for.
  uint8_t bAdditionalLength;
  uint8_t isSCCS : 1, isACC : 1, bTPGS : 2, is3PC : 1, bReserved2 : 2, isProtect : 1;
  uint8_t bObsolete2 : 1, isEncServ : 1, isVS : 1, isMultiP : 1, bObsolete3 : 3, bUnused1 : 1;
  uint8_t bUnused2 : 6, isCmdQue : 1, isVS2 : 1;
  uint8_t pVendorID[8];
  uint8_t pProductID[16];
  uint8_t pProductRevisionLevel[4];
  uint8_t pVendorSpecific[20];
  uint8_t bUnused3;
  uint8_t bReserved3;
  uint8_t pVersionDescriptors[16];  // eight big-endian descriptors
  uint8_t pReserved4[22];
};
static_assert(sizeof(SBCInquiryData) == 96);
static_assert(offsetof(SBCInquiryData, pVendorID) == 8 && offsetof(SBCInquiryData, pVersionDescriptors) == 58);

// MODE SENSE(6) parameter header.
struct SBCModeParameterHeader6 {
  // Leaves itself out of the count, so a header sent alone has 4 - 1 = 3.
  uint8_t bModeDataLength;
  uint8_t bMediumType;
  uint8_t bReserved1 : 4, isDPOFUA : 1, bReserved2 : 2, isWP : 1;
  uint8_t bBlockDescriptorLength;
};
static_assert(sizeof(SBCModeParameterHeader6) == 4);
