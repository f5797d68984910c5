// The service's dialogue as a protothread over the connection's protosocket: each step
// that cannot finish returns and goes on at the connection's next event.
#include "hello-world.h"

#include "uip.h"

namespace {

constexpr unsigned short PORT = 1000;
constexpr char GREETING[] = "Hello. What is your name?\n";
constexpr char HELLO[] = "Hello ";

// Steps of the dialogue, kept in the protothread's continuation.
constexpr lc_t GREET = 1;
constexpr lc_t READ_NAME = 2;
constexpr lc_t SEND_HELLO = 3;
constexpr lc_t SEND_NAME = 4;

unsigned int length(const char *text) {
  unsigned int n = 0;
  while (text[n] != 0) {
    n++;
  }
  return n;
}

// Copies the line just read and ends it with a zero so that length can measure it. A marker that
// fitted is copied too: "Bob" and its line feed give n = 4. Longer lines were cut to the buffer's
// ten bytes, and name has room for those and the zero.
void keep_name(hello_world_state *s) {
  unsigned int n = psock_datalen(&s->p);
  if (n > sizeof s->inputbuffer) {
    n = sizeof s->inputbuffer;
  }
  for (unsigned int i = 0; i < n; i++) {
    s->name[i] = s->inputbuffer[i];
  }
  s->name[n] = 0;
}

void dialogue(hello_world_state *s) {
  psock *p = &s->p;
  switch (p->pt.lc) {
    case 0:
    case GREET:
      // Recorded before the send, so that after a wait the next event resumes here and repeats the
      // call with the same arguments.
      p->pt.lc = GREET;
      if (psock_send(p, GREETING, sizeof GREETING - 1) == PSOCK_WAITING) {
        return;
      }
      p->pt.lc = READ_NAME;
      [[fallthrough]];
    case READ_NAME:
      if (psock_readto(p, '\n') == PSOCK_WAITING) {
        return;
      }
      keep_name(s);
      p->pt.lc = SEND_HELLO;
      [[fallthrough]];
    case SEND_HELLO:
      if (psock_send(p, HELLO, sizeof HELLO - 1) == PSOCK_WAITING) {
        return;
      }
      p->pt.lc = SEND_NAME;
      [[fallthrough]];
    case SEND_NAME:
      if (psock_send(p, s->name, length(s->name)) == PSOCK_WAITING) {
        return;
      }
      // Reached once the name is acknowledged, or at once if it is empty. The assignment drops the
      // event bits and leaves UIP_CLOSE alone.
      uip_flags = UIP_CLOSE;
      p->pt.lc = 0;
      return;
    default:
      p->pt.lc = 0;
      return;
  }
}

}  // namespace

extern "C" void hello_world_init(void) { uip_listen(htons(PORT)); }

extern "C" void hello_world_appcall(void) {
  hello_world_state *s = &uip_conn->appstate;
  if ((uip_flags & UIP_CONNECTED) != 0) {
    // Also sets lc to 0, so a new connection starts at the greeting.
    psock_init(&s->p, reinterpret_cast<unsigned char *>(s->inputbuffer), sizeof s->inputbuffer);
  }
  dialogue(s);
}
