// Bulk-Only transport client of the simulated host (USB mass storage): command block
// wrappers, data phases and status wrappers with their tags; a stalled data stage is
// cleared and the status read after it; reset recovery after an invalid status or a phase
// error. Raw mode sends any wrapper, any data stage and any class request at any moment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/usb/client.h"

namespace qn48sim {

namespace bot {
inline constexpr std::uint32_t cbw_signature = 0x43425355, csw_signature = 0x53425355;
inline constexpr std::size_t cbw_bytes = 31, csw_bytes = 13;
inline constexpr std::uint8_t get_max_lun = 0xFE, mass_storage_reset = 0xFF;
inline constexpr std::uint8_t passed = 0, failed = 1, phase_error = 2;
}  // namespace bot

// What the host puts in a command block wrapper, and the data it sends.
struct BotCommand {
  std::uint32_t tag = 0;
  std::uint32_t length = 0;  // dCBWDataTransferLength
  bool in = false;           // bit 7 of bmCBWFlags
  std::uint8_t lun = 0;
  std::vector<std::uint8_t> cdb;  // at most 16 bytes
  std::vector<std::uint8_t> out{};  // the OUT data phase as sent (normally `length` bytes)

  std::vector<std::uint8_t> wrapper() const;  // the 31 bytes
};

struct BotStatus {
  std::uint32_t signature = 0, tag = 0, residue = 0;
  std::uint8_t status = 0;
};
// A 13-byte status wrapper's fields; nothing for any other length.
std::optional<BotStatus> parse_status(const std::vector<std::uint8_t>& bytes);

struct BotResult {
  UsbStatus transport = UsbStatus::Ok;  // the first transfer that failed otherwise than by a stall
  std::vector<std::uint8_t> data{};     // IN data phase
  std::size_t moved = 0;                // data-phase bytes the device took or gave
  unsigned data_naks = 0;               // NAKs the data phase met
  bool wrapper_stalled = false, data_stalled = false, status_stalled = false;
  std::optional<BotStatus> csw{};  // as received
  bool valid = false;            // 13 bytes, signature and the command's tag
  bool recovered = false;        // reset recovery followed

  bool passed() const { return valid && csw->status == bot::passed; }
  std::uint8_t status() const { return valid ? csw->status : 0xFF; }
  std::uint32_t residue() const { return valid ? csw->residue : 0; }
};

class BulkOnlyClient : public UsbClient {
 public:
  using Done = std::function<void(const BotResult&)>;
  using Result = std::function<void(bool ok)>;

  std::string name() const override { return "bulk-only"; }
  bool drives(const UsbInterfaceInfo& i) const override {
    return i.class_code == 0x08 && i.subclass == 0x06 && i.protocol == 0x50;
  }
  void start(UsbFunction& function) override;
  void stop() override;
  bool ready() const { return function_ != nullptr; }
  // Runs each time the device is configured and the client bound.
  void on_start(std::function<void()> started) { started_ = std::move(started); }
  UsbFunction* function() { return function_; }

  // A command in full: wrapper, data phase, status; recovery where the transport needs it
  // (a wrapper that stalls is sent again after it).
  void command(BotCommand c, Done done);
  std::uint32_t next_tag() { return ++tag_; }
  // Get Max LUN (the answer in the transfer's data) and the class reset, with any fields.
  UsbTransferPtr get_max_lun(UsbCallback done = {}, std::uint16_t value = 0, std::optional<std::uint16_t> index = {},
                             std::uint16_t length = 1);
  UsbTransferPtr class_reset(UsbCallback done = {}, std::uint16_t value = 0, std::optional<std::uint16_t> index = {},
                             std::uint16_t length = 0);
  // Class reset, then CLEAR_FEATURE(ENDPOINT_HALT) on the IN and on the OUT endpoint.
  void reset_recovery(Result done);

  // Raw mode: one transfer each, nothing checked or recovered.
  UsbTransferPtr send(std::vector<std::uint8_t> bytes, UsbCallback done = {});
  UsbTransferPtr receive(std::size_t length, UsbCallback done = {});
  UsbTransferPtr clear_halt(bool in, UsbCallback done = {});
  std::uint8_t in_endpoint() const { return in_; }
  std::uint8_t out_endpoint() const { return out_; }

 private:
  struct Run;
  void send_wrapper(std::shared_ptr<Run> run);
  void data_phase(std::shared_ptr<Run> run);
  void status_phase(std::shared_ptr<Run> run, bool retried);
  void finish(std::shared_ptr<Run> run, bool recover);
  std::uint16_t interface_number() const;

  UsbFunction* function_ = nullptr;
  std::uint8_t in_ = 0, out_ = 0;
  std::uint32_t tag_ = 0;
  std::function<void()> started_;
};

}  // namespace qn48sim
