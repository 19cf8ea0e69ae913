// cluster_facts.h: what every floor may read of the cluster: this node's id, the node
// table with its role bits, gates, load figures and states, the master pairs, the
// storage nodes and zones, the transport settings of "cluster.ini" and the
// processing-element table. The cluster folder fills them in ("cluster.ini", membership);
// without that file the server runs in singleton mode as node 1, master of its only
// group. Read without locks everywhere but the processing-element table (pe_op_rwlock);
// a node's state, role bits, gates' flags and missed counters are atomic, and a gate's
// address is read and written whole (clu_gate_addr, clu_gate_set_addr).
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "core/relaxed_cell.h"

// This node's id (1 in singleton mode).
extern int my_node_id;

// CAUTION: the node table is indexed by node id (1-based, entry 0 unused); MAX_NODES of
// "cluster.ini" must not exceed this, and the loader refuses a file that asks for more.
constexpr int CLU_MAX_NODES = 256;
constexpr int CLU_MAX_GATES = 16;  // message gates per node
constexpr int CLU_MAX_RACK = 24;
constexpr int CLU_ZONE_NODES = 16;  // storage nodes one rack (zone) can hold
// The membership protocol version every node speaks and shows.
constexpr int CLU_PROTO_VERSION = 23001;

// Role bits of a node entry (the letters of the ROLE key in brackets).
enum NodeBits : uint32_t {
    NODE_STORE_SERVER = 1u << 0,  // (M) one node of a master pair: keeps its group's store registry
    NODE_DOWN = 1u << 1,          // standby: the master of its pair that is not acting (the loader
                                  // sets it on the second M of a pair; take-overs move it)
    NODE_STORAGE = 1u << 2,       // (S) storage node: in stosrvs and its rack's zone
    NODE_CLIENTS = 1u << 3,       // (Q) accepts clients
    NODE_PE = 1u << 4,            // (W) worker: its units go into the processing-element table
    NODE_MODI_GATHER = 1u << 5,   // (G) gathers change logs
};
// Node states; no other value is used.
constexpr int NODE_STATE_UNDETECTED = 0;  // not yet heard of
constexpr int NODE_STATE_ALIVE = 2;
constexpr int NODE_STATE_DYING = 3;  // its death is being processed
constexpr int NODE_STATE_DEAD = 4;   // dead, invalid, or an empty slot

// A node's state (NODE_STATE_*). The membership threads change it while every other
// thread reads it without a lock, so each read and each write through this record is
// atomic: a reader that sees a state also sees what its writer set before it (release
// and acquire). Copying a whole entry (one not yet installed, a test saving the table)
// stays a plain copy, so the node table can still be cleared and copied as bytes.
struct NodeState {
    int v;
    operator int() const { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
    int operator=(int s) {
        __atomic_store_n(&v, s, __ATOMIC_RELEASE);
        return s;
    }
};

// One message gate of a node. Its address may be rewritten (a joining node's setup is
// applied) while the transport threads send to it, and an address is only good whole: it
// is read through clu_gate_addr and written through clu_gate_set_addr, which keep ip and
// port in agreement with a sequence count (odd while a write is under way).
struct CluGate {
    RelaxedCell<uint64_t> ip;       // IPv4 address in network byte order (as inet_addr gives it), zero-extended
    RelaxedCell<uint16_t> port;     // UDP port, network byte order
    RelaxedCell<int16_t> missed;    // probes not answered in a row
    RelaxedCell<uint8_t> is_active; // the gate answers (port-active flag)
    uint32_t addr_seq;              // write count of ip and port: odd during a write
};
// A gate's address as one value: ip and port in network byte order.
struct CluAddr {
    uint32_t ip;
    uint16_t port;
};
// The gate's address, never half of an old one and half of a new one.
inline CluAddr clu_gate_addr(const CluGate& g) {
    for (;;) {
        uint32_t s1 = __atomic_load_n(&g.addr_seq, __ATOMIC_ACQUIRE);
        CluAddr a{uint32_t(g.ip), g.port};
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (!(s1 & 1) && __atomic_load_n(&g.addr_seq, __ATOMIC_RELAXED) == s1) return a;
        __builtin_ia32_pause();
    }
}
// Sets the gate's address. Writers (the setup loader, the application of a joining node's
// setup) take turns: each makes the count odd from even before it writes.
inline void clu_gate_set_addr(CluGate& g, uint32_t ip, uint16_t port) {
    uint32_t s = __atomic_load_n(&g.addr_seq, __ATOMIC_RELAXED);
    while ((s & 1) || !__atomic_compare_exchange_n(&g.addr_seq, &s, s + 1, false, __ATOMIC_RELAXED,
                                                   __ATOMIC_RELAXED)) {
        __builtin_ia32_pause();
        s = __atomic_load_n(&g.addr_seq, __ATOMIC_RELAXED);
    }
    __atomic_thread_fence(__ATOMIC_RELEASE);
    g.ip = ip;
    g.port = port;
    __atomic_store_n(&g.addr_seq, s + 2, __ATOMIC_RELEASE);
}

struct CluNode {
    RelaxedCell<uint32_t> bits;  // NodeBits; membership moves the standby bit while others read
    NodeState state;           // NODE_STATE_*, read and written atomically
    uint8_t repair;            // the node's last stop was not clean (boot sets its own)
    RelaxedCell<int> node_id;  // 0: an empty slot, skipped by every loop; a joining node's setup
                               // rewrites it while the transport checks senders against it
    CluGate gates[CLU_MAX_GATES];  // the first msg_gate_num are used
    // ALTER CLUSTER, a joining node's setup and the load gathering rewrite these while
    // placement and the views read them: relaxed atomics each.
    RelaxedCell<uint8_t> rack;          // 1 to 24
    RelaxedCell<uint8_t> lpu;           // processing units the node offers
    RelaxedCell<uint8_t> store_weight;  // 1 to 10: relative share of store copies
    RelaxedCell<int16_t> missed_beats;  // heartbeats missed in a row (relaxed atomic)
    RelaxedCell<int32_t> store_num;     // load sample: local stores in use
    RelaxedCell<int32_t> major_num;     // load sample: of those, major copies
    RelaxedCell<int32_t> cpu_load;      // load sample: processor load
    RelaxedCell<int64_t> start_time;    // local time in microseconds when the node last started or joined
};
// A master pair: the acting master is `master` unless that node carries the standby bit
// (NODE_DOWN), then `backup`. Each is a relaxed atomic, as every thread reads the pairs
// without a lock while a setup is applied; a whole pair is still copied as bytes where
// no thread reads it yet (the loader).
struct MasterPair {
    RelaxedCell<int> master;  // master node of the group
    RelaxedCell<int> backup;  // its backup master (0 when none)
};
// A storage zone: the storage nodes of one rack.
struct StoZone {
    int32_t cursor;                     // rotating cursor of store placement
    int32_t node_num;                   // storage nodes in the zone
    uint16_t nodes[CLU_ZONE_NODES];     // their ids
};

extern int max_node_num;                      // MAX_NODES of the cluster setup (1 singleton)
extern int clu_node_num;                      // highest node id read (1 singleton)
extern CluNode clu_nodes[CLU_MAX_NODES + 1];  // by node id (1-based)
extern int master_grp_num;                    // master groups (MASTER_GRPS)
// By group - 1: global store k belongs to masters[(k - 1) mod master_grp_num].
extern MasterPair masters[CLU_MAX_NODES];
extern int mirror_nid;                        // on a master, the other node of its pair (0 none)
extern uint16_t stosrvs[CLU_MAX_NODES];       // storage nodes in file order
extern int stosrv_num;                        // entries of stosrvs
extern int stosrv_rnum;                       // storage nodes alive
extern StoZone sto_zones[CLU_MAX_NODES + 2];  // by rack
extern int sto_zones_num;                     // racks holding storage nodes

// Transport settings of the cluster setup (singleton values in brackets).
extern int clu_protocol;        // 1 UDP, 3 InfiniBand, 4 RDMA (1)
extern int msg_gate_num;        // gates per node (1)
extern int msg_dev_num;         // InfiniBand devices (1)
extern int msg_thd_num;         // InfiniBand completion threads (1)
extern int max_send_win;        // send window per lane (128)
extern int msg_have_crc;        // header checksum on (0)
extern int g_merge_small_msg;   // small messages merged (0)
extern int max_msg_size;        // datagram size (8192)
extern int msg_data_size;       // payload room of one datagram
extern int msg_timeout;         // resend timing, TIMEOUT (10000)
extern int rpc_wind_num;        // pipe credits (8)
extern int eje_wind_num;        // credits of the ejectors' output pipes (8)
extern int max_shake_time;      // handshake attempts, one second apart (0)
extern int check_rack;          // the two masters of a pair on different racks (0)
extern int msg_buff_num;        // pooled message buffers (2048 singleton, else 10240)

// The start's stages: handlers on other threads wait for them and then rely on what the
// stage announces (stores settled), so they are atomic, with the default ordering.
extern std::atomic<int> clu_proc_stage;  // below 2 while starting together, 2 running
extern std::atomic<int> my_proc_stage;   // 2 stores settled, 3 booted
// Node deaths being processed: raised when a node is marked dying, lowered when its
// processing ends. While above 0 no handshake is answered and late waiters on dying
// nodes are woken every 20 ms by the dead-process watcher.
extern std::atomic<int64_t> deading_num;
// Set while this node is cut off: it reaches no majority of the cluster while nodes it
// holds alive do not answer (cluster/membership sets it). Client logins are then refused
// with a clear text instead of waiting on nodes that cannot answer.
extern std::atomic<bool> clu_cut_off;
// While clu_cut_off is set: the nodes held alive that do not answer, by node id (set and
// cleared with clu_cut_off each second). A wait for one of them would last the whole cut,
// so the waits that only such a node could end are refused instead.
extern std::atomic<bool> clu_node_silent_now[CLU_MAX_NODES + 1];
inline bool clu_node_silent(int node) {
    return node >= 1 && node <= CLU_MAX_NODES && clu_node_silent_now[node].load(std::memory_order_relaxed);
}
// What the dead-process watcher runs while deading_num is above 0 (installed by the
// cluster's membership at boot; null until then).
extern void (*node_dead_aux_fn)();

// This node's role bits.
inline uint32_t my_node_bits() { return clu_nodes[my_node_id].bits; }
// A node of the table (its entry names it) in state 2, alive.
inline bool clu_node_alive(int node) {
    return node >= 1 && node <= CLU_MAX_NODES && clu_nodes[node].node_id == node &&
           clu_nodes[node].state == NODE_STATE_ALIVE;
}
// The acting master of a group (1-based): its master unless that one is standby.
inline int group_acting_master(int group) {
    const MasterPair& p = masters[group - 1];
    int master = p.master, backup = p.backup;
    if (backup && master > 0 && master <= CLU_MAX_NODES && (clu_nodes[master].bits & NODE_DOWN)) return backup;
    return master;
}

// The node of the cluster setup whose gate sends from ip:port (both in network order):
// a node sends from each gate's port + 20. 0 when no configured node has that address
// and port, so a message from anywhere else is never taken as a node's.
int node_by_addr(uint32_t ip, uint16_t port);

// ---- processing elements
// A processing element: one unit of a node. The PE array an operator's `run` receives
// is `npe` pairs of int16 {node, unit} (exec/ejector/dist_calls.h).
struct PE {
    int16_t node;
    int16_t unit;
};
// CAUTION: a unit travels as one byte (the ejector messages, the registry's key, the
// creation calls), so a node offers at most 256 units; unit 256 would be taken for unit 0.
constexpr int PE_MAX_UNITS = 256;
// The processing-element table: unit 0 of every alive worker node in node-table order,
// then unit 1 of those with two units or more, and so on, so that a prefix spreads over
// as many nodes as possible. Replaced under the write lock of pe_op_rwlock (writers
// preferred), read under its read lock; PE_TAB lives in g_mem.
extern PE* PE_TAB;
extern int PE_NUM;
extern pthread_rwlock_t pe_op_rwlock;
// A copy of the table (PE_NUM entries) in the current memory context, under the read
// lock; *n gets the count. Null when the table is empty.
PE* dump_pe_tab(int* n);
// Fills out[0..n-1] with the table's entries from a random start (0 when n is PE_NUM or
// more), wrapping around, and returns the start. Raises ERR_NO_SUPPORT when the table is empty:
// no worker node is alive to take the work.
int alloc_work_pe(PE* out, int n);
