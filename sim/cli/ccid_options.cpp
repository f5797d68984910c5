/*
 * Sends a list of TPDUs through the simulated host's reader client and makes unanswered ones fail
 * the run. Each option shares one Tpdu between a set-up step, which puts it on a static list, and
 * a finish step, which judges it at the end. When the client starts, a CcidRunner takes over that
 * list, waits for the slot, powers the card on and sends the TPDUs strictly in turn, the callback
 * of one answer starting the next.
 */
#include "cli/ccid_options.h"
#include "core/text.h"

#include <cctype>
#include <cstdio>

#include "host/usb/ccid.h"

namespace qn48sim::cli {

namespace {

constexpr std::size_t tpdu_min = 4, tpdu_max = 260;

struct Tpdu {
  std::vector<std::uint8_t> bytes;
  std::string text;     // as given
  std::string failure;  // set when it was not answered
  bool done = false;
};
using Tpdus = std::vector<std::shared_ptr<Tpdu>>;
// Meeting point of the options' set-up steps, which fill the list, and the client's start
// callback, which empties it.
Tpdus& tpdus() {
  static Tpdus list;
  return list;
}

// Pairs of hex digits, blanks allowed between pairs; false for anything else.
bool parse_hex(const std::string& text, std::vector<std::uint8_t>& out) {
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    // A blank may not split a pair: "00 84" gives two bytes, "0 084" fails at its first digit and
    // "008" at its last, which has no partner.
    if (at + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at])) ||
        !std::isxdigit(static_cast<unsigned char>(text[at + 1])))
      return false;
    out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
    at += 2;
  }
  return true;
}

// "bStatus 0x41, bError 0xFE ICC mute".
std::string failure_of(const CcidResult& r) {
  if (!r.ok()) {
    std::string text = r.transport != UsbStatus::Ok ? r.describe() : "";
    for (const std::string& f : r.faults) text += (text.empty() ? "" : "; ") + f;
    return text;
  }
  char status[16];
  std::snprintf(status, sizeof status, "0x%02X", r.response.status());
  return std::string("bStatus ") + status + ", bError " + ccid::describe_error(r.response.error());
}

// Power-on, then the TPDUs one after another.
class CcidRunner : public std::enable_shared_from_this<CcidRunner> {
 public:
  CcidRunner(CcidClient& client, Tpdus list) : client_(client), list_(std::move(list)) {}

  void run() { wait_for_slot(0); }

 private:
  // A host learns the slot's state from the reader's first notification (waiting at most
  // 100 ms for it) and powers a card that is there.
  void wait_for_slot(unsigned waited_ms) {
    const auto& seen = client_.notifications();
    // Bit 0 of the second byte tells whether a card is present. A notification of any other length
    // is not read as an empty slot and leads to power-on below.
    if (!seen.empty() && seen[0].bytes.size() == 2 && !(seen[0].bytes[1] & 1)) {
      log("no card in the slot: nothing sent");
      for (auto& t : list_) t->failure = "not sent: no card in the slot";
      return;
    }
    if (!seen.empty() || waited_ms >= 100 || !client_.function()) return power_on();
    // Polls every 5 ms of simulated time, so at most 20 times. The copy of self in each callback
    // keeps the runner alive, as its creator drops its own pointer right after run().
    auto self = shared_from_this();
    client_.function()->env().schedule(from_seconds(5e-3), [self, waited_ms] { self->wait_for_slot(waited_ms + 5); });
  }
  void power_on() {
    auto self = shared_from_this();
    client_.power_on(1, [self](const CcidResult& r) {
      if (!r.ok() || r.failed()) {
        self->log("IccPowerOn failed: " + failure_of(r));
        for (auto& t : self->list_) t->failure = "not sent: the card did not power on";
        return;
      }
      self->log("ATR " + hex(r.response.data));
      self->next(0);
    });
  }
  void log(const std::string& text) {
    if (client_.function()) client_.function()->log(text);
  }
  void next(std::size_t at) {
    if (at == list_.size()) return log(list_.empty() ? "no TPDUs to send" : "TPDUs done");
    auto self = shared_from_this();
    client_.xfr_block(list_[at]->bytes, [self, at](const CcidResult& r) {
      Tpdu& t = *self->list_[at];
      const std::string sent = hex(t.bytes);
      if (!r.ok()) {
        t.failure = failure_of(r);
        self->log(sent + ": " + t.failure);
        // Without a usable reply the chain ends here, so the rest are marked now and their finish
        // steps can say why.
        for (std::size_t i = at + 1; i < self->list_.size(); ++i) self->list_[i]->failure = "not sent";
        return;
      }
      // A reply that reports a failure still counts as answered: it is logged and the next TPDU
      // goes out.
      t.done = true;
      self->log(r.failed() ? sent + " failed: " + failure_of(r) : sent + " -> " + hex(r.response.data));
      self->next(at + 1);
    });
  }

  CcidClient& client_;
  Tpdus list_;
};

}  // namespace

std::unique_ptr<UsbClient> ccid_client(const std::vector<std::string>&) {
  auto client = std::make_unique<CcidClient>();
  client->on_start([ccid = client.get(), ran = std::make_shared<bool>(false)] {
    if (*ran) return;  // once per run, not on each configuration
    *ran = true;
    // Only the list moves; the finish steps hold the same Tpdu objects and see what the runner
    // writes into them.
    auto runner = std::make_shared<CcidRunner>(*ccid, std::move(tpdus()));
    tpdus().clear();
    runner->run();
  });
  return client;
}

bool ccid_apdu(Settings& s, const std::string& argument, std::string& error) {
  auto t = std::make_shared<Tpdu>();
  t->text = argument;
  if (!parse_hex(argument, t->bytes) || t->bytes.size() < tpdu_min || t->bytes.size() > tpdu_max) {
    error = "'" + argument + "' is not a TPDU of 4 to 260 hex bytes, such as 0084000008";
    return false;
  }
  s.setup.push_back([t](Simulation&, std::string&) {
    tpdus().push_back(t);
    return true;
  });
  s.finish.push_back([t](Simulation&, std::string& error) {
    if (t->done) return true;
    error = "--ccid-apdu " + t->text + ": " + (t->failure.empty() ? "not answered by the end of the run" : t->failure);
    return false;
  });
  return true;
}

}  // namespace qn48sim::cli
