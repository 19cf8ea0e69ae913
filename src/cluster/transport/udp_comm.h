// udp_comm.h: the UDP transport between nodes: per (node, lane) sequence spaces, a
// resend ring until acknowledgement, a send window, resends on an adaptive timer, and
// in-order, exactly-once delivery to the dispatcher. Datagrams are taken only from the
// configured send address of the node they claim to come from. Design: cluster/DESIGN-transport.md
// ("UDP transport") and cluster/format_messages.md.
#pragma once
#include <atomic>
#include <stdint.h>

struct MsgBuff;

// The one entry for sending a built message (closed: its length is set); the transport
// owns the buffer from the call on. A message to this node is dispatched at once in the
// calling thread; one to a node that is not alive is dropped.
void udp_post_msg(unsigned short node, MsgBuff* buff);
// The start of the transport, in two steps around the parts' installers (init_upd_comm):
// the window and message sizes and the message pools, false when the transport already
// runs; then on a cluster its sockets (a bind failure stops the start with status 3) and
// threads.
bool udp_prepare();
void udp_start();
// Whether this process started its transport (udp_start): without it a call reaches
// only this node.
bool udp_started();
// Sends a bare, unsequenced message (its length set) to node on exactly that gate, once;
// the caller keeps the bytes. For gate probes, heartbeats and their answers.
void udp_send_msg(int node, int gate, uint8_t* msg);
// Applies a received acknowledgement (type 7) from a live node.
void on_msg_slip(MsgBuff* ack);
// Resets every lane towards a dead node: window waiters woken, ring and hold ring freed,
// sequences back to 0, window 32.
void udp_on_node_dead(int node);

// Prints the transport's changed resend counters (debug printing on; the event centre).
void print_resend_num();

// Milliseconds since the last datagram taken from node (-1: none yet, or no transport).
int64_t udp_heard_ago_ms(int node);

// Whether no process of node listens on any of its gates any more: an empty datagram to
// each gate from a connected socket of its own, and the refusal the host sends for a
// closed port (ICMP port unreachable) within wait_ms. A node that only stands still
// (stopped, swapped out) or is cut off by the network never answers so: this tells a
// dead process from a silent one, without the failure detection's wait. False also
// when nothing could be sent.
bool udp_node_gone(int node, int wait_ms);

// While set, this node sends no datagram and takes none: it is cut off from every other
// node as by a network fault. Set only through the fault point "cluster.transport.cut_off"
// (the cluster maintainer follows a file of the working folder), for the tests of
// partitions, which cannot change the machine's network.
extern std::atomic<bool> udp_cut_off;
// The transport's figures for the monitor view: 0 sent, 1 received, 2 resent by the
// timer, 3 discarded duplicates, 4 small and 5 large buffers in existence.
int64_t udp_msg_num(int which);
// Puts the counters above (and the message buffers' bytes) into the run-information and
// monitor views' readers, copying the tables in force. Boot (init_upd_comm).
void install_msg_counters();
