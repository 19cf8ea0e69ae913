// modi_gather.h: the gather side of change capture: received change messages wait in
// memory per transaction and log partition until their transaction's home node says
// how it ended; committed items go to the partition writers with the commit time, the
// rest is dropped. With two gather nodes the partition's major writes first and reports
// to its peer, which writes in report order. Design: tools/DESIGN-change-capture.md ("Change capture").
#pragma once
#include <stdint.h>

struct MsgBuff;
struct ModiCtl;
struct ModiData;
struct RpcPipe;

// Registers the dispatcher's handlers of message types 60 to 62 (init_modi_sender).
void modi_install_msg_handlers();
// Entry of messages 60, 61 and 62 from the dispatcher; owns buff. Before the gather
// service has started a commit is answered at once and every message is dropped.
void deliver_modi_msg(MsgBuff* buff);
// Body of the change-message thread (thread kind 24).
void modi_msg_handle_daem();
// Files one item under its transaction and partition (takes the item).
void reg_modi_item(ModiData* item);
// Applies one control message (61 or 62) to the pending-item table.
void handle_modi_ctl_msg(const ModiCtl& c);
// Returns when every message queued before the call has been handled.
void flush_modi_msg_queue();
// The change-capture step of the node-death procedure.
void modi_on_node_dead(int node);
// Hand-over of one partition's pending items to a joining gather node, and its
// receiving end (inside the log alignment).
void send_hash_modis(RpcPipe* pipe, int parti, int major);
void recv_hash_modis(RpcPipe* pipe, int parti);

// Major flag of each partition on this node: set for the partitions this node writes
// first (entry p mod k of the gather-node table), and for those whose peer died.
extern uint8_t modi_parti_major[256];
// Sets a partition's major flag (under the table's mutex) where this node's logs
// learn whether they are major (start, join): entries filed later take it.
void modi_set_parti_major(int parti, bool major);
