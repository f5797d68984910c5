// Capture of the host's transfers in the Linux usbmon pcap format (link type 220,
// 64-byte headers): a submission record 'S' and a completion record 'C' per transfer.
#pragma once

#include <cstdint>
#include <string>

#include "host/pcap_file.h"
#include "host/usb/request.h"

namespace qn48sim {

class UsbPcap {
 public:
  static constexpr std::uint32_t link_type = 220;  // DLT_USB_LINUX_MMAPPED
  static constexpr std::size_t header_bytes = 64;

  // Creates `path` with its file header; false (and no capture) when it cannot.
  bool open(const std::string& path) { return file_.open(path, link_type, PcapFile::Stamps::micro); }
  bool is_open() const { return file_.is_open(); }
  // False when some of the capture could not be written.
  bool close() { return file_.close(); }

  void submitted(const UsbTransfer& t, std::uint64_t id, unsigned interval, Time when) { record('S', t, id, interval, when); }
  void completed(const UsbTransfer& t, std::uint64_t id, unsigned interval, Time when) { record('C', t, id, interval, when); }

 private:
  void record(char kind, const UsbTransfer& t, std::uint64_t id, unsigned interval, Time when);
  PcapFile file_;
};

}  // namespace qn48sim
