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
  constexpr std::uint8_t map[] = {2, 0, 3, 1};
  return map[type & 3];
}
}  // namespace

UsbPcap::~UsbPcap() { close(); }

bool UsbPcap::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  Bytes h;
  h.put<std::uint32_t>(0xA1B2C3D4);  // microsecond time stamps, written little-endian
  h.put<std::uint16_t>(2);
  h.put<std::uint16_t>(4);
  h.put<std::int32_t>(0);
  h.put<std::uint32_t>(0);
  h.put<std::uint32_t>(65535);
  h.put<std::uint32_t>(link_type);
  std::fwrite(h.data(), 1, h.size(), file_);
  return true;
}

bool UsbPcap::close() {
  if (!file_) return true;
  bool written = !std::ferror(file_);
  written = std::fclose(file_) == 0 && written;
  file_ = nullptr;
  return written;
}

void UsbPcap::record(char kind, const UsbTransfer& t, std::uint64_t id, unsigned interval, Time when) {
  if (!file_) return;
  bool submit = kind == 'S';
  const std::uint8_t* payload = submit ? t.out.data() : t.data.data();
  std::size_t captured = submit ? (t.data_in ? 0 : t.out.size()) : (t.data_in ? t.data.size() : 0);
  std::uint32_t length = static_cast<std::uint32_t>(submit ? (t.data_in ? t.length : t.out.size()) : t.actual);
  std::uint64_t usec = when / 1'000'000;

  Bytes r;
  r.put<std::uint32_t>(static_cast<std::uint32_t>(usec / 1'000'000));
  r.put<std::uint32_t>(static_cast<std::uint32_t>(usec % 1'000'000));
  r.put<std::uint32_t>(static_cast<std::uint32_t>(header_bytes + captured));
  r.put<std::uint32_t>(static_cast<std::uint32_t>(header_bytes + captured));
  std::fwrite(r.data(), 1, r.size(), file_);

  Bytes h;
  h.put<std::uint64_t>(id);
  h.put<std::uint8_t>(static_cast<std::uint8_t>(kind));
  h.put<std::uint8_t>(usbmon_type(t.type));
  h.put<std::uint8_t>(t.endpoint);
  h.put<std::uint8_t>(t.address);
  h.put<std::uint16_t>(1);  // bus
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
  std::fwrite(h.data(), 1, h.size(), file_);
  if (captured) std::fwrite(payload, 1, captured, file_);
  std::fflush(file_);
}

}  // namespace qn48sim
