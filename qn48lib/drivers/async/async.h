#pragma once
// Asynchronous-transfer record: a status to poll, a completion callback and storage for
// the driver that runs the transfer. Owned by the caller until the transfer has ended.

inline constexpr unsigned char AsyncStatus_Pending = 0xFF;
inline constexpr unsigned char AsyncStatus_Done = 0;

struct Async {
  volatile unsigned char status;  // AsyncStatus_Pending while running, else the driver's result
  void (*callback)(Async *);      // may be null
  unsigned int pStorage[4];       // the driver's own
};

extern "C" {
// 1 unless the status is AsyncStatus_Pending.
unsigned char ASYNC_IsFinished(Async *pAsync);
}
