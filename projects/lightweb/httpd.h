#pragma once
// One-page HTTP server on TCP port 80: every request line "GET / " or "GET /\r\n" gets
// the page with the count of pages sent; each connection serves one request.
#include "lwip/err.h"
#include "lwip/pbuf.h"
#include "lwip/tcp.h"

inline constexpr unsigned int INDEX_BYTES = 149;  // the page with its closing zero byte

extern "C" {
// The response; the count is written into it from offset 119 for each page.
extern char indexdata[INDEX_BYTES];
// Pages sent.
extern unsigned int reqcount;

// Opens the listening connection: 0, or the error after its console line.
err_t httpd_init(void);
err_t httpd_accept(void *arg, struct tcp_pcb *pcb, err_t err);
err_t httpd_recv(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t err);
}
