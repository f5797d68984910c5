/*
 * Runs each mass-storage command as a chain of completion callbacks: the wrapper, then the data
 * stage, then the status read, each started when the one before completes. A shared Run holds the
 * command, its growing result and the caller's callback, and the lambdas keep it alive between
 * steps. They also hold a bare `this`, so the client must outlive its transfers. While function_
 * is null no device is bound; the command path tests it again after each wait, whereas the raw
 * calls use it directly and need a bound client.
 */
#include "host/usb/bulk_only.h"

#include <memory>

namespace qn48sim {

namespace {

// Least significant byte first, as USB fields go: 0x43425355 is sent as 55 53 42 43.
void put32(std::vector<std::uint8_t>& to, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads without a bounds check; parse_status has made sure of the 13 bytes before it calls.
std::uint32_t get32(const std::vector<std::uint8_t>& from, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | from[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

// The command block is padded with zeros to 16 bytes behind 15 bytes of header, so a 6-byte cdb
// gives a length byte of 6, its six bytes and ten zeros.
std::vector<std::uint8_t> BotCommand::wrapper() const {
  std::vector<std::uint8_t> w;
  put32(w, bot::cbw_signature);
  put32(w, tag);
  put32(w, length);
  w.push_back(in ? 0x80 : 0x00);
  w.push_back(lun & 0x0F);
  w.push_back(static_cast<std::uint8_t>(cdb.size() & 0x1F));
  for (std::size_t i = 0; i < 16; ++i) w.push_back(i < cdb.size() ? cdb[i] : 0);
  return w;
}

std::optional<BotStatus> parse_status(const std::vector<std::uint8_t>& b) {
  if (b.size() != bot::csw_bytes) return std::nullopt;
  return BotStatus{get32(b, 0), get32(b, 4), get32(b, 8), b[12]};
}

struct BulkOnlyClient::Run {
  BotCommand command;
  BotResult result;
  Done done;
};

// Endpoints are chosen before started_ runs, because that callback may already issue a command.
void BulkOnlyClient::start(UsbFunction& function) {
  function_ = &function;
  for (const UsbEndpointInfo& e : function.interface().endpoints) {
    if (e.type != usb::BULK) continue;
    (e.address & 0x80 ? in_ : out_) = e.address;
  }
  if (started_) started_();
}

// Completions that arrive after this find the null pointer and end their command instead of
// starting another transfer.
void BulkOnlyClient::stop() { function_ = nullptr; }

std::uint16_t BulkOnlyClient::interface_number() const {
  return function_ ? function_->interface().number : 0;
}

UsbTransferPtr BulkOnlyClient::send(std::vector<std::uint8_t> bytes, UsbCallback done) {
  return function_->out(out_, std::move(bytes), std::move(done));
}

UsbTransferPtr BulkOnlyClient::receive(std::size_t length, UsbCallback done) {
  return function_->in(in_, length, std::move(done));
}

UsbTransferPtr BulkOnlyClient::clear_halt(bool in, UsbCallback done) {
  return function_->clear_halt(in ? in_ : out_, std::move(done));
}

UsbTransferPtr BulkOnlyClient::get_max_lun(UsbCallback done, std::uint16_t value, std::optional<std::uint16_t> index,
                                           std::uint16_t length) {
  UsbSetup s{usb::TO_HOST | usb::CLASS | usb::RECIPIENT_INTERFACE, bot::get_max_lun, value,
             index.value_or(interface_number()), length};
  return function_->control(s, {}, std::move(done));
}

UsbTransferPtr BulkOnlyClient::class_reset(UsbCallback done, std::uint16_t value, std::optional<std::uint16_t> index,
                                           std::uint16_t length) {
  UsbSetup s{usb::CLASS | usb::RECIPIENT_INTERFACE, bot::mass_storage_reset, value,
             index.value_or(interface_number()), length};
  return function_->control(s, {}, std::move(done));
}

// The three steps run in order even when an earlier one fails; the success of each is carried
// along, so `done` gets true only if all three worked.
void BulkOnlyClient::reset_recovery(Result done) {
  if (!function_) {
    done(false);
    return;
  }
  class_reset([this, done](const UsbTransfer& reset) {
    if (!function_) return done(false);
    clear_halt(true, [this, done, reset_ok = reset.ok()](const UsbTransfer& in) {
      if (!function_) return done(false);
      clear_halt(false, [done, ok = reset_ok && in.ok()](const UsbTransfer& out) { done(ok && out.ok()); });
    });
  });
}

void BulkOnlyClient::command(BotCommand c, Done done) {
  auto run = std::make_shared<Run>(Run{std::move(c), {}, std::move(done)});
  if (!function_) {
    run->result.transport = UsbStatus::Disconnected;
    return finish(run, false);
  }
  send_wrapper(run);
}

// A wrapper refused with a stall (the device halted its OUT endpoint after the previous
// command) is sent once more after reset recovery, as a host retries the command.
void BulkOnlyClient::send_wrapper(std::shared_ptr<Run> run) {
  send(run->command.wrapper(), [this, run](const UsbTransfer& t) {
    // wrapper_stalled doubles as the retry mark: a first stall leads to recovery and one resend, a
    // second falls through to finish, which keeps the command from looping.
    if (t.status == UsbStatus::Stall && !run->result.wrapper_stalled && function_) {
      run->result.wrapper_stalled = true;
      return reset_recovery([this, run](bool ok) {
        run->result.recovered = true;
        if (!ok || !function_) return run->done(run->result);
        send_wrapper(run);
      });
    }
    if (t.status == UsbStatus::Stall) return finish(run, true);
    if (!t.ok()) {
      run->result.transport = t.status;
      return finish(run, false);
    }
    data_phase(run);
  });
}

void BulkOnlyClient::data_phase(std::shared_ptr<Run> run) {
  const BotCommand& c = run->command;
  // Without a data stage the status is read at once; an unbound client also goes this way, and
  // status_phase reports the disconnection.
  if (c.length == 0 || !function_) return status_phase(run, false);
  auto after = [this, run](const UsbTransfer& t) {
    run->result.moved = t.actual;
    run->result.data_naks = t.naks;
    if (run->command.in) run->result.data = t.data;
    if (t.status == UsbStatus::Stall) {
      run->result.data_stalled = true;
      if (!function_) return finish(run, false);
      // The status is read whether or not the halt was cleared. The cast drops the transfer
      // pointer, as the lambda's other returns are void.
      return void(clear_halt(run->command.in, [this, run](const UsbTransfer&) { status_phase(run, false); }));
    }
    if (!t.ok()) {
      run->result.transport = t.status;
      return finish(run, true);
    }
    status_phase(run, false);
  };
  if (c.in) {
    receive(c.length, after);
  } else {
    send(c.out, after);
  }
}

// `retried` allows one more read after a stall; a second stall is recorded as the transport error
// and brings reset recovery.
void BulkOnlyClient::status_phase(std::shared_ptr<Run> run, bool retried) {
  if (!function_) {
    run->result.transport = UsbStatus::Disconnected;
    return finish(run, false);
  }
  receive(bot::csw_bytes, [this, run, retried](const UsbTransfer& t) {
    if (t.status == UsbStatus::Stall && !retried) {
      run->result.status_stalled = true;
      if (!function_) return finish(run, false);
      return void(clear_halt(true, [this, run](const UsbTransfer&) { status_phase(run, true); }));
    }
    if (!t.ok()) {
      run->result.transport = t.status;
      return finish(run, t.status != UsbStatus::Disconnected);
    }
    BotResult& r = run->result;
    r.csw = parse_status(t.data);
    r.valid = r.csw && r.csw->signature == bot::csw_signature && r.csw->tag == run->command.tag;
    // An invalid status is tested first, so csw is read only when present. For tag 7, a status
    // with tag 8 brings recovery; a matching one with status 1 (failed) does not.
    finish(run, !r.valid || r.csw->status == bot::phase_error);
  });
}

// The caller hears only after recovery has ended. `recovered` says that it was run, not that it
// succeeded.
void BulkOnlyClient::finish(std::shared_ptr<Run> run, bool recover) {
  if (!recover || !function_) return run->done(run->result);
  reset_recovery([run](bool) {
    run->result.recovered = true;
    run->done(run->result);
  });
}

}  // namespace qn48sim
