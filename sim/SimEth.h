// The Ethernet MAC with its DMA and the board's PHY (SimEth.cpp).
//
// The wire is a Linux TAP device: TOVRIN_SIM_TAP=<interface> makes the board
// open /dev/net/tun and attach to that interface (made beforehand, e.g. by
// "ip tuntap add <interface> mode tap"); frames the MAC sends are written to
// it, frames read from it arrive at the MAC. Without it the cable leads
// nowhere: frames sent are lost and none arrive except those that a test
// puts on the wire (SIMethReceive).
//
// The MAC:
//  - receive: frames pass the frame filter (promiscuous, receive all,
//    broadcast unless dropped, multicast only with pass-all, unicast by
//    perfect match with address registers 0..3), are padded to 60 bytes and
//    get their CRC (the length in the descriptor counts it). With checksum
//    checking on (MACCR IPCO), an IPv4 frame with a wrong header, TCP, UDP
//    or ICMP checksum is dropped unless DMAOMR DTCEFD keeps it. A frame is
//    written over as many descriptors as its length needs, each descriptor's
//    buffer 1 taken to its size; if the ring does not have enough owned by
//    the DMA, reception suspends with RBUS and the frame waits in the 2 KiB
//    receive FIFO (frames that do not fit there are lost) until a receive
//    poll demand. RS is set when a frame's last descriptor lacks DIC. As on
//    the chip the DMA writes whole words: a frame's first word from its
//    buffer's word boundary (the bytes before an unaligned buffer are
//    overwritten), later parts from their buffers' word boundaries; and it
//    ignores the low two bits of descriptor addresses.
//  - transmit: from a transmit poll demand or the start of transmission,
//    the frames of the descriptors owned by the DMA go out in ring order,
//    each from its first to its last segment, with the checksums that its
//    first descriptor's CIC asks for inserted (IPv4 header; TCP, UDP and
//    ICMP with the pseudo-header where it has one, or over the field as
//    software filled it). As on the chip, an ICMP checksum is inserted only
//    over a field of 0x0000, and over any other value written as zeros; the
//    payload of an IP fragment is left alone. A descriptor not owned
//    by the DMA suspends transmission (TBUS). Descriptors go back to the CPU
//    when the frame has left (TS when the last has IC).
//  - DMASR's interrupt bits are cleared by writing 1; NIS and AIS summarise
//    the enabled ones. Interrupt 61 is a level: signalled whenever the
//    status changes with an enabled summary or MMCS up, so a handler that
//    leaves it up is entered again.
//  - the management counters of good unicast frames received and good
//    frames sent count (the collision and error counters stay as preset);
//    a counter reaching half its range or rolling over sets its bit in
//    MMCRIR or MMCTIR until the counter is read, and a bit not masked in
//    MMCRIMR or MMCTIMR (both 0 from reset) sets MMCS in DMASR, which
//    raises interrupt 61 whatever DMAIER says.
//  - the PHY at management address 1 (other addresses read 0xFFFF): basic
//    control (reset and autonegotiation restart finish at once), basic
//    status (link, negotiation complete), the speed and duplex report of the
//    board's PHY (register 16 on the STM32-P407, 31 on the Discovery: 100
//    Mb/s full duplex), and register 18 with bit 13 set after a link change
//    until read. Each management transaction costs its 64 MDC clocks.
//  - the software reset (DMABMR SR) ends at once while the PHY gives the
//    MAC its 50 MHz RMII reference clock; without it SR stays set until the
//    clock comes.
//
// Time: a frame occupies the wire for its bytes with preamble and gap at
// 100 Mb/s. In virtual time frames read from the TAP are device events at
// the end of their wire time, so a program that idles meets them; sent
// frames free their descriptors at the end of theirs. In real time both
// happen at once.
//
// Control commands: "link up" / "link down" (a board action; the PHY's
// link, for a start without a cable), "refclock on" / "refclock off" (a
// board action; the reference clock, for a PHY unpowered or strapped
// wrong), "eth" (counters: "eth received <n>
// dropped <n> sent <n>"), "eth preset <value>" (every management counter
// set to value, e.g. 0x7FFFFFF0 for 16 frames short of half its range).
#ifndef SIM_ETH_H
#define SIM_ETH_H

#include <cstddef>
#include <cstdint>

// A frame (without CRC) arrives on the wire now, as from the TAP.
void SIMethReceive(const uint8_t* frame, size_t length);

// Every frame sent is also handed to watch (device mutex held: copy it);
// nullptr stops watching.
void SIMethWatch(void (*watch)(const uint8_t* frame, size_t length));

#endif
