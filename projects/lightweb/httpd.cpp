// The page server. A page is queued without copying, so each connection sends from a
// copy of its own that stays intact until the peer has acknowledged all of it (or the
// connection is gone); the next request's count goes into the next copy.
#include "httpd.h"

#include <stdio.h>
#include <string.h>

#include "utility/stdio.h"

namespace {

constexpr u16_t HTTP_PORT = 80;
constexpr unsigned int COUNT_OFFSET = 119;
constexpr size_t COUNT_BYTES = 13;  // digits and the terminator
// A connection that has sent no request after this many slow-timer periods (500 ms)
// is dropped, so silent clients cannot hold both connection records.
constexpr u8_t SILENT_POLLS = 20;

// One copy of the page per connection record: a record has at most one page in flight,
// and its copy is free again once the peer has acknowledged every byte of it.
struct Page {
  char bytes[INDEX_BYTES];
  u16_t unacknowledged;
};
Page pages[MEMP_NUM_TCP_PCB];

Page *TakePage(void) {
  for (Page &page : pages) {
    if (page.unacknowledged == 0) {
      page.unacknowledged = INDEX_BYTES;
      memcpy(page.bytes, indexdata, INDEX_BYTES);
      return &page;
    }
  }
  return nullptr;
}

void FreePage(void *arg) {
  if (arg != nullptr) {
    static_cast<Page *>(arg)->unacknowledged = 0;
  }
}

err_t httpd_sent(void *arg, struct tcp_pcb *pcb, u16_t length) {
  Page *page = static_cast<Page *>(arg);
  if (page != nullptr) {
    page->unacknowledged = length < page->unacknowledged ? page->unacknowledged - length : 0;
    if (page->unacknowledged == 0) {
      tcp_arg(pcb, nullptr);
    }
  }
  return ERR_OK;
}

// The connection is gone (reset, aborted or timed out).
void httpd_err(void *arg, err_t) { FreePage(arg); }

// Still no request: the connection is dropped and its record freed.
err_t httpd_poll(void *, struct tcp_pcb *pcb) {
  tcp_abort(pcb);
  return ERR_ABRT;
}

bool IsCrLf(const unsigned char *bytes, unsigned int at, unsigned int length) {
  return at + 1 < length && bytes[at] == '\r' && bytes[at + 1] == '\n';
}

// "GET /" followed by CR LF at once, or nine characters later.
bool IsRootRequest(const struct pbuf *p) {
  const unsigned char *bytes = static_cast<const unsigned char *>(p->payload);
  return p->len >= 7 && memcmp(bytes, "GET /", 5) == 0 &&
         (IsCrLf(bytes, 5, p->len) || IsCrLf(bytes, 14, p->len));
}

// The count at its place in the page, the terminator replaced by a blank.
void WriteCount(void) {
  const int digits = snprintf(indexdata + COUNT_OFFSET, COUNT_BYTES, "%0u", reqcount);
  if (digits != -1) {
    indexdata[COUNT_OFFSET + digits] = ' ';
  }
}

void SendPage(struct tcp_pcb *pcb) {
  WriteCount();
  reqcount++;
  Page *page = TakePage();
  if (page == nullptr) {
    return;
  }
  tcp_arg(pcb, page);
  tcp_sent(pcb, httpd_sent);
  if (tcp_write(pcb, page->bytes, INDEX_BYTES, 0) != ERR_OK) {
    FreePage(page);
    tcp_arg(pcb, nullptr);
  }
}

// The received bytes are taken, so that tcp_close sends what is queued instead of a
// reset; a FIN that came with them is in the window only after this callback.
void TakeReceived(struct tcp_pcb *pcb, u16_t length) {
  tcp_recved(pcb, length);
  if (pcb->state == CLOSE_WAIT) {
    tcp_recved(pcb, 1);
  }
}

}  // namespace

extern "C" {

char indexdata[INDEX_BYTES] =
    "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<html> <head><title>lwIP test page</title>"
    "</head> <body> Small test page.#               </body> </html>";
unsigned int reqcount;

err_t httpd_init(void) {
  struct tcp_pcb *pcb = tcp_new();
  if (pcb == nullptr) {
    printf("F: Fail to create PCB\n\r");
    return ERR_BUF;
  }
  const err_t e = tcp_bind(pcb, IP4_ADDR_ANY, HTTP_PORT);
  if (e != ERR_OK) {
    printf("E: tcp_bind %x\n\r", e);
    return e;
  }
  struct tcp_pcb *listening = tcp_listen(pcb);
  if (listening == nullptr) {
    printf("E: tcp_listen\n\r");
    return ERR_BUF;
  }
  tcp_accept(listening, httpd_accept);
  return ERR_OK;
}

err_t httpd_accept(void *, struct tcp_pcb *pcb, err_t err) {
  if (err != ERR_OK) {
    return err;
  }
  tcp_recv(pcb, httpd_recv);
  tcp_err(pcb, httpd_err);
  tcp_poll(pcb, httpd_poll, SILENT_POLLS);
  return ERR_OK;
}

err_t httpd_recv(void *, struct tcp_pcb *pcb, struct pbuf *p, err_t err) {
  if (err != ERR_OK) {
    return err;
  }
  tcp_poll(pcb, nullptr, 0);
  if (p != nullptr) {
    if (IsRootRequest(p)) {
      SendPage(pcb);
    }
    TakeReceived(pcb, p->tot_len);
    pbuf_free(p);
  }
  tcp_close(pcb);
  return ERR_OK;
}
}
