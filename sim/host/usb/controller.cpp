/*
 * Plays the host side of the bus as events on the environment's clock. Submitted transfers wait in
 * one list; a step picks one, runs a single transaction against the device port and schedules the
 * next step for when the bus is free. The start-of-frame event sets the frame boundary and
 * restarts stepping, so no transaction runs while frames are stopped. Once a transaction leaves a
 * result other than Pending, the entry leaves the list and its callback runs from a separate
 * event.
 */
#include "host/usb/controller.h"

#include <algorithm>

namespace qn48sim {

UsbController::UsbController(Env& env, UsbDevicePort& port, UsbHostTiming timing)
    : env_(env), port_(port), timing_(timing) {}

UsbController::~UsbController() {
  for (EventId e : {sof_event_, step_event_, signal_event_})
    if (e) env_.cancel(e);
  for (Work& w : work_)
    if (w.limit_event) env_.cancel(w.limit_event);
  for (auto& [id, e] : completions_) env_.cancel(e);
}

void UsbController::start_frames() {
  if (running_) return;
  running_ = true;
  // Until the first sof() moves this on, step() finds no room before it and sends nothing.
  next_sof_ = env_.now();
  sof_event_ = env_.schedule(0, [this] { sof(); });
}

void UsbController::stop_frames() {
  running_ = false;
  // Zeroed ids let kick() schedule again later. Transfer time limits are separate events and keep
  // running while frames are stopped.
  for (EventId* e : {&sof_event_, &step_event_}) {
    if (*e) env_.cancel(*e);
    *e = 0;
  }
}

void UsbController::sof() {
  sof_event_ = 0;
  if (!running_) return;
  // The bus carries 11 bits, so 2047 is followed by 0; frames_ keeps the full count for polling
  // periods.
  frame_ = static_cast<std::uint16_t>(++frames_ & 0x7FF);
  port_.sof(frame_);
  next_sof_ = env_.now() + timing_.frame;
  sof_event_ = env_.schedule(timing_.frame, [this] { sof(); });
  kick();
}

void UsbController::reset(Time duration, std::function<void()> done) {
  stop_frames();
  // A signal already under way is replaced, and its `done` never runs.
  if (signal_event_) env_.cancel(signal_event_);
  port_.reset_signal(true);
  signal_event_ = env_.schedule(duration, [this, done = std::move(done)] {
    signal_event_ = 0;
    port_.reset_signal(false);
    reset_toggles();
    start_frames();
    if (done) done();
  });
}

void UsbController::resume(Time duration, std::function<void()> done) {
  stop_frames();
  if (signal_event_) env_.cancel(signal_event_);
  port_.resume_signal(true);
  signal_event_ = env_.schedule(duration, [this, done = std::move(done)] {
    signal_event_ = 0;
    port_.resume_signal(false);
    start_frames();
    if (done) done();
  });
}

void UsbController::submit(UsbTransferPtr t, std::uint16_t max_packet, unsigned interval, Time limit, UsbCallback done) {
  t->status = UsbStatus::Pending;
  if (t->type == usb::CONTROL) t->endpoint = t->data_in ? 0x80 : 0x00;
  // Both values are at least 1: a packet size of 0 would never advance an OUT transfer.
  Work w{next_id_++, std::move(t), std::max<std::uint16_t>(max_packet, 1), std::max(interval, 1u), std::move(done)};
  w.stage = w.t->type == usb::CONTROL ? Stage::Setup : Stage::Data;
  if (pcap_) pcap_->submitted(*w.t, w.id, w.t->type == usb::INTERRUPT ? w.interval : 0, env_.now());
  std::uint64_t id = w.id;
  w.limit_event = env_.schedule(limit, [this, id] {
    auto it = std::find_if(work_.begin(), work_.end(), [id](const Work& x) { return x.id == id; });
    if (it == work_.end()) return;
    it->limit_event = 0;
    finish(*it, UsbStatus::Timeout, 0);
    work_.erase(it);
  });
  work_.push_back(std::move(w));
  kick();
}

void UsbController::cancel_all(UsbStatus status) {
  for (Work& w : work_) finish(w, status, 0);
  work_.clear();
}

// Only schedules the completion: the status is set and the callback runs from that event, so
// callbacks do not change work_ while a caller walks it. `done` is moved out, so the caller must
// then remove the entry.
void UsbController::finish(Work& w, UsbStatus status, Time after) {
  if (w.limit_event) env_.cancel(w.limit_event);
  std::uint64_t id = w.id;
  unsigned interval = w.t->type == usb::INTERRUPT ? w.interval : 0;
  completions_[id] = env_.schedule(after, [this, id, interval, t = w.t, done = std::move(w.done), status] {
    completions_.erase(id);
    t->status = status;
    if (pcap_) pcap_->completed(*t, id, interval, env_.now());
    if (done) done(*t);
  });
}

void UsbController::kick() {
  if (!running_ || step_event_) return;
  Time now = env_.now();
  step_event_ = env_.schedule(bus_free_ > now ? bus_free_ - now : 0, [this] { step(); });
}

// Interrupt pipes first, each once per polling period; then the control and bulk
// transfers in turn. A pipe carries its transfers one after another.
UsbController::WorkList::iterator UsbController::pick(Time now) {
  auto first_of_pipe = [this](WorkList::iterator it) {
    return std::none_of(work_.begin(), it, [&](const Work& x) { return key(x) == key(*it); });
  };
  // With an interval of 8, a transfer served in frame 100 is due again in frame 108; a NAK counts
  // as served.
  for (auto it = work_.begin(); it != work_.end(); ++it)
    if (it->t->type == usb::INTERRUPT && first_of_pipe(it) &&
        (it->served_frame < 0 || frames_ - static_cast<std::uint64_t>(it->served_frame) >= it->interval))
      return it;
  auto ready = [&](WorkList::iterator it) {
    return it->t->type != usb::INTERRUPT && it->next_try <= now && first_of_pipe(it);
  };
  auto fallback = work_.end();
  // Ids rise along the list. With 3, 5 and 7 ready and rr_ at 5, 7 goes next; then none is above 7
  // and the fallback 3 is taken.
  for (auto it = work_.begin(); it != work_.end(); ++it) {
    if (!ready(it)) continue;
    if (it->id > rr_) return it;
    if (fallback == work_.end()) fallback = it;
  }
  return fallback;
}

void UsbController::step() {
  step_event_ = 0;
  if (!running_) return;
  Time now = env_.now();
  auto it = pick(now);
  if (it == work_.end()) {
    // Wakes for the earliest NAK retry inside this frame; otherwise the next sof() kicks.
    Time wake = next_sof_;
    for (const Work& w : work_)
      if (w.t->type != usb::INTERRUPT && w.next_try > now) wake = std::min(wake, w.next_try);
    if (wake < next_sof_) step_event_ = env_.schedule(wake - now, [this] { step(); });
    return;
  }
  // Reserves time for a full packet, as the real size is not known yet. With the default timing a
  // transaction must end within 990 us of the start of frame; otherwise it waits for the next
  // sof().
  if (now + usb_transaction_time(it->max_packet) + timing_.end_of_frame > next_sof_) return;
  if (it->t->type != usb::INTERRUPT) rr_ = it->id;
  else it->served_frame = static_cast<std::int64_t>(frames_);
  Time used = transact(*it);
  bus_free_ = now + used + timing_.gap;
  if (it->result != UsbStatus::Pending) {
    finish(*it, it->result, used);
    work_.erase(it);
  }
  step_event_ = env_.schedule(bus_free_ - now, [this] { step(); });
}

Time UsbController::transact(Work& w) {
  switch (w.stage) {
    case Stage::Setup: return setup_stage(w);
    case Stage::Data: return w.t->data_in ? in_packet(w, false) : out_packet(w, false);
    case Stage::Status: break;
  }
  // The status stage runs against the data: OUT after a read, IN after a write or when there was
  // no data.
  return has_data_stage(*w.t) && w.t->data_in ? out_packet(w, true) : in_packet(w, true);
}

Time UsbController::setup_stage(Work& w) {
  Time used = usb_transaction_time(8);
  if (port_.setup(w.t->address, w.t->setup.bytes()) != UsbHandshake::Ack) return error(w, used);
  w.errors = 0;
  if (has_data_stage(*w.t)) {
    w.stage = Stage::Data;
    limit_stage(w, timing_.data_packet_limit, "no data packet within 500 ms of the setup stage");
  } else if (w.t->status_stage) {
    w.stage = Stage::Status;
    limit_stage(w, timing_.status_limit, "no status stage within 50 ms of the setup stage");
  } else {
    w.result = UsbStatus::Ok;
  }
  // SETUP goes as DATA0, so the stage after it starts with DATA1.
  w.data1 = true;
  return used;
}

// Only standard requests are held to USB 2.0's stage limits; the others have the
// transfer's own time limit.
void UsbController::limit_stage(Work& w, Time limit, std::string what) {
  // Bits 5 and 6 give the request type: 0x80 is standard and gets a deadline, 0xA1 is a class
  // request and does not.
  if ((w.t->setup.bmRequestType & 0x60) != 0) return;
  w.deadline = env_.now() + limit;
  w.deadline_missed = std::move(what);
}

Time UsbController::error(Work& w, Time used) {
  // Failures add up until an acknowledged packet clears them; a NAK does not. By default the third
  // ends the transfer.
  if (++w.errors >= timing_.error_limit) w.result = UsbStatus::NoResponse;
  return used;
}

void UsbController::nak(Work& w, Time now, Time used) {
  ++w.t->naks;
  if (w.t->type != usb::INTERRUPT) w.next_try = now + used + timing_.nak_retry;
  if (control(w) && w.deadline && now + used > w.deadline) {
    w.result = UsbStatus::Timeout;
    w.t->overran = w.deadline_missed;
  }
}

void UsbController::after_data(Work& w) {
  if (!control(w) || !w.t->status_stage) {
    w.result = UsbStatus::Ok;
    return;
  }
  w.stage = Stage::Status;
  w.data1 = true;
  limit_stage(w, timing_.status_limit, "no status stage within 50 ms of the last data packet");
}

// An IN packet with the wrong toggle repeats one already taken: acknowledged, dropped.
Time UsbController::in_packet(Work& w, bool status_stage) {
  UsbTransfer& t = *w.t;
  UsbInReply r = port_.in(t.address, t.endpoint & 0x0F);
  Time used = usb_handshake_time();
  switch (r.handshake) {
    case UsbHandshake::None: return error(w, used);
    case UsbHandshake::Nak: nak(w, env_.now(), used); return used;
    case UsbHandshake::Stall: w.result = UsbStatus::Stall; return used;
    case UsbHandshake::Ack: break;
  }
  used = usb_transaction_time(r.data.size());
  w.errors = 0;
  bool& d1 = data1(w);
  if (r.data1 != d1) {
    ++t.toggle_errors;
    return used;
  }
  d1 = !d1;
  if (status_stage) {
    w.result = r.data.empty() ? UsbStatus::Ok : UsbStatus::Overflow;
    return used;
  }
  t.packets.push_back(r.data.size());
  // Bytes beyond the buffer are cut and end the transfer as Overflow. Reading 271 bytes in 64-byte
  // packets takes four full ones (256) and one of 15; a last packet of 16 would keep 15 and
  // overflow.
  std::size_t take = std::min(r.data.size(), t.length - t.actual);
  t.data.insert(t.data.end(), r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(take));
  t.actual += take;
  if (take < r.data.size() || r.data.size() > w.max_packet) w.result = UsbStatus::Overflow;
  else if (r.data.size() < w.max_packet || t.actual == t.length) after_data(w);
  else if (control(w)) limit_stage(w, timing_.data_packet_limit, "no data packet within 500 ms of the one before");
  return used;
}

// A transfer whose length is a multiple of the packet size ends with a zero-length
// packet only when it asks for one.
Time UsbController::out_packet(Work& w, bool status_stage) {
  UsbTransfer& t = *w.t;
  // A NAK or error leaves offset and toggle alone, so the next try sends the same packet.
  std::size_t n = status_stage ? 0 : std::min<std::size_t>(w.max_packet, t.out.size() - w.offset);
  std::span<const std::uint8_t> chunk(t.out.data() + (status_stage ? 0 : w.offset), n);
  bool& d1 = data1(w);
  UsbHandshake hs = port_.out(t.address, t.endpoint & 0x0F, d1, chunk);
  Time used = usb_transaction_time(n);
  switch (hs) {
    case UsbHandshake::None: return error(w, used);
    case UsbHandshake::Nak: nak(w, env_.now(), used); return used;
    case UsbHandshake::Stall: w.result = UsbStatus::Stall; return used;
    case UsbHandshake::Ack: break;
  }
  w.errors = 0;
  d1 = !d1;
  if (status_stage) {
    w.result = UsbStatus::Ok;
    return used;
  }
  t.packets.push_back(n);
  w.offset += n;
  t.actual = w.offset;
  // With 128 bytes, 64-byte packets and zero_packet set, the second full packet keeps the transfer
  // open; the third has n = 0 and ends it.
  bool more_zlp = t.zero_packet && n == w.max_packet;
  if (w.offset == t.out.size() && !more_zlp) after_data(w);
  else if (control(w)) limit_stage(w, timing_.data_packet_limit, "no data packet within 500 ms of the one before");
  return used;
}

}  // namespace qn48sim
