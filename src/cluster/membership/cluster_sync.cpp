// cluster_sync.cpp: cluster barriers, joining, halting, the node-loss path and the
// node-death processing. Barrier cookies are opaque ids of this node's waiter table,
// never addresses: an answer that names no registered waiter is dropped.
#include "cluster/membership/cluster_sync.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <vector>

#include "catalog/cache/listeners.h"
#include "cluster/calls/batch_call.h"
#include "cluster/membership/cluster_setup.h"
#include "cluster/sync/dsync_line.h"
#include "cluster/stores/gstore_calls.h"
#include "cluster/membership/membership.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/services/node_load.h"
#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/ejectors/scan_ej_calls.h"
#include "cluster/services/tools_ops.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/os_clock.h"
#include "core/base/sv_assert.h"
#include "core/threads/event_centre.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "core/console/xmsg.h"
#include "exec/ejector/ejector.h"
#include "net/session_mgr.h"
#include "storage/gstore/gstore_maint.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock.h"
#include "txn/trans.h"
#include "txn/trans/trans_proxy.h"

static void clu_node_lost_daem();

// The waits of the node-death processing: a short one before the transport towards the
// dead node is reset, one for the transactions running when new ones were held off to
// reach their next call (calls on the dead node end at once), none before the held-off
// requests go on. Every node passes the barriers between the steps, so the waits need not
// cover a slow node: they only add to the time no transaction starts.
NodeDeadPauses node_dead_pauses = {200, 500, 0};

namespace {

bool valid_node(int n) { return n >= 1 && n <= clu_node_num && n <= CLU_MAX_NODES && clu_nodes[n].node_id == n; }
bool alive(int n) { return valid_node(n) && clu_nodes[n].state == NODE_STATE_ALIVE; }

MsgBuff* new_msg(int type, int len) {
    MsgBuff* b = alloc_udp_sbuff(-1);
    msg_set_type(b, type);
    put_u16le(msg_bytes(b) + MSG_OFF_FRAG_NUM, 1);
    msg_set_len(b, uint32_t(len));
    return b;
}

void event(const char* fmt, int a = 0, int b = 0) { reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", fmt, a, b); }

// ---- barriers

// One thread of this node waiting in a barrier (at most one per barrier number).
struct BarrWaiter {
    sem_t sem;
    uint64_t cookie;
};

pthread_mutex_t barr_mu = PTHREAD_MUTEX_INITIALIZER;
BarrWaiter* waiters[CLU_BARRIERS];           // guarded by: barr_mu
uint64_t barr_gen = 0;                       // guarded by: barr_mu
// The coordinator's table: per barrier number and node, the cookie of the node's waiter
// (0: the node has not arrived).
uint64_t barr_slots[CLU_BARRIERS][CLU_MAX_NODES + 1];  // guarded by: barr_mu

void post_barr(int node, int type, uint64_t cookie, int number) {
    MsgBuff* b = new_msg(type, BARR_LEN);
    put_u64le(msg_bytes(b) + 24, cookie);
    put_u32le(msg_bytes(b) + 32, uint32_t(number));
    udp_post_msg(uint16_t(node), b);
}

// The coordinator's side: waits until every live node has arrived, then releases them.
void coordinate(int number) {
    {
        MutexGuard g(&barr_mu);
        barr_slots[number][my_node_id] = 1;
    }
    // The releases are posted outside the lock: a post may wait for window room.
    std::vector<std::pair<int, uint64_t>> release;
    for (;;) {
        {
            MutexGuard g(&barr_mu);
            bool all = true;
            for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES && all; id++)
                if (alive(id) && !barr_slots[number][id]) all = false;
            if (all) {
                for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
                    if (id == my_node_id || !alive(id)) continue;
                    release.emplace_back(id, barr_slots[number][id]);
                    barr_slots[number][id] = 0;
                }
                break;
            }
        }
        sleep_us(1000);
    }
    for (auto& r : release) post_barr(r.first, MSG_BARR_OUT, r.second, number);
}

// ---- node loss

struct LostNode {
    LostNode* next;
    uint16_t node;
};
pthread_mutex_t lost_node_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t lost_node_sema;
LostNode* events_head = nullptr;  // guarded by: lost_node_spin
LostNode* events_tail = nullptr;  // guarded by: lost_node_spin
std::atomic<bool> lost_ready{false};

void init_lost_queue() {
    bool expected = false;
    if (lost_ready.compare_exchange_strong(expected, true)) sem_init(&lost_node_sema, 0, 0);
}

void pause_ms(int ms) {
    if (ms > 0) sleep_us(useconds_t(ms) * 1000);
}

// Holds off new transactions of client sessions while a dead node is taken over (their
// requests are parked); lets them in and releases the parked ones at the end, or when the
// processing unwinds with an error.
struct NetTransHold {
    bool off = true, parked = true;
    NetTransHold() { enable_net_trans(false); }
    void enable() {
        enable_net_trans(true);
        off = false;
    }
    void release_pending() {
        add_pending();
        parked = false;
    }
    ~NetTransHold() {
        if (off) enable_net_trans(true);
        if (parked) add_pending();
    }
};

// The other node of the pair d is master of (0 when none).
int master_partner(int d) {
    for (int g = 0; g < master_grp_num && g < CLU_MAX_NODES; g++) {
        if (masters[g].master == d) return masters[g].backup;
        if (masters[g].backup == d) return masters[g].master;
    }
    return 0;
}

void halt_notify_all(bool restart, bool immediate) {
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (id == my_node_id || !alive(id)) continue;
        MsgBuff* b = new_msg(MSG_HALT_NOT, HALT_LEN);
        msg_bytes(b)[24] = restart ? 1 : 0;
        msg_bytes(b)[25] = immediate ? 1 : 0;
        udp_post_msg(uint16_t(id), b);
    }
}

void wake_late_waiters(int node) {
    rpc_on_node_dead(node);
    rfc_on_node_dead(node);
    rmc_on_node_dead(node);
    rbc_on_node_dead(node);
}

// The coordinator of barrier number: the acting master of group 1; in the node-death
// barrier, when that one is dying or dead and nobody took over (no partner, or no node
// with a majority to take over), the live node of the lowest id, which every survivor
// names alike.
int barrier_coordinator(int number) {
    int c = cluster_coordinator();
    if (number != BARR_NODE_DEAD || !valid_node(c)) return c;
    const int st = clu_nodes[c].state;
    if (st != NODE_STATE_DYING && st != NODE_STATE_DEAD) return c;
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
        if (alive(id)) return id;
    return my_node_id;
}

// One hook of the death processing. A hook that raises must not take this node out of the
// barriers after it: the others would wait there for good, the death would stay
// unfinished on every survivor and new transactions parked. Its error is logged and the
// processing goes on; an error that stops the node (above a lock conflict) still unwinds.
template <typename Fn>
void death_step(int d, const char* what, Fn fn) {
    try {
        fn();
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_DLOCK) throw;
        clear_error_slot();
        reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d death: %s failed with error %d.", d, what, int(e.number));
    }
}

// The node deaths this node is processing: a death is processed once. Two nodes may both
// decide the same death (an acting master and the dead one's standby), so a state notice
// may arrive while this node's own processing of it runs; a second run would share the
// barriers' one waiter per number with the first and strand both.
std::atomic<bool> death_running[CLU_MAX_NODES + 1];

}  // namespace

int cluster_coordinator() { return group_acting_master(1); }

void init_clu_barr() {
    MutexGuard g(&barr_mu);
    memset(barr_slots, 0, sizeof barr_slots);
    for (BarrWaiter*& w : waiters) w = nullptr;
}

void end_waits_on(int node) {
    if (!valid_node(node) || node == my_node_id) return;
    wake_late_waiters(node);
    trans_on_node_silent(uint16_t(node));
    glock_on_node_silent(uint16_t(node));
}

void cluster_barrier(int number) {
    if (number < 0 || number >= CLU_BARRIERS) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    int coordinator = barrier_coordinator(number);
    if (coordinator == my_node_id) {
        coordinate(number);
        return;
    }
    BarrWaiter w;
    sem_init(&w.sem, 0, 0);
    {
        MutexGuard g(&barr_mu);
        w.cookie = (++barr_gen << 8) | uint64_t(number);
        waiters[number] = &w;
    }
    Thd* thd = _curr_thd;
    post_barr(coordinator, MSG_BARR_IN, w.cookie, number);
    // The release comes only from the coordinator this node reported to. Should that one
    // die first, the node reports again to the coordinator that took over (or becomes it).
    for (;;) {
        timespec until;
        wall_time(&until);
        until.tv_sec += 1;
        if (sem_timedwait(&w.sem, &until) == 0) break;
        if (errno == EINTR) continue;
        int now = barrier_coordinator(number);
        if (now == coordinator && alive(coordinator)) continue;
        coordinator = now;
        if (coordinator == my_node_id) {
            {
                MutexGuard g(&barr_mu);
                waiters[number] = nullptr;
            }
            sem_destroy(&w.sem);
            if (thd) thd->wait_state = 1;
            coordinate(number);
            return;
        }
        post_barr(coordinator, MSG_BARR_IN, w.cookie, number);
    }
    {
        MutexGuard g(&barr_mu);
        if (waiters[number] == &w) waiters[number] = nullptr;
    }
    sem_destroy(&w.sem);
    if (thd) {
        thd->wait_state = 1;
        thd->awaited = 0;
    }
}

static void on_msg_barr_in(MsgBuff* b) {
    int src = msg_src(b);
    bool whole = msg_len(b) >= uint32_t(BARR_LEN);
    uint64_t cookie = whole ? get_u64le(msg_bytes(b) + 24) : 0;
    int number = whole ? int32_t(get_u32le(msg_bytes(b) + 32)) : -1;
    free_udp_buff(b);
    if (!alive(src) || src == my_node_id || number < 0 || number >= CLU_BARRIERS || cookie == 0) return;
    MutexGuard g(&barr_mu);
    barr_slots[number][src] = cookie;
}

static void on_msg_barr_out(MsgBuff* b) {
    int src = msg_src(b);
    bool whole = msg_len(b) >= uint32_t(BARR_LEN);
    uint64_t cookie = whole ? get_u64le(msg_bytes(b) + 24) : 0;
    free_udp_buff(b);
    int number = int(cookie & 0xFF);
    if (number >= CLU_BARRIERS) return;
    if (!alive(src) || src != barrier_coordinator(number)) return;
    MutexGuard g(&barr_mu);
    BarrWaiter* w = waiters[number];
    if (w && w->cookie == cookie) {
        waiters[number] = nullptr;
        sem_post(&w->sem);
    }
}

// ---- joining

void join_cluster() {
    if (clu_protocol == 1) udp_handshake();
    else if (clu_protocol == 3) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // no InfiniBand transport
    if (clu_proc_stage > 1) {
        // The master has announced this node to the running cluster; the notice's handler
        // here brings the node table and lets the start go on.
        while (my_proc_stage == 0) sleep_us(10 * 1000);
        printf("Join cluster ok.\r\n");
        fflush(stdout);
        event("Node %d joined.", my_node_id);
    } else {
        bool coordinator = cluster_coordinator() == my_node_id;
        if (coordinator) {
            for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++)
                if (clu_nodes[id].node_id && clu_nodes[id].state == NODE_STATE_UNDETECTED)
                    clu_nodes[id].state = NODE_STATE_DEAD;
            clu_nodes[my_node_id].start_time = get_sys_time();
        }
        cluster_barrier(1);
        if (coordinator) {
            save_cluster_setups();
            // role changes are logged by the node itself, so the logs tell who served writes
            event("Node %d acts as master.", my_node_id);
        } else {
            printf("Poll cluster configs....");
            fflush(stdout);
            poll_cluster_config();
            printf(" ok\r\n");
            fflush(stdout);
        }
        build_pe_tab();
        my_proc_stage = 1;
    }
    build_modi_node_tab();
}

void notify_node_join(int node) {
    reg_sys_trace("HANDSHAKE", "node(%d) joined a running cluster", node);
    try {
        rmc_notify_node_join(node);
    } catch (OMEx& e) {
        // a node that failed to take the notice is handled as its own fault
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_slot();
    }
}

// ---- halting

void halt_cluster(bool restart, bool immediate) {
    int coordinator = cluster_coordinator();
    if (coordinator != my_node_id) {
        if (!alive(coordinator)) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        MsgBuff* b = new_msg(MSG_HALT_REQ, HALT_LEN);
        msg_bytes(b)[24] = restart ? 1 : 0;
        msg_bytes(b)[25] = immediate ? 1 : 0;
        udp_post_msg(uint16_t(coordinator), b);
        return;
    }
    halt_notify_all(restart, immediate);
    // The notice to this node itself would only ask for the same stop again.
    signal_exit(restart ? EXIT_RESTART : EXIT_ORDERLY);
}

static void on_msg_halt_request(MsgBuff* b) {
    int src = msg_src(b);
    bool whole = msg_len(b) >= uint32_t(HALT_LEN);
    bool restart = whole && msg_bytes(b)[24] != 0, immediate = whole && msg_bytes(b)[25] != 0;
    free_udp_buff(b);
    // Only a live node may ask, and only the coordinator acts: a node that is not would
    // forward the request, and two nodes disagreeing on the coordinator would bounce it.
    if (!whole || !alive(src) || cluster_coordinator() != my_node_id) return;
    halt_cluster(restart, immediate);
}

static void on_msg_halt_notify(MsgBuff* b) {
    int src = msg_src(b);
    bool whole = msg_len(b) >= uint32_t(HALT_LEN);
    bool restart = whole && msg_bytes(b)[24] != 0;
    free_udp_buff(b);
    // The halt comes from a live master of pair 0 (the coordinator or its partner).
    if (!whole || !alive(src) || (src != masters[0].master && src != masters[0].backup)) return;
    signal_exit(restart ? EXIT_RESTART : EXIT_ORDERLY);
}

// ---- node loss and death

void init_clu_lost() {
    init_lost_queue();
    thd_register_body(THD_NODE_LOST, clu_node_lost_daem);
    make_node_lost_aux_thd();
}

void report_node_lost(int node) {
    init_lost_queue();
    udp_on_node_dead(node);
    LostNode* r = new LostNode{nullptr, uint16_t(node)};
    {
        MutexGuard g(&lost_node_spin);
        if (events_tail) events_tail->next = r;
        else events_head = r;
        events_tail = r;
    }
    sem_post(&lost_node_sema);
}

void drain_lost_nodes() {
    Thd* thd = _curr_thd;
    for (;;) {
        LostNode* r;
        {
            MutexGuard g(&lost_node_spin);
            r = events_head;
            if (!r) return;
            events_head = r->next;
            if (!events_head) events_tail = nullptr;
        }
        if (thd) thd->wait_state = 1;
        int node = r->node;
        delete r;
        try {
            report_node_dead(node);
        } catch (OMEx&) {
            return;  // the rest waits for the next wake-up
        }
    }
}

static void clu_node_lost_daem() {
    init_lost_queue();
    Thd* thd = _curr_thd;
    for (;;) {
        if (thd) thd->wait_state = 0;
        timespec until;
        wall_time(&until);
        until.tv_sec += 1;
        while (sem_timedwait(&lost_node_sema, &until) != 0 && errno == EINTR) {
        }
        drain_lost_nodes();
        if (thd) {
            thd->loop_count++;
            thd->cur_mem->reset(thd->cur_mem);
        }
    }
}

void on_node_dead(int d) {
    if (!valid_node(d) || d == my_node_id) return;
    if (death_running[d].exchange(true)) {
        reg_sys_trace("CLU_EVENT", "death of node %d already being processed", d);
        return;
    }
    struct Running {
        int d;
        ~Running() { death_running[d] = false; }
    } running{d};
    CluNode& e = clu_nodes[d];
    printf(get_xmsg("Node %d deaded.\r\n"), d);
    fflush(stdout);
    event("Node %d deaded.", d);
    if (e.state != NODE_STATE_DYING) {
        for (int i = 0; i < 100 && e.state != NODE_STATE_DYING; i++) {
            sleep_us(50 * 1000);
            printf("%s:msg stat notify(node sta dead) been processed first!!!\r\n", "on_node_dead");
            fflush(stdout);
        }
        // Nobody marked it dying, so nobody counted this death yet.
        if (e.state != NODE_STATE_DYING) deading_num++;
        e.state = NODE_STATE_DYING;
    }
    event("-------1 set sta_err.");
    if (e.bits & NODE_STORAGE) {
        int n = 0;
        for (int i = 0; i < stosrv_num && i < CLU_MAX_NODES; i++)
            if (alive(stosrvs[i])) n++;
        stosrv_rnum = n;
    }
    if ((e.bits & (NODE_STORE_SERVER | NODE_DOWN)) == NODE_STORE_SERVER) {
        // The partner comes from the pairs as configured, not from the id's parity. A node
        // that reaches no majority takes over only from a master whose process is gone: a
        // silent one may serve the majority this node cannot hear, and two views of who
        // acts as master are worse than none here (it refuses changes). A lone survivor of
        // real deaths still takes over, read-only, and serves reads.
        int partner = master_partner(d);
        if (valid_node(partner) && may_take_over(d)) {
            clu_nodes[partner].bits &= ~uint32_t(NODE_DOWN);
            e.bits |= NODE_DOWN;
            printf(get_xmsg("Switch master from node %d to node %d.\r\n"), d, partner);
            fflush(stdout);
            reg_sys_event("CLU_EVENT", "SYSTEM", "Master", "Switch master from node %d to node %d.", d, partner);
            if (partner == my_node_id) event("Node %d acts as master.", my_node_id);
        }
    }
    event("-------2 wait 2s.");
    pause_ms(node_dead_pauses.first);
    event("-------3 msg op.");
    death_step(d, "udp_on_node_dead", [&] { udp_on_node_dead(d); });
    event("-------3 msg op end ,goto barrier.");
    cluster_barrier(BARR_NODE_DEAD);
    event("-------4 disable new trans wait 5s.");
    // New client transactions wait until the stores are settled; a step that raises lets
    // them in again on its way out, or they would be parked for good.
    NetTransHold hold;
    SV_FAULT_POINT("cluster.node_dead.new_trans_held");
    pause_ms(node_dead_pauses.before_trans);
    event("-------5 sync barrier.");
    death_step(d, "sync_barrier", [] { sync_barrier(); });
    event("-------5 sync barrie end ,goto barrier.");
    cluster_barrier(BARR_NODE_DEAD);
    event("-------6 store switch.");
    death_step(d, "gstore_calls_on_node_dead", [&] { gstore_calls_on_node_dead(d); });
    death_step(d, "gstore_on_node_dead", [&] { gstore_on_node_dead(uint16_t(d)); });
    event("-------6 store switch end ,goto barrier.");
    cluster_barrier(BARR_NODE_DEAD);
    event("-------7 sync barrier.");
    death_step(d, "sync_barrier", [] { sync_barrier(); });
    event("-------7 sync barrie end ,goto barrier.");
    cluster_barrier(BARR_NODE_DEAD);
    event("-------8 mark_dead_proxy.");
    death_step(d, "mark_dead_proxy", [&] { mark_dead_proxy(uint16_t(d)); });
    event("-------8 mark_dead_proxy end goto barrier.");
    cluster_barrier(BARR_NODE_DEAD);
    event("-------9 enable new trans wait 2s.");
    hold.enable();
    pause_ms(node_dead_pauses.after_trans);
    event("------10 pending new trans.");
    hold.release_pending();
    event("------11 release_node_glocks.");
    death_step(d, "release_node_glocks", [&] { release_node_glocks(uint16_t(d)); });
    event("------12 lock_on_node_dead.");
    death_step(d, "lock_on_node_dead", [&] { lock_on_node_dead(uint16_t(d)); });
    event("------13 sync_on_node_dead.");
    death_step(d, "sync_on_node_dead", [&] { sync_on_node_dead(uint16_t(d)); });
    event("------14 rpc_on_node_dead.");
    death_step(d, "rpc_on_node_dead", [&] { rpc_on_node_dead(d); });
    event("------15 rfc_on_node_dead.");
    death_step(d, "rfc_on_node_dead", [&] { rfc_on_node_dead(d); });
    // no build of the dead node will redeem the index rows prepared for it
    death_step(d, "isrc_spill_release_owner", [&] { isrc_spill_release_owner(uint16_t(d)); });
    event("------16 rmc_on_node_dead.");
    death_step(d, "rmc_on_node_dead", [&] { rmc_on_node_dead(d); });
    event("------17 rbc_on_node_dead.");
    death_step(d, "rbc_on_node_dead", [&] { rbc_on_node_dead(d); });
    event("------18 eje_on_node_dead.");
    death_step(d, "eje_on_node_dead", [&] { eje_on_node_dead(uint16_t(d)); });
    event("------19 rnt_on_node_dead.");
    death_step(d, "rnt_on_node_dead", [&] { rnt_on_node_dead(uint16_t(d)); });
    death_step(d, "modi_on_node_dead", [&] { tools_ops->modi_on_node_dead(d); });
    event("------20 modi_on_node_dead,goto barrier.");
    cluster_barrier(BARR_NODE_DEAD);
    event("------21 trans_on_node_dead.");
    death_step(d, "trans_on_node_dead", [&] { trans_on_node_dead(uint16_t(d)); });
    event("------21 trans_on_node_dead end,goto barrier.");
    cluster_barrier(BARR_NODE_DEAD);
    event("------22 save_cluster_setups.");
    if (clu_proc_stage != 0) death_step(d, "save_cluster_setups", [] { save_cluster_setups(); });
    event("------23 IsActMaster rebuild_pe_tab.");
    if ((my_node_bits() & (NODE_STORE_SERVER | NODE_DOWN)) == NODE_STORE_SERVER)
        death_step(d, "rebuild_pe_tab", [] { rebuild_pe_tab(); });
    printf(get_xmsg("On node(%d) dead done.\r\n"), d);
    fflush(stdout);
    e.state = NODE_STATE_DEAD;
    {
        MutexGuard g(&barr_mu);
        for (auto& slots : barr_slots) slots[d] = 0;
    }
    int64_t dying = deading_num.fetch_sub(1);
    SV_ASSERT(dying > 0);  // I10: every death is uncounted once, after it was counted
    event("------24 end all,goto barrier.");
    cluster_barrier(BARR_NODE_DEAD);
    event("Node %d deaded done.", d);
}

// Wakes calls and pipes still waiting on dying or dead nodes (every 20 ms while a death
// is being processed).
static void node_dead_proc_aux() {
    for (int id = 1; id <= clu_node_num && id <= CLU_MAX_NODES; id++) {
        if (!valid_node(id)) continue;
        int s = clu_nodes[id].state;
        if (s == NODE_STATE_DYING || s == NODE_STATE_DEAD) wake_late_waiters(id);
    }
}

void install_cluster_sync() {
    msg_set_handler(MSG_HALT_REQ, on_msg_halt_request);
    msg_set_handler(MSG_HALT_NOT, on_msg_halt_notify);
    msg_set_handler(MSG_BARR_IN, on_msg_barr_in);
    msg_set_handler(MSG_BARR_OUT, on_msg_barr_out);
    node_dead_aux_fn = node_dead_proc_aux;
}
