// A scripted TCP client on the peer's side of the cable: opens a connection with a chosen
// MSS and window, sends data, FIN and RST when the test says, acknowledges (or withholds,
// or loses) the board's segments as told, answers the board's ARP requests, and
// reassembles the board's stream, noting the first byte skipped or changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/eth_peer.h"
#include "host/net_packet.h"

namespace qn48sim {

struct TcpClientConfig {
  net::Mac mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  net::Ip4 ip{10, 159, 245, 1};
  net::Mac board_mac{0x00, 0x45, 0x56, 0x78, 0x9a, 0xbc};
  net::Ip4 board_ip{10, 159, 245, 156};
  std::uint16_t port = 4000, board_port = 1000;
  std::optional<std::uint16_t> mss = 1460;  // none: the SYN carries no MSS option
  std::uint16_t window = 8192;
  std::uint32_t iss = 0x10000000;
};

class TcpClient {
 public:
  struct Segment {
    Time time;
    net::Tcp tcp;
  };

  TcpClient(EthPeer& peer, const TcpClientConfig& config);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // The SYN; the handshake's ACK follows the SYN-ACK at once and carries `with_ack`.
  void connect(const std::string& with_ack = "");
  // Data (with ACK and PSH, and FIN when `fin`), at the next sequence number.
  void send(const std::string& data, bool fin = false);
  void fin() { send("", true); }
  // The FIN sent again, at its own sequence number, with the acknowledgement of now.
  void repeat_fin();
  void rst();
  // A pure acknowledgement of everything that has arrived (also a window update).
  void ack();
  // The window of later segments; while it is 0 the board's data is refused (not taken,
  // not acknowledged), as by a receiver whose buffer is full.
  void set_window(std::uint16_t window) { state_->config.window = window; }
  // Whether the board's segments are acknowledged as they arrive (the default). While not,
  // every segment sent carries the acknowledgement number last given.
  void auto_ack(bool on) { state_->auto_ack = on; }
  // The board's next `n` segments carrying data are lost on the way.
  void lose_next(unsigned n) { state_->lose = n; }

  const std::string& stream() const { return state_->stream; }
  bool established() const { return state_->established; }
  bool fin_received() const { return state_->fin; }
  bool rst_received() const { return state_->rst; }
  // The first fault in the board's stream, empty while there is none.
  const std::string& error() const { return state_->error; }
  const std::vector<Segment>& segments() const { return state_->segments; }
  // Segments from the board that carried data, lost ones included.
  std::vector<Segment> data_segments() const;
  std::uint32_t board_iss() const { return state_->board_iss; }
  std::uint32_t acknowledged() const { return state_->board_ack; }  // the board's last ACK
  std::uint32_t next_seq() const { return state_->snd_nxt; }

 private:
  struct State {
    EthPeer* peer;
    TcpClientConfig config;
    bool alive = true, auto_ack = true, established = false, fin = false, rst = false, syn_sent = false;
    unsigned lose = 0;
    std::string with_ack, stream, error;
    std::vector<Segment> segments;
    std::uint32_t snd_nxt = 0, rcv_nxt = 0, acked = 0, board_iss = 0, board_ack = 0;

    void frame(const EthPeer::Received& r);
    void arp(const net::Arp& a);
    void segment(Time at, const net::Tcp& t);
    void take(const net::Tcp& t);
    void transmit(std::uint8_t flags, const std::string& data = "", const net::Bytes& options = {},
                  std::uint32_t back = 0);
  };
  std::shared_ptr<State> state_;
};

}  // namespace qn48sim
