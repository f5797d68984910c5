// The smart-card reader client of the simulated host (CCID): command messages on the bulk
// OUT endpoint with a counting bSeq, each response read into a 271-byte buffer as hosts do
// and checked for its echo (bSeq, bSlot, the type that answers the command, dwLength equal
// to the data received), slot-change notifications from the interrupt endpoint polled at
// its bInterval, and the three class requests. Raw mode sends any bytes in any packets,
// with or without a final zero-length packet, and reads a response on its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/usb/client.h"

namespace qn48sim {

namespace ccid {
inline constexpr std::uint8_t class_code = 0x0B, descriptor_type = 0x21;
inline constexpr std::size_t header_bytes = 10, max_message = 271;
// Commands (PC_to_RDR_...)
inline constexpr std::uint8_t SetParameters = 0x61, IccPowerOn = 0x62, IccPowerOff = 0x63, GetSlotStatus = 0x65,
                              Secure = 0x69, T0APDU = 0x6A, Escape = 0x6B, GetParameters = 0x6C,
                              ResetParameters = 0x6D, IccClock = 0x6E, XfrBlock = 0x6F, Mechanical = 0x71,
                              Abort = 0x72, SetDataRateAndClockFrequency = 0x73;
// Responses (RDR_to_PC_...)
inline constexpr std::uint8_t DataBlock = 0x80, SlotStatus = 0x81, Parameters = 0x82, EscapeResponse = 0x83,
                              DataRateAndClockFrequency = 0x84;
// Interrupt IN messages
inline constexpr std::uint8_t NotifySlotChange = 0x50, HardwareError = 0x51;
// Class requests
inline constexpr std::uint8_t ABORT = 1, GET_CLOCK_FREQUENCIES = 2, GET_DATA_RATES = 3;
// bStatus
inline constexpr std::uint8_t command_failed = 0x40;

// The response type that answers a command; slot status for a type the class lacks.
std::uint8_t response_type(std::uint8_t command);
// "IccPowerOn", "DataBlock", "type 0x64".
std::string message_name(std::uint8_t type);
// "0xFE ICC mute", "0x05 (offset 5)".
std::string describe_error(std::uint8_t error);
// "50 03: slot 0 card present, changed"; other bytes as they came.
std::string describe_notification(const std::vector<std::uint8_t>& bytes);
}  // namespace ccid

// The 10-byte header of a message and its data. bSpecific are the command's three
// specific bytes, or a response's bStatus, bError and its specific byte.
struct CcidMessage {
  std::uint8_t type = 0;
  std::uint32_t length = 0;  // dwLength
  std::uint8_t slot = 0, seq = 0;
  std::array<std::uint8_t, 3> specific{};
  std::vector<std::uint8_t> data;

  // The wire form; dwLength as set (tests give lengths that differ from the data).
  std::vector<std::uint8_t> bytes() const;
  // Header fields of `bytes` (at least 10), the data after them.
  static std::optional<CcidMessage> parse(const std::vector<std::uint8_t>& bytes);
  std::uint8_t status() const { return specific[0]; }
  std::uint8_t error() const { return specific[1]; }
};

struct CcidResult {
  UsbStatus transport = UsbStatus::Ok;  // the write's status, else the read's
  std::vector<std::uint8_t> sent;       // the command message
  std::vector<std::uint8_t> bytes;      // the response as read
  std::vector<std::size_t> packets;     // its packet sizes
  CcidMessage response;                 // valid when 10 bytes came
  std::vector<std::string> faults;      // where the response breaks its echo

  bool ok() const { return transport == UsbStatus::Ok && faults.empty(); }
  bool failed() const { return (response.status() & ccid::command_failed) != 0; }
  std::uint8_t slot_state() const { return response.status() & 3; }
  // "DataBlock bStatus 0x00 bError 0x00, 10 bytes: 01 02 ..." or the transport failure.
  std::string describe() const;
};

class CcidClient : public UsbClient {
 public:
  using Done = std::function<void(const CcidResult&)>;
  struct Notification {
    Time time;
    std::vector<std::uint8_t> bytes;
  };

  std::string name() const override { return "ccid"; }
  bool drives(const UsbInterfaceInfo& i) const override { return i.class_code == ccid::class_code; }
  void start(UsbFunction& function) override;
  void stop() override;

  bool ready() const { return function_ != nullptr; }
  // Runs each time the device is configured and the client bound.
  void on_start(std::function<void()> started) { started_ = std::move(started); }
  UsbFunction* function() { return function_; }
  // The class descriptor of the interface (empty without one).
  const std::vector<std::uint8_t>& class_descriptor() const { return class_descriptor_; }
  const std::vector<Notification>& notifications() const { return notifications_; }
  // A response not ended by then is a fault (the read stays queued on its pipe).
  void set_response_limit(Time limit) { response_limit_ = limit; }
  // bSeq of the next command.
  std::uint8_t next_seq() const { return seq_; }

  // A command with the next bSeq (`c.seq` is set) and dwLength of its data, then its
  // response; a client not bound answers as disconnected.
  void command(CcidMessage c, Done done);
  void power_on(std::uint8_t power_select, Done done);
  void xfr_block(std::vector<std::uint8_t> tpdu, Done done, std::uint8_t bwi = 0);
  void set_data_rate_and_clock_frequency(std::uint32_t clock_khz, std::uint32_t rate, Done done);

  // Class requests to the interface. ABORT names the slot and bSeq of the command it ends;
  // the two GET requests read `length` bytes.
  UsbTransferPtr abort_request(std::uint8_t slot, std::uint8_t seq, UsbCallback done = {});
  UsbTransferPtr get_clock_frequencies(std::uint16_t length, UsbCallback done = {});
  UsbTransferPtr get_data_rates(std::uint16_t length, UsbCallback done = {});

  // Raw mode. `bytes` go out in packets of the sizes in `packets` (each at most the
  // endpoint's packet size), the rest in full packets and a short one; then a zero-length
  // packet when `zero_packet`. `done` hears the first status other than Ok, else Ok.
  void send_raw(std::vector<std::uint8_t> bytes, std::vector<std::size_t> packets, bool zero_packet,
                std::function<void(UsbStatus)> done);
  // One response read into the 271-byte buffer and checked against the header of
  // `command` (fewer than 10 bytes: only its own dwLength is checked).
  void receive(std::vector<std::uint8_t> command, Done done);

 private:
  struct Read;
  void poll();
  void finish_read(const std::shared_ptr<Read>& read);
  void send_packets(std::shared_ptr<std::vector<std::vector<std::uint8_t>>> packets, std::size_t at,
                    std::function<void(UsbStatus)> done);
  UsbTransferPtr class_request(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                               std::uint16_t wLength, UsbCallback done);
  bool bound(std::uint64_t generation) const { return function_ && generation == generation_; }

  UsbFunction* function_ = nullptr;
  std::uint64_t generation_ = 0;
  std::uint8_t bulk_in_ = 0, bulk_out_ = 0, interrupt_in_ = 0;
  std::uint16_t out_packet_ = 64;
  unsigned interval_ = 1;  // of the interrupt endpoint, in frames
  std::uint8_t seq_ = 0;
  Time response_limit_ = from_seconds(5);
  std::vector<std::uint8_t> class_descriptor_;
  std::vector<Notification> notifications_;
  std::function<void()> started_;
};

}  // namespace qn48sim
