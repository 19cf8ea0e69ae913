// modi_wlock.cpp: the send lock's exclusive side: while a gather node joins, every node
// that runs statements holds modi_send_lock exclusively on its behalf, taken and released
// by one write-lock thread (so the lock always has the right owner), which also gives it
// back by itself when the joining node dies (DESIGN-change-capture.md "Change capture", C1).
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>


#include "cluster/calls/many_node.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/calls/remote_call.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "tools/modi_send.h"
#include "tools/modi_wlock.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"
#include "txn/trans.h"

static void deliver_wlock_msg(MsgBuff* buff);
static void modi_wlock_handle_daem();

volatile uint16_t req_pause_nid = 0;

namespace {

constexpr int RMC_PAUSE_MODI_SEND = 53, RMC_RESUME_MODI_SEND = 54, RMC_FLUSH_MODI_MSGS = 55;

pthread_mutex_t wlock_msg_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t wlock_msg_sema;
MsgBuff* wlock_msg_head = nullptr;
MsgBuff* wlock_msg_tail = nullptr;
bool wlock_ready = false;

bool alive(int node) { return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].state == NODE_STATE_ALIVE; }

// The request handlers of codes 53 and 54 take the request over: the write-lock thread
// answers once the lock is held (or released).
void on_rmc_wlock(MsgBuff*& req) {
    MsgBuff* b = req;
    req = nullptr;
    deliver_wlock_msg(b);
}

void on_rmc_flush(MsgBuff*& req) { mc_answer_empty(req); }

void serve(MsgBuff* b) {
    int code = get_u16le(msg_bytes(b) + MSG_OFF_CODE);
    int from = msg_src(b);
    if (code == RMC_PAUSE_MODI_SEND) pause_modi_send(from);
    else if (code == RMC_RESUME_MODI_SEND) resume_modi_send(from);
    else return;  // not ours: freed without an answer
    mc_answer_empty(b);
}

// Every live node that accepts clients, this one included when it does; a node that is
// not alive or fails is not reported: the gather node's start goes on.
void call_client_nodes(int code) {
    uint16_t nodes[CLU_MAX_NODES];
    int n = mc_live_with_role(NODE_CLIENTS, nodes);
    mc_call(nodes, n, code, MC_SEND_REST | MC_QUIET, [](MsgBuff*&) {});
}

}  // namespace

void init_modi_wlock_mgr() {
    if (!wlock_ready) {
        sem_init(&wlock_msg_sema, 0, 0);
        wlock_ready = true;
    }
    rmc_set_handler(RMC_PAUSE_MODI_SEND, on_rmc_wlock);
    rmc_set_handler(RMC_RESUME_MODI_SEND, on_rmc_wlock);
    rmc_set_handler(RMC_FLUSH_MODI_MSGS, on_rmc_flush);
    thd_register_body(THD_MODI_WLOCK, modi_wlock_handle_daem);
    // One thread only: it alone takes and releases the exclusive lock.
    static bool started = false;
    if (!started) {
        started = true;
        make_thds(THD_MODI_WLOCK, 1);
    }
}

// Appends a received remote-call request (codes 53 and 54) to the write-lock queue.
static void deliver_wlock_msg(MsgBuff* b) {
    b->link = nullptr;
    {
        MutexGuard g(&wlock_msg_spin);
        if (wlock_msg_tail) wlock_msg_tail->link = b;
        else wlock_msg_head = b;
        wlock_msg_tail = b;
    }
    sem_post(&wlock_msg_sema);
}

void pause_modi_send(int node) {
    if (req_pause_nid != 0) {
        // This thread already holds the lock; taking it again would freeze sending on
        // this node for good. The second joiner is refused until the first has resumed.
        reg_sys_trace("MODI", "refuse wlock of modify send for node %d: held for node %d", node, int(req_pause_nid));
        om_raise2(ERR_LVL_ERROR, ERR_RESOURCE_BUSY);
    }
    req_pause_nid = uint16_t(node);
    pthread_rwlock_wrlock(&modi_send_lock);
    reg_sys_trace("MODI", "node %d request wlock of modify send success", node);
}

void resume_modi_send(int node) {
    for (int i = 0; i < modi_gather_num && modi_gather_tab; i++)
        if (modi_gather_tab[i].node == node) modi_gather_tab[i].active = 1;
    if (node != req_pause_nid) {
        reg_sys_trace("MODI", "ignore free wlock, free node %d not match request node %d", node, int(req_pause_nid));
        return;
    }
    add_modi_srv_stub(uint16_t(node));
    pthread_rwlock_unlock(&modi_send_lock);
    req_pause_nid = 0;
    reg_sys_trace("MODI", "free node %d  wlock of modify send success", node);
}

void check_unlock_wlock() {
    int n = req_pause_nid;
    if (n == 0 || alive(n)) return;
    pthread_rwlock_unlock(&modi_send_lock);
    reg_sys_trace("MODI", "node %d exception,free wlock of modify send", n);
    req_pause_nid = 0;
}

// Body of the write-lock thread (thread kind 36).
static void modi_wlock_handle_daem() {
    Thd* me = _curr_thd;
    for (uint64_t count = 0;;) {
        if (me) me->wait_state = 0;
        timespec ts;
        wall_time(&ts);
        ts.tv_nsec += 10000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000L;
        }
        sem_timedwait(&wlock_msg_sema, &ts);
        MsgBuff* b;
        {
            MutexGuard g(&wlock_msg_spin);
            b = wlock_msg_head;
            if (b) {
                wlock_msg_head = b->link;
                if (!wlock_msg_tail || !wlock_msg_head) wlock_msg_tail = nullptr;
            }
        }
        check_unlock_wlock();
        if (!b) continue;
        count++;
        if (me) {
            me->wait_state = 1;
            me->kill_flag = 0;
        }
        try {
            serve(b);
        } catch (OMEx& ex) {
            // The caller waits for every node's answer: it gets the error.
            thd_release_held();
            reg_sys_trace("MODI", "write-lock request from node %d failed: %d/%d", msg_src(b), ex.level, ex.number);
            rmc_reply_error(b, ex.level, ex.number);
        }
        free_udp_buff(b);
    }
}

void rmc_pause_modi_send() { call_client_nodes(RMC_PAUSE_MODI_SEND); }
void rmc_resume_modi_send() { call_client_nodes(RMC_RESUME_MODI_SEND); }
void rmc_flush_modi_msgs() { call_client_nodes(RMC_FLUSH_MODI_MSGS); }
