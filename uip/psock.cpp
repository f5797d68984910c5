// Protosockets. Every byte the engine has acknowledged is taken into the input buffer in
// the very call that brought it, whether a read is waiting for it or a send is: the line
// under way is built there (copied up to the marker while it fits, the rest of an
// over-long line skipped up to the marker), and bytes behind a finished line are kept
// behind it, as many as the buffer's free room holds, for the next read.
#include "psock.h"

#include "uip.h"

namespace {

constexpr unsigned char STATE_NONE = 0;
constexpr unsigned char STATE_ACKED = 1;
constexpr unsigned char STATE_DATA_SENT = 6;

constexpr lc_t SENDING = 1;

// Where the line in the input buffer stands.
constexpr unsigned char LINE_NONE = 0;      // nothing under way, the buffer is free
constexpr unsigned char LINE_PART = 1;      // begun, its marker not yet seen
constexpr unsigned char LINE_READY = 2;     // complete, not yet handed to a read
constexpr unsigned char LINE_RETURNED = 3;  // handed to the application by the last read

// Bytes behind the line, after those kept already, while the buffer has room.
void keep(psock *s, const unsigned char *from, unsigned int n) {
  if (s->readlen == 0) {
    s->readptr = s->buf.ptr;
  }
  unsigned char *at = s->readptr + s->readlen;
  unsigned char *const end = s->bufptr + s->bufsize;
  for (; n > 0 && at < end; n--) {
    *at++ = *from++;
    s->readlen++;
  }
}

// Bytes of the line under way; what follows its marker is kept for the next read. The
// source may be the kept bytes themselves: the copy only moves bytes towards the start.
void scan(psock *s, const unsigned char *from, unsigned int n) {
  while (n > 0 && s->line == LINE_PART) {
    const unsigned char b = *from++;
    n--;
    if (s->buf.left > 0) {
      *s->buf.ptr++ = b;
      s->buf.left--;
    }
    if (b == s->marker) {
      s->line = LINE_READY;
    }
  }
  keep(s, from, n);
}

// A new line from the start of the buffer, beginning with the bytes kept behind the last.
void begin_line(psock *s) {
  s->buf.ptr = s->bufptr;
  s->buf.left = s->bufsize;
  s->line = LINE_PART;
  const unsigned char *kept = s->readptr;
  const unsigned int n = s->readlen;
  s->readlen = 0;
  scan(s, kept, n);
}

// This event's new data, taken once: uip_len is 0 afterwards.
void take_new_data(psock *s) {
  if ((uip_flags & UIP_NEWDATA) == 0 || uip_len == 0) {
    return;
  }
  if (s->line == LINE_NONE) {
    begin_line(s);
  }
  if (s->line == LINE_PART) {
    scan(s, uip_appdata, uip_len);
  } else {
    keep(s, uip_appdata, uip_len);
  }
  uip_len = 0;
}

unsigned char send_data(psock *s) {
  if (s->state != STATE_DATA_SENT) {
    s->sentlen = s->sendlen < uip_conn->mss ? s->sendlen : uip_conn->mss;
  } else if ((uip_flags & UIP_REXMIT) == 0) {
    return 0;
  }
  // A retransmission repeats the piece in flight whole, whatever the window is now.
  uip_send(s->sendptr, s->sentlen);
  s->state = STATE_DATA_SENT;
  return 1;
}

unsigned char data_acked(psock *s) {
  if (s->state != STATE_DATA_SENT || (uip_flags & UIP_ACKDATA) == 0) {
    return 0;
  }
  s->sendptr += s->sentlen;
  s->sendlen = static_cast<unsigned short>(s->sendlen - s->sentlen);
  s->state = STATE_ACKED;
  return 1;
}

}  // namespace

extern "C" void psock_init(psock *s, unsigned char *buffer, unsigned int size) {
  s->state = STATE_NONE;
  s->readlen = 0;
  s->bufptr = buffer;
  s->bufsize = static_cast<unsigned short>(size);
  s->buf.ptr = buffer;
  s->buf.left = static_cast<unsigned short>(size);
  s->pt.lc = 0;
  s->psockpt.lc = 0;
  s->marker = '\n';
  s->line = LINE_NONE;
  s->sentlen = 0;
}

// One piece per call: the next goes out only with the acknowledgement of the last.
extern "C" unsigned char psock_send(psock *s, const void *data, unsigned int len) {
  take_new_data(s);
  if (s->psockpt.lc != SENDING) {
    s->psockpt.lc = 0;
    if (len == 0) {
      return PSOCK_EXITED;
    }
    s->sendptr = static_cast<const unsigned char *>(data);
    s->sendlen = static_cast<unsigned short>(len);
    s->state = STATE_NONE;
    s->psockpt.lc = SENDING;
  }
  const unsigned char acked = data_acked(s);
  const unsigned char sent = send_data(s);
  if (acked == 0 || sent == 0 || s->sendlen > 0) {
    return PSOCK_WAITING;
  }
  s->state = STATE_NONE;
  s->psockpt.lc = 0;
  return PSOCK_ENDED;
}

extern "C" unsigned char psock_readto(psock *s, unsigned char c) {
  s->marker = c;
  if (s->line == LINE_NONE || s->line == LINE_RETURNED) {
    begin_line(s);
  }
  take_new_data(s);
  if (s->line != LINE_READY) {
    return PSOCK_WAITING;
  }
  if (psock_datalen(s) == 0) {
    s->line = LINE_NONE;
    return PSOCK_WAITING;
  }
  s->line = LINE_RETURNED;
  return PSOCK_ENDED;
}

extern "C" unsigned char psock_newdata(psock *s) {
  return s->readlen > 0 || s->line == LINE_READY ||
         ((uip_flags & UIP_NEWDATA) != 0 && uip_len > 0);
}
