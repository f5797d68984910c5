/*
 * Drives a simulated device from cable to configured state and carries transfers for its clients.
 * Plugging in or a pull-up change leads through connected() and a debounce delay to enumerate(),
 * whose script resets the device, gives it an address, reads its descriptors into info_ and
 * selects a configuration; then clients are bound. Transfers take their address from address_ and
 * their packet sizes from info_, so both must match what the device was last told. A reset or
 * disconnection unbinds the clients before it cancels the queued transfers.
 */
#include "host/usb_host.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace qn48sim {

namespace {
std::string ms(Time t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", to_seconds(t) * 1e3);
  return text;
}
}  // namespace

UsbHost::UsbHost(Env& env, const UsbHostConfig& config, UsbDevicePort& port, UsbHostOptions options)
    : env_(env), config_(config), port_(port), options_(options), controller_(env, port, options.timing) {
  controller_.set_capture(&pcap_);
  // The port may outlive the host or go first (a board drops its models in order).
  std::weak_ptr<UsbHost*> self = self_;
  port_.on_pullup([self](bool on) {
    if (auto host = self.lock()) (*host)->pullup_changed(on);
  });
  port_.on_remote_wakeup([self] {
    if (auto host = self.lock()) (*host)->remote_wakeup();
  });
  env_.pio(config_.vbus.pio).drive(config_.vbus.line, false);
}

UsbHost::~UsbHost() {
  // The debounce event captures this directly, unlike actions passed to later(), so it must be
  // cancelled here.
  if (enumeration_) enumeration_->abort();
  if (debounce_event_) env_.cancel(debounce_event_);
}

// A delayed action that is dropped when the host has gone.
void UsbHost::later(Time delay, std::function<void()> action) {
  std::weak_ptr<UsbHost*> self = self_;
  env_.schedule(delay, [self, action = std::move(action)] {
    if (self.lock()) action();
  });
}

bool UsbHost::capture(const std::string& path) {
  if (path.empty()) return pcap_.close();
  return pcap_.open(path);
}

void UsbHost::plug() {
  if (plugged_) return;
  plugged_ = true;
  // The state is set before the cable connects because connected() acts only in Waiting. If the
  // port reports its pull-up from within cable(true), the explicit call below finds Connecting and
  // returns.
  state_ = State::Waiting;
  env_.pio(config_.vbus.pio).drive(config_.vbus.line, true);
  port_.cable(true);
  log("cable plugged in");
  if (port_.pulled_up()) connected();
}

void UsbHost::unplug() {
  if (!plugged_) return;
  // Cleared first, so that a pull-up change reported while the cable goes is ignored and
  // disconnected() settles on Unplugged.
  plugged_ = false;
  env_.pio(config_.vbus.pio).drive(config_.vbus.line, false);
  port_.cable(false);
  disconnected("cable unplugged");
}

void UsbHost::pullup_changed(bool on) {
  if (!plugged_) return;
  if (on) connected();
  else disconnected("device disconnected");
}

// USB asks the host to wait for the connection to settle before the first reset.
void UsbHost::connected() {
  if (state_ != State::Waiting) return;
  state_ = State::Connecting;
  log("device connected");
  debounce_event_ = env_.schedule(options_.debounce, [this] {
    debounce_event_ = 0;
    if (!port_.pulled_up()) return;
    state_ = State::Connected;
    if (options_.enumerate_on_connect) enumerate();
  });
}

void UsbHost::disconnected(const char* why) {
  // Clients are stopped before their transfers are cancelled, so a completion with Disconnected
  // finds them already unbound and does not submit again.
  unbind_clients();
  if (debounce_event_) env_.cancel(debounce_event_);
  debounce_event_ = 0;
  if (enumeration_) enumeration_->abort();
  enumeration_.reset();
  controller_.stop_frames();
  controller_.cancel_all(UsbStatus::Disconnected);
  // Taken before state_ is overwritten. With the cable still in, a device that was not connected
  // leaves without a message; unplugging is logged in either case.
  bool was_connected = state_ != State::Waiting && state_ != State::Unplugged;
  state_ = plugged_ ? State::Waiting : State::Unplugged;
  suspended_ = remote_wakeup_enabled_ = false;
  address_ = 0;
  if (was_connected || !plugged_) log(why);
}

void UsbHost::reset(std::function<void()> done) {
  unbind_clients();
  controller_.cancel_all(UsbStatus::Disconnected);
  address_ = 0;
  suspended_ = remote_wakeup_enabled_ = false;
  // Only Configured falls back. Enumerating has to survive, since enumeration makes its own resets
  // through this method.
  if (state_ == State::Configured) state_ = State::Connected;
  controller_.reset(options_.reset, std::move(done));
}

void UsbHost::suspend() {
  if (suspended_) return;
  controller_.stop_frames();
  suspended_ = true;
  suspended_at_ = env_.now();
  log("bus suspended");
}

void UsbHost::resume(std::function<void()> done) {
  if (!suspended_) {
    // Even with nothing to resume, done runs from a scheduled event and not inside this call, so
    // callers see the same order in both cases.
    if (done) later(0, std::move(done));
    return;
  }
  // suspended_ stays true until the resume signalling ends; done then waits for the recovery time
  // as well, so it can use the bus at once.
  controller_.resume(options_.resume, [this, done = std::move(done)] {
    suspended_ = false;
    log("bus resumed");
    if (done) later(options_.resume_recovery, done);
  });
}

void UsbHost::remote_wakeup() {
  if (!suspended_) return;
  std::string refused;
  if (!remote_wakeup_enabled_) {
    refused = "the host has not enabled it";
  } else if (Time idle = env_.now() - suspended_at_; idle < options_.wakeup_idle) {
    refused = ms(idle) + " into the suspend (at least " + ms(options_.wakeup_idle) + ")";
  }
  if (!refused.empty()) {
    ++refused_wakeups_;
    log("remote wake-up refused: " + refused);
    return;
  }
  ++remote_wakeups_;
  log("remote wake-up");
  resume();
}

// ---- transfers ----

UsbTransferPtr UsbHost::submit(UsbTransferPtr t, std::uint16_t max_packet, unsigned interval, Time limit, UsbCallback done) {
  controller_.submit(t, max_packet, interval, limit, std::move(done));
  return t;
}

// Completes a transfer that never reaches the controller. done is delayed so that the caller has
// the returned record first, and the captured t keeps that record alive until then.
void UsbHost::fail_now(UsbTransferPtr t, UsbCallback done) {
  t->status = UsbStatus::Invalid;
  if (done) later(0, [t, done = std::move(done)] { done(*t); });
}

// The direction bit of the setup packet decides the data stage: for a device-to-host request `out`
// is ignored and wLength bounds the read.
UsbTransferPtr UsbHost::control(const UsbSetup& setup, std::vector<std::uint8_t> out, UsbCallback done) {
  bool in = setup.device_to_host();
  DataStage stage{in, in ? setup.wLength : 0u, in ? std::vector<std::uint8_t>{} : std::move(out)};
  return control_raw(setup, std::move(stage), std::move(done));
}

UsbTransferPtr UsbHost::control_raw(const UsbSetup& setup, DataStage stage, UsbCallback done) {
  auto t = std::make_shared<UsbTransfer>();
  t->address = address_;
  t->type = usb::CONTROL;
  t->has_setup = true;
  t->setup = setup;
  t->data_in = stage.in;
  t->length = stage.in ? stage.length : 0;
  if (!stage.in) t->out = std::move(stage.out);
  t->status_stage = stage.status_stage;
  return submit(t, info_.max_packet0(), 0, options_.control_limit, [this, done = std::move(done)](const UsbTransfer& r) {
    if (!r.overran.empty()) log(request_name(r.setup) + ": " + r.overran);
    // Runs before done, so a callback that sends the next request already uses the new address and
    // restarted toggles.
    after_control(r);
    if (done) done(r);
  });
}

// What a host learns from its own standard requests: the address, the remote wake-up
// feature, and the data toggles that restart with a configuration, an interface setting
// or a cleared halt.
void UsbHost::after_control(const UsbTransfer& t) {
  // Bits 5 and 6 give the request type, and 0 is standard. Class and vendor requests number their
  // codes independently, so a class request with code 5 must not be taken for SET_ADDRESS.
  if (!t.ok() || (t.setup.bmRequestType & 0x60) != 0) return;
  bool device_wakeup = (t.setup.bmRequestType & 0x1F) == 0 && t.setup.wValue == usb::DEVICE_REMOTE_WAKEUP;
  switch (t.setup.bRequest) {
    case usb::SET_ADDRESS:
      address_ = t.setup.wValue & 0x7F;
      address_set_at_ = env_.now();
      break;
    case usb::SET_FEATURE:
      if (device_wakeup) remote_wakeup_enabled_ = true;
      break;
    case usb::SET_CONFIGURATION:
    case usb::SET_INTERFACE: controller_.reset_toggles(); break;
    case usb::CLEAR_FEATURE:
      if (device_wakeup) remote_wakeup_enabled_ = false;
      if ((t.setup.bmRequestType & 0x1F) == usb::RECIPIENT_ENDPOINT && t.setup.wValue == usb::ENDPOINT_HALT)
        controller_.reset_toggle(t.address, static_cast<std::uint8_t>(t.setup.wIndex));
      break;
    default: break;
  }
}

UsbTransferPtr UsbHost::in(std::uint8_t endpoint, std::size_t length, UsbCallback done) {
  auto t = std::make_shared<UsbTransfer>();
  t->address = address_;
  t->endpoint = endpoint;
  t->data_in = true;
  t->length = length;
  // A local variable holds the list because e points into it until the submit below.
  auto eps = info_.endpoints();
  auto e = std::find_if(eps.begin(), eps.end(), [&](const UsbEndpointInfo& x) { return x.address == endpoint; });
  // The endpoint must be in the configuration, have the IN bit and not be isochronous; otherwise
  // the transfer ends as Invalid without bus traffic.
  if (e == eps.end() || !(endpoint & 0x80) || e->type == usb::ISOCHRONOUS) {
    fail_now(t, std::move(done));
    return t;
  }
  t->type = e->type;
  return submit(t, e->max_packet, e->interval, options_.transfer_limit, std::move(done));
}

UsbTransferPtr UsbHost::out(std::uint8_t endpoint, std::vector<std::uint8_t> data, UsbCallback done, bool zero_packet) {
  auto t = std::make_shared<UsbTransfer>();
  t->address = address_;
  t->endpoint = endpoint;
  t->out = std::move(data);
  t->zero_packet = zero_packet;
  auto eps = info_.endpoints();
  auto e = std::find_if(eps.begin(), eps.end(), [&](const UsbEndpointInfo& x) { return x.address == endpoint; });
  if (e == eps.end() || (endpoint & 0x80) || e->type == usb::ISOCHRONOUS) {
    fail_now(t, std::move(done));
    return t;
  }
  t->type = e->type;
  return submit(t, e->max_packet, e->interval, options_.transfer_limit, std::move(done));
}

UsbTransferPtr UsbHost::clear_halt(std::uint8_t endpoint, UsbCallback done) {
  // The endpoint address travels in wIndex, from which after_control() picks the toggle to
  // restart.
  return control({usb::RECIPIENT_ENDPOINT, usb::CLEAR_FEATURE, usb::ENDPOINT_HALT, endpoint, 0}, {}, std::move(done));
}

// ---- class clients ----

void UsbHost::add_client(std::unique_ptr<UsbClient> client) {
  clients_.push_back({std::move(client), nullptr});
  // A client added after enumeration would otherwise wait for the next one to be bound.
  if (configured()) bind_clients();
}

void UsbHost::bind_clients() {
  std::vector<UsbInterfaceInfo> interfaces = info_.interfaces();
  for (Binding& b : clients_) {
    // Clients already bound are left alone, which lets add_client() call this at any time while
    // configured.
    if (b.function) continue;
    std::vector<UsbInterfaceInfo> driven;
    // Interfaces are not claimed: two clients that drive the same one are both bound to it. The
    // copy keeps descriptor order.
    std::copy_if(interfaces.begin(), interfaces.end(), std::back_inserter(driven),
                 [&](const UsbInterfaceInfo& i) { return b.client->drives(i); });
    if (driven.empty()) {
      log(b.client->name() + ": no interface it drives");
      continue;
    }
    b.function = std::make_unique<UsbFunction>(*this, b.client->name(), std::move(driven));
    b.client->start(*b.function);
  }
}

void UsbHost::unbind_clients() {
  for (Binding& b : clients_) {
    if (!b.function) continue;
    // The client holds a plain pointer to the function, so it is stopped before the function is
    // destroyed. The client itself stays in the list for the next configuration.
    b.client->stop();
    b.function.reset();
  }
}

// ---- enumeration ----

UsbScript::Step UsbHost::reset_step() {
  return [this](UsbScript::Next next) { reset([next] { next(true); }); };
}

// Reset, then the first 64 bytes of the device descriptor at address 0; a device that
// does not answer is reset again.
UsbScript::Step UsbHost::first_descriptor_step(unsigned attempt) {
  return [this, attempt](UsbScript::Next next) {
    reset([this, attempt, next] {
      later(options_.reset_recovery, [this, attempt, next] {
        control(usb::get_descriptor(usb::DEVICE, 0, 64), {}, [this, attempt, next](const UsbTransfer& t) {
          // Eight bytes are enough, because the last of them is the packet size of endpoint 0,
          // needed for the transfers that follow.
          if (t.ok() && t.data.size() >= 8) {
            info_.device = t.data;
            next(true);
          } else if (attempt < options_.enumeration_attempts) {
            log(std::string("device descriptor: ") + to_string(t.status) + ", resetting again");
            // The retry runs as a fresh step with the same next, so the script sees one step. With
            // 3 attempts, the third failure ends the enumeration.
            first_descriptor_step(attempt + 1)(next);
          } else {
            next(false);
          }
        });
      });
    });
  };
}

// accept may be null, when success of the transfer is enough. It may also store the data, and runs
// only for a transfer that succeeded.
UsbScript::Step UsbHost::request_step(UsbSetup setup, std::function<bool(const UsbTransfer&)> accept) {
  return [this, setup, accept](UsbScript::Next next) {
    control(setup, {}, [this, setup, accept, next](const UsbTransfer& t) {
      bool ok = t.ok() && (!accept || accept(t));
      if (!ok) log("request " + std::to_string(setup.bRequest) + " failed: " + to_string(t.status));
      next(ok);
    });
  };
}

// The first request at the new address; a device that does not answer it has not
// applied its address within the 2 ms USB allows.
UsbScript::Step UsbHost::device_at_address_step() {
  return [this](UsbScript::Next next) {
    control(usb::get_descriptor(usb::DEVICE, 0, 18), {}, [this, next](const UsbTransfer& t) {
      if (t.status == UsbStatus::NoResponse)
        log("no answer at address " + std::to_string(address_) + " " + ms(options_.set_address_recovery) +
            " after SET_ADDRESS's status stage: the device applies its address too late");
      bool ok = t.ok() && t.data.size() == 18 && t.data[1] == usb::DEVICE;
      if (ok) info_.device = t.data;
      else if (t.status != UsbStatus::NoResponse) log("request 6 failed: " + std::string(to_string(t.status)));
      next(ok);
    });
  };
}

// The language table, then each string the device descriptor names; a device without
// strings stalls them, which is no failure.
UsbScript::Step UsbHost::strings_step() {
  return [this](UsbScript::Next next) {
    control(usb::get_descriptor(usb::STRING, 0, 255), {}, [this, next](const UsbTransfer& t) {
      // A usable table has a 2-byte header and at least one 2-byte language code; the first code
      // is used for the strings.
      if (!t.ok() || t.data.size() < 4) {
        log(std::string("language table: ") + to_string(t.status));
        next(true);
        return;
      }
      info_.strings[0] = t.data;
      info_.language = UsbDeviceInfo::word(t.data, 2);
      std::vector<std::uint8_t> indices;
      // These bytes hold the manufacturer, product and serial number indices. 0 means no string,
      // and a repeated index is read once: 1, 2, 2 reads strings 1 and 2.
      for (std::size_t at : {14, 15, 16})
        if (info_.device.size() > at && info_.device[at] &&
            std::find(indices.begin(), indices.end(), info_.device[at]) == indices.end())
          indices.push_back(info_.device[at]);
      read_string(indices, 0, next);
    });
  };
}

// Each completion requests the next string, so one is under way at a time. A failed read leaves
// its entry out and goes on.
void UsbHost::read_string(std::vector<std::uint8_t> indices, std::size_t at, UsbScript::Next next) {
  if (at == indices.size()) {
    next(true);
    return;
  }
  // Copied before the capture below moves the vector away.
  std::uint8_t index = indices[at];
  control(usb::get_descriptor(usb::STRING, index, 255, info_.language), {},
          [this, indices = std::move(indices), at, index, next](const UsbTransfer& t) {
            if (t.ok() && t.data.size() >= 2) info_.strings[index] = t.data;
            read_string(indices, at + 1, next);
          });
}

void UsbHost::enumerate(std::function<void(bool ok)> done) {
  unbind_clients();
  if (enumeration_) enumeration_->abort();
  state_ = State::Enumerating;
  // Descriptors of an earlier device must not linger, as the packet size and the endpoint lookup
  // come from here.
  info_ = {};
  log("enumerating");
  enumeration_ = UsbScript::create(env_);
  UsbSetup set_address{0, usb::SET_ADDRESS, options_.address, 0, 0};
  enumeration_->then(first_descriptor_step(1))
      .then(reset_step())
      .wait(options_.reset_recovery)
      .then(request_step(set_address, nullptr))
      .wait(options_.set_address_recovery)
      .then(device_at_address_step())
      .then(request_step(usb::get_descriptor(usb::CONFIGURATION, 0, 9), [this](const UsbTransfer& t) {
        info_.configuration = t.data;
        return t.data.size() == 9 && t.data[1] == usb::CONFIGURATION;
      }))
      .then([this](UsbScript::Next next) {
        // The 9-byte header carries the total length, low byte first, at offset 2: 43 00 asks for
        // 67 bytes. The step is built inside a lambda because this length is known only once the
        // previous step has run.
        std::uint16_t total = UsbDeviceInfo::word(info_.configuration, 2);
        request_step(usb::get_descriptor(usb::CONFIGURATION, 0, total), [this, total](const UsbTransfer& t) {
          info_.configuration = t.data;
          return t.data.size() == total;
        })(next);
      })
      .then(strings_step())
      .then([this](UsbScript::Next next) {
        request_step({0, usb::SET_CONFIGURATION, info_.configuration_value(), 0, 0}, nullptr)(next);
      });
  enumeration_->run([this, done = std::move(done)](bool ok) {
    // Clients are bound after the state changes and before done, so the caller finds them started.
    // After Failed, connected() ignores the device until a disconnection brings back Waiting;
    // enumerate() can still be called directly.
    state_ = ok ? State::Configured : State::Failed;
    log(ok ? "configured\n" + listing() : std::string("enumeration failed"));
    if (ok) bind_clients();
    if (done) done(ok);
  });
}

}  // namespace qn48sim
