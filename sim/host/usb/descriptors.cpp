/*
 * Turns the raw descriptor bytes of a device into endpoint and interface records, and into an
 * indented text listing. One walker splits the configuration block by each descriptor's length
 * byte and hands the complete pieces to a caller's function. It vouches only for those bytes being
 * present, so each reader checks the length its own fields need. Strings are looked up by index
 * and appear in the listing beside the fields that refer to them.
 */
#include "host/usb/descriptors.h"

#include <cstdarg>
#include <cstdio>

#include "host/usb/request.h"

namespace qn48sim {

namespace {
// Walks the descriptors of a block; stops at a zero length or the end of the bytes.
template <typename Fn>
void each_descriptor(const std::vector<std::uint8_t>& block, Fn fn) {
  // A length under 2 cannot cover the length and type bytes, and a length of 0 would loop for
  // ever.
  for (std::size_t at = 0; at + 2 <= block.size() && block[at] >= 2;) {
    std::size_t len = block[at];
    // A descriptor cut off by the end of the block is dropped, not passed on short.
    if (at + len > block.size()) break;
    fn(&block[at], len);
    at += len;
  }
}

class Text {
 public:
  // The hidden `this` is argument 1, so the format is argument 3 and its values start at 4.
  void line(int indent, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out_.append(static_cast<std::size_t>(indent), ' ');
    out_ += buf;
    out_ += '\n';
  }
  void field(int indent, const char* name, unsigned v, const std::string& note = {}) {
    line(indent, "%-20s%5u%s%s", name, v, note.empty() ? "" : " ", note.c_str());
  }
  // Right-aligned with the decimal fields.
  void hex(int indent, const char* name, unsigned v, int digits, const std::string& note = {}) {
    // Pads the name by what the digits leave: with 4 digits, 19 for the name, 2 for 0x and 4 make
    // 25 columns, the same as 20 + 5 in field().
    line(indent, "%-*s0x%0*x%s%s", 23 - digits, name, digits, v, note.empty() ? "" : " ", note.c_str());
  }
  // The digits are binary-coded decimal, so printing them as hex reads correctly: 0x0110 gives
  // 1.10.
  void bcd(int indent, const char* name, unsigned v) { line(indent, "%-20s%2x.%02x", name, v >> 8, v & 0xFF); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

const char* type_name(std::uint8_t type) {
  static const char* names[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
  // The low two bits hold the transfer type; the mask also keeps the index inside the four names.
  return names[type & 3];
}

// Reads up to byte 17, so the caller must have checked for 18 bytes.
void list_device(Text& t, const UsbDeviceInfo& info) {
  const auto& d = info.device;
  auto str = [&](std::uint8_t i) { return info.string(i); };
  t.line(0, "Device Descriptor:");
  t.field(2, "bLength", d[0]);
  t.field(2, "bDescriptorType", d[1]);
  t.bcd(2, "bcdUSB", UsbDeviceInfo::word(d, 2));
  t.field(2, "bDeviceClass", d[4]);
  t.field(2, "bDeviceSubClass", d[5]);
  t.field(2, "bDeviceProtocol", d[6]);
  t.field(2, "bMaxPacketSize0", d[7]);
  t.hex(2, "idVendor", info.vendor(), 4);
  t.hex(2, "idProduct", info.product(), 4);
  t.bcd(2, "bcdDevice", UsbDeviceInfo::word(d, 12));
  t.field(2, "iManufacturer", d[14], str(d[14]));
  t.field(2, "iProduct", d[15], str(d[15]));
  t.field(2, "iSerial", d[16], str(d[16]));
  t.field(2, "bNumConfigurations", d[17]);
}

// A known type that is too short for its fields breaks out of the switch and is dumped as hex
// bytes like an unknown one.
void list_descriptor(Text& t, const UsbDeviceInfo& info, const std::uint8_t* p, std::size_t len) {
  auto str = [&](std::uint8_t i) { return info.string(i); };
  switch (p[1]) {
    case usb::CONFIGURATION:
      if (len < 9) break;
      t.line(2, "Configuration Descriptor:");
      t.field(4, "bLength", p[0]);
      t.field(4, "bDescriptorType", p[1]);
      t.hex(4, "wTotalLength", static_cast<unsigned>(p[2] | p[3] << 8), 4);
      t.field(4, "bNumInterfaces", p[4]);
      t.field(4, "bConfigurationValue", p[5]);
      t.field(4, "iConfiguration", p[6], str(p[6]));
      t.hex(4, "bmAttributes", p[7], 2);
      if (p[7] & 0x40) t.line(6, "Self Powered");
      if (p[7] & 0x20) t.line(6, "Remote Wakeup");
      // The byte counts in units of 2 mA: 50 prints 100mA.
      t.line(4, "%-20s%5umA", "MaxPower", p[8] * 2u);
      return;
    case usb::INTERFACE:
      if (len < 9) break;
      t.line(4, "Interface Descriptor:");
      t.field(6, "bLength", p[0]);
      t.field(6, "bDescriptorType", p[1]);
      t.field(6, "bInterfaceNumber", p[2]);
      t.field(6, "bAlternateSetting", p[3]);
      t.field(6, "bNumEndpoints", p[4]);
      t.field(6, "bInterfaceClass", p[5]);
      t.field(6, "bInterfaceSubClass", p[6]);
      t.field(6, "bInterfaceProtocol", p[7]);
      t.field(6, "iInterface", p[8], str(p[8]));
      return;
    case usb::ENDPOINT: {
      if (len < 7) break;
      char ep[24];
      std::snprintf(ep, sizeof ep, "EP %u %s", p[2] & 0x0Fu, p[2] & 0x80 ? "IN" : "OUT");
      t.line(6, "Endpoint Descriptor:");
      t.field(8, "bLength", p[0]);
      t.field(8, "bDescriptorType", p[1]);
      t.hex(8, "bEndpointAddress", p[2], 2, ep);
      t.field(8, "bmAttributes", p[3]);
      t.line(10, "Transfer Type            %s", type_name(p[3]));
      t.hex(8, "wMaxPacketSize", static_cast<unsigned>(p[4] | p[5] << 8), 4);
      t.field(8, "bInterval", p[6]);
      return;
    }
    default: break;
  }
  std::string bytes;
  for (std::size_t i = 0; i < len; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, " %02x", p[i]);
    bytes += b;
  }
  t.line(6, "Descriptor type 0x%02x, %zu bytes:%s", p[1], len, bytes.c_str());
}
}  // namespace

namespace {
UsbEndpointInfo endpoint_of(const std::uint8_t* p) {
  // The packet size is little-endian: 40 00 is 64. Callers check for 7 bytes first.
  return {p[2], static_cast<std::uint8_t>(p[3] & 3), p[6], static_cast<std::uint16_t>(p[4] | p[5] << 8)};
}
}  // namespace

std::vector<UsbEndpointInfo> UsbDeviceInfo::endpoints() const {
  std::vector<UsbEndpointInfo> out;
  each_descriptor(configuration, [&](const std::uint8_t* p, std::size_t len) {
    if (p[1] == usb::ENDPOINT && len >= 7) out.push_back(endpoint_of(p));
  });
  return out;
}

// Class descriptors (types 0x20 and up) go with the interface before them; standard ones
// other than endpoints (an interface association) with none.
std::vector<UsbInterfaceInfo> UsbDeviceInfo::interfaces() const {
  std::vector<UsbInterfaceInfo> out;
  each_descriptor(configuration, [&](const std::uint8_t* p, std::size_t len) {
    // Each alternate setting has its own descriptor and so its own entry. Endpoints attach to the
    // latest entry, and whatever comes before the first interface is skipped.
    if (p[1] == usb::INTERFACE && len >= 9) out.push_back({p[2], p[3], p[5], p[6], p[7], {}, {}});
    else if (out.empty()) return;
    else if (p[1] == usb::ENDPOINT && len >= 7) out.back().endpoints.push_back(endpoint_of(p));
    else if (p[1] >= 0x20) out.back().class_descriptors.emplace_back(p, p + len);
  });
  return out;
}

std::string UsbDeviceInfo::string(std::uint8_t index) const {
  auto it = strings.find(index);
  // In a descriptor field index 0 means no string, so it yields empty text even if one is stored
  // there.
  if (index == 0 || it == strings.end()) return {};
  std::string s;
  const auto& d = it->second;
  // UTF-16LE units start after the two header bytes; both the stored size and the descriptor's own
  // length bound the loop. 41 00 gives A, E9 00 gives a question mark.
  for (std::size_t i = 2; i + 1 < d.size() && i < d[0]; i += 2) {
    unsigned c = static_cast<unsigned>(d[i] | d[i + 1] << 8);
    s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return s;
}

std::string usb_listing(const UsbDeviceInfo& info, std::uint8_t address) {
  Text t;
  t.line(0, "Bus 001 Device %03u: ID %04x:%04x %s", address, info.vendor(), info.product(),
         (info.string(info.device.size() > 15 ? info.device[14] : 0) + " " +
          info.string(info.device.size() > 15 ? info.device[15] : 0)).c_str());
  if (info.device.size() >= 18) list_device(t, info);
  each_descriptor(info.configuration, [&](const std::uint8_t* p, std::size_t len) { list_descriptor(t, info, p, len); });
  return t.take();
}

}  // namespace qn48sim
