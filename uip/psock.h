#pragma once
// Protosockets: a block sent over a TCP connection in segments of at most the connection's
// mss, each after the previous one was acknowledged, and lines read into a small buffer up
// to a marker byte. Both return while they wait and go on at the connection's next event.

using lc_t = unsigned short;

// A protothread's continuation: 0 starts from the beginning.
struct pt {
  lc_t lc;
};

struct psock_buf {
  unsigned char *ptr;   // next byte to fill
  unsigned short left;  // free bytes
};

struct psock {
  struct pt pt;                  // the application's own protothread
  struct pt psockpt;             // continuation of psock_send
  const unsigned char *sendptr;  // next byte to send
  unsigned char *readptr;        // unread bytes kept in the input buffer behind the line
  unsigned char *bufptr;         // the application's input buffer
  unsigned short sendlen;        // bytes not yet acknowledged
  unsigned short readlen;        // unread bytes at readptr
  psock_buf buf;                 // the read cursor
  unsigned short bufsize;
  unsigned char state;           // of the send in progress
  unsigned char marker;          // marker of the line being read (a line feed until a read says)
  unsigned char line;            // where the line in the input buffer stands
  unsigned short sentlen;        // bytes handed to uip_send for the piece in flight
};

// Results of psock_send and psock_readto.
inline constexpr unsigned char PSOCK_WAITING = 0;
inline constexpr unsigned char PSOCK_EXITED = 1;
inline constexpr unsigned char PSOCK_ENDED = 2;

extern "C" {
void psock_init(psock *s, unsigned char *buffer, unsigned int size);
unsigned char psock_send(psock *s, const void *data, unsigned int len);
unsigned char psock_readto(psock *s, unsigned char c);
unsigned char psock_newdata(psock *s);
}

// Bytes the last completed read stored.
inline unsigned int psock_datalen(const psock *s) { return s->bufsize - s->buf.left; }
