// lwIP end to end without a network, for the target skeleton and the host
// tests: one interface whose output is its own input (as if the Ethernet MAC
// sent each packet back), and a TCP echo over it between a server thread and
// the calling task. Shared by tests/target/net_skeleton.cpp and
// tests/unit/net.
#ifndef NET_LOOP_H
#define NET_LOOP_H

#include <cstddef>

#include "lwip/netif.h"

// Starts lwIP's stack thread (tcpip_init) and adds the loop interface at
// 192.168.1.10/24, up and default, in that thread (the netif API). Call
// once, from a task.
void NetLoopStart(netif* nif);

// One TCP exchange on port 80 over the loop: a server thread made with
// sys_thread_new at serverPrio (2048 bytes of stack) listens, accepts one
// connection, reads the request into inBuf (at most inSize - 1 bytes),
// answers it from outBuf (inSize bytes or more) and closes; the caller
// connects, sends request (below 64 bytes) and reads the answer. One
// exchange at a time. nullptr when the answer is the request and both sides
// closed, else what went wrong.
const char* NetLoopEcho(const char* request, char* inBuf, size_t inSize, char* outBuf, int serverPrio);

#endif
