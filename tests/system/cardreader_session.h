// cardreader in the simulator with the host's CCID client on its interface and the
// smart card of `--card` in the socket: commands run to their response, the card taken out
// and put back.
#pragma once

#include <optional>

#include "board/smart_card.h"
#include "host/usb/ccid.h"
#include "usb_session.h"

namespace qn48sim {

inline BoardConfig card_config(const std::string& card) {
  BoardConfig config;
  config.card = card;
  return config;
}

class CardreaderSession : public UsbSession {
 public:
  // `card` as --card takes it; empty: the default card.
  explicit CardreaderSession(const std::string& card = "") : UsbSession(card_config(card)) {}

  // The image of `layout`, plugged in, configured and its first slot change received.
  ::testing::AssertionResult start(const char* layout) {
    if (!load(testing::image("cardreader", layout))) return ::testing::AssertionFailure() << sim.error();
    auto client = std::make_unique<CcidClient>();
    ccid = client.get();
    host->add_client(std::move(client));
    host->plug();
    return run_until([&] { return ccid->ready() && !ccid->notifications().empty(); }, 3.0);
  }
  SmartCard* card() { return sim.machine().find<SmartCard>("smart_card"); }

  // Runs one exchange of the client to its end.
  CcidResult wait(const std::function<void(CcidClient::Done)>& begin, double seconds = 6.0) {
    std::optional<CcidResult> result;
    begin([&](const CcidResult& r) { result = r; });
    EXPECT_TRUE(run_until([&] { return result.has_value(); }, seconds));
    if (result) return *result;
    CcidResult none;
    none.transport = UsbStatus::Pending;
    return none;
  }
  CcidResult command(CcidMessage m) {
    return wait([&](CcidClient::Done done) { ccid->command(std::move(m), std::move(done)); });
  }
  CcidResult command(std::uint8_t type, Bytes data = {}, std::array<std::uint8_t, 3> specific = {}) {
    return command(CcidMessage{type, 0, 0, 0, specific, std::move(data)});
  }
  // `bytes` as one bulk transfer (a zero-length packet after it when asked), then the
  // response read and checked against their header.
  CcidResult raw(const Bytes& bytes, bool zero_packet = false) {
    std::optional<UsbStatus> sent;
    ccid->send_raw(bytes, {}, zero_packet, [&](UsbStatus s) { sent = s; });
    return wait([&](CcidClient::Done done) { ccid->receive(bytes, std::move(done)); });
  }
  // A message with any dwLength (the client's own commands carry their data's).
  static Bytes message(std::uint8_t type, std::uint8_t seq, std::uint32_t length, const Bytes& data,
                       std::uint8_t slot = 0) {
    return CcidMessage{type, length, slot, seq, {}, data}.bytes();
  }

  CcidClient* ccid = nullptr;
};

}  // namespace qn48sim
