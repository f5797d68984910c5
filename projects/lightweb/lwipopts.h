/* lwIP settings of lightweb: no operating system, the stack driven from the main loop,
   ARP, IPv4, ICMP echo and TCP only, every pool sized for one small page server. */
#ifndef LIGHTWEB_LWIPOPTS_H
#define LIGHTWEB_LWIPOPTS_H

#define NO_SYS 1
#define LWIP_SOCKET 0
#define LWIP_NETCONN 0
/* The stack is never entered from an interrupt. */
#define SYS_LIGHTWEIGHT_PROT 0
/* The timers run from the main loop's table. */
#define LWIP_TIMERS 0

#define MEM_ALIGNMENT 4
#define MEM_SIZE 1600
#define PBUF_POOL_SIZE 6
#define PBUF_POOL_BUFSIZE 256
#define MEMP_NUM_PBUF 4
#define MEMP_NUM_TCP_PCB 2
#define MEMP_NUM_TCP_PCB_LISTEN 2
#define MEMP_NUM_TCP_SEG 5
#define MEMP_NUM_UDP_PCB 1
#define MEMP_NUM_RAW_PCB 0
#define MEMP_NUM_REASSDATA 0
#define MEMP_NUM_FRAG_PBUF 0
#define MEMP_NUM_NETBUF 0
#define MEMP_NUM_NETCONN 0
#define MEMP_NUM_TCPIP_MSG_API 0
#define MEMP_NUM_TCPIP_MSG_INPKT 0
#define MEMP_NUM_SYS_TIMEOUT 0

#define ARP_TABLE_SIZE 2
/* Ages count in etharp_tmr calls, every 5 s here: an entry lives about 5 minutes, a
   pending one (with the packet it holds) one call. */
#define ARP_MAXAGE 60
#define ARP_MAXPENDING 1

#define IP_DEFAULT_TTL 64
/* Fragments are dropped: nothing would ever free a partial datagram's pool buffers. */
#define IP_REASSEMBLY 0
#define IP_FRAG 0

#define TCP_MSS 128
#define TCP_WND 1024
#define TCP_SND_BUF 1536
#define TCP_SND_QUEUELEN 5
#define LWIP_DISABLE_TCP_SANITY_CHECKS 1
/* Segments ahead of the next expected one are dropped, as nothing frees them. */
#define TCP_QUEUE_OOSEQ 0

#define LWIP_RAW 0
#define LWIP_UDP 0
#define LWIP_DHCP 0
#define LWIP_IPV6 0
#define LWIP_STATS 0

#endif
