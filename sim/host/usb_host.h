// The simulated USB host: a cable to the board (VBUS and the data lines), one
// root port, enumeration as a common host does it, and transfers on the default
// control pipe and on the bulk and interrupt pipes of the selected configuration. It is
// the host core between the controller below (sim/host/usb/controller.h: frames,
// transactions, retries, toggles) and the class clients above (sim/host/usb/client.h),
// each bound to an interface of the configuration.
//
// Every operation is asynchronous in simulated time: it returns a transfer record (or
// takes a completion) and the caller runs the simulation until it is done.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/usb/client.h"
#include "host/usb/controller.h"
#include "host/usb/descriptors.h"
#include "host/usb/script.h"

namespace qn48sim {

struct UsbHostOptions {
  std::uint8_t address = 2;                       // given to the device by SET_ADDRESS
  Time debounce = from_seconds(100e-3);           // attach to first reset
  Time reset = from_seconds(10e-3);
  static constexpr Time root_port_reset = from_seconds(50e-3);  // USB 2.0's reset from a root port
  Time reset_recovery = from_seconds(10e-3);
  // USB 2.0: the first request to the new address comes 2 ms after SET_ADDRESS's status stage.
  Time set_address_recovery = from_seconds(2e-3);
  // USB 2.0: a device signals remote wake-up only once the host has enabled it, and not
  // before the bus has been idle for 5 ms.
  Time wakeup_idle = from_seconds(5e-3);
  Time resume = from_seconds(20e-3);
  Time resume_recovery = from_seconds(10e-3);
  Time control_limit = from_seconds(5);
  Time transfer_limit = from_seconds(30);         // bulk and interrupt transfers
  unsigned enumeration_attempts = 3;              // resets before the first descriptor is given up
  bool enumerate_on_connect = true;
  UsbHostTiming timing;
};

// The cable's side on the board: the pad that senses VBUS.
struct UsbHostConfig {
  std::string_view name;
  Pin vbus;
};

class UsbHost {
 public:
  enum class State : std::uint8_t { Unplugged, Waiting, Connecting, Connected, Enumerating, Configured, Failed };

  UsbHost(Env& env, const UsbHostConfig& config, UsbDevicePort& port, UsbHostOptions options = {});
  ~UsbHost();
  UsbHost(const UsbHost&) = delete;
  UsbHost& operator=(const UsbHost&) = delete;

  // Cable: VBUS high (plugged) or low, data lines connected or not.
  void plug();
  void unplug();
  bool plugged() const { return plugged_; }
  State state() const { return state_; }
  bool configured() const { return state_ == State::Configured; }
  bool suspended() const { return suspended_; }

  // Port signalling. A reset returns the device to address 0, unconfigured; queued
  // transfers end as disconnected.
  void reset(std::function<void()> done = {});
  void suspend();
  void resume(std::function<void()> done = {});
  unsigned remote_wakeups() const { return remote_wakeups_; }
  unsigned refused_wakeups() const { return refused_wakeups_; }  // not enabled, or too early
  bool remote_wakeup_enabled() const { return remote_wakeup_enabled_; }
  void set_reset_time(Time duration) { options_.reset = duration; }

  // Enumeration: descriptors read, address set, the first configuration selected.
  void enumerate(std::function<void(bool ok)> done = {});
  const UsbDeviceInfo& device() const { return info_; }
  std::uint8_t address() const { return address_; }
  Time address_set_at() const { return address_set_at_; }  // end of the last SET_ADDRESS, 0: none
  std::string listing() const { return usb_listing(info_, address_); }

  // Control transfer on the default pipe; the data stage follows the request (OUT data
  // from `out`, IN up to wLength).
  UsbTransferPtr control(const UsbSetup& setup, std::vector<std::uint8_t> out = {}, UsbCallback done = {});
  // Any data stage for any setup packet, for requests a device must refuse or survive:
  // IN up to `length`, or the bytes of `out`; without its status stage the transfer is
  // abandoned after the data stage, as a host does when it gives up on a request.
  struct DataStage {
    bool in = false;
    std::size_t length = 0;
    std::vector<std::uint8_t> out;
    bool status_stage = true;
  };
  UsbTransferPtr control_raw(const UsbSetup& setup, DataStage stage, UsbCallback done = {});
  // Bulk or interrupt transfers on an endpoint of the selected configuration (address
  // with bit 7 for IN). An IN transfer ends with a short packet or at `length`.
  UsbTransferPtr in(std::uint8_t endpoint, std::size_t length, UsbCallback done = {});
  UsbTransferPtr out(std::uint8_t endpoint, std::vector<std::uint8_t> data, UsbCallback done = {},
                     bool zero_packet = false);
  // CLEAR_FEATURE(ENDPOINT_HALT), restarting the pipe's data toggle when it succeeds.
  UsbTransferPtr clear_halt(std::uint8_t endpoint, UsbCallback done = {});

  // Class clients: each is bound, once the device is configured, to the first interface it
  // drives, and stopped when the device leaves the configured state.
  void add_client(std::unique_ptr<UsbClient> client);
  // The first client added of type T, or null.
  template <class T>
  T* client() const {
    for (const Binding& b : clients_)
      if (auto* c = dynamic_cast<T*>(b.client.get())) return c;
    return nullptr;
  }

  // Host messages (connection, enumeration, listing), one text per call.
  void on_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // Writes a usbmon capture of every transfer; false when the file cannot be created.
  // An empty path closes the capture: false when some of it could not be written.
  bool capture(const std::string& path);
  UsbController& controller() { return controller_; }
  const UsbHostOptions& options() const { return options_; }

 private:
  friend class UsbFunction;
  struct Binding {
    std::unique_ptr<UsbClient> client;
    std::unique_ptr<UsbFunction> function;  // while bound
  };

  void later(Time delay, std::function<void()> action);
  void pullup_changed(bool on);
  void connected();
  void disconnected(const char* why);
  void remote_wakeup();
  void log(const std::string& text) const {
    if (log_) log_(text);
  }
  UsbTransferPtr submit(UsbTransferPtr t, std::uint16_t max_packet, unsigned interval, Time limit, UsbCallback done);
  void fail_now(UsbTransferPtr t, UsbCallback done);
  void after_control(const UsbTransfer& t);
  void bind_clients();
  void unbind_clients();
  // Enumeration steps.
  UsbScript::Step reset_step();
  UsbScript::Step first_descriptor_step(unsigned attempt);
  UsbScript::Step request_step(UsbSetup setup, std::function<bool(const UsbTransfer&)> accept);
  UsbScript::Step device_at_address_step();
  UsbScript::Step strings_step();
  void read_string(std::vector<std::uint8_t> indices, std::size_t at, UsbScript::Next next);

  Env& env_;
  UsbHostConfig config_;
  UsbDevicePort& port_;
  UsbHostOptions options_;
  UsbController controller_;
  UsbPcap pcap_;
  UsbDeviceInfo info_;
  State state_ = State::Unplugged;
  bool plugged_ = false, suspended_ = false, remote_wakeup_enabled_ = false;
  std::uint8_t address_ = 0;
  unsigned remote_wakeups_ = 0, refused_wakeups_ = 0;
  Time suspended_at_ = 0, address_set_at_ = 0;
  EventId debounce_event_ = 0;
  std::shared_ptr<UsbScript> enumeration_;
  std::function<void(const std::string&)> log_;
  std::shared_ptr<UsbHost*> self_ = std::make_shared<UsbHost*>(this);
  std::vector<Binding> clients_;
};

}  // namespace qn48sim
