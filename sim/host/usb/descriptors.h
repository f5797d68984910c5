// Descriptors as the host reads them: the endpoints a configuration declares, string
// text, and a listing of a device in the usual host-tool layout.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qn48sim {

struct UsbEndpointInfo {
  std::uint8_t address = 0, type = 0, interval = 0;
  std::uint16_t max_packet = 0;
};

// An interface descriptor of a configuration with what follows it up to the next one.
struct UsbInterfaceInfo {
  std::uint8_t number = 0, alternate = 0, class_code = 0, subclass = 0, protocol = 0;
  std::vector<UsbEndpointInfo> endpoints;
  std::vector<std::vector<std::uint8_t>> class_descriptors;  // whole, in block order (HID, CDC, CCID)
};

struct UsbDeviceInfo {
  std::vector<std::uint8_t> device;         // the 18-byte device descriptor
  std::vector<std::uint8_t> configuration;  // the whole configuration block
  std::map<std::uint8_t, std::vector<std::uint8_t>> strings;  // by index; 0 the language table
  std::uint16_t language = 0;

  std::uint16_t vendor() const { return word(device, 8); }
  std::uint16_t product() const { return word(device, 10); }
  std::uint8_t max_packet0() const { return device.size() > 7 ? device[7] : 64; }  // 64 until known
  std::uint8_t configuration_value() const { return configuration.size() > 5 ? configuration[5] : 0; }
  // Endpoint descriptors of the configuration block, in block order.
  std::vector<UsbEndpointInfo> endpoints() const;
  // Interface descriptors of the configuration block (every alternate setting), in block order.
  std::vector<UsbInterfaceInfo> interfaces() const;
  std::string string(std::uint8_t index) const;  // UTF-16LE text as ASCII, '?' elsewhere

  static std::uint16_t word(const std::vector<std::uint8_t>& d, std::size_t at) {
    return d.size() > at + 1 ? static_cast<std::uint16_t>(d[at] | d[at + 1] << 8) : 0;
  }
};

std::string usb_listing(const UsbDeviceInfo& info, std::uint8_t address);

}  // namespace qn48sim
