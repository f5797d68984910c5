/*
 * Builds SCSI command blocks and sends them through execute() to the Bulk-Only transport, which
 * reports back by callback. attach() chains the commands and fills identity_ on the way; read()
 * and write() then size their transfers by the block size found there. The callbacks of attach()
 * hold a plain this, so the disk object must outlive the sequence.
 */
#include "host/usb/scsi.h"

#include <memory>

namespace qn48sim {

namespace {

// Reads no further than the data goes and drops the trailing spaces that pad SCSI text fields.
std::string text(const std::vector<std::uint8_t>& d, std::size_t at, std::size_t n) {
  std::string s;
  for (std::size_t i = at; i < at + n && i < d.size(); ++i) s += static_cast<char>(d[i]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Big-endian, as SCSI fields are; the caller makes sure that four bytes are there.
std::uint32_t big32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 | std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

}  // namespace

// Bytes 2 to 5 are the block address and 7 to 8 the count, high byte first: address 0x12345 is 00
// 01 23 45.
std::vector<std::uint8_t> ScsiDisk::block10(std::uint8_t op, std::uint32_t lba, std::uint16_t blocks) {
  return {op, 0, static_cast<std::uint8_t>(lba >> 24), static_cast<std::uint8_t>(lba >> 16),
          static_cast<std::uint8_t>(lba >> 8), static_cast<std::uint8_t>(lba), 0,
          static_cast<std::uint8_t>(blocks >> 8), static_cast<std::uint8_t>(blocks), 0};
}

void ScsiDisk::execute(std::vector<std::uint8_t> cdb, std::uint32_t length, bool in, Done done,
                       std::vector<std::uint8_t> out, std::uint8_t lun) {
  BotCommand c{bot_.next_tag(), length, in, lun, std::move(cdb), std::move(out)};
  bot_.command(std::move(c), std::move(done));
}

void ScsiDisk::test_unit_ready(Done done) { execute({scsi::test_unit_ready, 0, 0, 0, 0, 0}, 0, false, std::move(done)); }

void ScsiDisk::request_sense(std::uint8_t allocation, Done done) {
  execute({scsi::request_sense, 0, 0, 0, allocation, 0}, allocation, true, std::move(done));
}

void ScsiDisk::inquiry(std::uint16_t allocation, Done done) {
  execute({scsi::inquiry, 0, 0, static_cast<std::uint8_t>(allocation >> 8), static_cast<std::uint8_t>(allocation), 0},
          allocation, true, std::move(done));
}

void ScsiDisk::mode_sense6(std::uint8_t page, std::uint8_t allocation, Done done) {
  execute({scsi::mode_sense6, 0, page, 0, allocation, 0}, allocation, true, std::move(done));
}

void ScsiDisk::prevent_allow(bool prevent, Done done) {
  execute({scsi::prevent_allow, 0, 0, 0, static_cast<std::uint8_t>(prevent ? 1 : 0), 0}, 0, false, std::move(done));
}

void ScsiDisk::read_capacity(Done done) {
  execute({scsi::read_capacity10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true, std::move(done));
}

void ScsiDisk::verify(std::uint32_t lba, std::uint16_t blocks, Done done) {
  // No data stage: byte 1 of the block is 0, so the device checks its medium without comparing
  // against host data.
  execute(block10(scsi::verify10, lba, blocks), 0, false, std::move(done));
}

void ScsiDisk::read(std::uint32_t lba, std::uint16_t blocks, Done done) {
  execute(block10(scsi::read10, lba, blocks), blocks * block_size(), true, std::move(done));
}

void ScsiDisk::write(std::uint32_t lba, std::vector<std::uint8_t> data, Done done) {
  // The data must be whole blocks, at most 65535 of them, for count and length to agree: 1024
  // bytes at 512 give 2.
  const auto blocks = static_cast<std::uint16_t>(data.size() / block_size());
  const auto length = static_cast<std::uint32_t>(data.size());
  execute(block10(scsi::write10, lba, blocks), length, false, std::move(done), std::move(data));
}

void ScsiDisk::attach(std::function<void(bool ok, const std::string& failure)> done) {
  auto fail = [done](const std::string& what) { done(false, what); };
  inquiry(36, [this, done, fail](const BotResult& r) {
    if (!r.passed() || r.data.size() < 36) return fail("INQUIRY");
    identity_.device_type = r.data[0] & 0x1F;
    identity_.removable = (r.data[1] & 0x80) != 0;
    identity_.vendor = text(r.data, 8, 8);
    identity_.product = text(r.data, 16, 16);
    identity_.revision = text(r.data, 32, 4);
    test_unit_ready([this, done, fail](const BotResult& r) {
      // Shared by both outcomes of TEST UNIT READY, so the sequence goes on the same way with or
      // without REQUEST SENSE.
      auto capacity = [this, done, fail] {
        read_capacity([this, done, fail](const BotResult& r) {
          if (!r.passed() || r.data.size() != 8) return fail("READ CAPACITY(10)");
          // The device returns the address of its last block, not a count: 0xFFFF means 65536
          // blocks.
          identity_.blocks = big32(r.data, 0) + 1;
          identity_.block_size = big32(r.data, 4);
          mode_sense6(0x3F, 192, [this, done, fail](const BotResult& r) {
            if (!r.passed()) return fail("MODE SENSE(6)");
            // Uses the block size stored just above, so this step has to follow READ CAPACITY.
            read(0, 1, [done, fail](const BotResult& r) {
              if (!r.passed()) return fail("READ(10) of block 0");
              done(true, "");
            });
          });
        });
      };
      if (r.passed()) return capacity();
      // A disk often fails its first command after a reset with a unit attention, which reading
      // the sense data clears. The sense bytes are not examined and TEST UNIT READY is not
      // repeated; a disk that is still not ready shows up in a later step.
      request_sense(18, [capacity, fail](const BotResult& s) {
        if (!s.passed()) return fail("REQUEST SENSE");
        capacity();
      });
    });
  });
}

}  // namespace qn48sim
