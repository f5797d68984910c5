// The host controller of the simulated USB host: one root port, 1 ms frames with their
// start-of-frame packets, and the transactions that carry queued transfers: control
// transfers in their three stages, bulk and interrupt transfers with per-pipe data
// toggles, NAK retries, three-strikes transaction errors and time limits.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "host/usb/bus.h"
#include "host/usb/pcap.h"
#include "host/usb/request.h"

namespace qn48sim {

struct UsbHostTiming {
  Time frame = from_seconds(1e-3);
  Time nak_retry = from_seconds(25e-6);  // a NAKed control or bulk transfer tries again
  // Between two transactions, and the end of the frame that no transaction may reach into:
  // 19 bulk transactions of 64 bytes fit a frame, USB 2.0's full-speed maximum.
  Time gap = from_seconds(0.5e-6);
  Time end_of_frame = from_seconds(10e-6);
  unsigned error_limit = 3;
  // USB 2.0's limits of a standard request: each data packet within 500 ms of the setup
  // stage or of the packet before, the status stage within 50 ms of the last data packet
  // (of the setup stage without data stage).
  Time data_packet_limit = from_seconds(500e-3);
  Time status_limit = from_seconds(50e-3);
};

class UsbController {
 public:
  UsbController(Env& env, UsbDevicePort& port, UsbHostTiming timing = {});
  ~UsbController();
  UsbController(const UsbController&) = delete;
  UsbController& operator=(const UsbController&) = delete;

  // Start-of-frame packets (the port is enabled and not suspended while they run).
  void start_frames();
  void stop_frames();
  bool frames_running() const { return running_; }
  std::uint16_t frame() const { return frame_; }

  // Reset and resume signalling on the port; `done` runs at its end. Both stop the
  // frames while they last and start them again afterwards.
  void reset(Time duration, std::function<void()> done);
  void resume(Time duration, std::function<void()> done);

  // Queues a transfer; `max_packet` is the pipe's packet size, `interval` its polling
  // period in frames (interrupt pipes only). The callback runs when the last packet has
  // crossed the bus.
  void submit(UsbTransferPtr t, std::uint16_t max_packet, unsigned interval, Time limit, UsbCallback done);
  // Ends every queued transfer with `status` (port reset, disconnection).
  void cancel_all(UsbStatus status);
  std::size_t queued() const { return work_.size(); }

  // Data toggles of bulk and interrupt pipes restart at DATA0.
  void reset_toggle(std::uint8_t address, std::uint8_t endpoint) { toggles_.erase(pipe_key(address, endpoint)); }
  void reset_toggles() { toggles_.clear(); }

  void set_capture(UsbPcap* pcap) { pcap_ = pcap; }

 private:
  enum class Stage : std::uint8_t { Setup, Data, Status };
  struct Work {
    std::uint64_t id;
    UsbTransferPtr t;
    std::uint16_t max_packet;
    unsigned interval;
    UsbCallback done;
    EventId limit_event = 0;
    Stage stage = Stage::Setup;
    bool data1 = false;
    std::size_t offset = 0;  // OUT bytes sent
    unsigned errors = 0;
    Time next_try = 0;
    std::int64_t served_frame = -1;  // interrupt pipes: frame of the last transaction
    UsbStatus result = UsbStatus::Pending;
    Time deadline = 0;  // standard requests: the next stage's limit, 0 for none
    std::string deadline_missed{};
  };
  using WorkList = std::list<Work>;

  static std::uint16_t pipe_key(std::uint8_t address, std::uint8_t endpoint) {
    return static_cast<std::uint16_t>(address << 8 | endpoint);
  }
  bool has_data_stage(const UsbTransfer& t) const { return t.data_in ? t.length > 0 : !t.out.empty(); }
  void kick();
  void step();
  void sof();
  WorkList::iterator pick(Time now);
  Time transact(Work& w);
  Time setup_stage(Work& w);
  Time in_packet(Work& w, bool status_stage);
  Time out_packet(Work& w, bool status_stage);
  void after_data(Work& w);
  void limit_stage(Work& w, Time limit, std::string what);
  Time error(Work& w, Time used);
  void nak(Work& w, Time now, Time used);
  void finish(Work& w, UsbStatus status, Time after);
  bool control(const Work& w) const { return w.t->type == usb::CONTROL; }
  std::uint16_t key(const Work& w) const { return pipe_key(w.t->address, control(w) ? 0 : w.t->endpoint); }
  // Control transfers keep their toggle per transfer; other pipes across transfers.
  bool& data1(Work& w) { return control(w) ? w.data1 : toggles_[key(w)]; }

  Env& env_;
  UsbDevicePort& port_;
  UsbHostTiming timing_;
  UsbPcap* pcap_ = nullptr;
  WorkList work_;
  std::map<std::uint16_t, bool> toggles_;
  std::uint64_t next_id_ = 1;
  bool running_ = false;
  std::uint64_t frames_ = 0;  // frames since power-on
  std::uint16_t frame_ = 0;
  Time next_sof_ = 0;
  EventId sof_event_ = 0, step_event_ = 0, signal_event_ = 0;
  Time bus_free_ = 0;
  std::uint64_t rr_ = 0;  // round robin: id of the last asynchronous transfer served
  std::map<std::uint64_t, EventId> completions_;  // by transfer id
};

}  // namespace qn48sim
