// A new connection from the port of one this end still holds in TIME-WAIT.
//
// The web servers close first, so they keep each connection in TIME-WAIT
// for two minutes. The client's end is closed and its port free: its next
// connection may come from the same port (Linux picks one when its choice
// of ports has come round), with a higher initial sequence number. lwIP
// answers such a SYN with an acknowledgement of the old connection, which
// the client can only reset, and lwIP ignores resets in TIME-WAIT: the
// client finds no server for the two minutes. As most TCPs do, this end
// takes the SYN as the start of a new connection when its sequence number
// is past everything the old one received: the old connection's record
// goes, and the SYN with it, since lwIP can no longer pass it to the
// listener; the client sends it again (a second later, Linux) and is
// served. Any other segment for the old connection is lwIP's to handle.
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"

// lwIP calls this with the header's ports, numbers and window already in
// host order; its flags are still as they came.
extern "C" int LWIPtimeWaitReopen(tcp_pcb* pcb, const tcp_hdr* hdr) {
  if (pcb->state != TIME_WAIT || (TCPH_FLAGS(hdr) & (TCP_SYN | TCP_ACK | TCP_RST)) != TCP_SYN ||
      !TCP_SEQ_GT(hdr->seqno, pcb->rcv_nxt)) {
    return ERR_OK;
  }
  tcp_abort(pcb);
  return ERR_ABRT;
}
