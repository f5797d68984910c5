// SCSI layer of the simulated host over the Bulk-Only client: the block commands a host
// sends to a USB disk, and the attach sequence a host runs before it uses the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/usb/bulk_only.h"

namespace qn48sim {

namespace scsi {
inline constexpr std::uint8_t test_unit_ready = 0x00, request_sense = 0x03, inquiry = 0x12, mode_sense6 = 0x1A,
                              prevent_allow = 0x1E, read_capacity10 = 0x25, read10 = 0x28, write10 = 0x2A,
                              verify10 = 0x2F;
}  // namespace scsi

// What a host learns of a disk on attach.
struct ScsiIdentity {
  std::string vendor, product, revision;
  bool removable = false;
  std::uint8_t device_type = 0;
  std::uint32_t blocks = 0, block_size = 0;
};

class ScsiDisk {
 public:
  using Done = BulkOnlyClient::Done;

  explicit ScsiDisk(BulkOnlyClient& transport) : bot_(transport) {}

  // Any command block with the host's length and direction (OUT data from `out`).
  void execute(std::vector<std::uint8_t> cdb, std::uint32_t length, bool in, Done done,
               std::vector<std::uint8_t> out = {}, std::uint8_t lun = 0);

  void test_unit_ready(Done done);
  void request_sense(std::uint8_t allocation, Done done);
  void inquiry(std::uint16_t allocation, Done done);
  void mode_sense6(std::uint8_t page, std::uint8_t allocation, Done done);
  void prevent_allow(bool prevent, Done done);
  void read_capacity(Done done);
  void verify(std::uint32_t lba, std::uint16_t blocks, Done done);
  // `blocks` blocks of the block size learned on attach (512 before it).
  void read(std::uint32_t lba, std::uint16_t blocks, Done done);
  void write(std::uint32_t lba, std::vector<std::uint8_t> data, Done done);

  // INQUIRY, TEST UNIT READY (REQUEST SENSE after a failure), READ CAPACITY(10), MODE
  // SENSE(6) of every page and READ(10) of block 0; false at the first that fails.
  void attach(std::function<void(bool ok, const std::string& failure)> done);
  const ScsiIdentity& identity() const { return identity_; }
  std::uint32_t block_size() const { return identity_.block_size ? identity_.block_size : 512; }

  // Command blocks, for raw use.
  static std::vector<std::uint8_t> block10(std::uint8_t op, std::uint32_t lba, std::uint16_t blocks);

 private:
  BulkOnlyClient& bot_;
  ScsiIdentity identity_;
};

}  // namespace qn48sim
