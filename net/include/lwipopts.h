// lwIP 2.1.3 options of every network build.
//
// One header for all four network libraries: the kernel API (native or
// CMSIS-RTOS, build switch OS_CMSIS_RTOS) and the web front end (build switch
// LWIP_SOCKET: BSD sockets, else netconn) are the only things that vary, and
// they are chosen in the one block below. Every other option is the same in
// every build. An option not set here keeps lwIP's default (lwip/opt.h); the
// ones that matter to the programs are set explicitly, defaults included, so
// that this file says what the stack is. The checks at the end name the fix.
//
// Differences from the lwIP 1.4.1 configuration these programs were written
// for (handled here and in the operating-system layers, net/ports/):
//  - LWIP_TCPIP_CORE_LOCKING is 0: every netconn, socket and netif call goes
//    to the stack thread by message, as in 1.4.1 (2.x defaults it to 1).
//  - Interface and DHCP calls from other tasks go through the netif API
//    (netifapi_dhcp_start, netifapi_netif_set_addr), which runs them in the
//    stack thread.
//  - The receive and accept mailbox sizes are set: 2.x asserts on 0.
//  - LWIP_COMPAT_SOCKETS is 0: the socket calls are lwip_socket() and
//    friends, no macros named socket() or close() leak into the programs.
//  - IP header checksums of fragments follow CHECKSUM_GEN_IP in 2.x (1.4.1
//    computed them always): they are left to the MAC with the other IP
//    header checksums.
#ifndef LWIPOPTS_H
#define LWIPOPTS_H

// ---- What varies between the builds ------------------------------------------

// The web front end: LWIP_SOCKET (the project's switch, also lwIP's own
// option) compiles sockets.c and gives every netconn its socket number, so
// it changes the library, not only the program.
#if !defined(LWIP_SOCKET)
#define LWIP_SOCKET 0
#endif

// The stack thread's priority, in the unit sys_thread_new takes: a kernel
// priority in native builds (0 most urgent), a CMSIS priority in CMSIS-RTOS
// builds (osPriorityAboveNormal = 1, kernel level 2). Level 2 either way.
#if defined(OS_CMSIS_RTOS)
#define TCPIP_THREAD_PRIO 1
#else
#define TCPIP_THREAD_PRIO 2
#endif

// ---- Operating system -----------------------------------------------------------

#define NO_SYS                  0    // the stack runs in its own thread over the kernel
#define SYS_LIGHTWEIGHT_PROT    1    // SYS_ARCH_PROTECT: a recursive kernel mutex
#define LWIP_TCPIP_CORE_LOCKING 0    // calls reach the stack thread by message only
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define LWIP_NETCONN_SEM_PER_THREAD 0 // each netconn has its own completion semaphore
#define LWIP_NETCONN_FULLDUPLEX 0
#define TCPIP_THREAD_NAME       "tcpip_thread"
#define TCPIP_THREAD_STACKSIZE  2048 // bytes
#define TCPIP_MBOX_SIZE         32   // the CMSIS-RTOS layer gives every mailbox 64
#define DEFAULT_TCP_RECVMBOX_SIZE 32
#define DEFAULT_UDP_RECVMBOX_SIZE 32
#define DEFAULT_RAW_RECVMBOX_SIZE 32
#define DEFAULT_ACCEPTMBOX_SIZE   32
#define DEFAULT_THREAD_STACKSIZE  2048

// After every message and timer the stack thread handles, a write that
// found the heap full is retried (net/ports/LwipWriteRetry.cpp): it goes
// on as soon as memory is free again, not at lwIP's next poll a second on.
#ifdef __cplusplus
extern "C"
#endif
void LWIPwriteRetry(void);
#define LWIP_TCPIP_THREAD_ALIVE() LWIPwriteRetry()

// A SYN from the port of a connection held in TIME-WAIT that opens a new
// connection (net/ports/LwipTimeWait.cpp).
struct tcp_pcb;
struct tcp_hdr;
#ifdef __cplusplus
extern "C"
#endif
int LWIPtimeWaitReopen(struct tcp_pcb* pcb, const struct tcp_hdr* hdr);
#define LWIP_HOOK_TCP_INPACKET_PCB(pcb, hdr, optlen, opt1len, opt2, p) LWIPtimeWaitReopen(pcb, hdr)

// ---- Memory -----------------------------------------------------------------------

#define MEM_LIBC_MALLOC   0    // lwIP's own heap, not the C library's
#define MEMP_MEM_MALLOC   0    // pools are static arrays
#define MEM_ALIGNMENT     8
// Every write is copied into full-segment buffers of about 1544 bytes from
// the heap, held until acknowledged. The answer being written (TCP_SND_BUF,
// two segments) and the unacknowledged end of the one before it (two
// segments and its FIN) must fit at once, with the SYN-ACKs of the
// connections waiting: 5120 bytes held three such buffers, so the next
// answer's write found no memory and waited for lwIP's one-second poll.
#define MEM_SIZE          8192 // bytes of lwIP's heap (outgoing data, PBUF_RAM)
// Received frames: a server receives almost only small ones (SYNs, ACKs,
// requests of a few hundred bytes), and each waiting connection holds its
// request until it is served. Every frame on its way to the stack thread
// also takes one input message, and lwIP's default of 8 ran out first:
// under a burst of SYNs from many clients the frames beyond eight were
// dropped, a waiting connection's request among them, and its client sent
// it again only after 3 s (Linux's time-out once a SYN was sent again),
// after the server had given up on the request. Now the stack thread's
// mailbox bounds the frames in transit, each with its message, and the
// RAM of 18 buffers of 1504 bytes and 8 messages holds 99 buffers of 256
// bytes and 32 messages: room for the mailbox's frames beside the requests
// of all 10 connections. A longer frame takes a chain; the link, IP and
// TCP headers with all their options (134 bytes) always lie in the first
// buffer, as lwIP needs.
#define PBUF_POOL_SIZE    99   // pool buffers for received frames
#define PBUF_POOL_BUFSIZE 256  // bytes of each
#define MEMP_NUM_TCPIP_MSG_INPKT TCPIP_MBOX_SIZE // frames queued to the stack thread
// Fragments waiting to be reassembled are counted in pool buffers: ten
// full-size fragments, as with buffers of 1504 bytes (lwIP's default of 10
// would refuse a datagram of two).
#define IP_REASS_MAX_PBUFS (10 * ((1514 + PBUF_POOL_BUFSIZE - 1) / PBUF_POOL_BUFSIZE))
#define MEMP_NUM_TCP_PCB  10   // TCP connections at once
// lwIP aborts a connection completed while no netconn is free (the client
// sees a reset after it connected). One netconn per TCP connection, plus the
// listener's and the one closed but not yet deleted: completing a connection
// never fails for want of a netconn; a SYN beyond the TCP connections goes
// unanswered and the client sends it again.
#define MEMP_NUM_NETCONN  (MEMP_NUM_TCP_PCB + 2) // netconns (and sockets) at once

// ---- Protocols ----------------------------------------------------------------------

#define LWIP_ARP        1
#define LWIP_ETHERNET   1
#define LWIP_IPV4       1
#define LWIP_IPV6       0
#define LWIP_ICMP       1
#define LWIP_RAW        1
#define LWIP_UDP        1
#define LWIP_TCP        1
#define IP_REASSEMBLY   1
#define IP_FRAG         1
#define LWIP_DHCP       1
#define LWIP_AUTOIP     0
#define LWIP_IGMP       0
#define LWIP_DNS        0
#define TCP_MSS         1460
#define TCP_WND         2920 // two segments
#define TCP_SND_BUF     2920
// The listen backlog is kept: a SYN beyond the connections that wait to be
// accepted goes unanswered (the client sends it again) instead of taking a
// TCP connection that the server cannot take up yet.
#define TCP_LISTEN_BACKLOG 1

// ---- Checksums: the MAC computes IP, UDP and TCP checksums on transmission
// and checks them on reception; ICMP checksums stay in software.
#define CHECKSUM_GEN_IP     0
#define CHECKSUM_GEN_UDP    0
#define CHECKSUM_GEN_TCP    0
#define CHECKSUM_GEN_ICMP   1
#define CHECKSUM_CHECK_IP   0
#define CHECKSUM_CHECK_UDP  0
#define CHECKSUM_CHECK_TCP  0
#define CHECKSUM_CHECK_ICMP 1

// ---- Application interfaces --------------------------------------------------------

#define LWIP_NETCONN        1
#define LWIP_NETIF_API      1 // netifapi_*: interface and DHCP calls from other tasks
#define LWIP_SO_RCVTIMEO    1 // receive time-outs on netconns and sockets
#define LWIP_COMPAT_SOCKETS 0
#define LWIP_POSIX_SOCKETS_IO_NAMES 0
#define LWIP_TIMEVAL_PRIVATE 0 // struct timeval comes from <sys/time.h> (cc.h)

// ---- Off ----------------------------------------------------------------------------

#define LWIP_STATS       0
#define MIB2_STATS       0
#define LWIP_SNMP        0
#define LWIP_NETIF_HOSTNAME 0
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_HAVE_LOOPIF 0

// ---- The stack thread's ownership of the core (host builds) ----------------------------
// With the core lock off, only the stack thread may call lwIP's core. The
// host builds (LWIP_CHECK_CORE_OWNER, set by the build) make every core
// function's LWIP_ASSERT_CORE_LOCKED an lwIP assertion that it runs there
// (net/ports/LwipCoreCheck.cpp); the firmware leaves it empty.
#if LWIP_CHECK_CORE_OWNER
#ifdef __cplusplus
extern "C" {
#endif
void LWIPcoreCheck(const char* file, int line);
#ifdef __cplusplus
}
#endif
#define LWIP_ASSERT_CORE_LOCKED() LWIPcoreCheck(__FILE__, __LINE__)
#endif

// ---- Checks ---------------------------------------------------------------------------

#if TCP_WND < 2 * TCP_MSS
#error "TCP_WND holds fewer than two segments: raise TCP_WND to 2 * TCP_MSS or more"
#endif
#if PBUF_POOL_BUFSIZE < 14 + 60 + 60
#error "PBUF_POOL_BUFSIZE below a frame's longest link, IP and TCP headers (134 bytes): lwIP drops such frames; raise it"
#endif
#if MEMP_NUM_TCPIP_MSG_INPKT < TCPIP_MBOX_SIZE
#error "fewer input messages than the stack thread's mailbox holds: frames are dropped while it has room; raise MEMP_NUM_TCPIP_MSG_INPKT"
#endif
#if IP_REASS_MAX_PBUFS >= PBUF_POOL_SIZE
#error "fragments waiting for reassembly can take every pool buffer: lower IP_REASS_MAX_PBUFS below PBUF_POOL_SIZE"
#endif
#if PBUF_POOL_BUFSIZE % MEM_ALIGNMENT != 0
#error "PBUF_POOL_BUFSIZE is not a multiple of MEM_ALIGNMENT: the pool wastes the padding"
#endif
#if TCPIP_MBOX_SIZE > 64
#error "TCPIP_MBOX_SIZE above 64: the CMSIS-RTOS layer's mailboxes hold 64 messages"
#endif
#if TCPIP_THREAD_STACKSIZE > 2048 || DEFAULT_THREAD_STACKSIZE > 2048
#error "lwIP threads above 2048 bytes of stack: the CMSIS-RTOS layer's thread stacks are 2048"
#endif
#if MEMP_NUM_NETCONN < MEMP_NUM_TCP_PCB + 2
#error "fewer netconns than TCP connections: lwIP aborts a completed connection that finds none; raise MEMP_NUM_NETCONN"
#endif
#if MEMP_NUM_NETCONN + 1 > 16
#error "more netconns than the operating-system layers have mailboxes (16: one per netconn and the stack's): lower MEMP_NUM_NETCONN"
#endif
#if LWIP_TCPIP_CORE_LOCKING
#error "LWIP_TCPIP_CORE_LOCKING needs a core lock the operating-system layers do not provide: set it 0"
#endif

#endif
