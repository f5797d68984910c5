// Class clients of the simulated host. Each drives one function of the configured device:
// the interfaces of its configuration block that it drives (one, or several such as a
// communication interface and its data interface), with four operations only: control
// transfers on the default pipe, IN and OUT transfers on those interfaces' endpoints, and
// clearing a halt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/usb/descriptors.h"
#include "host/usb/request.h"

namespace qn48sim {

class UsbHost;

// The interfaces a client is bound to, and what it may do there.
class UsbFunction {
 public:
  UsbFunction(UsbHost& host, std::string client, std::vector<UsbInterfaceInfo> interfaces)
      : host_(host), client_(std::move(client)), interfaces_(std::move(interfaces)) {}

  const UsbInterfaceInfo& interface() const { return interfaces_.front(); }  // the first
  const std::vector<UsbInterfaceInfo>& interfaces() const { return interfaces_; }
  Env& env();

  UsbTransferPtr control(const UsbSetup& setup, std::vector<std::uint8_t> out = {}, UsbCallback done = {});
  // On an endpoint of the interfaces (address with bit 7 for IN); any other is an invalid pipe.
  UsbTransferPtr in(std::uint8_t endpoint, std::size_t length, UsbCallback done = {});
  UsbTransferPtr out(std::uint8_t endpoint, std::vector<std::uint8_t> data, UsbCallback done = {},
                     bool zero_packet = false);
  UsbTransferPtr clear_halt(std::uint8_t endpoint, UsbCallback done = {});

  // A host message, prefixed with the client's name.
  void log(const std::string& text) const;

 private:
  bool owns(std::uint8_t endpoint) const;
  UsbTransferPtr refuse(UsbCallback done);

  UsbHost& host_;
  std::string client_;
  std::vector<UsbInterfaceInfo> interfaces_;
};

class UsbClient {
 public:
  virtual ~UsbClient() = default;
  virtual std::string name() const = 0;
  // Whether the client drives `interface` (by its class, subclass and protocol); it is bound
  // to every interface it drives, the first one first.
  virtual bool drives(const UsbInterfaceInfo& interface) const = 0;
  // The device is configured: the client works through `function` until stop().
  virtual void start(UsbFunction& function) = 0;
  // The device has left the configured state (bus reset, disconnection, cable out). The
  // function is gone; completions of its transfers still come, ended as disconnected.
  virtual void stop() = 0;
};

}  // namespace qn48sim
