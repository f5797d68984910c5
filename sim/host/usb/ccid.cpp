/*
 * Talks to a smart card reader as its USB host, building bulk messages and checking each response
 * against the command it answers. A command's completed OUT transfer starts receive, where the
 * bulk IN transfer races a time limit; whichever comes first goes to finish_read, which parses,
 * compares, logs and calls the caller. Separately, poll keeps an interrupt IN chain going for
 * notifications. Unbinding only clears function_, so completions test it before using the device
 * again, and the polling chain also carries the generation it began in. Raw mode bypasses the
 * message building and sends bytes in packets of chosen sizes.
 */
#include "host/usb/ccid.h"
#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace qn48sim {

namespace {

// The mask keeps the text at four characters, so it fits the buffer with its terminator.
std::string hex8(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
  return text;
}

// Least significant byte first, as the message fields need: 271 (0x10F) becomes 0F 01 00 00.
void put32(std::vector<std::uint8_t>& to, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Name {
  std::uint8_t type;
  const char* name;
  std::uint8_t answer;  // the response type of a command, 0 for a response
};
// Both the names in the fault texts and the expected response types come from this table. A
// command left out of it is shown by its number and is expected to be answered by SlotStatus.
constexpr Name names[] = {
    {ccid::SetParameters, "SetParameters", ccid::Parameters},
    {ccid::IccPowerOn, "IccPowerOn", ccid::DataBlock},
    {ccid::IccPowerOff, "IccPowerOff", ccid::SlotStatus},
    {ccid::GetSlotStatus, "GetSlotStatus", ccid::SlotStatus},
    {ccid::Secure, "Secure", ccid::DataBlock},
    {ccid::T0APDU, "T0APDU", ccid::SlotStatus},
    {ccid::Escape, "Escape", ccid::EscapeResponse},
    {ccid::GetParameters, "GetParameters", ccid::Parameters},
    {ccid::ResetParameters, "ResetParameters", ccid::Parameters},
    {ccid::IccClock, "IccClock", ccid::SlotStatus},
    {ccid::XfrBlock, "XfrBlock", ccid::DataBlock},
    {ccid::Mechanical, "Mechanical", ccid::SlotStatus},
    {ccid::Abort, "Abort", ccid::SlotStatus},
    {ccid::SetDataRateAndClockFrequency, "SetDataRateAndClockFrequency", ccid::DataRateAndClockFrequency},
    {ccid::DataBlock, "DataBlock", 0},
    {ccid::SlotStatus, "SlotStatus", 0},
    {ccid::Parameters, "Parameters", 0},
    {ccid::EscapeResponse, "Escape response", 0},
    {ccid::DataRateAndClockFrequency, "DataRateAndClockFrequency", 0},
};

const Name* find_name(std::uint8_t type) {
  auto it = std::find_if(std::begin(names), std::end(names), [type](const Name& n) { return n.type == type; });
  return it == std::end(names) ? nullptr : it;
}

}  // namespace

namespace ccid {

// Falls back to SlotStatus both for an unknown code and for a code that is itself a response,
// whose answer entry is 0.
std::uint8_t response_type(std::uint8_t command) {
  const Name* n = find_name(command);
  return n && n->answer ? n->answer : SlotStatus;
}

std::string message_name(std::uint8_t type) {
  const Name* n = find_name(type);
  return n ? n->name : "type " + hex8(type);
}

std::string describe_error(std::uint8_t error) {
  struct Code {
    std::uint8_t code;
    const char* text;
  };
  static constexpr Code codes[] = {
      {0xFF, "command aborted"},        {0xFE, "ICC mute"},
      {0xFD, "parity error"},           {0xFC, "overrun"},
      {0xFB, "hardware error"},         {0xF8, "bad ATR TS"},
      {0xF7, "bad ATR TCK"},            {0xF6, "protocol not supported"},
      {0xF5, "class not supported"},    {0xF4, "procedure byte conflict"},
      {0xF3, "deactivated protocol"},   {0xF2, "busy with auto sequence"},
      {0xF0, "PIN time-out"},           {0xEF, "PIN cancelled"},
      {0xE0, "slot busy"},              {0x00, "command not supported"},
  };
  // The exact codes go first because 0x00 would otherwise read as a field offset. Of the rest,
  // 0x05 gives "bad field at offset 5", and unlisted values from 0x80 up count as user-defined.
  for (const Code& c : codes)
    if (c.code == error) return hex8(error) + " " + c.text;
  if (error < 0x80) return hex8(error) + " (bad field at offset " + std::to_string(error) + ")";
  return hex8(error) + " (user-defined)";
}

std::string describe_notification(const std::vector<std::uint8_t>& b) {
  // The size is tested before any byte is read, so an empty notification is fine. Bit 0 of the
  // second byte is presence and bit 1 is change: 3 reads "card present, changed", 2 reads "no
  // card, changed".
  if (b.size() == 2 && b[0] == NotifySlotChange)
    return hex(b) + ": slot 0 " + (b[1] & 1 ? "card present" : "no card") + (b[1] & 2 ? ", changed" : "");
  if (b.size() == 4 && b[0] == HardwareError)
    return hex(b) + ": hardware error in slot " + std::to_string(b[1]) + " (bSeq " + std::to_string(b[2]) +
           "), code " + hex8(b[3]);
  return hex(b) + ": not a CCID notification";
}

}  // namespace ccid

// Writes the length field as it stands, not the size of the data; command sets it to match before
// calling.
std::vector<std::uint8_t> CcidMessage::bytes() const {
  std::vector<std::uint8_t> out{type};
  put32(out, length);
  out.push_back(slot);
  out.push_back(seq);
  out.insert(out.end(), specific.begin(), specific.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Refuses only what is shorter than a header. The declared length and the bytes that really came
// are kept apart, so that finish_read can compare them.
std::optional<CcidMessage> CcidMessage::parse(const std::vector<std::uint8_t>& b) {
  if (b.size() < ccid::header_bytes) return std::nullopt;
  CcidMessage m;
  m.type = b[0];
  // The top byte is widened before its shift, since a value of 0x80 or more moved up 24 bits would
  // not fit a signed int.
  m.length = static_cast<std::uint32_t>(b[1] | b[2] << 8 | b[3] << 16 | std::uint32_t{b[4]} << 24);
  m.slot = b[5];
  m.seq = b[6];
  m.specific = {b[7], b[8], b[9]};
  m.data.assign(b.begin() + ccid::header_bytes, b.end());
  return m;
}

// The response fields are used only after a good transfer with at least a whole header; before
// that they hold no parsed message, so the status or the raw bytes are shown instead.
std::string CcidResult::describe() const {
  if (transport != UsbStatus::Ok) return std::string("transfer ") + to_string(transport);
  if (bytes.size() < ccid::header_bytes) return std::to_string(bytes.size()) + " bytes: " + hex(bytes);
  const CcidMessage& r = response;
  std::string text = ccid::message_name(r.type) + " bStatus " + hex8(r.status()) + " bError " + hex8(r.error()) +
                     " bSpecific " + hex8(r.specific[2]) + ", " + std::to_string(r.data.size()) + " bytes";
  return r.data.empty() ? text : text + ": " + hex(r.data);
}

// ---- binding ----

void CcidClient::start(UsbFunction& function) {
  function_ = &function;
  // A new number for each binding lets callbacks left from an earlier one be told apart, even
  // though function_ is set again.
  ++generation_;
  // Zero stands for an absent endpoint, so nothing from the previous interface remains; polling
  // below starts only if an interrupt IN endpoint was found.
  bulk_in_ = bulk_out_ = interrupt_in_ = 0;
  for (const UsbEndpointInfo& e : function.interface().endpoints) {
    if (e.type == usb::INTERRUPT && (e.address & 0x80)) {
      interrupt_in_ = e.address;
      // At least 1, or poll would schedule itself again with no delay.
      interval_ = std::max<unsigned>(e.interval, 1);
    }
    if (e.type != usb::BULK) continue;
    if (e.address & 0x80) {
      bulk_in_ = e.address;
    } else {
      bulk_out_ = e.address;
      // At least 1, because send_raw cuts its packets to this size and a zero would leave every
      // chosen packet empty.
      out_packet_ = std::max<std::uint16_t>(e.max_packet, 1);
    }
  }
  class_descriptor_.clear();
  // The size test guards the read of the type byte; if several descriptors match, the last is
  // kept.
  for (const auto& d : function.interface().class_descriptors)
    if (d.size() >= 2 && d[1] == ccid::descriptor_type) class_descriptor_ = d;
  if (interrupt_in_) poll();
  if (started_) started_();
}

void CcidClient::stop() { function_ = nullptr; }

// One interrupt IN transfer at a time, at the endpoint's bInterval: after a notification
// the next transfer waits out the period, as a host's periodic schedule keeps it; a halted
// endpoint is cleared and polled again.
void CcidClient::poll() {
  // Copied to a local so that the callbacks hold the number of the binding they began in, not
  // whatever the member holds when they run.
  std::uint64_t generation = generation_;
  function_->in(interrupt_in_, 64, [this, generation](const UsbTransfer& t) {
    if (!bound(generation)) return;
    if (t.ok() && !t.data.empty()) {
      notifications_.push_back({function_->env().now(), t.data});
      function_->log("notification " + ccid::describe_notification(t.data));
      // The interval counts milliseconds here: 8 puts the next transfer 8 ms after the
      // notification.
      function_->env().schedule(from_seconds(1e-3) * interval_, [this, generation] {
        if (bound(generation)) poll();
      });
      return;
    }
    if (t.status == UsbStatus::Stall) {
      function_->clear_halt(interrupt_in_, [this, generation](const UsbTransfer& c) {
        if (bound(generation) && c.ok()) poll();
      });
      return;
    }
    // An empty packet or a time-out is polled again at once. Any other failure is logged and ends
    // the chain until the next start, as does a halt that could not be cleared.
    if (t.ok() || t.status == UsbStatus::Timeout) poll();
    else function_->log(std::string("interrupt IN: ") + to_string(t.status));
  });
}

// ---- commands ----

void CcidClient::command(CcidMessage c, Done done) {
  // The caller's seq and length are overwritten here. A number is used up even when no device is
  // bound.
  c.seq = seq_++;
  c.length = static_cast<std::uint32_t>(c.data.size());
  // Built before the binding test so that a result for a failed command still shows what was to be
  // sent.
  std::vector<std::uint8_t> sent = c.bytes();
  if (!function_) {
    CcidResult r;
    r.transport = UsbStatus::Disconnected;
    r.sent = std::move(sent);
    return done(r);
  }
  function_->out(bulk_out_, sent, [this, sent, done = std::move(done)](const UsbTransfer& t) {
    if (t.ok() && function_) return receive(sent, done);
    CcidResult r;
    // A transfer that went well gets here only if the device was unbound meanwhile, hence the
    // disconnection.
    r.transport = t.ok() ? UsbStatus::Disconnected : t.status;
    r.sent = sent;
    done(r);
  });
}

void CcidClient::power_on(std::uint8_t power_select, Done done) {
  CcidMessage c;
  c.type = ccid::IccPowerOn;
  c.specific[0] = power_select;
  command(std::move(c), std::move(done));
}

void CcidClient::xfr_block(std::vector<std::uint8_t> tpdu, Done done, std::uint8_t bwi) {
  CcidMessage c;
  c.type = ccid::XfrBlock;
  c.specific[0] = bwi;
  c.data = std::move(tpdu);
  command(std::move(c), std::move(done));
}

// Clock first, then rate, four bytes each, so command fills in a length of 8. A clock of 4000 goes
// out as A0 0F 00 00.
void CcidClient::set_data_rate_and_clock_frequency(std::uint32_t clock_khz, std::uint32_t rate, Done done) {
  CcidMessage c;
  c.type = ccid::SetDataRateAndClockFrequency;
  put32(c.data, clock_khz);
  put32(c.data, rate);
  command(std::move(c), std::move(done));
}

// ---- responses ----

struct CcidClient::Read {
  CcidResult result;
  UsbTransferPtr transfer;
  Done done;
  // Kept here because function_ may be null by the time the transfer completes, and the time limit
  // must still be cancelled.
  Env* env = nullptr;
  EventId limit = 0;
  // Set by whichever of the transfer and the time limit comes first; the other then returns
  // without calling `done` again.
  bool finished = false;
};

void CcidClient::receive(std::vector<std::uint8_t> command, Done done) {
  auto read = std::make_shared<Read>();
  // The command bytes stay with the result for finish_read to compare; if they are too short to
  // parse, that comparison is left out.
  read->result.sent = std::move(command);
  read->done = std::move(done);
  if (!function_) {
    read->result.transport = UsbStatus::Disconnected;
    return read->done(read->result);
  }
  read->env = &function_->env();
  // finish_read takes the bytes from read->transfer, so this callback must not run before `in` has
  // returned and the pointer is stored.
  read->transfer = function_->in(bulk_in_, ccid::max_message, [this, read](const UsbTransfer& t) {
    if (read->finished) return;
    read->env->cancel(read->limit);
    read->result.transport = t.status;
    finish_read(read);
  });
  // The host keeps waiting for the rest of a response that fills its last packet and
  // has no zero-length packet after it; the limit tells that from a slow card.
  read->limit = read->env->schedule(response_limit_, [this, read, limit = response_limit_] {
    if (read->finished) return;
    // The transport is set to Ok and the expiry recorded as a fault, so describe shows the bytes
    // that did arrive. With 128 bytes the text names the missing zero-length packet; with 100, or
    // none, it gives only the limit.
    read->result.transport = UsbStatus::Ok;
    const std::size_t n = read->transfer->data.size();
    char within[48];
    std::snprintf(within, sizeof within, "no response within %g s", to_seconds(limit));
    read->result.faults.push_back(within +
                                  (n && n % 64 == 0 ? ": " + std::to_string(n) +
                                                          " bytes came without a zero-length packet after them"
                                                    : ""));
    finish_read(read);
  });
}

void CcidClient::finish_read(const std::shared_ptr<Read>& read) {
  read->finished = true;
  CcidResult& r = read->result;
  r.bytes = read->transfer->data;
  r.packets = read->transfer->packets;
  auto& faults = r.faults;
  // After a failed transfer or an expired limit the bytes are kept but not parsed, as a partial
  // message would only add misleading faults.
  if (r.transport == UsbStatus::Ok && faults.empty()) {
    if (auto m = CcidMessage::parse(r.bytes)) {
      r.response = *m;
      // Every mismatch is collected rather than only the first. An XfrBlock with bSeq 4 answered
      // by a SlotStatus with bSeq 3 gives two faults, one for the number and one for the type.
      if (m->length != m->data.size())
        faults.push_back("dwLength " + std::to_string(m->length) + ", but " + std::to_string(m->data.size()) +
                         " data bytes came");
      if (auto c = CcidMessage::parse(r.sent)) {
        if (m->seq != c->seq) faults.push_back("bSeq " + hex8(m->seq) + " answers bSeq " + hex8(c->seq));
        if (m->slot != c->slot) faults.push_back("bSlot " + hex8(m->slot) + " answers bSlot " + hex8(c->slot));
        if (m->type != ccid::response_type(c->type))
          faults.push_back(ccid::message_name(c->type) + " answered by " + ccid::message_name(m->type) + ", not " +
                           ccid::message_name(ccid::response_type(c->type)));
      }
    } else {
      faults.push_back("a response of " + std::to_string(r.bytes.size()) + " bytes, shorter than its header");
    }
  }
  // Logging needs a bound device; the caller gets the faults in the result either way.
  if (!faults.empty() && function_) {
    std::string text;
    for (const std::string& f : faults) text += (text.empty() ? "" : "; ") + f;
    function_->log("response: " + text);
  }
  read->done(r);
}

// ---- raw mode ----

void CcidClient::send_raw(std::vector<std::uint8_t> bytes, std::vector<std::size_t> packets, bool zero_packet,
                          std::function<void(UsbStatus)> done) {
  auto chunks = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
  std::size_t at = 0;
  for (std::size_t n : packets) {
    // Each size is cut to the endpoint's packet and to what is left. With 100 bytes, sizes 10 and
    // 80 and 64-byte packets, the chunks are 10 and 64, and the remaining 26 follow as the last
    // one. A size of 0, or one past the end of the bytes, gives an empty chunk.
    n = std::min({n, static_cast<std::size_t>(out_packet_), bytes.size() - at});
    chunks->emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  if (at < bytes.size()) chunks->emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  if (zero_packet) chunks->emplace_back();
  send_packets(chunks, 0, std::move(done));
}

// One transfer per chunk: a chunk of a packet or less is one packet on the bus.
void CcidClient::send_packets(std::shared_ptr<std::vector<std::vector<std::uint8_t>>> chunks, std::size_t at,
                              std::function<void(UsbStatus)> done) {
  // Each completion starts the next chunk, which keeps the order; the first failure ends the run
  // and is reported. The chunks are shared so that the steps need not copy them.
  if (at == chunks->size()) return done(UsbStatus::Ok);
  if (!function_) return done(UsbStatus::Disconnected);
  function_->out(bulk_out_, (*chunks)[at], [this, chunks, at, done = std::move(done)](const UsbTransfer& t) {
    if (!t.ok()) return done(t.status);
    send_packets(chunks, at + 1, done);
  });
}

// ---- class requests ----

UsbTransferPtr CcidClient::class_request(std::uint8_t bmRequestType, std::uint8_t bRequest, std::uint16_t wValue,
                                         std::uint16_t wLength, UsbCallback done) {
  // When unbound, the caller gets a null pointer and `done` is not called, unlike command, which
  // reports a disconnection through it.
  if (!function_) return nullptr;
  UsbSetup setup{bmRequestType, bRequest, wValue, function_->interface().number, wLength};
  return function_->control(setup, {}, std::move(done));
}

UsbTransferPtr CcidClient::abort_request(std::uint8_t slot, std::uint8_t seq, UsbCallback done) {
  // wValue carries the sequence number in its high byte and the slot in its low byte: sequence 5
  // on slot 1 is 0x0501.
  return class_request(usb::CLASS | usb::RECIPIENT_INTERFACE, ccid::ABORT, static_cast<std::uint16_t>(seq << 8 | slot),
                       0, std::move(done));
}

UsbTransferPtr CcidClient::get_clock_frequencies(std::uint16_t length, UsbCallback done) {
  return class_request(usb::TO_HOST | usb::CLASS | usb::RECIPIENT_INTERFACE, ccid::GET_CLOCK_FREQUENCIES, 0, length,
                       std::move(done));
}

UsbTransferPtr CcidClient::get_data_rates(std::uint16_t length, UsbCallback done) {
  return class_request(usb::TO_HOST | usb::CLASS | usb::RECIPIENT_INTERFACE, ccid::GET_DATA_RATES, 0, length,
                       std::move(done));
}

}  // namespace qn48sim
