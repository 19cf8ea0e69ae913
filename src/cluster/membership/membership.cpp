// membership.cpp: handshakes, gate probes, heartbeats, the cluster maintainer, state
// notices and the fault levels. Node states and counters are plain bytes and words
// written without locks: the maintainer raises counters, receivers reset them, and a lost
// update only delays a decision by one tick.
#include "cluster/membership/membership.h"

#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <poll.h>
#include <sys/random.h>

#include <time.h>

#include <atomic>
#include <string>

#include "cluster/membership/cluster_setup.h"
#include "cluster/membership/gather_nodes.h"
#include "cluster/membership/membership_test_hooks.h"
#include "cluster/membership/cluster_sync.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/console/exit.h"
#include "core/fault.h"
#include "core/os/file_io.h"
#include "core/base/log.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "stmt/dispatch/sys_vars.h"
#include "storage/gstore/gstore.h"

static void on_msg_port_detect(MsgBuff* b);
static void ajust_spare_fault_level();
static void ajust_master_fault_level();
static int getch();
static int kbhit();

RelaxedCell<int> tmp_clu_stage{0};

namespace {

// Orderly leaves: asked[n] is set when node n said it leaves and this node watches it
// (the maintainer declares it dying at its next tick); taken is set on the leaving node
// when its watcher answered.
std::atomic<bool> leave_asked[CLU_MAX_NODES + 1];
std::atomic<bool> leaving{false}, leave_taken{false};
std::atomic<int> leave_to{0};

constexpr int WATCH_CAP = 1000;  // a missed counter stops rising here

// Every node beats to every live node each tick. One not heard from for CUT_OFF_MS is
// out of reach: a node that reaches no more than half of the configured nodes (itself
// included) is cut off. A node silent for SILENT_MS is knocked at (knock_silent), with
// KNOCK_MS for the refusal of a closed port to come back.
constexpr int64_t CUT_OFF_MS = 2500;
constexpr int64_t SILENT_MS = 1500;
constexpr int KNOCK_MS = 20;

// Set while this node reaches no majority; cut_raised when that raised the fault level.
std::atomic<bool> cut_off{false};

// After standing still the node holds writes back for this many ticks; hold_raised is set
// when that hold raised the fault level (only then does its end lower it again).
constexpr int STILL_HOLD_TICKS = 5;
std::atomic<int> still_hold{0};
std::atomic<bool> hold_raised{false};

// A node left without a majority by deaths it saw (every other node's process gone, its
// death processed here) ran last and holds the newest copy of what it stores: it takes the
// restarting nodes back itself. Set when it may instead have been left out: it stood
// still, or it was cut off from a node it held alive for longer than still_limit_ms(), so
// the others may have gone on without it. Cleared only by a start.
std::atomic<bool> maybe_left_out{false};
int64_t silent_since_ms = 0;  // maintainer only: since when a node held alive is silent while cut off

// The acting master of pair 0 formed the cluster at this start (the end of its handshake).
// A node that shakes hands after that, while this node still starts, waits for the running
// cluster: answered with the starting stage it would wait at a barrier already passed.
std::atomic<bool> formed{false};

// During the handshake of this node: nodes that sent it a handshake although it does not
// act (a standby whose mirror does not run), and nodes that answered a heartbeat ask (they
// joined a cluster before this start and will be told they are out).
std::atomic<bool> shook[CLU_MAX_NODES + 1];
std::atomic<bool> runs_from_before[CLU_MAX_NODES + 1];

bool valid_node(int n) { return n >= 1 && n <= clu_node_num && n <= CLU_MAX_NODES && clu_nodes[n].node_id == n; }

// flags & 3: 1 acting master, 3 standby master.
int master_kind(int n) { return int(clu_nodes[n].bits & (NODE_STORE_SERVER | NODE_DOWN)); }
bool acting_master(int n) { return master_kind(n) == NODE_STORE_SERVER; }

// A bare 24-byte message of type t to node (the transport fills source and gate).
void send_bare(int node, int gate, int type) {
    uint8_t m[MSG_MIN_SIZE] = {};
    m[MSG_OFF_TYPE] = uint8_t(type);
    put_u16le(m + MSG_OFF_FRAG_NUM, 1);
    put_u32le(m + MSG_OFF_LEN, MSG_MIN_SIZE);
    udp_send_msg(node, gate, m);
}

// This process's start id: drawn once, never 0. Heartbeats and asks carry it, so that a
// node holding this one for dead tells a new start (joined through the master, its join
// notice not yet taken there) from the start it held alive (stood still, or cut off).
uint64_t my_start_id() {
    static const uint64_t id = [] {
        uint64_t v = 0;
        if (getrandom(&v, sizeof v, 0) != ssize_t(sizeof v)) v = uint64_t(mono_ms()) << 20 ^ uint64_t(getpid());
        return v ? v : 1;
    }();
    return id;
}

// By node: the start id of its messages while this node last held it alive, 0 when none
// came (or from an older node, whose beats carry none). Written by the receivers while the
// node is alive here, cleared when it becomes alive by a new start.
std::atomic<uint64_t> held_start[CLU_MAX_NODES + 1];

// A heartbeat or heartbeat ask (type t) to node on gate, with this start's id.
void send_beat(int node, int gate, int type) {
    uint8_t m[BEAT_LEN] = {};
    m[MSG_OFF_TYPE] = uint8_t(type);
    put_u16le(m + MSG_OFF_FRAG_NUM, 1);
    put_u32le(m + MSG_OFF_LEN, BEAT_LEN);
    put_u64le(m + 24, my_start_id());
    udp_send_msg(node, gate, m);
}

// The sender's start id of a heartbeat or ask, 0 when it carries none.
uint64_t start_id_of(const MsgBuff* b) { return msg_len(b) >= uint32_t(BEAT_LEN) ? get_u64le(msg_bytes(b) + 24) : 0; }

// Notes the start of a beat or ask from node src while src is alive here. Not while it
// is dying or dead: a new start may already beat here before this node took its join.
void note_start_id(int src, const MsgBuff* b) {
    const uint64_t id = start_id_of(b);
    if (id && clu_nodes[src].state == NODE_STATE_ALIVE) held_start[src].store(id);
}

void send_leave(int node, int gate, uint8_t tag) {
    uint8_t m[MSG_MIN_SIZE] = {};
    m[MSG_OFF_TYPE] = uint8_t(MSG_LEAVE);
    m[MSG_OFF_TAG] = tag;
    put_u16le(m + MSG_OFF_FRAG_NUM, 1);
    put_u32le(m + MSG_OFF_LEN, MSG_MIN_SIZE);
    udp_send_msg(node, gate, m);
}

// The answer to a bare message goes back by the gate it came by.
void answer_bare(const MsgBuff* b, int type) { send_bare(msg_src(b), msg_gate_of(b), type); }

int lowest_reachable_gate(int node) {
    for (int g = 0; g < msg_gate_num && g < CLU_MAX_GATES; g++)
        if (clu_nodes[node].gates[g].is_active) return g;
    return -1;
}

void heartbeat_to(int node) {
    if (!valid_node(node) || node == my_node_id) return;
    int g = lowest_reachable_gate(node);
    if (g >= 0) send_beat(node, g, MSG_LIVE_NOT);
}

void ask_live_all_gates(int node) {
    for (int g = 0; g < msg_gate_num && g < CLU_MAX_GATES; g++) send_beat(node, g, MSG_LIVE_ASK);
}

void reset_gate(int node, int gate) {
    if (gate < 0 || gate >= CLU_MAX_GATES) return;
    clu_nodes[node].gates[gate].missed = 0;
    clu_nodes[node].gates[gate].is_active = 1;
}

MsgBuff* new_msg(int type, int len) {
    MsgBuff* b = alloc_udp_sbuff(-1);
    msg_set_type(b, type);
    put_u16le(msg_bytes(b) + MSG_OFF_FRAG_NUM, 1);
    msg_set_len(b, uint32_t(len));
    return b;
}

void send_handshake(int node) {
    if (!valid_node(node) || node == my_node_id) return;
    MsgBuff* b = new_msg(MSG_HAND_SHAKE, SHAKE_LEN);
    uint8_t* m = msg_bytes(b);
    m[24] = clu_nodes[my_node_id].repair;
    put_u32le(m + 28, uint32_t(CLU_PROTO_VERSION));
    put_u32le(m + 32, uint32_t(max_msg_size));
    udp_post_msg(uint16_t(node), b);
}

void send_shake_ack(int node, int value) {
    MsgBuff* b = new_msg(MSG_SHAKE_ACK, SHAKE_ACK_LEN);
    put_u32le(msg_bytes(b) + 24, uint32_t(value));
    udp_post_msg(uint16_t(node), b);
}

// Console lines of the handshake that end in a carriage return get a line feed too.
void say(const char* text) {
    printf("%s", text);
    size_t n = strlen(text);
    if (n && text[n - 1] == '\r') printf("\n");
    fflush(stdout);
}

[[noreturn]] void shake_failed(int answer) {
    const char* line = "\rHandshake failed\r";
    const char* event = "Handshake failed";
    if (answer == SHAKE_BAD_SIZE) {
        line = "\rHandshake failed,cluster.ini max_msg_size not matched\r";
        event = "Handshake failed,cluseter.ini max_msg_size not matched";
    } else if (answer == SHAKE_BAD_VERSION) {
        line = "\rHandshake failed,database version not matched\r";
        event = "Handshake failed,database version not matched";
    }
    say(line);
    reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "%s", event);
    sys_exit(EXIT_ORDERLY);
}

// The acting master of pair 0 has heard of every configured node (none still at 0).
bool all_detected(int* alive) {
    int undetected = 0;
    *alive = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (!clu_nodes[id].node_id) continue;
        if (clu_nodes[id].state == NODE_STATE_UNDETECTED) undetected++;
        if (clu_nodes[id].state == NODE_STATE_ALIVE) (*alive)++;
    }
    return undetected == 0;
}

// The first global store (0 when none) of the groups this master keeps whose newest copy
// may lie only on nodes missing from this start: every copy its record holds valid (the
// major, or a copy kept in step with it) is on a node that has not shaken hands, and a
// node here holds only a copy out of service. A cluster formed without those nodes would
// make that stale copy the major (the mount chooses among the copies it can ask) and
// serve it as current. (A store with no copy here at all waits for its node, unserved.)
// *holder is set to the first missing node with a valid copy.
uint32_t newest_copy_missing(int* holder) {
    auto here = [](int n) { return n == my_node_id || (valid_node(n) && clu_nodes[n].state == NODE_STATE_ALIVE); };
    const int groups = gstore_group_num();
    for (int g = 1; g <= groups && g <= CLU_MAX_NODES; g++) {
        if (masters[g - 1].master != my_node_id && masters[g - 1].backup != my_node_id) continue;
        for (int b = 0; b < gstore_batch_num(g); b++)
            for (uint32_t i = 0; i < GSTO_BATCH_RECS; i++) {
                if (b == 0 && i == 0) continue;  // the group's anchor of free records
                const GStore* r = cache_get_gstore(g, int(b * GSTO_BATCH_RECS + i));
                if (!r || !gsto_in_use(*r)) continue;
                bool valid_here = false, stale_here = false;
                int missing = 0;
                for (int k = 0; k < gsto_store_num(*r) && k < 3; k++) {
                    const int st = gsto_state(*r, k), n = r->NODE_ID[k];
                    if (!n) continue;
                    const bool valid = st == GSTA_MAJOR || st == GSTA_COPY;
                    if (here(n)) (valid ? valid_here : stale_here) = true;
                    else if (valid && !missing) missing = n;
                }
                if (!valid_here && stale_here && missing) {
                    *holder = missing;
                    return r->GSTO_NO;
                }
            }
    }
    return 0;
}

// Said once a start: the master waits for the node that holds a store's newest copy.
std::atomic<bool> told_newest_missing{false};

// Whether node has been heard from lately: one of its gates answers (any datagram from it
// marks the gate; the gates start unmarked and lose the mark after "node_dead_delay"
// seconds of silence).
bool heard_from(int node) {
    for (int g = 0; g < msg_gate_num && g < CLU_MAX_GATES; g++)
        if (clu_nodes[node].gates[g].is_active) return true;
    return false;
}

[[noreturn]] void lone_start_refused(const std::string& why) {
    say(("\rHandshake failed," + why + "\r").c_str());
    reg_sys_event("SYS_START_ERR", "SYSTEM", "SYSTEM", "Handshake failed,%s", why.c_str());
    sys_exit(EXIT_ORDERLY);
}

// The handshake of an acting master of pair 0 ran out without every node detected. It
// starts the cluster as its master only when no other master can be serving it: its mirror
// is not running without it, and the nodes it detected (itself included) are more than
// half of the nodes of a cluster of three or more (of two, the pair rule alone holds: the
// mirror, if it ran, would have been heard). Else the start stops with status 3, since a
// second master of the same cluster would accept writes the other never sees.
void check_lone_start() {
    int alive = 0;
    if (all_detected(&alive)) return;
    if (valid_node(mirror_nid) && clu_nodes[mirror_nid].state != NODE_STATE_ALIVE && heard_from(mirror_nid))
        lone_start_refused("node " + std::to_string(mirror_nid) +
                           " of the master pair runs without answering (cut off from the other nodes or busy "
                           "with a node's death): start this node again once it answers, or stop it first");
    int configured = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (clu_nodes[id].node_id) configured++;
    if (configured > 2 && alive * 2 <= configured)
        lone_start_refused(std::to_string(alive) + " of " + std::to_string(configured) +
                           " nodes detected: a master starts the cluster only with more than half of its nodes");
    int holder = 0;
    if (const uint32_t gsto = newest_copy_missing(&holder))
        lone_start_refused("node " + std::to_string(holder) + " holds the newest copy of global store " +
                           std::to_string(gsto) + " and did not start: start it with the others, and the cluster "
                           "forms from the nodes that hold every store's newest copy");
}

// Whether node is alive in this node's table and was heard from lately.
bool reachable(int node) {
    if (clu_nodes[node].state != NODE_STATE_ALIVE) return false;
    const int64_t ago = udp_heard_ago_ms(node);
    return ago >= 0 && ago <= CUT_OFF_MS;
}

// Whether this node, left without a majority, ran last: its fault level comes from the
// loss of the majority, every node it does not reach has died here (none is held alive
// while silent), and it was never left out (maybe_left_out). Its copies are then the
// newest, so the nodes that restart rejoin it and the cluster heals by itself.
bool ran_last() {
    return cut_off.load() && !clu_cut_off.load() && !maybe_left_out.load() && my_proc_stage > 0;
}

}  // namespace

bool holds_majority() {
    int configured = 0, reached = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (clu_nodes[id].node_id != id) continue;
        configured++;
        if (id == my_node_id || reachable(id)) reached++;
    }
    // Of two nodes either may go on alone: a pair has no majority to lose. With
    // "enable_node_degrade" off the operator keeps every node going whatever it reaches.
    return !g_enable_node_degrade || configured <= 2 || reached * 2 > configured;
}

bool may_take_over(int dead) { return holds_majority() || udp_node_gone(dead, KNOCK_MS); }

void forget_start_id(int node) {
    if (node >= 1 && node <= CLU_MAX_NODES) held_start[node].store(0);
}

namespace {

// Once a tick: a node that reaches no majority refuses every change (fault level 1) and
// ends the waits of its calls on the nodes it cannot reach, so that every client gets an
// answer within a second or two instead of waiting out the cut. When it reaches a
// majority again it serves writes after the hold of a node that stood still, unless a
// node tells it meanwhile that the cluster went on without it (then it restarts).
void watch_majority() {
    if (my_proc_stage <= 0 || !g_enable_node_degrade || max_node_num <= 2) return;
    if (holds_majority()) {
        for (int id = 1; id <= CLU_MAX_NODES; id++) clu_node_silent_now[id].store(false, std::memory_order_relaxed);
        clu_cut_off = false;
        silent_since_ms = 0;
        if (cut_off.exchange(false)) {
            reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d reaches a majority of the cluster again.", my_node_id);
            still_hold = STILL_HOLD_TICKS;
        }
        return;
    }
    if (!cut_off.exchange(true)) {
        printf("Node %d is cut off: it reaches no majority of the cluster and refuses every change.\r\n", my_node_id);
        fflush(stdout);
        reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d is cut off from the cluster.", my_node_id);
        if (cluster_fault_level <= 0) {
            cluster_fault_level = 1;
            hold_raised = true;
        }
    }
    still_hold = STILL_HOLD_TICKS;
    // Nodes held alive that do not answer: calls on them would wait out the cut. The flag
    // is set before their waits end, so that no woken reader waits for a failover.
    auto silent = [](int id) {
        return id != my_node_id && clu_nodes[id].node_id == id && clu_nodes[id].state == NODE_STATE_ALIVE &&
               !reachable(id);
    };
    bool any = false;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        const bool s = silent(id);
        clu_node_silent_now[id].store(s, std::memory_order_relaxed);
        any |= s;
    }
    clu_cut_off = any;
    // Silent this long, a node held alive may have been part of a cluster that went on
    // without this one: this node no longer counts as the one that ran last.
    const int64_t now = mono_ms();
    if (!any) silent_since_ms = 0;
    else if (!silent_since_ms) silent_since_ms = now;
    else if (now - silent_since_ms > still_limit_ms()) maybe_left_out = true;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (silent(id)) end_waits_on(id);
}

// A node this master watches is dying: counted, marked, and handed to the node-loss path.
void declare_dying(int node, bool spare) {
    CluNode& e = clu_nodes[node];
    deading_num++;
    e.missed_beats = 0;
    e.state = NODE_STATE_DYING;
    if (spare) ajust_spare_fault_level();
    else ajust_master_fault_level();
    report_node_lost(node);
}

// The watch of one node by a master on an even tick; limit is the missed-heartbeat count
// past which the node is declared dying.
void watch_node(int node, int limit, bool spare) {
    CluNode& e = clu_nodes[node];
    if (e.missed_beats < WATCH_CAP) e.missed_beats++;
    if (e.missed_beats >= 2 && e.state == NODE_STATE_ALIVE) {
        ask_live_all_gates(node);
        sleep_us(10 * 1000);
        ask_live_all_gates(node);
    }
    // Silence alone is no death for a node that cannot reach a majority: it may be the one
    // cut off, and the others go on without it. A node whose process is gone is dead.
    if (e.missed_beats > limit && e.state == NODE_STATE_ALIVE && (holds_majority() || udp_node_gone(node, KNOCK_MS)))
        declare_dying(node, spare);
}

// Every tick, for each node this master watches: one silent for more than a beat and a
// half is knocked at; a closed port means its process is gone (killed, crashed), and it is
// declared dying at once instead of after the whole failure detection. A node that only
// stands still or is cut off keeps its port and waits out the detection as before.
void knock_silent(int node, bool spare) {
    CluNode& e = clu_nodes[node];
    if (e.state != NODE_STATE_ALIVE) return;
    const int64_t ago = udp_heard_ago_ms(node);
    if (ago >= 0 && ago < SILENT_MS) return;
    if (udp_node_gone(node, KNOCK_MS)) declare_dying(node, spare);
}

// The nodes that said they leave, declared dying by the node that watches them.
void take_leaves() {
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (!leave_asked[id].exchange(false)) continue;
        if (!valid_node(id) || clu_nodes[id].state != NODE_STATE_ALIVE) continue;
        printf("Node %d leaves the cluster.\r\n", id);
        fflush(stdout);
        reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d leaves the cluster.", id);
        declare_dying(id, master_kind(my_node_id) == (NODE_STORE_SERVER | NODE_DOWN));
    }
}

void handle_port_detect(MsgBuff* b) { on_msg_port_detect(b); }

}  // namespace

// Sends a gate probe to node on gate.
static void ask_port_alive(int node, int gate) { send_bare(node, gate, MSG_PORT_DET); }

static void on_msg_port_detect(MsgBuff* b) {
    int src = msg_src(b);
    if (valid_node(src)) {
        answer_bare(b, MSG_PORT_RES);
        reset_gate(src, msg_gate_of(b));
    }
    free_udp_buff(b);
}

static void on_msg_port_res(MsgBuff* b) {
    int src = msg_src(b);
    if (valid_node(src)) reset_gate(src, msg_gate_of(b));
    free_udp_buff(b);
}

namespace {

// A node beats or asks only once it has joined, so one this node holds for dead (its
// death processed) still runs from before: it stood still or was cut off while the others
// went on without it. It is told so; it stops and, started again, rejoins through a
// handshake. Not a node whose beat carries a start other than the one held alive here
// before its death: that start shook hands with the master and joined, and its join
// notice has not reached this node yet (the master tells every node at once, and the
// joiner beats as soon as its own notice came). Without both ids (an older node, or no
// beat taken while it was alive) it is told, as ever. A node cut off itself (fault level
// above 0) tells nobody: it may be the one left out.
bool tell_if_out(const MsgBuff* b) {
    int src = msg_src(b);
    if (clu_nodes[src].state != NODE_STATE_DEAD || my_proc_stage <= 0 || cluster_fault_level > 0) return false;
    const uint64_t id = start_id_of(b), held = held_start[src].load();
    if (id && held && id != held) return false;
    send_leave(src, msg_gate_of(b), LEAVE_OUT);
    return true;
}

}  // namespace

static void on_msg_heart_detect(MsgBuff* b) {
    // A node joining a running cluster answers from its handshake on: the master holds it
    // alive from then and watches it, while the join notice's pulls may take a while.
    bool joined = my_proc_stage != 0 || (clu_proc_stage > 1 && tmp_clu_stage > 1);
    const int src = msg_src(b);
    if (valid_node(src)) note_start_id(src, b);
    if (joined && valid_node(src) && !tell_if_out(b)) send_beat(src, msg_gate_of(b), MSG_LIVE_NOT);
    free_udp_buff(b);
}

static void on_msg_heart_beat(MsgBuff* b) {
    int src = msg_src(b);
    // Only a joined node beats: one still undetected at this node's start runs from before.
    if (valid_node(src) && my_proc_stage == 0 && clu_nodes[src].state == NODE_STATE_UNDETECTED)
        runs_from_before[src] = true;
    if (valid_node(src)) note_start_id(src, b);
    if (valid_node(src) && !tell_if_out(b)) clu_nodes[src].missed_beats = 0;
    free_udp_buff(b);
}

static void on_msg_handshake(MsgBuff* b) {
    int s = msg_src(b);
    const uint8_t* m = msg_bytes(b);
    bool whole = msg_len(b) >= uint32_t(SHAKE_LEN);
    int version = whole ? int32_t(get_u32le(m + 28)) : 0;
    int size = whole ? int32_t(get_u32le(m + 32)) : 0;
    uint8_t repaired = whole ? m[24] : 0;
    free_udp_buff(b);
    if (!valid_node(s) || s == my_node_id) return;
    if (!acting_master(my_node_id)) {
        // A standby that is still shaking hands itself notes who is starting with it: with
        // its mirror's process gone and a majority starting, it takes the master's role.
        if (my_proc_stage == 0 && clu_proc_stage == 0 && s != mirror_nid) shook[s] = true;
        return;
    }
    if (deading_num.load() != 0) return;
    if (cluster_fault_level > 0 && !(clu_proc_stage > 1 && clu_nodes[s].state == NODE_STATE_DEAD && ran_last()))
        return;
    if (version != CLU_PROTO_VERSION || size != max_msg_size) {
        send_shake_ack(s, version != CLU_PROTO_VERSION ? SHAKE_BAD_VERSION : SHAKE_BAD_SIZE);
        return;
    }
    if (clu_proc_stage < 1) clu_proc_stage = 1;
    CluNode& e = clu_nodes[s];
    // A node this master still holds for alive (or dying) restarts only after its death
    // has been processed.
    if (clu_proc_stage > 1 && (e.state == NODE_STATE_ALIVE || e.state == NODE_STATE_DYING)) return;
    // No node joins in the middle of a gather node's log alignment.
    if (clu_proc_stage > 1 && have_gnode_be_joining()) return;
    // Formed without it: it joins once this node runs (it retries every second).
    if (clu_proc_stage == 1 && formed.load() && e.state != NODE_STATE_ALIVE) return;
    reg_sys_trace("HANDSHAKE", "recv node(%d) handshake msg", s);
    bool was_alive = e.state == NODE_STATE_ALIVE;
    e.missed_beats = 0;
    for (int g = 0; g < CLU_MAX_GATES; g++) {
        e.gates[g].missed = 0;
        e.gates[g].is_active = 1;
    }
    forget_start_id(s);
    e.state = NODE_STATE_ALIVE;
    e.start_time = get_sys_time();
    e.repair = repaired;
    send_shake_ack(s, clu_proc_stage);
    if (clu_proc_stage > 1 && !was_alive) {
        notify_node_join(s);
        save_cluster_setups();
    }
}

static void on_msg_shake_ack(MsgBuff* b) {
    int s = msg_src(b);
    bool whole = msg_len(b) >= uint32_t(SHAKE_ACK_LEN);
    int value = whole ? int32_t(get_u32le(msg_bytes(b) + 24)) : -1;
    free_udp_buff(b);
    if (!valid_node(s) || s == my_node_id) return;
    // Only the masters of pair 0 answer handshakes; anything else is not an answer.
    const MasterPair& p0 = masters[0];
    if (s != p0.master && s != p0.backup) return;
    tmp_clu_stage = value;
    if (value < 0) return;
    clu_nodes[s].state = NODE_STATE_ALIVE;
    if (my_node_id != p0.master && my_node_id != p0.backup) {
        // Any other node (a master of another pair too) learns who acts for pair 0 from
        // who answered: after a take-over that is the backup, after the next one the master
        // again, whatever the setup file says.
        const int partner = s == p0.master ? p0.backup : p0.master;
        if (valid_node(partner)) clu_nodes[partner].bits |= NODE_DOWN;
        clu_nodes[s].bits &= ~uint32_t(NODE_DOWN);
    } else if (value > 1 && acting_master(my_node_id)) {
        // The mirror already runs the cluster: it stays master and this node stands by.
        if (valid_node(mirror_nid)) clu_nodes[mirror_nid].bits &= ~uint32_t(NODE_DOWN);
        clu_nodes[my_node_id].bits |= NODE_DOWN;
    } else if (s == p0.backup && valid_node(p0.master)) {
        clu_nodes[p0.master].bits |= NODE_DOWN;
        clu_nodes[s].bits &= ~uint32_t(NODE_DOWN);
    }
}

namespace {

// Attempts in a row for which a node's process must be gone before a start goes on without
// it: a node started at the same moment opens its gate within a second or two.
constexpr int GONE_ATTEMPTS = 5;
int gone_run[CLU_MAX_NODES + 1];  // handshake thread only: attempts in a row the node was gone

int configured_nodes() {
    int configured = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (clu_nodes[id].node_id) configured++;
    return configured;
}

void count_gone(int id) { gone_run[id] = udp_node_gone(id, KNOCK_MS) ? gone_run[id] + 1 : 0; }
bool stays_gone(int id) { return gone_run[id] >= GONE_ATTEMPTS; }

// Whether the acting master forms the cluster now instead of waiting out MAX_SHAKE_TIME:
// more than half of the configured nodes (itself included) shook hands, and every node
// missing is one whose process stays gone, or (not its mirror) one that runs from before
// this start: that one joined a cluster that lost its majority, is told it is out once
// this one runs, and rejoins. Waiting would gain nothing but minutes without writes.
bool may_form_now(int alive) {
    const int configured = configured_nodes();
    if (configured <= 2 || alive * 2 <= configured) return false;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (!clu_nodes[id].node_id || clu_nodes[id].state != NODE_STATE_UNDETECTED) continue;
        if (id != mirror_nid && runs_from_before[id].load()) continue;
        if (!stays_gone(id)) return false;
    }
    // A majority that lacks a store's newest copy waits for its holder (to the end of the
    // attempts, where the start stops if it still lacks it).
    int holder = 0;
    if (const uint32_t gsto = newest_copy_missing(&holder)) {
        if (!told_newest_missing.exchange(true)) {
            printf("\rNode %d holds the newest copy of global store %u: waiting for it.\r\n", holder, gsto);
            fflush(stdout);
        }
        return false;
    }
    return true;
}

// Each attempt of the acting master: the missing nodes are knocked at and asked for a
// heartbeat (only a node that joined before answers one).
void look_for_missing() {
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (id == my_node_id || !clu_nodes[id].node_id || clu_nodes[id].state != NODE_STATE_UNDETECTED) continue;
        count_gone(id);
        ask_live_all_gates(id);
    }
}

// Whether a standby of pair 0 takes the master's role at its start: its mirror's process
// stays gone and more than half of the configured nodes (itself included) are starting
// with it. Nobody else can serve the cluster, and the others would wait for a master
// that never comes; a mirror that runs (cut off, or alone without a majority) keeps its
// ports open and is never taken over.
bool standby_takes_over() {
    if (!valid_node(mirror_nid)) return false;
    count_gone(mirror_nid);
    int starting = 1;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (id != my_node_id && id != mirror_nid && shook[id].load()) starting++;
    const int configured = configured_nodes();
    return configured > 2 && starting * 2 > configured && stays_gone(mirror_nid);
}

// This standby acts for pair 0 from the next attempt on (the operator's 'a' key, or
// standby_takes_over).
void act_as_master() {
    tmp_clu_stage = 1;
    clu_proc_stage = 1;
    if (valid_node(mirror_nid)) {
        clu_nodes[mirror_nid].bits |= NODE_DOWN;
        clu_nodes[mirror_nid].state = NODE_STATE_DEAD;
    }
    clu_nodes[my_node_id].bits &= ~uint32_t(NODE_DOWN);
}

void formed_ok(int alive) {
    printf("\rHandshake ok,%d nodes detected                       \r\n", alive);
    fflush(stdout);
    formed = true;
}

}  // namespace

void udp_handshake() {
    say("Handshaking...");
    say("\r");
    const MasterPair& p0 = masters[0];
    for (int attempt = 1; attempt <= max_shake_time; attempt++) {
        bool in_pair0 = my_node_id == p0.master || my_node_id == p0.backup;
        if (!in_pair0) {
            send_handshake(p0.master);
            if (p0.backup) send_handshake(p0.backup);
            sleep_us(1000000);
            int t = tmp_clu_stage;
            if (t > 0) {
                say("\rHandshake ok\r");
                clu_proc_stage = t;
                return;
            }
            if (t < 0) shake_failed(t);
            continue;
        }
        if (tmp_clu_stage == 0 && mirror_nid) send_handshake(mirror_nid);
        sleep_us(1000000);
        int t = tmp_clu_stage;
        if (acting_master(my_node_id)) {
            if (t < 0) shake_failed(t);
            int alive = 0;
            bool done = all_detected(&alive);
            if (!done) {
                look_for_missing();
                done = may_form_now(alive);
            }
            if (!done) {
                printf("\rHandshaking...%d nodes detected,press 'x' to break ", alive);
                say("\r");
                if (kbhit() && getch() == 'x') done = true;
            }
            if (done) {
                formed_ok(alive);
                return;
            }
        } else {
            if (t > 0) {
                clu_proc_stage = t;
                say("\rHandshake ok\r");
                return;
            }
            if (t < 0) shake_failed(t);
            if (standby_takes_over()) {
                printf("\rNode %d of the master pair does not run: node %d acts as master.\r\n", mirror_nid, my_node_id);
                fflush(stdout);
                reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d of the master pair does not run at the start.",
                              mirror_nid);
                act_as_master();
                continue;
            }
            if (attempt >= 6) {
                say("\rHandshaking...,press 'a' to major master mode    ");
                say("\r");
                // The operator makes this standby the acting master.
                if (kbhit() && getch() == 'a') act_as_master();
            }
        }
    }
    bool in_pair0 = my_node_id == p0.master || my_node_id == p0.backup;
    if (in_pair0 && acting_master(my_node_id)) {
        check_lone_start();
        formed = true;
        return;
    }
    // Without an answer no cluster takes this node: waiting at the start barrier for a master
    // that does not come would hang the start for good.
    if (max_shake_time > 0)
        lone_start_refused("no master of the cluster answered in " + std::to_string(max_shake_time) +
                           " s: start the nodes of the master pair (more than half of the nodes start the cluster "
                           "by themselves)");
}

void maint_udp_gates() {
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (id == my_node_id || !clu_nodes[id].node_id) continue;
        for (int g = 0; g < msg_gate_num && g < CLU_MAX_GATES; g++) {
            CluGate& gate = clu_nodes[id].gates[g];
            if (gate.missed < WATCH_CAP) gate.missed++;
            if (gate.missed >= 2) ask_port_alive(id, g);
            if (gate.missed >= g_node_dead_delay) gate.is_active = 0;
        }
    }
}

long still_limit_ms() {
    long limit = 2000L * g_node_dead_delay - 2000;
    return limit < 3000 ? 3000 : limit;
}

void stood_still(long ms, int64_t since_s) {
    if (max_node_num <= 1 || my_proc_stage <= 0) return;
    time_t since = time_t(since_s);
    tm at{};
    localtime_r(&since, &at);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &at);
    printf("Node %d stood still for %ld s since %s: it serves no writes until the cluster answers.\r\n", my_node_id,
           ms / 1000, when);
    fflush(stdout);
    reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d stood still for %ld s since %s.", my_node_id, ms / 1000,
                  when);
    maybe_left_out = true;
    if (cluster_fault_level <= 0) {
        cluster_fault_level = 1;
        hold_raised = true;
    }
    still_hold = STILL_HOLD_TICKS;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (id != my_node_id && clu_nodes[id].node_id == id) heartbeat_to(id);
}

void clu_maint_tick(uint64_t tick) {
    maint_udp_gates();
    // No node said this one is out while it held writes back: it is still a member.
    if (still_hold.load() > 0 && --still_hold == 0 && hold_raised.exchange(false)) {
        cluster_fault_level = 0;
        reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d serves writes again.", my_node_id);
    }
    int kind = master_kind(my_node_id);
    bool even = tick % 2 == 0;
    // Beats go to every live node (so that each can tell whether it reaches a majority),
    // and to the node a role beats to even while this node does not hold it alive.
    auto beat = [](int node) {
        if (valid_node(node) && clu_nodes[node].state != NODE_STATE_ALIVE) heartbeat_to(node);
    };
    if (my_proc_stage > 0) {
        for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
            if (id != my_node_id && clu_nodes[id].node_id == id && clu_nodes[id].state == NODE_STATE_ALIVE)
                heartbeat_to(id);
        watch_majority();
    }
    if (!(clu_nodes[my_node_id].bits & NODE_STORE_SERVER)) {
        if (my_proc_stage > 0) {
            int group = master_grp_num > 0 ? (my_node_id - 1) % master_grp_num + 1 : 1;
            beat(group_acting_master(group));
        }
        return;
    }
    take_leaves();
    if (kind == (NODE_STORE_SERVER | NODE_DOWN)) {
        if (my_proc_stage <= 0) return;
        beat(mirror_nid);
        if (valid_node(mirror_nid)) knock_silent(mirror_nid, true);
        if (even && valid_node(mirror_nid)) watch_node(mirror_nid, g_node_dead_delay + 5, true);
        return;
    }
    if (my_proc_stage > 0) beat(mirror_nid);
    if (my_proc_stage <= 0) return;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (id == my_node_id || clu_nodes[id].node_id != id) continue;
        knock_silent(id, false);
        if (even) watch_node(id, g_node_dead_delay, false);
    }
}

// The cluster maintainer thread: a tick every second, for ever. A gap between two ticks
// longer than still_limit_ms() (the process stood still: stopped, swapped out) is handed
// to stood_still first.
static void clu_maint_daem() {
    Thd* thd = _curr_thd;
    int64_t last = mono_ms();
    for (uint64_t tick = 1;; tick++) {
        sleep_us(1000000);
        // The gap is measured from one tick's start to the next, so a stop anywhere in
        // between shows.
        int64_t now = mono_ms();
        if (now - last > still_limit_ms()) stood_still(long(now - last), int64_t(wall_s()) - (now - last) / 1000);
        last = now;
        if (thd) thd->loop_count++;
        // Partition tests: while the point is armed, a file of the working folder cuts
        // this node off (the transport drops every datagram both ways).
        if (SV_FAULT_POINT("cluster.transport.cut_off"))
            udp_cut_off = file_ops->access("cluster.transport.cut_off.on", F_OK) == 0;
        clu_maint_tick(tick);
    }
}

static void ajust_master_fault_level() {
    if (!g_enable_node_degrade || cluster_fault_level > 0) return;
    int entries = 0, counted = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        entries++;
        if (id == my_node_id) continue;
        const CluNode& e = clu_nodes[id];
        if (e.missed_beats > g_node_dead_delay / 2 || e.state != NODE_STATE_ALIVE) counted++;
    }
    // Raised for the loss of every other node, it is lowered again once a majority is back
    // (watch_majority), as a cut's is.
    if (entries > 2 && counted == entries - 1) {
        cluster_fault_level = 1;
        hold_raised = true;
    }
}

static void ajust_spare_fault_level() {
    if (!g_enable_node_degrade || cluster_fault_level > 0) return;
    int entries = 0, counted = 0;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        entries++;
        if (id == my_node_id) continue;
        CluNode& e = clu_nodes[id];
        if (e.node_id != id || e.state != NODE_STATE_ALIVE) {
            counted++;
            continue;
        }
        e.missed_beats++;
        static const int pauses[] = {10, 100, 10, 0};
        for (int pause : pauses) {
            ask_live_all_gates(id);
            if (pause) sleep_us(useconds_t(pause) * 1000);
        }
        if (e.missed_beats > 0) {
            e.missed_beats--;
            counted++;
        }
    }
    if (counted == entries - 1) {
        cluster_fault_level = 1;
        if (max_node_num > 2) hold_raised = true;  // only there does a majority come back
    }
}

void broadcast_node_state_msg(int node, int state) {
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (id == node || id == my_node_id) continue;
        if (clu_nodes[id].node_id != id || clu_nodes[id].state != NODE_STATE_ALIVE) continue;
        MsgBuff* b = new_msg(MSG_STAT_NOT, STAT_NOT_LEN);
        uint8_t* m = msg_bytes(b);
        put_u32le(m + 24, uint32_t(node));
        put_u32le(m + 28, uint32_t(state));
        m[40] = clu_nodes[id].repair;
        udp_post_msg(uint16_t(id), b);
    }
}

static void on_msg_stat_notify(MsgBuff* b) {
    int src = msg_src(b);
    bool whole = msg_len(b) >= uint32_t(STAT_NOT_LEN);
    int node = whole ? int32_t(get_u32le(msg_bytes(b) + 24)) : 0;
    int state = whole ? int32_t(get_u32le(msg_bytes(b) + 28)) : 0;
    free_udp_buff(b);
    // Only a live node may tell of a death, and never of this node's own.
    if (!valid_node(src) || clu_nodes[src].state != NODE_STATE_ALIVE) return;
    if (!valid_node(node) || node == my_node_id || node == src) return;
    CluNode& e = clu_nodes[node];
    if (state == NODE_STATE_DYING) {
        if (e.state == NODE_STATE_ALIVE) {
            deading_num++;
            e.state = NODE_STATE_DYING;
            udp_on_node_dead(node);
        }
    } else if (state == NODE_STATE_DEAD) {
        if (e.state == NODE_STATE_ALIVE || e.state == NODE_STATE_DYING) on_node_dead(node);
        else e.state = NODE_STATE_DEAD;
    }
}

// Type 8: a node's orderly leave (taken by the node that watches it, answered at once and
// declared dying at the maintainer's next tick), the watcher's answer to this node's, or
// the word that the cluster holds this node for dead (it stops with status 1 to start
// again and rejoin).
static void on_msg_leave(MsgBuff* b) {
    int src = msg_src(b), gate = msg_gate_of(b);
    uint8_t tag = msg_bytes(b)[MSG_OFF_TAG];
    free_udp_buff(b);
    if (!valid_node(src) || src == my_node_id) return;
    if (tag == LEAVE_OUT) {
        // Taken from a node held alive, or by a node that stood still or is cut off (it
        // may be the one left out); never before this node joined.
        if (my_proc_stage <= 0 || max_node_num <= 1) return;
        if (clu_nodes[src].state != NODE_STATE_ALIVE && cluster_fault_level <= 0) return;
        printf("Node %d is out of the cluster (node %d holds it dead): it stops to start again and rejoin.\r\n",
               my_node_id, src);
        fflush(stdout);
        reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d is out of the cluster (node %d holds it dead).",
                      my_node_id, src);
        sys_exit(EXIT_RESTART);
    }
    if (tag == LEAVE_TAKEN) {
        if (leaving.load() && src == leave_to.load()) leave_taken = true;
        return;
    }
    if (tag != LEAVE_ASK) return;
    // Only the node whose watch would declare src dying takes its leave: an acting master
    // takes any node's, a standby only its mirror's.
    int kind = master_kind(my_node_id);
    bool watches = kind == NODE_STORE_SERVER || (kind == (NODE_STORE_SERVER | NODE_DOWN) && src == mirror_nid);
    if (!watches || my_proc_stage <= 0) return;
    int state = clu_nodes[src].state;
    if (state == NODE_STATE_ALIVE) leave_asked[src] = true;
    else if (state != NODE_STATE_DYING && state != NODE_STATE_DEAD) return;
    send_leave(src, gate, LEAVE_TAKEN);  // a repeated ask is answered again
}

bool leave_cluster(int wait_ms) {
    if (max_node_num <= 1 || my_proc_stage <= 0) return false;
    int watcher = group_acting_master(1);
    if (watcher == my_node_id) watcher = mirror_nid;
    if (!valid_node(watcher) || clu_nodes[watcher].state != NODE_STATE_ALIVE) return false;
    leave_to = watcher;
    leave_taken = false;
    leaving = true;
    for (int waited = 0; waited < wait_ms; waited += 10) {
        if (waited % 200 == 0) {
            int g = lowest_reachable_gate(watcher);
            send_leave(watcher, g < 0 ? 0 : g, LEAVE_ASK);
        }
        if (leave_taken.load()) return true;
        sleep_us(10 * 1000);
    }
    return leave_taken.load();
}

static int kbhit() {
    termios old{};
    if (tcgetattr(STDIN_FILENO, &old) != 0) return 0;
    termios raw = old;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, 0);
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return r > 0 ? 1 : 0;
}

static int getch() {
    termios old{};
    if (tcgetattr(STDIN_FILENO, &old) != 0) return -1;
    termios raw = old;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    return n == 1 ? c : -1;
}

void install_membership() {
    msg_set_handler(MSG_PORT_DET, handle_port_detect);
    msg_set_handler(MSG_PORT_RES, on_msg_port_res);
    msg_set_handler(MSG_LIVE_ASK, on_msg_heart_detect);
    msg_set_handler(MSG_LIVE_NOT, on_msg_heart_beat);
    msg_set_handler(MSG_HAND_SHAKE, on_msg_handshake);
    msg_set_handler(MSG_SHAKE_ACK, on_msg_shake_ack);
    msg_set_handler(MSG_STAT_NOT, on_msg_stat_notify);
    msg_set_handler(MSG_LEAVE, on_msg_leave);
    thd_register_body(THD_CLU_MAINT, clu_maint_daem);
    install_cluster_sync();
}

void test_membership_new_start() {
    told_newest_missing = false;
    cut_off = false;
    maybe_left_out = false;
    silent_since_ms = 0;
    formed = false;
    hold_raised = false;
    still_hold = 0;
    for (int id = 0; id <= CLU_MAX_NODES; id++) {
        held_start[id] = 0;
        shook[id] = false;
        runs_from_before[id] = false;
        gone_run[id] = 0;
    }
}

uint64_t test_start_id_held(int node) { return node >= 0 && node <= CLU_MAX_NODES ? held_start[node].load() : 0; }

void test_hold_start_id(int node, uint64_t id) {
    if (node >= 0 && node <= CLU_MAX_NODES) held_start[node] = id;
}
