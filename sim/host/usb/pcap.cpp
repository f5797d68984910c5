/*
 * Serialises a transfer into a usbmon header and hands it to the capture file with the payload.
 * The order and width of the put() calls in record() are the header layout, and they must add up
 * to exactly the 64 bytes that Bytes holds.
 */
#include "host/usb/pcap.h"

#include <array>

namespace qn48sim {

namespace {
constexpr int einprogress = -115;
constexpr std::uint32_t urb_dir_in = 0x200, urb_zero_packet = 0x40;

class Bytes {
 public:
  template <typename T>
  void put(T v) {
    // Writes the low byte first on any machine. Negative values are sign-extended before the
    // shift, so an int32 of -115 becomes 8D FF FF FF.
    for (std::size_t i = 0; i < sizeof(T); ++i) out_[n_++] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
  }
  void put(const std::uint8_t* p, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out_[n_++] = p[i];
  }
  const std::uint8_t* data() const { return out_.data(); }
  std::size_t size() const { return n_; }

 private:
  std::array<std::uint8_t, 64> out_{};
  std::size_t n_ = 0;
};

// usbmon numbers the transfer types iso 0, interrupt 1, control 2, bulk 3.
std::uint8_t usbmon_type(std::uint8_t type) {
  // Indexed by the descriptor's numbering, so bulk, 2 there, becomes 3.
  constexpr std::uint8_t map[] = {2, 0, 3, 1};
  return map[type & 3];
}
}  // namespace

void UsbPcap::record(char kind, const UsbTransfer& t, std::uint64_t id, unsigned interval, Time when) {
  if (!file_.is_open()) return;
  bool submit = kind == 'S';
  const std::uint8_t* payload = submit ? t.out.data() : t.data.data();
  // Data travels with the record at which it is known: OUT bytes on 'S', IN bytes on 'C'. An IN
  // request for 64 bytes that brings 18 shows length 64 with none captured, then 18 and 18.
  std::size_t captured = submit ? (t.data_in ? 0 : t.out.size()) : (t.data_in ? t.data.size() : 0);
  std::uint32_t length = static_cast<std::uint32_t>(submit ? (t.data_in ? t.length : t.out.size()) : t.actual);
  std::uint64_t usec = when / 1'000'000;

  Bytes h;
  h.put<std::uint64_t>(id);
  h.put<std::uint8_t>(static_cast<std::uint8_t>(kind));
  h.put<std::uint8_t>(usbmon_type(t.type));
  h.put<std::uint8_t>(t.endpoint);
  h.put<std::uint8_t>(t.address);
  h.put<std::uint16_t>(1);  // bus
  // In both flag bytes 0 means present; a character says why the setup or data is absent.
  h.put<std::uint8_t>(submit && t.has_setup ? 0 : '-');
  h.put<std::uint8_t>(captured ? 0 : t.data_in ? '<' : '>');
  h.put<std::int64_t>(static_cast<std::int64_t>(usec / 1'000'000));
  h.put<std::int32_t>(static_cast<std::int32_t>(usec % 1'000'000));
  h.put<std::int32_t>(submit ? einprogress : usbmon_errno(t.status));
  h.put<std::uint32_t>(length);
  h.put<std::uint32_t>(static_cast<std::uint32_t>(captured));
  UsbSetupPacket setup = t.setup.bytes();
  if (submit && t.has_setup) h.put(setup.data(), setup.size());
  else h.put<std::uint64_t>(0);
  h.put<std::int32_t>(static_cast<std::int32_t>(interval));
  h.put<std::int32_t>(0);  // start frame
  h.put<std::uint32_t>((t.data_in ? urb_dir_in : 0) | (t.zero_packet ? urb_zero_packet : 0));
  h.put<std::uint32_t>(0);  // iso descriptors
  file_.record(when, {{h.data(), h.size()}, {payload, captured}});
}

}  // namespace qn48sim
