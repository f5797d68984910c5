/*
 * Gives a class client its transfer operations by forwarding them to the host. IN, OUT and
 * clear-halt calls first check that the endpoint belongs to a bound interface; control transfers
 * go straight through, as the default pipe belongs to no interface.
 */
#include "host/usb/client.h"

#include <algorithm>

#include "host/usb_host.h"

namespace qn48sim {

Env& UsbFunction::env() { return host_.env_; }

// Compares the whole address, direction bit included: 0x81 and 0x01 are different endpoints.
bool UsbFunction::owns(std::uint8_t endpoint) const {
  return std::any_of(interfaces_.begin(), interfaces_.end(), [endpoint](const UsbInterfaceInfo& i) {
    return std::any_of(i.endpoints.begin(), i.endpoints.end(),
                       [endpoint](const UsbEndpointInfo& e) { return e.address == endpoint; });
  });
}

// Passes the callback to the host's failure path and returns a transfer object here too, not a
// null pointer.
UsbTransferPtr UsbFunction::refuse(UsbCallback done) {
  auto t = std::make_shared<UsbTransfer>();
  host_.fail_now(t, std::move(done));
  return t;
}

UsbTransferPtr UsbFunction::control(const UsbSetup& setup, std::vector<std::uint8_t> out, UsbCallback done) {
  return host_.control(setup, std::move(out), std::move(done));
}

UsbTransferPtr UsbFunction::in(std::uint8_t endpoint, std::size_t length, UsbCallback done) {
  return owns(endpoint) ? host_.in(endpoint, length, std::move(done)) : refuse(std::move(done));
}

UsbTransferPtr UsbFunction::out(std::uint8_t endpoint, std::vector<std::uint8_t> data, UsbCallback done,
                                bool zero_packet) {
  return owns(endpoint) ? host_.out(endpoint, std::move(data), std::move(done), zero_packet) : refuse(std::move(done));
}

UsbTransferPtr UsbFunction::clear_halt(std::uint8_t endpoint, UsbCallback done) {
  return owns(endpoint) ? host_.clear_halt(endpoint, std::move(done)) : refuse(std::move(done));
}

void UsbFunction::log(const std::string& text) const { host_.log(client_ + ": " + text); }

}  // namespace qn48sim
