// membership.h: which nodes are alive. A starting node shakes hands with the acting
// master of group 1; the cluster maintainer probes gates, sends heartbeats and, on
// masters, watches the others; a node silent too long is marked dying and handed to the
// node-loss path (cluster_sync.h); state notices spread a death. Message layouts:
// cluster/format_messages.md ("Membership"); design: cluster/membership/DESIGN-membership.md ("Membership").
#pragma once
#include <stdint.h>

#include "core/relaxed_cell.h"

struct MsgBuff;

// Message types of membership.
enum MemberMsg : int {
    MSG_PORT_DET = 1,    // gate probe (bare header)
    MSG_PORT_RES = 2,    // gate probe answer (bare header)
    MSG_LIVE_ASK = 3,    // heartbeat ask, BEAT_LEN bytes: +24 u64 the sender's start id
    MSG_LIVE_NOT = 4,    // heartbeat, the same layout (an older node sends a bare header)
    MSG_HAND_SHAKE = 5,  // 48 bytes: +24 u8 repaired, +28 i32 version, +32 i32 MSG_SIZE
    MSG_SHAKE_ACK = 6,   // 28 bytes: +24 i32 the master's cluster stage, or -2 / -3
    MSG_LEAVE = 8,       // bare header, tag byte: LEAVE_ASK from a node that stops in order,
                         // LEAVE_TAKEN back from the node that watches it, LEAVE_OUT to a
                         // node that beats or asks while held for dead
    MSG_STAT_NOT = 15,   // 48 bytes: +24 i32 node, +28 i32 new state, +40 u8 repaired
};
constexpr int SHAKE_LEN = 48, SHAKE_ACK_LEN = 28, STAT_NOT_LEN = 48, BEAT_LEN = 32;
constexpr int SHAKE_BAD_VERSION = -2;  // answered when the protocol versions differ
constexpr int SHAKE_BAD_SIZE = -3;     // answered when MSG_SIZE differs
constexpr uint8_t LEAVE_ASK = 1, LEAVE_TAKEN = 2, LEAVE_OUT = 3;

// The last handshake answer received (0 none yet).
extern RelaxedCell<int> tmp_clu_stage;  // written by the handshake answers' handler

// Registers the handlers of types 1 to 6 and 15 and the thread body of the cluster
// maintainer. Boot (from the transport's start), before any message arrives.
void install_membership();

// An orderly stop of this node alone: the node that watches it (the acting master of
// group 1, or its standby when this node is that master) is told that it leaves, so the
// others take its departure at once instead of waiting out "node_dead_delay". Waits at
// most wait_ms for the watcher to take the notice; false when no live node watches this
// one or none took it.
bool leave_cluster(int wait_ms);
// Tells every live node but this one and node itself that node is now in state (the
// event centre).
void broadcast_node_state_msg(int node, int state);

// The handshake loop of a starting node (MAX_SHAKE_TIME attempts, one second apart). A
// refusal by the master stops the process with status 3.
void udp_handshake();

// One second of gate probing.
void maint_udp_gates();
// One tick (counted from 1) of the cluster maintainer, without its sleep.
void clu_maint_tick(uint64_t tick);
// How long a node may stand still before the others may have declared it dying: a little
// under "node_dead_delay" watches two seconds apart.
long still_limit_ms();
// This node stood still for ms milliseconds (its last tick at wall time since_s): it
// serves no writes (fault level 1) until a few ticks pass without any node telling it it
// is out, and it beats to every node at once so that one holding it dead says so.
void stood_still(long ms, int64_t since_s);
// Whether this node, with the live nodes it heard from lately, makes more than half of
// the configured nodes (always on a cluster of one or two nodes). A node without a
// majority never declares a silent node dying nor takes over a master's role.
bool holds_majority();
// Node became alive here by a new start (its handshake answered, its join notice taken):
// the start id held for it was its last start's; its next beat brings the new one.
void forget_start_id(int node);
// Whether this node may take over the role of dead, a master that died: with a majority,
// or when dead's process is gone (its ports closed), so that no other master can serve.
bool may_take_over(int dead);

